#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

namespace vorlix {

// The frame of a screen's pane: it paints the theme's surface and tells everything below it
// that the "screen" is as large as itself. Inside a split layout every page therefore measures
// against its pane, not the window; menus and layouts read viewportSize(widget).
// Desktop windows have no safe-area insets at the sides, so the child fills the viewport.
class AppViewport : public QWidget {
  Q_OBJECT

 public:
  explicit AppViewport(QWidget* child = nullptr, QWidget* parent = nullptr);
  ~AppViewport() override;

  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

  // The nearest viewport at or above `widget`.
  static AppViewport* maybeOf(const QWidget* widget);

 signals:
  void sizeChanged(QSize size);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<QWidget> child_;
};

// The "screen" size a widget lays itself out against: the nearest viewport's size, else the
// size of its window. Empty for a null widget.
QSize viewportSize(const QWidget* widget);

}  // namespace vorlix
