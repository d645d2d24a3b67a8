/*
 * Answers a media API from memory for tests: model lists, an image gallery per organisation,
 * uploads, image analysis, generations, icon exports and object recognition. Each route handler
 * first resolves the caller's organisation and returns the refusal if there is one, then reads or
 * changes the StandInMediaData shared through the platform state. Nothing runs in the background:
 * creating a job stores a record, and its status moves on only as polls are counted. A finished
 * studio job puts its images at the front of the gallery, where listing, deletion and icon export
 * find them. Generated pictures are "/images/solid/" paths with a colour hashed from a text, so
 * equal input gives equal images. The seed functions fill galleries and organisations, and
 * registerMediaRoutes binds the handlers to a server.
 */
#include "tests/support/standin/media_routes.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/image_routes.h"

namespace vorlix::test {

namespace {

// Returns an empty string when the object is no object, the key is missing or the value is not a
// string, so a caller cannot tell these from a value that is really empty. Use hasText where
// presence matters.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// An empty string counts as text here: a generation with "prompt": "" passes the check, one with
// "prompt": null does not.
bool hasText(const StandInJson& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}

// Replies carry JSON null, not "", for a text that was never set.
StandInJson textOrNull(const QString& text) {
  return text.isEmpty() ? StandInJson(nullptr) : StandInJson(text.toStdString());
}

// The first six hex digits of the seed's SHA-256, read as an RRGGBB colour. The same seed gives
// the same colour on every run, so tests can compare images and two different seeds are easy to
// tell apart.
QString colourFor(const QString& seed) {
  return QString::fromLatin1(QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Sha256).toHex().left(6));
}

// "http://<host the client used>" + path.
QString absolute(const StandInRequest& request, const QString& path) {
  // Taken from each request's Host header, so the links follow whatever address and port the test
  // server was reached under.
  return QStringLiteral("http://") + QString::fromUtf8(request.header("host")) + path;
}

// The pixel size of an "output_size" preset name (the studio's table), square otherwise.
QString sizeOfPreset(const QString& name) {
  static const QHash<QString, QString> sizes = {
      {QStringLiteral("landscape"), QStringLiteral("1536x1024")},
      {QStringLiteral("portrait"), QStringLiteral("1024x1536")},
      {QStringLiteral("wide"), QStringLiteral("1792x1024")},
      {QStringLiteral("vertical"), QStringLiteral("1024x1792")},
      {QStringLiteral("standard"), QStringLiteral("1365x1024")},
      {QStringLiteral("classic_portrait"), QStringLiteral("1024x1365")},
      {QStringLiteral("social_portrait"), QStringLiteral("1024x1280")},
      {QStringLiteral("social_landscape"), QStringLiteral("1280x1024")},
      {QStringLiteral("cinema"), QStringLiteral("2048x878")},
      {QStringLiteral("panorama"), QStringLiteral("2048x1024")},
      {QStringLiteral("tall"), QStringLiteral("1024x2048")},
      {QStringLiteral("mobile_landscape"), QStringLiteral("1950x900")},
      {QStringLiteral("mobile_portrait"), QStringLiteral("900x1950")},
  };
  // An empty or unknown name ends here too, as does "square", which is not in the table.
  return sizes.value(name, QStringLiteral("1024x1024"));
}

// The stored artifact holds only paths; the addresses are made anew for each request. "url" and
// "download_url" are the same address, and a missing thumbnail, label, scenario or template status
// is sent as null.
StandInJson artifactJson(const StandInRequest& request, const StandInMediaArtifact& artifact) {
  const QString url = absolute(request, artifact.path);
  return {
      {"id", artifact.id.toStdString()},
      {"storage_key", artifact.storageKey.toStdString()},
      {"name", artifact.name.toStdString()},
      {"mime_type", artifact.mimeType.toStdString()},
      {"url", url.toStdString()},
      {"source_type", artifact.sourceType.toStdString()},
      {"can_delete", artifact.canDelete},
      {"thumbnail_url", artifact.thumbnailPath.isEmpty() ? StandInJson(nullptr)
                                                          : StandInJson(absolute(request, artifact.thumbnailPath).toStdString())},
      {"download_url", url.toStdString()},
      {"model_label", textOrNull(artifact.modelLabel)},
      {"scenario", textOrNull(artifact.scenario)},
      {"template_status", textOrNull(artifact.templateStatus)},
      {"generation_template", artifact.generationTemplate},
      {"created_at", artifact.createdAt.toString(Qt::ISODateWithMs).toStdString()},
  };
}

// ---- models and the gallery -----------------------------------------------------------------------

StandInReply models(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  // The lists are sent just as they stand in the shared data, so a change made there shows in the
  // next reply.
  const StandInMediaData& data = state.feature<StandInMediaData>();
  return StandInReply::json({{"models", {{"image", data.imageModels}, {"video", data.videoModels}}}});
}

// Pages through the organisation's gallery in its stored order. The cursor is an offset into the
// filtered list, so a client has to repeat the same filters with it. With 30 matches and no limit,
// the first page holds 0 to 23 and gives "cursor-24"; the second holds 24 to 29, with "hasMore"
// false and a null cursor.
StandInReply listArtifacts(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  bool limitOk = false;
  int limit = request.queryValue(QStringLiteral("limit")).toInt(&limitOk);
  // A missing, unreadable, zero or negative limit becomes 24 instead of an error. No upper bound
  // is set.
  if (!limitOk || limit <= 0) limit = 24;
  const QString source = request.queryValue(QStringLiteral("source"));
  const QString kind = request.queryValue(QStringLiteral("kind"));
  const QString cursor = request.queryValue(QStringLiteral("cursor"));
  int offset = 0;
  if (!cursor.isEmpty()) {
    bool ok = false;
    // 7 is the length of "cursor-". Without that prefix `ok` stays false, and toInt also fails on
    // an empty rest, so both "24" and "cursor-" are answered with 400.
    offset = cursor.startsWith(QLatin1String("cursor-")) ? cursor.mid(7).toInt(&ok) : 0;
    if (!ok || offset < 0) return StandInReply::error(400, QStringLiteral("invalid_cursor"));
  }
  // Pointers avoid copying each artifact. They hold only while the gallery is unchanged, which is
  // the case until the reply is built.
  std::vector<const StandInMediaArtifact*> matching;
  for (const StandInMediaArtifact& artifact : state.feature<StandInMediaData>().gallery(caller.orgId)) {
    // No source and "all" both mean no filter; any other value must equal the artifact's source
    // type exactly.
    if (!source.isEmpty() && source != QLatin1String("all") && artifact.sourceType != source) continue;
    // Only "image" filters. Any other kind, known or not, lets all types through.
    if (kind == QLatin1String("image") && !artifact.mimeType.startsWith(QLatin1String("image/"))) continue;
    matching.push_back(&artifact);
  }
  StandInJson items = StandInJson::array();
  // An offset past the last match makes `end` the number of matches, so the loop does not run and
  // the client gets an empty last page, not an error.
  const int end = std::min<int>(offset + limit, static_cast<int>(matching.size()));
  for (int i = offset; i < end; ++i) items.push_back(artifactJson(request, *matching[static_cast<size_t>(i)]));
  const bool more = end < static_cast<int>(matching.size());
  return StandInReply::json({{"data", items},
                             {"hasMore", more},
                             {"nextCursor", more ? StandInJson(("cursor-" + std::to_string(end))) : StandInJson(nullptr)}});
}

StandInReply deleteArtifact(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const QString key = request.queryValue(QStringLiteral("storage_key"));
  auto& gallery = state.feature<StandInMediaData>().gallery(caller.orgId);
  const auto it = std::find_if(gallery.begin(), gallery.end(),
                               [&](const StandInMediaArtifact& a) { return a.storageKey == key; });
  // The empty key is refused on its own account, so a request without "storage_key" can never
  // remove an artifact whose key was left empty.
  if (key.isEmpty() || it == gallery.end()) {
    return StandInReply::error(404, QStringLiteral("artifact_not_found"), QStringLiteral("No such artifact"));
  }
  // Checked after the lookup: an unknown key answers 404, and 403 is kept for an artifact that
  // exists but is protected.
  if (!it->canDelete) {
    return StandInReply::error(403, QStringLiteral("artifact_not_deletable"), QStringLiteral("This image cannot be deleted"));
  }
  // Removes the first entry with this key and nothing else. A second entry with the same key, as
  // seedImageTileCases makes, stays, and an upload's bytes are not withdrawn from the server here.
  gallery.erase(it);
  return StandInReply::json({{"deleted", true}});
}

// Turns a list of storage keys into addresses. Keys that are not strings or not in the caller's
// gallery are left out of the map without an error, so the client has to compare the reply with
// what it asked for. A repeated key appears once.
StandInReply storageUrls(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  if (!request.json.is_object() || !request.json.contains("keys") || !request.json.at("keys").is_array()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("keys are required"));
  }
  StandInMediaData& data = state.feature<StandInMediaData>();
  // Started as an object so that a reply without a match carries {} and not null.
  StandInJson urls = StandInJson::object();
  for (const StandInJson& key : request.json.at("keys")) {
    if (!key.is_string()) continue;
    if (const StandInMediaArtifact* artifact = data.artifact(caller.orgId, QString::fromStdString(key.get<std::string>()))) {
      urls[key.get<std::string>()] = absolute(request, artifact->path).toStdString();
    }
  }
  return StandInReply::json({{"urls", urls}});
}

