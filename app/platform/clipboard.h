#pragma once

#include <QMimeData>
#include <QString>

#include <memory>

namespace vorlix {

// The system clipboard, as every copy and paste of the app reaches it. Screens are given one
// (tests give a fake); without one they use system().
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Replaces the clipboard's content with plain text.
  virtual void setText(const QString& text) = 0;
  // The plain text on the clipboard; empty when it holds none.
  virtual QString text() const = 0;
  // Replaces the clipboard's content with the data (text, HTML, images, any MIME type).
  virtual void setMimeData(std::unique_ptr<QMimeData> data) = 0;
  // What the clipboard holds now, or null. Owned by the clipboard and valid until its content
  // changes: read it at once.
  virtual const QMimeData* mimeData() const = 0;

  // The desktop's clipboard (over QGuiApplication::clipboard()); needs the application object.
  static Clipboard& system();
};

// The desktop's clipboard: its global selection is left alone.
class SystemClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override;
  QString text() const override;
  void setMimeData(std::unique_ptr<QMimeData> data) override;
  const QMimeData* mimeData() const override;
};

}  // namespace vorlix
