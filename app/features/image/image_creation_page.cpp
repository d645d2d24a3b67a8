#include "app/features/image/image_creation_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/cache/image_decode.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_client.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_dialog.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/device_image_selector.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_cards.h"
#include "app/features/image/image_page_parts.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_studio_view.h"
#include "app/features/image/image_service.h"
#include "app/features/image/image_studio_catalog.h"
#include "app/features/image/image_surface.h"
#include "app/features/image/image_tiles.h"
#include "app/features/image/image_tool_controls.h"
#include "app/platform/app_dialog.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/photo_library.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/preferences.h"
#include "app/platform/zoomable_image_view.h"

namespace vorlix {

namespace {

QColor mutedColor(const ColorRoles& c) { return labels::mutedTextColor(c); }

// Labels here wrap.
QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color, const QString& name = {}) {
  return labels::styledLabel(value, style, color, name, true);
}

constexpr char32_t kHistoryGlyph = 0xE5C4;   // images
constexpr char32_t kSparkleGlyph = 0xE412;   // sparkles
constexpr char32_t kCloseGlyph = 0xE1B2;     // x
constexpr char32_t kFlagGlyph = 0xE0D1;      // flag
constexpr char32_t kDownloadGlyph = 0xE53C;  // image-down
constexpr int kPageSize = 6;
constexpr int kColumnMaxWidth = 920;
constexpr int kPromptLimit = 2000;

// One glyph per tool, in tool order: type, camera, expand, shuffle, app-window, sticker, shirt.
constexpr char32_t kToolGlyphs[kImageScenarioCount] = {0xE198, 0xE064, 0xE21A, 0xE15E, 0xE426, 0xE302, 0xE1CA};

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

bool hasImageExtension(const QString& name) {
  static const char* const extensions[] = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".heic", ".heif"};
  for (const char* ext : extensions) {
    if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) return true;
  }
  return false;
}

void popWith(QWidget* from, const QVariant& value = {}) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

// The deletion question: Cancel answers false, the filled "Delete image" true.
AppDialogBuilder deleteDialog(QString title, QString body, QString cancel, QString remove) {
  return [=](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("image-creation-delete-dialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(14);
    auto* heading = new QLabel(title, box);
    heading->setFont(theme.text.headlineSmall.font(heading->font()));
    column->addWidget(heading);
    auto* label = new QLabel(body, box);
    label->setObjectName(QStringLiteral("image-creation-delete-text"));
    label->setWordWrap(true);
    column->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(cancel, box);
    no->setObjectName(QStringLiteral("image-creation-delete-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    row->addWidget(no);
    auto* yes = new QPushButton(remove, box);
    yes->setObjectName(QStringLiteral("image-creation-delete-confirm"));
    setButtonVariant(yes, ButtonVariant::filled);
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    row->addWidget(yes);
    column->addLayout(row);
    return box;
  };
}

// Storage key -> position in the list.
int indexOfKey(const QList<ImageArtifact>& list, const QString& key) {
  for (int i = 0; i < list.size(); ++i) {
    if (list[i].storageKey == key) return i;
  }
  return -1;
}

}  // namespace

// ---- free functions ---------------------------------------------------------------------------

QString ImageCreationPageKeys::visualOption(const QString& section, const QString& option) {
  return QStringLiteral("image-creation-") + section + QLatin1Char('-') + option;
}

QString imageMimeType(const QString& name, const std::optional<QString>& declared) {
  if (declared && declared->startsWith(QLatin1String("image/"))) return *declared;
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (ext == QLatin1String("webp")) return QStringLiteral("image/webp");
  if (ext == QLatin1String("heic")) return QStringLiteral("image/heic");
  return QStringLiteral("image/png");
}

QCoro::Task<std::optional<PickedReferenceImage>> pickReferenceImage(QWidget* parent, ImageSelector selector) {
  const std::optional<DeviceImageFile> picked = co_await selectGalleryImage(parent, std::move(selector));
  if (!picked) co_return std::nullopt;
  PickedReferenceImage image;
  image.name = picked->name;
  image.mimeType = imageMimeType(picked->name, picked->mimeType);
  image.size = picked->length();
  if (image.size <= kMaxReferenceImageBytes) {
    QByteArray bytes = co_await picked->readAsBytes();
    image.bytes = std::move(bytes);
    image.size = image.bytes.size();
  }
  co_return image;
}

QString studioImageFilename(const QString& url, const std::optional<QString>& storageKey,
                            const std::optional<QString>& preferredName, const std::optional<QString>& mimeType) {
  QStringList candidates;
  if (preferredName) candidates << *preferredName;
  if (storageKey) candidates << storageKey->mid(storageKey->lastIndexOf(QLatin1Char('/')) + 1);
  // An inline image has no name: its "path" is the image itself.
  const QUrl parsed(url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ? QString() : url);
  if (!parsed.isEmpty() && parsed.isValid()) {
    const QStringList segments = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty()) candidates << segments.last();
  }
  QString name = QStringLiteral("vorlix-image");
  for (const QString& candidate : candidates) {
    if (!candidate.trimmed().isEmpty()) {
      name = candidate.trimmed();
      break;
    }
  }
  static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]+"));
  name = name.replace(unsafe, QStringLiteral("-")).trimmed();
  if (name.isEmpty()) name = QStringLiteral("vorlix-image");
  // File systems take 255 bytes a name: a long one keeps its start and its extension.
  constexpr int kMaxNameLength = 120;
  if (name.size() > kMaxNameLength) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 && name.size() - dot <= 6 ? name.mid(dot) : QString();
    name = name.left(kMaxNameLength - ext.size()).trimmed() + ext;
  }
  if (hasImageExtension(name)) return name;
  const QString mime = mimeType.value_or(QString()).toLower();
  QString ext = QStringLiteral("png");
  if (mime == QLatin1String("image/jpeg")) {
    ext = QStringLiteral("jpg");
  } else if (mime == QLatin1String("image/webp")) {
    ext = QStringLiteral("webp");
  } else if (mime == QLatin1String("image/gif")) {
    ext = QStringLiteral("gif");
  } else if (mime == QLatin1String("image/heic")) {
    ext = QStringLiteral("heic");
  } else if (mime == QLatin1String("image/heif")) {
    ext = QStringLiteral("heif");
  } else {
    const QString lower = url.toLower();
    if (lower.startsWith(QLatin1String("data:image/jpeg"))) {
      ext = QStringLiteral("jpg");
    } else if (lower.startsWith(QLatin1String("data:image/webp"))) {
      ext = QStringLiteral("webp");
    }
  }
  return name + QLatin1Char('.') + ext;
}

