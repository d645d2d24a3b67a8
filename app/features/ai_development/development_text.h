#pragma once
// The texts of the AI development page's dialogs, kept in both languages so that a dialog open
// across a language switch can set them again.

#include <QString>
#include <QWidget>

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

}  // namespace vorlix
