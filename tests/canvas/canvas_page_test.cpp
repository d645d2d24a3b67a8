#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "app/features/studio/studio_canvas_workspace_page.h"
#include "app/features/studio/studio_service.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {
namespace {

// The kind is written twice, as type and as data.kind; keep the two equal when adding another sort
// of node. Content starts empty, and the title is what tests look for in the editor.
StandInJson textNode(const char* id, const char* title, double x, double y) {
  return {{"id", id}, {"type", "text"}, {"position", {{"x", x}, {"y", y}}},
          {"data", {{"kind", "text"}, {"title", title}, {"content", ""}}}};
}
// The role stands at the top level and again in data; an edge added through the page is expected
// to carry the same data.
StandInJson edge(const char* id, const char* source, const char* target) {
  return {{"id", id}, {"source", source}, {"target", target}, {"role", "flow"}, {"data", {{"role", "flow"}}}};
}

// The canvas editor as a person uses it: pushed on the window's navigator over the stand-in.
class CanvasPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    // An ASSERT inside signIn() returns from signIn() alone, so SetUp has to stop by itself; going
    // on would build the service on a session that was never signed in.
    if (HasFatalFailure()) return;
    service = std::make_unique<StudioService>(*env.api, clock);
    // The id is kept because standIn(), puts() and the scripted routes are built from it. The
    // title Plot is among the person's own words that the language test leaves out.
    canvasId = org().addCanvas(QStringLiteral("Plot"), QStringLiteral("blank"), clock.now()).id();
  }

  // These look the state up anew at each call, so a test sees what the last request left there.
  // standIn() dereferences the canvas it finds, so it needs the canvasId that SetUp stores.
  StandInStudio& studio() { return env.platform.state().feature<StandInStudio>(); }
  StandInStudioOrg& org() { return studio().org(env.personalOrgId); }
  StandInStudioCanvas& standIn() { return *org().canvas(canvasId); }
  // Refused saves count as well as accepted ones, which is why a test can wait for one more
  // request after a conflict. The vector is a fresh value at each call, so copy what you need out
  // of it.
  std::vector<StandInRequest> puts() {
    return env.platform.server().requestsTo("PUT", QStringLiteral("/api/studio/canvases/") + canvasId + "/graph");
  }

  void open() {
    page = new StudioCanvasWorkspacePage(StudioCanvas::fromJson(standIn().record), *service);
    ui.navigator->pushRoute(page);
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  }
  // Searches below the page alone. Editors and dialogs are looked up with dialog(), which starts
  // from the current route instead.
  template <typename T = QWidget>
  T* find(const QString& name) const {
    return page->findChild<T*>(name);
  }
  // The text of the shown label of that name ("" when none is shown).
  QString text(const char* name) const {
    // Labels may share a name, so the first one that would show along with the page wins;
    // isVisibleTo(page) does not depend on the window being on screen. An empty result can mean no
    // such label or a shown label without text.
    for (QLabel* l : page->findChildren<QLabel*>(QString::fromLatin1(name))) {
      if (l->isVisibleTo(page)) return l->text();
    }
    return QString();
  }
  // The enabled check keeps a click on a disabled button from passing unnoticed and failing the
  // test later, far from the cause. A failed ASSERT ends this helper but not the test that called
  // it.
  void click(const char* name) {
    QWidget* w = find(QString::fromLatin1(name));
    ASSERT_NE(w, nullptr) << name;
    ASSERT_TRUE(w->isEnabled()) << name;
    drive::click(w);
  }
  // Looks on the current route, so a dialog covered by another one counts as absent. Waiting for
  // null is how tests know that a dialog has closed.
  QWidget* dialog(const char* name) const {
    Route* route = ui.navigator->currentRoute();
    return route ? route->entry()->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
  }
  // A wait that runs out is not a failure here: the caller gets null and has to assert on it
  // before use.
  QWidget* waitDialog(const char* name) {
    waitUntil([&] { return dialog(name) != nullptr; });
    return dialog(name);
  }
  // Waits for the box but not for the button to become enabled; where Add starts out disabled, the
  // test waits for that itself before calling this.
  void clickIn(const char* box, const char* name) {
    QWidget* d = waitDialog(box);
    ASSERT_NE(d, nullptr) << box;
    auto* b = d->findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    drive::click(b);
  }
  // Fills both fields and presses Apply without checking that the edit was taken. A blank title is
  // refused and leaves the editor open, so callers verify the outcome themselves.
  void editTitle(const QString& title, const QString& content) {
    QWidget* d = waitDialog("studio-canvas-node-editor");
    ASSERT_NE(d, nullptr);
    drive::replaceText(d->findChild<QLineEdit*>("studio-canvas-node-title"), title);
    drive::replaceText(d->findChild<QPlainTextEdit*>("studio-canvas-node-content"), content);
    drive::click(d->findChild<QPushButton*>("studio-canvas-node-apply"));
  }
  // The index counts from 0 in menu order, so index 1 needs at least two items, hence the wait for
  // a size greater than the index. Clicking the field is what opens its menu.
  void choose(QWidget* box, const char* field, int index) {
    auto* f = box->findChild<ModalSelectField*>(QString::fromLatin1(field));
    ASSERT_NE(f, nullptr);
    drive::click(f);
    ASSERT_TRUE(waitUntil([&] { return f->menuItems().size() > index; }));
    drive::click(f->menuItems()[index]);
  }
  // The card may not exist yet when loading has ended, so the viewport and the card are both
  // waited for. Press and release fall on one point of the body, which opens the editor, whereas a
  // longer movement there pans the view.
  void tapCard(const QString& id) {
    ASSERT_TRUE(waitUntil([&] { return page->viewport() && page->viewport()->card(id); }));
    QWidget* card = page->viewport()->card(id);
    drive::click(card, bodyPoint(card));
  }
  // A point on the card's body, clear of its drag handle.
  static QPoint bodyPoint(const QWidget* card) { return QPoint(20, card->height() - 10); }
  // Another writer moves the lock on, so saving is refused and the banner offers Reload.
  void saveAfterAnotherWriter() {
    // Ten ahead of what the page holds, so the next save carries an outdated expectedLockVersion.
    // The page must already have unsaved changes, because click() asserts that Save is enabled.
    standIn().record["lockVersion"] = page->graph()->canvas.lockVersion + 10;
    const std::size_t sent = puts().size();
    click("studio-canvas-save");
    // Both conditions are needed: the request count can be reached while the answer is still on
    // its way.
    ASSERT_TRUE(waitUntil([&] { return puts().size() == sent + 1 && !page->saving(); }));
    ASSERT_EQ(text("studio-canvas-banner-message"), "This was changed elsewhere. Reload and try again.");
  }
  void dragCard(const QString& id, QPoint by) {
    // The distance is in screen pixels, which equal canvas units at zoom 1; tests that check the
    // resulting x drag before they zoom. The handle moves the node, while a drag on the body pans
    // the view.
    QWidget* handle = page->viewport()->card(id)->handle();
    const QPoint start = handle->rect().center();
    drive::drag(handle, start, start + by);
  }

  // The order of these members matters: service is built on env.api and clock and, being declared
  // after them, is destroyed before them.
  TestClock clock;
  SignedInSession env;
  // Wide enough for the node list to stand beside the canvas; the test of the narrow layout
  // shrinks the window to 660.
  UiTestWindow ui{QSize(1200, 900)};
  std::unique_ptr<StudioService> service;
  QString canvasId;
  // The fixture never deletes it. After leaving a page, tests watch the old one through a QPointer
  // and call open() before they use this pointer again.
  StudioCanvasWorkspacePage* page = nullptr;
};

