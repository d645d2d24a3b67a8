// The desktop apps service: installer downloads from the stand-in (its https hosts reached over
// loopback), the per-scope installer store in temporary folders, the installed records in
// memory preferences, and the host channel played by a fake.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/time.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/json/json.h"
#include "app/core/net/http_transport.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_desktop_host.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInMarketplace;
using test::StandInReply;
using test::StandInRequest;

constexpr char kAssetHost[] = "objects.githubusercontent.com";
constexpr char kDownloadsHost[] = "downloads.vorlix-standin.invalid";

QByteArray contentOf(int size, char seed = 'a') {
  QByteArray out;
  out.reserve(size);
  for (int i = 0; i < size; ++i) out.append(static_cast<char>(seed + (i * 7) % 23));
  return out;
}

// A Windows package listed with the size and digest of `bytes`.
Json packageMap(const QString& filename, const QByteArray& bytes, const QString& url = QString()) {
  Json map = {{"id", "pkg-" + filename.toStdString()},
              {"platform", "windows"},
              {"arch", "x64"},
              {"filename", filename.toStdString()},
              {"version", "1.0.0"},
              {"size_bytes", bytes.size()},
              {"sha256", sha256Hex(bytes).toStdString()},
              {"upgrade_code", "{5B0B7C2E-3C41-4F7A-9E0B-2C7D9A1B6E10}"},
              {"component_code", "{A3E5F1D2-8B47-4C9A-B1E6-7D2F0C4A9B31}"},
              {"app_name", "Studio"}};
  if (!url.isEmpty()) map["url"] = url.toStdString();
  return map;
}

// The message of a FormatException, the kind of a TransportFailure, or what else was thrown.
struct Outcome {
  std::optional<QString> file;
  QString format;
  std::optional<TransportFailureKind> kind;
  QString other;
};

class DesktopAppsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    ASSERT_TRUE(support.isValid());
    ASSERT_TRUE(temp.isValid());
    makeService();
  }

  void makeService(int receiveTimeoutMs = 10000) {
    DesktopAppsServiceSettings settings;
    settings.supportFolder = support.path();
    settings.tempFolder = temp.path();
    settings.receiveTimeoutMs = receiveTimeoutMs;
    settings.clock = &clock;
    settings.rewriteUrlForTests =
        test::rewriteHostsTo(platform.baseUrl(), {"github.com", kAssetHost, kDownloadsHost});
    service = std::make_unique<DesktopAppsService>(MethodChannel(channels, "drevik/desktop_apps"), preferences,
                                                   settings);
  }

  StandInMarketplace& market() { return platform.state().feature<StandInMarketplace>(); }

  QString packageUrl(const QString& filename) const {
    return QStringLiteral("https://%1/installers/studio/%2").arg(kDownloadsHost, filename);
  }
  static QString releaseUrl(const QString& filename) {
    return QStringLiteral("https://github.com/vorlix/studio/releases/download/v1.0.0/") + filename;
  }

  Outcome download(const QUrl& url, const Json& map, CancelToken token = CancelToken(),
                   std::function<void(double)> onProgress = {}) {
    Outcome out;
    try {
      out.file = test::await(service->download(url, DesktopInstaller(map), token, std::move(onProgress)));
    } catch (const FormatException& e) {
      out.format = e.message();
    } catch (const TransportFailure& e) {
      out.kind = e.kind();
    } catch (const std::exception& e) {
      out.other = QString::fromUtf8(e.what());
    }
    return out;
  }

  QStringList tempEntries() const {
    return QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  // Requests the stand-in received for installer bytes or release downloads.
  std::vector<StandInRequest> installerRequests() {
    std::vector<StandInRequest> out;
    for (const StandInRequest& request : platform.server().requests()) {
      if (!request.path.startsWith("/api/")) out.push_back(request);
    }
    return out;
  }

  QString keptFolder(const QString& scope) const {
    return QDir(support.path()).filePath("desktop-installers/" + sha256Hex(scope));
  }

  test::StandInPlatform platform;
  MethodChannelRegistry channels;
  test::FakeDesktopHost host{channels};
  MemoryPreferences preferences;
  QTemporaryDir support;
  QTemporaryDir temp;
  test::TestClock clock;
  std::unique_ptr<DesktopAppsService> service;
};

