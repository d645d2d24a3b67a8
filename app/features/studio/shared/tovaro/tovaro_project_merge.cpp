#include "app/features/studio/shared/tovaro/tovaro_project_merge.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::plainEquals;
using tovaro::rowsOf;

namespace {

[[noreturn]] void conflict() { throw FormatException(QStringLiteral("project_save_conflict")); }

bool same(const Json& a, const Json& b) { return tovaroSame(a, b); }

bool isMirrorKey(std::string_view key) {
  for (const char* mirror : tovaro::kMirrorKeys) {
    if (key == mirror) return true;
  }
  return false;
}

// Appends an entry whose key the map does not have yet. The object's own insertion looks the
// key up first (a linear scan), which would make building a map with many keys quadratic.
void append(Json& object, const std::string& key, Json value) {
  auto& entries = object.get_ref<Json::object_t&>();
  entries.Json::object_t::Container::emplace_back(key, std::move(value));
}

// Finds keys of an object in constant time once it has more than a handful.
class KeyIndex {
 public:
  explicit KeyIndex(const Json& object) : object_(object) {
    if (!object.is_object() || object.size() <= kLinearLimit) return;
    index_.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) index_.emplace(it.key(), &it.value());
  }

  // The value under the key, or null when absent.
  Json* find(const std::string& key) const {
    if (!object_.is_object()) return nullptr;
    if (index_.empty()) {
      auto it = object_.find(key);
      return it == object_.end() ? nullptr : const_cast<Json*>(&*it);
    }
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : const_cast<Json*>(it->second);
  }

 private:
  static constexpr std::size_t kLinearLimit = 8;
  const Json& object_;
  std::unordered_map<std::string_view, const Json*> index_;
};

// The per-episode values live only in "episodes", a map from the episode number as text to
// the episode: defaults first, then the synchronised row, so the current episode's top-level
// mirror and its row read as one.
Json normalized(const Json& document) {
  Json out = Json::object();
  if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      const std::string& key = it.key();
      if (isMirrorKey(key) || key == "episodeNumber" || key == "episodes") continue;
      append(out, key, it.value());
    }
  }
  const Json& documentStyle = field(document, "style");
  const Json& currentValue = field(document, "episodeNumber");
  const Json currentNumber = currentValue.is_null() ? Json(1) : currentValue;

  Json episodes = Json::object();
  auto addEpisode = [&](Json row) {
    const Json& rowStyle = field(row, "style");
    Json episode = Json::object();
    append(episode, "title", "");
    append(episode, "script", "");
    append(episode, "stage", 0);
    append(episode, "shots", Json::array());
    append(episode, "junctions", nullptr);
    append(episode, "style", !rowStyle.is_null()        ? rowStyle
                             : !documentStyle.is_null() ? documentStyle
                                                        : Json(tovaro::kDefaultStyle));
    const Json& number = field(row, "number");
    const std::optional<qint64> n = integerValue(number);
    const std::string key = n ? std::to_string(*n)
                            : number.is_string() ? number.get<std::string>()
                                                 : encodeJsonUtf8(number).toStdString();
    for (auto it = row.begin(); it != row.end(); ++it) episode[it.key()] = std::move(it.value());
    episodes[key] = std::move(episode);  // a repeated number keeps its first place, last row
  };

  const std::vector<const Json*> rows = rowsOf(field(document, "episodes"));
  if (rows.empty()) {
    Json row = Json::object();
    append(row, "number", 1);
    append(row, "title", "");
    for (const char* key : tovaro::kMirrorKeys) append(row, key, field(document, key));
    addEpisode(std::move(row));
  } else {
    for (const Json* source : rows) {
      Json row = *source;
      if (plainEquals(field(*source, "number"), currentNumber)) {
        for (const char* key : tovaro::kMirrorKeys) {
          if (document.contains(key)) row[key] = document[key];
        }
      } else {
        const Json& own = field(*source, "style");
        row["style"] = !own.is_null()             ? own
                       : !documentStyle.is_null() ? documentStyle
                                                  : Json(tovaro::kDefaultStyle);
      }
      addEpisode(std::move(row));
    }
  }
  append(out, "episodes", std::move(episodes));
  return out;
}

Json takeOrNull(Json* value) { return value ? std::move(*value) : Json(); }

