// The plugin dialog: opening on the organisation's runtime, the rows of a listing, commands
// from the row buttons, the marketplace source, switching runtime and the account check.

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "app/features/ai_development/development_plugins_dialog.h"
#include "tests/devturns/devturns_fixture.h"

namespace vorlix::test {
namespace {

struct ScriptedPlugins {
  std::vector<QStringList> commands;
  std::vector<DevelopmentPluginRuntime> preparations;
  Json listing = {{"installed", Json::array({{{"pluginId", "tools@m"}, {"enabled", true}}, {{"id", "off@m"}}})},
                  {"available", Json::array({{{"pluginId", "tools@m"}}, {{"id", "new@m"}}, {{"name", "no id"}}})}};
  std::shared_ptr<SharedPromise<Json>> hold;  // the next command waits for it
  bool orgChanged = false;

  DevelopmentPluginsDialog* make(DevelopmentPluginRuntime runtime) {
    auto prepare = [this](DevelopmentPluginRuntime chosen, DevelopmentRunCancellation) -> QCoro::Task<DevelopmentAgent> {
      preparations.push_back(chosen);
      DevelopmentAgent agent;
      agent.executable = QStringLiteral("agent");
      return [](DevelopmentAgent a) -> QCoro::Task<DevelopmentAgent> { co_return a; }(agent);
    };
    auto check = [this] {
      if (orgChanged) {
        throw DevelopmentException(QStringLiteral("Your account or workspace changed. Close and reopen plugins."),
                                   QStringLiteral("账号或组织已切换，请关闭后重新打开插件管理。"));
      }
    };
    auto run = [this](DevelopmentAgent, QStringList command) -> QCoro::Task<Json> {
      commands.push_back(command);
      if (hold) {
        auto waiting = hold;
        hold.reset();
        return [](std::shared_ptr<SharedPromise<Json>> w) -> QCoro::Task<Json> { co_return co_await w->future().get(); }(waiting);
      }
      const Json reply = command.value(0) == QLatin1String("list") ? listing : Json{{"ok", true}};
      return [](Json r) -> QCoro::Task<Json> { co_return r; }(reply);
    };
    return new DevelopmentPluginsDialog(runtime, prepare, check, false, run);
  }
};

QStringList statuses(DevelopmentPluginsDialog* dialog) {
  QStringList texts;
  for (QLabel* label : dialog->findChildren<QLabel*>(QStringLiteral("ai-development-plugin-status"))) {
    if (label->isVisibleTo(dialog)) texts.append(label->text());
  }
  return texts;
}

QToolButton* buttonWithTip(DevelopmentPluginsDialog* dialog, const QString& tip) {
  for (QToolButton* button : dialog->findChildren<QToolButton*>()) {
    if (button->toolTip() == tip && button->isVisibleTo(dialog)) return button;
  }
  return nullptr;
}

TEST(DevPluginsDialogTest, RowsShowOncePerIdAndTheirButtonsRunCommands) {
  ScriptedPlugins plugins;
  std::unique_ptr<DevelopmentPluginsDialog> dialog(plugins.make(DevelopmentPluginRuntime::claude));
  dialog->resize(440, 640);
  dialog->show();
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  EXPECT_EQ(dialog->width(), 440);
  ASSERT_EQ(dialog->rows().size(), 3);
  EXPECT_EQ(dialog->rows()[0].id, QStringLiteral("tools@m"));
  EXPECT_TRUE(dialog->rows()[0].installed);
  pumpEvents(10);
  EXPECT_EQ(statuses(dialog.get()), (QStringList{QStringLiteral("Installed and enabled"), QStringLiteral("Installed and disabled"),
                                                 QStringLiteral("Available to install")}));
  EXPECT_NE(buttonWithTip(dialog.get(), QStringLiteral("Disable tools@m")), nullptr);
  EXPECT_NE(buttonWithTip(dialog.get(), QStringLiteral("Enable off@m")), nullptr);
  EXPECT_NE(buttonWithTip(dialog.get(), QStringLiteral("Uninstall off@m")), nullptr);
  QToolButton* install = buttonWithTip(dialog.get(), QStringLiteral("Install new@m"));
  ASSERT_NE(install, nullptr);

  // A changing command locks the dialog until it ends; switching runtime meanwhile does nothing.
  plugins.hold = std::make_shared<SharedPromise<Json>>();
  auto held = plugins.hold;
  drive::scrollIntoView(install);
  drive::click(install);
  ASSERT_TRUE(waitUntil([&] { return dialog->isLocked(); }));
  EXPECT_FALSE(dialog->closeButton()->isEnabled());
  EXPECT_FALSE(dialog->mayPop());
  EXPECT_TRUE(dialog->findChild<QProgressBar*>(QStringLiteral("ai-development-plugins-progress"))->isVisible());
  EXPECT_EQ(dialog->findChild<QProgressBar*>(QStringLiteral("ai-development-plugins-progress"))->accessibleName(),
            QStringLiteral("Updating plugins"));
  QWidget* codex = dialog->findChild<QWidget*>(QStringLiteral("ai-development-plugins-codex"));
  drive::scrollIntoView(codex);
  drive::click(codex);
  EXPECT_EQ(dialog->runtime(), DevelopmentPluginRuntime::claude);
  held->complete(Json{{"ok", true}});
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  EXPECT_TRUE(dialog->closeButton()->isEnabled());
  ASSERT_GE(plugins.commands.size(), 3u);
  EXPECT_EQ(plugins.commands[1], (QStringList{QStringLiteral("add"), QStringLiteral("--json"), QStringLiteral("--"),
                                              QStringLiteral("new@m")}));
  EXPECT_EQ(plugins.commands[2].value(0), QStringLiteral("list"));

  // Switching runtime when idle prepares the other agent; Codex rows have no enable buttons.
  drive::scrollIntoView(codex);
  drive::click(codex);
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy() && plugins.preparations.size() == 2; }));
  EXPECT_EQ(plugins.preparations[1], DevelopmentPluginRuntime::codex);
  pumpEvents(10);
  EXPECT_EQ(buttonWithTip(dialog.get(), QStringLiteral("Disable tools@m")), nullptr);
}

