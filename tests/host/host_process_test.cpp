// Starts the real `vorlix` executable, each test in its own home, configuration and runtime
// folders, so nothing touches the user's settings or sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>

#include "host/window_placement.h"
#include "host/window_size_store.h"
#include "host/xdg_url_scheme_registrar.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// Runs several `vorlix` processes against each other and judges them by their trace lines and exit
// codes. Processes started for the same TestUser share a runtime folder and therefore the link
// socket in it, which is how a later process reaches the first one. HostProcess starts one process
// and gathers its output. The trace carries digests instead of URLs, so tests compute the same
// digest to recognize a link. The first instance has to be listening before a messenger starts, or
// the messenger would become the app itself.
constexpr int kStartTimeoutMs = 20000;

// VORLIX_BIN_DIR comes first; when it is unset or empty, ../bin beside the test binary's folder is
// used.
QString vorlixExecutable() {
  QString dir = qEnvironmentVariable("VORLIX_BIN_DIR");
  if (dir.isEmpty()) dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin"));
  return QDir(dir).filePath(QStringLiteral("vorlix"));
}

// SHA-256 of the UTF-8 bytes in lower-case hex, as the trace prints it. One changed byte in a
// forwarded URL gives a different digest, so a matching line proves the URL arrived intact.
QString digest(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// One user's world: home, XDG folders and a private runtime folder.
class TestUser {
 public:
  TestUser() {
    for (const char* name : {"home", "config", "data", "cache", "run"}) {
      QDir(root_.path()).mkpath(QString::fromLatin1(name));
    }
    // Owner-only access, as the XDG rules ask of a runtime folder.
    QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
  }

  // Hosts that the desktop started on this user's behalf (not children of the test) are ended
  // with the user, should one of them have stayed.
  ~TestUser() {
    // The runtime folder's path is unique to this user, so a process with this entry in its
    // environment was started for this user.
    const QByteArray marker = "XDG_RUNTIME_DIR=" + QFile::encodeName(path("run"));
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
      bool number = false;
      const qint64 id = pid.toLongLong(&number);
      if (!number || id == QCoreApplication::applicationPid()) continue;
      QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
      // Processes of other accounts cannot be read, and some vanish during the loop; both are
      // skipped.
      if (!environ.open(QIODevice::ReadOnly)) continue;
      // The entries in environ are separated by NUL bytes. Comparing whole entries keeps a path
      // that merely begins the same from matching.
      if (environ.readAll().split('\0').contains(marker)) ::kill(static_cast<pid_t>(id), SIGKILL);
    }
  }

  QString path(const char* name) const { return QDir(root_.path()).filePath(QString::fromLatin1(name)); }
  // Has to agree with the socket name the host uses, because tests check this very path for its
  // presence and absence.
  QString socketPath() const { return QDir(path("run")).filePath(QStringLiteral("ai.vorlix.app.links")); }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VORLIX_HOST_TRACE"), QStringLiteral("1"));
    return env;
  }

 private:
  QTemporaryDir root_;
};

// A running `vorlix`, with the trace lines it has written so far.
class HostProcess {
 public:
  HostProcess(const TestUser& user, const QStringList& arguments,
              const QProcessEnvironment* environment = nullptr) {
    // The environment is copied into the process object, so the pointer has to stay valid only
    // during this constructor.
    process_.setProcessEnvironment(environment ? *environment : user.environment());
    // Warnings on standard error stay out of lines(), which matters where a test expects no output
    // or an exact list.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(vorlixExecutable(), arguments);
  }

