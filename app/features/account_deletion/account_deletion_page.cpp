#include "app/features/account_deletion/account_deletion_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/account_deletion/account_deletion_service.h"
#include "app/platform/page_body.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/url_launcher.h"
#include "app/platform/url_launcher.h"

namespace vorlix {

namespace accountdeletion {

QString statusLabel(const AppStrings& s, AccountDeletionStatus status) {
  auto t = [&](const char16_t* en, const char16_t* zh) { return pickText(s, QStringView(en), QStringView(zh)); };
  switch (status) {
    case AccountDeletionStatus::pendingEmailVerification: return t(u"Waiting for email verification", u"等待邮箱验证");
    case AccountDeletionStatus::userActionRequired: return t(u"Action required before deletion", u"删除前需要完成操作");
    case AccountDeletionStatus::adminReviewRequired: return t(u"Waiting for administrator review", u"等待管理员复核");
    case AccountDeletionStatus::coolingOff:
      return t(u"Deletion scheduled — cancellation window active", u"删除已安排，当前仍可取消");
    case AccountDeletionStatus::approved: return t(u"Deletion approved", u"删除申请已批准");
    case AccountDeletionStatus::processing: return t(u"Deletion in progress", u"正在删除账号");
    case AccountDeletionStatus::partiallyFailed:
      return t(u"Deletion delayed — contact support for an update", u"删除暂时延迟，请联系支持团队了解进度");
    case AccountDeletionStatus::completed:
    case AccountDeletionStatus::completedWithRetention: return t(u"Deletion completed", u"删除已完成");
    case AccountDeletionStatus::canceled: return t(u"Deletion request canceled", u"删除申请已取消");
    case AccountDeletionStatus::expired: return t(u"Deletion request expired", u"删除申请已过期");
    case AccountDeletionStatus::rejected:
    case AccountDeletionStatus::unknown: break;
  }
  return t(u"Deletion request could not be completed", u"删除申请无法完成");
}

bool canCancel(AccountDeletionStatus status) {
  switch (status) {
    case AccountDeletionStatus::pendingEmailVerification:
    case AccountDeletionStatus::userActionRequired:
    case AccountDeletionStatus::adminReviewRequired:
    case AccountDeletionStatus::coolingOff:
    case AccountDeletionStatus::approved: return true;
    default: return false;
  }
}

QString blockerLabel(const AppStrings& s, const AccountDeletionIssue& issue) {
  if (issue.code == QLatin1String("sole_organization_admin")) {
    return s.accountDeletionSoleAdminBlocker(issue.scopeName.value_or(QString()));
  }
  if (issue.scopeName && !issue.scopeName->isEmpty()) return *issue.scopeName + QStringLiteral(": ") + issue.code;
  return issue.code;
}

std::optional<QString> apiErrorCode(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  if (const auto error = payload.find("error"); error != payload.end()) {
    if (error->is_string()) return QString::fromStdString(error->get<std::string>());
    if (error->is_object()) {
      if (const auto code = error->find("code"); code != error->end() && code->is_string()) {
        return QString::fromStdString(code->get<std::string>());
      }
    }
  }
  if (const auto code = payload.find("code"); code != payload.end() && code->is_string()) {
    return QString::fromStdString(code->get<std::string>());
  }
  return std::nullopt;
}

QString formatDateTime(const QDateTime& at, const QLocale& locale) {
  const QDateTime local = at.toLocalTime();
  const bool chinese = locale.language() == QLocale::Chinese;
  return locale.toString(local.date(), chinese ? QStringLiteral("yyyy年M月d日") : QStringLiteral("MMM d, yyyy")) +
         QLatin1Char(' ') + locale.toString(local.time(), chinese ? QStringLiteral("HH:mm") : QStringLiteral("h:mm AP"));
}

}  // namespace accountdeletion

namespace {

using labels::styledLabel;

// Lucide glyphs.
constexpr char32_t kWarningGlyph = 0xE193;  // triangle-alert
constexpr char32_t kBillingGlyph = 0xE3D3;  // receipt
constexpr char32_t kWorkspaceGlyph = 0xE19F;  // user
constexpr char32_t kShieldGlyph = 0xE158;   // shield
constexpr char32_t kInfoGlyph = 0xE0F9;     // info
constexpr char32_t kLinkGlyph = 0xE0B9;     // external-link
constexpr char32_t kStatusGlyph = 0xE1F5;   // history
constexpr char32_t kRetryGlyph = 0xE145;    // refresh-cw
constexpr char32_t kMailGlyph = 0xE038;     // activity

constexpr int kColumnWidth = 720;

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QColor faded(QColor color, double alpha) {
  color.setAlphaF(float(alpha));
  return color;
}

QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A flat rounded panel around its content.
QFrame* sectionCard(const QString& name, const ColorRoles& c, std::optional<QColor> background = std::nullopt,
                    std::optional<QColor> border = std::nullopt) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
                           .arg(name, rgba(background.value_or(c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface)),
                                rgba(border.value_or(c.outlineVariant))));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  return frame;
}

