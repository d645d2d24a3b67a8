#pragma once

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"
#include "app/core/widgets/device_image_selector.h"
#include "app/features/video/product_image.h"
#include "app/features/video/product_video_workflow.h"
#include "app/features/video/video_models.h"
#include "app/features/video/video_history_sheet.h"
#include "app/features/video/video_pending_generation.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppStrings;
class AuthSessionController;
class Clock;
class FileDialogs;
class RefreshShortcut;
class UrlLauncher;
class VideoDraftStore;
class VideoService;
class KeyedRows;

namespace video {
class Section;
}

// What the opener hands the product-video page.
struct VideoCreationPageConfig {
  AuthSessionController* authSession = nullptr;
  VideoService* service = nullptr;
  std::function<void()> onLogin;
  // Empty: the access card has no "Manage plan".
  std::function<void()> onOpenPlans;
  // The wait of every poll of the page.
  std::chrono::milliseconds pollInterval{3000};
  // Where the page hands videos to the system's player or browser; null: the desktop's own.
  UrlLauncher* urlLauncher = nullptr;
  // Where the product photo is picked; null: the desktop's file dialogs.
  FileDialogs* fileDialogs = nullptr;
  // Given: asked for the photo instead of the file dialog (other platforms, tests).
  ImageSelector imageSelector;
  // Where request ids and the job wait's limit read the time; null: the system clock.
  const Clock* clock = nullptr;
  // Where the page keeps its draft between openings; null: nothing is kept.
  VideoDraftStore* draftStore = nullptr;
};

// The keys of the product-video page's controls.
struct VideoCreationPageKeys {
  static QString subtitleLine(int index) { return QStringLiteral("video-creation-subtitle-line-%1").arg(index); }
  static QString overlayEnabled(int index) { return QStringLiteral("video-creation-overlay-enabled-%1").arg(index); }
  static QString overlayEdit(int index) { return QStringLiteral("video-creation-overlay-edit-%1").arg(index); }
};

namespace video {

// The report target of a product analysis ("video_brief"): hidden by its content's digest, so
// a report hides exactly that analysis.
ContentReportTarget briefReportTarget(const ProductVideoBriefResult& result);

// The index an option picker shows: the stored one when it is -1 (custom) or a valid index,
// else 0.
int effectiveOptionIndex(int selectedIndex, int count);

// A subtitle line as it counts: white-space runs made one space, trimmed.
QString activeSubtitleText(const QString& line);

// Whether a card row shows its two controls side by side (from 360 px) or stacked.
constexpr int kSideBySideMinWidth = 360;

}  // namespace video

// The product-video page behind the rail's video entry: login and access cards, the workspace
// load (access, then the catalog, the first history page and two artifact pages at once), a
// desktop layout with a resizable settings panel from 860 px wide and a compact column below.
// It reads the session when it builds and never listens to it.
class VideoCreationPage : public QWidget {
  Q_OBJECT

 public:
  explicit VideoCreationPage(VideoCreationPageConfig config, QWidget* parent = nullptr);
  ~VideoCreationPage() override;

  // Also the compact layout's F5 and the access card's Retry. Several may run at once; each
  // applies its own results.
  QCoro::Task<void> loadWorkspace();
  // The desktop layout's Reset.
  QCoro::Task<void> resetWorkspace();

