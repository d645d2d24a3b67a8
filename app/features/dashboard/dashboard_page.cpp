/*
 * Shows the signed-in account's overview as a scrolled column of cards and fetches its figures in
 * two steps, first the overview and then the model usage of the selected scope. The coroutines
 * store what arrives, or an error text, in optional members and then call rebuild(), which makes
 * the widgets from those members; the widgets hold no state that is read back except the scroll
 * position. So members have to be set before rebuild() runs. contentShape() names the state to
 * show, buildBody() makes it, and a new answer for an unchanged column only refills the scroll
 * area.
 */
#include "app/features/dashboard/dashboard_page.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/page_states.h"
#include "app/features/dashboard/dashboard_page_rules.h"
#include "app/features/dashboard/dashboard_service.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/page_body.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace {

using dashboard::formatTokens;

// Lucide glyphs.
constexpr char32_t kAgentsGlyph = 0xE1BB;     // bot
constexpr char32_t kChannelsGlyph = 0xE142;   // radio
constexpr char32_t kTodayGlyph = 0xE1B4;      // zap
constexpr char32_t kWeekGlyph = 0xE063;       // calendar
constexpr char32_t kStatusGlyph = 0xE038;     // activity
constexpr char32_t kModelsGlyph = 0xE0A9;     // cpu

constexpr int kMetricCardWidth = 168;
// Compared with the grid's own width, not the window's: the column has 16 on each side, so the
// cards stand side by side once the scroll area shows 752 or more (752 - 32 = 720).
constexpr int kInsightBreakpoint = 720;
// These two only cap the rows shown. The lists are cut from the front and never sorted here, so
// the order of the data decides what is seen.
constexpr int kTopModels = 6;
constexpr int kRecentEvents = 8;

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// An unset QColor is invalid; a theme without the variant colour then gets the normal text colour.
QColor mutedColor(const ColorRoles& c) { return c.onSurfaceVariant.isValid() ? c.onSurfaceVariant : c.onSurface; }

// The colour is written into the label's own palette when it is made, so it does not follow a
// later change of theme. That is why a theme change has to make the labels again.
QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color, QWidget* parent = nullptr) {
  auto* label = new QLabel(value, parent);
  // Agent names and events are shown as typed.
  label->setTextFormat(Qt::PlainText);
  label->setFont(style.font());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

// A label that keeps to one line and cuts its text with an ellipsis at its width.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(QString full, const TextStyle& style, const QColor& color) : full_(std::move(full)) {
    // Agent and model names are the user's and the server's: shown as typed.
    setTextFormat(Qt::PlainText);
    setFont(style.font());
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    // An explicit minimum overrides the label's own minimum hint, which for unwrapped text is the
    // whole text's width. Together with the Ignored policy it lets a layout squeeze the label, so
    // a long name cannot widen its row.
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(full_);
    QLabel::setText(full_);
  }
  QString fullText() const { return full_; }

 protected:
  // Cuts from full_ and not from the text now shown, so a label that grows again gets its letters
  // back.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
  }
  // Measured on the whole text. A hint taken from the cut text would change with each cut, and the
  // setText() in resizeEvent() would keep disturbing the layout.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), QLabel::sizeHint().height()}; }

 private:
  QString full_;
};

QLabel* iconLabel(char32_t glyph, const QColor& color, int size) { return labels::glyphLabel(glyph, color, size); }

QFrame* card(const QString& name) { return themedCard(name); }

// A round dot in one colour.
class Dot : public QWidget {
 public:
  Dot(int size, QColor color) : color_(std::move(color)) { setFixedSize(size, size); }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen only the fill is drawn, so no outline in another colour surrounds the dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// The 180-high band of the seven-day trend.
class TokenTrendBand : public QWidget {
 public:
  explicit TokenTrendBand(QList<DashboardTrendPoint> trend) : trend_(std::move(trend)) {
    setObjectName(QStringLiteral("dashboard-trend-band"));
    setFixedHeight(int(dashboard::kTrendBandHeight));
    setMinimumWidth(1);
  }
  const QList<DashboardTrendPoint>& trend() const { return trend_; }

