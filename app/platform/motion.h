#pragma once

#include <optional>

namespace vorlix {

// Whether the user asked the platform for reduced motion (the desktop's ReducedMotion setting
// unless overridden). Animations then run with zero
// length, so every animated surface shows its final state in the first frame.
bool animationsDisabled();

// Sets the answer for the whole process (the platform reader at start-up, or a test);
// nullopt returns to the platform's own answer.
void setAnimationsDisabledOverride(std::optional<bool> disabled);

}  // namespace vorlix
