#include "app/features/studio/shared/tovaro/tovaro_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <functional>

#include "app/core/crypto.h"
#include "app/core/json/json.h"
#include "app/platform/system/temporary_files.h"
#include "tests/support/standin/image_routes.h"
#include "tests/tovaroservice/tovaro_service_fixture.h"

namespace vorlix {
namespace {

using test::Failure;
using test::failureOf;
using test::StandInFault;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;
using test::TovaroServiceTest;

// Does not throw for a body without a key. Two bodies lacking it would compare equal, so a test
// that compares keys should also check that a key is there.
QString bodyKey(const StandInRequest& request) { return jsonToQString(request.json.value("key", Json())); }

// ---- requests ----------------------------------------------------------------------------

TEST_F(TovaroServiceTest, EveryCallSendsTheOrganisationArgumentAndTheApiOriginAndEncodesIds) {
  // The argument wins over the client's own organisation header.
  const QString team = env.addTeamOrganization(QStringLiteral("Drama team"));
  // The client is signed in with the personal organisation as its own, so the team's id in the
  // header can only come from the argument.
  const TovaroSession session = test::await(service->session(team));
  EXPECT_EQ(session.orgId, team);
  EXPECT_EQ(session.models.value(QStringLiteral("video")).size(), 2);
  EXPECT_EQ(session.visualStyles.size(), 4u);
  const StandInRequest* request = server().lastRequest("GET", QStringLiteral("/api/studio/tovaro/session"));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->header("x-org-id"), team.toUtf8());
  EXPECT_EQ(request->header("origin"), env.platform.baseUrl().toString().toUtf8());
  // One value, not two: the argument has to replace the client's header. With both sent, the
  // server could pick either.
  EXPECT_EQ(request->headers.values("x-org-id").size(), 1);

  // An id from outside stays one path segment.
  const Failure missing = failureOf(service->project(org, QStringLiteral("a/b ?#%")));
  // No project has this id, so 404 is the expected answer; the request itself is what matters
  // here.
  EXPECT_EQ(missing.status, 404);
  const StandInRequest* get = server().lastRequest("GET");
  ASSERT_NE(get, nullptr);
  // The raw path is compared because a decoded one would hide the difference. Slash, space,
  // question mark, hash and percent sign become %2F, %20, %3F, %23 and %25. Left as they are, the
  // slash would begin another segment and the question mark a query.
  EXPECT_EQ(get->rawPath, QByteArray("/api/studio/tovaro/web/projects/a%2Fb%20%3F%23%25"));
  EXPECT_EQ(get->header("x-org-id"), org.toUtf8());
}

TEST_F(TovaroServiceTest, ProjectsAreListedByOffsetCreatedAndLoaded) {
  // With pages of two, the three projects take two calls: offset 0 gives One and Two with a next
  // offset of 2, and offset 2 gives Three with no next offset, which marks the end.
  studio().projectsPageSize = 2;
  for (const char* title : {"One", "Two", "Three"}) {
    studioOrg().addProject({{"title", title}, {"script", ""}, {"style", "cel-anime"}, {"ratio", "16:9"}, {"stage", 0},
                            {"shots", StandInJson::array()}, {"characters", StandInJson::array()},
                            {"scenes", StandInJson::array()}});
  }
  const TovaroProjectPage first = test::await(service->projects(org, 0));
  ASSERT_EQ(first.projects.size(), 2u);
  EXPECT_EQ(first.nextOffset, 2);
  const TovaroProjectPage last = test::await(service->projects(org, 2));
  ASSERT_EQ(last.projects.size(), 1u);
  EXPECT_EQ(last.projects[0].title(), QStringLiteral("Three"));
  EXPECT_FALSE(last.nextOffset.has_value());
  EXPECT_EQ(server().lastRequest("GET", QStringLiteral("/api/studio/tovaro/projects"))->queryValue(QStringLiteral("offset")),
            QStringLiteral("2"));

  const Json document = Json::parse(R"({"title":"New","script":"S","style":"cel-anime","ratio":"9:16","stage":0,
                                        "shots":[],"characters":[],"scenes":[]})");
  const TovaroProject created = test::await(service->create(org, document));
  EXPECT_EQ(created.version, 1);
  EXPECT_EQ(created.title(), QStringLiteral("New"));
  // The document is the whole body, with no wrapper around it and nothing added.
  EXPECT_EQ(server().lastRequest("POST", QStringLiteral("/api/studio/tovaro/projects"))->json, document);
  const TovaroProject loaded = test::await(service->project(org, created.id));
  EXPECT_EQ(loaded.id, created.id);
  EXPECT_TRUE(tovaroSame(loaded.document.value("ratio", Json()), Json("9:16")));
}

