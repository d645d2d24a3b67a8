/*
 * Checks how projects, pages, sessions, models and jobs are read from JSON, and how a job decides
 * whether it still fits the draft. Some malformed values make the reading fail while others fall
 * back to a default or are skipped, and the tests fix which is which. The freshness tests start
 * from a finished image job of shot 3 built by jobFor, then vary the shot, the recorded context or
 * the surrounding jobs. The reference checks need the full job list and the draft, because the
 * answer depends on which other job comes first or is selected.
 */
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::formatFailure;
using test::json;
using test::sameJson;

TEST(TovaroModelsTest, ProjectDocumentKeepsTheListedKeysInOrder) {
  // The id and version become fields of their own and the unlisted "extra" is dropped. The input
  // keys are deliberately out of order.
  const TovaroProject project = TovaroProject::fromJson(json(R"({"id":"p1","version":3,"extra":1,
      "scenes":[],"title":"T","webDetails":{"a":1},"stage":7,"junctions":null,"episodes":[{"number":1}]})"));
  EXPECT_EQ(project.id, "p1");
  EXPECT_EQ(project.version, 3);
  // Compared as encoded text because sameJson would ignore the key order. Most listed keys that
  // are missing appear as null, while episodeNumber becomes 1 because there is an episode row.
  EXPECT_EQ(encodeJson(project.document),
            R"({"title":"T","script":null,"style":null,"ratio":null,"stage":7,"shots":null,"characters":null,)"
            R"("scenes":[],"junctions":null,"webDetails":{"a":1},"episodeNumber":1,"episodes":[{"number":1}]})");
  // The document keeps the 7 it was given; only the getter limits it. The next test shows the
  // lower end, where -2 reads as 0.
  EXPECT_EQ(project.stage(), 4);
  EXPECT_EQ(project.title(), "T");
  Json draft = project.draft();
  // The draft has to be an independent copy, so editing it must leave the project's document as
  // loaded.
  draft["title"] = "changed";
  EXPECT_EQ(project.document["title"], "T");
}

TEST(TovaroModelsTest, ProjectOptionalKeysAndEpisodeRows) {
  // An absent junctions key stays absent, but an explicit null is kept. Episodes survive only with
  // at least one object among the rows: an empty list or [5,"x"] removes the key, and
  // episodeNumber goes with it even when it was given as 3.
  const struct {
    const char* object;
    bool junctions;
    bool episodes;
    int stage;
  } cases[] = {
      {R"({"id":"p","version":1})", false, false, 0},
      {R"({"id":"p","version":1,"junctions":null,"stage":-2})", true, false, 0},
      {R"({"id":"p","version":1,"episodes":[],"episodeNumber":3,"stage":2})", false, false, 2},
      {R"({"id":"p","version":1,"episodes":[5,"x"]})", false, false, 0},
  };
  for (const auto& c : cases) {
    const TovaroProject project = TovaroProject::fromJson(json(c.object));
    EXPECT_EQ(project.document.contains("junctions"), c.junctions) << c.object;
    EXPECT_EQ(project.document.contains("episodes"), c.episodes) << c.object;
    EXPECT_EQ(project.document.contains("episodeNumber"), c.episodes) << c.object;
    EXPECT_EQ(project.stage(), c.stage) << c.object;
  }
  const TovaroProject numbered =
      TovaroProject::fromJson(json(R"({"id":"p","version":1,"episodeNumber":null,"episodes":[{"number":1}]})"));
  // With a usable row present, a null episodeNumber is replaced by 1 instead of being passed on.
  EXPECT_EQ(numbered.document["episodeNumber"], 1);
}

