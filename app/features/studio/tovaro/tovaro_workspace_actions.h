#pragma once

#include <QPointer>

class QToolButton;
class QWidget;

namespace vorlix {

class TovaroWorkspacePage;

// The action bar's "More actions" icon button (disabled while the page is busy).
QToolButton* tovaroMoreActionsButton(TovaroWorkspacePage& page, QWidget* parent);

// The workspace actions sheet: the version picker, step-by-step production and creation
// settings on the script stage, and the step to the next stage. Every entry closes the sheet
// before it acts.
void tovaroOpenMoreActions(TovaroWorkspacePage& page);

}  // namespace vorlix
