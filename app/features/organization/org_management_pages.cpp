/*
 * Builds two organization pages, member quotas and the audit log, from data that a service loads
 * in coroutines. Each page keeps its last good data, an error and a loading mark. Every state
 * change ends in rebuild(), which compares a structure key with the one on show, then either
 * remakes the whole body or only sets new values on its widgets. A load sets its mark, rebuilds,
 * awaits the service, checks that the page still exists, stores the outcome and rebuilds again.
 * Quota cards are keyed by user id; audit events become ready-made text cards in a list model,
 * which a delegate measures and paints.
 */
#include "app/features/organization/org_management_pages.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/credits.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/organization/member_quota_dialogs.h"
#include "app/features/organization/org_management_rules.h"
#include "app/features/organization/org_management_service.h"
#include "app/platform/page_body.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {
namespace {

// Takes every widget out of the layout: out of the tree at once, deleted later, as a press in
// one (its Retry) may be what changed it.
void emptyLayout(QLayout* layout) {
  // takeAt(0) shifts the remaining items down and gives null once the layout is empty, so an empty
  // layout passes straight through. Widgets inside a nested layout would not be reached; the error
  // hosts that use this hold their widgets directly.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // The layout item is only a wrapper: deleting it frees the wrapper at once and leaves the
    // widget to its deleteLater.
    delete item;
  }
}


using labels::styledLabel;

// Lucide glyphs.
constexpr char32_t kLoginGlyph = 0xE10D;    // log-in
constexpr char32_t kRetryGlyph = 0xE145;    // refresh-cw
constexpr char32_t kWarningGlyph = 0xE193;  // triangle-alert
constexpr char32_t kInfoGlyph = 0xE0F9;     // info
constexpr char32_t kMemberGlyph = 0xE19F;   // user
constexpr char32_t kFrozenGlyph = 0xE10B;   // lock
constexpr char32_t kMoreGlyph = 0xE06D;     // chevron-down
constexpr char32_t kQuotaGlyph = 0xE1BF;    // gauge
constexpr char32_t kRoleGlyph = 0xE158;     // shield
constexpr char32_t kRemoveGlyph = 0xE18E;   // trash-2
constexpr char32_t kInviteGlyph = 0xE1A2;   // user-plus
constexpr char32_t kAcceptGlyph = 0xE06C;   // check
constexpr char32_t kTagGlyph = 0xE1F5;      // history
constexpr char32_t kUnknownGlyph = 0xE038;  // activity

// The widget is what the language is chosen by, so a caller building a widget that has no parent
// yet passes the page instead.
QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QColor muted(const ColorRoles& c) { return labels::mutedTextColor(c); }

QFrame* card(const QString& name) { return themedCard(name); }

// The texts come from the page, since the box is not in the widget tree while it is being built.
// The name is a prefix for the object names, which keeps the two pages' widgets apart.
QWidget* loginRequired(QWidget* page, const QString& name, std::function<void()> onLogin) {
  auto* box = new QWidget;
  box->setObjectName(name + QStringLiteral("-sign-in"));
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  auto* login = new QPushButton(AppIcon::icon(kLoginGlyph), strings(page).loginLabel);
  login->setObjectName(name + QStringLiteral("-login"));
  setButtonVariant(login, ButtonVariant::filled);
  // The page is the connection's context, so the handler goes with it. An empty callback is tested
  // first because calling an empty std::function throws.
  QObject::connect(login, &QPushButton::clicked, page, [onLogin = std::move(onLogin)] {
    if (onLogin) onLogin();
  });
  column->addWidget(login, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

// The full-page form of a failure, used when there is nothing older to show; with data already on
// the page, inlineError goes above it instead. The stretches above and below centre the message
// and its button vertically.
QWidget* errorState(QWidget* page, const QString& name, const QString& message, std::function<void()> reload) {
  const DrevikAppTheme& theme = themeOf(page);
  auto* box = new QWidget;
  box->setObjectName(name + QStringLiteral("-error"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->addStretch(1);
  auto* label = styledLabel(message, theme.text.bodyMedium, theme.colors.onSurface);
  label->setObjectName(name + QStringLiteral("-error-message"));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  column->addWidget(label);
  column->addSpacing(12);
  auto* retry = new QPushButton(AppIcon::icon(kRetryGlyph), strings(page).retry);
  retry->setObjectName(name + QStringLiteral("-retry"));
  setButtonVariant(retry, ButtonVariant::outlined);
  // The callback is connected directly, without a test for empty as in loginRequired, so callers
  // must pass a real one. The button's checked argument is dropped because the callback takes
  // none.
  QObject::connect(retry, &QPushButton::clicked, page, std::move(reload));
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* inlineError(QWidget* page, const QString& name, const QString& message, std::function<void()> reload) {
  const DrevikAppTheme& theme = themeOf(page);
  const ColorRoles& c = theme.colors;
  auto* frame = new QFrame;
  frame->setObjectName(name + QStringLiteral("-inline-error"));
  // The selector names this one frame, so the labels and the button inside do not pick up its
  // background. It reads objectName(), which therefore has to be set first. HexArgb keeps the
  // colour's alpha, which the plain name() would drop.
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }")
                           .arg(frame->objectName(), c.errorContainer.name(QColor::HexArgb)));
  // Read out when it appears.
  frame->setAccessibleName(message);
  // The description carries the word a screen reader user needs to tell this frame from ordinary
  // text; the frame's name already holds the message itself.
  frame->setAccessibleDescription(QStringLiteral("alert"));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(12, 10, 8, 10);
  row->setSpacing(10);
  row->addWidget(labels::glyphLabel(kWarningGlyph, c.onErrorContainer, 18), 0, Qt::AlignTop);
  auto* label = styledLabel(message, theme.text.bodyMedium, c.onErrorContainer);
  label->setObjectName(name + QStringLiteral("-inline-error-message"));
  label->setWordWrap(true);
  row->addWidget(label, 1);
  auto* retry = new QToolButton;
  retry->setObjectName(name + QStringLiteral("-inline-retry"));
  retry->setIcon(AppIcon::icon(kRetryGlyph, c.onErrorContainer));
  retry->setToolTip(strings(page).retry);
  retry->setAutoRaise(true);
  QObject::connect(retry, &QToolButton::clicked, page, std::move(reload));
  row->addWidget(retry, 0, Qt::AlignTop);
  return frame;
}

// A horizontal bar filled to the percent, then the percent.
class QuotaPctBar : public QWidget {
 public:
  // Takes a bar already worked out by org::quotaBar and settles the colours once. A change of
  // theme or figures therefore needs a new bar, which the pages get by making the row again.
  QuotaPctBar(const org::QuotaBar& bar, const ColorRoles& c) : bar_(bar) {
    setObjectName(QStringLiteral("quota-bar"));
    track_ = c.surfaceContainerHighest;
    // Error wins, then warning, then the primary colour. A theme without a valid tertiary colour
    // falls back to secondary, so a warning still differs from the normal tone.
    fill_ = bar.tone == org::QuotaBarTone::error     ? c.error
            : bar.tone == org::QuotaBarTone::warning ? (c.tertiary.isValid() ? c.tertiary : c.secondary)
                                                     : c.primary;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    track_widget_ = new QWidget;
    // With no bar to show, the track keeps its stretch but gets height 0, so the percent text
    // stays at the right edge as in rows that have one.
    track_widget_->setFixedHeight(bar.shown ? 8 : 0);
    row->addWidget(track_widget_, 1);
    auto* label = new QLabel(bar.text);
    label->setObjectName(QStringLiteral("quota-percent"));
    row->addWidget(label);
  }
  const org::QuotaBar& bar() const { return bar_; }
  QColor fillColor() const { return fill_; }

 protected:
  // The track and the filled part are drawn here, on the parent, at the place the layout gave the
  // empty track widget. That widget is a direct child, so its geometry is already in this widget's
  // coordinates.
  void paintEvent(QPaintEvent*) override {
    if (!bar_.shown) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(track_widget_->geometry());
    painter.setPen(Qt::NoPen);
    painter.setBrush(track_);
    painter.drawRoundedRect(track, 4, 4);
    painter.setBrush(fill_);
    // The fill is a fraction of the track: at a track width of 200 and a fill of 0.25, 50 pixels
    // are coloured. The radius of 4 is half the bar's height of 8, which makes the ends round.
    painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * bar_.fill, track.height())), 4, 4);
  }

 private:
  org::QuotaBar bar_;
  QColor track_;
  QColor fill_;
  // Paints nothing itself; it reserves the bar's place in the row so the layout can size it.
  QWidget* track_widget_;
};

