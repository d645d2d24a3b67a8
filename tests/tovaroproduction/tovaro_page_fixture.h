#pragma once
// The workspace screen in an offscreen window with a navigator (so its sheets open), the
// questions answered from the fixture's queue, and helpers to find and press what is shown.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/navigator.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {

class TovaroPageTest : public TovaroWorkspaceTest {
 protected:
  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
  }

  TovaroWorkspacePage* showPage(const TovaroProject& loaded, ReportedContentController* reports = nullptr,
                                QSize size = QSize(1280, 860)) {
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
    navigator->pushRoute(new QLabel(QStringLiteral("hub")));
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.reports = reports;
    // No poll of its own: the test decides when the jobs are listed.
    environment.pollIntervalMs = 3600 * 1000;
    page = new TovaroWorkspacePage(loaded, await(service->session(org)), *service, *env.session, environment);
    page->state().setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
      questions.push_back({title, body, confirm});
      const bool answer = answers.empty() ? true : answers.front();
      if (!answers.empty()) answers.pop_front();
      co_return answer;
    });
    QObject::connect(&page->state(), &TovaroWorkspacePageState::toastShown,
                     [this](const QString& message) { toasts << message; });
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    idle(page->state());
    return page;
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  template <typename T = QWidget>
  T* waitFor(const QString& name) const {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  // The visible widgets whose names start with `prefix`.
  QStringList shown(const QString& prefix) const {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isVisible() && w->objectName().startsWith(prefix)) out << w->objectName();
    }
    return out;
  }
  QString textOf(const QString& name) const {
    auto* label = waitFor<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none: ") + name + u'>';
  }
  // Pressed once it has settled in view: a rebuilt page lays itself out over a few passes, and
  // a press aimed before it stands still could land on another widget. A check box on its box.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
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

  // Opens the select field of that name and picks the option whose value is `value`.
  void choose(const QString& name, const QVariant& value) {
    auto* select = waitFor<ModalSelectField>(name);
    ASSERT_NE(select, nullptr) << name.toStdString();
    qsizetype index = -1;
    for (qsizetype i = 0; i < select->options().size(); ++i) {
      if (select->options()[i].value == value) index = i;
    }
    ASSERT_GE(index, 0) << name.toStdString() << ": no option " << value.toString().toStdString();
    click(name);
    ASSERT_TRUE(waitUntil([&] { return select->isMenuOpen() && select->menuItems().size() > index; }));
    click(select->menuItems()[index]);
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  TovaroWorkspacePage* page = nullptr;
};

}  // namespace vorlix::test
