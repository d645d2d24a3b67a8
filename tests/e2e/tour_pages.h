#pragma once
// What each destination must show once loaded in the demo world: texts from the records seeded
// for it (or, for a page whose data is all figures, its own heading). A destination missing here
// fails the tour, so no page joins the rail or the settings unvisited.

#include <QListView>
#include <QString>
#include <QStringList>

#include <map>

#include "app/features/chat/chat_page.h"
#include "app/features/chat/markdown_image.h"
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

// ---- the chat's own views, as a person reaches them ----------------------------------------

// The shown widget of that name (the last one made when several are).
inline QWidget* tourShown(QWidget* root, const QString& name) {
  QWidget* found = nullptr;
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (shownOnScreen(w) && w->isEnabled()) found = w;
  }
  return found;
}

inline QWidget* tourWaitShown(QWidget* root, const QString& name, int ms = 10000) {
  QWidget* found = nullptr;
  waitUntil([&] { return (found = tourShown(root, name)) != nullptr; }, ms);
  return found;
}

// The chat page the shell shows now.
inline ChatPage* shownChatPage(QWidget* root) {
  ChatPage* shown = nullptr;
  for (ChatPage* page : root->findChildren<ChatPage*>()) {
    if (shownOnScreen(page)) shown = page;
  }
  return shown;
}

// A new chat from the rail, its models in.
inline ChatPage* openNewChat(TourApp& tour) {
  tour.backToChat();
  drive::click(tour.railButton(QStringLiteral("Create Chat")));
  ChatPage* page = nullptr;
  waitUntil([&] {
    page = shownChatPage(tour.root());
    return page && page->modelsRequested() && !page->isLoadingModels() && page->messages().isEmpty();
  }, 10000);
  return page;
}

// Opens the conversation from the history panel, as a person does, and closes the panel again;
// answers the chat page once its messages are in.
inline ChatPage* openConversation(TourApp& tour, const QString& title) {
  tour.backToChat();
  ChatShellPage* shell = tour.shell();
  QWidget* toggle = tourWaitShown(tour.root(), QStringLiteral("chat-shell-history"));
  if (!toggle) return nullptr;
  if (!shell->isHistoryOpen()) drive::click(toggle);
  QListView* list = nullptr;
  QModelIndex row;
  waitUntil([&] {
    list = qobject_cast<QListView*>(tourShown(tour.root(), QStringLiteral("session-history-list")));
    for (int i = 0; list && list->model() && i < list->model()->rowCount(); ++i) {
      if (list->model()->index(i, 0).data().toString() == title) row = list->model()->index(i, 0);
    }
    return row.isValid();
  }, 10000);
  if (!row.isValid()) return nullptr;
  for (int i = 0; i < 50 && !list->viewport()->rect().contains(list->visualRect(row)); ++i) {
    drive::wheel(list->viewport(), list->visualRect(row).top() < 0 ? 1 : -1);
  }
  drive::click(list->viewport(), list->visualRect(row).center());
  if (shell->isHistoryOpen()) drive::click(toggle);
  ChatPage* page = nullptr;
  waitUntil([&] {
    page = shownChatPage(tour.root());
    return page && !page->isLoadingMessages() && !page->messages().isEmpty();
  }, 10000);
  return page;
}

// Switches the organisation through the menu, by the entry's title or the organisation's id.
inline bool switchOrganization(TourApp& tour, const QString& titleOrId) {
  tour.backToChat();
  QWidget* menuButton = tourWaitShown(tour.root(), QStringLiteral("desktop-organization-menu-button"));
  if (!menuButton) return false;
  drive::click(menuButton);
  QWidget* entry = nullptr;
  if (!waitUntil([&] {
        for (QWidget* w : tour.root()->findChildren<QWidget*>(QStringLiteral("desktop-organization-entry"))) {
          if (w->isVisible() && (w->accessibleName().startsWith(titleOrId + QStringLiteral(",")) ||
                                 w->property("orgId").toString() == titleOrId)) {
            entry = w;
          }
        }
        return entry != nullptr;
      })) {
    return false;
  }
  const QString orgId = entry->property("orgId").toString();
  drive::scrollIntoView(entry);
  drive::click(entry);
  return waitUntil([&] { return tour.app().authSession().currentOrgId() == orgId; }, 10000);
}

// A row of the composer's "Add content" sheet ("chat-page-scan-object", a prompt category...).
inline bool pressAddContentRow(TourApp& tour, const QString& row) {
  QWidget* attach = tourWaitShown(tour.root(), QStringLiteral("chat-page-attach"));
  if (!attach) return false;
  drive::click(attach);
  QWidget* target = tourWaitShown(tour.root(), row);
  if (!target) return false;
  drive::scrollIntoView(target);
  drive::click(target);
  return true;
}

// Chooses a model with a live voice in the model sheet (the free automatic one has none).
inline bool chooseVoiceModel(TourApp& tour) {
  QWidget* pill = tourWaitShown(tour.root(), QStringLiteral("chat-page-model-picker"));
  if (!pill) return false;
  drive::click(pill);
  QWidget* option = nullptr;
  waitUntil([&] {
    for (QWidget* w : tour.root()->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (shownOnScreen(w) && w->isEnabled() && name.startsWith(QStringLiteral("chat-page-model-option-")) &&
          name != QStringLiteral("chat-page-model-option-flagship") && !name.contains(QStringLiteral("auto"))) {
        option = w;
        return true;
      }
    }
    return false;
  });
  if (!option) return false;
  drive::scrollIntoView(option);
  drive::click(option);
  return waitUntil([&] { return !tourShown(tour.root(), QStringLiteral("chat-page-model-sheet")); });
}

// The first generated image of the conversation shown.
inline QWidget* shownMarkdownImage(QWidget* root) {
  for (MarkdownImage* image : root->findChildren<MarkdownImage*>()) {
    if (shownOnScreen(image)) return image;
  }
  return nullptr;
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
