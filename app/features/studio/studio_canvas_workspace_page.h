#pragma once
// The page of one creative canvas: a local working copy of its graph (text nodes, arrows
// between them) that the user edits, drags, pans and zooms, written back whole on Save against
// the canvas's lock version. Nothing is kept on the machine: leaving with unsaved changes asks.

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "app/features/studio/studio_models.h"
#include "app/platform/navigator.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class StudioService;

// What the node editor closed with.
struct CanvasNodeEditResult {
  QString title;
  QString content;
  bool remove = false;
};

class StudioCanvasWorkspacePage : public QWidget, public PopPolicy {
  Q_OBJECT

 public:
  // `service` must outlive the page. Starts loading.
  StudioCanvasWorkspacePage(StudioCanvas canvas, StudioService& service, QWidget* parent = nullptr);
  ~StudioCanvasWorkspacePage() override;

  bool mayPop() const override { return !dirty_; }
  void popRefused() override;

  const std::optional<StudioCanvasGraph>& graph() const { return graph_; }
  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  bool dirty() const { return dirty_; }
  const std::optional<QString>& error() const { return error_; }
  StudioDesktopCanvasViewport* viewport() const { return viewport_; }
  StudioDesktopCanvasLayout* canvasLayout() const { return layout_; }

  QCoro::Task<void> load();
  QCoro::Task<void> save();
  void addTextNode();
  QCoro::Task<void> editNode(StudioCanvasNode node);
  QCoro::Task<void> deleteNode(StudioCanvasNode node);
  void moveNode(const QString& id, QPointF delta);
  QCoro::Task<void> addEdge();
  QCoro::Task<void> confirmPop();
  // The banner's Reload: with unsaved changes it asks before they give way to the server's.
  QCoro::Task<void> reloadAsking();
  ContentReportTarget reportTarget() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString copy(const char* zh, const char* en) const;
  // The language shown is Chinese.
  bool zh() const;
  // The bar's tooltips in the language in force.
  void retranslate();
  QString message(std::exception_ptr error) const;
  void replaceNodes(QList<StudioCanvasNode> nodes);
  void replaceGraph(StudioCanvasGraph graph);
  void rebuild();
  QWidget* buildBody();

  StudioCanvas canvas_;
  StudioService& service_;
  std::optional<StudioCanvasGraph> graph_;
  bool loading_ = true;
  bool saving_ = false;
  bool dirty_ = false;
  std::optional<QString> error_;
  // Raised by every local change, so a save's reply knows whether it still describes the copy.
  quint64 changes_ = 0;

  QLabel* title_ = nullptr;
  QLabel* state_ = nullptr;
  QWidget* report_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* addText_ = nullptr;
  QToolButton* addEdge_ = nullptr;
  QToolButton* save_ = nullptr;
  QWidget* saveProgress_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QWidget> body_;
  QString bodyKind_;
  QPointer<QWidget> banner_;
  QPointer<QLabel> bannerText_;
  QPointer<QLabel> footerCount_;
  QPointer<StudioDesktopCanvasViewport> viewport_;
  QPointer<StudioDesktopCanvasLayout> layout_;
};

}  // namespace vorlix
