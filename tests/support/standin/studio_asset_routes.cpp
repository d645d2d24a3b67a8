// The assets stage of the stand-in's story studio: asset definitions and their removal and
// restoring, visual candidates that advance over reads, imports, the visual bible and its style
// presets and previews, the image-model policy, and character voices.

#include <QHash>

#include <map>
#include <memory>
#include <optional>

#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/studio_routes.h"

namespace vorlix::test {

namespace {

// JSON strings are kept as UTF-8, which is what toStdString() yields, so names outside ASCII
// survive the trip through a reply.
std::string utf8(const QString& text) { return text.toStdString(); }

// A missing key, a value that is not a string and a body that is not an object give the same empty
// string, so callers test isEmpty() and cannot tell "absent" from "empty".
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The is_object() test comes first because value() throws on other JSON types. A missing key
// becomes null, and null equals null, which the revision checks below build on.
StandInJson valueOf(const StandInJson& object, const char* key) {
  return object.is_object() ? object.value(key, StandInJson(nullptr)) : StandInJson(nullptr);
}

StandInReply notFound() { return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("Not found")); }

// Sent when the revision the caller names is not the current one. Style previews also send it
// while the project has no current revision.
StandInReply bibleConflict() {
  return StandInReply::error(409, QStringLiteral("visual_bible_conflict"),
                             QStringLiteral("The visual style changed meanwhile. Reload and try again."));
}

// Answers an asset write whose expected revision id differs from the stored one. The callers
// return it before changing anything, so the client can reload and repeat the request.
StandInReply assetConflict() {
  return StandInReply::error(409, QStringLiteral("asset_revision_conflict"),
                             QStringLiteral("The asset changed meanwhile. Reload and try again."));
}

// The stored reply of a read, made empty on first use.
StandInJson& readOf(StandInStudioProject& p, const QString& name, const char* key, StandInJson empty) {
  // operator[] creates the entry if there is none, so even a caller that just looks leaves an
  // empty reply behind. Use find() where a read must not do that.
  StandInJson& reply = p.stageReads[name];
  // A reply of the wrong shape is rebuilt from scratch, which drops its other keys too. A
  // well-formed one is left alone, and the returned reference points into the stored reply, so
  // writing through it changes what later reads see.
  if (!reply.is_object() || !reply.contains(key) || (!reply[key].is_object() && !reply[key].is_array())) {
    reply = StandInJson::object();
    reply[key] = std::move(empty);
  }
  return reply[key];
}

// A project without a bible gets a null "currentRevision". currentIdOf() then yields null, so the
// first revision is made by sending a null expected id or none.
StandInJson& bibleOf(StandInStudioProject& p) {
  return readOf(p, QStringLiteral("visual-bible"), "workspace", {{"currentRevision", nullptr}, {"assets", StandInJson::array()}});
}
StandInJson& voicesOf(StandInStudioProject& p) {
  return readOf(p, QStringLiteral("voice-profiles"), "voiceProfiles", StandInJson::array());
}
// Assets move between this list and assetsOf(): deleting one that has a "stableKey" adds a row
// here, and extracting or restoring takes it out again.
StandInJson& missingOf(StandInStudioProject& p) {
  return readOf(p, QStringLiteral("assets/missing"), "missingAssets", StandInJson::array());
}
// Filed under the asset's id and not inside the asset, so the list outlives the asset's deletion
// and shows again when an asset with the same id comes back.
StandInJson& candidatesOf(StandInStudioProject& p, const QString& assetId) {
  return readOf(p, QStringLiteral("assets/") + assetId + QStringLiteral("/candidates"), "candidates", StandInJson::array());
}
StandInJson& previewOf(StandInStudioProject& p) {
  return readOf(p, QStringLiteral("style-previews"), "preview", {{"images", StandInJson::array()}});
}

// Assets live in the workspace and not among the stored reads, so appending to them leaves loops
// over the missing, candidate or voice lists undisturbed.
StandInJson& assetsOf(StandInStudioProject& p) {
  if (!p.workspace.contains("assets") || !p.workspace["assets"].is_array()) p.workspace["assets"] = StandInJson::array();
  return p.workspace["assets"];
}

// The pointer leads into the array itself: edits through it are stored, but adding or removing an
// asset can leave it dangling. With duplicate ids the first one wins.
StandInJson* assetIn(StandInStudioProject& p, const QString& id) {
  for (StandInJson& asset : assetsOf(p)) {
    if (textOf(asset, "id") == id) return &asset;
  }
  return nullptr;
}

// Null when there is no revision. A write that compares this with an omitted expected id therefore
// passes for an asset or bible that has none yet.
StandInJson currentIdOf(const StandInJson& holder) {
  const StandInJson revision = valueOf(holder, "currentRevision");
  return valueOf(revision, "id");
}

// A picture of the stand-in's solid images, its colour from `seed`.
std::string solidPicture(const StandInRequest& r, const QString& seed, const char* size = "512x512") {
  // The same seed picks the same colour within a run, so a row's picture stays stable. The 6 must
  // match the number of colours listed. The address uses the request's own Host header, so it
  // leads back to the port the client reached.
  static const char* const colours[] = {"3b82f6", "f97316", "10b981", "a855f7", "ef4444", "eab308"};
  return "http://" + r.header("host").toStdString() + "/images/solid/" + size + "-" + colours[qHash(seed) % 6] + ".png";
}

// Moves a row made here one step on: queued, running for `polls` reads, then succeeded (or
// failed when its name holds "[fail]").
void advance(StandInStudioAssets& a, StandInJson& row, const StandInRequest& r, const char* size, bool failing) {
  const QString id = textOf(row, "id");
  const std::string picture = solidPicture(r, id, size);
  // Rows without a counter are left as they are. That keeps seeded and imported rows fixed unless
  // they were entered in `advancing`.
  const auto it = a.advancing.find(id);
  if (it == a.advancing.end()) return;
  const std::string status = row.value("status", std::string());
  // This step does not touch the counter. With polls = 2, the first call makes the row "running",
  // the second counts 1, and the third counts 2 and finishes it.
  if (status == "queued") {
    row["status"] = "running";
    return;
  }
  if (status != "running") return;
  // The count goes up before the comparison, so a `polls` of 0 or 1 both finish the row on its
  // first call as "running".
  if (++it->second < a.polls) return;
  if (failing) {
    row["status"] = "failed";
    row["errorMessage"] = "The picture could not be made.";
  } else {
    row["status"] = "succeeded";
    row["previewUrl"] = picture;
  }
  // Dropping the counter makes the result final: later calls return at the lookup above. It has to
  // come last, since `it` is invalid afterwards.
  a.advancing.erase(it);
}

// `rows` with each "previewUrl" that is a path made a full address on the stand-in.
StandInJson withFullPictures(const StandInRequest& r, StandInJson rows) {
  // `rows` is a copy, so the stored rows keep their short paths and each reader gets addresses for
  // the host it used. A null "previewUrl" reads as empty and stays null.
  for (StandInJson& row : rows) {
    const QString url = textOf(row, "previewUrl");
    if (url.startsWith(QLatin1Char('/'))) row["previewUrl"] = "http://" + r.header("host").toStdString() + utf8(url);
  }
  return rows;
}

// Adds a queued row and returns a copy of it for the reply. The id comes from the counter shared
// by everything made here, while "number" is the place in this asset's list: after two candidates
// the next is number 3.
StandInJson newCandidate(StandInStudioAssets& a, StandInJson& list) {
  const QString id = QStringLiteral("cand-made-%1").arg(a.next++);
  StandInJson candidate = {{"id", utf8(id)}, {"number", int(list.size()) + 1}, {"status", "queued"}, {"previewUrl", nullptr}};
  list.push_back(candidate);
  // Without this entry advance() would skip the row and it would stay "queued" for good.
  a.advancing[id] = 0;
  return candidate;
}

// Two presets with different "medium" types. The second has no "color" part, so clients also meet
// a profile with a section missing.
StandInJson defaultPresets() {
  return StandInJson::array(
      {{{"id", "preset-noir"},
        {"name", "Coastal noir"},
        {"description", "Low-key light, wet streets and a cold palette."},
        {"profile", {{"source", {{"directorBrief", "Coastal noir: rain, lamps and long shadows."}}},
                     {"medium", {{"type", "live_action"}, {"realismLevel", "cinematic"}}},
                     {"color", {{"palette", StandInJson::array({"slate", "amber"})}}}}}},
       {{"id", "preset-watercolour"},
        {"name", "Watercolour"},
        {"description", "Soft washes and paper texture."},
        {"profile", {{"source", {{"directorBrief", "Watercolour storybook."}}},
                     {"medium", {{"type", "2d"}, {"realismLevel", "stylized"}}}}}}});
}

}  // namespace

