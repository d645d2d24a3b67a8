/*
 * Answers the short-drama studio's project, job and job-control requests for tests, from data held
 * in memory per organisation. A handler resolves the caller with tovaroCaller, or caller, project
 * and job together with targetOf, and returns the refusal when there is one. Routes that make a
 * job go through keyedJob, so a repeated idempotency key gives back the first job. Nothing runs in
 * the background: a job changes when a control route, advanceJob or a scripted poll of the job
 * list changes it. The seed functions fill organisations with demo data through the same
 * addProject and addJob.
 */
#include "tests/support/standin/tovaro_routes.h"

#include <QCryptographicHash>

#include <algorithm>

#include "tests/support/standin/image_routes.h"
#include "tests/support/standin/tovaro_authoring_routes.h"

namespace vorlix::test {

namespace {

const QString kBase = QStringLiteral("/api/studio/tovaro");

std::string utf8(const QString& text) { return text.toStdString(); }

QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

StandInReply detailError(int status, const char* detail) {
  return StandInReply::json({{"detail", detail}}, status);
}

// The first digits of the SHA-256 of the text, at most 64. Equal text gives equal digits, which
// keeps the colours and ETags made from job ids the same on each request.
QString hexOf(const QString& text, int length) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(length));
}

// Who calls, for which organisation; the studio requires the organisation header.
struct TovaroCaller {
  // Null exactly when refusal is set, so handlers test refusal before they use it.
  StandInTovaroOrg* org = nullptr;
  std::optional<StandInReply> refusal;
};

TovaroCaller tovaroCaller(StandInPlatformState& state, const StandInRequest& request) {
  TovaroCaller caller;
  StandInCaller auth = authenticateCaller(state, request);
  if (!auth) {
    caller.refusal = *auth.refusal;
    return caller;
  }
  const QString orgId = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (orgId.isEmpty() || !state.isMember(auth.account->id, orgId)) {
    caller.refusal = detailError(403, "forbidden");
    return caller;
  }
  // org() creates the studio data on first use, so it is called only after the membership check; a
  // refused caller leaves nothing behind.
  caller.org = &state.feature<StandInTovaro>().org(orgId);
  return caller;
}

// Missing, malformed and negative values all become 0, so the result can be used as a list offset:
// "-5" and "abc" both read as 0.
qint64 queryInteger(const StandInRequest& request, const QString& name) {
  bool ok = false;
  const qint64 value = request.queryValue(name).toLongLong(&ok);
  return ok && value >= 0 ? value : 0;
}

// The session with this server's origin before each cover path.
StandInJson sessionFor(const StandInTovaroOrg& org, const StandInRequest& request) {
  // Works on a copy, so the stored session keeps its covers as bare paths and each caller gets the
  // origin of the Host header it used.
  StandInJson session = org.session;
  const std::string origin = "http://" + request.header("host").toStdString();
  auto styles = session.find("visualStyles");
  if (styles != session.end() && styles->is_array()) {
    for (StandInJson& style : *styles) {
      if (!style.is_object()) continue;
      auto cover = style.find("coverUrl");
      // With position 0, rfind looks at the first character only. A cover that is already a full
      // URL does not start with a slash and stays as it is.
      if (cover != style.end() && cover->is_string() && cover->get<std::string>().rfind('/', 0) == 0) {
        *cover = origin + cover->get<std::string>();
      }
    }
  }
  return session;
}

// The 422 report of a server that does not know episode styles, or nothing.
std::optional<StandInReply> episodeStyleReport(const StandInJson& body) {
  StandInJson detail = StandInJson::array();
  const auto episodes = body.find("episodes");
  if (episodes == body.end() || !episodes->is_array()) return std::nullopt;
  // Each offending episode gets its own entry, and loc names it by position: a style on the second
  // row gives "body", "episodes", 1, "style". Rows that are not objects are passed over.
  for (std::size_t i = 0; i < episodes->size(); ++i) {
    const StandInJson& row = (*episodes)[i];
    if (!row.is_object() || !row.contains("style")) continue;
    detail.push_back({{"type", "extra_forbidden"},
                      {"loc", StandInJson::array({"body", "episodes", i, "style"})},
                      {"msg", "Extra inputs are not permitted"},
                      {"input", row["style"]}});
  }
  if (detail.empty()) return std::nullopt;
  return StandInReply::json({{"detail", detail}}, 422);
}

