// DesktopAppsService: the host bridge, installer downloads and the per-scope installer store.
#include "app/features/marketplace/desktop_apps_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/core/crypto.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/net/byte_stream.h"
#include "app/core/net/http_transport.h"
#include "app/core/sha256_stream.h"
#include "app/platform/system/clock.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {
namespace {

constexpr char kInstalledKeyPrefix[] = "desktop_apps.installed.";
constexpr char kStoreFolderName[] = "desktop-installers";
// Neither folder prefix begins with the other, so discard can tell a download folder from a kept
// one by its name alone.
constexpr char kDownloadFolderPrefix[] = "drevik-desktop-installer-";
constexpr char kKeptFolderPrefix[] = "installer-";
constexpr char kMetadataName[] = "installer.json";
constexpr char kMetadataTempName[] = "metadata.tmp";
// One day: 24 × 60 × 60 seconds. clearOldDownloads measures a folder's age against it.
constexpr qint64 kStaleDownloadSeconds = 86400;

FormatException installerError(const char* message) { return FormatException(QString::fromLatin1(message)); }

// Flattens the installer's identifiers object into the string map that detect and open send over
// the channel, under the same keys.
QVariantMap identifierArgument(const DesktopInstaller& installer) {
  QVariantMap out;
  const Json identifiers = installer.identifiers();
  for (auto it = identifiers.begin(); it != identifiers.end(); ++it) {
    out.insert(QString::fromStdString(it.key()), jsonToQString(it.value()));
  }
  return out;
}

// A boolean answer; null (or anything else) counts as false.
bool answeredTrue(const QVariant& answer) {
  return answer.typeId() == QMetaType::Bool && answer.toBool();
}

// The name is fixed apart from the extension: "dmg" gives "installer.dmg". Nothing from the
// download address enters it, and readKeptFolder rebuilds the same name from the metadata to find
// the file that keepFiles stored.
QString installerFileName(const DesktopInstaller& installer) {
  return QString::fromLatin1("installer.") + installer.extension();
}

// Resolves symbolic links so that two spellings of one folder compare equal. QFileInfo returns an
// empty canonical path for something that does not exist, and then the cleaned absolute path
// stands in. Both sides of a comparison have to go through here.
QString canonicalOrClean(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

// Accepts exactly the folder names downloadsDirectory produces: 64 characters from 0-9 and a-f. An
// upper-case "A" or a 63-character name is refused.
bool isScopeDigest(const QString& name) {
  if (name.size() != 64) return false;
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
  }
  return true;
}

// What keepDownload does on the thread pool: the new folder, the moved (or copied) file and
// its metadata, or an error text with nothing left behind.
struct KeptFiles {
  // Path of the kept installer; empty when keeping it failed.
  QString file;
  // Empty on success; keepDownload turns other text into an exception on its own side of the
  // thread hop.
  QString error;
};

KeptFiles keepFiles(const QString& scopeFolder, const QString& source, const QString& fileName,
                    const QByteArray& metadata) {
  // QTemporaryDir replaces the X's with random characters, so keeping the same installer twice
  // gives two separate folders.
  QTemporaryDir folder(QDir(scopeFolder).filePath(QString::fromLatin1(kKeptFolderPrefix) + QString::fromLatin1("XXXXXX")));
  if (!folder.isValid()) return {QString(), QString::fromLatin1("Could not create installer folder: ") + folder.errorString()};
  // The folder has to outlive this object, so from here on each failure must remove it by hand,
  // which failWith does.
  folder.setAutoRemove(false);
  const QDir dir(folder.path());
  const QString target = dir.filePath(fileName);
  auto failWith = [&](const QString& error) {
    QDir(folder.path()).removeRecursively();
    return KeptFiles{QString(), error};
  };
  if (!QFile::rename(source, target)) {
    // Another volume: copy instead (the download folder is the caller's to discard).
    QFile::remove(target);
    // QFile::copy refuses to overwrite, which is why whatever a failed rename left at the target
    // is removed first.
    QFile sourceFile(source);
    if (!sourceFile.copy(target)) return failWith(QString::fromLatin1("Could not keep installer: ") + sourceFile.errorString());
  }
  // The metadata is written under a temporary name and renamed as the last step. readKeptFolder
  // looks for the final name, so a folder whose writing was cut short is skipped rather than half
  // read.
  QFile temporary(dir.filePath(QString::fromLatin1(kMetadataTempName)));
  if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate) || temporary.write(metadata) != metadata.size() ||
      !temporary.flush()) {
    return failWith(QString::fromLatin1("Could not write installer metadata: ") + temporary.errorString());
  }
  // Closed before the rename because Windows does not rename a file that is still open.
  temporary.close();
  if (!QFile::rename(temporary.fileName(), dir.filePath(QString::fromLatin1(kMetadataName)))) {
    return failWith(QString::fromLatin1("Could not write installer metadata"));
  }
  return {target, QString()};
}

