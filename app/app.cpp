#include "app/app.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTimer>
#include <QLibraryInfo>
#include <QTranslator>
#include <QVBoxLayout>

#include "app/core/net/api_client.h"
#include "app/core/process_memory.h"
#include "app/core/text/app_strings.h"
#include "app/core/version/app_version_gate.h"
#include "app/core/version/app_version_info.h"
#include "app/core/version/app_version_label.h"
#include "app/core/version/app_version_service.h"
#include "app/core/widgets/app_viewport.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/widgets/keyboard_dismiss_boundary.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/cache/media_file_cache.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/referral/referral_rewards_page.h"
#include "app/features/referral/referral_poster_service.h"
#include "app/features/referral/referral_service.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/legal/ai_sharing.h"
#include "app/features/legal/legal_consent_gate.h"
#include "app/features/auth/login_page.h"
#include "app/features/auth/register_page.h"
#include "app/features/auth/web_view_captcha_token_provider.h"
#include "app/features/billing/billing_service.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/features/marketplace/marketplace_page.h"
#include "app/features/storage/storage_service.h"
#include "app/features/storage/storage_page.h"
#include "app/features/studio/studio_story_workspace_page.h"
#include "app/features/studio/studio_canvas_workspace_page.h"
#include "app/features/studio/studio_service.h"
#include "app/features/image/image_service.h"
#include "app/features/video/video_service.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/developer/api_key_service.h"
#include "app/features/developer/developer_page.h"
#include "app/features/developer/developer_service.h"
#include "app/features/dashboard/dashboard_page.h"
#include "app/features/dashboard/dashboard_service.h"
#include "app/features/organization/org_management_pages.h"
#include "app/features/organization/org_management_service.h"
#include "app/features/account_deletion/account_deletion_page.h"
#include "app/features/account_deletion/account_deletion_service.h"
#include "app/features/usage/usage_page.h"
#include "app/features/usage/usage_service.h"
#include "app/features/chat/livekit_session.h"
#include "app/features/chat/livekit_client_session.h"
#include "app/features/chat/voice_module.h"
#include "app/features/chat/voice_conversation_page.h"
#include "app/features/launch/launch_animation_page.h"
#include "app/core/async/launch.h"
#include "app/core/async/outside_work.h"
#include "app/features/launch/launch_gate.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/tovaro/tovaro_projects_page.h"
#include "app/features/shell/drawer_settings_page.h"
#include "app/features/permissions/permission_management_page.h"
#include "app/features/permissions/system_settings.h"
#include "app/features/notifications/task_notification_controller.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/desktop/desktop_chat_layout.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/platform/desktop/desktop_popover.h"
#include "app/platform/system/clock.h"
#include "app/platform/desktop_window_chrome.h"
#include "app/platform/system/keychain_secure_store.h"
#include "app/platform/system/url_launcher.h"
#include "app/text_scale_boundary.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_draft_store.h"
#include "app/features/image/image_creation_page.h"
#include "app/platform/photo_library.h"

#include "app/features/onboarding/service_activation_page.h"

#include "app/features/billing/billing_page.h"

#include "app/features/developer_docs/developer_docs_guide_service.h"
#include "app/features/developer_docs/developer_docs_page.h"
#include "app/features/developer_docs/developer_docs_service.h"
#include "app/features/support/help_center_page.h"
#include "app/features/support/help_video_page.h"
#include "app/features/support/support_shared.h"
#include "app/features/support/support_service.h"