// Makes 98304 bytes that depend only on the job id, so repeated downloads of a job can be compared
// with each other.
QByteArray downloadBytes(const QString& jobId) {
  QByteArray data(96 * 1024, Qt::Uninitialized);
  const QByteArray seed = QCryptographicHash::hash(jobId.toUtf8(), QCryptographicHash::Sha256);
  // The cast keeps the low byte. At i = 600 that is seed[24] XOR 121, from 600 * 13 + 600 / 509 =
  // 7801. The slowly growing i / 509 term keeps the data from repeating every 256 bytes.
  for (int i = 0; i < data.size(); ++i) data[i] = static_cast<char>(seed[i % seed.size()] ^ (i * 13 + i / 509));
  return data;
}

// The download of a result that is an image or a document: real bytes of its "mime".
void resultMedia(const StandInJson& job, StandInByteResource& resource) {
  // Replaces what jobResource has put in the resource only where kind or mime asks for it; any
  // other job keeps the generated bytes and "video/mp4".
  const QString kind = textOf(job, "kind");
  const StandInJson& result = job.contains("result") ? job["result"] : StandInJson();
  const QString mime = result.is_object() && result.contains("mime") && result["mime"].is_string()
                           ? QString::fromStdString(result["mime"].get<std::string>())
                           : QString();
  // The kind is tested before the mime, so an image job is served as a picture whatever its mime
  // says. A missing or unfamiliar mime is encoded as PNG.
  if (kind == u"image") {
    const QImage picture = solidStandInImage(QSize(64, 48), QColor(QLatin1Char('#') + hexOf(textOf(job, "id"), 6)));
    const char* format = mime == u"image/webp" ? "webp" : mime == u"image/jpeg" ? "jpg" : "png";
    resource.data = encodeStandInImage(picture, format);
    resource.contentType = mime.isEmpty() ? QByteArray("image/png") : mime.toLatin1();
  } else if (kind == u"subtitles" || mime == u"text/plain" || mime == u"application/x-subrip") {
    resource.data = "1\n00:00:00,000 --> 00:00:02,000\nThe harbour sleeps.\n";
    resource.contentType = "application/x-subrip";
  } else if (mime == u"application/zip") {
    // An empty archive: its end-of-central-directory record alone.
    resource.data = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    resource.contentType = "application/zip";
  } else if (mime == u"application/json") {
    resource.data = R"({"items":[]})";
    resource.contentType = "application/json";
  } else if (kind == u"audio") {
    resource.contentType = "audio/mpeg";
  }
}

StandInByteResource jobResource(const StandInJson& job, bool thumbnail) {
  const QString id = textOf(job, "id");
  StandInByteResource resource;
  if (thumbnail) {
    // The colour is the first six hex digits of the id's hash, so a job keeps its colour and an
    // image download of it matches its thumbnail.
    resource.data = encodeStandInImage(solidStandInImage(QSize(216, 144), QColor(QLatin1Char('#') + hexOf(id, 6))), "png");
    resource.contentType = "image/png";
  } else {
    resource.data = downloadBytes(id);
    resource.contentType = "video/mp4";
    resultMedia(job, resource);
  }
  // The suffix gives the thumbnail and the download of one job different tags. Nothing but the id
  // and that suffix goes in, so the tag stays the same while the job's status changes.
  resource.etag = hexOf(id + (thumbnail ? QStringLiteral(":thumbnail") : QStringLiteral(":download")), 16).toLatin1();
  return resource;
}

// The job made once per idempotency key; a repeated key answers the job it made.
StandInJson& keyedJob(StandInTovaroOrg& org, StandInTovaroProject& project, const StandInJson& body,
                      StandInJson fields) {
  // An empty or missing key turns the memory off: each such request makes a new job.
  const QString key = textOf(body, "key");
  if (!key.isEmpty()) {
    const auto known = org.keyedJobs.find(key);
    if (known != org.keyedJobs.end()) {
      // Keys are kept per organisation but the job is looked up in this project. When it is not
      // found here, a new job is made and the key then points to that one.
      if (StandInJson* job = project.job(known->second)) return *job;
    }
  }
  // The reference is to the entry in project.jobs, so callers write it into their reply before
  // anything else adds a job.
  StandInJson& job = org.addJob(project, std::move(fields));
  if (!key.isEmpty()) org.keyedJobs[key] = textOf(job, "id");
  return job;
}

// Handlers reach the project (and job) of the path or answer why not.
struct Target {
  // The targets are filled in order, caller, then project, then job, and the first step that fails
  // sets refusal and leaves the later ones null.
  TovaroCaller caller;
  StandInTovaroProject* project = nullptr;
  StandInJson* job = nullptr;
  std::optional<StandInReply> refusal;
};

