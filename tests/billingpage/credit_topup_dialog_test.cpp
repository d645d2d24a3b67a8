// The credit-pack top-up dialog, opened from the billing centre of the credit-pack organisation.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>

#include "app/features/billing/credit_topup_dialog.h"
#include "app/core/widgets/modal_select_field.h"
#include "tests/billingpage/billing_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;

class CreditTopupTest : public BillingPageTest {
 protected:
  void SetUp() override {
    BillingPageTest::SetUp();
    billing(studioId).tiers = StandInJson::parse(R"([
        {"minUsd": 20, "maxUsd": 300, "bonusPct": 10, "expiresInDays": 365},
        {"minUsd": 500, "maxUsd": 5000, "bonusPct": 20, "expiresInDays": 365, "bonusExpiresInDays": 180}])");
    signIn();
    test::await(auth->switchOrg(studioId));
    platform.server().clearRequests();
  }

  CreditTopupDialog* openDialog() {
    open();
    click(QStringLiteral("billing-add-credits"));
    return waitFor<CreditTopupDialog>(QStringLiteral("credit-topup-dialog"));
  }
  int previews() { return countOf("GET", "/api/billing/topup/pack-preview"); }
  QString lastPreviewAmount() {
    const test::StandInRequest* r = last("GET", "/api/billing/topup/pack-preview");
    return r ? r->queryValue(QStringLiteral("amount")) : QString();
  }
  QLineEdit* amount() { return find<QLineEdit>(QStringLiteral("credit-topup-amount")); }
  // The dialog's box is sized and placed again a turn after its content grows (the estimate
  // arrives with the preview); until then the fields below are squeezed and move once it is.
  static bool boxFits(const QWidget* dialog) {
    // Pending layouts first, so the box's wish is that of its content now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QWidget* box = dialog->parentWidget();
    if (!box) return false;
    const int asked = box->hasHeightForWidth() ? box->heightForWidth(box->width()) : box->sizeHint().height();
    return box->height() >= std::min(asked, box->maximumHeight());
  }
  void type(const QString& value) { drive::replaceText(amount(), value); }
};

TEST_F(CreditTopupTest, OpensOnTheTierMinimumAndPreviewsAfterAPause) {
  QElapsedTimer since;
  since.start();
  CreditTopupDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->preview().has_value(); }));
  EXPECT_GE(since.elapsed(), 300);
  EXPECT_EQ(amount()->text(), "20");
  EXPECT_EQ(previews(), 1);
  EXPECT_EQ(lastPreviewAmount(), "20");
  auto* tiers = find<ModalSelectField>(QStringLiteral("credit-topup-tier"));
  ASSERT_TRUE(tiers);
  ASSERT_EQ(tiers->options().size(), 2);
  EXPECT_EQ(tiers->options()[0].label, "USD 20–300 · +10%");
  EXPECT_EQ(tiers->options()[0].description, "Paid credits: 365 days; bonus: ∞ days");
  // The reply's 2200.0, 2000.0 and 200.0 are written as the page writes credits: grouped, no ".0".
  EXPECT_EQ(find<QLabel>(QStringLiteral("issued"))->text(), "Estimated 2,200 credits");
  EXPECT_TRUE(find<QLabel>(QStringLiteral("paid"))->text().startsWith("2,000 paid credits · "))
      << find<QLabel>(QStringLiteral("paid"))->text().toStdString();
  EXPECT_TRUE(find<QLabel>(QStringLiteral("bonus"))->text().startsWith("200 bonus credits · "))
      << find<QLabel>(QStringLiteral("bonus"))->text().toStdString();
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("credit-topup-continue"))->isEnabled());

  // Validity follows the chosen tier, two decimals at most.
  const std::pair<const char*, bool> amounts[] = {{"20.005", false}, {"19.99", false}, {"300.01", false},
                                                  {"", false},       {"20.1", true},   {"300", true}};
  for (const auto& [typed, valid] : amounts) {
    type(QString::fromLatin1(typed));
    EXPECT_EQ(dialog->isAmountValid(), valid) << typed;
    EXPECT_EQ(find(QStringLiteral("credit-topup-amount-error")) != nullptr, !valid) << typed;
    EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("credit-topup-continue"))->isEnabled()) << typed;
  }
}

TEST_F(CreditTopupTest, FastTypingSendsOnePreviewAndALateReplyIsDropped) {
  CreditTopupDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->previewsEnded() == 1; }));
  // The next preview answers slowly; the one after it overtakes it.
  platform.server().injectFault("GET", QStringLiteral("/api/billing/topup/pack-preview"), StandInFault::delay(700, 1));
  type(QStringLiteral("2"));
  type(QStringLiteral("25"));
  ASSERT_TRUE(platform.server().waitForRequests("GET", QStringLiteral("/api/billing/topup/pack-preview"), 2));
  EXPECT_EQ(lastPreviewAmount(), "25");
  type(QStringLiteral("30"));
  ASSERT_TRUE(test::waitUntil([&] { return dialog->previewsEnded() == 3; }, 5000));
  EXPECT_EQ(previews(), 3);  // one per pause: 20, 25, 30
  ASSERT_TRUE(dialog->preview().has_value());
  EXPECT_EQ((*dialog->preview())["amountUsd"], 30);
  EXPECT_TRUE(find<QAbstractButton>(QStringLiteral("credit-topup-continue"))->isEnabled());
}

TEST_F(CreditTopupTest, ContinueStartsTheCheckoutOfThePreviewedAmount) {
  CreditTopupDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->preview().has_value(); }));
  QLineEdit* coupon = find<QLineEdit>(QStringLiteral("credit-topup-coupon"));
  ASSERT_TRUE(coupon);
  ASSERT_TRUE(test::waitUntil([&] { return boxFits(dialog); }));
  drive::clickAndType(coupon, QStringLiteral("  "));
  click(QStringLiteral("credit-topup-continue"));
  ASSERT_TRUE(test::waitUntil([&] { return !launcher.opened.isEmpty() && !page->isBusy() && !page->isLoading(); }));
  EXPECT_EQ(last("POST", "/api/billing/topup/checkout")->body, R"({"amount":20})");
}

TEST_F(CreditTopupTest, ATierFailureShowsTheMessageAndRetryLoadsAgain) {
  platform.server().reply("GET", QStringLiteral("/api/billing/topup/tiers"),
                          test::StandInReply::json(StandInJson::parse(R"({"mode": "subscription", "tiers": []})")));
  CreditTopupDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->errorMessage().has_value(); }));
  EXPECT_EQ(*dialog->errorMessage(), "credit_pack_not_ready");
  EXPECT_EQ(find<QLabel>(QStringLiteral("credit-topup-error"))->text(), "credit_pack_not_ready");
  EXPECT_FALSE(dialog->isLoading());
  EXPECT_FALSE(find<QAbstractButton>(QStringLiteral("credit-topup-continue"))->isEnabled());
  platform.server().removeRoute("GET", QStringLiteral("/api/billing/topup/tiers"));
  test::registerBillingRoutes(platform.server(), platform.state());
  click(QStringLiteral("credit-topup-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return dialog->preview().has_value(); }));
  EXPECT_FALSE(dialog->errorMessage().has_value());
}

}  // namespace
}  // namespace vorlix
