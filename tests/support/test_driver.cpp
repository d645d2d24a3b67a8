/*
 * Drives the widgets of a running application the way a person would, with pointer, wheel and
 * keyboard events sent to real windows. A widget is looked up by name or visible text, and pointer
 * actions then pass through aim(), which lets the layout settle, readies the window and checks
 * that nothing covers the target. Keyboard actions go to whatever holds the focus, so a click or
 * tabTo() has to come first. Events run between the steps and may delete widgets or windows, which
 * is why QPointer guards are checked along the way. Failures throw DriverFailure with the caller's
 * location.
 */
#include "tests/support/test_driver.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeySequence>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <QtGui/qpa/qwindowsysteminterface.h>

#include <cmath>

#include "tests/support/test_helpers.h"

namespace vorlix::test::drive {
namespace {

std::string located(const Where& where, const QString& message) {
  QString file = QString::fromUtf8(where.file_name());
  const int tests = file.lastIndexOf(QStringLiteral("/tests/"));
  if (tests >= 0) file = file.mid(tests + 1);
  return QStringLiteral("%1:%2: %3").arg(file).arg(where.line()).arg(message).toStdString();
}

[[noreturn]] void fail(const Where& where, const QString& message) {
  throw DriverFailure(located(where, message));
}

// How a failure names a widget: its object name, else its class and what it says.
QString nameOf(const QObject* object) {
  if (!object) return QStringLiteral("nothing");
  if (!object->objectName().isEmpty()) return object->objectName();
  QString name = QString::fromLatin1(object->metaObject()->className());
  if (const auto* w = qobject_cast<const QWidget*>(object)) {
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    else if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (text.isEmpty()) text = w->accessibleName();
    // Without an object name the result looks like: QPushButton "Save" in toolbar. Long text is
    // cut to 40 characters to keep the message readable.
    if (!text.isEmpty()) name += QStringLiteral(" \"%1\"").arg(text.left(40));
    if (const QWidget* parent = w->parentWidget(); parent && !parent->objectName().isEmpty()) {
      name += QStringLiteral(" in ") + parent->objectName();
    }
  }
  return name;
}

// Gives button text as it is drawn: "&Save && Close" becomes "Save & Close". A single ampersand at
// the very end is dropped too.
QString withoutMnemonic(QString text) {
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&')) {
      if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
        out.append(QLatin1Char('&'));
        ++i;
      }
      continue;
    }
    out.append(text[i]);
  }
  return out;
}

// Comparison is exact, including case. Mnemonics are removed for buttons only; a label has to
// match its raw text, with any markup or ampersand in it.
bool matches(const QWidget* w, const QString& key) {
  if (w->objectName() == key) return true;
  if (!w->accessibleName().isEmpty() && w->accessibleName() == key) return true;
  if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return withoutMnemonic(b->text()) == key;
  if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text() == key;
  return false;
}

// Shown windows, the one that takes input first.
QList<QWidget*> windowsInOrder() {
  QList<QWidget*> out;
  // One window can be the popup, the modal widget and a top-level widget at once; the contains()
  // checks keep it in the list once, at its earliest place.
  if (QWidget* popup = QApplication::activePopupWidget()) out.append(popup);
  if (QWidget* modal = QApplication::activeModalWidget(); modal && !out.contains(modal)) out.append(modal);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && !out.contains(w)) out.append(w);
  }
  return out;
}

// The root itself is tried first, then its descendants, and the first visible match wins. Where
// several widgets share a name, pass a narrower root to reach a particular one.
QWidget* findIn(QWidget* root, const QString& key) {
  if (root->isVisible() && matches(root, key)) return root;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->isVisible() && matches(w, key)) return w;
  }
  return nullptr;
}

// The window the widget lives in, shown, exposed and (unless it is a popup) active, as the
// window a person clicks into is.
QWindow* windowFor(QWidget* widget, const Where& where) {
  if (!widget) fail(where, QStringLiteral("no widget to act on"));
  QWidget* top = widget->window();
  if (!widget->isVisible()) fail(where, nameOf(widget) + QStringLiteral(" is not shown"));
  QWindow* window = top->windowHandle();
  if (!window) fail(where, nameOf(widget) + QStringLiteral(" has no window"));
  if (!window->isExposed() && !QTest::qWaitForWindowExposed(window, 2000)) {
    fail(where, QStringLiteral("the window of %1 is not exposed").arg(nameOf(widget)));
  }
  const bool popup = top->windowType() == Qt::Popup || top->windowType() == Qt::ToolTip;
  // With a popup open no other window is activated, since that could close the popup. Running out
  // of the two seconds is not an error here; keyWindow() fails later if no window has the focus.
  if (!popup && QGuiApplication::focusWindow() != window && !QApplication::activePopupWidget()) {
    window->requestActivate();
    (void)QTest::qWaitForWindowActive(window, 2000);
  }
  return window;
}

