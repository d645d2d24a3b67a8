/*
 * Turns a generated job, a piece of text or a storyboard shot into a ContentReportTarget: a
 * surface name, an identity, the JSON sent as content, and the visibility keys by which it is
 * hidden. A job goes through jobContentText, which writes its JSON by hand. A text or a shot is
 * first put in canonical form by reportValue, and the digest of that form becomes part of both
 * identity and key. A shot target joins the two paths, since it adds the content and the key of
 * each job passed with it. The functions keep no state apart from two constant empty JSON values.
 */
#include "app/features/studio/tovaro/tovaro_content_reporting.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/crypto.h"
#include "app/core/net/uri_component.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

namespace vorlix {

namespace {

Json optionalText(const std::optional<QString>& text) { return text ? jsonString(*text) : Json(); }

// Kinds other than image and export count as video, so a new job kind that yields something else
// needs its own line.
QString surfaceOfJob(const QString& kind) {
  if (kind == u"image") return QStringLiteral("image_result");
  if (kind == u"export") return QStringLiteral("studio_film");
  return QStringLiteral("video_result");
}

// A kind that is not listed falls back to the film surface, not to an error.
QString surfaceOfText(const QString& kind) {
  if (kind == u"script") return QStringLiteral("studio_script");
  if (kind == u"character" || kind == u"scene") return QStringLiteral("studio_assets");
  if (kind == u"shot") return QStringLiteral("studio_storyboard");
  return QStringLiteral("studio_film");
}

// The ten entries of a job's content, in order, the job's own objects in the order they
// arrived; written straight into text, without copying those objects first.
QString jobContentText(const QString& projectId, const TovaroJob& job) {
  // Static constants let the conditionals below pick between two existing const objects by
  // reference. A temporary in their place would make each conditional copy the job's JSON.
  static const Json emptyObject = Json::object();
  static const Json emptyList = Json::array();
  QString text;
  text.reserve(512);
  text += QStringLiteral(R"({"source":"tovaro","projectId":)");
  text += encodeJson(jsonString(projectId));
  text += QStringLiteral(R"(,"jobId":)");
  text += encodeJson(jsonString(job.id));
  text += QStringLiteral(R"(,"kind":)");
  text += encodeJson(jsonString(job.kind));
  text += QStringLiteral(R"(,"shotId":)");
  // A missing shot is written as a bare null, and a present one as an unquoted number, for example
  // 7.
  text += job.shotId ? QString::number(*job.shotId) : QStringLiteral("null");
  text += QStringLiteral(R"(,"inputShot":)");
  text += encodeJson(job.inputShot.is_object() ? job.inputShot : emptyObject);
  text += QStringLiteral(R"(,"inputShots":)");
  text += encodeJson(job.inputShots.is_array() ? job.inputShots : emptyList);
  text += QStringLiteral(R"(,"sourceJobId":)");
  text += encodeJson(optionalText(job.sourceJobId));
  text += QStringLiteral(R"(,"result":)");
  text += encodeJson(job.result.is_object() ? job.result : emptyObject);
  text += QStringLiteral(R"(,"mediaPath":)");
  // Both ids are escaped as URI components, so a slash in an id cannot add a path segment. The
  // identity and keys built elsewhere use the ids unescaped.
  text += encodeJson(jsonString(QStringLiteral("/api/studio/tovaro/projects/") + encodeUriComponent(projectId) +
                                QStringLiteral("/jobs/") + encodeUriComponent(job.id) + QStringLiteral("/video")));
  text += u'}';
  return text;
}

// The digest is taken over encoded text, so the value must already be canonical, or equal objects
// with differently ordered keys would give different digests.
QString digestOf(const Json& canonical) { return sha256Hex(encodeJson(canonical)); }

}  // namespace

namespace tovaro {

Json reportValue(const Json& value) {
  if (value.is_object()) {
    QList<std::pair<QString, const Json*>> entries;
    entries.reserve(static_cast<qsizetype>(value.size()));
    for (auto it = value.begin(); it != value.end(); ++it) {
      entries.push_back({jsonToQString(it.key()), &it.value()});
    }
    // QString compares UTF-16 code units, which differs from UTF-8 byte order beyond U+FFFF:
    // U+1F600 starts with the unit D83D and sorts before U+FF01, though its UTF-8 bytes sort
    // after.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    for (const auto& [key, item] : entries) out[key.toStdString()] = reportValue(*item);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(reportValue(item));
    return out;
  }
  // JSON has no notation for NaN or the infinities, so they become strings; finite reals fall
  // through and are returned unchanged.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  }
  return value;
}

QString jobVisibilityKey(const QString& orgId, const QString& projectId, const QString& jobId) {
  return QStringLiteral("tovaro-job:") + orgId + u':' + projectId + u':' + jobId;
}

}  // namespace tovaro

ContentReportTarget tovaroReportTarget(const QString& orgId, const QString& projectId, const TovaroJob& job) {
  return ContentReportTarget(surfaceOfJob(job.kind), QStringLiteral("tovaro:") + projectId + u':' + job.id,
                             jobContentText(projectId, job), {},
                             {tovaro::jobVisibilityKey(orgId, projectId, job.id)});
}

ContentReportTarget tovaroTextReportTarget(const QString& orgId, const QString& projectId, const QString& kind,
                                           const Json& value, qint64 projectVersion,
                                           const std::optional<QString>& sourceJobId) {
  const Json canonical = tovaro::reportValue(value);
  // A text without a source job uses the word "document" in its place, as in "script:document:"
  // followed by the digest. The same text from two source jobs therefore has two identities.
  const QString identity =
      kind + u':' + (sourceJobId ? *sourceJobId : QStringLiteral("document")) + u':' + digestOf(canonical);
  Json content = Json::object();
  content["source"] = "tovaro";
  content["projectId"] = jsonString(projectId);
  content["projectVersion"] = projectVersion;
  content["kind"] = jsonString(kind);
  content["sourceJobId"] = optionalText(sourceJobId);
  content["content"] = canonical;
  return ContentReportTarget(surfaceOfText(kind), QStringLiteral("tovaro:") + projectId + u':' + identity,
                             encodeJson(content), {},
                             {QStringLiteral("tovaro-text:") + orgId + u':' + projectId + u':' + identity});
}

ContentReportTarget tovaroShotReportTarget(const QString& orgId, const QString& projectId, const Json& shot,
                                           const std::vector<TovaroJob>& jobs, qint64 episodeNumber,
                                           const QString& episodeVersionId, qint64 projectVersion) {
  const Json canonical = tovaro::reportValue(shot);
  // A shot that is not an object, or has no id, gets a null id, which becomes the text "null" in
  // the identity.
  const Json& idValue = shot.is_object() && shot.contains("id") ? shot["id"] : Json();
  const QString shotId = idValue.is_string() ? jsonToQString(idValue) : encodeJson(idValue);
  // Episode 2, version "v3" and shot 7 give "2:v3:7:" plus the digest. A change to the episode
  // version alone is enough for a new identity.
  const QString identity = QString::number(episodeNumber) + u':' + episodeVersionId + u':' + shotId + u':' +
                           digestOf(canonical);
  // The shot's own key comes first, followed by one key per job in the order of `jobs`. The job
  // keys are the ones the jobs' own targets carry.
  QStringList keys{QStringLiteral("tovaro-shot:") + orgId + u':' + projectId + u':' + identity};
  Json media = Json::array();
  for (const TovaroJob& job : jobs) keys << tovaro::jobVisibilityKey(orgId, projectId, job.id);
  // The same object a job's own target sends, so the server sees one description of it.
  for (const TovaroJob& job : jobs) media.push_back(parseJson(jobContentText(projectId, job).toUtf8()));
  Json content = Json::object();
  content["source"] = "tovaro";
  content["projectId"] = jsonString(projectId);
  content["projectVersion"] = projectVersion;
  content["episodeNumber"] = episodeNumber;
  content["episodeVersionId"] = jsonString(episodeVersionId);
  content["kind"] = "shot";
  content["shot"] = canonical;
  content["media"] = std::move(media);
  return ContentReportTarget(QStringLiteral("studio_storyboard"),
                             QStringLiteral("tovaro:") + projectId + QStringLiteral(":shot:") + identity,
                             encodeJson(content), {}, keys);
}

}  // namespace vorlix