QWidget* sectionHeading(char32_t glyph, const QString& title, const QString& subtitle, const DrevikAppTheme& theme,
                        std::optional<QColor> iconColor = std::nullopt) {
  const ColorRoles& c = theme.colors;
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = labels::glyphLabel(glyph, iconColor.value_or(c.secondary), 22);
  icon->setAccessibleName(QString());
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  TextStyle bold = theme.text.titleSmall;
  bold.weight = 700;
  auto* top = styledLabel(title, bold, c.onSurface);
  top->setObjectName(QStringLiteral("title"));
  top->setWordWrap(true);
  texts->addWidget(top);
  if (!subtitle.isEmpty()) {
    auto* below = styledLabel(subtitle, theme.text.bodySmall, labels::mutedTextColor(c));
    below->setObjectName(QStringLiteral("subtitle"));
    below->setWordWrap(true);
    texts->addWidget(below);
  }
  row->addLayout(texts, 1);
  return box;
}

QWidget* bulletLine(const QString& value, const DrevikAppTheme& theme) {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("bullet-line"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(styledLabel(QStringLiteral("•"), theme.text.bodyMedium, theme.colors.onSurface), 0, Qt::AlignTop);
  auto* label = styledLabel(value, theme.text.bodyMedium, theme.colors.onSurface);
  label->setObjectName(QStringLiteral("text"));
  label->setWordWrap(true);
  row->addWidget(label, 1);
  return line;
}

}  // namespace

AccountDeletionPage::AccountDeletionPage(AccountDeletionService& service, AuthSessionController& authSession,
                                         QUrl privacyPolicyUri, AccountDeletionPageOptions options, QWidget* parent)
    : QWidget(parent),
      service_(service),
      authSession_(authSession),
      privacyPolicyUri_(std::move(privacyPolicyUri)),
      options_(options) {
  setObjectName(QStringLiteral("account-deletion-page"));
  deletionUserId_ = authSession_.userId();
  body_ = std::make_unique<PageBody>(this);
  confirmation_ = new QLineEdit;
  confirmation_->setObjectName(QStringLiteral("account-deletion-email"));
  confirmation_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  // Typing changes only whether the request can be sent.
  connect(confirmation_, &QLineEdit::textChanged, this, [this] {
    if (auto* submit = findChild<QPushButton*>(QStringLiteral("account-deletion-submit"))) {
      submit->setEnabled(requestReady() && !busy_);
    }
  });
  // A change of user or organisation only redraws.
  connect(&authSession_, &AuthSessionController::changed, this, [this] { rebuild(); });
  refresh_ = new RefreshShortcut(this, [this] { return loadOverview(); });
  rebuild();
  launch(loadOverview(), QStringLiteral("[account-deletion]"));
}

AccountDeletionPage::~AccountDeletionPage() {
  if (confirmation_ && !confirmation_->parent()) delete confirmation_;
}

void AccountDeletionPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

QString AccountDeletionPage::accountEmail() const {
  const std::optional<AuthUser>& user = authSession_.user();
  return user && user->email ? user->email->trimmed() : QString();
}

bool AccountDeletionPage::usesSso() const { return overview_ && !overview_->oauthProviders.isEmpty(); }

bool AccountDeletionPage::requestReady() const {
  if (!overview_) return false;
  const AccountDeletionEligibility& eligibility = overview_->eligibility;
  const std::optional<QString> user = authSession_.userId();
  if (user != deletionUserId_) return false;
  if (usesSso()) {
    if (!reauthChallenge_ || user != reauthUserId_ || authSession_.accessToken() == reauthAccessToken_) return false;
  } else {
    const QString email = accountEmail();
    if (email.isEmpty() || confirmation_->text().trimmed().toLower() != email.toLower()) return false;
  }
  if (!irreversibleAfterProcessing_ || !billingReviewed_ || !retentionReviewed_ || !personalWorkspaceReviewed_) return false;
  if (!eligibility.businessOrganizations.isEmpty() && !businessOrganizationsReviewed_) return false;
  for (const AccountDeletionBusinessOrganization& org : eligibility.businessOrganizations) {
    const auto action = dispositions_.constFind(org.id);
    if (action == dispositions_.constEnd()) return false;
    if (*action == AccountDeletionOrganizationAction::transferAdmin) {
      const QString target = transferTargets_.value(org.id);
      bool known = false;
      for (const AccountDeletionTransferCandidate& c : org.transferCandidates) known = known || (!target.isNull() && c.userId == target);
      if (!known) return false;
    }
  }
  return eligibility.blockers.isEmpty();
}

