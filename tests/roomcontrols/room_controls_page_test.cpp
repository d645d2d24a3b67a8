// The room controls page as a person uses it: opened on a navigator, read, clicked.

#include <QLocale>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "tests/roomcontrols/room_controls_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;

class RoomControlsPageTest : public test::RoomControlsTest {
 protected:
  // The seeded team room: Researcher (running), Writer (queued, not ready), Reviewer.
  test::StandInAgenticRoom& seeded() { return test::seedTeamRoom(env.platform.state(), labId); }
  // Reads only the first turn, in seeding order: index 0 is the Researcher's running run and index
  // 1 the Writer's queued one. Turns added later do not shift these.
  QString runOf(const test::StandInAgenticRoom& room, int index) const { return room.turns[0].runIds[index]; }
};

TEST_F(RoomControlsPageTest, ShowsEachAgentsModelAndWhetherItCanBeChanged) {
  // The same two models are offered to each member except "bare", which gets no entry at all, so
  // differences between the other fields come from the member and not from the offer.
  StandInJson offered = options({{"m-a", "Model A"}, {"m-b", "Model B"}});
  // One agent for each case: a current model no longer offered, a run in progress, an unavailable
  // agent, no options, a model that comes from a fixed binding, and a model with an empty name.
  test::StandInAgenticRoom& room = addTeamRoom(
      StandInJson::array({agent("old", "Old timer", model("m-old", "Old")),
                          agent("busy", "Busy one", model("m-a", "Model A")),
                          agent("down", "Not ready", model("m-a", "Model A"), "unavailable"),
                          agent("bare", "No options"),
                          agent("fixed", "Fixed", nullptr, "ready",
                                {{"kind", "fixed_binding"}, {"model", model("m-b", "Model B")}}),
                          agent("nameless", "Nameless", model("m-gone", ""))}),
      {{"old", offered}, {"busy", offered}, {"down", offered}, {"fixed", offered}, {"nameless", offered}});
  // The held turn keeps "busy" running while the page is read; that run is the only thing that
  // locks its field, as its model and options are otherwise in order.
  agentic().addHeldTurn(env.platform.state(), labId, room.roomId, "Work", {{"busy", "running"}});
  open(room);

  // Only agents, in roster order.
  EXPECT_EQ(memberTitles(), QStringList({"Old timer", "Busy one", "Not ready", "No options", "Fixed", "Nameless"}));
  // The option texts are in the form optionLabels gives, where " [disabled]" marks an entry that
  // cannot be picked. The value is the selected model's id, not its name.
  struct Expected {
    const char* participant;
    QStringList options;
    QVariant value;
    bool choosable;
  };
  // A current model missing from the offer is put first as a disabled entry: "old" holds m-old,
  // the offer is m-a and m-b, so three labels result and the field stays choosable. "down" has the
  // same options as "busy" but is locked by its status. "fixed" has no member model and takes m-b
  // from its binding. "nameless" has an empty name, so its id m-gone is shown instead.
  const Expected expected[] = {
      {"old", {"Old · Unavailable [disabled]", "Model A", "Model B"}, QString("m-old"), true},
      {"busy", {"Model A", "Model B"}, QString("m-a"), false},
      {"down", {"Model A", "Model B"}, QString("m-a"), false},
      // The room's session model, which nothing offers to this member.
      {"bare", {"Auto (Free) · Unavailable [disabled]"}, QString("vorlix-auto-free"), false},
      {"fixed", {"Model A", "Model B"}, QString("m-b"), true},
      {"nameless", {"m-gone · Unavailable [disabled]", "Model A", "Model B"}, QString("m-gone"), true},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.participant);
    ModalSelectField* f = field(e.participant);
    // The checks below dereference the field, so a missing one has to end the test here.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->label(), "Model");
    EXPECT_EQ(optionLabels(f), e.options);
    EXPECT_EQ(f->value(), e.value);
    EXPECT_EQ(f->isFieldEnabled(), e.choosable);
  }
  // The closed field carries the unavailable mark too, but without the [disabled] suffix of the
  // option list.
  EXPECT_EQ(field("old")->selectedLabel(), "Old · Unavailable");
  // A field that cannot be chosen does not open.
  click(field("busy")->anchor());
  EXPECT_FALSE(field("busy")->isMenuOpen());
}

