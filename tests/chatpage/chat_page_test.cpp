#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/widgets/history_controls.h"
#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/chat/chat_page_widgets.h"
#include "app/features/chat/markdown_message_content.h"
#include "app/features/shell/chat_history_controller.h"
#include "app/features/shell/chat_shell_page.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInChatMessage;
using test::StandInChatSession;
using test::StandInFault;
using test::pumpEvents;
using test::waitUntil;
namespace drive = test::drive;

ChatModelInfo model(const QString& id, const QString& category, bool isDefault = false, bool unavailable = false) {
  ChatModelInfo m;
  m.id = id;
  m.label = id;
  m.category = category;
  m.isDefault = isDefault;
  m.unavailable = unavailable;
  if (category == QLatin1String("image")) m.modelType = QStringLiteral("image");
  return m;
}

QStringList idsOf(const QList<ChatModelInfo>& models) {
  QStringList ids;
  for (const ChatModelInfo& m : models) ids << m.id;
  return ids;
}

// A stand-in conversation long enough to scroll: `pairs` questions and answers.
void addLongConversation(test::StandInChatData& chat, const QString& orgId, const QString& id, int pairs) {
  chat.addSession(orgId, StandInChatSession{id, QStringLiteral("Long"), QDateTime::currentDateTimeUtc(), {}, {}});
  for (int i = 0; i < pairs; ++i) {
    StandInChatMessage q;
    q.id = id + QStringLiteral("-q") + QString::number(i);
    q.role = QStringLiteral("user");
    q.content = QStringLiteral("Question number %1 about the launch plan?").arg(i);
    q.createdAt = QDateTime::currentDateTimeUtc().addSecs(-1000 + i);
    chat.addMessage(orgId, id, q);
    StandInChatMessage a;
    a.id = id + QStringLiteral("-a") + QString::number(i);
    a.role = QStringLiteral("assistant");
    a.content = QStringLiteral("Answer %1.\n\n- one point\n- another point\n- a third point").arg(i);
    a.createdAt = q.createdAt.addSecs(1);
    chat.addMessage(orgId, id, a);
  }
}

using ChatPageTest = test::ChatPageTest;

// ---- the page in the shell --------------------------------------------------------------

class ChatPageShellTest : public test::ChatPageTest {
 protected:
  void openShell() {
    // The demo conversations in the history, as the platform lists them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    env.chat().addSession(env.personalOrgId, test::StandInChatSession{QStringLiteral("demo-1"), QStringLiteral("Product launch copy"),
                                                                    now.addSecs(-3600), {}, {}});
    env.chat().addSession(env.personalOrgId, test::StandInChatSession{QStringLiteral("demo-2"), QStringLiteral("Storyboard ideas"),
                                                                    now.addSecs(-86400), {}, {}});
    ChatShellOptions shellOptions;
    shellOptions.transitionMs = 0;
    shellOptions.chatService = service.get();
    shellOptions.buildChatPage = [this](const ChatPageRequest& request) -> QWidget* {
      ChatPageValues v = values(request.sessionId);
      v.onConversationChanged = request.onConversationChanged;
      return new ChatPage(std::move(v), options());
    };
    shell = new ChatShellPage(*env.session, &contentKey, std::move(shellOptions));
    navigator->pushRoute(shell);
    pumpEvents(30);
  }
  ChatPage* page() const { return qobject_cast<ChatPage*>(shell->chatPage()); }

  void openFromHistory(const QString& title) { test::openFromHistory(shell, title); }

  NavigatorKey contentKey;
  ChatShellPage* shell = nullptr;
};

