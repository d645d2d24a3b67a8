#include "app/features/studio/studio_story_workflow_panel.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/core/async/launch.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/app_dialog.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"
#include "app/platform/save_file_as.h"
#include "app/platform/url_launcher.h"

namespace vorlix {

namespace {

const QString kTag = QString::fromUtf8("[studio]");

const Json& member(const Json& map, const char* key) {
  static const Json none;
  if (!map.is_object()) return none;
  const auto it = map.find(key);
  return it == map.end() ? none : *it;
}

QString text(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

StudioEditField numberField(const char* key, const char* zh, const char* en) {
  StudioEditField field;
  field.key = QString::fromLatin1(key);
  field.zhLabel = QString::fromUtf8(zh);
  field.enLabel = QString::fromUtf8(en);
  field.numeric = true;
  return field;
}

QLabel* line(const QString& value, const QString& name = {}) {
  auto* label = new QLabel(value);
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A row of widgets at their natural width from the start edge.
QWidget* row(const QList<QWidget*>& widgets) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch(1);
  return holder;
}

}  // namespace

StudioStoryWorkflowPanel::StudioStoryWorkflowPanel(StudioProject project, QString stage, StudioWorkflowService& workflow,
                                                   std::function<void(bool)> onBusyChanged, Continue onContinue,
                                                   std::function<void(bool)> onDirtyChanged,
                                                   std::chrono::milliseconds pollInterval, UrlLauncher* launcher,
                                                   FileDialogs* dialogs, QWidget* parent)
    : QWidget(parent), onContinue_(std::move(onContinue)), launcher_(launcher), dialogs_(dialogs) {
  setObjectName(QString::fromUtf8("studio-workflow-") + stage);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  state_ = std::make_unique<StudioStoryWorkflowState>(std::move(project), std::move(stage), workflow, pollInterval);
  state_->setChinese(locale().language() == QLocale::Chinese);
  state_->onBusyChanged = std::move(onBusyChanged);
  state_->onDirtyChanged = std::move(onDirtyChanged);
  connect(state_.get(), &StudioStoryWorkflowState::changed, this, &StudioStoryWorkflowPanel::rebuild);
  rebuild();
}

StudioStoryWorkflowPanel::~StudioStoryWorkflowPanel() {
  // Loads still running drop their results; actions complete without telling the page.
  state_->onBusyChanged = nullptr;
  state_->onDirtyChanged = nullptr;
  disconnect(state_.get(), nullptr, this, nullptr);
  state_.reset();
}

void StudioStoryWorkflowPanel::setParameters(StudioProject project, QString stage, StudioWorkflowService& workflow) {
  state_->setParameters(std::move(project), std::move(stage), workflow);
}

void StudioStoryWorkflowPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    state_->setChinese(locale().language() == QLocale::Chinese);
    rebuild();
  }
  QWidget::changeEvent(event);
}

// ---- building ----