TEST(TovaroModelsTest, MistypedRequiredFieldsFailTheReply) {
  // The id must be text and the version a whole number; neither is converted, so "1" and 1.5 fail
  // just as a missing value does.
  const char* projects[] = {
      R"({"id":5,"version":1})", R"({"version":1})", R"({"id":"p","version":"1"})", R"({"id":"p","version":1.5})",
      R"({"id":"p"})",
  };
  for (const char* text : projects) {
    EXPECT_FALSE(formatFailure([&] { TovaroProject::fromJson(json(text)); }).isEmpty()) << text;
  }
  const TovaroProject untitled = TovaroProject::fromJson(json(R"({"id":"p","version":1})"));
  // A missing title does not stop the project from loading. The failure comes only when the title
  // is asked for.
  EXPECT_FALSE(formatFailure([&] { untitled.title(); }).isEmpty());

  // The first three objects lack or mistype id, kind or status. The others have all three right
  // and one further field mistyped, which shows that a field that may be absent still fails when
  // it is present with the wrong type.
  const char* jobs[] = {
      R"({"kind":"image","status":"queued"})",
      R"({"id":"j","kind":1,"status":"queued"})",
      R"({"id":"j","kind":"image"})",
      R"({"id":"j","kind":"image","status":"queued","shotId":"3"})",
      R"({"id":"j","kind":"image","status":"queued","episodeNumber":1.5})",
      R"({"id":"j","kind":"image","status":"queued","consistencyVersion":"1"})",
      R"({"id":"j","kind":"image","status":"queued","referenceJobIds":"a"})",
      R"({"id":"j","kind":"image","status":"queued","dependencyJobIds":{}})",
      R"({"id":"j","kind":"image","status":"queued","model":3})",
      R"({"id":"j","kind":"image","status":"queued","audioText":false})",
  };
  for (const char* text : jobs) {
    EXPECT_FALSE(formatFailure([&] { TovaroJob::fromJson(json(text)); }).isEmpty()) << text;
  }
  EXPECT_FALSE(formatFailure([] { TovaroSession::fromJson(json(R"({"orgId":null})")); }).isEmpty());
  // A videoResolutions that is not a list fails, whereas a missing or empty list falls back to a
  // default in the next test.
  EXPECT_FALSE(formatFailure([] { TovaroModel::fromJson(json(R"({"name":"m","videoResolutions":"720P"})")); }).isEmpty());
  EXPECT_FALSE(formatFailure([] { TovaroProjectPage::fromJson(json(R"({"projects":[],"nextOffset":"20"})")); }).isEmpty());
}

TEST(TovaroModelsTest, PageSessionAndModels) {
  const TovaroProjectPage page = TovaroProjectPage::fromJson(
      json(R"({"projects":[{"id":"a","version":1},7,{"id":"b","version":2}],"nextOffset":20})"));
  // The 7 between the two projects is skipped rather than failing the page, so "b" moves up to
  // index 1.
  ASSERT_EQ(page.projects.size(), 2u);
  EXPECT_EQ(page.projects[1].id, "b");
  EXPECT_EQ(page.nextOffset, 20);
  // A null offset yields an empty optional, unlike the text "20" above, which is an error.
  EXPECT_FALSE(TovaroProjectPage::fromJson(json(R"({"projects":[],"nextOffset":null})")).nextOffset);

  const TovaroSession bare = TovaroSession::fromJson(json(R"({"orgId":"o","role":"editor"})"));
  EXPECT_FALSE(bare.readonly);
  // The four kinds are present even when the reply has no models at all, so readers can look one
  // up without testing for it.
  EXPECT_EQ(bare.models.keys(), (QStringList{"audio", "chat", "image", "video"}));
  for (const auto& list : bare.models) EXPECT_TRUE(list.isEmpty());

  const TovaroSession session = TovaroSession::fromJson(json(R"({"orgId":"o","role":"readonly",
      "models":{"video":[{"name":"v1","displayName":"Video One","requiresVoice":true,"videoResolutions":["1080P",720]},
                         {"name":"v2","videoResolutions":[]}],"image":"bad"},
      "credits":{"perUsd":100},"visualStyles":[{"id":"s"},3]})"));
  EXPECT_TRUE(session.readonly);
  // value() returns the list by value, so it is kept in a local; the two references below point
  // into that list.
  const QList<TovaroModel> video = session.models.value("video");
  ASSERT_EQ(video.size(), 2);
  const TovaroModel& first = video[0];
  EXPECT_EQ(first.displayName, "Video One");
  EXPECT_TRUE(first.requiresVoice);
  // Entries are lower-cased and numbers turned into text, but no "p" is added: "1080P" becomes
  // "1080p" and 720 becomes "720".
  EXPECT_EQ(first.videoResolutions, (QStringList{"1080p", "720"}));
  const TovaroModel& second = video[1];
  EXPECT_EQ(second.displayName, "v2");
  EXPECT_FALSE(second.requiresVoice);
  // An empty list is treated like a missing one. The single 720p entry means there is at least one
  // resolution to offer.
  EXPECT_EQ(second.videoResolutions, QStringList{"720p"});
  // The text "bad" in place of a list gives no image models and leaves the rest of the session
  // readable.
  EXPECT_TRUE(session.models.value("image").isEmpty());
  EXPECT_EQ(session.credits["perUsd"], 100);
  EXPECT_EQ(session.visualStyles.size(), 1u);
  EXPECT_EQ(TovaroModel::fromJson(json(R"({"name":"m"})")).videoResolutions, QStringList{"720p"});
}

