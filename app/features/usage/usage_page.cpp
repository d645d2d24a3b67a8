/*
 * Builds and runs the usage page: the totals of a range of days, a spend chart, a CSV export and a
 * paged list of transactions. Loads are coroutines that put their state into fields and call
 * rebuild(), which refills the column on screen or builds a new body for the current state. The
 * column's changing parts are slots and labels held in parts_; updateColumn compares a text of
 * what a slot shows with the previous one and remakes the slot only when they differ. Each load
 * copies the range it was started for and drops its answer if range_ has changed meanwhile.
 */
#include "app/features/usage/usage_page.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <array>
#include <exception>
#include <tuple>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/page_states.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/usage/usage_service.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/page_body.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace {

using labels::styledLabel;

// Lucide glyphs.
constexpr char32_t kTotalGlyph = 0xE2A3;   // chart-column
constexpr char32_t kGrantGlyph = 0xE0E1;   // gift
constexpr char32_t kWalletGlyph = 0xE204;  // wallet
constexpr char32_t kExportGlyph = 0xE0B2;  // download

// Widths at which the layouts switch: the first two for the summary grid, the third for the chart
// header. They are compared with >=, so a width of exactly 680 already gives three cards in a row.
constexpr int kWideGrid = 680;
constexpr int kCompactGrid = 340;
constexpr int kChartHeaderRow = 520;

// The result is a plain string that does not follow a later change of language; the widgets
// showing it have to be filled or made again.
QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QColor muted(const ColorRoles& c) { return labels::mutedTextColor(c); }

QFrame* card(const QString& name) { return themedCard(name); }

// Returned without a parent; the layout it is added to takes it over. The indent is a margin of
// the style, so the widget spans the full width and only its painted part is inset.
QFrame* divider(const ColorRoles& c, int indent = 0) {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("QFrame { background: %1; margin-left: %2px; }")
                          .arg(c.outlineVariant.name(QColor::HexArgb))
                          .arg(indent));
  return line;
}

// A muted text centred in its band.
QWidget* centredNote(const QString& value, const QString& name, const DrevikAppTheme& theme) {
  auto* label = styledLabel(value, theme.text.bodyMedium, muted(theme.colors));
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setContentsMargins(24, 24, 24, 24);
  return label;
}

// ---- summary grid

struct MetricTexts {
  // Becomes the object name of the card. The labels inside are named "title", "value" and
  // "subtitle" in each card, so a lookup has to start from the card.
  QString key;
  char32_t glyph;
  QString title;
  QString value;
  QString subtitle;
};

// Shows one total. Its texts are fixed when it is made: a changed summary replaces the card rather
// than updating it. SummaryGrid switches its density through setCompact.
class MetricCard : public QFrame {
 public:
  MetricCard(const MetricTexts& texts, const DrevikAppTheme& theme) {
    setObjectName(texts.key);
    setAttribute(Qt::WA_StyledBackground);
    setThemeSurface(this, ThemeSurface::card);
    const ColorRoles& c = theme.colors;
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* title = styledLabel(texts.title, theme.text.titleSmall, c.onSurface);
    title->setObjectName(QStringLiteral("title"));
    // The ignored size hint and the minimum of 1 let the title become narrower than its text, so a
    // long title is elided in resizeEvent instead of holding the card wide. The tooltip keeps the
    // full text within reach.
    title->setMinimumWidth(1);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setToolTip(texts.title);
    title_ = title;
    fullTitle_ = texts.title;
    top->addWidget(title, 1);
    auto* tile = labels::glyphLabel(texts.glyph, c.primary, 16);
    tile->setFixedSize(28, 28);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; }")
                            .arg(c.primaryContainer.name(QColor::HexArgb)));
    top->addWidget(tile, 0, Qt::AlignTop);
    layout_->addLayout(top);
    // A widget rather than a fixed spacing, because setCompact changes its height later.
    gap_ = new QWidget;
    layout_->addWidget(gap_);
    auto* value = styledLabel(texts.value, theme.text.headlineSmall, c.onSurface);
    value->setObjectName(QStringLiteral("value"));
    layout_->addWidget(value);
    layout_->addSpacing(4);
    subtitle_ = styledLabel(texts.subtitle, theme.text.bodySmall, muted(c));
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setWordWrap(true);
    layout_->addWidget(subtitle_);
    // Takes up the spare height when a taller neighbour stretches this card, so the texts stay
    // together at the top.
    layout_->addStretch(1);
    // Has to come after gap_ and subtitle_ are made, since it sets the size of both.
    setCompact(false);
  }

  // Can be called in either direction any number of times, as each value set here has its
  // counterpart for the other state. With a line spacing of 14, the compact subtitle may be 14 * 4
  // + 2 = 58 high; QWIDGETSIZE_MAX lifts that limit again.
  void setCompact(bool compact) {
    const int padding = compact ? 14 : 16;
    layout_->setContentsMargins(padding, padding, padding, padding);
    gap_->setFixedHeight(compact ? 6 : 12);
    // Compact cards cut the subtitle after four lines.
    subtitle_->setMaximumHeight(compact ? QFontMetrics(subtitle_->font()).lineSpacing() * 4 + 2 : QWIDGETSIZE_MAX);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QFrame::resizeEvent(event);
    // Elides from the full title, not from the label's present text: a title already cut to "Total
    // sp…" could not grow back when the card widens.
    title_->setText(title_->fontMetrics().elidedText(fullTitle_, Qt::ElideRight, title_->width()));
  }

 private:
  QVBoxLayout* layout_;
  QWidget* gap_;
  QLabel* title_;
  QLabel* subtitle_;
  QString fullTitle_;
};

