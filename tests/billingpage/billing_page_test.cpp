// The billing centre as a person uses it, against the stand-in platform.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>

#include "app/platform/refresh_shortcut.h"
#include "tests/billingpage/billing_page_fixture.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;

// Opens the page before signing in, so the page has to notice the new session by itself: the test
// calls no load.
TEST_F(BillingPageTest, SignedOutShowsTheLoginPromptAndSigningInLoadsOnce) {
  open();
  ASSERT_TRUE(waitFor(QStringLiteral("billing-login-required")));
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "Billing Center");
  click(QStringLiteral("billing-login"));
  EXPECT_EQ(logins, 1);
  // The login button just runs the callback, and a signed-out page must not have asked the server
  // for anything.
  EXPECT_EQ(countOf("GET", "/api/billing"), 0);
  signIn();
  ASSERT_TRUE(settled(1));
  // Signing in takes two steps, the password and the profile, yet they must lead to a single
  // request.
  EXPECT_EQ(countOf("GET", "/api/billing"), 1);
  EXPECT_EQ(label("billing-balance"), "4,250");  // 42.5 USD at 100 credits each
  // The request language follows the string table the page was opened with.
  EXPECT_EQ(last("GET", "/api/billing")->header("accept-language"), "en");
}

// A load that fails with nothing on screen takes over the page, while a failure after a success
// appears above the cards that are already there.
TEST_F(BillingPageTest, AFailedFirstLoadShowsTheErrorStateAndAFailedReloadKeepsTheCards) {
  signIn();
  // The last argument limits the fault to one request, so the retry below gets the real answer. It
  // is injected before open() to hit the first load.
  platform.server().injectFault("GET", QStringLiteral("/api/billing"),
                                StandInFault::httpError(503, {{"message", "Billing is resting"}}, 1));
  open();
  // open() has already waited, because a failed load counts as ended.
  ASSERT_TRUE(find(QStringLiteral("billing-error-state")));
  EXPECT_EQ(labelIn("billing-error-state", "message"), "Billing is resting");
  click(QStringLiteral("billing-retry"));
  ASSERT_TRUE(settled(2));
  ASSERT_TRUE(find(QStringLiteral("billing-plan-card")));
  // This body carries no message, so the text shown has to be made from the error code and the
  // denied reason.
  platform.server().injectFault("GET", QStringLiteral("/api/billing"),
                                StandInFault::httpError(403, {{"error", "plan_subscription_required"}, {"deniedReason", "expired"}}, 1));
  launch(page->load());
  ASSERT_TRUE(settled(3));
  // The old cards stay beside the inline error.
  EXPECT_TRUE(find(QStringLiteral("billing-plan-card")));
  EXPECT_EQ(labelIn("billing-inline-error", "message"), "The current plan has expired. Choose a plan to continue.");
}

TEST_F(BillingPageTest, AnOrganisationSwitchDuringALoadShowsOnlyTheNewOrganisation) {
  signIn();
  open();
  // The personal organisation's reload is slow; the switch to the credit studio overtakes it.
  platform.server().injectFault("GET", QStringLiteral("/api/billing"), StandInFault::delay(800, 1));
  // Noted before the slow reload starts, since that load and the one after the switch both have to
  // be counted.
  const int ended = page->loadsEnded();
  launch(page->load());
  // Two requests are the one from open() and the reload. Waiting until the second has reached the
  // server ensures it is really under way when the switch happens; otherwise nothing would be
  // overtaken.
  ASSERT_TRUE(platform.server().waitForRequests("GET", QStringLiteral("/api/billing"), 2));
  test::await(auth->switchOrg(studioId));
  EXPECT_FALSE(page->summary().has_value());  // cleared at once
  // Both loads must end before the checks, or the slow answer could arrive afterwards and
  // overwrite the studio's data unnoticed. The longer limit leaves room for the 800 ms delay.
  ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() >= ended + 2 && !page->isLoading(); }, 8000));
  EXPECT_EQ(labelIn("billing-plan-card", "title"), "Credit subscription");
  EXPECT_EQ(label("billing-balance"), "6,400");  // the studio's lots: 64 USD
}

