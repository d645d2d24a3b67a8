#pragma once
// The materials import and the assistant over the stand-in studio: a workspace state on a
// project (for the apply callbacks), the pages shown offscreen, and helpers to read them.

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/tovaro/tovaro_assistant_page.h"
#include "app/features/studio/tovaro/tovaro_import_page.h"
#include "app/features/studio/tovaro/tovaro_workspace_authoring.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/support/standin/tovaro_authoring_routes.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {

class TovaroAuthoringTest : public TovaroWorkspaceTest {
 protected:
  StandInTovaroAuthoring& authoring() { return env.platform.state().feature<StandInTovaroAuthoring>(); }

  void openWorkspace(StandInJson document) {
    loaded = addProject(std::move(document));
    workspace = open(loaded);
  }

  QString importKey() const { return QStringLiteral("tovaro-import:") + userId + u':' + org + u':' + loaded.id; }

  std::unique_ptr<TovaroImportPage> importPage(TovaroImportPage::Apply apply = {}) {
    TovaroImportEnvironment environment;
    environment.dialogs = &dialogs;
    environment.lifecycle = &lifecycle;
    environment.pollIntervalMs = 4000;
    QPointer<TovaroWorkspacePageState> state = workspace.get();
    if (!apply) {
      apply = [state](Json result) { return tovaroApplyImportResult(state, std::move(result), nullptr); };
    }
    auto page = std::make_unique<TovaroImportPage>(
        TovaroAuthoringService(*env.api, timings), loaded, workspace->session, userId,
        [this] { return allowed; }, apply, preferences, environment);
    page->resize(800, 1200);
    page->show();
    QObject::connect(page.get(), &TovaroImportPage::toastShown, [this](const QString& m) { pageToasts << m; });
    QObject::connect(page.get(), &TovaroImportPage::closeRequested, [this] { closed = true; });
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
    return page;
  }

  // The widget of that name the page shows (a page keeps the parts its state does not show
  // hidden), or null.
  template <typename T = QPushButton>
  static T* find(QWidget* page, const QString& name) {
    for (T* w : page->findChildren<T*>(name)) {
      if (w->isVisibleTo(page)) return w;
    }
    return nullptr;
  }
  static QString labelText(QWidget* page, const QString& name) {
    auto* label = find<QLabel>(page, name);
    return label ? label->text() : QString();
  }
  // Pressed once it has settled in view; found again by its name when the page is rebuilt.
  static void click(QWidget* page, const QString& name) {
    QAbstractButton* button = find<QAbstractButton>(page, name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    pressSettled(named(page, name), name);
  }
  // Opens the select field of that name and picks the option whose value is `value`.
  static void choose(QWidget* page, const QString& name, const QVariant& value) {
    auto* select = page->findChild<ModalSelectField*>(name);
    ASSERT_NE(select, nullptr) << name.toStdString();
    qsizetype index = -1;
    for (qsizetype i = 0; i < select->options().size(); ++i) {
      if (select->options()[i].value == value) index = i;
    }
    ASSERT_GE(index, 0) << value.toString().toStdString();
    pressSettled(named(page, name), name);
    ASSERT_TRUE(waitUntil([&] { return select->isMenuOpen() && select->menuItems().size() > index; }));
    pressSettled(select->menuItems()[index]);
  }

  std::vector<StandInJson> importBodies(const char* action) {
    std::vector<StandInJson> out;
    for (const StandInJson& body : authoring().importRequests) {
      if (body.value("action", StandInJson()) == action) out.push_back(body);
    }
    return out;
  }

  QString userId = QStringLiteral("user-1");
  TovaroAuthoringTimings timings;
  bool allowed = true;
  bool closed = false;
  QStringList pageToasts;
  FakeFileDialogs dialogs;
  TovaroProject loaded;
  std::unique_ptr<TovaroWorkspacePageState> workspace;
};

}  // namespace vorlix::test
