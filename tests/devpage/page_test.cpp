// The page's preferences, projects, access gate and agent preparations against the stand-in.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/async/launch.h"
#include "tests/devpage/devpage_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;

class DevPageTest : public test::DevPageFixture {
 protected:
  QString prefix(const char* kind) const {
    return QStringLiteral("ai_development.%1.").arg(QLatin1String(kind)) + config().supabaseUrl() + QLatin1Char('.') +
           *auth->userId();
  }
  // The failure text the operation leaves on the page.
  QString pageError(std::function<QCoro::Task<void>()> operation) {
    test::await(page->perform(std::move(operation)));
    return page->error().value_or(QString());
  }
  // Lets the catalogue load that opening may start settle first.
  void settle() {
    test::pumpEvents(20);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingModels(); }));
    platform.server().clearRequests();
  }
  QPushButton* dialogButton(const char* name) {
    QPushButton* found = nullptr;
    test::waitUntil([&] { return (found = window->findChild<QPushButton*>(QLatin1String(name))) && found->isVisible(); });
    return found;
  }
};

TEST_F(DevPageTest, PreferenceKeysAccessPerOrganisationAndRefusedWrites) {
  open();
  EXPECT_EQ(page->recentKey(), prefix("projects"));
  EXPECT_EQ(page->accessKey(), prefix("access") + QLatin1Char('.'));
  EXPECT_EQ(page->modelKey(), prefix("model") + QLatin1Char('.'));

  test::await(page->selectAccess(DevelopmentAccess::readOnly));
  EXPECT_EQ(preferences.getString(prefix("access") + QLatin1Char('.') + orgId), QStringLiteral("readOnly"));
  page->selectModel(QStringLiteral("gpt-5"));
  EXPECT_EQ(preferences.getString(prefix("model") + QLatin1Char('.') + orgId), QStringLiteral("gpt-5"));
  test::await(auth->switchOrg(teamId));
  EXPECT_EQ(page->access(), DevelopmentAccess::workspaceWrite);
  EXPECT_EQ(page->selectedModel(), QString());

  preferences.setFailWrites(true);
  test::await(page->selectAccess(DevelopmentAccess::fullAccess));
  EXPECT_EQ(page->notice().value_or(QString()), QStringLiteral("Could not save the access setting."));
  EXPECT_EQ(page->access(), DevelopmentAccess::fullAccess);
  page->selectModel(QStringLiteral("claude-sonnet"));
  EXPECT_EQ(page->notice().value_or(QString()), QStringLiteral("Could not save the selected model."));
  preferences.setFailWrites(false);

  // A new page restores each organisation's choices.
  window.reset();
  open();
  test::await(page->restoredRunSettings());
  EXPECT_EQ(page->access(), DevelopmentAccess::workspaceWrite);
  test::await(auth->switchOrg(orgId));
  EXPECT_EQ(page->access(), DevelopmentAccess::readOnly);
  EXPECT_EQ(page->selectedModel(), QStringLiteral("gpt-5"));
}

TEST_F(DevPageTest, RecentProjectsKeepTwentyAndAVanishedFolderShowsItsError) {
  open();
  QStringList paths;
  for (int i = 0; i < 21; ++i) {
    paths.prepend(makeProject(QStringLiteral("p%1").arg(i)));
    dialogs.pickNext(paths.first());
    test::await(page->pickProject(false));
  }
  EXPECT_EQ(page->recentProjects(), paths.mid(0, 20));
  EXPECT_EQ(preferences.getStringList(prefix("projects")), paths.mid(0, 20));
  const auto* asked = dialogs.last<ChooseFolderRequest>();
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->acceptLabel, QStringLiteral("Open project"));
  EXPECT_FALSE(asked->allowCreate);
  dialogs.pickNext(paths.first());
  test::await(page->pickProject(true, true));
  EXPECT_EQ(dialogs.last<ChooseFolderRequest>()->acceptLabel, QStringLiteral("Use this folder"));
  EXPECT_TRUE(dialogs.last<ChooseFolderRequest>()->allowCreate);

  // A stored folder that is gone stays listed; selecting it shows the file-system message.
  const QString gone = paths.at(3);
  QDir(gone).removeRecursively();
  window.reset();
  open();
  test::await(page->restoredRecentProjects());
  EXPECT_TRUE(page->recentProjects().contains(gone));
  EXPECT_EQ(page->projectChats(gone), nullptr);
  test::await(page->selectProject(gone));
  EXPECT_FALSE(page->error().value_or(QString()).isEmpty());
  EXPECT_TRUE(page->recentProjects().contains(gone));
}

