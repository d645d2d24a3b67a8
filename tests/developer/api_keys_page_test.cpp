// The API keys page as a person uses it, against the stand-in platform.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/features/api_keys/api_key_labels.h"
#include "app/features/api_keys/api_keys_page.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "tests/developer/developer_fixture.h"
#include "tests/support/widget_churn.h"

namespace vorlix {
namespace {

using api_key_labels::StatusTab;
using test::StandInApiKey;
using test::StandInFault;
using test::StandInJson;
using test::StandInReply;

TEST(ApiKeyLabelsTest, CostLabels) {
  // Zero and negative amounts give a dash. Others are rounded to two decimals and lose trailing
  // zeros: 1.256 becomes "1.26 credits", and 2.004 becomes 2.00 and then "2 credits".
  const struct {
    double credits;
    const char* expected;
  } cases[] = {{0, "\u2014"},          {-1, "\u2014"},        {3, "3 credits"}, {1.5, "1.5 credits"},
               {1.256, "1.26 credits"}, {2.004, "2 credits"}, {50, "50 credits"}, {1.234, "1.23 credits"}};
  for (const auto& c : cases) EXPECT_EQ(api_key_labels::costLabel(englishStrings, c.credits), QString::fromUtf8(c.expected)) << c.credits;
  EXPECT_EQ(api_key_labels::costLabel(chineseStrings, 3), "3 积分");
}

TEST(ApiKeyLabelsTest, LastUsedLabels) {
  // A fixed moment, noon UTC on 10 March 2026, so the labels do not depend on the day the test
  // runs.
  const QDateTime now(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  // Whole days of 24 hours count, not calendar dates: 23 hours before noon is the day before, yet
  // reads "Today". 47 hours is one full day, "Yesterday", and 48 is "2d ago". From 30 days on the
  // date itself is shown.
  const struct {
    // A negative number lies in the future, as from a clock that runs ahead; it also reads
    // "Today".
    qint64 hoursAgo;
    QString expected;
  } cases[] = {
      {23, "Today"},    {-5, "Today"},  {36, "Yesterday"}, {47, "Yesterday"}, {48, "2d ago"},
      {240, "10d ago"}, {29 * 24, "29d ago"},
      {30 * 24, api_key_labels::dateLabel(now.addDays(-30), locale)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_key_labels::lastUsedLabel(englishStrings, now.addSecs(-c.hoursAgo * 3600), now, locale), c.expected)
        << c.hoursAgo;
  }
  EXPECT_EQ(api_key_labels::lastUsedLabel(chineseStrings, now.addDays(-10), now, locale), "10 天前");
  EXPECT_EQ(api_key_labels::lastUsedLabel(englishStrings, std::nullopt, now, locale), "Never");
  EXPECT_EQ(api_key_labels::dateLabel(std::nullopt, locale), "\u2014");
  // 30 days before 10 March 2026 is 8 February, so the month name shows that the date was counted
  // back.
  EXPECT_TRUE(api_key_labels::dateLabel(now.addDays(-30), locale).contains("Feb")) << api_key_labels::dateLabel(now.addDays(-30), locale).toStdString();
}

TEST(ApiKeyLabelsTest, ErrorMessages) {
  // The status is 400 throughout, so the differences in the table come from the body and the
  // message alone.
  auto request = [](const char* body, const char* message = "Request failed") {
    return ApiRequestException(QString::fromUtf8(message), 400, Json::parse(body));
  };
  // The code may be the "error" string, a "code" or "error" inside an error object, or a top-level
  // "code" when "error" is empty or absent. Limit numbers that are not given read "?". An unknown
  // code gives the server's message unchanged, or a general text if that is blank. Codes are
  // compared with their case: API_KEY_NOT_FOUND is unknown.
  const struct {
    const char* body;
    const char* message;
    const char* expected;
  } cases[] = {
      {R"({"error": "api_key_create_forbidden"})", "x", "Only organization admins or developers can create keys."},
      {R"({"code": "resource_limit_exceeded", "used": 5})", "x", "The API key limit has been reached (5/?)."},
      {R"({"error": {"code": "resource_limit_exceeded", "used": 5, "limit": 5}})", "x", "The API key limit has been reached (5/5)."},
      {R"({"error": {"code": "resource_limit_exceeded"}})", "x", "The API key limit has been reached (?/?)."},
      {R"({"error": "", "code": "api_key_not_found"})", "x", "The API key was not found."},
      {R"({"error": {"error": "no_organization"}})", "x", "Select an organization first."},
      {R"({"error": "unauthorized"})", "x", "Login or create an account to send messages."},
      {R"({"error": "something_else"})", "  ", "The API key request failed. Try again."},
      {R"({"error": "something_else"})", " Server said no ", " Server said no "},
      {R"({"error": "API_KEY_NOT_FOUND"})", "", "The API key request failed. Try again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api_key_labels::apiKeyErrorMessage(englishStrings, request(c.body, c.message)), QString::fromUtf8(c.expected))
        << c.body;
  }
  // Recognized by the exception's type; no code in a body is needed.
  EXPECT_EQ(api_key_labels::apiKeyErrorMessage(englishStrings, ApiBillingRequiredException(QStringLiteral("Billing required"), 402)),
            "Add billing or credits to continue chatting.");
  // The prefix "Exception: " is cut from the text of an ordinary exception.
  EXPECT_EQ(api_key_labels::apiKeyErrorMessage(englishStrings, std::runtime_error("Exception: broke")), "broke");
  EXPECT_EQ(api_key_labels::apiKeyErrorMessage(chineseStrings, request(R"({"error": "api_key_name_required"})")), "请输入密钥名称。");
}

class ApiKeysPageTest : public test::DeveloperFixture {
 protected:
  // Adds to the server's state only. An open page shows the keys after its next load.
  void seed(std::initializer_list<StandInApiKey> list) {
    for (const StandInApiKey& k : list) developer().keysByOrg[orgId].push_back(k);
  }
  // Makes a record with the name "Key <id>" and the prefix "drk-<id>". The cost is in dollars,
  // while the cards show credits. Without usedHoursAgo the key has not been used.
  static StandInApiKey key(const char* id, const char* status, double cost = 0, std::optional<int> usedHoursAgo = {}) {
    StandInApiKey k;
    k.id = QString::fromLatin1(id);
    k.name = QStringLiteral("Key ") + k.id;
    k.displayPrefix = QStringLiteral("drk-") + k.id;
    k.status = QString::fromLatin1(status);
    k.costMtdUsd = cost;
    k.createdAt = QDateTime(QDate(2026, 1, 5), QTime(8, 0), Qt::UTC);
    // Counted back from the same moment as in the label tests. A card reads "Yesterday" for 36
    // only while the page's clock stands there too.
    if (usedHoursAgo) k.lastUsedAt = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC).addSecs(-3600LL * *usedHoursAgo);
    return k;
  }
  ApiKeysPage* open(std::function<QList<QWidget*>()> leading = {}) {
    ApiKeysPageFacilities facilities;
    facilities.clipboard = &clipboard;
    facilities.clock = &clock;
    page = new ApiKeysPage(*auth, *keys, [this] { ++logins; }, std::move(leading), facilities);
    show(page);
    return page;
  }
  // True after a failed load as well, since it only says that no load is running. Tests therefore
  // also wait for a card, an error or a count.
  bool loaded() { return page && !page->isLoading(); }
  // Empty when the tabs are hidden. The name prefix leaves out tabs that the caller put in front
  // through leading.
  QStringList tabLabels() {
    QStringList labels;
    for (auto* t : window->findChildren<DesktopSectionTab*>()) {
      if (t->isVisible() && t->objectName().startsWith("api-key-tab-")) labels.append(t->label());
    }
    return labels;
  }
  QString cardText(const QString& id, const char* name) {
    QWidget* card = find(ApiKeysPageKeys::card(id));
    if (!card) return QStringLiteral("(no card)");
    auto* l = card->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("(no label)");
  }

  ApiKeysPage* page = nullptr;
  int logins = 0;
};

// Starts the fixture without a session, so that a test can sign in while the page is already open.
class SignedOutApiKeysPageTest : public ApiKeysPageTest {
 protected:
  void SetUp() override { start(AppEnvironment::dev, false); }
};

TEST_F(SignedOutApiKeysPageTest, OffersOnlyTheSignIn) {
  open([] { return QList<QWidget*>{new DesktopSectionTab(QStringLiteral("Lead"), true, [] {})}; });
  click(QStringLiteral("api-key-login"));
  // The page only calls the function it was given; signing in is the caller's part.
  EXPECT_EQ(logins, 1);
  EXPECT_TRUE(tabLabels().isEmpty());
  EXPECT_TRUE(find(QStringLiteral("api-key-create")) == nullptr);
  // Signed out, the page does not even ask the server for keys.
  EXPECT_EQ(countOf("GET", "/api/api-keys"), 0);

  // The page does not listen: signed in later, it shows zero counts until refreshed.
  signIn();
  developer().keysByOrg[orgId].push_back(key("a1", "active"));
  // A language change makes the page set its parts again without loading, which is how it notices
  // the session here.
  QEvent rebuild(QEvent::LanguageChange);
  QApplication::sendEvent(page, &rebuild);
  ASSERT_TRUE(test::waitUntil([&] { return !tabLabels().isEmpty(); }));
  // Zero although the server has a key by now: the counts come from the last load, and there has
  // been none.
  EXPECT_EQ(tabLabels(), (QStringList{"Active 0", "Expired 0", "Revoked 0", "All 0"}));
  EXPECT_EQ(texts("api-key-empty-text"), QStringList{"No API keys yet."});
  EXPECT_EQ(countOf("GET", "/api/api-keys"), 0);
  test::await(page->load());
  ASSERT_TRUE(test::waitUntil([&] { return tabLabels().value(0) == "Active 1"; }));
}

// Signed out, failed, loading and the list are each made once and shown in turn: going through
// them makes and deletes no widget. Over the list a switch of theme and language then sets the
// tabs, texts, colours and cards in place, the list keeping its scroll place and the tab its focus.
TEST_F(SignedOutApiKeysPageTest, EachStateIsMadeOnceAndASwitchKeepsTheList) {
  open();
  // Low enough that six cards do not fit, which the scroll check further down needs.
  window->resize(1100, 480);
  QPointer<QWidget> login = waitFor(QStringLiteral("api-key-login"));
  ASSERT_TRUE(login);
  // Searches the page's children whether visible or not, unlike find(), which passes over hidden
  // widgets.
  const auto made = [&](const char* name) { return QPointer<QWidget>(page->findChild<QWidget*>(QString::fromLatin1(name))); };
  const QPointer<QWidget> parts[] = {login, made("api-key-retry"), made("api-key-loading"), made("api-key-list"),
                                     made("api-key-tab-all"), made("api-key-create")};
  // All the states' parts exist from the start, including those not shown while signed out.
  for (const QPointer<QWidget>& part : parts) ASSERT_TRUE(part);
  {
    // Counts widgets made and deleted in the page from here to the end of the block.
    test::WidgetChurn churn(page);
    // Signed in meanwhile, F5 loads; the first load fails and only Retry shows.
    signIn();
    developer().nextFailure["list"] = {500, QStringLiteral("api_key_list_failed")};
    test::drive::key(Qt::Key_F5);
    ASSERT_TRUE(waitFor(QStringLiteral("api-key-retry")));
    EXPECT_TRUE(tabLabels().isEmpty());
    EXPECT_FALSE(find(QStringLiteral("api-key-login")));
    // Retry: the spinner while the answer is on its way, then the empty list with its tabs.
    server().injectFault("GET", QStringLiteral("/api/api-keys"), StandInFault::delay(400, 1));
    // Holds the answer back for 400 ms, once, so the spinner stays long enough to be seen.
    click(QStringLiteral("api-key-retry"));
    ASSERT_TRUE(waitFor(QStringLiteral("api-key-loading")));
    EXPECT_FALSE(find(QStringLiteral("api-key-retry")));
    // Not loading alone would not do, as that also holds after a failure; the empty text shows
    // that the list has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(QStringLiteral("api-key-empty-text")); }));
    EXPECT_EQ(tabLabels(), (QStringList{"Active 0", "Expired 0", "Revoked 0", "All 0"}));
    EXPECT_FALSE(find(QStringLiteral("api-key-loading")));
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
  }
  for (const QPointer<QWidget>& part : parts) EXPECT_TRUE(part);

  seed({key("a1", "active"), key("a2", "active"), key("a3", "active"), key("a4", "active"), key("e1", "expired"),
        key("r1", "revoked")});
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(ApiKeysPageKeys::card("a4")); }));
  click(QStringLiteral("api-key-tab-all"));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card("r1")) != nullptr; }));
  QPointer<QWidget> tab = find(QStringLiteral("api-key-tab-all"));
  // The pressed tab has the focus now, and the switch of theme and language below must not take it
  // away.
  ASSERT_EQ(QApplication::focusWidget(), tab.data());
  QPointer<QScrollArea> list = find<QScrollArea>(QStringLiteral("api-key-list"));
  ASSERT_TRUE(list);
  test::drive::wheel(list->viewport(), -3);
  ASSERT_TRUE(test::waitUntil([&] { return list->verticalScrollBar()->value() > 0; }));
  const int place = list->verticalScrollBar()->value();
  QPointer<QWidget> card = find(ApiKeysPageKeys::card("a1"));
  {
    test::WidgetChurn churn(page);
    theme->setBrightness(Brightness::dark);
    window->findChild<AppStringsScope*>()->setStrings(chineseStrings);
    // The fourth tab, with all the keys, was set in Chinese; after that the other texts can be
    // compared.
    ASSERT_TRUE(test::waitUntil([&] { return tabLabels().value(3) == "全部 6"; }));
    EXPECT_EQ(tabLabels(), (QStringList{"已启用 4", "已过期 1", "已撤销 1", "全部 6"}));
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
    EXPECT_EQ(QApplication::focusWidget(), tab.data());
    EXPECT_EQ(list->verticalScrollBar()->value(), place);
    ASSERT_TRUE(card);
    EXPECT_EQ(cardText("a1", "api-key-usage-caption"), "调用次数");
    EXPECT_EQ(cardText("a1", "api-key-status-label"), "已启用");
    // Muted texts in the dark theme's own colour.
    const QColor mutedDark = labels::mutedTextColor(themeOf(page).colors);
    EXPECT_EQ(find<QLabel>(QStringLiteral("api-key-subtitle"))->palette().color(QPalette::WindowText), mutedDark);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("api-key-usage-caption"))->palette().color(QPalette::WindowText), mutedDark);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("api-key-create"))->text(), "创建密钥");
  }
}

