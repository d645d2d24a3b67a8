// GLib's headers come first: Qt's "signals" keyword would clash with their members.
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#include <nice/interfaces.h>

#include "app/features/chat/livekit/webrtc_pipeline.h"

#include "app/core/diagnostics.h"

#include <QHash>
#include <QMetaObject>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace vorlix {

namespace {

// Raised in start() before the thread exists and lowered by the thread itself once its loop has
// ended, so it can drop a little before the owner has joined that thread.
std::atomic<int> gRunningThreads{0};

// gst_init must precede other GStreamer calls. Pipelines can be started from several threads, and
// call_once makes the later callers wait until the first has finished.
void ensureGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

QString fromUtf8(const char* text) { return QString::fromUtf8(text ? text : ""); }

// GLib logs a warning for an unknown property instead of reporting failure, and which properties
// exist depends on the installed plugin. So optional ones are looked up first; a null object
// simply has none.
bool hasProperty(gpointer object, const char* name) {
  return object && g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// True when the machine has a network address other than loopback.
bool hasNetworkAddress() {
  // FALSE leaves loopback out of the list. An empty list is a null pointer; the list and its
  // strings belong to the caller and are freed together.
  GList* addresses = nice_interfaces_get_local_ips(FALSE);
  const bool any = addresses != nullptr;
  g_list_free_full(addresses, g_free);
  return any;
}

// libnice would otherwise ask the network's router for port mappings (UPnP); host and server
// candidates are all a voice room needs. On a machine with nothing but loopback libnice finds no
// address to gather from: then 127.0.0.1 is the host candidate (enough for a server on the same
// machine, the only one reachable then).
void configureIce(GstElement* webrtc) {
  if (!hasProperty(webrtc, "ice-agent")) return;
  GObject* ice = nullptr;
  // g_object_get hands out a new reference here and for the inner agent below, so both are
  // released before returning.
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  if (hasProperty(ice, "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent && NICE_IS_AGENT(agent)) {
      if (hasProperty(agent, "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
      // Adding an address by hand makes libnice use that instead of looking up the machine's own,
      // so it is done only when the lookup would find nothing.
      if (!hasNetworkAddress()) {
        NiceAddress* loopback = nice_address_new();
        if (nice_address_set_from_string(loopback, "127.0.0.1")) nice_agent_add_local_address(NICE_AGENT(agent), loopback);
        nice_address_free(loopback);
      }
    }
    if (agent) g_object_unref(agent);
  }
  g_object_unref(ice);
}

}  // namespace

// State shared by the owner's thread, the media thread that runs `loop`, and GStreamer's streaming
// threads. Calls from the owner travel in through post(), events travel back through toOwner().
// Callbacks hold plain pointers to this struct and its records, so the owner joins the thread
// before releasing it, and the records live behind unique_ptr to keep their addresses while the
// vectors grow.
struct WebRtcPipeline::Core {
  struct Peer {
    Core* core = nullptr;
    WebRtcPeerConfig config;
    // A reference taken in buildPipeline() and released in shutdown().
    GstElement* element = nullptr;
    // An offer is out and its answer not yet in; a need to negotiate meanwhile waits for it.
    std::atomic<bool> negotiating{false};
    // Set by negotiate() while an offer is out and taken by answered(). Several requests in that
    // time collapse into one further offer.
    std::atomic<bool> renegotiate{false};
    // webrtcbin asks to negotiate as soon as it is READY, before the data channels exist: an
    // offer made then has no media at all and the next one trips an assertion in GStreamer 1.22.
    // Until the pipeline plays, a need to negotiate is kept for then.
    std::mutex startMutex;
    // Both flags are guarded by startMutex. `wanted` remembers a request made before `started`,
    // which buildPipeline() then carries out.
    bool started = false;
    bool wanted = false;
    // Sent streams asked for while an offer is out: a send pad requested then meets the answer
    // half made, and GStreamer 1.22's webrtcbin aborts the process on it. They are added once the
    // answer is in (media thread only).
    std::vector<std::pair<QString, QString>> heldOutgoing;
    // Received streams so far (names their bins); pads come on streaming threads.
    std::atomic<int> received{0};
  };
  // User data for one data channel's signal handlers. It holds its own reference to the channel,
  // and shutdown() disconnects the handlers before the record goes.
  struct Channel {
    Core* core = nullptr;
    QString peer;
    QString label;
    GstWebRTCDataChannel* channel = nullptr;
  };
  // User data for one buffer probe; it tells countBuffer() under which name to count.
  struct Watch {
    Core* core = nullptr;
    QString name;
  };

  ~Core() {
    // Work posted after the loop ended is dropped with the context.
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  // Guards `owner`. toOwner() keeps it locked while queuing, so the owner cannot be destroyed
  // between the null check and the call that uses it.
  std::mutex ownerMutex;
  WebRtcPipeline* owner = nullptr;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  // Null until buildPipeline() has parsed the description and again after shutdown(), which is why
  // tasks that touch it test it first.
  GstElement* pipeline = nullptr;
  GSource* busWatch = nullptr;

  std::vector<std::unique_ptr<Peer>> peers;
  std::mutex channelsMutex;
  std::vector<std::unique_ptr<Channel>> channels;
  std::mutex countsMutex;
  // Written by streaming threads and read by the owner through counts(), both under countsMutex.
  QHash<QString, WebRtcBufferCounts> counts;
  // Kept after the build because branches added later are searched for the same names.
  QStringList watched;
  std::vector<std::unique_ptr<Watch>> watches;
  // Elements whose failure is theirs alone, and those that failed (each reported once).
  QStringList optional;
  QStringList failedOptional;

  // Runs `f` with the owner on the owner's thread, unless the owner is gone by then.
  void toOwner(std::function<void(WebRtcPipeline*)> f) {
    std::lock_guard lock(ownerMutex);
    if (!owner) return;
    WebRtcPipeline* target = owner;
    // The queued connection makes `f` run from the owner's event loop, even if the caller is
    // already on that thread. Qt discards the event if the owner is destroyed before it is
    // delivered.
    QMetaObject::invokeMethod(target, [target, f = std::move(f)] { f(target); }, Qt::QueuedConnection);
  }

  // Runs `f` on the media thread.
  void post(std::function<void()> f) {
    // The copy on the heap outlives the caller. The destroy notify deletes it whether the task ran
    // or was dropped with the context. Tasks from other threads share one priority and so run in
    // the order they were posted; a call made on the media thread itself runs `f` at once, before
    // post() returns.
    auto* task = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Peer* peerNamed(const QString& name) {
    for (auto& peer : peers) {
      if (peer->config.name == name) return peer.get();
    }
    return nullptr;
  }

  // Reports only; nothing is stopped here. A failed build calls shutdown() itself.
  void fail(const QString& message) {
    toOwner([message](WebRtcPipeline* owner) { emit owner->failed(message); });
  }

  void watchChannel(const QString& peer, GstWebRTCDataChannel* channel);
  // The optional element `object` is or lies in; null when it lies in none.
  GstElement* optionalAround(GstObject* object, QString* name);
  // Stops an optional element for good and reports it (once).
  void stopOptional(GstElement* element, const QString& name, const QString& message);
  // After the pipeline failed to reach `target`: stops every optional element that did not reach
  // it (the one that failed is among them); false when there is none.
  bool stopFailedOptional(GstState target);
  void negotiate(Peer* peer);
  void answered(Peer* peer);
  void addOutgoing(Peer* peer, const QString& description, const QString& msid);
  void installWatches(GstBin* bin);
  void onIncomingPad(Peer* peer, GstPad* pad);
  void createOffer(Peer* peer);
  void answer(Peer* peer);
  void sendLocal(Peer* peer, GstWebRTCSessionDescription* description);
  void shutdown();
};

// --- watches ----------------------------------------------------------------------------------

namespace {

// Decides whether a buffer holds sound. Encoded data, or a pad without caps, cannot be judged and
// counts as audible; a buffer that cannot be mapped counts as silent. The two sample thresholds
// match: 100 of 32768 is about 0.003 of full scale.
bool audibleBuffer(GstPad* pad, GstBuffer* buffer) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  QString format;
  bool raw = false;
  if (caps && gst_caps_get_size(caps) > 0) {
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    raw = gst_structure_has_name(structure, "audio/x-raw");
    format = fromUtf8(gst_structure_get_string(structure, "format"));
  }
  if (caps) gst_caps_unref(caps);
  if (!raw) return true;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  bool audible = false;
  if (format == QLatin1String("S16LE")) {
    const auto* samples = reinterpret_cast<const gint16*>(map.data);
    // abs() works on the sample widened to int, so -32768 gives 32768 and does not overflow. The
    // scan ends at the first loud sample, and an odd last byte is left out: 5 bytes are 2 samples.
    for (gsize i = 0; i < map.size / 2 && !audible; ++i) audible = std::abs(samples[i]) > 100;
  } else if (format == QLatin1String("F32LE")) {
    const auto* samples = reinterpret_cast<const float*>(map.data);
    for (gsize i = 0; i < map.size / 4 && !audible; ++i) audible = std::fabs(samples[i]) > 0.003f;
  } else {
    for (gsize i = 0; i < map.size && !audible; ++i) audible = map.data[i] != 0;
  }
  gst_buffer_unmap(buffer, &map);
  return audible;
}

// Runs on the streaming thread that pushes the buffer, and lets it pass unchanged in all cases.
GstPadProbeReturn countBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* watch = static_cast<WebRtcPipeline::Core::Watch*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer) return GST_PAD_PROBE_OK;
  // The samples are scanned before the lock is taken, so counts() is not kept waiting for it.
  const bool audible = audibleBuffer(pad, buffer);
  // Microseconds from a clock that does not jump when the system time is changed, so the two
  // first-buffer times can be compared.
  const qint64 now = g_get_monotonic_time();
  std::lock_guard lock(watch->core->countsMutex);
  // The entry is created with the first buffer. Elements of the same name in different branches
  // add to the same entry.
  WebRtcBufferCounts& counts = watch->core->counts[watch->name];
  ++counts.buffers;
  // Zero stands for "not seen yet", so the time is written once and later buffers leave it alone.
  if (counts.firstBufferUs == 0) counts.firstBufferUs = now;
  if (audible) {
    ++counts.nonSilentBuffers;
    if (counts.firstNonSilentUs == 0) counts.firstNonSilentUs = now;
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

// Called for the whole pipeline when it is built and for a new bin when a stream is added.
// Searching just the given bin keeps elements that are already watched from getting a second
// probe. Names not found are skipped, since they may belong to a branch that comes later.
void WebRtcPipeline::Core::installWatches(GstBin* bin) {
  for (const QString& name : watched) {
    GstElement* element = gst_bin_get_by_name(bin, name.toUtf8().constData());
    if (!element) continue;
    // The sink pad counts what reaches the element; a source has none, so its output is counted
    // instead.
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    if (!pad) pad = gst_element_get_static_pad(element, "src");
    if (pad) {
      Watch* watch = nullptr;
      {
        std::lock_guard lock(countsMutex);
        // Branches for received streams are added on streaming threads, hence the lock. The probe
        // keeps the record's address, so records stay until Core is destroyed.
        watches.push_back(std::make_unique<Watch>(Watch{this, name}));
        watch = watches.back().get();
      }
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countBuffer, watch, nullptr);
      gst_object_unref(pad);
    }
    gst_object_unref(element);
  }
}

// --- data channels ----------------------------------------------------------------------------

void WebRtcPipeline::Core::watchChannel(const QString& peer, GstWebRTCDataChannel* channel) {
  gchar* rawLabel = nullptr;
  g_object_get(channel, "label", &rawLabel, nullptr);
  const QString label = fromUtf8(rawLabel);
  g_free(rawLabel);
  Channel* record = nullptr;
  {
    std::lock_guard lock(channelsMutex);
    channels.push_back(std::make_unique<Channel>(Channel{this, peer, label, GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))}));
    record = channels.back().get();
  }
  // The handlers run on GStreamer's threads, so they copy the strings they need and leave
  // openChannels_ and the owner's signals to the owner's thread. The leading + turns the lambda
  // into the plain function pointer GLib needs.
  const auto opened = +[](GstWebRTCDataChannel*, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    const QString peer = c->peer;
    const QString label = c->label;
    c->core->toOwner([peer, label](WebRtcPipeline* owner) {
      // An opening can be noted twice, by the signal and by the direct call below; the key, such
      // as "a/b" for peer "a" and label "b", is still listed once.
      if (!owner->openChannels_.contains(peer + QLatin1Char('/') + label)) {
        owner->openChannels_.append(peer + QLatin1Char('/') + label);
      }
      emit owner->channelOpened(peer, label);
    });
  };
  const auto closed = +[](GstWebRTCDataChannel*, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    const QString key = c->peer + QLatin1Char('/') + c->label;
    c->core->toOwner([key](WebRtcPipeline* owner) { owner->openChannels_.removeAll(key); });
  };
  const auto bytes = +[](GstWebRTCDataChannel*, GBytes* message, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    gsize size = 0;
    const auto* raw = static_cast<const char*>(g_bytes_get_data(message, &size));
    // A deep copy: the message's bytes belong to the emitter and may be gone when the owner gets
    // to them.
    const QByteArray copy(raw, static_cast<qsizetype>(size));
    const QString peer = c->peer;
    const QString label = c->label;
    c->core->toOwner([peer, label, copy](WebRtcPipeline* owner) { emit owner->dataReceived(peer, label, copy); });
  };
  // Text messages arrive as their UTF-8 bytes through the same signal as binary ones, so the
  // receiver cannot tell the two apart.
  const auto text = +[](GstWebRTCDataChannel*, gchar* message, gpointer data) {
    auto* c = static_cast<Channel*>(data);
    const QByteArray copy(message ? message : "");
    const QString peer = c->peer;
    const QString label = c->label;
    c->core->toOwner([peer, label, copy](WebRtcPipeline* owner) { emit owner->dataReceived(peer, label, copy); });
  };
  g_signal_connect(channel, "on-open", G_CALLBACK(opened), record);
  g_signal_connect(channel, "on-close", G_CALLBACK(closed), record);
  g_signal_connect(channel, "on-message-data", G_CALLBACK(bytes), record);
  g_signal_connect(channel, "on-message-string", G_CALLBACK(text), record);
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  // A channel that opened before the handlers were connected will not signal again, so its opening
  // is reported by hand.
  if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) opened(channel, record);
}

// --- negotiation ------------------------------------------------------------------------------

void WebRtcPipeline::Core::sendLocal(Peer* peer, GstWebRTCSessionDescription* description) {
  g_signal_emit_by_name(peer->element, "set-local-description", description, nullptr);
  gchar* text = gst_sdp_message_as_text(description->sdp);
  const QString sdp = fromUtf8(text);
  g_free(text);
  const QString type = description->type == GST_WEBRTC_SDP_TYPE_OFFER ? QStringLiteral("offer") : QStringLiteral("answer");
  const QString name = peer->config.name;
  toOwner([name, type, sdp](WebRtcPipeline* owner) { emit owner->localDescription(name, type, sdp); });
}

// Asks webrtcbin for an offer without blocking. The callback runs once the promise is settled,
// passes the offer to sendLocal(), and on an interrupted or empty reply reports a failure. It has
// no captures because GStreamer takes a C function, so the peer travels as its data.
void WebRtcPipeline::Core::createOffer(Peer* peer) {
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* done, gpointer data) {
        auto* p = static_cast<Peer*>(data);
        GstWebRTCSessionDescription* offer = nullptr;
        if (gst_promise_wait(done) == GST_PROMISE_RESULT_REPLIED) {
          // The reply belongs to the promise, so the offer is copied out before the promise is
          // released; the copy is freed below.
          gst_structure_get(gst_promise_get_reply(done), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        }
        gst_promise_unref(done);
        if (!offer) {
          p->core->fail(QStringLiteral("The media connection could not make an offer."));
          return;
        }
        p->core->sendLocal(p, offer);
        gst_webrtc_session_description_free(offer);
      },
      peer, nullptr);
  g_signal_emit_by_name(peer->element, "create-offer", nullptr, promise);
}

