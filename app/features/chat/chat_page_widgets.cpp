/*
 * Draws two small parts of the chat page: a rounded notice with an icon and wrapped text, and a
 * logo rendered from an SVG resource. The notice stores no theme: restyle() gives its label and
 * icon the current font and colours, and paintEvent() reads the theme again for the box. The logo
 * depends on no theme and has a fixed size.
 */
#include "app/features/chat/chat_page_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/message_widgets.h"

namespace vorlix {

namespace {
constexpr int kRadius = 8;
constexpr int kIconSize = 16;
}  // namespace

RoutingNoticeBanner::RoutingNoticeBanner(QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), label_(new WrappingLabel(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  icon_->setFixedSize(kIconSize, kIconSize);
  label_->setWordWrap(true);
  label_->setObjectName(QStringLiteral("routing-notice-text"));
  row->addWidget(icon_, 0, Qt::AlignTop);
  row->addWidget(label_, 1);
  // A live theme switch reaches neither the palette nor the style of the label: its colours
  // are taken again from the theme each time it changes.
  onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "vorlix.routingNotice");
}

void RoutingNoticeBanner::setText(const QString& text) {
  label_->setText(text);
  label_->setAccessibleName(text);
}

QString RoutingNoticeBanner::text() const { return label_->text(); }

// Runs on a theme change and on palette or style events. The final update() is needed because the
// box is painted by hand from theme colours, which setting the children's colours doesn't repaint.
void RoutingNoticeBanner::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  TextStyle style = theme.text.labelMedium;
  style.weight = 600;
  label_->setFont(style.font(font()));
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, theme.colors.onSurface);
  label_->setPalette(palette);
  icon_->setPixmap(AppIcon::icon(LucideGlyph::info, theme.colors.primary).pixmap(kIconSize, kIconSize));
  update();
}

void RoutingNoticeBanner::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(theme.colors.outlineVariant, 1));
  painter.setBrush(theme.colors.surfaceContainerLow);
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole outline inside the
  // widget and on full pixels.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

void RoutingNoticeBanner::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // restyle() sets the palette of the label, not of this widget, so it doesn't trigger this
  // handler again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

ChatBrandLogo::ChatBrandLogo(QWidget* parent)
    : QWidget(parent), renderer_(new QSvgRenderer(QString::fromLatin1(kResource), this)) {
  setObjectName(QStringLiteral("chat-page-logo"));
  setFixedSize(kBox, kBox);
  setAccessibleName(QStringLiteral("Vorlix logo"));
  // The mark is square; the 36x34 slot must not squash it.
  renderer_->setAspectRatioMode(Qt::KeepAspectRatio);
}

ChatBrandLogo::~ChatBrandLogo() = default;

bool ChatBrandLogo::isLogoValid() const { return renderer_->isValid(); }

void ChatBrandLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the slot in the box: (52 - 36) / 2 = 8 px left and right, (52 - 34) / 2 = 9 px above
  // and below.
  const QRectF target((kBox - kLogoWidth) / 2.0, (kBox - kLogoHeight) / 2.0, kLogoWidth, kLogoHeight);
  renderer_->render(&painter, target);
}

}  // namespace vorlix