TEST(DevPluginsDialogTest, TheMarketplaceSourceIsAnHttpsUrlWithoutUserOrAnAbsolutePath) {
  ScriptedPlugins plugins;
  std::unique_ptr<DevelopmentPluginsDialog> dialog(plugins.make(DevelopmentPluginRuntime::codex));
  dialog->resize(440, 640);
  dialog->show();
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  QWidget* add = dialog->findChild<QWidget*>(QStringLiteral("ai-development-plugins-add"));
  const size_t before = plugins.commands.size();
  for (const char* refused : {"https://u:p@host/x", "http://host/x", "relative/path", "https:///nohost"}) {
    drive::replaceText(dialog->sourceField(), QString::fromLatin1(refused));
    drive::click(add);
    EXPECT_EQ(dialog->error().value_or(QString()), QStringLiteral("Enter an absolute folder path or an HTTPS Git URL."))
        << refused;
  }
  EXPECT_EQ(plugins.commands.size(), before);
  // Enter in the field adds as the button does.
  for (const char* accepted : {"/srv/market", "https://git.example.com/market.git"}) {
    drive::replaceText(dialog->sourceField(), QString::fromLatin1(accepted));
    drive::key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
    EXPECT_FALSE(dialog->error().has_value());
    EXPECT_TRUE(dialog->sourceField()->text().isEmpty());
  }
  EXPECT_EQ(plugins.commands[before], (QStringList{QStringLiteral("marketplace"), QStringLiteral("add"), QStringLiteral("--json"),
                                                   QStringLiteral("--"), QStringLiteral("/srv/market")}));

  // The next reading of the list (switching runtime reads it afresh) checks the account first.
  plugins.orgChanged = true;
  drive::click(dialog->findChild<QWidget*>(QStringLiteral("ai-development-plugins-claude")));
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  EXPECT_EQ(dialog->error().value_or(QString()), QStringLiteral("Your account or workspace changed. Close and reopen plugins."));
  pumpEvents(10);
}

class DevManagePluginsTest : public DevTurnsFixture {};

TEST_F(DevManagePluginsTest, TheSidebarButtonOpensTheDialogOnTheSelectedModelsRuntime) {
  openWithProject(QStringLiteral("plugins"));
  chooseModel(QStringLiteral("claude-sonnet"));
  auto* button = window->findChild<QToolButton*>(QStringLiteral("ai-development-manage-plugins"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Manage AI Development plugins"));
  ASSERT_TRUE(button->isEnabled());
  drive::click(button);
  DevelopmentPluginsDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = window->findChild<DevelopmentPluginsDialog*>()) && !dialog->isBusy(); }));
  EXPECT_EQ(dialog->runtime(), DevelopmentPluginRuntime::claude);
  EXPECT_TRUE(page->isBusy());
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().pluginRuntime, DevelopmentPluginRuntime::claude);
  // The page's catalogue agent has no plugin folder.
  EXPECT_EQ(dialog->error().value_or(QString()),
            QStringLiteral("The selected Codex runtime does not support plugin management."));

  await(auth->switchOrg(teamId));
  drive::click(drive::waitFor(QStringLiteral("ai-development-plugins-refresh"), dialog));
  ASSERT_TRUE(waitUntil([&] { return !dialog->isBusy(); }));
  EXPECT_EQ(dialog->error().value_or(QString()), QStringLiteral("Your account or workspace changed. Close and reopen plugins."));
  drive::click(dialog->closeButton());
  ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
  EXPECT_FALSE(window->findChild<DevelopmentPluginsDialog*>());
}

}  // namespace
}  // namespace vorlix::test
