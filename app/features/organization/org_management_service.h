#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/organization/org_management_models.h"

namespace vorlix {

class ApiClient;

// The platform's organisation endpoints for the organisation the API client names: quotas and
// members, a member's activity, a member's quota change and the audit log. Failures reach the
// caller as the API client raised them.
class OrgManagementService {
 public:
  explicit OrgManagementService(ApiClient& api) : api_(api) {}

  // GET "/api/org/quota" and GET "/api/org/members" at once; either failing fails it.
  QCoro::Task<MemberQuotaSnapshot> loadMemberQuotas();
  // GET "/api/org/members/{id}/usage".
  QCoro::Task<MemberActivity> loadMemberActivity(QString userId);
  // PATCH "/api/org/members/{id}/quota"; the reply is not read.
  QCoro::Task<void> saveMemberQuota(QString userId, MemberQuotaUpdate update);
  // GET "/api/org/audit"; "action" unless no filter (or `unknown`), the cursor's two texts
  // whenever one is given.
  QCoro::Task<OrgAuditPage> loadAuditEvents(std::optional<OrgAuditAction> filter,
                                            std::optional<OrgAuditCursor> cursor);

 private:
  ApiClient& api_;
};

}  // namespace vorlix
