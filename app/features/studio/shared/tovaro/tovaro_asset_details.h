#pragma once

#include "app/core/json/json.h"

namespace vorlix {

class TovaroJob;

// The detail record the author edits per asset ("webDetails"."assets"[asset id]); the row's
// "description", which the generation models read, is rebuilt from it on every edit.

// The asset's record: its description and profile fields from the row, the stored record over them.
Json tovaroAssetDetails(const Json& document, const Json& row);
// Writes `changes` into the asset's record and rebuilds the row's description; a character's
// profile fields are copied into the row. `row` must be the document's own row, taken right
// before the call (a reference into a list that grows in between no longer points into it).
void tovaroSetAssetDetails(Json& document, Json& row, const Json& changes);
// Whether a finished costume image still matches the costume, the character and the project's
// style and ratio; a look-stage image also needs the asset's current reference image
// (`reference`, null when there is none) to be the one it was made from, or adopted from it.
bool tovaroCurrentCostume(const TovaroJob& job, const Json& document, const Json& character, const Json& costume,
                          const TovaroJob* reference);

}  // namespace vorlix
