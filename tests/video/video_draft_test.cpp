// The video page's draft: the store over the preferences (memory and a real INI file), the
// envelope and the pending-job record as tables; the page's saves, restore, resume and discard
// as a person meets them, against the stand-in.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>

#include <memory>
#include <stdexcept>

#include "app/core/json/json.h"
#include "app/features/video/video_draft_store.h"
#include "app/features/video/video_pending_generation.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

using test::End;
using test::kInterval;
using test::kJobs;
using test::kMerge;
using test::StandInFault;
using test::StandInVideoJob;
using test::StandInVideoJobCourse;
using test::words;

// One day in microseconds, the unit the clock and updatedAtMicros count in. The LL makes the
// product 64-bit, because 86,400,000,000 does not fit in 32 bits.
constexpr qint64 kDay = 86400LL * 1000000;

// ---- the store and its records -------------------------------------------------------------------

TEST(VideoDraftStoreTest, EnvelopeTimesAndExpiry) {
  test::TestClock clock;
  clock.setMicrosecondsSinceEpoch(1768467600123000);
  // The fraction has three digits when the microseconds are a whole number of milliseconds, so
  // 123000 gives .123 and 0 gives .000. Otherwise it has six, so 123456 gives .123456 and nothing
  // is rounded away.
  EXPECT_EQ(video::draftTimeText(clock.microsecondsSinceEpoch()), "2026-01-15T09:00:00.123Z");
  EXPECT_EQ(video::draftTimeText(1768467600123456), "2026-01-15T09:00:00.123456Z");
  EXPECT_EQ(video::draftTimeText(1768467600000000), "2026-01-15T09:00:00.000Z");
  EXPECT_EQ(video::parseDraftTime(QStringLiteral("2026-01-15T09:00:00.123456Z")), 1768467600123456);
  // An offset is applied and a short fraction is read by place value: 10:00:00.5 at +01:00 is
  // 09:00:00.5 UTC, which ends in 500000 microseconds.
  EXPECT_EQ(video::parseDraftTime(QStringLiteral("2026-01-15T10:00:00.5+01:00")), 1768467600500000);
  EXPECT_EQ(video::parseDraftTime(QStringLiteral("yesterday")), std::nullopt);

  // The draft carries only a time and a payload; toJson adds the version itself. The encoded text
  // is compared, not the tree, so the order of the members is checked as well.
  VideoCreationDraft draft;
  draft.updatedAtMicros = 1768467600123456;
  draft.payload = Json({{"a", 1}});
  const Json json = draft.toJson();
  EXPECT_EQ(encodeJson(json), R"({"version":3,"updatedAt":"2026-01-15T09:00:00.123456Z","payload":{"a":1}})");
  const VideoCreationDraft back = VideoCreationDraft::fromJson(json);
  EXPECT_EQ(back.updatedAtMicros, draft.updatedAtMicros);
  EXPECT_EQ(back.payload, draft.payload);
  // Values of the wrong type do not throw: a time that cannot be read becomes 0 and a payload that
  // is no object becomes an empty one.
  const VideoCreationDraft odd = VideoCreationDraft::fromJson(Json({{"updatedAt", "soon"}, {"payload", 3}}));
  EXPECT_EQ(odd.updatedAtMicros, 0);
  EXPECT_EQ(odd.payload, Json::object());

  // The limit is inclusive. At an age of exactly 604,800,000,000 microseconds the draft is still
  // good, and one microsecond more makes it expired.
  clock.setMicrosecondsSinceEpoch(draft.updatedAtMicros + 7 * kDay);
  EXPECT_FALSE(draft.expired(clock));
  clock.advanceMicroseconds(1);
  EXPECT_TRUE(draft.expired(clock));
}