// Three cards in a row from 680 wide; from 340 the total over the other two; below, stacked.
class SummaryGrid : public QWidget {
 public:
  // The cards come without a parent; adding them to the grid layout makes this widget their owner.
  SummaryGrid(MetricCard* total, MetricCard* included, MetricCard* onDemand) : cards_{total, included, onDemand} {
    setObjectName(QStringLiteral("usage-summary-grid"));
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(12);
    // Forced, because arrangement_ already starts as stacked: a plain call would return early and
    // leave the cards out of the grid.
    arrange(Arrangement::stacked, true);
  }

  enum class Arrangement { row, split, stacked };
  Arrangement arrangement() const { return arrangement_; }

  // Answers for the arrangement the given width would lead to, not the one in place, because a
  // layout asks before it resizes. With card heights of 100, 90 and 110, a width of 700 gives 110,
  // 400 gives 100 + 12 + 110 = 222, and 300 gives 100 + 90 + 110 + 24 = 324. The 12 and the 24
  // repeat the spacing set in the constructor and have to change with it.
  int heightForWidth(int width) const override {
    const int h0 = cards_[0]->sizeHint().height();
    const int h1 = cards_[1]->sizeHint().height();
    const int h2 = cards_[2]->sizeHint().height();
    switch (arrangementFor(width)) {
      case Arrangement::row: return std::max({h0, h1, h2});
      case Arrangement::split: return h0 + 12 + std::max(h1, h2);
      case Arrangement::stacked: break;
    }
    return h0 + h1 + h2 + 24;
  }
  bool hasHeightForWidth() const override { return true; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    arrange(arrangementFor(event->size().width()));
  }

 private:
  static Arrangement arrangementFor(int width) {
    if (width >= kWideGrid) return Arrangement::row;
    if (width >= kCompactGrid) return Arrangement::split;
    return Arrangement::stacked;
  }

  void arrange(Arrangement arrangement, bool force = false) {
    // Most steps of a window resize end here, as the width stays within the same band.
    if (arrangement == arrangement_ && !force) return;
    arrangement_ = arrangement;
    // Takes the card out of the layout only; it remains a child of this widget and is placed again
    // below.
    for (MetricCard* c : cards_) grid_->removeWidget(c);
    // A QGridLayout keeps its stretches after the widgets are gone. Without this reset, going from
    // row to split would leave the empty third column with a third of the width.
    for (int i = 0; i < 3; ++i) {
      grid_->setColumnStretch(i, 0);
      grid_->setRowStretch(i, 0);
    }
    switch (arrangement) {
      case Arrangement::row:
        for (int i = 0; i < 3; ++i) {
          grid_->addWidget(cards_[i], 0, i);
          grid_->setColumnStretch(i, 1);
        }
        break;
      case Arrangement::split:
        // The total spans both columns, so the order of the cards matters: the first one gets the
        // full width.
        grid_->addWidget(cards_[0], 0, 0, 1, 2);
        grid_->addWidget(cards_[1], 1, 0);
        grid_->addWidget(cards_[2], 1, 1);
        grid_->setColumnStretch(0, 1);
        grid_->setColumnStretch(1, 1);
        break;
      case Arrangement::stacked:
        for (int i = 0; i < 3; ++i) grid_->addWidget(cards_[i], i, 0);
        grid_->setColumnStretch(0, 1);
        break;
    }
    for (MetricCard* c : cards_) {
      // Split and stacked both use the compact look; only the row has the roomier one.
      c->setCompact(arrangement != Arrangement::row);
      // Equal widths side by side: the grid's stretch, not the cards' own texts.
      c->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The height needed for a width has changed with the arrangement, so the parent layout has to
    // ask again.
    updateGeometry();
  }

  std::array<MetricCard*, 3> cards_;
  QGridLayout* grid_;
  Arrangement arrangement_ = Arrangement::stacked;
};

// ---- chart

class UsageChartCanvas : public QWidget {
 public:
  UsageChartCanvas(usage::UsageChartData data, bool creditPack) : data_(std::move(data)), creditPack_(creditPack) {
    setObjectName(QStringLiteral("usage-chart-canvas"));
    setFixedHeight(int(usage::kChartHeight));
    // Counts the rows in data_, not in the parameter, which has been moved from by now. The width
    // grows out of the number of rows alone, as no available width is passed in.
    setMinimumWidth(usage::usageChartWidth(0, int(data_.rows.size())));
  }
  // Worked out from the current size at each call, so there is no stored geometry to keep in step
  // with a resize.
  usage::UsageChartScene scene() const { return usage::layoutUsageChart(data_, creditPack_, QSizeF(size())); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    const ColorRoles& c = theme.colors;
    const usage::UsageChartScene s = scene();
    QPainter painter(this);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    const QColor label = muted(c);
    // A label wider than its rectangle ends in an ellipsis instead of being clipped in the middle
    // of a character. The pen is set twice in each round because line and label differ in colour.
    for (const auto& line : s.gridLines) {
      painter.setPen(QPen(c.outlineVariant, 1));
      painter.drawLine(QPointF(line.x1, line.y), QPointF(line.x2, line.y));
      painter.setPen(label);
      painter.drawText(line.labelRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                       painter.fontMetrics().elidedText(line.label, Qt::ElideRight, int(line.labelRect.width())));
    }
    painter.setPen(Qt::NoPen);
    // The legend calls chartColor with a model's position in data.models, so the number a segment
    // carries has to be that same position for the two colours to match.
    for (const auto& segment : s.segments) painter.fillRect(segment.rect, usage::chartColor(c, segment.model));
    painter.setPen(label);
    for (const auto& day : s.dayLabels) {
      painter.drawText(day.rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                       painter.fontMetrics().elidedText(day.text, Qt::ElideRight, int(day.rect.width())));
    }
  }

 private:
  usage::UsageChartData data_;
  bool creditPack_;
};

// The legend square of one model.
class LegendSwatch : public QWidget {
 public:
  explicit LegendSwatch(QColor color) : color_(std::move(color)) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawRoundedRect(rect(), 3, 3);
  }

