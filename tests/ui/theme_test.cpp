#include "app/core/theme/theme_controller.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "app/core/theme/app_icon.h"
#include "app/core/widgets/styled_labels.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::waitUntil;

QColor argb(QRgb v) { return QColor::fromRgba(v); }

std::string hex(const QColor& c) { return c.name(QColor::HexArgb).toStdString(); }

// A custom-painted chrome surface, as TechBackground and TechPanel paint: the background
// token, a panel inset by 10 px, and a 1 px border line at the bottom.
class TokenSurface : public QWidget {
 public:
  explicit TokenSurface(QWidget* parent = nullptr) : QWidget(parent) { resize(60, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikTechTokens t = techTokens(this);
    QPainter p(this);
    p.fillRect(rect(), t.background);
    p.fillRect(rect().adjusted(10, 10, -10, -10), t.panel);
    p.fillRect(QRect(0, height() - 1, width(), 1), t.border);
  }
};

QColor pixelOf(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

struct TableRole {
  const char* name;
  QColor ColorRoles::*role;
  QRgb light;
  QRgb dark;
};

const TableRole kTableRoles[] = {
    {"primary", &ColorRoles::primary, 0xFF111111, 0xFFE5E5E5},
    {"onPrimary", &ColorRoles::onPrimary, 0xFFFFFFFF, 0xFF111111},
    {"primaryContainer", &ColorRoles::primaryContainer, 0xFFE5E5E5, 0xFF262626},
    {"onPrimaryContainer", &ColorRoles::onPrimaryContainer, 0xFF27272A, 0xFFE5E5E5},
    {"secondary", &ColorRoles::secondary, 0xFF737373, 0xFFD4D4D4},
    {"onSecondary", &ColorRoles::onSecondary, 0xFFFFFFFF, 0xFF111111},
    {"secondaryContainer", &ColorRoles::secondaryContainer, 0xFFEDEDED, 0xFF262626},
    {"onSecondaryContainer", &ColorRoles::onSecondaryContainer, 0xFF27272A, 0xFFE5E5E5},
    {"tertiary", &ColorRoles::tertiary, 0xFFA3A3A3, 0xFFA3A3A3},
    {"onTertiary", &ColorRoles::onTertiary, 0xFFFFFFFF, 0xFF111111},
    {"tertiaryContainer", &ColorRoles::tertiaryContainer, 0xFFF0F0F0, 0xFF303030},
    {"onTertiaryContainer", &ColorRoles::onTertiaryContainer, 0xFF27272A, 0xFFE5E5E5},
    {"error", &ColorRoles::error, 0xFFDC2626, 0xFFFF8A8A},
    {"onError", &ColorRoles::onError, 0xFFFFFFFF, 0xFF111111},
    {"surface", &ColorRoles::surface, 0xFFFFFFFF, 0xFF0B0B0C},
    {"onSurface", &ColorRoles::onSurface, 0xFF27272A, 0xFFE5E5E5},
    {"surfaceContainerLowest", &ColorRoles::surfaceContainerLowest, 0xFFFFFFFF, 0xFF050505},
    {"surfaceContainerLow", &ColorRoles::surfaceContainerLow, 0xFFF7F7F7, 0xFF111111},
    {"surfaceContainer", &ColorRoles::surfaceContainer, 0xFFF4F4F5, 0xFF181818},
    {"surfaceContainerHigh", &ColorRoles::surfaceContainerHigh, 0xFFFFFFFF, 0xFF222222},
    {"surfaceContainerHighest", &ColorRoles::surfaceContainerHighest, 0xFFE5E5E5, 0xFF2A2A2A},
    {"outline", &ColorRoles::outline, 0xFFD4D4D4, 0xFF525252},
    {"outlineVariant", &ColorRoles::outlineVariant, 0xFFE5E5E5, 0xFF2A2A2A},
};

TEST(DrevikAppTheme, TableRolesCarryTheirValuesInBothBrightnesses) {
  const DrevikAppTheme light = DrevikAppTheme::standard(Brightness::light);
  const DrevikAppTheme dark = DrevikAppTheme::standard(Brightness::dark);
  for (const TableRole& r : kTableRoles) {
    EXPECT_EQ(hex(light.colors.*r.role), hex(argb(r.light))) << r.name << " light";
    EXPECT_EQ(hex(dark.colors.*r.role), hex(argb(r.dark))) << r.name << " dark";
  }
}

TEST(DrevikAppTheme, ToastRolesAreTheSeedGeneratedValues) {
  // The monochrome seed (hue 209.5) gives teal-tinted inverse and error-container roles;
  // none of them comes from the fixed table.
  struct Case {
    Brightness brightness;
    ToastToneColors info, success, error;
    QRgb scrim;
  } cases[] = {
      {Brightness::light,
       {argb(0xFF2B3133), argb(0xFFECF2F3), argb(0xFF82D3E0)},
       {argb(0xFFE5E5E5), argb(0xFF27272A), argb(0xFF111111)},
       {argb(0xFFFFDAD6), argb(0xFF93000A), argb(0xFFDC2626)},
       0xFF000000},
      {Brightness::dark,
       {argb(0xFFDEE3E5), argb(0xFF2B3133), argb(0xFF006874)},
       {argb(0xFF262626), argb(0xFFE5E5E5), argb(0xFFE5E5E5)},
       {argb(0xFF93000A), argb(0xFFFFDAD6), argb(0xFFFF8A8A)},
       0xFF000000},
  };
  for (const Case& c : cases) {
    const ColorRoles roles = DrevikAppTheme::standard(c.brightness).colors;
    const auto same = [](const ToastToneColors& a, const ToastToneColors& b) {
      return hex(a.card) + hex(a.text) + hex(a.icon) == hex(b.card) + hex(b.text) + hex(b.icon);
    };
    const char* which = c.brightness == Brightness::light ? "light" : "dark";
    EXPECT_TRUE(same(roles.toastInfo(), c.info)) << which;
    EXPECT_TRUE(same(roles.toastSuccess(), c.success)) << which;
    EXPECT_TRUE(same(roles.toastError(), c.error)) << which;
    EXPECT_EQ(hex(roles.scrim), hex(argb(c.scrim))) << which;
    EXPECT_EQ(hex(roles.shadow), hex(argb(0xFF000000))) << which;
  }
}

TEST(DrevikAppTheme, SixChangedTextStylesInOnSurface) {
  const DrevikAppTheme theme = DrevikAppTheme::standard(Brightness::dark);
  struct Case {
    const char* name;
    const TextStyle& style;
    qreal size;
    int weight;
    qreal lineHeight;
  } cases[] = {
      {"headlineMedium", theme.text.headlineMedium, 30, 800, 1.05},
      {"titleLarge", theme.text.titleLarge, 22, 800, 28.0 / 22},
      {"titleMedium", theme.text.titleMedium, 17, 700, 1.5},
      {"labelLarge", theme.text.labelLarge, 14, 700, 20.0 / 14},
      {"bodyMedium", theme.text.bodyMedium, 14, 400, 1.45},
      {"bodySmall", theme.text.bodySmall, 12, 400, 1.35},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.style.size, c.size) << c.name;
    EXPECT_EQ(c.style.weight, c.weight) << c.name;
    EXPECT_NEAR(c.style.lineHeight, c.lineHeight, 1e-9) << c.name;
    EXPECT_EQ(c.style.letterSpacing, 0) << c.name;
    EXPECT_EQ(hex(c.style.color), hex(theme.colors.onSurface)) << c.name;
    const QFont f = c.style.font(QFont());
    EXPECT_EQ(f.pixelSize(), qRound(c.size)) << c.name;
    EXPECT_EQ(f.weight(), c.weight) << c.name;
  }
  EXPECT_EQ(hex(theme.text.displayLarge.color), hex(theme.colors.onSurface));
}

TEST(DrevikTechTokens, LerpInterpolatesEveryChannelAndClamps) {
  const DrevikTechTokens light = DrevikTechTokens::light();
  const DrevikTechTokens dark = DrevikTechTokens::dark();
  EXPECT_EQ(light.lerp(dark, 0), light);
  EXPECT_EQ(light.lerp(dark, 1), dark);
  EXPECT_EQ(light.lerp(dark, 1.5), dark);
  EXPECT_EQ(light.lerp(nullptr, 0.5), light);

  const DrevikTechTokens mid = light.lerp(dark, 0.5);
  EXPECT_EQ(hex(mid.background), "#ff858586");  // (0xFF + 0x0B) / 2, (0xFF + 0x0C) / 2
  EXPECT_EQ(hex(mid.panel), "#ff8c8c8c");       // (0xFF + 0x18) / 2
  EXPECT_EQ(hex(mid.border), "#ff888888");      // (0xE5 + 0x2A) / 2
  EXPECT_EQ(hex(mid.accent), "#ffa4a4a4");      // (0x73 + 0xD4) / 2
  EXPECT_EQ(hex(mid.glow), "#00000000");
  EXPECT_EQ(hex(lerpColor(argb(0x00FF0000), argb(0xFF0000FF), 0.25)), "#40bf0040");
}

class ThemeControllerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every installed controller must hand the application back as it found it.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
  }
};

