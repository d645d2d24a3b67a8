#pragma once

#include <QHash>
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
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class TovaroDesktopWorkspace;
class AppLifecycle;
class FileDialogs;
class AppStrings;
class AuthSessionController;
class FileDialogs;
class RefreshShortcut;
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
  // Where exports are saved; none: the desktop's dialogs.
  FileDialogs* fileDialogs = nullptr;
  // Where the export stage saves subtitle files; none: the system dialogs.
  FileDialogs* dialogs = nullptr;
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
  // The running action leaves the text fields open: a save the person asked for, while they
  // may go on typing (the keys typed meanwhile stay in the draft).
  bool editsOpen = false;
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
  void notify() {
    ++generation_;
    emit changed();
  }
  // Announces a keystroke of a field that already shows its own text: screens update what reads
  // the draft in place and remake nothing, so the field keeps its focus, caret and next key.
  void notifyEdit() {
    const bool was = editing_;
    editing_ = true;
    emit changed();
    editing_ = was;
  }
  // Whether the change being announced is such a keystroke.
  bool editChange() const { return editing_; }
  // Counts the changes announced through `notify`.
  quint64 generation() const { return generation_; }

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
  // The locks of a text field: those of `blocked` (or `sharedBlocked`), except a refresh in
  // flight and a save the person asked for. A background poll or a save never takes a field
  // from under the keys typed into it; both keep a draft that changed meanwhile.
  bool editBlocked(bool shared = false) const;
  bool canAuthor() const;

  // --- actions ---
  // Runs one action at a time under the busy flag; its failure becomes `error` and a toast.
  // `keepEditsOpen`: the text fields stay open while it runs.
  QCoro::Task<void> guard(std::function<QCoro::Task<void>()> action, bool keepEditsOpen = false);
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
  // --- the task history ---
  static constexpr int kTaskPageSize = 30;
  // Ends any text edit, then shows the task history in place of the content.
  void showTasks();
  std::vector<TovaroJob> taskJobs() const;  // the jobs the two filters let through, in list order
  int taskPageCount() const;                // 1..1,000,000
  int taskPageShown() const;                // the stored page held inside the count
  // Cancels the queued batch ("cancel-queued"), closes an uncertain request ("close-uncertain")
  // or retries a transcription ("retry-subtitles") after its question; refreshes afterwards.
  QCoro::Task<void> controlJob(TovaroJob job, QString action);
  // Opens a finished result on the media page; none: the Preview buttons are off.
  std::function<void(const TovaroJob&)> previewer;

  // --- stage header and workspace actions ---
  // The storyboard stage's shot settings and add-shot button; none: off and absent.
  std::function<void()> shotSettingsOpener;
  std::function<QWidget*(QWidget* parent)> addShotButtonMaker;
  // Whether step-by-step production may start: the three models and a script.
  bool canStartWorkflow() const;
  // The production run: a script analysis carrying the run's settings.
  QCoro::Task<void> startWorkflow();
  // --- the export stage and delivery ---
  // The user's switch to another exported version (asks first when captions are unsaved).
  QCoro::Task<void> changeExport(QString id);
  // Saves pending edits after a question, opens the delivery page and reloads once it closes.
  QCoro::Task<void> openDelivery();
  // Opens a job's media page and ends when it closes; none: media previews stay unavailable.
  std::function<QCoro::Task<void>(TovaroJob)> mediaOpener;
  // Shows the delivery page and ends when it closes; none: pushed on the context's navigator.
  std::function<QCoro::Task<void>()> deliveryOpener;
  FileDialogs& saveDialogs() const;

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
  QCoro::Task<void> sendJobControl(QString jobId, QString action);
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
  FileDialogs* dialogs_ = nullptr;
  quint64 generation_ = 0;
  bool editing_ = false;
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
  // A stage button as `button` makes it, whose readiness `ready` tells again on each change.
  QPushButton* liveButton(const QString& label, char32_t glyph, std::function<void()> onPressed,
                          std::function<bool()> ready, const QString& key, QWidget* parent);
  // A label of the section's content whose text `text` tells again on each change (a job's
  // status, the credits, the run's progress), so a poll or progress tick sets it in place.
  // `announce`: a new text is also the label's accessible name and is announced.
  void followText(QLabel* label, std::function<QString()> text, bool announce = false);
  // Runs `update` on each change while `owner` lives, for what follows the state in place.
  void followChange(QObject* owner, std::function<void()> update);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Updates the page in place; remakes the section's content only when what it shows changed.
  void rebuild();
  // Whether the section shown updates all its widgets in place, so only what it is made of
  // (not the draft, the locks or the jobs) makes it anew.
  bool sectionInPlace() const;
  // Whether the cast stage's header is the narrow one.
  bool compactCast() const;
  // The section's content, made anew.
  QWidget* sectionContent();
  // What the section's content shows, as text: equal texts draw the same content. Jobs of other
  // episodes stay out of it where the section does not show them, as does a refresh in flight
  // (the stage buttons follow that in place).
  QString contentKey() const;
  // The navigation column's entries, updated in place.
  void updateNavigation();
  // The enabled state of the stage buttons, of the script field and the title fields.
  void updateLive();
  // The action bar below the stage cards with the stage's main button.
  QWidget* workflowFooter(int cardIndex);
  // Read-only note, credits, the run's progress and control, and the jobs that lock the episode.
  QWidget* workspaceMessages(QWidget* parent);
  // The task history: its header, filters, the rows of the shown page and the paging row.
  QWidget* tasksPane(QWidget* parent);
  // The task-history mode's content: the messages, then the task list, in one scroll view.
  QWidget* tasksContent();
  // The stage header of stages 1 to 3 (empty on 0 and 4).
  QList<QWidget*> workflowHeader(bool compact);
  // The app bar of the mode: the task history's close button and title, or the project's.
  void updateAppBar();
  // The character relationship graph's entry of the script pane and the characters deck.
  QPushButton* relationshipsButton(QWidget* parent);
  // Opens the relationships page; the list it returns becomes the draft's relationships.
  QCoro::Task<void> editRelationships();
  FileDialogs* fileDialogs_ = nullptr;

  TovaroWorkspacePageState* state_;
  QStackedWidget* modes_;
  AppBar* appBar_;
  QToolButton* refresh_;
  QToolButton* save_;
  QToolButton* tasks_ = nullptr;
  QToolButton* closeTasks_ = nullptr;
  RefreshShortcut* refreshShortcut_ = nullptr;
  QPointer<QScrollArea> taskScroll_;
  int taskScrollValue_ = 0;  // kept across the rebuilds of the task history
  QProgressBar* progress_;
  QLabel* error_;
  QLabel* overview_;
  QLabel* changedTitle_;
  QVBoxLayout* contentLayout_ = nullptr;
  TovaroDesktopWorkspace* workspace_ = nullptr;
  QString builtKey_;          // the content key of the content shown
  bool builtLoading_ = false;  // the content was made while a refresh ran
  bool builtCompact_ = false;  // the content was made for a narrow page
  struct LiveButton {
    QPointer<QPushButton> button;
    std::function<bool()> ready;  // none: no handler, so never enabled
  };
  std::vector<LiveButton> live_;
  struct FollowedText {
    QPointer<QLabel> label;
    std::function<QString()> text;  // empty: leave the label as it is
    bool announce = false;
  };
  std::vector<FollowedText> followed_;
  struct ChangeFollower {
    QPointer<QObject> owner;
    std::function<void()> update;
  };
  std::vector<ChangeFollower> changeFollowers_;
  std::shared_ptr<bool> navigationCollapsed_ = std::make_shared<bool>(false);
  // The card panes' scroll positions by deck key, across the remakes of the content.
  std::shared_ptr<QHash<QString, int>> deckScroll_ = std::make_shared<QHash<QString, int>>();
  QString lastProgress_;  // the progress sentence last shown
};

}  // namespace vorlix
