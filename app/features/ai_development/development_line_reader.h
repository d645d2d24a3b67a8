#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>

namespace vorlix {

// Splits a child's byte stream into text lines as it arrives: UTF-8 decoded across chunk
// boundaries, split at "\n", a trailing "\r" dropped, and a last line without "\n" delivered
// at the end. Strict mode stops at the first malformed byte; lenient mode replaces it.
class DevelopmentLineSplitter {
 public:
  enum class Mode { lenient, strict };

  explicit DevelopmentLineSplitter(Mode mode = Mode::lenient);

  // The complete lines in `bytes` (with what came before). Nothing once malformed.
  QStringList feed(const QByteArray& bytes);
  // The last, unterminated line, if any; the stream is over.
  QStringList finish();
  // Strict mode met a malformed byte (or an incomplete sequence at the end).
  bool isMalformed() const { return malformed_; }

 private:
  // Tells whether the decoder holds the start of an unfinished sequence.
  class Decoder : public QStringDecoder {
   public:
    Decoder() : QStringDecoder(QStringDecoder::Utf8) {}
    bool holdsPartialSequence() const { return state.remainingChars != 0; }
  };

  QStringList takeLines(bool atEnd);

  Mode mode_;
  Decoder decoder_;
  QString pending_;
  bool malformed_ = false;
  bool finished_ = false;
};

// Reads one standard stream of a started child line by line, handing each line to `onLine` as
// it is written. The reader belongs to the process (its child object) and ends with the child's
// exit: remaining output is read and the last line delivered before `ended()`. `cancel()`
// ends the subscription: no more lines.
class DevelopmentLineReader : public QObject {
  Q_OBJECT
 public:
  using Mode = DevelopmentLineSplitter::Mode;

  DevelopmentLineReader(QProcess* process, QProcess::ProcessChannel channel, Mode mode,
                        std::function<void(const QString&)> onLine);

  void cancel();
  bool isCancelled() const { return cancelled_; }
  bool isEnded() const { return ended_; }
  bool isMalformed() const { return splitter_.isMalformed(); }

 signals:
  // The stream is over (the child exited or never started), or strict decoding failed.
  void ended();

 private:
  void readAvailable();
  void end();
  void deliver(const QStringList& lines);

  QPointer<QProcess> process_;
  QProcess::ProcessChannel channel_;
  DevelopmentLineSplitter splitter_;
  std::function<void(const QString&)> onLine_;
  bool cancelled_ = false;
  bool ended_ = false;
};

// Completes once the reader has delivered its last line (or is gone).
QCoro::Task<void> waitForReaderEnd(QPointer<DevelopmentLineReader> reader);
// Completes when everything written to the child's standard input has gone (or cannot go).
QCoro::Task<void> waitForInputClosed(QPointer<QProcess> process);

}  // namespace vorlix