TEST_F(ThemeControllerTest, WidgetWithoutThemeReadsTheDarkFallback) {
  QWidget loose;
  EXPECT_EQ(techTokens(&loose), DrevikTechTokens::fallback());
  EXPECT_EQ(hex(DrevikTechTokens::fallback().panel), "#ff171717");
  EXPECT_EQ(hex(DrevikTechTokens::fallback().border), "#ff2e2e2e");

  // Painting follows: a surface outside any theme shows the fallback colours.
  TokenSurface surface;
  EXPECT_EQ(hex(pixelOf(&surface, {2, 2})), "#ff0b0b0c");
  EXPECT_EQ(hex(pixelOf(&surface, {30, 20})), "#ff171717");
  EXPECT_EQ(hex(pixelOf(&surface, {30, 39})), "#ff2e2e2e");

  // A theme built elsewhere, without tokens, also gives the fallback.
  DrevikAppTheme bare = DrevikAppTheme::standard(Brightness::light);
  bare.techTokens.reset();
  ThemeController foreign(bare, bare, Brightness::light, 0);
  QWidget host;
  foreign.provide(&host);
  TokenSurface inside(&host);
  EXPECT_EQ(techTokens(&inside), DrevikTechTokens::fallback());
}

TEST_F(ThemeControllerTest, WidgetsBelowTheHostReadTheThemeInForce) {
  QWidget host;
  auto* child = new QWidget(&host);
  auto* grandChild = new QWidget(child);
  QWidget outside;
  {
    ThemeController controller(Brightness::light, 0);
    controller.provide(&host);
    EXPECT_EQ(techTokens(grandChild), DrevikTechTokens::light());
    EXPECT_EQ(techTokens(&outside), DrevikTechTokens::fallback());
    EXPECT_EQ(&themeOf(grandChild), &controller.theme());
    controller.setBrightness(Brightness::dark);  // no animation time: at once
    EXPECT_EQ(techTokens(grandChild), DrevikTechTokens::dark());
    EXPECT_EQ(themeOf(grandChild).brightness, Brightness::dark);
  }
  // The controller is gone; the subtree falls back rather than reading freed memory.
  EXPECT_EQ(techTokens(grandChild), DrevikTechTokens::fallback());
  EXPECT_EQ(themeOf(grandChild).brightness, Brightness::light);
}