TEST_F(RoomControlsPageTest, OutsideATeamRoomModelsAreReadOnly) {
  // The last argument, false, is what sets this room apart from the team rooms of the other tests.
  // "named" is still offered a model, so the missing field below cannot be put down to an empty
  // offer.
  test::StandInAgenticRoom& room = addTeamRoom(
      StandInJson::array({agent("named", "Named", model("m-a", "Model A")), agent("idonly", "Id only", model("m-x", "")),
                          agent("none", "Nothing known")}),
      {{"named", options({{"m-a", "Model A"}})}}, false);
  // The room's session model stands in for a member without a model of its own, as "bare" shows in
  // the test above. It has to go for "none" to have nothing to show.
  room.sessionModel.reset();
  open(room);
  EXPECT_EQ(memberTitles(), QStringList({"Named", "Id only", "Nothing known"}));
  EXPECT_EQ(field("named"), nullptr);
  // The line falls back in steps: the model's name, then its id when the name is empty, then a
  // dash when no model is known.
  EXPECT_EQ(modelLine("named"), "Model A");
  EXPECT_EQ(modelLine("idonly"), "m-x");
  EXPECT_EQ(modelLine("none"), "—");
}

TEST_F(RoomControlsPageTest, ChoosingAModelChangesItAndReloads) {
  test::StandInAgenticRoom& room = seeded();
  open(room);
  const int version = room.version;
  ASSERT_EQ(field("participant-reviewer")->selectedLabel(), "Claude Sonnet 4.5");
  // Left empty until the callback runs. An empty optional equals no number, so a callback that
  // never came fails the comparison below.
  std::optional<int> loadsWhenChanged;
  onChanged = [&] { loadsWhenChanged = server().countOf("GET", "/api/chat/rooms/" + room.roomId + "/members"); };
  const int loadsBefore = server().countOf("GET", "/api/chat/rooms/" + room.roomId + "/members");

  choose("participant-reviewer", "GPT-4o mini");
  // Both conditions are needed: the count goes up before the reload, and the page stays busy until
  // the reload is done.
  ASSERT_TRUE(test::waitUntil([&] { return changes == 1 && !page->isBusy(); }));
  const test::StandInRequest* sent =
      server().lastRequest("PATCH", "/api/chat/rooms/" + room.roomId + "/members/participant-reviewer");
  ASSERT_NE(sent, nullptr);
  // The whole body is compared, so an additional key would fail as well. The version is the one
  // the page loaded: if that was 4, the request carries 4 and the reloaded controls show 5.
  EXPECT_EQ(sent->json, StandInJson({{"logicalModelId", "gpt-4o-mini"},
                                     {"threadId", room.threadId.toStdString()},
                                     {"expectedRoomVersion", version}}));
  // The callback came after the change and before the reload that shows it.
  EXPECT_EQ(loadsWhenChanged, loadsBefore);
  // Exactly one reload follows a change. This page is opened without a short timer interval, so no
  // quick periodic load is added to the count.
  EXPECT_EQ(server().countOf("GET", "/api/chat/rooms/" + room.roomId + "/members"), loadsBefore + 1);
  EXPECT_EQ(field("participant-reviewer")->selectedLabel(), "GPT-4o mini");
  EXPECT_EQ(page->controls()->at("version"), version + 1);
  EXPECT_EQ(errorLine(), "");
  // Checked again after the reload, which must not report a second change.
  EXPECT_EQ(changes, 1);
}

