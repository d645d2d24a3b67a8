#include "tests/support/standin/media_routes.h"

#include <QCryptographicHash>

#include <algorithm>

#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {

namespace {

QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

bool hasText(const StandInJson& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}

QString colourFor(const QString& prompt) {
  return QString::fromLatin1(QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Sha256).toHex().left(6));
}

StandInReply createGeneration(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  if (!hasText(request.json, "model") || !hasText(request.json, "prompt")) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("model and prompt are required"));
  }
  StandInMediaData& data = state.feature<StandInMediaData>();
  StandInMediaGeneration job;
  job.id = QStringLiteral("gen-") + QString::number(data.nextNumber++);
  job.orgId = caller.orgId;
  job.request = request.json;
  data.generations.push_back(job);
  return StandInReply::json({{"id", job.id.toStdString()}, {"status", "queued"}});
}

StandInReply pollGeneration(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInMediaData& data = state.feature<StandInMediaData>();
  StandInMediaGeneration* job = data.find(request.pathParameter(QStringLiteral("id")));
  if (!job || job->orgId != caller.orgId) {
    return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("No such generation"));
  }
  ++job->polls;
  if (data.onPoll) data.onPoll(*job);
  if (!data.scriptedPolls.empty()) {
    const size_t index = std::min(static_cast<size_t>(job->polls - 1), data.scriptedPolls.size() - 1);
    return StandInReply::json(data.scriptedPolls[index]);
  }
  if (job->polls <= data.runningPolls) {
    return StandInReply::json({{"id", job->id.toStdString()}, {"status", "running"}});
  }
  const QString url = QStringLiteral("http://") + QString::fromUtf8(request.header("host")) +
                      QStringLiteral("/images/solid/512x512-") + colourFor(textOf(job->request, "prompt")) +
                      QStringLiteral(".png");
  return StandInReply::json(
      {{"id", job->id.toStdString()}, {"status", "succeeded"}, {"data", StandInJson::array({{{"url", url.toStdString()}}})}});
}

}  // namespace

StandInMediaGeneration* StandInMediaData::find(const QString& id) {
  for (StandInMediaGeneration& job : generations) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

void registerMediaRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("POST", QStringLiteral("/api/media/generations"),
               [s](const StandInRequest& r) { return createGeneration(*s, r); });
  server.route("GET", QStringLiteral("/api/media/generations/{id}"),
               [s](const StandInRequest& r) { return pollGeneration(*s, r); });
}

}  // namespace vorlix::test
