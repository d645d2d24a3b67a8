/*
 * Collects form fields and files, then turns them into a multipart/form-data body in one of two
 * ways. The add methods only record what they are given, so a path is not opened until a body is
 * built. build() hands the parts to Qt's multipart classes, while buildOneShot() writes the
 * boundaries and part headers itself into a OneShotBody. Both emit the fields first and then the
 * files, in the order added, and both throw FormatException when a file cannot be used.
 */
#include "app/core/net/multipart_form.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QHttpPart>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <algorithm>
#include <memory>

#include "app/core/errors.h"
#include "app/core/net/one_shot_body.h"

namespace vorlix {

namespace {

// Backslashes become slashes first, so a Windows path is cut down on every platform:
// "C:\docs\a.txt" gives "a.txt". A name ending in a separator gives an empty result.
QString baseName(const QString& name) {
  QString cleaned = name;
  cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QFileInfo(cleaned).fileName();
}

// As browsers write form names: '"' and line breaks percent-escaped, the rest as UTF-8.
QByteArray escapeDispositionName(const QString& name) {
  QByteArray out;
  const QByteArray utf8 = name.toUtf8();
  out.reserve(utf8.size());
  // Going byte by byte is sound because UTF-8 never uses these ASCII values inside a multi-byte
  // character.
  for (char c : utf8) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

// A read-only window of `length` bytes of a file from `offset`: what the network stack reads of
// one part, straight from disk.
class FileRangeDevice : public QIODevice {
 public:
  FileRangeDevice(const QString& path, qint64 offset, qint64 length, QObject* parent)
      : QIODevice(parent), file_(path), offset_(offset), length_(length) {}

  bool openRange() {
    if (offset_ < 0 || length_ < 0 || !file_.open(QIODevice::ReadOnly)) return false;
    // The whole window must exist now: offset 100 with length 50 needs a file of at least 150
    // bytes. A shorter file fails here, before size() has promised bytes that cannot be read.
    if (file_.size() < offset_ + length_ || !file_.seek(offset_)) return false;
    return open(QIODevice::ReadOnly);
  }

  bool isSequential() const override { return false; }
  qint64 size() const override { return length_; }
  bool seek(qint64 pos) override {
    // Positions are relative to the window, and its end is a valid one. The file moves together
    // with the base class, since readData() works from the file's own position.
    if (pos < 0 || pos > length_ || !file_.seek(offset_ + pos)) return false;
    return QIODevice::seek(pos);
  }
  void close() override {
    file_.close();
    QIODevice::close();
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    // Measured from the file's position, not pos(), which can lag behind when QIODevice buffers
    // ahead. With offset 100, length 50 and the file at 130, 20 bytes are left; at 150 the window
    // is over and -1 reports the end.
    const qint64 left = length_ - (file_.pos() - offset_);
    if (left <= 0) return -1;
    return file_.read(data, std::min(maxSize, left));
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QFile file_;
  qint64 offset_;
  qint64 length_;
};

}  // namespace

void MultipartForm::addField(const QString& name, const QString& value) {
  fields_.push_back({name, value});
}

void MultipartForm::addFile(const QString& field, const QByteArray& bytes, const QString& filename,
                            const QByteArray& contentType) {
  files_.push_back({field, baseName(filename), contentType, bytes, QString()});
}

void MultipartForm::addFileFromPath(const QString& field, const QString& path,
                                    const QString& filename, const QByteArray& contentType) {
  // Without a filename, the last component of the path is what the server gets to see.
  files_.push_back({field, baseName(filename.isEmpty() ? path : filename), contentType,
                    QByteArray(), path});
}

void MultipartForm::addFileRangeFromPath(const QString& field, const QString& path, qint64 offset,
                                         qint64 length, const QString& filename,
                                         const QByteArray& contentType) {
  File file{field, baseName(filename.isEmpty() ? path : filename), contentType, QByteArray(), path};
  file.offset = offset;
  file.length = length;
  files_.push_back(std::move(file));
}

// A range reports its declared length without looking at the disk. For a whole file, -1 means the
// path is missing or not a regular file.
qint64 MultipartForm::fileSize(const File& file) {
  if (!file.fromPath()) return file.bytes.size();
  if (file.isRange()) return file.length;
  QFileInfo info(file.path);
  return info.exists() && info.isFile() ? info.size() : -1;
}

// A null filename leaves the parameter out, as for plain fields; an empty one is still written as
// filename="".
QByteArray MultipartForm::contentDisposition(const QString& name, const QString* filename) {
  QByteArray value = "form-data; name=\"" + escapeDispositionName(name) + '"';
  if (filename) value += "; filename=\"" + escapeDispositionName(*filename) + '"';
  return value;
}

QHttpMultiPart* MultipartForm::build(QObject* parent) const {
  auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType, parent);
  for (const Field& field : fields_) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", contentDisposition(field.name, nullptr));
    part.setBody(field.value.toUtf8());
    multi->append(part);
  }
  for (const File& file : files_) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", contentDisposition(file.field, &file.filename));
    part.setRawHeader("Content-Type",
                      file.contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                 : file.contentType);
    if (file.isRange()) {
      // QHttpPart does not own its body device, so the multipart object is made the parent. The
      // device then lives as long as the form, and deleting the form on failure frees every device
      // opened so far.
      auto* device = new FileRangeDevice(file.path, file.offset, file.length, multi);
      if (!device->openRange()) {
        delete multi;
        throw FormatException(QStringLiteral("multipart_file_unreadable"));
      }
      part.setBodyDevice(device);
    } else if (file.fromPath()) {
      auto* device = new QFile(file.path, multi);
      if (!device->open(QIODevice::ReadOnly)) {
        delete multi;
        throw FormatException(QStringLiteral("multipart_file_unreadable"));
      }
      part.setBodyDevice(device);
    } else {
      part.setBody(file.bytes);
    }
    multi->append(part);
  }
  return multi;
}

}  // namespace vorlix