Target targetOf(StandInPlatformState& state, const StandInRequest& request, bool withJob) {
  Target target;
  target.caller = tovaroCaller(state, request);
  if (target.caller.refusal) {
    target.refusal = target.caller.refusal;
    return target;
  }
  // The search is limited to the caller's organisation, so an id from another one is answered as
  // not found.
  target.project = target.caller.org->project(request.pathParameter(QStringLiteral("id")));
  if (!target.project) {
    target.refusal = detailError(404, "Project not found");
    return target;
  }
  if (withJob) {
    target.job = target.project->job(request.pathParameter(QStringLiteral("jid")));
    if (!target.job) target.refusal = detailError(404, "Job not found");
  }
  return target;
}

StandInJson jobsJson(const StandInTovaroProject& project) {
  StandInJson list = StandInJson::array();
  for (const StandInJson& job : project.jobs) list.push_back(job);
  return list;
}

StandInJson specFields(const StandInJson& body) {
  // A body that is not an object counts as empty. The idempotency key is taken out because
  // keyedJob reads it from the body and it would otherwise show up as a field of the job.
  StandInJson fields = body.is_object() ? body : StandInJson::object();
  fields.erase("key");
  return fields;
}

void registerProjectRoutes(StandInServer& server, StandInPlatformState* s) {
  server.route("GET", kBase + QStringLiteral("/session"), [s](const StandInRequest& r) {
    const TovaroCaller caller = tovaroCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    return StandInReply::json(sessionFor(*caller.org, r));
  });
  server.route("GET", kBase + QStringLiteral("/projects"), [s](const StandInRequest& r) {
    const TovaroCaller caller = tovaroCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    const StandInTovaro& studio = s->feature<StandInTovaro>();
    const qint64 offset = queryInteger(r, QStringLiteral("offset"));
    const qint64 total = static_cast<qint64>(caller.org->projects.size());
    StandInJson rows = StandInJson::array();
    // An offset past the end gives no rows and a null nextOffset. With 25 projects and a page size
    // of 20, offset 0 gives 20 rows and nextOffset 20, and offset 20 gives 5 rows and null.
    for (qint64 i = offset; i < total && i < offset + studio.projectsPageSize; ++i) {
      rows.push_back(caller.org->projects[static_cast<std::size_t>(i)].toJson());
    }
    const qint64 next = offset + studio.projectsPageSize;
    return StandInReply::json({{"projects", rows}, {"nextOffset", next < total ? StandInJson(next) : StandInJson()}});
  });
  server.route("POST", kBase + QStringLiteral("/projects"), [s](const StandInRequest& r) {
    const TovaroCaller caller = tovaroCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    if (!r.json.is_object() || textOf(r.json, "title").trimmed().isEmpty()) return detailError(422, "required_fields");
    StandInTovaroProject& project = caller.org->addProject(r.json);
    return StandInReply::json({{"project", project.toJson()}});
  });
  server.route("GET", kBase + QStringLiteral("/web/projects/{id}"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    return StandInReply::json({{"project", target.project->toJson()}});
  });
  server.route("PUT", kBase + QStringLiteral("/web/projects/{id}"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    if (!r.json.is_object()) return detailError(422, "required_fields");
    // A queued edit stands for somebody else saving first. It is merged in and raises the version
    // before the check below, so a client that still sends the old version gets the 409.
    auto& edits = s->feature<StandInTovaro>().concurrentEdits;
    if (const auto edit = edits.find(target.project->id); edit != edits.end()) {
      for (auto it = edit->second.begin(); it != edit->second.end(); ++it) target.project->document[it.key()] = it.value();
      ++target.project->version;
      // Used up once, so the client can reload and save again without running into the same edit.
      edits.erase(edit);
    }
    const auto version = r.json.find("version");
    // A missing or non-integer version counts as a conflict too. With version 3 stored and an edit
    // waiting, a save with 3 finds 4 and fails; after a reload, a save with 4 passes and stores 5.
    if (version == r.json.end() || !version->is_number_integer() ||
        version->get<qint64>() != target.project->version) {
      return detailError(409, "Project changed; reload before saving");
    }
    if (s->feature<StandInTovaro>().refuseEpisodeStyles) {
      if (std::optional<StandInReply> report = episodeStyleReport(r.json)) return *report;
    }
    // The new document replaces the old one whole, so keys the client leaves out are gone. id and
    // version are taken out because toJson copies the document over its own two fields.
    StandInJson document = r.json;
    document.erase("version");
    document.erase("id");
    target.project->document = std::move(document);
    ++target.project->version;
    return StandInReply::json({{"project", target.project->toJson()}});
  });
}