  bool isLoading() const { return loading_; }
  bool isResetting() const { return resetting_; }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<VideoWorkspaceAccess>& access() const { return access_; }
  const std::optional<VideoModelInfo>& selectedVideoModel() const { return selectedVideoModel_; }
  const std::optional<video::ImageModelInfo>& selectedFrameModel() const { return selectedFrameModel_; }
  const QList<VideoModelInfo>& videoModels() const { return videoModels_; }
  const QList<video::ImageModelInfo>& frameModels() const { return frameModels_; }
  const Json& parameters() const { return parameters_; }
  const QList<VideoGenerationJob>& historyJobs() const { return historyJobs_; }
  const QList<VideoArtifact>& recentArtifacts() const { return recentArtifacts_; }
  const QList<VideoArtifact>& galleryImages() const { return galleryImages_; }
  bool historyHasMore() const { return historyHasMore_; }
  bool artifactsHasMore() const { return artifactsHasMore_; }
  bool galleryHasMore() const { return galleryHasMore_; }
  double settingsPanelWidth() const { return settingsPanelWidth_; }
  bool isSettingsCollapsed() const { return settingsCollapsed_; }
  const QString& keyframeStatus() const { return keyframeStatus_; }
  const std::optional<ProductKeyframe>& firstKeyframe() const { return firstKeyframe_; }
  const std::optional<ProductKeyframe>& lastKeyframe() const { return lastKeyframe_; }
  const std::optional<QString>& keyframeSignature() const { return keyframeSignature_; }
  const std::optional<QString>& keyframeError() const { return keyframeError_; }
  // Whether the keyframes shown no longer match the current inputs.
  bool keyframesStale() const;
  const QList<VideoEffectTemplate>& effectTemplates() const { return effectTemplates_; }
  const std::optional<VideoEffectTemplate>& selectedEffectTemplate() const { return selectedEffectTemplate_; }
  bool effectTemplatesLoading() const { return effectTemplatesLoading_; }
  bool effectTemplatesFailed() const { return effectTemplatesFailed_; }
  const std::optional<QString>& effectPrompt() const { return effectPrompt_; }
  const QStringList& effectTextLines() const { return effectTextLines_; }
  // What the template card's select reports: a template id, or empty for "Custom production".
  void selectEffectTemplate(const QString& id);
  // One text line edited: the lines become exactly as many as the template allows.
  void setEffectTextLine(int index, const QString& text);
  QCoro::Task<void> loadEffectTemplates();
  bool generateAudio() const { return generateAudio_; }
  int durationSeconds() const;
  bool isReadOnly() const;
  bool isBusyForReset() const;
  // Whether the last build chose the desktop layout.
  bool isDesktopLayout() const { return desktopShown_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }
  std::chrono::milliseconds pollInterval() const { return config_.pollInterval; }

  // Hands the video to the system's player or browser unless it was reported.
  void openPreview(const VideoGenerationResult& result);

  // The product photo and its analysis.
  const std::optional<PickedProductImage>& pickedImage() const { return pickedImage_; }
  const std::optional<QString>& previewUrl() const { return previewUrl_; }
  const std::optional<UploadedProductImage>& productImage() const { return productImage_; }
  const std::optional<ProductVideoBriefResult>& briefResult() const { return briefResult_; }
  bool isUploading() const { return uploading_; }
  bool isAnalyzing() const { return analyzing_; }
  bool isGenerating() const { return generating_; }
  // The choose-image button; the gallery button; an image artifact taken as the product photo.
  QCoro::Task<void> chooseImage();
  QCoro::Task<void> chooseGalleryImage();
  QCoro::Task<void> useGalleryImage(VideoArtifact artifact);
  // The full-page preview of an image artifact (nothing for reported content).
  void openImageArtifact(const VideoArtifact& artifact);

  // The creative fields, subtitle lines and overlays.
  QString productNameText() const;
  QString sellingPointsText() const;
  QString brandStyleText() const;
  QString directionText() const;
  QString motionText() const;
  int colorPaletteIndex() const { return colorPaletteIndex_; }
  int targetAudienceIndex() const { return targetAudienceIndex_; }
  int environmentIndex() const { return environmentIndex_; }
  int adConceptIndex() const { return adConceptIndex_; }
  QString customOptionText(int group) const;  // 0 colours, 1 audience, 2 environment, 3 concept
  int subtitleLineCount() const { return int(subtitleLines_.size()); }
  QStringList subtitleLineTexts() const;
  QStringList activeSubtitleLines() const;
  QString subtitleScript() const;
  bool subtitlesEdited() const { return subtitlesEdited_; }
  const QList<VideoTextOverlayDraft>& textOverlayDrafts() const { return textOverlayDrafts_; }
  bool textOverlaysEdited() const { return textOverlaysEdited_; }
  const QString& audioProfileId() const { return audioProfileId_; }
  QList<VideoTextOverlayDraft> recommendedOverlayDrafts() const;
  QList<QList<VideoTextOverlaySuggestion>> recommendedOverlaySuggestions() const;
  // The language of generated content: "zh" under the Chinese table, else "en".
  QString languageCode() const;

