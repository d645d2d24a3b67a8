#include "app/features/auth/login_page.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/version/app_version_label.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/json/json_read.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/auth/auth_chrome.h"
#include "app/features/auth/auth_text_field.h"
#include "app/features/auth/register_page.h"
#include "app/features/legal/ai_sharing.h"
#include "app/core/auth/supabase_auth_client.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

constexpr char32_t kMailGlyph = 0xE10F;
constexpr char32_t kLockGlyph = 0xE10B;
constexpr char32_t kSignInGlyph = 0xE10D;    // log-in
constexpr char32_t kUserPlusGlyph = 0xE1A2;  // user-plus
constexpr char32_t kSharingGlyph = 0xE158;   // shield

const QString kAuthConfigPath = QStringLiteral("/api/platform/auth-config");
const QString kLoginRequiredMessage = QStringLiteral("Login required");
const QString kTag = QStringLiteral("[login]");

const QuickLoginProvider kProviders[] = {QuickLoginProvider::google, QuickLoginProvider::apple,
                                         QuickLoginProvider::github};

bool uiLocaleIsChinese(const QWidget* widget) { return widget->locale().language() == QLocale::Chinese; }

// The provider's logo as an icon: Apple and GitHub in the text colour, Google in its own
// colours; the disabled form dimmed.
QIcon providerIcon(QuickLoginProvider provider, const QColor& textColor, qreal ratio) {
  QSvgRenderer renderer(QStringLiteral(":/assets/auth/%1.svg").arg(quickLoginProviderId(provider)));
  const int side = 20;
  QImage logo(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
  logo.fill(Qt::transparent);
  {
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, logo.width(), logo.height()));
    if (provider != QuickLoginProvider::google) {
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(logo.rect(), textColor);
    }
  }
  QImage dimmed(logo.size(), QImage::Format_ARGB32_Premultiplied);
  dimmed.fill(Qt::transparent);
  {
    QPainter painter(&dimmed);
    painter.setOpacity(0.38);
    painter.drawImage(0, 0, logo);
  }
  QPixmap normal = QPixmap::fromImage(logo);
  QPixmap disabled = QPixmap::fromImage(dimmed);
  normal.setDevicePixelRatio(ratio);
  disabled.setDevicePixelRatio(ratio);
  QIcon icon;
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(disabled, QIcon::Disabled);
  return icon;
}

bool mentionsCaptcha(const QString& message) {
  const QString lower = message.toLower();
  return lower.contains(QLatin1String("captcha")) || lower.contains(QLatin1String("turnstile")) ||
         lower.contains(QLatin1String("invalid-input-response"));
}

// The message of a hosted-auth or API failure; none for anything else.
std::optional<QString> serviceMessage(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AuthException& e) {
    return e.message();
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<bool> isTurnstileLoginEnabled(ApiClient* api) {
  bool enabled = false;
  try {
    const ApiResponse response = co_await api->get(kAuthConfigPath);
    enabled = isTurnstileCaptchaConfig(response.data);
  } catch (...) {
    enabled = false;  // the captcha counts as off when its switch cannot be read
  }
  co_return enabled;
}

QFrame* dividerLine(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return line;
}

}  // namespace

QString quickLoginProviderName(QuickLoginProvider provider) {
  switch (provider) {
    case QuickLoginProvider::google:
      return QStringLiteral("Google");
    case QuickLoginProvider::apple:
      return QStringLiteral("Apple");
    case QuickLoginProvider::github:
      return QStringLiteral("GitHub");
  }
  return {};
}

bool isTurnstileCaptchaConfig(const Json& config) {
  if (!config.is_object()) return false;
  const auto captcha = config.find("captcha");
  if (captcha == config.end() || !captcha->is_object()) return false;
  const auto enabled = captcha->find("enabled");
  const auto provider = captcha->find("provider");
  return enabled != captcha->end() && json_read::isTrue(*enabled) && provider != captcha->end() && provider->is_string() &&
         provider->get<std::string>() == "turnstile";
}

