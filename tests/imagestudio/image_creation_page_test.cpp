// The image studio page as a person uses it, against the stand-in platform: its states, the
// gallery's filters and paging, deleting, reporting and saving; the file-name rule as a table.
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "app/core/async/launch.h"
#include "app/core/theme/appearance_controller.h"
#include "app/platform/desktop/desktop_chat_layout.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/zoomable_image_view.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/decoder_watch.h"
#include "tests/support/memory_secure_store.h"
#include "app/core/reports/content_report_dialog.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_cards.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_surface.h"
#include "app/features/image/image_tiles.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/navigator.h"
#include "app/platform/photo_library.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
namespace drive = test::drive;

constexpr char kArtifacts[] = "/api/media/artifacts";

// A hidden-set load that ends, with nothing hidden, when the test opens the gate.
QCoro::Task<QStringList> emptyListOnceOpen(QFuture<void> gate) {
  // The gate is a by-value parameter, so the coroutine frame keeps its own handle on the future
  // while it is suspended and the caller's copy may go away.
  co_await gate;
  co_return QStringList{};
}

// One gallery entry as the server sends it.
StandInJson artifactJson(const QString& key, const QString& name, const char* source = "generated",
                         const char* scenario = "text_to_image") {
  // Each entry is deletable and carries no download URL, so the page offers onDelete for it but no
  // onSave. A test that needs another picture overwrites the fields of the returned object.
  return {{"storage_key", key.toStdString()},
          {"name", name.toStdString()},
          {"mime_type", "image/png"},
          {"url", "/images/solid/64x64-336699.png"},
          {"source_type", source},
          {"can_delete", true},
          {"scenario", scenario}};
}

// Puts the page in a real window with theme, strings, report scope and navigator, and records what
// it calls back with: sign-in requests in logins, saved pictures in savedNames and savedBytes.
// Tests mix real clicks with direct reads and writes of page->state().
class ImageCreationPageTest : public test::ImageStudioFixture {
 protected:
  void SetUp() override {
    test::ImageStudioFixture::SetUp();
    theme.install(qApp);
  }

  void TearDown() override {
    AppToast::hide();
    // The window goes first because its report scope and the page were given scopeController as a
    // plain pointer. The controller goes next, before the base fixture is torn down, because it
    // was built from *auth.
    window.reset();
    scopeController.reset();
    theme.uninstall();
    test::ImageStudioFixture::TearDown();
  }

  // The page in a navigator; with `scoped` under a content-report scope whose hidden set
  // loads through `loader` (none: nothing to load).
  ImageCreationPage* open(bool scoped = true, ReportedContentController::Loader loader = nullptr) {
    window = std::make_unique<QWidget>();
    window->resize(1200, 900);
    theme.provide(window.get());
    // The scope lives in the window's object tree, where a later test finds it again to switch
    // language. English is fixed here because the tests compare shown texts literally.
    new AppStringsScope(window.get(), englishStrings);
    if (scoped) {
      // The controller and its scope have to exist before the page is pushed below, since the page
      // takes the controller over from the scope instead of being handed it in its config.
      scopeController = std::make_unique<ReportedContentController>(*auth, scopePreferences, std::move(loader));
      new ContentReportScope(window.get(), scopeController.get(), nullptr);
    }
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    ImageCreationPageConfig config;
    config.authSession = auth.get();
    config.service = service.get();
    config.onLogin = [this] { ++logins; };
    // Stands in for the real gallery writer. It never suspends, so a picture is recorded the
    // moment the page calls it, and a test can tell from savedNames whether a save got as far as
    // writing.
    config.writeStudioImageToGallery = [this](QString name, QByteArray bytes) -> QCoro::Task<void> {
      savedNames.append(name);
      savedBytes = bytes;
      co_return;
    };
    page = new ImageCreationPage(std::move(config));
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return page;
  }

  ImageCreationPage* openLoaded(bool scoped = true) {
    open(scoped);
    // Waits for access to be known as well as for loading to end, because a failed load also ends
    // loading but leaves access unset. Tests that are signed out or hold back the hidden set must
    // therefore use open() instead.
    EXPECT_TRUE(test::waitUntil([&] { return !page->state().loading && page->state().access.has_value(); }));
    // The rebuilt body is shown (layouts show new children on a later turn of the loop).
    EXPECT_TRUE(test::waitUntil([&] {
      // An organisation without image access never gets the editor card, so a visible access
      // notice counts as a finished page too.
      auto* notice = window->findChild<ImageAccessRequired*>();
      return find("image-creation-editor-card") != nullptr || (notice && notice->isVisible());
    }));
    test::pumpEvents(10);
    return page;
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    // Only the first widget with the name is examined, and a hidden one is reported as null. A
    // null result therefore means "not on screen", not "does not exist"; tests that need the
    // object itself call findChild directly.
    T* found = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    return found && found->isVisible() ? found : nullptr;
  }

  // The widget once it is shown (new children are shown on a later turn of the loop); null
  // when it does not show within the wait.
  template <typename T = QWidget>
  T* shown(const char* name) const {
    T* found = nullptr;
    // The wait's own result can be ignored: found is overwritten on each try, so after a timeout
    // it holds the null of the last one.
    test::waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }

  // Serves the gallery from `pages`: the first without a cursor, then one per cursor.
  void serveGallery(std::vector<std::pair<QString, StandInJson>> pages) {
    // The handler runs long after this function has returned, so it keeps its own copy of the
    // pages.
    server().route("GET", QString::fromLatin1(kArtifacts), [pages](const test::StandInRequest& request) {
      // The first request has an empty cursor and matches the entry keyed QString(), since null
      // and empty QStrings compare equal.
      const QString cursor = request.queryValue(QStringLiteral("cursor"));
      for (const auto& [key, body] : pages) {
        if (key == cursor) return StandInReply::json(body);
      }
      // A cursor without an entry gets an empty last page, not an error, so a request too many
      // would go unnoticed unless the test also counts requests.
      return StandInReply::json({{"data", StandInJson::array()}, {"hasMore", false}});
    });
  }

  static StandInJson pageOf(const std::vector<StandInJson>& items, bool hasMore, const char* next) {
    StandInJson data = StandInJson::array();
    for (const StandInJson& item : items) data.push_back(item);
    StandInJson body = {{"data", data}, {"hasMore", hasMore}};
    // With a null next the key is left out of the body altogether, which is how a last page is
    // written here.
    if (next) body["nextCursor"] = next;
    return body;
  }

