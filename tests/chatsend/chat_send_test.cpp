#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QWindow>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include "app/core/theme/app_toast.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page_widgets.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/shell/chat_history_controller.h"
#include "app/features/chat/message_widgets.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/app_snack_bar.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "app/features/chat/markdown_message_content.h"
#include "tests/support/screen_lint.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInEvent;
using test::StandInFault;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;
using test::pumpEvents;
using test::waitUntil;
namespace drive = test::drive;

class ChatSendTest : public test::ChatPageTest {
 protected:
  void SetUp() override {
    test::ChatPageTest::SetUp();
    if (HasFatalFailure()) return;
    ChatSendShortcut::instance().resetForTesting(&shortcutStore);
  }

  // A page whose models have loaded.
  ChatPage* readyPage(std::optional<QString> sessionId = std::nullopt) {
    ChatPage* page = openPage(std::move(sessionId));
    EXPECT_TRUE(waitUntil([page] { return page->modelsRequested() && !page->isLoadingModels() && !page->isLoadingMessages(); }));
    return page;
  }
  static DesktopChatComposer* field(ChatPage* page) { return page->composer()->composer(); }
  // Types the text into the composer and presses Enter, as a person does.
  void typeAndSend(ChatPage* page, const QString& text, drive::Where where = drive::Where::current()) {
    drive::clickAndType(field(page), text, where);
    drive::key(Qt::Key_Return, {}, where);
  }
  // Chooses the send shortcut in the composer's menu, as a person does.
  void chooseShortcut(ChatPage* page, const QString& label) {
    ModalSelectField* select = page->composer()->sendPreference()->field();
    drive::click(select->anchor());
    drive::waitUntil([&] { return select->isMenuOpen(); }, QStringLiteral("the send shortcut menu"));
    const QList<QAbstractButton*> items = select->menuItems();
    QAbstractButton* option = nullptr;
    for (int i = 0; i < select->options().size() && i < items.size(); ++i) {
      if (select->options()[i].label == label) option = items[i];
    }
    ASSERT_NE(option, nullptr) << label.toStdString();
    drive::click(option);
    drive::waitUntil([&] { return !select->isMenuOpen(); }, QStringLiteral("the send shortcut menu to close"));
  }
  static bool idle(ChatPage* page) {
    return waitUntil([page] { return !page->isSending(); }, 10000);
  }
  // The streaming request's handler: the prepare step as the stand-in answers it, then `stream`.
  void scriptStream(std::function<StandInReply(const StandInRequest&, int)> stream) {
    auto count = std::make_shared<int>(0);
    env.platform.server().route("POST", QStringLiteral("/api/assistant/chat"),
                                [stream, count](const StandInRequest& request) {
                                  auto prepare = request.json.find("prepare_only");
                                  if (prepare != request.json.end() && prepare->is_boolean() && prepare->get<bool>()) {
                                    return StandInReply::json({{"session_id", "scripted"},
                                                               {"group_id", "group-scripted"},
                                                               {"thread_id", "thread-scripted"},
                                                               {"prepare_token", "prepare-scripted"}});
                                  }
                                  return stream(request, (*count)++);
                                });
  }
  static StandInEvent delta(const char* word, int delayMs = 0) {
    return StandInEvent::json({{"content", word}}, delayMs, "delta");
  }
  static StandInEvent done(const char* id, const char* content) {
    return StandInEvent::json({{"message", {{"id", id}, {"role", "assistant"}, {"content", content}, {"created_at", "2026-01-15T09:00:00Z"}}}},
                              0, "done");
  }
  static QAbstractButton* actionButton(MessageBubble* bubble, const QString& tooltip) {
    for (MessageActionButton* b : bubble->visibleActions()) {
      if (b->toolTip() == tooltip) return b;
    }
    return nullptr;
  }
  static void click(QWidget* widget, drive::Where where = drive::Where::current()) {
    ASSERT_NE(widget, nullptr);
    drive::scrollIntoView(widget, where);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }
  QPushButton* dialogButton(const QString& name) {
    QPushButton* found = nullptr;
    waitUntil([&] {
      found = window->findChild<QPushButton*>(name);
      return found && found->isVisible();
    });
    return found;
  }

  MemoryPreferences shortcutStore;
};

// ---- the main road ------------------------------------------------------------------------

