// vorlix-standin: the stand-in platform as a program, so a person can run the app against it.
// Prints its base URL on the first line of standard output once it listens.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/support_routes.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/standin/billing_routes.h"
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
#include "tests/support/standin/voice_room.h"
#include "tests/support/standin/voice_routes.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/video_routes.h"
#include "vorlix/build_config.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vorlix-standin"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Stand-in Vorlix platform and hosted-auth service on 127.0.0.1."));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                      QStringLiteral("Port to listen on (0 picks a free one)."), QStringLiteral("port"),
                                      QStringLiteral("0"));
  // By default the key the dev flavour sends, since that flavour may point at this machine.
  const QCommandLineOption keyOption(QStringLiteral("anon-key"),
                                     QStringLiteral("Public client key hosted auth expects (default: the dev flavour's)."),
                                     QStringLiteral("key"), QString::fromLatin1(vorlix::build::kDevSupabaseAnonKey));
  parser.addOption(portOption);
  parser.addOption(keyOption);
  parser.process(app);

  bool portOk = false;
  const uint port = parser.value(portOption).toUInt(&portOk);
  if (!portOk || port > 65535) {
    std::fprintf(stderr, "vorlix-standin: invalid port \"%s\"\n", qPrintable(parser.value(portOption)));
    return 2;
  }

  vorlix::test::StandInPlatform platform;
  platform.state().anonKey = parser.value(keyOption);
  vorlix::test::StandInAccount& demo = platform.state().seedDemoAccount();
  // A few conversations, so the history has something to show.
  if (auto* org = platform.state().personalOrganizationOf(demo.id)) {
    auto& chats = platform.state().feature<vorlix::test::StandInChatData>();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    chats.seedDemoConversations(org->id, now);
    chats.addSession(org->id, {QStringLiteral("demo-1"), QStringLiteral("Product launch copy"), now.addSecs(-3600),
                               QStringLiteral("Draft three taglines"), QString()});
    chats.addSession(org->id, {QStringLiteral("demo-2"), QStringLiteral("Storyboard ideas"), now.addDays(-1),
                               QString(), QString()});
    // Two short-drama projects, one of three episodes.
    vorlix::test::seedDemoTovaro(platform.state(), org->id);
    // Twenty-five short dramas in all (two pages), and a second, read-only studio.
    vorlix::test::seedDemoTovaroLibrary(platform.state(), org->id);
    vorlix::test::seedDemoTovaroReadOnlyOrg(platform.state(), demo.id);
    // Thirty images in the image studio's gallery.
    vorlix::test::seedDemoImageGallery(platform.state(), org->id, now);
    // Eight product videos in the history, three of them in the gallery.
    vorlix::test::seedDemoVideoMedia(platform.state(), org->id, now);
    // Marketplace apps in every state, their models and the desktop programs.
    vorlix::test::seedDemoMarketplace(platform.state(), org->id);
    // Three story projects and two canvases in the story studio.
    vorlix::test::seedDemoStudio(platform.state(), org->id, now);
    // Four API keys (two active, one expired, one revoked) and the developer models.
    vorlix::test::seedDemoDeveloper(platform.state(), org->id, now);
    // The dashboard: agents, channels, token figures per scope, events and model analytics.
    vorlix::test::seedDemoDashboard(platform.state(), org->id, now);
    // Usage on a credit pack: 40 days of spend on three models and 45 transactions.
    vorlix::test::seedDemoUsage(platform.state(), org->id, now);
  }
  // The help articles and 55 support questions, the newest with operator replies.
  // Its two attachments are grabs of one of the app's windows.
  QList<QByteArray> grabs;
  for (const char* name : {":/standin/support_window_1.png", ":/standin/support_window_2.png"}) {
    QFile grab(QString::fromLatin1(name));
    if (grab.open(QIODevice::ReadOnly)) grabs.append(grab.readAll());
  }
  vorlix::test::seedDemoSupport(platform.state(), demo.id, QDateTime::currentDateTimeUtc(), grabs);
  // A team organisation with the agentic back end, one finished room and a team room whose
  // agents are at work.
  const QString agentLab = vorlix::test::seedAgentLab(platform.state(), demo.id);
  vorlix::test::seedTeamRoom(platform.state(), agentLab);
  // A finished room whose run delivered a poster, a short clip and a PDF brief.
  vorlix::test::seedRunMediaRoom(platform.state(), agentLab);
  // Its billing: a paid plan, payments and coupons, and a credit-pack organisation.
  vorlix::test::seedDemoBilling(platform.state(), demo.id);
  // Its cloud storage: artifacts of every kind, collections, versions, shares and usage.
  vorlix::test::seedDemoStorage(platform.state(), demo.id);
  // Agent runs write slowly enough that a conversation can be reopened from the history while
  // its reply is still being written, and a stop is confirmed after a moment.
  {
    auto& agenticRuns = platform.state().feature<vorlix::test::StandInAgenticData>();
    agenticRuns.timing = vorlix::test::StandInAgenticTiming{50, 1500, 250, 450};
    agenticRuns.cancelReplyDelayMs = 300;
  }
  // The story studio past its first page (14 projects, 4 canvases, one project protected from
  // deletion) and the agent lab's own creations, for switching organisation in the studio.
  if (auto* org = platform.state().personalOrganizationOf(demo.id)) {
    vorlix::test::seedDemoStudioLibrary(platform.state(), org->id, QDateTime::currentDateTimeUtc());
  }
  vorlix::test::seedTeamStudio(platform.state(), agentLab, QDateTime::currentDateTimeUtc());
  // The canvas editor's demo canvases: a small story map and a wall of 200 ideas.
  if (auto* org = platform.state().personalOrganizationOf(demo.id)) {
    vorlix::test::seedDemoCanvases(platform.state(), org->id, QDateTime::currentDateTimeUtc());
  }
  // The video page's access rules: an organisation without video and one with a read-only member.
  vorlix::test::seedDemoVideoOrganizations(platform.state(), demo.id, QDateTime::currentDateTimeUtc());
  // The image studio's access rules: an organisation without images and a read-only membership.
  vorlix::test::seedDemoImageOrganizations(platform.state(), demo.id, QDateTime::currentDateTimeUtc());
  // "Demo Team", an organisation the account administers: member quotas and the audit log.
  vorlix::test::seedDemoOrgManagement(platform.state(), demo.id, QDateTime::currentDateTimeUtc());
  // What deleting the demo account would mean (nothing is deleted).
  vorlix::test::seedDemoAccountDeletion(platform.state(), demo.id);
  // Browser sign-in completes as the demo account, so OAuth works without a real provider.
  platform.state().oauthAccountEmail = QString::fromLatin1(vorlix::test::kDemoEmail);
  if (!platform.start(static_cast<quint16>(port))) {
    std::fprintf(stderr, "vorlix-standin: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }

  // The LiveKit server the voice sessions point at, on a port of its own.
  vorlix::test::StandInVoiceData& voice = platform.state().feature<vorlix::test::StandInVoiceData>();
  vorlix::test::StandInVoiceRoom voiceRoom(vorlix::test::voiceRoomTokensOf(voice));
  if (!voiceRoom.start()) {
    std::fprintf(stderr, "vorlix-standin: cannot open the voice room on 127.0.0.1\n");
    return 1;
  }
  voice.serverUrl = voiceRoom.url().toString();

  QTextStream out(stdout);
  out << platform.baseUrl().toString() << Qt::endl;
  out << "demo account: " << vorlix::test::kDemoEmail << " / " << vorlix::test::kDemoPassword << Qt::endl;
  out << "anon key: " << platform.anonKey() << Qt::endl;
  out << "voice room: " << voiceRoom.url().toString() << Qt::endl;
  return app.exec();
}