  // The product run.
  bool canGenerate() const;
  // The generate button and Regenerate: checks, plans and starts the run without waiting for it.
  QCoro::Task<void> generate();
  // Finishes the remembered job: its wait, quality gate and merge.
  QCoro::Task<void> resumePendingGeneration();
  bool isFinishing() const { return finishing_; }
  int requestSerial() const { return requestSerial_; }
  const std::optional<PendingVideoGeneration>& activeGeneration() const { return activeGeneration_; }
  const std::optional<QString>& jobId() const { return jobId_; }
  const std::optional<VideoGenerationResult>& result() const { return result_; }
  const QList<VideoGenerationResult>& results() const { return results_; }
  const std::optional<Json>& overlaySafetyReport() const { return overlaySafetyReport_; }
  const std::optional<Json>& audioReport() const { return audioReport_; }
  const std::optional<VideoAdvertisingPlan>& advertisingPlan() const { return advertisingPlan_; }
  const std::optional<QString>& videoPrompt() const { return videoPrompt_; }
  // The user's "Discard unfinished video": asks, then forgets the remembered job.
  QCoro::Task<void> discardPendingGeneration();

  // The history: the "Recent videos" modal, reopening a job from it, and deleting a record
  // (true when deleted). The generation grows whenever the first history pages are replaced.
  QCoro::Task<void> openHistory();
  QCoro::Task<void> openJob(VideoGenerationJob job);
  QCoro::Task<bool> deleteJob(VideoGenerationJob job);
  int historyGeneration() const { return historyGeneration_; }
  VideoHistorySheet* embeddedHistorySheet() const { return embeddedHistory_; }

  // The page's draft: the scope it is kept under ("<user>:<organisation>"), none signed out.
  std::optional<QString> draftScopeId() const;
  // The payload a save would write now.
  Json draftPayload() const;
  bool isDraftSaveScheduled() const;
  bool draftRestoreStarted() const { return draftRestoreStarted_; }

 signals:
  // The last draft save in flight ended.
  void draftSavesSettled();

 public:

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class VideoSettingsPanelHandle;

  bool isSignedIn() const;
  bool isAccessAllowed() const { return access_ && access_->allowed(); }
  // Whether a product image was chosen (a restored or uploaded one counts).
  bool imageChosen() const { return pickedImage_.has_value() || productImage_.has_value() || previewUrl_.has_value(); }
  QCoro::Task<void> refreshCompact();
  QString friendlyError(const std::exception_ptr& error) const;
  // Brings what is shown up to date in place: each part follows the state, and only a change of
  // the layout itself (signed in or out, access, desktop or compact) makes the content anew.
  void updatePage();
  // Makes the content anew: another layout, or another language.
  void remakeContent();
  // Which layout the state asks for now.
  QString contentMode() const;
  // The parts of the current content, brought up to date.
  void updateParts();
  // What the content updates in place beside its parts (chips, counts, enabled states).
  void followInPlace();
  // A part of the content, made now and kept up to date by updateParts.
  video::Section* section(const QString& name, std::function<QWidget*()> build,
                          std::function<QString()> inputs = {});
  // The result cards of the content, one per result, kept by its address.
  QWidget* buildResults(bool desktop);
  void syncResults();
  int bodyWidth() const;
  QWidget* buildSignedInBody();
  QWidget* buildDesktopWorkspace(int width);
  QWidget* buildCompactWorkspace();
  QWidget* buildLoginRequired();
  QWidget* buildAccessRequired(bool showRetry);
  QWidget* buildMessageCard(const QString& message, bool isError, const QString& name = {});
  QWidget* buildSettingsCard(bool showVideoModel);
  QWidget* buildVideoModelField();
  QWidget* buildParameterField(const VideoParameter& parameter, const QString& modelId);
  QWidget* buildCurrentVideoBlock();
  QWidget* buildVideoPlaceholder();
  // The cards of the product run, in order: template, image, (the hint,) brief, keyframes, creative fields.
  QList<video::Section*> creationParts(bool withHint);
  // A part that is made and compared only when its key (what it shows, from the page's data)
  // changes.
  video::Section* keyedSection(const QString& name, std::function<QWidget*()> build, std::function<QString()> key);
  // The keys of the parts: everything each is made from.
  QString templateKey() const;
  QString keyframeKey() const;
  QString settingsKey(bool showVideoModel) const;
  QString modelKey() const;
  QString generateKey() const;
  QString placeholderKey() const;
  QString resultKey(const QString& key) const;
  QString suggestionsKey(const QList<ProductVideoSuggestion>* suggestions) const;
  QWidget* buildReadOnlyNotice();
  QString desktopStatusText() const;
  void applyPanelWidth();
  void dragPanel(double dx);

  void selectModel(const QString& id);
  void selectFrameModel(const QString& id);
  void setDuration(int seconds);
  void setParameter(const QString& name, std::optional<Json> value);

