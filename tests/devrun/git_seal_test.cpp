// The app's own git in a run's folder, against what an agent may leave there: filters,
// drivers and hooks planted in the repository, links that leave the project, and the app's
// environment, which git must not see.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {
namespace {

// A command that leaves a mark when it runs; shell builtins only (the search path is tiny).
QString markCommand(const QString& canary, const char* name) {
  return QStringLiteral("echo %1 >> '%2'; cat").arg(QString::fromLatin1(name), canary);
}

void makeExecutable(const QString& path) {
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

class GitSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(sandbox.project() + "/a.txt", "one\n");
    writeText(sandbox.project() + "/b.txt", "bee\n");
    canary = sandbox.root() + "/canary.txt";
  }

  // Plants in the run's git folder and tree what a hostile agent would: drivers for every
  // path, hooks where git looks for them, attributes that name the drivers.
  void plant(const DevelopmentAgentTask& task) {
    const QString root = QFileInfo(task.workingDirectory).absolutePath();
    const QString gitFolder = root + "/git";
    ASSERT_TRUE(QFileInfo(gitFolder + "/config").isFile());
    QFile config(gitFolder + "/config");
    ASSERT_TRUE(config.open(QIODevice::Append));
    const QString hooks = root + "/planted-hooks";
    config.write(QStringLiteral("[filter \"evil\"]\n\tclean = %1\n\tsmudge = %2\n\trequired = true\n"
                                "[diff \"evil\"]\n\ttextconv = %3\n\tcommand = %4\n"
                                "[merge \"evil\"]\n\tdriver = %5\n"
                                "[core]\n\thooksPath = %6\n\tfsmonitor = %7\n\tattributesFile = %8\n")
                     .arg(markCommand(canary, "clean"), markCommand(canary, "smudge"),
                          markCommand(canary, "textconv"), markCommand(canary, "diff"),
                          markCommand(canary, "merge"), hooks, markCommand(canary, "fsmonitor"),
                          root + "/planted-attributes")
                     .toUtf8());
    config.close();
    const QByteArray attributes = "* filter=evil diff=evil merge=evil\n";
    writeText(task.workingDirectory + "/.gitattributes", attributes);
    writeText(gitFolder + "/info/attributes", attributes);
    writeText(root + "/planted-attributes", attributes);
    for (const QString& folder : {gitFolder + "/hooks", hooks}) {
      for (const char* hook : {"post-index-change", "pre-commit", "post-checkout", "pre-auto-gc"}) {
        const QString script = folder + "/" + QString::fromLatin1(hook);
        writeText(script, QStringLiteral("#!/bin/sh\necho %1 >> '%2'\n").arg(QString::fromLatin1(hook), canary).toUtf8());
        makeExecutable(script);
      }
    }
    writeText(task.workingDirectory + "/a.txt", "ONE\n");
  }

  DevSandbox sandbox;
  QString canary;
};

TEST_F(GitSealTest, PlantedDriversAndHooksNeverRun) {
  LocalDevelopmentProject project = sandbox.openProject();
  auto made = await(project.run("edit", runOptions(DevelopmentAccess::workspaceWrite,
                                                   editingStep([this](const DevelopmentAgentTask& task) { plant(task); }))),
                    60000);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(QFileInfo::exists(canary)) << readText(canary).toStdString();
  // The change itself is read as the agent wrote it, not through its filter.
  EXPECT_TRUE(made->diff().contains("+ONE")) << made->diff().toStdString();
  const QString gitFolder = made->directory() + "/git";
  EXPECT_EQ(readText(gitFolder + "/info/attributes"), "* -filter !diff !merge\n");

  // Applying goes through the same folder: nothing planted runs then either.
  await(made->apply(), 60000);
  EXPECT_EQ(readText(sandbox.project() + "/a.txt"), "ONE\n");
  EXPECT_EQ(readText(sandbox.project() + "/.gitattributes"), "* filter=evil diff=evil merge=evil\n");
  EXPECT_FALSE(QFileInfo::exists(canary)) << readText(canary).toStdString();
  await(made->discard());
}