 private:
  QColor color_;
};

// The header: title block and mode control on one row from 520 wide, else stacked.
class ChartHeader : public QWidget {
 public:
  // Starts stacked. resizeEvent later turns the direction of this one layout, so neither child is
  // taken out and added again.
  ChartHeader(QWidget* titles, QWidget* control) {
    setObjectName(QStringLiteral("usage-chart-header"));
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    layout_->addWidget(titles, 1);
    layout_->addWidget(control, 0, Qt::AlignLeft | Qt::AlignTop);
    control_ = control;
  }
  // The layout's direction is the only record of the state; resizeEvent compares the new width
  // against it and keeps no flag of its own.
  bool isOneRow() const { return layout_->direction() == QBoxLayout::LeftToRight; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const bool row = event->size().width() >= kChartHeaderRow;
    if (row == isOneRow()) return;
    layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The alignment has to turn with the direction: under the titles the control stands at the
    // left, beside them at the right edge. A width of 519 stacks, 520 puts both on one row.
    layout_->setAlignment(control_, row ? Qt::AlignRight | Qt::AlignTop : Qt::AlignLeft | Qt::AlignTop);
  }

 private:
  QBoxLayout* layout_;
  QWidget* control_;
};

// Shared by the preset chips and the chart mode buttons. The colours are written into the text, so
// a button keeps them until it is made again, which a change of theme brings about through
// rebuild(true).
QString chipStyle(const ColorRoles& c) {
  return QStringLiteral(
             "QPushButton { border: 1px solid %1; border-radius: 8px; padding: 5px 12px; background: transparent; "
             "color: %2; }"
             "QPushButton:checked { border-color: %3; background: %4; color: %5; }")
      .arg(c.outline.name(QColor::HexArgb), c.onSurface.name(QColor::HexArgb), c.primary.name(QColor::HexArgb),
           c.primaryContainer.name(QColor::HexArgb), c.onPrimaryContainer.name(QColor::HexArgb));
}

}  // namespace

// A clock or file dialog left null in the options is replaced by the system's. The constructor
// also starts the first load when someone is signed in.
UsagePage::UsagePage(AuthSessionController& authSession, UsageService& service, std::function<void()> onLogin,
                     UsagePageOptions options, QWidget* parent)
    : QWidget(parent),
      authSession_(authSession),
      service_(service),
      onLogin_(std::move(onLogin)),
      clock_(options.clock ? *options.clock : SystemClock::instance()),
      fileDialogs_(options.fileDialogs ? *options.fileDialogs : FileDialogs::system()) {
  setObjectName(QStringLiteral("usage-page"));
  body_ = std::make_unique<PageBody>(this);
  // The desktop's pull-to-refresh: both parts of the range again, what is shown stays.
  refresh_ = new RefreshShortcut(this, [this] { return reloadRange(false); });
  // Has to be set before the load below, which copies it and sends it to the service.
  range_ = usage::resolvePreset(UsageRangePreset::sevenDays, clock_.now());
  // Cards and rows take the theme's colours when made: a switch of theme, or the page first
  // placed under a window of another theme, makes them again (never a poll or a load).
  onThemeChange(
      this, [this](const DrevikAppTheme&) {
        // Lets a call that arrives before the first rebuild() pass without building anything.
        if (body_->content()) rebuild(true);
      },
      "vorlix.usage.theme");
  // Gives the page a body in any case, also when nobody is signed in and no load follows.
  rebuild();
  if (authSession_.isSignedIn()) launch(reloadRange(true), QStringLiteral("[usage]"));
}

UsagePage::~UsagePage() = default;

void UsagePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The whole page, because texts such as the chip labels are set once when built and updateColumn
  // does not touch them.
  if (event->type() == QEvent::LanguageChange) rebuild(true);
}

bool UsagePage::chinese() const { return strings(this).isChinese(); }

// A QCoro task starts running when it is called, so both requests are under way before the first
// co_await; awaiting them one after the other does not make them run in sequence. `clear` empties
// what is shown first, otherwise the old figures stay until the answers come.
QCoro::Task<void> UsagePage::reloadRange(bool clear) {
  QCoro::Task<void> summary = loadSummary(clear);
  QCoro::Task<void> transactions = loadRecentTransactions(clear);
  co_await std::move(summary);
  co_await std::move(transactions);
}

QCoro::Task<void> UsagePage::loadSummary(bool clear) {
  QPointer<UsagePage> self(this);
  // A copy, because range_ may change while the request is out. It is compared with range_
  // afterwards to recognise an outdated answer.
  const UsageRange range = range_;
  loadingSummary_ = true;
  summaryError_.reset();
  // Without `clear` the old summary stays, and the rebuild() below refills the column instead of
  // showing the loading state.
  if (clear) summary_.reset();
  rebuild();
  // The outcome waits in locals, so what is on screen stays as it is until the check below has
  // passed.
  std::optional<UsageSummary> result;
  std::optional<QString> failure;
  try {
    result = co_await service_.loadSummary(range);
  } catch (const std::logic_error&) {
    throw;  // a programming error is not the platform's failure
  } catch (const std::exception& error) {
    failure = usage::usageErrorMessage(strings(this), error);
  }
  // Only a load of the range still on screen applies its result, failure and end.
  if (!self || range != range_) co_return;
  if (result) summary_ = std::move(result);
  // The previous summary is not dropped. buildBody shows this error only when there is no summary,
  // so after a failed refresh the old figures stay on screen.
  if (failure) summaryError_ = failure;
  // An outdated load has returned above and leaves the flag alone: by then it belongs to the load
  // of the newer range.
  loadingSummary_ = false;
  rebuild();
}

