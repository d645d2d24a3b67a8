// The host's Windows forms: the registry for the window size, the desktop window manager for
// the title bar, the wide command line, the console and COM.
#include "host/host_arguments.h"
#include "host/host_platform.h"
#include "host/windows/win32_api.h"

#include <QWidget>

namespace vorlix {
namespace {

class RegistryWindowSizeStore : public WindowSizeStore {
 public:
  std::optional<QByteArray> read() override {
    const auto bytes = win32::readUserBinary(key(), value());
    if (!bytes) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<qsizetype>(bytes->size()));
  }
  void write(const QByteArray& bytes) override {
    win32::writeUserBinary(key(), value(),
                           std::vector<std::uint8_t>(bytes.cbegin(), bytes.cend()));
  }

 private:
  static std::wstring key() { return QString::fromLatin1(kWindowSizeKey).toStdWString(); }
  static std::wstring value() { return QString::fromLatin1(kWindowSizeValue).toStdWString(); }
};

class DwmTitleBarTheme : public TitleBarTheme {
 public:
  void apply(QWidget* window) override {
    win32::applySystemTitleBarTheme(static_cast<std::uintptr_t>(window->winId()));
  }
  void handleNativeEvent(QWidget* window, const QByteArray& eventType, void* message) override {
    if (eventType == "windows_generic_MSG" && win32::isColorizationChangeMessage(message)) {
      apply(window);
    }
  }
};

}  // namespace

QStringList readProcessArguments(int argc, char** argv) {
  (void)argc;
  (void)argv;  // the narrow arguments lose characters; the wide command line does not
  QStringList arguments;
  for (const std::string& argument : win32::readCommandLineArguments()) {
    arguments.append(QString::fromStdString(argument));
  }
  return arguments;
}

HostPlatform createHostPlatform() {
  HostPlatform platform;
  platform.windowSizeStore = std::make_unique<RegistryWindowSizeStore>();
  platform.titleBarTheme = std::make_unique<DwmTitleBarTheme>();
  return platform;
}

void prepareWindowProcess() { win32::prepareProcess(); }

void finishWindowProcess() { win32::finishProcess(); }

}  // namespace vorlix
