/*
 * Stores text setters for one widget and reruns them in the order added when that widget gets a
 * LanguageChange event, then runs the onSwitch() callbacks.
 */
#include "app/core/text/live_texts.h"

#include <QEvent>
#include <QWidget>

#include "app/core/text/app_strings.h"

namespace vorlix {

LiveTexts::LiveTexts(QWidget* owner) : QObject(owner), owner_(owner) { owner->installEventFilter(this); }

void LiveTexts::add(Set set) {
  set(strings(owner_));
  sets_.push_back(std::move(set));
}

void LiveTexts::onSwitch(std::function<void()> after) { after_.push_back(std::move(after)); }

bool LiveTexts::eventFilter(QObject* watched, QEvent* event) {
  if (watched == owner_ && event->type() == QEvent::LanguageChange) {
    const AppStrings& table = strings(owner_);
    for (const Set& set : sets_) set(table);
    for (const auto& after : after_) after();
  }
  // The base answers false, so the owner still receives the event itself.
  return QObject::eventFilter(watched, event);
}

}  // namespace vorlix
