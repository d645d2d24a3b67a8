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
#include "app/core/widgets/device_image_selector.h"
#include "app/features/studio/studio_record_editor.h"
#include "app/features/studio/studio_story_workflow_state.h"
#include "app/features/studio/studio_view_nodes.h"

class QFrame;
class QPushButton;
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
  // `title` is (Chinese, English): the editor shows it in the language in force and follows a switch.
  QCoro::Task<std::optional<Json>> edit(std::pair<QString, QString> title, Json record, QList<StudioEditField> fields,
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

  // ---- assets (story_workflow_assets_section.cpp) ----
  // The asset-definition and visual-style schemas of their editors.
  static QList<StudioEditField> assetFields();
  static QList<StudioEditField> visualStyleFields();
  // The picker of Import reference visual (empty: the desktop file dialog).
  void setImageSelector(ImageSelector selector) { imageSelector_ = std::move(selector); }
  // The image-model policy chosen in this panel: null until a choice, then its id.
  const Json& generationPolicyId() const { return generationPolicyId_; }
  // The assets' flows (run inside the state's run()).
  QCoro::Task<void> generateMissingVisuals();
  QCoro::Task<void> editVisualStyle();
  QCoro::Task<void> chooseStylePreset();
  QCoro::Task<void> generateStylePreview();
  QCoro::Task<void> chooseImageModel();
  QCoro::Task<void> removeAsset(Json asset);
  QCoro::Task<void> editAssetDefinition(Json asset);
  QCoro::Task<void> generateVisual(Json asset);
  QCoro::Task<void> importVisual(Json asset);
  QCoro::Task<void> importLibraryVisual(Json asset);
  QCoro::Task<void> chooseVoice(Json asset);
  QCoro::Task<void> audition(QString voiceProfileId);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString t(const QString& zh, const QString& en) const { return state_->t(zh, en); }
  // Brings the shown widgets in step with the state: the panel's own parts and every stage are
  // updated in place.
  void rebuild();
  void updateStage();
  QWidget* section(const QString& title, const QList<QWidget*>& views);
  // A section card with its heading and report button; `card` when given is the one to fill.
  QFrame* sectionCard(const QString& title, QFrame* card = nullptr);
  // A button's label, and enabled when `enabled` and no action or write is running.
  void setAction(QPushButton* b, const QString& label, bool enabled);
  QWidget* button(const QString& label, StudioStoryWorkflowState::Action action, bool enabled = true,
                  const QString& key = {});
  // The same button as a node of the assets and storyboard stages.
  StudioViewNode actionNode(const QString& label, StudioStoryWorkflowState::Action action, bool enabled = true,
                            const QString& key = {});
  struct FilmViews;
  void updateFilm();
  void updateFilmMain(FilmViews& f);
  void updateTracks(FilmViews& f);
  void updateRenderJobs(FilmViews& f);
  void updateOutputs(FilmViews& f);
  void updateExchange(FilmViews& f);
  QList<StudioViewNode> storyboard();
  StudioViewNode groupCard(const Json& group);
  // The bindings dialog's add: reads the asset's candidates into the working list.
  struct BindingDraft;
  QCoro::Task<void> addBinding(std::shared_ptr<BindingDraft> draft);
  QWidget* makeTrackCard(const QString& key);
  void updateTrackCard(QWidget* card, const Json& track, bool stale);
  // The track and the clip of the timeline being edited now, or null.
  Json currentTrack(const QString& trackKey) const;
  Json currentClip(const QString& trackKey, const QString& clipKey) const;
  QCoro::Task<void> editClip(Json track, Json clip);
  QCoro::Task<void> editCaption(Json track, Json clip);
  // ---- assets ----
  QList<StudioViewNode> assets();
  StudioViewNode assetCard(const Json& asset);
  // Adopts a new visual-bible revision made over `expectedId`.
  QCoro::Task<void> reviseVisualBible(Json content, Json bindings, Json expectedId);
  // A dialog of one select field: the chosen value, or nothing on Cancel.
  struct SelectOption;
  QCoro::Task<std::optional<QString>> selectOne(QString name, QString title, QString fieldLabel, QString adoptLabel,
                                                QList<SelectOption> options);
  struct LibraryDraft;
  QCoro::Task<void> loadLibraryPage(std::shared_ptr<LibraryDraft> draft);
  QCoro::Task<void> loadMoreLibrary(std::shared_ptr<LibraryDraft> draft);
  QCoro::Task<bool> confirmRemoval();

  std::unique_ptr<StudioStoryWorkflowState> state_;
  Continue onContinue_;
  UrlLauncher* launcher_;
  FileDialogs* dialogs_;
  QVBoxLayout* layout_ = nullptr;
  // The panel's parts, made once: the error card (while there is an error), the spinner, the
  // stage, the progress bar and the Continue row (once loaded).
  QPointer<QWidget> errorCard_;
  QWidget* spinner_ = nullptr;
  QWidget* stage_ = nullptr;
  QWidget* progress_ = nullptr;
  QPointer<QWidget> continueRow_;
  // The assets and storyboard content, kept by key across changes.
  QPointer<StudioNodeBox> content_;
  std::unique_ptr<FilmViews> film_;
  // Assets: kept for the panel's life, across reloads.
  Json generationPolicyId_ = nullptr;
  ImageSelector imageSelector_;
};

}  // namespace vorlix
