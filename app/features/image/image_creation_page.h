#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"
#include "app/core/widgets/device_image_selector.h"
#include "app/features/image/image_batch.h"
#include "app/features/image/image_models.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AuthSessionController;
class Clock;
class ImageService;
class ImageTileGrid;
class MemoryPreferences;
class PhotoLibrary;
class Preferences;
class RefreshShortcut;
class ReportedContentController;
struct ImageStudioView;

namespace ImageCreationPageKeys {
// "image-creation-" + section + "-" + option.
QString visualOption(const QString& section, const QString& option);
}  // namespace ImageCreationPageKeys

// Reads one local image for a reference slot: nothing when the user cancels.
using ImageReferencePicker = std::function<QCoro::Task<std::optional<PickedReferenceImage>>()>;
// Puts image bytes into the photo library under a file name.
using ImageGalleryWriter = std::function<QCoro::Task<void>(QString name, QByteArray bytes)>;

// Runs `task` over `items` with at most `concurrency` in flight: min(concurrency, n) workers
// share one cursor, so items start in list order and a finished worker takes the next one.
// Tasks report their own failures.
QCoro::Task<void> runConcurrent(QList<ImageBatchItem> items, int concurrency,
                                std::function<QCoro::Task<void>(ImageBatchItem)> task);

// The app's picker: one image from an image-filtered open dialog over `parent` (or from
// `selector`). A file above kMaxReferenceImageBytes is not read: its bytes stay empty and
// `size` tells its length, so a huge pick never lands in memory.
QCoro::Task<std::optional<PickedReferenceImage>> pickReferenceImage(QWidget* parent, ImageSelector selector = {});
// The MIME type of a picked file: a declared "image/..." type, else by the name's extension.
QString imageMimeType(const QString& name, const std::optional<QString>& declared);

// The name an image is saved under (see the page's save action).
QString studioImageFilename(const QString& url, const std::optional<QString>& storageKey,
                            const std::optional<QString>& preferredName = std::nullopt,
                            const std::optional<QString>& mimeType = std::nullopt);
// A data image, a path of the API, or an http(s) address.
bool canSaveStudioImage(const QString& url);
// Saves into the Pictures folder of `library`: the name loses a trailing "." and 2 to 5 ASCII
// letters or digits; the library takes the extension from the bytes and never replaces a file.
QCoro::Task<void> writeStudioImageToGallery(PhotoLibrary& library, QString name, QByteArray bytes);
// What reporting an image sends and hides.
ContentReportTarget imageReportTarget(const QString& value, bool isStorageKey);
// The image report dialog; true when a report was submitted.
QCoro::Task<bool> showImageReportDialog(QWidget* context, ImageService& service, QString storageKey);

// Every field of the image studio page, with its initial value; `changed()` redraws the page.
class ImageCreationPageState : public QObject {
  Q_OBJECT

 public:
  explicit ImageCreationPageState(QObject* parent = nullptr) : QObject(parent) {}

  // Emits changed() once the caller's edits are done.
  void notify() { emit changed(); }

