// The book text and the assistant's event stream at their largest, each next to the cheapest
// pass over the same input:
// (a) a 100-episode book of 40,000-character scripts (Chinese with full-width spaces) through
//     tovaroParseBook, tovaroApplyBook and tovaroBookText, against one QString::indexOf pass
//     for "=====" (target: the parse within 5x of it);
// (b) an unclosed marker followed by 40,000 blanks, which must cost the same order as (a)'s
//     baseline, not a scan per blank;
// (c) 20,000 chat events and one 5 MB frame read as the chat reads them (strict UTF-8, frames,
//     JSON), fed whole, in 1 KiB pieces and in 1-byte pieces, against counting "\n\n" in the
//     same bytes (target: at least 100,000 events/s, the 1-byte feed within 3x of the whole).
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/core/json/json.h"
#include "app/core/net/sse_reader.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"
#include "app/features/studio/shared/tovaro/tovaro_book.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

// The book text and documentOf() both number their episodes 1 to 100, so the records parsed from
// one find their episodes in the other. bookParse also checks its record count against this.
constexpr int kEpisodes = 100;
// Counted in UTF-16 units, as QString counts. With the two line breaks added after it, a script
// takes 39,992 units of the book.
constexpr int kScriptChars = 39990;
constexpr int kEvents = 20000;

// Built once, on the first call, and handed out by reference afterwards, so repeated calls inside
// a timed loop copy nothing.
const QString& book() {
  static const QString text = [] {
    const QString sentence = QStringLiteral("林小推开木门，\u3000雨声骤停。她低声说：“我回来了。”\n");
    QString out;
    for (int e = 1; e <= kEpisodes; ++e) {
      // arg() replaces both %1 with the same number, so the heading for episode 7 names it twice.
      out += QStringLiteral("===== 第%1集：第%1章 =====\n").arg(e);
      QString script;
      while (script.size() < kScriptChars) script += sentence;
      // The sentence is 26 units long, so the loop stops at 1,539 copies (40,014 units) and the
      // cut leaves two characters of the last one.
      script.truncate(kScriptChars);
      // The cut script does not end in a line break; without these two, the next heading would
      // start in the middle of a line.
      out += script + QStringLiteral("\n\n");
    }
    return out;
  }();
  return text;
}

// The target that the parsed records are applied to. Its scripts all read "old", so they differ
// from the book's and the apply has new text to bring in for every episode.
const Json& documentOf() {
  static const Json document = [] {
    Json doc = Json::object();
    doc["title"] = "长夜";
    doc["style"] = "cel-anime";
    doc["episodeNumber"] = 1;
    Json episodes = Json::array();
    for (int e = 1; e <= kEpisodes; ++e) {
      episodes.push_back({{"number", e}, {"title", ""}, {"script", "old"}, {"stage", 0}, {"shots", Json::array()}});
    }
    doc["episodes"] = episodes;
    return doc;
  }();
  return document;
}

void bookRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    const Json records = tovaroParseBook(book(), 1, true);
    const Json applied = tovaroApplyBook(documentOf(), records, true);
    benchmark::DoNotOptimize(tovaroBookText(applied));
  }
}