// ---- downloads --------------------------------------------------------------------------------

TEST_F(DesktopAppsServiceTest, CatalogPackagesAreKeptOnlyWithTheListedSizeAndDigest) {
  const QByteArray listed = contentOf(300000);
  QByteArray otherDigest = listed;
  otherDigest[1000] = 'Z';
  struct Row {
    const char* name;
    QByteArray served;
    QString format;  // empty: verified
  } rows[] = {
      {"right size and digest", listed, {}},
      {"two bytes short", listed.left(listed.size() - 2), "Installer checksum mismatch"},
      {"one byte over", listed + "x", "Installer exceeds expected size"},
      {"same size, other digest", otherDigest, "Installer checksum mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    market().addPackageFile("studio", "Studio.msi", row.served);
    QList<double> progress;
    const Outcome out = download(QUrl(packageUrl("Studio.msi")), packageMap("Studio.msi", listed), CancelToken(),
                                 [&](double value) { progress.append(value); });
    EXPECT_EQ(out.format, row.format);
    EXPECT_TRUE(out.other.isEmpty()) << out.other.toStdString();
    if (row.format.isEmpty()) {
      ASSERT_TRUE(out.file);
      const QFileInfo info(*out.file);
      EXPECT_EQ(info.fileName(), "installer.msi");
      EXPECT_TRUE(info.dir().dirName().startsWith("drevik-desktop-installer-"));
      EXPECT_EQ(QDir::cleanPath(info.dir().absolutePath() + "/.."), QDir::cleanPath(temp.path()));
      QFile file(*out.file);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), listed);
      ASSERT_FALSE(progress.isEmpty());
      EXPECT_DOUBLE_EQ(progress.last(), 1.0);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      QDir(info.absolutePath()).removeRecursively();
    } else {
      EXPECT_FALSE(out.file);
      for (double value : progress) EXPECT_LE(value, 1.0);
    }
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(", ").toStdString();
  }
}