  // The product photo and its analysis.
  FileDialogs& fileDialogs() const;
  QCoro::Task<void> analyzeImage(UploadedProductImage image);
  void applyBrief(const ProductVideoBriefResult& result);
  void takeNewImage();
  QWidget* buildImageCard();
  QWidget* buildImagePreview();
  // What the image card shows apart from its busy states, which it follows in place.
  QString imageInputs() const;
  void updateImageCard(QWidget* card);
  // The picked photo's view repaints from the decoded copy (or shows its spinner).
  void followPickedPreview();
  void followImagePreview();
  QWidget* buildBriefCard();
  QWidget* buildBriefOptionPicker(const QString& label, const QList<ProductVideoOption>& options, int selectedIndex,
                                  QPlainTextEdit* customEditor, std::function<void(int)> onSelected);

  // The creative fields and subtitle lines.
  void createEditors();
  QWidget* buildCreativeFields();
  void enableCreativeFields(QWidget* card);
  QWidget* buildTextField(QWidget* editor, const QString& label, const QString& suffix,
                          std::function<const QList<ProductVideoSuggestion>*()> suggestions, bool enabled);
  QWidget* buildSuggestionChips(const QList<ProductVideoSuggestion>& suggestions, QWidget* editor, bool enabled);
  // The subtitle lines' boxes, one per line, kept by their line: a new line or a removed one
  // makes or drops only its own box; the others take their places and numbers in place.
  void syncSubtitleLines();
  QWidget* buildSubtitleLine(QPlainTextEdit* editor);
  void updateSubtitleLine(QWidget* box, int index);
  QPlainTextEdit* newSubtitleLine(const QString& text);
  void replaceSubtitleLines(const QStringList& lines, bool edited, bool restoreOverlays = false);
  void addSubtitleLine();
  void removeSubtitleLine(int index);
  QStringList recommendedSubtitleLines() const;
  void restoreSubtitleRecommendations();
  VideoTextOverlayDraft lineOverlayDraft(int index) const;
  void refreshSubtitleRows();
  void syncOverlayDrafts();
  QCoro::Task<void> openOverlayEditor(int index, VideoTextOverlayDraft draft);
  void updateOverlay(int index, const VideoTextOverlayDraft& draft);
  void handleDraftFieldChanged();
  // Takes the page's own editors out of the content before it is replaced, so they live on.
  void detachEditors();
  // Takes the page's editors out of a part about to be replaced.
  void detachEditorsFrom(QWidget* part);
  // What the creative fields and the brief card show, apart from the editors' texts.
  QString creativeInputs() const;
  QString briefInputs() const;
  QList<QWidget*> ownEditors() const;
  // The page's draft: a debounced save after edits, immediate saves where a run says so.
  void scheduleDraftSave();
  QCoro::Task<void> saveDraft();
  QCoro::Task<void> restoreDraft();
  // Whether the session is still in the scope the page restored from.
  bool inDraftScope() const;