TEST_F(RoomControlsPageTest, ARefusedChangeShowsTheServersMessageAndTheNextLoadTheServersModel) {
  test::StandInAgenticRoom& room = seeded();
  open(room);
  // Someone else moved the reviewer meanwhile.
  room.roster[3]["memberModel"] = model("vorlix-auto-free", "Auto (Free)");
  // The page still holds the version from its load, so its next change carries a number the server
  // no longer accepts. Without this step the change would go through.
  ++room.version;

  choose("participant-reviewer", "GPT-4o mini");
  // A refused change leaves the count at 0, so the wait is on the error line.
  ASSERT_TRUE(test::waitUntil([&] { return !errorLine().isEmpty() && !page->isBusy(); }));
  EXPECT_EQ(errorLine(), "The room changed while you were choosing. Try again.");
  EXPECT_EQ(changes, 0);
  // The last controls stay under the error line.
  EXPECT_EQ(memberTitles(), QStringList({"Researcher", "Writer", "Reviewer"}));
  // Neither the refused choice nor the server's new model is shown but the model of the last load,
  // which also tells that a refusal does not start a reload.
  EXPECT_EQ(field("participant-reviewer")->selectedLabel(), "Claude Sonnet 4.5");

  refreshByHand();
  EXPECT_EQ(errorLine(), "");
  EXPECT_EQ(field("participant-reviewer")->selectedLabel(), "Auto (Free)");
}

TEST_F(RoomControlsPageTest, ActiveTasksAreListedInOrderWithTheirState) {
  test::StandInAgenticRoom& room = seeded();
  // The final true makes this turn's run already ended, so it must not appear among the active
  // tasks.
  const QString finished = agentic().addTurn(env.platform.state(), labId, room.roomId, "Done already", true).runId;
  const QString late = agentic().addHeldTurn(env.platform.state(), labId, room.roomId, "Later", {{"participant-reviewer", "queued"}})[0];
  // Set before the page opens, so the first load already brings this state and no click is
  // involved.
  agentic().run(labId, late)->status = "cancel_requested";
  open(room);

  // The seeded turn's two runs come first and the later turn's run last; the finished run in
  // between is left out.
  EXPECT_EQ(runIds(), QStringList({runOf(room, 0), runOf(room, 1), late}));
  EXPECT_EQ(runCard(finished), nullptr);
  EXPECT_EQ(runState(runOf(room, 0)), "Running");
  EXPECT_EQ(runState(runOf(room, 1)), "Queued");
  EXPECT_EQ(runState(late), "Cancellation requested; waiting for confirmation");
  ASSERT_NE(cancelButton(runOf(room, 0)), nullptr);
  EXPECT_EQ(cancelButton(runOf(room, 0))->text(), "Cancel task");
  EXPECT_TRUE(cancelButton(runOf(room, 0))->isEnabled());
  // A run whose cancellation is already requested has no button at all, rather than a disabled
  // one.
  EXPECT_EQ(cancelButton(late), nullptr);
  // Every member with an active run waits for it.
  EXPECT_FALSE(field("participant-researcher")->isFieldEnabled());
  // The reviewer's only active run is the one waiting for its cancellation, so such a run still
  // locks the member's model.
  EXPECT_FALSE(field("participant-reviewer")->isFieldEnabled());
}

