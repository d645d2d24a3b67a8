#include "app/features/storage/storage_page_views.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image_provider.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/storage/storage_page_labels.h"

namespace vorlix {

using namespace storage_page;

std::optional<QString> storageThumbnailUrl(const StorageArtifact& a) {
  if (!a.isImage() && !a.isVideo()) return std::nullopt;
  std::optional<QString> address = a.cardPreviewUrl ? a.cardPreviewUrl
                                   : a.listPreviewUrl ? a.listPreviewUrl
                                   : a.previewUrl     ? a.previewUrl
                                                      : a.playbackUrl;
  if (!address) return std::nullopt;
  const QUrl url(*address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return address;
}

// ---- thumbnails ----------------------------------------------------------------------------

StorageThumbnails::StorageThumbnails(ImageFileCache* cache, QObject* parent)
    : QObject(parent), cache_(cache ? cache : &ImageFileCache::shared()) {}

DecodedImagePtr StorageThumbnails::image(const QString& url) {
  if (DecodedImagePtr found = images_.value(url)) return found;
  if (failed_.contains(url) || loading_.contains(url) || !cache_) return nullptr;
  CachedNetworkImageProvider provider(url, {}, cache_);
  if (DecodedImagePtr cached = provider.cachedImage()) {
    images_.insert(url, cached);
    return cached;
  }
  loading_.insert(url);
  launch(load(url), QStringLiteral("[storage]"));
  return nullptr;
}

QCoro::Task<void> StorageThumbnails::load(QString url) {
  QPointer<StorageThumbnails> self(this);
  CachedNetworkImageProvider provider(url, {}, cache_);
  DecodedImagePtr decoded;
  try {
    decoded = co_await provider.load();
  } catch (const std::exception&) {
    decoded = nullptr;
  }
  if (!self) co_return;
  loading_.remove(url);
  if (decoded && !decoded->frames.isEmpty()) {
    images_.insert(url, decoded);
  } else {
    failed_.insert(url);
  }
  emit loaded(url);
}

QPixmap StorageThumbnails::cover(const QString& url, const QSize& size) {
  const QString key = url + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                      QString::number(size.height());
  if (auto it = scaled_.constFind(key); it != scaled_.constEnd()) return *it;
  DecodedImagePtr decoded = image(url);
  if (!decoded || decoded->frames.isEmpty() || size.isEmpty()) return {};
  const QImage& frame = decoded->frames.first();
  const QSize fitted = frame.size().scaled(size, Qt::KeepAspectRatioByExpanding);
  const QImage scaled = frame.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QRect crop((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                   size.height());
  QPixmap pixmap = QPixmap::fromImage(scaled.copy(crop));
  if (scaled_.size() > 400) scaled_.clear();
  scaled_.insert(key, pixmap);
  return pixmap;
}

// ---- model ---------------------------------------------------------------------------------

StorageArtifactModel::StorageArtifactModel(QObject* parent) : QAbstractListModel(parent) {}

void StorageArtifactModel::setArtifacts(QList<StorageArtifact> artifacts, QHash<QString, QStringList> names,
                                        QSet<QString> selectedIds, bool selectable) {
  beginResetModel();
  artifacts_ = std::move(artifacts);
  names_ = std::move(names);
  selected_ = std::move(selectedIds);
  selectable_ = selectable;
  endResetModel();
}

int StorageArtifactModel::rowOfKey(const QString& key) const {
  for (int i = 0; i < artifacts_.size(); ++i) {
    if (StoragePageKeys::artifact(artifacts_[i].id) == key) return i;
  }
  return -1;
}

int StorageArtifactModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(artifacts_.size());
}

QVariant StorageArtifactModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= artifacts_.size()) return {};
  const StorageArtifact& a = artifacts_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
      return a.title;
    case Qt::AccessibleDescriptionRole:
    case KeyRole:
      return StoragePageKeys::artifact(a.id);
    default:
      return {};
  }
}

// ---- painting ------------------------------------------------------------------------------

