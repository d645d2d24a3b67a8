// The docs browser and the integration guide as a person uses them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include "app/features/developer_docs/developer_docs_guide.h"
#include "tests/devdocs/devdocs_fixture.h"
#include "tests/support/standin/chat_routes.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInFault;
using test::StandInRequest;
using test::waitUntil;

TEST(DocsWebUrlTest, KeepsOnlyTheOriginOfTheApiBase) {
  const struct {
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"https://api.vorlix.local", "/docs/billing", "https://api.vorlix.local/docs/billing"},
      {"https://api.vorlix.local:8443/v1/base?x=1#frag", "/dashboard/docs/billing",
       "https://api.vorlix.local:8443/dashboard/docs/billing"},
      {"http://user:pw@127.0.0.1:9000/api/", "", "http://127.0.0.1:9000/dashboard/docs"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_docs_detail::webUrl(QUrl(QString::fromLatin1(c.base)), QString::fromLatin1(c.path)).toString(),
              QString::fromLatin1(c.expected))
        << c.base;
  }
}

// Only the path of a link counts: another host, a query or a fragment changes nothing. The prefix
// has to be the whole segment /dashboard/docs, so /dashboard/docsx is no docs link, and neither
// are /docs/billing or relative links.
TEST(DocsLinkRulesTest, DocsPathsGiveSlugsTitlesAndSections) {
  const struct {
    const char* href;
    // Tells two cases apart: nullopt is no docs link at all, while an empty string is the docs
    // root, which is a docs link without a page.
    std::optional<const char*> slug;
    // The title comes from the last segment that is not empty, with hyphens as spaces and a
    // capital first: "api-key/" gives "Api key" and "api-key/integration-guide" gives "Integration
    // guide". The section is the first segment, "api-key" for both.
    const char* title;
    const char* section;
  } cases[] = {
      {"/dashboard/docs/billing", "billing", "Billing", "billing"},
      {"https://other.host/dashboard/docs/billing?x#y", "billing", "Billing", "billing"},
      {"/dashboard/docs", "", "", ""},
      {"/dashboard/docs/api-key/", "api-key/", "Api key", "api-key"},
      {"/dashboard/docs/api-key/integration-guide", "api-key/integration-guide", "Integration guide", "api-key"},
      {"/docs/billing", std::nullopt, "", ""},
      {"billing", std::nullopt, "", ""},
      {"#setup", std::nullopt, "", ""},
      {"/dashboard/docsx", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const std::optional<QString> slug = developer_docs_detail::docsSlugFromHref(QUrl(QString::fromLatin1(c.href)));
    // Once both sides agree on having a value, the check of slug below also covers reading c.slug.
    ASSERT_EQ(slug.has_value(), c.slug.has_value()) << c.href;
    if (!slug) continue;
    EXPECT_EQ(*slug, QString::fromLatin1(*c.slug)) << c.href;
    EXPECT_EQ(developer_docs_detail::titleFromSlug(*slug), QString::fromLatin1(c.title)) << c.href;
    EXPECT_EQ(developer_docs_detail::sectionFromSlug(*slug), QString::fromLatin1(c.section)) << c.href;
  }
}

// Adds lookups for the list and its pages to the shared fixture. findChildren returns hidden
// widgets too, so the lookups filter by visibility.
class DocsPageTest : public test::DevDocsFixture {
 protected:
  // Waits for the tile, because tiles appear only when the list's answer has arrived. Returns null
  // if the wait runs out, so callers assert on the result.
  QWidget* tile(const QString& slugPath) {
    QWidget* found = nullptr;
    waitUntil([&] {
      for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("devdocs-tile"))) {
        if (w->isVisible() && w->property("slugPath").toString() == slugPath) found = w;
      }
      return found != nullptr;
    });
    return found;
  }
  QStringList tileTitles() const { return texts(QStringLiteral("devdocs-tile-title")); }
  // Reads only below root, so the same kind of label on another page in the window is not counted.
  // It does not wait, and the texts keep the order in which findChildren returns the labels.
  QStringList visibleIn(QWidget* root, const QString& name) const {
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>(name)) {
      if (l->isVisible()) out.append(l->text());
    }
    return out;
  }
  // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the calling
  // test goes on.
  void openQuickstart() {
    openDocs(QStringLiteral("getting-started/quickstart"));
    ASSERT_TRUE(waitForBody());
  }
};

