/*
 * Hashes data with SHA-256 and makes random identifiers, all of them drawn from secureRandomBytes.
 */
#include "app/core/crypto.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace vorlix {

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const QString& text) { return sha256Hex(text.toUtf8()); }

QByteArray secureRandomBytes(int byteCount) {
  QByteArray bytes(byteCount, Qt::Uninitialized);
  auto* generator = QRandomGenerator::system();
  // The bound is exclusive, so each byte is 0 to 255; the loop fills the whole uninitialised
  // buffer.
  for (int i = 0; i < byteCount; ++i) bytes[i] = static_cast<char>(generator->bounded(256));
  return bytes;
}

QString randomHex(int byteCount) { return QString::fromLatin1(secureRandomBytes(byteCount).toHex()); }

QString uuidV4() {
  QByteArray b = secureRandomBytes(16);
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10: 0xAB becomes 0x4B, 0xFF
  // becomes 0xBF.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  const QString hex = QString::fromLatin1(b.toHex());
  return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
         QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

}  // namespace vorlix
