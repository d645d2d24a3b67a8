/*
 * Keeps the process-wide choice of which key sends a chat message, the text field that obeys it
 * and the select that changes it. The choice sits in one singleton: building a composer asks for
 * its single read of the preferences, and a pick in the select is written to the store before it
 * takes effect. Preference controls follow the singleton's signal, while the text field needs none
 * because it asks for the current value on each Enter it tests. The store has to be set before the
 * first load, since a load that found none is not repeated.
 */
#include "app/features/chat/desktop_chat_composer.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QTextBlock>

#include <algorithm>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/diagnostics.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/app_snack_bar.h"
#include "app/platform/system/preferences.h"

namespace vorlix {

namespace {
constexpr int kMaxLines = 4;
constexpr int kMenuWidth = 280;
}  // namespace

// ---- ChatSendShortcut ----------------------------------------------------------------------

ChatSendShortcut& ChatSendShortcut::instance() {
  // Never deleted, so the object outlives the widgets that stay connected to it.
  static ChatSendShortcut* shortcut = new ChatSendShortcut;
  return *shortcut;
}

SharedFuture<void> ChatSendShortcut::load() {
  if (!load_) {
    // The object and the store are passed as arguments because a coroutine copies its parameters
    // into its frame, while captures would die with this temporary lambda.
    load_ = SharedFuture<void>::start([](ChatSendShortcut* self, Preferences* store) -> QCoro::Task<void> {
      try {
        // A missing store ends in the same catch as a failed read, so the future still completes
        // normally and a waiting select() can go on.
        if (!store) throw std::runtime_error("no preference store");
        const std::optional<bool> stored = store->getBool(QString::fromLatin1(kPreferenceKey));
        self->apply(stored.value_or(false));
      } catch (const std::exception& e) {
        debugLog(QStringLiteral("Unable to load chat send shortcut: ") + QString::fromUtf8(e.what()));
      }
      // The body awaits nothing, so this statement is what makes the lambda a coroutine.
      co_return;
    }(this, store_));
  }
  return *load_;
}

// Waiting for the load first keeps a late read from putting the old stored value over the new
// choice.
QCoro::Task<void> ChatSendShortcut::select(bool sendWithShiftEnter) {
  const SharedFuture<void> loaded = load();
  co_await loaded.wait();
  if (!store_ || !store_->setBool(QString::fromLatin1(kPreferenceKey), sendWithShiftEnter)) {
    throw std::runtime_error("Unable to save chat send shortcut");
  }
  apply(sendWithShiftEnter);
}

void ChatSendShortcut::apply(bool value) {
  // An unchanged value emits nothing, so choosing the current option again causes no refresh
  // through the signal.
  if (value == sendWithShiftEnter_) return;
  sendWithShiftEnter_ = value;
  emit changed(value);
}

void ChatSendShortcut::resetForTesting(Preferences* store) {
  store_ = store;
  load_.reset();
  apply(false);
}

// ---- DesktopChatComposer -------------------------------------------------------------------

DesktopChatComposer::DesktopChatComposer(QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Four lines show at most; longer text scrolls with the wheel and the caret.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setStyleSheet(QStringLiteral("QPlainTextEdit{border:none;background:transparent;}"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  document()->setDocumentMargin(4);
  connect(this, &QPlainTextEdit::textChanged, this, &DesktopChatComposer::updateHeight);
  // The first composer of the process reads the preference.
  launch(ChatSendShortcut::instance().load().wait(), QStringLiteral("[chat]"));
  updateHeight();
}

QSize DesktopChatComposer::sizeHint() const {
  const int line = fontMetrics().lineSpacing();
  // The document margin counts twice, for top and bottom. With a line spacing of 20, no contents
  // margins and three visible lines, the height is 3 * 20 + 8 = 68.
  const int margins = static_cast<int>(2 * document()->documentMargin()) + contentsMargins().top() +
                      contentsMargins().bottom();
  return {200, visibleLines_ * line + margins};
}

QSize DesktopChatComposer::minimumSizeHint() const { return {48, sizeHint().height()}; }

// Counts lines after wrapping, not paragraphs: one paragraph wrapped into three lines plus a short
// one gives 4. A block without laid-out lines still counts as one, and six lines are clamped to 4.
void DesktopChatComposer::updateHeight() {
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  const int clamped = std::clamp(lines, 1, kMaxLines);
  if (clamped != visibleLines_) {
    visibleLines_ = clamped;
    setFixedHeight(sizeHint().height());
    updateGeometry();
  } else if (height() != sizeHint().height()) {
    // The line count can stay the same while the line spacing changes. The comparison also ends
    // the round trip through resizeEvent(), which calls this method again.
    setFixedHeight(sizeHint().height());
  }
}

void DesktopChatComposer::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // A new width can wrap the text differently, so the lines are counted after the base class has
  // handled the resize.
  updateHeight();
}

bool DesktopChatComposer::isSendKey(const QKeyEvent* event) const {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  // Enter belongs to the input method while a composition is open, for example to confirm the
  // composed text.
  if (isComposing()) return false;
  const bool shift = mods & Qt::ShiftModifier;
  // With the default false, plain Enter matches and sends, while Shift+Enter does not match and
  // reaches the field as a line break. With true the two swap.
  return shift == ChatSendShortcut::instance().sendWithShiftEnter();
}

void DesktopChatComposer::keyPressEvent(QKeyEvent* event) {
  if (isSendKey(event)) {
    event->accept();
    // A held key is swallowed without sending again, so one press sends at most one message.
    if (!event->isAutoRepeat() && onSend_) onSend_();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void DesktopChatComposer::keyReleaseEvent(QKeyEvent* event) {
  if (isSendKey(event)) {
    event->accept();
    return;
  }
  QPlainTextEdit::keyReleaseEvent(event);
}

void DesktopChatComposer::inputMethodEvent(QInputMethodEvent* event) {
  // The event that commits the text normally carries an empty preedit string, which ends the
  // composing state that isSendKey() checks.
  preedit_ = event->preeditString();
  QPlainTextEdit::inputMethodEvent(event);
}

// ---- DesktopChatSendPreference -------------------------------------------------------------

DesktopChatSendPreference::DesktopChatSendPreference(bool compact, QWidget* parent)
    : QWidget(parent), compact_(compact), field_(new ModalSelectField(this)) {
  setObjectName(QStringLiteral("chat-page-send-shortcut"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, compact ? 0 : 8, 0, 0);
  if (!compact) row->addStretch(1);
  row->addWidget(field_);
  field_->setMenuWidth(kMenuWidth);
  field_->setModalKey(QStringLiteral("chat-page-send-shortcut-menu"));
  QPointer<DesktopChatSendPreference> self(this);
  field_->setOnChanged([self](const QVariant& value) {
    if (self) launch(self->select(value.toBool()), QStringLiteral("[chat]"));
  });
  // The singleton outlives this control, and passing this as the context drops the connection when
  // the control is destroyed.
  connect(&ChatSendShortcut::instance(), &ChatSendShortcut::changed, this, [this] { refresh(); });
  refresh();
}

bool DesktopChatSendPreference::isEnglish() const {
  // The UI locale is resolved to English or Chinese, and the string table follows it, so its
  // language code is "en" exactly when the English table is active.
  return !strings(this).isChinese();
}

void DesktopChatSendPreference::refresh() {
  const bool en = isEnglish();
  field_->setLabel(en ? QStringLiteral("Send shortcut") : QStringLiteral("发送快捷键"));
  QList<ModalSelectOption> options;
  options.append(ModalSelectOption(false, en ? QStringLiteral("Enter to send") : QStringLiteral("Enter 发送"),
                                   en ? QStringLiteral("Shift+Enter for new line") : QStringLiteral("Shift+Enter 换行")));
  options.append(ModalSelectOption(true, en ? QStringLiteral("Shift+Enter to send") : QStringLiteral("Shift+Enter 发送"),
                                   en ? QStringLiteral("Enter for new line") : QStringLiteral("Enter 换行")));
  field_->setOptions(options);
  field_->setValue(ChatSendShortcut::instance().sendWithShiftEnter());
  // The pill's width follows the label now shown, in the font of the scope it is shown in.
  field_->anchor()->updateGeometry();
  field_->updateGeometry();
  updateGeometry();
}

void DesktopChatSendPreference::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

QCoro::Task<void> DesktopChatSendPreference::select(bool value) {
  QPointer<DesktopChatSendPreference> self(this);
  bool failed = false;
  try {
    co_await ChatSendShortcut::instance().select(value);
  } catch (const std::exception&) {
    failed = true;
  }
  // The control may be destroyed while the write is awaited, so no member may be touched before
  // this check.
  if (!self) co_return;
  if (failed) {
    const QString message = self->isEnglish() ? QStringLiteral("Could not save send shortcut. Please try again.")
                                              : QStringLiteral("无法保存发送快捷键，请重试。");
    AppSnackBar::show(self, message, kSaveErrorDuration);
  }
  // A failed save emits no signal, so this puts the field back on the value still in force.
  self->refresh();
}

void DesktopChatSendPreference::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange ||
      event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    refresh();
  }
}

}  // namespace vorlix
