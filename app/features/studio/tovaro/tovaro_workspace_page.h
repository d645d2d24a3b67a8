#pragma once

#include <QLabel>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/platform/navigator.h"
#include "app/features/studio/shared/tovaro/tovaro_script_import.h"

class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppLifecycle;
class AppStrings;
class AuthSessionController;
class FileDialogs;
class ReportedContentController;
class TovaroService;

// The desktop navigation sections of the workspace.
enum class TovaroDesktopSection { episodes, overview, script, characters, creatures, scenes, editor, videos };

// What the workspace takes from around it besides its four inputs. All optional.
struct TovaroWorkspaceEnvironment {
  // Foreground changes; none: the app counts as always in the foreground.
  AppLifecycle* lifecycle = nullptr;
  // The hidden-content list of the page's scope; none: nothing is hidden.
  ReportedContentController* reports = nullptr;
  // Where questions and toasts appear, and whose string table is read.
  QWidget* context = nullptr;
  // How long the poll waits after a load while a job is in flight.
  int pollIntervalMs = 4000;
};

// The working state of one open short-drama project: the draft, the jobs, the locks and the
// poll. It keeps no widgets; screens draw it and listen to `changed()`. Every continuation
// checks that the state still lives and that the account is the one it opened with; once the
// user or organisation changes the state is inert for good.
class TovaroWorkspacePageState : public QObject {
  Q_OBJECT

 public:
  // Asks a question: title, body, confirm label; true only for the confirm button.
  using Confirmer = std::function<QCoro::Task<bool>(QString, QString, QString)>;

  TovaroWorkspacePageState(TovaroProject project, TovaroSession session, TovaroService& service,
                           AuthSessionController& auth, TovaroWorkspaceEnvironment environment = {},
                           QObject* parent = nullptr);
  ~TovaroWorkspacePageState() override;

  // --- fields ---
  // Replace it through setProject, which keeps the saved text the dirty check compares with.
  TovaroProject project;
  TovaroSession session;
  Json draft = Json::object();
  std::optional<QString> userId;
  int stage = 0;
  TovaroDesktopSection desktopSection = TovaroDesktopSection::episodes;
  bool tasksOpen = false;
  bool scriptEditorOpen = false;
  bool reporting = false;
  std::optional<int> taskEpisodeFilter;
  bool taskAllVersions = false;
  int taskPage = 0;
  QString assetDeck = QStringLiteral("characters");
  QMap<QString, int> cardIndices;
  std::optional<qint64> selectedShotId;
  std::vector<TovaroJob> jobs;
  QMap<QString, QByteArray> posters;
  bool autoSubtitles = true;
  bool reexportOpen = false;
  QSet<qint64> exportShotIds;
  QMap<QString, Json> junctionOverrides;
  QList<qint64> exportableShotIds;
  std::optional<QString> chatModel;
  std::optional<QString> imageModel;
  std::optional<QString> videoModel;
  std::optional<QString> audioModel;
  QString speechText;
  QString audioVoice;
  QString audioJobId;
  bool audioMix = false;
  QString resolution = QStringLiteral("720p");
  std::optional<QString> exportId;
  std::optional<QString> captionSourceId;
  Json captions = Json::array();
  QString captionsBaseline = QStringLiteral("[]");
  int revision = 0;
  bool busy = false;
  bool loading = false;
  bool leaving = false;
  bool scopeChanged = false;
  bool resumed = true;
  std::exception_ptr error;

  TovaroService& service() const { return *service_; }
  // The foreground changes the workspace follows; none: always in the foreground.
  AppLifecycle* lifecycle() const;
  AuthSessionController& auth() const { return *auth_; }
  const AppStrings& strings() const;
  bool pollArmed() const { return pollTimer_.isActive(); }
  int pollIntervalMs() const { return pollTimer_.interval(); }
  // Lets the armed poll go off now, as its timer would; false when none is armed.
  bool firePoll();
  // Questions go here instead of a dialog (tests, or a screen of its own).
  void setConfirmer(Confirmer confirmer) { confirmer_ = std::move(confirmer); }
  void setContext(QWidget* context) { context_ = context; }
  void setProject(TovaroProject envelope);
  // Announces a change made from outside (an edit of the draft, a flag).
  void notify() { emit changed(); }

  // --- derived values ---
  qint64 episodeNumber() const;
  Json shots() const;  // the draft's shot rows
  std::vector<TovaroJob> episodeJobs() const;
  bool documentDirty() const;
  bool dirty() const;
  bool reportsLoading() const;