namespace vorlix {

OneShotBody* MultipartForm::buildOneShot(QObject* parent, QByteArray* contentType) const {
  // 24 random bytes encode to exactly 32 Base64url characters, so the boundary is 44 characters
  // long, within the 70 that MIME allows. The contents are not searched for it; randomness alone
  // keeps it from occurring in them.
  QByteArray random(24, '\0');
  for (char& c : random) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  const QByteArray boundary = "vorlix-form-" + random.toBase64(QByteArray::Base64UrlEncoding |
                                                               QByteArray::OmitTrailingEquals);
  // Held by unique_ptr without a parent until the end, so a throw for an unreadable file frees the
  // partial body.
  auto body = std::make_unique<OneShotBody>();
  auto partHead = [&](const QByteArray& disposition, const QByteArray* type) {
    QByteArray head = "--" + boundary + "\r\nContent-Disposition: " + disposition + "\r\n";
    if (type) head += "Content-Type: " + *type + "\r\n";
    // This extra line break makes the blank line that ends the part's headers.
    return head + "\r\n";
  };
  for (const Field& field : fields_) {
    body->appendBytes(partHead(contentDisposition(field.name, nullptr), nullptr) +
                      field.value.toUtf8() + "\r\n");
  }
  for (const File& file : files_) {
    const QByteArray type = file.contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                       : file.contentType;
    body->appendBytes(partHead(contentDisposition(file.field, &file.filename), &type));
    if (file.isRange()) {
      if (!body->appendFileRange(file.path, file.offset, file.length)) {
        throw FormatException(QStringLiteral("multipart_file_unreadable"));
      }
    } else if (file.fromPath()) {
      if (!body->appendFile(file.path)) throw FormatException(QStringLiteral("multipart_file_unreadable"));
    } else {
      body->appendBytes(file.bytes);
    }
    // The line break before a boundary belongs to the delimiter, not to the file, so the received
    // bytes match exactly.
    body->appendBytes("\r\n");
  }
  body->appendBytes("--" + boundary + "--\r\n");
  // The request must carry this value, since the receiver can split the body only by this
  // boundary. It is set only on success.
  if (contentType) *contentType = "multipart/form-data; boundary=" + boundary;
  // From here the parent owns the body; with a null parent, the caller does.
  body->setParent(parent);
  return body.release();
}

}  // namespace vorlix
