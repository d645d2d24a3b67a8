/*
 * Drives DesktopAppsChannel with fakes in place of the operating system and checks both its
 * answers and the system calls it makes. The fixture hands the fakes to the channel and keeps
 * plain pointers to them, so a test can set up products, files and failures before it calls a
 * method. The fakes that stand for system actions append to one shared log before they answer,
 * which lets a test compare order and prove that a step was not reached. Calls go straight to
 * handleCall, except in one test that goes through the method channel registry.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QSet>

#include <map>
#include <stdexcept>
#include <tuple>

#include "app/platform/system/method_channel.h"
#include "host/desktop_apps_channel.h"

namespace vorlix {
namespace {

// Made of digits only, so changing its case has no effect; the component code below has the
// letters that the case test needs.
const QString kUpgrade = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kComponent = QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");

// QCoro's waitFor never returns from a task that throws; this one hands the failure back.
struct Outcome {
  // Stays invalid when the task throws; error is then set instead.
  QVariant value;
  std::exception_ptr error;
};

// The task is taken by value so that this coroutine owns it while waiting. The outcome is written
// through a pointer and must outlive the coroutine, which invoke ensures by blocking until it
// ends.
QCoro::Task<void> settle(QCoro::Task<QVariant> task, Outcome* outcome) {
  try {
    outcome->value = co_await std::move(task);
  } catch (...) {
    outcome->error = std::current_exception();
  }
}

// Without an argument the call carries an invalid QVariant, which the channel treats as "no map".
Outcome invoke(MethodChannel& channel, const QString& method, const QVariant& argument = {}) {
  Outcome outcome;
  QCoro::waitFor(settle(channel.invoke(method, argument), &outcome));
  return outcome;
}

// Every call the channel makes on the system, in order.
using Log = QStringList;

// Writes nothing to the log, so device calls do not show up in the expected sequences. Resetting
// facts imitates a system whose facts cannot be read.
struct FakeDevice : DeviceFacts {
  std::optional<QVariantMap> facts = QVariantMap{{QStringLiteral("platform"), QStringLiteral("windows")},
                                                 {QStringLiteral("arch"), QStringLiteral("x64")},
                                                 {QStringLiteral("version"), QStringLiteral("10.0.22631")}};
  std::optional<QVariantMap> read() override { return facts; }
};

struct FakeRegistrar : UrlSchemeRegistrar {
  explicit FakeRegistrar(Log& log) : log(log) {}
  // Logs before answering, so a failed registration is recorded too.
  bool registerScheme(const QString& scheme, const QString& executable) override {
    log.append(QStringLiteral("register ") + scheme + QLatin1Char(' ') + executable);
    return succeeds;
  }
  Log& log;
  bool succeeds = true;
};

struct FakeInstaller : InstallerDatabase {
  explicit FakeInstaller(Log& log) : log(log) {}
  // Imitates an enumeration: the caller counts up from 0 until it gets no value. With one product,
  // index 0 gives it and index 1 ends the list; an unknown upgrade code ends at index 0.
  std::optional<QString> relatedProduct(const QString& upgrade, int index) override {
    log.append(QStringLiteral("product %1 %2").arg(upgrade).arg(index));
    const QStringList list = products.value(upgrade);
    if (index >= list.size()) return std::nullopt;
    return list[index];
  }
  // The lookup compares codes as exact text, so a test notices if the channel changes their case.
  // An unknown combination gives a default ComponentPath instead of an error.
  ComponentPath componentPath(const QString& product, const QString& component,
                              InstallContext context) override {
    log.append(QStringLiteral("component %1 %2 %3").arg(product, component).arg(static_cast<int>(context)));
    const auto it = components.find({product, component, static_cast<int>(context)});
    return it == components.end() ? ComponentPath{} : it->second;
  }
  // Always files the entry under kComponent; a test that needs another component code writes to
  // components directly.
  void install(const QString& product, InstallContext context, int state, const QString& path) {
    components[{product, kComponent, static_cast<int>(context)}] = ComponentPath{state, path};
  }
  Log& log;
  QHash<QString, QStringList> products;
  std::map<std::tuple<QString, QString, int>, ComponentPath> components;
};

struct FakeFiles : FileProbe {
  explicit FakeFiles(Log& log) : log(log) {}
  // A path that was never inserted answers false, which serves both for a missing file and for a
  // folder.
  bool isExistingFile(const QString& path) override {
    log.append(QStringLiteral("exists ") + path);
    return files.contains(path);
  }
  Log& log;
  QSet<QString> files;
};

struct FakeTrust : TrustVerifier {
  explicit FakeTrust(Log& log) : log(log) {}
  // Answers false unless the test inserted the path, so a test must grant trust explicitly.
  bool isTrustedFile(const QString& path) override {
    log.append(QStringLiteral("trust ") + path);
    return trusted.contains(path);
  }
  Log& log;
  QSet<QString> trusted;
};

struct FakeZoneMarker : ZoneMarker {
  explicit FakeZoneMarker(Log& log) : log(log) {}
  // The call is logged even when succeeds is false, so a failed mark appears as the last entry of
  // the expected log.
  bool markDownloadedFromInternet(const QString& path) override {
    log.append(QStringLiteral("mark ") + path);
    return succeeds;
  }
  Log& log;
  bool succeeds = true;
};

struct FakeLauncher : Launcher {
  explicit FakeLauncher(Log& log) : log(log) {}
  // Nothing is started; the log entry is the only trace of a launch.
  bool launch(const QString& path) override {
    log.append(QStringLiteral("launch ") + path);
    return succeeds;
  }
  Log& log;
  bool succeeds = true;
};

// Each test gets a new channel, new fakes and an empty log. The fakes are set up through the
// pointers below, and the channel sees a change at its next call because it uses the same objects.
class DesktopAppsChannelTest : public ::testing::Test {
 protected:
  DesktopAppsChannelTest() {
    DesktopAppsPlatform platform;
    // The pointer is stored on the way into the unique_ptr, because after the platform is moved
    // into the channel the test has no other way to reach the fake.
    platform.device = std::unique_ptr<FakeDevice>(device = new FakeDevice);
    platform.urlSchemes = std::unique_ptr<FakeRegistrar>(registrar = new FakeRegistrar(log));
    // Reads the member at each call instead of copying it, so a test can clear or change the path
    // after the channel is built.
    platform.executablePath = [this] { return executable; };
    platform.installer = std::unique_ptr<FakeInstaller>(installer = new FakeInstaller(log));
    platform.files = std::unique_ptr<FakeFiles>(files = new FakeFiles(log));
    platform.trust = std::unique_ptr<FakeTrust>(trust = new FakeTrust(log));
    platform.zoneMarker = std::unique_ptr<FakeZoneMarker>(zoneMarker = new FakeZoneMarker(log));
    platform.launcher = std::unique_ptr<FakeLauncher>(launcher = new FakeLauncher(log));
    channel = std::make_unique<DesktopAppsChannel>(std::move(platform));
  }

  // For methods that must be implemented. A missing reply marks the test as failed but returns an
  // invalid QVariant, so the test goes on; tests of unknown methods call handleCall themselves.
  QVariant call(const QString& method, const QVariant& argument) {
    const std::optional<QVariant> reply = channel->handleCall(method, argument);
    EXPECT_TRUE(reply.has_value()) << method.toStdString() << " was not implemented";
    return reply.value_or(QVariant());
  }

  // The defaults form a valid request; a test replaces one code to make that code the only reason
  // for refusal.
  static QVariantMap codes(const QString& upgrade = kUpgrade, const QString& component = kComponent) {
    return {{QStringLiteral("upgrade_code"), upgrade},
            {QStringLiteral("component_code"), component},
            {QStringLiteral("bundle_id"), QStringLiteral("ai.vorlix.tool")}};
  }

  // A product whose component is a real executable in the given context.
  QString installProduct(const QString& product, InstallContext context, const QString& path) {
    // Detection needs both halves: the installer entry supplies the path, and the file probe must
    // then confirm it.
    installer->install(product, context, ComponentPath::kInstalledLocally, path);
    files->files.insert(path);
    return path;
  }

  // Declared before channel, and so destroyed after it, because the fakes hold references to this
  // list.
  Log log;
  QString executable = QStringLiteral("/opt/vorlix/vorlix");
  // These pointers do not own anything. The fakes belong to the platform given to the channel, so
  // the pointers must not be used once the channel is reset.
  FakeDevice* device;
  FakeRegistrar* registrar;
  FakeInstaller* installer;
  FakeFiles* files;
  FakeTrust* trust;
  FakeZoneMarker* zoneMarker;
  FakeLauncher* launcher;
  // Declared last so that it is destroyed first, while the log and the executable path that its
  // parts refer to still exist.
  std::unique_ptr<DesktopAppsChannel> channel;
};

TEST_F(DesktopAppsChannelTest, DeviceAnswersTheFactsWhateverTheArgument) {
  for (const QVariant& argument : {QVariant(), QVariant(3), QVariant(QVariantMap{}),
                                   QVariant(QStringLiteral("x")), QVariant(QVariantList{})}) {
    EXPECT_EQ(call(QStringLiteral("device"), argument), QVariant(*device->facts));
  }
  device->facts.reset();
  // The reply exists but holds an invalid value; call would have reported a missing reply as "not
  // implemented".
  const QVariant unreadable = call(QStringLiteral("device"), QVariantMap{});
  EXPECT_FALSE(unreadable.isValid()) << "null when the facts cannot be read";
}

// The argument is checked before the method name: even "launch" and the empty name, which are
// unknown, answer false here. With a map the same names are reported as not implemented.
TEST_F(DesktopAppsChannelTest, EveryOtherMethodAnswersFalseWithoutAMap) {
  for (const char* method : {"registerOAuthCallback", "detect", "open", "install", "launch", ""}) {
    for (const QVariant& argument : {QVariant(), QVariant(1), QVariant(QStringLiteral("drevik")),
                                     QVariant(QVariantList{QStringLiteral("drevik")})}) {
      EXPECT_EQ(call(QString::fromLatin1(method), argument), QVariant(false)) << method;
    }
  }
  EXPECT_TRUE(log.isEmpty()) << log.join(" | ").toStdString();
}

// Names are matched exactly, including case. No reply at all means "not implemented", which
// differs from a reply of false.
TEST_F(DesktopAppsChannelTest, AnUnknownMethodWithAMapIsNotImplemented) {
  for (const char* method : {"launch", "Device", "DETECT", "registeroauthcallback", ""}) {
    EXPECT_FALSE(channel->handleCall(QString::fromLatin1(method), QVariantMap{}).has_value()) << method;
  }
  // An empty hash counts as a map, so the request reaches detect and gets a reply.
  EXPECT_TRUE(channel->handleCall(QStringLiteral("detect"), QVariantHash{}).has_value());
}

TEST_F(DesktopAppsChannelTest, AnswersThroughTheMethodChannelRegistry) {
  MethodChannelRegistry registry;
  channel->registerWith(registry);
  // The channel name must match the one that registerWith uses, or these calls would find no
  // handler.
  MethodChannel desktopApps(registry, QStringLiteral("drevik/desktop_apps"));

  EXPECT_EQ(invoke(desktopApps, QStringLiteral("device")).value, QVariant(*device->facts));
  EXPECT_EQ(invoke(desktopApps, QStringLiteral("registerOAuthCallback"),
                   QVariantMap{{QStringLiteral("scheme"), QStringLiteral("drevik")}})
                .value,
            QVariant(true));
  EXPECT_EQ(invoke(desktopApps, QStringLiteral("detect")).value, QVariant(false));
  const Outcome unknown = invoke(desktopApps, QStringLiteral("launch"), QVariantMap{});
  // Must stop the test when no error was caught, because rethrowing an empty exception pointer is
  // undefined behaviour.
  ASSERT_TRUE(unknown.error);
  EXPECT_THROW(std::rethrow_exception(unknown.error), MissingPluginException);

  // Destroying the channel must also remove its handler, or the registry would keep calling into a
  // dead object.
  channel.reset();
  EXPECT_FALSE(registry.hasHandler(QStringLiteral("drevik/desktop_apps")));
}

TEST_F(DesktopAppsChannelTest, RegistersOnlyTheThreeSchemesExactly) {
  // Takes a QVariant instead of a string so that values of the wrong type can be passed as well.
  const auto registerScheme = [&](const QVariant& scheme) {
    return call(QStringLiteral("registerOAuthCallback"), QVariantMap{{QStringLiteral("scheme"), scheme}});
  };
  for (const char* scheme : {"drevik", "drevik-dev", "drevik-qa"}) {
    EXPECT_EQ(registerScheme(QString::fromLatin1(scheme)), QVariant(true)) << scheme;
  }
  EXPECT_EQ(registerScheme(QStringLiteral("drevik")), QVariant(true)) << "a repeat registers again";
  // Comparing the whole log proves the order, the executable passed along, and that the repeated
  // scheme is written a second time.
  EXPECT_EQ(log, (Log{"register drevik /opt/vorlix/vorlix", "register drevik-dev /opt/vorlix/vorlix",
                      "register drevik-qa /opt/vorlix/vorlix", "register drevik /opt/vorlix/vorlix"}));

  log.clear();
  for (const char* scheme : {"Drevik", "DREVIK", "drevik2", "drevik-prod", "drevik-", " drevik",
                             "drevik ", "drevik-QA", ""}) {
    EXPECT_EQ(registerScheme(QString::fromLatin1(scheme)), QVariant(false)) << scheme;
  }
  // The right bytes in the wrong type are refused, as is a map without the key on the next line.
  EXPECT_EQ(registerScheme(QVariant(QByteArray("drevik"))), QVariant(false));
  EXPECT_EQ(call(QStringLiteral("registerOAuthCallback"), QVariantMap{}), QVariant(false));
  EXPECT_TRUE(log.isEmpty()) << "nothing is written for a refused scheme";
}

// The two failures happen at different points: with an empty executable path the registrar is not
// called, while in the second half it is called and answers no.
TEST_F(DesktopAppsChannelTest, RegistrationFailsWithoutTheExecutablePathOrAWrite) {
  const QVariantMap drevik{{QStringLiteral("scheme"), QStringLiteral("drevik")}};
  executable.clear();
  EXPECT_EQ(call(QStringLiteral("registerOAuthCallback"), drevik), QVariant(false));
  EXPECT_TRUE(log.isEmpty());
  executable = QStringLiteral("/opt/vorlix/vorlix");
  registrar->succeeds = false;
  EXPECT_EQ(call(QStringLiteral("registerOAuthCallback"), drevik), QVariant(false));
}

TEST_F(DesktopAppsChannelTest, DetectTakesOnlyBracedCodesInAnyCase) {
  installer->products[kUpgrade.toUpper()] = {QStringLiteral("{P1}")};
  // The key holds the upper-case component code, so the entry is found only if the code arrives in
  // that case. The 1 is the install context as the integer that the fake stores.
  installer->components[{QStringLiteral("{P1}"), kComponent.toUpper(), 1}] =
      ComponentPath{ComponentPath::kInstalledLocally, QStringLiteral("C:\\Tools\\tool.exe")};
  files->files.insert(QStringLiteral("C:\\Tools\\tool.exe"));
  EXPECT_EQ(call(QStringLiteral("detect"), codes(kUpgrade.toUpper(), kComponent.toUpper())), QVariant(true));

  log.clear();
  // Takes the 36 characters between the braces, leaving a GUID that is well formed except for its
  // missing braces.
  const QString bare = kUpgrade.mid(1, 36);
  EXPECT_EQ(call(QStringLiteral("detect"), codes(bare, kComponent)), QVariant(false));
  EXPECT_EQ(call(QStringLiteral("detect"), codes(kUpgrade, kComponent.mid(1, 36))), QVariant(false));
  EXPECT_EQ(call(QStringLiteral("detect"), QVariantMap{{QStringLiteral("upgrade_code"), kUpgrade}}),
            QVariant(false));
  EXPECT_TRUE(log.isEmpty()) << "malformed codes never reach Windows Installer";
}

// The machine install is filed first, so the result cannot come from the order in which the fake
// was filled. Both executables are trusted, so trust does not decide the choice either.
TEST_F(DesktopAppsChannelTest, APerUserInstallIsPreferredOverAPerMachineOne) {
  installer->products[kUpgrade] = {QStringLiteral("{P1}")};
  installProduct(QStringLiteral("{P1}"), InstallContext::machine, QStringLiteral("C:\\Program Files\\Tool\\tool.exe"));
  const QString user = installProduct(QStringLiteral("{P1}"), InstallContext::userUnmanaged,
                                      QStringLiteral("C:\\Users\\me\\AppData\\Local\\Tool\\tool.exe"));
  trust->trusted = {user, QStringLiteral("C:\\Program Files\\Tool\\tool.exe")};

  EXPECT_EQ(channel->findInstalledExecutable(codes()), user);
  EXPECT_EQ(call(QStringLiteral("open"), codes()), QVariant(true));
  // The log also holds the searches made before, so only the last two entries are compared: the
  // path that is verified is the one that is launched.
  EXPECT_EQ(log.mid(log.size() - 2), (Log{"trust " + user, "launch " + user}));
}

// Each candidate before the last fails for one reason, and the search must go on through the
// contexts of a product and then to the next product. The winner is the last place looked at, and
// its capital extension shows that ".EXE" counts as ".exe".
TEST_F(DesktopAppsChannelTest, UnusableComponentsAreSkippedAndTheSearchGoesOn) {
  installer->products[kUpgrade] = {QStringLiteral("{P1}"), QStringLiteral("{P2}")};
  // Product 1: run from source, a folder, another extension, a file that is gone.
  installer->install(QStringLiteral("{P1}"), InstallContext::userManaged, ComponentPath::kRunsFromSource,
                     QStringLiteral("C:\\Src\\tool.exe"));
  // The file exists on purpose, so that only its run-from-source state can rule it out.
  files->files.insert(QStringLiteral("C:\\Src\\tool.exe"));
  installer->install(QStringLiteral("{P1}"), InstallContext::userUnmanaged, ComponentPath::kInstalledLocally,
                     QStringLiteral("C:\\Tool\\folder.exe"));  // a folder: the probe says no
  installProduct(QStringLiteral("{P1}"), InstallContext::machine, QStringLiteral("C:\\Tool\\tool.dll"));
  // Product 2: a relative path, then a gone file, then the one that counts.
  installer->install(QStringLiteral("{P2}"), InstallContext::userManaged, ComponentPath::kInstalledLocally,
                     QStringLiteral("Tool\\tool.exe"));
  installer->install(QStringLiteral("{P2}"), InstallContext::userUnmanaged, ComponentPath::kInstalledLocally,
                     QStringLiteral("C:\\Gone\\tool.exe"));
  const QString found =
      installProduct(QStringLiteral("{P2}"), InstallContext::machine, QStringLiteral("C:\\Tool\\TOOL.EXE"));

  EXPECT_EQ(channel->findInstalledExecutable(codes()), found);
  EXPECT_TRUE(log.contains(QStringLiteral("exists C:\\Tool\\folder.exe")));
  // Install state, extension and absolute path are checked before the file probe, so candidates
  // that fail one of them leave no "exists" entry.
  EXPECT_FALSE(log.contains(QStringLiteral("exists C:\\Src\\tool.exe"))) << "only local installs are probed";
  EXPECT_FALSE(log.contains(QStringLiteral("exists C:\\Tool\\tool.dll")));
  EXPECT_FALSE(log.contains(QStringLiteral("exists Tool\\tool.exe")));

  EXPECT_EQ(call(QStringLiteral("detect"), codes()), QVariant(true));
  EXPECT_FALSE(log.join('\n').contains(QStringLiteral("launch"))) << "detect starts nothing";
}

TEST_F(DesktopAppsChannelTest, DetectAndOpenAnswerFalseWhenNothingIsInstalled) {
  installer->products[kUpgrade] = {QStringLiteral("{P1}")};
  EXPECT_EQ(call(QStringLiteral("detect"), codes()), QVariant(false));
  EXPECT_EQ(call(QStringLiteral("open"), codes()), QVariant(false));
  // One product in three contexts gives three lookups, and detect and open each repeat the search:
  // 3 x 2 = 6.
  EXPECT_EQ(log.filter(QStringLiteral("component")).size(), 6) << "three contexts per call";
}

// Uses one installed file and changes one condition at a time: not trusted, trusted but the launch
// fails, then both succeed. The verdict is asked for again at each open, since trust granted after
// the first call takes effect.
TEST_F(DesktopAppsChannelTest, OpenStartsOnlyATrustedExecutable) {
  installer->products[kUpgrade] = {QStringLiteral("{P1}")};
  const QString path = installProduct(QStringLiteral("{P1}"), InstallContext::userManaged,
                                      QStringLiteral("C:\\Tool\\tool.exe"));
  EXPECT_EQ(call(QStringLiteral("open"), codes()), QVariant(false));
  EXPECT_FALSE(log.contains(QStringLiteral("launch ") + path));

  trust->trusted.insert(path);
  launcher->succeeds = false;
  EXPECT_EQ(call(QStringLiteral("open"), codes()), QVariant(false));
  launcher->succeeds = true;
  EXPECT_EQ(call(QStringLiteral("open"), codes()), QVariant(true));
}

// One row of the install table: the state of the fakes, the answer and the exact log. An empty
// expected log means the path was refused before any system call.
struct InstallCase {
  const char* name;
  QString path;
  bool isFile;
  bool trusted;
  bool markWorks;
  bool launchWorks;
  bool answer;
  Log expected;  // the system calls, in order
};

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class InstallTest : public DesktopAppsChannelTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(InstallTest, ChecksInOrderAndStopsAtTheFirstFailure) {
  const InstallCase& c = GetParam();
  if (c.isFile) files->files.insert(c.path);
  if (c.trusted) trust->trusted.insert(c.path);
  zoneMarker->succeeds = c.markWorks;
  launcher->succeeds = c.launchWorks;
  EXPECT_EQ(call(QStringLiteral("install"), QVariantMap{{QStringLiteral("path"), c.path}}),
            QVariant(c.answer))
      << c.name;
  // Equality, not containment: a step that runs after a failure, or in another order, fails the
  // test.
  EXPECT_EQ(log, c.expected) << c.name;
}

// The capital extension makes the rows that use it also show that ".MSI" is accepted.
const QString kPackage = QStringLiteral("C:\\Users\\me\\Downloads\\Tool.MSI");

// The steps are probe, trust, mark, launch, and the first four rows cut the sequence at different
// points. Rows refused for their path set every flag to true, so only the path can be the reason.
// "Tool.exe:x.msi" is cut at the colon and counts as ".exe". The long path has 3 + 32761 + 4 =
// 32768 bytes, one too many. The path with a NUL has 11 + 1 + 4 = 16 characters and still ends in
// ".msi", so the extension alone would not refuse it.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallTest,
    ::testing::Values(
        InstallCase{"signed package, extension in capitals", kPackage, true, true, true, true, true,
                    {"exists " + kPackage, "trust " + kPackage, "mark " + kPackage, "launch " + kPackage}},
        InstallCase{"unsigned: never marked, never started", kPackage, true, false, true, true, false,
                    {"exists " + kPackage, "trust " + kPackage}},
        InstallCase{"zone mark fails: not started", kPackage, true, true, false, true, false,
                    {"exists " + kPackage, "trust " + kPackage, "mark " + kPackage}},
        InstallCase{"launch refused", kPackage, true, true, true, false, false,
                    {"exists " + kPackage, "trust " + kPackage, "mark " + kPackage, "launch " + kPackage}},
        InstallCase{"a folder named like a package", QStringLiteral("C:\\Downloads\\pkg.msi"), false,
                    true, true, true, false, {"exists C:\\Downloads\\pkg.msi"}},
        InstallCase{"relative path", QStringLiteral("Downloads\\Tool.msi"), true, true, true, true,
                    false, {}},
        InstallCase{"an executable", QStringLiteral("C:\\Downloads\\Tool.exe"), true, true, true,
                    true, false, {}},
        InstallCase{"a disk image", QStringLiteral("C:\\Downloads\\Tool.dmg"), true, true, true, true,
                    false, {}},
        InstallCase{"a stream of a package", QStringLiteral("C:\\Downloads\\Tool.exe:x.msi"), true,
                    true, true, true, false, {}},
        InstallCase{"32768 bytes reads as empty",
                    QStringLiteral("C:\\") + QString(32768 - 7, QLatin1Char('a')) + QStringLiteral(".msi"),
                    true, true, true, true, false, {}},
        InstallCase{"a NUL inside reads as empty",
                    QString::fromUtf16(u"C:\\Tool.msi\0.msi", 16), true, true, true, true, false, {}}));

TEST_F(DesktopAppsChannelTest, ThePathLimitIsInclusive) {
  // 3 + 32760 + 4 = 32767 bytes, the longest path that is still read.
  const QString longest = QStringLiteral("C:\\") + QString(32767 - 7, QLatin1Char('a')) + QStringLiteral(".msi");
  ASSERT_EQ(longest.toUtf8().size(), 32767);
  call(QStringLiteral("install"), QVariantMap{{QStringLiteral("path"), longest}});
  // The file was never inserted, so install stops at the probe; that one entry proves that the
  // path passed the length check.
  EXPECT_EQ(log, Log{"exists " + longest});
}

// An exception from a system call must not leave handleCall: install turns it into false and
// device into an invalid value.
TEST_F(DesktopAppsChannelTest, AFailingSystemCallIsAPlainNo) {
  struct ThrowingTrust : TrustVerifier {
    bool isTrustedFile(const QString&) override { throw std::runtime_error("verification crashed"); }
  };
  struct ThrowingDevice : DeviceFacts {
    std::optional<QVariantMap> read() override { throw std::runtime_error("no facts"); }
  };
  DesktopAppsPlatform platform;
  platform.device = std::make_unique<ThrowingDevice>();
  platform.urlSchemes = std::make_unique<FakeRegistrar>(log);
  platform.installer = std::make_unique<FakeInstaller>(log);
  auto probe = std::make_unique<FakeFiles>(log);
  // The package must exist, or install would stop at the probe and never reach the verifier that
  // throws. It is inserted before the fake is moved into the platform.
  probe->files.insert(kPackage);
  platform.files = std::move(probe);
  platform.trust = std::make_unique<ThrowingTrust>();
  platform.zoneMarker = std::make_unique<FakeZoneMarker>(log);
  platform.launcher = std::make_unique<FakeLauncher>(log);
  DesktopAppsChannel throwing(std::move(platform));

  EXPECT_EQ(throwing.handleCall(QStringLiteral("install"), QVariantMap{{QStringLiteral("path"), kPackage}}),
            QVariant(false));
  const std::optional<QVariant> device = throwing.handleCall(QStringLiteral("device"), {});
  // A reply must be present even though its value is invalid, since no reply would mean that the
  // method is unknown.
  ASSERT_TRUE(device.has_value());
  EXPECT_FALSE(device->isValid());
}

}  // namespace
}  // namespace vorlix
