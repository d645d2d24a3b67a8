/*
 * Builds the widgets a page shows in place of its content, and the scroll area that holds the
 * content itself. The sign-in and failure builders only fill in a PageState and pass it to
 * pageState, so a layout change there reaches both. No state is kept between calls: each function
 * returns a new widget without a parent, which the caller must place, give a parent or delete.
 */
#include "app/core/widgets/page_states.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix::page_states {

namespace {

// Lucide glyphs.
constexpr char32_t kLockGlyph = 0xE10B;   // lock
constexpr char32_t kLoginGlyph = 0xE10D;  // log-in
constexpr char32_t kRetryGlyph = 0xE145;  // refresh-cw

}  // namespace

QWidget* pageState(const PageState& state, const DrevikAppTheme& theme) {
  auto* box = new QWidget;
  box->setObjectName(state.name);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(state.spacing);
  // This stretch and its equal at the end share the spare height, which keeps the items vertically
  // centred however many are present.
  column->addStretch(1);
  if (state.glyph) column->addWidget(labels::glyphLabel(state.glyph, state.glyphColor, 40), 0, Qt::AlignHCenter);
  if (!state.title.isEmpty()) {
    QLabel* title = labels::styledLabel(state.title, state.titleStyle ? *state.titleStyle : theme.text.titleLarge,
                                        theme.colors.onSurface, QStringLiteral("title"), true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
  }
  if (!state.message.isEmpty()) {
    QLabel* message = labels::styledLabel(state.message, theme.text.bodyMedium,
                                          state.mutedMessage ? labels::mutedTextColor(theme.colors) : theme.colors.onSurface,
                                          state.messageName, true);
    message->setAlignment(Qt::AlignCenter);
    column->addWidget(message);
  }
  if (!state.action.name.isEmpty()) {
    // Adds to the column's own spacing: the sign-in state has 12 + 4 = 16 px above its button.
    if (state.actionGap > 0) column->addSpacing(state.actionGap);
    auto* button = state.action.glyph ? new QPushButton(AppIcon::icon(state.action.glyph), state.action.text)
                                      : new QPushButton(state.action.text);
    button->setObjectName(state.action.name);
    labels::setPlainText(button, state.action.text);
    setButtonVariant(button, state.action.filled ? ButtonVariant::filled : ButtonVariant::outlined);
    // The callback is copied because `state` may be gone by the time of a click, as it is a local
    // in the callers below. Calling an empty std::function would throw, hence the check.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = state.action.onPressed] {
      if (onPressed) onPressed();
    });
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
  return box;
}

QWidget* loadingState(const QString& name) {
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(new ProgressSpinner(36, box), 0, Qt::AlignCenter);
  return box;
}

QWidget* overviewSignIn(const QString& prefix, const QString& title, std::function<void()> onLogin,
                        const DrevikAppTheme& theme, const AppStrings& s) {
  PageState state;
  state.name = prefix + QStringLiteral("-sign-in");
  state.glyph = kLockGlyph;
  state.glyphColor = theme.colors.onSurface;
  state.title = title;
  // Points into the theme, so no style is copied; pageState reads it before this function returns.
  state.titleStyle = &theme.text.titleMedium;
  // `filled` is left out and keeps its default of true, so the button is filled.
  state.action = {prefix + QStringLiteral("-login"), kLoginGlyph, s.loginLabel, std::move(onLogin)};
  state.actionGap = 4;
  return pageState(state, theme);
}

QWidget* overviewFailure(const QString& prefix, const QString& message, std::function<void()> onRetry,
                         const DrevikAppTheme& theme, const AppStrings& s) {
  PageState state;
  state.name = prefix + QStringLiteral("-error");
  state.message = message;
  state.messageName = prefix + QStringLiteral("-error-message");
  state.action = {prefix + QStringLiteral("-retry"), kRetryGlyph, s.retry, std::move(onRetry)};
  return pageState(state, theme);
}

QScrollArea* columnScroll(const QString& name, QWidget* column) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(name);
  // Lets the column follow the viewport's width. Without it the column would keep its own size,
  // and with the horizontal bar off a wide one would be cut off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area takes ownership of the column and deletes it with itself.
  scroll->setWidget(column);
  return scroll;
}

}  // namespace vorlix::page_states
