/*
 * Builds the sheets that open over the storage screen for one artifact: a preview of its picture
 * or video, a browser through its files, and its version history. The two loading sheets work
 * alike: a coroutine fetches bytes, pictures are decoded on a worker pool, and the outcome lands
 * in member fields from which one method redraws the body. Each coroutine takes a QPointer to its
 * sheet before waiting and checks it afterwards, because the sheet can be closed meanwhile. The
 * history sheet is built once from its arguments and loads nothing. Fixed wording is registered
 * with the sheet's LiveTexts, while titles, paths and sizes are set once as data.
 */
#include "app/features/storage/storage_page_sheets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QTimer>
#include <QtConcurrent/QtConcurrent>

#include <QCoro/QCoroFuture>

#include <exception>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image_provider.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/url_launcher.h"
#include "app/platform/zoomable_image_view.h"

namespace vorlix {

using namespace storage_page;

namespace {

constexpr auto kTag = "[storage]";
constexpr char32_t kDownloadGlyph = 57522;
constexpr char32_t kCloseGlyph = 57778;
constexpr char32_t kFileGlyph = 57536;

QString text(const QWidget* w, const char16_t* en, const char16_t* zh) { return pickText(w, QStringView(en), QStringView(zh)); }

// In a role of the theme, so the sheet follows a live switch.
QLabel* styled(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {}) {
  return labels::styledLabel(value, style, role, name);
}

bool hasScheme(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty();
}

bool isWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// pop() is not told which route to remove, so the sheet must be the current one first. A press
// that arrives when another route lies on top, or for a widget outside any route, does nothing.
void closeSheet(QWidget* from) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop();
}

// The title, the line under it, optional actions and the close button.
QWidget* header(QWidget* sheet, LiveTexts& live, const QString& title, int titleLines, const QString& subtitle,
                QList<QWidget*> actions) {
  const DrevikAppTheme& theme = themeOf(sheet);
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 8);
  auto* texts = new QVBoxLayout;
  auto* heading = styled(title, theme.text.titleMedium, &ColorRoles::onSurface, QStringLiteral("storage-sheet-title"));
  heading->setWordWrap(titleLines > 1);
  // Caps the title at its permitted lines plus 4 pixels: with a line spacing of 20 and two lines
  // the limit is 44. A longer title is cut off instead of pushing the body down.
  heading->setMaximumHeight(heading->fontMetrics().lineSpacing() * titleLines + 4);
  texts->addWidget(heading);
  texts->addWidget(styled(subtitle, theme.text.bodySmall, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-sheet-subtitle")));
  row->addLayout(texts, 1);
  // The layout gives the actions to the box as children, so callers hand over ownership. They
  // stand between the texts and the close button.
  for (QWidget* action : actions) row->addWidget(action);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("storage-sheet-close"));
  close->setIcon(AppIcon::icon(kCloseGlyph));
  live.add(close, [](QWidget* w, const QWidget* c) {
    // The tooltip has to be set first, since the accessible name is copied from it. Both are set
    // inside the registered function so that they stay equal when the wording is applied again.
    w->setToolTip(strings(c).close);
    w->setAccessibleName(w->toolTip());
  });
  close->setAutoRaise(true);
  QObject::connect(close, &QToolButton::clicked, sheet, [sheet] { closeSheet(sheet); });
  row->addWidget(close);
  return box;
}

// Equal stretches above and below hold the child in the middle whatever the height. The box
// becomes the child's parent and carries the name by which the state can be found.
QWidget* centred(QWidget* child, const QString& name) {
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(child, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// A plain function, so QtConcurrent can run it without touching a sheet. Bytes that no image
// reader understands give a null image, which the callers treat as a failed preview.
QImage decodeBytes(const QByteArray& bytes) { return QImage::fromData(bytes); }

// The fixed title or line under it of a sheet's header.
void followHeader(LiveTexts& live, QWidget* header, const char* which, const char16_t* en, const char16_t* zh) {
  // Finds the label by the object name that header() gave it, so the names here and there must
  // match. Callers pass an empty string to header() for the text that is filled in this way.
  follow(live, header->findChild<QLabel*>(QString::fromLatin1(which)), en, zh);
}

// The preview's "unavailable" line.
void followUnavailable(LiveTexts& live, QLabel* label) {
  // The cast relies on the widget handed back being the label registered here.
  live.add(label, [](QWidget* w, const QWidget* c) { static_cast<QLabel*>(w)->setText(storagePreviewUnavailableText(c)); });
}

}  // namespace

QString storagePreviewUnavailableText(const QWidget* context) {
  return text(context, u"Preview is unavailable for this file type. Download it to view.",
              u"此文件类型暂不支持在线预览，可以下载后查看。");
}

// Any of the three tests is enough: "text/csv" passes by type, "application/ld+json" by containing
// json, and "notes.md" by name even when its type is "application/octet-stream". The comparisons
// are case-sensitive.
bool storageEntryIsText(const StorageArtifactEntry& entry) {
  return entry.mimeType.startsWith(QLatin1String("text/")) || entry.mimeType.contains(QLatin1String("json")) ||
         entry.filename.endsWith(QLatin1String(".md"));
}

// ---- preview -------------------------------------------------------------------------------

StoragePreviewSheet::StoragePreviewSheet(StorageArtifact artifact, StorageService& service,
                                         std::function<void()> onDownload, UrlLauncher* urlLauncher, QWidget* parent)
    : QWidget(parent),
      artifact_(std::move(artifact)),
      service_(service),
      onDownload_(std::move(onDownload)),
      urlLauncher_(urlLauncher) {
  setObjectName(QStringLiteral("storage-preview-sheet"));
  column_ = new QVBoxLayout(this);
  // Inset so nothing reaches into the frame's rounded corners.
  column_->setContentsMargins(24, 8, 24, 8);
  // Only the first present address is read.
  const std::optional<QString> first = artifact_.previewUrl       ? artifact_.previewUrl
                                       : artifact_.cardPreviewUrl ? artifact_.cardPreviewUrl
                                       : artifact_.listPreviewUrl ? artifact_.listPreviewUrl
                                                                  : artifact_.playbackUrl;
  // An address that fails strict parsing leaves imageAddress_ empty, and the later candidates are
  // not tried. An image then loads through the service.
  if (first && QUrl(*first, QUrl::StrictMode).isValid()) imageAddress_ = first;
  // Draws a first body before the sheet is shown. started_ is still false here, so an image begins
  // with the spinner and not with the "unavailable" text.
  rebuild();
}

// Loading waits for the first show, and started_ keeps later shows from connecting to the scope or
// loading again. The report scope is looked up here because the result depends on where the sheet
// sits in the widget tree.
void StoragePreviewSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (started_) return;
  started_ = true;
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    connect(scope, &ContentReportScope::changed, this, &StoragePreviewSheet::rebuild);
  }
  if (artifact_.isImage()) {
    if (imageAddress_ && hasScheme(*imageAddress_)) {
      // Set before the launch because a QCoro task runs at once up to its first suspension. A load
      // that finished without waiting would clear the flag, and setting it afterwards would leave
      // the spinner up for good.
      loading_ = true;
      launch(loadAddress(*imageAddress_), QString::fromLatin1(kTag));
    } else {
      loading_ = true;
      launch(loadContent(), QString::fromLatin1(kTag));
    }
  }
  // Runs rebuild again now that the scope can be asked whether the artifact was reported. If the
  // body kind is unchanged, the existing widget stays.
  rebuild();
}

