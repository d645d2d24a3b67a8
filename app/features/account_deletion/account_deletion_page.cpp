/*
 * Shows what deleting the account entails and lets the user file, follow or cancel a request.
 * loadOverview() fetches the data; rebuild() compares shape(), a text of what the cards draw, with
 * the last one, makes new cards when it differs, and then lets update() write the changing state
 * into the controls. Handlers change the members first and the widgets follow from them. The
 * request, sign-in, cancel and resend coroutines share busy_ to keep a second action out, and the
 * page's coroutines check a QPointer after waiting, since the page may be gone by then.
 */
#include "app/features/account_deletion/account_deletion_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/auth/supabase_auth_service.h"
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
#include "app/core/auth/supabase_auth_client.h"
#include "app/platform/page_body.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/url_launcher.h"
#include "app/platform/url_launcher.h"

namespace vorlix {

namespace accountdeletion {

// Completed with and without retention share one text. Rejected and unknown leave the switch and
// get the closing text below. There is no default label, so a compiler can point out a status that
// was added to the enum but not here.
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

// Matches the rule the page states to the user: cancelling is possible until processing starts.
// The default answers false, so a new status offers no cancel button until it is listed here.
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

// One code has a sentence of its own. Others fall back to the raw code, led by the scope's name
// when there is one: a scope "Team A" with code "x" gives "Team A: x".
QString blockerLabel(const AppStrings& s, const AccountDeletionIssue& issue) {
  if (issue.code == QLatin1String("sole_organization_admin")) {
    return s.accountDeletionSoleAdminBlocker(issue.scopeName.value_or(QString()));
  }
  if (issue.scopeName && !issue.scopeName->isEmpty()) return *issue.scopeName + QStringLiteral(": ") + issue.code;
  return issue.code;
}

// Looks in three places, in this order: "error" as a text, "code" inside an "error" object, and
// "code" at the top level. {"error": {}, "code": "rate_limited"} therefore gives rate_limited,
// since an error object without a text code does not end the search. A payload that is not an
// object has no code.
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
  // The month name and AM/PM come from the locale, the pattern from its language. 14:07 reads
  // "2:07 PM" in English and "14:07" in Chinese.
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
  // The frame has no parent until a layout takes it. Its name goes into the style rule below, so
  // it has to be a valid style-sheet name.
  auto* frame = new QFrame;
  frame->setObjectName(name);
  // Labels are QFrames as well; naming the object in the selector keeps the border and background
  // off them. A theme without a surfaceContainerLow colour falls back to surface.
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 16px; }")
                           .arg(name, rgba(background.value_or(c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface)),
                                rgba(border.value_or(c.outlineVariant))));
  // Callers cast layout() back to QVBoxLayout, so the type here must not change on its own.
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  return frame;
}

