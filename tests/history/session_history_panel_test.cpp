#include "app/features/shell/session_history_panel.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "app/core/text/app_strings.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// Runs the test in a time zone of its own, then puts the old one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      qputenv("TZ", old_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  QByteArray old_;
};

QDateTime local(int year, int month, int day, int hour, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

AssistantSessionSummary chat(const QString& id, const QString& title, const QDateTime& updatedAt,
                             const QString& preview = {}) {
  return AssistantSessionSummary{id, title, updatedAt.toUTC(), preview};
}

class SessionHistoryPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel = std::make_unique<SessionHistoryPanel>(&clock);
    panel->resize(300, 600);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }

  QListView* list() const { return panel->findChild<QListView*>(QStringLiteral("session-history-list")); }
  QLineEdit* search() const { return panel->findChild<QLineEdit*>(QStringLiteral("app-drawer-search")); }
  QLabel* message() const { return panel->findChild<QLabel*>(QStringLiteral("session-history-message")); }
  bool spinnerShown() const {
    return panel->findChild<QWidget*>(QStringLiteral("session-history-spinner"))->isVisible();
  }

  // What the list shows, top to bottom: "# heading", "title", or "[title]" for the selected row.
  QStringList shown() const {
    QStringList rows;
    if (!list()->isVisible()) return rows;
    QAbstractItemModel* model = list()->model();
    for (int i = 0; i < model->rowCount(); ++i) {
      const QModelIndex index = model->index(i, 0);
      const QString text = index.data().toString();
      if (!(model->flags(index) & Qt::ItemIsEnabled)) {
        rows.append(QStringLiteral("# ") + text);
      } else if (list()->selectionModel()->isSelected(index)) {
        rows.append(QLatin1Char('[') + text + QLatin1Char(']'));
      } else {
        rows.append(text);
      }
    }
    return rows;
  }

  void clickRow(const QString& title) {
    QAbstractItemModel* model = list()->model();
    for (int i = 0; i < model->rowCount(); ++i) {
      const QModelIndex index = model->index(i, 0);
      if (index.data().toString() != title) continue;
      drive::click(list()->viewport(), list()->visualRect(index).center());
      return;
    }
    ADD_FAILURE() << "no row " << title.toStdString();
  }

  test::TestClock clock;
  std::unique_ptr<SessionHistoryPanel> panel;
};

TEST_F(SessionHistoryPanelTest, GroupsUnderDateHeadingsInFirstAppearanceOrder) {
  clock.set(local(2026, 1, 15, 9).toUTC());
  panel->setContent({chat("a", "Today one", local(2026, 1, 15, 8)), chat("b", "Yesterday one", local(2026, 1, 14, 23, 59)),
                     chat("c", "Today again", local(2026, 1, 15, 0, 1)), chat("d", "Two days", local(2026, 1, 13, 12)),
                     chat("e", "Tomorrow", local(2026, 1, 16, 7)), chat("f", "Long ago", local(987, 3, 4, 12))},
                    false, std::nullopt, std::nullopt);
  EXPECT_EQ(shown(), QStringList({"# Today", "Today one", "Today again", "# Yesterday", "Yesterday one",
                                  "# 2026-01-13", "Two days", "# 2026-01-16", "Tomorrow", "# 0987-03-04", "Long ago"}));
}

