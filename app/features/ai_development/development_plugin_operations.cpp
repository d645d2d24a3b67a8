// The page's plugin management: the dialog opened for the current organisation, on the runtime
// of its selected model, with a preparation of its own in a throwaway folder.

#include <QDir>
#include <QTemporaryDir>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_plugins_dialog.h"
#include "app/platform/app_dialog.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {

namespace {

// Gives the lambda in managePlugins a task to return when the page is already gone.
QCoro::Task<void> nothingToDo() { co_return; }

}  // namespace

// One chat with an active operation, in whichever project, is enough to refuse.
bool AiDevelopmentPage::mayManagePlugins() const {
  if (busy_ || loadingModels_) return false;
  for (const auto& [path, chats] : projects_) {
    for (const ProjectWorkspacePtr& chat : chats->chats) {
      if (chat->hasActiveOperations()) return false;
    }
  }
  return true;
}

QCoro::Task<void> AiDevelopmentPage::managePlugins() {
  // The operation may run after the page is destroyed, so it holds a guarded pointer instead of
  // `this`.
  QPointer<AiDevelopmentPage> self(this);
  std::function<QCoro::Task<void>()> operation = [self]() { return self ? self->managePluginsSteps() : nothingToDo(); };
  return perform(std::move(operation));
}

QCoro::Task<DevelopmentAgent> AiDevelopmentPage::preparePluginAgent(QPointer<AiDevelopmentPage> self, QString orgId,
                                                                    DevelopmentPluginRuntime runtime,
                                                                    DevelopmentRunCancellation cancellation) {
  // Removed with what the preparation wrote when this returns or fails.
  const QString pattern = (self ? self->options_.platform.temporaryFolder : instanceTemporaryFolder()) +
                          QString::fromUtf8("/vorlix-plugins-XXXXXX");
  // Lives in the coroutine frame, so the folder lasts across the await below and is deleted with
  // the frame.
  QTemporaryDir folder(pattern);
  if (!folder.isValid()) throw FileSystemException(QString::fromUtf8("Could not create a temporary folder"), pattern);
  // The dialog ends its refresh on this exception without showing an error.
  if (!self) throw DevelopmentRunInterrupted();
  AgentPreparationOptions options;
  options.cancellation = cancellation;
  options.pluginRuntime = runtime;
  // Awaited here and not handed back as a task, because the folder must exist until the
  // preparation ends.
  DevelopmentAgent agent = co_await self->prepareAgent(folder.path(), orgId, options);
  co_return agent;
}

QCoro::Task<void> AiDevelopmentPage::managePluginsSteps() {
  QPointer<AiDevelopmentPage> self(this);
  co_await requireAccess();
  // The page can be destroyed or hidden, or the account switched, while access is being checked.
  if (!self || !self->shown() || !self->sameAccount()) co_return;
  const std::optional<QString> org = self->auth_.currentOrgId();
  if (!org) co_return;
  const QString orgId = *org;
  // The model stored for this organisation comes first, then the default one.
  QString model = self->modelByOrg_.value(orgId);
  if (model.isEmpty()) model = self->defaultModel_.value_or(QString());
  // The Claude model list counts only if it was loaded for this organisation; otherwise the dialog
  // opens on Codex, and the user can still switch there.
  const DevelopmentPluginRuntime runtime = self->modelsOrgId_ == orgId && self->claudeModels_.contains(model)
                                               ? DevelopmentPluginRuntime::claude
                                               : DevelopmentPluginRuntime::codex;
  const bool chinese = self->chinese();
  // Copied so that the command runner below does not depend on the page being alive.
  const DevelopmentPlatform platform = self->options_.platform;
  DevelopmentPluginsDialog::Prepare prepare = [self, orgId](DevelopmentPluginRuntime chosen,
                                                            DevelopmentRunCancellation cancellation) {
    return preparePluginAgent(self, orgId, chosen, cancellation);
  };
  // Throws instead of returning a result, which lets the dialog call it between its steps and show
  // the message as its error.
  DevelopmentPluginsDialog::CurrentCheck check = [self, orgId] {
    if (!self || !self->shown() || !self->sameAccount() || self->auth_.currentOrgId() != orgId) {
      throw DevelopmentException(QStringLiteral("Your account or workspace changed. Close and reopen plugins."),
                                 QStringLiteral("账号或组织已切换，请关闭后重新打开插件管理。"));
    }
  };
  DevelopmentPluginsDialog::RunCommand run = [platform](DevelopmentAgent agent, QStringList command) {
    return runDevelopmentPluginCommand(std::move(agent), std::move(command), platform);
  };
  AppDialogBuilder builder = [runtime, prepare, check, chinese, run](QWidget* parent) -> QWidget* {
    return new DevelopmentPluginsDialog(runtime, prepare, check, chinese, run, parent);
  };
  AppDialogOptions options;
  // A click outside must not close the dialog, since its Close button refuses while a command
  // runs.
  options.barrierDismissible = false;
  options.useRootNavigator = false;
  co_await showAppDialog<QVariant>(self, std::move(builder), options);
  // Plugin commands can change which skills exist, so the lookup is dropped after closing, even if
  // nothing was changed.
  if (self) self->skillLookup_.reset();
}

}  // namespace vorlix