TEST_F(DevPageTest, TheGateAnswersEachPlanCase) {
  // Team B loads no catalogue, so nothing else touches the page error there.
  platform.state().planFor(teamId)->menus["menu.ai_development"] = false;
  test::await(auth->switchOrg(teamId));
  test::await(auth->loadCurrentPlan());
  test::await(auth->switchOrg(orgId));
  open();
  settle();
  // Offline: every plan request fails at the connection.
  platform.server().injectFault("GET", kPlan(), StandInFault::drop(0));
  EXPECT_EQ(pageError([this] { return page->requireAccess(); }),
            QStringLiteral("Could not verify your plan. Check your connection and try again."));
  platform.server().clearFaults();

  // The organisation switches while the refresh is under way.
  platform.server().injectFault("GET", kPlan(), StandInFault::delay(400, 1));
  auto gated = page->perform([this] { return page->requireAccess(); });
  ASSERT_TRUE(test::waitUntil([&] { return planRequests() > 0; }));
  test::await(auth->switchOrg(teamId));
  test::await(std::move(gated));
  EXPECT_EQ(page->error().value_or(QString()),
            QStringLiteral("Could not verify your current account and plan. Please try again."));
  test::await(auth->switchOrg(orgId));

  // Granted.
  EXPECT_EQ(pageError([this] { return page->requireAccess(); }), QString());

  // Expired: the plan dialog; Later does nothing more, Activate plan opens the plan page.
  platform.state().planFor(orgId)->deniedReason = QStringLiteral("expired");
  for (const char* button : {"ai-development-plan-later", "ai-development-plan-activate"}) {
    SCOPED_TRACE(button);
    auto task = page->perform([this] { return page->requireAccess(); });
    QPushButton* choice = dialogButton(button);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ai-development-plan-text"))->text(),
              QStringLiteral("Your plan has expired. Activate or renew a plan to use AI Development."));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ai-development-plan-title"))->text(),
              QStringLiteral("Plan required"));
    test::drive::click(choice);
    test::await(std::move(task));
    EXPECT_FALSE(page->isBusy());
  }
  EXPECT_EQ(activations, 1);
}

TEST_F(DevPageTest, ASecondPageOperationWhileBusyDoesNothing) {
  open();
  settle();
  platform.server().injectFault("GET", kPlan(), StandInFault::delay(300, 1));
  auto first = page->perform([this] { return page->requireAccess(); });
  EXPECT_TRUE(page->isBusy());
  dialogs.pickNext(makeProject(QStringLiteral("ignored")));
  test::await(page->pickProject(false));
  EXPECT_TRUE(dialogs.asked.isEmpty());
  test::await(std::move(first));
  EXPECT_FALSE(page->isBusy());
  EXPECT_EQ(planRequests(), 1);
}

