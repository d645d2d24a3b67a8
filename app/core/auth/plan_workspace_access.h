#pragma once

#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// What the current plan ("/api/plans/current") says of one studio: its menu flag, the
// subscription and model-package access, and the denied reason. The image and video studios
// read the same rule under their own menu keys.
struct PlanWorkspaceAccess {
  bool menuEnabled = false;
  bool hasActiveSubscription = false;
  bool hasModelPackageAccess = false;
  std::optional<QString> deniedReason;

  // `menuKey` names the studio's flag in the plan's "menus" ("menu.image", "menu.video").
  static PlanWorkspaceAccess fromJson(const Json& json, const char* menuKey);

  // The menu flag, and either a subscription or model-package access with no denied reason,
  // or the denied reason "expired" (an expired plan still opens the studio).
  bool allowed() const;
};

}  // namespace vorlix
