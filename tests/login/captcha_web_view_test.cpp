#include "app/features/auth/web_view_captcha_token_provider.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/features/auth/auth_text_field.h"
#include "app/features/auth/captcha_web_view_page.h"
#include "app/platform/embedded_web_view.h"
#include "app/features/auth/register_page.h"
#include "tests/login/login_fixture.h"

// The web engine's own code frees some of its objects through a base of another size
// (inside the engine, when a page goes); under AddressSanitizer that check is turned off for
// this test program so the rest of its checks can run.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace vorlix {
namespace {

using namespace std::chrono_literals;

// Receives the URLs the desktop would open with another application.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

TEST(CaptchaCallback, IsRecognisedByItsSchemeAndHostAndCarriesTheToken) {
  const QUrl callback("drevik-dev://captcha-callback");
  struct Case {
    const char* url;
    bool isCallback;
    std::optional<QString> token;
  };
  const Case cases[] = {
      {"drevik-dev://captcha-callback?token=abc", true, QStringLiteral("abc")},
      {"DREVIK-DEV://Captcha-Callback?token=abc", true, QStringLiteral("abc")},
      {"drevik-dev://captcha-callback?captchaToken=b%2Bc", true, QStringLiteral("b+c")},
      {"drevik-dev://captcha-callback?captcha_token=c", true, QStringLiteral("c")},
      {"drevik-dev://captcha-callback?token=&captchaToken=second", true, QStringLiteral("second")},
      {"drevik-dev://captcha-callback#token=in-fragment", true, QStringLiteral("in-fragment")},
      {"drevik-dev://captcha-callback?other=1", true, std::nullopt},
      {"drevik-dev://login-callback?token=abc", false, QStringLiteral("abc")},
      {"drevik://captcha-callback?token=abc", false, QStringLiteral("abc")},
      {"https://captcha-callback/?token=abc", false, QStringLiteral("abc")},
  };
  for (const Case& c : cases) {
    const QUrl url(QString::fromLatin1(c.url));
    EXPECT_EQ(CaptchaWebViewPage::isCallback(url, callback), c.isCallback) << c.url;
    EXPECT_EQ(CaptchaWebViewPage::tokenFromCallback(url), c.token) << c.url;
  }
}

class CaptchaWebViewTest : public test::SignInFixture {
 protected:
  struct Outcome {
    bool done = false;
    std::optional<QString> token;
  };

  static QCoro::Task<void> collect(QCoro::Task<std::optional<QString>> task, std::shared_ptr<Outcome> outcome) {
    outcome->token = co_await std::move(task);
    outcome->done = true;
  }

  CaptchaWebViewPage* shownCaptchaPage() const {
    return qobject_cast<CaptchaWebViewPage*>(navigator->currentRoute()->entry());
  }

