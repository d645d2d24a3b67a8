/*
 * Lets a person pick one image or document through the file dialog and loads it into a
 * ChatAttachment. The two factory functions return callables that open the dialog when invoked,
 * and pickChatAttachment chooses between them by kind. It then checks the size, awaits the reader
 * and fills the attachment from the bytes it received. The steps are coroutines, so the parent
 * widget is held by QPointer, which turns null if the widget is destroyed.
 */
#include "app/features/chat/chat_attachment_picker.h"

#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include "app/platform/file_dialogs.h"

namespace vorlix {

namespace {

// The arguments are taken by value because the coroutine's frame must own them while the dialog is
// open.
QCoro::Task<std::optional<DeviceImageFile>> openOneFile(QPointer<QWidget> parent, FileDialogs* dialogs,
                                                        OpenFilesRequest request) {
  const std::optional<PickedFile> picked = co_await dialogs->openFile(parent.data(), std::move(request));
  if (!picked) co_return std::nullopt;
  DeviceImageFile file;
  file.path = picked->path;
  file.name = picked->name;
  co_return file;
}

// The gallery's image types, as the device image selector offers them.
QList<FileFilter> galleryFilters() {
  return {FileFilter{QStringLiteral("Images"),
                     {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                      QStringLiteral("*.bmp"), QStringLiteral("*.webp"), QStringLiteral("*.gif"),
                      QStringLiteral("*.tif"), QStringLiteral("*.tiff"), QStringLiteral("*.apng"),
                      QStringLiteral("*.heic"), QStringLiteral("*.heif")}}};
}

QCoro::Task<QByteArray> readWithFile(DeviceImageFile file) { co_return co_await file.readAsBytes(); }

}  // namespace

ChatAttachmentFilePicker chatGalleryImagePicker(QWidget* parent, FileDialogs& dialogs) {
  QPointer<QWidget> guarded(parent);
  // Only a pointer is captured, so the FileDialogs object must outlive every use of the returned
  // picker.
  FileDialogs* seam = &dialogs;
  return [guarded, seam]() -> QCoro::Task<std::optional<DeviceImageFile>> {
    ImageSelector selector = [guarded, seam](ImageSource) {
      OpenFilesRequest request;
      request.filters = galleryFilters();
      const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
      if (!pictures.isEmpty()) request.startFolder = pictures.first();
      return openOneFile(guarded, seam, std::move(request));
    };
    return selectGalleryImage(guarded.data(), std::move(selector));
  };
}

ChatAttachmentFilePicker chatDocumentPicker(QWidget* parent, FileDialogs& dialogs) {
  QPointer<QWidget> guarded(parent);
  FileDialogs* seam = &dialogs;
  // The lambda is not a coroutine itself: it copies its captures into openOneFile's frame, so the
  // task doesn't depend on the lambda staying alive.
  return [guarded, seam]() { return openOneFile(guarded, seam, OpenFilesRequest{}); };
}

QCoro::Task<std::optional<ChatAttachment>> pickChatAttachment(ChatAttachmentKind kind,
                                                              ChatAttachmentFilePicker galleryImagePicker,
                                                              ChatAttachmentFilePicker documentPicker,
                                                              ChatAttachmentReader read) {
  // The local copy keeps the chosen callable and its captures alive until the pick has finished. A
  // missing picker counts as a cancelled pick.
  ChatAttachmentFilePicker picker = kind == ChatAttachmentKind::image ? galleryImagePicker : documentPicker;
  if (!picker) co_return std::nullopt;
  const std::optional<DeviceImageFile> picked = co_await picker();
  if (!picked) co_return std::nullopt;
  // The size on disk first: a huge file is refused without being loaded.
  if (picked->length() > kMaxChatAttachmentBytes) throw ChatAttachmentTooLargeException();
  ChatAttachmentReader reader = read ? read : ChatAttachmentReader(readWithFile);
  const QByteArray bytes = co_await reader(*picked);
  if (bytes.size() > kMaxChatAttachmentBytes) throw ChatAttachmentTooLargeException();
  ChatAttachment attachment;
  attachment.kind = kind;
  attachment.name = picked->name;
  // The size comes from the bytes read, not from the disk, so it agrees with the content. An empty
  // file gets through here with size 0 and is refused later by chatRequestAttachments.
  attachment.sizeBytes = bytes.size();
  attachment.mimeType = chatAttachmentMimeType(kind, picked->name, picked->mimeType);
  attachment.bytes = bytes;
  co_return attachment;
}

}  // namespace vorlix