namespace vorlix {
namespace {

// A widget that holds one child filling it; the links of the route wrapper chain.
QWidget* wrap(QWidget* child) {
  auto* frame = new QWidget;
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(child);
  return frame;
}

// The link of the conversation share image: the signed-in user's referral link, else empty.
// Request failures reach the caller.
QCoro::Task<QString> loadReferralUrl(ReferralService* referrals) {
  const ReferralSummary summary = co_await referrals->loadSummary();
  co_return summary.referralUrl;
}

}  // namespace

DrevikApp::DrevikApp(AppConfig config, Preferences& preferences,
                     DrevikAppearanceController& appearance, Host host, Timing timing,
                     QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      preferences_(preferences),
      appearance_(appearance),
      host_(host),
      timing_(timing) {
  keepLargeBlocksMapped();
  outsideWork_ = std::make_unique<OutsideWork>();
  SecureStore* secureStore = host_.secureStore;
  if (!secureStore) {
    ownSecureStore_ = std::make_unique<KeychainSecureStore>();
    secureStore = ownSecureStore_.get();
  }
  urlLauncher_ = std::make_unique<SystemUrlLauncher>();
  // The chat composers' send shortcut lives in the app's preferences.
  ChatSendShortcut::instance().setStore(&preferences_);
  lifecycle_ = std::make_unique<AppLifecycle>();
  theme_ = std::make_unique<ThemeController>(appearance_.resolvedBrightness());
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme_->install(app);

  // 1. The session controller.
  SupabaseAuthService::Platform auth;
  auth.secureStore = secureStore;
  auth.preferences = &preferences_;
  auth.incomingLinks = host_.incomingLinks;
  auth.channels = host_.channels;
  auth.urlLauncher = urlLauncher_.get();
  auth.clock = &SystemClock::instance();
  authSession_ = std::make_unique<AuthSessionController>(config_, auth);
  // 2. The API client over a fresh plain HTTP client.
  apiClient_ = std::make_unique<ApiClient>(*authSession_, config_, createApiHttpClient());
  // 3. AI data-sharing consent, awaited by the API client before every write that needs it.
  aiSharing_ = std::make_unique<AiSharingController>(*apiClient_, *authSession_, &rootNavigatorKey_);
  apiClient_->setOnAiSharingConsent(aiSharing_->consentCallback());
  // 4. The chat service (image poll 2 s, image generation time-out 180 s, access cache 30 s).
  chatService_ = std::make_unique<ChatService>(apiClient_.get());
  // 5. The voice session service: the platform's side of voice conversations.
  liveKitSessionService_ = std::make_unique<LiveKitSessionService>(apiClient_.get());
  // 7. The billing centre's client of the platform (no screen of this build opens it yet).
  billingService_ = std::make_unique<BillingService>(*apiClient_);
  // 16. The marketplace's client of the platform (no screen of this build opens it yet).
  marketplaceService_ = std::make_unique<MarketplaceService>(*apiClient_);
  // 17. The story studio's typed client, made once for the studio hub (no screen opens it yet).
  studioService_ = std::make_unique<StudioService>(*apiClient_);
  // 18. The image studio's client, with the shared image cache (no screen opens it yet).
  imageService_ = std::make_unique<ImageService>(*apiClient_, ImageFileCache::shared());
  // 19. The storage service: the organisation's cloud artifacts (no screen opens it yet).
  storageService_ = std::make_unique<StorageService>(*apiClient_);
  storageService_->setOutsideWork(outsideWork_.get());
  // 20. The product video's client (no screen opens it yet).
  videoService_ = std::make_unique<VideoService>(*apiClient_);
  // The developer tools' clients: API keys and the models of the plan.
  apiKeyService_ = std::make_unique<ApiKeyService>(*apiClient_);
  developerService_ = std::make_unique<DeveloperService>(*apiClient_);

  // The developer docs' clients: the docs pages and the integration guide's data.
  developerDocsService_ = std::make_unique<DeveloperDocsService>(*apiClient_);
  developerDocsGuideService_ = std::make_unique<DeveloperDocsGuideService>(*apiClient_);
  // 8. The referral programme's client: the rewards page and the share image's link.
  referralService_ = std::make_unique<ReferralService>(*apiClient_);
  // 9. The dashboard's client of the platform.
  dashboardService_ = std::make_unique<DashboardService>(*apiClient_);
  // The usage page's client of the platform.
  usageService_ = std::make_unique<UsageService>(*apiClient_);
  // Member quotas and the audit log of the current organisation.
  orgManagementService_ = std::make_unique<OrgManagementService>(*apiClient_);
  // The account-deletion workflow.
  accountDeletionService_ = std::make_unique<AccountDeletionService>(*apiClient_);

  // The captcha token provider: a web view on the root navigator, at most 120 s.
  captchaTokenProvider_ = std::make_unique<WebViewCaptchaTokenProvider>(config_, &rootNavigatorKey_);

  // The version information, started now.
  versionInfo_ = std::make_unique<SharedFuture<AppVersionInfo>>(
      SharedFuture<AppVersionInfo>::start(AppVersionInfo::fromPlatform(config_.environment())));
  // The API client is attached to the session controller, then the session start-up begins:
  // started now and not awaited here; the launch gate waits for it.
  authSession_->setApiClient(apiClient_.get());
  startup_ = SharedFuture<void>::start(authSession_->initialize());
  // Its own plain HTTP client: the version manager gets none of the platform's headers.
  appVersionService_ = std::make_unique<AppVersionService>(config_, preferences_);
  // The hidden set of reported content, loaded from the account's reports.
  hiddenContentService_ = std::make_unique<ContentReportService>(*apiClient_);
  ContentReportService* hidden = hiddenContentService_.get();
  reportedContent_ = std::make_unique<ReportedContentController>(
      *authSession_, preferences_, [hidden] { return hidden->loadHiddenKeys(); }, lifecycle_.get());
  // The system-settings launcher and the permission reader of the permissions page.
  if (host_.channels) {
    systemSettingsLauncher_ = std::make_unique<MethodChannelSystemSettingsLauncher>(*host_.channels);
    permissionStatusReader_ = std::make_unique<PermissionStatusReader>(*host_.channels);
  }

  // The desktop programs' service: made once, stateless, over the "drevik/desktop_apps" channel.
  if (!host_.channels) ownChannels_ = std::make_unique<MethodChannelRegistry>();
  desktopAppsService_ = std::make_unique<DesktopAppsService>(
      MethodChannel(host_.channels ? *host_.channels : *ownChannels_, QStringLiteral("drevik/desktop_apps")),
      preferences_);

  // The settings destination map, in its fixed order: help, billing, account deletion,
  // permissions, plan, dashboard, usage, developer, developer docs, member quotas, audit log,
  // referral. Only the pages this build has are in it.
  settingsPageBuilders_.insert(SettingsDestination::help, [this](QWidget*) { return buildHelpCenter(); });
  settingsPageBuilders_.insert(SettingsDestination::billing, [this](QWidget*) { return buildBilling(); });
  settingsPageBuilders_.insert(SettingsDestination::accountDeletion, [this](QWidget*) -> QWidget* {
    return new AccountDeletionPage(*accountDeletionService_, *authSession_,
                                   config_.apiBaseUrl().resolved(QUrl(QStringLiteral("/privacy"))));
  });
  if (systemSettingsLauncher_) {
    settingsPageBuilders_.insert(SettingsDestination::permissions, [this](QWidget*) -> QWidget* {
      return new PermissionManagementPage(*systemSettingsLauncher_, *permissionStatusReader_, lifecycle_.get());
    });
  }
  settingsPageBuilders_.insert(SettingsDestination::plan, [this](QWidget*) { return buildServiceActivation(); });
  settingsPageBuilders_.insert(SettingsDestination::dashboard, [this](QWidget*) -> QWidget* {
    return new DashboardPage(*authSession_, *dashboardService_, [this] { openLogin(nullptr); });
  });
  settingsPageBuilders_.insert(SettingsDestination::usage, [this](QWidget*) -> QWidget* {
    return new UsagePage(*authSession_, *usageService_, [this] { openLogin(nullptr); });
  });
  settingsPageBuilders_.insert(SettingsDestination::developer, [this](QWidget*) { return buildDeveloper(); });
  settingsPageBuilders_.insert(SettingsDestination::memberQuotas, [this](QWidget*) -> QWidget* {
    return new MemberQuotasPage(*authSession_, *orgManagementService_, [this] { openLogin(nullptr); });
  });
  settingsPageBuilders_.insert(SettingsDestination::auditLog, [this](QWidget*) -> QWidget* {
    return new OrgAuditLogPage(*authSession_, *orgManagementService_, [this] { openLogin(nullptr); });
  });
  // "Rewards": the referral rewards page.
  settingsPageBuilders_.insert(SettingsDestination::referral, [this](QWidget*) -> QWidget* {
    return new ReferralRewardsPage(*authSession_, *referralService_, std::make_unique<ReferralPosterService>(*apiClient_),
                                   [this] { openLogin(nullptr); });
  });

  // The short-drama studio behind the hub's Tovaro card: its project list, with the hub's
  // service; the workspace follows the app's foreground and reported content.
  studioPageBuilders_.tovaroProjects = [this](TovaroService& tovaro, AuthSessionController& auth) -> QWidget* {
    TovaroProjectsOptions options;
    options.workspace.lifecycle = lifecycle_.get();
    options.workspace.reports = reportedContent_.get();
    return new TovaroProjectsPage(tovaro, auth, options);
  };

  // The help centre's support desk client ("Help" heads the settings map).
  supportService_ = std::make_unique<SupportService>(*apiClient_, config_);
  connect(&appearance_, &DrevikAppearanceController::resolvedChanged, this,
          &DrevikApp::applyAppearance);

  // The studio hub opens a story project as its own page.
  studioPageBuilders_.storyPage = [this](StudioProject project, StudioService& service) -> QWidget* {
    StudioStoryWorkspaceOptions options;
    options.launcher = urlLauncher_.get();
    return new StudioStoryWorkspacePage(std::move(project), service, options);
  };

  // The studio hub opens a creative canvas in the canvas editor.
  studioPageBuilders_.canvasEditor = [](StudioCanvas canvas, StudioService& service) -> QWidget* {
    return new StudioCanvasWorkspacePage(std::move(canvas), service);
  };
}

DrevikApp::~DrevikApp() {
  // The API client no longer asks for consent, and the session stops notifying, before
  // anything else goes; then the widgets, which hold pointers into the services.
  if (apiClient_) apiClient_->setOnAiSharingConsent({});
  if (reportedContent_) reportedContent_->dispose();
  if (authSession_) authSession_->dispose();
  root_.reset();
}

SharedFuture<AppVersionInfo> DrevikApp::versionInfo() const { return *versionInfo_; }

std::unique_ptr<TovaroService> DrevikApp::newTovaroService() {
  return std::make_unique<TovaroService>(*apiClient_, preferences_);
}

QWidget* DrevikApp::rootWidget() {
  if (!root_) root_.reset(buildRoot());
  return root_.get();
}

Navigator* DrevikApp::contentNavigator(QWidget* context) const {
  Navigator* nearest = Navigator::maybeOf(context);
  Navigator* root = rootNavigatorKey_.currentNavigator();
  Navigator* content = contentNavigatorKey_.currentNavigator();
  if ((!nearest || nearest == root) && content) return content;
  return nearest ? nearest : root;
}

namespace {

// Qt's own texts (the file and colour dialogs, the standard buttons, text field menus) in the
// UI language: the toolkit's translations, from beside the program, else Qt's folder. English
// needs none; a missing catalogue leaves Qt's English.
void followToolkitLanguage(const QLocale& locale) {
  static QTranslator* installed = nullptr;
  static QString current;
  if (locale.name() == current) return;
  current = locale.name();
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (locale.language() == QLocale::English) return;
  auto* translator = new QTranslator;
  const QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    if (translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), folder) ||
        translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
      QCoreApplication::installTranslator(translator);
      installed = translator;
      return;
    }
  }
  delete translator;
}

