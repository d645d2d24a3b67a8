// The plans page as a person uses it, against the stand-in platform.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/core/async/launch.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/page_scaffold.h"
#include "tests/plans/plans_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInReply;
namespace drive = test::drive;

// These names end in the plan's key. The middle part tells the offer: "activate" for a free plan,
// "subscribe" for a paid one, so a missing button means that offer is not made.
const QString kActivateStarter = QStringLiteral("service-activation-activate-starter");
const QString kSubscribePro = QStringLiteral("service-activation-subscribe-pro");
const QString kRefresh = QStringLiteral("service-activation-refresh");

class PlansPageTest : public test::PlansFixture {
 protected:
  QString title() const { return page->findChild<AppBar*>()->title(); }
  // Starts a load without waiting for it, so a test can have two loads running at once.
  void reload() { launch(page->load(), QStringLiteral("[test]")); }
  void answerPlans(const char* body) { platform.server().reply("GET", QStringLiteral("/api/plans"), StandInReply::json(StandInJson::parse(body))); }
};

// What a load tells the session: the service state and the plan name, from "current" alone.
struct SessionCase {
  const char* current;
  bool active;
  // Unset for an inactive service, even where "current" still names a plan, as the first row does
  // with "Pro".
  std::optional<QString> planName;
};

class PlansLoadSession : public PlansPageTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(PlansLoadSession, TellsTheSessionWhetherTheServiceIsActive) {
  const SessionCase& c = GetParam();
  // The plan list is left empty so that nothing but "current" can decide what the session learns.
  const std::string body = std::string(R"({"plans": [], "current": )") + c.current + "}";
  platform.server().reply("GET", QStringLiteral("/api/plans"), StandInReply::json(StandInJson::parse(body)));
  // The session must start as active; otherwise the rows that expect false would pass without the
  // load having changed anything.
  ASSERT_TRUE(auth->hasActiveService());  // the profile's plan said so
  open();
  EXPECT_EQ(auth->hasActiveService(), c.active) << c.current;
  EXPECT_EQ(auth->planName(), c.planName) << c.current;
  const test::StandInRequest* sent = last("GET", "/api/plans");
  // The headers are read through this pointer, so a request that was never sent has to end the
  // test here.
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->header("accept-language"), "en");
  EXPECT_EQ(QString::fromUtf8(sent->header("x-org-id")), orgId);
}

// The first two rows name a plan but are inactive, one for want of a subscription and one for its
// deniedReason. In the last, the blank marketingName is passed over and " Pro Annual " is trimmed.
INSTANTIATE_TEST_SUITE_P(
    Currents, PlansLoadSession,
    ::testing::Values(
        SessionCase{R"({"plan": {"key": "pro", "marketingName": "Pro"}, "subscription": null})", false, std::nullopt},
        SessionCase{R"({"plan": {"key": "pro"}, "subscription": {}, "deniedReason": "expired"})", false, std::nullopt},
        SessionCase{"null", false, std::nullopt},
        SessionCase{R"({"plan": {"key": "pro", "marketingName": " ", "marketing_name": " Pro Annual "},
                        "subscription": {"source": "stripe_auto"}})",
                    true, QStringLiteral("Pro Annual")}));

TEST_F(PlansPageTest, ShowsSelfServicePlansThatAreFreeOrReadyForCheckout) {
  open();
  EXPECT_EQ(title(), "Activate service");
  // "team" is paid without checkout, "enterprise" is not self-service.
  EXPECT_EQ(tileTitles(), (QStringList{"Starter", "Pro"}));
  QWidget* pro = tile("pro");
  ASSERT_TRUE(pro);
  EXPECT_EQ(pro->findChild<QLabel*>(QStringLiteral("price"))->text(), "$20 / mo");
  QStringList features;
  // The lines are gathered into a list and compared as a whole, so a missing, extra or reordered
  // feature fails as well as a wrong text.
  for (QLabel* line : pro->findChildren<QLabel*>(QStringLiteral("feature"))) features.append(line->text());
  // Entitlements sent as a map; model names through the reply's labels.
  EXPECT_EQ(features, (QStringList{"Models: Vorlix Chat, Vorlix Chat Pro +1 more", "20 compute credits included",
                                   "15 GB storage included", "Up to 5 agent(s)", "API access included",
                                   "Rate limits: text 60/min, image -/min, video -/min"}));
  EXPECT_EQ(button(kActivateStarter)->text(), "Activate");
  EXPECT_EQ(button(kSubscribePro)->text(), "Subscribe with Stripe");
  // The manage button belongs to a Stripe subscription, and this account has not subscribed to
  // anything yet.
  EXPECT_FALSE(find(QStringLiteral("service-activation-manage-stripe")));
  EXPECT_TRUE(button(kRefresh)->isEnabled());
  EXPECT_EQ(button(kRefresh)->toolTip(), "Refresh");
}

