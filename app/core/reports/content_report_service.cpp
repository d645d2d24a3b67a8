/*
 * Sends reports and reads back the keys of reported content through one ApiClient. Both calls are
 * coroutines, and both turn an answer of the wrong shape into an ApiRequestException. Loading
 * follows cursors from page to page and gives either the complete list or a failure, not a partial
 * list.
 */
#include "app/core/reports/content_report_service.h"

#include <QSet>

#include <optional>

#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"

namespace vorlix {
namespace {

const QString kPath = QStringLiteral("/api/content-reports");
const QString kNotAccepted = QStringLiteral("Content report was not accepted");
const QString kInvalidPage = QStringLiteral("Invalid hidden content response");
const QString kRepeatedCursor = QStringLiteral("Repeated hidden content cursor");

// Only a real boolean counts: {"reported": 1} and {"reported": "true"} are both refused.
bool isAccepted(const Json& answer) {
  if (!answer.is_object()) return false;
  const auto it = answer.find("reported");
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

ApiRequestOptions pageOptions(const std::optional<QString>& cursor) {
  ApiRequestOptions options;
  if (cursor) {
    Json query = Json::object();
    query["cursor"] = jsonString(*cursor);
    options.queryParameters = std::move(query);
  }
  return options;
}

// One page's keys, or nothing when the page is not of the expected shape. `next` receives the
// cursor of the following page (none on the last).
std::optional<QStringList> readPage(const Json& page, std::optional<QString>& next) {
  if (!page.is_object()) return std::nullopt;
  const auto keys = page.find("keys");
  if (keys == page.end() || !keys->is_array()) return std::nullopt;
  QStringList out;
  out.reserve(static_cast<qsizetype>(keys->size()));
  for (const Json& key : *keys) {
    // One key that is not a text rejects the whole page, since skipping it could leave reported
    // content visible.
    if (!key.is_string()) return std::nullopt;
    out.append(jsonToQString(key));
  }
  next.reset();
  const auto cursor = page.find("next_cursor");
  // A missing cursor and a null one both end the paging.
  if (cursor != page.end() && !cursor->is_null()) {
    if (!cursor->is_string()) return std::nullopt;
    next = jsonToQString(*cursor);
  }
  return out;
}

}  // namespace

ContentReportService::ContentReportService(ApiClient& api, int maxPages, QObject* parent)
    : QObject(parent), api_(&api), maxPages_(maxPages) {}

QCoro::Task<void> ContentReportService::submit(ContentReportTarget target, QString id,
                                               QString reason, QString details) {
  Json body = target.payload(id, reason, details);
  const ApiResponse response = co_await api_->post(kPath, RequestBody(std::move(body)));
  if (!isAccepted(response.data)) throw ApiRequestException(kNotAccepted);
}

QCoro::Task<QStringList> ContentReportService::loadHiddenKeys() {
  // After the first wait the loop works from these copies and reads no member.
  ApiClient* api = api_;
  const int maxPages = maxPages_;
  const ApiSessionScope scope = api->sessionScope();
  QStringList keys;
  QSet<QString> known;
  QSet<QString> seenCursors;
  std::optional<QString> cursor;
  for (int page = 0;; ++page) {
    // Checked before the request: with maxPages 2, a second page that still names a cursor fails
    // here and no third request is sent.
    if (page >= maxPages) throw ApiRequestException(kInvalidPage);
    const ApiResponse response = co_await api->get(kPath, pageOptions(cursor));
    std::optional<QString> next;
    const std::optional<QStringList> pageKeys = readPage(response.data, next);
    // The session is compared after each reply, so keys of two sessions are not mixed in one list.
    if (!(api->sessionScope() == scope) || !pageKeys) throw ApiRequestException(kInvalidPage);
    for (const QString& key : *pageKeys) {
      if (known.contains(key)) continue;
      known.insert(key);
      keys.append(key);
    }
    if (!next) break;
    // Without this, cursors that circle as a, b, a would be followed until the page limit.
    if (seenCursors.contains(*next)) throw ApiRequestException(kRepeatedCursor);
    seenCursors.insert(*next);
    cursor = next;
  }
  co_return keys;
}

}  // namespace vorlix
