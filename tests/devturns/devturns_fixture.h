#pragma once
// The AI development page with scripted agent steps: every run of the page reaches `agentStep`,
// which logs its start and end, runs the test's script (edits in the working folder, activity,
// a reply, a steering callback or a command question) and, when asked, waits until the test
// lets it finish.

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

#include "app/features/ai_development/development_composer.h"
#include "app/features/ai_development/development_workspace_view.h"
#include "app/platform/app_snack_bar.h"
#include "app/platform/virtual_column.h"
#include "tests/devpage/devpage_fixture.h"

namespace vorlix::test {

struct ScriptedRun {
  DevelopmentAgentTask task;
  SharedPromise<void> finish;
};

class DevTurnsFixture : public DevPageFixture {
 protected:
  void SetUp() override {
    DevPageFixture::SetUp();
    runAgent = [this](DevelopmentAgentTask task) { return agentStep(std::move(task)); };
  }

  QCoro::Task<void> agentStep(DevelopmentAgentTask task) {
    auto run = std::make_shared<ScriptedRun>();
    run->task = task;
    runs.push_back(run);
    log.append(QString::fromLatin1("start ") + task.task);
    if (script) script(*run);
    if (holdRuns) co_await run->finish.future().get();
    log.append(QString::fromLatin1("end ") + task.task);
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
  }
  static QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  // The page opened on a new project folder, its catalogue loaded, wide enough for the sidebar.
  QString openWithProject(const QString& name) {
    const QString project = makeProject(name);
    open();
    window->resize(1100, 800);
    waitUntil([&] { return !page->isLoadingModels() && page->modelsOrgId().has_value(); });
    await(page->openProject(project));
    pumpEvents(10);
    return project;
  }

  DevelopmentComposer* composer() const { return page->view()->composer(); }
  DevelopmentDraftField* draft() const { return composer()->draft(); }
  ProjectWorkspacePtr chat() const { return page->workspace(); }

  // Types the text into the draft (in place of what it holds) and presses Enter.
  void send(const QString& text, drive::Where where = drive::Where::current()) {
    drive::replaceText(draft(), text, where);
    drive::key(Qt::Key_Return, {}, where);
  }

  // Chooses the model in the composer's model selector.
  void chooseModel(const QString& id, drive::Where where = drive::Where::current()) {
    pick(composer()->modelField(), QVariant(id), where);
    drive::waitUntil([&] { return page->selectedModel() == id; }, QStringLiteral("the model ") + id, 5000, where);
  }

  // Chooses the access in the composer's access selector and waits until the page has it.
  void chooseAccess(DevelopmentAccess access, drive::Where where = drive::Where::current()) {
    pick(composer()->accessField(), QVariant(int(access)), where);
    drive::waitUntil([&] { return page->access() == access; }, QStringLiteral("the chosen access"), 5000, where);
  }

  // Opens the composer's attach menu and clicks its entry for `kind` (its file dialog answers
  // with what the test scripted), then waits until the pick is over.
  void attach(DevelopmentAttachmentKind kind, drive::Where where = drive::Where::current()) {
    const qsizetype asked = dialogs.asked.size();
    drive::click(composer()->attachButton(), std::nullopt, {}, Qt::LeftButton, where);
    auto* menu = composer()->findChild<QMenu*>(QStringLiteral("ai-development-attach-menu"));
    ASSERT_NE(menu, nullptr);
    drive::waitUntil([&] { return menu->isVisible(); }, QStringLiteral("the attach menu"), 5000, where);
    const int entry = kind == DevelopmentAttachmentKind::file ? 0 : kind == DevelopmentAttachmentKind::image ? 1 : 2;
    drive::click(menu, menu->actionGeometry(menu->actions().at(entry)).center(), {}, Qt::LeftButton, where);
    drive::waitUntil([&] { return dialogs.asked.size() > asked && !page->isPicking(); }, QStringLiteral("the attachment pick"),
                     5000, where);
    pumpEvents(10);
  }

  bool idle(const ProjectWorkspacePtr& c) const { return !c->cancellation && !c->busy; }
  bool waitIdle(const ProjectWorkspacePtr& c) { return waitUntil([&] { return idle(c); }, 10000); }

  QPushButton* shownButton(const char* name) {
    QPushButton* found = nullptr;
    waitUntil([&] { return (found = window->findChild<QPushButton*>(QLatin1String(name))) && found->isVisible(); });
    return found;
  }

  QString snackText() const {
    AppSnackBar* bar = AppSnackBar::current();
    return bar ? bar->message() : QString();
  }

  std::function<void(ScriptedRun&)> script;
  bool holdRuns = false;
  std::vector<std::shared_ptr<ScriptedRun>> runs;
  QStringList log;
};

}  // namespace vorlix::test