TEST_F(CanvasPageTest, AnEmptyCanvasAddsItsFirstNodeAtTheOriginAndLaterOnesBesideTheRightmost) {
  open();
  EXPECT_NE(find("studio-canvas-empty"), nullptr);
  EXPECT_EQ(text("studio-canvas-state"), "Saved");
  click("studio-canvas-empty-add");
  ASSERT_NE(waitDialog("studio-canvas-node-editor"), nullptr);
  EXPECT_EQ(dialog("studio-canvas-node-editor")->findChild<QLineEdit*>("studio-canvas-node-title")->text(), "Creative text");
  ASSERT_EQ(page->graph()->nodes.size(), 1);
  EXPECT_EQ(page->graph()->nodes[0].x, 0);
  EXPECT_EQ(page->graph()->nodes[0].y, 0);
  EXPECT_EQ(page->graph()->nodes[0].data["kind"], "text");
  EXPECT_EQ(text("studio-canvas-state"), "Unsaved changes");
  clickIn("studio-canvas-node-editor", "studio-canvas-node-close");
  // The next steps click on the page itself, so the editor has to be off the navigator first.
  ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-node-editor"); }));
  EXPECT_NE(page->viewport(), nullptr);

  // Another writer has placed two nodes: leaving without saving and coming back shows them.
  standIn().nodes = {textNode("a", "A", 0, 300), textNode("b", "B", 500, 100)};
  // Leaving may delete the page or merely hide it. The QPointer turns null in the first case, so
  // the wait below accepts either. The node added above is unsaved, hence the discard dialog.
  QPointer<StudioCanvasWorkspacePage> left(page);
  click("studio-canvas-back");
  clickIn("studio-canvas-discard-dialog", "studio-canvas-discard");
  ASSERT_TRUE(waitUntil([&] { return !left || !left->isVisible(); }));
  open();
  ASSERT_EQ(page->graph()->nodes.size(), 2);
  EXPECT_EQ(text("studio-canvas-state"), "Saved");
  click("studio-canvas-add-text-node");
  ASSERT_NE(waitDialog("studio-canvas-node-editor"), nullptr);
  // B is rightmost with x = 500, so the new node gets 500 + 380 = 880 and B's own y of 100. A lies
  // lower, at y = 300, but its x of 0 keeps it out of the choice.
  EXPECT_EQ(page->graph()->nodes[2].x, 880);
  EXPECT_EQ(page->graph()->nodes[2].y, 100);
  // The count reads nodes first, then edges.
  EXPECT_EQ(text("studio-canvas-count"), "3 / 0");
}