void warmNextFont(std::shared_ptr<QList<QFont>> fonts, QString sample) {
  if (fonts->isEmpty()) return;
  QFontMetricsF(fonts->takeFirst()).horizontalAdvance(sample);
  QTimer::singleShot(0, QCoreApplication::instance(), [fonts, sample] { warmNextFont(fonts, sample); });
}

// Opens the font of each of the theme's text styles, one style per turn of the event loop so the
// launch animation keeps its frames; with Chinese text, the fallback for Han script as well. The
// icon font is measured with a plain letter (a glyph it lacks costs nothing more).
void warmTextFonts(const DrevikAppTheme& theme, bool chinese) {
  const TextStyles& t = theme.text;
  auto fonts = std::make_shared<QList<QFont>>();
  fonts->append(QGuiApplication::font());
  for (const TextStyle* style : {&t.bodyMedium, &t.bodySmall, &t.bodyLarge, &t.titleMedium, &t.titleSmall,
                                 &t.titleLarge, &t.labelLarge, &t.labelMedium, &t.labelSmall, &t.headlineSmall,
                                 &t.headlineMedium, &t.headlineLarge, &t.displaySmall}) {
    fonts->append(style->font());
  }
  // Tags and list titles take their style in bold.
  for (const TextStyle* style : {&t.labelSmall, &t.bodyMedium}) {
    QFont bold = style->font();
    bold.setWeight(QFont::Bold);
    fonts->append(bold);
  }
  // The icon glyphs, at the sizes the rail, bars and buttons draw them.
  for (const int size : {16, 18, 20, 22, 24}) fonts->append(AppIcon::font(size));
  warmNextFont(std::move(fonts), chinese ? QStringLiteral("Aa\u4e2d") : QStringLiteral("Aa"));
}

}  // namespace

