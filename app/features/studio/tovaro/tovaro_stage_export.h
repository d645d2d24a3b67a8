#pragma once
// The export-and-subtitles stage of the workspace: the cards of its deck.

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vorlix {

class TovaroWorkspacePage;
class TovaroWorkspacePageState;

// The deck's card labels, in order: with exports "Export preview" and "Re-export", else
// "Select clips" and "Export preview"; then "Dialogue subtitles" and one "Caption n" per row.
QStringList tovaroExportCardLabels(const TovaroWorkspacePageState& state);

// The blocks of card `index` of that deck.
QList<QWidget*> tovaroExportCard(TovaroWorkspacePage& page, int index, QWidget* parent);

// The duration options of a transition: the current value first when it is off the 0.1 grid,
// then 0.1 to 1.0.
QList<double> tovaroJunctionDurations(double current);

}  // namespace vorlix