TEST_F(ChatPageShellTest, PickingAConversationShowsItsMessagesScrolledToTheBottom) {
  window->resize(900, 280);
  openShell();
  openFromHistory(QStringLiteral("Product launch copy"));
  ASSERT_TRUE(waitUntil([this] { return page() && page()->messages().size() == 2 && !page()->isLoadingMessages(); }));
  ChatPage* chat = page();
  EXPECT_EQ(chat->sessionId(), QStringLiteral("demo-1"));
  EXPECT_EQ(chat->messages()[0].id, QStringLiteral("demo-1-q"));
  EXPECT_EQ(chat->messages()[1].id, QStringLiteral("demo-1-a"));
  // The reply is rendered as markdown: bold and list text, no raw asterisks.
  MessageBubble* reply = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (reply = chat->bubble(QStringLiteral("demo-1-a"))) && reply->markdown(); }));
  const QString shown = reply->markdown()->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("Launch faster.")));
  EXPECT_FALSE(shown.contains(QStringLiteral("**")));
  EXPECT_TRUE(chat->messageList()->isVisible());
  EXPECT_GT(chat->messageList()->maximumScrollExtent(), 0);
  ASSERT_TRUE(waitUntil([chat] {
    return chat->messageList()->scrollOffset() == chat->messageList()->maximumScrollExtent();
  }));
}

