#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/video/video_models.h"

class QLineEdit;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AuthSessionController;
class RefreshShortcut;
class UrlLauncher;
class VideoService;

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
};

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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class VideoSettingsPanelHandle;

  bool isSignedIn() const;
  bool isAccessAllowed() const { return access_ && access_->allowed(); }
  // Whether a product image was chosen (a restored or uploaded one counts).
  bool imageChosen() const { return productImage_.has_value() || previewUrl_.has_value(); }
  QCoro::Task<void> refreshCompact();
  QString friendlyError(const std::exception_ptr& error) const;
  void rebuild();
  void rebuildForWidth();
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
  QWidget* buildReadOnlyNotice();
  QString desktopStatusText() const;
  void applyPanelWidth();
  void dragPanel(double dx);

  void selectModel(const QString& id);
  void selectFrameModel(const QString& id);
  void setDuration(int seconds);
  void setParameter(const QString& name, std::optional<Json> value);
  // Where the page's draft saving joins; nothing is kept yet.
  void scheduleDraftSave() {}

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
  bool generateAudio_ = false;
  QList<VideoModelInfo> videoModels_;
  QList<video::ImageModelInfo> frameModels_;
  std::optional<VideoModelInfo> selectedVideoModel_;
  std::optional<video::ImageModelInfo> selectedFrameModel_;
  Json parameters_ = Json::object();
  std::optional<QString> previewUrl_;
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
  bool activeGeneration_ = false;  // a pending generation is kept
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

  // The widgets.
  AppBar* appBar_ = nullptr;
  QWidget* host_ = nullptr;
  QVBoxLayout* hostLayout_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QWidget> settingsPanel_;
  RefreshShortcut* refresh_ = nullptr;
  bool desktopShown_ = false;
  bool built_ = false;
  // The advanced section stays open across rebuilds once opened.
  bool advancedExpanded_ = false;
  // Scroll offsets of the named scroll areas, kept across rebuilds.
  QHash<QString, int> scrollOffsets_;
};

}  // namespace vorlix
