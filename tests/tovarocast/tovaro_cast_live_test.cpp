// The characters stage in a window as a person uses it: a live switch of language reaches the
// workspace and the image library at once, and a pick in the library keeps the card where the
// person scrolled it.
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "tests/support/widget_churn.h"
#include "tests/tovarocast/tovaro_cast_fixture.h"

namespace vorlix::test {
namespace {

class TovaroCastLiveTest : public TovaroCastTest {
 protected:
  void TearDown() override {
    page = nullptr;
    shell.reset();
    TovaroCastTest::TearDown();
  }

  // The demo cast's workspace in a window of its own, at the characters stage on Mei's card.
  void showStage() {
    cast = seedDemoTovaroCast(env.platform.state(), org);
    shell = std::make_unique<QWidget>();
    shell->resize(1300, 760);
    scope = new AppStringsScope(shell.get(), englishStrings);
    auto* layout = new QVBoxLayout(shell.get());
    layout->setContentsMargins(0, 0, 0, 0);
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    page = new TovaroWorkspacePage(await(service->project(org, cast.projectId)), await(service->session(org)),
                                   *service, *env.session, environment, shell.get());
    layout->addWidget(page);
    shell->show();
    shell->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
    idle(page->state());
    press(steady<QPushButton>(page, QStringLiteral("tovaro-nav-stage-1")));
    ASSERT_TRUE(waitUntil([&] { return shownNamed(QStringLiteral("tovaro-library-title")) != nullptr; }));
  }

