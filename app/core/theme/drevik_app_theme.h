#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPalette>
#include <QString>

#include <optional>

#include "app/core/theme/drevik_tech_tokens.h"

class QWidget;

class QFrame;

namespace vorlix {

enum class Brightness { light, dark };

// The colours of one tone of a toast: its card, its text and its icon.
struct ToastToneColors {
  QColor card;
  QColor text;
  QColor icon;
};

// Every colour role of the Material 3 scheme, with this app's monochrome values. Screens take
// their colours from here (or from the tech tokens), never from literals.
struct ColorRoles {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor primaryFixed, primaryFixedDim, onPrimaryFixed, onPrimaryFixedVariant;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor secondaryFixed, secondaryFixedDim, onSecondaryFixed, onSecondaryFixedVariant;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor tertiaryFixed, tertiaryFixedDim, onTertiaryFixed, onTertiaryFixedVariant;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, surfaceDim, surfaceBright;
  QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;
  QColor onSurfaceVariant, outline, outlineVariant;
  QColor shadow, scrim;
  QColor inverseSurface, onInverseSurface, inversePrimary;
  QColor surfaceTint;

  // Toast tones. info: inverseSurface card, onInverseSurface text, inversePrimary icon;
  // success: primaryContainer, onPrimaryContainer, primary; error: errorContainer,
  // onErrorContainer, error.
  ToastToneColors toastInfo() const { return {inverseSurface, onInverseSurface, inversePrimary}; }
  ToastToneColors toastSuccess() const { return {primaryContainer, onPrimaryContainer, primary}; }
  ToastToneColors toastError() const { return {errorContainer, onErrorContainer, error}; }

  bool operator==(const ColorRoles&) const = default;
};

// One text style. Zero size, weight or line height never occur in a built theme: every style
// is complete. lineHeight is a factor of the size (for QTextLayout users; style sheets and
// QLabel keep the font's own leading). Sizes are logical pixels.
struct TextStyle {
  qreal size = 14;
  int weight = 400;
  qreal lineHeight = 1.43;
  qreal letterSpacing = 0;  // logical pixels
  QColor color;

  // The style on top of base (the platform UI font unless given): size, weight and spacing.
  QFont font(const QFont& base) const;
  QFont font() const;
  // The baseline-to-baseline distance this style asks for.
  qreal lineSpacing() const { return size * lineHeight; }
};

// The Material 3 type scale, with this app's six changes.
struct TextStyles {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle labelLarge, labelMedium, labelSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
};

struct ButtonTheme {
  QColor background;  // transparent for outlined, text and icon buttons
  QColor foreground;
  QColor border;  // transparent when there is none
  int borderWidth = 0;
  int minHeight = 0;  // 0: sized by content
  int radius = 8;
  int paddingHorizontal = 0;
  int paddingVertical = 0;
  TextStyle label;  // labelLarge
};

// Component metrics and colours. Only what a component's entry names is applied to it.
struct ComponentThemes {
  int cornerRadius = 8;  // cards, buttons, list tiles

  struct {
    QColor background;  // surface at 88 %
    QColor foreground;
    TextStyle title;  // titleMedium, centred
  } appBar;

  QColor drawerBackground;

  struct {
    QColor background;
    QColor iconColor;
    QColor barrier;  // scrim at 32 %
    int radius = 28;
    int minWidth = 280;
    int maxWidth = 560;
    int elevation = 6;
    QMargins actionsPadding{24, 0, 24, 24};  // left, top, right, bottom
    QMargins insetPadding{24, 24, 24, 24};
    TextStyle title;    // headlineSmall
    TextStyle content;  // bodyMedium
  } dialog;

  QColor cardBackground;

  struct {
    QColor color;
    int space = 24;
    int thickness = 1;
  } divider;

  struct {
    QColor fill;
    QColor label;  // onSurface at 72 %
    QColor hint;   // onSurface at 50 %
    QColor border;
    QColor focusedBorder;
    QColor errorBorder;
    qreal borderWidth = 1;
    qreal focusedBorderWidth = 1.4;
    int radius = 8;
    int gapPadding = 4;
    int paddingHorizontal = 16;
    int paddingVertical = 14;
  } textField;

  // Tonal: the secondary container behind its own foreground (an action of a section).
  ButtonTheme filledButton, tonalButton, outlinedButton, textButton, iconButton;

  struct {
    QColor iconColor;
    QColor textColor;
    QColor subtitleColor;  // onSurface at 62 %
    int radius = 8;
    TextStyle title;     // bodyMedium at weight 700
    TextStyle subtitle;  // bodySmall in subtitleColor
  } listTile;

  QColor progressIndicator;
};

// The app's one theme for a brightness: colour roles, text styles, component themes and the
// tech chrome tokens.
struct DrevikAppTheme {
  Brightness brightness = Brightness::light;
  ColorRoles colors;
  TextStyles text;
  ComponentThemes components;
  // Absent in a theme built elsewhere; techTokens() then answers the dark fallback.
  std::optional<DrevikTechTokens> techTokens;

  // A pure function: builds the whole theme anew on each call.
  static DrevikAppTheme standard(Brightness brightness);

  // What Qt applies: one palette for the application and one style sheet (for Fusion).
  QPalette palette() const;
  QString styleSheet() const;
};

// Style sheet hooks: dynamic properties a widget sets to pick up a component's metrics. The
// helpers set the property and re-polish, so they may be called after the widget is shown.
//
//   "buttonVariant" on a QPushButton/QToolButton: "filled", "outlined", "text", "icon" or
//     "tonal". Filled, tonal and outlined buttons get the 48 px minimum height; text and icon buttons are
//     sized by their content. An unmarked QPushButton looks like a text button, an unmarked
//     QToolButton like an icon button.
//   "themeSurface" on a QFrame/QWidget: "dialog" (radius 28, 280 to 560 px wide), "card"
//     (radius 8) or "drawer". Plain QWidgets need Qt::WA_StyledBackground to paint it.
//   "fieldError" (bool) on a QLineEdit/QTextEdit/QPlainTextEdit: the error border.
enum class ButtonVariant { filled, outlined, text, icon, tonal };
enum class ThemeSurface { dialog, card, drawer };

void setButtonVariant(QWidget* button, ButtonVariant variant);
void setThemeSurface(QWidget* widget, ThemeSurface surface);
// A frame painted as a card surface of the theme, named `objectName`.
QFrame* themedCard(const QString& objectName);
void setFieldError(QWidget* field, bool error);

}  // namespace vorlix
