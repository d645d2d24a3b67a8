// The credit lots card as it reads for a set of grants and lots at a fixed moment.
#include <QLabel>

#include "app/features/billing/credit_lots_card.h"
#include "tests/billinglists/lists_fixture.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

// The card's clock and the expected dates below are derived from this one moment, so distances
// such as 6, 8 or -2 days do not depend on the day of the run.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

// A UTC time ends in Z in this format: kNow plus 6 days reads "2026-03-16T12:00:00Z", so the zone
// travels with the value into the JSON.
QString iso(const QDateTime& at) { return at.toString(Qt::ISODate); }

struct LotsCase {
  const char* name;
  std::string json;
  bool chinese;
  // The headings, then each entry's detail lines joined by " | ", in order.
  QStringList headings;
  // Matched with headings by index. An entry without detail labels still has its place here, as an
  // empty string.
  QStringList details;
  // Compared with contains, so the paragraph may hold further text around this sentence.
  QString rule;  // the order sentence the paragraph must hold
  QString debt;  // "<none>" when no debt line
};

class CreditLotsCardTable : public ::testing::TestWithParam<LotsCase> {};

// Feeds server JSON through the real parser into the card, then reads the labels back by object
// name. Comparing whole lists checks the order and the number of entries as well as their texts.
TEST_P(CreditLotsCardTable, ListsTheServersEntriesInItsOrder) {
  const LotsCase& c = GetParam();
  test::PieceWindow window(c.chinese ? chineseStrings : englishStrings);
  test::TestClock clock(kNow);
  const QLocale locale = c.chinese ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
  // The window's layout takes the card over as a child, so nothing here deletes it.
  auto* card = window.show(new CreditLotsCard(CreditLots::fromJson(parseJson(QByteArray::fromStdString(c.json))), locale,
                                              clock, window.theme()));
  QStringList headings;
  QStringList details;
  for (QWidget* entry : card->findChildren<QWidget*>(QStringLiteral("billing-lots-entry"))) {
    headings.append(test::textOf(entry, QStringLiteral("heading")));
    // Joining an empty list gives "", which is what the mystery_source entry expects.
    details.append(test::textsOf(entry, QStringLiteral("detail")).join(QStringLiteral(" | ")));
  }
  EXPECT_EQ(test::textOf(card, QStringLiteral("title")), c.chinese ? "积分批次" : "Credit lots");
  EXPECT_EQ(headings, c.headings);
  EXPECT_EQ(details, c.details);
  EXPECT_TRUE(test::textOf(card, QStringLiteral("billing-lots-rule")).contains(c.rule));
  EXPECT_EQ(test::textOf(card, QStringLiteral("billing-lots-debt")), c.debt);
}

// These strings are initialised in the order they are written, so they have to stay below kNow,
// which they are computed from.
const QString in6 = iso(kNow.addDays(6));
const QString in8 = iso(kNow.addDays(8));
const QString past = iso(kNow.addDays(-2));
// The expected date is taken in local time, as the reader sees it: noon UTC on 16 March is already
// 17 March in a zone twelve or more hours ahead. Converting here keeps the test valid in whatever
// zone it runs.
const QString longIn6 = QLocale(QLocale::English).toString(kNow.addDays(6).toLocalTime().date(), QLocale::LongFormat);
const QString longIn8 = QLocale(QLocale::English).toString(kNow.addDays(8).toLocalTime().date(), QLocale::LongFormat);
const QString longPast = QLocale(QLocale::English).toString(kNow.addDays(-2).toLocalTime().date(), QLocale::LongFormat);
const QString zhIn8 = QLocale(QLocale::Chinese, QLocale::China).toString(kNow.addDays(8).toLocalTime().date(), QLocale::LongFormat);

// Grants are listed before lots. Points round to whole credits: 1234.6 reads 1,235 and 999.5 reads
// 1,000. A lot shows a part for paid or bonus points only where that part is above zero, so 300
// paid and 0 bonus gives one line. Six days ahead is marked as expiring soon, eight days is not,
// and a date two days past still is. A debt of 0 shows no debt line, and JSON without a
// consumptionOrder reads as paid first.
INSTANTIATE_TEST_SUITE_P(
    Lots, CreditLotsCardTable,
    ::testing::Values(
        LotsCase{"empty_paid_first", R"({"consumptionOrder": "paid_first"})", false, {}, {},
                 "Paid credits are used before top-up bonus credits", "<none>"},
        LotsCase{"debt_bonus_first", R"({"consumptionOrder": "bonus_first", "debtPoints": 1234.6})", false, {}, {},
                 "Top-up bonus credits are used before paid credits",
                 "Outstanding balance of 1,235 credits; your next top-up repays it first."},
        LotsCase{"rounding_and_expiry",
                 R"({"debtPoints": 0, "grants": [{"kind": "admin_grant", "remainingPoints": 999.5, "expiresAt": ")" +
                     in6.toStdString() + R"("}, {"kind": "reward", "remainingPoints": 10}],
                     "lots": [{"source": "pack_purchase", "remainingPoints": 300, "remainingPaidPoints": 300,
                               "remainingBonusPoints": 0, "expiresAt": ")" + in8.toStdString() + R"("},
                              {"source": "subscription", "remainingPoints": 50, "remainingPaidPoints": 0,
                               "remainingBonusPoints": 50, "bonusExpiresAt": ")" + past.toStdString() + R"("},
                              {"source": "mystery_source", "remainingPoints": 0, "remainingPaidPoints": 0,
                               "remainingBonusPoints": 0}]})",
                 false,
                 {"Platform grant · 1,000 credits", "Reward · 10 credits", "Top-up · 300 credits",
                  "Subscription · this period · 50 credits", "mystery_source · 0 credits"},
                 {"Valid until " + longIn6 + " · Expiring soon", "Never expires", "Paid 300 credits · Valid until " + longIn8,
                  "Bonus 50 credits · Valid until " + longPast + " · Expiring soon", ""},
                 "Paid credits are used before top-up bonus credits", "<none>"},
        LotsCase{"chinese",
                 R"({"consumptionOrder": "bonus_first", "debtPoints": 2500,
                     "lots": [{"source": "partner_topup", "remainingPoints": 12000, "remainingPaidPoints": 10000,
                               "remainingBonusPoints": 2000, "expiresAt": ")" + in8.toStdString() + R"("}]})",
                 true, {"伙伴充值 · 12,000 积分"},
                 {"付费 10,000 积分 · 有效期至 " + zhIn8 + " | 赠送 2,000 积分 · 有效期至 " + zhIn8},
                 "充值赠送积分先于付费积分使用", "账户欠款 2,500 积分，下次充值将先抵扣欠款。"}),
    [](const auto& info) { return std::string(info.param.name); });

