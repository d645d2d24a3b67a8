#pragma once
// The assets stage as a person uses it: the workflow panel in a window over a story project in
// its assets stage, clicked and read, with helpers to open its dialogs and read what was sent.

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/storyworkflow/storyworkflow_fixture.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {

class AssetsSectionTest : public StoryWorkflowTest {
 protected:
  void SetUp() override {
    StoryWorkflowTest::SetUp();
    if (HasFatalFailure()) return;
    standIn().record["lastStageKey"] = "assets";
  }

  StandInStudioAssets& assets() { return env.platform.state().feature<StandInStudioAssets>(); }
  // Mara, Lighthouse, Brass lantern, Storm palette (style) and Fishing boat (vehicle).
  void seed() { seedAssetsStage(standIn(), assets()); }
  Json& read(const char* name) { return standIn().stageReads[QString::fromLatin1(name)]; }

  // A long poll keeps the screen still while it is read.
  void show(std::chrono::milliseconds poll = std::chrono::hours(1)) {
    panel = new StudioStoryWorkflowPanel(project(), QStringLiteral("assets"), *workflow, nullptr, nullptr, nullptr, poll,
                                         &launcher);
    // The page shows the panel in a scroll area, as here.
    if (!scroll) {
      scroll = new QScrollArea;
      scroll->setWidgetResizable(true);
      (new QVBoxLayout(ui.home))->addWidget(scroll);
    }
    scroll->setWidget(panel);
    ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  }

  template <typename T = QWidget>
  T* find(const QString& name, QWidget* under = nullptr) const {
    return (under ? under : static_cast<QWidget*>(panel))->findChild<T*>(name);
  }
  template <typename T = QWidget>
  QList<T*> all(const QString& name, QWidget* under = nullptr) const {
    return (under ? under : static_cast<QWidget*>(panel))->findChildren<T*>(name);
  }
  QWidget* card(const char* assetId) const { return find(QStringLiteral("studio-assets-card-") + QLatin1String(assetId)); }
  bool enabled(const QString& name, QWidget* under = nullptr) const {
    QWidget* w = find(name, under);
    return w && w->isEnabled();
  }
  QString label(const QString& name, QWidget* under = nullptr) const {
    auto* l = find<QLabel>(name, under);
    return l ? l->text() : QStringLiteral("<none>");
  }
  QStringList labels(const QString& name, QWidget* under = nullptr) const {
    QStringList out;
    for (QLabel* l : all<QLabel>(name, under)) out.append(l->text());
    return out;
  }
  QString errorText() const { return label(QStringLiteral("studio-workflow-error-text")); }
  // The section titles from top to bottom.
  QStringList titles() const {
    QList<QWidget*> cards;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
      if (w->property("studioSectionTitle").isValid() && w->isVisible()) cards.append(w);
    }
    std::sort(cards.begin(), cards.end(), [this](QWidget* a, QWidget* b) { return a->mapTo(panel, QPoint()).y() < b->mapTo(panel, QPoint()).y(); });
    QStringList out;
    for (QWidget* w : cards) out.append(w->property("studioSectionTitle").toString());
    return out;
  }
  // The titles once the rebuilt screen shows them.
  void expectTitles(const QStringList& expected) {
    EXPECT_TRUE(waitUntil([&] { return titles() == expected; })) << titles().join(QStringLiteral(" | ")).toStdString();
  }
  void click(QWidget* w) { pressSettled(w); }
  // A rebuilt screen shows and lays out its new widgets once events run; a rebuilt `under` is
  // found again by its name.
  void click(const QString& name, QWidget* under = nullptr) { pressSettled(named(panel, name, under), name); }
  void runClick(const QString& name, QWidget* under = nullptr) {
    click(name, under);
    ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  }
  void waitIdle() { ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); })); }
  QWidget* dialog(const char* name) const {
    Route* route = ui.navigator->currentRoute();
    return route ? route->entry()->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
  }
  QWidget* waitDialog(const char* name) {
    EXPECT_TRUE(waitUntil([&] { return dialog(name) != nullptr; })) << name;
    return dialog(name);
  }
  QWidget* editor() const { return dialog("studio-record-editor"); }
  void retype(const char* key, const QString& value) {
    QWidget* e = editor();
    ASSERT_NE(e, nullptr);
    const QString name = QStringLiteral("studio-edit-") + QLatin1String(key);
    QWidget* field = e->findChild<QLineEdit*>(name);
    if (!field) field = e->findChild<QPlainTextEdit*>(name);
    ASSERT_NE(field, nullptr) << key;
    replaceSettled(field, value);
  }
  QString fieldText(const char* key) const {
    QWidget* e = editor();
    if (!e) return QStringLiteral("<no editor>");
    const QString name = QStringLiteral("studio-edit-") + QLatin1String(key);
    if (auto* edit = e->findChild<QLineEdit*>(name)) return edit->text();
    if (auto* text = e->findChild<QPlainTextEdit*>(name)) return text->toPlainText();
    return QStringLiteral("<no field>");
  }
  void editorButton(const char* name) {
    QWidget* e = editor();
    ASSERT_NE(e, nullptr);
    auto* b = e->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(b, nullptr) << name;
    click(b);
  }
  // Picks the option at `index` of a dialog's select field.
  void choose(QWidget* box, const QString& field, int index) {
    auto* select = box->findChild<ModalSelectField*>(field);
    ASSERT_NE(select, nullptr) << field.toStdString();
    click(select);
    ASSERT_TRUE(waitUntil([&] { return select->isMenuOpen() && select->menuItems().size() > index; }));
    click(select->menuItems()[index]);
    ASSERT_TRUE(waitUntil([&] { return !select->isMenuOpen(); }));
  }
  std::vector<StandInRequest> sentTo(const char* method, const QString& path) { return server().requestsTo(method, path); }

  UiTestWindow ui;
  QScrollArea* scroll = nullptr;
  StudioStoryWorkflowPanel* panel = nullptr;
  RecordingUrlLauncher launcher;
};

}  // namespace vorlix::test
