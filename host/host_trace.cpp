#include "host/host_trace.h"

#include <QCryptographicHash>

#include <cstdio>

namespace vorlix {

bool hostTraceEnabled() {
  static const bool enabled = qEnvironmentVariable("VORLIX_HOST_TRACE") == QLatin1String("1");
  return enabled;
}

void hostTrace(const QString& line) {
  if (!hostTraceEnabled()) return;
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

QString traceDigest(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace vorlix
