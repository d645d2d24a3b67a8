// The test driver itself: its input reaches widgets the way a person's does, and it refuses to
// act where a person could not.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

struct Window {
  Window() {
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("driver-window"));
    window->resize(420, 320);
    column = new QVBoxLayout(window.get());
  }
  void show() {
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
};

TEST(TestDriver, AClickFocusesTheFieldAndTypingReachesIt) {
  Window w;
  auto* first = new QLineEdit;
  first->setObjectName(QStringLiteral("first"));
  auto* second = new QPlainTextEdit;
  second->setObjectName(QStringLiteral("second"));
  w.column->addWidget(first);
  w.column->addWidget(second);
  w.show();

  drive::clickAndType(first, QStringLiteral("Hello, world"));
  EXPECT_EQ(first->text(), QStringLiteral("Hello, world"));
  // Chinese arrives through the input method's commit; the ASCII around it as keys.
  drive::clickAndType(second, QStringLiteral("Plan 一周 now\nline two"));
  EXPECT_EQ(second->toPlainText(), QStringLiteral("Plan 一周 now\nline two"));
  EXPECT_EQ(drive::focused(), second);
  drive::replaceText(first, QStringLiteral("again"));
  EXPECT_EQ(first->text(), QStringLiteral("again"));
}

TEST(TestDriver, APressThatSomethingElseCoversFails) {
  Window w;
  auto* button = new QPushButton(QStringLiteral("Save"));
  w.column->addWidget(button);
  w.show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  drive::click(drive::find(QStringLiteral("Save"), w.window.get()));
  EXPECT_EQ(clicks, 1);

  // A sheet laid over the button takes the press.
  auto* cover = new QLabel(w.window.get());
  cover->setObjectName(QStringLiteral("cover-sheet"));
  cover->setAutoFillBackground(true);
  cover->setGeometry(w.window->rect());
  cover->show();
  try {
    drive::click(button);
    ADD_FAILURE() << "the covered click went through";
  } catch (const test::DriverFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("covered by cover-sheet"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(clicks, 1);

  // A hidden widget cannot be pressed either.
  cover->hide();
  button->hide();
  EXPECT_THROW(drive::click(button), test::DriverFailure);
}

TEST(TestDriver, ShortcutsMnemonicsAndTabTakePart) {
  Window w;
  auto* field = new QLineEdit;
  auto* button = new QPushButton(QStringLiteral("&Go"));
  w.column->addWidget(field);
  w.column->addWidget(button);
  w.show();
  int shortcuts = 0;
  int clicks = 0;
  auto* save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), w.window.get());
  QObject::connect(save, &QShortcut::activated, [&] { ++shortcuts; });
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

  drive::click(field);
  drive::keys(QStringLiteral("Ctrl+S"));
  EXPECT_EQ(shortcuts, 1);
  drive::keys(QStringLiteral("Alt+G"));
  // A mnemonic presses the button the way Qt animates it: the click comes a moment later.
  EXPECT_TRUE(test::waitUntil([&] { return clicks == 1; }));
  drive::tabTo(button);
  drive::key(Qt::Key_Space);
  EXPECT_EQ(clicks, 2);
}

TEST(TestDriver, TheWheelScrollsWhatIsUnderThePointer) {
  Window w;
  auto* area = new QScrollArea;
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  QList<QLabel*> labels;
  for (int i = 0; i < 60; ++i) {
    auto* row = new QLabel(QStringLiteral("Row %1").arg(i));
    row->setMinimumHeight(30);
    rows->addWidget(row);
    labels.append(row);
  }
  area->setWidget(content);
  area->setWidgetResizable(true);
  w.column->addWidget(area);
  w.show();

  drive::wheel(labels[2], -2);
  EXPECT_GT(area->verticalScrollBar()->value(), 0);
  drive::scrollIntoView(labels[55]);
  EXPECT_FALSE(labels[55]->visibleRegion().isEmpty());
  drive::click(labels[55]);  // a label takes the click without complaint once it is in view
}

// Records what the mouse did over it.
class Pad : public QWidget {
 public:
  QList<QPoint> moves;
  int presses = 0;
  int releases = 0;
  int doubles = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) moves.append(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
  void mouseDoubleClickEvent(QMouseEvent*) override { ++doubles; }
};

TEST(TestDriver, DragsMoveWithTheButtonHeldAndDoubleClicksAreSeen) {
  Window w;
  auto* pad = new Pad;
  pad->setMinimumSize(300, 200);
  w.column->addWidget(pad);
  w.show();
  drive::drag(pad, QPoint(20, 20), QPoint(220, 120), 10);
  EXPECT_EQ(pad->presses, 1);
  EXPECT_EQ(pad->releases, 1);
  ASSERT_EQ(pad->moves.size(), 10);
  EXPECT_EQ(pad->moves.last(), QPoint(220, 120));
  // Two separate clicks are not a double-click; a double-click is.
  drive::click(pad);
  drive::click(pad);
  EXPECT_EQ(pad->doubles, 0);
  drive::doubleClick(pad);
  EXPECT_EQ(pad->doubles, 1);
}

TEST(TestDriver, RightClickOpensTheContextMenu) {
  Window w;
  auto* target = new QWidget;
  target->setMinimumSize(200, 200);
  target->setContextMenuPolicy(Qt::CustomContextMenu);
  w.column->addWidget(target);
  w.show();
  int menus = 0;
  QObject::connect(target, &QWidget::customContextMenuRequested, [&] { ++menus; });
  drive::rightClick(target);
  EXPECT_EQ(menus, 1);
}

}  // namespace
}  // namespace vorlix