TEST_F(ThemeControllerTest, HalfWayFrameOfTheSwitchShowsTheMidColours) {
  ThemeController controller(Brightness::light);  // the real 200 ms, stepped by hand
  controller.install(qApp);
  QWidget host;
  controller.provide(&host);
  TokenSurface* surface = new TokenSurface(&host);
  QSignalSpy changed(&controller, &ThemeController::changed);

  controller.setBrightness(Brightness::dark);
  QAbstractAnimation* animation = controller.tokenAnimation();
  ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
  EXPECT_EQ(animation->totalDuration(), 200);
  animation->pause();

  // The palette and style sheet switch at once; only the tokens move.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(hex(QApplication::palette().color(QPalette::Window)), "#ff0b0b0c");

  animation->setCurrentTime(100);
  const DrevikTechTokens mid = DrevikTechTokens::light().lerp(DrevikTechTokens::dark(), 0.5);
  EXPECT_EQ(techTokens(surface), mid);
  EXPECT_EQ(hex(pixelOf(surface, {2, 2})), "#ff858586");
  EXPECT_EQ(hex(pixelOf(surface, {30, 20})), "#ff8c8c8c");
  EXPECT_EQ(hex(pixelOf(surface, {30, 39})), "#ff888888");

  animation->setCurrentTime(200);
  EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
  EXPECT_EQ(techTokens(surface), DrevikTechTokens::dark());
  EXPECT_EQ(hex(pixelOf(surface, {2, 2})), "#ff0b0b0c");
  EXPECT_EQ(changed.count(), 1);
}

