#include "app/platform/system/preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

namespace {

// "<file>.damaged-<UTC time>", with a counter when that name is taken.
QString asideName(const QString& filePath) {
  const QString base = filePath + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString name = base;
  for (int n = 2; QFileInfo::exists(name); ++n) name = base + QLatin1Char('-') + QString::number(n);
  return name;
}

}  // namespace

namespace {

// The file holds a sign-in's PKCE verifier while the browser is open: the user's alone. Made
// so before the first write (a rewrite keeps the permissions of the file it replaces) and
// checked after each.
void keepPrivate(const QString& path) {
  constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  if (!QFileInfo::exists(path)) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    file.close();
  }
  if (QFile::permissions(path) != kOwnerOnly) QFile::setPermissions(path, kOwnerOnly);
}

}  // namespace

SettingsPreferences::SettingsPreferences(const QString& filePath)
    : settings_((keepPrivate(filePath), std::make_unique<QSettings>(filePath, QSettings::IniFormat))) {
  // The format's verdict comes with the first read.
  settings_->contains(QStringLiteral("appearance.theme"));
  if (settings_->status() == QSettings::FormatError) replaceDamagedFile();
}

// A file the format cannot read makes every later write report failure, although it is
// written: theme and language could never change again. It is kept beside, for whoever wants
// to look at it, and a fresh file takes its place.
void SettingsPreferences::replaceDamagedFile() {
  const QString path = settings_->fileName();
  settings_.reset();
  if (!QFile::rename(path, asideName(path))) QFile::remove(path);
  keepPrivate(path);
  settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

SettingsPreferences::~SettingsPreferences() = default;

std::unique_ptr<SettingsPreferences> SettingsPreferences::forApplication() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  QDir().mkpath(folder);
  return std::make_unique<SettingsPreferences>(QDir(folder).filePath(QStringLiteral("preferences.ini")));
}

QVariant SettingsPreferences::value(const QString& key) const { return settings_->value(key); }

bool SettingsPreferences::contains(const QString& key) const { return settings_->contains(key); }

QStringList SettingsPreferences::keys() const { return settings_->allKeys(); }

bool SettingsPreferences::setValue(const QString& key, const QVariant& value) {
  settings_->setValue(key, value);
  if (flush()) return true;
  // The damage may only show when the file is read again for this write.
  if (settings_->status() != QSettings::FormatError) return false;
  replaceDamagedFile();
  settings_->setValue(key, value);
  return flush();
}

bool SettingsPreferences::remove(const QString& key) {
  settings_->remove(key);
  if (flush()) return true;
  if (settings_->status() != QSettings::FormatError) return false;
  replaceDamagedFile();
  return flush();
}

bool SettingsPreferences::flush() {
  settings_->sync();
  keepPrivate(settings_->fileName());
  return settings_->status() == QSettings::NoError;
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
