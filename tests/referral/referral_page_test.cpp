// The referral rewards page as a person uses it, against the stand-in's demo programme.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/referral/referral_poster_service.h"
#include "app/features/referral/referral_rewards_page.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"
#include "tests/referral/referral_fixture.h"
#include "app/core/theme/app_toast.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;

// Shows the page in a real window and drives it by object names, as a user would through buttons,
// keys and the wheel. Waiting rests on the page's own counters of ended loads and exports, which
// keep growing, so a test compares them with a number taken earlier.
class ReferralPageTest : public test::ReferralFixture {
 public:
  // The window goes first because the page in it uses the theme, the session and the service. The
  // theme is checked because open() may never have run.
  void TearDown() override {
    window.reset();
    if (theme) theme->uninstall();
    test::ReferralFixture::TearDown();
  }

  // Builds the window, its theme and its strings, then puts the page in. Pass settle as false when
  // the first load must still be under way on return.
  ReferralRewardsPage* open(bool settle = true, const AppStrings& table = englishStrings) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1200, 900);
    theme->provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    // The layout gives the navigator to the window as a child, so deleting the window deletes it
    // too.
    layout->addWidget(navigator);
    ReferralRewardsPageOptions options;
    options.clipboard = &clipboard;
    options.fileDialogs = &dialogs;
    // The login callback is just counted here. The page pointer is a bare one into the window's
    // widgets and must not be used once the window is reset.
    page = new ReferralRewardsPage(*auth, *service, std::make_unique<ReferralPosterService>(*api), [this] { ++logins; }, options);
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // A signed-out page starts no load, so waiting for one would time out. EXPECT is used because
    // ASSERT cannot return from a function that has a result.
    if (settle && auth->isSignedIn()) EXPECT_TRUE(settled(1));
    return page;
  }
  // The argument is the total since the page was made, not a number of further loads. The second
  // condition covers a load that is followed at once by another.
  bool settled(int loads) { return test::waitUntil([&] { return page->loadsEnded() >= loads && !page->isLoading(); }); }
  void reload(std::optional<qint64> pageNumber = std::nullopt) {
    // Read before the launch, so that a load which ends at once is still counted.
    const int ended = page->loadsEnded();
    launch(page->load(pageNumber));
    // A failed wait returns from this helper alone, and the calling test runs on.
    ASSERT_TRUE(settled(ended + 1));
  }

  // Returns the first visible match, because widgets of the same name can exist hidden, such as
  // invite tiles from an earlier page. Null means that the user cannot see one.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QString label(const char* name) const {
    auto* l = find<QLabel>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  // Cards share the inner name "value" for their figure, so the visible card is found first and
  // the label is looked up inside it.
  QString valueOf(const char* card) const {
    QWidget* box = find(QString::fromLatin1(card));
    auto* l = box ? box->findChild<QLabel*>(QStringLiteral("value")) : nullptr;
    return l ? l->text() : QStringLiteral("<none>");
  }
  QAbstractButton* button(const char* name) const { return find<QAbstractButton>(QString::fromLatin1(name)); }
  void click(const char* name) {
    QAbstractButton* b = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (b = button(name)) != nullptr; })) << name;
    // Lets pending layout work finish, so that the scroll and the click use the button's final
    // position.
    QCoreApplication::processEvents();
    test::drive::scrollIntoView(b);
    test::drive::click(b);
  }
  // Reads the toast through its accessible name. Empty means that no toast is up.
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  // Clicks the download button and waits for that export to end.
  void downloadPoster() {
    // The count is taken before the click so that a quick export is not missed. Cancelled and
    // failed exports count as ended too.
    const int ended = page->posterExportsEnded();
    click("referral-download-poster");
    ASSERT_TRUE(test::waitUntil([&] { return page->posterExportsEnded() > ended; }, 30000));
  }
  // The page's scroll area, in a window short enough to scroll, wheeled to its end; null when
  // it is not there or does not get there.
  QScrollArea* scrolledToTheEnd() {
    window->resize(1200, 700);
    QScrollArea* scroll = find<QScrollArea>(QStringLiteral("referral-scroll"));
    if (!scroll) return nullptr;
    test::drive::wheel(scroll->viewport(), -60);
    const bool atTheEnd =
        test::waitUntil([&] { return scroll->verticalScrollBar()->value() == scroll->verticalScrollBar()->maximum(); });
    return atTheEnd ? scroll : nullptr;
  }
  int summaries() { return countOf("GET", "/api/referral/me"); }
  // The page number sent with the latest summary request, or empty when none has been sent.
  QString lastPage() {
    const test::StandInRequest* r = platform.server().lastRequest("GET", QStringLiteral("/api/referral/me"));
    return r ? r->queryValue(QStringLiteral("page")) : QString();
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  test::FakeClipboard clipboard;
  test::FakeFileDialogs dialogs;
  ReferralRewardsPage* page = nullptr;
  int logins = 0;
};