TEST_F(ThemeControllerTest, SwitchBackMidWayStartsFromTheColoursOnScreen) {
  ThemeController controller(Brightness::light, 200);
  QWidget host;
  controller.provide(&host);
  controller.setBrightness(Brightness::dark);
  controller.tokenAnimation()->pause();
  controller.tokenAnimation()->setCurrentTime(50);  // a quarter of the way to dark
  const DrevikTechTokens onScreen = techTokens(&host);

  controller.setBrightness(Brightness::light);
  controller.tokenAnimation()->pause();
  EXPECT_EQ(techTokens(&host), onScreen);  // no jump
  controller.tokenAnimation()->setCurrentTime(100);
  EXPECT_EQ(techTokens(&host), onScreen.lerp(DrevikTechTokens::light(), 0.5));
}

TEST_F(ThemeControllerTest, AnimationRunsToTheNewTokensOnItsOwn) {
  ThemeController controller(Brightness::dark, 30);
  QWidget host;
  controller.provide(&host);
  QSignalSpy frames(&controller, &ThemeController::techTokensChanged);
  controller.setBrightness(Brightness::light);
  ASSERT_TRUE(waitUntil([&] { return techTokens(&host) == DrevikTechTokens::light(); }, 2000));
  EXPECT_GE(frames.count(), 1);
  EXPECT_EQ(controller.tokenAnimation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(ThemeControllerTest, InstalledPaletteCarriesTheRoles) {
  const QPalette before = QApplication::palette();
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    ThemeController controller(b, 0);
    controller.install(qApp);
    const ColorRoles& c = controller.theme().colors;
    const QPalette p = QApplication::palette();
    struct {
      QPalette::ColorRole role;
      QColor expected;
    } rows[] = {
        {QPalette::Window, c.surface},
        {QPalette::WindowText, c.onSurface},
        {QPalette::Base, c.surface},
        {QPalette::Text, c.onSurface},
        {QPalette::Button, c.surface},
        {QPalette::ButtonText, c.onSurface},
        {QPalette::Highlight, c.primary},
        {QPalette::HighlightedText, c.onPrimary},
        {QPalette::ToolTipBase, c.inverseSurface},
        {QPalette::ToolTipText, c.onInverseSurface},
        {QPalette::Link, c.primary},
        {QPalette::BrightText, c.error},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(hex(p.color(QPalette::Active, row.role)), hex(row.expected)) << int(row.role);
    }
    EXPECT_EQ(QApplication::font().pixelSize(), 14);
  }
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  // Fusion stays: it draws from the palette on every platform.
  EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

TEST_F(ThemeControllerTest, MetricsApplyWhereTheComponentSaysSo) {
  ThemeController controller(Brightness::light, 0);
  controller.install(qApp);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* filled = new QPushButton(QStringLiteral("Continue"));
  auto* outlined = new QPushButton(QStringLiteral("Cancel"));
  auto* text = new QPushButton(QStringLiteral("Learn more"));
  auto* plain = new QPushButton(QStringLiteral("Plain"));
  auto* icon = new QToolButton;
  icon->setIcon(AppIcon::icon(LucideGlyph::chevronDown));
  setButtonVariant(filled, ButtonVariant::filled);
  setButtonVariant(outlined, ButtonVariant::outlined);
  setButtonVariant(text, ButtonVariant::text);
  setButtonVariant(icon, ButtonVariant::icon);
  auto* dialog = new QFrame;
  setThemeSurface(dialog, ThemeSurface::dialog);
  for (QWidget* w :
       {static_cast<QWidget*>(filled), static_cast<QWidget*>(outlined), static_cast<QWidget*>(text),
        static_cast<QWidget*>(plain), static_cast<QWidget*>(icon), static_cast<QWidget*>(dialog)}) {
    layout->addWidget(w, 0, Qt::AlignLeft);
  }
  window.resize(900, 600);
  window.show();
  QApplication::processEvents();

  EXPECT_EQ(filled->height(), 48);
  EXPECT_EQ(outlined->height(), 48);
  EXPECT_LT(text->height(), 48);
  EXPECT_LT(plain->height(), 48);
  EXPECT_LT(icon->height(), 48);
  EXPECT_EQ(dialog->minimumWidth(), 280);
  EXPECT_EQ(dialog->maximumWidth(), 560);

  // Filled buttons carry their own colours: white with near-black text in light.
  filled->clearFocus();
  const QImage shot = filled->grab().toImage();
  EXPECT_EQ(hex(shot.pixelColor(filled->width() / 2, 3)), "#ffffffff");
  // Their 1 px border is the outline colour, inside the rounded corners.
  EXPECT_EQ(hex(shot.pixelColor(filled->width() / 2, 0)), "#ffd4d4d4");

  // Switching the variant at run time takes effect.
  setButtonVariant(text, ButtonVariant::outlined);
  QApplication::processEvents();
  EXPECT_EQ(text->sizeHint().height(), 48);
}

TEST_F(ThemeControllerTest, DialogSurfaceHasLargeRoundedCornersAndWidthLimits) {
  ThemeController controller(Brightness::dark, 0);
  controller.install(qApp);
  QWidget window;
  window.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* dialog = new QFrame;
  setThemeSurface(dialog, ThemeSurface::dialog);
  layout->addWidget(dialog);
  window.resize(900, 200);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog->width(), 560);  // capped in a wide window

  const QImage shot = window.grab().toImage();
  const QPoint origin = dialog->geometry().topLeft();
  // Inside the 28 px corner the window shows through; the middle is surfaceContainerHigh.
  EXPECT_EQ(hex(shot.pixelColor(origin + QPoint(3, 3))), "#ff0b0b0c");
  EXPECT_EQ(hex(shot.pixelColor(origin + QPoint(280, 100))), "#ff222222");
  EXPECT_EQ(hex(shot.pixelColor(origin + QPoint(280, 1))), "#ff222222");

  window.resize(200, 200);
  QApplication::processEvents();
  EXPECT_EQ(dialog->width(), 280);  // never narrower
}

TEST_F(ThemeControllerTest, TextFieldBorderFollowsFocusAndError) {
  ThemeController controller(Brightness::light, 0);
  controller.install(qApp);
  QLineEdit field;
  field.resize(200, 48);
  field.show();
  QApplication::processEvents();
  field.clearFocus();
  const auto topBorder = [&] { return hex(field.grab().toImage().pixelColor(100, 0)); };
  EXPECT_EQ(topBorder(), "#ffe5e5e5");  // outlineVariant
  test::drive::click(&field);
  ASSERT_TRUE(waitUntil([&] { return field.hasFocus(); }));
  EXPECT_EQ(topBorder(), "#ff111111");  // primary
  field.clearFocus();
  setFieldError(&field, true);
  EXPECT_EQ(topBorder(), "#ffdc2626");  // error
}


class CountingSurface : public TokenSurface {
 public:
  using TokenSurface::TokenSurface;
  int paints = 0;
  QColor lastBackground;

 protected:
  void paintEvent(QPaintEvent* e) override {
    ++paints;
    lastBackground = techTokens(this).background;
    TokenSurface::paintEvent(e);
  }
};

TEST_F(ThemeControllerTest, FollowingWidgetRepaintsOnEachTokenFrame) {
  ThemeController controller(Brightness::light, 200);
  QWidget host;
  controller.provide(&host);
  host.resize(80, 60);
  // Made before it has a parent, as layouts often do.
  auto* surface = new CountingSurface;
  followTheme(surface);
  followTheme(surface);  // a second call adds nothing
  surface->setParent(&host);
  host.show();
  ASSERT_TRUE(waitUntil([&] { return surface->paints > 0; }));

  controller.setBrightness(Brightness::dark);
  controller.tokenAnimation()->pause();
  controller.tokenAnimation()->setCurrentTime(100);
  const int before = surface->paints;
  ASSERT_TRUE(waitUntil([&] { return surface->paints > before; }));
  EXPECT_EQ(hex(surface->lastBackground), "#ff858586");
}

// ---- control states and contrast ----

double luminance(const QColor& c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour in `area` of the shot that stands out most from `background`: the ink of a text.
QColor inkOf(const QImage& shot, QRect area, const QColor& background) {
  QColor best = background;
  double most = 1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      const double r = contrast(c, background);
      if (r > most) most = r, best = c;
    }
  }
  return best;
}

