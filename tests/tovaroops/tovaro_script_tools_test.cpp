#include "app/features/studio/shared/tovaro/tovaro_authoring.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_script_import.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/app_dialog.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/tovaro/tovaro_test_json.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

using test::json;
using test::sameJson;

TEST(TovaroRememberScriptTest, KeepsEachScriptOncePerEpisodeNewestFirst) {
  test::TestClock clock(QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC));
  Json document = json(R"({"script":"x"})");
  tovaroRememberScript(document, json(R"({"number":1,"title":"One","script":"draft A"})"), clock);
  clock.advanceSeconds(60);
  tovaroRememberScript(document, json(R"({"number":1,"script":"draft A"})"), clock);
  tovaroRememberScript(document, json(R"({"number":2,"script":"draft A"})"), clock);
  tovaroRememberScript(document, json(R"({"number":1,"script":"draft B"})"), clock);
  for (const char* blank : {R"({"number":1,"script":""})", R"({"number":1,"script":" \u3000\n"})", R"({"number":1})"}) {
    tovaroRememberScript(document, json(blank), clock);
  }
  EXPECT_TRUE(sameJson(document.at("webDetails").at("scriptVersions"),
                       json(R"([{"number":1,"title":"","script":"draft B","created":"2026-05-01T08:01:00.000Z"},
                                {"number":2,"title":"","script":"draft A","created":"2026-05-01T08:01:00.000Z"},
                                {"number":1,"title":"One","script":"draft A","created":"2026-05-01T08:00:00.000Z"}])")));

  Json untouched = json(R"({"script":"x"})");
  tovaroRememberScript(untouched, json(R"({"number":1,"script":"  "})"), clock);
  EXPECT_EQ(encodeJson(untouched), R"({"script":"x"})");  // a blank script is never kept
}

class TovaroScriptToolsTest : public ::testing::Test {
 public:
  TovaroScriptTools* show(bool readOnly = false) {
    tools = new TovaroScriptTools(&document, readOnly, [this] { ++changes; }, window.home, clock);
    tools->move(20, 20);
    tools->resize(400, 60);
    tools->show();
    return tools;
  }

  // The history dialog's content, once shown.
  QWidget* dialog() const {
    for (QWidget* w : window.navigator->findChildren<QWidget*>(QStringLiteral("tovaro-script-history-dialog"))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }

  QWidget* openHistory() {
    test::drive::click(tools->historyButton());
    EXPECT_TRUE(test::waitUntil([&] { return dialog() != nullptr; }));
    return dialog();
  }

  void closeDialogWith(const char* buttonName, int index = 0) {
    const QList<QPushButton*> buttons = dialog()->findChildren<QPushButton*>(QString::fromLatin1(buttonName));
    ASSERT_GT(buttons.size(), index);
    test::drive::click(buttons[index]);
    ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  }

  test::UiTestWindow window;
  test::TestClock clock{QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC)};
  Json document = json(R"({"episodeNumber":1,"script":"Act one"})");
  TovaroScriptTools* tools = nullptr;
  int changes = 0;
};

TEST_F(TovaroScriptToolsTest, FinalizedFollowsTheScriptExactly) {
  show();
  EXPECT_TRUE(document.contains("webDetails"));  // being shown gives the document its details
  EXPECT_EQ(changes, 0);
  QPushButton* finalize = tools->finalizeButton();
  EXPECT_EQ(tools->historyButton()->text(), QStringLiteral("Script history"));
  EXPECT_EQ(finalize->text(), QStringLiteral("Finalize episode"));
  ASSERT_TRUE(finalize->isEnabled());

  test::drive::click(finalize);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(sameJson(document.at("webDetails").at("finalizedScripts"),
                       json(R"({"1":{"script":"Act one","created":"2026-05-01T08:00:00.000Z"}})")));
  EXPECT_EQ(finalize->text(), QStringLiteral("Finalized"));
  EXPECT_FALSE(finalize->isEnabled());

  document["script"] = "Act one.";  // the author types one character
  tools->refresh();
  EXPECT_EQ(finalize->text(), QStringLiteral("Finalize episode"));
  EXPECT_TRUE(finalize->isEnabled());
  document["script"] = "Act one";  // and undoes it
  tools->refresh();
  EXPECT_EQ(finalize->text(), QStringLiteral("Finalized"));
  EXPECT_FALSE(finalize->isEnabled());

  document["script"] = " ";
  tools->refresh();
  EXPECT_FALSE(finalize->isEnabled());
  tools->setReadOnly(true);
  document["script"] = "Act two";
  tools->refresh();
  EXPECT_FALSE(finalize->isEnabled());
  EXPECT_FALSE(tools->historyButton()->isEnabled());
}

