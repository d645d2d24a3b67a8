#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class QHttpMultiPart;
class QObject;

namespace vorlix {

class OneShotBody;

// A multipart/form-data body kept as a description, not as a stream: a sent body is used up,
// so every attempt of a request builds a fresh one from this form.
class MultipartForm {
 public:
  struct Field {
    QString name;
    QString value;
  };
  struct File {
    QString field;
    QString filename;      // base name only
    QByteArray contentType;
    QByteArray bytes;      // the content, when given in memory
    QString path;          // else the local file read at each attempt
    qint64 offset = 0;     // with a path: where the part's bytes begin
    qint64 length = -1;    // with a path: how many bytes from offset; -1 for the rest of the file
    bool fromPath() const { return !path.isEmpty(); }
    bool isRange() const { return fromPath() && length >= 0; }
  };

  void addField(const QString& name, const QString& value);
  // `filename` is reduced to its base name; an empty content type means
  // "application/octet-stream".
  void addFile(const QString& field, const QByteArray& bytes, const QString& filename,
               const QByteArray& contentType = QByteArray());
  // The file is read when the body is built, so a retry reads it afresh. The name sent is the
  // base name of `filename`, or of the path when no name is given.
  void addFileFromPath(const QString& field, const QString& path,
                       const QString& filename = QString(),
                       const QByteArray& contentType = QByteArray());

  // `length` bytes of the file from `offset`, streamed from disk at each attempt through a
  // device that stops at the range's end, so a part of a large file is never held in memory.
  // The name sent is the base name of `filename`, or of the path when no name is given.
  void addFileRangeFromPath(const QString& field, const QString& path, qint64 offset,
                            qint64 length, const QString& filename = QString(),
                            const QByteArray& contentType = QByteArray());

  const std::vector<Field>& fields() const { return fields_; }
  const std::vector<File>& files() const { return files_; }
  bool isEmpty() const { return fields_.empty() && files_.empty(); }

  // The size a file part has (its bytes, its range, or the file's size on disk; -1 when
  // unreadable).
  static qint64 fileSize(const File& file);

  // A new body for one exchange, owned by `parent`. Throws FormatException
  // ("multipart_file_unreadable") when a file given by path cannot be opened (or is shorter
  // than its range).
  QHttpMultiPart* build(QObject* parent) const;
  // The same body as a stream that cannot be rewound (see OneShotBody), with the content type
  // that names its boundary. Throws as build() does.
  OneShotBody* buildOneShot(QObject* parent, QByteArray* contentType) const;

  // The Content-Disposition value of a part; quotes and line breaks in names are
  // percent-escaped so a name cannot break out of its header.
  static QByteArray contentDisposition(const QString& name, const QString* filename);

 private:
  std::vector<Field> fields_;
  std::vector<File> files_;
};

}  // namespace vorlix