TEST_F(RoomControlsPageTest, ReloadsUpdateTheCardsInPlaceAndLeaveAnOpenMenuOpen) {
  test::StandInAgenticRoom& room = seeded();
  open(room);
  // A QPointer turns null when its widget is deleted. If a reload rebuilt a card, the comparison
  // below would fail even if the new card got the old address.
  QPointer<QWidget> reviewer = memberCard("participant-reviewer");
  QPointer<QWidget> firstRun = runCard(runOf(room, 0));
  QPointer<QWidget> secondRun = runCard(runOf(room, 1));
  ASSERT_TRUE(reviewer && firstRun && secondRun);
  ModalSelectField* menu = field("participant-reviewer");
  ASSERT_TRUE(menu->isFieldEnabled());
  click(menu->anchor());
  ASSERT_TRUE(test::waitUntil([menu] { return menu->isMenuOpen(); }));
  // The periodic reloads while the menu is open.
  for (int i = 0; i < 5; ++i) {
    // A request is counted when it reaches the server, while the page may still be waiting for the
    // answer. Each round therefore waits for a higher count and for the load to end, so that the
    // reply has been applied before the next round.
    const int before = server().countOf("GET", "/api/chat/rooms/" + roomOf() + "/members");
    page->refresh();
    ASSERT_TRUE(test::waitUntil([&] {
      return server().countOf("GET", "/api/chat/rooms/" + roomOf() + "/members") > before && !page->isLoading();
    }));
  }
  EXPECT_TRUE(menu->isMenuOpen());
  EXPECT_EQ(memberCard("participant-reviewer"), reviewer.data());
  // The same field object must remain, as an open menu belongs to the field it was opened from.
  EXPECT_EQ(field("participant-reviewer"), menu);
  EXPECT_EQ(runCard(runOf(room, 0)), firstRun.data());
  // Closes the menu without choosing, so no model change mixes with the run ending below.
  test::drive::keys(QStringLiteral("Escape"));
  ASSERT_TRUE(test::waitUntil([menu] { return !menu->isMenuOpen(); }));
  // A run that ended leaves; the other keeps its card.
  agentic().cancel(labId, runOf(room, 0));
  refreshByHand();
  EXPECT_EQ(runIds(), QStringList({runOf(room, 1)}));
  EXPECT_EQ(runCard(runOf(room, 0)), nullptr);
  // Removing the first card must not rebuild the one after it.
  EXPECT_EQ(runCard(runOf(room, 1)), secondRun.data());
  EXPECT_EQ(memberCard("participant-reviewer"), reviewer.data());
}

TEST_F(RoomControlsPageTest, ACancellationTheServerAcceptsShowsTheWaitingTextAtOnce) {
  test::StandInAgenticRoom& room = seeded();
  // With this course the server accepts the cancellation but keeps the run active until the test
  // ends it, which leaves time to see the waiting state.
  agentic().run(labId, runOf(room, 0))->cancelCourse = test::StandInCancelCourse::held;
  open(room);
  // What the page shows when the server has accepted, before the reload.
  QString stateWhenChanged;
  // Starts as true, so that a callback that never runs fails the check below.
  bool buttonWhenChanged = true;
  // The widgets are read inside the callback because the reload that follows would hide whether
  // the page had updated them by itself.
  onChanged = [&] {
    stateWhenChanged = runState(runOf(room, 0));
    buttonWhenChanged = cancelButton(runOf(room, 0)) != nullptr;
  };
  click(cancelButton(runOf(room, 0)));
  ASSERT_TRUE(test::waitUntil([&] { return changes == 1 && !page->isBusy(); }));
  EXPECT_EQ(server().countOf("POST", "/api/chat/runs/" + runOf(room, 0) + "/cancel"), 1);
  EXPECT_EQ(stateWhenChanged, "Cancellation requested; waiting for confirmation");
  EXPECT_FALSE(buttonWhenChanged);
  // Still so after the reload, until the server reports the run ended.
  EXPECT_EQ(runState(runOf(room, 0)), "Cancellation requested; waiting for confirmation");
  EXPECT_EQ(cancelButton(runOf(room, 0)), nullptr);
  agentic().cancel(labId, runOf(room, 0));
  refreshByHand();
  EXPECT_EQ(runIds(), QStringList({runOf(room, 1)}));
  // The researcher's field was locked by this run alone and opens again once it is gone.
  EXPECT_TRUE(field("participant-researcher")->isFieldEnabled());
}

