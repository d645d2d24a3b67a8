#pragma once

#include <QObject>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/net/cancel_token.h"

namespace vorlix {

namespace detail {
// Wakes the reader of a cut-off stream: a new event, the end of the source, or the token.
class StreamWake : public QObject {
  Q_OBJECT
 signals:
  void wake();
};

template <typename T>
struct CutOffState {
  StreamWake wake;
  std::deque<T> items;
  bool ended = false;
  bool stopped = false;  // the reader is gone or the token fired: nothing more is taken
  // The reader waits for a wake. A signal awaiter resumes through a queued call, so the
  // signal must fire once per wait: a second queued resume would reach a finished awaiter.
  bool waiting = false;
  std::exception_ptr error;

  void wakeReader() {
    if (!waiting) return;
    waiting = false;
    emit wake.wake();
  }
};

// Reads the source into the shared state until it ends or the reader stops. The source stays
// owned here, so it is never destroyed while one of its steps is suspended.
template <typename T>
QCoro::Task<void> pumpCutOffSource(QCoro::AsyncGenerator<T> source, std::shared_ptr<CutOffState<T>> state) {
  std::exception_ptr error;
  try {
    auto it = co_await source.begin();
    while (it != source.end() && !state->stopped) {
      state->items.push_back(*it);
      state->wakeReader();
      if (state->stopped) break;
      co_await ++it;
    }
  } catch (...) {
    error = std::current_exception();
  }
  state->error = error;
  state->ended = true;
  state->wakeReader();
}

template <typename T>
struct CutOffStop {
  std::shared_ptr<CutOffState<T>> state;
  ~CutOffStop() {
    state->stopped = true;
    state->items.clear();
  }
};
}  // namespace detail

// The events of `source` while `token` is not cancelled. When the token fires the stream ends
// at once, also while it waits for the next event, and whatever the source produces later is
// dropped. The source's errors pass through and end the stream. A reader that stops listening
// stops the source at its next event.
template <typename T>
QCoro::AsyncGenerator<T> untilCancelled(QCoro::AsyncGenerator<T> source, CancelToken token) {
  auto state = std::make_shared<detail::CutOffState<T>>();
  detail::CutOffStop<T> stop{state};
  if (token.isCancelled()) co_return;
  detail::CutOffState<T>* raw = state.get();
  QObject::connect(token.notifier(), &detail::CancelTokenState::cancelRequested, &state->wake,
                   [raw] { raw->wakeReader(); });
  launch(detail::pumpCutOffSource<T>(std::move(source), state), QStringLiteral("[chat]"));
  while (true) {
    if (token.isCancelled()) {
      state->stopped = true;
      state->items.clear();
      co_return;
    }
    if (!state->items.empty()) {
      T item = std::move(state->items.front());
      state->items.pop_front();
      co_yield item;
      continue;
    }
    if (state->ended) {
      if (state->error) std::rethrow_exception(state->error);
      co_return;
    }
    state->waiting = true;
    co_await qCoro(&state->wake, &detail::StreamWake::wake);
  }
}

}  // namespace vorlix
