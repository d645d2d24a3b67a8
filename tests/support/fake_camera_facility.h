#pragma once
// A camera facility for tests: cameras as given, start-ups that wait until the test lets them
// finish (or finish at once), pictures with scripted bytes, refusals on demand, and a count of
// the controllers alive (made and not yet released).

#include <QLabel>
#include <QPointer>

#include <QCoro/QCoroTimer>

#include <functional>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/platform/camera_facility.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class FakeCameraFacility final : public CameraFacility {
 public:
  struct Shared {
    int live = 0;      // controllers made and not released
    int made = 0;
    bool holdStart = false;   // start-ups wait for release of the hold
    int releasedHolds = 0;    // how many held start-ups may finish
    bool torchRefused = false;
    bool holdPicture = false;  // a picture being taken waits while this holds
    std::optional<CameraException> startFailure;
    std::deque<CapturedCameraFile> pictures;  // taken in turn; an empty queue gives "shot.jpg"
    std::vector<CameraFlashMode> flashModes;
    int focusPoints = 0;
  };

  class Controller final : public CameraController {
   public:
    Controller(std::shared_ptr<Shared> shared, CameraDescription camera)
        : shared_(std::move(shared)), camera_(std::move(camera)) {
      ++shared_->live;
      ++shared_->made;
    }
    ~Controller() override {
      if (!released_) --shared_->live;
    }

    const CameraDescription& camera() const { return camera_; }

    QCoro::Task<void> initialize() override {
      std::shared_ptr<Shared> shared = shared_;
      if (shared->holdStart) {
        QPointer<Controller> self(this);
        // A named callable: GCC 12 destroys the captures of a temporary lambda in co_await twice.
        std::function<bool()> released = [shared] { return shared->releasedHolds > 0; };
        co_await waitFor(std::move(released));
        --shared->releasedHolds;
        if (!self) co_return;
      }
      if (shared->startFailure) throw *shared->startFailure;
      initialized_ = true;
    }
    bool isInitialized() const override { return initialized_ && !released_; }
    QCoro::Task<void> setFlashMode(CameraFlashMode mode) override {
      if (mode == CameraFlashMode::torch && shared_->torchRefused) {
        throw CameraException(QStringLiteral("TorchUnsupported"), QStringLiteral("No torch"));
      }
      shared_->flashModes.push_back(mode);
      co_return;
    }
    QCoro::Task<void> setAutoFocus() override { co_return; }
    QCoro::Task<void> setAutoExposure() override { co_return; }
    QCoro::Task<void> setFocusPoint(QPointF) override {
      ++shared_->focusPoints;
      co_return;
    }
    QCoro::Task<void> setExposurePoint(QPointF) override { co_return; }
    QCoro::Task<CapturedCameraFile> takePicture() override {
      if (shared_->holdPicture) {
        std::shared_ptr<Shared> shared = shared_;
        std::function<bool()> released = [shared] { return !shared->holdPicture; };
        co_await waitFor(std::move(released));
      }
      if (shared_->pictures.empty()) co_return CapturedCameraFile{QStringLiteral("shot.jpg"), std::nullopt, "jpeg-bytes"};
      CapturedCameraFile file = shared_->pictures.front();
      shared_->pictures.pop_front();
      co_return file;
    }
    bool canStreamImages() const override { return false; }
    QCoro::Task<void> release() override {
      if (!released_) {
        released_ = true;
        --shared_->live;
      }
      co_return;
    }
    QWidget* preview(QWidget* parent) override {
      auto* view = new QLabel(QStringLiteral("camera ") + camera_.id, parent);
      view->setObjectName(QStringLiteral("fake-camera-view"));
      return view;
    }

   private:
    // Waits on later turns until `ready` holds.
    static QCoro::Task<void> waitFor(std::function<bool()> ready) {
      while (!ready()) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }

    std::shared_ptr<Shared> shared_;
    CameraDescription camera_;
    bool initialized_ = false;
    bool released_ = false;
  };

  QList<CameraDescription> cameras;
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::optional<CameraException> listFailure;
  QList<QString> controllersFor;  // camera ids in order of creation

  QCoro::Task<QList<CameraDescription>> availableCameras() override {
    if (listFailure) throw *listFailure;
    // A copy: GCC 12 moves a member named in co_return.
    QList<CameraDescription> listed = cameras;
    co_return listed;
  }
  std::unique_ptr<CameraController> createController(const CameraDescription& camera) override {
    controllersFor << camera.id;
    return std::make_unique<Controller>(shared, camera);
  }
};

}  // namespace vorlix::test
