#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "host/desktop_apps_channel.h"
#include "host/xdg_url_scheme_registrar.h"

namespace vorlix {
namespace {

QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// What a launcher does with the entry's Exec value for a URL, as the desktop entry rules say:
// undo the string escapes, split into arguments with the quoting rules, expand the field codes.
QStringList launchArguments(const QString& desktopEntry, const QString& url) {
  QString exec;
  for (const QString& line : desktopEntry.split(QLatin1Char('\n'))) {
    if (line.startsWith(QStringLiteral("Exec="))) exec = line.mid(5);
  }
  QString unescaped;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
      const QChar next = exec[++i];
      if (next == QLatin1Char('s')) unescaped += QLatin1Char(' ');
      else if (next == QLatin1Char('n')) unescaped += QLatin1Char('\n');
      else if (next == QLatin1Char('t')) unescaped += QLatin1Char('\t');
      else if (next == QLatin1Char('r')) unescaped += QLatin1Char('\r');
      else unescaped += next;
    } else {
      unescaped += exec[i];
    }
  }
  QStringList arguments;
  QString current;
  bool quoted = false, inArgument = false;
  for (qsizetype i = 0; i < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%')) {
        current += QLatin1Char('%');
        ++i;
      } else {
        current += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = inArgument = true;
    } else if (c == QLatin1Char(' ')) {
      if (inArgument) arguments.append(current);
      current.clear();
      inArgument = false;
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (inArgument) arguments.append(current);
  for (QString& argument : arguments) {
    if (argument == QLatin1String("%u")) argument = url;
  }
  return arguments;
}

class XdgUrlSchemeRegistrarTest : public ::testing::Test {
 protected:
  QString data() const { return dir_.filePath(QStringLiteral("data")); }
  QString config() const { return dir_.filePath(QStringLiteral("config")); }
  QString entryPath(const QString& scheme) const {
    return QDir(data()).filePath(QStringLiteral("applications/ai.vorlix.app-%1.desktop").arg(scheme));
  }
  QString mimeApps() const { return readText(QDir(config()).filePath(QStringLiteral("mimeapps.list"))); }

  // The default handler as xdg-utils resolves it for this user's folders.
  QString xdgMimeDefault(const QString& scheme) const {
    QProcess process;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("query"), QStringLiteral("default"),
                   QStringLiteral("x-scheme-handler/") + scheme});
    if (!process.waitForFinished(20000)) return QStringLiteral("<xdg-mime did not finish>");
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  QTemporaryDir dir_;
  XdgUrlSchemeRegistrar registrar_{data(), config()};
};

TEST_F(XdgUrlSchemeRegistrarTest, MakesTheExecutableTheDefaultHandlerOfTheScheme) {
  const QString executable = QStringLiteral("/opt/Vorlix/vorlix");
  ASSERT_TRUE(registrar_.registerScheme(QStringLiteral("drevik"), executable));

  const QString entry = readText(entryPath(QStringLiteral("drevik")));
  EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nMimeType=x-scheme-handler/drevik;\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=\"/opt/Vorlix/vorlix\" %u\n")));
  const QString url = QStringLiteral("drevik://login-callback?code=x&state=a%20b#access_token=t");
  EXPECT_EQ(launchArguments(entry, url), (QStringList{executable, url}));

  EXPECT_EQ(mimeApps(), QStringLiteral("[Default Applications]\n"
                                       "x-scheme-handler/drevik=ai.vorlix.app-drevik.desktop\n"
                                       "\n"
                                       "[Added Associations]\n"
                                       "x-scheme-handler/drevik=ai.vorlix.app-drevik.desktop;\n"));
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
    GTEST_SKIP() << "xdg-mime is not installed";
  }
  EXPECT_EQ(xdgMimeDefault(QStringLiteral("drevik")), QStringLiteral("ai.vorlix.app-drevik.desktop"));
}

TEST_F(XdgUrlSchemeRegistrarTest, AnyAbsolutePathArrivesAsOneUnchangedArgument) {
  const QString executable =
      QString::fromUtf8("/tmp/My Apps/\"q\" `b` $HOME \\ 100% \xe6\x96\x87/vorlix");
  ASSERT_TRUE(registrar_.registerScheme(QStringLiteral("drevik-qa"), executable));
  const QString url = QStringLiteral("drevik-qa://login-callback?code=%41");
  EXPECT_EQ(launchArguments(readText(entryPath(QStringLiteral("drevik-qa"))), url),
            (QStringList{executable, url}));
}

TEST_F(XdgUrlSchemeRegistrarTest, RefusesPathsAnExecLineCannotCarry) {
  EXPECT_FALSE(registrar_.registerScheme(QStringLiteral("drevik"), QStringLiteral("vorlix")));
  EXPECT_FALSE(registrar_.registerScheme(QStringLiteral("drevik"), QStringLiteral("/opt/a\nb/vorlix")));
  EXPECT_FALSE(QFileInfo::exists(data()));
  EXPECT_FALSE(QFileInfo::exists(config()));
}