// Builds one usage block: a "used / quota" title with an optional info mark, the amounts, and the
// bar. Percent and threshold go to org::quotaBar unchanged, so the bar follows the given percent
// and is not worked out here from used and quota.
QWidget* usageRow(const QString& name, const QString& label, const QString& quotaLabel, double used,
                  std::optional<double> quota, std::optional<double> percent, double threshold, bool dash,
                  const QString& tooltip, const DrevikAppTheme& theme, const AppStrings& s) {
  const ColorRoles& c = theme.colors;
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(4);
  auto* title = styledLabel(label + QStringLiteral(" / ") + quotaLabel, theme.text.labelMedium, muted(c));
  title->setObjectName(QStringLiteral("label"));
  top->addWidget(title);
  if (!tooltip.isEmpty()) {
    auto* info = labels::glyphLabel(kInfoGlyph, muted(c), 14);
    info->setObjectName(QStringLiteral("info"));
    info->setToolTip(tooltip);
    top->addWidget(info);
  }
  top->addStretch(1);
  column->addLayout(top);
  // With dash set, a use of zero or less reads as a dash instead of an amount. The compute row
  // asks for this and the LLM row does not, so an unused LLM quota still shows its zero. A missing
  // quota reads as the no-cap text.
  const QString usedText = dash && used <= 0 ? QStringLiteral("—") : formatCredits(used, s.creditsUnit);
  const QString quotaText = quota ? formatCredits(*quota, s.creditsUnit) : s.noCap;
  auto* amounts = styledLabel(usedText + QStringLiteral(" / ") + quotaText, theme.text.bodyMedium, c.onSurface);
  amounts->setObjectName(QStringLiteral("amounts"));
  column->addWidget(amounts);
  column->addWidget(new QuotaPctBar(org::quotaBar(percent, threshold), c));
  return box;
}

// ---- audit log cards

class AuditCardDelegate : public QStyledItemDelegate {
 public:
  // The delegate reads whole cards from the model by row and not through item roles, so it fits
  // only this model. The view is its parent and also the source of the theme, looked up anew at
  // each paint.
  AuditCardDelegate(const OrgAuditEventModel* model, QWidget* view) : QStyledItemDelegate(view), model_(model), view_(view) {}

  static constexpr int kPadding = 14;
  static constexpr int kGap = 10;

