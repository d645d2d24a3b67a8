// The help centre as a person uses it: the help language, search and filters, an article, the
// way to the questions, and the whole app's "Help" entry.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/features/support/help_center_page.h"
#include "app/features/support/support_shared.h"
#include "app/features/support/support_ticket_pages.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/system_appearance.h"
#include "tests/helpdesk/helpdesk_fixture.h"
#include "tests/support/standin/support_routes.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/whole_app.h"

namespace vorlix {
namespace {

using test::HelpdeskSession;
using test::HelpdeskWindow;

QStringList articleTitles(HelpCenterPage* page) {
  QStringList titles;
  QWidget* area = page->findChild<QWidget*>("help-articles");
  for (auto* card : area->findChildren<support_ui::TapCard*>()) {
    if (card->parent() == area && card->objectName().startsWith("help-article-")) titles.append(card->findChild<QLabel*>("title")->text());
  }
  return titles;
}

struct HelpFixture {
  explicit HelpFixture(const AppStrings& table = englishStrings) : ui(table) {
    test::seedDemoHelpArticles(h.s.platform.state());
  }
  HelpCenterPage* open() {
    page = new HelpCenterPage([this] { ++docs; }, [this] { ++activations; }, h.service, *h.s.session);
    ui.push(page);
    EXPECT_TRUE(test::waitUntil([&] { return !page->isLoadingArticles() && !page->isLoadingGuides(); }));
    ui.settle();
    return page;
  }
  HelpdeskSession h;
  HelpdeskWindow ui;
  HelpCenterPage* page = nullptr;
  int docs = 0;
  int activations = 0;
};

TEST(HelpCenter, TheHelpLanguageFollowsTheAppOnceThenItsOwnSelect) {
  HelpFixture f(chineseStrings);
  HelpCenterPage* page = f.open();
  EXPECT_EQ(page->language(), "zh");
  test::StandInServer& server = f.h.s.platform.server();
  EXPECT_EQ(server.lastRequest("GET", "/api/public/help/articles")->queryValue("locale"), "zh");
  EXPECT_EQ(server.lastRequest("GET", "/api/public/help/guides")->queryValue("locale"), "zh");
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "帮助中心");
  EXPECT_EQ(page->findChild<QPushButton*>("help-quick-2")->text(), "积分未到账");
  EXPECT_EQ(articleTitles(page).size(), 8);
  EXPECT_EQ(articleTitles(page)[0], "注册账号");

  auto* language = page->findChild<ModalSelectField*>("help-language");
  f.ui.openMenu(language);
  f.ui.settle();
  ASSERT_EQ(language->menuItems().size(), 2);
  EXPECT_EQ(language->menuItems()[0]->text(), "中文");
  f.ui.click(language->menuItems()[1]);
  ASSERT_TRUE(test::waitUntil([&] { return articleTitles(page).value(0) == "Sign up"; }));
  EXPECT_EQ(page->language(), "en");
  EXPECT_EQ(server.lastRequest("GET", "/api/public/help/articles")->queryValue("locale"), "en");
  EXPECT_EQ(server.lastRequest("GET", "/api/public/help/guides")->queryValue("locale"), "en");
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "Help center");
  EXPECT_EQ(page->findChild<QPushButton*>("help-quick-2")->text(), "Missing credits");
  // The rest of the app stays Chinese.
  EXPECT_TRUE(strings(page).isChinese());
}

TEST(HelpCenter, SearchAndFiltersRefilterAtOnce) {
  HelpFixture f;
  HelpCenterPage* page = f.open();
  f.ui.click(page->findChild<QPushButton*>("help-category-billing"));
  EXPECT_EQ(page->categoryFilter(), "billing");
  auto* search = page->findChild<QLineEdit*>("help-search");
  f.ui.type(search, QStringLiteral("  missing  CREDITS"));
  // "Cancel a subscription" mentions missing credits too, but is not billing.
  EXPECT_EQ(articleTitles(page), QStringList({"Credits not received"}));
  f.ui.click(page->findChild<QPushButton*>("help-category-plans"));
  EXPECT_EQ(articleTitles(page), QStringList({"Cancel a subscription"}));
  // Back into the field, at the end of what it holds.
  f.ui.click(search);
  test::drive::key(Qt::Key_End);
  test::drive::type(QStringLiteral(" nothing"));
  EXPECT_TRUE(articleTitles(page).isEmpty());
  f.ui.settle();
  EXPECT_TRUE(test::visibleTexts(page).contains("No matching articles. Try another search or contact support."));
  // A quick chip fills the query and resets the filter to all.
  f.ui.click(page->findChild<QPushButton*>("help-quick-4"));
  EXPECT_EQ(search->text(), "Contact support");
  EXPECT_EQ(page->categoryFilter(), "");
  EXPECT_TRUE(page->findChild<QPushButton*>("help-category-all")->isChecked());
  EXPECT_EQ(articleTitles(page), QStringList({"Ask for a refund"}));
  search->clear();
  EXPECT_EQ(articleTitles(page).size(), 8);
}

