#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "app/features/studio/studio_canvas_workspace_page.h"
#include "tests/studiohub/studiohub_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {
namespace {

// The hub with the canvas editor behind its canvas cards and its canvas creation, as the app
// wires it.
class CanvasHubTest : public StudioHubTest {
 protected:
  void SetUp() override {
    StudioHubTest::SetUp();
    if (HasFatalFailure()) return;
    seedDemoStudio(platform.state(), personal, clock.now());
    seedDemoCanvases(platform.state(), personal, clock.now());
    signIn();
    if (HasFatalFailure()) return;
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1200, 800);
    window->setLocale(QLocale(QLocale::English));
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    StudioPageOptions options;
    options.builders.canvasEditor = [](StudioCanvas canvas, StudioService& s) -> QWidget* {
      return new StudioCanvasWorkspacePage(std::move(canvas), s);
    };
    options.clock = &clock;
    hub = new StudioPage(*session, *service, *tovaro, [] {}, [] {}, std::move(options));
    navigator->pushRoute(hub);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([&] { return isLoaded(); }));
  }
  StudioCanvasWorkspacePage* editor() const {
    Route* route = navigator->currentRoute();
    return route ? qobject_cast<StudioCanvasWorkspacePage*>(route->entry()) ? qobject_cast<StudioCanvasWorkspacePage*>(route->entry())
                                                                             : route->entry()->findChild<StudioCanvasWorkspacePage*>()
                 : nullptr;
  }
};

TEST_F(CanvasHubTest, ARecentCanvasOpensInTheEditorAndTheHubReloadsWhenItCloses) {
  const QString id = studioOrg(personal).canvases.front().id();  // "Story map"
  click(StudioPageKeys::canvas(id));
  ASSERT_TRUE(waitUntil([&] { return editor() && !editor()->loading(); }));
  StudioCanvasWorkspacePage* page = editor();
  EXPECT_EQ(page->findChild<QLabel*>("studio-canvas-title")->text(), "Story map");
  EXPECT_EQ(page->findChild<QLabel*>("studio-canvas-count")->text(), "3 / 2");
  ASSERT_NE(page->viewport(), nullptr);
  EXPECT_NE(page->viewport()->card("map-turn"), nullptr);
  const int before = loads();
  drive::click(page->findChild<QWidget*>("studio-canvas-back"));
  ASSERT_TRUE(waitUntil([&] { return !editor() && isLoaded() && loads() == before + 1; }));
}

TEST_F(CanvasHubTest, ANewCanvasOpensEmptyInTheEditor) {
  click(QStringLiteral("studio-create-canvas"));
  click(QStringLiteral("studio-template-blank"));
  auto* field = waitFor<QLineEdit>(QStringLiteral("studio-creation-title"));
  ASSERT_NE(field, nullptr);
  click(QStringLiteral("studio-creation-submit"));
  ASSERT_TRUE(waitUntil([&] { return editor() && !editor()->loading(); }));
  EXPECT_NE(editor()->findChild<QWidget*>("studio-canvas-empty"), nullptr);
  EXPECT_TRUE(editor()->graph()->nodes.isEmpty());
}

}  // namespace
}  // namespace vorlix::test
