#include "app/platform/system/clock.h"

namespace vorlix {

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace vorlix