TEST(VideoDraftStoreTest, LoadRemovesWhatItCannotUse) {
  test::TestClock clock;
  MemoryPreferences preferences;
  SharedPreferencesVideoDraftStore store(preferences, clock);
  const QString key = SharedPreferencesVideoDraftStore::key(QStringLiteral("u1:o1"));
  EXPECT_EQ(key, "video.creation.draft.v3.u1:o1");
  // The time comes from the same clock the store reads, so no case below fails through age; only
  // the version, the absent time or the shape of the text decides.
  const QString fresh = video::draftTimeText(clock.microsecondsSinceEpoch());
  // One flag serves two checks, since a draft that does not load must also be gone from the
  // preferences. The version is compared as a number: 3.0 loads like 3, while the text "3" is
  // refused.
  struct Case {
    const char* what;
    QString stored;
    bool loads;
  } cases[] = {
      {"version 3", QStringLiteral(R"({"version":3,"updatedAt":"%1","payload":{"x":1}})").arg(fresh), true},
      {"version 3.0", QStringLiteral(R"({"version":3.0,"updatedAt":"%1","payload":{}})").arg(fresh), true},
      {"version 2", QStringLiteral(R"({"version":2,"updatedAt":"%1","payload":{}})").arg(fresh), false},
      {"version text", QStringLiteral(R"({"version":"3","updatedAt":"%1","payload":{}})").arg(fresh), false},
      {"no time", QStringLiteral(R"({"version":3,"payload":{}})"), false},
      {"not an object", QStringLiteral("[3]"), false},
      {"not JSON", QStringLiteral("{version"), false},
  };
  for (const Case& c : cases) {
    // Each case writes the same key again, so it does not matter that a refused case before it has
    // removed the entry.
    ASSERT_TRUE(preferences.setString(key, c.stored));
    const std::optional<VideoCreationDraft> loaded = store.loadNow(QStringLiteral("u1:o1"));
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
    EXPECT_EQ(preferences.contains(key), c.loads) << c.what;
  }
  // Nothing stored: nothing, and nothing removed.
  preferences.remove(key);
  EXPECT_EQ(store.loadNow(QStringLiteral("u1:o1")), std::nullopt);

  // Exactly seven days old loads; a microsecond more is removed.
  store.saveNow(QStringLiteral("u1:o1"), Json({{"x", 2}}));
  // saveNow stamped the draft with the clock's present time, so moving the clock forward is the
  // same as ageing the draft.
  clock.advanceMicroseconds(7 * kDay);
  ASSERT_TRUE(store.loadNow(QStringLiteral("u1:o1")).has_value());
  // This second load at the limit also shows that loading does not renew the time. If it did, the
  // draft would still load one microsecond later.
  EXPECT_EQ(store.loadNow(QStringLiteral("u1:o1"))->payload, Json({{"x", 2}}));
  clock.advanceMicroseconds(1);
  EXPECT_EQ(store.loadNow(QStringLiteral("u1:o1")), std::nullopt);
  EXPECT_FALSE(preferences.contains(key));

  // A refused write fails the save; clear removes.
  preferences.setFailWrites(true);
  // The key was removed by the expired load above and this write is refused, so nothing is stored
  // afterwards. That lets the next check prove that the awaited save did the writing.
  EXPECT_THROW(store.saveNow(QStringLiteral("u1:o1"), Json::object()), std::runtime_error);
  preferences.setFailWrites(false);
  test::await(store.save(QStringLiteral("u1:o1"), Json::object()));
  EXPECT_TRUE(preferences.contains(key));
  test::await(store.clear(QStringLiteral("u1:o1")));
  EXPECT_FALSE(preferences.contains(key));
}

TEST(VideoDraftStoreTest, ADraftSurvivesInARealIniFile) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("preferences.ini"));
  test::TestClock clock;
  // An accent, a Chinese character and a nested array have to pass through the INI format's
  // escaping and come back equal.
  const Json payload = {{"productName", "Lamp \u00e9 \u706f"}, {"subtitleLines", Json::array({"a", "b"})}};
  {
    // The inner block ends the first preferences object before the file is opened again, so the
    // draft is read through a new object and not from the one that wrote it.
    SettingsPreferences preferences(path);
    SharedPreferencesVideoDraftStore store(preferences, clock);
    store.saveNow(QStringLiteral("u1:o1"), payload);
    // A second user in the same organisation gets a key of its own; both drafts are read back
    // below to show that neither save replaced the other.
    store.saveNow(QStringLiteral("u2:o1"), Json({{"other", true}}));
  }
  SettingsPreferences reopened(path);
  SharedPreferencesVideoDraftStore store(reopened, clock);
  const std::optional<VideoCreationDraft> loaded = store.loadNow(QStringLiteral("u1:o1"));
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->payload, payload);
  // The clock has not moved since the save, so its present time is still the stamp the draft was
  // written with.
  EXPECT_EQ(loaded->updatedAtMicros, clock.microsecondsSinceEpoch());
  EXPECT_EQ(store.loadNow(QStringLiteral("u2:o1"))->payload, Json({{"other", true}}));
}