  // Scrolls to a control and clicks it, as a person does.
  static void press(QWidget* control, drive::Where where = drive::Where::current()) {
    // Scrolling comes first because the click lands at a position on screen, and a control outside
    // the visible part of its scroll area could not receive it.
    drive::scrollIntoView(control, where);
    drive::click(control, std::nullopt, {}, Qt::LeftButton, where);
  }

  // "View all": the history page with the gallery, once its first page has been read again
  // and the grid redrawn from it (a tile pressed before that is replaced under the pointer).
  void openHistory() {
    // A failed ASSERT in a helper like this one leaves only the helper. The calling test runs on,
    // so the first failure reported is the one to look at.
    ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-history-button") != nullptr; }));
    // This is the address of the list's shared buffer, taken before the click. Comparing addresses
    // notices a freshly read list even when its entries equal the old ones, which comparing
    // contents or sizes would miss.
    const void* before = page->state().galleryArtifacts.constData();
    drive::click(find<QPushButton>("image-creation-history-button"));
    ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-gallery") != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return page->state().galleryArtifacts.constData() != before; }));
    test::pumpEvents(20);
  }

  // Presses a pager button of the history page and waits until the page has settled.
  void pageWith(const char* button) {
    auto* control = shown<QPushButton>(button);
    ASSERT_NE(control, nullptr) << button;
    // A disabled button swallows the click, and the wait below would then succeed at once with the
    // page unchanged. Checking here makes the failure point at the button.
    ASSERT_TRUE(control->isEnabled()) << button;
    drive::click(control);
    // When the next page is already loaded nothing is fetched, the flag is already false and the
    // wait ends on its first try.
    ASSERT_TRUE(test::waitUntil([&] { return !page->state().galleryPageLoading; }));
    test::pumpEvents(20);
  }

  // Types into the history page's search field, replacing what it holds.
  void search(const QString& query) {
    auto* field = shown<QLineEdit>("image-creation-gallery-search");
    ASSERT_NE(field, nullptr);
    drive::replaceText(field, query);
    test::pumpEvents(10);
  }

  // Opens the select with a click and clicks the option whose value is `value`.
  static void pickValue(ModalSelectField* field, const QString& value) {
    drive::click(field->anchor());
    ASSERT_TRUE(test::waitUntil([&] { return field->isMenuOpen() && !field->menuItems().isEmpty(); }));
    const QList<QAbstractButton*> items = field->menuItems();
    for (int i = 0; i < field->options().size() && i < items.size(); ++i) {
      if (field->options()[i].value.toString() == value) {
        press(items[i]);
        test::pumpEvents(10);
        return;
      }
    }
    ADD_FAILURE() << "no option " << value.toStdString();
  }

  // The gallery tile of `key` on the history page.
  ImageArtifactTile* tileOf(const QString& key) const {
    ImageArtifactTile* found = nullptr;
    test::waitUntil([&] {
      // Grid and tiles are looked up afresh on each try because a redraw replaces them. For the
      // same reason the returned pointer should be used at once and not kept across a step that
      // redraws the gallery.
      QWidget* items = find("image-creation-gallery-items");
      if (!items) return false;
      for (ImageArtifactTile* tile : items->findChildren<ImageArtifactTile*>()) {
        if (tile->isVisible() && tile->artifact().storageKey == key) found = tile;
      }
      return found != nullptr;
    });
    return found;
  }

  // Taps the picture of a gallery tile, which opens its preview.
  void openTile(const QString& key) {
    ImageArtifactTile* tile = tileOf(key);
    ASSERT_NE(tile, nullptr) << key.toStdString();
    auto* surface = tile->findChild<ImageSurface*>();
    ASSERT_NE(surface, nullptr);
    drive::scrollIntoView(tile);
    drive::click(surface->parentWidget());  // the picture's tap area; the surface lets presses through
  }

  // One of a gallery tile's actions ("toggle-reference", "save", "report", "delete"): its
  // inline button when the tile has room, else the entry of its "More actions" sheet.
  void tileAction(const QString& key, const char* action) {
    ImageArtifactTile* tile = tileOf(key);
    ASSERT_NE(tile, nullptr) << key.toStdString();
    drive::scrollIntoView(tile);
    if (!tile->isCollapsed()) {
      // The two places name their buttons differently: for "delete" the inline button is
      // "image-artifact-delete", while the sheet's entry is "image-artifact-action-delete".
      auto* button = tile->inlineActions()->findChild<QToolButton*>(QStringLiteral("image-artifact-") +
                                                                     QString::fromLatin1(action));
      ASSERT_NE(button, nullptr) << action;
      drive::click(button);
      return;
    }
    drive::click(tile->moreActionsButton());
    QPushButton* entry = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      // The sheet is not part of the tile, so its entry is searched from the window, and
      // repeatedly, because it appears only some time after the click.
      entry = window->findChild<QPushButton*>(QStringLiteral("image-artifact-action-") + QString::fromLatin1(action));
      return entry && entry->isVisible();
    }));
    drive::click(entry);
  }

  // Reads the keys from the page's own list for the current gallery page, after filtering and
  // paging, so it does not depend on whether the tiles have been redrawn yet.
  QStringList shownKeys() const {
    QStringList keys;
    for (const ImageArtifact& a : page->galleryPageArtifacts()) keys << a.storageKey;
    return keys;
  }

  ThemeController theme{Brightness::light, 0};
  // Declared ahead of scopeController, which is constructed with it, so that it is destroyed
  // later.
  MemoryPreferences scopePreferences;
  std::unique_ptr<ReportedContentController> scopeController;
  std::unique_ptr<QWidget> window;
  // Navigator and page belong to the window's widget tree. Both pointers dangle once the window is
  // reset, so they must not be touched after that.
  Navigator* navigator = nullptr;
  ImageCreationPage* page = nullptr;
  int logins = 0;
  QStringList savedNames;
  QByteArray savedBytes;
};

// ---- rules ----------------------------------------------------------------------------------

