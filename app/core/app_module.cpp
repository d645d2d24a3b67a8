#include "app/core/app_module.h"

#include <QFileInfo>
#include <QLibrary>
#include <QString>

#include "app/core/diagnostics.h"

#if defined(Q_OS_UNIX)
#include <dlfcn.h>
#endif

namespace vorlix {
namespace {

QString moduleFolder() {
#if defined(Q_OS_UNIX)
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&resolveAppModuleFunction), &info) != 0 && info.dli_fname) {
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
  }
#endif
  return QString();
}

}  // namespace

QFunctionPointer resolveAppModuleFunction(const char* name, const char* symbol) {
  const QString folder = moduleFolder();
  const QString file = QString::fromLatin1(name);
  // Never unloaded: what the module made may outlive any one caller.
  QLibrary module(folder.isEmpty() ? file : folder + QLatin1Char('/') + file);
  QFunctionPointer function = module.resolve(symbol);
  if (!function) {
    debugLog("[module]", QStringLiteral("Module %1 unavailable: %2").arg(file, module.errorString()));
  }
  return function;
}

}  // namespace vorlix
