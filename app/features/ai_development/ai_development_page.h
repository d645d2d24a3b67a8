#pragma once
// The AI development section of the chat shell: local folders opened as projects with several
// chats each, the recent projects and run settings of the signed-in user, the per-project
// history files, the plan gate before every run and the agent preparations of the page.

#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/async/serial_chain.h"
#include "app/platform/leave_question.h"
#include "app/platform/navigator.h"
#include "app/features/ai_development/ai_development_records.h"
#include "app/features/ai_development/development_mentions.h"
#include "app/features/ai_development/local_development.h"
#include "app/features/ai_development/vorlix_development_runtime.h"

class QKeyEvent;
class QLabel;
class QTimer;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AuthSessionController;
class Clipboard;
class FileDialogs;
class Preferences;

// The plan does not allow AI development; the page answers it with the plan dialog.
class PlanRequiredException : public DevelopmentException {
 public:
  using DevelopmentException::DevelopmentException;
};

using DevelopmentAgentPreparer = std::function<QCoro::Task<DevelopmentAgent>(DevelopmentAgentRequest)>;

// What the page is made with besides the session and the plan opener.
struct AiDevelopmentPageOptions {
  Preferences* preferences = nullptr;  // required
  FileDialogs* fileDialogs = nullptr;  // null: the system dialogs
  DevelopmentPlatform platform = DevelopmentPlatform::current();
  DevelopmentAgentPreparer prepareAgent = prepareVorlixDevelopmentAgent;
  // The agent step of every run; the coding-agent runner when empty.
  DevelopmentAgentRunner runAgent;
  Clipboard* clipboard = nullptr;  // null: the system clipboard
  // The skills of the enabled Claude Code plugins for the composer's "/" menu.
  std::function<QCoro::Task<QList<DevelopmentSkill>>(DevelopmentSkillsRequest)> loadSkills = loadClaudePluginSkills;
};

// The named inputs of one preparation.
struct AgentPreparationOptions {
  std::optional<DevelopmentRunCancellation> cancellation;
  bool catalogOnly = false;
  ProjectWorkspacePtr chat;
  std::optional<DevelopmentPluginRuntime> pluginRuntime;
  std::optional<QString> requestedModel;
};

class DevelopmentWorkspaceView;
class PageScaffold;

class AiDevelopmentPage : public QWidget, public PopPolicy, public LeaveQuestion {
  Q_OBJECT

 public:
  AiDevelopmentPage(AuthSessionController& auth, std::function<void()> onActivatePlan,
                    AiDevelopmentPageOptions options, QWidget* parent = nullptr);
  ~AiDevelopmentPage() override;

  AuthSessionController& auth() const { return auth_; }

  // --- state read by the views ---
  const std::optional<QString>& workspaceUserId() const { return workspaceUserId_; }
  bool sameAccount() const;
  const std::map<QString, ProjectChatsPtr>& projects() const { return projects_; }
  const QStringList& projectOrder() const { return projectOrder_; }
  ProjectChatsPtr projectChats(const QString& path) const;
  const QStringList& recentProjects() const { return recentProjects_; }
  const std::optional<QString>& selectedProject() const { return selectedProject_; }
  const QSet<QString>& collapsedProjects() const { return collapsedProjects_; }
  const QSet<QString>& expandedChatLists() const { return expandedChatLists_; }
  // The current chat: the selected project's active chat, else the fallback chat.
  ProjectWorkspacePtr workspace() const;
  std::optional<LocalDevelopmentProject> project() const;
  bool isBusy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& notice() const { return notice_; }
  const std::optional<QString>& progress() const { return progress_; }
  bool isLoadingModels() const { return loadingModels_; }
  const std::vector<std::pair<QString, QString>>& models() const { return models_; }
  const QSet<QString>& claudeModels() const { return claudeModels_; }
  const std::optional<QString>& defaultModel() const { return defaultModel_; }
  const std::optional<QString>& modelsOrgId() const { return modelsOrgId_; }
  const std::optional<QString>& codexExecutable() const { return codexExecutable_; }

  // Preference keys: the recent-projects key and the access and model prefixes.
  QString recentKey() const;
  QString accessKey() const;
  QString modelKey() const;

  DevelopmentAccess access() const;
  QString selectedModel() const;
  bool usesClaude() const;

  // The run-settings restore started with the page; sending waits for it.
  QCoro::Task<void> restoredRunSettings() const;
  // Completes when the history writes queued so far have finished.
  QCoro::Task<void> historyWritesIdle() const;
  // The start-up restore of the recent projects (settled or not yet started).
  QCoro::Task<void> restoredRecentProjects() const;