// ---- uploads and analysis ----------------------------------------------------------------------

StandInReply upload(StandInServer& server, StandInPlatformState& state, const StandInRequest& request) {
  // Publishes the file's bytes as a server resource and records an artifact that points to them,
  // so the returned address can be fetched at once and the file shows up in the gallery.
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInPart* file = request.part(QStringLiteral("file"));
  // An empty file is refused like a missing one, before a number is used up.
  if (!file || !file->isFile() || file->data.isEmpty()) {
    return StandInReply::error(400, QStringLiteral("file_required"), QStringLiteral("A file part named \"file\" is required"));
  }
  StandInMediaData& data = state.feature<StandInMediaData>();
  // This number keeps uploads apart even when the file names are equal. As number 3, "cat.png"
  // gets the id "upload-3", the path "/media/uploads/3" and the key "uploads/3/cat.png".
  const int number = data.nextUpload++;
  // Drops any directories the client sent, so the name adds no further path parts to the storage
  // key.
  const QString name = QFileInfo(file->filename).fileName();
  const QString path = QStringLiteral("/media/uploads/%1").arg(number);
  // An upload without a type is kept as plain bytes, and so is left out of a listing with kind
  // "image", which goes by the MIME type.
  const QByteArray type = file->contentType.isEmpty() ? QByteArray("application/octet-stream") : file->contentType;
  StandInByteResource resource;
  resource.data = file->data;
  resource.contentType = type;
  resource.etag = "upload-" + QByteArray::number(number);
  server.resource(path, resource);

  StandInMediaArtifact artifact;
  artifact.id = QStringLiteral("upload-%1").arg(number);
  // The name is filled in last, because a "%1" inside a file name would otherwise be taken as a
  // placeholder by a later arg().
  artifact.storageKey = QStringLiteral("uploads/%1/%2").arg(number).arg(name);
  artifact.name = name;
  artifact.mimeType = QString::fromLatin1(type);
  artifact.path = path;
  artifact.sourceType = QStringLiteral("uploaded");
  artifact.createdAt = state.now();
  auto& gallery = data.gallery(caller.orgId);
  // Goes to the front because the gallery is kept newest first and listArtifacts does not sort.
  gallery.insert(gallery.begin(), artifact);
  return StandInReply::json({{"key", artifact.storageKey.toStdString()},
                             {"storageKey", artifact.storageKey.toStdString()},
                             {"mimeType", artifact.mimeType.toStdString()},
                             {"name", name.toStdString()},
                             {"size", file->data.size()},
                             {"url", absolute(request, path).toStdString()}});
}

// Stores the request with a course that decides how its polls will go. The reply is "queued"
// whatever the course says; pollAnalysis does the rest.
StandInReply startAnalysis(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInJson& body = request.json;
  // "purpose" only has to be a string, but "materials" must be an array with at least one entry.
  // What the entries hold is not checked.
  if (!hasText(body, "purpose") || !body.contains("materials") || !body.at("materials").is_array() ||
      body.at("materials").empty()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("purpose and materials are required"));
  }
  StandInMediaData& data = state.feature<StandInMediaData>();
  StandInMediaAnalysis analysis;
  analysis.id = QStringLiteral("analysis-%1").arg(data.nextAnalysis++);
  analysis.orgId = caller.orgId;
  analysis.request = body;
  // Each accepted analysis takes one prepared course, first in, first out. A refused request takes
  // none, so the courses stay matched to the good requests. With the queue empty, the default
  // course applies.
  if (!data.nextAnalysisCourses.empty()) {
    analysis.course = data.nextAnalysisCourses.front();
    data.nextAnalysisCourses.pop_front();
  }
  data.analyses.push_back(analysis);
  return StandInReply::json({{"id", analysis.id.toStdString()}, {"status", "queued"}});
}

