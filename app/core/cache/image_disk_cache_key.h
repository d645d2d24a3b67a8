#pragma once

#include <QHashFunctions>
#include <QString>

#include <functional>

namespace vorlix {

// Names one cached image: the normalised form of its URL and that form's digest, which is the
// file name on disk. URLs that differ only in query order, a "session" parameter, the fragment
// or the image extension have the same identity, so they share one file and one decoded image.
class ImageDiskCacheKey {
 public:
  ImageDiskCacheKey() = default;
  static ImageDiskCacheKey fromUrl(const QString& url);

  const QString& identity() const { return identity_; }
  // Lower-case hexadecimal SHA-256 of the identity's UTF-8 bytes (64 characters).
  const QString& digest() const { return digest_; }
  // How log lines and error texts name the image: host, path and digest, never the query
  // (signed links carry their credentials there).
  QString logName() const;

  bool operator==(const ImageDiskCacheKey& other) const { return identity_ == other.identity_; }
  bool operator!=(const ImageDiskCacheKey& other) const { return !(*this == other); }
  bool operator<(const ImageDiskCacheKey& other) const { return identity_ < other.identity_; }

 private:
  ImageDiskCacheKey(QString identity, QString digest)
      : identity_(std::move(identity)), digest_(std::move(digest)) {}
  QString identity_;
  QString digest_;
};

inline size_t qHash(const ImageDiskCacheKey& key, size_t seed = 0) { return qHash(key.identity(), seed); }

// The normalised URL the key is made of.
QString imageIdentity(const QString& url);
// The text without a trailing image extension ("avif", "bmp", "gif", "heic", "heif", "jpeg",
// "jpg", "png", "svg", "webp", any case) after its last "/".
QString stripImageExtension(const QString& text);

}  // namespace vorlix

template <>
struct std::hash<vorlix::ImageDiskCacheKey> {
  size_t operator()(const vorlix::ImageDiskCacheKey& key) const { return qHash(key.identity()); }
};
