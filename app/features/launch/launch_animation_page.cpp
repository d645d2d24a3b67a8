/*
 * Loops a value from 0 to 1 into the logo view and reports the page's first painted frame. The
 * first show settles which motion setting applies and starts the loop or sets the still logo;
 * later changes of the setting pass through the same method. The first paint queues one
 * notification, which messages the host if there is a channel and then emits the signal.
 */
#include "app/features/launch/launch_animation_page.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/reduced_motion.h"

namespace vorlix {
namespace {

// The host's answer is of no use; a host without the handler, or one that fails, changes
// nothing. Anything else is a fault of ours and goes to the caller's report.
QCoro::Task<void> sendFirstFrameReady(MethodChannel channel) {
  // The channel is a by-value parameter, so the coroutine frame holds its own and the call can
  // outlast the page.
  try {
    co_await channel.invoke(QString::fromLatin1(LaunchAnimationPage::kFirstFrameMethod));
  } catch (const MissingPluginException&) {
  } catch (const PlatformException&) {
  }
}

}  // namespace

BrandLogoView::BrandLogoView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("launch.animation.logo"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BrandLogoView::setLogoPainter(const BrandLogoPainter& painter) {
  // Compared before the assignment, which would erase the old values.
  const bool repaint = painter.shouldRepaint(painter_);
  painter_ = painter;
  if (repaint) update();
}

void BrandLogoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  painter_.paint(&p, size());
}

LaunchAnimationPage::LaunchAnimationPage(std::optional<MethodChannel> launchChannel,
                                         ReducedMotion* motion, int cycleDurationMs,
                                         QWidget* parent)
    : QWidget(parent),
      launchChannel_(std::move(launchChannel)),
      motion_(motion),
      controller_(new QVariantAnimation(this)),
      logo_(new BrandLogoView(this)) {
  setObjectName(QStringLiteral("launch.animation.surface"));
  followTheme(this);

  controller_->setStartValue(0.0);
  controller_->setEndValue(1.0);
  // Zero or negative durations become 1 ms, so the endless loop has a cycle to run.
  controller_->setDuration(std::max(1, cycleDurationMs));
  controller_->setLoopCount(-1);
  connect(controller_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // A tick arriving while animations are disabled must not replace the still logo.
    if (motion_ && motion_->animationsDisabled()) return;
    logo_->setLogoPainter(BrandLogoPainter(std::clamp(value.toDouble(), 0.0, 1.0), 0));
  });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(logo_);
}

// Stops the ticks while the members their handler uses still exist.
LaunchAnimationPage::~LaunchAnimationPage() { controller_->stop(); }

bool LaunchAnimationPage::isAnimating() const {
  return controller_->state() == QAbstractAnimation::Running;
}

void LaunchAnimationPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page can be shown repeatedly; the lookup and the connection must happen once.
  if (motionResolved_) return;
  motionResolved_ = true;
  if (!motion_) motion_ = ReducedMotion::of(this);
  if (motion_) connect(motion_, &ReducedMotion::changed, this, &LaunchAnimationPage::applyMotion);
  applyMotion();
}

void LaunchAnimationPage::applyMotion() {
  if (motion_ && motion_->animationsDisabled()) {
    controller_->stop();
    logo_->setLogoPainter(BrandLogoPainter(1, 1));
    return;
  }
  // A running loop is left alone, so a change signal does not throw the logo back to 0.
  if (controller_->state() != QAbstractAnimation::Running) {
    logo_->setLogoPainter(BrandLogoPainter(0, 0));
    controller_->start();
  }
}

void LaunchAnimationPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), themeOf(this).colors.surface);
  if (!firstFrameScheduled_) {
    // Once this frame has been painted and handed over, not while it is being painted.
    firstFrameScheduled_ = true;
    // With the page as context object, the queued call is dropped if the page is deleted first.
    QTimer::singleShot(0, this, &LaunchAnimationPage::notifyNativeFirstFrameReady);
  }
}

void LaunchAnimationPage::notifyNativeFirstFrameReady() {
  if (firstFrameNotified_) return;
  firstFrameNotified_ = true;
  if (launchChannel_) launch(sendFirstFrameReady(*launchChannel_), QStringLiteral("[launch]"));
  emit firstFrameReady();
}

}  // namespace vorlix
