#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/core/theme/appearance_controller.h"
#include "app/platform/desktop/desktop_chat_layout.h"

namespace vorlix {

class AuthSessionController;
class AppStrings;
class DesktopNavigationRail;
class DesktopRailButton;
class Route;
struct AuthOrgMembership;

// What the rail's content is made of; the chat shell supplies all of it at each build. An
// opener left empty stands for a page that does not exist in this build: its entry is left
// out rather than shown without an action.
struct AppDrawerValues {
  AuthSessionController* authSession = nullptr;
  std::function<void()> onNewChat;
  // Guarded by the shell: each first returns the content navigator to the chat.
  std::function<void()> onOpenLogin, onOpenRegister, onOpenPlan;
  std::function<void()> onOpenImageCreation, onOpenVideoCreation, onOpenStudio, onOpenStorage,
      onOpenMarketplace;
  std::function<void()> onOpenAiDevelopment;
  // The shell's fields as the root gave them, for the settings page.
  std::function<void()> onOpenBilling, onOpenReferral, onOpenDashboard, onOpenUsage,
      onOpenDeveloper, onOpenDeveloperDocs, onOpenMemberQuotas, onOpenAuditLog,
      onOpenPermissions, onOpenAccountDeletion;
  std::function<void()> onSignOut;
  std::function<AppThemePreference()> themePreference;
  std::function<AppLocalePreference()> localePreference;
  std::function<void(AppThemePreference)> onThemePreferenceChanged;
  std::function<void(AppLocalePreference)> onLocalePreferenceChanged;
  // The signed-in settings page, made with these values (the guarded openers, sign-out and
  // the appearance setters); without it the settings route shows the appearance choices and
  // the version alone.
  std::function<QWidget*(const AppDrawerValues&)> buildSettingsPage;
  // The installed version's label, shown at the foot of the settings.
  std::function<QWidget*()> buildVersionLabel;

  bool chatSelected = false;
  std::optional<DesktopRailDestination> currentDestination;
  std::function<void(Route*)> onOpenDesktopSettings;
  std::function<bool()> onReturnToChat;
};

// The rail's content. Signed in: Create Chat, the feature entries the current plan allows,
// Subscription management, AI Development, the organisation menu (two or more memberships)
// and Settings. Signed out: Login, Register and Settings. It marks the entry of the page the
// content navigator shows.
class AppDrawer : public QWidget {
  Q_OBJECT

 public:
  explicit AppDrawer(AppDrawerValues values, QWidget* parent = nullptr);

  // Rebuilds the entries; an open organisation menu stays open while it is still offered.
  void setValues(AppDrawerValues values);
  const AppDrawerValues& values() const { return values_; }

  DesktopNavigationRail* rail() const { return rail_; }

  // The settings route: it shows the settings page while signed in and the signed-out
  // settings otherwise, following sign-in and sign-out while it is open.
  Route* makeSettingsRoute() const;

  // The second line of an organisation entry: "Account" for a personal organisation, else
  // "Organization", followed by " - " and the role when there is one.
  static QString organizationSubtitle(const AppStrings& strings,
                                      const AuthOrgMembership& membership);
  // The first line: the name, else the slug, else the id (each trimmed).
  static QString organizationTitle(const AuthOrgMembership& membership);

  // The organisation menu's size limits for a window width: width minus 88, within 0 to 320.
  static int organizationMenuWidth(int windowWidth);
  static constexpr int kOrganizationMenuMaxHeight = 420;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void openSettings();

  AppDrawerValues values_;
  DesktopNavigationRail* rail_;
  // The rail's buttons by destination, kept across changes and updated in place.
  QHash<QString, QPointer<DesktopRailButton>> buttons_;
  QPointer<DesktopRailButton> settingsButton_;
};

}  // namespace vorlix
