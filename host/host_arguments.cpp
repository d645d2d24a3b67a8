#include "host/host_arguments.h"

#include <QStringDecoder>

namespace vorlix {

QString argumentFromUtf8(const QByteArray& bytes) {
  // Byte for byte: a leading byte-order mark stays part of the argument.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return {};
  return text;
}

#ifndef _WIN32
// Windows builds split the wide command line instead (host/windows/win32_arguments.cpp).
QStringList readProcessArguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.append(argumentFromUtf8(QByteArray(argv[i])));
  return arguments;
}
#endif

bool isSignInCallbackArgument(const QStringList& arguments) {
  if (arguments.size() != 1) return false;
  // The prefixes are ASCII, so a prefix of the text is a prefix of its UTF-8 bytes.
  const QString& argument = arguments.front();
  for (const char* prefix : kSignInCallbackPrefixes) {
    if (argument.startsWith(QLatin1String(prefix), Qt::CaseSensitive)) return true;
  }
  return false;
}

}  // namespace vorlix