// Counts the layout requests delivered while it is installed.
class LayoutRequestCounter : public QObject {
 public:
  int delivered = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) ++delivered;
    // Returning false lets the event go on to its receiver; the filter only counts.
    return false;
  }
};

// Runs posted layout requests until none is left. A size change climbs the widget tree one
// posted request per level, and one pass of the queue leaves the requests it posts for the next
// turn: after a single pass the outer levels, and where they put what is inside, are stale.
void runLayouts() {
  LayoutRequestCounter counter;
  qApp->installEventFilter(&counter);
  // The count restarts for each pass, and a pass that delivers nothing ends the loop. The limit of
  // 64 keeps layouts that go on invalidating each other from hanging the test.
  for (int round = 0; round < 64; ++round) {
    counter.delivered = 0;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (counter.delivered == 0) break;
  }
  qApp->removeEventFilter(&counter);
}

// Where the widget is drawn in its window, and how much of it.
QRect placeInWindow(const QWidget* widget) {
  return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// A person aims at what has come to rest: layouts run, and the turns of the event loop that
// place things (a dialog fitting its box to new content, a column catching up with its list)
// go by, until the widget stays where it is between two of them.
void letSettle(QWidget* widget, const Where& where) {
  // processEvents() below can delete the widget, so the guard is checked before the pointer is
  // used again.
  QPointer<QWidget> guard(widget);
  runLayouts();
  QRect last = placeInWindow(widget);
  // A widget that still moves after 20 turns, say in a long animation, is not a failure: the
  // caller goes on with its latest place. Positions are relative to the window, so moving the
  // window itself does not count.
  for (int round = 0; round < 20; ++round) {
    QCoreApplication::processEvents();
    runLayouts();
    if (!guard) fail(where, QStringLiteral("what was aimed at was deleted before it came to rest"));
    const QRect now = placeInWindow(widget);
    if (now == last) return;
    last = now;
  }
}

// The point in the window's coordinates, after checking that a press there reaches the widget.
QPoint aim(QWidget* widget, std::optional<QPoint> at, const Where& where, QWindow** windowOut) {
  // The null check has to come before letSettle(), which uses the widget straight away.
  if (!widget) fail(where, QStringLiteral("no widget to act on"));
  // What a person sees is laid out and at rest before the aim, not after the first move.
  letSettle(widget, where);
  QWindow* window = windowFor(widget, where);
  // A point given by the caller is taken as it is, in the widget's coordinates. Without one, the
  // centre of the visible part is used, so a half-scrolled row is still hit.
  const QPoint local = at ? *at : visibleCentre(widget, where);
  if (!at && !widget->rect().contains(local)) fail(where, nameOf(widget) + QStringLiteral(" is not shown"));
  QWidget* hit = widgetUnder(widget, local);
  // A child under the point is fine, such as a label inside a row: the press still lands within
  // the widget. Anything else there means it is covered.
  if (hit != widget && !widget->isAncestorOf(hit)) {
    fail(where, QStringLiteral("%1 is covered by %2").arg(nameOf(widget), nameOf(hit)));
  }
  if (windowOut) *windowOut = window;
  return window->mapFromGlobal(widget->mapToGlobal(local));
}

void settle() {
  // Runs the pending events once. Unlike letSettle(), it does not wait for anything to stop
  // moving.
  QCoreApplication::processEvents();
}

void mouseTo(QWindow* window, QPoint point, Qt::KeyboardModifiers modifiers) {
  // The move shares QTest's mouse clock and button state. Its timestamp therefore follows that of
  // the last press, and a move between press and release arrives with the button down, as a drag
  // needs.
  QTest::lastMouseTimestamp += 1;
  qt_handleMouseEvent(window, point, window->mapToGlobal(QPointF(point)), QTestPrivate::qtestMouseButtons,
                      Qt::NoButton, QEvent::MouseMove, modifiers, QTest::lastMouseTimestamp);
  settle();
}

QWindow* keyWindow(const Where& where) {
  QWindow* window = QGuiApplication::focusWindow();
  if (!window) fail(where, QStringLiteral("no window has the keyboard focus"));
  return window;
}

}  // namespace

void comeToRest(QWidget* widget, Where where) { letSettle(widget, where); }

