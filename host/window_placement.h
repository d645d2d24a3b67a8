#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

namespace vorlix {

// Where the main window opens. The default placement is origin and size times the monitor's
// scale, truncated toward zero, and is used as it is. A remembered size (logical pixels) is
// scaled, made no larger than the work area, and the window is then moved so it lies inside
// the work area. Without a work area the remembered size is not used.
QRect placeMainWindow(QPoint origin, QSize size, double scale, std::optional<QSize> remembered,
                      std::optional<QRect> workArea);

// The remembered size as stored: 8 bytes, width then height, each a little-endian signed
// 32-bit integer in logical pixels. Any other length, or a number not above 0, is no size.
std::optional<QSize> decodeWindowSize(const QByteArray& bytes);
QByteArray encodeWindowSize(QSize size);

}  // namespace vorlix