// Filters and the search set the list in place: a pressed chip keeps the keyboard and an
// article still matching keeps its card.
TEST(HelpCenter, FiltersKeepThePressedChipAndTheMatchingCards) {
  HelpFixture f;
  HelpCenterPage* page = f.open();
  QPointer<QWidget> credits;
  for (auto* card : page->findChildren<support_ui::TapCard*>()) {
    auto* title = card->findChild<QLabel*>("title");
    if (title && title->text() == "Credits not received") credits = card;
  }
  ASSERT_NE(credits, nullptr);
  for (const char* name : {"help-category-billing", "help-category-all", "help-category-billing"}) {
    SCOPED_TRACE(name);
    QPointer<QPushButton> chip = page->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(chip, nullptr);
    f.ui.click(chip);
    f.ui.settle();
    ASSERT_FALSE(chip.isNull());
    EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(chip->isChecked());
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == chip.data(); }));
    ASSERT_FALSE(credits.isNull());
    EXPECT_TRUE(credits->isVisible());
  }
  auto* search = page->findChild<QLineEdit*>("help-search");
  f.ui.type(search, QStringLiteral("credits"));
  f.ui.settle();
  EXPECT_EQ(articleTitles(page), QStringList({"Credits not received"}));
  ASSERT_FALSE(credits.isNull());
  EXPECT_TRUE(credits->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), search);
}

TEST(HelpCenter, AnArticleWithNumberedStepsLeadsToTheForm) {
  HelpFixture f;
  f.h.s.signIn();
  HelpCenterPage* page = f.open();
  f.ui.click(page->findChild<QWidget*>("help-article-missing-credits"));
  QWidget* article = f.ui.navigator->currentRoute()->entry();
  ASSERT_EQ(article->objectName(), "help-article-page");
  EXPECT_TRUE(article->findChild<QLabel*>("help-article-updated")->text().startsWith("Updated "));
  EXPECT_EQ(article->findChild<QLabel*>("help-article-prerequisites")->text(), "You need a signed-in account.");
  EXPECT_EQ(article->findChild<QWidget*>("help-step-1")->findChild<QLabel*>("text")->text(),
            "1. If you see missing credits after paying, wait five minutes and refresh");
  EXPECT_EQ(article->findChild<QWidget*>("help-step-2")->findChild<QLabel*>("text")->text(), "2. Return to the app when done");
  f.ui.click(article->findChild<QPushButton*>("help-article-contact"));
  EXPECT_NE(f.ui.navigator->currentRoute()->entry()->findChild<NewSupportTicketPage*>(), nullptr);
  // Without an update date and prerequisites neither line shows.
  f.ui.navigator->pop();
  f.ui.navigator->pop();
  f.ui.settle();
  f.ui.click(page->findChild<QWidget*>("help-article-refund"));
  article = f.ui.navigator->currentRoute()->entry();
  EXPECT_EQ(article->findChild<QLabel*>("help-article-updated"), nullptr);
  EXPECT_EQ(article->findChild<QLabel*>("help-article-prerequisites"), nullptr);
  EXPECT_EQ(f.activations, 0);
}

// Titles come from the server: markup in them is shown as typed, in the list and the article.
TEST(HelpCenter, ArticleTitlesShowAsTyped) {
  HelpFixture f;
  const char* const titles[] = {"<h1>BIG</h1>", "Refunds &amp; <i>credits</i>", "<img src=\"file:///etc/hosts\">"};
  auto& articles = f.h.s.platform.state().feature<test::StandInSupportData>().articles[QStringLiteral("en")];
  for (size_t i = 0; i < std::size(titles); ++i) articles[i]["title"] = titles[i];
  f.h.s.signIn();
  HelpCenterPage* page = f.open();
  for (size_t i = 0; i < std::size(titles); ++i) {
    const QString typed = QString::fromUtf8(titles[i]);
    const QString slug = QString::fromStdString(articles[i]["slug"].get<std::string>());
    QWidget* card = page->findChild<QWidget*>("help-article-" + slug);
    ASSERT_NE(card, nullptr) << titles[i];
    auto* title = card->findChild<QLabel*>("title");
    EXPECT_EQ(title->text(), typed);
    EXPECT_EQ(title->textFormat(), Qt::PlainText) << titles[i];
    f.ui.click(card);
    QWidget* article = f.ui.navigator->currentRoute()->entry();
    ASSERT_EQ(article->objectName(), "help-article-page");
    auto* heading = article->findChild<QLabel*>("help-article-title");
    EXPECT_EQ(heading->text(), typed);
    EXPECT_EQ(heading->textFormat(), Qt::PlainText) << titles[i];
    f.ui.navigator->pop();
    f.ui.settle();
  }
}

