/*
 * Sends the organisation requests through the shared API client and turns the JSON replies into
 * model objects. Each method is a coroutine that builds its path and options, awaits the reply and
 * then parses it; the quota save alone ignores its reply. Replies of an unexpected shape are
 * mostly read as empty objects instead of raising an error here. Ids, filters and updates are
 * taken by value, so they live in the coroutine's frame across the await.
 */
#include "app/features/organization/org_management_service.h"

#include "app/core/net/api_client.h"
#include "app/core/net/uri_component.h"

namespace vorlix {
namespace {

// The id is encoded so that a "/" or "?" inside it cannot change the path.
QString memberPath(const QString& userId, const char* tail) {
  return QStringLiteral("/api/org/members/") + encodeUriComponent(userId) + QLatin1String(tail);
}

}  // namespace

QCoro::Task<MemberQuotaSnapshot> OrgManagementService::loadMemberQuotas() {
  const QString quotaPath = QStringLiteral("/api/org/quota");
  const QString membersPath = QStringLiteral("/api/org/members");
  // Both requests are in flight before either is awaited.
  QCoro::Task<ApiResponse> quotaTask = api_.get(quotaPath);
  QCoro::Task<ApiResponse> membersTask = api_.get(membersPath);
  std::exception_ptr failure;
  std::optional<ApiResponse> quota;
  std::optional<ApiResponse> members;
  // Each await has its own try block so that the second request is also finished before a failure
  // is rethrown. If both fail, the quota failure is the one reported.
  try {
    quota = co_await std::move(quotaTask);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    members = co_await std::move(membersTask);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  MemberQuotaSnapshot snapshot;
  // A null reply leaves orgQuota at its default.
  if (!quota->data.is_null()) snapshot.orgQuota = OrgQuota::fromJson(quota->data);
  // The conditional yields a temporary, a copy when the data is an object. Binding it to the
  // reference keeps it alive to the end of the function, so `it` stays valid.
  const Json& list = members->data.is_object() ? members->data : Json::object();
  const auto it = list.find("members");
  if (it != list.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (item.is_object()) snapshot.members.append(MemberQuotaMember::fromJson(item));
    }
  }
  co_return snapshot;
}

QCoro::Task<MemberActivity> OrgManagementService::loadMemberActivity(QString userId) {
  const QString path = memberPath(userId, "/usage");
  const ApiResponse response = co_await api_.get(path);
  const Json activity = response.data.is_object() ? response.data.value("activity", Json::object()) : Json::object();
  // value() uses its default only when the key is missing; a present null or list needs this
  // second check.
  co_return MemberActivity::fromJson(activity.is_object() ? activity : Json::object());
}

QCoro::Task<void> OrgManagementService::saveMemberQuota(QString userId, MemberQuotaUpdate update) {
  const QString path = memberPath(userId, "/quota");
  ApiRequestOptions options;
  options.headers.set(QStringLiteral("content-type"), QStringLiteral("application/json"));
  RequestBody body = update.toJson();
  co_await api_.patch(path, std::move(body), std::move(options));
}

QCoro::Task<OrgAuditPage> OrgManagementService::loadAuditEvents(std::optional<OrgAuditAction> filter,
                                                                std::optional<OrgAuditCursor> cursor) {
  const QString path = QStringLiteral("/api/org/audit");
  ApiRequestOptions options;
  options.queryParameters = Json::object();
  // `unknown` has no action to ask for, so it loads the same events as no filter.
  if (filter && *filter != OrgAuditAction::unknown) {
    options.queryParameters["action"] = orgAuditActionValue(*filter).toStdString();
  }
  if (cursor) {
    options.queryParameters["before_ts"] = cursor->beforeTs.toStdString();
    options.queryParameters["before_id"] = cursor->beforeId.toStdString();
  }
  const ApiResponse response = co_await api_.get(path, std::move(options));
  co_return OrgAuditPage::fromJson(response.data.is_object() ? response.data : Json::object());
}

}  // namespace vorlix
