#include "app/platform/system/preferences.h"

#include <QDir>
#include <QStandardPaths>

namespace vorlix {

std::optional<QString> Preferences::getString(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}

std::optional<bool> Preferences::getBool(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  // INI files read booleans back as the texts "true" and "false".
  if (v.typeId() == QMetaType::QString) {
    if (v.toString() == QLatin1String("true")) return true;
    if (v.toString() == QLatin1String("false")) return false;
  }
  return std::nullopt;
}

std::optional<qint64> Preferences::getInt(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const qint64 n = v.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

std::optional<double> Preferences::getDouble(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok) return std::nullopt;
  return d;
}

std::optional<QStringList> Preferences::getStringList(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  if (v.typeId() == QMetaType::QStringList) return v.toStringList();
  // A one-element list reads back from an INI file as a plain text.
  if (v.typeId() == QMetaType::QString) return QStringList{v.toString()};
  if (v.typeId() == QMetaType::QVariantList) return v.toStringList();
  return std::nullopt;
}

SettingsPreferences::SettingsPreferences(const QString& filePath)
    : settings_(filePath, QSettings::IniFormat) {}

std::unique_ptr<SettingsPreferences> SettingsPreferences::forApplication() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(folder);
  return std::make_unique<SettingsPreferences>(QDir(folder).filePath(QStringLiteral("preferences.ini")));
}

QVariant SettingsPreferences::value(const QString& key) const { return settings_.value(key); }

bool SettingsPreferences::contains(const QString& key) const { return settings_.contains(key); }

QStringList SettingsPreferences::keys() const { return settings_.allKeys(); }

bool SettingsPreferences::setValue(const QString& key, const QVariant& value) {
  settings_.setValue(key, value);
  return flush();
}

bool SettingsPreferences::remove(const QString& key) {
  settings_.remove(key);
  return flush();
}

bool SettingsPreferences::flush() {
  settings_.sync();
  return settings_.status() == QSettings::NoError;
}

bool MemoryPreferences::setValue(const QString& key, const QVariant& value) {
  ++writeCount_;
  if (failWrites_) return false;
  values_.insert(key, value);
  return true;
}

bool MemoryPreferences::remove(const QString& key) {
  ++writeCount_;
  if (failWrites_) return false;
  values_.remove(key);
  return true;
}

}  // namespace vorlix
