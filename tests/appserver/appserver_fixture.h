#pragma once

#include <QFileInfo>

#include <gtest/gtest.h>

#include "tests/devagent/devagent_fixture.h"

namespace vorlix::test {

// The messages the fake app-server received, in order.
inline QList<Json> receivedMessages(const QString& agentFolder) {
  QList<Json> messages;
  for (const Json& record : FakeAgents::calls(agentFolder)) {
    if (record.contains("received")) messages.append(record.at("received"));
  }
  return messages;
}

inline QStringList receivedTexts(const QString& agentFolder) {
  QStringList texts;
  for (const Json& message : receivedMessages(agentFolder)) texts.append(encodeJson(message));
  return texts;
}

inline bool stdinClosed(const QString& agentFolder) {
  for (const Json& record : FakeAgents::calls(agentFolder)) {
    if (record.contains("closed")) return true;
  }
  return false;
}

// One app-server conversation with the fake Codex, started here rather than by the agent
// runner, so a test can set the client's waits.
struct AppServerHarness {
  AppServerHarness()
      : agents(sandbox.root() + QStringLiteral("/agents")),
        workspace(sandbox.root() + QStringLiteral("/run/workspace")),
        scratch(sandbox.root() + QStringLiteral("/run/tmp")),
        events([this](const DevelopmentActivity& row) { rows.append(row); }) {
    QDir().mkpath(workspace);
    QDir().mkpath(scratch);
  }

  void scenario(const QByteArray& appServer) {
    FakeAgents::writeScenario(agents.codexFolder(), parseJson("{\"appServer\":" + appServer + "}"));
  }
  QList<Json> received() const { return receivedMessages(agents.codexFolder()); }
  QStringList receivedText() const { return receivedTexts(agents.codexFolder()); }

  DevSandbox sandbox;
  FakeAgents agents;
  QString workspace;
  QString scratch;
  DevelopmentEventHandler events;
  QList<DevelopmentActivity> rows;
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  std::optional<QString> model;
  DevelopmentApproveCommand approveCommand;
  DevelopmentRunCancellation cancellation;
  QList<std::optional<DevelopmentSteering>> steerings;
  int requestTimeoutMs = 30000;
  int shutdownWaitMs = 2000;
  qint64 group = 0;
};

inline QCoro::Task<void> converse(AppServerHarness* h) {
  DevelopmentProcess process =
      startDevelopmentProcess(h->agents.codexScript(), {QStringLiteral("app-server"), QStringLiteral("--stdio")},
                              h->workspace, QProcessEnvironment::systemEnvironment());
  h->group = process->processId();
  auto* errors = new DevelopmentLineReader(process.get(), QProcess::StandardError,
                                           DevelopmentLineReader::Mode::lenient,
                                           [h](const QString& line) { h->events.handleErrorLine(line); });
  DevelopmentAppServerRun run;
  run.process = process.get();
  run.standardError = errors;
  run.access = h->access;
  run.approveCommand = h->approveCommand;
  run.cancellation = h->cancellation;
  run.model = h->model;
  run.handleEvent = [h](const Json& event) { h->events.handleEvent(event); };
  run.onSteer = [h](std::optional<DevelopmentSteering> steering) { h->steerings.append(std::move(steering)); };
  run.prompt = QStringLiteral("the prompt");
  run.scratchDirectory = h->scratch;
  run.workingDirectory = h->workspace;
  run.requestTimeoutMs = h->requestTimeoutMs;
  run.shutdownWaitMs = h->shutdownWaitMs;
  co_await runAppServer(std::move(run));
}

// The English text and the detail of a failure, "<no failure>", or a note of another failure.
inline QString failureWithDetail(QCoro::Task<void> task, int timeoutMs = 20000) {
  try {
    await(std::move(task), timeoutMs);
    return QStringLiteral("<no failure>");
  } catch (const DevelopmentException& e) {
    return e.detail().isEmpty() ? e.english() : e.english() + QStringLiteral(" | ") + e.detail();
  } catch (const std::exception& e) {
    return QStringLiteral("<other: ") + QString::fromUtf8(e.what()) + QLatin1Char('>');
  }
}

}  // namespace vorlix::test
