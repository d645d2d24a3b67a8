// An error reply's body: its code and message, and whether it asks for billing.

#include "app/core/json/json.h"
#include "app/core/net/api_request_exception.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  const auto body = tryParseJson(fuzz::bytes(data, size));
  if (!body) return 0;
  const auto code = payloadErrorCode(*body);
  (void)payloadMessage(*body);
  (void)isBillingRequiredCode(code);
  (void)encodeJson(*body);
  return 0;
}