TEST_F(ChatSendTest, AReplyStreamsInWordByWord) {
  env.chat().replyTiming = test::StandInChatReplyTiming{200, 40, 40, 7};
  ChatPage* page = readyPage();
  QList<QList<ChatMessage>> shown;
  QObject::connect(page, &ChatPage::stateChanged, page, [&] { shown.append(page->messages()); });
  int repaints = 0;
  QObject::connect(page, &ChatPage::replyUpdateApplied, page, [&repaints] { ++repaints; });
  const QString prompt = QStringLiteral("Plan a product launch for a small team");
  typeAndSend(page, prompt);
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  // The question and "Thinking..." show before the first word.
  const auto first = std::find_if(shown.begin(), shown.end(), [](const QList<ChatMessage>& m) { return m.size() == 2; });
  ASSERT_NE(first, shown.end());
  EXPECT_EQ((*first)[0].role, ChatMessageRole::user);
  EXPECT_EQ((*first)[0].content, prompt);
  EXPECT_EQ((*first)[1].content, QStringLiteral("Thinking..."));
  EXPECT_TRUE((*first)[1].isStreaming);
  EXPECT_TRUE(field(page)->toPlainText().isEmpty());
  EXPECT_TRUE(page->sessionId()->startsWith(QLatin1String("native-")));
  EXPECT_TRUE(page->composer()->stopButton()->isVisible());

  ASSERT_TRUE(idle(page));
  ASSERT_EQ(page->messages().size(), 2);
  const ChatMessage reply = page->messages()[1];
  EXPECT_FALSE(reply.isStreaming);
  EXPECT_EQ(reply.content, test::StandInChatData::replyTo(prompt));
  // Several repaints of the growing reply, each a longer prefix.
  int growing = 0;
  QString last;
  for (const QList<ChatMessage>& m : shown) {
    if (m.size() != 2 || !m[1].isStreaming || m[1].content == QStringLiteral("Thinking...")) continue;
    EXPECT_TRUE(m[1].content.startsWith(last));
    if (m[1].content != last) ++growing;
    last = m[1].content;
  }
  EXPECT_GE(growing, 3);
  EXPECT_GE(repaints, growing);
  EXPECT_EQ(calls.conversationChanged, 1);
  EXPECT_FALSE(page->pendingClientOperationId());
  EXPECT_TRUE(page->composer()->voiceButton()->isVisible());
}

TEST_F(ChatSendTest, TheShellReloadsItsHistoryAfterTheReply) {
  ChatShellOptions shellOptions;
  shellOptions.transitionMs = 0;
  shellOptions.chatService = service.get();
  shellOptions.buildChatPage = [this](const ChatPageRequest& request) -> QWidget* {
    ChatPageValues v = values(request.sessionId);
    v.onConversationChanged = request.onConversationChanged;
    return new ChatPage(std::move(v), options());
  };
  NavigatorKey key;
  auto* shell = new ChatShellPage(*env.session, &key, std::move(shellOptions));
  navigator->pushRoute(shell);
  ChatPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = qobject_cast<ChatPage*>(shell->chatPage());
    return page && page->modelsRequested() && !page->isLoadingModels();
  }));
  ASSERT_TRUE(waitUntil([shell] { return !shell->history()->isHistoryLoading(); }));
  const int before = env.countOf("GET", "/api/assistant/sessions");
  typeAndSend(page, QStringLiteral("Hello there"));
  ASSERT_TRUE(idle(page));
  QElapsedTimer sinceDone;
  sinceDone.start();
  ASSERT_TRUE(waitUntil([&] { return env.countOf("GET", "/api/assistant/sessions") > before; }));
  EXPECT_GE(sinceDone.elapsed(), 450);
}

// ---- failures --------------------------------------------------------------------------------

TEST_F(ChatSendTest, AStreamThatEndsWithoutDoneFailsAndItsRetryResends) {
  scriptStream([](const StandInRequest&, int n) {
    if (n == 0) return StandInReply::events({delta("One "), delta("two "), delta("three ")});
    return StandInReply::events({delta("Answered."), done("msg-retry", "Answered.")});
  });
  ChatPage* page = readyPage();
  typeAndSend(page, QStringLiteral("Count for me"));
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  ASSERT_TRUE(idle(page));
  ASSERT_EQ(page->messages().size(), 2);
  const ChatMessage failed = page->messages()[1];
  EXPECT_EQ(failed.error, QStringLiteral("Assistant stream interrupted"));
  EXPECT_TRUE(failed.content.isEmpty());
  EXPECT_EQ((*failed.metadata)["response_status"], "failed");
  EXPECT_EQ((*failed.metadata)["retry"]["content"], "Count for me");
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("Count for me"));
  EXPECT_TRUE(page->composer()->sendButton()->isVisible());

  MessageBubble* bubble = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (bubble = page->bubble(failed.id)) && bubble->actionRow()->isVisible(); }));
  click(actionButton(bubble, QStringLiteral("Retry")));
  ASSERT_TRUE(waitUntil([page] { return page->messages().size() == 4 && !page->isSending(); }));
  EXPECT_EQ(page->messages()[2].content, QStringLiteral("Count for me"));
  EXPECT_EQ(page->messages()[3].content, QStringLiteral("Answered."));
  EXPECT_FALSE(page->messages()[3].error);
}

