#include <QApplication>
#include <QFrame>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

const QString kChineseLabel = QStringLiteral("智能工作区：中文界面显示正常");

// A tech panel in the chrome tokens, holding a row of toast-tone samples.
class TonePanel : public QWidget {
 public:
  explicit TonePanel(QWidget* parent) : QWidget(parent) { setMinimumHeight(64); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikTechTokens tokens = techTokens(this);
    const ColorRoles& c = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(tokens.border, 1));
    p.setBrush(tokens.panel);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    const struct {
      ToastToneColors colors;
      char32_t glyph;
      QString text;
    } tones[] = {{c.toastInfo(), LucideGlyph::info, QStringLiteral("Info")},
                 {c.toastSuccess(), LucideGlyph::circleCheck, QStringLiteral("Saved")},
                 {c.toastError(), LucideGlyph::circleAlert, QStringLiteral("失败")}};
    qreal x = 12;
    for (const auto& tone : tones) {
      const QRectF card(x, 12, 132, 40);
      p.setPen(Qt::NoPen);
      p.setBrush(tone.colors.card);
      p.drawRoundedRect(card, 8, 8);
      AppIcon::paint(&p, QRectF(card.left() + 10, card.top() + 10, 20, 20), tone.glyph,
                     tone.colors.icon);
      p.setPen(tone.colors.text);
      QFont f = font();
      f.setWeight(QFont::DemiBold);
      p.setFont(f);
      p.drawText(card.adjusted(38, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, tone.text);
      x += 144;
    }
  }
};

QWidget* buildSampleSurface(const DrevikAppTheme& theme) {
  auto* root = new QWidget;
  root->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);

  auto* title = new QLabel(QStringLiteral("Vorlix"));
  title->setFont(theme.text.headlineMedium.font());
  column->addWidget(title);
  auto* subtitle = new QLabel(QStringLiteral("Neural workspace"));
  subtitle->setFont(theme.text.titleMedium.font());
  column->addWidget(subtitle);
  auto* chinese = new QLabel(kChineseLabel);
  chinese->setObjectName(QStringLiteral("chinese"));
  chinese->setFont(theme.text.bodyMedium.font());
  column->addWidget(chinese);

  auto* icons = new QHBoxLayout;
  for (char32_t cp : {LucideGlyph::check, LucideGlyph::chevronDown, LucideGlyph::chevronLeft,
                      LucideGlyph::chevronRight, LucideGlyph::chevronUp, LucideGlyph::info,
                      LucideGlyph::circleCheck, LucideGlyph::circleAlert}) {
    auto* b = new QToolButton;
    b->setIcon(AppIcon::icon(cp));
    b->setIconSize(QSize(24, 24));
    b->setFocusPolicy(Qt::NoFocus);
    icons->addWidget(b);
  }
  icons->addStretch();
  column->addLayout(icons);

  auto* card = new QFrame;
  setThemeSurface(card, ThemeSurface::card);
  auto* cardLayout = new QVBoxLayout(card);
  auto* field = new QLineEdit;
  field->setPlaceholderText(QStringLiteral("邮箱 / Email"));
  field->setFocusPolicy(Qt::NoFocus);
  cardLayout->addWidget(field);
  auto* buttons = new QHBoxLayout;
  const struct {
    QString text;
    ButtonVariant variant;
  } kinds[] = {{QStringLiteral("登录 Sign in"), ButtonVariant::filled},
               {QStringLiteral("Cancel"), ButtonVariant::outlined},
               {QStringLiteral("Forgot password?"), ButtonVariant::text}};
  for (const auto& kind : kinds) {
    auto* b = new QPushButton(kind.text);
    b->setFocusPolicy(Qt::NoFocus);
    setButtonVariant(b, kind.variant);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  cardLayout->addLayout(buttons);
  column->addWidget(card);

  auto* tones = new TonePanel(root);
  column->addWidget(tones);
  column->addStretch();
  root->resize(520, 420);
  return root;
}

// The families the layout engine picked for the text's glyphs.
QStringList familiesUsedFor(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  return families;
}

TEST(ThemeScreenshot, SampleSurfaceInBothThemes) {
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    ThemeController controller(b, 0);
    controller.install(qApp);
    std::unique_ptr<QWidget> surface(buildSampleSurface(controller.theme()));
    controller.provide(surface.get());
    surface->show();
    QApplication::processEvents();

    const QImage shot = surface->grab().toImage();
    const QString name = b == Brightness::light ? QStringLiteral("theme-light.png")
                                                : QStringLiteral("theme-dark.png");
    const QString path = test::artifactsDir(QStringLiteral("theme")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();

    EXPECT_EQ(shot.pixelColor(2, 2), controller.theme().colors.surface);

    // The Chinese label draws its glyphs from the CJK font, not as empty boxes.
    auto* chinese = surface->findChild<QLabel*>(QStringLiteral("chinese"));
    ASSERT_NE(chinese, nullptr);
    const QStringList families = familiesUsedFor(kChineseLabel, chinese->font());
    EXPECT_TRUE(families.filter(QStringLiteral("CJK"), Qt::CaseInsensitive).size() > 0)
        << families.join(QStringLiteral(", ")).toStdString();
    int ink = 0;
    const QImage label = chinese->grab().toImage();
    const QColor bg = controller.theme().colors.surface;
    for (int y = 0; y < label.height(); ++y) {
      for (int x = 0; x < label.width(); ++x) ink += label.pixelColor(x, y) != bg;
    }
    EXPECT_GT(ink, 200);
  }
}

}  // namespace
}  // namespace vorlix
