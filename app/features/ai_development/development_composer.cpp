/*
 * Builds the message composer and the review card of the AI development page, and turns clipboard
 * images into attachments. The draft field mirrors its text and selection into the chat it was
 * given, so switching chats means loading another chat's stored input. The composer and the card
 * keep little state of their own: each refresh reads the page and the chat again and sets the
 * existing widgets in place, while clicks change the chat or call the page, which then refreshes
 * them. Image decoding and PNG encoding for pastes and previews run on the image work pool, so the
 * coroutines check after each wait that the page still exists and the draft may still be edited.
 */
#include "app/features/ai_development/development_composer.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QFileInfo>
#include <QFrame>
#include <QFuture>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_workspace_controls.h"
#include "app/platform/clipboard.h"
#include "app/core/widgets/content_sized_scroll_area.h"

namespace vorlix {
namespace {

constexpr char32_t kPlusGlyph = 0xE13D;
constexpr char32_t kSendGlyph = 0xE04A;
constexpr char32_t kStopGlyph = 0xE167;  // square
constexpr char32_t kCloseGlyph = 0xE1B2;
constexpr char32_t kFileGlyph = 0xE0CC;
constexpr char32_t kImageGlyph = 0xE0F6;
constexpr char32_t kFolderGlyph = 0xE0D7;
constexpr char32_t kRefreshGlyph = 0xE145;
constexpr char32_t kShieldGlyph = 0xE1FF;
constexpr char32_t kLockGlyph = 0xE10B;
constexpr char32_t kAlertGlyph = 0xE077;
constexpr char32_t kChevronDownGlyph = 0xE06D;
constexpr char32_t kChevronRightGlyph = 0xE06F;
// 20 × 1024 × 1024 bytes. It caps one image when previews are made, and the sum of in-memory
// attachments when an image is pasted.
constexpr qint64 kMaxImageBytes = 20971520;
const char kComposerTag[] = "[ai-development]";

QString pick(const QWidget* widget, const char16_t* english, const char16_t* chinese) {
  return pickText(widget, english, chinese);
}

// One preview: the first frame at the preview size, as PNG; empty when it cannot be made.
QByteArray previewOf(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size is asked for before decoding so that the reader can scale while it reads. A format
  // that does not tell its size gets no preview.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) return QByteArray();
  // The scaled size has to be set before read(), which is the call that decodes.
  reader.setScaledSize(developmentPreviewSize(size));
  const QImage image = reader.read();
  if (image.isNull()) return QByteArray();
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!image.save(&out, "PNG")) return QByteArray();
  return png;
}

// Runs on a pool thread, on its own copy of the list. The map is keyed by position in the full
// list, so skipped entries leave gaps: with a file, an image and a folder, the one preview sits
// under key 1.
DevelopmentImagePreviews previewsOf(const QList<DevelopmentAttachment>& attachments) {
  DevelopmentImagePreviews previews;
  for (int i = 0; i < attachments.size(); ++i) {
    const DevelopmentAttachment& attachment = attachments.at(i);
    if (attachment.kind != DevelopmentAttachmentKind::image) continue;
    QByteArray bytes;
    // Pasted images carry their bytes and have no file behind their path, so the bytes are taken
    // first.
    if (attachment.bytes) {
      bytes = *attachment.bytes;
    } else {
      const QFileInfo info(attachment.path);
      // Checked before reading, so that an oversized file is not loaded into memory just to be
      // skipped.
      if (!info.isFile() || info.size() > kMaxImageBytes) continue;
      QFile file(attachment.path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      bytes = file.readAll();
    }
    // Covers the in-memory bytes, which had no check yet, and a file that grew after its size was
    // taken.
    if (bytes.size() > kMaxImageBytes) continue;
    const QByteArray png = previewOf(bytes);
    if (!png.isEmpty()) previews.insert(i, png);
  }
  return previews;
}

// The first frame of encoded image bytes (or of an image) as PNG; empty when it fails.
QByteArray pngOf(const QByteArray& bytes, const QImage& image) {
  // A given image wins and the bytes are then ignored; the bytes are decoded when the image is
  // null.
  QImage frame = image;
  if (frame.isNull()) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    frame = reader.read();
  }
  if (frame.isNull()) return QByteArray();
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  if (!frame.save(&out, "PNG")) return QByteArray();
  return png;
}

}  // namespace

// Judges by the suffix alone, in any letter case, without opening the file: "shot.JPEG" matches,
// "png" without a dot does not. The pattern is built once and reused.
bool isDevelopmentImageName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("\\.(png|jpe?g|webp|gif)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern.match(name).hasMatch();
}

QSize developmentPreviewSize(QSize size) {
  const double w = size.width();
  const double h = size.height();
  // The lower bound of 1 keeps very flat images valid: 5000 × 5 would otherwise round to a height
  // of 0.
  if (w > 360 && w / 360 >= h / 240) return QSize(360, std::max(1, int(std::lround(h * 360 / w))));
  // Reached by tall images: 600 × 1200 has factors 1.67 and 5, so the height becomes 240 and the
  // width 120.
  if (h > 240 && h / 240 > w / 360) return QSize(std::max(1, int(std::lround(w * 240 / h))), 240);
  return size;
}

QCoro::Task<DevelopmentImagePreviews> captureImagePreviews(QList<DevelopmentAttachment> attachments) {
  // The list is handed over by value, so the caller may change or clear the chat's attachments
  // while the previews are being made.
  QFuture<DevelopmentImagePreviews> work = QtConcurrent::run(&imageWorkPool(), previewsOf, attachments);
  const DevelopmentImagePreviews previews = co_await work;
  co_return previews;
}