// With a root the search stays inside it; without one, the shown windows are searched in input
// order, so a match in an open popup or dialog comes before one in the window behind. Returns null
// if nothing matches.
QWidget* find(const QString& key, QWidget* root) {
  if (root) return findIn(root, key);
  for (QWidget* window : windowsInOrder()) {
    if (QWidget* found = findIn(window, key)) return found;
  }
  return nullptr;
}

QWidget* waitFor(const QString& key, QWidget* root, int timeoutMs, Where where) {
  QWidget* found = nullptr;
  // Each poll looks the widget up afresh, so a screen that is rebuilt during the wait does not
  // leave an old pointer in the result.
  if (test::waitUntil([&] { return (found = find(key, root)) != nullptr; }, timeoutMs)) return found;
  fail(where, QStringLiteral("nothing shown is called \"%1\"").arg(key));
}

void waitUntil(const std::function<bool()>& condition, const QString& what, int timeoutMs, Where where) {
  if (!test::waitUntil(condition, timeoutMs)) fail(where, QStringLiteral("timed out waiting for ") + what);
}

QPoint visibleCentre(const QWidget* widget, Where where) {
  if (!widget || !widget->isVisible()) fail(where, nameOf(widget) + QStringLiteral(" is not shown"));
  // Clipped by every ancestor, not by siblings on top: what lies on top is for the covered check.
  QRect visible = widget->rect();
  // The offset is the widget's position in the current ancestor, which brings that ancestor's
  // rectangle into widget coordinates. A 40x20 widget at (10, 50) in a parent 60 high keeps its
  // top 10 rows, so the centre is (19, 4) and not (19, 9).
  QPoint offset;
  for (const QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
    offset += w->pos();
    const QWidget* parent = w->parentWidget();
    visible &= parent->rect().translated(-offset);
  }
  if (visible.isEmpty()) fail(where, nameOf(widget) + QStringLiteral(" is not shown (scrolled or clipped away)"));
  return visible.center();
}

QWidget* widgetUnder(const QWidget* widget, QPoint at) {
  const QPoint global = widget->mapToGlobal(at);
  if (QWidget* popup = QApplication::activePopupWidget()) {
    // An open popup takes every press, inside it or not.
    if (!popup->rect().contains(popup->mapFromGlobal(global))) return popup;
    QWidget* child = popup->childAt(popup->mapFromGlobal(global));
    return child ? child : popup;
  }
  QWidget* top = widget->window();
  // An active modal window takes the press unless the target sits in that window or in one that
  // belongs to it.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != top && !modal->isAncestorOf(top)) {
    return modal;
  }
  QWidget* child = top->childAt(top->mapFromGlobal(global));
  return child ? child : top;
}

void hover(QWidget* widget, std::optional<QPoint> at, Where where) {
  QWindow* window = nullptr;
  const QPoint point = aim(widget, at, where, &window);
  mouseTo(window, point, {});
}

void click(QWidget* widget, std::optional<QPoint> at, Qt::KeyboardModifiers modifiers, Qt::MouseButton button,
           Where where) {
  QWindow* window = nullptr;
  const QPoint point = aim(widget, at, where, &window);
  QPointer<QWindow> guard(window);
  mouseTo(window, point, modifiers);
  // Closing before the press means the target was lost, which is a failure. Closing because of the
  // press is an ordinary outcome, so the next check just returns.
  if (!guard) fail(where, QStringLiteral("the window closed under the pointer"));
  QTest::mousePress(window, button, modifiers, point);
  if (!guard) return;  // the press closed its window (a popup's item, a dialog's button)
  QTest::mouseRelease(window, button, modifiers, point);
  settle();
}

void doubleClick(QWidget* widget, std::optional<QPoint> at, Where where) {
  QWindow* window = nullptr;
  const QPoint point = aim(widget, at, where, &window);
  QPointer<QWindow> guard(window);
  mouseTo(window, point, {});
  if (!guard) return;
  // mouseDClick() sends the full press and release sequence itself, so no single click goes before
  // it.
  QTest::mouseDClick(window, Qt::LeftButton, {}, point);
  settle();
}

void rightClick(QWidget* widget, std::optional<QPoint> at, Where where) {
  click(widget, at, {}, Qt::RightButton, where);
}

void pressAndHold(QWidget* widget, int holdMs, std::optional<QPoint> at, Where where) {
  QWindow* window = nullptr;
  const QPoint point = aim(widget, at, where, &window);
  QPointer<QWindow> guard(window);
  mouseTo(window, point, {});
  QTest::mousePress(window, Qt::LeftButton, {}, point);
  // The hand stays down: timers that watch the hold run meanwhile.
  pumpEvents(holdMs);
  // A handler of the hold may have closed the window, and then there is nothing left to release.
  if (!guard) return;
  QTest::mouseRelease(window, Qt::LeftButton, {}, point, holdMs);
  settle();
}

