#pragma once
// The video pages' yes-or-no questions ("Delete record", "Discard unfinished video"): a title, a
// line of explanation, Close and a filled button that answers yes. Their texts are read from the
// language in force and read again when it changes while the question is open.

#include <QString>

#include <functional>

#include "app/core/text/app_strings.h"
#include "app/platform/app_dialog.h"

namespace vorlix::video {

struct QuestionTexts {
  QString title;
  QString message;
  QString close;
  QString confirm;
};

// The dialog's widgets are `<name>-dialog`, `-title`, `-message`, `-close` and `-confirm`; Close
// pops it with false, the confirm button with true.
AppDialogBuilder questionDialog(const QString& name, std::function<QuestionTexts(const AppStrings&)> texts);

}  // namespace vorlix::video