 protected:
  // The style is looked up at each paint, so the colours and the "No data" text are those of the
  // moment, unlike the labels, which keep what they were made with.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const dashboard::TokenTrendStyle style =
        dashboard::TokenTrendStyle::of(themeOf(this), text(this, u"No data", u"暂无数据"));
    dashboard::paintTokenTrend(painter, QRectF(rect()), trend_, style);
  }

 private:
  QList<DashboardTrendPoint> trend_;
};

// Two cards side by side 3 : 2 from 720 wide, stacked below.
class InsightGrid : public QWidget {
 public:
  InsightGrid(QWidget* trend, QWidget* agents) : trend_(trend), agents_(agents) {
    setObjectName(QStringLiteral("dashboard-insight-grid"));
    // Starts stacked, which is also the state fit() takes as given: stretch 0 for both and the
    // Preferred width policy. The trend is added first, so it is index 0 in the setStretch()
    // calls.
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(16);
    layout_->addWidget(trend_, 0, Qt::AlignTop);
    layout_->addWidget(agents_, 0, Qt::AlignTop);
    // Maximum makes the height hint the upper limit, and the top alignment keeps the shorter card
    // at its own height instead of stretching it to its neighbour's.
    trend_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    agents_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  }
  bool isSideBySide() const { return layout_->direction() == QBoxLayout::LeftToRight; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fit(event->size().width());
  }
  // Checks the width once more when the grid appears, in case it was settled before; if the
  // direction already fits, fit() returns at once.
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    fit(width());
  }

 private:
  // Works only when the breakpoint is crossed, so ordinary resizing does not touch the policies.
  // At 720 wide the spacing of 16 leaves 704, shared 3 : 2 as about 422 and 282; at 719 the cards
  // are stacked. Ignored is needed for that share: with Preferred the cards' width hints would
  // count too, and a wide card could take more than its part.
  void fit(int width) {
    const bool wide = width >= kInsightBreakpoint;
    if (wide == isSideBySide()) return;
    layout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    layout_->setStretch(0, wide ? 3 : 0);
    layout_->setStretch(1, wide ? 2 : 0);
    // Side by side both take their share of the width; stacked they take the whole width.
    const QSizePolicy::Policy horizontal = wide ? QSizePolicy::Ignored : QSizePolicy::Preferred;
    trend_->setSizePolicy(horizontal, QSizePolicy::Maximum);
    agents_->setSizePolicy(horizontal, QSizePolicy::Maximum);
    // Lays out now instead of waiting for the posted layout request, so the old arrangement is not
    // painted at the new width.
    layout_->activate();
  }

 private:
  QWidget* trend_;
  QWidget* agents_;
  QBoxLayout* layout_;
};

// A small muted label in an outlined box.
QLabel* chip(const QString& value, const DrevikAppTheme& theme) {
  auto* label = styledLabel(value, theme.text.labelSmall, mutedColor(theme.colors));
  label->setObjectName(QStringLiteral("dashboard-event-chip"));
  label->setContentsMargins(8, 3, 8, 3);
  // HexArgb keeps the alpha of the outline colour, which the default form of name() would drop.
  label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 6px; padding: 3px 8px; }")
                           .arg(theme.colors.outlineVariant.name(QColor::HexArgb)));
  // The space around the text comes from the style sheet's padding; margins on the label would add
  // to it.
  label->setContentsMargins(0, 0, 0, 0);
  return label;
}

// A centred note with 24 above and below.
QWidget* centredNote(const QString& value, const QString& name, const DrevikAppTheme& theme,
                     QWidget* lead = nullptr) {
  // The layout belongs to the box, so adding `lead` makes it the box's child and the box deletes
  // it. The equal stretches on both sides keep spinner and text together in the middle.
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 24, 0, 24);
  row->setSpacing(10);
  row->addStretch(1);
  if (lead) row->addWidget(lead);
  auto* label = styledLabel(value, theme.text.bodyMedium, mutedColor(theme.colors));
  label->setObjectName(name + QStringLiteral("-text"));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  row->addWidget(label);
  row->addStretch(1);
  return box;
}

