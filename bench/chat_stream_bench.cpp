// The streamed reply, end to end.
//
// (a) 10 000 `delta` frames read from memory in pieces of 1 to 4096 bytes through the app's
//     event-stream reader and mapped to send events, against a baseline that splits the same
//     bytes at "\n\n" and parses each data line with nlohmann. Targets: at least 100 000
//     events/s, and within 3x of the baseline.
// (b) An offscreen chat page sending to the in-process stand-in, which streams 200 deltas over
//     one second. A 1 ms watchdog timer measures how late the event loop runs it (the longest
//     stall); the reply should repaint about 20 times (one per 50 ms window) and end complete.
//     Baseline: the same page showing the final text at once. Target: the longest stall at
//     most 16 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include <nlohmann/json.hpp>

#include "app/core/net/sse_reader.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "tests/history/history_fixture.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kFrames = 10000;

QByteArray deltaFrames(int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) {
    out += "event: delta\ndata: {\"content\":\"word" + QByteArray::number(i) + " \"}\n\n";
  }
  return out;
}

// The bytes in pieces of 1 to 4096 bytes, the same cut for every run.
std::vector<QByteArray> pieces(const QByteArray& bytes) {
  std::mt19937 random(20260115);
  std::uniform_int_distribution<int> size(1, 4096);
  std::vector<QByteArray> out;
  for (qsizetype at = 0; at < bytes.size();) {
    const int n = std::min<qsizetype>(size(random), bytes.size() - at);
    out.push_back(bytes.mid(at, n));
    at += n;
  }
  return out;
}

class MemoryChunks : public ChunkSource {
 public:
  explicit MemoryChunks(const std::vector<QByteArray>& chunks) : chunks_(chunks) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (at_ >= chunks_.size()) co_return std::nullopt;
    co_return chunks_[at_++];
  }
  void cancel() override { at_ = chunks_.size(); }

 private:
  const std::vector<QByteArray>& chunks_;
  std::size_t at_ = 0;
};

QCoro::Task<int> readAndMap(const std::vector<QByteArray>& chunks) {
  int deltas = 0;
  QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(std::make_shared<MemoryChunks>(chunks));
  auto it = co_await frames.begin();
  while (it != frames.end()) {
    const ChatStreamEvent event = legacyStreamEvent(*it);
    if (event.type == ChatStreamEventType::delta && event.content) ++deltas;
    co_await ++it;
  }
  co_return deltas;
}

// The baseline: the bytes joined, cut at "\n\n", each data line parsed with nlohmann.
int baseline(const std::vector<QByteArray>& chunks) {
  std::string buffer;
  int deltas = 0;
  for (const QByteArray& chunk : chunks) {
    buffer.append(chunk.constData(), chunk.size());
    std::size_t cut;
    while ((cut = buffer.find("\n\n")) != std::string::npos) {
      const std::string block = buffer.substr(0, cut);
      buffer.erase(0, cut + 2);
      const std::size_t data = block.find("data: ");
      if (data == std::string::npos) continue;
      const nlohmann::json parsed = nlohmann::json::parse(block.substr(data + 6), nullptr, false);
      if (parsed.is_object() && parsed.contains("content")) ++deltas;
    }
  }
  return deltas;
}

bool benchReader() {
  const std::vector<QByteArray> chunks = pieces(deltaFrames(kFrames));
  double best = 1e18;
  double bestBaseline = 1e18;
  for (int round = 0; round < 15; ++round) {
    QElapsedTimer timer;
    timer.start();
    const int read = test::await(readAndMap(chunks), 60000);
    best = std::min(best, timer.nsecsElapsed() / 1e9);
    timer.restart();
    const int parsed = baseline(chunks);
    bestBaseline = std::min(bestBaseline, timer.nsecsElapsed() / 1e9);
    if (read != kFrames || parsed != kFrames) {
      std::printf("reader: wrong count %d / %d\n", read, parsed);
      return false;
    }
  }
  const double rate = kFrames / best;
  const double ratio = best / bestBaseline;
  const bool ok = rate >= 100000 && ratio <= 3.0;
  std::printf("(a) reader + mapping: %.0f events/s (%.2f ms), baseline %.2f ms, ratio %.2fx  [%s]\n", rate,
              best * 1e3, bestBaseline * 1e3, ratio, ok ? "ok" : "MISSED");
  return ok;
}

