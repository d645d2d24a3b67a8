#pragma once

#include <QObject>
#include <QString>

namespace vorlix {

// Links handed to the app from outside: the start argument of this process and every URL a
// later process forwarded. Delivered byte for byte as received.
class IncomingLinks : public QObject {
  Q_OBJECT
 public:
  explicit IncomingLinks(QObject* parent = nullptr) : QObject(parent) {}

  // The link this process was started with, if any. Read once by the sign-in flow.
  const QString& initialLink() const { return initialLink_; }
  void setInitialLink(const QString& link) { initialLink_ = link; }

  // Called by the host for every forwarded URL.
  void deliver(const QString& link) { emit linkReceived(link); }

 signals:
  void linkReceived(const QString& link);

 private:
  QString initialLink_;
};

}  // namespace vorlix
