// The chat page's attachments, prompt samples and quick actions: the "Add content" sheet and
// what follows it, adding and removing pending attachments, the prompt dialog and the room
// controls entry.

#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/room_controls_page.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/file_dialogs.h"

namespace vorlix {

namespace {
// Turns a choice in the "Add content" sheet into an attachment, a prompt for the composer, a voice
// conversation or an object scan. The sheet answers with one string, and showAttachmentPicker
// branches on it. Picked files go through addAttachment, which enforces the count and size limits
// before the pending list changes and the page refreshes. The page can go away while a dialog is
// open, so the coroutines hold a QPointer and test it together with disposed_ before they touch
// the page again.
constexpr char kTag[] = "[chat]";
}  // namespace

FileDialogs& ChatPage::fileDialogs() const {
  return options_.fileDialogs ? *options_.fileDialogs : FileDialogs::system();
}

ProviderLogoSource ChatPage::providerLogoSource() const {
  ProviderLogoSource source = options_.providerLogos;
  // Without a cache of their own, logos use the image cache of the bubbles.
  if (!source.cache) source.cache = options_.bubbles.imageCache;
  return source;
}

QCoro::Task<void> ChatPage::showAttachmentPicker() {
  QPointer<ChatPage> self(this);
  const AppStrings& table = activeStrings();
  // Built once from the state of this moment.
  const bool attachmentsEnabled = !isAgentic();
  // Stays empty unless the conversation is fresh; a category answer is then ignored further down.
  std::optional<QList<PromptSampleCategory>> categories;
  if (isFreshConversation()) categories = promptSampleCategories(table);
  // The builder keeps only the address, so the table has to outlive the building of the sheet.
  const AppStrings* tablePointer = &table;
  AppDialogBuilder builder = [attachmentsEnabled, categories, tablePointer](QWidget* parent) -> QWidget* {
    return new AttachmentSheet(attachmentsEnabled, categories, *tablePointer, parent);
  };
  AppModalOptions options;
  options.scrollDesktopContent = true;
  const int windowHeight = window() ? window()->height() : height();
  // The last value is 82% of the window height, but at least 160: a height of 720 gives 590, and
  // 190 gives 155, which is raised to 160.
  options.desktopConstraints = DialogConstraints{280, 560, 0, std::max(160, static_cast<int>(windowHeight * 0.82))};
  const std::optional<QString> choice = co_await showAppModal<QString>(this, std::move(builder), options);
  if (!self || disposed_ || !choice) co_return;
  if (choice->startsWith(QLatin1String("category:"))) {
    // The prefix "category:" is nine characters long, so "category:travel" leaves "travel".
    const QString id = choice->mid(9);
    if (!categories) co_return;
    // In the language in force now: it may have been switched while the sheet was open.
    for (const PromptSampleCategory& category : promptSampleCategories(activeStrings())) {
      if (category.id == id) {
        co_await showPromptSamples(category);
        co_return;
      }
    }
    co_return;
  }
  // These comparisons read only the coroutine's own choice, so they stay valid if the page goes
  // away during one of the awaits.
  if (*choice == AttachmentSheetChoice::image) co_await pickAndAddAttachment(ChatAttachmentKind::image);
  if (*choice == AttachmentSheetChoice::file) co_await pickAndAddAttachment(ChatAttachmentKind::file);
  if (*choice == AttachmentSheetChoice::voiceConversation) co_await openVoiceConversation();
  if (*choice == AttachmentSheetChoice::scanObject) co_await scanObject();
}

QCoro::Task<void> ChatPage::pickAndAddAttachment(ChatAttachmentKind kind) {
  QPointer<ChatPage> self(this);
  FileDialogs& dialogs = fileDialogs();
  std::optional<QString> failure;
  try {
    ChatAttachmentFilePicker gallery = chatGalleryImagePicker(this, dialogs);
    ChatAttachmentFilePicker documents = chatDocumentPicker(this, dialogs);
    const std::optional<ChatAttachment> attachment =
        co_await pickChatAttachment(kind, std::move(gallery), std::move(documents));
    // addAttachment can itself throw the too-large exception; inside this try it ends in the same
    // message as one thrown by the picker. A pick that yields nothing ends without a message.
    if (attachment && self && !disposed_) addAttachment(*attachment);
  } catch (const ChatAttachmentTooLargeException&) {
    failure = QStringLiteral("too-large");
  } catch (...) {
    failure = QStringLiteral("other");
  }
  if (!failure || !self || disposed_) co_return;
  const AppStrings& table = activeStrings();
  if (*failure == QLatin1String("too-large")) {
    setInlineError(pickText(table, u"Images and attachments must be 6 MB or smaller.", u"图片或附件不能超过 6 MB。"), false);
  } else {
    setInlineError(pickText(table, u"Could not choose an attachment. Please try again.", u"无法选择附件，请稍后重试。"),
                   false);
  }
}

// The two limits are reported differently: a full list sets the inline error and returns false,
// while an oversized file throws, so callers need a handler. The message text spells out the
// number 5 and has to follow kMaxChatAttachments.
bool ChatPage::addAttachment(const ChatAttachment& attachment) {
  if (attachments_.size() >= kMaxChatAttachments) {
    setInlineError(pickText(activeStrings(), u"You can add up to 5 attachments per message.", u"每条消息最多添加 5 个附件。"),
                   false);
    return false;
  }
  if (attachment.sizeBytes > kMaxChatAttachmentBytes) throw ChatAttachmentTooLargeException();
  inlineError_.reset();
  QList<ChatAttachment> next = attachments_;
  next.append(attachment);
  attachments_ = next;
  refresh();
  return true;
}

void ChatPage::removeAttachment(int index) {
  // Also covers an empty list, where no index is valid.
  if (index < 0 || index >= attachments_.size()) return;
  QList<ChatAttachment> next = attachments_;
  next.removeAt(index);
  attachments_ = next;
  refresh();
}

QCoro::Task<void> ChatPage::showPromptSamples(PromptSampleCategory category) {
  QPointer<ChatPage> self(this);
  const AppStrings& table = activeStrings();
  const int windowHeight = window() ? window()->height() : height();
  // Takes 55% of the window height within 160 to 420: 610 gives 335, 900 is cut to 420, and 200 is
  // raised to 160. From here on the local name hides the widget's height().
  const int height = std::clamp(static_cast<int>(windowHeight * 0.55), 160, 420);
  const AppStrings* tablePointer = &table;
  AppDialogBuilder builder = [category, tablePointer, height](QWidget* parent) -> QWidget* {
    return buildPromptSamplesDialog(category, *tablePointer, height, parent);
  };
  // Beside the "+" whose sheet the category was chosen in: the category's button has gone with
  // the sheet, and the dialog stands beside what is still there (and follows it).
  AppDialogOptions options;
  if (composer_) options.anchorContext = composer_->attachButton();
  const std::optional<QString> prompt = co_await showAppDialog<QString>(this, std::move(builder), options);
  if (!self || disposed_ || !prompt) co_return;
  seedComposer(*prompt);
}

void ChatPage::openRoomControls() {
  if (!values_.chatService || !sessionId_) return;
  QPointer<ChatPage> self(this);
  openRoomControlsPage(this, *values_.chatService, *sessionId_, [self] {
    // The page is passed as a parameter because parameters are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda at its first suspension.
    if (self && !self->disposed_) launch([](QPointer<ChatPage> page) -> QCoro::Task<void> {
      if (page) (void)co_await page->loadModels();
    }(self), QString::fromLatin1(kTag));
  });
}

}  // namespace vorlix
