// The support client against the stand-in platform: requests as sent, validation before any
// request, the help-asset rule and the screenshot preparation.
#include <QImageReader>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/support/support_service.h"
#include "tests/helpdesk/helpdesk_fixture.h"

namespace vorlix {
namespace {

using test::HelpdeskSession;

QString failureOf(std::function<void()> run) {
  try {
    run();
  } catch (const FormatException& e) {
    return e.message();
  }
  return {};
}

SupportScreenshot shot(const QString& name = QStringLiteral("a.png")) {
  return SupportScreenshot{name, QStringLiteral("image/png"), test::encoded(test::windowGrab(QSize(200, 120)), "png")};
}

TEST(SupportService, InvalidTicketInputSendsNothing) {
  HelpdeskSession h;
  h.s.signIn();
  h.s.platform.server().clearRequests();
  const QString longSubject = QString(161, QLatin1Char('s'));
  // screenshots counts valid PNGs, and a non-empty mime adds one more of that type. The last row
  // therefore sends two, an allowed number, and fails for image/gif alone. Billing fails for its
  // capital letter, and the 161 characters are still one too many after trimming.
  struct Case {
    QString category, subject, description;
    int screenshots;
    QString mime;
  } cases[] = {
      {"Billing", "Subject", "Text", 0, {}},
      {"billing", "  " + longSubject + "  ", "Text", 0, {}},
      {"billing", "   ", "Text", 0, {}},
      {"billing", "Subject", QString(10001, QLatin1Char('d')), 0, {}},
      {"billing", "Subject", "Text", 4, {}},
      {"billing", "Subject", "Text", 1, "image/gif"},
  };
  for (const Case& c : cases) {
    QList<SupportScreenshot> shots;
    for (int i = 0; i < c.screenshots; ++i) shots.append(shot());
    if (!c.mime.isEmpty()) shots.append(SupportScreenshot{"a.gif", c.mime, QByteArray("GIF89a")});
    EXPECT_EQ(failureOf([&] {
                test::await(h.service.createTicket(c.category, c.subject, c.description, newSupportRequestId(), shots));
              }),
              "Invalid ticket input")
        << c.category.toStdString() << " " << c.subject.size();
  }
  EXPECT_EQ(h.s.platform.server().countOf("POST", "/api/support/tickets"), 0);
}

TEST(SupportService, CreateSendsThePartsInOrderBoundToTheSession) {
  HelpdeskSession h;
  h.s.signIn();
  const QString id = newSupportRequestId();
  // 160 characters is the longest subject accepted. With two spaces on either side it is handed
  // over 164 long, so it passes because trimming comes before the length check.
  const QString subject = QString(160, QLatin1Char('s'));
  const QString ticket = test::await(h.service.createTicket(QStringLiteral("billing"), "  " + subject + "  ",
                                                            QStringLiteral(" It broke \n"), id,
                                                            {shot("one.png.png"), shot("two.png.png")}));
  EXPECT_FALSE(ticket.isEmpty());
  const test::StandInRequest* sent = h.s.platform.server().lastRequest("POST", "/api/support/tickets");
  ASSERT_NE(sent, nullptr);
  QStringList names;
  for (const test::StandInPart& part : sent->parts) names.append(part.name);
  EXPECT_EQ(names, QStringList({"clientRequestId", "category", "subject", "description", "screenshots", "screenshots"}));
  EXPECT_EQ(sent->field("clientRequestId"), id);
  EXPECT_EQ(sent->field("subject"), subject);
  EXPECT_EQ(sent->field("description"), "It broke");
  EXPECT_EQ(sent->parts[4].filename, "one.png.png");
  EXPECT_EQ(sent->parts[5].filename, "two.png.png");
  EXPECT_EQ(sent->parts[4].contentType, "image/png");
  EXPECT_EQ(sent->header("x-org-id"), h.s.personal.toUtf8());
  // The same request id again names the same ticket.
  EXPECT_EQ(test::await(h.service.createTicket(QStringLiteral("billing"), subject, QStringLiteral("x"), id, {})), ticket);
}

TEST(SupportService, RequestShapes) {
  HelpdeskSession h;
  test::seedDemoSupport(h.s.platform.state(), h.s.account->id, QDateTime::currentDateTimeUtc());
  h.s.signIn();
  test::StandInServer& server = h.s.platform.server();
  EXPECT_EQ(test::await(h.service.loadTickets()).size(), 50);
  EXPECT_EQ(server.lastRequest("GET", "/api/support/tickets")->queryValue("offset"), "0");
  EXPECT_EQ(test::await(h.service.loadTickets(50)).size(), 5);
  // An id is one path segment.
  EXPECT_THROW(test::await(h.service.loadTicket(QStringLiteral("a/b?c"))), ApiRequestException);
  EXPECT_EQ(server.requests().back().rawPath, "/api/support/tickets/a%2Fb%3Fc");
  test::await(h.service.reply(QStringLiteral("ticket-55"), QStringLiteral("  thanks \n")));
  const test::StandInRequest* patch = server.lastRequest("PATCH", "/api/support/tickets/ticket-55");
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(patch->body, R"({"message":"thanks"})");
  EXPECT_EQ(failureOf([&] { test::await(h.service.reply(QStringLiteral("ticket-55"), QStringLiteral(" \n "))); }),
            "Invalid reply");
  const QList<HelpArticle> zh = test::await(h.service.loadArticles(QStringLiteral("zh")));
  EXPECT_EQ(zh.size(), 8);
  EXPECT_EQ(server.lastRequest("GET", "/api/public/help/articles")->queryValue("locale"), "zh");
}

TEST(SupportService, MalformedRepliesFailWithTheirMessages) {
  HelpdeskSession h;
  h.s.signIn();
  test::StandInServer& server = h.s.platform.server();
  struct Case {
    const char* path;
    test::StandInJson body;
    std::function<void()> run;
    const char* message;
  } cases[] = {
      {"/api/support/tickets", {{"tickets", "x"}}, [&] { test::await(h.service.loadTickets()); }, "Invalid tickets"},
      {"/api/support/tickets/t1", {{"ticket", {}}, {"messages", {}}}, [&] { test::await(h.service.loadTicket("t1")); },
       "Invalid ticket"},
      {"/api/public/help/articles", {{"articles", nullptr}}, [&] { test::await(h.service.loadArticles("en")); },
       "Invalid help articles"},
      {"/api/public/help/guides", {{"guides", 3}}, [&] { test::await(h.service.loadGuides("en")); },
       "Invalid help guides"},
      {"/api/public/help/guides", {{"guides", {{{"recordings", {{{"chapters", {{{"seconds", "12"}}}}}}}}}}},
       [&] { test::await(h.service.loadGuides("en")); }, "Invalid chapter start"},
  };
  for (Case& c : cases) {
    // A fault with status 200 swaps the body of an otherwise successful answer, so the failure has
    // to come from reading the body and not from the HTTP status. It strikes once, which keeps a
    // row from affecting the next.
    server.injectFault("GET", QString::fromLatin1(c.path), test::StandInFault::httpError(200, c.body, 1));
    EXPECT_EQ(failureOf(c.run), QString::fromLatin1(c.message)) << c.path;
  }
}

TEST(SupportService, HelpAssetsOnlyFromTheApiOriginUnderHelp) {
  HelpdeskSession h;
  const QString base = h.s.platform.baseUrl().toString();
  // In the refused rows, the path with .. resolves to /api/x and so leaves /help, and an absolute
  // address has to match the scheme, host and port, so the right port under https is turned down
  // too.
  struct Case {
    QString input;
    QString result;  // empty: refused
  } cases[] = {
      {"/help/videos/a.webm", base + "/help/videos/a.webm"},
      {"help/a.vtt", base + "/help/a.vtt"},  // relative to the base path "/"
      {base + "/help/x.webm?t=1", base + "/help/x.webm?t=1"},
      {"/help/../api/x", {}},
      {"/api/x", {}},
      {"https://cdn.example/help/x.webm", {}},
      {"https://127.0.0.1:" + QString::number(h.s.platform.baseUrl().port()) + "/help/x", {}},
      {"http://127.0.0.1:1/help/x", {}},
  };
  for (const Case& c : cases) {
    // Stays empty when assetUri throws, so an empty expected result stands for a refusal.
    QString result;
    try {
      result = h.service.assetUri(c.input).toString();
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "Invalid help asset");
    }
    EXPECT_EQ(result, c.result) << c.input.toStdString();
  }
}

TEST(SupportService, HelpAssetIsFetchedByItsPathWithTheSessionHeaders) {
  HelpdeskSession h;
  h.s.signIn();
  auto& data = h.s.platform.state().feature<test::StandInSupportData>();
  data.assets.insert(QStringLiteral("/help/c.vtt"), test::StandInByteResource{QByteArray("WEBVTT\n"), "text/vtt"});
  // The asset is stored under its bare path, and the fetch drops both ?x=1 and #y. assetUri, by
  // contrast, keeps a query.
  const QByteArray bytes = test::await(h.service.loadHelpAsset(h.s.platform.baseUrl().toString() + "/help/c.vtt?x=1#y"));
  EXPECT_EQ(bytes, "WEBVTT\n");
  const test::StandInRequest* sent = h.s.platform.server().lastRequest("GET", "/help/c.vtt");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->target, "/help/c.vtt");
  EXPECT_FALSE(sent->header("authorization").isEmpty());
  EXPECT_EQ(sent->header("x-org-id"), h.s.personal.toUtf8());
  EXPECT_EQ(h.service.assetHeaders().value(QStringLiteral("x-org-id")), h.s.personal);
}

