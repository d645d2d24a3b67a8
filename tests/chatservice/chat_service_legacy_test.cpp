#include "app/features/chat/chat_service.h"

#include <gtest/gtest.h>

#include <exception>
#include <vector>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

using test::StandInEvent;
using test::StandInFault;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;

// Reads a send stream one event at a time, so a test can look around between events.
class StreamReader {
 public:
  explicit StreamReader(QCoro::AsyncGenerator<ChatStreamEvent> stream) : stream_(std::move(stream)) {}

  QCoro::Task<std::optional<ChatStreamEvent>> next() {
    if (!started_) {
      started_ = true;
      it_ = co_await stream_.begin();
    } else {
      co_await ++it_;
    }
    if (it_ == stream_.end()) co_return std::nullopt;
    co_return *it_;
  }

 private:
  QCoro::AsyncGenerator<ChatStreamEvent> stream_;
  QCoro::AsyncGeneratorIterator<ChatStreamEvent> it_{nullptr};
  bool started_ = false;
};

struct StreamOutcome {
  std::vector<ChatStreamEvent> events;
  std::exception_ptr error;

  QString errorMessage() const {
    if (!error) return {};
    try {
      std::rethrow_exception(error);
    } catch (const ApiRequestException& e) {
      return e.message();
    } catch (const FormatException& e) {
      return QStringLiteral("format: ") + e.message();
    } catch (...) {
      return QStringLiteral("other");
    }
  }
  QString text() const {
    QString out;
    for (const ChatStreamEvent& e : events) {
      if (e.type == ChatStreamEventType::delta) out += e.content.value_or(QString());
    }
    return out;
  }
};

QCoro::Task<StreamOutcome> collectStream(QCoro::AsyncGenerator<ChatStreamEvent> stream) {
  StreamOutcome outcome;
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      outcome.events.push_back(*it);
      co_await ++it;
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

std::vector<ChatStreamEventType> typesOf(const std::vector<ChatStreamEvent>& events) {
  std::vector<ChatStreamEventType> types;
  for (const ChatStreamEvent& e : events) types.push_back(e.type);
  return types;
}

QStringList keysOf(const StandInJson& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.append(QString::fromStdString(it.key()));
  return keys;
}

class LegacyChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    org = env.personalOrgId;
    env.chat().replyTiming = {0, 0, 0, 1};
    service = std::make_unique<ChatService>(env.api.get(), std::chrono::milliseconds(5), std::chrono::seconds(180),
                                            std::chrono::seconds(30), &clock);
  }

  ChatSendRequest newConversation(const QString& content) {
    ChatSendRequest request;
    request.sessionId = QStringLiteral("native-1768467600000001");
    request.content = content;
    request.model = QStringLiteral("gpt-4o-mini");
    request.isNewSession = true;
    request.cancelToken = token;
    return request;
  }

  StreamOutcome send(ChatSendRequest request) {
    return test::await(collectStream(service->sendMessageStream(std::move(request))));
  }

  std::vector<StandInRequest> chatPosts() { return env.platform.server().requestsTo("POST", "/api/assistant/chat"); }

  // Answers the streaming POST (not the prepare one) with `reply`.
  void answerStreamWith(StandInReply reply) {
    test::StandInPlatformState* state = &env.platform.state();
    env.platform.server().route("POST", QStringLiteral("/api/assistant/chat"),
                                [reply, state](const StandInRequest& r) -> StandInReply {
                                  if (r.json.contains("prepare_only")) {
                                    return StandInReply::json({{"group_id", "g"}, {"thread_id", "t"}});
                                  }
                                  Q_UNUSED(state);
                                  return reply;
                                });
  }

  test::SignedInSession env;
  test::TestClock clock{QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC)};
  QString org;
  CancelToken token;
  std::unique_ptr<ChatService> service;
};

// --- configuration and history ---------------------------------------------------------------

