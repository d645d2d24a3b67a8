/*
 * Runs the media of each participant through a webrtcbin pipeline with two peers, one answering
 * the participant's offers and one offering it the audio of others. Pipeline events become signal
 * responses, while signal requests and data channel bytes are fed back in. An offer decides which
 * announced tracks count as carried, and that in turn extends the other participants' subscriber
 * peers. State lives in one record per participant sid in media_, looked up at the start of nearly
 * every step, so a sid without a record leads to an early return or an empty result.
 */
#include "tests/support/standin/voice_room_media.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "app/features/chat/livekit/livekit_signal.pb.h"

namespace vorlix::test {

namespace pb = vorlix::livekit;

namespace {

// Peer names: they name the webrtcbin elements in the launch string and also key localMids,
// remoteMids and every pipeline call, so both uses have to stay the same.
const char kPublisher[] = "publisher";
const char kSubscriber[] = "subscriber";
const char kReliable[] = "_reliable";
// Names of the identity elements whose buffers the pipeline counts. They are put into the launch
// strings, passed to start() and read back through counts(), so the three have to agree.
const char kHeard[] = "heard-opus";
const char kTone[] = "agent-tone";
// Shared tail of both outgoing sources, the agent's tone and a forwarded microphone. The payload
// type appears twice, in the payloader and in the caps, and has to be the same number in both.
const char kOpusOut[] =
    "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=111 ! "
    "capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000\"";

// Keeps the mids in the order sdpMedia lists the sections, because a position in this list is used
// as the m-line index. With mids "0" and "1", index 1 gives "1", and looking up "1" gives index 1
// again.
QStringList midsOf(const QString& sdp) {
  QStringList mids;
  for (const SdpMedia& m : sdpMedia(sdp)) mids.append(m.mid);
  return mids;
}

// The buffer gets its exact size first, since SerializeToArray writes into memory the caller
// provides and does not grow it.
QByteArray encodePacket(const pb::DataPacket& packet) {
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(packet.ByteSizeLong()));
  packet.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

}  // namespace

// Does nothing for a connection without a participant, or for a sid that already has a record. A
// record whose pipeline was stopped counts too, so calling this again for the same sid does not
// restart its media.
void StandInVoiceRoom::startMedia(int index) {
  const QString sid = links_[index].participantSid;
  if (sid.isEmpty() || media_.count(sid)) return;
  auto media = std::make_unique<Media>();
  media->participantSid = sid;
  media->roomName = links_[index].roomName;
  media->pipeline = std::make_unique<WebRtcPipeline>();
  WebRtcPipeline* pipeline = media->pipeline.get();
  // The lambdas keep this raw pointer. It stays valid when the unique_ptr is moved into media_
  // below, because the move changes the owner and not the address, but it must not outlive the
  // record.
  Media* record = media.get();
  connect(pipeline, &WebRtcPipeline::localDescription, this,
          [this, sid, record](const QString& peer, const QString& type, const QString& sdp) {
            // Stored for each description, replacing the peer's earlier list, so that candidates
            // are labelled with the mids of the latest one. Adding a track leads to a new offer
            // with more sections.
            record->localMids.insert(peer, midsOf(sdp));
            record->descriptions.append(sdp);
            pb::SignalResponse response;
            // The direction follows from the peer: the participant offers on the publisher, so the
            // server's description there is an answer, while on the subscriber the server is the
            // one that offers.
            pb::SessionDescription* description =
                peer == QLatin1String(kPublisher) ? response.mutable_answer() : response.mutable_offer();
            description->set_type(type.toStdString());
            description->set_sdp(sdp.toStdString());
            sendToParticipant(sid, response);
          });
  connect(pipeline, &WebRtcPipeline::localCandidate, this,
          [this, sid, record](const QString& peer, int mline, const QString& candidate) {
            // A candidate names the m-line it belongs to by the mid its description gave it.
            QJsonObject init;
            init.insert(QStringLiteral("candidate"), candidate);
            init.insert(QStringLiteral("sdpMLineIndex"), mline);
            init.insert(QStringLiteral("sdpMid"), record->localMids.value(peer).value(mline));
            const QByteArray json = QJsonDocument(init).toJson(QJsonDocument::Compact);
            record->trickles.append(QString::fromUtf8(json));
            pb::SignalResponse response;
            response.mutable_trickle()->set_candidateinit(json.toStdString());
            response.mutable_trickle()->set_target(peer == QLatin1String(kPublisher) ? pb::PUBLISHER : pb::SUBSCRIBER);
            sendToParticipant(sid, response);
          });
  // An open channel is only one of the conditions for speaking. If the agent is not in the room
  // yet, agentSpeaks returns without marking the record as spoken, so a later call can still
  // succeed.
  connect(pipeline, &WebRtcPipeline::channelOpened, this, [this, sid](const QString& peer, const QString&) {
    if (peer == QLatin1String(kSubscriber)) agentSpeaks(sid);
  });
  connect(pipeline, &WebRtcPipeline::dataReceived, this,
          [this, sid](const QString&, const QString&, const QByteArray& data) { onMediaData(sid, data); });
  connect(pipeline, &WebRtcPipeline::failed, this, [sid](const QString& message) {
    qWarning("stand-in voice room: media of %s: %s", qPrintable(sid), qPrintable(message));
  });

  // The subscriber starts with the data channel alone; every track it is sent (the agent's
  // voice, the others' microphones) is added as it comes, and offered again.
  const QString description =
      QStringLiteral("webrtcbin name=%1 webrtcbin name=%2").arg(QString::fromLatin1(kPublisher), QString::fromLatin1(kSubscriber));
  WebRtcPeerConfig publisher;
  publisher.name = QString::fromLatin1(kPublisher);
  // The microphone, counted, decoded and handed to the others' pipelines.
  publisher.incomingBranch = QStringLiteral(
                                 "identity name=%1 ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
                                 "audio/x-raw,rate=48000,channels=1 ! interaudiosink sync=false channel=%2-%3")
                                 .arg(QString::fromLatin1(kHeard), channelPrefix_, sid);
  WebRtcPeerConfig subscriber;
  subscriber.name = QString::fromLatin1(kSubscriber);
  // The server starts the negotiation on this peer, which is why onMediaRequest takes answers for
  // the subscriber and offers for the publisher.
  subscriber.offers = true;
  subscriber.dataChannels = {QString::fromLatin1(kReliable)};
  // start() reports a problem as a non-empty text. The record is stored even then, so later
  // lookups for this sid find an entry and a second startMedia does not try again.
  const QString failure =
      pipeline->start(description, {publisher, subscriber}, {QString::fromLatin1(kHeard), QString::fromLatin1(kTone)});
  if (!failure.isEmpty()) qWarning("stand-in voice room: media did not start: %s", qPrintable(failure));
  media_[sid] = std::move(media);
}

void StandInVoiceRoom::stopMedia(const QString& participantSid) {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return;
  // Stopped in the background; the record stays for what tests read afterwards.
  found->second->pipeline->requestStop();
}

// Handles the three request kinds that concern media and ignores the rest. The index has to be
// valid in links_, and a request from a connection whose participant has no record is dropped.
void StandInVoiceRoom::onMediaRequest(int index, const pb::SignalRequest& request) {
  const auto found = media_.find(links_[index].participantSid);
  if (found == media_.end()) return;
  WebRtcPipeline* pipeline = found->second->pipeline.get();
  switch (request.message_case()) {
    case pb::SignalRequest::kOffer: {
      const QString sdp = QString::fromStdString(request.offer().sdp());
      // The mids are noted before the description is applied, so trickles that follow can be
      // matched to their section.
      found->second->remoteMids.insert(QString::fromLatin1(kPublisher), midsOf(sdp));
      QStringList tracks;
      for (const SdpMedia& m : sdpMedia(sdp)) {
        if (!m.trackId.isEmpty()) tracks.append(m.trackId);
      }
      // Replaces the list from any earlier offer. It has to be set before checkCarried below,
      // which compares the announced cids with it.
      found->second->offeredTrackIds = tracks;
      pipeline->setRemoteDescription(QString::fromLatin1(kPublisher), QStringLiteral("offer"), sdp);
      checkCarried(found->first);
      break;
    }
    case pb::SignalRequest::kAnswer: {
      const QString sdp = QString::fromStdString(request.answer().sdp());
      found->second->remoteMids.insert(QString::fromLatin1(kSubscriber), midsOf(sdp));
      pipeline->setRemoteDescription(QString::fromLatin1(kSubscriber), QStringLiteral("answer"), sdp);
      break;
    }
    case pb::SignalRequest::kTrickle: {
      const QJsonObject init =
          QJsonDocument::fromJson(QByteArray::fromStdString(request.trickle().candidateinit())).object();
      const QString peer = QString::fromLatin1(request.trickle().target() == pb::PUBLISHER ? kPublisher : kSubscriber);
      int mline = found->second->remoteMids.value(peer).indexOf(init.value(QStringLiteral("sdpMid")).toString());
      if (mline < 0) mline = init.value(QStringLiteral("sdpMLineIndex")).toInt(0);
      pipeline->addRemoteCandidate(peer, mline, init.value(QStringLiteral("candidate")).toString());
      break;
    }
    default:
      break;
  }
}

// Rebuilds typed text from a stream: the header opens an entry, chunks extend it and the trailer
// closes it. Bytes that do not parse as a DataPacket are dropped.
void StandInVoiceRoom::onMediaData(const QString& participantSid, const QByteArray& data) {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return;
  Media& media = *found->second;
  pb::DataPacket packet;
  if (!packet.ParseFromArray(data.constData(), static_cast<int>(data.size()))) return;
  switch (packet.value_case()) {
    case pb::DataPacket::kStreamHeader:
      // Only streams on this topic get an entry. Chunks and trailers of other streams find no
      // entry for their id and are ignored.
      if (packet.stream_header().topic() == "lk.chat") {
        const QString id = QString::fromStdString(packet.stream_header().stream_id());
        media.chatStreams.insert(id, QString());
        // Who sent it is who the connection belongs to, whatever the packet says.
        QString identity;
        for (const pb::ParticipantInfo& p : participantsOf(media.roomName)) {
          if (QString::fromStdString(p.sid()) == participantSid) identity = QString::fromStdString(p.identity());
        }
        media.chatStreamSenders.insert(id, identity);
      }
      break;
    case pb::DataPacket::kStreamChunk: {
      const QString id = QString::fromStdString(packet.stream_chunk().stream_id());
      // Chunks are joined in the order they arrive; their chunk index is not looked at.
      if (media.chatStreams.contains(id)) media.chatStreams[id] += QString::fromStdString(packet.stream_chunk().content());
      break;
    }
    case pb::DataPacket::kStreamTrailer: {
      const QString id = QString::fromStdString(packet.stream_trailer().stream_id());
      if (!media.chatStreams.contains(id)) break;
      // take() removes the entry, so a repeated trailer for the same id adds nothing. Chunks "Hi"
      // and " all" give the text "Hi all", and the first reply is "You said: Hi all" in segment
      // "SG_reply_1".
      const QString text = media.chatStreams.take(id);
      chatTexts_.append(text);
      chatSenders_.append(media.chatStreamSenders.take(id));
      StandInTranscript reply;
      reply.segmentId = QStringLiteral("SG_reply_%1").arg(++media.replies);
      reply.chunks = {QStringLiteral("You said: ") + text};
      sendTranscript(participantSid, reply);
      // Emitted after the text and its sender are recorded, so a slot connected directly already
      // sees both.
      emit requestReceived();
      break;
    }
    default:
      break;
  }
}

// Returns the first participant of kind AGENT in the room, or an empty string when there is none.
// Callers take the empty string to mean that the agent has not joined.
QString StandInVoiceRoom::agentIdentityFor(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return QString();
  for (const pb::ParticipantInfo& p : participantsOf(found->second->roomName)) {
    if (p.kind() == pb::ParticipantInfo::AGENT) return QString::fromStdString(p.identity());
  }
  return QString();
}

// Sends one transcript as a text stream of its own: a header, one packet per chunk, then a
// trailer. It returns false without a record, without an agent in the room, or as soon as one
// packet cannot be sent; packets sent before that one are not taken back.
bool StandInVoiceRoom::sendTranscript(const QString& participantSid, const StandInTranscript& transcript) {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return false;
  WebRtcPipeline* pipeline = found->second->pipeline.get();
  const QString agent = agentIdentityFor(participantSid);
  if (agent.isEmpty()) return false;
  // The participant's first audio track, which a user transcript has to name as the track it was
  // transcribed from.
  QString trackSid;
  for (const pb::ParticipantInfo& p : participantsOf(found->second->roomName)) {
    if (QString::fromStdString(p.sid()) != participantSid) continue;
    for (const pb::TrackInfo& track : p.tracks()) {
      if (track.type() == pb::AUDIO && trackSid.isEmpty()) trackSid = QString::fromStdString(track.sid());
    }
  }
  // Without a microphone track there is nothing to refer to, so the transcript is put aside in
  // unheard. True here means accepted, not sent.
  if (transcript.user && trackSid.isEmpty()) {
    found->second->unheard.push_back(transcript);
    return true;
  }
  // Each call takes a new stream id, even for a segment already begun. What ties several streams
  // together is the "lk.segment_id" attribute.
  const std::string streamId = QStringLiteral("ST_%1").arg(nextId_++).toStdString();
  const auto packet = [&] {
    pb::DataPacket p;
    p.set_kind(pb::DataPacket::RELIABLE);
    p.set_participant_identity(agent.toStdString());
    return p;
  };
  std::vector<pb::DataPacket> packets;
  pb::DataPacket header = packet();
  pb::DataStream::Header* h = header.mutable_stream_header();
  h->set_stream_id(streamId);
  h->set_timestamp(QDateTime::currentMSecsSinceEpoch());
  h->set_topic("lk.transcription");
  h->set_mime_type("text/plain");
  (*h->mutable_attributes())["lk.segment_id"] = transcript.segmentId.toStdString();
  if (transcript.user) (*h->mutable_attributes())["lk.transcribed_track_id"] = trackSid.toStdString();
  h->mutable_text_header();
  packets.push_back(header);
  quint64 index = 0;
  for (const QString& text : transcript.chunks) {
    pb::DataPacket chunk = packet();
    chunk.mutable_stream_chunk()->set_stream_id(streamId);
    chunk.mutable_stream_chunk()->set_chunk_index(index++);
    chunk.mutable_stream_chunk()->set_content(text.toStdString());
    packets.push_back(chunk);
  }
  pb::DataPacket trailer = packet();
  trailer.mutable_stream_trailer()->set_stream_id(streamId);
  (*trailer.mutable_stream_trailer()->mutable_attributes())["lk.transcription_final"] =
      transcript.final ? "true" : "false";
  packets.push_back(trailer);
  for (const pb::DataPacket& p : packets) {
    if (!pipeline->sendData(QString::fromLatin1(kSubscriber), QString::fromLatin1(kReliable), encodePacket(p))) {
      return false;
    }
  }
  return true;
}

// Plays the scripted greeting at most once per participant. It can be called whenever one of the
// conditions may have changed, since it returns without effect until the agent is in the room, the
// data channel is open and the room permits speaking.
void StandInVoiceRoom::agentSpeaks(const QString& participantSid) {
  const auto found = media_.find(participantSid);
  if (found == media_.end() || !script.agentSpeaks || found->second->spoke) return;
  if (agentIdentityFor(participantSid).isEmpty() || !dataChannelOpen(participantSid)) return;
  const QString roomName = found->second->roomName;
  if (!rooms_.value(roomName) || (!rooms_.value(roomName)->agentAnnounced && !script.greetBeforeAnnouncing)) return;
  // Set before anything is sent, so a further call cannot start the greeting a second time.
  found->second->spoke = true;
  // Interleaved as a live agent would: its reply starts, the user's transcript is restated,
  // the reply goes on.
  StandInTranscript agentStart{QStringLiteral("SG_agent_1"), false, {QStringLiteral("Hello")}, false};
  StandInTranscript userFirst{QStringLiteral("SG_user_1"), true, {QStringLiteral("I want")}, false};
  StandInTranscript agentRest{QStringLiteral("SG_agent_1"), false,
                              {QStringLiteral(" there,"), QStringLiteral(" how can I help?")}, true};
  StandInTranscript userSecond{QStringLiteral("SG_user_1"), true, {QStringLiteral("I want a poem")}, true};
  for (const StandInTranscript* t : {&agentStart, &userFirst, &agentRest, &userSecond}) sendTranscript(participantSid, *t);
  // A greeting ahead of the agent's announcement: the room hears of the agent a while later.
  const std::shared_ptr<Room> room = rooms_.value(roomName);
  // Only reached unannounced when greetBeforeAnnouncing is set. The flag belongs to the room, so
  // with several participants only the first one greeted starts the timer.
  if (!room->agentAnnounced && !room->announceScheduled) {
    room->announceScheduled = true;
    QTimer::singleShot(script.agentAnnounceDelay, this, [this, roomName] { announceAgent(roomName); });
  }
}

void StandInVoiceRoom::checkCarried(const QString& participantSid) {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return;
  Media& media = *found->second;
  bool more = false;
  // The map goes from track sid to the cid the client announced. The cid is compared with the
  // offer, while the sid is what goes into carried and is later looked up by forwardTracks.
  for (auto it = media.announced.cbegin(); it != media.announced.cend(); ++it) {
    // A server pairs a received track with its announcement by the offer's track id.
    if (media.offeredTrackIds.contains(it.value()) && !media.carried.contains(it.key())) {
      media.carried.append(it.key());
      more = true;
    }
  }
  // Forwarding is only worth another pass when this call found a new carried track.
  if (more) forwardTracks(media.roomName);
}

// Brings every listener in the room up to date and can be repeated freely, because tracks already
// listed in forwarded are skipped. With A, B and an announced agent, A is sent the tone and B's
// carried microphone, and B the tone and A's.
void StandInVoiceRoom::forwardTracks(const QString& roomName) {
  const std::shared_ptr<Room> room = rooms_.value(roomName);
  if (!room) return;
  for (const pb::ParticipantInfo& listener : room->participants) {
    const QString listenerSid = QString::fromStdString(listener.sid());
    const auto found = media_.find(listenerSid);
    // Nothing is marked as forwarded for a listener whose pipeline is not running, so a later call
    // can still add those tracks.
    if (found == media_.end() || !found->second->pipeline->isRunning()) continue;
    Media& media = *found->second;
    for (const pb::ParticipantInfo& speaker : room->participants) {
      const QString speakerSid = QString::fromStdString(speaker.sid());
      if (speakerSid == listenerSid) continue;
      const bool agent = speakerSid == room->agentSid;
      // The tone waits for the announcement, even when the agent's transcript has already gone out
      // ahead of it.
      if (agent && !room->agentAnnounced) continue;
      for (const pb::TrackInfo& track : speaker.tracks()) {
        const QString trackSid = QString::fromStdString(track.sid());
        if (track.type() != pb::AUDIO || media.forwarded.contains(trackSid)) continue;
        QString source;
        if (agent) {
          source = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.4 ! identity name=%1 ! %2")
                       .arg(QString::fromLatin1(kTone), QString::fromLatin1(kOpusOut));
        } else {
          const auto from = media_.find(speakerSid);
          // A microphone is sent on only once its announcement has been matched to an offer. Until
          // then it is skipped without being marked, and checkCarried calls again after the match.
          if (from == media_.end() || !from->second->carried.contains(trackSid)) continue;
          source = QStringLiteral("interaudiosrc channel=%1-%2 ! %3")
                       .arg(channelPrefix_, speakerSid, QString::fromLatin1(kOpusOut));
        }
        media.forwarded.append(trackSid);
        // The stream id names the participant and the track, as the protocol's clients read it.
        media.pipeline->addOutgoing(QString::fromLatin1(kSubscriber), source, speakerSid + QLatin1Char('|') + trackSid);
      }
    }
  }
}

QStringList StandInVoiceRoom::tricklesTo(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? QStringList() : found->second->trickles;
}

QStringList StandInVoiceRoom::descriptionsTo(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? QStringList() : found->second->descriptions;
}

QStringList StandInVoiceRoom::carriedTracks(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? QStringList() : found->second->carried;
}

// links_ and connections_ share their indexes. A participant that reconnected can have more than
// one link with its sid, so closed connections are passed over.
void StandInVoiceRoom::sendToParticipant(const QString& participantSid, const pb::SignalResponse& response) {
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].participantSid == participantSid && connections_[i].open) send(static_cast<int>(i), response);
  }
}

quint64 StandInVoiceRoom::opusPacketsFrom(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? 0 : found->second->pipeline->counts(QString::fromLatin1(kHeard)).buffers;
}

// The tone's identity element sits in the listener's own pipeline, so the time belongs to that
// participant alone. It is 0 when there is no record.
qint64 StandInVoiceRoom::toneStartUs(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? 0 : found->second->pipeline->counts(QString::fromLatin1(kTone)).firstBufferUs;
}

bool StandInVoiceRoom::dataChannelOpen(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found != media_.end() && found->second->pipeline->isChannelOpen(QString::fromLatin1(kReliable));
}

// Records stay in media_ after stopMedia, so the size of the map would not do; each pipeline is
// asked whether it is running.
int StandInVoiceRoom::runningMedia() const {
  int count = 0;
  for (const auto& [sid, media] : media_) count += media->pipeline->isRunning() ? 1 : 0;
  return count;
}

}  // namespace vorlix::test
