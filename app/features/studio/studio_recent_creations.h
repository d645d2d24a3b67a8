#pragma once
// The studio hub's recent creations: story projects and canvases merged into one list, newest
// first, six to a page. The hub hands over the first server page of each kind; further server
// pages are fetched only when Next asks for items the loaded ones cannot fill.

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

#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_service.h"

namespace vorlix {

class AppStrings;
class Clock;
class HistoryPaginationBar;
class StudioDesktopRecent;

namespace studio_hub_detail {

// One entry of the merged list: exactly one of project and canvas is set.
struct CreationListItem {
  std::optional<StudioProject> project;
  std::optional<StudioCanvas> canvas;
  std::optional<QDateTime> updatedAt;

  static CreationListItem ofProject(const StudioProject& project);
  static CreationListItem ofCanvas(const StudioCanvas& canvas);
};

// Canvases, then projects, sorted newest first (stable: equal times keep that order; no time
// counts as the epoch).
QList<CreationListItem> sortedCreations(const QList<StudioProject>& projects, const QList<StudioCanvas>& canvases);
QString projectStageLabel(const AppStrings& s, const QString& stageKey);
// Relative to `now`: just now, whole hours 1..23, else the short date in `locale`.
QString updatedLabel(const AppStrings& s, const std::optional<QDateTime>& time, const QDateTime& now,
                     const QLocale& locale);
QString historyError(const AppStrings& s, const std::exception_ptr& error);
QString canvasTemplateTitle(const AppStrings& s, StudioCanvasTemplate kind);
QString canvasTemplateDescription(const AppStrings& s, StudioCanvasTemplate kind);
QString canvasTemplateDefaultName(const AppStrings& s, StudioCanvasTemplate kind);

// What the hub hands the list.
struct RecentCreationsActions {
  // Reloads the hub and yields its workspace afterwards (none when there is none).
  std::function<QCoro::Task<std::optional<StudioWorkspace>>()> refresh;
  std::function<void()> create;
  std::function<void(StudioProject)> openProject;
  std::function<void(StudioCanvas)> openCanvas;
  std::function<QCoro::Task<bool>(StudioProject)> confirmProjectDeletion;
  std::function<QCoro::Task<bool>(StudioCanvas)> confirmCanvasDeletion;
};

// The list. In the desktop form it follows every new workspace the hub passes (setWorkspace);
// the compact form keeps its own state and refreshes once after it is first shown.
class StudioRecentCreations : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPageSize = 6;

  StudioRecentCreations(bool desktop, StudioService& service, StudioWorkspace workspace,
                        RecentCreationsActions actions, const Clock* clock = nullptr, QWidget* parent = nullptr);
  ~StudioRecentCreations() override;

  // The hub's new workspace (a reload, creation or deletion): page 1, no error, Next-fetched
  // items dropped, a running fetch ignored. The compact form ignores it.
  void setWorkspace(StudioWorkspace workspace);

  int pageIndex() const { return pageIndex_; }
  bool isLoading() const { return loading_; }
  const std::optional<QString>& error() const { return error_; }
  QList<CreationListItem> items() const;
  QList<CreationListItem> visibleItems() const;
  bool hasMorePages() const;

  QCoro::Task<void> nextPage();
  QCoro::Task<void> refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyWorkspace(const StudioWorkspace& workspace);
  void rebuild();
  // The desktop section, made once: cards kept by key and updated in place.
  void updateDesktop();
  QWidget* makeCard(const CreationListItem& item, QWidget* parent);
  void updateCard(QWidget* card, const CreationListItem& item);
  std::optional<CreationListItem> itemFor(const QString& key) const;
  static QString keyOf(const CreationListItem& item);
  QWidget* card(const QString& key, char32_t glyph, const QString& title, const QString& subtitle,
                std::function<void()> onOpen, const QString& deleteKey, const QString& deleteTip,
                std::function<void()> onDelete, QWidget* parent);
  QCoro::Task<void> deleteProject(StudioProject project);
  QCoro::Task<void> deleteCanvas(StudioCanvas canvas);
  void fitPage();

  bool desktop_;
  StudioService& service_;
  RecentCreationsActions actions_;
  const Clock* clock_;

  QList<StudioProject> projects_;
  QList<StudioCanvas> canvases_;
  std::optional<QString> projectCursor_;
  std::optional<QString> canvasCursor_;
  int pageIndex_ = 0;
  bool loading_ = false;
  int generation_ = 0;
  std::optional<QString> error_;
  bool refreshedOnce_ = false;
  bool compactExpanded_ = true;

  QPointer<QWidget> view_;
  QPointer<StudioDesktopRecent> recent_;
  QHash<QString, QPointer<QWidget>> cards_;
  QPointer<QWidget> errorView_;
  QString errorShown_;
  QPointer<HistoryPaginationBar> bar_;
};

}  // namespace studio_hub_detail

}  // namespace vorlix
