#pragma once

#include <QPointer>
#include <QWidget>

namespace vorlix {

class NavigatorKey;

// Where page app bars would report themselves when the window's title strip hosts them. This
// desktop keeps the system title bar, so no chrome ever offers one.
class PageTitleBarReporter {
 public:
  virtual ~PageTitleBarReporter() = default;
  virtual void reportTitleBar(QWidget* page, QWidget* titleBar) = 0;
  virtual void withdrawTitleBar(QWidget* page) = 0;
};

// The outermost frame of the screen tree. The window keeps the title bar the system draws,
// so this frame adds nothing: it shows its child unchanged, never asks the host to move the
// window, and tells screens there is neither a window back button nor a title strip for
// page bars: pages always draw their own app bars and back buttons.
class DesktopWindowChrome : public QWidget {
  Q_OBJECT

 public:
  DesktopWindowChrome(NavigatorKey* rootNavigatorKey, NavigatorKey* contentNavigatorKey,
                      QWidget* child, QWidget* parent = nullptr);
  ~DesktopWindowChrome() override;

  QWidget* child() const { return child_; }
  NavigatorKey* rootNavigatorKey() const { return rootNavigatorKey_; }
  NavigatorKey* contentNavigatorKey() const { return contentNavigatorKey_; }

  // Whether the window frame shows its own back button. Never here.
  static bool hasNativeBack(const QWidget* context);
  // Whether page app bars are drawn in the window's title strip. Never here.
  static bool hasPageTitleBar(const QWidget* context);
  // The chrome's registry of page title bars. None here.
  static PageTitleBarReporter* pageTitleBarReporter(const QWidget* context);

  static DesktopWindowChrome* maybeOf(const QWidget* widget);

 private:
  NavigatorKey* rootNavigatorKey_;
  NavigatorKey* contentNavigatorKey_;
  QPointer<QWidget> child_;
};

}  // namespace vorlix