// Works like loadSummary, but its answer is tied to the page number as well as the range.
QCoro::Task<void> UsagePage::loadRecentTransactions(bool clear) {
  QPointer<UsagePage> self(this);
  const UsageRange range = range_;
  const int page = recentPage_;
  loadingTransactions_ = true;
  transactionsError_.reset();
  // Not known for the new page until its answer arrives.
  hasNextPage_ = false;
  if (clear) transactions_.clear();
  rebuild();
  std::optional<UsageTransactionPage> result;
  bool failed = false;
  try {
    result = co_await service_.loadRecentTransactions(range, page);
  } catch (const std::logic_error&) {
    // std::logic_error derives from std::exception, so this handler has to stand before the
    // general one, which would otherwise turn a programming error into a message for the user.
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  // self is tested first, because the other two comparisons read members of the page. Up to here,
  // everything since the await has touched only locals.
  if (!self || range != range_ || page != recentPage_) co_return;
  if (result) {
    transactions_ = std::move(result->rows);
    // Only `rows` was moved out of the result, so this field is still intact.
    hasNextPage_ = result->hasNextPage;
  }
  if (failed) {
    // A fixed text, whatever the cause of the failure. buildTransactionList shows it only while
    // there are no rows.
    transactionsError_ = text(this, u"Recent usage details are temporarily unavailable.", u"暂时无法获取最近用量明细。");
  }
  loadingTransactions_ = false;
  rebuild();
}

void UsagePage::selectPreset(UsageRangePreset preset) {
  // Resolved at the click, not when the chip was made, so on a page left open past midnight a
  // preset means the new days.
  range_ = usage::resolvePreset(preset, clock_.now());
  // Has to precede the reload, which copies it: page 3 of the old range may not exist in the new
  // one.
  recentPage_ = 1;
  launch(reloadRange(true), QStringLiteral("[usage]"));
}

void UsagePage::changeRecentPage(int page) {
  // Changing page is refused while the list loads, so two page requests cannot overtake each
  // other. From page 1, Previous asks for 0 and ends here. There is no upper limit to check: Next
  // is enabled only when the last answer reported a further page.
  if (loadingTransactions_ || page < 1 || page == recentPage_) return;
  recentPage_ = page;
  // The totals do not depend on the page, so only the list is fetched. The old rows stay visible
  // until the new ones arrive.
  launch(loadRecentTransactions(false), QStringLiteral("[usage]"));
}

// Asks for a target file, hands range and path to the service, and reports the outcome in a toast.
// The export button is disabled and shows a ring for as long as exporting_ is set.
QCoro::Task<void> UsagePage::exportCsv() {
  if (exporting_) co_return;
  QPointer<UsagePage> self(this);
  // For a range from 2024-05-01 to 2024-05-07 this gives usage-2024-05-01-2024-05-07.csv.
  const QString suggested = QStringLiteral("usage-") + range_.from + QLatin1Char('-') + range_.to + QStringLiteral(".csv");
  exporting_ = true;
  rebuild();
  bool saved = false;
  bool failed = false;
  try {
    SaveFileRequest request;
    request.title = text(this, u"Export CSV", u"导出 CSV");
    request.suggestedName = suggested;
    const std::optional<PickedFile> target = co_await fileDialogs_.saveFile(window(), request);
    // Without a target neither `saved` nor `failed` is set, so the export ends with no toast.
    if (target && self) {
      const UsageRange range = range_;
      co_await service_.exportCsv(range, target->path);
      saved = true;
    }
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!self) co_return;
  if (saved) AppToast::show(this, text(this, u"Usage CSV saved.", u"用量 CSV 已保存。"));
  if (failed) AppToast::show(this, text(this, u"Failed to export usage CSV.", u"导出用量 CSV 失败。"));
  // Reached after a saved file, a reported failure and a missing target alike, so the button comes
  // back in all three cases.
  exporting_ = false;
  rebuild();
}

void UsagePage::setChartMode(usage::UsageChartMode mode) {
  // Covers a click on the mode already shown.
  if (mode == chartMode_) return;
  chartMode_ = mode;
  // No request is needed, as the mode only changes how the loaded buckets are drawn. The mode is
  // part of the chart's shape text but not of the others, so the summary grid and the list keep
  // their widgets.
  rebuild();
}

void UsagePage::rebuild(bool whole) {
  body_->appBar()->setTitle(text(this, u"Usage", u"用量"));
  // A load's answer on the shown column refills it in place of its scroll area, which keeps
  // its place under the wheel; a theme or language change, or another state, makes the whole.
  if (!whole && scroll_ && body_->content() == scroll_.data() && authSession_.isSignedIn() && summary_ && parts_.range) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    // A refilled slot can change the column's height and with it the range of the bar, which may
    // clamp the value. The position is therefore set right after the refill and once more when the
    // event loop has had a turn for the new layout.
    const int position = bar->value();
    updateColumn();
    bar->setValue(position);
    // The scroll area is also the timer's context, so the call is dropped if a whole rebuild
    // deletes it first.
    QTimer::singleShot(0, scroll_, [scroll = scroll_, position] {
      if (scroll) scroll->verticalScrollBar()->setValue(position);
    });
    return;
  }
  // Both are cleared before the build. buildColumn sets them again, and the empty shape texts make
  // updateColumn fill each slot. The other bodies leave them empty, so the next rebuild() takes
  // this long way too.
  scroll_ = nullptr;
  parts_ = {};
  QWidget* next = buildBody();
  body_->replace(next, scroll_);
}

// A summary at hand wins over a load under way and over an error, so the column stays during a
// refresh. Loading, failure and the neutral message are bodies for when there is none.
QWidget* UsagePage::buildBody() {
  if (!authSession_.isSignedIn()) return buildSignInPrompt();
  QWidget* body = nullptr;
  if (loadingSummary_ && !summary_) {
    body = page_states::loadingState(QStringLiteral("usage-loading"));
  } else if (summaryError_ && !summary_) {
    body = buildMessageState(*summaryError_);
  } else if (!summary_) {
    body = buildMessageState(text(this, u"Usage is not available yet.", u"暂时无法获取用量。"));
  }
  if (body) {
    // The chart starts again per day once it has left the screen.
    chartMode_ = usage::UsageChartMode::daily;
    return body;
  }
  return buildColumn();
}