TEST_F(PlansPageTest, TileLookFollowsPaidFreeAndCurrent) {
  // The subscription has to be in place before open(), whose load decides which tile is the
  // current one.
  subscribe("starter", "self_service");
  open();
  struct Look {
    const char* key;
    int elevation;
    double border;
  };
  // The free current plan sits low with the thicker border, the paid one is raised higher with a
  // thinner border. A free plan that is not current has a border of 1.0, as the activation test
  // further down checks.
  for (const Look& look : {Look{"starter", 1, 1.5}, Look{"pro", 3, 1.2}}) {
    QWidget* card = tile(look.key);
    ASSERT_TRUE(card) << look.key;
    EXPECT_EQ(card->property("elevation").toInt(), look.elevation) << look.key;
    EXPECT_DOUBLE_EQ(card->property("borderWidth").toDouble(), look.border) << look.key;
  }
  // The current plan has its badge and no button; the other plans keep theirs.
  QWidget* badge = find(QStringLiteral("service-activation-active-plan-starter"));
  ASSERT_TRUE(badge);
  QWidget* band = badge->findChild<QWidget*>(QStringLiteral("status"));
  EXPECT_EQ(band->accessibleName(), "Activated");
  EXPECT_GE(band->height(), 48);
  // A self_service subscription has a status but no renewal text, so the label must be absent and
  // not merely empty.
  EXPECT_FALSE(badge->findChild<QLabel*>(QStringLiteral("detail")));
  EXPECT_FALSE(find(kActivateStarter));
  EXPECT_TRUE(find(kSubscribePro));
}

// Both orders of two quick loads: only the second one's plans show, and loading ends with it.
class PlansLoadOrder : public PlansPageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlansLoadOrder, TheLastStartedLoadWins) {
  // True holds back just the first load, so the second is answered ahead of it. False holds both
  // and releases them in the order they were started.
  const bool firstAnswersFirst = GetParam();
  open();
  // loadsEnded also counts a load that was overtaken, so both orders finish at ended + 2.
  // isLoading follows the newest load alone, which is why the two are checked separately.
  const int ended = page->loadsEnded();
  plans().catalog = StandInJson::parse(R"([{"key": "old", "marketingName": "Old", "base_fee_usd": 0}])");
  plans().holdNextLoads = firstAnswersFirst ? 1 : 2;
  reload();
  // The first request must have reached the server before the catalog changes; otherwise both
  // loads could be answered with "New" and the test would prove nothing.
  ASSERT_TRUE(test::waitUntil([&] { return plans().heldCount() == 1; }));
  plans().catalog = StandInJson::parse(R"([{"key": "new", "marketingName": "New", "base_fee_usd": 0}])");
  reload();
  if (firstAnswersFirst) {
    // The second answers at once; the held first arrives after it and changes nothing.
    ASSERT_TRUE(settled(ended + 1));
    EXPECT_EQ(tileTitles(), QStringList{"New"});
    ASSERT_TRUE(plans().releaseHeld());
    // Waiting for the late answer to be handled matters: the check of the titles at the end would
    // otherwise run before "Old" had a chance to replace "New".
    ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() == ended + 2; }));
  } else {
    // Both requests must be waiting before the first release, so that the second load is already
    // started when the first one ends.
    ASSERT_TRUE(test::waitUntil([&] { return plans().heldCount() == 2; }));
    ASSERT_TRUE(plans().releaseHeld());
    ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() == ended + 1; }));
    EXPECT_TRUE(page->isLoading());  // the first load's end is not the page's
    ASSERT_TRUE(plans().releaseHeld());
    ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() == ended + 2; }));
  }
  EXPECT_FALSE(page->isLoading());
  EXPECT_EQ(tileTitles(), QStringList{"New"});
}