// Nothing here calls load: signing in must make the open page load by itself. The invited figure
// is the total of 45, not the 20 invites on the first page.
TEST_F(ReferralPageTest, SignedOutSendsNothingAndSigningInLoadsPageOne) {
  open();
  ASSERT_TRUE(find(QStringLiteral("referral-login-required")));
  click("referral-login");
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(summaries(), 0);
  signIn();
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(summaries(), 1);
  EXPECT_EQ(lastPage(), "1");
  EXPECT_EQ(valueOf("referral-metric-available"), "1,200");
  EXPECT_EQ(valueOf("referral-metric-pending"), "300");
  EXPECT_EQ(valueOf("referral-metric-redeemed"), "500");
  EXPECT_EQ(valueOf("referral-metric-invited"), "45");
  EXPECT_EQ(label("referral-url"), "https://vorlix.local/invite/DEMO2026");
  // An organisation switch of the same user sends nothing.
  const QString other = platform.state().addOrganization(QStringLiteral("Other"), QStringLiteral("organization"), QStringLiteral("other")).id;
  platform.state().addMembership(accountId, other, QStringLiteral("member"));
  test::await(auth->switchOrg(other));
  // Gives a load started by the switch a chance to run before the count is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(summaries(), 1);
  EXPECT_TRUE(page->summary().has_value());
}

// With 45 invites in pages of 20, the third page holds 41 to 45. Once the server reports two
// pages, a reload of page 3 must end on page 2.
TEST_F(ReferralPageTest, AShrunkListLoadsTheLastPageThatExists) {
  signIn();
  open();
  click("referral-invites-next-page");
  ASSERT_TRUE(settled(2));
  click("referral-invites-next-page");
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(label("referral-invite-page-range"), "Showing 41-45 of 45");
  EXPECT_FALSE(button("referral-invites-next-page")->isEnabled());
  // Changes the page count alone, so the range below still ends in "of 45".
  referral().reportedTotalPages = 2;
  const int ended = page->loadsEnded();
  test::drive::key(Qt::Key_F5);
  // F5 causes two loads: page 3 is asked for again, and its reply leads to a request for page 2.
  // Waiting for one would look at the page in between.
  ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() >= ended + 2 && !page->isLoading(); }));
  EXPECT_EQ(lastPage(), "2");
  EXPECT_EQ(page->summary()->invitesPagination->page, 2);
  EXPECT_EQ(label("referral-invite-page-range"), "Showing 21-40 of 45");
  EXPECT_TRUE(button("referral-invites-previous-page")->isEnabled());
}

TEST_F(ReferralPageTest, PageTwoShowsItsRangeWithBothButtons) {
  signIn();
  open();
  reload(2);
  EXPECT_EQ(label("referral-invite-page-range"), "Showing 21-40 of 45");
  EXPECT_TRUE(button("referral-invites-previous-page")->isEnabled());
  EXPECT_TRUE(button("referral-invites-next-page")->isEnabled());
  // Hidden tiles may still be children of the window, so only visible ones are added up. A full
  // page has 20.
  int shown = 0;
  for (QWidget* tile : window->findChildren<QWidget*>(QStringLiteral("referral-invite-tile"))) shown += tile->isVisible() ? 1 : 0;
  EXPECT_EQ(shown, 20);
}