  // --- operations ---
  QCoro::Task<void> selectAccess(DevelopmentAccess access);
  QCoro::Task<void> openProject(QString path);
  QCoro::Task<void> pickProject(bool allowCreate, bool newChat = false);
  QCoro::Task<void> selectProject(QString path);
  QCoro::Task<void> removeProjectRecord(QString path);
  QCoro::Task<void> newChat(QString path);
  void selectChat(const QString& path, const ProjectChatsPtr& chats, const ProjectWorkspacePtr& chat);
  // The same in a state update, as a tap on a chat row.
  void selectChatAndShow(const QString& path, const ProjectChatsPtr& chats, const ProjectWorkspacePtr& chat);
  // Folds or unfolds a project, shows all or five of its chats.
  void toggleProjectFolded(const QString& path);
  void toggleChatList(const QString& path);
  bool canActivatePlan() const { return static_cast<bool>(onActivatePlan_); }
  void activatePlan() { if (onActivatePlan_) onActivatePlan_(); }
  // Back navigation waits while an action runs, a review waits or a chat works; the person
  // is then asked whether to stop and leave.
  bool mayPop() const override;
  void popRefused() override;
  void continueAfterLeaving(std::function<void()> next) override;
  // Whether the question "Leave AI Development?" is open.
  bool isAskingToLeave() const;
  // Stops the chat's run loop: the running turn and those queued behind it end interrupted.
  void stopRun(const ProjectWorkspacePtr& chat);
  // Whether the chat has a run loop that may still be stopped.
  bool canStopRun(const ProjectWorkspacePtr& chat) const;
  DevelopmentWorkspaceView* view() const { return view_; }
  // Queues the project's history write (the new tail of the write chain).
  QCoro::Task<void> saveProjectChats(ProjectChatsPtr chats);

  // Runs a user action: refused while a page-level action runs (when chat is null); failures
  // shown on the page or the chat; a plan refusal opens the plan dialog.
  QCoro::Task<void> perform(std::function<QCoro::Task<void>()> operation, ProjectWorkspacePtr chat = nullptr);
  // Re-checks the account and the organisation's plan with the platform.
  QCoro::Task<void> requireAccess();

  QCoro::Task<DevelopmentAgent> prepareAgent(QString workFolder, QString orgId,
                                             AgentPreparationOptions options = {});
  QCoro::Task<void> loadModels();
  void scheduleModels();
  void selectModel(const QString& id);
  QCoro::Task<void> pickCodex();
  // Opens the organisation's plugin dialog as a page operation.
  QCoro::Task<void> managePlugins();
  // Whether the plugin button may be used now.
  bool mayManagePlugins() const;

  // The history folder of this account and the history file of a project path.
  QString historyDirectory() const;
  QString historyFile(const QString& path) const;

  // --- sending requests ---
  // Whether the draft of `chat` may change now: the page shown, the same account, `chat` the
  // current chat and neither the page nor the chat busy.
  bool canEditDraft(const ProjectWorkspacePtr& chat) const;
  bool isPicking() const { return picking_; }
  bool isPasting() const { return pasting_; }
  // The send action: the current chat's draft becomes a queued turn.
  QCoro::Task<void> run();
  // Applies the current chat's review after asking.
  QCoro::Task<void> confirmApply();
  QCoro::Task<void> discardReview(DevelopmentReview review);
  // Picks files, images or a folder and attaches them to the current chat's draft.
  // `mention`: the typed "@" to remove once something was attached.
  QCoro::Task<void> addAttachments(DevelopmentAttachmentKind kind,
                                   std::optional<DevelopmentMentionAnchor> mention = std::nullopt);
  // Adds items to the chat's draft attachments (10 at most, one per path).
  bool attach(const ProjectWorkspacePtr& chat, const QList<DevelopmentAttachment>& items);
  // Pastes the clipboard's image as an attachment, else its text through `fallback`.
  QCoro::Task<void> pasteAttachment(ProjectWorkspacePtr chat, std::function<void()> fallback);
  void attachmentError(const char16_t* english, const char16_t* chinese);
  QString t(const char16_t* english, const char16_t* chineseText) const { return text(english, chineseText); }
  bool isChinese() const { return chinese(); }
  static QString projectName(const QString& path);
  // The page's message line (e.g. a dictation failure).
  void setError(std::optional<QString> error);
  // The clipboard pastes read (the system one unless the page was given another).
  Clipboard& clipboard() const;
  // Shows a change made from a view (a removed attachment, a folded diff).
  void notifyChanged() { stateChanged(); }
  // The same for a burst of changes (agent events): one update per frame.
  void notifyChangedSoon();

