#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "app/core/auth/auth_session.h"
#include "app/core/widgets/device_image_selector.h"
#include "app/features/shell/settings_destination.h"

namespace vorlix {

class AppStrings;
class AuthSessionController;
class ImageFileCache;

struct DrawerAccountSettingsPageOptions {
  // Builds the account deletion page, pushed on the nearest navigator (the detail pane of the
  // two-pane settings). Empty: "Delete account" closes this page with the result true and
  // whoever pushed it opens the deletion page.
  SettingsPageBuilder accountDeletionBuilder;
  // Whether this build has an account deletion page at all; without one there is no
  // "Delete account" row.
  bool offersAccountDeletion = false;
  // How the new photo is picked; empty: the desktop's file dialog.
  ImageSelector imageSelector;
  // Where the photo is cached; null: the app's shared image cache.
  ImageFileCache* imageCache = nullptr;
};

// The account page of the settings: the profile photo with the means to replace it, the name
// and e-mail address, the terms and the privacy policy, and the way to account deletion. It
// follows the session: a new photo or name shows as soon as the controller has it.
// `authSession` must outlive the page.
QWidget* createDrawerAccountSettingsPage(AuthSessionController& authSession,
                                         DrawerAccountSettingsPageOptions options = {},
                                         QWidget* parent = nullptr);

// Avatar limits.
inline constexpr qint64 kAvatarMaxBytes = 2097152;

// The MIME type an avatar is uploaded as: a declared type decides alone (trimmed, lower-cased,
// parameters dropped, "image/jpg" read as "image/jpeg"); without one the file name's extension
// does. Only JPEG, PNG, WebP and GIF are accepted; anything else gives none.
std::optional<QString> avatarMimeType(const std::optional<QString>& declaredType, const QString& fileName);

// The name the account goes by: the display name, else the e-mail address's part before the
// at sign (the whole address when it has none or begins with it), else "Account".
QString drawerAccountLabel(const AppStrings& strings, const std::optional<AuthUser>& user);

// The text with a zero-width space between every two grapheme clusters, so it wraps anywhere.
QString withCharacterBreakOpportunities(const QString& text);

}  // namespace vorlix
