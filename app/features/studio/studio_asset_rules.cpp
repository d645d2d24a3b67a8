/*
 * Pure functions over JSON decide which story assets still need a picture and shape the requests
 * for one. studioVisualTargets() filters the assets against the candidate replies, and
 * studioCandidateBatches() cuts its result into lists that carry the purpose of
 * studioAssetPurpose(). The remaining functions type an imported picture, read its upload reply
 * and trim reference bindings. No state is kept between calls, and missing or mistyped JSON fields
 * read as empty or null.
 */
#include "app/features/studio/studio_asset_rules.h"

#include "app/core/net/api_request_exception.h"
#include "app/features/studio/studio_story_workflow_state.h"
#include "app/features/studio/studio_workflow_service.h"

namespace vorlix {

namespace {

QString textOf(const Json& map, const char* key) {
  // A missing key and a value that is not a string both give an empty text, so callers can compare
  // or test isEmpty() without checking the JSON first.
  if (!map.is_object() || !map.contains(key) || !map[key].is_string()) return QString();
  return jsonToQString(map[key]);
}

Json entry(const Json& map, const char* key) {
  return map.is_object() && map.contains(key) ? map[key] : Json();
}

}  // namespace

QString studioAssetPurpose(const Json& asset) {
  const QString type = textOf(asset, "assetType");
  if (type == u"character") return QStringLiteral("identity_face");
  if (type == u"scene") return QStringLiteral("scene_canon");
  if (type == u"prop") return QStringLiteral("prop_canon");
  return QStringLiteral("cinematic_anchor");
}

bool studioHasAdoptedVisual(const Json& candidates, const QString& assetId) {
  const Json reply = studioMap(entry(studioMap(candidates), assetId.toStdString().c_str()));
  for (const Json& row : studioRows(entry(reply, "candidates"))) {
    if (textOf(row, "status") == u"adopted") return true;
  }
  return false;
}

Json studioVisualTargets(const Json& assets, const Json& candidates) {
  Json out = Json::array();
  for (const Json& asset : studioRows(assets)) {
    if (textOf(asset, "assetType") == u"style") continue;
    const QString id = studioId(entry(asset, "id"));
    if (studioHasAdoptedVisual(candidates, id)) continue;
    bool active = false;
    // The reply is looked up under the asset's id; an asset without a reply has no rows, so it
    // stays inactive and becomes a target.
    const Json reply = studioMap(entry(studioMap(candidates), id.toStdString().c_str()));
    for (const Json& row : studioRows(entry(reply, "candidates"))) active = active || studioJobActive(entry(row, "status"));
    if (!active) out.push_back(asset);
  }
  return out;
}

std::vector<Json> studioCandidateBatches(const Json& targets, int size) {
  std::vector<Json> batches;
  Json batch = Json::array();
  for (const Json& asset : studioRows(targets)) {
    Json target = Json::object();
    target["assetId"] = jsonString(studioId(entry(asset, "id")));
    target["assetRevisionId"] = jsonString(studioId(entry(studioMap(entry(asset, "currentRevision")), "id")));
    target["purpose"] = jsonString(studioAssetPurpose(asset));
    batch.push_back(std::move(target));
    // Tested after the push, so a batch closes as soon as it is full: 45 targets at size 20 give
    // batches of 20, 20 and 5. With no targets the result has no batch at all.
    if (static_cast<int>(batch.size()) >= size) {
      batches.push_back(std::move(batch));
      batch = Json::array();
    }
  }
  if (!batch.empty()) batches.push_back(std::move(batch));
  return batches;
}

QString studioImportMediaType(const QString& fileName) {
  const QString lower = fileName.toLower();
  if (lower.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
  if (lower.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
  return QStringLiteral("image/jpeg");
}

QString studioUploadStorageKey(const Json& reply) {
  QString key = textOf(reply, "storageKey");
  // A "storageKey" that is not a string also reads as empty here and falls back to "key".
  if (key.isEmpty()) key = textOf(reply, "key");
  if (key.isEmpty()) throw ApiRequestException(QStringLiteral("studio_visual_import_failed"));
  return key;
}

Json studioReducedBindings(const Json& bindings) {
  Json out = Json::array();
  for (const Json& row : studioRows(bindings)) {
    Json reduced = Json::object();
    for (const char* key : {"artifactId", "role", "influence", "rightsDeclaration"}) reduced[key] = entry(row, key);
    out.push_back(std::move(reduced));
  }
  return out;
}

}  // namespace vorlix