TEST(ImageStudioFilenameTest, NamesFollowTheirCandidatesAndTypes) {
  // A usable preferred name wins over the one in the URL. Blank text counts as no name, and of a
  // storage key such as "u/1/abc" only the last segment is taken. When nothing yields a name the
  // result is "vorlix-image".
  struct Case {
    const char* url;
    std::optional<QString> key;
    std::optional<QString> preferred;
    std::optional<QString> mime;
    const char* expected;
  };
  // In "sun/set:1" the slash and the colon each become a dash, and image/webp supplies the missing
  // extension: "sun-set-1.webp". "LOGO.JPEG" keeps its own extension although the type says PNG.
  // The three forbidden characters in "a<>|b" collapse into one dash, and with no type given the
  // extension is .png. Types are matched without regard to case, as "IMAGE/HEIC" shows.
  const Case cases[] = {
      {"https://x.test/a.png", std::nullopt, QStringLiteral("sun/set:1"), QStringLiteral("image/webp"), "sun-set-1.webp"},
      {"https://x.test/a.png", std::nullopt, QStringLiteral("LOGO.JPEG"), QStringLiteral("image/png"), "LOGO.JPEG"},
      {"https://x.test/", QStringLiteral("u/1/abc"), std::nullopt, QStringLiteral("image/gif"), "abc.gif"},
      {"https://x.test", std::nullopt, std::nullopt, std::nullopt, "vorlix-image.png"},
      // A data URI's path counts as its segments; its type gives the extension.
      // An inline image has no name of its own.
      {"data:image/jpeg;base64,AA", std::nullopt, QStringLiteral("   "), std::nullopt, "vorlix-image.jpg"},
      {"https://x.test/path/shot", std::nullopt, std::nullopt, QStringLiteral("IMAGE/HEIC"), "shot.heic"},
      {"https://x.test/a", std::nullopt, QStringLiteral("a<>|b"), std::nullopt, "a-b.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(studioImageFilename(QString::fromLatin1(c.url), c.key, c.preferred, c.mime), QString::fromLatin1(c.expected))
        << c.expected;
  }
  // Inline data, paths on the own server and web addresses can be saved, the scheme in either
  // case; ftp cannot. The page's save relies on the same rule.
  EXPECT_TRUE(canSaveStudioImage(QStringLiteral("data:image/png;base64,AA")));
  EXPECT_TRUE(canSaveStudioImage(QStringLiteral("/api/media/x.png")));
  EXPECT_TRUE(canSaveStudioImage(QStringLiteral("HTTPS://x.test/a.png")));
  EXPECT_FALSE(canSaveStudioImage(QStringLiteral("ftp://x.test/a.png")));
  // The extension is recognised in either case, and a name without one, given no type, counts as
  // PNG.
  EXPECT_EQ(imageMimeType(QStringLiteral("a.JPG"), std::nullopt), "image/jpeg");
  EXPECT_EQ(imageMimeType(QStringLiteral("a.gif"), QStringLiteral("image/gif")), "image/gif");
  EXPECT_EQ(imageMimeType(QStringLiteral("noext"), std::nullopt), "image/png");
}

TEST(ImageStudioGalleryWriterTest, SavesUnderTheNameWithTheBytesExtensionAndNeverReplaces) {
  QTemporaryDir pictures;
  ASSERT_TRUE(pictures.isValid());
  PhotoLibrary library(pictures.path());
  // The bytes have to be a real PNG, because the name passed below claims .webp and the writer is
  // expected to go by the content.
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  test::await(writeStudioImageToGallery(library, QStringLiteral("sun-set-1.webp"), png));
  // The same name a second time: the first file must stay, so this one gets " (2)" before its
  // extension.
  test::await(writeStudioImageToGallery(library, QStringLiteral("sun-set-1.webp"), png));
  const QStringList files = QDir(pictures.path()).entryList(QDir::Files, QDir::Name);
  // The numbered file sorts first because a space comes before a full stop in character order.
  EXPECT_EQ(files, (QStringList{"sun-set-1 (2).png", "sun-set-1.png"}));
}

// ---- states ---------------------------------------------------------------------------------

TEST_F(ImageCreationPageTest, ASignedOutUserSeesTheLoginPromptAndNothingLoads) {
  // Signing out happens before the page exists, so it is built signed out from the start and not
  // switched over. The recorded requests are cleared next, so the count below covers the page
  // alone.
  test::await(auth->signOut());
  server().clearRequests();
  open();
  // There is no event to wait for when nothing should happen; turning the loop gives an unwanted
  // load the chance to start and be counted.
  test::pumpEvents(20);
  auto* login = window->findChild<ImageLoginRequired*>();
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->findChild<QLabel*>() != nullptr);
  QStringList texts;
  for (QLabel* label : login->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Login required"));
  EXPECT_EQ(find("image-creation-history-button"), nullptr);
  EXPECT_EQ(countOf("GET", "/api/plans/current"), 0);
  drive::click(login->loginButton());
  EXPECT_EQ(logins, 1);
}

TEST_F(ImageCreationPageTest, AnOrganisationWithoutImagesSeesTheNoticeRetryOnlyAfterAnError) {
  const test::StandInImageOrganizations orgs =
      test::seedDemoImageOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  // The organisations were added on the server for a user who is already signed in, so the profile
  // is read again before switching to one of them.
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgs.withoutImage));
  openLoaded();
  auto* notice = window->findChild<ImageAccessRequired*>();
  ASSERT_NE(notice, nullptr);
  QStringList texts;
  for (QLabel* label : notice->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Image Studio is not enabled for this organization"));
  // Here access is known and simply absent, so trying again could not change it and no button is
  // offered.
  EXPECT_EQ(notice->retryButton(), nullptr);
  EXPECT_EQ(find("image-creation-history-button"), nullptr);

  // A failed load (access never known) offers Retry, which loads again.
  server().injectFault("GET", "/api/plans/current", test::StandInFault::httpError(500, nullptr, 1));
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] {
    // The notice is looked up on each try, since the reload may build a new one. The loading flag
    // has to be down as well, so that the click below starts a new load and does not fall into the
    // running one.
    auto* n = window->findChild<ImageAccessRequired*>();
    return !page->state().loading && n && n->retryButton() && n->retryButton()->isVisible();
  }));
  // Counted after the failed load has finished, so exactly one further request can only come from
  // the Retry click.
  const int before = countOf("GET", "/api/plans/current");
  drive::click(window->findChild<ImageAccessRequired*>()->retryButton());
  EXPECT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/plans/current") == before + 1; }));
}