void registerJobRoutes(StandInServer& server, StandInPlatformState* s) {
  server.route("GET", kBase + QStringLiteral("/web/projects/{id}/jobs"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    StandInTovaro& studio = s->feature<StandInTovaro>();
    const qint64 offset = queryInteger(r, QStringLiteral("offset"));
    // Only the first page counts as a poll, so a client that reads several pages moves a scripted
    // job one step, not one per page.
    if (offset == 0) {
      for (StandInJson& job : target.project->jobs) {
        const auto script = studio.jobScripts.find(textOf(job, "id"));
        if (script == studio.jobScripts.end()) continue;
        StandInTovaro::JobScript& step = script->second;
        ++step.seen;
        // The later stage is tested first, and zero turns a stage off. With runningAfter 2 and
        // succeededAfter 4, poll 1 changes nothing, polls 2 and 3 give "running" and poll 4 gives
        // "succeeded" with the result.
        if (step.succeededAfter > 0 && step.seen >= step.succeededAfter) {
          job["status"] = "succeeded";
          job["result"] = step.result;
        } else if (step.runningAfter > 0 && step.seen >= step.runningAfter) {
          job["status"] = "running";
        }
      }
    }
    const qint64 total = static_cast<qint64>(target.project->jobs.size());
    StandInJson rows = StandInJson::array();
    for (qint64 i = offset; i < total && i < offset + studio.jobsPageSize; ++i) {
      rows.push_back(target.project->jobs[static_cast<std::size_t>(i)]);
    }
    const qint64 next = offset + studio.jobsPageSize;
    StandInJson nextOffset = next < total ? StandInJson(next) : StandInJson();
    // A scripted entry for this offset replaces the computed one, so a test can decide where the
    // client is sent after this page.
    const auto scripted = studio.scriptedNextOffsets.find(offset);
    if (scripted != studio.scriptedNextOffsets.end()) nextOffset = scripted->second;
    return StandInReply::json({{"jobs", rows}, {"nextOffset", nextOffset}});
  });
  server.route("POST", kBase + QStringLiteral("/web/projects/{id}/jobs"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    if (textOf(r.json, "kind").isEmpty()) return detailError(422, "required_fields");
    // specFields passes the body on, so a client may set any job field but the id, which addJob
    // keeps.
    StandInJson& job = keyedJob(*target.caller.org, *target.project, r.json, specFields(r.json));
    return StandInReply::json({{"job", job}});
  });
  server.route("POST", kBase + QStringLiteral("/web/projects/{id}/adopt-look"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    const StandInJson* source = target.project->job(textOf(r.json, "jobId"));
    if (!source) return detailError(404, "Job not found");
    // The adopted look is a new job that counts as finished from the start; the source job stays
    // as it was.
    StandInJson fields = {{"kind", "image"}, {"status", "succeeded"}, {"adoptedFrom", textOf(r.json, "jobId").toStdString()}};
    // Copies only what the source has, so absent fields stay absent in the new job and do not
    // become null.
    for (const char* key : {"characterId", "sceneId", "webCostume", "result"}) {
      if (source->contains(key)) fields[key] = (*source)[key];
    }
    StandInJson& job = keyedJob(*target.caller.org, *target.project, r.json, std::move(fields));
    return StandInReply::json({{"job", job}});
  });
  server.route("POST", kBase + QStringLiteral("/web/projects/{id}/deliveries"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    StandInJson fields = specFields(r.json);
    // Without this addJob would fall back to its own default kind, "video".
    if (!fields.contains("kind")) fields["kind"] = "export";
    StandInJson& job = keyedJob(*target.caller.org, *target.project, r.json, std::move(fields));
    return StandInReply::json({{"job", job}});
  });
  server.route("GET", kBase + QStringLiteral("/web/projects/{id}/delivery-manifest"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, false);
    if (target.refusal) return *target.refusal;
    // Episodes count from 1, so a missing, malformed or zero number means the first episode.
    const qint64 episode = std::max<qint64>(1, queryInteger(r, QStringLiteral("episodeNumber")));
    StandInJson videos = StandInJson::array();
    for (const StandInJson& job : target.project->jobs) {
      // A job without a whole episode number belongs to episode 1, which lets jobs of a project
      // without episodes appear in its manifest.
      const qint64 number = job.value("episodeNumber", StandInJson(1)).is_number_integer()
                                ? job.value("episodeNumber", StandInJson(1)).get<qint64>()
                                : 1;
      if (number == episode && textOf(job, "kind") == QLatin1String("video") &&
          textOf(job, "status") == QLatin1String("succeeded")) {
        videos.push_back({{"jobId", job["id"]}, {"shotId", job.value("shotId", StandInJson())}});
      }
    }
    return StandInReply::json(
        {{"projectId", target.project->id.toStdString()}, {"episodeNumber", episode}, {"videos", videos}});
  });
}

