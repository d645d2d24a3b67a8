#pragma once

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// The stand-in of the public provider-icon CDN: GET "/icons/{name}.svg" answers a small SVG
// (a filled black circle with the name as its title) for every icon name but "bedrock", which
// answers 404 so the badge fallback can be seen. Tests point the icon base address at
// "<base>/icons/".
void registerIconRoutes(StandInServer& server, StandInPlatformState& state);

// The SVG served for an icon name.
QByteArray standInProviderIcon(const QString& name);

}  // namespace vorlix::test
