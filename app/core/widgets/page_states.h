#pragma once
// The whole-page states a loading page shows before it has its content: asked to sign in,
// loading, and a message (a failure, nothing there yet) with an action to try again. Each
// page names its widgets and picks its icon, texts and spacing; the shape is the same.

#include <QColor>
#include <QString>

#include <functional>

class QScrollArea;
class QWidget;

namespace vorlix {

class AppStrings;
struct TextStyle;
struct DrevikAppTheme;

namespace page_states {

// The button under a state's texts.
struct StateAction {
  QString name;
  char32_t glyph = 0;  // 0: text only
  QString text;
  std::function<void()> onPressed;
  bool filled = true;  // else outlined
};

struct PageState {
  QString name;               // the state's object name
  char32_t glyph = 0;         // the 40 px icon on top; 0: none
  QColor glyphColor;
  QString title;              // empty: no title
  const TextStyle* titleStyle = nullptr;  // the theme's large title unless given
  QString message;            // empty: no message
  QString messageName = QStringLiteral("message");
  bool mutedMessage = false;  // the theme's muted colour, else on-surface
  StateAction action;         // no name: no button
  int spacing = 12;           // between the items
  int actionGap = 0;          // more space above the button
};

// The state centred in the page, 24 px in from its edges. The button calls its action; the
// state lives no longer than the page, so the action may capture the page.
QWidget* pageState(const PageState& state, const DrevikAppTheme& theme);

// A 36 px spinner in the middle of the page.
QWidget* loadingState(const QString& name);

// The states of an overview page, named by its prefix: "<prefix>-sign-in", a lock over the
// title (none when empty) and the "<prefix>-login" button; "<prefix>-error", the message
// ("<prefix>-error-message") over the "<prefix>-retry" button.
QWidget* overviewSignIn(const QString& prefix, const QString& title, std::function<void()> onLogin,
                        const DrevikAppTheme& theme, const AppStrings& s);
QWidget* overviewFailure(const QString& prefix, const QString& message, std::function<void()> onRetry,
                         const DrevikAppTheme& theme, const AppStrings& s);

// The page's column in a frameless scroll area named `name` that scrolls only up and down.
QScrollArea* columnScroll(const QString& name, QWidget* column);

}  // namespace page_states
}  // namespace vorlix