// A title and its muted subtitle below.
QWidget* heading(const QString& title, const QString& subtitle, const DrevikAppTheme& theme,
                 Qt::Alignment alignment = Qt::AlignLeft) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* top = styledLabel(title, theme.text.titleMedium, theme.colors.onSurface);
  top->setAlignment(alignment);
  auto* below = styledLabel(subtitle, theme.text.bodySmall, mutedColor(theme.colors));
  below->setAlignment(alignment);
  column->addWidget(top);
  column->addWidget(below);
  return box;
}

}  // namespace

DashboardPage::DashboardPage(AuthSessionController& authSession, DashboardService& service,
                             std::function<void()> onLogin, const Clock* clock, QWidget* parent)
    : QWidget(parent),
      authSession_(authSession),
      service_(service),
      onLogin_(std::move(onLogin)),
      clock_(clock ? *clock : SystemClock::instance()) {
  // The order matters: body_ must exist before the theme handler and rebuild() use it. The first
  // rebuild() gives the page a body, the sign-in prompt or a message, before a load begins; signed
  // out, no request is made. The session, the service and a given clock are kept as references and
  // must outlive the page.
  setObjectName(QStringLiteral("dashboard-page"));
  body_ = std::make_unique<PageBody>(this);
  // The desktop's pull-to-refresh.
  refresh_ = new RefreshShortcut(this, [this] { return load(); });
  // Cards and rows take the theme's colours when made: a switch of theme, or the page first
  // placed under a window of another theme, makes them again (never a poll or a load).
  onThemeChange(
      this, [this](const DrevikAppTheme&) {
        if (body_->content()) rebuild(true);
      },
      "vorlix.dashboard.theme");
  rebuild();
  if (authSession_.isSignedIn()) launch(load(), QStringLiteral("[dashboard]"));
}

// Defined here because the header only declares PageBody, and destroying a unique_ptr needs the
// complete type.
DashboardPage::~DashboardPage() = default;

// Texts are chosen when the widgets are made, so a new language needs all of them again, the tabs
// included; the refill path would leave the old tab labels.
void DashboardPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild(true);
}

// With a tab selected and a summary that has no sub-account use, the tabs are gone, so the figures
// fall back to the combined ones. Before the first summary the answer is combined as well.
DashboardTokenScope DashboardPage::effectiveScope() const {
  return summary_ && summary_->tokens.hasSubaccountUsage() ? tokenScope_ : DashboardTokenScope::combined;
}

// Runs in two stages: the overview is shown as soon as it arrives, while the models card still
// waits for its own request. An earlier summary_ is not cleared at the start, so a reload keeps
// the old column on screen, and a failed reload does too; the error text is shown only when there
// is no summary at all.
QCoro::Task<void> DashboardPage::load() {
  // The page can be destroyed while the request is under way. The pointer turns null then, and it
  // has to be tested after the wait before a member is touched.
  QPointer<DashboardPage> self(this);
  loading_ = true;
  loadingAnalytics_ = true;
  error_.reset();
  analyticsError_.reset();
  rebuild();
  std::optional<QString> failure;
  std::optional<DashboardSummary> summary;
  try {
    // std::logic_error derives from std::exception, so its handler must stand first; the other way
    // round a programming error would be turned into a message for the user.
    summary = co_await service_.loadDashboard();
  } catch (const std::logic_error&) {
    throw;  // a programming error is not the platform's failure
  } catch (const std::exception& error) {
    failure = dashboard::friendlyError(error);
  }
  if (!self) co_return;
  if (failure) {
    // No analytics request follows a failed overview, so both loading flags are cleared here;
    // otherwise the second would stay set.
    error_ = failure;
    loading_ = false;
    loadingAnalytics_ = false;
    rebuild();
    co_return;
  }
  // Worked out from the local summary, since effectiveScope() would still look at the old one, and
  // before the move below empties it. tokenScope_ is read after the wait, so a tab pressed during
  // the load counts. If sub-account use has ended, the selection itself goes back to combined, not
  // just the figures shown.
  const DashboardTokenScope scope =
      summary->tokens.hasSubaccountUsage() ? tokenScope_ : DashboardTokenScope::combined;
  summary_ = std::move(summary);
  tokenScope_ = scope;
  loading_ = false;
  rebuild();
  // Passes false because the flag was set and the old error cleared at the top of load(); true
  // would only repeat that and rebuild once more.
  co_await loadModelAnalytics(scope, false);
}

