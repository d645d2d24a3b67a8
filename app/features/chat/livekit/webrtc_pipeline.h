#pragma once
// A GStreamer pipeline with webrtcbin peers, run by a GLib main loop on a thread of its own.
// Every call is made on the owner's (UI) thread and only posts work to the media thread; every
// result comes back as a queued signal on the owner's thread, so nothing here blocks the caller.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <vector>

namespace vorlix {

// One webrtcbin of the pipeline, by its element name.
struct WebRtcPeerConfig {
  QString name;
  // "stun://host:port"; empty for none.
  QString stunServer;
  // "turn(s)://user:password@host:port".
  QStringList turnServers;
  // Each decoded stream the peer receives is linked into a copy of this bin description (its
  // first element takes the RTP stream); empty: received streams are dropped.
  QString incomingBranch;
  // The name of the first such bin; the next ones get "-2", "-3"... after it.
  QString incomingBranchName;
  // The peer makes the offer whenever it needs negotiation (otherwise it answers a remote offer).
  bool offers = false;
  // Data channels it opens before its first offer.
  QStringList dataChannels;
  // The media stream id ("msid") each of its send pads announces, in the order of the pads.
  QStringList msids;
};

// One m-line of an SDP: its mid, its media kind, and the stream and track id it announces
// ("a=msid:" or "a=ssrc:... msid:"), empty where it announces none.
struct SdpMedia {
  QString mid;
  QString kind;
  QString streamId;
  QString trackId;
};
QList<SdpMedia> sdpMedia(const QString& sdp);

// What went through a watched element so far.
struct WebRtcBufferCounts {
  quint64 buffers = 0;
  // Raw audio buffers with a sample above the silence threshold (every buffer for other media).
  quint64 nonSilentBuffers = 0;
  // Monotonic microseconds (g_get_monotonic_time), 0 before the first.
  qint64 firstBufferUs = 0;
  qint64 firstNonSilentUs = 0;
};

class WebRtcPipeline : public QObject {
  Q_OBJECT
 public:
  explicit WebRtcPipeline(QObject* parent = nullptr);
  // Stops the pipeline if it still runs (then waits for the media thread to finish).
  ~WebRtcPipeline() override;

  // Starts the media thread, which builds the pipeline from a gst-launch description naming
  // each peer's webrtcbin, counts the buffers through the `watched` elements and sets it playing;
  // a pipeline that cannot be built is reported by failed() and stops. Answers a failure to
  // start at all, or an empty string.
  //
  // An error from one of the `optional` elements (named elements of the description, or
  // received-stream bins by their name), or from anything inside one, stops that element alone:
  // elementFailed() names it and the rest goes on. An optional element that cannot start is
  // left stopped the same way.
  QString start(const QString& description, const std::vector<WebRtcPeerConfig>& peers,
                const QStringList& watched = {}, const QStringList& optional = {});

  // Adds a source to a running pipeline: a bin from this description (its last element's
  // source pad is the bin's) feeding a new send pad of the peer, which announces `msid`. An
  // offering peer offers again.
  void addOutgoing(const QString& peer, const QString& description, const QString& msid);

  // The remote side's description; an offer is answered (localDescription follows).
  void setRemoteDescription(const QString& peer, const QString& type, const QString& sdp);
  void addRemoteCandidate(const QString& peer, int mlineIndex, const QString& candidate);
  // Sends on an open data channel of that label (of any peer, the named one first). False when
  // there is none open; a send that fails later is reported by sendFailed.
  bool sendData(const QString& peer, const QString& label, const QByteArray& data);
  bool isChannelOpen(const QString& label) const;
  void setBoolProperty(const QString& element, const char* property, bool value);

  WebRtcBufferCounts counts(const QString& element) const;
  bool isRunning() const { return running_; }
  // True once the pipeline was set to NULL and released.
  bool reachedNull() const { return reachedNull_; }

  // Sets the pipeline to NULL on the media thread, releases it and ends the thread; completes
  // on the owner's thread. Idempotent.
  QCoro::Task<void> stop();
  // The same without waiting; stopped() follows.
  void requestStop();

  // Media threads of every pipeline that are running now.
  static int runningThreads();

 signals:
  void localDescription(const QString& peer, const QString& type, const QString& sdp);
  void localCandidate(const QString& peer, int mlineIndex, const QString& candidate);
  void channelOpened(const QString& peer, const QString& label);
  void dataReceived(const QString& peer, const QString& label, const QByteArray& data);
  void incomingStream(const QString& peer);
  void sendFailed(const QString& message);
  void failed(const QString& message);
  void elementFailed(const QString& element, const QString& message);
  void stopped();

 public:
  // The media-thread side; public so the GLib callbacks can reach it.
  struct Core;

 private:
  void onStopped();

  std::shared_ptr<Core> core_;
  bool running_ = false;
  bool reachedNull_ = false;
  bool stopping_ = false;
  QStringList openChannels_;  // "peer/label"
};

}  // namespace vorlix
