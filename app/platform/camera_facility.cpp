#include "app/platform/camera_facility.h"

#include "app/core/app_module.h"

namespace vorlix {
namespace {

// Exported by the media module (app/media/qt_camera_facility.cpp).
using FacilityGetter = CameraFacility* (*)();

// The cameras when the media module is missing: none.
class NoCameraFacility final : public CameraFacility {
 public:
  QCoro::Task<QList<CameraDescription>> availableCameras() override { co_return QList<CameraDescription>(); }
  std::unique_ptr<CameraController> createController(const CameraDescription&) override {
    throw CameraException(QString::fromLatin1(CameraException::kGeneric), QStringLiteral("The camera is gone."));
  }
};

}  // namespace

// Qt Multimedia's cameras live in the media module, opened the first time they are asked for.
CameraFacility& CameraFacility::system() {
  static CameraFacility* facility = [] () -> CameraFacility* {
    auto getter = reinterpret_cast<FacilityGetter>(
        resolveAppModuleFunction("vorlix_media", "vorlixSystemCameraFacility"));
    if (getter) return getter();
    static NoCameraFacility none;
    return &none;
  }();
  return *facility;
}

}  // namespace vorlix
