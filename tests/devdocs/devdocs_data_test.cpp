// The docs records and their readers, the built-in pages and the guide's data and snippets.
#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/features/developer_docs/developer_docs_guide.h"
#include "app/features/developer_docs/developer_docs_guide_models.h"
#include "app/features/developer_docs/developer_docs_models.h"
#include "tests/devdocs/devdocs_fixture.h"
#include "tests/support/standin/chat_routes.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInFault;
using test::StandInRequest;
using test::waitUntil;

Json parse(const char* text) { return Json::parse(text); }

TEST(DocsReadersTest, IntegersRoundHalvesAwayFromZero) {
  const struct {
    const char* json;
    qint64 expected;
  } cases[] = {
      {"7", 7},          {"3.5", 4},        {"-2.5", -3},    {"\"12\"", 12},   {"\" 12 \"", 12},
      {"\"12.5\"", 13},  {"\"-2.5\"", -3},  {"\"7.5\"", 8},  {"true", 0},      {"\"abc\"", 0},
      {"null", 0},       {"{}", 0},         {"\"NaN\"", 0},  {"\"Infinity\"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_docs_detail::intValue(parse(c.json)), c.expected) << c.json;
    EXPECT_EQ(DeveloperDocListItem::fromJson(Json{{"order", parse(c.json)}}).order, c.expected) << c.json;
  }
}

TEST(DocsReadersTest, ListItemsReadLeniently) {
  const struct {
    const char* json;
    const char* slugPath;
    bool fallback;
    const char* title;
  } cases[] = {
      {R"({"slug": ["api-key", "integration-guide"]})", "api-key/integration-guide", false, ""},
      {R"({"slug": ["a", 5, "b"], "slugPath": "", "localeFallback": "true"})", "a/b", false, ""},
      {R"({"slug": ["a"], "slugPath": "x/y", "localeFallback": true, "title": 5})", "x/y", true, ""},
      {R"({"slug": "a/b", "title": " Keys "})", "", false, " Keys "},
  };
  for (const auto& c : cases) {
    const DeveloperDocListItem item = DeveloperDocListItem::fromJson(parse(c.json));
    EXPECT_EQ(item.slugPath, QString::fromUtf8(c.slugPath)) << c.json;
    EXPECT_EQ(item.localeFallback, c.fallback) << c.json;
    EXPECT_EQ(item.title, QString::fromUtf8(c.title)) << c.json;
  }
}

TEST(DocsReadersTest, ResponseOfUnexpectedShapeTakesDefaults) {
  const DeveloperDocsResponse empty = DeveloperDocsResponse::fromJson(parse(
      R"({"page": [1], "pages": [1, {"title": "A"}], "previous": "x", "next": {"title": "N"}, "toc": {}, "specialSection": 3})"));
  EXPECT_TRUE(empty.page.title.isEmpty());
  EXPECT_TRUE(empty.page.body.isEmpty());
  EXPECT_EQ(empty.page.order, 0);
  EXPECT_FALSE(empty.page.localeFallback);
  ASSERT_EQ(empty.pages.size(), 1);
  EXPECT_EQ(empty.pages[0].title, "A");
  EXPECT_FALSE(empty.previous);
  ASSERT_TRUE(empty.next);
  EXPECT_EQ(empty.next->title, "N");
  EXPECT_TRUE(empty.toc.isEmpty());
  EXPECT_TRUE(empty.specialSection.isEmpty());
  EXPECT_TRUE(DeveloperDocsResponse::fromJson(nullptr).pages.isEmpty());
}

TEST(DocsTocTest, HeadingsOfTwoOrThreeMarksMakeTheContents) {
  const QString body = QStringLiteral(
      "# Title\n## Setup & run\ntext\n   ### Step 2  \n#### no\n##Title\n```\n## fenced\n```\n## 快速开始\n### API & SDK\n");
  const QList<DeveloperDocTocItem> toc = developer_docs_detail::tocForBody(body);
  const struct {
    int level;
    const char* text;
    const char* slug;
  } expected[] = {
      {2, "Setup & run", "setup-run"}, {3, "Step 2", "step-2"}, {2, "fenced", "fenced"},
      {2, "快速开始", "section-4"},    {3, "API & SDK", "api-sdk"},
  };
  ASSERT_EQ(toc.size(), qsizetype(std::size(expected)));
  for (qsizetype i = 0; i < toc.size(); ++i) {
    EXPECT_EQ(toc[i].level, expected[i].level) << i;
    EXPECT_EQ(toc[i].text, QString::fromUtf8(expected[i].text)) << i;
    EXPECT_EQ(toc[i].slug, QString::fromUtf8(expected[i].slug)) << i;
  }
}

TEST(DocsTocTest, SlugsKeepAsciiLettersAndDigits) {
  const struct {
    const char* text;
    int index;
    const char* slug;
  } cases[] = {
      {"Track usage and costs", 0, "track-usage-and-costs"}, {"--A--b--", 0, "a-b"}, {"Ünïcode 2", 0, "n-code-2"},
      {"创建并保护密钥", 0, "section-1"}, {"!!!", 6, "section-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_docs_detail::tocSlug(QString::fromUtf8(c.text), c.index), QString::fromUtf8(c.slug)) << c.text;
  }
}

class DocsServiceTest : public test::DevDocsFixture {
 protected:
  void notFound() { answer("GET", "/api/docs/mobile", StandInReply::error(404, QStringLiteral("not_found"))); }
};

TEST_F(DocsServiceTest, ServesThePlatformsPagesAndSendsTheSlugUntrimmed) {
  const DeveloperDocsResponse list = test::await(docs->loadDocs(QStringLiteral("en")));
  EXPECT_EQ(list.pages.size(), 6);
  EXPECT_EQ(list.sidebar.size(), 3);
  const StandInRequest* sent = server().lastRequest("GET", QStringLiteral("/api/docs/mobile"));
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->hasQuery(QStringLiteral("slug")));
  EXPECT_EQ(sent->queryValue(QStringLiteral("locale")), "en");

  const DeveloperDocsResponse guidePage =
      test::await(docs->loadDocs(QStringLiteral("zh"), QStringLiteral("api-key/integration-guide")));
  EXPECT_EQ(guidePage.page.title, "集成指南");
  EXPECT_EQ(guidePage.specialSection, kIntegrationGuideSection);

  EXPECT_THROW(test::await(docs->loadDocs(QStringLiteral("en"), QStringLiteral(" quickstart "))), ApiRequestException);
  sent = server().lastRequest("GET", QStringLiteral("/api/docs/mobile"));
  EXPECT_EQ(sent->queryValue(QStringLiteral("slug")), " quickstart ");
  test::await(docs->loadDocs(QStringLiteral("en"), QString()));
  EXPECT_FALSE(server().lastRequest("GET", QStringLiteral("/api/docs/mobile"))->hasQuery(QStringLiteral("slug")));
}

TEST_F(DocsServiceTest, ANotFoundServesTheBuiltInPages) {
  notFound();
  const struct {
    const char* locale;
    std::optional<QString> slug;
    const char* title;
    const char* previous;  // "" none
    const char* next;
    bool guide;
    const char* tocText;
    const char* tocSlug;
  } cases[] = {
      {"zh", QStringLiteral("api-key/integration-guide"), "集成指南", "", "用量与计费", true, "创建并保护密钥", "section-1"},
      {"en", std::nullopt, "API key integration", "", "Usage and billing", true, "Create and protect keys",
       "create-and-protect-keys"},
      {"en", QStringLiteral("billing"), "Usage and billing", "API key integration", "", false, "Track usage and costs",
       "track-usage-and-costs"},
      {"en", QStringLiteral(" billing "), "Usage and billing", "API key integration", "", false,
       "Track usage and costs", "track-usage-and-costs"},
      {"zh-CN", QStringLiteral("billing"), "Usage and billing", "API key integration", "", false,
       "Track usage and costs", "track-usage-and-costs"},
  };
  for (const auto& c : cases) {
    const DeveloperDocsResponse r = test::await(docs->loadDocs(QString::fromLatin1(c.locale), c.slug));
    const std::string what = std::string(c.locale) + " " + c.slug.value_or(QStringLiteral("-")).toStdString();
    EXPECT_EQ(r.page.title, QString::fromUtf8(c.title)) << what;
    EXPECT_EQ(r.previous ? r.previous->title : QString(), QString::fromUtf8(c.previous)) << what;
    EXPECT_EQ(r.next ? r.next->title : QString(), QString::fromUtf8(c.next)) << what;
    EXPECT_EQ(r.specialSection == kIntegrationGuideSection, c.guide) << what;
    ASSERT_EQ(r.toc.size(), 1) << what;
    EXPECT_EQ(r.toc[0].text, QString::fromUtf8(c.tocText)) << what;
    EXPECT_EQ(r.toc[0].level, 2) << what;
    EXPECT_EQ(r.toc[0].slug, QString::fromUtf8(c.tocSlug)) << what;
    EXPECT_TRUE(r.page.localeFallback) << what;
    ASSERT_EQ(r.sidebar.size(), 2) << what;
    EXPECT_EQ(r.sidebar[0].items.size(), 1) << what;
    EXPECT_EQ(r.pages.size(), 2) << what;
  }
  const DeveloperDocsResponse zh = test::await(docs->loadDocs(QStringLiteral("zh")));
  EXPECT_EQ(zh.sidebar[1].label, "计费");
  EXPECT_TRUE(zh.page.body.startsWith(QStringLiteral("## 创建并保护密钥\n\n")));
  EXPECT_TRUE(zh.page.body.endsWith(QStringLiteral("撤销不再使用的密钥。\n")));
  EXPECT_EQ(zh.page.href, "/dashboard/docs/api-key/integration-guide");
}

TEST_F(DocsServiceTest, OtherFailuresPassUnchanged) {
  notFound();
  try {
    test::await(docs->loadDocs(QStringLiteral("en"), QStringLiteral("quickstart")));
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 404);
  }
  answer("GET", "/api/docs/mobile", StandInReply::error(500, QStringLiteral("boom")));
  try {
    test::await(docs->loadDocs(QStringLiteral("en"), QStringLiteral("billing")));
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), 500);
  }
  answer("GET", "/api/docs/mobile", StandInReply::error(401, QStringLiteral("unauthorized")));
  EXPECT_THROW(test::await(docs->loadDocs(QStringLiteral("en"), QStringLiteral("billing"))), ApiLoginRequiredException);
}

