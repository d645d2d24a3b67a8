#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "app/features/storage/storage_models.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_page_state.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class KeyedRows;

class AppBar;
class Clipboard;
class Clock;
class FileDialogs;
class UrlLauncher;
class AppStrings;
class AuthSessionController;
class ImageFileCache;
class ModalSelectField;
class RefreshShortcut;
class StorageArtifactListView;
class StorageArtifactModel;
class StorageMasonryView;
class StorageService;
class StorageThumbnails;

struct StoragePageOptions {
  // The wait between the last edit of the search text and its load.
  std::chrono::milliseconds searchDebounce{350};
  // Where thumbnails come from (the shared image cache when null).
  ImageFileCache* imageCache = nullptr;
  // The save dialogs (the system's when null).
  FileDialogs* fileDialogs = nullptr;
  // Opens source links; without one they open nothing.
  UrlLauncher* urlLauncher = nullptr;
  // The time of the upload ids (the system's when null).
  const Clock* clock = nullptr;
  // The security-scan poll after an upload: the wait before each read, and how many reads.
  std::chrono::milliseconds scanPollInterval{3000};
  int scanPollAttempts = 200;
  // How often the Uploads view refreshes the server's sessions while one is pending.
  std::chrono::milliseconds uploadStatusRefresh{5000};
  // Where the sharing sheet copies links and invitations (the system's when null).
  Clipboard* clipboard = nullptr;
};

// The organisation's cloud artifacts: nine views as tabs, search, collection, sort, page size
// and layout (masonry blocks, a grid or a list), cursor paging, the usage card, and the
// signed-out, empty and error states. Every load commits only while the page is open and the
// session's user and organisation are those it started for; the artifact list also only when it
// is the newest load. F5 reloads everything.
class StoragePage : public QWidget {
  Q_OBJECT

 public:
  StoragePage(AuthSessionController& authSession, StorageService& storageService, std::function<void()> onOpenLogin,
              StoragePageOptions options = {}, QWidget* parent = nullptr);
  ~StoragePage() override;

  const StoragePageState& state() const { return state_; }
  // The artifacts content reporting does not hide, in list order.
  QList<StorageArtifact> visibleArtifacts() const;
  RefreshShortcut* refreshShortcut() const { return refresh_; }

  // The rect of an artifact's item in page coordinates (empty when it is not shown), and the
  // widget that takes its clicks.
  QRect artifactRect(const QString& key) const;
  QRect artifactMenuRect(const QString& key) const;
  QWidget* artifactSurface() const;
  // The artifact's menu entries as they would open now, in order.
  QList<storage_page::MenuEntry> menuEntriesFor(const StorageArtifact& artifact) const;

  QCoro::Task<void> reloadAll();

  // The controls of the filter bar and the pager, as a person uses them.
  void changeView(StorageView view);
  void searchChanged(const QString& text);
  void submitSearch();
  void clearSearch();
  void setLayoutMode(StorageLayout layout);
  void setPageSize(int size);
  void setSortField(StorageSortField field);
  void toggleSortDirection();
  void setCollectionFilter(std::optional<QString> collectionId);
  void goToNextPage();
  void goToPreviousPage();
  void retry();
  void toggleArtifactSelection(const StorageArtifact& artifact, bool selected);
  void togglePageSelection(bool selected);

  // Runs one artifact action; the one entry point of taps and menus.
  void runAction(StorageArtifactAction action, const StorageArtifact& artifact);
  // Whether this page carries out the action.
  static bool handles(StorageArtifactAction action);

  // The bulk actions on the selected artifacts, one request at a time, and Empty Trash.
  QCoro::Task<void> bulkFavorite();
  QCoro::Task<void> bulkLifecycle();
  QCoro::Task<void> bulkDelete();
  QCoro::Task<void> bulkRestore();
  QCoro::Task<void> emptyTrash();

  // Picks files and uploads them one after another through the upload queue.
  QCoro::Task<void> pickAndUpload();
  // The remove button of an upload row: a local item passes its id, session id and status, a
  // server entry its id twice and its status.
  QCoro::Task<void> removeUploadItem(QString id, std::optional<QString> sessionId, QString status);
  QCoro::Task<void> loadUploadStatuses();

  // The collection sheets: managing the collections, one artifact's collections, and putting
  // the selected artifacts into one collection or taking them out. Each completes when its
  // sheet closes (the bulk one when its run has ended).
  QCoro::Task<void> manageCollections();
  QCoro::Task<void> manageArtifactCollections(StorageArtifact artifact);
  QCoro::Task<void> bulkCollections();

