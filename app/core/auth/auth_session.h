#pragma once

#include <QMap>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// The signed-in state's value records. Parsed leniently from the platform's replies: a parser
// never throws, a missing key or a value of the wrong type gives the field's default, and a
// boolean is true only when the JSON value is exactly `true`.

struct AuthUser {
  QString id;
  std::optional<QString> email;
  std::optional<QString> displayName;
  std::optional<QString> avatarUrl;

  static AuthUser fromJson(const Json& map);
  // Each given value replaces the old one; an absent one keeps it (set, never clear).
  AuthUser copyWith(std::optional<QString> displayName = std::nullopt,
                    std::optional<QString> avatarUrl = std::nullopt) const;
};

struct AuthOrganization {
  QString name;
  QString accountType;  // "personal" marks the user's personal organisation
  std::optional<QString> slug;

  static AuthOrganization fromJson(const Json& map);
  bool isPersonal() const { return accountType == QLatin1String("personal"); }
};

struct AuthOrgMembership {
  QString orgId;
  QString role;
  AuthOrganization organization;

  static AuthOrgMembership fromJson(const Json& map);
};

struct AuthPlanSnapshot {
  QString orgId;
  std::optional<QString> planMarketingName;
  QMap<QString, bool> menus;
  bool hasActiveSubscription = false;
  bool hasModelPackageAccess = false;
  std::optional<QString> deniedReason;  // "expired": the plan has expired

  // `fallbackOrgId`: the organisation the caller asked about.
  static AuthPlanSnapshot fromJson(const Json& map, const QString& fallbackOrgId);
  bool isExpired() const { return deniedReason == QLatin1String("expired"); }
};

// What the hosted-auth adapter hands the controller after a sign-in, refresh or auth event.
struct AuthSessionSnapshot {
  QString accessToken;
  AuthUser user;  // id, e-mail and display name of the hosted-auth user; no avatar
};

struct AuthSignInResult {
  std::optional<AuthSessionSnapshot> session;
};

// `session` is empty when the account was created but the e-mail must be confirmed first.
struct AuthSignUpResult {
  std::optional<AuthSessionSnapshot> session;
};

// The browser sign-in providers offered next to the password form.
enum class QuickLoginProvider { google, apple, github };

// The provider's identifier in the hosted-auth service and in asset names ("google", ...).
QString quickLoginProviderId(QuickLoginProvider provider);

// Display name from hosted-auth user metadata: the first non-null of "full_name",
// "display_name", "name" decides, and counts only when it is a string.
std::optional<QString> displayNameFromUserMetadata(const Json& metadata);

}  // namespace vorlix