// The answering twin of createOffer(). setRemoteDescription() calls it once the remote offer has
// been taken in, because there is nothing to answer earlier.
void WebRtcPipeline::Core::answer(Peer* peer) {
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* done, gpointer data) {
        auto* p = static_cast<Peer*>(data);
        GstWebRTCSessionDescription* answer = nullptr;
        if (gst_promise_wait(done) == GST_PROMISE_RESULT_REPLIED) {
          gst_structure_get(gst_promise_get_reply(done), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        }
        gst_promise_unref(done);
        if (!answer) {
          p->core->fail(QStringLiteral("The media connection could not answer."));
          return;
        }
        p->core->sendLocal(p, answer);
        gst_webrtc_session_description_free(answer);
      },
      peer, nullptr);
  g_signal_emit_by_name(peer->element, "create-answer", nullptr, promise);
}

void WebRtcPipeline::Core::onIncomingPad(Peer* peer, GstPad* pad) {
  // The pad-added signal also fires for the send pads that addOutgoing() requests; those are sinks
  // and carry nothing in.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstElement* branch = nullptr;
  if (!peer->config.incomingBranch.isEmpty()) {
    GError* error = nullptr;
    // TRUE gives the bin outer pads for its unlinked inner ones, which is where the "sink" pad
    // used below comes from.
    branch = gst_parse_bin_from_description(peer->config.incomingBranch.toUtf8().constData(), TRUE, &error);
    if (error) {
      fail(QStringLiteral("The received audio could not be played: %1").arg(fromUtf8(error->message)));
      g_error_free(error);
      if (branch) gst_object_unref(branch);
      // Parsing can report an error and still return a partly built bin. It is dropped, so that
      // the fallback below takes its place.
      branch = nullptr;
    }
  }
  // With no branch configured, or a broken one, the stream still needs somewhere to go: pushing
  // into an unlinked pad is a flow error that can stop the connection's other streams.
  if (!branch) branch = gst_element_factory_make("fakesink", nullptr);
  if (!branch) return;
  // The atomic increment gives each pad its own number even if two arrive at the same moment on
  // different threads.
  const int received = ++peer->received;
  if (!peer->config.incomingBranchName.isEmpty() && GST_IS_BIN(branch)) {
    // Names must be unique within a bin. For "x" the first stream gets "x", the second "x-2", the
    // third "x-3"; namesOptional() relies on this form.
    const QString name = received == 1 ? peer->config.incomingBranchName
                                       : QStringLiteral("%1-%2").arg(peer->config.incomingBranchName).arg(received);
    gst_element_set_name(branch, name.toUtf8().constData());
  }
  // The order matters: pads can be linked only once both elements lie in the same pipeline, the
  // watches must be in place before the first buffer, and the branch must be running before data
  // reaches it.
  gst_bin_add(GST_BIN(pipeline), branch);
  if (GST_IS_BIN(branch)) installWatches(GST_BIN(branch));
  gst_element_sync_state_with_parent(branch);
  GstPad* sink = gst_element_get_static_pad(branch, "sink");
  if (sink) {
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) fail(QStringLiteral("The received audio could not be linked."));
    gst_object_unref(sink);
  }
  const QString name = peer->config.name;
  toOwner([name](WebRtcPipeline* owner) { emit owner->incomingStream(name); });
}