// The address is taken by value so that the coroutine owns its copy while it waits. An exception
// and a result without frames both end as failed_; otherwise the first frame is shown, so an
// animated picture appears as a still.
QCoro::Task<void> StoragePreviewSheet::loadAddress(QString url) {
  QPointer<StoragePreviewSheet> self(this);
  CachedNetworkImageProvider provider(url);
  DecodedImagePtr decoded;
  try {
    decoded = co_await provider.load();
  } catch (const std::exception&) {
    decoded = nullptr;
  }
  // Members may be touched only after this check, since the sheet can be destroyed during the
  // wait.
  if (!self) co_return;
  loading_ = false;
  if (decoded && !decoded->frames.isEmpty()) {
    image_ = decoded->frames.first();
  } else {
    failed_ = true;
  }
  rebuild();
}

QCoro::Task<void> StoragePreviewSheet::loadContent() {
  QPointer<StoragePreviewSheet> self(this);
  QByteArray bytes;
  bool ok = true;
  try {
    StorageService& service = service_;
    bytes = co_await service.loadContent(artifact_);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!self) co_return;
  // An empty answer counts as a failure just like an exception, so decode is reached only with
  // bytes to read.
  if (!ok || bytes.isEmpty()) {
    loading_ = false;
    failed_ = true;
    rebuild();
    co_return;
  }
  // loading_ stays true here, so the spinner remains through the decoding. decode clears the flag,
  // and nothing after this call uses the sheet, which may be gone by then.
  co_await decode(bytes);
}

