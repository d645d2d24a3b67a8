#pragma once
// The conversation share image: one question and its answer drawn as a tall, dark 900 px wide
// PNG with the product name and logo, the answer's first image and its text, a footer with the
// title and the date, and a QR code of the share link. On this desktop the picture is written
// to a file the person picks in a save dialog.

#include <QByteArray>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QString>
#include <QTextLayout>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QWidget;

namespace vorlix {

class FileDialogs;

// What the chat page builds for one save.
struct ConversationShareData {
  QString appName;                 // the start of the file name
  QString title;                   // the footer title
  std::optional<QString> question;  // none: no question bubble
  QString answer;
  QUrl shareUrl;
  QDateTime createdAt;
  bool chinese = false;  // the language of the texts drawn into the picture
};

// One text laid out the way the picture draws it: a line height of `size * lineHeight`, the
// extra leading split evenly above and below each line.
struct ShareTextStyle {
  QColor color;
  int weight = 400;  // 100..900
  qreal size = 14;
  qreal lineHeight = 1;
  QFont font() const;
};
ShareTextStyle shareTextStyle(QColor color, int weight, qreal size, qreal lineHeight = 1);

class ShareTextBlock {
 public:
  ShareTextBlock() = default;
  // `maxWidth` <= 0: no limit. The ellipsis "..." closes a text cut by `maxLines` only.
  ShareTextBlock(const QString& text, const ShareTextStyle& style, qreal maxWidth = 0,
                 std::optional<int> maxLines = std::nullopt, Qt::Alignment align = Qt::AlignLeft);

  qreal width() const { return width_; }
  qreal height() const { return height_; }
  int lineCount() const { return static_cast<int>(lines_.size()); }
  bool didExceedMaxLines() const { return exceeded_; }
  QStringList lineTexts() const;
  // Draws with the top-left corner at `topLeft` (right-aligned blocks: within their width).
  void paint(QPainter& painter, QPointF topLeft) const;

 private:
  struct Line {
    QString text;
    qreal width = 0;
  };
  ShareTextStyle style_;
  Qt::Alignment align_ = Qt::AlignLeft;
  std::vector<Line> lines_;
  qreal width_ = 0;
  qreal height_ = 0;
  bool exceeded_ = false;
};

// The answer's text and its first image, decoded.
struct ResolvedConversationShareContent {
  QString text;
  std::optional<QImage> image;
};

// Every measure of one picture, worked out before drawing.
struct ConversationImageLayout {
  QString question;  // trimmed; empty: no question part
  QString answer;    // trimmed
  ResolvedConversationShareContent content;
  ShareTextBlock questionLabel;
  ShareTextBlock questionText;
  std::optional<ShareTextBlock> answerText;  // none: an image-only answer
  std::optional<QSizeF> answerImageSize;
  qreal bubbleWidth = 0;
  qreal bubbleHeight = 0;
  qreal height = 0;

  static ConversationImageLayout compute(const ConversationShareData& data,
                                         ResolvedConversationShareContent content);
};

// Draws the picture (the same code serves a widget and the exported image).
class ConversationImagePainter {
 public:
  ConversationImagePainter(const ConversationShareData& data, const ConversationImageLayout& layout,
                           const QImage& logo)
      : data_(data), layout_(layout), logo_(logo) {}
  // A link too long for a QR code leaves the block white (the export refuses such a link first).
  void paint(QPainter& painter) const;

 private:
  const ConversationShareData& data_;
  const ConversationImageLayout& layout_;
  const QImage& logo_;
};

// The first markdown image's target, trimmed; none when there is none.
std::optional<QUrl> firstMarkdownImageUri(const QString& text);
QString removeFirstMarkdownImage(const QString& text);
// The bytes of the answer's image: a data URI (read as the chat view reads it first, then by
// the strict rule), or a plain GET of an http(s) address; none for anything else.
QCoro::Task<std::optional<QByteArray>> loadConversationAnswerImageBytes(QUrl uri);
// Fails with "Could not load conversation answer image." when the image cannot be had.
QCoro::Task<ResolvedConversationShareContent> resolveConversationShareContent(QString answer);
// The answer image's box: 824 wide, clamp(824 / aspect, 320, 680) high.
QSizeF constrainedAnswerImageSize(const QImage& image);
// The packaged brand logo rasterised at its own size, rounded up.
QImage loadBrandLogoImage();
// Scales the logo to fit the box keeping its aspect ratio, centred.
void paintBrandLogo(QPainter& painter, const QImage& logo, const QRectF& box);
// The local date as "yyyy-MM-dd".
QString shortDate(const QDateTime& time);
// Runs of \ / : * ? " < > | become "-", then trimmed; empty: "Vorlix-" + today + ".png".
QString safeFileName(const QString& text);

// The picture's PNG bytes. Fails with "Could not load conversation answer image." or
// "Could not encode conversation share image.".
QCoro::Task<QByteArray> generateConversationSharePng(ConversationShareData data);

// Picks where to save: a path, or none when cancelled.
using ConversationSaveLocationPicker = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;
// The save dialog with one type, "PNG image" (*.png), and the suggested name.
QCoro::Task<std::optional<QString>> pickConversationSaveLocation(FileDialogs& dialogs, QWidget* parent,
                                                                 QString suggestedName);
// Generates the picture, asks where to save it and writes it there (atomically). The saved
// path, or none when the person cancelled.
QCoro::Task<std::optional<QString>> saveConversationSharePng(ConversationShareData data,
                                                             ConversationSaveLocationPicker saveLocationPicker);

}  // namespace vorlix