// Requests may overlap when tabs are pressed quickly, and the check after the wait sorts them out.
// Press platform and then sub-account: if platform's answer comes last, its scope no longer equals
// tokenScope_ and it is dropped, without clearing a flag that belongs to the newer request. The
// page pointer is tested first in that condition, because tokenScope_ is a member.
QCoro::Task<void> DashboardPage::loadModelAnalytics(DashboardTokenScope scope, bool showLoading) {
  QPointer<DashboardPage> self(this);
  if (showLoading) {
    loadingAnalytics_ = true;
    analyticsError_.reset();
    rebuild();
  }
  std::optional<DashboardModelAnalytics> result;
  std::optional<QString> failure;
  try {
    result = co_await service_.loadModelAnalytics(scope);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& error) {
    failure = dashboard::friendlyError(error);
  }
  // A result, failure or end applies only while its tab is still the selected one.
  if (!self || scope != tokenScope_) co_return;
  if (result) {
    analytics_ = std::move(result);
    analyticsError_.reset();
  } else {
    // Only the error is noted; an earlier result stays in analytics_, and the models card prefers
    // it to the failure note.
    analyticsError_ = failure;
  }
  loadingAnalytics_ = false;
  rebuild();
}

// The summary already holds the token figures of all three scopes, so the first rebuild() shows
// the new tab's numbers at once and only the models need a request. tokenScope_ must change before
// that request starts, or its answer would be taken for an outdated one. Pressing the selected tab
// again does nothing.
void DashboardPage::selectTokenScope(DashboardTokenScope scope) {
  if (scope == tokenScope_) return;
  tokenScope_ = scope;
  rebuild();
  launch(loadModelAnalytics(scope), QStringLiteral("[dashboard]"));
}

// Has two paths. With the same column shape and `whole` false, only the widget inside the scroll
// area is exchanged; a tab press goes this way too, so the pressed tab is not destroyed during its
// own click. Otherwise the whole content is replaced, for instance when sub-account use first
// appears and "column" becomes "column-tabs".
void DashboardPage::rebuild(bool whole) {
  body_->appBar()->setTitle(text(this, u"Dashboard", u"仪表盘"));
  // Read before anything is replaced. In states without a scroll area the last value is kept, so
  // the column can return to its place after them.
  if (scroll_) scrollValue_ = scroll_->verticalScrollBar()->value();
  // A load's answer on the shown overview refills the scrolled column and keeps the scroll
  // area, its place and the tabs; a theme, language or tab change makes the whole again.
  const QString shape = contentShape();
  if (!whole && body_->content() && scroll_ && shape == shape_ && shape.startsWith(QLatin1String("column"))) {
    QWidget* body = buildColumnBody();
    // Taken out first because setWidget() deletes the widget the area still holds. The old column
    // is then deleted from the event loop, not in the middle of whatever called rebuild().
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(body);
    if (old) {
      old->hide();
      old->deleteLater();
    }
    // Set twice on purpose: a scroll bar limits the value to its range, and the new column's range
    // may be known only after it is laid out. The timer repeats the call once the event loop runs,
    // with its own copy of the value, and is dropped if the scroll area is destroyed.
    scroll_->verticalScrollBar()->setValue(scrollValue_);
    QTimer::singleShot(0, scroll_, [scroll = scroll_, value = scrollValue_] {
      if (scroll) scroll->verticalScrollBar()->setValue(value);
    });
    // The tabs stay, so the one pressed keeps the keyboard; only the selection moves.
    const DashboardTokenScope selected = effectiveScope();
    for (const auto& [scope, tab] : tabs_) {
      if (tab) tab->setSelected(scope == selected);
    }
    return;
  }
  // Cleared before building, because buildColumn() fills both again and the other states leave
  // them empty. A non-null scroll_ afterwards therefore means that a column was made.
  tabs_.clear();
  shape_ = shape;
  scroll_ = nullptr;
  QWidget* next = buildBody();
  body_->replace(next, scroll_);
  // The column opens where it was last scrolled to, also after a state without it.
  if (scroll_) {
    QTimer::singleShot(0, scroll_, [scroll = scroll_, value = scrollValue_] {
      if (scroll) scroll->verticalScrollBar()->setValue(value);
    });
  }
}

