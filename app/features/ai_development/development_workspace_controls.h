#pragma once
// Two small controls of the AI development page: the animated working mark below a chat's
// entries and the dictation button of the composer.

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include "app/core/speech/chat_speech_input.h"

class QLabel;
class QPlainTextEdit;

namespace vorlix {

class WorkspaceLoadingIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit WorkspaceLoadingIndicator(QWidget* parent = nullptr,
                                     std::chrono::milliseconds interval = std::chrono::milliseconds(450));

  int frame() const { return frame_; }
  QString text() const;
  // The arc as drawn: 0.25 when fixed under reduced motion, else nothing (spinning).
  bool isArcFixed() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void tick();

  QTimer timer_;
  int frame_ = 0;
};

// Dictation into a chat's draft. A press while idle starts a dictation whose results replace
// the words after the draft's text (its trailing blanks dropped); a press while active, a
// disable and the removal stop it.
class DevelopmentVoiceButton : public QToolButton {
  Q_OBJECT

 public:
  DevelopmentVoiceButton(QPlainTextEdit* draft, QString idleTooltip, QString activeTooltip,
                         std::function<void()> onFailure, SpeechRecognizer& speech = SpeechRecognizer::system(),
                         QWidget* parent = nullptr);
  ~DevelopmentVoiceButton() override;

  bool isActive() const { return static_cast<bool>(token_); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Token {};
  void press();
  void showIdle();
  void stopDictation();
  QCoro::Task<void> startDictation(std::shared_ptr<Token> token);

  QPointer<QPlainTextEdit> draft_;
  QString idleTooltip_;
  QString activeTooltip_;
  std::function<void()> onFailure_;
  SystemChatSpeechInput input_;
  std::shared_ptr<Token> token_;
  QString base_;
};

}  // namespace vorlix