  // The height depends on the width, because the lines wrap. Before the view has laid out a row
  // the option may carry no width, so the view's own width less 4 stands in, and 200 is the floor
  // for a view that is still tiny.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int width = std::max(200, option.rect.width() > 0 ? option.rect.width() : view_->width() - 4);
    // The text width is the row less the padding on both sides: a row of 400 leaves 372. The gap
    // to the next card belongs to the row's height, and paint leaves it blank at the bottom.
    return {width, cardHeight(model_->card(index.row()), width - 2 * kPadding) + kGap};
  }

  // Walks down the card in the same steps that cardHeight adds up: padding, header, 8, then each
  // line and 4. A change to the spacing or fonts here must be made there too, or cards are cut off
  // or leave a hole.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const OrgAuditEventModel::Card& card = model_->card(index.row());
    const DrevikAppTheme& theme = themeOf(view_);
    const ColorRoles& c = theme.colors;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the one-pixel outline in the middle of the pixels, so it stays sharp.
    // The bottom also gives up the gap: a row from 0 to 132 gets a box from 0.5 to 121.5.
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -kGap - 0.5);
    painter->setPen(QPen(c.outlineVariant, 1));
    // A theme may leave the container colour unset; the plain surface then takes its place.
    painter->setBrush(c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface);
    painter->drawRoundedRect(box, 12, 12);
    const int inner = int(box.width()) - 2 * kPadding;
    int y = int(box.top()) + kPadding;
    const int x = int(box.left()) + kPadding;
    AppIcon::icon(glyphFor(card.action), c.primary).paint(painter, QRect(x, y, 18, 18));
    QFont titleFont = theme.text.titleSmall.font();
    painter->setFont(titleFont);
    painter->setPen(c.onSurface);
    const QFontMetrics titleMetrics(titleFont);
    QFont smallFont = theme.text.bodySmall.font();
    const QFontMetrics smallMetrics(smallFont);
    const int whenWidth = smallMetrics.horizontalAdvance(card.when);
    // The title gets what the icon and the time leave over: 26 for the icon of 18 and a space of
    // 8, then the time's width and another 8. With 372 inside and a time 100 wide, 238 remain, and
    // a longer title ends in an ellipsis.
    painter->drawText(QRect(x + 26, y, inner - 26 - whenWidth - 8, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(card.title, Qt::ElideRight, inner - 26 - whenWidth - 8));
    painter->setFont(smallFont);
    painter->setPen(muted(c));
    painter->drawText(QRect(x + inner - whenWidth, y, whenWidth, titleMetrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                      card.when);
    y += std::max(18, titleMetrics.height()) + 8;
    QFont bodyFont = theme.text.bodyMedium.font();
    painter->setFont(bodyFont);
    const QFontMetrics bodyMetrics(bodyFont);
    for (qsizetype i = 0; i < card.lines.size(); ++i) {
      // The first two lines are the actor and the target, in the order cardFor adds them; the
      // field changes after them are muted. Adding a line at the front of a card would shift this
      // emphasis.
      painter->setPen(i < 2 ? c.onSurface : muted(c));
      // The height of 10000 is just ample room for wrapping; the rectangle that comes back has the
      // height the text really takes.
      const QRect bounds = bodyMetrics.boundingRect(QRect(x, y, inner, 10000), Qt::TextWordWrap, card.lines.at(i));
      painter->drawText(QRect(x, y, inner, bounds.height()), Qt::TextWordWrap, card.lines.at(i));
      y += bounds.height() + 4;
    }
    painter->restore();
  }

  // Must wrap with the same font and flags as paint. With a title 20 high and three lines of 18
  // the sum is 14 + 20 + 8 + 3 × 22 + 14 = 122, to which sizeHint adds the gap of 10.
  int cardHeight(const OrgAuditEventModel::Card& card, int inner) const {
    const DrevikAppTheme& theme = themeOf(view_);
    const QFontMetrics titleMetrics(theme.text.titleSmall.font());
    const QFontMetrics bodyMetrics(theme.text.bodyMedium.font());
    int height = kPadding + std::max(18, titleMetrics.height()) + 8;
    for (const QString& line : card.lines) {
      height += bodyMetrics.boundingRect(QRect(0, 0, inner, 10000), Qt::TextWordWrap, line).height() + 4;
    }
    return height + kPadding;
  }

  // The switch has no default, so a compiler that warns about unhandled values can point here when
  // an action is added. Unknown actions break out to the glyph below it.
  static char32_t glyphFor(OrgAuditAction action) {
    switch (action) {
      case OrgAuditAction::quotaSet: return kQuotaGlyph;
      case OrgAuditAction::memberFreeze: return kFrozenGlyph;
      case OrgAuditAction::memberRoleChange: return kRoleGlyph;
      case OrgAuditAction::memberRemove: return kRemoveGlyph;
      case OrgAuditAction::memberInvite: return kInviteGlyph;
      case OrgAuditAction::memberAccept: return kAcceptGlyph;
      case OrgAuditAction::memberTag: return kTagGlyph;
      case OrgAuditAction::unknown: break;
    }
    return kUnknownGlyph;
  }

 private:
  const OrgAuditEventModel* model_;
  QWidget* view_;
};