// Sums the line counts over the files of a review, with a missing count taken as 0. A text file
// with 5 added and 1 removed plus a binary file without counts gives "2 changed files  +5  −1".
QString developmentReviewHeader(const DevelopmentReview& review, bool chinese) {
  const QList<DevelopmentFileChange>& changes = review.changes();
  qint64 added = 0;
  qint64 removed = 0;
  for (const DevelopmentFileChange& change : changes) {
    added += change.added.value_or(0);
    removed += change.removed.value_or(0);
  }
  const QString count = QString::number(changes.size());
  const QString head = chinese ? count + QStringLiteral(" 个文件已改动")
                               : count + QStringLiteral(" changed ") +
                                     (changes.size() == 1 ? QStringLiteral("file") : QStringLiteral("files"));
  return head + QStringLiteral("  +") + QString::number(added) + QStringLiteral("  \u2212") + QString::number(removed);
}

// ---- paste (page) ------------------------------------------------------------------------------------

Clipboard& AiDevelopmentPage::clipboard() const {
  // A clipboard given in the options takes the place of the system one, for pasting images as well
  // as text.
  return options_.clipboard ? *options_.clipboard : Clipboard::system();
}

// Wraps pasteIntoDraft with the pasting_ flag, so that one paste runs at a time. A second call
// during the wait, or a call for a chat that cannot be edited, returns without doing anything and
// without running the fallback.
QCoro::Task<void> AiDevelopmentPage::pasteAttachment(ProjectWorkspacePtr chat, std::function<void()> fallback) {
  if (!canEditDraft(chat) || pasting_) co_return;
  // The page may be destroyed while the paste is suspended. After the wait, members are reached
  // through this pointer once it has been checked.
  QPointer<AiDevelopmentPage> self(this);
  pasting_ = true;
  stateChanged();
  std::exception_ptr failure;
  try {
    co_await pasteIntoDraft(chat, fallback);
  } catch (...) {
    // The exception is held back until the flag is cleared. Left to fly at once, it would keep
    // pasting_ set and each later paste would be refused.
    failure = std::current_exception();
  }
  // With the page gone there is no flag to clear, and a stored exception is dropped with it.
  if (!self) co_return;
  self->pasting_ = false;
  self->stateChanged();
  if (failure) std::rethrow_exception(failure);
}

// Takes an image from the clipboard, converts it to PNG and attaches it to the chat. Encoded image
// data is preferred, a decoded image is the second choice, and without either the fallback runs.
// Each wait is followed by a new check of the page and the chat.
QCoro::Task<void> AiDevelopmentPage::pasteIntoDraft(ProjectWorkspacePtr chat, std::function<void()> fallback) {
  QPointer<AiDevelopmentPage> self(this);
  Clipboard& clipboard = self->clipboard();
  QByteArray encoded;
  QImage image;
  // All reading from the mime data happens before the first co_await, so this borrowed pointer is
  // not held while other events can change the clipboard.
  if (const QMimeData* data = clipboard.mimeData()) {
    for (const QString& format : data->formats()) {
      if (format.startsWith(QLatin1String("image/"))) {
        encoded = data->data(format);
        // The first image format with data wins; a format that is announced but delivers nothing
        // is passed over.
        if (!encoded.isEmpty()) break;
      }
    }
    if (encoded.isEmpty() && data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
  }
  if (encoded.isEmpty() && !image.isNull()) {
    // The worker gets its own handle to the image, so clearing the local one below does not affect
    // it.
    const QImage source = image;
    QFuture<QByteArray> work = QtConcurrent::run(&imageWorkPool(), [source] { return pngOf(QByteArray(), source); });
    encoded = co_await work;
    image = QImage();
  }
  // The wait above gave other events a turn, so the page may be gone or the chat may have started
  // a run.
  if (!self || !self->canEditDraft(chat)) co_return;
  // Reached when the clipboard holds no image and also when a decoded image could not be encoded.
  // The draft field's fallback then inserts the clipboard's text.
  if (encoded.isEmpty()) {
    if (fallback) fallback();
    co_return;
  }
  // Checks the data as it came, before time is spent on decoding it. The PNG made from it can be
  // larger and is measured again below.
  if (encoded.size() > kMaxImageBytes) {
    self->attachmentError(u"Attachments may total up to 20 MB.", u"附件合计最多 20 MB。");
    co_return;
  }
  // Encoded data is brought to PNG whatever its format was, so the attachment's bytes match its
  // ".png" name. For an animated image this keeps the first frame.
  const QByteArray source = encoded;
  QFuture<QByteArray> work = QtConcurrent::run(&imageWorkPool(), [source] { return pngOf(source, QImage()); });
  const QByteArray png = co_await work;
  if (!self || !self->canEditDraft(chat)) co_return;
  if (png.isEmpty()) {
    self->attachmentError(u"Could not read the clipboard image.", u"无法读取剪贴板图片。");
    co_return;
  }
  // Adds the new PNG to the attachments that carry bytes; those known just by path do not count
  // here. With 12 MB held, a 9 MB paste comes to 21 MB and is refused, while a sum of exactly the
  // limit passes.
  qint64 held = png.size();
  for (const DevelopmentAttachment& attachment : chat->attachments) {
    if (attachment.bytes) held += attachment.bytes->size();
  }
  if (held > kMaxImageBytes) {
    self->attachmentError(u"Attachments may total up to 20 MB.", u"附件合计最多 20 MB。");
    co_return;
  }
  // Counted up after all checks, so a refused paste uses no number. The number makes the path
  // distinct, which matters because the composer tells its chips apart by path.
  const int n = ++self->pastedImageCount_;
  DevelopmentAttachment pasted;
  pasted.path = QString::fromLatin1("clipboard:") + QString::number(n);
  pasted.name = self->text(u"Pasted image ", u"粘贴图片 ") + QString::number(n) + QString::fromLatin1(".png");
  pasted.kind = DevelopmentAttachmentKind::image;
  pasted.bytes = png;
  const QList<DevelopmentAttachment> items{pasted};
  self->attach(chat, items);
}

// ---- draft field --------------------------------------------------------------------------------------

DevelopmentDraftField::DevelopmentDraftField(AiDevelopmentPage& page, QWidget* parent)
    : QPlainTextEdit(parent), page_(page) {
  setObjectName(QStringLiteral("ai-development-draft"));
  setFrameShape(QFrame::NoFrame);
  // Tab leaves the field instead of inserting a tab character, unless event() below offers it to
  // an open menu first.
  setTabChangesFocus(true);
  // The field is between one and four lines high plus 12 pixels: a line spacing of 18 gives 30 to
  // 84.
  const int line = fontMetrics().lineSpacing();
  setMinimumHeight(line + 12);
  setMaximumHeight(line * 4 + 12);
  // Both signals are needed: moving the cursor or changing the selection does not emit
  // textChanged, yet the chat stores those positions too.
  connect(this, &QPlainTextEdit::textChanged, this, [this] { storeDraft(); });
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { storeDraft(); });
}