TEST_F(BillingPageTest, ChineseReloadsInChineseAndAReturnToTheAppReloads) {
  signIn();
  open();
  const int ended = page->loadsEnded();
  // Changing the strings is enough to start a reload, because the server's texts depend on the
  // language too.
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(last("GET", "/api/billing")->header("accept-language"), "zh");
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "计费中心");
  // The lifecycle is already active, so it has to leave that state before entering it can count as
  // a return.
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  ASSERT_TRUE(settled(ended + 2)) << page->loadsEnded() << page->isLoading() << countOf("GET", "/api/billing");
  // One load had ended after open(), so this expects three requests: the first, the one for the
  // language and the one for the return. It also shows that neither event loads twice.
  EXPECT_EQ(countOf("GET", "/api/billing"), ended + 2);
}

// What the plan and balance cards show for a summary.
struct CardCase {
  const char* name;
  // Runs against the server's account before the sign-in, so the first load already carries the
  // change.
  std::function<void(test::StandInBillingAccount&)> arrange;
  // Runs after the load; it gets the fixture because a plain lambda has no access to its helpers
  // otherwise.
  std::function<void(BillingPageTest&)> check;
};

// The fixture derives from the plain test class, so the parameter comes in through the extra
// interface.
class BillingCards : public BillingPageTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(BillingCards, ShowThePlanAndTheBalance) {
  GetParam().arrange(billing(orgId));
  signIn();
  open();
  // A missing card ends the test before the check, whose expectations of absent widgets would
  // otherwise pass for the wrong reason.
  ASSERT_TRUE(find(QStringLiteral("billing-plan-card"))) << GetParam().name;
  GetParam().check(*this);
}

