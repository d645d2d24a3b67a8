// The developer hub as a person uses it, against the stand-in platform.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/features/developer/developer_page.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/page_scaffold.h"
#include "tests/developer/developer_fixture.h"
#include "tests/support/screen_lint.h"
#include "tests/support/widget_churn.h"

namespace vorlix {
namespace {

using developer_page_detail::compactNumber;
using developer_page_detail::modelTypeLabel;
using test::StandInJson;
using test::StandInReply;

// Pins two display helpers by table, with no page or window involved. A whole number of thousands
// is shortened with K and a whole number of millions with M; other numbers keep their digits.
TEST(DeveloperPageDetailTest, CompactNumbersAndTypeLabels) {
  // 1500000 is not a whole number of millions, so it stays in thousands as 1500K. 131072 does not
  // divide by 1000, so it is printed as it is rather than rounded to 131K.
  const struct {
    qint64 n;
    const char* expected;
  } numbers[] = {{128000, "128K"}, {2000000, "2M"}, {1500000, "1500K"}, {131072, "131072"}, {200000, "200K"}, {999, "999"}};
  for (const auto& c : numbers) EXPECT_EQ(compactNumber(c.n), c.expected) << c.n;
  const struct {
    const char* type;
    const char* expected;
  } types[] = {{"IMAGE", "Image model"}, {"video", "Video model"}, {"Embedding", "Embedding model"}, {"rerank", "Chat model"},
               {"chat", "Chat model"}};
  // The type is matched whatever its case, and a type without a label of its own, here "rerank",
  // falls back to the chat label.
  for (const auto& c : types) EXPECT_EQ(modelTypeLabel(englishStrings, QString::fromLatin1(c.type)), c.expected) << c.type;
  EXPECT_EQ(modelTypeLabel(chineseStrings, QStringLiteral("image")), "图片模型");
}

TEST(DeveloperPageDetailTest, ThePackageFollowsTheApiHost) {
  const QUrl prod = envProdConfig().apiBaseUrl();
  // Every config made here carries AppEnvironment::dev and differs only in its base address, so
  // the package expected below can come only from the host, not from the environment.
  auto configFor = [](const QUrl& base) {
    return AppConfig(AppEnvironment::dev, QStringLiteral("T"), base, base.toString(), QStringLiteral("k"),
                     QStringLiteral("s"), QStringLiteral("b"), QString(), AndroidDistributionChannel::generic, false);
  };
  // Host names ignore case, so the production address spelled in capitals must still give the
  // production package.
  QUrl upper = prod;
  upper.setHost(prod.host().toUpper());
  EXPECT_EQ(developer_page_detail::cliPackage(configFor(upper)), "@vorlix/cli");
  EXPECT_EQ(developer_page_detail::cliPackage(configFor(QUrl(QStringLiteral("http://127.0.0.1:8080")))), "@vorlix-dev/cli");
  EXPECT_EQ(developer_page_detail::cliPackage(envDevConfig()), "@vorlix-dev/cli");
}

class DeveloperPageTest : public test::DeveloperFixture {
 protected:
  // Builds the page first and then shows it in a window, so the page has to pick up its strings
  // and theme after construction. It gets the fixture's clipboard and clock, which lets a test
  // read what was copied. A second call overwrites `page`, so the earlier window has to be gone by
  // then.
  DeveloperPage* open(bool withDocs = true, const AppStrings& table = englishStrings,
                      Brightness brightness = Brightness::light) {
    ApiKeysPageFacilities facilities;
    facilities.clipboard = &clipboard;
    facilities.clock = &clock;
    // Left empty when withDocs is false, so the page is then given no callback for the guide.
    std::function<void()> docs;
    if (withDocs) docs = [this] { ++docsOpened; };
    page = new DeveloperPage(config(AppEnvironment::dev), *auth, *keys, *models, docs, [this] { ++logins; }, facilities);
    show(page, table, QSize(1100, 760), brightness);
    return page;
  }
  // Gives the bare commands of the section on show, in widget order. They are read from the
  // "command" property because the label may carry a "$ " prompt in front.
  QStringList commands() {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("developer-command"))) {
      // Sections left behind stay in the widget tree, hidden, so a search by name alone would also
      // return their commands.
      if (w->isVisible()) out.append(w->property("command").toString());
    }
    return out;
  }
  QStringList shownCommandTexts() { return texts(QStringLiteral("developer-command-text")); }

