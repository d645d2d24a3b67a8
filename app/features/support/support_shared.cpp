/*
 * Supplies what the support pages share: bilingual texts, the identity string, dates, a scrolling
 * body, an error card, page frames and the scope that guards a page. The scope keeps the first
 * signed-in identity it sees and, on session, placement, show, language or theme events, decides
 * between a freshly built child and a page that asks the user to reopen Help. Opening a ticket
 * wraps its page in such a scope and gives that to the navigator, so the page itself is built once
 * the scope is placed.
 */
#include "app/features/support/support_shared.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/support/support_service.h"
#include "app/features/support/support_ticket_pages.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

// A given locale wins over the context's language, and the match is exact: "zh" gives Chinese,
// while "zh-CN" gives English.
SupportCopy::SupportCopy(const QWidget* context, std::optional<QString> locale)
    : zh_(locale ? *locale == QLatin1String("zh") : strings(context).isChinese()) {}

QString SupportCopy::category(const QString& value) const {
  if (value == QLatin1String("account")) return pick(u"Account", u"账号与登录");
  if (value == QLatin1String("plans")) return pick(u"Subscriptions", u"订阅套餐");
  if (value == QLatin1String("billing")) return pick(u"Credits and payments", u"积分与付款");
  // Takes "other" and also an unknown or empty value, so a ticket still gets a readable category.
  return pick(u"Other", u"其他");
}

QString SupportCopy::status(const QString& value) const {
  if (value == QLatin1String("pending")) return pick(u"Pending", u"待处理");
  if (value == QLatin1String("in_progress")) return pick(u"In progress", u"处理中");
  if (value == QLatin1String("resolved")) return pick(u"Resolved", u"已解决");
  // Unlike a category, an unknown status is shown as received.
  return value;
}

// Signing out empties the user part alone: with organisation o1 the result is "null:o1". Callers
// compare whole strings for equality to notice a change of user or workspace.
QString supportIdentity(const AuthSessionController& session) {
  const std::optional<QString> user = session.isSignedIn() ? session.userId() : std::nullopt;
  std::optional<QString> org = session.currentOrgId();
  if (!org) org = session.personalOrgId();
  const auto text = [](const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); };
  return text(user) + QLatin1Char(':') + text(org);
}

QString supportDate(const QWidget* context, const QString& isoText) {
  const QDateTime at = QDateTime::fromString(isoText, Qt::ISODateWithMs);
  if (isoText.isEmpty() || !at.isValid()) return isoText;
  const QLocale locale = context ? context->locale() : QLocale();
  // Converted before it is split into date and time, because the local day can differ: 23:30 UTC
  // is 01:30 on the next day at UTC+2.
  const QDateTime local = at.toLocalTime();
  return locale.toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         locale.toString(local.time(), QLocale::ShortFormat);
}

SupportBody::SupportBody(QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QWidget;
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(16, 16, 16, 24);
  content_ = new QWidget(outer);
  content_->setMaximumWidth(kMaxWidth);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(12);
  row->addStretch(1);
  // The large stretch gives the content nearly all the width until its maximum stops it; the equal
  // side stretches then share the rest. At 1400 px, less 32 px of margins, about 194 px remain on
  // each side of the 980.
  row->addWidget(content_, 100);
  row->addStretch(1);
  auto* holder = new QWidget;
  auto* v = new QVBoxLayout(holder);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(outer);
  // Takes the spare height, so short content stays at the top of the viewport.
  v->addStretch(1);
  setWidget(holder);
}

void SupportBody::add(QWidget* child) {
  child->setParent(content_);
  column_->addWidget(child);
}

SupportError::SupportError(std::function<void()> onRetry, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("support-error"));
  setThemeSurface(this, ThemeSurface::card);
  const SupportCopy copy(parent ? parent : this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  auto* text = new QLabel(copy.failed(), this);
  text->setObjectName(QStringLiteral("support-error-text"));
  text->setWordWrap(true);
  column->addWidget(text);
  QPushButton* retry = support_ui::button(copy.retry(), support_ui::outlined, this, QStringLiteral("support-retry"));
  column->addWidget(retry, 0, Qt::AlignLeft);
  connect(retry, &QPushButton::clicked, this, [onRetry] {
    // An empty callback leaves the button without effect.
    if (onRetry) onRetry();
  });
}

namespace {
// Out of sight at once, gone once the event loop is back (the page may be inside a call).
void retire(QPointer<QWidget>& widget) {
  // The pointer must be set, as it is used unchecked. Clearing it at the end makes the slot count
  // as empty at once, although the object lives on until the event loop deletes it.
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
  widget = nullptr;
}
}  // namespace

