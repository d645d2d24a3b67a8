/*
 * Builds the yes-or-no box that questionDialog hands to the dialog system. The builder creates a
 * QuestionBox, which lays out empty widgets once and fills them through retranslate(), both at the
 * end of construction and on each language change. Either button ends in answer(), which pops the
 * box's route with the result.
 */
#include "app/features/video/video_question_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/video/video_labels.h"
#include "app/platform/navigator.h"

namespace vorlix::video {

namespace {

// The question's box: it sets its texts again on a language change.
class QuestionBox : public QWidget {
 public:
  // `texts` must hold a callable: the constructor already calls it through retranslate().
  QuestionBox(const QString& name, std::function<QuestionTexts(const AppStrings&)> texts, QWidget* parent)
      : QWidget(parent), texts_(std::move(texts)) {
    setObjectName(name + QStringLiteral("-dialog"));
    const DrevikAppTheme& theme = themeOf(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    title_ = textLabel(QString(), theme.text.titleLarge, &ColorRoles::onSurface, name + QStringLiteral("-title"));
    column->addWidget(title_);
    message_ = textLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, name + QStringLiteral("-message"), true);
    column->addWidget(message_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    close_ = new QPushButton(this);
    close_->setObjectName(name + QStringLiteral("-close"));
    setButtonVariant(close_, ButtonVariant::text);
    connect(close_, &QPushButton::clicked, this, [this] { answer(false); });
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(name + QStringLiteral("-confirm"));
    setButtonVariant(confirm_, ButtonVariant::filled);
    connect(confirm_, &QPushButton::clicked, this, [this] { answer(true); });
    row->addWidget(close_);
    row->addWidget(confirm_);
    column->addLayout(row);
    // Comes last because it writes to all four widgets, which have to exist by then.
    retranslate();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
  }

 private:
  // Asks the callback for all four texts again, so the callback must stay valid as long as the box
  // does.
  void retranslate() {
    const QuestionTexts t = texts_(strings(this));
    title_->setText(t.title);
    message_->setText(t.message);
    close_->setText(t.close);
    confirm_->setText(t.confirm);
  }

  void answer(bool yes) {
    // A click counts only while this box's route is the current one. With no route, or with
    // another on top, nothing is popped, so the answer cannot go to a different route.
    if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop(yes);
  }

  std::function<QuestionTexts(const AppStrings&)> texts_;
  QLabel* title_;
  QLabel* message_;
  QPushButton* close_;
  QPushButton* confirm_;
};

}  // namespace

AppDialogBuilder questionDialog(const QString& name, std::function<QuestionTexts(const AppStrings&)> texts) {
  // Each call copies the name and the callback into a new box, so one builder can open the
  // question repeatedly.
  return [name, texts = std::move(texts)](QWidget* parent) -> QWidget* { return new QuestionBox(name, texts, parent); };
}

}  // namespace vorlix::video
