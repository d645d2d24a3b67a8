#pragma once
// The video history: the account's video jobs and media files, six a page, each list with its
// own stack of loaded pages on top of the page's first pages. Shown in a modal ("Recent
// videos", finished videos only) or embedded in the desktop result column (videos and images,
// after the current video block).

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/features/video/video_models.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppStrings;
class CollapsibleHistoryHeader;
class HistoryPaginationBar;
class KeyedRows;
class VideoService;

namespace video {

// The report target of a history job: surface "video_history", the job id, and its prompt,
// model and status.
ContentReportTarget videoJobReportTarget(const VideoGenerationJob& job);
// Local "yyyy-MM-dd HH:mm" with the year unpadded; empty without a date.
QString formatDate(const std::optional<QDateTime>& value);
// The message of a request failure, else the generic video failure text.
QString historyError(const std::exception_ptr& error, const AppStrings& strings);

}  // namespace video

struct VideoHistorySheetCallbacks {
  std::function<void(VideoGenerationJob)> onOpenJob;
  std::function<QCoro::Task<bool>(VideoGenerationJob)> onDeleteJob;
  std::function<void(VideoArtifact)> onOpenArtifact;
  std::function<void(VideoArtifact)> onDownloadArtifact;
};

class VideoHistorySheet : public QWidget {
  Q_OBJECT

 public:
  // Without `embedded` the sheet is the modal one: its own title bar, videos only, and a
  // refresh after it is first shown.
  VideoHistorySheet(VideoService& service, VideoHistoryPage firstJobPage, MediaArtifactPage firstArtifactPage,
                    std::optional<QString> activeJobId, VideoHistorySheetCallbacks callbacks, bool embedded,
                    QWidget* parent = nullptr);

  // The embedded sheet follows the page: a new generation of the page's first pages restarts
  // both stacks; the leading block is shown first.
  void updateInputs(VideoHistoryPage firstJobPage, MediaArtifactPage firstArtifactPage, int generation,
                    std::optional<QString> activeJobId);
  void setLeading(QWidget* leading);

  bool isEmbedded() const { return embedded_; }
  int jobPageIndex() const { return jobPageIndex_; }
  int artifactPageIndex() const { return artifactPageIndex_; }
  int jobPageCount() const { return int(jobPages_.size()); }
  int artifactPageCount() const { return int(artifactPages_.size()); }
  bool isRefreshing() const { return refreshing_; }
  bool isLoadingMoreJobs() const { return loadingMoreJobs_; }
  bool isLoadingMoreArtifacts() const { return loadingMoreArtifacts_; }
  const QString& artifactSource() const { return artifactSource_; }
  const QString& artifactViewMode() const { return artifactViewMode_; }
  const std::optional<QString>& errorText() const { return errorText_; }
  const VideoHistoryPage& jobPage() const { return jobPages_[jobPageIndex_]; }
  const MediaArtifactPage& artifactPage() const { return artifactPages_[artifactPageIndex_]; }

  void setArtifactSource(const QString& source);
  void setArtifactViewMode(const QString& mode);
  QCoro::Task<void> refresh();
  QCoro::Task<void> nextJobPage();
  QCoro::Task<void> nextArtifactPage();
  void previousJobPage();
  void previousArtifactPage();
  QCoro::Task<void> deleteJob(VideoGenerationJob job);

  // The files this placement lists: videos, and images too when embedded.
  MediaArtifactPage galleryArtifacts(const MediaArtifactPage& page) const;

 signals:
  // After every repaint.
  void changed();
  void refreshFinished();
  void pageLoadFinished();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setPages(const VideoHistoryPage& jobs, const MediaArtifactPage& artifacts);
  // The sheet's widgets, made once; then every change updates them in place.
  void buildView();
  void updateView();
  QWidget* buildGalleryControls();
  void updateGalleryControls();
  QWidget* makeJobRow(const VideoGenerationJob& job);
  void updateJobRow(QWidget* row, const VideoGenerationJob& job);
  QWidget* makeArtifactRow(const VideoArtifact& artifact);
  void updateArtifactRow(QWidget* row, const VideoArtifact& artifact);
  void syncArtifactCards(const QStringList& keys, const QHash<QString, VideoArtifact>& byKey);
  QWidget* makeArtifactCard(const VideoArtifact& artifact, bool compact);
  void updateArtifactCard(QWidget* card, const VideoArtifact& artifact, bool compact, int height);

  VideoService& service_;
  std::optional<QString> activeJobId_;
  VideoHistorySheetCallbacks callbacks_;
  bool embedded_;
  int generation_ = 0;
  bool started_ = false;
  QPointer<QWidget> leading_;

  QList<VideoHistoryPage> jobPages_;
  QList<MediaArtifactPage> artifactPages_;
  int jobPageIndex_ = 0;
  int artifactPageIndex_ = 0;
  bool jobsExpanded_ = true;
  bool artifactsExpanded_ = true;
  bool loadingMoreJobs_ = false;
  bool loadingMoreArtifacts_ = false;
  QString artifactSource_ = QStringLiteral("all");
  QString artifactViewMode_;
  bool refreshing_ = false;
  int pagesVersion_ = 0;
  std::optional<QString> errorText_;

  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> content_;
  QVBoxLayout* listColumn_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* errorCard_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* artifactSection_ = nullptr;
  QLabel* mediaTitle_ = nullptr;
  QToolButton* mediaRefresh_ = nullptr;
  CollapsibleHistoryHeader* artifactsHeader_ = nullptr;
  QWidget* artifactBody_ = nullptr;
  QHash<QString, QPushButton*> sourceChips_;
  QHash<QString, QToolButton*> viewButtons_;
  QLabel* artifactEmpty_ = nullptr;
  QWidget* artifactList_ = nullptr;
  KeyedRows* artifactRows_ = nullptr;
  QWidget* artifactGrid_ = nullptr;
  QGridLayout* gridLayout_ = nullptr;
  // The cards of the cards views, by view mode and file.
  QHash<QString, QPointer<QWidget>> cards_;
  HistoryPaginationBar* artifactPager_ = nullptr;
  QWidget* jobSection_ = nullptr;
  CollapsibleHistoryHeader* jobsHeader_ = nullptr;
  QWidget* jobBody_ = nullptr;
  KeyedRows* jobRows_ = nullptr;
  QLabel* jobsEmpty_ = nullptr;
  HistoryPaginationBar* jobPager_ = nullptr;
};

}  // namespace vorlix