// A list view whose rows follow its width (the cards wrap their lines).
class AuditListView : public QListView {
 public:
  // Sizes are not uniform because each card has its own number of wrapped lines, and scrolling
  // goes by pixels so that a tall card does not jump past in one step. The list takes no keyboard
  // focus, and its background is clear so the page shows through.
  AuditListView() {
    setObjectName(QStringLiteral("org-audit-list"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  }

 protected:
  // A new width changes how the lines wrap and so the row heights. The layout is only scheduled,
  // which lets a run of resize events end in one pass.
  void resizeEvent(QResizeEvent* event) override {
    QListView::resizeEvent(event);
    scheduleDelayedItemsLayout();
  }
};

}  // namespace

// ---- member quotas page

MemberQuotasPage::MemberQuotasPage(AuthSessionController& authSession, OrgManagementService& service,
                                   std::function<void()> onLogin, QWidget* parent)
    : QWidget(parent), authSession_(authSession), service_(service), onLogin_(std::move(onLogin)) {
  // The order matters: rebuild() uses body_, so body_ comes first, and the load comes last, since
  // it calls rebuild() itself as soon as it runs. Signed out, the page stops at its sign-in button
  // and asks the service for nothing.
  setObjectName(QStringLiteral("member-quotas-page"));
  body_ = std::make_unique<PageBody>(this);
  refresh_ = new RefreshShortcut(this, [this] { return load(); });
  rebuild();
  if (authSession_.isSignedIn()) launch(load(), QStringLiteral("[organization]"));
}

MemberQuotasPage::~MemberQuotasPage() = default;

// The language is part of the structure key, so this rebuild finds another key and makes every
// text again.
void MemberQuotasPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// Without a current organization the answer is false, so the page falls back to the team wording.
bool MemberQuotasPage::isPersonal() const {
  const std::optional<AuthOrgMembership> membership = authSession_.currentOrg();
  return membership && membership->organization.accountType == QLatin1String("personal");
}

// Fetches the snapshot and keeps the old one when that fails, so a failed reload shows its error
// above the figures already there. The error from the last try is cleared before the wait, so it
// disappears while the new one runs.
QCoro::Task<void> MemberQuotasPage::load() {
  // The page may be closed during the wait. The guard lives in the coroutine frame and turns null
  // then, so it can be tested without touching the page's members.
  QPointer<MemberQuotasPage> self(this);
  // A count and not a flag, as a refresh, a retry and a finished edit can overlap: with two loads
  // waiting it is 2, and the first reply leaves it at 1, still loading.
  ++loading_;
  error_.reset();
  rebuild();
  std::optional<MemberQuotaSnapshot> result;
  std::optional<QString> failure;
  try {
    result = co_await service_.loadMemberQuotas();
  } catch (const std::logic_error&) {
    // A logic error means a mistake in the program, so it goes on to whoever runs the task and is
    // not shown as a failed load. This clause must stand before the next one, because logic_error
    // is also a std::exception.
    throw;
  } catch (const std::exception& error) {
    failure = org::friendlyError(error);
  }
  if (!self) co_return;
  if (result) snapshot_ = std::move(result);
  if (failure) error_ = failure;
  --loading_;
  rebuild();
}

// Takes the member by value, because a load finishing while the dialog is open replaces the
// snapshot that the caller's member lives in.
QCoro::Task<void> MemberQuotasPage::edit(MemberQuotaMember member) {
  QPointer<MemberQuotasPage> self(this);
  OrgManagementService* service = &service_;
  const QString userId = member.userId;
  // Captures the service and the id but not the page, so a save started from the dialog does not
  // depend on the page still being there.
  MemberQuotaDialog::Save save = [service, userId](MemberQuotaUpdate update) -> QCoro::Task<void> {
    return service->saveMemberQuota(userId, std::move(update));
  };
  const bool saved = co_await showMemberQuotaDialog(this, std::move(member), isPersonal(), std::move(save));
  // A cancelled dialog reloads nothing. After a save the figures are fetched again and not patched
  // here, so the card shows what the service reports.
  if (saved && self) co_await load();
}

QCoro::Task<void> MemberQuotasPage::showActivity(MemberQuotaMember member) {
  co_await showMemberActivityDialog(this, std::move(member), service_);
}

// What the page shows apart from the figures: another mode, kind of organisation, language or
// theme makes the body again; a load or a save sets texts on the widgets it has.
QString MemberQuotasPage::structureKey() const {
  // The tests run in the same order as in buildBody and must stay in step with it: a state that
  // buildBody draws differently but that gives the same key would leave the old body standing.
  const DrevikAppTheme& theme = themeOf(this);
  QString key = text(this, u"en", u"zh") + QLatin1Char('|') + theme.colors.surface.name() + theme.colors.onSurface.name() +
                (isPersonal() ? QStringLiteral("|personal|") : QStringLiteral("|team|"));
  if (!authSession_.isSignedIn()) return key + QStringLiteral("signed-out");
  // The spinner appears only for a load with nothing to show; a reload over a snapshot still
  // counts as the list.
  if (isLoading() && !snapshot_) return key + QStringLiteral("loading");
  if (!snapshot_) return key + QStringLiteral("failed:") + error_.value_or(QString());
  return key + QStringLiteral("list");
}

// Runs after every change of state and is cheap to repeat. Only the list has something to update
// in place, so the sign-in, loading and failure bodies are made again each time, as they leave
// list_.rows empty.
void MemberQuotasPage::rebuild() {
  const bool personal = isPersonal();
  body_->appBar()->setTitle(personal ? text(this, u"Usage limit", u"我的额度") : text(this, u"Member quotas", u"成员配额"));
  const QString key = structureKey();
  if (key == structure_ && list_.rows) {
    updateList();
    return;
  }
  structure_ = key;
  // The old widgets are about to be replaced, so the references to them are dropped first;
  // buildList then fills them in again. In the other modes scroll_ stays null, and the page body
  // is told there is nothing to scroll.
  list_ = {};
  scroll_ = nullptr;
  QWidget* next = buildBody();
  body_->replace(next, scroll_);
  // buildList leaves the figures and member cards empty, so a new list is filled here by the same
  // code that later updates it.
  updateList();
}

QWidget* MemberQuotasPage::buildBody() {
  const QString name = QStringLiteral("member-quotas");
  if (!authSession_.isSignedIn()) return loginRequired(this, name, onLogin_);
  auto reload = [this] { launch(load(), QStringLiteral("[organization]")); };
  if (isLoading() && !snapshot_) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("member-quotas-loading"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new ProgressSpinner(36, box), 0, Qt::AlignCenter);
    return box;
  }
  if (error_ && !snapshot_) return errorState(this, name, *error_, reload);
  // Reached when there is neither a load, an error nor a snapshot, as in the constructor's first
  // rebuild; the load that follows for a signed-in user puts the spinner in its place.
  if (!snapshot_) {
    return errorState(this, name, text(this, u"Member quotas are not available yet.", u"暂时无法获取成员配额。"), reload);
  }
  return buildList();
}

// Makes the fixed frame of the list and stores in list_ the parts that change. Texts that depend
// only on language, theme and kind of organization are set here for good, because a change in any
// of these makes the list again.
QWidget* MemberQuotasPage::buildList() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const bool personal = isPersonal();
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("member-quotas-scroll"));
  // The content follows the viewport's width, so long texts wrap and no horizontal bar is needed.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("member-quotas-list"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  list_.errorHost = new QWidget;
  auto* errorLayout = new QVBoxLayout(list_.errorHost);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list_.errorHost);
  auto* description = styledLabel(personal ? text(this, u"Set your own spending limit for this billing cycle.",
                                                   u"为自己设置本计费周期的消费上限。")
                                            : text(this, u"Manage per-member usage quotas for your organization.",
                                                   u"管理组织内各成员的用量配额。"),
                                   theme.text.bodyMedium, muted(c));
  description->setObjectName(QStringLiteral("member-quotas-description"));
  description->setWordWrap(true);
  column->addWidget(description);

  // The organisation quota.
  QFrame* quotaCard = card(QStringLiteral("org-quota-card"));
  {
    auto* layout = new QVBoxLayout(quotaCard);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    auto* title = styledLabel(personal ? text(this, u"My limit", u"我的额度") : text(this, u"Organization quota", u"组织配额"),
                              theme.text.titleMedium, c.onSurface);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    list_.cycle = styledLabel(QString(), theme.text.bodySmall, muted(c));
    list_.cycle->setObjectName(QStringLiteral("cycle"));
    layout->addWidget(list_.cycle);
    list_.amounts = styledLabel(QString(), theme.text.headlineSmall, c.onSurface);
    list_.amounts->setObjectName(QStringLiteral("amounts"));
    layout->addWidget(list_.amounts);
  }
  column->addWidget(quotaCard);

  auto* heading = styledLabel(personal ? text(this, u"My usage", u"我的用量") : text(this, u"Members", u"成员"),
                              theme.text.titleMedium, c.onSurface);
  heading->setObjectName(QStringLiteral("member-quotas-heading"));
  column->addWidget(heading);
  QFrame* empty = card(QStringLiteral("member-quotas-empty"));
  {
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(styledLabel(text(this, u"No members yet.", u"暂无成员。"), theme.text.bodyMedium, muted(c)));
  }
  column->addWidget(empty);
  list_.empty = empty;
  auto* members = new QWidget;
  members->setObjectName(QStringLiteral("member-quota-cards"));
  auto* membersLayout = new QVBoxLayout(members);
  membersLayout->setContentsMargins(0, 0, 0, 0);
  membersLayout->setSpacing(12);
  // The rows get a layout of their own, so their positions start at 0 and do not depend on the
  // cards above them.
  list_.rows = new KeyedRows(membersLayout, 0, members);
  column->addWidget(members);
  column->addStretch(1);
  scroll->setWidget(body);
  scroll_ = scroll;
  return scroll;
}