TEST_F(ChatSendTest, ADroppedConnectionFailsWithTheConnectionsText) {
  scriptStream([](const StandInRequest&, int) { return StandInReply::events({delta("Half")}).hangUp(); });
  ChatPage* page = readyPage();
  typeAndSend(page, QStringLiteral("Go"));
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  ASSERT_TRUE(idle(page));
  ASSERT_EQ(page->messages().size(), 2);
  const std::optional<QString> error = page->messages()[1].error;
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->isEmpty());
  EXPECT_NE(*error, QStringLiteral("Assistant stream interrupted"));
}

TEST_F(ChatSendTest, ABillingRefusalPutsTheTextBackAndOpensTheBillingPrompt) {
  scriptStream([](const StandInRequest&, int) {
    return StandInReply::error(402, QStringLiteral("billing_required"), QStringLiteral("Billing required"));
  });
  ChatPage* page = readyPage();
  typeAndSend(page, QStringLiteral("Write a poem"));
  QPushButton* open = dialogButton(QStringLiteral("chat-page-billing-required-open-billing"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), QStringLiteral("Open billing"));
  ASSERT_NE(dialogButton(QStringLiteral("chat-page-billing-required-later")), nullptr);
  ASSERT_EQ(page->messages().size(), 1);
  EXPECT_EQ(page->messages()[0].role, ChatMessageRole::user);
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("Write a poem"));
  click(open);
  ASSERT_TRUE(waitUntil([this] { return calls.billing == 1; }));
  ASSERT_TRUE(idle(page));
}

TEST_F(ChatSendTest, AFailedRegenerateKeepsTheOldReplyAndSaysSo) {
  ChatPage* page = readyPage(QStringLiteral("demo-1"));
  ASSERT_EQ(page->messages().size(), 2);
  const ChatMessage old = page->messages()[1];
  scriptStream([](const StandInRequest&, int) {
    return StandInReply::events({delta("New "), StandInEvent::json({{"error", "upstream_failed"}}, 0, "error")});
  });
  MessageBubble* bubble = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (bubble = page->bubble(old.id)) && bubble->actionRow()->isVisible(); }));
  click(actionButton(bubble, QStringLiteral("Regenerate")));
  ASSERT_TRUE(waitUntil([] { return AppToast::current() != nullptr; }));
  ASSERT_TRUE(idle(page));
  ASSERT_EQ(page->messages().size(), 2);
  EXPECT_EQ(page->messages()[1], old);
  EXPECT_EQ(AppToast::current()->accessibleName(),
            QStringLiteral("Could not regenerate. The previous response was kept. Please try again."));
  EXPECT_TRUE(field(page)->toPlainText().isEmpty());
}