// Rebuilds a download from a folder written by keepFiles. Missing or malformed metadata, an
// installer that can no longer be installed, or a missing installer file yields nullopt, so the
// caller can skip the folder. The checksum is not verified here; install does that before it hands
// the file over.
std::optional<DesktopDownload> readKeptFolder(const QString& folder) {
  const QDir dir(folder);
  QFile metadata(dir.filePath(QString::fromLatin1(kMetadataName)));
  if (!metadata.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<Json> map = tryParseJson(metadata.readAll());
  if (!map || !map->is_object() || !DesktopInstaller::isWellFormed(*map)) return std::nullopt;
  DesktopInstaller installer(std::move(*map));
  if (!installer.canInstall()) return std::nullopt;
  const QString file = dir.filePath(installerFileName(installer));
  if (!QFileInfo(file).isFile()) return std::nullopt;
  return DesktopDownload{std::move(installer), file};
}

}  // namespace

// Only the address of the preferences is stored, so they must outlive this service.
DesktopAppsService::DesktopAppsService(MethodChannel channel, Preferences& preferences,
                                       DesktopAppsServiceSettings settings)
    : channel_(std::move(channel)), preferences_(&preferences), settings_(std::move(settings)) {}

// ---- host bridge ------------------------------------------------------------------------------

QCoro::Task<DesktopDevice> DesktopAppsService::device() const {
  const QString method = QString::fromLatin1("device");
  const QVariant answer = co_await channel_.invoke(method);
  // An answer of another type converts to an empty map, which leaves platform and arch empty and
  // so ends in the exception below.
  const QVariantMap map = answer.toMap();
  const QString platform = map.value(QString::fromLatin1("platform")).toString();
  const QString arch = map.value(QString::fromLatin1("arch")).toString();
  const bool knownPlatform = platform == QLatin1String("windows") || platform == QLatin1String("macos");
  const bool knownArch = arch == QLatin1String("arm64") || arch == QLatin1String("x64");
  if (answer.typeId() != QMetaType::QVariantMap || !knownPlatform || !knownArch) {
    throw FormatException(QString::fromLatin1("Unsupported desktop device"));
  }
  // The version is optional: a missing one becomes an empty string, while platform and arch must
  // be known values.
  co_return DesktopDevice{platform, arch, map.value(QString::fromLatin1("version")).toString()};
}

// Asks the host whether the app with these identifiers is present. An answer that is not a boolean
// reads as false, so false can also mean that the host gave no usable answer.
QCoro::Task<bool> DesktopAppsService::detect(DesktopInstaller installer) const {
  const QString method = QString::fromLatin1("detect");
  const QVariant answer = co_await channel_.invoke(method, identifierArgument(installer));
  co_return answeredTrue(answer);
}

QCoro::Task<bool> DesktopAppsService::open(DesktopInstaller installer) const {
  const QString method = QString::fromLatin1("open");
  const QVariant answer = co_await channel_.invoke(method, identifierArgument(installer));
  co_return answeredTrue(answer);
}

