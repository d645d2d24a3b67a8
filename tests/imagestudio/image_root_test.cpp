// The app root makes the one image service.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/image/image_service.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"

namespace vorlix {
namespace {

// Compares addresses, not contents: a second call must hand back the same service object, and that
// service must hold the app's own API client and the shared file cache.
TEST(ImageRootTest, TheRootMakesOneImageServiceOnTheSharedClientAndCache) {
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  // The app is declared last, so it is destroyed first, while the preferences, appearance and
  // keyring it was given still exist.
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  ImageService& service = app.imageService();
  EXPECT_EQ(&app.imageService(), &service);
  EXPECT_EQ(&service.apiClient(), &app.apiClient());
  EXPECT_EQ(&service.imageCache(), &ImageFileCache::shared());
}

}  // namespace
}  // namespace vorlix
