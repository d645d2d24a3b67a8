/*
 * Builds tiles for generated and stored images, plus a grid that places widgets it knows by key.
 * The grid asks two functions from its owner for the column count and the cell height; sync
 * settles which tiles exist and in what order, and place turns that order into geometry. Both
 * kinds of tile share an outlined card, an image area that reacts to taps, and callbacks given by
 * the owner, so a tile carries out no action itself. A stored image's tile measures its width on
 * each resize and offers its actions either as a button row or through a modal sheet, and both
 * routes end in the same callbacks.
 */
#include "app/features/image/image_tiles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/image/image_surface.h"
#include "app/platform/app_modal.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kReportGlyph = 0xE0D1;
constexpr char32_t kPreviewGlyph = 0xE0BA;
constexpr char32_t kSaveGlyph = 0xE53C;
constexpr char32_t kExportGlyph = 0xE0F6;
constexpr char32_t kUseReferenceGlyph = 0xE13D;
constexpr char32_t kRemoveReferenceGlyph = 0xE226;
constexpr char32_t kTemplateGlyph = 0xE1B1;
constexpr char32_t kDeleteGlyph = 0xE18E;
constexpr char32_t kMoreGlyph = 0xE0B6;

// Width collapsedFor counts for one inline action, whatever size the button itself ends up with.
constexpr int kActionWidth = 48;
constexpr int kListImageWidth = 112;
constexpr int kListGap = 12;
// Pixels collapsedFor keeps free for the title in the list layout before it lets the actions sit
// inline.
constexpr int kListTitleRoom = 72;
constexpr int kRadius = 12;

