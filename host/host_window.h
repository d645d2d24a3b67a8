#pragma once

#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace vorlix {

class TitleBarTheme;
class WindowSizeStore;

// The one top-level window of the program. It holds the app's root widget as its content,
// opens at the remembered size (or the default placement), becomes visible only once its
// first frame has been drawn, and remembers its restored size when a resize ends and when it
// closes. The position is never remembered.
class HostWindow : public QWidget {
  Q_OBJECT
 public:
  // Both services must outlive the window; the theme may be null. A resize counts as ended
  // when no further resize follows within resizeSettleMs.
  HostWindow(WindowSizeStore* sizeStore, TitleBarTheme* theme, int resizeSettleMs = 400,
             QWidget* parent = nullptr);
  ~HostWindow() override;

  // The widget that fills the client area. The window does not own it: whoever made it
  // deletes it, and the window lets go of it when the window goes first.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // Places and shows the window with the title, origin and size in logical pixels. Answers
  // false when there is no content or no screen to open on; nothing is shown then.
  bool openWindow(const QString& title, QPoint origin, QSize size);

  void setQuitWhenClosed(bool quit) { quitWhenClosed_ = quit; }
  bool isFirstFrameShown() const { return firstFrameShown_; }

  // Stores the restored (not maximised) outer size, frame included, in logical pixels.
  void saveWindowSize();

 signals:
  // The first frame is on screen and the window has become visible.
  void firstFrameShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void revealAfterFirstFrame();
  // What the frame adds to the client area's size.
  QSize frameExtent() const;

  WindowSizeStore* sizeStore_;
  TitleBarTheme* theme_;
  QPointer<QWidget> content_;
  QTimer resizeSettle_;
  bool quitWhenClosed_ = false;
  bool firstFramePending_ = false;
  bool firstFrameShown_ = false;
};

}  // namespace vorlix
