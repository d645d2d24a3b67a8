#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/async/shared_future.h"
#include "app/core/config.h"
#include "app/features/studio/studio_page.h"
#include "app/features/chat/agent_voice_session.h"
#include "app/features/shell/settings_destination.h"
#include "app/platform/navigator.h"

#include <QCoro/QCoroTask>

namespace vorlix {

class AiSharingController;
class ApiClient;
class ApiKeyService;
class DeveloperService;
class AppLifecycle;
class AuthSessionController;
class BillingService;
class StorageService;
class StudioService;
class ImageService;
class VideoService;
class VideoDraftStore;
class ChatService;
class LiveKitSessionService;
class VoiceConversationController;
class MarketplaceService;
class WebViewCaptchaTokenProvider;
class SecureStore;
class UrlLauncher;
class AppStringsScope;
class ContentReportService;
class DashboardService;
class UsageService;
class OrgManagementService;
class AccountDeletionService;
class ReferralService;
class SupportService;
class ReportedContentController;
class AppVersionService;
class Preferences;
struct AppVersionInfo;
class DrevikAppearanceController;
class IncomingLinks;
class MethodChannelRegistry;
class ThemeController;
class SystemSettingsLauncher;
class PermissionStatusReader;
class TovaroService;
struct AppDrawerValues;

class DeveloperDocsService;
class DeveloperDocsGuideService;

class DesktopAppsService;
class OutsideWork;

// What the host hands the root.
struct DrevikAppHost {
  MethodChannelRegistry* channels = nullptr;
  IncomingLinks* incomingLinks = nullptr;
  // Where the signed-in session is kept; null: the desktop's keyring.
  SecureStore* secureStore = nullptr;
  // This instance's temporary folder; empty: the system's.
  QString temporaryFolder{};
  // Where the model providers' logos come from; empty: the public icon source.
  QString providerIconBaseUrl{};
};

// The durations the app fixes, as settings so tests run them short.
struct DrevikAppTiming {
  int launchMinimumMs = 1100;
  int launchReducedMotionMinimumMs = 120;
  int launchTimeoutMs = 8000;
};

// The root of the app: owns every long-lived object, made once and in a fixed order, for the
// life of the app; builds the root widget (the app-wide scopes and gates around the root
// navigator, whose first route is the launch gate) and offers the destination openers.
class DrevikApp : public QObject {
  Q_OBJECT

 public:
  using Host = DrevikAppHost;
  using Timing = DrevikAppTiming;

  DrevikApp(AppConfig config, Preferences& preferences, DrevikAppearanceController& appearance,
            Host host, Timing timing = {}, QObject* parent = nullptr);
  ~DrevikApp() override;

  const AppConfig& config() const { return config_; }

  // The window's content, built on first use.
  QWidget* rootWidget();

  NavigatorKey& rootNavigatorKey() { return rootNavigatorKey_; }
  NavigatorKey& contentNavigatorKey() { return contentNavigatorKey_; }

  // Where an opener pushes from `context`: the nearest navigator, or the content navigator
  // when the nearest is the root one and the content navigator exists.
  Navigator* contentNavigator(QWidget* context) const;

  // Destination openers: push the page on contentNavigator(context).
  void openLogin(QWidget* context);
  void openRegister(QWidget* context);
  // The developer hub (command-line setup, API keys, the plan's models).
  void openDeveloper(QWidget* context);

  // The developer docs: the list, or the page of `initialSlug` at once.
  void openDeveloperDocs(QWidget* context, const QString& initialSlug = QString());

  // The story studio's hub, with a new short-drama client that lives as long as the hub.
  void openStudio(QWidget* context);
  // The pages the studio hub opens (story page, canvas editor, short-drama projects), filled
  // as those pages exist in the build.
  StudioPageBuilders& studioPageBuilders() { return studioPageBuilders_; }
  // The product-video page (the rail's video entry).
  void openVideoCreation(QWidget* context);
  void openStorage(QWidget* context);
  // The marketplace of hosted apps, on the content navigator.
  void openMarketplace(QWidget* context);
  // The plans page; completes when it is closed.
  QCoro::Task<void> openServiceActivation(QWidget* context);

  // The image studio (the rail's image entry).
  void openImageCreation(QWidget* context);

  // The billing centre; with `balanceRequired` it shows the balance-required prompt.
  void openBilling(QWidget* context, bool balanceRequired = false);

  // The session start-up the launch gate waits for.
  SharedFuture<void> startup() const { return startup_; }

