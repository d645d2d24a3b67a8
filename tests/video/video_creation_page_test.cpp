// The product-video page as a person uses it, against the stand-in platform: access, loading,
// the two layouts and the settings card; its rules and failure texts as tables.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "app/core/async/launch.h"
#include "app/core/config.h"
#include "app/core/errors.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_page_rules.h"
#include "app/platform/desktop/desktop_chat_layout.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/system_appearance.h"
#include "app/platform/url_launcher.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/screen_lint.h"
#include "tests/support/test_driver.h"
#include "tests/video/video_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInReply;

// Stands in for the remote list of reported content. The entry is a storage key with a "media:"
// prefix, so it matches the preview whose key is "generated/hidden.mp4" and leaves
// "generated/shown.mp4" alone.
QCoro::Task<QStringList> hiddenKeys() {
  QStringList keys{QString::fromLatin1("media:generated/hidden.mp4")};
  co_return keys;
}

// The four paths are used both to inject faults and to count requests, so a test can tell how far
// a load got: a load that stops at the plan leaves the other three counts at zero.
constexpr char kPlan[] = "/api/plans/current";
constexpr char kCatalog[] = "/api/media/models";
constexpr char kHistory[] = "/api/media/video-generations";
constexpr char kArtifacts[] = "/api/media/artifacts";

class VideoCreationPageTest : public test::VideoFixture {
 protected:
  void SetUp() override {
    test::VideoFixture::SetUp();
    theme.install(qApp);
  }

  void TearDown() override {
    // The window goes first because the page in it was given raw pointers to the fixture's session
    // and service and to the launcher, and the window was set up by the theme controller. All of
    // these must outlive the page.
    window.reset();
    theme.uninstall();
    test::VideoFixture::TearDown();
  }

  // Returns without waiting for the load, so a test can look at the page while requests are still
  // running. Calling it again replaces the window, and pointers taken from the earlier page are
  // dead from then on.
  VideoCreationPage* open(int width = 1100, const AppStrings& table = englishStrings, bool withPlans = false) {
    window = std::make_unique<QWidget>();
    window->resize(width, 900);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    // With no margins the page is as wide as the window. The width tests depend on this, since
    // they compare the body's width with the number passed to resize().
    layout->setContentsMargins(0, 0, 0, 0);
    VideoCreationPageConfig config;
    config.authSession = auth.get();
    config.service = service.get();
    config.onLogin = [this] { ++logins; };
    // The callback is left unset unless asked for, because the page decides by its presence
    // whether the access card gets a "Manage plan" button.
    if (withPlans) config.onOpenPlans = [this] { ++plans; };
    config.urlLauncher = &launcher;
    page = new VideoCreationPage(std::move(config));
    // Adding the page to the layout makes it a child of the window, so the window owns it and the
    // page member is only a borrowed pointer that dangles after window.reset().
    layout->addWidget(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return page;
  }

  VideoCreationPage* openLoaded(int width = 1100) {
    open(width);
    // The end of loading alone is not enough: a load that failed also ends, but with no video
    // model selected. Asking for both means the tests that start here have a filled page.
    EXPECT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->selectedVideoModel().has_value(); }));
    EXPECT_TRUE(settledLayout());
    return page;
  }

  // The layout the body's width asks for is the one shown.
  bool settledLayout() {
    // The body is looked up once, before the wait. If it is not there, the condition stays false
    // and the wait ends in a failure instead of a null access. The last part of the condition also
    // asks for one of the two layout widgets, because the flag could already be right while the
    // widgets are still being exchanged.
    QWidget* body = find<QWidget>("video-creation-body");
    return test::waitUntil([&] {
      return body && page->isDesktopLayout() == (body->width() >= 860) &&
             (find<QWidget>("video-creation-desktop") || find<QWidget>("video-creation-compact"));
    });
  }

  void resizeTo(int width) {
    window->resize(width, 900);
    // The body has to take its new width before settledLayout() is asked, or the old width and the
    // old layout would agree with each other and the wait would end too early. The page must
    // already show its body, since the lookup here is not checked for null.
    EXPECT_TRUE(test::waitUntil([&] { return find<QWidget>("video-creation-body")->width() == width; }));
    EXPECT_TRUE(settledLayout());
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    // The type is part of the search: a widget with the right name but another class gives null. A
    // closed window gives null too, so a wait can go on asking without a check of its own.
    return window ? window->findChild<T*>(name) : nullptr;
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return find<T>(QString::fromLatin1(name));
  }
  QString labelText(const char* name) const {
    auto* label = find<QLabel>(name);
    // The marker text makes an absent label show up as a readable text difference, and keeps it
    // apart from a label that is present but empty.
    return label ? label->text() : QStringLiteral("(none)");
  }
  int panelWidth() const {
    QWidget* panel = find<QWidget>("desktop-video-settings");
    // The value -1 stands for no panel at all, which no real width can equal. The width table
    // below uses the same value for the compact layout.
    return panel ? panel->width() : -1;
  }
  void drag(int dx) {
    QWidget* handle = find<QWidget>("video-creation-panel-handle");
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's next
    // expectation still runs.
    ASSERT_NE(handle, nullptr);
    handle = test::hands::settle(handle, test::drive::Where::current());
    // The handle is 8 pixels wide, so x = 4 with half the height grabs it in the middle. A drag of
    // dx then moves the pointer by exactly dx, with no vertical part.
    const QPoint start(4, handle->height() / 2);
    test::drive::drag(handle, start, start + QPoint(dx, 0));
  }
  // Chooses the option with that label in the select field of that name.
  void choose(const QString& field, const QString& label) {
    auto* select = find<ModalSelectField>(field);
    ASSERT_NE(select, nullptr) << field.toStdString();
    test::hands::choose(select, label, false);
  }
  void openAdvanced() {
    auto* toggle = find<QToolButton>("video-creation-advanced");
    ASSERT_NE(toggle, nullptr);
    // The button is a toggle, so pressing it without looking would close a section that is already
    // open. With the check, the helper can be called at any point.
    if (!toggle->isChecked()) test::hands::press(toggle);
  }
  void signOut() {
    test::await(auth->signOut());
    // Signing out may itself send requests. Clearing the record lets the counts that follow start
    // from zero.
    server().clearRequests();
  }
  void reload() { test::await(page->loadWorkspace()); }

  ThemeController theme{Brightness::light, 0};
  test::RecordingUrlLauncher launcher;
  std::unique_ptr<QWidget> window;
  VideoCreationPage* page = nullptr;
  int logins = 0;
  int plans = 0;
};

