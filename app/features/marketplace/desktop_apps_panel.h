#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/core/net/cancel_token.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_page.h"


class QLabel;
class QPushButton;
class QToolButton;

namespace vorlix {

class LiveTexts;

class AppLifecycle;
class MarketplaceService;

struct DesktopAppsPanelOptions {
  // Resumes refresh the panel; none: it does not follow the foreground.
  AppLifecycle* lifecycle = nullptr;
  // How long the message after a release's installer was started stays.
  std::chrono::milliseconds messageDuration{4000};
};

// The desktop-programs side of the marketplace page: finds which catalog programs this machine
// has, which verified installers the account scope keeps, and runs one open, download or
// installation at a time. It draws nothing itself: every change hands the page a fresh
// DesktopAppsView (cards, toolbar, progress strip, download manager) to place.
class DesktopAppsPanel : public QObject {
  Q_OBJECT

 public:
  using Builder = std::function<void(const DesktopAppsView&)>;

  // `context` is the page: texts follow its language, dialogs and messages open over it.
  DesktopAppsPanel(MarketplaceService& service, const DesktopAppsService& desktopApps, QString scope,
                   QWidget* context, Builder builder, std::function<void()> onInstalledOnlyChanged,
                   DesktopAppsPanelOptions options = {});
  ~DesktopAppsPanel() override;

  // Refreshes, lists the kept installers and clears stale download folders.
  void start();

  // A progress report of the running download (`handle` its cancel token): redraws the strip's
  // second line only. Public for the bench, which ticks it itself.
  void onProgress(const CancelToken& handle, double value);

  // The operations behind the panel's controls; none throws.
  QCoro::Task<void> refresh();
  QCoro::Task<void> run(DesktopAppEntry entry);
  QCoro::Task<void> runRelease(QString programId, DesktopInstaller installer);
  QCoro::Task<void> deleteDownload(DesktopDownload download);
  QCoro::Task<void> chooseDownload(QPointer<QWidget> context, DesktopAppEntry entry);
  void selectInstalled(bool value);
  void setDownloadManagerShown(bool shown);
  void cancelDownload();
  // The page's language changed: the view is made again in it.
  void languageChanged() { changed(); }

  // For tests and the page: the state the view is made of.
  const QString& scope() const { return scope_; }
  const QList<DesktopAppEntry>& entries() const { return entries_; }
  bool isLoading() const { return loading_; }
  bool loadFailed() const { return loadFailed_; }
  const QString& loadErrorMessage() const { return loadErrorMessage_; }
  bool installedOnly() const { return installedOnly_; }
  bool downloadManagerShown() const { return downloadManagerShown_; }
  bool loadingDownloads() const { return loadingDownloads_; }
  std::optional<QString> busyProgram() const { return busy_; }
  std::optional<QString> errorOf(const QString& programId) const;
  std::optional<double> progress() const { return progress_; }
  std::optional<QString> downloadLabel() const { return downloadLabel_; }
  QList<DesktopDownload> keptDownloads() const;
  bool installerOpened(const QString& programId) const { return opened_.contains(programId); }
  // The kept download of that installer (same id and digest, not being deleted), or none.
  std::optional<DesktopDownload> cached(const DesktopInstaller& installer) const;

  // The progress strip's second line for the running download.
  QString progressText() const { return progressTextFor(context_.data(), progress_); }
  // That line for a progress (none: no data yet), in the language of `context`.
  static QString progressTextFor(const QWidget* context, std::optional<double> progress);
  // Whether a progress report changes what the strip shows: the first one, completion, or a
  // growth of at least half a percent.
  static bool progressRedraws(std::optional<double> shown, double value);

 signals:
  // A new view was handed to the builder.
  void viewChanged();

 private:
  QString text(QStringView english, QStringView chinese) const;
  void changed();
  DesktopAppsView makeView();
  QWidget* card(const DesktopAppEntry& entry, int position);
  // The program's card, made again only when what it shows changed.
  QWidget* cardFor(const DesktopAppEntry& entry, int position);
  QString cardState(const DesktopAppEntry& entry) const;
  QList<QWidget*> toolbarActions();
  QWidget* loadingCards();
  QWidget* downloadManager();
  QWidget* downloadRow(const DesktopDownload& download);
  // The progress strip: made once per download shown, updated in place on every tick, so a
  // press on its Cancel button is not lost to a redraw.
  QWidget* downloadProgress();
  void updateDownloadProgress();
  QWidget* chooser(QWidget* parent, const DesktopAppEntry& entry);
  QWidget* release(const DesktopRelease& release, const std::function<void(const DesktopInstaller&)>& choose,
                   LiveTexts* live);
  QString errorText(const QString& code) const;
  QString downloadError(const QString& action, std::exception_ptr failure) const;
  QCoro::Task<void> loadDownloads();
  QCoro::Task<std::optional<QString>> fetchInstaller(DesktopInstaller installer, CancelToken handle,
                                                     std::function<QCoro::Task<QUrl>()> urlSource);
  QCoro::Task<QUrl> installerUrl(QString installerId, std::optional<CancelToken> handle);
  void clearAction();

  MarketplaceService& service_;
  const DesktopAppsService& desktopApps_;
  QString scope_;
  QPointer<QWidget> context_;
  Builder builder_;
  std::function<void()> onInstalledOnlyChanged_;
  DesktopAppsPanelOptions options_;

  QList<DesktopAppEntry> entries_;
  // Kept downloads by file path, in insertion order.
  std::vector<std::pair<QString, DesktopDownload>> kept_;
  QSet<QString> deleting_;
  std::optional<QString> downloadLabel_;
  bool downloadManagerShown_ = false;
  bool loadingDownloads_ = true;
  bool downloadsUnreadable_ = false;
  bool deletionFailed_ = false;
  QSet<QString> opened_;
  std::map<QString, QString> errors_;
  std::optional<CancelToken> cancel_;
  std::optional<QString> busy_;
  std::optional<double> progress_;
  bool loading_ = false;
  bool loadFailed_ = false;
  QString loadErrorMessage_;
  bool installedOnly_ = false;
  bool ended_ = false;
  // The widgets of the last view; those the page did not place are deleted with the next.
  QList<QPointer<QWidget>> viewWidgets_;
  QPointer<QWidget> strip_;
  QPointer<QToolButton> installedButton_;
  QPointer<QToolButton> managerButton_;
  QPointer<QToolButton> againButton_;
  QHash<QString, QPointer<QWidget>> cards_;
  QHash<QString, QString> cardStates_;
  QPointer<QLabel> stripLabel_;
  QPointer<QLabel> stripStatus_;
  QPointer<QPushButton> stripCancel_;
};

}  // namespace vorlix
