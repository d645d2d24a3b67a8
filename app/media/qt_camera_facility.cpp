#include "app/platform/camera_facility.h"
#include "app/platform/system/temporary_files.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMimeDatabase>
#include <QPointer>
#include <QTemporaryDir>
#include <QVideoWidget>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace vorlix {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
constexpr auto kCaptureTimeout = 15s;
constexpr auto kStep = 20ms;

CameraException generic(const QString& description) {
  return CameraException(QString::fromLatin1(CameraException::kGeneric), description);
}

CameraLensDirection directionOf(QCameraDevice::Position position) {
  switch (position) {
    case QCameraDevice::FrontFace:
      return CameraLensDirection::front;
    case QCameraDevice::BackFace:
      return CameraLensDirection::back;
    default:
      return CameraLensDirection::external;
  }
}

// The "medium" preset: the format whose size is nearest 1280 x 720.
QCameraFormat mediumFormat(const QCameraDevice& device) {
  QCameraFormat best;
  qint64 bestDistance = -1;
  for (const QCameraFormat& format : device.videoFormats()) {
    const QSize size = format.resolution();
    const qint64 distance = std::llabs(static_cast<qint64>(size.width()) * size.height() - 1280LL * 720LL);
    if (bestDistance < 0 || distance < bestDistance) {
      best = format;
      bestDistance = distance;
    }
  }
  return best;
}

class QtCameraController final : public CameraController {
 public:
  explicit QtCameraController(QCameraDevice device) : device_(std::move(device)) {}
  ~QtCameraController() override { stop(); }