TEST_F(DocsPageTest, TheListShowsSectionsAndOpensAPage) {
  openDocs();
  ASSERT_TRUE(tile(QStringLiteral("models/images")));
  EXPECT_EQ(titleOf(topPage()), "Developer docs");
  EXPECT_EQ(texts(QStringLiteral("devdocs-section-label")), (QStringList{"Getting started", "API Key", "Models"}));
  EXPECT_EQ(tileTitles().size(), 6);
  test::drive::click(tile(QStringLiteral("api-key/rotating-keys")));
  QTextEdit* body = waitForBody();
  ASSERT_TRUE(body);
  QWidget* detail = topDetail();
  EXPECT_EQ(titleOf(detail), "Rotating keys");
  EXPECT_EQ(visibleIn(detail, QStringLiteral("devdocs-crumb")), (QStringList{"Docs", "API Key", "Rotating keys"}));
  // Looked up in this page only; the list route still lies below it.
  EXPECT_EQ(visibleIn(detail, QStringLiteral("devdocs-toc-text")), (QStringList{"When to rotate", "Revoking"}));
  EXPECT_TRUE(body->toPlainText().contains(QStringLiteral("Rotate a key when a teammate leaves.")));
  // A page opened from a tile has its web address under /dashboard/docs, while one opened by an
  // initial slug has it under /docs, as AnInitialSlugShowsThatPageAtOnce expects.
  EXPECT_EQ(detail->property("webUrl").toUrl().path(), "/dashboard/docs/api-key/rotating-keys");
  // The pager: the page before and after in the list.
  auto* previous = waitFor<QPushButton>(QStringLiteral("devdocs-pager-previous"));
  ASSERT_TRUE(previous);
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("devdocs-pager-next")));
  // The pager has to be in view before the click can land on it.
  test::drive::scrollIntoView(previous);
  test::drive::click(previous);
  // This is the title the list gives the page. Made from the slug api-key/integration-guide it
  // would read "Integration guide".
  waitUntil([&] { return titleOf(topDetail()) == QLatin1String("API key integration"); });
  // The list, "Rotating keys" and the page before it: the pager puts a new route on top and does
  // not replace the open one.
  EXPECT_EQ(navigator->routes().size(), 3);
  EXPECT_TRUE(waitFor(QStringLiteral("devdocs-guide")));
}

TEST_F(DocsPageTest, AnEmptySidebarListsThePagesUnderThePagesSection) {
  // The only sidebar group has no items, so the two entries of "pages" are listed instead, under
  // the page's sectionLabel "Guides". The label "Empty" does not show.
  answer("GET", "/api/docs/mobile",
         StandInReply::json({{"pages", StandInJson::array({{{"title", "One"}, {"slugPath", "one"}},
                                                           {{"title", "Two"}, {"slugPath", "two"}}})},
                             {"sidebar", StandInJson::array({{{"label", "Empty"}, {"items", StandInJson::array()}}})},
                             {"page", {{"sectionLabel", "Guides"}}}}));
  openDocs();
  ASSERT_TRUE(tile(QStringLiteral("two")));
  EXPECT_EQ(texts(QStringLiteral("devdocs-section-label")), QStringList{"Guides"});
  EXPECT_EQ(tileTitles(), (QStringList{"One", "Two"}));
}

TEST_F(DocsPageTest, AFailedListShowsTheErrorAndRetries) {
  // The last argument limits the fault to one request, so the retry below gets the ordinary list.
  server().injectFault("GET", QStringLiteral("/api/docs/mobile"), StandInFault::httpError(500, {{"error", "boom"}}, 1));
  openDocs();
  auto* message = waitFor<QLabel>(QStringLiteral("devdocs-error-text"));
  ASSERT_TRUE(message);
  // Only the start is compared, since the exception's text goes on after the status.
  EXPECT_TRUE(message->text().startsWith(QStringLiteral("ApiRequestException(500)"))) << message->text().toStdString();
  click(QStringLiteral("devdocs-retry"));
  EXPECT_TRUE(tile(QStringLiteral("models/images")));
}

// Three loads overlap here. The first is held open, the second answers "Fast", then the first ends
// with "Slow", and a third answers "Third" after a delay. "Slow" must not appear at any poll.
TEST_F(DocsPageTest, OnlyTheLatestListLoadIsShown) {
  // Shared with the reply, so the test decides when the first answer gets its body and ends.
  auto held = std::make_shared<test::StandInStreamChannel>();
  // The title also serves as the slugPath, so tile("Fast") finds the page titled "Fast".
  auto pages = [](const char* title) {
    return StandInJson{{"pages", StandInJson::array({{{"title", title}, {"slugPath", title}}})}};
  };
  answer("GET", "/api/docs/mobile", StandInReply::chunked({}, 200, "application/json").withChannel(held));
  DeveloperDocsPage* page = openDocs();
  // The first request has to be at the server before the answer is replaced. Otherwise it would
  // get "Fast" itself and no outdated load would be left to test.
  ASSERT_TRUE(server().waitForRequests("GET", QStringLiteral("/api/docs/mobile"), 1));
  answer("GET", "/api/docs/mobile", StandInReply::json(pages("Fast")));
  launch(page->refresh());
  ASSERT_TRUE(tile(QStringLiteral("Fast")));
  // The first load ends now; a third, answered later, shows that it never replaced the list.
  held->sendChunk(QByteArray::fromStdString(pages("Slow").dump()));
  held->finish();
  // Waits for the held answer to be closed before the third load starts, so that "Slow" is on its
  // way first.
  ASSERT_TRUE(waitUntil([&] { return held->isClosed(); }));
  StandInReply third = StandInReply::json(pages("Third"));
  // The 300 ms leave time in which a late "Slow" would show in the list before "Third" covers it.
  answer("GET", "/api/docs/mobile", third.withDelay(300));
  launch(page->refresh());
  bool sawSlow = false;
  ASSERT_TRUE(waitUntil([&] {
    // Gathered on every poll, because a look at the end alone would miss a "Slow" that showed only
    // briefly.
    sawSlow = sawSlow || tileTitles().contains(QStringLiteral("Slow"));
    return tileTitles() == QStringList{"Third"};
  }));
  EXPECT_FALSE(sawSlow);
}

