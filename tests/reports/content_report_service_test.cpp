// The report service against the stand-in platform.
#include <gtest/gtest.h>

#include "app/core/net/api_request_exception.h"
#include "app/core/async/launch.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/crypto.h"
#include "tests/reports/report_test_support.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;

// One path serves both directions: a POST submits a report, and a GET reads the hidden keys page
// by page.
const QString kPath = QStringLiteral("/api/content-reports");

// Calls the service directly after signing in, without the controller, scope or widgets that
// normally stand in front of it.
class ContentReportServiceTest : public test::ReportsFixture {
 protected:
  void SetUp() override {
    ReportsFixture::SetUp();
    signIn();
  }

  // Null if no report has arrived, so tests assert on it before reading.
  const StandInRequest* lastReport() { return platform.server().lastRequest("POST", kPath); }

  // Turns a failed load into its message for comparison. Exceptions of other types pass through
  // and fail the test, and the text for success differs from every message expected here.
  QString failureOf(QCoro::Task<QStringList> task) {
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException& error) {
      return error.message();
    }
    return QStringLiteral("no failure");
  }
};

// Both numbers count UTF-16 code units: length is the size of the content built, and sent is the
// size the server should receive. The length must be at least 2 to hold the leading emoji.
struct LengthCase {
  const char* name;
  int length;
  int sent;
  bool truncated;
};

class ContentLengthTest : public ContentReportServiceTest,
                          public ::testing::WithParamInterface<LengthCase> {};

TEST_P(ContentLengthTest, ContentIsCutAtOneHundredThousandCodeUnits) {
  const LengthCase& c = GetParam();
  // A non-BMP character first: the limit counts UTF-16 code units, not characters.
  const QString content = QString::fromUtf8("\xF0\x9F\x98\x80") + QString(c.length - 2, QLatin1Char('x'));
  // The emoji takes two units, so the first case is 2 + 99998 = 100000.
  ASSERT_EQ(content.size(), c.length);
  // Without storage keys the target is hidden by a key made from its type, reference and content
  // hash.
  const ContentReportTarget target(QStringLiteral("image_result"), QStringLiteral("job-1"), content);
  test::await(service->submit(target, newContentReportId(), QStringLiteral("other"), QString()));

  const StandInRequest* sent = lastReport();
  ASSERT_NE(sent, nullptr);
  const QString received = jsonToQString(sent->json["content"]);
  EXPECT_EQ(received.size(), c.sent);
  EXPECT_EQ(received, content.left(c.sent));
  // Exactly 100000 units is not yet truncated, while 100001 is.
  EXPECT_EQ(sent->json["truncated"], c.truncated);
  // The hide key hashes the whole content, not what was sent.
  EXPECT_EQ(sent->json["visibility_keys"][0],
            (QStringLiteral("content:image_result:job-1:") + sha256Hex(content)).toStdString());
}

// The case names become part of the test names, so they must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Limit, ContentLengthTest,
                         ::testing::Values(LengthCase{"exactly_the_limit", 100000, 100000, false},
                                           LengthCase{"one_past_the_limit", 100001, 100000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentReportServiceTest, TwentyFiveStorageKeysSendTwentyButHideAllTwentyFive) {
  QStringList storageKeys;
  for (int i = 0; i < 25; ++i) storageKeys.append(QStringLiteral("media/file-%1.png").arg(i));
  storageKeys.insert(3, QString());  // empty keys are left out of both lists
  const ContentReportTarget target(QStringLiteral("video_keyframe"), QStringLiteral("kf"),
                                   QStringLiteral("frames"), storageKeys);
  const QString id = newContentReportId();
  test::await(service->submit(target, id, QStringLiteral("self_harm"), QStringLiteral("  why  ")));

  const StandInRequest* sent = lastReport();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->header("authorization").startsWith("Bearer "), true);
  EXPECT_EQ(sent->header("x-org-id"), personalOrgId.toUtf8());
  const StandInJson& body = sent->json;
  EXPECT_EQ(body["id"], id.toStdString());
  EXPECT_EQ(body["reason"], "self_harm");
  EXPECT_EQ(body["details"], "why");
  ASSERT_EQ(body["storage_keys"].size(), 20u);
  // The last of the twenty is file-19, which shows that the empty key is dropped before the list
  // is cut. Cutting first would have used a place for it and left 19 keys.
  EXPECT_EQ(body["storage_keys"][19], "media/file-19.png");
  // The hide list is not cut, so files beyond the twentieth are hidden as well.
  ASSERT_EQ(body["visibility_keys"].size(), 25u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(body["visibility_keys"][i], QStringLiteral("media:media/file-%1.png").arg(i).toStdString());
  }
  // The stand-in keeps it, so the account's list now names every key.
  EXPECT_EQ(test::await(service->loadHiddenKeys()).size(), 25);
}