TEST_F(DesktopAppsServiceTest, OnlyAReleaseDownloadFollowsOneRedirectToAnAssetHost) {
  const QByteArray bytes = contentOf(4096, 'k');
  const QString assetPath = "/release-assets/vorlix/studio/v1.0.0/Studio.msi";
  const QString asset = QStringLiteral("https://%1%2").arg(kAssetHost, assetPath);
  struct Row {
    const char* name;
    int status;
    QString location;  // null: no header
    bool release;      // the URL is the installer's release download
    QString format;
    std::optional<TransportFailureKind> kind;
    int assetRequests;
  } rows[] = {
      {"307 to the asset host", 307, asset, true, {}, {}, 1},
      {"302 to the asset host", 302, asset, true, {}, {}, 1},
      {"302 to another host", 302, "https://files.example.com" + assetPath, true, "Invalid installer redirect", {}, 0},
      {"302 to a port", 302, QStringLiteral("https://%1:8443%2").arg(kAssetHost, assetPath), true,
       "Invalid installer redirect", {}, 0},
      {"302 to plain http", 302, QStringLiteral("http://%1%2").arg(kAssetHost, assetPath), true,
       "Invalid installer redirect", {}, 0},
      {"302 with user information", 302, QStringLiteral("https://me@%1%2").arg(kAssetHost, assetPath), true,
       "Invalid installer redirect", {}, 0},
      {"302 without a location", 302, QString(), true, "Invalid installer redirect", {}, 0},
      {"a catalog URL answering 302", 302, asset, false, {}, TransportFailureKind::badResponse, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform.server().clearRequests();
    market().installerFiles[assetPath] = bytes;
    const QString location = row.location;
    const int status = row.status;
    platform.server().route("GET", "/{owner}/{repo}/releases/download/{tag}/{file}", [=](const StandInRequest&) {
      StandInReply reply = StandInReply::empty(status);
      if (!location.isNull()) reply.withHeader("location", location.toUtf8());
      return reply;
    });
    const QString url = releaseUrl("Studio.msi");
    // A catalog package whose own URL is not its release download.
    const Json map = packageMap("Studio.msi", bytes, row.release ? url : QString());
    const Outcome out = download(QUrl(url), map);
    EXPECT_EQ(out.format, row.format);
    EXPECT_EQ(out.kind, row.kind);
    EXPECT_EQ(out.file.has_value(), row.format.isEmpty() && !row.kind);
    int assetRequests = 0;
    for (const StandInRequest& request : installerRequests()) assetRequests += request.path == assetPath ? 1 : 0;
    EXPECT_EQ(assetRequests, row.assetRequests);
    if (out.file) QDir(QFileInfo(*out.file).absolutePath()).removeRecursively();
    EXPECT_TRUE(tempEntries().isEmpty());
  }
}

TEST_F(DesktopAppsServiceTest, TheAssetHostMustAnswerTheBytesItself) {
  const QByteArray bytes = contentOf(2048);
  market().addReleaseFile("vorlix/studio", "v1.0.0", "Studio.msi", bytes, 307);
  const QString assetPath = "/release-assets/vorlix/studio/v1.0.0/Studio.msi";
  platform.server().route("GET", "/release-assets/{owner}/{repo}/{tag}/{file}", [](const StandInRequest&) {
    return StandInReply::empty(302).withHeader("location", "https://objects.githubusercontent.com/elsewhere");
  });
  const Outcome out = download(QUrl(releaseUrl("Studio.msi")), packageMap("Studio.msi", bytes, releaseUrl("Studio.msi")));
  EXPECT_EQ(out.kind, TransportFailureKind::badResponse);
  int hops = 0;
  for (const StandInRequest& request : installerRequests()) hops += request.path == "/elsewhere" ? 1 : 0;
  EXPECT_EQ(hops, 0);
  EXPECT_TRUE(tempEntries().isEmpty());
}

TEST_F(DesktopAppsServiceTest, InstallerRequestsCarryNoPlatformHeaders) {
  const QByteArray bytes = contentOf(1024);
  market().addPackageFile("studio", "Studio.msi", bytes);
  market().addReleaseFile("vorlix/studio", "v1.0.0", "Studio.msi", bytes);
  ASSERT_TRUE(download(QUrl(packageUrl("Studio.msi")), packageMap("Studio.msi", bytes)).file);
  ASSERT_TRUE(
      download(QUrl(releaseUrl("Studio.msi")), packageMap("Studio.msi", bytes, releaseUrl("Studio.msi"))).file);
  const std::vector<StandInRequest> requests = installerRequests();
  ASSERT_EQ(requests.size(), 3u);
  for (const StandInRequest& request : requests) {
    SCOPED_TRACE(request.path.toStdString());
    EXPECT_EQ(request.method, "GET");
    for (const char* name : {"authorization", "x-org-id", "x-drevik-client", "cookie"}) {
      EXPECT_FALSE(request.hasHeader(name)) << name;
    }
  }
}

TEST_F(DesktopAppsServiceTest, InvalidInstallersAreRefusedBeforeAnythingIsMade) {
  const QByteArray bytes = contentOf(64);
  Json dmgWithoutDigest = packageMap("Studio.dmg", bytes);
  dmgWithoutDigest.erase("sha256");
  struct Row {
    const char* name;
    QString url;
    Json map;
  } rows[] = {
      {"plain http", QStringLiteral("http://%1/installers/studio/Studio.msi").arg(kDownloadsHost),
       packageMap("Studio.msi", bytes)},
      {"user information", QStringLiteral("https://me:pw@%1/installers/studio/Studio.msi").arg(kDownloadsHost),
       packageMap("Studio.msi", bytes)},
      {"no host", "https:///installers/studio/Studio.msi", packageMap("Studio.msi", bytes)},
      {"an .exe", packageUrl("Studio.exe"), packageMap("Studio.exe", bytes)},
      {"no digest", packageUrl("Studio.dmg"), dmgWithoutDigest},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(download(QUrl(row.url), row.map).format, "Invalid installer");
  }
  EXPECT_TRUE(tempEntries().isEmpty());
  EXPECT_TRUE(installerRequests().empty());
}

TEST_F(DesktopAppsServiceTest, AStallEndsWithTheReceiveTimeOutAndACancelWithCancel) {
  makeService(300);
  const QByteArray bytes = contentOf(200000);
  platform.server().route("GET", "/installers/{program}/{file}", [bytes](const StandInRequest&) {
    return StandInReply::bytes(bytes, "application/octet-stream").stallAfter(1000);
  });
  const Outcome stalled = download(QUrl(packageUrl("Studio.msi")), packageMap("Studio.msi", bytes));
  EXPECT_EQ(stalled.kind, TransportFailureKind::receiveTimeout);
  EXPECT_TRUE(tempEntries().isEmpty());

  makeService(60000);
  CancelToken token;
  const Outcome cancelled = download(QUrl(packageUrl("Studio.msi")), packageMap("Studio.msi", bytes), token,
                                     [token](double) mutable { token.cancel("user"); });
  EXPECT_EQ(cancelled.kind, TransportFailureKind::cancel);
  EXPECT_TRUE(tempEntries().isEmpty());
}

// The body stops in the middle and goes on once the client has taken in all that came (the
// hash has been fed the first part by then); the pieces split the digest's blocks at odd
// offsets. The whole is checked as one; a byte changed after the pause is caught; a body cut
// off for good leaves nothing, and the next download of the same installer checks anew.
TEST_F(DesktopAppsServiceTest, ADownloadThatStopsAndGoesOnIsCheckedAsAWhole) {
  const QByteArray listed = contentOf(3 * 1024 * 1024 + 77);
  const qint64 pauseAt = 1000003;
  QByteArray changed = listed;
  changed[listed.size() - 1000] = static_cast<char>(changed[listed.size() - 1000] ^ 1);
  struct Row {
    const char* name;
    QByteArray served;
    bool cutOff;     // the connection closes at the pause and never goes on
    QString format;  // empty: verified (or, when cut off, a transport failure)
  } rows[] = {
      {"goes on, same bytes", listed, false, {}},
      {"goes on, one byte changed after the pause", changed, false, "Installer checksum mismatch"},
      {"cut off at the pause", listed, true, {}},
      {"downloaded again after the cut", listed, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto channel = std::make_shared<std::shared_ptr<test::StandInStreamChannel>>();
    const QByteArray served = row.served;
    platform.server().route("GET", "/installers/{program}/{file}", [channel, served, pauseAt](const StandInRequest&) {
      *channel = std::make_shared<test::StandInStreamChannel>();
      return StandInReply::chunked({{0, served.left(pauseAt)}}, 200, "application/octet-stream").withChannel(*channel);
    });
    bool resumed = false;
    auto onProgress = [&](double value) {
      const qint64 received = std::llround(value * listed.size());
      if (resumed || received != pauseAt) return;
      resumed = true;
      // From the event loop, once this piece is through: the rest in uneven pieces, or the cut.
      QMetaObject::invokeMethod(
          qApp,
          [channel, served, pauseAt, cutOff = row.cutOff] {
            if (cutOff) {
              (*channel)->drop();
              return;
            }
            (*channel)->sendChunk(served.mid(pauseAt, 65537));
            (*channel)->sendChunk(served.mid(pauseAt + 65537));
            (*channel)->finish();
          },
          Qt::QueuedConnection);
    };
    const Outcome out = download(QUrl(packageUrl("Studio.msi")), packageMap("Studio.msi", listed), CancelToken(),
                                 onProgress);
    EXPECT_TRUE(resumed);
    EXPECT_EQ(out.format, row.format);
    EXPECT_TRUE(out.other.isEmpty()) << out.other.toStdString();
    if (row.cutOff) {
      EXPECT_TRUE(out.kind.has_value());
      EXPECT_FALSE(out.file);
    } else if (row.format.isEmpty()) {
      ASSERT_TRUE(out.file);
      QFile file(*out.file);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_TRUE(file.readAll() == listed);
      service->discard(*out.file);
    } else {
      EXPECT_FALSE(out.file);
    }
    EXPECT_TRUE(tempEntries().isEmpty()) << tempEntries().join(", ").toStdString();
  }
}

// ---- the store --------------------------------------------------------------------------------

TEST_F(DesktopAppsServiceTest, KeptInstallersLiveInTheirScopeWithCompleteMetadata) {
  const QByteArray bytes = contentOf(5000);
  market().addPackageFile("studio", "Studio.msi", bytes);
  const Json map = packageMap("Studio.msi", bytes);
  const std::optional<QString> downloaded = download(QUrl(packageUrl("Studio.msi")), map).file;
  ASSERT_TRUE(downloaded);

  const DesktopDownload kept = test::await(service->keepDownload("u5.o2", *downloaded, DesktopInstaller(map)));
  const QFileInfo keptFile(kept.file);
  EXPECT_EQ(keptFile.fileName(), "installer.msi");
  EXPECT_TRUE(keptFile.dir().dirName().startsWith("installer-"));
  EXPECT_EQ(QDir::cleanPath(keptFile.absolutePath() + "/.."), QDir::cleanPath(keptFolder("u5.o2")));
  EXPECT_EQ(QDir(keptFile.absolutePath()).entryList(QDir::Files),
            QStringList({"installer.json", "installer.msi"}));
  QFile metadata(keptFile.dir().filePath("installer.json"));
  ASSERT_TRUE(metadata.open(QIODevice::ReadOnly));
  EXPECT_EQ(metadata.readAll(), encodeJsonUtf8(map));
  // The download folder is the caller's to discard.
  service->discard(*downloaded);
  EXPECT_TRUE(tempEntries().isEmpty());

  const QList<DesktopDownload> listed = test::await(service->savedDownloads("u5.o2"));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].file, kept.file);
  EXPECT_TRUE(jsonDeepEquals(listed[0].installer.json(), map));
  EXPECT_TRUE(test::await(service->savedDownloads("u5.o3")).isEmpty());

  test::await(service->deleteDownload(kept));
  EXPECT_FALSE(QFileInfo::exists(keptFile.absolutePath()));
  EXPECT_TRUE(QFileInfo(keptFolder("u5.o2")).isDir());
  EXPECT_TRUE(test::await(service->savedDownloads("u5.o2")).isEmpty());
}

