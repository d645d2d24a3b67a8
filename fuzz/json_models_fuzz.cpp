// Feeds one JSON reply to every model reader of the app: none may crash, hang or trip a
// sanitizer, whatever the server sends. Readers may refuse a reply with an exception.
// Written by fuzz/generate_json_models_target.py; run it again when readers are added.

#include "app/core/auth/auth_session.h"
#include "app/core/auth/plan_workspace_access.h"
#include "app/core/auth/supabase_auth_client.h"
#include "app/features/account_deletion/account_deletion_models.h"
#include "app/features/billing/billing_models.h"
#include "app/features/chat/chat_models.h"
#include "app/features/chat/livekit_session.h"
#include "app/features/chat/object_recognition.h"
#include "app/features/dashboard/dashboard_models.h"
#include "app/features/developer/api_key_models.h"
#include "app/features/developer/developer_models.h"
#include "app/features/developer_docs/developer_docs_models.h"
#include "app/features/image/image_models.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_models.h"
#include "app/features/onboarding/activation_plan.h"
#include "app/features/onboarding/service_activation_page.h"
#include "app/features/organization/org_management_models.h"
#include "app/features/referral/referral_models.h"
#include "app/features/referral/referral_poster_models.h"
#include "app/features/storage/storage_models.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/studio_models.h"
#include "app/features/support/support_models.h"
#include "app/features/usage/usage_models.h"
#include "app/features/video/product_video_workflow.h"
#include "app/features/video/video_draft_store.h"
#include "app/features/video/video_models.h"
#include "app/features/video/video_pending_generation.h"

#include "app/core/json/json.h"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