  // --- scope and locks ---
  bool validScope() const;
  bool blocked() const;
  bool sharedBlocked() const;
  bool canAuthor() const;

  // --- actions ---
  // Runs one action at a time under the busy flag; its failure becomes `error` and a toast.
  QCoro::Task<void> guard(std::function<QCoro::Task<void>()> action);
  QCoro::Task<void> refresh(bool initial = false, bool discard = false);
  void schedulePoll();
  void syncSelection();
  std::optional<TovaroJob> shotJob(const Json& shot, const QString& kind) const;
  bool isHidden(const TovaroJob& job) const;
  ContentReportTarget reportTarget(const TovaroJob& job) const;
  template <typename T, typename Test>
  static const T* first(const std::vector<T>& items, Test test) {
    for (const T& item : items) {
      if (test(item)) return &item;
    }
    return nullptr;
  }
  void setModels();
  void restoreCreationSettings();
  void storeCreationSettings();
  QCoro::Task<void> save();
  bool validDraft() const;
  QCoro::Task<bool> confirm(QString title, QString body, QString confirmLabel = {});
  QCoro::Task<void> leave();
  QCoro::Task<void> manualRefresh();

  // --- episodes and desktop navigation ---
  // Busy, loading, reports still loading, or the scope changed.
  bool navigationBlocked() const;
  Json episodes() const;  // the rows of the synchronised draft
  QString episodeLabel(const Json& episode) const;
  // Saves the draft (unchecked; a read-only session saves nothing) and switches episode, or adds
  // one after the last with `add`; then reloads the jobs.
  QCoro::Task<void> changeEpisode(std::optional<qint64> number, bool add = false, bool openDesktopEditor = false,
                                  std::optional<int> desktopStage = std::nullopt);
  void selectDesktopSection(TovaroDesktopSection section, std::optional<int> stage = std::nullopt,
                            std::optional<int> scriptCard = std::nullopt);
  QCoro::Task<void> openDesktopEpisode(qint64 number, std::optional<int> stage = std::nullopt);

  // --- reportable text ---
  ContentReportTarget textTarget(const QString& kind, const Json& value,
                                 const std::optional<QString>& sourceJobId = std::nullopt) const;
  bool textHidden(const QString& kind, const Json& value,
                  const std::optional<QString>& sourceJobId = std::nullopt) const;

  // --- export and captions ---
  std::vector<TovaroJob> exports() const;
  std::optional<TovaroJob> currentExportJob() const;  // the job `exportId` names
  bool currentExport() const;
  std::vector<TovaroJob> audioTracks() const;
  bool captionDirty() const;
  bool validCaptions() const;
  bool reportedCaptions() const;
  QMap<qint64, Json> transitionVideoShots() const;
  void selectExport(const TovaroJob& job);

  // --- starting generations ---
  // Builds the job request of `kind` from `extra` and the page's settings, asks with its price and
  // submits it under the guard; the new job goes first. Refusals return quietly or with a toast.
  QCoro::Task<void> submit(QString kind, Json extra = Json::object(), std::optional<qint64> shotId = std::nullopt);
  // The catalogue price line of the confirmation (with its blank line), or empty.
  QString price(const QString& kind, const QString& model) const;
  std::optional<TovaroJob> audioTrack() const;  // the chosen speech track
  Json exportJunctions() const;                 // between consecutive selected shots
  Json workflowJunctions() const;               // between all consecutive shots
  // The main button of the script stage: a script analysis.
  void analyze();
  bool canAnalyze() const;

  // --- the production run ---
  std::vector<TovaroJob> workflowJobs() const;  // the run of the current episode and version
  bool workflowPaused() const;
  std::optional<QString> workflowReviewStage() const;  // "images", "videos" or none
  std::optional<TovaroJob> workflowControlJob() const;
  std::optional<QString> workflowProgress() const;  // none without a run
  QString creditsLine() const;
  // Pauses, resumes or approves the run, or ends it with `cancel`, after the question it needs.
  QCoro::Task<void> controlWorkflow(bool cancel = false);
  // Recovers a story job that awaits reconciliation, offering to close it when unusable.
  void recoverStory(const QString& jobId);