TEST(TovaroModelsTest, JobDefaultsAndStatusGetters) {
  const TovaroJob job = TovaroJob::fromJson(json(R"({"id":"j","kind":"video","status":"paused",
      "referenceJobIds":["a",2],"workflowPaused":"true","inputShots":[{"id":1},null]})"));
  EXPECT_EQ(job.created, "");
  EXPECT_EQ(job.model, "");
  EXPECT_EQ(job.episodeNumber, 1);
  EXPECT_EQ(job.episodeVersionId, "original");
  // Numbers in the id list are converted to text, although a list that is itself mistyped fails
  // the job.
  EXPECT_EQ(job.referenceJobIds, (QStringList{"a", "2"}));
  // Only a real boolean counts, so the text "true" reads as false without an error.
  EXPECT_FALSE(job.workflowPaused);
  EXPECT_FALSE(job.shotId);
  EXPECT_EQ(job.inputShots.size(), 1u);

  // Blocking is wider than polling: paused and needs_reconciliation are not polled but still hold
  // up editing. Only succeeded and failed release it, and only the first of them counts as
  // success.
  const struct {
    const char* status;
    bool polling, succeeded, blocks;
  } statuses[] = {
      {"queued", true, false, true},     {"submitting", true, false, true}, {"running", true, false, true},
      {"paused", false, false, true},    {"succeeded", false, true, false}, {"failed", false, false, false},
      {"needs_reconciliation", false, false, true},
  };
  for (const auto& s : statuses) {
    Json object = json(R"({"id":"j","kind":"image"})");
    object["status"] = s.status;
    const TovaroJob j = TovaroJob::fromJson(object);
    EXPECT_EQ(j.polling(), s.polling) << s.status;
    EXPECT_EQ(j.succeeded(), s.succeeded) << s.status;
    EXPECT_EQ(j.blocksEditing(), s.blocks) << s.status;
  }
}

// A shot with every identity value, as the draft holds it and as a job recorded it.
const char* kShot = R"({"id":3,"name":"Door","prompt":"She opens the door","framing":"wide","duration":5,
    "characterIds":["c1"],"sceneId":"s1","endState":"open"})";

// Builds a succeeded image job of shot 3 whose recorded shot equals kShot. Keys in `extra`
// overwrite the defaults or are added, so {"id":"v","kind":"video"} turns it into a video job with
// the same recorded shot.
TovaroJob jobFor(const char* extra) {
  Json object = json(R"({"id":"j","kind":"image","status":"succeeded","shotId":3})");
  object["inputShot"] = json(kShot);
  const Json more = json(extra);
  for (auto it = more.begin(); it != more.end(); ++it) object[it.key()] = it.value();
  return TovaroJob::fromJson(object);
}

TEST(TovaroModelsTest, ShotAndProjectFreshness) {
  const TovaroJob job = jobFor("{}");
  Json shot = json(kShot);
  EXPECT_TRUE(job.matchesShot(shot));  // both sides lack startState
  // Each entry alters one value on a fresh copy of the shot. The startState entry adds a value
  // that the job never recorded, so a missing key and a filled one must count as different.
  const struct {
    const char* key;
    Json value;
  } changes[] = {{"duration", 6}, {"startState", "closed"}, {"characterIds", Json::array()}, {"id", 4}};
  for (const auto& change : changes) {
    Json changed = shot;
    changed[change.key] = change.value;
    EXPECT_FALSE(job.matchesShot(changed)) << change.key;
  }
  // Key order, the extra note and 5.0 in place of 5 must not make a finished job look outdated.
  Json reordered = json(R"({"endState":"open","sceneId":"s1","characterIds":["c1"],"duration":5.0,"framing":"wide",
      "prompt":"She opens the door","name":"Door","id":3,"note":"not an identity key"})");
  EXPECT_TRUE(job.matchesShot(reordered));

  const TovaroJob exportJob = TovaroJob::fromJson(json(R"({"id":"e","kind":"export","status":"succeeded",
      "inputShots":[{"id":1,"name":"a"},{"id":2,"name":"b"}]})"));
  EXPECT_TRUE(exportJob.matchesProject(json(R"([{"id":1,"name":"a","extra":1},{"id":2,"name":"b"}])")));
  // The list has to agree in length and order as well as in content; a shot too few or two shots
  // swapped makes the export outdated.
  EXPECT_FALSE(exportJob.matchesProject(json(R"([{"id":1,"name":"a"}])")));
  EXPECT_FALSE(exportJob.matchesProject(json(R"([{"id":2,"name":"b"},{"id":1,"name":"a"}])")));
}