// ---- access -------------------------------------------------------------------------------------

TEST_F(VideoCreationPageTest, SignedOutShowsTheLoginCardAndLoadsNothingOnALaterSignIn) {
  signOut();
  open();
  EXPECT_EQ(labelText("video-creation-login-title"), "Login required");
  EXPECT_EQ(labelText("video-creation-login-message"), "Login or create an account to send messages.");
  auto* login = find<QPushButton>("video-creation-login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->text(), "Login");
  // The press is counted through the onLogin callback, so this shows that the page hands the login
  // over to its host.
  test::hands::press(login);
  EXPECT_EQ(logins, 1);

  // Signing in later is not listened to: a rebuild shows the access card, without Retry.
  test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                       QString::fromLatin1(test::kDemoPassword)));
  // A language change is used here only because it makes the page rebuild. sendEvent() delivers it
  // before returning, so the labels can be read on the next line without a wait.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(page, &change);
  EXPECT_EQ(labelText("video-creation-access-title"), "Video creation is not enabled for this organization");
  EXPECT_EQ(find<QWidget>("video-creation-access-retry"), nullptr);
  // Still zero after the sign-in and the rebuild: a rebuild draws from the state the page already
  // has and does not start a load.
  EXPECT_EQ(countOf("GET", kPlan), 0);
  EXPECT_EQ(countOf("GET", kCatalog), 0);
}

TEST_F(VideoCreationPageTest, WithoutTheVideoMenuOnlyManagePlanAndNothingElseIsRequested) {
  // The menu flag in the plan is what opens the page. The plan request itself succeeds here, which
  // is why the card below has no Retry, unlike the card after a failed request.
  platform.state().planFor(orgId)->menus["menu.video"] = false;
  open(1100, englishStrings, true);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  EXPECT_EQ(labelText("video-creation-access-title"), "Video creation is not enabled for this organization");
  EXPECT_EQ(labelText("video-creation-access-message"),
            "Switch to an entitled paid organization or review the current plan.");
  EXPECT_EQ(find<QWidget>("video-creation-access-retry"), nullptr);
  auto* manage = find<QPushButton>("video-creation-manage-plan");
  ASSERT_NE(manage, nullptr);
  EXPECT_EQ(manage->text(), "Manage plan");
  test::hands::press(manage);
  EXPECT_EQ(plans, 1);
  // One plan request and none of the others shows the order of a load: the plan is answered first,
  // and the remaining requests are sent only if it allows video.
  EXPECT_EQ(countOf("GET", kPlan), 1);
  EXPECT_EQ(countOf("GET", kCatalog), 0);
  EXPECT_EQ(countOf("GET", kHistory), 0);
  EXPECT_EQ(countOf("GET", kArtifacts), 0);
}

TEST_F(VideoCreationPageTest, WithoutAPlanOpenerTheAccessCardHasNoManagePlan) {
  platform.state().planFor(orgId)->menus["menu.video"] = false;
  open();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  EXPECT_NE(find<QWidget>("video-creation-access-required"), nullptr);
  EXPECT_EQ(find<QWidget>("video-creation-manage-plan"), nullptr);
}

