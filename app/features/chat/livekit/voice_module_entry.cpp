// What the app opens the voice module for (app/features/chat/voice_module.cpp).
#include "app/features/chat/livekit/livekit_agent_session.h"

extern "C" Q_DECL_EXPORT void vorlixCreateLiveKitAgentSessionFactory(
    vorlix::AppEnvironment environment, vorlix::AgentVoiceSessionFactory* out) {
  *out = vorlix::createLiveKitAgentSessionFactory(environment);
}
