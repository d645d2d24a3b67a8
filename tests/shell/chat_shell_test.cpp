#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/widgets/plan_expiry_notice.h"
#include "app/platform/desktop/desktop_chat_layout.h"
#include "app/platform/page_scaffold.h"
#include "tests/shell/shell_fixture.h"

namespace vorlix {
namespace {

using test::ShellSession;
using test::ShellWindow;

// Stand-ins for the root's openers: each pushes a named page on the content navigator, with
// its rail destination when it has one.
struct Openers {
  explicit Openers(NavigatorKey& key) : key(&key) {}

  std::function<void()> opener(const QString& name, std::optional<DesktopRailDestination> destination) {
    return [this, name, destination] {
      opened.append(name);
      auto* page = new QLabel(name);
      page->setObjectName(name);
      key->currentNavigator()->pushRoute(page, destination ? routeSettings(*destination) : RouteSettings{});
    };
  }

  ChatShellOpeners all() {
    ChatShellOpeners o;
    o.openLogin = opener("login", DesktopRailDestination::login);
    o.openRegister = opener("register", DesktopRailDestination::registration);
    o.openPlan = opener("plan", DesktopRailDestination::plan);
    o.openBilling = opener("billing", std::nullopt);
    o.openImageCreation = opener("image", DesktopRailDestination::image);
    o.openStorage = opener("storage", DesktopRailDestination::storage);
    return o;
  }

