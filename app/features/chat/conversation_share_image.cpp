/*
 * Turns one chat answer, with its optional question, into a tall PNG card and saves it where the
 * user chooses. The answer is first resolved into text and at most one decoded image, then a
 * layout pass measures the blocks and the total height, and a painter draws them from top to
 * bottom on a canvas of that size. Layout and painter repeat the same gaps and paddings as plain
 * numbers, so a change of spacing in one must be made in the other. Failures to load, encode or
 * render are thrown, while a cancelled save dialog gives an empty result.
 */
#include "app/features/chat/conversation_share_image.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/core/cache/image_decode.h"
#include "app/core/text/white_space.h"
#include "app/features/chat/generated_image_preview.h"
#include "app/features/chat/markdown_image.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/qr_matrix.h"
#include "app/platform/save_file_as.h"

namespace vorlix {
namespace {

// The geometry is in pixels of the finished picture. The margins are 38 on both sides: 900 - 38 =
// 862, and 862 - 38 = 824 is the answer's width.
constexpr qreal kWidth = 900;
constexpr qreal kLeft = 38;
constexpr qreal kRight = 862;
constexpr qreal kAnswerWidth = 824;
const QColor kBackground(0xFF17191B);
const QColor kDivider(0xFF3A3D42);
constexpr qreal kStroke = 1.2;
const QColor kBubble(0xFF313338);
constexpr qreal kBubbleRadius = 48;
const QColor kMuted(0xFF8B8E97);
const QColor kAnswerColor(0xFFE8EAEE);
const QColor kFooterMeta(0xFF686B73);
const QColor kImageBackdrop(0xFF111315);
constexpr qreal kImageRadius = 18;
constexpr qreal kQrBlock = 196;
// Centres the QR block: (900 - 196) / 2 = 352. It must follow any change of kWidth or kQrBlock.
constexpr qreal kQrLeft = 352;
constexpr char kLogoResource[] = ":/assets/brand/logo.svg";

const char* const kLoadFailed = "Could not load conversation answer image.";
const char* const kEncodeFailed = "Could not encode conversation share image.";

// Both texts must end in a zero character, since fromUtf16 gets no length.
QString pick(bool chinese, const char16_t* english, const char16_t* chineseText) {
  return QString::fromUtf16(chinese ? chineseText : english);
}

// The style table of the picture.
ShareTextStyle productNameStyle() { return shareTextStyle(Qt::white, 800, 46); }
ShareTextStyle questionLabelStyle() { return shareTextStyle(kMuted, 500, 28); }
ShareTextStyle questionStyle() { return shareTextStyle(Qt::white, 600, 34, 1.25); }
ShareTextStyle answerHeadingStyle() { return shareTextStyle(kAnswerColor, 800, 30); }
ShareTextStyle answerStyle() { return shareTextStyle(kAnswerColor, 500, 34, 1.45); }
ShareTextStyle footerTitleStyle() { return shareTextStyle(kMuted, 700, 28); }
ShareTextStyle footerMetaStyle() { return shareTextStyle(kFooterMeta, 600, 24); }
ShareTextStyle qrCaptionStyle() { return shareTextStyle(Qt::white, 800, 30); }
ShareTextStyle qrTaglineStyle() { return shareTextStyle(kMuted, 700, 24); }

QRectF centredBox(QPointF centre, qreal width, qreal height) {
  return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

// The strict data rule: an image MIME type gives the decoded content; otherwise ";base64"
// (exact case) before the first "," gives Base64 of the percent-decoded rest.
std::optional<QByteArray> strictDataBytes(const QUrl& uri) {
  // The fully encoded form keeps escapes such as "%2C" intact, so the first plain comma is the one
  // that ends the header.
  const QString text = uri.toString(QUrl::FullyEncoded);
  const int colon = text.indexOf(QLatin1Char(':'));
  const int comma = text.indexOf(QLatin1Char(','));
  if (colon < 0 || comma < 0) return std::nullopt;
  const QString header = text.mid(colon + 1, comma - colon - 1);
  // Percent escapes are undone before Base64 is read, because "+" and "=" may arrive as "%2B" and
  // "%3D".
  const QByteArray rest = QByteArray::fromPercentEncoding(text.mid(comma + 1).toUtf8());
  const bool base64 = header.contains(QLatin1String(";base64"));
  if (header.section(QLatin1Char(';'), 0, 0).trimmed().startsWith(QLatin1String("image/"))) {
    // Image data without the marker, such as SVG written as plain text, is already complete after
    // percent decoding.
    if (!base64) return rest;
  }
  // Other types need the marker: "data:text/plain;base64,QUJD" gives the bytes "ABC", while
  // "data:text/plain,ABC" gives nothing.
  if (!base64) return std::nullopt;
  // With this option an illegal character makes the decoding fail; by default Qt would skip it and
  // return damaged bytes.
  auto decoded = QByteArray::fromBase64Encoding(rest, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

}  // namespace

// ---- text ---------------------------------------------------------------------------------

QFont ShareTextStyle::font() const {
  QFont f;
  // The picture's own families first; Noto Sans CJK SC draws Chinese where those are absent.
  f.setFamilies({QStringLiteral("PingFang SC"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Helvetica Neue"),
                 QStringLiteral("Arial"), QStringLiteral("Noto Sans CJK SC")});
  // setPixelSize takes whole pixels, while line heights are still computed from the unrounded
  // size.
  f.setPixelSize(static_cast<int>(std::lround(size)));
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  f.setKerning(true);
  return f;
}

ShareTextStyle shareTextStyle(QColor color, int weight, qreal size, qreal lineHeight) {
  return ShareTextStyle{color, weight, size, lineHeight};
}

// Breaks the text into lines once and stores them with their widths, so that the layout can ask
// for the size before anything is drawn. Each newline starts a paragraph with its own QTextLayout,
// and the line limit counts across all paragraphs.
ShareTextBlock::ShareTextBlock(const QString& text, const ShareTextStyle& style, qreal maxWidth,
                               std::optional<int> maxLines, Qt::Alignment align)
    : style_(style), align_(align) {
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  // A width of zero or less means no wrapping in practice.
  const qreal limit = maxWidth > 0 ? maxWidth : 1e7;
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  qreal intrinsic = 0;
  bool stop = false;
  for (int p = 0; p < paragraphs.size() && !stop; ++p) {
    const QString& paragraph = paragraphs[p];
    intrinsic = std::max(intrinsic, metrics.horizontalAdvance(paragraph));
    QTextLayout layout(paragraph, font);
    QTextOption option;
    // Breaks at words where possible and inside a word otherwise, so a long link can't run past
    // the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(limit);
      // A further valid line after the limit proves that text is left over. With a limit of 2, the
      // third createLine triggers this and that line is not kept.
      if (maxLines && static_cast<int>(lines_.size()) == *maxLines) {
        exceeded_ = true;
        stop = true;
        break;
      }
      lines_.push_back(Line{paragraph.mid(line.textStart(), line.textLength()), line.naturalTextWidth()});
    }
    layout.endLayout();
    // Covers a paragraph that ends exactly at the limit while others follow: "a\nb\nc" with a
    // limit of 2 stops after "b", which then becomes "b...".
    if (!stop && maxLines && static_cast<int>(lines_.size()) == *maxLines && p + 1 < paragraphs.size()) {
      exceeded_ = true;
      stop = true;
    }
  }
  if (exceeded_ && !lines_.empty()) {
    // The last kept line ends in "..." within the width.
    Line& last = lines_.back();
    QString kept = last.text;
    while (kept.endsWith(QLatin1Char(' '))) kept.chop(1);
    // Characters are dropped until text and dots fit together. If the dots alone are too wide, the
    // text runs empty and the line is just "...".
    const QString ellipsis = QStringLiteral("...");
    while (!kept.isEmpty() && metrics.horizontalAdvance(kept + ellipsis) > limit) kept.chop(1);
    last.text = kept + ellipsis;
    last.width = metrics.horizontalAdvance(last.text);
  }
  for (Line& line : lines_) {
    while (line.text.endsWith(QLatin1Char(' '))) line.text.chop(1);
  }
  // As wide as its longest unwrapped line, at most the limit.
  width_ = std::min(intrinsic, limit);
  // Height depends on the line count and style, not on font metrics: two question lines take 2 *
  // 34 * 1.25 = 85 pixels.
  height_ = static_cast<qreal>(lines_.size()) * style.size * style.lineHeight;
}

QStringList ShareTextBlock::lineTexts() const {
  QStringList texts;
  for (const Line& line : lines_) texts << line.text;
  return texts;
}

// Draws the stored lines without wrapping again, so the result keeps the line breaks that the
// layout measured.
void ShareTextBlock::paint(QPainter& painter, QPointF topLeft) const {
  const QFont font = style_.font();
  const QFontMetricsF metrics(font, painter.device());
  painter.save();
  painter.setFont(font);
  painter.setPen(style_.color);
  const qreal lineBox = style_.size * style_.lineHeight;
  const qreal glyphs = metrics.ascent() + metrics.descent();
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    qreal x = topLeft.x();
    // Alignment moves a line only within the block's own width, not within the maximum width, so
    // the caller has to place the block itself.
    if (align_ & Qt::AlignRight) x += width_ - line.width;
    if (align_ & Qt::AlignHCenter) x += (width_ - line.width) / 2;
    // Centres the glyphs in the line box. At size 34 and line height 1.45 the box is 49.3; with an
    // ascent of 30 and a descent of 10 the first baseline lies 4.65 + 30 = 34.65 below the top.
    const qreal baseline = topLeft.y() + static_cast<qreal>(i) * lineBox + (lineBox - glyphs) / 2 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), line.text);
  }
  painter.restore();
}

// ---- content --------------------------------------------------------------------------------

std::optional<QUrl> firstMarkdownImageUri(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("!\\[[^\\]]*\\]\\(([^)]+)\\)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  // The target is everything up to the first closing parenthesis; one that is blank after trimming
  // counts as no image.
  const QString target = trimWhiteSpace(match.captured(1));
  if (target.isEmpty()) return std::nullopt;
  return QUrl(target, QUrl::TolerantMode);
}

QString removeFirstMarkdownImage(const QString& text) {
  // Must match the same span as the pattern in firstMarkdownImageUri, otherwise the text would
  // lose a different image from the one that was loaded.
  static const QRegularExpression pattern(QStringLiteral("!\\[[^\\]]*\\]\\([^)]+\\)"));
  QString result = text;
  const QRegularExpressionMatch match = pattern.match(result);
  if (match.hasMatch()) result.remove(match.capturedStart(), match.capturedLength());
  return trimWhiteSpace(result);
}

// An empty result means the address can't be read here. That includes a relative link, which has
// no scheme; resolveConversationShareContent turns it into an error.
QCoro::Task<std::optional<QByteArray>> loadConversationAnswerImageBytes(QUrl uri) {
  const QString scheme = uri.scheme().toLower();
  if (scheme == QLatin1String("data")) {
    // The chat view shows data images whose "=" padding is missing, so the same reading comes
    // first; the stricter rule only adds what it cannot read.
    if (std::optional<QByteArray> bytes = dataImageBytes(uri.toString(QUrl::FullyEncoded))) co_return bytes;
    co_return strictDataBytes(uri);
  }
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    const QByteArray body = co_await fetchPlainBytes(uri);
    co_return body;
  }
  co_return std::nullopt;
}

// An answer without an image yields its text alone. One with an image yields the picture and the
// remaining text, which may be empty. An image that can't be loaded or decoded fails the whole
// export instead of leaving a card without it.
QCoro::Task<ResolvedConversationShareContent> resolveConversationShareContent(QString answer) {
  const QString text = trimWhiteSpace(answer);
  const std::optional<QUrl> uri = firstMarkdownImageUri(text);
  ResolvedConversationShareContent content;
  if (!uri) {
    // A single space still makes one text line, so an empty answer keeps a line's height in the
    // card.
    content.text = text.isEmpty() ? QStringLiteral(" ") : text;
    co_return content;
  }
  bool failed = false;
  std::optional<QByteArray> bytes;
  try {
    bytes = co_await loadConversationAnswerImageBytes(*uri);
  } catch (...) {
    // Whatever was thrown is replaced by the same message that an empty result gets.
    failed = true;
  }
  if (failed || !bytes) throw std::runtime_error(kLoadFailed);
  // The answer's picture may be full size: the image threads decode it.
  const QImage image = co_await decodePicture(std::move(*bytes));
  // The height must not be zero, because constrainedAnswerImageSize divides by it.
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) throw std::runtime_error(kLoadFailed);
  content.image = image;
  content.text = removeFirstMarkdownImage(text);
  co_return content;
}

