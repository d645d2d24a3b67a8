#pragma once
// The AI development page against the stand-in platform: the demo account signed in with a
// second organisation, the real session controller and API client, memory preferences, a
// private support and temporary folder, the fake file dialogs and a scripted agent preparation.

#include <QAbstractButton>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "app/core/async/shared_future.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// One preparation the test holds open until it answers it.
struct HeldPreparation {
  DevelopmentAgentRequest request;
  SharedPromise<DevelopmentAgent> answer;
};

class DevPageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    StandInOrganization& team = platform.state().addOrganization(QStringLiteral("Team B"), QStringLiteral("team"));
    teamId = team.id;
    platform.state().addMembership(accountId, teamId);
    StandInPlan plan = *platform.state().planFor(orgId);
    plan.orgId = teamId;
    platform.state().setPlan(plan);

    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    auth->setApiClient(api.get());
    await(auth->initialize());
    signIn();
    ASSERT_TRUE(auth->userId().has_value());
    ASSERT_TRUE(folders.isValid());
    devPlatform.supportFolder = folders.path() + QStringLiteral("/support");
    devPlatform.temporaryFolder = folders.path() + QStringLiteral("/tmp");
    QDir().mkpath(devPlatform.temporaryFolder);
    platform.server().clearRequests();
  }

  void TearDown() override {
    window.reset();
    if (auth) auth->dispose();
  }

  void signIn() {
    await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail), QString::fromLatin1(kDemoPassword)));
    await(auth->loadProfile());
  }

  AppConfig config() const {
    const QUrl base = platform.baseUrl();
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(), platform.anonKey(),
                     QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                     AndroidDistributionChannel::generic, false);
  }

  // The page in a window with a navigator (the plan dialog opens on it).
  AiDevelopmentPage* open() {
    window = std::make_unique<QWidget>();
    window->resize(900, 700);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    // The page lies above a first page, as it does above the chat on the shell's navigator.
    home = new QWidget;
    home->setObjectName(QStringLiteral("test-home"));
    navigator->pushRoute(home);
    page = makePage();
    navigator->pushRoute(page);
    window->show();
    return page;
  }

  // A page with the test's preferences, dialogs, folders, agent steps and clipboard.
  AiDevelopmentPage* makePage() {
    AiDevelopmentPageOptions options;
    options.preferences = &preferences;
    options.fileDialogs = &dialogs;
    options.platform = devPlatform;
    options.prepareAgent = [this](DevelopmentAgentRequest request) { return prepare(std::move(request)); };
    options.runAgent = runAgent;
    options.clipboard = clipboard;
    if (loadSkills) options.loadSkills = loadSkills;
    return new AiDevelopmentPage(*auth, [this] { ++activations; }, std::move(options));
  }

  // Answers at once with `catalogue` unless holdPreparations is set.
  QCoro::Task<DevelopmentAgent> prepare(DevelopmentAgentRequest request) {
    requests.push_back(request);
    if (prepareAgentWith) return prepareAgentWith(std::move(request));
    if (!holdPreparations) {
      DevelopmentAgent agent = catalogue;
      return [](DevelopmentAgent a) -> QCoro::Task<DevelopmentAgent> { co_return a; }(std::move(agent));
    }
    auto held = std::make_shared<HeldPreparation>();
    held->request = request;
    held_.push_back(held);
    return held->answer.future().get();
  }

  // A project folder of its own under the temporary folder.
  QString makeProject(const QString& name) {
    const QString path = folders.path() + QStringLiteral("/projects/") + name;
    QDir().mkpath(path);
    return QDir(path).canonicalPath();
  }

  // Opens the select with a click and clicks the option holding `value` in its menu.
  static void pick(ModalSelectField* field, const QVariant& value, drive::Where where = drive::Where::current()) {
    ASSERT_NE(field, nullptr);
    int index = -1;
    for (int i = 0; i < field->options().size(); ++i) {
      if (field->options().at(i).value == value) index = i;
    }
    ASSERT_GE(index, 0) << field->label().toStdString() << " offers no " << value.toString().toStdString();
    drive::click(field->anchor(), std::nullopt, {}, Qt::LeftButton, where);
    drive::waitUntil([&] { return field->isMenuOpen() && field->menuItems().size() > index; },
                     QStringLiteral("the menu of ") + field->label(), 5000, where);
    QAbstractButton* item = field->menuItems().at(index);
    drive::scrollIntoView(item, where);
    drive::click(item, std::nullopt, {}, Qt::LeftButton, where);
    pumpEvents(10);
  }

  // Answers the open "Leave AI Development?" with Stay and waits until it has closed.
  void stayOnPage(drive::Where where = drive::Where::current()) {
    auto* stay = drive::waitFor<QAbstractButton>(QStringLiteral("ai-development-leave-stay"), window.get(), 5000, where);
    ASSERT_NE(stay, nullptr);
    drive::click(stay, std::nullopt, {}, Qt::LeftButton, where);
    drive::waitUntil([&] { return !page->isAskingToLeave(); }, QStringLiteral("the question to close"), 5000, where);
  }

  QString kPlan() const { return QStringLiteral("/api/plans/current"); }
  int planRequests() { return platform.server().countOf("GET", kPlan()); }

  StandInPlatform platform;
  QString accountId;
  QString orgId;
  QString teamId;
  MemoryPreferences authPreferences;
  MemoryPreferences preferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  QTemporaryDir folders;
  DevelopmentPlatform devPlatform = DevelopmentPlatform::current();
  FakeFileDialogs dialogs;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  QWidget* home = nullptr;
  AiDevelopmentPage* page = nullptr;
  int activations = 0;

  DevelopmentAgent catalogue = [] {
    DevelopmentAgent agent;
    agent.executable = QStringLiteral("codex");
    agent.models = {{QStringLiteral("gpt-5"), QStringLiteral("GPT-5")}, {QStringLiteral("claude-sonnet"), QStringLiteral("Claude Sonnet")}};
    agent.claudeModels = {QStringLiteral("claude-sonnet")};
    agent.defaultModel = QStringLiteral("gpt-5");
    return agent;
  }();
  bool holdPreparations = false;
  // When set, every preparation goes to it instead.
  DevelopmentAgentPreparer prepareAgentWith;
  // The agent step of the page's runs (the coding-agent runner when empty) and its clipboard.
  DevelopmentAgentRunner runAgent;
  Clipboard* clipboard = nullptr;
  // The plugin-skill lookup of the composer's "/" menu (the real one when empty).
  std::function<QCoro::Task<QList<DevelopmentSkill>>(DevelopmentSkillsRequest)> loadSkills;
  std::vector<DevelopmentAgentRequest> requests;
  std::vector<std::shared_ptr<HeldPreparation>> held_;
};

}  // namespace vorlix::test
