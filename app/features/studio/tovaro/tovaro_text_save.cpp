/*
 * Lets the person pick a place for a text and writes it there as UTF-8. A failure in the dialog or
 * in the write is held until the try block is left, then shown on the context widget if that still
 * exists.
 */
#include "app/features/studio/tovaro/tovaro_text_save.h"

#include <QFileInfo>
#include <QPointer>

#include <exception>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/save_file_as.h"

namespace vorlix {

namespace {

// The suffix is what follows the last dot, in lower case, so "Captions.SRT" gets the *.srt filter;
// an unlisted suffix gets an empty list.
QList<FileFilter> filtersFor(const QString& fileName, const TovaroStrings& texts) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == u"srt") return {FileFilter{texts.tovaroText(u"SRT 字幕", u"SRT subtitles"), {QStringLiteral("*.srt")}}};
  if (suffix == u"json") return {FileFilter{texts.tovaroText(u"JSON 文件", u"JSON file"), {QStringLiteral("*.json")}}};
  if (suffix == u"csv") return {FileFilter{texts.tovaroText(u"CSV 表格", u"CSV table"), {QStringLiteral("*.csv")}}};
  return {};
}

}  // namespace

QCoro::Task<QString> saveTovaroText(QWidget* context, FileDialogs& dialogs, QString text, QString fileName) {
  // The widget can be destroyed while the dialog or the write is awaited, so later code asks this
  // pointer.
  QPointer<QWidget> guard(context);
  const TovaroStrings texts(strings(context));
  SaveFileRequest request;
  request.title = texts.tovaroShare();
  request.suggestedName = fileName;
  request.filters = filtersFor(fileName, texts);
  std::exception_ptr failure;
  QString written;
  try {
    const std::optional<PickedFile> target = co_await dialogs.saveFile(context, request);
    if (target && !target->path.isEmpty()) {
      const QString path = target->path;
      QByteArray bytes = text.toUtf8();
      co_await saveFileAs(path, std::move(bytes));
      // Set only once the write has finished, so a failed write returns an empty path.
      written = path;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && guard) {
    AppToast::show(guard, TovaroStrings(strings(guard)).tovaroError(failure), AppToastTone::error);
  }
  co_return written;
}

}  // namespace vorlix
