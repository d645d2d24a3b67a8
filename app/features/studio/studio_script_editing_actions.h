#pragma once
// The row of editing actions under the script stage: edit the story plan, the full story and
// the scenes by hand, revise one scene with AI, and generate a new direction from the
// suggested candidate. Every action reads the story workspace afresh and names the revision it
// was based on.

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/studio/studio_record_editor.h"
#include "app/features/studio/studio_workflow_service.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vorlix {

class StudioScriptEditingActions : public QWidget {
  Q_OBJECT

 public:
  using Changed = std::function<QCoro::Task<void>()>;

  // `workflow` must outlive the view.
  StudioScriptEditingActions(QString projectId, StudioWorkflowService& workflow, Changed onChanged,
                             std::function<void(bool)> onBusyChanged, std::optional<QString> baseCandidateId,
                             std::optional<QString> model, QWidget* parent = nullptr);

  // The page's suggested candidate and story model changed.
  void setChoices(std::optional<QString> baseCandidateId, std::optional<QString> model);

  bool busy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }

  QStringList path(const QStringList& segments) const;
  QCoro::Task<void> run(std::function<QCoro::Task<void>()> action);
  QCoro::Task<void> editRevision(QString documentType, QList<StudioEditField> fields, QList<StudioEditRows> rows,
                                 QString title);
  QCoro::Task<void> editScenes(bool ai = false);
  QCoro::Task<void> newDirection();

  static QList<StudioEditField> planFields();
  static QList<StudioEditRows> planRows();
  static QList<StudioEditField> fullStoryFields();
  static QList<StudioEditField> sceneFields();
  static QList<StudioEditRows> sceneRows();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString t(const char* zh, const char* en) const;
  QCoro::Task<Json> load();
  QCoro::Task<std::optional<QString>> chooseScene(Json scenes);
  // Updates the widgets made once: texts, enabled, the error line and the progress bar.
  void rebuild();
  void makeWidgets();

  QString projectId_;
  StudioWorkflowService& workflow_;
  Changed onChanged_;
  std::function<void(bool)> onBusyChanged_;
  std::optional<QString> baseCandidateId_;
  std::optional<QString> model_;
  bool busy_ = false;
  std::optional<QString> error_;
  QVBoxLayout* layout_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QList<QAbstractButton*> buttons_;
  QWidget* newDirection_ = nullptr;
  QWidget* progress_ = nullptr;
};

}  // namespace vorlix
