#include "app/features/chat/chat_service.h"

#include <gtest/gtest.h>

#include "app/core/net/api_request_exception.h"
#include "app/core/errors.h"
#include "tests/history/history_fixture.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

using test::StandInChatRoom;
using test::StandInChatSession;
using test::StandInFault;
using test::StandInJson;
using test::StandInReply;

QDateTime at(int day, int hour, int minute = 0) { return QDateTime(QDate(2026, 1, day), QTime(hour, minute), Qt::UTC); }

QStringList idsOf(const QList<AssistantSessionSummary>& list) {
  QStringList ids;
  for (const auto& s : list) ids.append(s.id);
  return ids;
}

// --- the value types ------------------------------------------------------------------------

TEST(ChatModelInfoTest, ReadsEntriesLeniently) {
  struct Case {
    const char* json;
    const char* id;
    const char* label;
    bool isDefault;
    const char* provider;
    const char* category;
    bool unavailable;
  };
  const Case cases[] = {
      {R"({"model":"gpt-4o-mini"})", "gpt-4o-mini", "GPT 4o Mini", false, "openai", "general", false},
      {R"({"name":"anthropic/claude-sonnet-4-5","is_default":"TRUE "})", "anthropic/claude-sonnet-4-5",
       "Claude Sonnet 4.5", true, "anthropic", "general", false},
      {R"({"name":"deepseek_r1","is_default":1,"unavailable":"true"})", "deepseek_r1", "DeepSeek R1", false,
       "deepseek", "general", false},
      {R"({"name":"x","provider_config":{"logo_key":"OpenAI","is_default":true},"unavailable":true})", "x", "X",
       true, "openai", "general", true},
      {R"({"name":"ollama/llama3","label":""})", "ollama/llama3", "", false, "ollama", "general", false},
      {R"({"name":"meta-llama/llama-3","display_name":"Llama"})", "meta-llama/llama-3", "Llama", false, "meta",
       "general", false},
      {R"({"name":"o3-mini"})", "o3-mini", "O3 Mini", false, "openai", "general", false},
      {R"({"name":"solo3","category":"Chat","model_type":"image"})", "solo3", "Solo3", false, "generic", "image",
       false},
      {R"({"name":"solo3","category":"Chat"})", "solo3", "Solo3", false, "generic", "general", false},
      {R"({"name":"vorlix-auto-free","label":"ignored"})", "vorlix-auto-free", "Auto (Free)", false, "generic",
       "general", false},
      {R"({"id":7,"label":"No id"})", "", "No id", false, "generic", "general", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ChatModelInfo model = ChatModelInfo::fromJson(Json::parse(c.json));
    EXPECT_EQ(model.id, QString::fromLatin1(c.id));
    EXPECT_EQ(model.label, QString::fromLatin1(c.label));
    EXPECT_EQ(model.isDefault, c.isDefault);
    EXPECT_EQ(model.provider, QString::fromLatin1(c.provider));
    EXPECT_EQ(model.category, QString::fromLatin1(c.category));
    EXPECT_EQ(model.unavailable, c.unavailable);
  }
}

TEST(ChatModelInfoTest, ProviderKeysByRuleOrder) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"zai-org/glm-4.5", nullptr, "zai"},      {"sd_turbo", nullptr, "stability"},
      {"sd", nullptr, "generic"},               {"wan2.1-t2v", nullptr, "alibabacloud"},
      {"amazon.nova-pro", nullptr, "nova"},     {"x-ai/grok-4", nullptr, "grok"},
      {"my-model", "Anthropic", "anthropic"},   {"qwen-max", "dashscope", "qwen"},
      {"custom", "Bedrock", "amazon"},          {"gpt", nullptr, "openai"},
  };
  for (const auto& [id, provider, key] : cases) {
    const std::optional<QString> p = provider ? std::optional<QString>(QString::fromLatin1(provider)) : std::nullopt;
    EXPECT_EQ(providerKeyFor(QString::fromLatin1(id), p, Json()), QString::fromLatin1(key)) << id;
  }
}