// Holds an image and calls back on a click anywhere on it.
class ImageTapArea : public QWidget {
 public:
  ImageTapArea(ImageSurface* surface, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), surface_(surface), onTap_(std::move(onTap)) {
    // Becoming the parent makes this widget the owner of the surface. The surface lets mouse
    // events through, so press and release arrive here and not at the image.
    surface_->setParent(this);
    surface_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { surface_->setGeometry(rect()); }
  // An ignored press would travel on to the parent, and the release would follow it there.
  // Accepting it brings the matching release back to this widget.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  // A tap counts when the left button is let go inside the area; dragging off the image before
  // letting go cancels it.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }

 private:
  ImageSurface* surface_;
  std::function<void()> onTap_;
};

// The connection keeps the callback and goes away with the button, which belongs to the given
// parent. An empty callback leaves a button that does nothing when clicked.
QToolButton* iconButton(QWidget* parent, char32_t glyph, std::function<void()> onClick, const QString& name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(AppIcon::icon(glyph));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  setButtonVariant(button, ButtonVariant::icon);
  QObject::connect(button, &QToolButton::clicked, button, [onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  return button;
}

// An empty thumbnail string counts as no thumbnail, so the full image is used then as well.
std::optional<QString> imageOf(const std::optional<QString>& thumbnail, const QString& url) {
  if (thumbnail && !thumbnail->isEmpty()) return thumbnail;
  return url;
}

}  // namespace

// ---- the tile grid ----

ImageTileGrid::ImageTileGrid(Columns columns, CellHeight cellHeight, int gap, QWidget* parent)
    : QWidget(parent), columns_(std::move(columns)), cellHeight_(std::move(cellHeight)), gap_(gap) {
  // Qt layouts ask for heightForWidth when the size policy carries this flag. Without it the grid
  // would get a height that ignores how many rows its width leads to.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Both steps are needed: the height for the same width may differ now, which the parent layout
// must hear about, and if the size happens to stay the same no resize event comes to place the
// tiles.
void ImageTileGrid::setShape(Columns columns, CellHeight cellHeight) {
  columns_ = std::move(columns);
  cellHeight_ = std::move(cellHeight);
  updateGeometry();
  place();
}

// The key is the number of tiles so far: "0", "1", "2" and so on. That stays free as long as the
// grid is filled through this method alone; mixing it with sync could hit a key already in use.
void ImageTileGrid::appendTile(QWidget* tile) {
  const QString key = QString::number(order_.size());
  tile->setParent(this);
  order_.append(key);
  byKey_.insert(key, tile);
  tiles_.append(tile);
  tile->show();
  updateGeometry();
  place();
}

// Works in three passes: let go of tiles whose key is gone, make or update the wanted ones, then
// rebuild the order and the tile list from the result. Keys should be distinct, since a repeated
// key would give one tile two cells. When make returns null the key is left out of the order and
// is tried again on the next sync.
void ImageTileGrid::sync(const QStringList& keys, const Make& make, const Update& update) {
  QStringList order;
  for (const QString& key : order_) {
    QPointer<QWidget> tile = byKey_.value(key);
    if (keys.contains(key) || !tile) continue;
    if (KeyedRows::isHeld(tile)) {
      // Stays where it stood until it is let go.
      order.append(key);
      continue;
    }
    // The tile leaves the map and the parent at once, but is deleted from the event loop, because
    // sync may be running inside a signal of that very tile.
    byKey_.remove(key);
    tile->hide();
    tile->setParent(nullptr);
    tile->deleteLater();
  }
  for (const QString& key : keys) {
    // The pointer is also null when a tile was destroyed elsewhere, so such a key gets a new tile
    // here just like an unknown one.
    QPointer<QWidget> tile = byKey_.value(key);
    if (!tile) {
      tile = make(key);
      if (!tile) continue;
      tile->setParent(this);
      byKey_.insert(key, tile);
      tile->show();
    }
    if (update) update(tile, key);
    order.append(key);
  }
  // Held tiles of gone keys stand after the kept ones.
  QStringList sorted;
  // With old order a, b, c, new keys c, a, d and b still held, the passes above collect b, c, a,
  // d. Taking the wanted keys first gives c, a, d and then b.
  for (const QString& key : keys) {
    if (order.contains(key)) sorted.append(key);
  }
  for (const QString& key : order) {
    if (!sorted.contains(key)) sorted.append(key);
  }
  const bool changed = sorted != order_;
  order_ = sorted;
  tiles_.clear();
  for (const QString& key : order_) {
    if (QWidget* tile = byKey_.value(key)) tiles_.append(tile);
  }
  // The height depends on the number of tiles, so the parent layout is told when the order
  // differs. Placing runs regardless, since a tile remade under an old key has no geometry yet.
  if (changed) updateGeometry();
  place();
}

// Takes the gaps out before dividing: width 600 with 3 columns and a gap of 12 gives (600 - 24) /
// 3 = 192. Pixels left over by the division stay empty at the right, and the result is at least 1.
int ImageTileGrid::cellWidth(int width) const {
  const int columns = std::max(1, columns_(width));
  return std::max(1, (width - gap_ * (columns - 1)) / columns);
}

// Rows are rounded up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows, so three cell heights and
// two gaps. It must use the same column and cell rules as place, or the last row would be cut off
// or followed by empty space.
int ImageTileGrid::heightForWidth(int width) const {
  if (tiles_.isEmpty()) return 0;
  const int columns = std::max(1, columns_(width));
  const int rows = (int(tiles_.size()) + columns - 1) / columns;
  return rows * cellHeight_(cellWidth(width)) + (rows - 1) * gap_;
}

void ImageTileGrid::resizeEvent(QResizeEvent*) { place(); }

void ImageTileGrid::place() {
  const int columns = std::max(1, columns_(width()));
  const int cellW = cellWidth(width());
  const int cellH = cellHeight_(cellW);
  for (int i = 0; i < tiles_.size(); ++i) {
    tiles_[i]->setGeometry((i % columns) * (cellW + gap_), (i / columns) * (cellH + gap_), cellW, cellH);
  }
}

QString ImageCreationPageKeys::artifactActions(const QString& storageKey) {
  return QStringLiteral("image-creation-artifact-actions-") + storageKey;
}

QString ImageCreationPageKeys::applyTemplate(const QString& storageKey) {
  return QStringLiteral("image-creation-template-") + storageKey;
}

ImageOutlinedCard::ImageOutlinedCard(QWidget* parent) : QWidget(parent) {}

void ImageOutlinedCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColorRoles& colors = themeOf(this).colors;
  painter.setPen(QPen(colors.outlineVariant, 1));
  painter.setBrush(colors.surface);
  // The half-pixel inset centres the 1 px pen inside the widget, which keeps the outline sharp and
  // stops its outer half from being clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

// ---- result tile ----

ImageResultTile::ImageResultTile(ImageGenerationResult result, std::function<void()> onPreview,
                                 std::function<void()> onReport, std::function<void()> onSave,
                                 std::function<void()> onExportIcon, QWidget* parent, ImageFileCache* cache)
    : ImageOutlinedCard(parent), result_(std::move(result)) {
  setObjectName(QStringLiteral("image-result-tile"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  surface_ = new ImageSurface(imageOf(result_.thumbnailUrl, result_.url), std::nullopt, {}, {}, ImageFit::cover,
                              nullptr, cache);
  // The preview callback is copied here because the preview button below needs it too; that later
  // use may move it away, this one may not.
  column->addWidget(new ImageTapArea(surface_, onPreview, this), 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(0);
  row->addStretch(1);
  report_ = iconButton(this, kReportGlyph, std::move(onReport), QStringLiteral("image-result-report"));
  row->addWidget(report_);
  preview_ = iconButton(this, kPreviewGlyph, std::move(onPreview), QStringLiteral("image-result-preview"));
  row->addWidget(preview_);
  // Save and export exist only with a callback, and their pointers stay null otherwise. Report and
  // preview are made in either case.
  if (onSave) {
    save_ = iconButton(this, kSaveGlyph, std::move(onSave), QStringLiteral("image-result-save"));
    row->addWidget(save_);
  }
  if (onExportIcon) {
    exportIcon_ = iconButton(this, kExportGlyph, std::move(onExportIcon), QStringLiteral("image-result-export-icon"));
    row->addWidget(exportIcon_);
  }
  column->addLayout(row);
  retranslate();
}

void ImageResultTile::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Runs once at the end of the constructor and again on each language change. The two optional
// buttons have to be checked for null.
void ImageResultTile::retranslate() {
  report_->setToolTip(pickText(this, u"Report this image", u"举报此图片"));
  preview_->setToolTip(pickText(this, u"Preview", u"预览"));
  if (save_) save_->setToolTip(pickText(this, u"Save image", u"保存图片"));
  if (exportIcon_) exportIcon_->setToolTip(pickText(this, u"Export icon", u"导出图标"));
}

// ---- artifact tile ----

int ImageArtifactActions::count() const {
  // Preview is not counted: it has no inline button, as a tap on the image does the same.
  return (onToggleReference ? 1 : 0) + (onApplyTemplate ? 1 : 0) + (onSave ? 1 : 0) + (onReport ? 1 : 0) +
         (onDelete ? 1 : 0);
}

// Compact wins over everything, even an unknown width. In the list layout the image, gap and title
// room (112 + 12 + 72 = 196) come off first: five actions need 240, so a list tile of 436 still
// shows them inline and one of 435 collapses.
bool ImageArtifactTile::collapsedFor(std::optional<int> width, int actionCount, bool compact, bool listLayout) {
  if (compact) return true;
  if (!width) return false;
  const int room = listLayout ? *width - (kListImageWidth + kListGap + kListTitleRoom) : *width;
  return actionCount * kActionWidth > room;
}

ImageArtifactTile::ImageArtifactTile(ImageArtifact artifact, std::function<void()> onOpen, bool compact,
                                     bool listLayout, bool isReference, ImageArtifactActions actions,
                                     QWidget* parent, ImageFileCache* cache)
    : ImageOutlinedCard(parent),
      artifact_(std::move(artifact)),
      onOpen_(std::move(onOpen)),
      compact_(compact),
      listLayout_(listLayout),
      isReference_(isReference),
      actions_(std::move(actions)) {
  setObjectName(QStringLiteral("image-artifact-tile"));
  surface_ = new ImageSurface(imageOf(artifact_.thumbnailUrl, artifact_.url), std::nullopt, {}, {}, ImageFit::cover,
                              nullptr, cache);
  auto* image = new ImageTapArea(surface_, [this] { if (onOpen_) onOpen_(); }, this);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("image-artifact-title"));
  title_->setTextFormat(Qt::PlainText);

  more_ = new QToolButton(this);
  more_->setObjectName(ImageCreationPageKeys::artifactActions(artifact_.storageKey));
  more_->setIcon(AppIcon::icon(kMoreGlyph, Qt::white));
  more_->setIconSize(QSize(20, 20));
  more_->setFixedSize(48, 48);
  more_->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0, 0, 0, 122); border: none; border-radius: 24px; }"));
  // The sheet is awaited in a coroutine, which a signal handler cannot do itself, so the task is
  // handed to launch.
  connect(more_, &QToolButton::clicked, this, [this] { launch(showActions(), QStringLiteral("[image-tile]")); });

  inline_ = new QWidget(this);
  inline_->setObjectName(QStringLiteral("image-artifact-inline-actions"));
  // The buttons must exist before retranslate and applyCollapse run at the end of the constructor,
  // as both work on what is built here.
  buildInline();

  if (listLayout_) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 8, 1);
    row->setSpacing(0);
    image->setFixedWidth(kListImageWidth);
    row->addWidget(image);
    row->addSpacing(kListGap);
    title_->setWordWrap(true);
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Limits the wrapped title to the height of two text lines.
    title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 2);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    auto* corner = new QVBoxLayout;
    corner->setContentsMargins(0, 4, 0, 0);
    corner->addWidget(more_, 0, Qt::AlignRight | Qt::AlignTop);
    corner->addWidget(inline_, 0, Qt::AlignRight | Qt::AlignTop);
    corner->addStretch(1);
    row->addLayout(corner);
    setMinimumHeight(kListImageWidth);
  } else {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(4);
    column->addWidget(image, 1);
    // No layout holds the button in this arrangement, so applyCollapse moves it by hand. Changing
    // the parent also hides a widget; applyCollapse sets its visibility afterwards.
    more_->setParent(image);  // over the image's top right corner
    title_->setFont(labels::scaledFont(title_->font(), 0.86));
    title_->setContentsMargins(8, 0, 8, 0);
    // Ignoring the title's own width keeps a long name from forcing the tile to grow wider than
    // its grid cell.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(title_);
    column->addWidget(inline_);
  }
  retranslate();
  applyCollapse();
}

