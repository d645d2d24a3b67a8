/*
 * Checks when the launch screen gives way to the app. The gate gets a start-up future, a builder
 * for its child and timing options; it should hold for a minimum time, wait for a longer start-up,
 * and give up at a time-out. showGate() starts a clock just before showing the gate, and the
 * finish signal records the elapsed time that the tests compare with those limits. Later tests
 * cover the one call to the host after the first frame and the animation's response to reduced
 * motion.
 */
#include "app/features/launch/launch_gate.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include "app/core/diagnostics.h"
#include "app/features/launch/launch_animation_page.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/reduced_motion.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// The tests run on real timers, so lower bounds are a little under the nominal time and upper
// bounds leave wide room for slow machines.
class LaunchGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configureAppLogging(AppEnvironment::qa);
    setDiagnosticSink([this](const QString& line) { lines_.append(line); });
  }
  void TearDown() override {
    // The gate goes first, while the line sink and the motion setting it uses are still in place.
    gate_.reset();
    setDiagnosticSink({});
    installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  }

  // Makes and shows a gate whose child is a label "shell"; counts child builds.
  LaunchGate* showGate(SharedFuture<void> startup, LaunchGateOptions options) {
    // Falls back to the fixture's own setting, so the machine's desktop preference cannot change
    // the timings.
    if (!options.reducedMotion) options.reducedMotion = &motion_;
    // Assigning here also destroys the gate of an earlier round. The child count and the finish
    // time are not reset, so a test that loops has to do that itself.
    gate_ = std::make_unique<LaunchGate>(
        std::move(startup),
        [this] {
          ++childBuilds_;
          return new QLabel(QStringLiteral("shell"));
        },
        options);
    QObject::connect(gate_.get(), &LaunchGate::launchFinished, [this] {
      finishedAfterMs_ = clock_.elapsed();
    });
    gate_->resize(480, 360);
    // Started before show(), because showing is what starts the gate's timers.
    clock_.start();
    gate_->show();
    return gate_.get();
  }

  bool waitFinished(int timeoutMs = 5000) {
    return test::waitUntil([this] { return finishedAfterMs_ >= 0; }, timeoutMs);
  }

  // Empty unless the child exists, is a label and is visible, so comparing it with "shell" checks
  // all of these at once.
  QString shownText() const {
    auto* label = qobject_cast<QLabel*>(gate_->child());
    return label && label->isVisible() ? label->text() : QString();
  }

  ReducedMotion motion_{false};
  std::unique_ptr<LaunchGate> gate_;
  QElapsedTimer clock_;
  // Stays at -1 until the gate finishes, which keeps "not yet" apart from a finish at 0 ms.
  qint64 finishedAfterMs_ = -1;
  int childBuilds_ = 0;
  QStringList lines_;
};

// The future has already failed when the gate receives it, so the failure is there before the gate
// is shown.
SharedFuture<void> failingStartup() {
  SharedPromise<void> promise;
  promise.fail(std::make_exception_ptr(std::runtime_error("keyring locked")));
  return promise.future();
}

SharedFuture<void> finishedStartup() {
  SharedPromise<void> promise;
  promise.complete();
  return promise.future();
}

TEST_F(LaunchGateTest, HoldsTheMinimumEvenWhenStartupIsAlreadyDone) {
  LaunchGate* gate = showGate(finishedStartup(), {.minimumDurationMs = 300, .timeoutMs = 5000});
  // Half of the 300 ms minimum: the launch screen must still be up and the app not yet built,
  // although start-up is done.
  test::pumpEvents(150);
  EXPECT_TRUE(gate->isShowingLaunch());
  ASSERT_NE(gate->animationPage(), nullptr);
  EXPECT_TRUE(gate->animationPage()->isVisible());
  EXPECT_EQ(childBuilds_, 0);

  ASSERT_TRUE(waitFinished());
  EXPECT_GE(finishedAfterMs_, 280);
  EXPECT_LT(finishedAfterMs_, 3000);
  EXPECT_EQ(shownText(), QStringLiteral("shell"));
  // The animation page is removed after the launch, so callers have to expect null from then on.
  EXPECT_EQ(gate->animationPage(), nullptr);
  EXPECT_TRUE(lines_.isEmpty()) << lines_.join('\n').toStdString();
}

TEST_F(LaunchGateTest, FailedStartupIsReportedAndStillShowsTheMinimum) {
  LaunchGate* gate = showGate(failingStartup(), {.minimumDurationMs = 300, .timeoutMs = 5000});
  ASSERT_TRUE(waitFinished());
  EXPECT_GE(finishedAfterMs_, 280);
  EXPECT_FALSE(gate->isShowingLaunch());
  EXPECT_EQ(shownText(), QStringLiteral("shell"));
  // Looks for the line among the others instead of requiring it alone.
  EXPECT_TRUE(lines_.contains(QStringLiteral("[launch] Startup failed: keyring locked")))
      << lines_.join('\n').toStdString();
}