QWidget* UsagePage::buildSignInPrompt() {
  const auto login = [this] {
    // The callback may be empty; the button then does nothing.
    if (onLogin_) onLogin_();
  };
  return page_states::overviewSignIn(QStringLiteral("usage"), QString(), login, themeOf(this), strings(this));
}

QWidget* UsagePage::buildMessageState(const QString& message) {
  // The load drops the error and raises its flag before its first rebuild(), so a click replaces
  // this message with the loading state at once.
  const auto retry = [this] { launch(reloadRange(true), QStringLiteral("[usage]")); };
  return page_states::overviewFailure(QStringLiteral("usage"), message, retry, themeOf(this), strings(this));
}

QWidget* UsagePage::buildColumn() {
  QScrollArea* scroll = page_states::columnScroll(QStringLiteral("usage-scroll"), buildColumnBody());
  // rebuild() recognises the column by this pointer: only when it equals the body's present
  // content is the column refilled in place.
  scroll_ = scroll;
  return scroll;
}

// A part of the column that only shows: made again in its place when what it shows changes.
static QWidget* slot(const char* name) {
  // fillSlot uses the host's layout without a check, so a host passed to it has to come from here
  // or bring a layout of its own.
  auto* host = new QWidget;
  host->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return host;
}

static void fillSlot(QWidget* host, QWidget* content) {
  if (!host) return;
  QLayout* layout = host->layout();
  // takeAt hands over the layout item, which is deleted here, but not the widget in it. The widget
  // is hidden and detached at once, so old and new content do not show together, and deleted
  // later, so an event it is still handling can finish.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  layout->addWidget(content);
}

// Disabling the focused button would pass the focus along the chain and the column would
// scroll to wherever it lands: the button's parent holds it until the button is back.
static void setEnabledKeepingPlace(QPushButton* b, bool enabled) {
  if (!b) return;
  QWidget* holder = b->parentWidget();
  const char* parked = "vorlix.usage.parkedFocus";
  if (!enabled && b->hasFocus() && holder) {
    // The name is stored because Previous and Next share one parent. After a click on Next the
    // pager holds the focus with "usage-next" parked; when the load ends, Previous is enabled
    // first, finds another name and leaves the focus for Next.
    holder->setProperty(parked, b->objectName());
    holder->setFocus(Qt::OtherFocusReason);
  }
  b->setEnabled(enabled);
  // If the focus has moved elsewhere meanwhile, the holder no longer has it and nothing is taken
  // back. On the last page Next stays disabled, so the holder keeps the focus.
  if (enabled && holder && holder->hasFocus() && holder->property(parked).toString() == b->objectName()) {
    holder->setProperty(parked, QVariant());
    b->setFocus(Qt::OtherFocusReason);
  }
}

// Lays out the frame of the column from top to bottom. The builders called here store their
// widgets in parts_ and leave changing texts and slots empty for updateColumn.
QWidget* UsagePage::buildColumnBody() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("usage-column"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  column->addWidget(buildRangeControls());
  column->addSpacing(16);
  parts_.summary = slot("usage-summary-slot");
  column->addWidget(parts_.summary);
  column->addSpacing(16);
  column->addWidget(buildChart());
  column->addSpacing(12);
  column->addWidget(buildExportButton(), 0, Qt::AlignRight);
  column->addSpacing(12);
  column->addWidget(buildTransactionsCard());
  column->addSpacing(12);
  column->addWidget(buildPager(), 0, Qt::AlignRight);
  column->addStretch(1);
  // Has to come last, as it works on the pointers stored by the calls above. Each slot gets
  // filled, because no shape text is ever empty: even a list without rows, load or error gives
  // "|||".
  updateColumn();
  return body;
}

