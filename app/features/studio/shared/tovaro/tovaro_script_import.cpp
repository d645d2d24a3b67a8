/*
 * Lets the user pick a script file and hands back its text. The path comes from the caller's
 * picker or, without one, from a file dialog whose signals complete a shared promise that the
 * coroutine awaits. The chosen file is then read in one go, with its limits checked on the
 * reported size, on the bytes read and on the decoded text.
 */
#include "app/features/studio/shared/tovaro/tovaro_script_import.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>

#include "app/core/async/shared_future.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

QCoro::Task<std::optional<QString>> openFileDialog(QWidget* parent, QString filter) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(filter);
  dialog->setWindowModality(Qt::WindowModal);

  // The dialog runs in the window's own event loop; its answer (or its end) completes this.
  SharedPromise<std::optional<QString>> promise;
  // All three handlers are connected before the dialog opens, so an answer cannot arrive unheard.
  // A cancel selects no file, so the wait then ends through finished, or through destroyed if the
  // dialog dies unanswered.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [promise](const QString& file) mutable { promise.complete(file); });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [promise](int) mutable { promise.complete(std::nullopt); });
  QObject::connect(dialog, &QObject::destroyed, [promise]() mutable { promise.complete(std::nullopt); });
  dialog->open();
  std::optional<QString> chosen = co_await promise.future().get();
  // An empty path counts as a cancel.
  if (chosen && chosen->isEmpty()) chosen.reset();
  co_return chosen;
}

[[noreturn]] void tooLarge() { throw FormatException(QStringLiteral("import_too_large")); }

[[noreturn]] void unreadable(const QFile& file) {
  throw FormatException(QStringLiteral("Cannot read the script file: ") + file.errorString());
}

// A small file read at once; its size decides before anything is read, so a huge file is
// never loaded.
QString readScript(const QString& path) {
  const QFileInfo info(path);
  // A missing file passes this test and fails in open(), which supplies the error text.
  if (info.exists() && info.size() > tovaro::kScriptFileMaxBytes) tooLarge();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) unreadable(file);
  // Asking for one byte over the limit exposes a file that grew after the size check: 150,000
  // bytes pass, 150,001 are refused.
  const QByteArray bytes = file.read(tovaro::kScriptFileMaxBytes + 1);
  if (file.error() != QFileDevice::NoError) unreadable(file);
  if (bytes.size() > tovaro::kScriptFileMaxBytes) tooLarge();

  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) throw FormatException(QStringLiteral("Invalid UTF-8 in the script file"));
  // The byte limit does not cover this one: 50,000 ASCII letters fit in 150,000 bytes but make
  // 50,000 code units.
  if (text.size() > tovaro::kScriptFileMaxChars) tooLarge();
  return text;
}

}  // namespace

QString tovaroScriptFilter() { return QStringLiteral("Script (*.txt *.md)"); }

QCoro::Task<std::optional<QString>> pickTovaroScript(QWidget* parent, TovaroFilePicker picker) {
  const QString filter = tovaroScriptFilter();
  std::optional<QString> path;
  if (picker) {
    path = co_await picker(parent, filter);
  } else {
    path = co_await openFileDialog(parent, filter);
  }
  if (!path) co_return std::nullopt;

  co_return readScript(*path);
}

}  // namespace vorlix
