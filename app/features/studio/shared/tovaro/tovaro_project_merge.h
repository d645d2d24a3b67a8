#pragma once

#include "app/core/json/json.h"

namespace vorlix {

// Three-way merge of a project document after a refused save: `base` as it was loaded, `local`
// the draft being saved, `remote` as just reloaded. Values changed on one side only take that
// side; maps merge key by key at every depth; lists merge as wholes; this client's "stage"
// wins. An edit of the current episode's top-level mirror and an edit of its row count as the
// same change. Anything changed on both sides differently, an episode loaded but missing from
// the draft, or a script rewritten on one side while the storyboard changed on the other is a
// FormatException "project_save_conflict". An episode the server deleted is dropped when the
// draft left it alone; when the draft edited it, the merge is a conflict.
Json mergeTovaroProjectDocuments(const Json& base, const Json& local, const Json& remote);

}  // namespace vorlix
