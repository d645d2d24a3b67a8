#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;
class QStackedWidget;

namespace vorlix {

class TovaroWorkspacePage;
class TovaroWorkspacePageState;

// A labelled multi-line script field with a length limit (text past it is refused as typed or
// pasted) and, optionally, an "n/limit" counter. `onChanged` gets every change of the text.
class TovaroScriptField : public QWidget {
  Q_OBJECT

 public:
  TovaroScriptField(const QString& label, const QString& text, int maxLength, bool counter, QWidget* parent = nullptr);

  QPlainTextEdit* edit() const { return edit_; }
  QLabel* counter() const { return counter_; }
  // The label above the field, also its accessible name (again after a language switch).
  void setLabel(const QString& label);
  void setOnChanged(std::function<void(const QString&)> onChanged) { onChanged_ = std::move(onChanged); }
  // Shows `text` (cut at the limit) without reporting it as a change; the caret stays when the
  // text is the same.
  void setText(const QString& text);
  // Between `minLines` and `maxLines` lines of the field's font high.
  void setLines(int minLines, int maxLines);

 private:
  void textChanged();

  QLabel* title_;
  QPlainTextEdit* edit_;
  QLabel* counter_ = nullptr;
  int maxLength_;
  std::function<void(const QString&)> onChanged_;
};

// The script stage's card `index` of the deck: 0 the script pane (full-book editor, script
// tools, the script field, import and full-screen editing), 1 the creation settings. It takes
// the place of `placeholder`, which it deletes. Made once for the episode and card: every
// change of the state (a keystroke, the busy flag, a save, a job, a draft replaced from
// elsewhere) updates its widgets in place, so typing keeps the focus and the caret.
QWidget* tovaroScriptCard(TovaroWorkspacePage& page, int index, QWidget* placeholder);

// While the state has the full-screen script editor open, shows it as a page of `modes` and
// answers true; otherwise removes an editor left there and answers false.
bool tovaroShowScriptEditor(TovaroWorkspacePage& page, QStackedWidget* modes);
// Closes the full-screen editor: the focus goes, and the inline field takes the edited text.
void tovaroCloseScriptEditor(TovaroWorkspacePageState& state);

// The production version row: the version select and the new-version button, both disabled
// while the page is blocked, following the state in place. `beforeChange` runs before either
// starts a change.
QWidget* tovaroVersionPicker(TovaroWorkspacePage& page, std::function<void()> beforeChange, QWidget* parent);

// Pushes the full-book editor (inside the account-scope frame) and takes its document into the
// draft when it comes back while the page may still author. Nothing is saved.
QCoro::Task<void> tovaroEditBook(QPointer<TovaroWorkspacePage> page);

}  // namespace vorlix
