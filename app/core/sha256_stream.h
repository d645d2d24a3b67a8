#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <memory>

namespace vorlix {

// SHA-256 of a byte stream, computed on a thread of its own while the caller goes on with
// the next piece (writing it to disk, reading the network). Uses the system's libcrypto, which
// runs on the CPU's SHA instructions where there are any.
//
// The caller adds pieces in order from one thread. Pieces are shared, not copied. At most
// `maxBacklogBytes` wait unhashed before room() stays unfinished, so a slow hash holds the
// reader back instead of piling the stream up in memory.
class Sha256Stream {
 public:
  explicit Sha256Stream(qint64 maxBacklogBytes = 16 * 1024 * 1024);
  // Stops the thread; pieces not yet hashed are dropped.
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void add(QByteArray piece);
  // Finished once the unhashed backlog is within the limit (at once when it is).
  QFuture<void> room();
  // No more pieces: the lower-case hexadecimal digest of all of them, once hashed.
  QFuture<QString> finish();

  qint64 backlogBytes() const;
  // More than the limit waits unhashed: await room() before adding more.
  bool isFull() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Lower-case hexadecimal SHA-256 of the file read in pieces (never whole); empty when it
// cannot be read to its end or does not hold exactly `expectedSize` bytes (compared first,
// without reading). Blocks: call it off the UI thread.
QString sha256FileHex(const QString& path, qint64 expectedSize);

}  // namespace vorlix
