#pragma once

#include <QEvent>
#include <QWidget>

#include <functional>
#include <utility>

namespace vorlix {

// A dialog's content whose texts are set now and again whenever its language may have changed
// (a live switch, or a move under a parent in another language).
class StudioLiveTextBox : public QWidget {
 public:
  using QWidget::QWidget;
  void setRetranslate(std::function<void()> retranslate) {
    retranslate_ = std::move(retranslate);
    if (retranslate_) retranslate_();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    if (retranslate_ && (type == QEvent::LanguageChange || type == QEvent::LocaleChange || type == QEvent::ParentChange)) {
      retranslate_();
    }
  }

 private:
  std::function<void()> retranslate_;
};

}  // namespace vorlix