TEST_F(RoomControlsPageTest, ARunEndedByTheCancelLeavesWithTheNextLoad) {
  // The run may end with the cancel itself or only when the turns are next loaded. The page must
  // come to the same result for both.
  for (const auto course : {test::StandInCancelCourse::atOnce, test::StandInCancelCourse::onNextTurnsLoad}) {
    SCOPED_TRACE(static_cast<int>(course));
    // The count runs on through the whole test, so without the reset the second round's wait for 1
    // could not be met.
    changes = 0;
    test::StandInAgenticRoom& room = seeded();
    agentic().run(labId, runOf(room, 1))->cancelCourse = course;
    open(room);
    click(cancelButton(runOf(room, 1)));
    ASSERT_TRUE(test::waitUntil([&] { return changes == 1 && !page->isBusy(); }));
    // The queued run was cancelled, so the running one at index 0 is what remains.
    EXPECT_EQ(runIds(), QStringList({runOf(room, 0)}));
    EXPECT_EQ(errorLine(), "");
  }
}

TEST_F(RoomControlsPageTest, AnUnconfirmedCancellationShowsItsCode) {
  test::StandInAgenticRoom& room = seeded();
  open(room);
  // The reply is a success that still reports the run as "running", so the page cannot take it as
  // a confirmed cancellation.
  server().reply("POST", "/api/chat/runs/{run}/cancel", StandInReply::json({{"runId", runOf(room, 0).toStdString()}, {"status", "running"}}));
  click(cancelButton(runOf(room, 0)));
  ASSERT_TRUE(test::waitUntil([&] { return !errorLine().isEmpty() && !page->isBusy(); }));
  EXPECT_EQ(errorLine(), "run_cancel_unconfirmed");
  EXPECT_EQ(changes, 0);
  // The run goes back to its earlier state with a working button, so the person can try again.
  EXPECT_EQ(runState(runOf(room, 0)), "Running");
  ASSERT_NE(cancelButton(runOf(room, 0)), nullptr);
  EXPECT_TRUE(cancelButton(runOf(room, 0))->isEnabled());
}

TEST_F(RoomControlsPageTest, AMalformedMembersReplyFailsTheLoad) {
  test::StandInAgenticRoom& room = seeded();
  // The option has an id but no displayName, which is enough to fail the whole load.
  server().reply("GET", "/api/chat/rooms/{room}/members",
                 StandInReply::json(StandInJson::parse(R"({"modelOptions":{"participant-reviewer":[{"id":"m-a"}]}})")));
  open(room);
  EXPECT_EQ(errorLine(), "agentic_chat_projection_failed");
  // No load has succeeded yet, so there are no earlier controls to keep under the error.
  EXPECT_EQ(content(), nullptr);
  EXPECT_FALSE(progressShown());

  // A good load clears the error; a bad one later keeps what was shown.
  server().removeRoute("GET", "/api/chat/rooms/{room}/members");
  test::registerAgenticRoutes(server(), env.platform.state());
  refreshByHand();
  EXPECT_EQ(errorLine(), "");
  ASSERT_NE(content(), nullptr);
  // Here the member's options are the string "y" where a list is expected.
  server().reply("GET", "/api/chat/rooms/{room}/members", StandInReply::json({{"modelOptions", {{"x", "y"}}}}));
  refreshByHand();
  EXPECT_EQ(errorLine(), "agentic_chat_projection_failed");
  EXPECT_EQ(memberTitles(), QStringList({"Researcher", "Writer", "Reviewer"}));
}

TEST_F(RoomControlsPageTest, AnIdThatIsNotAgenticShowsInvalidSessionWhileTheTimerKeepsTrying) {
  // Clears what setting up has sent, so the count at the end covers this page alone.
  server().clearRequests();
  open("native-abc", std::chrono::milliseconds(10));
  EXPECT_EQ(errorLine(), "invalid_session");
  EXPECT_EQ(content(), nullptr);
  EXPECT_FALSE(progressShown());
  int ticks = 0;
  // Counts the page's own timer. Three ticks show that it is still running, and the unchanged
  // request count shows that none of them reached the server.
  QObject::connect(page->findChild<QTimer*>(), &QTimer::timeout, page, [&] { ++ticks; });
  ASSERT_TRUE(test::waitUntil([&] { return ticks >= 3; }));
  EXPECT_TRUE(page->isPolling());
  EXPECT_EQ(errorLine(), "invalid_session");
  EXPECT_EQ(chatRequests(), 0);
}