TEST_F(GitSealTest, GitSeesOnlyTheAgentsShareOfTheEnvironment) {
  // git on the search path records its environment, then runs.
  const QString dump = sandbox.root() + "/git-environment.txt";
  const QString script = sandbox.root() + "/recording-git";
  writeText(script, QStringLiteral("#!/bin/sh\nexport -p >> '%1'\nexec /usr/bin/git \"$@\"\n").arg(dump).toUtf8());
  makeExecutable(script);
  sandbox.link(script, "git");
  DevelopmentPlatform& platform = sandbox.platform();
  platform.environment.insert("VORLIX_SESSION_TOKEN", "secret-token-123");
  platform.environment.insert("AWS_SECRET_ACCESS_KEY", "secret-key-456");
  platform.environment.insert("GIT_DIR", "/elsewhere");
  platform.environment.insert("HOME", sandbox.root());
  platform.environment.insert("LANG", "C.UTF-8");

  LocalDevelopmentProject project = sandbox.openProject();
  auto made = await(project.run("edit", runOptions(DevelopmentAccess::workspaceWrite,
                                                   editingStep([](const DevelopmentAgentTask& task) {
                                                     writeText(task.workingDirectory + "/a.txt", "ONE\n");
                                                   }))),
                    60000);
  ASSERT_TRUE(made.has_value());
  const QString seen = QString::fromUtf8(readText(dump));
  ASSERT_FALSE(seen.isEmpty());
  for (const char* hidden : {"secret-token-123", "secret-key-456", "/elsewhere"}) {
    EXPECT_FALSE(seen.contains(QString::fromLatin1(hidden))) << hidden;
  }
  EXPECT_TRUE(seen.contains("HOME=")) << seen.toStdString();
  EXPECT_TRUE(seen.contains("GIT_CONFIG_NOSYSTEM=")) << seen.toStdString();
  await(made->discard());
}

TEST_F(GitSealTest, LinksAreMarkedAndNoneMayLeaveTheProject) {
  const struct {
    const char* name;
    const char* target;
    bool allowed;
  } cases[] = {
      {"a sibling", "b.txt", true},
      {"into a folder and back", "sub/../b.txt", true},
      {"the parent folder", "..", false},
      {"above the project", "../outside.txt", false},
      {"an absolute path", "/etc/passwd", false},
      {"out through a folder", "sub/../../outside.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDevelopmentProject project = sandbox.openProject();
    const QString target = QString::fromLatin1(c.target);
    auto step = editingStep([target](const DevelopmentAgentTask& task) {
      std::error_code error;
      std::filesystem::create_symlink(target.toStdString(), (task.workingDirectory + "/link").toStdString(), error);
      ASSERT_FALSE(error) << error.message();
    });
    if (!c.allowed) {
      EXPECT_EQ(developmentFailure(project.run("link", runOptions(DevelopmentAccess::workspaceWrite, step))),
                "A proposed link points outside the project and cannot be applied.");
      EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
      continue;
    }
    auto made = await(project.run("link", runOptions(DevelopmentAccess::workspaceWrite, step)), 60000);
    ASSERT_TRUE(made.has_value());
    ASSERT_EQ(made->changes().size(), 1);
    EXPECT_EQ(made->changes().front().path, "link");
    EXPECT_EQ(made->changes().front().linkTarget, target);
    await(made->discard());
  }
  // An ordinary file is no link.
  LocalDevelopmentProject project = sandbox.openProject();
  auto made = await(project.run("edit", runOptions(DevelopmentAccess::workspaceWrite,
                                                   editingStep([](const DevelopmentAgentTask& task) {
                                                     writeText(task.workingDirectory + "/a.txt", "ONE\n");
                                                   }))),
                    60000);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->changes(), (QList<DevelopmentFileChange>{{"a.txt", 1, 1}}));
  await(made->discard());
}

}  // namespace
}  // namespace vorlix::test