bool canSaveStudioImage(const QString& url) {
  if (url.startsWith(QLatin1String("data:image/")) || url.startsWith(QLatin1Char('/'))) return true;
  const QString scheme = QUrl(url).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QCoro::Task<void> writeStudioImageToGallery(PhotoLibrary& library, QString name, QByteArray bytes) {
  if (!library.hasAccess()) throw std::runtime_error("Photo library access was denied.");
  static const QRegularExpression trailingExtension(QString::fromLatin1("\\.[A-Za-z0-9]{2,5}$"));
  const QString base = QString(name).remove(trailingExtension);
  co_await library.saveImage(std::move(bytes), base);
}

ContentReportTarget imageReportTarget(const QString& value, bool isStorageKey) {
  Json content = Json::object();
  content[isStorageKey ? "storage_key" : "url"] = value.toStdString();
  return ContentReportTarget(QStringLiteral("image_result"),
                             isStorageKey ? QStringLiteral("image_generation") : QStringLiteral("generated-image"),
                             content, isStorageKey ? QStringList{value} : QStringList{});
}

QCoro::Task<bool> showImageReportDialog(QWidget* context, ImageService& service, QString storageKey) {
  const QString reportId = newContentReportId();
  ImageService* target = &service;
  ContentReportSubmit submit = [target, storageKey, reportId](QString reason, QString details) {
    return target->reportImage(storageKey, reportId, reason, details);
  };
  const QString description =
      text(context, u"Choose a reason. This image and the necessary generation information will be sent to the "
                    u"platform for safety review.",
           u"请选择举报原因。此图片及必要的生成信息会发送给平台进行安全审核。");
  const QString title = text(context, u"Report this image", u"举报此图片");
  co_return co_await showContentReportDialog(context, description, std::move(submit), title);
}

// ---- the preview page -------------------------------------------------------------------------

// The full-window preview of one image: the hidden notice when it was reported, else the
// pan-and-zoom viewer with report and save actions.
class ImageStudioPreviewPage : public QWidget {
 public:
  ImageStudioPreviewPage(ImageCreationPage* page, QString url, std::optional<QString> reportKey, QString fileName,
                         std::optional<QString> thumbnailUrl, bool generated)
      : page_(page),
        url_(std::move(url)),
        reportKey_(std::move(reportKey)),
        fileName_(std::move(fileName)),
        thumbnailUrl_(std::move(thumbnailUrl)),
        generated_(generated) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scaffold_ = new PageScaffold(this);
    outer->addWidget(scaffold_);
    build();
    if (ReportedContentController* controller = page_->state().reportedContent) {
      connect(controller, &ReportedContentController::changed, this, [this] {
        if (reported() != shownReported_) build();
      });
    }
  }

 private:
  ContentReportTarget target() const {
    return reportKey_ ? imageReportTarget(*reportKey_, true) : imageReportTarget(url_, false);
  }
  bool reported() const {
    ReportedContentController* controller = page_ ? page_->state().reportedContent.data() : nullptr;
    return controller && controller->isHidden(target().visibilityKeys());
  }

  void build() {
    shownReported_ = reported();
    auto* bar = new AppBar(QString(), scaffold_);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("image-creation-preview-close"));
    close->setIcon(AppIcon::icon(kCloseGlyph, palette().color(QPalette::WindowText)));
    close->setToolTip(text(this, u"Close", u"关闭"));
    connect(close, &QToolButton::clicked, this, [this] { popWith(this); });
    bar->setLeading(close);
    if (shownReported_) {
      auto* notice = new QLabel(text(this, u"This response has been hidden. Thank you for your report; it will be reviewed.",
                                     u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。"));
      notice->setObjectName(QStringLiteral("image-creation-preview-hidden"));
      notice->setAlignment(Qt::AlignCenter);
      notice->setWordWrap(true);
      scaffold_->setAppBar(bar);
      scaffold_->setBody(notice);
      return;
    }
    setObjectName(QStringLiteral("image-creation-preview-dialog"));
    bar->setTitle(text(this, u"Preview", u"预览"));
    if (reportKey_ || generated_) {
      auto* report = new QToolButton(bar);
      report->setObjectName(QStringLiteral("image-creation-preview-report"));
      report->setIcon(AppIcon::icon(kFlagGlyph, palette().color(QPalette::WindowText)));
      report->setToolTip(text(this, u"Report this image", u"举报此图片"));
      connect(report, &QToolButton::clicked, this, [this] { launch(runReport(QPointer<ImageStudioPreviewPage>(this)), QStringLiteral("[image]")); });
      bar->addAction(report);
    }
    if (canSaveStudioImage(url_)) {
      auto* save = new QToolButton(bar);
      save->setObjectName(QStringLiteral("image-creation-preview-save"));
      save->setIcon(AppIcon::icon(kDownloadGlyph, palette().color(QPalette::WindowText)));
      save->setToolTip(text(this, u"Save image", u"保存图片"));
      connect(save, &QToolButton::clicked, this, [this] {
        if (page_) launch(page_->saveImageToGallery(url_, fileName_), QStringLiteral("[image]"));
      });
      bar->addAction(save);
    }
    scaffold_->setAppBar(bar);
    auto* body = new QWidget;
    auto* stack = new QStackedLayout(body);
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* surface = new ImageSurface(url_, thumbnailUrl_, QStringLiteral("image-creation-preview-placeholder"),
                                     QStringLiteral("image-creation-preview-loading"));
    zoom_ = new ZoomableImageView(nullptr, 0.8, 5.0);
    zoom_->setObjectName(QStringLiteral("image-creation-preview-viewer"));
    zoom_->hide();
    stack->addWidget(zoom_);
    stack->addWidget(surface);
    scaffold_->setBody(body);
    launch(loadFull(QPointer<ImageStudioPreviewPage>(this), QPointer<QWidget>(surface)), QStringLiteral("[image]"));
  }

  static QCoro::Task<void> loadFull(QPointer<ImageStudioPreviewPage> self, QPointer<QWidget> surface) {
    if (!self || !self->page_) co_return;
    QByteArray bytes;
    try {
      bytes = co_await self->page_->config().service->loadImageBytes(self->url_);
    } catch (...) {
      co_return;  // the surface shows its own fallback
    }
    if (!self || !self->zoom_) co_return;
    // A full-size picture holds the UI thread a noticeable moment to decode: the image threads do it.
    const QImage image = co_await decodePicture(std::move(bytes));
    if (!self || !self->zoom_ || image.isNull()) co_return;
    self->zoom_->setImage(image);
    self->zoom_->show();
    if (surface) surface->hide();
  }

  static QCoro::Task<void> runReport(QPointer<ImageStudioPreviewPage> self) {
    if (!self || !self->page_) co_return;
    const bool hidden = self->reportKey_ ? co_await self->page_->reportImage(*self->reportKey_, true)
                                         : co_await self->page_->reportImage(self->url_, false);
    if (hidden && self) popWith(self);
  }

  QPointer<ImageCreationPage> page_;
  QString url_;
  std::optional<QString> reportKey_;
  QString fileName_;
  std::optional<QString> thumbnailUrl_;
  bool generated_;
  bool shownReported_ = false;
  PageScaffold* scaffold_;
  QPointer<ZoomableImageView> zoom_;
};

// ---- the history page -------------------------------------------------------------------------

// "Recent images": the gallery with its search, source and layout switches and the pager. Made
// once; a change updates the switches, the note and the pager in place and makes the tiles anew
// only when the tiles shown changed.
class ImageStudioHistoryPage : public QWidget {
 public:
  explicit ImageStudioHistoryPage(ImageCreationPage* page) : page_(page) {
    setObjectName(QStringLiteral("image-creation-history-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scaffold = new PageScaffold(this);
    outer->addWidget(scaffold);
    bar_ = new AppBar(QString(), scaffold);
    scaffold->setAppBar(bar_);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    search_ = new QLineEdit(page_->state().galleryQuery);
    search_->setObjectName(QStringLiteral("image-creation-gallery-search"));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& query) {
      if (page_) page_->setGalleryQuery(query);
    });
    column->addWidget(search_);
    auto* filters = new QWidget;
    filters->setObjectName(QStringLiteral("image-creation-gallery-filters"));
    auto* filterRow = new FlowLayout(filters, 12, 8);
    filterRow->setContentsMargins(0, 0, 0, 0);
    sourceBox_ = segmented(QStringLiteral("image-creation-gallery-source"),
                           {QStringLiteral("all"), QStringLiteral("generated"), QStringLiteral("uploaded")}, source_,
                           [this](const QString& v) {
                             if (page_) page_->setGallerySource(v);
                           });
    filterRow->addWidget(sourceBox_);
    layoutBox_ = segmented(QStringLiteral("image-creation-gallery-layout"),
                           {QStringLiteral("comfortable"), QStringLiteral("compact"), QStringLiteral("list")}, layout_,
                           [this](const QString& v) {
                             if (page_) page_->setGalleryLayout(v);
                           });
    filterRow->addWidget(layoutBox_);
    column->addWidget(filters);
    // A failure here (a next page, a delete) with the way to try it again.
    errorBox_ = new QWidget;
    errorBox_->setObjectName(QStringLiteral("image-creation-gallery-error-box"));
    auto* errorRow = new QHBoxLayout(errorBox_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    error_ = new ImageMessageCard(QString(), true);
    error_->setObjectName(QStringLiteral("image-creation-gallery-error"));
    errorRow->addWidget(error_, 1);
    errorRetry_ = new QPushButton;
    errorRetry_->setObjectName(QStringLiteral("image-creation-gallery-error-retry"));
    setButtonVariant(errorRetry_, ButtonVariant::outlined);
    connect(errorRetry_, &QPushButton::clicked, this, [this] {
      if (page_) page_->retryGallery();
    });
    errorRow->addWidget(errorRetry_, 0, Qt::AlignVCenter);
    errorBox_->hide();
    column->addWidget(errorBox_);
    // Images the hidden list holds back while it cannot be read say so, with a way to try again.
    hiddenNote_ = new QWidget;
    hiddenNote_->setObjectName(QStringLiteral("image-creation-gallery-hidden-pending"));
    auto* noteRow = new QHBoxLayout(hiddenNote_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    hiddenNoteText_ = labels::styledLabel(QString(), themeOf(this).text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                          QStringLiteral("image-creation-gallery-hidden-pending-text"), true);
    noteRow->addWidget(hiddenNoteText_, 1);
    hiddenRetry_ = new QPushButton;
    hiddenRetry_->setObjectName(QStringLiteral("image-creation-gallery-hidden-retry"));
    setButtonVariant(hiddenRetry_, ButtonVariant::outlined);
    connect(hiddenRetry_, &QPushButton::clicked, this, [this] {
      if (page_ && page_->state().reportedContent) page_->state().reportedContent->refresh();
    });
    noteRow->addWidget(hiddenRetry_, 0, Qt::AlignVCenter);
    hiddenNote_->hide();
    column->addWidget(hiddenNote_);
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("image-creation-gallery-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    gridHost_ = new QWidget;
    auto* gridLayout = new QVBoxLayout(gridHost_);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    empty_ = new QLabel;
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setObjectName(QStringLiteral("image-creation-gallery-empty"));
    gridLayout->addWidget(empty_);
    // The tiles, kept by image: a new width or layout places the same tiles again.
    tiles_ = new ImageTileGrid(galleryColumns(page_->state().galleryLayout), galleryCellHeight(page_->state().galleryLayout), 8);
    tiles_->setObjectName(QStringLiteral("image-creation-gallery-items"));
    tiles_->hide();
    shownLayout_ = page_->state().galleryLayout;
    gridLayout->addWidget(tiles_);
    gridLayout->addStretch(1);
    scroll_->setWidget(gridHost_);
    column->addWidget(scroll_, 1);
    pager_ = new HistoryPaginationBar(
        1, false, false, false,
        [this] {
          if (page_) page_->previousImageHistoryPage();
        },
        [this] {
          if (page_) launch(page_->nextImageHistoryPage(), QStringLiteral("[image]"));
        },
        QStringLiteral("image-creation-history-previous"), QStringLiteral("image-creation-history-next"));
    column->addWidget(pager_);
    body->setObjectName(QStringLiteral("image-creation-gallery"));
    scaffold->setBody(body);
    connect(&page_->state(), &ImageCreationPageState::changed, this, [this] { schedule(); });
    if (ReportedContentController* controller = page_->state().reportedContent) {
      connect(controller, &ReportedContentController::changed, this, [this] { schedule(); });
    }
    onThemeChange(this, [this](const DrevikAppTheme&) { schedule(); }, "image-history-page");
    shownError_ = page_->state().error;
    refill();
    launch(page_->refreshGallery(), QStringLiteral("[image]"));
  }

 protected:
  bool event(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::LanguageChange || type == QEvent::ParentChange || type == QEvent::Show) schedule();
    return QWidget::event(event);
  }

 private:
  // Columns and cell heights of a layout: one 112 px row a tile in the list; else 3 columns from
  // 720 px (5 compact), 2 below (3 compact), cells 0.76 (0.82 compact) as wide as high.
  static ImageTileGrid::Columns galleryColumns(const QString& layout) {
    const bool list = layout == QLatin1String("list");
    const bool compact = layout == QLatin1String("compact");
    return [list, compact](int width) { return list ? 1 : compact ? (width >= 720 ? 5 : 3) : (width >= 720 ? 3 : 2); };
  }
  static ImageTileGrid::CellHeight galleryCellHeight(const QString& layout) {
    const bool list = layout == QLatin1String("list");
    const double ratio = layout == QLatin1String("compact") ? 0.82 : 0.76;
    return [list, ratio](int cellWidth) { return list ? 112 : std::max(1, static_cast<int>(cellWidth / ratio)); };
  }

  // A single choice as a row of checkable segments, the current one drawn checked.
  QWidget* segmented(const QString& name, const QStringList& values, QList<QPushButton*>& buttons,
                     std::function<void(const QString&)> apply) {
    auto* box = new QWidget;
    box->setObjectName(name);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(box);
    group->setExclusive(true);
    for (const QString& value : values) {
      auto* button = new QPushButton(box);
      button->setObjectName(name + QLatin1Char('-') + value);
      button->setProperty("segmentValue", value);
      button->setCheckable(true);
      setButtonVariant(button, ButtonVariant::outlined);
      group->addButton(button);
      connect(button, &QPushButton::clicked, this, [value, apply] {
        if (apply) apply(value);
      });
      row->addWidget(button);
      buttons.append(button);
    }
    return box;
  }

  void schedule() {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      refill();
    });
  }

  void retranslate() {
    bar_->setTitle(text(this, u"Recent images", u"最近图片"));
    search_->setPlaceholderText(text(this, u"Search name, prompt, or scenario", u"搜索名称、提示词或场景"));
    search_->setAccessibleName(search_->placeholderText());
    empty_->setText(text(this, u"No images yet.", u"还没有图片记录。"));
    const QHash<QString, QString> names{
        {QStringLiteral("all"), text(this, u"All", u"全部")},
        {QStringLiteral("generated"), text(this, u"Generated", u"AI 生成")},
        {QStringLiteral("uploaded"), text(this, u"Uploaded", u"已上传")},
        {QStringLiteral("comfortable"), text(this, u"Comfortable", u"舒适")},
        {QStringLiteral("compact"), text(this, u"Compact", u"紧凑")},
        {QStringLiteral("list"), text(this, u"List", u"列表")},
    };
    sourceBox_->setAccessibleName(text(this, u"Source", u"来源"));
    layoutBox_->setAccessibleName(text(this, u"Layout", u"布局"));
    for (QPushButton* b : source_) {
      labels::setPlainText(b, names.value(b->property("segmentValue").toString()));
      b->setAccessibleName(b->text());
    }
    // The layout segments are icons only; their names stay for the tooltip and the reader.
    static const QHash<QString, char32_t> glyphs{{QStringLiteral("comfortable"), 0xE0FF},  // layout-grid
                                                 {QStringLiteral("compact"), 0xE0E9},  // grid-3-x-3
                                                 {QStringLiteral("list"), 0xE106}};  // list
    for (QPushButton* b : layout_) {
      const QString value = b->property("segmentValue").toString();
      b->setIcon(AppIcon::icon(glyphs.value(value), b->isChecked() ? themeOf(this).colors.onPrimary
                                                                    : themeOf(this).colors.onSurface));
      b->setToolTip(names.value(value));
      b->setAccessibleName(names.value(value));
    }
  }

  void refill() {
    if (!page_) return;
    const ImageCreationPageState& s = page_->state();
    for (QPushButton* b : source_) b->setChecked(b->property("segmentValue").toString() == s.gallerySource);
    for (QPushButton* b : layout_) b->setChecked(b->property("segmentValue").toString() == s.galleryLayout);
    retranslate();
    if (search_->text() != s.galleryQuery && !search_->hasFocus()) search_->setText(s.galleryQuery);
    // A failure after this page opened (a delete, a next page) shows here, where it happened.
    const bool freshError = s.error && s.error != shownError_;
    error_->label()->setText(s.error.value_or(QString()));
    errorBox_->setVisible(freshError);
    labels::setPlainText(errorRetry_, text(this, u"Retry", u"重试"));
    errorRetry_->setAccessibleName(errorRetry_->text());
    errorRetry_->setVisible(freshError && page_->galleryRetry());
    if (!s.error) shownError_.reset();

    const QList<ImageArtifact> shown = page_->galleryPageArtifacts();
    if (shownLayout_ != s.galleryLayout) {
      shownLayout_ = s.galleryLayout;
      tiles_->setShape(galleryColumns(s.galleryLayout), galleryCellHeight(s.galleryLayout));
    }
    // A tile is made anew only when what it offers changed (its layout, being a reference, room
    // for one more reference, the language or theme).
    const QString common = QStringList{page_->lookKeyForHistory(), s.galleryLayout,
                                       QString::number(s.references.size() < page_->referenceLimit()),
                                       QString::number(page_->readOnly())}
                               .join(QLatin1Char('|'));
    QSet<QString> referenceKeys;
    for (const UploadedReferenceImage& r : s.references) referenceKeys.insert(r.storageKey);
    QStringList keys;
    QHash<QString, ImageArtifact> byKey;
    for (const ImageArtifact& a : shown) {
      const QString key = a.storageKey + QLatin1Char('|') + QString::number(referenceKeys.contains(a.storageKey)) +
                          QLatin1Char('|') + common;
      if (byKey.contains(key)) continue;
      keys << key;
      byKey.insert(key, a);
    }
    const bool pageChanged = shownPage_ != s.galleryPage;
    QPointer<ImageStudioHistoryPage> self(this);
    tiles_->sync(keys, [&](const QString& key) -> QWidget* {
      // A tile action may end after this page was closed: the redraw then goes nowhere.
      return page_->buildGalleryTile(byKey.value(key), [self] {
        if (self) self->schedule();
      });
    });
    tiles_->setVisible(!shown.isEmpty());
    // While the hidden list cannot be read, every image is held back: the note says why.
    const bool heldBack = page_->hiddenListUnavailable() && !s.galleryArtifacts.isEmpty();
    hiddenNoteText_->setText(text(this, u"Images are held back until the hidden-content list can be loaded.",
                                  u"屏蔽内容列表加载完成前，图片暂不显示。"));
    labels::setPlainText(hiddenRetry_, text(this, u"Retry", u"重试"));
    hiddenRetry_->setAccessibleName(hiddenRetry_->text());
    hiddenNote_->setVisible(heldBack);
    empty_->setVisible(shown.isEmpty() && !heldBack);
    if (pageChanged) {
      shownPage_ = s.galleryPage;
      scroll_->verticalScrollBar()->setValue(0);
    }
    const int filtered = page_->filteredArtifacts().size();
    const bool hasNext = s.galleryPage * kPageSize + shown.size() < filtered || s.galleryHasMore;
    pager_->setState(s.galleryPage + 1, s.galleryPage > 0, hasNext, s.galleryPageLoading);
    // No pager over an empty list, nor when everything fits on one page.
    pager_->setVisible(!shown.isEmpty() && (filtered > kPageSize || s.galleryHasMore));
  }

  QPointer<ImageCreationPage> page_;
  AppBar* bar_;
  QLineEdit* search_;
  QWidget* sourceBox_;
  QWidget* layoutBox_;
  QList<QPushButton*> source_;
  QList<QPushButton*> layout_;
  QWidget* errorBox_;
  ImageMessageCard* error_;
  QPushButton* errorRetry_;
  QScrollArea* scroll_;
  QWidget* gridHost_;
  QLabel* empty_;
  ImageTileGrid* tiles_;
  QString shownLayout_;
  QWidget* hiddenNote_;
  QLabel* hiddenNoteText_;
  QPushButton* hiddenRetry_;
  HistoryPaginationBar* pager_;
  std::optional<QString> shownError_;
  int shownPage_ = 0;
  bool queued_ = false;
};

// ---- the page ---------------------------------------------------------------------------------

ImageCreationPage::ImageCreationPage(ImageCreationPageConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), state_(std::make_unique<ImageCreationPageState>()) {
  setObjectName(QStringLiteral("image-creation-page"));
  if (!config_.writeStudioImageToGallery) {
    ownLibrary_ = std::make_unique<PhotoLibrary>();
    PhotoLibrary* library = ownLibrary_.get();
    config_.writeStudioImageToGallery = [library](QString name, QByteArray bytes) {
      return writeStudioImageToGallery(*library, std::move(name), std::move(bytes));
    };
  }
  if (!config_.pickReferenceImage) {
    QPointer<ImageCreationPage> self(this);
    config_.pickReferenceImage = [self]() { return pickReferenceImage(self.data()); };
  }
  Preferences* preferences = config_.preferences;
  if (!preferences) {
    ownPreferences_ = std::make_unique<MemoryPreferences>();
    preferences = ownPreferences_.get();
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  scaffold->setAppBar(appBar_);
  host_ = new QWidget(scaffold);
  host_->setObjectName(QStringLiteral("image-creation-body"));
  hostLayout_ = new QVBoxLayout(host_);
  hostLayout_->setContentsMargins(0, 0, 0, 0);
  bodyHolder_ = makePartHolder(QStringLiteral("image-creation-body-part"), host_);
  hostLayout_->addWidget(bodyHolder_);
  scaffold->setBody(host_);
  // A desktop has no pull gesture: F5 reloads the workspace.
  refresh_ = new RefreshShortcut(this, [this] { return loadWorkspace(); });

  if (config_.authSession) {
    auto* own = new ReportedContentController(*config_.authSession, *preferences, nullptr, nullptr, this);
    state_->reportedContent = own;
    state_->ownsReportedContent = true;
    listenTo(own);
  }
  connect(state_.get(), &ImageCreationPageState::changed, this, [this] {
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      rebuildQueued_ = false;
      rebuild();
    });
  });
  // Icons and part signatures follow a live theme switch.
  onThemeChange(this, [this](const DrevikAppTheme&) { state_->notify(); }, "image-creation-page");
  rebuild();
  if (isSignedIn()) launch(loadWorkspace(), QStringLiteral("[image]"));
}