// Merges three values; the values are consumed (moved from) as the result takes them.
Json merge(Json& base, Json& local, Json& remote, std::string_view key = {}) {
  if (same(local, base)) return std::move(remote);
  if (same(remote, base)) return std::move(local);
  if (same(local, remote)) return std::move(local);
  if (key == "stage") return std::move(local);
  if (!base.is_object() || !local.is_object() || !remote.is_object()) conflict();

  if (base.contains("number")) {
    // One episode: a script rewritten on one side may not meet a storyboard changed on the other.
    const Json& baseScript = field(base, "script");
    const Json& baseShots = field(base, "shots");
    if (!same(field(local, "script"), baseScript) && !same(field(remote, "shots"), baseShots)) conflict();
    if (!same(field(remote, "script"), baseScript) && !same(field(local, "shots"), baseShots)) conflict();
  }

  const KeyIndex baseIndex(base);
  const KeyIndex localIndex(local);
  const KeyIndex remoteIndex(remote);
  Json out = Json::object();
  auto mergeKey = [&](const std::string& name) {
    Json b = takeOrNull(baseIndex.find(name));
    Json l = takeOrNull(localIndex.find(name));
    Json r = takeOrNull(remoteIndex.find(name));
    append(out, name, merge(b, l, r, name));
  };
  // Keys are read before they are merged, so collect the key lists first: merging moves the
  // values out but leaves the keys in place.
  std::vector<std::string> keys;
  keys.reserve(base.size() + local.size() + remote.size());
  for (auto it = base.begin(); it != base.end(); ++it) keys.push_back(it.key());
  for (auto it = local.begin(); it != local.end(); ++it) {
    if (!baseIndex.find(it.key())) keys.push_back(it.key());
  }
  for (auto it = remote.begin(); it != remote.end(); ++it) {
    if (!baseIndex.find(it.key()) && !localIndex.find(it.key())) keys.push_back(it.key());
  }
  for (const std::string& name : keys) mergeKey(name);
  return out;
}

}  // namespace

Json mergeTovaroProjectDocuments(const Json& base, const Json& local, const Json& remote) {
  Json normalBase = normalized(base);
  Json normalLocal = normalized(local);
  const Json& baseEpisodes = normalBase["episodes"];
  const KeyIndex localEpisodes(normalLocal["episodes"]);
  for (auto it = baseEpisodes.begin(); it != baseEpisodes.end(); ++it) {
    if (!localEpisodes.find(it.key())) conflict();  // a loaded episode must still be in the draft
  }
  Json normalRemote = normalized(remote);
  Json merged = merge(normalBase, normalLocal, normalRemote);

  // An episode the server deleted and the draft left alone merges to null: it stays deleted.
  // (Edited in the draft, it met the deletion as a conflict above.)
  std::vector<Json> rows;
  for (auto& [key, episode] : merged["episodes"].items()) {
    (void)key;
    if (episode.is_null()) continue;
    rows.push_back(tovaroMap(episode));
  }
  std::vector<std::pair<qint64, Json*>> order;
  order.reserve(rows.size());
  for (Json& row : rows) {
    const std::optional<qint64> number = integerValue(field(row, "number"));
    if (!number) tovaro::typeError("number", "an integer");
    order.emplace_back(*number, &row);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  const Json& localCurrent = field(local, "episodeNumber");
  const Json current = localCurrent.is_null() ? Json(1) : localCurrent;
  const Json* currentRow = nullptr;
  for (const auto& [number, row] : order) {
    if (plainEquals(Json(number), current)) {
      currentRow = row;
      break;
    }
  }
  if (!currentRow) conflict();

  Json out = std::move(merged);
  for (const char* key : tovaro::kMirrorKeys) out[key] = field(*currentRow, key);
  const bool hasEpisodes = !rowsOf(field(base, "episodes")).empty() ||
                           !rowsOf(field(local, "episodes")).empty() ||
                           !rowsOf(field(remote, "episodes")).empty();
  if (hasEpisodes) {
    Json sorted = Json::array();
    for (auto& [number, row] : order) sorted.push_back(std::move(*row));
    out["episodes"] = std::move(sorted);
    out["episodeNumber"] = current;
  } else {
    out.erase("episodes");
  }
  return out;
}

}  // namespace vorlix