StandInReply pollAnalysis(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMediaData& data = state.feature<StandInMediaData>();
  const QString id = request.pathParameter(QStringLiteral("id"));
  // The organisation is part of the match, so another organisation's analysis looks the same as
  // one that does not exist.
  const auto it = std::find_if(data.analyses.begin(), data.analyses.end(),
                               [&](const StandInMediaAnalysis& a) { return a.id == id && a.orgId == caller.orgId; });
  if (it == data.analyses.end()) return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("No such analysis"));
  ++it->polls;
  // The poll has already been counted. With runningPolls at 2, polls 1 and 2 answer "running" and
  // poll 3 gives the outcome. The count only grows, so later polls repeat that outcome.
  if (it->polls <= it->course.runningPolls) {
    return StandInReply::json({{"id", id.toStdString()}, {"status", "running"}});
  }
  if (it->course.fails) {
    return StandInReply::json({{"id", id.toStdString()}, {"status", "failed"}, {"error", "The image could not be analysed"}});
  }
  StandInJson result = it->course.virtualStyling;
  // A result set in the course wins. Without one, the purpose given at the start picks the
  // built-in answer: an adult assessment for "virtual_styling_model", an item category for
  // anything else.
  if (result.is_null()) {
    const bool model = textOf(it->request, "purpose") == QLatin1String("virtual_styling_model");
    result = model ? StandInJson{{"adultAssessment", "supported_adult"}}
                   : StandInJson{{"category", "bag"}, {"confidence", 0.92}};
  }
  return StandInReply::json({{"id", id.toStdString()}, {"status", "succeeded"}, {"virtualStyling", result}});
}

// ---- generations -------------------------------------------------------------------------------

StandInMediaJobCourse courseFor(StandInMediaData& data, const QString& prompt) {
  // A prepared course goes before the markers in the prompt and replaces the whole outcome,
  // including the number of running polls.
  if (!data.nextJobCourses.empty()) {
    StandInMediaJobCourse course = data.nextJobCourses.front();
    data.nextJobCourses.pop_front();
    return course;
  }
  StandInMediaJobCourse course;
  // Copied when the job is created, so a later change of data.runningPolls does not touch a studio
  // job that is already under way.
  course.runningPolls = data.runningPolls;
  // Markers let a test choose the outcome through the prompt alone. They are tried in this order,
  // so a prompt with both "[fail]" and "[never]" fails.
  if (prompt.contains(QLatin1String("[fail]"))) {
    course.end = StandInMediaJobCourse::End::fail;
    course.error = QStringLiteral("The image could not be generated.");
    course.errorCode = QStringLiteral("generation_failed");
  } else if (prompt.contains(QLatin1String("[reconcile]"))) {
    course.end = StandInMediaJobCourse::End::reconcile;
  } else if (prompt.contains(QLatin1String("[never]"))) {
    course.end = StandInMediaJobCourse::End::never;
  }
  return course;
}

// Records the request and answers "queued" at once. The job then stands still until pollGeneration
// is called for it.
StandInReply createGeneration(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  if (!hasText(request.json, "model") || !hasText(request.json, "prompt")) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("model and prompt are required"));
  }
  StandInMediaData& data = state.feature<StandInMediaData>();
  StandInMediaGeneration job;
  job.id = QStringLiteral("gen-") + QString::number(data.nextNumber++);
  job.orgId = caller.orgId;
  job.request = request.json;
  // A "scenario" string is what makes a studio job. Other jobs take no course, no place in the
  // studio counters and no place in the gallery.
  job.studio = hasText(request.json, "scenario");
  if (job.studio) {
    job.course = courseFor(data, textOf(request.json, "prompt"));
    // Notes how many studio jobs had already ended, so a test can tell whether this one was sent
    // before or after another had finished.
    job.endedBeforeCreation = data.studioJobsEnded;
    // Counts this job as running, then keeps the highest count seen. Two jobs created before
    // either ends make it 2; if the first ends before the second is created, it stays 1. The count
    // goes down only when pollGeneration ends a job.
    data.mostStudioJobsAtOnce = std::max(data.mostStudioJobsAtOnce, ++data.studioJobsRunning);
  }
  data.generations.push_back(job);
  return StandInReply::json({{"id", job.id.toStdString()}, {"status", "queued"}});
}

// Turns a generation request into the template stored with an artifact, changing camelCase keys
// such as "presetKeys" to "preset_keys". The body must be a JSON object, because value() throws on
// anything else; createGeneration's checks ensure that for real jobs.
StandInJson templateOf(const StandInJson& body) {
  StandInJson references = StandInJson::array();
  if (body.contains("references") && body.at("references").is_array()) {
    for (const StandInJson& reference : body.at("references")) {
      // Entries that are not objects are skipped, so the template may hold fewer references than
      // the request.
      if (!reference.is_object()) continue;
      references.push_back({{"storage_key", reference.value("storageKey", "")},
                            {"role", reference.contains("role") ? reference.at("role") : StandInJson(nullptr)}});
    }
  }
  return {{"model", body.value("model", "")},
          {"model_label", body.value("model", "")},
          {"scenario", body.value("scenario", "")},
          {"prompt", body.value("prompt", "")},
          {"preset_keys", body.contains("presetKeys") ? body.at("presetKeys") : StandInJson::array()},
          {"scenario_config", body.contains("scenarioConfig") ? body.at("scenarioConfig") : StandInJson(nullptr)},
          {"params", body.contains("params") ? body.at("params") : StandInJson::object()},
          {"references", references},
          {"count", body.contains("count") ? body.at("count") : StandInJson(1)}};
}