ImageCreationPage::~ImageCreationPage() {
  ++state_->requestSerial;
  disconnect(reportedConnection_);
  if (state_->ownsReportedContent && state_->reportedContent) state_->reportedContent->dispose();
}

bool ImageCreationPage::isSignedIn() const { return config_.authSession && config_.authSession->isSignedIn(); }

bool ImageCreationPage::readOnly() const {
  if (!config_.authSession) return false;
  const std::optional<AuthOrgMembership> org = config_.authSession->currentOrg();
  return org && org->role == QLatin1String("readonly");
}

QString ImageCreationPage::friendlyError(const std::exception_ptr& error) const {
  return vorlix::friendlyError(error, strings(this));
}

void ImageCreationPage::listenTo(ReportedContentController* controller) {
  disconnect(reportedConnection_);
  if (controller) {
    reportedConnection_ =
        connect(controller, &ReportedContentController::changed, this, [this] { refreshGenerateState(); });
  }
}

void ImageCreationPage::adoptScopeController() {
  ContentReportScope* scope = ContentReportScope::nearest(this);
  if (scope && scope != scopeWatched_) {
    scopeWatched_ = scope;
    connect(scope, &ContentReportScope::changed, this, [this] { adoptScopeController(); });
  }
  ReportedContentController* offered = scope ? scope->notifier() : nullptr;
  if (!offered || offered == state_->reportedContent) return;
  if (state_->ownsReportedContent && state_->reportedContent) {
    ReportedContentController* own = state_->reportedContent;
    own->dispose();
    own->deleteLater();
  }
  state_->reportedContent = offered;
  state_->ownsReportedContent = false;
  listenTo(offered);
  refreshGenerateState();
}

