#pragma once
// The platform's developer endpoints: the API keys of each organisation (list, create with
// the full key returned once, revoke) and the scriptable failures of those calls. The models
// of the plan are the chat routes' "/api/models"; seedDemoDeveloper gives the demo
// organisation developer models beside the chat ones.

#include <QDateTime>
#include <QString>

#include <deque>
#include <map>
#include <optional>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

struct StandInApiKey {
  QString id;
  QString name;
  QString description;  // empty: null
  QString displayPrefix;
  QString status = QStringLiteral("active");  // "active", "expired", "revoked"
  QString tokenType = QStringLiteral("platform");
  qint64 usageCount = 0;
  double costMtdUsd = 0;
  QDateTime createdAt;
  QDateTime lastUsedAt;  // invalid: never used
};

// Where a scripted failure puts its code: {"error": code}, {"error": {"code": code}} or
// {"code": code}.
enum class StandInErrorShape { errorText, errorObject, topLevelCode };

struct StandInApiKeyFailure {
  int status = 400;
  QString code;
  StandInErrorShape shape = StandInErrorShape::errorText;
  StandInJson extra = StandInJson::object();  // more members beside the code (top level or in the object)
};

struct StandInDeveloperData {
  std::map<QString, std::deque<StandInApiKey>> keysByOrg;  // by organisation id
  // Active keys an organisation may hold before a create answers "resource_limit_exceeded".
  int keyLimit = 5;
  // The next call of that kind fails so ("list", "create", "revoke"); each is used once.
  std::map<QString, StandInApiKeyFailure> nextFailure;
  int nextId = 1;
  // Every full key handed out, newest last (tests compare logs against them).
  QStringList issuedKeys;
};

void registerDeveloperRoutes(StandInServer& server, StandInPlatformState& state);

// The demo organisation's keys (two active, one a gateway key; one expired; one revoked) and
// developer models (Bedrock ids, an OpenRouter label, "gpt-4.1-mini") after the chat ones.
void seedDemoDeveloper(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

}  // namespace vorlix::test