SupportScope::SupportScope(AuthSessionController& session, std::function<QWidget*(QWidget*)> build, QWidget* parent)
    : QWidget(parent), session_(session), build_(std::move(build)) {
  setObjectName(QStringLiteral("support-scope"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&session_, &AuthSessionController::changed, this, &SupportScope::decide);
  onThemeChange(this, [this](const DrevikAppTheme&) { followLook(); }, "support-scope");
  // A scope made without a parent gets nothing here; the parent change or the first show asks
  // again.
  decide();
}

QString SupportScope::look() const {
  const DrevikAppTheme& theme = themeOf(this);
  // Language plus two colours form the fingerprint, so a theme change that keeps both colours does
  // not rebuild the child.
  return (strings(this).isChinese() ? QStringLiteral("zh") : QStringLiteral("en")) + theme.colors.surface.name() +
         theme.colors.onSurface.name();
}

void SupportScope::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) decide();
  if (event->type() == QEvent::LanguageChange) followLook();
}

void SupportScope::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // decide() goes first: it may make the child in the present look, and followLook() then has
  // nothing to do.
  decide();
  followLook();
}

void SupportScope::followLook() {
  // Building again discards whatever the child held, such as typed text, so an unchanged look must
  // stop here.
  if (!child_ || childLook_ == look()) return;
  retire(child_);
  decide();
}


void SupportScope::decide() {
  // Made parentless, the scope waits to be placed: what it makes then speaks the language there.
  if (!AppStringsScope::maybeOf(this) && !isVisible()) return;
  const bool eligible = session_.isSignedIn() && (session_.currentOrgId() || session_.personalOrgId());
  // Set once and not reset afterwards. If u1:o1 came first, a switch to u1:o2 shows the changed
  // page, and a return to u1:o1 builds a new child.
  if (eligible && !identity_) identity_ = supportIdentity(session_);
  const bool show = eligible && identity_ == supportIdentity(session_);
  if (show) {
    if (child_) return;
    if (changedPage_) retire(changedPage_);
    childLook_ = look();
    child_ = build_(this);
    layout()->addWidget(child_);
    return;
  }
  // The changed page is already up; a further session signal must not add a second one.
  if (changedPage_ && !child_) return;
  if (child_) retire(child_);
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("support-changed-page"));
  QWidget* host = nullptr;
  const SupportCopy copy(this);
  support_ui::pageFrame(page, copy.help(), &host);
  auto* label = new QLabel(copy.changed(), host);
  label->setObjectName(QStringLiteral("support-changed-text"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  host->layout()->addWidget(label);
  changedPage_ = page;
  layout()->addWidget(page);
}

Route* openSupportTicket(QWidget* context, SupportService& service, AuthSessionController& session,
                         const QString& ticketId, bool replace) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) return nullptr;
  SupportService* s = &service;
  // The scope may run this builder again for a new child, so the service and the session must
  // outlive the route; the id is held by copy.
  auto* scope = new SupportScope(session, [s, ticketId](QWidget* scope) { return new SupportTicketPage(*s, ticketId, scope); });
  Route* current = Navigator::routeOf(context);
  // Only a route that is still active is replaced. Otherwise the ticket is pushed on top, even
  // when replace was asked for.
  if (replace && current && navigator->isActive(current)) return navigator->replace(current, scope);
  return navigator->pushRoute(scope);
}

namespace support_ui {

QPushButton* button(const QString& text, int variant, QWidget* parent, const QString& name, char32_t glyph) {
  auto* b = new QPushButton(text, parent);
  // A value other than filled or outlined gives the text variant.
  setButtonVariant(b, variant == filled ? ButtonVariant::filled
                      : variant == outlined ? ButtonVariant::outlined
                                            : ButtonVariant::text);
  if (!name.isEmpty()) b->setObjectName(name);
  if (glyph) b->setIcon(AppIcon::icon(glyph));
  return b;
}

QFrame* card(QWidget* parent, QVBoxLayout** column, const QString& name) {
  auto* frame = new QFrame(parent);
  setThemeSurface(frame, ThemeSurface::card);
  frame->setAttribute(Qt::WA_StyledBackground);
  if (!name.isEmpty()) frame->setObjectName(name);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  if (column) *column = layout;
  return frame;
}

TapCard::TapCard(QWidget* parent, QVBoxLayout** column, const QString& name) : QFrame(parent) {
  setThemeSurface(this, ThemeSurface::card);
  setAttribute(Qt::WA_StyledBackground);
  setCursor(Qt::PointingHandCursor);
  if (!name.isEmpty()) setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  if (column) *column = layout;
}

void TapCard::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && onTap) {
    // A copy, because the tap may destroy this card and onTap with it; no member is touched after
    // the call.
    const std::function<void()> tap = onTap;
    tap();
  }
}

QWidget* busyBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("support-progress"));
  // A range of 0 to 0 puts QProgressBar into its busy mode, with no percentage to report.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  return bar;
}

// The page must not have a layout yet and bodyHost must not be null. Callers add their content to
// the host's own layout.
AppBar* pageFrame(QWidget* page, const QString& title, QWidget** bodyHost) {
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(page);
  outer->addWidget(scaffold);
  auto* bar = new AppBar(title, scaffold);
  scaffold->setAppBar(bar);
  auto* host = new QWidget(scaffold);
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  scaffold->setBody(host);
  *bodyHost = host;
  return bar;
}

}  // namespace support_ui

}  // namespace vorlix
