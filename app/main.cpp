#include "app/main.h"

#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <cstdio>
#include <optional>

#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

class DefaultAppRuntime : public AppRuntime {
 public:
  explicit DefaultAppRuntime(AppConfig config) : config_(std::move(config)) {
    root_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(root_.get());
    auto* label = new QLabel(applicationDisplayName(config_), root_.get());
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }

  QWidget* rootWidget() override { return root_.get(); }

 private:
  AppConfig config_;
  std::unique_ptr<QWidget> root_;
};

}  // namespace

std::unique_ptr<AppRuntime> startApp(const HostContext& host) {
  Q_UNUSED(host);
  std::optional<AppConfig> config;
  try {
    config = AppConfig::fromEnvironment();
  } catch (const std::exception& e) {
    // The diagnostic printer is not installed yet (and would drop the line outside qa).
    const QByteArray text = (QStringLiteral("Vorlix: ") + describeException(e)).toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    return nullptr;
  }
  configureAppLogging(config->environment());
  QGuiApplication::setApplicationDisplayName(applicationDisplayName(*config));
  return std::make_unique<DefaultAppRuntime>(std::move(*config));
}

}  // namespace vorlix