TEST(GuideKeyTest, TheFirstActiveGatewayKeyWithAPrefixIsMasked) {
  const QString bullets(24, QChar(0x2022));
  const struct {
    const char* rows;
    QString expected;
  } cases[] = {
      {"[]", QStringLiteral("drk-your-api-key")},
      {"{}", QStringLiteral("drk-your-api-key")},
      {R"([{"status": "revoked", "token_type": "gateway", "display_prefix": "drk-r"},
           {"status": "active", "token_type": "platform", "display_prefix": "drk-p"},
           {"status": "Active", "token_type": "gateway", "display_prefix": "drk-c"}])",
       QStringLiteral("drk-your-api-key")},
      {R"([{"status": "active", "token_type": "gateway", "display_prefix": ""},
           {"status": "active", "token_type": "gateway", "display_prefix": "drk-ab12"}])",
       QStringLiteral("drk-ab12") + bullets},
      {R"([{"status": "active", "tokenType": "gateway", "displayPrefix": "drk-cc"}])", QStringLiteral("drk-cc") + bullets},
      {R"([{"status": "active", "token_type": null, "tokenType": "gateway", "display_prefix": "drk-n"}])",
       QStringLiteral("drk-n") + bullets},
      {R"([{"status": "active", "token_type": "", "tokenType": "gateway", "display_prefix": "drk-e"}])",
       QStringLiteral("drk-your-api-key")},
  };
  for (const auto& c : cases) EXPECT_EQ(developer_docs_detail::maskedGuideKey(parse(c.rows)), c.expected) << c.rows;
}