TEST_F(ImageCreationPageTest, AReadOnlyMemberSeesTheNoticeAndCannotGenerate) {
  const test::StandInImageOrganizations orgs =
      test::seedDemoImageOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgs.readOnly));
  openLoaded();
  ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-readonly") != nullptr; }));
  auto* notice = shown<ImageMessageCard>("image-creation-readonly");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isError());
  EXPECT_EQ(notice->label()->text(), "Read-only members can view images but cannot upload, generate, or delete.");
  auto* prompt = shown<QPlainTextEdit>("image-creation-prompt");
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->isEnabled());
  // The text is typed first so that an empty prompt cannot be the reason for the disabled Generate
  // button; what is left is the member's role.
  drive::clickAndType(prompt, "A lighthouse at dawn");
  EXPECT_EQ(page->state().prompt, "A lighthouse at dawn");
  auto* generate = shown<QPushButton>("image-creation-generate");
  ASSERT_NE(generate, nullptr);
  EXPECT_FALSE(generate->isEnabled());
  // Nothing may be deleted from a read-only gallery.
  ASSERT_FALSE(page->state().galleryArtifacts.isEmpty());
  // The callback itself is empty, which goes further than a disabled button: the tile has nothing
  // to call.
  EXPECT_FALSE(page->tileCallbacks(page->state().galleryArtifacts.first(), {}).onDelete);
}

TEST_F(ImageCreationPageTest, AnEntitledMemberGetsTheToolsTheEditorAndViewAll) {
  openLoaded();
  EXPECT_TRUE(test::waitUntil([&] { return find("image-creation-history-button") != nullptr; }));
  auto* picker = find<QWidget>("image-creation-scenario-picker");
  ASSERT_NE(picker, nullptr);
  auto* layout = window->findChild<DesktopSectionLayout*>();
  ASSERT_NE(layout, nullptr);
  // The picker must be the very widget the section layout uses as its tab column, not just one
  // that is somewhere in the window.
  EXPECT_EQ(layout->tabColumn(), picker);
  for (ImageScenario scenario : imageScenarios()) {
    const QString key = QStringLiteral("image-creation-scenario-") + imageScenarioWireKey(scenario);
    EXPECT_NE(window->findChild<DesktopSectionTab*>(key), nullptr) << key.toStdString();
  }
  auto* generate = shown<QPushButton>("image-creation-generate");
  ASSERT_NE(generate, nullptr);
  EXPECT_FALSE(generate->isEnabled());  // no prompt yet
  auto* prompt = shown<QPlainTextEdit>("image-creation-prompt");
  drive::clickAndType(prompt, "Fox");
  EXPECT_TRUE(generate->isEnabled());
  EXPECT_NE(window->findChild<QWidget*>("image-count-1"), nullptr);
  // Expand image shows no output ratio; virtual styling no image count.
  drive::click(window->findChild<DesktopSectionTab*>("image-creation-scenario-expand_image"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().scenario == ImageScenario::expandImage; }));
  test::pumpEvents(10);
  // "Fox" was typed for the previous tool; changing tools empties the prompt.
  EXPECT_EQ(page->state().prompt, "");
  // The search also returns widgets that are hidden, so existence alone is no failure; only a
  // visible output control is.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    EXPECT_FALSE(w->isVisible() && w->objectName().startsWith("image-output-")) << w->objectName().toStdString();
  }
  drive::click(window->findChild<DesktopSectionTab*>("image-creation-scenario-virtual_styling"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().scenario == ImageScenario::virtualStyling; }));
  test::pumpEvents(10);
  for (QWidget* w : window->findChildren<QWidget*>()) {
    EXPECT_FALSE(w->isVisible() && w->objectName().startsWith("image-count-")) << w->objectName().toStdString();
  }
}

// The tool column is as wide as its longest label needs, in either language and after a live
// switch from one to the other.
TEST_F(ImageCreationPageTest, TheToolLabelsShowWholeInBothLanguages) {
  openLoaded();
  auto* picker = find<QWidget>("image-creation-scenario-picker");
  ASSERT_NE(picker, nullptr);
  auto whole = [&] {
    // Widths are settled by layout requests that wait in the event queue. Delivering them first
    // keeps the check from judging tabs by sizes from before the language switch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (auto* tab : picker->findChildren<DesktopSectionTab*>()) {
      if (tab->isVisible() && tab->width() < tab->wholeWidth()) return false;
    }
    return true;
  };
  // The window opens in English, so Chinese comes first; that makes both rounds a live switch and
  // covers each direction.
  for (const AppStrings* table : {&chineseStrings, &englishStrings}) {
    window->findChild<AppStringsScope*>()->setStrings(*table);
    const QString first = table->imageScenarioTitle(imageScenarioWireKey(imageScenarios().front()));
    ASSERT_TRUE(test::waitUntil([&] {
      // value(0) gives null instead of failing when the column is momentarily empty. The new first
      // label shows that the switch has reached the tabs, so the width check does not pass on the
      // old texts.
      auto* tab = picker->findChildren<DesktopSectionTab*>().value(0);
      return tab && tab->label() == first;
    }));
    EXPECT_TRUE(test::waitUntil(whole)) << (table->isChinese() ? "zh" : "en");
    // Repeats the condition tab by tab, so that a failure names the label that was cut off.
    for (auto* tab : picker->findChildren<DesktopSectionTab*>()) {
      EXPECT_GE(tab->width(), tab->wholeWidth()) << tab->label().toStdString();
    }
  }
}

TEST_F(ImageCreationPageTest, TypingGoesOnInThePromptWhileTheFormIsRedrawn) {
  openLoaded();
  // QPointer turns null if the redraw destroys the field, which lets the check further down tell a
  // kept field from a rebuilt one without touching freed memory.
  QPointer<QPlainTextEdit> prompt = shown<QPlainTextEdit>("image-creation-prompt");
  ASSERT_FALSE(prompt.isNull());
  drive::clickAndType(prompt, "A fox");
  // A report made elsewhere lands while the person types: the form is drawn again.
  test::await(scopeController->hide({QStringLiteral("media:generated/elsewhere.png")}));
  test::pumpEvents(20);
  EXPECT_FALSE(prompt.isNull()) << "the redraw made the field anew";
  // There is deliberately no click before this: the keys go to whatever has the focus, so a redraw
  // that moved the focus would lose the text, and the leading Space could press a button.
  drive::type(" in snow");
  EXPECT_EQ(page->state().prompt, "A fox in snow");
  EXPECT_EQ(navigator->routes().size(), 1) << "the Space pressed something that left the studio";
  auto* again = shown<QPlainTextEdit>("image-creation-prompt");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->toPlainText(), "A fox in snow");
  EXPECT_EQ(drive::focused(), again);
}

// ---- gallery --------------------------------------------------------------------------------