QCoro::Task<void> AccountDeletionPage::loadOverview() {
  QPointer<AccountDeletionPage> self(this);
  loading_ = true;
  error_.reset();
  rebuild();
  std::optional<AccountDeletionOverview> result;
  try {
    result = co_await service_.loadOverview();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (result) {
    overview_ = std::move(result);
    emailSent_ = false;
    // Choices of organisations no longer listed go.
    QStringList listed;
    for (const AccountDeletionBusinessOrganization& org : overview_->eligibility.businessOrganizations) listed.append(org.id);
    for (const QString& id : dispositions_.keys()) {
      if (!listed.contains(id)) dispositions_.remove(id);
    }
    for (const QString& id : transferTargets_.keys()) {
      if (!listed.contains(id)) transferTargets_.remove(id);
    }
  } else {
    error_ = text(this, u"Could not check whether this account is ready for deletion.", u"无法检查当前账号是否满足删除条件。");
  }
  loading_ = false;
  rebuild();
}

QCoro::Task<void> AccountDeletionPage::requestDeletion() {
  if (!overview_ || !requestReady() || busy_) co_return;
  QPointer<AccountDeletionPage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  const AccountDeletionEligibility eligibility = overview_->eligibility;
  const QString confirmation = usesSso() ? QStringLiteral("sso:") + reauthChallenge_.value_or(QString()) : confirmation_->text();
  AccountDeletionAcknowledgements acks{irreversibleAfterProcessing_, billingReviewed_, retentionReviewed_,
                                       personalWorkspaceReviewed_, businessOrganizationsReviewed_};
  QList<AccountDeletionOrganizationDisposition> dispositions;
  for (const AccountDeletionBusinessOrganization& org : eligibility.businessOrganizations) {
    AccountDeletionOrganizationDisposition d;
    d.organizationId = org.id;
    d.action = dispositions_.value(org.id);
    if (d.action == AccountDeletionOrganizationAction::transferAdmin) d.targetUserId = transferTargets_.value(org.id);
    dispositions.append(d);
  }
  const QString locale = strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en");
  std::optional<AccountDeletionRequestSummary> summary;
  std::optional<QString> failure;
  try {
    summary = co_await service_.requestDeletion(acks, confirmation, dispositions, locale, eligibility.policyVersion);
  } catch (const std::logic_error&) {
    throw;
  } catch (const ApiRequestException& error) {
    const std::optional<QString> code = accountdeletion::apiErrorCode(error.payload());
    failure = code == QStringLiteral("account_deletion_reauthentication_required")
                  ? QStringLiteral("reauth")
                  : code == QStringLiteral("rate_limited") ? QStringLiteral("rate") : QStringLiteral("other");
  } catch (const std::exception&) {
    failure = QStringLiteral("other");
  }
  if (!self) co_return;
  if (summary) {
    overview_->activeRequest = summary;
    emailSent_ = summary->status == AccountDeletionStatus::pendingEmailVerification;
  } else if (failure == QStringLiteral("reauth")) {
    error_ = text(this, u"Verification is incomplete or expired. Sign in again to the same account before submitting.",
                  u"身份验证未完成或已过期，请重新登录同一个账号后再提交。");
  } else if (failure == QStringLiteral("rate")) {
    error_ = text(this, u"A confirmation email was sent recently. Wait a minute and try again.",
                  u"确认邮件刚刚已经发送，请等待一分钟后再试。");
  } else {
    error_ = text(this, u"Could not create the deletion request. Please try again.", u"无法创建删除申请，请重试。");
  }
  busy_ = false;
  rebuild();
}

QCoro::Task<void> AccountDeletionPage::reauthenticate(QuickLoginProvider provider) {
  if (busy_) co_return;
  QPointer<AccountDeletionPage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  if (authSession_.userId() != deletionUserId_) {
    // Signed in as someone else: only help back to the original account.
    reauthChallenge_.reset();
    reauthUserId_.reset();
    reauthAccessToken_.reset();
    launch([](AuthSessionController* session, QuickLoginProvider p) -> QCoro::Task<void> {
      co_await session->signInWithOAuth(p);
    }(&authSession_, provider), QStringLiteral("[account-deletion]"));
    busy_ = false;
    rebuild();
    co_return;
  }
  const std::optional<QString> token = authSession_.accessToken();
  bool failed = false;
  std::optional<QString> challenge;
  try {
    challenge = co_await service_.createReauthChallenge();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!self) co_return;
  if (challenge) {
    reauthChallenge_ = challenge;
    reauthUserId_ = authSession_.userId();
    reauthAccessToken_ = token;
    rebuild();
    bool started = false;
    try {
      started = co_await authSession_.signInWithOAuth(provider);
    } catch (const std::logic_error&) {
      throw;
    } catch (const std::exception&) {
      started = false;
    }
    if (!self) co_return;
    failed = !started;
  }
  if (failed) {
    reauthChallenge_.reset();
    reauthUserId_.reset();
    reauthAccessToken_.reset();
    error_ = text(this, u"Verification is incomplete or expired. Sign in again to the same account before submitting.",
                  u"身份验证未完成或已过期，请重新登录同一个账号后再提交。");
  }
  busy_ = false;
  rebuild();
}

void AccountDeletionPage::resetAcknowledgements() {
  irreversibleAfterProcessing_ = billingReviewed_ = retentionReviewed_ = personalWorkspaceReviewed_ =
      businessOrganizationsReviewed_ = false;
  dispositions_.clear();
  transferTargets_.clear();
}

QCoro::Task<void> AccountDeletionPage::cancelRequest() {
  if (!overview_ || !overview_->activeRequest || busy_) co_return;
  QPointer<AccountDeletionPage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  const QString id = overview_->activeRequest->id;
  bool ok = false;
  try {
    co_await service_.cancelRequest(id);
    ok = true;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (ok) {
    overview_->activeRequest.reset();
    emailSent_ = false;
    confirmation_->clear();
    resetAcknowledgements();
    AppToast::show(this, text(this, u"The deletion request was canceled.", u"删除申请已取消。"), AppToastTone::success);
  } else {
    error_ = text(this, u"Could not cancel the deletion request.", u"无法取消删除申请。");
  }
  busy_ = false;
  rebuild();
}

QCoro::Task<void> AccountDeletionPage::resendVerificationEmail() {
  if (!overview_ || !overview_->activeRequest || busy_) co_return;
  QPointer<AccountDeletionPage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  const QString id = overview_->activeRequest->id;
  std::optional<AccountDeletionRequestSummary> summary;
  bool rateLimited = false;
  try {
    summary = co_await service_.resendVerificationEmail(id);
  } catch (const std::logic_error&) {
    throw;
  } catch (const ApiRequestException& error) {
    rateLimited = accountdeletion::apiErrorCode(error.payload()) == QStringLiteral("rate_limited");
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (summary) {
    overview_->activeRequest = summary;
    emailSent_ = true;
  } else if (rateLimited) {
    error_ = text(this, u"A confirmation email was sent recently. Wait a minute and try again.",
                  u"确认邮件刚刚已经发送，请等待一分钟后再试。");
  } else {
    error_ = text(this, u"Could not send the verification email. Please resend it.", u"验证邮件发送失败，请重新发送。");
  }
  busy_ = false;
  rebuild();
}

void AccountDeletionPage::openPrivacyPolicy() {
  static SystemUrlLauncher system;
  UrlLauncher& launcher = options_.urlLauncher ? *options_.urlLauncher : static_cast<UrlLauncher&>(system);
  if (!openWebLink(launcher, privacyPolicyUri_.toString())) {
    AppToast::show(this, text(this, u"Could not open the link.", u"无法打开链接。"), AppToastTone::error);
  }
}

void AccountDeletionPage::rebuild() {
  body_->appBar()->setTitle(text(this, u"Delete account", u"删除账号"));
  // The e-mail field lives on; it leaves the old content before that goes.
  confirmation_->setParent(nullptr);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("account-deletion-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QWidget;
  auto* centre = new QHBoxLayout(outer);
  centre->setContentsMargins(16, 16, 16, 24);
  QWidget* body = buildBody();
  body->setMaximumWidth(kColumnWidth);
  centre->addWidget(body, 1, Qt::AlignTop | Qt::AlignHCenter);
  scroll->setWidget(outer);
  body_->replace(scroll, scroll);
}

QWidget* AccountDeletionPage::buildBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("account-deletion-column"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  if (loading_ && !overview_) {
    auto* ring = new ProgressSpinner(36);
    ring->setObjectName(QStringLiteral("account-deletion-loading"));
    ring->setAccessibleName(text(this, u"Checking billing, workspaces, and account ownership", u"正在检查账单、工作区和账号所有权"));
    column->addWidget(ring, 0, Qt::AlignCenter);
    return body;
  }
  if (!overview_) {
    auto* failure = new QWidget;
    failure->setObjectName(QStringLiteral("account-deletion-load-failure"));
    auto* f = new QVBoxLayout(failure);
    f->addWidget(labels::glyphLabel(kWarningGlyph, c.error, 32), 0, Qt::AlignHCenter);
    auto* message = styledLabel(error_.value_or(text(this, u"Could not check whether this account is ready for deletion.",
                                                    u"无法检查当前账号是否满足删除条件。")),
                                theme.text.bodyMedium, c.onSurface);
    message->setObjectName(QStringLiteral("account-deletion-load-failure-message"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    f->addWidget(message);
    auto* retry = new QPushButton(AppIcon::icon(kRetryGlyph), s.retry);
    retry->setObjectName(QStringLiteral("account-deletion-retry"));
    setButtonVariant(retry, ButtonVariant::outlined);
    connect(retry, &QPushButton::clicked, this, [this] { launch(loadOverview(), QStringLiteral("[account-deletion]")); });
    f->addWidget(retry, 0, Qt::AlignHCenter);
    column->addWidget(failure);
    return body;
  }
  const AccountDeletionEligibility& e = overview_->eligibility;
  TextStyle headline = theme.text.headlineSmall;
  column->addWidget(styledLabel(text(this, u"Request account deletion", u"申请删除账号"), headline, c.onSurface));
  auto* lead = styledLabel(text(this,
                                u"Review how your account, billing, and workspaces will be handled. You will verify the "
                                u"request from your account email; opening this page deletes nothing.",
                                u"查看账号、账单与工作区的处理方式。提交后还需通过账号邮箱验证，打开此页面不会删除任何数据。"),
                           theme.text.bodyMedium, labels::mutedTextColor(c));
  lead->setWordWrap(true);
  column->addWidget(lead);

  auto addCard = [&](QFrame* card, QWidget* heading) {
    static_cast<QVBoxLayout*>(card->layout())->addWidget(heading);
    column->addWidget(card);
    return static_cast<QVBoxLayout*>(card->layout());
  };
  addCard(sectionCard(QStringLiteral("account-deletion-irreversible"), c, faded(c.errorContainer, 0.28), faded(c.error, 0.4)),
          sectionHeading(kWarningGlyph, text(this, u"Deletion is irreversible once processing starts", u"开始处理后将无法恢复"),
                         text(this,
                              u"You have seven days after identity verification to cancel. Personal workspaces and "
                              u"personal data will then enter the deletion process. Limited billing, security, or legally "
                              u"required records may be retained with restricted use.",
                              u"身份验证后有 7 天可以取消。之后个人工作区和个人数据将进入删除流程；因账单、安全或法律义务必须保留的记录会受到限制，不再用于普通产品用途。"),
                         theme, c.error));
  QVBoxLayout* billing = addCard(
      sectionCard(QStringLiteral("account-deletion-billing"), c),
      sectionHeading(kBillingGlyph, text(this, u"Billing and subscriptions", u"账单与订阅"),
                     s.accountDeletionBillingSummary(e.billing.activeSubscriptions, e.billing.pastDueSubscriptions,
                                                     e.billing.balanceUsd),
                     theme));
  auto* stores = styledLabel(text(this,
                                  u"Deleting your Vorlix account does not automatically cancel Apple App Store or Google "
                                  u"Play renewals. Cancel them in the relevant store first to prevent further charges.",
                                  u"删除 Vorlix 账号不会自动取消 Apple App Store 或 Google Play 的自动续费。请先在对应商店取消，以免继续扣费。"),
                             theme.text.bodySmall, labels::mutedTextColor(c));
  stores->setWordWrap(true);
  billing->addWidget(stores);
  addCard(sectionCard(QStringLiteral("account-deletion-workspaces"), c),
          sectionHeading(kWorkspaceGlyph, text(this, u"Workspaces", u"工作区"),
                         s.accountDeletionWorkspaceSummary(e.personalWorkspaces.size(), e.membershipOnlyOrganizationCount()),
                         theme));
  if (!e.personalWorkspaces.isEmpty()) {
    QVBoxLayout* list = addCard(
        sectionCard(QStringLiteral("account-deletion-personal-workspaces"), c),
        sectionHeading(kWorkspaceGlyph, text(this, u"Personal workspaces to be deleted", u"将删除的个人工作区"),
                       text(this,
                            u"Your profile, chats, uploads, generated content, and data owned by these personal "
                            u"workspaces will be included in the deletion process.",
                            u"你的个人资料、对话、上传内容、生成内容和这些个人工作区拥有的数据将纳入删除流程。"),
                       theme));
    for (const AccountDeletionOrganization& w : e.personalWorkspaces) list->addWidget(bulletLine(w.name, theme));
  }
  if (e.membershipOnlyOrganizationCount() > 0) {
    addCard(sectionCard(QStringLiteral("account-deletion-shared"), c),
            sectionHeading(kWorkspaceGlyph, text(this, u"Other shared organizations", u"其他共享组织"),
                           text(this,
                                u"Your membership will be removed. The organizations and their data remain available to "
                                u"other members.",
                                u"你的成员身份将被移除；组织及其拥有的数据会继续向其他成员开放。"),
                           theme));
  }
  if (!overview_->activeRequest && !e.businessOrganizations.isEmpty()) column->addWidget(buildBusinessOrganizations(e));
  if (!e.blockers.isEmpty()) {
    QVBoxLayout* blockers = addCard(
        sectionCard(QStringLiteral("account-deletion-blockers"), c,
                    faded(c.tertiary.isValid() ? c.tertiary : c.secondary, 0.5)),
        sectionHeading(kWarningGlyph, text(this, u"Action required before deletion", u"删除前需要完成操作"), {}, theme));
    for (const AccountDeletionIssue& issue : e.blockers) {
      auto* line = bulletLine(accountdeletion::blockerLabel(s, issue), theme);
      line->setObjectName(QStringLiteral("account-deletion-blocker"));
      blockers->addWidget(line);
    }
  }
  QVBoxLayout* retention = addCard(
      sectionCard(QStringLiteral("account-deletion-retention"), c),
      sectionHeading(kShieldGlyph, text(this, u"Data deletion and limited retention", u"数据删除与有限保留"),
                     text(this,
                          u"Personal data associated with the account is deleted or anonymized when no lawful basis for "
                          u"retention remains. Minimal billing, fraud-prevention, security, dispute, or legally required "
                          u"records may be retained for restricted purposes.",
                          u"与账号关联且无继续保留依据的个人数据将被删除或匿名化。账单、反欺诈、安全、争议处理或法律要求的最少记录可能按限制用途继续保留。"),
                     theme));
  auto* policy = new QPushButton(AppIcon::icon(kLinkGlyph), text(this, u"View Privacy Policy", u"查看隐私政策"));
  policy->setObjectName(QStringLiteral("account-deletion-privacy"));
  setButtonVariant(policy, ButtonVariant::text);
  connect(policy, &QPushButton::clicked, this, [this] { openPrivacyPolicy(); });
  retention->addWidget(policy, 0, Qt::AlignLeft);
  if (error_) {
    auto* inlineError = styledLabel(*error_, theme.text.bodyMedium, c.onErrorContainer);
    inlineError->setObjectName(QStringLiteral("account-deletion-error"));
    inlineError->setWordWrap(true);
    inlineError->setAccessibleName(*error_);
    inlineError->setAccessibleDescription(QStringLiteral("alert"));
    inlineError->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; padding: 12px; }")
                                   .arg(c.errorContainer.name(QColor::HexArgb)));
    column->addWidget(inlineError);
  }
  column->addWidget(overview_->activeRequest ? buildStatus(*overview_->activeRequest) : buildForm(e));
  return body;
}

QWidget* AccountDeletionPage::buildBusinessOrganizations(const AccountDeletionEligibility& e) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QFrame* card = sectionCard(QStringLiteral("account-deletion-business"), c);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(sectionHeading(kShieldGlyph, text(this, u"Business organizations you administer", u"你管理的业务组织"),
                                   text(this,
                                        u"For each business organization, transfer administrator access or close the "
                                        u"organization. The choice is rechecked after identity verification.",
                                        u"请为每个业务组织选择转交管理员或关闭组织。系统会在身份验证后再次校验。"),
                                   theme));
  for (qsizetype i = 0; i < e.businessOrganizations.size(); ++i) {
    const AccountDeletionBusinessOrganization& org = e.businessOrganizations.at(i);
    if (i > 0) {
      auto* line = new QFrame;
      line->setFixedHeight(1);
      line->setStyleSheet(QStringLiteral("background: %1;").arg(c.outlineVariant.name(QColor::HexArgb)));
      layout->addWidget(line);
    }
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("account-deletion-org-") + org.id);
    auto* b = new QVBoxLayout(block);
    b->setContentsMargins(0, 4, 0, 4);
    TextStyle bold = theme.text.bodyLarge;
    bold.weight = 700;
    b->addWidget(styledLabel(org.name, bold, c.onSurface));
    const auto chosen = dispositions_.constFind(org.id);
    auto* group = new QButtonGroup(block);
    auto addRadio = [&](AccountDeletionOrganizationAction action, const QString& title, const QString& detail,
                        bool enabled, const QColor& color) {
      auto* radio = new QRadioButton(title);
      radio->setObjectName(action == AccountDeletionOrganizationAction::transferAdmin ? QStringLiteral("transfer")
                                                                                      : QStringLiteral("close"));
      radio->setChecked(chosen != dispositions_.constEnd() && *chosen == action);
      radio->setEnabled(enabled);
      QPalette palette = radio->palette();
      palette.setColor(QPalette::WindowText, color);
      radio->setPalette(palette);
      group->addButton(radio);
      const QString id = org.id;
      connect(radio, &QRadioButton::clicked, this, [this, id, action] {
        if (busy_) return;
        dispositions_.insert(id, action);
        if (action != AccountDeletionOrganizationAction::transferAdmin) transferTargets_.remove(id);
        rebuild();
      });
      b->addWidget(radio);
      auto* note = styledLabel(detail, theme.text.bodySmall, labels::mutedTextColor(c));
      note->setWordWrap(true);
      note->setContentsMargins(26, 0, 0, 0);
      b->addWidget(note);
    };
    addRadio(AccountDeletionOrganizationAction::transferAdmin, text(this, u"Transfer administrator access", u"转交管理员权限"),
             text(this,
                  u"Preserve the organization and its data, make the selected member an administrator, then remove your "
                  u"membership.",
                  u"保留组织及其数据，将选定成员设为管理员，然后移除你的成员身份。"),
             !busy_ && !org.transferCandidates.isEmpty(), c.onSurface);
    if (chosen != dispositions_.constEnd() && *chosen == AccountDeletionOrganizationAction::transferAdmin) {
      auto* field = new ModalSelectField;
      field->setObjectName(QStringLiteral("account-deletion-transfer-") + org.id);
      field->setModalKey(QStringLiteral("account-deletion-transfer-modal-") + org.id);
      field->setLabel(text(this, u"New administrator", u"新管理员"));
      QList<ModalSelectOption> options;
      for (const AccountDeletionTransferCandidate& candidate : org.transferCandidates) {
        options.append(ModalSelectOption(candidate.userId, candidate.label()));
      }
      field->setOptions(std::move(options));
      field->setValue(transferTargets_.contains(org.id) ? QVariant(transferTargets_.value(org.id)) : QVariant());
      const QString id = org.id;
      if (!busy_) {
        field->setOnChanged([this, id](const QVariant& value) {
          transferTargets_.insert(id, value.toString());
          rebuild();
        });
      }
      b->addWidget(field);
    }
    if (org.transferCandidates.isEmpty()) {
      auto* none = styledLabel(text(this,
                                    u"No other member can receive administrator access. Add a member first or close the "
                                    u"organization.",
                                    u"没有其他成员可接收管理员权限。请先添加成员，或选择关闭组织。"),
                               theme.text.bodySmall, labels::mutedTextColor(c));
      none->setObjectName(QStringLiteral("no-candidates"));
      none->setWordWrap(true);
      b->addWidget(none);
    }
    addRadio(AccountDeletionOrganizationAction::closeOrganization, text(this, u"Close the entire organization", u"关闭整个组织"),
             text(this,
                  u"The organization and organization-owned data will enter the deletion process. This affects every "
                  u"member.",
                  u"组织及其拥有的数据将进入删除流程。这会影响所有成员。"),
             !busy_, c.error);
    layout->addWidget(block);
  }
  return card;
}

QWidget* AccountDeletionPage::buildForm(const AccountDeletionEligibility& e) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QFrame* card = sectionCard(QStringLiteral("account-deletion-form"), c);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(sectionHeading(kMailGlyph, text(this, u"Confirm the deletion request", u"确认提交删除申请"),
                                   text(this,
                                        u"Confirm each item and enter your account email. We will send a single-use "
                                        u"verification link that expires in 30 minutes.",
                                        u"逐项确认后输入账号邮箱。系统会发送一封 30 分钟内有效的一次性验证邮件。"),
                                   theme));
  auto tile = [&](const QString& name, bool& flag, const QString& label) {
    auto* box = new QCheckBox(label);
    box->setObjectName(name);
    box->setChecked(flag);
    box->setEnabled(!busy_);
    connect(box, &QCheckBox::toggled, this, [this, &flag](bool on) {
      flag = on;
      rebuild();
    });
    layout->addWidget(box);
  };
  tile(QStringLiteral("account-deletion-ack-irreversible"), irreversibleAfterProcessing_,
       text(this, u"I understand that the account and deleted data cannot be recovered after processing starts.",
            u"我了解开始处理后，账号及已删除数据无法恢复。"));
  tile(QStringLiteral("account-deletion-ack-billing"), billingReviewed_,
       text(this, u"I reviewed subscriptions, final charges, balances, and store renewal behavior.",
            u"我已查看订阅、最终费用、余额及商店自动续费说明。"));
  tile(QStringLiteral("account-deletion-ack-retention"), retentionReviewed_,
       text(this, u"I understand that limited billing, security, or legal records may be retained for restricted purposes.",
            u"我了解部分账单、安全或法律记录可能按限制用途保留。"));
  tile(QStringLiteral("account-deletion-ack-workspaces"), personalWorkspaceReviewed_,
       text(this, u"I understand how personal and shared workspace data will be handled.",
            u"我了解个人工作区和共享组织数据的处理方式。"));
  if (!e.businessOrganizations.isEmpty()) {
    tile(QStringLiteral("account-deletion-ack-business"), businessOrganizationsReviewed_,
         text(this, u"I confirmed the transfer or closure choice for every business organization I administer.",
              u"我已确认所管理业务组织的转交或关闭方式。"));
  }
  const bool sso = usesSso();
  if (sso) {
    auto* explain = styledLabel(text(this,
                                     u"Sign in again to the same account using your original provider. No original email "
                                     u"is required. Then confirm your deletion request. You can still cancel during the "
                                     u"seven-day cooling-off period.",
                                     u"请使用原登录方式重新登录同一个账号以验证身份，无需提供原始邮箱。验证后确认提交删除申请，仍可在七天冷静期内取消。"),
                                theme.text.bodyMedium, c.onSurface);
    explain->setWordWrap(true);
    layout->addWidget(explain);
    auto* buttons = new QWidget;
    auto* flow = new FlowLayout(buttons, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    for (QuickLoginProvider provider : {QuickLoginProvider::google, QuickLoginProvider::apple, QuickLoginProvider::github}) {
      const QString name = quickLoginProviderId(provider);
      if (!overview_->oauthProviders.contains(name)) continue;
      auto* button = new QPushButton(text(this, u"Sign in again", u"重新登录验证") + QStringLiteral(" · ") + name.toLower());
      button->setObjectName(QStringLiteral("account-deletion-reauth-") + name);
      setButtonVariant(button, ButtonVariant::outlined);
      button->setEnabled(!busy_);
      connect(button, &QPushButton::clicked, this,
              [this, provider] { launch(reauthenticate(provider), QStringLiteral("[account-deletion]")); });
      flow->addWidget(button);
    }
    layout->addWidget(buttons);
    if (reauthChallenge_) {
      auto* held = styledLabel(authSession_.userId() == reauthUserId_
                                   ? text(this,
                                          u"Return here after signing in and confirm submission. Verification expires in "
                                          u"ten minutes.",
                                          u"完成登录后返回此页，再确认提交。验证有效期为十分钟。")
                                   : text(this, u"You signed in to a different account. Sign in again to the original account.",
                                          u"登录的账号与申请删除的账号不同，请重新登录原账号。"),
                               theme.text.bodySmall, c.onSurface);
      held->setObjectName(QStringLiteral("account-deletion-challenge"));
      held->setWordWrap(true);
      layout->addWidget(held);
    }
  } else {
    layout->addWidget(styledLabel(text(this, u"Account email", u"账号邮箱"), theme.text.labelLarge, c.onSurface));
    confirmation_->setPlaceholderText(accountEmail());
    confirmation_->setEnabled(!busy_);
    layout->addWidget(confirmation_);
    confirmation_->show();
    layout->addWidget(styledLabel(text(this, u"Enter the full email address to prevent accidental deletion.",
                                       u"请输入完整邮箱以防止误操作。"),
                                  theme.text.bodySmall, labels::mutedTextColor(c)));
  }
  auto* submit = new QPushButton(sso ? text(this, u"Confirm deletion request", u"确认提交删除申请")
                                     : text(this, u"Send verification email", u"发送验证邮件"));
  submit->setObjectName(QStringLiteral("account-deletion-submit"));
  setButtonVariant(submit, ButtonVariant::filled);
  submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; } QPushButton:disabled { background: %3; }")
                            .arg(c.error.name(), c.onError.name(), faded(c.error, 0.35).name(QColor::HexArgb)));
  submit->setEnabled(requestReady() && !busy_);
  if (busy_) {
    auto* row = new QHBoxLayout(submit);
    row->setContentsMargins(12, 0, 0, 0);
    row->addWidget(new ProgressSpinner(16, submit), 0, Qt::AlignVCenter);
    row->addStretch(1);
    submit->setText(QStringLiteral("     ") + submit->text());
  }
  connect(submit, &QPushButton::clicked, this, [this] { launch(requestDeletion(), QStringLiteral("[account-deletion]")); });
  layout->addWidget(submit, 0, Qt::AlignLeft);
  return card;
}