void StudioStoryWorkflowPanel::rebuild() {
  // The old content may hold the button whose press got us here: it goes later.
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  const StudioStoryWorkflowState& s = *state_;

  if (s.error()) {
    auto* card = new QFrame;
    card->setObjectName(QString::fromUtf8("studio-workflow-error"));
    card->setFrameShape(QFrame::StyledPanel);
    QPalette palette = card->palette();
    palette.setColor(QPalette::Window, QColor(0xF9, 0xDE, 0xDC));
    card->setPalette(palette);
    card->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(card);
    layout->addWidget(line(*s.error(), QString::fromUtf8("studio-workflow-error-text")), 1);
    auto* reload = new QPushButton(t(QString::fromUtf8("重新加载"), QString::fromUtf8("Reload")));
    reload->setObjectName(QString::fromUtf8("studio-workflow-reload"));
    reload->setFlat(true);
    reload->setEnabled(!s.busy());
    connect(reload, &QPushButton::clicked, this, [this] { launch(state_->load(false), kTag); });
    layout->addWidget(reload);
    column->addWidget(card);
  }

  if (s.loading()) {
    auto* spinner = new ProgressSpinner(32);
    spinner->setObjectName(QString::fromUtf8("studio-workflow-spinner"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
  } else if (s.stage() != QLatin1String("assets") && s.stage() != QLatin1String("storyboard")) {
    for (QWidget* view : film()) column->addWidget(view);
  }

  if (s.busy()) {
    auto* bar = new QProgressBar;
    bar->setObjectName(QString::fromUtf8("studio-workflow-progress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumHeight(4);
    column->addWidget(bar);
  }

  if (onContinue_ && !s.loading()) {
    auto* next = new QPushButton(s.stage() == QLatin1String("assets")
                                     ? t(QString::fromUtf8("继续分镜制作"), QString::fromUtf8("Continue to storyboard"))
                                     : t(QString::fromUtf8("继续成片"), QString::fromUtf8("Continue to film")));
    next->setObjectName(QString::fromUtf8("studio-workflow-continue"));
    next->setDefault(true);
    next->setEnabled(!s.busy() && !s.timelineDirty());
    connect(next, &QPushButton::clicked, this, [this] {
      if (onContinue_) launch(onContinue_(), kTag);
    });
    column->addWidget(row({next}));
  }
  column->addStretch(1);
  layout_->addWidget(content);
  content_ = content;
}

QWidget* StudioStoryWorkflowPanel::section(const QString& title, const QList<QWidget*>& views) {
  auto* card = new QFrame;
  card->setFrameShape(QFrame::StyledPanel);
  card->setProperty("studioSectionTitle", title);
  auto* layout = new QVBoxLayout(card);
  auto* header = new QHBoxLayout;
  auto* heading = line(title);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  heading->setFont(font);
  header->addWidget(heading, 1);
  QPointer<StudioStoryWorkflowPanel> self(this);
  auto* report = new ContentReportButton([self, title]() {
    return self ? self->state_->reportTarget(title) : ContentReportTarget(QString(), QString(), QString());
  });
  report->setObjectName(QString::fromUtf8("studio-workflow-report"));
  header->addWidget(report);
  layout->addLayout(header);
  for (QWidget* view : views) layout->addWidget(view);
  return card;
}

QWidget* StudioStoryWorkflowPanel::button(const QString& label, StudioStoryWorkflowState::Action action, bool enabled,
                                          const QString& key) {
  auto* b = new QPushButton(label);
  if (!key.isEmpty()) b->setObjectName(key);
  b->setEnabled(!state_->busy() && !state_->writePending() && enabled);
  connect(b, &QPushButton::clicked, this, [this, action = std::move(action)] { launch(state_->run(action), kTag); });
  return b;
}

// ---- dialogs and links ----

QCoro::Task<std::optional<Json>> StudioStoryWorkflowPanel::edit(QString title, Json record, QList<StudioEditField> fields,
                                                                QList<StudioEditRows> rows) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  StudioStoryWorkflowState* state = state_.get();
  state->beginEditing();
  std::optional<Json> result;
  try {
    result = co_await showStudioRecordEditor(this, std::move(fields), std::move(record), std::move(title), std::move(rows));
  } catch (...) {
    if (self) self->state_->endEditing();
    throw;
  }
  if (self) self->state_->endEditing();
  co_return result;
}

void StudioStoryWorkflowPanel::openUrl(const QString& url) {
  SystemUrlLauncher system;
  UrlLauncher& launcher = launcher_ ? *launcher_ : static_cast<UrlLauncher&>(system);
  if (!openWebLink(launcher, url)) {
    throw ApiRequestException(t(QString::fromUtf8("无法打开预览"), QString::fromUtf8("Unable to open preview")));
  }
}

QCoro::Task<std::optional<QString>> StudioStoryWorkflowPanel::pickModel(Json models) {
  const QString title = t(QString::fromUtf8("选择模型"), QString::fromUtf8("Choose model"));
  const QString automatic = t(QString::fromUtf8("智能推荐"), QString::fromUtf8("Automatic"));
  const QString close = t(QString::fromUtf8("关闭"), QString::fromUtf8("Close"));
  const Json rows = studioRows(models);
  AppDialogBuilder builder = [title, automatic, close, rows](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromUtf8("studio-model-picker"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(line(title));
    auto addOption = [box, layout](const QString& label, const QString& value, const QString& name) {
      auto* option = new QPushButton(label);
      option->setObjectName(name);
      option->setFlat(true);
      option->setMinimumHeight(48);
      QObject::connect(option, &QPushButton::clicked, box, [box, value] {
        if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(value);
      });
      layout->addWidget(option);
    };
    addOption(automatic, QString(), QString::fromUtf8("studio-model-automatic"));
    for (const Json& model : rows) {
      addOption(text(member(model, "displayName")), text(member(model, "name")),
                QString::fromUtf8("studio-model-") + text(member(model, "name")));
    }
    auto* closeButton = new QPushButton(close);
    closeButton->setObjectName(QString::fromUtf8("studio-model-close"));
    closeButton->setFlat(true);
    QObject::connect(closeButton, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop();
    });
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    return box;
  };
  co_return co_await showAppDialog<QString>(this, std::move(builder));
}

// ---- film ----

QList<StudioEditField> StudioStoryWorkflowPanel::clipFields() {
  return {numberField("timelineStartMs", "时间线开始（毫秒）", "Timeline start (ms)"),
          numberField("durationMs", "持续时长（毫秒）", "Duration (ms)"),
          numberField("sourceInMs", "源素材入点（毫秒）", "Source in (ms)"),
          numberField("sourceOutMs", "源素材出点（毫秒）", "Source out (ms)"),
          numberField("gain", "音量增益", "Gain"),
          numberField("fadeInMs", "淡入（毫秒）", "Fade in (ms)"),
          numberField("fadeOutMs", "淡出（毫秒）", "Fade out (ms)")};
}

QList<StudioEditField> StudioStoryWorkflowPanel::captionFields() {
  StudioEditField field;
  field.key = QString::fromUtf8("text");
  field.zhLabel = QString::fromUtf8("字幕");
  field.enLabel = QString::fromUtf8("Caption");
  field.lines = 3;
  return {field};
}

QList<QWidget*> StudioStoryWorkflowPanel::film() {
  StudioStoryWorkflowState& s = *state_;
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const bool hasTimeline = s.timeline().has_value();
  const bool dirty = s.timelineDirty();
  const bool stale = s.staleTakes();
  QList<QWidget*> cards;

  QList<QWidget*> main;
  if (dirty) {
    main.append(line(t(QString::fromUtf8("时间线有未保存的修改，请先保存后渲染。"), QString::fromUtf8("Save timeline changes before rendering.")),
                     QString::fromUtf8("studio-workflow-dirty-line")));
  }
  if (stale) {
    main.append(line(t(QString::fromUtf8("采用的镜头已变更，请先同步时间线。"), QString::fromUtf8("Selected takes have changed. Sync the timeline first.")),
                     QString::fromUtf8("studio-workflow-stale-line")));
  }
  QList<QWidget*> buttons;
  buttons.append(button(t(QString::fromUtf8("创建粗剪时间线"), QString::fromUtf8("Build rough cut")),
                        [state]() -> QCoro::Task<void> { return state->buildRoughCut(); }, !dirty,
                        QString::fromUtf8("studio-workflow-rough-cut")));
  if (hasTimeline) {
    buttons.append(button(t(QString::fromUtf8("同步已采用镜头"), QString::fromUtf8("Sync selected takes")),
                          [state]() { return state->syncTakes(); }, !dirty, QString::fromUtf8("studio-workflow-sync-takes")));
    buttons.append(button(t(QString::fromUtf8("同步原声字幕"), QString::fromUtf8("Sync native subtitles")),
                          [state]() { return state->syncSubtitles(); }, !dirty && !stale,
                          QString::fromUtf8("studio-workflow-sync-subtitles")));
    buttons.append(button(t(QString::fromUtf8("保存时间线"), QString::fromUtf8("Save timeline")),
                          [state]() { return state->saveTimeline(); }, dirty && !stale,
                          QString::fromUtf8("studio-workflow-save-timeline")));
    buttons.append(button(t(QString::fromUtf8("渲染成片"), QString::fromUtf8("Render film")),
                          [state]() { return state->renderFilm(); }, !dirty && !stale && !s.currentRenderActive(),
                          QString::fromUtf8("studio-workflow-render")));
  }
  main.append(row(buttons));
  if (!hasTimeline) {
    main.append(line(t(QString::fromUtf8("先采用制作完成的镜头，再创建粗剪时间线。"),
                       QString::fromUtf8("Select completed takes, then build a rough-cut timeline.")),
                     QString::fromUtf8("studio-workflow-no-timeline")));
  }
  cards.append(section(t(QString::fromUtf8("成片与时间线"), QString::fromUtf8("Film and timeline")), main));

  if (s.document()) {
    for (const Json& track : studioRows(member(*s.document(), "tracks"))) cards.append(trackCard(track, stale));
  }

  const Json jobs = s.currentRenderJobs();
  if (!jobs.empty()) {
    QList<QWidget*> blocks;
    for (const Json& job : jobs) {
      const QString id = text(member(job, "id"));
      auto* block = new QWidget;
      block->setObjectName(QString::fromUtf8("studio-workflow-render-job-") + id);
      auto* layout = new QVBoxLayout(block);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(line(s.status(member(job, "status")), QString::fromUtf8("studio-workflow-render-status")));
      const Json& message = member(job, "errorMessage");
      if (!message.is_null()) {
        layout->addWidget(line(message.is_string() ? jsonToQString(message) : encodeJson(message),
                               QString::fromUtf8("studio-workflow-render-error")));
      }
      const Json& status = member(job, "status");
      QList<QWidget*> actions;
      if (studioJobActive(status)) {
        actions.append(button(t(QString::fromUtf8("取消渲染"), QString::fromUtf8("Cancel render")),
                              [state, id]() { return state->cancelRender(id); }, true,
                              QString::fromUtf8("studio-workflow-cancel-render")));
      }
      if (status == "failed" || status == "cancelled") {
        actions.append(button(t(QString::fromUtf8("重试渲染"), QString::fromUtf8("Retry render")),
                              [state, id]() { return state->retryRender(id); }, true,
                              QString::fromUtf8("studio-workflow-retry-render")));
      }
      if (!actions.isEmpty()) layout->addWidget(row(actions));
      blocks.append(block);
    }
    cards.append(section(t(QString::fromUtf8("渲染任务"), QString::fromUtf8("Render jobs")), blocks));
  }

  if (s.workspace().contains("outputs")) {
    QList<QWidget*> lines;
    for (const Json& output : studioRows(member(s.workspace(), "outputs"))) {
      const QString id = text(member(output, "id"));
      auto* holder = new QWidget;
      holder->setObjectName(QString::fromUtf8("studio-workflow-output-") + id);
      auto* layout = new QHBoxLayout(holder);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* textColumn = new QVBoxLayout;
      textColumn->addWidget(line(text(member(output, "filename")), QString::fromUtf8("studio-workflow-output-name")));
      textColumn->addWidget(line(jsonNumberText(member(output, "width")) + QString::fromUtf8("×") +
                                     jsonNumberText(member(output, "height")),
                                 QString::fromUtf8("studio-workflow-output-size")));
      layout->addLayout(textColumn, 1);
      auto* download = new QToolButton;
      download->setObjectName(QString::fromUtf8("studio-workflow-download"));
      download->setText(QString::fromUtf8("⤓"));
      download->setToolTip(t(QString::fromUtf8("下载成片"), QString::fromUtf8("Download film")));
      download->setEnabled(!s.busy());
      connect(download, &QToolButton::clicked, this, [self, output] {
        if (!self) return;
        launch(self->state_->run([self, output]() -> QCoro::Task<void> {
                 if (!self) return []() -> QCoro::Task<void> { co_return; }();
                 return self->downloadFilm(output);
               }),
               kTag);
      });
      layout->addWidget(download);
      lines.append(holder);
    }
    cards.append(section(t(QString::fromUtf8("成片文件"), QString::fromUtf8("Rendered files")), lines));
  }

  if (hasTimeline) {
    const bool exchange = !dirty && !stale;
    QList<QWidget*> exchangeButtons;
    exchangeButtons.append(button(t(QString::fromUtf8("导入 OTIO 剪辑"), QString::fromUtf8("Import OTIO edit")),
                                  [self]() -> QCoro::Task<void> {
                                    if (!self) return []() -> QCoro::Task<void> { co_return; }();
                                    return self->importOtio();
                                  },
                                  exchange, QString::fromUtf8("studio-workflow-import-otio")));
    for (const QString& format : {QString::fromUtf8("otio"), QString::fromUtf8("edl")}) {
      exchangeButtons.append(button(t(QString::fromUtf8("导出"), QString::fromUtf8("Export")) + QLatin1Char(' ') + format.toUpper(),
                                    [self, format]() -> QCoro::Task<void> {
                                      if (!self) return []() -> QCoro::Task<void> { co_return; }();
                                      return self->exportInterchange(format);
                                    },
                                    exchange, QString::fromUtf8("studio-workflow-export-") + format));
    }
    cards.append(section(t(QString::fromUtf8("专业剪辑交换文件"), QString::fromUtf8("Editing interchange")), {row(exchangeButtons)}));
  }
  return cards;
}

QWidget* StudioStoryWorkflowPanel::trackCard(const Json& track, bool stale) {
  const QString key = text(member(track, "trackKey"));
  const bool caption = member(track, "trackType") == "caption";
  const bool editable = !state_->busy() && !stale && member(track, "locked") != Json(true);
  QPointer<StudioStoryWorkflowPanel> self(this);
  QList<QWidget*> views;
  auto* mute = new QCheckBox(t(QString::fromUtf8("静音"), QString::fromUtf8("Mute")));
  mute->setObjectName(QString::fromUtf8("studio-workflow-mute"));
  mute->setChecked(member(track, "muted") == Json(true));
  mute->setEnabled(editable);
  connect(mute, &QCheckBox::toggled, this, [self, key](bool on) {
    if (!self) return;
    self->state_->updateTrack(key, [on](const Json& old) {
      Json copy = old;
      copy["muted"] = on;
      return copy;
    });
  });
  views.append(mute);
  for (const Json& clip : studioRows(member(track, "clips"))) {
    const QString clipKey = text(member(clip, "clipKey"));
    auto* holder = new QWidget;
    holder->setObjectName(QString::fromUtf8("studio-workflow-clip-") + clipKey);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* textColumn = new QVBoxLayout;
    const QString caption_text = text(member(member(clip, "content"), "text"));
    textColumn->addWidget(line(caption_text.isEmpty() ? clipKey : caption_text, QString::fromUtf8("studio-workflow-clip-title")));
    textColumn->addWidget(line(jsonNumberText(member(clip, "timelineStartMs")) + QString::fromUtf8(" ms · ") +
                                   jsonNumberText(member(clip, "durationMs")) + QString::fromUtf8(" ms"),
                               QString::fromUtf8("studio-workflow-clip-times")));
    layout->addLayout(textColumn, 1);
    auto* editButton = new QToolButton;
    editButton->setObjectName(QString::fromUtf8("studio-workflow-edit-clip"));
    editButton->setText(QString::fromUtf8("✎"));
    editButton->setToolTip(caption ? t(QString::fromUtf8("校对字幕"), QString::fromUtf8("Edit caption"))
                                   : t(QString::fromUtf8("编辑片段"), QString::fromUtf8("Edit clip")));
    editButton->setEnabled(editable);
    connect(editButton, &QToolButton::clicked, this, [self, track, clip, caption] {
      if (!self) return;
      launch(caption ? self->editCaption(track, clip) : self->editClip(track, clip), kTag);
    });
    layout->addWidget(editButton);
    views.append(holder);
  }
  QWidget* card = section(text(member(track, "name")), views);
  card->setObjectName(QString::fromUtf8("studio-workflow-track-") + key);
  return card;
}

QCoro::Task<void> StudioStoryWorkflowPanel::editClip(Json track, Json clip) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString title = t(QString::fromUtf8("编辑时间线片段"), QString::fromUtf8("Edit timeline clip"));
  const std::optional<Json> edited = co_await edit(title, clip, clipFields());
  if (!self || !edited) co_return;
  self->state_->applyClipEdit(text(member(track, "trackKey")), *edited, clip);
}

QCoro::Task<void> StudioStoryWorkflowPanel::editCaption(Json track, Json clip) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString title = t(QString::fromUtf8("校对字幕"), QString::fromUtf8("Edit caption"));
  const Json content = studioMap(member(clip, "content"));
  const std::optional<Json> edited = co_await edit(title, content, captionFields());
  if (!self || !edited) co_return;
  self->state_->applyCaptionEdit(text(member(track, "trackKey")), text(member(clip, "clipKey")), *edited);
}

// ---- files ----

QCoro::Task<void> StudioStoryWorkflowPanel::exportBytes(QByteArray bytes, QString name) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  FileDialogs& dialogs = dialogs_ ? *dialogs_ : FileDialogs::system();
  SaveFileRequest request;
  request.suggestedName = studioSuggestedFileName(name);
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(this, std::move(request));
  if (!picked) co_return;  // cancelled: nothing written, nothing shown
  co_await saveFileAs(picked->path, std::move(bytes));
}