TEST_F(ChatSendTest, AModelTheAccountIsRefusedCannotBeUsedAgain) {
  scriptStream([](const StandInRequest&, int) {
    return StandInReply::events({StandInEvent::json({{"error", "model_not_entitled"}}, 0, "error")});
  });
  ChatPage* page = readyPage();
  const std::optional<QString> model = page->selectedModelId();
  ASSERT_TRUE(model);
  typeAndSend(page, QStringLiteral("Hello"));
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(page->messages()[1].error,
            QStringLiteral("This model is not available for your account. Choose another model."));
  EXPECT_TRUE(page->deniedModelIds().contains(*model));
  EXPECT_TRUE(page->modelForId(model)->unavailable);
  const int sends = env.countOf("POST", "/api/assistant/chat");
  click(page->composer()->sendButton());
  ASSERT_TRUE(waitUntil([page] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(),
            QStringLiteral("This model is no longer available. Choose another model or start a new chat."));
  EXPECT_FALSE(page->canRetry());
  EXPECT_EQ(env.countOf("POST", "/api/assistant/chat"), sends);
  // A reload keeps it unavailable.
  (void)test::await(page->loadModels());
  EXPECT_TRUE(page->modelForId(model)->unavailable);
}

// ---- stopping --------------------------------------------------------------------------------

TEST_F(ChatSendTest, AStoppedReplyKeepsItsTextAsCanceled) {
  env.chat().holdRepliesAfterFirstDelta = true;
  ChatPage* page = readyPage();
  typeAndSend(page, QStringLiteral("Tell me a long story"));
  ASSERT_TRUE(waitUntil([page] {
    return page->messages().size() == 2 && page->messages()[1].content != QStringLiteral("Thinking...");
  }));
  const QString partial = page->messages()[1].content;
  click(page->composer()->stopButton());
  ASSERT_TRUE(idle(page));
  const ChatMessage stopped = page->messages()[1];
  EXPECT_EQ(stopped.content, partial);
  EXPECT_FALSE(stopped.isStreaming);
  EXPECT_FALSE(stopped.error);
  EXPECT_EQ((*stopped.metadata)["response_status"], "canceled");
  env.chat().releaseHeldReplies();
}

TEST_F(ChatSendTest, AReplyStoppedBeforeItsFirstWordReadsStopped) {
  struct Case {
    const AppStrings* table;
    QString stopped;
  };
  for (const Case& c : {Case{&englishStrings, QStringLiteral("Stopped")}, Case{&chineseStrings, QStringLiteral("已停止")}}) {
    SCOPED_TRACE(c.stopped.toStdString());
    stringsScope->setStrings(*c.table);
    env.chat().replyTiming = test::StandInChatReplyTiming{60000, 10, 10, 1};
    ChatPage* page = readyPage();
    typeAndSend(page, QStringLiteral("Wait for it"));
    ASSERT_TRUE(waitUntil([page] { return page->isSending() && page->composer()->stopButton()->isVisible(); }));
    click(page->composer()->stopButton());
    ASSERT_TRUE(idle(page));
    ASSERT_EQ(page->messages().size(), 2);
    EXPECT_EQ(page->messages()[1].content, c.stopped);
    EXPECT_EQ((*page->messages()[1].metadata)["response_status"], "canceled");
    navigator->pop();
  }
}

// ---- routing ---------------------------------------------------------------------------------

TEST_F(ChatSendTest, ADrawingRequestToATextModelBecomesAnImage) {
  ChatPage* page = readyPage();
  ASSERT_EQ(page->selectedModelId(), QStringLiteral("vorlix-auto-free"));
  DesktopChatComposer* composer = field(page);
  drive::clickAndType(composer, QStringLiteral("Draw a cat"));
  ASSERT_TRUE(page->composer()->routingPreview()->isVisible());
  EXPECT_EQ(page->composer()->routingPreview()->text(),
            QStringLiteral("Text model selected; images will use Nano Banana."));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  // An image generation cannot be stopped.
  EXPECT_FALSE(page->composer()->stopButton()->isVisible());
  EXPECT_FALSE(page->composer()->routingPreview()->isVisible());
  ASSERT_TRUE(idle(page));
  ASSERT_EQ(page->messages().size(), 2);
  const ChatMessage reply = page->messages()[1];
  EXPECT_TRUE(reply.content.startsWith(QStringLiteral("![Generated image](")));
  ASSERT_TRUE(reply.metadata);
  EXPECT_EQ((*reply.metadata)["job_id"], reply.id.toStdString());
  EXPECT_EQ((*reply.metadata)["image_prompt"], "Draw a cat");
  EXPECT_EQ((*reply.metadata)["image_model"], "gemini-2.5-flash-image");
  EXPECT_EQ(page->routingNotice(), QStringLiteral("Text model selected; images will use Nano Banana."));
  EXPECT_TRUE(page->routingNoticeBanner()->isVisible());
  EXPECT_EQ((*page->messages()[0].metadata)["model"], "vorlix-auto-free");
  EXPECT_EQ(env.countOf("POST", "/api/assistant/chat"), 0);
}

ChatModelInfo routingModel(const char* id, bool image, bool isDefault = false, bool unavailable = false) {
  ChatModelInfo m;
  m.id = QString::fromLatin1(id);
  m.label = QString::fromLatin1(id).toUpper();
  m.category = image ? QStringLiteral("image") : QStringLiteral("general");
  if (image) m.modelType = QStringLiteral("image");
  m.isDefault = isDefault;
  m.unavailable = unavailable;
  return m;
}

TEST(GenerationRouting, PromptsGoToTheRightKindOfModel) {
  const QList<ChatModelInfo> models{routingModel("text-a", false, true), routingModel("text-b", false),
                                    routingModel("img-a", true), routingModel("img-b", true, true)};
  const QList<ChatModelInfo> onlyUnavailableImage{routingModel("text-a", false, true),
                                                  routingModel("img-x", true, true, true)};
  struct Case {
    QString prompt;
    const char* selected;
    const QList<ChatModelInfo>* list;
    bool agentic;
    ResolvedGenerationRouting expected;
  };
  using M = ChatGenerationMode;
  using N = RoutingNoticeKind;
  const Case cases[] = {
      {"Draw a cat", "text-b", &models, false, {M::image, QStringLiteral("img-b"), N::imageOnText}},
      {"DRAW A CAT", "text-b", &models, false, {M::image, QStringLiteral("img-b"), N::imageOnText}},
      {"你好", "img-a", &models, false, {M::text, QStringLiteral("text-a"), N::textOnImage}},
      {"生成一张海报", "text-b", &models, false, {M::image, QStringLiteral("img-b"), N::imageOnText}},
      {"帮我写一首诗", "img-a", &models, false, {M::text, QStringLiteral("text-a"), N::textOnImage}},
      {"画一只猫", "text-b", &models, false, {M::image, QStringLiteral("img-b"), N::imageOnText}},
      {"画一只猫？", "text-b", &models, false, {M::text, QStringLiteral("text-b"), std::nullopt}},
      {"帮我设计一个Logo", "text-b", &models, false, {M::image, QStringLiteral("img-b"), N::imageOnText}},
      {"Explain quantum computing", "img-a", &models, false, {M::text, QStringLiteral("text-a"), N::textOnImage}},
      {"好吗\u3000？", "img-a", &models, false, {M::text, QStringLiteral("text-a"), N::textOnImage}},
      {"", "img-a", &models, false, {M::image, QStringLiteral("img-a"), std::nullopt}},
      {"A sunset over the sea", "img-a", &models, false, {M::image, QStringLiteral("img-a"), std::nullopt}},
      {"Draw a cat", "text-a", &onlyUnavailableImage, false, {M::text, QStringLiteral("text-a"), std::nullopt}},
      {"draw a cat", "text-b", &models, true, {M::text, QStringLiteral("text-b"), std::nullopt}},
      {"Draw a cat", "missing", &models, false, {M::image, QStringLiteral("img-b"), N::imageOnText}},
      {"Hello", "missing", &models, false, {M::text, QStringLiteral("missing"), std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt.toStdString());
    const ResolvedGenerationRouting routing =
        resolveGenerationRouting(c.prompt, c.agentic, QString::fromLatin1(c.selected), *c.list);
    EXPECT_EQ(toString(routing.mode), toString(c.expected.mode));
    EXPECT_EQ(routing.modelId, c.expected.modelId);
    EXPECT_EQ(routing.notice.has_value(), c.expected.notice.has_value());
    if (routing.notice && c.expected.notice) EXPECT_EQ(*routing.notice, *c.expected.notice);
  }
}

TEST(GenerationRouting, TheWordingAloneHasAnIntentOnlyWhenOneListMatches) {
  const struct {
    QString prompt;
    std::optional<ChatGenerationMode> mode;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Draw a cat", ChatGenerationMode::image},
      {"Generate an image of a fox", ChatGenerationMode::image},
      {"picture of a dog", ChatGenerationMode::image},
      {"What is a cat?", ChatGenerationMode::text},
      {"draw what is there?", std::nullopt},
      {"天气怎么样", ChatGenerationMode::text},
      {"好吗\u3000？", ChatGenerationMode::text},
      {"好吗\u00A0", ChatGenerationMode::text},
      {"A red bicycle", std::nullopt},
      {"withdraw funds", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt.toStdString());
    EXPECT_EQ(keywordGenerationMode(c.prompt), c.mode);
  }
}

// ---- attachments -----------------------------------------------------------------------------

TEST(ChatAttachments, MimeTypesAndSizeLabels) {
  const struct {
    ChatAttachmentKind kind;
    const char* name;
    std::optional<QString> reported;
    const char* mime;
  } types[] = {
      {ChatAttachmentKind::file, "Notes.MD", std::nullopt, "text/markdown"},
      {ChatAttachmentKind::image, "photo.HEIF", std::nullopt, "image/heic"},
      {ChatAttachmentKind::image, "photo.bmp", std::nullopt, "image/jpeg"},
      {ChatAttachmentKind::image, "x", QStringLiteral("Image/PNG; charset=x"), "image/png"},
      {ChatAttachmentKind::file, "data.json", QStringLiteral("bogus"), "application/json"},
      {ChatAttachmentKind::file, "a.bin", std::nullopt, "application/octet-stream"},
  };
  for (const auto& t : types) {
    EXPECT_EQ(chatAttachmentMimeType(t.kind, QString::fromLatin1(t.name), t.reported), QString::fromLatin1(t.mime)) << t.name;
  }
  const struct {
    qint64 bytes;
    const char* label;
  } sizes[] = {{0, ""}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "2 KB"}, {1048575, "1024 KB"},
               {1048576, "1.0 MB"}, {10485760, "10 MB"}, {1073741824, "1.0 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(formatAttachmentSize(s.bytes), QString::fromLatin1(s.label)) << s.bytes;
  ChatAttachment a;
  a.name = QStringLiteral("plan.pdf");
  a.sizeBytes = 2048;
  EXPECT_EQ(a.summary(), QStringLiteral("plan.pdf (2 KB)"));
  a.sizeBytes = 0;
  EXPECT_EQ(a.summary(), QStringLiteral("plan.pdf"));
}

TEST(ChatAttachments, TheRequestAttachmentsOfASend) {
  auto attachment = [](ChatAttachmentKind kind, const char* name, qint64 size) {
    ChatAttachment a;
    a.kind = kind;
    a.name = QString::fromLatin1(name);
    a.bytes = QByteArray(size, 'x');
    a.sizeBytes = size;
    return a;
  };
  const QList<ChatRequestAttachment> two = chatRequestAttachments(
      {attachment(ChatAttachmentKind::image, "a.png", 3), attachment(ChatAttachmentKind::file, "b.md", kMaxChatAttachmentBytes)},
      42);
  ASSERT_EQ(two.size(), 2);
  EXPECT_EQ(two[0].id, QStringLiteral("attachment-42-0"));
  EXPECT_EQ(two[0].kind, ChatRequestAttachmentKind::image);
  EXPECT_EQ(two[0].mimeType, QStringLiteral("image/png"));
  EXPECT_EQ(two[1].id, QStringLiteral("attachment-42-1"));
  EXPECT_EQ(two[1].mimeType, QStringLiteral("text/markdown"));
  EXPECT_THROW(chatRequestAttachments({attachment(ChatAttachmentKind::file, "big", kMaxChatAttachmentBytes + 1)}, 1),
               ChatAttachmentTooLargeException);
  EXPECT_THROW(chatRequestAttachments({attachment(ChatAttachmentKind::file, "empty", 0)}, 1),
               ChatAttachmentEncodingException);
  // Six are refused as one too many, not as an unreadable file.
  QList<ChatAttachment> six;
  for (int i = 0; i < 6; ++i) six.append(attachment(ChatAttachmentKind::file, "n.txt", 1));
  EXPECT_THROW(chatRequestAttachments(six, 1), ChatAttachmentLimitException);
}

// ---- the composer ------------------------------------------------------------------------------

TEST_F(ChatSendTest, TheTrailingButtonFollowsTheComposer) {
  ChatPage* page = readyPage();
  ChatComposerColumn* composer = page->composer();
  EXPECT_TRUE(composer->voiceButton()->isVisible());
  EXPECT_TRUE(composer->voiceButton()->isEnabled());
  EXPECT_TRUE(composer->attachButton()->isEnabled());
  drive::clickAndType(composer->composer(), QStringLiteral("   "));
  EXPECT_TRUE(composer->voiceButton()->isVisible());
  EXPECT_FALSE(composer->sendButton()->isVisible());
  drive::type(QStringLiteral("hi"));
  EXPECT_TRUE(composer->sendButton()->isVisible());
  EXPECT_FALSE(composer->voiceButton()->isVisible());
  EXPECT_EQ(composer->sendButton()->toolTip(), QStringLiteral("Send"));
  EXPECT_EQ(composer->composer()->placeholderText(), QStringLiteral("Try speaking"));
}

TEST_F(ChatSendTest, EnterSendsOnlyWithoutOtherModifiersOrAComposition) {
  env.chat().holdRepliesAfterFirstDelta = true;
  ChatPage* page = readyPage();
  DesktopChatComposer* composer = field(page);
  drive::clickAndType(composer, QStringLiteral("line"));
  for (Qt::KeyboardModifier m : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    drive::key(Qt::Key_Return, m);
  }
  drive::key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_FALSE(page->isSending());
  EXPECT_TRUE(composer->toPlainText().startsWith(QStringLiteral("line")));
  // An open composition leaves Enter to the input method.
  QInputMethodEvent preedit(QStringLiteral("ni"), {});
  QApplication::sendEvent(QGuiApplication::focusObject(), &preedit);
  ASSERT_TRUE(composer->isComposing());
  drive::key(Qt::Key_Return);
  EXPECT_FALSE(page->isSending());
  drive::commitText(QStringLiteral("你"));
  EXPECT_FALSE(composer->isComposing());
  // A held key sends once: its press, the key's repeat, its release, through the window.
  QWindow* keys = QGuiApplication::focusWindow();
  ASSERT_NE(keys, nullptr);
  for (const auto& [type, autoRepeat] : {std::pair{QEvent::KeyPress, false}, std::pair{QEvent::KeyPress, true},
                                         std::pair{QEvent::KeyRelease, false}}) {
    QWindowSystemInterface::handleKeyEvent(keys, type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), autoRepeat);
    QWindowSystemInterface::flushWindowSystemEvents();
  }
  ASSERT_TRUE(waitUntil([page] { return page->isSending() && page->messages().size() == 2; }))
      << page->isSending() << " " << page->messages().size() << " " << composer->toPlainText().toStdString() << " "
      << (page->inlineError() ? page->inlineError()->toStdString() : "");
  // While sending, Enter inserts nothing and sends nothing.
  drive::type(QStringLiteral("next"));
  drive::key(Qt::Key_Return);
  EXPECT_EQ(composer->toPlainText(), QStringLiteral("next"));
  EXPECT_EQ(page->messages().size(), 2);
  ASSERT_TRUE(waitUntil([this] { return env.chat().heldReplyCount() == 1; }));
  env.chat().releaseHeldReplies();
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(env.countOf("POST", "/api/assistant/chat"), 2);  // one prepare, one stream
}

TEST_F(ChatSendTest, TheSendShortcutChosenInOnePageAppliesToAnother) {
  // The page below keeps its own composer; the choice is made in the page on top.
  ChatPage* first = readyPage();
  auto* second = new ChatPage(values(), options());
  navigator->pushRoute(second);
  ASSERT_TRUE(waitUntil([second] { return second->modelsRequested() && !second->isLoadingModels(); }));
  DesktopChatSendPreference* preference = second->composer()->sendPreference();
  EXPECT_EQ(preference->field()->selectedLabel(), QStringLiteral("Enter to send"));
  chooseShortcut(second, QStringLiteral("Shift+Enter to send"));
  ASSERT_TRUE(waitUntil([] { return ChatSendShortcut::instance().sendWithShiftEnter(); }));
  EXPECT_EQ(shortcutStore.getBool(QStringLiteral("chat.sendWithShiftEnter")), true);
  EXPECT_EQ(preference->field()->selectedLabel(), QStringLiteral("Shift+Enter to send"));
  EXPECT_EQ(first->composer()->sendPreference()->field()->selectedLabel(), QStringLiteral("Shift+Enter to send"));
  navigator->pop();
  ASSERT_TRUE(waitUntil([first] { return field(first)->isVisible(); }));
  DesktopChatComposer* composer = field(first);
  drive::clickAndType(composer, QStringLiteral("one"));
  drive::key(Qt::Key_Return);
  EXPECT_FALSE(first->isSending());
  EXPECT_EQ(composer->toPlainText(), QStringLiteral("one\n"));
  drive::key(Qt::Key_Return, Qt::ShiftModifier);
  ASSERT_TRUE(waitUntil([first] { return first->isSending(); }));
  ASSERT_TRUE(idle(first));
}

TEST_F(ChatSendTest, ARefusedShortcutWriteShowsTheSnackBarAndEnterStillSends) {
  shortcutStore.setFailWrites(true);
  ChatPage* page = readyPage();
  chooseShortcut(page, QStringLiteral("Shift+Enter to send"));
  ASSERT_TRUE(waitUntil([] { return AppSnackBar::current() != nullptr; }));
  EXPECT_FALSE(ChatSendShortcut::instance().sendWithShiftEnter());
  EXPECT_EQ(AppSnackBar::current()->message(), QStringLiteral("Could not save send shortcut. Please try again."));
  EXPECT_EQ(AppSnackBar::current()->duration(), 4000ms);
  EXPECT_EQ(AppSnackBar::current()->parentWidget(), page);
  typeAndSend(page, QStringLiteral("still works"));
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  ASSERT_TRUE(idle(page));
}

TEST_F(ChatSendTest, QuotingSeedsTheComposerWithTheCaretAtTheEnd) {
  ChatPage* page = readyPage(QStringLiteral("demo-1"));
  MessageBubble* bubble = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (bubble = page->bubble(QStringLiteral("demo-1-q"))) && bubble->actionRow()->isVisible(); }));
  drive::clickAndType(field(page), QStringLiteral("old text"));
  click(actionButton(bubble, QStringLiteral("Quote")));
  const QString expected = englishStrings.quoteDraft(QStringLiteral("Draft three taglines for our product launch."));
  EXPECT_EQ(field(page)->toPlainText(), expected);
  EXPECT_EQ(field(page)->textCursor().position(), expected.size());
  EXPECT_TRUE(page->composer()->sendButton()->isVisible());
}

