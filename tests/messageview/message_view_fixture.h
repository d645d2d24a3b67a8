#pragma once

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/cache/image_file_cache.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_models.h"
#include "app/features/chat/message_bubble.h"
#include "app/platform/reduced_motion.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// A message as the chat page holds one.
inline ChatMessage chatMessage(const QString& id, ChatMessageRole role, const QString& content,
                               bool streaming = false) {
  ChatMessage m;
  m.id = id;
  m.role = role;
  m.content = content;
  m.createdAt = QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC);
  m.isStreaming = streaming;
  return m;
}

inline ChatMessage assistantMessage(const QString& content, bool streaming = false,
                                    const QString& id = QStringLiteral("a1")) {
  return chatMessage(id, ChatMessageRole::assistant, content, streaming);
}

inline ChatMessage userMessage(const QString& content, const QString& id = QStringLiteral("u1")) {
  return chatMessage(id, ChatMessageRole::user, content);
}

// Content parts holding one image part per URL.
inline Json imageParts(const QStringList& urls) {
  Json parts = Json::array();
  for (const QString& url : urls) parts.push_back({{"type", "image"}, {"url", url.toStdString()}});
  return parts;
}

// A shown window with the theme, the strings and the animation setting around a column that
// holds what a test puts in it; a stand-in platform serves images into a fresh cache.
struct MessageViewWindow {
  explicit MessageViewWindow(const AppStrings& table = englishStrings, Brightness brightness = Brightness::light,
                             QSize size = QSize(760, 900))
      : theme(brightness, 0) {
    EXPECT_TRUE(cacheRoot.isValid());
    EXPECT_TRUE(platform.start());
    const QString root = cacheRoot.path();
    cache = std::make_unique<ImageFileCache>([root] { return root; });
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme.provide(window.get());
    scope = new AppStringsScope(window.get(), table);
    motion.provide(window.get());
    column = new QVBoxLayout(window.get());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addStretch(1);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }
  ~MessageViewWindow() {
    window.reset();
    theme.uninstall();
  }

  QString imageUrl(const QString& path) const { return platform.url(path).toString(); }

  MessageBubbleEnvironment environment() {
    MessageBubbleEnvironment env;
    env.clipboard = &clipboard;
    env.imageCache = cache.get();
    env.clock = &clock;
    return env;
  }

  // Adds a widget above the stretch at the end and lets the layout settle.
  template <typename W>
  W* add(W* widget) {
    column->insertWidget(column->count() - 1, widget);
    settle();
    return widget;
  }

  MessageBubble* addBubble(MessageBubbleInputs inputs) {
    return add(new MessageBubble(std::move(inputs), environment()));
  }

  static void settle() { pumpEvents(30); }

  // Clicks the widget (its visible middle unless `at` is given), as a pointer does.
  void click(QWidget* widget, std::optional<QPoint> at = std::nullopt, drive::Where where = drive::Where::current()) const {
    ASSERT_NE(widget, nullptr);
    drive::click(widget, at, {}, Qt::LeftButton, where);
    settle();
  }

  QTemporaryDir cacheRoot;
  StandInPlatform platform;
  std::unique_ptr<ImageFileCache> cache;
  ThemeController theme;
  ReducedMotion motion{false};
  std::unique_ptr<QWidget> window;
  AppStringsScope* scope = nullptr;
  QVBoxLayout* column = nullptr;
  FakeClipboard clipboard;
  TestClock clock;
};

// The texts a person sees in a widget: every shown label and button text, in tree order.
inline QStringList shownTexts(const QWidget* root) {
  QStringList out;
  for (const QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
      if (!label->text().isEmpty()) out.append(label->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
      if (!button->text().isEmpty()) out.append(button->text());
    }
  }
  return out;
}

}  // namespace vorlix::test