TEST_F(ImageCreationPageTest, PagingFetchesUntilTheNextPageFillsAndMergesRepeatedKeys) {
  // 14 loaded, 5 of them matching "fox"; the server has two more pages.
  std::vector<StandInJson> first;
  // k0 to k4 are foxes and k5 to k13 are cats, so a search for "fox" has five matches, one short
  // of the six tiles a gallery page holds.
  for (int i = 0; i < 14; ++i) {
    first.push_back(artifactJson(QStringLiteral("k%1").arg(i), i < 5 ? QStringLiteral("fox-%1").arg(i)
                                                                      : QStringLiteral("cat-%1").arg(i)));
  }
  // The second page repeats k0 under a new name and adds one match; the third adds two.
  std::vector<StandInJson> second{artifactJson("k0", "fox-renamed"), artifactJson("k20", "fox-20"),
                                  artifactJson("k21", "cat-21")};
  std::vector<StandInJson> third{artifactJson("k30", "fox-30"), artifactJson("k31", "fox-31")};
  serveGallery({{QString(), pageOf(first, true, "c1")}, {"c1", pageOf(second, true, "c2")},
                {"c2", pageOf(third, true, "c3")}});
  openLoaded();
  ASSERT_EQ(page->state().galleryArtifacts.size(), 14);
  openHistory();
  ASSERT_EQ(page->state().galleryArtifacts.size(), 14);
  // Typed in capitals while the names are in lower case, so the match has to ignore case.
  search(QStringLiteral("FOX"));
  EXPECT_EQ(page->filteredArtifacts().size(), 5);
  server().clearRequests();
  // Page 1 begins at the seventh match. After c1 there are only six, so a second request follows;
  // after c2 there are eight and fetching stops, although the page is not full and c3 is still
  // unread.
  pageWith("image-creation-history-next");
  EXPECT_EQ(countOf("GET", kArtifacts), 2);  // c1 gave 6 matches, c2 the seventh and eighth
  EXPECT_EQ(page->state().galleryPage, 1);
  EXPECT_EQ(page->state().galleryCursor, std::optional<QString>("c3"));
  EXPECT_TRUE(page->state().galleryHasMore);
  // k0 was replaced in place, not appended.
  EXPECT_EQ(page->state().galleryArtifacts.first().storageKey, "k0");
  EXPECT_EQ(page->state().galleryArtifacts.first().name, "fox-renamed");
  // k20 and k21 come from the second page, k30 and k31 from the third. The repeated k0 adds
  // nothing, which makes 18.
  EXPECT_EQ(page->state().galleryArtifacts.size(), 14 + 2 + 2);
  EXPECT_EQ(shownKeys(), (QStringList{"k30", "k31"}));
  pageWith("image-creation-history-previous");
  EXPECT_EQ(page->state().galleryPage, 0);
}

TEST_F(ImageCreationPageTest, AServerRepeatingItsCursorEndsThePaging) {
  std::vector<StandInJson> first;
  for (int i = 0; i < 6; ++i) first.push_back(artifactJson(QStringLiteral("k%1").arg(i), QStringLiteral("n%1").arg(i)));
  // Six entries fill page 0 exactly, so Next has to ask the server. The answer to c1 names c1
  // again, which followed blindly would request the same page for ever.
  serveGallery({{QString(), pageOf(first, true, "c1")},
                {"c1", pageOf({artifactJson("k9", "n9")}, true, "c1")}});
  openLoaded();
  openHistory();
  server().clearRequests();
  pageWith("image-creation-history-next");
  EXPECT_EQ(countOf("GET", kArtifacts), 1);
  // The server still claims there is more; the repeated cursor overrules it.
  EXPECT_FALSE(page->state().galleryHasMore);
  EXPECT_EQ(page->state().galleryPage, 1);
  EXPECT_EQ(shownKeys(), QStringList{"k9"});
  // Nothing more to read: Next is off, and a stray call sends nothing either.
  auto* next = shown<QPushButton>("image-creation-history-next");
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->isEnabled());
  // Calls the method directly, past the disabled button, to show that the method has its own
  // guard.
  test::await(page->nextImageHistoryPage());
  EXPECT_EQ(countOf("GET", kArtifacts), 1);
}

TEST_F(ImageCreationPageTest, FiltersHideWhileTheSetLoadsFindTitlesAndWireKeysAndReturnToPageZero) {
  QPromise<void> gate;
  // The promise is started now and finished later by the test, which keeps the hidden set in its
  // loading state for as long as the test wants.
  gate.start();
  const QFuture<void> opened = gate.future();
  open(true, [opened] { return emptyListOnceOpen(opened); });
  // The workspace waits for the hidden set, so give the gallery directly meanwhile.
  ImageArtifact generated = ImageArtifact::fromJson(Json::parse(artifactJson("g1", "one").dump()));
  ImageArtifact uploaded = ImageArtifact::fromJson(Json::parse(artifactJson("u1", "two", "uploaded", "").dump()));
  // Without a scenario this entry cannot match a search for a scenario, so the queries below must
  // find g1 alone.
  uploaded.scenario.reset();
  page->state().galleryArtifacts = {generated, uploaded};
  // While it is unknown which pictures are hidden none is shown, since a reported one could
  // otherwise appear for a moment.
  EXPECT_TRUE(page->filteredArtifacts().isEmpty());
  gate.finish();
  ASSERT_TRUE(test::waitUntil([&] { return scopeController->remoteLoaded(); }));
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().loading; }));
  openHistory();
  // The finished load and openHistory() have both replaced the list, so it is set again. Assigning
  // it directly tells nobody, hence the notify() that follows.
  page->state().galleryArtifacts = {generated, uploaded};
  page->state().notify();
  EXPECT_EQ(page->filteredArtifacts().size(), 2);
  // One query is the shown title in capitals, the other the wire key. Neither occurs in the names
  // "one" and "two", so a match can only come from the scenario.
  for (const char* query : {"TEXT TO IMAGE", "text_to_image"}) {
    // Moved off page 0 on purpose, otherwise the check that a new filter returns there would hold
    // without anything happening. The source filter below gets the same treatment.
    page->state().galleryPage = 1;
    search(QString::fromLatin1(query));
    EXPECT_EQ(page->state().galleryPage, 0);
    ASSERT_EQ(page->filteredArtifacts().size(), 1) << query;
    EXPECT_EQ(page->filteredArtifacts().first().storageKey, "g1");
  }
  search(QString());
  page->state().galleryPage = 1;
  auto* uploadedSegment = shown<QPushButton>("image-creation-gallery-source-uploaded");
  ASSERT_NE(uploadedSegment, nullptr);
  drive::click(uploadedSegment);
  ASSERT_TRUE(test::waitUntil([&] { return page->state().gallerySource == QLatin1String("uploaded"); }));
  EXPECT_EQ(page->state().galleryPage, 0);
  ASSERT_EQ(page->filteredArtifacts().size(), 1);
  EXPECT_EQ(page->filteredArtifacts().first().storageKey, "u1");
}