TEST_F(VideoCreationPageTest, AFailingPlanRequestAddsAWorkingRetry) {
  // The last argument limits the fault to a single request, so the first load fails and the Retry
  // further down gets the normal answer.
  server().injectFault("GET", QString::fromLatin1(kPlan), StandInFault::httpError(500, nullptr, 1));
  open(1100, englishStrings, true);
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("video-creation-access-retry") != nullptr; }));
  // No access value means the plan is unknown. A plan that was read but lacks the video menu
  // leaves a value here and no Retry, so the two cases can be told apart.
  EXPECT_FALSE(page->access().has_value());
  EXPECT_TRUE(page->error().has_value());
  EXPECT_NE(find<QWidget>("video-creation-manage-plan"), nullptr);
  test::hands::press(find<QPushButton>("video-creation-access-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("video-creation-desktop") != nullptr && !page->isLoading(); }));
  EXPECT_FALSE(page->error().has_value());
  // Two plan requests, the failed one and the retried one, but one catalog request: the first load
  // stopped at the plan, and only the second went on.
  EXPECT_EQ(countOf("GET", kPlan), 2);
  EXPECT_EQ(countOf("GET", kCatalog), 1);
}

// An outage of the plan request, in both languages and themes, desktop and compact: the card
// says what went wrong beside Retry, offers a filled "Manage plan", and nothing on it is cut.
TEST_F(VideoCreationPageTest, TheAccessCardAfterAnOutageSaysWhyAndPassesTheScreenLint) {
  // 1440 lies above the 860 limit for the desktop layout and 700 below it. Two widths by two
  // languages give four outages, and each card is checked in both themes, which makes eight
  // screens.
  for (const int width : {1440, 700}) {
    for (const bool chinese : {false, true}) {
      // The fault is used up by one request, so each newly opened page needs its own.
      server().injectFault("GET", QString::fromLatin1(kPlan), StandInFault::httpError(503, nullptr, 1));
      open(width, chinese ? chineseStrings : englishStrings, true);
      ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("video-creation-access-retry") != nullptr; }));
      auto* failure = find<QLabel>("video-creation-access-error");
      ASSERT_NE(failure, nullptr);
      EXPECT_EQ(failure->text(), page->error().value_or(QString()));
      EXPECT_FALSE(failure->text().isEmpty());
      auto* plans = find<QPushButton>("video-creation-manage-plan");
      ASSERT_NE(plans, nullptr);
      EXPECT_EQ(plans->property("buttonVariant").toString(), QStringLiteral("filled"));
      for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        const QString way = QStringLiteral("%1 %2 %3").arg(width).arg(brightness == Brightness::dark ? "dark" : "light",
                                                              chinese ? "zh" : "en");
        SCOPED_TRACE(way.toStdString());
        theme.setBrightness(brightness);
        // The change of theme has to finish on screen before the check, or the lint would look at
        // a half-changed state.
        test::drive::comeToRest(window.get());
        test::LintContext context;
        context.screen = QStringLiteral("video-access");
        context.way = way;
        context.area = QStringLiteral("video");
        context.content = page;
        context.contentOnly = true;
        context.chinese = chinese;
        QStringList problems;
        // The findings are gathered as text and compared with an empty list, so one failure prints
        // every problem of that screen with its widget and rule.
        for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
          problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
        }
        EXPECT_EQ(problems, QStringList{});
      }
      // Puts the shared theme controller back to light, so the next window does not open in the
      // dark theme left by the inner loop.
      theme.setBrightness(Brightness::light);
      window.reset();
    }
  }
}

TEST_F(VideoCreationPageTest, AnExpiredPlanWithTheFlagLoadsThePage) {
  test::StandInPlan* plan = platform.state().planFor(orgId);
  // The subscription, the package access and the denial reason all speak against the plan, while
  // the video menu flag is left as it was. The page loads all the same, so access follows the flag
  // and not these three fields.
  plan->hasActiveSubscription = false;
  plan->hasModelPackageAccess = false;
  plan->deniedReason = QStringLiteral("expired");
  openLoaded();
  EXPECT_NE(find<QWidget>("video-creation-desktop"), nullptr);
  EXPECT_EQ(page->selectedVideoModel()->id, "demo-video");
}

TEST_F(VideoCreationPageTest, AnOrganisationWithoutVideoAndAReadOnlyMemberFromTheSeed) {
  const test::StandInVideoOrganizations orgs =
      test::seedDemoVideoOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgs.withoutVideo));
  open();
  // Waiting for an access value makes sure the card comes from a plan that was read. A failed
  // request would also end the loading, but without a value.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->access().has_value(); }));
  EXPECT_NE(find<QWidget>("video-creation-access-required"), nullptr);
  window.reset();

  test::await(auth->switchOrg(orgs.readOnly));
  openLoaded(1100);
  EXPECT_TRUE(page->isReadOnly());
  EXPECT_EQ(page->historyJobs().size(), 3);
  QWidget* current = find<QWidget>("desktop-video-current");
  ASSERT_NE(current, nullptr);
  // The notice is searched inside the current-video area and, after the resize, inside the compact
  // layout. A search from the window would not show which part holds it.
  auto* notice = current->findChild<QLabel*>("video-creation-read-only-text");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), "Read-only members can view videos but cannot start generation.");
  resizeTo(700);
  ASSERT_NE(find<QWidget>("video-creation-compact"), nullptr);
  EXPECT_NE(find<QWidget>("video-creation-compact")->findChild<QLabel*>("video-creation-read-only-text"), nullptr);
}

// ---- loading --------------------------------------------------------------------------------------

TEST_F(VideoCreationPageTest, TheLoadFillsModelsHistoryArtifactsAndGallery) {
  openLoaded();
  EXPECT_EQ(countOf("GET", kCatalog), 1);
  EXPECT_EQ(countOf("GET", kHistory), 1);
  // The artifacts path is asked twice in one load. Together with the catalog and the history this
  // makes the four requests that follow the plan.
  EXPECT_EQ(countOf("GET", kArtifacts), 2);
  ASSERT_EQ(page->videoModels().size(), 1);
  // Only keyframe models that reshoot products; the preferred one selected.
  ASSERT_EQ(page->frameModels().size(), 2);
  EXPECT_EQ(page->selectedFrameModel()->id, "demo-frame");
  // The text comparison covers the key order and the types as well: 5 is a number and false a
  // boolean, not strings.
  EXPECT_EQ(encodeJson(page->parameters()), R"({"duration":5,"aspect_ratio":"9:16","generate_audio":false})");
  EXPECT_EQ(page->historyJobs().size(), 6);
  EXPECT_TRUE(page->historyHasMore());
  EXPECT_EQ(page->recentArtifacts().size(), 6);
  ASSERT_FALSE(page->galleryImages().isEmpty());
  for (const VideoArtifact& image : page->galleryImages()) EXPECT_TRUE(image.isImage());
  EXPECT_EQ(labelText("video-creation-current-model"), "Demo Video · 5 sec");
  EXPECT_EQ(labelText("video-creation-status"), "Your video will appear here after generation");
}

