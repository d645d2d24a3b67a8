#include "app/platform/motion.h"

#include "app/platform/reduced_motion.h"

namespace vorlix {
namespace {

std::optional<bool>& overrideValue() {
  static std::optional<bool> value;
  return value;
}

}  // namespace

bool animationsDisabled() {
  const std::optional<bool>& value = overrideValue();
  if (value) return *value;
  // The desktop's live setting (and its VORLIX_REDUCED_MOTION switch).
  return ReducedMotion::desktop()->animationsDisabled();
}

void setAnimationsDisabledOverride(std::optional<bool> disabled) { overrideValue() = disabled; }

}  // namespace vorlix