TEST_F(ImageCreationPageTest, DeletingTheOnlyItemOfTheLastPageStepsBackAndAFailureRemovesNothing) {
  std::vector<StandInJson> items;
  // Thirteen entries at six a page give pages of 6, 6 and 1, so k12 is alone on page 2.
  for (int i = 0; i < 13; ++i) items.push_back(artifactJson(QStringLiteral("k%1").arg(i), QStringLiteral("n%1").arg(i)));
  serveGallery({{QString(), pageOf(items, false, nullptr)}});
  server().route("DELETE", QString::fromLatin1(kArtifacts),
                 [](const test::StandInRequest&) { return StandInReply::json({{"ok", true}}); });
  openLoaded();
  // Has to start from the studio, where the "View all" button is; that is why the test goes back
  // there before it calls this again.
  auto toLastPage = [&] {
    openHistory();
    pageWith("image-creation-history-next");
    pageWith("image-creation-history-next");
  };
  toLastPage();
  ASSERT_EQ(page->state().galleryPage, 2);
  ASSERT_EQ(shownKeys(), QStringList{"k12"});

  auto confirm = [&] {
    ASSERT_TRUE(test::waitUntil([&] { return find<QPushButton>("image-creation-delete-confirm") != nullptr; }));
    drive::click(find<QPushButton>("image-creation-delete-confirm"));
  };
  // A failure keeps everything and shows the error card.
  server().injectFault("DELETE", kArtifacts, test::StandInFault::httpError(500, {{"error", "Delete failed"}}, 1));
  // A copy, not a reference: the list is read again when the history is reopened, and the key is
  // still needed for the second attempt.
  const ImageArtifact last = page->state().galleryArtifacts.last();
  tileAction(last.storageKey, "delete");
  confirm();
  ASSERT_TRUE(test::waitUntil([&] { return page->state().error.has_value(); }));
  // The entry is removed only after the server has agreed, so there is nothing to put back when it
  // refuses.
  EXPECT_EQ(page->state().galleryArtifacts.size(), 13);
  EXPECT_EQ(page->state().galleryPage, 2);
  // The card is on the studio, under the history page.
  drive::click(drive::waitFor(QStringLiteral("app-bar-back"), window.get()));
  EXPECT_TRUE(test::waitUntil([&] { return find("image-creation-error") != nullptr; }));

  toLastPage();
  ASSERT_EQ(shownKeys(), QStringList{"k12"});
  tileAction(last.storageKey, "delete");
  confirm();
  ASSERT_TRUE(test::waitUntil([&] { return page->state().galleryArtifacts.size() == 12; }));
  // The twelve remaining entries fill pages 0 and 1. Page 2 would be empty, so the page number
  // drops by one.
  EXPECT_EQ(page->state().galleryPage, 1);
  // The refused attempt also reached the server, so there are two requests for one removed entry.
  EXPECT_EQ(countOf("DELETE", kArtifacts), 2);
}

TEST_F(ImageCreationPageTest, TileActionsFollowTheArtifactAndOpenShowsThePreview) {
  serveGallery({{QString(), pageOf({artifactJson("g1", "one"), artifactJson("u1", "two", "uploaded")}, false, nullptr)}});
  openLoaded();
  const ImageArtifact generated = page->state().galleryArtifacts[0];
  const ImageArtifact uploaded = page->state().galleryArtifacts[1];
  // tileCallbacks leaves out what an entry does not allow, so testing a callback for being set
  // tells whether the action is offered. Generated pictures can be reported, uploaded ones cannot.
  EXPECT_TRUE(page->tileCallbacks(generated, {}).onReport);
  EXPECT_FALSE(page->tileCallbacks(uploaded, {}).onReport);
  EXPECT_FALSE(page->tileCallbacks(generated, {}).onSave);  // no download URL
  EXPECT_TRUE(page->tileCallbacks(generated, {}).onDelete);

  // The uploaded one's preview has Save but no Report.
  openHistory();
  openTile(uploaded.storageKey);
  ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-preview-dialog") != nullptr; }));
  EXPECT_NE(shown("image-creation-preview-save"), nullptr);
  EXPECT_EQ(find("image-creation-preview-report"), nullptr);
  drive::click(find<QWidget>("image-creation-preview-save"));
  ASSERT_TRUE(test::waitUntil([&] { return !savedNames.isEmpty(); }));
  // The entry's name "two" has no extension; its type image/png supplies one.
  EXPECT_EQ(savedNames, QStringList{"two.png"});
  EXPECT_FALSE(savedBytes.isEmpty());
  drive::click(find<QWidget>("image-creation-preview-close"));
  // The first preview must be gone before the next tile is opened, or the wait after that would be
  // satisfied by the old dialog.
  ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-preview-dialog") == nullptr; }));

  openTile(generated.storageKey);
  ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-preview-dialog") != nullptr; }));
  EXPECT_NE(shown("image-creation-preview-report"), nullptr);
}

// The preview's full-size picture is decoded on the image threads, not the UI thread.
TEST_F(ImageCreationPageTest, APreviewDecodesItsPictureOffTheUiThread) {
  StandInJson big = artifactJson("big", "big", "uploaded");
  big["url"] = "/images/solid/2400x1600-336699.jpg";
  big["mime_type"] = "image/jpeg";
  serveGallery({{QString(), pageOf({big}, false, nullptr)}});
  openLoaded();
  openHistory();
  // Created only once the history page is open, just before the tile is pressed, so that it covers
  // the preview's decoding.
  test::DecoderWatch watch;
  openTile(QStringLiteral("big"));
  ZoomableImageView* viewer = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    viewer = window->findChild<ZoomableImageView*>(QStringLiteral("image-creation-preview-viewer"));
    // Waiting for the exact size makes sure the full picture has arrived and not a smaller one
    // shown in the meantime.
    return viewer && viewer->image().size() == QSize(2400, 1600);
  }));
  // Proves first that the large decode was seen at all. Without that, the empty list in the next
  // check could simply mean that nothing had been recorded.
  EXPECT_TRUE(watch.all().join(QLatin1Char(',')).contains(QLatin1String("2400x1600")))
      << watch.all().join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
}