TEST_F(DesktopAppsServiceTest, IncompleteFoldersAreSkippedAndTheRestListed) {
  const QByteArray bytes = contentOf(700);
  const Json map = packageMap("Studio.msi", bytes);
  auto keepCopy = [&]() {
    QFile source(QDir(temp.path()).filePath("source.msi"));
    EXPECT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(bytes);
    source.close();
    return test::await(service->keepDownload("u5.o2", source.fileName(), DesktopInstaller(map)));
  };
  const DesktopDownload good = keepCopy();
  const DesktopDownload brokenJson = keepCopy();
  const DesktopDownload noFile = keepCopy();
  const DesktopDownload noMetadata = keepCopy();
  const DesktopDownload notInstallable = keepCopy();
  auto write = [](const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write(QFileInfo(brokenJson.file).dir().filePath("installer.json"), "{\"id\":");
  QFile::remove(noFile.file);
  QFile::remove(QFileInfo(noMetadata.file).dir().filePath("installer.json"));
  Json exe = map;
  exe["filename"] = "Studio.exe";
  write(QFileInfo(notInstallable.file).dir().filePath("installer.json"), encodeJsonUtf8(exe));
  write(QDir(keptFolder("u5.o2")).filePath("stray-file"), "x");

  const QList<DesktopDownload> listed = test::await(service->savedDownloads("u5.o2"));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].file, good.file);
  // Skipped folders stay on disk.
  EXPECT_TRUE(QFileInfo(QFileInfo(brokenJson.file).absolutePath()).isDir());
}

