/*
 * Reads projects, models, sessions and jobs from JSON, moves a document between its episodes, and
 * decides whether a job's recorded inputs still fit the current draft. The top level of a document
 * is the working copy of the episode named by "episodeNumber", while the rows under "episodes"
 * hold the stored ones. Syncing writes the working copy back into its row; changing episode syncs
 * first and then loads the target row. The job matching methods build on each other, with
 * matchesReferences using matchesShot and matchesContext and calling itself for source images.
 */
#include "app/features/studio/shared/tovaro/tovaro_models.h"

#include <algorithm>
#include <limits>

#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::field;
using tovaro::integerValue;
using tovaro::plainEquals;
using tovaro::rowsOf;
using tovaro::typeError;

namespace {

// The nine values that identify a shot to the jobs generated from it.
constexpr const char* kShotIdentityKeys[] = {"id",           "name",    "prompt",
                                             "framing",      "duration", "characterIds",
                                             "sceneId",      "startState", "endState"};

Json textJson(const QString& text) { return jsonString(text); }

QString requiredText(const Json& object, const char* key) {
  const Json& value = field(object, key);
  if (!value.is_string()) typeError(key, "a string");
  return jsonToQString(value);
}

// Null gives no value, which callers can tell apart from an empty string; a value of another type
// is refused rather than ignored.
std::optional<QString> optionalText(const Json& object, const char* key) {
  const Json& value = field(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) typeError(key, "a string");
  return jsonToQString(value);
}

std::optional<qint64> optionalInteger(const Json& object, const char* key) {
  const Json& value = field(object, key);
  if (value.is_null()) return std::nullopt;
  const std::optional<qint64> number = integerValue(value);
  if (!number) typeError(key, "an integer");
  return number;
}

// Any element as text: a string as it is, anything else as its JSON text.
QString elementText(const Json& value) {
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// Null counts as an empty list, but another non-array value is refused. Elements are not refused:
// the number 7 in the list becomes the text "7".
QStringList textList(const Json& object, const char* key) {
  const Json& value = field(object, key);
  QStringList out;
  if (value.is_null()) return out;
  if (!value.is_array()) typeError(key, "a list");
  for (const Json& element : value) out.append(elementText(element));
  return out;
}

// The asset id of a row, or none where tovaroAssetId would refuse the row.
std::optional<QString> assetIdOrNone(const Json& row) {
  const Json& id = field(row, "id");
  if (!id.is_null() && !id.is_string()) return std::nullopt;
  return tovaroAssetId(row);
}

Json optionalIntegerJson(const std::optional<qint64>& value) {
  return value ? Json(*value) : Json();
}

}  // namespace

// ---- document helpers ----

namespace tovaro {

Json copy(const Json& document) {
  // A Json value copy is already deep; only the shape rule of tovaroMap applies.
  return document.is_object() ? document : Json::object();
}

QString episodeKey(qint64 number) { return QString::number(number); }

}  // namespace tovaro

Json tovaroMap(const Json& value) { return value.is_object() ? value : Json::object(); }

// Returns copies of the object elements in their order, so the result stays valid after value
// changes. Positions can shift: [{a}, 5, {b}] gives {b} index 1.
Json tovaroRows(const Json& value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_object()) out.push_back(element);
  }
  return out;
}

// A string id is returned as it is, even when empty. A null id is replaced by "asset-" and the
// first 16 hex digits of the SHA-256 of the JSON-encoded name, so the same row gets the same id on
// each call. Two rows without ids but with equal names therefore share an id, and renaming such a
// row changes it.
QString tovaroAssetId(const Json& row) {
  const Json& id = field(row, "id");
  if (id.is_string()) return jsonToQString(id);
  if (!id.is_null()) typeError("id", "a string");
  return QStringLiteral("asset-") + sha256Hex(encodeJsonUtf8(field(row, "name"))).left(16);
}