// Shows the draft of another chat, or of none. The composer calls it on each refresh, so it must
// be cheap and harmless when nothing changed.
void DevelopmentDraftField::setChat(const ProjectWorkspacePtr& chat) {
  // With the same chat and the same text the editor is left alone, since setPlainText would reset
  // the cursor and the undo history while the user is typing.
  if (chat_ == chat && (!chat || toPlainText() == chat->input.text)) return;
  chat_ = chat;
  // setPlainText emits the signals that lead to storeDraft. Without this flag they would overwrite
  // the stored cursor and anchor before these are restored below.
  loading_ = true;
  setPlainText(chat ? chat->input.text : QString());
  if (chat) {
    QTextCursor cursor = textCursor();
    const int length = int(chat->input.text.size());
    // The anchor goes first and the cursor is then moved with the anchor kept, which rebuilds the
    // selection in its direction. Both are clamped to the text, so a stored position of 9 in a
    // text of 5 characters becomes 5.
    cursor.setPosition(std::clamp(chat->input.anchorPosition, 0, length));
    cursor.setPosition(std::clamp(chat->input.cursorPosition, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
  }
  loading_ = false;
}

// Copies text, cursor and anchor into the chat. The callback is reserved for real text changes; a
// mere cursor move updates the positions silently.
void DevelopmentDraftField::storeDraft() {
  if (loading_ || !chat_) return;
  const bool edited = chat_->input.text != toPlainText();
  chat_->input.text = toPlainText();
  chat_->input.cursorPosition = textCursor().position();
  chat_->input.anchorPosition = textCursor().anchor();
  if (edited && onDraftChanged) onDraftChanged(chat_);
}

void DevelopmentDraftField::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (onFocusLost && chat_) onFocusLost(chat_);
}

// Starts the page's paste and returns at once. Text is inserted through the fallback, later, when
// the clipboard turned out to hold no usable image.
void DevelopmentDraftField::pasteFromClipboard() {
  QPointer<DevelopmentDraftField> self(this);
  AiDevelopmentPage* page = &page_;
  // The field is held weakly because it may be gone when the paste gets this far. The plain page
  // pointer is enough, as pasteIntoDraft runs the fallback right after checking that the page
  // exists.
  std::function<void()> fallback = [self, page] {
    if (self && self->isVisible()) self->insertPlainText(page->clipboard().text());
  };
  launch(page_.pasteAttachment(chat_, std::move(fallback)), QString::fromLatin1(kComposerTag));
}

void DevelopmentDraftField::inputMethodEvent(QInputMethodEvent* event) {
  // Set while the input method shows uncommitted text. As long as it is set, Return and Tab are
  // not taken for sending or for the menu, so confirming a candidate does not send the message.
  // The committing event has no such text and clears it.
  composing_ = !event->preeditString().isEmpty();
  QPlainTextEdit::inputMethodEvent(event);
}

bool DevelopmentDraftField::event(QEvent* event) {
  // Tab would move the focus before keyPressEvent sees it; an open menu takes it first.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad bit is masked out, so it does not count as a held modifier. When the menu
    // declines the key, the base class handles it and the focus moves on.
    if (key->key() == Qt::Key_Tab && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !composing_ &&
        menuKeys && menuKeys(key)) {
      key->accept();
      return true;
    }
  }
  return QPlainTextEdit::event(event);
}

// The order of the tests matters: paste first, then keys with modifiers or during composition,
// then the open menu, and last Return as the send key.
void DevelopmentDraftField::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    event->accept();
    pasteFromClipboard();
    return;
  }
  const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
  // Combinations such as Shift+Return go to the editor, which breaks the line there. The keypad
  // bit is removed first so that the keypad's Enter can send as well.
  if (held != Qt::NoModifier || composing_) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  // Asked before Return is looked at, so that Return can choose a menu entry instead of sending
  // the draft.
  if (menuKeys && menuKeys(event)) {
    event->accept();
    return;
  }
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  // Accepted even when nothing can be sent, so plain Return does not add a line break to an empty
  // or busy chat.
  event->accept();
  // Attachments alone are enough to send; blank text without attachments is not.
  if (chat_ && !chat_->busy && (!chat_->input.text.trimmed().isEmpty() || !chat_->attachments.isEmpty())) {
    launch(page_.run(), QString::fromLatin1(kComposerTag));
  }
}

