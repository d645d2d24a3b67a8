#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace vorlix {

class FileDialogs;

// Saves a text as a named file: written as UTF-8 into a fresh temporary folder, then offered
// through the save dialog under that name and copied where the user chooses. The folder is
// removed afterwards, on success and on failure. Never throws: a failure becomes an error
// toast over `context` (when it still exists); a cancelled dialog saves and shows nothing.
QCoro::Task<void> shareTovaroText(QWidget* context, QString text, QString fileName, FileDialogs* dialogs = nullptr);

}  // namespace vorlix
