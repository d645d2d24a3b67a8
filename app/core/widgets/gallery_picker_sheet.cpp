/*
 * Shows a gallery as a grid of square tiles and pops its route with the artifact of the chosen
 * one. The sheet holds the whole image list, leaves out reported images and hands the rest to the
 * model. Painting drives the loads: the delegate asks the model for a row's picture, the first
 * request for a URL starts a coroutine, and its result comes back as dataChanged. The sheet works
 * out the tile geometry and gives it to the delegate and the view together, since both must agree
 * on the cell. After a co_await the coroutines check a QPointer before they touch their object.
 */
#include "app/core/widgets/gallery_picker_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image_provider.h"
#include "app/core/cache/image_fit.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr int kTileRadius = 10;

// Runs on a worker of the image pool, so it uses its argument alone and builds a QImage, not a
// QPixmap. Malformed base64, an empty payload and bytes that are no picture all come out as a null
// image, which the caller records as failed.
QImage decodeInlinePicture(const QString& payload) {
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(payload.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes || bytes.decoded.isEmpty()) return {};
  return QImage::fromData(bytes.decoded);
}

}  // namespace

// ---- model ----

GalleryPickerModel::GalleryPickerModel(ImageFileCache* cache, InlinePayload inlinePayload, QString tag, QObject* parent)
    : QAbstractListModel(parent), cache_(cache), inlinePayload_(std::move(inlinePayload)), tag_(std::move(tag)) {}

// A flat list: a valid parent is a row, and rows have no children.
int GalleryPickerModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(images_.size());
}

QVariant GalleryPickerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= images_.size()) return {};
  const GalleryPickerImage& image = images_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
      return image.label;
    case kArtifactRole:
      return image.artifact;
    default:
      return {};
  }
}

