// Typing into the program's busiest fields: 200 characters, one key at a time, into the chat
// composer, the image studio's prompt and the video page's first creative field, in the real
// program signed in against the stand-in's demo world, and into a bare QPlainTextEdit in the same
// window. Counters: per_key (CPU ms per keystroke, the key's event handling and what it sets
// off) and, for the program's fields, vs_bare (their per_key over the bare field's).
// Goal: vs_bare within 2 for each field.

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <ctime>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "tests/e2e/tour_support.h"

namespace {

using namespace vorlix;

constexpr int kKeys = 200;
double barePerKeyMs = 0;

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

test::TourApp& tour() {
  static test::TourApp* app = [] {
    auto* made = new test::TourApp;
    if (made->started()) made->signIn();
    return made;
  }();
  return *app;
}

bool editable(const QWidget* w) {
  if (const auto* e = qobject_cast<const QLineEdit*>(w)) return !e->isReadOnly();
  if (const auto* e = qobject_cast<const QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (const auto* e = qobject_cast<const QTextEdit*>(w)) return !e->isReadOnly();
  return false;
}

// The first shown field of the open page, top-most then left-most.
QWidget* firstField(QWidget* root) {
  QWidget* best = nullptr;
  QPoint bestAt;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!editable(w) || !w->isEnabled() || !test::shownOnScreen(w)) continue;
    const QPoint at = w->mapTo(w->window(), QPoint());
    if (!best || at.y() < bestAt.y() || (at.y() == bestAt.y() && at.x() < bestAt.x())) {
      best = w;
      bestAt = at;
    }
  }
  return best;
}

void clearField(QWidget* field) {
  if (!field) return;
  if (auto* e = qobject_cast<QLineEdit*>(field)) e->clear();
  else if (auto* e = qobject_cast<QPlainTextEdit*>(field)) e->clear();
  else if (auto* e = qobject_cast<QTextEdit*>(field)) e->clear();
}

// Types kKeys characters into the focused field, each key followed by what it set off.
double typeInto(benchmark::State& state, QWidget* field) {
  test::drive::click(field);
  if (!QApplication::focusWidget()) {
    state.SkipWithError("the click left no field with the focus");
    return 0;
  }
  static const QString text = QStringLiteral("a quiet harbour at dawn with lanterns ");
  // A few keys first, untimed: the first keys of a field pay for fonts, layouts and caches.
  for (int i = 0; i < 20 && QApplication::focusWidget(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), text.at(i % text.size()).toLatin1());
    QCoreApplication::processEvents();
  }
  clearField(QApplication::focusWidget());
  QCoreApplication::processEvents();
  double total = 0;
  int keys = 0;
  for (auto _ : state) {
    const double start = cpuMs();
    for (int i = 0; i < kKeys; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (!focus) break;
      QTest::keyClick(focus, text.at(i % text.size()).toLatin1());
      QCoreApplication::processEvents();
    }
    total += cpuMs() - start;
    keys += kKeys;
    state.PauseTiming();
    // The page may have replaced the field it was given: the one with the focus is emptied.
    clearField(QApplication::focusWidget());
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  const double perKey = keys ? total / keys : 0;
  state.counters["per_key"] = perKey;
  return perKey;
}

void bareField(benchmark::State& state) {
  test::TourApp& app = tour();
  if (!app.started()) return state.SkipWithError("the stand-in did not start");
  // A window of the program's size holding the bare field, under the program's theme and style.
  QWidget window;
  window.resize(app.root()->size());
  auto* bare = new QPlainTextEdit(&window);
  bare->setGeometry(16, 16, window.width() - 32, 160);
  window.show();
  test::waitUntil([&] { return window.isVisible(); }, 2000);
  barePerKeyMs = typeInto(state, bare);
}

// Opens the page (chat: none) and types into its first field.
void programField(benchmark::State& state, const QString& rail) {
  test::TourApp& app = tour();
  if (!app.started() || !app.app().authSession().user()) return state.SkipWithError("not signed in");
  app.backToChat();
  QWidget* screen = app.root();
  if (rail.isEmpty()) {
    ChatPage* chat = nullptr;
    test::waitUntil([&] {
      for (ChatPage* page : app.root()->findChildren<ChatPage*>()) {
        if (test::shownOnScreen(page)) chat = page;
      }
      return chat != nullptr;
    }, 10000);
    if (!chat) return state.SkipWithError("no chat page");
    screen = chat;
  } else {
    DesktopRailButton* button = app.railButton(rail);
    if (!button) return state.SkipWithError("no such rail entry");
    test::drive::click(button);
    test::waitUntil([&] { return app.shell()->contentCanPop(); }, 5000);
    screen = app.shell()->contentNavigator();
  }
  QWidget* field = nullptr;
  test::waitUntil([&] { return (field = firstField(screen)) != nullptr; }, 10000);
  if (!field) return state.SkipWithError("the page shows no field");
  const double perKey = typeInto(state, field);
  if (barePerKeyMs > 0) state.counters["vs_bare"] = perKey / barePerKeyMs;
}

BENCHMARK(bareField)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(programField, chat_composer, QString())->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(programField, image_prompt, QStringLiteral("Generate Images"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(programField, video_creative, QStringLiteral("Create Videos"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