  // Clicks the challenge's button, as a person does, until the page finishes (the view takes
  // input only once its renderer is up).
  bool solveChallenge(const std::function<bool()>& finished, int timeoutMs = 30000) {
    CaptchaWebViewPage* page = nullptr;
    if (!test::waitUntil([&] { return (page = shownCaptchaPage()) != nullptr; }, 5000)) return false;
    QPointer<CaptchaWebViewPage> guard(page);
    bool loaded = false;
    QObject::connect(page->webView(), &EmbeddedWebView::loadFinished, page, [&](bool ok) { loaded = ok; });
    if (!test::waitUntil([&] { return loaded || !guard; }, timeoutMs)) return false;
    QElapsedTimer sinceClick;
    sinceClick.start();
    bool clicked = false;
    return test::waitUntil(
        [&] {
          if (finished()) return true;
          if (guard && (!clicked || sinceClick.elapsed() > 500)) {
            if (QWidget* target = guard->webView()->inputTarget()) {
              test::drive::click(target);
              clicked = true;
              sinceClick.restart();
            }
          }
          return false;
        },
        timeoutMs);
  }
};

TEST_F(CaptchaWebViewTest, TheChallengeAddressIsTheApiOriginWithTheReturnScheme) {
  WebViewCaptchaTokenProvider provider(config(), &rootKey);
  EXPECT_EQ(provider.timeout(), 120s);
  EXPECT_EQ(provider.callbackUri().toString(), "drevik-dev://captcha-callback");
  EXPECT_EQ(provider.challengeUri().toString(QUrl::FullyEncoded),
            platform.baseUrl().toString() + "/auth/native-captcha?return_to=drevik-dev%3A%2F%2Fcaptcha-callback");

  const AppConfig prod(AppEnvironment::prod, "Vorlix", QUrl("https://api.vorlix.example/v1/?x=1"), "https://auth.example",
                       "key", "drevik", "ai.vorlix.app", {}, AndroidDistributionChannel::generic, false);
  WebViewCaptchaTokenProvider prodProvider(prod, &rootKey);
  EXPECT_EQ(prodProvider.challengeUri().toString(QUrl::FullyEncoded),
            "https://api.vorlix.example/auth/native-captcha?return_to=drevik%3A%2F%2Fcaptcha-callback");
}

TEST_F(CaptchaWebViewTest, WithoutANavigatorThereIsNoTokenAtOnce) {
  NavigatorKey unattached;
  WebViewCaptchaTokenProvider provider(config(), &unattached, 5s);
  EXPECT_EQ(test::await(provider.call(), 1000), std::nullopt);
  WebViewCaptchaTokenProvider keyless(config(), nullptr, 5s);
  EXPECT_EQ(test::await(keyless.call(), 1000), std::nullopt);
}

TEST_F(CaptchaWebViewTest, TheRealWebViewSolvesTheStandInsChallengeToAToken) {
  WebViewCaptchaTokenProvider provider(config(), &rootKey, 60s);
  auto outcome = std::make_shared<Outcome>();
  launch(collect(provider.function()(), outcome));
  ASSERT_TRUE(test::waitUntil([&] { return shownCaptchaPage() != nullptr; }));
  CaptchaWebViewPage* page = shownCaptchaPage();
  EXPECT_EQ(page->appBar()->title(), "Security check");
  EXPECT_EQ(page->closeButton()->toolTip(), "Close");

  ASSERT_TRUE(solveChallenge([&] { return outcome->done; }));
  EXPECT_EQ(outcome->token, "standin-captcha-1");
  EXPECT_EQ(navigator->currentRoute()->entry(), home);  // the page finished and left
  const test::StandInRequest* served = platform.server().lastRequest("GET", "/auth/native-captcha");
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(served->queryValue("return_to"), "drevik-dev://captcha-callback");
}

// A real challenge navigates to the callback on its own once solved, without a user gesture;
// the token still arrives when another route lies above the challenge by then.
TEST_F(CaptchaWebViewTest, AChallengeThatNavigatesOnItsOwnUnderAnotherRouteStillGivesItsToken) {
  pages().captchaPageToken = "scripted-token";
  WebViewCaptchaTokenProvider provider(config(), &rootKey, 60s);
  auto outcome = std::make_shared<Outcome>();
  launch(collect(provider.call(), outcome));
  ASSERT_TRUE(test::waitUntil([&] { return shownCaptchaPage() != nullptr; }));
  CaptchaWebViewPage* page = shownCaptchaPage();
  bool loaded = false;
  QObject::connect(page->webView(), &EmbeddedWebView::loadFinished, page, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(test::waitUntil([&] { return loaded; }, 30000));
  navigator->pushRoute(new QLabel("above the challenge"));
  page->webView()->runJavaScript(QStringLiteral("document.getElementById('solve').click()"));
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }, 30000));
  EXPECT_EQ(outcome->token, "scripted-token");
  EXPECT_EQ(navigator->routes().size(), 2);  // the challenge went; the route above it stays
}