// Runs on the media thread and ends it. When there is no pipeline, because parsing failed or an
// earlier call has cleaned up, it just quits the loop.
void WebRtcPipeline::Core::shutdown() {
  if (pipeline) {
    // Going to NULL first stops the streaming threads, so none is still pushing buffers while the
    // records and elements are released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    {
      std::lock_guard lock(channelsMutex);
      for (auto& channel : channels) {
        // Something else may still hold the channel, so our reference alone does not keep it from
        // signalling. Its handlers are cut off before the record they point to is deleted.
        g_signal_handlers_disconnect_by_data(channel->channel, channel.get());
        gst_object_unref(channel->channel);
      }
      channels.clear();
    }
    for (auto& peer : peers) {
      g_signal_handlers_disconnect_by_data(peer->element, peer.get());
      gst_object_unref(peer->element);
    }
    if (busWatch) {
      g_source_destroy(busWatch);
      g_source_unref(busWatch);
    }
    busWatch = nullptr;
    gst_object_unref(pipeline);
    // Makes a second call skip the cleanup, so no reference is released twice.
    pipeline = nullptr;
  }
  g_main_loop_quit(loop);
}

// Starts an offer, or keeps the need for later. A peer that does not offer ignores it; before the
// pipeline plays it becomes `wanted`; while an offer is out it becomes `renegotiate`.
void WebRtcPipeline::Core::negotiate(Peer* peer) {
  if (!peer->config.offers) return;
  {
    std::lock_guard lock(peer->startMutex);
    if (!peer->started) {
      peer->wanted = true;
      return;
    }
  }
  // Requests can come from several threads. The exchange lets exactly one of them see false and
  // make the offer.
  if (peer->negotiating.exchange(true)) {
    peer->renegotiate = true;
    return;
  }
  createOffer(peer);
}