  ~HostProcess() {
    // Still running here is the usual case for a first instance, since many tests do not ask it to
    // end.
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  bool waitForLine(const QString& line, int timeoutMs = kStartTimeoutMs) {
    return test::waitUntil([&] { return lines().contains(line); }, timeoutMs);
  }
  bool waitForLineStartingWith(const QString& prefix, int timeoutMs = kStartTimeoutMs) {
    return test::waitUntil([&] { return !linesStartingWith(prefix).isEmpty(); }, timeoutMs);
  }
  // Started, listening (or not) for links, and its window on screen.
  bool waitUntilShown() { return waitForLine(QStringLiteral("window shown")); }

  bool waitForExit(int timeoutMs = kStartTimeoutMs) {
    return test::waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
  }

  QStringList lines() {
    // Each read empties the process's buffer, so the output is collected and split again from the
    // start on every call.
    output_ += process_.readAllStandardOutput();
    return QString::fromUtf8(output_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // Keeps the order of the output, so comparing the list also reveals lines that are missing,
  // repeated or out of order.
  QStringList linesStartingWith(const QString& prefix) {
    QStringList matching;
    for (const QString& line : lines()) {
      if (line.startsWith(prefix)) matching.append(line);
    }
    return matching;
  }

  // SIGKILL leaves the program no chance to clean up, and waiting for the exit makes sure the next
  // start meets a dead instance.
  void crash() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  QProcess& process() { return process_; }

 private:
  QProcess process_;
  QByteArray output_;
};

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QFileInfo(vorlixExecutable()).isExecutable()) << vorlixExecutable().toStdString();
  }

  // Starts the first instance and waits until it receives links and shows its window.
  std::unique_ptr<HostProcess> startFirstInstance() {
    auto first = std::make_unique<HostProcess>(user_, QStringList{});
    // Both lines are needed: messengers depend on the socket, and some tests look at the state
    // after the window has opened.
    EXPECT_TRUE(first->waitForLine(QStringLiteral("links listening")));
    EXPECT_TRUE(first->waitUntilShown());
    return first;
  }

  TestUser user_;
};

TEST_F(HostProcessTest, ACallbackIsHandedToTheRunningInstanceAndTheMessengerExitsWithoutAWindow) {
  auto first = startFirstInstance();
  const QString url = QStringLiteral("drevik://login-callback?code=x");

  HostProcess second(user_, {url});
  ASSERT_TRUE(second.waitForExit());
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0);
  // The trace is switched on for this process as well, so silence shows that it did not get as far
  // as starting the app.
  EXPECT_TRUE(second.lines().isEmpty()) << "no app, no window: " << second.lines().join(" | ").toStdString();

  ASSERT_TRUE(first->waitForLine(QStringLiteral("link ") + digest(url)));
}

TEST_F(HostProcessTest, EveryCallbackFormIsForwardedUnchanged) {
  auto first = startFirstInstance();
  // The forms cover what re-encoding could alter: an escaped slash, a fragment and unescaped
  // characters outside ASCII.
  const QStringList urls{
      QStringLiteral("drevik-qa://login-callback"),
      QStringLiteral("drevik-dev://login-callback/more?code=a%2Fb&state=s#access_token=t"),
      QString::fromUtf8("drevik://login-callback?error_description=\xe5\xa4\xb1\xe8\xb4\xa5+x"),
  };
  for (const QString& url : urls) {
    HostProcess messenger(user_, {url});
    // Each messenger is gone before the next one starts, which fixes the order in which the links
    // should arrive.
    ASSERT_TRUE(messenger.waitForExit());
    EXPECT_EQ(messenger.process().exitCode(), 0) << url.toStdString();
  }
  QStringList expected;
  for (const QString& url : urls) expected.append(QStringLiteral("link ") + digest(url));
  // Waiting for the last link is enough, because the others were sent before it; the comparison
  // below then checks the whole sequence.
  ASSERT_TRUE(first->waitForLine(expected.back()));
  EXPECT_EQ(first->linesStartingWith(QStringLiteral("link ")), expected);
}

TEST_F(HostProcessTest, WithoutARunningInstanceTheCallbackStartsTheAppWithIt) {
  const QString url = QStringLiteral("drevik://login-callback?code=x");
  HostProcess only(user_, {url});
  ASSERT_TRUE(only.waitUntilShown());
  // The line holds the number of arguments, their digests in brackets and the initial link. Both
  // %1 places take the same digest, so the argument and the initial link have to be the same URL.
  EXPECT_EQ(only.linesStartingWith(QStringLiteral("started ")),
            QStringList{QStringLiteral("started arguments=1 [%1] initial-link=%1").arg(digest(url))});
  EXPECT_TRUE(only.lines().contains(QStringLiteral("links listening")));
}