// The result has at least one row. A document without episode rows is presented as a single
// episode 1 with an empty title, filled from the document's own mirrored fields, so callers need
// no separate path for it.
Json tovaroEpisodes(const Json& document) {
  Json rows = tovaroRows(field(document, "episodes"));
  if (!rows.empty()) return rows;
  Json row = Json::object();
  row["number"] = 1;
  row["title"] = "";
  for (const char* key : tovaro::kMirrorKeys) row[key] = field(document, key);
  rows.push_back(std::move(row));
  return rows;
}

// Run this before the top level is replaced, or edits made there are lost from the stored row. A
// document without episode rows comes back without any being created.
Json tovaroSyncEpisodes(const Json& document) {
  Json out = tovaroMap(document);
  const Json& episodes = field(document, "episodes");
  if (rowsOf(episodes).empty()) return out;
  tovaro::makeRoom(out, 1);
  const Json& current = field(document, "episodeNumber");
  // A document without a current number is taken to be on episode 1.
  const Json currentNumber = current.is_null() ? Json(1) : current;
  const Json& documentStyle = field(document, "style");
  Json rows = Json::array();
  for (const Json* row : rowsOf(episodes)) {
    Json copied = *row;
    if (plainEquals(field(*row, "number"), currentNumber)) {
      for (const char* key : tovaro::kMirrorKeys) {
        // A key absent from the document leaves the row's value alone, while a key present with
        // null overwrites it.
        if (document.contains(key)) copied[key] = document[key];
      }
    } else {
      const Json& own = field(*row, "style");
      // Other episodes only get a style filled in: their own wins, then the document's, then the
      // default. Their remaining fields stay as stored.
      copied["style"] = !own.is_null()             ? own
                        : !documentStyle.is_null() ? documentStyle
                                                   : Json(tovaro::kDefaultStyle);
    }
    rows.push_back(std::move(copied));
  }
  out["episodes"] = std::move(rows);
  return out;
}

// With add, number is ignored and the new episode becomes the current one. Moving from episode 1
// to 2 first saves the top-level fields into row 1, then copies row 2's script, stage, shots and
// junctions to the top level. An unknown number is refused with "episode_not_found", and the
// caller's document stays unchanged in either case.
Json tovaroChangeEpisode(const Json& document, qint64 number, bool add) {
  Json work = tovaro::copy(tovaroSyncEpisodes(document));
  Json rows = tovaroEpisodes(work);
  const Json& workStyle = field(work, "style");
  // Taken by value because work is moved from further down, while the style is still needed after
  // that.
  const Json style = workStyle.is_null() ? Json(tovaro::kDefaultStyle) : workStyle;
  Json target = number;
  if (add) {
    if (rows.size() >= static_cast<std::size_t>(tovaro::kMaxEpisodes)) {
      throw FormatException(QStringLiteral("episode_limit"));
    }
    // The new number follows the largest one and gaps are not filled: 1 and 4 give 5. rows has at
    // least one entry here, so this starting value is replaced before it is used.
    qint64 largest = std::numeric_limits<qint64>::min();
    for (const Json& row : rows) {
      const std::optional<qint64> n = integerValue(field(row, "number"));
      if (!n) typeError("number", "an integer");
      largest = std::max(largest, *n);
    }
    // Numbers may be sparse (1 and 100): the next one must still be a valid number.
    if (largest >= tovaro::kMaxEpisodeNumber) throw FormatException(QStringLiteral("episode_limit"));
    target = largest + 1;
    Json row = Json::object();
    row["number"] = target;
    row["title"] = "";
    row["script"] = "";
    row["stage"] = 0;
    row["shots"] = Json::array();
    row["junctions"] = nullptr;
    row["style"] = style;
    rows.push_back(std::move(row));
  }
  const Json* found = nullptr;
  for (const Json& row : rows) {
    // If two rows carry the same number, the first one is loaded.
    if (plainEquals(field(row, "number"), target)) {
      found = &row;
      break;
    }
  }
  if (!found) throw FormatException(QStringLiteral("episode_not_found"));
  // Copied because found points into rows, which is moved into the result before the fields are
  // read.
  const Json row = *found;
  Json out = std::move(work);
  tovaro::makeRoom(out, std::size(tovaro::kMirrorKeys) + 2);
  out["episodes"] = std::move(rows);
  out["episodeNumber"] = target;
  out["script"] = field(row, "script");
  out["stage"] = field(row, "stage");
  out["shots"] = field(row, "shots");
  out["junctions"] = field(row, "junctions");
  const Json& rowStyle = field(row, "style");
  // A row without a style takes the one that was in effect before the switch.
  out["style"] = rowStyle.is_null() ? style : rowStyle;
  return out;
}

