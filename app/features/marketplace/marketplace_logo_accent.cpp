/*
 * Picks a tint for a logo by shrinking it to a 32 by 32 grid and counting coarse colours in one
 * pass. The pixels feed two tallies: a one-pixel ring near the edge, and the body, which leaves
 * out near-white. The ring's winner is tried first, then the body's. The async form runs the same
 * function on the image work pool.
 */
#include "app/features/marketplace/marketplace_logo_accent.h"

#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <vector>

#include "app/core/cache/image_work_pool.h"

namespace vorlix {
namespace {

constexpr int kSide = 32;
// The ring is the outline of a 28 by 28 square, 4 * 28 - 4 = 108 pixels, so 56 is just over half.
constexpr int kRingMinimum = 56;

// Buckets keyed by the top three bits of each channel, in the order they were created.
struct Tally {
  struct Bucket {
    int count = 0;
    quint32 firstColour = 0;
  };
  std::array<int, 512> slot;  // index into buckets, -1 when absent
  std::vector<Bucket> buckets;

  Tally() {
    slot.fill(-1);
    buckets.reserve(64);
  }

  void add(int r, int g, int b) {
    // For example 200, 100, 30 gives 6 * 64 + 3 * 8 + 0 = 408; the largest key is 511.
    const int key = (r >> 5) * 64 + (g >> 5) * 8 + (b >> 5);
    if (slot[key] < 0) {
      slot[key] = static_cast<int>(buckets.size());
      buckets.push_back({0, static_cast<quint32>(r * 65536 + g * 256 + b)});
    }
    ++buckets[slot[key]].count;
  }

  // The first bucket with the highest count: later ones win only with a strictly higher count.
  const Bucket* mostFrequent() const {
    const Bucket* best = nullptr;
    for (const Bucket& bucket : buckets) {
      if (!best || bucket.count > best->count) best = &bucket;
    }
    return best;
  }
};

bool nearWhite(quint32 rgb) {
  return ((rgb >> 16) & 0xFF) >= 235 && ((rgb >> 8) & 0xFF) >= 235 && (rgb & 0xFF) >= 235;
}

}  // namespace

std::optional<QColor> marketplaceLogoAccent(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QImage reduced = image.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                             .convertToFormat(QImage::Format_RGBA8888);
  if (reduced.isNull() || reduced.width() != kSide || reduced.height() != kSide) return std::nullopt;

  Tally ring;
  Tally body;
  for (int y = 0; y < kSide; ++y) {
    const uchar* row = reduced.constScanLine(y);
    for (int x = 0; x < kSide; ++x) {
      const uchar* px = row + x * 4;
      const int r = px[0], g = px[1], b = px[2], a = px[3];
      if (a < 224) continue;
      // The ring below takes near-white pixels too, so a white frame can win there and then be
      // turned down, which hands the choice to the body.
      if (r <= 234 || g <= 234 || b <= 234) body.add(r, g, b);
      const bool inside = x >= 2 && x <= 29 && y >= 2 && y <= 29;
      if (inside && (x == 2 || y == 2 || x == 29 || y == 29)) ring.add(r, g, b);
    }
  }

  std::optional<quint32> chosen;
  if (const auto* candidate = ring.mostFrequent();
      candidate && candidate->count >= kRingMinimum && !nearWhite(candidate->firstColour)) {
    chosen = candidate->firstColour;
  } else if (const auto* winner = body.mostFrequent()) {
    chosen = winner->firstColour;
  }
  if (!chosen) return std::nullopt;
  return QColor(static_cast<int>((*chosen >> 16) & 0xFF), static_cast<int>((*chosen >> 8) & 0xFF),
                static_cast<int>(*chosen & 0xFF), 255);
}

QFuture<std::optional<QColor>> marketplaceLogoAccentAsync(QImage image) {
  return QtConcurrent::run(&imageWorkPool(), [image = std::move(image)] { return marketplaceLogoAccent(image); });
}

}  // namespace vorlix