TEST_F(VideoCreationPageTest, AReloadKeepsAStillOfferedModelWithItsEditedParameters) {
  openLoaded();
  // The three edits differ from the defaults (5, "9:16", false), so the comparison after the
  // reload can tell kept values from values filled in afresh.
  test::hands::press(find<QPushButton>("video-creation-duration-10"));
  openAdvanced();
  choose(QStringLiteral("demo-video:aspect_ratio"), QStringLiteral("1:1"));
  test::hands::tick(find<QCheckBox>("demo-video:generate_audio"));
  EXPECT_EQ(encodeJson(page->parameters()), R"({"duration":10,"aspect_ratio":"1:1","generate_audio":true})");
  reload();
  EXPECT_EQ(page->selectedVideoModel()->id, "demo-video");
  EXPECT_EQ(encodeJson(page->parameters()), R"({"duration":10,"aspect_ratio":"1:1","generate_audio":true})");
  EXPECT_EQ(labelText("video-creation-footer-seconds"), "10 sec");

  // The model vanished: the default one with its defaults.
  media().videoModels[0]["id"] = "demo-video-2";
  media().videoModels[0]["label"] = "Demo Video Two";
  reload();
  EXPECT_EQ(page->selectedVideoModel()->id, "demo-video-2");
  EXPECT_EQ(encodeJson(page->parameters()), R"({"duration":5,"aspect_ratio":"9:16","generate_audio":false})");
  EXPECT_NE(find<QWidget>("video-model-demo-video-2"), nullptr);
}

TEST_F(VideoCreationPageTest, AReloadKeepsTheKeyframeModelOnlyWhileItReshootsProducts) {
  openLoaded();
  choose(QStringLiteral("frame-model-demo-frame"), QStringLiteral("Vorlix Styling"));
  EXPECT_EQ(page->selectedFrameModel()->id, "vorlix-styling");
  EXPECT_EQ(page->keyframeStatus(), "idle");
  EXPECT_NE(find<QWidget>("frame-model-vorlix-styling"), nullptr);
  reload();
  EXPECT_EQ(page->selectedFrameModel()->id, "vorlix-styling");
  for (StandInJson& model : media().imageModels) {
    // The model stays in the catalog and loses only the product_reshoot capability. That alone
    // takes it off the list of keyframe models, so the reload falls back to the preferred one.
    if (model["id"] == "vorlix-styling") model["scenario_capabilities"]["product_reshoot"] = false;
  }
  reload();
  EXPECT_EQ(page->selectedFrameModel()->id, "demo-frame");
}

TEST_F(VideoCreationPageTest, AFailingHistoryRequestShowsTheErrorAndAppliesNoneOfTheFourLoads) {
  // The plan and the other three requests are answered normally. The load still applies none of
  // their results, so the page does not show a mix of new lists and an old or empty history.
  server().injectFault("GET", QString::fromLatin1(kHistory),
                       StandInFault::httpError(500, StandInJson{{"error", "History is resting"}}));
  open();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->error().has_value(); }));
  EXPECT_EQ(*page->error(), "History is resting");
  EXPECT_TRUE(page->access().has_value());
  EXPECT_TRUE(page->videoModels().isEmpty());
  EXPECT_TRUE(page->frameModels().isEmpty());
  EXPECT_TRUE(page->galleryImages().isEmpty());
  EXPECT_TRUE(page->recentArtifacts().isEmpty());
  EXPECT_FALSE(page->selectedVideoModel().has_value());
  // All four were asked for at once, and the layout shows with the error above the cards.
  EXPECT_EQ(countOf("GET", kCatalog), 1);
  EXPECT_EQ(countOf("GET", kArtifacts), 2);
  ASSERT_TRUE(settledLayout());
  QWidget* current = find<QWidget>("desktop-video-current");
  ASSERT_NE(current, nullptr);
  auto* error = current->findChild<QLabel*>("video-creation-error-text");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "History is resting");
  // With no model there are no parameters either, and the duration falls back to 5 seconds. That
  // is why the line still ends in a length.
  EXPECT_EQ(labelText("video-creation-current-model"),
            "The current plan has no compatible product-video model. · 5 sec");
}

TEST_F(VideoCreationPageTest, ClosingThePageWhileItLoadsLeavesNothingBehind) {
  server().injectFault("GET", QString::fromLatin1(kCatalog), StandInFault::delay(300, 1));
  open();
  // The catalog request must have reached the server before the window is closed, otherwise
  // nothing would be under way and the test would prove nothing.
  ASSERT_TRUE(server().waitForRequests("GET", QString::fromLatin1(kCatalog)));
  window.reset();
  page = nullptr;
  // The late catalog reply finds no page; a request after it is answered after it.
  server().injectFault("GET", QString::fromLatin1(kCatalog), StandInFault::delay(400, 1));
  // Waiting for this reply keeps the event loop running. The second delay of 400 ms outlasts the
  // first of 300 ms, so the late reply for the closed page arrives during the wait, and a use of
  // the deleted page would show up here.
  EXPECT_EQ(test::await(service->loadCatalog()).videoModels.size(), 1);
}

// ---- layouts ------------------------------------------------------------------------------------

