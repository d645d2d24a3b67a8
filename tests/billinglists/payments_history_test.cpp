// The payment history: what each row says, the list built only where it is seen, the links.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <algorithm>

#include "app/features/billing/billing_history.h"
#include "app/platform/virtual_column.h"
#include "tests/billinglists/lists_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;

struct RowCase {
  const char* name;
  const char* json;
  QString amount;
  bool struck;
  QString title;
  // Compared in order; an empty list demands that the row has no chip at all.
  QStringList chips;
  QString details;   // "<none>" when absent
  QString discount;  // "<none>" when absent
  QString link;      // "<none>" when absent
};

class PaymentRows : public ::testing::TestWithParam<RowCase> {};

// Builds a single row from a parsed record, reads its labels by object name, and presses the link
// if the row has one.
TEST_P(PaymentRows, ReadAsTheRecordSays) {
  const RowCase& c = GetParam();
  test::PieceWindow window;
  QStringList opened;
  // The callback collects the link instead of opening it, so the test can see which address the
  // row chose.
  QWidget* row = window.show(billingPaymentRow(PaymentRecord::fromJson(parseJson(c.json)),
                                               [&](const QString& link) { opened.append(link); }, englishStrings,
                                               window.theme()));
  auto* amount = row->findChild<QLabel*>(QStringLiteral("amount"));
  // The next lines dereference the label, so a missing one has to end the test here.
  ASSERT_TRUE(amount);
  EXPECT_EQ(amount->text(), c.amount);
  EXPECT_EQ(amount->font().strikeOut(), c.struck);
  EXPECT_EQ(test::textOf(row, QStringLiteral("title")), c.title);
  EXPECT_EQ(test::textsOf(row, QStringLiteral("billing-chip")), c.chips);
  EXPECT_EQ(test::textOf(row, QStringLiteral("details")), c.details);
  EXPECT_EQ(test::textOf(row, QStringLiteral("discount")), c.discount);
  auto* link = row->findChild<QAbstractButton*>(QStringLiteral("billing-payment-link"));
  EXPECT_EQ(link ? link->text() : QStringLiteral("<none>"), c.link);
  // Rows expected to have no link were settled by the comparison above; the rest of the test is
  // for rows that have one.
  if (link) {
    drive::scrollIntoView(link);
    drive::click(link);
    // Guards first() below, and shows that one press opens one link.
    ASSERT_EQ(opened.size(), 1);
    // In the record with both addresses the invoice is preferred. The addresses contain the word
    // "invoice" or "receipt", which is enough to tell them apart.
    EXPECT_TRUE(opened.first().contains(c.link == "Download invoice" ? "invoice" : "receipt"));
  }
}

// Dollars, or no currency at all, read as "$18.00"; another currency is written as its code, "EUR
// 7.00". A coupon of 0 keeps its chip but gets no discount line, while a discount of another kind
// gets the line "Payment discount: $1.50" and no chip. Offline and admin sources both carry the
// "Offline entry" chip, and a partner source carries none. The aws_ou_budget ledger changes the
// title of a top-up.
INSTANTIATE_TEST_SUITE_P(
    Payments, PaymentRows,
    ::testing::Values(
        RowCase{"offline_refunded_topup",
                R"({"id": "p1", "amount": 200, "currency": "usd", "refunded": true, "kind": "topup", "source": "offline",
                    "paymentMethod": "bank_transfer", "paymentReference": "wire-1"})",
                "$200.00", true, "Credit balance top-up", {"Offline entry", "Refunded"}, "bank_transfer · wire-1", "<none>",
                "<none>"},
        RowCase{"partner_source_in_euros",
                R"({"id": "p2", "amount": 7, "currency": "eur", "kind": "topup", "source": "partner"})", "EUR 7.00", false,
                "Credit balance top-up", {}, "<none>", "<none>", "<none>"},
        RowCase{"online_subscription_with_both_links",
                R"({"id": "p3", "amount": 18, "kind": "subscription", "source": "stripe", "paymentReference": "in_3",
                    "invoiceUrl": "https://pay.example/invoice/3", "receiptUrl": "https://pay.example/receipt/3",
                    "discount": {"kind": "coupon", "amountUsd": 2}})",
                "$18.00", false, "Plan subscription payment", {"Online subscription", "Coupon applied"}, "in_3",
                "Coupon discount: $2.00", "Download invoice"},
        RowCase{"coupon_of_nothing_and_receipt_only",
                R"({"id": "p4", "amount": 50, "kind": "topup", "source": "stripe", "ledgerKind": "credit_balance",
                    "receiptUrl": "https://pay.example/receipt/4", "discount": {"kind": "coupon", "amountUsd": 0}})",
                "$50.00", false, "Credit balance top-up", {"Online payment", "Coupon applied"}, "<none>", "<none>",
                "View receipt"},
        RowCase{"admin_budget_with_unknown_discount",
                R"({"id": "p5", "amount": 30, "kind": "topup", "source": "admin", "ledgerKind": "aws_ou_budget",
                    "paymentMethod": "manual", "discount": {"kind": "partner", "amountUsd": 1.5}})",
                "$30.00", false, "AWS organization budget top-up", {"Offline entry"}, "manual", "Payment discount: $1.50",
                "<none>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards against building a widget for each payment: the number of rows built must depend on the
