#include "app/features/image/image_gallery_picker_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image_provider.h"
#include "app/core/cache/image_fit.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/image/image_service.h"
#include "app/features/image/image_surface.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kCloseGlyph = 0xE1B2;
constexpr char32_t kImageGlyph = 0xE0F6;
constexpr char32_t kLoadMoreGlyph = 0xE06D;
constexpr int kTileRadius = 10;

QImage decodeInlinePicture(const QString& payload) {
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(payload.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes || bytes.decoded.isEmpty()) return {};
  return QImage::fromData(bytes.decoded);
}

}  // namespace

// ---- model ----

ImageGalleryPickerModel::ImageGalleryPickerModel(ImageFileCache& cache, QObject* parent)
    : QAbstractListModel(parent), cache_(&cache) {}

int ImageGalleryPickerModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(images_.size());
}

QVariant ImageGalleryPickerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= images_.size()) return {};
  const ImageArtifact& artifact = images_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      return artifact.modelLabel && !artifact.modelLabel->isEmpty() ? *artifact.modelLabel : artifact.name;
    case kArtifactRole:
      return QVariant::fromValue(artifact);
    default:
      return {};
  }
}

void ImageGalleryPickerModel::setImages(QList<ImageArtifact> images) {
  beginResetModel();
  images_ = std::move(images);
  endResetModel();
}

void ImageGalleryPickerModel::merge(const QList<ImageArtifact>& page) {
  for (const ImageArtifact& item : page) {
    const auto known = std::find_if(images_.begin(), images_.end(),
                                    [&](const ImageArtifact& a) { return a.storageKey == item.storageKey; });
    if (known != images_.end()) {
      *known = item;
      const QModelIndex at = index(static_cast<int>(known - images_.begin()));
      emit dataChanged(at, at);
    } else {
      const int row = static_cast<int>(images_.size());
      beginInsertRows({}, row, row);
      images_.append(item);
      endInsertRows();
    }
  }
}

QString ImageGalleryPickerModel::pictureUrl(const ImageArtifact& artifact) {
  if (artifact.thumbnailUrl && !artifact.thumbnailUrl->isEmpty()) return *artifact.thumbnailUrl;
  return artifact.url;
}

ImageGalleryPickerModel::PictureStatus ImageGalleryPickerModel::pictureStatus(int row) const {
  if (row < 0 || row >= images_.size()) return PictureStatus::failed;
  const auto it = pictures_.constFind(pictureUrl(images_.at(row)));
  return it == pictures_.constEnd() ? PictureStatus::loading : it->status;
}

QImage ImageGalleryPickerModel::picture(int row) const {
  if (row < 0 || row >= images_.size()) return {};
  const QString url = pictureUrl(images_.at(row));
  const auto it = pictures_.constFind(url);
  if (it != pictures_.constEnd()) return it->image;
  pictures_.insert(url, Picture{});
  auto* self = const_cast<ImageGalleryPickerModel*>(this);
  launch(self->loadPicture(url), QStringLiteral("[image-picker]"));
  return {};
}

QCoro::Task<void> ImageGalleryPickerModel::loadPicture(QString url) {
  QPointer<ImageGalleryPickerModel> self(this);
  Picture result;
  result.status = PictureStatus::failed;
  if (url.isEmpty()) {
    pictureDone(url, result);
    co_return;
  }
  if (const std::optional<QString> payload = ImageSurface::inlinePayload(url)) {
    QFuture<QImage> decoding = QtConcurrent::run(&imageWorkPool(), decodeInlinePicture, *payload);
    QImage image = co_await decoding;
    if (!self) co_return;
    if (!image.isNull()) result = {PictureStatus::shown, std::move(image)};
    self->pictureDone(url, result);
    co_return;
  }
  DecodedImagePtr decoded;
  try {
    const CachedNetworkImageProvider provider(url, {}, cache_);
    decoded = co_await provider.load();
  } catch (...) {
    decoded.reset();
  }
  if (!self) co_return;
  if (decoded && !decoded->frames.isEmpty()) result = {PictureStatus::shown, decoded->frames.first()};
  self->pictureDone(url, result);
}

void ImageGalleryPickerModel::pictureDone(const QString& url, Picture picture) {
  pictures_.insert(url, std::move(picture));
  for (int row = 0; row < images_.size(); ++row) {
    if (pictureUrl(images_.at(row)) == url) {
      const QModelIndex at = index(row);
      emit dataChanged(at, at);
    }
  }
}

// ---- delegate ----

QSize ImageGalleryPickerDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {tile_, tile_};
}

void ImageGalleryPickerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
  const auto* model = qobject_cast<const ImageGalleryPickerModel*>(index.model());
  if (!model) return;
  const QRectF box = QRectF(option.rect).adjusted(0, 0, -ImageGalleryPickerSheet::kGap, -ImageGalleryPickerSheet::kGap);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(box, kTileRadius, kTileRadius);
  painter->setClipPath(clip);
  const QImage image = model->picture(index.row());
  const QWidget* widget = option.widget;
  const ColorRoles& colors = themeOf(widget).colors;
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

int ImageGalleryPickerSheet::tileSizeFor(int width) {
  // Columns so that no tile passes the maximum, gaps between them.
  const int room = std::max(1, width);
  const int columns = std::max(1, int(std::ceil(double(room + kGap) / double(kMaxTile + kGap))));
  return std::max(1, (room - kGap * (columns - 1)) / columns);
}