TEST_F(LaunchGateTest, WaitsForAStartupLongerThanTheMinimum) {
  const struct {
    int completeAfterMs;
    bool fails;
  } cases[] = {{450, false}, {450, true}};
  for (const auto& c : cases) {
    // Without this reset the second round would see the first round's finish time, and
    // waitFinished() would return at once.
    finishedAfterMs_ = -1;
    SharedPromise<void> promise;
    showGate(promise.future(), {.minimumDurationMs = 150, .timeoutMs = 5000});
    test::pumpEvents(c.completeAfterMs);
    // At 450 ms the 150 ms minimum is long past, so the unfinished start-up alone is holding the
    // gate.
    EXPECT_EQ(finishedAfterMs_, -1) << "finished before the start-up";
    if (c.fails) {
      promise.fail(std::make_exception_ptr(std::runtime_error("profile failed")));
    } else {
      promise.complete();
    }
    ASSERT_TRUE(waitFinished());
    EXPECT_GE(finishedAfterMs_, c.completeAfterMs - 20);
    EXPECT_LT(finishedAfterMs_, c.completeAfterMs + 1000);  // on completion, not at the time-out
    EXPECT_EQ(shownText(), QStringLiteral("shell"));
    EXPECT_EQ(lines_.size(), c.fails ? 1 : 0);
    lines_.clear();
  }
}

TEST_F(LaunchGateTest, EndsAtTheTimeOutWithTheQaLineAndNeverReturns) {
  // Kept in a variable because the test completes it later, after the time-out.
  SharedPromise<void> never;
  LaunchGate* gate = showGate(never.future(), {.minimumDurationMs = 100, .timeoutMs = 400});
  ASSERT_TRUE(waitFinished());
  EXPECT_GE(finishedAfterMs_, 380);
  EXPECT_EQ(shownText(), QStringLiteral("shell"));
  // The whole list is compared, so a second message would fail the test as well.
  EXPECT_EQ(lines_, QStringList{QStringLiteral("Startup exceeded 400ms; continuing to the app.")});

  // A start-up completing afterwards changes nothing: the child stays, built once.
  never.complete();
  test::pumpEvents(50);
  EXPECT_FALSE(gate->isShowingLaunch());
  EXPECT_EQ(gate->animationPage(), nullptr);
  EXPECT_EQ(shownText(), QStringLiteral("shell"));
  EXPECT_EQ(childBuilds_, 1);
  EXPECT_EQ(lines_.size(), 1);
}

TEST_F(LaunchGateTest, FinishingBeforeTheTimeOutPrintsNothingLater) {
  showGate(finishedStartup(), {.minimumDurationMs = 50, .timeoutMs = 250});
  ASSERT_TRUE(waitFinished());
  // Waits well past the 250 ms time-out; a timer left running after the finish would print its
  // line or build the child again.
  test::pumpEvents(400);
  EXPECT_TRUE(lines_.isEmpty()) << lines_.join('\n').toStdString();
  EXPECT_EQ(childBuilds_, 1);
}

// With animations disabled the 60 ms minimum replaces the 3000 ms one. The upper bound of 2000 ms
// is what shows that the long one was not used.
TEST_F(LaunchGateTest, ShortMinimumWhenAnimationsAreDisabled) {
  motion_.setOverride(true);
  showGate(finishedStartup(),
           {.minimumDurationMs = 3000, .reducedMotionMinimumMs = 60, .timeoutMs = 5000});
  ASSERT_TRUE(waitFinished());
  EXPECT_GE(finishedAfterMs_, 50);
  EXPECT_LT(finishedAfterMs_, 2000);
}

TEST_F(LaunchGateTest, MinimumIsChosenWhenTheGateIsFirstShown) {
  // The setting read when the timers start decides; a later change does not shorten them.
  showGate(finishedStartup(),
           {.minimumDurationMs = 400, .reducedMotionMinimumMs = 20, .timeoutMs = 5000});
  // Switched right after show(). Had the gate read the setting again, it would have ended at about
  // 20 ms, not 400.
  motion_.setOverride(true);
  ASSERT_TRUE(waitFinished());
  EXPECT_GE(finishedAfterMs_, 380);
}

