#include "host/host_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "host/title_bar_theme.h"
#include "host/window_placement.h"
#include "host/window_size_store.h"

namespace vorlix {
namespace {

// Window systems that honour a window's opacity; elsewhere the window shows as it is drawn.
bool platformHasWindowOpacity() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("xcb") || platform == QLatin1String("windows");
}

// Screen readers meet the main window as a window (a frame) titled "Vorlix", not as an
// anonymous pane.
QAccessibleInterface* hostWindowAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String(HostWindow::staticMetaObject.className()) && object && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

}  // namespace

HostWindow::HostWindow(WindowSizeStore* sizeStore, TitleBarTheme* theme, int resizeSettleMs,
                       QWidget* parent)
    : QWidget(parent), sizeStore_(sizeStore), theme_(theme) {
  static const bool accessibleInstalled = (QAccessible::installFactory(hostWindowAccessible), true);
  Q_UNUSED(accessibleInstalled);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  resizeSettle_.setSingleShot(true);
  resizeSettle_.setInterval(resizeSettleMs);
  connect(&resizeSettle_, &QTimer::timeout, this, &HostWindow::saveWindowSize);
}

HostWindow::~HostWindow() {
  // The content belongs to the app; hand it back instead of deleting it with the window.
  if (content_) {
    layout()->removeWidget(content_);
    content_->setParent(nullptr);
  }
}

void HostWindow::setContent(QWidget* content) {
  if (content == content_) return;
  if (content_) {
    layout()->removeWidget(content_);
    setFocusProxy(nullptr);
    content_->setParent(nullptr);
  }
  content_ = content;
  if (!content) return;
  content->setParent(this);
  layout()->addWidget(content);
  setFocusProxy(content);
  content->show();
}

bool HostWindow::openWindow(const QString& title, QPoint origin, QSize size) {
  if (!content_) return false;
  QScreen* screen = QGuiApplication::screenAt(origin);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return false;

  std::optional<QSize> remembered;
  if (sizeStore_) {
    if (const auto bytes = sizeStore_->read()) remembered = decodeWindowSize(*bytes);
  }
  setWindowTitle(title);
  winId();  // the native window exists from here on: its frame is known and can be themed
  // Qt's coordinates are already logical pixels; it applies the monitor's scale itself. The
  // default and the remembered size are the outer window's, frame included, as saved.
  const QRect placement = placeMainWindow(origin, size, 1.0, remembered, screen->availableGeometry());
  move(placement.topLeft());
  resize((placement.size() - frameExtent()).expandedTo(QSize(1, 1)));
  if (theme_) theme_->apply(this);

  // Mapped but transparent until the first frame is drawn, so no blank window flashes up.
  firstFramePending_ = true;
  windowHandle()->installEventFilter(this);
  if (platformHasWindowOpacity()) setWindowOpacity(0.0);
  show();
  return true;
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (firstFramePending_ && watched == windowHandle() && event->type() == QEvent::Expose &&
      windowHandle()->isExposed()) {
    // The window paints and flushes while it handles this expose; reveal right after that.
    firstFramePending_ = false;
    QMetaObject::invokeMethod(this, &HostWindow::revealAfterFirstFrame, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void HostWindow::revealAfterFirstFrame() {
  if (firstFrameShown_) return;
  if (windowHandle()) windowHandle()->removeEventFilter(this);
  if (platformHasWindowOpacity()) setWindowOpacity(1.0);
  firstFrameShown_ = true;
  emit firstFrameShown();
}

void HostWindow::saveWindowSize() {
  if (!sizeStore_) return;
  // The restored rectangle, so a maximised or full-screen window keeps its normal size.
  QRect restored = (isMaximized() || isFullScreen()) ? normalGeometry() : geometry();
  if (!restored.isValid()) restored = geometry();
  // The outer rectangle: the client area and the frame around it.
  const QSize outer = restored.size() + frameExtent();
  if (restored.width() > 0 && restored.height() > 0) sizeStore_->write(encodeWindowSize(outer));
}

QSize HostWindow::frameExtent() const {
  const QWindow* handle = windowHandle();
  if (!handle) return QSize(0, 0);
  const QMargins frame = handle->frameMargins();
  return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the user's resizes count, not the placement made while opening.
  if (firstFrameShown_) resizeSettle_.start();
}

void HostWindow::closeEvent(QCloseEvent* event) {
  resizeSettle_.stop();
  saveWindowSize();
  QWidget::closeEvent(event);
  if (event->isAccepted() && quitWhenClosed_) QCoreApplication::quit();
}

bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (theme_) theme_->handleNativeEvent(this, eventType, message);
  return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace vorlix
