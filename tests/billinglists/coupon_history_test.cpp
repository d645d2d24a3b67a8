// The coupon history: claim and usage rows as they read in both tables, the sections, and the
// subscription coupon claim from the page.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/features/billing/billing_history.h"
#include "tests/billinglists/lists_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;

// One claim as the server would send it, with the texts its row must show in one of the two string
// tables.
struct ClaimCase {
  const char* name;
  const char* json;
  bool chinese;
  QString title;
  QStringList chips;
  QString usage;
};

class ClaimRows : public ::testing::TestWithParam<ClaimCase> {};

// Takes the claim from JSON through the record to the drawn card, then reads the pieces back by
// object name. A wrong row can therefore come from the parsing or from the card.
TEST_P(ClaimRows, ReadAsTheClaimSays) {
  const ClaimCase& c = GetParam();
  const AppStrings& table = c.chinese ? chineseStrings : englishStrings;
  test::PieceWindow window(table);
  CouponHistory history;
  history.claims.append(CouponClaimRecord::fromJson(parseJson(c.json)));
  QWidget* card = window.show(billingCouponHistoryCard(history, false, false, {}, table, window.theme()));
  QWidget* row = card->findChild<QWidget*>(QStringLiteral("billing-coupon-claim-row"));
  ASSERT_TRUE(row);
  EXPECT_EQ(test::textOf(row, QStringLiteral("title")), c.title);
  EXPECT_EQ(test::textsOf(row, QStringLiteral("billing-chip")), c.chips);
  EXPECT_EQ(test::textOf(row, QStringLiteral("usage")), c.usage);
}

// The chips stand in the order code, offer, status, and a missing part leaves no empty chip, so
// the last case has only its status. A missing campaign name and an empty one both read as
// unknown. In the Chinese table "partially_refunded" is translated, while "on_hold" has no
// translation and appears as sent; the English table shows the status codes themselves.
INSTANTIATE_TEST_SUITE_P(
    Claims, ClaimRows,
    ::testing::Values(
        ClaimCase{"amount_off", R"({"campaignName": "Spring", "code": "SPRING10", "status": "claimed",
                                  "offerType": "amount_usd_off", "offerValue": 5, "usageCount": 2})",
                  false, "Spring", {"SPRING10", "$5 off", "claimed"}, "Used 2 times"},
        ClaimCase{"percent_off_unknown_campaign", R"({"status": "partially_refunded", "offerType": "percent_off",
                                                    "offerValue": 12.5})",
                  false, "Unknown campaign", {"12.5% off", "partially_refunded"}, "Used 0 times"},
        ClaimCase{"chinese_partially_refunded", R"({"campaignName": "", "code": "X1", "status": "partially_refunded",
                                                  "offerType": "free_month", "offerValue": 1, "usageCount": 1})",
                  true, "未知活动", {"X1", "1", "部分退款"}, "已抵扣 1 次"},
        ClaimCase{"chinese_unlisted_status_no_offer", R"({"campaignName": "冬季", "status": "on_hold", "offerValue": 0})",
                  true, "冬季", {"on_hold"}, "已抵扣 0 次"}),
    [](const auto& info) { return std::string(info.param.name); });

