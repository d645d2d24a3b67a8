#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_service.h"

class QToolButton;

namespace vorlix {

class AppStrings;
class AuthSessionController;
class Clock;
class TovaroService;
class StudioDesktopFeatured;
class StudioDesktopHome;
class StudioDesktopModeCard;

namespace studio_hub_detail {
class StudioRecentCreations;
class CreationDialog;

// What the creation dialog closed with: a new project or a new canvas, never both.
struct CreatedStudioItem {
  std::optional<StudioProject> project;
  std::optional<StudioCanvas> canvas;
};

// The text a failure shows: the balance-required message for billing, a request failure's
// message, else the error's text without a leading "Exception: ".
QString friendlyError(const AppStrings& s, const std::exception_ptr& error);
}  // namespace studio_hub_detail

// The pages the hub opens, filled by the app as they exist; an empty one opens nothing (and an
// empty Tovaro builder leaves the short-drama card out).
struct StudioPageBuilders {
  std::function<QWidget*(StudioProject, StudioService&)> storyPage;
  std::function<QWidget*(StudioCanvas, StudioService&)> canvasEditor;
  std::function<QWidget*(TovaroService&, AuthSessionController&)> tovaroProjects;
};

struct StudioPageOptions {
  StudioPageBuilders builders;
  // Where the update times of the recent creations are measured from; the system clock when null.
  const Clock* clock = nullptr;
};

// Control keys the tests and other studio pages rely on.
struct StudioPageKeys {
  static QString project(const QString& id) { return QStringLiteral("studio-project-") + id; }
  static QString canvas(const QString& id) { return QStringLiteral("studio-canvas-") + id; }
};

// The story studio's entry page: for a signed-in user whose plan includes the studio it loads
// the creation modes and the first page of projects and canvases of the current account scope,
// offers new story projects and canvases, opens and deletes recent creations and enters the
// short-drama studio. Results that arrive after the scope, the load generation or the studio
// access changed are dropped.
class StudioPage : public QWidget {
  Q_OBJECT

 public:
  // An empty `openPlan` leaves the access state's plan button out.
  StudioPage(AuthSessionController& session, StudioService& service, TovaroService& tovaro,
             std::function<void()> openSignIn, std::function<void()> openPlan, StudioPageOptions options = {},
             QWidget* parent = nullptr);
  ~StudioPage() override;

  // The user id and the organisation id, each none when absent.
  using Scope = std::pair<std::optional<QString>, std::optional<QString>>;

  const std::optional<StudioWorkspace>& workspace() const { return workspace_; }
  bool isLoading() const { return loading_; }
  const std::optional<QString>& error() const { return error_; }
  bool isStudioAccessible() const;

  QCoro::Task<void> load();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  friend class studio_hub_detail::CreationDialog;

  Scope scope() const;
  void handleSessionChange();
  void updateView();
  void rebuildBody();
  QWidget* buildBody(QWidget* parent);
  // The texts of the body shown and its inline error, in place: a language switch or a new error
  // changes them without making the view again.
  void updateBody();
  QWidget* withTovaroEntry(QWidget* errorState, QWidget* parent);
  QWidget* tovaroEntry(QWidget* parent);
  studio_hub_detail::StudioRecentCreations* recentCreations();

  QCoro::Task<void> showCreationDialog(std::optional<StudioCanvasTemplate> templateKind);
  QCoro::Task<void> chooseCanvasTemplate();
  QCoro::Task<void> submitCreation(QPointer<studio_hub_detail::CreationDialog> dialog,
                                   std::optional<StudioCanvasTemplate> templateKind,
                                   std::shared_ptr<studio_hub_detail::CreatedStudioItem> created);
  void openProject(StudioProject project);
  void openCanvas(StudioCanvas canvas);
  QCoro::Task<void> openAndReload(QWidget* page);
  QCoro::Task<bool> confirmProjectDeletion(StudioProject project);
  QCoro::Task<bool> confirmCanvasDeletion(StudioCanvas canvas);
  QCoro::Task<std::optional<StudioWorkspace>> refreshForList();
  void openTovaro();
  void prependProject(const StudioProject& project);
  void prependCanvas(const StudioCanvas& canvas);
  void setWorkspace(std::optional<StudioWorkspace> workspace);
  void showErrorSnack(const QString& message);

  AuthSessionController& session_;
  StudioService& service_;
  TovaroService& tovaro_;
  std::function<void()> openSignIn_;
  std::function<void()> openPlan_;
  StudioPageOptions options_;

  std::optional<StudioWorkspace> workspace_;
  // Raised each time the workspace is replaced, so the list sees a new workspace.
  int workspaceVersion_ = 0;
  bool loading_ = false;
  std::optional<QString> error_;
  std::optional<Scope> loadedScope_;
  std::optional<Scope> loadingScope_;
  int loadGeneration_ = 0;

  QToolButton* refreshButton_ = nullptr;
  QWidget* bodyHost_ = nullptr;
  QPointer<QWidget> body_;
  QString bodySignature_;
  // The parts of the body whose texts follow the language and the error.
  QPointer<StudioDesktopHome> home_;
  QPointer<StudioDesktopModeCard> storyCard_;
  QPointer<StudioDesktopModeCard> canvasCard_;
  QPointer<StudioDesktopFeatured> featured_;
  QPointer<QWidget> stateView_;
  QPointer<studio_hub_detail::StudioRecentCreations> recent_;
  std::optional<QString> recentOrg_;
  int recentVersion_ = -1;
};

}  // namespace vorlix
