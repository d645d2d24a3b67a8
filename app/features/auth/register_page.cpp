#include "app/features/auth/register_page.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/auth/auth_chrome.h"
#include "app/features/auth/auth_text_field.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

constexpr char32_t kMailGlyph = 0xE10F;
constexpr char32_t kLockGlyph = 0xE10B;
constexpr char32_t kConfirmGlyph = 0xE531;   // lock-keyhole
constexpr char32_t kUserPlusGlyph = 0xE1A2;  // user-plus

const QString kTag = QStringLiteral("[register]");

// The part of an address before its first "@" (all of it when there is none), trimmed first.
QString localPart(const QString& email) {
  const QString trimmed = email.trimmed();
  const qsizetype at = trimmed.indexOf(QLatin1Char('@'));
  return at < 0 ? trimmed : trimmed.left(at);
}

bool isBlank(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

Json emailCheckBody(const std::optional<QString>& captchaToken, const QString& email) {
  Json body = Json::object();
  body["email"] = jsonString(email);
  if (captchaToken && !captchaToken->isEmpty()) body["captchaToken"] = jsonString(*captchaToken);
  return body;
}

}  // namespace

QString generatedPersonalSlug(const QString& email) {
  const QString lower = localPart(email).toLower();
  QString slug;
  slug.reserve(lower.size());
  bool inRun = false;
  for (const QChar c : lower) {
    const char16_t u = c.unicode();
    const bool kept = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
    if (kept) {
      slug.append(c);
      inRun = false;
    } else if (!inRun) {
      slug.append(QLatin1Char('-'));
      inRun = true;
    }
  }
  qsizetype start = 0;
  qsizetype end = slug.size();
  while (start < end && slug.at(start) == QLatin1Char('-')) ++start;
  while (end > start && slug.at(end - 1) == QLatin1Char('-')) --end;
  slug = slug.mid(start, end - start);
  return slug.isEmpty() ? QStringLiteral("personal") : slug;
}

QString derivedNameFromEmail(const QString& email) {
  const QString local = localPart(email);
  QString name;
  name.reserve(local.size());
  bool inRun = false;
  for (const QChar c : local) {
    const bool separator = c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-') || isBlank(c);
    if (!separator) {
      name.append(c);
      inRun = false;
    } else if (!inRun) {
      name.append(QLatin1Char(' '));
      inRun = true;
    }
  }
  name = name.trimmed();
  return name.isEmpty() ? QStringLiteral("Personal workspace") : name;
}

Json personalRegistrationMetadata(const QString& email) {
  Json metadata = Json::object();
  metadata["account_type"] = "personal";
  metadata["pending_org_name"] = jsonString(derivedNameFromEmail(email));
  metadata["pending_org_slug"] = jsonString(generatedPersonalSlug(email));
  return metadata;
}

bool isCaptchaRequiredPayload(const Json& payload) {
  if (!payload.is_object()) return false;
  const auto error = payload.find("error");
  return error != payload.end() && error->is_string() && error->get<std::string>() == "captcha_token_required";
}

const QString& RegisterPage::checkEmailPath() {
  static const QString path = QStringLiteral("/api/register/check-email");
  return path;
}