// visible height and not on the length of the history.
TEST(PaymentsCard, BuildsOnlyTheRowsNearWhatIsShown) {
  test::PieceWindow window;
  QList<PaymentRecord> payments;
  // The loop index becomes the id and the amount, and the list position too, so the last row is
  // 1999.
  for (int i = 0; i < 2000; ++i) {
    PaymentRecord p;
    p.id = QStringLiteral("pay-%1").arg(i);
    p.amount = i;
    p.kind = QStringLiteral("topup");
    p.source = QStringLiteral("stripe");
    payments.append(p);
  }
  auto* card = window.show(new PaymentsHistoryCard(payments, false, {}, englishStrings, window.theme()));
  VirtualColumn* list = card->list();
  ASSERT_TRUE(list);
  // The list may fill itself only once events have run, so the test waits for the first rows
  // instead of looking once.
  ASSERT_TRUE(test::waitUntil([&] { return !list->builtRows().empty(); }));
  // A loose ceiling: the exact count depends on row height and font, but it must stay far below
  // 2000.
  EXPECT_LT(list->builtRows().size(), 100u);
  EXPECT_EQ(list->height(), PaymentsHistoryCard::kListMaxHeight);
  list->jumpToEnd();
  // Reaching row 1999 while the count stays under 100 shows that the jump neither builds the rows
  // in between nor keeps them.
  EXPECT_EQ(list->builtRows().back(), 1999);
  EXPECT_LT(list->builtRows().size(), 100u);
}

TEST(PaymentsCard, AShortHistoryTakesItsOwnHeightAndAFailureShowsOnlyItsText) {
  test::PieceWindow window;
  PaymentRecord one;
  one.id = QStringLiteral("pay-1");
  one.amount = 5;
  auto* card = window.show(new PaymentsHistoryCard({one}, false, {}, englishStrings, window.theme()));
  ASSERT_TRUE(card->list());
  // The height is corrected after the row has been laid out, so it is awaited.
  ASSERT_TRUE(test::waitUntil([&] { return card->list()->height() < PaymentsHistoryCard::kListMaxHeight; }));
  // A list as tall as its content has nothing left to scroll.
  EXPECT_EQ(card->list()->maximumScrollExtent(), 0);
  // The failure flag wins over the data: a payment is passed in, yet neither the list nor a row
  // may appear.
  auto* failed = window.show(new PaymentsHistoryCard({one}, true, {}, englishStrings, window.theme()));
  EXPECT_FALSE(failed->list());
  EXPECT_EQ(test::textOf(failed, QStringLiteral("message")), "Failed to load payment history.");
  EXPECT_TRUE(failed->findChildren<QWidget*>(QStringLiteral("billing-payment-row")).isEmpty());
  // No payments and no failure give a different message from a failed load, so the two cannot be
  // confused.
  auto* empty = window.show(new PaymentsHistoryCard({}, false, {}, englishStrings, window.theme()));
  EXPECT_EQ(test::textOf(empty, QStringLiteral("message")), "No payments yet.");
}

// Adds access to the payment rows of the full page, where rows outlive reloads and the order of
// child widgets need not be the order on screen.
class PaymentsOnThePage : public BillingPageTest {
 public:
  // The rows shown, top to bottom (a row made again for a changed payment is its list's newest).
  QList<QWidget*> rows() const {
    QWidget* card = find(QStringLiteral("billing-payments-card"));
    QList<QWidget*> shown;
    if (!card) return shown;
    for (QWidget* row : card->findChildren<QWidget*>(QStringLiteral("billing-payment-row"))) {
      // Rows hidden inside the card are still its children, so they are filtered out. Visibility
      // is judged relative to the card, not to the window.
      if (row->isVisibleTo(card)) shown.append(row);
    }
    // The heights are mapped into the card's coordinates, which makes rows comparable whatever
    // their direct parent is.
    std::sort(shown.begin(), shown.end(),
              [card](QWidget* a, QWidget* b) { return a->mapTo(card, QPoint()).y() < b->mapTo(card, QPoint()).y(); });
    return shown;
  }
  void setFirstInvoice(const char* address) {
    StandInJson& first = billing(orgId).payments[0];
    first["invoiceUrl"] = address;
  }
  // A failed ASSERT in here leaves this helper but not the calling test, which goes on to its own
  // checks.
  void clickFirstLink() {
    ASSERT_TRUE(test::waitUntil([&] { return !rows().isEmpty(); }));
    auto* link = rows().first()->findChild<QAbstractButton*>(QStringLiteral("billing-payment-link"));
    ASSERT_TRUE(link);
    drive::scrollIntoView(link);
    drive::click(link);
  }
};

