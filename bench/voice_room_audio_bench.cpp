// The agent's voice through the voice room: from the stand-in agent's tone starting to the first
// non-silent buffer at the room client's sink (signalling over the stand-in room's WebSocket,
// both webrtcbin connections, the decode), next to a bare webrtcbin-to-webrtcbin loopback in
// the same run (the same tone and codec, descriptions and candidates handed over directly).
// GStreamer's plugins are loaded by an untimed loopback before either is measured.
// Target: at most 1.25x the loopback.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "app/features/chat/livekit/livekit_agent_session.h"
#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "tests/support/standin/voice_room.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

// Limits each wait on its own, not a whole iteration.
constexpr int kTimeoutMs = 30000;

// A generated 330 Hz tone and an appsink take the place of the microphone and speaker, so no audio
// device is needed. The sink hands buffers on without waiting for the clock and drops old ones, so
// it does not block although nothing here pulls from it. The loopback's sink has the same
// settings.
LiveKitMediaOptions benchMedia() {
  LiveKitMediaOptions media;
  media.microphoneSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=330 volume=0.4");
  media.speakerSink = QStringLiteral("appsink sync=false drop=true max-buffers=1");
  return media;
}

void BM_AgentVoiceThroughTheRoom(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration gets its own room and session, so each time includes a new connection. The
    // lambda maps the one known token to its room and refuses others.
    test::StandInVoiceRoom room([](const QString& token) -> std::optional<QString> {
      if (token == QLatin1String("bench-token")) return QStringLiteral("bench-room");
      return std::nullopt;
    });
    if (!room.start()) {
      state.SkipWithError("the stand-in room did not start");
      return;
    }
    room.script.agentSpeaks = false;
    const QString url = room.url().toString();
    auto session = std::make_unique<LiveKitAgentSession>(
        QStringLiteral("vorlix-voice"),
        [url] { return AgentConnectionDetails{url, QStringLiteral("bench-token"), QString(), QString()}; },
        AgentVoiceSessionOptions{}, AppEnvironment::dev, LiveKitAgentSessionTimings{}, benchMedia());
    // The task is held but not waited for: it goes on while waitUntil turns the event loop, and
    // what ends the wait is sound arriving.
    QCoro::Task<void> starting = session->start();
    const QString agentVoice = QString::fromLatin1(LiveKitAgentSession::kAgentVoiceOut);
    // The session may have no media yet, so that is checked before the counts. A firstNonSilentUs
    // of 0 means that nothing has been heard.
    const bool heard = test::waitUntil(
        [&] { return session->media() && session->media()->counts(agentVoice).firstNonSilentUs != 0; }, kTimeoutMs);
    if (!heard) {
      state.SkipWithError("the agent's voice never arrived");
      return;
    }
    // The room finds the tone by the sid of the session's local participant. Subtracting the two
    // times relies on both coming from one microsecond clock.
    const qint64 toneStart = room.toneStartUs(session->liveKitRoom().local()->details().sid);
    const qint64 firstHeard = session->media()->counts(agentVoice).firstNonSilentUs;
    // The library takes seconds: a tone starting at 1,000,000 us and heard at 1,250,000 us is 0.25
    // s, shown as 250 ms.
    state.SetIterationTime(static_cast<double>(firstHeard - toneStart) / 1e6);
    QCoro::Task<void> ending = session->end();
    test::waitUntil([&] { return ending.isReady(); }, kTimeoutMs);
    // Waits until the room's media has stopped as well, so that it does not take CPU from the next
    // iteration.
    test::waitUntil([&] { return room.runningMedia() == 0; }, kTimeoutMs);
  }
}
// Manual time counts just what SetIterationTime was given, so setting up and ending the session
// are left out.
BENCHMARK(BM_AgentVoiceThroughTheRoom)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