// Paging the invites or a reload changes what the cards say, not the cards:
// the column stays where the wheel left it and the pressed button keeps the keyboard.
TEST_F(ReferralPageTest, PagingAndReloadsKeepThePlaceAndTheFocus) {
  signIn();
  open();
  // A QPointer turns null when its widget is deleted, which is how the test notices a card that
  // was rebuilt instead of updated.
  QPointer<QScrollArea> scroll = scrolledToTheEnd();
  ASSERT_NE(scroll, nullptr);
  auto* next = find<QAbstractButton>(QStringLiteral("referral-invites-next-page"));
  ASSERT_NE(next, nullptr);
  const int offset = scroll->verticalScrollBar()->value();
  ASSERT_GT(offset, 0);
  // Kept to press the same button object again in a later step, and to prove below that it is
  // still the one shown.
  QPointer<QAbstractButton> pressed = next;
  QPointer<QWidget> firstTile = find(QStringLiteral("referral-invite-tile"));
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* range;
  };
  const Step steps[] = {
      {"Next", [&] { test::drive::click(pressed); }, "Showing 21-40 of 45"},
      {"F5", [&] { test::drive::key(Qt::Key_F5); }, "Showing 21-40 of 45"},
      {"Next again", [&] { test::drive::click(pressed); }, "Showing 41-45 of 45"},
  };
  // Each step must cause exactly one more load, so the expected total goes up by one per round.
  int loads = page->loadsEnded();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(settled(++loads));
    QCoreApplication::processEvents();
    EXPECT_EQ(label("referral-invite-page-range"), step.range);
    ASSERT_FALSE(scroll.isNull());
    EXPECT_TRUE(scroll->isVisible());
    EXPECT_EQ(find<QScrollArea>(QStringLiteral("referral-scroll")), scroll.data());
    // The last page has five invites and makes the column shorter, so the old offset may lie past
    // the new end. The bar then has to stand at its maximum.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), std::min(offset, scroll->verticalScrollBar()->maximum()));
    ASSERT_FALSE(pressed.isNull());
    EXPECT_EQ(find<QAbstractButton>(QStringLiteral("referral-invites-next-page")), pressed.data());
  }
  // The last page: Next is off, and the keyboard stays in the pager rather than anywhere above.
  EXPECT_FALSE(pressed->isEnabled());
  // Qt takes the focus from a widget that becomes disabled. It has to land on the pager itself or
  // on something inside it.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == pressed->parentWidget() || pressed->parentWidget()->isAncestorOf(focus));
  // Unlike the cards, the invite tiles do change: the first tile of page one must be gone or
  // hidden.
  EXPECT_TRUE(firstTile.isNull() || !firstTile->isVisible());
}

// A switch of theme makes the page again in the new colours, where it was scrolled to.
TEST_F(ReferralPageTest, AThemeSwitchKeepsThePlace) {
  signIn();
  open();
  QPointer<QScrollArea> scroll = scrolledToTheEnd();
  ASSERT_NE(scroll, nullptr);
  const int offset = scroll->verticalScrollBar()->value();
  ASSERT_GT(offset, 0);
  theme->setBrightness(Brightness::dark);
  QPointer<QScrollArea> made;
  // Waits for a scroll area other than the old one, since the old one can stay visible for a
  // moment after the switch.
  ASSERT_TRUE(test::waitUntil([&] {
    made = find<QScrollArea>(QStringLiteral("referral-scroll"));
    return made && made != scroll;
  }));
  // The new area may start with nothing to scroll, where both the value and the maximum are 0 and
  // would match by accident. Asking for a value above 0 waits until the content is laid out and
  // the place is restored.
  EXPECT_TRUE(test::waitUntil([&] {
    const QScrollBar* bar = made ? made->verticalScrollBar() : nullptr;
    return bar && bar->value() > 0 && bar->value() == std::min(offset, bar->maximum());
  })) << "at " << (made ? made->verticalScrollBar()->value() : -1) << " of " << offset;
}