namespace storage_paint {
namespace {

QString metaLine(const AppStrings& s, const StorageArtifact& a, bool withSource) {
  QStringList parts{a.kind.toUpper(), readableBytes(a.version ? a.version->bytes : 0)};
  if (withSource) parts.append(sourceLabel(s, a));
  parts.append(shortDate(a.updatedAt));
  return parts.join(QStringLiteral(" · "));
}

QString tagsLine(const StorageArtifact& a, const QStringList& names) {
  QStringList parts;
  for (const QString& tag : a.tags) parts.append(QLatin1Char('#') + tag);
  for (const QString& name : names) parts.append(QStringLiteral("▣ ") + name);
  return parts.join(QStringLiteral("  "));
}

void paintKindIcon(QPainter& p, const QRectF& box, const QString& kind, const ColorRoles& c) {
  p.fillRect(box, c.surfaceContainerHighest);
  const QRectF icon(box.center().x() - 22, box.center().y() - 22, 44, 44);
  AppIcon::paint(&p, icon, kindIcon(kind), c.onSurfaceVariant);
}

void paintBadge(QPainter& p, const QPointF& centre, qreal radius, char32_t glyphCode, qreal iconSize, qreal opacity) {
  p.save();
  p.setPen(Qt::NoPen);
  QColor black(0, 0, 0);
  black.setAlphaF(opacity);
  p.setBrush(black);
  p.drawEllipse(centre, radius, radius);
  AppIcon::paint(&p, QRectF(centre.x() - iconSize / 2, centre.y() - iconSize / 2, iconSize, iconSize), glyphCode,
                 Qt::white);
  p.restore();
}

void paintThumbnail(QPainter& p, const QRect& box, const StorageArtifact& a, StorageThumbnails& thumbnails,
                    const ColorRoles& c, qreal dpr) {
  const std::optional<QString> url = storageThumbnailUrl(a);
  bool drawn = false;
  if (url && !thumbnails.hasFailed(*url)) {
    const QPixmap pixmap = thumbnails.cover(*url, (QSizeF(box.size()) * dpr).toSize());
    if (!pixmap.isNull()) {
      p.drawPixmap(box, pixmap);
      drawn = true;
    }
  }
  if (!drawn) paintKindIcon(p, box, a.kind, c);
  if (url && a.isVideo()) paintBadge(p, QRectF(box).center(), 22, glyph::play, 22, 0.54);
}

void paintText(QPainter& p, const QRect& rect, const QString& text, const TextStyle& style, const QColor& color) {
  const QFont font = style.font();
  p.setFont(font);
  p.setPen(color);
  p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width()));
}

void paintMenuButton(QPainter& p, const QRect& r, bool cardStyle, const ColorRoles& c) {
  if (cardStyle) {
    p.save();
    p.setPen(Qt::NoPen);
    QColor black(0, 0, 0);
    black.setAlphaF(0.45);
    p.setBrush(black);
    p.drawEllipse(r);
    p.restore();
  }
  const QRectF icon(QRectF(r).center().x() - 9.5, QRectF(r).center().y() - 9.5, 19, 19);
  AppIcon::paint(&p, icon, glyph::menu, cardStyle ? QColor(Qt::white) : c.onSurface);
}

void paintCardFrame(QPainter& p, const QRect& rect, const ColorRoles& c) {
  p.setPen(QPen(c.outlineVariant, 1));
  p.setBrush(c.surfaceContainerLow);
  p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

}  // namespace

QRect cardMenuRect(const QRect& card) {
  return QRect(card.right() - 4 - kMenuButtonSize + 1, card.top() + 4, kMenuButtonSize, kMenuButtonSize);
}

QRect tileMenuRect(const QRect& tile) {
  return QRect(tile.right() - 8 - kMenuButtonSize + 1, tile.center().y() - kMenuButtonSize / 2, kMenuButtonSize,
               kMenuButtonSize);
}

QRect tileCheckboxRect(const QRect& tile) {
  return QRect(tile.left() + 8, tile.center().y() - 10, 20, 20);
}

int gridColumns(int width) {
  return std::max(1, int(std::ceil(double(width + kGridGap) / double(kGridTileMaxWidth + kGridGap))));
}

