#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace vorlix {

// Yields a captcha token, or nothing when none was obtained; never fails. The root hands the
// pages the call operation of its one WebViewCaptchaTokenProvider.
using CaptchaTokenFunction = std::function<QCoro::Task<std::optional<QString>>()>;

}  // namespace vorlix
