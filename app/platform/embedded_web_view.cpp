#include "app/platform/embedded_web_view.h"

#include <QFileInfo>
#include <QLibrary>

#include "app/core/diagnostics.h"

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace vorlix {
namespace {

using Factory = EmbeddedWebView* (*)(QWidget*);

// The module sits beside this library.
QString moduleFolder() {
#if defined(Q_OS_UNIX)
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&createEmbeddedWebView), &info) != 0 && info.dli_fname) {
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
  }
#endif
  return QString();
}

Factory loadFactory() {
  static Factory factory = [] () -> Factory {
    const QString folder = moduleFolder();
    QLibrary module(folder.isEmpty() ? QStringLiteral("vorlix_webview")
                                     : folder + QStringLiteral("/vorlix_webview"));
    auto resolved = reinterpret_cast<Factory>(module.resolve("vorlixCreateEmbeddedWebView"));
    if (!resolved) debugLog("[webview]", QStringLiteral("Web view module unavailable: ") + module.errorString());
    return resolved;
  }();
  return factory;
}

}  // namespace

EmbeddedWebView* createEmbeddedWebView(QWidget* parent) {
  Factory factory = loadFactory();
  return factory ? factory(parent) : nullptr;
}

}  // namespace vorlix