TEST_F(RoomControlsPageTest, TheTimerReloadsTheControls) {
  test::StandInAgenticRoom& room = seeded();
  open(room, std::chrono::milliseconds(20));
  const QString path = "/api/chat/rooms/" + room.roomId + "/members";
  const int before = server().countOf("GET", path);
  // Index 3 although the Reviewer is the third title: the roster also holds an entry the page does
  // not list as an agent.
  room.roster[3]["memberModel"] = model("gpt-4o-mini", "GPT-4o mini");
  // Nothing is clicked or refreshed here, so only the timer can bring the new model in.
  ASSERT_TRUE(test::waitUntil([&] { return field("participant-reviewer")->selectedLabel() == "GPT-4o mini"; }));
  // Not an exact number, because the timer may load more than once before the wait ends.
  EXPECT_GT(server().countOf("GET", path), before);
}

TEST_F(RoomControlsPageTest, SwitchingTheOrganisationEmptiesThePageAndStopsIt) {
  test::StandInAgenticRoom& room = seeded();
  open(room, std::chrono::milliseconds(20));
  ASSERT_NE(content(), nullptr);
  test::await(env.session->switchOrg(env.personalOrgId));
  // Waits for the controls to be dropped and for the error line, as the page reacts to the switch
  // on its own.
  ASSERT_TRUE(test::waitUntil([&] { return !page->controls() && errorLine() == "request_scope_changed"; }));
  EXPECT_EQ(content(), nullptr);
  EXPECT_FALSE(page->isPolling());
  // A load may have been under way at the switch. It has to end before requests are counted, or it
  // could blur the comparison below.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  const int sent = chatRequests();
  // Nothing a person does brings it back, and nothing more is asked.
  click(page->refreshButton());
  EXPECT_EQ(errorLine(), "request_scope_changed");
  EXPECT_EQ(content(), nullptr);
  EXPECT_EQ(chatRequests(), sent);
  EXPECT_FALSE(page->isPolling());
}

TEST_F(RoomControlsPageTest, WhileASlowChangeRunsTheTimerSendsNoLoad) {
  test::StandInAgenticRoom& room = seeded();
  agentic().holdMemberChanges = true;
  open(room, std::chrono::milliseconds(10));
  const QString path = "/api/chat/rooms/" + room.roomId;
  int ticks = 0;
  QObject::connect(page->findChild<QTimer*>(), &QTimer::timeout, page, [&] { ++ticks; });

  choose("participant-reviewer", "GPT-4o mini");
  ASSERT_TRUE(server().waitForRequests("PATCH", path + "/members/participant-reviewer"));
  ASSERT_TRUE(page->isBusy());
  // A load begun before the change may still be running; its requests must be in the count taken
  // next.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  const int loads = server().countOf("GET", path);
  const int ticksBefore = ticks;
  // Three more ticks must pass while the change is held, otherwise an unchanged count would only
  // mean that the timer had not fired.
  ASSERT_TRUE(test::waitUntil([&] { return ticks >= ticksBefore + 3; }));
  EXPECT_EQ(server().countOf("GET", path), loads);
  EXPECT_FALSE(page->refreshButton()->isEnabled());
  EXPECT_FALSE(field("participant-reviewer")->isFieldEnabled());
  EXPECT_TRUE(progressShown());

  std::optional<int> loadsWhenChanged;
  onChanged = [&] { loadsWhenChanged = server().countOf("GET", path); };
  agentic().releaseMemberChanges();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy(); }));
  // Still the count from before the release, so the callback comes ahead of the reload.
  EXPECT_EQ(loadsWhenChanged, loads);
  EXPECT_GT(server().countOf("GET", path), loads);
  EXPECT_TRUE(page->refreshButton()->isEnabled());
  EXPECT_EQ(field("participant-reviewer")->selectedLabel(), "GPT-4o mini");
}