TEST_F(CanvasPageTest, TheNodeEditorTrimsTheTitleRefusesBlanksAndKeepsEverythingElse) {
  // A node with no title and no content: the title field then shows a name for its type, Image.
  // The url is there to show that applying an edit keeps the data beyond title and content.
  standIn().nodes = {{{"id", "img"}, {"type", "image"}, {"position", {{"x", 10.0}, {"y", 20.0}}},
                      {"data", {{"kind", "image"}, {"url", "https://x/1.png"}}}}};
  open();
  tapCard("img");
  QWidget* d = waitDialog("studio-canvas-node-editor");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLineEdit*>("studio-canvas-node-title")->text(), "Image");
  editTitle("   ", "x");
  // Lets pending events run, so an editor that was about to close would be gone before the check.
  QTest::qWait(0);
  EXPECT_NE(dialog("studio-canvas-node-editor"), nullptr);  // refused: still open
  EXPECT_FALSE(page->dirty());
  editTitle(" a ", "  kept  ");
  ASSERT_TRUE(waitUntil([&] { return page->dirty(); }));
  const StudioCanvasNode& n = page->graph()->nodes[0];
  // Spaces around the title go while those around the content stay, so content is compared with
  // its two leading and two trailing spaces.
  EXPECT_EQ(n.title(), "a");
  EXPECT_EQ(n.content(), "  kept  ");
  EXPECT_EQ(n.type, "image");
  EXPECT_EQ(n.x, 10);
  EXPECT_EQ(n.y, 20);
  EXPECT_EQ(n.data["url"], "https://x/1.png");
  EXPECT_EQ(n.data["kind"], "image");
}