RegisterPage::RegisterPage(AuthSessionController& authSession, ApiClient& apiClient,
                           CaptchaTokenFunction captchaTokenProvider, QWidget* parent)
    : QWidget(parent),
      authSession_(authSession),
      apiClient_(apiClient),
      captchaTokenProvider_(std::move(captchaTokenProvider)) {
  setObjectName(QStringLiteral("register.page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  form_ = buildForm();
  chrome_ = new AuthChrome(QString(), QString(), form_, nullptr, QString(), false, this);
  outer->addWidget(chrome_);
  retranslate();
  // Colours follow a live theme switch instead of staying as built.
  onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "vorlix.registerPage");
  refresh();
}

RegisterPage::~RegisterPage() = default;

QWidget* RegisterPage::buildForm() {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // The fields never submit on Enter, and typing leaves the error notice alone.
  email_ = new AuthTextField(kMailGlyph, false, form);
  email_->setObjectName(QStringLiteral("register.email"));
  email_->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
  email_->setValidator([this](const QString& text) -> std::optional<QString> {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !trimmed.contains(QLatin1Char('@'))) return strings(this).invalidEmail;
    return std::nullopt;
  });
  column->addWidget(email_);

  password_ = new AuthTextField(kLockGlyph, true, form);
  password_->setObjectName(QStringLiteral("register.password"));
  password_->setValidator([this](const QString& text) -> std::optional<QString> {
    if (text.size() < 8) return strings(this).passwordTooShort;
    return std::nullopt;
  });
  column->addWidget(password_);

  confirm_ = new AuthTextField(kConfirmGlyph, true, form);
  confirm_->setObjectName(QStringLiteral("register.confirm"));
  confirm_->setValidator([this](const QString& text) -> std::optional<QString> {
    if (text != password_->text()) return strings(this).passwordsMustMatch;
    return std::nullopt;
  });
  column->addWidget(confirm_);

  errorNotice_ = new AuthNotice(QString(), LucideGlyph::circleAlert, QColor(), form);
  errorNotice_->setObjectName(QStringLiteral("register.error"));
  column->addWidget(errorNotice_);

  submitButton_ = new QPushButton(form);
  submitButton_->setObjectName(QStringLiteral("register.submit"));
  submitButton_->setAutoDefault(false);
  submitButton_->setIconSize(QSize(18, 18));
  setButtonVariant(submitButton_, ButtonVariant::filled);
  connect(submitButton_, &QPushButton::clicked, this, &RegisterPage::submit);
  column->addWidget(submitButton_);
  return form;
}

AuthNotice* RegisterPage::errorNotice() const {
  return errorNotice_ && !errorNotice_->isHidden() && !awaitingEmailVerification_ ? errorNotice_ : nullptr;
}

bool RegisterPage::event(QEvent* event) {
  // Texts and colours come from the scopes above: read them again once the page is placed.
  if (event->type() == QEvent::ParentChange) {
    retranslate();
    restyle();
    refresh();
  }
  return QWidget::event(event);
}

void RegisterPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    retranslate();
    refresh();
  } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    restyle();
  }
  QWidget::changeEvent(event);
}

void RegisterPage::retranslate() {
  const AppStrings& s = strings(this);
  if (awaitingEmailVerification_) {
    chrome_->setTitle(s.verifyEmail);
    chrome_->setSubtitle(s.verifyEmailSubtitle);
    if (verifyNotice_) verifyNotice_->setMessage(s.checkEmailToVerify);
    return;
  }
  chrome_->setTitle(s.createAccount);
  chrome_->setSubtitle(s.registerSubtitle);
  email_->setLabel(s.emailLabel);
  password_->setLabel(s.passwordLabel);
  password_->setVisibilityTooltips(s.showPassword, s.hidePassword);
  confirm_->setLabel(s.confirmPassword);
  confirm_->setVisibilityTooltips(s.showConfirmPassword, s.hideConfirmPassword);
}

void RegisterPage::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  if (verifyNotice_) verifyNotice_->setColor(theme.colors.primary);
  if (awaitingEmailVerification_) return;
  errorNotice_->setColor(theme.colors.error);
}

void RegisterPage::refresh() {
  if (!awaitingEmailVerification_) {
    const AppStrings& s = strings(this);
    errorNotice_->setMessage(error_.value_or(QString()));
    errorNotice_->setVisible(error_.has_value());
    submitButton_->setText(submitting_ ? s.creatingAccount : s.createAccount);
    setButtonProgress(submitButton_, submitting_, AppIcon::icon(kUserPlusGlyph));
    submitButton_->setEnabled(!submitting_);
  }
  emit stateChanged();
}

bool RegisterPage::validateForm() {
  const bool emailValid = email_->validate();
  const bool passwordValid = password_->validate();
  const bool confirmValid = confirm_->validate();
  return emailValid && passwordValid && confirmValid;
}