TEST(SupportScreenshots, TargetSizes) {
  // The longer side is brought down to the target and the other follows, rounded: 2000 × 1600 /
  // 3000 = 1066.7 gives 1067, and 2401 × 1200 / 5000 = 576.2 gives 576. A smaller image is not
  // enlarged, and no side falls below 1, as with 20000 × 1.
  struct Case {
    QSize original;
    int target;
    QSize expected;
  } cases[] = {
      {{3000, 2000}, 1600, {1600, 1067}}, {{4000, 3000}, 1600, {1600, 1200}}, {{1000, 800}, 1600, {1000, 800}},
      {{1000, 800}, 900, {900, 720}},     {{20000, 1}, 1600, {1600, 1}},      {{1, 20000}, 700, {1, 700}},
      {{2401, 5000}, 1200, {576, 1200}},
  };
  for (const Case& c : cases) EXPECT_EQ(support_detail::supportTargetSize(c.original, c.target), c.expected);
}

TEST(SupportScreenshots, Names) {
  // Letters outside ASCII and the colon become one underscore each, while spaces, dots, dashes and
  // parentheses stay. The .png is added even to a name that already ends in an image extension,
  // since the prepared picture is a PNG.
  struct Case {
    QString in, out;
  } cases[] = {{"réunion:1.png", "r_union_1.png.png"},
               {"screen shot:1.png", "screen shot_1.png.png"},
               {"shot.jpg", "shot.jpg.png"},
               {"截图", "__.png"},
               {"a(1)-b_c.d", "a(1)-b_c.d.png"}};
  for (const Case& c : cases) EXPECT_EQ(support_detail::supportScreenshotName(c.in), c.out);
}

