#pragma once

#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <optional>


namespace vorlix {

class AppBar;
class EmbeddedWebView;

// The platform's captcha challenge, full screen, in an embedded web view. The challenge page
// is told through "return_to" where to go once solved; the page catches that navigation to
// `callbackUri` instead of following it and finishes with the token it carries. The close
// button and the time limit finish it without a token. It finishes once: its route is popped
// with the token text, or with nothing.
//
// The web view (and with it the web engine) is made when the page is: only when a captcha is
// actually needed.
class CaptchaWebViewPage : public QWidget {
  Q_OBJECT

 public:
  CaptchaWebViewPage(QUrl challengeUri, QUrl callbackUri, std::chrono::milliseconds timeout,
                     QWidget* parent = nullptr);
  ~CaptchaWebViewPage() override;

  const QUrl& challengeUri() const { return challengeUri_; }
  const QUrl& callbackUri() const { return callbackUri_; }
  AppBar* appBar() const { return appBar_; }
  QWidget* closeButton() const { return closeButton_; }
  // Null when the web-view module could not be loaded (the page then finishes without a token).
  EmbeddedWebView* webView() const { return view_; }
  bool isCompleted() const { return completed_; }

  // Whether a URL is the callback: the callback's scheme and host "captcha-callback".
  static bool isCallback(const QUrl& url, const QUrl& callbackUri);
  // The token a callback URL carries: the first non-empty of "token", "captchaToken" and
  // "captcha_token", in the query and then in the fragment.
  static std::optional<QString> tokenFromCallback(const QUrl& url);

 signals:
  void finished(const std::optional<QString>& token);

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool acceptNavigation(const QUrl& url);
  void retranslate();
  void complete(std::optional<QString> token);

  QUrl challengeUri_;
  QUrl callbackUri_;
  QTimer timeoutTimer_;
  bool completed_ = false;
  AppBar* appBar_ = nullptr;
  QWidget* closeButton_ = nullptr;
  EmbeddedWebView* view_ = nullptr;
};


}  // namespace vorlix
