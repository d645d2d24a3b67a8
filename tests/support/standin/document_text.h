#pragma once

#include <QByteArray>
#include <QString>

namespace vorlix::test {

// The text of a story source as the platform extracts it: txt, md and fountain as UTF-8, a PDF
// page by page (poppler), a docx from the paragraphs of its word/document.xml (libarchive and
// QXmlStreamReader). A file that cannot be read gives the empty text.
QString studioSourceText(const QByteArray& bytes, const QString& filename);

}  // namespace vorlix::test
