#pragma once
// A person's hands for the screen tests. Every action goes to the top-level window at a point,
// the way the window system delivers real input, so focus policy, application event filters,
// shortcuts, mnemonics, drag thresholds, context menus and input methods all take part. Before
// a press the driver checks that the widget under the point is the one asked for (or inside
// it); when something else lies on top the action fails with "covered by <object name>".
//
// A failed action throws DriverFailure, which ends the test with the reason and the call site.
// Widgets are found by object name, accessible name or visible text; waits are for a condition
// with a deadline.

#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>

class QWindow;

namespace vorlix::test {

class DriverFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace drive {

using Where = std::source_location;

// ---- finding what a person sees ------------------------------------------------------------

// The first shown widget under `root` (or among every shown window when `root` is null) whose
// object name, accessible name or visible text (a mnemonic's "&" left out) equals `key`.
QWidget* find(const QString& key, QWidget* root = nullptr);

template <typename T>
T* find(const QString& key, QWidget* root = nullptr) {
  return qobject_cast<T*>(find(key, root));
}

// Waits until `find` answers a widget; throws with what is shown when none appears in time.
QWidget* waitFor(const QString& key, QWidget* root = nullptr, int timeoutMs = 5000,
                 Where where = Where::current());

template <typename T>
T* waitFor(const QString& key, QWidget* root = nullptr, int timeoutMs = 5000, Where where = Where::current()) {
  auto* found = qobject_cast<T*>(waitFor(key, root, timeoutMs, where));
  if (!found) throw DriverFailure("\"" + key.toStdString() + "\" is not of the kind asked for");
  return found;
}

// Waits for the condition; throws `what` when it does not hold in time.
void waitUntil(const std::function<bool()>& condition, const QString& what, int timeoutMs = 5000,
               Where where = Where::current());

// The point a person aims at: the centre of the widget's visible part, in its own coordinates.
QPoint visibleCentre(const QWidget* widget, Where where = Where::current());

// The widget a press at `at` (in `widget`'s coordinates) would reach, popups first.
QWidget* widgetUnder(const QWidget* widget, QPoint at);

// Lets what is shown come to rest, as the driver does before every aim: pending layouts run and
// turns of the event loop go by until the widget stays where it is. For reading what is drawn.
void comeToRest(QWidget* widget, Where where = Where::current());

// ---- the mouse -----------------------------------------------------------------------------
// Points are in the target widget's coordinates; an empty optional aims at its visible centre.
// Each action first moves the pointer there, as a hand does, so hover states take part.

void hover(QWidget* widget, std::optional<QPoint> at = std::nullopt, Where where = Where::current());
void click(QWidget* widget, std::optional<QPoint> at = std::nullopt, Qt::KeyboardModifiers modifiers = {},
           Qt::MouseButton button = Qt::LeftButton, Where where = Where::current());
void doubleClick(QWidget* widget, std::optional<QPoint> at = std::nullopt, Where where = Where::current());
void rightClick(QWidget* widget, std::optional<QPoint> at = std::nullopt, Where where = Where::current());
// Presses, holds for `holdMs` of the event clock (the events' timestamps advance; the test does not
// sleep), then releases.
void pressAndHold(QWidget* widget, int holdMs, std::optional<QPoint> at = std::nullopt,
                  Where where = Where::current());
// Presses at `from`, moves in `steps` even moves to `to` (both in `widget`'s coordinates; `to` may
// lie outside it), and releases there.
void drag(QWidget* widget, QPoint from, QPoint to, int steps = 8, Qt::KeyboardModifiers modifiers = {},
          Where where = Where::current());
// Drags from the centre of `source` to the centre of `target`.
void dragTo(QWidget* source, QWidget* target, int steps = 8, Where where = Where::current());
// Turns the wheel over the widget: `notches` steps of 120 (positive scrolls up, away from the user).
void wheel(QWidget* widget, int notches, std::optional<QPoint> at = std::nullopt,
           Qt::KeyboardModifiers modifiers = {}, Qt::Orientation orientation = Qt::Vertical,
           Where where = Where::current());

// ---- the keyboard --------------------------------------------------------------------------
// Keys go to the window that has the keyboard focus, as a person's do.

void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, Where where = Where::current());
// Presses a key sequence such as "Ctrl+S" or "Escape".
void keys(const QString& sequence, Where where = Where::current());
// Types text: ASCII as key presses, anything else (Chinese, accented letters) committed through
// the input method, as an IME does. `gapMs` of event time passes between keys.
void type(const QString& text, int gapMs = 0, Where where = Where::current());
// What an input method's commit delivers to the focused widget.
void commitText(const QString& text, Where where = Where::current());

// Clicks into the field (which must then hold the focus) and types the text.
void clickAndType(QWidget* field, const QString& text, Where where = Where::current());
// As clickAndType, after selecting what the field holds, so the text replaces it.
void replaceText(QWidget* field, const QString& text, Where where = Where::current());

// Turns the wheel over the nearest scrolling area around the widget until the whole widget (or
// as much of it as fits) is in view, as a person scrolls to what they want to press.
void scrollIntoView(QWidget* widget, Where where = Where::current());

// Tabs (Shift+Tab when `backwards`) until the widget has the focus; throws after `limit` presses.
void tabTo(QWidget* widget, bool backwards = false, int limit = 200, Where where = Where::current());

// The widget holding the keyboard focus now.
QWidget* focused();

}  // namespace drive
}  // namespace vorlix::test