  DeveloperPage* page = nullptr;
  int docsOpened = 0;
  int logins = 0;
};

TEST_F(DeveloperPageTest, OpensOnTheCliWithVorlixCli) {
  open();
  EXPECT_EQ(page->section(), DeveloperPage::Section::cli);
  EXPECT_EQ(commands(), (QStringList{"npm install -g @vorlix-dev/cli", "vorlix login", "vorlix code"}));
  // contains() on a string list matches whole entries: the login command must be drawn with its
  // prompt, and "vorlix code" on the next line without one.
  EXPECT_TRUE(shownCommandTexts().contains("$ vorlix login"));
  EXPECT_TRUE(shownCommandTexts().contains("vorlix code"));
  // Vorlix CLI needs three steps. The fourth step and the protection panel must not show until a
  // tool such as Codex is chosen.
  EXPECT_FALSE(find(QStringLiteral("developer-step-4")));
  EXPECT_FALSE(find(QStringLiteral("developer-protection-panel")));
  auto* docs = find<QToolButton>(QStringLiteral("developer-docs-button"));
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->toolTip(), "Integration guide");
  test::drive::click(docs);
  EXPECT_EQ(docsOpened, 1);
  // Opening the hub costs no request for models or keys; each list is fetched only when its
  // section is entered.
  EXPECT_EQ(countOf("GET", "/api/models"), 0);
  EXPECT_EQ(countOf("GET", "/api/api-keys"), 0);
}

// Made before it is placed, the hub still opens in the window's language and theme, and follows
// a live switch of either.
TEST_F(DeveloperPageTest, ChineseAndDarkFromTheFirstFrame) {
  open(true, chineseStrings, Brightness::dark);
  // Checks the title, the subtitle and the legibility of text and icon for one language and theme.
  // `way` names that combination in a failure. The bar, the label and the button are looked up
  // again on every call.
  auto check = [&](const char* title, const char* subtitle, const char* way) {
    auto* bar = find<AppBar>(QStringLiteral("developer-app-bar"));
    ASSERT_TRUE(bar) << way;
    auto* line = find<QLabel>(QStringLiteral("developer-subtitle"));
    ASSERT_TRUE(line) << way;
    // A switch arrives as an event: wait for it to be taken.
    test::waitUntil([&] {
      // Both conditions are needed: the title proves the language has arrived, the contrast proves
      // the theme has. The outcome is not asserted here, so after a timeout the checks below say
      // which of the two is wrong.
      return bar->title() == QString::fromUtf8(title) &&
             test::contrastRatio(line->palette().color(QPalette::WindowText), themeOf(page).colors.surface) >= 4.5;
    });
    const DrevikAppTheme& now = themeOf(page);
    EXPECT_EQ(bar->title(), QString::fromUtf8(title)) << way;
    EXPECT_EQ(line->text(), QString::fromUtf8(subtitle)) << way;
    EXPECT_GE(test::contrastRatio(line->palette().color(QPalette::WindowText), now.colors.surface), 4.5) << way;
    // The book icon is drawn in the text colour of the theme in force.
    auto* docs = find<QToolButton>(QStringLiteral("developer-docs-button"));
    const QImage icon = docs->icon().pixmap(20, 20).toImage();
    // Takes the best contrast over the icon's pixels, since smoothed edges are paler than the
    // strokes. Pixels at most half opaque are skipped, and an icon with nothing solid leaves 0 and
    // fails.
    double strongest = 0;
    for (int y = 0; y < icon.height(); ++y) {
      for (int x = 0; x < icon.width(); ++x) {
        const QColor c = icon.pixelColor(x, y);
        if (c.alphaF() > 0.5) strongest = std::max(strongest, test::contrastRatio(c, now.colors.surface));
      }
    }
    // The accessibility guidelines (WCAG) ask 3:1 of graphics and 4.5:1 of normal text, hence a
    // lower bar than for the subtitle.
    EXPECT_GE(strongest, 3.0) << way;
  };
  check("开发者站", "通过命令行使用 Vorlix，或将 Vorlix API 集成到你的应用中。", "zh dark");
  // The theme changes alone here and the language alone after it, so a failure points to the
  // switch that was not followed.
  theme->setBrightness(Brightness::light);
  check("开发者站", "通过命令行使用 Vorlix，或将 Vorlix API 集成到你的应用中。", "zh light");
  window->findChild<AppStringsScope*>()->setStrings(englishStrings);
  check("Developer Hub", "Use Vorlix from the command line or integrate through the API.", "en light");
}

