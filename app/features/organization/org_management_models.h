#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// Amounts are US dollars; the pages show them as credits.

struct OrgQuotaCycle {
  QString cycleStart;
  QString cycleEnd;

  static OrgQuotaCycle fromJson(const Json& json);
};

struct OrgQuota {
  std::optional<OrgQuotaCycle> cycle;
  std::optional<double> usedUsd;
  std::optional<double> totalUsd;

  static OrgQuota fromJson(const Json& json);
};

enum class MemberQuotaStatus { active, frozen };
QString memberQuotaStatusValue(MemberQuotaStatus status);
// Exactly "frozen" is frozen; anything else active.
MemberQuotaStatus memberQuotaStatusFromJson(const Json& value);

// A member's limits; a member without one has no limits at all.
struct MemberQuotaConfig {
  std::optional<double> quotaUsd;
  bool hardCap = false;
  std::optional<double> computeQuotaUsd;
  bool computeHardCap = false;
  std::optional<double> storageQuotaGb;
  bool storageHardCap = false;
  MemberQuotaStatus status = MemberQuotaStatus::active;
  QStringList tags;
  double alertThresholdPct = 80;

  static MemberQuotaConfig fromJson(const Json& json);
};

struct MemberQuotaMember {
  QString userId;
  std::optional<QString> role;
  std::optional<QString> email;
  std::optional<QString> displayName;
  double usedUsd = 0;
  double computeUsd = 0;
  std::optional<double> pct;
  std::optional<double> computePct;
  std::optional<MemberQuotaConfig> config;

  // The trimmed display name, else the trimmed e-mail, else the user id.
  QString label() const;

  static MemberQuotaMember fromJson(const Json& json);
};

struct MemberQuotaSnapshot {
  std::optional<OrgQuota> orgQuota;  // none when the quota reply had no body
  QList<MemberQuotaMember> members;
};

// What the quota dialog saves; a limit left out is sent as null, which removes it.
struct MemberQuotaUpdate {
  std::optional<double> quotaUsd;
  bool hardCap = false;
  std::optional<double> computeQuotaUsd;
  bool computeHardCap = false;
  std::optional<double> storageQuotaGb;
  bool storageHardCap = false;
  MemberQuotaStatus status = MemberQuotaStatus::active;
  QStringList tags;

  Json toJson() const;
};

struct MemberDayActivity {
  QString day;
  double usd = 0;
  static MemberDayActivity fromJson(const Json& json);
};

struct MemberModelActivity {
  QString model;
  double usd = 0;
  static MemberModelActivity fromJson(const Json& json);
};

struct MemberActivity {
  double totalUsd = 0;
  QList<MemberModelActivity> byModel;
  QList<MemberDayActivity> byDay;

  static MemberActivity fromJson(const Json& json);
};

// In the order of the audit page's filter.
enum class OrgAuditAction {
  quotaSet,
  memberFreeze,
  memberRoleChange,
  memberRemove,
  memberInvite,
  memberAccept,
  memberTag,
  unknown,
};
const QList<OrgAuditAction>& orgAuditActions();  // the seven known ones
// The wire value; empty for `unknown`, which is never sent.
QString orgAuditActionValue(OrgAuditAction action);
OrgAuditAction orgAuditActionFromJson(const Json& value);

struct OrgAuditCursor {
  QString beforeTs;
  QString beforeId;

  bool operator==(const OrgAuditCursor&) const = default;
  static OrgAuditCursor fromJson(const Json& json);
};

struct OrgAuditEvent {
  OrgAuditAction action = OrgAuditAction::unknown;
  QString rawAction;
  std::optional<QString> actorLabel;
  std::optional<QString> targetUserId;
  std::optional<QString> targetLabel;
  Json before = Json::object();
  Json after = Json::object();
  QDateTime createdAt;  // the epoch when missing or unparsable

  static OrgAuditEvent fromJson(const Json& json);
};

struct OrgAuditPage {
  QList<OrgAuditEvent> events;
  std::optional<OrgAuditCursor> nextCursor;  // none: no further page

  static OrgAuditPage fromJson(const Json& json);
};

}  // namespace vorlix
