#pragma once

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vorlix {

// What the image studio's text-input dialog asks for. `normalize` turns the entered text into
// the value to return, or nothing to keep the dialog open.
struct ImageTextInputOptions {
  QString title;
  QString hintText;
  QString cancelLabel;
  QString confirmLabel;
  int maxLength = 2000;
  std::function<std::optional<QString>(const QString&)> normalize;
  QString initialText;
  int minLines = 1;
  int maxLines = 1;
};

// The dialog's content: the title, one focused field with its character counter, Cancel and
// the confirm button. Confirm closes with `normalize(text)` when that gives a value and
// otherwise does nothing.
class ImageTextInputDialog : public QWidget {
  Q_OBJECT

 public:
  explicit ImageTextInputDialog(ImageTextInputOptions options, QWidget* parent = nullptr);

  QString text() const;
  // The one-line field (maxLines 1), else null.
  QLineEdit* lineField() const { return line_; }
  // The multi-line field (maxLines above 1), else null.
  QPlainTextEdit* textField() const { return multi_; }
  QWidget* field() const;
  QLabel* counter() const { return counter_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* confirmButton() const { return confirm_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateCounter();
  void confirm();

  ImageTextInputOptions options_;
  QLineEdit* line_ = nullptr;
  QPlainTextEdit* multi_ = nullptr;
  QLabel* counter_;
  QPushButton* cancel_;
  QPushButton* confirm_;
};

// Opens the dialog (showAppDialog); the normalized text, or nothing when cancelled or dismissed.
QCoro::Task<std::optional<QString>> showImageTextInputDialog(QWidget* context, ImageTextInputOptions options);

// The custom colour rule: the trimmed text in upper case when it is "#" and six hexadecimal
// digits, else nothing.
std::optional<QString> normalizeImageHexColor(const QString& text);
// The refinement rule: the trimmed text, nothing when empty.
std::optional<QString> normalizeImageRefineDirections(const QString& text);

}  // namespace vorlix