void MemberQuotasPage::updateList() {
  if (!list_.rows || !snapshot_) return;
  const AppStrings& s = strings(this);
  const bool personal = isPersonal();
  // The error line is remade only when the message differs from the one on show, so an unrelated
  // update leaves its Retry button, and any focus on it, alone.
  if (list_.errorHost && list_.shownError != error_) {
    list_.shownError = error_;
    QLayout* layout = list_.errorHost->layout();
    emptyLayout(layout);
    if (error_) {
      layout->addWidget(inlineError(this, QStringLiteral("member-quotas"), *error_, [this] {
        launch(load(), QStringLiteral("[organization]"));
      }));
    }
    list_.errorHost->setVisible(error_.has_value());
  }
  const std::optional<OrgQuota>& quota = snapshot_->orgQuota;
  if (list_.cycle) {
    list_.cycle->setText(quota && quota->cycle ? s.quotaCycle(quota->cycle->cycleStart, quota->cycle->cycleEnd)
                                               : text(this, u"No quota cycle available.", u"暂无可用额度周期。"));
  }
  if (list_.amounts) {
    // All three must be there: the quota, the used amount and the total. If one is missing the
    // line is hidden, because half a pair would read as a real figure.
    const bool known = quota && quota->usedUsd && quota->totalUsd;
    list_.amounts->setText(known ? formatCredits(*quota->usedUsd, s.creditsUnit, 2, false) + QStringLiteral(" / ") +
                                       formatCredits(*quota->totalUsd, s.creditsUnit)
                                 : QString());
    list_.amounts->setVisible(known);
  }
  if (list_.empty) list_.empty->setVisible(snapshot_->members.isEmpty());
  QStringList keys;
  for (const MemberQuotaMember& member : snapshot_->members) {
    // A row needs a unique key, so a repeated user id counts once. memberById also stops at the
    // first match, so the first entry is the one shown. The order of the snapshot is kept.
    if (!keys.contains(member.userId)) keys.append(member.userId);
  }
  // The first function makes the card for an id that has none, the second fills a card from the
  // current snapshot. An id no longer in the keys loses its card.
  list_.rows->sync(
      keys, [this](const QString& id) { return buildMemberCard(id); },
      [this, personal](QWidget* row, const QString& id) {
        if (const MemberQuotaMember* member = memberById(id)) fillMemberCard(row, *member, personal);
      });
}

// The pointer leads into the snapshot and is good only until the next load replaces it; anything
// that waits has to copy the member first. An unknown id or a missing snapshot gives null.
const MemberQuotaMember* MemberQuotasPage::memberById(const QString& userId) const {
  if (!snapshot_) return nullptr;
  for (const MemberQuotaMember& member : snapshot_->members) {
    if (member.userId == userId) return &member;
  }
  return nullptr;
}

// A member's card: what it says is made again when the member changes; its buttons stay, so one
// that had the focus (Edit, given back by the closed dialog) keeps it.
QWidget* MemberQuotasPage::buildMemberCard(const QString& userId) {
  QFrame* frame = card(QStringLiteral("member-quota-card"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 10);
  column->setSpacing(10);
  // Holds everything about the member that can change. fillMemberCard finds it by this object
  // name, so the two must agree; the buttons stand outside it and so survive a refill.
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("member-quota-content"));
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->setSpacing(10);
  column->addWidget(content);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* activity = new QPushButton(text(this, u"Activity", u"活动"));
  activity->setObjectName(QStringLiteral("activity"));
  setButtonVariant(activity, ButtonVariant::text);
  // The handler keeps the id and looks the member up at the press, so it works with the newest
  // figures even though the button is older. A member that has gone makes the press do nothing.
  connect(activity, &QPushButton::clicked, this, [this, userId] {
    if (const MemberQuotaMember* member = memberById(userId)) launch(showActivity(*member), QStringLiteral("[organization]"));
  });
  auto* edit = new QPushButton(text(this, u"Edit", u"编辑"));
  edit->setObjectName(QStringLiteral("edit"));
  setButtonVariant(edit, ButtonVariant::text);
  connect(edit, &QPushButton::clicked, this, [this, userId] {
    // The "this->" is needed: inside this function the plain name means the local button and not
    // the method.
    if (const MemberQuotaMember* member = memberById(userId)) launch(this->edit(*member), QStringLiteral("[organization]"));
  });
  actions->addWidget(activity);
  actions->addWidget(edit);
  column->addLayout(actions);
  return frame;
}