TEST_F(ContentReportServiceTest, ReportsNeverWaitForAiSharingConsent) {
  int consentAsked = 0;
  // The handler counts and also refuses, so asking for consent would both raise the count and make
  // the submit fail.
  api->setOnAiSharingConsent([&consentAsked]() -> QCoro::Task<void> {
    ++consentAsked;
    throw ApiRequestException(QStringLiteral("consent refused"));
    co_return;
  });
  const ContentReportTarget target(QStringLiteral("voice_response"), QStringLiteral("v"), QStringLiteral("hi"));
  test::await(service->submit(target, newContentReportId(), QStringLiteral("other"), QString()));
  EXPECT_EQ(consentAsked, 0);
  EXPECT_EQ(reportRequests(), 1);
}

TEST_F(ContentReportServiceTest, AnAnswerWithoutReportedTrueIsNotAccepted) {
  const ContentReportTarget target(QStringLiteral("image_result"), QStringLiteral("r"), QStringLiteral("c"));
  // None of these holds the boolean true under "reported": one is false, one is a text, one is an
  // array and one is empty. The text "true" is not converted.
  for (const StandInJson& answer :
       {StandInJson({{"reported", false}}), StandInJson({{"reported", "true"}}), StandInJson::array({true}),
        StandInJson::object()}) {
    platform.server().reply("POST", kPath, StandInReply::json(answer));
    try {
      test::await(service->submit(target, newContentReportId(), QStringLiteral("other"), QString()));
      // Records the failure without leaving the loop, so the remaining answers are still tried.
      ADD_FAILURE() << "accepted " << answer.dump();
    } catch (const ApiRequestException& error) {
      EXPECT_EQ(error.message(), QStringLiteral("Content report was not accepted"));
    }
  }
  // A refusal of the server itself stays the client's exception.
  platform.server().reply("POST", kPath, StandInReply::error(503, QStringLiteral("unavailable")));
  try {
    test::await(service->submit(target, newContentReportId(), QStringLiteral("other"), QString()));
    ADD_FAILURE() << "accepted a 503";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.statusCode(), 503);
  }
}

