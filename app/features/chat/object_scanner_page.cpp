/*
 * Runs a camera page that photographs an object, sends the picture off for recognition and shows
 * the answers as labels over the live view. The page's state lives in a few members, and repaint()
 * copies all of it to the widgets, so each step changes members first and then calls repaint().
 * Camera work runs in coroutines that can overlap: cameraGeneration_ tells a run that a newer one
 * has replaced it, and a QPointer tells it that the page is gone. Both have to be checked after a
 * co_await before the page is touched. A photo goes from takePicture() to recognize(), then into
 * labelSlots_ and on to the overlay.
 */
#include "app/features/chat/object_scanner_page.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/chat/object_recognition_views.h"
#include "app/platform/app_modal.h"
#include "app/platform/camera_facility.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[object-scanner]");
constexpr char32_t kCloseGlyph = 0xE1B2;   // x
constexpr char32_t kTorchOnGlyph = 0xE0D3;   // flashlight
constexpr char32_t kTorchOffGlyph = 0xE0D4;  // flashlight-off
constexpr char32_t kCameraGlyph = 0xE064;  // camera
constexpr char32_t kAlertGlyph = 0xE193;   // triangle-alert
constexpr char32_t kRetryGlyph = 0xE145;   // refresh-cw

// A 48 x 48 round button: white icon on black at 46 %, 30 % white when disabled.
QToolButton* scannerButton(char32_t glyph, const QString& key, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(key);
  button->setFixedSize(48, 48);
  button->setIcon(AppIcon::icon(glyph, QColor(Qt::white)));
  button->setIconSize(QSize(22, 22));
  // The radius is half of the 48 px side, which makes a circle. Alpha counts to 255 here, so 117
  // is the 46 % and 77 the 30 %.
  button->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,117); border: none; border-radius: 24px; }"
                                       "QToolButton:disabled { color: rgba(255,255,255,77); }"));
  return button;
}

// The frame the object is aimed into: 82 % wide, 54 % high, rounded 24, white at 70 %.
class TargetGuide : public QWidget {
 public:
  explicit TargetGuide(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("object-scanner-guide"));
    // The guide covers the whole page above the camera area, so without this it would take the
    // presses meant for Retry.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // On a page of 400 by 800 the frame is 328 by 432 with its corner at (36, 184), which centres
    // it.
    const QSizeF size(width() * 0.82, height() * 0.54);
    const QRectF frame(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QColor colour(Qt::white);
    colour.setAlphaF(0.7);
    painter.setPen(QPen(colour, 2));
    painter.drawRoundedRect(frame, 24, 24);
  }
};

}  // namespace

// The three access codes share one text because the remedy is the same. A code not listed here,
// such as the "StartFailed" set by initializeCamera(), gets the general text, so new codes need no
// change to be shown.
QString objectScannerCameraErrorMessage(bool chinese, const QString& code) {
  if (code == u"CameraAccessDenied" || code == u"CameraAccessDeniedWithoutPrompt" ||
      code == u"CameraAccessRestricted") {
    return chinese ? QStringLiteral("无法访问摄像头，请在系统设置中允许摄像头权限。")
                   : QStringLiteral("Camera access is denied. Allow camera access in system settings.");
  }
  if (code == u"NoCamera") return chinese ? QStringLiteral("未找到可用摄像头。") : QStringLiteral("No camera is available.");
  return chinese ? QStringLiteral("无法启动摄像头，请稍后重试。") : QStringLiteral("Could not start the camera. Please try again.");
}

