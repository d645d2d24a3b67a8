// The download of a run's delivered media.

#include <QPointer>

#include <QCoro/QCoroTask>
#include <QRegularExpression>

#include "app/core/net/api_request_exception.h"
#include "app/features/chat/chat_service.h"

namespace vorlix {

namespace {

// Only a version's content path inside a room's workspace is fetched: a deliverable must not
// steer the client to another endpoint or out of the workspace.
bool isChatMediaPath(const QString& url) {
  static const QRegularExpression pattern(
      QStringLiteral("\\A/api/chat/rooms/[^/]+/workspace/artifacts/[^/]+/versions/[^/]+/content\\z"));
  if (url.contains(QLatin1Char('?')) || url.contains(QStringLiteral(".."))) return false;
  return pattern.match(url).hasMatch();
}

QCoro::Task<void> fetchChatMedia(QPointer<ApiClient> api, QString url, QString targetPath) {
  if (!api) throw ApiRequestException(QString::fromLatin1("invalid_media_url"));
  QString key = url;
  co_await api->downloadCachedToFile(std::move(url), std::move(targetPath), std::move(key));
}

}  // namespace

QCoro::Task<void> ChatService::downloadChatMedia(ChatArtifact artifact, QString targetPath) {
  const QString url = artifact.contentUrl.value_or(QString());
  // A coroutine, so a refused path fails the task rather than the call.
  if (!artifact.contentUrl || !isChatMediaPath(url)) throw ApiRequestException(QString::fromLatin1("invalid_media_url"));
  co_await fetchChatMedia(api_, url, std::move(targetPath));
}

}  // namespace vorlix
