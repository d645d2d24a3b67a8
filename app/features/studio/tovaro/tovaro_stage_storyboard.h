#pragma once
// The storyboard (stage 2) and video (stage 3) stages of the workspace: the shot cards, their
// takes and statuses, adding, moving and deleting shots, the generation settings with the
// batch, the shot group, and reporting a shot, which clears it.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

namespace vorlix {

class TovaroWorkspacePage;
class TovaroWorkspacePageState;

inline constexpr int kTovaroMaxShots = 12;
inline constexpr int kTovaroMaxShotId = 15;

// The status text of the shot's image or video ("image" or "video").
QString tovaroShotStatusLabel(const TovaroWorkspacePageState& state, const Json& shot, const QString& kind);
// The usable takes of the kind, in job-list order, whatever the media selection says.
std::vector<TovaroJob> tovaroTakeCandidates(const TovaroWorkspacePageState& state, const Json& shot,
                                            const QString& kind);
// The picker's options: the i-th of n candidates reads "n−i · created" (or its id without one).
QList<ModalSelectOption> tovaroTakeOptions(const std::vector<TovaroJob>& candidates);
// The smallest id of 1..15 no shot uses; none when all are taken.
std::optional<qint64> tovaroNextShotId(const Json& shots);

bool tovaroCanAddShot(const TovaroWorkspacePageState& state);
// Appends "新分镜"/"New shot" (5 s) under the next free id and focuses it.
void tovaroAddShot(TovaroWorkspacePageState& state);
// Moves the shot at `index` one place up (delta −1) or down (+1).
void tovaroMoveShot(TovaroWorkspacePageState& state, int index, int delta);
void tovaroDeleteShot(TovaroWorkspacePageState& state, int index);
// Stores `text` under `key` of the shot with that id, then synchronises the selection.
void tovaroEditShot(TovaroWorkspacePageState& state, qint64 shotId, const char* key, Json value, bool sync = true);

// The ids of the shots a batch of the kind would generate, in shot order.
QList<qint64> tovaroBatchShotIds(const TovaroWorkspacePageState& state, const QString& kind);
// The last batch's line, or the hint when there is none.
QString tovaroBatchStatus(const TovaroWorkspacePageState& state, const QString& kind);

ContentReportTarget tovaroShotTarget(const TovaroWorkspacePageState& state, const Json& shot,
                                     const std::vector<TovaroJob>& jobs = {});

// Asks for a report of the target with the description; true when it was sent.
using TovaroShotReporter = std::function<QCoro::Task<bool>(ContentReportTarget target, QString description)>;

// Blanks the shot, hides its jobs, returns to the storyboard stage and saves (not when read-only).
QCoro::Task<void> tovaroClearReportedShot(QPointer<TovaroWorkspacePageState> state, qint64 shotId);
// Reports the shot with `jobs`; once sent, clears it unless the shot, the episode, the version
// or the account changed meanwhile.
QCoro::Task<void> tovaroReportShot(QPointer<TovaroWorkspacePageState> state, Json shot, std::vector<TovaroJob> jobs,
                                   TovaroShotReporter reporter);
// Opens the shot group editor and stores the group it returns.
QCoro::Task<void> tovaroEditShotGroup(QPointer<TovaroWorkspacePageState> state, QPointer<QWidget> context, Json shot);
// Opens the job's media page unless the job is hidden, and waits until it closes.
QCoro::Task<void> tovaroPreview(QPointer<TovaroWorkspacePageState> state, QPointer<QWidget> context, TovaroJob job);

// The card of the shot at `index` (video stage: no move or delete).
QWidget* tovaroShotCard(TovaroWorkspacePage& page, int index, bool videoStage, QWidget* parent);
// "添加分镜"/"Add shot" for the stage header.
QWidget* tovaroAddShotButton(TovaroWorkspacePage& page, QWidget* parent);
// "生成设置"/"Generation settings" for the stage header; opens tovaroOpenShotSettings.
QWidget* tovaroShotSettingsButton(TovaroWorkspacePage& page, QWidget* parent);
// The generation settings modal, 75 % of the window high; `video` on stage 3.
QCoro::Task<void> tovaroOpenShotSettings(QPointer<TovaroWorkspacePage> page);
// The modal's list: model, resolution (videos), the batch button and the batch status.
QList<QWidget*> tovaroShotSettings(TovaroWorkspacePage& page, std::function<void()> refresh,
                                   std::function<void()> close, bool video, QWidget* parent);
// A model select of the session's models of `kind`.
QWidget* tovaroModelField(TovaroWorkspacePage& page, const QString& kind, const std::optional<QString>& value,
                          std::function<void(const QString&)> onChanged, QWidget* parent);

}  // namespace vorlix