void DrevikApp::applyAppearance() {
  followToolkitLanguage(appearance_.resolvedLocale());
  theme_->setBrightness(appearance_.resolvedBrightness());
  if (stringsScope_) {
    stringsScope_->setStrings(appearance_.usesChinese() ? chineseStrings : englishStrings);
    // Pages that read the widget locale (sign-in, room controls) follow the preference too.
    stringsScope_->host()->setLocale(appearance_.resolvedLocale());
  }
}

QWidget* DrevikApp::buildRoot() {
  auto* navigator = new Navigator(nullptr, &rootNavigatorKey_);
  LaunchGateOptions options;
  options.channels = host_.channels;
  options.minimumDurationMs = timing_.launchMinimumMs;
  options.reducedMotionMinimumMs = timing_.launchReducedMotionMinimumMs;
  options.timeoutMs = timing_.launchTimeoutMs;
  auto* gate = new LaunchGate(startup_, [this](QWidget* parent) { return buildVersionGate(parent); }, options);
  // The first text of the chat shell would otherwise find and open its fonts while the person
  // waits for it; the launch animation's minimum leaves the UI thread free for that.
  connect(gate, &LaunchGate::firstFrameShown, this, [this] { warmTextFonts(theme_->theme(), appearance_.usesChinese()); });
  navigator->pushRoute(gate, RouteSettings{QStringLiteral("/"), {}});

  // The route wrapper, built innermost first; every route, dialog and popover sits inside it.
  // Outermost first it reads: window chrome, strings scope, keyboard-dismiss boundary,
  // text-scale clamp, legal consent gate, task notifications, content reports, AI sharing,
  // viewport, popover scope.
  QWidget* chain = wrap(navigator);
  new DesktopPopoverScope(chain);
  chain = new AppViewport(chain);
  chain = wrap(chain);
  new AiSharingScope(chain, aiSharing_.get());
  chain = wrap(chain);
  wrapperReportService_ = std::make_unique<ContentReportService>(*apiClient_);
  new ContentReportScope(chain, reportedContent_.get(), wrapperReportService_.get());
  chain = new TaskNotificationsScope(chain);
  chain = new LegalConsentGate(*authSession_, *apiClient_, lifecycle_.get(), chain);
  chain = new DrevikTextScaleBoundary(chain);
  chain = new KeyboardDismissBoundary(chain);
  QWidget* stringsHost = wrap(chain);
  stringsScope_ = new AppStringsScope(
      stringsHost, appearance_.usesChinese() ? chineseStrings : englishStrings);
  stringsHost->setLocale(appearance_.resolvedLocale());
  auto* chrome = new DesktopWindowChrome(&rootNavigatorKey_, &contentNavigatorKey_, stringsHost);
  theme_->provide(chrome);
  return chrome;
}