QCoro::Task<void> StoragePreviewSheet::decode(QByteArray bytes) {
  QPointer<StoragePreviewSheet> self(this);
  // Decoded off the UI thread.
  const QImage image = co_await QtConcurrent::run(&imageWorkPool(), decodeBytes, bytes);
  if (!self) co_return;
  // All three fields are settled before rebuild reads them. A null image sets failed_, so
  // undecodable bytes lead to the "unavailable" body.
  loading_ = false;
  image_ = image;
  failed_ = image.isNull();
  rebuild();
}

// Looks the view up on each call because rebuild replaces body widgets. The result can be null,
// and callers should not keep it across a rebuild.
ZoomableImageView* StoragePreviewSheet::imageView() const {
  return content_ ? content_->findChild<ZoomableImageView*>() : nullptr;
}

void StoragePreviewSheet::close() { closeSheet(this); }

// Brings the widgets in line with the fields and may be called at any time. It first handles a
// reported artifact, then makes the surrounding frame if there is none, then works out the body
// kind and swaps the body only when that kind changed.
void StoragePreviewSheet::rebuild() {
  const DrevikAppTheme& theme = themeOf(this);
  // Hides at once but deletes later, because a rebuild may be set off from inside a widget being
  // dropped, such as the report button. The pointer is cleared by hand since a QPointer would stay
  // set until the actual deletion.
  const auto drop = [](QPointer<QWidget>& widget) {
    if (!widget) return;
    widget->hide();
    widget->deleteLater();
    widget = nullptr;
  };
  if (isContentReported(this, storageReportTarget(artifact_))) {
    // Further scope changes while hidden keep the same box and emit nothing.
    if (bodyKind_ == QLatin1String("hidden") && content_) return;
    drop(content_);
    // body_ is a child of content_ and goes with it, so it is forgotten here and not dropped a
    // second time.
    body_ = nullptr;
    bodyKind_ = QStringLiteral("hidden");
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    content_ = box;
    column_->addWidget(box);
    auto* hidden = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-preview-hidden"));
    follow(texts_, hidden, u"This response has been hidden. Thank you for your report; it will be reviewed.",
           u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。");
    hidden->setWordWrap(true);
    column->addWidget(centred(hidden, QStringLiteral("storage-preview-hidden-box")));
    emit bodyChanged();
    return;
  }
  // The header, its report button and Download are made once; only the body between them
  // changes (the spinner, then the picture), so a press on them is not lost when it arrives.
  if (!content_ || bodyKind_ == QLatin1String("hidden")) {
    drop(content_);
    body_ = nullptr;
    bodyKind_.clear();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    content_ = box;
    column_->addWidget(box);
    const StorageArtifact artifact = artifact_;
    auto* report = new ContentReportButton(
        [artifact] {
          Json content = Json::object();
          content["title"] = artifact.title.toStdString();
          content["version"] = artifact.version ? Json(artifact.version->id.toStdString()) : Json(nullptr);
          content["kind"] = artifact.kind.toStdString();
          content["content_url"] = artifact.contentUrl ? Json(artifact.contentUrl->toStdString()) : Json(nullptr);
          return ContentReportTarget(QStringLiteral("storage_media"), artifact.id, content);
        },
        [self = QPointer<StoragePreviewSheet>(this)] {
          if (self) self->close();
        });
    report->setObjectName(QStringLiteral("storage-preview-report"));
    // For the kind "image" and 1536 bytes this reads IMAGE followed by 1.5 in KB. An artifact
    // without a version shows 0 bytes.
    const QString subtitle = artifact_.kind.toUpper() + QStringLiteral(" · ") +
                             readableBytes(artifact_.version ? artifact_.version->bytes : 0);
    column->addWidget(header(this, texts_, artifact_.title, 2, subtitle, {report}));
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives spare height to the body, which keeps the header at the top and
    // Download at the bottom in each state.
    column->addLayout(bodyLayout_, 1);
    // Without a callback there is no button. That is why the click handler may call its copy
    // unchecked; calling an empty std::function would throw.
    if (onDownload_) {
      auto* download = new QPushButton(AppIcon::icon(kDownloadGlyph), QString());
      follow(texts_, download, u"Download", u"下载");
      download->setObjectName(QStringLiteral("storage-preview-download"));
      setButtonVariant(download, ButtonVariant::filled);
      std::function<void()> callback = onDownload_;
      connect(download, &QPushButton::clicked, this, [callback] { callback(); });
      column->addWidget(download);
    }
  }
  auto unavailable = [&] {
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    auto* icon = labels::glyphLabel(kindIcon(artifact_.kind), &ColorRoles::onSurfaceVariant, 56);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    auto* label = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-preview-unavailable"));
    followUnavailable(texts_, label);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    col->addWidget(label);
    return centred(inner, QStringLiteral("storage-preview-unavailable-box"));
  };
  QString kind;
  if (artifact_.isImage()) {
    // The order matters: before the first show and during a load the image is "loading" whatever
    // the other fields hold. Only after that do failed_ and a null image_ decide between "image"
    // and "unavailable".
    kind = loading_ || !started_                  ? QStringLiteral("loading")
           : !failed_ && !image_.isNull()         ? QStringLiteral("image")
                                                  : QStringLiteral("unavailable");
  } else if (artifact_.isVideo()) {
    // Without a usable web address the video gets its own kind, with an icon and the "unavailable"
    // text in place of the play button.
    kind = artifact_.playbackUrl && isWebAddress(*artifact_.playbackUrl) ? QStringLiteral("video")
                                                                         : QStringLiteral("video-unavailable");
  } else {
    kind = QStringLiteral("unavailable");
  }
  // Keeping the widget avoids a flicker and a needless bodyChanged. Only the picture has content
  // that can differ within one kind, so it is the only one refreshed.
  if (kind == bodyKind_ && body_) {
    if (kind == QLatin1String("image")) {
      if (auto* view = qobject_cast<ZoomableImageView*>(body_.data())) view->setImage(image_);
    }
    return;
  }
  drop(body_);
  bodyKind_ = kind;
  QWidget* body = nullptr;
  if (kind == QLatin1String("loading")) {
    body = centred(new ProgressSpinner(32), QStringLiteral("storage-preview-loading"));
  } else if (kind == QLatin1String("image")) {
    auto* view = new ZoomableImageView(nullptr, 0.8, 5.0);
    view->setObjectName(QStringLiteral("storage-preview-image"));
    view->setImage(image_);
    body = view;
  } else if (kind.startsWith(QLatin1String("video"))) {
    auto* inner = new QWidget;
    auto* col = new QVBoxLayout(inner);
    auto* icon = labels::glyphLabel(kindIcon(artifact_.kind), &ColorRoles::onSurfaceVariant, 64);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    // Only a web address goes to the system's player or browser.
    if (kind == QLatin1String("video")) {
      auto* play = new QPushButton(AppIcon::icon(storage_page::glyph::play), QString());
      follow(texts_, play, u"Preview", u"预览");
      play->setObjectName(QStringLiteral("storage-preview-play"));
      setButtonVariant(play, ButtonVariant::outlined);
      const QString address = *artifact_.playbackUrl;
      // Copied as a plain pointer that the sheet does not own. It may be null, in which case a
      // press does nothing.
      UrlLauncher* launcher = urlLauncher_;
      connect(play, &QPushButton::clicked, this, [launcher, address] {
        if (launcher) launcher->openExternal(QUrl(address));
      });
      col->addWidget(play, 0, Qt::AlignHCenter);
    } else {
      auto* label = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                           QStringLiteral("storage-preview-unavailable"));
      followUnavailable(texts_, label);
      label->setWordWrap(true);
      label->setAlignment(Qt::AlignCenter);
      col->addWidget(label);
    }
    body = centred(inner, QStringLiteral("storage-preview-video"));
  } else {
    body = unavailable();
  }
  body_ = body;
  bodyLayout_->addWidget(body, 1);
  // Must come after addWidget: without a parent the body would open as a window of its own. Qt
  // shows a widget added to a visible parent only on a later pass of the event loop, so this makes
  // it visible before bodyChanged is emitted.
  body->show();
  emit bodyChanged();
}

