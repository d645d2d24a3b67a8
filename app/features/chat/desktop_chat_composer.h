#pragma once

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "app/core/async/shared_future.h"

class QKeyEvent;

namespace vorlix {

class ModalSelectField;
class Preferences;

// Which key sends a chat message, shared by every composer and every preference control of
// the process: false (the default) Enter sends and Shift+Enter breaks the line, true the other
// way round. Kept in the preferences under "chat.sendWithShiftEnter" and read once per process.
class ChatSendShortcut : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kPreferenceKey = "chat.sendWithShiftEnter";

  static ChatSendShortcut& instance();

  // Where the preference lives (the app's preferences); read by the first load.
  void setStore(Preferences* store) { store_ = store; }
  Preferences* store() const { return store_; }

  bool sendWithShiftEnter() const { return sendWithShiftEnter_; }
  // The one read of the process; every caller gets the same completion. A failed read is
  // logged "Unable to load chat send shortcut: <error>" and leaves the value as it was.
  SharedFuture<void> load();
  // Waits for the load, writes the choice, then applies it to every composer. Fails (and
  // changes nothing) when the write fails.
  QCoro::Task<void> select(bool sendWithShiftEnter);

  // Back to a process that has read nothing, over another store (tests).
  void resetForTesting(Preferences* store);

 signals:
  void changed(bool sendWithShiftEnter);

 private:
  ChatSendShortcut() = default;
  void apply(bool value);

  Preferences* store_ = nullptr;
  bool sendWithShiftEnter_ = false;
  std::optional<SharedFuture<void>> load_;
};

// The composer's text field: a borderless multi-line field of one to four visible lines that
// sends on the send key (Enter, or Shift+Enter by the preference). Enter with Control, Alt or
// Meta, and Enter during an input-method composition, are left to the field; the send key
// otherwise never inserts a line break, also while sending is not possible.
class DesktopChatComposer : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit DesktopChatComposer(QWidget* parent = nullptr);

  // Called on a press of the send key; none while sending.
  void setOnSend(std::function<void()> onSend) { onSend_ = std::move(onSend); }
  bool canSend() const { return static_cast<bool>(onSend_); }
  // Whether an input-method composition is open.
  bool isComposing() const { return !preedit_.isEmpty(); }
  int visibleLines() const { return visibleLines_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Whether the event is the send key now; consumed then.
  bool isSendKey(const QKeyEvent* event) const;
  void updateHeight();

  std::function<void()> onSend_;
  QString preedit_;
  int visibleLines_ = 1;
};

// The send-shortcut control: a compact select ("Send shortcut") with "Enter to send" and
// "Shift+Enter to send", in English when the UI locale's language is "en", else in Chinese.
// A failed save shows "Could not save send shortcut. Please try again." for 4 s in a snack bar.
class DesktopChatSendPreference : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kSaveErrorDuration{4000};

  explicit DesktopChatSendPreference(bool compact = true, QWidget* parent = nullptr);

  ModalSelectField* field() const { return field_; }
  bool isEnglish() const;
  // Chooses a value as the menu does.
  QCoro::Task<void> select(bool value);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  bool compact_;
  ModalSelectField* field_;
};

}  // namespace vorlix
