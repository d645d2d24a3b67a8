#pragma once

#include <QByteArray>
#include <QString>

namespace vorlix {

// Lower-case hexadecimal SHA-256.
QString sha256Hex(const QByteArray& bytes);
QString sha256Hex(const QString& text);  // of the UTF-8 bytes

// Identifiers made on the client, from the system's secure random source.
QString uuidV4();
QString randomHex(int byteCount);  // 2 lower-case hex characters per byte
QByteArray secureRandomBytes(int byteCount);

}  // namespace vorlix