bool tovaroSame(const Json& a, const Json& b) { return jsonDeepEquals(a, b); }

QString tovaroNewId() { return uuidV4(); }

// Keeps the order of next and selects an id when it was selected before or is new, so a deselected
// id stays deselected. With selection {1}, previous [1, 2] and next [3, 2, 1], the result is [3,
// 1]. Selected ids missing from next drop out, and a repeated id appears once.
QList<qint64> reconcileTovaroSelection(const QSet<qint64>& selection, const QList<qint64>& previous,
                                       const QList<qint64>& next) {
  const QSet<qint64> before(previous.begin(), previous.end());
  QList<qint64> kept;
  QSet<qint64> seen;
  for (qint64 id : next) {
    if (seen.contains(id)) continue;
    if (selection.contains(id) || !before.contains(id)) {
      kept.append(id);
      seen.insert(id);
    }
  }
  return kept;
}

// ---- TovaroProject ----

TovaroProject TovaroProject::fromJson(const Json& json) {
  TovaroProject project;
  project.id = requiredText(json, "id");
  const Json& version = field(json, "version");
  const std::optional<qint64> v = integerValue(version);
  if (!v) typeError("version", "an integer");
  project.version = *v;

  Json document = tovaro::objectWithRoom(13);  // every key the document keeps
  // These keys are written to the document in every case, unlike the next group, where an absent
  // key stays absent. That difference matters to code that tests contains(), such as
  // tovaroSyncEpisodes.
  for (const char* key : {"title", "script", "style", "ratio", "stage", "shots", "characters", "scenes"}) {
    document[key] = field(json, key);
  }
  for (const char* key : {"junctions", "settings", "webDetails"}) {
    if (json.contains(key)) document[key] = json[key];
  }
  // Without episode rows neither key is stored, so the current number and the rows appear together
  // or not at all.
  if (!rowsOf(field(json, "episodes")).empty()) {
    const Json& current = field(json, "episodeNumber");
    document["episodeNumber"] = current.is_null() ? Json(1) : current;
    document["episodes"] = json["episodes"];
  }
  project.document = std::move(document);
  return project;
}

int TovaroProject::stage() const {
  const std::optional<qint64> value = optionalInteger(document, "stage");
  // Clamping happens on the 64-bit value, before the cast, so a huge number cannot wrap when
  // narrowed to int. Null counts as 0.
  return static_cast<int>(std::clamp<qint64>(value.value_or(0), tovaro::kMinStage, tovaro::kMaxStage));
}

QString TovaroProject::title() const { return requiredText(document, "title"); }

Json TovaroProject::draft() const { return tovaro::copy(document); }

// ---- TovaroProjectPage ----

TovaroProjectPage TovaroProjectPage::fromJson(const Json& json) {
  TovaroProjectPage page;
  // One project that cannot be read makes the whole page fail; it is not skipped.
  for (const Json* row : rowsOf(field(json, "projects"))) page.projects.push_back(TovaroProject::fromJson(*row));
  page.nextOffset = optionalInteger(json, "nextOffset");
  return page;
}

// ---- TovaroModel ----