TEST(VideoDraftStoreTest, PendingRecordsReadBackLeniently) {
  PendingVideoGeneration record;
  record.jobId = QStringLiteral("job-1");
  record.image = {QStringLiteral("uploads/lamp.png"), QStringLiteral("image/png"), QStringLiteral("lamp.png"), 42};
  record.modelId = QStringLiteral("demo-video");
  record.parameters = Json({{"duration", 10}});
  record.prompt = QStringLiteral("A lamp");
  record.durationSeconds = 10;
  // This differs from the "en" that a record without a locale reads as, so a locale lost on the
  // way through JSON would show in the round trip.
  record.locale = QStringLiteral("zh");
  record.directorInput.productName = QStringLiteral("Lamp");
  record.directorInput.durationSeconds = 10;
  record.directorInput.modelFamily = QStringLiteral("demo-video");
  record.directorPlan = Json({{"durationSeconds", 10}});
  const Json json = record.toJson();
  QStringList keys;
  // Joining the keys as they are iterated checks their order as well as their presence.
  // advertisingPlan is written although the record here never sets it.
  for (auto it = json.begin(); it != json.end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys.join(','), "jobId,image,modelId,parameters,prompt,durationSeconds,locale,directorInput,directorPlan,"
                            "advertisingPlan");
  const PendingVideoGeneration back = PendingVideoGeneration::fromJson(json);
  EXPECT_EQ(back.toJson(), json);

  // Scalars are converted where they can be: the number 7 becomes the job id "7" and the text "10"
  // becomes 10 seconds. Parameters or director input of the wrong type fall back to empty
  // defaults, and the record's 10 seconds are not copied into the director input, which stays at
  // 0.
  const PendingVideoGeneration sparse = PendingVideoGeneration::fromJson(
      Json({{"jobId", 7}, {"modelId", "m"}, {"durationSeconds", "10"}, {"parameters", "x"}, {"directorInput", 1}}));
  EXPECT_EQ(sparse.jobId, "7");
  EXPECT_EQ(sparse.locale, "en");
  EXPECT_EQ(sparse.durationSeconds, 10);
  EXPECT_EQ(sparse.parameters, Json::object());
  EXPECT_EQ(sparse.directorInput.durationSeconds, 0);
  EXPECT_EQ(sparse.directorPlan, Json::object());
  EXPECT_TRUE(sparse.usable());
  // A usable record needs both ids. The first one lacks its model, and the second has a model but
  // an empty job id, which counts the same as a missing one.
  EXPECT_FALSE(PendingVideoGeneration::fromJson(Json({{"jobId", "j"}})).usable());
  EXPECT_FALSE(PendingVideoGeneration::fromJson(Json({{"modelId", "m"}, {"jobId", ""}})).usable());
}

// ---- the page --------------------------------------------------------------------------------------

// The preferences store with a gate: while held, saves wait until released.
class HeldDraftStore : public QObject, public VideoDraftStore {
  Q_OBJECT
 public:
  HeldDraftStore(Preferences& preferences, const Clock& clock) : inner(preferences, clock) {}

  // Scope and payload are taken by value because the coroutine may be suspended at the gate long
  // after the caller's arguments are gone.
  QCoro::Task<void> save(QString scopeId, Json payload) override {
    // The store may be destroyed while a save waits. The guarded pointer is tested after the wait
    // and before any member is touched, and in that case the save ends without writing.
    QPointer<HeldDraftStore> self(this);
    if (held) {
      // Counted before the suspension, so a test can see that a save has reached the gate. The
      // write happens only after the release, which leaves the older draft in place until then.
      ++waiting;
      co_await qCoro(this, &HeldDraftStore::released);
      if (!self) co_return;
      --waiting;
    }
    inner.saveNow(scopeId, payload);
  }
  // Loading and clearing do not pass the gate, so a held store delays saves alone and a clear can
  // overtake a waiting save unless its caller waits for that save.
  QCoro::Task<std::optional<VideoCreationDraft>> load(QString scopeId) override { co_return inner.loadNow(scopeId); }
  QCoro::Task<void> clear(QString scopeId) override {
    inner.clearNow(scopeId);
    co_return;
  }
  void release() {
    // The gate opens before the signal goes out. A save started by the code the signal wakes then
    // runs straight through instead of waiting for a release that may not come.
    held = false;
    emit released();
  }

