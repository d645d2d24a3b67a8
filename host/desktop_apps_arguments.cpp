#include "host/desktop_apps_arguments.h"

#include "host/windows_rules.h"

namespace vorlix {
namespace {

constexpr qsizetype kMaxArgumentBytes = 32767;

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

namespace {

std::u16string_view view(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

QString fromUtf16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool isBracedGuid(const QString& text) { return windows_rules::isBracedGuid(view(text)); }

bool isWindowsAbsolutePath(const QString& path) {
  return windows_rules::isAbsolutePath(view(path));
}

QString windowsPathExtension(const QString& path) {
  return fromUtf16(windows_rules::pathExtension(view(path)));
}

bool hasWindowsExtension(const QString& path, QLatin1String extension) {
  return windows_rules::hasExtension(view(path),
                                     std::string_view(extension.data(), extension.size()));
}

QString windowsUrlSchemeCommand(const QString& executablePath) {
  return fromUtf16(windows_rules::urlSchemeCommand(view(executablePath)));
}

}  // namespace vorlix
