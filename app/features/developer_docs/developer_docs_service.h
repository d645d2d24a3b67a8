#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/developer_docs/developer_docs_models.h"

namespace vorlix {

class ApiClient;

// The client of the docs endpoint. When the platform has no such page (HTTP 404) it answers
// from the two pages built into the app (the API key page and the billing page), so the
// browser keeps those; it keeps no state between calls.
class DeveloperDocsService {
 public:
  explicit DeveloperDocsService(ApiClient& api);

  // GET "/api/docs/mobile" ?locale (as given) &slug (as given, only when not empty). A 404
  // gives the built-in page of that slug, or the same 404 when none has it; every other
  // failure reaches the caller unchanged.
  QCoro::Task<DeveloperDocsResponse> loadDocs(QString locale, std::optional<QString> slug = std::nullopt);

 private:
  ApiClient* api_;
};

namespace developer_docs_detail {
// The built-in reply for a locale ("zh" exactly, else English) and a slug (trimmed; empty
// picks the API key page); nothing when no built-in page has the slug.
std::optional<DeveloperDocsResponse> bundledDocs(const QString& locale, const std::optional<QString>& slug);
// The "##" and "###" headings of a markdown body, line by line (fences are not special).
QList<DeveloperDocTocItem> tocForBody(const QString& body);
// The anchor of a heading: lower-case ASCII letters and digits, runs of anything else as one
// "-", none at the ends; "section-<index + 1>" when nothing is left.
QString tocSlug(const QString& text, int index);
}  // namespace developer_docs_detail

}  // namespace vorlix