// Builds an icon beside a title and, if there is one, a subtitle. The labels are named "title" and
// "subtitle" so that a caller can find them again, as buildStatus() does.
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
  top->setTextFormat(Qt::PlainText);
  top->setWordWrap(true);
  texts->addWidget(top);
  // No label is made for an empty subtitle, so a caller that wants to fill it in later must pass
  // at least a space.
  if (!subtitle.isEmpty()) {
    auto* below = styledLabel(subtitle, theme.text.bodySmall, labels::mutedTextColor(c));
    below->setObjectName(QStringLiteral("subtitle"));
    below->setTextFormat(Qt::PlainText);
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
  // The bullet has its own label, so the second line of a wrapped text starts under the first word
  // and not under the bullet.
  row->addWidget(styledLabel(QStringLiteral("•"), theme.text.bodyMedium, theme.colors.onSurface), 0, Qt::AlignTop);
  auto* label = styledLabel(value, theme.text.bodyMedium, theme.colors.onSurface);
  label->setObjectName(QStringLiteral("text"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  return line;
}


// One child centred, at most `maxWidth` wide and as tall as its height for that width. A capped
// child in a box layout with an alignment is measured at the full width but drawn narrower, so
// its wrapped texts got the height of far fewer lines than they need.
class CappedColumnLayout : public QLayout {
 public:
  CappedColumnLayout(QWidget* parent, int maxWidth) : QLayout(parent), max_(maxWidth) {}
  // The layout owns its one item but not the widget inside it, which belongs to the host widget.
  ~CappedColumnLayout() override { delete item_; }

  void addItem(QLayoutItem* item) override {
    // A second item replaces the first. rebuild() relies on this: the old cards leave the layout
    // at once, though their widget is deleted later.
    delete item_;
    item_ = item;
  }
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
  QLayoutItem* takeAt(int index) override {
    if (index != 0 || !item_) return nullptr;
    QLayoutItem* item = item_;
    // Ownership passes to the caller; without the reset the destructor would delete the item a
    // second time.
    item_ = nullptr;
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Margins come off before the cap, and the vertical ones are added back after it. With the
    // page's margins of 16 at the sides, 16 above and 24 below, a width of 800 leaves 768, is
    // capped to 720, and the result is the child's height at 720 plus 40.
    const QMargins m = contentsMargins();
    return childHeight(columnWidth(width - m.left() - m.right())) + m.top() + m.bottom();
  }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    const int width = item_ ? qMin(max_, item_->sizeHint().width()) : 0;
    return QSize(width + m.left() + m.right(), heightForWidth(width + m.left() + m.right()));
  }
  QSize minimumSize() const override {
    const QMargins m = contentsMargins();
    // The height here is just the margins: the real height depends on the width and is reported by
    // heightForWidth().
    return QSize((item_ ? item_->minimumSize().width() : 0) + m.left() + m.right(), m.top() + m.bottom());
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (!item_) return;
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const int width = columnWidth(inner.width());
    // Centres the child. In a rect 1000 wide with side margins of 16, inner is 968 wide, the child
    // gets 720, and it starts (968 - 720) / 2 = 124 into it. When the child's minimum is wider
    // than the space, the offset would be negative; qMax pins it to the left edge instead.
    item_->setGeometry(QRect(inner.x() + qMax(0, (inner.width() - width) / 2), inner.y(), width, childHeight(width)));
  }

 private:
  int columnWidth(int available) const {
    // The child's minimum beats both the cap and the space on offer: with a minimum of 300 and 250
    // available the column is 300 wide.
    const int least = item_ ? item_->minimumSize().width() : 0;
    return qMax(least, qMin(max_, available));
  }
  int childHeight(int width) const {
    if (!item_) return 0;
    // A child that wraps is measured at the width it will get. One that does not reports its size
    // hint, raised to its minimum height if that is larger.
    const int height = item_->hasHeightForWidth() ? item_->heightForWidth(width) : item_->sizeHint().height();
    return qMax(height, item_->hasHeightForWidth() ? 0 : item_->minimumSize().height());
  }

  QLayoutItem* item_ = nullptr;
  int max_;
};

// A press on an acknowledgement's text ticks its box, as on a check box's own label.
class TicksBox : public QObject {
 public:
  // The label is the parent, so the filter dies with it. The box may go first, which is why box_
  // is a QPointer.
  TicksBox(QLabel* label, QCheckBox* box) : QObject(label), box_(box) { label->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Acts on the release and only if the pointer is still over the text, so a press can be called
    // off by dragging away. A disabled box, as during a request, is left alone.
    if (event->type() == QEvent::MouseButtonRelease && box_ && box_->isEnabled()) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      auto* label = static_cast<QWidget*>(watched);
      if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
        box_->setFocus(Qt::MouseFocusReason);
        // click() runs the toggle as a user's click would, so the toggled handler that stores the
        // flag fires.
        box_->click();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QPointer<QCheckBox> box_;
};

// A check box whose label wraps to the width it is given: the box alone, and the text beside it.
QWidget* tickRow(QCheckBox* box, const QString& label, const DrevikAppTheme& theme) {
  auto* row = new QWidget;
  // Derived from the box's name, so the box must be named before this is called.
  row->setObjectName(box->objectName() + QStringLiteral("-row"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(8);
  // The box carries no text of its own; without this a screen reader would find an unnamed check
  // box.
  box->setAccessibleName(label);
  line->addWidget(box, 0, Qt::AlignTop);
  auto* text = styledLabel(label, theme.text.bodyMedium, theme.colors.onSurface);
  text->setObjectName(QStringLiteral("label"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  new TicksBox(text, box);
  line->addWidget(text, 1);
  return row;
}

// Everything about an overview the cards show, as one text: equal texts, equal cards.
QString overviewShape(const AccountDeletionOverview& o) {
  // rebuild() compares this text with the previous one, so whatever the cards draw from the
  // overview has to be added here, or a change in it would stay invisible. The organisation count
  // is included because it decides whether a card appears.
  QStringList parts;
  const AccountDeletionEligibility& e = o.eligibility;
  parts << QString::number(e.billing.activeSubscriptions) << QString::number(e.billing.pastDueSubscriptions)
        << e.billing.balanceUsd << QString::number(e.membershipOnlyOrganizationCount());
  // The short prefixes mark which list a part belongs to, so a name that moves from one list to
  // another changes the result.
  for (const AccountDeletionOrganization& w : e.personalWorkspaces) parts << QStringLiteral("w:") + w.name;
  for (const AccountDeletionBusinessOrganization& org : e.businessOrganizations) {
    parts << QStringLiteral("b:") + org.id << org.name;
    for (const AccountDeletionTransferCandidate& c : org.transferCandidates) parts << c.userId << c.label();
  }
  for (const AccountDeletionIssue& issue : e.blockers) parts << QStringLiteral("x:") + issue.code << issue.scopeName.value_or(QString());
  parts << QStringLiteral("p:") + o.oauthProviders.join(QLatin1Char(','));
  if (o.activeRequest) {
    const AccountDeletionRequestSummary& r = *o.activeRequest;
    // The link's expiry and the last error code are not part of this: update() reads them anew for
    // the subtitle, without rebuilding the cards.
    parts << QStringLiteral("r:") + r.id << accountDeletionStatusValue(r.status)
          << (r.executeAfter ? r.executeAfter->toString(Qt::ISODate) : QString()) << r.deadlineAt.toString(Qt::ISODate);
  }
  // A control character between the parts keeps "a", "bc" apart from "ab", "c"; names are not
  // expected to contain it.
  return parts.join(QChar(0x1f));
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
  // Fixes the account this page is about. requestReady() and reauthenticate() compare the current
  // user with it, so the submit button stays disabled while someone else is signed in.
  deletionUserId_ = authSession_.userId();
  body_ = std::make_unique<PageBody>(this);
  // Made without a parent and kept for the life of the page: buildForm() puts it in the new form
  // and rebuild() takes it out again, so the typed text outlives the cards.
  confirmation_ = new QLineEdit;
  confirmation_->setObjectName(QStringLiteral("account-deletion-email"));
  confirmation_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
  // Typing changes only whether the request can be sent.
  connect(confirmation_, &QLineEdit::textChanged, this, [this] {
    if (submit_) submit_->setEnabled(requestReady() && !busy_);
  });
  // A change of user or organisation only redraws.
  connect(&authSession_, &AuthSessionController::changed, this, [this] { rebuild(); });
  // Only a completed sign-in confirms the identity: a token renewed after a 401 also brings a
  // new token, but proves nothing.
  if (SupabaseAuthService* auth = authSession_.authService(); auth && auth->client()) {
    connect(auth->client(), &SupabaseAuthClient::authStateChanged, this, [this](const AuthStateEvent& event) {
      // Counts only while a challenge is held, so a sign-in from before it proves nothing.
      if (event.event == AuthChangeEvent::signedIn && reauthChallenge_) signedInSinceChallenge_ = true;
    });
  }
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("account-deletion-scroll"));
  // The outer widget then follows the width of the viewport, and columnHost_ caps and centres the
  // cards within it.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QWidget;
  outer->setObjectName(QStringLiteral("account-deletion-outer"));
  columnHost_ = new CappedColumnLayout(outer, kColumnWidth);
  columnHost_->setContentsMargins(16, 16, 16, 24);
  scroll_->setWidget(outer);
  body_->replace(scroll_, scroll_);
  refresh_ = new RefreshShortcut(this, [this] { return loadOverview(); });
  // Made parentless, the page learns its theme and language once it is placed; both are
  // followed live.
  onThemeChange(this, [this](const DrevikAppTheme&) { rebuild(); }, "account-deletion");
  // Comes last because the coroutine starts running right away and calls rebuild(), which needs
  // body_, columnHost_ and confirmation_.
  launch(loadOverview(), QStringLiteral("[account-deletion]"));
}

AccountDeletionPage::~AccountDeletionPage() {
  // While the field sits in a form, its parent deletes it; detached or not yet placed, it has no
  // other owner.
  if (confirmation_ && !confirmation_->parent()) delete confirmation_;
}

void AccountDeletionPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent may bring another theme or language. rebuild() does little when shape() stays the
  // same, so calling it for both events costs hardly anything.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) rebuild();
}

void AccountDeletionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  rebuild();
}

QString AccountDeletionPage::accountEmail() const {
  const std::optional<AuthUser>& user = authSession_.user();
  // Empty when nobody is signed in or the account has no address; requestReady() then refuses the
  // typed route.
  return user && user->email ? user->email->trimmed() : QString();
}

// Decides how the user proves who they are: with linked providers by signing in again, otherwise
// by typing the account's address.
bool AccountDeletionPage::usesSso() const { return overview_ && !overview_->oauthProviders.isEmpty(); }

// The gate for sending: update() uses it for the button, and requestDeletion() asks again on its
// own. It goes from the identity to the ticks, then to the choice for each business organisation
// and finally to the blockers, and stops at the first condition that is not met.
bool AccountDeletionPage::requestReady() const {
  if (!overview_) return false;
  const AccountDeletionEligibility& eligibility = overview_->eligibility;
  const std::optional<QString> user = authSession_.userId();
  if (user != deletionUserId_) return false;
  if (usesSso()) {
    // Four things must hold: a challenge was issued, a sign-in completed after it, the user is the
    // one it was issued to, and the access token differs from the one held before.
    if (!reauthChallenge_ || !signedInSinceChallenge_ || user != reauthUserId_ ||
        authSession_.accessToken() == reauthAccessToken_) {
      return false;
    }
  } else {
    const QString email = accountEmail();
    if (email.isEmpty() || confirmation_->text().trimmed().toLower() != email.toLower()) return false;
  }
  if (!irreversibleAfterProcessing_ || !billingReviewed_ || !retentionReviewed_ || !personalWorkspaceReviewed_) return false;
  // This tick is shown just when there are business organisations, so it is required just then.
  if (!eligibility.businessOrganizations.isEmpty() && !businessOrganizationsReviewed_) return false;
  for (const AccountDeletionBusinessOrganization& org : eligibility.businessOrganizations) {
    const auto action = dispositions_.constFind(org.id);
    if (action == dispositions_.constEnd()) return false;
    if (*action == AccountDeletionOrganizationAction::transferAdmin) {
      // The chosen member must still be among the candidates, since a refresh may bring a list
      // without them. value() gives a null text when nobody was chosen, which counts as unknown.
      const QString target = transferTargets_.value(org.id);
      bool known = false;
      for (const AccountDeletionTransferCandidate& c : org.transferCandidates) known = known || (!target.isNull() && c.userId == target);
      if (!known) return false;
    }
  }
  return eligibility.blockers.isEmpty();
}

// Runs at the start, on retry, on refresh and from the shortcut. A failure keeps the overview that
// is already there, so the message then appears among the cards; with none loaded, buildBody()
// shows the failure with a retry button.
QCoro::Task<void> AccountDeletionPage::loadOverview() {
  // The page can be destroyed while the coroutine waits; self turns null then, and no member may
  // be touched after that.
  QPointer<AccountDeletionPage> self(this);
  loading_ = true;
  error_.reset();
  rebuild();
  std::optional<AccountDeletionOverview> result;
  try {
    result = co_await service_.loadOverview();
  } catch (const std::logic_error&) {
    // Logic errors mean a mistake in the program, so they are passed on instead of becoming a
    // message; the other coroutines of the page do the same.
    throw;
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (result) {
    overview_ = std::move(result);
    // The notice about a sent e-mail belongs to the action just taken; after a refresh the general
    // instruction is shown instead.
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
  // Asked again here, as the state may have changed between the button being enabled and the
  // click.
  if (!overview_ || !requestReady() || busy_) co_return;
  QPointer<AccountDeletionPage> self(this);
  // update() disables the controls while this is set, and the request, sign-in, cancel and resend
  // coroutines return early, so one of them runs at a time.
  busy_ = true;
  error_.reset();
  rebuild();
  // A copy held by the coroutine: a refresh from the shortcut could replace overview_ while the
  // call below is awaited.
  const AccountDeletionEligibility eligibility = overview_->eligibility;
  // With linked providers the challenge takes the place of the address, marked by the "sso:"
  // prefix; otherwise the text goes out as typed, untrimmed.
  const QString confirmation = usesSso() ? QStringLiteral("sso:") + reauthChallenge_.value_or(QString()) : confirmation_->text();
  // Filled by position, so the order has to follow the struct's fields.
  AccountDeletionAcknowledgements acks{irreversibleAfterProcessing_, billingReviewed_, retentionReviewed_,
                                       personalWorkspaceReviewed_, businessOrganizationsReviewed_};
  QList<AccountDeletionOrganizationDisposition> dispositions;
  for (const AccountDeletionBusinessOrganization& org : eligibility.businessOrganizations) {
    AccountDeletionOrganizationDisposition d;
    d.organizationId = org.id;
    // requestReady() has made sure there is an entry. Without one, value() would yield the enum's
    // zero value, transferAdmin.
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
    // Sorts the error code into the three messages below. An absent code compares unequal to both
    // texts and ends up as "other".
    failure = code == QStringLiteral("account_deletion_reauthentication_required")
                  ? QStringLiteral("reauth")
                  : code == QStringLiteral("rate_limited") ? QStringLiteral("rate") : QStringLiteral("other");
  } catch (const std::exception&) {
    failure = QStringLiteral("other");
  }
  if (!self) co_return;
  if (summary) {
    // With an active request the shape changes, so the rebuild below swaps the form for the status
    // card.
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

// Starts the proof of identity for accounts with linked providers: get a challenge from the
// service, note the user and the token held before it, then start the sign-in. Its completion is
// noted by the authStateChanged handler, and requestReady() puts the pieces together.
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
    // Session and provider are parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone once this
    // statement ends.
    launch([](AuthSessionController* session, QuickLoginProvider p) -> QCoro::Task<void> {
      co_await session->signInWithOAuth(p);
    }(&authSession_, provider), QStringLiteral("[account-deletion]"));
    busy_ = false;
    rebuild();
    co_return;
  }
  // Taken before the waiting starts, so requestReady() compares against the token from before the
  // new sign-in.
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
    // Set before the sign-in starts, because the signed-in event may come while it is awaited and
    // is ignored without a challenge. Resetting signedInSinceChallenge_ drops a sign-in that
    // belonged to an earlier one.
    reauthChallenge_ = challenge;
    reauthUserId_ = authSession_.userId();
    reauthAccessToken_ = token;
    signedInSinceChallenge_ = false;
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
    // Without a challenge requestReady() stays false, so a failed attempt has to be started
    // afresh.
    reauthChallenge_.reset();
    reauthUserId_.reset();
    reauthAccessToken_.reset();
    error_ = text(this, u"Verification is incomplete or expired. Sign in again to the same account before submitting.",
                  u"身份验证未完成或已过期，请重新登录同一个账号后再提交。");
  }
  busy_ = false;
  rebuild();
}

// Runs after a cancelled request, so that a new one needs its ticks and choices to be made again.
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
  // Copied before the wait, since overview_ may be replaced meanwhile.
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
    // Without an active request the rebuild brings the form back, with the address, ticks and
    // choices emptied below.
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
  // A launcher from the options wins; the system one is created on first use and shared by later
  // calls.
  UrlLauncher& launcher = options_.urlLauncher ? *options_.urlLauncher : static_cast<UrlLauncher&>(system);
  if (!openWebLink(launcher, privacyPolicyUri_.toString())) {
    AppToast::show(this, text(this, u"Could not open the link.", u"无法打开链接。"), AppToastTone::error);
  }
}

// The key that tells rebuild() whether the cards must be made anew: language, two theme colours
// and the content, for example "en|#ffffff#000000|loading". Once an overview is loaded, error_ and
// loading_ are no longer part of it, as update() handles both in place. A change in this text
// brings new widgets; state left out of it must be handled in update().
QString AccountDeletionPage::shape() const {
  const DrevikAppTheme& theme = themeOf(this);
  QString out = strings(this).isChinese() ? QStringLiteral("zh|") : QStringLiteral("en|");
  out += theme.colors.surface.name() + theme.colors.onSurface.name() + QLatin1Char('|');
  if (!overview_) return out + (loading_ ? QStringLiteral("loading") : QStringLiteral("failed:") + error_.value_or(QString()));
  return out + overviewShape(*overview_);
}

// The old cards are deleted later, not at once, so pointers to them would still be valid and
// update() would write to hidden widgets. The lists must be emptied too, or buildBody() would add
// to the old entries.
void AccountDeletionPage::forgetBuilt() {
  errorLabel_.clear();
  ticks_.clear();
  orgChoices_.clear();
  reauthButtons_.clear();
  challenge_.clear();
  submit_.clear();
  submitSpinner_.clear();
  statusSubtitle_.clear();
  resend_.clear();
  refreshStatus_.clear();
  cancel_.clear();
}

// Called after changes of state: the cards are replaced when shape() differs, otherwise just the
// title and the controls are refreshed. That leaves focus and scrolling undisturbed by an action
// that changes no card.
void AccountDeletionPage::rebuild() {
  body_->appBar()->setTitle(text(this, u"Delete account", u"删除账号"));
  const QString next = shape();
  if (next != shape_ || !column_) {
    shape_ = next;
    // What a person was using stays theirs: the e-mail field lives on, and a control with the
    // focus hands it to its namesake in the new cards.
    QWidget* focus = QApplication::focusWidget();
    // Focus is read before the field is detached, as changing the parent hides the field and takes
    // the focus away.
    const bool emailFocused = focus == confirmation_;
    const QString focusName = column_ && focus && column_->isAncestorOf(focus) ? focus->objectName() : QString();
    // Out of the old column first, or the field would be deleted along with it.
    confirmation_->setParent(nullptr);
    if (column_) {
      column_->hide();
      // Deferred because rebuild() may be running inside a click on one of these widgets, such as
      // the retry button; deleting it now would pull the sender away under its own signal.
      column_->deleteLater();
    }
    // Before buildBody(), which fills these pointers with the new widgets.
    forgetBuilt();
    column_ = buildBody();
    columnHost_->addWidget(column_);
    // At once, not on the layout's queued show: no frame without the cards.
    column_->show();
    // A parent shows that buildForm() took the field again; the status card and the route by
    // sign-in leave it out.
    if (emailFocused && confirmation_->parent()) {
      confirmation_->setFocus(Qt::OtherFocusReason);
    } else if (!focusName.isEmpty()) {
      if (auto* namesake = column_->findChild<QWidget*>(focusName)) namesake->setFocus(Qt::OtherFocusReason);
    }
  }
  update();
}

// Copies the members into whatever widgets exist, so it can be repeated without side effects on
// the choices. It hides QWidget::update() and is not a request to repaint.
void AccountDeletionPage::update() {
  if (errorLabel_) {
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setAccessibleName(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
  }
  for (const Tick& tick : ticks_) {
    if (!tick.box) continue;
    // toggled fires only on a real change, so the handler that called update() is not entered
    // again.
    tick.box->setChecked(*tick.flag);
    tick.box->setEnabled(!busy_);
  }
  for (const OrgChoice& choice : orgChoices_) {
    // An organisation without an entry has no choice yet, and both flags are false.
    const auto chosen = dispositions_.constFind(choice.id);
    const bool transfer = chosen != dispositions_.constEnd() && *chosen == AccountDeletionOrganizationAction::transferAdmin;
    const bool close = chosen != dispositions_.constEnd() && *chosen == AccountDeletionOrganizationAction::closeOrganization;
    if (choice.transfer) {
      choice.transfer->setEnabled(!busy_ && choice.hasCandidates);
      choice.transfer->setChecked(transfer);
    }
    if (choice.close) {
      choice.close->setEnabled(!busy_);
      choice.close->setChecked(close);
    }
    if (choice.target) {
      choice.target->setValue(transferTargets_.contains(choice.id) ? QVariant(transferTargets_.value(choice.id)) : QVariant());
      choice.target->setEnabled(!busy_);
      choice.target->setVisible(transfer);
    }
  }
  for (const QPointer<QPushButton>& button : reauthButtons_) {
    if (button) button->setEnabled(!busy_);
  }
  if (challenge_) {
    // The first text is for the account the challenge was issued to, the second for another user
    // signed in meanwhile; the label shows while a challenge is held.
    challenge_->setText(authSession_.userId() == reauthUserId_
                            ? text(this,
                                   u"Return here after signing in and confirm submission. Verification expires in "
                                   u"ten minutes.",
                                   u"完成登录后返回此页，再确认提交。验证有效期为十分钟。")
                            : text(this, u"You signed in to a different account. Sign in again to the original account.",
                                   u"登录的账号与申请删除的账号不同，请重新登录原账号。"));
    challenge_->setVisible(reauthChallenge_.has_value());
  }
  if (confirmation_->parent()) {
    confirmation_->setPlaceholderText(accountEmail());
    confirmation_->setEnabled(!busy_);
  }
  if (submit_) {
    submit_->setEnabled(requestReady() && !busy_);
    // Room for the spinner in front of the text while the request runs.
    labels::setPlainText(submit_, busy_ ? QStringLiteral("     ") + submitText_ : submitText_);
    if (submitSpinner_) submitSpinner_->setVisible(busy_);
  }
  if (statusSubtitle_ && overview_ && overview_->activeRequest) {
    const AccountDeletionRequestSummary& request = *overview_->activeRequest;
    const AppStrings& s = strings(this);
    QString subtitle;
    // The order matters: a failed delivery outranks an expired link, and that outranks the note
    // that an e-mail was just sent. An expiry equal to now does not count as expired yet. The
    // times are compared as instants, so local time against UTC works.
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
    statusSubtitle_->setText(subtitle);
  }
  // Both lead to a new active request in overview_, so they also wait for a running load;
  // cancelling stays possible then.
  if (resend_) resend_->setEnabled(!busy_ && !loading_);
  if (refreshStatus_) refreshStatus_->setEnabled(!busy_ && !loading_);
  if (cancel_) cancel_->setEnabled(!busy_);
}

// Builds one of three contents: a spinner during the first load, a message with a retry button
// when there is no overview after it, or the full set of cards. Controls whose state varies are
// stored in members; update(), called by rebuild() afterwards, gives them their state.
QWidget* AccountDeletionPage::buildBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("account-deletion-column"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  // A refresh with an overview in place keeps the cards; the spinner is for having nothing to
  // show.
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
    message->setTextFormat(Qt::PlainText);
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

  // Adds the card to the column and hands back the card's own layout, so that further lines can go
  // under the heading. The cast holds because sectionCard() gives its frames a QVBoxLayout.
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
  // Choices can be made only before a request exists; afterwards the status card takes over.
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
  auto* inlineError = styledLabel(QString(), theme.text.bodyMedium, c.onErrorContainer);
  inlineError->setObjectName(QStringLiteral("account-deletion-error"));
  inlineError->setTextFormat(Qt::PlainText);
  inlineError->setWordWrap(true);
  inlineError->setAccessibleDescription(QStringLiteral("alert"));
  inlineError->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 12px; padding: 12px; }")
                                 .arg(c.errorContainer.name(QColor::HexArgb)));
  // Starts hidden and empty; update() shows it when error_ is set.
  inlineError->hide();
  errorLabel_ = inlineError;
  column->addWidget(inlineError);
  // Either the status of the open request or the form for a new one, not both. buildForm() is the
  // one place that takes confirmation_ back in.
  column->addWidget(overview_->activeRequest ? buildStatus(*overview_->activeRequest) : buildForm(e));
  return body;
}

// Makes a block per organisation with two radio buttons and, between them, the field for the new
// administrator. The choices live in dispositions_ and transferTargets_ by organisation id, so
// they outlast these widgets.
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
    auto* name = styledLabel(org.name, bold, c.onSurface);
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    b->addWidget(name);
    OrgChoice choice;
    choice.id = org.id;
    choice.hasCandidates = !org.transferCandidates.isEmpty();
    // One group per organisation, so a choice in one block does not undo the choice in another.
    auto* group = new QButtonGroup(block);
    auto addRadio = [&](AccountDeletionOrganizationAction action, const QString& title, const QString& detail,
                        const QColor& color) {
      auto* radio = new QRadioButton(labels::plainLabel(title));
      const bool transfer = action == AccountDeletionOrganizationAction::transferAdmin;
      radio->setObjectName(transfer ? QStringLiteral("transfer") : QStringLiteral("close"));
      (transfer ? choice.transfer : choice.close) = radio;
      QPalette palette = radio->palette();
      palette.setColor(QPalette::WindowText, color);
      radio->setPalette(palette);
      group->addButton(radio);
      // org refers into overview_, which a refresh replaces, so the handler gets its own copy of
      // the id.
      const QString id = org.id;
      // clicked is not emitted by setChecked(), so update() can set the buttons without storing a
      // choice.
      connect(radio, &QRadioButton::clicked, this, [this, id, action] {
        if (busy_) return;
        dispositions_.insert(id, action);
        // Closing needs no successor; a target left behind would come back if the user switched to
        // transfer again.
        if (action != AccountDeletionOrganizationAction::transferAdmin) transferTargets_.remove(id);
        update();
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
             c.onSurface);
    if (!org.transferCandidates.isEmpty()) {
      auto* field = new ModalSelectField;
      field->setObjectName(QStringLiteral("account-deletion-transfer-") + org.id);
      field->setModalKey(QStringLiteral("account-deletion-transfer-modal-") + org.id);
      field->setLabel(text(this, u"New administrator", u"新管理员"));
      QList<ModalSelectOption> options;
      for (const AccountDeletionTransferCandidate& candidate : org.transferCandidates) {
        options.append(ModalSelectOption(candidate.userId, candidate.label()));
      }
      field->setOptions(std::move(options));
      const QString id = org.id;
      field->setOnChanged([this, id](const QVariant& value) {
        if (busy_) return;
        transferTargets_.insert(id, value.toString());
        update();
      });
      field->hide();
      choice.target = field;
      b->addWidget(field);
    }
    // update() keeps the transfer button disabled in this case, so the note tells why.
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
             c.error);
    // Appended after both radios exist, because the list stores a copy of choice.
    orgChoices_.append(choice);
    layout->addWidget(block);
  }
  return card;
}

// Builds the ticks, the proof of identity and the submit button. What is shown here mirrors
// requestReady(): a new condition there needs a control here, or the button would stay disabled
// without a visible reason.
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
  // flag refers to a member of the page, which outlives the check box, so the handler and ticks_
  // can hold on to it. The box is named before tickRow() derives the row's name from it.
  auto tile = [&](const QString& name, bool& flag, const QString& label) {
    auto* box = new QCheckBox;
    box->setObjectName(name);
    // Set before the connection is made, so restoring a tick after a rebuild does not run the
    // handler.
    box->setChecked(flag);
    connect(box, &QCheckBox::toggled, this, [this, &flag](bool on) {
      flag = on;
      update();
    });
    ticks_.append({box, &flag});
    layout->addWidget(tickRow(box, label, theme));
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
      // Offers just the providers linked to the account; the ids must match exactly.
      if (!overview_->oauthProviders.contains(name)) continue;
      auto* button = new QPushButton(text(this, u"Sign in again", u"重新登录验证") + QStringLiteral(" · ") + name.toLower());
      button->setObjectName(QStringLiteral("account-deletion-reauth-") + name);
      setButtonVariant(button, ButtonVariant::outlined);
      reauthButtons_.append(button);
      connect(button, &QPushButton::clicked, this,
              [this, provider] { launch(reauthenticate(provider), QStringLiteral("[account-deletion]")); });
      flow->addWidget(button);
    }
    layout->addWidget(buttons);
    auto* held = styledLabel(QString(), theme.text.bodySmall, c.onSurface);
    held->setObjectName(QStringLiteral("account-deletion-challenge"));
    held->setTextFormat(Qt::PlainText);
    held->setWordWrap(true);
    held->hide();
    challenge_ = held;
    layout->addWidget(held);
  } else {
    layout->addWidget(styledLabel(text(this, u"Account email", u"账号邮箱"), theme.text.labelLarge, c.onSurface));
    confirmation_->setAccessibleName(text(this, u"Account email", u"账号邮箱"));
    layout->addWidget(confirmation_);
    // Detaching the field in rebuild() hid it, so it has to be shown again once it has a parent.
    confirmation_->show();
    auto* hint = styledLabel(text(this, u"Enter the full email address to prevent accidental deletion.",
                                  u"请输入完整邮箱以防止误操作。"),
                             theme.text.bodySmall, labels::mutedTextColor(c));
    hint->setWordWrap(true);
    layout->addWidget(hint);
  }
  auto* submit = new QPushButton(sso ? text(this, u"Confirm deletion request", u"确认提交删除申请")
                                     : text(this, u"Send verification email", u"发送验证邮件"));
  submit->setObjectName(QStringLiteral("account-deletion-submit"));
  setButtonVariant(submit, ButtonVariant::filled);
  // The disabled rule is spelled out, since the first rule's colour would otherwise cover that
  // state too.
  submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; } QPushButton:disabled { background: %3; }")
                            .arg(c.error.name(), c.onError.name(), faded(c.error, 0.35).name(QColor::HexArgb)));
  // The plain wording is kept because update() puts blanks before it while busy and needs the
  // original to return to.
  submitText_ = submit->text();
  {
    // A layout on the button itself places the spinner over its left edge; the stretch keeps it
    // there.
    auto* row = new QHBoxLayout(submit);
    row->setContentsMargins(12, 0, 0, 0);
    auto* spinner = new ProgressSpinner(16, submit);
    spinner->hide();
    submitSpinner_ = spinner;
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    row->addStretch(1);
  }
  submit_ = submit;
  connect(submit, &QPushButton::clicked, this, [this] { launch(requestDeletion(), QStringLiteral("[account-deletion]")); });
  layout->addWidget(submit, 0, Qt::AlignLeft);
  return card;
}

