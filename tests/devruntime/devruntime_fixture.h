#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/core/errors.h"
#include "app/features/ai_development/vorlix_development_runtime.h"
#include "tests/devagent/devagent_fixture.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/cli_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// The Node.js 22 that scripts/setup installs; the sign-in script needs 22.13 or newer.
inline QString node22() { return qEnvironmentVariable("VORLIX_NODE22"); }
// An unset variable gives an empty path, which is not executable, so this answers false and needs
// no separate check.
inline bool haveNode22() { return QFileInfo(node22()).isExecutable(); }

// Only the permission bits, without the file type: a regular file with mode 0100600 gives 0600.
// Links are followed. A path that cannot be read gives -1, which equals no mode a test could
// expect.
inline int modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 0777);
}

// One provisioning against the stand-in: a sandbox whose search path holds node (22, or
// Debian's when asked) and the fake npm launcher, the fake agents with the fake CLI package,
// a private HOME and a work folder.
class Provisioning {
 public:
  explicit Provisioning(bool useNode22 = true)
      : agents_(sandbox_.root() + QStringLiteral("/agents")),
        work_(sandbox_.root() + QStringLiteral("/work")),
        home_(sandbox_.root() + QStringLiteral("/home")) {
    QDir().mkpath(work_);
    QDir().mkpath(home_);
    sandbox_.link(useNode22 ? node22() : QStringLiteral("/usr/bin/node"), QStringLiteral("node"));
    const QString npmFolder = npmLauncherFolder();
    // QFile::copy does not create folders, so this has to come first.
    QDir().mkpath(npmFolder);
    QFile::copy(agents_.codexFolder() + QStringLiteral("/npm/npm-cli.js"), npmFolder + QStringLiteral("/npm-cli.js"));
    // Even an empty scenario is written, because the file also carries the fixtures path.
    setNpmScenario(Json::object());
    QProcessEnvironment& environment = sandbox_.platform().environment;
    environment.insert(QStringLiteral("HOME"), home_);
    // Proxy variables from the machine running the tests, in either letter case, could send
    // requests for the local server elsewhere. keys() returns its own list, so removing entries
    // while looping over it is fine.
    for (const QString& name : environment.keys()) {
      if (name.toLower().endsWith(QLatin1String("_proxy"))) environment.remove(name);
    }
    // EXPECT and not ASSERT, because a constructor cannot use the returning form.
    EXPECT_TRUE(platform_.start());
  }

  DevSandbox& sandbox() { return sandbox_; }
  FakeAgents& agents() { return agents_; }
  StandInPlatform& platform() { return platform_; }
  StandInCliData& cli() { return cliData(platform_.state()); }
  const QString& work() const { return work_; }
  const QString& home() const { return home_; }
  QStringList& progress() { return progress_; }
  QStringList& chineseProgress() { return chineseProgress_; }

  QString userId = QStringLiteral("user-1");
  QString orgId = QStringLiteral("org-1");
  std::optional<QString> orgName = QStringLiteral("Acme");

  QUrl baseUrl() const { return platform_.baseUrl(); }
  // Worked out anew at each call, so a changed userId or orgId gives other folders at once. The
  // cast is there because the sandbox's platform() is called from a const method.
  DevelopmentRuntimeFolders folders() const {
    return DevelopmentRuntimeFolders::of(const_cast<DevSandbox&>(sandbox_).platform(), baseUrl(), userId, orgId);
  }
  // The address without trailing slashes, so that tests can append "/api/v1" and get a single
  // slash.
  QString origin() const {
    QString text = baseUrl().toString();
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
  }

  QString npmLauncherFolder() const { return sandbox_.bin() + QStringLiteral("/node_modules/npm/bin"); }
  // The fake npm's scenario; the fixtures folder is filled in.
  void setNpmScenario(Json scenario) {
    scenario["fixtures"] = jsonString(agents_.codexFolder());
    writeText(npmLauncherFolder() + QStringLiteral("/npm-scenario.json"), encodeJsonUtf8(scenario));
  }
  // One argument list per npm run, oldest first. Without a log file npm never ran and the list is
  // empty. The log ends in a line break, which leaves an empty last piece to skip.
  QList<QStringList> npmCalls() const {
    QList<QStringList> calls;
    const QByteArray text = readText(npmLauncherFolder() + QStringLiteral("/npm-log.jsonl"));
    if (text == "<missing>") return calls;
    for (const QByteArray& line : text.split('\n')) {
      if (!line.isEmpty()) calls.append(FakeAgents::argv(parseJson(line)));
    }
    return calls;
  }