TEST_F(LegacyChatTest, AServiceClosedWhileTheAccessCheckRunsEndsTheLoadWithoutTouchingIt) {
  // The app may shut down under a page that is still loading its configuration.
  env.platform.server().injectFault("GET", QStringLiteral("/api/chat/agentic-access"), StandInFault::delay(200));
  QCoro::Task<ChatConfiguration> load = service->loadConfiguration(std::nullopt);
  service.reset();
  EXPECT_THROW(test::await(std::move(load)), StateError);
}

TEST_F(LegacyChatTest, LegacyConfigurationIsTheModelListAndNothingElse) {
  for (const std::optional<QString>& id : {std::optional<QString>(), std::optional<QString>("native-1"),
                                           std::optional<QString>("legacy-7")}) {
    const ChatConfiguration configuration = test::await(service->loadConfiguration(id));
    ASSERT_EQ(configuration.models.size(), 4);
    EXPECT_EQ(configuration.models[0].id, "vorlix-auto-free");
    EXPECT_FALSE(configuration.isAgentic);
    EXPECT_FALSE(configuration.selectedModelId.has_value());
    EXPECT_FALSE(configuration.isModelSealed);
    EXPECT_FALSE(configuration.isTeamRoom);
  }
}

TEST_F(LegacyChatTest, LoadsAConversationInTheServersOrder) {
  env.chat().seedDemoConversations(org, clock.now());
  const QList<ChatMessage> messages = test::await(service->loadMessages("demo-2"));
  const StandInRequest* sent = env.platform.server().lastRequest("GET", "/api/assistant/chat");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->queryValue("session_id"), "demo-2");
  ASSERT_EQ(messages.size(), 2);
  EXPECT_EQ(messages[0].role, ChatMessageRole::user);
  EXPECT_EQ(messages[1].id, "demo-2-a");
  EXPECT_EQ(messages[1].role, ChatMessageRole::assistant);
  EXPECT_EQ(messages[1].createdAt, clock.now().addSecs(-86400));
  EXPECT_EQ(messages[1].metadata, Json::parse(R"({"model":"vorlix-auto-free"})"));
  const QString image = env.platform.baseUrl().toString() + "/images/solid/640x360-3b82f6.png";
  EXPECT_EQ(messages[1].imageUrls(), QStringList{image});
  EXPECT_TRUE(messages[1].content.contains("![Generated image](" + image + ")"));

  EXPECT_TRUE(test::await(service->loadMessages("unknown")).isEmpty());
  env.platform.server().reply("GET", "/api/assistant/chat", StandInReply::json({{"messages", {{"k", 1}}}}));
  EXPECT_TRUE(test::await(service->loadMessages("demo-2")).isEmpty());
  env.platform.server().reply("GET", "/api/assistant/chat",
                              StandInReply::json({{"messages", StandInJson::array({1, {{"id", "x"}}, "y"})}}));
  const QList<ChatMessage> mixed = test::await(service->loadMessages("demo-2"));
  ASSERT_EQ(mixed.size(), 1);
  EXPECT_EQ(mixed[0].id, "x");
}

// --- the streamed send ----------------------------------------------------------------------

