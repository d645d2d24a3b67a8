#pragma once
// The collection sheets of the storage page: managing the collections (create, delete), and
// ticking the collections that hold one artifact. The page hands them its callbacks; they change
// the page's lists only through those.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/widgets/live_texts.h"
#include "app/features/storage/storage_models.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class KeyedRows;
class ModalSelectField;
class StorageService;

// The collections of the organisation: a name field with its counter, the owner type (only
// for an organisation admin), Create, the one message line and the rows with their delete
// buttons. One creation or deletion at a time.
class StorageManageCollectionsSheet : public QWidget {
  Q_OBJECT

 public:
  using CreateCallback = std::function<QCoro::Task<StorageCollection>(QString name, QString ownerType)>;
  using DeleteCallback = std::function<QCoro::Task<bool>(StorageCollection collection)>;

  static constexpr int kMaxNameLength = 160;

  StorageManageCollectionsSheet(QList<StorageCollection> collections, bool organisationAllowed,
                                CreateCallback onCreate, DeleteCallback onDelete, QWidget* parent = nullptr);

  const QList<StorageCollection>& collections() const { return collections_; }
  bool busy() const { return busy_; }
  std::optional<QString> message() const { return message_; }
  QString ownerType() const { return ownerType_; }

  QCoro::Task<void> createCollection();
  QCoro::Task<void> deleteCollection(StorageCollection collection);

 signals:
  // After each creation or deletion has ended, whatever it did.
  void operationFinished();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Relabelled in place on a live language switch.
  LiveTexts texts_{this};
  void sync();
  void rebuildRows();

  QList<StorageCollection> collections_;
  bool organisationAllowed_;
  CreateCallback onCreate_;
  DeleteCallback onDelete_;
  QString ownerType_ = QStringLiteral("user");
  bool busy_ = false;
  std::optional<QString> message_;

  QLineEdit* name_ = nullptr;
  QLabel* counter_ = nullptr;
  ModalSelectField* type_ = nullptr;
  QPushButton* create_ = nullptr;
  QLabel* messageLabel_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QPointer<QWidget> rowBox_;
  QLabel* empty_ = nullptr;
  KeyedRows* keptRows_ = nullptr;
};

// The manageable collections as check-box rows for one artifact. Each change is sent at once;
// while one runs every row is disabled. An artifact visible only to its owner cannot be put into
// an organisation collection.
class StorageArtifactCollectionsSheet : public QWidget {
  Q_OBJECT

 public:
  // After a change the server accepted: the collection, whether it was added, and the ids that
  // hold the artifact now (those it had first, added ones at the end).
  using AppliedCallback = std::function<void(QString collectionId, bool added, QStringList ids)>;
  using FailedCallback = std::function<void()>;

  StorageArtifactCollectionsSheet(StorageArtifact artifact, QList<StorageCollection> manageable, StorageService& service,
                                  AppliedCallback onApplied, FailedCallback onFailed, QWidget* parent = nullptr);

  const QStringList& ids() const { return ids_; }
  std::optional<QString> runningId() const { return running_; }

  QCoro::Task<void> setIncluded(QString collectionId, bool add);

 signals:
  void changeFinished();

 private:
  // Relabelled in place on a live language switch.
  LiveTexts texts_{this};
  void sync();

  StorageArtifact artifact_;
  QList<StorageCollection> manageable_;
  StorageService& service_;
  AppliedCallback onApplied_;
  FailedCallback onFailed_;
  QStringList ids_;
  std::optional<QString> running_;
  QList<QWidget*> rows_;
};

}  // namespace vorlix