// The images of a finished studio job, added to the gallery once.
StandInJson studioResults(StandInPlatformState& state, const StandInRequest& request, StandInMediaGeneration& job) {
  // Runs again on each poll after success. Ids, keys and colours come only from the job and the
  // image's index, so every such poll answers the same addresses.
  const StandInJson& body = job.request;
  int count = body.contains("count") && body.at("count").is_number_integer() ? body.at("count").get<int>() : 1;
  // A count that is missing or not an integer is already 1 here; the rest is held to 1 to 4, so 0
  // gives one image and 9 gives four.
  count = std::clamp(count, 1, 4);
  const StandInJson params = body.contains("params") && body.at("params").is_object() ? body.at("params") : StandInJson::object();
  const QString size = sizeOfPreset(textOf(params, "output_size"));
  const QString scenario = textOf(body, "scenario");
  StandInJson results = StandInJson::array();
  std::vector<StandInMediaArtifact> made;
  for (int i = 0; i < count; ++i) {
    // The index is part of the seed so that the images of one job differ in colour, while a second
    // job with the same prompt gets the same set.
    const QString colour = colourFor(textOf(body, "prompt") + QLatin1Char('#') + QString::number(i));
    StandInMediaArtifact artifact;
    artifact.id = job.id + QLatin1Char('-') + QString::number(i + 1);
    artifact.storageKey = QStringLiteral("generated/%1-%2.png").arg(job.id).arg(i + 1);
    artifact.name = QStringLiteral("%1-%2.png").arg(scenario).arg(i + 1);
    // The size comes from the preset: "portrait" gives "/images/solid/1024x1536-" and then the
    // colour. The thumbnail is a 256x256 square whatever the preset.
    artifact.path = QStringLiteral("/images/solid/%1-%2.png").arg(size, colour);
    artifact.thumbnailPath = QStringLiteral("/images/solid/256x256-%1.png").arg(colour);
    artifact.sourceType = QStringLiteral("generated");
    artifact.modelLabel = textOf(body, "model");
    artifact.scenario = scenario;
    artifact.templateStatus = QStringLiteral("ready");
    artifact.generationTemplate = templateOf(body);
    artifact.createdAt = state.now();
    results.push_back({{"url", absolute(request, artifact.path).toStdString()},
                       {"thumbnail_url", absolute(request, artifact.thumbnailPath).toStdString()},
                       {"storage_key", artifact.storageKey.toStdString()}});
    // The artifact is moved away, so the reply entry above has to be built first.
    made.push_back(std::move(artifact));
  }
  // Without this flag each further poll would add the same images again, and an image the user had
  // deleted would come back.
  if (!job.joinedGallery) {
    job.joinedGallery = true;
    auto& gallery = state.feature<StandInMediaData>().gallery(job.orgId);
    // Inserted as one block, so the job's first image is also the first in the gallery.
    gallery.insert(gallery.begin(), made.begin(), made.end());
  }
  return results;
}

// Counts the poll, then picks the answer: a scripted reply if there are any, else the studio job's
// course, else the simple path at the end.
StandInReply pollGeneration(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMediaData& data = state.feature<StandInMediaData>();
  StandInMediaGeneration* job = data.find(request.pathParameter(QStringLiteral("id")));
  // The lookup goes by id alone, so the organisation is compared here; a foreign job gets the same
  // 404 as an unknown one.
  if (!job || job->orgId != caller.orgId) {
    return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("No such generation"));
  }
  ++job->polls;
  // Called after counting but before the answer is chosen, so a hook that changes the job or the
  // shared data affects this very reply.
  if (data.onPoll) data.onPoll(*job);
  if (!data.scriptedPolls.empty()) {
    // The last scripted reply repeats. With three replies, polls 1 to 3 use entries 0 to 2 and
    // poll 4 uses entry 2 again. A scripted job returns here, so it is not marked as ended and
    // still counts as running.
    const size_t index = std::min(static_cast<size_t>(job->polls - 1), data.scriptedPolls.size() - 1);
    return StandInReply::json(data.scriptedPolls[index]);
  }
  const std::string id = job->id.toStdString();
  if (job->studio) {
    const StandInMediaJobCourse& course = job->course;
    // The 503 answers come before any progress, and the polls they use are taken off again below.
    if (job->polls <= course.unavailablePolls) {
      return StandInReply::error(503, QStringLiteral("unavailable"), QStringLiteral("Try again shortly"));
    }
    // With one unavailable poll and two running ones, poll 1 answers 503, polls 2 and 3 "running",
    // and poll 4 ends the job. A job whose end is `never` stays here and keeps its place in
    // studioJobsRunning.
    if (job->polls - course.unavailablePolls <= course.runningPolls || course.end == StandInMediaJobCourse::End::never) {
      return StandInReply::json({{"id", id}, {"status", "running"}, {"data", StandInJson::array()}});
    }
    // Later polls come through here as well; the flag makes the counters move once for each job.
    if (!job->ended) {
      job->ended = true;
      --data.studioJobsRunning;
      ++data.studioJobsEnded;
    }
    // A reconciling job counts as ended like a failed one. The error fields are sent only when the
    // course has them.
    if (course.end != StandInMediaJobCourse::End::succeed) {
      StandInJson reply = {{"id", id},
                           {"status", course.end == StandInMediaJobCourse::End::fail ? "failed" : "reconciling"}};
      if (!course.error.isEmpty()) reply["error"] = course.error.toStdString();
      if (!course.errorCode.isEmpty()) reply["error_code"] = course.errorCode.toStdString();
      return StandInReply::json(reply);
    }
    // Results set in the course are sent as they are. studioResults is not called then, so such a
    // job adds nothing to the gallery.
    const StandInJson results = course.data.is_null() ? studioResults(state, request, *job) : course.data;
    return StandInReply::json({{"id", id}, {"status", "succeeded"}, {"data", results}});
  }
  // Unlike a studio job, a plain one reads the shared setting at each poll, so changing it affects
  // jobs already created.
  if (job->polls <= data.runningPolls) {
    return StandInReply::json({{"id", id}, {"status", "running"}});
  }
  // One 512x512 image with a colour from the prompt alone. It is not stored as an artifact.
  const QString url = absolute(request, QStringLiteral("/images/solid/512x512-") + colourFor(textOf(job->request, "prompt")) +
                                            QStringLiteral(".png"));
  return StandInReply::json({{"id", id}, {"status", "succeeded"}, {"data", StandInJson::array({{{"url", url.toStdString()}}})}});
}

// ---- icon exports --------------------------------------------------------------------------------

