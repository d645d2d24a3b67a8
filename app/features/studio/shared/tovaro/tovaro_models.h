#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/core/json/json.h"

namespace vorlix {

// The short-drama project document is a Json object edited through the functions below. Its
// top-level "script", "stage", "shots", "junctions" and "style" mirror the current episode row
// (the row of "episodes" whose "number" is "episodeNumber", default 1); a document without
// episode rows is a single-episode project whose episode 1 is the top level itself. Every
// function here leaves its arguments alone; failures are FormatExceptions whose message is a
// code ("episode_limit") or, for values of the wrong type, a sentence naming the key.
namespace tovaro {

inline constexpr char kDefaultStyle[] = "xianxia-live-action";
inline constexpr int kMinStage = 0;
inline constexpr int kMaxStage = 4;
inline constexpr int kMaxEpisodeNumber = 100;  // numbers run 1..100, so at most 100 rows
inline constexpr int kMaxEpisodes = 100;
// Text limits, in UTF-16 code units.
inline constexpr int kTitleLimit = 120;
inline constexpr int kScriptLimit = 40000;
inline constexpr int kPromptLimit = 5000;
inline constexpr int kDescriptionLimit = 2000;

// The keys the top level mirrors from the current episode row, in document order.
inline constexpr const char* kMirrorKeys[] = {"script", "stage", "shots", "junctions", "style"};

// A deep copy of a document (an object; anything else gives an empty one). The document
// operations work on such a copy and return it.
Json copy(const Json& document);

// The text form of an episode number as the document's map keys write it ("3").
QString episodeKey(qint64 number);

}  // namespace tovaro

// The entries of an object, or an empty object for anything else.
Json tovaroMap(const Json& value);
// The object elements of a list, in order (other elements dropped); an empty list otherwise.
Json tovaroRows(const Json& value);
// The row's "id" when it is a string; otherwise "asset-" and 16 hex digits of the SHA-256 of
// the JSON text of its "name" ("null" when missing). An id of another kind is a type error.
QString tovaroAssetId(const Json& row);
// The episode rows, or one row built from the top level of a single-episode document.
Json tovaroEpisodes(const Json& document);
// The document with the current episode row brought up to date from the top-level mirror and
// every other row given a style.
Json tovaroSyncEpisodes(const Json& document);
// The document switched to episode `number`, or to a new episode after the last one when
// `add`; throws "episode_limit" or "episode_not_found".
Json tovaroChangeEpisode(const Json& document, qint64 number, bool add = false);
// Deep equality: maps regardless of key order, numbers by value (2 equals 2.0).
bool tovaroSame(const Json& a, const Json& b);
// A random version-4 UUID.
QString tovaroNewId();
// The shot ids to keep selected when the selectable list changes from `previous` to `next`:
// those still selected, and those that are new (selected by default). In `next`'s order.
QList<qint64> reconcileTovaroSelection(const QSet<qint64>& selection, const QList<qint64>& previous,
                                       const QList<qint64>& next);

// One project: its envelope and its document.
class TovaroProject {
 public:
  static TovaroProject fromJson(const Json& json);

  QString id;
  qint64 version = 0;  // the optimistic-concurrency counter a save sends back
  Json document;

  int stage() const;      // 0 when missing, clamped to 0..4
  QString title() const;  // a missing title is a type error
  Json draft() const;     // a deep copy to edit
};

class TovaroProjectPage {
 public:
  static TovaroProjectPage fromJson(const Json& json);

  std::vector<TovaroProject> projects;
  std::optional<qint64> nextOffset;  // none on the last page
};

class TovaroModel {
 public:
  static TovaroModel fromJson(const Json& json);

  QString name;
  QString displayName;
  bool requiresVoice = false;
  QStringList videoResolutions;  // lower-case, never empty
  Json pricing = Json::object();
};

// What the signed-in organisation may use in the studio.
class TovaroSession {
 public:
  static TovaroSession fromJson(const Json& json);

  // The model kinds, in the order the studio lists them; `models` always holds all four.
  static const QStringList& modelKinds();

  QString orgId;
  bool readonly = false;
  QMap<QString, QList<TovaroModel>> models;
  Json credits = Json::object();
  Json visualStyles = Json::array();
};

// One generation task with the inputs it was made from.
class TovaroJob {
 public:
  static TovaroJob fromJson(const Json& json);

  // The consistency rules a job's context was checked with; a job made under other rules
  // never matches the draft.
  static constexpr qint64 kConsistencyVersion = 1;

  QString id;
  QString kind;
  QString status;
  QString created;
  QString model;
  std::optional<QString> webVoice;
  std::optional<QString> inputScript;
  bool workflowPaused = false;
  std::optional<QString> reviewStage;
  std::optional<QString> characterId;
  std::optional<QString> sceneId;
  std::optional<QString> sourceImageJobId;
  Json webCostume = Json::object();
  std::optional<QString> adoptedFrom;
  Json inputCharacter = Json::object();
  Json inputScene = Json::object();
  Json inputContext = Json::object();
  QStringList referenceJobIds;
  std::optional<qint64> shotId;
  std::optional<qint64> consistencyVersion;
  qint64 episodeNumber = 1;
  QString episodeVersionId;
  QStringList dependencyJobIds;
  std::optional<QString> sourceJobId;
  std::optional<QString> error;
  std::optional<QString> gatewayRequestId;
  std::optional<QString> batchId;
  std::optional<QString> workflowId;
  Json inputShot = Json::object();
  Json result = Json::object();
  Json inputShots = Json::array();

  bool polling() const;
  bool succeeded() const;
  bool blocksEditing() const;  // while any job of the episode does, the draft is locked

  // Whether the job's result still fits the draft. None of these fail on malformed content.
  bool matchesShot(const Json& shot) const;
  bool matchesProject(const Json& shots) const;
  bool matchesContext(const Json& draft) const;
  bool matchesReferences(const std::vector<TovaroJob>& jobs, const Json& draft) const;

 private:
  bool matchesReferences(const std::vector<TovaroJob>& jobs, const Json& draft,
                         std::vector<const TovaroJob*>& open) const;
};

}  // namespace vorlix
