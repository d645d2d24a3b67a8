/*
 * Builds the complete look of the application for one brightness and hands it to Qt as a palette
 * and a style sheet. DrevikAppTheme::standard() derives it in stages: colour roles first, then
 * text styles in the onSurface colour, then component themes made from both. palette() and
 * styleSheet() only read the finished theme, and the sheet selects widgets by class and by dynamic
 * properties such as buttonVariant, themeSurface and fieldError. The setters at the end write
 * those properties and repolish the widget, so the texts they write must match the selectors in
 * the sheet.
 */
#include "app/core/theme/drevik_app_theme.h"

#include <QFrame>

#include <QGuiApplication>
#include <QStringList>
#include <QStyle>
#include <QWidget>

namespace vorlix {
namespace {

// fromRgba() keeps the alpha byte, which QColor's constructor from a QRgb ignores; the value
// 0x00000000 used for transparent depends on that.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// Scales the alpha the colour already has instead of replacing it: 0.5 on a half transparent
// colour leaves a quarter. The colour is taken by value, so the caller's role is not altered.
QColor withOpacity(QColor c, qreal opacity) {
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

// Alpha-composites overlay at the given opacity over an opaque base (state layers).
QColor blend(const QColor& base, const QColor& overlay, qreal opacity) {
  // Moves each channel from base towards overlay by the opacity: from 17 towards 229 at 0.08 it is
  // 17 + 212 * 0.08 = 33.96, rounded to 34. The overlay's own alpha plays no part, and the result
  // keeps the alpha of the base.
  const auto mix = [&](int b, int o) { return qRound(b + (o - b) * opacity); };
  return QColor(mix(base.red(), overlay.red()), mix(base.green(), overlay.green()),
                mix(base.blue(), overlay.blue()), base.alpha());
}

// The roles a table does not fix come from Material 3's tonal-spot scheme for the seed (the
// primary colour: 0xFF111111 light, 0xFFE5E5E5 dark, both of hue 209.5 in HCT). They were
// computed once with material-color-utilities 0.3.0 (SchemeTonalSpot(Hct.fromInt(seed), isDark,
// contrast 0) read through MaterialDynamicColors), the scheme the design was made with; the
// generator is not part of the build. The table's roles are then set over them.
ColorRoles generatedRoles(Brightness brightness) {
  // Both branches set the same roles. A role added to one of them must be added to the other,
  // unless colorRoles() sets it afterwards or it is among the shared ones below.
  ColorRoles c;
  if (brightness == Brightness::light) {
    c.primary = argb(0xFF006874), c.onPrimary = argb(0xFFFFFFFF);
    c.primaryContainer = argb(0xFF9EEFFD), c.onPrimaryContainer = argb(0xFF004F58);
    c.secondary = argb(0xFF4A6267), c.onSecondary = argb(0xFFFFFFFF);
    c.secondaryContainer = argb(0xFFCDE7EC), c.onSecondaryContainer = argb(0xFF334B4F);
    c.tertiary = argb(0xFF525E7D), c.onTertiary = argb(0xFFFFFFFF);
    c.tertiaryContainer = argb(0xFFDAE2FF), c.onTertiaryContainer = argb(0xFF3B4664);
    c.error = argb(0xFFBA1A1A), c.onError = argb(0xFFFFFFFF);
    c.errorContainer = argb(0xFFFFDAD6), c.onErrorContainer = argb(0xFF93000A);
    c.surface = argb(0xFFF5FAFB), c.onSurface = argb(0xFF171D1E);
    c.surfaceDim = argb(0xFFD5DBDC), c.surfaceBright = argb(0xFFF5FAFB);
    c.surfaceContainerLowest = argb(0xFFFFFFFF), c.surfaceContainerLow = argb(0xFFEFF5F6);
    c.surfaceContainer = argb(0xFFE9EFF0), c.surfaceContainerHigh = argb(0xFFE3E9EA);
    c.surfaceContainerHighest = argb(0xFFDEE3E5);
    c.onSurfaceVariant = argb(0xFF3F484A), c.outline = argb(0xFF6F797A);
    c.outlineVariant = argb(0xFFBFC8CA);
    c.inverseSurface = argb(0xFF2B3133), c.onInverseSurface = argb(0xFFECF2F3);
    c.inversePrimary = argb(0xFF82D3E0), c.surfaceTint = argb(0xFF006874);
  } else {
    c.primary = argb(0xFF82D3E0), c.onPrimary = argb(0xFF00363D);
    c.primaryContainer = argb(0xFF004F58), c.onPrimaryContainer = argb(0xFF9EEFFD);
    c.secondary = argb(0xFFB1CBD0), c.onSecondary = argb(0xFF1C3438);
    c.secondaryContainer = argb(0xFF334B4F), c.onSecondaryContainer = argb(0xFFCDE7EC);
    c.tertiary = argb(0xFFBAC6EA), c.onTertiary = argb(0xFF24304D);
    c.tertiaryContainer = argb(0xFF3B4664), c.onTertiaryContainer = argb(0xFFDAE2FF);
    c.error = argb(0xFFFFB4AB), c.onError = argb(0xFF690005);
    c.errorContainer = argb(0xFF93000A), c.onErrorContainer = argb(0xFFFFDAD6);
    c.surface = argb(0xFF0E1415), c.onSurface = argb(0xFFDEE3E5);
    c.surfaceDim = argb(0xFF0E1415), c.surfaceBright = argb(0xFF343A3B);
    c.surfaceContainerLowest = argb(0xFF090F10), c.surfaceContainerLow = argb(0xFF171D1E);
    c.surfaceContainer = argb(0xFF1B2122), c.surfaceContainerHigh = argb(0xFF252B2C);
    c.surfaceContainerHighest = argb(0xFF303637);
    c.onSurfaceVariant = argb(0xFFBFC8CA), c.outline = argb(0xFF899294);
    c.outlineVariant = argb(0xFF3F484A);
    c.inverseSurface = argb(0xFFDEE3E5), c.onInverseSurface = argb(0xFF2B3133);
    c.inversePrimary = argb(0xFF006874), c.surfaceTint = argb(0xFF82D3E0);
  }
  // The fixed accents are the same in both brightnesses.
  c.primaryFixed = argb(0xFF9EEFFD), c.primaryFixedDim = argb(0xFF82D3E0);
  c.onPrimaryFixed = argb(0xFF001F24), c.onPrimaryFixedVariant = argb(0xFF004F58);
  c.secondaryFixed = argb(0xFFCDE7EC), c.secondaryFixedDim = argb(0xFFB1CBD0);
  c.onSecondaryFixed = argb(0xFF051F23), c.onSecondaryFixedVariant = argb(0xFF334B4F);
  c.tertiaryFixed = argb(0xFFDAE2FF), c.tertiaryFixedDim = argb(0xFFBAC6EA);
  c.onTertiaryFixed = argb(0xFF0E1B37), c.onTertiaryFixedVariant = argb(0xFF3B4664);
  c.shadow = argb(0xFF000000), c.scrim = argb(0xFF000000);
  return c;
}

// Lays the app's neutral greys over the generated scheme, so the generated roles must be filled in
// first. Roles not assigned here keep their generated, slightly tinted value, among them
// onSurfaceVariant, errorContainer, the inverse roles, shadow and scrim.
ColorRoles colorRoles(Brightness brightness) {
  ColorRoles c = generatedRoles(brightness);
  const bool light = brightness == Brightness::light;
  // Takes the light value first and the dark value second; swapping the two compiles but exchanges
  // the themes for that role.
  const auto pick = [light](QRgb l, QRgb d) { return argb(light ? l : d); };
  c.primary = pick(0xFF111111, 0xFFE5E5E5);
  c.onPrimary = pick(0xFFFFFFFF, 0xFF111111);
  c.primaryContainer = pick(0xFFE5E5E5, 0xFF262626);
  c.onPrimaryContainer = pick(0xFF27272A, 0xFFE5E5E5);
  c.secondary = pick(0xFF737373, 0xFFD4D4D4);
  c.onSecondary = pick(0xFFFFFFFF, 0xFF111111);
  c.secondaryContainer = pick(0xFFEDEDED, 0xFF262626);
  c.onSecondaryContainer = pick(0xFF27272A, 0xFFE5E5E5);
  c.tertiary = pick(0xFFA3A3A3, 0xFFA3A3A3);
  c.onTertiary = pick(0xFFFFFFFF, 0xFF111111);
  c.tertiaryContainer = pick(0xFFF0F0F0, 0xFF303030);
  c.onTertiaryContainer = pick(0xFF27272A, 0xFFE5E5E5);
  c.error = pick(0xFFDC2626, 0xFFFF8A8A);
  c.onError = pick(0xFFFFFFFF, 0xFF111111);
  c.surface = pick(0xFFFFFFFF, 0xFF0B0B0C);
  c.onSurface = pick(0xFF27272A, 0xFFE5E5E5);
  c.surfaceContainerLowest = pick(0xFFFFFFFF, 0xFF050505);
  c.surfaceContainerLow = pick(0xFFF7F7F7, 0xFF111111);
  c.surfaceContainer = pick(0xFFF4F4F5, 0xFF181818);
  c.surfaceContainerHigh = pick(0xFFFFFFFF, 0xFF222222);
  c.surfaceContainerHighest = pick(0xFFE5E5E5, 0xFF2A2A2A);
  c.outline = pick(0xFFD4D4D4, 0xFF525252);
  c.outlineVariant = pick(0xFFE5E5E5, 0xFF2A2A2A);
  return c;
}

// The arguments go into TextStyle by position, so their order must follow the order of its fields.
// lineHeight is a factor of the size, not a length: 20.0 / 14 at size 14 means a line of 20
// pixels.
TextStyle style(qreal size, int weight, qreal lineHeight, qreal letterSpacing,
                const QColor& color) {
  return TextStyle{size, weight, lineHeight, letterSpacing, color};
}

TextStyles textStyles(const QColor& color) {
  TextStyles t;
  // Material 3's type scale (line heights as factors of the size).
  t.displayLarge = style(57, 400, 64.0 / 57, -0.25, color);
  t.displayMedium = style(45, 400, 52.0 / 45, 0, color);
  t.displaySmall = style(36, 400, 44.0 / 36, 0, color);
  t.headlineLarge = style(32, 400, 40.0 / 32, 0, color);
  t.headlineSmall = style(24, 400, 32.0 / 24, 0, color);
  t.titleSmall = style(14, 500, 20.0 / 14, 0.1, color);
  t.labelMedium = style(12, 500, 16.0 / 12, 0.5, color);
  t.labelSmall = style(11, 500, 16.0 / 11, 0.5, color);
  t.bodyLarge = style(16, 400, 24.0 / 16, 0.5, color);
  // The app's own six, all without letter spacing.
  t.headlineMedium = style(30, 800, 1.05, 0, color);
  t.titleLarge = style(22, 800, 28.0 / 22, 0, color);
  t.titleMedium = style(17, 700, 24.0 / 16, 0, color);
  t.labelLarge = style(14, 700, 20.0 / 14, 0, color);
  t.bodyMedium = style(14, 400, 1.45, 0, color);
  t.bodySmall = style(12, 400, 1.35, 0, color);
  return t;
}

// Copies finished colours and text styles into the component themes. They do not follow later
// edits of the roles: changing theme.colors after standard() leaves the buttons, fields and
// surfaces as they were.
ComponentThemes componentThemes(const ColorRoles& c, const TextStyles& text,
                                Brightness brightness) {
  const bool light = brightness == Brightness::light;
  const QColor transparent = argb(0x00000000);
  ComponentThemes k;
  // An opacity below 1 makes css() write this colour as rgba() instead of a hex value.
  k.appBar.background = withOpacity(c.surface, 0.88);
  k.appBar.foreground = c.onSurface;
  k.appBar.title = text.titleMedium;
  k.drawerBackground = argb(light ? 0xFFF7F7F7 : 0xFF111111);
  k.dialog.background = c.surfaceContainerHigh;
  k.dialog.iconColor = c.secondary;
  // scrim is opaque black in both brightnesses, so the barrier comes out as black at 32 % in
  // either theme.
  k.dialog.barrier = withOpacity(c.scrim, 0.32);
  k.dialog.title = text.headlineSmall;
  k.dialog.content = text.bodyMedium;
  k.cardBackground = argb(light ? 0xFFFFFFFF : 0xFF111111);
  k.divider.color = c.outlineVariant;
  k.textField.fill = argb(light ? 0xFFFFFFFF : 0xFF151515);
  k.textField.label = withOpacity(c.onSurface, 0.72);
  k.textField.hint = withOpacity(c.onSurface, 0.50);
  k.textField.border = c.outlineVariant;
  k.textField.focusedBorder = c.primary;
  k.textField.errorBorder = c.error;

  // Designated initializers must keep the order in which ButtonTheme declares its members, and
  // members left out, here the radius and the vertical padding, take the defaults declared there.
  k.filledButton = {.background = argb(light ? 0xFFFFFFFF : 0xFF111111),
                    .foreground = argb(light ? 0xFF111111 : 0xFFE5E5E5),
                    .border = c.outline,
                    .borderWidth = 1,
                    .minHeight = 48,
                    .paddingHorizontal = 24,
                    .label = text.labelLarge};
  k.tonalButton = {.background = c.secondaryContainer,
                   .foreground = c.onSecondaryContainer,
                   .border = transparent,
                   .borderWidth = 0,
                   .minHeight = 48,
                   .paddingHorizontal = 24,
                   .label = text.labelLarge};
  // The transparent background is why styleSheet() lists this variant as not filled: its hover and
  // pressed looks are then translucent layers instead of blends.
  k.outlinedButton = {.background = transparent,
                      .foreground = c.onSurface,
                      .border = c.outlineVariant,
                      .borderWidth = 1,
                      .minHeight = 48,
                      .paddingHorizontal = 24,
                      .label = text.labelLarge};
  // Text and icon buttons keep Material's compact padding and no minimum height.
  k.textButton = {.background = transparent,
                  .foreground = c.primary,
                  .border = transparent,
                  .paddingHorizontal = 12,
                  .paddingVertical = 8,
                  .label = text.labelLarge};
  k.iconButton = {.background = transparent,
                  .foreground = c.onSurface,
                  .border = transparent,
                  .paddingHorizontal = 8,
                  .paddingVertical = 8,
                  .label = text.labelLarge};

  k.listTile.iconColor = argb(light ? 0xFF3F3F46 : 0xFFD4D4D4);
  k.listTile.textColor = c.onSurface;
  k.listTile.subtitleColor = withOpacity(c.onSurface, 0.62);
  k.listTile.title = text.bodyMedium;
  // Changes this copy alone; text.bodyMedium keeps its weight of 400 for dialog content and other
  // users.
  k.listTile.title.weight = 700;
  k.listTile.subtitle = text.bodySmall;
  // The copied bodySmall carries the full onSurface colour, so it is replaced to agree with
  // subtitleColor at 62 %.
  k.listTile.subtitle.color = k.listTile.subtitleColor;
  k.progressIndicator = c.primary;
  return k;
}

// A fully opaque colour becomes "#rrggbb", which has no room for alpha, so anything less is
// written as rgba(). For example, #27272a at 38 % gives "rgba(39, 39, 42, 0.380)".
// QString::number() writes a decimal point whatever the locale, as a style sheet needs.
QString css(const QColor& c) {
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

// Rounds to the nearest whole pixel, so 1.4 becomes "1px" and anything below 0.5 becomes "0px".
QString px(qreal v) { return QString::number(qRound(v)) + QStringLiteral("px"); }

// Font declarations of a style, without the family (the platform's UI font stays).
QString fontCss(const TextStyle& s) {
  // Line height and letter spacing are not written here; a widget that needs the letter spacing
  // gets it from TextStyle::font().
  return QStringLiteral("font-size: %1; font-weight: %2;").arg(px(s.size)).arg(s.weight);
}

// The selector list with a pseudo-state on each of its selectors: "A, B" with ":hover" is
// "A:hover, B:hover" (a suffix after the list would put the state on B alone and leave A
// matching in every state).
QString withState(const QString& selectors, const QString& state) {
  // Splits at every comma, so a selector must not hold one inside an attribute value. An empty
  // state returns the same list with its blanks trimmed.
  QStringList parts = selectors.split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (QString& part : parts) part = part.trimmed() + state;
  return parts.join(QStringLiteral(", "));
}

// Writes the rules of one button variant, from the resting look to the disabled one. Where two
// matching rules weigh the same, the later one wins in a Qt style sheet, so the order is part of
// the result: pressed must follow hover, the chosen states must follow both, and disabled must
// come last.
QString buttonCss(const QString& selector, const ButtonTheme& b, const ColorRoles& c, bool filled) {
  // Style sheet lengths are whole pixels, and min-height counts the content box only.
  const int minContent =
      b.minHeight > 0 ? b.minHeight - 2 * (b.borderWidth + b.paddingVertical) : 0;
  // Material state layers: the foreground at 8 % (hover) and 10 % (pressed) over the
  // container; over whatever lies below when the button has no container of its own.
  const auto layer = [&](qreal opacity) {
    // blend() keeps the alpha of its base, so blending over a transparent background would give an
    // invisible layer. Buttons without a container therefore use the foreground itself, made
    // translucent.
    return filled ? css(blend(b.background, b.foreground, opacity))
                  : css(withOpacity(b.foreground, opacity));
  };
  const auto rule = [&](const QString& state, const QString& body) {
    return withState(selector, state) + QStringLiteral(" { ") + body + QStringLiteral(" }\n");
  };
  QString out;
  // All nine values go through one arg() call, which replaces the placeholders in a single pass.
  // The min-height given to the sheet is what remains of b.minHeight after border and padding:
  // with minHeight 48 and a border of 1 it is 46 less twice the vertical padding, so bordered and
  // borderless variants end up equally tall. When nothing remains, the declaration is left out.
  out += rule(QString(),
              QStringLiteral("background: %1; color: %2; border: %3 solid %4; "
                             "border-radius: %5; padding: %6 %7; %8 %9")
                  .arg(filled ? css(b.background) : QStringLiteral("transparent"),
                       css(b.foreground), px(b.borderWidth),
                       b.borderWidth > 0 ? css(b.border) : QStringLiteral("transparent"),
                       px(b.radius), px(b.paddingVertical), px(b.paddingHorizontal),
                       fontCss(b.label),
                       minContent > 0 ? QStringLiteral("min-height: %1;").arg(px(minContent))
                                      : QString()));
  // For the dark filled button, #e5e5e5 over #111111 gives #222222 on hover and #262626 when
  // pressed; the light one goes from #ffffff to #ececec and #e7e7e7.
  out += rule(QStringLiteral(":hover"), QStringLiteral("background: %1;").arg(layer(0.08)));
  out += rule(QStringLiteral(":pressed"), QStringLiteral("background: %1;").arg(layer(0.10)));
  // Focus changes the colour of the border but not its width, so the button does not shift. A
  // variant without a border has nothing to recolour and shows no focus outline from this rule.
  out += rule(QStringLiteral(":focus"),
              QStringLiteral("border-color: %1;")
                  .arg(b.borderWidth > 0 ? css(c.primary) : QStringLiteral("transparent")));
  // A checked button (a chosen chip, segment or amount) and one marked selected take the
  // primary container colours inverted: primary behind onPrimary, in both brightnesses.
  const QString chosen =
      QStringLiteral("background: %1; color: %2; border-color: %1;").arg(css(c.primary), css(c.onPrimary));
  // Mixes 12 % of the text colour into the primary fill: #111111 becomes #2e2e2e in the light
  // theme, and #e5e5e5 becomes #cccccc in the dark one.
  const QString chosenHover = QStringLiteral("background: %1;").arg(css(blend(c.primary, c.onPrimary, 0.12)));
  // The chosen rules need their own hover and pressed forms. A bare ":checked" comes after
  // ":hover" with equal weight and would hide the plain hover layer, leaving a chosen button
  // without any response to the pointer.
  for (const QString& state : {QStringLiteral(":checked"), QStringLiteral("[selected=\"true\"]")}) {
    out += rule(state, chosen);
    out += rule(state + QStringLiteral(":hover"), chosenHover);
    out += rule(state + QStringLiteral(":pressed"), chosenHover);
  }
  // Sets the same three properties as the chosen look, so a button that is both checked and
  // disabled loses the primary fill and reads as disabled.
  out += rule(QStringLiteral(":disabled"),
              QStringLiteral("color: %1; background: %2; border-color: %3;")
                  .arg(css(withOpacity(c.onSurface, 0.38)),
                       filled ? css(withOpacity(c.onSurface, 0.12)) : QStringLiteral("transparent"),
                       b.borderWidth > 0 ? css(withOpacity(c.onSurface, 0.12))
                                         : QStringLiteral("transparent")));
  return out;
}

}  // namespace

// Keeps the family and other traits of base and replaces size, weight and letter spacing. The size
// is set in pixels to agree with the px lengths of the style sheet. QFont has no line height, so
// code that lays out text has to take lineHeight from the style itself.
QFont TextStyle::font(const QFont& base) const {
  QFont f = base;
  f.setPixelSize(qRound(size));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

// Reads the application font at the time of the call; a QFont returned earlier does not follow a
// later change of that font.
QFont TextStyle::font() const { return font(QGuiApplication::font()); }

DrevikAppTheme DrevikAppTheme::standard(Brightness brightness) {
  DrevikAppTheme theme;
  theme.brightness = brightness;
  // The next two steps read these colours, and the component themes also read the text styles, so
  // the three assignments must stay in this order.
  theme.colors = colorRoles(brightness);
  theme.text = textStyles(theme.colors.onSurface);
  theme.components = componentThemes(theme.colors, theme.text, brightness);
  theme.techTokens =
      brightness == Brightness::light ? DrevikTechTokens::light() : DrevikTechTokens::dark();
  return theme;
}

QPalette DrevikAppTheme::palette() const {
  const ColorRoles& c = colors;
  QPalette p;
  const auto set = [&p](QPalette::ColorRole role, const QColor& color) {
    // QPalette::All covers the active, inactive and disabled groups at once. A window that loses
    // focus therefore keeps its selection colours, and the disabled exceptions must be set after
    // these calls or they would be overwritten.
    p.setColor(QPalette::All, role, color);
  };
  set(QPalette::Window, c.surface);
  set(QPalette::WindowText, c.onSurface);
  set(QPalette::Base, c.surface);
  set(QPalette::AlternateBase, c.surfaceContainerLow);
  set(QPalette::Text, c.onSurface);
  set(QPalette::PlaceholderText, components.textField.hint);
  set(QPalette::Button, c.surface);
  set(QPalette::ButtonText, c.onSurface);
  set(QPalette::BrightText, c.error);
  set(QPalette::Highlight, c.primary);
  set(QPalette::HighlightedText, c.onPrimary);
  set(QPalette::Link, c.primary);
  set(QPalette::LinkVisited, c.primary);
  set(QPalette::ToolTipBase, c.inverseSurface);
  set(QPalette::ToolTipText, c.onInverseSurface);
  // Fusion draws frames and bevels from these.
  set(QPalette::Light, c.surfaceContainerLowest);
  set(QPalette::Midlight, c.surfaceContainerHighest);
  set(QPalette::Mid, c.outline);
  set(QPalette::Dark, c.outline);
  set(QPalette::Shadow, c.shadow);
  // Disabled content is onSurface at 38 %, as Material draws it.
  const QColor disabled = withOpacity(c.onSurface, 0.38);
  // HighlightedText is included because the disabled highlight below is only a 12 % tint of
  // onSurface, on which the normal onPrimary text would hardly show: in the light theme that would
  // be white on pale grey.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                          QPalette::HighlightedText, QPalette::PlaceholderText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  p.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(c.onSurface, 0.12));
  return p;
}

// Assembles the sheet as one string, general rules before special ones. A new rule of equal weight
// placed later overrides an earlier one, so blocks cannot be moved freely.
QString DrevikAppTheme::styleSheet() const {
  const ColorRoles& c = colors;
  const ComponentThemes& k = components;
  const auto& tf = k.textField;
  QString s;

  // Buttons: plain push buttons are text buttons, plain tool buttons icon buttons.
  const struct {
    // The bare class name in the first entry of each widget type matches all buttons of that type,
    // including those with a variant. These entries must come before the variants, which then
    // override the shared properties.
    const char* selector;
    // A reference into components, valid because the table lives no longer than this call.
    const ButtonTheme& theme;
    // True when the variant paints a container of its own; buttonCss() then blends its state
    // layers over that colour and greys the container when disabled.
    bool filled;
  } buttons[] = {
      {"QPushButton, QPushButton[buttonVariant=\"text\"]", k.textButton, false},
      {"QPushButton[buttonVariant=\"filled\"]", k.filledButton, true},
      {"QPushButton[buttonVariant=\"tonal\"]", k.tonalButton, true},
      {"QPushButton[buttonVariant=\"outlined\"]", k.outlinedButton, false},
      {"QToolButton, QToolButton[buttonVariant=\"icon\"]", k.iconButton, false},
      {"QToolButton[buttonVariant=\"filled\"]", k.filledButton, true},
      {"QToolButton[buttonVariant=\"tonal\"]", k.tonalButton, true},
      {"QToolButton[buttonVariant=\"outlined\"]", k.outlinedButton, false},
      {"QToolButton[buttonVariant=\"text\"]", k.textButton, false},
  };
  for (const auto& b : buttons)
    s += buttonCss(QString::fromLatin1(b.selector), b.theme, c, b.filled);

  // Check boxes and radio buttons: a box (a ring) in the muted foreground that fills with the
  // primary colour when checked, so both read on either surface (Fusion derives its outline
  // from the window colour, which vanishes on the dark surface).
  const QString fieldFill = css(tf.fill);
  // The mark lies on the primary fill, which is nearly black in the light theme and pale in the
  // dark one, so each brightness has its own image.
  const QString mark = QStringLiteral(":/assets/theme/check-%1.svg")
                           .arg(brightness == Brightness::light ? QStringLiteral("light")
                                                                : QStringLiteral("dark"));
  // The indicator is 16 px plus a 2 px border on either side, 20 px in all, so a radius of 10 px
  // makes the radio button round. Its dot is a radial gradient: primary up to half the radius,
  // then the field fill from 0.56 on, the short gap between the two stops smoothing the edge. The
  // checked rules follow the hover rule, so a checked box keeps its primary border under the
  // pointer.
  s += QStringLiteral(
           "QCheckBox, QRadioButton { spacing: 8px; }\n"
           "QCheckBox::indicator, QRadioButton::indicator { width: 16px; height: 16px; "
           "border: 2px solid %1; background: %2; }\n"
           "QCheckBox::indicator { border-radius: 4px; }\n"
           "QRadioButton::indicator { border-radius: 10px; }\n"
           "QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: %3; }\n"
           "QCheckBox::indicator:checked, QCheckBox::indicator:indeterminate "
           "{ background: %4; border-color: %4; image: url(%5); }\n"
           "QRadioButton::indicator:checked { border-color: %4; background: qradialgradient("
           "cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 %4, stop: 0.5 %4, "
           "stop: 0.56 %2, stop: 1 %2); }\n"
           "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled "
           "{ border-color: %6; }\n"
           "QCheckBox::indicator:checked:disabled { background: %6; border-color: transparent; }\n")
           .arg(css(c.onSurfaceVariant), fieldFill, css(c.onSurface), css(c.primary), mark,
                css(withOpacity(c.onSurface, 0.38)));

  // Text fields: filled, 8 px corners, a thin outline that turns primary on focus. Style
  // sheet borders are whole pixels, so the focused 1.4 px outline draws at 1 px.
  const QString fields = QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit");
  // The selection colours are the same pair that palette() uses for Highlight and HighlightedText,
  // so selected text looks alike in fields and in widgets drawn from the palette.
  s += fields + QStringLiteral(
                    " { background: %1; color: %2; border: %3 solid %4; border-radius: %5; "
                    "padding: %6 %7; selection-background-color: %8; "
                    "selection-color: %9; }\n")
                    .arg(css(tf.fill), css(c.onSurface), px(tf.borderWidth), css(tf.border),
                         px(tf.radius), px(tf.paddingVertical), px(tf.paddingHorizontal),
                         css(c.primary), css(c.onPrimary));
  // The selectors are written out because adding ":focus" after the shared list would reach only
  // its last entry.
  s += QStringLiteral(
           "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus "
           "{ border: %1 solid %2; }\n")
           .arg(px(tf.focusedBorderWidth), css(tf.focusedBorder));
  // Weighs the same as the focus rule and so must follow it: a field in error keeps the error
  // colour while it is being edited.
  s += QStringLiteral(
           "QLineEdit[fieldError=\"true\"], QTextEdit[fieldError=\"true\"], "
           "QPlainTextEdit[fieldError=\"true\"] { border: %1 solid %2; }\n")
           .arg(px(tf.borderWidth), css(tf.errorBorder));
  s += QStringLiteral(
           "QLineEdit[fieldError=\"true\"]:focus, QTextEdit[fieldError=\"true\"]:focus, "
           "QPlainTextEdit[fieldError=\"true\"]:focus { border: %1 solid %2; }\n")
           .arg(px(tf.focusedBorderWidth), css(tf.errorBorder));
  // Comes after the error rules, so a disabled field that is not focused shows the faint outline
  // even when it is marked as an error.
  s += QStringLiteral(
           "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled "
           "{ color: %1; border-color: %2; }\n")
           .arg(css(withOpacity(c.onSurface, 0.38)), css(withOpacity(c.onSurface, 0.12)));
  // The editors inside combo and spin boxes belong to those controls, not to a text field.
  s += QStringLiteral(
      "QComboBox QLineEdit, QAbstractSpinBox QLineEdit { border: none; padding: 0; "
      "background: transparent; border-radius: 0; }\n");

  // Surfaces.
  s += QStringLiteral(
           "[themeSurface=\"dialog\"] { background: %1; border: none; border-radius: %2; "
           "min-width: %3; max-width: %4; }\n")
           .arg(css(k.dialog.background), px(k.dialog.radius), px(k.dialog.minWidth),
                px(k.dialog.maxWidth));
  // Matches on the property alone, so a widget of any class can carry the card look.
  s += QStringLiteral(
           "[themeSurface=\"card\"] { background: %1; border: none; border-radius: %2; }\n")
           .arg(css(k.cardBackground), px(k.cornerRadius));
  s += QStringLiteral("[themeSurface=\"drawer\"] { background: %1; border: none; }\n")
           .arg(css(k.drawerBackground));

  // Lists: rounded tiles, the title in bodyMedium.
  s += QStringLiteral(
           "QListView, QTreeView { background: %1; color: %2; border: none; "
           "outline: none; }\n")
           .arg(css(c.surface), css(k.listTile.textColor));
  s += QStringLiteral("QListView::item, QTreeView::item { border-radius: %1; padding: 4px 8px; }\n")
           .arg(px(k.listTile.radius));
  // The hover colour is blended over surface because that is the background given to the views
  // above: it comes out as #eeeeee in the light theme and #1c1c1d in the dark one.
  s += QStringLiteral("QListView::item:hover, QTreeView::item:hover { background: %1; }\n")
           .arg(css(blend(c.surface, c.onSurface, 0.08)));
  // Follows the hover rule with equal weight, so a selected row stays visibly selected while the
  // pointer is over it.
  s += QStringLiteral(
           "QListView::item:selected, QTreeView::item:selected { background: %1; color: %2; }\n")
           .arg(css(c.secondaryContainer), css(c.onSecondaryContainer));

  // Dividers (horizontal and vertical QFrame lines).
  s += QStringLiteral(
           "QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { border: none; "
           "background: %1; min-height: %2; min-width: %2; }\n")
           .arg(css(k.divider.color), px(k.divider.thickness));
  // The rule above sets the minimum both ways; the maximum is limited only across the line, so a
  // divider stays thin but can stretch along its length.
  s += QStringLiteral(
           "QFrame[frameShape=\"4\"] { max-height: %1; }\n"
           "QFrame[frameShape=\"5\"] { max-width: %1; }\n")
           .arg(px(k.divider.thickness));

  s += QStringLiteral(
           "QProgressBar { background: %1; border: none; border-radius: 2px; color: %2; "
           "text-align: center; }\n"
           "QProgressBar::chunk { background: %3; border-radius: 2px; }\n")
           .arg(css(c.surfaceContainerHighest), css(c.onSurface), css(k.progressIndicator));

  // The same inverse pair is set as ToolTipBase and ToolTipText in palette().
  s += QStringLiteral(
           "QToolTip { background: %1; color: %2; border: none; border-radius: 4px; "
           "padding: 4px 8px; }\n")
           .arg(css(c.inverseSurface), css(c.onInverseSurface));
  return s;
}

namespace {

// Makes a widget take up a changed dynamic property. Qt does not match the style sheet again when
// such a property changes, so without unpolish() and polish() the old look would stay.
void repolish(QWidget* widget) {
  // A widget not polished yet reads its new look when it first is (shown or measured).
  if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  // Another variant can bring other padding, borders or a minimum height, so the layout has to ask
  // for the size again; update() then repaints even when the size is unchanged.
  widget->updateGeometry();
  widget->update();
}

}  // namespace

void setButtonVariant(QWidget* button, ButtonVariant variant) {
  // Indexed by the enum's number, so the names must stand in the order in which ButtonVariant
  // declares its members, and a new member needs an entry here and rules in styleSheet(). The
  // sheet has no "icon" rule for QPushButton, so a push button given that variant falls back to
  // the plain text look.
  static const char* const names[] = {"filled", "outlined", "text", "icon", "tonal"};
  button->setProperty("buttonVariant", QString::fromLatin1(names[static_cast<int>(variant)]));
  repolish(button);
}

// The frame is created without a parent, so the caller has to place it in a layout or under a
// parent, or delete it.
QFrame* themedCard(const QString& objectName) {
  auto* frame = new QFrame;
  frame->setObjectName(objectName);
  // Asks Qt to paint the widget's background from the style sheet, which is where the card's fill
  // and rounded corners come from.
  frame->setAttribute(Qt::WA_StyledBackground);
  // The new frame has not been polished yet, so this only stores the property; the card look is
  // applied when the frame is first shown or measured.
  setThemeSurface(frame, ThemeSurface::card);
  return frame;
}

void setThemeSurface(QWidget* widget, ThemeSurface surface) {
  // Indexed by the number of the ThemeSurface member, so the order must match the enum, and each
  // text must equal the one in its themeSurface selector.
  static const char* const names[] = {"dialog", "card", "drawer"};
  widget->setProperty("themeSurface", QString::fromLatin1(names[static_cast<int>(surface)]));
  repolish(widget);
}

void setFieldError(QWidget* field, bool error) {
  // Stored as a bool, which the style sheet compares as the text "true" or "false". Passing false
  // therefore stops the error rules from matching, and the normal or focused border returns.
  field->setProperty("fieldError", error);
  repolish(field);
}

}  // namespace vorlix