  QPointer<ReportedContentController> reportedContent;
  bool ownsReportedContent = true;
  QString prompt;  // at most 2000 characters
  QString merchBrandName;
  QString merchSlogan;
  QString iconBrandName;
  QString gallerySearch;
  bool loading = false;
  bool pickingReference = false;
  bool uploadingReference = false;
  bool generating = false;
  bool savingImage = false;
  int requestSerial = 0;
  std::optional<ImageWorkspaceAccess> access;
  bool modelsLoaded = false;
  QList<ImageModelInfo> models;
  std::optional<ImageModelInfo> selectedModel;
  ImageScenario scenario = ImageScenario::textToImage;
  Json parameters = Json::object();
  std::optional<ImageOutputPreset> outputPreset;
  int imageCount = 1;
  QList<UploadedReferenceImage> references;
  QList<ImageGenerationResult> results;
  QList<ImageArtifact> galleryArtifacts;
  std::optional<QString> galleryCursor;
  bool galleryHasMore = false;
  int galleryPage = 0;
  bool galleryPageLoading = false;
  std::optional<QString> error;
  QString reshootPresetKey = QStringLiteral("all_white");
  QStringList variationKeys{QStringLiteral("lighting")};
  QString iconAssetType = QStringLiteral("app_icon");
  QString iconStylePresetKey = QStringLiteral("gradient_glyph");
  QString iconPaletteMode = QStringLiteral("auto");
  QStringList iconPaletteColors;
  QString iconBackground = QStringLiteral("solid");
  QString iconDetail = QStringLiteral("balanced");
  QString iconSafeArea = QStringLiteral("standard");
  QStringList merchProductKeys{QStringLiteral("t_shirt")};
  QMap<QString, QString> merchProductColors;
  QStringList merchBrandColors;
  QString merchStyleKey = QStringLiteral("minimal");
  QString merchApplicationKey = QStringLiteral("auto");
  QString merchPlacementKey = QStringLiteral("auto");
  QString merchSceneKey = QStringLiteral("studio");
  QString merchBaseColorKey = QStringLiteral("auto");
  QString stylingProductCategory = QStringLiteral("bag");
  QString stylingApparelKind = QStringLiteral("top");
  QString stylingMakeupKey = QStringLiteral("auto");
  QString stylingModelSource = QStringLiteral("smart");
  QString stylingModelPresetId = QStringLiteral("look_01");
  std::optional<UploadedReferenceImage> stylingModelReference;
  QString stylingModelAssessment = QStringLiteral("idle");
  QStringList stylingSceneKeys{QStringLiteral("warm_studio")};
  QStringList stylingLightingKeys{QStringLiteral("auto")};
  int stylingLookCount = 4;
  // The current batch in card order, replaced whole on every change.
  QList<ImageBatchItem> batchItems;
  QString gallerySource = QStringLiteral("all");
  QString galleryQuery;
  QString galleryLayout = QStringLiteral("comfortable");
  QString iconPreviewBackground = QStringLiteral("light");

 signals:
  void changed();
};

class FileDialogs;

// What the app root hands the image studio page.
struct ImageCreationPageConfig {
  AuthSessionController* authSession = nullptr;
  ImageService* service = nullptr;
  std::function<void()> onLogin;
  // Left unset by the app.
  std::function<void()> onUnused;
  // Empty: the access notice has no "Manage plan".
  std::function<void()> onOpenPlans;
  ImageReferencePicker pickReferenceImage;
  ImageGalleryWriter writeStudioImageToGallery;
  std::chrono::milliseconds pollInterval{3000};
  // How long a reference analysis is polled before it counts as unanswered.
  std::chrono::milliseconds analysisBudget{300000};
  // How long a generation job is polled, in microseconds of `clock`.
  qint64 generationBudgetMicros = 1800000000LL;
  // Request ids and the job budget read it; null: the system clock.
  const Clock* clock = nullptr;
  // Where the page's own hidden-content controller keeps its cache; null: in memory.
  Preferences* preferences = nullptr;
  // The save dialog an exported icon is written through; null: the system's.
  FileDialogs* fileDialogs = nullptr;
};

// The image studio behind the rail's image entry: sign-in prompt, access notice, or the
// tool tabs beside one column with the editor card; the gallery, its paging and its artifact
// actions (preview, save, report, delete).
class ImageCreationPage : public QWidget {
  Q_OBJECT

 public:
  explicit ImageCreationPage(ImageCreationPageConfig config, QWidget* parent = nullptr);
  ~ImageCreationPage() override;

  ImageCreationPageState& state() { return *state_; }
  const ImageCreationPageState& state() const { return *state_; }
  const ImageCreationPageConfig& config() const { return config_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }
  AppBar* appBar() const { return appBar_; }