int gridTileWidth(int width) {
  const int n = gridColumns(width);
  return std::max(1, (width - kGridGap * (n - 1)) / n);
}

void paintCard(QPainter& p, const QRect& rect, const StorageArtifact& a, const QStringList& names, CardMode mode,
               StorageThumbnails& thumbnails, const QWidget* context) {
  const DrevikAppTheme& theme = themeOf(context);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(context);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  paintCardFrame(p, rect, c);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect), 12, 12);
  p.setClipPath(clip);
  const int pictureHeight = mode == CardMode::aspect
                                ? int(std::round(rect.width() / a.previewAspectRatio()))
                                : std::max(0, rect.height() - kCardTextHeight);
  const QRect picture(rect.left(), rect.top(), rect.width(), pictureHeight);
  paintThumbnail(p, picture, a, thumbnails, c, context ? context->devicePixelRatioF() : 1.0);
  if (a.userState.favorited) {
    paintBadge(p, QPointF(picture.left() + 10 + 12.5, picture.top() + 10 + 12.5), 12.5, glyph::favoriteBadge, 15, 0.54);
  }
  paintMenuButton(p, cardMenuRect(rect), true, c);
  QRect line(rect.left() + 12, picture.bottom() + 1 + 12, rect.width() - 24, 22);
  paintText(p, line, a.title, theme.text.titleSmall, c.onSurface);
  line.translate(0, 22);
  paintText(p, line, metaLine(s, a, false), theme.text.bodySmall, c.onSurfaceVariant);
  const QString tags = tagsLine(a, names);
  if (!tags.isEmpty()) {
    line.translate(0, 22);
    paintText(p, line, tags, theme.text.bodySmall, c.primary);
  }
  p.restore();
}

void paintListTile(QPainter& p, const QRect& rect, const StorageArtifact& a, const QStringList& names,
                   bool selectable, bool selected, StorageThumbnails& thumbnails, const QWidget* context) {
  const DrevikAppTheme& theme = themeOf(context);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(context);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  paintCardFrame(p, rect, c);
  int x = rect.left() + 12;
  if (selectable) {
    const QRect box = tileCheckboxRect(rect);
    p.setPen(QPen(selected ? c.primary : c.outline, 2));
    p.setBrush(selected ? c.primary : Qt::transparent);
    p.drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 3, 3);
    if (selected) AppIcon::paint(&p, QRectF(box).adjusted(2, 2, -2, -2), 0xE06C, c.onPrimary);
    x = box.right() + 1 + 8;
  }
  const QRect thumb(x, rect.center().y() - kThumbSize / 2, kThumbSize, kThumbSize);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(thumb), 8, 8);
  p.save();
  p.setClipPath(rounded);
  paintThumbnail(p, thumb, a, thumbnails, c, context ? context->devicePixelRatioF() : 1.0);
  p.restore();
  const QRect menu = tileMenuRect(rect);
  const int textLeft = thumb.right() + 1 + 12;
  const int textWidth = menu.left() - 8 - textLeft;
  const QString tags = tagsLine(a, names);
  const int lines = tags.isEmpty() ? 2 : 3;
  QRect line(textLeft, rect.center().y() - lines * 11, textWidth, 22);
  paintText(p, line, a.title, theme.text.titleSmall, c.onSurface);
  line.translate(0, 22);
  paintText(p, line, metaLine(s, a, true), theme.text.bodySmall, c.onSurfaceVariant);
  if (!tags.isEmpty()) {
    line.translate(0, 22);
    paintText(p, line, tags, theme.text.bodySmall, c.primary);
  }
  paintMenuButton(p, menu, false, c);
  p.restore();
}

}  // namespace storage_paint

using namespace storage_paint;

namespace {

class ArtifactDelegate : public QStyledItemDelegate {
 public:
  ArtifactDelegate(StorageArtifactListView* view, StorageArtifactModel* model, StorageThumbnails* thumbnails)
      : QStyledItemDelegate(view), view_(view), model_(model), thumbnails_(thumbnails) {}

