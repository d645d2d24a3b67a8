/*
 * Shows the modal report form and resolves to whether a report was accepted.
 * showContentReportDialog builds the widget through the app's dialog route and waits for its
 * result; the widget calls the given submit function and closes itself on success, or stays open
 * with an error line for another try. Its state is reason_, submitting_ and failed_, and
 * updateState() derives the controls from these, so a change to one of them must be followed by
 * that call. The submitted flag is shared with the waiting function, because it can outlive the
 * widget.
 */
#include "app/core/reports/content_report_dialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>
#include <utility>

#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

namespace Parts = ContentReportDialogParts;

constexpr int kContentWidth = 440;
constexpr int kActionMinSize = 48;
constexpr int kProgressSize = 20;
constexpr char kTag[] = "[content_report]";

// The 20 px turning circle shown in place of the Submit label.
class ProgressCircle : public QWidget {
 public:
  explicit ProgressCircle(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setObjectName(QLatin1String(Parts::kProgress));
    setFixedSize(kProgressSize, kProgressSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, [this] {
      // 24 degrees every 40 ms make a full turn in 15 ticks, or 600 ms.
      angle_ = (angle_ + 24) % 360;
      update();
    });
    followTheme(this);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    // The timer runs just while the circle is visible, so an idle dialog causes no repaints.
    timer_->start();
    QWidget::showEvent(event);
  }
  void hideEvent(QHideEvent* event) override {
    timer_->stop();
    QWidget::hideEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(themeOf(this).colors.onPrimary, 2.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start makes
    // the circle turn clockwise, and the span of 270 degrees leaves a quarter open so that the
    // turning can be seen.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer* timer_;
  int angle_ = 0;
};

// The form itself. As a PopPolicy it also answers whether its route may be popped.
class ContentReportDialog : public QWidget, public PopPolicy {
 public:
  ContentReportDialog(QWidget* parent, const AppStrings& strings, const QString& title,
                      const QString& description, ContentReportSubmit submit,
                      std::shared_ptr<bool> submitted)
      : QWidget(parent),
        strings_(strings),
        submit_(std::move(submit)),
        submitted_(std::move(submitted)) {
    setObjectName(QLatin1String(Parts::kDialog));
    const DrevikAppTheme& theme = themeOf(parent);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QLatin1String(Parts::kTitle));
    titleLabel->setWordWrap(true);
    titleLabel->setFont(theme.text.headlineSmall.font());
    outer->addWidget(titleLabel);

    // The body scrolls when the window is too short for it.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The dialog's surface shows through the scrolling body.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, QWidget#content-report-body "
        "{ background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("content-report-body"));
    body->setAutoFillBackground(false);
    body->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* descriptionLabel = new QLabel(description, body);
    descriptionLabel->setObjectName(QLatin1String(Parts::kDescription));
    descriptionLabel->setWordWrap(true);
    column->addWidget(descriptionLabel);

    reasons_ = new QButtonGroup(this);
    reasons_->setExclusive(true);
    for (const ContentReportReason& reason : contentReportReasons()) {
      auto* radio = new QRadioButton(pickText(strings_, reason.english, reason.chinese), body);
      radio->setObjectName(QLatin1String(Parts::kReasonPrefix) + reason.code);
      radio->setMinimumHeight(kActionMinSize);
      reasons_->addButton(radio);
      const QString code = reason.code;
      // In an exclusive group, choosing another reason toggles two buttons: the old one off and
      // the new one on. The off signal is ignored, or it could overwrite the new code depending on
      // the order of the two.
      connect(radio, &QRadioButton::toggled, this, [this, code](bool checked) {
        if (!checked) return;
        reason_ = code;
        updateState();
      });
      column->addWidget(radio);
    }

    auto* detailsLabel = new QLabel(
        pickText(strings_, u"Additional details (optional)", u"补充说明（选填）"), body);
    column->addWidget(detailsLabel);
    details_ = new QPlainTextEdit(body);
    details_->setObjectName(QLatin1String(Parts::kDetails));
    // Tab moves on to the next control instead of entering a tab character, so the form can be
    // used from the keyboard.
    details_->setTabChangesFocus(true);
    detailsLabel->setBuddy(details_);
    const int line = details_->fontMetrics().lineSpacing();
    // What the field needs besides its lines: the document margin and the frame, each on two
    // sides, and 8 px to spare. The field then shows between two and four lines and scrolls beyond
    // that.
    const int frame = static_cast<int>(details_->document()->documentMargin() * 2) +
                      details_->frameWidth() * 2 + 8;
    details_->setMinimumHeight(2 * line + frame);
    details_->setMaximumHeight(4 * line + frame);
    connect(details_, &QPlainTextEdit::textChanged, this, &ContentReportDialog::enforceLimit);
    column->addWidget(details_);

    counter_ = new QLabel(body);
    counter_->setObjectName(QLatin1String(Parts::kCounter));
    counter_->setAlignment(Qt::AlignRight);
    column->addWidget(counter_);

    error_ = new QLabel(
        pickText(strings_, u"Could not submit the report. Please try again.",
                 u"举报提交失败，请稍后重试。"),
        body);
    error_->setObjectName(QLatin1String(Parts::kError));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colors.error.name(QColor::HexArgb)));
    error_->hide();
    column->addWidget(error_);
    column->addStretch(1);