TEST_F(ApiKeysPageTest, TabsCountAndCardsShowTheirLabels) {
  // Costs are in dollars and shown as credits, 100 to the dollar: 0.5 gives "50 credits", and
  // 0.01234 gives 1.234, shown as "1.23 credits".
  seed({key("a1", "active", 0.5, 36), key("a2", "active", 0.01234, 29 * 24), key("e1", "expired", 0, 30 * 24),
        key("r1", "revoked")});
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(ApiKeysPageKeys::card("a1")); }));
  EXPECT_EQ(tabLabels(), (QStringList{"Active 2", "Expired 1", "Revoked 1", "All 4"}));
  EXPECT_EQ(cardText("a1", "api-key-cost"), "50 credits");
  EXPECT_EQ(cardText("a2", "api-key-cost"), "1.23 credits");
  EXPECT_EQ(cardText("a1", "api-key-last-used"), "Yesterday");
  EXPECT_EQ(cardText("a2", "api-key-last-used"), "29d ago");
  // The prefix and 20 bullets stand for the key.
  EXPECT_EQ(cardText("a1", "api-key-masked"), QStringLiteral("drk-a1") + QString(20, QChar(0x2022)));
  EXPECT_TRUE(find(ApiKeysPageKeys::revoke("a1")));
  EXPECT_FALSE(find(ApiKeysPageKeys::card("r1")));  // another tab

  click(QStringLiteral("api-key-tab-expired"));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card("e1")) != nullptr; }));
  // Last used exactly 30 days ago, the first age that is shown as a date.
  EXPECT_NE(cardText("e1", "api-key-last-used"), "30d ago");
  // Only the active key offers to be revoked; the expired and the revoked one do not.
  EXPECT_FALSE(find(ApiKeysPageKeys::revoke("e1")));
  click(QStringLiteral("api-key-tab-revoked"));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card("r1")) != nullptr; }));
  EXPECT_FALSE(find(ApiKeysPageKeys::revoke("r1")));
  EXPECT_EQ(cardText("r1", "api-key-last-used"), "Never");
}