// Brings the column in line with the fields without rebuilding it. Cheap texts and states are set
// each time; the three slots are refilled only when their shape text differs.
void UsagePage::updateColumn() {
  if (!summary_ || !parts_.range) return;
  parts_.range->setText(range_.from + QStringLiteral("  →  ") + range_.to);
  const QDateTime now = clock_.now();
  // A checkable chip toggles itself on a click; setChecked puts it back to what the range says.
  // Chips whose presets resolve to the same range are all checked.
  for (const auto& [preset, chip] : parts_.chips) {
    // Selected when the range on screen is what the preset means now.
    if (chip) chip->setChecked(range_ == usage::resolvePreset(preset, now));
  }
  const QString summaryShape = summaryShapeText();
  // The text holds what the grid is drawn from. When it is unchanged, the cards stay as they are
  // and nothing flickers or moves.
  if (summaryShape != parts_.summaryShape) {
    parts_.summaryShape = summaryShape;
    fillSlot(parts_.summary, buildSummaryGrid());
  }
  if (parts_.chartSubtitle) {
    parts_.chartSubtitle->setText(chartMode_ == usage::UsageChartMode::daily
                                      ? text(this, u"Your usage per day across this billing period", u"本计费周期内每日用量")
                                      : text(this, u"Your cumulative usage through each day in this billing period",
                                             u"本计费周期内截至每日的累计用量"));
  }
  // setChecked does not emit clicked(), so this cannot lead back into setChartMode.
  for (const auto& [mode, button] : parts_.modes) {
    if (button) button->setChecked(mode == chartMode_);
  }
  // The chart depends on the same summary plus the mode, so a new summary or a switch from daily
  // to cumulative each gives a different text.
  const QString chartShape = summaryShape + QLatin1Char('|') + QString::number(int(chartMode_));
  if (chartShape != parts_.chartShape) {
    parts_.chartShape = chartShape;
    fillSlot(parts_.chart, buildChartContent());
  }
  if (QPushButton* button = parts_.exportButton) {
    const QString label = text(this, u"Export CSV", u"导出 CSV");
    // Looked up by name instead of being held in parts_: whether the ring exists is itself the
    // record of what the button shows, so repeated calls during one export add no second ring.
    auto* ring = button->findChild<QWidget*>(QStringLiteral("usage-export-progress"));
    if (exporting_ && !ring) {
      // A small ring where the icon stands.
      ring = new ProgressSpinner(16, button);
      ring->setObjectName(QStringLiteral("usage-export-progress"));
      button->layout()->addWidget(ring);
      button->layout()->setAlignment(ring, Qt::AlignVCenter | Qt::AlignLeft);
      ring->show();
    } else if (!exporting_ && ring) {
      ring->hide();
      // deleteLater alone would leave the ring a child of the button until the event loop runs; an
      // export started before that would find it and add no new one.
      ring->setParent(nullptr);
      ring->deleteLater();
    }
    button->setIcon(exporting_ ? QIcon() : AppIcon::icon(kExportGlyph));
    button->setText(exporting_ ? QStringLiteral("     ") + label : label);
    setEnabledKeepingPlace(button, !exporting_);
  }
  QStringList rows;
  // Each row adds the same seven fields in the same order, empty ones included, so a value missing
  // in one row cannot be mistaken for a field of the next.
  for (const UsageTransaction& row : transactions_) {
    rows << row.resource << QString::number(row.valueUsd, 'g', 17) << row.createdAt << QString::number(int(row.category))
         << QString::number(row.totalTokens) << QString::fromLatin1(row.fullyIncluded ? "i" : "")
         << row.aggregationPeriod.value_or(QString());
  }
  // Besides the rows, the list shows the loading bar and the error, and the wording of fully
  // included rows depends on the billing mode, so all three belong to the text. The fields are
  // joined with a control character, so a comma in a resource name does not look like a border.
  const QString listShape = rows.join(QChar(0x1f)) + QLatin1Char('|') + QLatin1String(loadingTransactions_ ? "l" : "") +
                            QLatin1Char('|') + transactionsError_.value_or(QString()) + QLatin1Char('|') +
                            QLatin1String(summary_->isCreditPack ? "p" : "");
  if (listShape != parts_.listShape) {
    parts_.listShape = listShape;
    fillSlot(parts_.transactions, buildTransactionList());
  }
  if (parts_.pageNumber) parts_.pageNumber->setText(QString::number(recentPage_));
  // Both buttons are off during a load, when changeRecentPage would refuse the click anyway. Pages
  // count from 1, so Previous needs at least page 2.
  setEnabledKeepingPlace(parts_.previous, !loadingTransactions_ && recentPage_ >= 2);
  setEnabledKeepingPlace(parts_.next, !loadingTransactions_ && hasNextPage_);
}

// summary_ has to hold a value; updateColumn checks this before calling. 17 significant digits
// tell any two different doubles apart, so even the smallest change of an amount alters the text.
QString UsagePage::summaryShapeText() const {
  const UsageSummary& summary = *summary_;
  QStringList parts{QString::number(summary.totalSpendUsd, 'g', 17), QString::number(summary.includedUsd, 'g', 17),
                    QString::number(summary.onDemandUsd, 'g', 17), summary.isCreditPack ? QStringLiteral("p") : QString()};
  for (const UsageDailyBucket& bucket : summary.daily) {
    parts << bucket.day << bucket.model << QString::number(bucket.spendUsd, 'g', 17);
  }
  return parts.join(QChar(0x1f));
}

// Only the frame is made here; the range text and the checked chip come from updateColumn.
QWidget* UsagePage::buildRangeControls() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("usage-range-controls"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* range = styledLabel(QString(), theme.text.bodyMedium, c.onSurface);
  range->setObjectName(QStringLiteral("usage-range"));
  range->setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; border-radius: 10px; padding: 10px 12px; }")
                           .arg(c.outlineVariant.name(QColor::HexArgb)));
  column->addWidget(range);
  parts_.range = range;
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("usage-presets"));
  auto* flow = new FlowLayout(chips, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  const QString style = chipStyle(c);
  for (UsageRangePreset preset : usageRangePresets()) {
    auto* chip = new QPushButton(usage::presetLabel(preset, chinese()));
    // Named by the enum's number: sevenDays is usage-preset-1. Reordering the enum would change
    // the names.
    chip->setObjectName(QStringLiteral("usage-preset-") + QString::number(int(preset)));
    chip->setCheckable(true);
    chip->setStyleSheet(style);
    chip->setCursor(Qt::PointingHandCursor);
    connect(chip, &QPushButton::clicked, this, [this, preset] { selectPreset(preset); });
    flow->addWidget(chip);
    // The pointer turns null when the chip is destroyed, which updateColumn tests before using it.
    parts_.chips.append({preset, QPointer<QPushButton>(chip)});
  }
  column->addWidget(chips);
  return box;
}