// The style-presets route reads this list afresh on each request, so changing it changes the
// answers that follow.
StandInStudioAssets::StandInStudioAssets() : stylePresets(defaultPresets()) {}

// Calling this again keeps assets whose ids are already there but puts the stored reads below back
// to their seeded state, so candidates, voices or previews made meanwhile are lost.
void seedAssetsStage(StandInStudioProject& p, StandInStudioAssets& a) {
  StandInJson& assets = assetsOf(p);
  // Skips an asset whose id the workspace already holds, so one placed there earlier keeps its
  // name and revision. The lambda borrows `assets`, which is a reference into the workspace.
  auto add = [&assets](StandInJson asset) {
    for (const StandInJson& old : assets) {
      if (old.value("id", std::string()) == asset.value("id", std::string())) return;
    }
    assets.push_back(std::move(asset));
  };
  add({{"id", "asset-mara"}, {"assetType", "character"}, {"name", "Mara"}, {"stableKey", "mara"},
       {"currentRevision", {{"id", "asset-rev-1"}, {"definition", {{"description", "A keeper's daughter in an oilskin coat"},
                                                                   {"visualDescription", "Seventeen, wind-burnt cheeks"}}}}}});
  add({{"id", "asset-lighthouse"}, {"assetType", "scene"}, {"name", "Lighthouse"}, {"stableKey", "lighthouse"},
       {"currentRevision", {{"id", "asset-rev-2"}, {"definition", {{"visualDescription", "A white tower on black rocks"}, {"era", "1900s"}}}}}});
  add({{"id", "asset-lantern"}, {"assetType", "prop"}, {"name", "Brass lantern"}, {"stableKey", "lantern"},
       {"currentRevision", {{"id", "asset-rev-3"}, {"definition", {{"description", "The keeper's storm lantern"}}}}}});
  add({{"id", "asset-style"}, {"assetType", "style"}, {"name", "Storm palette"}, {"stableKey", "style"},
       {"currentRevision", {{"id", "asset-rev-4"}, {"definition", {{"description", "Slate greys and lamp amber"}}}}}});
  add({{"id", "asset-boat"}, {"assetType", "vehicle"}, {"name", "Fishing boat"}, {"stableKey", "boat"},
       {"currentRevision", {{"id", "asset-rev-5"}, {"definition", {{"description", "A small red trawler"}}}}}});

  // Seeded pictures are bare paths because no request, and so no host, is known yet.
  // withFullPictures() completes them when they are read.
  const std::string base = "/images/solid/";
  // One candidate is adopted and one could be. Adopting "cand-mara-1" turns "cand-mara-2" back to
  // "succeeded".
  p.stageReads[QStringLiteral("assets/asset-mara/candidates")] = {
      {"candidates", {{{"id", "cand-mara-1"}, {"number", 1}, {"status", "succeeded"}, {"artifactId", "artifact-mara-0"},
                       {"previewUrl", base + "512x512-3b82f6.png"}},
                      {{"id", "cand-mara-2"}, {"number", 2}, {"status", "adopted"}, {"artifactId", "artifact-mara-1"},
                       {"previewUrl", base + "512x512-f97316.png"}}}}};
  p.stageReads[QStringLiteral("assets/asset-lighthouse/candidates")] = {
      {"candidates", {{{"id", "cand-lighthouse-1"}, {"number", 1}, {"status", "running"}, {"previewUrl", nullptr}}}}};
  // The seeded row starts as "running", so it needs its counter here to finish after `polls` reads
  // like the rows made by a request.
  a.advancing[QStringLiteral("cand-lighthouse-1")] = 0;
  // The failed row carries the message to show and cannot be adopted; "cand-lantern-2" can.
  p.stageReads[QStringLiteral("assets/asset-lantern/candidates")] = {
      {"candidates", {{{"id", "cand-lantern-1"}, {"number", 1}, {"status", "failed"}, {"errorMessage", "The prompt was refused."}},
                      {{"id", "cand-lantern-2"}, {"number", 2}, {"status", "succeeded"}, {"previewUrl", base + "512x512-10b981.png"}}}}};
  // These rows have no id yet. Extraction builds it from the key: "old-tom" becomes
  // "asset-old-tom" and "market" becomes "asset-market".
  p.stageReads[QStringLiteral("assets/missing")] = {
      {"missingAssets", {{{"name", "Old Tom"}, {"assetType", "character"}, {"stableKey", "old-tom"}},
                         {{"name", "Harbour market"}, {"assetType", "scene"}, {"stableKey", "market"}}}}};
  p.stageReads[QStringLiteral("voice-profiles")] = {
      {"voiceProfiles", {{{"id", "voice-profile-mara"}, {"assetId", "asset-mara"}, {"catalogVoiceId", "voice-warm"},
                          {"displayName", "Warm Alto"}, {"adopted", true}}}}};
  // The id "vb-rev-1" is what a client must name when it makes the next revision or asks for
  // previews. The bound artifact is the one behind Mara's adopted candidate.
  p.stageReads[QStringLiteral("visual-bible")] = {
      {"workspace",
       {{"currentRevision",
         {{"id", "vb-rev-1"},
          {"content", {{"source", {{"directorBrief", "Storm-lit coastal drama, lamps against the dark."}}},
                       {"medium", {{"type", "live_action"}, {"realismLevel", "cinematic"}}},
                       {"color", {{"palette", StandInJson::array({"slate", "amber", "sea green"})}}},
                       {"negativeConstraints", StandInJson::array({"neon"})}}},
          {"referenceBindings", {{{"artifactId", "artifact-mara-1"}, {"role", "identity"}, {"influence", 0.8},
                                  {"rightsDeclaration", "owned"}, {"bindingKey", "mara-look"}, {"note", "kept on the server"}}}}}},
        {"assets", StandInJson::array()}}}};
  // These images have no counters in `advancing`, so reads leave them "succeeded". "revisionId"
  // matches the seeded bible.
  p.stageReads[QStringLiteral("style-previews")] = {
      {"preview", {{"id", "preview-1"}, {"revisionId", "vb-rev-1"},
                   {"images", {{{"status", "succeeded"}, {"previewUrl", base + "640x360-a855f7.png"}, {"errorMessage", nullptr}},
                               {{"status", "succeeded"}, {"previewUrl", base + "640x360-eab308.png"}, {"errorMessage", nullptr}}}}}}};
}

