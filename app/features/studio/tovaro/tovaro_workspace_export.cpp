// The export stage's derived values that the refresh and the selection sync read.
#include <algorithm>
#include <cmath>

#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace vorlix {

// Finished exports of the open episode. Only an "intermediate" field that is exactly true excludes
// a job, so a result without that field counts as a final export.
std::vector<TovaroJob> TovaroWorkspacePageState::exports() const {
  std::vector<TovaroJob> out;
  for (const TovaroJob& job : episodeJobs()) {
    if (job.kind == u"export" && job.status == u"succeeded" &&
        tovaro::field(job.result, "intermediate") != Json(true) && !isHidden(job)) {
      out.push_back(job);
    }
  }
  return out;
}

// Searches exports() and not all jobs, so a chosen export that has since been hidden gives
// nothing, although exportId still names it.
std::optional<TovaroJob> TovaroWorkspacePageState::currentExportJob() const {
  if (!exportId) return std::nullopt;
  for (const TovaroJob& job : exports()) {
    if (job.id == *exportId) return job;
  }
  return std::nullopt;
}

// True while the chosen export still fits the present shots and draft; an edit after the export
// can turn it false. The caption export button depends on it.
bool TovaroWorkspacePageState::currentExport() const {
  const std::optional<TovaroJob> job = currentExportJob();
  return job && job->matchesProject(shots()) && job->matchesContext(draft);
}

// A track counts only if it was made from exactly the present shots and script text. A job that
// recorded no script, or a draft whose script is not a string, gives no match.
std::vector<TovaroJob> TovaroWorkspacePageState::audioTracks() const {
  const Json current = shots();
  const Json& script = tovaro::field(draft, "script");
  std::vector<TovaroJob> out;
  for (const TovaroJob& job : episodeJobs()) {
    if (job.kind != u"audio" || job.status != u"succeeded") continue;
    if (!tovaroSame(job.inputShots, current)) continue;
    if (!job.inputScript || !script.is_string() || *job.inputScript != jsonToQString(script)) continue;
    if (!isHidden(job)) out.push_back(job);
  }
  return out;
}

// Compares content, not history: typing a change and undoing it by hand makes the captions clean
// again.
bool TovaroWorkspacePageState::captionDirty() const { return encodeJson(captions) != captionsBaseline; }

// Rows must be in time order without overlap. 0–2 followed by 2–4 passes, since a start may equal
// the previous end; 0–2 followed by 1.5–3 fails. The last start allowed is 180 and the last end
// 181. An empty list is not valid.
bool TovaroWorkspacePageState::validCaptions() const {
  const Json rows = captions.is_array() ? captions : Json::array();
  if (rows.empty()) return false;
  double previousEnd = 0.0;
  for (const Json& row : rows) {
    const Json& startValue = tovaro::field(row, "start");
    const Json& endValue = tovaro::field(row, "end");
    if (!startValue.is_number() || !endValue.is_number()) return false;
    const double start = startValue.get<double>();
    const double end = endValue.get<double>();
    if (!std::isfinite(start) || !std::isfinite(end)) return false;
    if (start < previousEnd || start < 0 || start > 180 || end > 181 || end <= start) return false;
    const Json& textValue = tovaro::field(row, "text");
    const QString text = textValue.is_string() ? jsonToQString(textValue).trimmed() : QString();
    if (text.isEmpty()) return false;
    // One of these characters in any row rejects the whole list, not just that row.
    for (QChar c : text) {
      if (c == u'{' || c == u'}' || c == u'\\' || c == u'<' || c == u'>' || c == u'\r' || c == u'\n') return false;
    }
    previousEnd = end;
  }
  return true;
}

bool TovaroWorkspacePageState::reportedCaptions() const {
  if (!captions.is_array()) return false;
  return std::any_of(captions.begin(), captions.end(), [&](const Json& row) {
    return textHidden(QStringLiteral("caption"), row, captionSourceId);
  });
}

// Maps each shot id to the shot as its video was made from, or to the present shot when there is
// no video or no recorded input. Shots without an integer id are left out.
QMap<qint64, Json> TovaroWorkspacePageState::transitionVideoShots() const {
  QMap<qint64, Json> out;
  for (const Json& shot : shots()) {
    const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"));
    if (!id) continue;
    const std::optional<TovaroJob> video = shotJob(shot, QStringLiteral("video"));
    out.insert(*id, video && video->inputShot.is_object() && !video->inputShot.empty() ? video->inputShot : shot);
  }
  return out;
}

// Makes the job the current export and loads its captions for editing. The baseline is taken from
// the copied rows, so captionDirty() is false right afterwards. No signal is sent from here; the
// caller has to notify.
void TovaroWorkspacePageState::selectExport(const TovaroJob& job) {
  exportId = job.id;
  cardIndices.insert(QStringLiteral("export"), 0);
  reexportOpen = false;
  captionSourceId = job.id;
  // Rows copied out of the result, so edits never touch the job.
  captions = tovaroRows(tovaro::field(job.result, "captions"));
  captionsBaseline = encodeJson(captions);
}

}  // namespace vorlix