// Hashes the file again right before the host receives it, since it may have changed on disk since
// it was downloaded or kept. A mismatch throws and the host is never called; a false result means
// the host itself did not answer true.
QCoro::Task<bool> DesktopAppsService::install(QString file, DesktopInstaller installer) const {
  const bool verified = co_await matches(file, installer);
  if (!verified) throw installerError("Installer checksum mismatch");
  QVariantMap argument;
  // The host gets an absolute path with the platform's own separators, for example backslashes on
  // Windows.
  argument.insert(QString::fromLatin1("path"), QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
  const QString method = QString::fromLatin1("install");
  const QVariant answer = co_await channel_.invoke(method, argument);
  co_return answeredTrue(answer);
}

// ---- installed records ------------------------------------------------------------------------

QList<DesktopCatalogApp> DesktopAppsService::installedRecords(const QString& scope) const {
  QList<DesktopCatalogApp> out;
  const QString key = QString::fromLatin1(kInstalledKeyPrefix) + scope;
  const std::optional<QStringList> texts = preferences_->getStringList(key);
  // A scope that has never been saved gives an empty list, not an error.
  if (!texts) return out;
  for (const QString& text : *texts) {
    // One unreadable record must not hide the others (records are rewritten only after a
    // successful refresh, so a failed read here would last).
    const std::optional<Json> map = tryParseJson(text.toUtf8());
    if (!map || !map->is_object()) {
      debugLog("[desktop_apps]", QString::fromLatin1("skipped an installed record that is not a JSON object"));
      continue;
    }
    // An object that fromJson does not accept is dropped without a log line; the remaining records
    // still load.
    if (auto app = DesktopCatalogApp::fromJson(*map)) out.append(std::move(*app));
  }
  return out;
}

// Replaces the scope's whole list, so callers pass every record they want to keep. Failure to
// persist is logged and returned as false rather than thrown.
bool DesktopAppsService::saveInstalledRecords(const QString& scope, const QList<Json>& maps) const {
  QStringList texts;
  texts.reserve(maps.size());
  for (const Json& map : maps) texts.append(encodeJson(map));
  const bool kept = preferences_->setStringList(QString::fromLatin1(kInstalledKeyPrefix) + scope, texts);
  if (!kept) debugLog("[desktop_apps]", QString::fromLatin1("installed records not persisted"));
  return kept;
}

// ---- downloads --------------------------------------------------------------------------------

QCoro::Task<bool> DesktopAppsService::matches(QString file, DesktopInstaller installer) const {
  // The installer arrives by value, so the coroutine owns its copy and does not depend on the
  // caller's object while it is suspended.
  const QString expected = installer.sha256Hex();
  const qint64 size = installer.sizeBytes();
  // Hashing a large file would block the calling thread, so it runs on the thread pool.
  const QString digest = co_await QtConcurrent::run(sha256FileHex, file, size);
  // The emptiness test keeps a missing digest from matching an installer whose own checksum text
  // is empty.
  co_return !digest.isEmpty() && digest == expected;
}

// Fetches an installer into a fresh temporary folder and returns its path only after size and
// SHA-256 have matched. On failure the folder is removed and the original exception continues to
// the caller. On success the folder belongs to the caller, who keeps the file through keepDownload
// or drops it through discard.
QCoro::Task<QString> DesktopAppsService::download(QUrl uri, DesktopInstaller installer, CancelToken cancelToken,
                                                  std::function<void(double)> onProgress) const {
  // Checked before anything is created on disk, so a refusal here needs no cleanup. An address
  // with a user name or password in it is refused even over https.
  if (!installer.canInstall() || uri.scheme() != QLatin1String("https") || !uri.userInfo().isEmpty() ||
      uri.host().isEmpty()) {
    throw installerError("Invalid installer");
  }
  QTemporaryDir folder(QDir(tempFolder()).filePath(QString::fromLatin1(kDownloadFolderPrefix) + QString::fromLatin1("XXXXXX")));
  if (!folder.isValid()) throw std::runtime_error(("Could not create download folder: " + folder.errorString()).toStdString());
  // The folder must survive this object, because the returned path points into it; the failure
  // branch at the end removes it instead.
  folder.setAutoRemove(false);
  const QString target = QDir(folder.path()).filePath(installerFileName(installer));

  // An HTTP client of its own: no platform headers, no credentials, no redirects of its own.
  HttpTransport::Settings transportSettings;
  transportSettings.connectTimeoutMs = settings_.connectTimeoutMs;
  // The transport must not follow redirects by itself, because the target has to pass the host
  // check below first.
  transportSettings.maxRedirects = 0;
  transportSettings.rewriteUrlForTests = settings_.rewriteUrlForTests;
  auto transport = std::make_unique<HttpTransport>(transportSettings);
  std::shared_ptr<ByteStream> stream;
  QFile file(target);
  // The exception is held here so that success and failure share one cleanup sequence before it is
  // rethrown.
  std::exception_ptr failure;
  try {
    // Redirects are accepted only when the address is exactly the one the installer derives for
    // the code hosting site. For another address, a 302 counts as a failed download.
    const bool releaseDownload = installer.githubUrl(settings_.codeHostingWebHost) == uri;
    HttpRequest request;
    request.url = uri;
    request.responseType = ResponseType::stream;
    request.connectTimeoutMs = settings_.connectTimeoutMs;
    request.receiveTimeoutMs = settings_.receiveTimeoutMs;
    request.cancelToken = cancelToken;
    request.acceptStatus = [releaseDownload](int status) {
      return status == 200 || (releaseDownload && (status == 302 || status == 307));
    };
    HttpResponse response = co_await transport->send(request);
    if (!response.accepted) {
      throw TransportFailure(TransportFailureKind::badResponse,
                             QString::fromLatin1("Installer download answered HTTP %1").arg(response.statusCode));
    }
    if (response.statusCode != 200) {
      const QString location = response.headers.value(QString::fromLatin1("location"));
      // The location must be a full address: a relative one has no scheme and is refused below. A
      // written port is refused too, even ":443", since QUrl reports -1 only when no port is
      // given.
      const QUrl next(location, QUrl::StrictMode);
      response.stream.reset();  // the redirect's own body is not wanted
      if (location.isEmpty() || !next.isValid() || next.scheme() != QLatin1String("https") || next.port() != -1 ||
          !next.userInfo().isEmpty() ||
          !settings_.codeHostingAssetHosts.contains(next.host(), Qt::CaseInsensitive)) {
        throw installerError("Invalid installer redirect");
      }
      // A second request is built from scratch for the one permitted hop. It does not carry over
      // the status rule that admits 302 and 307 for the first request.
      HttpRequest hop;
      hop.url = next;
      hop.responseType = ResponseType::stream;
      hop.connectTimeoutMs = settings_.connectTimeoutMs;
      hop.receiveTimeoutMs = settings_.receiveTimeoutMs;
      hop.cancelToken = cancelToken;
      response = co_await transport->send(hop);
      if (!response.accepted) {
        throw TransportFailure(TransportFailureKind::badResponse,
                               QString::fromLatin1("Installer download answered HTTP %1").arg(response.statusCode));
      }
    }
    stream = std::move(response.stream);
    // An accepted answer may still come without a body stream, and the loop below needs one.
    if (!stream) throw installerError("Missing installer");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      throw std::runtime_error(("Could not write installer: " + file.errorString()).toStdString());
    }
    const qint64 expected = installer.sizeBytes();
    qint64 received = 0;
    // Each piece is hashed on the hash's own thread while it is written here, so the check
    // costs no second pass over the file.
    Sha256Stream hash;
    while (true) {
      const std::optional<QByteArray> chunk = co_await stream->next();
      if (!chunk) break;
      // Counted before writing, so the file never grows past the expected size. With 1000 bytes
      // expected and 900 received, a 200-byte piece makes 1100 and ends the download before it is
      // hashed or written.
      received += chunk->size();
      if (received > expected) throw installerError("Installer exceeds expected size");
      // Reports a fraction: 250 of 1000 bytes gives 0.25. Reaching 1.0 does not mean success,
      // because the checksum is still to be compared.
      if (onProgress) onProgress(static_cast<double>(received) / static_cast<double>(expected));
      hash.add(*chunk);
      if (file.write(*chunk) != chunk->size()) {
        throw std::runtime_error(("Could not write installer: " + file.errorString()).toStdString());
      }
      // Waits for the hash when it has fallen behind, so a fast connection does not pile up pieces
      // in memory.
      if (hash.isFull()) {
        // A named future: GCC 12 destroys temporaries of a co_await expression twice.
        QFuture<void> room = hash.room();
        co_await room;
      }
    }
    stream.reset();
    // Buffered bytes must reach the file before its size is read back, and flushing explicitly
    // lets a write error such as a full disk be reported.
    if (!file.flush()) throw std::runtime_error(("Could not write installer: " + file.errorString()).toStdString());
    file.close();
    QFuture<QString> digesting = hash.finish();
    const QString digest = co_await digesting;
    // The received count catches a connection that ended early, the size on disk catches a short
    // file, and the digest catches altered content of the right length.
    const bool verified = received == expected && QFileInfo(target).size() == expected && !digest.isEmpty() &&
                          digest == installer.sha256Hex();
    if (!verified) throw installerError("Installer checksum mismatch");
  } catch (...) {
    failure = std::current_exception();
  }
  // The file is closed before the folder is removed, since Windows does not delete open files, and
  // the stream is released before the transport it came from. On the success path the file is
  // already closed and the stream already empty, so repeating both does nothing.
  file.close();
  stream.reset();
  transport.reset();
  if (failure) {
    QDir(folder.path()).removeRecursively();
    std::rethrow_exception(failure);
  }
  co_return target;
}