  // --- suggestion menus ---
  const std::shared_ptr<DevelopmentAttachmentMention>& mention() const { return mention_; }
  // The path mention menu is shown: nothing busy, the mention of the current chat, its draft unchanged.
  bool isMentionShown() const;
  // After every edit of the draft by the user: opens, updates or closes the menus.
  void onDraftChanged(const ProjectWorkspacePtr& chat);
  // The keys of an open menu; true when the menu took the key.
  bool menuKeys(QKeyEvent* event);
  // Closes the open mention when it belongs to `chat`.
  void closeMention(const ProjectWorkspacePtr& chat);
  // The same inside a state update: true when a menu was closed.
  bool dropMention(const ProjectWorkspacePtr& chat);
  const std::shared_ptr<DevelopmentClaudeSkillMenu>& claudeSkillMenu() const { return claudeSkillMenu_; }
  // The menu is the open one for the current chat, organisation and draft, with a Claude model.
  bool isCurrentSkillMenu(const std::shared_ptr<DevelopmentClaudeSkillMenu>& menu) const;
  bool isSkillMenuShown() const;
  // Completes the draft's "/" command with the skill's name.
  void selectClaudeSkill(std::shared_ptr<DevelopmentClaudeSkillMenu> menu, DevelopmentSkill skill);
  // Accepts row `index` of the mention menu.
  void selectMention(std::shared_ptr<DevelopmentAttachmentMention> mention, int index);
  // Sets the chat's draft to `value` without the range from `start` to its caret.
  void removeMention(const ProjectWorkspacePtr& chat, const DevelopmentDraftInput& value, int start);

 signals:
  // Any state of the page changed.
  void changed();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct PreparationStep;

  void stateChanged();
  void rebuild();
  QCoro::Task<void> askToLeave(quint64 serial);
  // Stops every run of the page and discards the waiting reviews, then goes on with `next`
  // (or pops the page).
  void leaveNow(std::function<void()> next);
  bool shown() const { return !disposed_; }
  bool chinese() const;
  QString text(const char16_t* english, const char16_t* chinese) const;
  QString describeFailure(const std::exception_ptr& error, bool* known) const;
  static QString describeFailure(const std::exception_ptr& error, bool* known, bool chinese);
  void putProject(const QString& path, ProjectChatsPtr chats);
  void eraseProject(const QString& path);
  void putRecent(const QString& path);
  void scrollToEnd(const ProjectWorkspacePtr& chat);

  QCoro::Task<void> restoreRunSettings();
  QCoro::Task<void> restoreRecentProjects();
  QCoro::Task<void> restoreProjectHistory(QString path);
  QCoro::Task<void> saveRecentProjects();
  QCoro::Task<ProjectChatsPtr> readProjectHistory(LocalDevelopmentProject project, QString file);
  QCoro::Task<void> pickProjectSteps(bool allowCreate, bool newChat);
  QCoro::Task<void> removeProjectSteps(QString path);
  QCoro::Task<void> newChatSteps(QString path);
  QCoro::Task<void> pickCodexSteps();
  QCoro::Task<void> managePluginsSteps();
  static QCoro::Task<DevelopmentAgent> preparePluginAgent(QPointer<AiDevelopmentPage> self, QString orgId,
                                                          DevelopmentPluginRuntime runtime,
                                                          DevelopmentRunCancellation cancellation);
  QCoro::Task<void> loadModelsSteps();
  QCoro::Task<bool> showPlanDialog(std::exception_ptr cause);
  static QCoro::Task<DevelopmentAgent> preparationTurn(QPointer<AiDevelopmentPage> self,
                                                       std::shared_ptr<PreparationStep> step);
  void accountCheck(const QString& orgId, const std::optional<DevelopmentRunCancellation>& cancellation) const;
  static QCoro::Task<void> writeHistory(QPointer<AiDevelopmentPage> self, QString file,
                                        std::vector<QCoro::Task<Json>> turnsPending,
                                        std::vector<size_t> chatSizes, int active);

