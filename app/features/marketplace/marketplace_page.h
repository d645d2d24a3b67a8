#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/theme/drevik_app_theme.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_models.h"
#include "app/features/marketplace/marketplace_page_rules.h"
#include "app/features/marketplace/marketplace_service.h"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppLifecycle;
class Clipboard;
class UrlLauncher;
class AuthSessionController;
class DesktopAppsPanel;
class MarketplaceLineupCard;
class MarketplaceLineupGrid;
class MarketplaceLineupPagination;
class MarketplaceService;
class RefreshShortcut;

// What the desktop apps panel hands the page each time it rebuilds. Until the panel exists the
// page uses an empty view.
struct DesktopAppsView {
  struct Entry {
    std::optional<DesktopCatalogApp> app;
    std::function<QWidget*(int gridIndex)> buildCard;
    bool installed = false;
  };
  QWidget* downloadManager = nullptr;
  QWidget* downloadProgress = nullptr;
  QList<Entry> entries;
  bool installedOnly = false;
  bool loadError = false;
  // Why the last refresh failed as a whole (such as "Unsupported desktop device"); empty when
  // it did not, or only the catalog failed.
  QString loadErrorMessage;
  bool loading = false;
  QList<QWidget*> loadingPlaceholder;
  std::function<QCoro::Task<void>()> refresh;
  QList<QWidget*> toolbarActions;
};

struct MarketplacePageOptions {
  // Resumes reload the list; none: the page does not follow the foreground.
  AppLifecycle* lifecycle = nullptr;
  // Opens hosted apps in the browser; none: the system's launcher.
  UrlLauncher* urlLauncher = nullptr;
  // Where "Copy key" puts a shared-app key; none: the system clipboard.
  Clipboard* clipboard = nullptr;
  // A private launch tries this many times while the runtime starts, pausing between tries.
  int launchAttempts = 40;
  int startingPauseMs = 3000;
  // The desktop programs of this machine; none: the page lists hosted apps only.
  const DesktopAppsService* desktopApps = nullptr;
};

// The organisation's hosted apps: search, four chips, 16 lineup cards a page, details.
class MarketplacePage : public QWidget {
  Q_OBJECT

 public:
  MarketplacePage(AuthSessionController& auth, MarketplaceService& service, std::function<void()> onLogin,
                  QUrl apiBaseUri, MarketplacePageOptions options = {}, QWidget* parent = nullptr);
  ~MarketplacePage() override;

  // For tests and the shell: the state the screen is built from.
  MarketplaceFilter filter() const { return filter_; }
  int page() const { return page_; }
  bool isLoading() const { return loading_; }
  const QList<MarketplaceApp>& apps() const { return apps_; }
  std::optional<QString> error() const { return error_; }
  // The cards built now (only the shown page's), by slug.
  QHash<QString, MarketplaceLineupCard*> cards() const;

  // The headers image requests to the API host carry.
  ImageRequestHeaders assetRequestHeaders() const;

  // Loads the hosted apps (nothing while signed out or while a load runs).
  QCoro::Task<void> load();
  // Runs one action for an app with the busy marker; a second while one runs is ignored.
  QCoro::Task<void> runAppAction(MarketplaceApp app, std::function<QCoro::Task<void>()> action);

  // The hosted-app flows behind the card's buttons; none throws to its caller.
  QCoro::Task<void> runPrimaryAction(MarketplaceApp app, QPointer<QWidget> anchor);
  QCoro::Task<void> installPrivateApp(MarketplaceApp app);
  QCoro::Task<void> launchPrivateApp(MarketplaceApp app);
  QCoro::Task<void> resumePrivateApp(MarketplaceApp app);
  QCoro::Task<void> handlePrivateAction(MarketplaceApp app, MarketplacePrivateMenuAction action);
  QCoro::Task<void> subscribe(MarketplaceApp app);
  QCoro::Task<void> showKey(QString key);
  QCoro::Task<void> openSharedApp(MarketplaceApp app);
  QCoro::Task<void> manageSharedApp(MarketplaceApp app);
  // The app whose action runs now, and the one whose runtime a launch waits for.
  std::optional<QString> busyAppId() const { return busyAppId_; }
  std::optional<QString> startingAppId() const { return startingAppId_; }