// Called when the remote answer has been handed over, on the thread that settles the promise. It
// ends the round begun by negotiate().
void WebRtcPipeline::Core::answered(Peer* peer) {
  peer->negotiating = false;
  // heldOutgoing belongs to the media thread, so the held streams are added there. `negotiating`
  // has to be cleared before this, or addOutgoing() would just hold them again.
  post([this, peer] {
    std::vector<std::pair<QString, QString>> held;
    // The list is emptied before the loop because addOutgoing() may put entries back into it, if
    // the renegotiation below has already sent a new offer. They then wait for that answer.
    held.swap(peer->heldOutgoing);
    for (const auto& [description, msid] : held) addOutgoing(peer, description, msid);
  });
  if (peer->renegotiate.exchange(false)) negotiate(peer);
}

// --- optional elements ------------------------------------------------------------------------

namespace {

bool namesOptional(const QStringList& optional, const QString& name) {
  for (const QString& o : optional) {
    // With "mic" listed, "mic" and "mic-2" match but "mic2" does not, so the numbered branches
    // made by onIncomingPad() count as optional too.
    if (name == o || name.startsWith(o + QLatin1Char('-'))) return true;
  }
  return false;
}

}  // namespace

// Walks from the object up through its parents until a name matches or the pipeline is reached.
// `name` is written only on a match, and the returned element carries a reference the caller must
// release.
GstElement* WebRtcPipeline::Core::optionalAround(GstObject* object, QString* name) {
  if (!object || optional.isEmpty()) return nullptr;
  // Taking a reference on the starting object lets the loop release each step in the same way.
  GstObject* current = GST_OBJECT(gst_object_ref(object));
  while (current && current != GST_OBJECT(pipeline)) {
    gchar* raw = gst_object_get_name(current);
    const QString n = fromUtf8(raw);
    g_free(raw);
    if (GST_IS_ELEMENT(current) && namesOptional(optional, n)) {
      *name = n;
      return GST_ELEMENT(current);
    }
    GstObject* parent = gst_object_get_parent(current);
    gst_object_unref(current);
    current = parent;
  }
  if (current) gst_object_unref(current);
  return nullptr;
}