void registerControlRoutes(StandInServer& server, StandInPlatformState* s) {
  const QString jobs = kBase + QStringLiteral("/projects/{id}/jobs/{jid}");
  server.route("POST", jobs + QStringLiteral("/cancel-queued"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, true);
    if (target.refusal) return *target.refusal;
    // Only a queued job can be cancelled here. Once it runs or has ended, the 409 leaves it
    // untouched.
    if (textOf(*target.job, "status") != QLatin1String("queued")) {
      return detailError(409, "Task already started; queued cancellation is unavailable");
    }
    (*target.job)["status"] = "cancelled";
    return StandInReply::json({{"jobs", jobsJson(*target.project)}});
  });
  server.route("POST", jobs + QStringLiteral("/close-uncertain"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, true);
    if (target.refusal) return *target.refusal;
    if (r.json.value("acknowledgeUncertainCharge", false) != true) return detailError(422, "required_fields");
    (*target.job)["status"] = "failed";
    (*target.job)["error"] = "uncertain_request_closed";
    return StandInReply::json({{"job", *target.job}});
  });
  server.route("POST", jobs + QStringLiteral("/retry-subtitles"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, true);
    if (target.refusal) return *target.refusal;
    if (textOf(*target.job, "kind") != QLatin1String("subtitles") ||
        textOf(*target.job, "status") != QLatin1String("failed")) {
      return detailError(409, "Only a confirmed failed subtitle task can be retried");
    }
    // The failed job keeps its status; the retry is a new job, queued by addJob, that names it in
    // sourceJobId. A repeated key gives back the first retry.
    StandInJson fields = {{"kind", "subtitles"}, {"sourceJobId", (*target.job)["id"]}};
    if (target.job->contains("episodeNumber")) fields["episodeNumber"] = (*target.job)["episodeNumber"];
    StandInJson& job = keyedJob(*target.caller.org, *target.project, r.json, std::move(fields));
    return StandInReply::json({{"job", job}});
  });
  server.route("POST", jobs + QStringLiteral("/workflow"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, true);
    if (target.refusal) return *target.refusal;
    const QString action = textOf(r.json, "action");
    // Pause and resume only set a flag and leave the status alone. A cancelled workflow ends as
    // "failed" with its own error, not as "cancelled" like a cancelled queued job.
    if (action == QLatin1String("pause")) {
      (*target.job)["workflowPaused"] = true;
    } else if (action == QLatin1String("resume")) {
      (*target.job)["workflowPaused"] = false;
    } else if (action == QLatin1String("cancel")) {
      (*target.job)["status"] = "failed";
      (*target.job)["error"] = "workflow_cancelled";
    } else {
      return detailError(422, "required_fields");
    }
    return StandInReply::json({{"jobs", jobsJson(*target.project)}});
  });
  server.route("POST", jobs + QStringLiteral("/recover-story"), [s](const StandInRequest& r) {
    const Target target = targetOf(*s, r, true);
    if (target.refusal) return *target.refusal;
    const bool close = r.json.value("closeInvalidResponse", false) == true;
    const QString storyId = textOf(*target.job, "id");
    // A story listed as unusable is reported without a change until the client asks again with
    // closeInvalidResponse set, which fails the job. A story that is not listed succeeds.
    if (!close && s->feature<StandInTovaro>().unusableStories.count(storyId)) {
      return StandInReply::json({{"job", *target.job}, {"unusable", true}});
    }
    if (close) {
      (*target.job)["status"] = "failed";
      (*target.job)["error"] = "story_response_unusable_closed";
    } else {
      (*target.job)["status"] = "succeeded";
      target.job->erase("error");
    }
    return StandInReply::json({{"job", *target.job}, {"unusable", close}});
  });
  // Both routes differ only in the flag, which each handler captures by value because the loop
  // variable is gone when a request comes in.
  for (const bool thumbnail : {true, false}) {
    const QString path = jobs + (thumbnail ? QStringLiteral("/thumbnail") : QStringLiteral("/download"));
    server.route("GET", path, [s, thumbnail](const StandInRequest& r) {
      const Target target = targetOf(*s, r, true);
      if (target.refusal) return *target.refusal;
      return jobResource(*target.job, thumbnail).serve(r);
    });
  }
}

StandInJson model(const char* name, const char* displayName, StandInJson extra = StandInJson::object()) {
  StandInJson row = {{"name", name}, {"displayName", displayName}};
  for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
  return row;
}

// Each shot starts with Lin at the harbour; seedDemoTovaro replaces both for the inn's shots.
StandInJson shot(int id, const char* name, const char* prompt, const char* framing, int duration) {
  return {{"id", id}, {"name", name}, {"prompt", prompt}, {"framing", framing}, {"duration", duration},
          {"characterIds", StandInJson::array({"asset-lin"})}, {"sceneId", "asset-harbour"}};
}

}  // namespace