TEST_F(LegacyChatTest, ANewConversationIsPreparedThenStreamedWithOneRequestId) {
  ChatSendRequest request = newConversation("Plan a picnic by the lake");
  auto stream = service->sendMessageStream(request);
  test::pumpEvents(20);
  EXPECT_TRUE(chatPosts().empty());  // nothing before the first read

  const StreamOutcome outcome = test::await(collectStream(std::move(stream)));
  ASSERT_FALSE(outcome.error) << outcome.errorMessage().toStdString();
  const QString expected = test::StandInChatData::replyTo(request.content);
  EXPECT_EQ(outcome.text(), expected);
  ASSERT_GE(outcome.events.size(), 3u);
  EXPECT_EQ(outcome.events.front().type, ChatStreamEventType::heartbeat);
  const ChatStreamEvent& done = outcome.events.back();
  ASSERT_EQ(done.type, ChatStreamEventType::done);
  ASSERT_TRUE(done.response.has_value());
  EXPECT_EQ(done.response->message.content, expected);
  EXPECT_EQ(done.response->message.role, ChatMessageRole::assistant);
  EXPECT_EQ(done.response->message.metadata, Json::parse(R"({"model":"gpt-4o-mini"})"));
  EXPECT_TRUE(done.payload->contains("message"));

  const std::vector<StandInRequest> posts = chatPosts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(encodeJson(posts[0].json),
            R"({"session_id":"native-1768467600000001","content":"Plan a picnic by the lake","prepare_only":true,"model":"gpt-4o-mini"})");
  EXPECT_EQ(encodeJson(posts[1].json),
            R"({"session_id":"native-1768467600000001","content":"Plan a picnic by the lake","model":"gpt-4o-mini","execution_mode":"smart","prepare_token":"prepare-1"})");
  const QByteArray requestId = posts[0].header("x-client-request-id");
  EXPECT_EQ(requestId.size(), 36);
  EXPECT_EQ(posts[1].header("x-client-request-id"), requestId);
  EXPECT_EQ(posts[1].header("accept"), "text/event-stream");

  // The exchange is stored: the history list and the conversation show it.
  const QList<AssistantSessionSummary> sessions = test::await(service->loadSessions());
  ASSERT_FALSE(sessions.isEmpty());
  EXPECT_EQ(sessions[0].id, request.sessionId);
  EXPECT_EQ(sessions[0].title, "Plan a picnic by the lake");
  const QList<ChatMessage> history = test::await(service->loadMessages(request.sessionId));
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[0].content, request.content);
  EXPECT_EQ(history[1].id, done.response->message.id);

  // A later send of the same conversation streams only; a new request id.
  ChatSendRequest again = request;
  again.isNewSession = false;
  ASSERT_FALSE(send(again).error);
  ASSERT_EQ(chatPosts().size(), 3u);
  EXPECT_FALSE(chatPosts()[2].json.contains("prepare_token"));
  EXPECT_NE(chatPosts()[2].header("x-client-request-id"), requestId);
  EXPECT_EQ(test::await(service->loadMessages(request.sessionId)).size(), 4);
}

TEST_F(LegacyChatTest, RegeneratingSkipsThePrepareStepAndReplacesTheReply) {
  ChatSendRequest first = newConversation("Name a cat");
  const StreamOutcome sent = send(first);
  ASSERT_FALSE(sent.error);
  const QString replyId = sent.events.back().response->message.id;

  ChatSendRequest regenerate = newConversation("Name a cat");  // still new on the page
  regenerate.regenerateMessageId = replyId;
  const StreamOutcome again = send(regenerate);
  ASSERT_FALSE(again.error);
  const std::vector<StandInRequest> posts = chatPosts();
  ASSERT_EQ(posts.size(), 3u);  // prepare + stream, then one stream
  EXPECT_EQ(keysOf(posts[2].json),
            (QStringList{"session_id", "content", "model", "regenerate_message_id", "execution_mode"}));
  const QList<ChatMessage> history = test::await(service->loadMessages(first.sessionId));
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[1].id, again.events.back().response->message.id);
  EXPECT_NE(history[1].id, replyId);
}

TEST_F(LegacyChatTest, AttachmentsGoWithRichContentAndWithoutThePrepareToken) {
  ChatSendRequest request = newConversation("Describe these");
  request.attachments = {
      ChatRequestAttachment::fromBytes("png", "a1", ChatRequestAttachmentKind::image, "image/png", "a.png"),
      ChatRequestAttachment::fromBytes("txt", "a2", ChatRequestAttachmentKind::file, "text/plain", "b.txt")};
  ASSERT_FALSE(send(request).error);
  const StandInRequest stream = chatPosts().at(1);
  EXPECT_EQ(keysOf(stream.json), (QStringList{"session_id", "content", "model", "attachments", "supports_rich_content",
                                              "execution_mode"}));
  EXPECT_EQ(stream.json["attachments"][1], Json::parse(request.attachments[1].toJson().dump()));
  EXPECT_EQ(stream.json["supports_rich_content"], true);

  ChatSendRequest plain = newConversation("No files");
  plain.model.reset();
  plain.isNewSession = false;
  ASSERT_FALSE(send(plain).error);
  EXPECT_EQ(keysOf(chatPosts().back().json), (QStringList{"session_id", "content", "execution_mode"}));
}