// Gives the size of the frame, not of the picture in it. At full width a 1600x900 image needs
// 463.5 and keeps it, a square one is cut from 824 to 680, and a 4000x1000 one is raised from 206
// to 320. The painter then fits the image inside.
QSizeF constrainedAnswerImageSize(const QImage& image) {
  const qreal aspect = static_cast<qreal>(image.width()) / static_cast<qreal>(image.height());
  return QSizeF(kAnswerWidth, std::clamp(kAnswerWidth / aspect, 320.0, 680.0));
}

QImage loadBrandLogoImage() {
  QSvgRenderer renderer{QString::fromLatin1(kLogoResource)};
  const QSizeF size = renderer.defaultSize();
  // At least one pixel each way, so an unreadable logo still gives a valid, transparent image and
  // the export goes on.
  const QSize pixels(std::max(1, static_cast<int>(std::ceil(size.width()))),
                     std::max(1, static_cast<int>(std::ceil(size.height()))));
  QImage logo(pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before the logo is drawn over it.
  logo.fill(Qt::transparent);
  if (renderer.isValid()) {
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
  }
  return logo;
}

void paintBrandLogo(QPainter& painter, const QImage& logo, const QRectF& box) {
  if (logo.isNull()) return;
  // Scales the logo to fit the box with its proportions kept; what is left of the box is split
  // evenly by the centring.
  const QSizeF fitted = QSizeF(logo.size()).scaled(box.size(), Qt::KeepAspectRatio);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(centredBox(box.center(), fitted.width(), fitted.height()), logo);
  painter.restore();
}

// The day is that of the local time zone, so the same moment can give different dates on two
// machines.
QString shortDate(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")); }

// Each run of forbidden characters becomes one dash: "A/B: C?.png" turns into "A-B- C-.png". A
// name that is blank after that is replaced by a dated default.
QString safeFileName(const QString& text) {
  static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]+"));
  QString name = text;
  name.replace(unsafe, QStringLiteral("-"));
  name = name.trimmed();
  if (name.isEmpty()) name = QStringLiteral("Vorlix-") + shortDate(QDateTime::currentDateTime()) + QStringLiteral(".png");
  return name;
}

// ---- layout ---------------------------------------------------------------------------------

ConversationImageLayout ConversationImageLayout::compute(const ConversationShareData& data,
                                                         ResolvedConversationShareContent content) {
  ConversationImageLayout layout;
  layout.question = trimWhiteSpace(data.question.value_or(QString()));
  layout.answer = trimWhiteSpace(data.answer);
  layout.content = std::move(content);
  // The space between header and answer heading: 20 without a question, otherwise the bubble and
  // the gap of 38 that the painter also adds.
  qreal q = 20;
  if (!layout.question.isEmpty()) {
    layout.questionLabel = ShareTextBlock(pick(data.chinese, u"Question:", u"问题："), questionLabelStyle());
    // The limit of 364 is the widest bubble, 436, less 36 of padding on each side. Longer
    // questions end in dots after the second line.
    layout.questionText = ShareTextBlock(layout.question, questionStyle(), 364, 2);
    // A text width of 150 gives 222, which is raised to 280; the full 364 gives exactly 436.
    layout.bubbleWidth =
        std::clamp(std::max(layout.questionLabel.width(), layout.questionText.width()) + 72, 280.0, 436.0);
    // The 52 is 26 above the label and 26 below the question, and the 14 separates the two.
    layout.bubbleHeight = layout.questionLabel.height() + 14 + layout.questionText.height() + 52;
    q = layout.bubbleHeight + 38;
  }
  const bool hasImage = layout.content.image.has_value();
  if (hasImage) layout.answerImageSize = constrainedAnswerImageSize(*layout.content.image);
  const QString& answerText = layout.content.text;
  // Text is left out only when an image stands alone, so the answer area is never empty.
  if (!answerText.isEmpty() || !hasImage) {
    layout.answerText = ShareTextBlock(answerText.isEmpty() ? QStringLiteral(" ") : answerText, answerStyle(),
                                       kAnswerWidth);
  }
  qreal a = 0;
  if (layout.answerImageSize) a += layout.answerImageSize->height();
  if (layout.answerImageSize && layout.answerText) a += 28;
  if (layout.answerText) a += layout.answerText->height();
  // The fixed parts sum to 882. With a question the painter starts the tagline at 806 + q + a,
  // which leaves 76 for that line and the bottom margin. Any step changed in paint() has to be
  // carried into this sum, or the card is cut off or ends in blank space.
  layout.height = 180 + q + 58 + a + 92 + 64 + 318 + 170;
  return layout;
}

// ---- drawing --------------------------------------------------------------------------------

void ConversationImagePainter::paint(QPainter& painter) const {
  const bool chinese = data_.chinese;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // 1. Background.
  painter.fillRect(QRectF(0, 0, kWidth, layout_.height), kBackground);
  QPen divider(kDivider, kStroke);

  // 2. Header: the name and the logo side by side, centred; the divider under them.
  const ShareTextBlock name(QStringLiteral("Vorlix"), productNameStyle());
  // Name, gap of 14 and logo of 58 are centred as one group: a name 152 wide makes 224 in all and
  // starts at 338.
  const qreal headerX = (kWidth - (name.width() + 14 + 58)) / 2;
  name.paint(painter, QPointF(headerX, 70));
  paintBrandLogo(painter, logo_, QRectF(headerX + name.width() + 14, 66, 58, 55));
  painter.setPen(divider);
  painter.drawLine(QPointF(kLeft, 182), QPointF(kRight, 182));
  // From here y is the running top edge, and each section moves it past what it drew.
  qreal y = 226;

  // 3. The question bubble, right-aligned.
  if (!layout_.question.isEmpty()) {
    // The right edge is fixed at the margin, so a narrower bubble starts further right.
    const qreal left = kRight - layout_.bubbleWidth;
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(left, y, layout_.bubbleWidth, layout_.bubbleHeight), kBubbleRadius, kBubbleRadius);
    painter.fillPath(bubble, kBubble);
    layout_.questionLabel.paint(painter, QPointF(left + 36, y + 26));
    layout_.questionText.paint(painter, QPointF(left + 36, y + 26 + layout_.questionLabel.height() + 14));
    y += layout_.bubbleHeight + 38;
  }

  // 4. The answer: heading with the logo, the image in its frame, the text.
  const ShareTextBlock heading(pick(chinese, u"Completed", u"加载完成"), answerHeadingStyle());
  heading.paint(painter, QPointF(110, y));
  paintBrandLogo(painter, logo_, centredBox(QPointF(56, y + heading.height() / 2), 36, 34));
  y += 70;
  if (layout_.answerImageSize && layout_.content.image) {
    const QRectF frame(kLeft, y, kAnswerWidth, layout_.answerImageSize->height());
    QPainterPath rounded;
    rounded.addRoundedRect(frame, kImageRadius, kImageRadius);
    painter.fillPath(rounded, kImageBackdrop);
    // The clip lasts only for the image. If it were still set for the border below, the outer half
    // of the stroke would be lost.
    painter.save();
    painter.setClipPath(rounded);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage& image = *layout_.content.image;
    // Shows the whole image in the frame: a square one in 824x680 is drawn 680x680 with 72 of
    // backdrop on each side.
    const QSizeF fitted = QSizeF(image.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    painter.drawImage(centredBox(frame.center(), fitted.width(), fitted.height()), image);
    painter.restore();
    painter.setPen(divider);
    // Without this, drawPath would fill the frame with the current brush, over the image.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded);
    y += frame.height();
    if (layout_.answerText) y += 28;
  }
  if (layout_.answerText) {
    layout_.answerText->paint(painter, QPointF(kLeft, y));
    y += layout_.answerText->height();
  }
  y += 72;

  // 5. Footer: logo, title, meta; the divider under them.
  paintBrandLogo(painter, logo_, centredBox(QPointF(66, y + 44), 56, 53));
  // Both footer texts are centred on y + 44. The title ends at 116 + 320 = 436 at most and the
  // meta text starts at 862 - 370 = 492 or later, so they can't touch.
  const ShareTextBlock title(data_.title, footerTitleStyle(), 320);
  title.paint(painter, QPointF(116, y + 44 - title.height() / 2));
  const QString metaText =
      pick(chinese, u"AI-generated content", u"内容由 AI 生成") + QStringLiteral("  |  ") + shortDate(data_.createdAt);
  // The alignment sets wrapped lines flush right inside the block; the position below puts the
  // block itself at the right margin.
  const ShareTextBlock meta(metaText, footerMetaStyle(), 370, std::nullopt, Qt::AlignRight);
  meta.paint(painter, QPointF(kRight - meta.width(), y + 44 - meta.height() / 2));
  painter.setPen(divider);
  painter.drawLine(QPointF(kLeft, y + 112), QPointF(kRight, y + 112));
  y += 160;

  // 6. The QR block with the logo over its centre, the caption and the tagline below.
  QPainterPath block;
  block.addRoundedRect(QRectF(kQrLeft, y, kQrBlock, kQrBlock), 10, 10);
  painter.fillPath(block, Qt::white);
  // The high correction level lets a scanner recover the modules that the logo hides. The same
  // text and level are tested in generateConversationSharePng, which refuses a link that doesn't
  // encode.
  if (const std::optional<QrMatrix> qr = QrMatrix::encode(data_.shareUrl.toString(), QrErrorLevel::high)) {
    painter.save();
    // Smoothing would blur the edges between modules; restore() turns it back on for the badge and
    // text.
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Inset by 13 on each side of the 196 block, so a white border stays around the code.
    paintQrMatrix(painter, *qr, QRectF(365, y + 13, 170, 170), Qt::black, 0);
    painter.restore();
  }
  const QPointF centre(kQrLeft + kQrBlock / 2, y + kQrBlock / 2);
  QPainterPath badge;
  // A white plate of 42 + 2 * 4 = 50 pixels keeps the logo apart from the modules around it.
  badge.addRoundedRect(centredBox(centre, 42, 42).adjusted(-4, -4, 4, 4), 10, 10);
  painter.fillPath(badge, Qt::white);
  paintBrandLogo(painter, logo_, centredBox(centre, 38, 38));
  const ShareTextBlock caption(pick(chinese, u"Scan to try Vorlix", u"长按扫码 体验Vorlix"), qrCaptionStyle());
  caption.paint(painter, QPointF((kWidth - caption.width()) / 2, y + kQrBlock + 32));
  const ShareTextBlock tagline(pick(chinese, u"Make complexity simple", u"让复杂，变简单"), qrTaglineStyle());
  tagline.paint(painter, QPointF((kWidth - tagline.width()) / 2, y + kQrBlock + 82));
  painter.restore();
}

// ---- export ---------------------------------------------------------------------------------

QCoro::Task<QByteArray> generateConversationSharePng(ConversationShareData data) {
  ResolvedConversationShareContent content = co_await resolveConversationShareContent(data.answer);
  const QImage logo = loadBrandLogoImage();
  const ConversationImageLayout layout = ConversationImageLayout::compute(data, std::move(content));
  // Checked before the canvas is allocated, since paint() would just leave the code out and the
  // card would have no working link.
  if (!QrMatrix::encode(data.shareUrl.toString(), QrErrorLevel::high)) throw std::runtime_error(kEncodeFailed);
  // Rounded up so that a fractional last row is kept.
  QImage picture(static_cast<int>(kWidth), static_cast<int>(std::ceil(layout.height)), QImage::Format_ARGB32);
  if (picture.isNull()) throw std::runtime_error(kEncodeFailed);
  picture.fill(kBackground);
  {
    // The painter has to be destroyed before the picture is saved, which is why it has its own
    // scope.
    QPainter painter(&picture);
    ConversationImagePainter(data, layout, logo).paint(painter);
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // An empty result is treated as a failure too, so callers never receive zero bytes.
  if (!picture.save(&buffer, "PNG") || png.isEmpty()) throw std::runtime_error(kEncodeFailed);
  co_return png;
}

// The dialogs object is held by reference and must outlive the task. An empty result means the
// user cancelled.
QCoro::Task<std::optional<QString>> pickConversationSaveLocation(FileDialogs& dialogs, QWidget* parent,
                                                                 QString suggestedName) {
  SaveFileRequest request;
  request.suggestedName = suggestedName;
  request.filters = {FileFilter{QStringLiteral("PNG image"), {QStringLiteral("*.png")}}};
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(parent, request);
  if (!picked) co_return std::nullopt;
  co_return picked->path;
}

QCoro::Task<std::optional<QString>> saveConversationSharePng(ConversationShareData data,
                                                             ConversationSaveLocationPicker saveLocationPicker) {
  // The picture is made before the user is asked for a place, so a failed export shows no dialog.
  // The data is passed as a copy because the file name below still needs it.
  const QByteArray bytes = co_await generateConversationSharePng(data);
  // The cleaning covers the whole name, so a slash in appName can't act as a folder separator in
  // the suggestion.
  const QString name = safeFileName(data.appName + QLatin1Char('-') + shortDate(data.createdAt) + QStringLiteral(".png"));
  const std::optional<QString> location = co_await saveLocationPicker(name);
  if (!location) co_return std::nullopt;
  const QString path = *location;
  // The path is returned only after the write has finished; an exception from it reaches the
  // caller.
  co_await saveFileAs(path, bytes);
  co_return path;
}

}  // namespace vorlix