 signals:
  // After every list load, usage load and collection load, committed or not.
  void artifactsLoadFinished();
  void usageLoadFinished();
  void collectionsLoadFinished();
  void uploadStatusesLoadFinished();
  // After a scan poll has ended, however it ended.
  void scanPollFinished(const QString& artifactId);
  // After every repaint of the state.
  void stateChanged();
  // After each artifact action has ended, whatever it did.
  void actionFinished(StorageArtifactAction action);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<void> loadArtifacts();
  QCoro::Task<void> loadUsage();
  QCoro::Task<void> loadCollections();
  QCoro::Task<void> runActionTask(StorageArtifactAction action, StorageArtifact artifact);
  QCoro::Task<void> openMenu(StorageArtifact artifact);
  QCoro::Task<void> runActionSteps(StorageArtifactAction action, StorageArtifact artifact);
  // The texts are read in the dialog's language, again on a live switch while it is open.
  using DialogText = std::function<QString(const QWidget*)>;
  QCoro::Task<bool> confirm(DialogText message, DialogText title);
  int sheetHeight(double share) const;
  DesktopModalOptions sheetOptions() const;
  void saveFromSheet(QCoro::Task<void> save);
  QCoro::Task<void> saveFromSheetTask(QCoro::Task<void> save);
  QCoro::Task<void> download(StorageArtifact artifact);
  QCoro::Task<void> downloadUrl(QString cacheKey, QString url, QString suggestedName);
  QCoro::Task<void> rename(StorageArtifact artifact);
  QCoro::Task<void> editDetails(StorageArtifact artifact);
  using BulkOperation = std::function<QCoro::Task<void>(StorageArtifact)>;
  QCoro::Task<void> runBulk(BulkOperation operation);
  QCoro::Task<void> bulkFavoriteOne(StorageArtifact artifact, bool target);
  QCoro::Task<void> bulkLifecycleOne(StorageArtifact artifact, QString target);
  QCoro::Task<void> bulkDeleteOne(StorageArtifact artifact);
  QCoro::Task<void> bulkRestoreOne(StorageArtifact artifact);
  void updateUploadQueueItem(const QString& id, const QString& status, double progress,
                             std::optional<QString> reason = std::nullopt);
  QCoro::Task<void> pollPendingUpload(QString artifactId, std::optional<QString> userId, std::optional<QString> orgId);
  QCoro::Task<void> reloadListAndUsage();
  QCoro::Task<void> replaceContent(StorageArtifact artifact);
  QWidget* buildUploadCard();
  bool organisationAdmin() const;
  static QCoro::Task<StorageCollection> createCollectionFromSheet(QPointer<StoragePage> page, QString name,
                                                                  QString ownerType);
  static QCoro::Task<bool> deleteCollectionFromSheet(QPointer<StoragePage> page, StorageCollection collection);
  QCoro::Task<void> bulkCollectionOne(StorageArtifact artifact, StorageCollection collection, bool add);
  void syncUploads();
  void replaceArtifact(const StorageArtifact& artifact);
  void removeArtifact(const QString& id);
  FileDialogs& fileDialogs() const;
  bool canCommit(int generation, const std::optional<QString>& orgId) const;
  bool sameScope(const std::optional<QString>& userId, const std::optional<QString>& orgId) const;
  void startLoad();
  void handleAuthChanged();
  void showMessage(const QString& text);

  void placed();
  void buildChrome();
  void buildBody();
  void sync();
  void syncUsage();
  void syncFilters();
  void syncContent();
  QWidget* buildFilters();
  QWidget* buildUsageCard();
  QWidget* buildPager();
  QWidget* buildLoginRequired();
  void layoutArtifacts();

  AuthSessionController& authSession_;
  StorageService& service_;
  std::function<void()> onOpenLogin_;
  StoragePageOptions options_;
  StoragePageState state_;
  bool disposed_ = false;
  const AppStrings* builtStrings_ = nullptr;
  QMetaObject::Connection authConnection_;

  QTimer* searchDebounce_ = nullptr;
  RefreshShortcut* refresh_ = nullptr;
  StorageThumbnails* thumbnails_ = nullptr;
  StorageArtifactModel* model_ = nullptr;

  AppBar* appBar_ = nullptr;
  QStackedWidget* bodyStack_ = nullptr;
  QPointer<QWidget> body_;
  QPointer<QWidget> loginRequired_;
  QPointer<QWidget> signedIn_;
  QPointer<QStackedWidget> contentStack_;
  QPointer<QScrollArea> scroll_;
  QPointer<QWidget> usageCard_;
  QPointer<QToolButton> upload_;
  QPointer<QWidget> uploadCard_;
  QPointer<QVBoxLayout> uploadRows_;
  QPointer<KeyedRows> uploadRowKeys_;
  QTimer* uploadStatusTimer_ = nullptr;
  QPointer<QLabel> usagePlan_;
  QPointer<QProgressBar> usageBar_;
  QPointer<QLabel> usageText_;
  QPointer<QLabel> usagePercentage_;
  QPointer<QLabel> usageUnavailable_;
  QPointer<QLineEdit> search_;
  QPointer<QToolButton> searchClear_;
  QPointer<ModalSelectField> collectionField_;
  QPointer<QToolButton> manageCollections_;
  QPointer<ModalSelectField> sortField_;
  QPointer<QToolButton> sortDirection_;
  QPointer<ModalSelectField> pageSizeField_;
  QList<QPointer<QToolButton>> layoutButtons_;
  QList<QPointer<QWidget>> tabs_;
  QPointer<QWidget> error_;
  QPointer<QLabel> errorText_;
  QPointer<QWidget> indexing_;
  QPointer<QLabel> summary_;
  QPointer<QWidget> empty_;
  QPointer<QWidget> emptyTrash_;
  QPointer<QWidget> selectPage_;
  QPointer<QWidget> bulkBar_;
  QPointer<QLabel> bulkCount_;
  QPointer<QPushButton> bulkClear_;
  QPointer<QProgressBar> bulkProgress_;
  QPointer<QPushButton> bulkFavorite_;
  QPointer<QPushButton> bulkCollections_;
  QPointer<QPushButton> bulkLifecycle_;
  QPointer<QPushButton> bulkDelete_;
  QPointer<QPushButton> bulkRestore_;
  QPointer<QWidget> artifactBox_;
  QPointer<StorageArtifactListView> listView_;
  QPointer<StorageMasonryView> masonry_;
  QPointer<QWidget> pager_;
  QPointer<QPushButton> previous_;
  QPointer<QPushButton> next_;
  QPointer<QLabel> pageLabel_;
};

}  // namespace vorlix