// ---- data --------------------------------------------------------------------------------

StandInJson StandInTovaroProject::toJson() const {
  StandInJson json = {{"id", id.toStdString()}, {"version", version}};
  // The document is copied over id and version, which is why addProject and the PUT route erase
  // those keys from it.
  for (auto it = document.begin(); it != document.end(); ++it) json[it.key()] = it.value();
  return json;
}

StandInJson* StandInTovaroProject::job(const QString& jobId) {
  for (StandInJson& job : jobs) {
    if (textOf(job, "id") == jobId) return &job;
  }
  return nullptr;
}

StandInTovaroProject* StandInTovaroOrg::project(const QString& id) {
  for (StandInTovaroProject& project : projects) {
    if (project.id == id) return &project;
  }
  return nullptr;
}

StandInTovaroProject& StandInTovaroOrg::addProject(StandInJson document) {
  StandInTovaroProject project;
  project.id = QStringLiteral("tovaro-project-") + QString::number(nextProject++);
  if (document.is_object()) {
    document.erase("id");
    document.erase("version");
    project.document = std::move(document);
  }
  projects.push_back(std::move(project));
  return projects.back();
}

StandInJson& StandInTovaroOrg::addJob(StandInTovaroProject& project, StandInJson fields) {
  StandInJson job = {{"id", utf8(QStringLiteral("tovaro-job-") + QString::number(nextJob++))},
                     {"kind", "video"},
                     {"status", "queued"},
                     {"created", "2026-01-15T09:00:00.000Z"}};
  // Given fields replace the defaults except for the id. Fields with kind "image" and id "x" make
  // an image job that is queued and has the next counted id.
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it.key() != "id") job[it.key()] = it.value();
    }
  }
  project.jobs.push_back(std::move(job));
  return project.jobs.back();
}

StandInTovaroOrg& StandInTovaro::org(const QString& orgId) {
  auto it = orgs.find(orgId);
  if (it == orgs.end()) {
    // The default session is set only when the entry is made, so later changes to it, such as a
    // read-only role, survive the next call.
    it = orgs.emplace(orgId, StandInTovaroOrg{}).first;
    it->second.session = defaultSession(orgId);
  }
  return it->second;
}

void StandInTovaro::advanceJob(StandInTovaroProject& project, const QString& jobId, const QString& status,
                              StandInJson result) {
  StandInJson* job = project.job(jobId);
  // An unknown id is ignored. A result that is not an object leaves an earlier one in place, so a
  // status can change without touching it.
  if (!job) return;
  (*job)["status"] = utf8(status);
  if (result.is_object()) (*job)["result"] = std::move(result);
}

StandInJson StandInTovaro::defaultSession(const QString& orgId) {
  const StandInJson pricing = {{"currency", "USD"}, {"perSecondUsd", 0.05}};
  StandInJson models = {
      {"chat", StandInJson::array({model("standin-story-writer", "Story writer")})},
      {"image", StandInJson::array({model("standin-image", "Stand-in image", {{"pricing", {{"perImageUsd", 0.02}}}})})},
      {"video", StandInJson::array({model("standin-video", "Stand-in video",
                                          {{"videoResolutions", StandInJson::array({"720P", "1080P"})},
                                           {"pricing", pricing}}),
                                    model("standin-video-voice", "Stand-in video with voice",
                                          {{"requiresVoice", true}, {"pricing", pricing}})})},
      {"audio", StandInJson::array({model("standin-voice", "Stand-in voice")})},
  };
  StandInJson styles = StandInJson::array();
  const struct {
    const char* id;
    const char* category;
    const char* zh;
    const char* en;
    // Becomes part of the cover's file name, as in "/images/solid/216x144-2f6f5e.png"; sessionFor
    // adds the origin later.
    const char* colour;
  } rows[] = {
      {"xianxia-live-action", "Live action", "东方仙侠", "Eastern fantasy", "2f6f5e"},
      {"cel-anime", "Animation", "日系动画", "Anime", "e07a5f"},
      {"modern-urban-cinematic", "Live action", "都市电影", "Urban cinematic", "3d405b"},
      {"historical-cinematic", "Live action", "古装叙事", "Historical drama", "81b29a"},
  };
  for (const auto& row : rows) {
    styles.push_back({{"id", row.id},
                      {"category", row.category},
                      {"zh", row.zh},
                      {"en", row.en},
                      {"coverUrl", std::string("/images/solid/216x144-") + row.colour + ".png"}});
  }
  return {{"orgId", orgId.toStdString()},
          {"role", "owner"},
          {"models", models},
          {"credits", {{"perUsd", 100}, {"included", 500}, {"wallet", 1250}}},
          {"visualStyles", styles}};
}