void WebRtcPipeline::Core::stopOptional(GstElement* element, const QString& name, const QString& message) {
  // The lock keeps the pipeline's own state changes from starting the element again, so it has to
  // be set before the element goes to NULL.
  gst_element_set_locked_state(element, TRUE);
  gst_element_set_state(element, GST_STATE_NULL);
  // An element can post several errors. Stopping it again is harmless; the report goes out once.
  if (failedOptional.contains(name)) return;
  failedOptional.append(name);
  toOwner([name, message](WebRtcPipeline* owner) { emit owner->elementFailed(name, message); });
}

// States are ordered NULL, READY, PAUSED, PLAYING: with READY as the target, an element still at
// NULL is stopped. Locked elements were stopped earlier and are passed over, so a second failure
// is not blamed on them again.
bool WebRtcPipeline::Core::stopFailedOptional(GstState target) {
  bool any = false;
  for (const QString& name : optional) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name.toUtf8().constData());
    if (!element) continue;
    // A failed change leaves no usable mark on the element but its state short of the target.
    if (GST_STATE(element) < target && !GST_ELEMENT_IS_LOCKED_STATE(element)) {
      stopOptional(element, name, QStringLiteral("It could not start."));
      any = true;
    }
    gst_object_unref(element);
  }
  // False tells the caller that the failure lies elsewhere and a second try is pointless.
  return any;
}

// --- SDP --------------------------------------------------------------------------------------

QList<SdpMedia> sdpMedia(const QString& sdp) {
  // Gives one entry for each "m=" line, in order. Attributes go to the section last begun; lines
  // before the first section describe the whole session and are skipped.
  QList<SdpMedia> media;
  const QStringList lines = sdp.split(QLatin1Char('\n'));
  for (QString line : lines) {
    // SDP lines end in CR LF; the split leaves the CR, which would otherwise end up in the ids.
    line = line.trimmed();
    if (line.startsWith(QLatin1String("m="))) {
      SdpMedia m;
      // "m=audio 9 UDP/TLS/RTP/SAVPF 111" gives the kind "audio".
      m.kind = line.mid(2).section(QLatin1Char(' '), 0, 0);
      media.append(m);
      continue;
    }
    if (media.isEmpty()) continue;
    SdpMedia& m = media.last();
    if (line.startsWith(QLatin1String("a=mid:"))) {
      m.mid = line.mid(6);
    } else if (line.startsWith(QLatin1String("a=msid:"))) {
      // "a=msid:s1 t1" gives stream "s1" and track "t1"; without a second word the track id is
      // empty.
      m.streamId = line.mid(7).section(QLatin1Char(' '), 0, 0);
      m.trackId = line.mid(7).section(QLatin1Char(' '), 1, 1);
    } else if (line.startsWith(QLatin1String("a=ssrc:")) && m.trackId.isEmpty()) {
      // The older form, used only while the section has no track id. In "a=ssrc:1234 msid:s1 t1"
      // the match is at 11, and skipping its 6 characters leaves "s1 t1".
      const int at = line.indexOf(QLatin1String(" msid:"));
      if (at >= 0) {
        const QString value = line.mid(at + 6);
        m.streamId = value.section(QLatin1Char(' '), 0, 0);
        m.trackId = value.section(QLatin1Char(' '), 1, 1);
      }
    }
  }
  return media;
}

// --- the owner's side -------------------------------------------------------------------------

WebRtcPipeline::WebRtcPipeline(QObject* parent) : QObject(parent), core_(std::make_shared<Core>()) {
  core_->owner = this;
}

WebRtcPipeline::~WebRtcPipeline() {
  {
    std::lock_guard lock(core_->ownerMutex);
    // From here on toOwner() drops what it is given. The lock is released before the join below
    // because the media thread takes it too, and holding it would leave both waiting for each
    // other.
    core_->owner = nullptr;
  }
  if (core_->thread.joinable()) {
    // After requestStop() the shutdown is already queued.
    if (!stopping_) {
      Core* core = core_.get();
      core->post([core] { core->shutdown(); });
    }
    // The media thread uses Core through a plain pointer, so it must have ended before core_ is
    // released.
    core_->thread.join();
  }
}