  // Public so that tests can plant and read drafts directly, whether or not the gate is held.
  SharedPreferencesVideoDraftStore inner;
  bool held = false;
  int waiting = 0;

 signals:
  void released();
};

class VideoDraftPageTest : public test::VideoPageFixture {
 protected:
  void SetUp() override {
    test::VideoPageFixture::SetUp();
    // The store refers to the fixture's preferences and clock and must be in place before a test
    // opens the page, so it is made here, after the base has been set up.
    store = std::make_unique<HeldDraftStore>(preferences, clock);
    draftStore = store.get();
  }
  void TearDown() override {
    // draftStore is a plain pointer into store, so the base is torn down first and the store freed
    // last.
    test::VideoPageFixture::TearDown();
    store.reset();
  }

  // Gives the user id, a colon and the organisation id, as in "u1:o1". It dereferences the user
  // id, so it may be called only while someone is signed in.
  QString scope() const { return *auth->userId() + QStringLiteral(":") + orgId; }
  QString key() const { return SharedPreferencesVideoDraftStore::key(scope()); }
  std::optional<Json> stored() {
    // Reading goes through the store's load, which removes a draft that is expired or unusable.
    // Tests that ask whether an entry was left behind look at the preferences instead.
    const std::optional<VideoCreationDraft> draft = store->inner.loadNow(scope());
    return draft ? std::optional<Json>(draft->payload) : std::nullopt;
  }
  bool waitSaved() {
    // Both conditions are needed: a save that has left the timer is no longer scheduled but may
    // still be waiting at the gate.
    return test::waitUntil([&] { return !page->isDraftSaveScheduled() && store->waiting == 0; });
  }
  // A payload as the page writes it, for a photo whose brief the stand-in gives.
  Json payloadWithPhoto() {
    // Opening the page and choosing a photo also stores a draft under scope(). Callers overwrite
    // or remove it before they open the page again.
    open();
    chooseAnalysedPhoto();
    EXPECT_TRUE(waitSaved());
    Json payload = page->draftPayload();
    // The page goes with its window, so page must not be used until the next open().
    window.reset();
    return payload;
  }
  // A job of the stand-in's that the page did not create.
  QString addJob(StandInVideoJobCourse course) {
    StandInVideoJob job;
    // The number is the count of jobs plus one, so the first job is "kept-1" when the list is
    // empty. The id stays unique as long as no job is taken out of the list.
    job.id = QStringLiteral("kept-%1").arg(video().jobs.size() + 1);
    job.orgId = orgId;
    job.model = QStringLiteral("demo-video");
    job.createdAt = QDateTime::currentDateTimeUtc();
    job.course = course;
    video().jobs.push_back(job);
    return job.id;
  }
  // Builds the record a page would keep for a running job, taking image and parameters from the
  // given payload so that the two agree.
  Json pendingFor(const QString& jobId, const Json& payload) {
    PendingVideoGeneration record;
    record.jobId = jobId;
    record.image = UploadedProductImage::fromJson(payload["productImage"]);
    record.modelId = QStringLiteral("demo-video");
    record.parameters = payload["parameters"];
    record.prompt = QStringLiteral("A lamp on a desk");
    record.durationSeconds = 5;
    record.directorInput.durationSeconds = 5;
    record.directorInput.modelFamily = QStringLiteral("demo-video");
    record.directorPlan = Json({{"durationSeconds", 5}});
    record.advertisingPlan = buildVideoAdvertisingPlan(QStringLiteral("auto"), 5, QStringLiteral("en"), {},
                                                       QStringLiteral("Lamp"), {QStringLiteral("Bright light")});
    Json json = record.toJson();
    // The JSON is made uneven on purpose. Without a locale the page has to fall back to "en", and
    // the text "10" beside the 5 seconds in the director input and plan shows which duration a
    // resumed run uses.
    json.erase("locale");
    json["durationSeconds"] = "10";
    return json;
  }

