#pragma once

#include <QByteArray>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/widgets/device_image_selector.h"
#include "app/features/chat/chat_attachment.h"

class QWidget;

namespace vorlix {

class FileDialogs;

// A picker of one file for an attachment; none when the person cancels.
using ChatAttachmentFilePicker = std::function<QCoro::Task<std::optional<DeviceImageFile>>()>;
// Reads a picked file's bytes (the file's own reader unless a test gives one).
using ChatAttachmentReader = std::function<QCoro::Task<QByteArray>(DeviceImageFile file)>;

// The photo library of this desktop: the gallery pick, served by the file dialog with the
// images filter.
ChatAttachmentFilePicker chatGalleryImagePicker(QWidget* parent, FileDialogs& dialogs);
// Any local file: the file dialog without a type filter.
ChatAttachmentFilePicker chatDocumentPicker(QWidget* parent, FileDialogs& dialogs);

// Picks one file of `kind` (images from the gallery picker, files from the document picker)
// and reads it into an attachment; none when nothing was picked. A file above
// kMaxChatAttachmentBytes is refused with ChatAttachmentTooLargeException by its size on disk,
// before any byte is read, and again by the bytes read (it may have grown meanwhile). A file
// that cannot be read fails with FormatException.
QCoro::Task<std::optional<ChatAttachment>> pickChatAttachment(ChatAttachmentKind kind,
                                                              ChatAttachmentFilePicker galleryImagePicker,
                                                              ChatAttachmentFilePicker documentPicker,
                                                              ChatAttachmentReader read = {});

}  // namespace vorlix