// The load of the first user must still be unanswered when the session ends, so the reply is
// delayed and open() does not wait for it.
TEST_F(ReferralPageTest, ALateReplyForThePreviousUserChangesNothing) {
  signIn();
  platform.server().injectFault("GET", QStringLiteral("/api/referral/me"), StandInFault::delay(600, 1));
  open(false);
  // Signing out before the request reached the server would leave no late reply to test.
  ASSERT_TRUE(platform.server().waitForRequests("GET", QStringLiteral("/api/referral/me")));
  test::await(auth->signOut());
  ASSERT_TRUE(find(QStringLiteral("referral-login-required")));
  // The overtaken load still counts as ended. Only after that does an empty summary prove that its
  // reply was dropped.
  ASSERT_TRUE(test::waitUntil([&] { return page->loadsEnded() >= 1; }, 5000));
  EXPECT_FALSE(page->summary().has_value());
  EXPECT_TRUE(find(QStringLiteral("referral-login-required")));
}

// The page is moved to page 2 first, so that a reload which fell back to page 1 would be noticed.
TEST_F(ReferralPageTest, RedeemingAllPointsShowsTheCreditsAndReloadsTheShownPage) {
  signIn();
  open();
  reload(2);
  const int before = summaries();
  click("referral-redeem-button");
  ASSERT_TRUE(test::waitUntil([&] { return label("referral-redeem-message") == "Redeemed 1,200 credits"; }));
  // The message alone does not show that the redemption is over. The request count below is
  // compared once the page is no longer redeeming.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isRedeeming(); }));
  EXPECT_EQ(summaries(), before + 1);
  EXPECT_EQ(lastPage(), "2");
  const test::StandInRequest* sent = platform.server().lastRequest("POST", QStringLiteral("/api/referral/redeem"));
  ASSERT_TRUE(sent);
  // The button redeems the whole available balance of 1,200 in one request.
  EXPECT_EQ(sent->json, (StandInJson{{"points", 1200}}));
  // Just the beginning of the key is compared, and nothing is assumed about the rest.
  EXPECT_TRUE(QString::fromUtf8(sent->header("idempotency-key")).startsWith("referral-redeem-code-demo-2026-"));
  EXPECT_EQ(valueOf("referral-metric-available"), "0");
  EXPECT_FALSE(button("referral-redeem-button")->isEnabled());  // 0 available
}

// The code may be the "error" text itself, or stand inside an "error" object as "code" or "error".
// Status 403 gives the admin text even with another code. In the last row the code stands at the
// top level, where it is not used, so the server's own message is shown.
TEST_F(ReferralPageTest, RedemptionRefusalsReadByStatusAndCode) {
  struct Refusal {
    int status;
    StandInJson body;
    const char* text;
  };
  const std::vector<Refusal> refusals = {
      {409, {{"error", {{"code", "referral_redeem_no_available_points"}}}}, "No available referral credits to redeem."},
      {403, {{"error", "forbidden"}}, "Only organization admins can redeem referral credits."},
      {400, {{"error", "referral_redeem_admin_required"}}, "Only organization admins can redeem referral credits."},
      {422, {{"error", {{"error", "referral_redeem_insufficient_points"}}}}, "No available referral credits to redeem."},
      {400, {{"code", "referral_redeem_admin_required"}, {"message", "Not now"}}, "Not now"},
  };
  signIn();
  open();
  for (const Refusal& r : refusals) {
    // The fault is injected again in each round, just before the click that is to meet it.
    platform.server().injectFault("POST", QStringLiteral("/api/referral/redeem"), StandInFault::httpError(r.status, r.body, 1));
    click("referral-redeem-button");
    ASSERT_TRUE(test::waitUntil([&] { return !page->isRedeeming() && label("referral-redeem-error") != "<none>"; }));
    EXPECT_EQ(label("referral-redeem-error"), r.text) << r.status;
    // A refusal takes no points away, so there is still something to redeem and the next row can
    // click again.
    EXPECT_TRUE(button("referral-redeem-button")->isEnabled());
  }
}