TEST_F(HostProcessTest, ArgumentsThatAreNotOneExactCallbackStartNormally) {
  auto first = startFirstInstance();
  // In turn: an upper-case scheme, a leading space, a second argument and a different host. Each
  // is close to a callback but has to be treated as an ordinary start.
  const QList<QStringList> cases{
      {QStringLiteral("DREVIK://login-callback")},
      {QStringLiteral(" drevik://login-callback")},
      {QStringLiteral("drevik://login-callback?code=x"), QStringLiteral("second")},
      {QStringLiteral("drevik://login")},
  };
  for (const QStringList& arguments : cases) {
    HostProcess other(user_, arguments);
    ASSERT_TRUE(other.waitUntilShown()) << arguments.join(" ").toStdString();
    QStringList digests;
    for (const QString& argument : arguments) digests.append(digest(argument));
    // Two arguments give "arguments=2 [first,second] initial-link=-" with the digests in place of
    // the words; the dash means that no link was recognized.
    EXPECT_EQ(other.linesStartingWith(QStringLiteral("started ")),
              QStringList{QStringLiteral("started arguments=%1 [%2] initial-link=-")
                              .arg(arguments.size())
                              .arg(digests.join(QLatin1Char(',')))});
    // The first instance is still running and holds the socket, so these starts open a window but
    // do not receive links.
    EXPECT_TRUE(other.lines().contains(QStringLiteral("links not-listening")));
  }
  EXPECT_TRUE(first->linesStartingWith(QStringLiteral("link ")).isEmpty());
}

TEST_F(HostProcessTest, ASecondPlainStartLeavesTheFirstInstanceForwarding) {
  auto first = startFirstInstance();
  HostProcess second(user_, {});
  ASSERT_TRUE(second.waitUntilShown());
  EXPECT_TRUE(second.lines().contains(QStringLiteral("links not-listening")));
  EXPECT_EQ(second.linesStartingWith(QStringLiteral("started ")),
            QStringList{QStringLiteral("started arguments=0 [] initial-link=-")});

  // Sent after the second start, so it would go astray if that start had taken over or removed the
  // socket.
  const QString url = QStringLiteral("drevik://login-callback?code=after-second");
  HostProcess messenger(user_, {url});
  ASSERT_TRUE(messenger.waitForExit());
  EXPECT_EQ(messenger.process().exitCode(), 0);
  ASSERT_TRUE(first->waitForLine(QStringLiteral("link ") + digest(url)));
  EXPECT_TRUE(second.linesStartingWith(QStringLiteral("link ")).isEmpty());
}

TEST_F(HostProcessTest, ASocketLeftByACrashedInstanceIsTakenOver) {
  auto first = startFirstInstance();
  first->crash();
  // The leftover socket file is the situation under test; without it the next start would be an
  // ordinary first start.
  ASSERT_TRUE(QFileInfo::exists(user_.socketPath())) << "a killed instance leaves its socket";

  const QString url = QStringLiteral("drevik://login-callback?code=y");
  // Started with a URL, so it first has to find that nobody answers on the old socket and then
  // become the app with that link.
  HostProcess next(user_, {url});
  ASSERT_TRUE(next.waitForLine(QStringLiteral("links listening")));
  ASSERT_TRUE(next.waitUntilShown());
  EXPECT_TRUE(next.lines().contains(
      QStringLiteral("started arguments=1 [%1] initial-link=%1").arg(digest(url))));

  // A second callback shows that the new instance really receives on the socket and does not
  // merely report that it listens.
  const QString later = QStringLiteral("drevik://login-callback?code=z");
  HostProcess messenger(user_, {later});
  ASSERT_TRUE(messenger.waitForExit());
  EXPECT_EQ(messenger.process().exitCode(), 0);
  ASSERT_TRUE(next.waitForLine(QStringLiteral("link ") + digest(later)));
}