INSTANTIATE_TEST_SUITE_P(Orders, PlansLoadOrder, ::testing::Bool());

TEST_F(PlansPageTest, FreeActivationPostsOnceShowsTheRingAndLoadsTheProfile) {
  open();
  // The session is made inactive by hand, so that finding it active at the end can be put down to
  // the activation.
  auth->setHasActiveService(false);
  const int plansLoads = countOf("GET", "/api/plans");
  // A slow answer keeps the activation running while the page is read.
  platform.server().injectFault("POST", QStringLiteral("/api/plans"), StandInFault::delay(1500, 1));
  click(kActivateStarter);
  // The button is fetched again after the click, and the checks up to the next wait have to run
  // within the 1500 ms delay, while the POST is still unanswered.
  auto* busy = qobject_cast<QPushButton*>(waitFor(kActivateStarter));
  ASSERT_TRUE(busy);
  EXPECT_EQ(page->submittingKey(), "starter");
  EXPECT_FALSE(busy->isEnabled());
  ASSERT_TRUE(busy->findChild<QLabel*>(QStringLiteral("label")));
  EXPECT_EQ(busy->findChild<QLabel*>(QStringLiteral("label"))->text(), "Activating...");
  auto* ring = busy->findChild<ProgressSpinner*>(QStringLiteral("service-activation-busy-ring"));
  ASSERT_TRUE(ring);
  EXPECT_EQ(ring->size(), QSize(18, 18));
  EXPECT_EQ(ring->accessibleName(), "Activating...");
  // The other plan's button is disabled but keeps its own text, so the ring and "Activating..."
  // mark just the plan being submitted.
  EXPECT_FALSE(button(kSubscribePro)->isEnabled());
  EXPECT_EQ(button(kSubscribePro)->text(), "Subscribe with Stripe");
  EXPECT_FALSE(button(kRefresh)->isEnabled());
  // Pressing again, or another plan's button, sends nothing more.
  drive::click(busy);
  drive::click(button(kSubscribePro));

  // The limit of 8000 ms leaves ample room for the delayed answer. The key is emptied when the
  // submission is over, and the requests are counted after that.
  ASSERT_TRUE(test::waitUntil([&] { return page->submittingKey().isEmpty(); }, 8000));
  EXPECT_EQ(countOf("POST", "/api/plans"), 1);
  EXPECT_EQ(countOf("POST", "/api/billing/subscription/checkout"), 0);
  // The body is compared as text, so the order of its fields counts as much as their values.
  EXPECT_EQ(last("POST", "/api/plans")->body, R"({"plan":"starter","onboarding":true,"autoRenew":false})");
  EXPECT_TRUE(auth->hasActiveService());
  EXPECT_EQ(countOf("GET", "/api/auth/profile"), 1);
  EXPECT_EQ(auth->planName(), "Starter");  // the profile now carries the stand-in's new plan
  // The plans load again, so the tile shows the plan as current and it cannot be activated twice.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/plans") == plansLoads + 1 && !page->isLoading(); }));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("service-activation-active-plan-starter")) != nullptr; }));
  EXPECT_FALSE(find(kActivateStarter));
  // Counted again after the reload, to show that loading the plans does not submit the activation
  // a second time.
  EXPECT_EQ(countOf("POST", "/api/plans"), 1);
}

