// vorlix-standin: the stand-in platform as a program, so a person can run the app against it.
// Prints its base URL on the first line of standard output once it listens.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/demo_world.h"
#include "tests/support/standin/voice_room.h"
#include "tests/support/standin/voice_routes.h"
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
  // The demo account and everything seeded for it.
  vorlix::test::seedDemoWorld(platform.state());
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
