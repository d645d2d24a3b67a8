/*
 * Turns a file's bytes into plain text, with the reader chosen by the ending of the file name
 * alone, in upper or lower case. The PDF and docx readers return empty text when they cannot open
 * the input, so a caller cannot tell such a file from an empty one. Every other ending is decoded
 * directly as UTF-8.
 */
#include "tests/support/standin/document_text.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>
#include <poppler-qt6.h>

#include <memory>

namespace vorlix::test {

namespace {

QString pdfText(const QByteArray& bytes) {
  std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
  // A PDF that still needs a password counts as unreadable.
  if (!document || document->isLocked()) return QString();
  QStringList pages;
  for (int i = 0; i < document->numPages(); ++i) {
    std::unique_ptr<Poppler::Page> page = document->page(i);
    if (page) pages.append(page->text(QRectF()).trimmed());
  }
  return pages.join(QLatin1Char('\n'));
}

// word/document.xml of the archive, or nothing.
QByteArray documentXml(const QByteArray& bytes) {
  // Every path reaches the free below, and an archive that fails to open or lacks the entry leaves
  // the result empty.
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  QByteArray xml;
  if (archive_read_open_memory(reader, bytes.constData(), static_cast<size_t>(bytes.size())) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      if (QByteArray(archive_entry_pathname(entry)) != "word/document.xml") continue;
      char buffer[8192];
      la_ssize_t n = 0;
      while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) xml.append(buffer, static_cast<qsizetype>(n));
      break;
    }
  }
  archive_read_free(reader);
  return xml;
}

QString docxText(const QByteArray& bytes) {
  QXmlStreamReader xml(documentXml(bytes));
  QStringList paragraphs;
  QString current;
  bool inParagraph = false;
  while (!xml.atEnd()) {
    xml.readNext();
    // name() leaves out the namespace prefix, so this matches w:p.
    if (xml.isStartElement() && xml.name() == QLatin1String("p")) {
      inParagraph = true;
      current.clear();
    } else if (xml.isStartElement() && xml.name() == QLatin1String("t") && inParagraph) {
      // A paragraph's text can be split over several t elements, which are joined without a
      // separator. The call also consumes the closing tag.
      current += xml.readElementText();
    } else if (xml.isEndElement() && xml.name() == QLatin1String("p")) {
      inParagraph = false;
      // Empty paragraphs are kept and become blank lines.
      paragraphs.append(current);
    }
  }
  return paragraphs.join(QLatin1Char('\n'));
}

}  // namespace

QString studioSourceText(const QByteArray& bytes, const QString& filename) {
  const QString lower = filename.toLower();
  if (lower.endsWith(QLatin1String(".pdf"))) return pdfText(bytes);
  if (lower.endsWith(QLatin1String(".docx"))) return docxText(bytes);
  return QString::fromUtf8(bytes);
}

}  // namespace vorlix::test
