#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/core/async/shared_future.h"
#include "app/features/launch/launch_animation_page.h"

class QTimer;
class QVBoxLayout;

namespace vorlix {

class MethodChannelRegistry;
class ReducedMotion;

struct LaunchGateOptions {
  // Where the host's "drevik/launch" channel is registered; null when there is no host.
  MethodChannelRegistry* channels = nullptr;
  // The reduced-motion setting; null looks it up when the gate is first shown.
  ReducedMotion* reducedMotion = nullptr;
  int minimumDurationMs = 1100;
  // The minimum when animations are disabled.
  int reducedMotionMinimumMs = 120;
  int timeoutMs = 8000;
  int cycleDurationMs = 1100;
};

// The home route: shows the launch animation while the start-up runs, at least the minimum
// time (counted from when the gate is first shown) and at most the time-out, then the child,
// for good. A failed start-up is reported and counts as completed; one that never completes
// is cut off by the time-out.
class LaunchGate : public QWidget {
  Q_OBJECT

 public:
  // Builds the widget shown after the launch under the given parent (the gate); called once,
  // when the launch has finished. Made in place, the app's widgets take the window's style once
  // instead of being restyled as a whole tree when moved in.
  using ChildBuilder = std::function<QWidget*(QWidget* parent)>;

  LaunchGate(SharedFuture<void> startup, ChildBuilder child, LaunchGateOptions options = {},
             QWidget* parent = nullptr);
  // A builder of a widget the gate takes in once built.
  LaunchGate(SharedFuture<void> startup, std::function<QWidget*()> child, LaunchGateOptions options = {},
             QWidget* parent = nullptr);
  ~LaunchGate() override;

  bool isShowingLaunch() const { return showLaunch_; }
  // The animation while it shows, else null.
  LaunchAnimationPage* animationPage() const { return page_; }
  // The child once the launch has finished, else null.
  QWidget* child() const { return child_; }

 signals:
  // The animation's first frame is on screen: the time until the launch finishes is the app's
  // to get ready in.
  void firstFrameShown();
  void launchFinished();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<void> watchStartup(SharedFuture<void> startup);
  void startTimers();
  void markStartupComplete();
  void markMinimumDurationElapsed();
  void finishLaunchIfReady();
  void finishLaunchAfterTimeout();
  void finishLaunch();

  ChildBuilder childBuilder_;
  LaunchGateOptions options_;
  QVBoxLayout* layout_;
  QPointer<LaunchAnimationPage> page_;
  QPointer<QWidget> child_;
  QTimer* minimumTimer_ = nullptr;
  QTimer* timeoutTimer_ = nullptr;
  bool showLaunch_ = true;
  bool timersStarted_ = false;
  bool minimumElapsed_ = false;
  bool startupComplete_ = false;
};

}  // namespace vorlix