void RegisterPage::showEmailVerification() {
  awaitingEmailVerification_ = true;
  verifyNotice_ = new AuthNotice(QString(), kMailGlyph, themeOf(this).colors.primary);
  verifyNotice_->setObjectName(QStringLiteral("register.verify-email"));
  chrome_->setChild(verifyNotice_);
  form_ = nullptr;
  email_ = nullptr;
  password_ = nullptr;
  confirm_ = nullptr;
  errorNotice_ = nullptr;
  submitButton_ = nullptr;
  retranslate();
  restyle();
}

void RegisterPage::submit() { launch(runSubmit(), kTag); }

QCoro::Task<void> RegisterPage::runSubmit() {
  if (awaitingEmailVerification_ || !validateForm() || submitting_) co_return;
  QPointer<RegisterPage> self(this);
  const QString email = email_->text().trimmed();
  const QString password = password_->text();
  error_.reset();
  submitting_ = true;
  refresh();
  std::exception_ptr failure;
  try {
    co_await registerAccount(email, password);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ApiRequestException& e) {
      error_ = registrationErrorMessage(e);
    } catch (...) {
      // Hosted-auth failures included: their texts are not for this page.
      error_ = strings(this).registrationFailed;
    }
  }
  submitting_ = false;
  refresh();
}

QCoro::Task<void> RegisterPage::registerAccount(QString email, QString password) {
  QPointer<RegisterPage> self(this);
  AuthSessionController* session = &authSession_;
  const std::optional<QString> token = co_await checkEmailAvailability(email);
  if (!self) co_return;
  if (!token && error_) co_return;  // the platform wants a captcha and none was given
  const Json metadata = personalRegistrationMetadata(email);
  const AuthSignUpResult result = co_await session->signUpPersonal(token, email, metadata, password);
  if (!self) co_return;
  if (!result.session) {
    showEmailVerification();
    co_return;
  }
  co_await session->loadProfile();
  if (!self) co_return;
  if (Navigator* navigator = Navigator::maybeOf(this)) {
    while (navigator->canPop()) navigator->pop();
  }
}

QCoro::Task<std::optional<QString>> RegisterPage::checkEmailAvailability(QString email) {
  QPointer<RegisterPage> self(this);
  bool captchaRequired = false;
  try {
    co_await postEmailCheck(captchaToken_, email);
  } catch (const ApiRequestException& e) {
    if (!isCaptchaRequiredPayload(e.payload())) throw;
    captchaRequired = true;
  }
  if (!self) co_return std::nullopt;
  if (!captchaRequired) co_return captchaToken_;

  std::optional<QString> answer;
  if (captchaTokenProvider_) {
    CaptchaTokenFunction provider = captchaTokenProvider_;
    QCoro::Task<std::optional<QString>> pending = provider();
    answer = co_await std::move(pending);
  }
  if (!self) co_return std::nullopt;
  const QString token = answer.value_or(QString()).trimmed();
  if (token.isEmpty()) {
    error_ = strings(this).registrationCaptchaRequired;
    co_return std::nullopt;
  }
  captchaToken_ = token;
  co_await postEmailCheck(token, email);
  co_return token;
}

QCoro::Task<void> RegisterPage::postEmailCheck(std::optional<QString> captchaToken, QString email) {
  ApiClient* api = &apiClient_;
  const Json body = emailCheckBody(captchaToken, email);
  co_await api->post(checkEmailPath(), body);
}

QString RegisterPage::registrationErrorMessage(const ApiRequestException& failure) const {
  const Json& body = failure.payload();
  if (!body.is_object()) return failure.message();
  if (isCaptchaRequiredPayload(body)) return strings(this).registrationCaptchaRequired;
  const auto reason = body.find("reason");
  if (reason != body.end() && reason->is_string() && !reason->get<std::string>().empty()) {
    return jsonToQString(*reason);
  }
  return failure.message();
}

}  // namespace vorlix