// Follows the same order of cases as buildBody(), and the two must change together: rebuild()
// refills a column on the strength of this name alone. Both names beginning with "column" imply
// that summary_ is set, which buildColumnBody() relies on.
QString DashboardPage::contentShape() const {
  if (!authSession_.isSignedIn()) return QStringLiteral("sign-in");
  if (loading_ && !summary_) return QStringLiteral("loading");
  if (!summary_) return error_ ? QStringLiteral("error") : QStringLiteral("empty");
  if (!summary_->tokens.hasSubaccountUsage()) return QStringLiteral("column");
  return QStringLiteral("column-tabs");
}

QWidget* DashboardPage::buildBody() {
  if (!authSession_.isSignedIn()) return buildSignInPrompt();
  if (loading_ && !summary_) {
    return page_states::loadingState(QStringLiteral("dashboard-loading"));
  }
  if (error_ && !summary_) return buildMessageState(*error_);
  // Reached when signed in with no load running, no error and no summary, as in the constructor's
  // first rebuild().
  if (!summary_) return buildMessageState(text(this, u"Dashboard is not available yet.", u"暂时无法获取仪表盘。"));
  return buildColumn();
}

QWidget* DashboardPage::buildSignInPrompt() {
  // The callback is optional; calling an empty std::function would throw.
  const auto login = [this] {
    if (onLogin_) onLogin_();
  };
  return page_states::overviewSignIn(QStringLiteral("dashboard"), strings(this).loginRequired, login, themeOf(this), strings(this));
}

QWidget* DashboardPage::buildMessageState(const QString& message) {
  // Retry goes through the full load(), overview and analytics. This state has no summary, so the
  // loading state replaces it at once.
  const auto retry = [this] { launch(load(), QStringLiteral("[dashboard]")); };
  return page_states::overviewFailure(QStringLiteral("dashboard"), message, retry, themeOf(this), strings(this));
}

QWidget* DashboardPage::buildColumn() {
  QScrollArea* scroll = page_states::columnScroll(QStringLiteral("dashboard-scroll"), buildColumnBody());
  // Stored here for both outcomes, since with tabs the returned widget is the surrounding layout
  // and no longer the scroll area that rebuild() needs.
  scroll_ = scroll;

  if (!summary_->tokens.hasSubaccountUsage()) return scroll;
  // Tabs of the token figures and the models while sub-accounts used tokens.
  QList<QWidget*> tabs;
  const DashboardTokenScope selected = effectiveScope();
  for (DashboardTokenScope scope : dashboardTokenScopes()) {
    QString label = scope == DashboardTokenScope::combined   ? text(this, u"All", u"全部")
                    : scope == DashboardTokenScope::platform ? text(this, u"Vorlix Platform", u"Vorlix 平台")
                                                             : text(this, u"Subaccount", u"子账户");
    auto* tab = new DesktopSectionTab(std::move(label), scope == selected, [this, scope] { selectTokenScope(scope); });
    tab->setObjectName(QStringLiteral("dashboard-tab-") + dashboardScopeValue(scope));
    tabs.append(tab);
    // The tabs belong to the widget tree, so the list holds guarded pointers that become null when
    // the layout is destroyed.
    tabs_.append({scope, QPointer<DesktopSectionTab>(tab)});
  }
  return new DesktopSectionLayout(tabs, scroll, QStringLiteral("dashboard-tabs"));
}