TEST(TovaroModelsTest, ContextFreshness) {
  // Jobs here are for shot 3 unless they say otherwise, so shot 2's endState and shot 4's
  // startState are the neighbouring values compared. The first character has no id, so its entry
  // has to be found by name.
  const Json draft = json(R"({"style":"cel-anime","ratio":"9:16",
      "characters":[{"name":"Lin","description":"A swordswoman"},{"id":"asset-2","name":"Zhou","description":"A monk"}],
      "scenes":[{"id":"sc","name":"Hall"}],
      "shots":[{"id":2,"endState":"door closed"},{"id":3,"startState":"x"},{"id":4,"startState":"y"}]})");
  // Recorded characters and scenes are looked up in the draft whatever their order. Neighbour
  // states are checked once either key is present: previousEndState alone fails for shot 3, since
  // the missing nextStartState reads as null while shot 4 has "y". Shot 9 is not in the draft, so
  // its states are not compared. Shot 2 has no predecessor and shot 4 no successor, and null
  // stands for the missing neighbour; it also stands for shot 3's absent endState.
  const struct {
    const char* job;
    bool matches;
  } cases[] = {
      {R"({})", true},
      {R"({"consistencyVersion":1})", true},
      {R"({"consistencyVersion":2})", false},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16"}})", true},
      {R"({"inputContext":{"style":"cel-anime","ratio":"16:9"}})", false},
      {R"({"inputContext":{"style":"cel-anime"}})", false},  // a missing ratio reads as null
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16",
          "characters":[{"id":"asset-2","name":"Zhou","description":"A monk"},{"name":"Lin","description":"A swordswoman"}],
          "scenes":[{"id":"sc","name":"Hall"}]}})", true},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16",
          "characters":[{"name":"Lin","description":"A swordsman"}]}})", false},  // a draft description changed
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16","characters":[{"name":"Lin"}]}})", false},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16","scenes":[{"id":"gone","name":"Hall"}]}})", false},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16","characters":[{"id":5}]}})", false},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16","previousEndState":"door closed","nextStartState":"y"}})", true},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16","previousEndState":"door open","nextStartState":"y"}})", false},
      {R"({"inputContext":{"style":"cel-anime","ratio":"9:16","previousEndState":"door closed"}})", false},
      {R"({"shotId":9,"inputContext":{"style":"cel-anime","ratio":"9:16","previousEndState":"zzz"}})", true},
      {R"({"shotId":2,"inputContext":{"style":"cel-anime","ratio":"9:16","previousEndState":null,"nextStartState":"x"}})", true},
      {R"({"shotId":4,"inputContext":{"style":"cel-anime","ratio":"9:16","previousEndState":null}})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(jobFor(c.job).matchesContext(draft), c.matches) << c.job;
}

// Jobs as the server lists them: two looks for one character and scene, a costume look, an
// image of shot 3 and a video made from it.
std::vector<TovaroJob> referenceJobs(const char* lookStatus, const char* costumeAdopted) {
  // A bare JSON member without braces, spliced into all three jobs so that each was made with the
  // same style and ratio.
  const char* context = R"("inputContext":{"style":"cel-anime","ratio":"9:16"})";
  std::vector<TovaroJob> jobs;
  // The costume job goes in first, because list order decides which look wins. `costumeAdopted` is
  // a whole member such as "adoptedFrom":null, and the two-argument arg() fills both places in one
  // pass.
  const QString costume = QString::fromUtf8(R"({"id":"look-c","kind":"image","status":"succeeded","characterId":"c1",
      "sceneId":"s1","webCostume":{"id":"k1"},%1,%2})")
                              .arg(QString::fromUtf8(context), QString::fromUtf8(costumeAdopted));
  jobs.push_back(TovaroJob::fromJson(parseJson(costume.toUtf8())));
  jobs.push_back(TovaroJob::fromJson(json((std::string(R"({"id":"look-1","kind":"image","status":")") + lookStatus +
                                           R"(","characterId":"c1","sceneId":"s1",)" + context + "}")
                                              .c_str())));
  jobs.push_back(TovaroJob::fromJson(json((std::string(R"({"id":"look-2","kind":"image","status":"succeeded",)"
                                                       R"("characterId":"c1","sceneId":"s1",)") +
                                           context + "}")
                                              .c_str())));
  return jobs;
}