// Works in two passes, so that the view sees single-row changes: first rows with a vanished key
// go, then one walk along the new list updates or inserts. From A B C to B C D, A is removed, B
// and C match at 0 and 1, and D is inserted at 2.
void GalleryPickerModel::setTiles(QList<GalleryPickerImage> images) {
  QSet<QString> wanted;
  for (const GalleryPickerImage& image : images) wanted.insert(image.key);
  // From the end, so a removal does not shift the rows still to be visited.
  for (qsizetype row = images_.size() - 1; row >= 0; --row) {
    if (wanted.contains(images_.at(row).key)) continue;
    beginRemoveRows({}, int(row), int(row));
    images_.removeAt(row);
    endRemoveRows();
  }
  // What is left now has its key in the new list as well. A kept key that is not at the walk's
  // position therefore means a changed order: from A B C to C A B, position 0 holds A while C is
  // wanted, and C is kept.
  QSet<QString> kept;
  for (const GalleryPickerImage& image : images_) kept.insert(image.key);
  qsizetype at = 0;
  for (const GalleryPickerImage& image : images) {
    if (at < images_.size() && images_.at(at).key == image.key) {
      // Rows that compare equal send no dataChanged and are not painted again.
      if (!(images_.at(at) == image)) {
        images_[at] = image;
        emit dataChanged(index(int(at)), index(int(at)));
      }
      ++at;
      continue;
    }
    if (kept.contains(image.key)) {
      // The kept images changed their order: the list starts again.
      beginResetModel();
      // The loop runs over the list that is moved from here, so the function has to return without
      // another step.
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

// Only looks: unlike picture(), it starts no load, and a URL nobody has asked for yet counts as
// loading.
GalleryPickerModel::PictureStatus GalleryPickerModel::pictureStatus(int row) const {
  if (row < 0 || row >= images_.size()) return PictureStatus::failed;
  const auto it = pictures_.constFind(images_.at(row).pictureUrl);
  return it == pictures_.constEnd() ? PictureStatus::loading : it->status;
}

QImage GalleryPickerModel::picture(int row) const {
  if (row < 0 || row >= images_.size()) return {};
  const QString url = images_.at(row).pictureUrl;
  const auto it = pictures_.constFind(url);
  if (it != pictures_.constEnd()) return it->image;
  // The entry goes in before the load starts. Later paints and other rows with the same URL then
  // find it and start no second load, and a load that ends at once, as for an empty URL, has its
  // result written after this entry and not under it. Failed entries stay too, so a failed URL is
  // not tried again.
  pictures_.insert(url, Picture{});
  auto* self = const_cast<GalleryPickerModel*>(this);
  launch(self->loadPicture(url), tag_);
  return {};
}

// The URL is taken by value because the coroutine's frame must own it across the awaits. The
// result starts as failed, so the paths that get no picture pass it on as it is.
QCoro::Task<void> GalleryPickerModel::loadPicture(QString url) {
  QPointer<GalleryPickerModel> self(this);
  Picture result;
  result.status = PictureStatus::failed;
  if (url.isEmpty()) {
    pictureDone(url, result);
    co_return;
  }
  if (const std::optional<QString> payload = inlinePayload_ ? inlinePayload_(url) : std::nullopt) {
    // Decoding is kept off the GUI thread. The worker gets its own copy of the payload and never
    // sees the model, which may be destroyed in the meantime.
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
    decoded.reset();  // the placeholder stays; the image can still be chosen
  }
  if (!self) co_return;
  // Just the first frame is kept: an animated picture stands still in its tile.
  if (decoded && !decoded->frames.isEmpty()) result = {PictureStatus::shown, decoded->frames.first()};
  self->pictureDone(url, result);
}

// Rows are looked up by URL again, since setTiles may have moved or removed them during the load
// and several can share one URL. With no row left the picture is still kept, ready if its image
// returns.
void GalleryPickerModel::pictureDone(const QString& url, Picture picture) {
  pictures_.insert(url, std::move(picture));
  for (int row = 0; row < images_.size(); ++row) {
    if (images_.at(row).pictureUrl == url) {
      const QModelIndex at = index(row);
      emit dataChanged(at, at);
    }
  }
}

// ---- delegate ----

GalleryPickerDelegate::GalleryPickerDelegate(char32_t placeholderGlyph, QObject* parent)
    : QStyledItemDelegate(parent), placeholderGlyph_(placeholderGlyph) {}

QSize GalleryPickerDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return cell_; }

void GalleryPickerDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = qobject_cast<const GalleryPickerModel*>(index.model());
  if (!model) return;
  // The view places cells at multiples of the cell width, so x gives the column. With cells 100
  // wide and a shift of 2.67, x = 200 is column 2 and its square starts at 205.33. A cell width of
  // zero would divide by zero, hence the check.
  const int column = cell_.width() > 0 ? option.rect.x() / cell_.width() : 0;
  const QRectF box(option.rect.x() + column * columnShift_, option.rect.y(), side_, side_);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // The clip rounds whatever is painted below: picture, placeholder and hover tint.
  QPainterPath clip;
  clip.addRoundedRect(box, kTileRadius, kTileRadius);
  painter->setClipPath(clip);
  // This call is what starts a load, so rows that are never painted fetch nothing.
  const QImage image = model->picture(index.row());
  const ColorRoles& colors = themeOf(option.widget).colors;
  if (!image.isNull()) {
    const ImagePlacement place = placeImage(ImageFit::cover, Qt::AlignCenter, QSizeF(image.size()), box);
    painter->drawImage(place.destination, image, place.source);
  } else {
    painter->fillRect(box, colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest : colors.surface);
    // A third of the square within 12 to 32: a side of 60 gives 20, a side of 120 would give 40
    // and is held at 32.
    const qreal edge = std::clamp(std::min(box.width(), box.height()) / 3.0, 12.0, 32.0);
    AppIcon::paint(painter, QRectF(box.center().x() - edge / 2, box.center().y() - edge / 2, edge, edge),
                   placeholderGlyph_, colors.onSurfaceVariant);
  }
  // Focus wins over hover: a tile with both gets the stronger 0.12 once, not the two tints on top
  // of each other.
  if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
    QColor ripple = colors.onSurface;
    ripple.setAlphaF((option.state & QStyle::State_HasFocus) ? 0.12 : 0.08);
    painter->fillRect(box, ripple);
  }
  painter->restore();
}

// ---- sheet ----

int GalleryPickerSheet::tileSizeFor(int width, int maxTile, int gap) {
  // Columns so that no tile passes the maximum, gaps between them.
  const int room = std::max(1, width);
  // Each column counts with its gap, and the added gap makes up for the last column, which has
  // none. For a width of 500, a maximum of 160 and a gap of 8, 508 / 168 rounds up to 4 columns
  // and the edge is (500 - 24) / 4 = 119. For 496 it is exactly 3 columns of 160. Both lower
  // limits of 1 keep narrow widths from giving zero or less.
  const int columns = std::max(1, int(std::ceil(double(room + gap) / double(maxTile + gap))));
  return std::max(1, (room - gap * (columns - 1)) / columns);
}