TEST_F(SessionHistoryPanelTest, HeadingsFollowCalendarDatesAcrossDaylightSavingChanges) {
  ScopedTimeZone berlin("Europe/Berlin");
  ASSERT_EQ(local(2026, 3, 29, 1).offsetFromUtc(), 3600);
  ASSERT_EQ(local(2026, 3, 29, 12).offsetFromUtc(), 7200);
  struct Case {
    QDateTime now;
    QStringList expected;
  };
  // Spring forward on 29 March 2026 (a 23-hour day) and fall back on 25 October (25 hours).
  const Case cases[] = {
      {local(2026, 3, 30, 0, 30), {"# Today", "Just now", "# Yesterday", "Late on the short day", "Early on the short day",
                                   "# 2026-03-28", "Two days ago"}},
      {local(2026, 3, 30, 23, 30), {"# Today", "Just now", "# Yesterday", "Late on the short day", "Early on the short day",
                                    "# 2026-03-28", "Two days ago"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.toString(Qt::ISODate).toStdString());
    clock.set(c.now.toUTC());
    panel->setContent({chat("now", "Just now", c.now.addSecs(-60)),
                       chat("late", "Late on the short day", local(2026, 3, 29, 23, 50)),
                       chat("early", "Early on the short day", local(2026, 3, 29, 0, 10)),
                       chat("two", "Two days ago", local(2026, 3, 28, 0, 10))},
                      false, std::nullopt, std::nullopt);
    EXPECT_EQ(shown(), c.expected);
  }

  clock.set(local(2026, 10, 26, 0, 30).toUTC());
  panel->setContent({chat("long", "On the long day", local(2026, 10, 25, 0, 10)),
                     chat("before", "Before it", local(2026, 10, 24, 23, 50))},
                    false, std::nullopt, std::nullopt);
  EXPECT_EQ(shown(), QStringList({"# Yesterday", "On the long day", "# 2026-10-24", "Before it"}));
}

TEST_F(SessionHistoryPanelTest, SearchMatchesTitlesAndPreviewsInAnyCase) {
  clock.set(local(2026, 1, 15, 9).toUTC());
  panel->setContent({chat("a", "Trip to Oslo", local(2026, 1, 15, 8)), chat("b", "Recipes", local(2026, 1, 15, 7), "a road trip menu"),
                     chat("c", "Taxes", local(2026, 1, 14, 7))},
                    false, std::nullopt, std::nullopt);
  ASSERT_TRUE(search()->isVisible());
  EXPECT_EQ(search()->placeholderText(), "Search chats");

  drive::clickAndType(search(), "TRIP");
  EXPECT_EQ(shown(), QStringList({"# Today", "Trip to Oslo", "Recipes"}));

  drive::replaceText(search(), "   ");
  EXPECT_EQ(panel->query(), "");
  EXPECT_EQ(shown().size(), 5);

  drive::replaceText(search(), "zebra");
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_TRUE(message()->isVisible());
  EXPECT_EQ(message()->text(), "No matching chats");
}

TEST_F(SessionHistoryPanelTest, SearchIsShownWhileThereAreChatsAndClearedWhenTheListEmpties) {
  panel->setContent({}, false, std::nullopt, std::nullopt);
  EXPECT_FALSE(search()->isVisible());
  EXPECT_EQ(message()->text(), "No chats yet");

  const QList<AssistantSessionSummary> chats = {chat("a", "Alpha", clock.now()), chat("b", "Beta", clock.now())};
  panel->setContent(chats, false, std::nullopt, std::nullopt);
  ASSERT_TRUE(search()->isVisible());
  drive::clickAndType(search(), "alp");
  EXPECT_EQ(shown(), QStringList({"# Today", "Alpha"}));

  // A reload that still has chats keeps the search.
  panel->setContent(chats, false, std::nullopt, std::nullopt);
  EXPECT_EQ(search()->text(), "alp");
  EXPECT_EQ(shown(), QStringList({"# Today", "Alpha"}));

  // Sign-out or another organisation: the list empties and the search goes with it.
  panel->setContent({}, false, std::nullopt, std::nullopt);
  EXPECT_FALSE(search()->isVisible());
  EXPECT_EQ(search()->text(), "");
  EXPECT_EQ(panel->query(), "");
  panel->setContent(chats, false, std::nullopt, std::nullopt);
  EXPECT_EQ(shown(), QStringList({"# Today", "Alpha", "Beta"}));
}

TEST_F(SessionHistoryPanelTest, SpinnerErrorAndEmptyTexts) {
  panel->setContent({}, true, QStringLiteral("ignored while loading"), std::nullopt);
  EXPECT_TRUE(spinnerShown());
  EXPECT_FALSE(message()->isVisible());

  panel->setContent({}, false, QStringLiteral("Server unavailable"), std::nullopt);
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(message()->isVisible());
  EXPECT_EQ(message()->text(), "Server unavailable");

  panel->setContent({}, false, std::nullopt, std::nullopt);
  EXPECT_EQ(message()->text(), "No chats yet");
}

TEST_F(SessionHistoryPanelTest, OnlyTheShownConversationIsSelectedAndATapOpensOne) {
  const QList<AssistantSessionSummary> chats = {chat("a", "Alpha", clock.now()), chat("b", "Beta", clock.now()),
                                                chat("c", "Gamma", clock.now().addDays(-1))};
  panel->setContent(chats, false, std::nullopt, QStringLiteral("b"));
  EXPECT_EQ(shown(), QStringList({"# Today", "Alpha", "[Beta]", "# Yesterday", "Gamma"}));
  panel->grab().save(test::artifactsDir(QStringLiteral("history")).filePath(QStringLiteral("session_history_panel.png")));
  panel->setSelectedSessionId(std::nullopt);
  EXPECT_EQ(shown(), QStringList({"# Today", "Alpha", "Beta", "# Yesterday", "Gamma"}));

  QSignalSpy selected(panel.get(), &SessionHistoryPanel::sessionSelected);
  clickRow(QStringLiteral("Gamma"));
  clickRow(QStringLiteral("Today"));  // a heading opens nothing
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.at(0).at(0).value<AssistantSessionSummary>().id, "c");
  // The panel only reports the choice; the owner decides what is shown.
  EXPECT_EQ(shown(), QStringList({"# Today", "Alpha", "Beta", "# Yesterday", "Gamma"}));

  // The keyboard: up from "Gamma" past the "Yesterday" heading to "Alpha", then Enter.
  drive::tabTo(list());
  ASSERT_EQ(list()->currentIndex().row(), 4);
  drive::key(Qt::Key_Up);
  drive::key(Qt::Key_Up);
  ASSERT_EQ(list()->currentIndex().row(), 1);
  drive::key(Qt::Key_Return);
  ASSERT_EQ(selected.size(), 2);
  EXPECT_EQ(selected.at(1).at(0).value<AssistantSessionSummary>().id, "a");
}

