/*
 * Computes the main window's opening rectangle and converts its remembered size to and from stored
 * bytes. The default placement is worked out first; a usable remembered size then replaces its
 * width and height, while its position serves as the starting point for the clamp. The byte format
 * itself lives in windows_rules, and the functions here only translate between its types and Qt's.
 */
#include "host/window_placement.h"

#include "host/windows_rules.h"

#include <algorithm>
#include <cmath>

namespace vorlix {
namespace {

// Truncates rather than rounds: 1281 at scale 1.25 is 1601.25 and gives 1601.
int scaled(int value, double scale) { return static_cast<int>(std::trunc(value * scale)); }

// Keeps [start, start + length) inside [low, high) where it fits; the far edge wins first, so
// a window wider than the area still starts at its near edge.
int clampInto(int start, int length, int low, int high) {
  if (start > high - length) start = high - length;
  if (start < low) start = low;
  return start;
}

}  // namespace

QRect placeMainWindow(QPoint origin, QSize size, double scale, std::optional<QSize> remembered,
                      std::optional<QRect> workArea) {
  QRect placement(scaled(origin.x(), scale), scaled(origin.y(), scale),
                  scaled(size.width(), scale), scaled(size.height(), scale));
  if (!remembered || !workArea || remembered->width() <= 0 || remembered->height() <= 0) {
    return placement;
  }
  const int left = workArea->x();
  const int top = workArea->y();
  // Adds the width because QRect::right() is one less than this exclusive edge.
  const int right = workArea->x() + workArea->width();
  const int bottom = workArea->y() + workArea->height();
  const int width = std::min(right - left, scaled(remembered->width(), scale));
  const int height = std::min(bottom - top, scaled(remembered->height(), scale));
  // With a work area from 0 to 1920, a start of 1000 and a width of 1200 move the window to 720.
  const int x = clampInto(placement.x(), width, left, right);
  const int y = clampInto(placement.y(), height, top, bottom);
  return QRect(x, y, width, height);
}

std::optional<QSize> decodeWindowSize(const QByteArray& bytes) {
  const auto size = windows_rules::decodeWindowSize(
      reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  if (!size) return std::nullopt;
  return QSize(size->first, size->second);
}

QByteArray encodeWindowSize(QSize size) {
  const auto bytes = windows_rules::encodeWindowSize(size.width(), size.height());
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

}  // namespace vorlix
