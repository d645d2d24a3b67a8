/*
 * Reads one studio's access fields out of the plan JSON and decides from them whether the studio
 * opens.
 */
#include "app/core/auth/plan_workspace_access.h"

#include "app/core/json/json_read.h"

namespace vorlix {

namespace {

// Yields a shared null for a non-object or a missing key, so lookups can be nested without checks.
// Otherwise the reference points into `object` and is valid only as long as that is.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

}  // namespace

PlanWorkspaceAccess PlanWorkspaceAccess::fromJson(const Json& json, const char* menuKey) {
  PlanWorkspaceAccess access;
  access.menuEnabled = json_read::isTrue(member(json_read::mapValue(member(json, "menus")), menuKey));
  access.hasActiveSubscription = json_read::isTrue(member(json, "hasActiveSubscription"));
  access.hasModelPackageAccess = json_read::isTrue(member(json, "hasModelPackageAccess"));
  access.deniedReason = json_read::nullableString(member(json, "deniedReason"));
  return access;
}

bool PlanWorkspaceAccess::allowed() const {
  if (!menuEnabled) return false;
  // Tested before the subscription flags: "expired" opens the studio even with both false, while
  // another reason blocks it even with both true.
  if (deniedReason == QStringLiteral("expired")) return true;
  return (hasActiveSubscription || hasModelPackageAccess) && !deniedReason;
}

}  // namespace vorlix
