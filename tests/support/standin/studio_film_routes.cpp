// The film stage of the stand-in's story studio (timeline, renders, interchange) and the reads
// of the assets and storyboard stages.

#include <QFile>

#include <cstdio>
#include <functional>
#include <optional>

#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/document_text.h"
#include "tests/support/standin/studio_routes.h"

namespace vorlix::test {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Folds four cases into an empty string: not an object, key absent, value not a string, and text
// that is really empty. Callers compare the result directly, so they need no type checks of their
// own.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

StandInReply notFound() { return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("Not found")); }

StandInReply revisionConflict() {
  return StandInReply::error(409, QStringLiteral("timeline_revision_conflict"),
                             QStringLiteral("The timeline changed meanwhile. Reload and try again."));
}

// Gate for cancelling a render: a status outside this set, such as "succeeded" or "failed", makes
// the cancel route answer 409.
bool activeStatus(const std::string& status) {
  return status == "queued" || status == "leased" || status == "running" || status == "submitted" ||
         status == "polling" || status == "processing" || status == "generating";
}

// The source range starts at 0 and ends at the duration, so sourceOutMs - sourceInMs equals
// durationMs. documentFromOtio keeps the same relation when it retimes a clip.
StandInJson clip(const char* key, StandInJson content, qint64 start, qint64 duration) {
  return {{"clipKey", key},
          {"content", std::move(content)},
          {"timelineStartMs", start},
          {"durationMs", duration},
          {"sourceInMs", 0},
          {"sourceOutMs", duration},
          {"gain", 1.0},
          {"fadeInMs", 0},
          {"fadeOutMs", 0},
          {"manualEditFlags", StandInJson::array()},
          {"metadata", StandInJson::object()}};
}

// Three tracks cover the same 7500 ms: two shots of 4000 and 3500 ms, a caption over each shot,
// and one music clip across both. The second shot starts at 4000, exactly where the first ends.
// Only the music track is locked.
StandInJson roughCutDocument() {
  StandInJson picture = {{"trackKey", "picture"}, {"name", "Picture"}, {"trackType", "video"},
                         {"muted", false},        {"locked", false},   {"clips", StandInJson::array()}};
  picture["clips"].push_back(clip("shot-1", {{"takeId", "take-1"}}, 0, 4000));
  picture["clips"].push_back(clip("shot-2", {{"takeId", "take-2"}}, 4000, 3500));
  StandInJson captions = {{"trackKey", "captions"}, {"name", "Captions"}, {"trackType", "caption"},
                          {"muted", false},         {"locked", false},    {"clips", StandInJson::array()}};
  captions["clips"].push_back(clip("caption-1", {{"text", "The storm came early that year."}}, 0, 4000));
  captions["clips"].push_back(clip("caption-2", {{"text", "By morning the sea was calm."}}, 4000, 3500));
  StandInJson music = {{"trackKey", "music"}, {"name", "Music"}, {"trackType", "audio"},
                       {"muted", false},      {"locked", true},  {"clips", StandInJson::array()}};
  music["clips"].push_back(clip("music-1", {{"cue", "theme"}}, 0, 7500));
  return {{"tracks", StandInJson::array({picture, captions, music})}};
}

// Returns a copy, and an empty array wherever the path to the tracks breaks off, so the two
// exporters can loop over the result without checking the timeline first.
StandInJson tracksOf(const StandInJson& timeline) {
  if (!timeline.is_object()) return StandInJson::array();
  const auto document = timeline.find("document");
  if (document == timeline.end() || !document->is_object()) return StandInJson::array();
  const auto tracks = document->find("tracks");
  return tracks != document->end() && tracks->is_array() ? *tracks : StandInJson::array();
}

// Reads through double because the values arrive both as integers, from clip(), and as floating
// point, from rationalTime(). A fraction is cut off, so 1500.9 gives 1500; a missing or
// non-numeric value gives 0.
qint64 numberOf(const StandInJson& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? static_cast<qint64>(it->get<double>()) : 0;
}

