/*
 * Turns the bytes a child process writes into text lines and lets coroutines wait until that is
 * over. Ready-read signals lead to readAvailable(), which sends each chunk through the splitter
 * and hands the finished lines to the callback. The child's exit, a failed start or malformed
 * strict input leads to end(), which flushes what is left and emits ended() at most once. The
 * callback runs in the middle of this path and may call cancel(), so the flags are tested again
 * after each delivery.
 */
#include "app/features/ai_development/development_line_reader.h"

#include "app/core/async/shared_future.h"

namespace vorlix {

DevelopmentLineSplitter::DevelopmentLineSplitter(Mode mode) : mode_(mode) {}

QStringList DevelopmentLineSplitter::feed(const QByteArray& bytes) {
  if (malformed_ || finished_ || bytes.isEmpty()) return {};
  const QString text = decoder_.decode(bytes);
  pending_ += text;
  // Returning here also drops lines that were complete earlier in the same chunk, since
  // takeLines() is not reached.
  if (mode_ == Mode::strict && decoder_.hasError()) {
    malformed_ = true;
    pending_.clear();
    return {};
  }
  return takeLines(false);
}

QStringList DevelopmentLineSplitter::finish() {
  if (malformed_ || finished_) return {};
  finished_ = true;
  // The decoder holds back an incomplete sequence without reporting an error, so the end of the
  // stream has to ask for it.
  if (decoder_.holdsPartialSequence()) {
    // The stream stopped inside a character.
    if (mode_ == Mode::strict) {
      malformed_ = true;
      pending_.clear();
      return {};
    }
    pending_ += QChar::ReplacementCharacter;
  }
  return takeLines(true);
}

// With "a\r\nb" pending this returns "a" and keeps "b" for the next chunk; at the end it returns
// "b" too.
QStringList DevelopmentLineSplitter::takeLines(bool atEnd) {
  QStringList lines;
  qsizetype start = 0;
  for (;;) {
    const qsizetype newline = pending_.indexOf(QLatin1Char('\n'), start);
    if (newline < 0) break;
    qsizetype end = newline;
    // The end > start test keeps an empty line from looking at the character before its own start.
    if (end > start && pending_.at(end - 1) == QLatin1Char('\r')) --end;
    lines.append(pending_.mid(start, end - start));
    start = newline + 1;
  }
  pending_.remove(0, start);
  if (atEnd && !pending_.isEmpty()) {
    QString last = pending_;
    if (last.endsWith(QLatin1Char('\r'))) last.chop(1);
    lines.append(last);
    pending_.clear();
  }
  return lines;
}

DevelopmentLineReader::DevelopmentLineReader(QProcess* process, QProcess::ProcessChannel channel,
                                             Mode mode, std::function<void(const QString&)> onLine)
    : QObject(process),
      process_(process),
      channel_(channel),
      splitter_(mode),
      onLine_(std::move(onLine)) {
  if (channel_ == QProcess::StandardOutput) {
    connect(process, &QProcess::readyReadStandardOutput, this, &DevelopmentLineReader::readAvailable);
  } else {
    connect(process, &QProcess::readyReadStandardError, this, &DevelopmentLineReader::readAvailable);
  }
  connect(process, &QProcess::finished, this, &DevelopmentLineReader::end);
  // A child that fails to start does not emit finished(), so this is its only end signal; other
  // errors leave the reader running.
  connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) end();
  });
  // Output that arrived before the reader was made.
  readAvailable();
  // Made after the child ended: the end is not signalled again.
  if (process->state() == QProcess::NotRunning) {
    // Queued so that the creator can connect to ended() before it is emitted.
    QMetaObject::invokeMethod(this, &DevelopmentLineReader::end, Qt::QueuedConnection);
  }
}

void DevelopmentLineReader::cancel() {
  cancelled_ = true;
  // Disconnecting does not recall an end() that is already queued; the flag set above stops that
  // one.
  disconnect(process_, nullptr, this, nullptr);
}

void DevelopmentLineReader::readAvailable() {
  if (cancelled_ || ended_ || !process_) return;
  const QByteArray bytes = channel_ == QProcess::StandardOutput ? process_->readAllStandardOutput()
                                                                : process_->readAllStandardError();
  deliver(splitter_.feed(bytes));
  if (splitter_.isMalformed()) end();
}

void DevelopmentLineReader::end() {
  if (cancelled_ || ended_) return;
  if (!splitter_.isMalformed()) {
    readAvailable();
    // readAvailable() calls end() itself when the last bytes are malformed, and without this test
    // ended() would be emitted twice.
    if (cancelled_ || ended_) return;
    deliver(splitter_.finish());
    if (cancelled_) return;
  }
  ended_ = true;
  emit ended();
}

void DevelopmentLineReader::deliver(const QStringList& lines) {
  for (const QString& line : lines) {
    if (cancelled_) return;
    if (onLine_) onLine_(line);
  }
}

QCoro::Task<void> waitForReaderEnd(QPointer<DevelopmentLineReader> reader) {
  if (!reader || reader->isEnded()) co_return;
  SharedPromise<void> ended;
  // The context object of the connections: it dies with the coroutine frame and takes them along.
  QObject connections;
  QObject::connect(reader, &DevelopmentLineReader::ended, &connections, [ended]() mutable { ended.complete(); });
  QObject::connect(reader, &QObject::destroyed, &connections, [ended]() mutable { ended.complete(); });
  SharedFuture<void> done = ended.future();
  co_await done.get();
}

QCoro::Task<void> waitForInputClosed(QPointer<QProcess> process) {
  if (!process || process->state() == QProcess::NotRunning || process->bytesToWrite() == 0) co_return;
  SharedPromise<void> closed;
  QObject connections;
  QPointer<QProcess> watched = process;
  QObject::connect(process, &QIODevice::bytesWritten, &connections, [closed, watched](qint64) mutable {
    // bytesWritten comes once per written chunk, so only an empty write buffer counts as done.
    if (!watched || watched->bytesToWrite() == 0) closed.complete();
  });
  QObject::connect(process, &QProcess::finished, &connections, [closed]() mutable { closed.complete(); });
  QObject::connect(process, &QProcess::errorOccurred, &connections, [closed]() mutable { closed.complete(); });
  QObject::connect(process, &QObject::destroyed, &connections, [closed]() mutable { closed.complete(); });
  SharedFuture<void> done = closed.future();
  co_await done.get();
}

}  // namespace vorlix
