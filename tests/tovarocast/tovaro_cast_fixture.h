#pragma once
// The characters-and-scenes stage over the stand-in studio: the seeded cast project opened in a
// workspace state, its cards built as the page builds them, and the controls found by name.

#include <QAbstractButton>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/tovaro/tovaro_stage_assets.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {

class TovaroCastTest : public TovaroWorkspaceTest {
 protected:
  std::unique_ptr<TovaroWorkspacePageState> openCast() {
    cast = seedDemoTovaroCast(env.platform.state(), org);
    auto state = open(await(service->project(org, cast.projectId)));
    TovaroAssetStageMemory::of(*state).fileDialogs = &dialogs;
    return state;
  }

  // The card of the row at `position` of `storage`, shown in a window of its own.
  QWidget* card(TovaroWorkspacePageState& state, const QString& storage, int position) {
    window = std::make_unique<QWidget>();
    return shown(tovaroAssetCard(state, storage, position, window.get()));
  }

  // Shows `content` in the window as the stage column holds it: scrolling, at a desktop size.
  QWidget* shown(QWidget* content) {
    if (!window) window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    layout->addWidget(scroll);
    window->resize(900, 800);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return content;
  }

  // Waits until the widget and the frames around it stop moving: a repainted card lays itself
  // out over several turns of the event loop, and a person aims once it stands still.
  static bool settled(QWidget* widget) {
    QPointer<QWidget> guard(widget);
    QList<QRect> last;
    int still = 0;
    const bool stopped = waitUntil([&] {
      if (!guard) return true;
      QList<QRect> now;
      for (const QWidget* w = guard; w; w = w->parentWidget()) now << w->geometry();
      still = now == last ? still + 1 : 0;
      last = now;
      return still >= 3;
    });
    return stopped && guard;  // false too when the widget went in a repaint
  }

  // The shown widget of that name under `root` once it stands still; a repaint may replace the
  // one first shown, so the search starts again when it goes.
  template <typename T = QWidget>
  static T* steady(QWidget* root, const QString& name) {
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
      QWidget* found = drive::find(name, root);
      if (found && settled(found)) return qobject_cast<T*>(found);
      if (!found) waitUntil([&] { return drive::find(name, root) != nullptr; }, int(deadline.remainingTime()));
    }
    return nullptr;
  }

  // The control of that name, pressed once it stands still; aimed at again when a repaint
  // replaces it between the look and the press (a slow machine shows the stage in more turns).
  static void pressNamed(QWidget* root, const QString& name) {
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
      QWidget* control = steady(root, name);
      ASSERT_NE(control, nullptr) << name.toStdString();
      if (!settled(control)) continue;
      drive::scrollIntoView(control);
      drive::click(control);
      return;
    }
    FAIL() << name.toStdString() << " never stood still";
  }

  // Scrolls to the control and presses it.
  static void press(QWidget* control) {
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(settled(control));
    drive::scrollIntoView(control);
    drive::click(control);
  }
  // Clicks the check box on its box, where a person aims: a box stretched across its column
  // takes no click on the empty space beyond its label.
  static void tick(QCheckBox* box) {
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(settled(box));
    drive::scrollIntoView(box);
    QStyleOptionButton option;
    option.initFrom(box);
    drive::click(box, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center());
  }
  // Clicks into the field and types at its end.
  static void typeAtEnd(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(settled(field));
    drive::scrollIntoView(field);
    drive::click(field);
    QWidget* focus = drive::focused();
    ASSERT_EQ(focus, field) << (focus ? focus->objectName().toStdString() + " " + focus->metaObject()->className() : "none");
    drive::key(Qt::Key_End);
    drive::type(text);
  }

  template <typename T = QWidget>
  static T* named(QWidget* root, const QString& name) {
    return root ? root->findChild<T*>(name) : nullptr;
  }

  // The texts of every label under `root`.
  static QStringList labels(QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>()) out << label->text();
    return out;
  }

  StandInTovaroCast cast;
  FakeFileDialogs dialogs;
  std::unique_ptr<QWidget> window;
};

}  // namespace vorlix::test