// A rate of 1000 makes one unit equal one millisecond, so the value needs no conversion here, and
// documentFromOtio takes it back as it stands.
StandInJson rationalTime(qint64 ms) { return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", 1000.0}, {"value", double(ms)}}; }

// hh:mm:ss:ff at 25 frames per second.
std::string timecode(qint64 ms) {
  // Integer division drops a partial frame: 7500 ms is 187.5 frames and becomes 187.
  const qint64 frames = ms * 25 / 1000;
  char text[48];
  // The divisors are frames per hour (90000), per minute (1500) and per second (25). 187 frames
  // give 7 seconds and 12 frames, so 7500 ms prints as 00:00:07:12. Hours are not wrapped at 24.
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%02lld", static_cast<long long>(frames / 90000),
                static_cast<long long>(frames / 1500 % 60), static_cast<long long>(frames / 25 % 60),
                static_cast<long long>(frames % 25));
  return text;
}

// The caller's studio, with every "idempotency-key" recorded as the other studio routes do.
StandInStudioOrg* callerStudio(StandInPlatformState& state, const StandInRequest& request,
                               std::optional<StandInReply>& refusal) {
  // A null result goes together with a filled refusal, and the route handlers rely on that when
  // they dereference refusal right after a null check.
  const StandInOrgCaller org = callerOrganization(state, request);
  if (org.refusal) {
    refusal = *org.refusal;
    return nullptr;
  }
  StandInStudio& studio = state.feature<StandInStudio>();
  // Keys are recorded once the caller is accepted but before the project is looked up, so a
  // request for an unknown project leaves its key here too, while a refused caller leaves none.
  if (request.hasHeader("idempotency-key")) {
    studio.keys.push_back({QString::fromLatin1(request.method), request.path, QString::fromUtf8(request.header("idempotency-key"))});
  }
  return &studio.org(org.orgId);
}

// Moves unfinished renders one step per call. Nothing runs in the background: the GET of the
// renders is what drives a job from queued through running to its end, so a client that stops
// polling sees no progress.
void advanceRenders(StandInStudio& studio, StandInStudioProject& project) {
  // The marker is searched in the whole serialized timeline, so putting [fail] in a caption text
  // or a clip key is enough. It is the timeline at the time of this read that counts, not the
  // revision the job was queued with.
  const bool fails = project.timeline.dump().find("[fail]") != std::string::npos;
  for (StandInJson& job : project.renders["jobs"]) {
    const std::string status = job.value("status", std::string());
    // Finished, failed and cancelled jobs are left alone, so their read count stops and a
    // succeeded job does not produce a second output.
    if (status != "queued" && status != "running") continue;
    const QString id = textOf(job, "id");
    const int reads = ++project.renderReads[id];
    // With renderPolls at 2, the first two calls leave the job running and the third finishes it.
    // As the route builds its reply before calling this, a client sees queued, running, running,
    // then succeeded. With 0 it sees queued, then succeeded.
    if (reads <= studio.renderPolls) {
      job["status"] = "running";
      continue;
    }
    if (fails) {
      job["status"] = "failed";
      job["errorMessage"] = "The film could not be rendered.";
      continue;
    }
    job["status"] = "succeeded";
    // Outputs draw on the same counter as render ids. If a job took render-5 and no other job was
    // queued since, its output is output-6, so the two numbers do not match up.
    const QString outputId = QStringLiteral("output-%1").arg(project.nextRender++);
    project.renders["outputs"].push_back(
        {{"id", utf8(outputId)}, {"filename", utf8(textOf(project.record, "title") + QStringLiteral(".mp4"))},
         {"width", 1920}, {"height", 1080}});
    // The film comes from the embedded Qt resources. If the resource can't be opened, a short
    // fixed byte string takes its place, so the output still has something to download.
    QFile video(QStringLiteral(":/standin/demo_video.mp4"));
    project.outputFiles[outputId] = video.open(QIODevice::ReadOnly) ? video.readAll() : QByteArray("film-bytes");
  }
}