TEST(TovaroModelsTest, ReferenceLooksCountOnlyWhileNoOtherLookComesFirst) {
  const Json draft = json(R"({"style":"cel-anime","ratio":"9:16"})");
  const TovaroJob usesFirst = jobFor(R"({"referenceJobIds":["look-1"]})");
  const TovaroJob usesSecond = jobFor(R"({"referenceJobIds":["look-2"]})");
  const TovaroJob usesCostume = jobFor(R"({"referenceJobIds":["look-c"]})");
  const TovaroJob usesMissing = jobFor(R"({"referenceJobIds":["nope"]})");

  const auto plain = referenceJobs("succeeded", R"("adoptedFrom":null)");
  // The costume job precedes look-1 but is passed over, so look-1 is the first look that counts
  // and look-2 comes too late.
  EXPECT_TRUE(usesFirst.matchesReferences(plain, draft));
  EXPECT_FALSE(usesSecond.matchesReferences(plain, draft));
  EXPECT_FALSE(usesCostume.matchesReferences(plain, draft));  // a costume snapshot, not adopted
  EXPECT_FALSE(usesMissing.matchesReferences(plain, draft));

  const auto adopted = referenceJobs("succeeded", R"("adoptedFrom":"look-1")");
  EXPECT_TRUE(usesCostume.matchesReferences(adopted, draft));  // once adopted it is the current look
  EXPECT_FALSE(usesFirst.matchesReferences(adopted, draft));

  const auto firstFailed = referenceJobs("failed", R"("adoptedFrom":null)");
  // A failed look does not count, so look-2 moves up to first place.
  EXPECT_TRUE(usesSecond.matchesReferences(firstFailed, draft));
  EXPECT_FALSE(usesSecond.matchesReferences(plain, json(R"({"style":"cel-anime","ratio":"16:9"})")));
}

TEST(TovaroModelsTest, VideoMatchesOnlyTheSelectedCurrentSourceImage) {
  const std::vector<TovaroJob> jobs = {
      jobFor(R"({"id":"img-a"})"),
      jobFor(R"({"id":"img-b"})"),
      jobFor(R"({"id":"img-old","inputContext":{"style":"other","ratio":"9:16"}})"),
  };
  const TovaroJob fromA = jobFor(R"({"id":"v","kind":"video","sourceImageJobId":"img-a"})");
  const TovaroJob fromB = jobFor(R"({"id":"v","kind":"video","sourceImageJobId":"img-b"})");
  const Json noSelection = json(R"({"style":"cel-anime","ratio":"9:16"})");
  // The path to a selection is episode number, episode version, then kind and shot id. The jobs
  // name no episode, so their defaults 1 and "original" lead to the entry "image:3".
  const Json selectsB =
      json(R"({"style":"cel-anime","ratio":"9:16","webDetails":{"mediaSelections":{"1":{"original":{"image:3":"img-b"}}}}})");
  EXPECT_TRUE(fromA.matchesReferences(jobs, noSelection));   // the first current image of the shot
  EXPECT_FALSE(fromB.matchesReferences(jobs, noSelection));
  EXPECT_FALSE(fromA.matchesReferences(jobs, selectsB));     // another image of the shot is selected
  EXPECT_TRUE(fromB.matchesReferences(jobs, selectsB));
  const TovaroJob noSource = jobFor(R"({"id":"v","kind":"video"})");
  // With no source image and no references there is nothing to compare, so even an empty job list
  // gives a match.
  EXPECT_TRUE(noSource.matchesReferences({}, noSelection));

  // An image whose source leads back to itself matches nothing, and does not recurse forever.
  const std::vector<TovaroJob> loop = {jobFor(R"({"id":"img-a","sourceImageJobId":"img-a"})")};
  EXPECT_FALSE(loop[0].matchesReferences(loop, noSelection));
}

}  // namespace
}  // namespace vorlix
