/*
 * Sets up one agent run for a test: a private copy of the fake agents, agent configurations that
 * point into that copy, and a task whose callbacks collect rows and replies. A test can put a
 * scenario.json beside the fake before the run and read back the log.jsonl from the same folder
 * afterwards. AgentRun ties these together: it copies the fakes into the sandbox, creates the
 * working folders and receives the callbacks, so it must outlive the run.
 */
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "app/features/ai_development/local_development.h"
#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {

// Copies a tree, keeping file permissions (the fake Codex is an executable script).
inline void copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  // Hidden is needed so that dot files are copied too; without it the iterator would skip them
  // silently.
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
    if (QFileInfo(source).isDir()) {
      QDir().mkpath(target);
    } else {
      // The iterator promises no order, so the parent folder is made here in case its own entry
      // has not come up yet.
      QDir().mkpath(QFileInfo(target).absolutePath());
      // QFile::copy refuses to overwrite, so the target folder must not already hold these files.
      // A failed assertion leaves copyTree only; the caller carries on with a partial copy.
      ASSERT_TRUE(QFile::copy(source, target)) << target.toStdString();
    }
  }
}

// The fake agents of tests/support/fakeagents, copied for one test.
class FakeAgents {
 public:
  explicit FakeAgents(const QString& folder) : folder_(folder) {
    copyTree(QString::fromUtf8(VORLIX_FAKE_AGENTS_DIR), folder_);
  }

  QString codexScript() const { return folder_ + QStringLiteral("/codex"); }
  // The Codex fake sits at the root of the copy and the Claude one in its package folder, so their
  // scenario and log files stay apart.
  QString codexFolder() const { return folder_; }
  QString claudeFolder() const { return folder_ + QStringLiteral("/node_modules/@anthropic-ai/claude-code"); }
  QString claudeScript() const { return claudeFolder() + QStringLiteral("/cli-wrapper.cjs"); }

  // A Codex exec agent: the fake run directly.
  DevelopmentAgent codexAgent() const {
    DevelopmentAgent agent;
    agent.executable = codexScript();
    agent.models = {{QStringLiteral("gpt-test"), QStringLiteral("GPT Test")}};
    agent.defaultModel = QStringLiteral("gpt-test");
    return agent;
  }

  // Claude Code as provisioning makes it: node with the launcher script.
  DevelopmentAgent claudeAgent(const QString& sessions, QStringList plugins = {}) const {
    DevelopmentAgent agent;
    agent.executable = QStringLiteral("/usr/bin/node");
    agent.arguments = {claudeScript()};
    agent.models = {{QStringLiteral("claude-test"), QStringLiteral("Claude Test")}};
    agent.claudeModels = {QStringLiteral("claude-test")};
    agent.defaultModel = QStringLiteral("claude-test");
    ClaudeDevelopmentConfig claude;
    claude.baseUrl = QStringLiteral("http://127.0.0.1:1/api/anthropic");
    claude.credentialHelper = folder_ + QStringLiteral("/helper.js");
    claude.sessionsDirectory = sessions;
    claude.pluginDirectory = folder_ + QStringLiteral("/plugins");
    claude.plugins = std::move(plugins);
    agent.claude = claude;
    return agent;
  }

  // Pass codexFolder() or claudeFolder() to choose which fake the scenario is for.
  static void writeScenario(const QString& agentFolder, const Json& scenario) {
    writeText(agentFolder + QStringLiteral("/scenario.json"), encodeJsonUtf8(scenario));
  }

  // The calls the agent in `agentFolder` logged, in order.
  static QList<Json> calls(const QString& agentFolder) {
    QList<Json> calls;
    const QByteArray text = readText(agentFolder + QStringLiteral("/log.jsonl"));
    // This marker is not JSON, so it must not reach parseJson; it counts as an agent with no
    // calls.
    if (text == "<missing>") return calls;
    for (const QByteArray& line : text.split('\n')) {
      // A newline at the end of the log leaves an empty last piece, which is not a call.
      if (!line.isEmpty()) calls.append(parseJson(line));
    }
    return calls;
  }

  static QStringList argv(const Json& call) {
    QStringList list;
    for (const Json& item : call.at("argv")) list.append(jsonToQString(item));
    return list;
  }

  // Sorted, so that tests can compare the names without depending on the order in the log.
  static QStringList envNames(const Json& call) {
    QStringList names;
    for (auto it = call.at("env").begin(); it != call.at("env").end(); ++it) names.append(QString::fromStdString(it.key()));
    names.sort();
    return names;
  }

 private:
  QString folder_;
};

// A whole agent step driven by the runner, with its folders in the sandbox.
struct AgentRun {
  explicit AgentRun(DevSandbox& sandbox)
      : agents(sandbox.root() + QStringLiteral("/agents")),
        workspace(sandbox.root() + QStringLiteral("/run/workspace")),
        scratch(sandbox.root() + QStringLiteral("/run/tmp")) {
    QDir().mkpath(workspace);
    QDir().mkpath(scratch);
    task.platform = sandbox.platform();
    task.workingDirectory = workspace;
    task.scratchDirectory = scratch;
    task.task = QStringLiteral("do it");
    // Both callbacks hold this object's address, so a copied or moved AgentRun would still report
    // into the first one.
    task.onActivity = [this](const DevelopmentActivity& row) { rows.append(row); };
    task.onReply = [this](const QString& reply) { replies.append(reply); };
  }

  FakeAgents agents;
  QString workspace;
  QString scratch;
  DevelopmentAgentTask task;
  QList<DevelopmentActivity> rows;
  QStringList replies;
};

// The English text of the failure of `task`, "<no failure>" or a note of another failure.
inline QString runFailure(QCoro::Task<void> task) { return developmentFailure(std::move(task)); }

}  // namespace vorlix::test