TEST_F(DesktopAppsServiceTest, InstallChecksTheKeptFileAgainBeforeTheHostSeesIt) {
  const QByteArray bytes = contentOf(900);
  const Json map = packageMap("Studio.msi", bytes);
  QFile source(QDir(temp.path()).filePath("source.msi"));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write(bytes);
  source.close();
  const DesktopDownload kept = test::await(service->keepDownload("u5.o2", source.fileName(), DesktopInstaller(map)));

  host.installAnswer = QVariant();
  EXPECT_FALSE(test::await(service->install(kept.file, kept.installer)));
  host.installAnswer = true;
  EXPECT_TRUE(test::await(service->install(kept.file, kept.installer)));
  ASSERT_EQ(host.count("install"), 2);
  EXPECT_EQ(host.calls.last().argument.toMap(),
            QVariantMap({{"path", QDir::toNativeSeparators(QFileInfo(kept.file).absoluteFilePath())}}));

  // Changed on disk after it was kept: same length, other bytes.
  QFile file(kept.file);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(10);
  file.write("!");
  file.close();
  host.calls.clear();
  try {
    test::await(service->install(kept.file, kept.installer));
    ADD_FAILURE() << "installed a changed file";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), "Installer checksum mismatch");
  }
  EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(DesktopAppsServiceTest, DiscardDeletesOnlyInstallerFolders) {
  const QString strayFile = QDir(temp.path()).filePath("notes.txt");
  QFile stray(strayFile);
  ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
  stray.close();
  QDir(temp.path()).mkpath("other-folder");
  QFile inOther(QDir(temp.path()).filePath("other-folder/installer.msi"));
  ASSERT_TRUE(inOther.open(QIODevice::WriteOnly));
  inOther.close();
  QDir(support.path()).mkpath("desktop-installers");
  QDir(temp.path()).mkpath("drevik-desktop-installer-abc/nested");

  service->discard(strayFile);                                            // the temporary folder
  service->discard(inOther.fileName());                                   // another folder
  service->discard(QDir(support.path()).filePath("desktop-installers"));  // the support folder
  service->discard(QDir(temp.path()).filePath("drevik-desktop-installer-abc/nested/x"));  // too deep
  EXPECT_TRUE(QFileInfo::exists(strayFile));
  EXPECT_TRUE(QFileInfo::exists(inOther.fileName()));
  EXPECT_TRUE(QFileInfo(support.path()).isDir());
  EXPECT_TRUE(QFileInfo(QDir(support.path()).filePath("desktop-installers")).isDir());
  EXPECT_TRUE(QFileInfo(QDir(temp.path()).filePath("drevik-desktop-installer-abc/nested")).isDir());

  service->discard(QDir(temp.path()).filePath("drevik-desktop-installer-abc/installer.msi"));
  EXPECT_FALSE(QFileInfo::exists(QDir(temp.path()).filePath("drevik-desktop-installer-abc")));
}