TovaroModel TovaroModel::fromJson(const Json& json) {
  TovaroModel model;
  model.name = requiredText(json, "name");
  model.displayName = optionalText(json, "displayName").value_or(model.name);
  // Only a JSON true counts. The text "true" or the number 1 reads as false without being refused.
  model.requiresVoice = field(json, "requiresVoice").is_boolean() && field(json, "requiresVoice").get<bool>();
  const Json& resolutions = field(json, "videoResolutions");
  if (!resolutions.is_null() && !resolutions.is_array()) typeError("videoResolutions", "a list");
  // The list ends up with at least one entry: null or an empty array gives "720p". Entries are
  // lower-cased, so comparisons against them must use lower case too.
  if (resolutions.is_array() && !resolutions.empty()) {
    for (const Json& element : resolutions) model.videoResolutions.append(elementText(element).toLower());
  } else {
    model.videoResolutions.append(QStringLiteral("720P").toLower());
  }
  model.pricing = tovaroMap(field(json, "pricing"));
  return model;
}

// ---- TovaroSession ----

const QStringList& TovaroSession::modelKinds() {
  static const QStringList kinds{QStringLiteral("chat"), QStringLiteral("image"), QStringLiteral("video"),
                                 QStringLiteral("audio")};
  return kinds;
}

TovaroSession TovaroSession::fromJson(const Json& json) {
  TovaroSession session;
  session.orgId = requiredText(json, "orgId");
  const Json& role = field(json, "role");
  // Only the exact text "readonly" restricts the session; another role, or a value that is not a
  // string, leaves it writable.
  session.readonly = role.is_string() && role.get_ref<const std::string&>() == "readonly";
  const Json& models = field(json, "models");
  for (const QString& kind : modelKinds()) {
    QList<TovaroModel> list;
    for (const Json* row : rowsOf(field(models, kind.toUtf8().constData()))) {
      list.append(TovaroModel::fromJson(*row));
    }
    // Each kind gets an entry even when its list is empty, so a lookup by kind finds a key.
    session.models.insert(kind, list);
  }
  session.credits = tovaroMap(field(json, "credits"));
  session.visualStyles = tovaroRows(field(json, "visualStyles"));
  return session;
}

// ---- TovaroJob ----

TovaroJob TovaroJob::fromJson(const Json& json) {
  // Only id, kind and status are required. The optional texts differ in their fallback: created
  // and model become empty strings, while fields such as sourceImageJobId keep "no value", which
  // matchesReferences relies on.
  TovaroJob job;
  job.id = requiredText(json, "id");
  job.kind = requiredText(json, "kind");
  job.status = requiredText(json, "status");
  job.created = optionalText(json, "created").value_or(QString());
  job.model = optionalText(json, "model").value_or(QString());
  job.webVoice = optionalText(json, "webVoice");
  job.inputScript = optionalText(json, "inputScript");
  job.workflowPaused = field(json, "workflowPaused").is_boolean() && field(json, "workflowPaused").get<bool>();
  job.reviewStage = optionalText(json, "reviewStage");
  job.characterId = optionalText(json, "characterId");
  job.sceneId = optionalText(json, "sceneId");
  job.sourceImageJobId = optionalText(json, "sourceImageJobId");
  job.webCostume = tovaroMap(field(json, "webCostume"));
  job.adoptedFrom = optionalText(json, "adoptedFrom");
  job.inputCharacter = tovaroMap(field(json, "inputCharacter"));
  job.inputScene = tovaroMap(field(json, "inputScene"));
  job.inputContext = tovaroMap(field(json, "inputContext"));
  job.referenceJobIds = textList(json, "referenceJobIds");
  job.shotId = optionalInteger(json, "shotId");
  job.consistencyVersion = optionalInteger(json, "consistencyVersion");
  // A job without these two fields belongs to episode 1 and version "original". Both values later
  // form the path to the media selection and are compared between jobs.
  job.episodeNumber = optionalInteger(json, "episodeNumber").value_or(1);
  job.episodeVersionId = optionalText(json, "episodeVersionId").value_or(QStringLiteral("original"));
  job.dependencyJobIds = textList(json, "dependencyJobIds");
  job.sourceJobId = optionalText(json, "sourceJobId");
  job.error = optionalText(json, "error");
  job.gatewayRequestId = optionalText(json, "gatewayRequestId");
  job.batchId = optionalText(json, "batchId");
  job.workflowId = optionalText(json, "workflowId");
  job.inputShot = tovaroMap(field(json, "inputShot"));
  job.result = tovaroMap(field(json, "result"));
  job.inputShots = tovaroRows(field(json, "inputShots"));
  optionalText(json, "audioText");  // checked, not kept
  return job;
}