void MemberQuotasPage::fillMemberCard(QWidget* frame, const MemberQuotaMember& member, bool personal) {
  auto* content = frame->findChild<QWidget*>(QStringLiteral("member-quota-content"));
  if (!content) return;
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  const bool frozen = member.config && member.config->status == MemberQuotaStatus::frozen;
  // A member without a config gets 80, the same value a config has by default, so gaining an empty
  // config does not alter the bar.
  const double threshold = member.config ? member.config->alertThresholdPct : 80;
  std::optional<double> quota;
  std::optional<double> computeQuota;
  if (member.config) {
    quota = member.config->quotaUsd;
    computeQuota = member.config->computeQuotaUsd;
  }
  // Seventeen significant digits are enough to tell any two different doubles apart, so even the
  // smallest change in a figure refills the card. A missing value gives a dash, which differs from
  // a zero.
  const auto number = [](std::optional<double> v) { return v ? QString::number(*v, 'g', 17) : QStringLiteral("-"); };
  // A fingerprint of all that the card shows about the member; a field added to the card must be
  // added here, or its changes will not appear. Language and theme are left out because they
  // remake the whole list. Tags count only where they are shown.
  const QStringList shape = {member.label(), member.role.value_or(QString()), frozen ? QStringLiteral("f") : QString(),
                             number(threshold), number(member.usedUsd), number(quota), number(member.pct),
                             number(member.computeUsd), number(computeQuota), number(member.computePct),
                             personal || !member.config ? QString() : member.config->tags.join(QChar(0x1f))};
  // Control characters separate the parts, with another one between the tags, so ordinary text in
  // a name or a tag does not run into its neighbour: the tags "a" and "b" differ from one tag
  // "ab".
  const QString joined = shape.join(QChar(0x1e));
  // The last fingerprint is kept on the widget itself. A new card has none and an empty layout, so
  // its first pass goes on to fill it.
  if (content->property("vorlix.shape").toString() == joined && content->layout()->count() > 0) return;
  content->setProperty("vorlix.shape", joined);
  QLayout* column = content->layout();
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once; deleted later, as a press in it may be what changed it.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }

  auto* headerBox = new QWidget;
  auto* header = new QHBoxLayout(headerBox);
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(10);
  auto* icon = labels::glyphLabel(frozen ? kFrozenGlyph : kMemberGlyph, frozen ? c.error : c.primary, 20);
  icon->setObjectName(frozen ? QStringLiteral("frozen-icon") : QStringLiteral("member-icon"));
  header->addWidget(icon, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  TextStyle bold = theme.text.bodyLarge;
  bold.weight = 700;
  auto* label = styledLabel(member.label(), bold, c.onSurface);
  label->setObjectName(QStringLiteral("label"));
  names->addWidget(label);
  if (member.role && !member.role->isEmpty()) {
    auto* role = styledLabel(*member.role, theme.text.bodySmall, muted(c));
    role->setObjectName(QStringLiteral("role"));
    names->addWidget(role);
  }
  header->addLayout(names, 1);
  auto* chip = styledLabel(frozen ? text(this, u"Frozen", u"已冻结") : s.activeStatus, theme.text.labelSmall,
                           frozen ? c.onErrorContainer : c.onSurface);
  chip->setObjectName(QStringLiteral("status"));
  chip->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 3px 8px; }")
                          .arg((frozen ? c.errorContainer : c.surfaceContainerHighest).name(QColor::HexArgb)));
  header->addWidget(chip, 0, Qt::AlignTop);
  column->addWidget(headerBox);

  column->addWidget(usageRow(QStringLiteral("llm-usage"), text(this, u"LLM used", u"LLM 已用"),
                             text(this, u"LLM quota", u"LLM 配额"), member.usedUsd, quota, member.pct, threshold, false,
                             {}, theme, s));
  // Differs from the LLM row in two ways: no use shows as a dash, and the info mark explains that
  // this spending does not count toward the limit. Both rows share the member's one alert
  // threshold.
  column->addWidget(usageRow(QStringLiteral("compute-usage"), text(this, u"Compute used", u"算力已用"),
                             text(this, u"Compute quota", u"算力配额"), member.computeUsd, computeQuota,
                             member.computePct, threshold, true,
                             text(this, u"AWS compute/storage spend — shown for visibility, not counted toward the limit",
                                  u"AWS 算力/存储花费，仅供查看，未计入额度"),
                             theme, s));
  // The same condition as for the tags in the fingerprint above, so a personal account neither
  // shows its tags nor refills its card over them.
  if (!personal && member.config && !member.config->tags.isEmpty()) {
    auto* tags = new QWidget;
    tags->setObjectName(QStringLiteral("tags"));
    auto* flow = new FlowLayout(tags, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& tag : member.config->tags) {
      auto* tagChip = styledLabel(tag, theme.text.labelSmall, c.onSurface);
      tagChip->setObjectName(QStringLiteral("tag"));
      tagChip->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; padding: 2px 6px; }")
                                 .arg(c.outlineVariant.name(QColor::HexArgb)));
      flow->addWidget(tagChip);
    }
    column->addWidget(tags);
  }
}

// ---- audit log

QVariant OrgAuditEventModel::data(const QModelIndex& index, int role) const {
  // An index can outlive its row, so the upper bound is checked as well as validity.
  if (!index.isValid() || index.row() >= cards_.size()) return {};
  const Card& card = cards_.at(index.row());
  // The delegate paints from card() and never asks for these roles; they give the card's words as
  // plain text, the title and time on the first line and each further line below.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    return QStringList{card.title, card.when}.join(QStringLiteral(" · ")) + QLatin1Char('\n') +
           card.lines.join(QLatin1Char('\n'));
  }
  return {};
}

// Row by row: rows that stay are changed in place, so the view keeps its place on a reload.
void OrgAuditEventModel::setCards(QList<Card> cards) {
  const int before = int(cards_.size());
  const int after = int(cards.size());
  if (after < before) {
    // Views must hear of a removal before the rows go and again after it, so the resize has to sit
    // between the two calls. The last argument is the last row itself, not one past it.
    beginRemoveRows({}, after, before - 1);
    cards_.resize(after);
    endRemoveRows();
  }
  const int kept = std::min(before, after);
  for (int i = 0; i < kept; ++i) cards_[i] = cards.at(i);
  // With no kept rows there is no valid range to announce, so the signal is left out.
  if (kept > 0) emit dataChanged(index(0), index(kept - 1));
  if (after > before) {
    beginInsertRows({}, before, after - 1);
    for (int i = before; i < after; ++i) cards_.append(cards.at(i));
    endInsertRows();
  }
}

void OrgAuditEventModel::appendCards(QList<Card> cards) {
  // An insertion of zero rows would announce a last row before the first, which the model contract
  // does not allow. With 20 cards held and 20 new ones, rows 20 to 39 are announced.
  if (cards.isEmpty()) return;
  beginInsertRows({}, int(cards_.size()), int(cards_.size() + cards.size()) - 1);
  cards_.append(std::move(cards));
  endInsertRows();
}