bool ImageCreationPage::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) adoptScopeController();
  return QWidget::event(event);
}

void ImageCreationPage::showEvent(QShowEvent* event) {
  adoptScopeController();
  QWidget::showEvent(event);
}

void ImageCreationPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) state_->notify();
  QWidget::changeEvent(event);
}

void ImageCreationPage::refreshGenerateState() { state_->notify(); }

// ---- workspace and gallery --------------------------------------------------------------------

QCoro::Task<void> ImageCreationPage::loadWorkspace() {
  QPointer<ImageCreationPage> self(this);
  ImageCreationPageState* s = state_.get();
  s->loading = true;
  s->error.reset();
  s->notify();
  ImageService& service = *config_.service;
  std::exception_ptr failure;
  try {
    if (QPointer<ReportedContentController> controller = s->reportedContent) {
      co_await controller->ready().get();
      if (!self) co_return;
    }
    ImageWorkspaceAccess access = co_await service.loadAccess();
    if (!self) co_return;
    s->access = access;
    // Once access is known the studio (or the notice) replaces the spinner.
    s->notify();
    if (access.allowed()) {
      std::optional<QString> noCursor;
      QCoro::Task<QList<ImageModelInfo>> modelsTask = service.loadModels();
      QCoro::Task<ImageArtifactPage> artifactsTask = service.loadArtifacts(noCursor);
      QList<ImageModelInfo> models = co_await std::move(modelsTask);
      ImageArtifactPage page = co_await std::move(artifactsTask);
      if (!self) co_return;
      QList<ImageModelInfo> candidates;
      for (const ImageModelInfo& model : models) {
        if (model.supportsScenario(s->scenario)) candidates.append(model);
      }
      std::optional<ImageModelInfo> choice;
      for (const ImageModelInfo& model : candidates) {
        if (s->selectedModel && model.id == s->selectedModel->id) {
          choice = model;
          break;
        }
      }
      if (!choice) {
        for (const ImageModelInfo& model : candidates) {
          if (model.isDefault) {
            choice = model;
            break;
          }
        }
      }
      if (!choice && !candidates.isEmpty()) choice = candidates.first();
      s->modelsLoaded = true;
      s->models = models;
      s->selectedModel = choice;
      s->parameters = choice ? choice->defaultParameterValues() : Json::object();
      s->outputPreset = defaultOutputPresetFor(choice ? &*choice : nullptr, s->scenario, s->iconAssetType);
      s->galleryArtifacts = page.items;
      s->galleryCursor = page.nextCursor;
      s->galleryHasMore = page.hasMore && page.nextCursor.has_value();
      s->galleryPage = 0;
      s->galleryPageLoading = false;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) s->error = friendlyError(failure);
  s->loading = false;
  s->notify();
}

QCoro::Task<void> ImageCreationPage::refreshGallery() {
  QPointer<ImageCreationPage> self(this);
  try {
    if (ContentReportScope* scope = ContentReportScope::nearest(this); scope && scope->notifier()) {
      co_await scope->notifier()->refresh().get();
    }
    if (!self) co_return;
    std::optional<QString> noCursor;
    ImageArtifactPage page = co_await config_.service->loadArtifacts(noCursor);
    if (!self) co_return;
    ImageCreationPageState* s = state_.get();
    s->galleryArtifacts = page.items;
    s->galleryCursor = page.nextCursor;
    s->galleryHasMore = page.hasMore && page.nextCursor.has_value();
    s->galleryPage = 0;
    s->notify();
  } catch (...) {
    // A failed refresh keeps the gallery as it was.
  }
}

QList<ImageArtifact> ImageCreationPage::filterArtifacts(const QList<ImageArtifact>& artifacts) const {
  const ImageCreationPageState& s = *state_;
  const QString q = s.galleryQuery.trimmed().toLower();
  const AppStrings& table = strings(this);
  QList<ImageArtifact> out;
  for (const ImageArtifact& artifact : artifacts) {
    // Without a controller nothing can be known hidden, so nothing is shown either.
    if (!s.reportedContent || s.reportedContent->isHidden({QStringLiteral("media:") + artifact.storageKey})) continue;
    if (s.gallerySource != QLatin1String("all") && s.gallerySource != artifact.sourceType) continue;
    if (!q.isEmpty()) {
      const QString scenario = artifact.scenario.value_or(QString());
      const QString title = artifact.scenario ? table.imageScenarioTitle(scenario) : QString();
      QString prompt;
      if (artifact.generationTemplate) prompt = artifact.generationTemplate->prompt;
      const QString haystack = QStringList{artifact.name, artifact.modelLabel.value_or(QString()), scenario, title, prompt}
                                   .join(QLatin1Char(' '))
                                   .toLower();
      if (!haystack.contains(q)) continue;
    }
    out.append(artifact);
  }
  return out;
}

QList<ImageArtifact> ImageCreationPage::galleryPageArtifacts() const {
  return filteredArtifacts().mid(kPageSize * state_->galleryPage, kPageSize);
}

QCoro::Task<void> ImageCreationPage::nextImageHistoryPage() {
  QPointer<ImageCreationPage> self(this);
  ImageCreationPageState* s = state_.get();
  if (s->galleryPageLoading) co_return;
  const int end = kPageSize * (s->galleryPage + 1);
  if (filteredArtifacts().size() > end) {
    ++s->galleryPage;
    s->notify();
    co_return;
  }
  if (!s->galleryHasMore || !s->galleryCursor) co_return;
  s->galleryPageLoading = true;
  s->notify();
  QList<ImageArtifact> list = s->galleryArtifacts;
  std::optional<QString> cursor = s->galleryCursor;
  bool more = s->galleryHasMore;
  std::exception_ptr failure;
  try {
    while (filterArtifacts(list).size() <= end && more && cursor) {
      const std::optional<QString> used = cursor;
      ImageArtifactPage page = co_await config_.service->loadArtifacts(used);
      if (!self) co_return;
      for (const ImageArtifact& item : page.items) {
        const int at = indexOfKey(list, item.storageKey);
        if (at >= 0) {
          list[at] = item;
        } else {
          list.append(item);
        }
      }
      more = page.hasMore && page.nextCursor && page.nextCursor != used;
      cursor = page.nextCursor;
    }
    s->galleryArtifacts = list;
    s->galleryCursor = cursor;
    s->galleryHasMore = more;
    if (filterArtifacts(list).size() > end) ++s->galleryPage;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  s->galleryPageLoading = false;
  if (failure) {
    failGalleryAction(failure, [self] {
      if (self) launch(self->nextImageHistoryPage(), QStringLiteral("[image]"));
    });
    co_return;
  }
  s->notify();
}

void ImageCreationPage::previousImageHistoryPage() {
  if (state_->galleryPage <= 0) return;
  --state_->galleryPage;
  state_->notify();
}

void ImageCreationPage::setGallerySource(const QString& source) {
  state_->gallerySource = source;
  state_->galleryPage = 0;
  state_->notify();
}

void ImageCreationPage::setGalleryQuery(const QString& query) {
  state_->galleryQuery = query;
  state_->gallerySearch = query;
  state_->galleryPage = 0;
  state_->notify();
}

void ImageCreationPage::setGalleryLayout(const QString& layout) {
  // Only the tiles change shape: the page stays.
  state_->galleryLayout = layout;
  state_->notify();
}

// ---- tiles ------------------------------------------------------------------------------------

std::function<void()> ImageCreationPage::openCallback(const ImageArtifact& artifact, std::function<void()> onChanged) {
  QPointer<ImageCreationPage> self(this);
  return [self, artifact, onChanged] {
    if (!self) return;
    const std::optional<QString> reportKey =
        artifact.sourceType == QLatin1String("generated") ? std::optional<QString>(artifact.storageKey) : std::nullopt;
    const QString name = studioImageFilename(artifact.url, artifact.storageKey, artifact.name, artifact.mimeType);
    launch(
        [](QPointer<ImageCreationPage> page, ImageArtifact a, std::optional<QString> key, QString file,
           std::function<void()> changed) -> QCoro::Task<void> {
          co_await page->openPreview(a.url, key, file, a.thumbnailUrl);
          if (changed) changed();
        }(self, artifact, reportKey, name, onChanged),
        QStringLiteral("[image]"));
  };
}

ImageCreationPage::TileCallbacks ImageCreationPage::tileCallbacks(const ImageArtifact& artifact,
                                                                   std::function<void()> onChanged) {
  QPointer<ImageCreationPage> self(this);
  TileCallbacks out;
  ImageCreationPageState& s = *state_;
  bool isReference = false;
  for (const UploadedReferenceImage& r : s.references) isReference = isReference || r.storageKey == artifact.storageKey;
  const int limit = referenceLimit();
  if (isReference || s.references.size() < limit) {
    out.onToggleReference = [self, artifact, isReference, onChanged] {
      if (!self) return;
      ImageCreationPageState& st = self->state();
      if (isReference) {
        st.references.removeIf([&](const UploadedReferenceImage& r) { return r.storageKey == artifact.storageKey; });
      } else {
        st.references.append(artifact.reference());
        st.references = st.references.mid(0, self->referenceLimit());
      }
      st.notify();
      if (onChanged) onChanged();
    };
  }
  if (artifact.canApplyTemplate() && !readOnly()) {
    out.onApplyTemplate = [self, artifact, onChanged] {
      if (!self) return;
      launch(
          [](QPointer<ImageCreationPage> page, ImageArtifact a, std::function<void()> changed) -> QCoro::Task<void> {
            QCoro::Task<void> applying = page->applyGenerationTemplate(a);
            co_await std::move(applying);
            if (!page) co_return;
            // The gallery sits on the history page above this one; never close the page itself.
            Navigator* navigator = Navigator::maybeOf(page);
            if (navigator && navigator->canPop() && navigator->currentRoute() != Navigator::routeOf(page)) {
              navigator->maybePop();
            }
            if (changed) changed();
          }(self, artifact, onChanged),
          QStringLiteral("[image]"));
    };
  }
  if (!artifact.downloadUrl.value_or(QString()).isEmpty()) {
    out.onSave = [self, artifact] {
      if (!self) return;
      launch(self->saveImageToGallery(
                 artifact.url, studioImageFilename(artifact.url, artifact.storageKey, artifact.name, artifact.mimeType)),
             QStringLiteral("[image]"));
    };
  }
  if (artifact.sourceType == QLatin1String("generated")) {
    out.onReport = [self, artifact, onChanged] {
      if (!self) return;
      launch(
          [](QPointer<ImageCreationPage> page, QString key, std::function<void()> changed) -> QCoro::Task<void> {
            co_await page->reportImage(key, true);
            if (changed) changed();
          }(self, artifact.storageKey, onChanged),
          QStringLiteral("[image]"));
    };
  }
  if (artifact.canDelete && !readOnly()) {
    out.onDelete = [self, artifact, onChanged] {
      if (!self) return;
      launch(
          [](QPointer<ImageCreationPage> page, ImageArtifact a, std::function<void()> changed) -> QCoro::Task<void> {
            co_await page->deleteArtifact(a);
            if (changed) changed();
          }(self, artifact, onChanged),
          QStringLiteral("[image]"));
    };
  }
  return out;
}

QWidget* ImageCreationPage::buildGalleryTile(const ImageArtifact& artifact, std::function<void()> onChanged) {
  const bool list = state_->galleryLayout == QLatin1String("list");
  const bool compact = state_->galleryLayout == QLatin1String("compact");
  bool isReference = false;
  for (const UploadedReferenceImage& r : state_->references) isReference = isReference || r.storageKey == artifact.storageKey;
  const TileCallbacks callbacks = tileCallbacks(artifact, onChanged);
  ImageArtifactActions actions;
  actions.onToggleReference = callbacks.onToggleReference;
  actions.onApplyTemplate = callbacks.onApplyTemplate;
  actions.onSave = callbacks.onSave;
  actions.onReport = callbacks.onReport;
  actions.onDelete = callbacks.onDelete;
  return new ImageArtifactTile(artifact, openCallback(artifact, onChanged), compact, list, isReference, actions, nullptr,
                               &config_.service->imageCache());
}

QWidget* ImageCreationPage::buildGalleryItems(const QList<ImageArtifact>& artifacts, std::function<void()> onChanged,
                                              int width) {
  const QString layout = state_->galleryLayout;
  const bool list = layout == QLatin1String("list");
  const bool compact = layout == QLatin1String("compact");
  const double ratio = compact ? 0.82 : 0.76;
  auto* grid = new ImageTileGrid(
      [list, compact](int w) { return list ? 1 : compact ? (w >= 720 ? 5 : 3) : (w >= 720 ? 3 : 2); },
      [list, ratio](int cellWidth) { return list ? 112 : std::max(1, static_cast<int>(cellWidth / ratio)); }, 8);
  grid->setObjectName(QStringLiteral("image-creation-gallery-items"));
  QStringList keys;
  QHash<QString, ImageArtifact> byKey;
  for (const ImageArtifact& a : artifacts) {
    if (byKey.contains(a.storageKey)) continue;
    keys << a.storageKey;
    byKey.insert(a.storageKey, a);
  }
  grid->sync(keys, [&](const QString& key) { return buildGalleryTile(byKey.value(key), onChanged); });
  grid->resize(width, grid->heightForWidth(width));
  return grid;
}

// ---- preview, save, report, delete ------------------------------------------------------------

QCoro::Task<void> ImageCreationPage::openPreview(QString url, std::optional<QString> reportKey, QString fileName,
                                                 std::optional<QString> thumbnailUrl, bool generated) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) co_return;
  auto* preview = new ImageStudioPreviewPage(this, url, reportKey, fileName, thumbnailUrl, generated);
  Route* route = navigator->pushRoute(preview);
  RouteResult result = route->result();
  co_await result;
}

