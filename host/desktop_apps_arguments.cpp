#include "host/desktop_apps_arguments.h"

namespace vorlix {
namespace {

constexpr qsizetype kMaxArgumentBytes = 32767;

bool isSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

bool isAsciiLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isHexDigit(QChar c) {
  return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool hasDrivePrefix(const QString& path) {
  return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == QLatin1Char(':');
}

bool isWellFormedUtf16(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
      if (i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
      ++i;
    } else if (c.isLowSurrogate()) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<QVariantMap> argumentMap(const QVariant& argument) {
  switch (argument.typeId()) {
    case QMetaType::QVariantMap:
      return argument.toMap();
    case QMetaType::QVariantHash: {
      const QVariantHash hash = argument.toHash();
      QVariantMap map;
      for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
      return map;
    }
    default:
      return std::nullopt;
  }
}

QString readStringArgument(const QVariantMap& arguments, const QString& key) {
  const auto it = arguments.constFind(key);
  if (it == arguments.constEnd() || it->typeId() != QMetaType::QString) return {};
  const QString text = it->toString();
  if (text.isEmpty() || text.contains(QChar(u'\0')) || !isWellFormedUtf16(text)) return {};
  if (text.toUtf8().size() > kMaxArgumentBytes) return {};
  return text;
}

bool isBracedGuid(const QString& text) {
  if (text.size() != 38 || text.front() != QLatin1Char('{') || text.back() != QLatin1Char('}')) {
    return false;
  }
  for (qsizetype i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != QLatin1Char('-') : !isHexDigit(text[i])) return false;
  }
  return true;
}

bool isWindowsAbsolutePath(const QString& path) {
  if (path.size() >= 3 && hasDrivePrefix(path) && isSeparator(path[2])) return true;
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    return true;  // "\\server\share", "\\?\C:\x", "\\.\device"
  }
  return path.size() >= 4 && isSeparator(path[0]) && path[1] == QLatin1Char('?') &&
         path[2] == QLatin1Char('?') && isSeparator(path[3]) &&
         (path.size() == 4 || !isSeparator(path[4]));
}

QString windowsPathExtension(const QString& path) {
  qsizetype start = 0;
  for (qsizetype i = path.size() - 1; i >= 0; --i) {
    if (isSeparator(path[i])) {
      start = i + 1;
      break;
    }
  }
  if (start == 0 && hasDrivePrefix(path)) start = 2;  // "C:name" names "name"
  QString element = path.mid(start);
  const qsizetype colon = element.indexOf(QLatin1Char(':'));
  if (colon >= 0) element.truncate(colon);
  if (element == QLatin1String(".") || element == QLatin1String("..")) return {};
  const qsizetype dot = element.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return {};
  return element.mid(dot);
}

bool hasWindowsExtension(const QString& path, QLatin1String extension) {
  const QString actual = windowsPathExtension(path);
  if (actual.size() != extension.size()) return false;
  for (qsizetype i = 0; i < actual.size(); ++i) {
    // ASCII letters only: no look-alike character passes for one of the extension.
    const char16_t a = actual[i].unicode();
    const char16_t b = static_cast<unsigned char>(extension[i].toLatin1());
    const auto lower = [](char16_t c) -> char16_t {
      return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    };
    if (lower(a) != lower(b)) return false;
  }
  return true;
}

QString windowsUrlSchemeCommand(const QString& executablePath) {
  return QLatin1Char('"') + executablePath + QStringLiteral("\" \"%1\"");
}

}  // namespace vorlix
