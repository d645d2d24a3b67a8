#include "app/features/video/video_image_gallery_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image_provider.h"
#include "app/core/cache/image_fit.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"
#include "app/features/video/video_glyphs.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kCloseGlyph = video::glyph::x;
constexpr char32_t kImageGlyph = video::glyph::image;
constexpr int kCellRadius = 10;
const QString kTag = QStringLiteral("[video-gallery]");

}  // namespace

namespace video {

QList<VideoArtifact> mergeGalleryImages(const QList<VideoArtifact>& known, const QList<VideoArtifact>& page) {
  QList<VideoArtifact> merged;
  QHash<QString, qsizetype> places;
  auto put = [&](const VideoArtifact& artifact) {
    const auto at = places.constFind(artifact.storageKey);
    if (at != places.constEnd()) {
      merged[*at] = artifact;
      return;
    }
    places.insert(artifact.storageKey, merged.size());
    merged.append(artifact);
  };
  for (const VideoArtifact& artifact : known) put(artifact);
  for (const VideoArtifact& artifact : page) {
    if (artifact.isImage()) put(artifact);
  }
  return merged;
}

}  // namespace video

// ---- model ----

int VideoGalleryImageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(images_.size());
}

QVariant VideoGalleryImageModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= images_.size()) return {};
  const VideoArtifact& artifact = images_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      return artifact.name;
    case kArtifactRole:
      return QVariant::fromValue(artifact);
    default:
      return {};
  }
}

void VideoGalleryImageModel::setImages(QList<VideoArtifact> images) {
  // Row by storage key: rows whose image went are removed, new images inserted where they
  // belong and kept ones updated, so the view keeps its current cell and its scroll position.
  QSet<QString> wanted;
  for (const VideoArtifact& image : images) wanted.insert(image.storageKey);
  for (qsizetype row = images_.size() - 1; row >= 0; --row) {
    if (wanted.contains(images_.at(row).storageKey)) continue;
    beginRemoveRows({}, int(row), int(row));
    images_.removeAt(row);
    endRemoveRows();
  }
  QSet<QString> kept;
  for (const VideoArtifact& image : images_) kept.insert(image.storageKey);
  qsizetype at = 0;
  for (const VideoArtifact& image : images) {
    if (at < images_.size() && images_.at(at).storageKey == image.storageKey) {
      if (!(images_.at(at) == image)) {
        images_[at] = image;
        emit dataChanged(index(int(at)), index(int(at)));
      }
      ++at;
      continue;
    }
    if (kept.contains(image.storageKey)) {
      // The kept images changed their order: the list starts again.
      beginResetModel();
      images_ = std::move(images);
      endResetModel();
      return;
    }
    beginInsertRows({}, int(at), int(at));
    images_.insert(at, image);
    endInsertRows();
    ++at;
  }
}

QImage VideoGalleryImageModel::picture(int row) const {
  if (row < 0 || row >= images_.size()) return {};
  const QString url = images_.at(row).url;
  const auto it = pictures_.constFind(url);
  if (it != pictures_.constEnd()) return it->value_or(QImage());
  pictures_.insert(url, std::nullopt);
  auto* self = const_cast<VideoGalleryImageModel*>(this);
  launch(self->loadPicture(url), kTag);
  return {};
}

QCoro::Task<void> VideoGalleryImageModel::loadPicture(QString url) {
  QPointer<VideoGalleryImageModel> self(this);
  DecodedImagePtr decoded;
  if (!url.isEmpty()) {
    try {
      const CachedNetworkImageProvider provider(url);
      decoded = co_await provider.load();
    } catch (...) {
      decoded.reset();  // the placeholder stays; the image can still be chosen
    }
  }
  if (!self) co_return;
  self->pictureDone(url, decoded && !decoded->frames.isEmpty() ? decoded->frames.first() : QImage());
}

void VideoGalleryImageModel::pictureDone(const QString& url, QImage image) {
  pictures_.insert(url, std::move(image));
  for (int row = 0; row < images_.size(); ++row) {
    if (images_.at(row).url == url) {
      const QModelIndex at = index(row);
      emit dataChanged(at, at);
    }
  }
}

// ---- delegate ----

QSize VideoGalleryImageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return cell_;
}

void VideoGalleryImageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  const auto* model = qobject_cast<const VideoGalleryImageModel*>(index.model());
  if (!model) return;
  // The n-th column's square starts n gaps' shares in from its cell, so the last one ends at
  // the row's edge.
  const int column = cell_.width() > 0 ? option.rect.x() / cell_.width() : 0;
  const qreal shift = column * qreal(VideoImageGallerySheet::kGap) / VideoImageGallerySheet::kColumns;
  const QRectF box(option.rect.x() + shift, option.rect.y(), side_, side_);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(box, kCellRadius, kCellRadius);
  painter->setClipPath(clip);
  const QImage image = model->picture(index.row());
  const ColorRoles& colors = themeOf(option.widget).colors;
  if (!image.isNull()) {
    const ImagePlacement place = placeImage(ImageFit::cover, Qt::AlignCenter, QSizeF(image.size()), box);
    painter->drawImage(place.destination, image, place.source);
  } else {
    painter->fillRect(box, colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest : colors.surface);
    const qreal edge = std::clamp(std::min(box.width(), box.height()) / 3.0, 12.0, 32.0);
    AppIcon::paint(painter, QRectF(box.center().x() - edge / 2, box.center().y() - edge / 2, edge, edge), kImageGlyph,
                   colors.onSurfaceVariant);
  }
  if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
    QColor ripple = colors.onSurface;
    ripple.setAlphaF((option.state & QStyle::State_HasFocus) ? 0.12 : 0.08);
    painter->fillRect(box, ripple);
  }
  painter->restore();
}

// ---- sheet ----

VideoImageGallerySheet::VideoImageGallerySheet(VideoService& service, QList<VideoArtifact> initialImages,
                                               std::optional<QString> initialCursor, bool initialHasMore,
                                               QWidget* parent)
    : QWidget(parent),
      service_(&service),
      images_(std::move(initialImages)),
      cursor_(std::move(initialCursor)),
      hasMore_(initialHasMore) {
  setObjectName(QStringLiteral("video-image-gallery"));
  model_ = new VideoGalleryImageModel(this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("video-image-gallery-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont font = labels::scaledFont(title_->font(), 1.4);
  font.setBold(true);
  title_->setFont(font);
  header->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("video-image-gallery-close"));
  close_->setIcon(AppIcon::icon(kCloseGlyph));
  close_->setIconSize(QSize(20, 20));
  setButtonVariant(close_, ButtonVariant::icon);
  connect(close_, &QToolButton::clicked, this, [this] {
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
  });
  header->addWidget(close_);
  column->addLayout(header);

  grid_ = new QListView(this);
  grid_->setObjectName(QStringLiteral("video-image-gallery-grid"));
  grid_->setViewMode(QListView::IconMode);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setMovement(QListView::Static);
  grid_->setUniformItemSizes(true);
  grid_->setSpacing(0);
  grid_->setFrameShape(QFrame::NoFrame);
  grid_->setSelectionMode(QAbstractItemView::NoSelection);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  grid_->setMouseTracking(true);
  grid_->viewport()->setAutoFillBackground(false);
  // The cells follow the list's width.
  grid_->viewport()->installEventFilter(this);
  grid_->installEventFilter(this);
  delegate_ = new VideoGalleryImageDelegate(grid_);
  grid_->setItemDelegate(delegate_);
  grid_->setModel(model_);
  connect(grid_, &QListView::clicked, this, &VideoImageGallerySheet::choose);
  connect(grid_, &QListView::activated, this, &VideoImageGallerySheet::choose);
  column->addWidget(grid_, 1);

  loadMore_ = new QPushButton(this);
  loadMore_->setObjectName(QStringLiteral("video-image-gallery-load-more"));
  setButtonVariant(loadMore_, ButtonVariant::outlined);
  spinner_ = new ProgressSpinner(16, loadMore_);
  spinner_->hide();
  loadMore_->installEventFilter(this);
  connect(loadMore_, &QPushButton::clicked, this, [this] { launch(loadMore(), kTag); });
  column->addWidget(loadMore_);
  refreshImages();
  refresh();
}

void VideoImageGallerySheet::choose(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QVariant artifact = index.data(VideoGalleryImageModel::kArtifactRole);
  if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop(artifact);
}

void VideoImageGallerySheet::refreshImages() {
  if (!reportsConnected_) {
    if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
      reportsConnected_ = true;
      connect(scope, &ContentReportScope::changed, this, &VideoImageGallerySheet::refreshImages);
    }
  }
  QList<VideoArtifact> shown;
  for (const VideoArtifact& artifact : images_) {
    if (!isContentReported(this, video::videoReportTarget(artifact.result()))) shown.append(artifact);
  }
  if (shown != model_->images()) model_->setImages(std::move(shown));
}