DeveloperDocsGuideModel model(const char* name, const char* type = "chat", const char* provider = "Vorlix") {
  return {QString::fromUtf8(name), QString::fromUtf8(name), QString::fromUtf8(name), QString::fromUtf8(provider),
          QString::fromUtf8(type), 0};
}

TEST(GuideSnippetsTest, TheSixTextsForAChatModel) {
  const DeveloperDocsSnippetSet set =
      buildDeveloperDocsSnippets(QStringLiteral("KEY"), QStringLiteral(" https://api.example.com// "), model("gpt-4.1-mini"));
  EXPECT_EQ(set.curl,
            "curl https://api.example.com/api/v1/chat/completions \\\n"
            "  -H \"Authorization: Bearer KEY\" \\\n"
            "  -H \"Content-Type: application/json\" \\\n"
            "  -d '{\"model\":\"gpt-4.1-mini\",\"messages\":[{\"role\":\"user\",\"content\":\"Hello\"}]}'");
  EXPECT_EQ(set.python,
            "from openai import OpenAI\nclient = OpenAI(base_url=\"https://api.example.com/api/v1\", api_key=\"KEY\")\n"
            "# model: gpt-4.1-mini\n");
  EXPECT_EQ(set.node,
            "import OpenAI from \"openai\";\nconst client = new OpenAI({ baseURL: \"https://api.example.com/api/v1\", "
            "apiKey: \"KEY\" });\n// model: gpt-4.1-mini\n");
  EXPECT_EQ(set.qoder, "Provider: OpenAI Compatible\nBase URL: https://api.example.com/api/v1\nModel: gpt-4.1-mini");
  EXPECT_EQ(set.trae, "trae_config.yaml\nbase_url: https://api.example.com/api/v1\nmodel: gpt-4.1-mini");
  EXPECT_EQ(set.codeBuddy,
            "~/.codebuddy/models.json\nurl: https://api.example.com/api/v1/chat/completions\nenv: CODEBUDDY_API_KEY\n"
            "model: gpt-4.1-mini");
}