void DrevikApp::openLogin(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  navigator->pushRoute(new LoginPage(*authSession_, *apiClient_, captchaTokenProvider_->function(),
                                     versionInfo()),
                       routeSettings(DesktopRailDestination::login));
}

void DrevikApp::openRegister(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  navigator->pushRoute(new RegisterPage(*authSession_, *apiClient_, captchaTokenProvider_->function()),
                       routeSettings(DesktopRailDestination::registration));
}

QWidget* DrevikApp::buildDeveloper() {
  return new DeveloperPage(config_, *authSession_, *apiKeyService_, *developerService_,
                           [this] { openDeveloperDocs(nullptr, QStringLiteral("api-key/integration-guide")); },
                           [this] { openLogin(nullptr); });
}

QWidget* DrevikApp::buildDeveloperDocs(const QString& initialSlug) {
  DeveloperDocsFacilities facilities;
  facilities.launcher = urlLauncher_.get();
  return new DeveloperDocsPage(config_, *developerDocsService_, *developerDocsGuideService_,
                               initialSlug.isEmpty() ? std::nullopt : std::optional<QString>(initialSlug), facilities);
}

QWidget* DrevikApp::buildHelpCenter() {
  auto* page = new HelpCenterPage([this] { openDeveloperDocs(nullptr); },
                                  [this] { launch(openServiceActivation(nullptr), QStringLiteral("[app]")); },
                                  *supportService_, *authSession_);
  // How-to videos pause when the app leaves the foreground.
  page->setGuideOpener([this](QWidget* context, const HelpGuide& guide, const QString& language) {
    Navigator* navigator = Navigator::maybeOf(context);
    if (!navigator) return;
    SupportService* service = supportService_.get();
    AppLifecycle* lifecycle = lifecycle_.get();
    navigator->pushRoute(new SupportScope(*authSession_, [service, guide, language, lifecycle](QWidget* scope) {
      return new HelpVideoPage(*service, guide, language, {}, lifecycle, scope);
    }));
  });
  return page;
}

void DrevikApp::openDeveloperDocs(QWidget* context, const QString& initialSlug) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  navigator->pushRoute(buildDeveloperDocs(initialSlug));
}

void DrevikApp::openDeveloper(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  navigator->pushRoute(buildDeveloper());
}

void DrevikApp::openStudio(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  // The hub holds the short-drama client by reference; the client goes with the hub.
  std::shared_ptr<TovaroService> tovaro = newTovaroService();
  StudioPageOptions options;
  options.builders = studioPageBuilders_;
  auto* page = new StudioPage(*authSession_, *studioService_, *tovaro, [this] { openLogin(nullptr); },
                              [this] { launch(openServiceActivation(nullptr), QStringLiteral("[app]")); },
                              std::move(options));
  QObject::connect(page, &QObject::destroyed, [tovaro] {});
  navigator->pushRoute(page, routeSettings(DesktopRailDestination::studio));
}