TEST(ChatModelInfoTest, ImageInputAndImageGeneration) {
  const auto image = ChatModelInfo::fromJson(
      Json::parse(R"({"name":"m","provider_config":{"modalities":{"input":[" Image ","text"]}}})"));
  EXPECT_TRUE(image.supportsImageInput);
  EXPECT_FALSE(image.isImageGenerationModel());
  const auto autoFree = ChatModelInfo::fromJson(
      Json::parse(R"({"name":"vorlix-auto-free","provider_config":{"modalities":{"input":["image"]}}})"));
  EXPECT_FALSE(autoFree.supportsImageInput);
  EXPECT_TRUE(ChatModelInfo::fromJson(Json::parse(R"({"name":"m","category":"image"})")).isImageGenerationModel());
  EXPECT_FALSE(ChatModelInfo::fromJson(Json::parse(R"({"name":"m","category":"image","model_type":"chat"})"))
                   .isImageGenerationModel());
}

TEST(ChatModelInfoTest, HumanizesModelNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"anthropic/claude-sonnet-4-5", "Claude Sonnet 4.5"},
      {"gpt-4o-mini", "GPT 4o Mini"},
      {"deepseek_r1", "DeepSeek R1"},
      {"us.anthropic.claude-3-5-haiku-v1.0", "Claude 3.5 Haiku V1.0"},
      {"  sdxl__turbo--hd ", "SDXL Turbo HD"},
      {"model.v2.x", "Model V2 X"},
      {"4-5-6", "4.5 6"},
  };
  for (const auto& [raw, label] : cases) {
    EXPECT_EQ(humanizeModelName(QString::fromLatin1(raw)), QString::fromLatin1(label)) << raw;
  }
  EXPECT_EQ(humanizeModelName(QStringLiteral(" - _ ")), std::nullopt);
  EXPECT_EQ(humanizeModelName(QStringLiteral("vendor/")), std::nullopt);
}

TEST(AssistantSessionSummaryTest, ReadsLegacyEntries) {
  test::TestClock clock(at(15, 9));
  const auto full = AssistantSessionSummary::fromJson(
      Json::parse(R"({"session_id":"s1","id":"x","title":"Trip","updated_at":"2026-01-10T08:30:00Z","preview":"p"})"),
      clock);
  EXPECT_EQ(full.id, "s1");
  EXPECT_EQ(full.title, "Trip");
  EXPECT_EQ(full.updatedAt, at(10, 8, 30));
  EXPECT_EQ(full.preview, "p");

  const auto sparse = AssistantSessionSummary::fromJson(
      Json::parse(R"({"session_id":5,"id":"s2","title":"","updated_at":"yesterday","first_message":"hi"})"), clock);
  EXPECT_EQ(sparse.id, "s2");
  EXPECT_EQ(sparse.title, "New chat");
  EXPECT_EQ(sparse.updatedAt, clock.now());
  EXPECT_EQ(sparse.preview, "hi");
  EXPECT_EQ(AssistantSessionSummary::fromJson(Json::parse(R"({"title":7})"), clock).preview, "");
}

TEST(AgenticSessionIdTest, RecognisesOnlyTheThreePartForm) {
  EXPECT_EQ(agenticSession(QStringLiteral("agentic:r1:t1")), std::make_pair(QStringLiteral("r1"), QStringLiteral("t1")));
  EXPECT_EQ(agenticSession(QStringLiteral("agentic:r1:")), std::nullopt);
  EXPECT_EQ(agenticSession(QStringLiteral("agentic:r1:t1:x")), std::nullopt);
  EXPECT_EQ(agenticSession(QStringLiteral("native-123")), std::nullopt);
  EXPECT_EQ(agenticSessionId(QStringLiteral("r"), QStringLiteral("t")), "agentic:r:t");
}

// --- against the stand-in -----------------------------------------------------------------------

class ChatServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    org = env.personalOrgId;
    service = std::make_unique<ChatService>(env.api.get(), std::chrono::seconds(2), std::chrono::seconds(180),
                                            std::chrono::seconds(30), &clock);
  }

  void addLegacy(const char* id, const char* title, const QDateTime& updated, const char* preview = "") {
    env.chat().addSession(org, StandInChatSession{QString::fromLatin1(id), QString::fromLatin1(title), updated,
                                                 QString::fromLatin1(preview), {}});
  }

  void enableAgentic() {
    auto& data = env.chat().organization(org);
    data.agenticEnabled = true;
    data.rooms.push_back(StandInChatRoom{"room-1", "thread-1", "Agent room", at(14, 12)});
    data.workspaceGroups = StandInJson::parse(R"([
      {"id":"g1","execution_kind":"agentic","name":"Solo group",
       "chat_threads":[{"id":"t9","title":"ignored","summary":"about it","updated_at":"2026-01-13T10:00:00Z"}]},
      {"id":"g2","execution_kind":"agentic","name":"Pair group",
       "threads":[{"id":"a","title":"First","updated_at":"2026-01-12T10:00:00Z"},
                  {"id":"b","title":"Second","updated_at":"2026-01-11T10:00:00Z"}]},
      {"id":"g3","kind":"default_assistant","name":"Assistant",
       "threads":[{"id":"x1","legacy_session_id":"legacy-1","title":"t","updated_at":"2026-01-01T10:00:00Z"}]},
      {"id":"room-1","execution_kind":"agentic","name":"Dup",
       "threads":[{"id":"thread-1","updated_at":"2026-01-01T10:00:00Z"}]},
      {"id":"g4","kind":"project","name":"Other","threads":[{"id":"z","updated_at":"2026-01-01T10:00:00Z"}]}
    ])");
  }

  test::SignedInSession env;
  test::TestClock clock{at(15, 9)};
  QString org;
  std::unique_ptr<ChatService> service;
};

TEST_F(ChatServiceTest, LoadModelsKeepsEnabledChatAndImageModelsInServerOrder) {
  const QList<ChatModelInfo> models = test::await(service->loadModels());
  QStringList ids;
  for (const auto& m : models) ids.append(m.id);
  EXPECT_EQ(ids, QStringList({"vorlix-auto-free", "anthropic/claude-sonnet-4-5", "gpt-4o-mini", "gemini-2.5-flash-image"}));
  EXPECT_EQ(models[0].label, "Auto (Free)");
  EXPECT_EQ(models[1].provider, "anthropic");
  EXPECT_TRUE(models[2].supportsImageInput);
  EXPECT_TRUE(models[3].isImageGenerationModel());
  EXPECT_EQ(env.platform.server().lastRequest("GET", "/api/models")->header("x-org-id"), org.toUtf8());
}

