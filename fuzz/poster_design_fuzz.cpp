// A published referral poster design, then its layout: groups that name one another must stay
// within the flow budget.

#include "app/core/json/json.h"
#include "app/features/referral/referral_poster_models.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vorlix;
  const auto json = tryParseJson(fuzz::bytes(data, size));
  if (!json) return 0;
  const ReferralPosterDesign design = ReferralPosterDesign::fromJson(*json);
  const ReferralPosterCopy copy{QStringLiteral("Invite"), QStringLiteral("Headline"),
                                QStringLiteral("Offer"), QStringLiteral("100"),
                                QStringLiteral("Description"), QStringLiteral("Join"),
                                QStringLiteral("Scan")};
  (void)design.resolvedElements(copy);
  return 0;
}