// The event loop's longest lateness for a 1 ms timer while it runs.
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
    last = 0;
    worst = 0;
    timer.start();
  }
  double stop() {
    timer.stop();
    return worst / 1e6;
  }
};

bool benchPage() {
  test::SignedInSession env;
  env.signIn();
  env.chat().replyTiming = test::StandInChatReplyTiming{0, 0, 0, 1};
  constexpr int kDeltas = 200;
  QString expected;
  std::vector<test::StandInEvent> events;
  for (int i = 0; i < kDeltas; ++i) {
    const std::string word = "word" + std::to_string(i) + " ";
    expected += QString::fromStdString(word);
    events.push_back(test::StandInEvent::json({{"content", word}}, 5, "delta"));
  }
  events.push_back(test::StandInEvent::json(
      {{"message", {{"id", "msg-bench"}, {"role", "assistant"}, {"content", expected.toStdString()}}}}, 0, "done"));
  env.platform.server().route("POST", QStringLiteral("/api/assistant/chat"), [events](const test::StandInRequest& r) {
    auto prepare = r.json.find("prepare_only");
    if (prepare != r.json.end() && prepare->is_boolean() && prepare->get<bool>()) {
      return test::StandInReply::json({{"group_id", "g"}, {"thread_id", "t"}, {"prepare_token", "p"}});
    }
    return test::StandInReply::events(events);
  });
  ChatService service(env.api.get());
  MemoryPreferences prefs;
  ChatSendShortcut::instance().resetForTesting(&prefs);
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  QWidget window;
  window.resize(1100, 760);
  theme.provide(&window);
  new AppStringsScope(&window, englishStrings);
  auto* layout = new QVBoxLayout(&window);
  ChatPageValues values;
  values.authSession = env.session.get();
  values.chatService = &service;
  auto* page = new ChatPage(values);
  layout->addWidget(page);
  window.show();
  test::waitUntil([page] { return page->modelsRequested() && !page->isLoadingModels(); });

  int repaints = 0;
  Watchdog watchdog;
  // The first update builds the reply's bubble; the stall of growing it is measured after it.
  double firstUpdateStall = 0;
  QObject::connect(page, &ChatPage::replyUpdateApplied, [&] {
    if (++repaints == 1) {
      firstUpdateStall = watchdog.worst / 1e6;
      watchdog.worst = 0;
    }
  });
  watchdog.start();
  QElapsedTimer elapsed;
  elapsed.start();
  page->seedComposer(QStringLiteral("Stream two hundred words"));
  test::await(page->send(), 30000);
  const double streamMs = elapsed.elapsed();
  const double stall = watchdog.stop();
  const bool complete = page->messages().size() == 2 && page->messages()[1].content == expected;

  // Baseline: the same page showing the final text once, as a loaded conversation.
  const QString finalId = QStringLiteral("bench-final");
  env.chat().addSession(env.personalOrgId, test::StandInChatSession{finalId, QStringLiteral("Bench"),
                                                                    QDateTime::currentDateTimeUtc(), {}, {}});
  test::StandInChatMessage question;
  question.id = QStringLiteral("q");
  question.role = QStringLiteral("user");
  question.content = QStringLiteral("Stream two hundred words");
  question.createdAt = QDateTime::currentDateTimeUtc();
  env.chat().addMessage(env.personalOrgId, finalId, question);
  test::StandInChatMessage answer = question;
  answer.id = QStringLiteral("a");
  answer.role = QStringLiteral("assistant");
  answer.content = expected;
  env.chat().addMessage(env.personalOrgId, finalId, answer);
  values.sessionId = finalId;
  auto* shownOnce = new ChatPage(values);
  layout->removeWidget(page);
  delete page;
  layout->addWidget(shownOnce);
  watchdog.start();
  test::waitUntil([shownOnce] { return shownOnce->messages().size() == 2 && !shownOnce->isLoadingMessages(); });
  test::pumpEvents(100);
  const double baselineStall = watchdog.stop();

  const bool ok = stall <= 16.0 && complete;
  std::printf("(b) page: %d repaints over %.0f ms, longest stall while the reply grows %.1f ms (until its first "
              "update %.1f ms; baseline, the final text shown once: %.1f ms), text %s  [%s]\n",
              repaints, streamMs, stall, firstUpdateStall, baselineStall, complete ? "complete" : "INCOMPLETE",
              ok ? "ok" : "MISSED");
  theme.uninstall();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool reader = benchReader();
  const bool page = benchPage();
  return reader && page ? 0 : 1;
}
