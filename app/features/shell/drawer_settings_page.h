#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

#include "app/core/version/app_version_info.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/async/shared_future.h"
#include "app/core/widgets/device_image_selector.h"
#include "app/features/shell/settings_destination.h"

namespace vorlix {

class AppStrings;
class AuthSessionController;
class ImageFileCache;
class MediaFileCache;

// What the signed-in settings page is made with. An opener left empty, like a destination
// without a page builder, stands for a page this build does not have.
struct DrawerSettingsPageOptions {
  // Opened from the desktop rail: allows the two-pane layout and leaves out permissions.
  bool desktopMode = true;
  // The host answers permission queries (Linux desktops): permissions are listed in desktop
  // mode too.
  bool offersPermissions = false;
  // The pages the root builds (help, billing, account deletion, permissions, plan, dashboard,
  // usage, developer, developer docs, member quotas, audit log, referral). An entry for one of
  // them is listed only when its builder is here.
  SettingsPageBuilders pageBuilders;
  AuthSessionController* authSession = nullptr;  // required; outlives the page
  SharedFuture<AppVersionInfo> versionInfo;      // invalid: no version label
  AppThemePreference themePreference = AppThemePreference::system;
  AppLocalePreference localePreference = AppLocalePreference::system;
  std::function<void(AppThemePreference)> onThemePreferenceChanged;
  std::function<void(AppLocalePreference)> onLocalePreferenceChanged;
  // The choices as they are now, read again on a live switch made elsewhere; empty: the
  // values above stand.
  std::function<AppThemePreference()> currentThemePreference;
  std::function<AppLocalePreference()> currentLocalePreference;
  // Each opens its page on the content navigator (the plan opener first returns that
  // navigator to the chat, which closes the settings).
  std::function<void()> onOpenPlan, onOpenBilling, onOpenReferral, onOpenDashboard, onOpenUsage,
      onOpenDeveloper, onOpenMemberQuotas, onOpenAuditLog, onOpenPermissions, onOpenAccountDeletion;
  // Signs the user out; the settings page has closed itself by then.
  std::function<void()> onSignOut;
  // The caches whose size the page shows and which it clears; null: the app's shared ones.
  ImageFileCache* imageCache = nullptr;
  MediaFileCache* mediaCache = nullptr;
  // How the account page picks a new photo; empty: the desktop's file dialog.
  ImageSelector imageSelector;
};

// The signed-in settings: the plan, account and organisation destinations, the appearance
// choices, the caches, sign-out, the version and AI data sharing. One list while the page body
// is narrower than 760 px (or outside desktop mode), else the list beside a detail pane whose
// own navigator holds the chosen destination's page, so what that page opens opens there too.
QWidget* createDrawerSettingsPage(DrawerSettingsPageOptions options, QWidget* parent = nullptr);

inline constexpr int kSettingsTwoPaneMinWidth = 760;
inline constexpr int kSettingsMenuWidth = 264;

// Rows of the settings list for the session as it is now, in order (the appearance section,
// the cache tile and the data-sharing row included; dividers, sign-out and version left out).
// `hasSharing`: an AI-sharing controller is in scope; `offersPermissions`: the host answers
// permission queries, so permissions are listed in desktop mode too.
QList<SettingsDestination> drawerSettingsDestinations(const AuthSessionController& session,
                                                      const SettingsPageBuilders& pageBuilders,
                                                      bool desktopMode, bool twoPane, bool hasSharing,
                                                      bool offersPermissions = false);

// Member quotas: the current membership's role, trimmed and lower-cased, is "admin" and the plan
// allows "menu.credits".
bool mayManageMemberQuotas(const AuthSessionController& session);
// The audit log: the current organisation's account type is "organization" and the role,
// trimmed and lower-cased, is "admin" or "owner".
bool mayManageOrganization(const AuthSessionController& session);

// The plan row's second line: the renewal text for an expired plan, "Choose a plan" without an
// active service, else the plan's name, else "Service active".
QString settingsPlanSubtitle(const AppStrings& strings, const AuthSessionController& session);

// The label of a destination's row.
QString settingsDestinationLabel(const AppStrings& strings, SettingsDestination destination);

// "1023 B", "1.5 KB", "10 KB", … up to TB.
QString formatCacheSize(qint64 bytes);

}  // namespace vorlix