  QCoro::Task<void> runLoop(ProjectChatsPtr chats, ProjectWorkspacePtr chat);
  QCoro::Task<void> runTurn(ProjectChatsPtr chats, ProjectWorkspacePtr chat, DevelopmentTurnPtr turn,
                            DevelopmentRunCancellation cancellation);
  QCoro::Task<void> executeTurn(ProjectChatsPtr chats, ProjectWorkspacePtr chat, DevelopmentTurnPtr turn,
                                QString orgId, DevelopmentRunCancellation cancellation);
  void steerPending(ProjectChatsPtr chats, ProjectWorkspacePtr chat);
  QCoro::Task<void> steerLoop(ProjectChatsPtr chats, ProjectWorkspacePtr chat);
  QCoro::Task<bool> confirmCommandApproval(QString orgId, QString command, std::optional<QString> folder,
                                           std::optional<QString> reason, SharedFuture<void> ended);
  QCoro::Task<void> applySteps(ProjectChatsPtr chats, ProjectWorkspacePtr chat, DevelopmentReview review);
  QCoro::Task<void> addAttachmentsSteps(DevelopmentAttachmentKind kind, std::optional<DevelopmentMentionAnchor> mention);
  static QCoro::Task<void> loadClaudeSkillSuggestions(QPointer<AiDevelopmentPage> self,
                                                      std::shared_ptr<DevelopmentClaudeSkillMenu> menu);
  static QCoro::Task<void> indexMentionPaths(QPointer<AiDevelopmentPage> self,
                                             std::shared_ptr<DevelopmentAttachmentMention> mention, QString root);
  QCoro::Task<void> pasteIntoDraft(ProjectWorkspacePtr chat, std::function<void()> fallback);
  static QCoro::Task<DevelopmentAgent> turnAgent(QPointer<AiDevelopmentPage> self, QString folder, QString orgId,
                                                 DevelopmentRunCancellation cancellation,
                                                 std::weak_ptr<ProjectWorkspace> chat,
                                                 std::weak_ptr<DevelopmentTurn> turn, std::optional<QString> model);

  AuthSessionController& auth_;
  std::function<void()> onActivatePlan_;
  AiDevelopmentPageOptions options_;
  FileDialogs& fileDialogs_;
  bool disposed_ = false;

  std::optional<QString> workspaceUserId_;
  std::optional<SharedFuture<void>> restoredRunSettings_;
  std::optional<SharedFuture<void>> restoredRecentProjects_;
  std::map<QString, ProjectChatsPtr> projects_;
  QStringList projectOrder_;  // the keys of projects_ in insertion order
  QStringList recentProjects_;
  std::optional<QString> selectedProject_;
  QSet<QString> collapsedProjects_;
  QSet<QString> expandedChatLists_;
  ProjectWorkspacePtr fallbackWorkspace_;
  SerialChain historyWrites_;
  QMap<QString, DevelopmentAccess> accessByOrg_;
  QMap<QString, QString> modelByOrg_;
  bool busy_ = false;
  bool picking_ = false;
  bool pasting_ = false;
  int pastedImageCount_ = 0;
  std::optional<QString> error_;
  // What error_ tells, so it is told again in the language the page shows.
  std::exception_ptr errorCause_;
  std::optional<QString> notice_;
  std::optional<QString> progress_;
  bool loadingModels_ = false;
  std::shared_ptr<DevelopmentAttachmentMention> mention_;
  std::shared_ptr<DevelopmentClaudeSkillMenu> claudeSkillMenu_;
  // One organisation's skill lookup, shared by its menus until it fails or plugins change.
  struct SkillLookup {
    QString orgId;
    SharedFuture<QList<DevelopmentSkill>> skills;
    quint64 serial = 0;
  };
  std::optional<SkillLookup> skillLookup_;
  quint64 skillLookups_ = 0;

  std::vector<std::pair<QString, QString>> models_;
  QSet<QString> claudeModels_;
  std::optional<QString> defaultModel_;
  std::optional<QString> modelsOrgId_;
  std::optional<QString> modelsScheduledFor_;
  std::optional<QString> codexExecutable_;
  SerialChain preparation_;

  // The person chose to stop and leave: the page no longer refuses a pop.
  bool leaving_ = false;
  quint64 leaveQuestions_ = 0;
  QPointer<Route> leaveQuestion_;
  std::function<void()> afterLeaving_;
  QTimer* frameUpdate_ = nullptr;

  PageScaffold* scaffold_ = nullptr;
  QLabel* reopen_ = nullptr;
  QWidget* loadingModelsMark_ = nullptr;
  DevelopmentWorkspaceView* view_ = nullptr;
};

}  // namespace vorlix