// A shown window in the surface colour holding the widgets in one column.
struct SurfaceWindow {
  explicit SurfaceWindow(std::initializer_list<QWidget*> widgets) {
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    for (QWidget* w : widgets) column->addWidget(w, 0, Qt::AlignLeft);
    column->addStretch(1);
    window.resize(400, 400);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QApplication::processEvents();
  }
  QWidget window;
};

struct ButtonCase {
  const char* name;
  bool tool;
  std::optional<ButtonVariant> variant;
};

QAbstractButton* makeButton(const ButtonCase& c, const QString& text) {
  QAbstractButton* b = c.tool ? static_cast<QAbstractButton*>(new QToolButton)
                              : static_cast<QAbstractButton*>(new QPushButton);
  b->setText(text);
  b->setObjectName(QString::fromLatin1(c.name));
  if (c.variant) setButtonVariant(b, *c.variant);
  return b;
}

const ButtonCase kButtonCases[] = {
    {"push-plain", false, std::nullopt},
    {"push-text", false, ButtonVariant::text},
    {"push-filled", false, ButtonVariant::filled},
    {"push-outlined", false, ButtonVariant::outlined},
    {"push-tonal", false, ButtonVariant::tonal},
    {"tool-plain", true, std::nullopt},
    {"tool-icon", true, ButtonVariant::icon},
    {"tool-outlined", true, ButtonVariant::outlined},
    {"tool-text", true, ButtonVariant::text},
    {"tool-tonal", true, ButtonVariant::tonal},
};