TEST_F(CanvasPageTest, EdgesNeedTwoNodesOneDirectionOnceAndGoWithTheirNode) {
  // array() spells out that this is a list of one; braces around a lone JSON value need not make a
  // list.
  standIn().nodes = StandInJson::array({textNode("a", "A", 0, 0)});
  open();
  click("studio-canvas-add-edge");
  EXPECT_EQ(text("studio-canvas-banner-message"), "At least two nodes are required to add an edge.");
  EXPECT_EQ(dialog("studio-canvas-edge-dialog"), nullptr);

  standIn().nodes = {textNode("a", "A", 0, 0), textNode("b", "B", 400, 0), textNode("c", "C", 800, 0)};
  // Nothing is unsaved yet, so the reload starts at once; with unsaved edits it would ask through
  // the discard dialog first.
  click("studio-canvas-banner-reload");
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->graph()->nodes.size() == 3; }));
  EXPECT_EQ(text("studio-canvas-banner-message"), "");
  // The dialog opens with A as source and B as target. Round one adds A -> B. Round two submits
  // the same pair: the dialog closes all the same, the refusal appears in the banner and the edge
  // count stays at 1.
  for (int round = 0; round < 2; ++round) {
    click("studio-canvas-add-edge");
    clickIn("studio-canvas-edge-dialog", "studio-canvas-edge-add");
    ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-edge-dialog"); }));
  }
  ASSERT_TRUE(waitUntil([&] { return !text("studio-canvas-banner-message").isEmpty(); }));
  EXPECT_EQ(text("studio-canvas-banner-message"), "An edge in this direction already exists.");
  ASSERT_EQ(page->graph()->edges.size(), 1);
  EXPECT_EQ(page->graph()->edges[0].toJson()["data"], Json({{"role", "flow"}}));

  // B -> A is another edge; the same node at both ends disables Add.
  click("studio-canvas-add-edge");
  QWidget* d = waitDialog("studio-canvas-edge-dialog");
  ASSERT_NE(d, nullptr);
  // Menu items follow the nodes from 0, so 1 is B. The target still stands at B, which puts one
  // node at both ends until target 0, A, is chosen.
  choose(d, "studio-canvas-edge-source", 1);
  ASSERT_TRUE(waitUntil([&] { return !d->findChild<QPushButton*>("studio-canvas-edge-add")->isEnabled(); }));
  choose(d, "studio-canvas-edge-target", 0);
  ASSERT_TRUE(waitUntil([&] { return d->findChild<QPushButton*>("studio-canvas-edge-add")->isEnabled(); }));
  clickIn("studio-canvas-edge-dialog", "studio-canvas-edge-add");
  ASSERT_TRUE(waitUntil([&] { return page->graph()->edges.size() == 2; }));
  EXPECT_EQ(page->graph()->edges[1].source, "b");
  EXPECT_EQ(page->graph()->edges[1].target, "a");
  // A successful add also clears the refusal left by the earlier round.
  EXPECT_EQ(text("studio-canvas-banner-message"), "");

  // Deleting B (source of one, target of the other) removes both.
  tapCard("b");
  clickIn("studio-canvas-node-editor", "studio-canvas-node-delete");
  QWidget* confirm = waitDialog("studio-canvas-delete-dialog");
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->findChild<QLabel*>("studio-canvas-delete-text")->text(), QString::fromUtf8("Delete “B” and its connected edges?"));
  clickIn("studio-canvas-delete-dialog", "studio-canvas-delete-confirm");
  ASSERT_TRUE(waitUntil([&] { return page->graph()->nodes.size() == 2; }));
  // A -> B and B -> A both touch B, so neither may stay: an edge left behind would name a node
  // that no longer exists.
  EXPECT_TRUE(page->graph()->edges.isEmpty());
  EXPECT_EQ(text("studio-canvas-count"), "2 / 0");
}