TEST_F(VideoCreationPageTest, TheLayoutFollowsTheWidthAndThePanelStaysInItsRange) {
  openLoaded(1400);
  EXPECT_TRUE(page->isDesktopLayout());
  EXPECT_EQ(panelWidth(), 430);
  auto* handle = find<QWidget>("video-creation-panel-handle");
  EXPECT_EQ(handle->width(), 8);
  EXPECT_EQ(handle->cursor().shape(), Qt::SplitHCursor);
  // The panel starts at 430, so the drag asks for 430 + 500 = 930. The window would leave room for
  // 1400 - 488 = 912, but the upper limit of 640 comes first.
  drag(500);
  EXPECT_EQ(page->settingsPanelWidth(), 640);
  EXPECT_EQ(panelWidth(), 640);

  struct Case {
    int width;
    bool desktop;
    int panel;
  };
  // The stored width stays 640 throughout and only the shown width follows the window, which keeps
  // 488 pixels for the rest: 860 gives 372, 918 gives 430 and 1000 gives 512. At 859 the compact
  // layout has no panel. The second 860 is reached from a wider window and must give the same
  // result as the first.
  const Case cases[] = {{860, true, 372}, {859, false, -1}, {918, true, 430}, {1000, true, 512}, {860, true, 372}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    resizeTo(c.width);
    EXPECT_EQ(page->isDesktopLayout(), c.desktop);
    if (c.desktop) {
      ASSERT_TRUE(test::waitUntil([&] { return panelWidth() == c.panel; }));
    } else {
      EXPECT_EQ(find<QWidget>("desktop-video-settings"), nullptr);
    }
  }
  // The state survived the switches; a drag at 860 stores what was visible.
  EXPECT_EQ(page->settingsPanelWidth(), 640);
  // The drag starts from the 372 pixels on show, not from the stored 640: 372 - 100 = 272, which
  // the lower limit raises to 340. That becomes the stored width, so widening the window
  // afterwards does not bring 640 back.
  drag(-100);
  EXPECT_EQ(page->settingsPanelWidth(), 340);
  EXPECT_EQ(panelWidth(), 340);
  resizeTo(1400);
  EXPECT_EQ(panelWidth(), 340);
}

TEST_F(VideoCreationPageTest, TheInitialWidthShowsFrom918) {
  openLoaded(917);
  // One pixel below the point where the initial width fits: 917 - 488 = 429. At 918 the full 430
  // has room.
  EXPECT_EQ(panelWidth(), 429);
  resizeTo(918);
  EXPECT_EQ(panelWidth(), 430);
}

TEST_F(VideoCreationPageTest, TheDesktopPanelItsStepsFooterAndCollapse) {
  openLoaded();
  EXPECT_EQ(labelText("video-creation-intro"), "Upload a product image and let AI plan a commercial short video");
  const char* steps[] = {"1. Product image", "2. AI product analysis", "3. Generate video"};
  for (int i = 0; i < 3; ++i) {
    auto* chip = find<QPushButton>(QStringLiteral("video-creation-step-%1").arg(i + 1));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->text(), steps[i]);
    // Only the first step is marked, since no product image has been chosen yet.
    EXPECT_EQ(chip->isChecked(), i == 0);
  }
  EXPECT_NE(find<QWidget>("video-creation-choose-image"), nullptr);
  EXPECT_EQ(labelText("video-creation-choose-image-hint-text"), "Choose a product image to get started.");
  // The desktop card has no model field of its own: the footer holds it.
  QWidget* card = find<QWidget>("video-creation-settings-card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->findChild<QWidget*>("video-model-demo-video"), nullptr);
  auto* footer = find<QWidget>("video-creation-footer");
  ASSERT_NE(footer->findChild<ModalSelectField*>("video-model-demo-video"), nullptr);
  EXPECT_EQ(footer->findChild<ModalSelectField*>("video-model-demo-video")->label(), "Model");
  EXPECT_EQ(labelText("video-creation-footer-seconds"), "5 sec");
  EXPECT_TRUE(find<QPushButton>("video-creation-reset")->isEnabled());

  auto* toggle = find<QToolButton>("video-creation-settings-toggle");
  EXPECT_EQ(toggle->toolTip(), "Hide video settings");
  test::hands::press(toggle);
  EXPECT_EQ(find<QWidget>("desktop-video-settings"), nullptr);
  EXPECT_NE(find<QWidget>("desktop-video-current"), nullptr);
  // Looked up again because the press changes the layout, and the button from before may have been
  // replaced.
  toggle = find<QToolButton>("video-creation-settings-toggle");
  EXPECT_EQ(toggle->toolTip(), "Show video settings");
  test::hands::press(toggle);
  EXPECT_NE(find<QWidget>("desktop-video-settings"), nullptr);
}

TEST_F(VideoCreationPageTest, TheCompactLayoutHasNoResetNoHistoryAndF5Reloads) {
  openLoaded(700);
  ASSERT_NE(find<QWidget>("video-creation-compact"), nullptr);
  EXPECT_LE(find<QWidget>("video-creation-compact-column")->maximumWidth(), 840);
  EXPECT_EQ(find<QWidget>("video-creation-reset"), nullptr);
  EXPECT_EQ(find<QWidget>("desktop-video-current"), nullptr);
  EXPECT_EQ(labelText("video-creation-intro"), "Upload a product image and let AI plan a commercial short video");
  // The count is taken after the first load, so the test measures only what F5 adds.
  const int before = countOf("GET", kCatalog);
  // F5 reaches the page once a click has put the keyboard there.
  test::hands::press(find<QWidget>("video-creation-intro"));
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", kCatalog) == before + 1 && !page->isLoading(); }));
  // The end of loading and the end of the refresh are separate states. Waiting for both keeps a
  // refresh that is still running from being the reason why F5 does nothing on the desktop.
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing(); }));
  // On the desktop F5 does nothing.
  resizeTo(1100);
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return !page->refreshShortcut()->isRefreshing(); }));
  EXPECT_EQ(countOf("GET", kCatalog), before + 1);
}