// The credit pack has no price box and no renewal line. A renewal two days past without a
// subscription reads "Suspended", and an allowance of 62.5 rounds to "63% remaining". A member
// sees no manage button, while the seeded role in the last case does. Pending credits are
// converted at the account's rate: 12.345 × 100 gives 1,234.5.
INSTANTIATE_TEST_SUITE_P(
    Summaries, BillingCards,
    ::testing::Values(
        CardCase{"credit_pack",
                 [](test::StandInBillingAccount& b) {
                   b.plan = {{"key", "credit_pack_route"}, {"name", "Credit pack"}};
                   b.mode = QStringLiteral("credit_pack");
                   b.subscription = nullptr;
                 },
                 [](BillingPageTest& t) {
                   EXPECT_EQ(t.labelIn("billing-plan-card", "title"), "Credit subscription");
                   EXPECT_EQ(t.chips(), QStringList{"Personal account"});
                   EXPECT_FALSE(t.find(QStringLiteral("billing-price-box")));
                   EXPECT_FALSE(t.find(QStringLiteral("billing-next-renewal")));
                 }},
        CardCase{"past_renewal",
                 [](test::StandInBillingAccount& b) {
                   b.subscription = nullptr;
                   b.planRenewalAt = QDateTime::currentDateTimeUtc().addDays(-2);
                   b.planAllowanceProgressPct = 62.5;
                 },
                 [](BillingPageTest& t) {
                   EXPECT_EQ(t.chips(), (QStringList{"Personal account", "Suspended"}));
                   EXPECT_EQ(t.label("billing-allowance"), "63% remaining");
                   EXPECT_EQ(t.labelIn("billing-plan-card", "title"), "Pro plan");
                 }},
        CardCase{"member_role",
                 [](test::StandInBillingAccount& b) { b.role = QStringLiteral("member"); },
                 [](BillingPageTest& t) { EXPECT_FALSE(t.find(QStringLiteral("billing-manage-plan"))); }},
        CardCase{"pending_credits",
                 [](test::StandInBillingAccount& b) {
                   b.pendingPlanCreditUsd = 12.345;
                   b.creditsPerUsd = 100;
                 },
                 [](BillingPageTest& t) {
                   EXPECT_EQ(t.label("billing-pending-credits"), "Scheduled for this period: 1,234.5 Credit");
                   EXPECT_TRUE(t.find(QStringLiteral("billing-manage-plan")));
                   EXPECT_EQ(t.chips(), (QStringList{"Personal account", "Active"}));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BillingPageTest, AgentAccountOnAFreePlanHasNoManageButton) {
  // The personal organisation counts as an agent account here.
  for (test::StandInOrganization& org : platform.state().organizations) {
    if (org.id == orgId) org.accountType = QStringLiteral("agent");
  }
  // The free plan is expressed by a base fee of 0, together with the missing subscription below.
  billing(orgId).plan = {{"key", "agent_free"}, {"name", "Agent"}, {"baseFeeUsd", 0}};
  billing(orgId).subscription = nullptr;
  signIn();
  open();
  ASSERT_TRUE(find(QStringLiteral("billing-plan-card")));
  EXPECT_FALSE(find(QStringLiteral("billing-manage-plan")));
  // value(0) gives an empty string when there are no chips, so the check fails cleanly instead of
  // reading past the end.
  EXPECT_EQ(chips().value(0), "Business account");
}

// Follows one top-up through the dialog, the checkout request, the launcher and the reload that
// shows the new balance.
TEST_F(BillingPageTest, TopupDialogValidatesAndContinuesToTheBrowser) {
  // The coupon has to be known to the server before the checkout sends it.
  platform.state().feature<test::StandInBilling>().topupCoupons[QStringLiteral("SPRING10")] = 10;
  signIn();
  open();
  click(QStringLiteral("billing-add-credits"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-topup-dialog")));
  // The dialog opens with a valid amount chosen, so Continue works without typing.
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("billing-topup-preset-50"))->isChecked());
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("billing-topup-amount"))->text(), "50");
  EXPECT_TRUE(continueEnabled());
  EXPECT_FALSE(find(QStringLiteral("billing-topup-amount-error")));
  // 12.5 and 7.5 are not multiples of five, 10010 is above the maximum, and 10000 itself is
  // allowed. An emptied field counts as invalid too. The valid values stand between invalid ones,
  // so the error must go away again as well as appear.
  const std::pair<const char*, bool> amounts[] = {{"12.5", false}, {"10010", false}, {"9995", true},
                                                  {"7.5", false}, {"10000", true}, {"", false}};
  for (const auto& [typed, valid] : amounts) {
    typeAmount(QString::fromLatin1(typed));
    EXPECT_EQ(continueEnabled(), valid) << typed;
    // The error text and the disabled button have to agree for the same input.
    EXPECT_EQ(find(QStringLiteral("billing-topup-amount-error")) != nullptr, !valid) << typed;
  }
  typeAmount(QStringLiteral("1,000"));
  // The separator is dropped from the field itself, so "1,000" also matches the 1000 preset.
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("billing-topup-amount"))->text(), "1000");
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("billing-topup-preset-1000"))->isChecked());
  typeAmount(QStringLiteral("100.0"));
  // The preset is matched by value and not by text, since "100.0" selects 100.
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("billing-topup-preset-100"))->isChecked());

  // The link works the other way too: choosing a preset replaces the typed text.
  click(QStringLiteral("billing-topup-preset-200"));
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("billing-topup-amount"))->text(), "200");
  // Typed with spaces and in lower case; the body checked below must hold the trimmed upper-case
  // code.
  drive::clickAndType(waitFor<QLineEdit>(QStringLiteral("billing-topup-coupon")), QStringLiteral(" spring10 "));
  // Counted before Continue, so the single reload afterwards can be told from the first load.
  const int loads = countOf("GET", "/api/billing");
  click(QStringLiteral("billing-topup-continue"));
  // The launch, the busy flag and the reload end at different moments. All three are awaited,
  // because the checks below need the finished state.
  ASSERT_TRUE(test::waitUntil([&] { return !launcher.opened.isEmpty() && !page->isBusy() && !page->isLoading(); }))
      << launcher.opened.size() << page->isBusy() << page->isLoading() << toastText().toStdString()
      << countOf("POST", "/api/billing/topup/checkout");
  // Compared as exact text, so the amount must be sent as the whole number 200 and the coupon
  // under this key.
  EXPECT_EQ(last("POST", "/api/billing/topup/checkout")->body, R"({"amount":200,"coupon_code":"SPRING10"})");
  EXPECT_EQ(launcher.opened.first().host(), "checkout.vorlix-standin.invalid");
  EXPECT_EQ(countOf("GET", "/api/billing"), loads + 1);
  // 4,250 credits plus 200 dollars at 100 credits each: 4,250 + 20,000 = 24,250.
  EXPECT_EQ(label("billing-balance"), "24,250");  // paid at once by the stand-in
}

// Describes two ways for a top-up to fail: the launcher refuses the address, or the checkout
// request itself gets an error status.
struct TopupFailureCase {
  const char* name;
  bool launcherAccepts;
  int checkoutStatus;  // 0: the stand-in's own answer
  const char* toast;
};

class BillingTopupFailure : public BillingPageTest, public ::testing::WithParamInterface<TopupFailureCase> {};

