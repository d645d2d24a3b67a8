#include "app/core/cache/image_memory_cache.h"

namespace vorlix {

qint64 DecodedImage::byteCost() const {
  qint64 total = svgSource.size();
  for (const QImage& frame : frames) total += frame.sizeInBytes();
  return total;
}

ImageMemoryCache::ImageMemoryCache(qint64 maximumBytes, int maximumCount)
    : maximumBytes_(maximumBytes), maximumCount_(maximumCount) {}

DecodedImagePtr ImageMemoryCache::find(const QString& identity) {
  auto it = index_.find(identity);
  if (it == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it.value());
  return entries_.front().image;
}

void ImageMemoryCache::insert(const QString& identity, DecodedImagePtr image) {
  if (!image) return;
  evict(identity);
  const qint64 cost = image->byteCost();
  if (cost > maximumBytes_ || maximumCount_ <= 0) return;
  entries_.push_front(Entry{identity, std::move(image), cost});
  index_.insert(identity, entries_.begin());
  bytes_ += cost;
  trim();
}

bool ImageMemoryCache::evict(const QString& identity) {
  auto it = index_.find(identity);
  if (it == index_.end()) return false;
  bytes_ -= it.value()->bytes;
  entries_.erase(it.value());
  index_.erase(it);
  return true;
}

void ImageMemoryCache::clear() {
  entries_.clear();
  index_.clear();
  bytes_ = 0;
  ++generation_;
}

void ImageMemoryCache::setMaximumBytes(qint64 bytes) {
  maximumBytes_ = bytes;
  trim();
}

void ImageMemoryCache::trim() {
  while (!entries_.empty() && (bytes_ > maximumBytes_ || count() > maximumCount_)) {
    const Entry& oldest = entries_.back();
    bytes_ -= oldest.bytes;
    index_.remove(oldest.identity);
    entries_.pop_back();
  }
}

}  // namespace vorlix
