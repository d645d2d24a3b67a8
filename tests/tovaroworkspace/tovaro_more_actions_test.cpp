// The workspace's "More actions" sheet across live switches: switched while it is open, it reads
// and measures as the same sheet opened afresh in that theme and language, and its version
// picker keeps following the page's state in place.
#include <QAbstractButton>
#include <QLabel>

#include "app/core/text/app_strings.h"
#include "app/platform/app_dialog.h"
#include "tests/support/widget_churn.h"
#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

class TovaroMoreActionsTest : public TovaroScriptScreenTest {
 protected:
  // Episode 1 of three, with the versions V1 (current) and V2; `job` is added to episode 1.
  TovaroProject twoVersions(const StandInJson& job = nullptr) {
    const TovaroProject base = episodesProject();
    StandInTovaroProject& p = serverProject(base.id);
    StandInJson snapshot = p.document["episodes"][0];
    snapshot["shotGroups"] = StandInJson::object();
    snapshot["assets"] = {{"characters", StandInJson::array()}, {"scenes", StandInJson::array()}};
    p.document["stage"] = 0;
    p.document["webDetails"] = {
        {"episodeVersions",
         {{"1", {{"currentId", "original"},
                 {"versions", StandInJson::array({{{"id", "original"}, {"label", "V1"}, {"snapshot", snapshot}},
                                                  {{"id", "retake"}, {"label", "V2"}, {"snapshot", snapshot}}})}}}}}};
    if (!job.is_null()) queued = &studioOrg().addJob(p, job);
    return await(service->project(org, base.id));
  }

  QWidget* sheet() const { return find(QStringLiteral("tovaro-more-actions-sheet")); }

  // The dialog box the sheet sits in.
  QWidget* frame() const {
    for (QWidget* w = sheet(); w; w = w->parentWidget()) {
      if (qobject_cast<AppDialogFrame*>(w)) return w;
    }
    return nullptr;
  }

  QWidget* openSheet() {
    click(QStringLiteral("tovaro-more-actions"));
    QWidget* box = waitFor(QStringLiteral("tovaro-more-actions-sheet"));
    if (box) drive::comeToRest(frame());
    return box;
  }

  void closeSheet() {
    click(QStringLiteral("tovaro-more-actions-close"));
    ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
  }