// Needs a summary, which updateColumn has checked. The billing mode decides two things together:
// the wording of the second and third card, and the unit usageAmount writes.
QWidget* UsagePage::buildSummaryGrid() {
  const DrevikAppTheme& theme = themeOf(this);
  const UsageSummary& summary = *summary_;
  const bool pack = summary.isCreditPack;
  const bool zh = chinese();
  auto amount = [&](double usd) { return usage::usageAmount(usd, pack, zh); };
  const MetricTexts total{QStringLiteral("usage-summary-total"), kTotalGlyph, text(this, u"Total spend", u"总消费"),
                          amount(summary.totalSpendUsd),
                          text(this, u"At customer retail price", u"按用户资源标价")};
  const MetricTexts included{
      QStringLiteral("usage-summary-included"), kGrantGlyph,
      pack ? text(this, u"Platform grants", u"平台赠送") : text(this, u"Included", u"套餐内"),
      amount(summary.includedUsd),
      pack ? text(this, u"Covered by platform grants", u"由平台赠送积分支付")
           : text(this, u"Included retail value", u"来自套餐")};
  const MetricTexts onDemand{
      QStringLiteral("usage-summary-on-demand"), kWalletGlyph,
      pack ? text(this, u"Wallet credits", u"钱包扣除") : text(this, u"On-demand", u"按量"),
      amount(summary.onDemandUsd),
      pack ? text(this, u"Deducted from your credit wallet", u"从积分钱包扣除")
           : text(this, u"Charged from wallet", u"来自钱包")};
  // SummaryGrid places the cards by position, so the total has to come first to get the wide cell
  // of the split layout.
  return new SummaryGrid(new MetricCard(total, theme), new MetricCard(included, theme),
                         new MetricCard(onDemand, theme));
}

// Makes the card with its header and an empty slot. The chart itself is built by
// buildChartContent, so the mode buttons keep their focus when the chart is redrawn.
QWidget* UsagePage::buildChart() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QFrame* frame = card(QStringLiteral("usage-chart"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(0);

  auto* titles = new QWidget;
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(3);
  titleColumn->addWidget(styledLabel(text(this, u"Your usage", u"用量"), theme.text.titleMedium, c.onSurface));
  auto* subtitle = styledLabel(QString(), theme.text.bodySmall, muted(c));
  parts_.chartSubtitle = subtitle;
  subtitle->setObjectName(QStringLiteral("usage-chart-subtitle"));
  subtitle->setWordWrap(true);
  titleColumn->addWidget(subtitle);

  auto* control = new QWidget;
  control->setObjectName(QStringLiteral("usage-chart-mode"));
  auto* segments = new QHBoxLayout(control);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  auto* group = new QButtonGroup(control);
  // Keeps one of the two checked: a click on the checked button does not turn it off.
  group->setExclusive(true);
  const QString style = chipStyle(c);
  for (const auto& [mode, en, zh] : {std::tuple{usage::UsageChartMode::daily, u"Daily", u"按天"},
                                     std::tuple{usage::UsageChartMode::cumulative, u"Cumulative", u"累积"}}) {
    auto* button = new QPushButton(text(this, en, zh));
    button->setObjectName(mode == usage::UsageChartMode::daily ? QStringLiteral("usage-chart-daily")
                                                               : QStringLiteral("usage-chart-cumulative"));
    button->setCheckable(true);
    button->setStyleSheet(style);
    group->addButton(button);
    const usage::UsageChartMode chosen = mode;
    connect(button, &QPushButton::clicked, this, [this, chosen] { setChartMode(chosen); });
    segments->addWidget(button);
    parts_.modes.append({mode, QPointer<QPushButton>(button)});
  }
  layout->addWidget(new ChartHeader(titles, control));
  layout->addSpacing(16);
  parts_.chart = slot("usage-chart-slot");
  layout->addWidget(parts_.chart);
  return frame;
}

// Builds either a note for a range without rows or the legend with the scrolling canvas. Called
// again whenever the buckets, totals, billing mode or chart mode change.
QWidget* UsagePage::buildChartContent() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const UsageSummary& summary = *summary_;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  const usage::UsageChartData data = usage::UsageChartData::fromBuckets(summary.daily, chartMode_);
  if (data.rows.isEmpty()) {
    auto* empty = styledLabel(text(this, u"No usage yet in this range.", u"当前区间内暂无用量。"), theme.text.bodyMedium,
                              muted(c));
    empty->setObjectName(QStringLiteral("usage-chart-empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setFixedHeight(160);
    layout->addWidget(empty);
    return content;
  }
  auto* legend = new QWidget;
  legend->setObjectName(QStringLiteral("usage-chart-legend"));
  auto* flow = new FlowLayout(legend, 14, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  // The position in the list picks the colour, so the legend has to run through the models in the
  // order the canvas numbers them.
  for (qsizetype i = 0; i < data.models.size(); ++i) {
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("usage-legend-entry"));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new LegendSwatch(usage::chartColor(c, int(i))), 0, Qt::AlignVCenter);
    auto* name = styledLabel(data.models.at(i), theme.text.labelSmall, c.onSurface);
    name->setObjectName(QStringLiteral("name"));
    row->addWidget(name);
    flow->addWidget(entry);
  }
  layout->addWidget(legend);
  layout->addSpacing(8);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("usage-chart-scroll"));
  scroll->setAccessibleName(text(this, u"Your usage", u"用量"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The canvas fills the viewport when there are few days; its minimum width takes over when there
  // are many, and the area then scrolls sideways instead of squeezing them.
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Room for the horizontal bar is always included, so the bar covers no part of the chart and the
  // card keeps its height whether it shows or not. With a bar 14 thick, the area is 14 higher than
  // the canvas.
  scroll->setFixedHeight(int(usage::kChartHeight) + scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  scroll->setWidget(new UsageChartCanvas(data, summary.isCreditPack));
  layout->addWidget(scroll);
  return content;
}

QWidget* UsagePage::buildExportButton() {
  auto* button = new QPushButton(text(this, u"Export CSV", u"导出 CSV"));
  button->setObjectName(QStringLiteral("usage-export"));
  setButtonVariant(button, ButtonVariant::outlined);
  // A button has no layout by itself. updateColumn adds the progress ring through
  // button->layout(), so this one has to exist before an export starts.
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(12, 0, 0, 0);
  row->addStretch(1);
  connect(button, &QPushButton::clicked, this, [this] { launch(exportCsv(), QStringLiteral("[usage]")); });
  parts_.exportButton = button;
  return button;
}

QWidget* UsagePage::buildTransactionsCard() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QFrame* frame = card(QStringLiteral("usage-transactions"));
  auto* layout = new QVBoxLayout(frame);
  // No side margins, so the dividers reach the edges of the card; the title and the rows bring
  // their own 16.
  layout->setContentsMargins(0, 16, 0, 8);
  layout->setSpacing(0);
  auto* title = styledLabel(strings(this).recentTransactions, theme.text.titleMedium, c.onSurface);
  title->setContentsMargins(16, 0, 16, 12);
  layout->addWidget(title);
  parts_.transactions = slot("usage-transactions-slot");
  layout->addWidget(parts_.transactions);
  return frame;
}

// Rows at hand win over both a load and an error: a refresh shows only the thin bar above the old
// rows. The large spinner, the error and the empty note appear only when there are none.
QWidget* UsagePage::buildTransactionList() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (loadingTransactions_) {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("usage-transactions-progress"));
    // An equal minimum and maximum of 0 makes a QProgressBar run without showing a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    layout->addWidget(bar);
  }
  layout->addWidget(divider(c));
  if (loadingTransactions_ && transactions_.isEmpty()) {
    auto* band = new QWidget;
    band->setObjectName(QStringLiteral("usage-transactions-loading"));
    band->setFixedHeight(120);
    auto* centre = new QVBoxLayout(band);
    centre->addWidget(new ProgressSpinner(28, band), 0, Qt::AlignCenter);
    layout->addWidget(band);
  } else if (!transactions_.isEmpty()) {
    for (qsizetype i = 0; i < transactions_.size(); ++i) {
      // Only between rows, and inset by the tile's own left margin so that it lines up with the
      // text.
      if (i > 0) layout->addWidget(divider(c, 16));
      layout->addWidget(buildTransactionTile(transactions_.at(i)));
    }
  } else if (transactionsError_) {
    layout->addWidget(centredNote(*transactionsError_, QStringLiteral("usage-transactions-error"), theme));
  } else {
    layout->addWidget(
        centredNote(text(this, u"No transactions yet.", u"暂无交易记录。"), QStringLiteral("usage-transactions-empty"), theme));
  }
  return content;
}

