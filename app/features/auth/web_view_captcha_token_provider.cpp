/*
 * Obtains a captcha token by pushing a challenge page on the current navigator and waiting for its
 * route to end. The challenge address carries the callback address, and the page is given both.
 * The popped value comes first, then the value the page reported through its signal; a blank token
 * or an exception becomes no token. Nothing after a co_await reads a member, so the waiting
 * coroutines work from their own locals.
 */
#include "app/features/auth/web_view_captcha_token_provider.h"

#include <QPointer>
#include <QVariant>

#include <memory>

#include "app/features/auth/captcha_web_view_page.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

const QString kChallengePath = QStringLiteral("/auth/native-captcha");
const QString kCallbackHost = QStringLiteral("captcha-callback");
const QString kRouteName = QStringLiteral("captcha");

// A separate coroutine, so that the lambda in function() stays a plain function: a coroutine
// lambda would read its captures from the closure object after a suspension.
QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

}  // namespace

WebViewCaptchaTokenProvider::WebViewCaptchaTokenProvider(AppConfig config, NavigatorKey* navigatorKey,
                                                         std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), config_(std::move(config)), navigatorKey_(navigatorKey), timeout_(timeout) {}

WebViewCaptchaTokenProvider::~WebViewCaptchaTokenProvider() = default;

QUrl WebViewCaptchaTokenProvider::callbackUri() const {
  QUrl url;
  url.setScheme(config_.stripeReturnScheme());
  url.setHost(kCallbackHost);
  return url;
}

QUrl WebViewCaptchaTokenProvider::challengeUri() const {
  const QUrl& base = config_.apiBaseUrl();
  QUrl url;
  url.setScheme(base.scheme());
  url.setHost(base.host());
  // QUrl gives -1 when the base URL names no port; the challenge address then names none either.
  if (base.port() != -1) url.setPort(base.port());
  url.setPath(kChallengePath);
  const QByteArray returnTo = QUrl::toPercentEncoding(callbackUri().toString(QUrl::FullyEncoded));
  url.setQuery(QStringLiteral("return_to=") + QString::fromLatin1(returnTo), QUrl::StrictMode);
  return url;
}

CaptchaTokenFunction WebViewCaptchaTokenProvider::function() {
  QPointer<WebViewCaptchaTokenProvider> self(this);
  return [self]() -> QCoro::Task<std::optional<QString>> {
    if (!self) return noToken();
    return self->call();
  };
}

QCoro::Task<std::optional<QString>> WebViewCaptchaTokenProvider::call() {
  QString token;
  try {
    QCoro::Task<QString> pending = openWebView(challengeUri(), callbackUri(), timeout_);
    token = co_await std::move(pending);
  } catch (...) {
    token.clear();  // the caller hears "no token", never a failure
  }
  const QString trimmed = token.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  co_return trimmed;
}

QCoro::Task<QString> WebViewCaptchaTokenProvider::openWebView(QUrl challengeUri, QUrl callbackUri,
                                                               std::chrono::milliseconds timeout) {
  Navigator* navigator = navigatorKey_ ? navigatorKey_->currentNavigator() : nullptr;
  if (!navigator) co_return QString();
  auto* page = new CaptchaWebViewPage(std::move(challengeUri), std::move(callbackUri), timeout);
  // The page also says what it finished with, for the case where it had to be removed from
  // under another route rather than popped with its token.
  auto finishedWith = std::make_shared<std::optional<QString>>();
  // The value is shared between the slot and this coroutine, so it can still be read when the page
  // is already destroyed.
  QObject::connect(page, &CaptchaWebViewPage::finished, page,
                   [finishedWith](const std::optional<QString>& token) { *finishedWith = token; });
  RouteSettings settings;
  settings.name = kRouteName;
  QCoro::Task<QVariant> pending = navigator->push(page, settings);
  const QVariant result = co_await std::move(pending);
  if (!result.isNull()) co_return result.toString();
  co_return finishedWith->value_or(QString());
}

}  // namespace vorlix
