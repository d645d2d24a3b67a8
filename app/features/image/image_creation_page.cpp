#include "app/features/image/image_creation_page.h"

#include <QApplication>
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
#include "app/features/image/image_page_rules.h"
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
  const QUrl parsed(url);
  if (parsed.isValid()) {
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
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) co_return;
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

// "Recent images": the gallery with its search, source and layout switches and the pager.
class ImageStudioHistoryPage : public QWidget {
 public:
  explicit ImageStudioHistoryPage(ImageCreationPage* page) : page_(page) {
    setObjectName(QStringLiteral("image-creation-history-page"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scaffold = new PageScaffold(this);
    outer->addWidget(scaffold);
    scaffold->setAppBar(new AppBar(text(this, u"Recent images", u"最近图片"), scaffold));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    auto* controls = new QHBoxLayout;
    auto* search = new QLineEdit(page_->state().galleryQuery);
    search->setObjectName(QStringLiteral("image-creation-gallery-search"));
    search->setPlaceholderText(text(this, u"Search name, prompt, or scenario", u"搜索名称、提示词或场景"));
    connect(search, &QLineEdit::textChanged, this, [this](const QString& query) {
      if (page_) page_->setGalleryQuery(query);
    });
    controls->addWidget(search, 1);
    auto addSwitch = [&](const QString& key, const QStringList& values, const QString& current,
                         std::function<void(const QString&)> apply) {
      auto* field = makeImageEnumDropdown(key, std::move(apply), current, values, true);
      controls->addWidget(field);
    };
    addSwitch(text(this, u"Source", u"来源"), {QStringLiteral("all"), QStringLiteral("generated"), QStringLiteral("uploaded")},
              page_->state().gallerySource, [this](const QString& v) {
                if (page_) page_->setGallerySource(v);
              });
    addSwitch(text(this, u"Layout", u"布局"),
              {QStringLiteral("comfortable"), QStringLiteral("compact"), QStringLiteral("list")},
              page_->state().galleryLayout, [this](const QString& v) {
                if (page_) page_->setGalleryLayout(v);
              });
    column->addLayout(controls);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    gridHost_ = new QWidget;
    gridLayout_ = new QVBoxLayout(gridHost_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(gridHost_);
    column->addWidget(scroll, 1);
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
    refill();
    launch(page_->refreshGallery(), QStringLiteral("[image]"));
  }

 private:
  void schedule() {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      refill();
    });
  }
  void refill() {
    if (!page_) return;
    if (grid_) {
      grid_->hide();
      grid_->setParent(nullptr);
      grid_->deleteLater();
    }
    const QList<ImageArtifact> shown = page_->galleryPageArtifacts();
    if (shown.isEmpty()) {
      auto* empty = new QLabel(text(this, u"No images yet.", u"还没有图片记录。"));
      empty->setAlignment(Qt::AlignCenter);
      empty->setObjectName(QStringLiteral("image-creation-gallery-empty"));
      grid_ = empty;
    } else {
      // A tile action may end after this page was closed: the redraw then goes nowhere.
      QPointer<ImageStudioHistoryPage> self(this);
      grid_ = page_->buildGalleryItems(
          shown,
          [self] {
            if (self) self->schedule();
          },
          std::max(320, gridHost_->width()));
    }
    gridLayout_->addWidget(grid_);
    gridLayout_->addStretch(0);
    const ImageCreationPageState& s = page_->state();
    const int filtered = page_->filteredArtifacts().size();
    const bool hasNext = s.galleryPage * kPageSize + shown.size() < filtered || s.galleryHasMore;
    pager_->setState(s.galleryPage + 1, s.galleryPage > 0, hasNext, s.galleryPageLoading);
    // No pager over an empty list, nor when everything fits on one page.
    pager_->setVisible(!shown.isEmpty() && (filtered > kPageSize || s.galleryHasMore));
  }

  QPointer<ImageCreationPage> page_;
  QWidget* gridHost_;
  QVBoxLayout* gridLayout_;
  QPointer<QWidget> grid_;
  HistoryPaginationBar* pager_;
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
  if (failure) s->error = friendlyError(failure);
  s->galleryPageLoading = false;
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

QWidget* ImageCreationPage::buildGalleryItems(const QList<ImageArtifact>& artifacts, std::function<void()> onChanged,
                                              int width) {
  const QString layout = state_->galleryLayout;
  const bool list = layout == QLatin1String("list");
  const bool compact = layout == QLatin1String("compact");
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("image-creation-gallery-items"));
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  const int columns = list ? 1 : compact ? (width >= 720 ? 5 : 3) : (width >= 720 ? 3 : 2);
  const double ratio = compact ? 0.82 : 0.76;
  const int cellWidth = std::max(1, (width - 8 * (columns - 1)) / columns);
  const int cellHeight = list ? 112 : static_cast<int>(cellWidth / ratio);
  QSet<QString> referenceKeys;
  for (const UploadedReferenceImage& r : state_->references) referenceKeys.insert(r.storageKey);
  for (int i = 0; i < artifacts.size(); ++i) {
    const ImageArtifact& artifact = artifacts[i];
    const TileCallbacks callbacks = tileCallbacks(artifact, onChanged);
    ImageArtifactActions actions;
    actions.onToggleReference = callbacks.onToggleReference;
    actions.onApplyTemplate = callbacks.onApplyTemplate;
    actions.onSave = callbacks.onSave;
    actions.onReport = callbacks.onReport;
    actions.onDelete = callbacks.onDelete;
    auto* tile = new ImageArtifactTile(artifact, openCallback(artifact, onChanged), compact, list,
                                       referenceKeys.contains(artifact.storageKey), actions, box,
                                       &config_.service->imageCache());
    tile->setFixedHeight(cellHeight);
    grid->addWidget(tile, i / columns, i % columns);
  }
  for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
  return box;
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
  std::exception_ptr failure;
  try {
    co_await config_.service->deleteArtifact(artifact.storageKey);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  ImageCreationPageState* s = state_.get();
  if (failure) {
    s->error = friendlyError(failure);
    s->notify();
    co_return;
  }
  s->galleryArtifacts.removeIf([&](const ImageArtifact& a) { return a.storageKey == artifact.storageKey; });
  s->references.removeIf([&](const UploadedReferenceImage& r) { return r.storageKey == artifact.storageKey; });
  const int n = s->galleryArtifacts.size();
  s->galleryPage = n == 0 ? 0 : std::min(s->galleryPage, (n - 1) / kPageSize);
  s->notify();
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
                                             const QString& title, const QStringList& options, bool rawLabels) {
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  const AppStrings& table = strings(this);
  for (const QString& option : options) {
    auto* chip = new QPushButton(rawLabels ? option : table.imageOptionLabel(option), row);
    chip->setObjectName(ImageCreationPageKeys::visualOption(title, option));
    chip->setCheckable(true);
    chip->setChecked(selected.contains(option));
    setButtonVariant(chip, ButtonVariant::outlined);
    chip->setEnabled(!state_->generating);
    connect(chip, &QPushButton::clicked, this, [onChanged, option, chip, selected] {
      chip->setChecked(selected.contains(option));
      if (onChanged) onChanged(option);
    });
    flow->addWidget(chip);
  }
  return new ImageOptionSection(title, row);
}

// ---- layout -----------------------------------------------------------------------------------

void ImageCreationPage::rebuild() {
  appBar_->setTitle(text(this, u"Image Studio", u"图片工作室"));
  appBar_->updateLeading();
  // The bar and its "View all" stay across rebuilds, so a press aimed at it is never taken away
  // by a change landing meanwhile; it is only shown or hidden.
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
    history->setText(text(this, u"View all", u"查看全部"));
    history->setVisible(offerHistory);
  }
  // The control holding the focus, by name: hiding the old form would hand the focus to the
  // next control (the app bar's "View all"), where the next typed Space would press it.
  QString focusName;
  int focusCursor = -1;
  if (QWidget* focus = QApplication::focusWidget(); content_ && content_->isAncestorOf(focus)) {
    focusName = focus->objectName();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus)) focusCursor = edit->textCursor().position();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) focusCursor = line->cursorPosition();
  }
  if (content_) {
    if (auto* scroll = content_->findChild<QScrollArea*>(QStringLiteral("image-creation-scroll"))) {
      scrollOffset_ = scroll->verticalScrollBar()->value();
    }
    QWidget* old = content_;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  if (isSignedIn()) {
    content_ = buildSignedInBody();
  } else {
    content_ = new ImageLoginRequired(config_.onLogin);
  }
  hostLayout_->addWidget(content_);
  content_->show();
  if (QWidget* again = focusName.isEmpty() ? nullptr : content_->findChild<QWidget*>(focusName);
      again && again->isEnabled()) {
    again->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(again); edit && focusCursor >= 0) {
      QTextCursor cursor = edit->textCursor();
      cursor.setPosition(std::min(focusCursor, static_cast<int>(edit->toPlainText().size())));
      edit->setTextCursor(cursor);
    }
    if (auto* line = qobject_cast<QLineEdit*>(again); line && focusCursor >= 0) line->setCursorPosition(focusCursor);
  }
  if (auto* scroll = content_->findChild<QScrollArea*>(QStringLiteral("image-creation-scroll"))) {
    const int offset = scrollOffset_;
    QTimer::singleShot(0, scroll, [scroll = QPointer<QScrollArea>(scroll), offset] {
      if (scroll) scroll->verticalScrollBar()->setValue(offset);
    });
  }
}