namespace {

// Builds the pipeline on the media thread; answers the failure, or an empty string.
QString buildPipeline(WebRtcPipeline::Core& core, const QString& description,
                      const std::vector<WebRtcPeerConfig>& peers, const QStringList& watched,
                      const QStringList& optional) {
  using Core = WebRtcPipeline::Core;
  GError* error = nullptr;
  core.pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
  if (error) {
    const QString message = fromUtf8(error->message);
    g_error_free(error);
    if (core.pipeline) gst_object_unref(core.pipeline);
    core.pipeline = nullptr;
    return message;
  }
  if (!GST_IS_PIPELINE(core.pipeline)) {
    // A description of a single element parses to that element alone.
    GstElement* single = core.pipeline;
    core.pipeline = gst_pipeline_new(nullptr);
    // The bin takes over the element's reference, so `single` needs no release.
    gst_bin_add(GST_BIN(core.pipeline), single);
  }
  // Set before watches are installed and states change, since both steps read these lists.
  core.watched = watched;
  core.optional = optional;
  for (const WebRtcPeerConfig& config : peers) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(core.pipeline), config.name.toUtf8().constData());
    // What was set up so far, earlier peers included, is released by shutdown(), which the caller
    // runs on failure.
    if (!element) return QStringLiteral("The media pipeline has no peer %1.").arg(config.name);
    core.peers.push_back(std::make_unique<Core::Peer>());
    Core::Peer* peer = core.peers.back().get();
    peer->core = &core;
    peer->config = config;
    peer->element = element;
    // The send pads the description made, in order, announce the configured stream ids.
    int padIndex = 0;
    for (GList* pads = GST_ELEMENT(element)->sinkpads; pads; pads = pads->next) {
      if (padIndex < config.msids.size() && hasProperty(pads->data, "msid")) {
        g_object_set(pads->data, "msid", config.msids.at(padIndex).toUtf8().constData(), nullptr);
      }
      // Counts pads that were given no id as well, so position n in the list stays with pad n.
      // With two pads and one id, the second pad keeps its default.
      ++padIndex;
    }
    // All media and data share one transport, so the connection needs a single set of ICE
    // candidates.
    gst_util_set_object_arg(G_OBJECT(element), "bundle-policy", "max-bundle");
    configureIce(element);
    if (!config.stunServer.isEmpty()) g_object_set(element, "stun-server", config.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : config.turnServers) {
      gboolean added = FALSE;
      g_signal_emit_by_name(element, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    // The handlers are connected while the element is still in NULL, because webrtcbin asks to
    // negotiate as soon as it is READY and that request would be lost otherwise.
    g_signal_connect(element, "on-negotiation-needed", G_CALLBACK(+[](GstElement*, gpointer data) {
                       auto* p = static_cast<Core::Peer*>(data);
                       p->core->negotiate(p);
                     }),
                     peer);
    g_signal_connect(element, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
                       auto* p = static_cast<Core::Peer*>(data);
                       const QString name = p->config.name;
                       const QString text = fromUtf8(candidate);
                       const int index = static_cast<int>(mline);
                       p->core->toOwner([name, index, text](WebRtcPipeline* owner) {
                         emit owner->localCandidate(name, index, text);
                       });
                     }),
                     peer);
    g_signal_connect(element, "on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                       auto* p = static_cast<Core::Peer*>(data);
                       p->core->watchChannel(p->config.name, channel);
                     }),
                     peer);
    g_signal_connect(element, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                       auto* p = static_cast<Core::Peer*>(data);
                       p->core->onIncomingPad(p, pad);
                     }),
                     peer);
  }
  // Done before the state changes so that the very first buffer is counted. Received branches
  // bring their own watches later.
  core.installWatches(GST_BIN(core.pipeline));

  GstBus* bus = gst_element_get_bus(core.pipeline);
  GSource* source = gst_bus_create_watch(bus);
  g_source_set_callback(source, G_SOURCE_FUNC(+[](GstBus*, GstMessage* message, gpointer data) -> gboolean {
                          auto* c = static_cast<Core*>(data);
                          if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                            GError* error = nullptr;
                            gchar* debug = nullptr;
                            gst_message_parse_error(message, &error, &debug);
                            const QString text = fromUtf8(error ? error->message : "media error");
                            // The short message says little ("Internal data stream error"); the element
                            // and GStreamer's own account go to the diagnostics log.
                            gchar* path = GST_MESSAGE_SRC(message) ? gst_object_get_path_string(GST_MESSAGE_SRC(message)) : nullptr;
                            const QString detail = QStringLiteral("[voice] media error in %1: %2 (%3)")
                                                       .arg(fromUtf8(path ? path : "?"), text, fromUtf8(debug ? debug : ""));
                            g_free(path);
                            g_free(debug);
                            if (error) g_error_free(error);
                            // The log entry is written on the owner's thread, and before the
                            // checks below, so errors from elements that have left are logged too.
                            c->toOwner([detail](WebRtcPipeline*) { debugLog(detail); });
                            // A message queued by an element that has left the pipeline since (an
                            // automatic device source drops the device it opened when its optional
                            // element is stopped) concerns nothing that still plays.
                            GstObject* from = GST_MESSAGE_SRC(message);
                            if (!from || (from != GST_OBJECT(c->pipeline) && !gst_object_has_as_ancestor(from, GST_OBJECT(c->pipeline)))) {
                              return G_SOURCE_CONTINUE;
                            }
                            QString name;
                            if (GstElement* optional = c->optionalAround(GST_MESSAGE_SRC(message), &name)) {
                              c->stopOptional(optional, name, text);
                              // optionalAround() returned a reference.
                              gst_object_unref(optional);
                            } else {
                              c->fail(text);
                            }
                          }
                          return G_SOURCE_CONTINUE;
                        }),
                        &core, nullptr);
  // Attached to this pipeline's own context, so bus messages are handled on the media thread, in
  // turn with posted tasks. The reference from creation is kept in busWatch for shutdown().
  g_source_attach(source, core.context);
  core.busWatch = source;
  gst_object_unref(bus);

  // Data channels go into the first offer, so they exist before the pipeline plays.
  // An optional element that cannot start (a microphone without a sound card) is left out.
  const auto change = [&core](GstState state) {
    // Tries once more after stopping the optional elements that held the change up; being locked,
    // they no longer take part. A change still in progress counts as success, so PLAYING may be
    // reached only after this returns.
    if (gst_element_set_state(core.pipeline, state) != GST_STATE_CHANGE_FAILURE) return true;
    return core.stopFailedOptional(state) && gst_element_set_state(core.pipeline, state) != GST_STATE_CHANGE_FAILURE;
  };
  // webrtcbin creates data channels only from READY on, so the start is split in two with the
  // channels made in between.
  if (!change(GST_STATE_READY)) return QStringLiteral("The media pipeline could not be prepared.");
  for (auto& peer : core.peers) {
    for (const QString& label : peer->config.dataChannels) {
      GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
      GstWebRTCDataChannel* channel = nullptr;
      g_signal_emit_by_name(peer->element, "create-data-channel", label.toUtf8().constData(), options, &channel);
      gst_structure_free(options);
      if (channel) {
        core.watchChannel(peer->config.name, channel);
        // watchChannel() took a reference of its own; this releases the one the signal returned.
        gst_object_unref(channel);
      }
    }
  }

  if (!change(GST_STATE_PLAYING)) return QStringLiteral("The media pipeline could not start.");
  for (auto& peer : core.peers) {
    bool wanted = false;
    {
      std::lock_guard lock(peer->startMutex);
      // Setting `started` and taking `wanted` under one lock means a request from another thread
      // is either found here or goes ahead by itself, and none is lost between the two.
      peer->started = true;
      wanted = std::exchange(peer->wanted, false);
    }
    // Called after the lock is released, because negotiate() takes the same mutex.
    if (wanted) core.negotiate(peer.get());
  }
  return QString();
}

}  // namespace