// Shows the editor's standard menu with its paste entry exchanged for one that goes through
// pasteFromClipboard, so images can be pasted from here too.
void DevelopmentDraftField::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu(event->pos());
  // popup() returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (QAction* action : menu->actions()) {
    if (action->objectName() != QLatin1String("edit-paste")) continue;
    auto* paste = new QAction(action->icon(), action->text(), menu);
    paste->setObjectName(QStringLiteral("edit-paste"));
    paste->setShortcut(action->shortcut());
    // The plain text editor may disable its own entry when the clipboard holds just an image. Here
    // it stays usable as long as the field can be edited.
    paste->setEnabled(action->isEnabled() || !isReadOnly());
    QPointer<QMenu> owner(menu);
    connect(paste, &QAction::triggered, this, [this, owner] {
      if (owner) owner->hide();
      pasteFromClipboard();
    });
    // Inserted before the old entry and then the old one is removed, which keeps the place in the
    // menu.
    menu->insertAction(action, paste);
    menu->removeAction(action);
    break;
  }
  menu->popup(event->globalPos());
}

// ---- composer card ---------------------------------------------------------------------------------------

DevelopmentComposer::DevelopmentComposer(AiDevelopmentPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("ai-development-composer"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 0);
  scroll_ = new ContentSizedScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("ai-development-composer-card"));
  card->setAttribute(Qt::WA_StyledBackground);
  // The card's colour is the theme's in force where it is shown, taken again on a switch.
  setThemedStyleSheet(card, [](const DrevikAppTheme& theme) {
    return QStringLiteral("#ai-development-composer-card { background: %1; border-radius: 16px; }")
        .arg(theme.colors.surfaceContainerHigh.name());
  });
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);
  chips_ = new QWidget(card);
  chipRow_ = new FlowLayout(chips_, 6, 6);
  chipRow_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(chips_);
  draft_ = new DevelopmentDraftField(page_, card);
  column->addWidget(draft_);
  // The send button depends on whether there is text, so it follows each edit without waiting for
  // a page refresh.
  connect(draft_, &QPlainTextEdit::textChanged, this, [this] { refreshSend(); });

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(8);
  toolbar_ = new QWidget(card);
  auto* tools = new FlowLayout(toolbar_, 8, 8);
  tools->setContentsMargins(0, 0, 0, 0);

  attach_ = new QToolButton(toolbar_);
  attach_->setObjectName(QStringLiteral("ai-development-attach"));
  attach_->setIcon(AppIcon::icon(kPlusGlyph));
  auto* menu = new QMenu(attach_);
  menu->setObjectName(QStringLiteral("ai-development-attach-menu"));
  menu->setFixedWidth(184);
  // One row per menu entry, so that the three attachment kinds share the code that builds the
  // action and connects it.
  struct Entry {
    DevelopmentAttachmentKind kind;
    const char16_t* english;
    const char16_t* chinese;
    char32_t glyph;
    const char* name;
  };
  for (const Entry& entry : {Entry{DevelopmentAttachmentKind::file, u"Files", u"文件", kFileGlyph, "ai-development-attach-files"},
                             Entry{DevelopmentAttachmentKind::image, u"Images", u"图片", kImageGlyph, "ai-development-attach-images"},
                             Entry{DevelopmentAttachmentKind::folder, u"Folder", u"文件夹", kFolderGlyph, "ai-development-attach-folder"}}) {
    QAction* action = menu->addAction(AppIcon::icon(entry.glyph), pick(this, entry.english, entry.chinese));
    action->setObjectName(QLatin1String(entry.name));
    // Copied out of the row, which lives no longer than the loop, because the click comes later.
    const DevelopmentAttachmentKind kind = entry.kind;
    AiDevelopmentPage* owner = &page_;
    connect(action, &QAction::triggered, this, [owner, kind] {
      launch(owner->addAttachments(kind), QString::fromLatin1(kComposerTag));
    });
  }
  // The menu opens 6 below the button, at most 184 wide and min(55 % of the screen, 320) high.
  connect(attach_, &QToolButton::clicked, this, [this, menu] {
    if (menu->isVisible()) {
      menu->hide();
      return;
    }
    // 1280 × 800 stands in when the button has no screen. A usable height of 1000 gives 550 and is
    // cut to 320, while 500 gives 275.
    const QRect screen = attach_->screen() ? attach_->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    menu->setFixedWidth(std::min(184, screen.width()));
    menu->setMaximumHeight(std::min(int(screen.height() * 0.55), 320));
    menu->popup(attach_->mapToGlobal(QPoint(0, attach_->height() + 6)));
  });
  tools->addWidget(attach_);

  AiDevelopmentPage* owner = &page_;
  voice_ = new DevelopmentVoiceButton(
      draft_, pick(this, u"Voice input", u"语音输入"), pick(this, u"Stop voice input", u"停止语音输入"),
      [owner] { owner->setError(owner->t(u"Could not start voice input", u"无法启动语音输入")); }, SpeechRecognizer::system(),
      toolbar_);
  voice_->setObjectName(QStringLiteral("ai-development-voice"));
  tools->addWidget(voice_);

  access_ = new ModalSelectField(toolbar_);
  access_->setObjectName(QStringLiteral("ai-development-access"));
  access_->setDense(true);
  access_->setMenuWidth(284);
  // The options carry the access value as an integer, which is turned back into the enum here;
  // refresh() fills them in the same way.
  access_->setOnChanged([owner](const QVariant& value) {
    launch(owner->selectAccess(static_cast<DevelopmentAccess>(value.toInt())), QString::fromLatin1(kComposerTag));
  });
  tools->addWidget(access_);

  model_ = new ModalSelectField(toolbar_);
  model_->setObjectName(QStringLiteral("ai-development-model"));
  model_->setDense(true);
  model_->setMenuWidth(256);
  tools->addWidget(model_);

  retry_ = new QToolButton(toolbar_);
  retry_->setObjectName(QStringLiteral("ai-development-retry-models"));
  retry_->setIcon(AppIcon::icon(kRefreshGlyph));
  connect(retry_, &QToolButton::clicked, this, [owner] { launch(owner->loadModels(), QString::fromLatin1(kComposerTag)); });
  tools->addWidget(retry_);

  bottom->addWidget(toolbar_, 1);
  stop_ = new QPushButton(QString(), card);
  stop_->setObjectName(QStringLiteral("ai-development-stop"));
  setButtonVariant(stop_, ButtonVariant::outlined);
  stop_->setVisible(false);
  // The workspace is asked for at the click, so the chat shown at that moment is the one stopped.
  connect(stop_, &QPushButton::clicked, this, [owner] { owner->stopRun(owner->workspace()); });
  bottom->addWidget(stop_, 0, Qt::AlignBottom);
  send_ = new QPushButton(QString(), card);
  send_->setObjectName(QStringLiteral("ai-development-send"));
  setButtonVariant(send_, ButtonVariant::filled);
  connect(send_, &QPushButton::clicked, this, [owner] { launch(owner->run(), QString::fromLatin1(kComposerTag)); });
  // Glyphs on the filled and outlined buttons in the colours drawn behind them.
  onThemeChange(send_, [this](const DrevikAppTheme& theme) {
    send_->setIcon(AppIcon::icon(kSendGlyph, theme.components.filledButton.foreground));
  });
  onThemeChange(stop_, [this](const DrevikAppTheme& theme) {
    stop_->setIcon(AppIcon::icon(kStopGlyph, theme.components.outlinedButton.foreground));
  });
  bottom->addWidget(send_, 0, Qt::AlignBottom);
  column->addLayout(bottom);
  scroll_->setWidget(card);
  outer->addWidget(scroll_);
}