TEST_F(CaptchaWebViewTest, LinksToOtherSchemesNeverLeaveTheView) {
  // Were the link handed to the desktop, this handler would receive it.
  UrlCatcher handler;
  QDesktopServices::setUrlHandler(QStringLiteral("otherapp"), &handler, "open");
  WebViewCaptchaTokenProvider provider(config(), &rootKey, 60s);
  auto outcome = std::make_shared<Outcome>();
  launch(collect(provider.call(), outcome));
  ASSERT_TRUE(test::waitUntil([&] { return shownCaptchaPage() != nullptr; }));
  CaptchaWebViewPage* page = shownCaptchaPage();
  bool loaded = false;
  QObject::connect(page->webView(), &EmbeddedWebView::loadFinished, page, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(test::waitUntil([&] { return loaded; }, 30000));
  page->webView()->runJavaScript(QStringLiteral("location.href = 'otherapp://open?x=1'"));
  test::pumpEvents(500);
  QDesktopServices::unsetUrlHandler(QStringLiteral("otherapp"));
  EXPECT_TRUE(handler.opened.isEmpty());
  EXPECT_FALSE(outcome->done);
  EXPECT_EQ(shownCaptchaPage(), page);
}

TEST_F(CaptchaWebViewTest, ARegistrationGetsItsCaptchaFromTheWebView) {
  pages().checkEmailRequiresCaptcha = true;
  pages().captchaPageToken = "solved-in-the-view";
  pages().expectedCheckEmailToken = "solved-in-the-view";
  WebViewCaptchaTokenProvider provider(config(), &rootKey, 60s);
  auto* page = new RegisterPage(*controller, *api, provider.function());
  navigator->pushRoute(page);
  type(page->emailField()->lineEdit(), "viewer@example.com");
  type(page->passwordField()->lineEdit(), "secret-pass");
  type(page->confirmField()->lineEdit(), "secret-pass");
  press(page->submitButton());
  ASSERT_TRUE(solveChallenge([&] { return navigator->routes().size() == 1; }));
  ASSERT_TRUE(controller->user().has_value());
  EXPECT_EQ(platform.server().lastRequest("POST", "/api/register/check-email")->json["captchaToken"],
            "solved-in-the-view");
}

TEST_F(CaptchaWebViewTest, ClosingOrOutwaitingTheChallengeGivesNoToken) {
  {
    WebViewCaptchaTokenProvider provider(config(), &rootKey, 60s);
    auto outcome = std::make_shared<Outcome>();
    launch(collect(provider.call(), outcome));
    ASSERT_TRUE(test::waitUntil([&] { return shownCaptchaPage() != nullptr; }));
    press(shownCaptchaPage()->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->token, std::nullopt);
    EXPECT_EQ(navigator->currentRoute()->entry(), home);
  }
  {
    WebViewCaptchaTokenProvider provider(config(), &rootKey, 300ms);
    auto outcome = std::make_shared<Outcome>();
    QElapsedTimer clock;
    clock.start();
    launch(collect(provider.call(), outcome));
    ASSERT_TRUE(test::waitUntil([&] { return shownCaptchaPage() != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }, 5000));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_EQ(outcome->token, std::nullopt);
    EXPECT_EQ(navigator->currentRoute()->entry(), home);
  }
}

TEST_F(CaptchaWebViewTest, AClosedNavigatorEndsTheWaitWithNoToken) {
  WebViewCaptchaTokenProvider provider(config(), &rootKey, 60s);
  auto outcome = std::make_shared<Outcome>();
  launch(collect(provider.call(), outcome));
  ASSERT_TRUE(test::waitUntil([&] { return shownCaptchaPage() != nullptr; }));
  window.reset();
  ASSERT_TRUE(test::waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->token, std::nullopt);
}

}  // namespace
}  // namespace vorlix

#include "captcha_web_view_test.moc"