// Shows an open request: its status, dates and the actions its status allows. Resend is offered
// while the e-mail is unconfirmed, cancel where canCancel() agrees, and refresh in any state.
QWidget* AccountDeletionPage::buildStatus(const AccountDeletionRequestSummary& request) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  // Dates follow the language of the app and not that of the system.
  const QLocale locale = s.isChinese() ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
  // The subtitle follows the e-mail's state (update()); a space keeps its place meanwhile.
  const QString subtitle = QStringLiteral(" ");
  QFrame* card = sectionCard(QStringLiteral("account-deletion-status"), c);
  auto* layout = static_cast<QVBoxLayout*>(card->layout());
  QWidget* heading = sectionHeading(kStatusGlyph, accountdeletion::statusLabel(s, request.status), subtitle, theme);
  // Found by name; it exists because the subtitle passed in is a space and not empty.
  statusSubtitle_ = heading->findChild<QLabel*>(QStringLiteral("subtitle"));
  layout->addWidget(heading);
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
    resend_ = resend;
    connect(resend, &QPushButton::clicked, this,
            [this] { launch(resendVerificationEmail(), QStringLiteral("[account-deletion]")); });
    flow->addWidget(resend);
  }
  auto* refresh = new QPushButton(AppIcon::icon(kRetryGlyph), text(this, u"Refresh status", u"刷新状态"));
  refresh->setObjectName(QStringLiteral("account-deletion-refresh"));
  setButtonVariant(refresh, ButtonVariant::outlined);
  refreshStatus_ = refresh;
  connect(refresh, &QPushButton::clicked, this, [this] { launch(loadOverview(), QStringLiteral("[account-deletion]")); });
  flow->addWidget(refresh);
  if (accountdeletion::canCancel(request.status)) {
    auto* cancel = new QPushButton(text(this, u"Cancel deletion request", u"取消删除申请"));
    cancel->setObjectName(QStringLiteral("account-deletion-cancel-request"));
    setButtonVariant(cancel, ButtonVariant::outlined);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(c.error.name()));
    // Kept so that update() can disable it during an action; it stays enabled during a mere
    // refresh.
    cancel_ = cancel;
    connect(cancel, &QPushButton::clicked, this, [this] { launch(cancelRequest(), QStringLiteral("[account-deletion]")); });
    flow->addWidget(cancel);
  }
  layout->addWidget(buttons);
  return card;
}

}  // namespace vorlix