// ---- kept installers --------------------------------------------------------------------------

QString DesktopAppsService::tempFolder() const {
  // An empty setting means the app instance's own temporary folder. download, discard and
  // clearOldDownloads all go through here and so agree on the place.
  return settings_.tempFolder.isEmpty() ? instanceTemporaryFolder() : settings_.tempFolder;
}

QString DesktopAppsService::storeFolder() const {
  const QString support = settings_.supportFolder.isEmpty()
                              ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                              : settings_.supportFolder;
  return QDir(support).filePath(QString::fromLatin1(kStoreFolderName));
}

// Hashing the scope gives a folder name of fixed length without separators, whatever characters
// the scope holds. discard relies on that form to recognise a scope folder. The folder is created
// on the way, and a failure to create it surfaces later when the folder is used.
QString DesktopAppsService::downloadsDirectory(const QString& scope) const {
  const QString folder = QDir(storeFolder()).filePath(sha256Hex(scope));
  QDir().mkpath(folder);
  return folder;
}

// Moves a finished download into the scope's store together with its metadata, so that
// savedDownloads can find it later.
QCoro::Task<DesktopDownload> DesktopAppsService::keepDownload(QString scope, QString file,
                                                              DesktopInstaller installer) const {
  const QString scopeFolder = downloadsDirectory(scope);
  const QString fileName = installerFileName(installer);
  const QByteArray metadata = encodeJsonUtf8(installer.json());
  // The work may copy a whole installer between volumes, so it runs on the thread pool with its
  // arguments prepared beforehand.
  const KeptFiles kept = co_await QtConcurrent::run(keepFiles, scopeFolder, file, fileName, metadata);
  if (!kept.error.isEmpty()) throw std::runtime_error(kept.error.toStdString());
  co_return DesktopDownload{std::move(installer), kept.file};
}