QCoro::Task<void> ImageCreationPage::saveImageToGallery(QString url, QString fileName) {
  QPointer<ImageCreationPage> self(this);
  ImageCreationPageState* s = state_.get();
  if (s->savingImage) co_return;
  s->savingImage = true;
  bool saved = false;
  try {
    QByteArray bytes = co_await config_.service->loadImageBytes(url);
    if (!self) co_return;
    co_await config_.writeStudioImageToGallery(fileName, bytes);
    saved = true;
  } catch (...) {
    saved = false;
  }
  if (!self) co_return;
  if (saved) {
    AppToast::show(this, text(this, u"Image saved", u"图片已保存"), AppToastTone::success);
  } else {
    AppToast::show(this, text(this, u"Could not save the image. Please try again.", u"无法保存图片，请稍后重试。"),
                   AppToastTone::error);
  }
  s->savingImage = false;
}

QCoro::Task<bool> ImageCreationPage::reportImage(QString value, bool isStorageKey) {
  QPointer<ImageCreationPage> self(this);
  const ContentReportTarget target = imageReportTarget(value, isStorageKey);
  QPointer<ReportedContentController> controller = state_->reportedContent;
  const QString scope = controller ? controller->scopeKey() : QString();
  const QStringList keys = target.visibilityKeys();
  // Only a key the set really holds counts: while the set loads (or after a failed sync)
  // everything reads as hidden, and returning here would drop the user's report unsent.
  if (controller && controller->isKnownHidden(keys)) co_return true;
  bool submitted = false;
  if (isStorageKey) {
    submitted = co_await showImageReportDialog(this, *config_.service, value);
  } else {
    submitted = co_await reportAppContent(this, target);
  }
  if (!submitted || !self || !controller || controller->scopeKey() != scope) co_return false;
  co_await controller->hide(keys);
  if (!self) co_return true;
  ImageCreationPageState* s = state_.get();
  s->results.removeIf([&](const ImageGenerationResult& r) {
    QStringList resultKeys;
    if (r.storageKey) resultKeys << QString::fromLatin1("media:") + *r.storageKey;
    return !resultKeys.isEmpty() && controller->isHidden(resultKeys);
  });
  s->references.removeIf([&](const UploadedReferenceImage& r) { return r.storageKey == value; });
  s->galleryPage = 0;
  s->notify();
  if (isStorageKey) {
    AppToast::show(this, text(this, u"Report submitted for safety review.", u"举报已提交，我们会进行安全审核。"),
                   AppToastTone::success);
  }
  co_return true;
}

QCoro::Task<void> ImageCreationPage::deleteArtifact(ImageArtifact artifact) {
  QPointer<ImageCreationPage> self(this);
  AppDialogBuilder dialog =
      deleteDialog(text(this, u"Delete image", u"删除图片"),
                   text(this, u"Delete this image from the media gallery? This cannot be undone.",
                        u"确定从素材库删除这张图片吗？此操作无法撤销。"),
                   text(this, u"Cancel", u"取消"), text(this, u"Delete image", u"删除图片"));
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(dialog));
  if (!self || !answer || !*answer) co_return;
  co_await removeArtifact(std::move(artifact));
}