TEST_F(PlansPageTest, AReloadKeepsTheTilesTheFocusAndTheScrollPosition) {
  // Enough plans that the page scrolls.
  QStringList items;
  for (int i = 1; i <= 8; ++i) {
    // arg() replaces each %1 in the text, so one number fills the key, the name and the
    // description: 3 gives "p3", "Plan 3" and "The plan number 3".
    items.append(QStringLiteral(R"({"key": "p%1", "marketingName": "Plan %1", "base_fee_usd": 0,
                                    "marketingDescription": "The plan number %1"})")
                     .arg(i));
  }
  plans().catalog = StandInJson::parse(QStringLiteral("[%1]").arg(items.join(',')).toStdString());
  open();
  // A QPointer turns null when its widget is destroyed. The later checks can therefore tell a kept
  // widget from a new one, even if the new one were given the same address.
  QPointer<QScrollArea> area = find<QScrollArea>(QStringLiteral("service-activation-plans"));
  ASSERT_TRUE(area);
  QList<QPointer<QWidget>> tiles;
  for (const char* key : {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"}) tiles.append(tile(key));
  for (const QPointer<QWidget>& t : tiles) ASSERT_TRUE(t);
  // A person tabs to a tile's button and scrolls on a little.
  QPointer<QAbstractButton> target = button(QStringLiteral("service-activation-activate-p4"));
  ASSERT_TRUE(target);
  drive::tabTo(target);
  drive::wheel(area, -1);
  drive::comeToRest(area);
  // The position must be above zero for the later comparison to mean anything, since a page built
  // anew would also stand at 0. Coming to rest first keeps a scroll still in motion from being
  // recorded.
  const int scrolled = area->verticalScrollBar()->value();
  ASSERT_GT(area->verticalScrollBar()->maximum(), 0);
  ASSERT_GT(scrolled, 0);
  ASSERT_EQ(drive::focused(), target.data());

  // While the reload runs the tiles stay and only the refresh button waits.
  plans().holdNextLoads = 1;
  const int ended = page->loadsEnded();
  drive::click(button(kRefresh));
  ASSERT_TRUE(test::waitUntil([&] { return plans().heldCount() == 1; }));
  EXPECT_TRUE(page->isLoading());
  // The loading view would take the place of the tiles, and with them the focus and the scroll
  // position.
  EXPECT_FALSE(find(QStringLiteral("service-activation-loading")));
  EXPECT_EQ(tile("p1"), tiles.first().data());
  EXPECT_FALSE(button(kRefresh)->isEnabled());
  EXPECT_EQ(drive::focused(), target.data());
  ASSERT_TRUE(plans().releaseHeld());
  ASSERT_TRUE(settled(ended + 1));
  ASSERT_EQ(find<QScrollArea>(QStringLiteral("service-activation-plans")), area.data());
  ASSERT_TRUE(area);
  // The scroll area is left to settle again before its value is compared, as it was when the value
  // was recorded.
  drive::comeToRest(area);
  for (int i = 0; i < tiles.size(); ++i) {
    ASSERT_TRUE(tiles[i]) << i;
    // The keys start at p1 and the list at 0, so tiles[0] is compared with the tile of "p1".
    EXPECT_EQ(tile(QStringLiteral("p%1").arg(i + 1).toLatin1().constData()), tiles[i].data()) << i;
  }
  ASSERT_TRUE(target);
  EXPECT_EQ(drive::focused(), target.data());
  EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
  EXPECT_TRUE(button(kRefresh)->isEnabled());

  // A change of language reloads too; the same button, still focused, speaks the new one.
  const int before = page->loadsEnded();
  // Setting the strings is enough to start a load; nothing is clicked, so the focus has no other
  // reason to move.
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(settled(before + 1));
  ASSERT_TRUE(area);
  drive::comeToRest(area);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->text(), chineseStrings.activateAction);
  EXPECT_EQ(drive::focused(), target.data());
  EXPECT_EQ(tile("p4"), tiles[3].data());
  EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
}