 signals:
  // The screen was rebuilt (a load ended, a chip, a page).
  void rebuilt();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void handleAuthChanged();
  void selectFilter(MarketplaceFilter filter);
  void changePage(int page);
  // The catalog as the state says, in place; rebuild() also makes the hosted cards again.
  void rebuild();
  void refreshCatalog();
  void updateCatalog();
  void updateHero();
  void updateFilters();
  void releaseDesktopWidgets();
  QList<QWidget*> parkedCards() const;
  void setMessage(QWidget* box, const QString& message);
  void setInlineError(QWidget* box, const QString& message);
  MarketplaceLineupCard* placeCard(const MarketplaceApp& app, int position);
  void rebuildChrome();
  // Made before it joined the window, the page takes its texts again once it knows the language.
  void followLanguage();
  void relanguage();
  void redrawCards();
  std::optional<Brightness> themeShown_;
  QString chromeLanguage_;
  void buildCatalog();
  QWidget* buildFilters();
  QWidget* buildHero();
  QWidget* buildLoginRequired();
  QWidget* buildEmptyState(bool filtered);
  QWidget* buildErrorState();
  QWidget* buildInlineError(std::function<void()> retry);
  MarketplaceLineupCard* buildCard(const MarketplaceApp& app, int position);
  void showDetails(const MarketplaceApp& app, QWidget* anchor);
  void showPrivateMenu(const MarketplaceApp& app, QWidget* anchor);
  // Reloads the list after a change; applied only while shown and in the same organisation.
  QCoro::Task<void> loadAfterAction();
  UrlLauncher& urlLauncher();
  Clipboard& clipboard();
  // The bodies run under runAppAction.
  QCoro::Task<void> installAndReload(QString slug, MarketplaceService::ModelChoices choices);
  QCoro::Task<void> updateAndReload(QString appSpecId, QString action, std::optional<bool> enabled);
  QCoro::Task<void> uninstallAndReload(QString appSpecId);
  QCoro::Task<void> subscribeAndReload(QString specId, std::shared_ptr<std::optional<QString>> key);
  QCoro::Task<void> unsubscribeAndReload(QString specId);
  QCoro::Task<void> rotateKeyInto(std::shared_ptr<std::optional<QString>> key);
  std::unique_ptr<UrlLauncher> ownLauncher_;
  void showError(const std::exception& error);
  QString languageCode() const;
  QCoro::Task<void> refreshAll();

  AuthSessionController& auth_;
  MarketplaceService& service_;
  std::function<void()> onLogin_;
  QUrl apiBaseUri_;
  MarketplacePageOptions options_;

  QList<MarketplaceApp> apps_;
  bool loading_ = false;
  MarketplaceFilter filter_ = MarketplaceFilter::all;
  int page_ = 0;
  std::optional<QString> scopeOrgId_;
  std::optional<QString> busyAppId_;
  std::optional<QString> startingAppId_;
  std::optional<QString> error_;
  QString searchText_;
  DesktopAppsView view_;

  AppBar* appBar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* loginRequired_ = nullptr;
  QScrollArea* catalog_ = nullptr;
  // The catalog's parts, made once (buildCatalog) and updated in place (updateCatalog).
  QWidget* catalogPane_ = nullptr;
  QVBoxLayout* stripSlot_ = nullptr;
  QWidget* hero_ = nullptr;
  QLabel* heroText_ = nullptr;
  QList<QLabel*> metricValues_;
  QList<QLabel*> metricLabels_;
  QBoxLayout* filtersLayout_ = nullptr;
  QList<QPushButton*> chips_;
  QWidget* hostedError_ = nullptr;
  QWidget* desktopError_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QHBoxLayout* toolbarRow_ = nullptr;
  QVBoxLayout* managerSlot_ = nullptr;
  QWidget* busy_ = nullptr;
  QVBoxLayout* placeholderSlot_ = nullptr;
  QWidget* errorState_ = nullptr;
  QWidget* emptyFiltered_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* noneInstalled_ = nullptr;
  MarketplaceLineupGrid* lineupGrid_ = nullptr;
  MarketplaceLineupPagination* pager_ = nullptr;
  // Which rebuild a hosted card was made in, by slug.
  int cardsGeneration_ = 0;
  QHash<QString, int> builtAt_;
  // Hosted cards not on the shown page, kept hidden in the grid, by slug.
  QHash<QString, QPointer<MarketplaceLineupCard>> parked_;
  QLineEdit* search_ = nullptr;
  QWidget* grid_ = nullptr;
  QHash<QString, QPointer<MarketplaceLineupCard>> cards_;
  QHash<QString, QPointer<MarketplaceLineupCard>> reusable_;
  RefreshShortcut* refresh_ = nullptr;
  bool filtersOneRow_ = true;
  bool rebuildQueued_ = false;
  bool filtersOneRowFor(int width) const;

  // One desktop apps panel per signed-in user and organisation ("userId.orgId").
  void syncDesktopPanel();
  void applyDesktopView(const DesktopAppsView& view);
 public:
  DesktopAppsPanel* desktopPanel() const { return desktopPanel_.get(); }

 private:
  std::optional<QString> desktopScope_;
  std::unique_ptr<DesktopAppsPanel> desktopPanel_;
};

}  // namespace vorlix
