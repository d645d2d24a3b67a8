#pragma once
// The demo world `vorlix-standin` serves and the end-to-end tour walks: the demo account with
// its personal organisation and everything seeded for it (see README.md).

#include <QString>

namespace vorlix::test {

class StandInPlatformState;

struct StandInDemoWorld {
  QString accountId;
  QString personalOrgId;
  QString agentLabId;  // the team organisation "Agent Lab"
};

StandInDemoWorld seedDemoWorld(StandInPlatformState& state);

}  // namespace vorlix::test
