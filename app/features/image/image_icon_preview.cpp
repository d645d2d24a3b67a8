/*
 * Shows one icon on a chosen background at several sizes and offers its export. buildIconPreview
 * reads the page state, resolves the background choice to one colour and gives it to a large box
 * and a row of small ones, which share one remembered colour. A chip click only writes the state
 * and notifies. A box takes its target colour at construction, so a new background needs new
 * boxes, and the shared colour lets those fade on from the old one. Each box paints its background
 * itself and leaves the picture to a child ImageSurface.
 */
#include "app/features/image/image_icon_preview.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/image/image_colors.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_service.h"
#include "app/features/image/image_surface.h"
#include "app/features/image/image_tool_controls.h"

namespace vorlix {

namespace {

constexpr int kLargeHeight = 260;
constexpr int kLargeMargin = 28;
constexpr int kLargeRadius = 16;
constexpr int kSmallFrame = 16;  // a small preview's square is this much larger than the icon
constexpr int kSmallRadius = 8;
constexpr int kSmallSizes[] = {16, 32, 64};

}  // namespace

const QStringList& iconPreviewBackgrounds() {
  static const QStringList backgrounds{QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("brand")};
  return backgrounds;
}

QColor iconPreviewBackgroundColor(const QString& background, const QStringList& paletteColors,
                                  const QColor& primary) {
  if (background == QLatin1String("dark")) return QColor(17, 24, 39);
  if (background == QLatin1String("brand")) {
    // first() needs a non-empty list, so an empty palette is passed on as no value and ends at the
    // fallback colour.
    const std::optional<QString> first =
        paletteColors.isEmpty() ? std::nullopt : std::optional<QString>(paletteColors.first());
    return parseHexColor(first, primary);
  }
  return QColor(248, 250, 252);
}

// ---- the preview box -------------------------------------------------------------------------

ImageIconPreviewBox::ImageIconPreviewBox(std::optional<QString> imageUrl, QColor background, int margin, int radius,
                                         std::shared_ptr<QColor> shown, QWidget* parent, ImageFileCache* cache,
                                         int animationMs)
    : QWidget(parent),
      target_(std::move(background)),
      margin_(margin),
      radius_(radius),
      shown_(shown ? std::move(shown) : std::make_shared<QColor>()) {
  surface_ = new ImageSurface(std::move(imageUrl), std::nullopt, {}, {}, ImageFit::contain, this, cache);
  // Lets mouse events over the picture reach the box instead of stopping at the child.
  surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Copied before showColor can overwrite the shared colour.
  const QColor from = *shown_;
  // There is nothing to fade when no colour was shown yet (a default QColor is invalid), when the
  // colour is unchanged, or when the duration is not positive.
  if (!from.isValid() || from == target_ || animationMs <= 0) {
    showColor(target_);
    return;
  }
  // Until the first tick the box must paint the old colour, which is a halfway one if the previous
  // box was replaced in mid-fade.
  current_ = from;
  auto* animation = new QVariantAnimation(this);
  animation->setDuration(animationMs);
  animation->setStartValue(from);
  animation->setEndValue(target_);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    showColor(value.value<QColor>());
  });
  // Ends on the exact target, whatever the last interpolated value was.
  connect(animation, &QVariantAnimation::finished, this, [this] { showColor(target_); });
  animation_ = animation;
  // The animation deletes itself when it stops, which clears the QPointer animation_.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ImageIconPreviewBox::isAnimating() const {
  // The pointer is null for a box that never faded and again after the fade, so it is tested
  // before the state.
  return animation_ && animation_->state() == QAbstractAnimation::Running;
}

// Writes the box's colour and the shared one together, so a box built at any moment of the fade
// can pick it up from there.
void ImageIconPreviewBox::showColor(const QColor& color) {
  current_ = color;
  *shown_ = color;
  update();
}

QRect ImageIconPreviewBox::imageRect() const {
  return rect().adjusted(margin_, margin_, -margin_, -margin_);
}

void ImageIconPreviewBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The surface is in no layout, so each resize has to place it by hand.
  surface_->setGeometry(imageRect());
}

void ImageIconPreviewBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(current_);
  painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// ---- the page's section ----------------------------------------------------------------------

QWidget* ImageCreationPage::buildIconPreview() {
  const ImageCreationPageState& s = *state_;
  const QList<ImageGenerationResult> visible = visibleResults(s.results);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* section = new ImageOptionSection(pickText(this, u"Icon preview and export", u"图标预览与导出"), body);
  section->setObjectName(QStringLiteral("image-creation-icon-preview"));
  // With no visible result the section keeps its title and object name but has an empty body.
  if (visible.isEmpty()) return section;
  const ImageGenerationResult icon = visible.first();
  const QColor background =
      iconPreviewBackgroundColor(s.iconPreviewBackground, s.iconPaletteColors, themeOf(this).colors.primary);
  ImageFileCache* cache = &config_.service->imageCache();
  QPointer<ImageCreationPage> self(this);

  column->addWidget(buildChipSection(
      [self](const QString& option) {
        // The callback may outlive the page, hence the guarded pointer; choosing the current
        // background again causes no notification.
        if (!self || self->state_->iconPreviewBackground == option) return;
        self->state_->iconPreviewBackground = option;
        self->state_->notify();
      },
      {s.iconPreviewBackground}, pickText(this, u"Background", u"图标背景"), iconPreviewBackgrounds()));

  auto* large = new ImageIconPreviewBox(icon.url, background, kLargeMargin, kLargeRadius, iconPreviewShown_, nullptr,
                                        cache);
  large->setObjectName(QStringLiteral("image-creation-icon-preview-large"));
  large->setFixedHeight(kLargeHeight);
  large->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(large);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  for (const int edge : kSmallSizes) {
    // Half the extra size goes to each side: the 16 px icon gets a 32 px square with a margin of
    // 8, which leaves imageRect exactly 16 px wide.
    auto* small = new ImageIconPreviewBox(icon.url, background, kSmallFrame / 2, kSmallRadius, iconPreviewShown_,
                                          nullptr, cache);
    small->setObjectName(QStringLiteral("image-creation-icon-preview-") + QString::number(edge));
    small->setFixedSize(edge + kSmallFrame, edge + kSmallFrame);
    row->addWidget(small, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
  auto* exportButton = new QPushButton(pickText(this, u"Export icon", u"导出图标"));
  exportButton->setObjectName(QStringLiteral("image-creation-icon-export"));
  setButtonVariant(exportButton, ButtonVariant::filled);
  exportButton->setEnabled(icon.storageKey.has_value());
  if (icon.storageKey) {
    // The key is copied, so a click exports the icon shown here even if the page's results have
    // changed since.
    const QString key = *icon.storageKey;
    connect(exportButton, &QPushButton::clicked, this, [self, key] {
      if (self) launch(self->openIconExport(key), QStringLiteral("[image]"));
    });
  }
  row->addWidget(exportButton, 0, Qt::AlignVCenter);
  // The row had no parent widget until now; adding it to the column gives its boxes and button
  // `body` as their parent.
  column->addLayout(row);
  return section;
}

}  // namespace vorlix