// Adds two projects and a set of finished jobs. Calling it again for the same organisation adds
// them a second time, since nothing here looks for existing data.
void seedDemoTovaro(StandInPlatformState& state, const QString& orgId) {
  StandInTovaroOrg& org = state.feature<StandInTovaro>().org(orgId);
  const StandInJson lin = {{"id", "asset-lin"}, {"name", "Lin"}, {"description", "A courier with a jade seal"}};
  const StandInJson harbour = {{"id", "asset-harbour"}, {"name", "Night harbour"},
                               {"description", "Lanterns over black water"}};

  const StandInJson innkeeper = {{"id", "asset-innkeeper"}, {"name", "Innkeeper Wen"},
                                 {"description", "A widow who reads people better than ledgers"}};
  const StandInJson inn = {{"id", "asset-inn"}, {"name", "Moonlit Inn"}, {"description", "A river inn at midnight"}};
  StandInJson innShots = StandInJson::array(
      {shot(1, "The teacup", "Wen lifts the last guest's teacup and finds a folded letter.", "close, candlelight", 4),
       shot(2, "The letter", "Wen unfolds the letter; the ink is still wet.", "insert, top down", 6),
       shot(3, "The door", "Footsteps stop outside the inn's door.", "wide, low angle", 5)});
  for (StandInJson& row : innShots) {
    row["characterIds"] = StandInJson::array({"asset-innkeeper"});
    row["sceneId"] = "asset-inn";
  }
  org.addProject({{"title", "Moonlit Inn"},
                  {"script", "An innkeeper finds a letter under the last guest's teacup."},
                  {"style", "historical-cinematic"},
                  {"ratio", "9:16"},
                  {"stage", 0},
                  {"shots", innShots},
                  {"characters", StandInJson::array({innkeeper})},
                  {"scenes", StandInJson::array({inn})},
                  {"settings", {{"chatModel", "standin-story-writer"}, {"imageModel", "standin-image"},
                                {"videoModel", "standin-video"}, {"audioModel", "standin-voice"},
                                {"resolution", "720p"}, {"audioVoice", ""}}}});

  const StandInJson firstShots = StandInJson::array(
      {shot(1, "Arrival", "Lin steps off the ferry, the seal hidden in her sleeve.", "wide, dusk", 5),
       shot(2, "The watcher", "A figure on the pier turns to follow her.", "medium, handheld", 4)});
  const char* scripts[] = {"Lin carries the jade seal across the harbour at night.",
                           "The seal's owner is not who Lin was told.", "Lin returns the seal and keeps the secret."};
  StandInJson episodes = StandInJson::array();
  // Only episode 1 has been worked on: it has stage 3 and the two shots, while episodes 2 and 3
  // have stage 0 and no shots.
  for (int n = 1; n <= 3; ++n) {
    episodes.push_back({{"number", n},
                        {"title", std::string("Episode ") + std::to_string(n)},
                        {"script", scripts[n - 1]},
                        {"stage", n == 1 ? 3 : 0},
                        {"shots", n == 1 ? firstShots : StandInJson::array()},
                        {"junctions", nullptr},
                        {"style", "xianxia-live-action"}});
  }
  // The fields at the top level repeat episode 1, named by episodeNumber, so a change to its
  // script, shots, style or stage has to be made in both places to keep them equal.
  StandInTovaroProject& courier = org.addProject({{"title", "The Jade Courier"},
                                                  {"script", scripts[0]},
                                                  {"style", "xianxia-live-action"},
                                                  {"ratio", "16:9"},
                                                  {"stage", 3},
                                                  {"shots", firstShots},
                                                  {"characters", StandInJson::array({lin})},
                                                  {"scenes", StandInJson::array({harbour})},
                                                  {"junctions", nullptr},
                                                  {"episodeNumber", 1},
                                                  {"episodes", episodes}});
  // Set by hand to look like a project that was saved before; the first save of it must send
  // version 3.
  courier.version = 3;
  org.addJob(courier, {{"kind", "story"}, {"status", "succeeded"}, {"model", "standin-story-writer"},
                       {"episodeNumber", 1}});
  // One finished video for each shot. They carry episode number 1, so the delivery manifest of
  // episode 1 lists both.
  for (const StandInJson& row : firstShots) {
    org.addJob(courier, {{"kind", "video"}, {"status", "succeeded"}, {"model", "standin-video"},
                         {"episodeNumber", 1}, {"shotId", row["id"]}, {"inputShot", row}});
  }
  // The storyboard's takes: two reference images of the first shot to choose from, one of the
  // second, and a subtitle file of the episode.
  for (const char* created : {"2026-12-20 21:04", "2026-12-21 08:30"}) {
    // created replaces the fixed time that addJob would give, so the two takes of shot 1 differ in
    // age.
    org.addJob(courier, {{"kind", "image"}, {"status", "succeeded"}, {"model", "standin-image"}, {"episodeNumber", 1},
                         {"shotId", 1}, {"inputShot", firstShots[0]}, {"created", created},
                         {"result", {{"mime", "image/png"}}}});
  }
  org.addJob(courier, {{"kind", "image"}, {"status", "succeeded"}, {"model", "standin-image"}, {"episodeNumber", 1},
                       {"shotId", 2}, {"inputShot", firstShots[1]}, {"result", {{"mime", "image/webp"}}}});
  org.addJob(courier, {{"kind", "subtitles"}, {"status", "succeeded"}, {"episodeNumber", 1},
                       {"result", {{"mime", "application/x-subrip"}}}});

  {
    // Script history, one finalised episode and two production versions of episode 1.
    StandInJson snapshot = episodes[0];
    snapshot["shotGroups"] = StandInJson::object();
    snapshot["assets"] = {{"characters", StandInJson::array({lin})}, {"scenes", StandInJson::array({harbour})}};
    // Copied after shotGroups and assets are set, so the retake has both and differs from the
    // first version only in script and stage.
    StandInJson retake = snapshot;
    retake["script"] = "Lin crosses the harbour at dawn, the seal sewn into her collar.";
    retake["stage"] = 1;
    // Written to the stored project through the reference, without a new version. The keys "1" and
    // "2" are episode numbers as text, and currentId has to match an id in versions.
    courier.document["webDetails"] = {
        {"scriptVersions", StandInJson::array({{{"number", 1},
                                                {"title", "Episode 1"},
                                                {"script", "Lin carries a seal across the harbour."},
                                                {"created", "2026-12-01T09:00:00.000Z"}}})},
        {"finalizedScripts", {{"2", {{"script", scripts[1]}, {"created", "2026-12-02T09:00:00.000Z"}}}}},
        {"episodeVersions",
         {{"1",
           {{"currentId", "original"},
            {"versions", StandInJson::array({{{"id", "original"}, {"label", "V1"}, {"snapshot", snapshot}},
                                             {{"id", "standin-retake-1"},
                                              {"label", "V2"},
                                              {"created", "2026-12-03T09:00:00.000Z"},
                                              {"snapshot", retake}}})}}}}}};
  }
}