TEST_F(DocsPageTest, TheListFollowsTheAppLanguage) {
  DeveloperDocsPage* page = openDocs();
  ASSERT_TRUE(tile(QStringLiteral("models/images")));
  EXPECT_EQ(page->docsLocale(), "en");
  AppStringsScope::nearest(page)->setStrings(chineseStrings);
  // Waits for a title out of the server's answer. The app's own words could change before that
  // answer is there.
  waitUntil([&] { return tileTitles().contains(QStringLiteral("快速开始")); });
  EXPECT_EQ(page->docsLocale(), "zh");
  EXPECT_EQ(titleOf(topPage()), "开发文档");
  // The new titles come from a request with locale=zh, so a change of language loads the list
  // again.
  EXPECT_EQ(server().lastRequest("GET", QStringLiteral("/api/docs/mobile"))->queryValue(QStringLiteral("locale")), "zh");
}

TEST_F(DocsPageTest, AnInitialSlugShowsThatPageAtOnce) {
  // The title at this point is the app's own word: "billing" opens as "Developer docs", while the
  // guide has a title of its own in each language. The web path is the same in both languages.
  const struct {
    const char* slug;
    const AppStrings* table;
    const char* title;
    const char* webPath;
  } cases[] = {
      {"billing", &englishStrings, "Developer docs", "/docs/billing"},
      {"billing", &chineseStrings, "开发文档", "/docs/billing"},
      {"api-key/integration-guide", &englishStrings, "Integration guide", "/docs/api-key/integration-guide"},
      {"api-key/integration-guide", &chineseStrings, "集成指南", "/docs/api-key/integration-guide"},
  };
  for (const auto& c : cases) {
    openDocs(QString::fromLatin1(c.slug), *c.table);
    // Read without a wait, so the title and web address have to be there before the body has
    // loaded.
    QWidget* detail = topDetail();
    ASSERT_TRUE(detail) << c.slug;
    EXPECT_EQ(titleOf(detail), QString::fromUtf8(c.title)) << c.slug;
    EXPECT_EQ(detail->property("webUrl").toUrl().path(), QString::fromLatin1(c.webPath)) << c.slug;
    ASSERT_TRUE(waitForBody()) << c.slug;
    click(QStringLiteral("devdocs-open-browser"));
    ASSERT_FALSE(launcher.opened.isEmpty());
    // The launcher's list grows from case to case, hence last(). The address opened is the web
    // path on the server's origin.
    EXPECT_EQ(launcher.opened.last(), platform.baseUrl().resolved(QUrl(QString::fromLatin1(c.webPath)))) << c.slug;
    // Each case needs a window and theme of its own. The window goes first, so its widgets are
    // gone before the theme they were shown with.
    window.reset();
    theme->uninstall();
    theme.reset();
  }
  // The built-in billing page (the platform has none) says it is untranslated.
  server().clearRequests();
  openDocs(QStringLiteral("billing"), chineseStrings);
  ASSERT_TRUE(waitForBody());
  EXPECT_EQ(texts(QStringLiteral("devdocs-fallback-text")), QStringList{"此页面尚未翻译，当前显示英文内容。"});
  EXPECT_FALSE(find(QStringLiteral("devdocs-toc")));
  EXPECT_TRUE(waitForBody()->toPlainText().contains(QStringLiteral("跟踪用量和成本")));
  // Counted from clearRequests above: opening one page asks for the docs once, even when the page
  // itself is built in.
  EXPECT_EQ(countOf("GET", "/api/docs/mobile"), 1);
}