TEST_F(XdgUrlSchemeRegistrarTest, KeepsTheRestOfTheUsersAssociations) {
  QDir().mkpath(config());
  QFile list(QDir(config()).filePath(QStringLiteral("mimeapps.list")));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  list.write("[Added Associations]\r\n"
             "text/plain=editor.desktop;\r\n"
             "x-scheme-handler/drevik=old.desktop;ai.vorlix.app-drevik.desktop;other.desktop;\r\n"
             "\r\n"
             "[Default Applications]\r\n"
             "text/html=browser.desktop\r\n"
             "x-scheme-handler/drevik = old.desktop\r\n"
             "\r\n"
             "[Removed Associations]\r\n"
             "image/png=viewer.desktop;\r\n");
  list.close();

  ASSERT_TRUE(registrar_.registerScheme(QStringLiteral("drevik"), QStringLiteral("/opt/vorlix")));
  EXPECT_EQ(mimeApps(),
            QStringLiteral("[Added Associations]\n"
                           "text/plain=editor.desktop;\n"
                           "x-scheme-handler/drevik=ai.vorlix.app-drevik.desktop;old.desktop;other.desktop;\n"
                           "\n"
                           "[Default Applications]\n"
                           "text/html=browser.desktop\n"
                           "x-scheme-handler/drevik=ai.vorlix.app-drevik.desktop\n"
                           "\n"
                           "[Removed Associations]\n"
                           "image/png=viewer.desktop;\n"));
}

TEST_F(XdgUrlSchemeRegistrarTest, RegisteringOneSchemeNeverClaimsAnother) {
  ASSERT_TRUE(registrar_.registerScheme(QStringLiteral("drevik-dev"), QStringLiteral("/opt/vorlix-dev")));
  EXPECT_FALSE(QFileInfo::exists(entryPath(QStringLiteral("drevik"))));
  EXPECT_FALSE(mimeApps().contains(QStringLiteral("x-scheme-handler/drevik=")));
  EXPECT_FALSE(readText(entryPath(QStringLiteral("drevik-dev"))).contains(QStringLiteral("x-scheme-handler/drevik;")));
  if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) GTEST_SKIP();
  EXPECT_EQ(xdgMimeDefault(QStringLiteral("drevik")), QString());
  EXPECT_EQ(xdgMimeDefault(QStringLiteral("drevik-dev")), QStringLiteral("ai.vorlix.app-drevik-dev.desktop"));
}

TEST_F(XdgUrlSchemeRegistrarTest, FailsWhenTheListCannotBeWritten) {
  QFile blocker(config());  // a file where the configuration folder should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(registrar_.registerScheme(QStringLiteral("drevik"), QStringLiteral("/opt/vorlix")));
}

TEST_F(XdgUrlSchemeRegistrarTest, TheChannelRegistersThroughItAndRefusesOtherSchemes) {
  DesktopAppsPlatform platform = createDesktopAppsPlatform();
  platform.urlSchemes = std::make_unique<XdgUrlSchemeRegistrar>(data(), config());
  platform.executablePath = [] { return QStringLiteral("/opt/Vorlix/vorlix"); };
  DesktopAppsChannel channel(std::move(platform));
  const auto registerScheme = [&](const QString& scheme) {
    return channel.handleCall(QStringLiteral("registerOAuthCallback"),
                              QVariantMap{{QStringLiteral("scheme"), scheme}});
  };

  for (const char* refused : {"Drevik", "drevik2", "drevik-prod"}) {
    EXPECT_EQ(registerScheme(QString::fromLatin1(refused)), QVariant(false)) << refused;
  }
  EXPECT_FALSE(QFileInfo::exists(data())) << "nothing written for a refused scheme";
  EXPECT_FALSE(QFileInfo::exists(config()));

  EXPECT_EQ(registerScheme(QStringLiteral("drevik")), QVariant(true));
  const QString entry = readText(entryPath(QStringLiteral("drevik")));
  const QString list = mimeApps();
  EXPECT_EQ(registerScheme(QStringLiteral("drevik")), QVariant(true)) << "twice in a row";
  EXPECT_EQ(readText(entryPath(QStringLiteral("drevik"))), entry);
  EXPECT_EQ(mimeApps(), list) << "a repeat rewrites the same values";
}

TEST(DesktopAppsDeviceTest, AnswersThisMachinesFacts) {
  DesktopAppsChannel channel(createDesktopAppsPlatform());
  const QVariantMap facts = channel.handleCall(QStringLiteral("device"), QVariant())->toMap();
  EXPECT_EQ(facts.value(QStringLiteral("platform")), QVariant(QStringLiteral("linux")));
  const QString cpu = QSysInfo::currentCpuArchitecture();
  const QString expectedArch = cpu == QLatin1String("x86_64") ? QStringLiteral("x64")
                               : cpu == QLatin1String("arm64") ? QStringLiteral("arm64")
                                                               : QString();
  EXPECT_EQ(facts.value(QStringLiteral("arch")), QVariant(expectedArch));
  const QString version = facts.value(QStringLiteral("version")).toString();
  EXPECT_TRUE(QSysInfo::kernelVersion().startsWith(version)) << version.toStdString();
  for (const QString& part : version.split(QLatin1Char('.'))) {
    bool number = false;
    EXPECT_EQ(QString::number(part.toUInt(&number)), part);
    EXPECT_TRUE(number);
  }
}

TEST(DesktopAppsLinuxTest, DetectOpenAndInstallAnswerFalseHere) {
  QTemporaryDir dir;
  const QString package = dir.filePath(QStringLiteral("tool.msi"));
  QFile file(package);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  DesktopAppsChannel channel(createDesktopAppsPlatform());
  const QVariantMap codes{{QStringLiteral("upgrade_code"), QStringLiteral("{11111111-2222-3333-4444-555555555555}")},
                          {QStringLiteral("component_code"), QStringLiteral("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}")}};
  EXPECT_EQ(channel.handleCall(QStringLiteral("detect"), codes), QVariant(false));
  EXPECT_EQ(channel.handleCall(QStringLiteral("open"), codes), QVariant(false));
  EXPECT_EQ(channel.handleCall(QStringLiteral("install"), QVariantMap{{QStringLiteral("path"), package}}),
            QVariant(false));
}

}  // namespace
}  // namespace vorlix
