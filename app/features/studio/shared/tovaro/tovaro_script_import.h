#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vorlix {

namespace tovaro {

inline constexpr qint64 kScriptFileMaxBytes = 150000;
inline constexpr int kScriptFileMaxChars = 40000;  // UTF-16 code units

}  // namespace tovaro

// Asks the user for one file through an open dialog with these name filters; the chosen path,
// or none when the user cancels. Tests give their own.
using TovaroFilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString filter)>;

// The open dialog's one filter.
QString tovaroScriptFilter();

// Lets the author choose a plain-text script and returns its text; none when cancelled. A file
// over 150,000 bytes or a text over 40,000 characters is a FormatException "import_too_large";
// bytes that are not UTF-8 are a FormatException too. Without `picker`, a window-modal file
// dialog over `parent`.
QCoro::Task<std::optional<QString>> pickTovaroScript(QWidget* parent, TovaroFilePicker picker = {});

}  // namespace vorlix
