#include "app/platform/speech/pocketsphinx_speech_recognizer.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMetaObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <gst/gst.h>

#include <mutex>

namespace vorlix {

namespace {

// PocketSphinx hears 16 kHz mono 16-bit audio: 32000 bytes a second.
constexpr qint64 kBytesPerSecond = 32000;
constexpr qint64 kNanosPerMs = 1000000;

const QString kListening = QStringLiteral("listening");
const QString kDone = QStringLiteral("done");
const QString kNoModel = QStringLiteral("No speech model is installed for this language");

QString fileWith(const QDir& folder, const QStringList& patterns) {
  // A phonetic model ("en-us-phone.lm.bin") recognises sounds, not words.
  for (const QString& name : folder.entryList(patterns, QDir::Files, QDir::Name)) {
    if (!name.contains(QLatin1String("phone"), Qt::CaseInsensitive)) return folder.filePath(name);
  }
  return QString();
}

QString acousticModelIn(const QDir& folder) {
  if (QFileInfo::exists(folder.filePath(QStringLiteral("mdef")))) return folder.path();
  for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (QFileInfo::exists(folder.filePath(name + QStringLiteral("/mdef")))) return folder.filePath(name);
  }
  return QString();
}

bool gstreamerReady() {
  static const bool ready = [] {
    GError* error = nullptr;
    const bool ok = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return ok;
  }();
  return ready;
}

bool hasElement(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

QString gstText(const gchar* text) { return text ? QString::fromUtf8(text) : QString(); }

}  // namespace

std::optional<PocketSphinxModel> findPocketSphinxModel(const QString& root, const QLocale& language) {
  const bool chinese = language.language() == QLocale::Chinese;
  const QString prefix = chinese ? QStringLiteral("zh") : QStringLiteral("en");
  QString tag = language.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
  if (!tag.startsWith(prefix)) tag = chinese ? QStringLiteral("zh-cn") : QStringLiteral("en-us");
  const QDir folder(root);
  QStringList candidates;
  for (const QString& name : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString lower = name.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (lower == tag) {
      candidates.prepend(name);
    } else if (lower == prefix || lower.startsWith(prefix + QLatin1Char('-'))) {
      candidates.append(name);
    }
  }
  for (const QString& name : candidates) {
    const QDir language(folder.filePath(name));
    PocketSphinxModel model;
    model.acousticModel = acousticModelIn(language);
    model.dictionary = fileWith(language, {QStringLiteral("*.dict"), QStringLiteral("*.dic")});
    model.languageModel = fileWith(language, {QStringLiteral("*.lm.bin"), QStringLiteral("*.lm"),
                                              QStringLiteral("*.dmp"), QStringLiteral("*.DMP")});
    if (!model.acousticModel.isEmpty() && !model.dictionary.isEmpty() && !model.languageModel.isEmpty()) {
      return model;
    }
  }
  return std::nullopt;
}

// One listening, from the pipeline's start to its end. The recogniser holds it while it is
// current; its pipeline's threads reach it through the bus handler and the audio probe.
struct PocketSphinxSpeechRecognizer::Session {
  PocketSphinxSpeechRecognizer* owner = nullptr;
  std::weak_ptr<Session> self;
  ResultCallback onResult;
  qint64 pauseNs = 0;   // 0: no limit
  qint64 listenNs = 0;  // 0: no limit

  // Set by the pool thread that builds the pipeline, read after.
  GstElement* pipeline = nullptr;
  GstElement* source = nullptr;

  std::mutex mutex;
  QString committed;  // the words of finished utterances
  QString lastText;
  qint64 heardNs = 0;
  qint64 lastWordsNs = 0;
  bool ended = false;

  // On the owner's thread, unless the session went meanwhile.
  void post(QString text, bool isResult, bool isEnd) {
    std::shared_ptr<Session> kept = self.lock();
    if (!kept) return;
    PocketSphinxSpeechRecognizer* recognizer = owner;
    QMetaObject::invokeMethod(
        recognizer,
        [recognizer, kept, text = std::move(text), isResult, isEnd] {
          if (isResult) recognizer->deliverResult(kept, text);
          if (isEnd) recognizer->finish(kept, text);
        },
        Qt::QueuedConnection);
  }