TEST_F(HostProcessTest, OpeningTheRegisteredSchemeHandsTheUrlToTheRunningInstance) {
  const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
  if (gio.isEmpty()) GTEST_SKIP() << "gio is not installed";
  // Registers in this user's own XDG folders, so the desktop's real settings are left alone.
  XdgUrlSchemeRegistrar registrar(user_.path("data"), user_.path("config"));
  ASSERT_TRUE(registrar.registerScheme(QStringLiteral("drevik"),
                                       QFileInfo(vorlixExecutable()).canonicalFilePath()));
  auto first = startFirstInstance();

  // What a browser does with the sign-in redirect: ask the desktop to open the URL.
  const QString url = QStringLiteral("drevik://login-callback?code=x&state=a%2Fb#frag");
  QProcess opener;
  // With the same XDG folders gio finds the handler registered above, and the host it launches
  // finds the first instance's socket. That host is not a child of the test, which is why
  // ~TestUser searches /proc.
  opener.setProcessEnvironment(user_.environment());
  opener.start(gio, {QStringLiteral("open"), url});
  ASSERT_TRUE(opener.waitForFinished(kStartTimeoutMs));
  EXPECT_EQ(opener.exitCode(), 0) << opener.readAllStandardError().toStdString();
  ASSERT_TRUE(first->waitForLine(QStringLiteral("link ") + digest(url)));
}

TEST_F(HostProcessTest, ASignalToEndSavesTheWindowSizeAndRemovesTheSocket) {
  // Must be the file the host itself uses, since the test plants the size there and expects it
  // back in the same place.
  const QString sizeFile = QDir(user_.path("config")).filePath(QStringLiteral("ai.vorlix.app/registry.ini"));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The window opens at a remembered size; the file is then taken away, so only the end of
    // the program can write it again.
    SettingsWindowSizeStore(sizeFile).write(encodeWindowSize(QSize(640, 420)));
    auto host = startFirstInstance();
    ASSERT_TRUE(QFileInfo::exists(user_.socketPath()));
    ASSERT_TRUE(QFile::remove(sizeFile));

    // Checks that the signal was delivered, so a later timeout is down to the host and not to a
    // wrong pid.
    ASSERT_EQ(::kill(static_cast<pid_t>(host->process().processId()), signal), 0);
    ASSERT_TRUE(host->waitForExit());
    EXPECT_EQ(host->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host->process().exitCode(), 0);
    EXPECT_TRUE(host->lines().contains(QStringLiteral("signal %1").arg(signal)));
    const std::optional<QByteArray> saved = SettingsWindowSizeStore(sizeFile).read();
    ASSERT_TRUE(saved);
    // The file was deleted while the host ran, so 640 by 420 can only have been written again from
    // the size the window had.
    EXPECT_EQ(decodeWindowSize(*saved), QSize(640, 420));
    EXPECT_FALSE(QFileInfo::exists(user_.socketPath()));
  }
}

TEST_F(HostProcessTest, ExitsWithOneWhenTheWindowCannotBeOpened) {
  QProcessEnvironment env = user_.environment();
  // Qt on its own aborts when it finds no platform plugin, which would show as a crash. The test
  // asks for an orderly exit with code 1 instead.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  HostProcess host(user_, {}, &env);
  ASSERT_TRUE(host.waitForExit());
  EXPECT_EQ(host.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.process().exitCode(), 1);
  EXPECT_FALSE(host.lines().contains(QStringLiteral("window shown")));
}

// The stacks only some pages use are opened when such a page first needs them: a start maps
// none of them (nor their modules).
TEST_F(HostProcessTest, AStartLoadsNoneOfTheMediaVoiceOrWebStacks) {
  auto host = startFirstInstance();
  // The kernel lists the files mapped into the process here; it is read while the host runs and
  // after its window has shown.
  QFile maps(QStringLiteral("/proc/%1/maps").arg(host->process().processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  // Proves that the list was readable and holds library names; an empty one would pass the checks
  // below without showing anything.
  ASSERT_TRUE(mapped.contains("libvorlix_app.so"));
  // Parts of names, searched as plain text, so version suffixes do not matter: "libpulse" also
  // finds "libpulse.so.0".
  for (const char* library : {"libvorlix_media", "libvorlix_voice", "vorlix_webview", "libQt6Multimedia",
                              "libgstreamer-1.0", "libgstwebrtc", "libnice", "libprotobuf", "libQt6WebEngine",
                              "libpulse"}) {
    EXPECT_FALSE(mapped.contains(library)) << library;
  }
}

}  // namespace
}  // namespace vorlix
