#include "app/platform/motion.h"

#include <QtGlobal>

namespace vorlix {
namespace {

std::optional<bool>& overrideValue() {
  static std::optional<bool> value;
  return value;
}

// Qt exposes no reduced-motion setting on this platform; the environment switch lets a
// session (or a screenshot run) ask for still frames.
bool platformAnimationsDisabled() {
  return qEnvironmentVariableIntValue("VORLIX_REDUCED_MOTION") != 0;
}

}  // namespace

bool animationsDisabled() {
  const std::optional<bool>& value = overrideValue();
  return value ? *value : platformAnimationsDisabled();
}

void setAnimationsDisabledOverride(std::optional<bool> disabled) { overrideValue() = disabled; }

}  // namespace vorlix