// A source code without a label in the table, such as "welcome", comes back unchanged in both
// languages. Two codes, admin_grant and grant, share one label.
TEST(CreditLotsTexts, SourceLabelsFollowTheTable) {
  const QLocale en(QLocale::English);
  const QLocale zh(QLocale::Chinese, QLocale::China);
  const std::vector<std::tuple<const char*, const char*, const char*>> rows = {
      {"pack_purchase", "Top-up", "充值"},           {"partner_topup", "Partner top-up", "伙伴充值"},
      {"legacy_balance", "Previous balance", "原有余额"}, {"admin_grant", "Platform grant", "平台赠送"},
      {"grant", "Platform grant", "平台赠送"},        {"signup_bonus", "Signup bonus", "注册赠送"},
      {"reward", "Reward", "奖励"},                    {"subscription", "Subscription · this period", "订阅 · 本期"},
      {"welcome", "welcome", "welcome"},
  };
  for (const auto& [value, english, chinese] : rows) {
    EXPECT_EQ(credit_lots::sourceLabel(QString::fromLatin1(value), en), QString::fromUtf8(english)) << value;
    EXPECT_EQ(credit_lots::sourceLabel(QString::fromLatin1(value), zh), QString::fromUtf8(chinese)) << value;
  }
}

// The limit is inclusive: 604800 seconds is exactly 7 × 86400 and still counts as soon, one second
// more does not. There is no lower limit, so a date thirty days past counts too.
TEST(CreditLotsTexts, ExpiringSoonIsAtMostSevenDaysAhead) {
  const QLocale en(QLocale::English);
  const std::vector<std::pair<qint64, bool>> rows = {
      {604800, true}, {604801, false}, {0, true}, {-86400 * 30, true}, {86400 * 8, false}};
  for (const auto& [seconds, soon] : rows) {
    const QString textValue = credit_lots::expiryText(kNow.addSecs(seconds), en, kNow);
    EXPECT_EQ(textValue.endsWith(QStringLiteral(" · Expiring soon")), soon) << seconds;
  }
  // Without an expiry there is no date to compare, so the text is the plain "does not expire"
  // wording.
  EXPECT_EQ(credit_lots::expiryText(std::nullopt, QLocale(QLocale::Chinese), kNow), "不过期");
}

// On the credit-pack route the page shows the studio's lots below the summary cards.
TEST_F(BillingPageTest, TheCreditPackRouteShowsItsLots) {
  signIn();
  open();
  test::await(auth->switchOrg(studioId));
  // The load from open() is the first and the organisation switch starts the second, so two ended
  // loads mean the studio's data has arrived.
  ASSERT_TRUE(settled(2));
  QWidget* card = waitFor(QStringLiteral("billing-credit-lots-card"));
  ASSERT_TRUE(card);
  QStringList headings;
  for (QWidget* entry : card->findChildren<QWidget*>(QStringLiteral("billing-lots-entry"))) {
    headings.append(test::textOf(entry, QStringLiteral("heading")));
  }
  // "welcome" and "topup" have no label of their own and appear as the raw codes, while
  // "subscription" is translated.
  EXPECT_EQ(headings, (QStringList{"welcome · 400 credits", "topup · 5,500 credits", "Subscription · this period · 1,000 credits"}));
  // The personal organisation has no lots.
  test::await(auth->switchOrg(orgId));
  // Waits on the content and not on a load count. The summary is empty while a switch is under
  // way, so it is tested for presence before its lots are.
  ASSERT_TRUE(test::waitUntil([&] { return page->summary() && !page->summary()->creditLots && !page->isLoading(); }));
  EXPECT_FALSE(find(QStringLiteral("billing-credit-lots-card")));
}

}  // namespace
}  // namespace vorlix