  QWidget* shownNamed(const QString& name) const {
    for (QWidget* w : page->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QString shownText(const QString& name) const {
    auto* label = qobject_cast<QLabel*>(shownNamed(name));
    return label ? label->text() : QString();
  }

  std::unique_ptr<QWidget> shell;
  AppStringsScope* scope = nullptr;
  TovaroWorkspacePage* page = nullptr;
};

TEST_F(TovaroCastLiveTest, ALanguageSwitchRetranslatesTheWorkspaceAndTheLibrary) {
  showStage();
  EXPECT_EQ(shownText(QStringLiteral("tovaro-library-title")), QStringLiteral("Uploaded image library"));
  auto* step = steady<QPushButton>(page, QStringLiteral("tovaro-nav-stage-1"));
  ASSERT_NE(step, nullptr);
  EXPECT_TRUE(step->toolTip().contains(QStringLiteral("Characters")));

  scope->setStrings(chineseStrings);
  EXPECT_TRUE(waitUntil([&] { return shownText(QStringLiteral("tovaro-library-title")) == QStringLiteral("上传素材库"); }));
  auto* chinese = steady<QPushButton>(page, QStringLiteral("tovaro-nav-stage-1"));
  EXPECT_EQ(chinese, step) << "the navigation entry is kept";
  EXPECT_TRUE(step->toolTip().contains(QStringLiteral("角色与场景")));
  EXPECT_EQ(page->findChild<QToolButton*>(QStringLiteral("tovaro-refresh"))->toolTip(), QStringLiteral("刷新工作室"));

  scope->setStrings(englishStrings);
  EXPECT_TRUE(waitUntil(
      [&] { return shownText(QStringLiteral("tovaro-library-title")) == QStringLiteral("Uploaded image library"); }));
}

TEST_F(TovaroCastLiveTest, ALibraryPickKeepsTheCardsScrollPosition) {
  showStage();
  // Once the library's addresses came: their answer draws the card again.
  ASSERT_TRUE(waitUntil([&] {
    QWidget* image = shownNamed(QStringLiteral("tovaro-library-image-1"));
    return image && image->findChild<QWidget*>(QStringLiteral("tovaro-library-picture"));
  }));
  QWidget* image = shownNamed(QStringLiteral("tovaro-library-image-1"));
  ASSERT_NE(image, nullptr);
  auto* pick = named<QAbstractButton>(image, QStringLiteral("tovaro-library-cover"));
  ASSERT_NE(pick, nullptr);
  ASSERT_EQ(pick->text(), QStringLiteral("Set cover"));
  auto* pane = qobject_cast<QScrollArea*>(shownNamed(QStringLiteral("tovaro-desktop-editor")));
  ASSERT_NE(pane, nullptr);
  drive::scrollIntoView(pick);
  const int scrolled = pane->verticalScrollBar()->value();
  ASSERT_GT(scrolled, 0) << "the library sits below the card's first screen";
  press(pick);
  ASSERT_TRUE(waitUntil([&] {
    QWidget* now = shownNamed(QStringLiteral("tovaro-library-image-1"));
    auto* button = now ? named<QAbstractButton>(now, QStringLiteral("tovaro-library-cover")) : nullptr;
    return button && button->text() == QStringLiteral("Current cover");
  }));
  auto* after = qobject_cast<QScrollArea*>(shownNamed(QStringLiteral("tovaro-desktop-editor")));
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(waitUntil([&] { return after->verticalScrollBar()->value() == scrolled; }))
      << "at " << after->verticalScrollBar()->value() << ", was " << scrolled;
}

// Fast typing into the card's fields and the character's voice: every key lands, the field keeps
// the focus and the caret, the draft takes the text, and the stage makes and deletes no widget
// meanwhile (the card is not drawn again under the keys). The name also retitles the deck's entry.
TEST_F(TovaroCastLiveTest, TypingIntoTheCardKeepsEveryKeyInPlace) {
  const QString typed = QStringLiteral("abcdefghij0123456789ABCDEFGHIJ klmnopqrst 9876543210 KLMNOPQ");
  struct Case {
    const char* name;
    const char* key;
    std::function<Json(const Json& draft)> stored;  // where the draft keeps what was typed
    const char* section = nullptr;                   // opened first
  };
  const Case cases[] = {
      {"name", "asset-mei:name", [](const Json& draft) { return draft["characters"][0]["name"]; }},
      {"description", "asset-mei:description",
       [](const Json& draft) { return tovaroAssetDetails(draft, draft["characters"][0])["description"]; }},
      {"image prompt", "asset-mei:prompt",
       [](const Json& draft) { return tovaroAssetDetails(draft, draft["characters"][0])["prompt"]; }},
      {"audition text", "asset-mei:voice-text",
       [](const Json& draft) { return tovaroAssetDetails(draft, draft["characters"][0])["voice"]["text"]; },
       "tovaro-character-voice:asset-mei:toggle"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showStage();
    // Once the library's addresses came: their answer draws the card again.
    ASSERT_TRUE(waitUntil([&] {
      QWidget* image = shownNamed(QStringLiteral("tovaro-library-image-1"));
      return image && image->findChild<QWidget*>(QStringLiteral("tovaro-library-picture"));
    }));
    if (c.section) {
      auto* toggle = steady<QAbstractButton>(page, QString::fromLatin1(c.section));
      ASSERT_NE(toggle, nullptr);
      press(toggle);
    }
    QWidget* field = steady<QWidget>(page, QString::fromLatin1(c.key));
    ASSERT_NE(field, nullptr);
    typeAtEnd(field, QString());
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Delete);
    {
      WidgetChurn churn(page);
      drive::type(typed);
      QCoreApplication::processEvents();
      auto* line = qobject_cast<QLineEdit*>(field);
      auto* box = qobject_cast<QPlainTextEdit*>(field);
      EXPECT_EQ(line ? line->text() : box->toPlainText(), typed);
      EXPECT_EQ(line ? line->cursorPosition() : box->textCursor().position(), typed.size());
      EXPECT_EQ(drive::focused(), field);
      EXPECT_EQ(c.stored(page->state().draft), jsonString(typed));
      EXPECT_EQ(churn.made, 0);
      EXPECT_EQ(churn.deleted, 0);
    }
    if (QByteArray(c.name) == "name") {
      auto* entry = shownNamed(QStringLiteral("tovaro-card-0"));
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(static_cast<QPushButton*>(entry)->text(), typed);
    }
    TearDown();
  }
}

}  // namespace
}  // namespace vorlix::test