TEST_F(LegacyChatTest, DeltasArriveWhileTheReplyIsStillBeingWritten) {
  env.chat().holdRepliesAfterFirstDelta = true;
  StreamReader reader(service->sendMessageStream(newConversation("Tell me about tides")));
  const std::optional<ChatStreamEvent> heartbeat = test::await(reader.next());
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->type, ChatStreamEventType::heartbeat);
  const std::optional<ChatStreamEvent> delta = test::await(reader.next());
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->type, ChatStreamEventType::delta);
  EXPECT_EQ(delta->content, "Here ");
  // The rest of the reply has not been written yet.
  ASSERT_EQ(env.chat().heldReplyCount(), 1);

  env.chat().releaseHeldReplies();
  QString text = *delta->content;
  std::optional<ChatStreamEvent> event;
  while ((event = test::await(reader.next()))) {
    if (event->type == ChatStreamEventType::delta) text += *event->content;
    if (event->type == ChatStreamEventType::done) {
      EXPECT_EQ(event->response->message.content, text);
    }
  }
  EXPECT_EQ(text, test::StandInChatData::replyTo("Tell me about tides"));
}

TEST_F(LegacyChatTest, AReaderThatStopsClosesTheResponse) {
  env.chat().holdRepliesAfterFirstDelta = true;
  {
    StreamReader reader(service->sendMessageStream(newConversation("Stop early")));
    ASSERT_TRUE(test::await(reader.next()));
    ASSERT_TRUE(test::await(reader.next()));
  }
  ASSERT_EQ(env.chat().heldReplyCount(), 1);
  const auto channel = env.chat().heldReplies[0].channel;
  EXPECT_TRUE(test::waitUntil([&] { return channel->isClosed(); }));
  EXPECT_EQ(chatPosts().size(), 2u);
}

TEST_F(LegacyChatTest, ATokenCancelledAfterThePrepareStepSendsNoStream) {
  QObject::connect(&env.platform.server(), &test::StandInServer::requestReceived,
                   [this](const QString& method, const QString& path) {
                     if (method == "POST" && path == "/api/assistant/chat") token.cancel();
                   });
  const StreamOutcome outcome = send(newConversation("Never mind"));
  EXPECT_FALSE(outcome.error) << outcome.errorMessage().toStdString();
  EXPECT_TRUE(outcome.events.empty());
  ASSERT_EQ(chatPosts().size(), 1u);
  EXPECT_TRUE(chatPosts()[0].json.contains("prepare_only"));
}

TEST_F(LegacyChatTest, ATokenCancelledWhileReadingEndsTheStreamQuietly) {
  env.chat().holdRepliesAfterFirstDelta = true;
  StreamReader reader(service->sendMessageStream(newConversation("Cancel me")));
  ASSERT_TRUE(test::await(reader.next()));
  ASSERT_TRUE(test::await(reader.next()));
  token.cancel();
  EXPECT_FALSE(test::await(reader.next()).has_value());
}

TEST_F(LegacyChatTest, AnIncompletePrepareReplyFailsTheSend) {
  const char* replies[] = {R"({"group_id":"g"})", R"({"thread_id":"t"})", R"({"group_id":"g","thread_id":1})",
                           R"({"group_id":"g","thread_id":"t","prepare_token":5})"};
  for (const char* body : replies) {
    SCOPED_TRACE(body);
    env.platform.server().clearRequests();
    env.platform.server().reply("POST", "/api/assistant/chat", StandInReply::json(StandInJson::parse(body)));
    const StreamOutcome outcome = send(newConversation("Hello"));
    EXPECT_EQ(outcome.errorMessage(), "assistant_prepare_failed");
    try {
      std::rethrow_exception(outcome.error);
    } catch (const ApiRequestException& e) {
      EXPECT_FALSE(e.statusCode().has_value());
    }
    EXPECT_EQ(chatPosts().size(), 1u);
  }
}

