#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppLifecycle;
class AuthSessionController;
class KeyedRows;
class ModalSelectField;
class FileDialogs;
class RefreshShortcut;
class TovaroService;

// The inventory as a spreadsheet: a UTF-8 byte order mark, a header row and one row per object
// item, 11 quoted columns, CRLF between rows. Texts that a spreadsheet would read as a formula
// get an apostrophe in front.
QString tovaroManifestCsv(const Json& manifest);

// Whether a typed editor-draft folder is absolute ("/..." or "X:/..."), free of ".." segments
// and of NUL, CR and LF. The folder is sent as typed; this only decides whether it may be.
bool tovaroValidDraftRoot(const QString& path);

// What the delivery page takes from around it. All optional.
struct TovaroDeliveryEnvironment {
  // Foreground changes; none: always in the foreground.
  AppLifecycle* lifecycle = nullptr;
  // Where the inventory files are saved; none: the system dialogs.
  FileDialogs* dialogs = nullptr;
  // Opens a job's media page and ends when it closes; none: nothing opens.
  std::function<QCoro::Task<void>(TovaroJob)> openMedia;
  // The one-shot reload while a delivery task of this episode version runs.
  int pollIntervalMs = 4000;
};

// The delivery page of one episode version: the media inventory (JSON, CSV), bundles, audio
// repair with adoption of a repaired take, and the editor draft. It never calls a generation
// model; the server's tasks are ordinary jobs whose files the media page saves. After an
// account change it shows only the workspace-changed text and never loads again.
class TovaroDeliveryPage : public QWidget {
  Q_OBJECT

 public:
  TovaroDeliveryPage(TovaroProject project, TovaroSession session, TovaroService& service,
                     AuthSessionController& auth, TovaroDeliveryEnvironment environment = {},
                     QWidget* parent = nullptr);
  ~TovaroDeliveryPage() override;

  // --- state ---
  qint64 episode() const { return episode_; }
  const QString& version() const { return version_; }
  const std::optional<Json>& manifest() const { return manifest_; }
  const std::vector<TovaroJob>& jobs() const { return jobs_; }
  const QStringList& selected() const { return selected_; }
  const QString& kind() const { return kind_; }
  const QString& draftRoot() const { return draftRoot_; }
  const QString& sourceExportId() const { return sourceExportId_; }
  bool loading() const { return loading_; }
  bool starting() const { return starting_; }
  bool scopeChanged() const { return scopeChanged_; }
  std::exception_ptr error() const { return error_; }
  bool pollArmed() const { return pollTimer_.isActive(); }

  // --- derived ---
  Json items() const;
  TovaroJob jobOf(const Json& item) const;
  bool hidden(const TovaroJob& job) const;
  bool eligible(const Json& item) const;
  int limit() const;
  std::vector<TovaroJob> tasks() const;
  bool valid() const;
  bool reportsLoading() const;
  // The manifest as exported: its "items" are `items()` (the key keeps its place).
  Json exportedManifest() const;

  // --- actions (what the controls run) ---
  QCoro::Task<void> load(bool clearError = true);
  QCoro::Task<void> start();
  QCoro::Task<void> adoptRepair(Json item);
  void setKind(const QString& kind);
  void setDraftRoot(const QString& root);
  void setSourceExportId(const QString& id);
  void toggle(const QString& itemId, bool checked);
  QCoro::Task<void> exportJson();
  QCoro::Task<void> exportCsv();
  // Lets the armed poll go off now; false when none is armed.
  bool firePoll();

 signals:
  void changed();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void defaults();
  void authChanged();
  void lifecycleChanged(Qt::ApplicationState state);
  void rebuild();
  void makeContent();
  void updateContent();
  void updateStartButton();
  bool startEnabled() const;
  QString actionLabel(const QString& kind) const;
  QCoro::Task<void> preview(TovaroJob job);
  QCoro::Task<void> refreshNow();

  TovaroProject project_;
  TovaroSession session_;
  TovaroService* service_;
  AuthSessionController* auth_;
  QPointer<AppLifecycle> lifecycle_;
  FileDialogs* dialogs_;
  std::function<QCoro::Task<void>(TovaroJob)> openMedia_;
  qint64 episode_ = 1;
  QString version_;

  std::optional<Json> manifest_;
  std::vector<TovaroJob> jobs_;
  QStringList selected_;
  QString kind_ = QStringLiteral("manifest");
  QString draftRoot_;
  QString sourceExportId_;
  bool loading_ = false;
  bool starting_ = false;
  bool scopeChanged_ = false;
  bool resumed_ = true;
  bool reportScopeConnected_ = false;
  std::exception_ptr error_;
  QTimer pollTimer_;
  std::optional<QString> userId_;

  QStackedWidget* modes_;
  AppBar* appBar_;
  QToolButton* refresh_;
  RefreshShortcut* refreshShortcut_;
  AppBar* changedBar_;
  QLabel* changedText_;
  QVBoxLayout* bodyLayout_;
  // The content, made once and then updated in place.
  QPointer<QWidget> content_;
  QPointer<QPushButton> startButton_;
  QProgressBar* progress_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QLabel* note_ = nullptr;
  ModalSelectField* action_ = nullptr;
  QWidget* manifestRow_ = nullptr;
  QPushButton* csv_ = nullptr;
  QPushButton* json_ = nullptr;
  QLabel* repairNote_ = nullptr;
  QWidget* jianying_ = nullptr;
  QLabel* rootLabel_ = nullptr;
  QLineEdit* root_ = nullptr;
  ModalSelectField* source_ = nullptr;
  QLabel* draftNote_ = nullptr;
  KeyedRows* itemRows_ = nullptr;
  QLabel* readOnly_ = nullptr;
  KeyedRows* taskRows_ = nullptr;
};

}  // namespace vorlix
