#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/features/ai_development/local_development.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

inline void writeText(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(text);
}

inline QByteArray readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

// Every file below `folder` (hidden ones too) with its bytes.
inline QMap<QString, QByteArray> treeContents(const QString& folder) {
  QMap<QString, QByteArray> contents;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    contents.insert(QDir(folder).relativeFilePath(path), readText(path));
  }
  return contents;
}

// Whether any process of the group is still alive (zombies waiting to be reaped count as gone).
inline bool groupAlive(qint64 group) {
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) continue;
    const QByteArray stat = readText(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 3) continue;
    if (fields.at(2).toLongLong() == group && fields.at(0) != "Z" && fields.at(0) != "X") return true;
  }
  return false;
}

// A run of git for building fixtures, outside the code under test.
inline void fixtureGit(const QString& folder, const QStringList& arguments) {
  QProcess git;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
  environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
  git.setProcessEnvironment(environment);
  git.setWorkingDirectory(folder);
  git.start(QStringLiteral("/usr/bin/git"),
            QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Fixture"), QStringLiteral("-c"),
                        QStringLiteral("user.email=fixture@example.invalid"), QStringLiteral("-c"),
                        QStringLiteral("init.defaultBranch=main")} +
                arguments);
  ASSERT_TRUE(git.waitForFinished(30000));
  ASSERT_EQ(git.exitCode(), 0) << git.readAllStandardError().toStdString();
}

// Own folders for one test: the temporary folder, the support folder, a search path of links
// and a project folder.
class DevSandbox {
 public:
  DevSandbox() {
    root_ = QDir(dir_.path()).canonicalPath();
    for (const char* name : {"tmp", "support", "bin", "project"}) QDir(root_).mkpath(QString::fromLatin1(name));
    link(QStringLiteral("/usr/bin/git"), QStringLiteral("git"));
    link(QStringLiteral("/bin/sh"), QStringLiteral("sh"));
    link(QStringLiteral("/bin/sleep"), QStringLiteral("sleep"));
    platform_.searchPath = bin();
    platform_.environment = QProcessEnvironment::systemEnvironment();
    platform_.temporaryFolder = root_ + QStringLiteral("/tmp");
    platform_.supportFolder = root_ + QStringLiteral("/support");
  }

  const QString& root() const { return root_; }
  QString bin() const { return root_ + QStringLiteral("/bin"); }
  QString project() const { return root_ + QStringLiteral("/project"); }
  QString gitLog() const { return root_ + QStringLiteral("/git.log"); }
  DevelopmentPlatform& platform() { return platform_; }

  void link(const QString& target, const QString& name) {
    QFile::remove(bin() + QLatin1Char('/') + name);
    ASSERT_TRUE(QFile::link(target, bin() + QLatin1Char('/') + name));
  }

  // git on the search path becomes a script that logs each call's arguments, then runs git.
  void useLoggingGit() {
    const QString script = root_ + QStringLiteral("/logging-git");
    writeText(script, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\nexec /usr/bin/git \"$@\"\n")
                          .arg(gitLog())
                          .toUtf8());
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    link(script, QStringLiteral("git"));
  }
  QStringList loggedGitCalls() const {
    return QString::fromUtf8(readText(gitLog())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Run roots left in the temporary folder.
  QStringList leftoverRoots() const {
    return QDir(platform_.temporaryFolder).entryList({QStringLiteral("vorlix-dev-*")}, QDir::AllEntries | QDir::Hidden);
  }

  LocalDevelopmentProject openProject() { return await(LocalDevelopmentProject::open(project(), platform_)); }

 private:
  QTemporaryDir dir_;
  QString root_;
  DevelopmentPlatform platform_;
};

inline QCoro::Task<void> finishedStep() { co_return; }

inline QCoro::Task<DevelopmentAgent> readyAgent(DevelopmentAgent agent) { co_return agent; }

inline DevelopmentAgent testAgent() {
  DevelopmentAgent agent;
  agent.executable = QStringLiteral("/bin/true");
  agent.models = {{QStringLiteral("model-a"), QStringLiteral("Model A")}};
  agent.defaultModel = QStringLiteral("model-a");
  return agent;
}

// An agent step that edits the working folder at once.
inline DevelopmentAgentRunner editingStep(std::function<void(const DevelopmentAgentTask&)> edit,
                                          std::shared_ptr<int> calls = nullptr) {
  return [edit = std::move(edit), calls](DevelopmentAgentTask task) {
    if (calls) ++*calls;
    if (edit) edit(task);
    return finishedStep();
  };
}

inline DevelopmentRunOptions runOptions(DevelopmentAccess access, DevelopmentAgentRunner step) {
  DevelopmentRunOptions options;
  options.access = access;
  options.prepareAgent = [](QString) { return readyAgent(testAgent()); };
  options.runAgent = std::move(step);
  return options;
}

// The English text of the DevelopmentException that `task` fails with, or a note of what happened.
template <typename T>
QString developmentFailure(QCoro::Task<T> task) {
  try {
    await(std::move(task), 60000);
    return QStringLiteral("<no failure>");
  } catch (const DevelopmentException& e) {
    return e.english();
  } catch (const std::exception& e) {
    return QStringLiteral("<other: ") + QString::fromUtf8(e.what()) + QLatin1Char('>');
  }
}

// The outcome of a task started now and not awaited.
template <typename T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), outcome);
  return outcome;
}

}  // namespace vorlix::test
