#pragma once

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// The platform's account endpoints: GET "/api/auth/profile", GET "/api/plans/current",
// POST "/api/organizations/provision-personal", POST "/api/account/avatar", and the
// "/auth/callback" page that hands a browser sign-in back to the app's URL scheme.
void registerAccountRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