// The redemption reply is replaced while the balance stays at 1,200, so the button can be clicked.
// A result of 0 must still be reported rather than treated as no result.
TEST_F(ReferralPageTest, ZeroRedeemedStillSaysSo) {
  signIn();
  platform.server().reply("POST", QStringLiteral("/api/referral/redeem"), test::StandInReply::json({{"redemption", {{"points", 0}}}}));
  open();
  click("referral-redeem-button");
  ASSERT_TRUE(test::waitUntil([&] { return label("referral-redeem-message") == "Redeemed 0 credits"; }));
}

// A failure before any summary arrived fills the page with an error and a retry button. A failure
// while paging stays in the invite section. Both give the same text, the first from status 404 and
// the second from the error code in a 500 reply.
TEST_F(ReferralPageTest, LoadErrorsShowInTheErrorStateOrTheInviteSection) {
  signIn();
  platform.server().injectFault("GET", QStringLiteral("/api/referral/me"), StandInFault::httpError(404, nullptr, 1));
  open();
  EXPECT_EQ(label("message"), "Referral dashboard unavailable");
  click("referral-retry");
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(lastPage(), "1");
  platform.server().injectFault("GET", QStringLiteral("/api/referral/me"),
                                StandInFault::httpError(500, {{"error", {{"code", "referral_program_unavailable"}}}}, 1));
  reload(2);
  EXPECT_EQ(label("referral-invite-pagination-error"), "Referral dashboard unavailable");
  EXPECT_TRUE(find(QStringLiteral("referral-link-card")));  // the summary stays
  int shown = 0;
  for (QWidget* tile : window->findChildren<QWidget*>(QStringLiteral("referral-invite-tile"))) shown += tile->isVisible() ? 1 : 0;
  // The failed request was for page 2, and the 20 tiles of the page loaded before it are still
  // shown.
  EXPECT_EQ(shown, 20);
}

TEST_F(ReferralPageTest, CopyingPutsTheLinkOnTheClipboardAndSaysCopied) {
  referral().referralUrl.reset();
  signIn();
  open();
  EXPECT_EQ(button("referral-copy-link")->text(), "Copy link");
  click("referral-copy-link");
  // The number of writes is checked as well, because an empty clipboard text would not prove that
  // anything was written.
  EXPECT_EQ(clipboard.writes, 1);
  EXPECT_EQ(clipboard.text(), "");
  EXPECT_EQ(button("referral-copy-link")->text(), "Copied");
  reload();
  EXPECT_EQ(button("referral-copy-link")->text(), "Copied");  // for the page's life
}

// 10 of 40 dollars used is 25%, shown as 1,000 of 4,000 credits with 3,000 left.
TEST_F(ReferralPageTest, TheCapCardAndTheReachedNotice) {
  referral().capLimitUsd = 40;
  referral().capUsedUsd = 10;
  signIn();
  open();
  EXPECT_EQ(label("referral-cap-percent"), "25%");
  EXPECT_EQ(label("referral-cap-usage"), englishStrings.referralCapUsage(u"4,000 credits", u"1,000 credits"));
  EXPECT_EQ(label("referral-cap-remaining"), englishStrings.referralCapRemaining(u"3,000 credits"));
  EXPECT_FALSE(find(QStringLiteral("referral-cap-notice")));
  // The notice follows the server's flag and not a sum: with the limit removed there is nothing to
  // compare the used amount with, yet the notice must show. The percentage falls to 0 and the
  // remaining line goes away.
  referral().capReached = true;
  referral().capLimitUsd.reset();
  reload();
  EXPECT_TRUE(find(QStringLiteral("referral-cap-notice")));
  EXPECT_EQ(label("referral-cap-percent"), "0%");
  EXPECT_EQ(label("referral-cap-usage"), englishStrings.referralCapUsage(u"No cap", u"1,000 credits"));
  EXPECT_EQ(label("referral-cap-remaining"), "<none>");
  EXPECT_TRUE(find(QStringLiteral("referral-qr")));
}

