#include "app/features/shell/settings_list_tile.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

constexpr char32_t kChevronGlyph = 0xE06F;  // chevron-right
constexpr int kPadding = 16;
constexpr int kIconSize = 22;
constexpr int kTrailingSize = 18;
constexpr int kMinHeight = 48;

}  // namespace

SettingsListTile::SettingsListTile(char32_t icon, QString title, QString subtitle,
                                   std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), title_(std::move(title)), subtitle_(std::move(subtitle)) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  followTheme(this);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onTap_ && !busy_) {
      // A copy: the action may rebuild the list that holds this tile.
      std::function<void()> action = onTap_;
      action();
    }
  });
  setOnTap(std::move(onTap));
  setTexts(title_, subtitle_);
}

void SettingsListTile::setTexts(const QString& title, const QString& subtitle) {
  title_ = title;
  subtitle_ = subtitle;
  setText(title);
  setToolTip(wraps_ ? QString() : subtitle);
  updateAccessibility();
  updateGeometry();
  update();
}

void SettingsListTile::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingsListTile::setIcon(char32_t icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  update();
}

void SettingsListTile::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void SettingsListTile::setShowsChevron(bool shows) {
  chevron_ = shows;
  update();
}

void SettingsListTile::setBusy(bool busy, const QString& label) {
  busy_ = busy;
  busyLabel_ = label;
  if (busy && !spinTimer_) spinTimer_ = startTimer(40);
  if (!busy && spinTimer_) {
    killTimer(spinTimer_);
    spinTimer_ = 0;
  }
  setCursor(busy || !onTap_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
  updateAccessibility();
  update();
}

void SettingsListTile::setAccentColor(std::optional<QColor> color) {
  accent_ = color;
  update();
}

void SettingsListTile::setLinkStyle(bool link) {
  link_ = link;
  update();
}

void SettingsListTile::setSubtitleWraps(bool wraps) {
  wraps_ = wraps;
  setToolTip(wraps_ ? QString() : subtitle_);
  updateGeometry();
}

void SettingsListTile::setSubtitleAccessibleText(const QString& text) {
  subtitleAccessible_ = text;
  updateAccessibility();
}

void SettingsListTile::updateAccessibility() {
  QString name = title_;
  const QString sub = subtitleAccessible_.isEmpty() ? subtitle_ : subtitleAccessible_;
  if (!sub.isEmpty()) name += QStringLiteral(", ") + sub;
  setAccessibleName(name);
  setAccessibleDescription(busy_ ? busyLabel_ : QString());
}

int SettingsListTile::textLeft() const { return link_ ? kPadding : kPadding + kIconSize + kPadding; }

int SettingsListTile::textRight(int width) const {
  const bool trailing = chevron_ || busy_;
  return width - kPadding - (trailing ? kTrailingSize + 12 : 0);
}

QSize SettingsListTile::sizeHint() const {
  const DrevikAppTheme& theme = themeOf(this);
  const QFontMetrics tm(theme.components.listTile.title.font(font()));
  const QFontMetrics sm(theme.components.listTile.subtitle.font(font()));
  const int w = textLeft() + std::max(tm.horizontalAdvance(title_), 120) + kPadding + kTrailingSize + 12;
  if (wraps_) return QSize(w, heightForWidth(w));
  int h = tm.height() + 20;
  if (!subtitle_.isEmpty()) h += sm.height() + 2;
  return QSize(w, std::max(h, subtitle_.isEmpty() ? kMinHeight : 56));
}

QSize SettingsListTile::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

int SettingsListTile::heightForWidth(int width) const {
  const DrevikAppTheme& theme = themeOf(this);
  const QFontMetrics tm(theme.components.listTile.title.font(font()));
  const QFontMetrics sm(theme.components.listTile.subtitle.font(font()));
  int h = tm.height() + 20;
  if (!subtitle_.isEmpty()) {
    const int avail = std::max(1, textRight(width) - textLeft());
    h += sm.boundingRect(QRect(0, 0, avail, 100000), Qt::TextWrapAnywhere, subtitle_).height() + 2;
  }
  return std::max(h, subtitle_.isEmpty() ? kMinHeight : 56);
}

void SettingsListTile::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SettingsListTile::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void SettingsListTile::timerEvent(QTimerEvent* event) {
  if (event->timerId() == spinTimer_) {
    spinAngle_ = (spinAngle_ + 24) % 360;
    update();
    return;
  }
  QAbstractButton::timerEvent(event);
}

void SettingsListTile::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) update();
}