// Adds 23 projects, numbered 3 to 25, which makes 25 together with the two of seedDemoTovaro. The
// stages go round from 0 to 4: number 3 has stage 3 and number 5 has stage 0.
void seedDemoTovaroLibrary(StandInPlatformState& state, const QString& orgId) {
  StandInTovaroOrg& org = state.feature<StandInTovaro>().org(orgId);
  for (int n = 3; n <= 25; ++n) {
    org.addProject({{"title", "Demo drama " + std::to_string(n)},
                    {"script", "Scene " + std::to_string(n) + ": a door opens."},
                    {"style", "cel-anime"},
                    {"ratio", "16:9"},
                    {"stage", n % 5},
                    {"shots", StandInJson::array()},
                    {"characters", StandInJson::array()},
                    {"scenes", StandInJson::array()}});
  }
}

QString seedDemoTovaroReadOnlyOrg(StandInPlatformState& state, const QString& accountId) {
  StandInOrganization& organisation = state.addOrganization(QStringLiteral("Review studio"), QStringLiteral("team"));
  state.addMembership(accountId, organisation.id, QStringLiteral("member"));
  StandInTovaroOrg& org = state.feature<StandInTovaro>().org(organisation.id);
  // org() has just made the default session with the role "owner"; this replaces it before a
  // client reads it.
  org.session["role"] = "readonly";
  org.addProject({{"title", "Festival cut"},
                  {"script", "The reviewers watch the final cut."},
                  {"style", "modern-urban-cinematic"},
                  {"ratio", "16:9"},
                  {"stage", 4},
                  {"shots", StandInJson::array()},
                  {"characters", StandInJson::array()},
                  {"scenes", StandInJson::array()}});
  return organisation.id;
}

void registerTovaroRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer, so the state must live as long as the server can call them.
  StandInPlatformState* s = &state;
  registerProjectRoutes(server, s);
  registerJobRoutes(server, s);
  registerControlRoutes(server, s);
  registerTovaroAuthoringRoutes(server, state);
}

}  // namespace vorlix::test
