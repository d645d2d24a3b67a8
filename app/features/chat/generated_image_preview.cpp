/*
 * Shows one generated image on black under round close, report and save buttons, and fetches and
 * stores image bytes for the photo library. The page is a stack of two, the image and a notice for
 * reported content, and a single refresh picks between them and sets the state of the save button.
 * What counts as hidden comes from the report controller found around the page, which is looked up
 * again when the page is shown or gets another parent. The page does not write the image itself
 * but runs the save callback it was given. Loading and saving are coroutines that can outlast
 * their widget, so each checks a guarded pointer before touching it again.
 */
#include "app/features/chat/generated_image_preview.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoro/QCoroNetworkReply>

#include <memory>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/cache/image_decode.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/message_widgets.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/photo_library.h"
#include "app/platform/zoomable_image_view.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[chat]";
constexpr char32_t kCloseGlyph = 0xE1B2;   // x
constexpr char32_t kReportGlyph = 0xE0D1;  // flag
constexpr char32_t kSaveGlyph = 0xE0B2;    // download
constexpr int kEdge = 10;

}  // namespace

// ---- bytes and the photo library ------------------------------------------------------------

QCoro::Task<QByteArray> fetchPlainBytes(QUrl url) {
  // Its own manager: the app's API client would add its bearer and organisation headers.
  auto network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(url);
  // Redirects are followed, except from https down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // Declared after the manager so that it is destroyed first: the manager is the reply's parent
  // and would otherwise delete it as well.
  std::unique_ptr<QNetworkReply> reply(network->get(request));
  co_await qCoro(reply.get()).waitForFinished();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Status 0 means no HTTP answer came, as when the host is not found, and the network's own error
  // text is reported. A 404 sets an error too, but it has a status and is reported by the check
  // below.
  if (reply->error() != QNetworkReply::NoError && status == 0) {
    throw std::runtime_error(reply->errorString().toStdString());
  }
  if (status != 200) throw std::runtime_error("Image request failed with status " + std::to_string(status));
  co_return reply->readAll();
}

// A data URI is decoded without a request, and anything else must be a web address.
QCoro::Task<QByteArray> generatedImageBytes(QString uri) {
  if (std::optional<QByteArray> bytes = dataImageBytes(uri)) co_return *bytes;
  const QUrl url(uri);
  const QString scheme = url.scheme().toLower();
  // The network manager can also open other schemes, such as file:, so these are refused before a
  // request is made.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    throw std::runtime_error("Unsupported generated image URI.");
  }
  const QByteArray body = co_await fetchPlainBytes(url);
  co_return body;
}