TEST(GuideSnippetsTest, EndpointBodyAndVisionNoteFollowTheModel) {
  const QString note = QStringLiteral(
      "\n# Vision input: use image_url with HTTPS image URLs or data URLs.\n# Example prompt: Describe this image");
  const struct {
    std::optional<DeveloperDocsGuideModel> model;
    const char* endpoint;
    const char* bodyPart;
    bool vision;
  } cases[] = {
      {model("flux", "image"), "/api/v1/images/generations", "\"prompt\":\"A cinematic city at dawn\"", false},
      {model("kling", "video"), "/api/v1/videos/generations", "\"prompt\":\"A product reveal shot\"", false},
      {model("flux", "Image"), "/api/v1/chat/completions", "\"messages\":", false},
      {std::nullopt, "/api/v1/chat/completions", "{\"model\":\"your-model-id\",\"messages\"", false},
      {model("us.anthropic.Claude-3", "chat", "AWS Bedrock"), "/api/v1/chat/completions", "\"messages\":", true},
      {model("amazon.NOVA-pro", "chat", "AWS Bedrock"), "/api/v1/chat/completions", "\"messages\":", true},
      {model("claude-3", "chat", "aws bedrock"), "/api/v1/chat/completions", "\"messages\":", false},
      {model("claude-3", "image", "AWS Bedrock"), "/api/v1/images/generations", "\"prompt\":", false},
  };
  for (const auto& c : cases) {
    const DeveloperDocsSnippetSet set = buildDeveloperDocsSnippets(QStringLiteral("K"), QStringLiteral("https://h"), c.model);
    const QString name = c.model ? c.model->name : QStringLiteral("your-model-id");
    EXPECT_TRUE(set.curl.startsWith(QStringLiteral("curl https://h") + QString::fromLatin1(c.endpoint) + " \\\n")) << name.toStdString();
    EXPECT_TRUE(set.curl.contains(QString::fromUtf8(c.bodyPart))) << name.toStdString();
    EXPECT_EQ(set.curl.endsWith(note), c.vision) << name.toStdString();
    EXPECT_EQ(set.python.endsWith(QStringLiteral("\n") + note), c.vision) << name.toStdString();
    EXPECT_EQ(set.node.endsWith(QStringLiteral("\n") + note), c.vision) << name.toStdString();
    EXPECT_TRUE(set.codeBuddy.contains(QStringLiteral("url: https://h/api/v1/chat/completions\n"))) << name.toStdString();
  }
}

