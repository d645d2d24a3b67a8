#include "app/features/auth/auth_chrome.h"

#include <QEvent>
#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/launch/brand_logo_painter.h"
#include "app/platform/desktop_window_chrome.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

constexpr char32_t kBackGlyph = 0xE048;    // arrow-left
constexpr char32_t kHeaderGlyph = 0xE1FF;  // shield-check
constexpr int kTileSize = 44;

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

// The brand logo, still, on a small tile framed in the chrome's border colour.
class BrandTile : public QWidget {
 public:
  explicit BrandTile(QWidget* parent) : QWidget(parent) {
    setFixedSize(kTileSize, kTileSize);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikTechTokens tokens = techTokens(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(box, 8, 8);
    painter.fillPath(frame, tokens.panelRaised);
    painter.setPen(QPen(tokens.border, 1));
    painter.drawPath(frame);
    painter.save();
    painter.setClipPath(frame);
    painter.translate(2, 2);
    BrandLogoPainter(0, 1).paint(&painter, QSizeF(width() - 4, height() - 4));
    painter.restore();
  }
};

// Turns a ring on a button's icon place while it lives.
class ProgressRing : public QObject {
 public:
  explicit ProgressRing(QAbstractButton* button) : QObject(button), button_(button) {
    setObjectName(QStringLiteral("auth.progress-ring"));
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, &ProgressRing::step);
    timer_.start();
    step();
  }

 private:
  void step() {
    angle_ = (angle_ + 30) % 360;
    const int side = 18;
    const qreal ratio = button_->devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(button_->palette().color(QPalette::ButtonText), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(2, 2, side - 4, side - 4), -angle_ * 16, 270 * 16);
    painter.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    button_->setIcon(icon);
  }

  QAbstractButton* button_;
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace

void setButtonProgress(QAbstractButton* button, bool running, const QIcon& icon) {
  auto* ring = button->findChild<QObject*>(QStringLiteral("auth.progress-ring"), Qt::FindDirectChildrenOnly);
  if (running) {
    if (!ring) new ProgressRing(button);
    return;
  }
  delete ring;
  button->setIcon(icon);
}

// The header row (back button, brand tile, product name over "Neural workspace", a
// decorative icon) over the title and the subtitle.
class AuthHeader : public QWidget {
 public:
  AuthHeader(QString title, QString subtitle, QString backButtonKey, QWidget* parent)
      : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    back_ = new QToolButton(this);
    back_->setObjectName(backButtonKey.isEmpty() ? QStringLiteral("auth.back") : backButtonKey);
    back_->setAutoRaise(true);
    back_->setIcon(AppIcon::icon(kBackGlyph));
    back_->setIconSize(QSize(20, 20));
    back_->setCursor(Qt::PointingHandCursor);
    setButtonVariant(back_, ButtonVariant::icon);
    row->addWidget(back_);
    row->addWidget(new BrandTile(this));

    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    product_ = new QLabel(QStringLiteral("Vorlix"), this);
    product_->setTextFormat(Qt::PlainText);
    workspace_ = new QLabel(this);
    workspace_->setTextFormat(Qt::PlainText);
    workspace_->setObjectName(QStringLiteral("auth.neural-workspace"));
    names->addWidget(product_);
    names->addWidget(workspace_);
    row->addLayout(names, 1);
    decoration_ = new QLabel(this);
    row->addWidget(decoration_);
    column->addLayout(row);

