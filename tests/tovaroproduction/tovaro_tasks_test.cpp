// The task history as a person uses it: opened from the app bar or the navigation column, its
// filters and pages, the job controls, the read-only session, and the refresh key.
#include <QAbstractButton>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "tests/tovaroproduction/tovaro_page_fixture.h"

namespace vorlix::test {
namespace {

class TovaroTasksTest : public TovaroPageTest {
 protected:
  TovaroProject ledger() {
    const QString id = seedDemoTovaroTaskHistory(env.platform.state(), org);
    return await(service->project(org, id));
  }

  QString jobWith(const QString& projectId, const char* kind, const char* status) {
    for (const StandInJson& job : serverProject(projectId).jobs) {
      if (job.value("kind", "") == kind && job.value("status", "") == status) {
        return QString::fromStdString(job["id"].get<std::string>());
      }
    }
    return {};
  }

  int rows() const { return shown(QStringLiteral("tovaro-task-tovaro-job-")).size(); }

  void openTasks() {
    click(QStringLiteral("tovaro-tasks"));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-task-scroll")) != nullptr; }));
  }

  // F5 counts where the keyboard focus is inside the page: the pointer comes over the window,
  // which takes the focus, and Tab brings it into the page.
  void focusInPage() {
    drive::hover(page);
    for (int i = 0; i < 50 && !page->isAncestorOf(drive::focused()); ++i) drive::key(Qt::Key_Tab);
    ASSERT_TRUE(page->isAncestorOf(drive::focused()));
  }

  void choose(ModalSelectField* select, const QString& label) {
    ASSERT_NE(select, nullptr);
    click(select);
    ASSERT_TRUE(waitUntil([&] { return select->isMenuOpen(); }));
    for (QAbstractButton* item : select->menuItems()) {
      if (item->text() == label) {
        click(item);
        return;
      }
    }
    FAIL() << "no option " << label.toStdString();
  }
};

TEST_F(TovaroTasksTest, FiltersAndPagesOfTheHistory) {
  const TovaroProject loaded = ledger();
  showPage(loaded);
  ASSERT_EQ(page->state().jobs.size(), 61u);
  openTasks();
  EXPECT_EQ(textOf(QStringLiteral("tovaro-credits")), QStringLiteral("Credits: 12.50"));
  auto* bar = find<QToolButton>(QStringLiteral("tovaro-close-tasks"));
  ASSERT_TRUE(bar);
  EXPECT_FALSE(find(QStringLiteral("tovaro-tasks"))) << "the history's own button is not offered inside it";
  EXPECT_EQ(textOf(QStringLiteral("tovaro-tasks-title")), QStringLiteral("Project tasks"));
  // The messages come first in the same scroll view.
  EXPECT_TRUE(find(QStringLiteral("tovaro-task-scroll"))->isAncestorOf(find(QStringLiteral("tovaro-messages"))));

  // The current version of each episode: 43 rows, two pages.
  EXPECT_EQ(page->state().taskJobs().size(), 43u);
  EXPECT_TRUE(waitUntil([&] { return rows() == 30; })) << rows();
  EXPECT_EQ(textOf(QStringLiteral("tovaro-task-page")), QStringLiteral("1 / 2"));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("tovaro-task-previous"))->isEnabled());

  // Every version: 61 rows; the third page holds one.
  click(QStringLiteral("tovaro-task-history"));
  ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("tovaro-task-page")) == QStringLiteral("1 / 3"); }));
  click(QStringLiteral("tovaro-task-next"));
  ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("tovaro-task-page")) == QStringLiteral("2 / 3"); }));
  click(QStringLiteral("tovaro-task-next"));
  ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("tovaro-task-page")) == QStringLiteral("3 / 3"); }));
  EXPECT_TRUE(waitUntil([&] { return rows() == 1; })) << rows();
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("tovaro-task-next"))->isEnabled());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("tovaro-task-previous"))->isEnabled());

  // A filter change returns to the first page.
  choose(find<ModalSelectField>(QStringLiteral("tovaro-task-episode")), QStringLiteral("Episode 2 · The harbour master"));
  ASSERT_TRUE(waitUntil([&] { return page->state().taskEpisodeFilter == 2; }));
  EXPECT_EQ(page->state().taskPage, 0);
  EXPECT_TRUE(waitUntil([&] { return rows() == 19; })) << rows();
  EXPECT_FALSE(find(QStringLiteral("tovaro-task-paging"))) << "one page has no paging row";
  for (const TovaroJob& job : page->state().taskJobs()) EXPECT_EQ(job.episodeNumber, 2);

  // A page index left from a longer list shows the last page.
  page->state().taskEpisodeFilter.reset();
  page->state().taskPage = 9;
  page->state().notify();
  ASSERT_TRUE(waitUntil([&] { return textOf(QStringLiteral("tovaro-task-page")) == QStringLiteral("3 / 3"); }));

  // Close returns to the workspace; the navigation column's entry opens the history again.
  click(bar);
  ASSERT_TRUE(waitUntil([&] { return !page->state().tasksOpen && find(QStringLiteral("tovaro-tasks")); }));
  EXPECT_NE(page->state().tasksOpen, true);
  click(QStringLiteral("tovaro-project-tasks"));
  ASSERT_TRUE(waitUntil([&] { return page->state().tasksOpen && find(QStringLiteral("tovaro-close-tasks")); }));
}

