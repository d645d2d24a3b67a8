#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/theme/drevik_app_theme.h"

namespace vorlix {

class AppStrings;
class Clipboard;
class ImageFileCache;
class MarkdownImage;

// The chat style sheet over the renderer's defaults, derived from one theme.
struct MarkdownStyleSheet {
  QFont paragraph;  // the medium body style
  QColor text;
  QFont code;  // "monospace" (then "Menlo", "Consolas", "Courier New") at 0.95 of the body size
  qreal codeLineHeight = 1.42;
  int codeBlockPadding = 10;
  QColor codeBlockFill;    // surface-container-low
  QColor codeBlockBorder;  // outline-variant, 1 px
  int codeBlockRadius = 8;
  int blockSpacing = 8;
  QColor link;
  QColor selection;
  QColor selectionText;

  static MarkdownStyleSheet fromTheme(const DrevikAppTheme& theme);
  bool operator==(const MarkdownStyleSheet&) const = default;
};

// A message text as GitHub-flavoured markdown: a single newline breaks the line, the text is
// selectable across the whole reply (images included), links are drawn but never opened, and
// every image is a MarkdownImage laid into the text. Its width follows its content, up to the
// width it is given; its height follows the text. The style sheet follows theme changes.
class MarkdownMessageContent : public QTextEdit {
  Q_OBJECT

 public:
  struct Options {
    QString text;
    std::function<void()> onImageLoaded;
    std::function<void(const QString& uri)> onOpenImage;
    // Without one: the shared cache.
    ImageFileCache* cache = nullptr;
    // Where the copy shortcut puts the selection; without one: the system clipboard.
    Clipboard* clipboard = nullptr;
  };

  explicit MarkdownMessageContent(Options options, QWidget* parent = nullptr);
  ~MarkdownMessageContent() override;

  // Renders a new text; the same text again changes nothing. Images keep their state when the
  // new text holds the same URI at the same place.
  void setMarkdownText(const QString& text);
  const QString& markdownText() const { return options_.text; }

  // Puts the selected text on the clipboard (images left out); nothing without a selection.
  void copySelection();

  // The images of the text, in text order.
  QList<MarkdownImage*> images() const;
  const MarkdownStyleSheet& styleSheetInUse() const { return style_; }

  // The widest this content grows to when its text allows (560 unless set).
  void setMaximumContentWidth(int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The preprocessed markdown handed to the renderer: every single newline outside fenced code
  // becomes a hard break.
  static QString withHardLineBreaks(const QString& text);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  // Images are drawn by image widgets that load and decode on their own: the document is given
  // a blank instead of decoding each one itself on the UI thread while it lays the text out.
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  class ImageObjects;
  struct ImageSlot {
    QPointer<MarkdownImage> widget;
    int position = 0;  // of its object character in the document
  };

  void render();
  void restyleIfNeeded();
  void applyStyle();
  void placeImages();
  void layoutChanged();
  QSizeF measure(qreal textWidth) const;
  // The box of the image in that slot at the text width in force.
  QSize imageSize(int slot) const;

  Options options_;
  MarkdownStyleSheet style_;
  std::unique_ptr<ImageObjects> objects_;
  QList<ImageSlot> images_;
  const AppStrings* table_ = nullptr;
  QString appliedSheet_;
  int maxContentWidth_ = 560;
  mutable bool measuring_ = false;
  mutable int cachedHeightWidth_ = -1;
  mutable int cachedHeight_ = 0;
  mutable int cachedNaturalWidth_ = -1;
};

}  // namespace vorlix
