/*
 * Turns the state of a development run into text and widgets. Free functions choose the wording of
 * a turn and of one activity, and the widgets render what these return. The details widget holds a
 * shared pointer to the turn and rereads it on each refresh, passing activities on to its rows.
 * Folding of the whole list lives in the turn, while folding of a single row lives in that row.
 * Clicks change the folding first, then refresh, and for the whole list then notify the owner.
 */
#include "app/features/ai_development/development_run_details.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/text/live_elapsed_time.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {
namespace {

constexpr char32_t kTerminalGlyph = 0xE181;
constexpr char32_t kFilePlusGlyph = 0xE0C9;
constexpr char32_t kPencilGlyph = 0xE1F9;
constexpr char32_t kCircleMinusGlyph = 0xE07E;
constexpr char32_t kPuzzleGlyph = 0xE29C;
constexpr char32_t kMessageGlyph = 0xE117;
constexpr char32_t kInfoGlyph = 0xE0F9;
constexpr char32_t kChevronDownGlyph = 0xE06D;
constexpr char32_t kChevronRightGlyph = 0xE06F;

QString pick(bool chinese, QStringView english, QStringView chineseText) {
  return (chinese ? chineseText : english).toString();
}

void setAccessibleExpanded(QWidget* widget, bool expanded) {
  widget->setProperty("accessibleExpanded", expanded);
  widget->setAccessibleDescription(expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
}

}  // namespace

// The first matching state wins, so an interrupted turn reads as interrupted even when it is also
// done. The runningTurn flag matters just for a turn that has neither a running stopwatch nor an
// end.
QString runSummaryText(const DevelopmentTurn& turn, bool runningTurn, bool chinese) {
  QString text;
  const int seconds = turn.elapsedSeconds();
  if (turn.interrupted) {
    text = pick(chinese, u"Interrupted", u"已中断");
  } else if (turn.steered) {
    text = pick(chinese, u"Added to the running task", u"已加入当前任务");
  } else if (turn.isStopwatchRunning()) {
    text = pick(chinese, u"Thinking", u"正在思考中");
  } else if (turn.done && seconds >= 60) {
    // Integer division and remainder split the time: 125 seconds give 2 and 5, so "Worked for 2m
    // 5s". There is no hour step, so 3725 seconds read as 62m 5s.
    const QString minutes = QString::number(seconds / 60);
    const QString rest = QString::number(seconds % 60);
    text = chinese ? QStringLiteral("用时 ") + minutes + QStringLiteral(" 分钟 ") + rest + QStringLiteral(" 秒")
                   : QStringLiteral("Worked for ") + minutes + QStringLiteral("m ") + rest + QStringLiteral("s");
  } else if (turn.done) {
    text = chinese ? QStringLiteral("用时 ") + QString::number(seconds) + QStringLiteral(" 秒")
                   : QStringLiteral("Worked for ") + QString::number(seconds) + QStringLiteral("s");
  } else if (runningTurn) {
    text = pick(chinese, u"Preparing to run", u"准备执行");
  } else {
    text = pick(chinese, u"Queued", u"排队中");
  }
  // The suffix is added to whichever state was chosen above, so a queued turn names its gateway
  // model too.
  if (turn.gatewayModel) {
    text += QStringLiteral(" · ") + pick(chinese, u"Vorlix Gateway", u"Vorlix 网关") + QStringLiteral(" · ") +
            *turn.gatewayModel;
  }
  return text;
}

// An empty unfolded text is how a row learns that it has nothing to open. Commands, messages and
// diagnostics therefore repeat the title there: the row's line is cut to one line, and unfolding
// is the way to read it whole.
ActivityPresentation activityPresentation(const DevelopmentActivity& activity, bool chinese) {
  ActivityPresentation shown;
  auto byState = [&](QStringView runningEn, QStringView runningZh, QStringView failedEn, QStringView failedZh,
                     QStringView doneEn, QStringView doneZh) {
    // Running is tested before failed, so an activity with both flags reads as running.
    if (activity.running) return pick(chinese, runningEn, runningZh);
    if (activity.failed) return pick(chinese, failedEn, failedZh);
    return pick(chinese, doneEn, doneZh);
  };
  switch (activity.kind) {
    case DevelopmentActivityKind::command:
      shown.glyph = kTerminalGlyph;
      shown.prefix = byState(u"Running", u"正在运行", u"Command failed", u"命令失败", u"Ran", u"已运行");
      shown.unfolded = activity.details.isEmpty() ? activity.title : activity.title + QLatin1Char('\n') + activity.details;
      shown.monospace = true;
      break;
    case DevelopmentActivityKind::fileAdded:
      shown.glyph = kFilePlusGlyph;
      shown.prefix = pick(chinese, u"Created", u"已创建");
      shown.unfolded = activity.details;
      break;
    case DevelopmentActivityKind::fileEdited:
      shown.glyph = kPencilGlyph;
      shown.prefix = pick(chinese, u"Edited", u"已编辑");
      shown.unfolded = activity.details;
      break;
    case DevelopmentActivityKind::fileRemoved:
      shown.glyph = kCircleMinusGlyph;
      shown.prefix = pick(chinese, u"Removed", u"已删除");
      shown.unfolded = activity.details;
      break;
    case DevelopmentActivityKind::tool:
      shown.glyph = kPuzzleGlyph;
      shown.prefix = byState(u"Calling", u"正在调用", u"Call failed", u"调用失败", u"Called", u"已调用");
      shown.unfolded = activity.details;
      break;
    case DevelopmentActivityKind::message:
      shown.glyph = kMessageGlyph;
      shown.unfolded = activity.title;
      break;
    case DevelopmentActivityKind::diagnostic:
      shown.glyph = kInfoGlyph;
      shown.unfolded = activity.title;
      break;
  }
  // Kinds without a prefix, such as messages, show the bare title, with no leading space.
  shown.line = shown.prefix.isEmpty() ? activity.title : shown.prefix + QLatin1Char(' ') + activity.title;
  return shown;
}

// ---- ElidedLabel ----------------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // Plain text keeps markup characters in commands or messages from being interpreted as rich
  // text.
  setTextFormat(Qt::PlainText);
  // With the Ignored policy the layout disregards the hinted width, so a long command can't widen
  // the row; the label takes the space it gets and elides.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

QSize ElidedLabel::sizeHint() const {
  // Measures the first line alone, while shownText joins all lines with spaces.
  return QSize(fontMetrics().horizontalAdvance(text().section(QLatin1Char('\n'), 0, 0)), fontMetrics().height());
}

QString ElidedLabel::shownText() const {
  QString oneLine = text();
  oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return fontMetrics().elidedText(oneLine, Qt::ElideRight, contentsRect().width());
}

// Draws the elided text itself instead of calling QLabel's painting, which would draw the full
// text. The colour comes from the palette, so it follows palette changes.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- DevelopmentActivityRow ------------------------------------------------------------------------------

DevelopmentActivityRow::DevelopmentActivityRow(const DevelopmentActivity& activity, QWidget* parent)
    : QWidget(parent), activity_(activity) {
  setObjectName(QStringLiteral("ai-development-activity-%1").arg(activity.order));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  toggle_ = new QPushButton(this);
  toggle_->setObjectName(QStringLiteral("ai-development-activity-toggle"));
  toggle_->setFlat(true);
  toggle_->setCursor(Qt::PointingHandCursor);
  setButtonVariant(toggle_, ButtonVariant::text);
  auto* header = new QHBoxLayout(toggle_);
  header->setContentsMargins(4, 2, 4, 2);
  header->setSpacing(8);
  icon_ = new QLabel(toggle_);
  icon_->setFixedSize(16, 16);
  // The icon and the line lie on top of the button. Without this attribute they could take the
  // mouse events, and clicks on them might not reach the button.
  icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
  header->addWidget(icon_);
  line_ = new ElidedLabel(toggle_);
  line_->setObjectName(QStringLiteral("ai-development-activity-line"));
  line_->setAttribute(Qt::WA_TransparentForMouseEvents);
  header->addWidget(line_, 1);
  // A QPushButton takes its size hint from its own text and icon, not from a layout placed inside
  // it, so the height is set here. 26 less the margins of 2 and 2 leaves 22, enough for the
  // 16-pixel icon.
  toggle_->setMinimumHeight(26);
  column->addWidget(toggle_);
  body_ = new QLabel(this);
  body_->setObjectName(QStringLiteral("ai-development-activity-details"));
  body_->setTextFormat(Qt::PlainText);
  body_->setWordWrap(true);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // 28 is the header's left margin of 4, the icon's 16 and the spacing of 8, so the details start
  // under the line's text.
  body_->setContentsMargins(28, 0, 4, 4);
  body_->setVisible(false);
  column->addWidget(body_);
  connect(toggle_, &QPushButton::clicked, this, [this] {
    // The button stays enabled even when there is nothing to read, so the click itself has to
    // check.
    if (isUnfoldable()) setUnfolded(!unfolded_);
  });
  // Must come last, since it writes to the widgets created above.
  refresh();
}

void DevelopmentActivityRow::setActivity(const DevelopmentActivity& activity) {
  // The details widget calls this for each kept row on every expanded refresh, so an unchanged
  // activity returns before any font or text work.
  if (activity == activity_) return;
  activity_ = activity;
  refresh();
}

bool DevelopmentActivityRow::isUnfoldable() const {
  return !activityPresentation(activity_, strings(this).isChinese()).unfolded.isEmpty();
}

// The wish is stored even if the row has nothing to unfold yet. The body appears once details
// arrive, because refresh() shows it when both conditions hold.
void DevelopmentActivityRow::setUnfolded(bool unfolded) {
  unfolded_ = unfolded;
  refresh();
}

void DevelopmentActivityRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are built in code, so a language switch has to rebuild them.
  if (event->type() == QEvent::LanguageChange) refresh();
}