TEST_F(CanvasPageTest, SavingSendsTheGraphAgainstTheLockVersionAndAnswersAConflict) {
  standIn().nodes = {textNode("a", "A", 0, 0), textNode("b", "B", 400, 0)};
  standIn().edges = StandInJson::array({edge("e1", "a", "b")});
  // A stored view with an offset, so the save can show that it sends the view back unchanged. The
  // zoom is 1, which keeps 30 pixels of dragging equal to 30 units in the request body.
  standIn().record["viewport"] = {{"x", 40.0}, {"y", -20.0}, {"zoom", 1.0}};
  open();
  EXPECT_EQ(text("studio-canvas-count"), "2 / 1");
  EXPECT_FALSE(find("studio-canvas-save")->isEnabled());
  // Ctrl+S with nothing changed sends nothing.
  drive::keys("Ctrl+S");
  // A disabled button says nothing about the shortcut, so the shortcut is checked apart; pending
  // events run first so that a request would have been counted.
  QTest::qWait(0);
  EXPECT_TRUE(puts().empty());

  // Read before saving, because a successful save moves the page's lock version on.
  const qint64 lock = page->graph()->canvas.lockVersion;
  dragCard("a", QPoint(30, 10));
  ASSERT_TRUE(page->dirty());
  drive::keys("Ctrl+S");
  ASSERT_TRUE(waitUntil([&] { return !page->dirty() && !page->saving(); }));
  ASSERT_EQ(puts().size(), 1u);
  // A copy, since puts() returns a temporary vector.
  const StandInJson body = puts()[0].json;
  EXPECT_EQ(body["expectedLockVersion"], lock);
  EXPECT_EQ(body["viewport"], StandInJson({{"x", 40.0}, {"y", -20.0}, {"zoom", 1.0}}));
  EXPECT_EQ(body["nodes"][0]["position"]["x"], 30.0);
  EXPECT_EQ(body["edges"].size(), 1u);
  EXPECT_EQ(text("studio-canvas-state"), "Saved");

  dragCard("b", QPoint(5, 0));
  click("studio-canvas-save");
  ASSERT_TRUE(waitUntil([&] { return puts().size() == 2 && !page->saving(); }));
  // The first save raised the lock by one and the page took the new value over; still sending the
  // old one would bring a conflict here.
  EXPECT_EQ(puts()[1].json["expectedLockVersion"], lock + 1);

  // Another writer moves the lock on: the save is refused and the changes stay.
  standIn().record["lockVersion"] = lock + 10;
  // With two saves accepted the page expects lock + 2, so the lock + 10 just set cannot match. The
  // small drag is needed because Save is disabled while nothing has changed.
  dragCard("b", QPoint(5, 0));
  click("studio-canvas-save");
  ASSERT_TRUE(waitUntil([&] { return puts().size() == 3 && !page->saving(); }));
  EXPECT_TRUE(page->error().has_value());
  EXPECT_EQ(text("studio-canvas-state"), "Unsaved changes");
  // Save stays available after the refusal, since the edits have not reached the server.
  EXPECT_TRUE(find("studio-canvas-save")->isEnabled());
}

TEST_F(CanvasPageTest, AnEditDuringASaveSurvivesItAndADragDuringItDoesNothing) {
  standIn().nodes = StandInJson::array({textNode("a", "A", 0, 0)});
  open();
  dragCard("a", QPoint(10, 0));
  // The held answer keeps the save in flight until release(), which lets the test act between the
  // request and its answer. The test and the script share the object, hence the shared pointer.
  auto hold = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("PUT /api/studio/canvases/") + canvasId + "/graph", StandInStudioScript::held(hold));
  click("studio-canvas-save");
  // saving() alone could come too early: the request must have reached the server, so that its
  // body was settled before the edits below.
  ASSERT_TRUE(waitUntil([&] { return page->saving() && puts().size() == 1; }));
  EXPECT_TRUE(find("studio-canvas-save-progress")->isVisibleTo(page));
  dragCard("a", QPoint(100, 0));
  // The 10 comes from the first drag; 110 would mean that the handle still moved the card during
  // the save.
  EXPECT_EQ(page->graph()->nodes[0].x, 10);
  tapCard("a");
  editTitle("Renamed", "during the save");
  ASSERT_TRUE(waitUntil([&] { return page->graph()->nodes[0].title() == "Renamed"; }));
  hold->release();
  ASSERT_TRUE(waitUntil([&] { return !page->saving(); }));
  // The answer covers the graph as it was sent, so it must not replace the newer title, and the
  // page stays dirty because that title is not on the server yet.
  EXPECT_EQ(page->graph()->nodes[0].title(), "Renamed");
  EXPECT_TRUE(page->dirty());
  // The new lock version is taken over even though edits remain; without it the second save would
  // be refused as a conflict.
  EXPECT_EQ(page->graph()->canvas.lockVersion, standIn().record["lockVersion"].get<qint64>());
  click("studio-canvas-save");
  ASSERT_TRUE(waitUntil([&] { return puts().size() == 2 && !page->saving(); }));
  EXPECT_FALSE(page->error().has_value());
  EXPECT_FALSE(page->dirty());
  EXPECT_EQ(standIn().nodes[0]["data"]["title"], "Renamed");
}