QWidget* ImageCreationPage::buildSignedInBody() {
  const ImageCreationPageState& s = *state_;
  if (s.loading && !s.access) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("image-creation-loading"));
    auto* column = new QVBoxLayout(box);
    auto* label = new QLabel(text(this, u"Loading...", u"加载中..."));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    return box;
  }
  if (s.access && s.access->allowed()) return buildStudio();
  QPointer<ImageCreationPage> self(this);
  return new ImageAccessRequired(
      s.error.has_value(),
      [self] {
        if (self) launch(self->loadWorkspace(), QStringLiteral("[image]"));
      },
      config_.onOpenPlans);
}

QWidget* ImageCreationPage::buildStudio() {
  const ImageCreationPageState& s = *state_;
  const DrevikAppTheme& theme = themeOf(this);
  QList<QWidget*> tabs;
  auto* heading = styledLabel(text(this, u"What do you want to create?", u"你想创建什么？"), theme.text.titleSmall,
                              mutedColor(theme.colors), QStringLiteral("image-creation-tools-heading"));
  heading->setContentsMargins(12, 8, 8, 4);
  tabs.append(heading);
  const AppStrings& table = strings(this);
  QPointer<ImageCreationPage> self(this);
  for (int i = 0; i < kImageScenarioCount; ++i) {
    const ImageScenario scenario = imageScenarios()[i];
    const QString key = imageScenarioWireKey(scenario);
    std::function<void()> onPressed;
    if (!s.generating) {
      onPressed = [self, scenario] {
        if (self && self->state().scenario != scenario) self->selectScenario(scenario);
      };
    }
    auto* tab = new DesktopSectionTab(table.imageScenarioTitle(key), scenario == s.scenario, onPressed, kToolGlyphs[i]);
    tab->setObjectName(QStringLiteral("image-creation-scenario-") + key);
    tabs.append(tab);
  }

  auto* inner = new QWidget;
  inner->setMaximumWidth(kColumnMaxWidth);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 16, 16, 24);
  column->setSpacing(14);
  column->addWidget(styledLabel(text(this, u"Generate, expand, and restyle images from prompts or references",
                                     u"从文字或参考图生成、扩展和重塑图片"),
                                theme.text.bodyMedium, mutedColor(theme.colors), QStringLiteral("image-creation-subtitle")));
  if (s.error) {
    auto* card = new ImageMessageCard(*s.error, true);
    card->setObjectName(QStringLiteral("image-creation-error"));
    column->addWidget(card);
  }
  if (readOnly()) {
    auto* card = new ImageMessageCard(text(this, u"Read-only members can view images but cannot upload, generate, or delete.",
                                           u"只读成员可以查看图片，但不能上传、生成或删除。"),
                                      false);
    card->setObjectName(QStringLiteral("image-creation-readonly"));
    column->addWidget(card);
  }
  column->addWidget(styledLabel(table.imageScenarioDescription(imageScenarioWireKey(s.scenario)), theme.text.bodyMedium,
                                theme.colors.onSurface, QStringLiteral("image-creation-description")));
  column->addWidget(buildEditorCard());
  if (!s.results.isEmpty() || !s.batchItems.isEmpty()) column->addWidget(buildResultsCard());
  column->addStretch(1);

  auto* centre = new QWidget;
  auto* centring = new QHBoxLayout(centre);
  centring->setContentsMargins(0, 0, 0, 0);
  centring->addStretch(1);
  centring->addWidget(inner, 100);
  centring->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("image-creation-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setWidget(centre);
  return new DesktopSectionLayout(tabs, scroll, QStringLiteral("image-creation-scenario-picker"));
}