TEST_F(PlansPageTest, AFreeActivationTurnsItsOwnTileCurrent) {
  open();
  QPointer<QWidget> starter = tile("starter");
  QPointer<QWidget> pro = tile("pro");
  QPointer<QAbstractButton> activate = button(kActivateStarter);
  QPointer<QAbstractButton> subscribe = button(kSubscribePro);
  ASSERT_TRUE(starter && pro && activate && subscribe);
  // The border before the activation: 1.0 here and 1.5 at the end show that the same tile changed
  // its look.
  EXPECT_DOUBLE_EQ(starter->property("borderWidth").toDouble(), 1.0);
  platform.server().injectFault("POST", QStringLiteral("/api/plans"), StandInFault::delay(600, 1));
  click(kActivateStarter);
  // The pressed button itself shows the ring; the other plan's button waits.
  ASSERT_TRUE(test::waitUntil([&] { return activate && activate->property("busy").toBool(); }));
  EXPECT_EQ(button(kActivateStarter), activate.data());
  EXPECT_FALSE(activate->isEnabled());
  EXPECT_EQ(button(kSubscribePro), subscribe.data());
  EXPECT_FALSE(subscribe->isEnabled());

  // No single condition is enough. The key can be empty and isLoading false before the reload
  // begins, so the badge is what shows that the new plans have reached the tile.
  ASSERT_TRUE(test::waitUntil([&] {
    return page->submittingKey().isEmpty() && !page->isLoading() &&
           find(QStringLiteral("service-activation-active-plan-starter")) != nullptr;
  }, 8000));
  // The activate pointer is left out on purpose: that button gives way to the badge, while the
  // tiles and the other plan's button must survive.
  ASSERT_TRUE(starter && pro && subscribe);
  EXPECT_EQ(tile("starter"), starter.data());
  EXPECT_EQ(tile("pro"), pro.data());
  EXPECT_TRUE(starter->isAncestorOf(find(QStringLiteral("service-activation-active-plan-starter"))));
  EXPECT_DOUBLE_EQ(starter->property("borderWidth").toDouble(), 1.5);
  EXPECT_FALSE(find(kActivateStarter));
  EXPECT_EQ(button(kSubscribePro), subscribe.data());
  EXPECT_TRUE(subscribe->isEnabled());
  EXPECT_EQ(subscribe->text(), "Subscribe with Stripe");
  EXPECT_EQ(tileTitles(), (QStringList{"Starter", "Pro"}));
}

TEST_F(PlansPageTest, RefusedActivationShowsTheSubscriptionDialog) {
  open();
  // The refusal carries its text under error.message, and the dialog shows that text after its own
  // prefix. The fault applies once, so a later attempt would not meet it.
  platform.server().injectFault("POST", QStringLiteral("/api/plans"),
                                StandInFault::httpError(409, {{"error", {{"message", "Plan limit reached"}}}}, 1));
  click(kActivateStarter);
  EXPECT_EQ(dialogMessage(), "Subscription failed: Plan limit reached");
  // A refusal must end the submission, or the buttons would stay disabled and the person could not
  // try again.
  EXPECT_TRUE(page->submittingKey().isEmpty());
  EXPECT_TRUE(button(kActivateStarter)->isEnabled());
  click(QStringLiteral("service-activation-error-dialog-ok"));
  // The dialog may take a moment to go away after the click, so its absence is waited for.
  ASSERT_TRUE(test::waitUntil([&] { return !find(QStringLiteral("service-activation-error-dialog")); }));
}

// A checkout that gives no page to open, or a page the browser does not take.
struct CheckoutCase {
  const char* reply;  // null: the stand-in's own answer
  // Decides the outcome in the last row alone; the others fail on the address before the
  // launcher's answer matters.
  bool launcherAccepts;
  const char* message;
};

class PlansCheckoutFailure : public PlansPageTest, public ::testing::WithParamInterface<CheckoutCase> {};