bool TovaroJob::polling() const {
  return status == QLatin1String("queued") || status == QLatin1String("submitting") ||
         status == QLatin1String("running");
}

bool TovaroJob::succeeded() const { return status == QLatin1String("succeeded"); }

// Wider than polling(): a "paused" job is not polled but still blocks editing.
bool TovaroJob::blocksEditing() const {
  return polling() || status == QLatin1String("paused") || status == QLatin1String("needs_reconciliation");
}

// Compares the job's shot id and then the identity values recorded when the job was made. Changing
// one of them in the shot, such as its prompt, makes the job stop matching, while changes to other
// shot fields do not matter.
bool TovaroJob::matchesShot(const Json& shot) const {
  if (!tovaroSame(optionalIntegerJson(shotId), field(shot, "id"))) return false;
  for (const char* key : kShotIdentityKeys) {
    if (!tovaroSame(field(inputShot, key), field(shot, key))) return false;
  }
  return true;
}

// Shots are compared by position, so the same shots in another order do not match, nor does a list
// of another length.
bool TovaroJob::matchesProject(const Json& shots) const {
  const std::vector<const Json*> rows = rowsOf(shots);
  if (inputShots.size() != rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const char* key : kShotIdentityKeys) {
      if (!tovaroSame(field(inputShots[i], key), field(*rows[i], key))) return false;
    }
  }
  return true;
}

// A job that recorded no consistency version passes that check, and one with an empty context
// matches from there on. Otherwise style, ratio, the recorded characters and scenes, and the
// neighbouring shots must agree with the draft.
bool TovaroJob::matchesContext(const Json& draft) const {
  if (consistencyVersion && *consistencyVersion != kConsistencyVersion) return false;
  if (inputContext.empty()) return true;
  if (!plainEquals(field(inputContext, "style"), field(draft, "style"))) return false;
  if (!plainEquals(field(inputContext, "ratio"), field(draft, "ratio"))) return false;
  for (const char* list : {"characters", "scenes"}) {
    const std::vector<const Json*> draftRows = rowsOf(field(draft, list));
    // Only the rows the job recorded are looked up, so characters or scenes added to the draft
    // later do not invalidate it. Removing or editing a recorded one does.
    for (const Json* wanted : rowsOf(field(inputContext, list))) {
      const std::optional<QString> wantedId = assetIdOrNone(*wanted);
      if (!wantedId) return false;
      const Json* found = nullptr;
      for (const Json* row : draftRows) {
        // A draft row whose id has the wrong type yields no id and so cannot equal wantedId, which
        // holds a value here. It is passed over instead of raising an error.
        if (assetIdOrNone(*row) == wantedId) {
          found = row;
          break;
        }
      }
      if (!found || !tovaroSame(*wanted, *found)) return false;
    }
  }
  const std::vector<const Json*> shots = rowsOf(field(draft, "shots"));
  const Json id = optionalIntegerJson(shotId);
  std::size_t position = shots.size();
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (plainEquals(field(*shots[i], "id"), id)) {
      position = i;
      break;
    }
  }
  // A shot that is no longer in the draft has no neighbours to compare, so the checks above decide
  // alone.
  if (position == shots.size()) return true;
  // This key also governs "nextStartState": without it neither neighbour is checked.
  if (!inputContext.contains("previousEndState")) return true;
  // A missing neighbour counts as null. For the middle of three shots, the first one's "endState"
  // and the third one's "startState" are compared; for the first shot, the recorded
  // "previousEndState" must be null.
  const Json before = position > 0 ? field(*shots[position - 1], "endState") : Json();
  if (!tovaroSame(inputContext["previousEndState"], before)) return false;
  const Json after = position + 1 < shots.size() ? field(*shots[position + 1], "startState") : Json();
  return tovaroSame(field(inputContext, "nextStartState"), after);
}

