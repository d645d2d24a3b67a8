// Rows kept in step with item keys: updated in place, moved, added and removed, never taking
// away what a person is using.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <map>
#include <memory>

#include "app/platform/keyed_rows.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// A scrolling list of line edits, one per key, each showing its key and the list's version.
struct RowsWindow {
  RowsWindow() {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    auto* outer = new QVBoxLayout(window.get());
    area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* content = new QWidget;
    column = new QVBoxLayout(content);
    column->addStretch(1);  // after the rows, left alone
    area->setWidget(content);
    outer->addWidget(area);
    rows = std::make_unique<KeyedRows>(column, 0);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }

  void sync(const QStringList& keys) {
    ++version;
    rows->sync(
        keys,
        [this](const QString& key) {
          auto* edit = new QLineEdit;
          edit->setObjectName(key);
          edit->setMinimumHeight(28);
          ++made;
          return edit;
        },
        [this](QWidget* row, const QString& key) {
          static_cast<QLineEdit*>(row)->setPlaceholderText(key + QLatin1Char(':') + QString::number(version));
        });
    // A person sees the list once it is shown and laid out: each row below the one before.
    test::waitUntil([this] {
      int y = -1;
      for (int i = 0; i < column->count(); ++i) {
        QWidget* w = column->itemAt(i)->widget();
        if (!w) continue;
        if (!w->isVisible() || w->y() <= y) return false;
        y = w->y();
      }
      return true;
    });
  }

  // The keys in the order the layout holds the rows.
  QStringList laidOut() const {
    QStringList out;
    for (int i = 0; i < column->count(); ++i) {
      if (QWidget* w = column->itemAt(i)->widget()) out.append(w->objectName());
    }
    return out;
  }

  std::unique_ptr<QWidget> window;
  QScrollArea* area = nullptr;
  QVBoxLayout* column = nullptr;
  std::unique_ptr<KeyedRows> rows;
  int version = 0;
  int made = 0;
};

struct SyncCase {
  const char* name;
  QStringList before;
  QStringList after;
  int newRows;  // rows made by the second sync
};

TEST(KeyedRows, SyncsRowsByKey) {
  const SyncCase cases[] = {
      {"insert", {"a", "b"}, {"a", "x", "b", "y"}, 2},
      {"update", {"a", "b", "c"}, {"a", "b", "c"}, 0},
      {"move", {"a", "b", "c"}, {"c", "a", "b"}, 0},
      {"remove", {"a", "b", "c"}, {"a", "c"}, 0},
      {"replace all", {"a", "b"}, {"c", "d"}, 2},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    RowsWindow w;
    w.sync(c.before);
    std::map<QString, QPointer<QWidget>> widgets;
    for (const QString& key : c.before) widgets[key] = w.rows->row(key);
    const int madeBefore = w.made;
    w.sync(c.after);

    EXPECT_EQ(w.laidOut(), c.after);
    EXPECT_EQ(w.rows->keys(), c.after);
    EXPECT_EQ(w.made - madeBefore, c.newRows);
    for (const auto& [key, widget] : widgets) {
      if (c.after.contains(key)) {
        // The same widget, updated in place.
        EXPECT_EQ(w.rows->row(key), widget.data()) << key.toStdString();
        EXPECT_EQ(static_cast<QLineEdit*>(widget.data())->placeholderText(), key + QStringLiteral(":2"));
      } else {
        EXPECT_TRUE(test::waitUntil([&] { return widget.isNull(); })) << key.toStdString() << " stays";
      }
    }
  }
}

TEST(KeyedRows, ARowBeingTypedIntoStaysUntilThePersonLeavesIt) {
  RowsWindow w;
  w.sync({"a", "b", "c"});
  QPointer<QWidget> b = w.rows->row(QStringLiteral("b"));
  drive::clickAndType(b, QStringLiteral("half a thou"));

  // The item goes away on the server while the person types into its row.
  w.sync({"a", "c"});
  ASSERT_FALSE(b.isNull());
  EXPECT_EQ(drive::focused(), b.data());
  EXPECT_EQ(w.laidOut(), (QStringList{"a", "b", "c"}));
  drive::type(QStringLiteral("ght"));
  EXPECT_EQ(static_cast<QLineEdit*>(b.data())->text(), QStringLiteral("half a thought"));

  // Once the focus goes elsewhere, the row goes too.
  drive::click(w.rows->row(QStringLiteral("a")));
  EXPECT_TRUE(test::waitUntil([&] { return b.isNull(); }));
  EXPECT_EQ(w.rows->keys(), (QStringList{"a", "c"}));
}

TEST(KeyedRows, TheScrollPositionStaysAcrossASync) {
  RowsWindow w;
  QStringList keys;
  for (int i = 0; i < 60; ++i) keys.append(QStringLiteral("row-%1").arg(i));
  w.sync(keys);
  drive::wheel(w.rows->row(QStringLiteral("row-3")), -6);
  QScrollBar* bar = w.area->verticalScrollBar();
  const int scrolled = bar->value();
  ASSERT_GT(scrolled, 0);

  keys.append(QStringLiteral("row-60"));
  keys.removeAt(40);
  keys.move(50, 45);
  w.sync(keys);
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(w.laidOut(), keys);
}

}  // namespace
}  // namespace vorlix