// A reload or a tab sets the counts and cards in place: the list stays where the wheel left it,
// the tab a person pressed keeps the keyboard and the kept keys keep their cards.
TEST_F(ApiKeysPageTest, ReloadsKeepTheListsPlaceTheCardsAndTheFocus) {
  seed({key("a1", "active"), key("a2", "active"), key("a3", "active"), key("a4", "active"), key("a5", "active"),
        key("a6", "active"), key("e1", "expired")});
  open();
  window->resize(1100, 480);
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(ApiKeysPageKeys::card("a6")); }));
  click(QStringLiteral("api-key-tab-all"));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card("e1")) != nullptr; }));
  QPointer<QWidget> tab = find(QStringLiteral("api-key-tab-all"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == tab.data(); }));
  QPointer<QScrollArea> list = window->findChild<QScrollArea*>(QStringLiteral("api-key-list"));
  ASSERT_NE(list, nullptr);
  // Far enough to reach the end of the list. The reload then adds a card, so the end moves down
  // while the place has to stay.
  test::drive::wheel(list->viewport(), -60);
  ASSERT_TRUE(test::waitUntil([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }));
  const int offset = list->verticalScrollBar()->value();
  ASSERT_GT(offset, 0);
  QPointer<QWidget> card = find(ApiKeysPageKeys::card("a1"));
  developer().keysByOrg[orgId].push_back(key("e2", "expired"));
  // loaded() is already true before F5, so a larger count is what shows that the reload has run.
  const int loads = countOf("GET", "/api/api-keys");
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/api-keys") > loads && loaded(); }));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card("e2")) != nullptr; }));
  EXPECT_EQ(tabLabels(), (QStringList{"Active 6", "Expired 2", "Revoked 0", "All 8"}));
  ASSERT_FALSE(list.isNull());
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->verticalScrollBar()->value(), offset);
  ASSERT_FALSE(tab.isNull());
  EXPECT_TRUE(tab->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), tab.data());
  // The same card widget still stands for a1, set anew and not made again.
  ASSERT_FALSE(card.isNull());
  EXPECT_TRUE(card->isVisible());
}