// What the window shows over a widget's rectangle (its own grab leaves out what lies behind).
QImage shotOf(QWidget* widget) {
  QWidget* window = widget->window();
  return window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
}

// The fill of a button, beside its left border, half-way down.
QColor fillOf(QWidget* button) { return shotOf(button).pixelColor(4, button->height() / 2); }

TEST_F(ThemeControllerTest, EnabledButtonsOfEveryKindAreReadableAndAnswerTheHover) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    ThemeController controller(brightness, 0);
    controller.install(qApp);
    for (const ButtonCase& c : kButtonCases) {
      SCOPED_TRACE(std::string(c.name) + (brightness == Brightness::light ? " light" : " dark"));
      QAbstractButton* enabled = makeButton(c, QStringLiteral("Continue"));
      QAbstractButton* disabled = makeButton(c, QStringLiteral("Continue"));
      disabled->setEnabled(false);
      SurfaceWindow surface{enabled, disabled};
      enabled->clearFocus();

      const QImage shot = shotOf(enabled);
      const QColor fill = fillOf(enabled);
      const QColor ink = inkOf(shot, enabled->rect().adjusted(6, 4, -6, -4), fill);
      EXPECT_GE(contrast(ink, fill), 4.5) << hex(ink) << " on " << hex(fill);
      // The disabled look stays on the disabled twin only.
      const QColor disabledFill = fillOf(disabled);
      const QColor disabledInk =
          inkOf(shotOf(disabled), disabled->rect().adjusted(6, 4, -6, -4), disabledFill);
      EXPECT_LT(contrast(disabledInk, disabledFill), contrast(ink, fill));

      // The pointer over it lays the hover state on its fill (from outside, so it enters).
      test::drive::hover(&surface.window, QPoint(390, 390));
      test::drive::hover(enabled);
      EXPECT_TRUE(waitUntil([&] { return fillOf(enabled) != fill; }, 2000))
          << "still " << hex(fillOf(enabled));
    }
  }
}