    column->addSpacing(24);
    title_ = new QLabel(std::move(title), this);
    title_->setObjectName(QStringLiteral("auth.title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    column->addWidget(title_);
    column->addSpacing(6);
    subtitle_ = new QLabel(std::move(subtitle), this);
    subtitle_->setObjectName(QStringLiteral("auth.subtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    column->addWidget(subtitle_);
    // Colours are the theme's: taken again on every live switch, not kept from the build.
    onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "vorlix.authHeader");
  }

  QToolButton* back() const { return back_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

  void restyle() {
    const DrevikAppTheme& theme = themeOf(this);
    product_->setFont(theme.text.titleLarge.font(font()));
    setTextColor(product_, theme.colors.onSurface);
    TextStyle small = theme.text.labelSmall;
    small.weight = 700;
    workspace_->setFont(small.font(font()));
    setTextColor(workspace_, theme.colors.primary);
    workspace_->setText(strings(this).neuralWorkspace);
    decoration_->setPixmap(AppIcon::icon(kHeaderGlyph, withAlpha(theme.colors.onSurface, 0.6)).pixmap(20, 20));
    title_->setFont(theme.text.headlineSmall.font(font()));
    setTextColor(title_, theme.colors.onSurface);
    subtitle_->setFont(theme.text.bodyMedium.font(font()));
    setTextColor(subtitle_, theme.colors.onSurfaceVariant);
    back_->setToolTip(strings(this).back);
  }

 private:
  QToolButton* back_;
  QLabel* product_;
  QLabel* workspace_;
  QLabel* decoration_;
  QLabel* title_;
  QLabel* subtitle_;
};

// ---- AuthChrome ----

AuthChrome::AuthChrome(QString title, QString subtitle, QWidget* child, QWidget* footer,
                       QString backButtonKey, bool showBackButton, QWidget* parent)
    : QWidget(parent), showBackButton_(showBackButton) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("auth.scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* centre = new QWidget;
  centre->setAutoFillBackground(false);
  auto* centreColumn = new QVBoxLayout(centre);
  centreColumn->setContentsMargins(16, 24, 16, 24);

  auto* content = new QWidget;
  panelLayout_ = new QVBoxLayout(content);
  panelLayout_->setContentsMargins(0, 0, 0, 0);
  panelLayout_->setSpacing(20);
  header_ = new AuthHeader(std::move(title), std::move(subtitle), std::move(backButtonKey), content);
  panelLayout_->addWidget(header_);
  auto* panel = new TechPanel(content, QMargins(24, 24, 24, 24), QMargins(), kMaxWidth);
  panel->setObjectName(QStringLiteral("auth.panel"));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(panel, 1000);
  row->addStretch(1);

  centreColumn->addStretch(1);
  centreColumn->addLayout(row);
  centreColumn->addStretch(1);
  scroll->setWidget(centre);
  outer->addWidget(new TechBackground(scroll, this));

  connect(header_->back(), &QToolButton::clicked, this, &AuthChrome::goBack);
  setChild(child);
  setFooter(footer);
  updateBackButton();
}

AuthChrome::~AuthChrome() { disconnect(canPopConnection_); }

void AuthChrome::setTitle(const QString& title) { header_->titleLabel()->setText(title); }
void AuthChrome::setSubtitle(const QString& subtitle) { header_->subtitleLabel()->setText(subtitle); }
QString AuthChrome::title() const { return header_->titleLabel()->text(); }
QString AuthChrome::subtitle() const { return header_->subtitleLabel()->text(); }

void AuthChrome::setChild(QWidget* child) {
  if (child_ == child) return;
  if (child_) {
    panelLayout_->removeWidget(child_);
    child_->hide();
    child_->deleteLater();
  }
  child_ = child;
  if (child) panelLayout_->insertWidget(1, child);
}

void AuthChrome::setFooter(QWidget* footer) {
  if (footer_ == footer) return;
  if (footer_) {
    panelLayout_->removeWidget(footer_);
    footer_->hide();
    footer_->deleteLater();
  }
  footer_ = footer;
  if (footer) panelLayout_->addWidget(footer);
}

QToolButton* AuthChrome::backButton() const { return header_->back(); }

bool AuthChrome::isBackButtonShown() const { return !header_->back()->isHidden(); }

void AuthChrome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followNavigator();
}

void AuthChrome::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) header_->restyle();
  QWidget::changeEvent(event);
}

bool AuthChrome::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) followNavigator();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) header_->restyle();
  return QWidget::event(event);
}

// The navigator can change its mind about popping while the page is shown (a route pushed
// below it, or the page becoming the first one).
void AuthChrome::followNavigator() {
  disconnect(canPopConnection_);
  if (Navigator* navigator = Navigator::maybeOf(this)) {
    canPopConnection_ = connect(navigator, &Navigator::canPopChanged, this, &AuthChrome::updateBackButton);
  }
  updateBackButton();
}

void AuthChrome::updateBackButton() {
  const Navigator* navigator = Navigator::maybeOf(this);
  const bool canPop = navigator && navigator->canPop();
  const bool shown = (canPop || showBackButton_) && !(canPop && DesktopWindowChrome::hasNativeBack(this));
  header_->back()->setVisible(shown);
}

void AuthChrome::goBack() {
  Navigator* navigator = Navigator::maybeOf(this);
  if (navigator && navigator->canPop()) navigator->maybePop();
}

// ---- AuthNotice ----

AuthNotice::AuthNotice(QString message, char32_t icon, QColor color, QWidget* parent)
    : QWidget(parent), icon_(icon), color_(std::move(color)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  iconLabel_ = new QLabel(this);
  iconLabel_->setAlignment(Qt::AlignTop);
  row->addWidget(iconLabel_, 0, Qt::AlignTop);
  messageLabel_ = new QLabel(std::move(message), this);
  messageLabel_->setObjectName(QStringLiteral("auth.notice.message"));
  // Messages may quote a server or a callback link: never read as markup.
  messageLabel_->setTextFormat(Qt::PlainText);
  messageLabel_->setWordWrap(true);
  messageLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageLabel_->setFont(themeOf(parent).text.bodySmall.font(font()));
  row->addWidget(messageLabel_, 1);
  onThemeChange(this, [this](const DrevikAppTheme&) { applyColor(); }, "vorlix.authNotice");
}

void AuthNotice::setMessage(const QString& message) { messageLabel_->setText(message); }
QString AuthNotice::message() const { return messageLabel_->text(); }

void AuthNotice::setColor(const QColor& color) {
  color_ = color;
  applyColor();
  update();
}

void AuthNotice::applyColor() {
  iconLabel_->setPixmap(AppIcon::icon(icon_, color_).pixmap(18, 18));
  setTextColor(messageLabel_, themeOf(this).colors.onSurface);
}

void AuthNotice::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  painter.fillPath(box, withAlpha(color_, 0.10));
  painter.setPen(QPen(withAlpha(color_, 0.32), 1));
  painter.drawPath(box);
}

}  // namespace vorlix