TEST_F(DeveloperPageTest, CodexShowsItsConnectionAndCopyDropsThePrompt) {
  open();
  click(QStringLiteral("developer-codex-tool"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-instructions-codex")) != nullptr; }));
  // The first two commands, install and login, are common to the tools, so mid(2) leaves those
  // that belong to Codex. The step titles are cut the same way.
  EXPECT_EQ(commands().mid(2), (QStringList{"vorlix connect codex", "codex", "vorlix status codex", "vorlix restore codex"}));
  EXPECT_EQ(texts(QStringLiteral("developer-step-title")).mid(2), (QStringList{"Connect Codex", "Launch the tool"}));
  EXPECT_TRUE(find(QStringLiteral("developer-protection-panel")));

  // The terminal writes "$ " before a command; copying gives the command alone.
  for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("developer-command"))) {
    if (w->property("command").toString() != QLatin1String("vorlix login")) continue;
    // The copy buttons share one object name, so the button is sought inside its own command's
    // widget.
    auto* copy = w->findChild<QToolButton*>(QStringLiteral("developer-command-copy"));
    test::drive::scrollIntoView(copy);
    test::drive::click(copy);
  }
  EXPECT_EQ(clipboard.text(), "vorlix login");
  ASSERT_TRUE(test::waitUntil([] { return AppToast::current() != nullptr; }));
}

TEST_F(DeveloperPageTest, ModelsAreFetchedOnceAcrossSections) {
  // The first model has no type and the second has a limit of 0, to cover both gaps in what the
  // platform may send.
  answer("GET", "/api/models", StandInReply::json(StandInJson::parse(R"({"models": [
      {"name": "eu.anthropic.claude-3-5-haiku-20241022-v1:0", "max_tokens": 200000},
      {"name": "embed-1", "model_type": "embedding", "max_tokens": 0}]})")));
  open();
  click(QStringLiteral("developer-models-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-count")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("developer-models-count")), QStringList{"2 models"});
  // The display name is derived from the id: region, vendor, date and version drop out of the
  // first, and "3-5" becomes "3.5".
  EXPECT_EQ(texts(QStringLiteral("developer-model-name")), (QStringList{"Claude 3.5 Haiku", "Embed 1"}));
  // Two models give three tags. The untyped one counts as chat and shows 200000 as 200K; the
  // embedding model's limit of 0 gives no context tag.
  EXPECT_EQ(texts(QStringLiteral("developer-model-tag")), (QStringList{"Chat model", "200K context", "Embedding model"}));
  click(QStringLiteral("developer-cli-tab"));
  click(QStringLiteral("developer-models-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-count")) != nullptr; }));
  // The second visit is served from the list already loaded, so the count of requests stays at
  // one.
  EXPECT_EQ(countOf("GET", "/api/models"), 1);

  // A refresh keeps the list while it runs; a failed one shows the error and Retry.
  answer("GET", "/api/models", StandInReply::error(500, QStringLiteral("boom")).withDelay(200));
  // The 200 ms delay leaves time to see the old count while the request is still running, before
  // the error takes its place.
  click(QStringLiteral("developer-models-refresh"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-count")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("developer-models-count")), QStringList{"2 models"});
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-retry")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("developer-models-error-text")), QStringList{"Could not load available models."});
  // This reply is a bare array where the earlier one was an object with "models"; the page takes
  // both.
  answer("GET", "/api/models", StandInReply::json(StandInJson::array()).withDelay(200));
  click(QStringLiteral("developer-models-retry"));
  // A retry starts from an error with no list on show, so it goes through the loading state,
  // unlike the refresh above.
  EXPECT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-loading")) != nullptr; }));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-empty")) != nullptr; }));
  EXPECT_EQ(texts(QStringLiteral("developer-models-count")), QStringList{"0 models"});
}