QWidget* DashboardPage::buildColumnBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  const QColor muted = mutedColor(c);
  // Must be called with a summary present, since it is not checked here. The references are used
  // only while the column is built; the widgets get their own copies of the texts and lists, so
  // summary_ may be replaced afterwards.
  const DashboardSummary& summary = *summary_;
  const DashboardTokenStats& stats = summary.tokens.of(effectiveScope());

  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("dashboard-column"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);

  auto* lead = styledLabel(text(this, u"Platform overview and agent status", u"平台概览与 Agent 状态"),
                           theme.text.bodyMedium, muted);
  lead->setObjectName(QStringLiteral("dashboard-lead"));
  column->addWidget(lead);

  // Metrics.
  auto* metrics = new QWidget;
  metrics->setObjectName(QStringLiteral("dashboard-metrics"));
  auto* flow = new FlowLayout(metrics, 12, 12);
  flow->setContentsMargins(0, 0, 0, 0);
  // The names "title", "value" and "subtitle" repeat in every card, so a lookup has to start from
  // the card, whose name carries the key.
  auto addMetric = [&](const char* key, char32_t glyph, const QString& title, const QString& value,
                       const QString& subtitle) {
    QFrame* frame = card(QStringLiteral("dashboard-metric-") + QLatin1String(key));
    frame->setFixedWidth(kMetricCardWidth);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(6);
    layout->addWidget(iconLabel(glyph, c.primary, 20));
    auto* t = styledLabel(title, theme.text.labelLarge, c.onSurface);
    t->setObjectName(QStringLiteral("title"));
    auto* v = styledLabel(value, theme.text.headlineSmall, c.onSurface);
    v->setObjectName(QStringLiteral("value"));
    // A copy, so that the heavier weight does not alter the theme's own style.
    TextStyle subtitleStyle = theme.text.bodySmall;
    subtitleStyle.weight = 600;
    auto* sub = styledLabel(subtitle, subtitleStyle, muted);
    sub->setObjectName(QStringLiteral("subtitle"));
    sub->setWordWrap(true);
    // Two lines at most.
    sub->setMaximumHeight(QFontMetrics(sub->font()).lineSpacing() * 2 + 2);
    layout->addWidget(t);
    layout->addWidget(v);
    layout->addWidget(sub);
    flow->addWidget(frame);
  };
  const int agentCount = int(summary.agents.size());
  const int running = summary.activeAgents();
  // Zero agents must be tested first, because 0 running of 0 would otherwise read "All running".
  // With 5 agents of which 3 run, the value is "3 / 5" and the subtitle counts 2; that remainder
  // includes every status other than "running", "deploying" and "error" among them.
  QString agentsSubtitle = agentCount == 0 ? text(this, u"No agents yet", u"暂无 Agent")
                           : running == agentCount ? text(this, u"All running", u"全部运行中")
                                                   : s.stoppedAgents(agentCount - running);
  addMetric("agents", kAgentsGlyph, text(this, u"Active agents", u"运行中的 Agent"),
            QString::number(running) + QStringLiteral(" / ") + QString::number(agentCount), agentsSubtitle);
  const DashboardChannels& ch = summary.channels;
  // The same order as for the agents: 0 of 0 is "No channels", not "All healthy". With 8 of 10
  // online the subtitle counts 2.
  QString channelsSubtitle = ch.total == 0 ? text(this, u"No channels", u"暂无渠道")
                             : ch.online == ch.total ? text(this, u"All healthy", u"全部正常")
                                                     : s.offlineChannels(ch.total - ch.online);
  addMetric("channels", kChannelsGlyph, text(this, u"Online channels", u"在线渠道"),
            QString::number(ch.online) + QStringLiteral(" / ") + QString::number(ch.total), channelsSubtitle);
  // This card and the next follow the selected tab through `stats`; the agents and channels above
  // are the same for all tabs.
  addMetric("today", kTodayGlyph, text(this, u"Token today", u"今日 Token"), formatTokens(stats.today),
            dashboard::formatVsYesterday(stats, s));
  addMetric("week", kWeekGlyph, text(this, u"Token 7d", u"7日 Token"), formatTokens(stats.sevenDays),
            s.avgPerDayLabel(formatTokens(stats.avgPerDay)));
  column->addWidget(metrics);

  // Token trend.
  QFrame* trendCard = card(QStringLiteral("dashboard-trend-card"));
  {
    auto* layout = new QVBoxLayout(trendCard);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(18);
    auto* top = new QHBoxLayout;
    top->addWidget(heading(text(this, u"Token consumption trend", u"Token 消耗趋势"),
                           text(this, u"Last 7 days", u"近 7 天"), theme));
    top->addStretch(1);
    QWidget* total = heading(formatTokens(stats.sevenDays), text(this, u"Total consumption", u"总消耗"), theme,
                             Qt::AlignRight);
    total->setObjectName(QStringLiteral("dashboard-trend-total"));
    top->addWidget(total);
    layout->addLayout(top);
    layout->addWidget(new TokenTrendBand(stats.trend));
  }

  // Agent status.
  QFrame* agentsCard = card(QStringLiteral("dashboard-agents-card"));
  {
    auto* layout = new QVBoxLayout(agentsCard);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(iconLabel(kStatusGlyph, c.onSurface, 18));
    top->addWidget(styledLabel(text(this, u"Agent status", u"Agent 状态"), theme.text.titleMedium, c.onSurface));
    top->addStretch(1);
    layout->addLayout(top);
    layout->addSpacing(12);
    if (summary.agents.isEmpty()) {
      layout->addWidget(centredNote(text(this, u"No agents yet", u"暂无 Agent"), QStringLiteral("dashboard-no-agents"),
                                    theme));
    }
    // Lists every agent, without the cap that models and events have; for an empty list only the
    // note above is added.
    for (const DashboardAgent& agent : summary.agents) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("dashboard-agent-row"));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 8, 0, 8);
      line->setSpacing(12);
      auto* dot = new Dot(10, dashboard::agentStatusColor(agent.status, c));
      dot->setObjectName(QStringLiteral("status-dot"));
      line->addWidget(dot);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      TextStyle nameStyle = theme.text.bodyMedium;
      nameStyle.weight = 700;
      auto* name = new ElidedLabel(agent.name, nameStyle, c.onSurface);
      name->setObjectName(QStringLiteral("name"));
      auto* detail = new ElidedLabel(agent.framework + QStringLiteral(" - ") + agent.model, theme.text.bodySmall, muted);
      detail->setObjectName(QStringLiteral("detail"));
      texts->addWidget(name);
      texts->addWidget(detail);
      // The stretch gives the names all the width the dot and the token count leave, and the
      // elided labels cut themselves to it.
      line->addLayout(texts, 1);
      auto* tokens = styledLabel(formatTokens(agent.tokensUsed), theme.text.bodySmall, muted);
      tokens->setObjectName(QStringLiteral("tokens"));
      line->addWidget(tokens);
      layout->addWidget(row);
    }
  }
  column->addWidget(new InsightGrid(trendCard, agentsCard));

  // Top models.
  QFrame* modelsCard = card(QStringLiteral("dashboard-models-card"));
  {
    auto* layout = new QVBoxLayout(modelsCard);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(iconLabel(kModelsGlyph, c.onSurface, 18), 0, Qt::AlignTop);
    top->addWidget(heading(QStringLiteral("Top models"), text(this, u"Models and services", u"模型与服务"), theme));
    top->addStretch(1);
    if (analytics_) {
      auto* total = styledLabel(s.tokenUnit(formatTokens(analytics_->totals.value)), theme.text.titleSmall, c.onSurface);
      total->setObjectName(QStringLiteral("dashboard-models-total"));
      top->addWidget(total, 0, Qt::AlignTop);
    }
    layout->addLayout(top);
    layout->addSpacing(14);
    // The order of the branches lets an earlier result win: the loading and failed notes appear
    // only while analytics_ is empty, so a reload does not blank the list. A result with models
    // but a total of 0 falls through to "No model usage."
    if (loadingAnalytics_ && !analytics_) {
      layout->addWidget(centredNote(text(this, u"Loading model usage...", u"正在加载模型用量..."),
                                    QStringLiteral("dashboard-models-loading"), theme, new ProgressSpinner(18)));
    } else if (analyticsError_ && !analytics_) {
      layout->addWidget(centredNote(text(this, u"Model usage failed to load.", u"模型用量加载失败。"),
                                    QStringLiteral("dashboard-models-failed"), theme));
    } else if (analytics_ && !analytics_->models.isEmpty() && analytics_->totals.value > 0) {
      const auto& models = analytics_->models;
      // The rank is just the position in the reply: with nine models, the first six are shown as
      // "1." to "6.", whatever their values.
      for (qsizetype i = 0; i < models.size() && i < kTopModels; ++i) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("dashboard-model-row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(0);
        auto* rank = styledLabel(QString::number(i + 1) + QLatin1Char('.'), theme.text.bodyMedium, muted);
        rank->setObjectName(QStringLiteral("rank"));
        // A fixed width lines the names up whatever the width of the number.
        rank->setFixedWidth(28);
        line->addWidget(rank);
        TextStyle nameStyle = theme.text.bodyMedium;
        nameStyle.weight = 700;
        auto* name = new ElidedLabel(models.at(i).name, nameStyle, c.onSurface);
        name->setObjectName(QStringLiteral("name"));
        line->addWidget(name, 1);
        line->addSpacing(12);
        auto* value = styledLabel(s.tokenUnit(formatTokens(models.at(i).value)), theme.text.bodySmall, muted);
        value->setObjectName(QStringLiteral("value"));
        line->addWidget(value);
        layout->addWidget(row);
      }
    } else {
      layout->addWidget(centredNote(text(this, u"No model usage.", u"暂无模型用量。"),
                                    QStringLiteral("dashboard-models-empty"), theme));
    }
  }
  column->addWidget(modelsCard);

  // Recent events, whatever tab is selected.
  QFrame* eventsCard = card(QStringLiteral("dashboard-events-card"));
  {
    auto* layout = new QVBoxLayout(eventsCard);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    layout->addWidget(heading(text(this, u"Recent events", u"最近事件"), text(this, u"Platform activity", u"平台动态"),
                              theme));
    layout->addSpacing(12);
    if (summary.events.isEmpty()) {
      layout->addWidget(centredNote(text(this, u"No recent events.", u"暂无最近事件。"),
                                    QStringLiteral("dashboard-no-events"), theme));
    }
    // Takes the first eight in list order; nothing here sorts them by time.
    for (qsizetype i = 0; i < summary.events.size() && i < kRecentEvents; ++i) {
      const DashboardEvent& event = summary.events.at(i);
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("dashboard-event-row"));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 9, 0, 9);
      line->setSpacing(12);
      auto* dotBox = new QVBoxLayout;
      // The space above and the stretch below hold the dot beside the message's first line when
      // the message wraps over several.
      dotBox->setContentsMargins(0, 6, 0, 0);
      auto* dot = new Dot(8, dashboard::eventLevelColor(event.level, c));
      dot->setObjectName(QStringLiteral("level-dot"));
      dotBox->addWidget(dot);
      dotBox->addStretch(1);
      line->addLayout(dotBox);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(6);
      auto* message = styledLabel(dashboard::eventMessage(event, s), theme.text.bodyMedium, c.onSurface);
      message->setObjectName(QStringLiteral("message"));
      message->setWordWrap(true);
      texts->addWidget(message);
      auto* chips = new QWidget;
      chips->setObjectName(QStringLiteral("chips"));
      auto* chipFlow = new FlowLayout(chips, 6, 6);
      chipFlow->setContentsMargins(0, 0, 0, 0);
      if (event.scope == QLatin1String("subaccount")) chipFlow->addWidget(chip(text(this, u"Subaccount", u"子账户"), theme));
      if (event.channel) chipFlow->addWidget(chip(*event.channel, theme));
      // The age is worked out once, while the row is made, and stays as it is until the next
      // rebuild(). An event without a time gets no such chip.
      if (event.createdAt) chipFlow->addWidget(chip(dashboard::formatTimeAgo(*event.createdAt, clock_, s), theme));
      texts->addWidget(chips);
      line->addLayout(texts, 1);
      layout->addWidget(row);
    }
  }
  column->addWidget(eventsCard);
  // Takes up spare height in a tall window, so the cards stay at the top at their own heights.
  column->addStretch(1);
  return body;
}

}  // namespace vorlix