  MemoryPreferences preferences;
  std::unique_ptr<HeldDraftStore> store;
};

TEST_F(VideoDraftPageTest, SavesFollowEditsUnderTheUserAndOrganisation) {
  open();
  EXPECT_EQ(page->draftScopeId(), scope());
  EXPECT_TRUE(test::waitUntil([&] { return page->draftRestoreStarted(); }))
      << page->isLoading() << page->selectedVideoModel().has_value() << page->access().has_value();
  // Nothing is written before a photo and its analysis.
  EXPECT_EQ(preferences.writeCount(), 0);
  chooseAnalysedPhoto();
  ASSERT_TRUE(waitSaved());
  // The analysis may lead to more than one save, so only a minimum is checked, and later counts
  // are measured from this number.
  const int writes = preferences.writeCount();
  EXPECT_GE(writes, 1);
  const std::optional<Json> first = stored();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(preferences.contains(key()));
  EXPECT_EQ(preferences.keys(), QStringList({key()}));

  // The payload's keys in their order; no record without a job.
  QStringList keys;
  for (auto it = first->begin(); it != first->end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys.join(','), "productImage,previewUrl,briefResult,productName,sellingPoints,brandStyle,direction,motion,"
                            "subtitle,subtitleLines,subtitlesEdited,textOverlayDrafts,textOverlaysEdited,videoModelId,"
                            "frameModelId,parameters,audioProfileId,selectionIndexes,selectionCustoms");

  // Two edits in a row write once.
  auto* name = find<QLineEdit>("video-creation-product-name");
  test::hands::typeInto(name, QStringLiteral("XY"));
  EXPECT_TRUE(page->isDraftSaveScheduled());
  ASSERT_TRUE(waitSaved());
  EXPECT_EQ(preferences.writeCount(), writes + 1);
  EXPECT_TRUE((*stored())["productName"].get<std::string>().ends_with("XY"));

  // Closing right after an edit writes nothing: the reopened page shows the stored text.
  const QString kept = name->text();
  // No field is named here, so the key goes to the one that still has the focus from the typing
  // above. The text was copied first and does not contain the Z.
  test::drive::type(QStringLiteral("Z"));
  ASSERT_TRUE(page->isDraftSaveScheduled());
  window.reset();
  EXPECT_EQ(preferences.writeCount(), writes + 1);
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage().has_value(); }));
  EXPECT_EQ(page->productNameText(), kept);
  // The unchanged count shows two things: closing dropped the scheduled save, and restoring a
  // draft does not write it back.
  EXPECT_EQ(preferences.writeCount(), writes + 1);
}

TEST_F(VideoDraftPageTest, AnotherUserOfTheOrganisationAndASignedOutPageReadNothing) {
  Json payload = payloadWithPhoto();
  // The draft of another member of this organisation on this machine.
  store->inner.saveNow(QStringLiteral("someone-else:") + orgId, payload);
  // payloadWithPhoto left a draft under the present user's own key. Removing it leaves only the
  // other member's, so a photo on the page could come from nowhere else.
  preferences.remove(key());
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->draftRestoreStarted(); }));
  EXPECT_FALSE(page->productImage().has_value());
  window.reset();

  test::await(auth->signOut());
  const int writes = preferences.writeCount();
  // The earlier window was destroyed with its page, so a new one is made before the base's open()
  // is called directly. With nobody signed in there is no scope, and so no key to read or write.
  window = std::make_unique<QWidget>();
  test::VideoPageFixture::open(1100, englishStrings, false);
  EXPECT_EQ(page->draftScopeId(), std::nullopt);
  EXPECT_EQ(preferences.writeCount(), writes);
}