// Drops one ".png" ending in any letter case: "photo.PNG" gives "photo", while "photo.jpg" stays
// as it is.
QString galleryImageName(const QString& name) {
  if (name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return name.left(name.size() - 4);
  return name;
}

QCoro::Task<QString> writeConversationSharePngToGallery(PhotoLibrary& library, QString name, QByteArray bytes) {
  // Access is checked before the library is given any bytes, and a refusal reaches the caller as
  // an exception.
  if (!library.hasAccess()) throw std::runtime_error("Photo library access was denied.");
  (void)co_await library.saveImage(bytes, galleryImageName(name));
  // The returned location is built from the full name, extension included, not from what the
  // library was handed.
  co_return QStringLiteral("gallery:") + name;
}

// The time keeps names apart: 5 gives "Vorlix-generated-5.png", and two saves in the same
// millisecond would share a name.
QString generatedImageFileName(qint64 epochMilliseconds) {
  return QStringLiteral("Vorlix-generated-") + QString::number(epochMilliseconds) + QStringLiteral(".png");
}

QCoro::Task<std::optional<QString>> saveGeneratedImageToGallery(PhotoLibrary& library, QString uri,
                                                                qint64 epochMilliseconds) {
  // The bytes come first, so a failed fetch throws before the photo library is involved.
  const QByteArray bytes = co_await generatedImageBytes(uri);
  const QString name = generatedImageFileName(epochMilliseconds);
  const QString location = co_await writeConversationSharePngToGallery(library, name, bytes);
  co_return location;
}

// ---- the round buttons ------------------------------------------------------------------------

PreviewIconButton::PreviewIconButton(char32_t glyph, QString tooltip, std::function<void()> action, QWidget* parent)
    : QWidget(parent), glyph_(glyph), action_(std::move(action)) {
  setFixedSize(kSize, kSize);
  setToolTip(tooltip);
  // The button draws only a glyph, so the tooltip text also serves as its name for screen readers.
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
}

void PreviewIconButton::setBusy(bool busy) {
  // refresh() passes the state in repeatedly, and an unchanged one must not disturb the running
  // animation.
  if (busy_ == busy) return;
  busy_ = busy;
  // Each tick turns the arc by 24 degrees, so a full turn takes 15 ticks of 40 ms, about 600 ms. A
  // timer id of 0 means that none is running.
  if (busy_ && !timer_) timer_ = startTimer(40);
  if (!busy_ && timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
  update();
}

void PreviewIconButton::click() {
  if (isEnabled() && action_) action_();
}

void PreviewIconButton::mouseReleaseEvent(QMouseEvent* event) {
  // Acts on release inside the button, so dragging off it before letting go cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) click();
  QWidget::mouseReleaseEvent(event);
}

void PreviewIconButton::timerEvent(QTimerEvent*) {
  angle_ = (angle_ + 24) % 360;
  update();
}

void PreviewIconButton::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) update();
}

void PreviewIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.44));
  painter.drawEllipse(QRectF(rect()));
  // The save button is disabled while it is busy, yet its spinner has to stay fully white.
  // Otherwise a disabled glyph is drawn at 97 of 255, about 38 percent.
  const QColor white = isEnabled() || busy_ ? QColor(Qt::white) : QColor(255, 255, 255, 97);
  if (busy_) {
    QPen pen(white, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
    // Qt measures arcs in sixteenths of a degree, counterclockwise, so the negated start makes the
    // 270 degree arc turn clockwise. The ring is inset by 1 to keep the 2 px pen inside its 18 px
    // box.
    painter.drawArc(ring.adjusted(1, 1, -1, -1), -angle_ * 16, 270 * 16);
    return;
  }
  AppIcon::paint(&painter, QRectF(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22), glyph_, white);
}

// ---- the image ----------------------------------------------------------------------------------

PreviewImage::PreviewImage(QString uri, ImageFileCache* cache, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chat-page-preview-image"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new ZoomableImageView(this, 0.6, 5.0);
  view_->hide();
  layout->addWidget(view_, 1);
  spinner_ = new ProgressSpinner(28, this);
  layout->addWidget(spinner_, 0, Qt::AlignCenter);
  launch(load(std::move(uri), cache), QString::fromLatin1(kTag));
}

// Takes the address by value because the coroutine runs on after the constructor has returned. A
// given cache is used before the shared one, and a data URI needs neither.
QCoro::Task<void> PreviewImage::load(QString uri, ImageFileCache* cache) {
  QPointer<PreviewImage> self(this);
  QImage image;
  // A full-size picture holds the UI thread a noticeable moment to decode: the image threads do it.
  if (std::optional<QByteArray> bytes = dataImageBytes(uri)) {
    image = co_await decodePicture(std::move(*bytes));
  } else {
    ImageFileCache& files = cache ? *cache : ImageFileCache::shared();
    QString path;
    try {
      path = co_await files.getFile(uri);
    } catch (...) {
      // A failed fetch is not passed on: the path stays empty, the image stays null, and the steps
      // below still replace the spinner.
      path.clear();
    }
    if (!self) co_return;
    if (!path.isEmpty()) image = co_await decodePictureFile(std::move(path));
  }
  // Both branches may have waited for decoding, during which the widget can have been destroyed.
  if (!self) co_return;
  spinner_->hide();
  view_->show();
  view_->setImage(image);
  // The signal says only that the attempt has ended. This flag says whether there is a picture,
  // and it is set first so that receivers can read it.
  loaded_ = !image.isNull();
  emit loaded();
}

