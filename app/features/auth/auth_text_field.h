#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QLineEdit;

namespace vorlix {

// One field of the sign-in and registration forms: its label, a leading icon, the text, an
// optional eye button that shows a hidden text in clear, and the message of its validator,
// shown below it after validate() until the next validate().
class AuthTextField : public QWidget {
  Q_OBJECT

 public:
  // Answers the message to show for a text, or nothing when it is valid.
  using Validator = std::function<std::optional<QString>(const QString& text)>;

  AuthTextField(char32_t icon, bool obscurable, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const;
  void setValidator(Validator validator) { validator_ = std::move(validator); }
  // The eye button's tooltips while the text is hidden and while it is shown.
  void setVisibilityTooltips(const QString& show, const QString& hide);

  QLineEdit* lineEdit() const { return edit_; }
  QString text() const;
  void setText(const QString& text);

  // Shows the validator's message (or clears it); true when the text is valid.
  bool validate();
  // The message shown now (empty when none).
  QString errorText() const;

  // Only for obscurable fields; null otherwise.
  QAction* visibilityAction() const { return visibility_; }
  bool isObscured() const;
  void setObscured(bool obscured);

 signals:
  void textEdited(const QString& text);
  void submitted();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
  void updateVisibilityAction();

  char32_t icon_;
  QLabel* label_;
  QLineEdit* edit_;
  QLabel* error_;
  QAction* leading_;
  QAction* visibility_ = nullptr;
  Validator validator_;
  QString showTooltip_;
  QString hideTooltip_;
};

}  // namespace vorlix