void registerStudioAssetRoutes(StandInServer& server, StandInPlatformState& state) {
  // The routes keep this pointer after the function returns, so `state` must outlive the server's
  // use of them.
  StandInPlatformState* s = &state;
  auto studio = [s]() -> StandInStudio& { return s->feature<StandInStudio>(); };
  // One object serves the whole platform state, not one per project. Ids taken from its `next`
  // counter are therefore distinct across projects and kinds.
  auto assets = [s]() -> StandInStudioAssets& { return s->feature<StandInStudioAssets>(); };
  // "{id}" is the project here, so nested parts of a path need other names, such as "{asset}" or
  // "{cid}". In the two writes at the studio root, "{id}" is the asset.
  const QString P = QStringLiteral("/api/studio/projects/{id}");

  // The caller's project, then `handle`; keys are recorded and scripts applied as elsewhere.
  using Handler = std::function<StandInReply(const StandInRequest&, StandInStudioProject&, const QString& orgId)>;
  auto answer = [s, studio](const StandInRequest& r, const QString& projectId, const Handler& handle) {
    const StandInOrgCaller org = callerOrganization(*s, r);
    // A refused caller leaves no trace: the key is not recorded and no script is consulted.
    if (org.refusal) return *org.refusal;
    StandInStudio& st = studio();
    // Recorded before the script and the project are looked at, so a request that ends in 404 or
    // in a scripted reply still shows its key.
    if (r.hasHeader("idempotency-key")) {
      st.keys.push_back({QString::fromLatin1(r.method), r.path, QString::fromUtf8(r.header("idempotency-key"))});
    }
    // A scripted answer stands in for the route: nothing it would have done happens.
    const auto script = st.scripts.find(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
    // A script with a reply and no `hold` ends the request here, before the handler can change the
    // project; the empty object is just a placeholder for st.answer(). In other cases the handler
    // runs and its real reply goes through st.answer() below.
    if (script != st.scripts.end() && !script->second.empty() && script->second.front().reply && !script->second.front().hold) {
      return st.answer(r, StandInReply::json(StandInJson::object()));
    }
    // The lookup is within the caller's own organisation, so another organisation's project id
    // gives the same 404 as an unknown one.
    StandInStudioProject* project = st.org(org.orgId).project(projectId);
    if (!project) return st.answer(r, notFound());
    return st.answer(r, handle(r, *project, org.orgId));
  };
  // `server` is borrowed by reference, which is enough because `on` is used just while
  // registering. `answer` and `handle` are copied into the route, which lives on after this
  // function.
  auto on = [&server, answer, P](const char* method, const QString& tail, Handler handle) {
    server.route(method, P + tail, [answer, handle](const StandInRequest& r) {
      return answer(r, r.pathParameter(QStringLiteral("id")), handle);
    });
  };
  // The two asset writes at the studio root name the project in their body. They share one
  // route of any method, so a test's own route of the path replaces them both.
  auto assetWrites = std::make_shared<std::map<QByteArray, Handler>>();
  // The map is still empty at this point and is filled by onAsset() below. Sharing the pointer
  // lets the route see those later entries and keeps the map alive.
  server.route("*", QStringLiteral("/api/studio/assets/{id}"), [answer, assetWrites](const StandInRequest& r) {
    const auto handle = assetWrites->find(r.method);
    // Answered ahead of the organisation check, so a wrong method gets 405 whoever calls and its
    // key is not recorded.
    if (handle == assetWrites->end()) {
      return StandInReply::error(405, QStringLiteral("method_not_allowed"), QStringLiteral("Method not allowed"));
    }
    return answer(r, textOf(r.json, "projectId"), handle->second);
  });
  // Registering a second handler for a method replaces the first.
  auto onAsset = [assetWrites](const char* method, Handler handle) { (*assetWrites)[QByteArray(method)] = std::move(handle); };

  // ---- assets ----
  on("POST", QStringLiteral("/commands/extract-story-assets"), [assets](const StandInRequest&, StandInStudioProject& p, const QString&) {
    StandInJson& missing = missingOf(p);
    int restored = 0;
    for (const StandInJson& row : missing) {
      const QString key = textOf(row, "stableKey");
      // The id follows from the stable key, so an asset that was deleted returns under its old id.
      // Deleting "asset-mara" and extracting gives "asset-mara" again, with its old candidates but
      // a new revision id and blank descriptions.
      assetsOf(p).push_back({{"id", utf8(QStringLiteral("asset-") + key)}, {"assetType", valueOf(row, "assetType")},
                             {"name", valueOf(row, "name")}, {"stableKey", utf8(key)},
                             {"currentRevision", {{"id", utf8(QStringLiteral("asset-rev-made-%1").arg(assets().next++))},
                                                  {"definition", {{"description", ""}, {"visualDescription", ""}}}}}});
      ++restored;
    }
    // Emptied once the loop is done, so an immediate second extraction reports 0 and makes no
    // duplicates.
    missing = StandInJson::array();
    return StandInReply::json({{"extracted", restored}}, 202);
  });
  on("POST", QStringLiteral("/assets/missing"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    StandInJson& missing = missingOf(p);
    const QString key = textOf(r.json, "stableKey");
    for (auto it = missing.begin(); it != missing.end(); ++it) {
      // Key and type must both match; a row with the right key but another type is passed over,
      // and if none fits the answer is 404.
      if (textOf(*it, "stableKey") != key || valueOf(*it, "assetType") != valueOf(r.json, "assetType")) continue;
      StandInJson asset = {{"id", utf8(QStringLiteral("asset-") + key)}, {"assetType", valueOf(*it, "assetType")},
                           {"name", valueOf(*it, "name")}, {"stableKey", utf8(key)},
                           {"currentRevision", {{"id", utf8(QStringLiteral("asset-rev-made-%1").arg(assets().next++))},
                                                {"definition", {{"description", ""}, {"visualDescription", ""}}}}}};
      assetsOf(p).push_back(asset);
      // Erasing invalidates `it`, so the new asset is built from the row beforehand and the
      // handler returns right after.
      missing.erase(it);
      return StandInReply::json({{"asset", asset}}, 201);
    }
    return notFound();
  });
  onAsset("DELETE", [](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const QString id = r.pathParameter(QStringLiteral("id"));
    StandInJson& list = assetsOf(p);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (textOf(*it, "id") != id) continue;
      // The client must name the revision it last saw. After an edit elsewhere the ids differ and
      // the asset stays.
      if (valueOf(r.json, "expectedRevisionId") != currentIdOf(*it)) return assetConflict();
      // An asset without a stable key cannot be listed as missing, since restoring derives the id
      // from that key; it is simply removed. The row is copied out before erase() because it reads
      // from `it`.
      if (!textOf(*it, "stableKey").isEmpty()) {
        missingOf(p).push_back({{"name", valueOf(*it, "name")}, {"assetType", valueOf(*it, "assetType")},
                                {"stableKey", valueOf(*it, "stableKey")}});
      }
      list.erase(it);
      return StandInReply::json({{"deleted", true}});
    }
    return notFound();
  });
  onAsset("PATCH", [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    StandInJson* asset = assetIn(p, r.pathParameter(QStringLiteral("id")));
    if (!asset) return notFound();
    // A stale revision is reported before a bad name, so a request with both faults gets 409 and
    // not 400.
    if (valueOf(r.json, "expectedRevisionId") != currentIdOf(*asset)) return assetConflict();
    // A name of blanks is refused, but an accepted one is stored untrimmed. Getting past this
    // check also means the body is an object, which the value() call below needs.
    if (textOf(r.json, "name").trimmed().isEmpty()) {
      return StandInReply::error(400, QStringLiteral("name_required"), QStringLiteral("A name is required."));
    }
    (*asset)["name"] = valueOf(r.json, "name");
    (*asset)["currentRevision"] = {{"id", utf8(QStringLiteral("asset-rev-made-%1").arg(assets().next++))},
                                   {"definition", r.json.value("definition", StandInJson::object())},
                                   {"reason", valueOf(r.json, "reason")}};
    // The revision was replaced whole, not merged: fields left out of "definition" are gone. The
    // new revision id makes a second write with the old one fail with 409, while type and stable
    // key are unchanged.
    return StandInReply::json({{"asset", *asset}});
  });

  // ---- candidates ----
  on("GET", QStringLiteral("/assets/{asset}/candidates"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const QString id = r.pathParameter(QStringLiteral("asset"));
    const QString resource = QStringLiteral("assets/") + id + QStringLiteral("/candidates");
    // Looked up with find() so that reading an asset without candidates stores nothing. An unknown
    // asset gets an empty list too, not 404.
    const auto seeded = p.stageReads.find(resource);
    if (seeded == p.stageReads.end()) return StandInReply::json({{"candidates", StandInJson::array()}});
    StandInJson body = seeded->second;
    if (body.is_object() && body.contains("candidates") && body["candidates"].is_array()) {
      body["candidates"] = withFullPictures(r, body["candidates"]);
    }
    // Built before the rows advance, so a new candidate is seen as "queued" first. With polls = 2
    // the reads show queued, running, running, succeeded.
    const StandInReply reply = StandInReply::json(body);
    // The next read sees the candidates made here one step further.
    StandInJson* asset = assetIn(p, id);
    // The marker is looked for in the asset's current name, so renaming it before the last step
    // changes the outcome. If the asset has been deleted, its candidates succeed.
    const bool failing = asset && textOf(*asset, "name").contains(QLatin1String("[fail]"));
    StandInJson& list = candidatesOf(p, id);
    for (StandInJson& row : list) advance(assets(), row, r, "512x512", failing);
    return reply;
  });
  // Shared by the two generate routes. Both look the asset up first, so for them the result holds
  // a value.
  auto generate = [assets](StandInStudioProject& p, const QString& assetId) -> std::optional<StandInJson> {
    if (!assetIn(p, assetId)) return std::nullopt;
    return newCandidate(assets(), candidatesOf(p, assetId));
  };
  on("POST", QStringLiteral("/commands/generate-asset-candidates"), [generate](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const StandInJson targets = r.json.is_object() ? r.json.value("assets", StandInJson::array()) : StandInJson::array();
    if (!targets.is_array() || targets.empty()) {
      return StandInReply::error(400, QStringLiteral("assets_required"), QStringLiteral("Name at least one asset."));
    }
    // The targets are checked in a pass of their own, so one unknown asset gives 404 with nothing
    // queued for the others.
    for (const StandInJson& target : targets) {
      if (!assetIn(p, textOf(target, "assetId"))) return notFound();
    }
    // Duplicates are not merged: naming an asset twice queues two candidates and reports 2.
    for (const StandInJson& target : targets) generate(p, textOf(target, "assetId"));
    return StandInReply::json({{"queued", int(targets.size())}}, 202);
  });
  on("POST", QStringLiteral("/assets/{asset}/candidates"), [generate](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const QString id = r.pathParameter(QStringLiteral("asset"));
    StandInJson* asset = assetIn(p, id);
    if (!asset) return notFound();
    if (valueOf(r.json, "assetRevisionId") != currentIdOf(*asset)) return assetConflict();
    return StandInReply::json({{"candidate", *generate(p, id)}}, 201);
  });
  on("POST", QStringLiteral("/assets/{asset}/candidates/{cid}/adopt"), [](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const QString id = r.pathParameter(QStringLiteral("asset"));
    if (!assetIn(p, id)) return notFound();
    StandInJson& list = candidatesOf(p, id);
    StandInJson* chosen = nullptr;
    for (StandInJson& row : list) {
      if (textOf(row, "id") == r.pathParameter(QStringLiteral("cid"))) chosen = &row;
    }
    if (!chosen) return notFound();
    // An adopted candidate fails this test as well, so adopting it a second time gives 409 and not
    // a quiet success.
    if (textOf(*chosen, "status") != QLatin1String("succeeded")) {
      return StandInReply::error(409, QStringLiteral("candidate_not_ready"), QStringLiteral("This visual is not ready."));
    }
    // Keeps at most one adopted candidate per asset. The old one goes back to "succeeded", so it
    // can be chosen again later.
    for (StandInJson& row : list) {
      if (textOf(row, "status") == QLatin1String("adopted")) row["status"] = "succeeded";
    }
    (*chosen)["status"] = "adopted";
    return StandInReply::json({{"adopted", true}});
  });
  on("POST", QStringLiteral("/assets/{asset}/candidates/import"), [s, assets](const StandInRequest& r, StandInStudioProject& p, const QString& orgId) {
    const QString id = r.pathParameter(QStringLiteral("asset"));
    StandInJson* asset = assetIn(p, id);
    if (!asset) return notFound();
    const QString key = textOf(r.json, "storageKey");
    if (key.isEmpty()) return StandInReply::error(400, QStringLiteral("storage_key_required"), QStringLiteral("A stored file is required."));
    if (valueOf(r.json, "assetRevisionId") != currentIdOf(*asset)) return assetConflict();
    // The fallback is a solid picture coloured by the key. If the key names a media artifact of
    // the caller's organisation, that artifact's own path is used instead.
    std::string picture = solidPicture(r, key);
    if (const StandInMediaArtifact* artifact = s->feature<StandInMediaData>().artifact(orgId, key)) {
      picture = "http://" + r.header("host").toStdString() + utf8(artifact->path);
    }
    StandInJson& list = candidatesOf(p, id);
    // Imported pictures start as "succeeded" and get no counter in `advancing`: they can be
    // adopted at once, and reads do not alter them.
    StandInJson candidate = {{"id", utf8(QStringLiteral("cand-import-%1").arg(assets().next++))},
                             {"number", int(list.size()) + 1}, {"status", "succeeded"}, {"previewUrl", picture},
                             {"storageKey", utf8(key)}};
    list.push_back(candidate);
    return StandInReply::json({{"candidate", candidate}}, 201);
  });

  // ---- visual style ----
  on("POST", QStringLiteral("/visual-bible/revisions"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    if (valueOf(r.json, "expectedCurrentRevisionId") != currentIdOf(bibleOf(p))) return bibleConflict();
    const QString id = QStringLiteral("vb-rev-made-%1").arg(assets().next++);
    StandInJson revision = {{"id", utf8(id)},
                            {"content", valueOf(r.json, "content")},
                            {"referenceBindings", r.json.value("referenceBindings", StandInJson::array())}};
    // The revision is merely set aside; the bible changes when the adopt route picks it up by this
    // id.
    assets().revisions[id] = revision;
    return StandInReply::json({{"revision", revision}}, 201);
  });
  on("POST", QStringLiteral("/visual-bible/{rid}/adopt"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const auto made = assets().revisions.find(r.pathParameter(QStringLiteral("rid")));
    if (made == assets().revisions.end()) return notFound();
    StandInJson& bible = bibleOf(p);
    // Checked again because the bible may have changed since the revision was made. If two
    // revisions are made from "vb-rev-1" and one is adopted, adopting the other while still naming
    // "vb-rev-1" gives 409.
    if (valueOf(r.json, "expectedCurrentRevisionId") != currentIdOf(bible)) return bibleConflict();
    bible["currentRevision"] = made->second;
    // A revision can be adopted once; repeating the call finds no entry and gives 404. The copy
    // into the bible has to come first, as erasing ends the life of `made`.
    assets().revisions.erase(made);
    return StandInReply::json({{"adopted", true}});
  });
  // Presets belong to no project, so this route bypasses `answer` and repeats the organisation
  // check itself. It still passes through the studio's answer().
  server.route("GET", QStringLiteral("/api/studio/style-presets"), [s, studio, assets](const StandInRequest& r) {
    const StandInOrgCaller org = callerOrganization(*s, r);
    if (org.refusal) return *org.refusal;
    return studio().answer(r, StandInReply::json({{"presets", assets().stylePresets}}));
  });
  on("GET", QStringLiteral("/style-previews"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    StandInJson& preview = previewOf(p);
    // Full addresses go into this copy; the loop below moves the stored images, so the reply shows
    // the state before that step.
    StandInJson shown = preview;
    if (shown.contains("images") && shown["images"].is_array()) shown["images"] = withFullPictures(r, shown["images"]);
    const StandInReply reply = StandInReply::json({{"preview", shown}});
    for (StandInJson& image : preview["images"]) advance(assets(), image, r, "640x360", false);
    return reply;
  });
  on("POST", QStringLiteral("/style-previews"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    // The separate null test matters for a project without a bible: there both ids are null and
    // compare equal, yet there is no style to preview.
    if (valueOf(r.json, "visualBibleRevisionId") != currentIdOf(bibleOf(p)) || valueOf(r.json, "visualBibleRevisionId").is_null()) {
      return bibleConflict();
    }
    StandInJson images = StandInJson::array();
    for (int i = 0; i < 2; ++i) {
      const QString id = QStringLiteral("preview-image-%1").arg(assets().next++);
      // Gives the image its counter so that later reads move it on.
      assets().advancing[id] = 0;
      images.push_back({{"id", utf8(id)}, {"status", "queued"}, {"previewUrl", nullptr}, {"errorMessage", nullptr}});
    }
    StandInJson& preview = previewOf(p);
    // Replaces the former preview entirely. With `next` at 7, the images take 7 and 8 and the
    // preview becomes "preview-made-9". The policy id is stored as sent, without a lookup.
    preview = {{"id", utf8(QStringLiteral("preview-made-%1").arg(assets().next++))},
               {"revisionId", valueOf(r.json, "visualBibleRevisionId")},
               {"generationPolicyId", valueOf(r.json, "generationPolicyId")},
               {"images", images}};
    return StandInReply::json({{"preview", preview}}, 201);
  });
  on("POST", QStringLiteral("/generation-policy"), [assets](const StandInRequest& r, StandInStudioProject&, const QString&) {
    const QString mode = textOf(r.json, "selectionMode");
    // The number is taken before the mode is checked, so a refused request leaves a gap in the
    // policy ids.
    StandInJson policy = {{"id", utf8(QStringLiteral("policy-%1").arg(assets().next++))}, {"selectionMode", utf8(mode)}};
    if (mode == QLatin1String("manual")) {
      const QString model = textOf(valueOf(r.json, "modelOverride"), "modelId");
      bool known = false;
      // The body's "modelId" is compared with the "name" of the listed models. Without a
      // "modelOverride" it reads as empty instead of failing.
      for (const StandInJson& m : assets().imageModels) known = known || textOf(m, "name") == model;
      if (!known) return StandInReply::error(400, QStringLiteral("model_unknown"), QStringLiteral("Unknown image model."));
      policy["modelOverride"] = valueOf(r.json, "modelOverride");
    } else if (mode != QLatin1String("automatic")) {
      return StandInReply::error(400, QStringLiteral("selection_mode_invalid"), QStringLiteral("Unknown selection mode."));
    }
    assets().policies.push_back(policy);
    return StandInReply::json({{"policy", policy}}, 201);
  });

  // ---- voices ----
  on("GET", QStringLiteral("/voice-catalog"), [assets](const StandInRequest&, StandInStudioProject&, const QString&) {
    return StandInReply::json({{"voices", assets().voiceCatalog}});
  });
  on("PUT", QStringLiteral("/voice-profiles"), [assets](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    if (!assetIn(p, textOf(r.json, "assetId"))) return notFound();
    const QString voice = textOf(r.json, "catalogVoiceId");
    for (const StandInJson& v : assets().voiceCatalog) {
      if (textOf(v, "catalogVoiceId") != voice) continue;
      // A new profile is appended each time, so an asset can have several, and none takes effect
      // until the PATCH below adopts it.
      StandInJson profile = {{"id", utf8(QStringLiteral("voice-profile-%1").arg(assets().next++))},
                             {"assetId", valueOf(r.json, "assetId")}, {"catalogVoiceId", utf8(voice)},
                             {"displayName", valueOf(v, "displayName")}, {"adopted", false}};
      voicesOf(p).push_back(profile);
      return StandInReply::json({{"profile", profile}});
    }
    return StandInReply::error(400, QStringLiteral("voice_unknown"), QStringLiteral("Unknown voice."));
  });
  on("PATCH", QStringLiteral("/voice-profiles"), [](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    if (textOf(r.json, "action") != QLatin1String("adopt")) {
      return StandInReply::error(400, QStringLiteral("action_invalid"), QStringLiteral("Unknown action."));
    }
    const QString asset = textOf(r.json, "assetId");
    const QString id = textOf(r.json, "voiceProfileId");
    StandInJson& profiles = voicesOf(p);
    StandInJson* chosen = nullptr;
    for (StandInJson& profile : profiles) {
      // The profile must belong to the asset named in the body; a valid profile id paired with
      // another asset gives 404.
      if (textOf(profile, "id") == id && textOf(profile, "assetId") == asset) chosen = &profile;
    }
    if (!chosen) return notFound();
    // Clears the asset's profiles, the chosen one included, so the flag must be set after this
    // loop. Other assets keep their voices, and adopting the same profile twice is harmless.
    for (StandInJson& profile : profiles) {
      if (textOf(profile, "assetId") == asset) profile["adopted"] = false;
    }
    (*chosen)["adopted"] = true;
    return StandInReply::json({{"profile", *chosen}});
  });
  on("POST", QStringLiteral("/voice-profiles/{vid}/audition"), [](const StandInRequest& r, StandInStudioProject& p, const QString&) {
    const QString id = r.pathParameter(QStringLiteral("vid"));
    for (const StandInJson& profile : voicesOf(p)) {
      if (textOf(profile, "id") != id) continue;
      // Just the address is made up from the profile id; nothing is stored, so repeated auditions
      // of a profile from the same host give the same address.
      const std::string url = "http://" + r.header("host").toStdString() + "/stand-in/voices/" + utf8(id) + ".mp3";
      return StandInReply::json({{"audition", {{"audioUrl", url}}}});
    }
    return notFound();
  });
}

}  // namespace vorlix::test