LoginPage::LoginPage(AuthSessionController& authSession, ApiClient& apiClient,
                     CaptchaTokenFunction captchaTokenProvider, SharedFuture<AppVersionInfo> versionInfo,
                     QWidget* parent)
    : QWidget(parent),
      authSession_(authSession),
      apiClient_(apiClient),
      captchaTokenProvider_(std::move(captchaTokenProvider)),
      versionInfo_(std::move(versionInfo)) {
  setObjectName(QStringLiteral("login.page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  QWidget* body = buildBody();
  QWidget* footer = buildFooter();
  chrome_ = new AuthChrome(QString(), QString(), body, footer, QStringLiteral("login.back"), true, this);
  outer->addWidget(chrome_);
  connect(&authSession_, &AuthSessionController::changed, this, &LoginPage::handleAuthSessionChanged);
  retranslate();
  // Colours follow a live theme switch instead of staying as built.
  onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "vorlix.loginPage");
  refresh();
}

LoginPage::~LoginPage() = default;

QWidget* LoginPage::buildBody() {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  statement_ = new QLabel(body);
  statement_->setObjectName(QStringLiteral("login.sso-statement"));
  statement_->setTextFormat(Qt::PlainText);
  statement_->setWordWrap(true);
  column->addWidget(statement_);

  for (QuickLoginProvider provider : kProviders) {
    auto* button = new QPushButton(body);
    button->setObjectName(QStringLiteral("login.quick.") + quickLoginProviderId(provider));
    button->setAutoDefault(false);
    button->setIconSize(QSize(20, 20));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setButtonVariant(button, ButtonVariant::outlined);
    connect(button, &QPushButton::clicked, this, [this, provider] { startQuickLogin(provider); });
    quickButtons_.insert(provider, button);
    column->addWidget(button);
  }

  auto* orRow = new QHBoxLayout;
  orRow->setSpacing(12);
  orRow->addWidget(dividerLine(body), 1);
  orLabel_ = new QLabel(body);
  orLabel_->setTextFormat(Qt::PlainText);
  orRow->addWidget(orLabel_);
  orRow->addWidget(dividerLine(body), 1);
  column->addLayout(orRow);

  email_ = new AuthTextField(kMailGlyph, false, body);
  email_->setObjectName(QStringLiteral("login.email"));
  email_->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  email_->setValidator([this](const QString& text) -> std::optional<QString> {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !trimmed.contains(QLatin1Char('@'))) return strings(this).invalidEmail;
    return std::nullopt;
  });
  connect(email_, &AuthTextField::textEdited, this, &LoginPage::clearErrorOnEdit);
  connect(email_, &AuthTextField::submitted, this, &LoginPage::submit);
  column->addWidget(email_);

  password_ = new AuthTextField(kLockGlyph, true, body);
  password_->setObjectName(QStringLiteral("login.password"));
  password_->setValidator([this](const QString& text) -> std::optional<QString> {
    if (text.size() < 8) return strings(this).passwordTooShort;
    return std::nullopt;
  });
  connect(password_, &AuthTextField::textEdited, this, &LoginPage::clearErrorOnEdit);
  connect(password_, &AuthTextField::submitted, this, &LoginPage::submit);
  column->addWidget(password_);

  errorNotice_ = new AuthNotice(QString(), LucideGlyph::circleAlert, QColor(), body);
  errorNotice_->setObjectName(QStringLiteral("login.error"));
  column->addWidget(errorNotice_);
  infoNotice_ = new AuthNotice(QString(), LucideGlyph::info, QColor(), body);
  infoNotice_->setObjectName(QStringLiteral("login.notice"));
  column->addWidget(infoNotice_);

  loginButton_ = new QPushButton(body);
  loginButton_->setObjectName(QStringLiteral("login.submit"));
  loginButton_->setAutoDefault(false);
  loginButton_->setIconSize(QSize(18, 18));
  setButtonVariant(loginButton_, ButtonVariant::filled);
  connect(loginButton_, &QPushButton::clicked, this, &LoginPage::submit);
  column->addWidget(loginButton_);

  createAccountButton_ = new QPushButton(body);
  createAccountButton_->setObjectName(QStringLiteral("login.create-account"));
  createAccountButton_->setAutoDefault(false);
  createAccountButton_->setIcon(AppIcon::icon(kUserPlusGlyph));
  setButtonVariant(createAccountButton_, ButtonVariant::text);
  connect(createAccountButton_, &QPushButton::clicked, this, &LoginPage::openRegisterPage);
  column->addWidget(createAccountButton_, 0, Qt::AlignHCenter);
  return body;
}

