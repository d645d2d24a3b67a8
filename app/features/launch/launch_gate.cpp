/*
 * Holds the launch animation in place until the start-up and a minimum time are both over, or a
 * time-out strikes, and then swaps in the app's widget. The start-up is watched from construction,
 * but both timers begin with the first show. Completion and minimum each set a flag and test the
 * pair; the time-out skips that test. All paths end in one finishing step that removes the
 * animation, runs the child builder and emits the signal.
 */
#include "app/features/launch/launch_gate.h"

#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/features/launch/launch_animation_page.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/reduced_motion.h"

namespace vorlix {

LaunchGate::LaunchGate(SharedFuture<void> startup, ChildBuilder child, LaunchGateOptions options,
                       QWidget* parent)
    : QWidget(parent),
      childBuilder_(std::move(child)),
      options_(options),
      layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  std::optional<MethodChannel> channel;
  if (options_.channels) {
    channel.emplace(*options_.channels, QString::fromLatin1(LaunchAnimationPage::kChannelName));
  }
  page_ = new LaunchAnimationPage(std::move(channel), options_.reducedMotion,
                                  options_.cycleDurationMs, this);
  layout_->addWidget(page_);
  connect(page_, &LaunchAnimationPage::firstFrameReady, this, &LaunchGate::firstFrameShown);

  if (startup.isValid()) {
    // A start-up that is already over may be marked complete at once; the launch still stays, as
    // the minimum can only elapse after the first show.
    launch(watchStartup(std::move(startup)), QStringLiteral("[launch]"));
  } else {
    startupComplete_ = true;  // nothing to wait for
  }
}

// An empty function stays an empty builder; wrapped in the lambda it would look callable and throw
// when run.
LaunchGate::LaunchGate(SharedFuture<void> startup, std::function<QWidget*()> child, LaunchGateOptions options,
                       QWidget* parent)
    : LaunchGate(std::move(startup),
                 child ? ChildBuilder([child = std::move(child)](QWidget*) { return child(); }) : ChildBuilder(),
                 options, parent) {}

LaunchGate::~LaunchGate() = default;

QCoro::Task<void> LaunchGate::watchStartup(SharedFuture<void> startup) {
  // The gate can be deleted during the await, so members are reached only through this pointer
  // afterwards.
  QPointer<LaunchGate> self(this);
  QString failure;
  try {
    co_await startup.get();
  } catch (...) {
    failure = describeCurrentException();
  }
  if (!self) co_return;  // the gate is gone: nothing waits for the start-up any more
  // A failed start-up is not silent, and still lets the app go on.
  if (!failure.isNull()) debugLog("[launch]", QStringLiteral("Startup failed: ") + failure);
  self->markStartupComplete();
}

void LaunchGate::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!timersStarted_) startTimers();
}

void LaunchGate::startTimers() {
  timersStarted_ = true;
  ReducedMotion* motion = options_.reducedMotion ? options_.reducedMotion : ReducedMotion::of(this);
  // Read once here: a later change of the setting does not alter the minimum already running.
  const bool still = motion && motion->animationsDisabled();

  minimumTimer_ = new QTimer(this);
  minimumTimer_->setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the minimum is a promise to the eye.
  minimumTimer_->setTimerType(Qt::PreciseTimer);
  connect(minimumTimer_, &QTimer::timeout, this, &LaunchGate::markMinimumDurationElapsed);
  minimumTimer_->start(std::max(0, still ? options_.reducedMotionMinimumMs : options_.minimumDurationMs));

  timeoutTimer_ = new QTimer(this);
  timeoutTimer_->setSingleShot(true);
  timeoutTimer_->setTimerType(Qt::PreciseTimer);
  connect(timeoutTimer_, &QTimer::timeout, this, &LaunchGate::finishLaunchAfterTimeout);
  // The time-out ignores the minimum, so with a minimum of 1100 and a time-out of 500 the launch
  // ends at 500 ms.
  timeoutTimer_->start(std::max(0, options_.timeoutMs));
}

void LaunchGate::markStartupComplete() {
  startupComplete_ = true;
  finishLaunchIfReady();
}

void LaunchGate::markMinimumDurationElapsed() {
  minimumElapsed_ = true;
  finishLaunchIfReady();
}

void LaunchGate::finishLaunchIfReady() {
  // The first flag keeps a start-up that completes after the time-out from finishing the launch
  // again.
  if (showLaunch_ && startupComplete_ && minimumElapsed_) finishLaunch();
}

void LaunchGate::finishLaunchAfterTimeout() {
  if (!showLaunch_) return;
  debugLog(QStringLiteral("Startup exceeded ") + QString::number(options_.timeoutMs) +
           QStringLiteral("ms; continuing to the app."));
  finishLaunch();
}

void LaunchGate::finishLaunch() {
  if (minimumTimer_) minimumTimer_->stop();
  if (timeoutTimer_) timeoutTimer_->stop();
  // Cleared before the builder runs, so a completion arriving during the build finds the launch
  // already over.
  showLaunch_ = false;

  if (page_) {
    layout_->removeWidget(page_);
    delete page_;
  }
  if (childBuilder_) {
    // Moved out and cleared first, so the builder runs at most once and its captures are released
    // at the end of this block.
    ChildBuilder builder = std::move(childBuilder_);
    childBuilder_ = nullptr;
    QWidget* built = nullptr;
    // Finishing runs from a timer: nothing may escape into the event loop.
    try {
      built = builder(this);
    } catch (...) {
      debugLog("[launch]", QStringLiteral("Could not build the app: ") + describeCurrentException());
    }
    if (built) {
      child_ = built;
      if (built->parentWidget() != this) built->setParent(this);
      layout_->addWidget(built);
      // A child added to a parent that is already visible stays hidden until it is shown.
      built->show();
    }
  }
  emit launchFinished();
}

}  // namespace vorlix
