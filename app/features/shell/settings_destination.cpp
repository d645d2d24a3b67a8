#include "app/features/shell/settings_destination.h"

namespace vorlix {

QString toString(SettingsDestination destination) {
  const char* name = "appearance";
  switch (destination) {
    case SettingsDestination::plan: name = "plan"; break;
    case SettingsDestination::billing: name = "billing"; break;
    case SettingsDestination::help: name = "help"; break;
    case SettingsDestination::dashboard: name = "dashboard"; break;
    case SettingsDestination::usage: name = "usage"; break;
    case SettingsDestination::developer: name = "developer"; break;
    case SettingsDestination::developerDocs: name = "developerDocs"; break;
    case SettingsDestination::account: name = "account"; break;
    case SettingsDestination::accountDeletion: name = "accountDeletion"; break;
    case SettingsDestination::memberQuotas: name = "memberQuotas"; break;
    case SettingsDestination::auditLog: name = "auditLog"; break;
    case SettingsDestination::referral: name = "referral"; break;
    case SettingsDestination::appearance: name = "appearance"; break;
    case SettingsDestination::cache: name = "cache"; break;
    case SettingsDestination::permissions: name = "permissions"; break;
    case SettingsDestination::sharing: name = "sharing"; break;
  }
  return QStringLiteral("SettingsDestination.") + QLatin1String(name);
}

void SettingsPageBuilders::insert(SettingsDestination destination, SettingsPageBuilder builder) {
  if (!builder) return;
  for (auto& entry : entries_) {
    if (entry.first == destination) {
      entry.second = std::move(builder);
      return;
    }
  }
  entries_.append({destination, std::move(builder)});
}

bool SettingsPageBuilders::contains(SettingsDestination destination) const {
  for (const auto& entry : entries_) {
    if (entry.first == destination) return true;
  }
  return false;
}

SettingsPageBuilder SettingsPageBuilders::value(SettingsDestination destination) const {
  for (const auto& entry : entries_) {
    if (entry.first == destination) return entry.second;
  }
  return {};
}

QList<SettingsDestination> SettingsPageBuilders::keys() const {
  QList<SettingsDestination> out;
  for (const auto& entry : entries_) out.append(entry.first);
  return out;
}

}  // namespace vorlix