TEST_F(ApiKeysPageTest, EmptyTabsAndNoKeysAtAll) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(QStringLiteral("api-key-empty-text")); }));
  EXPECT_EQ(texts("api-key-empty-text"), QStringList{"No API keys yet."});
  click(QStringLiteral("api-key-tab-expired"));
  ASSERT_TRUE(test::waitUntil([&] { return page->selectedTab() == StatusTab::expired && find("api-key-empty-text"); }));
  // With no keys at all every tab tried here says the same; the text about expired keys needs at
  // least one key elsewhere.
  EXPECT_EQ(texts("api-key-empty-text"), QStringList{"No API keys yet."});

  seed({key("a1", "active")});
  click(QStringLiteral("api-key-refresh"));
  // Waits for the page to hold the new key, since the empty text was already there before the
  // refresh.
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && page->keys().size() == 1 && find("api-key-empty-text"); }));
  EXPECT_EQ(texts("api-key-empty-text"), QStringList{"No expired API keys."});
}

TEST_F(ApiKeysPageTest, AFailedFirstLoadShowsRetryWithoutTabs) {
  // Applies to the next list request only, so the retry succeeds.
  developer().nextFailure["list"] = {500, QStringLiteral("api_key_list_failed")};
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(QStringLiteral("api-key-retry")); }));
  EXPECT_EQ(texts("api-key-error"), QStringList{"Could not load API keys."});
  // With no list loaded yet there is nothing to count, so the tabs stay hidden and do not show
  // zeros.
  EXPECT_TRUE(tabLabels().isEmpty());
  seed({key("a1", "active")});
  click(QStringLiteral("api-key-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(ApiKeysPageKeys::card("a1")); }));
  EXPECT_EQ(tabLabels().first(), "Active 1");
}

TEST_F(ApiKeysPageTest, CreateRevealsTheKeyOnceAndReloads) {
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded(); }));
  click(QStringLiteral("api-key-create"));
  auto* name = waitFor<QLineEdit>(QStringLiteral("api-key-name-field"));
  ASSERT_TRUE(name);
  // Only spaces: the name counts as blank once they are trimmed.
  test::drive::clickAndType(name, QStringLiteral("   "));
  click(QStringLiteral("api-key-create-submit"));
  EXPECT_TRUE(find(QStringLiteral("api-key-name-field")));  // a blank name keeps the dialog
  EXPECT_EQ(countOf("POST", "/api/api-keys"), 0);

  test::drive::replaceText(name, QStringLiteral("  Deploy bot "));
  test::drive::clickAndType(find<QLineEdit>(QStringLiteral("api-key-description-field")), QStringLiteral(" CI "));
  click(QStringLiteral("api-key-create-submit"));
  QLabel* value = waitFor<QLabel>(QStringLiteral("api-key-reveal-value"));
  ASSERT_TRUE(value);
  const QString secret = developer().issuedKeys.last();
  EXPECT_EQ(value->text(), secret);
  // Name and description are sent trimmed, "  Deploy bot " as "Deploy bot". The body is compared
  // as text, so the order of the fields counts too.
  EXPECT_EQ(server().lastRequest("POST", QStringLiteral("/api/api-keys"))->body,
            R"({"name":"Deploy bot","description":"CI","providerScope":"vorlix_platform"})");
  // Taken while the dialog is open, so the wait after "Done" needs a list request made from here
  // on.
  const int listsBefore = countOf("GET", "/api/api-keys");
  click(QStringLiteral("api-key-reveal-copy"));
  EXPECT_EQ(clipboard.text(), secret);
  EXPECT_EQ(find<QPushButton>(QStringLiteral("api-key-reveal-copy"))->text(), "Copied");
  click(QStringLiteral("api-key-reveal-done"));
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/api-keys") > listsBefore && loaded() && page->keys().size() == 1; }));
  EXPECT_TRUE(test::waitUntil([&] { return find(QStringLiteral("api-key-reveal-value")) == nullptr; }));
  EXPECT_FALSE(page->isCreating());
  // The card shows the prefix only.
  EXPECT_FALSE(cardText(page->keys()[0].id, "api-key-masked").contains(secret));
}

