#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace vorlix {

// The rules by which the "drevik/desktop_apps" channel reads its arguments. They follow
// Windows: paths are judged as Windows paths whatever system the host runs on.

// The argument as a map, or nothing when it is not one.
std::optional<QVariantMap> argumentMap(const QVariant& argument);

// The string under the key when it is valid text of 1 to 32767 UTF-8 bytes without a NUL;
// the empty string for anything else (missing, another type, too long, unpaired surrogates).
QString readStringArgument(const QVariantMap& arguments, const QString& key);

// A Windows Installer code: exactly 38 characters, a GUID in braces, hexadecimal in any case.
bool isBracedGuid(const QString& text);

// Absolute by Windows rules: a drive letter, a colon and a separator; or a root that is not a
// drive (a share "\\server", a device prefix "\\?\", "\\.\" or "\??\"). "C:file" is relative.
bool isWindowsAbsolutePath(const QString& path);

// The extension of the path's last element, cut at its first colon (a stream name follows
// there): from its last point to its end; "." and "..", and a name whose only point is its
// first character, have none.
QString windowsPathExtension(const QString& path);

// Whether the path's extension is the given one, ignoring ASCII case.
bool hasWindowsExtension(const QString& path, QLatin1String extension);

// The open command of a URL scheme: the executable in quotes, a blank and "%1" in quotes.
QString windowsUrlSchemeCommand(const QString& executablePath);

}  // namespace vorlix
