/*
 * Keeps the window size bytes in an INI file through QSettings. Each read or write opens its own
 * QSettings on filePath_, so the object holds no open file or cached value between calls. Both go
 * through settingsKey() and so meet at the same entry.
 */
#include "host/window_size_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace vorlix {
namespace {

// QSettings separates groups with "/"; the registry path's backslashes become that.
QString settingsKey() {
  // Gives "Software/ai.vorlix.app/MainWindowSize".
  return QString::fromLatin1(kWindowSizeKey).replace(QLatin1Char('\\'), QLatin1Char('/')) +
         QLatin1Char('/') + QLatin1String(kWindowSizeValue);
}

QString defaultFilePath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return QDir(config).filePath(QStringLiteral("ai.vorlix.app/registry.ini"));
}

}  // namespace

SettingsWindowSizeStore::SettingsWindowSizeStore() : filePath_(defaultFilePath()) {}

SettingsWindowSizeStore::SettingsWindowSizeStore(QString filePath)
    : filePath_(std::move(filePath)) {}

std::optional<QByteArray> SettingsWindowSizeStore::read() {
  QSettings settings(filePath_, QSettings::IniFormat);
  // A missing entry gives an invalid QVariant, which the type check below turns into nothing, as
  // it does plain text typed into the file.
  const QVariant value = settings.value(settingsKey());
  // Only a binary value counts, as only REG_BINARY does in the registry.
  if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
  return value.toByteArray();
}

void SettingsWindowSizeStore::write(const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(filePath_).absolutePath());
  QSettings settings(filePath_, QSettings::IniFormat);
  settings.setValue(settingsKey(), bytes);
  // Writes the change out now; the resulting status is not looked at.
  settings.sync();
}

}  // namespace vorlix
