#pragma once

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/net/cancel_token.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/platform/system/app_lifecycle.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppLifecycle;
class FileDialogs;
class KeyedRows;
class ModalSelectField;
class Preferences;

namespace tovaro {
inline constexpr int kImportScriptLimit = 1000000;
inline constexpr int kImportSectionLimit = 40000;
inline constexpr int kImportPreviewLength = 2000;
inline constexpr int kImportPollMs = 4000;
inline constexpr char kImportBlockDelimiter[] = "<<<SCRIPT TEXT BLOCK CONTENT>>>";
}  // namespace tovaro

// What the page takes from around it besides its inputs.
struct TovaroImportEnvironment {
  FileDialogs* dialogs = nullptr;     // none: the system's
  AppLifecycle* lifecycle = nullptr;  // none: always in the foreground
  int pollIntervalMs = tovaro::kImportPollMs;
};

// The materials import: the season's script and the characters, scenes, props and creatures,
// typed in or read from files by the server, parsed by a paid background job on the server.
// The request is stored in the preferences before it is sent, so a closed page, a lost
// connection or a restart never loses a paid parse: the next opening restores it, or adopts
// the latest job the server reports for the project. The page follows the job (one check every
// few seconds while it runs and the app is in the foreground), cancels, retries a batch or
// resumes it, and hands the result to `onApply`; it closes after a successful apply.
class TovaroImportPage : public QWidget {
  Q_OBJECT

 public:
  using Apply = std::function<QCoro::Task<void>(Json result)>;
  using Confirmer = std::function<QCoro::Task<bool>(QString, QString, QString)>;

  // One extracted file text waiting for its section.
  struct Part {
    std::optional<QString> kind;
    QString name;
    QString text;
  };

  TovaroImportPage(TovaroAuthoringService authoring, TovaroProject project, TovaroSession session, QString userId,
                   std::function<bool()> canAuthor, Apply onApply, Preferences& preferences,
                   TovaroImportEnvironment environment = {}, QWidget* parent = nullptr);
  ~TovaroImportPage() override;

  void setConfirmer(Confirmer confirmer) { confirmer_ = std::move(confirmer); }

  static const QStringList& sectionKeys();
  static int limitOf(const QString& key);
  QString labelOf(const QString& key) const;
  QString key() const;

  // The five texts for a request (the script as typed, the others trimmed); a FormatException
  // with the section message when they cannot be sent.
  Json sections() const;
  void setSectionText(const QString& key, const QString& text);
  QString sectionText(const QString& key) const;

  // The operations.
  void next();
  QCoro::Task<void> parse();
  QCoro::Task<void> checkProgress(std::optional<QString> action = std::nullopt, std::optional<qint64> batch = std::nullopt);
  QCoro::Task<void> cancelJob();
  QCoro::Task<void> importFiles();
  void cancelUpload();
  void assignFile();
  void clearFile();
  QCoro::Task<void> save();
  QCoro::Task<void> discard();

  bool busy() const { return busy_; }
  bool review() const { return review_; }
  bool uploading() const { return uploading_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<Json>& request() const { return request_; }
  const std::optional<Json>& response() const { return response_; }
  const std::optional<Json>& job() const { return job_; }
  const QList<Part>& pendingParts() const { return pending_; }
  const std::optional<QString>& pendingCategory() const { return pendingCategory_; }
  void setPendingCategory(const std::optional<QString>& key);
  const QStringList& fileErrors() const { return fileErrors_; }
  const QString& section() const { return section_; }
  bool timerArmed() const { return timer_.isActive(); }
  // Lets the armed timer go off now; false when none is armed.
  bool fireTimer();
  bool running() const;
  bool confirmed() const;

 signals:
  void toastShown(const QString& message);
  // After a successful apply: the opener pops the page.
  void closeRequested();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString text(QStringView zh, QStringView en) const;
  QString errorText(std::exception_ptr failure) const;
  void toast(const QString& message);
  void makeContent();
  void updateContent();
  void armTimer(int ms);
  bool store(const Json& record);
  Json importResult() const;
  void receiveProgress(const Json& reply, bool fromOpen = false);
  void notifyAssigned(const QStringList& keys);
  void lifecycleChanged();
  bool foreground() const;
  QCoro::Task<void> restore();
  QCoro::Task<void> applyResult();
  QCoro::Task<void> runCheck(std::optional<QString> action, std::optional<qint64> batch);
  QCoro::Task<void> runParse();
  QCoro::Task<void> runCancel();
  QCoro::Task<void> runFiles();
  QCoro::Task<void> runSave();
  QCoro::Task<void> runDiscard();
  QCoro::Task<void> runApply(bool fromOpen);

  TovaroAuthoringService authoring_;
  TovaroProject project_;
  TovaroSession session_;
  QString userId_;
  std::function<bool()> canAuthor_;
  Apply onApply_;
  Preferences* preferences_;
  FileDialogs* dialogs_;
  QPointer<AppLifecycle> lifecycle_;
  Confirmer confirmer_;

  QMap<QString, QString> texts_;
  std::optional<QString> model_;
  QString section_ = QStringLiteral("script");
  bool busy_ = true;
  bool review_ = false;
  std::optional<QString> error_;
  QList<Part> pending_;
  std::optional<QString> pendingCategory_;
  QStringList fileErrors_;
  std::optional<CancelToken> uploadToken_;
  bool uploading_ = false;
  bool submitting_ = false;
  bool cancelling_ = false;
  std::optional<Json> request_;
  std::optional<Json> response_;
  std::optional<Json> job_;
  QTimer timer_;
  bool checkOnReturn_ = false;

  AppBar* appBar_;
  QToolButton* cancelUploadAction_;
  QToolButton* cancelParseAction_;
  QVBoxLayout* body_;
  // The content, made once and updated in place.
  QPointer<QWidget> content_;
  QProgressBar* busyBar_ = nullptr;
  QLabel* billing_ = nullptr;
  QMap<QString, QLabel*> counts_;
  ModalSelectField* modelField_ = nullptr;
  QPushButton* files_ = nullptr;
  QLabel* filesNote_ = nullptr;
  KeyedRows* fileErrorRows_ = nullptr;
  QFrame* pendingCard_ = nullptr;
  QString shownPart_;
  QLabel* pendingName_ = nullptr;
  QLabel* pendingCount_ = nullptr;
  QLabel* pendingPrompt_ = nullptr;
  QToolButton* previewToggle_ = nullptr;
  QLabel* preview_ = nullptr;
  ModalSelectField* category_ = nullptr;
  QPushButton* skip_ = nullptr;
  QPushButton* assign_ = nullptr;
  ModalSelectField* sectionSelect_ = nullptr;
  QPlainTextEdit* textField_ = nullptr;
  QString fieldSection_;
  bool fillingField_ = false;
  QLabel* textCount_ = nullptr;
  QLabel* episodes_ = nullptr;
  QLabel* episodesKept_ = nullptr;
  QLabel* batches_ = nullptr;
  QProgressBar* batchBar_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* attention_ = nullptr;
  QLabel* attentionNote_ = nullptr;
  KeyedRows* attentionRows_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* state_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* discard_ = nullptr;
  QPushButton* back_ = nullptr;
};

}  // namespace vorlix
