/*
 * Stands in front of one entry point each of libjpeg, libpng and libwebp: a wrapper looks up the
 * real function on its first call, runs it, and hands the pixel size to note(), which adds the
 * decoder and thread. Records share one process-wide list behind a mutex and are kept only while a
 * DecoderWatch exists; its queries filter or format that list.
 */
#include "tests/support/decoder_watch.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace vorlix::test {
namespace {

struct Seen {
  QString decoder;
  QSize size;
  bool uiThread = false;
};

std::mutex seenMutex;
int watchers = 0;
// Made by the first watch and left in place by its destructor, so a decode finishing late on
// another thread never meets a destroyed list.
QList<Seen>* seenList = nullptr;

void note(const char* decoder, int width, int height) {
  const QCoreApplication* app = QCoreApplication::instance();
  // With no application object there is no UI thread, so the decode counts as a worker's.
  const bool ui = app && QThread::currentThread() == app->thread();
  std::lock_guard lock(seenMutex);
  if (watchers == 0 || !seenList) return;
  seenList->append({QString::fromLatin1(decoder), QSize(width, height), ui});
}

// The library's own entry point, from the copy the plugins loaded (not this one).
void* realSymbol(const char* library, const char* name) {
  // RTLD_NOLOAD yields a handle only if the library is already loaded; the second dlopen covers a
  // first use. Looking up through that handle avoids finding the wrapper itself, which would
  // recurse forever.
  void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) handle = dlopen(library, RTLD_LAZY);
  void* symbol = handle ? dlsym(handle, name) : nullptr;
  if (!symbol) {
    std::fprintf(stderr, "decoder watch: %s in %s not found\n", name, library);
    std::abort();
  }
  return symbol;
}

}  // namespace

DecoderWatch::DecoderWatch() {
  std::lock_guard lock(seenMutex);
  ++watchers;
  if (!seenList) seenList = new QList<Seen>();
  seenList->clear();
}

DecoderWatch::~DecoderWatch() {
  std::lock_guard lock(seenMutex);
  --watchers;
}

QList<UiThreadDecode> DecoderWatch::largeOnUiThread() const {
  std::lock_guard lock(seenMutex);
  QList<UiThreadDecode> out;
  for (const Seen& seen : *seenList) {
    // Either side being over the limit is enough: 257x10 is listed, 256x256 is not.
    if (seen.uiThread && (seen.size.width() > kThumbnailSide || seen.size.height() > kThumbnailSide)) {
      out.append({seen.decoder, seen.size});
    }
  }
  return out;
}

QStringList DecoderWatch::all() const {
  std::lock_guard lock(seenMutex);
  QStringList out;
  for (const Seen& seen : *seenList) {
    out.append(QStringLiteral("%1 %2x%3 %4")
                   .arg(seen.decoder)
                   .arg(seen.size.width())
                   .arg(seen.size.height())
                   .arg(seen.uiThread ? QStringLiteral("ui") : QStringLiteral("worker")));
  }
  return out;
}

QString DecoderWatch::describeLarge() const {
  QStringList parts;
  for (const UiThreadDecode& decode : largeOnUiThread()) {
    parts.append(QStringLiteral("%1 %2x%3").arg(decode.decoder).arg(decode.size.width()).arg(decode.size.height()));
  }
  return parts.join(QStringLiteral(", "));
}

}  // namespace vorlix::test

// The decoders' entry points. Each passes the call on unchanged, then notes the pixels it made.
extern "C" {

boolean jpeg_start_decompress(j_decompress_ptr cinfo) {
  using Real = boolean (*)(j_decompress_ptr);
  static const auto real = reinterpret_cast<Real>(vorlix::test::realSymbol("libjpeg.so.62", "jpeg_start_decompress"));
  const boolean started = real(cinfo);
  // FALSE means the data source suspended and the caller will try again, so noting only success
  // avoids counting one picture twice. The output size is after scaling: 4000 wide at 1/8 is noted
  // as 500.
  if (started) vorlix::test::note("jpeg", int(cinfo->output_width), int(cinfo->output_height));
  return started;
}

void png_read_update_info(png_structrp png, png_inforp info) {
  using Real = void (*)(png_structrp, png_inforp);
  using Dimension = png_uint_32 (*)(png_const_structrp, png_const_inforp);
  static const auto real = reinterpret_cast<Real>(vorlix::test::realSymbol("libpng16.so.16", "png_read_update_info"));
  static const auto width = reinterpret_cast<Dimension>(vorlix::test::realSymbol("libpng16.so.16", "png_get_image_width"));
  static const auto height = reinterpret_cast<Dimension>(vorlix::test::realSymbol("libpng16.so.16", "png_get_image_height"));
  // Rows are read after this call, so a PNG is noted even if its pixel data later fails.
  real(png, info);
  vorlix::test::note("png", int(width(png, info)), int(height(png, info)));
}

uint8_t* WebPDecodeBGRAInto(const uint8_t* data, size_t size, uint8_t* output, size_t outputSize, int stride) {
  using Real = uint8_t* (*)(const uint8_t*, size_t, uint8_t*, size_t, int);
  static const auto real = reinterpret_cast<Real>(vorlix::test::realSymbol("libwebp.so.7", "WebPDecodeBGRAInto"));
  uint8_t* decoded = real(data, size, output, outputSize, stride);
  // BGRA takes 4 bytes a pixel, so the size follows from the buffer: stride 1024 and 262144 bytes
  // give 256x256. The stride check also prevents a division by zero.
  if (decoded && stride > 0) vorlix::test::note("webp", stride / 4, int(outputSize / size_t(stride)));
  return decoded;
}

}  // extern "C"