TEST_F(CanvasPageTest, ADragFromACardPansTheViewAndOnlyAPressReleasedInPlaceOpensTheEditor) {
  standIn().nodes = StandInJson::array({textNode("a", "A", 0, 0)});
  open();
  StudioDesktopCanvasViewport* view = page->viewport();
  ASSERT_NE(view, nullptr);
  QWidget* card = view->card("a");
  ASSERT_NE(card, nullptr);
  // Compared later to catch a new route of any kind, not just the node editor.
  const qsizetype routes = ui.navigator->routes().size();
  const int threshold = QApplication::startDragDistance();

  // Well past the drag threshold from the card's body: the view follows the hand, nothing opens.
  const QPointF t = view->transform().t;
  const QRect at = card->geometry();
  // Given in multiples of the platform's drag distance, so the test does not depend on its value:
  // with 10 the hand moves by (30, 20).
  const QPoint by(3 * threshold, 2 * threshold);
  drive::drag(card, bodyPoint(card), bodyPoint(card) + by);
  QTest::qWait(0);
  // The whole movement counts, including the part before the threshold was passed; dropping that
  // part would leave the view behind the hand.
  EXPECT_EQ(view->transform().t, t + QPointF(by));
  EXPECT_EQ(card->geometry(), at.translated(by));
  EXPECT_EQ(dialog("studio-canvas-node-editor"), nullptr);
  EXPECT_EQ(ui.navigator->routes().size(), routes);
  // Panning changes the view and not the graph, so there is nothing to save.
  EXPECT_FALSE(page->dirty());

  // A hand that shakes less than the threshold still taps.
  drive::drag(card, bodyPoint(card), bodyPoint(card) + QPoint(threshold - 1, 0), 2);
  ASSERT_NE(waitDialog("studio-canvas-node-editor"), nullptr);
  clickIn("studio-canvas-node-editor", "studio-canvas-node-close");
  ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-node-editor"); }));

  tapCard("a");
  QWidget* editor = waitDialog("studio-canvas-node-editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->findChild<QLineEdit*>("studio-canvas-node-title")->text(), "A");
  // One route more than at the start: the tap opened a single editor, and the earlier one is gone.
  EXPECT_EQ(ui.navigator->routes().size(), routes + 1);
}

TEST_F(CanvasPageTest, LeavingWithUnsavedChangesAsksFirst) {
  standIn().nodes = StandInJson::array({textNode("a", "A", 0, 0)});
  open();
  dragCard("a", QPoint(10, 0));
  click("studio-canvas-back");
  clickIn("studio-canvas-discard-dialog", "studio-canvas-keep-editing");
  ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-discard-dialog"); }));
  EXPECT_TRUE(page->isVisible());
  // Discard may delete the page, so the guarded pointer is asked afterwards instead of page.
  QPointer<StudioCanvasWorkspacePage> alive(page);
  click("studio-canvas-back");
  clickIn("studio-canvas-discard-dialog", "studio-canvas-discard");
  ASSERT_TRUE(waitUntil([&] { return !alive || !alive->isVisible(); }));
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

TEST_F(CanvasPageTest, AFailedFirstLoadOffersRetryAndAFailedReloadKeepsTheGraph) {
  standIn().nodes = StandInJson::array({textNode("a", "A", 0, 0)});
  const QString route = QStringLiteral("GET /api/studio/canvases/") + canvasId;
  // The scripted error serves one request: the retry below succeeds without any change to the
  // script.
  studio().script(route, StandInStudioScript::answer(StandInReply::error(503, "unavailable", "Canvas store is resting")));
  open();
  // graph() is an optional that stays without a value until a load succeeds, which differs from a
  // canvas with no nodes.
  EXPECT_FALSE(page->graph().has_value());
  EXPECT_EQ(text("studio-canvas-error-message"), "Canvas store is resting");
  EXPECT_EQ(find<QPushButton>("studio-canvas-retry")->text(), "Retry");
  click("studio-canvas-retry");
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->graph().has_value(); }));
  EXPECT_EQ(text("studio-canvas-count"), "1 / 0");

  // Moved and zoomed, then a refused save offers Reload; a reload that fails keeps the graph.
  dragCard("a", QPoint(20, 0));
  // Zoomed after the drag, so the 20 pixels were still 20 units. The zoom also gives the
  // successful reload at the end something to reset.
  drive::wheel(page->viewport(), 1, QPoint(100, 100), Qt::ControlModifier);
  ASSERT_GT(page->viewport()->transform().s, 1);
  saveAfterAnotherWriter();
  studio().script(route, StandInStudioScript::answer(StandInReply::error(503, "unavailable", "Canvas store is resting")));
  click("studio-canvas-banner-reload");
  clickIn("studio-canvas-discard-dialog", "studio-canvas-discard");
  ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-discard-dialog") && !page->loading(); }));
  EXPECT_EQ(text("studio-canvas-banner-message"), "Canvas store is resting");
  // Choosing Discard permits the reload but drops nothing by itself: the graph is replaced when a
  // new one arrives, and here none did.
  EXPECT_EQ(page->graph()->nodes[0].x, 20);
  click("studio-canvas-banner-close");
  EXPECT_EQ(text("studio-canvas-banner-message"), "");

  // A reload that succeeds (offered by the next refused save) drops the local move once
  // Discard is chosen, and shows the view anew.
  saveAfterAnotherWriter();
  click("studio-canvas-banner-reload");
  clickIn("studio-canvas-discard-dialog", "studio-canvas-discard");
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && !page->dirty(); }));
  // The server never accepted the move, so its copy still has x = 0.
  EXPECT_EQ(page->graph()->nodes[0].x, 0);
  EXPECT_EQ(page->viewport()->transform().s, 1);
  EXPECT_EQ(page->viewport()->transform().t, QPointF(0, 0));
}

