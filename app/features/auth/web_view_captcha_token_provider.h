#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "app/core/config.h"
#include "app/features/auth/captcha_token.h"

namespace vorlix {

class NavigatorKey;

// The app's one captcha source: shows the platform's challenge ("/auth/native-captcha" on the
// API origin) in a full-screen page on the root navigator and yields the token it ends with.
// Every way out (solved, closed, timed out, no navigator) gives a token or nothing, never an
// error.
class WebViewCaptchaTokenProvider : public QObject {
  Q_OBJECT

 public:
  // `navigatorKey` must outlive the provider; `timeout` is how long the challenge stays open.
  WebViewCaptchaTokenProvider(AppConfig config, NavigatorKey* navigatorKey,
                              std::chrono::milliseconds timeout = std::chrono::seconds(120),
                              QObject* parent = nullptr);
  ~WebViewCaptchaTokenProvider() override;

  // The token (trimmed), or nothing.
  QCoro::Task<std::optional<QString>> call();
  // `call` as the plain function the pages take; it yields nothing once the provider is gone.
  CaptchaTokenFunction function();

  // The API base URL with the path "/auth/native-captcha" and the single query parameter
  // "return_to" set to callbackUri().
  QUrl challengeUri() const;
  // "<return scheme>://captcha-callback".
  QUrl callbackUri() const;
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  QCoro::Task<QString> openWebView(QUrl challengeUri, QUrl callbackUri, std::chrono::milliseconds timeout);

  AppConfig config_;
  NavigatorKey* navigatorKey_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vorlix
