#include "app/platform/desktop_window_chrome.h"

#include <QVBoxLayout>

#include "app/core/scope.h"

namespace vorlix {

DesktopWindowChrome::DesktopWindowChrome(NavigatorKey* rootNavigatorKey,
                                         NavigatorKey* contentNavigatorKey, QWidget* child,
                                         QWidget* parent)
    : QWidget(parent),
      rootNavigatorKey_(rootNavigatorKey),
      contentNavigatorKey_(contentNavigatorKey),
      child_(child) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  Scope<DesktopWindowChrome>::provide(this, this);
}

DesktopWindowChrome::~DesktopWindowChrome() { Scope<DesktopWindowChrome>::clear(this); }

bool DesktopWindowChrome::hasNativeBack(const QWidget*) { return false; }

bool DesktopWindowChrome::hasPageTitleBar(const QWidget*) { return false; }

PageTitleBarReporter* DesktopWindowChrome::pageTitleBarReporter(const QWidget*) { return nullptr; }

DesktopWindowChrome* DesktopWindowChrome::maybeOf(const QWidget* widget) {
  return Scope<DesktopWindowChrome>::maybeOf(widget);
}

}  // namespace vorlix