QWidget* LoginPage::buildFooter() {
  auto* footer = new QWidget;
  auto* column = new QVBoxLayout(footer);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  sharingButton_ = new QPushButton(footer);
  sharingButton_->setObjectName(QStringLiteral("login.sso-sharing-details"));
  sharingButton_->setAutoDefault(false);
  sharingButton_->setIcon(AppIcon::icon(kSharingGlyph));
  setButtonVariant(sharingButton_, ButtonVariant::text);
  connect(sharingButton_, &QPushButton::clicked, this, &LoginPage::openSharingDetails);
  column->addWidget(sharingButton_, 0, Qt::AlignHCenter);
  TextStyle small = themeOf(this).text.bodySmall;
  small.color = themeOf(this).colors.onSurfaceVariant;
  auto* version = new AppVersionLabel(versionInfo_, Qt::AlignHCenter, small, footer);
  version->setObjectName(QStringLiteral("login.version"));
  labels::setTextColor(version, &ColorRoles::onSurfaceVariant);
  column->addWidget(version);
  return footer;
}

AuthNotice* LoginPage::errorNotice() const { return errorNotice_->isHidden() ? nullptr : errorNotice_; }
AuthNotice* LoginPage::infoNotice() const { return infoNotice_->isHidden() ? nullptr : infoNotice_; }

bool LoginPage::event(QEvent* event) {
  // Texts and colours come from the scopes above: read them again once the page is placed.
  if (event->type() == QEvent::ParentChange) {
    retranslate();
    restyle();
    refresh();
  }
  return QWidget::event(event);
}

void LoginPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
    retranslate();
    refresh();
  } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    restyle();
  }
  QWidget::changeEvent(event);
}

void LoginPage::retranslate() {
  const AppStrings& s = strings(this);
  chrome_->setTitle(s.commandAccess);
  chrome_->setSubtitle(s.loginSubtitle);
  statement_->setText(uiLocaleIsChinese(this)
                          ? QStringLiteral("第三方登录时，Vorlix 和 Supabase Auth 接收您授权的账户标识及邮箱、姓名、头像（如有），用于登录。")
                          : QStringLiteral("For third-party sign-in, Vorlix and Supabase Auth receive your authorized "
                                           "account ID and email, name and avatar, when available, to sign you in."));
  orLabel_->setText(s.orSeparator);
  email_->setLabel(s.emailLabel);
  password_->setLabel(s.passwordLabel);
  password_->setVisibilityTooltips(s.showPassword, s.hidePassword);
  createAccountButton_->setText(s.createAccount);
  sharingButton_->setText(uiLocaleIsChinese(this) ? QStringLiteral("《第三方信息共享清单》")
                                                  : QStringLiteral("Third-party data sharing list"));
}

void LoginPage::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  TextStyle small = theme.text.bodySmall;
  statement_->setFont(small.font(font()));
  QPalette muted = statement_->palette();
  muted.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
  statement_->setPalette(muted);
  orLabel_->setPalette(muted);
  orLabel_->setFont(theme.text.labelMedium.font(font()));
  errorNotice_->setColor(theme.colors.error);
  infoNotice_->setColor(theme.colors.tertiary.isValid() ? theme.colors.tertiary : theme.colors.secondary);
  for (QuickLoginProvider provider : kProviders) {
    quickButtons_.value(provider)->setIcon(providerIcon(provider, theme.colors.onSurface, devicePixelRatioF()));
  }
  if (!submitting_) loginButton_->setIcon(AppIcon::icon(kSignInGlyph));
}