// ---- entries -------------------------------------------------------------------------------

StorageEntriesSheet::StorageEntriesSheet(StorageArtifact artifact, QList<StorageArtifactEntry> entries,
                                         StorageService& service, std::function<void(StorageArtifactEntry)> onDownload,
                                         QWidget* parent)
    : QWidget(parent),
      artifact_(std::move(artifact)),
      entries_(std::move(entries)),
      service_(service),
      onDownload_(std::move(onDownload)) {
  setObjectName(QStringLiteral("storage-entries-sheet"));
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 8, 24, 8);
  QWidget* top = header(this, texts_, artifact_.title, 1, QString(), {});
  followHeader(texts_, top, "storage-sheet-subtitle", u"Browse files", u"浏览文件");
  column->addWidget(top);
  // Leaves before the list, the selected row and the preview box exist. select and showBody
  // therefore test those pointers before using them.
  if (entries_.isEmpty()) {
    auto* none = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-entries-empty"));
    follow(texts_, none, u"There are no browsable files in this artifact.", u"此产物中没有可浏览的文件。");
    column->addWidget(centred(none, QStringLiteral("storage-entries-empty-box")), 1);
    return;
  }
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("storage-entries-list"));
  list_->setFixedHeight(180);
  // The rows are measured again once the list has its theme's style sheet (and after every
  // switch), so they are as tall as the style's padding makes them however the sheet was opened.
  onThemeChange(list_, [list = list_](const DrevikAppTheme&) {
    // The zero timer lets the current event finish first, so the measuring sees the new style.
    // Using the list as the context drops the call if the list is destroyed before then.
    QTimer::singleShot(0, list, [list] { list->doItemsLayout(); });
  }, "storage-entries-rows");
  QFont mono(QStringLiteral("monospace"));
  // The hint lets Qt fall back to another fixed-width font where no family is called "monospace".
  mono.setStyleHint(QFont::Monospace);
  for (const StorageArtifactEntry& entry : entries_) {
    auto* item = new QListWidgetItem(AppIcon::icon(kFileGlyph), entry.path + QLatin1Char('\n') + readableBytes(entry.bytes));
    item->setFont(mono);
    // The row carries the entry's id, and a click searches entries_ for it. Ids need to be unique,
    // since the first match wins; an id without a match changes nothing.
    item->setData(Qt::UserRole, entry.id);
    list_->addItem(item);
  }
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const QString id = item->data(Qt::UserRole).toString();
    for (const StorageArtifactEntry& entry : entries_) {
      if (entry.id == id) {
        select(entry);
        return;
      }
    }
  });
  column->addWidget(list_);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);
  selectedRow_ = new QWidget;
  auto* row = new QHBoxLayout(selectedRow_);
  row->setContentsMargins(0, 0, 0, 0);
  selectedPath_ = styled(QString(), theme.text.labelMedium, &ColorRoles::onSurface, QStringLiteral("storage-entries-selected"));
  row->addWidget(selectedPath_, 1);
  // The button exists only if the artifact's permissions allow downloading. Its handler reads
  // selected_ at the moment of the click, so one button serves whichever entry is chosen.
  if (artifact_.permissions.download) {
    auto* download = new QToolButton;
    download->setObjectName(QStringLiteral("storage-entries-download"));
    download->setIcon(AppIcon::icon(kDownloadGlyph));
    followTip(texts_, download, u"Download", u"下载");
    connect(download, &QToolButton::clicked, this, [this] {
      if (selected_ && onDownload_) onDownload_(*selected_);
    });
    row->addWidget(download);
  }
  column->addWidget(selectedRow_);
  previewBox_ = new QVBoxLayout;
  column->addLayout(previewBox_, 1);
  // The first previewable entry, else the first.
  std::optional<StorageArtifactEntry> first;
  // With a zip that has no preview, then a readme and a picture that have one, the readme is
  // opened. The fallback to first() relies on the empty list having returned earlier.
  for (const StorageArtifactEntry& entry : entries_) {
    if (entry.previewable) {
      first = entry;
      break;
    }
  }
  if (!first) first = entries_.first();
  select(first);
}