TEST(GuideSnippetsTest, QuotesInANameOrKeyCannotLeaveTheirArgument) {
  const DeveloperDocsSnippetSet set =
      buildDeveloperDocsSnippets(QStringLiteral("k\"\\"), QStringLiteral("https://h"), model("a'b\"c\\d"));
  EXPECT_TRUE(set.curl.contains(QStringLiteral("-d '{\"model\":\"a'\\''b\\\"c\\\\d\",\"messages\"")))
      << set.curl.toStdString();
  EXPECT_TRUE(set.python.contains(QStringLiteral("api_key=\"k\\\"\\\\\")"))) << set.python.toStdString();
  EXPECT_TRUE(set.node.contains(QStringLiteral("apiKey: \"k\\\"\\\\\" })"))) << set.node.toStdString();

  const DeveloperDocsSnippetSet quote = buildDeveloperDocsSnippets(QStringLiteral("K"), QStringLiteral("https://h"), model("a'b"));
  EXPECT_TRUE(quote.curl.endsWith(QStringLiteral("-d '{\"model\":\"a'\\''b\",\"messages\":[{\"role\":\"user\",\"content\":\"Hello\"}]}'")))
      << quote.curl.toStdString();
}

class GuideServiceTest : public test::DevDocsFixture {};

// The kind in a model's subtitle reads in the table's language; " tokens" stays English.
TEST(GuideModelSubtitleTest, TheKindReadsInTheTablesLanguage) {
  const struct {
    const char* type;
    qint64 maxTokens;
    const char* english;
    const char* chinese;
  } cases[] = {
      {"text", 0, "openai • Text", "openai • 文本"},
      {"TEXT", 0, "openai • Text", "openai • 文本"},
      {"chat", 8, "openai • Chat • 8 tokens", "openai • 对话 • 8 tokens"},
      {"embedding", 0, "openai • Embedding", "openai • 嵌入"},
      {"image", 4096, "openai • Image model • 4096 tokens", "openai • 图片模型 • 4096 tokens"},
      {"video", 0, "openai • Video model", "openai • 视频模型"},
      {"Image", 0, "openai • Image", "openai • 图像"},
      {"rerank", 0, "openai • Rerank", "openai • Rerank"},
  };
  for (const auto& c : cases) {
    const DeveloperDocsGuideModel model{"m", "m", "M", "openai", QString::fromLatin1(c.type), c.maxTokens};
    EXPECT_EQ(developer_docs_detail::modelSubtitle(englishStrings, model), QString::fromUtf8(c.english)) << c.type;
    EXPECT_EQ(developer_docs_detail::modelSubtitle(chineseStrings, model), QString::fromUtf8(c.chinese)) << c.type;
  }
}

