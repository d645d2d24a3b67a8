#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vorlix {

// Where the main window's size is remembered for the current user: the value "MainWindowSize"
// under "Software\ai.vorlix.app". The bytes are kept exactly as written; reading decides
// whether they are a usable size.
class WindowSizeStore {
 public:
  virtual ~WindowSizeStore() = default;
  // The stored bytes, or nothing when the value is missing or not binary.
  virtual std::optional<QByteArray> read() = 0;
  // Failures are not reported: a size that cannot be saved is simply not remembered.
  virtual void write(const QByteArray& bytes) = 0;
};

inline constexpr const char* kWindowSizeKey = "Software\\ai.vorlix.app";
inline constexpr const char* kWindowSizeValue = "MainWindowSize";

// The per-user store on systems without a registry: a settings file of its own in the user's
// configuration folder, holding the same key path and value.
class SettingsWindowSizeStore : public WindowSizeStore {
 public:
  // The default file: "<config folder>/ai.vorlix.app/registry.ini".
  SettingsWindowSizeStore();
  explicit SettingsWindowSizeStore(QString filePath);

  const QString& filePath() const { return filePath_; }

  std::optional<QByteArray> read() override;
  void write(const QByteArray& bytes) override;

 private:
  QString filePath_;
};

}  // namespace vorlix
