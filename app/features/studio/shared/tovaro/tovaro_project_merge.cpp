#include "app/features/studio/shared/tovaro/tovaro_project_merge.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::append;
using tovaro::field;
using tovaro::integerValue;
using tovaro::objectWithRoom;
using tovaro::plainEquals;
using tovaro::rowsOf;

namespace {

[[noreturn]] void conflict() { throw FormatException(QStringLiteral("project_save_conflict")); }

bool isMirrorKey(std::string_view key) {
  for (const char* mirror : tovaro::kMirrorKeys) {
    if (key == mirror) return true;
  }
  return false;
}

const Json& nullJson() {
  static const Json value;
  return value;
}

// The normalised document is never built as Json: copying three large documents only to
// compare them would cost more than the merge. Its three synthetic levels (the document, its
// "episodes" map and each episode) are views whose values point into the given documents or
// at shared defaults; everything below them is the documents' own values.
struct View;

struct Node {
  const Json* json = &nullJson();  // a value of a document, or null when missing
  const View* view = nullptr;      // or a synthetic map
};

struct View {
  std::vector<std::pair<std::string_view, Node>> entries;

  // Sets a key's value where it stands, or appends it.
  void set(std::string_view key, Node value) {
    for (auto& entry : entries) {
      if (entry.first == key) {
        entry.second = value;
        return;
      }
    }
    entries.emplace_back(key, value);
  }
};

Node valueNode(const Json& value) { return Node{&value, nullptr}; }
Node viewNode(const View& view) { return Node{nullptr, &view}; }

bool isMap(const Node& node) { return node.view || node.json->is_object(); }

std::size_t mapSize(const Node& node) { return node.view ? node.view->entries.size() : node.json->size(); }

template <typename Visit>
void forEachEntry(const Node& node, Visit&& visit) {
  if (node.view) {
    for (const auto& [key, value] : node.view->entries) visit(key, value);
    return;
  }
  for (auto it = node.json->begin(); it != node.json->end(); ++it) {
    visit(std::string_view(it.key()), valueNode(it.value()));
  }
}

// Finds the keys of one map: a scan for a handful, a hash index beyond that (the keys of an
// ordered Json map are otherwise found by a linear scan, quadratic over a map with many keys).
class MapIndex {
 public:
  explicit MapIndex(const Node& node) : node_(node) {
    if (!isMap(node) || mapSize(node) <= kScanLimit) return;
    index_.reserve(mapSize(node));
    forEachEntry(node, [&](std::string_view key, const Node& value) { index_.emplace(key, value); });
    indexed_ = true;
  }

  bool find(std::string_view key, Node* out = nullptr) const {
    if (!isMap(node_)) return false;
    if (indexed_) {
      auto it = index_.find(key);
      if (it == index_.end()) return false;
      if (out) *out = it->second;
      return true;
    }
    bool found = false;
    forEachEntry(node_, [&](std::string_view k, const Node& value) {
      if (!found && k == key) {
        found = true;
        if (out) *out = value;
      }
    });
    return found;
  }

  Node get(std::string_view key) const {
    Node value;
    find(key, &value);
    return value;
  }

 private:
  static constexpr std::size_t kScanLimit = 8;
  Node node_;
  bool indexed_ = false;
  std::unordered_map<std::string_view, Node> index_;
};

bool same(const Node& a, const Node& b) {
  if (!a.view && !b.view) return tovaroSame(*a.json, *b.json);
  if (!isMap(a) || !isMap(b) || mapSize(a) != mapSize(b)) return false;
  const MapIndex other(b);
  bool equal = true;
  forEachEntry(a, [&](std::string_view key, const Node& value) {
    if (!equal) return;
    Node counterpart;
    equal = other.find(key, &counterpart) && same(value, counterpart);
  });
  return equal;
}

Json materialize(const Node& node) {
  if (!node.view) return *node.json;
  Json out = objectWithRoom(node.view->entries.size());
  for (const auto& [key, value] : node.view->entries) append(out, key, materialize(value));
  return out;
}

// The per-episode values live only in "episodes", a map from the episode number as text to
// the episode: defaults first, then the synchronised row, so the current episode's top-level
// mirror and its row read as one.
class Normalized {
 public:
  explicit Normalized(const Json& document) {
    static const Json emptyText = "";
    static const Json zero = 0;
    static const Json one = 1;
    static const Json emptyList = Json::array();
    static const Json defaultStyle = tovaro::kDefaultStyle;

    if (document.is_object()) {
      for (auto it = document.begin(); it != document.end(); ++it) {
        const std::string& key = it.key();
        if (isMirrorKey(key) || key == "episodeNumber" || key == "episodes") continue;
        top_.entries.emplace_back(key, valueNode(it.value()));
      }
    }
    const Json& documentStyle = field(document, "style");
    const Json& currentValue = field(document, "episodeNumber");
    const Json& currentNumber = currentValue.is_null() ? one : currentValue;

    auto addEpisode = [&](const View& row) {
      const Node rowStyle = findIn(row, "style");
      View& episode = episodeViews_.emplace_back();
      episode.entries.emplace_back("title", valueNode(emptyText));
      episode.entries.emplace_back("script", valueNode(emptyText));
      episode.entries.emplace_back("stage", valueNode(zero));
      episode.entries.emplace_back("shots", valueNode(emptyList));
      episode.entries.emplace_back("junctions", valueNode(nullJson()));
      episode.entries.emplace_back("style", !rowStyle.json->is_null() ? rowStyle
                                            : !documentStyle.is_null() ? valueNode(documentStyle)
                                                                       : valueNode(defaultStyle));
      for (const auto& [key, value] : row.entries) episode.set(key, value);
      const Json& number = *findIn(row, "number").json;
      const std::optional<qint64> n = integerValue(number);
      const std::string& key = keys_.emplace_back(n                    ? std::to_string(*n)
                                                  : number.is_string() ? number.get<std::string>()
                                                                       : encodeJsonUtf8(number).toStdString());
      episodes_.set(key, viewNode(episode));  // a repeated number keeps its first place, last row
    };

    const std::vector<const Json*> rows = rowsOf(field(document, "episodes"));
    if (rows.empty()) {
      View row;
      row.entries.emplace_back("number", valueNode(one));
      row.entries.emplace_back("title", valueNode(emptyText));
      for (const char* key : tovaro::kMirrorKeys) row.entries.emplace_back(key, valueNode(field(document, key)));
      addEpisode(row);
    } else {
      for (const Json* source : rows) {
        View row;
        for (auto it = source->begin(); it != source->end(); ++it) {
          row.entries.emplace_back(it.key(), valueNode(it.value()));
        }
        if (plainEquals(field(*source, "number"), currentNumber)) {
          for (const char* key : tovaro::kMirrorKeys) {
            auto it = document.find(key);
            if (it != document.end()) row.set(key, valueNode(*it));
          }
        } else {
          const Json& own = field(*source, "style");
          row.set("style", valueNode(!own.is_null()             ? own
                                     : !documentStyle.is_null() ? documentStyle
                                                                : defaultStyle));
        }
        addEpisode(row);
      }
    }
    top_.entries.emplace_back("episodes", viewNode(episodes_));
  }