TEST_F(ChatPageShellTest, CreateChatShowsTheLogoAndTheGreetingInEitherLanguage) {
  struct Case {
    const AppStrings* table;
    QString greeting;
  };
  const Case cases[] = {{&englishStrings, QStringLiteral("How can I help you?")},
                        {&chineseStrings, QStringLiteral("有什么可以帮您的？")}};
  openShell();
  ASSERT_TRUE(waitUntil([this] { return page() != nullptr; }));
  openFromHistory(QStringLiteral("Product launch copy"));
  ASSERT_TRUE(waitUntil([this] { return page() && page()->sessionId() == QStringLiteral("demo-1"); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting.toStdString());
    stringsScope->setStrings(*c.table);
    QPointer<ChatPage> before = page();
    drive::click(drive::waitFor(c.table->createChat, shell));
    ASSERT_TRUE(waitUntil([&] { return page() && page() != before && !page()->isLoadingMessages(); }));
    EXPECT_FALSE(page()->sessionId());
    ChatPage* chat = page();
    ASSERT_TRUE(waitUntil([chat] { return chat->emptyState()->isVisible(); }));
    EXPECT_TRUE(chat->emptyState()->isVisible());
    EXPECT_FALSE(chat->messageList()->isVisible());
    auto* logo = chat->emptyState()->findChild<ChatBrandLogo*>(QStringLiteral("chat-page-logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->isLogoValid());
    EXPECT_EQ(logo->accessibleName(), QStringLiteral("Vorlix logo"));
    EXPECT_EQ(logo->size(), QSize(52, 52));
    auto* greeting = chat->emptyState()->findChild<QLabel*>(QStringLiteral("chat-page-greeting"));
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->text(), c.greeting);
    EXPECT_TRUE(greeting->font().bold());
    ASSERT_TRUE(waitUntil([&] { return greeting->mapTo(chat, QPoint()).y() - logo->mapTo(chat, QPoint()).y() == 52 + 14; }))
        << greeting->mapTo(chat, QPoint()).y() - logo->mapTo(chat, QPoint()).y();
  }
}

TEST_F(ChatPageShellTest, AHistoryThatFailedShowsNoGreetingAndRetryLoadsIt) {
  env.platform.server().injectFault("GET", QStringLiteral("/api/assistant/chat"),
                                    StandInFault::httpError(500, {{"error", "history_unavailable"}, {"message", "History is resting"}}, 1));
  openShell();
  openFromHistory(QStringLiteral("Product launch copy"));
  ASSERT_TRUE(waitUntil([this] { return page() && page()->sessionId() == QStringLiteral("demo-1") && page()->inlineError(); }));
  ChatPage* chat = page();
  ASSERT_TRUE(waitUntil([chat] { return !chat->isLoadingMessages() && chat->inlineErrorRetry()->isVisible(); }));
  EXPECT_EQ(chat->inlineErrorText()->text(), QStringLiteral("History is resting"));
  // A conversation whose history did not load is not an empty chat.
  auto* greeting = chat->findChild<QLabel*>(QStringLiteral("chat-page-greeting"));
  ASSERT_NE(greeting, nullptr);
  EXPECT_FALSE(greeting->isVisible());
  EXPECT_FALSE(chat->emptyState()->isVisible());
  const int requests = env.platform.server().countOf("GET", QStringLiteral("/api/assistant/chat"));
  const int sends = env.platform.server().countOf("POST", QStringLiteral("/api/assistant/chat"));

  drive::click(chat->inlineErrorRetry());
  ASSERT_TRUE(waitUntil([&] { return env.platform.server().countOf("GET", QStringLiteral("/api/assistant/chat")) == requests + 1; }));
  ASSERT_TRUE(waitUntil([chat] { return chat->messages().size() == 2 && !chat->isLoadingMessages(); }));
  EXPECT_EQ(chat->messages()[0].id, QStringLiteral("demo-1-q"));
  EXPECT_EQ(chat->messages()[1].id, QStringLiteral("demo-1-a"));
  EXPECT_FALSE(chat->inlineError());
  EXPECT_FALSE(chat->inlineErrorRow()->isVisible());
  ASSERT_TRUE(waitUntil([chat] { return chat->messageList()->isVisible(); }));
  EXPECT_FALSE(greeting->isVisible());
  // Nothing was sent: Retry was the history's, not the composer's.
  EXPECT_EQ(env.platform.server().countOf("POST", QStringLiteral("/api/assistant/chat")), sends);
}

// ---- loading --------------------------------------------------------------------------------

TEST_F(ChatPageTest, AHistoryThatArrivesAfterTheIdChangedIsDropped) {
  env.platform.server().injectFault("GET", QStringLiteral("/api/assistant/chat"), StandInFault::delay(300, 1));
  ChatPage* page = openPage(QStringLiteral("demo-1"));
  ASSERT_TRUE(waitUntil([this] { return env.platform.server().countOf("GET", QStringLiteral("/api/assistant/chat")) == 1; }));
  page->setValues(values(QStringLiteral("demo-2")));
  ASSERT_TRUE(waitUntil([page] { return page->messages().size() == 2 && !page->isLoadingMessages(); }));
  EXPECT_EQ(page->messages()[1].id, QStringLiteral("demo-2-a"));
  // The held-back history of "demo-1" ends its load later; the page stays on "demo-2".
  int changes = 0;
  QObject::connect(page, &ChatPage::stateChanged, page, [&changes] { ++changes; });
  ASSERT_TRUE(waitUntil([&changes] { return changes > 0; }));
  EXPECT_EQ(page->sessionId(), QStringLiteral("demo-2"));
  ASSERT_EQ(page->messages().size(), 2);
  EXPECT_EQ(page->messages()[0].id, QStringLiteral("demo-2-q"));
  EXPECT_FALSE(page->inlineError());
}

TEST_F(ChatPageTest, APageDisposedDuringItsLoadShowsNothing) {
  // Both loads wait the same time; the second starts later, so it ends after the first.
  env.platform.server().injectFault("GET", QStringLiteral("/api/assistant/chat"), StandInFault::delay(200, 2));
  QPointer<ChatPage> page = openPage(QStringLiteral("demo-1"));
  ASSERT_TRUE(waitUntil([this] { return env.platform.server().countOf("GET", QStringLiteral("/api/assistant/chat")) == 1; }));
  navigator->removeRoute(Navigator::routeOf(page));
  ASSERT_TRUE(waitUntil([&page] { return page.isNull(); }));
  const QList<ChatMessage> later = test::await(service->loadMessages(QStringLiteral("demo-1")));
  EXPECT_EQ(later.size(), 2);
  pumpEvents(10);
  EXPECT_EQ(navigator->findChildren<ChatPage*>().size(), 0);
}

TEST_F(ChatPageTest, AFailedHistoryBecomesTheInlineError) {
  env.platform.server().injectFault("GET", QStringLiteral("/api/assistant/chat"),
                                    StandInFault::httpError(503, {{"error", "history_unavailable"}, {"message", "History is resting"}}, 1));
  ChatPage* page = openPage(QStringLiteral("demo-1"));
  ASSERT_TRUE(settled(page));
  ASSERT_TRUE(page->inlineError());
  EXPECT_EQ(*page->inlineError(), QStringLiteral("History is resting"));
  EXPECT_TRUE(page->canRetry());
  EXPECT_TRUE(page->inlineErrorRow()->isVisible());
  EXPECT_EQ(page->inlineErrorText()->text(), QStringLiteral("History is resting"));
  EXPECT_FALSE(page->loadingIndicator()->isVisible());
}

TEST_F(ChatPageTest, RatingsAndReportsAreSeededFromTheHistory) {
  const QString id = QStringLiteral("rated");
  env.chat().addSession(env.personalOrgId, StandInChatSession{id, QStringLiteral("Rated"), QDateTime::currentDateTimeUtc(), {}, {}});
  const struct {
    const char* id;
    test::StandInJson metadata;
  } rows[] = {{"r-up", {{"viewer_rating", "up"}}},
              {"r-down", {{"viewer_rating", "down"}}},
              {"r-odd", {{"viewer_rating", "meh"}}},
              {"r-reported", {{"viewer_reported", true}}},
              {"r-plain", nullptr}};
  for (const auto& row : rows) {
    StandInChatMessage m;
    m.id = QString::fromLatin1(row.id);
    m.role = QStringLiteral("assistant");
    m.content = QStringLiteral("A reply.");
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.metadata = row.metadata;
    env.chat().addMessage(env.personalOrgId, id, m);
  }
  ChatPage* page = openPage(id);
  ASSERT_TRUE(settled(page));
  ASSERT_EQ(page->messages().size(), 5);
  EXPECT_EQ(page->ratings().size(), 2);
  EXPECT_EQ(page->ratings().value(QStringLiteral("r-up")), ChatFeedbackRating::up);
  EXPECT_EQ(page->ratings().value(QStringLiteral("r-down")), ChatFeedbackRating::down);
  EXPECT_EQ(page->reportedMessageIds(), QSet<QString>{QStringLiteral("r-reported")});
  page->messageList()->jumpToEnd();
  MessageBubble* hidden = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (hidden = page->bubble(QStringLiteral("r-reported"))) != nullptr; }));
  EXPECT_TRUE(hidden->inputs().reportedByViewer);
}