TEST_F(GuideServiceTest, GatewayRowsMeetThePlatformRecords) {
  answer("GET", "/api/models",
         StandInReply::json(StandInJson::array(
             {{{"id", "p1"}, {"name", "flux"}, {"display_name", "Flux"}, {"provider", "bfl"}, {"model_type", "image"},
               {"max_tokens", 4096}},
              {{"id", "old"}, {"name", "gpt"}, {"provider", "openai"}},
              {{"id", "new"}, {"name", "gpt"}, {"displayName", "GPT"}, {"modelType", "chat"}, {"maxTokens", "7.5"}},
              {{"id", "blank"}, {"name", ""}, {"provider", "nobody"}},
              7})));
  answer("GET", "/api/v1/models",
         StandInReply::json({{"data", StandInJson::array({{{"id", "flux"}},
                                                          {{"id", "gpt"}, {"owned_by", "x"}},
                                                          {{"id", "solo"}, {"owned_by", "acme"}, {"type", "video"}},
                                                          {{"object", "model"}},
                                                          "junk"})}}));
  const DeveloperDocsGuideData data = test::await(guide->loadGuideData());
  EXPECT_EQ(data.maskedKey, QStringLiteral("drk-gw-77c1") + QString(24, QChar(0x2022)));
  ASSERT_EQ(data.models.size(), 4);
  EXPECT_EQ(data.models[0], (DeveloperDocsGuideModel{"p1", "flux", "Flux", "bfl", "image", 4096}));
  EXPECT_EQ(data.models[1], (DeveloperDocsGuideModel{"new", "gpt", "GPT", "x", "chat", 8}));
  EXPECT_EQ(data.models[2], (DeveloperDocsGuideModel{"solo", "solo", "solo", "acme", "video", 0}));
  EXPECT_EQ(data.models[3], (DeveloperDocsGuideModel{"", "", "", "Vorlix", "chat", 0}));
}

// The platform's model records arrive as {"models": [...]} (as the stand-in sends them) or as a
// bare list; either way the gateway rows meet them, so names, types and endpoints are the models'.
TEST_F(GuideServiceTest, PlatformRecordsAreReadWrappedOrBare) {
  for (const bool wrapped : {true, false}) {
    if (!wrapped) answer("GET", "/api/models", StandInReply::json(test::StandInChatData::defaultModels()));
    const DeveloperDocsGuideData data = test::await(guide->loadGuideData());
    std::optional<DeveloperDocsGuideModel> image;
    std::optional<DeveloperDocsGuideModel> video;
    for (const DeveloperDocsGuideModel& m : data.models) {
      if (m.name == "gemini-2.5-flash-image") image = m;
      if (m.name == "kling-v2") video = m;
    }
    ASSERT_TRUE(image && video) << wrapped;
    EXPECT_EQ(image->displayName, "Nano Banana") << wrapped;
    EXPECT_EQ(developer_docs_detail::modelSubtitle(englishStrings, *image), "Vorlix • Image model") << wrapped;
    EXPECT_EQ(developer_docs_detail::modelSubtitle(englishStrings, *video), "Vorlix • Video model") << wrapped;
    const DeveloperDocsSnippetSet snippets = buildDeveloperDocsSnippets(QStringLiteral("k"), QStringLiteral("https://h"), image);
    EXPECT_TRUE(snippets.curl.contains("/api/v1/images/generations")) << snippets.curl.toStdString();
    EXPECT_FALSE(snippets.curl.contains("/chat/completions")) << snippets.curl.toStdString();
  }
}

TEST_F(GuideServiceTest, AGatewayListWithoutDataHasNoModels) {
  answer("GET", "/api/v1/models", StandInReply::json({{"object", "list"}}));
  EXPECT_TRUE(test::await(guide->loadGuideData()).models.isEmpty());
}

TEST_F(GuideServiceTest, AnyFailureFailsTheLoadAfterAllThreeEnded) {
  for (const char* path : {"/api/api-keys", "/api/models", "/api/v1/models"}) {
    server().injectFault("GET", QString::fromLatin1(path), StandInFault::httpError(503, {}, 1));
    server().clearRequests();
    EXPECT_THROW(test::await(guide->loadGuideData()), ApiRequestException) << path;
    EXPECT_EQ(countOf("GET", "/api/api-keys"), 1) << path;
    EXPECT_EQ(countOf("GET", "/api/models"), 1) << path;
    EXPECT_EQ(countOf("GET", "/api/v1/models"), 1) << path;
  }
}

}  // namespace
}  // namespace vorlix
