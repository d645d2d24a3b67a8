// The plans page on the credit-pack route, used as a person would: the offers and the credit
// subscription, subscribing through checkout, changing the offer, the renewal switch and the
// management links, against the stand-in platform.
#include <QLabel>
#include <QPushButton>

#include "app/core/async/launch.h"
#include "app/platform/page_scaffold.h"
#include "tests/plans/plans_fixture.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

using test::StandInCreditPackAccount;
using test::StandInCreditPackData;

class CreditPackPageTest : public test::PlansFixture {
 protected:
  // Makes a credit-pack organisation, with the user in that role, the current one.
  void useCreditPackOrg(const char* role = "admin") {
    test::StandInOrganization& org = platform.state().addOrganization(
        QStringLiteral("Credit test"), QStringLiteral("agent_business"), QStringLiteral("credit-test"));
    packOrg = org.id;
    platform.state().addMembership(accountId, packOrg, QLatin1String(role));
    test::StandInPlan plan;
    plan.orgId = packOrg;
    plan.planKey = QStringLiteral("credit_pack_route");
    plan.menus = test::StandInPlan::allMenus(true);
    plan.hasActiveSubscription = true;
    platform.state().setPlan(plan);
    billing(packOrg).plan = {{"key", "credit_pack_route"}, {"name", "Credit pack"}};
    test::await(auth->loadProfile());
    test::await(auth->switchOrg(packOrg));
    ASSERT_EQ(auth->currentOrgId(), packOrg);
    pack().offers = StandInCreditPackData::demoOffers();
    pack().subscription = nullptr;
    pack().canManage = true;
  }
  StandInCreditPackData& data() { return platform.state().feature<StandInCreditPackData>(); }
  StandInCreditPackAccount& pack() { return data().account(packOrg); }
  void subscribed(const char* status = "active", Json extra = Json::object()) {
    pack().subscription = StandInCreditPackData::demoSubscription(platform.state().now());
    pack().subscription["status"] = status;
    for (auto it = extra.begin(); it != extra.end(); ++it) pack().subscription[it.key()] = it.value();
  }

  // The shown credit-pack buttons' names without the prefix, in order.
  QStringList buttons() const {
    QStringList out;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
      if (b->isVisible() && b->objectName().startsWith(QLatin1String("credit-pack-")) &&
          !b->objectName().startsWith(QLatin1String("credit-pack-confirm"))) {
        out.append(b->objectName().mid(12));
      }
    }
    return out;
  }
  QStringList offerCards() const {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isVisible() && w->objectName().startsWith(QLatin1String("credit-pack-offer-"))) out.append(w->objectName().mid(18));
    }
    return out;
  }
  QString label(const QString& name) const {
    auto* l = find<QLabel>(name);
    return l ? l->text() : QStringLiteral("<none>");
  }
  QString buttonText(const QString& name) const {
    auto* b = find<QPushButton>(QStringLiteral("credit-pack-") + name);
    return b ? b->accessibleName() : QStringLiteral("<none>");
  }
  QWidget* confirmation() { return waitFor(QStringLiteral("credit-pack-confirm")); }
  QString confirmationText() {
    QWidget* dialog = confirmation();
    if (!dialog) return QStringLiteral("<no dialog>");
    return dialog->findChild<QLabel*>(QStringLiteral("title"))->text() + QStringLiteral(" | ") +
           dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
  }
  void answer(bool yes) {
    click(yes ? QStringLiteral("credit-pack-confirm-yes") : QStringLiteral("credit-pack-confirm-back"));
    ASSERT_TRUE(test::waitUntil([&] { return !find(QStringLiteral("credit-pack-confirm")); }));
  }
  bool idle() { return test::waitUntil([&] { return page->submittingKey().isEmpty() && !page->isLoading(); }); }
  int creditRequests(const char* method) {
    int n = 0;
    for (const auto& r : data().requests) n += r.method == QLatin1String(method);
    return n;
  }

  QString packOrg;
};