TEST_F(RoomControlsPageTest, ClosingThePageEndsItsReloads) {
  test::StandInAgenticRoom& room = seeded();
  open(room, std::chrono::milliseconds(10));
  // A reload is on its way when the page goes.
  auto channel = std::make_shared<test::StandInStreamChannel>();
  // The members answer stays open until the test finishes the channel, which leaves the reload
  // unfinished while the page is closed.
  server().route("GET", "/api/chat/rooms/{room}/members", [channel](const test::StandInRequest&) {
    return StandInReply::chunked({}, 200, "application/json").withChannel(channel);
  });
  const QString path = "/api/chat/rooms/" + room.roomId + "/members";
  const int before = server().countOf("GET", path);
  // One request beyond the earlier count is the one that got the held answer.
  ASSERT_TRUE(server().waitForRequests("GET", path, before + 1));
  QPointer<RoomControlsPage> gone(page);
  ASSERT_TRUE(ui->navigator->pop());
  ASSERT_TRUE(test::waitUntil([&] { return gone.isNull(); }));
  // The fixture's pointer would otherwise still point at the deleted page.
  page = nullptr;
  // A complete, valid answer, so the test covers a normal result arriving after its page is gone.
  channel->sendChunk(R"({"modelOptions":{}})");
  channel->finish();
  const int sent = chatRequests();
  // The answer lands on nothing, and the timer went with the page.
  ASSERT_TRUE(test::waitUntil([&] { return channel->isClosed(); }));
  EXPECT_EQ(chatRequests(), sent);
}

TEST_F(RoomControlsPageTest, TextsFollowTheLocalesLanguage) {
  test::StandInAgenticRoom& room = seeded();
  // Held, so that the waiting text is still there to read after the reload further down.
  agentic().run(labId, runOf(room, 0))->cancelCourse = test::StandInCancelCourse::held;
  open(room);
  auto* bar = page->findChild<AppBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->title(), "Models and tasks");
  EXPECT_EQ(page->refreshButton()->toolTip(), "Refresh");

  // Set on the window: Qt passes a locale on to child widgets that have none of their own, and the
  // page picks it up while open.
  ui->window->setLocale(QLocale(QLocale::Chinese, QLocale::Taiwan));
  ASSERT_TRUE(test::waitUntil([&] { return bar->title() == "模型与任务"; }));
  EXPECT_EQ(page->refreshButton()->toolTip(), "刷新");
  EXPECT_EQ(content()->findChild<QLabel*>("room-controls-members-heading")->text(), "成员模型");
  EXPECT_EQ(content()->findChild<QLabel*>("room-controls-runs-heading")->text(), "进行中的任务");
  EXPECT_EQ(field("participant-reviewer")->label(), "模型");
  // The researcher's current model is not offered, so it comes first, and its unavailable mark is
  // translated while the model's name is not.
  EXPECT_EQ(optionLabels(field("participant-researcher")).first(), "GPT-4 Turbo · 已不可用 [disabled]");
  EXPECT_EQ(runState(runOf(room, 0)), "执行中");
  EXPECT_EQ(runState(runOf(room, 1)), "排队中");
  EXPECT_EQ(cancelButton(runOf(room, 0))->text(), "取消任务");

  click(cancelButton(runOf(room, 0)));
  ASSERT_TRUE(test::waitUntil([&] { return changes == 1 && !page->isBusy(); }));
  EXPECT_EQ(runState(runOf(room, 0)), "正在取消，等待服务端确认");
  agentic().cancel(labId, runOf(room, 0));
  // Both seeded runs have to end before the text for an empty list can appear.
  agentic().cancel(labId, runOf(room, 1));
  refreshByHand();
  EXPECT_EQ(content()->findChild<QLabel*>("room-controls-no-runs")->text(), "暂无进行中的任务");
}

}  // namespace
}  // namespace vorlix