void DevelopmentActivityRow::refresh() {
  const ActivityPresentation shown = activityPresentation(activity_, strings(this).isChinese());
  // Colours by role, so they are the theme's where the row is shown and follow a switch.
  const labels::ColorRole role = activity_.failed ? &ColorRoles::error : &ColorRoles::onSurfaceVariant;
  // The theme callback captures glyph and role by value, so it has to be registered again when
  // either changes, for example when a running command fails. The null initial role makes the
  // first refresh pass this test.
  if (role != shownRole_ || shown.glyph != shownGlyph_) {
    shownRole_ = role;
    shownGlyph_ = shown.glyph;
    labels::setTextColor(line_, role);
    labels::setTextColor(body_, role);
    const char32_t glyph = shown.glyph;
    onThemeChange(icon_, [this, glyph, role](const DrevikAppTheme& theme) {
      icon_->setPixmap(AppIcon::icon(glyph, theme.colors.*role).pixmap(16, 16));
    }, "vorlix.activityIcon");
  }
  line_->setText(shown.line);
  toggle_->setToolTip(activity_.title);
  const bool unfoldable = !shown.unfolded.isEmpty();
  toggle_->setEnabled(true);
  toggle_->setCursor(unfoldable ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (unfoldable) setAccessibleExpanded(toggle_, unfolded_);
  // Small text: 90 % of the row's font.
  QFont font = body_->font();
  // Scaled from the row's font, not the body's: starting from the body's own font would shrink it
  // again on each refresh, 10 to 9 to 8.1.
  const QFont small = labels::scaledFont(QWidget::font(), 0.9);
  // A QFont has its size in either pixels or points, and the unit not in use reads as -1. The unit
  // that is set gets copied.
  if (small.pixelSize() > 0) {
    font.setPixelSize(small.pixelSize());
  } else {
    font.setPointSizeF(small.pointSizeF());
  }
  // The family is set in both cases, so a font left from an earlier refresh doesn't persist. The
  // style hint helps Qt find a fixed-width substitute if the family is absent.
  font.setFamily(shown.monospace ? QStringLiteral("monospace") : QWidget::font().family());
  if (shown.monospace) font.setStyleHint(QFont::Monospace);
  body_->setFont(font);
  body_->setText(shown.unfolded);
  body_->setVisible(unfoldable && unfolded_);
}

// ---- DevelopmentRunDetails -------------------------------------------------------------------------------

DevelopmentRunDetails::DevelopmentRunDetails(DevelopmentTurnPtr turn, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), turn_(std::move(turn)), onChanged_(std::move(onChanged)) {
  // The constructor just builds the widgets. Texts and visibility come from refresh(), which the
  // owner has to call, as it alone knows whether this is the running turn.
  setObjectName(QStringLiteral("ai-development-run-details"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(4);
  plain_ = new QLabel(this);
  plain_->setObjectName(QStringLiteral("ai-development-run-summary"));
  plain_->setTextFormat(Qt::PlainText);
  labels::setTextColor(plain_, &ColorRoles::onSurfaceVariant);
  column->addWidget(plain_);
  summaryButton_ = new QPushButton(this);
  summaryButton_->setObjectName(QStringLiteral("ai-development-run-toggle"));
  setButtonVariant(summaryButton_, ButtonVariant::text);
  summaryButton_->setLayoutDirection(Qt::RightToLeft);  // the chevron trails the text
  column->addWidget(summaryButton_, 0, Qt::AlignLeft);
  connect(summaryButton_, &QPushButton::clicked, this, &DevelopmentRunDetails::toggleDetails);
  commandButton_ = new QPushButton(this);
  commandButton_->setObjectName(QStringLiteral("ai-development-running-command"));
  setButtonVariant(commandButton_, ButtonVariant::text);
  commandButton_->setIcon(AppIcon::icon(kTerminalGlyph));
  // Set once and never updated, because the button is shown only while the details are folded.
  setAccessibleExpanded(commandButton_, false);
  column->addWidget(commandButton_, 0, Qt::AlignLeft);
  connect(commandButton_, &QPushButton::clicked, this, [this] {
    // Opening the details also hides this button, since refresh() shows it only while they are
    // folded. The last runningTurn value is reused, because a click doesn't change it.
    turn_->detailsExpanded = true;
    refresh(runningTurn_);
    if (onChanged_) onChanged_();
  });
  trimmed_ = new QLabel(this);
  trimmed_->setObjectName(QStringLiteral("ai-development-activity-trimmed"));
  trimmed_->setTextFormat(Qt::PlainText);
  labels::setTextColor(trimmed_, &ColorRoles::onSurfaceVariant);
  column->addWidget(trimmed_);
  rowsBox_ = new QWidget(this);
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  column->addWidget(rowsBox_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  column->addWidget(divider);
}

QString DevelopmentRunDetails::summaryText() const {
  // showSummary writes to just one of the two widgets, so the other may still hold an older text.
  return hasToggle() ? summaryButton_->text() : plain_->text();
}

bool DevelopmentRunDetails::hasToggle() const { return !turn_->activity.empty(); }

// Walks the turn's activities instead of the hash, whose order is unspecified. Activities that
// have no row yet, as before the first expansion, are left out.
QList<DevelopmentActivityRow*> DevelopmentRunDetails::activityRows() const {
  QList<DevelopmentActivityRow*> rows;
  for (const auto& [order, activity] : turn_->activity) {
    if (DevelopmentActivityRow* row = rows_.value(order)) rows.append(row);
  }
  return rows;
}

void DevelopmentRunDetails::toggleDetails() {
  turn_->detailsExpanded = !turn_->detailsExpanded;
  refresh(runningTurn_);
  if (onChanged_) onChanged_();
}

// The plain label and the button swap places when the turn gets its first activity, so both
// visibilities are set each time.
void DevelopmentRunDetails::showSummary(const QString& text) {
  const bool toggle = hasToggle();
  plain_->setVisible(!toggle);
  summaryButton_->setVisible(toggle);
  if (toggle) {
    summaryButton_->setText(text);
    summaryButton_->setIcon(AppIcon::icon(turn_->detailsExpanded ? kChevronDownGlyph : kChevronRightGlyph));
    setAccessibleExpanded(summaryButton_, turn_->detailsExpanded);
  } else {
    plain_->setText(text);
  }
}

void DevelopmentRunDetails::refresh(bool runningTurn) {
  runningTurn_ = runningTurn;
  const AppStrings& table = strings(this);
  const bool chinese = table.isChinese();
  // Stored in a member because the elapsed-time handler below appends the time to it whenever its
  // signal arrives; it has to be current before the timer is refreshed.
  summary_ = runSummaryText(*turn_, runningTurn, chinese);

  if (turn_->isStopwatchRunning()) {
    if (!elapsed_) {
      // The weak pointer keeps the timer's closure from extending the turn's life; if the turn is
      // gone, the time reads as 0.
      std::weak_ptr<DevelopmentTurn> weak = turn_;
      elapsed_ = new LiveElapsedTime([weak]() -> qint64 {
        auto turn = weak.lock();
        return turn ? turn->elapsedSeconds() : 0;
      }, {}, this);
      // The timer widget stays hidden: it serves as the source of the elapsed text, which the
      // summary shows. While the stopwatch runs, the summary is written from this signal and not
      // directly.
      elapsed_->setVisible(false);
      connect(elapsed_, &LiveElapsedTime::built, this, [this](const QString& elapsed) {
        showSummary(summary_ + QStringLiteral(" · ") + strings(this).chatRunElapsed(elapsed));
      });
      // Called after connecting, so that a signal raised by this first refresh isn't missed.
      elapsed_->refresh();
    } else {
      elapsed_->refresh();
    }
  } else {
    if (elapsed_) elapsed_->deleteLater();
    // deleteLater leaves the object alive until the event loop runs, and the QPointer would still
    // point to it. Clearing it now makes a restarted stopwatch create a new timer instead of
    // reusing one about to be deleted.
    elapsed_ = nullptr;
    showSummary(summary_);
  }

  // The running command, while the details are folded.
  const DevelopmentActivity* command = nullptr;
  // The latest running command is preferred, otherwise the latest command. With command 1 still
  // running and command 3 finished, the button shows 1; once 1 ends it shows 3, as long as the
  // stopwatch runs.
  const DevelopmentActivity* runningCommand = nullptr;
  for (const auto& [order, activity] : turn_->activity) {
    if (activity.kind != DevelopmentActivityKind::command) continue;
    command = &activity;
    if (activity.running) runningCommand = &activity;
  }
  const bool showCommand = !turn_->detailsExpanded && turn_->isStopwatchRunning() && command;
  commandButton_->setVisible(showCommand);
  if (showCommand) {
    const QString title = (runningCommand ? runningCommand : command)->title;
    commandButton_->setToolTip(title);
    QString line = title;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The text is cut at a fixed 480 pixels, so a long command can't widen the button without
    // limit; the tooltip keeps the full title with its line breaks.
    commandButton_->setText(commandButton_->fontMetrics().elidedText(line, Qt::ElideRight, 480));
  }

  const bool expanded = turn_->detailsExpanded;
  trimmed_->setText(pick(chinese, u"Showing recent activity.", u"仅显示最近的调用信息。"));
  trimmed_->setVisible(expanded && turn_->activityTrimmed);
  rowsBox_->setVisible(expanded);
  // While folded, the rows are hidden but neither updated nor deleted. Their own folding therefore
  // survives, and they catch up at the next expanded refresh.
  if (!expanded) return;
  // Rows follow their activity's order: a replaced activity keeps its row and its folding.
  QHash<int, DevelopmentActivityRow*> kept;
  int index = 0;
  for (const auto& [order, activity] : turn_->activity) {
    // take() removes the row from the old hash, so whatever is left there after the loop belongs
    // to activities the turn no longer has.
    DevelopmentActivityRow* row = rows_.take(order);
    if (row) {
      row->setActivity(activity);
    } else {
      row = new DevelopmentActivityRow(activity, rowsBox_);
    }
    // Inserting a widget that is already in the layout moves it. With rows 1, 2, 3 and activities
    // 2, 3, 4 the layout becomes 2, 3, 4, 1, and deleting row 1 below leaves the right order.
    rowsLayout_->insertWidget(index++, row);
    kept.insert(order, row);
  }
  // Deleting a row also takes it out of the layout. The old hash holds dangling pointers from here
  // until the next statement replaces it, so nothing may read rows_ in between.
  for (DevelopmentActivityRow* gone : std::as_const(rows_)) delete gone;
  rows_ = kept;
}

}  // namespace vorlix