// The clip timings of an OpenTimelineIO edit, laid over the current document by track name
// and clip name.
std::optional<StandInJson> documentFromOtio(const StandInJson& otio, const StandInJson& timeline) {
  // Comparing the nine characters "Timeline." accepts whatever schema version follows the dot. An
  // empty optional from here or from the next check becomes the 422 answer of the import route.
  if (!otio.is_object() || textOf(otio, "OTIO_SCHEMA").left(9) != QLatin1String("Timeline.")) return std::nullopt;
  const auto stack = otio.find("tracks");
  // In OpenTimelineIO the timeline's "tracks" is itself a stack object, and the tracks sit in its
  // "children".
  if (stack == otio.end() || !stack->is_object() || !stack->contains("children") || !(*stack)["children"].is_array()) {
    return std::nullopt;
  }
  // Starts from a copy of the current document, so what the edit doesn't mention keeps its
  // timings, and captions, gain, fades and metadata survive. Clips are retimed but not added or
  // removed: an item with an unknown name has no clip to change.
  StandInJson document = timeline.is_object() && timeline.contains("document") && timeline["document"].is_object()
                             ? timeline["document"]
                             : StandInJson{{"tracks", StandInJson::array()}};
  for (const StandInJson& otioTrack : (*stack)["children"]) {
    if (!otioTrack.is_object() || !otioTrack.contains("children") || !otioTrack["children"].is_array()) continue;
    for (StandInJson& track : document["tracks"]) {
      if (textOf(track, "trackKey") != textOf(otioTrack, "name")) continue;
      // The position starts again at 0 for each track of the edit, since tracks run in parallel.
      qint64 start = 0;
      for (const StandInJson& item : otioTrack["children"]) {
        // An item without a source_range counts as zero milliseconds long and starting at 0.
        const StandInJson range = item.value("source_range", StandInJson::object());
        const qint64 in = numberOf(range.value("start_time", StandInJson::object()), "value");
        const qint64 duration = numberOf(range.value("duration", StandInJson::object()), "value");
        for (StandInJson& c : track["clips"]) {
          if (textOf(c, "clipKey") != textOf(item, "name")) continue;
          // The position comes from the running sum of durations, not from the timelineStartMs
          // metadata that the export writes. The source end is derived: a start of 500 with a
          // duration of 3000 gives 3500.
          c["timelineStartMs"] = start;
          c["durationMs"] = duration;
          c["sourceInMs"] = in;
          c["sourceOutMs"] = in + duration;
        }
        // Stands outside the clip loop so that items matching no clip still take up time. A 4000
        // ms clip, an unmatched item of 1000 ms and then a second clip put that second clip at
        // 5000.
        start += duration;
      }
    }
  }
  return document;
}

// The empty answer for a stage that a test has not seeded. Each shape has the keys its own page
// reads at the top level, and a name not matched above the last line gets the production
// workspace.
StandInJson stageReadDefault(const QString& name) {
  if (name == QLatin1String("visual-bible")) return {{"workspace", {{"currentRevision", nullptr}, {"assets", StandInJson::array()}}}};
  if (name == QLatin1String("voice-profiles")) return {{"voiceProfiles", StandInJson::array()}};
  // Must come before the "assets/" prefix test, which would otherwise catch this name and answer
  // with candidates instead of missingAssets.
  if (name == QLatin1String("assets/missing")) return {{"missingAssets", StandInJson::array()}};
  if (name.startsWith(QLatin1String("assets/"))) return {{"candidates", StandInJson::array()}};
  if (name == QLatin1String("style-previews")) return {{"preview", {{"images", StandInJson::array()}}}};
  if (name == QLatin1String("storyboard-workspace")) return {{"workspace", {{"revision", nullptr}, {"storyboardGenerationJobs", StandInJson::array()}}}};
  return {{"workspace", {{"jobs", StandInJson::array()}, {"takes", StandInJson::array()}}}};
}

}  // namespace

QString studioDocumentText(const QByteArray& bytes, const QString& filename) { return studioSourceText(bytes, filename); }