// The fault and the launcher's answer are set up first, then the dialog is confirmed with its
// default amount. A failure must leave the page usable and must not cause a reload.
TEST_P(BillingTopupFailure, ShowsAToastAndClearsBusy) {
  const TopupFailureCase& c = GetParam();
  launcher.answer = c.launcherAccepts;
  if (c.checkoutStatus) {
    platform.server().injectFault("POST", QStringLiteral("/api/billing/topup/checkout"),
                                  StandInFault::httpError(c.checkoutStatus, {}, 1));
  }
  signIn();
  open();
  const int loads = countOf("GET", "/api/billing");
  click(QStringLiteral("billing-add-credits"));
  click(QStringLiteral("billing-topup-continue"));
  ASSERT_TRUE(test::waitUntil([&] { return AppToast::current() != nullptr; }));
  EXPECT_EQ(toastText(), QLatin1String(c.toast));
  // The toast may come up before the page has finished its work, so the busy flag is awaited
  // separately.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
  EXPECT_EQ(countOf("GET", "/api/billing"), loads);  // no reload follows
}

// With status 0 the server answers normally and the launcher refuses the address. The 500 has an
// empty body, so its toast is the page's own general text.
INSTANTIATE_TEST_SUITE_P(
    Failures, BillingTopupFailure,
    ::testing::Values(TopupFailureCase{"refused", false, 0, "Checkout URL was not returned."},
                      TopupFailureCase{"server", true, 500, "Could not start the top-up. Try again shortly."}),
    [](const auto& info) { return std::string(info.param.name); });

