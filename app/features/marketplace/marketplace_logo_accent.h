#pragma once

#include <QColor>
#include <QFuture>
#include <QImage>

#include <optional>

namespace vorlix {

// The tint of a lineup card, taken from its logo: the colour of a frame around the logo (the
// backdrop of a square app icon) when one fills at least half of the ring two pixels in from the
// edges, else the most common colour that is not near-white. Opaque, or none when the logo has
// no usable colour. Pure; safe on any thread.
std::optional<QColor> marketplaceLogoAccent(const QImage& image);

// The same on the thread pool; the future's value is applied by the caller on the UI thread.
QFuture<std::optional<QColor>> marketplaceLogoAccentAsync(QImage image);

}  // namespace vorlix