// One usage and no claims put a filled section and an empty one on the same card, which shows that
// each section decides on its own whether to give its empty text.
TEST(CouponCard, UsageRowsShowTheirAmountsAndEmptySectionsTheirTexts) {
  test::PieceWindow window;
  CouponHistory history;
  history.usages.append(CouponUsageRecord::fromJson(parseJson(
      R"({"campaignName": "Spring", "code": "SPRING10", "paymentKind": "credit_topup", "status": "applied",
          "listAmountUsd": 25, "discountAmountUsd": 2.5, "paidAmountUsd": 22.5})")));
  QWidget* card = window.show(billingCouponHistoryCard(history, false, false, {}, englishStrings, window.theme()));
  QWidget* row = card->findChild<QWidget*>(QStringLiteral("billing-coupon-usage-row"));
  ASSERT_TRUE(row);
  EXPECT_EQ(test::textsOf(row, QStringLiteral("billing-chip")), (QStringList{"SPRING10", "Credit top-up", "applied"}));
  EXPECT_EQ(test::textsOf(row, QStringLiteral("caption")), (QStringList{"List price", "Discount", "Paid"}));
  // The discount arrives as a positive 2.5 and gets its minus sign only on display: 25 less 2.5
  // leaves the 22.5 paid. Amounts show two decimals here, whereas the offer chip in the claim rows
  // writes "$5 off".
  EXPECT_EQ(test::textsOf(row, QStringLiteral("value")), (QStringList{"$25.00", "-$2.50", "$22.50"}));
  // The JSON above holds only names, a status and amounts, so there is nothing to fill this text
  // with.
  EXPECT_EQ(test::textOf(row, QStringLiteral("applied")), "<none>");
  QWidget* claims = card->findChild<QWidget*>(QStringLiteral("billing-coupon-claims"));
  ASSERT_TRUE(claims);
  EXPECT_EQ(test::textOf(claims, QStringLiteral("message")), "No coupon claims yet.");
  EXPECT_FALSE(card->findChild<QAbstractButton*>(QStringLiteral("billing-claim-coupon")));

  // The history still holds the usage from above, yet the failure text replaces the sections. The
  // claim button stays usable, so a failed history load does not block a claim.
  QWidget* failed = window.show(billingCouponHistoryCard(history, true, true, {}, englishStrings, window.theme()));
  EXPECT_EQ(test::textOf(failed, QStringLiteral("message")), "Failed to load coupon history.");
  EXPECT_FALSE(failed->findChild<QWidget*>(QStringLiteral("billing-coupon-usages")));
  auto* claim = failed->findChild<QAbstractButton*>(QStringLiteral("billing-claim-coupon"));
  ASSERT_TRUE(claim);
  EXPECT_TRUE(claim->isEnabled());
}

// Only the reason in the error's payload selects a special text. An unlisted reason, a null
// payload and another exception type all end at the general text, and the error's own message is
// not shown.
TEST(CouponTexts, RefusalsReadByTheirReason) {
  // Message and status are the same in each refusal, so the rows differ by their payload alone.
  // make_exception_ptr builds the error without a throw and catch.
  const auto refused = [](Json body) {
    return std::make_exception_ptr(ApiRequestException(QStringLiteral("refused"), 409, std::move(body)));
  };
  const std::vector<std::pair<std::exception_ptr, const char*>> rows = {
      {refused(Json{{"reason", "higher_priority_promotion"}}), "A higher-priority promotion is already active."},
      {refused(Json{{"reason", "subscription_already_claimed"}}), "This subscription has already claimed the coupon."},
      {refused(Json{{"reason", "active_auto_subscription_required"}}), "An active auto-renewing subscription is required."},
      {refused(Json{{"reason", "coupon_not_found"}}), "Coupon claim failed. Check the code and try again."},
      {refused(nullptr), "Coupon claim failed. Check the code and try again."},
      {std::make_exception_ptr(std::runtime_error("Exception: boom")), "Coupon claim failed. Check the code and try again."},
  };
  for (const auto& [error, expected] : rows) EXPECT_EQ(billing::couponClaimError(error, englishStrings), expected);
  // The same reason with the other table shows that the text follows the table passed in.
  EXPECT_EQ(billing::couponClaimError(refused(Json{{"reason", "higher_priority_promotion"}}), chineseStrings),
            "当前已有优先级更高的优惠。");
}

// Drives the claim dialog on the real page. openClaim() must run before field, confirm and cancel
// are used; server settings that should affect the claim are made before the click that sends it.
class CouponClaim : public BillingPageTest {
 public:
  void openClaim() {
    signIn();
    open();
    click(QStringLiteral("billing-history-coupons"));
    click(QStringLiteral("billing-claim-coupon"));
    // The dialog opens after the click has been handled, so its field is waited for; once that is
    // there, the buttons can be looked up directly.
    field = waitFor<QLineEdit>(QStringLiteral("billing-coupon-code"));
    ASSERT_TRUE(field);
    confirm = find<QAbstractButton>(QStringLiteral("billing-coupon-confirm"));
    cancel = find<QAbstractButton>(QStringLiteral("billing-coupon-cancel"));
    ASSERT_TRUE(confirm && cancel);
  }
  // Counts requests that reached the server, so a key press or click that was ignored adds
  // nothing.
  int claims() { return countOf("POST", "/api/marketing/coupons/subscription-claim"); }

  // Borrowed from the open dialog, not owned: do not use these three after it has closed.
  QLineEdit* field = nullptr;
  QAbstractButton* confirm = nullptr;
  QAbstractButton* cancel = nullptr;
};

TEST_F(CouponClaim, ABlankCodeClaimsNothing) {
  openClaim();
  // Focus arrives through the event loop, so it is waited for and not read once.
  EXPECT_TRUE(test::waitUntil([&] { return field->window()->focusWidget() == field; }));
  // The mask picks out one flag, leaving the field free to set other hints.
  EXPECT_EQ(field->inputMethodHints() & Qt::ImhPreferUppercase, Qt::ImhPreferUppercase);
  EXPECT_FALSE(confirm->isEnabled());
  drive::clickAndType(field, "   ");
  EXPECT_FALSE(confirm->isEnabled());
  // Return can submit without the button, so a disabled button alone does not prove that a blank
  // code is held back.
  drive::key(Qt::Key_Return);
  // Gives a submission queued by the key a chance to start before the count is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(claims(), 0);
  // Digits stay typable.
  drive::type("2026");
  // The three blanks typed earlier may still stand before the digits, hence the trim.
  EXPECT_EQ(field->text().trimmed(), "2026");
  EXPECT_TRUE(confirm->isEnabled());
}

TEST_F(CouponClaim, EnterTwiceSendsOneRequestAndSuccessReloadsOnlyTheCoupons) {
  openClaim();
  // Opening the page has already fetched both, so the later checks compare against these counts
  // and not against zero.
  const int summaries = countOf("GET", "/api/billing");
  const int histories = countOf("GET", "/api/marketing/coupons/history");
  drive::clickAndType(field, " spring10 ");
  drive::key(Qt::Key_Return);
  // The second press comes before the first claim has been answered and must not send another.
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == "Coupon claimed successfully."; }));
  EXPECT_EQ(claims(), 1);
  const test::StandInRequest* sent = last("POST", "/api/marketing/coupons/subscription-claim");
  ASSERT_TRUE(sent);
  // The code typed as " spring10 " is sent without its blanks and in capitals.
  EXPECT_EQ(sent->json.value("coupon_code", std::string()), "SPRING10");
  // The toast can show before the reload has reached the server, so the request is waited for. The
  // summary count is read only after that, when a wrong reload would have had time to appear.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/marketing/coupons/history") == histories + 1; }));
  EXPECT_FALSE(find(QStringLiteral("billing-coupon-claim-dialog")));
  EXPECT_EQ(countOf("GET", "/api/billing"), summaries);
}

