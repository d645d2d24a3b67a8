/*
 * Returns a session factory that opens the voice module on its first call and passes calls on to
 * the factory the module made.
 */
#include "app/features/chat/voice_module.h"

#include <memory>

#include "app/core/app_module.h"

namespace vorlix {
namespace {

// Exported by the voice module (app/features/chat/livekit/voice_module_entry.cpp).
using FactoryMaker = void (*)(AppEnvironment environment, AgentVoiceSessionFactory* out);

FactoryMaker factoryMaker() {
  // The static keeps the first lookup's result, null included, so a failed lookup is not tried
  // again.
  static const auto maker = reinterpret_cast<FactoryMaker>(
      resolveAppModuleFunction("vorlix_voice", "vorlixCreateLiveKitAgentSessionFactory"));
  return maker;
}

}  // namespace

AgentVoiceSessionFactory createVoiceModuleSessionFactory(AppEnvironment environment) {
  // Shared, so copies of the returned function use one inner factory.
  auto made = std::make_shared<AgentVoiceSessionFactory>();
  return [environment, made](QString agentName, AgentTokenSource tokenSource,
                             AgentVoiceSessionOptions options) -> std::shared_ptr<AgentVoiceSession> {
    if (!*made) {
      FactoryMaker maker = factoryMaker();
      if (!maker) return nullptr;
      maker(environment, made.get());
      if (!*made) return nullptr;
    }
    return (*made)(std::move(agentName), std::move(tokenSource), std::move(options));
  };
}

}  // namespace vorlix