  // Access, models and the first gallery page; also F5 and the access notice's Retry.
  QCoro::Task<void> loadWorkspace();
  // Reloads the first gallery page; failures leave the gallery as it was.
  QCoro::Task<void> refreshGallery();
  QList<ImageArtifact> filterArtifacts(const QList<ImageArtifact>& artifacts) const;
  QList<ImageArtifact> filteredArtifacts() const { return filterArtifacts(state_->galleryArtifacts); }
  // The filtered artifacts of the page shown (six a page).
  QList<ImageArtifact> galleryPageArtifacts() const;
  QCoro::Task<void> nextImageHistoryPage();
  void previousImageHistoryPage();
  // The gallery filters; each returns to the first page.
  void setGallerySource(const QString& source);
  void setGalleryQuery(const QString& query);
  void setGalleryLayout(const QString& layout);
  bool readOnly() const;
  // The language and theme in force, for what the history page draws.
  QString lookKeyForHistory() const { return lookKey(); }

  // One gallery tile in the current layout; onChanged runs after its action.
  QWidget* buildGalleryTile(const ImageArtifact& artifact, std::function<void()> onChanged);
  // The tiles of `artifacts` as a grid (or a list) for `width`; onChanged runs after a tile action.
  QWidget* buildGalleryItems(const QList<ImageArtifact>& artifacts, std::function<void()> onChanged, int width);
  // The callbacks a tile offers for this artifact.
  std::function<void()> openCallback(const ImageArtifact& artifact, std::function<void()> onChanged);
  struct TileCallbacks {
    std::function<void()> onToggleReference;
    std::function<void()> onApplyTemplate;
    std::function<void()> onSave;
    std::function<void()> onReport;
    std::function<void()> onDelete;
  };
  TileCallbacks tileCallbacks(const ImageArtifact& artifact, std::function<void()> onChanged);

  QCoro::Task<void> openPreview(QString url, std::optional<QString> reportKey, QString fileName,
                                std::optional<QString> thumbnailUrl, bool generated = false);
  QCoro::Task<void> saveImageToGallery(QString url, QString fileName);
  QCoro::Task<bool> reportImage(QString value, bool isStorageKey = true);
  QCoro::Task<void> deleteArtifact(ImageArtifact artifact);
  // What Recent images' error card offers again: the next page or the delete that failed, while
  // that failure is still the page's error; null otherwise.
  std::function<void()> galleryRetry() const;
  // Runs the failed gallery action again, its error cleared meanwhile.
  void retryGallery();
  // The history page with the gallery ("View all").
  void openImageHistory();

  // The editor card's rules.
  QList<ImageModelInfo> compatibleModels() const;
  bool hasRequiredInput() const;
  bool canGenerate() const;
  int referenceLimit() const;

  // Form handlers; the full tool forms build on these.
  void selectScenario(ImageScenario scenario);
  void selectModel(const QString& id);
  void resetScenarioControls(bool clearPrompt = true, bool notify = true);
  QCoro::Task<void> generate();

  // The "scenarioConfig" of a single job: the icon maker's map, none for the other tools.
  std::optional<Json> scenarioConfig() const;
  Json brandMerchConfig(const QString& productKey) const;
  Json virtualStylingConfig(const QString& batchId, int lookCount, int lookIndex) const;
  // The "presetKeys" of a single job.
  QStringList presetKeys() const;
  // One job per product, three at a time; one job per look, two at a time.
  QCoro::Task<void> generateBrandMerchBatch(ImageModelInfo model, int serial);
  QCoro::Task<void> generateVirtualStylingBatch(ImageModelInfo model, int serial);

