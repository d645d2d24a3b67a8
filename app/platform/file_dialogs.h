#pragma once
// The app's one way to ask the person for files: open one or more files, choose a folder, or
// pick where to save. Every dialog is modal to its window only and asynchronous (the UI keeps
// running while it is open); a pick gives the full path and the file's base name, a cancel
// gives nothing. Screens are handed a FileDialogs (tests give tests/support's fake); without
// one they use system().

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace vorlix {

// One entry of a dialog's type list: "PNG image" with {"*.png"}.
struct FileFilter {
  QString name;
  QStringList patterns;

  bool operator==(const FileFilter&) const = default;
};

// What the person picked: the full path, and the base name ("photo.png") for display and upload.
struct PickedFile {
  QString path;
  QString name;

  static PickedFile fromPath(const QString& path);
  bool operator==(const PickedFile&) const = default;
};

struct OpenFilesRequest {
  QString title;
  QList<FileFilter> filters;  // empty: any file
  QString startFolder;        // empty: the dialog's own choice
  bool multiple = false;      // false: at most one file

  bool operator==(const OpenFilesRequest&) const = default;
};

struct ChooseFolderRequest {
  QString title;
  QString startFolder;
  // The confirm button's text; empty: the dialog's own. A text asks for Qt's own dialog, which
  // alone lets it be set.
  QString acceptLabel;
  // Whether the dialog offers to make a new folder.
  bool allowCreate = true;

  bool operator==(const ChooseFolderRequest&) const = default;
};

struct SaveFileRequest {
  QString title;
  QString suggestedName;      // the name the dialog offers ("Vorlix-2024-05-01.png")
  QList<FileFilter> filters;  // empty: any file
  QString startFolder;        // empty: the dialog's own choice

  bool operator==(const SaveFileRequest&) const = default;
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // The files picked, in order; empty when cancelled. `parent` is the widget whose window
  // the dialog is modal to (null: application-modal).
  virtual QCoro::Task<QList<PickedFile>> openFiles(QWidget* parent, OpenFilesRequest request) = 0;
  // The folder picked, or nothing when cancelled.
  virtual QCoro::Task<std::optional<PickedFile>> chooseFolder(QWidget* parent,
                                                              ChooseFolderRequest request) = 0;
  // Where to save, or nothing when cancelled. Nothing is written: the caller writes (saveFileAs).
  virtual QCoro::Task<std::optional<PickedFile>> saveFile(QWidget* parent,
                                                          SaveFileRequest request) = 0;

  // One file, or nothing when cancelled (openFiles with `multiple` off).
  QCoro::Task<std::optional<PickedFile>> openFile(QWidget* parent, OpenFilesRequest request);

  // The desktop's dialogs (QFileDialog, opened window-modal).
  static FileDialogs& system();
};

// The name filter line QFileDialog takes: "PNG image (*.png)"; ";;"-joined for several.
QString fileDialogNameFilters(const QList<FileFilter>& filters);

}  // namespace vorlix
