#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"

namespace vorlix {

class TovaroJob;

// What reporting the studio's generated output sends and hides. A job is known by its id alone,
// so reporting it hides it everywhere; a text or a shot is known by a digest of its canonical
// JSON, so an edited one gets a new identity and shows again. A shot target also carries the
// keys of the jobs passed with it. Ids go into the texts as they are.

// A job's media (an image, a video, an exported film).
ContentReportTarget tovaroReportTarget(const QString& orgId, const QString& projectId, const TovaroJob& job);

// A piece of generated text kept in the document: `value` is any JSON value (a text, a row).
ContentReportTarget tovaroTextReportTarget(const QString& orgId, const QString& projectId, const QString& kind,
                                           const Json& value, qint64 projectVersion,
                                           const std::optional<QString>& sourceJobId);

// A storyboard shot with the media of `jobs` (in the caller's order; may be empty).
ContentReportTarget tovaroShotReportTarget(const QString& orgId, const QString& projectId, const Json& shot,
                                           const std::vector<TovaroJob>& jobs, qint64 episodeNumber,
                                           const QString& episodeVersionId, qint64 projectVersion);

namespace tovaro {
// The value with every object's keys in UTF-16 order and non-finite reals as their text form.
Json reportValue(const Json& value);
// The "tovaro-job:" key of a job, as its media target carries it.
QString jobVisibilityKey(const QString& orgId, const QString& projectId, const QString& jobId);
}  // namespace tovaro

}  // namespace vorlix