TEST_F(CanvasPageTest, TheNodeListOpensTheEditorBesideTheCanvasOrFromItsButtonWhenNarrow) {
  standIn().nodes = {textNode("a", "Alpha", 0, 0), textNode("b", "Beta", 400, 0)};
  open();
  StudioDesktopCanvasLayout* layout = page->canvasLayout();
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(waitUntil([&] { return layout->isWide(); }));
  EXPECT_EQ(find("studio-canvas-node-panel")->width(), 232);
  // Rows are numbered from 0 in node order, so row 1 is Beta. The comparison looks at the end of
  // the text, which leaves room for something before the title.
  auto* row = find<QPushButton>("studio-canvas-node-row-1");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->text().endsWith("Beta"));
  click("studio-canvas-node-row-1");
  QWidget* editor = waitDialog("studio-canvas-node-editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->findChild<QLineEdit*>("studio-canvas-node-title")->text(), "Beta");
  clickIn("studio-canvas-node-editor", "studio-canvas-node-close");
  ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-node-editor"); }));

  ui.window->resize(660, 700);
  // The resize reaches the layout through later events, and a width above 0 rules out a layout
  // that has no size yet.
  ASSERT_TRUE(waitUntil([&] { return layout->width() > 0 && !layout->isWide(); }));
  EXPECT_FALSE(find("studio-canvas-node-panel")->isVisible());
  click("studio-canvas-node-list-button");
  clickIn("studio-canvas-node-list-dialog", "studio-canvas-node-option-0");
  // Fetched again, because the first editor went away with its route.
  editor = waitDialog("studio-canvas-node-editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->findChild<QLineEdit*>("studio-canvas-node-title")->text(), "Alpha");
}

TEST_F(CanvasPageTest, TheZoomCardZoomsAboutTheCentreAndFitsTheCards) {
  standIn().nodes = {textNode("a", "A", 0, 0), textNode("b", "B", 1700, 800)};
  open();
  StudioDesktopCanvasViewport* view = page->viewport();
  ASSERT_NE(view, nullptr);
  click("studio-canvas-zoom-in");
  // One step in multiplies by 1.25. The two steps out then give 1.25 / 1.25 = 1 and 1 / 1.25 =
  // 0.8.
  EXPECT_DOUBLE_EQ(view->transform().s, 1.25);
  click("studio-canvas-zoom-out");
  click("studio-canvas-zoom-out");
  EXPECT_DOUBLE_EQ(view->transform().s, 0.8);
  click("studio-canvas-fit");
  EXPECT_DOUBLE_EQ(view->transform().s, view->fitScale());
  // The cards start 1700 units apart in a window 1200 wide, so fitting them takes a scale below 1.
  EXPECT_LT(view->fitScale(), 1);
  // The middle of the cards lands in the middle of the viewport.
  const QPointF middle = view->transform().map(view->geometry().contentBounds.center());
  // map() takes a canvas point to a viewport point; the tolerance leaves room for rounding in
  // doubles and nothing more.
  EXPECT_NEAR(middle.x(), view->width() / 2.0, 1e-9);
  EXPECT_NEAR(middle.y(), view->height() / 2.0, 1e-9);
}

TEST_F(CanvasPageTest, ReloadWithUnsavedEditsAsksAndKeepEditingKeepsThem) {
  standIn().nodes = StandInJson::array({textNode("a", "A", 0, 0)});
  open();
  dragCard("a", QPoint(40, 0));
  saveAfterAnotherWriter();  // the server answers 409: the banner offers Reload
  ASSERT_TRUE(page->dirty());
  // Counted after the refused save, so earlier loads are not mistaken for a reload.
  const std::size_t loads = env.platform.server().requestsTo("GET", QStringLiteral("/api/studio/canvases/") + canvasId).size();
  click("studio-canvas-banner-reload");
  clickIn("studio-canvas-discard-dialog", "studio-canvas-keep-editing");
  ASSERT_TRUE(waitUntil([&] { return !dialog("studio-canvas-discard-dialog"); }));
  // Gives a reload started by mistake time to reach the server before the counts are compared.
  pumpEvents(20);
  EXPECT_EQ(env.platform.server().requestsTo("GET", QStringLiteral("/api/studio/canvases/") + canvasId).size(), loads);
  EXPECT_TRUE(page->dirty());
  EXPECT_EQ(page->graph()->nodes[0].x, 40);
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Every text the canvas page shows, tips and accessible names included, that is not the
// person's own (the canvas and node titles).
QStringList englishShown(QWidget* page, const QStringList& own) {
  // "AI" stands in the Chinese texts too.
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]{3,}"));
  // Entries read object name, colon, text, so a failing test names the widget to look at.
  QStringList out;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(page)) continue;
    QStringList texts{w->toolTip(), w->accessibleName()};
    if (auto* l = qobject_cast<QLabel*>(w)) texts.append(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts.append(b->text());
    // A copy, because the shortcut is cut out of it first. The person's own words must match what
    // is left as a whole; a title inside a longer text is still reported.
    for (QString t : texts) {
      t.remove(QStringLiteral("(Ctrl+S)"));  // the shortcut reads the same in both languages
      if (t.isEmpty() || own.contains(t) || !latin.match(t).hasMatch()) continue;
      out.append(w->objectName() + QStringLiteral(": ") + t);
    }
  }
  return out;
}

