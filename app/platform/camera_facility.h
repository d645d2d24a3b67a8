#pragma once
// The device's cameras as the object scanner uses them: list them, make a controller per camera
// (medium resolution, no audio), start it, light and focus it, take a picture, show its preview
// and release it. The desktop form runs on Qt Multimedia; tests give their own facility.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace vorlix {

enum class CameraLensDirection { front, back, external };

struct CameraDescription {
  QString id;
  QString name;
  CameraLensDirection lensDirection = CameraLensDirection::external;
};

// A camera failure: a code ("CameraAccessDenied", "TorchUnsupported", ...) and a description.
// Failures Qt reports without telling them apart carry the generic code "CameraError".
class CameraException : public std::runtime_error {
 public:
  CameraException(QString code, QString description)
      : std::runtime_error((code + QStringLiteral(": ") + description).toStdString()),
        code_(std::move(code)),
        description_(std::move(description)) {}

  const QString& code() const { return code_; }
  const QString& description() const { return description_; }

  static constexpr char kGeneric[] = "CameraError";

 private:
  QString code_;
  QString description_;
};

enum class CameraFlashMode { off, torch };

// A taken picture: the file's name, its MIME type when the camera says one, and its bytes.
struct CapturedCameraFile {
  QString name;
  std::optional<QString> mimeType;
  QByteArray bytes;
};

// One camera in use. Every operation may fail with a CameraException.
class CameraController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual QCoro::Task<void> initialize() = 0;
  virtual bool isInitialized() const = 0;
  virtual QCoro::Task<void> setFlashMode(CameraFlashMode mode) = 0;
  // Automatic focus and exposure.
  virtual QCoro::Task<void> setAutoFocus() = 0;
  virtual QCoro::Task<void> setAutoExposure() = 0;
  // Points in normalised coordinates (0..1 both ways).
  virtual QCoro::Task<void> setFocusPoint(QPointF point) = 0;
  virtual QCoro::Task<void> setExposurePoint(QPointF point) = 0;
  virtual QCoro::Task<CapturedCameraFile> takePicture() = 0;
  virtual bool canStreamImages() const = 0;
  // Stops the camera; the controller is unusable afterwards.
  virtual QCoro::Task<void> release() = 0;
  // The live picture, a new widget owned by `parent`.
  virtual QWidget* preview(QWidget* parent) = 0;
};

class CameraFacility {
 public:
  virtual ~CameraFacility() = default;

  virtual QCoro::Task<QList<CameraDescription>> availableCameras() = 0;
  // A controller for `camera` at the medium resolution preset (nearest 1280 x 720), without
  // audio; not started yet.
  virtual std::unique_ptr<CameraController> createController(const CameraDescription& camera) = 0;

  // Qt Multimedia's cameras (GStreamer over V4L2 on Linux).
  static CameraFacility& system();
};

}  // namespace vorlix
