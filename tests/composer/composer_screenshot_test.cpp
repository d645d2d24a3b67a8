#include <gtest/gtest.h>

#include "tests/composer/composer_fixture.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;

// The composer with attachments, the "Add content" sheet, the prompt dialog and the model
// sheet: for a person to look at.
class ComposerScreenshot : public test::ComposerTest {
 protected:
  void save(const QString& name) {
    pumpEvents(60);
    const QImage shot = window->grab().toImage();
    const QString path = test::artifactsDir(QStringLiteral("composer")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
  }
};

TEST_F(ComposerScreenshot, SheetsChipsAndThePill) {
  window->resize(1000, 720);
  ChatPage* page = readyPage();
  attachThroughSheet(page, true, makeFile(QStringLiteral("sunset.png")));
  attachThroughSheet(page, false, makeFile(QStringLiteral("quarterly-report.pdf"), 420000));
  ASSERT_TRUE(waitUntil([&] { return chips(page).size() == 2; }));
  save(QStringLiteral("composer-chips.png"));

  ASSERT_NE(openSheet(page), nullptr);
  save(QStringLiteral("attachment-sheet.png"));
  click(shown<QPushButton>(QStringLiteral("chat-page-summarize-content")));
  ASSERT_NE(shown<QWidget>(QStringLiteral("chat-page-prompt-dialog")), nullptr);
  save(QStringLiteral("prompt-dialog.png"));
  click(shown<QPushButton>(QStringLiteral("chat-page-close-prompt-dialog")));
  ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>(QStringLiteral("chat-page-prompt-dialog")) == nullptr; }));

  click(page->composer()->modelPicker());
  ModelPickerSheet* sheet = shown<ModelPickerSheet>();
  ASSERT_NE(sheet, nullptr);
  waitUntil([&] {
    for (ProviderGlyph* g : sheet->findChildren<ProviderGlyph*>()) {
      if (g->state() == ProviderGlyph::State::loading) return false;
    }
    return true;
  });
  save(QStringLiteral("model-sheet.png"));
}

}  // namespace
}  // namespace vorlix