QWidget* UsagePage::buildTransactionTile(const UsageTransaction& row) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  const bool zh = chinese();
  auto* tile = new QWidget;
  tile->setObjectName(QStringLiteral("usage-transaction"));
  auto* column = new QVBoxLayout(tile);
  column->setContentsMargins(16, 10, 16, 10);
  column->setSpacing(4);
  // The translated name is looked up by wire text, so the enum is turned back into it first.
  const QString category = s.usageCategory(usageCategoryValue(row.category));
  // A copy, so the heavier weight does not touch the theme's own style.
  TextStyle bold = theme.text.bodyMedium;
  bold.weight = 700;
  // A row without a resource takes its category as heading; the category then stands again among
  // the facts below.
  auto* name = styledLabel(row.resource.isEmpty() ? category : row.resource, bold, c.onSurface);
  name->setObjectName(QStringLiteral("resource"));
  name->setWordWrap(true);
  column->addWidget(name);
  // Always in credits, up to eight decimals, whatever the billing mode.
  const QString credits = usage::usageAmount(row.valueUsd, true, zh, 8);
  QString amount = credits;
  // A fully included row reads "Platform grant · " and its credits for a credit pack, but only
  // "Included", without an amount, for a subscription.
  if (row.fullyIncluded) {
    amount = summary_ && summary_->isCreditPack
                 ? text(this, u"Platform grant", u"平台赠送") + QStringLiteral(" · ") + credits
                 : text(this, u"Included", u"套餐内");
  }
  auto* value = styledLabel(amount, theme.text.bodyMedium, c.onSurface);
  value->setObjectName(QStringLiteral("amount"));
  column->addWidget(value);
  auto* facts = new QWidget;
  facts->setObjectName(QStringLiteral("facts"));
  auto* flow = new FlowLayout(facts, 12, 2);
  flow->setContentsMargins(0, 0, 0, 0);
  // An absent period compares unequal to "day", so only rows that sum a whole day lose the time of
  // day.
  const bool dayOnly = row.aggregationPeriod == QStringLiteral("day");
  for (const QString& fact : {category, usage::formatUtc(row.createdAt, dayOnly),
                              QStringLiteral("Tokens: ") + usage::formatTokens(row.totalTokens)}) {
    auto* label = styledLabel(fact, theme.text.bodySmall, muted(c));
    label->setObjectName(QStringLiteral("fact"));
    flow->addWidget(label);
  }
  column->addWidget(facts);
  return tile;
}

QWidget* UsagePage::buildPager() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("usage-pager"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  auto* previous = new QPushButton(text(this, u"Previous", u"上一页"));
  previous->setObjectName(QStringLiteral("usage-previous"));
  setButtonVariant(previous, ButtonVariant::outlined);
  // recentPage_ is read at the click, not when the button is made, so the same buttons serve every
  // page without being connected again.
  connect(previous, &QPushButton::clicked, this, [this] { changeRecentPage(recentPage_ - 1); });
  auto* page = styledLabel(QString(), theme.text.bodyMedium, theme.colors.onSurface);
  page->setObjectName(QStringLiteral("usage-page-number"));
  auto* next = new QPushButton(text(this, u"Next", u"下一页"));
  next->setObjectName(QStringLiteral("usage-next"));
  setButtonVariant(next, ButtonVariant::outlined);
  connect(next, &QPushButton::clicked, this, [this] { changeRecentPage(recentPage_ + 1); });
  row->addWidget(previous);
  row->addWidget(page);
  row->addWidget(next);
  // updateColumn sets the number and enables the buttons through these pointers; until it runs,
  // the label is empty.
  parts_.previous = previous;
  parts_.pageNumber = page;
  parts_.next = next;
  return box;
}

}  // namespace vorlix