DevelopmentComposer::~DevelopmentComposer() = default;

// Brings all controls in line with the page and its current chat. It may run at any time and
// often, so it changes widgets in place. page_.workspace() has to return a chat, since it is used
// without a null check.
void DevelopmentComposer::refresh(int maxHeight) {
  const ProjectWorkspacePtr chat = page_.workspace();
  // Either the page or this chat being busy locks the draft, the attachments and voice input.
  const bool busy = page_.isBusy() || chat->busy;
  setMaximumHeight(maxHeight);
  draft_->setChat(chat);
  draft_->setPlaceholderText(
      page_.t(u"Describe what to build or fix. Type @ to attach files.", u"输入开发需求，键入 @ 选择文件…"));
  draft_->setEnabled(!busy);
  refreshChips(chat, busy);

  const int width = toolbar_->width();
  // From a width of 240 the two select fields share a row: 300 gives 146 each with a gap of 8.
  // Below that each may take the full width. The caps of 184 and 176 set further down still apply.
  const int x = width >= 240 ? (width - 8) / 2 : width;
  attach_->setToolTip(page_.t(u"Add attachments", u"添加附件"));
  attach_->setEnabled(!busy && !page_.isPicking());
  voice_->setEnabled(!busy);

  // Changes the description of workspace access alone; the option and its value are the same in
  // both cases.
  const bool claude = page_.usesClaude();
  QList<ModalSelectOption> accessOptions;
  accessOptions.append(ModalSelectOption(int(DevelopmentAccess::workspaceWrite), page_.t(u"Workspace write", u"工作区可写"),
                                         claude ? page_.t(u"Edit a copy and review the changes.", u"编辑副本并审核改动。")
                                                : page_.t(u"Edit a copy. Ask for extra access.", u"编辑副本，越界操作需批准。"),
                                         true, [](QWidget* parent) {
                                           auto* l = new QLabel(parent);
                                           l->setPixmap(AppIcon::icon(kShieldGlyph).pixmap(18, 18));
                                           return l;
                                         }));
  accessOptions.append(ModalSelectOption(int(DevelopmentAccess::readOnly), page_.t(u"Read only", u"只读"),
                                         page_.t(u"View project files.", u"可查看项目文件，不能修改代码。"), true,
                                         [](QWidget* parent) {
                                           auto* l = new QLabel(parent);
                                           l->setPixmap(AppIcon::icon(kLockGlyph).pixmap(18, 18));
                                           return l;
                                         }));
  accessOptions.append(ModalSelectOption(int(DevelopmentAccess::fullAccess), page_.t(u"Full access", u"完全访问"),
                                         page_.t(u"Edit the original with system account permissions.",
                                                 u"以当前账户权限直接编辑原项目。"),
                                         true, [](QWidget* parent) {
                                           auto* l = new QLabel(parent);
                                           l->setPixmap(AppIcon::icon(kAlertGlyph).pixmap(18, 18));
                                           return l;
                                         }));
  access_->setOptionsIfChanged(accessOptions);
  access_->setLabel(page_.t(u"Access permissions", u"访问权限"));
  access_->setValue(int(page_.access()));
  access_->setMaximumWidth(std::min(x, 184));

  const std::optional<QString> org = page_.auth().currentOrgId();
  // The model list counts when it was loaded for the organization now in use. After a switch the
  // old list is treated as empty until the new one is there.
  const bool ownCatalogue = org && page_.modelsOrgId() == org;
  // A lasting empty list for the reference below to bind to.
  static const std::vector<std::pair<QString, QString>> kNone;
  const std::vector<std::pair<QString, QString>>& catalogue = ownCatalogue ? page_.models() : kNone;
  QString defaultLabel;
  if (page_.isLoadingModels()) {
    defaultLabel = page_.t(u"Loading models…", u"正在加载模型…");
  } else {
    std::optional<QString> name;
    for (const auto& [id, display] : catalogue) {
      if (page_.defaultModel() == id) name = display;
    }
    // Names the default model when the catalogue lists it, and falls back to a general label when
    // it does not.
    defaultLabel = name ? page_.t(u"Default · ", u"默认 · ") + *name : page_.t(u"Default model", u"默认模型");
  }
  QList<ModalSelectOption> modelOptions;
  modelOptions.append(ModalSelectOption(QString(), defaultLabel, page_.t(u"Recommended model", u"推荐模型")));
  bool selectedListed = false;
  const QString selected = page_.selectedModel();
  for (const auto& [id, display] : catalogue) {
    modelOptions.append(ModalSelectOption(id, display,
                                          page_.claudeModels().contains(id) ? std::optional<QString>(QStringLiteral("Claude Code"))
                                                                             : std::nullopt));
    selectedListed = selectedListed || id == selected;
  }
  // A selected model that the catalogue lacks, for instance while the list is empty, is added
  // under its bare id so that the field can still show the selection.
  if (!selected.isEmpty() && !selectedListed) modelOptions.append(ModalSelectOption(selected, selected));
  model_->setOptionsIfChanged(modelOptions);
  model_->setLabel(page_.t(u"Vorlix plan models", u"Vorlix 套餐模型"));
  // Search is offered from seven models on.
  model_->setSearchable(catalogue.size() > 6);
  model_->setValue(selected);
  model_->setMaximumWidth(std::min(x, 176));
  // The handler is exchanged when the loading state changed since the last pass, which the
  // property remembers. A property not yet set reads as false, so a first pass without loading
  // gets in through the second test.
  if (page_.isLoadingModels() != model_->property("loadingShown").toBool() || !model_->isFieldEnabled()) {
    model_->setProperty("loadingShown", page_.isLoadingModels());
    if (page_.isLoadingModels()) {
      // Without a handler, a choice made while the models load does not reach selectModel.
      model_->setOnChanged({});
    } else {
      AiDevelopmentPage* owner = &page_;
      model_->setOnChanged([owner](const QVariant& value) { owner->selectModel(value.toString()); });
    }
  }
  // Also shown when a list is loaded but belongs to another organization, since that one counts as
  // empty here.
  retry_->setVisible(!page_.isLoadingModels() && catalogue.empty());
  retry_->setToolTip(page_.t(u"Retry loading models", u"重试加载模型"));
  retry_->setEnabled(!page_.isBusy());
  send_->setToolTip(page_.t(u"Send", u"发送"));
  send_->setAccessibleName(send_->toolTip());
  stop_->setToolTip(page_.t(u"Stop task", u"停止任务"));
  stop_->setAccessibleName(stop_->toolTip());
  stop_->setVisible(page_.canStopRun(chat));
  // Comes last because it also depends on the chat's attachments, which do not emit the draft's
  // text signal.
  refreshSend();
}