TEST_F(LegacyChatTest, AReplyThatIsNoEventStreamIsOneDoneWhenItIsAnObject) {
  answerStreamWith(StandInReply::json({{"message", {{"id", "r1"}, {"content", "whole"}}}}));
  StreamOutcome outcome = send(newConversation("json please"));
  ASSERT_FALSE(outcome.error);
  ASSERT_EQ(typesOf(outcome.events), std::vector<ChatStreamEventType>{ChatStreamEventType::done});
  EXPECT_EQ(outcome.events[0].response->message.id, "r1");
  EXPECT_EQ(outcome.events[0].payload, Json::parse(R"({"message":{"id":"r1","content":"whole"}})"));

  for (StandInReply reply : {StandInReply::text("just text"), StandInReply::json(StandInJson::array({1})),
                             StandInReply::empty(200)}) {
    answerStreamWith(reply);
    outcome = send(newConversation("text please"));
    EXPECT_FALSE(outcome.error) << outcome.errorMessage().toStdString();
    EXPECT_TRUE(outcome.events.empty());
  }
}

TEST_F(LegacyChatTest, AWholeReplyWithoutEndFailsAtItsCap) {
  constexpr qint64 kCap = 8 * 1024 * 1024;  // the longest legacy reply read whole
  const struct {
    const char* name;
    QByteArray contentType;
  } cases[] = {{"json", "application/json"}, {"text", "text/plain"}, {"no type", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = std::make_shared<qint64>(0);
    answerStreamWith(StandInReply::endless(QByteArray(64 * 1024, ' '), c.contentType, written));
    const StreamOutcome outcome = send(newConversation("never ends"));
    EXPECT_EQ(outcome.errorMessage(), "assistant_reply_too_large");
    EXPECT_TRUE(outcome.events.empty());
    // Read up to the cap (the server writes on until it sees the client go).
    EXPECT_GT(*written, kCap);
  }
  // A reply just below the cap is still read.
  const std::string padding(kCap - 1024, ' ');
  answerStreamWith(StandInReply::text(QByteArray::fromStdString(padding) + R"({"message":{"id":"big"}})",
                                      200, "application/json"));
  const StreamOutcome outcome = send(newConversation("large but whole"));
  ASSERT_FALSE(outcome.error) << outcome.errorMessage().toStdString();
  ASSERT_EQ(outcome.events.size(), 1u);
  EXPECT_EQ(outcome.events[0].response->message.id, "big");
}

TEST_F(LegacyChatTest, AModelListThatIsNotJsonIsAFailure) {
  const struct {
    const char* name;
    StandInReply reply;
    bool fails;
  } cases[] = {
      {"an html page", StandInReply::text("<html>Sign in to the proxy</html>", 200, "text/html"), true},
      {"cut-off json", StandInReply::text(R"({"models":[{"id":"a")", 200, "application/json"), true},
      {"a json text", StandInReply::json(StandInJson("models")), false},
      {"an empty object", StandInReply::json(StandInJson::object()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.platform.server().reply("GET", QStringLiteral("/api/models"), c.reply);
    if (!c.fails) {
      EXPECT_TRUE(test::await(service->loadModels()).isEmpty());
      continue;
    }
    try {
      test::await(service->loadModels());
      ADD_FAILURE() << "an unreadable list read as no models";
    } catch (const ApiRequestException& e) {
      EXPECT_EQ(e.message(), "model_list_failed");
    }
  }
}

TEST_F(LegacyChatTest, FramesMapOntoEventsAndTheReaderGoesOnAfterDone) {
  std::vector<StandInEvent> events = {
      StandInEvent::json({{"session_id", "s"}}, 0, "pending"),
      StandInEvent::json({{"runId", "r"}}, 0, "run"),
      StandInEvent::text("plain words", 0, "delta"),
      StandInEvent::json({{"content", "working"}}, 0, "progress"),
      StandInEvent::json({{"step", 2}}, 0, "progress"),
      StandInEvent::text("", 0, "reset"),
      StandInEvent::json({{"file", "a"}}, 0, "artifact_ready"),
      StandInEvent::json({{"file", "b"}}, 0, "file_ready"),
      StandInEvent::json({{"message", "not an object"}}, 0, "done"),
      StandInEvent::text("went wrong", 0, "error"),
      StandInEvent::json({{"error", "quota"}}, 0, "error"),
      StandInEvent::json({{"x", 1}}, 0, "custom"),
      StandInEvent::text("untyped"),
  };
  answerStreamWith(StandInReply::events(events));
  const StreamOutcome outcome = send(newConversation("events"));
  ASSERT_FALSE(outcome.error) << outcome.errorMessage().toStdString();
  using T = ChatStreamEventType;
  ASSERT_EQ(typesOf(outcome.events), (std::vector<T>{T::pending, T::run, T::delta, T::progress, T::progress, T::reset,
                                                     T::artifactReady, T::artifactReady, T::done, T::error, T::error,
                                                     T::unknown, T::unknown}));
  const auto& e = outcome.events;
  EXPECT_EQ(e[0].payload, Json::parse(R"({"session_id":"s"})"));
  EXPECT_EQ(e[2].content, "plain words");
  EXPECT_EQ(e[2].payload, Json::object());
  EXPECT_EQ(e[3].content, "working");
  EXPECT_FALSE(e[4].content.has_value());
  EXPECT_EQ(e[7].payload, Json::parse(R"({"file":"b"})"));
  ASSERT_TRUE(e[8].response.has_value());
  EXPECT_TRUE(e[8].response->message.id.startsWith("message-"));
  EXPECT_EQ(e[9].error, "went wrong");
  EXPECT_EQ(e[10].error, "quota");
  for (const ChatStreamEvent& event : e) EXPECT_TRUE(event.payload.has_value());
}

TEST_F(LegacyChatTest, ABodyThatBreaksOffIsAFailureWithoutStatus) {
  // The connection drops once the client has read what came, as a lost network does. (A close
  // that arrives together with the last bytes can pass in Qt for a complete chunked body.)
  auto channel = std::make_shared<test::StandInStreamChannel>();
  std::vector<StandInEvent> events = {StandInEvent::json({{"content", "a "}}, 0, "delta"),
                                      StandInEvent::json({{"content", "b "}}, 0, "delta")};
  answerStreamWith(StandInReply::events(events).withChannel(channel));
  StreamReader reader(service->sendMessageStream(newConversation("drop")));
  ASSERT_TRUE(test::await(reader.next()));
  ASSERT_TRUE(test::await(reader.next()));
  channel->drop();
  try {
    test::await(reader.next());
    ADD_FAILURE() << "the stream ended as if complete";
  } catch (const ApiRequestException& e) {
    EXPECT_FALSE(e.statusCode().has_value());
    EXPECT_FALSE(e.message().isEmpty());
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.message(), e.cause()->description());
  }
}

TEST_F(LegacyChatTest, ClientErrorsReachTheStreamUnchanged) {
  env.chat().organization(org).billingCode = QStringLiteral("subscription_required");
  const StreamOutcome outcome = send(newConversation("pay first"));
  ASSERT_TRUE(outcome.error);
  EXPECT_THROW(std::rethrow_exception(outcome.error), ApiBillingRequiredException);

  env.chat().organization(org).billingCode.clear();
  env.platform.server().injectFault("POST", "/api/assistant/chat", StandInFault::httpError(503, {{"message", "busy"}}));
  const StreamOutcome failed = send(newConversation("busy"));
  try {
    std::rethrow_exception(failed.error);
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 503);
    EXPECT_EQ(e.message(), "busy");
  }
}

// --- images through the chat ----------------------------------------------------------------

class ChatImageTest : public LegacyChatTest {
 protected:
  test::StandInMediaData& media() { return env.platform.state().feature<test::StandInMediaData>(); }
  int polls() { return static_cast<int>(env.platform.server().requestsTo("GET", "/api/media/generations/gen-1").size()); }
  QString failureOf(QCoro::Task<ChatImageGenerationResult> task, std::optional<int>* status = nullptr) {
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException& e) {
      if (status) *status = e.statusCode();
      return e.message();
    }
    return QStringLiteral("no failure");
  }
};

