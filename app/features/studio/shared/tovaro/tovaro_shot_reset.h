#pragma once

#include <vector>

#include "app/core/json/json.h"

namespace vorlix {

class TovaroJob;

// Shots whose generated content the user reported: the shot is blanked in place, the jobs made
// for it are hidden for good, and until it is rewritten it is kept out of the saved storyboard
// as a draft with its position ("webDetails"."clearedShots", per episode and version).

// The cleared-shot records of the current episode and version, by shot id ("2").
Json tovaroShotResets(const Json& document);
// Whether a record of the job's own episode and version hides it.
bool tovaroResetHidesJob(const Json& document, const TovaroJob& job);
// Whether the shot's name and prompt are both non-blank.
bool tovaroShotComplete(const Json& shot);
// The document with shot `shotId` blanked, its jobs among `jobs` hidden and its transitions,
// chosen media, the episode's export choice and its shot group dropped. Unchanged when no shot
// has that id.
Json tovaroClearShot(const Json& document, qint64 shotId, const std::vector<TovaroJob>& jobs);
// The document to save: cleared shots that are still incomplete move into their records.
Json tovaroPersistShotDrafts(const Json& document);
// The document to edit: the drafts of cleared shots back at their positions.
Json tovaroRestoreShotDrafts(const Json& document);

}  // namespace vorlix
