#include "host/system_settings_channel.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <QCoro/QCoroSignal>

#include <chrono>

#include "app/platform/system/method_channel.h"

namespace vorlix {
namespace {

// Literal texts live outside the coroutines: GCC 12 cannot compile QStringLiteral inside them.
const QString kCamera = QStringLiteral("camera");
const QString kMicrophone = QStringLiteral("microphone");
const QString kPhotos = QStringLiteral("photos");
const QString kGranted = QStringLiteral("granted");
const QString kDenied = QStringLiteral("denied");
const QString kRestricted = QStringLiteral("restricted");
const QString kNotDetermined = QStringLiteral("notDetermined");
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
const QString kDevicesTable = QStringLiteral("devices");
const QString kPermission = QStringLiteral("permission");
const QString kPlatform = QStringLiteral("platform");
const QString kStatuses = QStringLiteral("statuses");
const QString kLinux = QStringLiteral("linux");
const QString kRead = QStringLiteral("getPermissionStatuses");
const QString kRequest = QStringLiteral("requestPermission");
const QString kOpen = QStringLiteral("openAppSettings");

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kStoreService = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
const QString kLookup = QStringLiteral("Lookup");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kResponse = QStringLiteral("Response");
const QString kCameraInterface = QStringLiteral("org.freedesktop.portal.Camera");
const QString kAccessCamera = QStringLiteral("AccessCamera");
const QString kHandleToken = QStringLiteral("handle_token");
const QString kTokenPrefix = QStringLiteral("vorlix_");
const QString kRequestFolder = QStringLiteral("/request/");

// The user may take a while to answer the portal's question, but not for ever.
constexpr std::chrono::minutes kPortalAnswerTime{2};

// The permission store's and the camera portal's calls over the session bus.
class DBusPermissionPortal : public PermissionPortal {
 public:
  explicit DBusPermissionPortal(QString appId) : appId_(std::move(appId)) {
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
  }

  QCoro::Task<QString> storedPermission(QString table, QString id) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || appId_.isEmpty()) co_return QString();
    QDBusMessage call = QDBusMessage::createMethodCall(kStoreService, kStorePath, kStoreService, kLookup);
    call << table << id;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    watcher->deleteLater();
    // An entry nobody decided on yet is an error reply ("not found"), as is a store the sandbox
    // may not talk to: both leave the state unknown.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return QString();
    const QMap<QString, QStringList> permissions =
        qdbus_cast<QMap<QString, QStringList>>(reply.arguments().constFirst());
    const QStringList values = permissions.value(appId_);
    co_return values.isEmpty() ? QString() : values.constFirst();
  }

  QCoro::Task<bool> requestCamera() override;

 private:
  QString appId_;
};

}  // namespace

// The portal answers on a request object of its own; this hears its Response signal.
class PortalRequestWatcher : public QObject {
  Q_OBJECT
 signals:
  void answered(uint response);

 public slots:
  void onResponse(uint response, const QVariantMap&) { emit answered(response); }
};

namespace {

QCoro::Task<bool> DBusPermissionPortal::requestCamera() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return false;
  // The request's path is known before the call, so its answer cannot come before we listen.
  const QString token = kTokenPrefix + QUuid::createUuid().toString(QUuid::Id128);
  QString sender = bus.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  const QString requestPath = kPortalPath + kRequestFolder + sender + QLatin1Char('/') + token;
  PortalRequestWatcher watcher;
  bus.connect(kPortalService, requestPath, kRequestInterface, kResponse, &watcher,
              SLOT(onResponse(uint, QVariantMap)));
  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kCameraInterface, kAccessCamera);
  QVariantMap options;
  options.insert(kHandleToken, token);
  call << options;
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call));
  co_await qCoro(pending, &QDBusPendingCallWatcher::finished);
  const bool asked = pending->reply().type() == QDBusMessage::ReplyMessage;
  pending->deleteLater();
  if (!asked) co_return false;
  const std::optional<uint> response = co_await qCoro(&watcher, &PortalRequestWatcher::answered, kPortalAnswerTime);
  bus.disconnect(kPortalService, requestPath, kRequestInterface, kResponse, &watcher,
                 SLOT(onResponse(uint, QVariantMap)));
  co_return response && *response == 0;
}

QString flatpakAppId() {
  QSettings info(QStringLiteral("/.flatpak-info"), QSettings::IniFormat);
  return info.value(QStringLiteral("Application/name")).toString();
}

}  // namespace

// ---- the desktop's settings program -------------------------------------------------------

const QList<DesktopPrivacySettingsOpener::Program>& DesktopPrivacySettingsOpener::programs() {
  static const QList<Program> programs = {
      {QStringLiteral("gnome-control-center"), {QStringLiteral("privacy")}, QStringLiteral("GNOME")},
      {QStringLiteral("systemsettings"), {QStringLiteral("kcm_app-permissions")}, QStringLiteral("KDE")},
      {QStringLiteral("cinnamon-settings"), {QStringLiteral("privacy")}, QStringLiteral("X-Cinnamon")},
      {QStringLiteral("budgie-control-center"), {QStringLiteral("privacy")}, QStringLiteral("Budgie")},
      {QStringLiteral("xfce4-settings-manager"), {}, QStringLiteral("XFCE")},
      {QStringLiteral("mate-control-center"), {}, QStringLiteral("MATE")},
      {QStringLiteral("lxqt-config"), {}, QStringLiteral("LXQt")},
  };
  return programs;
}