QWidget* DrevikApp::buildServiceActivation() {
  ServiceActivationPageOptions options;
  options.urlLauncher = urlLauncher_.get();
  options.lifecycle = lifecycle_.get();
  return new ServiceActivationPage(*apiClient_, *authSession_, std::move(options));
}

QCoro::Task<void> DrevikApp::openServiceActivation(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) co_return;
  Route* route = navigator->pushRoute(buildServiceActivation(), routeSettings(DesktopRailDestination::plan));
  if (!route) co_return;
  RouteResult closed = route->result();
  co_await closed;
}

QWidget* DrevikApp::buildBilling(bool balanceRequired) {
  BillingPageOptions options;
  options.urlLauncher = urlLauncher_.get();
  options.lifecycle = lifecycle_.get();
  // The chat's billing text, in the language active now.
  std::optional<QString> message;
  if (balanceRequired) message = (stringsScope_ ? stringsScope_->strings() : englishStrings).balanceRequiredMessage;
  // Plan management opens the plans page from where the billing centre is shown and waits
  // until it is closed.
  auto where = std::make_shared<QPointer<QWidget>>();
  BillingPage::ManagePlan managePlan = [this, where]() -> QCoro::Task<void> { return openServiceActivation(*where); };
  auto* page = new BillingPage(*authSession_, *billingService_, [this] { openLogin(nullptr); }, std::move(managePlan),
                               balanceRequired, message, options);
  *where = page;
  return page;
}

void DrevikApp::openBilling(QWidget* context, bool balanceRequired) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  navigator->pushRoute(buildBilling(balanceRequired));
}

QWidget* DrevikApp::buildVersionGate(QWidget* parent) {
  AppVersionGateOptions options;
  options.lifecycle = lifecycle_.get();
  AppVersionService* service = appVersionService_.get();
  return new AppVersionGate([service] { return service->check(); },
                            config_.usesMarketplaceVersionCheck(),
                            [this](QWidget* gate) { return buildHome(gate); }, options, parent);
}