TEST_F(ChatImageTest, PollsUntilTheJobSucceeds) {
  const ChatImageGenerationResult result = test::await(service->generateImage("gemini-2.5-flash-image", "a red fox"));
  EXPECT_EQ(result.id, "gen-1");
  ASSERT_EQ(result.urls.size(), 1);
  EXPECT_TRUE(result.urls[0].startsWith(env.platform.baseUrl().toString() + "/images/solid/512x512-"));
  EXPECT_EQ(polls(), 3);
  EXPECT_EQ(encodeJson(env.platform.server().lastRequest("POST", "/api/media/generations")->json),
            R"({"model":"gemini-2.5-flash-image","prompt":"a red fox"})");
}

TEST_F(ChatImageTest, ReadsUrlsAndBase64Images) {
  media().scriptedPolls = {StandInJson::parse(R"({"status":"running"})"), StandInJson::parse(R"({"status":"running"})"),
                           StandInJson::parse(R"({"status":"succeeded","data":[{"url":"  "},{"b64_json":" iVBOR "},
                              "loose",{"url":" https://cdn.example/a.png ","b64_json":"ignored"},{"b64_json":""}]})")};
  const ChatImageGenerationResult result = test::await(service->generateImage("m", "p"));
  EXPECT_EQ(result.urls, (QStringList{"data:image/png;base64,iVBOR", "https://cdn.example/a.png"}));
  EXPECT_EQ(polls(), 3);
}

