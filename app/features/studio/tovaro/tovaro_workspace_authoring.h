#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/core/json/json.h"

class QPushButton;
class QStackedWidget;

namespace vorlix {

class TovaroWorkspacePageState;

// The workspace's authoring pages: the materials import and the authoring assistant, each
// pushed full screen above the workspace, and the callbacks that bring their results into it.

// Writes an assistant answer for `target` into the workspace draft (nothing is saved). Fails
// with a FormatException, before any change, when it cannot.
QCoro::Task<void> tovaroApplyAssistantAnswer(QPointer<TovaroWorkspacePageState> state, Json target, QString content);
// Applies a materials import result to the draft and saves the project; then shows what was
// saved and takes the saved project. A result already in the project changes nothing.
QCoro::Task<void> tovaroApplyImportResult(QPointer<TovaroWorkspacePageState> state, Json result, QWidget* context);

// Pushes the assistant on a copy of the draft and waits until it closes.
QCoro::Task<void> tovaroOpenAssistant(QWidget* context, QPointer<TovaroWorkspacePageState> state);
// Saves pending edits first; pushes the import page unless they are still unsaved, and waits
// until it closes.
QCoro::Task<void> tovaroImportMaterials(QWidget* context, QPointer<TovaroWorkspacePageState> state);

// The script pane's "AI material import" and "AI assistant" buttons, enabled while the shared
// lock is off.
class TovaroAuthoringButtons : public QWidget {
  Q_OBJECT
 public:
  explicit TovaroAuthoringButtons(TovaroWorkspacePageState& state, QWidget* parent = nullptr);
  void refresh();
  QPushButton* importButton() const { return import_; }
  QPushButton* assistantButton() const { return assistant_; }

 private:
  QPointer<TovaroWorkspacePageState> state_;
  QPushButton* import_;
  QPushButton* assistant_;
};

}  // namespace vorlix
