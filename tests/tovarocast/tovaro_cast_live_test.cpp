// The characters stage in a window as a person uses it: a live switch of language reaches the
// workspace and the image library at once, a pick in the library keeps the card where the
// person scrolled it, and a save and a job of the cast leave the card's widgets in place.
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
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
  // The shown card of Mei.
  QWidget* meiCard() const { return shownNamed(QStringLiteral("tovaro-asset-card-asset-mei")); }

  // Once the library's addresses came and drew its pictures.
  void waitForPictures() {
    ASSERT_TRUE(waitUntil([&] {
      QWidget* image = shownNamed(QStringLiteral("tovaro-library-image-1"));
      return image && image->findChild<QWidget*>(QStringLiteral("tovaro-library-picture")) &&
             image->findChild<QWidget*>(QStringLiteral("tovaro-library-picture"))->isVisible();
    }));
  }

  // Every widget of the card, to see afterwards that none of them went.
  static QList<QPointer<QWidget>> everyWidget(QWidget* root) {
    QList<QPointer<QWidget>> out{root};
    for (QWidget* w : root->findChildren<QWidget*>()) out << w;
    return out;
  }
  static int gone(const QList<QPointer<QWidget>>& widgets) {
    return int(std::count_if(widgets.begin(), widgets.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }));
  }

  // The silk robe chosen in the costume picker of the shown card, as a person picks it.
  void chooseSilkRobe() {
    auto* picker = steady<ModalSelectField>(meiCard(), QStringLiteral("tovaro-costume-picker"));
    ASSERT_NE(picker, nullptr);
    press(picker);
    drive::waitUntil([&] { return picker->isMenuOpen(); }, QStringLiteral("the costume menu"));
    for (QAbstractButton* item : picker->menuItems()) {
      if (item->text() == QStringLiteral("Silk robe")) {
        press(item);
        ASSERT_TRUE(waitUntil([&] { return shownNamed(QStringLiteral("tovaro-costume-editor")) != nullptr; }));
        return;
      }
    }
    FAIL() << "no Silk robe in the costume menu";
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
  waitForPictures();
  QWidget* card = meiCard();
  ASSERT_NE(card, nullptr);
  const QList<QPointer<QWidget>> before = everyWidget(card);
  WidgetChurn churn(card);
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
  EXPECT_EQ(after, pane) << "the same pane";
  EXPECT_EQ(gone(before), 0) << "the card is updated in place";
  EXPECT_EQ(churn.made, 0);
  EXPECT_EQ(pick->text(), QStringLiteral("Current cover")) << "the same button";
  auto* first = named<QAbstractButton>(shownNamed(QStringLiteral("tovaro-library-image-0")),
                                       QStringLiteral("tovaro-library-cover"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), QStringLiteral("Set cover")) << "the old cover is one no more";
}