QCoro::Task<void> ImageCreationPage::removeArtifact(ImageArtifact artifact) {
  QPointer<ImageCreationPage> self(this);
  std::exception_ptr failure;
  try {
    co_await config_.service->deleteArtifact(artifact.storageKey);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  ImageCreationPageState* s = state_.get();
  if (failure) {
    failGalleryAction(failure, [self, artifact] {
      if (self) launch(self->removeArtifact(artifact), QStringLiteral("[image]"));
    });
    co_return;
  }
  s->galleryArtifacts.removeIf([&](const ImageArtifact& a) { return a.storageKey == artifact.storageKey; });
  s->references.removeIf([&](const UploadedReferenceImage& r) { return r.storageKey == artifact.storageKey; });
  const int n = s->galleryArtifacts.size();
  s->galleryPage = n == 0 ? 0 : std::min(s->galleryPage, (n - 1) / kPageSize);
  s->notify();
}

void ImageCreationPage::failGalleryAction(const std::exception_ptr& failure, std::function<void()> again) {
  state_->error = friendlyError(failure);
  galleryRetryError_ = *state_->error;
  galleryRetry_ = std::move(again);
  state_->notify();
}

std::function<void()> ImageCreationPage::galleryRetry() const {
  return state_->error && *state_->error == galleryRetryError_ ? galleryRetry_ : std::function<void()>();
}

void ImageCreationPage::retryGallery() {
  std::function<void()> again = galleryRetry();
  if (!again) return;
  galleryRetry_ = nullptr;
  state_->error.reset();
  state_->notify();
  again();
}

void ImageCreationPage::openImageHistory() {
  if (!state_->access || !state_->access->allowed()) return;
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  navigator->pushRoute(new ImageStudioHistoryPage(this));
}

// ---- form rules and handlers ------------------------------------------------------------------

int ImageCreationPage::referenceLimit() const {
  switch (state_->scenario) {
    case ImageScenario::textToImage:
    case ImageScenario::productReshoot:
      return 10;
    case ImageScenario::expandImage:
    case ImageScenario::varyImage:
      return 1;
    case ImageScenario::iconMaker:
      return state_->selectedModel && state_->selectedModel->supportsReferenceImage ? 4 : 0;
    case ImageScenario::brandMerch:
    case ImageScenario::virtualStyling:
      return 4;
  }
  return 0;
}

QList<ImageModelInfo> ImageCreationPage::compatibleModels() const {
  const ImageCreationPageState& s = *state_;
  QList<ImageModelInfo> out;
  const int needed = s.references.size() + (s.stylingModelReference ? 1 : 0);
  for (const ImageModelInfo& model : s.models) {
    if (!model.supportsScenario(s.scenario)) continue;
    if (s.scenario == ImageScenario::virtualStyling && model.maxReferenceImages < needed) continue;
    out.append(model);
  }
  return out;
}

bool ImageCreationPage::hasRequiredInput() const {
  const ImageCreationPageState& s = *state_;
  const bool promptGiven = !s.prompt.trimmed().isEmpty();
  if (s.scenario != ImageScenario::textToImage && s.scenario != ImageScenario::iconMaker && s.references.isEmpty()) {
    return false;
  }
  switch (s.scenario) {
    case ImageScenario::productReshoot:
      return !s.reshootPresetKey.isEmpty() || promptGiven;
    case ImageScenario::varyImage:
      return !s.variationKeys.isEmpty() || promptGiven;
    case ImageScenario::brandMerch:
      return !s.merchProductKeys.isEmpty();
    case ImageScenario::virtualStyling:
      return s.stylingModelSource != QLatin1String("reference") ||
             (s.stylingModelReference && s.stylingModelAssessment == QLatin1String("supported_adult"));
    default:
      return promptGiven;
  }
}

bool ImageCreationPage::canGenerate() const {
  return !state_->generating && !readOnly() && state_->selectedModel.has_value() && hasRequiredInput();
}

void ImageCreationPage::selectScenario(ImageScenario scenario) {
  ImageCreationPageState& s = *state_;
  ++s.requestSerial;
  std::optional<ImageModelInfo> model;
  QList<ImageModelInfo> candidates;
  for (const ImageModelInfo& m : s.models) {
    if (m.supportsScenario(scenario)) candidates.append(m);
  }
  for (const ImageModelInfo& m : candidates) {
    if (s.selectedModel && m.id == s.selectedModel->id) model = m;
  }
  if (!model) {
    for (const ImageModelInfo& m : candidates) {
      if (m.isDefault) {
        model = m;
        break;
      }
    }
  }
  if (!model && !candidates.isEmpty()) model = candidates.first();
  s.scenario = scenario;
  s.selectedModel = model;
  s.stylingModelReference.reset();
  s.stylingModelAssessment = QStringLiteral("idle");
  s.references.clear();
  s.results.clear();
  s.batchItems.clear();
  s.generating = false;
  s.error.reset();
  resetScenarioControls(true, false);
  s.notify();
}

void ImageCreationPage::selectModel(const QString& id) {
  ImageCreationPageState& s = *state_;
  std::optional<ImageModelInfo> model;
  for (const ImageModelInfo& m : s.models) {
    if (m.id == id) {
      model = m;
      break;
    }
  }
  s.selectedModel = model;
  s.parameters = model ? model->defaultParameterValues() : Json::object();
  s.outputPreset = defaultOutputPresetFor(model ? &*model : nullptr, s.scenario, s.iconAssetType);
  s.references = s.references.mid(0, referenceLimit());
  if (s.iconBackground == QLatin1String("transparent") && (!model || !model->supportsTransparentBackground)) {
    s.iconBackground = QStringLiteral("solid");
  }
  s.error.reset();
  s.notify();
}

void ImageCreationPage::resetScenarioControls(bool clearPrompt, bool notify) {
  ImageCreationPageState& s = *state_;
  ++s.requestSerial;
  const ImageCreationPageState fresh;
  if (clearPrompt) s.prompt.clear();
  s.merchBrandName.clear();
  s.merchSlogan.clear();
  s.iconBrandName.clear();
  s.generating = false;
  s.imageCount = fresh.imageCount;
  s.references.clear();
  s.results.clear();
  s.batchItems.clear();
  s.error.reset();
  s.reshootPresetKey = fresh.reshootPresetKey;
  s.variationKeys = fresh.variationKeys;
  s.iconAssetType = fresh.iconAssetType;
  s.iconStylePresetKey = fresh.iconStylePresetKey;
  s.iconPaletteMode = fresh.iconPaletteMode;
  s.iconPaletteColors = fresh.iconPaletteColors;
  s.iconBackground = fresh.iconBackground;
  s.iconDetail = fresh.iconDetail;
  s.iconSafeArea = fresh.iconSafeArea;
  s.merchProductKeys = fresh.merchProductKeys;
  s.merchProductColors = fresh.merchProductColors;
  s.merchBrandColors = fresh.merchBrandColors;
  s.merchStyleKey = fresh.merchStyleKey;
  s.merchApplicationKey = fresh.merchApplicationKey;
  s.merchPlacementKey = fresh.merchPlacementKey;
  s.merchSceneKey = fresh.merchSceneKey;
  s.merchBaseColorKey = fresh.merchBaseColorKey;
  s.stylingProductCategory = fresh.stylingProductCategory;
  s.stylingApparelKind = fresh.stylingApparelKind;
  s.stylingMakeupKey = fresh.stylingMakeupKey;
  s.stylingModelSource = fresh.stylingModelSource;
  s.stylingModelPresetId = fresh.stylingModelPresetId;
  s.stylingModelReference.reset();
  s.stylingModelAssessment = fresh.stylingModelAssessment;
  s.stylingSceneKeys = fresh.stylingSceneKeys;
  s.stylingLightingKeys = fresh.stylingLightingKeys;
  s.stylingLookCount = fresh.stylingLookCount;
  const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;
  s.parameters = model ? model->defaultParameterValues() : Json::object();
  s.outputPreset = defaultOutputPresetFor(model, s.scenario, s.iconAssetType);
  if (notify) s.notify();
}

QWidget* ImageCreationPage::buildChipSection(std::function<void(const QString&)> onChanged, const QSet<QString>& selected,
                                             const QString& title, const QStringList& options, bool rawLabels,
                                             std::function<QSet<QString>()> current) {
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  const AppStrings& table = strings(this);
  QList<QPointer<QPushButton>> chips;
  for (const QString& option : options) {
    auto* chip = new QPushButton(labels::plainLabel(rawLabels ? option : table.imageOptionLabel(option)), row);
    chip->setObjectName(ImageCreationPageKeys::visualOption(title, option));
    chip->setProperty("chipOption", option);
    chip->setAccessibleName(rawLabels ? option : table.imageOptionLabel(option));
    chip->setCheckable(true);
    chip->setChecked(selected.contains(option));
    setButtonVariant(chip, ButtonVariant::outlined);
    connect(chip, &QPushButton::clicked, this, [onChanged, option, chip] {
      // The handler decides the selection: the press's own toggle is undone.
      chip->setChecked(!chip->isChecked());
      if (onChanged) onChanged(option);
    });
    flow->addWidget(chip);
    chips.append(chip);
  }
  if (current && studio_) {
    onToolUpdate([chips, current] {
      const QSet<QString> chosen = current();
      for (const QPointer<QPushButton>& chip : chips) {
        if (chip) chip->setChecked(chosen.contains(chip->property("chipOption").toString()));
      }
    });
  }
  return new ImageOptionSection(title, row);
}

void ImageCreationPage::onToolUpdate(std::function<void()> update) {
  if (studio_) studio_->toolUpdates.push_back(std::move(update));
}

// ---- layout -----------------------------------------------------------------------------------

QString ImageCreationPage::lookKey() const {
  const DrevikAppTheme& theme = themeOf(this);
  return (strings(this).isChinese() ? QStringLiteral("zh|") : QStringLiteral("en|")) + theme.colors.surface.name() +
         theme.colors.primary.name();
}

void ImageCreationPage::rebuild() {
  appBar_->setTitle(text(this, u"Image Studio", u"图片工作室"));
  appBar_->updateLeading();
  // The bar and its "View all" stay, so a press aimed at it is never taken away by a change
  // landing meanwhile; it is only shown or hidden.
  const bool offerHistory = isSignedIn() && state_->access && state_->access->allowed();
  auto* history = appBar_->findChild<QPushButton*>(QStringLiteral("image-creation-history-button"));
  if (offerHistory && !history) {
    history = new QPushButton(appBar_);
    history->setObjectName(QStringLiteral("image-creation-history-button"));
    setButtonVariant(history, ButtonVariant::text);
    connect(history, &QPushButton::clicked, this, [this] { openImageHistory(); });
    appBar_->addAction(history);
  }
  if (history) {
    history->setIcon(AppIcon::icon(kHistoryGlyph, palette().color(QPalette::ButtonText)));
    labels::setPlainText(history, text(this, u"View all", u"查看全部"));
    history->setAccessibleName(history->text());
    history->setVisible(offerHistory);
  }
  const ImageCreationPageState& s = *state_;
  // Only a change of what the body is (signed out, loading, no access, studio) makes it anew.
  QString mode;
  if (!isSignedIn()) {
    mode = QStringLiteral("login");
  } else if (s.loading && !s.access) {
    mode = QStringLiteral("loading|") + lookKey();
  } else if (s.access && s.access->allowed()) {
    mode = QStringLiteral("studio");
  } else {
    mode = QStringLiteral("access|") + (s.error ? *s.error : QString()) + lookKey();
  }
  QPointer<ImageCreationPage> self(this);
  syncPart(bodyHolder_, mode, [&]() -> QWidget* {
    studio_.reset();
    if (!isSignedIn()) return new ImageLoginRequired(config_.onLogin);
    if (s.loading && !s.access) {
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("image-creation-loading"));
      auto* column = new QVBoxLayout(box);
      auto* label = new QLabel(text(this, u"Loading...", u"加载中..."));
      label->setAlignment(Qt::AlignCenter);
      column->addWidget(label);
      return box;
    }
    if (s.access && s.access->allowed()) return makeStudio();
    auto* notice = new ImageAccessRequired(
        s.error.has_value(),
        [self] {
          if (self) launch(self->loadWorkspace(), QStringLiteral("[image]"));
        },
        config_.onOpenPlans);
    if (s.error) notice->setFailure(*s.error);
    return notice;
  });
  if (studio_ && studio_->root) updateStudio();
}

QWidget* ImageCreationPage::buildSignedInBody() { return makeStudio(); }