// Key names are the user's: markup in them shows as typed on the card, whether the key was
// made here or elsewhere.
TEST_F(ApiKeysPageTest, KeyNamesShowAsTyped) {
  // Texts a label could take for markup: a heading, an escaped ampersand and an image with a file
  // address.
  const char* const names[] = {"<h1>BIG</h1>", "Tom &amp; Jerry", "<img src=\"file:///etc/hosts\">"};
  for (size_t i = 0; i < std::size(names); ++i) {
    StandInApiKey k = key(("m" + std::to_string(i)).c_str(), "active");
    k.name = QString::fromUtf8(names[i]);
    seed({k});
  }
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded(); }));
  click(QStringLiteral("api-key-create"));
  auto* name = waitFor<QLineEdit>(QStringLiteral("api-key-name-field"));
  ASSERT_TRUE(name);
  test::drive::clickAndType(name, QStringLiteral("Dev & Test <b>x</b>"));
  click(QStringLiteral("api-key-create-submit"));
  ASSERT_TRUE(waitFor<QLabel>(QStringLiteral("api-key-reveal-value")));
  click(QStringLiteral("api-key-reveal-done"));
  // Three seeded keys and the one made in the dialog.
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && page->keys().size() == 4; }));
  for (const ApiKeyRecord& record : page->keys()) {
    ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card(record.id)) != nullptr; }));
    auto* label = find(ApiKeysPageKeys::card(record.id))->findChild<QLabel*>("api-key-name");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), record.name);
    // The text alone proves little, as QLabel returns its string unchanged either way. Left to
    // detect the format, it would draw "<h1>BIG</h1>" as a heading; PlainText prevents that.
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << record.name.toStdString();
  }
  EXPECT_EQ(page->keys().size(), 4);
}

