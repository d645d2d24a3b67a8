#include "app/platform/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <coroutine>
#include <memory>
#include <optional>

namespace vorlix {
namespace {

// Resumes the awaiting coroutine when the dialog finishes (its result code), or when it is
// destroyed first, its window closed under it (nothing: the dialog must not be touched then).
class DialogFinished {
 public:
  explicit DialogFinished(QDialog* dialog) : dialog_(dialog) {}

  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    auto done = std::make_shared<bool>(false);
    std::optional<int>* result = &result_;
    auto finish = [handle, done, result](std::optional<int> code) {
      if (*done) return;
      *done = true;
      *result = code;
      handle.resume();
    };
    QObject::connect(dialog_, &QDialog::finished, dialog_, [finish](int code) { finish(code); });
    QObject::connect(dialog_, &QObject::destroyed, [finish] { finish(std::nullopt); });
  }
  std::optional<int> await_resume() const { return result_; }

 private:
  QDialog* dialog_;
  std::optional<int> result_;
};

QFileDialog* makeDialog(QWidget* parent, const QString& title, const QString& startFolder) {
  auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, title, startFolder);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  return dialog;
}

// Shows the dialog and waits for it; the picked paths, empty when cancelled.
QCoro::Task<QStringList> run(QFileDialog* dialog) {
  dialog->open();
  const std::optional<int> result = co_await DialogFinished(dialog);
  QStringList picked;
  if (result) {
    if (*result == QDialog::Accepted) picked = dialog->selectedFiles();
    dialog->deleteLater();
  }
  co_return picked;
}

class SystemFileDialogs final : public FileDialogs {
 public:
  QCoro::Task<QList<PickedFile>> openFiles(QWidget* parent, OpenFilesRequest request) override {
    QFileDialog* dialog = makeDialog(parent, request.title, request.startFolder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!request.filters.isEmpty()) dialog->setNameFilter(fileDialogNameFilters(request.filters));
    const QStringList paths = co_await run(dialog);
    QList<PickedFile> picked;
    for (const QString& path : paths) picked.append(PickedFile::fromPath(path));
    co_return picked;
  }

  QCoro::Task<std::optional<PickedFile>> chooseFolder(QWidget* parent,
                                                      ChooseFolderRequest request) override {
    QFileDialog* dialog = makeDialog(parent, request.title, request.startFolder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    if (!request.acceptLabel.isEmpty()) {
      dialog->setOption(QFileDialog::DontUseNativeDialog, true);
      dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    }
    // Read-only hides the dialog's "new folder" action.
    if (!request.allowCreate) dialog->setOption(QFileDialog::ReadOnly, true);
    const QStringList paths = co_await run(dialog);
    if (paths.isEmpty()) co_return std::nullopt;
    co_return PickedFile::fromPath(paths.first());
  }

  QCoro::Task<std::optional<PickedFile>> saveFile(QWidget* parent,
                                                  SaveFileRequest request) override {
    QFileDialog* dialog = makeDialog(parent, request.title, request.startFolder);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.filters.isEmpty()) dialog->setNameFilter(fileDialogNameFilters(request.filters));
    // A suggestion made from a title: control characters and NUL never reach the file name.
    QString suggested = request.suggestedName;
    suggested.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (!suggested.isEmpty()) dialog->selectFile(suggested);
    const QStringList paths = co_await run(dialog);
    if (paths.isEmpty()) co_return std::nullopt;
    co_return PickedFile::fromPath(paths.first());
  }
};

}  // namespace

PickedFile PickedFile::fromPath(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  return PickedFile{clean, QFileInfo(clean).fileName()};
}

QCoro::Task<std::optional<PickedFile>> FileDialogs::openFile(QWidget* parent,
                                                             OpenFilesRequest request) {
  request.multiple = false;
  const QList<PickedFile> picked = co_await openFiles(parent, std::move(request));
  if (picked.isEmpty()) co_return std::nullopt;
  co_return picked.first();
}

FileDialogs& FileDialogs::system() {
  static SystemFileDialogs dialogs;
  return dialogs;
}

QString fileDialogNameFilters(const QList<FileFilter>& filters) {
  QStringList lines;
  for (const FileFilter& filter : filters) {
    lines.append(filter.name + QLatin1String(" (") + filter.patterns.join(QLatin1Char(' ')) +
                 QLatin1Char(')'));
  }
  return lines.join(QLatin1String(";;"));
}

}  // namespace vorlix
