#pragma once

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// The hosted-auth service under "/auth/v1" in the shape of Supabase Auth: password, refresh and
// PKCE token grants, sign-up, logout, the current user and the browser "/authorize" step with
// a fake provider page. Errors carry {"code", "error_code", "msg"} as that service sends them.
void registerHostedAuthRoutes(StandInServer& server, StandInPlatformState& state);

// The S256 code challenge of a PKCE verifier (base64url of its SHA-256, no padding).
QString pkceChallengeS256(const QString& verifier);

}  // namespace vorlix::test
