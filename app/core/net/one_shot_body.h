#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

class QFile;

namespace vorlix {

// A request body the network stack can read once and never rewind. The stack resends a request
// by itself when a kept-alive connection closes right after it was written; with this body the
// resend fails instead, so a write reaches the server at most once per exchange and the caller
// sees the connection error. Pieces are bytes or files, read in order as the stack asks.
class OneShotBody : public QIODevice {
 public:
  explicit OneShotBody(QObject* parent = nullptr);
  ~OneShotBody() override;

  void appendBytes(const QByteArray& bytes);
  // The file is opened now and read when its turn comes; false when it cannot be opened.
  bool appendFile(const QString& path);
  // `length` bytes of the file from `offset`, read when their turn comes; false when the file
  // cannot be opened or is shorter than the range.
  bool appendFileRange(const QString& path, qint64 offset, qint64 length);

  // Every byte the body will yield.
  qint64 totalSize() const { return total_; }

  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  bool seek(qint64) override { return false; }
  qint64 bytesAvailable() const override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  struct Piece {
    QByteArray bytes;
    std::unique_ptr<QFile> file;
    qint64 size = 0;
  };
  std::vector<Piece> pieces_;
  size_t current_ = 0;
  qint64 offsetInPiece_ = 0;
  qint64 total_ = 0;
  qint64 read_ = 0;
};

}  // namespace vorlix