TEST_F(DesktopAppsServiceTest, ClearOldDownloadsRemovesOnlyStaleDownloadFolders) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  clock.set(now);
  struct Row {
    const char* name;
    qint64 ageSeconds;
    bool removed;
  } rows[] = {
      {"drevik-desktop-installer-old", 86400 + 1, true},
      {"drevik-desktop-installer-young", 86400 - 1, false},
      {"other-prefix-old", 86400 + 60, false},
  };
  for (const Row& row : rows) {
    const QString path = QDir(temp.path()).filePath(row.name);
    ASSERT_TRUE(QDir().mkpath(path + "/inner"));
    const qint64 seconds = now.toSecsSinceEpoch() - row.ageSeconds;
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
  }
  test::await(service->clearOldDownloads());
  for (const Row& row : rows) {
    EXPECT_EQ(QFileInfo::exists(QDir(temp.path()).filePath(row.name)), !row.removed) << row.name;
  }
}

// ---- installed records ------------------------------------------------------------------------

Json programMap(const char* id) {
  return {{"id", id},          {"name", id},       {"summary", "s"},       {"description", "d"},
          {"publisher", "p"},  {"packages", Json::array()}, {"github_releases", nullptr}};
}

TEST_F(DesktopAppsServiceTest, UnreadableRecordsAreSkippedAndScopesKeptApart) {
  preferences.setStringList("desktop_apps.installed.u5.o2",
                            {encodeJson(programMap("A")), "{", "[1]", encodeJson(programMap("B"))});
  QStringList ids;
  for (const DesktopCatalogApp& app : service->installedRecords("u5.o2")) ids.append(app.id());
  EXPECT_EQ(ids, QStringList({"A", "B"}));
  EXPECT_TRUE(service->installedRecords("u5.o3").isEmpty());

  EXPECT_TRUE(service->saveInstalledRecords("u5.o3", {programMap("C")}));
  EXPECT_EQ(preferences.getStringList("desktop_apps.installed.u5.o3"),
            QStringList({encodeJson(programMap("C"))}));
  EXPECT_TRUE(service->saveInstalledRecords("u5.o2", {}));
  EXPECT_TRUE(service->installedRecords("u5.o2").isEmpty());
  ASSERT_EQ(service->installedRecords("u5.o3").size(), 1);
}