ImageGalleryPickerSheet::ImageGalleryPickerSheet(ImageService& service, QList<ImageArtifact> initialImages,
                                                 std::optional<QString> initialCursor, bool initialHasMore,
                                                 QWidget* parent)
    : QWidget(parent), service_(&service), cursor_(std::move(initialCursor)), hasMore_(initialHasMore) {
  setObjectName(QStringLiteral("image-gallery-picker"));
  model_ = new ImageGalleryPickerModel(service.imageCache(), this);
  model_->setImages(std::move(initialImages));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("image-gallery-picker-title"));
  QFont font = labels::scaledFont(title_->font(), 1.4);
  font.setBold(true);
  title_->setFont(font);
  header->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("image-gallery-picker-close"));
  close_->setIcon(AppIcon::icon(kCloseGlyph));
  close_->setIconSize(QSize(20, 20));
  setButtonVariant(close_, ButtonVariant::icon);
  connect(close_, &QToolButton::clicked, this, [this] {
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
  });
  header->addWidget(close_);
  column->addLayout(header);

  grid_ = new QListView(this);
  grid_->setObjectName(QStringLiteral("image-gallery-picker-grid"));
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
  // The tiles follow the viewport, which narrows when the scroll bar appears.
  grid_->viewport()->installEventFilter(this);
  delegate_ = new ImageGalleryPickerDelegate(grid_);
  grid_->setItemDelegate(delegate_);
  grid_->setModel(model_);
  connect(grid_, &QListView::clicked, this, &ImageGalleryPickerSheet::choose);
  connect(grid_, &QListView::activated, this, &ImageGalleryPickerSheet::choose);
  column->addWidget(grid_, 1);

  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  loadMore_ = new QPushButton(this);
  loadMore_->setObjectName(QStringLiteral("image-gallery-picker-load-more"));
  setButtonVariant(loadMore_, ButtonVariant::outlined);
  spinner_ = new ProgressSpinner(16, loadMore_);
  spinner_->hide();
  connect(loadMore_, &QPushButton::clicked, this, [this] { launch(loadMore(), QStringLiteral("[image-picker]")); });
  footer->addWidget(loadMore_);
  footer->addStretch(1);
  column->addLayout(footer);
  refresh();
}

void ImageGalleryPickerSheet::choose(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QVariant artifact = index.data(ImageGalleryPickerModel::kArtifactRole);
  if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop(artifact);
}

void ImageGalleryPickerSheet::refresh() {
  title_->setText(pickText(this, u"Media gallery", u"素材库"));
  close_->setToolTip(strings(this).close);
  loadMore_->setText(pickText(this, u"Load more", u"加载更多"));
  loadMore_->setVisible(hasMore_);
  loadMore_->setEnabled(!loadingMore_);
  loadMore_->setIcon(loadingMore_ ? QIcon() : AppIcon::icon(kLoadMoreGlyph));
  spinner_->setVisible(loadingMore_);
  spinner_->move(12, (loadMore_->height() - spinner_->height()) / 2);
}

void ImageGalleryPickerSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

void ImageGalleryPickerSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutGrid();
}

bool ImageGalleryPickerSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) layoutGrid();
  return QWidget::eventFilter(watched, event);
}

void ImageGalleryPickerSheet::layoutGrid() {
  const int width = grid_->viewport()->width();
  // The row's last gap is painted inside each cell, so the cell is the tile plus one gap.
  const int tile = tileSizeFor(width);
  if (tile == tile_) return;
  tile_ = tile;
  delegate_->setTileSize(tile + kGap);
  grid_->setGridSize(QSize(tile + kGap, tile + kGap));
  grid_->doItemsLayout();
}

QCoro::Task<void> ImageGalleryPickerSheet::loadMore() {
  if (loadingMore_ || !hasMore_) co_return;
  loadingMore_ = true;
  refresh();
  QPointer<ImageGalleryPickerSheet> self(this);
  ImageService* service = service_;
  const std::optional<QString> cursor = cursor_;
  std::optional<ImageArtifactPage> page;
  try {
    page = co_await service->loadArtifacts(cursor);
  } catch (...) {
    page.reset();  // not shown: the list stays and the button can be pressed again
  }
  if (!self) co_return;
  if (page) {
    self->model_->merge(page->items);
    self->cursor_ = page->nextCursor;
    self->hasMore_ = page->hasMore && page->nextCursor.has_value();
  }
  self->loadingMore_ = false;
  self->refresh();
}

QCoro::Task<std::optional<ImageArtifact>> showImageGalleryPicker(QWidget* context, ImageService& service,
                                                                 QList<ImageArtifact> images,
                                                                 std::optional<QString> cursor, bool hasMore) {
  ImageService* picker = &service;
  AppDialogBuilder builder = [picker, images, cursor, hasMore](QWidget* parent) -> QWidget* {
    return new ImageGalleryPickerSheet(*picker, images, cursor, hasMore, parent);
  };
  AppModalOptions options;
  const QWidget* window = context ? context->window() : nullptr;
  const int height = window ? int(std::lround(window->height() * 0.82)) : 560;
  DialogConstraints constraints;
  constraints.minWidth = 320;
  constraints.maxWidth = 760;
  constraints.minHeight = height;
  constraints.maxHeight = height;
  options.desktopConstraints = constraints;
  QCoro::Task<std::optional<ImageArtifact>> shown = showAppModal<ImageArtifact>(context, std::move(builder), options);
  co_return co_await std::move(shown);
}

}  // namespace vorlix
