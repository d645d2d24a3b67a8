#pragma once

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

#include "app/core/reports/content_report_target.h"
#include "app/features/chat/livekit_client_session.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;

namespace vorlix {

class KeyedRows;

class AppBar;
class ContentReportButton;
class PageScaffold;

// The status line under the orb for a phase (English or Chinese).
QString voiceConversationStatusLabel(VoiceConversationPhase phase, bool chinese);

// The report target of one agent answer.
ContentReportTarget voiceReportTarget(const VoiceConversationTurn& turn);
// The report target of the whole conversation: every agent answer's id and text, and their
// hide keys, so reporting it hides each answer shown.
ContentReportTarget voiceConversationReportTarget(const QList<VoiceConversationTurn>& turns);

// The pulsing circle above the status line. It follows the pulse while the agent listens,
// thinks or speaks, and stands still otherwise.
class VoiceOrb : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDiameter = 72;
  static constexpr int kIconSize = 28;
  static constexpr int kGlowBlur = 14;

  explicit VoiceOrb(QWidget* parent = nullptr);
  void setState(double pulse, VoiceConversationPhase phase);

  double scale() const;
  double glowOpacity() const;
  static bool isActive(VoiceConversationPhase phase);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double pulse_ = 0;
  VoiceConversationPhase phase_ = VoiceConversationPhase::idle;
};

// A round button of the bottom row: its label is the tooltip; its fill shows whether it is
// destructive or highlighted and changes colour with a short animation.
class VoiceCircleAction : public QToolButton {
  Q_OBJECT
 public:
  static constexpr int kSize = 56;
  static constexpr int kIconSize = 22;
  static constexpr int kColourAnimationMs = 200;

  explicit VoiceCircleAction(QWidget* parent = nullptr);
  void setLook(char32_t glyph, bool highlighted, bool destructive);

  bool isHighlighted() const { return highlighted_; }
  bool isDestructive() const { return destructive_; }
  // The fill the button is animating to.
  QColor targetFill() const { return targetFill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateColours(bool animate);

  char32_t glyph_ = 0;
  bool highlighted_ = false;
  bool destructive_ = false;
  QColor fill_;
  QColor targetFill_;
  QColor iconColour_;
  QVariantAnimation* animation_ = nullptr;
};

// The full-screen page of a live voice conversation: the orb and status line, the transcript,
// an optional text composer and the mute, keyboard and end buttons. It owns its controller and
// disposes it when it closes; any controller implementation serves.
class VoiceConversationPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPulseMs = 1400;
  static constexpr int kMaxBubbleWidth = 520;

  explicit VoiceConversationPage(std::unique_ptr<VoiceConversationController> controller, QWidget* parent = nullptr);
  ~VoiceConversationPage() override;

  VoiceConversationController* controller() const { return controller_.get(); }
  bool isHangingUp() const { return hangingUp_; }

  // ---- what the page is drawn with (for tests) ----
  PageScaffold* scaffold() const { return scaffold_; }
  AppBar* appBar() const { return appBar_; }
  VoiceOrb* orb() const { return orb_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* errorLabel() const { return error_; }
  // Shown while the conversation has no microphone.
  QLabel* noMicrophoneLabel() const { return noMicrophone_; }
  QLabel* hintLabel() const { return hint_; }
  QWidget* transcript() const { return transcriptColumn_; }
  QWidget* composer() const { return composer_; }
  QPlainTextEdit* composerField() const { return field_; }
  VoiceCircleAction* muteButton() const { return mute_; }
  VoiceCircleAction* keyboardButton() const { return keyboard_; }
  VoiceCircleAction* endButton() const { return end_; }
  ContentReportButton* reportButton() const { return report_; }
  // The bubble of a turn (hidden when its answer was reported), or null.
  QWidget* bubble(const QString& turnId) const;

 signals:
  // The page followed a change of its controller or of the reported content.
  void refreshed();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildWidgets();
  void handleControllerChanged();
  void refresh();
  void refreshTranscript();
  QWidget* makeBubble(const VoiceConversationTurn& turn);
  void updateBubble(QWidget* bubble, const VoiceConversationTurn& turn);
  bool isChinese() const;
  QCoro::Task<void> sendText();
  QCoro::Task<void> hangUp();
  void runHangUp();
  void dispose();

  std::unique_ptr<VoiceConversationController> controller_;
  bool hangingUp_ = false;
  bool started_ = false;
  bool disposed_ = false;
  QVariantAnimation* pulse_ = nullptr;

  PageScaffold* scaffold_ = nullptr;
  AppBar* appBar_ = nullptr;
  ContentReportButton* report_ = nullptr;
  QToolButton* hangUpIcon_ = nullptr;
  VoiceOrb* orb_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* noMicrophone_ = nullptr;
  QStackedWidget* transcriptStack_ = nullptr;
  QLabel* hint_ = nullptr;
  QScrollArea* transcriptScroll_ = nullptr;
  QWidget* transcriptColumn_ = nullptr;
  QVBoxLayout* transcriptLayout_ = nullptr;
  KeyedRows* transcriptRows_ = nullptr;
  QWidget* composer_ = nullptr;
  QPlainTextEdit* field_ = nullptr;
  QToolButton* send_ = nullptr;
  VoiceCircleAction* mute_ = nullptr;
  VoiceCircleAction* keyboard_ = nullptr;
  VoiceCircleAction* end_ = nullptr;
};

}  // namespace vorlix
