/*
 * Makes test pictures in memory and serves them, taking size, colour and format from the request
 * path. registerImageRoutes binds the paths to two handlers and two fixed replies. solidReply
 * parses the file name and picks an SVG, GIF or Qt encoder, while previewReply hashes the path
 * into a colour. No handler keeps state, so the same request gets the same picture again.
 */
#include "tests/support/standin/image_routes.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QRegularExpression>

namespace vorlix::test {
namespace {

// Only "jpg" and "svg" differ from their media subtype; other formats pass through, so "webp"
// gives "image/webp".
QByteArray contentTypeOf(const QString& format) {
  if (format == QLatin1String("jpg") || format == QLatin1String("jpeg")) return "image/jpeg";
  if (format == QLatin1String("svg")) return "image/svg+xml";
  return "image/" + format.toLatin1();
}

// GIF stores 16-bit numbers low byte first: 640 (0x0280) becomes 0x80, 0x02.
void appendShort(QByteArray& out, int value) {
  out.append(char(value & 0xff));
  out.append(char((value >> 8) & 0xff));
}

// Codes of `width` bits, least significant bit first, as GIF's LZW stream packs them.
class BitWriter {
 public:
  // A code may straddle two bytes, so bits go in one at a time and each full byte is flushed.
  // Writing 4 and then 1, both 3 bits wide, sets bits 2 and 3 and gives 0x0C.
  void write(int code, int width) {
    for (int i = 0; i < width; ++i) {
      if (code & (1 << i)) current_ |= char(1 << used_);
      if (++used_ == 8) flush();
    }
  }
  // The unused high bits of a partly filled last byte stay zero; nothing is added when the codes
  // end on a byte boundary.
  QByteArray finish() {
    if (used_) flush();
    return bytes_;
  }

