// The phone-store purchase preflight: the terms dialog, the profile, the consent and the terms
// saved in order, and how a failed stage is reported.
#include <QCheckBox>
#include <QPushButton>

#include "app/core/net/api_request_exception.h"
#include "app/features/billing/credit_pack_store_path.h"
#include "tests/plans/plans_fixture.h"

namespace vorlix {
namespace {

using test::StandInCreditPackData;

class StorePathTest : public test::PlansFixture {
 protected:
  void SetUp() override {
    test::PlansFixture::SetUp();
    open();
  }
  MobileBillingProductRoute route(const char* provider) {
    MobileBillingProductRoute r;
    r.provider = QLatin1String(provider);
    r.platform = QStringLiteral("android");
    r.billingPeriod = QStringLiteral("monthly");
    r.productId = QStringLiteral("credits_monthly_1000");
    r.packageId = QStringLiteral("com.vorlix.route");
    r.status = QStringLiteral("active");
    return r;
  }
  // Starts the preflight; its answer or failure lands in the members.
  void start(MobileBillingProductRoute r, bool monthly) {
    done = false;
    agreed.reset();
    failure.reset();
    auto run = [](StorePathTest* self, MobileBillingProductRoute r, bool monthly) -> QCoro::Task<void> {
      try {
        self->agreed = co_await acknowledgeMobilePurchaseTerms(self->page, *self->api, *self->auth, r,
                                                               QStringLiteral("com.vorlix.test"), monthly);
      } catch (const ApiRequestException& e) {
        self->failure = e;
      }
      self->done = true;
    };
    pending = std::make_unique<QCoro::Task<void>>(run(this, std::move(r), monthly));
    ASSERT_TRUE(waitFor(QStringLiteral("mobile-purchase-terms")));
  }
  QList<const test::StandInCreditPackRequest*> terms() {
    QList<const test::StandInCreditPackRequest*> out;
    for (const auto& r : platform.state().feature<StandInCreditPackData>().requests) out.append(&r);
    return out;
  }

  std::unique_ptr<QCoro::Task<void>> pending;
  bool done = false;
  std::optional<bool> agreed;
  std::optional<ApiRequestException> failure;
};

TEST_F(StorePathTest, SavesTheConsentAndTheTermsBeforeTheStore) {
  struct Row {
    const char* name;
    const char* provider;
    bool monthly;
    bool tick;
    QStringList methods;
    Json consent;
    Json terms;
  } rows[] = {
      {"App Store credit pack", "apple_iap", true, true, {"PUT terms", "POST terms"}, {{"consumptionConsent", true}},
       {{"provider", "apple_iap"}, {"productId", "credits_monthly_1000"}, {"packageId", "com.vorlix.route"},
        {"policyVersion", "credit_pack_monthly_v1"}}},
      {"Google Play daily", "google_play", false, false, {"POST terms"}, nullptr,
       {{"provider", "google_play"}, {"productId", "credits_monthly_1000"}, {"packageId", "com.vorlix.test"},
        {"policyVersion", "daily_v1"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform.state().feature<StandInCreditPackData>().requests.clear();
    const int profiles = countOf("GET", "/api/auth/profile");
    start(route(row.provider), row.monthly);
    if (row.tick) click(QStringLiteral("apple-consumption-consent"));
    click(QStringLiteral("mobile-purchase-terms-continue"));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(agreed, true);
    EXPECT_GT(countOf("GET", "/api/auth/profile"), profiles);
    QStringList methods;
    for (auto* r : terms()) methods.append(r->method);
    EXPECT_EQ(methods, row.methods);
    if (!row.consent.is_null()) EXPECT_EQ(terms().first()->body, row.consent);
    EXPECT_EQ(terms().last()->body, row.terms);
  }
}

TEST_F(StorePathTest, CancelledTermsSendNothing) {
  start(route("apple_iap"), true);
  click(QStringLiteral("mobile-purchase-terms-cancel"));
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(agreed, false);
  EXPECT_TRUE(terms().isEmpty());
}

TEST_F(StorePathTest, AFailedStageIsReportedAndRaisedAgain) {
  struct Row {
    const char* name;
    test::StandInReply reply;
    int status;
    const char* message;
  } rows[] = {
      {"server message", test::StandInReply::error(409, QStringLiteral("terms_outdated"), QStringLiteral("Terms changed")),
       409, "Terms changed"},
      {"no message", test::StandInReply::text("oops", 500), 500, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform.server().removeRoute("POST", QStringLiteral("/api/billing/mobile/purchase-terms"));
    const test::StandInReply reply = row.reply;
    platform.server().route("POST", QStringLiteral("/api/billing/mobile/purchase-terms"),
                            [reply](const test::StandInRequest&) { return reply; });
    QStringList lines;
    static QStringList* sink = nullptr;
    sink = &lines;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      if (sink && text.startsWith(QLatin1String("[mobile_purchase]"))) sink->append(text);
    });
    start(route("google_play"), true);
    click(QStringLiteral("mobile-purchase-terms-continue"));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    qInstallMessageHandler(previous);
    sink = nullptr;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statusCode(), row.status);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral(
        "[mobile_purchase] preflight_failed stage=purchase_terms_save provider=google_play "
        "productId=credits_monthly_1000 httpStatus=%1 message=").arg(row.status)))
        << lines.first().toStdString();
    if (row.message) {
      EXPECT_EQ(failure->message(), row.message);
    } else {
      EXPECT_TRUE(lines.first().endsWith(QLatin1String("message=Request failed")));
      EXPECT_EQ(failure->message(), QStringLiteral("购买准备请求失败（purchase_terms_save，HTTP 500），请稍后重试。"));
    }
  }
}

}  // namespace
}  // namespace vorlix