// Both points are in the widget's coordinates. Only the start is checked for being reachable; the
// end may lie outside the widget, as it does when dragTo() aims at another one.
void drag(QWidget* widget, QPoint from, QPoint to, int steps, Qt::KeyboardModifiers modifiers, Where where) {
  QWindow* window = nullptr;
  const QPoint start = aim(widget, from, where, &window);
  const QPoint end = start + (to - from);
  QPointer<QWindow> guard(window);
  mouseTo(window, start, modifiers);
  QTest::mousePress(window, Qt::LeftButton, modifiers, start);
  // At least one step avoids a division by zero and makes sure of a move before the release. From
  // x 10 to 50 in 4 steps the pointer visits 20, 30, 40 and 50, so it is already at the end when
  // the button goes up.
  steps = std::max(1, steps);
  for (int i = 1; i <= steps && guard; ++i) {
    const QPointF step = QPointF(start) + QPointF(end - start) * (double(i) / steps);
    mouseTo(window, step.toPoint(), modifiers);
  }
  if (!guard) return;
  QTest::mouseRelease(window, Qt::LeftButton, modifiers, end);
  settle();
}

void dragTo(QWidget* source, QWidget* target, int steps, Where where) {
  const QPoint from = visibleCentre(source, where);
  // drag() expects the end in the source's coordinates, so the target's centre is converted by way
  // of the screen.
  const QPoint to = source->mapFromGlobal(target->mapToGlobal(visibleCentre(target, where)));
  drag(source, from, to, steps, {}, where);
}

void wheel(QWidget* widget, int notches, std::optional<QPoint> at, Qt::KeyboardModifiers modifiers,
           Qt::Orientation orientation, Where where) {
  QWindow* window = nullptr;
  const QPoint point = aim(widget, at, where, &window);
  QPointer<QWindow> guard(window);
  mouseTo(window, point, modifiers);
  // Qt counts 120 units per wheel notch, positive being away from the user. For -3 notches the
  // loop sends three events of -120, as a real wheel does, and not one of -360; 0 sends none.
  const int one = notches < 0 ? -120 : 120;
  for (int i = 0; i < std::abs(notches) && guard; ++i) {
    const QPoint angle = orientation == Qt::Vertical ? QPoint(0, one) : QPoint(one, 0);
    QWindowSystemInterface::handleWheelEvent(window, QPointF(point), window->mapToGlobal(QPointF(point)), QPoint(),
                                             angle, modifiers);
    QWindowSystemInterface::flushWindowSystemEvents();
    settle();
  }
}

void key(Qt::Key k, Qt::KeyboardModifiers modifiers, Where where) {
  QTest::keyClick(keyWindow(where), k, modifiers);
  settle();
}

// Sends the chords one after another: "Ctrl+K, Ctrl+C" makes two key clicks. The focus window is
// looked up again for each, since the first may open another window.
void keys(const QString& sequence, Where where) {
  const QKeySequence parsed(sequence, QKeySequence::PortableText);
  if (parsed.isEmpty()) fail(where, QStringLiteral("not a key sequence: ") + sequence);
  for (int i = 0; i < parsed.count(); ++i) {
    const QKeyCombination combination = parsed[i];
    key(combination.key(), combination.keyboardModifiers(), where);
  }
}

void commitText(const QString& text, Where where) {
  QObject* target = QGuiApplication::focusObject();
  if (!target) fail(where, QStringLiteral("nothing has the keyboard focus to take \"%1\"").arg(text));
  // The focus object is asked whether it takes text input. One that does not answer the query
  // leaves the value unset, which reads as false and fails below.
  QInputMethodQueryEvent query(Qt::ImEnabled);
  QCoreApplication::sendEvent(target, &query);
  if (!query.value(Qt::ImEnabled).toBool()) {
    fail(where, QStringLiteral("%1 has the focus and takes no typed text").arg(nameOf(target)));
  }
  // The composition first, then its commit, as an input method sends them.
  QInputMethodEvent composing(text, {});
  QCoreApplication::sendEvent(target, &composing);
  // This event has an empty composition of its own, which replaces the one sent before, so the
  // text ends up in the field once.
  QInputMethodEvent commit;
  commit.setCommitString(text);
  QCoreApplication::sendEvent(target, &commit);
  settle();
}

