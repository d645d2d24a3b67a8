/*
 * Carries a cleared storyboard shot through clearing, saving and reopening, working on copies of
 * the project document. Clearing blanks the row in place and writes a record with its position, a
 * draft and the job ids to hide. Saving moves shots that are still incomplete out of the list into
 * those records, and reopening puts them back by position. The records sit under the episode and
 * version, so both must be current when they are read or stored. A record outlives its draft,
 * which keeps the jobs hidden after the shot is rewritten.
 */
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"

#include <algorithm>

#include "app/core/text/white_space.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::mapAt;
using tovaro::plainEquals;

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

std::string episodeKeyOf(qint64 episode) { return utf8(tovaro::episodeKey(episode)); }

// A shot id as the record maps key it: an integer in decimal, any other value as its text.
std::string shotKey(const Json& id) {
  if (const std::optional<qint64> n = integerValue(id)) return std::to_string(*n);
  if (id.is_string()) return id.get<std::string>();
  return encodeJsonUtf8(id).toStdString();
}

// Null becomes an empty text and other non-text values become their JSON text, so a name stored as
// the number 7 counts as filled in.
QString text(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// The empty name and prompt make tovaroShotComplete false until the author fills in both.
Json blankShot(const Json& id) {
  Json shot = Json::object();
  shot["id"] = id;
  shot["name"] = "";
  shot["prompt"] = "";
  shot["framing"] = "";
  shot["duration"] = 5;
  shot["characterIds"] = Json::array();
  shot["startState"] = "";
  shot["endState"] = "";
  return shot;
}

const Json& recordsAt(const Json& document, qint64 episode, const QString& version) {
  return field(field(field(field(document, "webDetails"), "clearedShots"), episodeKeyOf(episode)), utf8(version));
}

// A record without a draft is normal: it remains only for its hidden job ids.
bool hasDraft(const Json& record) {
  const Json& draft = field(record, "draft");
  return draft.is_object() && !draft.empty();
}

bool hasShot(const Json& shots, const Json& id) {
  return std::any_of(shots.begin(), shots.end(),
                     [&](const Json& shot) { return plainEquals(field(shot, "id"), id); });
}

// Writes the current episode's and version's records back into the work.
void storeRecords(Json& work, Json records) {
  // Replaces the whole map of this version and leaves the other versions of the episode alone.
  const std::string version = utf8(tovaroVersionId(work));
  Json& episode =
      mapAt(mapAt(mapAt(work, "webDetails"), "clearedShots"), episodeKeyOf(tovaro::currentEpisode(work)));
  episode[version] = std::move(records);
}

// The object under `key` of `parent` when there is one; null otherwise. Never adds a key.
Json* objectAt(Json& parent, const std::string& key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  return it != parent.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

Json tovaroShotResets(const Json& document) {
  return tovaroMap(recordsAt(document, tovaro::currentEpisode(document), tovaroVersionId(document)));
}

// Looks under the job's own episode and version, not the current ones, and in every record there,
// because a job can be hidden by a shot that appears only among its input shots.
bool tovaroResetHidesJob(const Json& document, const TovaroJob& job) {
  const Json& records = recordsAt(document, job.episodeNumber, job.episodeVersionId);
  if (!records.is_object()) return false;
  const Json id = jsonString(job.id);
  for (const Json& record : records) {
    const Json& hidden = field(record, "hiddenJobIds");
    if (!hidden.is_array()) continue;
    if (std::any_of(hidden.begin(), hidden.end(), [&](const Json& each) { return plainEquals(each, id); })) {
      return true;
    }
  }
  return false;
}

bool tovaroShotComplete(const Json& shot) {
  return !trimWhiteSpace(text(field(shot, "name"))).isEmpty() &&
         !trimWhiteSpace(text(field(shot, "prompt"))).isEmpty();
}

Json tovaroClearShot(const Json& document, qint64 shotId, const std::vector<TovaroJob>& jobs) {
  Json work = tovaro::copy(document);
  const Json id(shotId);
  const Json& shots = field(work, "shots");
  if (!shots.is_array()) return work;
  std::size_t index = shots.size();
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (plainEquals(field(shots[i], "id"), id)) {
      index = i;
      break;
    }
  }
  if (index == shots.size()) return work;
  // The id is taken from the row, so it keeps the form it is stored in.
  const Json blank = blankShot(shots[index]["id"]);

  const qint64 episode = tovaro::currentEpisode(work);
  const std::string episodeKey = episodeKeyOf(episode);
  const std::string version = utf8(tovaroVersionId(work));
  const std::string key = std::to_string(shotId);

  // The top level gains keys below, which moves its values: rows are reached afresh each time.
  work["shots"][index] = blank;
  // Clearing shot 2 of 1, 2, 3 drops the transitions 1-2 and 2-3. Entries that are not objects go
  // too.
  if (auto junctions = work.find("junctions"); junctions != work.end() && junctions->is_array()) {
    Json kept = Json::array();
    for (const Json& junction : *junctions) {
      if (!junction.is_object()) continue;
      if (plainEquals(field(junction, "fromShotId"), id) || plainEquals(field(junction, "toShotId"), id)) continue;
      kept.push_back(junction);
    }
    *junctions = std::move(kept);
  }

  // These references hold to the end because no key is added to the top level or to details after
  // them.
  Json& details = mapAt(work, "webDetails");
  Json& records = mapAt(mapAt(mapAt(details, "clearedShots"), episodeKey), version);
  Json hidden = Json::array();
  auto addHidden = [&hidden](const Json& jobId) {
    if (std::none_of(hidden.begin(), hidden.end(), [&](const Json& each) { return plainEquals(each, jobId); })) {
      hidden.push_back(jobId);
    }
  };
  // Ids hidden by an earlier clearing are carried over, or its jobs would reappear. They must be
  // read before the record is replaced below.
  const Json& earlier = field(field(records, key), "hiddenJobIds");
  if (earlier.is_array()) {
    for (const Json& jobId : earlier) addHidden(jobId);
  }
  for (const TovaroJob& job : jobs) {
    if (job.episodeNumber != episode || utf8(job.episodeVersionId) != version) continue;
    const bool forShot = (job.shotId && *job.shotId == shotId) || hasShot(job.inputShots, id);
    if (forShot) addHidden(jsonString(job.id));
  }
  Json record = Json::object();
  record["position"] = static_cast<qint64>(index);
  record["draft"] = blank;
  record["hiddenJobIds"] = std::move(hidden);
  records[key] = std::move(record);

  if (Json* selections = objectAt(details, "mediaSelections")) {
    if (Json* episodeSelections = objectAt(*selections, episodeKey)) {
      Json current = tovaroMap(field(*episodeSelections, version));
      current.erase("image:" + key);
      current.erase("video:" + key);
      // The composite export belongs to the whole episode, so its choice goes whichever shot is
      // cleared.
      current.erase("export:composite");
      (*episodeSelections)[version] = std::move(current);
    }
  }
  if (Json* groups = objectAt(details, "shotGroups")) {
    if (Json* episodeGroups = objectAt(*groups, episodeKey)) episodeGroups->erase(key);
  }
  return work;
}

Json tovaroPersistShotDrafts(const Json& document) {
  Json work = tovaro::copy(document);
  Json records = tovaroShotResets(work);
  const Json shots = tovaroRows(field(work, "shots"));

  // A draft whose shot has left the list is dropped, or reopening would bring the deleted shot
  // back. Its hidden job ids stay.
  for (auto& item : records.items()) {
    Json& record = item.value();
    if (hasDraft(record) && !hasShot(shots, field(record["draft"], "id"))) record.erase("draft");
  }
  Json kept = Json::array();
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const Json& shot = shots[i];
    const std::string key = shotKey(field(shot, "id"));
    auto found = records.find(key);
    if (found == records.end() || !found->is_object() || tovaroShotComplete(shot)) {
      // A rewritten shot is saved as an ordinary row and needs no draft.
      if (found != records.end() && found->is_object()) found->erase("draft");
      kept.push_back(shot);
      continue;
    }
    (*found)["draft"] = shot;
    (*found)["position"] = static_cast<qint64>(i);
  }
  // Without records nothing is stored, so an untouched document gains no empty maps.
  if (!records.empty()) storeRecords(work, std::move(records));
  work["shots"] = std::move(kept);
  // Runs last, when the list already lacks the drafts.
  return tovaroSyncEpisodes(work);
}

