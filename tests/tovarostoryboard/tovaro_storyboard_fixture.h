#pragma once
// The workspace on a window with a navigator, the theme and the English strings, over the
// stand-in studio; helpers that find what is shown and click it.

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/navigator.h"
#include "tests/support/standin/content_report_routes.h"
#include "tests/support/test_driver.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {

class TovaroStoryboardTest : public TovaroWorkspaceTest {
 protected:
  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    TovaroWorkspaceTest::TearDown();
  }

  // A window with a navigator holding a hub page; the content-report scope over `reports`.
  void showWindow(ReportedContentController* reports = nullptr) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1300, 900);
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    reportService = std::make_unique<ContentReportService>(*env.api);
    new ContentReportScope(window.get(), reports, reportService.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    navigator->pushRoute(new QLabel(QStringLiteral("hub")));
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
  }

  // The workspace on `loaded`, pushed on the navigator and idle, on the editor of `stage`.
  TovaroWorkspacePage* openPage(const TovaroProject& loaded, int stage, ReportedContentController* reports = nullptr) {
    if (!window) showWindow(reports);
    TovaroWorkspaceEnvironment environment;
    environment.lifecycle = &lifecycle;
    environment.reports = reports;
    environment.context = window.get();
    page = new TovaroWorkspacePage(loaded, await(service->session(org)), *service, *env.session, environment);
    navigator->pushRoute(page);
    TovaroWorkspacePageState& state = page->state();
    state.setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
      questions.push_back({title, body, confirm});
      co_return answers.empty() ? false : answers.front();
    });
    QObject::connect(&state, &TovaroWorkspacePageState::toastShown, [this](const QString& m) { toasts << m; });
    idle(state);
    state.selectDesktopSection(TovaroDesktopSection::editor, stage);
    return page;
  }

  // The server's keys for `target`, as if it was reported from another device.
  void reportElsewhere(const ContentReportTarget& target) {
    StandInJson keys = StandInJson::array();
    for (const QString& key : target.visibilityKeys()) keys.push_back(key.toStdString());
    env.platform.state().feature<StandInContentReports>().reports.push_back(
        {env.demo->id, org, StandInJson{{"id", "r" + std::to_string(++reportCount)}, {"visibility_keys", keys}},
         QDateTime::currentDateTimeUtc()});
  }

  std::unique_ptr<ReportedContentController> makeReports() {
    if (!reportService) reportService = std::make_unique<ContentReportService>(*env.api);
    ContentReportService* source = reportService.get();
    return std::make_unique<ReportedContentController>(*env.session, env.preferences,
                                                       [source] { return source->loadHiddenKeys(); });
  }

  // The shown widget of that name, once laid out (a piece just moved into a new frame has no
  // size until its layout runs).
  template <typename T = QWidget>
  T* find(const QString& name) const {
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible() && !w->size().isEmpty()) return w;
    }
    return nullptr;
  }
  template <typename T = QWidget>
  T* waitFor(const QString& name) const {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  // Waits until the widget and the frames around it stop moving: a rebuilt card lays itself out
  // over several turns of the event loop, and a person aims once it stands still.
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
    return stopped && guard;  // false too when the widget went in a rebuild
  }
  // Scrolls the widget into view and presses it, as a person does.
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(settled(widget));
    drive::scrollIntoView(widget);
    drive::click(widget);
  }
  void click(const QString& name) { click(waitFor(name)); }
  // Clicks into the field of that name, types at its end, then leaves it by clicking into the
  // field `next`, as a person does before looking at what changed.
  void typeInto(const QString& name, const QString& text, const QString& next) {
    QWidget* field = waitFor(name);
    ASSERT_NE(field, nullptr) << name.toStdString();
    ASSERT_TRUE(settled(field));
    drive::scrollIntoView(field);
    drive::click(field);
    ASSERT_EQ(drive::focused(), field) << name.toStdString();
    drive::key(Qt::Key_End, Qt::ControlModifier);
    drive::type(text);
    QWidget* other = waitFor(next);
    click(other);
  }
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }

  // A succeeded job of the project made for `shot`.
  StandInJson& take(const QString& projectId, const char* kind, const StandInJson& shot, StandInJson extra = {}) {
    StandInJson fields = {{"kind", kind}, {"status", "succeeded"}, {"shotId", shot["id"]}, {"inputShot", shot}};
    if (extra.is_object()) {
      for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    }
    return studioOrg().addJob(serverProject(projectId), fields);
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<ContentReportService> reportService;
  Navigator* navigator = nullptr;
  TovaroWorkspacePage* page = nullptr;
  int reportCount = 0;
};

}  // namespace vorlix::test
