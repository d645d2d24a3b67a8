#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "app/core/config.h"
#include "app/core/net/http_transport.h"
#include "app/features/support/support_models.h"

namespace vorlix {

class ApiClient;

// The client of the support desk and the public help content. It keeps no state between
// calls; every operation is one request. Failures of its own are FormatExceptions with fixed
// messages; the API client's failures pass through unchanged.
class SupportService {
 public:
  SupportService(ApiClient& api, AppConfig config);

  QCoro::Task<QList<SupportTicket>> loadTickets(int offset = 0);
  QCoro::Task<SupportConversation> loadTicket(QString ticketId);
  // Validates first (nothing is sent on "Invalid ticket input"), then a multipart POST bound to
  // the session; the new ticket's id.
  QCoro::Task<QString> createTicket(QString category, QString subject, QString description,
                                    QString clientRequestId, QList<SupportScreenshot> screenshots);
  QCoro::Task<void> reply(QString ticketId, QString message);
  QCoro::Task<QByteArray> loadAttachment(QString ticketId, QString attachmentId);
  QCoro::Task<QList<HelpArticle>> loadArticles(QString locale);
  QCoro::Task<QList<HelpGuide>> loadGuides(QString locale);

  // The asset resolved against the API base; only the API's origin under "/help/" passes.
  QUrl assetUri(const QString& pathOrUrl) const;
  // Byte GET of the path of assetUri (query and fragment dropped).
  QCoro::Task<QByteArray> loadHelpAsset(QString pathOrUrl);
  // A fresh copy of the session's standard headers.
  HttpHeaders assetHeaders() const;

  ApiClient& api() const { return api_; }

 private:
  ApiClient& api_;
  AppConfig config_;
};

// The picked image as a PNG of at most 2 MiB: size and type checks, a header-only pixel check,
// then up to four decodes at shrinking sizes. Decoding and encoding run on Qt's thread pool.
QCoro::Task<SupportScreenshot> prepareSupportScreenshot(QString name, QByteArray bytes);
// The same work on the calling thread (the pool runs this).
SupportScreenshot prepareSupportScreenshotNow(const QString& name, const QByteArray& bytes);
QString newSupportRequestId();

namespace support_detail {
// What a decode attempt at `target` (the longest side) asks for: never enlarged, each side at
// least 1, rounded half away from zero.
QSize supportTargetSize(QSize original, int target);
// Every character outside ASCII letters, digits and "_.() -" becomes "_", then ".png".
QString supportScreenshotName(const QString& name);
inline constexpr qint64 kMaxScreenshotFileBytes = 10485760;
inline constexpr qint64 kMaxScreenshotPngBytes = 2097152;
inline constexpr qint64 kMaxScreenshotPixels = 12000000;
}  // namespace support_detail

}  // namespace vorlix