void LoginPage::refresh() {
  const AppStrings& s = strings(this);
  const bool busy = isBusy();
  for (QuickLoginProvider provider : kProviders) {
    QPushButton* button = quickButtons_.value(provider);
    const QString name = quickLoginProviderName(provider);
    button->setText(quickLoginProvider_ == provider ? s.openingProvider(name) : s.continueWith(name));
    button->setEnabled(!busy);
  }
  errorNotice_->setMessage(error_.value_or(QString()));
  errorNotice_->setVisible(error_.has_value());
  infoNotice_->setMessage(notice_.value_or(QString()));
  infoNotice_->setVisible(notice_.has_value());
  loginButton_->setText(submitting_ ? s.loggingIn : s.loginLabel);
  setButtonProgress(loginButton_, submitting_, AppIcon::icon(kSignInGlyph));
  loginButton_->setEnabled(!busy);
  createAccountButton_->setEnabled(!busy);
  sharingButton_->setEnabled(!busy);
  emit stateChanged();
}

bool LoginPage::validateForm() {
  const bool emailValid = email_->validate();
  const bool passwordValid = password_->validate();
  return emailValid && passwordValid;
}

void LoginPage::clearErrorOnEdit() {
  if (!error_) return;
  error_.reset();
  refresh();
}

void LoginPage::submit() { launch(runSubmit(), kTag); }

void LoginPage::startQuickLogin(QuickLoginProvider provider) { launch(runQuickLogin(provider), kTag); }

void LoginPage::openRegisterPage() {
  if (isBusy()) return;
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  navigator->pushRoute(new RegisterPage(authSession_, apiClient_, captchaTokenProvider_));
}

void LoginPage::openSharingDetails() {
  if (isBusy()) return;
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  AiSharingController* controller = AiSharingScope::of(this);
  AiSharingPage* page = nullptr;
  if (controller) {
    page = new AiSharingPage(*controller);
  } else {
    // Without a scope the page gets a controller of its own, which lives as long as it does.
    auto* own = new AiSharingController(apiClient_, authSession_);
    page = new AiSharingPage(*own);
    own->setParent(page);
  }
  navigator->pushRoute(page);
}

// ---- password sign-in ----

QCoro::Task<void> LoginPage::runSubmit() {
  if (!validateForm() || isBusy()) co_return;
  QPointer<LoginPage> self(this);
  const QString email = email_->text();
  const QString password = password_->text();
  error_.reset();
  notice_.reset();
  submitting_ = true;
  refresh();
  std::exception_ptr failure;
  try {
    co_await passwordSignIn(email, password);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) error_ = failureText(failure);
  submitting_ = false;
  refresh();
}

QCoro::Task<void> LoginPage::passwordSignIn(QString email, QString password) {
  QPointer<LoginPage> self(this);
  const bool captchaOn = co_await isTurnstileLoginEnabled(&apiClient_);
  if (!self) co_return;
  std::optional<QString> token;
  if (captchaOn) token = co_await requiredCaptchaToken();
  if (!self) co_return;
  bool retryWithNewToken = false;
  try {
    co_await signInAndLoadProfile(token, email, password);
  } catch (const AuthException& e) {
    // A rejected or expired captcha answer gets one more token; anything else is final.
    if (!captchaOn || !mentionsCaptcha(e.message())) throw;
    retryWithNewToken = true;
  }
  if (retryWithNewToken) {
    if (!self) co_return;
    token = co_await requiredCaptchaToken();
    if (!self) co_return;
    co_await signInAndLoadProfile(token, email, password);
  }
  if (!self) co_return;
  completeAuthenticatedFlow();
}

QCoro::Task<QString> LoginPage::requiredCaptchaToken() {
  std::optional<QString> token;
  if (captchaTokenProvider_) {
    CaptchaTokenFunction provider = captchaTokenProvider_;
    QCoro::Task<std::optional<QString>> pending = provider();
    token = co_await std::move(pending);
  }
  const QString trimmed = token.value_or(QString()).trimmed();
  if (trimmed.isEmpty()) throw CaptchaVerificationRequired{};
  co_return trimmed;
}

QCoro::Task<void> LoginPage::signInAndLoadProfile(std::optional<QString> captchaToken, QString email,
                                                  QString password) {
  QPointer<LoginPage> self(this);
  AuthSessionController* session = &authSession_;
  co_await session->signInWithPassword(captchaToken, email, password);
  std::exception_ptr profileFailure;
  try {
    co_await session->loadProfile();
  } catch (...) {
    profileFailure = std::current_exception();
  }
  if (!profileFailure) co_return;
  try {
    std::rethrow_exception(profileFailure);
  } catch (const ApiLoginRequiredException&) {
    throw;
  } catch (const ApiRequestException&) {
    // Signed in all the same: the page leaves and says what could not be loaded.
    if (self) notice_ = profileWarningMessage(profileFailure);
  }
}