void bookParse(benchmark::State& state) {
  const Json records = tovaroParseBook(book(), 1, true);
  // An untimed check first: a parse that dropped episodes would do less work and look faster than
  // it is. The same call also builds the book before timing starts.
  if (records.size() != std::size_t(kEpisodes)) {
    state.SkipWithError("the parse lost episodes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(tovaroParseBook(book(), 1, true));
}

void bookIndexOf(benchmark::State& state) {
  for (auto _ : state) {
    qsizetype count = 0;
    // The search resumes 5 characters on, past the match. A heading holds two runs of "=====", so
    // one pass over the book counts 200.
    for (qsizetype at = book().indexOf(QLatin1String("=====")); at >= 0;
         at = book().indexOf(QLatin1String("====="), at + 5)) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
}

void unclosedMarker(benchmark::State& state) {
  // The marker opens but no second "=====" follows. Two runs of 40,000 blanks, one full-width and
  // one ASCII, are each ended by text. Rescanning a run from every blank in it would take about
  // 800 million steps, against 40,000 for a single pass.
  static const QString text = QStringLiteral("===== 第1集：标题") + QString(40000, QChar(u'\u3000')) +
                              QStringLiteral("正文") + QString(40000, QLatin1Char(' ')) + QStringLiteral("尾");
  for (auto _ : state) benchmark::DoNotOptimize(tovaro::findBookMarkers(text));
}

// ---- the event stream ----------------------------------------------------------------------

const QByteArray& eventBytes() {
  static const QByteArray bytes = [] {
    QByteArray out;
    for (int i = 0; i < kEvents; ++i) {
      // Odd events use CRLF line ends and multi-byte text, even ones LF and plain ASCII, so the
      // reader meets both kinds of blank line, and the small pieces split characters as well as
      // line ends.
      out += (i % 2) ? "event: delta\r\ndata: {\"content\":\"第" + QByteArray::number(i) + "段，\"}\r\n\r\n"
                     : "event: delta\ndata: {\"content\":\"piece " + QByteArray::number(i) + " \"}\n\n";
    }
    // One data line of 5,242,880 x's. In the 1-byte feed it arrives over more than five million
    // pieces, so a reader that went back over its buffer for each piece would show here.
    out += "event: delta\ndata: {\"content\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}\n\n";
    out += "event: done\ndata: {\"message\":{\"content\":\"ok\"}}\n\n";
    return out;
  }();
  return bytes;
}

// The bytes in pieces of `size`, handed out without copying the whole again.
class SlicedChunks final : public ChunkSource {
 public:
  // Keeps a reference, so the bytes must outlive the source; eventBytes() is static and does. The
  // size must be above zero, or next() would hand out empty pieces without end.
  SlicedChunks(const QByteArray& bytes, qsizetype size) : bytes_(bytes), size_(size) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (at_ >= bytes_.size()) co_return std::nullopt;
    // The last piece may be shorter: 2,500 bytes in pieces of 1,024 come out as 1,024, 1,024 and
    // 452.
    const qsizetype n = std::min(size_, bytes_.size() - at_);
    // The piece points into bytes_ and owns nothing, so it is valid while those bytes live
    // unchanged.
    QByteArray piece = QByteArray::fromRawData(bytes_.constData() + at_, n);
    at_ += n;
    co_return piece;
  }
  void cancel() override {}

 private:
  const QByteArray& bytes_;
  qsizetype size_;
  qsizetype at_ = 0;
};

// The source is taken by value so that the coroutine shares ownership of it across its
// suspensions. Frames that frameEvent gives no event for are not counted.
QCoro::Task<int> readEvents(std::shared_ptr<ChunkSource> source) {
  int count = 0;
  QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(source);
  auto frame = co_await frames.begin();
  while (frame != frames.end()) {
    if (TovaroAuthoringService::frameEvent((*frame).event, (*frame).data)) ++count;
    co_await ++frame;
  }
  co_return count;
}

void chatFeed(benchmark::State& state) {
  // Argument 0 stands for the whole stream as one piece.
  const qsizetype size = state.range(0) == 0 ? eventBytes().size() : state.range(0);
  for (auto _ : state) {
    // A source is used up after one pass, so each iteration makes its own.
    const int count = test::await(readEvents(std::make_shared<SlicedChunks>(eventBytes(), size)), 600000);
    // The two extra events are the 5 MB frame and the closing "done".
    if (count != kEvents + 2) {
      state.SkipWithError("events were lost");
      return;
    }
  }
  state.counters["events/s"] = benchmark::Counter(double(kEvents + 2), benchmark::Counter::kIsIterationInvariantRate);
}

// CRLF events contain no "\n\n", so the count is 10,002 and not the number of events; the cost is
// still one pass over all the bytes.
void countBlankLines(benchmark::State& state) {
  for (auto _ : state) {
    qsizetype count = 0;
    for (qsizetype at = eventBytes().indexOf("\n\n"); at >= 0; at = eventBytes().indexOf("\n\n", at + 2)) ++count;
    benchmark::DoNotOptimize(count);
  }
}

BENCHMARK(bookRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bookParse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bookIndexOf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(unclosedMarker)->Unit(benchmark::kMillisecond)->UseRealTime();
// Arg and UseRealTime become part of the reported name, as in "chatFeed/1024/real_time". main()
// looks the results up by these names, so a change here must be made there too.
BENCHMARK(chatFeed)->Arg(0)->Arg(1024)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(countBlankLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table and also keeps the time per iteration by name, for the ratios that main()
// prints.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The accumulated time is in seconds over all iterations: 0.5 s over 100 iterations is
        // stored as 5 ms.
        milliseconds[run.benchmark_name()] = run.real_accumulated_time * 1e3 / double(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  auto& ms = recorder.milliseconds;
  // Gives 0 for a benchmark that was filtered out, without adding an entry to the map.
  auto of = [&](const char* name) { return ms.count(name) ? ms[name] : 0.0; };
  const double parse = of("bookParse/real_time");
  const double index = of("bookIndexOf/real_time");
  const double whole = of("chatFeed/0/real_time");
  const double kib = of("chatFeed/1024/real_time");
  const double byte = of("chatFeed/1/real_time");
  if (index > 0 && whole > 0) {
    std::printf("book: parse %.2f ms = %.1fx indexOf (target <= 5x); parse+apply+text %.2f ms; "
                "unclosed marker %.3f ms\n",
                parse, parse / index, of("bookRoundTrip/real_time"), of("unclosedMarker/real_time"));
    std::printf("chat: whole %.1f ms, 1 KiB %.1f ms (%.0f events/s), 1 byte %.1f ms = %.1fx whole (target <= 3x); "
                "counting blank lines %.2f ms\n",
                whole, kib, double(kEvents + 2) / (kib / 1e3), byte, byte / whole, of("countBlankLines/real_time"));
  }
  // The targets are printed beside the ratios but not enforced: a missed one leaves the exit code
  // at 0.
  return 0;
}
