#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

#include "app/platform/navigator.h"

namespace vorlix {

// Space kept free around a dialog inside its overlay, and the gap between anchor and box.
inline constexpr qreal kPopoverInset = 24;
inline constexpr qreal kPopoverGap = 8;

// Top-left corner of a box of size `box` placed beside `anchor` inside an area of size `area`
// (anchor relative to the area): 8 px below with left edges aligned, else 8 px above, else
// 8 px to the right or left with top edges aligned, else on the area's bottom edge.
QPointF placePopover(const QRectF& anchor, const QSizeF& box, const QSizeF& area);

// Top-left corner of a dialog box in its overlay: beside the anchor (overlay coordinates)
// inside the overlay less its inset, or at the top centre just below the inset without one.
QPointF dialogBoxPosition(const std::optional<QRectF>& anchor, const QSizeF& box,
                          const QSizeF& overlay, qreal inset = kPopoverInset);

// What a dialog may anchor to, in global coordinates, in the order they are considered.
struct PopoverAnchorCandidates {
  std::optional<QRectF> given;  // the caller's anchor widget, when it is still shown
  bool anchorToWindow = false;
  std::optional<QRectF> recentPointer;
  std::optional<QRectF> focused;
};

// The anchor a dialog uses, in overlay coordinates: the first candidate in order (none at all
// when anchored to the window), kept only when the overlay contains its centre and it is less
// than half as tall as the overlay.
std::optional<QRectF> choosePopoverAnchor(const PopoverAnchorCandidates& candidates,
                                          const std::optional<QRectF>& overlayBounds);

// A shown widget's rectangle in global coordinates; none when it is not shown.
std::optional<QRectF> globalBounds(const QWidget* widget);

// Remembers, for a short while, what the last pointer press hit below its host: the clicked
// control's bounds, or a 1x1 rectangle at the pointer on a plain area. Any key press forgets
// it, so a dialog opened from the keyboard anchors to the focus instead. It observes events
// through an application event filter and never consumes them.
class DesktopPopoverScope : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::microseconds()>;

  // `clock` is a monotonic time source (steady clock by default).
  explicit DesktopPopoverScope(QWidget* host,
                               std::chrono::microseconds maxAge = std::chrono::seconds(2),
                               Clock clock = {});
  ~DesktopPopoverScope() override;

  static DesktopPopoverScope* maybeOf(const QWidget* widget);

  // The last anchor when it was recorded less than the maximum age ago.
  std::optional<QRectF> recentPointerAnchor() const;

  // Widgets that take clicks without being buttons mark themselves with this property.
  static constexpr const char* kTapTargetProperty = "vorlix.tapTarget";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void recordPointer(QWidget* receiver, const QPointF& globalPos);

  QPointer<QWidget> host_;
  std::chrono::microseconds maxAge_;
  Clock clock_;
  std::optional<QRectF> anchor_;
  std::chrono::microseconds recordedAt_{0};
};

// Builds a dialog's box; the box is made a child of `parent`.
using PopoverBuilder = std::function<QWidget*(QWidget* parent)>;

// Makes the dialog route for `navigator`: a transparent barrier over the overlay holding the
// built box beside its anchor (chosen now, from the caller's context). A click on the barrier
// closes the dialog politely when `barrierDismissible`; so does Escape. Tab stays inside.
Route* desktopPopoverRoute(Navigator* navigator, QWidget* context, const PopoverBuilder& builder,
                           bool barrierDismissible, bool anchorToWindow, QWidget* anchorContext,
                           RouteSettings settings = {});

}  // namespace vorlix
