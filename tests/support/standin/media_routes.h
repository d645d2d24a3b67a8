#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One media generation job.
struct StandInMediaGeneration {
  QString id;
  QString orgId;
  StandInJson request;  // the body it was created with
  int polls = 0;
};

// The stand-in's media jobs (state.feature<StandInMediaData>()).
struct StandInMediaData {
  std::vector<StandInMediaGeneration> generations;
  // A job answers "running" this many polls, then "succeeded" with one image.
  int runningPolls = 2;
  // When not empty, polls of every job answer these bodies in turn (the last one repeats).
  std::vector<StandInJson> scriptedPolls;
  // Called at each poll before it is answered (a test moves its clock here).
  std::function<void(const StandInMediaGeneration&)> onPoll;
  int nextNumber = 1;

  StandInMediaGeneration* find(const QString& id);
};

// The shared "/api/media/..." endpoints, per organisation of the caller:
//   POST "/api/media/generations"       {"model", "prompt"} -> {"id"}
//   GET  "/api/media/generations/{id}"  {"id", "status": "running" | "succeeded", "data": [{"url"}]}
//        the URL is this server's "/images/solid/512x512-<rrggbb>.png", its colour from the prompt
void registerMediaRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