// The session can end while the dialog is up; a press on Continue after that must not send a
// request for an account that is gone.
TEST_F(BillingPageTest, SigningOutWhileTheDialogIsOpenSendsNoCheckout) {
  signIn();
  open();
  click(QStringLiteral("billing-add-credits"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-topup-dialog")));
  // Looked up while the dialog is known to be open, because the lookup finds visible widgets only.
  auto* go = find<QAbstractButton>(QStringLiteral("billing-topup-continue"));
  test::await(auth->signOut());
  drive::click(go);
  ASSERT_TRUE(waitFor(QStringLiteral("billing-login-required")));
  // Waiting for the login prompt first gives the press time to take effect, so a zero here means
  // something.
  EXPECT_EQ(countOf("POST", "/api/billing/topup/checkout"), 0);
  EXPECT_FALSE(page->isBusy());
}

// The page stays busy until the callback's coroutine has finished and then loads once, since the
// plan may have changed in between.
TEST_F(BillingPageTest, ManagePlanWaitsForThePlansPageThenReloads) {
  signIn();
  open();
  const int loads = countOf("GET", "/api/billing");
  click(QStringLiteral("billing-manage-plan"));
  // The counter shows that the callback ran once; the other two conditions show that the page has
  // come through the reload after it.
  ASSERT_TRUE(test::waitUntil([&] { return managed == 1 && !page->isBusy() && !page->isLoading(); }));
  EXPECT_EQ(countOf("GET", "/api/billing"), loads + 1);
}

// The notice above the cards: past due, or expired under a Stripe subscription.
struct NoticeCase {
  const char* name;
  // Holds no period end. The test adds it at run time, because it is measured from the actual
  // date.
  const char* subscription;
  int renewalDays;  // the period end relative to now
  const char* message;  // null: no notice
};

class BillingNotice : public BillingPageTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(BillingNotice, FollowsTheSubscription) {
  const NoticeCase& c = GetParam();
  // Parsed from text for each case so that the end date can be added before the account receives
  // it.
  StandInJson subscription = StandInJson::parse(c.subscription);
  subscription["currentPeriodEnd"] =
      QDateTime::currentDateTimeUtc().addDays(c.renewalDays).toString(Qt::ISODate).toStdString();
  billing(orgId).subscription = subscription;
  signIn();
  open();
  ASSERT_TRUE(find(QStringLiteral("billing-plan-card")));
  // The plan card was required above, so a missing notice cannot be the result of a page that has
  // not loaded.
  if (!c.message) {
    EXPECT_FALSE(find(QStringLiteral("billing-subscription-notice")));
  } else {
    EXPECT_EQ(labelIn("billing-subscription-notice", "message"), QLatin1String(c.message));
    EXPECT_TRUE(find(QStringLiteral("billing-notice-manage")));
  }
}

// A past-due status gives its notice whatever the source, even with ten days left in the period.
// An ended period gives one only under stripe_auto: the same three days past with a manual source
// shows nothing, and neither does an active subscription with ten days to go.
INSTANTIATE_TEST_SUITE_P(
    Subscriptions, BillingNotice,
    ::testing::Values(
        NoticeCase{"past_due", R"({"status": "past_due", "source": "manual"})", 10,
                   "Your subscription payment is past due. Update the payment method to avoid interruption."},
        NoticeCase{"expired_stripe", R"({"status": "active", "source": "stripe_auto"})", -3,
                   "Your subscription has expired. Choose a plan to restore service."},
        NoticeCase{"expired_manual", R"({"status": "active", "source": "manual"})", -3, nullptr},
        NoticeCase{"active", R"({"status": "active", "source": "stripe_auto"})", 10, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BillingPageTest, BalanceRequiredShowsThePrompt) {
  // The page takes both values in its constructor, so they are set before open().
  balanceRequired = true;
  balanceRequiredMessage = QStringLiteral("Add credits or choose a plan to continue chatting.");
  signIn();
  open();
  EXPECT_EQ(labelIn("billing-balance-required", "title"), "Recharge or choose a plan");
  EXPECT_EQ(labelIn("billing-balance-required", "message"), "Add credits or choose a plan to continue chatting.");
}

TEST_F(BillingPageTest, F5Reloads) {
  signIn();
  open();
  const int ended = page->loadsEnded();
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(settled(ended + 1));
  // One request from open() and one from the key: a single press must not load twice.
  EXPECT_EQ(countOf("GET", "/api/billing"), 2);
}

TEST(BillingFormatting, NumbersMoneyAndDates) {
  const std::pair<double, const char*> numbers[] = {{1500, "1,500"}, {1234567.891, "1,234,567.89"}, {2.5, "2.5"},
                                                     {2.004, "2"},   {-1234.5, "-1,234.5"},          {999, "999"}};
  for (const auto& [value, expected] : numbers) EXPECT_EQ(billing::formatNumber(value), QLatin1String(expected)) << value;
  EXPECT_EQ(billing::money(12.5), "$12.50");
  EXPECT_EQ(billing::money(12.5, QStringLiteral(" eur ")), "EUR 12.50");
  EXPECT_EQ(billing::money(-5), "$-5.00");
  // Built in local time so that the expected text is the same in whatever zone the test runs.
  const QDateTime local(QDate(2026, 3, 7), QTime(9, 5), Qt::LocalTime);
  EXPECT_EQ(billing::formatDate(local), "2026-03-07");
  EXPECT_EQ(billing::formatDateTime(local), "2026-03-07 09:05");
  // Valid amounts are multiples of five from 5 to 10000. 52.5 fails the step, 10005 fails the
  // maximum, and 0 is refused although it is a multiple.
  for (double valid : {5.0, 10.0, 9995.0, 10000.0}) EXPECT_TRUE(billing::isValidTopupAmount(valid)) << valid;
  for (double invalid : {0.0, 3.0, 7.5, 52.5, 10005.0, 10000.5}) EXPECT_FALSE(billing::isValidTopupAmount(invalid)) << invalid;
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// The fill a button is drawn with: the colour of the pixel left of its label, inside its border.
QColor drawnFill(QWidget* button) {
  // The widget is painted into an image, so the colour is the one really drawn and not one read
  // from a property or style sheet.
  const QImage grab = button->grab().toImage();
  return grab.pixelColor(6, grab.height() / 2);
}

// The chosen preset is drawn unlike the others in both themes, follows what is typed, and the
// amount field shows its "$ " prefix before the typed digits.
TEST_F(BillingPageTest, TheTopupDialogDrawsTheChosenAmountInBothThemes) {
  signIn();
  open();
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    // The theme changes while the dialog is closed, so each pass checks a dialog opened in that
    // theme.
    theme->setBrightness(brightness);
    click(QStringLiteral("billing-add-credits"));
    ASSERT_TRUE(waitFor(QStringLiteral("billing-topup-dialog")));
    // The fill is sampled from a single moment, so the window has to stop changing first.
    drive::comeToRest(window.get());
    auto* fifty = find<QAbstractButton>(QStringLiteral("billing-topup-preset-50"));
    auto* hundred = find<QAbstractButton>(QStringLiteral("billing-topup-preset-100"));
    auto* thousand = find<QAbstractButton>(QStringLiteral("billing-topup-preset-1000"));
    ASSERT_TRUE(fifty && hundred && thousand);
    // Compares two buttons within one theme, so no colour value is written into the test.
    EXPECT_NE(drawnFill(fifty), drawnFill(hundred)) << "the chosen $50 looks like the others";
    // The unchosen colour is kept from before typing, to be compared with the same button once it
    // is chosen.
    const QColor unchosen = drawnFill(thousand);

    auto* amount = find<QLineEdit>(QStringLiteral("billing-topup-amount"));
    ASSERT_TRUE(amount);
    const QList<QAction*> actions = amount->actions();
    // A line edit draws an action's icon and not its text, so the icon has to exist for the prefix
    // to be seen. The text is checked as well, to show which prefix it stands for.
    const bool prefixed = std::any_of(actions.begin(), actions.end(), [](QAction* a) {
      return a->objectName() == QLatin1String("billing-topup-amount-prefix") && a->text() == QLatin1String("$ ") &&
             !a->icon().isNull();
    });
    EXPECT_TRUE(prefixed);
    typeAmount(QStringLiteral("1000"));
    drive::comeToRest(window.get());
    EXPECT_TRUE(thousand->isChecked());
    EXPECT_FALSE(fifty->isChecked());
    EXPECT_NE(drawnFill(thousand), unchosen) << "typing 1000 did not mark $1000";
    // With 1000 chosen, neither 50 nor 100 is, so the two must look alike again; this catches a
    // highlight left behind on the old choice.
    EXPECT_EQ(drawnFill(fifty), drawnFill(hundred));
    click(QStringLiteral("billing-topup-cancel"));
    // The dialog has to be gone before the next pass, or the lookups there could find the buttons
    // of this one.
    ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("billing-topup-dialog")) == nullptr; }));
  }
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A reload (the app coming back to the front, then F5) keeps the page's widgets: the button
// with the keyboard focus keeps it, the column stays where it was scrolled, a payment's row
// stays, and a changed balance is written into the label already shown. The history switch
// stays too and can be pressed back and forth.
TEST_F(BillingPageTest, AReloadUpdatesThePageInPlace) {
  signIn();
  open();
  // A low window makes the column taller than its view, so there is something to scroll.
  window->resize(900, 520);
  auto* topup = waitFor<QAbstractButton>(QStringLiteral("billing-add-credits"));
  ASSERT_TRUE(topup);
  drive::scrollIntoView(topup);
  // The focus is given by keyboard, as the rule under test concerns keyboard users.
  drive::tabTo(topup);
  // A QPointer becomes null when its widget is deleted, so a replaced widget shows up as a failed
  // check and not as a dangling pointer.
  const QPointer<QScrollArea> scroll(find<QScrollArea>(QStringLiteral("billing-scroll")));
  ASSERT_TRUE(scroll);
  QWidget* row = waitFor(QStringLiteral("billing-payment-row"));
  ASSERT_TRUE(row);
  drive::wheel(scroll, -2);
  const int offset = scroll->verticalScrollBar()->value();
  // With the column at the top, the later comparison of offsets would prove nothing.
  ASSERT_GT(offset, 0);
  const QPointer<QWidget> keptButton(topup), keptRow(row), keptBalance(find(QStringLiteral("billing-balance"))),
      keptCard(find(QStringLiteral("billing-plan-card")));
  EXPECT_EQ(label("billing-balance"), "4,250");

  // Changed on the server alone. At 100 credits to the dollar, 50 dollars must read 5,000 after
  // the reload.
  billing(orgId).balanceUsd = 50;
  int ended = page->loadsEnded();
  emit lifecycle.resumed();
  // The first reload ends before F5 is pressed, so the two are separate loads and the widgets have
  // to survive both.
  ASSERT_TRUE(settled(ended + 1));
  ended = page->loadsEnded();
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(settled(ended + 1));
  // Checked before the next line uses the area, which might have been deleted by the reload.
  ASSERT_TRUE(scroll) << "the page's scroll area was replaced";
  drive::comeToRest(scroll);

  EXPECT_EQ(label("billing-balance"), "5,000");
  // Compares the widgets themselves: the right text in a new label would still fail.
  EXPECT_EQ(keptBalance.data(), find(QStringLiteral("billing-balance")));
  EXPECT_EQ(keptCard.data(), find(QStringLiteral("billing-plan-card")));
  EXPECT_EQ(keptRow.data(), find(QStringLiteral("billing-payment-row")));
  ASSERT_TRUE(keptButton);
  EXPECT_EQ(drive::focused(), keptButton.data());
  EXPECT_EQ(scroll.data(), find<QScrollArea>(QStringLiteral("billing-scroll")));
  // Holds only if the content did not jump while it was updated; the balance above did change in
  // the meantime.
  EXPECT_EQ(scroll->verticalScrollBar()->value(), offset);

  // Coupons and back: the same switch both ways.
  click(QStringLiteral("billing-history-coupons"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-coupons-card")));
  EXPECT_EQ(find(QStringLiteral("billing-payments-card")), nullptr);
  click(QStringLiteral("billing-history-payments"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-payments-card")));
  EXPECT_EQ(find(QStringLiteral("billing-coupons-card")), nullptr);
  // The row is the one from before the reloads, so leaving the payments tab and returning does not
  // rebuild it.
  EXPECT_EQ(keptRow.data(), find(QStringLiteral("billing-payment-row")));
  EXPECT_EQ(page->historyTab(), BillingHistoryTab::payments);
}

// The centre and its dialogs read after live switches of theme and language: what was made
// before a switch (the payment rows, an open dialog) reads as well as what is made after it. On
// the personal organisation (both history tabs, the top-up and the coupon claim dialogs) and on
// the credit-pack one (its top-up dialog).
TEST_F(BillingPageTest, TheCentreAndItsDialogsReadAfterLiveSwitches) {
  // The order matters to the checks further down: the last way is light and Chinese, so a dialog
  // that has been through all four must end with a Chinese title.
  const struct {
    Brightness brightness;
    bool chinese;
  } ways[] = {{Brightness::dark, false}, {Brightness::light, false}, {Brightness::dark, true}, {Brightness::light, true}};
  billing(orgId).subscription = StandInJson::parse(R"({"status": "active", "source": "stripe_auto"})");
  signIn();
  open();
  ASSERT_TRUE(waitFor(QStringLiteral("billing-payment-row")));
  // Puts the screen through the four ways and runs the lint on it in each. The dialog or page
  // stays open between them, so leftovers of an earlier theme or language are found. Content is
  // looked up by name.
  const auto lintWays = [&](const QString& screen, const QString& contentName) {
    for (const auto& way : ways) {
      const QString name = QStringLiteral("%1 %2 %3").arg(screen, way.brightness == Brightness::dark ? "dark" : "light",
                                                          way.chinese ? "zh" : "en");
      SCOPED_TRACE(name.toStdString());
      theme->setBrightness(way.brightness);
      scope->setStrings(way.chinese ? chineseStrings : englishStrings);
      // Waits until the page is idle: a language switch starts a reload whose arrival would change
      // the screen during the lint.
      ASSERT_TRUE(settled(page->loadsEnded()));
      drive::comeToRest(window.get());
      // Looked up again in each way, so the test does not rely on the widget surviving the switch.
      QWidget* content = find(contentName);
      ASSERT_TRUE(content);
      test::LintContext context;
      context.screen = screen;
      context.way = name;
      context.area = QStringLiteral("billing");
      context.content = content;
      context.contentOnly = true;
      context.chinese = way.chinese;
      // The findings are gathered as text and compared with an empty list, so a failure prints the
      // widget, rule and detail of all of them at once.
      QStringList problems;
      for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
        problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
      }
      EXPECT_EQ(problems, QStringList{});
    }
  };
  lintWays(QStringLiteral("payments"), QStringLiteral("billing-page"));
  click(QStringLiteral("billing-history-coupons"));
  lintWays(QStringLiteral("coupons"), QStringLiteral("billing-page"));
  // Each dialog is opened in English, so the switches show it following the language.
  const auto inEnglish = [&] {
    scope->setStrings(englishStrings);
    // The page's own language is awaited first. Asking just for an idle page could succeed before
    // the reload for the new language has begun.
    ASSERT_TRUE(test::waitUntil([&] { return page->languageCode() == QLatin1String("en"); }));
    ASSERT_TRUE(settled(page->loadsEnded()));
  };
  inEnglish();
  click(QStringLiteral("billing-claim-coupon"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-coupon-claim-dialog")));
  lintWays(QStringLiteral("claim"), QStringLiteral("app-dialog-frame"));
  // The dialog was opened in English, so a Chinese title shows that it followed the switch while
  // open.
  EXPECT_EQ(labelIn("billing-coupon-claim-dialog", "title"), "领取订阅优惠券");
  drive::click(waitFor<QAbstractButton>(QStringLiteral("billing-coupon-cancel")));
  // The next dialog uses the same frame name, so this one has to be gone before that name is
  // looked up.
  ASSERT_TRUE(test::waitUntil([&] { return !find(QStringLiteral("billing-coupon-claim-dialog")); }));
  inEnglish();
  click(QStringLiteral("billing-add-credits"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-topup-dialog")));
  lintWays(QStringLiteral("topup"), QStringLiteral("app-dialog-frame"));
  EXPECT_EQ(labelIn("billing-topup-dialog", "title"), "充值消费额度");
  drive::click(waitFor<QAbstractButton>(QStringLiteral("billing-topup-cancel")));
  ASSERT_TRUE(test::waitUntil([&] { return !find(QStringLiteral("billing-topup-dialog")); }));

  // Noted before the switch, so the wait below is for the studio's load.
  int ended = page->loadsEnded();
  test::await(auth->switchOrg(studioId));
  ASSERT_TRUE(settled(ended + 1));
  lintWays(QStringLiteral("credit pack"), QStringLiteral("billing-page"));
  inEnglish();
  click(QStringLiteral("billing-add-credits"));
  // Awaited under the shared frame name; the check of its title below shows that it is the credit
  // dialog.
  ASSERT_TRUE(waitFor(QStringLiteral("app-dialog-frame")));
  lintWays(QStringLiteral("credit topup"), QStringLiteral("app-dialog-frame"));
  EXPECT_EQ(labelIn("credit-topup-dialog", "title"), "充值积分");
  // This label may appear later than the dialog itself, so it is awaited before its text is read.
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("issued")) != nullptr; }));
  EXPECT_TRUE(label("issued").startsWith(QStringLiteral("预计获得"))) << label("issued").toStdString();
}

// The refresh storm on the billing centre: the "Add credits" button held through reloads on the
// app's return and F5, then a coupon typed into the top-up dialog while the page reloads behind it.
TEST_F(BillingPageTest, TheCentreAndItsTopupDialogComeThroughTheRefreshStorm) {
  signIn();
  open();
  // The same low window as in the reload test, so that the column can scroll while the page is
  // refreshed.
  window->resize(900, 520);
  // Sends the return to the app and F5 back to back without waiting, so the second can arrive
  // while the first load is still running.
  const auto reload = [this] {
    emit lifecycle.resumed();
    drive::key(Qt::Key_F5);
  };
  {
    test::RefreshStorm storm;
    // The storm is given the button to hold, the scroll area to watch and the refresh to fire. It
    // answers with a list of problems, so an empty list is a pass.
    storm.field = waitFor<QAbstractButton>(QStringLiteral("billing-add-credits"));
    storm.focusByTab = true;
    storm.mainArea = find<QScrollArea>(QStringLiteral("billing-scroll"));
    storm.refresh = reload;
    EXPECT_EQ(test::runRefreshStorm(storm), QStringList{});
  }
  // The storm may leave a load running; the page is idle again before the dialog is opened.
  ASSERT_TRUE(settled(page->loadsEnded()));
  click(QStringLiteral("billing-add-credits"));
  auto* coupon = waitFor<QLineEdit>(QStringLiteral("billing-topup-coupon"));
  ASSERT_TRUE(coupon);
  test::RefreshStorm storm;
  storm.field = coupon;
  // The reload now happens behind an open dialog, whose field must keep its text and not be made
  // again.
  storm.refresh = [this] { emit lifecycle.resumed(); };
  EXPECT_EQ(test::runRefreshStorm(storm), QStringList{});
  // Checks the field itself, apart from the problems the storm reports: refreshes between the keys
  // must neither lose nor double a character.
  EXPECT_EQ(coupon->text(), storm.text);
  drive::click(waitFor<QAbstractButton>(QStringLiteral("billing-topup-cancel")));
  ASSERT_TRUE(test::waitUntil([&] { return !find(QStringLiteral("billing-topup-dialog")); }));

  // On the credit-pack route: an amount typed while its previews arrive and the page reloads.
  const int ended = page->loadsEnded();
  test::await(auth->switchOrg(studioId));
  ASSERT_TRUE(settled(ended + 1));
  click(QStringLiteral("billing-add-credits"));
  auto* amount = waitFor<QLineEdit>(QStringLiteral("credit-topup-amount"));
  ASSERT_TRUE(amount);
  // Emptied first, so that the final text consists of the typed characters alone.
  drive::replaceText(amount, QString());
  test::RefreshStorm credit;
  credit.field = amount;
  credit.text = QStringLiteral("1234.5");
  // A gap of 120 ms spreads the six characters of "1234.5" over more than half a second, which
  // leaves room for previews and reloads to arrive between two keys.
  credit.keyGapMs = 120;
  credit.refreshes = 8;
  credit.refresh = [this] { emit lifecycle.resumed(); };
  EXPECT_EQ(test::runRefreshStorm(credit), QStringList{});
  // An amount still being typed must not be rewritten by an answer that belongs to an earlier part
  // of it.
  EXPECT_EQ(amount->text(), credit.text);
}

}  // namespace
}  // namespace vorlix