// Each change to a timeline goes through here and gets a fresh revision id, even if the document
// is the same, which is what makes older ids held by clients stale. The document is taken by
// value, so a caller may pass timeline["document"] itself.
void StandInStudioProject::reviseTimeline(StandInJson document) {
  // The first document creates the surrounding record. Later calls keep timelineId and the take
  // flag and replace just the revision id and the document.
  if (!timeline.is_object()) {
    timeline = {{"timelineId", utf8(QStringLiteral("timeline-") + id())},
                {"revisionId", nullptr},
                {"storyboardRevisionId", "storyboard-rev-1"},
                {"takeSelectionCurrent", true},
                {"document", StandInJson::object()}};
  }
  // The counter is shared with the story and script revisions, so timeline numbers can skip: a
  // script saved as script-rev-4 makes the next timeline timeline-rev-5.
  timeline["revisionId"] = utf8(QStringLiteral("timeline-rev-%1").arg(nextTimelineRevision++));
  timeline["document"] = std::move(document);
}

// Replaces the document outright, so earlier edits are gone. The flag is set again because
// reviseTimeline leaves it untouched on a timeline that already exists.
void StandInStudioProject::buildRoughCut() {
  reviseTimeline(roughCutDocument());
  timeline["takeSelectionCurrent"] = true;
}

QByteArray studioTimelineToOtio(const StandInJson& timeline, const QString& title) {
  StandInJson children = StandInJson::array();
  for (const StandInJson& track : tracksOf(timeline)) {
    StandInJson items = StandInJson::array();
    for (const StandInJson& c : track.value("clips", StandInJson::array())) {
      const qint64 in = numberOf(c, "sourceInMs");
      // The item's name must be the clip key, and the track's name below the track key, because
      // documentFromOtio matches on exactly these. Items follow the order of the clips array, and
      // their place on the timeline goes along as metadata.
      items.push_back({{"OTIO_SCHEMA", "Clip.2"},
                       {"name", c.value("clipKey", std::string())},
                       {"source_range",
                        {{"OTIO_SCHEMA", "TimeRange.1"},
                         {"start_time", rationalTime(in)},
                         {"duration", rationalTime(numberOf(c, "durationMs"))}}},
                       {"metadata", {{"drevik", {{"timelineStartMs", numberOf(c, "timelineStartMs")}}}}}});
    }
    // Caption tracks are exported too, under the kind Video, since only "audio" maps to Audio.
    const bool audio = track.value("trackType", std::string()) == "audio";
    children.push_back({{"OTIO_SCHEMA", "Track.1"},
                        {"name", track.value("trackKey", std::string())},
                        {"kind", audio ? "Audio" : "Video"},
                        {"children", items}});
  }
  const StandInJson otio = {{"OTIO_SCHEMA", "Timeline.1"},
                            {"name", utf8(title)},
                            {"metadata", {{"drevik", {{"revisionId", timeline.value("revisionId", StandInJson(nullptr))}}}}},
                            {"tracks", {{"OTIO_SCHEMA", "Stack.1"}, {"name", "tracks"}, {"children", children}}}};
  return QByteArray::fromStdString(otio.dump(4));
}

// Writes one cut event per clip. For shot-2 of the rough cut the times are source 00:00:00:00 to
// 00:00:03:12 and record 00:00:04:00 to 00:00:07:12.
QByteArray studioTimelineToEdl(const StandInJson& timeline, const QString& title) {
  QByteArray edl = "TITLE: " + title.toUtf8() + "\r\nFCM: NON-DROP FRAME\r\n\r\n";
  // Numbering runs on across tracks: the rough cut gives 001 and 002 for the two shots and 003 for
  // the music.
  int event = 1;
  for (const StandInJson& track : tracksOf(timeline)) {
    const std::string type = track.value("trackType", std::string());
    if (type == "caption") continue;
    // Both channel names are padded to four characters to keep the columns after them aligned.
    const char* channel = type == "audio" ? "A   " : "V   ";
    for (const StandInJson& c : track.value("clips", StandInJson::array())) {
      const qint64 in = numberOf(c, "sourceInMs");
      const qint64 start = numberOf(c, "timelineStartMs");
      const qint64 duration = numberOf(c, "durationMs");
      char line[160];
      std::snprintf(line, sizeof line, "%03d  AX       %s  C        %s %s %s %s\r\n", event++, channel,
                    timecode(in).c_str(), timecode(in + duration).c_str(), timecode(start).c_str(),
                    timecode(start + duration).c_str());
      edl += line;
      // The clip key is appended outside the fixed line buffer, so a long key is not cut off.
      edl += "* FROM CLIP NAME: " + QByteArray::fromStdString(c.value("clipKey", std::string())) + "\r\n\r\n";
    }
  }
  return edl;
}

void registerStudioFilmRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer and run long after this function has returned, so the state
  // must outlive the server's routes. The studio is looked up anew per request through it.
  StandInPlatformState* s = &state;
  auto studio = [s]() -> StandInStudio& { return s->feature<StandInStudio>(); };
  const QString P = QStringLiteral("/api/studio/projects/{id}");

  // One route of a project: the caller, the project, then `handle`; its answer goes through
  // the studio's scripts.
  using Handler = std::function<StandInReply(const StandInRequest&, StandInStudioProject&)>;
  auto on = [&server, s, studio, P](const char* method, const QString& tail, Handler handle) {
    server.route(method, P + tail, [s, studio, handle](const StandInRequest& r) {
      std::optional<StandInReply> refusal;
      StandInStudioOrg* org = callerStudio(*s, r, refusal);
      // A refused caller is answered directly and bypasses the studio's scripts, whereas an
      // unknown project goes through them.
      if (!org) return *refusal;
      StandInStudioProject* project = org->project(r.pathParameter(QStringLiteral("id")));
      if (!project) return studio().answer(r, notFound());
      // By the time answer is called, handle has already run and made its changes to the project.
      return studio().answer(r, handle(r, *project));
    });
  };

  on("GET", QStringLiteral("/timeline"), [](const StandInRequest&, StandInStudioProject& p) {
    return StandInReply::json({{"timeline", p.timeline}});
  });
  on("PUT", QStringLiteral("/timeline"), [](const StandInRequest& r, StandInStudioProject& p) {
    if (!p.timeline.is_object()) return StandInReply::error(409, QStringLiteral("timeline_missing"), QStringLiteral("Build a rough cut first."));
    // Optimistic locking: the client names the revision it edited. An id left out counts as null
    // and so does not match a revision id made by reviseTimeline. This comes before the document
    // check, so a stale save gets 409 even if its document is missing.
    if (!r.json.is_object() || r.json.value("expectedRevisionId", StandInJson(nullptr)) != p.timeline["revisionId"]) {
      return revisionConflict();
    }
    const auto document = r.json.find("document");
    if (document == r.json.end() || !document->is_object()) {
      return StandInReply::error(400, QStringLiteral("document_required"), QStringLiteral("A document is required."));
    }
    p.reviseTimeline(*document);
    return StandInReply::json({{"timeline", p.timeline}});
  });
  on("POST", QStringLiteral("/commands/build-rough-cut"), [](const StandInRequest&, StandInStudioProject& p) {
    p.buildRoughCut();
    return StandInReply::json({{"timeline", p.timeline}});
  });
  on("POST", QStringLiteral("/commands/sync-timeline-takes"), [](const StandInRequest&, StandInStudioProject& p) {
    if (!p.timeline.is_object()) return StandInReply::error(409, QStringLiteral("timeline_missing"), QStringLiteral("Build a rough cut first."));
    // The document stays the same; what the client sees change is the revision id and the take
    // flag.
    p.reviseTimeline(p.timeline["document"]);
    p.timeline["takeSelectionCurrent"] = true;
    return StandInReply::json({{"timeline", p.timeline}});
  });
  on("POST", QStringLiteral("/commands/sync-native-subtitles"), [](const StandInRequest&, StandInStudioProject& p) {
    if (!p.timeline.is_object()) return StandInReply::error(409, QStringLiteral("timeline_missing"), QStringLiteral("Build a rough cut first."));
    // Gives the timeline a new revision with the same document and, unlike the take sync, leaves
    // takeSelectionCurrent as it was.
    p.reviseTimeline(p.timeline["document"]);
    return StandInReply::json({{"timeline", p.timeline}});
  });
  on("POST", QStringLiteral("/commands/render-final"), [](const StandInRequest& r, StandInStudioProject& p) {
    // A render is tied to the revision the client has seen. With no timeline built the answer is
    // the same conflict, not timeline_missing as in the edit routes.
    if (!p.timeline.is_object() || !r.json.is_object() ||
        r.json.value("timelineRevisionId", StandInJson(nullptr)) != p.timeline["revisionId"]) {
      return revisionConflict();
    }
    const StandInJson job = {{"id", utf8(QStringLiteral("render-%1").arg(p.nextRender++))},
                             {"status", "queued"},
                             {"errorMessage", nullptr},
                             {"timelineRevisionId", p.timeline["revisionId"]}};
    p.renders["jobs"].push_back(job);
    return StandInReply::json({{"job", job}}, 202);
  });
  on("GET", QStringLiteral("/renders"), [studio](const StandInRequest&, StandInStudioProject& p) {
    // The reply holds a copy of the renders, taken before they advance, so a new job is seen as
    // queued at least once.
    StandInReply reply = StandInReply::json({{"renders", p.renders}});
    advanceRenders(studio(), p);  // the next read sees the next step
    return reply;
  });
  for (const char* verb : {"cancel", "retry"}) {
    const bool cancel = std::string(verb) == "cancel";
    on("POST", QStringLiteral("/renders/{job}/") + QLatin1String(verb), [cancel](const StandInRequest& r, StandInStudioProject& p) {
      for (StandInJson& job : p.renders["jobs"]) {
        if (textOf(job, "id") != r.pathParameter(QStringLiteral("job"))) continue;
        const std::string status = job.value("status", std::string());
        // Cancel needs a job still in progress, retry one that failed or was cancelled. A
        // succeeded render fits neither and gets 409.
        if (cancel ? !activeStatus(status) : (status != "failed" && status != "cancelled")) {
          return StandInReply::error(409, QStringLiteral("render_state_conflict"), QStringLiteral("The render cannot do that now."));
        }
        job["status"] = cancel ? "cancelled" : "queued";
        job["errorMessage"] = nullptr;
        // Starts the poll count afresh. With renderPolls at 2, a job that failed on its third step
        // would otherwise resume at 4 and end at once without showing as running again.
        if (!cancel) p.renderReads.erase(textOf(job, "id"));
        return StandInReply::json({{"job", job}});
      }
      return notFound();
    });
  }
  on("GET", QStringLiteral("/render-outputs/{output}/download"), [](const StandInRequest& r, StandInStudioProject& p) {
    // Files appear here when advanceRenders finishes a job, under the output's id and not the
    // render's.
    const auto file = p.outputFiles.find(r.pathParameter(QStringLiteral("output")));
    if (file == p.outputFiles.end()) return notFound();
    return StandInReply::bytes(file->second, "video/mp4")
        .withHeader("content-disposition", "attachment; filename=\"film.mp4\"");
  });
  on("GET", QStringLiteral("/timeline/interchange"), [](const StandInRequest& r, StandInStudioProject& p) {
    if (!p.timeline.is_object()) return notFound();
    const QString format = r.queryValue(QStringLiteral("format"));
    const QString title = textOf(p.record, "title");
    if (format == QLatin1String("otio")) {
      return StandInReply::bytes(studioTimelineToOtio(p.timeline, title), "application/json")
          .withHeader("content-disposition", "attachment; filename=\"timeline.otio\"");
    }
    if (format == QLatin1String("edl")) {
      return StandInReply::bytes(studioTimelineToEdl(p.timeline, title), "text/plain")
          .withHeader("content-disposition", "attachment; filename=\"timeline.edl\"");
    }
    return StandInReply::error(400, QStringLiteral("unsupported_format"), QStringLiteral("Unknown interchange format."));
  });
  on("POST", QStringLiteral("/timeline/interchange"), [](const StandInRequest& r, StandInStudioProject& p) {
    // Import expects "otio_json" and the edit as a JSON object under "document", while the export
    // above calls its format "otio".
    if (!r.json.is_object() || textOf(r.json, "format") != QLatin1String("otio_json")) {
      return StandInReply::error(400, QStringLiteral("unsupported_format"), QStringLiteral("Unknown interchange format."));
    }
    // Checked before the edit is parsed, so a stale import gets 409 even when its document is not
    // a timeline.
    if (!p.timeline.is_object() || r.json.value("baseRevisionId", StandInJson(nullptr)) != p.timeline["revisionId"]) {
      return revisionConflict();
    }
    const std::optional<StandInJson> document = documentFromOtio(r.json.value("document", StandInJson(nullptr)), p.timeline);
    if (!document) return StandInReply::error(422, QStringLiteral("otio_invalid"), QStringLiteral("This is not an OpenTimelineIO timeline."));
    p.reviseTimeline(*document);
    return StandInReply::json({{"timeline", p.timeline}});
  });

  // The story page's model list and source uploads.
  server.route("GET", QStringLiteral("/api/studio/models"), [s, studio](const StandInRequest& r) {
    std::optional<StandInReply> refusal;
    // This route has no project in its path, so it does the caller check and the scripted answer
    // itself instead of going through `on`.
    if (!callerStudio(*s, r, refusal)) return *refusal;
    if (r.queryValue(QStringLiteral("type")) == QLatin1String("video")) {
      return studio().answer(r, StandInReply::json({{"models", studio().videoModels}}));
    }
    if (r.queryValue(QStringLiteral("type")) == QLatin1String("image")) {
      return studio().answer(r, StandInReply::json({{"models", s->feature<StandInStudioAssets>().imageModels}}));
    }
    // Any type other than video or image, or none at all, gets the story models together with the
    // last used and recommended names.
    return studio().answer(r, StandInReply::json({{"models", studio().storyModels},
                                                  {"lastUsedModelName", studio().lastUsedModelName},
                                                  {"recommendedModelName", studio().recommendedModelName}}));
  });
  on("POST", QStringLiteral("/source-materials/upload"), [](const StandInRequest& r, StandInStudioProject& p) {
    const StandInPart* file = r.part(QStringLiteral("file"));
    if (!file) return StandInReply::error(400, QStringLiteral("file_required"), QStringLiteral("A file is required."));
    const QString kind = r.field(QStringLiteral("kind"));
    const QString text = studioDocumentText(file->data, file->filename);
    StandInJson material = {{"kind", utf8(kind)}, {"textContent", utf8(text)}};
    // Uploads are appended without a revision check, and the same file sent twice is listed twice.
    p.workspace["sourceMaterials"].push_back(material);
    return StandInReply::json(material, 201);
  });

  // Hand and AI edits of the script documents.
  auto headId = [](StandInStudioProject& p, const char* type) -> StandInJson {
    const StandInJson& heads = p.workspace["heads"];
    // A document without a head yields null, so the first save passes the check by sending null or
    // by leaving expectedHeadRevisionId out.
    if (!heads.is_object() || !heads.contains(type) || !heads[type].is_object()) return nullptr;
    return heads[type].value("id", StandInJson(nullptr));
  };
  auto headConflict = [] {
    return StandInReply::error(409, QStringLiteral("story_head_conflict"), QStringLiteral("The story changed meanwhile. Reload and try again."));
  };
  on("POST", QStringLiteral("/revisions"), [headId, headConflict](const StandInRequest& r, StandInStudioProject& p) {
    const std::string type = r.json.is_object() ? r.json.value("revisionType", std::string()) : std::string();
    // Also covers a body that is not an object: its type is empty and fails here, so the reads
    // from r.json below are on an object. The script is not accepted, as its own route also has to
    // replace the scenes.
    if (type != "story.plan" && type != "story.full") {
      return StandInReply::error(400, QStringLiteral("revision_type_invalid"), QStringLiteral("Unknown document."));
    }
    if (r.json.value("expectedHeadRevisionId", StandInJson(nullptr)) != headId(p, type.c_str())) return headConflict();
    const StandInJson revision = {{"id", utf8(QStringLiteral("rev-user-%1").arg(p.nextTimelineRevision++))},
                                  {"content", r.json.value("content", StandInJson::object())}};
    p.workspace["heads"][type] = revision;
    return StandInReply::json({{"revision", revision}}, 201);
  });
  on("POST", QStringLiteral("/script-revisions"), [headId, headConflict](const StandInRequest& r, StandInStudioProject& p) {
    if (!r.json.is_object() || r.json.value("expectedHeadRevisionId", StandInJson(nullptr)) != headId(p, "story.script")) {
      return headConflict();
    }
    const StandInJson scenes = r.json.value("scenes", StandInJson::array());
    // The scenes are stored twice, as the workspace's current list and inside the head revision.
    // Both must be written together or the two would disagree.
    p.workspace["scenes"] = scenes;
    const StandInJson revision = {{"id", utf8(QStringLiteral("script-rev-%1").arg(p.nextTimelineRevision++))},
                                  {"content", {{"scenes", scenes}}}};
    p.workspace["heads"]["story.script"] = revision;
    return StandInReply::json({{"revision", revision}}, 201);
  });
  on("POST", QStringLiteral("/commands/revise-scene"), [](const StandInRequest& r, StandInStudioProject&) {
    if (!r.json.is_object() || r.json.value("model", std::string()).empty()) {
      return StandInReply::error(400, QStringLiteral("model_required"), QStringLiteral("A model is required."));
    }
    // Works on a copy and saves nothing: the project is not even named. The suggestion takes
    // effect once the client posts it as a script revision.
    StandInJson scene = r.json.value("scene", StandInJson::object());
    // Makes the edit recognizable in the reply: the summary "Storm" with the instruction "shorter"
    // becomes "Storm (shorter)".
    scene["summary"] = scene.value("summary", std::string()) + " (" + r.json.value("instruction", std::string()) + ")";
    return StandInReply::json({{"revision", {{"scene", scene}}}});
  });

  // The other stages' reads.
  const char* reads[] = {"visual-bible", "voice-profiles", "assets/missing", "style-previews",
                         "storyboard-workspace", "production-workspace"};
  for (const char* name : reads) {
    const QString resource = QString::fromLatin1(name);
    on("GET", QLatin1Char('/') + resource, [resource, studio](const StandInRequest&, StandInStudioProject& p) {
      const auto seeded = p.stageReads.find(resource);
      // A seeded answer replaces the default entirely; the two are not merged. The conditional
      // yields a copy, so advancing the jobs below does not alter this reply.
      StandInReply reply = StandInReply::json(seeded != p.stageReads.end() ? seeded->second : stageReadDefault(resource));
      // The next read sees the production jobs one step further.
      if (resource == QLatin1String("production-workspace")) advanceProductionJobs(p, studio().productionPolls);
      return reply;
    });
  }
  on("GET", QStringLiteral("/assets/{asset}/candidates"), [](const StandInRequest& r, StandInStudioProject& p) {
    // Seeds are keyed by the path after the project, such as assets/a1/candidates. Without one,
    // the "assets/" prefix in stageReadDefault gives an empty candidates list, so an unknown asset
    // is not a 404.
    const QString resource = QStringLiteral("assets/") + r.pathParameter(QStringLiteral("asset")) + QStringLiteral("/candidates");
    const auto seeded = p.stageReads.find(resource);
    return StandInReply::json(seeded != p.stageReads.end() ? seeded->second : stageReadDefault(resource));
  });
}

}  // namespace vorlix::test
