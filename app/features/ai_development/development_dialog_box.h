#pragma once
// The content of the AI development page's dialogs: its texts are kept in both languages and
// set again when the language changes while the dialog is open.

#include <QEvent>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

#include "app/core/text/app_strings.h"

namespace vorlix {

// A text in English and in Chinese; user data is the same in both.
struct DevelopmentText {
  QString english;
  QString chinese;

  static DevelopmentText same(const QString& text) { return {text, text}; }
  // The text in the language of where `widget` is shown.
  QString in(const QWidget* widget) const { return strings(widget).isChinese() ? chinese : english; }
};

class DevelopmentDialogBox : public QWidget {
 public:
  using QWidget::QWidget;

  // Sets the texts now and again on every language change.
  void setRetranslate(std::function<void()> retranslate) {
    retranslate_ = std::move(retranslate);
    if (retranslate_) retranslate_();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && retranslate_) retranslate_();
  }

 private:
  std::function<void()> retranslate_;
};

}  // namespace vorlix