 private:
  void flush() {
    bytes_.append(current_);
    current_ = 0;
    used_ = 0;
  }
  QByteArray bytes_;
  char current_ = 0;
  int used_ = 0;
};

StandInReply solidReply(const StandInRequest& request) {
  static const QRegularExpression pattern(QStringLiteral("^(\\d+)x(\\d+)-([0-9a-fA-F]{6})\\.([a-z]+)$"));
  const QRegularExpressionMatch match = pattern.match(request.pathParameter(QStringLiteral("file")));
  if (!match.hasMatch()) return StandInReply::error(404, QStringLiteral("not_found"));
  const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
  const QColor color(QLatin1Char('#') + match.captured(3));
  const QString format = match.captured(4);
  // A number too large for an int converts to 0, so it is refused here together with real zeros.
  // This runs before the format is looked at, so a bad size with an unknown format answers 400.
  if (size.isEmpty() || size.width() > 8192 || size.height() > 8192) {
    return StandInReply::error(400, QStringLiteral("bad_size"));
  }
  QByteArray body;
  if (format == QLatin1String("svg")) {
    body = solidStandInSvg(size, color);
  } else if (format == QLatin1String("gif")) {
    // The second frame is the complement: ff8000 alternates with 007fff.
    const QColor inverse(255 - color.red(), 255 - color.green(), 255 - color.blue());
    body = animatedStandInGif(size, {color, inverse});
  } else {
    body = encodeStandInImage(solidStandInImage(size, color), format.toLatin1().constData());
  }
  // The pattern accepts any lower-case extension; one that Qt cannot write comes back as empty
  // bytes and ends here.
  if (body.isEmpty()) return StandInReply::error(404, QStringLiteral("unknown_format"));
  StandInReply reply = StandInReply::bytes(body, contentTypeOf(format));
  // "?delay=<ms>" answers the same picture later (slow thumbnails), at most 10 s.
  bool delayOk = false;
  const int delay = request.queryValue(QStringLiteral("delay")).toInt(&delayOk);
  if (delayOk && delay > 0) reply.withDelay(std::min(delay, 10000));
  return reply;
}

// A catalog preview: a small solid WebP coloured from its path; the one missing preview 404s.
StandInReply previewReply(const StandInRequest& request) {
  if (request.path == QLatin1String(kMissingStandInPreview)) return StandInReply::error(404, QStringLiteral("not_found"));
  if (!request.path.endsWith(QLatin1String(".webp"))) return StandInReply::error(404, QStringLiteral("not_found"));
  const QByteArray digest = QCryptographicHash::hash(request.path.toUtf8(), QCryptographicHash::Sha1);
  // The first three digest bytes become red, green and blue. The casts matter because char may be
  // signed, and a byte over 127 would otherwise reach QColor as a negative number.
  const QColor color(static_cast<quint8>(digest.at(0)), static_cast<quint8>(digest.at(1)), static_cast<quint8>(digest.at(2)));
  return StandInReply::bytes(encodeStandInImage(solidStandInImage(QSize(118, 100), color), "webp"), "image/webp");
}

}  // namespace

QImage solidStandInImage(const QSize& size, const QColor& color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

// Returns empty bytes when Qt has no writer for the format or the write fails; solidReply turns
// that into its 404.
QByteArray encodeStandInImage(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (qstrcmp(format, "webp") == 0) writer.setQuality(100);  // lossless, so colours stay exact
  if (!writer.write(image)) return {};
  return bytes;
}

QByteArray solidStandInSvg(const QSize& size, const QColor& color) {
  return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\">"
                        "<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"%3\"/></svg>")
      .arg(size.width())
      .arg(size.height())
      .arg(color.name())
      .toUtf8();
}

// Writes the GIF block by block: header, colour table, loop extension, then a control block and an
// image for each frame. A frame's index is also its colour's index in the table, so at most four
// frames are written and further ones are ignored.
QByteArray animatedStandInGif(const QSize& size, const QList<QColor>& frames, int delayCentiseconds) {
  QByteArray gif("GIF89a");
  appendShort(gif, size.width());
  appendShort(gif, size.height());
  gif.append(char(0xF1));  // global colour table of 4 entries
  gif.append(char(0));
  gif.append(char(0));
  // The header promises four entries, so black fills the places without a frame; a shorter table
  // would shift every block after it.
  for (int i = 0; i < 4; ++i) {
    const QColor c = i < frames.size() ? frames.at(i) : QColor(Qt::black);
    gif.append(char(c.red()));
    gif.append(char(c.green()));
    gif.append(char(c.blue()));
  }
  gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);  // loop forever
  appendShort(gif, 0);
  gif.append(char(0));
  for (int f = 0; f < frames.size() && f < 4; ++f) {
    // The length is given because the literal holds a zero byte, at which a plain C string would
    // end.
    gif.append("\x21\xF9\x04\x00", 4);  // graphic control: the delay
    appendShort(gif, delayCentiseconds);
    gif.append(char(0));
    gif.append(char(0));
    gif.append(char(0x2C));
    appendShort(gif, 0);
    appendShort(gif, 0);
    appendShort(gif, size.width());
    appendShort(gif, size.height());
    gif.append(char(0));
    // A clear code before every pixel keeps the code width at 3 bits: no table to build.
    const int minimumCodeSize = 2;
    // With a minimum code size of 2, codes 0 to 3 are colours, 4 clears the table and 5 ends the
    // data. A 2x1 first frame is therefore 4, 0, 4, 0, 5: 15 bits, packed into two bytes.
    const int clear = 1 << minimumCodeSize;
    BitWriter bits;
    for (int p = 0; p < size.width() * size.height(); ++p) {
      bits.write(clear, 3);
      bits.write(f, 3);
    }
    bits.write(clear + 1, 3);
    const QByteArray data = bits.finish();
    gif.append(char(minimumCodeSize));
    // GIF data travels in sub-blocks of at most 255 bytes, each behind its length byte; the zero
    // after the loop ends the list. 600 bytes become blocks of 255, 255 and 90.
    for (qsizetype at = 0; at < data.size(); at += 255) {
      const QByteArray block = data.mid(at, 255);
      gif.append(char(block.size()));
      gif.append(block);
    }
    gif.append(char(0));
  }
  gif.append(char(0x3B));
  return gif;
}

QByteArray brokenStandInImage() {
  // A PNG signature followed by nonsense: sniffed as PNG, then fails to decode.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("this is not really an image", 27);
}

void registerImageRoutes(StandInServer& server, StandInPlatformState& state) {
  Q_UNUSED(state);
  server.route("GET", QStringLiteral("/images/solid/{file}"), solidReply);
  server.reply("GET", QStringLiteral("/images/broken/{name*}"),
               StandInReply::bytes(brokenStandInImage(), "image/png"));
  server.reply("GET", QStringLiteral("/images/empty/{name*}"), StandInReply::bytes({}, "image/png"));
  for (const char* folder : {"/reshoot-scenes/", "/variation-presets/", "/brand-merch-presets/",
                             "/virtual-styling-presets/", "/icon-maker-presets/"}) {
    // One handler serves the five folders because it works on the whole request path, so the
    // folder also takes part in choosing the colour.
    server.route("GET", QString::fromLatin1(folder) + QStringLiteral("{name*}"), previewReply);
  }
}

}  // namespace vorlix::test