// The canvas in Chinese reads Chinese only, whether opened so or switched to live; the switch
// keeps the view and its zoom.
TEST_F(CanvasPageTest, InChineseTheCanvasShowsNoEnglishFreshOrAfterALiveSwitch) {
  standIn().nodes = {textNode("a", "Alpha", 0, 0), textNode("b", "Beta", 400, 0)};
  const QStringList own{QStringLiteral("Plot"), QStringLiteral("Alpha"), QStringLiteral("Beta")};
  // In place before open(), so the page builds its texts in Chinese from the start. Later
  // setStrings() calls on the same scope make the live switch.
  auto* scope = new AppStringsScope(ui.window.get(), chineseStrings);
  open();
  // Waits for a card, since a page that shows little so far could pass the check for the wrong
  // reason.
  ASSERT_TRUE(waitUntil([&] { return page->viewport() && page->viewport()->card(QStringLiteral("a")); }));
  EXPECT_EQ(englishShown(page, own), QStringList{});
  QPointer<QWidget> first(page);
  ui.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return first.isNull() || !first->isVisible(); }));

  scope->setStrings(englishStrings);
  open();
  ASSERT_TRUE(waitUntil([&] { return page->viewport() && page->viewport()->card(QStringLiteral("a")); }));
  ASSERT_FALSE(englishShown(page, own).isEmpty());  // the check sees English where there is some
  drive::wheel(page->viewport(), 1, QPoint(100, 100), Qt::ControlModifier);
  ASSERT_GT(page->viewport()->transform().s, 1);
  const double zoomed = page->viewport()->transform().s;
  // The same object must still be there after the switch: a viewport built anew would differ here
  // even if its zoom had been restored.
  QPointer<StudioDesktopCanvasViewport> view = page->viewport();
  scope->setStrings(chineseStrings);
  // Texts may change some time after setStrings(), so the check repeats until nothing English is
  // left; on failure the remaining texts are printed.
  EXPECT_TRUE(waitUntil([&] { return englishShown(page, own).isEmpty(); })) << englishShown(page, own).join(u'\n').toStdString();
  EXPECT_EQ(page->viewport(), view.data());
  EXPECT_EQ(page->viewport()->transform().s, zoomed);
}

}  // namespace
}  // namespace vorlix::test