  // Picks a local image, checks its type and size, uploads it and places it in the reference
  // slots (or, with `stylingModel`, as the virtual-styling model photo), then starts the
  // analysis the tool asks for and refreshes the gallery. Every outcome is a state change.
  QCoro::Task<void> chooseReference(bool stylingModel = false);
  // Polls the server's analysis of a model photo (adult check) or of the first product photo
  // (category and apparel kind) and applies its verdict while the form still shows that photo.
  // Takes a gallery image as a reference (or the model photo) through the gallery sheet.
  QCoro::Task<void> chooseGalleryReference(bool stylingModel = false);
  QCoro::Task<void> analyzeVirtualReference(UploadedReferenceImage reference, bool modelPhoto);

  // ---- jobs and batches ----
  // Polls a job one interval after another until it succeeds with results (its status), fails
  // (ApiRequestException with the job's error and {"error_code"}), outlives the budget, or the
  // page or `serial` moves on (ApiRequestException with the failure text).
  // A poll that fails with no answer, 408, 429 or 5xx is read again on the next interval;
  // `onReconnecting` hears when such failures start and end.
  QCoro::Task<ImageGenerationStatus> awaitGeneration(QString jobId, int serial,
                                                     std::function<void(bool)> onReconnecting = {});
  // Runs one batch item to its end; failures land in the item, stale outcomes nowhere.
  QCoro::Task<void> submitBatchItem(ImageBatchItem item, int count, int serial, ImageModelInfo model, QString prompt,
                                    Json references, ImageScenario scenario);
  void updateBatchItem(const QString& id, const std::function<ImageBatchItem(const ImageBatchItem&)>& transform);
  void updateBatchItemWithoutNotify(const QString& id,
                                    const std::function<ImageBatchItem(const ImageBatchItem&)>& transform);
  // Runs a failed item again with the form's current values, under the current serial.
  QCoro::Task<void> retryBatchItem(ImageBatchItem item);
  // Collects the items' results in item order and refreshes the gallery, while `serial` holds.
  QCoro::Task<void> finishBatch(int serial);
  // The "references" of a request for the current tool.
  Json generationReferences() const;
  // The results not hidden by a report (all hidden while the hidden set loads).
  QList<ImageGenerationResult> visibleResults(const QList<ImageGenerationResult>& results) const;
  // The "mobile-image-<µs>-<suffix>" request id.
  QString generationRequestId(const QString& suffix) const;

  // The results card ("image-creation-result"): the batch cards when a batch exists, else the
  // grid of the results.
  QWidget* buildResultsCard();
  ImageResultGrid* buildResultGrid(const QList<ImageGenerationResult>& results);
  QWidget* buildBatchResults();

  // A titled row of choice chips keyed "image-creation-" + title + "-" + option.
  // With `current`, the chips follow it in place on every later change of the page.
  QWidget* buildChipSection(std::function<void(const QString&)> onChanged, const QSet<QString>& selected,
                            const QString& title, const QStringList& options, bool rawLabels = false,
                            std::function<QSet<QString>()> current = {});
  // The hidden list could not be read: every result counts as hidden until it can.
  bool hiddenListUnavailable() const;
  // Keeps the tiles of `grid` in step with `results` by key, made once each.
  void syncResultTiles(ImageTileGrid* grid, const QList<ImageGenerationResult>& results);

  // Redraws the page (the prompt and the hidden set call it).
  void refreshGenerateState();

  // ---- generation templates and look follow-ups ----
  // Replays a gallery image's stored settings into the form: tool, model, references, the
  // tool's settings, parameters and output ratio. The error line then shows the references
  // that could not be found, or the failure text (whatever was set before a failure stays).
  QCoro::Task<void> applyGenerationTemplate(ImageArtifact artifact);
  // Asks for refinement directions: the trimmed text, nothing when cancelled or dismissed.
  QCoro::Task<std::optional<QString>> requestRefineDirections();
  // Generates a finished look again from its own image with typed directions, as a new
  // one-item batch after the current items; ends when that run has ended.
  QCoro::Task<void> refineVirtualLook(ImageBatchItem look);
  // Copies a look's settings back into the styling form for one more look; sends nothing.
  void createVirtualVariant(const ImageBatchItem& look);
  // "Create variant" and "Refine this look" for a finished styling look whose first visible
  // image has a storage key; null for any other item.
  QWidget* buildLookActions(const ImageBatchItem& item);