OrgAuditLogPage::OrgAuditLogPage(AuthSessionController& authSession, OrgManagementService& service,
                                 std::function<void()> onLogin, QWidget* parent)
    : QWidget(parent), authSession_(authSession), service_(service), onLogin_(std::move(onLogin)) {
  setObjectName(QStringLiteral("org-audit-page"));
  // The model belongs to the page and not to the list view, so its cards outlast a body that is
  // made again. It has to exist before rebuild(), which hands it to the list.
  model_ = new OrgAuditEventModel(this);
  body_ = std::make_unique<PageBody>(this);
  refresh_ = new RefreshShortcut(this, [this] { return load(true); });
  rebuild();
  if (authSession_.isSignedIn()) launch(load(true), QStringLiteral("[organization]"));
}

OrgAuditLogPage::~OrgAuditLogPage() = default;

void OrgAuditLogPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // Cards hold finished texts, so a new language means making them again from the stored events.
    // The count stays the same, so the rows are changed in place.
    QList<OrgAuditEventModel::Card> cards;
    for (const OrgAuditEvent& e : events_) cards.append(cardFor(e));
    model_->setCards(std::move(cards));
    rebuild();
  }
}

OrgAuditEventModel::Card OrgAuditLogPage::cardFor(const OrgAuditEvent& event) const {
  const AppStrings& s = strings(this);
  OrgAuditEventModel::Card card;
  card.action = event.action;
  card.title = org::actionLabel(s, event.action, event.rawAction);
  card.when = org::dateTime(event.createdAt);
  card.lines.append(text(this, u"Actor", u"操作人") + QStringLiteral(": ") +
                    event.actorLabel.value_or(text(this, u"System", u"系统")));
  // Falls back step by step: the target's label, then the user id, then the word for none.
  card.lines.append(text(this, u"Target", u"目标") + QStringLiteral(": ") +
                    event.targetLabel.value_or(event.targetUserId.value_or(text(this, u"None", u"无"))));
  const QStringList keys = org::changedKeys(event.before, event.after);
  for (const QString& key : keys) {
    const std::string k = key.toStdString();
    // A field found on one side only is compared with a null value, so an added field still gets a
    // line with both halves. at() is reached only for a key that is there. The choice yields a
    // temporary, which the reference keeps alive through the loop body.
    const Json& before = event.before.contains(k) ? event.before.at(k) : Json();
    const Json& after = event.after.contains(k) ? event.after.at(k) : Json();
    card.lines.append(org::auditFieldLabel(s, key) + QStringLiteral(": ") + org::formatAuditValue(s, key, before) +
                      QStringLiteral(" -> ") + org::formatAuditValue(s, key, after));
  }
  if (keys.isEmpty()) card.lines.append(text(this, u"No field changes", u"无字段变更"));
  return card;
}

// With reset it fetches the first page and replaces the events; without it, it fetches the page
// after nextCursor_ and appends. On failure the events and the cursor stay as they were and only
// the error is set.
QCoro::Task<void> OrgAuditLogPage::load(bool reset) {
  QPointer<OrgAuditLogPage> self(this);
  // Only the newest load applies: an overtaken reply belongs to another filter or page.
  const quint64 generation = ++generation_;
  loading_ = true;
  error_.reset();
  rebuild();
  // Copied before the wait, as filter_ can change meanwhile; the reply must be judged by the
  // filter it was asked with.
  const std::optional<OrgAuditAction> filter = filter_;
  const std::optional<OrgAuditCursor> cursor = reset ? std::nullopt : nextCursor_;
  std::optional<OrgAuditPage> page;
  std::optional<QString> failure;
  try {
    page = co_await service_.loadAuditEvents(filter, cursor);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& error) {
    failure = org::friendlyError(error);
  }
  // The page is tested first, because generation_ is a member and cannot be read once the page is
  // gone. If load 5 starts while 4 is waiting, reply 4 ends here without a trace, and loading_
  // stays set until 5 is done.
  if (!self || generation != generation_) co_return;
  if (page) {
    QList<OrgAuditEventModel::Card> cards;
    for (const OrgAuditEvent& e : page->events) cards.append(cardFor(e));
    if (reset) {
      // The events and the model's cards are replaced or extended together, so they keep the same
      // order and count; the language change relies on this to make the cards again.
      events_ = page->events;
      model_->setCards(std::move(cards));
      // Another filter's events start at the top; a reload of the same keeps the place.
      if (filter != shownFilter_ && parts_.list) parts_.list->scrollToTop();
      // Records which filter the listed events came from. It changes when such events arrive and
      // not when the filter is picked, which is what lets the test above notice the switch.
      shownFilter_ = filter;
    } else {
      events_.append(page->events);
      model_->appendCards(std::move(cards));
    }
    nextCursor_ = page->nextCursor;
  }
  if (failure) error_ = failure;
  loading_ = false;
  rebuild();
}

// The listed events are not cleared here: they stay until the first page for the new filter
// replaces them.
void OrgAuditLogPage::setFilter(std::optional<OrgAuditAction> filter) {
  filter_ = filter;
  rebuild();
  launch(load(true), QStringLiteral("[organization]"));
}

// What the page shows apart from the events: another mode, language or theme makes the body
// again; a load, a page more or a filter sets it on the widgets it has.
QString OrgAuditLogPage::structureKey() const {
  const DrevikAppTheme& theme = themeOf(this);
  const QString key = text(this, u"en", u"zh") + QLatin1Char('|') + theme.colors.surface.name() +
                      theme.colors.onSurface.name() + QLatin1Char('|');
  if (!authSession_.isSignedIn()) return key + QStringLiteral("signed-out");
  // The spinner and the full-page failure appear only while no events are held; with events on the
  // page, a load or an error shows inside the log. The tests mirror those in buildBody.
  if (loading_ && events_.isEmpty() && !error_) return key + QStringLiteral("loading");
  if (error_ && events_.isEmpty()) return key + QStringLiteral("failed:") + *error_;
  return key + QStringLiteral("log");
}

void OrgAuditLogPage::rebuild() {
  body_->appBar()->setTitle(text(this, u"Audit log", u"审计日志"));
  const QString key = structureKey();
  if (key == structure_ && parts_.list) {
    updateBody();
    return;
  }
  structure_ = key;
  // Clears the references to the old body and its focus and error marks, so updateBody starts from
  // a clean slate with the new widgets.
  parts_ = {};
  body_->replace(buildBody());
  updateBody();
}