QWidget* ImageCreationPage::makeStudio() {
  const DrevikAppTheme& theme = themeOf(this);
  studio_ = std::make_unique<ImageStudioView>();
  ImageStudioView& v = *studio_;
  QList<QWidget*> tabs;
  v.heading = labels::styledLabel(QString(), theme.text.titleSmall, &ColorRoles::onSurfaceVariant,
                                  QStringLiteral("image-creation-tools-heading"), true);
  v.heading->setContentsMargins(12, 8, 8, 4);
  tabs.append(v.heading);
  for (int i = 0; i < kImageScenarioCount; ++i) {
    const QString key = imageScenarioWireKey(imageScenarios()[i]);
    auto* tab = new DesktopSectionTab(QString(), false, {}, kToolGlyphs[i]);
    tab->setObjectName(QStringLiteral("image-creation-scenario-") + key);
    v.tabs.append(tab);
    tabs.append(tab);
  }

  auto* inner = new QWidget;
  inner->setMaximumWidth(kColumnMaxWidth);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 16, 16, 24);
  column->setSpacing(14);
  v.subtitle = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                   QStringLiteral("image-creation-subtitle"), true);
  column->addWidget(v.subtitle);
  v.error = new ImageMessageCard(QString(), true);
  v.error->setObjectName(QStringLiteral("image-creation-error"));
  v.error->hide();
  column->addWidget(v.error);
  v.readOnly = new ImageMessageCard(QString(), false);
  v.readOnly->setObjectName(QStringLiteral("image-creation-readonly"));
  v.readOnly->hide();
  column->addWidget(v.readOnly);
  v.description = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurface,
                                      QStringLiteral("image-creation-description"), true);
  column->addWidget(v.description);
  column->addWidget(makeEditorCard());
  column->addWidget(makeResultsCard());
  column->addStretch(1);

  auto* centre = new QWidget;
  auto* centring = new QHBoxLayout(centre);
  centring->setContentsMargins(0, 0, 0, 0);
  centring->addStretch(1);
  centring->addWidget(inner, 100);
  centring->addStretch(1);
  v.scroll = new QScrollArea;
  v.scroll->setObjectName(QStringLiteral("image-creation-scroll"));
  v.scroll->setWidgetResizable(true);
  v.scroll->setFrameShape(QFrame::NoFrame);
  v.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  v.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  v.scroll->setWidget(centre);
  // The layout fits its tab column to the longest label and keeps its divider in the theme.
  auto* layout = new DesktopSectionLayout(tabs, v.scroll, QStringLiteral("image-creation-scenario-picker"));
  v.root = layout;
  return layout;
}

QWidget* ImageCreationPage::makeEditorCard() {
  const DrevikAppTheme& theme = themeOf(this);
  ImageStudioView& v = *studio_;
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("image-creation-editor-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  v.toolTitle = labels::styledLabel(QString(), theme.text.titleLarge, &ColorRoles::onSurface,
                                    QStringLiteral("image-creation-tool-title"), true);
  column->addWidget(v.toolTitle);
  column->addWidget(makeReferenceSection());

  v.promptLabel = labels::styledLabel(QString(), theme.text.labelLarge, &ColorRoles::onSurface,
                                      QStringLiteral("image-creation-prompt-label"));
  column->addWidget(v.promptLabel);
  auto* prompt = new QPlainTextEdit;
  prompt->setObjectName(QStringLiteral("image-creation-prompt"));
  prompt->setPlainText(state_->prompt);
  const int lineHeight = prompt->fontMetrics().lineSpacing();
  prompt->setMinimumHeight(lineHeight * 3 + 16);
  prompt->setMaximumHeight(lineHeight * 7 + 16);
  v.prompt = prompt;
  promptEdit_ = prompt;
  v.counter = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                  QStringLiteral("image-creation-prompt-counter"));
  v.counter->setAlignment(Qt::AlignRight);
  column->addWidget(prompt);
  column->addWidget(v.counter);
  connect(prompt, &QPlainTextEdit::textChanged, this, [this, prompt] {
    QString value = prompt->toPlainText();
    if (value.size() > kPromptLimit) {
      value.truncate(kPromptLimit);
      QSignalBlocker block(prompt);
      prompt->setPlainText(value);
      prompt->moveCursor(QTextCursor::End);
    }
    state_->prompt = value;
    // The field keeps its focus: only the counter and the button follow the text.
    if (studio_) {
      studio_->counter->setText(QStringLiteral("%1/%2").arg(value.size()).arg(kPromptLimit));
      if (!state_->generating) studio_->generate->setEnabled(canGenerate());
    }
  });

  v.tools = makePartHolder(QStringLiteral("image-creation-tool-controls"));
  column->addWidget(v.tools);
  v.settings = makePartHolder(QStringLiteral("image-creation-settings"));
  column->addWidget(v.settings);
  v.parameters = makePartHolder(QStringLiteral("image-creation-parameters"));
  column->addWidget(v.parameters);

  auto* buttons = new QWidget;
  auto* row = new FlowLayout(buttons, 8, 8);
  row->setContentsMargins(0, 0, 0, 0);
  v.reset = new QPushButton;
  v.reset->setObjectName(QStringLiteral("image-creation-reset"));
  setButtonVariant(v.reset, ButtonVariant::outlined);
  connect(v.reset, &QPushButton::clicked, this, [this] {
    if (!state_->generating) resetScenarioControls();
  });
  row->addWidget(v.reset);
  v.generate = new QPushButton;
  v.generate->setObjectName(QStringLiteral("image-creation-generate"));
  setButtonVariant(v.generate, ButtonVariant::filled);
  v.generateSpinner = new ProgressSpinner(16, v.generate);
  v.generateSpinner->setObjectName(QStringLiteral("image-creation-generate-progress"));
  v.generateSpinner->setColorRole(&ColorRoles::onSurface);
  v.generateSpinner->hide();
  connect(v.generate, &QPushButton::clicked, this, [this] { launch(generate(), QStringLiteral("[image]")); });
  row->addWidget(v.generate);
  column->addWidget(buttons);
  v.assessment = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::error,
                                     QStringLiteral("image-creation-styling-assessment"), true);
  v.assessment->hide();
  column->addWidget(v.assessment);
  return card;
}

QString ImageCreationPage::toolSignature() const {
  const ImageCreationPageState& s = *state_;
  QStringList parts;
  parts << lookKey() << imageScenarioWireKey(s.scenario);
  // The expand tool's ratio tiles are those of the model.
  if (s.scenario == ImageScenario::expandImage) {
    const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;
    for (const ImageOutputPreset& p : outputPresetsFor(model, s.scenario, s.iconAssetType)) {
      parts << p.name + QLatin1Char('=') + p.aspectRatio;
    }
  }
  return parts.join(QLatin1Char('|'));
}

void ImageCreationPage::updateStudio() {
  ImageCreationPageState& s = *state_;
  ImageStudioView& v = *studio_;
  const AppStrings& table = strings(this);
  const QString look = lookKey();
  QPointer<ImageCreationPage> self(this);

  v.heading->setText(text(this, u"What do you want to create?", u"你想创建什么？"));
  for (int i = 0; i < v.tabs.size(); ++i) {
    const ImageScenario scenario = imageScenarios()[i];
    DesktopSectionTab* tab = v.tabs[i];
    const QString label = table.imageScenarioTitle(imageScenarioWireKey(scenario));
    if (tab->label() != label) {
      labels::setPlainText(tab, label);
      // The tab asks for a new layout, and the section layout fits its column to it.
      tab->updateGeometry();
    }
    tab->setAccessibleName(label);
    tab->setSelected(scenario == s.scenario);
    std::function<void()> onPressed;
    if (!s.generating) {
      onPressed = [self, scenario] {
        if (self && !self->state().generating && self->state().scenario != scenario) self->selectScenario(scenario);
      };
    }
    tab->setOnPressed(onPressed);
  }
  // A new tool starts at the top of the form.
  if (v.scroll->property("shownScenario").toInt() != static_cast<int>(s.scenario)) {
    if (v.scroll->property("shownScenario").isValid()) v.scroll->verticalScrollBar()->setValue(0);
    v.scroll->setProperty("shownScenario", static_cast<int>(s.scenario));
  }

  v.subtitle->setText(
      text(this, u"Generate, expand, and restyle images from prompts or references", u"从文字或参考图生成、扩展和重塑图片"));
  v.error->label()->setText(s.error.value_or(QString()));
  v.error->setVisible(s.error.has_value());
  v.readOnly->label()->setText(
      text(this, u"Read-only members can view images but cannot upload, generate, or delete.",
           u"只读成员可以查看图片，但不能上传、生成或删除。"));
  v.readOnly->setVisible(readOnly());
  v.description->setText(table.imageScenarioDescription(imageScenarioWireKey(s.scenario)));
  v.toolTitle->setText(table.imageScenarioTitle(imageScenarioWireKey(s.scenario)));

  updateReferenceSection();

  const QString promptLabel = text(this, u"Creative direction", u"创作说明");
  v.promptLabel->setText(promptLabel);
  v.prompt->setAccessibleName(promptLabel);
  v.prompt->setPlaceholderText(table.imagePromptHint(imageScenarioWireKey(s.scenario)));
  // Only a change from elsewhere (Reset, a template) is written into the field.
  if (v.prompt->toPlainText() != s.prompt) {
    QSignalBlocker block(v.prompt);
    v.prompt->setPlainText(s.prompt);
    v.prompt->moveCursor(QTextCursor::End);
  }
  v.counter->setText(QStringLiteral("%1/%2").arg(s.prompt.size()).arg(kPromptLimit));
  // Inert while a generation runs, as the rest of the form; it keeps its text and takes it again
  // when the run ends.
  v.prompt->setEnabled(!s.generating);

  syncPart(v.tools, toolSignature(), [this] {
    studio_->toolUpdates.clear();
    return buildToolControls();
  });
  // A copy: an update never registers more, but the list must not move under the loop.
  const std::vector<std::function<void()>> toolUpdates = v.toolUpdates;
  for (const std::function<void()>& update : toolUpdates) update();
  v.tools->setEnabled(!s.generating);

  if (!partChild(v.settings)) {
    syncPart(v.settings, QStringLiteral("settings"), [this] { return buildSettings(); });
  }
  updateSettings();
  v.settings->setEnabled(!s.generating);
  const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;

  if (s.parameters != v.parametersShown) ++v.parametersRevision;
  const QString parametersKey = look + QLatin1Char('|') + (model ? model->id : QString()) + QLatin1Char('|') +
                                QString::number(v.parametersRevision);
  syncPart(v.parameters, parametersKey, [this, model]() -> QWidget* {
    studio_->parametersShown = state_->parameters;
    if (!model || model->editableParameters().isEmpty()) return nullptr;
    QPointer<ImageCreationPage> page(this);
    return new ImageAdvancedParameters(*model, state_->parameters, true, [page](const Json& values) {
      if (!page) return;
      page->state().parameters = values;
      if (page->studio_) page->studio_->parametersShown = values;
    });
  });
  v.parameters->setEnabled(!s.generating);

  labels::setPlainText(v.reset, text(this, u"Reset", u"重置"));
  v.reset->setEnabled(!s.generating);
  const DrevikAppTheme& theme = themeOf(this);
  if (s.generating) {
    labels::setPlainText(v.generate, text(this, u"Generating images...", u"正在生成图片..."));
    // The ring sits where the sparkle icon was.
    v.generate->setIcon(AppIcon::icon(kSparkleGlyph, Qt::transparent));
    v.generate->setEnabled(false);
    v.generateSpinner->move(14, (v.generate->height() - 16) / 2);
    v.generateSpinner->show();
    v.generateSpinner->raise();
  } else {
    v.generateSpinner->hide();
    v.generate->setIcon(AppIcon::icon(kSparkleGlyph, theme.colors.onPrimary));
    labels::setPlainText(v.generate, text(this, u"Generate image", u"生成图片"));
    v.generate->setEnabled(canGenerate());
  }
  v.generate->setAccessibleName(v.generate->text());

  const bool virtualModelReady =
      s.stylingModelSource != QLatin1String("reference") ||
      (s.stylingModelReference && s.stylingModelAssessment == QLatin1String("supported_adult"));
  const bool showAssessment = s.scenario == ImageScenario::virtualStyling && !virtualModelReady;
  v.assessment->setText(showAssessment ? table.stylingAssessment(s.stylingModelAssessment) : QString());
  v.assessment->setVisible(showAssessment);

  updateResultsCard();
}

