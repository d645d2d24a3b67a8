// Where the keyboard focus goes when dialogs open and close, and what a dialog's keys reach.

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLocale>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/keyboard_dismiss_boundary.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// A dialog's content: a heading, two fields and a Save shortcut scoped to the content.
struct Form {
  QWidget* box = nullptr;
  QLineEdit* first = nullptr;
  QLineEdit* second = nullptr;
  int saves = 0;

  QWidget* build(QWidget* parent) {
    box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(QStringLiteral("Rename"), box));
    first = new QLineEdit(box);
    first->setObjectName(QStringLiteral("form-first"));
    second = new QLineEdit(box);
    second->setObjectName(QStringLiteral("form-second"));
    layout->addWidget(first);
    layout->addWidget(second);
    auto* save = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), box);
    save->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(save, &QShortcut::activated, box, [this] { ++saves; });
    return box;
  }
};

class DialogFocusTest : public ::testing::Test {
 protected:
  DialogFocusTest() {
    pageField = new QLineEdit(ui.home);
    pageField->setObjectName(QStringLiteral("page-field"));
    pageField->setGeometry(20, 20, 200, 30);
    pageField->show();
  }

  test::UiTestWindow ui;
  QLineEdit* pageField = nullptr;
};

TEST_F(DialogFocusTest, KeysTypedAfterADialogOpensReachItsFirstField) {
  drive::clickAndType(pageField, QStringLiteral("page"));
  Form form;
  QPointer<Route> route = pushAppDialog(pageField, [&form](QWidget* parent) { return form.build(parent); });
  drive::type(QStringLiteral("report"));
  EXPECT_EQ(form.first->text(), QStringLiteral("report"));
  EXPECT_EQ(pageField->text(), QStringLiteral("page"));
  drive::keys(QStringLiteral("Ctrl+S"));
  EXPECT_EQ(form.saves, 1);

  // Escape reaches the dialog from its field, and the page's field has the focus again.
  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!route || !route->isActive());
  EXPECT_EQ(drive::focused(), pageField);
  drive::type(QStringLiteral("!"));
  EXPECT_EQ(pageField->text(), QStringLiteral("page!"));
}

TEST_F(DialogFocusTest, ADialogMayNameTheControlThatTakesTheFocus) {
  Form form;
  pushAppDialog(ui.home, [&form](QWidget* parent) {
    QWidget* box = form.build(parent);
    form.second->setProperty(Navigator::kInitialFocusProperty, true);
    return box;
  });
  drive::type(QStringLiteral("x"));
  EXPECT_EQ(form.second->text(), QStringLiteral("x"));
  EXPECT_TRUE(form.first->text().isEmpty());
}

TEST_F(DialogFocusTest, ClosingADialogOpenedFromADialogGivesTheFocusBackToTheFirstDialog) {
  Form outer;
  QPointer<Route> first = pushAppDialog(ui.home, [&outer](QWidget* parent) { return outer.build(parent); });
  drive::clickAndType(outer.second, QStringLiteral("a"));
  Form inner;
  QPointer<Route> second = pushAppDialog(outer.second, [&inner](QWidget* parent) { return inner.build(parent); });
  EXPECT_EQ(drive::focused(), inner.first);
  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!second || !second->isActive());
  EXPECT_EQ(drive::focused(), outer.second);
  drive::type(QStringLiteral("b"));
  EXPECT_EQ(outer.second->text(), QStringLiteral("ab"));
  EXPECT_TRUE(first && first->isActive());
}

TEST_F(DialogFocusTest, ADialogWithoutControlsTakesEscapeOnItsBarrier) {
  QPointer<Route> route =
      pushAppDialog(ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Done"), parent); });
  EXPECT_EQ(drive::focused(), route->entry());
  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!route || !route->isActive());
}

// A confirmation whose buttons are made from the language in force, anew on each switch, as
// dialogs built from their strings are: the focused button goes with the switch.
class RelabelledConfirm : public QWidget {
 public:
  explicit RelabelledConfirm(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Clear cache"), this));
    actions_ = new QHBoxLayout;
    layout->addLayout(actions_);
    makeButtons();
  }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LocaleChange) makeButtons();
    QWidget::changeEvent(event);
  }

 private:
  void makeButtons() {
    const bool chinese = locale().language() == QLocale::Chinese;
    while (QLayoutItem* item = actions_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const QString& label : chinese ? QStringList{QStringLiteral("取消"), QStringLiteral("清理")}
                                        : QStringList{QStringLiteral("Cancel"), QStringLiteral("Clear")}) {
      auto* button = new QPushButton(label, this);
      actions_->addWidget(button);
    }
  }

  QHBoxLayout* actions_ = nullptr;
};