TEST_F(DeveloperPageTest, TheApiKeysSectionLeadsWithTheHubTabs) {
  // The demo keys are put on the platform before the page opens, so the first load already finds
  // them.
  test::seedDemoDeveloper(platform.state(), orgId, clock.now());
  open();
  click(QStringLiteral("developer-api-keys-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card(QStringLiteral("demo-key-ci"))) != nullptr; }));
  QStringList labels;
  for (auto* t : window->findChildren<DesktopSectionTab*>()) {
    if (t->isVisible()) labels.append(t->label());
  }
  // The hub's three section tabs and the key page's four filters are the same widget class, so one
  // search returns both, hub tabs first. The filter counts must agree: 2 active, 1 expired and 1
  // revoked make 4.
  EXPECT_EQ(labels, (QStringList{"CLI", "API keys", "Available models", "Active 2", "Expired 1", "Revoked 1", "All 4"}));
  // Each entry loads afresh.
  click(QStringLiteral("developer-cli-tab"));
  click(QStringLiteral("developer-api-keys-tab"));
  // Unlike the models, the keys are requested again on every entry, so the second visit brings the
  // count to 2.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/api-keys") == 2; }));
}

// Switching sections, by mouse or keyboard, moves the stack, not the widgets: the tabs, each
// section and its rows are the ones made first, and the tab pressed keeps the focus. Each entry
// still does what a new section would: the keys load again, the CLI starts on Vorlix CLI.
TEST_F(DeveloperPageTest, SwitchingSectionsKeepsEveryWidget) {
  test::seedDemoDeveloper(platform.state(), orgId, clock.now());
  open();
  // A QPointer turns null when its widget is deleted. A plain pointer could wrongly match a new
  // widget that was given the same address.
  QPointer<QWidget> cliTab = find(QStringLiteral("developer-cli-tab"));
  QPointer<QWidget> keysTab = find(QStringLiteral("developer-api-keys-tab"));
  QPointer<QWidget> modelsTab = find(QStringLiteral("developer-models-tab"));
  QPointer<QWidget> cli = find(QStringLiteral("developer-cli-section"));
  ASSERT_TRUE(cliTab && keysTab && modelsTab && cli);
  // Codex is chosen so that the return to the CLI further down can prove the choice goes back to
  // Vorlix CLI.
  click(QStringLiteral("developer-codex-tool"));
  ASSERT_TRUE(waitFor(QStringLiteral("developer-instructions-codex")));

  click(QStringLiteral("developer-api-keys-tab"));
  ASSERT_TRUE(waitFor(ApiKeysPageKeys::card(QStringLiteral("demo-key-ci"))));
  QPointer<QWidget> keysPage = find(QStringLiteral("api-keys-page"));
  QPointer<QWidget> card = find(ApiKeysPageKeys::card(QStringLiteral("demo-key-ci")));
  EXPECT_EQ(QApplication::focusWidget(), keysTab.data());

  // By keyboard: Tab to the models tab, Space.
  test::drive::tabTo(modelsTab);
  test::drive::key(Qt::Key_Space);
  ASSERT_TRUE(waitFor(QStringLiteral("developer-models-count")));
  EXPECT_EQ(page->section(), DeveloperPage::Section::models);
  EXPECT_EQ(QApplication::focusWidget(), modelsTab.data());
  QPointer<QWidget> models = find(QStringLiteral("developer-models-section"));

  click(QStringLiteral("developer-api-keys-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/api-keys") == 2; }));
  // The count reaches 2 when the request arrives, which is before the reply is applied. Comparing
  // the cards only after loading ends makes sure the reload has had its chance to replace them.
  ASSERT_TRUE(test::waitUntil([&] { return !static_cast<ApiKeysPage*>(keysPage.data())->isLoading(); }));
  EXPECT_EQ(find(QStringLiteral("api-keys-page")), keysPage.data());
  EXPECT_EQ(find(ApiKeysPageKeys::card(QStringLiteral("demo-key-ci"))), card.data());

  click(QStringLiteral("developer-cli-tab"));
  EXPECT_EQ(find(QStringLiteral("developer-cli-section")), cli.data());
  EXPECT_TRUE(find(QStringLiteral("developer-instructions-vorlix")));
  EXPECT_FALSE(find(QStringLiteral("developer-instructions-codex")));
  EXPECT_EQ(commands().last(), "vorlix code");
  click(QStringLiteral("developer-models-tab"));
  EXPECT_EQ(find(QStringLiteral("developer-models-section")), models.data());
  for (const QPointer<QWidget>& w : {cliTab, keysTab, modelsTab, cli, keysPage, card, models}) EXPECT_TRUE(w);
  // The models were entered twice, once by Space and once by click, on a single request.
  EXPECT_EQ(countOf("GET", "/api/models"), 1);
}