  // The product run.
  const Clock& clock() const;
  void refuse(const QString& message);
  QCoro::Task<void> runGenerationWorkflow(VideoAdvertisingPlan plan, ProductVideoDirectorInput directorInput,
                                          Json directorPlan, int durationSeconds, int serial,
                                          UploadedProductImage image, QString locale, VideoModelInfo model,
                                          QString prompt);
  QCoro::Task<std::optional<video::KeyframeSet>> ensureProductKeyframes(ProductVideoDirectorInput input, Json plan,
                                                                        int serial, UploadedProductImage image,
                                                                        VideoModelInfo model, bool force = false);
  QCoro::Task<ProductKeyframe> awaitKeyframe(QString jobId, QString role, int serial, bool chinese);
  // The keyframe card's action: always new keyframes from the current fields.
  QCoro::Task<void> generateProductKeyframesManually();
  std::optional<ProductVideoDirectorInput> currentDirectorInput() const;
  std::optional<QString> currentKeyframeSignature() const;
  QWidget* buildKeyframeCard();
  // What the keyframe card and the generate row set in place: enabled states and labels.
  bool keyframeActionEnabled() const;
  void updateKeyframeCard(QWidget* card);
  QString generateLabel() const;
  void updateGenerateRow(QWidget* row);
  // The keyframe card's stale line, shown or hidden in place.
  void showKeyframesStale();
  QCoro::Task<void> generateFromTemplate(UploadedProductImage image, VideoModelInfo model, VideoEffectTemplate effect);
  QCoro::Task<void> loadEffectPrompt(VideoEffectTemplate effect, quint64 token);
  void startEffectPromptLoad();
  QWidget* buildEffectTemplateCard();
  QCoro::Task<QString> createVideoJob(UploadedProductImage image, std::optional<video::KeyframeSet> keyframes,
                                      VideoModelInfo model, QString prompt,
                                      std::optional<Json> parameters = std::nullopt,
                                      std::optional<QString> templateId = std::nullopt,
                                      QStringList templateText = {});
  QCoro::Task<void> rememberPendingGeneration(PendingVideoGeneration record);
  QCoro::Task<void> refreshHistory();
  QCoro::Task<void> pollGeneration(int serial, QString jobId);
  VideoHistoryPage firstJobPage() const;
  MediaArtifactPage firstArtifactPage() const;
  VideoHistorySheet* buildHistory(bool embedded, QWidget* sheetContext);
  static QCoro::Task<bool> deleteJobFromHistory(QPointer<VideoCreationPage> page, VideoGenerationJob job);
  QWidget* buildHistoryButton();
  // Puts the kept embedded history into `column`, then brings it up to date.
  void embeddedHistory(QWidget* leading, QVBoxLayout* column);
  bool isCurrentRun(int serial) const { return requestSerial_ == serial; }
  // The wait, quality gate and merge of a created job, then its results on the page. False
  // when the flow was superseded before the results were applied.
  QCoro::Task<bool> finishVideoJob(int serial, QString jobId, Json directorPlan, int durationSeconds,
                                   QString modelId, QString prompt, VideoAdvertisingPlan plan);
  QWidget* buildGenerateRow();

  // The generate button, the result cards and their production details.
  QWidget* buildGenerateButton();
  QWidget* buildResultCard(const VideoGenerationResult& result, int index, bool desktop);
  QList<VideoGenerationResult> shownResults() const;
  bool anyResultVisible() const;
  QWidget* buildProductionDetails();
  QWidget* buildJsonReport(char32_t glyph, const Json& report, const QString& title,
                           const std::optional<QString>& summary, const QString& name);
  QWidget* buildExpandable(const QString& name, const QString& title, const std::optional<QString>& summary,
                           char32_t glyph, QWidget* body);

  VideoCreationPageConfig config_;
  std::unique_ptr<UrlLauncher> ownLauncher_;
  UrlLauncher* urlLauncher_ = nullptr;

  // The page's state, in the order of its fields.
  bool settingsCollapsed_ = false;
  double settingsPanelWidth_ = 430.0;
  bool resetting_ = false;
  bool loading_ = false;
  bool uploading_ = false;
  bool analyzing_ = false;
  bool generating_ = false;
  bool finishing_ = false;
  int requestSerial_ = 0;
  std::optional<VideoWorkspaceAccess> access_;
  std::optional<VideoEffectTemplate> selectedEffectTemplate_;
  QList<VideoEffectTemplate> effectTemplates_;
  bool effectTemplatesLoading_ = false;
  bool effectTemplatesFailed_ = false;
  std::optional<QString> effectPrompt_;  // the user's edit of the template prompt
  QStringList effectTextLines_;
  // The template prompt's loading: pending, then the prompt or none; a new token drops older answers.
  bool effectPromptPending_ = false;
  bool effectPromptRequested_ = false;
  std::optional<QString> loadedEffectPrompt_;
  quint64 effectPromptToken_ = 0;
  bool generateAudio_ = false;
  // Grows with each catalog taken, so the parts made from it know to look again.
  int catalogRevision_ = 0;
  QList<VideoModelInfo> videoModels_;
  QList<video::ImageModelInfo> frameModels_;
  std::optional<VideoModelInfo> selectedVideoModel_;
  std::optional<video::ImageModelInfo> selectedFrameModel_;
  Json parameters_ = Json::object();
  std::optional<QString> previewUrl_;
  // The open image preview's "Use as product image", kept enabled as the page allows.
  QPointer<QPushButton> imagePreviewUse_;
  std::optional<UploadedProductImage> productImage_;
  std::optional<ProductVideoBriefResult> briefResult_;
  QList<VideoGenerationJob> historyJobs_;
  QList<VideoArtifact> recentArtifacts_;
  std::optional<QString> historyNextCursor_;
  bool historyHasMore_ = false;
  std::optional<QString> artifactsNextCursor_;
  bool artifactsHasMore_ = false;
  QList<VideoArtifact> galleryImages_;
  std::optional<QString> galleryNextCursor_;
  bool galleryHasMore_ = false;
  std::optional<VideoGenerationResult> result_;
  QList<VideoGenerationResult> results_;
  std::optional<ProductKeyframe> firstKeyframe_;
  std::optional<ProductKeyframe> lastKeyframe_;
  std::optional<QString> keyframeSignature_;
  std::optional<Json> overlaySafetyReport_;
  std::optional<Json> audioReport_;
  std::optional<VideoAdvertisingPlan> advertisingPlan_;
  std::optional<QString> videoPrompt_;
  std::optional<PendingVideoGeneration> activeGeneration_;
  std::optional<QString> jobId_;
  std::optional<QString> error_;
  std::optional<QString> keyframeError_;
  QString keyframeStatus_ = QStringLiteral("idle");
  QString audioProfileId_ = QStringLiteral("auto");
  int colorPaletteIndex_ = 0;
  int targetAudienceIndex_ = 0;
  int environmentIndex_ = 0;
  int adConceptIndex_ = 0;
  bool subtitlesEdited_ = false;
  bool textOverlaysEdited_ = false;
  std::optional<PickedProductImage> pickedImage_;
  QImage pickedPreview_;  // decoded once from the picked bytes, off the UI thread
  bool preparingImage_ = false;  // a picked photo is being decoded
  // Every image choice takes a new token; an analysis applies only while its token is current.
  quint64 imageToken_ = 0;
  QList<VideoTextOverlayDraft> textOverlayDrafts_;

