// The purchase seams of the plans page: the phone-store purchaser this desktop has, the purchase
// terms dialog and the checkout frame, used as a person would.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <memory>
#include <optional>

#include "app/core/net/api_request_exception.h"
#include "app/features/billing/checkout_web_view_page.h"
#include "app/features/billing/mobile_purchase_terms_dialog.h"
#include "app/features/billing/mobile_subscription_purchaser.h"
#include "app/platform/navigator.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

TEST(UnavailablePurchaserTest, EveryStoreFailsWithItsOwnText) {
  UnavailableMobileSubscriptionPurchaser purchaser;
  try {
    test::await(purchaser.purchaseGooglePlaySubscription("org-1", "prod", "ai.vorlix.app", "credits_monthly"));
    ADD_FAILURE() << "a Google Play purchase started";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.message(), "Google Play purchases are not available.");
  }
  try {
    test::await(purchaser.purchaseAppleSubscription("org-1", "credits_monthly", true));
    ADD_FAILURE() << "an App Store purchase started";
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.message(), "App Store purchases are not available.");
  }
}

class PurchaseScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    navigator = std::make_unique<Navigator>();
    navigator->resize(900, 700);
    page = new QWidget;
    navigator->pushRoute(page);
    navigator->show();
  }

  // Opens the terms dialog; the answer lands in `result` once it closes.
  void openTerms(bool showConsent, bool consentOnly, bool creditPackMonthly = false, bool initialConsent = false) {
    closed = false;
    result.reset();
    auto run = [](PurchaseScreensTest* self, QWidget* context, bool a, bool b, bool c, bool d) -> QCoro::Task<void> {
      self->result = co_await showMobilePurchaseTermsDialog(context, a, b, c, d);
      self->closed = true;
    };
    pending = std::make_unique<QCoro::Task<void>>(run(this, page, showConsent, consentOnly, creditPackMonthly, initialConsent));
    ASSERT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
  }
  QWidget* dialog() const { return navigator->findChild<QWidget*>("mobile-purchase-terms"); }
  template <typename T>
  T* inDialog(const QString& name) const {
    return dialog() ? dialog()->findChild<T*>(name) : nullptr;
  }

  std::unique_ptr<Navigator> navigator;
  QWidget* page = nullptr;
  std::unique_ptr<QCoro::Task<void>> pending;
  std::optional<MobilePurchaseTermsResult> result;
  bool closed = false;
};

TEST_F(PurchaseScreensTest, TheTermsDialogAnswersWithTheBoxOrNothing) {
  struct Row {
    const char* name;
    bool showConsent;
    bool consentOnly;
    bool initialConsent;
    int toggles;          // presses on the box before the button
    bool pressContinue;   // else Cancel
    const char* title;
    const char* button;
    bool rules;
    std::optional<bool> answer;
  } rows[] = {
      {"consent only, ticked then unticked", true, true, false, 2, true, "Apple refund data sharing", "Save", false, false},
      {"consent only, ticked", true, true, false, 1, true, "Apple refund data sharing", "Save", false, true},
      {"rules and consent, cancelled", true, false, false, 1, false, "Plan credit release", "Agree and continue", true,
       std::nullopt},
      {"rules only keeps the preset", false, false, true, 0, true, "Plan credit release", "Agree and continue", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    openTerms(row.showConsent, row.consentOnly, false, row.initialConsent);
    EXPECT_EQ(inDialog<QLabel>("mobile-purchase-terms-title")->text(), row.title);
    EXPECT_EQ(inDialog<QLabel>("mobile-purchase-terms-rules") != nullptr, row.rules);
    QCheckBox* box = inDialog<QCheckBox>("apple-consumption-consent");
    EXPECT_EQ(box != nullptr, row.showConsent);
    for (int i = 0; i < row.toggles && box; ++i) drive::click(box);
    QPushButton* proceed = inDialog<QPushButton>("mobile-purchase-terms-continue");
    ASSERT_TRUE(proceed);
    EXPECT_EQ(proceed->text(), row.button);
    EXPECT_GE(proceed->minimumHeight(), 48);
    if (row.pressContinue) {
      drive::click(proceed);
    } else {
      drive::click(inDialog<QPushButton>("mobile-purchase-terms-cancel"));
    }
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    EXPECT_EQ(result.has_value(), row.answer.has_value());
    if (result && row.answer) EXPECT_EQ(result->consumptionConsent, *row.answer);
    ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  }
}

TEST_F(PurchaseScreensTest, TheCheckoutFrameEndsOnceCancelled) {
  auto* checkout = new CheckoutWebViewPage(QUrl("https://checkout.example.com/session/1"));
  int completions = 0;
  std::optional<CheckoutReturnOutcome> outcome;
  QObject::connect(checkout, &CheckoutWebViewPage::completed, [&](CheckoutReturnOutcome o) {
    ++completions;
    outcome = o;
  });
  navigator->pushRoute(checkout);
  ASSERT_TRUE(test::waitUntil([&] { return checkout->isVisible(); }));
  QToolButton* close = checkout->findChild<QToolButton*>("checkout-close");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->toolTip(), "Close");
  QPointer<CheckoutWebViewPage> alive(checkout);
  drive::click(close);
  // A second press, while the closing page is still shown.
  if (alive && close->isVisible()) drive::click(close);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(outcome, CheckoutReturnOutcome::cancelled);
}

}  // namespace
}  // namespace vorlix
