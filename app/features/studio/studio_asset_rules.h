#pragma once
// The rules of a story project's assets section that need no screen: the generation purpose of
// an asset, whether it has an adopted visual, which assets still need a visual and in which
// batches they are asked for, and how an imported picture is typed and its upload read.

#include <QString>

#include <vector>

#include "app/core/json/json.h"

namespace vorlix {

namespace studio {

inline constexpr qint64 kImportImageMaxBytes = 10485760;
inline constexpr int kCandidateBatchSize = 20;

}  // namespace studio

// "identity_face" (character), "scene_canon" (scene), "prop_canon" (prop), else
// "cinematic_anchor".
QString studioAssetPurpose(const Json& asset);
// Whether any candidate of the asset's entry of `candidates` (replies keyed by asset id) is
// "adopted"; false without an entry.
bool studioHasAdoptedVisual(const Json& candidates, const QString& assetId);
// The assets, in order, that are not "style", have no adopted visual and no active candidate.
Json studioVisualTargets(const Json& assets, const Json& candidates);
// The targets' "assets" lists of the generate command, at most `size` each, in order: maps of
// "assetId", "assetRevisionId" and "purpose".
std::vector<Json> studioCandidateBatches(const Json& targets, int size = studio::kCandidateBatchSize);
// The media type of a picture by its lower-cased name: ".png" image/png, ".webp" image/webp,
// anything else image/jpeg.
QString studioImportMediaType(const QString& fileName);
// The stored key of an upload reply: "storageKey", or "key" when that is missing or empty (both
// name the same stored file); neither fails with "studio_visual_import_failed".
QString studioUploadStorageKey(const Json& reply);
// Reference bindings reduced to "artifactId", "role", "influence" and "rightsDeclaration" (a
// missing one as null).
Json studioReducedBindings(const Json& bindings);

}  // namespace vorlix