StandInReply exportIcon(StandInPlatformState& state, const StandInRequest& request) {
  // Checks format, size and artifact in that order, then draws a plain square. The shared data can
  // then empty the body, replace all headers or choose how the file name is sent.
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMediaData& data = state.feature<StandInMediaData>();
  const StandInJson& body = request.json;
  // Recorded before the checks, so a test also sees the requests that were refused.
  data.iconExportRequests.push_back(body);
  const QString key = textOf(body, "storageKey");
  const QString format = textOf(body, "format");
  if (format != QLatin1String("png") && format != QLatin1String("webp") && format != QLatin1String("svg")) {
    return StandInReply::error(400, QStringLiteral("invalid_format"), QStringLiteral("format must be png, webp or svg"));
  }
  // "original" is drawn with an edge of 512 whatever the source image's size; only the text in the
  // file name says "original".
  int edge = 512;
  QString sizeText = QStringLiteral("original");
  const StandInJson size = body.is_object() && body.contains("size") ? body.at("size") : StandInJson(nullptr);
  // Accepts 1 to 4096. A missing size is null here and falls through to the 400 below, so a client
  // has to send "original" explicitly.
  if (size.is_number_integer() && size.get<int>() > 0 && size.get<int>() <= 4096) {
    edge = size.get<int>();
    sizeText = QString::number(edge);
  } else if (!(size.is_string() && size.get<std::string>() == "original")) {
    return StandInReply::error(400, QStringLiteral("invalid_size"), QStringLiteral("size must be \"original\" or a pixel edge"));
  }
  if (!data.artifact(caller.orgId, key)) {
    return StandInReply::error(404, QStringLiteral("artifact_not_found"), QStringLiteral("No such image"));
  }
  // The colour comes from the storage key, so the export does not repeat the colour of the gallery
  // image, but it is the same for each export of that key.
  const QColor colour(QStringLiteral("#") + colourFor(key));
  QByteArray bytes;
  QByteArray type;
  if (format == QLatin1String("svg")) {
    bytes = solidStandInSvg(QSize(edge, edge), colour);
    type = "image/svg+xml";
  } else {
    bytes = encodeStandInImage(solidStandInImage(QSize(edge, edge), colour), format == QLatin1String("png") ? "png" : "webp");
    type = "image/" + format.toLatin1();
  }
  // Counted down only after all the checks, so a refused request does not use up one of the empty
  // answers.
  if (data.emptyIconExports > 0) {
    --data.emptyIconExports;
    return StandInReply::bytes(QByteArray(), type);
  }
  StandInReply reply = StandInReply::bytes(bytes, {});
  // A test's own headers replace the usual ones completely: neither the content type nor a file
  // name is added.
  if (data.iconExportHeaders) {
    for (const auto& [name, value] : *data.iconExportHeaders) reply.withHeader(name, value);
    return reply;
  }
  // For "generated/gen-3-1.png" the base is "gen-3-1"; with size 256 and format "webp" the name
  // becomes "gen-3-1-256.webp". A name set in the shared data is used unchanged, without a size or
  // extension.
  const QString base = QFileInfo(key).completeBaseName();
  const QString name = data.iconExportName.isEmpty() ? base + QLatin1Char('-') + sizeText + QLatin1Char('.') + format
                                                     : data.iconExportName;
  reply.withHeader("Content-Type", type);
  using NameForm = StandInMediaData::IconExportNameForm;
  switch (data.iconExportNameForm) {
    case NameForm::exportHeader:
      reply.withHeader("X-Export-Filename", name.toUtf8());
      break;
    case NameForm::disposition:
      reply.withHeader("Content-Disposition", "attachment; filename=\"" + name.toUtf8() + "\"");
      break;
    case NameForm::extendedDisposition:
      // The extended form carries the name percent-encoded as UTF-8, so "é.png" is sent as
      // "%C3%A9.png" and the header stays plain ASCII.
      reply.withHeader("Content-Disposition", "attachment; filename*=UTF-8''" + QUrl::toPercentEncoding(name));
      break;
    case NameForm::none:
      break;
  }
  return reply;
}

// Builds one entry of a model's "parameters" list. The label is null and "required" false for all
// of them; a parameter without fixed choices gets an empty "enum" array.
StandInJson parameter(const char* name, const char* type, StandInJson defaultValue, StandInJson values) {
  return {{"name", name}, {"type", type}, {"label", nullptr}, {"default", defaultValue}, {"enum", values}, {"required", false}};
}

// ---- object recognition ------------------------------------------------------------------------

StandInReply recognizeObject(StandInPlatformState& state, const StandInRequest& request) {
  // Answers from the queue of prepared answers while it lasts, then from three demo objects in
  // turn.
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMediaData& data = state.feature<StandInMediaData>();
  data.recognitionRequests.push_back(request.json);
  const StandInJson* url = request.json.is_object() && request.json.contains("image_data_url")
                               ? &request.json.at("image_data_url")
                               : nullptr;
  // rfind from position 0 tests the prefix only and does not search through a long data URL. The
  // image data itself is not decoded.
  if (!url || !url->is_string() || url->get<std::string>().rfind("data:image/", 0) != 0) {
    return StandInReply::error(400, QStringLiteral("invalid_image"), QStringLiteral("image_data_url must be an image data URL"));
  }
  // Reached only with a valid image, so a refused request leaves the queue as it is.
  if (!data.recognitionAnswers.empty()) {
    StandInJson answer = data.recognitionAnswers.front();
    data.recognitionAnswers.pop_front();
    // Both parts of a prepared answer are optional: without "status" it succeeds, without "body"
    // it sends an empty object.
    const int status = answer.value("status", 200);
    const StandInJson body = answer.value("body", StandInJson::object());
    if (status != 200) {
      return StandInReply::error(status, QStringLiteral("recognition_failed"),
                                 QString::fromStdString(body.value("detail", std::string("Recognition failed"))));
    }
    // Sent whole, while the demo answers are wrapped in "recognition". A prepared answer that
    // should look like them has to bring that wrapper itself.
    return StandInReply::json(body);
  }
  // The demo answers, in turn.
  static const StandInJson demos = StandInJson::array(
      {{{"title", "Ceramic mug"}, {"category", "Kitchenware"}, {"summary", "A glazed mug with a handle, about 350 ml."},
        {"colors", {"white", "blue"}}, {"materials", {"ceramic"}}, {"possibleUses", {"coffee", "tea"}},
        {"confidence", 0.91}},
       {{"title", "Desk lamp"}, {"category", "Lighting"}, {"summary", "An adjustable arm lamp with a metal shade."},
        {"brand", "Lumo"}, {"condition", "Lightly used"}, {"uncertainties", {"bulb type"}}},
       {{"title", "Ballpoint pen"}, {"summary", "A retractable pen."}, {"visibleText", {"VX-07"}},
        {"barcode", "4006381333931"}}});
  // The remainder makes the demos go round: mug, lamp, pen, then mug again. The counter is shared
  // by all organisations. The three carry different sets of fields, for example no category for
  // the pen, so a client also meets partial answers.
  const StandInJson& demo = demos[static_cast<std::size_t>(data.nextDemoRecognition % static_cast<int>(demos.size()))];
  ++data.nextDemoRecognition;
  return StandInReply::json({{"recognition", demo}});
}

}  // namespace