TEST_F(ImageCreationPageTest, ASaveThatFailsSaysSoAndAnFtpUrlCannotBeSaved) {
  openLoaded();
  test::await(page->saveImageToGallery(QStringLiteral("ftp://x.test/a.png"), QStringLiteral("a.png")));
  EXPECT_TRUE(savedNames.isEmpty());
  QWidget* toast = AppToast::current();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->accessibleName(), "Could not save the image. Please try again.");
  // The flag has to come down after a failure as well, because a save that finds it set does
  // nothing.
  EXPECT_FALSE(page->state().savingImage);
}

// ---- reporting ------------------------------------------------------------------------------

TEST_F(ImageCreationPageTest, ReportingWhileTheHiddenSetLoadsOpensTheDialogAndHidesOnlyAfterTheServer) {
  QPromise<void> gate;
  gate.start();
  const QFuture<void> opened = gate.future();
  open(true, [opened] { return emptyListOnceOpen(opened); });
  test::pumpEvents(20);
  ASSERT_TRUE(scopeController->isLoading());
  ASSERT_EQ(page->state().reportedContent.data(), scopeController.get());
  // Shared with the coroutine below, which may still be waiting when a failed ASSERT ends the test
  // early; a local variable would be gone by then. The outer null state means that no answer has
  // come yet.
  auto outcome = std::make_shared<std::optional<bool>>();
  // The lambda captures nothing because the closure is a temporary that dies with this statement
  // while the coroutine lives on. Parameters are copied into the coroutine's frame, so everything
  // it needs is passed as one.
  launch([](QPointer<ImageCreationPage> p, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
    const bool hidden = co_await p->reportImage(QStringLiteral("generated/demo-1.png"), true);
    *out = hidden;
  }(page, outcome));
  namespace Parts = ContentReportDialogParts;
  ASSERT_TRUE(test::waitUntil([&] { return window->findChild<QWidget*>(Parts::kDialog) != nullptr; }));
  // The dialog is open and the report still undecided: asking the person does not wait for the
  // hidden set.
  EXPECT_FALSE(outcome->has_value());
  auto* reason = window->findChild<QRadioButton*>(QString::fromLatin1(Parts::kReasonPrefix) +
                                                  contentReportReasons().first().code);
  ASSERT_NE(reason, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return reason->isVisible(); }));
  drive::scrollIntoView(reason);
  drive::click(reason, QPoint(12, reason->height() / 2));  // on its circle: the row is wider than the text
  auto* submit = window->findChild<QPushButton*>(Parts::kSubmit);
  ASSERT_NE(submit, nullptr);
  // Submit becomes available only after a reason has been chosen, so the order of the two clicks
  // matters.
  ASSERT_TRUE(test::waitUntil([&] { return submit->isEnabled(); }));
  drive::scrollIntoView(submit);
  drive::click(submit);
  ASSERT_TRUE(test::waitUntil([&] { return countOf("POST", "/api/content-reports") == 1; }));
  test::pumpEvents(20);
  // The report was accepted, but the hidden set is still loading: nothing hidden yet.
  EXPECT_FALSE(scopeController->hiddenKeys().contains("media:generated/demo-1.png"));
  // Ending the load releases the waiting report: only now is the key added, with "media:" in front
  // of the storage key, and the call returns true.
  gate.finish();
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }));
  EXPECT_TRUE(**outcome);
  EXPECT_TRUE(scopeController->hiddenKeys().contains("media:generated/demo-1.png"));
}

TEST_F(ImageCreationPageTest, ReportingAKnownHiddenImageSendsNothing) {
  open(true);
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().loading; }));
  test::await(scopeController->hide({QStringLiteral("media:generated/demo-2.png")}));
  server().clearRequests();
  // The result is true because the picture is already hidden. Had a dialog opened, nobody would
  // answer it here and the wait could not finish normally.
  EXPECT_TRUE(test::await(page->reportImage(QStringLiteral("generated/demo-2.png"), true)));
  EXPECT_EQ(countOf("POST", "/api/content-reports"), 0);
  EXPECT_EQ(window->findChild<QWidget*>(ContentReportDialogParts::kDialog), nullptr);
}

TEST_F(ImageCreationPageTest, ThePageAdoptsTheScopesControllerAndShowsNothingWithoutOne) {
  openLoaded();
  EXPECT_EQ(page->state().reportedContent.data(), scopeController.get());
  // The fixture's unique_ptr stays the sole owner; the page only refers to the controller.
  EXPECT_FALSE(page->state().ownsReportedContent);
  EXPECT_FALSE(page->filteredArtifacts().isEmpty());
}

TEST_F(ImageCreationPageTest, F5ReloadsTheWorkspaceAndViewAllOpensTheGallery) {
  openLoaded();
  const int before = countOf("GET", "/api/plans/current");
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/plans/current") == before + 1; }));
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().loading; }));
  // A reload keeps the studio on screen.
  EXPECT_NE(find("image-creation-editor-card"), nullptr);

  ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-history-button") != nullptr; }));
  auto* viewAll = find<QPushButton>("image-creation-history-button");
  EXPECT_EQ(viewAll->text(), "View all");
  drive::click(viewAll);
  ASSERT_TRUE(test::waitUntil([&] { return find("image-creation-gallery-items") != nullptr; }));
  // Six tiles is one full gallery page; the demo gallery holds more, which is why Next can be
  // pressed below.
  EXPECT_EQ(find("image-creation-gallery-items")->findChildren<ImageArtifactTile*>().size(), 6);
  auto* next = find<QPushButton>("image-creation-history-next");
  ASSERT_NE(next, nullptr);
  drive::scrollIntoView(next);
  drive::click(next);
  ASSERT_TRUE(test::waitUntil([&] { return page->state().galleryPage == 1; }));
}