  void setCell(QSize cell) { cell_ = cell; }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const StorageArtifact& a = model_->artifact(index.row());
    const QStringList names = model_->collectionNames(a.id);
    if (view_->isGrid()) {
      const QRect tile(option.rect.topLeft(), QSize(option.rect.width() - kGridGap, kGridTileHeight));
      paintCard(*painter, tile, a, names, CardMode::fill, *thumbnails_, view_);
    } else {
      const QRect tile(option.rect.topLeft(), QSize(option.rect.width(), kListTileHeight));
      paintListTile(*painter, tile, a, names, model_->selectable() && a.permissions.manage, model_->isSelected(a.id),
                    *thumbnails_, view_);
    }
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return cell_; }

 private:
  StorageArtifactListView* view_;
  StorageArtifactModel* model_;
  StorageThumbnails* thumbnails_;
  QSize cell_{1, 1};
};

// The list is as tall as its rows and the page scrolls it, so a wheel over the rows goes on to
// the page instead of nudging them inside the list's own edges.
class WheelToPage : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    event->ignore();
    return true;
  }
};

}  // namespace

StorageArtifactListView::StorageArtifactListView(StorageArtifactModel* model, StorageThumbnails* thumbnails,
                                                 StorageArtifactCallbacks callbacks, QWidget* parent)
    : QListView(parent), model_(model), thumbnails_(thumbnails), callbacks_(std::move(callbacks)) {
  setModel(model);
  setItemDelegate(new ArtifactDelegate(this, model, thumbnails));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(false);
  setResizeMode(QListView::Fixed);
  setMovement(QListView::Static);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  connect(thumbnails_, &StorageThumbnails::loaded, viewport(), qOverload<>(&QWidget::update));
  connect(model, &QAbstractItemModel::modelReset, this, &StorageArtifactListView::relayout);
  viewport()->installEventFilter(new WheelToPage(this));
}

void StorageArtifactListView::setGrid(bool grid) {
  grid_ = grid;
  setViewMode(grid ? QListView::IconMode : QListView::ListMode);
  setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
  setWrapping(grid);
  setMovement(QListView::Static);
  setResizeMode(QListView::Fixed);
  setSpacing(0);
  relayout();
}

void StorageArtifactListView::setContentWidth(int width) {
  if (width == contentWidth_) return;
  contentWidth_ = width;
  relayout();
}

void StorageArtifactListView::relayout() {
  auto* delegate = static_cast<ArtifactDelegate*>(itemDelegate());
  const int width = std::max(1, contentWidth_);
  const int count = model_->rowCount();
  int height = 0;
  if (grid_) {
    const int n = gridColumns(width);
    const QSize cell(gridTileWidth(width) + kGridGap, kGridTileHeight + kGridGap);
    delegate->setCell(cell);
    setGridSize(cell);
    // The last column's trailing gap lies beyond the content width.
    setFixedWidth(width + kGridGap);
    const int rows = (count + n - 1) / n;
    height = rows > 0 ? rows * cell.height() - kGridGap : 0;
  } else {
    delegate->setCell(QSize(width, kListTileHeight + kListGap));
    setGridSize(QSize());
    setFixedWidth(width);
    height = count > 0 ? count * (kListTileHeight + kListGap) - kListGap : 0;
  }
  setFixedHeight(std::max(1, height));
  scheduleDelayedItemsLayout();
  doItemsLayout();
  viewport()->update();
}

QRect StorageArtifactListView::itemRect(const QString& key) const {
  const int row = model_->rowOfKey(key);
  if (row < 0) return {};
  QRect r = visualRect(model_->index(row));
  r = grid_ ? QRect(r.topLeft(), QSize(r.width() - kGridGap, kGridTileHeight))
            : QRect(r.topLeft(), QSize(r.width(), kListTileHeight));
  return r.translated(viewport()->pos());
}

QRect StorageArtifactListView::menuRect(const QString& key) const {
  const QRect r = itemRect(key);
  if (r.isEmpty()) return {};
  return grid_ ? cardMenuRect(r) : tileMenuRect(r);
}

QRect StorageArtifactListView::checkboxRect(const QString& key) const {
  const QRect r = itemRect(key);
  if (r.isEmpty() || grid_) return {};
  return tileCheckboxRect(r);
}

