#pragma once
// The chat page under test with a test clock, a temporary Pictures folder and scripted file
// dialogs, and helpers that seed a conversation and work its replies' actions.

#include <QBuffer>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QImage>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/theme/app_toast.h"
#include "app/features/chat/chat_page_keys.h"
#include "app/features/chat/generated_image_preview.h"
#include "app/features/chat/message_widgets.h"
#include "app/platform/photo_library.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {

inline constexpr const char* kFeedbackPath = "/api/assistant/chat/feedback";

// A PNG of the given size as a data URI; `padded` false drops the "=" padding.
inline QString pngDataUri(QSize size, bool padded = true) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(QColor(0x3b, 0x82, 0xf6));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  QByteArray base64 = png.toBase64();
  if (!padded) {
    while (base64.endsWith('=')) base64.chop(1);
  }
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(base64);
}

class ReplyActionsTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pictures.isValid());
    ASSERT_TRUE(saves.isValid());
    library = std::make_unique<PhotoLibrary>(pictures.path(), pictures.path());
    AppToast::hide();
  }

  void TearDown() override {
    AppToast::hide();
    ChatPageTest::TearDown();
  }

  ChatPageOptions options() override {
    ChatPageOptions o = ChatPageTest::options();
    o.clock = &clock;
    o.saving.photoLibrary = library.get();
    o.fileDialogs = &dialogs;
    return o;
  }

  // A conversation "fb": for each reply a question "Q<n>?" then the reply.
  void seedConversation(const QList<StandInChatMessage>& replies, const QString& id = QStringLiteral("fb")) {
    env.chat().addSession(env.personalOrgId,
                          StandInChatSession{id, QStringLiteral("Feedback"), QDateTime::currentDateTimeUtc(), {}, {}});
    int n = 0;
    for (StandInChatMessage reply : replies) {
      StandInChatMessage q;
      q.id = id + QStringLiteral("-q") + QString::number(n);
      q.role = QStringLiteral("user");
      q.content = QStringLiteral("Q%1?").arg(n);
      q.createdAt = QDateTime::currentDateTimeUtc().addSecs(-100 + 2 * n);
      env.chat().addMessage(env.personalOrgId, id, q);
      reply.role = QStringLiteral("assistant");
      if (!reply.createdAt.isValid()) reply.createdAt = q.createdAt.addSecs(1);
      env.chat().addMessage(env.personalOrgId, id, reply);
      ++n;
    }
  }

  static StandInChatMessage reply(const QString& id, const QString& content, StandInJson metadata = nullptr) {
    StandInChatMessage m;
    m.id = id;
    m.content = content;
    m.metadata = std::move(metadata);
    return m;
  }

  ChatPage* openLoaded(const QString& id = QStringLiteral("fb")) {
    ChatPage* page = openPage(id);
    EXPECT_TRUE(settled(page));
    return page;
  }

  // The bubble of a message once the list has built it.
  MessageBubble* bubbleOf(ChatPage* page, const QString& id) {
    MessageBubble* found = nullptr;
    waitUntil([&] { return (found = page->bubble(id)) != nullptr && found->isVisible(); });
    return found;
  }

  template <typename T = QWidget>
  T* shown(const QString& name) {
    T* found = nullptr;
    waitUntil([&] {
      found = window->findChild<T*>(name);
      return found && found->isVisible();
    });
    return found;
  }

  static QString toastText() { return AppToast::current() ? AppToast::current()->accessibleName() : QString(); }

  // Scrolls to the widget and clicks it, as a person does.
  static void press(QWidget* widget, drive::Where where = drive::Where::current()) {
    ASSERT_NE(widget, nullptr);
    drive::scrollIntoView(widget, where);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
  }

  // Clicks a reason's circle (a short label leaves the middle of its row empty).
  static void pick(QRadioButton* radio, drive::Where where = drive::Where::current()) {
    ASSERT_NE(radio, nullptr);
    drive::scrollIntoView(radio, where);
    drive::click(radio, QPoint(8, radio->height() / 2), {}, Qt::LeftButton, where);
  }

  // Opens the reply's report dialog, picks the reason and types the details, then submits.
  void report(ChatPage* page, const QString& id, const char* reason, const QString& details = {}) {
    press(bubbleOf(page, id)->findChild<QAbstractButton*>(ChatPageKeys::reportMessage(id)));
    auto* radio = shown<QRadioButton>(QStringLiteral("chat-page-report-reason-") + QLatin1String(reason));
    ASSERT_NE(radio, nullptr);
    pick(radio);
    ASSERT_TRUE(radio->isChecked());
    if (!details.isEmpty()) {
      auto* field = shown<QPlainTextEdit>(QStringLiteral("chat-page-report-details"));
      drive::scrollIntoView(field);
      drive::clickAndType(field, details);
    }
    auto* submit = shown<QPushButton>(QStringLiteral("chat-page-submit-report"));
    ASSERT_TRUE(submit->isEnabled());
    press(submit);
  }

  const StandInRequest* lastFeedback() { return env.platform.server().lastRequest("POST", kFeedbackPath); }
  int feedbackCount() { return env.countOf("POST", kFeedbackPath); }

  TestClock clock{QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::UTC)};
  QTemporaryDir pictures;
  QTemporaryDir saves;
  std::unique_ptr<PhotoLibrary> library;
  FakeFileDialogs dialogs;
};

}  // namespace vorlix::test
