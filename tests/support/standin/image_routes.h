#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// Pictures for network image tests, made from the path so any test can name one:
//   GET "/images/solid/<w>x<h>-<rrggbb>.<format>"  one colour, format png, jpg, webp, bmp,
//        gif (two frames: the colour, then its inverse) or svg; "?delay=<ms>" (at most 10000)
//        answers the same picture that much later
//   GET "/images/broken/{name*}"   200 "image/png" whose bytes are no image
//   GET "/images/empty/{name*}"    200 "image/png" with an empty body
//   GET "/reshoot-scenes/…", "/variation-presets/…", "/brand-merch-presets/…",
//       "/virtual-styling-presets/…", "/icon-maker-presets/…" (".webp" files): the image tools'
//       option previews, small solid WebP pictures coloured from the path; `kMissingStandInPreview`
//       answers 404
// Other queries and fragments do not change what is served.
void registerImageRoutes(StandInServer& server, StandInPlatformState& state);

// The one option preview the stand-in does not have.
inline constexpr const char* kMissingStandInPreview = "/reshoot-scenes/dramatic_backlight.webp";

// The image encoded in a Qt image format ("png", "jpg", "webp", "bmp").
QByteArray encodeStandInImage(const QImage& image, const char* format);
QImage solidStandInImage(const QSize& size, const QColor& color);
QByteArray solidStandInSvg(const QSize& size, const QColor& color);
// An animated GIF of solid frames (Qt writes no GIFs); delay in hundredths of a second, looping
// forever.
QByteArray animatedStandInGif(const QSize& size, const QList<QColor>& frames, int delayCentiseconds = 5);
// Bytes served as "image/png" that no decoder accepts.
QByteArray brokenStandInImage();

}  // namespace vorlix::test
