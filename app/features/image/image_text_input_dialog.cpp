/*
 * Asks for one text in a dialog and returns it in normalized form. showImageTextInputDialog opens
 * the dialog and waits; Confirm passes the text through the `normalize` option, and closeWith
 * hands the result to the navigator, which ends the wait. `maxLines` decides whether line_ or
 * multi_ is created; exactly one of them is non-null, and text() and field() hide the difference.
 * The two functions at the end are normalizers suited to that option.
 */
#include "app/features/image/image_text_input_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/text/white_space.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

// Does nothing when `from` is in no route or its route is not the current one, so a late click
// cannot close another route.
void closeWith(QWidget* from, const QVariant& value) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

}  // namespace

ImageTextInputDialog::ImageTextInputDialog(ImageTextInputOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("image-text-input-dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(12);
  auto* title = new QLabel(options_.title, this);
  title->setObjectName(QStringLiteral("image-text-input-title"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(labels::scaledFont(title->font(), 1.3));
  column->addWidget(title);

  // A negative limit is treated as 0, which leaves a field that accepts no text.
  const int maxLength = std::max(0, options_.maxLength);
  if (options_.maxLines <= 1) {
    line_ = new QLineEdit(this);
    line_->setObjectName(QStringLiteral("image-text-input-field"));
    line_->setMaxLength(maxLength);
    line_->setPlaceholderText(options_.hintText);
    line_->setText(options_.initialText.left(maxLength));
    // Connected only after setText, because updateCounter uses counter_, which is created further
    // down. The multi-line field keeps the same order.
    connect(line_, &QLineEdit::textChanged, this, &ImageTextInputDialog::updateCounter);
    connect(line_, &QLineEdit::returnPressed, this, &ImageTextInputDialog::confirm);
    column->addWidget(line_);
  } else {
    multi_ = new QPlainTextEdit(this);
    multi_->setObjectName(QStringLiteral("image-text-input-field"));
    multi_->setPlaceholderText(options_.hintText);
    multi_->setPlainText(options_.initialText.left(maxLength));
    const int line = multi_->fontMetrics().lineSpacing();
    // Frame and document margin count on both sides. With a line spacing of 16, a frame of 1 and a
    // margin of 4 this is 10, so 3 to 6 lines give heights from 58 to 106.
    const int frame = 2 * multi_->frameWidth() + 2 * int(multi_->document()->documentMargin());
    multi_->setMinimumHeight(line * std::max(1, options_.minLines) + frame);
    // Taking the larger of the two line counts keeps the maximum height from falling below the
    // minimum.
    multi_->setMaximumHeight(line * std::max(options_.minLines, options_.maxLines) + frame);
    connect(multi_, &QPlainTextEdit::textChanged, this, [this, maxLength] {
      // Cuts what goes past the limit (typed or pasted), keeping the caret at the end of it.
      const QString text = multi_->toPlainText();
      // QPlainTextEdit has no length limit of its own. The cut takes the end of the text, not what
      // was just typed: with a limit of 5, typing "X" after "ab" in "abcde" leaves "abXcd".
      if (text.size() > maxLength) {
        // Without the block, setPlainText would trigger this handler again from within itself.
        const QSignalBlocker block(multi_);
        multi_->setPlainText(text.left(maxLength));
        QTextCursor cursor = multi_->textCursor();
        cursor.movePosition(QTextCursor::End);
        multi_->setTextCursor(cursor);
      }
      updateCounter();
    });
    column->addWidget(multi_);
  }
  counter_ = new QLabel(this);
  counter_->setObjectName(QStringLiteral("image-text-input-counter"));
  counter_->setAlignment(Qt::AlignRight);
  column->addWidget(counter_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  cancel_ = new QPushButton(options_.cancelLabel, this);
  cancel_->setObjectName(QStringLiteral("image-text-input-cancel"));
  setButtonVariant(cancel_, ButtonVariant::text);
  connect(cancel_, &QPushButton::clicked, this, [this] { closeWith(this, QVariant()); });
  actions->addWidget(cancel_);
  confirm_ = new QPushButton(options_.confirmLabel, this);
  confirm_->setObjectName(QStringLiteral("image-text-input-confirm"));
  setButtonVariant(confirm_, ButtonVariant::filled);
  connect(confirm_, &QPushButton::clicked, this, &ImageTextInputDialog::confirm);
  actions->addWidget(confirm_);
  column->addLayout(actions);
  // Shows the count for the initial text, which was set before any signal was connected.
  updateCounter();
}

QString ImageTextInputDialog::text() const { return line_ ? line_->text() : multi_->toPlainText(); }

QWidget* ImageTextInputDialog::field() const {
  // A conditional expression would not compile here, as the two pointer types are unrelated to
  // each other.
  if (line_) return line_;
  return multi_;
}

void ImageTextInputDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QPointer<QWidget> target(field());
  target->setFocus(Qt::OtherFocusReason);
  // Asks again once the event loop runs, in case something took the focus while the dialog was
  // being shown. The timer is bound to the field and is dropped if the field is destroyed first.
  QTimer::singleShot(0, target.data(), [target] {
    if (target) target->setFocus(Qt::OtherFocusReason);
  });
}

void ImageTextInputDialog::updateCounter() {
  // size() counts UTF-16 units, as the limit does, so an emoji outside the basic plane counts as
  // 2.
  counter_->setText(QString::number(text().size()) + QLatin1Char('/') + QString::number(options_.maxLength));
}

void ImageTextInputDialog::confirm() {
  // Calling an empty std::function would throw, so without a normalizer Confirm has no effect.
  if (!options_.normalize) return;
  const std::optional<QString> value = options_.normalize(text());
  if (!value) return;
  closeWith(this, *value);
}

QCoro::Task<std::optional<QString>> showImageTextInputDialog(QWidget* context, ImageTextInputOptions options) {
  // The builder holds its own copy of the options, so it does not depend on this coroutine's
  // parameter.
  AppDialogBuilder builder = [options](QWidget* parent) -> QWidget* {
    return new ImageTextInputDialog(options, parent);
  };
  const AppDialogOptions dialogOptions;
  QCoro::Task<std::optional<QString>> shown = showAppDialog<QString>(context, std::move(builder), dialogOptions);
  co_return co_await std::move(shown);
}

std::optional<QString> normalizeImageHexColor(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^#[0-9A-F]{6}$"));
  // Upper case comes before the match, since the pattern accepts capitals only: " #ff00aa " gives
  // "#FF00AA", while "#FFF" and "FF00AA" give nothing.
  const QString value = trimWhiteSpace(text).toUpper();
  if (!pattern.match(value).hasMatch()) return std::nullopt;
  return value;
}

std::optional<QString> normalizeImageRefineDirections(const QString& text) {
  // Only the ends are trimmed; line breaks inside the text stay. Text of white space alone counts
  // as empty, so as a normalizer this keeps the dialog open.
  const QString value = trimWhiteSpace(text);
  if (value.isEmpty()) return std::nullopt;
  return value;
}

}  // namespace vorlix