TEST_F(TovaroScriptToolsTest, RestoringAVersionKeepsTheReplacedScriptFirst) {
  document["webDetails"]["scriptVersions"] =
      json(R"([{"number":2,"title":"","script":"other episode","created":"c0"},
               {"number":1,"title":"","script":"Earlier draft","created":"2026-04-30T10:00:00.000Z"}])");
  show();
  QWidget* shown = openHistory();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("tovaro-script-history-title"))->text(),
            QStringLiteral("Script history"));
  const QList<QLabel*> scripts = shown->findChildren<QLabel*>(QStringLiteral("tovaro-script-history-script"));
  ASSERT_EQ(scripts.size(), 1);  // only the current episode's
  EXPECT_EQ(scripts[0]->text(), QStringLiteral("Earlier draft"));
  EXPECT_TRUE(scripts[0]->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("tovaro-script-history-created"))->text(),
            QStringLiteral("2026-04-30T10:00:00.000Z"));

  closeDialogWith("tovaro-script-history-restore");
  ASSERT_TRUE(test::waitUntil([&] { return changes == 1; }));
  EXPECT_EQ(document.at("script"), "Earlier draft");
  const Json& versions = document.at("webDetails").at("scriptVersions");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_TRUE(sameJson(versions[0], json(R"({"number":1,"title":"","script":"Act one",
                                              "created":"2026-05-01T08:00:00.000Z"})")));

  // The restore itself can be undone from the history.
  openHistory();
  EXPECT_EQ(dialog()->findChildren<QLabel*>(QStringLiteral("tovaro-script-history-script"))[0]->text(),
            QStringLiteral("Act one"));
  closeDialogWith("tovaro-script-history-cancel");
  test::pumpEvents(50);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(document.at("script"), "Earlier draft");
}

TEST_F(TovaroScriptToolsTest, AnEmptyHistorySaysSo) {
  new AppStringsScope(window.window.get(), chineseStrings);
  show();
  EXPECT_EQ(tools->historyButton()->text(), QStringLiteral("剧本历史"));
  EXPECT_EQ(tools->finalizeButton()->text(), QStringLiteral("定稿当前集"));
  openHistory();
  EXPECT_EQ(dialog()->findChild<QLabel*>(QStringLiteral("tovaro-script-history-empty"))->text(),
            QStringLiteral("暂无历史版本"));
  EXPECT_EQ(dialog()->findChild<QPushButton*>(QStringLiteral("tovaro-script-history-cancel"))->text(),
            QStringLiteral("取消"));
  closeDialogWith("tovaro-script-history-cancel");
}