TEST_F(ApiKeysPageTest, CreateFailuresAreExplained) {
  seed({key("a1", "active")});
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded(); }));
  // The server sends the code in different shapes. The second case has it at the top level with
  // "used" but no limit, which gives "5/?".
  const struct {
    test::StandInApiKeyFailure failure;
    const char* expected;
  } cases[] = {
      {{403, QStringLiteral("api_key_create_forbidden")}, "Only organization admins or developers can create keys."},
      {{403, QStringLiteral("resource_limit_exceeded"), test::StandInErrorShape::topLevelCode, StandInJson{{"used", 5}}},
       "The API key limit has been reached (5/?)."},
      {{402, QStringLiteral("billing_required")}, "Add billing or credits to continue chatting."},
  };
  for (const auto& c : cases) {
    // Used up by the next create, so each round sets its own.
    developer().nextFailure["create"] = c.failure;
    click(QStringLiteral("api-key-create"));
    auto* name = waitFor<QLineEdit>(QStringLiteral("api-key-name-field"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("Refused"));
    click(QStringLiteral("api-key-create-submit"));
    // The error shows and the page is ready for another try; the next round opens the dialog
    // again.
    ASSERT_TRUE(test::waitUntil([&] { return page->error() == QString::fromUtf8(c.expected) && !page->isCreating(); }))
        << c.expected;
    EXPECT_EQ(texts("api-key-error"), QStringList{QString::fromUtf8(c.expected)});
    EXPECT_FALSE(find(QStringLiteral("api-key-reveal-value")));
  }
}