// The camera's own type wins if it is an image type, and is normalised on the way: " IMAGE/HEIC "
// becomes "image/heic". Anything else is ignored in favour of the file name, so
// "application/octet-stream" with "A.PNG" gives "image/png". A name that decides nothing, an empty
// one included, counts as JPEG.
QString objectScannerMimeType(const QString& fileName, const std::optional<QString>& mimeType) {
  if (mimeType) {
    const QString own = mimeType->trimmed().toLower();
    if (own.startsWith(QLatin1String("image/"))) return own;
  }
  const QString name = fileName.toLower();
  if (name.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
  if (name.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
  return QStringLiteral("image/jpeg");
}

// All layers share one grid cell, and a widget created later lies above an earlier one, so the
// order of the numbered sections is the stacking order. cameras is kept as a pointer and must
// outlive the page; lifecycle may be null, and then the camera does not follow the application's
// state.
ObjectScannerPage::ObjectScannerPage(RecognizeObject recognizeObject, CameraFacility& cameras, AppLifecycle* lifecycle,
                                     QWidget* parent)
    : QWidget(parent), recognizeObject_(std::move(recognizeObject)), cameras_(&cameras), lifecycle_(lifecycle) {
  setObjectName(QStringLiteral("object-scanner"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  setPalette(palette);
  // The camera view is black in both themes: its texts and the outlined Retry are white.
  // A palette set here does not reach children under the application's style sheet, so a
  // sheet of the page's own says it.
  setStyleSheet(QStringLiteral(
      "#object-scanner QLabel { color: white; }"
      "#object-scanner QPushButton#object-scanner-retry { color: white; background: transparent; "
      "border: 1px solid rgba(255,255,255,153); border-radius: 20px; padding: 8px 20px; }"
      "#object-scanner QPushButton#object-scanner-retry:hover { background: rgba(255,255,255,31); }"
      "#object-scanner QPushButton#object-scanner-retry:pressed { background: rgba(255,255,255,41); }"
      "#object-scanner QProgressBar#object-scanner-progress { background: rgba(255,255,255,61); border: none; "
      "border-radius: 2px; }"
      "#object-scanner QProgressBar#object-scanner-progress::chunk { background: white; border-radius: 2px; }"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);

  // 1. The camera area.
  cameraArea_ = new QStackedWidget(this);
  // repaint() picks these pages by number, which is the order of the addWidget calls: 0 the error,
  // 1 the spinner, 2 the preview. Inserting a page in between would shift them.
  auto* errorBox = new QWidget(cameraArea_);
  auto* errorColumn = new QVBoxLayout(errorBox);
  errorColumn->addStretch(1);
  auto* alert = new QLabel(errorBox);
  alert->setPixmap(AppIcon::icon(kAlertGlyph, QColor(Qt::white)).pixmap(42, 42));
  errorColumn->addWidget(alert, 0, Qt::AlignHCenter);
  errorText_ = new QLabel(errorBox);
  errorText_->setObjectName(QStringLiteral("object-scanner-error"));
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setWordWrap(true);
  errorColumn->addWidget(errorText_);
  retry_ = new QPushButton(AppIcon::icon(kRetryGlyph, QColor(Qt::white)), QString(), errorBox);
  retry_->setObjectName(QStringLiteral("object-scanner-retry"));
  setButtonVariant(retry_, ButtonVariant::outlined);
  // Retry goes through the whole start again, which also clears the error and makes any attempt
  // still running obsolete.
  connect(retry_, &QPushButton::clicked, this, [this] { launch(initializeCamera(), kTag); });
  errorColumn->addWidget(retry_, 0, Qt::AlignHCenter);
  errorColumn->addStretch(1);
  cameraArea_->addWidget(errorBox);
  auto* spinnerBox = new QWidget(cameraArea_);
  auto* startSpinner = new ProgressSpinner(36, spinnerBox);
  startSpinner->setColor(Qt::white);
  startSpinner_ = startSpinner;
  startSpinner_->setObjectName(QStringLiteral("object-scanner-starting"));
  auto* spinnerLayout = new QVBoxLayout(spinnerBox);
  spinnerLayout->addWidget(startSpinner_, 0, Qt::AlignCenter);
  cameraArea_->addWidget(spinnerBox);
  previewBox_ = new QWidget(cameraArea_);
  previewBox_->setObjectName(QStringLiteral("object-scanner-preview"));
  // Stays empty until repaint() puts the controller's preview widget in it; the zero margins let
  // the picture reach the edges.
  new QVBoxLayout(previewBox_);
  previewBox_->layout()->setContentsMargins(0, 0, 0, 0);
  cameraArea_->addWidget(previewBox_);
  grid->addWidget(cameraArea_, 0, 0);

  // 2. The target guide.
  guide_ = new TargetGuide(this);
  grid->addWidget(guide_, 0, 0);

  // 3. The top bar.
  auto* top = new QWidget(this);
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(12, 12, 12, 12);
  close_ = scannerButton(kCloseGlyph, QStringLiteral("object-scanner-close"), top);
  connect(close_, &QToolButton::clicked, this, [this] {
    // Tested so that a press landing while another route, such as the details sheet, is on top
    // does not close that one.
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
  });
  topRow->addWidget(close_);
  title_ = new QLabel(top);
  title_->setObjectName(QStringLiteral("object-scanner-title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  topRow->addWidget(title_, 1);
  torch_ = scannerButton(kTorchOffGlyph, QStringLiteral("object-scanner-torch"), top);
  // A checkable button flips itself before clicked is emitted. The look is therefore ahead of the
  // camera until toggleTorch() finishes and repaint() sets it from torchEnabled_.
  torch_->setCheckable(true);
  // On: the lit glyph, black on a white disc; off: the crossed-out glyph on the dark disc.
  torch_->setStyleSheet(torch_->styleSheet() +
                        QStringLiteral("QToolButton:checked { background: white; }"));
  connect(torch_, &QToolButton::clicked, this, [this] { launch(toggleTorch(), kTag); });
  topRow->addWidget(torch_);
  grid->addWidget(top, 0, 0, Qt::AlignTop);

  // 4. The capture controls.
  auto* controls = new QWidget(this);
  controls->setObjectName(QStringLiteral("object-scanner-controls"));
  controls->setAutoFillBackground(true);
  QPalette dim = controls->palette();
  // Black at 184 of 255, about 72 %, so the camera picture still shows faintly behind the
  // controls.
  dim.setColor(QPalette::Window, QColor(0, 0, 0, 184));
  controls->setPalette(dim);
  auto* controlColumn = new QVBoxLayout(controls);
  controlColumn->setContentsMargins(16, 12, 16, 20);
  controlColumn->setSpacing(12);
  status_ = new QLabel(controls);
  status_->setObjectName(QStringLiteral("object-scanner-status"));
  status_->setTextFormat(Qt::PlainText);
  status_->setAlignment(Qt::AlignCenter);
  status_->setFont(bold);
  controlColumn->addWidget(status_);
  progress_ = new QProgressBar(controls);
  progress_->setObjectName(QStringLiteral("object-scanner-progress"));
  progress_->setFixedSize(210, 4);
  progress_->setTextVisible(false);
  controlColumn->addWidget(progress_, 0, Qt::AlignHCenter);
  shutter_ = new QToolButton(controls);
  shutter_->setObjectName(QStringLiteral("object-scanner-manual-capture"));
  shutter_->setFixedSize(68, 68);
  shutter_->setIcon(AppIcon::icon(kCameraGlyph, QColor(Qt::black)));
  shutter_->setStyleSheet(QStringLiteral("QToolButton { background: white; border: 5px solid rgba(255,255,255,179);"
                                         " border-radius: 34px; }"));
  connect(shutter_, &QToolButton::clicked, this, [this] { launch(takePicture(), kTag); });
  // A child of the shutter and not in any layout, so it is placed by hand: (68 - 24) / 2 puts it
  // 22 from the left and top.
  auto* shutterSpinner = new ProgressSpinner(24, shutter_);
  shutterSpinner->setColor(Qt::black);
  shutterSpinner_ = shutterSpinner;
  shutterSpinner_->setObjectName(QStringLiteral("object-scanner-capturing"));
  shutterSpinner_->move((68 - 24) / 2, (68 - 24) / 2);
  shutterSpinner_->hide();
  controlColumn->addWidget(shutter_, 0, Qt::AlignHCenter);
  grid->addWidget(controls, 0, 0, Qt::AlignBottom);

  // 5. The labels: one chip per slot, updated in place as answers arrive.
  QPointer<ObjectScannerPage> self(this);
  labels_ = new ObjectRecognitionLabelsOverlay(
      {}, QString(),
      [self](const ObjectRecognitionLabelEntry& entry) {
        // showRecognitionDetails() takes the entry by value, so the task has its own copy even if
        // a new answer overwrites the slot while the sheet is open.
        if (self) launch(self->showRecognitionDetails(entry), kTag);
      },
      this);
  labels_->hide();
  grid->addWidget(labels_, 0, 0, Qt::AlignTop);
  // The labels layer spans the top bar's strip (its tags start below it): the bar stays on top,
  // so close and the flashlight still take a press once a label shows.
  top->raise();

  if (lifecycle_) connect(lifecycle_, &AppLifecycle::stateChanged, this, &ObjectScannerPage::lifecycleChanged);
  // This is the page's own repaint(), which hides QWidget::repaint(): it refreshes texts, icons
  // and visibility from the state. It uses nearly every widget made above, so it cannot be called
  // earlier.
  repaint();
  launch(initializeCamera(), kTag);
}

// A destructor cannot await, so the release is handed to a task that owns the controller and needs
// nothing from the page. Raising both numbers marks all runs still waiting as out of date.
ObjectScannerPage::~ObjectScannerPage() {
  ++recognitionGeneration_;
  ++cameraGeneration_;
  std::shared_ptr<CameraController> old = std::move(controller_);
  if (old) releaseDetached(std::move(old));
}

void ObjectScannerPage::releaseDetached(std::shared_ptr<CameraController> controller) {
  // The task holds the controller until the release is done.
  struct Hold {
    // Static, with the controller as a by-value parameter: the coroutine's frame holds the
    // reference, not the page or a lambda that ends with this call.
    static QCoro::Task<void> run(std::shared_ptr<CameraController> c) { co_await c->release(); }
  };
  launch(Hold::run(std::move(controller)), kTag);
}

// The two capture codes come from takePicture() and are worded here; the rest are start failures
// and go to the shared function. Since the text is built on each call, a change of language also
// changes an error already on screen.
std::optional<QString> ObjectScannerPage::cameraError() const {
  if (!cameraErrorCode_) return std::nullopt;
  const QString& code = *cameraErrorCode_;
  if (code == u"CaptureTooLarge") return text(u"图片或附件不能超过 6 MB。", u"Images and attachments must be 6 MB or smaller.");
  if (code == u"CaptureFailed") return text(u"拍摄失败，请重新拍摄。", u"Capture failed. Please try again.");
  return objectScannerCameraErrorMessage(chinese(), code);
}

bool ObjectScannerPage::chinese() const { return strings(this).isChinese(); }

QString ObjectScannerPage::text(const char16_t* zh, const char16_t* en) const {
  return chinese() ? QString::fromUtf16(zh) : QString::fromUtf16(en);
}

void ObjectScannerPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The strings are looked up through the widget's surroundings, and showObjectScanner() builds
  // the page without a parent. The texts are therefore set again once the page is put in place, as
  // well as on a language change.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) repaint();
}

// ---- the camera ----

QCoro::Task<void> ObjectScannerPage::initializeCamera() {
  // Taking a new number makes every earlier start obsolete: those runs find a different value
  // after their next check, release what they opened and leave the state to this one.
  const int generation = ++cameraGeneration_;
  readinessDetector_.reset();
  QPointer<ObjectScannerPage> self(this);
  initializing_ = true;
  capturing_ = false;
  cameraErrorCode_.reset();
  autoCaptureUnavailable_ = false;
  readinessHint_ = CaptureReadinessHint::scanning;
  repaint();
  // The old camera is released before a new one is opened. The argument has to be false: true
  // would raise the number again, and this run would then take itself for an obsolete one.
  co_await disposeCamera(false);
  if (!self) co_return;
  std::exception_ptr failure;
  std::optional<QString> failureCode;
  try {
    // Copied out of the page so that the calls after a co_await do not need to go through a
    // member.
    CameraFacility* cameras = cameras_;
    const QList<CameraDescription> list = co_await cameras->availableCameras();
    if (!self) co_return;
    // Having no camera is turned into an exception so that it takes the same way out as a failed
    // start, with its code kept for the text.
    if (list.isEmpty()) throw CameraException(QStringLiteral("NoCamera"), QStringLiteral("No camera is available."));
    // The first camera is the fallback and the first back-facing one wins: a list of front, back,
    // back gives the second entry, a list with only a front camera gives that.
    CameraDescription chosen = list.front();
    for (const CameraDescription& camera : list) {
      if (camera.lensDirection == CameraLensDirection::back) {
        chosen = camera;
        break;
      }
    }
    // Shared ownership lets a coroutine keep using the controller across a co_await after the page
    // has let go of it.
    std::shared_ptr<CameraController> controller(cameras->createController(chosen).release());
    co_await controller->initialize();
    // Opening takes time, and the page may have closed or started over meanwhile. The controller
    // is not stored in the page yet, so no one else would release it.
    if (!self || self->cameraGeneration_ != generation) {
      co_await controller->release();
      co_return;
    }
    self->controller_ = controller;
    // The first refusal skips the calls that follow it: if the flash cannot be set, focus and
    // exposure keep the modes they have.
    try {
      co_await controller->setFlashMode(CameraFlashMode::off);
      co_await controller->setAutoFocus();
      co_await controller->setAutoExposure();
    } catch (const CameraException&) {
      // Flash and automatic modes are a nicety; the camera runs without them.
    }
    // The same question again after three more waits. controller_ is cleared only if it is still
    // this one, because a newer run may already have stored its own there.
    if (!self || self->cameraGeneration_ != generation) {
      if (self && self->controller_ == controller) self->controller_.reset();
      co_await controller->release();
      co_return;
    }
    // Must be false before repaint(), which otherwise keeps showing the spinner although the
    // camera is live.
    self->initializing_ = false;
    self->repaint();
    co_await self->startImageAnalysis(controller);
  } catch (const CameraException& e) {
    failure = std::current_exception();
    failureCode = e.code();
  } catch (...) {
    failure = std::current_exception();
  }
  // Only the run that is still current may report its failure; an error from a replaced one would
  // cover the camera that took its place.
  if (!failure || !self || self->cameraGeneration_ != generation) co_return;
  self->initializing_ = false;
  // Kept as the code: the text is picked when shown, in the language of that moment.
  self->cameraErrorCode_ = failureCode.value_or(QStringLiteral("StartFailed"));
  self->repaint();
}

QCoro::Task<void> ObjectScannerPage::startImageAnalysis(std::shared_ptr<CameraController> controller) {
  (void)controller->canStreamImages();
  autoCaptureUnavailable_ = true;
  repaint();
  co_return;
}

QCoro::Task<void> ObjectScannerPage::resumeImageAnalysis(std::shared_ptr<CameraController> controller) {
  // The caller has been waiting on the camera, so its controller may have been replaced or closed
  // by now; only the page's current one is taken further.
  if (controller != controller_ || !controller->isInitialized()) co_return;
  co_await startImageAnalysis(std::move(controller));
}

// The controller is taken out of the page before the wait, so during the release the page already
// counts as having no camera, and a second call finds nothing left to release. Pass true to cancel
// a start in progress too; initializeCamera() passes false for its own sake.
QCoro::Task<void> ObjectScannerPage::disposeCamera(bool invalidateInitialization) {
  if (invalidateInitialization) ++cameraGeneration_;
  std::shared_ptr<CameraController> old = std::move(controller_);
  controller_.reset();
  if (old) co_await old->release();
}

// Any state but active gives the camera up, including merely inactive. Coming back is a full new
// start, not a resume, and the labels already collected stay because the slots are not touched.
void ObjectScannerPage::lifecycleChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) {
    launch(initializeCamera(), kTag);
  } else {
    launch(disposeCamera(true), kTag);
  }
}

// ---- capture and recognition ----

QCoro::Task<void> ObjectScannerPage::takePicture() {
  // One picture at a time: a second press while one is being taken does nothing. The shutter stays
  // enabled while the camera is still starting, so a press then ends here too.
  if (capturing_ || !controller_ || !controller_->isInitialized()) co_return;
  // A reference of its own keeps the controller alive during the shot, and is compared with the
  // page's afterwards.
  std::shared_ptr<CameraController> controller = controller_;
  QPointer<ObjectScannerPage> self(this);
  capturing_ = true;
  repaint();
  std::optional<QString> failureCode;
  bool failed = false;
  try {
    try {
      co_await controller->setFocusPoint(QPointF(0.5, 0.5));
      co_await controller->setExposurePoint(QPointF(0.5, 0.5));
    } catch (const CameraException&) {
      // Aiming is a nicety; the picture is taken anyway.
    }
    CapturedCameraFile file = co_await controller->takePicture();
    // Thrown so that an empty picture is handled like a camera failure. Its code is not one that
    // the code below tells apart, so the user reads the general "Capture failed" text.
    if (file.bytes.isEmpty()) throw CameraException(QStringLiteral("EmptyCapture"), QStringLiteral("The captured image is empty."));
    // A picture of exactly kMaxCaptureBytes still passes; one byte more is refused before anything
    // is sent.
    if (file.bytes.size() > kMaxCaptureBytes) {
      throw CameraException(QStringLiteral("CaptureTooLarge"), QStringLiteral("The captured image is too large."));
    }
    CapturedObjectImage image{file.bytes, objectScannerMimeType(file.name, file.mimeType)};
    // The camera was given up or replaced during the shot, so the picture is dropped. capturing_
    // is left as it is, since initializeCamera() clears it at the next start.
    if (!self || self->controller_ != controller) co_return;
    self->readinessDetector_.reset();
    self->capturing_ = false;
    self->cameraErrorCode_.reset();
    self->readinessHint_ = CaptureReadinessHint::scanning;
    self->repaint();
    // Launched and not awaited, so the shutter is free again while the answer is on its way.
    // Several photos can be waiting at once, and their labels appear in the order of the answers,
    // not of the shots.
    launch(self->recognize(std::move(image)), kTag);
    co_await self->resumeImageAnalysis(controller);
  } catch (const CameraException& e) {
    failed = true;
    failureCode = e.code();
  } catch (...) {
    failed = true;
  }
  if (!failed || !self) co_return;
  self->readinessDetector_.reset();
  self->capturing_ = false;
  // Failures are reduced to two codes: a picture that is too large has a remedy worth telling,
  // while all the others read as a failed capture. An exception without a code falls under the
  // second, as the empty optional equals no string.
  self->cameraErrorCode_ =
      failureCode == QStringLiteral("CaptureTooLarge") ? QStringLiteral("CaptureTooLarge") : QStringLiteral("CaptureFailed");
  self->repaint();
  co_await self->resumeImageAnalysis(controller);
}

// The image is held by value for the whole wait, since it is needed twice: for the request, and
// afterwards in the label's entry for the details sheet.
QCoro::Task<void> ObjectScannerPage::recognize(CapturedObjectImage image) {
  const int generation = recognitionGeneration_;
  QPointer<ObjectScannerPage> self(this);
  // The language tag: language and region joined by a hyphen.
  QString tag = locale().name().replace(u'_', u'-');
  // A locale of zh_CN is sent as "zh-CN". Qt's neutral C locale is named "C", which is no language
  // tag, so it goes out as English.
  if (tag == u"C") tag = QStringLiteral("en");
  // Copied so that the function, with whatever it has captured, lasts until its answer is in even
  // if the page closes first.
  RecognizeObject recognizeObject = recognizeObject_;
  std::optional<ObjectRecognitionResult> result;
  try {
    result = co_await recognizeObject(image.bytes, image.mimeType, std::move(tag));
  } catch (...) {
    // A photo without an answer simply gets no label.
  }
  // A failed request, a closed page and a changed generation all end silently here, before the
  // label slots are touched.
  if (!result || !self || self->recognitionGeneration_ != generation) co_return;
  self->labelSlots_.add({std::move(*result), std::move(image)});
  self->repaint();
}

QCoro::Task<void> ObjectScannerPage::toggleTorch() {
  if (!controller_ || !controller_->isInitialized()) co_return;
  std::shared_ptr<CameraController> controller = controller_;
  QPointer<ObjectScannerPage> self(this);
  // Worked out from the stored state and not from the button, which has already flipped itself by
  // the time this runs.
  const bool next = !torchEnabled_;
  bool refused = false;
  try {
    co_await controller->setFlashMode(next ? CameraFlashMode::torch : CameraFlashMode::off);
  } catch (const CameraException&) {
    refused = true;
  }
  if (!self) co_return;
  // On a refusal torchEnabled_ keeps its old value, and the repaint() below sets the button back
  // to it.
  if (refused) {
    AppToast::show(self, self->text(u"此设备无法使用补光灯。", u"The flashlight is unavailable on this device."),
                   AppToastTone::error);
  } else {
    self->torchEnabled_ = next;
  }
  self->repaint();
}

QCoro::Task<void> ObjectScannerPage::showRecognitionDetails(ObjectRecognitionLabelEntry entry) {
  // The builder captures a copy of the entry, so the sheet shows the answer that was tapped
  // whenever it gets built.
  AppDialogBuilder builder = [entry](QWidget* parent) -> QWidget* {
    auto* sheet = new ObjectRecognitionDetailsSheet(entry.result, entry.image.bytes, {}, parent);
    // "Scan another" just closes the sheet, which uncovers the scanner beneath it. With the sheet
    // as context the connection ends together with it.
    QObject::connect(sheet, &ObjectRecognitionDetailsSheet::scanAnother, sheet, [sheet] {
      if (Route* route = Navigator::routeOf(sheet); route && route->isCurrent()) route->navigator()->pop();
    });
    return sheet;
  };
  co_await showAppModal(this, std::move(builder));
}

// ---- the screen ----

void ObjectScannerPage::repaint() {
  // A controller can exist without being ready, so both are tested before the preview is asked
  // for.
  const bool live = controller_ && controller_->isInitialized();
  title_->setText(text(u"物品识别", u"Object scanner"));
  close_->setToolTip(strings(this).close);
  close_->setAccessibleName(close_->toolTip());
  torch_->setToolTip(text(u"补光灯", u"Flashlight"));
  torch_->setAccessibleName(torch_->toolTip());
  torch_->setEnabled(controller_ != nullptr);
  torch_->setChecked(torchEnabled_);
  torch_->setIcon(torchEnabled_ ? AppIcon::icon(kTorchOnGlyph, QColor(Qt::black))
                                : AppIcon::icon(kTorchOffGlyph, QColor(Qt::white)));
  // Texts are set on every pass, which is why a language change needs nothing more than a call of
  // this method.
  labels::setPlainText(retry_, strings(this).retry);
  shutter_->setAccessibleName(text(u"手动拍摄", u"Take photo manually"));
  shutter_->setEnabled(!capturing_);
  shutter_->setIcon(capturing_ ? QIcon() : AppIcon::icon(kCameraGlyph, QColor(Qt::black)));
  shutterSpinner_->setVisible(capturing_);

  // The order decides what wins: an error hides even a working camera, then comes the spinner, and
  // the preview shows only when neither applies.
  if (const std::optional<QString> error = cameraError()) {
    errorText_->setText(*error);
    cameraArea_->setCurrentIndex(0);
  } else if (initializing_ || !live) {
    cameraArea_->setCurrentIndex(1);
  } else {
    // This method runs after each small change, so the preview is kept as long as it belongs to
    // the current controller; rebuilding it every time would interrupt the picture. previewOf_ is
    // only compared, never followed.
    if (previewOf_ != controller_.get() || !preview_) {
      delete preview_;
      preview_ = controller_->preview(previewBox_);
      previewBox_->layout()->addWidget(preview_);
      previewOf_ = controller_.get();
    }
    cameraArea_->setCurrentIndex(2);
  }
  // The aiming frame would lie across the error text, so it goes while an error is shown.
  guide_->setVisible(!cameraErrorCode_);

  // Capturing is tested first, so the progress of a shot is reported whether or not automatic
  // capture is available.
  status_->setText(capturing_                 ? text(u"正在捕捉物品…", u"Capturing object…")
                   : autoCaptureUnavailable_ ? text(u"自动捕捉不可用，请点击快门拍摄",
                                                    u"Automatic capture is unavailable. Tap the shutter.")
                                             : text(u"对准物品，缓慢移动也可以", u"Aim at the object — gentle movement is okay"));
  // In Qt a range of 0 to 0 turns the bar into a moving busy indicator, while 0 to 1 with the
  // value 0 draws it empty.
  if (autoCaptureUnavailable_) {
    progress_->setRange(0, 0);
  } else {
    progress_->setRange(0, 1);
    progress_->setValue(0);
  }

  // The labels: the slots' chips are kept and updated, never remade.
  labels_->setEntries(labelSlots_.values(), text(u"点击查看详情", u"Tap for details"));
  labels_->setVisible(!labelSlots_.empty());
}

// The page is built without a parent and handed to the navigator with the push. The task ends when
// the push's own task does, so a caller can await it; cameras and lifecycle have to last as long
// as the page.
QCoro::Task<void> showObjectScanner(QWidget* context, RecognizeObject recognizeObject, CameraFacility& cameras,
                                    AppLifecycle* lifecycle) {
  Navigator& navigator = Navigator::of(context);
  auto* page = new ObjectScannerPage(std::move(recognizeObject), cameras, lifecycle);
  RouteSettings settings;
  settings.name = QStringLiteral("object-scanner");
  QCoro::Task<QVariant> pushed = navigator.push(page, settings);
  co_await std::move(pushed);
}

}  // namespace vorlix