TEST_F(CreditPackPageTest, TheButtonsFollowTheSubscriptionState) {
  struct Row {
    const char* name;
    const char* role;
    bool canManage;
    Json subscription;  // null: none; else merged over the demo subscription
    QStringList offers;
    QStringList buttons;
  } rows[] = {
      {"no subscription, can manage", "admin", true, nullptr, {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing", "subscribe-credits-500", "subscribe-credits-1000", "subscribe-credits-2000"}},
      {"no subscription, cannot manage", "admin", false, nullptr, {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing"}},
      {"web, active", "admin", true, Json::object(), {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing", "renewal", "change-credits-500", "change-credits-2000"}},
      {"web, active, a change pending", "admin", true, {{"pendingOfferId", "credits-2000"}},
       {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing", "renewal", "change-credits-500", "change-credits-1000"}},
      {"web, active, a member", "member", true, Json::object(), {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing", "change-credits-500", "change-credits-2000"}},
      {"web, past due", "admin", true, {{"status", "past_due"}}, {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing", "renewal"}},
      {"web, canceled", "admin", true, {{"status", "canceled"}}, {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing"}},
      {"a disabled current offer shows", "admin", true, {{"offerId", "credits-5000"}},
       {"credits-500", "credits-1000", "credits-2000", "credits-5000"},
       {"web-billing", "renewal", "change-credits-500", "change-credits-1000", "change-credits-2000"}},
      {"Google Play", "admin", true, {{"storeProvider", "google_play"}}, {"credits-500", "credits-1000", "credits-2000"},
       {"web-billing", "manage"}},
  };
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (first) {
      useCreditPackOrg(row.role);
      open();
      first = false;
    }
    platform.state().addMembership(accountId, packOrg, QLatin1String(row.role));
    test::await(auth->loadProfile());
    pack().canManage = row.canManage;
    pack().subscription = nullptr;
    if (!row.subscription.is_null()) subscribed("active", row.subscription);
    const int ended = page->loadsEnded();
    launch(page->load(), QStringLiteral("[test]"));
    ASSERT_TRUE(settled(ended + 1));
    EXPECT_EQ(offerCards(), row.offers);
    EXPECT_EQ(buttons(), row.buttons);
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
      if (b->isVisible() && (b->objectName().startsWith("credit-pack-change") ||
                             b->objectName().startsWith("credit-pack-subscribe") ||
                             b->objectName() == "credit-pack-renewal")) {
        EXPECT_GE(b->minimumHeight(), 48) << b->objectName().toStdString();
      }
    }
  }
}

TEST_F(CreditPackPageTest, ShowsTheSubscriptionAndItsOffers) {
  useCreditPackOrg();
  subscribed("active", {{"pendingOfferId", "credits-2000"}, {"currentPeriodEnd", "2027-03-05T12:00:00Z"}});
  open();
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "Credit subscriptions");
  EXPECT_EQ(label("credit-pack-provider"), "Current subscription managed by Web");
  EXPECT_EQ(label("credit-pack-period"), "This period\u2019s credits expire on Mar 5, 2027.");
  EXPECT_EQ(label("credit-pack-credits-left"), "640 credits left this period");
  EXPECT_EQ(buttonText("renewal"), "Turn off auto-renewal");
  EXPECT_EQ(buttonText("change-credits-1000"), "Keep current plan");
  EXPECT_EQ(buttonText("change-credits-500"), "Switch to USD 4.9/month next period");
  EXPECT_FALSE(find(QStringLiteral("credit-pack-change-credits-2000")));
  QWidget* current = find(QStringLiteral("credit-pack-offer-credits-1000"));
  ASSERT_TRUE(current);
  EXPECT_EQ(current->findChild<QLabel*>("title")->text(), "1,000 credits per month");
  EXPECT_EQ(current->findChild<QLabel*>("price")->text(), "USD 9.9 / month");
  EXPECT_EQ(current->findChild<QLabel*>("bonus")->text(), "5% subscription bonus");
  EXPECT_EQ(current->findChild<QLabel*>("current")->text(), "Current tier");
  QWidget* next = find(QStringLiteral("credit-pack-offer-credits-2000"));
  EXPECT_EQ(next->findChild<QLabel*>("pending")->text(), "Next period\u2019s tier");
  EXPECT_EQ(next->findChild<QLabel*>("single-bonus")->text(), "5% bonus on an equivalent one-time top-up");
  EXPECT_TRUE(find(QStringLiteral("credit-pack-note")));

  // Without a pending change the upgrade reads as one.
  pack().subscription.erase("pendingOfferId");
  launch(page->load(), QStringLiteral("[test]"));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(buttonText("change-credits-2000"), "Upgrade now: pay USD 9.6, get 1000 more credits");
  EXPECT_FALSE(find(QStringLiteral("credit-pack-change-credits-1000")));

  // Chinese texts.
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(label("credit-pack-provider"), "当前订阅由 Web 管理");
  EXPECT_EQ(label("credit-pack-credits-left"), "本期剩余 640 积分");
  EXPECT_EQ(buttonText("renewal"), "关闭自动续费");
}

TEST_F(CreditPackPageTest, AMalformedCatalogShowsNothingAndNoMessage) {
  useCreditPackOrg();
  pack().rawReply = {{"subscription", {{"status", "active"}, {"offerId", "a"}}},
                     {"offers", Json::array({{{"id", "a"}, {"creditsPerPeriod", "1000"}, {"enabled", true}, {"amountUsd", 1}}})},
                     {"canManage", true}};
  open();
  EXPECT_TRUE(page->isCreditPackMode());
  EXPECT_TRUE(page->creditOffers().isEmpty());
  EXPECT_FALSE(page->creditSubscription());
  EXPECT_EQ(page->errorMessage(), std::nullopt);
  EXPECT_TRUE(offerCards().isEmpty());
  EXPECT_FALSE(find(QStringLiteral("credit-pack-subscription")));
  EXPECT_FALSE(find(QStringLiteral("credit-pack-error")));
  EXPECT_EQ(label("credit-pack-empty"), "No credit subscriptions are available.");

  // A failed request is the page's message, with a retry.
  platform.server().removeRoute("GET", QStringLiteral("/api/billing/credit-pack-subscription"));
  platform.server().route("GET", QStringLiteral("/api/billing/credit-pack-subscription"), [](const test::StandInRequest&) {
    return test::StandInReply::error(503, QStringLiteral("billing_down"), QStringLiteral("Billing is resting"));
  });
  launch(page->load(), QStringLiteral("[test]"));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(label("credit-pack-error"), "Billing is resting");
  EXPECT_FALSE(find(QStringLiteral("credit-pack-empty")));
  const int catalogs = countOf("GET", "/api/billing/credit-pack-subscription");
  click(QStringLiteral("credit-pack-refresh"));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(countOf("GET", "/api/billing/credit-pack-subscription"), catalogs + 1);
}

TEST_F(CreditPackPageTest, TheRenewalSwitchUpdatesInPlaceOrReloads) {
  useCreditPackOrg();
  subscribed("active", {{"currentPeriodEnd", "2027-03-05T12:00:00Z"}});
  open();
  // Back sends nothing.
  click(QStringLiteral("credit-pack-renewal"));
  EXPECT_EQ(confirmationText(),
            "Turn off auto-renewal | You won\u2019t be charged for the next period. Remaining credits stay available "
            "until Mar 5, 2027.");
  EXPECT_FALSE(button(QStringLiteral("credit-pack-refresh")));
  answer(false);
  ASSERT_TRUE(idle());
  EXPECT_EQ(creditRequests("cancel"), 0);

  // A reply with the new state changes the shown copy without a reload.
  const int catalogs = countOf("GET", "/api/billing/credit-pack-subscription");
  pack().subscription["currentPeriodEnd"] = "2027-04-05T12:00:00Z";
  click(QStringLiteral("credit-pack-renewal"));
  ASSERT_TRUE(confirmation());
  EXPECT_EQ(confirmation()->findChild<QPushButton*>("credit-pack-confirm-yes")->text(), "Turn off auto-renewal");
  answer(true);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(test::waitUntil([&] { return buttonText("renewal") == "Resume auto-renewal"; }));
  const test::StandInRequest* cancel = last("POST", "/api/billing/credit-pack-subscription/cancel");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->json, Json({{"resume", false}}));
  EXPECT_EQ(QString::fromUtf8(cancel->header("x-org-id")), packOrg);
  EXPECT_EQ(countOf("GET", "/api/billing/credit-pack-subscription"), catalogs);
  EXPECT_EQ(label("credit-pack-period"), "Renewal is off. Credits expire on Apr 5, 2027.");

  // A reply without the state reloads.
  data().cancelRepliesWithState = false;
  const int ended = page->loadsEnded();
  click(QStringLiteral("credit-pack-renewal"));
  EXPECT_EQ(confirmationText(),
            "Resume auto-renewal | Your payment method will be charged automatically at the end of this period.");
  answer(true);
  ASSERT_TRUE(settled(ended + 1));
  ASSERT_TRUE(idle());
  EXPECT_EQ(last("POST", "/api/billing/credit-pack-subscription/cancel")->json, Json({{"resume", true}}));
  EXPECT_EQ(countOf("GET", "/api/billing/credit-pack-subscription"), catalogs + 1);
  EXPECT_EQ(buttonText("renewal"), "Turn off auto-renewal");
}

TEST_F(CreditPackPageTest, AChangeIsConfirmedSentAndReloadedWithTheProfile) {
  useCreditPackOrg();
  subscribed();
  open();
  click(QStringLiteral("credit-pack-change-credits-2000"));
  EXPECT_EQ(confirmationText(),
            "Upgrade now: pay USD 9.6, get 1000 more credits | Confirmation charges your subscription payment method "
            "immediately. Credits arrive after payment is confirmed.");
  EXPECT_FALSE(button(QStringLiteral("credit-pack-change-credits-500"))->isEnabled());
  const int profiles = countOf("GET", "/api/auth/profile");
  const int plansLoads = countOf("GET", "/api/plans");
  const int ended = page->loadsEnded();
  answer(true);
  ASSERT_TRUE(settled(ended + 1));
  ASSERT_TRUE(idle());
  const test::StandInRequest* change = last("POST", "/api/billing/credit-pack-subscription/change");
  ASSERT_TRUE(change);
  EXPECT_EQ(change->json, Json({{"offerId", "credits-2000"}}));
  EXPECT_EQ(QString::fromUtf8(change->header("x-org-id")), packOrg);
  EXPECT_GT(countOf("GET", "/api/auth/profile"), profiles);
  EXPECT_EQ(countOf("GET", "/api/plans"), plansLoads + 1);
  // The stand-in scheduled it: the pending offer has no button, the current one keeps.
  EXPECT_FALSE(find(QStringLiteral("credit-pack-change-credits-2000")));
  EXPECT_EQ(buttonText("change-credits-1000"), "Keep current plan");

  // A reload while the confirmation is open ends the change without a request or a message.
  click(QStringLiteral("credit-pack-change-credits-500"));
  EXPECT_EQ(confirmationText(),
            "Switch to USD 4.9/month next period | Changes apply at the next renewal. Keeping your current plan undoes "
            "a scheduled change.");
  const int reloads = page->loadsEnded();
  launch(page->load(), QStringLiteral("[test]"));
  ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() > reloads; }));
  answer(true);
  ASSERT_TRUE(idle());
  EXPECT_EQ(creditRequests("change"), 1);
  EXPECT_FALSE(find(QStringLiteral("service-activation-error-dialog")));
}

TEST_F(CreditPackPageTest, CheckoutOpensOnlyAnHttpsPage) {
  struct Row {
    const char* name;
    QString url;  // empty: the stand-in's page
    bool launcherOpens;
    bool opened;
  } rows[] = {
      {"https page", {}, true, true},
      {"http page", QStringLiteral("http://checkout.example.com/cs_1"), true, false},
      {"no host", QStringLiteral("https:///cs_1"), true, false},
      {"browser refuses", {}, false, false},
  };
  useCreditPackOrg();
  data().checkoutSubscribesAtOnce = false;
  open();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    data().checkoutUrl = row.url;
    launcher.answer = row.launcherOpens;
    launcher.opened.clear();
    click(QStringLiteral("credit-pack-subscribe-credits-1000"));
    if (row.opened) {
      ASSERT_TRUE(idle());
      ASSERT_EQ(launcher.opened.size(), 1);
      EXPECT_EQ(launcher.opened.first().scheme(), "https");
      EXPECT_EQ(launcher.opened.first().host(), data().checkoutHost);
    } else {
      EXPECT_EQ(dialogMessage(), "Subscription failed: Could not open checkout.");
      click(QStringLiteral("service-activation-error-dialog-ok"));
      ASSERT_TRUE(idle());
    }
    EXPECT_EQ(last("POST", "/api/billing/credit-pack-subscription/checkout")->json, Json({{"offerId", "credits-1000"}}));
  }
}

TEST_F(CreditPackPageTest, AHeldCheckoutBlocksOtherOffersAndIsDroppedOnAnotherOrganisation) {
  useCreditPackOrg();
  data().checkoutSubscribesAtOnce = false;
  open();
  // The checkout's reply waits until the test sends it.
  auto channel = std::make_shared<test::StandInStreamChannel>();
  platform.server().removeRoute("POST", QStringLiteral("/api/billing/credit-pack-subscription/checkout"));
  platform.server().route("POST", QStringLiteral("/api/billing/credit-pack-subscription/checkout"),
                          [channel](const test::StandInRequest&) {
                            return test::StandInReply::chunked({}, 200, "application/json").withChannel(channel);
                          });
  click(QStringLiteral("credit-pack-subscribe-credits-500"));
  ASSERT_TRUE(test::waitUntil([&] { return channel->isAttached(); }));
  EXPECT_EQ(page->submittingKey(), "credits-500");
  // The pressed offer shows the busy ring beside its label.
  QAbstractButton* busy = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    busy = button(QStringLiteral("credit-pack-subscribe-credits-500"));
    return busy && busy->findChild<QWidget*>(QStringLiteral("service-activation-busy-ring"));
  }));
  EXPECT_EQ(busy->findChild<QWidget*>(QStringLiteral("service-activation-busy-ring"))->accessibleName(), "Activating...");
  EXPECT_EQ(busy->findChild<QLabel*>(QStringLiteral("label"))->text(), "Subscribe monthly");
  EXPECT_FALSE(busy->isEnabled());
  QAbstractButton* other = button(QStringLiteral("credit-pack-subscribe-credits-1000"));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->isEnabled());
  drive::click(other);
  EXPECT_EQ(countOf("POST", "/api/billing/credit-pack-subscription/checkout"), 1);

  // The user moves to another organisation before the page arrives: nothing opens, no message.
  test::await(auth->switchOrg(orgId));
  channel->sendChunk(R"({"url": "https://checkout.example.com/cs_held"})");
  channel->finish();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(launcher.opened.isEmpty());
  EXPECT_FALSE(find(QStringLiteral("service-activation-error-dialog")));
}

TEST_F(CreditPackPageTest, ManagementOpensTheWebOrTheStore) {
  struct Row {
    const char* name;
    Json provider;  // null: web
    const char* button;
    QString url;
    bool launcherOpens;
  } rows[] = {
      {"web billing", nullptr, "credit-pack-web-billing", {}, true},
      {"Google Play", "google_play", "credit-pack-manage", QStringLiteral("https://play.google.com/store/account/subscriptions"), true},
      {"App Store", "apple_iap", "credit-pack-manage", QStringLiteral("https://apps.apple.com/account/subscriptions"), true},
      {"refused", "apple_iap", "credit-pack-manage", QStringLiteral("https://apps.apple.com/account/subscriptions"), false},
  };
  useCreditPackOrg();
  open();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppToast::hide();
    if (row.provider.is_null()) {
      pack().subscription = nullptr;
    } else {
      subscribed("active", {{"storeProvider", row.provider}});
    }
    const int ended = page->loadsEnded();
    launch(page->load(), QStringLiteral("[test]"));
    ASSERT_TRUE(settled(ended + 1));
    launcher.opened.clear();
    launcher.answer = row.launcherOpens;
    click(QLatin1String(row.button));
    ASSERT_EQ(launcher.opened.size(), 1);
    const QUrl expected = row.url.isEmpty() ? platform.baseUrl().resolved(QUrl("/billing")) : QUrl(row.url);
    EXPECT_EQ(launcher.opened.first(), expected);
    if (!row.launcherOpens) {
      EXPECT_EQ(toastText(), "Could not open Google Play subscription management. Please try again.");
    }
  }
}

// The credit-pack offers and the subscription read in both themes and languages after live
// switches.
TEST_F(CreditPackPageTest, TheOffersReadAfterLiveSwitches) {
  useCreditPackOrg();
  subscribed("active", {{"pendingOfferId", "credits-2000"}});
  open();
  ASSERT_FALSE(offerCards().isEmpty());
  QStringList problems;
  for (const auto& [brightness, chinese] : {std::pair{Brightness::dark, false}, std::pair{Brightness::light, false},
                                            std::pair{Brightness::dark, true}, std::pair{Brightness::light, true}}) {
    problems << lintAfterSwitch(brightness, chinese);
  }
  EXPECT_EQ(problems, QStringList{});
}

}  // namespace
}  // namespace vorlix