TEST_F(VideoCreationPageTest, ChineseTexts) {
  platform.state().planFor(orgId)->menus["menu.video"] = false;
  open(1100, chineseStrings, true);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  EXPECT_EQ(labelText("video-creation-access-title"), "当前组织未开通视频制作");
  EXPECT_EQ(find<QPushButton>("video-creation-manage-plan")->text(), "管理套餐");
}

// ---- the settings card ------------------------------------------------------------------------------

TEST_F(VideoCreationPageTest, DurationChipsAndAdvancedFieldsWriteTheParameters) {
  // Two more parameters: an allowed-values number and a free integer.
  StandInJson& parameters = media().videoModels[0]["parameters"];
  parameters.push_back({{"name", "fps"}, {"type", "integer"}, {"label", nullptr}, {"default", 24},
                        {"enum", StandInJson::array({24, 30})}});
  parameters.push_back({{"name", "seed"}, {"type", "integer"}, {"label", " Random seed "}});
  parameters.push_back({{"name", "negativePrompt"}, {"type", "string"}});
  openLoaded();
  EXPECT_EQ(page->durationSeconds(), 5);
  test::hands::press(find<QPushButton>("video-creation-duration-15"));
  EXPECT_EQ(page->durationSeconds(), 15);
  EXPECT_TRUE(find<QPushButton>("video-creation-duration-15")->isChecked());
  EXPECT_EQ(labelText("video-creation-current-model"), "Demo Video · 15 sec");

  openAdvanced();
  auto* fps = find<ModalSelectField>("demo-video:fps");
  ASSERT_NE(fps, nullptr);
  // The label of this parameter is null, so the field's name is derived from "fps".
  EXPECT_EQ(fps->label(), "Fps");
  choose(QStringLiteral("demo-video:fps"), QStringLiteral("30"));
  EXPECT_EQ(encodeJson(page->parameters()["fps"]), "30");  // the number, not its text
  // The section stays open across the rebuild.
  ASSERT_NE(find<QWidget>("demo-video:seed"), nullptr);
  EXPECT_TRUE(find<QWidget>("demo-video:seed")->isVisible());

  auto* seed = find<QLineEdit>("demo-video:seed");
  // The spaces around the label sent by the server are trimmed away.
  EXPECT_EQ(seed->placeholderText(), "Random seed");
  test::hands::typeInto(seed, QStringLiteral("42"));
  EXPECT_EQ(encodeJson(page->parameters()["seed"]), "42");
  // The field now holds "42x", which is not an integer. The parameter is taken out instead of
  // keeping the last valid 42, so a request cannot carry a number the field no longer shows.
  test::drive::type(QStringLiteral("x"));
  EXPECT_FALSE(page->parameters().contains("seed"));
  test::drive::keys(QStringLiteral("Ctrl+A"));
  test::drive::key(Qt::Key_Backspace);
  // An emptied integer field also leaves no entry, so the model sees the seed as not given.
  EXPECT_FALSE(page->parameters().contains("seed"));

  auto* negative = find<QLineEdit>("demo-video:negativePrompt");
  EXPECT_EQ(negative->placeholderText(), "Negative Prompt");
  // One letter is typed and deleted again, so that the field passes through an edit. Unlike the
  // integer field, an emptied text field keeps its entry, as an empty string.
  test::hands::typeInto(negative, QStringLiteral("a"));
  test::drive::key(Qt::Key_Backspace);
  EXPECT_EQ(encodeJson(page->parameters()["negativePrompt"]), "\"\"");

  // A new model choice resets the parameters to its defaults.
  choose(QStringLiteral("video-model-demo-video"), QStringLiteral("Demo Video"));
  EXPECT_EQ(page->durationSeconds(), 5);
  EXPECT_FALSE(page->parameters().contains("seed"));
}

TEST_F(VideoCreationPageTest, AStoredValueOutsideTheChoicesShowsTheFirstAndStaysStored) {
  // The third parameter is the aspect ratio. Its default of "21:9" is not among the two allowed
  // values, so the select field has no entry for it and shows the first one, "16:9".
  media().videoModels[0]["parameters"][2]["default"] = "21:9";
  media().videoModels[0]["parameters"][2]["enum"] = StandInJson::array({"16:9", "1:1"});
  openLoaded();
  openAdvanced();
  auto* aspect = find<ModalSelectField>("demo-video:aspect_ratio");
  ASSERT_NE(aspect, nullptr);
  EXPECT_EQ(aspect->selectedLabel(), "16:9");
  EXPECT_EQ(aspect->label(), "Aspect Ratio");
}

TEST_F(VideoCreationPageTest, ResetRestoresTheModelDefaultsAndKeepsTheLists) {
  openLoaded();
  test::hands::press(find<QPushButton>("video-creation-duration-10"));
  EXPECT_EQ(page->durationSeconds(), 10);
  test::hands::press(find<QPushButton>("video-creation-reset"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isResetting(); }));
  EXPECT_EQ(page->durationSeconds(), 5);
  EXPECT_EQ(page->selectedVideoModel()->id, "demo-video");
  // The history still holds its six jobs, so a reset goes back over the choices and not over what
  // was loaded.
  EXPECT_EQ(page->historyJobs().size(), 6);
}

