/*
 * Queues bytes and opened files as pieces and hands them out as one sequential stream. The append
 * methods add to the list and to total_; readData walks it with current_ and offsetInPiece_ and
 * counts in read_, so bytesAvailable is the difference between the two totals plus what QIODevice
 * itself holds. The device opens itself in its constructor, unbuffered.
 */
#include "app/core/net/one_shot_body.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace vorlix {

OneShotBody::OneShotBody(QObject* parent) : QIODevice(parent) {
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

OneShotBody::~OneShotBody() = default;

void OneShotBody::appendBytes(const QByteArray& bytes) {
  if (bytes.isEmpty()) return;
  Piece piece;
  piece.bytes = bytes;
  piece.size = bytes.size();
  total_ += piece.size;
  pieces_.push_back(std::move(piece));
}

bool OneShotBody::appendFile(const QString& path) {
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly)) return false;
  Piece piece;
  piece.size = file->size();
  piece.file = std::move(file);
  total_ += piece.size;
  pieces_.push_back(std::move(piece));
  return true;
}

bool OneShotBody::appendFileRange(const QString& path, qint64 offset, qint64 length) {
  if (offset < 0 || length < 0) return false;
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly)) return false;
  if (file->size() < offset + length || !file->seek(offset)) return false;
  // The file has still been checked by now. A file piece of size 0 would read 0 bytes, which
  // readData takes as a failed read.
  if (length == 0) return true;
  Piece piece;
  piece.size = length;
  piece.file = std::move(file);
  total_ += piece.size;
  pieces_.push_back(std::move(piece));
  return true;
}

qint64 OneShotBody::bytesAvailable() const {
  return (total_ - read_) + QIODevice::bytesAvailable();
}

qint64 OneShotBody::readData(char* data, qint64 maxSize) {
  qint64 done = 0;
  while (done < maxSize && current_ < pieces_.size()) {
    Piece& piece = pieces_[current_];
    // With pieces of 10 and 5 bytes, a read of 12 takes 10, then min(2, 5) = 2; the next read
    // starts at offset 2 of the second piece.
    const qint64 want = std::min(maxSize - done, piece.size - offsetInPiece_);
    qint64 got = 0;
    if (piece.file) {
      got = piece.file->read(data + done, want);
      // A file that shrank since it was measured would leave the announced length unmet.
      if (got <= 0) return done > 0 ? done : -1;
    } else {
      std::memcpy(data + done, piece.bytes.constData() + offsetInPiece_, static_cast<size_t>(want));
      got = want;
    }
    done += got;
    offsetInPiece_ += got;
    read_ += got;
    if (offsetInPiece_ >= piece.size) {
      // Frees the handle or memory at once, since a used piece is never read again.
      piece.file.reset();
      piece.bytes.clear();
      ++current_;
      offsetInPiece_ = 0;
    }
  }
  return done;
}

}  // namespace vorlix
