#pragma once
// The story studio's records: what the typed studio client reads from the platform's studio API,
// the one input it builds from the user's choices, and the JSON forms of canvas nodes, edges and
// viewport that the canvas editor saves. Every `fromJson` is lenient and never throws: a missing,
// null or mistyped value takes the field's default. Each key has one spelling; a number sent as
// text is no number ("3" reads as 0) and only the literal true is true.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include "app/core/json/json.h"

namespace vorlix {

// One story-video project.
struct StudioProject {
  QString id;
  QString creationMode;  // "story_creation" for every project the studio creates
  QString title;
  QString lastStageKey;  // "script", "assets", "storyboard" or "film"
  qint64 lockVersion = 0;  // echoed as "expectedLockVersion" by every update
  bool canDelete = false;
  std::optional<QDateTime> updatedAt;  // local time
  Json metadata = Json::object();      // "hubTab", "aspectRatio", "videoResolution", ...

  static StudioProject fromJson(const Json& json);
};

// The three canvas templates, in the order of the template chooser.
enum class StudioCanvasTemplate { blank, videoRecreation, storyProject };

// "blank", "video_recreation", "story_project".
QString apiValue(StudioCanvasTemplate value);
// The template whose wire value equals `value` exactly; anything else is `blank`.
StudioCanvasTemplate studioCanvasTemplateFromApiValue(const std::optional<QString>& value);
const std::vector<StudioCanvasTemplate>& studioCanvasTemplates();

// The canvas's saved view.
struct StudioCanvasViewport {
  double x = 0;
  double y = 0;
  double zoom = 0.9;  // a missing or non-numeric zoom reads as 0.9

  static StudioCanvasViewport fromJson(const Json& json);
  // {"x", "y", "zoom"}, each a JSON number.
  Json toJson() const;
};

// One creative canvas.
struct StudioCanvas {
  QString id;
  QString title;
  qint64 lockVersion = 0;  // echoed as "expectedLockVersion" when the graph is saved
  StudioCanvasTemplate templateKind = StudioCanvasTemplate::blank;  // "metadata"."template"
  bool canDelete = false;
  std::optional<QDateTime> updatedAt;
  StudioCanvasViewport viewport;

  static StudioCanvas fromJson(const Json& json);
};

// One card on a canvas: "text", "image", "video" or "skill" (other types draw as text).
struct StudioCanvasNode {
  QString id;
  QString type = QStringLiteral("text");
  double x = 0;
  double y = 0;
  std::optional<double> width;
  std::optional<double> height;
  Json data = Json::object();  // always holds "kind"

  static StudioCanvasNode fromJson(const Json& json);

  // data "title" when a non-empty string, else "Image", "Video", "Skill" or "Text" by type.
  QString title(bool chinese = false) const;
  // data "content" when a string, else "".
  QString content() const;
  // "id", "type", "nodeType", "position", "width"/"height" when present, "data".
  Json toJson() const;
};

// One connection between two nodes.
struct StudioCanvasEdge {
  QString id;
  QString source;
  QString target;
  std::optional<QString> sourceHandle;
  std::optional<QString> targetHandle;
  QString role;  // "role", else data "role"; may be empty
  Json data = Json::object();

  static StudioCanvasEdge fromJson(const Json& json);
  // "id", "source", "target", the handles when present, "role" ("flow" when empty), "data".
  Json toJson() const;
};

// A canvas with its content, as the canvas endpoints return it.
struct StudioCanvasGraph {
  StudioCanvas canvas;
  QList<StudioCanvasNode> nodes;
  QList<StudioCanvasEdge> edges;

  static StudioCanvasGraph fromJson(const Json& json);
  // A new graph with the same canvas and each list replaced when given.
  StudioCanvasGraph copyWith(std::optional<QList<StudioCanvasNode>> newNodes = std::nullopt,
                             std::optional<QList<StudioCanvasEdge>> newEdges = std::nullopt) const;
};

// One creation mode the studio offers.
struct StudioCreationMode {
  QString key;
  QString displayName;
  QString description;
  QString releaseStatus;
  qint64 modeVersion = 1;

  static StudioCreationMode fromJson(const Json& json);
};

// The head revision of one story document ("story.source", "story.plan", "story.full",
// "story.script").
struct StudioRevisionHead {
  QString id;
  Json content = Json::object();

  static StudioRevisionHead fromJson(const Json& json);
};

// One proposed story plan; "suggested" marks the one the server proposes.
struct StudioStoryCandidate {
  QString id;
  QString status;
  Json content = Json::object();

  static StudioStoryCandidate fromJson(const Json& json);
  // The object under "storyPlan" in the content.
  Json storyPlan() const;
};

// One story asset extracted from the adopted plan.
struct StudioStoryAsset {
  QString id;
  QString assetType;
  QString name;
  Json definition = Json::object();  // "currentRevision"."definition"

  static StudioStoryAsset fromJson(const Json& json);
};

struct StudioScriptScene {
  QString id;
  QString title;
  QString slugline;
  QString summary;
  QString actionText;
  qint64 position = 0;

  static StudioScriptScene fromJson(const Json& json);
};

struct StudioSourceMaterial {
  QString kind;
  std::optional<QString> textContent;

  static StudioSourceMaterial fromJson(const Json& json);
};

// One durable story-generation job: "queued", "leased", "running", then "succeeded",
// "failed" or "cancelled".
struct StudioStoryGenerationJob {
  QString id;
  QString status;
  std::optional<QString> errorMessage;

  static StudioStoryGenerationJob fromJson(const Json& json);
  // Queued, leased or running (exactly these three).
  bool isActive() const;
};

// The script-stage data of one project: the whole story-workspace reply.
struct StudioStoryWorkspace {
  StudioProject project;
  // Head key -> head, in the reply's order; entries that are no object are skipped.
  std::vector<std::pair<QString, StudioRevisionHead>> heads;
  QList<StudioSourceMaterial> sourceMaterials;
  QList<StudioScriptScene> scenes;
  QList<StudioStoryAsset> assets;
  QList<StudioStoryCandidate> candidates;
  QList<StudioStoryGenerationJob> storyGenerationJobs;

  static StudioStoryWorkspace fromJson(const Json& json);

  const StudioRevisionHead* head(const QString& key) const;
  // The first queued, leased or running job, in list order.
  std::optional<StudioStoryGenerationJob> activeJob() const;
  // The first "suggested" candidate, else the first candidate, else none.
  std::optional<StudioStoryCandidate> suggestedCandidate() const;
};

// What a story generation starts from, as the story page builds it.
struct StudioStoryGenerationInput {
  QString sourceText;
  QString sourceType;
  QString aspectRatio;
  QString videoResolution;
  QString contentLocale;
  std::optional<qint64> targetDurationSeconds;
  QString audience;
  QString genre;
  std::optional<QString> model;
};

// What deleting a project would remove (the reply's "summary").
struct StudioProjectDeletionSummary {
  qint64 assetCount = 0;
  qint64 storyboardGroupCount = 0;
  qint64 videoCount = 0;
  qint64 filmCount = 0;
  bool canDelete = false;

  static StudioProjectDeletionSummary fromJson(const Json& json);
};

}  // namespace vorlix