TEST_F(ReferralPageTest, TheOverviewStacksWhenNarrow) {
  signIn();
  open();
  // Positions are mapped to the window so that cards with different parents can be compared. The
  // named widget must be visible, as the result of find() is used unchecked.
  const auto topLeft = [&](const char* name) { return find(QString::fromLatin1(name))->mapTo(window.get(), QPoint(0, 0)); };
  // Layout follows a resize with some delay, so both arrangements are waited for before their
  // exact positions are compared.
  ASSERT_TRUE(test::waitUntil([&] { return topLeft("referral-promotion-poster").x() > topLeft("referral-link-card").x(); }));
  EXPECT_EQ(topLeft("referral-promotion-poster").y(), topLeft("referral-link-card").y());
  EXPECT_EQ(find(QStringLiteral("referral-promotion-poster"))->width(), 360);
  window->resize(600, 900);
  ASSERT_TRUE(test::waitUntil([&] { return topLeft("referral-promotion-poster").x() == topLeft("referral-link-card").x(); }));
  EXPECT_GT(topLeft("referral-promotion-poster").y(), topLeft("referral-link-card").y());
  // Stacked from top to bottom, the order is link card, poster, metrics.
  EXPECT_GT(topLeft("referral-metrics").y(), topLeft("referral-promotion-poster").y());
  EXPECT_EQ(find(QStringLiteral("referral-promotion-poster"))->width(), find(QStringLiteral("referral-link-card"))->width());
}

// The poster card's title and "Download poster" are whole at every width: side by side only
// while both fit, else the button goes under the title.
TEST_F(ReferralPageTest, ThePosterTitleAndButtonStayWhole) {
  signIn();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("referral-promotion-poster")) != nullptr; }));
  for (const int width : {1280, 1440, 900, 600}) {
    window->resize(width, 900);
    auto* download = button("referral-download-poster");
    // At or above its size hint the button has room for its whole text.
    ASSERT_TRUE(test::waitUntil([&] { return download->width() >= download->sizeHint().width(); })) << width;
    QWidget* head = find(QStringLiteral("referral-poster-head"));
    auto* title = head->findChild<QLabel*>("title");
    // At its actual width the title may need no more than one line of text, with two pixels to
    // spare, unless wrapping is off altogether.
    EXPECT_EQ(title->heightForWidth(title->width()) <= title->fontMetrics().height() + 2 ||
                  !title->wordWrap(),
              true)
        << width << " the title wraps";
    // Covers a title that does not wrap but is cut off: its width must hold the full text.
    EXPECT_GE(title->width(), title->fontMetrics().horizontalAdvance(title->text())) << width;
  }
}

// The limits grow with the text scale and include their own value. Four columns need 840 times the
// scale and two need 320 times, so at 1.2 the steps lie at 1008 and 384. The overview needs 760
// times the scale (1140 at 1.5) and the link row 520 times (780). The pagination row has a fixed
// limit of 420.
TEST(ReferralPageRules, WidthsScaleWithTheText) {
  using namespace referral_page;
  const std::vector<std::tuple<int, double, int>> grid = {
      {1008, 1.2, 4}, {1007, 1.2, 2}, {384, 1.2, 2}, {383, 1.2, 1}, {840, 1.0, 4}, {320, 1.0, 2}, {1260, 1.5, 4}, {1259, 1.5, 2}, {480, 1.5, 2}};
  for (const auto& [width, scale, columns] : grid) EXPECT_EQ(metricColumns(width, scale), columns) << width << " " << scale;
  EXPECT_TRUE(overviewSideBySide(1140, 1.5));
  EXPECT_FALSE(overviewSideBySide(1139, 1.5));
  EXPECT_TRUE(linkRowSideBySide(780, 1.5));
  EXPECT_FALSE(linkRowSideBySide(779, 1.5));
  EXPECT_TRUE(paginationInRow(420));
  EXPECT_FALSE(paginationInRow(419));
}

