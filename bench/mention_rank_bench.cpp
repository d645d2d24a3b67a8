// A large project index (200,000 paths, as a dependency folder gives) re-ranked for one query
// the way every keystroke after "@" does, next to a plain substring scan of the same lower-cased
// paths in the same run. Target: a re-rank under 16 ms and at most 3x the plain scan.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include "app/features/ai_development/development_mentions.h"

namespace {

using namespace vorlix;

constexpr int kRecords = 200000;

const QList<DevelopmentMentionRecord>& index() {
  static const QList<DevelopmentMentionRecord> records = [] {
    QList<DevelopmentMentionRecord> list;
    list.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
      DevelopmentMentionRecord r;
      const QString name = QStringLiteral("module_%1.%2").arg(i).arg(i % 3 == 0 ? QStringLiteral("ts") : QStringLiteral("js"));
      r.relativePath = QStringLiteral("node_modules/package_%1/lib/sub_%2/").arg(i / 40).arg(i % 7) + name;
      r.attachment.path = QStringLiteral("/home/me/project/") + r.relativePath;
      r.attachment.name = name;
      r.lowerName = name.toLower();
      r.lowerPath = r.relativePath.toLower();
      list.append(std::move(r));
    }
    return list;
  }();
  return records;
}

void BM_UpdateMatches(benchmark::State& state) {
  DevelopmentAttachmentMention mention;
  mention.paths = index();
  mention.query = QStringLiteral("sub_3/module_1");
  for (auto _ : state) {
    mention.updateMatches();
    benchmark::DoNotOptimize(mention.matches);
  }
}
BENCHMARK(BM_UpdateMatches)->Unit(benchmark::kMillisecond);

void BM_PlainSubstringScan(benchmark::State& state) {
  const QList<DevelopmentMentionRecord>& records = index();
  const QString query = QStringLiteral("sub_3/module_1");
  for (auto _ : state) {
    int hits = 0;
    for (const DevelopmentMentionRecord& r : records) hits += r.lowerPath.contains(query) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_PlainSubstringScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