void DevelopmentComposer::refreshChips(const ProjectWorkspacePtr& chat, bool busy) {
  // One chip per attachment, kept by its path: a busy change or another page update sets the
  // chips in place, so the one under the pointer or with the keyboard stays.
  chipsChat_ = chat;
  QStringList keys;
  for (const DevelopmentAttachment& attachment : chat->attachments) keys.append(attachment.path);
  bool reordered = false;
  // Walks a copy, as entries are removed from the order inside the loop.
  for (const QString& key : QStringList(chipOrder_)) {
    if (keys.contains(key)) continue;
    chipOrder_.removeAll(key);
    reordered = true;
    QPointer<QFrame> chip = chipsByKey_.take(key);
    if (!chip) continue;
    // The chip was taken away (its own remove, a send): the keyboard goes to the draft rather
    // than to nothing.
    if (QWidget* focus = QApplication::focusWidget(); focus && chip->isAncestorOf(focus)) draft_->setFocus(Qt::OtherFocusReason);
    chipRow_->removeWidget(chip);
    // A chip may be inside its own click: it leaves the card now and goes later.
    chip->hide();
    chip->setParent(nullptr);
    chip->deleteLater();
  }
  // Creates the chips that are missing and updates the kept ones too, because the busy state or
  // the language may have changed.
  for (int i = 0; i < chat->attachments.size(); ++i) {
    const DevelopmentAttachment& attachment = chat->attachments.at(i);
    QPointer<QFrame> chip = chipsByKey_.value(attachment.path);
    if (!chip) {
      chip = makeChip(attachment.path);
      chipsByKey_.insert(attachment.path, chip);
      reordered = true;
    }
    updateChip(chip, attachment, busy);
  }
  // The comparison also catches a changed order with the same attachments. Going from a, b, c to
  // a, c drops the chip of b above and lays out a and c again with their existing widgets.
  if (reordered || chipOrder_ != keys) {
    // The chips stand in the list's order; taking a layout item leaves its widget as it is.
    while (QLayoutItem* item = chipRow_->takeAt(0)) delete item;
    for (const QString& key : keys) chipRow_->addWidget(chipsByKey_.value(key));
    chipOrder_ = keys;
    // A widget added to a parent that is already visible stays hidden until it is shown
    // explicitly.
    for (const QString& key : keys) chipsByKey_.value(key)->show();
  }
  chips_->setVisible(!chat->attachments.isEmpty());
}

