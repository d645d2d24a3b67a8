#pragma once
// The voice page and the chat page's voice entry points, tested in the chat page's window
// (theme, strings, content reporting, a navigator) against the stand-in platform. A scripted
// controller stands for the conversation where the page alone is under test.

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/shared_future.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_dialog.h"
#include "app/core/theme/app_toast.h"
#include "app/features/chat/voice_conversation_page.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {

// What a scripted controller was asked to do; it outlives the controller (the page deletes it).
struct ScriptedVoiceLog {
  int starts = 0;
  int ends = 0;
  int disposals = 0;
  bool destroyed = false;
  QStringList sentTexts;
  QList<bool> microphoneRequests;
};

// A conversation the test drives by hand: it sets the phase, the error and the turns, and may
// hold `end` until it lets it finish.
class ScriptedVoiceController final : public VoiceConversationController {
 public:
  explicit ScriptedVoiceController(std::shared_ptr<ScriptedVoiceLog> log) : log_(std::move(log)) {}
  ~ScriptedVoiceController() override { log_->destroyed = true; }

  VoiceConversationPhase phase() const override { return phase_; }
  std::optional<QString> errorText() const override { return error_; }
  QList<VoiceConversationTurn> turns() const override { return turns_; }
  bool isMicrophoneEnabled() const override { return microphone_; }
  bool isKeyboardVisible() const override { return keyboard_; }

  QCoro::Task<void> start() override {
    ++log_->starts;
    co_return;
  }
  QCoro::Task<void> setMicrophoneEnabled(bool enabled) override {
    log_->microphoneRequests << enabled;
    microphone_ = enabled;
    notify();
    co_return;
  }
  void setKeyboardVisible(bool visible) override {
    keyboard_ = visible;
    notify();
  }
  QCoro::Task<void> sendText(QString text) override {
    log_->sentTexts << text;
    co_return;
  }
  QCoro::Task<void> end() override {
    ++log_->ends;
    if (holdEnd) {
      SharedFuture<void> gate = endGate.future();
      co_await gate.wait();
    }
    phase_ = VoiceConversationPhase::ended;
    notify();
  }
  void dispose() override {
    ++log_->disposals;
    disposed_ = true;
  }

  // ---- scripting ----
  void setPhase(VoiceConversationPhase phase, std::optional<QString> error = std::nullopt) {
    phase_ = phase;
    error_ = std::move(error);
    notify();
  }
  void addTurn(const QString& id, bool user, const QString& text) {
    turns_.append(VoiceConversationTurn{id, user, text});
    notify();
  }

  bool holdEnd = false;
  SharedPromise<void> endGate;

 private:
  void notify() {
    if (!disposed_) emit changed();
  }

  std::shared_ptr<ScriptedVoiceLog> log_;
  VoiceConversationPhase phase_ = VoiceConversationPhase::idle;
  std::optional<QString> error_;
  QList<VoiceConversationTurn> turns_;
  bool microphone_ = true;
  bool keyboard_ = false;
  bool disposed_ = false;
};

class VoicePageTest : public ChatPageTest {
 protected:
  void TearDown() override {
    AppToast::hide();
    ChatPageTest::TearDown();
  }

  // A plain page under the voice page, so a pop has somewhere to go.
  void pushBase() {
    base = new QWidget;
    base->setObjectName(QStringLiteral("base-page"));
    navigator->pushRoute(base);
  }

  // The voice page over a scripted controller, shown.
  VoiceConversationPage* openVoicePage() {
    if (!base) pushBase();
    auto owned = std::make_unique<ScriptedVoiceController>(log);
    scripted = owned.get();
    auto* page = new VoiceConversationPage(std::move(owned));
    navigator->pushRoute(page);
    voicePage = page;
    EXPECT_TRUE(waitUntil([this] { return log->starts == 1; }));
    return page;
  }

  bool voicePageOpen() const { return voicePage && navigator->currentRoute() && navigator->currentRoute()->entry() == voicePage; }

  static void clickCentre(QWidget* widget, drive::Where where = drive::Where::current()) {
    ASSERT_NE(widget, nullptr);
    settledInPlace(widget, where);
    drive::scrollIntoView(widget, where);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }
  // Waits until the widget holds still in its window: a new turn is laid out, and the transcript
  // keeps the newest at the bottom, after it shows.
  static void settledInPlace(QWidget* widget, drive::Where where = drive::Where::current()) {
    QPoint last(-1, -1);
    int still = 0;
    drive::waitUntil([&] {
      const QPoint now = widget->mapTo(widget->window(), QPoint());
      still = now == last ? still + 1 : 0;
      last = now;
      return still >= 3;
    }, QStringLiteral("%1 to hold still").arg(widget->objectName()), 5000, where);
  }

  // ---- the report dialog ----
  QWidget* reportDialog() const {
    auto* found = window->findChild<QWidget*>(QString::fromLatin1(ContentReportDialogParts::kDialog));
    return found && found->isVisible() ? found : nullptr;
  }
  // Opens the dialog with `button`, picks a reason and submits.
  void reportWith(QAbstractButton* button) {
    clickCentre(button);
    ASSERT_TRUE(waitUntil([&] { return reportDialog() != nullptr; }));
    QWidget* dialog = reportDialog();
    auto* reason = dialog->findChild<QRadioButton*>(QString::fromLatin1(ContentReportDialogParts::kReasonPrefix) +
                                                    QStringLiteral("other"));
    ASSERT_NE(reason, nullptr);
    ASSERT_TRUE(waitUntil([&] { return reason->isVisible(); }));
    // On its circle: the short label leaves the middle of the row empty.
    settledInPlace(reason);
    drive::scrollIntoView(reason);
    drive::click(reason, QPoint(8, reason->height() / 2));
    ASSERT_TRUE(reason->isChecked());
    auto* submit = dialog->findChild<QPushButton*>(QString::fromLatin1(ContentReportDialogParts::kSubmit));
    ASSERT_NE(submit, nullptr);
    ASSERT_TRUE(waitUntil([&] { return submit->isVisible() && submit->isEnabled(); }));
    clickCentre(submit);
  }
  int reportsSent() { return env.countOf("POST", "/api/content-reports"); }

  std::shared_ptr<ScriptedVoiceLog> log = std::make_shared<ScriptedVoiceLog>();
  ScriptedVoiceController* scripted = nullptr;
  QPointer<VoiceConversationPage> voicePage;
  QPointer<QWidget> base;
};

}  // namespace vorlix::test
