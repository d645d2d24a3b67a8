#include "app/features/auth/captcha_web_view_page.h"

#include <QEvent>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/diagnostics.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/platform/embedded_web_view.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

constexpr char32_t kCloseGlyph = 0xE1B2;  // x
const QString kCallbackHost = QStringLiteral("captcha-callback");

// Only web content loads inside the view: a link to any other scheme never reaches the
// desktop's handler for it.
bool isWebScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about") ||
         scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

std::optional<QString> tokenIn(const QUrlQuery& query) {
  for (const char* key : {"token", "captchaToken", "captcha_token"}) {
    const QString value = query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    if (!value.isEmpty()) return value;
  }
  return std::nullopt;
}

}  // namespace

bool CaptchaWebViewPage::acceptNavigation(const QUrl& url) {
  if (isCallback(url, callbackUri_)) {
    const std::optional<QString> token = tokenFromCallback(url);
    // Finish after the engine's call returns: finishing removes the view.
    QPointer<CaptchaWebViewPage> self(this);
    QTimer::singleShot(0, this, [self, token] {
      if (self) self->complete(token);
    });
    return false;
  }
  return isWebScheme(url.scheme());
}

CaptchaWebViewPage::CaptchaWebViewPage(QUrl challengeUri, QUrl callbackUri, std::chrono::milliseconds timeout,
                                       QWidget* parent)
    : QWidget(parent), challengeUri_(std::move(challengeUri)), callbackUri_(std::move(callbackUri)) {
  setObjectName(QStringLiteral("captcha.page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  auto* close = new QToolButton(appBar_);
  close->setObjectName(QStringLiteral("captcha.close"));
  close->setAutoRaise(true);
  close->setIcon(AppIcon::icon(kCloseGlyph));
  close->setIconSize(QSize(20, 20));
  setButtonVariant(close, ButtonVariant::icon);
  connect(close, &QToolButton::clicked, this, [this] { complete(std::nullopt); });
  closeButton_ = close;
  appBar_->setLeading(close);
  scaffold->setAppBar(appBar_);

  view_ = createEmbeddedWebView(scaffold);
  if (view_) {
    view_->setObjectName(QStringLiteral("captcha.web-view"));
    // Unknown schemes reach the filter even when the challenge navigates on its own after
    // being solved (no user gesture); only web content and the callback are let through.
    QPointer<CaptchaWebViewPage> self(this);
    view_->setNavigationFilter([self](const QUrl& url) { return self && self->acceptNavigation(url); });
    scaffold->setBody(view_);
  }

  timeoutTimer_.setSingleShot(true);
  connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
    debugLog("[captcha]", QStringLiteral("Captcha challenge timed out."));
    complete(std::nullopt);
  });
  timeoutTimer_.start(timeout);
  retranslate();
  if (view_) {
    view_->load(challengeUri_);
  } else {
    // Without a web view there is no challenge to solve: no token.
    QPointer<CaptchaWebViewPage> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->complete(std::nullopt);
    });
  }
}

CaptchaWebViewPage::~CaptchaWebViewPage() { timeoutTimer_.stop(); }

bool CaptchaWebViewPage::isCallback(const QUrl& url, const QUrl& callbackUri) {
  return !url.scheme().isEmpty() && url.scheme().compare(callbackUri.scheme(), Qt::CaseInsensitive) == 0 &&
         url.host().compare(kCallbackHost, Qt::CaseInsensitive) == 0;
}

std::optional<QString> CaptchaWebViewPage::tokenFromCallback(const QUrl& url) {
  if (auto token = tokenIn(QUrlQuery(url))) return token;
  return tokenIn(QUrlQuery(url.fragment(QUrl::FullyEncoded)));
}

bool CaptchaWebViewPage::event(QEvent* event) {
  // Texts and colours come from the scopes above: read them again once the page is placed.
  if (event->type() == QEvent::ParentChange) {
    retranslate();
  }
  return QWidget::event(event);
}

void CaptchaWebViewPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) retranslate();
  QWidget::changeEvent(event);
}

void CaptchaWebViewPage::retranslate() {
  const AppStrings& s = strings(this);
  appBar_->setTitle(s.securityCheck);
  closeButton_->setToolTip(s.close);
}

void CaptchaWebViewPage::complete(std::optional<QString> token) {
  if (completed_) return;
  completed_ = true;
  timeoutTimer_.stop();
  emit finished(token);
  Route* route = Navigator::routeOf(this);
  if (!route || !route->isActive()) return;
  Navigator* navigator = route->navigator();
  const QVariant result = token ? QVariant(*token) : QVariant();
  if (route->isCurrent()) {
    navigator->pop(result);
  } else {
    navigator->removeRoute(route);
  }
}

}  // namespace vorlix
