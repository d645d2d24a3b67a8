#pragma once
// The demo account in "Agent Lab" with a chat service, a shown window whose navigator the room
// controls page is pushed on, and readers of what the page shows.

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/chat/room_controls_page.h"
#include "app/platform/page_scaffold.h"
#include "tests/agentic/agentic_fixture.h"
#include "tests/scaffold/scaffold_test_window.h"

namespace vorlix::test {

class RoomControlsTest : public AgenticTest {
 protected:
  void TearDown() override {
    page = nullptr;
    ui.reset();
  }

  // A team room whose agents are offered the given options; the roster holds a user and these
  // agent members (JSON objects).
  StandInAgenticRoom& addTeamRoom(const StandInJson& agents, const StandInJson& options, bool team = true) {
    StandInAgenticRoom& room = agentic().addRoom(env.platform.state(), labId, QStringLiteral("Team"));
    room.shape = team ? QStringLiteral("team") : QStringLiteral("direct");
    room.roster = StandInJson::array({{{"kind", "user"}, {"participantId", "participant-user"}, {"displayName", "You"}}});
    for (const StandInJson& agent : agents) room.roster.push_back(agent);
    room.modelOptions = options;
    return room;
  }

  // An agent member: its own model (null for none), readiness and model policy.
  static StandInJson agent(const char* id, const char* name, StandInJson memberModel = nullptr,
                           const char* readiness = "ready", StandInJson policy = {{"kind", "member_choice"}}) {
    return {{"kind", "agent"},
            {"participantId", id},
            {"displayName", name},
            {"memberModel", memberModel},
            {"agent", {{"binding", {{"modelPolicy", policy}}}, {"readiness", {{"status", readiness}}}}}};
  }
  static StandInJson model(const char* id, const char* name) { return {{"logicalModelId", id}, {"displayName", name}}; }
  static StandInJson options(std::initializer_list<std::pair<const char*, const char*>> entries) {
    StandInJson list = StandInJson::array();
    for (const auto& [id, name] : entries) list.push_back({{"id", id}, {"displayName", name}});
    return list;
  }

  // Opens the page on the window's navigator, as the chat page does, and waits for its first
  // load to end.
  void open(const QString& conversationId, std::chrono::milliseconds interval = std::chrono::hours(1),
            bool waitForLoad = true) {
    ui = std::make_unique<ScaffoldTestWindow>(QSize(1100, 900));
    ui->show();
    page = openRoomControlsPage(ui->home, *service, conversationId, [this] {
      ++changes;
      if (onChanged) onChanged();
    }, interval);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(ui->navigator->currentRoute()->entry(), page);
    if (waitForLoad) {
      ASSERT_TRUE(waitUntil([&] { return page->controls() || page->errorText(); }));
    }
  }
  void open(const StandInAgenticRoom& room, std::chrono::milliseconds interval = std::chrono::hours(1)) {
    open(idOf(room), interval);
  }

  // Clicks Refresh and waits until the load it started has ended.
  void refreshByHand() {
    const int before = server().countOf("GET", "/api/chat/rooms/" + roomOf() + "/members");
    click(page->refreshButton());
    ASSERT_TRUE(waitUntil([&] {
      return server().countOf("GET", "/api/chat/rooms/" + roomOf() + "/members") > before && !page->isLoading();
    }));
  }
  QString roomOf() const { return page->conversationId().section(QLatin1Char(':'), 1, 1); }

  // ---- what is shown ----
  QWidget* content() const { return page->findChild<QWidget*>(QStringLiteral("room-controls-content")); }
  QWidget* memberCard(const QString& participantId) const {
    QWidget* shown = content();
    return shown ? shown->findChild<QWidget*>(QStringLiteral("room-controls-member-") + participantId) : nullptr;
  }
  ModalSelectField* field(const QString& participantId) const {
    QWidget* card = memberCard(participantId);
    return card ? card->findChild<ModalSelectField*>(QStringLiteral("room-controls-model")) : nullptr;
  }
  QString modelLine(const QString& participantId) const {
    QWidget* card = memberCard(participantId);
    auto* label = card ? card->findChild<QLabel*>(QStringLiteral("room-controls-model-text")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
  QStringList memberTitles() const {
    QStringList titles;
    if (QWidget* shown = content()) {
      for (auto* label : shown->findChildren<QLabel*>(QStringLiteral("room-controls-member-title"))) titles << label->text();
    }
    return titles;
  }
  QWidget* runCard(const QString& runId) const {
    QWidget* shown = content();
    return shown ? shown->findChild<QWidget*>(QStringLiteral("room-controls-run-") + runId) : nullptr;
  }
  QStringList runIds() const {
    QStringList ids;
    if (QWidget* shown = content()) {
      for (auto* label : shown->findChildren<QLabel*>(QStringLiteral("room-controls-run-id"))) ids << label->text();
    }
    return ids;
  }
  QString runState(const QString& runId) const {
    QWidget* card = runCard(runId);
    auto* label = card ? card->findChild<QLabel*>(QStringLiteral("room-controls-run-state")) : nullptr;
    return label ? label->text() : QStringLiteral("<none>");
  }
  QAbstractButton* cancelButton(const QString& runId) const {
    // The button a person can press: a run that cannot be cancelled shows none.
    QWidget* card = runCard(runId);
    auto* button = card ? card->findChild<QAbstractButton*>(QStringLiteral("room-controls-cancel")) : nullptr;
    return button && !button->isHidden() ? button : nullptr;
  }
  QString errorLine() const {
    auto* label = page->findChild<QLabel*>(QStringLiteral("room-controls-error"));
    return label && label->isVisible() ? label->text() : QString();
  }
  bool progressShown() const { return page->findChild<QProgressBar*>(QStringLiteral("room-controls-progress"))->isVisible(); }
  QStringList optionLabels(const ModalSelectField* f) const {
    QStringList labels;
    for (const ModalSelectOption& option : f->options()) labels << option.label + (option.enabled ? "" : " [disabled]");
    return labels;
  }

  // Clicks a control once it is laid out and shown, as a person sees it.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    // Pending layouts first: a control made by the last rebuild has no place of its own yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_TRUE(waitUntil([&] { return widget->isVisible() && !widget->rect().isEmpty(); }));
    ui->clickCentre(widget);
  }

  // Opens the member's field and clicks the option with that label.
  void choose(const QString& participantId, const QString& label) {
    ModalSelectField* f = field(participantId);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->isFieldEnabled());
    click(f->anchor());
    ASSERT_TRUE(f->isMenuOpen());
    for (QAbstractButton* item : f->menuItems()) {
      if (item->text() == label) {
        click(item);
        return;
      }
    }
    FAIL() << "no option " << label.toStdString();
  }

  // The requests the stand-in received to the chat back end's paths.
  int chatRequests() {
    int count = 0;
    for (const StandInRequest& request : server().requests()) count += request.path.startsWith("/api/chat/") ? 1 : 0;
    return count;
  }

  std::unique_ptr<ScaffoldTestWindow> ui;
  RoomControlsPage* page = nullptr;
  int changes = 0;
  std::function<void()> onChanged;
};

}  // namespace vorlix::test