// ---- the page -------------------------------------------------------------------------------------

GeneratedImagePreviewDialog::GeneratedImagePreviewDialog(GeneratedImagePreviewInputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName(QStringLiteral("chat-page-image-preview"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  // The image on black, the buttons floating over it.
  imagePage_ = new QWidget(stack_);
  QPalette black = imagePage_->palette();
  black.setColor(QPalette::Window, Qt::black);
  imagePage_->setPalette(black);
  imagePage_->setAutoFillBackground(true);
  auto* imageLayout = new QVBoxLayout(imagePage_);
  imageLayout->setContentsMargins(0, 0, 0, 0);
  image_ = new PreviewImage(inputs_.uri, inputs_.imageCache, imagePage_);
  imageLayout->addWidget(image_);
  // Not added to the layout, since it has to float over the image: placeButtons() sets its
  // position and size.
  buttons_ = new QWidget(imagePage_);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  const AppStrings& table = strings(this);
  // The button and retry callbacks hold this guarded pointer rather than the bare page, and do
  // nothing once it is gone.
  QPointer<GeneratedImagePreviewDialog> self(this);
  close_ = new PreviewIconButton(kCloseGlyph, table.close, [self] {
    if (self) self->closePage();
  }, buttons_);
  close_->setObjectName(QStringLiteral("chat-page-preview-close"));
  report_ = new PreviewIconButton(kReportGlyph, pickText(table, u"Report", u"举报"), [self] {
    if (self && self->inputs_.onReport) self->inputs_.onReport();
  }, buttons_);
  report_->setObjectName(QStringLiteral("chat-page-preview-report"));
  save_ = new PreviewIconButton(kSaveGlyph, pickText(table, u"Save image", u"保存图片"), [self] {
    if (self) launch(self->save(), QString::fromLatin1(kTag));
  }, buttons_);
  save_->setObjectName(QStringLiteral("chat-page-preview-save-image"));
  row->addWidget(close_);
  // The stretch keeps close at the left edge and pushes report and save to the right.
  row->addStretch(1);
  row->addWidget(report_);
  row->addWidget(save_);
  stack_->addWidget(imagePage_);

  // The hidden form: an empty page frame with its back button.
  hiddenPage_ = new PageScaffold(stack_);
  hiddenPage_->setAppBar(new AppBar(QString(), hiddenPage_));
  auto* body = new QWidget(hiddenPage_);
  auto* bodyLayout = new QVBoxLayout(body);
  hiddenNotice_ = new QLabel(body);
  hiddenNotice_->setObjectName(QStringLiteral("chat-page-preview-hidden"));
  hiddenNotice_->setTextFormat(Qt::PlainText);
  hiddenNotice_->setWordWrap(true);
  hiddenNotice_->setAlignment(Qt::AlignCenter);
  bodyLayout->addStretch(1);
  bodyLayout->addWidget(hiddenNotice_, 0, Qt::AlignCenter);
  PendingMessageVisibility::Options pending;
  pending.onRetry = [self] {
    if (self && self->controller_) self->controller_->refresh();
  };
  pending_ = new PendingMessageVisibility(std::move(pending), body);
  bodyLayout->addWidget(pending_, 0, Qt::AlignCenter);
  bodyLayout->addStretch(1);
  hiddenPage_->setBody(body);
  stack_->addWidget(hiddenPage_);

  relabel();
  // Both calls need all the widgets above. No controller has been looked up yet, so the image page
  // is the one that starts in front.
  refresh();
}

bool GeneratedImagePreviewDialog::showsImage() const { return stack_->currentWidget() == imagePage_; }

bool GeneratedImagePreviewDialog::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::LanguageChange) relabel();
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
    // Made before it joined the window: its language is known once it is under the navigator.
    relabel();
    // Follows the hidden set of the nearest report scope while open.
    ReportedContentController* controller = ContentReportScope::controllerOf(this);
    // Several events lead here with the same controller, and connecting again each time would run
    // refresh() more than once per change. A different controller is disconnected before the new
    // one is followed.
    if (controller != controller_.data()) {
      if (controller_) disconnect(controller_, nullptr, this, nullptr);
      controller_ = controller;
      if (controller) connect(controller, &ReportedContentController::changed, this, [this] { refresh(); });
    }
    refresh();
  }
  return handled;
}