  NavigatorKey* key;
  QStringList opened;
};

TEST(ChatShellRail, SignedOutShowsLoginRegisterAndSettings) {
  ShellSession s;
  NavigatorKey key;
  Openers openers(key);
  ChatShellOptions options;
  options.openers = openers.all();
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  EXPECT_EQ(ui.railLabels(), (QStringList{"Login", "Register", "Settings"}));
  EXPECT_EQ(ui.shell->appBar()->title(), "Create Chat");

  ui.clickRail("Login");
  EXPECT_EQ(openers.opened, QStringList{"login"});
  ASSERT_TRUE(test::waitUntil([&] { return ui.railButton("Login")->isSelected(); }));
  EXPECT_FALSE(ui.railButton("Register")->isSelected());
}

TEST(ChatShellRail, SignedInEntriesFollowCapabilitiesAndLandedPages) {
  struct Case {
    const char* name;
    QStringList menus;
    bool planAndAiPages;
    QStringList expected;
  };
  const Case cases[] = {
      {"no capability, no plan page", {}, false, {"Create Chat", "Settings"}},
      {"no capability", {}, true, {"Create Chat", "Subscription management", "AI Development", "Settings"}},
      {"storage", {"menu.artifacts"}, true,
       {"Create Chat", "Storage", "Subscription management", "AI Development", "Settings"}},
      // The plan allows video, but this build has no video page: no entry for it.
      {"image and video", {"menu.image", "menu.video"}, false, {"Create Chat", "Generate Images", "Settings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellSession s;
    s.setPlan(s.personal, c.menus);
    s.signIn();
    NavigatorKey key;
    ChatShellOptions options;
    options.transitionMs = 0;
    options.openers.openImageCreation = [] {};
    options.openers.openStorage = [] {};
    if (c.planAndAiPages) {
      options.openers.openPlan = [] {};
      options.buildAiDevelopmentPage = [] { return new QLabel("ai"); };
    }
    ShellWindow ui(*s.session, key, options);
    EXPECT_EQ(ui.railLabels(), c.expected);
    EXPECT_TRUE(ui.railButton("Create Chat")->isSelected());
  }
}

class SignedInShell : public ::testing::Test {
 protected:
  void SetUp() override {
    s.setPlan(s.personal, {"menu.image", "menu.artifacts"});
    s.signIn();
  }
  void TearDown() override { ui.reset(); }

  void open(QSize size = QSize(1100, 720)) {
    options.openers = openers.all();
    options.transitionMs = 0;
    ui = std::make_unique<ShellWindow>(*s.session, key, options, size);
  }
  ChatShellPage& shell() { return *ui->shell; }
  Navigator& content() { return *ui->content(); }

  ShellSession s;
  NavigatorKey key;
  Openers openers{key};
  ChatShellOptions options;
  std::unique_ptr<ShellWindow> ui;
};

TEST_F(SignedInShell, CreateChatRaisesTheGenerationEachTime) {
  QStringList pagesMade;
  options.buildChatPage = [&](const ChatPageRequest& request) {
    pagesMade.append(request.key);
    return new QLabel(request.key);
  };
  open();
  EXPECT_EQ(shell().chatKey(), "new-chat:0");
  ui->clickRail("Create Chat");
  const QString first = shell().chatKey();
  ui->clickRail("Create Chat");
  const QString second = shell().chatKey();
  EXPECT_EQ(first, "new-chat:1");
  EXPECT_EQ(second, "new-chat:2");
  // Each key made a fresh chat page.
  EXPECT_EQ(pagesMade, (QStringList{"new-chat:0", "new-chat:1", "new-chat:2"}));
  EXPECT_EQ(shell().chatPage()->property("chatKey").toString(), second);
}

TEST_F(SignedInShell, ChoosingAConversationKeepsTheGeneration) {
  int pagesMade = 0;
  options.buildChatPage = [&](const ChatPageRequest& request) {
    ++pagesMade;
    return new QLabel(request.key);
  };
  open();
  ui->clickRail("Create Chat");
  shell().selectSession("conv-7", "Trip plans");
  ShellWindow::settle();
  EXPECT_EQ(shell().chatKey(), "conv-7:1");
  EXPECT_EQ(shell().appBar()->title(), "Trip plans");
  // A picked conversation unmarks Create Chat.
  EXPECT_FALSE(ui->railButton("Create Chat")->isSelected());
  QWidget* page = shell().chatPage();
  const int made = pagesMade;
  shell().selectSession("conv-7", "Trip plans");
  ShellWindow::settle();
  EXPECT_EQ(shell().chatPage(), page);
  EXPECT_EQ(pagesMade, made);
  shell().selectSession("conv-8", "Recipes");
  ShellWindow::settle();
  EXPECT_EQ(shell().chatKey(), "conv-8:1");
  EXPECT_NE(shell().chatPage(), page);
  // Create Chat goes back to a fresh new chat under the shell's own title.
  ui->clickRail("Create Chat");
  EXPECT_EQ(shell().chatKey(), "new-chat:2");
  EXPECT_EQ(shell().appBar()->title(), "Create Chat");
}

TEST_F(SignedInShell, SecondSettingsPressWhileSettingsIsOpenPushesNothing) {
  open();
  ui->clickRail("Settings");
  ASSERT_EQ(content().routes().size(), 2);
  Route* settings = content().currentRoute();
  EXPECT_EQ(railDestinationOf(settings), DesktopRailDestination::settings);
  ASSERT_TRUE(test::waitUntil([&] { return ui->railButton("Settings")->isSelected(); }));

  ui->clickRail("Settings");
  EXPECT_EQ(content().routes().size(), 2);
  // Also with another page above the settings page.
  openers.opener("billing", std::nullopt)();
  ShellWindow::settle();
  ui->clickRail("Settings");
  EXPECT_EQ(content().routes().size(), 3);
  EXPECT_EQ(content().routes()[1], settings);

  // Once closed, the next press opens it again.
  ASSERT_TRUE(content().popUntilFirst());
  ShellWindow::settle();
  ui->clickRail("Settings");
  EXPECT_EQ(content().routes().size(), 2);
}

TEST_F(SignedInShell, PageWithoutDestinationKeepsTheMarkBelow) {
  open();
  ui->clickRail("Generate Images");
  ASSERT_TRUE(test::waitUntil([&] { return ui->railButton("Generate Images")->isSelected(); }));
  EXPECT_FALSE(ui->railButton("Create Chat")->isSelected());
  // Billing carries no destination (it is opened from the settings list).
  openers.opener("billing", std::nullopt)();
  ShellWindow::settle();
  EXPECT_EQ(shell().railDestination(), DesktopRailDestination::image);
  EXPECT_TRUE(ui->railButton("Generate Images")->isSelected());

  ASSERT_TRUE(content().popUntilFirst());
  ASSERT_TRUE(test::waitUntil([&] { return ui->railButton("Create Chat")->isSelected(); }));
  EXPECT_EQ(shell().railDestination(), std::nullopt);
  EXPECT_FALSE(ui->railButton("Generate Images")->isSelected());
}

TEST_F(SignedInShell, GuardedOpenersReturnToTheChatFirst) {
  open();
  ui->clickRail("Generate Images");
  openers.opener("billing", std::nullopt)();
  ShellWindow::settle();
  ASSERT_EQ(content().routes().size(), 3);
  ui->clickRail("Storage");
  // The image page and billing were popped; storage sits right on the chat.
  ASSERT_EQ(content().routes().size(), 2);
  EXPECT_EQ(content().currentRoute()->entry()->objectName(), "storage");
}

TEST_F(SignedInShell, RefusingPageBlocksGuardedOpeningsButNotBilling) {
  options.buildChatPage = [](const ChatPageRequest& r) { return new QLabel(r.key); };
  open();
  auto* refusing = new test::RefusingPage;
  content().pushRoute(refusing);
  openers.opener("billing", std::nullopt)();  // a page above the refusing one
  ShellWindow::settle();
  ASSERT_EQ(content().routes().size(), 3);

  ui->clickRail("Generate Images");
  // The page above was popped, the refusing one was asked and stays; nothing opened.
  EXPECT_EQ(openers.opened, (QStringList{"billing"}));
  ASSERT_EQ(content().routes().size(), 2);
  EXPECT_EQ(content().currentRoute()->entry(), refusing);
  EXPECT_EQ(refusing->refusals, 1);

  // Create Chat is held back the same way: the chat keeps its key.
  ui->clickRail("Create Chat");
  EXPECT_EQ(shell().chatKey(), "new-chat:0");
  EXPECT_EQ(refusing->refusals, 2);

  // Billing is not guarded: it opens over the refusing page.
  options.openers.openBilling();
  ShellWindow::settle();
  EXPECT_EQ(content().routes().size(), 3);
  EXPECT_EQ(content().currentRoute()->entry()->objectName(), "billing");
}

TEST_F(SignedInShell, SignOutResetsTheConversation) {
  open();
  shell().selectSession("conv-1", "First");
  ShellWindow::settle();
  const int generation = shell().chatGeneration();
  test::await(shell().signOut());
  ASSERT_TRUE(test::waitUntil([&] { return ui->railLabels().contains("Login"); }));
  EXPECT_EQ(shell().selectedSessionId(), std::nullopt);
  EXPECT_GT(shell().chatGeneration(), generation);
  EXPECT_EQ(shell().appBar()->title(), "Create Chat");
  EXPECT_EQ(ui->railLabels(), (QStringList{"Login", "Register", "Settings"}));
}

TEST_F(SignedInShell, InactiveChipAndExpiryNotice) {
  open();
  QWidget* chip = shell().findChild<QWidget*>("chat-shell-inactive-service");
  auto* notice = shell().findChild<PlanExpiryNotice*>();
  ASSERT_NE(chip, nullptr);
  ASSERT_NE(notice, nullptr);
  // Known and active (the plan says so): neither.
  EXPECT_FALSE(chip->isVisible());
  EXPECT_FALSE(notice->isVisible());

  s.session->setHasActiveService(false);
  ShellWindow::settle();
  EXPECT_TRUE(chip->isVisible());
  EXPECT_EQ(chip->toolTip(), "Activate plan");
  ui->click(chip);
  EXPECT_EQ(openers.opened.last(), "plan");
  ASSERT_TRUE(content().popUntilFirst());

  // An expired plan shows the notice and never the chip.
  s.setPlan(s.personal, {}, "expired");
  test::await(s.session->loadCurrentPlan());
  s.session->setHasActiveService(false);
  ShellWindow::settle();
  EXPECT_TRUE(s.session->isPlanExpired());
  EXPECT_TRUE(notice->isVisible());
  EXPECT_FALSE(chip->isVisible());
}

TEST(ChatShellFrame, NoChipWhileTheServiceStateIsUnknown) {
  ShellSession s;
  // No plan on record: the service state stays unknown.
  s.platform.state().plans.clear();
  s.signIn(true);
  ASSERT_FALSE(s.session->isServiceStateKnown());
  ASSERT_FALSE(s.session->hasActiveService());
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  QWidget* chip = ui.shell->findChild<QWidget*>("chat-shell-inactive-service");
  EXPECT_FALSE(chip->isVisible());
  s.session->setHasActiveService(false);
  ShellWindow::settle();
  EXPECT_TRUE(chip->isVisible());
  // Signed out the chip never shows.
  test::await(s.session->signOut());
  ShellWindow::settle();
  EXPECT_FALSE(chip->isVisible());
}

TEST_F(SignedInShell, HistorySlotShowsBesideTheChat) {
  options.buildHistoryPanel = [] {
    auto* panel = new QLabel("history");
    panel->setObjectName("history-panel");
    return panel;
  };
  open(QSize(1000, 700));
  auto* toggle = shell().findChild<QAbstractButton*>("chat-shell-history");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isVisible());
  EXPECT_EQ(toggle->toolTip(), "Chat history");
  ui->click(toggle);
  auto* panel = shell().findChild<QWidget*>("history-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  auto* frame = shell().findChild<QWidget*>("desktop-chat-history");
  // 0.38 of the width beside the rail, never more than 304 px.
  EXPECT_EQ(frame->width(), DesktopChatHistoryLayout::historyWidthFor(frame->parentWidget()->width()));
  EXPECT_LE(frame->width(), 304);
  ui->click(toggle);
  EXPECT_EQ(shell().findChild<QWidget*>("history-panel"), nullptr);
}

// The chat area ends a field's editing on a press elsewhere, but the press that puts the focus
// into a field of the chat keeps it there, so what is typed next arrives.
TEST_F(SignedInShell, AClickIntoAFieldOfTheChatTypesThereAndAPressElsewhereEndsTheEditing) {
  QPointer<QPlainTextEdit> composer;
  QPointer<QLabel> messages;
  options.buildChatPage = [&](const ChatPageRequest&) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    messages = new QLabel(QStringLiteral("messages"));
    messages->setMinimumHeight(200);
    column->addWidget(messages, 1);
    composer = new QPlainTextEdit;
    composer->setObjectName(QStringLiteral("chat-composer"));
    composer->setFixedHeight(80);
    column->addWidget(composer);
    return page;
  };
  open();
  ASSERT_TRUE(composer && messages);

  test::drive::clickAndType(composer, QStringLiteral("Plan the week\n一周 plan"));
  EXPECT_EQ(composer->toPlainText(), QStringLiteral("Plan the week\n一周 plan"));
  // A press inside the field it is editing keeps it too.
  test::drive::click(composer->viewport(), QPoint(6, 6));
  EXPECT_TRUE(composer->hasFocus());
  test::drive::type(QStringLiteral("!"));
  EXPECT_TRUE(composer->toPlainText().contains(QLatin1Char('!')));

  // A press on the plain chat area ends the editing; typing then reaches no field.
  const QString typed = composer->toPlainText();
  test::drive::click(messages);
  EXPECT_FALSE(composer->hasFocus());
  test::drive::type(QStringLiteral("lost"));
  EXPECT_EQ(composer->toPlainText(), typed);

  // And a click back into the field edits again.
  test::drive::clickAndType(composer, QStringLiteral("x"));
  EXPECT_TRUE(composer->toPlainText().contains(QLatin1Char('x')));
}

TEST(ChatShellFrame, NoHistoryToggleWithoutAHistoryPanel) {
  ShellSession s;
  s.signIn();
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  EXPECT_EQ(ui.shell->findChild<QAbstractButton*>("chat-shell-history"), nullptr);
}

TEST(ChatShellLayout, HistoryWidthRule) {
  EXPECT_EQ(DesktopChatHistoryLayout::historyWidthFor(0), 0);
  EXPECT_EQ(DesktopChatHistoryLayout::historyWidthFor(500), 190);
  EXPECT_EQ(DesktopChatHistoryLayout::historyWidthFor(800), 304);
  EXPECT_EQ(DesktopChatHistoryLayout::historyWidthFor(2000), 304);
}

TEST_F(SignedInShell, TheChatPageGetsTheVoicePageBuilderOfTheShell) {
  std::optional<QString> builtFor;
  options.voiceConversationPageBuilder = [&](std::optional<QString> id, QLocale, std::optional<QString>) -> QWidget* {
    builtFor = id;
    return new QLabel(QStringLiteral("voice"));
  };
  std::function<QWidget*(std::optional<QString>, QLocale, std::optional<QString>)> handed;
  options.buildChatPage = [&](const ChatPageRequest& request) {
    handed = request.voiceConversationPageBuilder;
    return new QLabel(request.key);
  };
  open();
  ASSERT_TRUE(handed);
  std::unique_ptr<QWidget> page(handed(QStringLiteral("conv-3"), QLocale(), std::nullopt));
  EXPECT_EQ(builtFor, QStringLiteral("conv-3"));
}

}  // namespace
}  // namespace vorlix