  // Ends listening by itself: nothing more is heard or reported.
  void endLocked(const QString& error) {
    if (ended) return;
    ended = true;
    post(error, false, true);
  }
};

namespace {

using Session = PocketSphinxSpeechRecognizer::Session;

GstPadProbeReturn onAudio(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* session = static_cast<Session*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer) return GST_PAD_PROBE_OK;
  std::lock_guard<std::mutex> lock(session->mutex);
  if (session->ended) return GST_PAD_PROBE_DROP;
  // Time is counted on the audio heard, so a pause is a pause in the recording, whatever the
  // machine's load.
  session->heardNs += static_cast<qint64>(gst_buffer_get_size(buffer)) * 1000 * kNanosPerMs / kBytesPerSecond;
  const bool tooLong = session->listenNs > 0 && session->heardNs >= session->listenNs;
  const bool paused = session->pauseNs > 0 && session->heardNs - session->lastWordsNs >= session->pauseNs;
  if (tooLong || paused) {
    session->endLocked(QString());
    return GST_PAD_PROBE_DROP;
  }
  return GST_PAD_PROBE_OK;
}

QString describeError(GstMessage* message, bool fromSource) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const QString detail = error ? gstText(error->message).trimmed() : QString();
  if (error) g_error_free(error);
  g_free(debug);
  const QString what = fromSource ? QStringLiteral("The microphone could not be used")
                                  : QStringLiteral("Speech recognition failed");
  return detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
}

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* session = static_cast<Session*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
      const GstStructure* structure = gst_message_get_structure(message);
      if (!structure || !gst_structure_has_name(structure, "pocketsphinx")) break;
      const QString words = gstText(gst_structure_get_string(structure, "hypothesis")).simplified();
      gboolean final = FALSE;
      gst_structure_get_boolean(structure, "final", &final);
      std::lock_guard<std::mutex> lock(session->mutex);
      if (session->ended) break;
      session->lastWordsNs = session->heardNs;
      // Every result holds all that was recognised since listening began.
      QString text = session->committed;
      if (!words.isEmpty()) text = text.isEmpty() ? words : text + QLatin1Char(' ') + words;
      if (final) session->committed = text;
      if (!text.isEmpty() && text != session->lastText) {
        session->lastText = text;
        session->post(text, true, false);
      }
      break;
    }
    case GST_MESSAGE_ERROR: {
      const bool fromSource = session->source && GST_MESSAGE_SRC(message) &&
                              (GST_MESSAGE_SRC(message) == GST_OBJECT(session->source) ||
                               gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(session->source)));
      const QString text = describeError(message, fromSource);
      std::lock_guard<std::mutex> lock(session->mutex);
      session->endLocked(text);
      break;
    }
    case GST_MESSAGE_EOS: {
      // The source ran out (a recording, an unplugged device): listening ended by itself.
      std::lock_guard<std::mutex> lock(session->mutex);
      session->endLocked(QString());
      break;
    }
    default: break;
  }
  return GST_BUS_DROP;
}

// Builds and starts the pipeline; the reason when it could not be.
QString startPipeline(Session* session, const QString& sourceDescription, const PocketSphinxModel& model) {
  if (!gstreamerReady()) return QStringLiteral("Speech recognition failed: GStreamer could not start");
  GstElement* source = nullptr;
  if (sourceDescription.isEmpty()) {
    source = gst_element_factory_make("autoaudiosrc", "microphone");
  } else {
    GError* error = nullptr;
    source = gst_parse_bin_from_description(sourceDescription.toUtf8().constData(), TRUE, &error);
    if (error) {
      const QString detail = gstText(error->message);
      g_error_free(error);
      if (source) gst_object_unref(source);
      return QStringLiteral("The microphone could not be used: ") + detail;
    }
  }
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  GstElement* format = gst_element_factory_make("capsfilter", nullptr);
  GstElement* recognizer = gst_element_factory_make("pocketsphinx", "recognizer");
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  GstElement* pipeline = gst_pipeline_new("dictation");
  GstElement* parts[] = {source, convert, resample, format, recognizer, sink};
  bool complete = pipeline != nullptr;
  for (GstElement* part : parts) complete = complete && part != nullptr;
  if (!complete) {
    for (GstElement* part : parts) {
      if (part) gst_object_unref(part);
    }
    if (pipeline) gst_object_unref(pipeline);
    return QStringLiteral("Speech recognition is not installed completely (GStreamer's PocketSphinx or audio elements are missing)");
  }
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 16000,
                                      "channels", G_TYPE_INT, 1, nullptr);
  g_object_set(format, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_object_set(recognizer, "hmm", model.acousticModel.toUtf8().constData(), "dict",
               model.dictionary.toUtf8().constData(), "lm", model.languageModel.toUtf8().constData(), nullptr);
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, format, recognizer, sink, nullptr);
  if (!gst_element_link_many(source, convert, resample, format, recognizer, sink, nullptr)) {
    gst_object_unref(pipeline);
    return QStringLiteral("The microphone could not be used: its audio cannot be converted for recognition");
  }
  session->pipeline = pipeline;
  session->source = source;
  GstPad* heard = gst_element_get_static_pad(recognizer, "sink");
  gst_pad_add_probe(heard, GST_PAD_PROBE_TYPE_BUFFER, onAudio, session, nullptr);
  gst_object_unref(heard);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, onBusMessage, session, nullptr);
  gst_object_unref(bus);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The element that failed has posted its error, which ends the session; this is the
    // fallback when it did not.
    std::lock_guard<std::mutex> lock(session->mutex);
    session->endLocked(QStringLiteral("The microphone could not be used"));
  }
  return QString();
}