void StorageArtifactListView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void StorageArtifactListView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void StorageArtifactListView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void StorageArtifactListView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  const StorageArtifact a = model_->artifact(index.row());
  const QRect tile = itemRect(StoragePageKeys::artifact(a.id)).translated(-viewport()->pos());
  const QPoint at = event->position().toPoint();
  if (!tile.contains(at)) return;
  const QRect menu = grid_ ? cardMenuRect(tile) : tileMenuRect(tile);
  if (menu.contains(at)) {
    if (callbacks_.onMenu) callbacks_.onMenu(a);
    return;
  }
  if (!grid_ && model_->selectable() && a.permissions.manage && tileCheckboxRect(tile).adjusted(-6, -6, 6, 6).contains(at)) {
    if (callbacks_.onSelect) callbacks_.onSelect(a, !model_->isSelected(a.id));
    return;
  }
  if (callbacks_.canOpen && callbacks_.canOpen(a) && callbacks_.onOpen) callbacks_.onOpen(a);
}

// ---- masonry -------------------------------------------------------------------------------

StorageMasonryView::StorageMasonryView(StorageArtifactModel* model, StorageThumbnails* thumbnails,
                                       StorageArtifactCallbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model), thumbnails_(thumbnails), callbacks_(std::move(callbacks)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  connect(thumbnails_, &StorageThumbnails::loaded, this, qOverload<>(&QWidget::update));
  connect(model, &QAbstractItemModel::modelReset, this, &StorageMasonryView::relayout);
}

int StorageMasonryView::columnCount() const { return masonryColumnCount(width()); }

QList<QRect> StorageMasonryView::rectsFor(int width) const {
  QList<double> ratios;
  for (const StorageArtifact& a : model_->artifacts()) ratios.append(a.previewAspectRatio());
  const MasonryPlacement placement = placeMasonry(ratios, width);
  QList<QRect> rects;
  for (const QRectF& r : placement.rects) rects.append(r.toAlignedRect().adjusted(0, 0, -1, -1).normalized());
  return rects;
}

int StorageMasonryView::heightForWidth(int width) const {
  int bottom = 0;
  for (const QRect& r : rectsFor(width)) bottom = std::max(bottom, r.bottom() + 1);
  return std::max(1, bottom);
}

QSize StorageMasonryView::sizeHint() const { return {width(), heightForWidth(width())}; }

void StorageMasonryView::relayout() {
  rects_ = rectsFor(width());
  setFixedHeight(heightForWidth(width()));
  update();
}

void StorageMasonryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rects_ = rectsFor(width());
  const int h = heightForWidth(width());
  if (h != height()) setFixedHeight(h);
}

QRect StorageMasonryView::itemRect(const QString& key) const {
  const int row = model_->rowOfKey(key);
  return row >= 0 && row < rects_.size() ? rects_[row] : QRect();
}

QRect StorageMasonryView::menuRect(const QString& key) const {
  const QRect r = itemRect(key);
  return r.isEmpty() ? QRect() : cardMenuRect(r);
}

void StorageMasonryView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QList<StorageArtifact>& artifacts = model_->artifacts();
  for (int i = 0; i < rects_.size() && i < artifacts.size(); ++i) {
    if (!rects_[i].intersects(event->rect())) continue;
    paintCard(painter, rects_[i], artifacts[i], model_->collectionNames(artifacts[i].id), CardMode::aspect,
              *thumbnails_, this);
  }
}

void StorageMasonryView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const QList<StorageArtifact>& artifacts = model_->artifacts();
  for (int i = 0; i < rects_.size() && i < artifacts.size(); ++i) {
    if (!rects_[i].contains(at)) continue;
    const StorageArtifact a = artifacts[i];
    if (cardMenuRect(rects_[i]).contains(at)) {
      if (callbacks_.onMenu) callbacks_.onMenu(a);
    } else if (callbacks_.canOpen && callbacks_.canOpen(a) && callbacks_.onOpen) {
      callbacks_.onOpen(a);
    }
    return;
  }
}

}  // namespace vorlix