// F5 on the models keeps each model's card, so the id a person is selecting keeps the focus;
// a model that came with the reload gets a card of its own.
TEST_F(DeveloperPageTest, AModelsRefreshKeepsTheCardsAndTheFocus) {
  answer("GET", "/api/models", StandInReply::json(StandInJson::parse(R"({"models": [
      {"name": "chat-a", "max_tokens": 8000}, {"name": "chat-b"}]})")));
  open();
  click(QStringLiteral("developer-models-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return texts(QStringLiteral("developer-models-count")) == QStringList{"2 models"}; }));
  QPointer<QWidget> first = find(QStringLiteral("developer-model-chat-a"));
  ASSERT_TRUE(first);
  // The label is held as well as its card, because a refresh could keep the card and still rebuild
  // what is inside it.
  QPointer<QLabel> id = first->findChild<QLabel*>(QStringLiteral("developer-model-id"));
  test::drive::click(id);
  ASSERT_EQ(QApplication::focusWidget(), id.data());
  // The new reply has to be in place before F5 is pressed, or the reload would bring the old two
  // models.
  answer("GET", "/api/models", StandInReply::json(StandInJson::parse(R"({"models": [
      {"name": "chat-a", "max_tokens": 8000}, {"name": "chat-b"}, {"name": "chat-c", "model_type": "image"}]})")));
  test::drive::key(Qt::Key_F5);
  // Waiting for the new count proves that the reload was applied; the old cards would otherwise
  // pass the checks below untouched.
  ASSERT_TRUE(test::waitUntil([&] { return texts(QStringLiteral("developer-models-count")) == QStringList{"3 models"}; }));
  EXPECT_EQ(find(QStringLiteral("developer-model-chat-a")), first.data());
  EXPECT_EQ(QApplication::focusWidget(), id.data());
  // Only chat-a has a limit, 8000, shown as 8K, so it has two tags and the other two models have
  // one each.
  EXPECT_EQ(texts(QStringLiteral("developer-model-tag")), (QStringList{"Chat model", "8K context", "Chat model", "Image model"}));
}

// A switch of theme and language sets the sections' texts and colours on the widgets they have:
// none is made or deleted, the control a person used keeps the focus and each section stays
// where the wheel left it.
TEST_F(DeveloperPageTest, ThemeAndLanguageSwitchesKeepTheSectionsWidgets) {
  // Twelve models make the list taller than its window, so that there is something to scroll.
  StandInJson list = StandInJson::array();
  for (int i = 0; i < 12; ++i) list.push_back({{"name", "chat-" + std::to_string(i)}, {"max_tokens", 8000}});
  answer("GET", "/api/models", StandInReply::json(StandInJson{{"models", list}}));
  open();
  auto* scope = window->findChild<AppStringsScope*>();
  auto switchTo = [&](Brightness brightness, const AppStrings& table) {
    theme->setBrightness(brightness);
    scope->setStrings(table);
  };
  // Measures a command's text against that command's own background, so it fails if only one of
  // the two colours follows the theme.
  auto onSurfaceReads = [&](QWidget* command) {
    auto* text = command->findChild<QLabel*>(QStringLiteral("developer-command-text"));
    return test::contrastRatio(text->palette().color(QPalette::WindowText), command->palette().color(QPalette::Window)) >= 4.5;
  };

  // The CLI, scrolled down, Codex chosen and holding the keyboard.
  click(QStringLiteral("developer-codex-tool"));
  ASSERT_TRUE(waitFor(QStringLiteral("developer-instructions-codex")));
  // The layout must be at rest before the scroll position is recorded, or a late move would look
  // like an effect of the switch.
  ASSERT_TRUE(test::waitUntil([&] { return settled(window.get()); }));
  QPointer<QWidget> codex = find(QStringLiteral("developer-codex-tool"));
  ASSERT_EQ(QApplication::focusWidget(), codex.data());
  QPointer<QScrollArea> cli = find<QScrollArea>(QStringLiteral("developer-cli-section"));
  ASSERT_TRUE(cli);
  test::drive::wheel(cli->viewport(), -3);
  ASSERT_TRUE(test::waitUntil([&] { return cli->verticalScrollBar()->value() > 0; }));
  const int cliPlace = cli->verticalScrollBar()->value();
  QPointer<QWidget> status;
  for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("developer-command"))) {
    // Any visible command would do to watch the colours; this one belongs to Codex, so it also
    // shows that the chosen instructions stay.
    if (w->isVisible() && w->property("command").toString() == QLatin1String("vorlix status codex")) status = w;
  }
  ASSERT_TRUE(status);
  {
    // Counting starts only now, with the Codex instructions already built, and ends with the
    // block, so widgets made on entering the models section are not counted.
    test::WidgetChurn churn(page);
    switchTo(Brightness::dark, chineseStrings);
    ASSERT_TRUE(test::waitUntil([&] { return texts(QStringLiteral("developer-step-title")).contains("连接 Codex"); }));
    // `status` is tested first because the pointer is null if the switch deleted the widget.
    ASSERT_TRUE(test::waitUntil([&] { return status && onSurfaceReads(status); }));
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
    EXPECT_EQ(find(QStringLiteral("developer-cli-section")), cli.data());
    EXPECT_EQ(QApplication::focusWidget(), codex.data());
    EXPECT_EQ(cli->verticalScrollBar()->value(), cliPlace);
    EXPECT_EQ(status->findChild<QToolButton*>(QStringLiteral("developer-command-copy"))->toolTip(), "复制");
  }

  // The models, scrolled down with a model's id in hand.
  click(QStringLiteral("developer-models-tab"));
  // The models section is first entered after the switch, and must come up in Chinese at once.
  ASSERT_TRUE(test::waitUntil([&] { return texts(QStringLiteral("developer-models-count")) == QStringList{"12 个模型"}; }));
  QPointer<QScrollArea> models = find<QScrollArea>(QStringLiteral("developer-models-list"));
  ASSERT_TRUE(models);
  test::drive::wheel(models->viewport(), -3);
  ASSERT_TRUE(test::waitUntil([&] { return models->verticalScrollBar()->value() > 0; }));
  const int modelsPlace = models->verticalScrollBar()->value();
  QPointer<QLabel> id;
  for (QLabel* l : window->findChildren<QLabel*>(QStringLiteral("developer-model-id"))) {
    // isVisible() stays true for a row scrolled out of sight, but its visible region is then
    // empty. Taking the first id with a region gives one that can be clicked without moving the
    // list.
    if (l->isVisible() && !l->visibleRegion().isEmpty() && !id) id = l;
  }
  ASSERT_TRUE(id);
  // A model id a person is selecting holds the keyboard.
  test::drive::click(id);
  ASSERT_EQ(QApplication::focusWidget(), id.data());
  {
    test::WidgetChurn churn(page);
    // The theme alone first: the count keeps its text.
    theme->setBrightness(Brightness::light);
    // A theme change alters no text that could be waited for, so pending events are simply run
    // before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(QStringLiteral("developer-models-count")), QStringList{"12 个模型"});
    scope->setStrings(englishStrings);
    ASSERT_TRUE(test::waitUntil([&] { return texts(QStringLiteral("developer-models-count")) == QStringList{"12 models"}; }));
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
    // startsWith() on a string list compares the whole first entry, so the first tag must read
    // exactly "Chat model".
    EXPECT_TRUE(texts(QStringLiteral("developer-model-tag")).startsWith("Chat model"));
    ASSERT_TRUE(id);
    EXPECT_EQ(QApplication::focusWidget(), id.data());
    EXPECT_EQ(models->verticalScrollBar()->value(), modelsPlace);
    // Back to the CLI: it too took the switch while hidden.
    click(QStringLiteral("developer-cli-tab"));
    EXPECT_EQ(find(QStringLiteral("developer-cli-section")), cli.data());
    EXPECT_TRUE(texts(QStringLiteral("developer-step-title")).contains("Complete the common setup"));
  }
}

