#include "tests/support/standin/voice_room_media.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/features/chat/livekit/livekit_signal.pb.h"

namespace vorlix::test {

namespace pb = vorlix::livekit;

namespace {

const char kPublisher[] = "publisher";
const char kSubscriber[] = "subscriber";
const char kReliable[] = "_reliable";
const char kHeard[] = "heard-opus";
const char kTone[] = "agent-tone";

QByteArray encodePacket(const pb::DataPacket& packet) {
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(packet.ByteSizeLong()));
  packet.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

}  // namespace

void StandInVoiceRoom::startMedia(int index) {
  const QString sid = links_[index].participantSid;
  if (sid.isEmpty() || media_.count(sid)) return;
  auto media = std::make_unique<Media>();
  media->participantSid = sid;
  media->roomName = links_[index].roomName;
  media->pipeline = std::make_unique<WebRtcPipeline>();
  WebRtcPipeline* pipeline = media->pipeline.get();
  connect(pipeline, &WebRtcPipeline::localDescription, this,
          [this, sid](const QString& peer, const QString& type, const QString& sdp) {
            pb::SignalResponse response;
            pb::SessionDescription* description =
                peer == QLatin1String(kPublisher) ? response.mutable_answer() : response.mutable_offer();
            description->set_type(type.toStdString());
            description->set_sdp(sdp.toStdString());
            sendToParticipant(sid, response);
          });
  connect(pipeline, &WebRtcPipeline::localCandidate, this,
          [this, sid](const QString& peer, int mline, const QString& candidate) {
            QJsonObject init;
            init.insert(QStringLiteral("candidate"), candidate);
            init.insert(QStringLiteral("sdpMLineIndex"), mline);
            init.insert(QStringLiteral("sdpMid"), QString::number(mline));
            pb::SignalResponse response;
            response.mutable_trickle()->set_candidateinit(
                QJsonDocument(init).toJson(QJsonDocument::Compact).toStdString());
            response.mutable_trickle()->set_target(peer == QLatin1String(kPublisher) ? pb::PUBLISHER : pb::SUBSCRIBER);
            sendToParticipant(sid, response);
          });
  connect(pipeline, &WebRtcPipeline::channelOpened, this, [this, sid](const QString& peer, const QString&) {
    if (peer == QLatin1String(kSubscriber)) agentSpeaks(sid);
  });
  connect(pipeline, &WebRtcPipeline::dataReceived, this,
          [this, sid](const QString&, const QString&, const QByteArray& data) { onMediaData(sid, data); });

  const QString description = QStringLiteral(
                                  "webrtcbin name=%1 webrtcbin name=%2 "
                                  "audiotestsrc is-live=true wave=sine freq=440 volume=0.4 ! identity name=%3 ! "
                                  "audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! "
                                  "rtpopuspay pt=111 ! "
                                  "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! %2.")
                                  .arg(QString::fromLatin1(kPublisher), QString::fromLatin1(kSubscriber),
                                       QString::fromLatin1(kTone));
  WebRtcPeerConfig publisher;
  publisher.name = QString::fromLatin1(kPublisher);
  publisher.incomingBranch = QStringLiteral("identity name=%1 ! fakesink sync=false").arg(QString::fromLatin1(kHeard));
  WebRtcPeerConfig subscriber;
  subscriber.name = QString::fromLatin1(kSubscriber);
  subscriber.offers = true;
  subscriber.dataChannels = {QString::fromLatin1(kReliable)};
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

void StandInVoiceRoom::onMediaRequest(int index, const pb::SignalRequest& request) {
  const auto found = media_.find(links_[index].participantSid);
  if (found == media_.end()) return;
  WebRtcPipeline* pipeline = found->second->pipeline.get();
  switch (request.message_case()) {
    case pb::SignalRequest::kOffer:
      pipeline->setRemoteDescription(QString::fromLatin1(kPublisher), QStringLiteral("offer"),
                                     QString::fromStdString(request.offer().sdp()));
      break;
    case pb::SignalRequest::kAnswer:
      pipeline->setRemoteDescription(QString::fromLatin1(kSubscriber), QStringLiteral("answer"),
                                     QString::fromStdString(request.answer().sdp()));
      break;
    case pb::SignalRequest::kTrickle: {
      const QJsonObject init =
          QJsonDocument::fromJson(QByteArray::fromStdString(request.trickle().candidateinit())).object();
      pipeline->addRemoteCandidate(
          QString::fromLatin1(request.trickle().target() == pb::PUBLISHER ? kPublisher : kSubscriber),
          init.value(QStringLiteral("sdpMLineIndex")).toInt(0), init.value(QStringLiteral("candidate")).toString());
      break;
    }
    default:
      break;
  }
}

void StandInVoiceRoom::onMediaData(const QString& participantSid, const QByteArray& data) {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return;
  Media& media = *found->second;
  pb::DataPacket packet;
  if (!packet.ParseFromArray(data.constData(), static_cast<int>(data.size()))) return;
  switch (packet.value_case()) {
    case pb::DataPacket::kStreamHeader:
      if (packet.stream_header().topic() == "lk.chat") {
        media.chatStreams.insert(QString::fromStdString(packet.stream_header().stream_id()), QString());
      }
      break;
    case pb::DataPacket::kStreamChunk: {
      const QString id = QString::fromStdString(packet.stream_chunk().stream_id());
      if (media.chatStreams.contains(id)) media.chatStreams[id] += QString::fromStdString(packet.stream_chunk().content());
      break;
    }
    case pb::DataPacket::kStreamTrailer: {
      const QString id = QString::fromStdString(packet.stream_trailer().stream_id());
      if (!media.chatStreams.contains(id)) break;
      const QString text = media.chatStreams.take(id);
      chatTexts_.append(text);
      StandInTranscript reply;
      reply.segmentId = QStringLiteral("SG_reply_%1").arg(++media.replies);
      reply.chunks = {QStringLiteral("You said: ") + text};
      sendTranscript(participantSid, reply);
      emit requestReceived();
      break;
    }
    default:
      break;
  }
}

QString StandInVoiceRoom::agentIdentityFor(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return QString();
  for (const pb::ParticipantInfo& p : participantsOf(found->second->roomName)) {
    if (p.kind() == pb::ParticipantInfo::AGENT) return QString::fromStdString(p.identity());
  }
  return QString();
}

bool StandInVoiceRoom::sendTranscript(const QString& participantSid, const StandInTranscript& transcript) {
  const auto found = media_.find(participantSid);
  if (found == media_.end()) return false;
  WebRtcPipeline* pipeline = found->second->pipeline.get();
  const QString agent = agentIdentityFor(participantSid);
  if (agent.isEmpty()) return false;
  QString trackSid;
  for (const pb::ParticipantInfo& p : participantsOf(found->second->roomName)) {
    if (QString::fromStdString(p.sid()) != participantSid) continue;
    for (const pb::TrackInfo& track : p.tracks()) {
      if (track.type() == pb::AUDIO && trackSid.isEmpty()) trackSid = QString::fromStdString(track.sid());
    }
  }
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

void StandInVoiceRoom::agentSpeaks(const QString& participantSid) {
  const auto found = media_.find(participantSid);
  if (found == media_.end() || !script.agentSpeaks || found->second->spoke) return;
  if (agentIdentityFor(participantSid).isEmpty() || !dataChannelOpen(participantSid)) return;
  found->second->spoke = true;
  // Interleaved as a live agent would: its reply starts, the user's transcript is restated,
  // the reply goes on.
  StandInTranscript agentStart{QStringLiteral("SG_agent_1"), false, {QStringLiteral("Hello")}, false};
  StandInTranscript userFirst{QStringLiteral("SG_user_1"), true, {QStringLiteral("I want")}, false};
  StandInTranscript agentRest{QStringLiteral("SG_agent_1"), false,
                              {QStringLiteral(" there,"), QStringLiteral(" how can I help?")}, true};
  StandInTranscript userSecond{QStringLiteral("SG_user_1"), true, {QStringLiteral("I want a poem")}, true};
  for (const StandInTranscript* t : {&agentStart, &userFirst, &agentRest, &userSecond}) sendTranscript(participantSid, *t);
}

void StandInVoiceRoom::sendToParticipant(const QString& participantSid, const pb::SignalResponse& response) {
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].participantSid == participantSid && connections_[i].open) send(static_cast<int>(i), response);
  }
}

quint64 StandInVoiceRoom::opusPacketsFrom(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? 0 : found->second->pipeline->counts(QString::fromLatin1(kHeard)).buffers;
}

qint64 StandInVoiceRoom::toneStartUs(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found == media_.end() ? 0 : found->second->pipeline->counts(QString::fromLatin1(kTone)).firstBufferUs;
}

bool StandInVoiceRoom::dataChannelOpen(const QString& participantSid) const {
  const auto found = media_.find(participantSid);
  return found != media_.end() && found->second->pipeline->isChannelOpen(QString::fromLatin1(kReliable));
}

int StandInVoiceRoom::runningMedia() const {
  int count = 0;
  for (const auto& [sid, media] : media_) count += media->pipeline->isRunning() ? 1 : 0;
  return count;
}

}  // namespace vorlix::test
