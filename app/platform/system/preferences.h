#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace vorlix {

// Persistent typed key/value store for user settings ("appearance.theme", "auth.current_org_id").
// Reads are immediate; every write answers whether it was persisted, so callers can log
// their "not persisted" lines and keep the value in memory.
class Preferences {
 public:
  virtual ~Preferences() = default;

  virtual QVariant value(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;
  virtual bool setValue(const QString& key, const QVariant& value) = 0;
  virtual bool remove(const QString& key) = 0;

  // Typed reads: nothing when absent or of another type.
  std::optional<QString> getString(const QString& key) const;
  std::optional<bool> getBool(const QString& key) const;
  std::optional<qint64> getInt(const QString& key) const;
  std::optional<double> getDouble(const QString& key) const;
  std::optional<QStringList> getStringList(const QString& key) const;

  bool setString(const QString& key, const QString& value) { return setValue(key, value); }
  bool setBool(const QString& key, bool value) { return setValue(key, value); }
  bool setInt(const QString& key, qint64 value) { return setValue(key, value); }
  bool setDouble(const QString& key, double value) { return setValue(key, value); }
  bool setStringList(const QString& key, const QStringList& value) { return setValue(key, value); }
};

// Preferences in an INI file (by default under the user's configuration folder).
class SettingsPreferences : public Preferences {
 public:
  // A file that cannot be read as preferences is moved aside as "<file>.damaged-<UTC time>"
  // and a fresh one is used.
  explicit SettingsPreferences(const QString& filePath);
  ~SettingsPreferences() override;
  // The app's own file: "<config folder>/preferences.ini".
  static std::unique_ptr<SettingsPreferences> forApplication();

  QVariant value(const QString& key) const override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;
  bool setValue(const QString& key, const QVariant& value) override;
  bool remove(const QString& key) override;

  QString filePath() const { return settings_->fileName(); }

 private:
  bool flush();
  void replaceDamagedFile();
  std::unique_ptr<QSettings> settings_;
};

// Preferences held in memory; writes can be made to fail. For tests and for a store that
// could not be opened.
class MemoryPreferences : public Preferences {
 public:
  QVariant value(const QString& key) const override { return values_.value(key); }
  bool contains(const QString& key) const override { return values_.contains(key); }
  QStringList keys() const override { return values_.keys(); }
  bool setValue(const QString& key, const QVariant& value) override;
  bool remove(const QString& key) override;

  void setFailWrites(bool fail) { failWrites_ = fail; }
  int writeCount() const { return writeCount_; }

 private:
  QHash<QString, QVariant> values_;
  bool failWrites_ = false;
  int writeCount_ = 0;
};

}  // namespace vorlix