// The single way to change the selection, used by the constructor and by clicks. It clears the
// previous entry's bytes and picture before drawing, so that nothing of the old entry appears
// under the new path.
void StorageEntriesSheet::select(std::optional<StorageArtifactEntry> entry) {
  selected_ = std::move(entry);
  // Marks loads already under way as outdated. If one was launched with 3 and another entry is
  // then chosen, the counter is 4 and the late result of 3 is ignored.
  ++generation_;
  bytes_.reset();
  image_ = QImage();
  loading_ = selected_ && selected_->previewable;
  if (list_) {
    for (int i = 0; i < list_->count(); ++i) {
      // Sets each row explicitly, so the constructor's choice is highlighted too. Changing the
      // selection this way does not emit itemClicked, so select is not entered again.
      list_->item(i)->setSelected(selected_ && list_->item(i)->data(Qt::UserRole).toString() == selected_->id);
    }
  }
  if (selectedRow_) selectedRow_->setVisible(selected_.has_value());
  if (selectedPath_) selectedPath_->setText(selected_ ? selected_->path : QString());
  // The entry and the counter are passed as copies, since both members can change during the load.
  // If the load finishes without waiting, the showBody below simply draws its result again.
  if (loading_) launch(load(*selected_, generation_), QString::fromLatin1(kTag));
  showBody();
}

