/*
 * Takes in content reports and lists the keys they hide, page by page. Both handlers first settle
 * the caller and the organisation, and answer the refusal if either fails. A submitted report is
 * checked for shape and then appended to the shared StandInContentReports; listing derives the
 * hidden keys from those stored bodies on each request, so a new report shows up in the next
 * listing.
 */
#include "tests/support/standin/content_report_routes.h"

#include <QRegularExpression>
#include <QSet>

#include <optional>

namespace vorlix::test {

namespace {

const QStringList& reasonCodes() {
  static const QStringList codes = {
      QStringLiteral("sexual_content"),         QStringLiteral("hate_or_harassment"),
      QStringLiteral("violence_or_dangerous"),  QStringLiteral("self_harm"),
      QStringLiteral("misinformation_or_scam"), QStringLiteral("privacy_or_personal_data"),
      QStringLiteral("other")};
  return codes;
}

QString text(const StandInJson& value) { return jsonToQString(value); }

// The organisation the request reports in; null with the refusal to answer.
const StandInOrganization* organizationFor(StandInPlatformState& state, const StandInAccount& account,
                                           const StandInRequest& request, std::optional<StandInReply>* refusal) {
  // Trimmed, so a header of blanks counts as absent and leads to the personal organisation.
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (!requested.isEmpty()) {
    // A named organisation the caller is not in is refused; there is no fallback to the personal
    // one.
    if (state.isMember(account.id, requested)) return state.organizationById(requested);
    *refusal = StandInReply::error(403, QStringLiteral("org_access_denied"),
                                   QStringLiteral("Not a member of this organization"));
    return nullptr;
  }
  if (const StandInOrganization* personal = state.personalOrganizationOf(account.id)) return personal;
  *refusal = StandInReply::error(403, QStringLiteral("org_required"), QStringLiteral("No organization"));
  return nullptr;
}

// An empty list passes; where at least one key is needed, the caller checks that itself.
bool isTextList(const StandInJson& value) {
  if (!value.is_array()) return false;
  for (const StandInJson& element : value) {
    if (!element.is_string()) return false;
  }
  return true;
}

// Empty when the report is well formed, else what is wrong with it.
QString reportProblem(const StandInJson& body) {
  // Lower-case digits only, with "4" opening the third group and 8, 9, a or b the fourth. Static,
  // so the pattern is built once.
  static const QRegularExpression uuid(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  // The checks stop at the first problem, and the type checks come first because the later ones
  // read the fields as texts.
  if (!body.is_object()) return QStringLiteral("body must be an object");
  // "reference" and "details" need only be texts and may be empty.
  for (const char* key : {"id", "surface", "reference", "content", "reason", "details"}) {
    if (!body.contains(key) || !body[key].is_string()) return QString::fromLatin1(key) + QStringLiteral(" must be a text");
  }
  if (!uuid.match(text(body["id"])).hasMatch()) return QStringLiteral("id must be a version-4 UUID");
  if (text(body["surface"]).isEmpty()) return QStringLiteral("surface is empty");
  // size() counts UTF-16 units, so a character outside the basic plane counts as two. Exactly
  // 100000 still passes.
  if (text(body["content"]).size() > 100000) return QStringLiteral("content is too long");
  if (!body.contains("truncated") || !body["truncated"].is_boolean()) return QStringLiteral("truncated must be a boolean");
  // contains() has to come first: reading a missing key from a const JSON object is not allowed.
  if (!body.contains("visibility_keys") || !isTextList(body["visibility_keys"]) || body["visibility_keys"].empty()) {
    return QStringLiteral("visibility_keys must be a non-empty list of texts");
  }
  if (!body.contains("storage_keys") || !isTextList(body["storage_keys"])) {
    return QStringLiteral("storage_keys must be a list of texts");
  }
  // An empty list is fine here, unlike for visibility_keys; 20 keys pass and 21 are refused.
  if (body["storage_keys"].size() > 20) return QStringLiteral("storage_keys holds more than 20 keys");
  if (!reasonCodes().contains(text(body["reason"]))) return QStringLiteral("unknown reason");
  return {};
}

// Refusals come in a fixed order: caller, organisation, unreadable JSON, then the report's shape.
// Nothing is stored until all four have passed.
StandInReply submit(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  std::optional<StandInReply> refusal;
  const StandInOrganization* org = organizationFor(state, *caller.account, request, &refusal);
  if (!org) return *refusal;
  if (!request.jsonValid) return StandInReply::error(400, QStringLiteral("invalid_json"));
  const QString problem = reportProblem(request.json);
  if (!problem.isEmpty()) return StandInReply::error(400, QStringLiteral("invalid_content_report"), problem);

  auto& reports = state.feature<StandInContentReports>();
  // Looked up by account and id, not by organisation: a resend under another organisation keeps
  // the first report where it was. The answer is the same either way, so a client can retry
  // freely.
  if (!reports.byId(caller.account->id, text(request.json["id"]))) {
    reports.reports.push_back({caller.account->id, org->id, request.json, state.now()});
  }
  return StandInReply::json({{"reported", true}});
}

StandInReply list(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  std::optional<StandInReply> refusal;
  const StandInOrganization* org = organizationFor(state, *caller.account, request, &refusal);
  if (!org) return *refusal;

  const auto& reports = state.feature<StandInContentReports>();
  // Rebuilt for each page. Cursors still fit while reports are only appended, since a new key
  // joins the end and a repeated one keeps its first place.
  const QStringList keys = reports.hiddenKeys(caller.account->id, org->id);
  qsizetype offset = 0;
  if (request.hasQuery(QStringLiteral("cursor"))) {
    // Cursors are "k" followed by the offset of the page's first key.
    const QString cursor = request.queryValue(QStringLiteral("cursor"));
    // Stays false when the "k" is missing or no number follows, so both cases end in the 400.
    bool ok = false;
    offset = cursor.startsWith(QLatin1Char('k')) ? cursor.mid(1).toLongLong(&ok) : 0;
    // "k0" is refused because the first page has no cursor. An offset equal to the key count
    // passes and gives an empty last page: with 50 keys "k50" is accepted and "k51" is not.
    if (!ok || offset <= 0 || offset > keys.size()) {
      return StandInReply::error(400, QStringLiteral("invalid_cursor"));
    }
  }
  // At least one key per page; with 0 the next cursor would never move on.
  const qsizetype pageSize = std::max(1, reports.pageSize);
  StandInJson page = StandInJson::array();
  for (qsizetype i = offset; i < keys.size() && i < offset + pageSize; ++i) page.push_back(jsonString(keys[i]));
  // With 120 keys and 50 per page the cursors are "k50" and "k100"; the third page computes 150,
  // past the end, and answers null.
  const qsizetype next = offset + pageSize;
  StandInJson body = StandInJson::object();
  body["keys"] = page;
  body["next_cursor"] = next < keys.size() ? StandInJson(QStringLiteral("k%1").arg(next).toStdString()) : StandInJson(nullptr);
  return StandInReply::json(body);
}

}  // namespace

QStringList StandInContentReports::hiddenKeys(const QString& accountId, const QString& orgId) const {
  QStringList keys;
  // The set spots repeats while the list keeps the order: reports with a, b and then b, c give a,
  // b, c.
  QSet<QString> seen;
  for (const StandInContentReport& report : reports) {
    if (report.accountId != accountId || report.orgId != orgId) continue;
    // Relies on the list being there, as submit() ensures; a report a test adds directly must
    // carry it too.
    for (const StandInJson& key : report.body["visibility_keys"]) {
      const QString value = jsonToQString(key);
      if (seen.contains(value)) continue;
      seen.insert(value);
      keys.append(value);
    }
  }
  return keys;
}

// Null when the account has no such report. The pointer survives further push_back calls, as a
// deque does not move its elements when it grows at the end.
const StandInContentReport* StandInContentReports::byId(const QString& accountId, const QString& id) const {
  for (const StandInContentReport& report : reports) {
    if (report.accountId == accountId && jsonToQString(report.body["id"]) == id) return &report;
  }
  return nullptr;
}

// Both handlers hold a plain pointer to the state, which must outlive the server's routes.
void registerContentReportRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("POST", QStringLiteral("/api/content-reports"), [s](const StandInRequest& r) { return submit(*s, r); });
  server.route("GET", QStringLiteral("/api/content-reports"), [s](const StandInRequest& r) { return list(*s, r); });
}

}  // namespace vorlix::test
