#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QString>

#include <list>
#include <memory>

#include "app/core/async/single_flight.h"

namespace vorlix {

// One decoded image, immutable once made: every frame of an animation with its delay, or one
// frame. A vector image also keeps its source so it can be drawn sharp at any size.
struct DecodedImage {
  QList<QImage> frames;      // premultiplied, ready to paint
  QList<int> frameDelaysMs;  // per frame; empty for a still image
  int loopCount = 0;         // -1: forever
  QByteArray svgSource;      // non-empty for a vector image
  QSize intrinsicSize;       // the size layouts use (a vector image's declared size)

  bool isAnimated() const { return frames.size() > 1; }
  bool isVector() const { return !svgSource.isEmpty(); }
  QSize size() const { return intrinsicSize; }
  // What the image holds in memory.
  qint64 byteCost() const;
};
using DecodedImagePtr = std::shared_ptr<const DecodedImage>;

// Decoded images kept for reuse, least recently used dropped first, keyed by image identity.
// Also holds the decodes under way, so two views of one image decode it once.
class ImageMemoryCache {
 public:
  // The defaults hold a screenful of gallery pictures.
  explicit ImageMemoryCache(qint64 maximumBytes = 100 * 1024 * 1024, int maximumCount = 1000);

  // The image, marked as the most recently used; null when absent.
  DecodedImagePtr find(const QString& identity);
  bool contains(const QString& identity) const { return index_.contains(identity); }
  // Keeps the image unless it alone exceeds the budget; older images make room.
  void insert(const QString& identity, DecodedImagePtr image);
  bool evict(const QString& identity);
  // Drops every image; decodes under way when this is called are not kept when they end.
  void clear();

  qint64 currentBytes() const { return bytes_; }
  int count() const { return static_cast<int>(entries_.size()); }
  qint64 maximumBytes() const { return maximumBytes_; }
  int maximumCount() const { return maximumCount_; }
  void setMaximumBytes(qint64 bytes);

  // Changes on every clear; a decode keeps its result only when it is unchanged.
  quint64 generation() const { return generation_; }
  SingleFlight<QString, DecodedImagePtr>& pending() { return pending_; }

 private:
  struct Entry {
    QString identity;
    DecodedImagePtr image;
    qint64 bytes = 0;
  };
  void trim();

  qint64 maximumBytes_;
  int maximumCount_;
  qint64 bytes_ = 0;
  quint64 generation_ = 0;
  std::list<Entry> entries_;  // most recent first
  QHash<QString, std::list<Entry>::iterator> index_;
  SingleFlight<QString, DecodedImagePtr> pending_;
};

}  // namespace vorlix
