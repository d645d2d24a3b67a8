#pragma once
// Saving a text the studio made (captions, inventories) to a file the person picks: the save
// dialog with the suggested name, then an atomic write. Used by the export stage and the
// delivery page.

#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace vorlix {

class FileDialogs;

// Asks where to save `text` (UTF-8) under `fileName` and writes it there; a cancelled dialog
// writes nothing. A failure becomes an error toast on `context` with the studio's error text;
// nothing escapes. Returns the path written, or empty.
QCoro::Task<QString> saveTovaroText(QWidget* context, FileDialogs& dialogs, QString text, QString fileName);

}  // namespace vorlix