TEST_F(VideoCreationPageTest, ResetIsRefusedWhileLoading) {
  openLoaded();
  server().injectFault("GET", QString::fromLatin1(kPlan), StandInFault::delay(200, 1));
  // The load is started without waiting for it. Its loading flag is set before the first reply, so
  // the next line can check it at once, and the delayed plan keeps the page busy for the checks
  // after it.
  launch(page->loadWorkspace(), QStringLiteral("[test]"));
  ASSERT_TRUE(page->isLoading());
  EXPECT_TRUE(page->isBusyForReset());
  EXPECT_FALSE(find<QPushButton>("video-creation-reset")->isEnabled());
  // Called directly because the button is disabled. The rule has to hold in the method too, not
  // only in the button's state.
  test::await(page->resetWorkspace());
  EXPECT_FALSE(page->isResetting());
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
}

// ---- preview ------------------------------------------------------------------------------------

TEST_F(VideoCreationPageTest, PreviewHandsTheVideoToTheSystemOnlyForWebAddresses) {
  openLoaded();
  const QString video = platform.baseUrl().toString() + QStringLiteral("/media/videos/demo-vid-8.mp4");
  page->openPreview({video, std::nullopt, QStringLiteral("generated/demo-vid-8.mp4")});
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened[0].toString(), video);
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "not a url", "", "https://"}) {
    SCOPED_TRACE(address);
    page->openPreview({QString::fromLatin1(address), std::nullopt, std::nullopt});
  }
  EXPECT_EQ(launcher.opened.size(), 1);
  // What the system player gets: the stand-in's three-second H.264 clip.
  const QByteArray clip = test::await(api->getBytes(video)).bytes;
  // An MP4 file starts with four bytes of box size, so the text begins at offset 4: "ftyp" is the
  // box type and "mp42" its major brand. The "avcC" box checked next carries the H.264 decoder
  // settings.
  EXPECT_EQ(clip.mid(4, 8), "ftypmp42");
  EXPECT_TRUE(clip.contains("avcC"));
  EXPECT_GT(clip.size(), 10000);
}