// Returns as soon as the work is queued. An empty string means just that: problems in building the
// pipeline come later through failed(), followed by stopped().
QString WebRtcPipeline::start(const QString& description, const std::vector<WebRtcPeerConfig>& peers,
                              const QStringList& watched, const QStringList& optional) {
  // An object runs once. After a stop, a new pipeline needs a new object.
  if (running_ || reachedNull_) return QStringLiteral("The media pipeline was started before.");
  ensureGstreamer();
  Core& core = *core_;
  core.context = g_main_context_new();
  core.loop = g_main_loop_new(core.context, FALSE);
  running_ = true;
  gRunningThreads.fetch_add(1);
  // The owner joins the thread before it lets go of the core.
  Core* shared = core_.get();
  core.thread = std::thread([shared] {
    // Makes this context the default for GLib code on this thread, so sources it attaches are
    // served by this loop.
    g_main_context_push_thread_default(shared->context);
    g_main_loop_run(shared->loop);
    g_main_context_pop_thread_default(shared->context);
    gRunningThreads.fetch_sub(1);
    // The thread's last act. The owner then joins it in onStopped(); if the owner is already being
    // destroyed, its destructor does the join.
    shared->toOwner([](WebRtcPipeline* owner) { owner->onStopped(); });
  });
  // Parsing and the first state changes take a while: they run on the media thread too.
  Core* raw = core_.get();
  // Queued before the loop may be running; the task simply waits in the context. Being the first,
  // it runs ahead of the tasks that later calls post. The arguments are captured by value because
  // the caller's may be gone by then.
  core.post([raw, description, peers, watched, optional] {
    const QString failure = buildPipeline(*raw, description, peers, watched, optional);
    if (failure.isEmpty()) return;
    raw->fail(failure);
    raw->shutdown();
  });
  return QString();
}

// Hands the other side's description to the named peer. An offer leads on to answer(), an answer
// to answered(); both wait for the promise, because webrtcbin applies the description on its own
// thread.
void WebRtcPipeline::setRemoteDescription(const QString& peer, const QString& type, const QString& sdp) {
  if (!running_ || stopping_) return;
  Core* core = core_.get();
  core->post([core, peer, type, sdp] {
    Core::Peer* p = core->peerNamed(peer);
    if (!p) return;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message) {
      core->fail(QStringLiteral("The media description could not be read."));
      return;
    }
    // Types other than "offer" are treated as an answer.
    const bool offer = type == QLatin1String("offer");
    GstWebRTCSessionDescription* description =
        gst_webrtc_session_description_new(offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    if (offer) {
      GstPromise* promise = gst_promise_new_with_change_func(
          [](GstPromise* done, gpointer data) {
            gst_promise_unref(done);
            auto* p = static_cast<Core::Peer*>(data);
            p->core->answer(p);
          },
          p, nullptr);
      g_signal_emit_by_name(p->element, "set-remote-description", description, promise);
    } else {
      GstPromise* promise = gst_promise_new_with_change_func(
          [](GstPromise* done, gpointer data) {
            gst_promise_unref(done);
            auto* p = static_cast<Core::Peer*>(data);
            p->core->answered(p);
          },
          p, nullptr);
      g_signal_emit_by_name(p->element, "set-remote-description", description, promise);
    }
    gst_webrtc_session_description_free(description);
  });
}

// Empty candidates are dropped here. Tasks run in order, so a candidate passed in after a
// description is handed to webrtcbin after it.
void WebRtcPipeline::addRemoteCandidate(const QString& peer, int mlineIndex, const QString& candidate) {
  if (!running_ || stopping_ || candidate.isEmpty()) return;
  Core* core = core_.get();
  core->post([core, peer, mlineIndex, candidate] {
    if (Core::Peer* p = core->peerNamed(peer)) {
      g_signal_emit_by_name(p->element, "add-ice-candidate", static_cast<guint>(mlineIndex), candidate.toUtf8().constData());
    }
  });
}