QWidget* DrevikApp::buildHome(QWidget* parent) {
  // The openers of the pages this build has; each further page adds its own as it lands.
  ChatShellOptions options;
  options.openers.openLogin = [this] { openLogin(nullptr); };
  options.openers.openRegister = [this] { openRegister(nullptr); };
  options.chatService = chatService_.get();
  options.lifecycle = lifecycle_.get();
  options.themePreference = [this] { return appearance_.themePreference(); };
  options.localePreference = [this] { return appearance_.localePreference(); };
  options.onThemePreferenceChanged = [this](AppThemePreference preference) {
    launch(appearance_.setThemePreference(preference), QStringLiteral("[app]"));
  };
  options.onLocalePreferenceChanged = [this](AppLocalePreference preference) {
    launch(appearance_.setLocalePreference(preference), QStringLiteral("[app]"));
  };
  options.buildVersionLabel = [this]() -> QWidget* {
    const DrevikAppTheme& theme = theme_->theme();
    TextStyle style = theme.text.bodySmall;
    style.color = theme.colors.outline;
    auto* label = new AppVersionLabel(versionInfo(), Qt::AlignHCenter, style);
    // The outline role is for strokes; text needs the muted text role to read, in either theme.
    labels::setTextColor(label, &ColorRoles::onSurfaceVariant);
    return label;
  };
  if (SettingsPageBuilder permissions = settingsPageBuilders_.value(SettingsDestination::permissions)) {
    options.openers.openPermissions = [this, permissions] { openPage(permissions); };
  }
  options.openers.openDeveloper = [this] { openDeveloper(nullptr); };

  options.openers.openDeveloperDocs = [this] { openDeveloperDocs(nullptr); };
  options.openers.openStudio = [this] { openStudio(nullptr); };

  if (SettingsPageBuilder dashboard = settingsPageBuilders_.value(SettingsDestination::dashboard)) {
    options.openers.openDashboard = [this, dashboard] { openPage(dashboard); };
  }
  if (SettingsPageBuilder usage = settingsPageBuilders_.value(SettingsDestination::usage)) {
    options.openers.openUsage = [this, usage] { openPage(usage); };
  }
  if (SettingsPageBuilder deletion = settingsPageBuilders_.value(SettingsDestination::accountDeletion)) {
    options.openers.openAccountDeletion = [this, deletion] { openPage(deletion); };
  }
  if (SettingsPageBuilder quotas = settingsPageBuilders_.value(SettingsDestination::memberQuotas)) {
    options.openers.openMemberQuotas = [this, quotas] { openPage(quotas); };
  }
  if (SettingsPageBuilder audit = settingsPageBuilders_.value(SettingsDestination::auditLog)) {
    options.openers.openAuditLog = [this, audit] { openPage(audit); };
  }
  if (SettingsPageBuilder referral = settingsPageBuilders_.value(SettingsDestination::referral)) {
    options.openers.openReferral = [this, referral] { openPage(referral); };
  }
  options.buildSettingsPage = [this](const AppDrawerValues& values) { return buildSettingsPage(values); };

  options.openers.openPlan = [this] { launch(openServiceActivation(nullptr), QStringLiteral("[app]")); };
  // The product-video page; its Manage plan follows the plan opener.
  videoPlansOpener_ = options.openers.openPlan;
  options.openers.openVideoCreation = [this] { openVideoCreation(nullptr); };

  // The image studio; its Manage plan follows the plan opener too.
  options.openers.openImageCreation = [this] { openImageCreation(nullptr); };
  // The storage browser on the shared storage service.
  options.openers.openStorage = [this] { openStorage(nullptr); };
  // The marketplace of the organisation's hosted apps.
  options.openers.openMarketplace = [this] { openMarketplace(nullptr); };

  options.openers.openBilling = [this] { openBilling(nullptr); };
  options.openers.openBalanceRequired = [this] { openBilling(nullptr, true); };

  // The AI development section; its "Activate plan" opens the plan page.
  options.buildAiDevelopmentPage = [this, openPlan = options.openers.openPlan]() -> QWidget* {
    AiDevelopmentPageOptions pageOptions;
    pageOptions.preferences = &preferences_;
    if (!host_.temporaryFolder.isEmpty()) pageOptions.platform.temporaryFolder = host_.temporaryFolder;
    pageOptions.platform.outsideWork = outsideWork_.get();
    return new AiDevelopmentPage(*authSession_, openPlan, std::move(pageOptions));
  };
  // The conversation page, with the openers of the pages this build has (the plan and the
  // balance-required billing prompt stay empty until those pages exist).
  std::function<void()> openPlan = options.openers.openPlan;
  std::function<void()> openBalanceRequired = options.openers.openBalanceRequired;
  options.buildChatPage = [this, openPlan, openBalanceRequired](const ChatPageRequest& request) -> QWidget* {
    ChatPageValues values;
    values.authSession = authSession_.get();
    values.chatService = chatService_.get();
    values.onLoginRequested = [this] { openLogin(nullptr); };
    values.onRegisterRequested = [this] { openRegister(nullptr); };
    values.onServiceActivationRequested = openPlan;
    values.onBillingRequested = openBalanceRequired;
    values.shareUrlLoader = [referrals = referralService_.get()] { return loadReferralUrl(referrals); };
    values.sessionId = request.sessionId;
    values.onConversationChanged = request.onConversationChanged;
    values.voiceConversationBuilder = request.voiceConversationPageBuilder;
    ChatPageOptions pageOptions;
    pageOptions.providerLogos.baseUrl = host_.providerIconBaseUrl;
    return new ChatPage(std::move(values), std::move(pageOptions), request.parent);
  };

  // The voice conversation page: one controller per opened page, from the root's one maker of
  // voice conversations (the app's voice session service and the LiveKit agent sessions).
  options.voiceConversationPageBuilder = [this](std::optional<QString> conversationId, QLocale locale,
                                                std::optional<QString> model) -> QWidget* {
    // The locale as a language tag ("en-US", "zh-CN").
    const QString languageTag = locale.name().replace(QLatin1Char('_'), QLatin1Char('-'));
    return new VoiceConversationPage(
        newVoiceConversationController(std::move(conversationId), languageTag, std::move(model)));
  };
  return new ChatShellPage(*authSession_, &contentNavigatorKey_, std::move(options), parent);
}