// An open page keeps the language it was loaded in, while its own words follow a switch in place.
TEST_F(DocsPageTest, AnOpenPageKeepsItsContentAndRenamesItsOwnWordsOnALanguageSwitch) {
  openDocs(QStringLiteral("api-key/integration-guide"));
  QTextEdit* body = waitForBody();
  ASSERT_TRUE(body);
  const QString article = body->toPlainText();
  const QStringList crumbs = texts(QStringLiteral("devdocs-crumb"));
  // At least two crumbs, so that one from the loaded content is left to compare after the first is
  // renamed.
  ASSERT_GE(crumbs.size(), 2);
  EXPECT_EQ(crumbs.first(), "Docs");
  const int loads = countOf("GET", "/api/docs/mobile");
  // Switches the language at the scope around the open page, as a live switch does, without
  // opening the page again.
  AppStringsScope::nearest(topDetail())->setStrings(chineseStrings);
  ASSERT_TRUE(waitUntil([&] { return titleOf(topDetail()) == QStringLiteral("集成指南"); }));
  QStringList expected = crumbs;
  // Only the first crumb is the app's own word. The others came with the article and keep its
  // language.
  expected.first() = QStringLiteral("文档");
  EXPECT_EQ(texts(QStringLiteral("devdocs-crumb")), expected);
  // The same widget, not merely the same text: a rebuilt body would have another address.
  EXPECT_EQ(waitForBody(), body);
  EXPECT_EQ(body->toPlainText(), article);
  // Unlike the list, an open page does not load again when the language changes.
  EXPECT_EQ(countOf("GET", "/api/docs/mobile"), loads);
}

TEST_F(DocsPageTest, AnEmptyInitialSlugShowsTheList) {
  // A null string counts as no slug, so the list opens and not a page without a name.
  openDocs(QString());
  EXPECT_TRUE(tile(QStringLiteral("models/images")));
}

TEST_F(DocsPageTest, DocsLinksOpenInTheApp) {
  // The first link has another host, a query and a fragment, and all three are ignored: the slug
  // is "billing". The bare docs root opens as a page with an empty slug.
  const struct {
    const char* href;
    const char* title;
    const char* slug;
  } cases[] = {
      {"https://docs.vorlix.local/dashboard/docs/billing?from=quickstart#limits", "Billing", "billing"},
      {"/dashboard/docs/getting-started/authentication", "Authentication", "getting-started/authentication"},
      {"/dashboard/docs", "Developer docs", ""},
  };
  openQuickstart();
  for (const auto& c : cases) {
    // Taken anew for each link; the pop at the end of the round has to bring the count back to
    // this number.
    const qsizetype routes = navigator->routes().size();
    ASSERT_TRUE(clickLink(waitForBody(), QString::fromLatin1(c.href))) << c.href;
    ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == routes + 1; })) << c.href;
    QWidget* detail = topDetail();
    EXPECT_EQ(titleOf(detail), QString::fromUtf8(c.title)) << c.href;
    EXPECT_EQ(detail->property("slug").toString(), QString::fromLatin1(c.slug)) << c.href;
    // Lets the page finish loading before it is popped, so that no load runs on into the next
    // round.
    ASSERT_TRUE(waitForBody()) << c.href;
    navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == routes; }));
  }
  EXPECT_TRUE(launcher.opened.isEmpty());
}