void WebRtcPipeline::addOutgoing(const QString& peer, const QString& description, const QString& msid) {
  if (!running_ || stopping_) return;
  Core* core = core_.get();
  core->post([core, peer, description, msid] {
    if (Core::Peer* p = core->peerNamed(peer)) core->addOutgoing(p, description, msid);
  });
}

// Adds a sent stream while the pipeline runs, on the media thread. Requesting the send pad makes
// webrtcbin ask to negotiate, and the stream is announced by the offer that follows. With an offer
// already out, the request is held for answered().
void WebRtcPipeline::Core::addOutgoing(Peer* p, const QString& description, const QString& msid) {
  if (!pipeline) return;
  if (p->config.offers && p->negotiating) {
    p->heldOutgoing.emplace_back(description, msid);
    return;
  }
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
  if (error) {
    fail(QStringLiteral("A sent stream could not be made: %1").arg(fromUtf8(error->message)));
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    return;
  }
  gst_bin_add(GST_BIN(pipeline), bin);
  if (GST_IS_BIN(bin)) installWatches(GST_BIN(bin));
  GstPad* sink = gst_element_request_pad_simple(p->element, "sink_%u");
  // The id is set straight after the pad is requested, so that it goes into the offer the new pad
  // leads to.
  if (sink && hasProperty(sink, "msid")) g_object_set(sink, "msid", msid.toUtf8().constData(), nullptr);
  GstPad* source = gst_element_get_static_pad(bin, "src");
  if (!sink || !source || gst_pad_link(source, sink) != GST_PAD_LINK_OK) {
    fail(QStringLiteral("A sent stream could not be linked."));
  }
  // These release our references to the pads; the send pad itself stays on the element.
  if (source) gst_object_unref(source);
  if (sink) gst_object_unref(sink);
  // Started last: data pushed before the link exists would fail with a flow error.
  gst_element_sync_state_with_parent(bin);
}

// Looks at the label alone, whatever the peer: "b" matches the key "a/b".
bool WebRtcPipeline::isChannelOpen(const QString& label) const {
  for (const QString& key : openChannels_) {
    if (key.endsWith(QLatin1Char('/') + label)) return true;
  }
  return false;
}

// True means that the message was queued. A failure in sending it comes later through
// sendFailed().
bool WebRtcPipeline::sendData(const QString& peer, const QString& label, const QByteArray& data) {
  if (!running_ || stopping_) return false;
  QString key = peer + QLatin1Char('/') + label;
  if (!openChannels_.contains(key)) {
    // Without an open channel on the named peer, one with the same label on another peer is used;
    // if several are open, the one opened last wins.
    key.clear();
    for (const QString& open : openChannels_) {
      if (open.endsWith(QLatin1Char('/') + label)) key = open;
    }
    if (key.isEmpty()) return false;
  }
  Core* core = core_.get();
  core->post([core, key, data] {
    GstWebRTCDataChannel* channel = nullptr;
    {
      std::lock_guard lock(core->channelsMutex);
      for (auto& c : core->channels) {
        // The extra reference keeps the channel alive after the lock is released, so the lock is
        // not held during the send.
        if (c->peer + QLatin1Char('/') + c->label == key) channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(c->channel));
      }
    }
    if (!channel) {
      core->toOwner([](WebRtcPipeline* owner) { emit owner->sendFailed(QStringLiteral("The data channel is closed.")); });
      return;
    }
    GBytes* bytes = g_bytes_new(data.constData(), static_cast<gsize>(data.size()));
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(channel, bytes, &error);
    g_bytes_unref(bytes);
    gst_object_unref(channel);
    if (!sent) {
      const QString message = fromUtf8(error ? error->message : "The message could not be sent.");
      if (error) g_error_free(error);
      core->toOwner([message](WebRtcPipeline* owner) { emit owner->sendFailed(message); });
    }
  });
  return true;
}

void WebRtcPipeline::setBoolProperty(const QString& element, const char* property, bool value) {
  if (!running_ || stopping_) return;
  Core* core = core_.get();
  // Copied because the caller's pointer need not last until the task runs.
  const QByteArray name = property;
  core->post([core, element, name, value] {
    if (!core->pipeline) return;
    GstElement* found = gst_bin_get_by_name(GST_BIN(core->pipeline), element.toUtf8().constData());
    if (!found) return;
    g_object_set(found, name.constData(), value ? TRUE : FALSE, nullptr);
    gst_object_unref(found);
  });
}

// Can be called while media flows. It returns a copy, and default counts for a name that has had
// no buffer.
WebRtcBufferCounts WebRtcPipeline::counts(const QString& element) const {
  std::lock_guard lock(core_->countsMutex);
  return core_->counts.value(element);
}

// Returns at once. Setting stopping_ and clearing the list closes the other calls immediately,
// while the pipeline itself is taken down on the media thread. Repeated calls do nothing.
void WebRtcPipeline::requestStop() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  openChannels_.clear();
  Core* core = core_.get();
  core->post([core] { core->shutdown(); });
}

QCoro::Task<void> WebRtcPipeline::stop() {
  if (!running_) co_return;
  requestStop();
  // stopped() is emitted from an event queued to the owner's thread, so it cannot slip by between
  // the request and this wait. running_ stays true until then, so a second caller waits for the
  // same signal.
  co_await qCoro(this, &WebRtcPipeline::stopped);
}

void WebRtcPipeline::onStopped() {
  // The thread queued this call as its last step, so the join is short. It comes before stopped(),
  // so listeners find the thread gone.
  if (core_->thread.joinable()) core_->thread.join();
  running_ = false;
  reachedNull_ = true;
  emit stopped();
}

int WebRtcPipeline::runningThreads() { return gRunningThreads.load(); }

}  // namespace vorlix
