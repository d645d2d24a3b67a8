// The plugin dialog: opening on the organisation's runtime, the rows of a listing, commands
// from the row buttons, the marketplace source, switching runtime and the account check.

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <QScrollArea>
#include <QScrollBar>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/development_plugins_dialog.h"
#include "tests/devturns/devturns_fixture.h"
#include "tests/support/refresh_storm.h"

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

// The dialog in a 1280x720 window, opened from the sidebar, in each language: every control
// lies wholly inside it and in view (nothing cut off, no scrolling needed), the chosen runtime
// is drawn chosen; and while the page behind it updates, what is typed into its source field
// arrives whole.
class DevPluginsDialogShownTest : public DevTurnsFixture {
 protected:
  void TearDown() override {
    DevTurnsFixture::TearDown();
    if (theme) theme->uninstall();
    theme.reset();
  }

  std::unique_ptr<ThemeController> theme;

  DevelopmentPluginsDialog* openDialog() {
    drive::click(drive::find<QToolButton>(QStringLiteral("ai-development-manage-plugins"), window.get()));
    DevelopmentPluginsDialog* dialog = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      return (dialog = window->findChild<DevelopmentPluginsDialog*>()) && !dialog->isBusy() && dialog->isVisible();
    }));
    pumpEvents(50);
    return dialog;
  }
};

struct Language {
  const char* name;
  const AppStrings* table;
  const char* refresh;
};

TEST_F(DevPluginsDialogShownTest, EveryControlLiesInsideTheDialogAndTheRuntimeIsDrawnChosen) {
  theme = std::make_unique<ThemeController>(Brightness::light, 0);
  theme->install(qApp);
  openWithProject(QStringLiteral("shown"));
  theme->provide(window.get());
  auto* scope = new AppStringsScope(window.get(), englishStrings);
  window->resize(1280, 720);
  pumpEvents(20);
  for (const Language& language : {Language{"en", &englishStrings, "Refresh plugins"}, Language{"zh", &chineseStrings, "刷新插件"}}) {
    SCOPED_TRACE(language.name);
    scope->setStrings(*language.table);
    pumpEvents(20);
    DevelopmentPluginsDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    QWidget* frame = dialog->parentWidget();
    ASSERT_NE(frame, nullptr);
    // The catalogue agent has no plugin folder: the error and its Refresh button show.
    auto* refresh = dialog->findChild<QPushButton*>(QStringLiteral("ai-development-plugins-refresh"));
    ASSERT_TRUE(refresh->isVisible());
    EXPECT_EQ(refresh->text(), QString::fromUtf8(language.refresh));
    const QRect inWindow(frame->mapTo(window.get(), QPoint()), frame->size());
    EXPECT_TRUE(window->rect().contains(inWindow));
    auto* body = dialog->findChild<QScrollArea*>(QStringLiteral("ai-development-plugins-body"));
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
    int controls = 0;
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
      if (!w->isVisible() || !(qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QLabel*>(w) ||
                               qobject_cast<QProgressBar*>(w))) {
        continue;
      }
      ++controls;
      const QRect r(w->mapTo(frame, QPoint()), w->size());
      EXPECT_TRUE(frame->rect().contains(r)) << w->objectName().toStdString();
      if (body->viewport()->isAncestorOf(w)) {
        const QRect v(w->mapTo(body->viewport(), QPoint()), w->size());
        EXPECT_TRUE(body->viewport()->rect().contains(v)) << w->objectName().toStdString() << " is cut off";
      }
      if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << w->objectName().toStdString() << " is narrower than its text";
      }
    }
    EXPECT_GE(controls, 8);
        auto* codex = dialog->findChild<QPushButton*>(QStringLiteral("ai-development-plugins-codex"));
    auto* claude = dialog->findChild<QPushButton*>(QStringLiteral("ai-development-plugins-claude"));
    EXPECT_TRUE(codex->isChecked());
    EXPECT_FALSE(claude->isChecked());
    auto fill = [&](QPushButton* segment) {
      const QImage grab = frame->grab().toImage();
      grab.save(artifactsDir(QStringLiteral("devplugins")).filePath(QStringLiteral("plugins-%1.png").arg(QLatin1String(language.name))));
      return grab.pixelColor(segment->mapTo(frame, QPoint(6, segment->height() / 2))).rgb();
    };
    // The chosen segment in the theme's checked colour, the other one not.
    const QRgb chosen = fill(codex);
    const QRgb other = fill(claude);
    EXPECT_EQ(chosen, theme->theme().colors.primary.rgb());
    EXPECT_NE(other, chosen);
    // Claude Code chosen: the fills change places.
    drive::click(claude);
    ASSERT_TRUE(waitUntil([&] { return dialog->runtime() == DevelopmentPluginRuntime::claude && !dialog->isBusy(); }));
    // The pointer off the segments, so neither is drawn hovered.
    drive::hover(dialog->findChild<QLabel*>(QStringLiteral("ai-development-plugins-title")));
    pumpEvents(20);
    EXPECT_TRUE(claude->isChecked());
    EXPECT_FALSE(codex->isChecked());
    EXPECT_EQ(fill(claude), chosen);
    EXPECT_EQ(fill(codex), other);
    drive::click(dialog->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !page->isBusy() && !window->findChild<DevelopmentPluginsDialog*>(); }));
  }
}

TEST_F(DevPluginsDialogShownTest, TheSourceFieldKeepsWhatIsTypedWhileThePageBehindUpdates) {
  openWithProject(QStringLiteral("storm"));
  window->resize(1280, 720);
  pumpEvents(20);
  DevelopmentPluginsDialog* dialog = openDialog();
  ASSERT_NE(dialog, nullptr);
  RefreshStorm storm;
  storm.field = dialog->sourceField();
  // The page's own updates and the session's, as a run's events and a token refresh bring them.
  storm.refresh = [&] {
    page->notifyChanged();
    emit auth->changed();
  };
  const QStringList findings = runRefreshStorm(storm);
  EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
  EXPECT_EQ(dialog->sourceField()->text(), storm.text);
  // Enter adds it as a marketplace source: here refused as neither a path nor an HTTPS URL.
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return dialog->error() == QStringLiteral("Enter an absolute folder path or an HTTPS Git URL."); }));
  drive::click(dialog->closeButton());
  ASSERT_TRUE(waitUntil([&] { return !page->isBusy(); }));
}

}  // namespace
}  // namespace vorlix::test
