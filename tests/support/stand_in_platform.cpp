#include "tests/support/stand_in_platform.h"

#include "tests/support/standin/account_routes.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/standin/ai_sharing_routes.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/content_report_routes.h"
#include "tests/support/standin/developer_routes.h"
#include "tests/support/standin/dashboard_routes.h"
#include "tests/support/standin/usage_routes.h"
#include "tests/support/standin/org_routes.h"
#include "tests/support/standin/account_deletion_routes.h"
#include "tests/support/standin/hosted_auth_routes.h"
#include "tests/support/standin/image_routes.h"
#include "tests/support/standin/legal_routes.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/referral_routes.h"
#include "tests/support/standin/sign_in_routes.h"
#include "tests/support/standin/storage_routes.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/standin/tovaro_routes.h"
#include "tests/support/standin/version_manager_routes.h"
#include "tests/support/standin/video_routes.h"
#include "tests/support/standin/voice_routes.h"

#include "tests/support/standin/plans_routes.h"
#include "tests/support/standin/cli_routes.h"
#include "tests/support/standin/icon_routes.h"

#include "tests/support/standin/docs_routes.h"
#include "tests/support/standin/support_routes.h"

namespace vorlix::test {

void registerStandInRoutes(StandInServer& server, StandInPlatformState& state) {
  registerHostedAuthRoutes(server, state);
  registerAccountRoutes(server, state);
  registerAiSharingRoutes(server, state);
  registerContentReportRoutes(server, state);
  registerImageRoutes(server, state);
  registerMediaRoutes(server, state);
  registerVersionManagerRoutes(server, state);
  registerLegalRoutes(server, state);
  registerChatRoutes(server, state);
  registerAgenticRoutes(server, state);
  registerSignInRoutes(server, state);
  registerVoiceRoutes(server, state);
  registerBillingRoutes(server, state);
  registerStorageRoutes(server, state);
  registerStudioRoutes(server, state);
  registerTovaroRoutes(server, state);
  registerVideoRoutes(server, state);
  registerMarketplaceRoutes(server, state);
  registerReferralRoutes(server, state);
  registerDeveloperRoutes(server, state);
  registerDashboardRoutes(server, state);

  registerPlansRoutes(server, state);
  registerCliRoutes(server, state);
  registerIconRoutes(server, state);
  // The referral summary (the share image's link).
  registerReferralSummaryRoutes(server, state);

  // The developer docs and the gateway's model list.
  registerDocsRoutes(server, state);

  // Usage: the range summary, recent transactions and their CSV.
  registerUsageRoutes(server, state);

  // Member quotas, member activity and the organisation's audit log.
  registerOrgRoutes(server, state);

  // The account-deletion workflow.
  registerAccountDeletionRoutes(server, state);
  // The support desk, the help articles and guides, and the help assets.
  registerSupportRoutes(server, state);
}

StandInPlatform::StandInPlatform(const Clock* clock) : state_(clock) { registerStandInRoutes(server_, state_); }

bool StandInPlatform::start(quint16 port) { return server_.start(port); }

}  // namespace vorlix::test
