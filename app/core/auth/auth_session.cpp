/*
 * Turns JSON replies into the value records of the signed-in state. The parsers read their keys
 * through the json_read helpers, so a missing or mistyped entry ends as an empty string, an absent
 * optional or false. Nested objects go through mapValue, which lets AuthOrgMembership hand an
 * empty object to AuthOrganization when the reply holds no organisation.
 */
#include "app/core/auth/auth_session.h"

#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

using namespace json_read;

// The nested value when it is a map, else an empty one.
const Json& mapValue(const Json& map, const char* key) {
  // Static because a reference is returned: the empty object has to outlive the call. In the other
  // case the reference points into `map` and is valid only as long as that is.
  static const Json empty = Json::object();
  if (!map.is_object()) return empty;
  auto it = map.find(key);
  return it != map.end() && it->is_object() ? *it : empty;
}

QString textOrEmpty(const Json& map, const char* key) {
  return optionalTextOfFirstPresent(map, {key}).value_or(QString(QLatin1String("")));
}

}  // namespace

AuthUser AuthUser::fromJson(const Json& map) {
  AuthUser user;
  user.id = textOrEmpty(map, "id");
  user.email = optionalTextOfFirstPresent(map, {"email"});
  user.displayName = optionalTextOfFirstPresent(map, {"displayName"});
  user.avatarUrl = optionalTextOfFirstPresent(map, {"avatarUrl", "avatar_url"});
  return user;
}

AuthUser AuthUser::copyWith(std::optional<QString> newDisplayName,
                            std::optional<QString> newAvatarUrl) const {
  AuthUser copy = *this;
  if (newDisplayName) copy.displayName = std::move(newDisplayName);
  if (newAvatarUrl) copy.avatarUrl = std::move(newAvatarUrl);
  return copy;
}

AuthOrganization AuthOrganization::fromJson(const Json& map) {
  AuthOrganization org;
  org.name = textOrEmpty(map, "name");
  org.accountType =
      optionalTextOfFirstPresent(map, {"account_type", "accountType"}).value_or(QString(QLatin1String("")));
  org.slug = optionalTextOfFirstPresent(map, {"slug"});
  return org;
}

AuthOrgMembership AuthOrgMembership::fromJson(const Json& map) {
  AuthOrgMembership membership;
  membership.orgId =
      optionalTextOfFirstPresent(map, {"org_id", "orgId"}).value_or(QString(QLatin1String("")));
  membership.role = textOrEmpty(map, "role");
  membership.organization = AuthOrganization::fromJson(mapValue(map, "organization"));
  return membership;
}

AuthPlanSnapshot AuthPlanSnapshot::fromJson(const Json& map, const QString& fallbackOrgId) {
  AuthPlanSnapshot plan;
  const QString orgId = optionalTextOfFirstPresent(map, {"orgId"}).value_or(QString());
  // An absent and an empty orgId are treated alike. An entry without orgId under the key "o1" of a
  // profile's plans becomes the plan of "o1". The result is empty only when the fallback is empty
  // too, and applyProfile drops such a plan.
  plan.orgId = orgId.isEmpty() ? fallbackOrgId : orgId;
  plan.planMarketingName = optionalTextOfFirstPresent(map, {"planMarketingName"});
  const Json& menus = mapValue(map, "menus");
  for (auto it = menus.begin(); it != menus.end(); ++it) {
    plan.menus.insert(jsonToQString(it.key()), isTrue(it.value()));
  }
  plan.hasActiveSubscription = isTrueOfFirst(map, {"hasActiveSubscription"});
  plan.hasModelPackageAccess = isTrueOfFirst(map, {"hasModelPackageAccess"});
  plan.deniedReason = optionalTextOfFirstPresent(map, {"deniedReason"});
  return plan;
}

QString quickLoginProviderId(QuickLoginProvider provider) {
  switch (provider) {
    case QuickLoginProvider::google:
      return QStringLiteral("google");
    case QuickLoginProvider::apple:
      return QStringLiteral("apple");
    case QuickLoginProvider::github:
      return QStringLiteral("github");
  }
  // Reached only by a value outside the enumerators; without it the function could end without
  // returning anything.
  return QString();
}

std::optional<QString> displayNameFromUserMetadata(const Json& metadata) {
  if (!metadata.is_object()) return std::nullopt;
  return optionalTextOfFirstPresent(metadata, {"full_name", "display_name", "name"});
}

}  // namespace vorlix
