/*
 * Polls the server for a video job until it ends, and turns the ways it can end into texts and
 * decisions. The polling loop and the rule for keeping a remembered job share one test for passing
 * refusals, so the two agree on which HTTP statuses are final. A failed job is thrown with status
 * 422, which that test does not let pass, so the remembered job is dropped; the closing time-out
 * error has no status, so the job is kept.
 */
#include "app/features/video/video_job_wait.h"

#include <QCoro/QCoroTimer>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"
#include "app/platform/system/clock.h"

namespace vorlix::video {

namespace {

const QString kCopyrightRefusal = QStringLiteral("The video provider rejected the generated audio for copyright reasons.");

QString genericFailure(bool chinese) {
  return chinese ? QStringLiteral("视频生成失败，请重试。") : QStringLiteral("Video generation failed. Please try again.");
}

QString audioRejection(bool chinese) {
  return chinese ? QStringLiteral("视频服务因版权限制拒绝了生成的音频。请选择「无音轨」后重新生成。")
                 : QStringLiteral("The video provider rejected the generated audio for copyright reasons. "
                                  "Select No audio and generate again.");
}

// Refusals that may pass: no response, a time-out, too many requests, a server failure.
bool isPassing(const std::optional<int>& status) { return !status || *status == 408 || *status == 429 || *status >= 500; }

}  // namespace

QString videoRequestId(const Clock& clock) {
  return QStringLiteral("mobile-video-") + QString::number(clock.microsecondsSinceEpoch());
}

QString videoFailureMessage(const VideoGenerationStatus& status, const AppStrings& strings) {
  if (status.isTemplateAudioCopyrightFailure()) return audioRejection(strings.isChinese());
  if (status.error && !status.error->isEmpty()) return *status.error;
  return genericFailure(strings.isChinese());
}

bool shouldKeepPendingAfterError(bool hasPending, const std::exception_ptr& failure) {
  if (!hasPending) return false;
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ApiLoginRequiredException&) {
    // The job goes on running on the server; after a new sign-in it can still be finished.
    return true;
  } catch (const ApiRequestException& error) {
    return isPassing(error.statusCode());
  } catch (...) {
  }
  // A null failure also ends here, as nothing was thrown, and keeps the job.
  return true;
}

// The service and the clock are held by reference across every suspension, so both must outlive
// the task. `isCurrent` is asked before each sleep, not between the sleep and the request.
QCoro::Task<VideoGenerationStatus> awaitVideoGeneration(VideoService& service, QString jobId,
                                                        std::function<bool()> isCurrent, const Clock& clock,
                                                        std::chrono::milliseconds interval, bool chinese) {
  const qint64 start = clock.microsecondsSinceEpoch();
  VideoService* source = &service;
  while (isCurrent()) {
    co_await QCoro::sleepFor(interval);
    std::optional<VideoGenerationStatus> status;
    std::exception_ptr failure;
    try {
      QCoro::Task<VideoGenerationStatus> loading = source->loadGeneration(jobId);
      status = co_await std::move(loading);
    } catch (const ApiRequestException& error) {
      if (!isPassing(error.statusCode())) failure = std::current_exception();
    } catch (const std::exception&) {
      // Waited out: the job exists on the server whatever this request met.
    }
    if (failure) std::rethrow_exception(failure);
    if (status) {
      // A success without results is not an end: the loop asks again until results arrive or the
      // time is up.
      if (status->status == QLatin1String("succeeded") && !status->results.isEmpty()) co_return *status;
      if (status->status == QLatin1String("failed")) {
        QString message;
        if (status->error && *status->error == kCopyrightRefusal) {
          message = audioRejection(chinese);
        } else if (status->error && !status->error->isEmpty()) {
          message = *status->error;
        } else {
          message = genericFailure(chinese);
        }
        Json payload = Json::object();
        payload["terminal"] = true;
        throw ApiRequestException(message, 422, payload);
      }
    }
    // The time counts from before the first sleep and includes the requests; at exactly 1800000000
    // microseconds one more round is still allowed.
    if (clock.microsecondsSinceEpoch() - start > kVideoJobLimitMicros) break;
  }
  throw ApiRequestException(genericFailure(chinese));
}

}  // namespace vorlix::video