TEST(HelpCenter, SignedOutTheArticlesLoadAndMyQuestionsAsksToSignIn) {
  HelpFixture f;
  HelpCenterPage* page = f.open();
  EXPECT_EQ(articleTitles(page).size(), 8);
  f.ui.click(page->findChild<QPushButton*>("help-my-questions"));
  QWidget* top = f.ui.navigator->currentRoute()->entry();
  EXPECT_NE(top->findChild<QWidget*>("support-changed-page"), nullptr);
  EXPECT_EQ(top->findChild<SupportTicketsPage*>(), nullptr);
  EXPECT_TRUE(test::visibleTexts(top).contains("Sign in and reopen Help in the workspace you want to use."));
  EXPECT_EQ(f.h.s.platform.server().countOf("GET", "/api/support/tickets"), 0);
  f.ui.navigator->pop();
  f.ui.settle();
  f.ui.click(page->findChild<QPushButton*>("help-docs"));
  EXPECT_EQ(f.docs, 1);
}

TEST(HelpCenter, AFailedListShowsRetryAndTheOtherStays) {
  HelpFixture f;
  f.h.s.platform.server().injectFault("GET", "/api/public/help/articles", test::StandInFault::httpError(503, nullptr, 1));
  HelpCenterPage* page = f.open();
  QWidget* area = page->findChild<QWidget*>("help-articles");
  auto* retry = area->findChild<QPushButton*>("support-retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(page->findChild<QWidget*>("help-guides")->findChild<SupportError*>(), nullptr);
  f.ui.click(retry);
  ASSERT_TRUE(test::waitUntil([&] { return articleTitles(page).size() == 8; }));
}

TEST(HelpCenterInTheApp, SettingsHelpOpensTheHelpCentre) {
  test::WholeApp whole;
  test::seedDemoHelpArticles(whole.platform.state());
  ASSERT_TRUE(whole.start(QSize(1280, 760)));
  ASSERT_TRUE(whole.signIn());
  QWidget* root = whole.root;
  ASSERT_TRUE(whole.openSettingsEntry(QStringLiteral("help")));
  HelpCenterPage* page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    page = root->findChild<HelpCenterPage*>();
    return page && page->isVisible() && !page->isLoadingArticles();
  }));
  EXPECT_EQ(page->language(), "en");
  EXPECT_EQ(articleTitles(page).size(), 8);
  test::pumpEvents(100);
  const QString path = test::artifactsDir("helpdesk").filePath("help-center.png");
  EXPECT_TRUE(page->grab().toImage().save(path));
}

// First placed in a Chinese dark window, the centre speaks Chinese at once; its cards follow a
// live switch of theme, and a later switch of the app's language keeps the help language.
TEST(HelpCenterInTheApp, FirstPlacedInChineseDarkThenSwitchedLive) {
  test::WholeApp whole;
  test::seedDemoHelpArticles(whole.platform.state());
  ASSERT_TRUE(whole.start(QSize(1280, 760)));
  ASSERT_TRUE(whole.signIn());
  QWidget* root = whole.root;
  DrevikAppearanceController& appearance = whole.appearance;
  test::await(appearance.setThemePreference(AppThemePreference::dark));
  test::await(appearance.setLocalePreference(AppLocalePreference::chinese));
  ASSERT_TRUE(whole.openSettingsEntry(QStringLiteral("help")));
  HelpCenterPage* page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    page = root->findChild<HelpCenterPage*>();
    return page && page->isVisible() && !page->isLoadingArticles() && articleTitles(page).size() == 8;
  }));
  EXPECT_EQ(page->language(), "zh");
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "帮助中心");
  EXPECT_EQ(page->findChild<QPushButton*>("help-my-questions")->text(), "我的问题");

  // A summary's colour is the muted one of the theme in force, before and after a live switch.
  auto summaryColour = [&] {
    QWidget* card = page->findChild<QWidget*>(QStringLiteral("help-article-sign-up"));
    QLabel* summary = card ? card->findChild<QLabel*>(QStringLiteral("summary")) : nullptr;
    return summary ? summary->palette().color(QPalette::WindowText) : QColor();
  };
  const QColor dark = themeOf(page).colors.onSurfaceVariant;
  EXPECT_EQ(summaryColour(), dark);
  test::await(appearance.setThemePreference(AppThemePreference::light));
  EXPECT_TRUE(test::waitUntil([&] { return themeOf(page).colors.onSurfaceVariant != dark; }));
  // The switch reaches the cards when its animation ends, later on a slow (sanitizer) run.
  EXPECT_TRUE(test::waitUntil([&] { return summaryColour() == themeOf(page).colors.onSurfaceVariant; }))
      << summaryColour().name().toStdString();

  // The help language stays over the app's switch, and the page says so by its locale.
  test::await(appearance.setLocalePreference(AppLocalePreference::english));
  test::pumpEvents(100);
  EXPECT_EQ(page->language(), "zh");
  EXPECT_EQ(page->locale().language(), QLocale::Chinese);
  EXPECT_EQ(page->findChild<AppBar*>()->title(), "帮助中心");
}

}  // namespace
}  // namespace vorlix