// Builds the parts of a chip without content. updateChip finds them again by object name, so the
// names in both have to agree.
QFrame* DevelopmentComposer::makeChip(const QString& path) {
  auto* chip = new QFrame(chips_);
  chip->setObjectName(QStringLiteral("ai-development-attachment"));
  chip->setFrameShape(QFrame::StyledPanel);
  auto* row = new QHBoxLayout(chip);
  row->setContentsMargins(8, 2, 4, 2);
  row->setSpacing(4);
  auto* icon = new QLabel(chip);
  icon->setObjectName(QStringLiteral("ai-development-attachment-icon"));
  row->addWidget(icon);
  auto* name = new QLabel(chip);
  name->setObjectName(QStringLiteral("ai-development-attachment-name"));
  name->setTextFormat(Qt::PlainText);
  row->addWidget(name);
  auto* remove = new QToolButton(chip);
  remove->setObjectName(QStringLiteral("ai-development-attachment-remove"));
  remove->setIcon(AppIcon::icon(kCloseGlyph));
  AiDevelopmentPage* owner = &page_;
  connect(remove, &QToolButton::clicked, this, [this, path, owner] {
    // The chat is held weakly and looked up at the click: the chip may outlast its chat, and then
    // the click does nothing.
    ProjectWorkspacePtr target = chipsChat_.lock();
    // Tested again although the button is hidden while busy, because the state may have changed
    // since the last refresh.
    if (!target || target->busy || owner->isBusy()) return;
    target->attachments.erase(std::remove_if(target->attachments.begin(), target->attachments.end(),
                                             [&](const DevelopmentAttachment& a) { return a.path == path; }),
                              target->attachments.end());
    // Put off until the click has finished, since the refresh that follows removes the chip this
    // button belongs to. If the page goes first, the call is dropped.
    QTimer::singleShot(0, owner, [owner] { owner->notifyChanged(); });
  });
  row->addWidget(remove);
  return chip;
}

// Each value is compared before it is set, so frequent refreshes do not redraw chips that stayed
// the same.
void DevelopmentComposer::updateChip(QFrame* chip, const DevelopmentAttachment& attachment, bool busy) {
  const char32_t glyph = attachment.kind == DevelopmentAttachmentKind::image    ? kImageGlyph
                         : attachment.kind == DevelopmentAttachmentKind::folder ? kFolderGlyph
                                                                                : kFileGlyph;
  auto* icon = chip->findChild<QLabel*>(QStringLiteral("ai-development-attachment-icon"));
  // The property holds the glyph last drawn. On a new chip it reads as 0, which differs from each
  // glyph used here, so the first update draws the icon.
  if (icon->property("glyph").toUInt() != glyph) {
    icon->setProperty("glyph", uint(glyph));
    // Drawn in the theme's colour for secondary text where the chip is shown, again on a switch.
    onThemeChange(icon, [icon, glyph](const DrevikAppTheme& theme) {
      icon->setPixmap(AppIcon::icon(glyph, theme.colors.onSurfaceVariant).pixmap(16, 16));
    }, "glyph");
  }
  auto* name = chip->findChild<QLabel*>(QStringLiteral("ai-development-attachment-name"));
  // The label is cut to 200 pixels; the tooltip keeps the full name.
  const QString elided = name->fontMetrics().elidedText(attachment.name, Qt::ElideRight, 200);
  if (name->text() != elided) name->setText(elided);
  if (name->toolTip() != attachment.name) name->setToolTip(attachment.name);
  auto* remove = chip->findChild<QToolButton*>(QStringLiteral("ai-development-attachment-remove"));
  const QString tip = page_.t(u"Remove attachment", u"移除附件");
  if (remove->toolTip() != tip) {
    remove->setToolTip(tip);
    remove->setAccessibleName(tip);
  }
  // Absent while busy; the chip itself stays.
  remove->setVisible(!busy);
}

// Decides whether the message can be sent. It reads the text from the field itself, so it does not
// depend on whether the chat has stored the latest edit yet. Loading models, an open picker and a
// running paste block sending as well.
void DevelopmentComposer::refreshSend() {
  const ProjectWorkspacePtr chat = page_.workspace();
  const bool busy = page_.isBusy() || chat->busy;
  const bool content = !draft_->toPlainText().trimmed().isEmpty() || !chat->attachments.isEmpty();
  send_->setEnabled(!busy && !page_.isLoadingModels() && !page_.isPicking() && !page_.isPasting() && content);
}

// ---- review card ----------------------------------------------------------------------------------------