  // --- storyboard and video stages ---
  // Stops the armed poll (a report holds it until schedulePoll).
  void cancelPoll() { pollTimer_.stop(); }
  // Whether the target is reported (true while the report list has not loaded).
  bool targetReported(const ContentReportTarget& target) const { return isReported(target); }
  // --- production versions, the next stage and the script stage ---
  // After the question, saves the episode into its current version and switches to
  // `versionId`, or to a new version when none is given. The jobs are not reloaded.
  QCoro::Task<void> changeVersion(std::optional<QString> versionId);
  // Moves `step` stages on, within 0..4; the new stage's deck starts at its first card.
  void crossStep(int step);
  // Replaces the script with a chosen TXT/Markdown file, under the guard; no selection sync.
  QCoro::Task<void> importScript(QWidget* dialogParent);
  // Answers the script file dialog instead of the system one (tests).
  TovaroFilePicker scriptPicker;
  // Where pages opened from the workspace save files; none: the system dialogs.
  FileDialogs* fileDialogs = nullptr;

 signals:
  void changed();
  // A message for the user (the page shows it as a toast).
  void toastShown(const QString& message);
  // Leaving was confirmed: the screen pops its route.
  void leaveRequested();

 private:
  void perEpisodeReset();
  void authChanged();
  void lifecycleChanged(Qt::ApplicationState state);
  bool isReported(const ContentReportTarget& target) const;
  void showError(std::exception_ptr failure);
  QString submitBody(const QString& kind, const Json& request, const Json& extra, const QString& model) const;
  QCoro::Task<void> submitGuarded(Json request, Json extra);
  QCoro::Task<void> sendWorkflowControl(QString jobId, QString action);
  QCoro::Task<void> recoverStoryGuarded(QString jobId);
  // Whether something the request names was reported since it was confirmed.
  bool submitRefused(const Json& request, const Json& extra) const;

  TovaroService* service_;
  AuthSessionController* auth_;
  QPointer<AppLifecycle> lifecycle_;
  QPointer<ReportedContentController> reports_;
  QPointer<QWidget> context_;
  Confirmer confirmer_;
  QTimer pollTimer_;
  QString savedText_;  // of `project`, made by setProject
};

// Whether the draft differs from the saved document as the workspace compares them: the JSON
// text of the draft to save against that of the saved document's episodes brought up to date
// (key order counts).
bool tovaroDocumentDirty(const Json& draft, const Json& savedDocument);
// The same against the saved side's text (encodeJson of tovaroSyncEpisodes of the document),
// which a caller comparing many drafts with one saved document makes once.
QString tovaroSavedDocumentText(const Json& savedDocument);
bool tovaroDocumentDirtyAgainst(const Json& draft, const QString& savedText);

// The workspace's question: a title, a scrolling body, "取消"/"Cancel" (false) and the confirm
// button (true); dismissing it answers false.
QCoro::Task<bool> tovaroConfirm(QWidget* context, QString title, QString body, QString confirmLabel);

// The project workspace screen; it owns its state. Its app bar refreshes and saves (also with
// Ctrl+S); back asks before unsaved changes are dropped. After an account change it shows only
// the workspace-changed text and pops without a question.
class TovaroWorkspacePage : public QWidget, public PopPolicy {
  Q_OBJECT

 public:
  TovaroWorkspacePage(TovaroProject project, TovaroSession session, TovaroService& service,
                      AuthSessionController& auth, TovaroWorkspaceEnvironment environment = {},
                      QWidget* parent = nullptr);
  ~TovaroWorkspacePage() override;

  TovaroWorkspacePageState& state() { return *state_; }

  // Available only when not blocked, not loading and the document is dirty.
  bool canSave() const;
  // Runs the save under the guard when available.
  void saveAction();

  bool mayPop() const override;
  void popRefused() override;

  // The stage action button: filled, with an icon; without a handler (disabled) while the page
  // is blocked or loading.
  QPushButton* button(const QString& label, char32_t glyph, std::function<void()> onPressed, int bottomSpacing = 12,
                      const QString& key = QString(), QWidget* parent = nullptr);

 private:
  void rebuild();
  // The action bar below the stage cards with the stage's main button.
  QWidget* workflowFooter(int cardIndex);
  // Read-only note, credits, the run's progress and control, and the jobs that lock the episode.
  QWidget* workspaceMessages(QWidget* parent);

  TovaroWorkspacePageState* state_;
  QStackedWidget* modes_;
  AppBar* appBar_;
  QToolButton* refresh_;
  QToolButton* save_;
  QProgressBar* progress_;
  QLabel* error_;
  QLabel* overview_;
  QLabel* changedTitle_;
  QVBoxLayout* contentLayout_ = nullptr;
  QPointer<QWidget> content_;
  std::shared_ptr<bool> navigationCollapsed_ = std::make_shared<bool>(false);
  QString lastProgress_;  // the progress sentence last shown
};

}  // namespace vorlix