TEST_F(VideoCreationPageTest, AReportedResultOpensNothing) {
  MemoryPreferences preferences;
  ReportedContentController controller(*auth, preferences, &hiddenKeys);
  // The remote list has to be in before the preview is tried, or the hidden video would still
  // count as unknown and open.
  test::await(controller.ready().get());
  ASSERT_TRUE(controller.remoteLoaded());
  open();
  // The scope is attached after the page was built, so the page must look for it when a preview is
  // opened and not once in its constructor.
  new ContentReportScope(window.get(), &controller, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  const QString base = platform.baseUrl().toString();
  page->openPreview({base + QStringLiteral("/media/videos/hidden.mp4"), std::nullopt, QStringLiteral("generated/hidden.mp4")});
  EXPECT_TRUE(launcher.opened.isEmpty());
  page->openPreview({base + QStringLiteral("/media/videos/shown.mp4"), std::nullopt, QStringLiteral("generated/shown.mp4")});
  EXPECT_EQ(launcher.opened.size(), 1);
  // The window goes before the controller, because the scope in it points to the controller. Both
  // the controller and the preferences are locals that end with this test, before TearDown() would
  // close the window.
  window.reset();
  controller.dispose();
}

// ---- reachable ------------------------------------------------------------------------------------

TEST(VideoCreationOpenerTest, TheAppPushesThePageWithTheVideoDestination) {
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  // The key store is new and empty, so the app has no stored session and starts signed out. The
  // last check of this test builds on that.
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  Navigator navigator;
  app.openVideoCreation(&navigator);
  const Route* top = navigator.currentRoute();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(railDestinationOf(top), DesktopRailDestination::video);
  ASSERT_NE(qobject_cast<VideoCreationPage*>(top->entry()), nullptr);
  // Signed out: the login card.
  EXPECT_NE(top->entry()->findChild<QWidget*>("video-creation-login-required"), nullptr);
}

// ---- rules --------------------------------------------------------------------------------------

TEST(VideoPageRulesTest, ParameterLabels) {
  struct Case {
    const char* name;
    std::optional<QString> label;
    const char* expected;
  };
  // A label is used trimmed, and one that is blank counts as none, so "cfg__scale_" falls back to
  // its name. Repeated and trailing underscores add no empty words there. A word break falls only
  // where a small letter meets a capital, so "enableHDRMode" becomes "Enable HDRMode" and the run
  // of capitals stays together.
  const Case cases[] = {
      {"aspect_ratio", std::nullopt, "Aspect Ratio"},
      {"negativePrompt", std::nullopt, "Negative Prompt"},
      {"cfg__scale_", QStringLiteral("  "), "Cfg Scale"},
      {"seed", QStringLiteral(" Random seed "), "Random seed"},
      {"enableHDRMode", std::nullopt, "Enable HDRMode"},
      {"fps", std::nullopt, "Fps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video::parameterLabel(QString::fromLatin1(c.name), c.label), c.expected) << c.name;
  }
}

TEST(VideoPageRulesTest, DurationSeconds) {
  struct Case {
    Json parameters;
    int expected;
  };
  // A number loses its fraction, so 7.9 gives 7. A string counts only if it reads as a whole
  // number: "10" gives 10, but "10.0" and "ten" give the default 5, as do null, a boolean and an
  // absent key.
  const Case cases[] = {
      {Json{{"duration", "10"}}, 10}, {Json{{"duration", "10.0"}}, 5}, {Json{{"duration", "ten"}}, 5},
      {Json::object(), 5},            {Json{{"duration", 7.9}}, 7},    {Json{{"duration", 15}}, 15},
      {Json{{"duration", nullptr}}, 5}, {Json{{"duration", true}}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(video::durationSeconds(c.parameters), c.expected) << encodeJson(c.parameters).toStdString();
}

TEST(VideoPageRulesTest, PanelWidths) {
  // The shown width is the stored one, capped at 640 and at the body width less 488, but never
  // below 340. For a body of 600 that leaves 112, and the lower limit of 340 wins.
  EXPECT_EQ(video::settingsPanelShown(430, 860), 372);
  EXPECT_EQ(video::settingsPanelShown(10000, 860), 372);
  EXPECT_EQ(video::settingsPanelShown(430, 918), 430);
  EXPECT_EQ(video::settingsPanelShown(430, 600), 340);
  EXPECT_EQ(video::settingsPanelShown(1000, 2000), 640);
  EXPECT_EQ(video::settingsPanelDragged(430, 860, -100), 340);
  // A drag counts from the visible width: 10000 shows as 372 at 860, and 372 - 10 = 362. Counting
  // from the stored number would leave the panel unmoved for most of the drag.
  EXPECT_EQ(video::settingsPanelDragged(10000, 860, -10), 362);
}

TEST(VideoPageRulesTest, FriendlyErrors) {
  struct Case {
    std::exception_ptr error;
    const char* english;
    const char* chinese;
  };
  // The first two errors have the same message and the same status 402, so only the exception type
  // separates their texts. Other API errors show the server's message unchanged in both languages,
  // while errors from inside the app get the general text, so that their technical wording stays
  // off the page.
  const Case cases[] = {
      {std::make_exception_ptr(ApiInsufficientCreditsException(QStringLiteral("Billing required"), 402)),
       "Insufficient credits. Video generation has not started. Add credits and retry; completed keyframes are kept.",
       "积分不足，视频尚未开始生成。请充值后重试，已完成的关键帧会保留。"},
      {std::make_exception_ptr(ApiBillingRequiredException(QStringLiteral("Billing required"), 402)),
       "Add credits or choose a plan to continue creating videos.", "请充值或开通套餐后继续制作视频。"},
      {std::make_exception_ptr(ApiRequestException(QStringLiteral("Job not found"), 404)), "Job not found",
       "Job not found"},
      {std::make_exception_ptr(ApiLoginRequiredException(QStringLiteral("Login required"), 401)), "Login required",
       "Login required"},
      {std::make_exception_ptr(FormatException(QStringLiteral("Invalid MIME type"))),
       "Video generation failed. Please try again.", "视频生成失败，请重试。"},
      {std::make_exception_ptr(std::runtime_error("picker failed")), "Video generation failed. Please try again.",
       "视频生成失败，请重试。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video::friendlyError(c.error, englishStrings), QString::fromUtf8(c.english));
    EXPECT_EQ(video::friendlyError(c.error, chineseStrings), QString::fromUtf8(c.chinese));
  }
}

TEST(VideoPageRulesTest, TheReportTargetOfAResult) {
  const ContentReportTarget stored =
      video::videoReportTarget({QStringLiteral("https://cdn.example/v.mp4"), std::nullopt, QStringLiteral("gen/v.mp4")});
  // With a storage key, the key is the reference and the only entry in the key list. Without one,
  // the reference falls back to a fixed word, the list is empty, and the content still names
  // storage_key, with null, so its shape stays the same.
  EXPECT_EQ(stored.surface(), "video_result");
  EXPECT_EQ(stored.reference(), "gen/v.mp4");
  EXPECT_EQ(stored.content(), R"({"url":"https://cdn.example/v.mp4","storage_key":"gen/v.mp4"})");
  EXPECT_EQ(stored.storageKeys(), QStringList{QStringLiteral("gen/v.mp4")});
  const ContentReportTarget loose = video::videoReportTarget({QStringLiteral("https://cdn.example/v.mp4"), {}, {}});
  EXPECT_EQ(loose.reference(), "video-preview");
  EXPECT_EQ(loose.content(), R"({"url":"https://cdn.example/v.mp4","storage_key":null})");
  EXPECT_TRUE(loose.storageKeys().isEmpty());
}

TEST(WebLinkTest, OnlyWebAddressesAndMailWhenAsked) {
  struct Case {
    const char* address;
    bool allowMail;
    bool opens;
  };
  const Case cases[] = {
      {"https://example.com/a?b=1", false, true},
      {"http://127.0.0.1:8080/media/videos/a.mp4", false, true},
      {"HTTPS://EXAMPLE.COM", false, true},
      {"mailto:help@example.com", false, false},
      {"mailto:help@example.com", true, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", true, false},
      {"ftp://example.com/x", false, false},
      {"https://", false, false},
      {"not a url", false, false},
      {"", false, false},
      {"http://exa mple.com", false, false},
  };
  for (const Case& c : cases) {
    // A new launcher for each row keeps the count at 0 or 1. The return value is checked against
    // the same column, so the answer cannot claim an opening that did not happen.
    test::RecordingUrlLauncher launcher;
    WebLinkOptions options;
    options.allowMail = c.allowMail;
    const bool answered = openWebLink(launcher, QString::fromLatin1(c.address), options);
    EXPECT_EQ(launcher.opened.size(), c.opens ? 1 : 0) << c.address;
    EXPECT_EQ(answered, c.opens) << c.address;
  }
}

}  // namespace
}  // namespace vorlix