// Lists the kept installers of one scope in whatever order the file system gives.
// downloadsDirectory creates the folder first, so a scope without downloads normally gives an
// empty list.
QCoro::Task<QList<DesktopDownload>> DesktopAppsService::savedDownloads(QString scope) const {
  QList<DesktopDownload> out;
  const std::filesystem::path folder = downloadsDirectory(scope).toStdString();
  // The listing's own failure is the caller's; a folder that cannot be read is skipped.
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code error;
    // The error code overload keeps one unreadable entry from ending the whole listing with an
    // exception.
    if (!entry.is_directory(error) || error) continue;
    if (auto download = readKeptFolder(QString::fromStdString(entry.path().string()))) out.append(std::move(*download));
  }
  co_return out;
}

QCoro::Task<void> DesktopAppsService::deleteDownload(DesktopDownload download) const {
  QFile file(download.file);
  // The installer goes first, so that a failed removal is reported while its folder and metadata
  // are still in place. A file that is already gone is no error; its folder is still cleared
  // below.
  if (file.exists() && !file.remove()) {
    throw std::runtime_error(("Could not delete installer: " + file.errorString()).toStdString());
  }
  discard(download.file);
  co_return;
}

// Removes the whole folder that holds the path, not just the file, and therefore checks where that
// folder lies first. Failures are not reported.
void DesktopAppsService::discard(const QString& path) const {
  if (path.isEmpty()) return;
  // Only a download folder directly in the temporary folder, or a kept-installer folder
  // directly in a scope folder of the store: never whatever else happens to hold the path.
  const QString holder = canonicalOrClean(QFileInfo(path).absolutePath());
  const QFileInfo holderInfo(holder);
  if (!holderInfo.isDir()) return;
  const QString name = holderInfo.fileName();
  const QString parent = canonicalOrClean(holderInfo.absolutePath());
  bool ours = false;
  if (name.startsWith(QLatin1String(kDownloadFolderPrefix))) {
    ours = parent == canonicalOrClean(tempFolder());
  } else if (name.startsWith(QLatin1String(kKeptFolderPrefix))) {
    const QFileInfo scopeInfo(parent);
    ours = isScopeDigest(scopeInfo.fileName()) && canonicalOrClean(scopeInfo.absolutePath()) == canonicalOrClean(storeFolder());
  }
  if (!ours) {
    debugLog("[desktop_apps]", QString::fromLatin1("left alone a path outside the installer folders"));
    return;
  }
  QDir(holder).removeRecursively();
}

// Sweeps up download folders that nobody kept or discarded, for instance after the app was closed
// in the middle of a download. Kept installers lie in the store and are not touched.
QCoro::Task<void> DesktopAppsService::clearOldDownloads() const {
  const Clock& clock = settings_.clock ? *settings_.clock : SystemClock::instance();
  // With the time now at noon, a folder last modified at 11:00 yesterday is removed and one from
  // 13:00 yesterday stays.
  const QDateTime cutOff = clock.now().addSecs(-kStaleDownloadSeconds);
  const QDir temp(tempFolder());
  const QFileInfoList folders =
      temp.entryInfoList({QString::fromLatin1(kDownloadFolderPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QFileInfo& info : folders) {
    // A symbolic link with a matching name is left alone, because removing through it would delete
    // the contents of a folder elsewhere.
    if (!info.isDir() || info.isSymLink()) continue;
    if (info.lastModified().toUTC() < cutOff) QDir(info.absoluteFilePath()).removeRecursively();
  }
  co_return;
}

}  // namespace vorlix