TEST_F(LaunchGateTest, TimersStartOnlyOnceShown) {
  gate_ = std::make_unique<LaunchGate>(finishedStartup(), [] { return new QLabel; },
                                       LaunchGateOptions{.reducedMotion = &motion_,
                                                         .minimumDurationMs = 50,
                                                         .timeoutMs = 100});
  // Longer than both the minimum and the time-out, so timers started in the constructor would
  // already have ended the launch.
  test::pumpEvents(200);
  EXPECT_TRUE(gate_->isShowingLaunch());
  gate_->show();
  EXPECT_TRUE(test::waitUntil([&] { return !gate_->isShowingLaunch(); }, 3000));
}

TEST_F(LaunchGateTest, DestroyedGateIgnoresItsStartupAndTimers) {
  SharedPromise<void> promise;
  showGate(promise.future(), {.minimumDurationMs = 20, .timeoutMs = 60});
  // Destroyed with the start-up pending and both timers running. The completion and the 150 ms of
  // events afterwards must not reach the dead gate.
  gate_.reset();
  promise.complete();
  test::pumpEvents(150);
  EXPECT_EQ(childBuilds_, 0);
  EXPECT_TRUE(lines_.isEmpty());
}

// The host side of "drevik/launch": records each call.
struct LaunchChannelHost {
  MethodChannelRegistry registry;
  QStringList calls;
  QList<QVariant> arguments;

  // The call is recorded before the behaviour runs, so a behaviour that throws still leaves its
  // call in the list.
  void answer(std::function<void()> behaviour = {}) {
    registry.setHandler(QStringLiteral("drevik/launch"),
                        [this, behaviour](QString method, QVariant argument) -> QCoro::Task<QVariant> {
                          calls.append(method);
                          arguments.append(argument);
                          if (behaviour) behaviour();
                          // Makes the handler a coroutine, so an exception from the behaviour is
                          // carried by the returned task and reaches whoever awaits it.
                          co_return QVariant();
                        });
  }
};

TEST_F(LaunchGateTest, TellsTheHostOnceAfterTheFirstFrame) {
  LaunchChannelHost host;
  host.answer();
  // Nothing completes this start-up, and the 2000 ms minimum keeps the animation page alive while
  // later frames are painted.
  LaunchGate* gate = showGate(SharedPromise<void>().future(),
                              {.channels = &host.registry, .minimumDurationMs = 2000,
                               .timeoutMs = 5000, .cycleDurationMs = 200});
  int shown = 0;
  QObject::connect(gate, &LaunchGate::firstFrameShown, [&] { ++shown; });
  ASSERT_TRUE(test::waitUntil([&] { return !host.calls.isEmpty(); }, 3000));
  ASSERT_NE(gate->animationPage(), nullptr);
  EXPECT_TRUE(gate->animationPage()->firstFrameNotified());
  EXPECT_EQ(shown, 1);

  // Many frames later, resized and repainted: still the one call.
  test::pumpEvents(300);
  gate->resize(640, 480);
  gate->animationPage()->update();
  test::pumpEvents(100);
  EXPECT_EQ(host.calls, QStringList{QStringLiteral("launchFirstFrameReady")});
  // The call carries no argument, which arrives as an invalid QVariant.
  EXPECT_FALSE(host.arguments.value(0).isValid());
  EXPECT_EQ(shown, 1);
}

// Without a host to tell, the app still hears once that the first frame is up; a builder that
// takes the gate makes the app in place under it.
TEST_F(LaunchGateTest, FirstFrameIsSaidWithoutAHostAndTheAppIsMadeUnderTheGate) {
  // This builder takes the parent, so the label is created inside the gate instead of being moved
  // there afterwards.
  QWidget* parentSeen = nullptr;
  gate_ = std::make_unique<LaunchGate>(
      finishedStartup(),
      [&](QWidget* parent) {
        parentSeen = parent;
        return new QLabel(QStringLiteral("shell"), parent);
      },
      LaunchGateOptions{.reducedMotion = &motion_, .minimumDurationMs = 200, .timeoutMs = 5000});
  int shown = 0;
  QObject::connect(gate_.get(), &LaunchGate::firstFrameShown, [&] { ++shown; });
  gate_->resize(480, 360);
  gate_->show();
  ASSERT_TRUE(test::waitUntil([&] { return shown > 0; }, 3000));
  EXPECT_TRUE(gate_->isShowingLaunch());
  ASSERT_TRUE(test::waitUntil([&] { return !gate_->isShowingLaunch(); }, 3000));
  EXPECT_EQ(parentSeen, gate_.get());
  ASSERT_NE(gate_->child(), nullptr);
  EXPECT_EQ(gate_->child()->parentWidget(), gate_.get());
  // Visibility is waited for, since the child may appear slightly after the launch has ended.
  EXPECT_TRUE(test::waitUntil([&] { return gate_->child()->isVisible(); }, 1000));
  EXPECT_EQ(shown, 1);
}

