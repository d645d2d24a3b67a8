#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/chat/object_recognition.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vorlix {

class AppLifecycle;
class CameraController;
class CameraFacility;
class ObjectRecognitionLabelsOverlay;

// Asks what a photo shows: bytes, MIME type and language tag.
using RecognizeObject = std::function<QCoro::Task<ObjectRecognitionResult>(QByteArray, QString, QString)>;

// The only readiness hint there is: automatic capture is not part of this app.
enum class CaptureReadinessHint { scanning = 3 };

// Readiness flags of automatic capture; nothing fills it, it is only emptied.
class CaptureReadinessDetector {
 public:
  void reset() { flags_.clear(); }
  qsizetype size() const { return static_cast<qsizetype>(flags_.size()); }

 private:
  std::vector<bool> flags_;
};

// The camera error text of a code: denied access, no camera, or the generic start failure.
QString objectScannerCameraErrorMessage(bool chinese, const QString& code);
// The MIME type of a taken picture: its own when it is an "image/" type (trimmed, lower case),
// else by the name's extension (".png", ".webp"), else "image/jpeg".
QString objectScannerMimeType(const QString& fileName, const std::optional<QString>& mimeType);

// The object scanner: the camera picture with a target frame, the shutter, and up to two labels
// of what the photos showed; a label opens its details. Nothing goes to the conversation. The
// camera is released when the app leaves the foreground and started again on return.
class ObjectScannerPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr qsizetype kMaxCaptureBytes = 6291456;

  ObjectScannerPage(RecognizeObject recognizeObject, CameraFacility& cameras, AppLifecycle* lifecycle = nullptr,
                    QWidget* parent = nullptr);
  ~ObjectScannerPage() override;

  // --- state, for the screen and tests ---
  bool initializing() const { return initializing_; }
  bool capturing() const { return capturing_; }
  bool torchEnabled() const { return torchEnabled_; }
  bool autoCaptureUnavailable() const { return autoCaptureUnavailable_; }
  // The error shown instead of the camera picture, in the page's language as it is now.
  std::optional<QString> cameraError() const;
  const ObjectRecognitionLabelSlots& labelSlots() const { return labelSlots_; }
  CameraController* controller() const { return controller_.get(); }
  int cameraGeneration() const { return cameraGeneration_; }

  QCoro::Task<void> initializeCamera();
  QCoro::Task<void> takePicture();
  QCoro::Task<void> toggleTorch();
  QCoro::Task<void> showRecognitionDetails(ObjectRecognitionLabelEntry entry);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> disposeCamera(bool invalidateInitialization = true);
  QCoro::Task<void> startImageAnalysis(std::shared_ptr<CameraController> controller);
  QCoro::Task<void> resumeImageAnalysis(std::shared_ptr<CameraController> controller);
  QCoro::Task<void> recognize(CapturedObjectImage image);
  void lifecycleChanged(Qt::ApplicationState state);
  // Releases on a later turn without waiting, keeping the controller alive until it is done.
  static void releaseDetached(std::shared_ptr<CameraController> controller);
  bool chinese() const;
  QString text(const char16_t* zh, const char16_t* en) const;
  void repaint();

  RecognizeObject recognizeObject_;
  CameraFacility* cameras_;
  QPointer<AppLifecycle> lifecycle_;
  CaptureReadinessDetector readinessDetector_;
  ObjectRecognitionLabelSlots labelSlots_;
  std::shared_ptr<CameraController> controller_;
  int cameraGeneration_ = 0;
  int recognitionGeneration_ = 0;
  bool initializing_ = true;
  bool capturing_ = false;
  bool torchEnabled_ = false;
  bool autoCaptureUnavailable_ = false;
  CaptureReadinessHint readinessHint_ = CaptureReadinessHint::scanning;
  // What went wrong, kept as its code so the text follows the page's language: a camera
  // error's code, "StartFailed", "CaptureTooLarge" or "CaptureFailed".
  std::optional<QString> cameraErrorCode_;

  // The screen.
  QStackedWidget* cameraArea_;
  QLabel* errorText_;
  QPushButton* retry_;
  QWidget* previewBox_;
  QPointer<QWidget> preview_;
  CameraController* previewOf_ = nullptr;
  QWidget* guide_;
  QToolButton* close_;
  QLabel* title_;
  QToolButton* torch_;
  QLabel* status_;
  QProgressBar* progress_;
  QToolButton* shutter_;
  QWidget* shutterSpinner_;
  QWidget* startSpinner_;
  ObjectRecognitionLabelsOverlay* labels_;
};

// Pushes the scanner over the navigator of `context` as a full-screen page and completes when
// it is popped. The recognition and camera facility are handed to the page.
QCoro::Task<void> showObjectScanner(QWidget* context, RecognizeObject recognizeObject, CameraFacility& cameras,
                                    AppLifecycle* lifecycle = nullptr);

}  // namespace vorlix