// The section tabs show their labels whole in both languages, the column fitting the longest.
TEST_F(DeveloperPageTest, TheTabLabelsShowWhole) {
  test::seedDemoDeveloper(platform.state(), orgId, clock.now());
  // Each language gets a window of its own, opened in that language, instead of a live switch.
  for (const AppStrings* table : {&englishStrings, &chineseStrings}) {
    open(true, *table);
    click(QStringLiteral("developer-api-keys-tab"));
    ASSERT_TRUE(waitFor(ApiKeysPageKeys::card(QStringLiteral("demo-key-ci"))));
    // Layout requests wait in the event queue; delivering them now makes the widths below final.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    int shown = 0;
    for (auto* t : window->findChildren<DesktopSectionTab*>()) {
      if (!t->isVisible()) continue;
      ++shown;
      EXPECT_GE(t->width(), t->wholeWidth()) << t->label().toStdString();
    }
    // Three hub tabs and four key filters. Without this count the loop would pass even if it met
    // no visible tab.
    EXPECT_EQ(shown, 7);
    // The window goes first, while the theme it is drawn with still exists; then the theme is
    // uninstalled and freed, so the next open() starts clean.
    window.reset();
    theme->uninstall();
    theme.reset();
  }
}

// Saves one picture of each section for a person to look at; the images are compared with nothing.
// The waits before each grab keep half-loaded content out of them.
TEST_F(DeveloperPageTest, Screenshots) {
  test::seedDemoDeveloper(platform.state(), orgId, clock.now());
  open();
  const QDir dir = test::artifactsDir(QStringLiteral("developer"));
  click(QStringLiteral("developer-claude-tool"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-instructions-claude")) != nullptr; }));
  // The tool choice changes the layout, so the grab waits until the window is at rest.
  ASSERT_TRUE(test::waitUntil([&] { return settled(window.get()); }));
  window->grab().save(dir.filePath(QStringLiteral("developer_cli.png")));
  click(QStringLiteral("developer-api-keys-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return find(ApiKeysPageKeys::card(QStringLiteral("demo-key-ci"))) != nullptr; }));
  window->grab().save(dir.filePath(QStringLiteral("developer_api_keys.png")));
  click(QStringLiteral("developer-models-tab"));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("developer-models-count")) != nullptr; }));
  window->grab().save(dir.filePath(QStringLiteral("developer_models.png")));
}

}  // namespace
}  // namespace vorlix
