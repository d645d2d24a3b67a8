// The workspace's way to the character relationships: the button of the script pane and the
// characters deck, and the page whose applied list goes back into the draft.
#include <QPointer>
#include <QPushButton>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_relationships.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"

namespace vorlix {

// Lets the user edit the character relationships on a page of their own and puts the result back
// into the draft. The button launches a coroutine that pushes the page with the current draft and
// waits for it to close. The page hands back JSON text; if it parses to an array, it replaces
// `webDetails.relationships` and `notify()` announces the change. Nothing goes to the service
// here, so the new list waits in the draft for the next save.
QPushButton* TovaroWorkspacePage::relationshipsButton(QWidget* parent) {
  const TovaroStrings texts(strings(this));
  auto* button = new QPushButton(texts.tovaroText(u"人物关系图", u"Character relationship graph"), parent);
  button->setObjectName(QStringLiteral("tovaro-relationships"));
  setButtonVariant(button, ButtonVariant::outlined);
  button->setEnabled(state_->validScope());
  connect(button, &QPushButton::clicked, this, [this] { launch(editRelationships(), QStringLiteral("[tovaro:relationships]")); });
  return button;
}

QCoro::Task<void> TovaroWorkspacePage::editRelationships() {
  Route* route = Navigator::routeOf(this);
  if (!route || !state_->validScope()) co_return;
  QPointer<TovaroWorkspacePage> self(this);
  QPointer<TovaroWorkspacePageState> state(state_);
  FileDialogs& dialogs = fileDialogs_ ? *fileDialogs_ : FileDialogs::system();
  auto* page = new TovaroRelationshipsPage(state_->draft, [state] { return state && state->canAuthor(); }, dialogs);
  Navigator* navigator = route->navigator();
  const QVariant result = co_await navigator->push(page);
  // The page or the state may be gone after the wait, and closing without a result leaves the
  // draft alone.
  if (!self || !state || !result.canConvert<QString>() || result.toString().isEmpty()) co_return;
  // A job or the account may have changed while the page was open, so the locks are read again
  // before writing.
  if (!state->validScope() || state->sharedBlocked()) co_return;
  Json list;
  try {
    list = parseJson(result.toString().toUtf8());
  } catch (const std::exception&) {
    co_return;
  }
  if (!list.is_array()) co_return;
  Json& details = state->draft["webDetails"];
  if (!details.is_object()) details = Json::object();
  details["relationships"] = std::move(list);
  state->notify();
}

}  // namespace vorlix