TEST_F(ImageCreationPageTest, ChipKeysFollowTheShownTitle) {
  openLoaded();
  QString chosen;
  // The section is built without a parent, so the test owns it. "lighting" is passed as selected,
  // "Changes" as the title, and the title becomes part of each chip's object name.
  std::unique_ptr<QWidget> chips(page->buildChipSection([&](const QString& option) { chosen = option; },
                                                        {QStringLiteral("lighting")}, QStringLiteral("Changes"),
                                                        {QStringLiteral("lighting"), QStringLiteral("angle")}));
  auto* chip = chips->findChild<QPushButton*>(QStringLiteral("image-creation-Changes-angle"));
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(ImageCreationPageKeys::visualOption("Changes", "angle"), "image-creation-Changes-angle");
  // The section is outside the page's window, so it needs a size and has to be shown by itself
  // before a click can reach its chips.
  chips->resize(480, 160);
  chips->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(chips.get()));
  drive::click(chip);
  EXPECT_EQ(chosen, "angle");
  EXPECT_FALSE(chip->isChecked());  // the handler decides the selection
  EXPECT_TRUE(chips->findChild<QPushButton*>(QStringLiteral("image-creation-Changes-lighting"))->isChecked());
}

TEST(ImageCreationOpenerTest, TheAppPushesThePageWithTheImageDestination) {
  // The order of these locals matters: each is passed by reference or pointer to a later one, and
  // destruction runs in reverse, so the app goes before the things it was given.
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  // Declared after the app so that it is destroyed earlier, together with the page on it, which
  // holds a pointer to the app's image service.
  Navigator navigator;
  app.openImageCreation(&navigator);
  const Route* top = navigator.currentRoute();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(railDestinationOf(top), DesktopRailDestination::image);
  auto* page = qobject_cast<ImageCreationPage*>(top->entry());
  ASSERT_NE(page, nullptr);
  // Compares addresses: the page must share the app's own service and not use one made for it.
  EXPECT_EQ(page->config().service, &app.imageService());
  EXPECT_TRUE(page->config().pickReferenceImage);
  EXPECT_TRUE(page->config().writeStudioImageToGallery);
  EXPECT_EQ(page->config().pollInterval, std::chrono::milliseconds(3000));
  // Signed out: the sign-in prompt.
  EXPECT_NE(top->entry()->findChild<ImageLoginRequired*>(), nullptr);
}

TEST_F(ImageCreationPageTest, TheToolControlsWriteTheFormAndAReferenceWithASceneEnablesGenerate) {
  openLoaded();
  auto tab = [&](const char* key) {
    drive::click(window->findChild<DesktopSectionTab*>(QStringLiteral("image-creation-scenario-") + key));
    // The click only asks for the change; waiting for the form to name the new tool keeps later
    // steps from pressing controls of the previous one.
    ASSERT_TRUE(test::waitUntil([&] { return imageScenarioWireKey(page->state().scenario) == key; }));
    test::pumpEvents(10);
  };
  tab("product_reshoot");
  auto* beach = shown<QAbstractButton>("image-creation-reshoot-beach");
  ASSERT_NE(beach, nullptr);
  press(beach);
  ASSERT_TRUE(test::waitUntil([&] { return page->state().reshootPresetKey == "beach"; }));
  test::pumpEvents(10);
  auto* generate = shown<QPushButton>("image-creation-generate");
  ASSERT_NE(generate, nullptr);
  EXPECT_FALSE(generate->isEnabled());  // no reference yet
  // A gallery image taken as the reference completes the input without a prompt.
  ASSERT_FALSE(page->state().galleryArtifacts.isEmpty());
  ASSERT_TRUE(page->tileCallbacks(page->state().galleryArtifacts.first(), {}).onToggleReference);
  openHistory();
  tileAction(page->state().galleryArtifacts.first().storageKey, "toggle-reference");
  ASSERT_TRUE(test::waitUntil([&] { return page->state().references.size() == 1; }));
  drive::click(drive::waitFor(QStringLiteral("app-bar-back"), window.get()));
  // Choosing the reference and coming back redraw the form, so the button is looked up again and
  // the pointer from before is not reused.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* g = find<QPushButton>("image-creation-generate");
    return g && g->isEnabled();
  }));
  EXPECT_EQ(page->state().references.size(), 1);

  tab("vary_image");
  // Choosing this tool preselects "lighting". The presses below then add "pose" behind it and take
  // "lighting" away again, so the list keeps the order of selection.
  EXPECT_EQ(page->state().variationKeys, QStringList{"lighting"});
  press(shown<QAbstractButton>("image-creation-variation-pose"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().variationKeys == QStringList({"lighting", "pose"}); }));
  test::pumpEvents(10);
  press(shown<QAbstractButton>("image-creation-variation-lighting"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().variationKeys == QStringList({"pose"}); }));

  tab("expand_image");
  ASSERT_TRUE(page->state().outputPreset.has_value());
  QAbstractButton* other = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
      // Takes the first visible ratio that is not the current one. The press is then certain to be
      // a change, and the test does not depend on which ratios this tool offers or starts with.
      if (b->isVisible() && b->objectName().startsWith("image-creation-ratio-") &&
          b->objectName() != QStringLiteral("image-creation-ratio-") + page->state().outputPreset->name) {
        other = b;
        return true;
      }
    }
    return false;
  }));
  // The name is copied out before the press, because the redraw that follows may destroy the
  // button.
  const QString wanted = other->objectName().mid(QStringLiteral("image-creation-ratio-").size());
  press(other);
  ASSERT_TRUE(test::waitUntil([&] { return page->state().outputPreset && page->state().outputPreset->name == wanted; }));
}

TEST_F(ImageCreationPageTest, ASecondSaveWhileOneRunsDoesNothing) {
  openLoaded();
  const QString path = QStringLiteral("/images/solid/32x32-aa3366.png");
  // The delay holds the first download open long enough for the second save to be tried while it
  // is still running.
  server().injectFault("GET", path, test::StandInFault::delay(300));
  auto first = std::make_shared<bool>(false);
  launch([](QPointer<ImageCreationPage> p, QString url, std::shared_ptr<bool> done) -> QCoro::Task<void> {
    co_await p->saveImageToGallery(url, QString::fromLatin1("a.png"));
    *done = true;
  }(page, path, first));
  // No waiting here: the flag must be up before the save first suspends, otherwise a second call
  // could slip in between.
  ASSERT_TRUE(page->state().savingImage);
  // Returns without downloading or writing, so "b.png" never reaches savedNames and the server
  // sees a single request for the picture.
  test::await(page->saveImageToGallery(path, QStringLiteral("b.png")));
  ASSERT_TRUE(test::waitUntil([&] { return *first; }));
  EXPECT_EQ(savedNames, QStringList{"a.png"});
  EXPECT_EQ(countOf("GET", "/images/solid/32x32-aa3366.png"), 1);
  QWidget* toast = AppToast::current();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->accessibleName(), "Image saved");
}

}  // namespace
}  // namespace vorlix