void stopPipeline(Session* session) {
  {
    std::lock_guard<std::mutex> lock(session->mutex);
    session->ended = true;
  }
  if (!session->pipeline) return;
  // Joins the pipeline's threads: nothing reaches the session after this.
  gst_element_set_state(session->pipeline, GST_STATE_NULL);
  gst_object_unref(session->pipeline);
  session->pipeline = nullptr;
  session->source = nullptr;
}

}  // namespace

PocketSphinxSpeechRecognizer::PocketSphinxSpeechRecognizer(PocketSphinxSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), pool_(std::make_unique<QThreadPool>()) {
  // One worker, so a pipeline's start and its end run in order, off the UI thread.
  pool_->setMaxThreadCount(1);
}

PocketSphinxSpeechRecognizer::~PocketSphinxSpeechRecognizer() {
  if (std::shared_ptr<Session> session = std::move(session_)) {
    QThreadPool* pool = pool_.get();
    pool->start([session] { stopPipeline(session.get()); });
  }
  pool_->waitForDone();
}

QCoro::Task<bool> PocketSphinxSpeechRecognizer::initialize(SpeechInitOptions options) {
  language_ = options.language;
  const PocketSphinxSetup setup = setup_;
  const QLocale language = language_;
  // Looking at the installation and the devices touches the disk: the worker does it.
  auto check = [setup, language] {
    if (!gstreamerReady() || !hasElement("pocketsphinx")) return false;
    if (!findPocketSphinxModel(setup.modelRoot, language)) return false;
    if (!setup.source.isEmpty()) return true;
    const CaptureDeviceList& devices = setup.devices ? *setup.devices : CaptureDeviceList::system();
    return !devices.microphones().isEmpty();
  };
  QFuture<bool> checked = QtConcurrent::run(pool_.get(), std::move(check));
  const bool available = co_await checked;
  co_return available;
}

void PocketSphinxSpeechRecognizer::setStatusListener(StatusListener listener) {
  statusListener_ = std::move(listener);
}

void PocketSphinxSpeechRecognizer::setErrorListener(ErrorListener listener) {
  errorListener_ = std::move(listener);
}

QCoro::Task<void> PocketSphinxSpeechRecognizer::listen(ResultCallback onResult, SpeechListenOptions options) {
  QPointer<PocketSphinxSpeechRecognizer> self(this);
  if (std::shared_ptr<Session> previous = std::move(session_)) co_await tearDown(std::move(previous));
  if (!self) co_return;
  const QLocale language = options.localeId.isEmpty() ? language_ : QLocale(options.localeId);
  const std::optional<PocketSphinxModel> model = findPocketSphinxModel(setup_.modelRoot, language);
  auto session = std::make_shared<Session>();
  session->owner = this;
  session->self = session;
  session->onResult = std::move(onResult);
  session->pauseNs = qMax(0, options.pauseForMs) * kNanosPerMs;
  session->listenNs = qMax(0, options.listenForMs) * kNanosPerMs;
  session_ = session;
  ++sessions_;
  if (!model) {
    finish(session, kNoModel);
    co_return;
  }
  const QString source = setup_.source;
  const PocketSphinxModel files = *model;
  Session* raw = session.get();
  auto start = [raw, source, files] { return startPipeline(raw, source, files); };
  QFuture<QString> started = QtConcurrent::run(pool_.get(), std::move(start));
  const QString failure = co_await started;
  if (!self || session_ != session) co_return;
  if (!failure.isEmpty()) {
    finish(session, failure);
    co_return;
  }
  if (statusListener_) statusListener_(kListening);
}

QCoro::Task<void> PocketSphinxSpeechRecognizer::stop() {
  std::shared_ptr<Session> session = std::move(session_);
  if (session) co_await tearDown(std::move(session));
}

QCoro::Task<void> PocketSphinxSpeechRecognizer::tearDown(std::shared_ptr<Session> session) {
  // Queued behind the pipeline's start, if that still runs.
  auto end = [session] { stopPipeline(session.get()); };
  QFuture<void> ended = QtConcurrent::run(pool_.get(), std::move(end));
  co_await ended;
}

void PocketSphinxSpeechRecognizer::deliverResult(const std::shared_ptr<Session>& session, const QString& text) {
  if (session != session_ || !session->onResult) return;
  ResultCallback onResult = session->onResult;
  onResult(text);
}

void PocketSphinxSpeechRecognizer::finish(const std::shared_ptr<Session>& session, const QString& error) {
  if (session != session_) return;
  session_.reset();
  auto end = [session] { stopPipeline(session.get()); };
  pool_->start(std::move(end));
  if (error.isEmpty()) {
    if (StatusListener status = statusListener_) status(kDone);
  } else if (ErrorListener failed = errorListener_) {
    failed(error);
  }
}

}  // namespace vorlix