TEST_F(VideoDraftPageTest, RestoreReadsThePayloadByItsRules) {
  Json payload = payloadWithPhoto();
  // Without the list the lines come from the single subtitle text, split at line breaks with blank
  // lines dropped: "a\r\n\r\nb" gives a and b.
  payload.erase("subtitleLines");
  payload["subtitle"] = "a\r\n\r\nb";
  payload.erase("audioProfileId");
  // Indexes are read leniently: the text "2" gives 2, 1.9 is cut to 1, and "x" falls back to 0.
  // Among the custom texts the number 12 becomes "12".
  payload["selectionIndexes"] = {{"colorPalette", "2"}, {"targetAudience", 1.9}, {"environment", "x"}};
  payload["selectionCustoms"] = {{"colorPalette", "Sunset"}, {"adConcept", 12}};
  payload["videoModelId"] = "gone-model";
  payload["previewUrl"] = "https://cdn.example/kept.png";
  payload["productName"] = "Desk lamp";
  store->inner.saveNow(scope(), payload);
  // The page asks here for a new preview address when it restores. With the request failing, the
  // stored address has to stay.
  server().injectFault("POST", QStringLiteral("/api/media/storage-urls"), StandInFault::httpError(500));
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage().has_value(); }));
  EXPECT_EQ(page->subtitleLineTexts(), QStringList({"a", "b"}));
  EXPECT_EQ(page->audioProfileId(), "auto");
  EXPECT_EQ(page->colorPaletteIndex(), 2);
  EXPECT_EQ(page->targetAudienceIndex(), 1);
  EXPECT_EQ(page->environmentIndex(), 0);
  EXPECT_EQ(page->customOptionText(0), "Sunset");
  EXPECT_EQ(page->customOptionText(3), "12");
  EXPECT_EQ(page->previewUrl(), QStringLiteral("https://cdn.example/kept.png"));
  // The stored model is not in the catalog, so the page selects one that is, and the rest of the
  // draft is still restored.
  EXPECT_EQ(page->selectedVideoModel()->id, "demo-video");
  EXPECT_EQ(page->productNameText(), "Desk lamp");
  EXPECT_EQ(page->briefResult()->toJson(), payload["briefResult"]);
  EXPECT_FALSE(page->activeGeneration().has_value());
  // The custom texts that changed arm one save of their own.
  ASSERT_TRUE(waitSaved());
  EXPECT_EQ((*stored())["selectionCustoms"]["colorPalette"], "Sunset");

  // With the refresh working the address is the platform's.
  window.reset();
  server().clearFaults();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage().has_value(); }));
  EXPECT_NE(page->previewUrl(), QStringLiteral("https://cdn.example/kept.png"));
  ASSERT_TRUE(page->previewUrl().has_value());
}

TEST_F(VideoDraftPageTest, UnusableDraftsAreLeftOrRemoved) {
  Json payload = payloadWithPhoto();
  // A photo that is a video: not restored, left stored.
  Json video = payload;
  video["productImage"]["mimeType"] = "video/mp4";
  store->inner.saveNow(scope(), video);
  open();
  // Waiting for the loading to end as well keeps the check honest: a photo missing earlier could
  // just be one that has not arrived yet.
  ASSERT_TRUE(test::waitUntil([&] { return page->draftRestoreStarted() && !page->isLoading(); }));
  EXPECT_FALSE(page->productImage().has_value());
  EXPECT_TRUE(preferences.contains(key()));
  window.reset();
  // Older than seven days: removed, the page empty.
  store->inner.saveNow(scope(), payload);
  clock.advanceMicroseconds(7 * kDay + 1);
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->draftRestoreStarted() && !page->isLoading(); }));
  EXPECT_FALSE(page->productImage().has_value());
  EXPECT_FALSE(preferences.contains(key()));
}

TEST_F(VideoDraftPageTest, AResetDuringASaveLeavesNoDraft) {
  open();
  chooseAnalysedPhoto();
  ASSERT_TRUE(waitSaved());
  // The gate closes only after the first save is through, so a draft is already stored when the
  // reset begins and a second write is on its way.
  store->held = true;
  test::hands::retype(find<QLineEdit>("video-creation-product-name"), QStringLiteral("Held"));
  ASSERT_TRUE(test::waitUntil([&] { return store->waiting == 1; }));
  auto* reset = find<QPushButton>("video-creation-reset");
  ASSERT_TRUE(reset->isEnabled());
  test::hands::press(reset);
  // The reset is still running because it waits for the held save. Were the draft cleared first,
  // the released write would bring it back.
  ASSERT_TRUE(page->isResetting());
  store->release();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isResetting(); }));
  EXPECT_FALSE(preferences.contains(key()));
  EXPECT_FALSE(page->productImage().has_value());
  EXPECT_EQ(page->productNameText(), "");
}