TEST_F(DevPageTest, PreparationsRunOneAfterAnotherAndDropAChangedOrganisation) {
  open();
  holdPreparations = true;
  test::waitUntil([&] { return !page->isLoadingModels(); });
  requests.clear();
  held_.clear();
  const QString work = makeProject(QStringLiteral("work"));
  auto first = page->prepareAgent(work, orgId);
  auto second = page->prepareAgent(work, orgId);
  ASSERT_TRUE(test::waitUntil([&] { return held_.size() == 1; }));
  held_[0]->answer.fail(std::make_exception_ptr(DevelopmentException(QStringLiteral("boom"), QStringLiteral("boom"))));
  EXPECT_THROW(test::await(std::move(first)), DevelopmentException);
  // The second starts after the first failed; the organisation switches meanwhile.
  ASSERT_TRUE(test::waitUntil([&] { return held_.size() == 2; }));
  EXPECT_EQ(held_[1]->request.orgId, orgId);
  EXPECT_EQ(held_[1]->request.userId, *auth->userId());
  const auto before = page->models();
  test::await(auth->switchOrg(teamId));
  held_[1]->answer.complete(catalogue);
  try {
    test::await(std::move(second));
    ADD_FAILURE() << "no failure";
  } catch (const DevelopmentException& e) {
    EXPECT_EQ(e.english(), QStringLiteral("Your account or workspace changed. Try again."));
  }
  EXPECT_EQ(page->models(), before);
}

TEST_F(DevPageTest, TheCatalogueLoadsOncePerOrganisationAndOnlyWithTheMenu) {
  // Team B's plan lacks the menu, and the session knows it.
  platform.state().planFor(teamId)->menus["menu.ai_development"] = false;
  test::await(auth->switchOrg(teamId));
  test::await(auth->loadCurrentPlan());
  test::await(auth->switchOrg(orgId));
  test::await(auth->loadCurrentPlan());
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->modelsOrgId() == orgId && !page->isLoadingModels(); }));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].catalogOnly);
  EXPECT_TRUE(QFileInfo(requests[0].workDirectory).fileName().startsWith(QStringLiteral("vorlix-models-")));
  EXPECT_FALSE(QFileInfo::exists(requests[0].workDirectory));
  page->selectModel(QStringLiteral("claude-sonnet"));
  EXPECT_TRUE(page->usesClaude());

  // No load under Team B.
  test::await(auth->switchOrg(teamId));
  test::await(auth->loadCurrentPlan());
  test::pumpEvents(50);
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_FALSE(page->usesClaude());

  // Alternating between two entitled organisations loads each time.
  platform.state().planFor(teamId)->menus["menu.ai_development"] = true;
  test::await(auth->loadCurrentPlan());
  ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 2u && !page->isLoadingModels(); }));
  test::await(auth->switchOrg(orgId));
  test::await(auth->loadCurrentPlan());
  ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 3u && !page->isLoadingModels(); }));
  test::pumpEvents(50);
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(DevPageTest, AfterSignOutOrAnotherUserEveryOperationIsRefused) {
  const QString project = makeProject(QStringLiteral("mine"));
  open();
  test::await(page->openProject(project));
  test::await(auth->signOut());
  ASSERT_FALSE(page->sameAccount());
  auto* reopen = window->findChild<QLabel*>(QStringLiteral("ai-development-reopen"));
  ASSERT_NE(reopen, nullptr);
  EXPECT_TRUE(reopen->isVisible());
  EXPECT_EQ(reopen->text(), QStringLiteral("Sign in and reopen AI Development to continue."));

  const QStringList recent = page->recentProjects();
  dialogs.pickNext(makeProject(QStringLiteral("other")));
  test::await(page->pickProject(false));
  test::await(page->selectAccess(DevelopmentAccess::fullAccess));
  page->selectModel(QStringLiteral("x"));
  test::await(page->removeProjectRecord(project));
  test::await(page->newChat(makeProject(QStringLiteral("third"))));
  test::await(page->loadModels());
  EXPECT_EQ(page->error().value_or(QString()), QString());
  EXPECT_THROW(test::await(page->requireAccess()), DevelopmentException);
  EXPECT_TRUE(dialogs.asked.isEmpty());
  EXPECT_EQ(page->recentProjects(), recent);
  EXPECT_NE(page->projectChats(project), nullptr);
  EXPECT_EQ(page->access(), DevelopmentAccess::workspaceWrite);
  EXPECT_TRUE(requests.empty());
}

}  // namespace
}  // namespace vorlix