// Each instance gets its own copies of the seeded lists, so a change for one test does not reach
// another instance.
StandInMediaData::StandInMediaData() : imageModels(seededImageModels()), videoModels(seededVideoModels()) {}

// Searches all organisations' jobs and returns null when there is none; the caller has to check
// the organisation.
StandInMediaGeneration* StandInMediaData::find(const QString& id) {
  for (StandInMediaGeneration& job : generations) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

// Returns null for an organisation without a gallery as well as for an unknown key. When a key
// occurs twice, the first entry wins, which is the newer one in a gallery kept newest first.
StandInMediaArtifact* StandInMediaData::artifact(const QString& orgId, const QString& storageKey) {
  auto it = galleries.find(orgId);
  if (it == galleries.end()) return nullptr;
  for (StandInMediaArtifact& artifact : *it) {
    if (artifact.storageKey == storageKey) return &artifact;
  }
  return nullptr;
}

StandInJson StandInMediaData::seededImageModels() {
  // Lists every scenario with true or false, so a scenario a model does not support is present as
  // false and not simply missing.
  const auto capabilities = [](std::initializer_list<const char*> on) {
    StandInJson map = StandInJson::object();
    for (const char* key : {"text_to_image", "product_reshoot", "expand_image", "vary_image", "icon_maker",
                            "brand_merch", "virtual_styling"}) {
      // Compared as std::string because == on two char pointers would compare addresses, not text.
      map[key] = std::find_if(on.begin(), on.end(), [&](const char* k) { return std::string(k) == key; }) != on.end();
    }
    return map;
  };
  StandInJson general = {
      {"id", "vorlix-image-1"},
      {"label", "Vorlix Image"},
      {"parameters",
       StandInJson::array({parameter("prompt", "string", nullptr, StandInJson::array()),
                           parameter("n", "integer", 1, StandInJson::array()),
                           parameter("size", "string", "1024x1024",
                                     StandInJson::array({"1024x1024", "1536x1024", "1024x1536", "auto"})),
                           parameter("quality", "string", "medium", StandInJson::array({"low", "medium", "high"})),
                           parameter("seed", "integer", nullptr, StandInJson::array())})},
      {"scenario_capabilities", capabilities({"text_to_image", "expand_image", "vary_image", "brand_merch"})},
      {"supports_reference_image", true},
      {"supports_multiple_reference_images", true},
      {"max_reference_images", 4},
      {"supports_transparent_background", false},
      {"is_default", true},
  };
  // "max_reference_images" is the string "4" here and a number in the other models, so a client
  // has to read both forms.
  StandInJson icon = {
      {"id", "vorlix-icon"},
      {"label", "Vorlix Icon"},
      {"parameters",
       StandInJson::array({parameter("prompt", "string", nullptr, StandInJson::array()),
                           parameter("aspect_ratio", "string", "1:1", StandInJson::array({"1:1", "4:3", "16:9"})),
                           parameter("background", "string", "opaque", StandInJson::array({"opaque", "transparent"}))})},
      {"scenario_capabilities", capabilities({"icon_maker"})},
      {"supports_reference_image", true},
      {"supports_multiple_reference_images", true},
      {"max_reference_images", "4"},
      {"supports_transparent_background", true},
      {"is_default", false},
  };
  StandInJson styling = {
      {"id", "vorlix-styling"},
      {"label", "Vorlix Styling"},
      {"parameters",
       StandInJson::array({parameter("resolution", "string", "1K", StandInJson::array({"1K"})),
                           parameter("aspect_ratio", "string", "1:1",
                                     StandInJson::array({"1:1", "3:4", "2:3", "9:16", "4:5"})),
                           parameter("guidance", "number", 3.5, StandInJson::array())})},
      {"scenario_capabilities", capabilities({"virtual_styling", "product_reshoot"})},
      {"supports_reference_image", true},
      {"supports_multiple_reference_images", true},
      {"max_reference_images", 6},
      {"supports_transparent_background", false},
      {"is_default", false},
  };
  // Leaves out "supports_multiple_reference_images", which the other three have. It is marked as
  // default like the first model, but supports only "product_reshoot".
  StandInJson frame = {
      {"id", "demo-frame"},
      {"label", "Demo Frame"},
      {"parameters", StandInJson::array({parameter("size", "string", "1024x1024",
                                                   StandInJson::array({"1024x1024", "1024x1536", "1536x1024",
                                                                       "1024x1792", "1792x1024"}))})},
      {"scenario_capabilities", capabilities({"product_reshoot"})},
      {"supports_reference_image", true},
      {"max_reference_images", 1},
      {"supports_transparent_background", false},
      {"is_default", true},
  };
  // Index 4 is "seed", the fifth parameter above, and index 2 of the styling model is "guidance".
  // Reordering those lists would put the bounds on the wrong parameter. The seed's maximum is a
  // string while its minimum is a number.
  general["parameters"][4]["minimum"] = 0;
  general["parameters"][4]["maximum"] = "4294967295";
  styling["parameters"][2]["minimum"] = 1;
  styling["parameters"][2]["maximum"] = 10;
  // The array takes copies, so the bounds have to be set before this line.
  return StandInJson::array({general, icon, styling, frame});
}

StandInJson StandInMediaData::seededVideoModels() {
  // Adds the "required" flag that parameter() fixes at false, since some video inputs are
  // mandatory.
  const auto parameterWith = [](const char* name, const char* type, StandInJson defaultValue, StandInJson values,
                                bool required) {
    StandInJson p = parameter(name, type, std::move(defaultValue), std::move(values));
    p["required"] = required;
    return p;
  };
  // "first_frame" appears both as a parameter and among the media inputs, while "last_frame" is
  // known only from "mediaParams".
  StandInJson product = {
      {"id", "demo-video"},
      {"label", "Demo Video"},
      {"provider", "Vorlix"},
      {"is_default", true},
      {"parameters",
       StandInJson::array({parameterWith("prompt", "string", nullptr, StandInJson::array(), true),
                           parameterWith("duration", "integer", 5, StandInJson::array({5, 10, 15}), false),
                           parameterWith("aspect_ratio", "string", "16:9", StandInJson::array({"16:9", "9:16", "1:1"}), false),
                           parameterWith("generate_audio", "boolean", false, StandInJson::array(), false),
                           parameterWith("first_frame", "string", nullptr, StandInJson::array(), true)})},
      {"studio_schema",
       {{"advancedConditionalModel", false},
        {"mediaParams", StandInJson::array({{{"name", "first_frame"}, {"kind", "single"}, {"media", "image"}, {"required", true}},
                                            {{"name", "last_frame"}, {"kind", "single"}, {"media", "image"}, {"required", false}}})}}},
      {"studio_video_image_capability", {{"acceptsImages", true}}},
      {"studio_audio_capabilities", {{"nativeAudioVideo", false}}},
  };
  // A sparser model: its media inputs are listed only in the schema, and it has neither a prompt
  // parameter nor audio capabilities.
  StandInJson motion = {
      {"id", "demo-motion"},
      {"label", "Demo Motion"},
      {"provider", "Vorlix"},
      {"is_default", false},
      {"parameters", StandInJson::array({parameterWith("duration", "integer", 5, StandInJson::array({5, 10, 15}), false)})},
      {"studio_schema",
       {{"advancedConditionalModel", false},
        {"mediaParams", StandInJson::array({{{"name", "input_video"}, {"kind", "single"}, {"media", "video"}, {"required", true}},
                                            {{"name", "image"}, {"kind", "single"}, {"media", "image"}, {"required", false}}})}}},
      {"studio_video_image_capability", {{"acceptsImages", true}}},
  };
  return StandInJson::array({product, motion});
}

// Adds 30 images, 20 generated and 10 uploaded, which is more than one page of the default 24.
// They are appended without a look at what is there, so a second call for the same organisation
// would repeat the same ids and keys.
void seedDemoImageGallery(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  static const char* scenarios[] = {"text_to_image", "product_reshoot", "expand_image", "vary_image",
                                    "icon_maker",    "brand_merch",     "virtual_styling"};
  // Runs parallel to `scenarios`: the same index picks a scenario and its prompt, so both need
  // seven entries in matching order.
  static const char* prompts[] = {"A lighthouse at dawn", "Leather bag on marble", "Wider beach view",
                                  "Sneaker in three moods", "Fox app icon", "Logo tee mockup", "Look in a warm studio"};
  auto& gallery = state.feature<StandInMediaData>().gallery(orgId);
  int generated = 0;
  int uploaded = 0;
  for (int i = 0; i < 30; ++i) {
    StandInMediaArtifact artifact;
    const QString colour = colourFor(QStringLiteral("demo-%1").arg(i));
    // Each image is an hour older than the one before, so appending keeps the gallery newest
    // first.
    artifact.createdAt = now.addSecs(-3600LL * i);
    artifact.path = QStringLiteral("/images/solid/1024x1024-%1.png").arg(colour);
    artifact.thumbnailPath = QStringLiteral("/images/solid/256x256-%1.png").arg(colour);
    // One upload after every two generated images.
    if (i % 3 == 2) {
      ++uploaded;
      artifact.id = QStringLiteral("demo-upload-%1").arg(uploaded);
      artifact.storageKey = QStringLiteral("uploads/demo-%1.png").arg(uploaded);
      artifact.name = QStringLiteral("reference-%1.png").arg(uploaded);
      artifact.sourceType = QStringLiteral("uploaded");
    } else {
      // `n` counts generated images from 0, while ids and names use n + 1. For i = 3, the third
      // generated image, n is 2 and the id "demo-gen-3".
      const int n = generated++;
      const char* scenario = scenarios[n % 7];
      artifact.id = QStringLiteral("demo-gen-%1").arg(n + 1);
      artifact.storageKey = QStringLiteral("generated/demo-%1.png").arg(n + 1);
      artifact.name = QStringLiteral("%1-%2.png").arg(QString::fromLatin1(scenario)).arg(n + 1);
      artifact.sourceType = QStringLiteral("generated");
      // Every fourth generated image is protected: n = 3, 7, 11, 15 and 19, that is "demo-gen-4"
      // to "demo-gen-20". deleteArtifact answers 403 for these.
      artifact.canDelete = n % 4 != 3;
      // Index 4 is "icon_maker" in `scenarios`, so the label agrees with the scenario; the
      // template's model below follows the same test.
      artifact.modelLabel = n % 7 == 4 ? QStringLiteral("Vorlix Icon") : QStringLiteral("Vorlix Image");
      artifact.scenario = QString::fromLatin1(scenario);
      // Every third generated image, from n = 0, has a finished template. The others stay
      // "pending" and get none, so both states are on show.
      if (n % 3 == 0) {
        artifact.templateStatus = QStringLiteral("ready");
        StandInJson body = {{"model", n % 7 == 4 ? "vorlix-icon" : "vorlix-image-1"},
                            {"scenario", scenario},
                            {"prompt", prompts[n % 7]},
                            {"params", {{"output_size", "square"}}},
                            {"references", StandInJson::array()},
                            {"count", 1 + n % 4}};
        // Passed through the same conversion as a real job, so the body is written with request
        // keys and the seeded template has the same shape.
        artifact.generationTemplate = templateOf(body);
      } else {
        artifact.templateStatus = QStringLiteral("pending");
      }
    }
    gallery.push_back(std::move(artifact));
  }
}

// Adds awkward cases for a client's image grid: a storage key that occurs twice and thumbnails
// that are slow, broken or missing. Call it after the gallery is filled, since the repeat is
// copied from an existing image.
void seedImageTileCases(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  auto& gallery = state.feature<StandInMediaData>().gallery(orgId);
  // A later page repeats the storage key of the image that is newest now, under a new name.
  if (!gallery.empty()) {
    // Has to be a copy: changing front() itself would rename the newest image, and push_back may
    // move the elements.
    StandInMediaArtifact repeat = gallery.front();
    repeat.id += QStringLiteral("-again");
    repeat.name = QStringLiteral("renamed-") + repeat.name;
    // Dated far back to fit its place at the end, behind the demo images, the oldest of which is
    // 29 hours old.
    repeat.createdAt = now.addDays(-30);
    gallery.push_back(std::move(repeat));
  }
  struct Case {
    const char* key;
    const char* thumbnail;
  };
  static const Case cases[] = {
      {"tiles/slow-thumbnail.png", "/images/solid/256x256-3366aa.png?delay=1500"},
      {"tiles/broken-thumbnail.png", "/images/broken/tiles-thumbnail.png"},
      {"tiles/missing-thumbnail.png", "/images/missing/tiles-thumbnail.png"},
  };
  int n = 0;
  for (const Case& c : cases) {
    StandInMediaArtifact artifact;
    artifact.id = QStringLiteral("tiles-%1").arg(++n);
    artifact.storageKey = QString::fromLatin1(c.key);
    artifact.name = artifact.storageKey.section(QLatin1Char('/'), -1);
    // All three cases share one plain full-size image, so only the thumbnail sets them apart.
    artifact.path = QStringLiteral("/images/solid/1024x1024-aa6633.png");
    artifact.thumbnailPath = QString::fromLatin1(c.thumbnail);
    artifact.sourceType = QStringLiteral("uploaded");
    // One to three minutes after `now`, and each goes to the front, so the last case ends up first
    // and the gallery stays newest first.
    artifact.createdAt = now.addSecs(60 * n);
    gallery.insert(gallery.begin(), std::move(artifact));
  }
}

void registerMediaRoutes(StandInServer& server, StandInPlatformState& state) {
  // The lambdas outlive this call and keep plain pointers, so the state and the server must live
  // as long as the routes can be called.
  StandInPlatformState* s = &state;
  StandInServer* srv = &server;
  server.route("GET", QStringLiteral("/api/media/models"), [s](const StandInRequest& r) { return models(*s, r); });
  server.route("GET", QStringLiteral("/api/media/artifacts"), [s](const StandInRequest& r) { return listArtifacts(*s, r); });
  server.route("DELETE", QStringLiteral("/api/media/artifacts"), [s](const StandInRequest& r) { return deleteArtifact(*s, r); });
  server.route("POST", QStringLiteral("/api/media/storage-urls"), [s](const StandInRequest& r) { return storageUrls(*s, r); });
  // The only route that also needs the server, because an upload publishes a new resource on it.
  server.route("POST", QStringLiteral("/api/media/uploads"), [srv, s](const StandInRequest& r) { return upload(*srv, *s, r); });
  server.route("POST", QStringLiteral("/api/media/analyze"), [s](const StandInRequest& r) { return startAnalysis(*s, r); });
  // The handler reads the parameter by the name "id", so the placeholder in the path must keep
  // that name, here and for generations.
  server.route("GET", QStringLiteral("/api/media/analyze/{id}"), [s](const StandInRequest& r) { return pollAnalysis(*s, r); });
  server.route("POST", QStringLiteral("/api/media/generations"),
               [s](const StandInRequest& r) { return createGeneration(*s, r); });
  server.route("GET", QStringLiteral("/api/media/generations/{id}"),
               [s](const StandInRequest& r) { return pollGeneration(*s, r); });
  server.route("POST", QStringLiteral("/api/media/icon-exports"), [s](const StandInRequest& r) { return exportIcon(*s, r); });
  server.route("POST", QStringLiteral("/api/media/object-recognition"),
               [s](const StandInRequest& r) { return recognizeObject(*s, r); });
}

}  // namespace vorlix::test