TEST(ReferralPageRules, Formatters) {
  using namespace referral_page;
  const std::vector<std::pair<qint64, const char*>> integers = {{1234567, "1,234,567"}, {-1234, "-1,234"}, {0, "0"}, {999, "999"}};
  for (const auto& [value, textValue] : integers) EXPECT_EQ(formatInteger(value), textValue);
  // Percentages keep at most two decimals and drop trailing zeros, so 12.3456 gives 12.35% and
  // 7.10 gives 7.1%.
  const std::vector<std::pair<double, const char*>> percents = {{20, "20%"}, {12.5, "12.5%"}, {12.3456, "12.35%"}, {0, "0%"}, {7.10, "7.1%"}};
  for (const auto& [value, textValue] : percents) EXPECT_EQ(percentText(value), textValue) << value;
  EXPECT_EQ(creditsLabel(englishStrings, std::nullopt), "No cap");
  EXPECT_EQ(creditsLabel(chineseStrings, 1000), "1,000 积分");
  EXPECT_EQ(dateLabel(std::nullopt), "-");
  const QDateTime noonUtc(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC);
  // The label uses the local date, which in zones twelve or more hours ahead of UTC is already the
  // next day. The expected text is therefore derived the same way instead of being written out.
  EXPECT_EQ(dateLabel(noonUtc), noonUtc.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")));
  ReferralCapSummary cap;
  cap.limitUsd = 10;
  cap.usedUsd = 12;
  // 12 of 10 would be 1.2, but progress stops at 1.
  EXPECT_EQ(capProgress(cap), 1.0);
  cap.limitUsd = 0;
  // A limit of zero gives no progress instead of a division by zero.
  EXPECT_EQ(capProgress(cap), 0.0);
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A cancelled dialog is not a failure: there is no toast, and the button keeps its first text. The
// code "x/y:z" also shows that the suggested name has characters unfit for a file name replaced.
TEST_F(ReferralPageTest, CancellingThePosterDialogWritesNothingAndShowsNothing) {
  referral().code = QStringLiteral("x/y:z");
  signIn();
  open();
  EXPECT_EQ(button("referral-download-poster")->text(), "Download poster");
  // The answer has to be lined up before the click that opens the dialog.
  dialogs.cancelNext();
  downloadPoster();
  const SaveFileRequest* asked = dialogs.last<SaveFileRequest>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->suggestedName, "referral-x-y-z-poster.png");
  ASSERT_EQ(asked->filters.size(), 1);
  EXPECT_EQ(fileDialogNameFilters(asked->filters), "PNG image (*.png)");
  EXPECT_TRUE(asked->startFolder.isEmpty());
  EXPECT_EQ(toastText(), "");
  EXPECT_EQ(button("referral-download-poster")->text(), "Download poster");
  EXPECT_TRUE(button("referral-download-poster")->isEnabled());
  // Every export asks for the design again.
  EXPECT_EQ(countOf("GET", "/api/marketing/poster-design"), 1);
}

TEST_F(ReferralPageTest, ASavedPosterIsAPngAtThePickedPathWithASuccessToast) {
  signIn();
  open();
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("poster.png"));
  dialogs.pickNext(path);
  downloadPoster();
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == "Promotion poster saved."; }));
  const QImage saved(path);
  // An image that could not be read has size 0 by 0, so this also proves that the file is a
  // readable picture.
  EXPECT_EQ(saved.size(), QSize(1080, 1440));
  EXPECT_EQ(button("referral-download-poster")->text(), "Download poster");
  EXPECT_FALSE(page->posterFailed());
  // The second export is cancelled and still asks for the design, so the first one's design is not
  // reused.
  dialogs.cancelNext();
  downloadPoster();
  EXPECT_EQ(countOf("GET", "/api/marketing/poster-design"), 2);
}

TEST_F(ReferralPageTest, ALinkTooLongForAQrCodeFailsBeforeAnyDialog) {
  // More characters than the largest QR code can hold, which makes drawing the poster fail.
  referral().referralUrl = QStringLiteral("https://vorlix.local/invite?c=") + QString(3000, QLatin1Char('a'));
  signIn();
  open();
  downloadPoster();
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == "Could not generate the promotion poster. Please try again."; }));
  // The poster is made before a path is asked for, so a failure must not leave the user with a
  // pointless dialog.
  EXPECT_TRUE(dialogs.asked.isEmpty());
  EXPECT_TRUE(page->posterFailed());
  EXPECT_EQ(button("referral-download-poster")->text(), "Try again");
  EXPECT_TRUE(button("referral-download-poster")->isEnabled());
}

