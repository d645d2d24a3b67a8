#pragma once
// What each destination must show once loaded in the demo world: texts from the records seeded
// for it (or, for a page whose data is all figures, its own heading). A destination missing here
// fails the tour, so no page joins the rail or the settings unvisited.

#include <QString>
#include <QStringList>

#include <map>

#include "tests/e2e/tour_support.h"

namespace vorlix::test {

// By the rail entry's English label.
inline const std::map<QString, QStringList>& railExpectations() {
  static const std::map<QString, QStringList> table{
      // The tools and the recent gallery.
      {QStringLiteral("Generate Images"), {QStringLiteral("Text to Image"), QStringLiteral("View all")}},
      // The seeded models.
      {QStringLiteral("Create Videos"), {QStringLiteral("Demo Video"), QStringLiteral("Demo Frame")}},
      // The seeded story projects and canvases.
      {QStringLiteral("Drama Studio"), {QStringLiteral("Lantern Festival"), QStringLiteral("Mood board")}},
      // The seeded artifacts fill the first page.
      {QStringLiteral("Storage"), {QStringLiteral("3.4 GB used of 10 GB"), QStringLiteral("24 items on this page")}},
      {QStringLiteral("Marketplace"), {QStringLiteral("Banana Slides"), QStringLiteral("Doc Summarizer")}},
      {QStringLiteral("Subscription management"), {QStringLiteral("$20 / mo"), QStringLiteral("Activated")}},
      // The fake Vorlix CLI installed and signed in.
      {QStringLiteral("AI Development"), {QStringLiteral("Open project"), QStringLiteral("New project")}},
  };
  return table;
}

// By the settings entry's destination name ("billing", "usage", ...).
inline const std::map<QString, QStringList>& settingsExpectations() {
  static const std::map<QString, QStringList> table{
      {QStringLiteral("plan"), {QStringLiteral("$20 / mo")}},
      {QStringLiteral("appearance"), {QStringLiteral("Theme"), QStringLiteral("Language")}},
      {QStringLiteral("help"), {QStringLiteral("Help articles"), QStringLiteral("Verification email")}},
      {QStringLiteral("billing"), {QStringLiteral("4,250"), QStringLiteral("Plan subscription payment")}},
      {QStringLiteral("dashboard"), {QStringLiteral("Researcher"), QStringLiteral("Channel slack connected")}},
      {QStringLiteral("usage"), {QStringLiteral("568 credits"), QStringLiteral("Recent transactions")}},
      {QStringLiteral("developer"), {QStringLiteral("Vorlix CLI"), QStringLiteral("npm install -g @vorlix-dev/cli")}},
      {QStringLiteral("account"), {QStringLiteral("Vorlix Demo"), QStringLiteral("Delete account")}},
      {QStringLiteral("referral"), {QStringLiteral("DEMO2026"), QStringLiteral("fr***1@example.com")}},
      {QStringLiteral("cache"), {QStringLiteral("Cache")}},
      {QStringLiteral("sharing"), {QStringLiteral("Northwind Models")}},
      // Only for an organisation the account administers ("Demo Team").
      {QStringLiteral("memberQuotas"), {QStringLiteral("Iris Chen"), QStringLiteral("Omar Haddad")}},
      {QStringLiteral("auditLog"), {QStringLiteral("All actions"), QStringLiteral("Load more")}},
  };
  return table;
}

inline QStringList railExpectation(const QString& label) {
  const auto found = railExpectations().find(label);
  return found == railExpectations().end() ? QStringList{} : found->second;
}

inline bool showsAll(QWidget* root, const QStringList& texts) {
  for (const QString& t : texts) {
    if (!showsText(root, t)) return false;
  }
  return true;
}

}  // namespace vorlix::test