DesktopPrivacySettingsOpener::DesktopPrivacySettingsOpener(QString currentDesktop, Finder find, Starter start)
    : find_(std::move(find)), start_(std::move(start)) {
  if (currentDesktop.isEmpty()) currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  desktops_ = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (!find_) find_ = [](const QString& name) { return QStandardPaths::findExecutable(name); };
  if (!start_) {
    start_ = [](const QString& path, const QStringList& arguments) {
      return QProcess::startDetached(path, arguments);
    };
  }
}

bool DesktopPrivacySettingsOpener::openPrivacySettings() {
  QList<Program> ordered;
  for (const Program& program : programs()) {
    if (desktops_.contains(program.desktop, Qt::CaseInsensitive)) ordered.append(program);
  }
  for (const Program& program : programs()) {
    if (!desktops_.contains(program.desktop, Qt::CaseInsensitive)) ordered.append(program);
  }
  for (const Program& program : ordered) {
    const QString path = find_(program.executable);
    if (!path.isEmpty() && start_(path, program.arguments)) return true;
  }
  return false;
}

// ---- the channel --------------------------------------------------------------------------

SystemSettingsPlatform createSystemSettingsPlatform() {
  SystemSettingsPlatform platform;
  platform.sandboxed = QFileInfo::exists(QStringLiteral("/.flatpak-info"));
  if (platform.sandboxed) platform.portal = std::make_unique<DBusPermissionPortal>(flatpakAppId());
  platform.picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  platform.settings = std::make_unique<DesktopPrivacySettingsOpener>();
  return platform;
}

SystemSettingsChannel::SystemSettingsChannel(SystemSettingsPlatform platform) : platform_(std::move(platform)) {}

SystemSettingsChannel::~SystemSettingsChannel() {
  if (registry_) registry_->removeHandler(QString::fromLatin1(kSystemSettingsChannelName));
}

void SystemSettingsChannel::registerWith(MethodChannelRegistry& registry) {
  registry_ = &registry;
  registry.setHandler(QString::fromLatin1(kSystemSettingsChannelName), [this](QString method, QVariant argument) {
    return call(std::move(method), std::move(argument));
  });
}

QCoro::Task<QVariant> SystemSettingsChannel::call(QString method, QVariant argument) {
  if (method == kRead) {
    const QVariantMap statuses = co_await readStatuses();
    QVariantMap reply;
    reply.insert(kPlatform, kLinux);
    reply.insert(kStatuses, statuses);
    co_return reply;
  }
  if (method == kRequest) {
    const QString permission = argument.toMap().value(kPermission).toString();
    const bool granted = co_await request(permission);
    co_return QVariant(granted);
  }
  if (method == kOpen) co_return QVariant(openSettings());
  throw MissingPluginException(QString::fromLatin1(kSystemSettingsChannelName), method);
}

QCoro::Task<QString> SystemSettingsChannel::deviceStatus(QString key) {
  const CaptureDeviceList& devices = platform_.devices ? *platform_.devices : CaptureDeviceList::system();
  const QStringList present = key == kCamera ? devices.cameras() : devices.microphones();
  if (present.isEmpty()) co_return kRestricted;
  if (!platform_.sandboxed) co_return kGranted;
  if (!platform_.portal) co_return kNotDetermined;
  const QString stored = co_await platform_.portal->storedPermission(kDevicesTable, key);
  if (stored == kYes) co_return kGranted;
  if (stored == kNo) co_return kDenied;
  co_return kNotDetermined;
}

QCoro::Task<QVariantMap> SystemSettingsChannel::readStatuses() {
  QVariantMap statuses;
  const QString camera = co_await deviceStatus(kCamera);
  const QString microphone = co_await deviceStatus(kMicrophone);
  statuses.insert(kCamera, camera);
  statuses.insert(kMicrophone, microphone);
  const QFileInfo pictures(platform_.picturesFolder);
  statuses.insert(kPhotos, !platform_.picturesFolder.isEmpty() && pictures.isDir() && pictures.isWritable()
                               ? kGranted
                               : kRestricted);
  co_return statuses;
}

QCoro::Task<bool> SystemSettingsChannel::request(QString permission) {
  if (permission == kPhotos) {
    const QVariantMap statuses = co_await readStatuses();
    co_return statuses.value(kPhotos) == kGranted;
  }
  if (permission != kCamera && permission != kMicrophone) co_return false;
  const QString status = co_await deviceStatus(permission);
  if (status == kGranted) co_return true;
  // Only the camera has a portal that asks the user; the others are changed in the settings.
  if (status != kNotDetermined || permission != kCamera || !platform_.portal) co_return false;
  const bool granted = co_await platform_.portal->requestCamera();
  co_return granted;
}

bool SystemSettingsChannel::openSettings() {
  return platform_.settings && platform_.settings->openPrivacySettings();
}

}  // namespace vorlix

#include "system_settings_channel.moc"