TEST_F(DialogFocusTest, EscapeClosesADialogAfterALiveThemeAndLanguageSwitch) {
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  theme.provide(ui.window.get());
  drive::clickAndType(pageField, QStringLiteral("page"));
  QPointer<Route> route = pushAppDialog(pageField, [](QWidget* parent) { return new RelabelledConfirm(parent); });
  ASSERT_NE(qobject_cast<QPushButton*>(drive::focused()), nullptr) << "the first button holds the keys";

  // Switched while the dialog is open, as the settings do: the theme, then the language.
  theme.setBrightness(Brightness::dark);
  ui.window->setLocale(QLocale(QLocale::Chinese, QLocale::China));
  drive::waitFor(QStringLiteral("取消"), route->entry());

  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!route || !route->isActive());
  EXPECT_EQ(drive::focused(), pageField);
  drive::type(QStringLiteral("!"));
  EXPECT_EQ(pageField->text(), QStringLiteral("page!"));
}

TEST(DialogFocusKept, APressBesideAFieldEndsItsEditingAndEscapeStillClosesTheDialog) {
  // The app's window: a press beside a focused field ends its editing, inside dialogs too.
  QWidget window;
  window.resize(900, 700);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* navigator = new Navigator;
  auto* boundary = new KeyboardDismissBoundary(navigator);
  layout->addWidget(boundary);
  auto* home = new QWidget;
  navigator->pushRoute(home);
  new DesktopPopoverScope(&window);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  Form form;
  QPointer<Route> route = pushAppDialog(home, [&form](QWidget* parent) { return form.build(parent); });
  drive::clickAndType(form.second, QStringLiteral("ab"));
  // A press on the box's empty part, beside the fields.
  drive::click(form.box->findChild<QLabel*>(), QPoint(2, 2));
  drive::waitUntil([&] { return drive::focused() != form.second; }, QStringLiteral("the field's editing ended"));
  drive::type(QStringLiteral("c"));
  EXPECT_EQ(form.second->text(), QStringLiteral("ab")) << "keys no longer reach the field";
  ASSERT_TRUE(route && route->isActive());

  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!route || !route->isActive());
}

// ---- a modal's box in windows of any size ----

struct RoomCase {
  const char* name;
  QSize window;
};

class ModalRoomTest : public ::testing::TestWithParam<RoomCase> {};

TEST_P(ModalRoomTest, AMinimumAboveTheCapStillFitsAndCloses) {
  test::UiTestWindow ui(GetParam().window);
  AppModalOptions options;
  // A sheet asks for most of a tall window: more than a modal may be.
  options.desktopConstraints = DialogConstraints{320, 760, 900, 900};
  QPointer<Route> route = pushDesktopModal(
      ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Gallery"), parent); }, options);
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  auto* panel = frame->findChild<DesktopModalPanel*>();
  drive::waitUntil([&] { return frame->isVisible(); }, QStringLiteral("the modal"));
  const int room = GetParam().window.height() - 2 * int(kPopoverInset);
  EXPECT_LE(frame->height(), std::min(720, room));
  const QRect frameRect(ui.topLeftInWindow(frame), frame->size());
  EXPECT_TRUE(QRect(QPoint(0, 0), GetParam().window).contains(frameRect));
  drive::click(panel->closeButton());
  EXPECT_TRUE(!route || !route->isActive());
}

INSTANTIATE_TEST_SUITE_P(Windows, ModalRoomTest,
                         ::testing::Values(RoomCase{"tall", QSize(1000, 1100)},
                                           RoomCase{"short", QSize(900, 560)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a select field's menu ----

TEST(SelectMenuFocus, ArrowKeysKeepMovingAfterAPressOnADisabledOption) {
  test::UiTestWindow ui;
  auto* field = new ModalSelectField(ui.home);
  field->setLabel(QStringLiteral("Size"));
  field->setModalKey(QStringLiteral("size-menu"));
  QList<ModalSelectOption> options;
  for (int i = 0; i < 20; ++i) {
    options.append(ModalSelectOption(i, QStringLiteral("Size %1").arg(i), std::nullopt, i != 1));
  }
  field->setOptions(options);
  QVariant chosen;
  field->setOnChanged([&chosen](const QVariant& v) { chosen = v; });
  field->setGeometry(20, 20, 300, 56);
  field->show();

  drive::click(field);
  ASSERT_TRUE(field->isMenuOpen());
  drive::key(Qt::Key_Down);
  const QList<QAbstractButton*> items = field->menuItems();
  ASSERT_EQ(items.size(), 20);
  EXPECT_EQ(drive::focused(), items[0]);
  // A press on an option that cannot be chosen, and on the menu's scroll bar, leaves the focus
  // on the list.
  drive::click(items[1]);
  EXPECT_EQ(drive::focused(), items[0]);
  auto* scroll = field->menu()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  if (scroll->verticalScrollBar()->isVisible()) {
    drive::click(scroll->verticalScrollBar());
    EXPECT_EQ(drive::focused(), items[0]);
  }
  drive::key(Qt::Key_Down);
  EXPECT_EQ(drive::focused(), items[2]);
  drive::key(Qt::Key_Return);
  EXPECT_EQ(chosen, QVariant(2));
}

}  // namespace
}  // namespace vorlix
