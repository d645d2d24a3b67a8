/*
 * Offers a text to the user as a file: a UTF-8 copy goes into a temporary folder, the file dialog
 * picks a target, and saveFileAs takes the copy there. Errors thrown along the way are held in one
 * exception pointer, so the folder is removed before the toast reports them.
 */
#include "app/features/studio/shared/tovaro/tovaro_text_file.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <exception>
#include <memory>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/save_file_as.h"

namespace vorlix {

QCoro::Task<void> shareTovaroText(QWidget* context, QString text, QString fileName, FileDialogs* dialogs) {
  // The widget may be destroyed while the dialog is awaited. The guard then turns null, which is
  // why it is tested again before the toast.
  QPointer<QWidget> guard(context);
  FileDialogs& files = dialogs ? *dialogs : FileDialogs::system();
  std::exception_ptr failure;
  // The folder goes with this frame, whatever happens below.
  auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tovaro-captions-XXXXXX"));
  try {
    if (!folder->isValid()) throw SaveFileException("Could not create a temporary folder");
    // Only the last segment counts: a name never reaches outside the folder.
    const QString name = fileName.section(u'/', -1).section(u'\\', -1);
    const QString path = folder->filePath(name.isEmpty() ? QStringLiteral("text.txt") : name);
    QFile file(path);
    // QFile buffers its writes, so the flush lets an error such as a full disk surface here,
    // before the dialog opens.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.flush()) {
      throw SaveFileException(("Could not write " + path).toStdString());
    }
    // Closed so that the copy by path below does not meet a file still held open for writing.
    file.close();
    if (guard) {
      SaveFileRequest request;
      request.suggestedName = name;
      QWidget* parent = guard.data();
      const std::optional<PickedFile> target = co_await files.saveFile(parent, std::move(request));
      if (target) {
        // Named locals: a braced temporary inside co_await is destroyed twice by GCC 12.
        QString targetPath = target->path;
        SourceFile source;
        source.path = path;
        co_await saveFileAs(std::move(targetPath), std::move(source));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  folder.reset();
  if (failure && guard) {
    AppToast::show(guard, TovaroStrings(strings(guard)).tovaroError(failure), AppToastTone::error);
  }
}

}  // namespace vorlix