TEST_F(ContentReportServiceTest, HiddenKeysArriveOverEveryPage) {
  // Small pages force several requests: five distinct keys at two per page arrive as 2, 2 and 1.
  reports().pageSize = 2;
  seedReport(personalOrgId, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  // The "b" is in both reports but must appear once in the result.
  seedReport(personalOrgId, {QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e")});
  // Belongs to another organisation and must stay out of the list.
  seedReport(teamOrgId, {QStringLiteral("team-only")});

  EXPECT_EQ(test::await(service->loadHiddenKeys()),
            (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                         QStringLiteral("e")}));
  const auto pages = platform.server().requestsTo("GET", kPath);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_FALSE(pages[0].hasQuery(QStringLiteral("cursor")));
  // The cursor from each page is handed back unchanged with the next request.
  EXPECT_EQ(pages[1].queryValue(QStringLiteral("cursor")), QStringLiteral("k2"));
  EXPECT_EQ(pages[2].queryValue(QStringLiteral("cursor")), QStringLiteral("k4"));
}

// One malformed page, with a name that ends up in the test's name.
struct PageCase {
  const char* name;
  StandInJson page;
};

class InvalidPageTest : public ContentReportServiceTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(InvalidPageTest, FailsAsAnInvalidResponse) {
  platform.server().reply("GET", kPath, StandInReply::json(GetParam().page));
  EXPECT_EQ(failureOf(service->loadHiddenKeys()), QStringLiteral("Invalid hidden content response"));
}

// The keys must be a list of texts, and a cursor must not be a number. One bad entry rejects the
// whole page, even when a good key stands beside it.
INSTANTIATE_TEST_SUITE_P(
    Shapes, InvalidPageTest,
    ::testing::Values(PageCase{"numeric_cursor", {{"keys", StandInJson::array({"a"})}, {"next_cursor", 7}}},
                      PageCase{"keys_missing", {{"next_cursor", nullptr}}},
                      PageCase{"keys_not_a_list", {{"keys", "a"}}},
                      PageCase{"a_key_not_a_text", {{"keys", StandInJson::array({"a", 1})}}},
                      PageCase{"not_an_object", StandInJson::array({"a"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentReportServiceTest, ARepeatedCursorFails) {
  // The cursors run c1, c2, c1. The repeat is not next to its first use, so comparing with just
  // the previous cursor would miss it.
  platform.server().replySequence(
      "GET", kPath,
      {StandInReply::json({{"keys", StandInJson::array({"a"})}, {"next_cursor", "c1"}}),
       StandInReply::json({{"keys", StandInJson::array({"b"})}, {"next_cursor", "c2"}}),
       StandInReply::json({{"keys", StandInJson::array({"c"})}, {"next_cursor", "c1"}})});
  EXPECT_EQ(failureOf(service->loadHiddenKeys()), QStringLiteral("Repeated hidden content cursor"));
  // The failure comes with the third page itself, before its cursor is requested again.
  EXPECT_EQ(listRequests(), 3);
}

TEST_F(ContentReportServiceTest, EndlessNewCursorsStopAtThePageLimit) {
  // The second argument limits the pages to five for this service, which keeps the test short.
  ContentReportService capped(*api, 5);
  int served = 0;
  platform.server().route("GET", kPath, [&served](const StandInRequest&) {
    // The count makes every cursor new, from c1 upwards, so the check for repeats can't end the
    // loop and the page limit has to.
    ++served;
    return StandInReply::json({{"keys", StandInJson::array()}, {"next_cursor", "c" + std::to_string(served)}});
  });
  EXPECT_EQ(failureOf(capped.loadHiddenKeys()), QStringLiteral("Invalid hidden content response"));
  EXPECT_EQ(served, 5);
}

TEST_F(ContentReportServiceTest, ASessionChangeWhilePagingInvalidatesTheList) {
  // The handler runs later, inside the platform, so it gets its own copies of the session pointer
  // and the organisation id.
  AuthSessionController* session = auth.get();
  const QString team = teamOrgId;
  platform.server().route("GET", kPath, [session, team](const StandInRequest& request) {
    // The user switches organisation while the first page is on its way.
    if (!request.hasQuery(QStringLiteral("cursor"))) launch(session->switchOrg(team));
    // A further page is on offer, so without a check of the session the service would go on and
    // ask for it.
    return StandInReply::json({{"keys", StandInJson::array({"a"})}, {"next_cursor", "c1"}});
  });
  EXPECT_EQ(failureOf(service->loadHiddenKeys()), QStringLiteral("Invalid hidden content response"));
  // The page from the old session is dropped, and no second request is made for the new one.
  EXPECT_EQ(listRequests(), 1);
}

}  // namespace
}  // namespace vorlix