// Model, output ratio and count: made once with the studio, updated in place, so a menu left
// open or a focused field outlives every poll and choice.
QWidget* ImageCreationPage::buildSettings() {
  ImageStudioView& v = *studio_;
  const DrevikAppTheme& theme = themeOf(this);
  QPointer<ImageCreationPage> self(this);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  v.modelField = new ModalSelectField(box);
  v.modelField->setModalKey(QStringLiteral("image-creation-selection-modal"));
  v.modelField->setOnChanged([self](const QVariant& value) {
    if (self && !self->state().generating) self->selectModel(value.toString());
  });
  column->addWidget(v.modelField);
  v.modelNote = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                    QStringLiteral("image-creation-model-note"), true);
  v.modelNote->hide();
  column->addWidget(v.modelNote);
  v.ratioField = new ModalSelectField(box);
  v.ratioField->setModalKey(QStringLiteral("image-creation-selection-modal"));
  v.ratioField->setOnChanged([self](const QVariant& value) {
    if (!self || self->state().generating) return;
    ImageCreationPageState& st = self->state();
    const ImageModelInfo* m = st.selectedModel ? &*st.selectedModel : nullptr;
    std::optional<ImageOutputPreset> chosen;
    for (const ImageOutputPreset& preset : outputPresetsFor(m, st.scenario, st.iconAssetType)) {
      if (preset.name == value.toString()) {
        chosen = preset;
        break;
      }
    }
    st.outputPreset = chosen;
    st.notify();
  });
  v.ratioField->hide();
  column->addWidget(v.ratioField);
  v.countField = new ModalSelectField(box);
  v.countField->setModalKey(QStringLiteral("image-creation-selection-modal"));
  v.countField->setOnChanged([self](const QVariant& value) {
    if (!self || self->state().generating) return;
    self->state().imageCount = value.toInt();
    self->state().notify();
  });
  column->addWidget(v.countField);
  return box;
}

namespace {

// Gives a select its options only when they differ: a new list redraws an open menu.
void offerOptions(ModalSelectField* field, QList<ModalSelectOption> options) {
  bool same = field->options().size() == options.size();
  for (int i = 0; same && i < options.size(); ++i) {
    same = field->options()[i].value == options[i].value && field->options()[i].label == options[i].label;
  }
  if (!same) field->setOptions(std::move(options));
}

void showValue(ModalSelectField* field, const QVariant& value) {
  if (field->value() != value) field->setValue(value);
}

void showLabel(ModalSelectField* field, const QString& label) {
  if (field->label() != label) field->setLabel(label);
}

}  // namespace

void ImageCreationPage::updateSettings() {
  const ImageCreationPageState& s = *state_;
  ImageStudioView& v = *studio_;
  const AppStrings& table = strings(this);
  if (!v.modelField) return;
  const QList<ImageModelInfo> compatible = compatibleModels();
  showLabel(v.modelField, text(this, u"Image model", u"图片模型"));
  QList<ModalSelectOption> modelOptions;
  bool selectedShown = false;
  for (const ImageModelInfo& m : compatible) {
    modelOptions.append(ModalSelectOption(m.id, m.label));
    selectedShown = selectedShown || (s.selectedModel && s.selectedModel->id == m.id);
  }
  offerOptions(v.modelField, modelOptions);
  showValue(v.modelField, selectedShown ? QVariant(s.selectedModel->id) : QVariant());
  v.modelField->setObjectName(QStringLiteral("image-model-") + (s.selectedModel ? s.selectedModel->id : QStringLiteral("none")));
  v.modelField->setEnabled(!compatible.isEmpty());
  if (!s.modelsLoaded) {
    v.modelNote->setText(text(this, u"Loading models...", u"正在加载模型..."));
    labels::setTextColor(v.modelNote, &ColorRoles::onSurfaceVariant);
  } else if (compatible.isEmpty()) {
    v.modelNote->setText(text(this, u"The current plan has no image model compatible with this tool.",
                              u"当前套餐没有兼容此工具的图片模型。"));
    labels::setTextColor(v.modelNote, &ColorRoles::error);
  }
  v.modelNote->setVisible(!s.modelsLoaded || compatible.isEmpty());

  const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;
  const QList<ImageOutputPreset> presets = outputPresetsFor(model, s.scenario, s.iconAssetType);
  const bool ratioShown = model && s.scenario != ImageScenario::expandImage && !presets.isEmpty();
  if (ratioShown) {
    showLabel(v.ratioField, text(this, u"Output ratio", u"输出画幅"));
    QList<ModalSelectOption> options;
    for (const ImageOutputPreset& preset : presets) {
      options.append(ModalSelectOption(preset.name, table.imageOptionLabel(preset.name) + QStringLiteral(" · ") +
                                                        preset.aspectRatio));
    }
    offerOptions(v.ratioField, options);
    showValue(v.ratioField, s.outputPreset ? QVariant(s.outputPreset->name) : QVariant());
    v.ratioField->setObjectName(QStringLiteral("image-output-") + model->id + QLatin1Char('-') +
                                (s.outputPreset ? s.outputPreset->name : QStringLiteral("null")));
  }
  v.ratioField->setVisible(ratioShown);

  const bool countShown = s.scenario != ImageScenario::virtualStyling;
  if (countShown) {
    showLabel(v.countField, text(this, u"Image count", u"生成数量"));
    QList<ModalSelectOption> options;
    for (int n = 1; n <= 4; ++n) options.append(ModalSelectOption(n, table.imagesCount(n)));
    offerOptions(v.countField, options);
    showValue(v.countField, s.imageCount);
    v.countField->setObjectName(QStringLiteral("image-count-%1").arg(s.imageCount));
  }
  v.countField->setVisible(countShown);
}

QWidget* ImageCreationPage::buildToolControls() {
  ImageCreationPageState& s = *state_;
  QPointer<ImageCreationPage> self(this);
  const QUrl apiBase = config_.service->apiClient().baseUrl();
  ImageVisualSection::Options flags;
  flags.enabled = true;  // the part is disabled while a run goes
  switch (s.scenario) {
    case ImageScenario::productReshoot: {
      QPointer<ImageVisualSection> section = new ImageVisualSection(
          QStringLiteral("reshoot"),
          [self](const QString& key) {
            if (!self || self->state().reshootPresetKey == key) return;
            self->state().reshootPresetKey = key;
            self->state().notify();
          },
          reshootSceneOptions(), {s.reshootPresetKey}, text(this, u"Reshoot scene", u"重拍场景"), apiBase, flags,
          this, &config_.service->imageCache());
      onToolUpdate([self, section] {
        if (self && section) section->setSelectedKeys({self->state().reshootPresetKey});
      });
      return section;
    }
    case ImageScenario::varyImage: {
      flags.multiple = true;
      QPointer<ImageVisualSection> section = new ImageVisualSection(
          QStringLiteral("variation"),
          [self](const QString& key) {
            if (!self) return;
            // An empty list is allowed: the prompt is then required instead.
            self->state().variationKeys = toggleImageOptionValue(self->state().variationKeys, key);
            self->state().notify();
          },
          variationOptions(), QSet<QString>(s.variationKeys.begin(), s.variationKeys.end()),
          text(this, u"Variation type", u"变体方向"), apiBase, flags, this, &config_.service->imageCache());
      onToolUpdate([self, section] {
        if (!self || !section) return;
        const QStringList& chosen = self->state().variationKeys;
        section->setSelectedKeys(QSet<QString>(chosen.begin(), chosen.end()));
      });
      return section;
    }
    case ImageScenario::expandImage: {
      const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;
      QPointer<QWidget> picker = makeImageAspectRatioPicker(outputPresetsFor(model, s.scenario, s.iconAssetType),
                                                            s.outputPreset, true,
                                                            [self](const ImageOutputPreset& preset) {
                                                              if (!self) return;
                                                              self->state().outputPreset = preset;
                                                              self->state().notify();
                                                            },
                                                            this);
      onToolUpdate([self, picker] {
        if (!self || !picker) return;
        const std::optional<ImageOutputPreset>& chosen = self->state().outputPreset;
        for (ImageAspectRatioOption* option : picker->findChildren<ImageAspectRatioOption*>()) {
          option->setSelected(chosen && option->objectName() == QStringLiteral("image-creation-ratio-") + chosen->name);
        }
      });
      return picker;
    }
    case ImageScenario::iconMaker:
      return buildIconMakerControls();
    case ImageScenario::brandMerch:
      return buildBrandMerchControls();
    case ImageScenario::virtualStyling:
      return buildVirtualStylingControls();
    case ImageScenario::textToImage:
      return nullptr;
  }
  return nullptr;
}

}  // namespace vorlix