TEST_F(CouponClaim, ARefusalShowsItsReasonAndKeepsTheCode) {
  // The page still offers the claim; it is the server that refuses it.
  billing(orgId).higherPriorityPromotion = true;
  openClaim();
  drive::clickAndType(field, "spring10");
  drive::click(confirm);
  ASSERT_TRUE(test::waitUntil([&] { return label("billing-coupon-claim-error") == "A higher-priority promotion is already active."; }));
  // The form locks while the claim is sent, so a refusal has to unlock it again for another try.
  EXPECT_TRUE(field->isEnabled());
  EXPECT_TRUE(cancel->isEnabled());
  EXPECT_TRUE(confirm->isEnabled());
  EXPECT_EQ(confirm->text(), "Confirm claim");
  // The field keeps the small letters as typed; the capitals apply only to the code that is sent.
  EXPECT_EQ(field->text(), "spring10");
  EXPECT_EQ(toastText(), "");
}

TEST_F(CouponClaim, WhileSubmittingTheFormIsLocked) {
  // Set before the click, the delay holds the answer back long enough for the locked form to be
  // seen.
  platform.server().injectFault("POST", QStringLiteral("/api/marketing/coupons/subscription-claim"), StandInFault::delay(400, 1));
  openClaim();
  drive::clickAndType(field, "SPRING10");
  drive::click(confirm);
  // Once the request has reached the server the claim is surely under way, so the checks below do
  // not depend on timing before it.
  ASSERT_TRUE(platform.server().waitForRequests("POST", QStringLiteral("/api/marketing/coupons/subscription-claim")));
  EXPECT_FALSE(field->isEnabled());
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_EQ(confirm->text(), "Claiming…");
  // Waits for the delayed answer so that the test does not end with the claim still in flight.
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == "Coupon claimed successfully."; }));
}