TEST_F(TovaroScriptToolsTest, AChoiceMadeAfterTheEpisodeOrTheViewChangedDoesNothing) {
  const Json history = json(R"([{"number":2,"title":"","script":"Two, earlier","created":"c"},
                                {"number":3,"title":"","script":"Three, earlier","created":"c"}])");
  const struct {
    const char* name;
    std::function<void(TovaroScriptToolsTest&)> meanwhile;
  } cases[] = {
      {"episode switched", [](TovaroScriptToolsTest& t) {
         t.document["episodeNumber"] = 3;
         t.document["script"] = "Three";
       }},
      {"blocked", [](TovaroScriptToolsTest& t) { t.tools->setReadOnly(true); }},
      {"another document", [](TovaroScriptToolsTest& t) {
         static Json other = json(R"({"episodeNumber":2,"script":"x"})");
         t.tools->setDocument(&other);
       }},
  };
  for (const auto& c : cases) {
    document = json(R"({"episodeNumber":2,"script":"Two"})");
    document["webDetails"]["scriptVersions"] = history;
    changes = 0;
    show();
    openHistory();
    c.meanwhile(*this);
    const QString before = encodeJson(document);
    closeDialogWith("tovaro-script-history-restore");
    test::pumpEvents(50);
    EXPECT_EQ(changes, 0) << c.name;
    EXPECT_EQ(encodeJson(document), before) << c.name;
    delete tools;
  }
}

TEST_F(TovaroScriptToolsTest, AViewGoneBeforeTheChoiceChangesNothing) {
  document["webDetails"]["scriptVersions"] = json(R"([{"number":1,"title":"","script":"Old","created":"c"}])");
  show();
  openHistory();
  QPushButton* restore = dialog()->findChild<QPushButton*>(QStringLiteral("tovaro-script-history-restore"));
  delete tools;
  test::drive::click(restore);
  ASSERT_TRUE(test::waitUntil([&] { return dialog() == nullptr; }));
  test::pumpEvents(50);
  EXPECT_EQ(document.at("script"), "Act one");
  EXPECT_EQ(changes, 0);
}

// ---- picking a script file ----

class TovaroPickScriptTest : public ::testing::Test {
 protected:
  QString write(const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("script-%1.txt").arg(++files));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  std::optional<QString> pick(std::optional<QString> path) {
    TovaroFilePicker picker = [this, path](QWidget*, QString filter) -> QCoro::Task<std::optional<QString>> {
      filters.append(filter);
      co_return path;
    };
    return test::await(pickTovaroScript(nullptr, picker));
  }

  QString failure(const QString& path) {
    try {
      pick(path);
    } catch (const FormatException& e) {
      return e.message();
    }
    return QString();
  }

  QTemporaryDir dir;
  int files = 0;
  QStringList filters;
};

TEST_F(TovaroPickScriptTest, ReturnsTheTextOfASmallUtf8File) {
  const QString text = QStringLiteral("第1集\nLin: 你好");
  EXPECT_EQ(pick(write(text.toUtf8())), text);
  EXPECT_EQ(filters, QStringList{QStringLiteral("Script (*.txt *.md)")});
  EXPECT_EQ(pick(std::nullopt), std::nullopt);  // cancelled

  const QString longest(40000, u'字');  // 120,000 bytes, 40,000 characters
  EXPECT_EQ(pick(write(longest.toUtf8())), longest);
}

TEST_F(TovaroPickScriptTest, RefusesLargeFilesAndLongTexts) {
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"150,001 bytes", QByteArray(150001, 'a')},
      {"150,000 bytes of Chinese", QString(50000, u'字').toUtf8()},
      {"40,001 characters", QString(40001, u'字').toUtf8()},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(write(c.bytes)), QStringLiteral("import_too_large")) << c.name;
  const TovaroStrings english(englishStrings);
  EXPECT_EQ(english.tovaroError(FormatException(QStringLiteral("import_too_large"))),
            QStringLiteral("Scripts may contain up to 150 KB and 40,000 characters."));
}

TEST_F(TovaroPickScriptTest, BytesThatAreNotUtf8AreRefusedWithTheGeneralMessage) {
  const QString message = failure(write(QByteArray("Act \xff\xfe one")));
  EXPECT_FALSE(message.isEmpty());
  EXPECT_NE(message, QStringLiteral("import_too_large"));
  const TovaroStrings english(englishStrings);
  EXPECT_EQ(english.tovaroError(FormatException(message)),
            english.tovaroError(FormatException(QStringLiteral("no rule for this"))));
}

}  // namespace
}  // namespace vorlix
