#include "app/features/auth/auth_text_field.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

constexpr char32_t kEyeGlyph = 0xE0BA;     // eye
constexpr char32_t kEyeOffGlyph = 0xE0BB;  // eye-off

void setTextColor(QWidget* widget, QColor color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

}  // namespace

AuthTextField::AuthTextField(char32_t icon, bool obscurable, QWidget* parent)
    : QWidget(parent), icon_(icon) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  column->addWidget(label_);
  edit_ = new QLineEdit(this);
  edit_->setMinimumHeight(48);
  label_->setBuddy(edit_);
  leading_ = edit_->addAction(AppIcon::icon(icon_), QLineEdit::LeadingPosition);
  if (obscurable) {
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    visibility_ = edit_->addAction(AppIcon::icon(kEyeGlyph), QLineEdit::TrailingPosition);
    connect(visibility_, &QAction::triggered, this, [this] { setObscured(!isObscured()); });
  }
  column->addWidget(edit_);
  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("auth.field.error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->hide();
  column->addWidget(error_);
  connect(edit_, &QLineEdit::textEdited, this, &AuthTextField::textEdited);
  connect(edit_, &QLineEdit::returnPressed, this, &AuthTextField::submitted);
  // Colours follow a live theme switch instead of staying as built.
  onThemeChange(this, [this](const DrevikAppTheme&) { restyle(); }, "vorlix.authField");
}

void AuthTextField::setLabel(const QString& label) {
  label_->setText(label);
  edit_->setAccessibleName(label);
  // The leading icon shows what the field is for; its button says so too.
  leading_->setText(label);
}

QString AuthTextField::label() const { return label_->text(); }

void AuthTextField::setVisibilityTooltips(const QString& show, const QString& hide) {
  showTooltip_ = show;
  hideTooltip_ = hide;
  updateVisibilityAction();
}

QString AuthTextField::text() const { return edit_->text(); }
void AuthTextField::setText(const QString& text) { edit_->setText(text); }

bool AuthTextField::validate() {
  const std::optional<QString> message = validator_ ? validator_(edit_->text()) : std::nullopt;
  error_->setText(message.value_or(QString()));
  error_->setVisible(message.has_value());
  setFieldError(edit_, message.has_value());
  return !message.has_value();
}

QString AuthTextField::errorText() const { return error_->isHidden() ? QString() : error_->text(); }

bool AuthTextField::isObscured() const { return edit_->echoMode() == QLineEdit::Password; }

void AuthTextField::setObscured(bool obscured) {
  if (!visibility_) return;
  edit_->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
  updateVisibilityAction();
}

void AuthTextField::updateVisibilityAction() {
  if (!visibility_) return;
  const bool obscured = isObscured();
  visibility_->setIcon(AppIcon::icon(obscured ? kEyeGlyph : kEyeOffGlyph));
  visibility_->setToolTip(obscured ? showTooltip_ : hideTooltip_);
  visibility_->setText(obscured ? showTooltip_ : hideTooltip_);
}

void AuthTextField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
  QWidget::changeEvent(event);
}

void AuthTextField::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  label_->setFont(theme.text.labelMedium.font(font()));
  setTextColor(label_, theme.components.textField.label);
  error_->setFont(theme.text.bodySmall.font(font()));
  setTextColor(error_, theme.colors.error);
}

}  // namespace vorlix
