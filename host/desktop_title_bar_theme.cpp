#include "host/desktop_title_bar_theme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>

#ifdef VORLIX_HOST_HAS_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace vorlix {
namespace {

const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrap(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = qvariant_cast<QDBusVariant>(value).variant();
  }
  return value;
}

#ifdef VORLIX_HOST_HAS_XCB
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}
#endif

}  // namespace

DesktopTitleBarTheme::DesktopTitleBarTheme(QDBusConnection bus, QString portalService,
                                           QObject* parent)
    : QObject(parent), bus_(std::move(bus)), portalService_(std::move(portalService)) {}

std::optional<bool> DesktopTitleBarTheme::darkFromColorScheme(const QVariant& value) {
  const QVariant scheme = unwrap(value);
  bool ok = false;
  const uint number = scheme.toUInt(&ok);
  if (!ok || scheme.typeId() == QMetaType::QString) return std::nullopt;
  if (number == 1) return true;
  if (number == 0 || number == 2) return false;
  return std::nullopt;
}

void DesktopTitleBarTheme::apply(QWidget* window) {
  if (!window) return;
  windows_.removeAll(nullptr);
  if (!windows_.contains(window)) windows_.append(window);
  if (prefersDark_) applyVariant(window, *prefersDark_);
  requestScheme();
}

void DesktopTitleBarTheme::requestScheme() {
  if (requested_ || !bus_.isConnected()) return;
  requested_ = true;
  bus_.connect(portalService_, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
               this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  // Asked without waiting: the window opens at once and takes the scheme when it arrives.
  QDBusMessage read = QDBusMessage::createMethodCall(portalService_, kPortalPath,
                                                     kSettingsInterface, QStringLiteral("Read"));
  read << kAppearance << kColorScheme;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    const QDBusPendingReply<QDBusVariant> reply = *call;
    call->deleteLater();
    if (reply.isError()) return;  // no portal: the frame stays as the system draws it
    if (const auto dark = darkFromColorScheme(reply.argumentAt(0))) setPrefersDark(*dark);
  });
}

void DesktopTitleBarTheme::onSettingChanged(const QString& group, const QString& key,
                                            const QDBusVariant& value) {
  if (group != kAppearance || key != kColorScheme) return;
  if (const auto dark = darkFromColorScheme(value.variant())) setPrefersDark(*dark);
}

void DesktopTitleBarTheme::setPrefersDark(bool dark) {
  prefersDark_ = dark;
  windows_.removeAll(nullptr);
  for (const QPointer<QWidget>& window : std::as_const(windows_)) applyVariant(window, dark);
  emit schemeKnown(dark);
}

void DesktopTitleBarTheme::applyVariant(QWidget* window, bool dark) {
#ifdef VORLIX_HOST_HAS_XCB
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t variant = internAtom(connection, "_GTK_THEME_VARIANT");
  const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
  if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  const char* value = dark ? "dark" : "light";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                      variant, utf8, 8, static_cast<uint32_t>(std::strlen(value)), value);
  xcb_flush(connection);
#else
  (void)window;
  (void)dark;
#endif
}

}  // namespace vorlix