void type(const QString& text, int gapMs, Where where) {
  // Printable ASCII goes out as key clicks, other text through commitText(). Such characters are
  // gathered here and flushed before the next key, which keeps the order.
  QString composed;
  auto flush = [&] {
    if (composed.isEmpty()) return;
    commitText(composed, where);
    composed.clear();
  };
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n') {
      flush();
      QTest::keyClick(keyWindow(where), Qt::Key_Return, {}, gapMs);
    } else if (u == u'\t') {
      flush();
      QTest::keyClick(keyWindow(where), Qt::Key_Tab, {}, gapMs);
    } else if (u >= 0x20 && u < 0x7f) {
      flush();
      QTest::keyClick(keyWindow(where), char(u), {}, gapMs);
    } else {
      // A QChar is one UTF-16 unit, so a character outside the basic plane arrives as two.
      // Gathering them commits both halves together.
      composed.append(c);
      continue;
    }
    settle();
  }
  flush();
}

QWidget* focused() { return QApplication::focusWidget(); }

namespace {

bool holdsFocus(QWidget* field) {
  QWidget* f = focused();
  if (!f) return false;
  // A compound field often gives the focus to an inner editor or to its focus proxy, and typing
  // still reaches the field then.
  return f == field || field->isAncestorOf(f) || field->focusProxy() == f;
}

}  // namespace

void clickAndType(QWidget* field, const QString& text, Where where) {
  click(field, std::nullopt, {}, Qt::LeftButton, where);
  // Checked before typing, because the keys would otherwise go to whichever widget has the focus
  // and the test would fail far from the cause.
  if (!holdsFocus(field)) {
    fail(where, QStringLiteral("after a click into %1 the keyboard focus is on %2").arg(nameOf(field), nameOf(focused())));
  }
  type(text, 0, where);
}

void replaceText(QWidget* field, const QString& text, Where where) {
  click(field, std::nullopt, {}, Qt::LeftButton, where);
  if (!holdsFocus(field)) {
    fail(where, QStringLiteral("after a click into %1 the keyboard focus is on %2").arg(nameOf(field), nameOf(focused())));
  }
  // Selecting everything makes the first typed character replace the old content. Empty text types
  // nothing, so Delete has to clear the selection.
  key(Qt::Key_A, Qt::ControlModifier, where);
  if (text.isEmpty()) key(Qt::Key_Delete, {}, where);
  else type(text, 0, where);
}

void scrollIntoView(QWidget* widget, Where where) {
  if (!widget) fail(where, QStringLiteral("no widget to scroll to"));
  // Each turn of the wheel runs events, and a screen that rebuilds may delete what was asked for.
  QPointer<QWidget> target(widget);
  // Works outwards from the nearest scroll area, so nested areas are scrolled in turn. Only
  // vertical bars are looked at.
  for (QPointer<QWidget> p = widget->parentWidget(); p; p = p->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(p.data());
    if (!area) continue;
    QWidget* viewport = area->viewport();
    QScrollBar* bar = area->verticalScrollBar();
    for (int i = 0; i < 400; ++i) {
      runLayouts();
      if (!target || !p) fail(where, QStringLiteral("what was scrolled to was deleted by a rebuild"));
      const QRect box(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
      const QRect view = viewport->rect();
      const bool inView = box.top() >= view.top() && box.bottom() <= view.bottom();
      // A widget taller than the viewport can never fit, so covering the view counts as arrived:
      // 500 pixels in a view of 300 would otherwise be scrolled to and fro.
      const bool fills = box.top() <= view.top() && box.bottom() >= view.bottom();
      if (inView || fills) break;
      const int before = bar->value();
      wheel(viewport, box.top() < view.top() ? 1 : -1, std::nullopt, {}, Qt::Vertical, where);
      if (!target || !p) fail(where, QStringLiteral("what was scrolled to was deleted by a rebuild"));
      // A bar that did not move is at its end or got no wheel event, and more notches would not
      // help. The loop then ends without failing; visibleCentre() reports a widget that is still
      // clipped away when it is aimed at.
      if (bar->value() == before) break;
    }
    if (!target || !p) fail(where, QStringLiteral("what was scrolled to was deleted by a rebuild"));
  }
}

void tabTo(QWidget* widget, bool backwards, int limit, Where where) {
  // The focus is checked before each key, so a widget that already has it gets none. The check
  // after the loop covers the last key: with a limit of 1, one Tab is sent and its result still
  // counts.
  for (int i = 0; i < limit; ++i) {
    if (focused() == widget) return;
    key(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier, where);
  }
  if (focused() == widget) return;
  fail(where, QStringLiteral("Tab never reaches %1 (the focus is on %2)").arg(nameOf(widget), nameOf(focused())));
}

}  // namespace vorlix::test::drive