void GeneratedImagePreviewDialog::relabel() {
  const AppStrings& table = strings(this);
  close_->setToolTip(table.close);
  close_->setAccessibleName(table.close);
  const QString report = pickText(table, u"Report", u"举报");
  report_->setToolTip(report);
  report_->setAccessibleName(report);
  const QString save = pickText(table, u"Save image", u"保存图片");
  save_->setToolTip(save);
  save_->setAccessibleName(save);
  hiddenNotice_->setText(pickText(table, u"This response has been hidden. Thank you for your report; it will be reviewed.",
                                  u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。"));
}

// There are three outcomes: the image when there is no controller or the key is not hidden, the
// notice when the key is known to be hidden, and the pending widget with its retry when it is
// hidden but not yet known to be.
void GeneratedImagePreviewDialog::refresh() {
  const QStringList keys{inputs_.visibilityKey};
  if (controller_ && controller_->isHidden(keys)) {
    const bool known = controller_->isKnownHidden(keys);
    hiddenNotice_->setVisible(known);
    pending_->setVisible(!known);
    stack_->setCurrentWidget(hiddenPage_);
  } else {
    stack_->setCurrentWidget(imagePage_);
  }
  save_->setEnabled(!saving_);
  save_->setBusy(saving_);
  placeButtons();
}

void GeneratedImagePreviewDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

void GeneratedImagePreviewDialog::placeButtons() {
  if (!buttons_) return;
  // A page 400 wide gives a row of 380, with 10 free on each side. Below 20 the width stops at 0
  // instead of going negative.
  const int w = std::max(0, imagePage_->width() - 2 * kEdge);
  buttons_->setGeometry(kEdge, kEdge, w, PreviewIconButton::kSize);
  // Keeps the row above the image, which fills the same page.
  buttons_->raise();
}

void GeneratedImagePreviewDialog::paintEvent(QPaintEvent*) {
  if (!showsImage()) return;
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

void GeneratedImagePreviewDialog::closePage() {
  if (Navigator* navigator = Navigator::maybeOf(this)) {
    // Popping is right only while this page is on top. With another route above it, a pop would
    // close that one, so the page's own route is removed instead. Without a navigator or a route
    // nothing happens.
    if (Route* route = Navigator::routeOf(this); route && navigator->currentRoute() == route) {
      navigator->pop();
    } else if (route) {
      navigator->removeRoute(route);
    }
  }
}

QCoro::Task<void> GeneratedImagePreviewDialog::save() {
  // A second press during a running save is ignored, as is a press when no save callback was
  // given.
  if (saving_ || !inputs_.onSave) co_return;
  QPointer<GeneratedImagePreviewDialog> self(this);
  saving_ = true;
  refresh();
  // Copied into the coroutine because closing the page destroys inputs_ while the callback may
  // still be running.
  std::function<QCoro::Task<void>()> onSave = inputs_.onSave;
  std::exception_ptr failure;
  try {
    co_await onSave();
  } catch (...) {
    // The failure is held back so that the button leaves its busy state first.
    failure = std::current_exception();
  }
  if (self) {
    saving_ = false;
    refresh();
  }
  // Passed on even when the page is gone, so whoever started the save still learns that it failed.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vorlix
