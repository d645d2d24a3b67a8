#pragma once
// Sharing one artifact: a share-link form and an e-mail form (each only when the artifact may be
// shared and the organisation offers that kind), and the lists of existing access and active
// links with their Revoke buttons. Every change is made on the server at once and the lists are
// reloaded after it.

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/widgets/live_texts.h"
#include "app/features/storage/storage_models.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class Clipboard;
class Clock;
class KeyedRows;
class ModalSelectField;
class StorageService;

namespace storage_page {
// An expiry control's label: "No expiry" without one, else the local "yyyy-MM-dd HH:mm".
QString expiryFieldLabel(const QWidget* context, const std::optional<QDateTime>& expiry);
// Reads a maximum-accesses entry (trimmed): none for an empty one; false when it is no whole
// number within 64 bits or below 1.
bool parseMaxAccesses(const QString& text, std::optional<qint64>* out);
}  // namespace storage_page

class StorageSharingSheet : public QWidget {
  Q_OBJECT

 public:
  StorageSharingSheet(StorageArtifact artifact, StorageCapabilities capabilities, StorageService& service,
                      Clipboard& clipboard, const Clock* clock = nullptr, QWidget* parent = nullptr);

  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  std::optional<QString> message() const { return message_; }
  std::optional<QDateTime> linkExpiry() const { return linkExpiry_; }
  std::optional<QDateTime> inviteExpiry() const { return inviteExpiry_; }

  QCoro::Task<void> refresh();
  QCoro::Task<void> invite();
  QCoro::Task<void> createLink();
  QCoro::Task<void> revoke(QString kind, QString id);
  // The picked local time, or `current` when either picker is cancelled.
  QCoro::Task<std::optional<QDateTime>> pickExpiry(std::optional<QDateTime> current);

 signals:
  // After each load of the lists has ended, however it ended.
  void refreshFinished();
  // After each invitation, link creation or revoke has ended (also when declined).
  void operationFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  LiveTexts texts_{this};
  QWidget* buildLinkForm();
  QWidget* buildInviteForm();
  QWidget* expiryField(const QString& name, bool link);
  QCoro::Task<void> pickInto(bool link);
  void sync();
  void rebuildLists();
  QWidget* shareRow(char32_t icon, const QString& kind, const QString& id);
  void updateShareRow(QWidget* row, const QString& title, const QString& subtitle);
  QDateTime localNow() const;

  StorageArtifact artifact_;
  StorageCapabilities capabilities_;
  StorageService& service_;
  Clipboard& clipboard_;
  const Clock* clock_;
  bool started_ = false;

  std::optional<StorageShareOverview> overview_;
  std::optional<QDateTime> linkExpiry_;
  std::optional<QDateTime> inviteExpiry_;
  QString inviteScope_ = QStringLiteral("user");
  bool requirePasscode_ = true;
  bool linkAllowsDownload_ = true;
  bool inviteAllowsDownload_ = true;
  bool loading_ = true;
  bool busy_ = false;
  std::optional<QString> message_;

  QProgressBar* progress_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* passcode_ = nullptr;
  QLabel* passcodeLabel_ = nullptr;
  QLineEdit* maxAccesses_ = nullptr;
  QCheckBox* requirePasscodeSwitch_ = nullptr;
  QCheckBox* linkDownloadSwitch_ = nullptr;
  QCheckBox* inviteDownloadSwitch_ = nullptr;
  ModalSelectField* scope_ = nullptr;
  QPushButton* createLinkButton_ = nullptr;
  QPushButton* inviteButton_ = nullptr;
  QPushButton* linkExpiryButton_ = nullptr;
  QToolButton* linkExpiryClear_ = nullptr;
  QPushButton* inviteExpiryButton_ = nullptr;
  QToolButton* inviteExpiryClear_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* accessRows_ = nullptr;
  QVBoxLayout* linkRows_ = nullptr;
  KeyedRows* accessKept_ = nullptr;
  KeyedRows* linkKept_ = nullptr;
  QLabel* accessEmpty_ = nullptr;
  QLabel* linksEmpty_ = nullptr;
};

}  // namespace vorlix