TEST_F(SessionHistoryPanelTest, ChineseTexts) {
  // A change of language while the panel is shown re-reads every text.
  auto* scope = new AppStringsScope(panel.get(), englishStrings);
  scope->setStrings(chineseStrings);
  QCoreApplication::sendPostedEvents();
  panel->setContent({chat("a", "Alpha", clock.now()), chat("b", "Beta", clock.now().addDays(-1))}, false,
                    std::nullopt, std::nullopt);
  EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("session-history-heading"))->text(), "对话历史");
  EXPECT_EQ(search()->placeholderText(), "搜索对话");
  EXPECT_EQ(shown(), QStringList({"# 今天", "Alpha", "# 昨天", "Beta"}));
  drive::clickAndType(search(), "zzz");
  EXPECT_EQ(message()->text(), "没有找到匹配的对话");
}

// A reload of the list (the same conversations, a renamed one, one more on top) keeps the row
// under the keyboard and where the list was scrolled to.
TEST_F(SessionHistoryPanelTest, AReloadKeepsTheScrollPositionAndTheCurrentRow) {
  QList<AssistantSessionSummary> chats;
  for (int i = 0; i < 60; ++i) chats.append(chat(QStringLiteral("c%1").arg(i), QStringLiteral("Chat %1").arg(i), clock.now()));
  panel->setContent(chats, false, std::nullopt, std::nullopt);
  ASSERT_GT(list()->verticalScrollBar()->maximum(), 0);
  drive::wheel(list()->viewport(), -3);
  ASSERT_TRUE(test::waitUntil([&] { return list()->verticalScrollBar()->value() > 0; }));
  const int scrolled = list()->verticalScrollBar()->value();
  // A row made current by a click, as a person picks one.
  QSignalSpy selected(panel.get(), &SessionHistoryPanel::sessionSelected);
  const QModelIndex row = list()->indexAt(QPoint(20, list()->viewport()->height() / 2));
  ASSERT_TRUE(row.isValid());
  drive::click(list()->viewport(), list()->visualRect(row).center());
  ASSERT_EQ(selected.size(), 1);
  const QString current = list()->currentIndex().data().toString();

  struct Reload {
    const char* what;
    std::function<void(QList<AssistantSessionSummary>&)> change;
  };
  const Reload reloads[] = {
      {"the same list", [](QList<AssistantSessionSummary>&) {}},
      {"a far row renamed", [](QList<AssistantSessionSummary>& l) { l[59].title = QStringLiteral("Renamed"); }},
      {"a row added at the end", [this](QList<AssistantSessionSummary>& l) {
         l.append(chat(QStringLiteral("new"), QStringLiteral("New chat"), clock.now()));
       }},
  };
  for (const Reload& reload : reloads) {
    SCOPED_TRACE(reload.what);
    reload.change(chats);
    panel->setContent(chats, false, std::nullopt, std::nullopt);
    EXPECT_EQ(list()->verticalScrollBar()->value(), scrolled);
    EXPECT_EQ(list()->currentIndex().data().toString(), current);
  }
}

}  // namespace
}  // namespace vorlix
