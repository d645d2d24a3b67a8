#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>

#include "app/features/video/video_models.h"

namespace vorlix {

class AppStrings;
class Clock;
class VideoService;

namespace video {

// The longest wait for a video job: 30 minutes, in microseconds of the clock.
constexpr qint64 kVideoJobLimitMicros = 1800000000LL;

// The request id of a new video job: "mobile-video-" and the clock's microseconds.
QString videoRequestId(const Clock& clock);

// The text of a job the server reported as failed: the audio-rejection text for the provider's
// copyright refusal, else the job's own error text, else the generic failure text.
QString videoFailureMessage(const VideoGenerationStatus& status, const AppStrings& strings);

// Whether a remembered job survives the failure that ended its run: only while there is one;
// kept for failures that may pass (no response, 408, 429, 5xx, anything that is no request
// refusal) and for a login that has to be renewed, since the job still runs on the server;
// dropped for the other refusals (the job's own failure, 402, 404, other 4xx).
bool shouldKeepPendingAfterError(bool hasPending, const std::exception_ptr& failure);

// Waits for a video job: the first status request one `interval` after the start, then one per
// interval while `isCurrent()` holds. Answers the status of a job that succeeded with results.
// A failed job ends it with an ApiRequestException 422 {"terminal": true}; a refusal other than
// 408, 429 and 5xx ends it with that refusal; anything else is waited out. After 30 minutes (by
// `clock`, tested after each request) or once the flow is no longer current, it fails with the
// generic failure text and no status.
QCoro::Task<VideoGenerationStatus> awaitVideoGeneration(VideoService& service, QString jobId,
                                                        std::function<bool()> isCurrent, const Clock& clock,
                                                        std::chrono::milliseconds interval, bool chinese);

}  // namespace video
}  // namespace vorlix