    scroll->setWidget(body);
    // Leaves room for the vertical scroll bar beside the fixed-width body; horizontal scrolling is
    // off, so the bar would otherwise cover part of the text.
    scroll->setMinimumWidth(kContentWidth + scroll->verticalScrollBar()->sizeHint().width());
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    cancel_ = new QPushButton(pickText(strings_, u"Cancel", u"取消"), this);
    cancel_->setObjectName(QLatin1String(Parts::kCancel));
    setButtonVariant(cancel_, ButtonVariant::text);
    cancel_->setMinimumSize(kActionMinSize, kActionMinSize);
    connect(cancel_, &QPushButton::clicked, this, &ContentReportDialog::cancel);
    actions->addWidget(cancel_);

    submitLabel_ = pickText(strings_, u"Submit report", u"提交举报");
    submitButton_ = new QPushButton(submitLabel_, this);
    submitButton_->setObjectName(QLatin1String(Parts::kSubmit));
    setButtonVariant(submitButton_, ButtonVariant::filled);
    submitButton_->setMinimumSize(kActionMinSize, kActionMinSize);
    // Keeps its width when the label gives way to the progress circle.
    submitButton_->setMinimumWidth(submitButton_->sizeHint().width());
    auto* submitLayout = new QHBoxLayout(submitButton_);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    progress_ = new ProgressCircle(submitButton_);
    progress_->hide();
    submitLayout->addWidget(progress_, 0, Qt::AlignCenter);
    connect(submitButton_, &QPushButton::clicked, this, [this] {
      // Repeats the conditions under which updateState() enables the button, so that a second
      // submission cannot start while one is running.
      if (!reason_.isEmpty() && !submitting_) launch(runSubmit(), QString::fromLatin1(kTag));
    });
    actions->addWidget(submitButton_);
    outer->addLayout(actions);

    // Sets the first state: the counter at 0, Submit disabled until a reason is chosen, the circle
    // and the error line hidden.
    updateCounter();
    updateState();
  }

  // False while a report is being sent, in line with cancel(), which does nothing then.
  bool mayPop() const override { return !submitting_; }

 private:
  void updateState() {
    for (QAbstractButton* radio : reasons_->buttons()) radio->setEnabled(!submitting_);
    details_->setReadOnly(submitting_);
    details_->setEnabled(!submitting_);
    cancel_->setEnabled(!submitting_);
    submitButton_->setEnabled(!reason_.isEmpty() && !submitting_);
    // The label is emptied while sending because the circle sits in the button's own layout, over
    // the same place.
    submitButton_->setText(submitting_ ? QString() : submitLabel_);
    progress_->setVisible(submitting_);
    error_->setVisible(failed_);
  }

  void updateCounter() {
    int count = 0;
    firstGraphemes(details_->toPlainText(), kContentReportDetailsLimit, &count);
    counter_->setText(QString::number(count) + QLatin1Char('/') +
                      QString::number(kContentReportDetailsLimit));
  }

  // The field takes no more than the limit: what goes past it is cut off.
  void enforceLimit() {
    // setPlainText() below emits textChanged again and so calls this method a second time; the
    // flag ends that inner call at once.
    if (enforcing_) return;
    const QString text = details_->toPlainText();
    int count = 0;
    const QString kept = firstGraphemes(text, kContentReportDetailsLimit, &count);
    if (kept.size() != text.size()) {
      enforcing_ = true;
      // setPlainText() puts the cursor at the start, so its place is saved first. It is clamped to
      // the kept length: a cursor at 520 in a text cut to 500 units goes to 500.
      const int position = std::min(details_->textCursor().position(), static_cast<int>(kept.size()));
      details_->setPlainText(kept);
      QTextCursor cursor = details_->textCursor();
      cursor.setPosition(position);
      details_->setTextCursor(cursor);
      enforcing_ = false;
    }
    updateCounter();
  }

  void cancel() {
    if (submitting_) return;
    close(QVariant());
  }

  // Closes the dialog's route, and does nothing when it has none or the route is no longer active.
  // If another route lies on top, a pop would close that one, so this route is removed instead and
  // the value is not passed on.
  void close(const QVariant& value) {
    Route* route = Navigator::routeOf(this);
    if (!route || !route->isActive()) return;
    if (route->isCurrent()) {
      route->navigator()->pop(value);
    } else {
      route->navigator()->removeRoute(route);
    }
  }

  QCoro::Task<void> runSubmit() {
    // The dialog may be destroyed during the await. What is needed afterwards is copied into
    // locals, and no member is touched before self has been checked.
    QPointer<ContentReportDialog> self(this);
    submitting_ = true;
    failed_ = false;
    updateState();
    const ContentReportSubmit submit = submit_;
    const QString reason = reason_;
    const QString details = details_->toPlainText();
    const std::shared_ptr<bool> submitted = submitted_;
    bool accepted = false;
    QString programmingError;
    try {
      co_await submit(reason, details);
      accepted = true;
    } catch (const std::logic_error&) {
      programmingError = describeCurrentException();
    } catch (...) {
      // The error line says it; the failure's own message is not for the user.
    }
    if (!programmingError.isNull()) debugLog(kTag, programmingError);
    // Set before the check of self, so that an accepted report is known to the waiting function
    // even when the dialog is gone.
    if (accepted) *submitted = true;
    if (!self) co_return;
    if (accepted) {
      close(QVariant(true));
      co_return;
    }
    // The reason and details are left as they were, so the user can submit again at once.
    submitting_ = false;
    failed_ = true;
    updateState();
  }

  // Held by reference: the table must outlive the dialog.
  const AppStrings& strings_;
  ContentReportSubmit submit_;
  std::shared_ptr<bool> submitted_;
  QButtonGroup* reasons_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QLabel* counter_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* submitButton_ = nullptr;
  ProgressCircle* progress_ = nullptr;
  QString submitLabel_;
  QString reason_;
  bool submitting_ = false;
  bool failed_ = false;
  // True while enforceLimit() is replacing the text.
  bool enforcing_ = false;
};

}  // namespace

