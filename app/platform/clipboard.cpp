/*
 * Passes each call straight to the application's clipboard, naming the Clipboard mode every time
 * so that reads and writes address the same buffer.
 */
#include "app/platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vorlix {

Clipboard& Clipboard::system() {
  // Built on the first call and shared afterwards; it holds no state, so the application object is
  // needed only when text or data is accessed.
  static SystemClipboard clipboard;
  return clipboard;
}

void SystemClipboard::setText(const QString& text) {
  QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString SystemClipboard::text() const { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

void SystemClipboard::setMimeData(std::unique_ptr<QMimeData> data) {
  // The clipboard takes ownership of what it is given.
  QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
}

const QMimeData* SystemClipboard::mimeData() const {
  return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

}  // namespace vorlix