  Normalized(const Normalized&) = delete;
  Normalized& operator=(const Normalized&) = delete;

  Node root() const { return viewNode(top_); }
  const View& episodes() const { return episodes_; }

 private:
  static Node findIn(const View& view, std::string_view key) {
    for (const auto& [k, value] : view.entries) {
      if (k == key) return value;
    }
    return Node{};
  }

  View top_;
  View episodes_;
  std::deque<View> episodeViews_;  // stable addresses
  std::deque<std::string> keys_;
};

Json merge(const Node& base, const Node& local, const Node& remote, std::string_view key = {}) {
  if (same(local, base)) return materialize(remote);
  if (same(remote, base)) return materialize(local);
  if (same(local, remote)) return materialize(local);
  if (key == "stage") return materialize(local);
  if (!isMap(base) || !isMap(local) || !isMap(remote)) conflict();

  const MapIndex baseIndex(base);
  const MapIndex localIndex(local);
  const MapIndex remoteIndex(remote);
  if (baseIndex.find("number")) {
    // One episode: a script rewritten on one side may not meet a storyboard changed on the other.
    const Node baseScript = baseIndex.get("script");
    const Node baseShots = baseIndex.get("shots");
    if (!same(localIndex.get("script"), baseScript) && !same(remoteIndex.get("shots"), baseShots)) conflict();
    if (!same(remoteIndex.get("script"), baseScript) && !same(localIndex.get("shots"), baseShots)) conflict();
  }

  std::vector<std::string_view> keys;
  keys.reserve(mapSize(base) + mapSize(local) + mapSize(remote));
  forEachEntry(base, [&](std::string_view name, const Node&) { keys.push_back(name); });
  forEachEntry(local, [&](std::string_view name, const Node&) {
    if (!baseIndex.find(name)) keys.push_back(name);
  });
  forEachEntry(remote, [&](std::string_view name, const Node&) {
    if (!baseIndex.find(name) && !localIndex.find(name)) keys.push_back(name);
  });
  Json out = objectWithRoom(keys.size());
  for (std::string_view name : keys) {
    append(out, name, merge(baseIndex.get(name), localIndex.get(name), remoteIndex.get(name), name));
  }
  return out;
}

}  // namespace

Json mergeTovaroProjectDocuments(const Json& base, const Json& local, const Json& remote) {
  const Normalized normalBase(base);
  const Normalized normalLocal(local);
  const MapIndex localEpisodes(viewNode(normalLocal.episodes()));
  for (const auto& [key, episode] : normalBase.episodes().entries) {
    (void)episode;
    if (!localEpisodes.find(key)) conflict();  // a loaded episode must still be in the draft
  }
  const Normalized normalRemote(remote);
  Json merged = merge(normalBase.root(), normalLocal.root(), normalRemote.root());

  // An episode the server deleted and the draft left alone merges to null: it stays deleted.
  // (Edited in the draft, it met the deletion as a conflict above.)
  std::vector<Json> rows;
  for (auto& [key, episode] : merged["episodes"].items()) {
    (void)key;
    if (episode.is_null()) continue;
    rows.push_back(episode.is_object() ? std::move(episode) : Json::object());  // as tovaroMap reads it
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
  tovaro::makeRoom(out, std::size(tovaro::kMirrorKeys) + 1);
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