  ThemeController& theme() { return *theme_; }
  AuthSessionController& authSession() { return *authSession_; }
  ApiClient& apiClient() { return *apiClient_; }
  AiSharingController& aiSharing() { return *aiSharing_; }
  ChatService& chatService() { return *chatService_; }
  LiveKitSessionService& liveKitSessionService() { return *liveKitSessionService_; }
  // The voice page's conversation: the voice session service with the LiveKit room client.
  AgentVoiceSessionFactory voiceSessionFactory() const;
  std::unique_ptr<VoiceConversationController> newVoiceConversationController(
      std::optional<QString> conversationSessionId, std::optional<QString> locale, std::optional<QString> model);
  BillingService& billingService() { return *billingService_; }
  MarketplaceService& marketplaceService() { return *marketplaceService_; }
  // A new client of the short-drama studio on the app's API client and preferences: each opening
  // of the studio makes one for its hub, which hands it to the pages it opens.
  std::unique_ptr<TovaroService> newTovaroService();
  // The story studio's one typed client, for the studio hub.
  StudioService& studioService() { return *studioService_; }
  StorageService& storageService() { return *storageService_; }
  ImageService& imageService() { return *imageService_; }
  VideoService& videoService() { return *videoService_; }
  ApiKeyService& apiKeyService() { return *apiKeyService_; }
  DeveloperService& developerService() { return *developerService_; }
  ReportedContentController& reportedContent() { return *reportedContent_; }
  AppLifecycle& lifecycle() { return *lifecycle_; }
  // The owners of work outside the program (child processes, platform sessions, files), which
  // the host ends before the event loop goes.
  OutsideWork& outsideWork() { return *outsideWork_; }
  SharedFuture<AppVersionInfo> versionInfo() const;
  AppVersionService& appVersionService() { return *appVersionService_; }
  // The desktop programs' side of this machine: the host bridge and the installer store.
  DesktopAppsService& desktopAppsService() { return *desktopAppsService_; }
  // The settings destinations whose pages this build has, with their builders.
  const SettingsPageBuilders& settingsPageBuilders() const { return settingsPageBuilders_; }

 private:
  QWidget* buildRoot();
  QWidget* buildVersionGate(QWidget* parent);
  QWidget* buildHome(QWidget* parent);
  // The signed-in settings page, made with what the shell's rail hands it.
  QWidget* buildSettingsPage(const AppDrawerValues& values);
  QWidget* buildDeveloper();

  QWidget* buildDeveloperDocs(const QString& initialSlug);

  // The help centre with its support pages.
  QWidget* buildHelpCenter();

  QWidget* buildServiceActivation();

  QWidget* buildBilling(bool balanceRequired = false);
  // Pushes the page the builder makes on the content navigator.
  void openPage(const SettingsPageBuilder& builder);
  void applyAppearance();

  const AppConfig config_;
  Preferences& preferences_;
  DrevikAppearanceController& appearance_;
  Host host_;
  Timing timing_;
  StudioPageBuilders studioPageBuilders_;

  NavigatorKey rootNavigatorKey_;
  NavigatorKey contentNavigatorKey_;

  // Platform facilities the services below stand on.
  std::unique_ptr<OutsideWork> outsideWork_;
  std::unique_ptr<SecureStore> ownSecureStore_;
  std::unique_ptr<UrlLauncher> urlLauncher_;
  std::unique_ptr<AppLifecycle> lifecycle_;
  std::unique_ptr<ThemeController> theme_;

  // Long-lived objects, in their creation order.
  std::unique_ptr<AuthSessionController> authSession_;
  std::unique_ptr<ApiClient> apiClient_;
  std::unique_ptr<AiSharingController> aiSharing_;
  std::unique_ptr<ChatService> chatService_;
  std::unique_ptr<LiveKitSessionService> liveKitSessionService_;
  std::unique_ptr<BillingService> billingService_;
  std::unique_ptr<StudioService> studioService_;
  std::unique_ptr<StorageService> storageService_;
  std::unique_ptr<ImageService> imageService_;
  std::unique_ptr<VideoService> videoService_;
  std::unique_ptr<MarketplaceService> marketplaceService_;
  std::unique_ptr<ApiKeyService> apiKeyService_;
  std::unique_ptr<DeveloperService> developerService_;

  std::unique_ptr<DeveloperDocsService> developerDocsService_;
  std::unique_ptr<DeveloperDocsGuideService> developerDocsGuideService_;
  std::unique_ptr<DashboardService> dashboardService_;
  std::unique_ptr<UsageService> usageService_;
  std::unique_ptr<OrgManagementService> orgManagementService_;
  std::unique_ptr<AccountDeletionService> accountDeletionService_;
  std::unique_ptr<ReferralService> referralService_;
  // The support desk and help content.
  std::unique_ptr<SupportService> supportService_;
  std::unique_ptr<WebViewCaptchaTokenProvider> captchaTokenProvider_;
  std::unique_ptr<SharedFuture<AppVersionInfo>> versionInfo_;
  SharedFuture<void> startup_;
  std::unique_ptr<AppVersionService> appVersionService_;
  std::unique_ptr<ContentReportService> hiddenContentService_;
  std::unique_ptr<ReportedContentController> reportedContent_;
  std::unique_ptr<SystemSettingsLauncher> systemSettingsLauncher_;
  std::unique_ptr<PermissionStatusReader> permissionStatusReader_;
  SettingsPageBuilders settingsPageBuilders_;

  // The content-report service the route wrapper hands its subtree (one per wrapper build).
  std::unique_ptr<ContentReportService> wrapperReportService_;

  std::unique_ptr<QWidget> root_;
  AppStringsScope* stringsScope_ = nullptr;

  // The plan opener the video page's Manage plan uses; empty while the build has none.
  std::function<void()> videoPlansOpener_;

  // Where the video page keeps its draft, over the app's preferences.
  std::unique_ptr<VideoDraftStore> videoDraftStore_;

  // The desktop programs' service, over the host's channels (an empty registry when the host
  // gives none, so every call fails as not implemented).
  std::unique_ptr<MethodChannelRegistry> ownChannels_;
  std::unique_ptr<DesktopAppsService> desktopAppsService_;
};

}  // namespace vorlix