QCoro::Task<void> StorageEntriesSheet::load(StorageArtifactEntry entry, int generation) {
  QPointer<StorageEntriesSheet> self(this);
  QByteArray bytes;
  bool ok = true;
  try {
    StorageService& service = service_;
    bytes = co_await service.loadUrlBytes(entry.contentUrl);
  } catch (const std::exception&) {
    ok = false;
  }
  // A load for an earlier selection is dropped.
  if (!self || generation != generation_) co_return;
  if (!ok || bytes.isEmpty()) {
    // bytes_ was reset by select and stays unset, which showBody shows as "unavailable". No
    // separate error field is needed.
    loading_ = false;
    showBody();
    co_return;
  }
  // Pictures take a second step on the worker pool with loading_ still true, so the spinner stays.
  // For other types the raw bytes are enough.
  if (entry.mimeType.startsWith(QLatin1String("image/"))) {
    co_await decode(bytes, generation);
    co_return;
  }
  loading_ = false;
  bytes_ = bytes;
  showBody();
}

QCoro::Task<void> StorageEntriesSheet::decode(QByteArray bytes, int generation) {
  QPointer<StorageEntriesSheet> self(this);
  const QImage image = co_await QtConcurrent::run(&imageWorkPool(), decodeBytes, bytes);
  // Checked again because another entry can be chosen while the picture is being decoded.
  if (!self || generation != generation_) co_return;
  loading_ = false;
  // Kept for pictures as well: showBody tests bytes_ before it looks at image_, so without this
  // line a decoded picture would be drawn as "unavailable".
  bytes_ = bytes;
  image_ = image;
  showBody();
}

// Replaces the body on each call, unlike the preview sheet, which compares kinds first. The order
// of the tests counts: entries without a preview come first because they are never loaded, and
// loading_ comes before bytes_ because the bytes are still unset while loading.
void StorageEntriesSheet::showBody() {
  if (!previewBox_) return;
  if (preview_) {
    // Hidden at once so that the old and new bodies are not seen together until the deferred
    // deletion happens.
    preview_->hide();
    preview_->deleteLater();
  }
  const DrevikAppTheme& theme = themeOf(this);
  auto unavailable = [&] {
    bodyKind_ = QStringLiteral("unavailable");
    auto* label = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-entry-unavailable"));
    followUnavailable(texts_, label);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return centred(label, QStringLiteral("storage-entry-unavailable-box"));
  };
  QWidget* body = nullptr;
  if (!selected_ || !selected_->previewable) {
    body = unavailable();
  } else if (loading_) {
    bodyKind_ = QStringLiteral("loading");
    body = centred(new ProgressSpinner(32), QStringLiteral("storage-entry-loading"));
  } else if (!bytes_ || bytes_->isEmpty()) {
    body = unavailable();
  } else if (selected_->mimeType.startsWith(QLatin1String("image/"))) {
    // The bytes arrived but could not be decoded, so the entry ends like a failed load.
    if (image_.isNull()) {
      body = unavailable();
    } else {
      bodyKind_ = QStringLiteral("image");
      auto* view = new ZoomableImageView;
      view->setObjectName(QStringLiteral("storage-entry-image"));
      view->setImage(image_);
      body = view;
    }
  } else if (storageEntryIsText(*selected_)) {
    bodyKind_ = QStringLiteral("text");
    auto* textView = new QPlainTextEdit;
    textView->setObjectName(QStringLiteral("storage-entry-text"));
    textView->setReadOnly(true);
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    textView->setFont(mono);
    // Malformed sequences become replacement characters.
    textView->setPlainText(QString::fromUtf8(*bytes_));
    body = textView;
  } else {
    // Reached by a previewable entry that is neither a picture nor text, for example
    // "application/pdf" under a name ending in ".pdf".
    body = unavailable();
  }
  preview_ = body;
  previewBox_->addWidget(body, 1);
  // Also emitted by the constructor's first select, when no outside listener can be connected yet.
  // Code that needs the first state has to read it and not wait for the signal.
  emit bodyChanged();
}

