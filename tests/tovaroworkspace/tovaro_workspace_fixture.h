#pragma once
// A workspace state over the stand-in studio: a signed-in client, the studio service, a
// lifecycle the test drives, and questions answered from a queue.

#include <QStringList>

#include <deque>
#include <memory>

#include "app/platform/system/app_lifecycle.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "tests/tovaroservice/tovaro_service_fixture.h"

namespace vorlix::test {

class TovaroWorkspaceTest : public TovaroServiceTest {
 protected:
  struct Question {
    QString title;
    QString body;
    QString confirm;
  };

  // Opens the workspace on `loaded` with the session the list would pass, and waits for the
  // opening refresh.
  std::unique_ptr<TovaroWorkspacePageState> open(const TovaroProject& loaded, ReportedContentController* reports = nullptr) {
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.reports = reports;
    environment.pollIntervalMs = pollIntervalMs;
    auto state = std::make_unique<TovaroWorkspacePageState>(loaded, await(service->session(org)), *service,
                                                            *env.session, environment);
    state->setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
      questions.push_back({title, body, confirm});
      const bool answer = answers.empty() ? false : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return answer;
    });
    QObject::connect(state.get(), &TovaroWorkspacePageState::toastShown,
                     [this](const QString& message) { toasts << message; });
    idle(*state);
    return state;
  }

  static void idle(const TovaroWorkspacePageState& state) {
    ASSERT_TRUE(waitUntil([&] { return !state.loading && !state.busy; }));
  }

  // The studio requests of the project since the last clear, as "GET jobs", "GET project", ...
  QStringList calls(const QString& projectId) {
    QStringList out;
    for (const StandInRequest& request : server().requests()) {
      const QString path = request.path;
      if (path == web(projectId, QStringLiteral("/jobs"))) out << QString::fromLatin1(request.method) + QStringLiteral(" jobs");
      else if (path == web(projectId)) out << QString::fromLatin1(request.method) + QStringLiteral(" project");
      else if (path == QStringLiteral("/api/studio/tovaro/session")) out << QString::fromLatin1(request.method) + QStringLiteral(" session");
    }
    return out;
  }

  StandInTovaroProject& serverProject(const QString& id) { return *studioOrg().project(id); }

  // A complete shot row.
  static StandInJson shotRow(int id, const char* name, int duration = 5) {
    return {{"id", id}, {"name", name}, {"prompt", std::string("Prompt of ") + name}, {"framing", "wide"},
            {"duration", duration}, {"characterIds", StandInJson::array()}, {"sceneId", nullptr},
            {"startState", ""}, {"endState", ""}};
  }

  static StandInJson document(StandInJson shots = StandInJson::array()) {
    return {{"title", "Harbour"}, {"script", "Night falls."}, {"style", "cel-anime"}, {"ratio", "16:9"},
            {"stage", 0}, {"shots", std::move(shots)}, {"characters", StandInJson::array()},
            {"scenes", StandInJson::array()}};
  }

  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  int pollIntervalMs = 4000;
  std::deque<bool> answers;
  std::vector<Question> questions;
  QStringList toasts;
};

}  // namespace vorlix::test
