#include "tests/support/standin/demo_world.h"

#include <QDateTime>
#include <QFile>

#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/support_routes.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/standin/plans_routes.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/developer_routes.h"
#include "tests/support/standin/dashboard_routes.h"
#include "tests/support/standin/usage_routes.h"
#include "tests/support/standin/org_routes.h"
#include "tests/support/standin/account_deletion_routes.h"
#include "tests/support/standin/storage_routes.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/standin/tovaro_routes.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/video_routes.h"

namespace vorlix::test {

StandInDemoWorld seedDemoWorld(StandInPlatformState& state) {
  StandInAccount& demo = state.seedDemoAccount();
  StandInDemoWorld world;
  world.accountId = demo.id;
  // A few conversations, so the history has something to show.
  if (auto* org = state.personalOrganizationOf(demo.id)) {
    auto& chats = state.feature<StandInChatData>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    chats.seedDemoConversations(org->id, now);
    chats.addSession(org->id, {QStringLiteral("demo-1"), QStringLiteral("Product launch copy"), now.addSecs(-3600),
                               QStringLiteral("Draft three taglines"), QString()});
    chats.addSession(org->id, {QStringLiteral("demo-2"), QStringLiteral("Storyboard ideas"), now.addDays(-1),
                               QString(), QString()});
    // Two short-drama projects, one of three episodes.
    seedDemoTovaro(state, org->id);
    // Twenty-five short dramas in all (two pages), and a second, read-only studio.
    seedDemoTovaroLibrary(state, org->id);
    seedDemoTovaroReadOnlyOrg(state, demo.id);
    // Thirty images in the image studio's gallery.
    seedDemoImageGallery(state, org->id, now);
    // Five of them newest with generation templates to replay (a withdrawn model, missing references...).
    seedImageTemplateCases(state, org->id, now);
    // Eight product videos in the history, three of them in the gallery.
    seedDemoVideoMedia(state, org->id, now);
    // Marketplace apps in every state, their models and the desktop programs.
    seedDemoMarketplace(state, org->id);
    // Three story projects and two canvases in the story studio.
    seedDemoStudio(state, org->id, now);
    // Four API keys (two active, one expired, one revoked) and the developer models.
    seedDemoDeveloper(state, org->id, now);
    // The dashboard: agents, channels, token figures per scope, events and model analytics.
    seedDemoDashboard(state, org->id, now);
    // Usage on a credit pack: 40 days of spend on three models and 45 transactions.
    seedDemoUsage(state, org->id, now);

    // A short drama with 61 tasks over two episodes and versions, and 12.5 studio credits.
    seedDemoTovaroTaskHistory(state, org->id);
    // A short drama at its characters stage: costumes, looks, a voice and library images.
    seedDemoTovaroCast(state, org->id);
  }
  // The help articles and 55 support questions, the newest with operator replies.
  // Its two attachments are grabs of one of the app's windows.
  QList<QByteArray> grabs;
  for (const char* name : {":/standin/support_window_1.png", ":/standin/support_window_2.png"}) {
    QFile grab(QString::fromLatin1(name));
    if (grab.open(QIODevice::ReadOnly)) grabs.append(grab.readAll());
  }
  seedDemoSupport(state, demo.id, QDateTime::currentDateTimeUtc(), grabs);
  // A team organisation with the agentic back end, one finished room and a team room whose
  // agents are at work.
  const QString agentLab = seedAgentLab(state, demo.id);
  seedTeamRoom(state, agentLab);
  // A finished room whose run delivered a poster, a short clip and a PDF brief.
  seedRunMediaRoom(state, agentLab);
  // Its billing: a paid plan, payments and coupons, and a credit-pack organisation.
  seedDemoBilling(state, demo.id);
  // The credit-pack organisation's monthly offers and its web credit subscription.
  seedDemoCreditPackSubscription(state, demo.id);
  // Its cloud storage: artifacts of every kind, collections, versions, shares and usage.
  seedDemoStorage(state, demo.id);
  // Agent runs write slowly enough that a conversation can be reopened from the history while
  // its reply is still being written, and a stop is confirmed after a moment.
  {
    auto& agenticRuns = state.feature<StandInAgenticData>();
    agenticRuns.timing = StandInAgenticTiming{50, 1500, 250, 450};
    agenticRuns.cancelReplyDelayMs = 300;
  }
  // The story studio past its first page (14 projects, 4 canvases, one project protected from
  // deletion) and the agent lab's own creations, for switching organisation in the studio.
  if (auto* org = state.personalOrganizationOf(demo.id)) {
    seedDemoStudioLibrary(state, org->id, QDateTime::currentDateTimeUtc());
  }
  seedTeamStudio(state, agentLab, QDateTime::currentDateTimeUtc());
  // The canvas editor's demo canvases: a small story map and a wall of 200 ideas.
  if (auto* org = state.personalOrganizationOf(demo.id)) {
    seedDemoCanvases(state, org->id, QDateTime::currentDateTimeUtc());
  }
  // The video page's access rules: an organisation without video and one with a read-only member.
  seedDemoVideoOrganizations(state, demo.id, QDateTime::currentDateTimeUtc());
  // The image studio's access rules: an organisation without images and a read-only membership.
  seedDemoImageOrganizations(state, demo.id, QDateTime::currentDateTimeUtc());
  // "Demo Team", an organisation the account administers: member quotas and the audit log.
  seedDemoOrgManagement(state, demo.id, QDateTime::currentDateTimeUtc());
  // What deleting the demo account would mean (nothing is deleted).
  seedDemoAccountDeletion(state, demo.id);
  // Browser sign-in completes as the demo account, so OAuth works without a real provider.
  state.oauthAccountEmail = QString::fromLatin1(kDemoEmail);
  // The story page's assets stage: Harbor Lights with assets of every type, their visuals and
  // voices, missing script assets, a visual style and its previews.
  if (auto* org = state.personalOrganizationOf(demo.id)) {
    for (StandInStudioProject& project : state.feature<StandInStudio>().org(org->id).projects) {
      if (project.record.value("title", std::string()) == "Harbor Lights") {
        seedAssetsStage(project, state.feature<StandInStudioAssets>());
      }
    }
  }
  world.agentLabId = agentLab;
  if (auto* org = state.personalOrganizationOf(demo.id)) world.personalOrgId = org->id;
  return world;
}

}  // namespace vorlix::test
