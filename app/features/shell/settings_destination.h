#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

namespace vorlix {

// The entries of the settings page, in their declared order; also the key of the root's map
// of settings page builders and the selected entry of the two-pane settings.
enum class SettingsDestination {
  plan,
  billing,
  help,
  dashboard,
  usage,
  developer,
  developerDocs,
  account,
  accountDeletion,
  memberQuotas,
  auditLog,
  referral,
  appearance,
  cache,
  permissions,
  sharing,
};

// "SettingsDestination." followed by the member name.
QString toString(SettingsDestination destination);

// Builds a page for the settings; `context` is where it will be shown (its nearest navigator is
// the one the page's own further pages open on).
using SettingsPageBuilder = std::function<QWidget*(QWidget* context)>;

// The pages the root builds for the settings, one builder per destination, in the order they
// were given. A destination without a builder has no page in this build.
class SettingsPageBuilders {
 public:
  // Adds the builder, or replaces the one already held for the destination in its place.
  // An empty builder is ignored.
  void insert(SettingsDestination destination, SettingsPageBuilder builder);
  bool contains(SettingsDestination destination) const;
  // The builder held for the destination; empty when there is none.
  SettingsPageBuilder value(SettingsDestination destination) const;
  QList<SettingsDestination> keys() const;
  qsizetype size() const { return entries_.size(); }

 private:
  QList<std::pair<SettingsDestination, SettingsPageBuilder>> entries_;
};

}  // namespace vorlix
