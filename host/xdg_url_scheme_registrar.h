#pragma once

#include <QString>

#include <optional>

#include "host/desktop_apps_platform.h"

namespace vorlix {

// Registers a URL scheme the freedesktop way, for the current user: a desktop entry
// "ai.vorlix.app-<scheme>.desktop" in the user's applications folder that opens the
// executable with the URL as its one argument, and that entry as the scheme's default in the
// user's mimeapps.list. Each scheme gets its own entry, so registering one never claims another.
class XdgUrlSchemeRegistrar : public UrlSchemeRegistrar {
 public:
  // The folders of $XDG_DATA_HOME and $XDG_CONFIG_HOME (or their defaults), read at each call.
  XdgUrlSchemeRegistrar() = default;
  XdgUrlSchemeRegistrar(QString dataHome, QString configHome);

  // The desktop entry is written first and the default second, so a failure never leaves the
  // default pointing at a missing entry. A repeat rewrites both.
  bool registerScheme(const QString& scheme, const QString& executablePath) override;

  static QString desktopFileName(const QString& scheme);
  // The Exec value: the quoted absolute path and %u, escaped so that any path arrives as one
  // argument unchanged; nothing for a path that cannot be written there.
  static std::optional<QString> execLine(const QString& executablePath);
  static QString desktopEntry(const QString& scheme, const QString& execLine);
  // mimeapps.list text with the handler made the type's default, everything else kept.
  static QString withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                                        const QString& desktopId);

 private:
  QString dataHome() const;
  QString configHome() const;

  QString dataHome_;
  QString configHome_;
};

}  // namespace vorlix