TEST_F(ChatPageTest, AReplyHiddenBySomeoneElsesReportCountsAsReported) {
  test::await(reported->hide({QStringLiteral("message:demo-1:demo-1-a")}));
  ChatPage* page = openPage(QStringLiteral("demo-1"));
  ASSERT_TRUE(settled(page));
  MessageBubble* reply = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (reply = page->bubble(QStringLiteral("demo-1-a"))) != nullptr; }));
  EXPECT_TRUE(reply->inputs().reportedByViewer);
  EXPECT_FALSE(page->bubble(QStringLiteral("demo-1-q"))->inputs().reportedByViewer);
}

// ---- models ---------------------------------------------------------------------------------

TEST(ChatPageModels, GroupsFollowTheFixedOrderThenFirstAppearance) {
  const QList<ChatModelInfo> models{model("v1", "video"), model("g1", "general"), model("x1", "research"),
                                    model("g2", "general"), model("x2", "research")};
  const QList<ChatModelGroup> groups = groupChatModels(models);
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[0].category, QStringLiteral("general"));
  EXPECT_EQ(idsOf(groups[0].models), (QStringList{"g1", "g2"}));
  EXPECT_EQ(groups[1].category, QStringLiteral("video"));
  EXPECT_EQ(groups[2].category, QStringLiteral("research"));
  EXPECT_EQ(idsOf(groups[2].models), (QStringList{"x1", "x2"}));
  EXPECT_TRUE(groupChatModels({}).isEmpty());
}