void SettingsListTile::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  const auto& tile = theme.components.listTile;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), tile.radius, tile.radius);
  if (selected_) {
    p.fillPath(shape, theme.colors.secondaryContainer);
  } else if (hovered_ && onTap_ && !busy_) {
    QColor overlay = theme.colors.onSurface;
    overlay.setAlphaF(0.06);
    p.fillPath(shape, overlay);
  }
  if (hasFocus()) {
    p.setPen(QPen(theme.colors.primary, 1.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), tile.radius, tile.radius);
  }
  const QColor textColor = accent_ ? *accent_
                           : link_ ? theme.colors.primary
                           : selected_ ? theme.colors.onSecondaryContainer
                                       : tile.textColor;
  const QColor iconColor = accent_ ? *accent_ : selected_ ? theme.colors.onSecondaryContainer : tile.iconColor;
  if (!link_) AppIcon::paint(&p, QRectF(kPadding, (height() - kIconSize) / 2.0, kIconSize, kIconSize), icon_, iconColor);

  const int left = textLeft();
  const int right = textRight(width());
  const int avail = std::max(0, right - left);
  const QFont titleFont = tile.title.font(font());
  const QFont subFont = tile.subtitle.font(font());
  const QFontMetrics tm(titleFont), sm(subFont);
  const Qt::Alignment horizontal = link_ ? Qt::AlignHCenter : Qt::AlignLeft;
  int subHeight = 0;
  if (!subtitle_.isEmpty()) {
    subHeight = wraps_ ? sm.boundingRect(QRect(0, 0, std::max(1, avail), 100000), Qt::TextWrapAnywhere, subtitle_).height()
                       : sm.height();
  }
  const int block = tm.height() + (subtitle_.isEmpty() ? 0 : 2 + subHeight);
  int y = (height() - block) / 2;
  p.setFont(titleFont);
  p.setPen(textColor);
  p.drawText(QRect(left, y, avail, tm.height()), horizontal | Qt::AlignVCenter,
             tm.elidedText(title_, Qt::ElideRight, avail));
  if (!subtitle_.isEmpty()) {
    y += tm.height() + 2;
    p.setFont(subFont);
    p.setPen(tile.subtitleColor);
    if (wraps_) {
      p.drawText(QRect(left, y, avail, subHeight), horizontal | Qt::TextWrapAnywhere, subtitle_);
    } else {
      p.drawText(QRect(left, y, avail, sm.height()), horizontal | Qt::AlignVCenter,
                 sm.elidedText(subtitle_, Qt::ElideRight, avail));
    }
  }
  const QRectF trailing(width() - kPadding - kTrailingSize, (height() - kTrailingSize) / 2.0, kTrailingSize,
                        kTrailingSize);
  if (busy_) {
    p.setPen(QPen(theme.components.progressIndicator, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(trailing.adjusted(2, 2, -2, -2), -spinAngle_ * 16, 270 * 16);
  } else if (chevron_) {
    AppIcon::paint(&p, trailing, kChevronGlyph, tile.iconColor);
  }
}

namespace {

// Painted from the theme of where it sits, so it follows a theme change.
class SettingsDivider : public QWidget {
 public:
  explicit SettingsDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settings-divider"));
    setFixedHeight(1);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), themeOf(this).components.divider.color);
  }
};

}  // namespace

QWidget* settingsDivider(QWidget* parent) { return new SettingsDivider(parent); }

}  // namespace vorlix