// ---- save --------------------------------------------------------------------------------

TEST_F(TovaroServiceTest, ASaveOvertakenByAnotherIsReloadedMergedAndWrittenOnceMore) {
  const TovaroProject loaded = simpleProject();
  // Another device renamed the project meanwhile.
  test::StandInTovaroProject* stored = studioOrg().project(loaded.id);
  // Changes the stored project behind the client's back. Raising the version along with the title
  // is what makes the client's copy out of date.
  stored->document["title"] = "Harbour at dawn";
  stored->version += 1;
  // Creating the project has already loaded it once, and that GET would spoil the count below.
  server().clearRequests();

  Json local = loaded.draft();
  local["script"] = "Night falls on the harbour.";
  // If the project was loaded at version 1, the server now holds 2. The PUT with 1 is refused, the
  // reload brings 2, the local script is merged into the renamed project, and the PUT with 2 is
  // stored as 3.
  const TovaroProject saved = test::await(service->save(org, loaded, local));

  const std::vector<StandInRequest> puts = sent("PUT", web(loaded.id));
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].json["version"], loaded.version);
  EXPECT_EQ(puts[1].json["version"], loaded.version + 1);
  EXPECT_EQ(sent("GET", web(loaded.id)).size(), 1u);
  // Both edits survive.
  EXPECT_EQ(saved.title(), QStringLiteral("Harbour at dawn"));
  EXPECT_EQ(jsonToQString(saved.document["script"]), QStringLiteral("Night falls on the harbour."));
  // Two steps up: one for the other device's change and one for this save. The refused PUT does
  // not count.
  EXPECT_EQ(saved.version, loaded.version + 2);
}

TEST_F(TovaroServiceTest, ASecondRefusalAfterTheReloadReachesTheCaller) {
  const TovaroProject loaded = simpleProject();
  server().clearRequests();
  // No count is given, so the fault also meets the second PUT. The detail text must be exactly
  // this one, as it is what makes the service reload and try again.
  server().injectFault("PUT", web(loaded.id),
                       StandInFault::httpError(409, {{"detail", "Project changed; reload before saving"}}));
  const Failure failure = failureOf(service->save(org, loaded, loaded.draft()));
  EXPECT_EQ(failure.status, 409);
  // The service reloads and repeats a single time. A project that keeps changing thus ends in an
  // error for the caller and not in an endless loop.
  EXPECT_EQ(sent("PUT", web(loaded.id)).size(), 2u);
  EXPECT_EQ(sent("GET", web(loaded.id)).size(), 1u);
}

