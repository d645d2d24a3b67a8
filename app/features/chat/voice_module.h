#pragma once
// The LiveKit room client lives in the voice module (libvorlix_voice: GStreamer's webrtcbin,
// libnice and protobuf), which the app opens when it makes its first voice session rather than
// at start.

#include "app/core/config.h"
#include "app/features/chat/agent_voice_session.h"

namespace vorlix {

// Makes LiveKit agent sessions as createLiveKitAgentSessionFactory does, opening the voice
// module on the first call; a session is null (the conversation says no voice room client is
// available) when the module cannot be opened.
AgentVoiceSessionFactory createVoiceModuleSessionFactory(AppEnvironment environment);

}  // namespace vorlix