void VideoImageGallerySheet::refresh() {
  title_->setText(pickText(this, u"Media gallery", u"素材库"));
  // An icon alone: its name is what a screen reader says.
  close_->setToolTip(strings(this).close);
  close_->setAccessibleName(strings(this).close);
  loadMore_->setText(loadingMore_ ? QString() : pickText(this, u"Load more", u"加载更多"));
  loadMore_->setVisible(hasMore_);
  loadMore_->setEnabled(!loadingMore_);
  spinner_->setVisible(loadingMore_);
  spinner_->move((loadMore_->width() - spinner_->width()) / 2, (loadMore_->height() - spinner_->height()) / 2);
}

void VideoImageGallerySheet::layoutGrid() {
  // The room beside the scroll bar, whether it shows or not: cells sized to the viewport would
  // change as the bar comes and goes with them, and a row laid out for the wider one wraps.
  const int bar = grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid_->verticalScrollBar());
  const int width = std::max(1, grid_->contentsRect().width() - bar);
  // Three cells per row: no wider than a third of it (the view wraps what does not fit), and as
  // high as a square across the row less its two gaps, plus one gap under it.
  const qreal side = std::max(1.0, qreal(width - kGap * (kColumns - 1)) / kColumns);
  const QSize cell(std::max(1, width / kColumns), int(std::floor(side)) + kGap);
  if (cell == cell_) return;
  cell_ = cell;
  delegate_->setLayout(cell, std::floor(side));
  grid_->setGridSize(cell);
  grid_->doItemsLayout();
}

QCoro::Task<void> VideoImageGallerySheet::loadMore() {
  if (loadingMore_ || !hasMore_ || !cursor_) co_return;
  loadingMore_ = true;
  refresh();
  QPointer<VideoImageGallerySheet> self(this);
  VideoService* service = service_;
  const std::optional<QString> cursor = cursor_;
  std::optional<MediaArtifactPage> page;
  try {
    page = co_await service->loadArtifactPage(cursor, 24);
  } catch (...) {
    page.reset();  // silent: the images stay and the button can be pressed again
  }
  if (!self) co_return;
  if (page) {
    self->images_ = video::mergeGalleryImages(self->images_, page->artifacts);
    self->cursor_ = page->nextCursor;
    self->hasMore_ = page->hasMore && page->nextCursor.has_value() && !page->nextCursor->isEmpty();
    self->refreshImages();
  }
  self->loadingMore_ = false;
  self->refresh();
}

void VideoImageGallerySheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

void VideoImageGallerySheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The report scope is reachable once the sheet sits in its modal.
  refreshImages();
  layoutGrid();
}

bool VideoImageGallerySheet::eventFilter(QObject* watched, QEvent* event) {
  if (delegate_ && (watched == grid_->viewport() || watched == grid_) &&
      (event->type() == QEvent::Resize || event->type() == QEvent::StyleChange)) {
    layoutGrid();
  }
  if (loadMore_ && watched == loadMore_ && event->type() == QEvent::Resize) refresh();
  return QWidget::eventFilter(watched, event);
}

namespace video {

QCoro::Task<std::optional<VideoArtifact>> showVideoImageGallery(QWidget* context, VideoService& service,
                                                                QList<VideoArtifact> images,
                                                                std::optional<QString> cursor, bool hasMore) {
  VideoService* source = &service;
  AppDialogBuilder builder = [source, images, cursor, hasMore](QWidget* parent) -> QWidget* {
    return new VideoImageGallerySheet(*source, images, cursor, hasMore, parent);
  };
  AppModalOptions options;
  const QWidget* window = context ? context->window() : nullptr;
  const int height = window ? int(std::lround(window->height() * 0.72)) : 520;
  DialogConstraints constraints;
  constraints.minWidth = 320;
  constraints.maxWidth = 760;
  constraints.minHeight = height;
  constraints.maxHeight = height;
  options.desktopConstraints = constraints;
  QCoro::Task<std::optional<VideoArtifact>> shown = showAppModal<VideoArtifact>(context, std::move(builder), options);
  co_return co_await std::move(shown);
}

}  // namespace video
}  // namespace vorlix