DevelopmentReviewCard::DevelopmentReviewCard(AiDevelopmentPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("ai-development-change-summary"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(6);
  header_ = new QPushButton(this);
  header_->setObjectName(QStringLiteral("ai-development-change-header"));
  setButtonVariant(header_, ButtonVariant::text);
  connect(header_, &QPushButton::clicked, this, [this] {
    if (!chat_) return;
    // The state belongs to the chat, so each chat keeps its own when the user switches between
    // them. The refresh that follows is put off until the click is over.
    chat_->diffExpanded = !chat_->diffExpanded;
    QPointer<AiDevelopmentPage> owner(&page_);
    QTimer::singleShot(0, this, [owner] {
      if (owner) owner->notifyChanged();
    });
  });
  column->addWidget(header_, 0, Qt::AlignLeft);
  diff_ = new QPlainTextEdit(this);
  diff_->setObjectName(QStringLiteral("ai-development-diff"));
  diff_->setReadOnly(true);
  // Long lines stay whole and scroll sideways.
  diff_->setLineWrapMode(QPlainTextEdit::NoWrap);
  diff_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  connect(diff_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Offsets are recorded while the diff is visible, so changes of the bar in a collapsed diff do
    // not overwrite the place the user had reached.
    if (chat_ && diff_->isVisible()) chat_->diffScroll = value;
  });
  column->addWidget(diff_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  discard_ = new QPushButton(this);
  discard_->setObjectName(QStringLiteral("ai-development-discard"));
  setButtonVariant(discard_, ButtonVariant::text);
  connect(discard_, &QPushButton::clicked, this, [this] {
    // Hands over the review on display, so the discard refers to what the user sees.
    if (shown_) launch(page_.discardReview(*shown_), QString::fromLatin1(kComposerTag));
  });
  row->addWidget(discard_);
  apply_ = new QPushButton(this);
  apply_->setObjectName(QStringLiteral("ai-development-apply"));
  setButtonVariant(apply_, ButtonVariant::filled);
  connect(apply_, &QPushButton::clicked, this, [this] { launch(page_.confirmApply(), QString::fromLatin1(kComposerTag)); });
  row->addWidget(apply_);
  column->addLayout(row);
}

// Shows the chat's waiting review, or hides the card when there is none. The text is rebuilt just
// for a different review; the header, the sizes and the buttons are set on each call.
void DevelopmentReviewCard::refresh(const ProjectWorkspacePtr& chat, int maxHeight) {
  chat_ = chat;
  // The height left for the card can come out negative, which is not a valid maximum for a widget.
  setMaximumHeight(std::max(0, maxHeight));
  if (!chat || !chat->review) {
    // Forgotten so that a later review is filled in afresh, even if it equals the last one.
    shown_.reset();
    setVisible(false);
    return;
  }
  const DevelopmentReview& review = *chat->review;
  header_->setText(developmentReviewHeader(review, page_.isChinese()));
  header_->setIcon(AppIcon::icon(chat->diffExpanded ? kChevronDownGlyph : kChevronRightGlyph));
  header_->setAccessibleDescription(chat->diffExpanded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
  // Refreshes come often, and refilling a long diff each time would cost time and lose the
  // selection.
  if (!shown_ || !(*shown_ == review)) {
    shown_ = review;
    QStringList lines;
    for (const DevelopmentFileChange& change : review.changes()) {
      // Both counts are needed for a row such as "src/main.cpp  +3  −1"; a file lacking either one
      // is listed as binary.
      if (change.added && change.removed) {
        lines.append(change.path + QStringLiteral("  +") + QString::number(*change.added) + QStringLiteral("  \u2212") +
                     QString::number(*change.removed));
      } else {
        lines.append(change.path + QStringLiteral("  ") + page_.t(u"Binary file", u"二进制文件"));
      }
    }
    lines.append(page_.t(u"Review Git diff", u"审查 Git diff"));
    // The file rows and the heading in the face of the page, the patch lines in monospace.
    diff_->clear();
    QTextCursor cursor(diff_->document());
    QTextCharFormat plain;
    plain.setFont(font());
    QTextCharFormat code;
    QFont mono = font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    code.setFont(mono);
    bool first = true;
    auto add = [&](const QString& text, const QTextCharFormat& format) {
      // A new block is started before each line but the first, so the text has no empty line at
      // its start or end.
      if (!first) cursor.insertBlock();
      first = false;
      cursor.setCharFormat(format);
      cursor.insertText(text);
    };
    for (const QString& line : lines) add(line, plain);
    // An empty patch line becomes one space, because inserting an empty text would leave nothing
    // in the block to carry the monospace format.
    for (const QString& line : review.diff().split(QLatin1Char('\n'))) add(line.isEmpty() ? QStringLiteral(" ") : line, code);
    diff_->moveCursor(QTextCursor::Start);
  }
  diff_->setVisible(chat->diffExpanded);
  // 65 % of the room given, but at least 60: 400 gives 260, while 80 would give 52 and becomes 60.
  diff_->setFixedHeight(std::max(60, int(0.65 * maxHeight)));
  // Done after the text and the height are set, so that the chat's stored place is sought in the
  // final content.
  if (chat->diffExpanded) diff_->verticalScrollBar()->setValue(chat->diffScroll);
  // Applying and discarding wait until the page is idle and the chat has neither a run that can be
  // cancelled nor other work under way.
  const bool blocked = page_.isBusy() || chat->hasActiveOperations();
  apply_->setText(page_.t(u"Apply changes", u"应用改动"));
  discard_->setText(page_.t(u"Discard proposal", u"丢弃候选改动"));
  apply_->setEnabled(!blocked);
  discard_->setEnabled(!blocked);
  setVisible(true);
}

}  // namespace vorlix