TEST_P(PlansCheckoutFailure, ShowsWhyInTheSubscriptionDialog) {
  const CheckoutCase& c = GetParam();
  if (c.reply) {
    platform.server().reply("POST", QStringLiteral("/api/billing/subscription/checkout"),
                            StandInReply::json(StandInJson::parse(c.reply)));
  }
  launcher.answer = c.launcherAccepts;
  open();
  click(kSubscribePro);
  EXPECT_EQ(dialogMessage(), QStringLiteral("Subscription failed: ") + QLatin1String(c.message));
  // The request is sent in each row, so the failure comes from the answer or the launcher and not
  // from a checkout that never started.
  EXPECT_EQ(last("POST", "/api/billing/subscription/checkout")->body, R"({"plan":"pro"})");
  EXPECT_TRUE(page->submittingKey().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PlansCheckoutFailure,
    ::testing::Values(CheckoutCase{R"({"url": "http://pay.example"})", true, "Checkout URL was not returned."},
                      CheckoutCase{R"({"url": "https:///pay"})", true, "Checkout URL was not returned."},
                      CheckoutCase{R"({"url": 7})", true, "Checkout URL was not returned."},
                      CheckoutCase{"{}", true, "Checkout URL was not returned."},
                      CheckoutCase{nullptr, false, "Could not open checkout."}));

TEST_F(PlansPageTest, PaidCheckoutOpensTheBrowserAndTheReturnReloads) {
  open();
  const int plansLoads = countOf("GET", "/api/plans");
  click(kSubscribePro);
  // Both are awaited because the browser may be opened before the page has cleared its submitting
  // key.
  ASSERT_TRUE(test::waitUntil([&] { return !launcher.opened.isEmpty() && page->submittingKey().isEmpty(); }));
  EXPECT_EQ(launcher.opened, QList<QUrl>{QUrl("https://checkout.vorlix-standin.invalid/subscribe/cs_plan_1")});
  EXPECT_FALSE(find(QStringLiteral("service-activation-error-dialog")));
  // Opening the browser loads nothing, as the payment is not made yet. The plans and the profile
  // wait until the person returns.
  EXPECT_FALSE(page->isLoading());
  EXPECT_EQ(countOf("GET", "/api/plans"), plansLoads);
  EXPECT_EQ(countOf("GET", "/api/auth/profile"), 0);

  // Back in the app: the profile first, then the plans, which now show the paid plan.
  platform.server().clearRequests();
  const int ended = page->loadsEnded();
  resume();
  ASSERT_TRUE(settled(ended + 1));
  QStringList paths;
  for (const test::StandInRequest& r : platform.server().requests()) paths.append(r.path);
  // This has to come before the comparison of positions: indexOf gives -1 for a missing path,
  // which would count as earlier than any plans request.
  ASSERT_TRUE(paths.contains("/api/auth/profile")) << paths.join(' ').toStdString();
  EXPECT_LT(paths.indexOf("/api/auth/profile"), paths.indexOf("/api/plans")) << paths.join(' ').toStdString();
  EXPECT_EQ(paths.count("/api/plans"), 1);
  EXPECT_EQ(page->activePlanKey(), "pro");
  EXPECT_TRUE(find(QStringLiteral("service-activation-active-plan-pro")));
  EXPECT_TRUE(find(QStringLiteral("service-activation-manage-stripe")));
  EXPECT_FALSE(find(kActivateStarter));
  EXPECT_EQ(auth->planName(), "Pro");
}

TEST_F(PlansPageTest, StripeSubscriptionIsManagedOnTheWeb) {
  subscribe("pro", "stripe_auto");
  open();
  EXPECT_TRUE(find(QStringLiteral("service-activation-active-plan-pro")));
  EXPECT_FALSE(find(kActivateStarter));  // other plans offer nothing under a Stripe subscription
  // The starter plan loses its button but not its tile, so the person can still compare the plans.
  EXPECT_TRUE(tile("starter"));
  click(QStringLiteral("service-activation-manage-stripe"));
  ASSERT_EQ(launcher.opened.size(), 1);
  // The web page is found by resolving "/billing" against the platform's base address, so it
  // follows whichever server the app is using.
  EXPECT_EQ(launcher.opened.first(), platform.baseUrl().resolved(QUrl("/billing")));
  EXPECT_EQ(toastText(), "");

  // The same button is pressed again with a launcher that refuses, to show that the toast comes
  // from the refusal and not from the click.
  launcher.answer = false;
  click(QStringLiteral("service-activation-manage-stripe"));
  ASSERT_TRUE(test::waitUntil([&] { return AppToast::current() != nullptr; }));
  EXPECT_EQ(toastText(), "Could not open Google Play subscription management. Please try again.");
}

TEST_F(PlansPageTest, NoPlansShowsTheEmptyStateWhoseRetryReloads) {
  // An empty array is a successful answer without plans, which is a different case from a load
  // that fails.
  plans().catalog = StandInJson::array();
  open();
  QWidget* empty = find(QStringLiteral("service-activation-empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->findChild<QLabel*>(QStringLiteral("title"))->text(), "No plans available");
  const int ended = page->loadsEnded();
  // The catalog is filled after the empty state has appeared, so the tile seen below can only come
  // from the retry.
  plans().catalog = StandInJson::parse(R"([{"key": "starter", "marketingName": "Starter", "base_fee_usd": 0}])");
  click(QStringLiteral("service-activation-empty-retry"));
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(tileTitles(), QStringList{"Starter"});
  EXPECT_EQ(countOf("GET", "/api/auth/profile"), 0);  // retry loads without the profile
}

TEST_F(PlansPageTest, AFailedReloadKeepsThePlansUnderTheError) {
  open();
  // The fault is set after open() and applies once: the first load has to succeed, so that there
  // are plans to keep when the second fails.
  platform.server().injectFault("GET", QStringLiteral("/api/plans"),
                                StandInFault::httpError(503, {{"message", "Plans are resting"}}, 1));
  const int ended = page->loadsEnded();
  click(kRefresh);
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(page->errorMessage(), "Plans are resting");
  EXPECT_EQ(find<QLabel>(QStringLiteral("service-activation-error"))->text(), "Plans are resting");
  // The error stands beside the plans already shown and does not replace them, so the person can
  // go on choosing.
  EXPECT_EQ(tileTitles(), (QStringList{"Starter", "Pro"}));
  EXPECT_EQ(countOf("GET", "/api/auth/profile"), 1);  // the refresh button refreshes the profile too
}

TEST_F(PlansPageTest, LanguageFollowsTheStringsAndAChangeReloads) {
  open(chineseStrings);
  EXPECT_EQ(page->pageLanguage(), "zh");
  EXPECT_EQ(title(), "开通服务");
  EXPECT_EQ(last("GET", "/api/plans")->header("accept-language"), "zh");
  EXPECT_EQ(button(kSubscribePro)->text(), "通过 Stripe 订阅");
  // Opening in Chinese must not load once in a default language and then again in the right one.
  EXPECT_EQ(countOf("GET", "/api/plans"), 1);
  const int ended = page->loadsEnded();
  // The page is not opened again; the new strings alone must change the title and send the request
  // with the new language.
  scope->setStrings(englishStrings);
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(last("GET", "/api/plans")->header("accept-language"), "en");
  EXPECT_EQ(title(), "Activate service");
}

TEST_F(PlansPageTest, OrganisationSwitchReloadsOnlyInCreditPackMode) {
  test::StandInOrganization& team = platform.state().addOrganization(QStringLiteral("Team"), QStringLiteral("organization"),
                                                                     QStringLiteral("team"));
  platform.state().addMembership(accountId, team.id, QStringLiteral("admin"));
  // Copied out of the reference, so the later steps do not depend on the organisation staying
  // where the state keeps it.
  const QString teamId = team.id;
  test::StandInPlan teamPlan;
  teamPlan.orgId = teamId;
  teamPlan.menus = test::StandInPlan::allMenus(true);
  platform.state().setPlan(teamPlan);
  // The profile is loaded again so that the session knows of the new membership before it is asked
  // to switch to that organisation.
  test::await(auth->loadProfile());
  open();
  const int loads = countOf("GET", "/api/plans");
  test::await(auth->switchOrg(teamId));
  EXPECT_FALSE(page->isLoading());
  EXPECT_EQ(countOf("GET", "/api/plans"), loads);  // the plans body keeps what it shows

  // On the credit-pack route the page follows the organisation.
  billing(teamId).plan = {{"key", "credit_pack_route"}, {"name", "Credit pack"}};
  billing(orgId).plan = {{"key", "credit_pack_route"}, {"name", "Credit pack"}};
  int ended = page->loadsEnded();
  // The mode comes from the plans reply, so the page has to load once before it can react to a
  // switch.
  click(kRefresh);
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(page->errorMessage(), std::nullopt);
  EXPECT_EQ(QString::fromUtf8(last("GET", "/api/plans")->header("x-org-id")), teamId);
  EXPECT_TRUE(page->isCreditPackMode());
  EXPECT_EQ(title(), "Credit subscriptions");
  ended = page->loadsEnded();
  const int before = countOf("GET", "/api/plans");
  // No button is pressed this time: the switch itself must cause exactly one load, sent for the
  // organisation switched to.
  test::await(auth->switchOrg(orgId));
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(countOf("GET", "/api/plans"), before + 1);
  EXPECT_EQ(QString::fromUtf8(last("GET", "/api/plans")->header("x-org-id")), orgId);
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// The current plan's badge for a phone-store subscription: status and detail line, and no
// manage button on this desktop.
struct BadgeCase {
  const char* subscription;
  const char* status;
  const char* detail;  // null: none; "<date>" stands for the local medium date of April 1
};

class PlansBadge : public PlansPageTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(PlansBadge, ShowsTheRenewalStateOfTheCurrentPlan) {
  const BadgeCase& c = GetParam();
  // The billing record is set directly, because the rows need fields such as auto_renew and
  // currentPeriodEnd exactly as they would arrive.
  billing().plan = {{"key", "pro"}, {"name", "Pro"}};
  billing().subscription = StandInJson::parse(c.subscription);
  open();
  QWidget* badge = find(QStringLiteral("service-activation-active-plan-pro"));
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->findChild<QWidget*>(QStringLiteral("status"))->accessibleName(), QLatin1String(c.status));
  auto* detail = badge->findChild<QLabel*>(QStringLiteral("detail"));
  // A null detail means that the label must not exist; an empty one would still fail here.
  if (!c.detail) {
    EXPECT_FALSE(detail);
  } else {
    ASSERT_TRUE(detail);
    // The expected day is worked out in the machine's own time zone. 08:30 UTC on April 1 is 22:30
    // on March 31 at UTC-10, so a fixed "Apr 1, 2026" would fail there.
    const QString date = QLocale(QLocale::English)
                             .toString(QDateTime(QDate(2026, 4, 1), QTime(8, 30), Qt::UTC).toLocalTime().date(),
                                       QStringLiteral("MMM d, yyyy"));
    EXPECT_EQ(detail->text(), QString::fromUtf8(c.detail).replace(QLatin1String("<date>"), date));
  }
  // The store's manage button is checked as well as the Stripe one, since the google_play_auto
  // rows are where it could be expected.
  EXPECT_FALSE(find(QStringLiteral("service-activation-manage-google-play-pro")));
  EXPECT_FALSE(find(QStringLiteral("service-activation-manage-stripe")));
}

// With an end date the canceled plan names the day, without one it speaks of the current period,
// and without a renewal flag it counts as renewing. The last row has autoRenew false too, but its
// source is self_service, so it stays "Activated" with no detail.
INSTANTIATE_TEST_SUITE_P(
    Subscriptions, PlansBadge,
    ::testing::Values(
        BadgeCase{R"({"source": "google_play_auto", "autoRenew": false, "currentPeriodEnd": "2026-04-01T08:30:00Z"})",
                  "Renewal canceled", "Active until <date>"},
        BadgeCase{R"({"source": "google_play_auto", "auto_renew": false})", "Renewal canceled",
                  "Access continues through the current period."},
        BadgeCase{R"({"source": "google_play_auto"})", "Activated", "This plan renews automatically through Google Play"},
        BadgeCase{R"({"source": "self_service", "autoRenew": false})", "Activated", nullptr}));

// The plan tiles read in both themes and languages after live switches, the current plan's
// tile and a paid one's included.
TEST_F(PlansPageTest, TheTilesReadAfterLiveSwitches) {
  // Starter becomes the current plan and Pro remains a paid offer, which puts both kinds of tile
  // on the page for the switches.
  subscribe("starter", "self_service");
  open();
  // Without tiles there would be nothing to find fault with, and the empty list of problems would
  // pass for the wrong reason.
  ASSERT_FALSE(tileTitles().isEmpty());
  QStringList problems;
  // One page goes through the four states in turn, so a colour or text left over from the state
  // before can show up. Each step flips the brightness, and the third changes the language with
  // it.
  for (const auto& [brightness, chinese] : {std::pair{Brightness::dark, false}, std::pair{Brightness::light, false},
                                            std::pair{Brightness::dark, true}, std::pair{Brightness::light, true}}) {
    // Problems are collected over the four states and compared once, so a failure prints them
    // together.
    problems << lintAfterSwitch(brightness, chinese);
  }
  EXPECT_EQ(problems, QStringList{});
}

}  // namespace
}  // namespace vorlix