GalleryPickerSheet::GalleryPickerSheet(GalleryPickerLook look, GalleryPickerModel* model,
                                       QList<GalleryPickerImage> initialImages, std::optional<QString> initialCursor,
                                       bool initialHasMore, GalleryPickerPageLoader loadPage, QWidget* parent)
    : QWidget(parent),
      look_(std::move(look)),
      loadPage_(std::move(loadPage)),
      images_(std::move(initialImages)),
      cursor_(std::move(initialCursor)),
      hasMore_(initialHasMore) {
  setObjectName(look_.name);
  // The model is made before the sheet and comes into its ownership here, so it is deleted with
  // it.
  model->setParent(this);
  model_ = model;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  title_ = new QLabel(this);
  title_->setObjectName(look_.name + QStringLiteral("-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont font = labels::scaledFont(title_->font(), 1.4);
  font.setBold(true);
  title_->setFont(font);
  header->addWidget(title_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(look_.name + QStringLiteral("-close"));
  close_->setIcon(AppIcon::icon(look_.closeGlyph));
  close_->setIconSize(QSize(20, 20));
  setButtonVariant(close_, ButtonVariant::icon);
  connect(close_, &QToolButton::clicked, this, [this] {
    // Pops without a value, which means closed without a choice. The isCurrent check keeps a click
    // from taking away another route that lies on top.
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
  });
  header->addWidget(close_);
  column->addLayout(header);

  grid_ = new QListView(this);
  grid_->setObjectName(look_.name + QStringLiteral("-grid"));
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
  // The tiles follow the list's width.
  grid_->viewport()->installEventFilter(this);
  // The list is watched besides its viewport because the fixed-column layout measures the list's
  // contents, and a style change can alter the scroll bar's width.
  grid_->installEventFilter(this);
  delegate_ = new GalleryPickerDelegate(look_.imageGlyph, grid_);
  grid_->setItemDelegate(delegate_);
  grid_->setModel(model_);
  // The mouse reports clicked and the keyboard activated. Where the style activates on a single
  // click, one tap can send both, and choose acts only while its route is current.
  connect(grid_, &QListView::clicked, this, &GalleryPickerSheet::choose);
  connect(grid_, &QListView::activated, this, &GalleryPickerSheet::choose);
  column->addWidget(grid_, 1);

  loadMore_ = new QPushButton(this);
  loadMore_->setObjectName(look_.name + QStringLiteral("-load-more"));
  setButtonVariant(loadMore_, ButtonVariant::outlined);
  // The spinner is a bare child of the button, in no layout: refresh() places it by hand and has
  // to run again whenever the button's size changes, hence the filter on the button.
  spinner_ = new ProgressSpinner(16, loadMore_);
  spinner_->hide();
  loadMore_->installEventFilter(this);
  connect(loadMore_, &QPushButton::clicked, this, [this] { launch(loadMore(), look_.tag); });
  if (look_.loadMoreGlyph) {
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    footer->addWidget(loadMore_);
    footer->addStretch(1);
    column->addLayout(footer);
  } else {
    column->addWidget(loadMore_);
  }
  // Last, because refresh() uses the labels, buttons and spinner without null checks.
  refreshImages();
  refresh();
}

void GalleryPickerSheet::choose(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QVariant artifact = index.data(GalleryPickerModel::kArtifactRole);
  if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop(artifact);
}

void GalleryPickerSheet::refreshImages() {
  // Looked up on every call until a scope is found, as the constructor may run before the sheet
  // has one above it. The flag keeps later calls from connecting a second time, which would run
  // this slot twice a change.
  if (!reportsConnected_) {
    if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
      reportsConnected_ = true;
      connect(scope, &ContentReportScope::changed, this, &GalleryPickerSheet::refreshImages);
    }
  }
  // images_ itself is never filtered, so an image that no longer counts as reported comes back at
  // its old place. Images without a report target are shown in any case.
  QList<GalleryPickerImage> shown;
  for (const GalleryPickerImage& image : images_) {
    if (!image.reportTarget || !isContentReported(this, *image.reportTarget)) shown.append(image);
  }
  if (shown != model_->tiles()) model_->setTiles(std::move(shown));
}

// Brings the texts and the footer in line with hasMore_ and loadingMore_. It changes no state, so
// it can be run at any time after construction.
void GalleryPickerSheet::refresh() {
  title_->setText(pickText(this, u"Media gallery", u"素材库"));
  // An icon alone: its name is what a screen reader says.
  close_->setToolTip(strings(this).close);
  close_->setAccessibleName(strings(this).close);
  const QString label = pickText(this, u"Load more", u"加载更多");
  loadMore_->setVisible(hasMore_);
  loadMore_->setEnabled(!loadingMore_);
  spinner_->setVisible(loadingMore_);
  if (look_.loadMoreGlyph) {
    // The spinner stands where the icon was.
    loadMore_->setText(label);
    loadMore_->setIcon(loadingMore_ ? QIcon() : AppIcon::icon(look_.loadMoreGlyph));
    // Centred by the button's present height: a 16 high spinner in a 40 high button sits at y =
    // 12.
    spinner_->move(12, (loadMore_->height() - spinner_->height()) / 2);
  } else {
    loadMore_->setText(loadingMore_ ? QString() : label);
    spinner_->move((loadMore_->width() - spinner_->width()) / 2, (loadMore_->height() - spinner_->height()) / 2);
  }
}

// Derives cell, square and column shift from the width, either from a maximum tile size or from a
// fixed number of columns, and applies them only when they changed.
void GalleryPickerSheet::layoutGrid() {
  QSize cell;
  int side = 0;
  qreal shift = 0;
  if (look_.maxTile > 0) {
    // The row's last gap is painted inside each cell, so the cell is the tile plus one gap.
    side = tileSizeFor(grid_->viewport()->width(), look_.maxTile, look_.gap);
    cell = QSize(side + look_.gap, side + look_.gap);
  } else {
    // The room beside the scroll bar, whether it shows or not: cells sized to the viewport would
    // change as the bar comes and goes with them, and a row laid out for the wider one wraps.
    const int bar = grid_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid_->verticalScrollBar());
    const int width = std::max(1, grid_->contentsRect().width() - bar);
    // No wider than a column's share of it (the view wraps what does not fit), and as high as a
    // square across the row less its gaps, plus one gap under it. The n-th column's square
    // starts n gaps' shares in from its cell, so the last one ends at the row's edge.
    const int columns = std::max(1, look_.columns);
    // For a width of 300, 3 columns and a gap of 8, this is (300 - 16) / 3 = 94.67. The side
    // becomes 94, the cell 100 by 102 and the shift 2.67, so the squares start at 0, 102.67 and
    // 205.33 and the last ends at 299.33.
    const qreal exact = std::max(1.0, qreal(width - look_.gap * (columns - 1)) / columns);
    side = int(std::floor(exact));
    cell = QSize(std::max(1, width / columns), side + look_.gap);
    shift = qreal(look_.gap) / columns;
  }
  // Laying out can show or hide the scroll bar, whose resize leads back here through eventFilter;
  // an unchanged result ends that round. The shift needs no comparison, as it depends only on the
  // look, which stays fixed.
  if (cell == cell_ && side == side_) return;
  // Stored before the view is touched, so a nested call during the layout compares against the new
  // values.
  cell_ = cell;
  side_ = side;
  delegate_->setLayout(cell, side, shift);
  grid_->setGridSize(cell);
  grid_->doItemsLayout();
}

QCoro::Task<void> GalleryPickerSheet::loadMore() {
  if (loadingMore_ || !hasMore_) co_return;
  // Set before the first await: a second press while the page is on its way finds the flag and
  // returns.
  loadingMore_ = true;
  refresh();
  QPointer<GalleryPickerSheet> self(this);
  // A copy in the coroutine's frame, so the loader outlives the sheet if that is closed during the
  // load.
  const GalleryPickerPageLoader loadPage = loadPage_;
  std::optional<GalleryPickerPage> page;
  try {
    page = co_await loadPage(cursor_);
  } catch (...) {
    page.reset();  // not shown: the list stays and the button can be pressed again
  }
  if (!self) co_return;
  if (page) {
    // With A B known and a page of B C, the list becomes A B C, B in its old place with the page's
    // value. List, cursor and hasMore_ change only when a page came, so a retry after a failure
    // asks from the same cursor.
    self->images_ = mergeByKey(self->images_, page->images, [](const GalleryPickerImage& image) { return image.key; });
    self->cursor_ = page->nextCursor;
    self->hasMore_ = page->hasMore;
    self->refreshImages();
  }
  // Reached after a failure as well, or the button would stay disabled.
  self->loadingMore_ = false;
  self->refresh();
}

void GalleryPickerSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutGrid();
}

void GalleryPickerSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

void GalleryPickerSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The report scope is reachable once the sheet sits in its modal.
  refreshImages();
  layoutGrid();
}

// Only listens: the events go on to their widgets. The null checks matter because the filters are
// installed before the delegate and the spinner are both in place.
bool GalleryPickerSheet::eventFilter(QObject* watched, QEvent* event) {
  if (delegate_ && (watched == grid_->viewport() || watched == grid_) &&
      (event->type() == QEvent::Resize || event->type() == QEvent::StyleChange)) {
    layoutGrid();
  }
  if (spinner_ && watched == loadMore_ && event->type() == QEvent::Resize) refresh();
  return QWidget::eventFilter(watched, event);
}

// Minimum and maximum height are equal, which asks for one fixed height however many images there
// are: a window 900 high with a share of 0.7 gives 630. The height is taken once, at the call.
AppModalOptions galleryPickerModal(const QWidget* context, double heightShare, int fallbackHeight) {
  AppModalOptions options;
  const QWidget* window = context ? context->window() : nullptr;
  const int height = window ? int(std::lround(window->height() * heightShare)) : fallbackHeight;
  DialogConstraints constraints;
  constraints.minWidth = 320;
  constraints.maxWidth = 760;
  constraints.minHeight = height;
  constraints.maxHeight = height;
  options.desktopConstraints = constraints;
  return options;
}

}  // namespace vorlix