TEST_F(ThemeControllerTest, CheckedAndSelectedButtonsStandOutReadably) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    ThemeController controller(brightness, 0);
    controller.install(qApp);
    for (const ButtonCase& c : kButtonCases) {
      SCOPED_TRACE(std::string(c.name) + (brightness == Brightness::light ? " light" : " dark"));
      QAbstractButton* off = makeButton(c, QStringLiteral("$50"));
      QAbstractButton* on = makeButton(c, QStringLiteral("$100"));
      QAbstractButton* marked = makeButton(c, QStringLiteral("$200"));
      off->setCheckable(true);
      on->setCheckable(true);
      marked->setProperty("selected", true);
      SurfaceWindow surface{off, on, marked};
      test::drive::click(on);
      ASSERT_TRUE(on->isChecked());
      off->clearFocus();
      on->clearFocus();
      test::drive::hover(&surface.window, QPoint(390, 390));
      QApplication::processEvents();

      const QColor offFill = fillOf(off);
      for (QAbstractButton* chosen : {on, marked}) {
        const QColor fill = fillOf(chosen);
        EXPECT_GE(contrast(fill, offFill), 3.0) << hex(fill) << " beside " << hex(offFill);
        const QColor ink = inkOf(shotOf(chosen), chosen->rect().adjusted(6, 4, -6, -4), fill);
        EXPECT_GE(contrast(ink, fill), 4.5) << hex(ink) << " on " << hex(fill);
      }
    }
  }
}