// Web and mail addresses go to the launcher, and relative links go there after being resolved
// against the page. The file, app-scheme and script links do nothing, and no link here adds a
// route.
TEST_F(DocsPageTest, OtherLinksReachTheLauncherOnlyAsWebOrMailAddresses) {
  openQuickstart();
  const QUrl page = topDetail()->property("webUrl").toUrl();
  // Relative links follow the usual URL rules: from a page ending in getting-started/quickstart,
  // "quickstart-advanced" replaces the last segment and gives getting-started/quickstart-advanced,
  // while "#setup" keeps the whole path and adds the fragment.
  const struct {
    const char* href;
    std::optional<QUrl> opened;
  } cases[] = {
      {"https://status.vorlix.local", QUrl(QStringLiteral("https://status.vorlix.local"))},
      {"mailto:developers@vorlix.local", QUrl(QStringLiteral("mailto:developers@vorlix.local"))},
      {"quickstart-advanced", page.resolved(QUrl(QStringLiteral("quickstart-advanced")))},
      {"#setup", page.resolved(QUrl(QStringLiteral("#setup")))},
      {"file:///etc/passwd", std::nullopt},
      {"drevik://login-callback?code=x", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    // Emptied for each link, so the size checked below belongs to this click alone.
    launcher.opened.clear();
    ASSERT_TRUE(clickLink(waitForBody(), QString::fromLatin1(c.href))) << c.href;
    if (c.opened) {
      // An ASSERT, because reading opened[0] from an empty list is not allowed.
      ASSERT_EQ(launcher.opened.size(), 1) << c.href;
      EXPECT_EQ(launcher.opened[0], *c.opened) << c.href;
    } else {
      EXPECT_TRUE(launcher.opened.isEmpty()) << c.href;
    }
  }
  // Checks the expected value itself: the "#setup" case above stands for this page's own address
  // with the fragment added.
  EXPECT_EQ(page.resolved(QUrl(QStringLiteral("#setup"))).toString(), page.toString() + "#setup");
  EXPECT_EQ(navigator->routes().size(), 1);
}

TEST_F(DocsPageTest, EveryContentsEntryScrollsToTheTop) {
  // A window only 260 pixels high makes the article longer than the view, so there is something to
  // scroll.
  openDocs(QStringLiteral("getting-started/quickstart"), englishStrings, QSize(700, 260));
  ASSERT_TRUE(waitForBody());
  auto* scroll = waitFor<QScrollArea>(QStringLiteral("devdocs-detail-scroll"));
  ASSERT_TRUE(scroll);
  QScrollBar* bar = scroll->verticalScrollBar();
  // The range stays 0 until the layout has run, and a bar that cannot move would make the checks
  // below meaningless.
  ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
  const QList<QWidget*> entries = window->findChildren<QWidget*>(QStringLiteral("devdocs-toc-entry"));
  ASSERT_EQ(entries.size(), 3);
  // The last and the first entry: both go to the top, whichever heading they name.
  for (QWidget* entry : {entries[2], entries[0]}) {
    // A turn of the wheel down the page, with the entry still in view.
    test::drive::wheel(scroll->viewport(), -1);
    test::drive::scrollIntoView(entry);
    // Still away from the top after the entry came into view. At 0 the check after the click would
    // pass without the click doing anything.
    ASSERT_GT(bar->value(), 0);
    test::drive::click(entry);
    EXPECT_TRUE(waitUntil([&] { return bar->value() == 0; }));
  }
}

TEST_F(DocsPageTest, APagerWithOnlyANextPageLeavesTheLeftHalfEmpty) {
  // Quickstart is the first page of the list, so it has a next page but none before it.
  openQuickstart();
  EXPECT_FALSE(find(QStringLiteral("devdocs-pager-previous")));
  auto* next = waitFor<QPushButton>(QStringLiteral("devdocs-pager-next"));
  ASSERT_TRUE(next);
  // The button's left edge lies within 16 pixels of the middle. In a window 1000 wide that is 484
  // to 515, so the button does not spread into the empty half.
  EXPECT_LT(next->mapTo(window.get(), QPoint()).x(), window->width() / 2 + 16);
  EXPECT_GE(next->mapTo(window.get(), QPoint()).x(), window->width() / 2 - 16);
}

// Tests of the integration guide, mostly shown alone in a window without the docs page around it.
// The lookups read what is visible at the moment, so callers poll them after a click.
class GuideTest : public test::DevDocsFixture {
 protected:
  DeveloperDocsIntegrationGuide* openGuide(int width) {
    auto* guideWidget = new DeveloperDocsIntegrationGuide(platform.baseUrl(), *guide, &clipboard);
    show(guideWidget, englishStrings, QSize(width, 900));
    waitFor(QStringLiteral("devdocs-guide-data"));
    // The data arrives laid out one way and is then placed by the width; a click aims at the final place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return guideWidget;
  }
  // Empty when no snippet shows, so a text check on it fails in place of a null pointer being
  // read.
  QString snippet() const {
    auto* text = find<QTextEdit>(QStringLiteral("devdocs-guide-snippet-text"));
    return text ? text->toPlainText() : QString();
  }
  // Unlike DocsPageTest's tile() this does not wait: it returns the first visible button of that
  // name, or null.
  QWidget* modelButton(const QString& name) const {
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("devdocs-guide-model"))) {
      if (w->isVisible() && w->property("modelName").toString() == name) return w;
    }
    return nullptr;
  }
  // One entry for each selected button, not for each model: a model listed twice appears here
  // twice.
  QStringList selectedModels() const {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("devdocs-guide-model"))) {
      if (w->isVisible() && w->property("selected").toBool()) out.append(w->property("modelName").toString());
    }
    return out;
  }
};

TEST_F(GuideTest, TheSelectorStandsBesideTheSnippetsFrom900Pixels) {
  // 900 pixels is the first width at which the two parts stand side by side; 899 still stacks
  // them.
  const struct {
    int width;
    bool beside;
  } cases[] = {{900, true}, {899, false}, {1200, true}, {500, false}};
  for (const auto& c : cases) {
    openGuide(c.width);
    QWidget* models = waitFor(QStringLiteral("devdocs-guide-models"));
    QWidget* snippets = waitFor(QStringLiteral("devdocs-guide-snippets"));
    ASSERT_TRUE(models && snippets) << c.width;
    // Carries out the layout requests still waiting, so the rectangles below are the final ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Both rectangles are in the window's coordinates. Positions within different parents could
    // not be compared.
    const QRect m(models->mapTo(window.get(), QPoint()), models->size());
    const QRect s(snippets->mapTo(window.get(), QPoint()), snippets->size());
    if (c.beside) {
      EXPECT_EQ(m.width(), 280) << c.width;
      // QRect::right() is left + width - 1, hence the extra 1. A selector from 0 with width 280
      // has right() 279; snippets at 296 then give 296 - 279 - 1 = 16.
      EXPECT_EQ(s.left() - m.right() - 1, 16) << c.width;
      EXPECT_EQ(m.top(), s.top()) << c.width;
    } else {
      EXPECT_EQ(m.width(), c.width) << c.width;
      // The same gap of 16, now downwards, with bottom() also one less than top + height.
      EXPECT_EQ(s.top() - m.bottom() - 1, 16) << c.width;
      EXPECT_EQ(m.width(), s.width()) << c.width;
    }
    window.reset();
    theme->uninstall();
    theme.reset();
  }
}