QCoro::Task<void> StudioStoryWorkflowPanel::exportInterchange(QString format) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  Json query = Json::object();
  query["format"] = format.toStdString();
  query["download"] = "1";
  StudioStoryWorkflowState* state = state_.get();
  const QStringList segments = state->path({QString::fromUtf8("timeline"), QString::fromUtf8("interchange")});
  const QByteArray bytes = co_await state->workflow().downloadStudioFile(segments, std::move(query));
  if (!self) co_return;
  co_await self->exportBytes(bytes, QString::fromUtf8("timeline.") + format);
}

QCoro::Task<void> StudioStoryWorkflowPanel::downloadFilm(Json output) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString filename = text(member(output, "filename"));
  const QString name = filename.isEmpty() ? QString::fromUtf8("film.mp4") : filename;
  // A film can be large: it goes to a temporary file, never into memory.
  QTemporaryDir folder;
  if (!folder.isValid()) throw SaveFileException("no temporary folder");
  const QString temporary = folder.filePath(QString::fromUtf8("film.part"));
  StudioStoryWorkflowState* state = state_.get();
  const QStringList segments =
      state->path({QString::fromUtf8("render-outputs"), text(member(output, "id")), QString::fromUtf8("download")});
  co_await state->workflow().downloadStudioFileTo(segments, temporary);
  if (!self) co_return;
  FileDialogs& dialogs = self->dialogs_ ? *self->dialogs_ : FileDialogs::system();
  SaveFileRequest request;
  request.suggestedName = studioSuggestedFileName(name);
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(self.data(), std::move(request));
  if (!picked) co_return;  // the temporary folder goes with this frame
  const SourceFile source{temporary};
  co_await saveFileAs(picked->path, source);
}

QCoro::Task<void> StudioStoryWorkflowPanel::importOtio() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  FileDialogs& dialogs = dialogs_ ? *dialogs_ : FileDialogs::system();
  OpenFilesRequest request;
  request.filters = {FileFilter{QString::fromUtf8("OpenTimelineIO"), {QString::fromUtf8("*.otio"), QString::fromUtf8("*.json")}}};
  const QList<PickedFile> picked = co_await dialogs.openFiles(this, std::move(request));
  if (!self || picked.isEmpty()) co_return;
  Json document = readStudioInterchangeFile(picked.first().path);
  co_await self->state_->importOtio(std::move(document));
}

}  // namespace vorlix