// ---- browser sign-in ----

QCoro::Task<void> LoginPage::runQuickLogin(QuickLoginProvider provider) {
  if (isBusy()) co_return;
  QPointer<LoginPage> self(this);
  AuthSessionController* session = &authSession_;
  error_.reset();
  notice_.reset();
  quickLoginProvider_ = provider;
  awaitingQuickLoginReturn_ = false;
  refresh();
  const QString name = quickLoginProviderName(provider);
  bool opened = false;
  std::exception_ptr failure;
  try {
    opened = co_await session->signInWithOAuth(provider);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    awaitingQuickLoginReturn_ = false;
    error_ = failureText(failure);
  } else if (opened) {
    awaitingQuickLoginReturn_ = true;
    notice_ = strings(this).continueInBrowserAuthorization(name);
  } else {
    awaitingQuickLoginReturn_ = false;
    error_ = strings(this).couldNotOpenProviderLogin(name);
  }
  quickLoginProvider_.reset();
  refresh();
  // The session may have arrived while the browser was being opened.
  if (opened && !failure) handleAuthSessionChanged();
}

void LoginPage::handleAuthSessionChanged() {
  if (!awaitingQuickLoginReturn_ || completing_) return;
  if (const std::exception_ptr lastError = authSession_.lastError()) {
    awaitingQuickLoginReturn_ = false;
    closeInAppBrowserView();
    notice_.reset();
    error_ = failureText(lastError);
    refresh();
    return;
  }
  if (authSession_.user()) {
    awaitingQuickLoginReturn_ = false;
    launch(finishQuickLoginReturn(), kTag);
  }
}

QCoro::Task<void> LoginPage::finishQuickLoginReturn(bool closeBrowser) {
  QPointer<LoginPage> self(this);
  AuthSessionController* session = &authSession_;
  if (closeBrowser) closeInAppBrowserView();
  error_.reset();
  notice_.reset();
  submitting_ = true;
  refresh();
  std::exception_ptr failure;
  try {
    co_await session->loadProfile();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  bool leave = true;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ApiLoginRequiredException&) {
      error_ = profileWarningMessage(failure);
      leave = false;
    } catch (const ApiRequestException&) {
      notice_ = profileWarningMessage(failure);
    } catch (...) {
      submitting_ = false;
      refresh();
      throw;
    }
  }
  if (leave) completeAuthenticatedFlow();
  if (!self) co_return;
  submitting_ = false;
  refresh();
}

void LoginPage::completeAuthenticatedFlow() {
  if (completing_) return;
  completing_ = true;
  emit stateChanged();
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  // Everything above the first route goes, this page included.
  while (navigator->canPop()) navigator->pop();
}

// The browser is the system's, outside the app: there is no view of ours to close.
void LoginPage::closeInAppBrowserView() {}

// ---- texts of failures ----

QString LoginPage::failureText(const std::exception_ptr& failure) const {
  const AppStrings& s = strings(this);
  try {
    std::rethrow_exception(failure);
  } catch (const CaptchaVerificationRequired&) {
    return s.loginCaptchaRequired;
  } catch (const ApiLoginRequiredException&) {
    return profileWarningMessage(failure);
  } catch (...) {
  }
  const std::optional<QString> message = serviceMessage(failure);
  return message && !message->isEmpty() ? *message : s.loginFailed;
}

QString LoginPage::profileWarningMessage(const std::exception_ptr& failure) const {
  const AppStrings& s = strings(this);
  try {
    std::rethrow_exception(failure);
  } catch (const ApiLoginRequiredException& e) {
    return e.message() == kLoginRequiredMessage ? s.apiRejectedSessionWith() : s.apiRejectedSessionWith(e.message());
  } catch (const ApiRequestException& e) {
    return s.accountDetailsLoadFailedWith(e.message());
  } catch (...) {
  }
  return s.loginFailed;
}

}  // namespace vorlix
