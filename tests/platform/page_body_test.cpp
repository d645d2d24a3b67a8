#include "app/platform/page_body.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/platform/page_scaffold.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// Content as a redrawing page makes it: a search field, a kind picker and a button.
QWidget* content(const QString& search) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  auto* field = new QLineEdit(search, box);
  field->setObjectName(QStringLiteral("search"));
  auto* kind = new QComboBox(box);
  kind->setObjectName(QStringLiteral("kind"));
  kind->addItems({QStringLiteral("All"), QStringLiteral("Images")});
  auto* more = new QPushButton(QStringLiteral("More"), box);
  more->setObjectName(search.isEmpty() ? QStringLiteral("more") : QStringLiteral("more-") + search);
  layout->addWidget(field);
  layout->addWidget(kind);
  layout->addWidget(more);
  return box;
}

class PageBodyTest : public ::testing::Test {
 protected:
  PageBodyTest() {
    page = std::make_unique<QWidget>();
    page->resize(480, 360);
    body = std::make_unique<PageBody>(page.get());
    body->replace(content(QString()));
    page->show();
    page->activateWindow();
    (void)QTest::qWaitForWindowActive(page.get());
  }
  template <typename T>
  T* in(const QString& name) const {
    return body->content()->findChild<T*>(name);
  }

  std::unique_ptr<QWidget> page;
  std::unique_ptr<PageBody> body;
};

TEST_F(PageBodyTest, ARedrawKeepsTypingInTheSameField) {
  drive::clickAndType(in<QLineEdit>(QStringLiteral("search")), QStringLiteral("ca"));
  // The page redraws for what was typed so far; the person types on.
  body->replace(content(QStringLiteral("ca")));
  drive::type(QStringLiteral("t"));
  EXPECT_EQ(in<QLineEdit>(QStringLiteral("search"))->text(), QStringLiteral("cat"));
  EXPECT_EQ(drive::focused(), in<QLineEdit>(QStringLiteral("search")));
}

TEST_F(PageBodyTest, AFocusedControlWithoutACounterpartLeavesTheFocusOnThePage) {
  drive::tabTo(in<QPushButton>(QStringLiteral("more")));
  body->replace(content(QStringLiteral("x")));  // its button is called otherwise now
  QWidget* focus = drive::focused();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus == page.get() || page->isAncestorOf(focus));
  EXPECT_TRUE(!body->appBar()->isAncestorOf(focus));
}

TEST_F(PageBodyTest, ARedrawWithAnOpenListClosesItAndKeepsThePicker) {
  QPointer<QComboBox> kind = in<QComboBox>(QStringLiteral("kind"));
  drive::click(kind);
  ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  body->replace(content(QString()));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(drive::focused(), in<QComboBox>(QStringLiteral("kind")));
  // The old content goes on a later turn, not while it handles what caused the redraw.
  EXPECT_FALSE(kind.isNull());
  EXPECT_TRUE(test::waitUntil([&] { return kind.isNull(); }));
}

}  // namespace
}  // namespace vorlix
