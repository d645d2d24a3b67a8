#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

#include "app/features/launch/brand_logo_painter.h"
#include "app/platform/system/method_channel.h"

class QVariantAnimation;

namespace vorlix {

class ReducedMotion;

// Paints the brand logo over its whole area, and again only when the painter's values change:
// the still logo is painted once.
class BrandLogoView : public QWidget {
  Q_OBJECT

 public:
  explicit BrandLogoView(QWidget* parent = nullptr);

  const BrandLogoPainter& logoPainter() const { return painter_; }
  void setLogoPainter(const BrandLogoPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BrandLogoPainter painter_{0, 0};
};

// The full-window launch screen: the page background with the brand logo circling, one turn
// per cycle, repeating until the page is gone. With animations disabled (followed live) the
// still logo stands instead. After its first painted frame it tells the host once, by
// "launchFirstFrameReady" on "drevik/launch"; a host without that handler is fine.
class LaunchAnimationPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCycleDurationMs = 1100;
  static constexpr const char* kChannelName = "drevik/launch";
  static constexpr const char* kFirstFrameMethod = "launchFirstFrameReady";

  // launchChannel: the host's "drevik/launch" channel, none when there is no host to tell.
  // motion: the reduced-motion setting; null looks it up when first shown.
  explicit LaunchAnimationPage(std::optional<MethodChannel> launchChannel,
                               ReducedMotion* motion = nullptr,
                               int cycleDurationMs = kCycleDurationMs, QWidget* parent = nullptr);
  ~LaunchAnimationPage() override;

  BrandLogoView* logoView() const { return logo_; }
  bool isAnimating() const;
  bool firstFrameNotified() const { return firstFrameNotified_; }

 signals:
  // Once, after the first frame has been painted and handed over.
  void firstFrameReady();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyMotion();
  void notifyNativeFirstFrameReady();

  std::optional<MethodChannel> launchChannel_;
  QPointer<ReducedMotion> motion_;
  bool motionResolved_ = false;
  QVariantAnimation* controller_;
  BrandLogoView* logo_;
  bool firstFrameScheduled_ = false;
  bool firstFrameNotified_ = false;
};

}  // namespace vorlix