namespace vorlix::test {

// Adds two organisations for the account, one whose plan has no image menu and one where the
// account may only read, and returns their ids so a test can switch to them.
StandInImageOrganizations seedDemoImageOrganizations(StandInPlatformState& state, const QString& accountId,
                                                     const QDateTime& now) {
  StandInImageOrganizations out;
  StandInOrganization& workshop =
      state.addOrganization(QStringLiteral("Pixel Workshop"), QStringLiteral("team"), QStringLiteral("pixel-workshop"));
  state.addMembership(accountId, workshop.id, QStringLiteral("owner"));
  StandInPlan workshopPlan;
  workshopPlan.orgId = workshop.id;
  workshopPlan.planKey = QStringLiteral("team");
  workshopPlan.marketingName = QStringLiteral("Team");
  workshopPlan.menus = StandInPlan::allMenus(true);
  // Everything else stays switched on, so this one menu entry is the only difference the menus
  // make between the two plans.
  workshopPlan.menus["menu.image"] = false;
  workshopPlan.hasActiveSubscription = true;
  workshopPlan.hasModelPackageAccess = true;
  state.setPlan(std::move(workshopPlan));
  // The id is taken before the next organisation is added, so nothing depends on the `workshop`
  // reference after that.
  out.withoutImage = workshop.id;

  StandInOrganization& room =
      state.addOrganization(QStringLiteral("Gallery Room"), QStringLiteral("team"), QStringLiteral("gallery-room"));
  // The role is what makes this organisation read-only; its images are all marked deletable below.
  state.addMembership(accountId, room.id, QStringLiteral("readonly"));
  StandInPlan roomPlan;
  roomPlan.orgId = room.id;
  roomPlan.planKey = QStringLiteral("pro");
  roomPlan.marketingName = QStringLiteral("Pro");
  roomPlan.menus = StandInPlan::allMenus(true);
  roomPlan.hasActiveSubscription = true;
  roomPlan.hasModelPackageAccess = true;
  state.setPlan(std::move(roomPlan));
  out.readOnly = room.id;
  auto& gallery = state.feature<StandInMediaData>().gallery(room.id);
  for (int i = 0; i < 6; ++i) {
    StandInMediaArtifact artifact;
    // The "room-" seeds and keys differ from those of the demo gallery, so a test can see whose
    // images are on screen after switching organisation.
    const QString colour = colourFor(QStringLiteral("room-%1").arg(i));
    artifact.id = QStringLiteral("room-gen-%1").arg(i + 1);
    artifact.storageKey = QStringLiteral("generated/room-%1.png").arg(i + 1);
    artifact.name = QStringLiteral("room-%1.png").arg(i + 1);
    artifact.sourceType = QStringLiteral("generated");
    artifact.canDelete = true;
    artifact.modelLabel = QStringLiteral("Vorlix Image");
    artifact.scenario = QStringLiteral("text_to_image");
    artifact.templateStatus = QStringLiteral("pending");
    // An hour apart and going back, so the appended images are in the newest-first order the
    // listing relies on.
    artifact.createdAt = now.addSecs(-3600LL * i);
    artifact.path = QStringLiteral("/images/solid/1024x1024-%1.png").arg(colour);
    artifact.thumbnailPath = QStringLiteral("/images/solid/256x256-%1.png").arg(colour);
    gallery.push_back(std::move(artifact));
  }
  return out;
}

}  // namespace vorlix::test