TEST_F(VideoDraftPageTest, AReopenedPageResumesItsJob) {
  Json payload = payloadWithPhoto();
  StandInVideoJobCourse course;
  course.runningPolls = 1;
  const QString jobId = addJob(course);
  payload["activeGeneration"] = pendingFor(jobId, payload);
  store->inner.saveNow(scope(), payload);
  QElapsedTimer timer;
  qint64 loadedAt = -1;
  qint64 firstPollAt = -1;
  QString labelAtPoll;
  // Only the first poll is recorded, and the button's label is read inside it because it changes
  // as the run goes on. The lambda captures locals by reference, so it may run only while this
  // test does.
  video().onPoll = [&](const StandInVideoJob&) {
    if (firstPollAt < 0) {
      firstPollAt = timer.elapsed();
      labelAtPoll = buttonText();
    }
  };
  timer.start();
  open();
  loadedAt = timer.elapsed();
  ASSERT_TRUE(test::waitUntil([&] { return firstPollAt >= 0; }, 10000));
  EXPECT_EQ(labelAtPoll, "Generating video...");
  ASSERT_TRUE(page->activeGeneration().has_value());
  EXPECT_EQ(page->activeGeneration()->locale, "en");
  EXPECT_EQ(page->activeGeneration()->durationSeconds, 10);
  EXPECT_EQ(page->jobId(), jobId);
  EXPECT_EQ(page->videoPrompt(), QStringLiteral("A lamp on a desk"));
  // The timer started before the page opened, so this is a lower bound: a resumed job waits a full
  // interval before its first poll. Five milliseconds are allowed for timer rounding.
  EXPECT_GE(firstPollAt, kInterval.count() - 5);
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(page->error(), std::nullopt);
  // The job is picked up again, not created a second time. The quality check then expects the
  // record's 10 seconds, and the merge names the kept job as its only source.
  EXPECT_EQ(countOf("POST", kJobs), 0);
  const test::StandInRequest* quality = last("POST", test::kQuality);
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->json["expectedDurationSeconds"], 10);
  EXPECT_EQ(last("POST", kMerge)->json["sourceJobIds"], test::StandInJson::array({jobId.toStdString()}));
  EXPECT_FALSE(page->activeGeneration().has_value());
  EXPECT_EQ(page->results().size(), 1);
  ASSERT_TRUE(stored().has_value());
  // A finished run takes only the record out of the stored draft; the photo and texts remain.
  EXPECT_FALSE(stored()->contains("activeGeneration"));
  (void)loadedAt;
}

TEST_F(VideoDraftPageTest, ARecordWhoseModelLeftTheCatalogIsDropped) {
  Json payload = payloadWithPhoto();
  Json record = pendingFor(QStringLiteral("job-of-a-gone-model"), payload);
  record["modelId"] = "retired-video";
  payload["activeGeneration"] = record;
  store->inner.saveNow(scope(), payload);
  // Requests made while the payload was prepared are cleared, so the count below covers the
  // reopened page alone. The job of the missing model is never asked for.
  server().clearRequests();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->error().has_value(); }));
  EXPECT_EQ(errorText(), "The current plan has no compatible product-video model.");
  EXPECT_FALSE(page->activeGeneration().has_value());
  EXPECT_EQ(countOf("GET", "/api/media/video-generations/job-of-a-gone-model"), 0);
  ASSERT_TRUE(stored().has_value());
  EXPECT_FALSE(stored()->contains("activeGeneration"));
  // A record without its job reads as none.
  payload["activeGeneration"]["modelId"] = "demo-video";
  payload["activeGeneration"]["jobId"] = "";
  // Written while the old page is still open. Closing it does not save, so this draft is the one
  // the next page reads.
  store->inner.saveNow(scope(), payload);
  window.reset();
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage().has_value(); }));
  EXPECT_FALSE(page->activeGeneration().has_value());
  EXPECT_FALSE(page->isGenerating());
}