TEST_F(ApiKeysPageTest, AReplyWithoutAKeyIsNoSuccess) {
  // The status 201 says created, but the body has no key to reveal, so the page must report an
  // error.
  answer("POST", "/api/api-keys", StandInReply::json(StandInJson{{"id", "k9"}, {"name", "x"}}, 201));
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded(); }));
  click(QStringLiteral("api-key-create"));
  auto* name = waitFor<QLineEdit>(QStringLiteral("api-key-name-field"));
  ASSERT_TRUE(name);
  name->setText(QStringLiteral("Keyless"));
  const int listsBefore = countOf("GET", "/api/api-keys");
  click(QStringLiteral("api-key-create-submit"));
  ASSERT_TRUE(test::waitUntil([&] { return page->error().has_value() && !page->isCreating() && loaded(); }));
  EXPECT_EQ(page->error(), "Could not create the API key.");
  // The list is loaded again even so, unlike after a refused revoke, where it stays as it is.
  EXPECT_GT(countOf("GET", "/api/api-keys"), listsBefore);
  EXPECT_FALSE(find(QStringLiteral("api-key-reveal-value")));
}

TEST_F(ApiKeysPageTest, RevokeAsksFirstThenRevokes) {
  // A space and a slash in the id test that it is encoded in the request's path.
  seed({key("a 1/x", "active")});
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(ApiKeysPageKeys::revoke("a 1/x")); }));
  click(ApiKeysPageKeys::revoke("a 1/x"));
  click(QStringLiteral("api-key-revoke-cancel"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("api-key-revoke-cancel")) == nullptr; }));
  EXPECT_EQ(server().countOf("DELETE", QStringLiteral("/api/api-keys/a 1/x")), 0);

  // A delayed answer shows the busy button.
  server().route("DELETE", QStringLiteral("/api/api-keys/{id}"), [this](const test::StandInRequest& r) {
    for (StandInApiKey& k : developer().keysByOrg[orgId]) {
      if (k.id == r.pathParameter("id")) k.status = QStringLiteral("revoked");
    }
    return StandInReply::json(StandInJson::object()).withDelay(300);
  });
  click(ApiKeysPageKeys::revoke("a 1/x"));
  click(QStringLiteral("api-key-revoke-confirm"));
  // While the answer is on its way the button is disabled and marked busy, so it cannot be pressed
  // again.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* b = find<QPushButton>(ApiKeysPageKeys::revoke("a 1/x"));
    return b && !b->isEnabled() && b->property("busy").toBool();
  }));
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && !page->keys().isEmpty() && page->keys()[0].status == ApiKeyStatus::revoked; }));
  // The last request is the reload, so the list was fetched after the DELETE and not along with
  // it.
  EXPECT_EQ(server().requests().back().method, "GET");
  bool sawDelete = false;
  // The raw path as sent: the space as %20 and the slash as %2F. A bare slash would split the id
  // into two segments.
  for (const auto& r : server().requests()) sawDelete |= r.method == "DELETE" && r.rawPath == "/api/api-keys/a%201%2Fx";
  EXPECT_TRUE(sawDelete);
  EXPECT_EQ(tabLabels(), (QStringList{"Active 0", "Expired 0", "Revoked 1", "All 1"}));
  // The revoked key leaves the active tab, though its card had the keyboard.
  EXPECT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card("a 1/x")) == nullptr; }));
  EXPECT_EQ(texts("api-key-empty-text").size(), 1);
}

TEST_F(ApiKeysPageTest, AFailedRevokeKeepsTheList) {
  seed({key("a1", "active")});
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && find(ApiKeysPageKeys::revoke("a1")); }));
  // Sends the code inside an error object, one of the shapes the error texts have to understand.
  developer().nextFailure["revoke"] = {403, QStringLiteral("api_key_revoke_forbidden"), test::StandInErrorShape::errorObject};
  const int lists = countOf("GET", "/api/api-keys");
  click(ApiKeysPageKeys::revoke("a1"));
  click(QStringLiteral("api-key-revoke-confirm"));
  ASSERT_TRUE(test::waitUntil([&] { return page->error().has_value(); }));
  EXPECT_EQ(page->error(), "You do not have permission to revoke this key.");
  // The button can be pressed again after the failure, so the person can retry.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* b = find<QPushButton>(ApiKeysPageKeys::revoke("a1"));
    return b && b->isEnabled();
  }));
  // A refused revoke changed nothing on the server, and the page does not ask for the list again.
  EXPECT_EQ(countOf("GET", "/api/api-keys"), lists);
  EXPECT_EQ(texts("api-key-error"), QStringList{"You do not have permission to revoke this key."});
}

}  // namespace
}  // namespace vorlix