TEST_F(PaymentsOnThePage, DownloadInvoiceOpensTheInvoiceAddress) {
  signIn();
  open();
  clickFirstLink();
  ASSERT_EQ(launcher.opened.size(), 1);
  // The address comes from the seeded first payment; the absence of a toast below shows that
  // success is silent.
  EXPECT_EQ(launcher.opened.first().toString(), "https://checkout.vorlix-standin.invalid/invoices/in_3");
  EXPECT_EQ(toastText(), "");
}

// Tries a script, a local file, a relative path and a custom scheme. Each must end in the toast
// without reaching the launcher.
TEST_F(PaymentsOnThePage, OnlyWebAddressesLeaveTheApp) {
  for (const char* address : {"javascript:alert(1)", "file:///tmp/x", "in_3/invoice", "vorlix-handler://pay"}) {
    setFirstInvoice(address);
    // The first pass signs in and opens the page with the bad address already in place. Later
    // passes reuse the page and have to reload it to pick up the next address.
    if (!auth->isSignedIn()) signIn();
    if (!page) {
      open();
    } else {
      // Taken before the load starts, so the wait below is for this load and not for an earlier
      // one.
      const int ended = page->loadsEnded();
      launch(page->load());
      ASSERT_TRUE(settled(ended + 1));
    }
    clickFirstLink();
    // The launcher's list is not cleared between passes, so an empty list also covers the
    // addresses tried before.
    EXPECT_TRUE(launcher.opened.isEmpty()) << address;
    EXPECT_EQ(toastText(), "Could not open checkout.") << address;
    // Removes the toast so that the next pass cannot pass by reading this one.
    AppToast::hide();
  }
  // A launcher that refuses a web address gives the same toast.
  setFirstInvoice("https://pay.example/invoice/9");
  // The launcher still records the address before refusing it, hence one entry in its list
  // together with the toast.
  launcher.answer = false;
  const int ended = page->loadsEnded();
  launch(page->load());
  ASSERT_TRUE(settled(ended + 1));
  clickFirstLink();
  EXPECT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(toastText(), "Could not open checkout.");
}

TEST_F(PaymentsOnThePage, AFailedLoadShowsOnlyTheFailureEvenAfterASuccess) {
  signIn();
  open();
  // Waits for the five seeded payments, so that there are rows for the failed load to clear away.
  ASSERT_TRUE(test::waitUntil([&] { return rows().size() == 5; }));
  // The fault hits the payments request alone. The page's load still ends and is counted, with a
  // failure for this one part.
  platform.server().injectFault("GET", QStringLiteral("/api/billing/payments"), StandInFault::httpError(500, nullptr, 1));
  const int ended = page->loadsEnded();
  launch(page->load());
  ASSERT_TRUE(settled(ended + 1));
  // Old payments are not kept beside the error, unlike the plan card, which stays after a failed
  // reload.
  EXPECT_TRUE(rows().isEmpty());
  EXPECT_EQ(labelIn("billing-payments-card", "message"), "Failed to load payment history.");
}

TEST_F(PaymentsOnThePage, CouponsOffShowTheHeadingAndThePaymentsWhateverTabWasChosen) {
  signIn();
  open();
  // Chooses the tab that is about to disappear, so the page holds a choice it can no longer show.
  click(QStringLiteral("billing-history-coupons"));
  ASSERT_TRUE(waitFor(QStringLiteral("billing-coupons-card")));
  EXPECT_FALSE(find(QStringLiteral("billing-payments-card")));
  // Switches coupons off on the server; the page learns of it through the reload below.
  platform.state().feature<test::StandInBilling>().marketingCoupons = false;
  const int ended = page->loadsEnded();
  launch(page->load());
  ASSERT_TRUE(settled(ended + 1));
  EXPECT_EQ(page->historyTab(), BillingHistoryTab::coupons);  // kept across the reload
  EXPECT_EQ(label("billing-history-heading"), "Payment history");
  EXPECT_FALSE(find(QStringLiteral("billing-history-selector")));
  EXPECT_FALSE(find(QStringLiteral("billing-coupons-card")));
  // The stored tab still says coupons, so what is shown depends on the server's flag as well as on
  // the choice.
  EXPECT_TRUE(find(QStringLiteral("billing-payments-card")));
}

}  // namespace
}  // namespace vorlix
