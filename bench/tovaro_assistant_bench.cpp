// The authoring assistant's reply, end to end: 20,000 "delta" events from the in-process
// stand-in through TovaroAuthoringService::chat into the page's reply card, against the event
// stream parser alone over the same bytes from memory. A 1 ms watchdog timer measures the
// longest time the event loop was held. Targets: at least 10,000 events/s shown, no stall over
// 16 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/core/net/sse_reader.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"
#include "app/features/studio/tovaro/tovaro_assistant_page.h"
#include "app/platform/system/preferences.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/tovaro_authoring_routes.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kEvents = 20000;

QByteArray body(QString* expected) {
  QByteArray out;
  for (int i = 0; i < kEvents; ++i) {
    const QByteArray word = "w" + QByteArray::number(i) + " ";
    out += "event: delta\ndata: {\"content\":\"" + word + "\"}\n\n";
    *expected += QString::fromLatin1(word);
  }
  out += "event: done\ndata: {\"message\":{\"content\":\"" + expected->toUtf8() + "\"}}\n\n";
  return out;
}

class MemoryChunks final : public ChunkSource {
 public:
  explicit MemoryChunks(const QByteArray& bytes) : bytes_(bytes) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (at_ >= bytes_.size()) co_return std::nullopt;
    const qsizetype n = std::min<qsizetype>(4096, bytes_.size() - at_);
    QByteArray piece = bytes_.mid(at_, n);
    at_ += n;
    co_return piece;
  }
  void cancel() override { at_ = bytes_.size(); }

 private:
  const QByteArray& bytes_;
  qsizetype at_ = 0;
};

QCoro::Task<int> parseOnly(const QByteArray& bytes) {
  int count = 0;
  QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(std::make_shared<MemoryChunks>(bytes));
  auto frame = co_await frames.begin();
  while (frame != frames.end()) {
    if (TovaroAuthoringService::frameEvent((*frame).event, (*frame).data)) ++count;
    co_await ++frame;
  }
  co_return count;
}

struct Watchdog {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 worst = 0;
  void start() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      worst = std::max(worst, now - last - 1000000);
      last = now;
    });
    clock.start();
    timer.start();
  }
  double stop() {
    timer.stop();
    return worst / 1e6;
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QString expected;
  const QByteArray bytes = body(&expected);

  QElapsedTimer parse;
  parse.start();
  const int parsed = test::await(parseOnly(bytes), 120000);
  const double parseMs = parse.nsecsElapsed() / 1e6;

  test::SignedInSession env;
  env.signIn();
  test::StandInTovaroChatReply reply;
  reply.body = bytes;
  reply.chunkBytes = 4096;
  // The stand-in shares the event loop: pieces written on a schedule, as a network delivers them,
  // so that what is measured is the page and not one long write of the whole body.
  reply.pieceDelayMs = 1;
  env.platform.state().feature<test::StandInTovaroAuthoring>().chatReplies.push_back(reply);
  MemoryPreferences preferences;
  TovaroAssistantPage page(TovaroAuthoringService(*env.api), Json::object(), env.personalOrgId, QStringLiteral("u"),
                           QStringLiteral("p"), {}, [] { return true; }, [](Json, QString) -> QCoro::Task<void> { co_return; },
                           preferences);
  page.resize(900, 900);
  page.show();
  test::waitUntil([&] { return !page.busy(); }, 10000);
  page.findChild<QPlainTextEdit*>(QStringLiteral("tovaro-assistant-input"))->setPlainText(QStringLiteral("Go"));

  Watchdog watchdog;
  watchdog.start();
  QElapsedTimer shown;
  shown.start();
  const int repaintsBefore = page.streamRepaints();
  test::await(page.send(), 120000);
  const double pageMs = shown.nsecsElapsed() / 1e6;
  const double stall = watchdog.stop();
  const bool complete = !page.messages().empty() && page.messages().back().value("content", Json()) == expected.toStdString();
  const double rate = kEvents / (pageMs / 1e3);
  const bool ok = complete && rate >= 10000 && stall <= 16.0 && parsed == kEvents + 1;
  std::printf("parser alone: %d events in %.1f ms (%.0f events/s); page: %.1f ms (%.0f events/s shown, target >= 10000), "
              "%d repaints, longest stall %.1f ms (target <= 16), text %s  [%s]\n",
              parsed, parseMs, kEvents / (parseMs / 1e3), pageMs, rate, page.streamRepaints() - repaintsBefore, stall,
              complete ? "complete" : "INCOMPLETE", ok ? "ok" : "MISSED");
  return ok ? 0 : 1;
}