QWidget* DrevikApp::buildSettingsPage(const AppDrawerValues& values) {
  DrawerSettingsPageOptions options;
  // The shell always opens the settings from the desktop rail.
  options.desktopMode = true;
  // Where the host answers permission queries (not on Windows), the settings list them.
  options.offersPermissions = host_.channels && host_.channels->hasHandler(kSystemSettingsChannel);
  options.pageBuilders = settingsPageBuilders_;
  options.authSession = authSession_.get();
  options.versionInfo = versionInfo();
  options.themePreference = appearance_.themePreference();
  options.localePreference = appearance_.localePreference();
  options.onThemePreferenceChanged = values.onThemePreferenceChanged;
  options.onLocalePreferenceChanged = values.onLocalePreferenceChanged;
  options.currentThemePreference = values.themePreference;
  options.currentLocalePreference = values.localePreference;
  options.onOpenPlan = values.onOpenPlan;
  options.onOpenBilling = values.onOpenBilling;
  options.onOpenReferral = values.onOpenReferral;
  options.onOpenDashboard = values.onOpenDashboard;
  options.onOpenUsage = values.onOpenUsage;
  options.onOpenDeveloper = values.onOpenDeveloper;
  options.onOpenMemberQuotas = values.onOpenMemberQuotas;
  options.onOpenAuditLog = values.onOpenAuditLog;
  options.onOpenPermissions = values.onOpenPermissions;
  options.onOpenAccountDeletion = values.onOpenAccountDeletion;
  options.onSignOut = values.onSignOut;
  options.imageCache = &ImageFileCache::shared();
  options.mediaCache = &MediaFileCache::shared();
  return createDrawerSettingsPage(std::move(options));
}

void DrevikApp::openVideoCreation(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  VideoCreationPageConfig config;
  config.authSession = authSession_.get();
  config.service = videoService_.get();
  config.onLogin = [this] { openLogin(nullptr); };
  config.onOpenPlans = videoPlansOpener_;
  config.urlLauncher = urlLauncher_.get();
  if (!videoDraftStore_) {
    videoDraftStore_ = std::make_unique<SharedPreferencesVideoDraftStore>(preferences_, SystemClock::instance());
  }
  config.draftStore = videoDraftStore_.get();
  navigator->pushRoute(new VideoCreationPage(std::move(config)), routeSettings(DesktopRailDestination::video));
}

void DrevikApp::openImageCreation(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  ImageCreationPageConfig config;
  config.authSession = authSession_.get();
  config.service = imageService_.get();
  config.onLogin = [this] { openLogin(nullptr); };
  config.onOpenPlans = videoPlansOpener_;
  config.pollInterval = std::chrono::seconds(3);
  // The picker opens over the active window; the writer saves into the Pictures folder.
  config.pickReferenceImage = [] { return pickReferenceImage(QApplication::activeWindow()); };
  config.writeStudioImageToGallery = [](QString name, QByteArray bytes) {
    static PhotoLibrary library;
    return writeStudioImageToGallery(library, std::move(name), std::move(bytes));
  };
  navigator->pushRoute(new ImageCreationPage(std::move(config)), routeSettings(DesktopRailDestination::image));
}

void DrevikApp::openStorage(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  StoragePageOptions options;
  options.urlLauncher = urlLauncher_.get();
  navigator->pushRoute(new StoragePage(*authSession_, *storageService_, [this] { openLogin(nullptr); }, options),
                       routeSettings(DesktopRailDestination::storage));
}

void DrevikApp::openMarketplace(QWidget* context) {
  Navigator* navigator = contentNavigator(context);
  if (!navigator) return;
  MarketplacePageOptions options;
  options.lifecycle = lifecycle_.get();
  options.urlLauncher = urlLauncher_.get();
  options.desktopApps = desktopAppsService_.get();
  navigator->pushRoute(new MarketplacePage(*authSession_, *marketplaceService_, [this] { openLogin(nullptr); },
                                           config_.apiBaseUrl(), options),
                       routeSettings(DesktopRailDestination::marketplace));
}

void DrevikApp::openPage(const SettingsPageBuilder& builder) {
  Navigator* navigator = contentNavigatorKey_.currentNavigator();
  if (!navigator) navigator = rootNavigatorKey_.currentNavigator();
  if (!navigator || !builder) return;
  if (QWidget* page = builder(navigator)) navigator->pushRoute(page);
}

// --- voice conversations ----------------------------------------------------------------------

AgentVoiceSessionFactory DrevikApp::voiceSessionFactory() const {
  return createVoiceModuleSessionFactory(config_.environment());
}

std::unique_ptr<VoiceConversationController> DrevikApp::newVoiceConversationController(
    std::optional<QString> conversationSessionId, std::optional<QString> locale, std::optional<QString> model) {
  std::unique_ptr<LiveKitVoiceConversationController> controller = createLiveKitVoiceConversationController(
      liveKitSessionService_.get(), std::move(conversationSessionId), std::move(locale), std::move(model),
      voiceSessionFactory());
  // The page disposes its controller without waiting; the room is left and closed on the
  // platform before the program goes, even after that.
  controller->endWithProgram(*outsideWork_);
  return controller;
}

}  // namespace vorlix