TEST_F(TovaroServiceTest, OtherRefusalsOfASaveReachTheCaller) {
  const TovaroProject loaded = simpleProject();
  struct Case {
    const char* name;
    int status;
    StandInJson body;
  };
  // Near misses of the two refusals that the service answers by itself. A reload needs status 409
  // with the exact text under "detail". Leaving out the episode styles needs a 422 whose entries
  // all reject a style of an episode. The empty report has a case of its own because a check that
  // every entry matches would hold for a list with no entries.
  const std::vector<Case> cases = {
      {"another 409 text", 409, {{"detail", "Project changed on the server"}}},
      {"the text as an error, not a detail", 409, {{"error", "Project changed; reload before saving"}}},
      {"a 422 that also lists another error",
       422,
       {{"detail", StandInJson::array({{{"type", "extra_forbidden"}, {"loc", {"body", "episodes", 0, "style"}}},
                                       {{"type", "missing"}, {"loc", {"body", "title"}}}})}}},
      {"a 422 style report in the wrong place",
       422,
       {{"detail", StandInJson::array({{{"type", "extra_forbidden"}, {"loc", {"body", "shots", 0, "style"}}}})}}},
      {"an empty 422 report", 422, {{"detail", StandInJson::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().clearRequests();
    // The previous case's fault has no count and would still be in force, so it is removed before
    // the next one is set.
    server().clearFaults();
    server().injectFault("PUT", web(loaded.id), StandInFault::httpError(c.status, c.body));
    const Failure failure = failureOf(service->save(org, loaded, loaded.draft()));
    EXPECT_EQ(failure.kind, QStringLiteral("api"));
    EXPECT_EQ(failure.status, c.status);
    // One PUT and no GET: the service neither repeats the save nor reloads the project for these
    // answers.
    EXPECT_EQ(sent("PUT", web(loaded.id)).size(), 1u);
    EXPECT_EQ(sent("GET", web(loaded.id)).size(), 0u);
  }
}

TEST_F(TovaroServiceTest, AServerWithoutEpisodeStylesGetsTheEpisodesWithoutThemUnlessOneWouldBeLost) {
  studio().refuseEpisodeStyles = true;
  struct Case {
    const char* name;
    StandInJson styles;  // of episodes 1 and 2
    bool retried;
  };
  // A style may be left out when nothing is lost by it, that is when it equals the project's own
  // "cel-anime", is empty or is missing. "historical-cinematic" on episode 2 differs from the
  // project's style, so dropping it would change that episode without a word.
  const std::vector<Case> cases = {
      {"equal styles", {"cel-anime", "cel-anime"}, true},
      {"empty and missing styles", {"", nullptr}, true},
      {"one different style", {"cel-anime", "historical-cinematic"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInJson episodes = StandInJson::array();
    for (int n = 1; n <= 2; ++n) {
      StandInJson row = {{"number", n}, {"title", ""}, {"script", "S"}, {"stage", 0}, {"shots", StandInJson::array()}};
      // A null in the table leaves the member out altogether, which is a different input from the
      // empty text of the other episode.
      if (!c.styles[n - 1].is_null()) row["style"] = c.styles[n - 1];
      episodes.push_back(row);
    }
    // The server stored the project before it knew episode styles.
    StandInJson stored = {{"title", "Episodes"}, {"script", "S"}, {"style", "cel-anime"}, {"ratio", "16:9"},
                          {"stage", 0}, {"shots", StandInJson::array()}, {"characters", StandInJson::array()},
                          {"scenes", StandInJson::array()}, {"episodeNumber", 1},
                          {"episodes", StandInJson::array({{{"number", 1}, {"script", "S"}}, {{"number", 2}, {"script", "S"}}})}};
    const TovaroProject loaded = addProject(stored);
    Json local = loaded.draft();
    local["episodes"] = episodes;
    server().clearRequests();

    // The call is made through failureOf for both outcomes; an empty kind then means that the save
    // succeeded.
    const Failure failure = failureOf(service->save(org, loaded, local));
    const std::vector<StandInRequest> puts = sent("PUT", web(loaded.id));
    if (c.retried) {
      EXPECT_EQ(failure.kind, QString());
      ASSERT_EQ(puts.size(), 2u);
      // The refused PUT stored nothing, so the second one goes out with the same version and no
      // reload is needed.
      EXPECT_EQ(puts[1].json["version"], loaded.version);
      for (const StandInJson& row : puts[1].json["episodes"]) EXPECT_FALSE(row.contains("style"));
      // The project's own style stays in the body; just the episodes lose theirs.
      EXPECT_EQ(puts[1].json["style"], "cel-anime");
      EXPECT_EQ(studioOrg().project(loaded.id)->version, loaded.version + 1);
    } else {
      // The server's 422 is turned into this format error, so the caller can tell an outdated
      // server from an ordinary refusal. Nothing more is sent.
      EXPECT_EQ(failure.kind, QStringLiteral("format"));
      EXPECT_EQ(failure.message, QStringLiteral("episode_style_server_upgrade_required"));
      EXPECT_EQ(puts.size(), 1u);
    }
  }
}

// ---- submissions -------------------------------------------------------------------------

Json videoSpec() {
  // Parsed anew at each call, so a test may add a key to its copy without changing the spec that
  // is hashed elsewhere.
  return Json::parse(R"({"kind":"video","episodeNumber":1,"model":"standin-video","resolution":"720p",
                         "episodeVersionId":"original","mediaSelections":{},"shotId":1})");
}

TEST_F(TovaroServiceTest, ASubmissionKeepsItsKeyUnderTheHashOfItsInputsUntilTheServerTookIt) {
  // A second service with a time-out of 300 ms, on the same client and preferences as the
  // fixture's. The stored keys belong to the preferences and not to one service object.
  TovaroService shortService(*env.api, preferences, TovaroServiceTimings{300});
  const TovaroProject project = simpleProject();
  const QString path = web(project.id, QStringLiteral("/jobs"));
  // Worked out here independently of the service: the prefix, then the SHA-256 of the encoded list
  // of organisation, project id, project version and spec. A change to any of the four, or to
  // their order, gives another entry, and keys already stored would no longer be found.
  const QString entry = QStringLiteral("tovaro-submit:") +
                        sha256Hex(encodeJson(Json::array({jsonString(org), jsonString(project.id), project.version,
                                                          videoSpec()})));

  // The reply comes after the receive time-out: the outcome is unknown, the key stays.
  server().injectFault("POST", path, StandInFault::delay(3000, 1));
  // The fault holds back one reply for 3000 ms, ten times the time-out. The server may have taken
  // the job all the same, so dropping the key here could lead to the job being made and charged
  // twice.
  const Failure timedOut = failureOf(shortService.submit(org, project, videoSpec()));
  EXPECT_EQ(timedOut.message, QStringLiteral("Connection timed out"));
  EXPECT_EQ(entries(), QStringList{entry});
  const QString key = preferences.getString(entry).value_or(QString());
  EXPECT_FALSE(key.isEmpty());

  // The same request again sends the same key, and the key goes once the job is taken.
  const TovaroJob job = test::await(shortService.submit(org, project, videoSpec()));
  // The checks look at the first and the last request, so they hold for two or more.
  const std::vector<StandInRequest> posts = sent("POST", path);
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(bodyKey(posts.front()), key);
  EXPECT_EQ(bodyKey(posts.back()), key);
  EXPECT_EQ(posts.back().header("x-org-id"), org.toUtf8());
  // The job request goes as it is, with the key after it.
  Json expected = videoSpec();
  // Nothing but the key is added to the spec; the project's version goes into the hash and not
  // into the body.
  expected["key"] = jsonString(key);
  EXPECT_EQ(posts.back().json, expected);
  EXPECT_EQ(job.kind, QStringLiteral("video"));
  EXPECT_TRUE(entries().isEmpty());
  // Two requests with one key left one job on the server, which is what keeping the key is for.
  EXPECT_EQ(studioOrg().keyedJobs.size(), 1u);
}

TEST_F(TovaroServiceTest, ASubmissionOutlivesTheServiceThatStartedIt) {
  const TovaroProject project = simpleProject();
  const QString path = web(project.id, QStringLiteral("/jobs"));
  server().injectFault("POST", path, StandInFault::delay(100, 1));
  // The task starts running when it is made and is kept unawaited, so the service can be destroyed
  // while the request is out.
  QCoro::Task<TovaroJob> pending = service->submit(org, project, videoSpec());
  // Makes sure the request has reached the server before the service goes. Without this wait the
  // test might destroy it before anything was sent.
  ASSERT_TRUE(server().waitForRequests("POST", path));
  // The pages that held it are closed before the answer arrives.
  service.reset();
  // The rest of the task runs without its service, so it must not touch the service's members. It
  // still has to remove the stored key, which it can because the fixture owns the preferences and
  // keeps them alive.
  const TovaroJob job = test::await(std::move(pending));
  EXPECT_EQ(job.kind, QStringLiteral("video"));
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(TovaroServiceTest, ASaveThatRaisedTheVersionGivesTheSameSpecANewKey) {
  const TovaroProject project = simpleProject();
  const QString path = web(project.id, QStringLiteral("/jobs"));
  // Fails one submission, so its key stays stored under the project's first version.
  server().injectFault("POST", path, StandInFault::httpError(503, {{"detail", "busy"}}, 1));
  EXPECT_EQ(failureOf(service->submit(org, project, videoSpec())).status, 503);
  const QString firstKey = bodyKey(sent("POST", path).back());

  // The draft is unchanged, yet the save raises the version by one. The version is part of the
  // hash, so the same spec now leads to another entry and with it another key.
  const TovaroProject saved = test::await(service->save(org, project, project.draft()));
  ASSERT_EQ(saved.version, project.version + 1);
  test::await(service->submit(org, saved, videoSpec()));
  const QString secondKey = bodyKey(sent("POST", path).back());
  // Checked first, because a missing key would also differ from the first one.
  EXPECT_FALSE(secondKey.isEmpty());
  EXPECT_NE(secondKey, firstKey);
  // The failed submission of the old version keeps its entry.
  EXPECT_EQ(entries().size(), 1);
  EXPECT_EQ(preferences.getString(entries().value(0)), firstKey);
}

TEST_F(TovaroServiceTest, AKeyThatCannotBeStoredIsNeverSent) {
  const TovaroProject project = simpleProject();
  // Each write to the preferences fails from here on, while the server would still answer.
  preferences.setFailWrites(true);
  server().clearRequests();
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>()> call;
  };
  // Turns tasks with different results into Task<void>, so that the calls fit one table. The task
  // is passed by value and moved, so the coroutine owns it, and the lambda has no captures that
  // could go out of scope while it runs.
  auto discard = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
  // The entries are functions and not tasks, as a task would start while the table is being built.
  // Each call is thus made inside the loop, under its own trace.
  const std::vector<Case> cases = {
      {"submit", [&] { return discard(service->submit(org, project, videoSpec())); }},
      {"adopt-look", [&] { return discard(service->adoptLook(org, project, QStringLiteral("tovaro-job-1"))); }},
      {"deliveries", [&] { return discard(service->deliver(org, project.id, Json::parse(R"({"episodeNumber":1})"))); }},
      {"retry-subtitles",
       [&] {
         return discard(service->controlJob(org, project.id, QStringLiteral("tovaro-job-1"),
                                            QStringLiteral("retry-subtitles")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Failure failure = failureOf(c.call());
    EXPECT_EQ(failure.kind, QStringLiteral("state"));
    EXPECT_EQ(failure.message, QStringLiteral("Unable to persist submission key"));
  }
  // The key must be stored before the request leaves. A request sent with a key that was then lost
  // could not be repeated safely, so none of the four calls may reach the server.
  EXPECT_EQ(server().requests().size(), 0u);
}

TEST_F(TovaroServiceTest, PaidOperationsAreKeyedByOrganisationProjectOperationAndBody) {
  const TovaroProject project = simpleProject();
  const Json& look = studioOrg().addJob(*studioOrg().project(project.id), {{"kind", "image"}, {"status", "succeeded"}});
  const QString lookId = jsonToQString(look["id"]);
  // The body that is hashed holds the job and the project's version but not the key, which does
  // not exist until the entry has been looked up.
  const Json adoptBody = Json{{"jobId", jsonString(lookId)}, {"version", project.version}};
  const QString adoptEntry = QStringLiteral("tovaro-operation:") +
                             sha256Hex(encodeJson(Json::array({jsonString(org), jsonString(project.id), "adopt-look", adoptBody})));
  const QString adoptPath = web(project.id, QStringLiteral("/adopt-look"));

  // The gateway's 502 leaves open whether the look was adopted, so the entry has to stay for the
  // repeat.
  server().injectFault("POST", adoptPath, StandInFault::httpError(502, {{"detail", "gateway_http_502"}}, 1));
  EXPECT_EQ(failureOf(service->adoptLook(org, project, lookId)).status, 502);
  EXPECT_EQ(entries(), QStringList{adoptEntry});
  const TovaroJob adopted = test::await(service->adoptLook(org, project, lookId));
  const std::vector<StandInRequest> posts = sent("POST", adoptPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(bodyKey(posts[0]), bodyKey(posts[1]));
  Json expected = adoptBody;
  // Taken over from the request, so this comparison covers the rest of the body. That the key is
  // the same in both requests was checked above.
  expected["key"] = posts[1].json["key"];
  EXPECT_EQ(posts[1].json, expected);
  EXPECT_EQ(adopted.adoptedFrom, lookId);
  EXPECT_TRUE(entries().isEmpty());

  // Unlike adopt-look, this body has no version. The same delivery asked for after a save
  // therefore still finds the entry of a failed attempt, while other shots or another kind lead to
  // a new one.
  const Json delivery = Json::parse(R"({"episodeNumber":1,"kind":"export","shotIds":[1,2]})");
  const QString deliveryEntry = QStringLiteral("tovaro-operation:") +
                                sha256Hex(encodeJson(Json::array({jsonString(org), jsonString(project.id), "deliveries", delivery})));
  const QString deliveryPath = web(project.id, QStringLiteral("/deliveries"));
  server().injectFault("POST", deliveryPath, StandInFault::httpError(500, nullptr, 1));
  // The failure itself is not looked at; the entry left behind is what shows it.
  failureOf(service->deliver(org, project.id, delivery));
  EXPECT_EQ(entries(), QStringList{deliveryEntry});
  const TovaroJob delivered = test::await(service->deliver(org, project.id, delivery));
  EXPECT_EQ(delivered.kind, QStringLiteral("export"));
  EXPECT_EQ(bodyKey(sent("POST", deliveryPath).front()), bodyKey(sent("POST", deliveryPath).back()));
  EXPECT_TRUE(entries().isEmpty());
}

// ---- jobs --------------------------------------------------------------------------------

TEST_F(TovaroServiceTest, JobsFollowEveryPage) {
  const TovaroProject project = simpleProject();
  for (int i = 0; i < 5; ++i) studioOrg().addJob(*studioOrg().project(project.id), {{"kind", "image"}});
  // Five jobs in pages of two need three requests, at offsets 0, 2 and 4. The last page holds one
  // job and ends the list.
  studio().jobsPageSize = 2;
  const std::vector<TovaroJob> all = test::await(service->jobs(org, project.id));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().id, QStringLiteral("tovaro-job-1"));
  EXPECT_EQ(all.back().id, QStringLiteral("tovaro-job-5"));
  // The offsets are compared in order, which shows that no page is fetched twice or passed over.
  QStringList offsets;
  for (const StandInRequest& r : sent("GET", web(project.id, QStringLiteral("/jobs")))) {
    offsets << r.queryValue(QStringLiteral("offset"));
  }
  EXPECT_EQ(offsets, (QStringList{QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("4")}));
}

TEST_F(TovaroServiceTest, AJobPageOffsetMustMoveForwardWithinTheRange) {
  const TovaroProject project = simpleProject();
  studioOrg().addJob(*studioOrg().project(project.id), {{"kind", "image"}});
  struct Case {
    const char* name;
    StandInJson next;
    bool valid;
  };
  // A next offset counts only as a whole number above the current one and not above 1000000. The
  // text "40" and the decimal 40.0 are refused for their type, although their value would be in
  // range.
  const std::vector<Case> cases = {
      {"the upper bound", 1000000, true},
      {"the same offset", 0, false},
      {"beyond the bound", 1000001, false},
      {"a number as text", "40", false},
      {"a decimal", 40.0, false},
      {"backwards", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts the answer for the page at offset 0 alone. In the valid case the page at 1000000 has
    // no scripted successor, so the listing ends there after two requests.
    studio().scriptedNextOffsets = {{0, c.next}};
    server().clearRequests();
    const Failure failure = failureOf(service->jobs(org, project.id));
    if (c.valid) {
      EXPECT_EQ(failure.kind, QString());
      const std::vector<StandInRequest> pages = sent("GET", web(project.id, QStringLiteral("/jobs")));
      ASSERT_EQ(pages.size(), 2u);
      EXPECT_EQ(pages[1].queryValue(QStringLiteral("offset")), QStringLiteral("1000000"));
    } else {
      EXPECT_EQ(failure.kind, QStringLiteral("format"));
      EXPECT_EQ(failure.message, QStringLiteral("invalid_job_pagination"));
      // The listing stops at the bad offset. Following an offset that stays the same or goes back
      // could repeat the same pages without end.
      EXPECT_EQ(sent("GET", web(project.id, QStringLiteral("/jobs"))).size(), 1u);
    }
  }
}

TEST_F(TovaroServiceTest, JobControlsSendTheirBodiesAndReadEitherReplyShape) {
  const TovaroProject project = simpleProject();
  test::StandInTovaroProject& stored = *studioOrg().project(project.id);
  const QString queued = jsonToQString(studioOrg().addJob(stored, {{"kind", "video"}})["id"]);
  // This job is stored as running; its name here refers to the action that is tried on it.
  const QString uncertain = jsonToQString(studioOrg().addJob(stored, {{"kind", "video"}, {"status", "running"}})["id"]);

  const std::vector<TovaroJob> cancelled =
      test::await(service->controlJob(org, project.id, queued, QStringLiteral("cancel-queued")));
  // This action has no arguments but still sends an empty JSON object as its body.
  EXPECT_EQ(server().lastRequest("POST", jobs(project.id, queued, QStringLiteral("/cancel-queued")))->json,
            Json::object());
  ASSERT_EQ(cancelled.size(), 2u);  // the reply's list
  EXPECT_EQ(cancelled[0].status, QStringLiteral("cancelled"));

  const std::vector<TovaroJob> closed =
      test::await(service->controlJob(org, project.id, uncertain, QStringLiteral("close-uncertain")));
  // Closing a job whose outcome is unknown must state that it may have been charged, so the flag
  // goes along without the caller passing it.
  EXPECT_EQ(server().lastRequest("POST", jobs(project.id, uncertain, QStringLiteral("/close-uncertain")))->json,
            Json::parse(R"({"acknowledgeUncertainCharge":true})"));
  // The caller gets a list in either case: two jobs from a reply that lists the project's jobs,
  // and one here from a reply with a single job.
  ASSERT_EQ(closed.size(), 1u);  // built from the reply's one job
  EXPECT_EQ(closed[0].id, uncertain);
  EXPECT_EQ(closed[0].status, QStringLiteral("failed"));

  // An action outside the three fails before anything is sent.
  server().clearRequests();
  // The kind "argument" stands for std::invalid_argument. The action ends up in the request's
  // path, so an unknown one has to be stopped before a request is built.
  const Failure other = failureOf(service->controlJob(org, project.id, queued, QStringLiteral("delete")));
  EXPECT_EQ(other.kind, QStringLiteral("argument"));
  EXPECT_TRUE(other.message.contains(QStringLiteral("action")));
  EXPECT_EQ(server().requests().size(), 0u);
}

TEST_F(TovaroServiceTest, ASubtitleRetryKeepsItsKeyPerOrganisationProjectJobAndAction) {
  const TovaroProject project = simpleProject();
  test::StandInTovaroProject& stored = *studioOrg().project(project.id);
  const QString failed =
      jsonToQString(studioOrg().addJob(stored, {{"kind", "subtitles"}, {"status", "failed"}})["id"]);
  // This entry is readable text and not a hash: organisation, project, job and action joined by
  // colons. The project's version is not in it, so a save between two attempts does not change the
  // key.
  const QString entry = QStringLiteral("tovaro-action:") + org + QLatin1Char(':') + project.id + QLatin1Char(':') +
                        failed + QStringLiteral(":retry-subtitles");
  const QString path = jobs(project.id, failed, QStringLiteral("/retry-subtitles"));

  // Fails the first attempt, so the second one finds the stored key and sends it again.
  server().injectFault("POST", path, StandInFault::httpError(500, nullptr, 1));
  failureOf(service->controlJob(org, project.id, failed, QStringLiteral("retry-subtitles")));
  EXPECT_EQ(entries(), QStringList{entry});
  const std::vector<TovaroJob> retried =
      test::await(service->controlJob(org, project.id, failed, QStringLiteral("retry-subtitles")));
  const std::vector<StandInRequest> posts = sent("POST", path);
  ASSERT_EQ(posts.size(), 2u);
  // The body is the key and nothing else; the job and the action are in the path.
  EXPECT_EQ(posts[1].json, Json({{"key", posts[0].json["key"]}}));
  ASSERT_EQ(retried.size(), 1u);
  // The retry comes back as a job that points to the failed one as its source.
  EXPECT_EQ(retried[0].sourceJobId, failed);
  EXPECT_TRUE(entries().isEmpty());
}

TEST_F(TovaroServiceTest, WorkflowControlAndStoryRecovery) {
  const TovaroProject project = simpleProject();
  test::StandInTovaroProject& stored = *studioOrg().project(project.id);
  // The three calls below act on this one job in turn, so their order matters: it is paused, then
  // recovered, then closed.
  const QString story = jsonToQString(studioOrg().addJob(stored, {{"kind", "story"}, {"status", "failed"}})["id"]);

  const std::vector<TovaroJob> paused =
      test::await(service->controlWorkflow(org, project.id, story, QStringLiteral("pause")));
  EXPECT_EQ(server().lastRequest("POST", jobs(project.id, story, QStringLiteral("/workflow")))->json,
            Json::parse(R"({"action":"pause"})"));
  // The reply for one job is returned as a list of one, as it is for the job controls.
  ASSERT_EQ(paused.size(), 1u);
  EXPECT_TRUE(paused[0].workflowPaused);

  const QString recover = jobs(project.id, story, QStringLiteral("/recover-story"));
  const TovaroStoryRecovery recovered = test::await(service->recoverStory(org, project.id, story));
  // The flag is sent even when the caller leaves it out, so the server is told outright that an
  // unusable answer is not to be closed.
  EXPECT_EQ(server().lastRequest("POST", recover)->json, Json::parse(R"({"closeInvalidResponse":false})"));
  EXPECT_FALSE(recovered.unusable);
  EXPECT_EQ(recovered.job.status, QStringLiteral("succeeded"));
  // With the flag set, the result is marked unusable and the job carries an error that says so. A
  // caller must look at `unusable` before it treats the story as recovered.
  const TovaroStoryRecovery closed = test::await(service->recoverStory(org, project.id, story, true));
  EXPECT_EQ(server().lastRequest("POST", recover)->json, Json::parse(R"({"closeInvalidResponse":true})"));
  EXPECT_TRUE(closed.unusable);
  EXPECT_EQ(closed.job.error, QStringLiteral("story_response_unusable_closed"));
}

TEST_F(TovaroServiceTest, TheDeliveryManifestIsAskedForByEpisode) {
  test::seedDemoTovaro(env.platform.state(), org);
  // Taken right after seeding, as it relies on the wanted project being the last in the list.
  const QString courier = studioOrg().projects.back().id;
  const Json manifest = test::await(service->deliveryManifest(org, courier, 1));
  EXPECT_EQ(server().lastRequest("GET", web(courier, QStringLiteral("/delivery-manifest")))
                ->queryValue(QStringLiteral("episodeNumber")),
            QStringLiteral("1"));
  EXPECT_EQ(manifest["videos"].size(), 2u);
  // The project's other episode gives no videos, which shows that the number selects the content
  // and is not merely sent along.
  EXPECT_EQ(test::await(service->deliveryManifest(org, courier, 2))["videos"].size(), 0u);
}

// ---- media -------------------------------------------------------------------------------

class TovaroMediaTest : public TovaroServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.isValid());
    previousTemp = instanceTemporaryFolder();
    // Set before the base fixture makes the service, so temporary folders made during a test land
    // in this test's own folder and can be counted there.
    setInstanceTemporaryFolder(temp.path());
    TovaroServiceTest::SetUp();
  }
  // The temporary folder is a setting outside the fixture. It is put back before `temp` is
  // destroyed and its folder removed, so later tests are not left with a path that is gone.
  void TearDown() override { setInstanceTemporaryFolder(previousTemp); }
  QStringList posterFolders() const {
    // Hidden entries and plain files are listed too, so a leftover of either sort is found as
    // well.
    return QDir(temp.path()).entryList({QStringLiteral("tovaro-poster-*")}, QDir::AllEntries | QDir::Hidden);
  }

  QTemporaryDir temp;
  QString previousTemp;
};

TEST_F(TovaroMediaTest, AThumbnailLeavesNoFolderBehindWhetherItArrivesOrNot) {
  const TovaroProject project = simpleProject();
  const QString jobId = jsonToQString(
      studioOrg().addJob(*studioOrg().project(project.id), {{"kind", "image"}, {"status", "succeeded"}})["id"]);

  const QString path = jobs(project.id, jobId, QStringLiteral("/thumbnail"));
  StandInFault slowFailure = StandInFault::httpError(500, nullptr, 1);
  // The delay keeps the download running long enough for the folder to be seen. With an immediate
  // error it might be gone before the check.
  slowFailure.delayMs = 200;
  server().injectFault("GET", path, slowFailure);
  QCoro::Task<QByteArray> pending = service->thumbnail(org, project.id, jobId);
  // While the download runs, its folder is there.
  ASSERT_TRUE(server().waitForRequests("GET", path));
  // Shows that a folder is really used, without which the checks for no leftovers would prove
  // nothing.
  EXPECT_EQ(posterFolders().size(), 1);
  // The task is moved in and awaited here, so the folder's removal is checked after the failure
  // has come through.
  const Failure failed = failureOf(std::move(pending));
  EXPECT_EQ(failed.kind, QStringLiteral("api"));
  EXPECT_TRUE(posterFolders().isEmpty()) << posterFolders().join(QLatin1Char(',')).toStdString();

  const QByteArray bytes = test::await(service->thumbnail(org, project.id, jobId));
  // The file signature shows that the image itself was returned and not an error text; decoding it
  // then shows that it is complete enough to read.
  EXPECT_TRUE(bytes.startsWith("\x89PNG"));
  EXPECT_FALSE(QImage::fromData(bytes).isNull());
  // The bytes are returned in memory, so the folder can go on success too.
  EXPECT_TRUE(posterFolders().isEmpty());
  const StandInRequest* get = server().lastRequest("GET", path);
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(get->header("x-org-id"), org.toUtf8());
  EXPECT_EQ(get->header("origin"), env.platform.baseUrl().toString().toUtf8());
}

TEST_F(TovaroMediaTest, DownloadAndPlaybackShareTheJobsCacheEntry) {
  const TovaroProject project = simpleProject();
  const QString jobId = jsonToQString(
      studioOrg().addJob(*studioOrg().project(project.id), {{"kind", "video"}, {"status", "succeeded"}})["id"]);
  const QString path = jobs(project.id, jobId, QStringLiteral("/download"));

  // Not cached yet: playback checks access and gives the URL with the service's headers.
  const MediaPlaybackSource streamed = test::await(service->playback(org, project.id, jobId));
  // With no cached file, the result holds the URL and the headers a player must send by itself,
  // since it does not go through the client.
  EXPECT_FALSE(streamed.file.has_value());
  EXPECT_EQ(streamed.uri, env.platform.url(path));
  EXPECT_EQ(streamed.headers.value(QStringLiteral("x-org-id")), org);
  EXPECT_EQ(streamed.headers.value(QStringLiteral("origin")), env.platform.baseUrl().toString());
  // Asks for the first byte alone, so a refusal shows up before the player starts and the video is
  // not fetched for the check.
  EXPECT_EQ(server().lastRequest("GET", path)->header("range"), QByteArray("bytes=0-0"));

  // The folder "saved" does not exist yet, so the download has to create it.
  const QString target = QDir(temp.path()).filePath(QStringLiteral("saved/episode.mp4"));
  qint64 lastReceived = 0;
  test::await(service->download(org, project.id, jobId, target, [&](qint64 received, qint64) { lastReceived = received; }));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.size(), 96 * 1024);
  // The last progress report must give the full size, 96 * 1024 = 98304 bytes, or a progress bar
  // would stop short of its end.
  EXPECT_EQ(lastReceived, 96 * 1024);

  // Now the player gets the cached file without a request.
  const int before = server().countOf("GET", path);
  const MediaPlaybackSource cached = test::await(service->playback(org, project.id, jobId));
  // The download filled the cache as well as the target file, under an entry that playback finds
  // by the same job.
  ASSERT_TRUE(cached.file.has_value());
  EXPECT_EQ(server().countOf("GET", path), before);
}

}  // namespace
}  // namespace vorlix