// Adds the buttons in a fixed order, aligned to the right by the leading stretch. An action
// without a callback gets no button and its pointer stays null, which retranslate relies on.
void ImageArtifactTile::buildInline() {
  auto* row = new QHBoxLayout(inline_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addStretch(1);
  const auto add = [&](const std::function<void()>& callback, char32_t glyph, const QString& name) -> QToolButton* {
    if (!callback) return nullptr;
    QToolButton* button = iconButton(inline_, glyph, callback, name);
    // Compact density everywhere but the report button.
    if (compact_ && name != QLatin1String("image-artifact-report")) button->setFixedSize(32, 32);
    row->addWidget(button);
    return button;
  };
  toggleButton_ = add(actions_.onToggleReference, isReference_ ? kRemoveReferenceGlyph : kUseReferenceGlyph,
                      QStringLiteral("image-artifact-toggle-reference"));
  templateButton_ = add(actions_.onApplyTemplate, kTemplateGlyph, ImageCreationPageKeys::applyTemplate(artifact_.storageKey));
  saveButton_ = add(actions_.onSave, kSaveGlyph, QStringLiteral("image-artifact-save"));
  reportButton_ = add(actions_.onReport, kReportGlyph, QStringLiteral("image-artifact-report"));
  deleteButton_ = add(actions_.onDelete, kDeleteGlyph, QStringLiteral("image-artifact-delete"));
  inline_->setMinimumHeight(compact_ ? 32 : 40);
}

// Shows exactly one of the two forms, the "More actions" button or the inline row. The
// constructor's call works with whatever width the tile has then; each resize decides again.
void ImageArtifactTile::applyCollapse() {
  collapsed_ = collapsedFor(width(), actions_.count(), compact_, listLayout_);
  more_->setVisible(collapsed_);
  inline_->setVisible(!collapsed_);
  if (!listLayout_ && more_->parentWidget()) {
    QWidget* image = more_->parentWidget();
    // Keeps the button 6 px from the top and right edges of the image, and the raise puts it above
    // the image surface, its sibling.
    more_->move(image->width() - more_->width() - 6, 6);
    more_->raise();
  }
  const QString title = titleText();
  if (listLayout_) {
    title_->setText(title);
  } else {
    // 18 is the title's 8 px margin on both sides plus the tile's 1 px on both sides, so a tile
    // 200 wide leaves 182 for text. Cutting starts from the full title each time, so a wider tile
    // shows more of it again.
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(0, width() - 18)));
  }
}

void ImageArtifactTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyCollapse();
}

void ImageArtifactTile::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// The model's label is preferred; a missing or empty one falls back to the artifact's name.
QString ImageArtifactTile::titleText() const {
  if (artifact_.modelLabel && !artifact_.modelLabel->isEmpty()) return *artifact_.modelLabel;
  return artifact_.name;
}

void ImageArtifactTile::retranslate() {
  more_->setToolTip(pickText(this, u"More actions", u"更多操作"));
  more_->setAccessibleName(more_->toolTip());
  if (toggleButton_) {
    toggleButton_->setToolTip(isReference_ ? pickText(this, u"Remove reference", u"移除参考图")
                                           : pickText(this, u"Use as reference", u"用作参考图"));
  }
  if (templateButton_) templateButton_->setToolTip(pickText(this, u"Use generation template", u"使用生成模板"));
  if (saveButton_) saveButton_->setToolTip(pickText(this, u"Save image", u"保存图片"));
  if (reportButton_) reportButton_->setToolTip(pickText(this, u"Report this image", u"举报此图片"));
  if (deleteButton_) deleteButton_->setToolTip(pickText(this, u"Delete image", u"删除图片"));
}

// Returns a copy of the callback, empty for an action not offered or a number that matches no
// action, so the caller has to check it.
std::function<void()> ImageArtifactTile::callbackOf(Action action) const {
  switch (action) {
    case Action::preview: return onOpen_;
    case Action::toggleReference: return actions_.onToggleReference;
    case Action::applyTemplate: return actions_.onApplyTemplate;
    case Action::save: return actions_.onSave;
    case Action::report: return actions_.onReport;
    case Action::remove: return actions_.onDelete;
  }
  return {};
}