// ---- what the reply and the preview show ---------------------------------------------------------

TEST_F(ChatSendTest, ACodeLineWiderThanTheBubbleShowsItsLastCharacter) {
  // The stand-in repeats the prompt in a fenced block: one line far wider than the bubble.
  const QString chinese = QString(QStringLiteral("季度销售数据与客户反馈整理成一份清楚的周报")).repeated(3).left(60);
  const QString token = QString(QStringLiteral("abcdefghij")).repeated(6);
  // Sixty Chinese characters overrun the widest bubble; sixty letters without a space a
  // narrow window's.
  const struct {
    QString prompt;
    int windowWidth;
  } cases[] = {{chinese, 900}, {token, 420}};
  for (const auto& [prompt, windowWidth] : cases) {
    SCOPED_TRACE(prompt.toStdString());
    window->resize(windowWidth, 640);
    ChatPage* page = readyPage();
    typeAndSend(page, prompt);
    ASSERT_TRUE(idle(page));
    ASSERT_EQ(page->messages().size(), 2);
    MessageBubble* reply = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (reply = page->bubble(page->messages()[1].id)) && reply->markdown(); }));
    MarkdownMessageContent* text = reply->markdown();
    QTextBlock code;
    for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next()) {
      if (b.text() == prompt) code = b;
    }
    ASSERT_TRUE(code.isValid());
    ASSERT_TRUE(waitUntil([&] { return text->isVisible() && text->width() > 0; }));
    // The line wraps inside the bubble, and its last character lies within what is drawn.
    EXPECT_GT(code.layout()->lineCount(), 1);
    QTextCursor end(code);
    end.movePosition(QTextCursor::EndOfBlock);
    const QRect caret = text->cursorRect(end);
    EXPECT_LE(caret.left(), text->viewport()->width()) << caret.left() << " of " << text->viewport()->width();
    EXPECT_LE(caret.bottom(), text->viewport()->height());
    const QRect list = page->messageList()->viewport()->rect();
    const QRect shown(text->viewport()->mapTo(page->messageList()->viewport(), caret.topLeft()), caret.size());
    EXPECT_LE(shown.left(), list.right());
    navigator->pop();
  }
}

