#pragma once
// The workspace screen over the stand-in studio in an offscreen window with a navigator, as a
// person uses it: the script stage, its cards, the full-screen editor and the actions sheet.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/navigator.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {

class TovaroScriptScreenTest : public TovaroWorkspaceTest {
 protected:
  void TearDown() override {
    AppToast::hide();
    window.reset();
    page = nullptr;
    if (theme) theme->uninstall();
    theme.reset();
  }

  // Opens the workspace on `loaded` in a window, at the script stage's card `card`.
  TovaroWorkspacePage* showPage(const TovaroProject& loaded, int card = 0, QSize size = QSize(1300, 900)) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    navigator->pushRoute(new QLabel(QStringLiteral("list")));
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    page = new TovaroWorkspacePage(loaded, await(service->session(org)), *service, *env.session, environment);
    TovaroWorkspacePageState& s = page->state();
    s.setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
      questions.push_back({title, body, confirm});
      const bool answer = answers.empty() ? false : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return answer;
    });
    QObject::connect(&s, &TovaroWorkspacePageState::toastShown,
                     [this](const QString& message) { toasts << message; });
    s.fileDialogs = &dialogs;
    s.scriptPicker = [this](QWidget*, QString) -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> path = nextScriptFile;
      nextScriptFile.reset();
      co_return path;
    };
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
    idle(s);
    activate();
    openScriptCard(card);
    return page;
  }

  // The script stage from the navigation column, then its card `card` from the card index.
  void openScriptCard(int card) {
    click(QStringLiteral("tovaro-nav-stage-0"));
    if (card != 0) click(QStringLiteral("tovaro-card-") + QString::number(card));
  }

  TovaroWorkspacePageState& state() { return page->state(); }

  // The offscreen platform may leave the window inactive (another test's window was shown
  // last); focus needs it active.
  void activate() {
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    (void)QTest::qWaitForWindowActive(window.get());
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (T* w : top->findChildren<T*>(name)) {
        if (w->isVisible()) return w;
      }
    }
    return nullptr;
  }
  template <typename T = QWidget>
  T* waitFor(const QString& name) const {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  // Pressed once it has settled in view: a rebuilt page lays itself out over a few passes, and
  // a press aimed before it stands still could land on another widget. A check box on its box.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    std::optional<QPoint> at;
    if (auto* box = qobject_cast<QCheckBox*>(widget)) at = boxPoint(box);
    pressSettled(widget, at);
  }
  // Found again by its name when the page is rebuilt meanwhile.
  void click(const QString& name) {
    QWidget* widget = waitFor(name);
    ASSERT_NE(widget, nullptr) << name.toStdString();
    std::optional<QPoint> at;
    if (auto* box = qobject_cast<QCheckBox*>(widget)) at = boxPoint(box);
    pressSettled([this, name] { return find(name); }, name, at);
  }
  // Clicks into the field once it has settled in view and types at the end of what it holds.
  void typeAtEnd(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    QPointer<QWidget> guard(field);
    ASSERT_TRUE(settledInView([guard]() -> QWidget* { return guard.data(); })) << field->objectName().toStdString();
    drive::click(field);
    ASSERT_EQ(drive::focused(), field);
    if (qobject_cast<QPlainTextEdit*>(field)) drive::keys(QStringLiteral("Ctrl+End"));
    else drive::key(Qt::Key_End);
    drive::type(text);
  }

  // The inline script field, once the stage shows it.
  QPlainTextEdit* scriptField() { return waitFor<QPlainTextEdit>(QStringLiteral("tovaro-script")); }

  // Writes a script file and makes it the next one the import dialog picks.
  void pickScriptFile(const QByteArray& bytes, const QString& name = QStringLiteral("episode.txt")) {
    const QString path = files.filePath(name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    nextScriptFile = path;
  }

  // A project of three episodes whose first one has two shots.
  TovaroProject episodesProject() {
    StandInJson shots = StandInJson::array({shotRow(1, "Dock"), shotRow(2, "Pier")});
    StandInJson rows = StandInJson::array();
    const char* scripts[] = {"Night falls.", "Morning comes.", "Noon."};
    for (int n = 1; n <= 3; ++n) {
      rows.push_back({{"number", n}, {"title", std::string("Part ") + std::to_string(n)}, {"script", scripts[n - 1]},
                      {"stage", n == 1 ? 2 : 0}, {"shots", n == 1 ? shots : StandInJson::array()},
                      {"junctions", nullptr}, {"style", "cel-anime"}});
    }
    StandInJson doc = document(shots);
    doc["stage"] = 2;
    doc["episodeNumber"] = 1;
    doc["episodes"] = rows;
    return addProject(doc);
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  TovaroWorkspacePage* page = nullptr;
  FakeFileDialogs dialogs;
  QTemporaryDir files;
  std::optional<QString> nextScriptFile;
};

}  // namespace vorlix::test