template <typename T>
void read(const vorlix::Json& json) {
  try {
    (void)T::fromJson(json);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = vorlix::tryParseJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!json) return 0;
  read<vorlix::AuthUser>(*json);
  read<vorlix::AuthOrganization>(*json);
  read<vorlix::AuthOrgMembership>(*json);
  read<vorlix::AccountDeletionIssue>(*json);
  read<vorlix::AccountDeletionBilling>(*json);
  read<vorlix::AccountDeletionOrganization>(*json);
  read<vorlix::AccountDeletionTransferCandidate>(*json);
  read<vorlix::AccountDeletionBusinessOrganization>(*json);
  read<vorlix::AccountDeletionEligibility>(*json);
  read<vorlix::AccountDeletionRequestSummary>(*json);
  read<vorlix::BillingBalance>(*json);
  read<vorlix::BillingPlan>(*json);
  read<vorlix::BillingSubscription>(*json);
  read<vorlix::CurrentBillingPlan>(*json);
  read<vorlix::BillingOrg>(*json);
  read<vorlix::CreditGrant>(*json);
  read<vorlix::CreditLot>(*json);
  read<vorlix::CreditLots>(*json);
  read<vorlix::BillingSummary>(*json);
  read<vorlix::PaymentDiscount>(*json);
  read<vorlix::PaymentRecord>(*json);
  read<vorlix::CouponClaimRecord>(*json);
  read<vorlix::CouponUsageRecord>(*json);
  read<vorlix::CouponHistory>(*json);
  read<vorlix::BillingPlatformFeatures>(*json);
  read<vorlix::ChatModelInfo>(*json);
  read<vorlix::ChatFeedbackResult>(*json);
  read<vorlix::LiveKitSessionCredentials>(*json);
  read<vorlix::ObjectRecognitionResult>(*json);
  read<vorlix::DashboardAgent>(*json);
  read<vorlix::DashboardChannels>(*json);
  read<vorlix::DashboardTrendPoint>(*json);
  read<vorlix::DashboardTokenStats>(*json);
  read<vorlix::DashboardTokenScopes>(*json);
  read<vorlix::DashboardEvent>(*json);
  read<vorlix::DashboardSummary>(*json);
  read<vorlix::DashboardModelAnalyticsTotals>(*json);
  read<vorlix::DashboardModelUsage>(*json);
  read<vorlix::DashboardModelDailyUsage>(*json);
  read<vorlix::DashboardModelAnalytics>(*json);
  read<vorlix::ApiKeyRecord>(*json);
  read<vorlix::CreatedApiKey>(*json);
  read<vorlix::DeveloperModelInfo>(*json);
  read<vorlix::DeveloperDocListItem>(*json);
  read<vorlix::DeveloperDocPage>(*json);
  read<vorlix::DeveloperDocTocItem>(*json);
  read<vorlix::DeveloperDocsSection>(*json);
  read<vorlix::DeveloperDocsResponse>(*json);
  read<vorlix::ImageParameter>(*json);
  read<vorlix::ImageModelInfo>(*json);
  read<vorlix::ImageGenerationTemplateReference>(*json);
  read<vorlix::ImageGenerationTemplate>(*json);
  read<vorlix::UploadedReferenceImage>(*json);
  read<vorlix::ImageArtifact>(*json);
  read<vorlix::MaterialAnalysisStatus>(*json);
  read<vorlix::ImageGenerationResult>(*json);
  read<vorlix::ImageGenerationStatus>(*json);
  read<vorlix::DesktopCatalogApp>(*json);
  read<vorlix::MarketplaceInstallAccess>(*json);
  read<vorlix::MarketplacePrivateApp>(*json);
  read<vorlix::MarketplaceModelSlot>(*json);
  read<vorlix::MarketplaceModelConfig>(*json);
  read<vorlix::MarketplaceRuntimeModel>(*json);
  read<vorlix::MarketplaceSharedAppUsage>(*json);
  read<vorlix::MarketplaceSubscriptionResult>(*json);
  read<vorlix::MarketplaceApp>(*json);
  read<vorlix::PlanEntitlement>(*json);
  read<vorlix::MobileBillingProductRoute>(*json);
  read<vorlix::ActivationPlan>(*json);
  read<vorlix::ActiveServiceSubscription>(*json);
  read<vorlix::OrgQuotaCycle>(*json);
  read<vorlix::OrgQuota>(*json);
  read<vorlix::MemberQuotaConfig>(*json);
  read<vorlix::MemberQuotaMember>(*json);
  read<vorlix::MemberDayActivity>(*json);
  read<vorlix::MemberModelActivity>(*json);
  read<vorlix::MemberActivity>(*json);
  read<vorlix::OrgAuditCursor>(*json);
  read<vorlix::OrgAuditEvent>(*json);
  read<vorlix::OrgAuditPage>(*json);
  read<vorlix::ReferralOfferSummary>(*json);
  read<vorlix::ReferralRewardSummary>(*json);
  read<vorlix::ReferralProgramSummary>(*json);
  read<vorlix::ReferralCodeSummary>(*json);
  read<vorlix::ReferralPointsSummary>(*json);
  read<vorlix::ReferralCapSummary>(*json);
  read<vorlix::ReferralInvitePoints>(*json);
  read<vorlix::ReferralMaskedUser>(*json);
  read<vorlix::ReferralMaskedOrg>(*json);
  read<vorlix::ReferralInviteSummary>(*json);
  read<vorlix::ReferralSummary>(*json);
  read<vorlix::ReferralRedemption>(*json);
  read<vorlix::ReferralPosterLayoutChild>(*json);
  read<vorlix::ReferralPosterLayoutGroup>(*json);
  read<vorlix::ReferralPosterDesign>(*json);
  read<vorlix::StorageArtifactVersion>(*json);
  read<vorlix::StorageArtifactSource>(*json);
  read<vorlix::StorageArtifactPermissions>(*json);
  read<vorlix::StorageArtifactUserState>(*json);
  read<vorlix::StorageArtifact>(*json);
  read<vorlix::StorageArtifactVersionHistory>(*json);
  read<vorlix::StorageArtifactEntry>(*json);
  read<vorlix::StorageCapabilities>(*json);
  read<vorlix::StorageArtifactPage>(*json);
  read<vorlix::StorageUsage>(*json);
  read<vorlix::StorageCollection>(*json);
  read<vorlix::StorageUploadStatus>(*json);
  read<vorlix::StorageShareGrant>(*json);
  read<vorlix::StorageShareInvitation>(*json);
  read<vorlix::StorageShareLink>(*json);
  read<vorlix::TovaroProject>(*json);
  read<vorlix::TovaroProjectPage>(*json);
  read<vorlix::TovaroModel>(*json);
  read<vorlix::TovaroSession>(*json);
  read<vorlix::TovaroJob>(*json);
  read<vorlix::StudioProject>(*json);
  read<vorlix::StudioCanvasViewport>(*json);
  read<vorlix::StudioCanvas>(*json);
  read<vorlix::StudioCanvasNode>(*json);
  read<vorlix::StudioCanvasEdge>(*json);
  read<vorlix::StudioCanvasGraph>(*json);
  read<vorlix::StudioCreationMode>(*json);
  read<vorlix::StudioRevisionHead>(*json);
  read<vorlix::StudioStoryCandidate>(*json);
  read<vorlix::StudioStoryAsset>(*json);
  read<vorlix::StudioScriptScene>(*json);
  read<vorlix::StudioSourceMaterial>(*json);
  read<vorlix::StudioStoryGenerationJob>(*json);
  read<vorlix::StudioStoryWorkspace>(*json);
  read<vorlix::StudioProjectDeletionSummary>(*json);
  read<vorlix::SupportTicket>(*json);
  read<vorlix::SupportMessage>(*json);
  read<vorlix::SupportAttachment>(*json);
  read<vorlix::SupportConversation>(*json);
  read<vorlix::HelpStep>(*json);
  read<vorlix::HelpArticle>(*json);
  read<vorlix::HelpChapter>(*json);
  read<vorlix::HelpRecording>(*json);
  read<vorlix::HelpGuide>(*json);
  read<vorlix::UsageDailyBucket>(*json);
  read<vorlix::UsageSummary>(*json);
  read<vorlix::UsageTransaction>(*json);
  read<vorlix::UsageTransactionPage>(*json);
  read<vorlix::VideoTextOverlayStyle>(*json);
  read<vorlix::VideoTextOverlayDraft>(*json);
  read<vorlix::VideoCreationDraft>(*json);
  read<vorlix::VideoParameter>(*json);
  read<vorlix::StudioMediaParameter>(*json);
  read<vorlix::VideoModelInfo>(*json);
  read<vorlix::video::ImageModelInfo>(*json);
  read<vorlix::VideoEffectTemplate>(*json);
  read<vorlix::VideoGenerationJob>(*json);
  read<vorlix::VideoGenerationResult>(*json);
  read<vorlix::VideoGenerationStatus>(*json);
  read<vorlix::UploadedProductImage>(*json);
  read<vorlix::VideoArtifact>(*json);
  read<vorlix::ProductVideoSuggestion>(*json);
  read<vorlix::ProductVideoOption>(*json);
  read<vorlix::ProductVideoBrief>(*json);
  read<vorlix::ProductVideoBriefResult>(*json);
  read<vorlix::KeyframeComparison>(*json);
  read<vorlix::ProductVideoQualityReport>(*json);
  read<vorlix::VideoAdvertisingPlan>(*json);
  read<vorlix::PendingVideoGeneration>(*json);
  // Readers that take more than the reply.
  try {
    (void)vorlix::ChatMessage::fromJson(*json);
    (void)vorlix::ChatSendResponse::fromJson(*json);
    (void)vorlix::AssistantSessionSummary::fromJson(*json);
    (void)vorlix::HostedAuthSession::fromJson(*json, 1700000000);
    (void)vorlix::AuthPlanSnapshot::fromJson(*json, QStringLiteral("org-1"));
    (void)vorlix::PlanWorkspaceAccess::fromJson(*json, "image");
    (void)vorlix::DesktopRelease::fromJson(*json, QStringLiteral("windows"), QStringLiteral("app"));
  } catch (const std::exception&) {
  }
  // The same reply as the value of the keys readers look under.
  for (const char* key : {"data", "items", "result"}) {
    vorlix::Json wrapped = vorlix::Json::object();
    wrapped[key] = *json;
    read<vorlix::AuthUser>(wrapped);
    read<vorlix::AuthOrganization>(wrapped);
    read<vorlix::AuthOrgMembership>(wrapped);
    read<vorlix::AccountDeletionIssue>(wrapped);
    read<vorlix::AccountDeletionBilling>(wrapped);
    read<vorlix::AccountDeletionOrganization>(wrapped);
    read<vorlix::AccountDeletionTransferCandidate>(wrapped);
    read<vorlix::AccountDeletionBusinessOrganization>(wrapped);
    read<vorlix::AccountDeletionEligibility>(wrapped);
    read<vorlix::AccountDeletionRequestSummary>(wrapped);
    read<vorlix::BillingBalance>(wrapped);
    read<vorlix::BillingPlan>(wrapped);
    read<vorlix::BillingSubscription>(wrapped);
    read<vorlix::CurrentBillingPlan>(wrapped);
    read<vorlix::BillingOrg>(wrapped);
    read<vorlix::CreditGrant>(wrapped);
    read<vorlix::CreditLot>(wrapped);
    read<vorlix::CreditLots>(wrapped);
    read<vorlix::BillingSummary>(wrapped);
    read<vorlix::PaymentDiscount>(wrapped);
    read<vorlix::PaymentRecord>(wrapped);
    read<vorlix::CouponClaimRecord>(wrapped);
    read<vorlix::CouponUsageRecord>(wrapped);
    read<vorlix::CouponHistory>(wrapped);
    read<vorlix::BillingPlatformFeatures>(wrapped);
    read<vorlix::ChatModelInfo>(wrapped);
    read<vorlix::ChatFeedbackResult>(wrapped);
    read<vorlix::LiveKitSessionCredentials>(wrapped);
    read<vorlix::ObjectRecognitionResult>(wrapped);
    read<vorlix::DashboardAgent>(wrapped);
    read<vorlix::DashboardChannels>(wrapped);
    read<vorlix::DashboardTrendPoint>(wrapped);
    read<vorlix::DashboardTokenStats>(wrapped);
    read<vorlix::DashboardTokenScopes>(wrapped);
    read<vorlix::DashboardEvent>(wrapped);
    read<vorlix::DashboardSummary>(wrapped);
    read<vorlix::DashboardModelAnalyticsTotals>(wrapped);
    read<vorlix::DashboardModelUsage>(wrapped);
    read<vorlix::DashboardModelDailyUsage>(wrapped);
    read<vorlix::DashboardModelAnalytics>(wrapped);
    read<vorlix::ApiKeyRecord>(wrapped);
    read<vorlix::CreatedApiKey>(wrapped);
    read<vorlix::DeveloperModelInfo>(wrapped);
    read<vorlix::DeveloperDocListItem>(wrapped);
    read<vorlix::DeveloperDocPage>(wrapped);
    read<vorlix::DeveloperDocTocItem>(wrapped);
    read<vorlix::DeveloperDocsSection>(wrapped);
    read<vorlix::DeveloperDocsResponse>(wrapped);
    read<vorlix::ImageParameter>(wrapped);
    read<vorlix::ImageModelInfo>(wrapped);
    read<vorlix::ImageGenerationTemplateReference>(wrapped);
    read<vorlix::ImageGenerationTemplate>(wrapped);
    read<vorlix::UploadedReferenceImage>(wrapped);
    read<vorlix::ImageArtifact>(wrapped);
    read<vorlix::MaterialAnalysisStatus>(wrapped);
    read<vorlix::ImageGenerationResult>(wrapped);
    read<vorlix::ImageGenerationStatus>(wrapped);
    read<vorlix::DesktopCatalogApp>(wrapped);
    read<vorlix::MarketplaceInstallAccess>(wrapped);
    read<vorlix::MarketplacePrivateApp>(wrapped);
    read<vorlix::MarketplaceModelSlot>(wrapped);
    read<vorlix::MarketplaceModelConfig>(wrapped);
    read<vorlix::MarketplaceRuntimeModel>(wrapped);
    read<vorlix::MarketplaceSharedAppUsage>(wrapped);
    read<vorlix::MarketplaceSubscriptionResult>(wrapped);
    read<vorlix::MarketplaceApp>(wrapped);
    read<vorlix::PlanEntitlement>(wrapped);
    read<vorlix::MobileBillingProductRoute>(wrapped);
    read<vorlix::ActivationPlan>(wrapped);
    read<vorlix::ActiveServiceSubscription>(wrapped);
    read<vorlix::OrgQuotaCycle>(wrapped);
    read<vorlix::OrgQuota>(wrapped);
    read<vorlix::MemberQuotaConfig>(wrapped);
    read<vorlix::MemberQuotaMember>(wrapped);
    read<vorlix::MemberDayActivity>(wrapped);
    read<vorlix::MemberModelActivity>(wrapped);
    read<vorlix::MemberActivity>(wrapped);
    read<vorlix::OrgAuditCursor>(wrapped);
    read<vorlix::OrgAuditEvent>(wrapped);
    read<vorlix::OrgAuditPage>(wrapped);
    read<vorlix::ReferralOfferSummary>(wrapped);
    read<vorlix::ReferralRewardSummary>(wrapped);
    read<vorlix::ReferralProgramSummary>(wrapped);
    read<vorlix::ReferralCodeSummary>(wrapped);
    read<vorlix::ReferralPointsSummary>(wrapped);
    read<vorlix::ReferralCapSummary>(wrapped);
    read<vorlix::ReferralInvitePoints>(wrapped);
    read<vorlix::ReferralMaskedUser>(wrapped);
    read<vorlix::ReferralMaskedOrg>(wrapped);
    read<vorlix::ReferralInviteSummary>(wrapped);
    read<vorlix::ReferralSummary>(wrapped);
    read<vorlix::ReferralRedemption>(wrapped);
    read<vorlix::ReferralPosterLayoutChild>(wrapped);
    read<vorlix::ReferralPosterLayoutGroup>(wrapped);
    read<vorlix::ReferralPosterDesign>(wrapped);
    read<vorlix::StorageArtifactVersion>(wrapped);
    read<vorlix::StorageArtifactSource>(wrapped);
    read<vorlix::StorageArtifactPermissions>(wrapped);
    read<vorlix::StorageArtifactUserState>(wrapped);
    read<vorlix::StorageArtifact>(wrapped);
    read<vorlix::StorageArtifactVersionHistory>(wrapped);
    read<vorlix::StorageArtifactEntry>(wrapped);
    read<vorlix::StorageCapabilities>(wrapped);
    read<vorlix::StorageArtifactPage>(wrapped);
    read<vorlix::StorageUsage>(wrapped);
    read<vorlix::StorageCollection>(wrapped);
    read<vorlix::StorageUploadStatus>(wrapped);
    read<vorlix::StorageShareGrant>(wrapped);
    read<vorlix::StorageShareInvitation>(wrapped);
    read<vorlix::StorageShareLink>(wrapped);
    read<vorlix::TovaroProject>(wrapped);
    read<vorlix::TovaroProjectPage>(wrapped);
    read<vorlix::TovaroModel>(wrapped);
    read<vorlix::TovaroSession>(wrapped);
    read<vorlix::TovaroJob>(wrapped);
    read<vorlix::StudioProject>(wrapped);
    read<vorlix::StudioCanvasViewport>(wrapped);
    read<vorlix::StudioCanvas>(wrapped);
    read<vorlix::StudioCanvasNode>(wrapped);
    read<vorlix::StudioCanvasEdge>(wrapped);
    read<vorlix::StudioCanvasGraph>(wrapped);
    read<vorlix::StudioCreationMode>(wrapped);
    read<vorlix::StudioRevisionHead>(wrapped);
    read<vorlix::StudioStoryCandidate>(wrapped);
    read<vorlix::StudioStoryAsset>(wrapped);
    read<vorlix::StudioScriptScene>(wrapped);
    read<vorlix::StudioSourceMaterial>(wrapped);
    read<vorlix::StudioStoryGenerationJob>(wrapped);
    read<vorlix::StudioStoryWorkspace>(wrapped);
    read<vorlix::StudioProjectDeletionSummary>(wrapped);
    read<vorlix::SupportTicket>(wrapped);
    read<vorlix::SupportMessage>(wrapped);
    read<vorlix::SupportAttachment>(wrapped);
    read<vorlix::SupportConversation>(wrapped);
    read<vorlix::HelpStep>(wrapped);
    read<vorlix::HelpArticle>(wrapped);
    read<vorlix::HelpChapter>(wrapped);
    read<vorlix::HelpRecording>(wrapped);
    read<vorlix::HelpGuide>(wrapped);
    read<vorlix::UsageDailyBucket>(wrapped);
    read<vorlix::UsageSummary>(wrapped);
    read<vorlix::UsageTransaction>(wrapped);
    read<vorlix::UsageTransactionPage>(wrapped);
    read<vorlix::VideoTextOverlayStyle>(wrapped);
    read<vorlix::VideoTextOverlayDraft>(wrapped);
    read<vorlix::VideoCreationDraft>(wrapped);
    read<vorlix::VideoParameter>(wrapped);
    read<vorlix::StudioMediaParameter>(wrapped);
    read<vorlix::VideoModelInfo>(wrapped);
    read<vorlix::video::ImageModelInfo>(wrapped);
    read<vorlix::VideoEffectTemplate>(wrapped);
    read<vorlix::VideoGenerationJob>(wrapped);
    read<vorlix::VideoGenerationResult>(wrapped);
    read<vorlix::VideoGenerationStatus>(wrapped);
    read<vorlix::UploadedProductImage>(wrapped);
    read<vorlix::VideoArtifact>(wrapped);
    read<vorlix::ProductVideoSuggestion>(wrapped);
    read<vorlix::ProductVideoOption>(wrapped);
    read<vorlix::ProductVideoBrief>(wrapped);
    read<vorlix::ProductVideoBriefResult>(wrapped);
    read<vorlix::KeyframeComparison>(wrapped);
    read<vorlix::ProductVideoQualityReport>(wrapped);
    read<vorlix::VideoAdvertisingPlan>(wrapped);
    read<vorlix::PendingVideoGeneration>(wrapped);
  }
  return 0;
}