TEST(ChatPageModels, TheSelectionAfterALoadFollowsItsRules) {
  struct Case {
    const char* name;
    QList<ChatModelInfo> models;
    std::optional<QString> configured;
    QSet<QString> denied;
    std::optional<QString> current;
    bool agentic;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"configured unavailable, second usable default",
       {model("a", "general"), model("b", "general", false, true), model("c", "general", true)},
       QStringLiteral("b"), {}, std::nullopt, false, QStringLiteral("c")},
      {"no default, image before general: first general",
       {model("img", "image"), model("img2", "image"), model("g1", "general"), model("g2", "general")},
       std::nullopt, {}, std::nullopt, false, QStringLiteral("g1")},
      {"usable configured model wins over default",
       {model("a", "general", true), model("b", "general")}, QStringLiteral("b"), {}, std::nullopt, false,
       QStringLiteral("b")},
      {"a still usable selection is kept", {model("a", "general", true), model("b", "general")}, std::nullopt, {},
       QStringLiteral("b"), false, QStringLiteral("b")},
      {"a denied selection moves on", {model("a", "general", true), model("b", "general")}, std::nullopt,
       {QStringLiteral("b")}, QStringLiteral("b"), false, QStringLiteral("a")},
      {"nothing usable", {model("a", "general", false, true)}, std::nullopt, {}, std::nullopt, false, std::nullopt},
      {"the room's model wins in an agentic conversation",
       {model("a", "general", true), model("b", "general", false, true)}, QStringLiteral("b"), {},
       QStringLiteral("a"), true, QStringLiteral("b")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatConfiguration config;
    config.models = c.models;
    config.isAgentic = c.agentic;
    config.selectedModelId = c.configured;
    const AppliedModelConfiguration applied = applyModelConfiguration(config, c.denied, c.current, c.agentic);
    EXPECT_EQ(applied.selectedModelId, c.expected);
    ASSERT_EQ(applied.models.size(), c.models.size());
    for (int i = 0; i < applied.models.size(); ++i) {
      EXPECT_EQ(applied.models[i].id, c.models[i].id);
      EXPECT_EQ(applied.models[i].unavailable, c.models[i].unavailable || c.denied.contains(c.models[i].id));
    }
  }
}

TEST_F(ChatPageTest, ThePageLoadsItsModelsAndAReloadKeepsAUsableSelection) {
  personalChat().models = test::StandInJson::array({
      {{"name", "pixel-art"}, {"model_type", "image"}},
      {{"name", "writer-one"}, {"model_type", "chat"}},
      {{"name", "writer-two"}, {"model_type", "chat"}},
  });
  ChatPage* page = openPage();
  ASSERT_TRUE(waitUntil([page] { return page->modelsRequested() && !page->isLoadingModels(); }));
  EXPECT_EQ(idsOf(page->chatModels()), (QStringList{"pixel-art", "writer-one", "writer-two"}));
  EXPECT_EQ(page->selectedModelId(), QStringLiteral("writer-one"));
  EXPECT_TRUE(page->isModelPickerShown());

  test::await(page->selectModel(QStringLiteral("writer-two")));
  EXPECT_EQ(page->selectedModelId(), QStringLiteral("writer-two"));
  (void)test::await(page->loadModels());
  EXPECT_EQ(page->selectedModelId(), QStringLiteral("writer-two"));

  // Two callers share one load.
  const int before = env.countOf("GET", "/api/models");
  auto first = SharedFuture<QList<ChatModelInfo>>::start(page->loadModels());
  auto second = SharedFuture<QList<ChatModelInfo>>::start(page->loadModels());
  (void)test::await(first.get());
  (void)test::await(second.get());
  EXPECT_EQ(env.countOf("GET", "/api/models"), before + 1);
}

