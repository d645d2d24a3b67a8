#pragma once

#include <QByteArray>
#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;
class QTimer;

namespace vorlix {

// Hands sign-in callback URLs from a second process to the running one, over a local socket
// that only the current user can reach.
//
// On the wire, the sender writes the URL's length as a 4-byte big-endian number followed by
// its UTF-8 bytes; the running instance answers one byte, 0x01, once it has delivered the URL.

// The socket's name for the current user: inside the user's private runtime folder
// ($XDG_RUNTIME_DIR, or Qt's per-user fallback), so each user, and each test with its own
// runtime folder, has its own.
QString instanceSocketName();

// Sends the URL to the instance listening on the name. True only when that instance confirmed
// it received the URL within the time-out; false when none listens or it did not answer.
// Blocks for at most timeoutMs: only the forwarding process calls it, before any window.
bool forwardToRunningInstance(const QString& socketName, const QString& url,
                              int timeoutMs = 2000);

// The running instance's side: receives forwarded URLs and emits each one unchanged.
class InstanceLinkServer : public QObject {
  Q_OBJECT
 public:
  // A connection that has not sent a whole URL within idleTimeoutMs is dropped.
  explicit InstanceLinkServer(QString socketName, int idleTimeoutMs = 5000,
                              QObject* parent = nullptr);
  ~InstanceLinkServer() override;

  // Starts listening. A socket that another live instance holds is left alone (false); a stale
  // one, where nobody answers a connection, is removed and replaced.
  bool listen();
  bool isListening() const { return server_.isListening(); }
  const QString& socketName() const { return socketName_; }

  // Largest URL accepted, in UTF-8 bytes.
  static constexpr qint64 kMaxUrlBytes = 1024 * 1024;

 signals:
  void linkReceived(const QString& url);

 private:
  struct Connection {
    QByteArray buffer;
    QTimer* idle = nullptr;
  };

  bool restrictToUser();
  void acceptConnections();
  void readFrom(QLocalSocket* socket);
  void drop(QLocalSocket* socket);

  QString socketName_;
  int idleTimeoutMs_;
  QLocalServer server_;
  QHash<QLocalSocket*, Connection> connections_;
};

}  // namespace vorlix