  // The fake CLI package copied under a node_modules folder with the given package name.
  QString installCli(const QString& nodeModules, const QString& name = QStringLiteral("@vorlix-dev/cli")) {
    // The name contains a slash, so "@vorlix-dev/cli" becomes a scope folder with the package
    // inside it.
    const QString target = nodeModules + QLatin1Char('/') + name;
    copyTree(agents_.codexFolder() + QStringLiteral("/vorlix-cli"), target);
    Json manifest = parseJson(readText(target + QStringLiteral("/package.json")));
    // The manifest must carry the same name as the folder, because the package check reads it.
    manifest["name"] = jsonString(name);
    writeText(target + QStringLiteral("/package.json"), encodeJsonUtf8(manifest));
    return target;
  }
  // The CLI as a finished private install.
  QString installPrivateCli() { return installCli(folders().nodeModules()); }
  // Claude Code as a finished private install.
  QString installPrivateClaude() {
    const QString target = folders().nodeModules() + QStringLiteral("/@anthropic-ai/claude-code");
    copyTree(agents_.claudeFolder(), target);
    // Goes into the prefix, three levels above the package just copied. That copy has to come
    // first, since it makes the folders QFile::copy needs.
    QFile::copy(agents_.codexFolder() + QStringLiteral("/fake-agent-play.cjs"),
                folders().cliPrefix() + QStringLiteral("/fake-agent-play.cjs"));
    return target;
  }

  // A stored CLI session in a home (the private one when none is given).
  QString seedSession(std::optional<QString> home = std::nullopt, QString sessionUser = {}, QString sessionOrg = {},
                      std::optional<QString> token = std::nullopt) {
    const QString folder = home ? *home : folders().sessionHome();
    QDir().mkpath(folder);
    // Empty ids fall back to those of the fixture; other values give a stored session that belongs
    // to someone else.
    if (sessionUser.isEmpty()) sessionUser = userId;
    if (sessionOrg.isEmpty()) sessionOrg = orgId;
    const QString issued = token ? *token : cli().issueToken(sessionUser, sessionOrg);
    Json session = {{"baseUrl", jsonString(origin() + QStringLiteral("/"))},
                    {"token", jsonString(issued)},
                    {"user", {{"id", jsonString(sessionUser)}}},
                    {"org", {{"id", jsonString(sessionOrg)}}}};
    writeText(folder + QStringLiteral("/session.json"), encodeJsonUtf8(session));
    return issued;
  }

  DevelopmentAgentRequest request() {
    DevelopmentAgentRequest request;
    request.apiBaseUrl = baseUrl();
    request.platform = sandbox_.platform();
    request.workDirectory = work_;
    request.userId = userId;
    request.orgId = orgId;
    request.orgName = orgName;
    request.productionHost = QStringLiteral("api.vorlix.invalid");
    request.onProgress = [this](const QString& english, const QString& chinese) {
      progress_.append(english);
      chineseProgress_.append(chinese);
    };
    return request;
  }

  DevelopmentAgent prepare(DevelopmentAgentRequest request) {
    return await(prepareVorlixDevelopmentAgent(std::move(request)), 60000);
  }
  DevelopmentAgent prepare() { return prepare(request()); }
  // The English text of the failure; empty when the preparation succeeded.
  QString failure(DevelopmentAgentRequest request) {
    try {
      prepare(std::move(request));
    } catch (const DevelopmentException& error) {
      return error.english();
    }
    return QString();
  }
  QString failure() { return failure(request()); }

 private:
  // Must stay first: members are built in the order of declaration, and agents_, work_ and home_
  // take their paths from its root. At the end platform_ is destroyed before the sandbox.
  DevSandbox sandbox_;
  FakeAgents agents_;
  QString work_;
  QString home_;
  StandInPlatform platform_;
  QStringList progress_;
  QStringList chineseProgress_;
};

// Keeps the order of the agent's models, which the merge test compares.
inline QStringList modelIds(const DevelopmentAgent& agent) {
  QStringList ids;
  for (const auto& [id, name] : agent.models) ids.append(id);
  return ids;
}
// Empty when the agent does not offer the id.
inline QString modelName(const DevelopmentAgent& agent, const QString& id) {
  for (const auto& [model, name] : agent.models) {
    if (model == id) return name;
  }
  return QString();
}

// A macro because FAIL returns only from the function it stands in; inside a helper function the
// test would carry on.
#define REQUIRE_NODE22() \
  if (!haveNode22()) FAIL() << "Node.js 22 missing at VORLIX_NODE22; run scripts/setup"

}  // namespace vorlix::test
