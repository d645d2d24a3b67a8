#pragma once
// The working area of a story project's assets, storyboard and film stages: the stage's
// section cards over the workflow state, one action at a time with a progress bar, the error
// card with Reload, and the button that continues to the next stage.

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/studio/studio_record_editor.h"
#include "app/features/studio/studio_story_workflow_state.h"

class QVBoxLayout;

namespace vorlix {

class FileDialogs;
class UrlLauncher;

class StudioStoryWorkflowPanel : public QWidget {
  Q_OBJECT

 public:
  using Continue = std::function<QCoro::Task<void>()>;

  // `onContinue` may be empty (the film stage has none). `launcher` null: the system's.
  // `workflow` must outlive the panel.
  StudioStoryWorkflowPanel(StudioProject project, QString stage, StudioWorkflowService& workflow,
                           std::function<void(bool)> onBusyChanged, Continue onContinue,
                           std::function<void(bool)> onDirtyChanged,
                           std::chrono::milliseconds pollInterval = StudioStoryWorkflowState::kPollInterval,
                           UrlLauncher* launcher = nullptr, FileDialogs* dialogs = nullptr,
                           QWidget* parent = nullptr);
  ~StudioStoryWorkflowPanel() override;

  // The page rebuilt the panel: a new project id, stage or service reloads; the same ones
  // change nothing.
  void setParameters(StudioProject project, QString stage, StudioWorkflowService& workflow);

  StudioStoryWorkflowState& state() { return *state_; }
  const StudioStoryWorkflowState& state() const { return *state_; }

  // The record editor over the panel with the editing flag set; the edited copy or nothing.
  QCoro::Task<std::optional<Json>> edit(QString title, Json record, QList<StudioEditField> fields,
                                        QList<StudioEditRows> rows = {});
  // Opens an http or https link outside the app, else fails with "Unable to open preview".
  void openUrl(const QString& url);
  // The model choice: "" for automatic, a model's "name", or nothing when closed.
  QCoro::Task<std::optional<QString>> pickModel(Json models);

  // The film's file flows (run inside the state's run()).
  QCoro::Task<void> exportBytes(QByteArray bytes, QString name);
  QCoro::Task<void> exportInterchange(QString format);
  QCoro::Task<void> downloadFilm(Json output);
  QCoro::Task<void> importOtio();

  // The storyboard's editors: a group with its microshot rows, one microshot's dialogue.
  static QList<StudioEditField> groupFields();
  static QList<StudioEditRows> microshotRows();
  static QList<StudioEditField> dialogueFields();
  static QList<StudioEditRows> dialogueRows();

  // The storyboard's flows (run inside the state's run()).
  QCoro::Task<void> editGroup(Json group);
  QCoro::Task<void> editBindings(Json group);
  QCoro::Task<void> editAudioPolicy(Json group);
  QCoro::Task<void> chooseModel();
  QCoro::Task<void> produceGroup(Json group);
  // The cost confirmation: true only when the user starts production.
  QCoro::Task<bool> confirmProduction(Json preflight);

  // The clip schemas of the film's editors.
  static QList<StudioEditField> clipFields();
  static QList<StudioEditField> captionFields();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QString t(const QString& zh, const QString& en) const { return state_->t(zh, en); }
  void rebuild();
  QWidget* section(const QString& title, const QList<QWidget*>& views);
  QWidget* button(const QString& label, StudioStoryWorkflowState::Action action, bool enabled = true,
                  const QString& key = {});
  QList<QWidget*> film();
  QList<QWidget*> storyboard();
  QWidget* groupCard(const Json& group);
  // The bindings dialog's add: reads the asset's candidates into the working list.
  struct BindingDraft;
  QCoro::Task<void> addBinding(std::shared_ptr<BindingDraft> draft);
  QWidget* trackCard(const Json& track, bool stale);
  QCoro::Task<void> editClip(Json track, Json clip);
  QCoro::Task<void> editCaption(Json track, Json clip);

  std::unique_ptr<StudioStoryWorkflowState> state_;
  Continue onContinue_;
  UrlLauncher* launcher_;
  FileDialogs* dialogs_;
  QVBoxLayout* layout_ = nullptr;
  QPointer<QWidget> content_;
};

}  // namespace vorlix