TEST(SupportScreenshots, PreparedOrRefused) {
  const QImage grab = test::windowGrab(QSize(3000, 2000));
  const SupportScreenshot jpeg = test::await(prepareSupportScreenshot(QStringLiteral("big.jpg"), test::encoded(grab, "jpeg", 85)));
  EXPECT_EQ(jpeg.name, "big.jpg.png");
  EXPECT_EQ(jpeg.mimeType, "image/png");
  EXPECT_LE(jpeg.bytes.size(), support_detail::kMaxScreenshotPngBytes);
  EXPECT_EQ(QImage::fromData(jpeg.bytes, "PNG").size(), QSize(1600, 1067));

  const SupportScreenshot webp = test::await(
      prepareSupportScreenshot(QStringLiteral("w.webp"), test::encoded(test::windowGrab(QSize(900, 600)), "webp", 80)));
  EXPECT_EQ(QImage::fromData(webp.bytes, "PNG").size(), QSize(900, 600));

  // The first two lie just over 12,000,000 pixels: 2401 × 5000 = 12,005,000 and 4001 × 3000 =
  // 12,003,000. The GIF row passes a length because its bytes hold zeros, at which a plain C
  // string would end. The last row is one byte over the file limit.
  struct Case {
    QByteArray bytes;
    const char* message;
  } cases[] = {
      {test::encoded(test::windowGrab(QSize(2401, 5000)), "jpeg", 30), "Image too large"},
      {test::encoded(test::windowGrab(QSize(4001, 3000)), "jpeg", 30), "Image too large"},
      {QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13), "Unsupported screenshot"},
      {QByteArray("BM") + QByteArray(60, 0), "Unsupported screenshot"},
      {test::animatedWebp(QSize(64, 48)), "Animated screenshot"},
      {QByteArray(), "Invalid screenshot"},
      {QByteArray(support_detail::kMaxScreenshotFileBytes + 1, 'x'), "Invalid screenshot"},
  };
  for (const Case& c : cases) {
    // Each row is named x.png, so the type is judged by the bytes and not by the name.
    EXPECT_EQ(failureOf([&] { test::await(prepareSupportScreenshot(QStringLiteral("x.png"), c.bytes)); }), c.message);
  }
}

// The accepted side of the pixel limit, against the refused 4001 × 3000 above; the picture also
// has to fit as a PNG at the first size tried.
TEST(SupportScreenshots, TheLargestAllowedImageIsAccepted) {
  // Exactly 12,000,000 pixels passes the header check and is first tried at 1600 × 1200.
  const QByteArray bytes = test::encoded(test::windowGrab(QSize(4000, 3000)), "jpeg", 30);
  const SupportScreenshot s = test::await(prepareSupportScreenshot(QStringLiteral("max.jpg"), bytes));
  EXPECT_EQ(QImage::fromData(s.bytes, "PNG").size(), QSize(1600, 1200));
}

}  // namespace
}  // namespace vorlix
