#pragma once
// The chat page of the demo account with the composer's file dialogs scripted and the provider
// logos served by the stand-in, plus the helpers to click through the composer's sheets.

#include <QAbstractButton>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_model_picker.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {

class ComposerTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    if (HasFatalFailure()) return;
    ChatSendShortcut::instance().resetForTesting(&shortcutStore);
    ASSERT_TRUE(files.isValid());
  }

  ChatPageOptions options() override {
    ChatPageOptions o = ChatPageTest::options();
    o.fileDialogs = &dialogs;
    o.providerLogos.baseUrl = iconBase();
    return o;
  }
  QString iconBase() const { return env.platform.baseUrl().toString() + QStringLiteral("/icons/"); }

  // A page whose history and models are in.
  ChatPage* readyPage(std::optional<QString> sessionId = std::nullopt) {
    ChatPage* page = openPage(std::move(sessionId));
    EXPECT_TRUE(waitUntil([page] { return page->modelsRequested() && !page->isLoadingModels() && !page->isLoadingMessages(); }));
    return page;
  }

  // A file of `size` bytes in the test's folder; a PNG when the name ends with ".png".
  QString makeFile(const QString& name, qint64 size = 0) {
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    if (name.endsWith(QLatin1String(".png"))) {
      QImage image(40, 20, QImage::Format_RGB32);
      image.fill(Qt::red);
      image.save(&file, "PNG");
    } else {
      file.resize(size);
    }
    return path;
  }

  void click(QWidget* widget, drive::Where where = drive::Where::current()) {
    ASSERT_NE(widget, nullptr);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
    pumpEvents(10);
  }
  template <typename T>
  T* shown(const QString& name = {}) {
    T* found = nullptr;
    waitUntil([&] {
      found = nullptr;
      for (T* candidate : window->findChildren<T*>(name)) {
        if (candidate->isVisible()) found = candidate;
      }
      return found != nullptr;
    });
    return found;
  }
  // Opens the "Add content" sheet.
  AttachmentSheet* openSheet(ChatPage* page) {
    click(page->composer()->attachButton());
    return shown<AttachmentSheet>();
  }
  // Picks `path` through the sheet's row (image or file) and waits for the page to settle.
  void attachThroughSheet(ChatPage* page, bool image, const QString& path) {
    AttachmentSheet* sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    dialogs.pickNext(path);
    const qsizetype asked = dialogs.asked.size();
    click(image ? static_cast<QWidget*>(sheet->imageRow()) : sheet->fileRow());
    ASSERT_TRUE(waitUntil([&] { return dialogs.asked.size() > asked; }));
    pumpEvents(30);
  }
  QList<AttachmentChip*> chips(ChatPage* page) const {
    QList<AttachmentChip*> out;
    for (AttachmentChip* chip : page->composer()->attachmentRow()->findChildren<AttachmentChip*>()) {
      if (chip->parent() == page->composer()->attachmentRow()) out.append(chip);
    }
    return out;
  }
  static QString composerText(ChatPage* page) { return page->composer()->composer()->toPlainText(); }

  FakeFileDialogs dialogs;
  QTemporaryDir files;
  MemoryPreferences shortcutStore;
};

}  // namespace vorlix::test