TEST_F(VideoDraftPageTest, AJobWhoseMergeKeepsFailingCanBeDiscarded) {
  open();
  chooseAnalysedPhoto();
  // The job itself succeeds and only the merge fails, which leaves a finished job with its record
  // and turns the button into Resume.
  server().injectFault("POST", QStringLiteral("/api/media/video-merge"), StandInFault::httpError(500));
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(page->activeGeneration().has_value());
  EXPECT_EQ(buttonText(), "Resume video production");
  // The resume fails the same way and keeps the record.
  clickGenerate();
  // The run has to be seen starting first; otherwise waitIdle could return at once on the idle
  // state left by the run before.
  ASSERT_TRUE(test::waitUntil([&] { return page->isGenerating(); }));
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(page->activeGeneration().has_value());
  EXPECT_TRUE(stored()->contains("activeGeneration"));
  EXPECT_FALSE(find<QPushButton>("video-creation-reset")->isEnabled());
  // The merge's failure is on the page until the job is given up.
  auto* failure = find<QLabel>("video-creation-error-text");
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->isVisible());
  EXPECT_FALSE(failure->text().isEmpty());

  // Close keeps it.
  auto* discard = find<QPushButton>("video-creation-discard-pending");
  ASSERT_NE(discard, nullptr);
  EXPECT_EQ(discard->text(), "Discard unfinished video");
  test::hands::press(discard);
  QPushButton* close = nullptr;
  // The dialog appears some time after the press, so the button is looked up on each pass and kept
  // by the assignment inside the condition.
  ASSERT_TRUE(test::waitUntil([&] { return (close = find<QPushButton>("video-creation-discard-close")) != nullptr; }));
  EXPECT_EQ(find<QLabel>("video-creation-discard-message")->text(),
            "The job keeps running on the platform and stays in Recent videos.");
  test::hands::press(close);
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("video-creation-discard-dialog") == nullptr; }));
  EXPECT_TRUE(page->activeGeneration().has_value());

  // Discard drops it: Reset and Generate work again.
  test::hands::press(find<QPushButton>("video-creation-discard-pending"));
  QPushButton* yes = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (yes = find<QPushButton>("video-creation-discard-confirm")) != nullptr; }));
  EXPECT_EQ(yes->text(), "Discard");
  test::hands::press(yes);
  ASSERT_TRUE(test::waitUntil([&] { return !page->activeGeneration().has_value(); }));
  // Giving up the job changes the page first and the stored draft with a later save, so the
  // preferences are read only after that save.
  ASSERT_TRUE(waitSaved());
  EXPECT_FALSE(stored()->contains("activeGeneration"));
  EXPECT_EQ(find<QPushButton>("video-creation-discard-pending"), nullptr);
  EXPECT_EQ(find<QLabel>("video-creation-error-text"), nullptr) << "the merge's failure stayed";
  EXPECT_EQ(buttonText(), "Generate video");
  EXPECT_TRUE(generateButton()->isEnabled());
  EXPECT_TRUE(find<QPushButton>("video-creation-reset")->isEnabled());
}

TEST_F(VideoDraftPageTest, ARunEndingAfterAnOrganisationSwitchWritesNothingThere) {
  const test::StandInVideoOrganizations orgs =
      test::seedDemoVideoOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  // The profile is loaded again after the organisations are seeded and before the page opens, so
  // that the switch below has them to choose from.
  test::await(auth->loadProfile());
  open();
  chooseAnalysedPhoto();
  StandInVideoJobCourse course;
  // With three running polls the job is still unfinished when the switch comes after the first
  // one, so the run ends under the other organisation.
  course.runningPolls = 3;
  nextCourse(course);
  clickGenerate();
  ASSERT_TRUE(test::waitUntil([&] { return !video().jobs.empty() && video().jobs.back().polls >= 1; }));
  ASSERT_TRUE(stored().has_value());
  EXPECT_TRUE(stored()->contains("activeGeneration"));
  test::await(auth->switchOrg(orgs.readOnly));
  ASSERT_TRUE(waitIdle());
  const QString other = SharedPreferencesVideoDraftStore::key(*auth->userId() + QStringLiteral(":") + orgs.readOnly);
  EXPECT_FALSE(preferences.contains(other));
  // key() still names the first organisation. Its draft is the only entry, so the run's end added
  // nothing under the new scope.
  EXPECT_EQ(preferences.keys(), QStringList({key()}));
}

}  // namespace
}  // namespace vorlix

#include "video_draft_test.moc"