QWidget* OrgAuditLogPage::buildBody() {
  const QString name = QStringLiteral("org-audit");
  if (!authSession_.isSignedIn()) return loginRequired(this, name, onLogin_);
  auto reload = [this] { launch(load(true), QStringLiteral("[organization]")); };
  if (loading_ && events_.isEmpty() && !error_) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("org-audit-loading"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new ProgressSpinner(36, box), 0, Qt::AlignCenter);
    return box;
  }
  if (error_ && events_.isEmpty()) return errorState(this, name, *error_, reload);

  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("org-audit-body"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* field = new ModalSelectField;
  field->setObjectName(QStringLiteral("org-audit-filter"));
  field->setLabel(text(this, u"Action", u"动作"));
  field->setModalKey(QStringLiteral("org-audit-filter-modal"));
  QList<ModalSelectOption> options;
  // -1 stands for no filter, as the action values start at 0: quotaSet is 0 and memberFreeze is 1.
  // setFilter gets an empty optional for any negative value.
  options.append(ModalSelectOption(QVariant(-1), text(this, u"All actions", u"全部动作")));
  for (OrgAuditAction action : orgAuditActions()) {
    options.append(ModalSelectOption(QVariant(int(action)), org::actionLabel(strings(this), action)));
  }
  field->setOptions(std::move(options));
  // The spinner and failure bodies have no filter field, so the field can be made anew after a
  // load. Taking its value from filter_ keeps the user's choice.
  field->setValue(filter_ ? QVariant(int(*filter_)) : QVariant(-1));
  field->setOnChanged([this](const QVariant& value) {
    const int chosen = value.toInt();
    setFilter(chosen < 0 ? std::nullopt : std::optional<OrgAuditAction>(OrgAuditAction(chosen)));
  });
  column->addWidget(field);
  parts_.filter = field;
  parts_.errorHost = new QWidget;
  auto* errorLayout = new QVBoxLayout(parts_.errorHost);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(parts_.errorHost);
  QFrame* empty = card(QStringLiteral("org-audit-empty"));
  {
    auto* layout = new QVBoxLayout(empty);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(styledLabel(text(this, u"No audit events yet.", u"暂无审计事件。"), theme.text.bodyMedium, muted(c)));
  }
  column->addWidget(empty);
  parts_.empty = empty;
  auto* list = new AuditListView;
  list->setModel(model_);
  list->setItemDelegate(new AuditCardDelegate(model_, list));
  column->addWidget(list, 1);
  parts_.list = list;
  // The list and this filler are shown in turn. While the list is hidden the filler takes up the
  // free height, so the filter and the empty card stay at the top.
  parts_.filler = new QWidget;
  parts_.filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  column->addWidget(parts_.filler, 1);
  auto* more = new QPushButton;
  more->setObjectName(QStringLiteral("org-audit-load-more"));
  setButtonVariant(more, ButtonVariant::outlined);
  // A layout inside the button places the spinner at its left edge, over the spot where the icon
  // sits when nothing is loading.
  auto* row = new QHBoxLayout(more);
  row->setContentsMargins(12, 0, 0, 0);
  parts_.moreSpinner = new ProgressSpinner(16, more);
  row->addWidget(parts_.moreSpinner, 0, Qt::AlignVCenter);
  row->addStretch(1);
  connect(more, &QPushButton::clicked, this, [this] {
    // Fetching another page while a load runs would overtake it, so a press is ignored until that
    // load is done.
    if (!loading_) launch(load(false), QStringLiteral("[organization]"));
  });
  // The body can take the focus when the button has to give it up: setFocus works on a widget
  // whatever its focus policy.
  parts_.moreHolder = box;
  column->addWidget(more, 0, Qt::AlignHCenter);
  parts_.more = more;
  return box;
}

// Brings the log's widgets in line with the page's state and can run any number of times. In the
// other modes there is no list and it returns at once.
void OrgAuditLogPage::updateBody() {
  if (!parts_.list) return;
  if (parts_.filter) parts_.filter->setValue(filter_ ? QVariant(int(*filter_)) : QVariant(-1));
  if (parts_.errorHost && parts_.shownError != error_) {
    parts_.shownError = error_;
    QLayout* layout = parts_.errorHost->layout();
    emptyLayout(layout);
    if (error_) {
      layout->addWidget(inlineError(this, QStringLiteral("org-audit"), *error_, [this] {
        launch(load(true), QStringLiteral("[organization]"));
      }));
    }
    parts_.errorHost->setVisible(error_.has_value());
  }
  const bool none = events_.isEmpty();
  if (parts_.empty) parts_.empty->setVisible(none);
  parts_.list->setVisible(!none);
  if (parts_.filler) parts_.filler->setVisible(none);
  if (parts_.more) {
    QPushButton* more = parts_.more;
    // No cursor means no further page, so the button goes away after the last one.
    more->setVisible(nextCursor_.has_value());
    more->setIcon(loading_ ? QIcon() : AppIcon::icon(kMoreGlyph));
    // The leading spaces make room for the spinner, which lies over the button and not in its
    // text.
    more->setText(loading_ ? QStringLiteral("     ") + text(this, u"Loading...", u"正在加载...")
                           : text(this, u"Load more", u"加载更多"));
    if (parts_.moreSpinner) parts_.moreSpinner->setVisible(loading_);
    // Disabled with the focus, the button would pass it on along the chain: the page body
    // holds it until the button is back.
    if (loading_ && more->hasFocus() && parts_.moreHolder) {
      parts_.moreHeld = true;
      parts_.moreHolder->setFocus(Qt::OtherFocusReason);
    }
    // Comes after the focus has moved away and before it is given back, because a disabled button
    // cannot take it.
    more->setEnabled(!loading_);
    if (!loading_ && parts_.moreHeld) {
      parts_.moreHeld = false;
      // The focus returns only if the body still has it, so a user who has moved on is not pulled
      // back. When the last page has arrived the button is hidden and the body keeps the focus.
      if (more->isVisible() && parts_.moreHolder && parts_.moreHolder->hasFocus()) more->setFocus(Qt::OtherFocusReason);
    }
  }
}

}  // namespace vorlix
