#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <stdexcept>

namespace vorlix {

// Failures of a call across to the host.
class MethodChannelException : public std::runtime_error {
 public:
  MethodChannelException(QString code, QString message)
      : std::runtime_error((code + QStringLiteral(": ") + message).toStdString()),
        code_(std::move(code)),
        message_(std::move(message)) {}
  const QString& code() const { return code_; }
  const QString& message() const { return message_; }

 private:
  QString code_;
  QString message_;
};

// No handler is registered for the channel, or the handler does not implement the method.
class MissingPluginException : public MethodChannelException {
 public:
  MissingPluginException(const QString& channel, const QString& method)
      : MethodChannelException(QStringLiteral("missing_plugin"),
                               QStringLiteral("No implementation found for method ") + method +
                                   QStringLiteral(" on channel ") + channel) {}
};

// The handler answered with an error.
class PlatformException : public MethodChannelException {
 public:
  using MethodChannelException::MethodChannelException;
};

// The host's side of the method channels: one handler per channel name, registered before the
// app starts. The app calls through MethodChannel.
class MethodChannelRegistry {
 public:
  // A handler throws MissingPluginException for a method it does not implement and
  // PlatformException for a failure.
  using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

  void setHandler(const QString& channel, Handler handler);
  void removeHandler(const QString& channel);
  bool hasHandler(const QString& channel) const;

  QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant argument = {});

 private:
  QHash<QString, Handler> handlers_;
};

// One named channel as the app sees it.
class MethodChannel {
 public:
  MethodChannel(MethodChannelRegistry& registry, QString name)
      : registry_(&registry), name_(std::move(name)) {}

  const QString& name() const { return name_; }
  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) const {
    return registry_->invoke(name_, std::move(method), std::move(argument));
  }

 private:
  MethodChannelRegistry* registry_;
  QString name_;
};

}  // namespace vorlix
