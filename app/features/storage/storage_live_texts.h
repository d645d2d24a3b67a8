#pragma once
// The texts a storage sheet sets again, in place, when the language in force changes while it is
// open: each is kept as the way to set it, so nothing is rebuilt and a field keeps what was typed
// and its focus.

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "app/core/text/app_strings.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix::storage_page {

// The texts are read in the language of `context` (the sheet): a widget just made has no parent
// yet to tell it.
class LiveTexts {
 public:
  using Apply = std::function<void(QWidget* target, const QWidget* context)>;
  explicit LiveTexts(const QWidget* context) : context_(context) {}

  // Sets the text now and again on each language change, for as long as `target` lives.
  void add(QWidget* target, Apply apply) {
    apply(target, context_);
    entries_.push_back({QPointer<QWidget>(target), std::move(apply)});
  }
  void reapply() const {
    for (const Entry& e : entries_) {
      if (e.target) e.apply(e.target, context_);
    }
  }

 private:
  struct Entry {
    QPointer<QWidget> target;
    Apply apply;
  };
  const QWidget* context_;
  std::vector<Entry> entries_;
};

// A label, button text, tooltip or accessible name whose English and Chinese are fixed.
inline void follow(LiveTexts& texts, QLabel* label, const char16_t* en, const char16_t* zh) {
  texts.add(label, [en, zh](QWidget* w, const QWidget* c) { static_cast<QLabel*>(w)->setText(pickText(c, en, zh)); });
}
inline void follow(LiveTexts& texts, QAbstractButton* button, const char16_t* en, const char16_t* zh) {
  texts.add(button, [en, zh](QWidget* w, const QWidget* c) {
    labels::setPlainText(static_cast<QAbstractButton*>(w), pickText(c, en, zh));
  });
}
inline void followName(LiveTexts& texts, QWidget* field, const char16_t* en, const char16_t* zh) {
  texts.add(field, [en, zh](QWidget* w, const QWidget* c) { w->setAccessibleName(pickText(c, en, zh)); });
}
// An icon button's tooltip, which is also its name.
inline void followTip(LiveTexts& texts, QWidget* button, const char16_t* en, const char16_t* zh) {
  texts.add(button, [en, zh](QWidget* w, const QWidget* c) {
    w->setToolTip(pickText(c, en, zh));
    w->setAccessibleName(w->toolTip());
  });
}

}  // namespace vorlix::storage_page