// ---- the host ---------------------------------------------------------------------------------

TEST_F(DesktopAppsServiceTest, OnlyAWindowsOrMacMachineOfAKnownArchIsADevice) {
  struct Row {
    const char* name;
    QVariant answer;
    bool supported;
  } rows[] = {
      {"this machine's host", test::FakeDesktopHost::linuxDevice(), false},
      {"null", QVariant(), false},
      {"windows with no arch", test::FakeDesktopHost::windowsDevice(""), false},
      {"windows on ia32", test::FakeDesktopHost::windowsDevice("x86"), false},
      {"a list", QVariantList{"windows", "x64"}, false},
      {"windows x64", test::FakeDesktopHost::windowsDevice("x64"), true},
      {"macos arm64",
       QVariantMap{{"platform", "macos"}, {"arch", "arm64"}, {"version", "14.2"}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host.device = row.answer;
    try {
      const DesktopDevice device = test::await(service->device());
      EXPECT_TRUE(row.supported);
      EXPECT_EQ(device.platform, row.answer.toMap().value("platform").toString());
      EXPECT_EQ(device.arch, row.answer.toMap().value("arch").toString());
      EXPECT_EQ(device.version, row.answer.toMap().value("version").toString());
    } catch (const FormatException& e) {
      EXPECT_FALSE(row.supported);
      EXPECT_EQ(e.message(), "Unsupported desktop device");
    }
  }
}

TEST_F(DesktopAppsServiceTest, DetectAndOpenAskWithTheIdentifiersAndReadNullAsFalse) {
  const DesktopInstaller installer(packageMap("Studio.msi", contentOf(10)));
  EXPECT_FALSE(test::await(service->detect(installer)));
  host.installed.insert("{5B0B7C2E-3C41-4F7A-9E0B-2C7D9A1B6E10}");
  EXPECT_TRUE(test::await(service->detect(installer)));
  EXPECT_EQ(host.calls.last().argument.toMap(),
            QVariantMap({{"upgrade_code", "{5B0B7C2E-3C41-4F7A-9E0B-2C7D9A1B6E10}"},
                         {"component_code", "{A3E5F1D2-8B47-4C9A-B1E6-7D2F0C4A9B31}"}}));
  EXPECT_TRUE(test::await(service->open(installer)));
  host.openAnswer = QVariant();
  EXPECT_FALSE(test::await(service->open(installer)));
  EXPECT_EQ(host.methods(), QStringList({"detect", "detect", "open", "open"}));

  // No host at all: the channel's own error passes on.
  MethodChannelRegistry empty;
  DesktopAppsService lonely(MethodChannel(empty, "drevik/desktop_apps"), preferences);
  EXPECT_THROW(test::await(lonely.detect(installer)), MissingPluginException);
  EXPECT_THROW(test::await(lonely.device()), MissingPluginException);
}

}  // namespace
}  // namespace vorlix
