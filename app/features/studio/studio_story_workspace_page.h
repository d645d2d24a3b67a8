#pragma once
// The page of one story project: the stage rail (script, assets, storyboard, film), the script
// stage with its creative input, story plan and scene script, and the workflow panel of the
// three later stages. It keeps the project's stage on the server and protects unsaved timeline
// edits when the user leaves, reloads or changes stage.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_workflow_service.h"
#include "app/platform/navigator.h"

class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace vorlix {

class FileDialogs;
class RefreshShortcut;
class StudioService;
class StudioScriptEditingActions;
class StudioStoryWorkflowPanel;
class UrlLauncher;

struct StudioStoryWorkspaceKeys {
  static QString divider(const QString& name) { return QStringLiteral("studio-story-divider-") + name; }
};

struct StudioStoryWorkspaceOptions {
  FileDialogs* dialogs = nullptr;      // null: the system's
  UrlLauncher* launcher = nullptr;     // null: the system's (the workflow panel's links)
  std::chrono::milliseconds jobPollInterval{2000};
  std::chrono::milliseconds panelPollInterval{3000};
};

class StudioStoryWorkspacePage : public QWidget, public PopPolicy {
  Q_OBJECT

 public:
  enum class Stage { script, assets, storyboard, film };
  enum class ScriptSection { input, plan, scenes };

  // `service` must outlive the page. Starts loading.
  StudioStoryWorkspacePage(StudioProject project, StudioService& service, StudioStoryWorkspaceOptions options = {},
                           QWidget* parent = nullptr);
  ~StudioStoryWorkspacePage() override;

  // Leaving: refused while busy or holding unsaved timeline edits; a refused pop asks first.
  bool mayPop() const override { return !busy_ && !dirty_; }
  void popRefused() override;

  static Stage stageFromKey(const QString& key);
  static QString stageKey(Stage stage);

  // What the page shows, for the tests and the hub.
  Stage stage() const { return stage_; }
  ScriptSection scriptSection() const { return section_; }
  const StudioProject& project() const { return project_; }
  const std::optional<StudioStoryWorkspace>& storyWorkspace() const { return workspace_; }
  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  bool dirty() const { return dirty_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& storyModel() const { return storyModel_; }
  const QString& sourceType() const { return sourceType_; }
  bool pollPending() const { return pollTimer_.isActive(); }
  // A refused read of the job ended its poll; Retry (a reload) polls again.
  bool pollRefused() const { return pollRefused_; }

  QCoro::Task<void> reload();
  QCoro::Task<void> selectStage(Stage stage);
  QCoro::Task<void> generateStory();
  QCoro::Task<void> adoptCandidate(StudioStoryCandidate candidate);
  QCoro::Task<void> uploadSource();
  QCoro::Task<void> chooseStoryModel();
  QCoro::Task<bool> confirmDiscard();
  ContentReportTarget reportTarget() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Screen;

  bool chinese() const;
  QString copy(const char* zh, const char* en) const;
  QString stageLabel(Stage stage) const;
  QString message(std::exception_ptr error) const;
  QCoro::Task<void> loadStageData(Stage stage);
  void applyStoryWorkspace(StudioStoryWorkspace workspace);
  QCoro::Task<void> loadStoryWithoutSpinner();
  void schedulePoll(QString jobId);
  QCoro::Task<void> pollJob(QString jobId);
  void setBusy(bool busy);
  // Brings the screen in step with the state: texts, values, enabled and shown on the widgets
  // it has; only a changed plan, a scene list or another stage's panel changes what is there.
  void rebuild();
  void makeScreen();
  QWidget* makeScriptStage();
  QWidget* makeCreativeInput();
  void updateScriptStage();
  void updateCreativeInput(bool generating);
  void updatePlan(const std::optional<StudioStoryCandidate>& candidate);
  void updateScenes();
  void showPanel();
  void dropPanel();

  StudioProject project_;
  StudioService& service_;
  StudioWorkflowService workflow_;
  StudioStoryWorkspaceOptions options_;
  Stage stage_;
  ScriptSection section_ = ScriptSection::input;
  std::optional<StudioStoryWorkspace> workspace_;
  QTimer pollTimer_;
  QString pollJobId_;
  bool loading_ = true;
  bool busy_ = false;
  bool dirty_ = false;
  bool inputsInitialised_ = false;
  bool pollRefused_ = false;
  std::optional<QString> error_;
  std::optional<QString> storyModel_;
  QString sourceType_ = QStringLiteral("auto");
  QString aspectRatio_ = QStringLiteral("16:9");
  QString videoResolution_ = QStringLiteral("720P");
  QString contentLocale_ = QStringLiteral("auto");
  // Numbers the reloads and stage changes: only the latest one applies what it loaded.
  int stageGeneration_ = 0;

  // Owned here so that rebuilds keep what was typed.
  QPointer<QPlainTextEdit> idea_;
  QPointer<QLineEdit> duration_;
  QPointer<QLineEdit> audience_;
  QPointer<QLineEdit> genre_;
  QPointer<StudioStoryWorkflowPanel> panel_;
  QPointer<StudioScriptEditingActions> actions_;
  Stage panelStage_ = Stage::script;

  std::unique_ptr<Screen> screen_;
  RefreshShortcut* shortcut_ = nullptr;
};

}  // namespace vorlix
