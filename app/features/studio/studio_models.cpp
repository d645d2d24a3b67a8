/*
 * Turns studio API replies into plain value records, and turns canvas nodes, edges and the
 * viewport back into JSON for saving. The readers fetch their keys through the small helpers at
 * the top, which put a default in place of a missing or mistyped value, so a damaged reply gives a
 * record with gaps instead of a failure. Larger records are built from smaller ones: a graph reads
 * its canvas, nodes and edges, and a story workspace reads its project, heads and lists. A few
 * methods then answer questions about a finished record, such as which job is running, without
 * changing it.
 */
#include "app/features/studio/studio_models.h"

#include "app/core/json/json_read.h"

namespace vorlix {

namespace jr = json_read;

namespace {

// The value under `key`, or null when the key is absent or `object` is no object.
const Json& at(const Json& object, const char* key) { return jr::memberOrNull(object, key); }

// A missing key, a non-string and a real "" all end as the empty string here. Where the caller
// must notice the gap and try another source, use optionalText.
QString text(const Json& object, const char* key) { return jr::stringOnly(at(object, key)).value_or(QString()); }

// The non-empty string under `key` as it is, else nothing.
std::optional<QString> optionalText(const Json& object, const char* key) {
  return jr::nullableString(at(object, key));
}

// A number sent as text counts as no number and takes the fallback, so "3" gives 0 unless the
// caller passes another fallback.
qint64 intValue(const Json& object, const char* key, qint64 fallback = 0) {
  return jr::numberTruncatedOr(at(object, key), fallback);
}

double doubleValue(const Json& object, const char* key, double fallback = 0) {
  return jr::numberOr(at(object, key), fallback);
}

// Only the literal true passes; 1, "true" and a missing key read as false. For canDelete this
// means that an unclear reply forbids the deletion.
bool flag(const Json& object, const char* key) { return jr::isTrue(at(object, key)); }

// Converted to local time once, here, so code that shows the date must not convert it again. An
// absent or unreadable date stays empty rather than becoming some default moment.
std::optional<QDateTime> localDate(const Json& object, const char* key) {
  const std::optional<QDateTime> date = jr::isoDateTimeOrNone(at(object, key));
  if (!date) return std::nullopt;
  return date->toLocalTime();
}

// Returns a copy, so the caller may change or move it without touching the reply.
// StudioCanvasNode::fromJson relies on this when it adds "kind".
Json mapValue(const Json& object, const char* key) { return jr::mapValue(at(object, key)); }

// T needs a static fromJson. Nothing is filtered in this loop: an element that is no object still
// becomes a record, made of defaults, so callers can meet entries with an empty id.
template <typename T>
QList<T> modelList(const Json& value) {
  QList<T> out;
  for (const Json& element : jr::listValue(value)) out.append(T::fromJson(element));
  return out;
}

// JSON strings are held as UTF-8 std::string, so a QString has to pass through here before it is
// stored in a Json value.
std::string utf8(const QString& value) { return value.toStdString(); }

}  // namespace

// ---- project --------------------------------------------------------------------------------

StudioProject StudioProject::fromJson(const Json& json) {
  StudioProject p;
  p.id = text(json, "id");
  p.creationMode = text(json, "creationMode");
  p.title = text(json, "title");
  p.lastStageKey = text(json, "lastStageKey");
  p.lockVersion = intValue(json, "lockVersion");
  p.canDelete = flag(json, "canDelete");
  p.updatedAt = localDate(json, "updatedAt");
  p.metadata = mapValue(json, "metadata");
  return p;
}

// ---- canvas ---------------------------------------------------------------------------------

QString apiValue(StudioCanvasTemplate value) {
  // There is no default case, so a compiler that checks enum switches can point out a template
  // added without a wire value. The return below covers a number cast to the enum that matches no
  // member.
  switch (value) {
    case StudioCanvasTemplate::blank: return QStringLiteral("blank");
    case StudioCanvasTemplate::videoRecreation: return QStringLiteral("video_recreation");
    case StudioCanvasTemplate::storyProject: return QStringLiteral("story_project");
  }
  return QStringLiteral("blank");
}

const std::vector<StudioCanvasTemplate>& studioCanvasTemplates() {
  // Built on first use and kept for the whole run, so the returned reference stays valid. A new
  // template must be added here as well: the chooser makes its rows from this list, and the reader
  // below finds wire values through it.
  static const std::vector<StudioCanvasTemplate> all = {
      StudioCanvasTemplate::blank, StudioCanvasTemplate::videoRecreation, StudioCanvasTemplate::storyProject};
  return all;
}

StudioCanvasTemplate studioCanvasTemplateFromApiValue(const std::optional<QString>& value) {
  if (!value) return StudioCanvasTemplate::blank;
  for (StudioCanvasTemplate member : studioCanvasTemplates()) {
    // Compares with what apiValue writes, so reading and writing share one spelling. The match is
    // exact: "story_project" gives storyProject, while "Story_Project" falls through to blank.
    if (apiValue(member) == *value) return member;
  }
  return StudioCanvasTemplate::blank;
}

StudioCanvasViewport StudioCanvasViewport::fromJson(const Json& json) {
  StudioCanvasViewport v;
  v.x = doubleValue(json, "x");
  v.y = doubleValue(json, "y");
  // The reader overwrites the member's initial value, so the 0.9 has to be repeated here; with the
  // helper's own fallback a missing zoom would become 0. Change the two together.
  v.zoom = doubleValue(json, "zoom", 0.9);
  return v;
}

Json StudioCanvasViewport::toJson() const {
  Json out = Json::object();
  out["x"] = x;
  out["y"] = y;
  out["zoom"] = zoom;
  return out;
}

StudioCanvas StudioCanvas::fromJson(const Json& json) {
  StudioCanvas c;
  c.id = text(json, "id");
  c.title = text(json, "title");
  c.lockVersion = intValue(json, "lockVersion");
  // The template sits one level down, in "metadata". A missing map, a missing key and an empty
  // string all arrive as no value and give blank.
  c.templateKind = studioCanvasTemplateFromApiValue(optionalText(mapValue(json, "metadata"), "template"));
  c.canDelete = flag(json, "canDelete");
  c.updatedAt = localDate(json, "updatedAt");
  c.viewport = StudioCanvasViewport::fromJson(mapValue(json, "viewport"));
  return c;
}

StudioCanvasNode StudioCanvasNode::fromJson(const Json& json) {
  StudioCanvasNode n;
  n.id = text(json, "id");
  Json data = mapValue(json, "data");
  // The type is sought in three places: "type", then "kind" inside the data, then plain "text". A
  // node sent as {"data": {"kind": "video"}} therefore becomes a video node.
  QString type = optionalText(json, "type").value_or(QString());
  if (type.isEmpty()) type = jr::stringOnly(at(data, "kind")).value_or(QString());
  if (type.isEmpty()) type = QStringLiteral("text");
  n.type = type;
  const Json position = mapValue(json, "position");
  n.x = doubleValue(position, "x");
  n.y = doubleValue(position, "y");
  // Width and height stay empty when they are no number, so toJson can leave the keys out instead
  // of writing a size of 0.
  n.width = jr::numberOrNone(at(json, "width"));
  n.height = jr::numberOrNone(at(json, "height"));
  // Fills a gap only: a node of type "image" without a kind gets "image", but a kind that is
  // already there stays even when it differs from the type. This keeps the rule that the data of a
  // node read here holds "kind".
  if (!optionalText(data, "kind")) data["kind"] = utf8(type);
  // Has to come last, because the steps above still read and change the local data.
  n.data = std::move(data);
  return n;
}

QString StudioCanvasNode::title(bool chinese) const {
  if (const std::optional<QString> given = optionalText(data, "title")) return *given;
  // An untitled node is named by its type, in the language shown.
  if (type == QLatin1String("image")) return chinese ? QString::fromUtf8("图片") : QStringLiteral("Image");
  if (type == QLatin1String("video")) return chinese ? QString::fromUtf8("视频") : QStringLiteral("Video");
  if (type == QLatin1String("skill")) return chinese ? QString::fromUtf8("技能") : QStringLiteral("Skill");
  // Takes in unknown types as well as "text", so a node never shows without a name.
  return chinese ? QString::fromUtf8("文本") : QStringLiteral("Text");
}

QString StudioCanvasNode::content() const { return text(data, "content"); }

Json StudioCanvasNode::toJson() const {
  Json out = Json::object();
  out["id"] = utf8(id);
  out["type"] = utf8(type);
  // The one type field is written under both keys, so the two cannot disagree in a saved node.
  out["nodeType"] = utf8(type);
  Json position = Json::object();
  position["x"] = x;
  position["y"] = y;
  out["position"] = std::move(position);
  if (width) out["width"] = *width;
  if (height) out["height"] = *height;
  // The field is public and may have been set to something else since it was read; the saved form
  // holds an object in any case.
  out["data"] = data.is_object() ? data : Json::object();
  return out;
}

StudioCanvasEdge StudioCanvasEdge::fromJson(const Json& json) {
  StudioCanvasEdge e;
  e.id = text(json, "id");
  e.source = text(json, "source");
  e.target = text(json, "target");
  e.sourceHandle = optionalText(json, "sourceHandle");
  e.targetHandle = optionalText(json, "targetHandle");
  e.data = mapValue(json, "data");
  // Needs e.data filled first. An empty top-level role counts as missing, so "" beside a data role
  // of "reference" gives "reference"; with neither, the role stays empty.
  e.role = optionalText(json, "role").value_or(text(e.data, "role"));
  return e;
}

Json StudioCanvasEdge::toJson() const {
  Json out = Json::object();
  out["id"] = utf8(id);
  out["source"] = utf8(source);
  out["target"] = utf8(target);
  if (sourceHandle) out["sourceHandle"] = utf8(*sourceHandle);
  if (targetHandle) out["targetHandle"] = utf8(*targetHandle);
  // An edge without a role is saved as "flow", so it does not come back unchanged: read "", write
  // "flow", read "flow".
  out["role"] = role.isEmpty() ? std::string("flow") : utf8(role);
  out["data"] = data.is_object() ? data : Json::object();
  return out;
}

StudioCanvasGraph StudioCanvasGraph::fromJson(const Json& json) {
  StudioCanvasGraph g;
  g.canvas = StudioCanvas::fromJson(mapValue(json, "canvas"));
  g.nodes = modelList<StudioCanvasNode>(at(json, "nodes"));
  g.edges = modelList<StudioCanvasEdge>(at(json, "edges"));
  return g;
}

StudioCanvasGraph StudioCanvasGraph::copyWith(std::optional<QList<StudioCanvasNode>> newNodes,
                                              std::optional<QList<StudioCanvasEdge>> newEdges) const {
  StudioCanvasGraph g;
  g.canvas = canvas;
  // The arguments were taken by value, so moving out of them costs the caller nothing. A list that
  // is given but empty clears the nodes; only an absent one keeps the old nodes.
  g.nodes = newNodes ? std::move(*newNodes) : nodes;
  g.edges = newEdges ? std::move(*newEdges) : edges;
  return g;
}

// ---- creation modes and the story workspace ---------------------------------------------------

StudioCreationMode StudioCreationMode::fromJson(const Json& json) {
  StudioCreationMode m;
  m.key = text(json, "key");
  m.displayName = text(json, "displayName");
  m.description = text(json, "description");
  m.releaseStatus = text(json, "releaseStatus");
  // A missing version means 1, in step with the member's initial value, not the helper's usual 0.
  m.modeVersion = intValue(json, "modeVersion", 1);
  return m;
}

StudioRevisionHead StudioRevisionHead::fromJson(const Json& json) {
  StudioRevisionHead h;
  h.id = text(json, "id");
  h.content = mapValue(json, "content");
  return h;
}

StudioStoryCandidate StudioStoryCandidate::fromJson(const Json& json) {
  StudioStoryCandidate c;
  c.id = text(json, "id");
  c.status = text(json, "status");
  c.content = mapValue(json, "content");
  return c;
}

Json StudioStoryCandidate::storyPlan() const { return mapValue(content, "storyPlan"); }

StudioStoryAsset StudioStoryAsset::fromJson(const Json& json) {
  StudioStoryAsset a;
  a.id = text(json, "id");
  a.assetType = text(json, "assetType");
  a.name = text(json, "name");
  // Steps through two maps. If "currentRevision" is missing, the inner lookup finds nothing and
  // the definition ends as an empty object, so no check is needed between the steps.
  a.definition = mapValue(mapValue(json, "currentRevision"), "definition");
  return a;
}

StudioScriptScene StudioScriptScene::fromJson(const Json& json) {
  StudioScriptScene s;
  s.id = text(json, "id");
  s.title = text(json, "title");
  s.slugline = text(json, "slugline");
  s.summary = text(json, "summary");
  s.actionText = text(json, "actionText");
  s.position = intValue(json, "position");
  return s;
}

StudioSourceMaterial StudioSourceMaterial::fromJson(const Json& json) {
  StudioSourceMaterial m;
  m.kind = text(json, "kind");
  m.textContent = optionalText(json, "textContent");
  return m;
}

StudioStoryGenerationJob StudioStoryGenerationJob::fromJson(const Json& json) {
  StudioStoryGenerationJob j;
  j.id = text(json, "id");
  j.status = text(json, "status");
  j.errorMessage = optionalText(json, "errorMessage");
  return j;
}

bool StudioStoryGenerationJob::isActive() const {
  // The comparison is exact, and a status that is not listed, an unknown one included, counts as
  // not active.
  return status == QLatin1String("queued") || status == QLatin1String("leased") ||
         status == QLatin1String("running");
}

StudioStoryWorkspace StudioStoryWorkspace::fromJson(const Json& json) {
  StudioStoryWorkspace w;
  w.project = StudioProject::fromJson(mapValue(json, "project"));
  // Kept in a named local because heads below is a reference into it; a temporary would be gone
  // before the loop reads it.
  const Json workspace = mapValue(json, "workspace");
  const Json& heads = at(workspace, "heads");
  if (heads.is_object()) {
    for (auto it = heads.begin(); it != heads.end(); ++it) {
      if (!it.value().is_object()) continue;
      w.heads.emplace_back(jsonToQString(it.key()), StudioRevisionHead::fromJson(it.value()));
    }
  }
  w.sourceMaterials = modelList<StudioSourceMaterial>(at(workspace, "sourceMaterials"));
  w.scenes = modelList<StudioScriptScene>(at(workspace, "scenes"));
  w.assets = modelList<StudioStoryAsset>(at(workspace, "assets"));
  w.candidates = modelList<StudioStoryCandidate>(at(workspace, "candidates"));
  w.storyGenerationJobs = modelList<StudioStoryGenerationJob>(at(workspace, "storyGenerationJobs"));
  return w;
}

// Returns null when the key is absent. The pointer leads into this workspace's own vector, so it
// must not outlive the workspace or a change to heads.
const StudioRevisionHead* StudioStoryWorkspace::head(const QString& key) const {
  for (const auto& entry : heads) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::optional<StudioStoryGenerationJob> StudioStoryWorkspace::activeJob() const {
  for (const StudioStoryGenerationJob& job : storyGenerationJobs) {
    if (job.isActive()) return job;
  }
  return std::nullopt;
}

std::optional<StudioStoryCandidate> StudioStoryWorkspace::suggestedCandidate() const {
  for (const StudioStoryCandidate& candidate : candidates) {
    // A suggested candidate wins wherever it stands: of "draft", "suggested" the second is taken,
    // while of "draft", "rejected" the first is.
    if (candidate.status == QLatin1String("suggested")) return candidate;
  }
  // Must precede first(), which may not be called on an empty list.
  if (candidates.isEmpty()) return std::nullopt;
  return candidates.first();
}

StudioProjectDeletionSummary StudioProjectDeletionSummary::fromJson(const Json& json) {
  StudioProjectDeletionSummary s;
  // Counts that are missing read as 0 and a missing canDelete as false, so the deletion dialog
  // opens with its Delete button disabled.
  s.assetCount = intValue(json, "assetCount");
  s.storyboardGroupCount = intValue(json, "storyboardGroupCount");
  s.videoCount = intValue(json, "videoCount");
  s.filmCount = intValue(json, "filmCount");
  s.canDelete = flag(json, "canDelete");
  return s;
}

}  // namespace vorlix
