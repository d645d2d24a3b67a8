// The API client's pure rules: which writes wait for consent, how error bodies read, what the
// request log hides and how it cuts long lines.
#include <gtest/gtest.h>

#include "app/core/net/api_client.h"
#include "app/core/net/api_log.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/http_transport.h"
#include "app/core/net/multipart_form.h"

namespace vorlix {
namespace {

TEST(ApiRulesTest, RequiresAiSharingConsent) {
  const struct {
    const char* method;
    const char* path;
    bool waits;
  } cases[] = {
      {"POST", "/api/chat/rooms/default", true},
      {"post", "/api/chat/rooms/default", true},
      {"PUT", "/api/studio/projects/1", true},
      {"PATCH", "/api/media/x", true},
      {"POST", "/api/chat", true},
      {"POST", "/api/assistant/chat", true},
      {"POST", "/api/livekit/token", true},
      {"POST", "/api/agents/run", true},
      {"POST", "/api/marketplace/apps/1/use", true},
      {"POST", "/api/marketing/poster-design", true},
      {"POST", "/api/marketing/poster-design/render", true},
      {"POST", "/api/media/icon-exports?size=64", true},
      // never for reads and deletes
      {"GET", "/api/chat/rooms/default", false},
      {"DELETE", "/api/chat/rooms/1", false},
      {"HEAD", "/api/chat", false},
      // the excluded endpoints, also with a query
      {"POST", "/api/chat/runs/7/cancel", false},
      {"POST", "/api/chat/runs/7/stop", false},
      {"POST", "/api/chat/messages/3/feedback", false},
      {"POST", "/api/studio/reports", false},
      {"POST", "/api/chat/threads/1/read", false},
      {"PATCH", "/api/chat/threads/1/archive", false},
      {"POST", "/api/chat/runs/7/cancel?force=1", false},
      {"POST", "/api/chat/runs/7/cancel#x", false},
      // a suffix only counts as a whole segment
      {"POST", "/api/chat/runs/7/uncancel", true},
      {"POST", "/api/chat/runs/7/cancel/now", true},
      // not an AI path
      {"POST", "/api/content-reports", false},
      {"POST", "/api/chatter", false},
      {"POST", "/api/mediax", false},
      {"POST", "/api/marketing/other", false},
      {"POST", "/v1/api/chat", false},
      {"POST", "api/chat", false},
      // case-sensitive paths
      {"POST", "/API/chat", false},
      {"POST", "/api/Chat", false},
      {"POST", "/api/chat/runs/7/Cancel", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiClient::requiresAiSharingConsent(QString::fromLatin1(c.method),
                                                  QString::fromLatin1(c.path)),
              c.waits)
        << c.method << " " << c.path;
  }
}

TEST(ApiRulesTest, ErrorBodyDecoding) {
  const struct {
    const char* body;  // JSON text
    std::optional<QString> code;
    std::optional<QString> message;
  } cases[] = {
      {R"({"error":"insufficient_credits"})", "insufficient_credits", "insufficient_credits"},
      {R"({"error":""})", "", ""},  // an empty text error is still the code
      {R"({"error":"","message":"Nope"})", "", "Nope"},
      {R"({"message":""})", std::nullopt, ""},
      {R"({"message":"Bad input","code":"bad_input"})", "bad_input", "Bad input"},
      {R"({"error":{"code":"subscription_required","message":"Subscribe"}})",
       "subscription_required", "Subscribe"},
      // the message reads only "message", "code" and "error" of an error map
      {R"({"error":{"type":"plan_limit"}})", "plan_limit", std::nullopt},
      {R"({"error":{"code":null,"type":"t"}})", "t", std::nullopt},
      {R"({"error":{"code":"","type":"t","error":"inner"}})", "inner", std::nullopt},
      {R"({"error":{"error":"inner"}})", "inner", "inner"},
      {R"({"error":{"message":""},"message":"outer"})", std::nullopt, "outer"},
      {R"({"error":{"message":""}})", std::nullopt, std::nullopt},
      {R"({"error":{},"code":"outer_code"})", "outer_code", std::nullopt},
      {R"({"code":""})", std::nullopt, std::nullopt},
      {R"({"reason":"quota"})", std::nullopt, "quota"},
      {R"({"message":null,"error":null,"reason":"r"})", std::nullopt, "r"},
      {R"({"message":5})", std::nullopt, std::nullopt},
      {R"({"error":5,"code":"c"})", "c", std::nullopt},
      // the fixed texts of the AI-sharing codes come first
      {R"({"error":"ai_sharing_consent_required","message":"server text"})",
       "ai_sharing_consent_required",
       "Please review and allow AI data sharing before using this feature."},
      {R"({"error":{"code":"ai_sharing_unavailable"}})", "ai_sharing_unavailable",
       "AI sharing information is temporarily unavailable. Please try again later."},
      {R"({"code":"ai_sharing_consent_failed"})", "ai_sharing_consent_failed",
       "Could not save your AI sharing preference. Please try again."},
      {R"({"error":"ai_sharing_disclosure_changed"})", "ai_sharing_disclosure_changed",
       "AI sharing information has changed. Please try again to review it."},
      // not a map
      {R"("just text")", std::nullopt, std::nullopt},
      {R"([{"error":"x"}])", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Json body = parseJson(c.body);
    EXPECT_EQ(payloadErrorCode(body), c.code) << c.body;
    EXPECT_EQ(payloadMessage(body), c.message) << c.body;
  }
}

TEST(ApiRulesTest, BillingCodes) {
  for (const char* code : {"balance_required", "billing_required", "insufficient_balance",
                           "subscription_required", "plan_subscription_required"}) {
    EXPECT_TRUE(isBillingRequiredCode(QString::fromLatin1(code))) << code;
  }
  for (const char* code : {"insufficient_credits", "Billing_Required", "", "billing"}) {
    EXPECT_FALSE(isBillingRequiredCode(QString::fromLatin1(code))) << code;
  }
  EXPECT_FALSE(isBillingRequiredCode(std::nullopt));
}

TEST(ApiRulesTest, ExceptionTextForm) {
  EXPECT_EQ(ApiRequestException(QStringLiteral("Request failed"), 500).toString(),
            "ApiRequestException(500): Request failed");
  EXPECT_EQ(ApiRequestException(QStringLiteral("request_scope_changed")).toString(),
            "ApiRequestException(null): request_scope_changed");
  const ApiInsufficientCreditsException credits(QStringLiteral("Billing required"), 402);
  EXPECT_STREQ(credits.what(), "ApiRequestException(402): Billing required");
  const ApiBillingRequiredException* asBilling = &credits;
  EXPECT_NE(dynamic_cast<const ApiInsufficientCreditsException*>(asBilling), nullptr);
}

TEST(ApiRulesTest, RedactionKeys) {
  const struct {
    const char* key;
    bool hidden;
  } cases[] = {
      {"password", true},       {"newPassword", true},   {"Authorization", true},
      {"access_token", true},   {"refresh_token", true}, {"captchaToken", true},
      {"captcha", true},        {"client_secret", true}, {"Cookie", true},
      {"set-cookie", true},     {"apiKey", true},        {"x-api-key", true},
      {"APIKEY", true},         {"auth", true},          {"AUTH", true},
      {"author", false},        {"auth_provider", false}, {"email", false},
      {"api_key", true},        {"x-org-id", false},     {"authority", false},
      {"key", true},            {"Key", true},           {"access_key", true},
      {"private-key", true},    {"secretKey", true},     {"publicKey", true},
      {"X-Amz-Credential", true}, {"Signature", true},   {"x-amz-signature", true},
      {"keyword", false},       {"monkey", false},       {"keys", false},
      {"jwt", true},            {"id_jwt", true},        {"passphrase", true},
      {"walletPassphrase", true}, {"otp", true},         {"sms_otp", true},
      {"emailOtp", true},       {"pin", true},           {"card_pin", true},
      {"cardNumber", true},     {"card_number", true},   {"cvc", true},
      {"code", true},           {"auth_code", true},     {"authCode", true},
      {"code_verifier", true},  {"codeVerifier", true},  {"error_code", false},
      {"errorCode", false},     {"status_code", false},  {"shipping", false},
      {"opinion", false},       {"encode", false},       {"codec", false},
      {"spinner", false},       {"hotpot", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiLog::shouldRedactLogKey(QString::fromLatin1(c.key)), c.hidden) << c.key;
  }
}

TEST(ApiRulesTest, RedactsNestedValuesAndKeepsTheRest) {
  const Json body = parseJson(R"({
    "email":"a@b.c","password":"hunter2",
    "session":{"access_token":"tok","user":{"id":"u1"}},
    "items":[{"apiKey":"k1","name":"n"},"plain",[{"secret":{"deep":1}}]],
    "auth":{"whole":"object"},"author":"Ann"})");
  EXPECT_EQ(ApiLog::debugPayload(body),
            R"({"email":"a@b.c","password":"[redacted]",)"
            R"("session":{"access_token":"[redacted]","user":{"id":"u1"}},)"
            R"("items":[{"apiKey":"[redacted]","name":"n"},"plain",[{"secret":"[redacted]"}]],)"
            R"("auth":"[redacted]","author":"Ann"})");
  EXPECT_EQ(ApiLog::debugPayload(Json("text")), "\"text\"");
  // Links keep their place but not their query.
  EXPECT_EQ(ApiLog::debugPayload(parseJson(R"({"url":"https://s3.example/a.png?X-Amz-Signature=zz",)"
                                           R"("list":["HTTP://h/p?q=1#f","http://h/p#f"],"note":"see https://h/?x"})")),
            R"({"url":"https://s3.example/a.png?[redacted]","list":["HTTP://h/p?[redacted]","http://h/p"],)"
            R"("note":"see https://h/?[redacted]"})");
  // A link inside any text loses its query; the text around it stays.
  const struct {
    const char* text;
    const char* logged;
  } texts[] = {
      {"Open https://s3.example/f.zip?X-Amz-Signature=abc now", "Open https://s3.example/f.zip?[redacted] now"},
      {"two: http://a/x?t=1 and HTTPS://b/y?t=2#frag.", "two: http://a/x?[redacted] and HTTPS://b/y?[redacted]"},
      {"quoted \"https://h/p?token=z\" stays quoted", "quoted \"https://h/p?[redacted]\" stays quoted"},
      {"no link here: ftp://h/?x", "no link here: ftp://h/?x"},
      {"a link without a query https://h/p stays", "a link without a query https://h/p stays"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(ApiLog::textForLog(QString::fromLatin1(t.text)), QString::fromLatin1(t.logged)) << t.text;
    EXPECT_EQ(ApiLog::redactForLog(Json(t.text)), Json(t.logged)) << t.text;
  }
  EXPECT_EQ(ApiLog::debugPayload(Json(nullptr)), "null");
}

TEST(ApiRulesTest, BodiesPrintWithoutTheirContents) {
  EXPECT_EQ(ApiLog::debugPayload(RequestBody(QByteArray(12, 'x'))), "\"[binary body: 12 bytes]\"");
  MultipartForm form;
  form.addField(QStringLiteral("title"), QStringLiteral("Holiday"));
  form.addField(QStringLiteral("captchaToken"), QStringLiteral("cap-123"));
  form.addFile(QStringLiteral("file"), QByteArray("SECRET-CONTENT"), QStringLiteral("/home/u/pic.png"),
               "image/png");
  const QString text = ApiLog::debugPayload(RequestBody(form));
  EXPECT_EQ(text, R"({"fields":[{"title":"Holiday"},{"captchaToken":"[redacted]"}],)"
                  R"("files":[{"field":"file","bytes":14}]})");
  HttpHeaders headers{{"Authorization", "Bearer abc"}, {"x-org-id", "o1"}, {"Cookie", "s=1"}};
  EXPECT_EQ(ApiLog::debugPayload(headers),
            R"({"authorization":"[redacted]","x-org-id":"o1","cookie":"[redacted]"})");
  EXPECT_EQ(ApiLog::streamBodyText(), "[stream body]");
}

TEST(ApiRulesTest, SplitsDetailLinesWithoutBreakingSurrogatePairs) {
  const QString pair = QString::fromUtf8("😀");  // two UTF-16 units
  ASSERT_EQ(pair.size(), 2);
  const struct {
    QString text;
    std::vector<int> sizes;
  } cases[] = {
      {QString(), {0}},
      {QString(800, QLatin1Char('a')), {800}},
      {QString(801, QLatin1Char('a')), {800, 1}},
      {QString(1600, QLatin1Char('a')), {800, 800}},
      // the pair would straddle units 800 and 801: the first piece ends one unit earlier
      {QString(799, QLatin1Char('a')) + pair + QStringLiteral("b"), {799, 3}},
      {QString(798, QLatin1Char('a')) + pair + QStringLiteral("b"), {800, 1}},
      {pair.repeated(401), {800, 2}},
  };
  for (const auto& c : cases) {
    const QStringList pieces = ApiLog::splitForLog(c.text);
    std::vector<int> sizes;
    for (const QString& piece : pieces) {
      sizes.push_back(static_cast<int>(piece.size()));
      if (!piece.isEmpty()) {
        EXPECT_FALSE(piece.back().isHighSurrogate());
        EXPECT_FALSE(piece.front().isLowSurrogate());
      }
    }
    EXPECT_EQ(sizes, c.sizes) << c.text.size();
    EXPECT_EQ(pieces.join(QString()), c.text);
  }
  const QStringList lines = ApiLog::detailLines(QString(801, QLatin1Char('z')));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1] == QStringLiteral("[api:details] z"));
}

TEST(ApiRulesTest, PathsPrintWithTheirSecretsRedacted) {
  const struct {
    const char* path;
    const char* printed;
  } cases[] = {
      {"/api/chat/rooms/default", "/api/chat/rooms/default"},
      {"/api/x?a=1&b=2", "/api/x?a=1&b=2"},
      {"https://cdn.example/f.mp4?X-Amz-Security-Token=abc&size=2&sig=s",
       "https://cdn.example/f.mp4?[redacted]"},
      {"https://cdn.example/f.mp4#t=1", "https://cdn.example/f.mp4"},
      {"/api/files?X-Amz-Signature=s&X-Amz-Credential=c&n=1",
       "/api/files?X-Amz-Signature=[redacted]&X-Amz-Credential=[redacted]&n=1"},
      {"/dl?access%5Ftoken=abc#frag", "/dl?access%5Ftoken=[redacted]#frag"},
      {"/dl?token&auth=x", "/dl?token&auth=[redacted]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiLog::pathForLog(QString::fromLatin1(c.path)), QString::fromLatin1(c.printed)) << c.path;
  }
}

TEST(ApiRulesTest, MultipartNamesCannotBreakTheirHeader) {
  const QString name = QStringLiteral("fi\"le\r\nX-Evil: 1");
  const QString filename = QStringLiteral("a\"b.png");
  EXPECT_EQ(MultipartForm::contentDisposition(name, &filename),
            QByteArray(R"(form-data; name="fi%22le%0D%0AX-Evil: 1"; filename="a%22b.png")"));
  MultipartForm form;
  form.addFile(QStringLiteral("f"), "x", QStringLiteral("C:\\Users\\me\\secret plans.txt"));
  form.addFileFromPath(QStringLiteral("g"), QStringLiteral("/tmp/some/dir/doc.pdf"));
  EXPECT_EQ(form.files()[0].filename, "secret plans.txt");
  EXPECT_EQ(form.files()[1].filename, "doc.pdf");
}

TEST(ApiRulesTest, Origins) {
  EXPECT_EQ(urlOrigin(QUrl(QStringLiteral("https://Api.Example.com/x?y"))), "https://api.example.com");
  EXPECT_EQ(urlOrigin(QUrl(QStringLiteral("https://api.example.com:443/x"))), "https://api.example.com");
  EXPECT_EQ(urlOrigin(QUrl(QStringLiteral("http://127.0.0.1:8080/"))), "http://127.0.0.1:8080");
  EXPECT_FALSE(sameOrigin(QUrl(QStringLiteral("http://127.0.0.1:8080/a")),
                          QUrl(QStringLiteral("http://127.0.0.1:8081/a"))));
  EXPECT_FALSE(sameOrigin(QUrl(QStringLiteral("http://h/a")), QUrl(QStringLiteral("https://h/a"))));
  EXPECT_TRUE(sameOrigin(QUrl(QStringLiteral("http://h:80/a")), QUrl(QStringLiteral("http://h/b"))));
}

}  // namespace
}  // namespace vorlix