  // ---- icon preview and export ----
  // The icon maker's "Icon preview and export" section: the first visible result on the chosen
  // background, large and small, and its "Export icon" button (enabled with a storage key).
  QWidget* buildIconPreview();
  // The export sheet for a generated icon, the platform's export and the save dialog; a closed
  // sheet or a cancelled dialog does nothing, failures show in the page's error card.
  QCoro::Task<void> openIconExport(QString storageKey);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool isSignedIn() const;
  QString friendlyError(const std::exception_ptr& error) const;
  // The delete itself, once the person has confirmed it (again by Retry).
  QCoro::Task<void> removeArtifact(ImageArtifact artifact);
  // Shows a failed gallery action's error with the way to run it again.
  void failGalleryAction(const std::exception_ptr& failure, std::function<void()> again);
  void adoptScopeController();
  void listenTo(ReportedContentController* controller);
  // Brings the page up to its state: the body is made anew only when what it is changes
  // (signed out, loading, no access, studio); the studio updates in place.
  void rebuild();
  QWidget* buildSignedInBody();
  // The language and theme the parts are drawn in, for their signatures.
  QString lookKey() const;
  QWidget* makeStudio();
  QWidget* makeEditorCard();
  QWidget* makeReferenceSection();
  QWidget* makeResultsCard();
  void updateStudio();
  void updateReferenceSection();
  void updateResultsCard();
  // What the tool form's shape depends on; the rest is updated in place.
  QString toolSignature() const;
  // Runs on every later update of the tool form being built, until it is made anew.
  void onToolUpdate(std::function<void()> update);
  QWidget* buildSettings();
  void updateSettings();
  QWidget* buildBatchCard(const ImageBatchItem& item);
  void updateBatchCard(QWidget* card, const ImageBatchItem& item);
  QWidget* buildToolControls();
  QWidget* buildReferenceSection();
  QWidget* buildVirtualStylingControls();
  QWidget* buildStylingModelReference();
  QWidget* buildStylingModelPhoto(const UploadedReferenceImage& picked);
  QWidget* buildBrandMerchControls();
  QWidget* buildProductColorControl(const QString& productKey);
  QWidget* buildIconMakerControls();
  // Asks for a custom colour and hands the longer list to `store` while the page is there.
  void addCustomColor(QStringList colors, std::function<void(const QStringList&)> store);

  ImageCreationPageConfig config_;
  std::unique_ptr<MemoryPreferences> ownPreferences_;
  std::unique_ptr<ImageCreationPageState> state_;
  std::unique_ptr<PhotoLibrary> ownLibrary_;
  // The gallery action behind the error it left (see galleryRetry()).
  QString galleryRetryError_;
  std::function<void()> galleryRetry_;
  QMetaObject::Connection reportedConnection_;
  QPointer<QObject> scopeWatched_;

  AppBar* appBar_ = nullptr;
  QWidget* host_ = nullptr;
  QVBoxLayout* hostLayout_ = nullptr;
  QWidget* bodyHolder_ = nullptr;
  std::unique_ptr<ImageStudioView> studio_;
  QPointer<QPlainTextEdit> promptEdit_;
  RefreshShortcut* refresh_ = nullptr;
  bool rebuildQueued_ = false;
  // Whether the merchandise form's further choices are unfolded (kept across redraws).
  bool merchAdvancedExpanded_ = false;
  int scrollOffset_ = 0;
  // The icon preview's background colour last painted, so a redrawn preview fades on from it.
  std::shared_ptr<QColor> iconPreviewShown_ = std::make_shared<QColor>();
};

}  // namespace vorlix
