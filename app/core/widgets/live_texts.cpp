#include "app/core/widgets/live_texts.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <algorithm>

#include "app/core/text/app_strings.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

LiveTexts::LiveTexts(QWidget* owner, Cue cue) : QObject(owner), owner_(owner), cue_(cue) {
  owner->installEventFilter(this);
}

void LiveTexts::add(Set set) {
  add(std::function<void()>([owner = owner_, set = std::move(set)] { set(strings(owner)); }));
}

void LiveTexts::add(std::function<void()> set) {
  set();
  entries_.push_back({nullptr, false, std::move(set)});
}

void LiveTexts::add(QWidget* target, Apply apply) {
  apply(target, owner_);
  entries_.push_back({target, true, [target, owner = owner_, apply = std::move(apply)] { apply(target, owner); }});
}

void LiveTexts::onSwitch(std::function<void()> after) { after_.push_back(std::move(after)); }

void LiveTexts::reapply() {
  // Widgets made for a list that has since been rebuilt are gone: their entries go with them.
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.targeted && !e.target; }),
                 entries_.end());
  for (const Entry& entry : entries_) entry.set();
}

bool LiveTexts::eventFilter(QObject* watched, QEvent* event) {
  if (watched == owner_) {
    const QEvent::Type type = event->type();
    const bool moved = type == QEvent::ParentChange || type == QEvent::LocaleChange;
    if (type == QEvent::LanguageChange || (cue_ == Cue::languageOrPlace && moved)) {
      reapply();
      for (const auto& after : after_) after();
    }
  }
  return QObject::eventFilter(watched, event);
}

void follow(LiveTexts& texts, QLabel* label, const char16_t* en, const char16_t* zh) {
  texts.add(label, [en, zh](QWidget* w, const QWidget* c) { static_cast<QLabel*>(w)->setText(pickText(c, en, zh)); });
}

void follow(LiveTexts& texts, QAbstractButton* button, const char16_t* en, const char16_t* zh) {
  texts.add(button, [en, zh](QWidget* w, const QWidget* c) {
    labels::setPlainText(static_cast<QAbstractButton*>(w), pickText(c, en, zh));
  });
}

void followName(LiveTexts& texts, QWidget* field, const char16_t* en, const char16_t* zh) {
  texts.add(field, [en, zh](QWidget* w, const QWidget* c) { w->setAccessibleName(pickText(c, en, zh)); });
}

void followTip(LiveTexts& texts, QWidget* button, const char16_t* en, const char16_t* zh) {
  texts.add(button, [en, zh](QWidget* w, const QWidget* c) {
    w->setToolTip(pickText(c, en, zh));
    w->setAccessibleName(w->toolTip());
  });
}

}  // namespace vorlix
