#pragma once

#include <QByteArray>
#include <QString>

namespace vorlix {

// The content type a file part is uploaded with: the MIME type parsed as type "/" subtype
// (tokens, lower-cased) with its parameters ("; name=value", a token or a quoted text).
// Throws FormatException when the text does not parse, so nothing is sent. The image studio
// and the product video upload through it.
QByteArray uploadContentType(const QString& mimeType);

// Whether the first bytes are those of an image format the studio takes (PNG, JPEG, GIF, WebP,
// HEIC/HEIF/AVIF, BMP); empty bytes are no image.
bool looksLikeImage(const QByteArray& bytes);

}  // namespace vorlix