TEST_F(ChatServiceTest, LoadModelsAcceptsAListOrAModelsMapAndNothingElse) {
  struct Case {
    const char* body;
    int count;
  };
  const Case cases[] = {
      {R"([{"name":"a"},{"name":"b","model_type":null},{"name":"c","model_type":" Chat "},{"name":"d","model_type":3}])", 3},
      {R"({"models":[{"name":"a","enabled":"false"},{"name":"b","enabled":false},"text",{"model_type":"chat"}]})", 1},
      {R"({"models":{"name":"a"}})", 0},
      {R"({"data":[{"name":"a"}]})", 0},
      {R"("models")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    env.platform.server().reply("GET", "/api/models", StandInReply::json(StandInJson::parse(c.body)));
    EXPECT_EQ(test::await(service->loadModels()).size(), c.count);
  }
}

TEST_F(ChatServiceTest, LegacySessionsAloneWhenAgenticAccessIsOff) {
  addLegacy("old", "Old", at(10, 9));
  addLegacy("new", "", at(14, 9), "latest words");
  const QList<AssistantSessionSummary> list = test::await(service->loadSessions());
  ASSERT_EQ(idsOf(list), QStringList({"new", "old"}));
  EXPECT_EQ(list[0].title, "New chat");
  EXPECT_EQ(list[0].preview, "latest words");
  EXPECT_EQ(list[0].updatedAt, at(14, 9));
  EXPECT_EQ(env.countOf("GET", "/api/chat/agentic-access"), 1);
  EXPECT_EQ(env.countOf("GET", "/api/chat/rooms"), 0);
  EXPECT_EQ(env.countOf("GET", "/api/chat/workspace"), 0);
}

TEST_F(ChatServiceTest, AgenticConversationsMergeWithLegacyOnesNewestFirst) {
  enableAgentic();
  addLegacy("legacy-1", "Legacy wins", at(9, 9));
  addLegacy("legacy-2", "Plain legacy", at(13, 11));
  const QList<AssistantSessionSummary> list = test::await(service->loadSessions());
  EXPECT_EQ(idsOf(list), QStringList({"agentic:room-1:thread-1", "legacy-2", "agentic:g1:t9", "agentic:g2:a",
                                      "agentic:g2:b", "legacy-1"}));
  EXPECT_EQ(list[0].title, "Agent room");
  EXPECT_EQ(list[0].preview, "");
  EXPECT_EQ(list[2].title, "Solo group");  // one thread: the group's name
  EXPECT_EQ(list[2].preview, "about it");
  EXPECT_EQ(list[3].title, "First");  // two threads: their own titles
  EXPECT_EQ(list[4].title, "Second");
  EXPECT_EQ(list[5].title, "Legacy wins");  // listed once, as the legacy entry
  EXPECT_EQ(list[5].updatedAt, at(9, 9));
}

TEST_F(ChatServiceTest, LegacyAnswerWithoutSessionsGivesAnEmptyListEvenWithAgenticAccess) {
  enableAgentic();
  env.platform.server().reply("GET", "/api/assistant/sessions", StandInReply::json({{"items", StandInJson::array()}}));
  EXPECT_TRUE(test::await(service->loadSessions()).isEmpty());
}

TEST_F(ChatServiceTest, AccessAnswerIsTrustedForItsLifetimeWithinOneScope) {
  EXPECT_TRUE(test::await(service->loadSessions()).isEmpty());
  clock.advanceSeconds(29);
  test::await(service->loadSessions());
  EXPECT_EQ(env.countOf("GET", "/api/chat/agentic-access"), 1);
  clock.advanceSeconds(2);
  test::await(service->loadSessions());
  EXPECT_EQ(env.countOf("GET", "/api/chat/agentic-access"), 2);

  // Another organisation is another scope: asked at once.
  const QString team = env.addTeamOrganization(QStringLiteral("Team"));
  test::await(env.session->loadProfile());
  test::await(env.session->switchOrg(team));
  test::await(service->loadSessions());
  EXPECT_EQ(env.countOf("GET", "/api/chat/agentic-access"), 3);
  EXPECT_EQ(env.platform.server().lastRequest("GET", "/api/chat/agentic-access")->header("x-org-id"), team.toUtf8());
}

TEST_F(ChatServiceTest, ConcurrentAccessChecksShareOneRequest) {
  env.platform.server().injectFault("GET", "/api/chat/agentic-access", StandInFault::delay(100));
  auto first = service->agenticEnabled();
  auto second = service->agenticEnabled();
  EXPECT_FALSE(test::await(std::move(first)));
  EXPECT_FALSE(test::await(std::move(second)));
  EXPECT_EQ(env.countOf("GET", "/api/chat/agentic-access"), 1);
}

TEST_F(ChatServiceTest, AFailedAccessCheckFailsTheHistoryLoad) {
  addLegacy("s", "S", at(10, 9));
  env.platform.server().reply("GET", "/api/chat/agentic-access", StandInReply::json({{"enabled", "true"}}));
  try {
    test::await(service->loadSessions());
    FAIL() << "expected a failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.message(), "agentic_chat_projection_failed");
    EXPECT_EQ(e.statusCode(), std::nullopt);
  }
  env.platform.server().reply("GET", "/api/chat/agentic-access", StandInReply::error(500, QStringLiteral("boom")));
  try {
    test::await(service->loadSessions());
    FAIL() << "expected a failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 500);
  }
}

TEST_F(ChatServiceTest, MalformedAgenticRecordsFailTheLoad) {
  enableAgentic();
  env.chat().organization(org).workspaceGroups =
      StandInJson::parse(R"([{"id":"g","execution_kind":"agentic","name":"N","threads":[{"id":"t","updated_at":"soon"}]}])");
  EXPECT_THROW(test::await(service->loadSessions()), FormatException);
  env.chat().organization(org).workspaceGroups =
      StandInJson::parse(R"([{"id":"g","execution_kind":"agentic","name":"","threads":[{"id":"t","updated_at":"2026-01-01T00:00:00Z"}]}])");
  EXPECT_THROW(test::await(service->loadSessions()), ApiRequestException);
  env.platform.server().reply("GET", "/api/chat/workspace", StandInReply::json({{"groups", nullptr}}));
  EXPECT_THROW(test::await(service->loadSessions()), ApiRequestException);
}

TEST_F(ChatServiceTest, BillingRefusalOfTheSessionsRequestIsTheBillingException) {
  env.chat().organization(org).billingCode = QStringLiteral("subscription_required");
  EXPECT_THROW(test::await(service->loadSessions()), ApiBillingRequiredException);
  EXPECT_THROW(test::await(service->loadModels()), ApiBillingRequiredException);
}

}  // namespace
}  // namespace vorlix