QWidget* AccountDeletionPage::buildStatus(const AccountDeletionRequestSummary& request) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  const QLocale locale = s.isChinese() ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
  QString subtitle;
  if (request.status == AccountDeletionStatus::pendingEmailVerification) {
    const QDateTime now = options_.now ? *options_.now : QDateTime::currentDateTimeUtc();
    if (request.lastErrorCode == QStringLiteral("email_delivery_failed")) {
      subtitle = text(this, u"Could not send the verification email. Please resend it.", u"验证邮件发送失败，请重新发送。");
    } else if (request.verificationExpiresAt && *request.verificationExpiresAt < now) {
      subtitle = text(this, u"The verification link has expired. Resend the email and use the latest link.",
                      u"验证链接已过期，请重新发送邮件，并使用最新邮件中的链接。");
    } else if (emailSent_) {
      subtitle = s.accountDeletionEmailSent(accountEmail());
    } else {
      subtitle = text(this,
                      u"Open the verification link in your email. Resend if the email is missing or the link has expired.",
                      u"请打开邮件中的验证链接；若未收到邮件或链接已过期，可以重新发送。");
    }
  } else {
    subtitle = text(this, u"Refresh to see the latest status. You can cancel until processing starts.",
                    u"你可以刷新状态；在开始处理前也可以取消申请。");
  }
  QFrame* card = sectionCard(QStringLiteral("account-deletion-status"), c);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  layout->addWidget(sectionHeading(kStatusGlyph, accountdeletion::statusLabel(s, request.status), subtitle, theme));
  if (request.executeAfter) {
    auto* scheduled = styledLabel(s.accountDeletionScheduledFor(accountdeletion::formatDateTime(*request.executeAfter, locale)),
                                  theme.text.bodyMedium, c.onSurface);
    scheduled->setObjectName(QStringLiteral("account-deletion-scheduled"));
    scheduled->setWordWrap(true);
    layout->addWidget(scheduled);
  }
  auto* deadline = styledLabel(s.accountDeletionResponseDeadline(accountdeletion::formatDateTime(request.deadlineAt, locale)),
                               theme.text.bodyMedium, c.onSurface);
  deadline->setObjectName(QStringLiteral("account-deletion-deadline"));
  deadline->setWordWrap(true);
  layout->addWidget(deadline);
  auto* buttons = new QWidget;
  auto* flow = new FlowLayout(buttons, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  if (request.status == AccountDeletionStatus::pendingEmailVerification) {
    auto* resend = new QPushButton(text(this, u"Resend verification email", u"重新发送验证邮件"));
    resend->setObjectName(QStringLiteral("account-deletion-resend"));
    setButtonVariant(resend, ButtonVariant::filled);
    resend->setEnabled(!busy_ && !loading_);
    connect(resend, &QPushButton::clicked, this,
            [this] { launch(resendVerificationEmail(), QStringLiteral("[account-deletion]")); });
    flow->addWidget(resend);
  }
  auto* refresh = new QPushButton(AppIcon::icon(kRetryGlyph), text(this, u"Refresh status", u"刷新状态"));
  refresh->setObjectName(QStringLiteral("account-deletion-refresh"));
  setButtonVariant(refresh, ButtonVariant::outlined);
  refresh->setEnabled(!busy_ && !loading_);
  connect(refresh, &QPushButton::clicked, this, [this] { launch(loadOverview(), QStringLiteral("[account-deletion]")); });
  flow->addWidget(refresh);
  if (accountdeletion::canCancel(request.status)) {
    auto* cancel = new QPushButton(text(this, u"Cancel deletion request", u"取消删除申请"));
    cancel->setObjectName(QStringLiteral("account-deletion-cancel-request"));
    setButtonVariant(cancel, ButtonVariant::outlined);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(c.error.name()));
    cancel->setEnabled(!busy_);
    connect(cancel, &QPushButton::clicked, this, [this] { launch(cancelRequest(), QStringLiteral("[account-deletion]")); });
    flow->addWidget(cancel);
  }
  layout->addWidget(buttons);
  return card;
}

}  // namespace vorlix