TEST_F(GuideTest, ChoosingAModelTabAndCopying) {
  // This reply describes the models: provider, kind and token limit. The one from /api/v1/models
  // below says which models are listed and in what order.
  answer("GET", "/api/models",
         StandInReply::json(StandInJson::array({{{"name", "flux"}, {"provider", "bfl"}, {"model_type", "image"},
                                                 {"max_tokens", 4096}},
                                                {{"name", "gpt"}, {"provider", "openai"}, {"model_type", "chat"}}})));
  // "gpt" comes twice on purpose: repeated ids are not merged.
  answer("GET", "/api/v1/models",
         StandInReply::json({{"data", StandInJson::array({{{"id", "gpt"}}, {{"id", "flux"}}, {{"id", "gpt"}}})}}));
  openGuide(1000);
  // The start of the key followed by 24 bullets; the guide shows the rest of the key nowhere in
  // this test.
  const QString key = QStringLiteral("drk-gw-77c1") + QString(24, QChar(0x2022));
  EXPECT_EQ(texts(QStringLiteral("devdocs-guide-key")), QStringList{key});
  // The first id in the list is selected at the start. Selection goes by name, so both "gpt"
  // buttons are marked.
  EXPECT_EQ(selectedModels(), (QStringList{"gpt", "gpt"}));
  EXPECT_TRUE(snippet().startsWith(QStringLiteral("curl ") + platform.baseUrl().toString() + "/api/v1/chat/completions"));

  test::drive::scrollIntoView(modelButton(QStringLiteral("flux")));
  test::drive::click(modelButton(QStringLiteral("flux")));
  ASSERT_TRUE(waitUntil([&] { return selectedModels() == QStringList{"flux"}; }));
  EXPECT_EQ(texts(QStringLiteral("devdocs-guide-model-in-use")), QStringList{"flux"});
  // The model's kind chooses the request: "flux" is an image model, so the endpoint and the
  // example prompt both change.
  EXPECT_TRUE(snippet().contains(QStringLiteral("/api/v1/images/generations")));
  EXPECT_TRUE(snippet().contains(QStringLiteral("A cinematic city at dawn")));
  // The snippet carries the same masked text as the key field.
  EXPECT_TRUE(snippet().contains(QStringLiteral("Bearer ") + key));
  QStringList subtitles;
  for (QLabel* l : window->findChildren<QLabel*>(QStringLiteral("devdocs-guide-model-subtitle"))) {
    if (l->isVisible()) subtitles.append(l->text());
  }
  // Put together from the model's record: provider "bfl", model_type "image" as "Image model", and
  // max_tokens 4096.
  EXPECT_TRUE(subtitles.contains(QStringLiteral("bfl • Image model • 4096 tokens"))) << subtitles.join('|').toStdString();

  click(QStringLiteral("devdocs-guide-tab-trae"));
  ASSERT_TRUE(waitUntil([&] { return snippet().startsWith(QStringLiteral("trae_config.yaml")); }));
  click(QStringLiteral("devdocs-guide-copy"));
  // What is copied is exactly the text on show.
  EXPECT_EQ(clipboard.text(), snippet());
  // The model chosen on the first tab still applies after the change of tab.
  EXPECT_TRUE(clipboard.text().endsWith(QStringLiteral("model: flux")));
  EXPECT_TRUE(waitUntil([] { return AppToast::current() != nullptr; }));
}

// The platform's records come wrapped in {"models": [...]} (as the stand-in sends them) or bare:
// either way the image model shows its name and kind, and its example is the images request.
TEST_F(GuideTest, TheImageModelShowsByNameWithItsOwnExampleFromEitherReply) {
  for (const bool wrapped : {true, false}) {
    SCOPED_TRACE(wrapped ? "wrapped" : "bare");
    if (!wrapped) answer("GET", "/api/models", StandInReply::json(test::StandInChatData::defaultModels()));
    window.reset();
    openGuide(1000);
    QWidget* image = nullptr;
    // modelButton() does not wait, so the button is looked up on each poll and kept when found.
    ASSERT_TRUE(waitUntil([&] { return (image = modelButton(QStringLiteral("gemini-2.5-flash-image"))) != nullptr; }));
    auto* name = image->findChild<QLabel*>(QStringLiteral("devdocs-guide-model-name"));
    auto* subtitle = image->findChild<QLabel*>(QStringLiteral("devdocs-guide-model-subtitle"));
    ASSERT_TRUE(name && subtitle);
    // The person reads the display name, while the modelName property and the selection go by the
    // id.
    EXPECT_EQ(name->text(), "Nano Banana");
    EXPECT_TRUE(subtitle->text().contains("Image model")) << subtitle->text().toStdString();
    test::drive::scrollIntoView(image);
    test::drive::click(image);
    ASSERT_TRUE(waitUntil([&] { return selectedModels() == QStringList{"gemini-2.5-flash-image"}; }));
    EXPECT_TRUE(snippet().contains(QStringLiteral("/api/v1/images/generations"))) << snippet().toStdString();
    EXPECT_FALSE(snippet().contains(QStringLiteral("/chat/completions")));
  }
}