TEST_F(ChatPageTest, AFailedModelLoadShowsTheInlineErrorWithRetry) {
  env.platform.server().injectFault("GET", QStringLiteral("/api/models"),
                                    StandInFault::httpError(503, {{"error", "models_down"}, {"message", "Models are resting"}}, 2));
  ChatPage* page = openPage();
  ASSERT_TRUE(waitUntil([page] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(), QStringLiteral("Models are resting"));
  EXPECT_TRUE(page->canRetry());
  EXPECT_TRUE(page->chatModels().isEmpty());
  EXPECT_FALSE(page->isLoadingModels());
}

TEST_F(ChatPageTest, ModelsLoadOnceThePlanStateArrivesLate) {
  env.session->setHasActiveService(false);
  ASSERT_FALSE(env.session->canUseChatService());
  ChatPage* page = openPage();
  pumpEvents(20);
  EXPECT_FALSE(page->modelsRequested());
  env.session->setHasActiveService(true);
  ASSERT_TRUE(waitUntil([page] { return page->modelsRequested() && !page->isLoadingModels(); }));
  EXPECT_FALSE(page->chatModels().isEmpty());
}

// ---- scroll following ---------------------------------------------------------------------

class ChatPageScrollTest : public test::ChatPageTest {
 protected:
  void SetUp() override {
    test::ChatPageTest::SetUp();
    if (HasFatalFailure()) return;
    addLongConversation(env.chat(), env.personalOrgId, QStringLiteral("long"), 20);
    page = openPage(QStringLiteral("long"));
    ASSERT_TRUE(settled(page));
    QObject::connect(page, &ChatPage::scrolledToBottom, page, [this](bool animated) {
      ++scrolls;
      if (animated) ++animatedScrolls;
    });
    VirtualColumn* list = page->messageList();
    ASSERT_TRUE(waitUntil([list] { return list->maximumScrollExtent() > 2000 && list->scrollOffset() == list->maximumScrollExtent(); }));
    scrolls = 0;
  }
  // Puts the list `distance` px above its bottom.
  void scrollUp(int distance) {
    VirtualColumn* list = page->messageList();
    list->jumpToEnd();
    list->jumpTo(list->maximumScrollExtent() - distance);
    ASSERT_EQ(list->maximumScrollExtent() - list->scrollOffset(), distance);
  }

  ChatPage* page = nullptr;
  int scrolls = 0;
  int animatedScrolls = 0;
};

TEST_F(ChatPageTest, ASendFromFarUpALongConversationEndsAtTheVeryBottom) {
  addLongConversation(env.chat(), env.personalOrgId, QStringLiteral("very-long"), 300);
  ChatPage* page = openPage(QStringLiteral("very-long"));
  ASSERT_TRUE(settled(page));
  VirtualColumn* list = page->messageList();
  ASSERT_TRUE(waitUntil([list] { return list->isVisible() && list->scrollOffset() == list->maximumScrollExtent(); }));
  // Far up with the wheel, where the rows below are only estimated.
  for (int i = 0; i < 200 && list->maximumScrollExtent() - list->scrollOffset() < 20000 && list->scrollOffset() > 0; ++i) {
    drive::wheel(list->viewport(), 20);
  }
  ASSERT_GT(list->maximumScrollExtent() - list->scrollOffset(), 10000);
  drive::clickAndType(page->composer()->composer(), QStringLiteral("One more question"));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([page] { return page->messages().size() == 602 && !page->isSending(); }, 10000));
  ASSERT_TRUE(waitUntil([list] { return list->scrollOffset() == list->maximumScrollExtent(); }))
      << list->maximumScrollExtent() - list->scrollOffset() << " px short";
  // The reply is what is in view at the bottom.
  MessageBubble* reply = page->bubble(page->messages().last().id);
  ASSERT_NE(reply, nullptr);
  const QRect inList(reply->mapTo(list->viewport(), QPoint()), reply->size());
  EXPECT_TRUE(list->viewport()->rect().intersects(inList));
}

TEST_F(ChatPageScrollTest, AnImageLoadedNearTheBottomFollowsNowAndThreeTimesLater) {
  scrollUp(300);
  page->handleMessageImageLoaded();
  EXPECT_EQ(page->pendingFollowUps(), 3);
  ASSERT_TRUE(waitUntil([this] { return scrolls == 4 && page->pendingFollowUps() == 0; }));
  EXPECT_EQ(animatedScrolls, 1);  // the first follow animates, the follow-ups jump
  VirtualColumn* list = page->messageList();
  ASSERT_TRUE(waitUntil([list] { return list->scrollOffset() == list->maximumScrollExtent(); }));
}