TEST_F(ReferralPageTest, AFailedWriteShowsTheErrorToastAndLeavesTheFileThere) {
  signIn();
  open();
  // /proc is read-only for every user, root included, and its files exist.
  const QString target = QStringLiteral("/proc/version");
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The content is kept for comparison, and the file is closed so that the same object can open it
  // again after the failed write.
  const QByteArray before = file.readAll();
  file.close();
  dialogs.pickNext(target);
  downloadPoster();
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == "Could not generate the promotion poster. Please try again."; }));
  EXPECT_EQ(button("referral-download-poster")->text(), "Try again");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), before);
}

TEST_F(ReferralPageTest, WhileAPosterIsGeneratedTheButtonWaitsAndASecondClickDoesNothing) {
  signIn();
  open();
  // The delayed design reply holds the export in its generating state long enough to look at the
  // button.
  platform.server().injectFault("GET", QStringLiteral("/api/marketing/poster-design"), StandInFault::delay(500, 1));
  dialogs.cancelNext();
  const int ended = page->posterExportsEnded();
  click("referral-download-poster");
  ASSERT_TRUE(test::waitUntil([&] { return page->isSavingPoster(); }));
  QAbstractButton* busy = button("referral-download-poster");
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(busy->text(), QStringLiteral("Generating\u2026"));
  EXPECT_FALSE(busy->isEnabled());
  // Calls the page directly, because a disabled button would swallow a click. The page itself has
  // to refuse a second export, which the single design request and the single dialog below
  // confirm.
  launch(page->savePromotionPoster());
  ASSERT_TRUE(test::waitUntil([&] { return page->posterExportsEnded() > ended; }, 30000));
  EXPECT_EQ(countOf("GET", "/api/marketing/poster-design"), 1);
  EXPECT_EQ(dialogs.asked.size(), 1);
  EXPECT_EQ(button("referral-download-poster")->text(), "Download poster");
}

// Provokes the same failure with an overlong link, this time with the other string table passed to
// open(). The toast and both button texts must come from that table.
TEST_F(ReferralPageTest, TheChineseTableFailsAPosterInChinese) {
  referral().referralUrl = QStringLiteral("https://vorlix.local/invite?c=") + QString(3000, QLatin1Char('a'));
  signIn();
  open(true, chineseStrings);
  EXPECT_EQ(button("referral-download-poster")->text(), QStringLiteral("下载海报"));
  downloadPoster();
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == QStringLiteral("推广海报生成失败，请重试。"); }));
  EXPECT_EQ(button("referral-download-poster")->text(), QStringLiteral("重试下载"));
}

// The button must be shown but disabled, so its presence is asserted before its state is read.
TEST_F(ReferralPageTest, WithoutALinkThePosterButtonIsDisabled) {
  referral().referralUrl = QString();
  signIn();
  open();
  ASSERT_NE(button("referral-download-poster"), nullptr);
  EXPECT_FALSE(button("referral-download-poster")->isEnabled());
}

// Other characters become dashes, and dashes at either end are cut off. "-a_b-" gives "a_b", and
// "码A" gives "A" because letters outside ASCII are not kept. When nothing is left, as with "///",
// the name is "code".
TEST(ReferralFilenamePart, KeepsLettersDigitsUnderscoreAndDash) {
  const std::pair<const char*, const char*> cases[] = {
      {"AB 12/x", "AB-12-x"}, {"", "code"}, {"///", "code"}, {"-a_b-", "a_b"}, {"x/y:z", "x-y-z"}, {"码A", "A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(referral_page::safeFilenamePart(QString::fromUtf8(in)), out) << in;
}

}  // namespace
}  // namespace vorlix