Json tovaroRestoreShotDrafts(const Json& document) {
  Json work = tovaro::copy(document);
  Json shots = tovaroRows(field(work, "shots"));
  std::vector<const Json*> ordered;
  const Json records = tovaroShotResets(work);
  for (const Json& record : records) ordered.push_back(&record);
  const auto position = [](const Json* record) { return integerValue(field(*record, "position")).value_or(0); };
  // Positions count rows of the full list, so lower ones must go in first. With 2 and 3 cleared
  // out of 1 to 4, the saved list is 1, 4; inserting 2 at 1 and then 3 at 2 gives 1, 2, 3, 4.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const Json* a, const Json* b) { return position(a) < position(b); });
  for (const Json* record : ordered) {
    if (!hasDraft(*record)) continue;
    const Json& draft = (*record)["draft"];
    // A shot still in the list is not inserted twice, as when the document was never saved after
    // clearing.
    if (hasShot(shots, field(draft, "id"))) continue;
    // A list that has shrunk since takes the draft at its end: position 5 in a list of two becomes
    // 2.
    const qint64 at = std::clamp<qint64>(position(record), 0, static_cast<qint64>(shots.size()));
    shots.insert(shots.begin() + at, draft);
  }
  work["shots"] = std::move(shots);
  return work;
}

}  // namespace vorlix
