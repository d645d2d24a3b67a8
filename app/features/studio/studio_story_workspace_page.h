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
#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_workflow_service.h"
#include "app/platform/navigator.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class DesktopSectionTab;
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

  QCoro::Task<void> reload();
  QCoro::Task<void> selectStage(Stage stage);
  QCoro::Task<void> generateStory();
  QCoro::Task<void> adoptCandidate(StudioStoryCandidate candidate);
  QCoro::Task<void> uploadSource();
  QCoro::Task<void> chooseStoryModel();
  QCoro::Task<bool> confirmDiscard();
  ContentReportTarget reportTarget() const;

 private:
  QString copy(const char* zh, const char* en) const;
  QString stageLabel(Stage stage) const;
  QString message(std::exception_ptr error) const;
  QCoro::Task<void> loadStageData(Stage stage);
  void applyStoryWorkspace(StudioStoryWorkspace workspace);
  QCoro::Task<void> loadStoryWithoutSpinner();
  void schedulePoll(QString jobId);
  QCoro::Task<void> pollJob(QString jobId);
  void setBusy(bool busy);
  void rebuild();
  void detachPersistent();
  QWidget* buildScriptStage();
  QWidget* buildCreativeInput(bool generating);
  QWidget* buildStoryPlan(const std::optional<StudioStoryCandidate>& candidate);
  QWidget* buildScenes();
  QWidget* buildPanel();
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

  QLabel* title_ = nullptr;
  QWidget* reportHolder_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QList<DesktopSectionTab*> tabs_;
  QVBoxLayout* contentLayout_ = nullptr;
  QPointer<QWidget> content_;
  RefreshShortcut* shortcut_ = nullptr;
};

}  // namespace vorlix