TEST_F(CouponClaim, AClickOutsideKeepsTheDialogAndCancelClosesIt) {
  openClaim();
  // A point near the window's lower left corner, away from the dialog.
  drive::click(window.get(), QPoint(5, window->height() - 5));
  QCoreApplication::processEvents();
  EXPECT_TRUE(find(QStringLiteral("billing-coupon-claim-dialog")));
  const int histories = countOf("GET", "/api/marketing/coupons/history");
  drive::click(cancel);
  ASSERT_TRUE(test::waitUntil([&] { return !find(QStringLiteral("billing-coupon-claim-dialog")); }));
  // Cancelling is not a claim, so it must not reload the history.
  EXPECT_EQ(countOf("GET", "/api/marketing/coupons/history"), histories);
  EXPECT_EQ(toastText(), "");
}

// Two conditions decide on the button, and each is switched off once while the other holds: first
// the subscription's source, then the server's own availability flag. The last load has both and
// shows the button.
TEST_F(CouponClaim, TheClaimIsOfferedOnlyForAnActiveAutoRenewingPaidPlan) {
  signIn();
  billing(orgId).subscription["source"] = "stripe_manual";
  open();
  click(QStringLiteral("billing-history-coupons"));
  // Without waiting for the card, a missing button could just mean that nothing has been drawn
  // yet.
  ASSERT_TRUE(waitFor(QStringLiteral("billing-coupons-card")));
  EXPECT_FALSE(find(QStringLiteral("billing-claim-coupon")));
  billing(orgId).subscription["source"] = "stripe_auto";
  billing(orgId).subscriptionClaimAvailable = false;
  // Read before the load starts, so that settled() waits for this load and is not satisfied by an
  // earlier one.
  int ended = page->loadsEnded();
  launch(page->load());
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_FALSE(find(QStringLiteral("billing-claim-coupon")));
  billing(orgId).subscriptionClaimAvailable = true;
  ended = page->loadsEnded();
  launch(page->load());
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_TRUE(find(QStringLiteral("billing-claim-coupon")));
  // Coupon claims and uses of the demo organisation.
  EXPECT_EQ(labelIn("billing-coupon-claim-row", "title"), "Welcome offer");
  EXPECT_EQ(labelIn("billing-coupon-usage-row", "applied").isEmpty(), false);
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// In both themes the claim dialog's body shows its rounded popover: the popover's corner is
// drawn in what lies behind it, not in the body's colour.
TEST_F(CouponClaim, TheDialogKeepsItsRoundedCornersInBothThemes) {
  openClaim();
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    theme->setBrightness(brightness);
    QWidget* dialog = find(QStringLiteral("billing-coupon-claim-dialog"));
    ASSERT_TRUE(dialog);
    // A picture taken during the opening animation would mix colours, so the dialog must first
    // come to rest.
    drive::comeToRest(dialog);
    QCoreApplication::processEvents();
    // The whole window is captured because the corner shows what lies behind the dialog, which a
    // picture of the dialog alone would lack.
    const QImage shot = window->grab().toImage();
    const QPoint corner = dialog->mapTo(window.get(), QPoint(0, 0));
    // Half the width across and 6 down from the top edge lies within the body, clear of the
    // rounded corners.
    const QPoint inside = dialog->mapTo(window.get(), QPoint(dialog->width() / 2, 6));
    const qreal ratio = shot.devicePixelRatio();
    // Widget positions are logical while the picture counts device pixels: with a corner at (100,
    // 50) and a ratio of 2, the point (101, 51) is read at (202, 102).
    const QColor atCorner = shot.pixelColor(QPointF(corner + QPoint(1, 1)).toPoint() * ratio);
    const QColor body = shot.pixelColor(QPointF(inside).toPoint() * ratio);
    // Equal colours would mean that the body fills the corner and hides the rounding.
    EXPECT_NE(atCorner.rgb(), body.rgb()) << atCorner.name().toStdString() << " " << body.name().toStdString() << " at "
                                          << corner.x() << "," << corner.y();
  }
}

}  // namespace
}  // namespace vorlix