// The codes are what is submitted, and they also end the radio buttons' object names; the two
// texts are for display. The list is built on the first call, and its order is the order in the
// form.
const QList<ContentReportReason>& contentReportReasons() {
  static const QList<ContentReportReason> reasons = {
      {QStringLiteral("sexual_content"), QStringLiteral("Sexual or explicit content"),
       QStringLiteral("色情或露骨内容")},
      {QStringLiteral("hate_or_harassment"), QStringLiteral("Hate, harassment, or bullying"),
       QStringLiteral("仇恨、骚扰或欺凌")},
      {QStringLiteral("violence_or_dangerous"), QStringLiteral("Violence or dangerous behavior"),
       QStringLiteral("暴力或危险行为")},
      {QStringLiteral("self_harm"), QStringLiteral("Self-harm or suicide content"),
       QStringLiteral("自残或自杀内容")},
      {QStringLiteral("misinformation_or_scam"),
       QStringLiteral("Misinformation, fraud, or deception"), QStringLiteral("虚假信息、欺诈或误导")},
      {QStringLiteral("privacy_or_personal_data"), QStringLiteral("Privacy or personal data"),
       QStringLiteral("隐私或个人信息")},
      {QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("其他")},
  };
  return reasons;
}

// Returns the text up to its first `limit` graphemes, so that an emoji or a letter with combining
// marks is never split. `count` receives the number in the whole text, not in the returned part:
// "abc" with a limit of 2 gives "ab" and a count of 3.
QString firstGraphemes(const QString& text, int limit, int* count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int graphemes = 0;
  qsizetype cut = -1;
  qsizetype position = 0;
  // toNextBoundary() returns -1 past the end, so an empty text leaves the count at 0.
  while ((position = finder.toNextBoundary()) > 0) {
    ++graphemes;
    if (graphemes == limit) cut = position;
  }
  if (count) *count = graphemes;
  // cut stays -1 for a text shorter than the limit and equals the size for one exactly at it; both
  // return the text unchanged.
  return cut >= 0 && cut < text.size() ? text.left(cut) : text;
}

QCoro::Task<bool> showContentReportDialog(QWidget* context, QString description,
                                          ContentReportSubmit submit, QString title) {
  const AppStrings* table = &strings(context);
  // The table is taken from the context now and kept as a pointer, so the builder does not need
  // the context again.
  auto submitted = std::make_shared<bool>(false);
  AppDialogBuilder builder = [table, title, description, submit, submitted](QWidget* parent) {
    return new ContentReportDialog(parent, *table, title, description, submit, submitted);
  };
  const QVariant result = co_await showAppDialogValue(context, std::move(builder));
  // Either sign is enough. The flag covers a dialog that was removed or destroyed without handing
  // back a value; cancelling gives an invalid QVariant and so false.
  co_return *submitted || (result.typeId() == QMetaType::Bool && result.toBool());
}

}  // namespace vorlix