TEST_F(ChatPageScrollTest, AnImageLoadedFarUpMovesNothing) {
  scrollUp(600);
  const int offset = page->messageList()->scrollOffset();
  page->handleMessageImageLoaded();
  EXPECT_EQ(page->pendingFollowUps(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(scrolls, 0);
  EXPECT_EQ(page->messageList()->scrollOffset(), offset);
}

TEST_F(ChatPageScrollTest, ASecondFollowCancelsTheRemainingFollowUps) {
  scrollUp(200);
  page->handleMessageImageLoaded();
  page->handleMessageImageLoaded();
  EXPECT_EQ(page->pendingFollowUps(), 3);
  ASSERT_TRUE(waitUntil([this] { return page->pendingFollowUps() == 0; }));
  ASSERT_TRUE(waitUntil([this] { return scrolls == 5; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(scrolls, 5);
}

// A turn of the wheel while the list follows an image to the bottom is the person's: the
// follow-ups and the scroll not yet run end, and the list stays where the wheel took it.
TEST_F(ChatPageScrollTest, TheWheelDuringAFollowKeepsWhereThePersonScrolled) {
  VirtualColumn* list = page->messageList();
  scrollUp(300);
  page->handleMessageImageLoaded();
  ASSERT_EQ(page->pendingFollowUps(), 3);
  drive::wheel(list->viewport(), 3);
  const int offset = list->scrollOffset();
  ASSERT_GT(list->maximumScrollExtent() - offset, 300) << "the wheel did not scroll up";
  EXPECT_EQ(page->pendingFollowUps(), 0);
  // Longer than the animation and the last follow-up would have taken.
  EXPECT_FALSE(waitUntil([&] { return list->scrollOffset() != offset; }, 250))
      << "pulled from " << offset << " to " << list->scrollOffset();
}

TEST_F(ChatPageScrollTest, OnlyTheBubblesNearTheViewportAreBuilt) {
  const std::vector<int> built = page->messageList()->builtRows();
  ASSERT_FALSE(built.empty());
  EXPECT_LT(built.size(), page->messages().size());
  EXPECT_EQ(built.back(), page->messages().size() - 1);
  // A bubble keeps its widget while its row stays built.
  MessageBubble* last = page->bubble(page->messages().last().id);
  ASSERT_NE(last, nullptr);
  page->handleMessageImageLoaded();
  EXPECT_EQ(page->bubble(page->messages().last().id), last);
}

// ---- layout ---------------------------------------------------------------------------------

TEST_F(ChatPageTest, TheColumnIsAtMost960WideAndCentred) {
  struct Case {
    int windowWidth;
    int columnWidth;
    int columnX;
  };
  const Case cases[] = {{1400, 960, 220}, {800, 800, 0}};
  ChatPage* page = openPage(QStringLiteral("demo-1"));
  ASSERT_TRUE(settled(page));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windowWidth);
    window->resize(c.windowWidth, 640);
    ASSERT_TRUE(waitUntil([&] { return page->width() == c.windowWidth && page->column()->width() == c.columnWidth; }));
    EXPECT_EQ(page->column()->x(), c.columnX);
  }
}

TEST_F(ChatPageTest, ANewChatLoadsNoHistory) {
  ChatPage* page = openPage();
  ASSERT_TRUE(settled(page));
  EXPECT_FALSE(page->sessionId());
  EXPECT_TRUE(page->messages().isEmpty());
  EXPECT_EQ(env.countOf("GET", "/api/assistant/chat"), 0);
}

// ---- the "+" sheet --------------------------------------------------------------------------

TEST_F(ChatPageTest, TheAddContentSheetOfANewChatSurvivesTheWheelAndItsCategoriesStayPressable) {
  // A narrow window, where the sheet scrolls with its categories in two columns, and the usual one.
  for (const QSize size : {QSize(432, 640), QSize(900, 640)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    ChatPage* page = openPage();
    ASSERT_TRUE(settled(page));
    drive::click(page->composer()->attachButton());
    auto* sheet = drive::waitFor<AttachmentSheet>(QStringLiteral("chat-page-attachment-sheet"));
    ASSERT_NE(sheet->promptCategories(), nullptr);
    QPointer<AttachmentSheet> open(sheet);
    for (int notches : {-1, -3, 2, 4, -2}) {
      drive::wheel(sheet->voiceConversationRow(), notches);
      ASSERT_TRUE(open && open->isVisible());
    }
    QWidget* draft = drive::waitFor(QStringLiteral("chat-page-draft-content"), sheet);
    drive::scrollIntoView(draft);
    drive::click(draft);
    drive::waitFor(QStringLiteral("chat-page-prompt-dialog"));
    drive::click(drive::waitFor(QStringLiteral("chat-page-close-prompt-dialog")));
    navigator->pop();
  }
}

}  // namespace
}  // namespace vorlix
