#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <map>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

struct StandInSupportMessage {
  QString authorKind;  // "operator" or "user"
  QString body;
  QDateTime createdAt;
};

struct StandInSupportAttachment {
  QString id;
  QString name;
  QByteArray bytes;
  QByteArray contentType = "image/png";
};

struct StandInSupportTicket {
  QString id;
  QString accountId;
  QString orgId;  // "x-org-id" of the creating request
  QString category;
  QString subject;
  QString status = QStringLiteral("pending");
  QString clientRequestId;
  QDateTime createdAt;
  std::optional<QDateTime> lastReplyAt;
  std::vector<StandInSupportMessage> messages;
  std::vector<StandInSupportAttachment> attachments;
};

// The support desk and the public help content:
//   GET   "/api/support/tickets?offset=N"   the caller's tickets, newest first, 50 from N
//   GET   "/api/support/tickets/{id}"       {ticket, messages, attachments} (404 for another's)
//   POST  "/api/support/tickets"            multipart; records the parts in `creates`; a
//                                           repeated "clientRequestId" answers the same id
//   PATCH "/api/support/tickets/{id}"       {"message"} appended as the user's
//   GET   "/api/support/tickets/{id}/attachments/{attId}"  the bytes
//   GET   "/api/public/help/articles?locale=zh|en"  `articles[locale]` (no sign-in needed)
//   GET   "/api/public/help/guides?locale=zh|en"    `guides[locale]`
//   GET   "/help/{path*}"                   `assets[path]` ("/help/..." in full), else 404
// Failures are scripted with the server's injectFault on these patterns.
struct StandInSupportData {
  std::vector<StandInSupportTicket> tickets;  // in creation order
  std::vector<std::vector<StandInPart>> creates;
  std::map<QString, StandInJson> articles;  // by locale
  std::map<QString, StandInJson> guides;    // by locale
  QMap<QString, StandInByteResource> assets;
  int nextId = 1;

  StandInSupportTicket& add(const QString& accountId, const QString& subject, const QString& category,
                            const QDateTime& createdAt);
};

void registerSupportRoutes(StandInServer& server, StandInPlatformState& state);

// Eight articles per locale ("zh", "en") in the categories account, plans and billing.
StandInJson demoHelpArticles(const QString& locale);
// Puts the demo articles in place.
void seedDemoHelpArticles(StandInPlatformState& state);
// The demo clip (a short WebM) of the guides' videos.
QByteArray demoHelpClip();
// The English captions of the first guide: "Open Billing" from 5 s to 7 s, CRLF lines, a NOTE.
QByteArray demoHelpCaptions();
// Per locale: "top-up" with the recordings "org" then "personal" (chapters, English captions),
// "sign-in" with one recording, "outside" whose source lies on another host; the clips and the
// captions are served under "/help/".
void seedDemoHelpGuides(StandInPlatformState& state);
// 55 tickets for the account; the newest ("ticket-55") has two operator replies and the two
// `attachments` (PNG bytes; none when empty); statuses include "closed" and a category "x".
void seedDemoSupport(StandInPlatformState& state, const QString& accountId, const QDateTime& now,
                     const QList<QByteArray>& attachments = {});

}  // namespace vorlix::test
