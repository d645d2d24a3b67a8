#pragma once
// Qt's media player cannot send request headers, so a streamed studio result plays through
// this relay: it listens on 127.0.0.1 only, answers one unguessable path, and forwards GET (and
// its Range) to the playback address with the playback headers. Nothing of the headers or of
// the address is logged. It closes with its owner.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QUrl>

#include "app/core/net/api_client.h"

class QNetworkAccessManager;
class QTcpSocket;

namespace vorlix {

class TovaroPlaybackRelay : public QObject {
  Q_OBJECT

 public:
  // `source.uri` must be on `apiOrigin` (scheme, host and port); the relay forwards nowhere else.
  TovaroPlaybackRelay(MediaPlaybackSource source, QUrl apiOrigin, QObject* parent = nullptr);
  ~TovaroPlaybackRelay() override;

  // Starts listening; false when the address is not on the API's origin or no port is free.
  bool start();
  // Where the player reads: "http://127.0.0.1:<port>/<token>".
  QUrl url() const;
  int served() const { return served_; }

  static bool sameOrigin(const QUrl& a, const QUrl& b);

 private:
  void accept();
  void readRequest(QTcpSocket* socket);
  void forward(QTcpSocket* socket, const QByteArray& method, const QByteArray& range);

  MediaPlaybackSource source_;
  QUrl apiOrigin_;
  QString token_;
  QTcpServer server_;
  QNetworkAccessManager* network_;
  int served_ = 0;
};

}  // namespace vorlix