// Opened in Chinese the models' kinds read in Chinese, the stand-in's text model included, and a
// live switch of language renames them on the same buttons, the chosen one keeping the focus.
TEST_F(GuideTest, ModelKindsReadInTheLanguageShownAndFollowASwitch) {
  answer("GET", "/api/models", StandInReply::json(test::StandInChatData::defaultModels()));
  // Made by hand, because openGuide() shows the guide in English and this test has to open it in
  // Chinese.
  auto* guideWidget = new DeveloperDocsIntegrationGuide(platform.baseUrl(), *guide, &clipboard);
  show(guideWidget, chineseStrings, QSize(1000, 900));
  ASSERT_TRUE(waitFor(QStringLiteral("devdocs-guide-data")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // A QPointer turns null when its widget is deleted, which is how the test notices a button that
  // was made again.
  QPointer<QWidget> text = modelButton(QStringLiteral("gpt-4o-mini"));
  QPointer<QWidget> image = modelButton(QStringLiteral("gemini-2.5-flash-image"));
  ASSERT_TRUE(text && image);
  test::drive::scrollIntoView(text);
  test::drive::click(text);
  ASSERT_TRUE(waitUntil([&] { return selectedModels() == QStringList{"gpt-4o-mini"}; }));
  // The click gives the button the focus. Without this the later focus checks would have nothing
  // to keep.
  ASSERT_EQ(QApplication::focusWidget(), text.data());
  // Gives "(none)" for a missing button or label, so a poll goes on or fails with a readable text.
  auto subtitle = [](QWidget* button) {
    auto* l = button ? button->findChild<QLabel*>(QStringLiteral("devdocs-guide-model-subtitle")) : nullptr;
    return l ? l->text() : QStringLiteral("(none)");
  };
  // The first row sets the language already shown and so checks the opening texts; the next two
  // switch to English and back.
  const struct {
    const AppStrings* table;
    const char* text;
    const char* image;
  } cases[] = {
      {&chineseStrings, "openai • 文本", "Vorlix • 图片模型"},
      {&englishStrings, "openai • Text", "Vorlix • Image model"},
      {&chineseStrings, "openai • 文本", "Vorlix • 图片模型"},
  };
  for (const auto& c : cases) {
    window->findChild<AppStringsScope*>()->setStrings(*c.table);
    EXPECT_TRUE(waitUntil([&] { return subtitle(text) == QString::fromUtf8(c.text); })) << subtitle(text).toStdString();
    EXPECT_EQ(subtitle(image), QString::fromUtf8(c.image));
    ASSERT_TRUE(text && image);
    EXPECT_EQ(modelButton(QStringLiteral("gpt-4o-mini")), text.data());
    // The description read out by assistive tools has to follow the visible subtitle.
    EXPECT_EQ(text->accessibleDescription(), QString::fromUtf8(c.text));
    EXPECT_EQ(QApplication::focusWidget(), text.data());
  }
}

TEST_F(GuideTest, AReloadSelectsTheFirstModelAgainAndKeepsTheTab) {
  DeveloperDocsIntegrationGuide* guideWidget = openGuide(1000);
  ASSERT_TRUE(modelButton(QStringLiteral("gpt-4.1-mini")));
  const QString first = selectedModels().value(0);
  // The model chosen next has to differ from the first, or the return to the first could not be
  // seen.
  ASSERT_NE(first, "gpt-4.1-mini");
  test::drive::scrollIntoView(modelButton(QStringLiteral("gpt-4.1-mini")));
  test::drive::click(modelButton(QStringLiteral("gpt-4.1-mini")));
  ASSERT_TRUE(waitUntil([&] { return selectedModels() == QStringList{"gpt-4.1-mini"}; }));
  click(QStringLiteral("devdocs-guide-tab-python"));
  ASSERT_TRUE(waitUntil([&] { return guideWidget->tab() == QLatin1String("python"); }));

  // Forgets the requests of the first load, so the wait below is met only by the reload's own.
  server().clearRequests();
  guideWidget->reload();
  // While it runs the earlier data stays, with the first model in use.
  ASSERT_TRUE(waitUntil([&] { return selectedModels() == QStringList{first}; }));
  ASSERT_TRUE(server().waitForRequests("GET", QStringLiteral("/api/v1/models"), 1));
  EXPECT_EQ(guideWidget->tab(), "python");
  EXPECT_TRUE(snippet().startsWith(QStringLiteral("from openai import OpenAI")));
}

// A reload of the page that holds the guide (F5) that brings a changed text makes the page's
// parts again but keeps it where it was scrolled, the guide with its chosen model, and the focus
// on it.
TEST_F(GuideTest, APageReloadKeepsThePlaceTheChoiceAndTheFocus) {
  openDocs(QStringLiteral("api-key/integration-guide"), englishStrings, QSize(1100, 700));
  ASSERT_TRUE(waitForBody());
  ASSERT_TRUE(waitFor(QStringLiteral("devdocs-guide-data")));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  // Held by QPointer to show later that the guide's button outlived the rebuilding of the page
  // around it.
  QPointer<QWidget> chosen = modelButton(QStringLiteral("gpt-4.1-mini"));
  ASSERT_TRUE(chosen);
  test::drive::scrollIntoView(chosen);
  test::drive::click(chosen);
  ASSERT_TRUE(waitUntil([&] { return selectedModels() == QStringList{"gpt-4.1-mini"}; }));
  ASSERT_EQ(QApplication::focusWidget(), chosen.data());
  auto* scroll = find<QScrollArea>(QStringLiteral("devdocs-detail-scroll"));
  ASSERT_TRUE(scroll);
  const int place = scroll->verticalScrollBar()->value();
  // A place of 0 would also be "kept" by a page that simply starts at the top.
  ASSERT_GT(place, 0);
  QPointer<QTextEdit> body = waitForBody();

  // Changes the article on the server, so that F5 brings a different text and the page has to make
  // its parts again.
  for (test::StandInDocPage& page : docsData().pages) {
    if (page.slugPath == QLatin1String("api-key/integration-guide")) page.bodyEn.replace(QStringLiteral("Pick a model"), QStringLiteral("Choose a model"));
  }
  server().clearRequests();
  test::drive::key(Qt::Key_F5);
  // Done when the old body is deleted and a new one shows; until then the old text could still be
  // read.
  ASSERT_TRUE(waitUntil([&] { return !body && waitForBody(); }));
  // The scroll area itself stays and only its contents are replaced.
  EXPECT_EQ(find<QScrollArea>(QStringLiteral("devdocs-detail-scroll")), scroll);
  // The remade parts take a few layout passes to reach their height.
  waitUntil([&] { return scroll->verticalScrollBar()->value() == place; });
  EXPECT_EQ(scroll->verticalScrollBar()->value(), place);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(QApplication::focusWidget(), chosen.data());
  EXPECT_EQ(selectedModels(), QStringList{"gpt-4.1-mini"});
  // The guide itself did not load again.
  EXPECT_EQ(countOf("GET", "/api/v1/models"), 0);
}

TEST_F(GuideTest, AFailedLoadShowsOnlyRetry) {
  // Fails the list of models once, so the retry gets the ordinary answer.
  server().injectFault("GET", QStringLiteral("/api/v1/models"), StandInFault::httpError(502, {}, 1));
  // openGuide() would wait for the data part, which does not come while the load fails.
  auto* guideWidget = new DeveloperDocsIntegrationGuide(platform.baseUrl(), *guide, &clipboard);
  show(guideWidget, englishStrings, QSize(1000, 900));
  QWidget* error = waitFor(QStringLiteral("devdocs-guide-error"));
  ASSERT_TRUE(error);
  // No label at all: the error part offers the retry button without explaining the failure.
  EXPECT_TRUE(error->findChildren<QLabel*>().isEmpty());
  click(QStringLiteral("devdocs-guide-retry"));
  ASSERT_TRUE(waitFor(QStringLiteral("devdocs-guide-data")));
  EXPECT_EQ(selectedModels().size(), 1);
  EXPECT_FALSE(find(QStringLiteral("devdocs-guide-retry")));
}

TEST_F(GuideTest, NoModelsGiveTheFallbackSnippets) {
  // The reply has no "data" field, which counts as an empty list and not as a failed load.
  answer("GET", "/api/v1/models", StandInReply::json({{"object", "list"}}));
  // With no keys either, both the model and the key in the snippet have to be placeholders.
  developer().keysByOrg[orgId].clear();
  openGuide(1000);
  EXPECT_TRUE(find(QStringLiteral("devdocs-guide-no-models")));
  EXPECT_TRUE(texts(QStringLiteral("devdocs-guide-model-in-use")).isEmpty());
  EXPECT_EQ(texts(QStringLiteral("devdocs-guide-key")), QStringList{"drk-your-api-key"});
  EXPECT_TRUE(snippet().contains(QStringLiteral("\"model\":\"your-model-id\"")));
  // Without a model there is no kind to go by, and the chat request is the example shown.
  EXPECT_TRUE(snippet().contains(QStringLiteral("/api/v1/chat/completions")));
}

}  // namespace
}  // namespace vorlix
