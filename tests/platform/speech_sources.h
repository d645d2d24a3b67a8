#pragma once
// Audio sources that stand in for the microphone in the dictation tests, as GStreamer
// descriptions for PocketSphinxSetup::source.

#include <QFileInfo>
#include <QString>

namespace vorlix::test {

// Debian's pocketsphinx-testdata: "go forward ten meters", 16 kHz mono 16-bit, no header.
inline QString recordedUtterancePath() {
  return QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw");
}
inline QString englishModelFolder() { return QStringLiteral("/usr/share/pocketsphinx/model/en-us"); }

// The recording and the English model are installed (scripts/setup).
inline bool speechRecordingAvailable() {
  return QFileInfo::exists(recordedUtterancePath()) && QFileInfo(englishModelFolder()).isDir();
}

// The utterance in tenths of a second, then silence for ever, as a microphone in a quiet room
// hears it. Not paced in real time, so the pause that ends listening passes in a moment.
inline QString recordedUtteranceSource(const QString& path = recordedUtterancePath()) {
  const QString raw = QStringLiteral(
      "rawaudioparse use-sink-caps=false format=pcm pcm-format=s16le sample-rate=16000 num-channels=1");
  const QString caps = QStringLiteral("audio/x-raw,format=S16LE,rate=16000,channels=1");
  return QStringLiteral("concat name=heard ! audioconvert "
                        "filesrc location=\"%1\" blocksize=3200 ! queue ! %2 ! heard. "
                        "audiotestsrc wave=silence samplesperbuffer=1600 ! %3 ! heard.")
      .arg(path, raw, caps);
}

// A steady tone for ever: never a pause.
inline QString endlessToneSource() {
  return QStringLiteral("audiotestsrc wave=sine freq=440 volume=0.3 samplesperbuffer=1600 ! "
                        "audio/x-raw,format=S16LE,rate=16000,channels=1 ! audioconvert");
}

// A microphone that delivers nothing yet: listening goes on until it is stopped.
inline QString waitingMicrophoneSource() {
  return QStringLiteral("appsrc is-live=true caps=\"audio/x-raw,format=S16LE,rate=16000,channels=1,layout=interleaved\" "
                        "! audioconvert");
}

// A microphone that cannot be opened.
inline QString missingRecordingSource() {
  return recordedUtteranceSource(QStringLiteral("/nonexistent/vorlix-microphone.raw"));
}

}  // namespace vorlix::test