QCoro::Task<void> ImageArtifactTile::showActions() {
  struct Entry {
    Action action;
    QString label;
    QString name;
  };
  QList<Entry> entries;
  entries.append({Action::preview, pickText(this, u"Preview", u"预览"), QStringLiteral("preview")});
  if (actions_.onToggleReference) {
    entries.append({Action::toggleReference,
                    isReference_ ? pickText(this, u"Remove reference", u"移除参考图")
                                 : pickText(this, u"Use as reference", u"用作参考图"),
                    QStringLiteral("toggle-reference")});
  }
  if (actions_.onApplyTemplate) {
    entries.append({Action::applyTemplate, pickText(this, u"Use generation template", u"使用生成模板"),
                    QStringLiteral("apply-template")});
  }
  if (actions_.onSave) entries.append({Action::save, pickText(this, u"Save image", u"保存图片"), QStringLiteral("save")});
  if (actions_.onReport) {
    entries.append({Action::report, pickText(this, u"Report this image", u"举报此图片"), QStringLiteral("report")});
  }
  if (actions_.onDelete) {
    entries.append({Action::remove, pickText(this, u"Delete image", u"删除图片"), QStringLiteral("delete")});
  }
  const QString title = titleText();
  const QColor errorColor = themeOf(this).colors.error;

  // The builder holds copies of the entries, title and colour and does not capture the tile, so
  // building the sheet reads nothing from it.
  AppDialogBuilder builder = [entries, title, errorColor](QWidget* parent) -> QWidget* {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("image-artifact-action-sheet"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 0);
    column->setSpacing(4);
    auto* heading = new QLabel(title, content);
    heading->setObjectName(QStringLiteral("image-artifact-action-sheet-title"));
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    for (const Entry& entry : entries) {
      auto* button = new QPushButton(entry.label, content);
      button->setObjectName(QStringLiteral("image-artifact-action-") + entry.name);
      setButtonVariant(button, ButtonVariant::text);
      if (entry.action == Action::remove) {
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-align: left; }").arg(errorColor.name()));
      } else {
        button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
      }
      const int code = static_cast<int>(entry.action);
      // The route closes with the action's number as its result, which the co_await below
      // receives. The check for the current route keeps a click from popping some other route.
      QObject::connect(button, &QPushButton::clicked, button, [button, code] {
        if (Route* route = Navigator::routeOf(button); route && route->isCurrent()) route->navigator()->pop(code);
      });
      column->addWidget(button);
    }
    return content;
  };

  QPointer<ImageArtifactTile> self(this);
  QCoro::Task<std::optional<int>> shown = showAppModal<int>(this, std::move(builder));
  const std::optional<int> chosen = co_await std::move(shown);
  // The tile may be deleted while the sheet is open, so nothing of it is touched before this
  // check. No choice means the sheet was closed without one.
  if (!self || !chosen) co_return;
  // Running a local copy matters: the callback may cause this tile to be deleted, and its own
  // stored functions with it.
  const std::function<void()> callback = self->callbackOf(static_cast<Action>(*chosen));
  if (callback) callback();
}

}  // namespace vorlix