  // The page's text editors: they outlive every rebuild, as the state's text controllers do.
  QPointer<QLineEdit> productNameEdit_;
  QPointer<QPlainTextEdit> sellingPointsEdit_;
  QPointer<QLineEdit> brandStyleEdit_;
  QPointer<QPlainTextEdit> directionEdit_;
  QPointer<QPlainTextEdit> motionEdit_;
  QPointer<QPlainTextEdit> colorPaletteCustomEdit_;
  QPointer<QPlainTextEdit> targetAudienceCustomEdit_;
  QPointer<QPlainTextEdit> environmentCustomEdit_;
  QPointer<QPlainTextEdit> adConceptCustomEdit_;
  QList<QPointer<QPlainTextEdit>> subtitleLines_;
  // The rows' overlay controls of the current build, refreshed in place while typing.
  QList<QPointer<QCheckBox>> overlaySwitches_;
  QList<QPointer<QLabel>> overlayTexts_;
  QPointer<QWidget> subtitleBox_;
  QPointer<KeyedRows> subtitleRows_;
  bool reportsConnected_ = false;

  // The draft.
  bool draftRestoreStarted_ = false;
  std::optional<QString> draftScope_;  // the scope the restore read; saves keep to it
  QTimer* draftSaveTimer_ = nullptr;
  int draftSavesInFlight_ = 0;

  // The widgets.
  AppBar* appBar_ = nullptr;
  QWidget* historyButton_ = nullptr;
  // The embedded history outlives the rebuilds, as its pages must.
  QPointer<VideoHistorySheet> embeddedHistory_;
  int historyGeneration_ = 0;
  QWidget* host_ = nullptr;
  QVBoxLayout* hostLayout_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QWidget> settingsPanel_;
  // The layout the content was made for, and its parts.
  QString contentMode_;
  QList<QPointer<video::Section>> sections_;
  QPointer<QWidget> resultsBox_;
  KeyedRows* resultRows_ = nullptr;
  bool resultsDesktop_ = false;
  // Shown texts of the content updated in place.
  QList<QPointer<QPushButton>> stepChips_;
  QPointer<QLabel> footerSeconds_;
  QPointer<QLabel> currentModel_;
  QPointer<QPushButton> resetButton_;
  QPointer<QToolButton> settingsToggle_;
  RefreshShortcut* refresh_ = nullptr;
  bool desktopShown_ = false;
  bool built_ = false;
  // The string table the shown content was made with: a page made before it is placed under
  // the app's strings makes its content again once it is.
  const AppStrings* contentStrings_ = nullptr;
  // The advanced section stays open across rebuilds once opened.
  bool advancedExpanded_ = false;
  // The expandable sections of the result cards left open, by name.
  QSet<QString> openSections_;
  // Scroll offsets of the named scroll areas, kept across rebuilds.
  QHash<QString, int> scrollOffsets_;
};

}  // namespace vorlix