// While the description of Mei is typed into, a save the person asked for completes, and a
// costume reference the person asks for goes from queued to running to completed by polls. The
// card makes and deletes no widget while the save is out and the keys land with the focus and
// caret; the job locks the shared cast while it runs, the field keeps its text and caret, and
// takes keys again afterwards. The character tools show the new candidate from the first poll
// on and its status of each poll; none of the card's first widgets goes.
TEST_F(TovaroCastLiveTest, ASaveAndAJobOfTheCastLeaveTheCardInPlace) {
  const QString typed = QStringLiteral("abcdefghij0123456789ABCDEFGHIJ klmnopqrst");
  showStage();
  waitForPictures();
  press(steady<QAbstractButton>(page, QStringLiteral("tovaro-costume-tools:asset-mei:toggle")));
  chooseSilkRobe();
  QWidget* card = meiCard();
  ASSERT_NE(card, nullptr);
  QPointer<QWidget> field = steady<QWidget>(card, QStringLiteral("asset-mei:description"));
  ASSERT_NE(field, nullptr);
  typeAtEnd(field, QString());
  drive::keys(QStringLiteral("Ctrl+A"));
  drive::key(Qt::Key_Delete);
  const auto text = [&] {
    auto* box = qobject_cast<QPlainTextEdit*>(field.data());
    return box ? box->toPlainText() : QString();
  };
  const auto caret = [&] {
    auto* box = qobject_cast<QPlainTextEdit*>(field.data());
    return box ? box->textCursor().position() : -1;
  };
  const auto stored = [&] {
    const Json& draft = page->state().draft;
    return tovaroAssetDetails(draft, draft["characters"][0])["description"];
  };
  const QList<QPointer<QWidget>> before = everyWidget(card);

  // 1. A save, slowed so keys go in while it is out.
  {
    WidgetChurn churn(card);
    drive::type(typed.left(10));
    server().injectFault("PUT", web(cast.projectId), StandInFault::delay(400, 1));
    const int saves = server().countOf("PUT", web(cast.projectId));
    drive::keys(QStringLiteral("Ctrl+S"));
    ASSERT_TRUE(page->state().busy) << "the save runs";
    drive::type(typed.mid(10, 10));
    EXPECT_EQ(drive::focused(), field) << "while saving";
    drive::waitUntil([&] { return !page->state().busy; }, QStringLiteral("the save ends"));
    EXPECT_EQ(server().countOf("PUT", web(cast.projectId)), saves + 1);
    drive::type(typed.mid(20, 5));
    EXPECT_EQ(text(), typed.left(25));
    EXPECT_EQ(caret(), 25);
    EXPECT_EQ(drive::focused(), field);
    EXPECT_EQ(stored(), jsonString(typed.left(25))) << "the keys typed during the save stay";
    EXPECT_EQ(churn.made, 0);
    EXPECT_EQ(churn.deleted, 0);
  }

  // 2. A costume reference, asked for by its button, runs and ends by polls.
  auto* ask = steady<QAbstractButton>(card, QStringLiteral("tovaro-generate-costume-reference"));
  ASSERT_NE(ask, nullptr);
  ASSERT_TRUE(ask->isEnabled());
  StandInTovaroProject& project = serverProject(cast.projectId);
  const size_t jobsBefore = project.jobs.size();
  // The question of what it costs, answered yes (the page stands in no navigator for its dialog).
  int asked = 0;
  page->state().setConfirmer([&asked](QString, QString, QString) -> QCoro::Task<bool> {
    ++asked;
    co_return true;
  });
  press(ask);
  ASSERT_TRUE(waitUntil([&] { return asked == 1; })) << "the request is confirmed";
  ASSERT_TRUE(waitUntil([&] { return project.jobs.size() > jobsBefore; })) << "the request is made";
  ASSERT_TRUE(waitUntil([&] { return page->state().pollArmed() && !page->state().busy; }));
  const QString jobId = QString::fromStdString(project.jobs.back()["id"].get<std::string>());
  const TovaroStrings english(englishStrings);
  QPointer<QWidget> candidate;
  for (const char* status : {"queued", "running", "succeeded"}) {
    SCOPED_TRACE(status);
    StandInJson& job = *project.job(jobId);
    job["status"] = status;
    if (QByteArray(status) == "succeeded") job["result"] = {{"url", "/images/solid/320x240-8844aa.png"}};
    if (page->state().pollArmed()) ASSERT_TRUE(page->state().firePoll());
    drive::waitUntil([&] { return !page->state().loading; }, QStringLiteral("the poll ends"));
    if (!candidate) candidate = shownNamed(QStringLiteral("tovaro-candidate-") + jobId);
    ASSERT_NE(candidate, nullptr) << "the new candidate shows";
    EXPECT_EQ(shownNamed(QStringLiteral("tovaro-candidate-") + jobId), candidate) << "kept by its job";
    auto* label = named<QLabel>(candidate, QStringLiteral("tovaro-candidate-status"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(waitUntil([&] { return label->text() == english.tovaroStatus(QString::fromLatin1(status)); }))
        << label->text().toStdString();
    EXPECT_EQ(steady<QWidget>(card, QStringLiteral("asset-mei:description")), field) << "the same field";
    EXPECT_EQ(field->isEnabled(), QByteArray(status) == "succeeded") << "the running job locks the cast";
    EXPECT_EQ(text(), typed.left(25));
    EXPECT_EQ(caret(), 25);
  }
  auto* preview = named<QWidget>(candidate, QStringLiteral("tovaro-candidate-preview"));
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible()) << "a completed candidate can be previewed";
  typeAtEnd(field, QString());
  drive::type(typed.mid(25));
  EXPECT_EQ(text(), typed);
  EXPECT_EQ(caret(), typed.size());
  EXPECT_EQ(drive::focused(), field);
  EXPECT_EQ(stored(), jsonString(typed));
  EXPECT_EQ(meiCard(), card);
  EXPECT_EQ(gone(before), 0) << "none of the card's widgets went";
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