  QCoro::Task<void> initialize() override {
    if (!camera_) {
      camera_ = new QCamera(device_, this);
      const QCameraFormat format = mediumFormat(device_);
      if (!format.isNull()) camera_->setCameraFormat(format);
      capture_ = new QImageCapture(this);
      session_.setCamera(camera_);
      session_.setImageCapture(capture_);
    }
    QPointer<QtCameraController> self(this);
    camera_->start();
    QElapsedTimer clock;
    clock.start();
    while (self && camera_ && !camera_->isActive() && camera_->error() == QCamera::NoError) {
      if (clock.elapsed() > std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout).count()) throw generic(QStringLiteral("The camera did not start."));
      co_await QCoro::sleepFor(kStep);
    }
    if (!self || !camera_) throw generic(QStringLiteral("The camera was released."));
    if (camera_->error() != QCamera::NoError) throw generic(camera_->errorString());
  }

  bool isInitialized() const override { return camera_ && camera_->isActive(); }

  QCoro::Task<void> setFlashMode(CameraFlashMode mode) override {
    requireCamera();
    if (mode == CameraFlashMode::torch) {
      if (!camera_->isTorchModeSupported(QCamera::TorchOn)) {
        throw CameraException(QStringLiteral("TorchUnsupported"), QStringLiteral("The camera has no torch."));
      }
      camera_->setTorchMode(QCamera::TorchOn);
    } else {
      if (camera_->isTorchModeSupported(QCamera::TorchOff)) camera_->setTorchMode(QCamera::TorchOff);
      if (camera_->isFlashModeSupported(QCamera::FlashOff)) camera_->setFlashMode(QCamera::FlashOff);
    }
    co_return;
  }

  QCoro::Task<void> setAutoFocus() override {
    requireCamera();
    if (camera_->isFocusModeSupported(QCamera::FocusModeAuto)) camera_->setFocusMode(QCamera::FocusModeAuto);
    co_return;
  }

  QCoro::Task<void> setAutoExposure() override {
    requireCamera();
    if (camera_->isExposureModeSupported(QCamera::ExposureAuto)) camera_->setExposureMode(QCamera::ExposureAuto);
    co_return;
  }

  QCoro::Task<void> setFocusPoint(QPointF point) override {
    requireCamera();
    if (camera_->supportedFeatures().testFlag(QCamera::Feature::CustomFocusPoint)) camera_->setCustomFocusPoint(point);
    co_return;
  }

  // Qt offers no exposure point; the focus point is all there is.
  QCoro::Task<void> setExposurePoint(QPointF) override {
    requireCamera();
    co_return;
  }

  QCoro::Task<CapturedCameraFile> takePicture() override {
    requireCamera();
    if (!folder_) folder_ = std::make_unique<QTemporaryDir>(instanceTemporaryFolder() + QStringLiteral("/vorlix-camera-XXXXXX"));
    if (!folder_->isValid()) throw generic(QStringLiteral("No folder for the picture."));
    const QString name = QStringLiteral("capture-%1.jpg").arg(++captures_);
    const QString path = folder_->filePath(name);
    struct Outcome {
      bool done = false;
      QString savedPath;
      QString error;
    };
    auto outcome = std::make_shared<Outcome>();
    QPointer<QtCameraController> self(this);
    const QMetaObject::Connection saved =
        connect(capture_, &QImageCapture::imageSaved, this, [outcome](int, const QString& file) {
          outcome->done = true;
          outcome->savedPath = file;
        });
    const QMetaObject::Connection failed =
        connect(capture_, &QImageCapture::errorOccurred, this,
                [outcome](int, QImageCapture::Error, const QString& text) {
                  outcome->done = true;
                  outcome->error = text.isEmpty() ? QStringLiteral("The picture failed.") : text;
                });
    capture_->captureToFile(path);
    QElapsedTimer clock;
    clock.start();
    while (self && !outcome->done && clock.elapsed() < std::chrono::duration_cast<std::chrono::milliseconds>(kCaptureTimeout).count()) co_await QCoro::sleepFor(kStep);
    if (self) {
      disconnect(saved);
      disconnect(failed);
    }
    if (!self) throw generic(QStringLiteral("The camera was released."));
    if (!outcome->done) throw generic(QStringLiteral("The picture took too long."));
    if (!outcome->error.isEmpty()) throw generic(outcome->error);
    QFile file(outcome->savedPath.isEmpty() ? path : outcome->savedPath);
    if (!file.open(QIODevice::ReadOnly)) throw generic(QStringLiteral("The picture could not be read."));
    CapturedCameraFile out;
    out.name = QFileInfo(file.fileName()).fileName();
    out.mimeType = QMimeDatabase().mimeTypeForFile(file.fileName(), QMimeDatabase::MatchExtension).name();
    out.bytes = file.readAll();
    file.close();
    file.remove();
    co_return out;
  }

  bool canStreamImages() const override { return false; }

  QCoro::Task<void> release() override {
    stop();
    co_return;
  }

  QWidget* preview(QWidget* parent) override {
    auto* view = new QVideoWidget(parent);
    session_.setVideoOutput(view);
    return view;
  }

 private:
  void requireCamera() const {
    if (!camera_) throw generic(QStringLiteral("The camera is not started."));
  }
  void stop() {
    if (!camera_) return;
    camera_->stop();
    session_.setCamera(nullptr);
    session_.setImageCapture(nullptr);
    delete capture_;
    delete camera_;
    capture_ = nullptr;
    camera_ = nullptr;
  }

  QCameraDevice device_;
  QMediaCaptureSession session_;
  QCamera* camera_ = nullptr;
  QImageCapture* capture_ = nullptr;
  std::unique_ptr<QTemporaryDir> folder_;
  int captures_ = 0;
};

class QtCameraFacility final : public CameraFacility {
 public:
  QCoro::Task<QList<CameraDescription>> availableCameras() override {
    QList<CameraDescription> out;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
      out.append({QString::fromUtf8(device.id()), device.description(), directionOf(device.position())});
    }
    co_return out;
  }

  std::unique_ptr<CameraController> createController(const CameraDescription& camera) override {
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
      if (QString::fromUtf8(device.id()) == camera.id) return std::make_unique<QtCameraController>(device);
    }
    throw generic(QStringLiteral("The camera is gone."));
  }
};

}  // namespace

}  // namespace vorlix

// What the app opens the media module for (CameraFacility::system in
// app/platform/camera_facility.cpp).
extern "C" Q_DECL_EXPORT vorlix::CameraFacility* vorlixSystemCameraFacility() {
  static vorlix::QtCameraFacility facility;
  return &facility;
}