// A host that is absent, reports a platform error or lacks the method counts as normal: the launch
// goes on and no line is printed.
TEST_F(LaunchGateTest, HostFailuresOfTheFirstFrameCallAreIgnored) {
  const struct {
    const char* name;
    bool registerHandler;
    std::function<void()> behaviour;
  } cases[] = {
      {"no handler", false, {}},
      {"platform error", true, [] { throw PlatformException(QStringLiteral("boom"), QStringLiteral("host")); }},
      {"method not implemented", true,
       [] { throw MissingPluginException(QStringLiteral("drevik/launch"), QStringLiteral("x")); }},
  };
  for (const auto& c : cases) {
    lines_.clear();
    finishedAfterMs_ = -1;
    LaunchChannelHost host;
    if (c.registerHandler) host.answer(c.behaviour);
    LaunchGate* gate = showGate(finishedStartup(), {.channels = &host.registry,
                                                    .minimumDurationMs = 150, .timeoutMs = 5000});
    // The page is tested for null first because it disappears when the launch ends. The flag must
    // be set in every case, even when the host's answer is an error.
    ASSERT_TRUE(test::waitUntil(
        [&] { return gate->animationPage() && gate->animationPage()->firstFrameNotified(); }, 3000))
        << c.name;
    ASSERT_TRUE(waitFinished()) << c.name;
    EXPECT_EQ(shownText(), QStringLiteral("shell")) << c.name;
    EXPECT_TRUE(lines_.isEmpty()) << c.name << ": " << lines_.join('\n').toStdString();
    // The gate was given the address of this round's host, so it is destroyed before the host goes
    // out of scope.
    gate_.reset();
  }
}

TEST_F(LaunchGateTest, OtherFailuresOfTheFirstFrameCallAreReported) {
  LaunchChannelHost host;
  // A logic_error is neither of the two tolerated exception types, so it has to be printed; the
  // gate still finishes.
  host.answer([] { throw std::logic_error("codec broke"); });
  showGate(finishedStartup(),
           {.channels = &host.registry, .minimumDurationMs = 100, .timeoutMs = 5000});
  ASSERT_TRUE(waitFinished());
  EXPECT_TRUE(lines_.contains(QStringLiteral("[launch] unhandled failure: codec broke")))
      << lines_.join('\n').toStdString();
}

TEST_F(LaunchGateTest, AnimationFollowsTheReducedMotionSettingLive) {
  LaunchGate* gate = showGate(SharedPromise<void>().future(),
                              {.minimumDurationMs = 5000, .timeoutMs = 8000, .cycleDurationMs = 300});
  LaunchAnimationPage* page = gate->animationPage();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->isAnimating());
  // Waits until the animation has visibly moved, so the jump to the still state below starts from
  // mid-cycle.
  ASSERT_TRUE(test::waitUntil([&] { return page->logoView()->logoPainter().progress() > 0.05; }, 2000));
  EXPECT_EQ(page->logoView()->logoPainter().settle(), 0);

  // The page reacts inside this call; no events are pumped before the checks. Progress and settle
  // both go to 1, the values of the still logo.
  motion_.setOverride(true);
  EXPECT_FALSE(page->isAnimating());
  EXPECT_EQ(page->logoView()->logoPainter().progress(), 1);
  EXPECT_EQ(page->logoView()->logoPainter().settle(), 1);

  motion_.setOverride(false);
  EXPECT_TRUE(page->isAnimating());
  EXPECT_EQ(page->logoView()->logoPainter().settle(), 0);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  // The filter sits on the logo's own widget, so repaints of the page around it are not counted.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    // Returning false passes the event on; otherwise the widget would never paint.
    return false;
  }
};

TEST(LaunchAnimationPageTest, StillLogoPaintsOnceWhileTheAnimatedOneKeepsPainting) {
  for (const bool still : {true, false}) {
    ReducedMotion motion(still);
    LaunchAnimationPage page(std::nullopt, &motion, 200);
    PaintCounter counter(page.logoView());
    page.resize(400, 300);
    page.show();
    ASSERT_TRUE(test::waitUntil([&] { return counter.count > 0; }, 3000));
    test::pumpEvents(50);
    // Counting starts after the first paints, because showing and resizing may cause more than
    // one.
    const int settled = counter.count;
    test::pumpEvents(400);
    if (still) {
      EXPECT_EQ(counter.count, settled) << "the still logo was painted again";
      EXPECT_LE(settled, 2);
    } else {
      // Two 200 ms cycles fit in the wait. More than five further paints is a low bar that a slow
      // machine can still meet.
      EXPECT_GT(counter.count, settled + 5);
    }
  }
}

}  // namespace
}  // namespace vorlix
