// LiveKit's official Node.js client as a participant of a voice room. It joins with the given
// address and token, publishes a generated tone as its microphone, counts the audio frames of
// every participant it subscribes to, reads the text streams on "lk.transcription", and sends one
// chat text on "lk.chat" once the agent is in the room.
//
//   node official_client.cjs <server url> <token> <what it waits for> [<peer identity>]
//
// What it waits for: "agent" (the agent seen with its audio and a transcript, and the chat text
// sent: "agent-heard"), or "peer" (the audio of the participant <peer identity> heard:
// "peer-heard"). Either way it goes on publishing until its standard input closes or says
// "leave", so the room has its microphone for as long as the test needs.
// Every step is one JSON line on standard output; the last is {"event":"done"} or
// {"event":"failed"}. The module folder comes from VORLIX_LIVEKIT_NODE_MODULES.
'use strict';

const path = require('node:path');

const modules = process.env.VORLIX_LIVEKIT_NODE_MODULES;
const lk = require(path.join(modules, '@livekit', 'rtc-node'));
const {
  AudioFrame,
  AudioSource,
  AudioStream,
  LocalAudioTrack,
  ParticipantKind,
  Room,
  RoomEvent,
  TrackKind,
  TrackPublishOptions,
  TrackSource,
} = lk;

const [url, token, goal, peerIdentity] = process.argv.slice(2);

// The client's own log lines (its native part's), on standard error, when asked for.
if (process.env.VORLIX_OFFICIAL_CLIENT_LOGS) {
  const { FfiClient } = require(path.join(modules, '@livekit', 'rtc-node', 'dist', 'ffi_client.cjs'));
  FfiClient.instance.on('ffi_event', (event) => {
    if (event.message.case !== 'logs') return;
    for (const record of event.message.value.records) {
      if (record.level <= 3) process.stderr.write(`[${record.level}] ${record.target}: ${record.message}\n`);
    }
  });
}
const kSampleRate = 48000;
const kFrameMs = 10;
const kSamples = (kSampleRate * kFrameMs) / 1000;
// Frames with sound of a participant before it counts as heard (half a second).
const kHeardFrames = 50;
const kTimeoutMs = Number(process.env.VORLIX_OFFICIAL_CLIENT_TIMEOUT_MS || 60000);

function say(event, details = {}) {
  process.stdout.write(JSON.stringify({ event, ...details }) + '\n');
}

function audible(frame) {
  for (let i = 0; i < frame.data.length; ++i) {
    if (Math.abs(frame.data[i]) > 300) return true;
  }
  return false;
}

const room = new Room();
const heard = new Map(); // identity -> { frames, audible, kind }
const transcripts = [];
let agentIdentity = null;
let chatSent = false;
let finished = false;
let tone = null;

async function finish(ok, reason) {
  if (finished) return;
  finished = true;
  if (tone) clearInterval(tone);
  for (const [identity, h] of heard) say('heard', { identity, frames: h.frames, audible: h.audible, kind: h.kind });
  try {
    await room.disconnect();
  } catch (e) {
    say('note', { text: 'disconnect: ' + e.message });
  }
  say(ok ? 'done' : 'failed', reason ? { reason } : {});
  await lk.dispose();
  process.exit(ok ? 0 : 1);
}

function kindName(kind) {
  for (const [name, value] of Object.entries(ParticipantKind)) {
    if (value === kind && Number.isNaN(Number(name))) return name;
  }
  return String(kind);
}

function check() {
  if (goal === 'agent') {
    const agentHeard = agentIdentity && heard.get(agentIdentity);
    const agentSpoke = transcripts.some((t) => t.from === agentIdentity);
    if (agentHeard && agentHeard.audible >= kHeardFrames && agentSpoke && chatSent && !agentHeard.said) {
      agentHeard.said = true;
      say('agent-heard', { identity: agentIdentity, frames: agentHeard.frames, audible: agentHeard.audible });
    }
  } else if (goal === 'peer') {
    const peer = heard.get(peerIdentity);
    if (peer && peer.audible >= kHeardFrames && !peer.said) {
      peer.said = true;
      say('peer-heard', { identity: peerIdentity, frames: peer.frames, audible: peer.audible });
    }
  }
}

function seeParticipant(participant) {
  const kind = kindName(participant.kind);
  say('participant', { sid: participant.sid, identity: participant.identity, kind });
  if (participant.kind === ParticipantKind.AGENT && !agentIdentity) {
    agentIdentity = participant.identity;
    sendChat();
  }
}

async function sendChat() {
  if (goal !== 'agent' || chatSent) return;
  try {
    const info = await room.localParticipant.sendText('hello from the official client', { topic: 'lk.chat' });
    chatSent = true;
    say('chat-sent', { streamId: info.id });
    check();
  } catch (e) {
    finish(false, 'chat text: ' + e.message);
  }
}

async function listen(track, participant) {
  const entry = { frames: 0, audible: 0, kind: kindName(participant.kind) };
  heard.set(participant.identity, entry);
  const stream = new AudioStream(track, kSampleRate, 1);
  for await (const frame of stream) {
    ++entry.frames;
    if (audible(frame)) ++entry.audible;
    if (entry.frames === 1) say('first-frame', { identity: participant.identity });
    check();
    if (finished) break;
  }
}

async function main() {
  setTimeout(() => finish(false, 'timed out'), kTimeoutMs).unref();

  room.on(RoomEvent.ParticipantConnected, seeParticipant);
  room.on(RoomEvent.TrackSubscribed, (track, publication, participant) => {
    say('subscribed', {
      identity: participant.identity,
      trackSid: publication.sid,
      kind: track.kind === TrackKind.KIND_AUDIO ? 'audio' : 'other',
    });
    if (track.kind === TrackKind.KIND_AUDIO) listen(track, participant);
  });
  room.on(RoomEvent.Disconnected, (reason) => {
    if (!finished) finish(leaving, 'disconnected: ' + reason);
  });
  room.registerTextStreamHandler('lk.transcription', async (reader, participantInfo) => {
    const text = await reader.readAll();
    const t = { from: participantInfo.identity, text, attributes: reader.info.attributes || {} };
    transcripts.push(t);
    say('transcript', t);
    check();
  });

  await room.connect(url, token, { autoSubscribe: true, dynacast: false });
  const me = room.localParticipant;
  say('joined', { room: room.name, sid: me.sid, identity: me.identity });

  const source = new AudioSource(kSampleRate, 1);
  const track = LocalAudioTrack.createAudioTrack('official-microphone', source);
  const options = new TrackPublishOptions();
  options.source = TrackSource.SOURCE_MICROPHONE;
  const publication = await me.publishTrack(track, options);
  say('published', { trackSid: publication.sid });

  // A 660 Hz tone, ten milliseconds a frame, as a microphone would give it.
  let phase = 0;
  tone = setInterval(() => {
    const data = new Int16Array(kSamples);
    for (let i = 0; i < kSamples; ++i) {
      data[i] = Math.round(Math.sin(phase) * 8000);
      phase += (2 * Math.PI * 660) / kSampleRate;
    }
    source.captureFrame(new AudioFrame(data, kSampleRate, 1, kSamples)).catch(() => {});
  }, kFrameMs);

  for (const participant of room.remoteParticipants.values()) seeParticipant(participant);
  check();
}

let leaving = false;
process.stdin.on('data', (chunk) => {
  if (String(chunk).includes('leave')) {
    leaving = true;
    finish(true);
  }
});
process.stdin.on('end', () => {
  leaving = true;
  finish(true);
});

main().catch((e) => finish(false, 'connect: ' + (e && e.message ? e.message : String(e))));