bool TovaroJob::matchesReferences(const std::vector<TovaroJob>& jobs, const Json& draft) const {
  std::vector<const TovaroJob*> open;
  return matchesReferences(jobs, draft, open);
}

// Checks two things: that each reference job is still the one that would be picked for its
// character and scene under the draft's style and ratio, and that the source image is still the
// one in use for the shot. open holds the jobs on the current chain of calls.
bool TovaroJob::matchesReferences(const std::vector<TovaroJob>& jobs, const Json& draft,
                                  std::vector<const TovaroJob*>& open) const {
  // A job whose source image leads back to itself (malformed server data) never matches,
  // instead of recursing without end.
  if (std::find(open.begin(), open.end(), this) != open.end()) return false;
  open.push_back(this);
  // Removes this job from open on every way out, exceptions included. The list then holds only the
  // current chain, so a job already examined on one branch can be examined again on another.
  struct Close {
    std::vector<const TovaroJob*>& open;
    ~Close() { open.pop_back(); }
  } close{open};

  const Json& draftStyle = field(draft, "style");
  const Json& draftRatio = field(draft, "ratio");
  for (const QString& referenceId : referenceJobIds) {
    const auto reference = std::find_if(jobs.begin(), jobs.end(),
                                        [&](const TovaroJob& job) { return job.id == referenceId; });
    if (reference == jobs.end()) return false;
    // Takes the first job in list order with the same inputs, so the order of jobs matters. If an
    // earlier succeeded job shares all the inputs of the reference, it is found instead and this
    // job no longer matches. A reference that has not succeeded cannot be found here either.
    const auto look = std::find_if(jobs.begin(), jobs.end(), [&](const TovaroJob& job) {
      return job.succeeded() && (job.webCostume.empty() || job.adoptedFrom.has_value()) &&
             job.characterId == reference->characterId && job.sceneId == reference->sceneId &&
             tovaroSame(job.inputScene, reference->inputScene) &&
             tovaroSame(job.inputCharacter, reference->inputCharacter) &&
             tovaroSame(field(job.inputContext, "style"), draftStyle) &&
             tovaroSame(field(job.inputContext, "ratio"), draftRatio);
    });
    if (look == jobs.end() || look->id != reference->id) return false;
  }
  if (!sourceImageJobId) return true;

  // Gives "image:7" for shot 7 and "image:null" for a job without a shot.
  const QString selectionKey =
      QStringLiteral("image:") + (shotId ? QString::number(*shotId) : QStringLiteral("null"));
  // Follows webDetails, mediaSelections, the episode number, the version id and the selection key,
  // for example "2", "original", "image:7". The temporary UTF-8 buffers last until the end of this
  // statement, which covers all the nested lookups.
  const Json& selected = field(
      field(field(field(field(draft, "webDetails"), "mediaSelections"),
                  tovaro::episodeKey(episodeNumber).toUtf8().constData()),
            episodeVersionId.toUtf8().constData()),
      selectionKey.toUtf8().constData());
  // With a selection only the job with that id qualifies; without one the first fitting image in
  // list order does. The recursive call stands last so that it runs only for candidates that
  // passed the other tests, and through it the source image's own references must hold as well.
  const auto source = std::find_if(jobs.begin(), jobs.end(), [&](const TovaroJob& job) {
    return job.kind == QLatin1String("image") && job.succeeded() && job.matchesShot(inputShot) &&
           job.episodeNumber == episodeNumber && job.episodeVersionId == episodeVersionId &&
           (selected.is_null() || plainEquals(selected, textJson(job.id))) && job.matchesContext(draft) &&
           job.matchesReferences(jobs, draft, open);
  });
  return source != jobs.end() && source->id == *sourceImageJobId;
}

}  // namespace vorlix