TEST_F(TovaroTasksTest, RowsShowStatusIdsWaitingAndTheirControls) {
  const TovaroProject loaded = ledger();
  showPage(loaded);
  openTasks();
  const QString paused = jobWith(loaded.id, "video", "paused");
  const QString queued = jobWith(loaded.id, "image", "queued");
  const QString story = jobWith(loaded.id, "story", "needs_reconciliation");
  const QString subtitles = jobWith(loaded.id, "subtitles", "failed");
  // Those jobs come last in the list: the second page.
  click(QStringLiteral("tovaro-task-next"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-task-") + story) != nullptr; }));

  QWidget* storyRow = find(QStringLiteral("tovaro-task-") + story);
  auto* ids = storyRow->findChild<QLabel*>(QStringLiteral("tovaro-task-ids"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->text(), QStringLiteral("Task ID: ") + story + QStringLiteral("\nRequest ID: gw-req-7"));
  EXPECT_TRUE(ids->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(find(QStringLiteral("tovaro-task-close-uncertain-") + story));
  EXPECT_TRUE(find(QStringLiteral("tovaro-task-retry-subtitles-") + subtitles));
  QWidget* queuedRow = find(QStringLiteral("tovaro-task-") + queued);
  EXPECT_EQ(queuedRow->findChild<QLabel*>(QStringLiteral("tovaro-task-waiting"))->text(),
            QStringLiteral("Waiting for reference tasks: tovaro-ref-1"));
  EXPECT_EQ(queuedRow->findChild<QLabel*>(QStringLiteral("tovaro-task-title"))->text(),
            QStringLiteral("Episode 1 · Reference image · 1"));

  // A paused job offers the cancel as a queued one does; the batch goes with it.
  server().clearRequests();
  click(QStringLiteral("tovaro-task-cancel-queued-") + paused);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", jobs(loaded.id, paused, QStringLiteral("/cancel-queued"))) == 1; }));
  idle(page->state());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Cancel queued tasks"));
  EXPECT_EQ(calls(loaded.id).value(0), QStringLiteral("GET jobs")) << "a refresh follows the control";
  for (const TovaroJob& job : page->state().jobs) {
    if (job.id == paused || job.id == queued) EXPECT_EQ(job.status, QStringLiteral("cancelled"));
  }
  EXPECT_EQ(serverProject(loaded.id).job(queued)->value("status", ""), "cancelled");
  EXPECT_FALSE(find(QStringLiteral("tovaro-task-cancel-queued-") + paused));

  // A refused control still refreshes; the guard shows the error.
  server().clearRequests();
  const QString path = jobs(loaded.id, story, QStringLiteral("/close-uncertain"));
  server().injectFault("POST", path, StandInFault::httpError(500, nullptr, 1));
  click(QStringLiteral("tovaro-task-close-uncertain-") + story);
  ASSERT_TRUE(waitUntil([&] { return calls(loaded.id).contains(QStringLiteral("GET jobs")); }));
  idle(page->state());
  EXPECT_EQ(server().countOf("POST", path), 1);
  EXPECT_FALSE(toasts.isEmpty()) << "the guard showed the failure";
  EXPECT_EQ(serverProject(loaded.id).job(story)->value("status", ""), "needs_reconciliation");

  // Cancelling the question sends nothing.
  server().clearRequests();
  answers = {false};
  click(QStringLiteral("tovaro-task-retry-subtitles-") + subtitles);
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 3u; }));
  idle(page->state());
  EXPECT_EQ(questions[2].title, QStringLiteral("Retry subtitles"));
  EXPECT_EQ(server().countOf("POST", jobs(loaded.id, subtitles, QStringLiteral("/retry-subtitles"))), 0);
}

TEST_F(TovaroTasksTest, AReportedResultShowsTheHiddenTextWithoutPreviewOrReport) {
  const TovaroProject loaded = ledger();
  ContentReportService reportService(*env.api);
  ReportedContentController reports(*env.session, env.preferences,
                                    [&reportService] { return reportService.loadHiddenKeys(); });
  showPage(loaded, &reports);
  ASSERT_TRUE(waitUntil([&] { return reports.remoteLoaded(); }));
  const TovaroJob first = page->state().jobs.front();
  ASSERT_TRUE(first.succeeded());
  openTasks();
  QWidget* row = waitFor(QStringLiteral("tovaro-task-") + first.id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(find(QStringLiteral("tovaro-report-history-") + first.id));
  await(reports.hide(page->state().reportTarget(first).visibilityKeys()));
  page->state().notify();
  ASSERT_TRUE(waitUntil([&] { return !find(QStringLiteral("tovaro-report-history-") + first.id); }));
  row = waitFor(QStringLiteral("tovaro-task-") + first.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("tovaro-task-status"))->text(),
            QStringLiteral("This response has been hidden. Thank you for your report; it will be reviewed."));
  EXPECT_FALSE(find(QStringLiteral("tovaro-task-preview-") + first.id));
}

TEST_F(TovaroTasksTest, AReadOnlySessionHasNoControlButtons) {
  const TovaroProject loaded = ledger();
  studioOrg().session["role"] = "readonly";
  showPage(loaded);
  ASSERT_TRUE(page->state().session.readonly);
  openTasks();
  click(QStringLiteral("tovaro-task-history"));
  for (int turn = 0; turn < 3; ++turn) {
    ASSERT_TRUE(waitUntil([&] {
      return textOf(QStringLiteral("tovaro-task-page")) == QString::number(turn + 1) + QStringLiteral(" / 3");
    }));
    EXPECT_TRUE(shown(QStringLiteral("tovaro-task-cancel-queued-")).isEmpty());
    EXPECT_TRUE(shown(QStringLiteral("tovaro-task-close-uncertain-")).isEmpty());
    EXPECT_TRUE(shown(QStringLiteral("tovaro-task-retry-subtitles-")).isEmpty());
    if (turn == 0) EXPECT_FALSE(shown(QStringLiteral("tovaro-report-history-")).isEmpty()) << "reports stay";
    if (turn < 2) click(QStringLiteral("tovaro-task-next"));
  }
}

TEST_F(TovaroTasksTest, F5AndTheAppBarButtonRefreshTheStudio) {
  const TovaroProject loaded = simpleProject();
  showPage(loaded);
  server().clearRequests();
  ASSERT_NO_FATAL_FAILURE(focusInPage());
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(waitUntil([&] { return calls(loaded.id).contains(QStringLiteral("GET project")); }));
  idle(page->state());
  // A press while the bar shows is ignored: the next one waits for it to go.
  auto* bar = page->findChild<QProgressBar*>(QStringLiteral("refresh-shortcut-bar"));
  ASSERT_TRUE(bar);
  ASSERT_TRUE(waitUntil([&] { return !bar->isVisible(); }));
  EXPECT_EQ(calls(loaded.id), (QStringList{"GET jobs", "GET project", "GET session"}));
  auto* refresh = find<QToolButton>(QStringLiteral("tovaro-refresh"));
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->toolTip(), QStringLiteral("Refresh Studio"));
  server().clearRequests();
  click(refresh);
  ASSERT_TRUE(waitUntil([&] { return calls(loaded.id).size() == 3; }));
  idle(page->state());
  ASSERT_TRUE(waitUntil([&] { return !bar->isVisible(); }));

  // With unsaved changes the refresh asks first; no means nothing is loaded.
  page->state().draft["script"] = "Changed.";
  page->state().notify();
  server().clearRequests();
  answers = {false};
  ASSERT_NO_FATAL_FAILURE(focusInPage());
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(page->state().dirty());
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 1u; }))
      << calls(loaded.id).join(u',').toStdString() << " focus " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  EXPECT_EQ(questions[0].title, QStringLiteral("Refresh Studio"));
  idle(page->state());
  EXPECT_TRUE(calls(loaded.id).isEmpty());
}

}  // namespace
}  // namespace vorlix::test