TEST_F(ChatImageTest, FinalFailuresAndTheirTexts) {
  struct Case {
    const char* poll;
    const char* message;
  };
  const Case cases[] = {
      {R"({"status":"reconciling","error":"Safety check failed"})", "Safety check failed"},
      {R"({"status":"failed"})", "Image generation failed"},
      {R"({"status":"succeeded","data":[{"url":" "}]})", "No image returned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poll);
    env.platform.server().clearRequests();
    media().generations.clear();
    media().nextNumber = 1;
    media().scriptedPolls = {StandInJson::parse(c.poll)};
    EXPECT_EQ(failureOf(service->generateImage("m", "p")), c.message);
    EXPECT_EQ(polls(), 1);
  }
}

TEST_F(ChatImageTest, GivesUpAtTheDeadlineOfTheClock) {
  media().scriptedPolls = {StandInJson::parse(R"({"status":"running"})")};
  media().onPoll = [this](const test::StandInMediaGeneration&) { clock.advanceSeconds(60); };
  EXPECT_EQ(failureOf(service->generateImage("m", "p")), "Image generation timed out");
  EXPECT_EQ(polls(), 3);  // at 60 s, 120 s and 180 s after creation
}

TEST_F(ChatImageTest, AFailedPollFailsAtOnce) {
  env.platform.server().injectFault("GET", "/api/media/generations/{id}", StandInFault::httpError(500));
  std::optional<int> status;
  failureOf(service->generateImage("m", "p"), &status);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(polls(), 1);
}

TEST_F(ChatImageTest, AJobWithoutIdFailsWithItsBody) {
  env.platform.server().reply("POST", "/api/media/generations", StandInReply::json({{"id", ""}, {"status", "queued"}}));
  try {
    test::await(service->generateImage("m", "p"));
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.message(), "Image generation failed");
    EXPECT_FALSE(e.statusCode().has_value());
    EXPECT_EQ(e.payload(), Json::parse(R"({"id":"","status":"queued"})"));
  }
  EXPECT_EQ(polls(), 0);
}

TEST_F(ChatImageTest, TheFirstPollWaitsOneInterval) {
  ChatService slow(env.api.get(), std::chrono::milliseconds(200), std::chrono::seconds(180),
                   std::chrono::seconds(30), &clock);
  test::await(slow.generateImage("m", "p"));
  const StandInRequest* created = env.platform.server().lastRequest("POST", "/api/media/generations");
  const std::vector<StandInRequest> sent = env.platform.server().requestsTo("GET", "/api/media/generations/gen-1");
  ASSERT_EQ(sent.size(), 3u);
  // Qt's coarse timers may fire up to 5 % early.
  EXPECT_GE(created->receivedAt.msecsTo(sent[0].receivedAt), 180);
}

// --- feedback -------------------------------------------------------------------------------

