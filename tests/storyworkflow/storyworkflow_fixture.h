#pragma once
// A signed-in client over the stand-in's story studio with one film-stage project, the
// untyped studio client on a clock the test holds, and helpers to read what was sent.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_story_workflow_state.h"
#include "app/features/studio/studio_workflow_service.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"

namespace vorlix::test {

class StoryWorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    org = env.personalOrgId;
    workflow = std::make_unique<StudioWorkflowService>(*env.api, clock);
    StandInStudioProject& made = studioOrg().addProject(QStringLiteral("Harbor Lights"), clock.now());
    made.record["lastStageKey"] = "film";
    projectId = made.id();
  }

  StandInStudio& studio() { return env.platform.state().feature<StandInStudio>(); }
  StandInStudioOrg& studioOrg() { return studio().org(org); }
  StandInStudioProject& standIn() { return *studioOrg().project(projectId); }
  StudioProject project() { return StudioProject::fromJson(standIn().record); }
  StandInServer& server() { return env.platform.server(); }
  QString route(const QString& tail) const { return QStringLiteral("/api/studio/projects/") + projectId + tail; }
  std::vector<StandInRequest> sent(const char* method, const QString& tail) { return server().requestsTo(method, route(tail)); }
  std::size_t count(const char* method, const QString& tail) { return sent(method, tail).size(); }
  void hold(const char* method, const QString& tail, std::shared_ptr<StandInStudioHeld> held) {
    studio().script(QString::fromLatin1(method) + QLatin1Char(' ') + route(tail), StandInStudioScript::held(std::move(held)));
  }
  void answer(const char* method, const QString& tail, StandInReply reply) {
    studio().script(QString::fromLatin1(method) + QLatin1Char(' ') + route(tail), StandInStudioScript::answer(std::move(reply)));
  }

  // A state of `stage` that has finished its first load.
  std::unique_ptr<StudioStoryWorkflowState> loaded(const QString& stage, std::chrono::milliseconds poll = std::chrono::milliseconds(30)) {
    auto state = std::make_unique<StudioStoryWorkflowState>(project(), stage, *workflow, poll);
    EXPECT_TRUE(waitUntil([&] { return !state->loading(); }));
    return state;
  }

  TestClock clock;
  SignedInSession env;
  QString org;
  QString projectId;
  std::unique_ptr<StudioWorkflowService> workflow;
};

}  // namespace vorlix::test