// ---- versions ------------------------------------------------------------------------------

StorageVersionsSheet::StorageVersionsSheet(StorageArtifact artifact, QList<StorageArtifactVersionHistory> versions,
                                           std::function<void(StorageArtifactVersionHistory)> onDownload, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("storage-versions-sheet"));
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 8, 24, 8);
  // The title is left empty for followHeader to fill, while the artifact's own title goes
  // underneath. In the entries sheet it is the other way round.
  QWidget* top = header(this, texts_, QString(), 1, artifact.title, {});
  followHeader(texts_, top, "storage-sheet-title", u"Version history", u"版本历史");
  column->addWidget(top);
  if (versions.isEmpty()) {
    auto* none = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-versions-empty"));
    follow(texts_, none, u"No version history.", u"暂无版本记录。");
    column->addWidget(centred(none, QStringLiteral("storage-versions-empty-box")), 1);
    return;
  }
  // Rows keep the order of the given list; nothing is sorted here. The divider goes before each
  // row but the first, so three versions get two dividers.
  for (int i = 0; i < versions.size(); ++i) {
    const StorageArtifactVersionHistory& v = versions[i];
    if (i > 0) {
      auto* divider = new QFrame;
      divider->setFrameShape(QFrame::HLine);
      column->addWidget(divider);
    }
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("storage-version-") + QString::number(v.number));
    auto* line = new QHBoxLayout(row);
    auto* badge = styled(QStringLiteral("v") + QString::number(v.number), theme.text.labelMedium, &ColorRoles::onPrimaryContainer);
    badge->setAlignment(Qt::AlignCenter);
    // The radius of 18 in the style sheet is half of this size, which makes the badge a circle.
    // The two numbers have to change together.
    badge->setFixedSize(36, 36);
    setThemedStyleSheet(badge, [](const DrevikAppTheme& t) {
      return QStringLiteral("QLabel { background: %1; color: %2; border-radius: 18px; }")
          .arg(t.colors.primaryContainer.name(), t.colors.onPrimaryContainer.name());
    });
    line->addWidget(badge);
    auto* texts = new QVBoxLayout;
    texts->addWidget(styled(v.filename.value_or(artifact.title), theme.text.titleSmall, &ColorRoles::onSurface,
                            QStringLiteral("storage-version-title")));
    // Uses the time of finalizing when there is one, else the time of creation, so a version that
    // was never finalized still shows a date.
    const QString date = shortDate(v.finalizedAt.value_or(v.createdAt));
    texts->addWidget(styled(readableBytes(v.bytes) + QStringLiteral(" · ") + v.status + QStringLiteral(" · ") + date,
                            theme.text.bodySmall, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-version-subtitle")));
    line->addLayout(texts, 1);
    if (v.current) {
      auto* current = styled(QString(), theme.text.labelSmall, &ColorRoles::primary, QStringLiteral("storage-version-current"));
      follow(texts_, current, u"Current", u"当前版本");
      line->addWidget(current);
    }
    // A version without a content URL gets no button, as there is nothing to fetch.
    if (v.contentUrl) {
      auto* download = new QToolButton;
      download->setObjectName(QStringLiteral("storage-version-download"));
      download->setIcon(AppIcon::icon(kDownloadGlyph));
      followTip(texts_, download, u"Download", u"下载");
      // The version and the callback are captured by value: both belong to the constructor's
      // arguments and are gone when the button is pressed. An empty callback makes the press do
      // nothing.
      connect(download, &QToolButton::clicked, this, [onDownload, v] {
        if (onDownload) onDownload(v);
      });
      line->addWidget(download);
    }
    column->addWidget(row);
  }
  // Takes up the spare height, so a short history stays at the top and its rows are not spread
  // over the sheet.
  column->addStretch(1);
}

}  // namespace vorlix
