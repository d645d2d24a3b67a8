// What a second process forwards to the running one: its command-line argument bytes, judged
// as a sign-in callback, and the callback link the hosted sign-in reads.

#include <QUrl>

#include "app/core/auth/supabase_auth_client.h"
#include "fuzz/fuzz_input.h"
#include "host/host_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  const QByteArray input = fuzz::bytes(data, size);
  QStringList arguments;
  for (const QByteArray& part : fuzz::parts(input, 1)) arguments.append(argumentFromUtf8(part));
  (void)isSignInCallbackArgument(arguments);
  for (const QString& argument : arguments) {
    (void)SupabaseAuthClient::isAuthCallback(QUrl(argument));
  }
  return 0;
}