QWidget* ImageCreationPage::buildToolControls() {
  ImageCreationPageState& s = *state_;
  QPointer<ImageCreationPage> self(this);
  const QUrl apiBase = config_.service->apiClient().baseUrl();
  ImageVisualSection::Options flags;
  flags.enabled = !s.generating;
  switch (s.scenario) {
    case ImageScenario::productReshoot:
      return new ImageVisualSection(
          QStringLiteral("reshoot"),
          [self](const QString& key) {
            if (!self || self->state().reshootPresetKey == key) return;
            self->state().reshootPresetKey = key;
            self->state().notify();
          },
          reshootSceneOptions(), {s.reshootPresetKey}, text(this, u"Reshoot scene", u"重拍场景"), apiBase, flags,
          this, &config_.service->imageCache());
    case ImageScenario::varyImage:
      flags.multiple = true;
      return new ImageVisualSection(
          QStringLiteral("variation"),
          [self](const QString& key) {
            if (!self) return;
            // An empty list is allowed: the prompt is then required instead.
            self->state().variationKeys = toggleImageOptionValue(self->state().variationKeys, key);
            self->state().notify();
          },
          variationOptions(), QSet<QString>(s.variationKeys.begin(), s.variationKeys.end()),
          text(this, u"Variation type", u"变体方向"), apiBase, flags, this, &config_.service->imageCache());
    case ImageScenario::expandImage: {
      const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;
      return makeImageAspectRatioPicker(outputPresetsFor(model, s.scenario, s.iconAssetType), s.outputPreset,
                                        !s.generating, [self](const ImageOutputPreset& preset) {
                                          if (!self) return;
                                          self->state().outputPreset = preset;
                                          self->state().notify();
                                        },
                                        this);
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

QWidget* ImageCreationPage::buildEditorCard() {
  ImageCreationPageState& s = *state_;
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& table = strings(this);
  QPointer<ImageCreationPage> self(this);
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("image-creation-editor-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  column->addWidget(styledLabel(table.imageScenarioTitle(imageScenarioWireKey(s.scenario)), theme.text.titleLarge,
                                theme.colors.onSurface, QStringLiteral("image-creation-tool-title")));
  column->addWidget(buildReferenceSection());

  const QString promptLabel = text(this, u"Creative direction", u"创作说明");
  column->addWidget(styledLabel(promptLabel, theme.text.labelLarge, theme.colors.onSurface));
  auto* prompt = new QPlainTextEdit;
  prompt->setObjectName(QStringLiteral("image-creation-prompt"));
  prompt->setAccessibleName(promptLabel);
  prompt->setPlaceholderText(table.imagePromptHint(imageScenarioWireKey(s.scenario)));
  prompt->setPlainText(s.prompt);
  const int lineHeight = prompt->fontMetrics().lineSpacing();
  prompt->setMinimumHeight(lineHeight * 3 + 16);
  prompt->setMaximumHeight(lineHeight * 7 + 16);
  prompt->setEnabled(!s.generating);
  auto* counter = styledLabel(QStringLiteral("%1/%2").arg(s.prompt.size()).arg(kPromptLimit), theme.text.bodySmall,
                              mutedColor(theme.colors), QStringLiteral("image-creation-prompt-counter"));
  counter->setAlignment(Qt::AlignRight);
  column->addWidget(prompt);
  column->addWidget(counter);
  promptEdit_ = prompt;

  if (QWidget* controls = buildToolControls()) column->addWidget(controls);

  const QList<ImageModelInfo> compatible = compatibleModels();
  auto* modelField = new ModalSelectField;
  modelField->setLabel(text(this, u"Image model", u"图片模型"));
  QList<ModalSelectOption> modelOptions;
  bool selectedShown = false;
  for (const ImageModelInfo& model : compatible) {
    modelOptions.append(ModalSelectOption(model.id, model.label));
    selectedShown = selectedShown || (s.selectedModel && s.selectedModel->id == model.id);
  }
  modelField->setOptions(modelOptions);
  modelField->setValue(selectedShown ? QVariant(s.selectedModel->id) : QVariant());
  modelField->setObjectName(QStringLiteral("image-model-") + (s.selectedModel ? s.selectedModel->id : QStringLiteral("none")));
  modelField->setModalKey(QStringLiteral("image-creation-selection-modal"));
  if (!s.generating && !compatible.isEmpty()) {
    modelField->setOnChanged([self](const QVariant& value) {
      if (self) self->selectModel(value.toString());
    });
  }
  column->addWidget(modelField);
  if (!s.modelsLoaded) {
    column->addWidget(styledLabel(text(this, u"Loading models...", u"正在加载模型..."), theme.text.bodySmall,
                                  mutedColor(theme.colors), QStringLiteral("image-creation-model-note")));
  } else if (compatible.isEmpty()) {
    column->addWidget(styledLabel(text(this, u"The current plan has no image model compatible with this tool.",
                                       u"当前套餐没有兼容此工具的图片模型。"),
                                  theme.text.bodySmall, theme.colors.error, QStringLiteral("image-creation-model-note")));
  }

  const ImageModelInfo* model = s.selectedModel ? &*s.selectedModel : nullptr;
  const QList<ImageOutputPreset> presets = outputPresetsFor(model, s.scenario, s.iconAssetType);
  if (model && s.scenario != ImageScenario::expandImage && !presets.isEmpty()) {
    auto* ratio = new ModalSelectField;
    ratio->setLabel(text(this, u"Output ratio", u"输出画幅"));
    QList<ModalSelectOption> options;
    for (const ImageOutputPreset& preset : presets) {
      options.append(ModalSelectOption(preset.name, table.imageOptionLabel(preset.name) + QStringLiteral(" · ") +
                                                        preset.aspectRatio));
    }
    ratio->setOptions(options);
    ratio->setValue(s.outputPreset ? QVariant(s.outputPreset->name) : QVariant());
    ratio->setObjectName(QStringLiteral("image-output-") + model->id + QLatin1Char('-') +
                         (s.outputPreset ? s.outputPreset->name : QStringLiteral("null")));
    ratio->setModalKey(QStringLiteral("image-creation-selection-modal"));
    if (!s.generating) {
      ratio->setOnChanged([self, presets](const QVariant& value) {
        if (!self) return;
        std::optional<ImageOutputPreset> chosen;
        for (const ImageOutputPreset& preset : presets) {
          if (preset.name == value.toString()) {
            chosen = preset;
            break;
          }
        }
        self->state().outputPreset = chosen;
        self->state().notify();
      });
    }
    column->addWidget(ratio);
  }
  if (s.scenario != ImageScenario::virtualStyling) {
    auto* count = new ModalSelectField;
    count->setLabel(text(this, u"Image count", u"生成数量"));
    QList<ModalSelectOption> options;
    for (int n = 1; n <= 4; ++n) options.append(ModalSelectOption(n, table.imagesCount(n)));
    count->setOptions(options);
    count->setValue(s.imageCount);
    count->setObjectName(QStringLiteral("image-count-%1").arg(s.imageCount));
    count->setModalKey(QStringLiteral("image-creation-selection-modal"));
    if (!s.generating) {
      count->setOnChanged([self](const QVariant& value) {
        if (!self) return;
        self->state().imageCount = value.toInt();
        self->state().notify();
      });
    }
    column->addWidget(count);
  }
  if (model && !model->editableParameters().isEmpty()) {
    column->addWidget(new ImageAdvancedParameters(*model, s.parameters, !s.generating, [self](const Json& values) {
      if (self) self->state().parameters = values;
    }));
  }

  auto* buttons = new QWidget;
  auto* row = new FlowLayout(buttons, 8, 8);
  row->setContentsMargins(0, 0, 0, 0);
  auto* reset = new QPushButton(text(this, u"Reset", u"重置"));
  reset->setObjectName(QStringLiteral("image-creation-reset"));
  setButtonVariant(reset, ButtonVariant::outlined);
  reset->setEnabled(!s.generating);
  connect(reset, &QPushButton::clicked, this, [this] { resetScenarioControls(); });
  row->addWidget(reset);
  auto* generateButton = new QPushButton;
  generateButton->setObjectName(QStringLiteral("image-creation-generate"));
  setButtonVariant(generateButton, ButtonVariant::filled);
  if (s.generating) {
    generateButton->setText(text(this, u"Generating images...", u"正在生成图片..."));
    generateButton->setEnabled(false);
  } else {
    generateButton->setIcon(AppIcon::icon(kSparkleGlyph, theme.colors.onPrimary));
    generateButton->setText(text(this, u"Generate image", u"生成图片"));
    generateButton->setEnabled(canGenerate());
  }
  connect(generateButton, &QPushButton::clicked, this, [this] { launch(generate(), QStringLiteral("[image]")); });
  row->addWidget(generateButton);
  column->addWidget(buttons);

  connect(prompt, &QPlainTextEdit::textChanged, this,
          [this, prompt, counter, generateButton = QPointer<QPushButton>(generateButton)] {
            QString value = prompt->toPlainText();
            if (value.size() > kPromptLimit) {
              value.truncate(kPromptLimit);
              QSignalBlocker block(prompt);
              prompt->setPlainText(value);
              prompt->moveCursor(QTextCursor::End);
            }
            state_->prompt = value;
            counter->setText(QStringLiteral("%1/%2").arg(value.size()).arg(kPromptLimit));
            // The field keeps its focus: only the button follows the text.
            if (generateButton && !state_->generating) generateButton->setEnabled(canGenerate());
          });

  const bool virtualModelReady =
      s.stylingModelSource != QLatin1String("reference") ||
      (s.stylingModelReference && s.stylingModelAssessment == QLatin1String("supported_adult"));
  if (s.scenario == ImageScenario::virtualStyling && !virtualModelReady) {
    column->addWidget(styledLabel(table.stylingAssessment(s.stylingModelAssessment), theme.text.bodySmall,
                                  theme.colors.error, QStringLiteral("image-creation-styling-assessment")));
  }
  return card;
}

}  // namespace vorlix