  // What the open sheet shows and where: the box's place in the window, then every named widget
  // shown in it with its place in the box, its text, tooltip and accessible name.
  QStringList drawn() const {
    QWidget* box = frame();
    if (!box) return {QStringLiteral("no sheet")};
    QStringList out{QStringLiteral("box %1,%2 %3x%4")
                        .arg(box->mapTo(window.get(), QPoint(0, 0)).x())
                        .arg(box->mapTo(window.get(), QPoint(0, 0)).y())
                        .arg(box->width())
                        .arg(box->height())};
    for (QWidget* w : box->findChildren<QWidget*>()) {
      if (!w->isVisible() || w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
      const QRect r(w->mapTo(box, QPoint(0, 0)), w->size());
      QString text;
      if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
      out << QStringLiteral("%1 %2,%3 %4x%5 [%6] [%7] [%8] %9")
                 .arg(w->objectName())
                 .arg(r.x())
                 .arg(r.y())
                 .arg(r.width())
                 .arg(r.height())
                 .arg(text, w->toolTip(), w->accessibleName())
                 .arg(w->isEnabled());
    }
    return out;
  }

  StandInJson* queued = nullptr;
};

// A switch of language or theme while the sheet is open, against the sheet opened afresh after
// it: the box has the size and place the fresh one has (shorter texts shrink it, longer ones
// grow it), and every entry reads and sits alike.
TEST_F(TovaroMoreActionsTest, ALiveSwitchGivesTheSheetAFreshOneHas) {
  struct Way {
    bool chinese;
    bool dark;
  };
  struct Switch {
    const char* name;
    Way from;
    Way to;
  };
  const Switch switches[] = {{"to Chinese", {false, false}, {true, false}},
                             {"to English", {true, false}, {false, false}},
                             {"to dark", {false, false}, {false, true}},
                             {"to Chinese and dark", {false, false}, {true, true}}};
  for (const Switch& s : switches) {
    SCOPED_TRACE(s.name);
    const TovaroProject loaded = twoVersions();
    showPage(loaded);
    AppStringsScope* scope = AppStringsScope::nearest(window.get());
    const auto apply = [&](const Way& way) {
      scope->setStrings(way.chinese ? chineseStrings : englishStrings);
      theme->setBrightness(way.dark ? Brightness::dark : Brightness::light);
      drive::waitUntil([&] { return !state().loading && !state().busy; }, QStringLiteral("idle"));
      drive::comeToRest(window.get());
    };
    apply(s.from);
    QWidget* box = openSheet();
    ASSERT_NE(box, nullptr);
    const QStringList before = drawn();
    {
      WidgetChurn churn(box);
      apply(s.to);
      drive::comeToRest(frame());
      EXPECT_EQ(sheet(), box) << "the open sheet stays the one that was open";
      EXPECT_EQ(churn.deleted, 0);
    }
    const QStringList live = drawn();
    if (s.from.chinese != s.to.chinese) EXPECT_NE(live, before);
    closeSheet();
    ASSERT_NE(openSheet(), nullptr);
    EXPECT_EQ(live, drawn()) << "live:\n"
                             << live.join(u'\n').toStdString() << "\nfresh:\n"
                             << drawn().join(u'\n').toStdString();
    closeSheet();
    TearDown();
  }
}

// The window resized under the open sheet: the box keeps inside it and, given the room back,
// grows to what the same sheet opened in that window has.
TEST_F(TovaroMoreActionsTest, TheBoxFollowsTheWindowBothWays) {
  const TovaroProject loaded = twoVersions();
  showPage(loaded);
  window->resize(1300, 420);
  drive::comeToRest(window.get());
  ASSERT_NE(openSheet(), nullptr);
  const QStringList small = drawn();
  const auto inside = [&] {
    const QRect r(frame()->mapTo(window.get(), QPoint(0, 0)), frame()->size());
    return window->rect().contains(r);
  };
  EXPECT_TRUE(inside());
  window->resize(1300, 900);
  drive::comeToRest(frame());
  const QStringList grown = drawn();
  EXPECT_NE(grown, small) << "the room was too short for every entry";
  closeSheet();
  ASSERT_NE(openSheet(), nullptr);
  EXPECT_EQ(grown, drawn()) << "grown:\n" << grown.join(u'\n').toStdString() << "\nfresh:\n" << drawn().join(u'\n').toStdString();
  window->resize(1300, 420);
  drive::comeToRest(frame());
  EXPECT_TRUE(inside());
  EXPECT_EQ(drawn(), small);
  EXPECT_NE(find(QStringLiteral("desktop-modal-close")), nullptr) << "the close row stays shown";
}

// The version picker in the sheet: relabelled live, its rows and choice kept, and still following
// the page in place after the switch (a job that locked the episode ends on a poll).
TEST_F(TovaroMoreActionsTest, TheVersionPickerRetranslatesAndKeepsFollowingThePage) {
  const TovaroProject loaded =
      twoVersions({{"kind", "video"}, {"status", "queued"}, {"episodeNumber", 1}, {"shotId", 1}});
  showPage(loaded);
  ASSERT_TRUE(state().pollArmed());
  ASSERT_NE(openSheet(), nullptr);
  auto* picker = find<ModalSelectField>(QStringLiteral("tovaro-version-picker"));
  auto* add = find<QToolButton>(QStringLiteral("tovaro-new-version"));
  ASSERT_TRUE(picker && add);
  EXPECT_EQ(picker->label(), QStringLiteral("Episode production version"));
  EXPECT_EQ(picker->selectedLabel(), QStringLiteral("V1"));
  EXPECT_FALSE(picker->isFieldEnabled()) << "the queued job locks the episode";
  EXPECT_FALSE(add->isEnabled());

  AppStringsScope::nearest(window.get())->setStrings(chineseStrings);
  drive::waitUntil([&] { return picker->label() == QString::fromUtf16(u"本集制作版本"); },
                   QStringLiteral("the picker's label in Chinese"));
  EXPECT_EQ(add->toolTip(), QString::fromUtf16(u"新建重做版本"));
  EXPECT_EQ(add->accessibleName(), add->toolTip());
  EXPECT_EQ(picker->selectedLabel(), QStringLiteral("V1"));
  EXPECT_EQ(picker->options().size(), 2);

  // The job ends: the picker and the button open up in place; "Media delivery" waits while
  // the poll is in flight.
  auto* delivery = find<QPushButton>(QStringLiteral("tovaro-open-delivery"));
  ASSERT_NE(delivery, nullptr);
  EXPECT_TRUE(delivery->isEnabled());
  (*queued)["status"] = "succeeded";
  ASSERT_TRUE(state().firePoll());
  ASSERT_TRUE(state().loading);
  EXPECT_FALSE(delivery->isEnabled());
  drive::waitUntil([&] { return !state().loading && !state().busy; }, QStringLiteral("the poll ends"));
  drive::waitUntil([&] { return picker->isFieldEnabled() && add->isEnabled() && delivery->isEnabled(); },
                   QStringLiteral("the picker and the entries follow the ended job"));
  EXPECT_EQ(find<ModalSelectField>(QStringLiteral("tovaro-version-picker")), picker);

  // Its menu lists the versions; choosing V2 closes the sheet and asks in Chinese.
  answers = {false};
  click(picker);
  ASSERT_TRUE(waitUntil([&] { return picker->menuItems().size() == 2; }));
  click(picker->menuItems()[1]);
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 1u; }));
  EXPECT_EQ(questions[0].title, QString::fromUtf16(u"切换制作版本"));
  ASSERT_TRUE(waitUntil([&] { return sheet() == nullptr; }));
}

}  // namespace
}  // namespace vorlix::test