// One loopback: the seconds from the tone's start to its first non-silent buffer at the far
// side, or a failure.
std::optional<double> loopbackOnce(QString* failure) {
  // The signals are connected before either pipeline starts, so no description or candidate is
  // missed. Each side ignores the peer name in the signal, as it has a single peer, and passes on
  // the name that the other side uses: "in" at the receiver, "out" at the sender.
  WebRtcPipeline sender;
  WebRtcPipeline receiver;
  QObject::connect(&sender, &WebRtcPipeline::localDescription, &receiver,
                   [&](const QString&, const QString& type, const QString& sdp) {
                     receiver.setRemoteDescription(QStringLiteral("in"), type, sdp);
                   });
  QObject::connect(&receiver, &WebRtcPipeline::localDescription, &sender,
                   [&](const QString&, const QString& type, const QString& sdp) {
                     sender.setRemoteDescription(QStringLiteral("out"), type, sdp);
                   });
  QObject::connect(&sender, &WebRtcPipeline::localCandidate, &receiver,
                   [&](const QString&, int mline, const QString& candidate) {
                     receiver.addRemoteCandidate(QStringLiteral("in"), mline, candidate);
                   });
  QObject::connect(&receiver, &WebRtcPipeline::localCandidate, &sender,
                   [&](const QString&, int mline, const QString& candidate) {
                     sender.addRemoteCandidate(QStringLiteral("out"), mline, candidate);
                   });
  WebRtcPeerConfig in;
  in.name = QStringLiteral("in");
  // The "heard" element comes after the decoder, so the time it records includes decoding.
  in.incomingBranch =
      QStringLiteral("rtpopusdepay ! opusdec ! audioconvert ! audioresample ! identity name=heard ! "
                     "appsink sync=false drop=true max-buffers=1");
  // start() reports failure through a non-empty string. The receiver starts first so that it is
  // ready for the sender's offer.
  if (!receiver.start(QStringLiteral("webrtcbin name=in"), {in}, {QStringLiteral("heard")}).isEmpty()) {
    *failure = QStringLiteral("the receiving pipeline did not start");
    return std::nullopt;
  }
  WebRtcPeerConfig out;
  out.name = QStringLiteral("out");
  // The sender makes the offer; the receiver's config leaves this at its default.
  out.offers = true;
  // The "tone" element comes straight after the source, so the measured time includes encoding,
  // transport and decoding. The payload number 111 must be the same in the payloader and in the
  // caps that follow it.
  const QString description = QStringLiteral(
      "webrtcbin name=out audiotestsrc is-live=true wave=sine freq=440 volume=0.4 ! identity name=tone ! "
      "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=111 ! "
      "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! out.");
  if (!sender.start(description, {out}, {QStringLiteral("tone")}).isEmpty()) {
    *failure = QStringLiteral("the sending pipeline did not start");
    return std::nullopt;
  }
  // Stays empty if the tone does not arrive, and the pipelines are still stopped below before the
  // function returns.
  std::optional<double> seconds;
  if (test::waitUntil([&] { return receiver.counts(QStringLiteral("heard")).firstNonSilentUs != 0; }, kTimeoutMs)) {
    const qint64 toneStart = sender.counts(QStringLiteral("tone")).firstBufferUs;
    const qint64 firstHeard = receiver.counts(QStringLiteral("heard")).firstNonSilentUs;
    seconds = static_cast<double>(firstHeard - toneStart) / 1e6;
  } else {
    *failure = QStringLiteral("the loopback never carried the tone");
  }
  // Both stops are begun before the wait, so they run side by side. The pipelines are locals, so
  // the stops should finish before they are destroyed.
  QCoro::Task<void> stoppingSender = sender.stop();
  QCoro::Task<void> stoppingReceiver = receiver.stop();
  test::waitUntil([&] { return stoppingSender.isReady() && stoppingReceiver.isReady(); }, kTimeoutMs);
  return seconds;
}

void BM_BareWebRtcLoopbackBaseline(benchmark::State& state) {
  for (auto _ : state) {
    QString failure;
    const std::optional<double> seconds = loopbackOnce(&failure);
    // One failed loopback ends the benchmark with its message, so no time is recorded for it.
    if (!seconds) {
      state.SkipWithError(failure.toStdString().c_str());
      return;
    }
    state.SetIterationTime(*seconds);
  }
}
BENCHMARK(BM_BareWebRtcLoopbackBaseline)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // One loopback first, untimed: loading GStreamer's plugins is not the path being measured.
  QString failure;
  // Runs whatever the benchmark filter selects. Its result is ignored, as a failure in the
  // measured loopbacks is reported there.
  loopbackOnce(&failure);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
