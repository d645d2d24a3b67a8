#include "app/platform/system/method_channel.h"

namespace vorlix {

void MethodChannelRegistry::setHandler(const QString& channel, Handler handler) {
  handlers_.insert(channel, std::move(handler));
}

void MethodChannelRegistry::removeHandler(const QString& channel) { handlers_.remove(channel); }

bool MethodChannelRegistry::hasHandler(const QString& channel) const {
  return handlers_.contains(channel);
}

QCoro::Task<QVariant> MethodChannelRegistry::invoke(QString channel, QString method,
                                                    QVariant argument) {
  auto it = handlers_.constFind(channel);
  if (it == handlers_.constEnd()) throw MissingPluginException(channel, method);
  // Copy the handler: it may be replaced while this call is suspended.
  Handler handler = it.value();
  co_return co_await handler(std::move(method), std::move(argument));
}

}  // namespace vorlix