TEST_F(LegacyChatTest, RatingsAndReportsForEveryTargetGoToOnePathWithoutConsent) {
  int consentAsked = 0;
  env.api->setOnAiSharingConsent([&consentAsked]() -> QCoro::Task<void> {
    ++consentAsked;
    co_return;
  });
  const std::pair<ChatFeedbackTargetType, const char*> targets[] = {
      {ChatFeedbackTargetType::chatMessage, "chat_message"},
      {ChatFeedbackTargetType::imageGeneration, "image_generation"},
      {ChatFeedbackTargetType::agenticRun, "agentic_run"},
  };
  for (const auto& [type, wire] : targets) {
    SCOPED_TRACE(wire);
    const ChatFeedbackResult rated = test::await(service->rateMessage(ChatFeedbackRating::up, "s1", "t1", type));
    EXPECT_EQ(rated.rating, ChatFeedbackRating::up);
    EXPECT_EQ(encodeJson(env.platform.server().lastRequest("POST", "/api/assistant/chat/feedback")->json),
              QStringLiteral(R"({"action":"rate","session_id":"s1","target_type":"%1","target_id":"t1","rating":"up"})")
                  .arg(wire));
    const ChatFeedbackResult cleared = test::await(service->rateMessage(std::nullopt, "s1", "t1", type));
    EXPECT_FALSE(cleared.rating.has_value());
    EXPECT_EQ(env.platform.server().lastRequest("POST", "/api/assistant/chat/feedback")->json["rating"], nullptr);
    EXPECT_TRUE(env.platform.server().lastRequest("POST", "/api/assistant/chat/feedback")->json.contains("rating"));
  }

  ChatFeedbackResult reported =
      test::await(service->reportMessage(QStringLiteral("   "), ChatReportReason::selfHarm, "agentic:r:t", "run-1",
                                         ChatFeedbackTargetType::agenticRun));
  EXPECT_TRUE(reported.reported);
  EXPECT_EQ(encodeJson(env.platform.server().lastRequest("POST", "/api/assistant/chat/feedback")->json),
            R"({"action":"report","session_id":"agentic:r:t","target_type":"agentic_run","target_id":"run-1","reason":"self_harm"})");
  test::await(service->reportMessage(QStringLiteral("  too real \n"), ChatReportReason::other, "s1", "t1",
                                     ChatFeedbackTargetType::chatMessage));
  EXPECT_EQ(env.platform.server().lastRequest("POST", "/api/assistant/chat/feedback")->json["details"], "too real");
  test::await(service->reportMessage(std::nullopt, ChatReportReason::other, "s1", "t2",
                                     ChatFeedbackTargetType::chatMessage));
  EXPECT_FALSE(env.platform.server().lastRequest("POST", "/api/assistant/chat/feedback")->json.contains("details"));

  const auto& stored = env.chat().organization(org).feedback;
  ASSERT_TRUE(stored.count("agentic_run:run-1"));
  EXPECT_TRUE(stored.at("agentic_run:run-1").reported);
  EXPECT_EQ(stored.at("agentic_run:run-1").reason, "self_harm");
  EXPECT_EQ(stored.at("chat_message:t1").details, "too real");
  EXPECT_FALSE(stored.at("chat_message:t1").rating.has_value());
  EXPECT_EQ(consentAsked, 0);
}

TEST_F(LegacyChatTest, SendsAndImagesWaitForConsentFirst) {
  env.api->setOnAiSharingConsent([]() -> QCoro::Task<void> {
    throw ApiRequestException(QStringLiteral("AI data sharing was not allowed. Nothing was sent."));
    co_return;
  });
  const StreamOutcome outcome = send(newConversation("hi"));
  EXPECT_EQ(outcome.errorMessage(), "AI data sharing was not allowed. Nothing was sent.");
  EXPECT_TRUE(chatPosts().empty());
  EXPECT_THROW(test::await(service->generateImage("m", "p")), ApiRequestException);
  EXPECT_EQ(env.platform.server().countOf("POST", "/api/media/generations"), 0);
}

}  // namespace
}  // namespace vorlix