TEST_F(ThemeControllerTest, CheckBoxesAndRadiosShowOnBothSurfaces) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    ThemeController controller(brightness, 0);
    controller.install(qApp);
    const ColorRoles& colors = controller.theme().colors;
    auto* box = new QCheckBox(QStringLiteral("Remember me"));
    auto* radio = new QRadioButton(QStringLiteral("Spam"));
    SurfaceWindow surface{box, radio};
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(box), static_cast<QAbstractButton*>(radio)}) {
      QStyleOptionButton option;
      option.initFrom(button);
      const QRect indicator = button->style()->subElementRect(
          qobject_cast<QCheckBox*>(button) ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
          &option, button);
      ASSERT_FALSE(indicator.isEmpty());
      const auto ink = [&] { return inkOf(shotOf(button), indicator, colors.surface); };
      // Unchecked, its outline reads against the surface (3:1 for a control's outline).
      EXPECT_GE(contrast(ink(), colors.surface), 3.0) << hex(ink());
      test::drive::click(button);
      ASSERT_TRUE(button->isChecked());
      button->clearFocus();
      // Checked, it fills with the primary colour.
      EXPECT_EQ(hex(ink()), hex(colors.primary));
    }
  }
}

// ---- colours that follow a switch ----

TEST_F(ThemeControllerTest, ColoursGivenByRoleFollowALiveSwitch) {
  ThemeController controller(Brightness::light, 0);
  controller.install(qApp);
  QWidget host;
  controller.provide(&host);
  auto* byRole = labels::styledLabel(QStringLiteral("Routing"), controller.theme().text.bodySmall,
                                     &ColorRoles::onSurface);
  auto* byColour = labels::styledLabel(QStringLiteral("Fixed"), controller.theme().text.bodySmall,
                                       QColor(Qt::red));
  // Made before it had a parent: it read the theme installed on the application.
  auto* loose = new QLabel(QStringLiteral("Loose"));
  labels::setTextColor(loose, &ColorRoles::error);
  auto* panel = new QFrame;
  panel->setAttribute(Qt::WA_StyledBackground);
  int sheets = 0;
  setThemedStyleSheet(panel, [&](const DrevikAppTheme& t) {
    ++sheets;
    return QStringLiteral("QFrame { background: %1; }").arg(t.colors.errorContainer.name());
  });
  auto* layout = new QVBoxLayout(&host);
  for (QWidget* w : {static_cast<QWidget*>(byRole), static_cast<QWidget*>(byColour), static_cast<QWidget*>(loose),
                     static_cast<QWidget*>(panel)})
    layout->addWidget(w);
  host.show();
  const auto text = [](QWidget* w) { return hex(w->palette().color(QPalette::WindowText)); };
  EXPECT_EQ(text(byRole), hex(controller.theme().colors.onSurface));
  EXPECT_EQ(sheets, 1);

  controller.setBrightness(Brightness::dark);
  const ColorRoles& dark = controller.theme().colors;
  EXPECT_EQ(text(byRole), hex(dark.onSurface));
  EXPECT_EQ(text(loose), hex(dark.error));
  EXPECT_TRUE(panel->styleSheet().contains(dark.errorContainer.name()));
  EXPECT_EQ(text(byColour), "#ffff0000");  // a colour given as such stays
  EXPECT_EQ(sheets, 2);

  // Setting the sheet again replaces the hook rather than adding one.
  setThemedStyleSheet(panel, [&](const DrevikAppTheme& t) {
    ++sheets;
    return QStringLiteral("QFrame { background: %1; }").arg(t.colors.surface.name());
  });
  sheets = 0;
  controller.setBrightness(Brightness::light);
  EXPECT_EQ(sheets, 1);
  // A colour given as such after a role ends the following.
  labels::setTextColor(byRole, QColor(Qt::blue));
  EXPECT_EQ(text(byRole), "#ff0000ff");
  controller.setBrightness(Brightness::dark);
  EXPECT_NE(text(byRole), hex(controller.theme().colors.onSurface));
}

TEST_F(ThemeControllerTest, UnparentedWidgetsReadTheInstalledTheme) {
  ThemeController controller(Brightness::dark, 0);
  controller.install(qApp);
  QWidget loose;
  EXPECT_EQ(themeOf(&loose).brightness, Brightness::dark);
  EXPECT_EQ(techTokens(&loose), DrevikTechTokens::dark());
}

}  // namespace
}  // namespace vorlix