TEST_F(ChatSendTest, TheRoutingPreviewReadsAfterALiveSwitchToDark) {
  ChatPage* page = readyPage();
  drive::clickAndType(field(page), QStringLiteral("画一只猫"));
  RoutingNoticeBanner* preview = page->composer()->routingPreview();
  ASSERT_TRUE(waitUntil([preview] { return preview->isVisible() && !preview->text().isEmpty(); }));
  theme.setBrightness(Brightness::dark);
  pumpEvents(20);
  const QColor text = preview->label()->palette().color(QPalette::WindowText);
  EXPECT_EQ(text, theme.darkTheme().colors.onSurface);
  test::LintContext context;
  context.screen = QStringLiteral("chat-page");
  context.way = QStringLiteral("900x640 dark en (live)");
  context.area = QStringLiteral("chat");
  context.content = preview;
  context.contentOnly = true;
  QStringList problems;
  for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
    if (f.rule == test::LintRule::contrast) problems << f.widget + QStringLiteral(": ") + f.detail;
  }
  EXPECT_EQ(problems, QStringList{});
}

// ---- gates ------------------------------------------------------------------------------------

TEST_F(ChatSendTest, ASignedOutSendShowsTheLoginPrompt) {
  ChatPage* page = readyPage();
  test::await(env.session->signOut());
  typeAndSend(page, QStringLiteral("Hello"));
  QPushButton* registerButton = dialogButton(QStringLiteral("chat-page-login-required-register"));
  ASSERT_NE(registerButton, nullptr);
  EXPECT_EQ(registerButton->text(), QStringLiteral("Register"));
  ASSERT_NE(dialogButton(QStringLiteral("chat-page-login-required-login")), nullptr);
  click(registerButton);
  ASSERT_TRUE(waitUntil([this] { return calls.registration == 1; }));
  EXPECT_EQ(calls.login, 0);
  EXPECT_TRUE(page->messages().isEmpty());
}

TEST_F(ChatSendTest, AKnownInactiveServiceOpensServiceActivation) {
  env.session->setHasActiveService(false);
  ChatPage* page = openPage();
  // The picker is hidden for an inactive service, so nothing loaded; the send probes.
  personalChat().billingCode = QStringLiteral("subscription_required");
  // The session knows the state (inactive): the activation page opens at once.
  typeAndSend(page, QStringLiteral("Hi"));
  ASSERT_TRUE(waitUntil([this] { return calls.serviceActivation == 1; }));
  EXPECT_TRUE(page->messages().isEmpty());
  EXPECT_EQ(env.countOf("POST", "/api/assistant/chat"), 0);
}

}  // namespace
}  // namespace vorlix
