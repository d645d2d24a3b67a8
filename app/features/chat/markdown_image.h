#pragma once

#include <QAbstractButton>
#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

#include "app/core/cache/cached_network_image.h"
#include <optional>

namespace vorlix {

class ImageFileCache;

// The bytes of an image data URI ("data:image/…"), or nothing for any other text or when it
// does not decode. A URI that does not parse strictly is read leniently: the part before any
// "#", after the first ","; Base64 when the header says ";base64" in any case, percent-decoded,
// its padding restored. Never throws.
std::optional<QByteArray> dataImageBytes(const QString& text);

// The reply text of generated images: one "![Generated image](url)" per URL, a blank line
// between them.
QString imageMarkdown(const QStringList& urls);
// Whether the text holds a markdown image anywhere.
bool containsMarkdownImage(const QString& text);

// One image of a message: the inline bytes of a data URI, else the network image through the
// image cache, scaled to cover its box. Until its first frame it shows a placeholder with the
// image icon. It reports its first frame once per URI; a release on it (or the accessibility
// press) opens it.
class MarkdownImage : public QAbstractButton {
  Q_OBJECT

 public:
  struct Options {
    QString uri;
    // What assistive technology reads (the markdown alternative text, or "Image").
    QString label;
    // Given by the markdown renderer; absent for the images of content parts.
    std::optional<int> width;
    std::optional<int> height;
    std::function<void()> onLoaded;
    std::function<void(const QString& uri)> onOpen;
    // Without one: the shared cache.
    ImageFileCache* cache = nullptr;
  };

  static constexpr int kPlaceholderHeight = 180;
  static constexpr int kMaxHeight = 360;

  explicit MarkdownImage(Options options, QWidget* parent = nullptr);
  ~MarkdownImage() override;

  // The component again with new inputs: the same URI keeps what it has (bytes, frame, the
  // loaded report); a new URI decodes again and may report once more.
  void setOptions(Options options);
  const Options& options() const { return options_; }
  const QString& uri() const { return options_.uri; }

  const std::optional<QByteArray>& inlineBytes() const { return inlineBytes_; }
  // The network view, or null while the image comes from inline bytes.
  CachedNetworkImage* networkImage() const { return network_; }
  // A frame is shown (else the placeholder is).
  bool hasFrame() const;
  // The size of the image itself once known (its first frame), else empty.
  QSize intrinsicSize() const;

  // The box this image takes in a column of that width: the given width and height, else what
  // the image's own shape asks for inside that width; never higher than 360, and the
  // placeholder's height (the given one, else 180) until the first frame.
  QSize boxSize(int availableWidth) const;
  // The width the image sizes itself in (its sizeHint); the markdown view and the bubble's
  // image column set it.
  void setAvailableWidth(int width);
  int availableWidth() const { return availableWidth_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // The box size may have changed (the first frame arrived, the URI changed).
  void boxSizeChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void load();
  QCoro::Task<void> decodeInline(quint64 generation, QByteArray bytes);
  void frameShown();
  void layoutNetworkView();

  Options options_;
  std::optional<QByteArray> inlineBytes_;
  QImage inlineImage_;
  QPointer<CachedNetworkImage> network_;
  bool loadedReported_ = false;
  bool reportScheduled_ = false;
  int availableWidth_ = 260;
  quint64 generation_ = 0;  // changes with every URI, so a late report of an old one is dropped
};

}  // namespace vorlix
