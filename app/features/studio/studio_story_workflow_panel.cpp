#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/features/studio/studio_json_members.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/core/async/launch.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/app_dialog.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"
#include "app/platform/save_file_as.h"
#include "app/platform/url_launcher.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const QString kTag = QString::fromUtf8("[studio]");

using studio_json::member;

using studio_json::text;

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

StudioEditField textField(const char* key, const char* zh, const char* en, int lines = 1, bool required = false) {
  StudioEditField field;
  field.key = QString::fromLatin1(key);
  field.zhLabel = QString::fromUtf8(zh);
  field.enLabel = QString::fromUtf8(en);
  field.lines = lines;
  field.required = required;
  return field;
}

// A list row: the title, and the subtitle under it when given.
QWidget* listRow(const QString& title, const std::optional<QString>& subtitle, const QString& name = {},
                 QWidget* trailing = nullptr) {
  auto* holder = new QWidget;
  if (!name.isEmpty()) holder->setObjectName(name);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* textColumn = new QVBoxLayout;
  textColumn->addWidget(line(title, QString::fromUtf8("studio-row-title")));
  if (subtitle) textColumn->addWidget(line(*subtitle, QString::fromUtf8("studio-row-subtitle")));
  layout->addLayout(textColumn, 1);
  if (trailing) layout->addWidget(trailing);
  return holder;
}

// A value shown as received: text as it is, a number in its shortest form, else empty.
QString shown(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_number()) return jsonNumberText(value);
  return QString();
}

std::optional<QString> subtitleOf(const Json& row, const char* key) {
  if (!row.is_object() || !row.contains(key)) return std::nullopt;
  return text(row.at(key));
}

// Holds the panel's rebuilds back while a press that began inside it is down: a rebuild replaces
// every widget, and a poll landing between press and release would take the pressed button
// away, losing the click. The held rebuild runs once the press ends.
class HeldPress : public QObject {
 public:
  HeldPress(QWidget* panel, std::function<void()> rebuild)
      : QObject(panel), panel_(panel), rebuild_(std::move(rebuild)) {
    qApp->installEventFilter(this);
  }
  ~HeldPress() override {
    if (qApp) qApp->removeEventFilter(this);
  }

  void request() {
    // A release we never saw (its window went) ends the hold too.
    if (held_ && QGuiApplication::mouseButtons() == Qt::NoButton) held_ = false;
    if (held_) {
      pending_ = true;
      return;
    }
    rebuild_();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && (widget == panel_ || panel_->isAncestorOf(widget))) held_ = true;
    } else if (type == QEvent::MouseButtonRelease && held_ &&
               static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
      held_ = false;
      if (pending_) {
        pending_ = false;
        // After the release has done its click.
        QMetaObject::invokeMethod(this, [this] { rebuild_(); }, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  QWidget* panel_;
  std::function<void()> rebuild_;
  bool held_ = false;
  bool pending_ = false;
};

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
  auto* held = new HeldPress(this, [this] { rebuild(); });
  connect(state_.get(), &StudioStoryWorkflowState::changed, this, [held] { held->request(); });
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
  // An image-model policy belongs to its project.
  if (project.id != state_->project().id) generationPolicyId_ = nullptr;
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
    // The error container and its text, in the theme in force and after each switch.
    labels::setBackgroundColor(card, &ColorRoles::errorContainer);
    auto* layout = new QHBoxLayout(card);
    QLabel* text = line(*s.error(), QString::fromUtf8("studio-workflow-error-text"));
    labels::setTextColor(text, &ColorRoles::onErrorContainer);
    layout->addWidget(text, 1);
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
  } else if (s.stage() == QLatin1String("storyboard")) {
    for (QWidget* view : storyboard()) column->addWidget(view);
  } else if (s.stage() == QLatin1String("assets")) {
    for (QWidget* view : assets()) column->addWidget(view);
  } else if (s.stage() != QLatin1String("assets")) {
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


// ---- storyboard ----

struct StudioStoryWorkflowPanel::BindingDraft {
  Json assets = Json::array();
  Json bindings = Json::array();
  QString selected;
  QString role = QString::fromUtf8("identity");
  bool adding = false;
  std::optional<QString> error;
  bool open = true;
  std::function<void()> refresh;
};

QList<StudioEditField> StudioStoryWorkflowPanel::groupFields() {
  StudioEditField locks = textField("continuityLocks", "连续性约束（每行一项）", "Continuity constraints (one per line)", 2);
  locks.list = true;
  return {textField("title", "标题", "Title", 1, true),
          textField("narrativeJob", "叙事任务", "Narrative purpose", 2),
          textField("feltIntent", "观众感受", "Audience feeling", 2),
          numberField("targetDurationMs", "时长（毫秒）", "Duration (ms)"),
          textField("lightingAndEnvironment", "环境与光线", "Lighting and environment", 2),
          textField("performanceIntent", "表演意图", "Performance intent", 2),
          locks};
}

QList<StudioEditRows> StudioStoryWorkflowPanel::microshotRows() {
  StudioEditRows rows;
  rows.key = QString::fromUtf8("microshots");
  rows.zhLabel = QString::fromUtf8("微镜头");
  rows.enLabel = QString::fromUtf8("Microshots");
  rows.fields = {textField("microshotKey", "镜头标识", "Shot key", 1, true),
                 numberField("startMs", "开始（毫秒）", "Start (ms)"),
                 numberField("endMs", "结束（毫秒）", "End (ms)"),
                 textField("shotSize", "景别", "Shot size"),
                 textField("camera", "运镜", "Camera"),
                 textField("action", "动作", "Action", 2),
                 textField("sound", "声音", "Sound", 2)};
  return {rows};
}

QList<StudioEditField> StudioStoryWorkflowPanel::dialogueFields() {
  return {textField("dialogue", "对白概要", "Dialogue summary", 2)};
}

QList<StudioEditRows> StudioStoryWorkflowPanel::dialogueRows() {
  StudioEditField speech = textField("speechType", "对白类型", "Speech type");
  speech.choices = {QString::fromUtf8("dialogue"), QString::fromUtf8("offscreen"), QString::fromUtf8("narration"),
                    QString::fromUtf8("inner_monologue")};
  StudioEditRows rows;
  rows.key = QString::fromUtf8("dialogueLines");
  rows.zhLabel = QString::fromUtf8("结构化对白");
  rows.enLabel = QString::fromUtf8("Dialogue lines");
  rows.fields = {textField("speakerStableKey", "角色标识", "Speaker key", 1, true),
                 textField("speakerName", "角色名称", "Speaker name", 1, true),
                 textField("text", "台词", "Line", 2, true),
                 speech,
                 textField("emotion", "情绪", "Emotion"),
                 numberField("startMs", "开始（毫秒）", "Start (ms)"),
                 numberField("endMs", "结束（毫秒）", "End (ms)")};
  return {rows};
}

QList<QWidget*> StudioStoryWorkflowPanel::storyboard() {
  StudioStoryWorkflowState& s = *state_;
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const Json& workspace = s.workspace();
  QList<QWidget*> cards;

  QList<QWidget*> main;
  main.append(line(t(QString::fromUtf8("生成候选分镜并采用后，编辑镜头组和资产绑定，再检查制作条件。"),
                     QString::fromUtf8("Generate and adopt a storyboard, edit shot groups and asset bindings, then check production readiness."))));
  const Json generationJobs = studioRows(member(workspace, "storyboardGenerationJobs"));
  bool generating = false;
  for (const Json& job : generationJobs) generating = generating || studioJobActive(member(job, "status"));
  main.append(row({button(generating ? t(QString::fromUtf8("分镜生成中"), QString::fromUtf8("Generating storyboard"))
                                     : t(QString::fromUtf8("生成文字分镜"), QString::fromUtf8("Generate storyboard")),
                          [state]() { return state->generateStoryboard(); }, !generating,
                          QString::fromUtf8("studio-workflow-generate-storyboard"))}));
  for (std::size_t i = 0; i < generationJobs.size() && i < 3; ++i) {
    const Json& job = generationJobs[i];
    main.append(listRow(s.status(member(job, "status")), subtitleOf(job, "errorMessage"),
                        QString::fromUtf8("studio-workflow-generation-job")));
  }
  for (const Json& candidate : studioRows(member(workspace, "candidates"))) {
    if (member(candidate, "status") != "suggested") continue;
    const QString id = studioId(member(candidate, "id"));
    auto* block = new QWidget;
    block->setObjectName(QString::fromUtf8("studio-workflow-candidate-") + id);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    const Json& content = member(candidate, "content");
    layout->addWidget(line(text(member(content, "title")), QString::fromUtf8("studio-workflow-candidate-title")));
    for (const Json& entry : studioRows(member(content, "groups"))) {
      layout->addWidget(listRow(text(member(entry, "title")), text(member(entry, "narrativeJob"))));
    }
    layout->addWidget(row({button(t(QString::fromUtf8("采用分镜"), QString::fromUtf8("Adopt storyboard")),
                                  [state, id]() { return state->adoptStoryboard(id); }, true,
                                  QString::fromUtf8("studio-workflow-adopt-") + id)}));
    main.append(block);
  }
  cards.append(section(t(QString::fromUtf8("文字分镜"), QString::fromUtf8("Storyboard")), main));

  const Json groups = studioRows(member(workspace, "groups"));
  for (const Json& group : groups) cards.append(groupCard(group));
  if (groups.empty()) return cards;

  QList<QWidget*> prep;
  prep.append(row({button(t(QString::fromUtf8("解析资产绑定"), QString::fromUtf8("Resolve asset bindings")),
                          [state]() { return state->materializeBindings(); }, true, QString::fromUtf8("studio-workflow-materialize")),
                   button(t(QString::fromUtf8("选择视频模型"), QString::fromUtf8("Choose video model")),
                          [self]() -> QCoro::Task<void> {
                            if (!self) return []() -> QCoro::Task<void> { co_return; }();
                            return self->chooseModel();
                          },
                          true, QString::fromUtf8("studio-workflow-choose-model")),
                   button(t(QString::fromUtf8("检查制作条件与费用"), QString::fromUtf8("Check readiness and cost")),
                          [state]() -> QCoro::Task<void> {
                            return [](QPointer<StudioStoryWorkflowState> st) -> QCoro::Task<void> {
                              co_await st->preflightProduction();
                            }(state);
                          },
                          true, QString::fromUtf8("studio-workflow-preflight"))}));
  prep.append(line(s.requestedModelName().isEmpty()
                       ? t(QString::fromUtf8("模型：智能推荐"), QString::fromUtf8("Model: automatic"))
                       : t(QString::fromUtf8("模型"), QString::fromUtf8("Model")) + QString::fromUtf8(": ") + s.requestedModelName(),
                   QString::fromUtf8("studio-workflow-model-line")));
  const Json& preflight = s.preflight();
  if (!preflight.empty()) {
    prep.append(line(member(preflight, "status") == "ready"
                         ? t(QString::fromUtf8("制作条件已就绪"), QString::fromUtf8("Ready for production"))
                         : t(QString::fromUtf8("制作条件未满足"), QString::fromUtf8("Production is blocked")),
                     QString::fromUtf8("studio-workflow-preflight-status")));
    const Json& pricing = member(preflight, "pricing");
    const Json& currency = member(pricing, "currency");
    const Json& total = member(pricing, "totalEstimatedCostUsd");
    prep.append(line(t(QString::fromUtf8("预计费用"), QString::fromUtf8("Estimated cost")) + QString::fromUtf8(": ") +
                         (currency.is_null() ? QString::fromUtf8("USD") : shown(currency)) + QLatin1Char(' ') +
                         (total.is_null() ? QString::fromUtf8("—") : shown(total)),
                     QString::fromUtf8("studio-workflow-cost")));
    for (const char* key : {"blockingIssues", "warnings"}) {
      for (const Json& issue : studioRows(member(preflight, key))) {
        prep.append(line(text(member(issue, "message")), QString::fromUtf8("studio-workflow-issue")));
      }
    }
  }
  const bool canStart = member(preflight, "status") == "ready" && member(preflight, "scope") != "single" && !s.productionActive();
  prep.append(row({button(t(QString::fromUtf8("开始批量制作"), QString::fromUtf8("Start batch production")),
                          [state]() { return state->startProduction(); }, canStart, QString::fromUtf8("studio-workflow-produce"))}));
  cards.append(section(t(QString::fromUtf8("制作准备"), QString::fromUtf8("Production preparation")), prep));
  return cards;
}

QWidget* StudioStoryWorkflowPanel::groupCard(const Json& group) {
  StudioStoryWorkflowState& s = *state_;
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const QString groupId = studioId(member(group, "id"));
  QList<QWidget*> views;
  views.append(line(text(member(group, "narrativeJob")), QString::fromUtf8("studio-workflow-group-job")));
  for (const Json& shot : studioRows(member(group, "microshots"))) {
    views.append(listRow(shown(member(shot, "startMs")) + QString::fromUtf8("–") + shown(member(shot, "endMs")) +
                             QString::fromUtf8(" ms · ") + text(member(shot, "shotSize")),
                         text(member(shot, "action")) + QLatin1Char('\n') + text(member(shot, "dialogue")),
                         QString::fromUtf8("studio-workflow-microshot")));
  }
  auto through = [self](QCoro::Task<void> (StudioStoryWorkflowPanel::*method)(Json), Json value) {
    return [self, method, value]() -> QCoro::Task<void> {
      if (!self) return []() -> QCoro::Task<void> { co_return; }();
      return (self.data()->*method)(value);
    };
  };
  views.append(row({button(t(QString::fromUtf8("编辑镜头组"), QString::fromUtf8("Edit shot group")),
                           through(&StudioStoryWorkflowPanel::editGroup, group), true, QString::fromUtf8("studio-workflow-edit-group")),
                    button(t(QString::fromUtf8("编辑资产绑定"), QString::fromUtf8("Edit asset bindings")),
                           through(&StudioStoryWorkflowPanel::editBindings, group), true,
                           QString::fromUtf8("studio-workflow-edit-bindings")),
                    button(t(QString::fromUtf8("声音策略"), QString::fromUtf8("Audio policy")),
                           through(&StudioStoryWorkflowPanel::editAudioPolicy, group), true,
                           QString::fromUtf8("studio-workflow-audio-policy")),
                    button(t(QString::fromUtf8("制作此镜头组"), QString::fromUtf8("Produce this group")),
                           through(&StudioStoryWorkflowPanel::produceGroup, group), !s.groupJobActive(groupId),
                           QString::fromUtf8("studio-workflow-produce-group"))}));
  const Json jobs = s.groupJobs(groupId);
  for (std::size_t i = 0; i < jobs.size() && i < 3; ++i) {
    const Json& job = jobs[i];
    QPushButton* retry = nullptr;
    if (member(job, "status") == "failed") {
      const QString jobId = studioId(member(job, "id"));
      retry = new QPushButton(t(QString::fromUtf8("重试"), QString::fromUtf8("Retry")));
      retry->setObjectName(QString::fromUtf8("studio-workflow-retry-job"));
      retry->setFlat(true);
      // A pending write does not hold a retry back; a running action does.
      retry->setEnabled(!s.busy());
      connect(retry, &QPushButton::clicked, this, [state, jobId] {
        if (state) launch(state->run([state, jobId]() { return state->retryProductionJob(jobId); }), kTag);
      });
    }
    views.append(listRow(s.status(member(job, "status")), subtitleOf(job, "errorMessage"),
                         QString::fromUtf8("studio-workflow-production-job"), retry));
  }
  const QString selected = studioId(member(member(s.production(), "selectedTakeByGroup"), groupId.toStdString().c_str()));
  for (const Json& take : s.groupTakes(groupId)) {
    const QString takeId = studioId(member(take, "id"));
    const bool isSelected = !selected.isEmpty() && takeId == selected;
    auto* block = new QWidget;
    block->setObjectName(QString::fromUtf8("studio-workflow-take-block-") + takeId);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(line(QString::fromUtf8("Take ") + shown(member(take, "takeNumber")) + QString::fromUtf8(" · ") +
                               (isSelected ? t(QString::fromUtf8("已采用"), QString::fromUtf8("Selected")) : s.status(member(take, "status"))),
                           QString::fromUtf8("studio-workflow-take-line")));
    QList<QWidget*> actions;
    const QString previewUrl = text(member(take, "previewUrl"));
    const QString rawUrl = text(member(take, "rawPreviewUrl"));
    if (!previewUrl.isEmpty() || !rawUrl.isEmpty()) {
      const QString url = previewUrl.isEmpty() ? rawUrl : previewUrl;
      actions.append(button(t(QString::fromUtf8("预览"), QString::fromUtf8("Preview")),
                            [self, url]() -> QCoro::Task<void> {
                              return [](QPointer<StudioStoryWorkflowPanel> p, QString u) -> QCoro::Task<void> {
                                if (p) p->openUrl(u);
                                co_return;
                              }(self, url);
                            },
                            true, QString::fromUtf8("studio-workflow-take-preview")));
    }
    actions.append(button(t(QString::fromUtf8("生成配音预览"), QString::fromUtf8("Generate dubbing preview")),
                          [self, takeId]() -> QCoro::Task<void> {
                            return [](QPointer<StudioStoryWorkflowPanel> p, QString id) -> QCoro::Task<void> {
                              if (!p) co_return;
                              const QString url = co_await p->state_->dubbingPreview(id);
                              if (p && !url.isEmpty()) p->openUrl(url);
                            }(self, takeId);
                          },
                          true, QString::fromUtf8("studio-workflow-generate-dubbing")));
    const QString dubbingUrl = text(member(member(take, "dubbingPreview"), "previewUrl"));
    if (!dubbingUrl.isEmpty()) {
      actions.append(button(t(QString::fromUtf8("播放配音预览"), QString::fromUtf8("Play dubbing preview")),
                            [self, dubbingUrl]() -> QCoro::Task<void> {
                              return [](QPointer<StudioStoryWorkflowPanel> p, QString u) -> QCoro::Task<void> {
                                if (p) p->openUrl(u);
                                co_return;
                              }(self, dubbingUrl);
                            },
                            true, QString::fromUtf8("studio-workflow-play-dubbing")));
    }
    actions.append(button(t(QString::fromUtf8("采用此镜头"), QString::fromUtf8("Select take")),
                          [state, groupId, takeId]() { return state->selectTake(groupId, takeId); }, !isSelected,
                          QString::fromUtf8("studio-workflow-take-") + takeId));
    layout->addWidget(row(actions));
    views.append(block);
  }
  QWidget* card = section(text(member(group, "title")), views);
  card->setObjectName(QString::fromUtf8("studio-workflow-group-") + groupId);
  return card;
}

namespace {

// The groups of the workspace with the row of `edited`'s id replaced by it.
Json replaceGroup(const Json& groups, const Json& edited) {
  Json out = Json::array();
  const QString id = studioId(member(edited, "id"));
  for (const Json& group : studioRows(groups)) out.push_back(studioId(member(group, "id")) == id ? edited : group);
  return out;
}

}  // namespace

QCoro::Task<void> StudioStoryWorkflowPanel::editGroup(Json group) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString title = t(QString::fromUtf8("编辑镜头组"), QString::fromUtf8("Edit shot group"));
  std::optional<Json> edited = co_await edit(title, group, groupFields(), microshotRows());
  if (!self || !edited) co_return;
  const bool chinese = self->state_->chinese();
  if (const std::optional<QString> error = studioShotTimingError(*edited, chinese)) {
    throw ApiRequestException(*error);
  }
  Json shots = studioRows(member(*edited, "microshots"));
  for (Json& shot : shots) {
    const QString dialogueTitle = self->t(QString::fromUtf8("镜头对白："), QString::fromUtf8("Shot dialogue: ")) +
                                  text(member(shot, "microshotKey"));
    const std::optional<Json> dialogue = co_await self->edit(dialogueTitle, shot, dialogueFields(), dialogueRows());
    if (!self || !dialogue) co_return;  // nothing is sent, not even the dialogue edited before
    if (!studioDialogueLinesValid(shot, member(*dialogue, "dialogueLines"))) {
      throw ApiRequestException(self->t(QString::fromUtf8("对白时间必须位于所属微镜头内，结束时间必须大于开始时间。"),
                                        QString::fromUtf8("Dialogue timing must be within its shot, with end after start.")));
    }
    for (auto it = dialogue->begin(); it != dialogue->end(); ++it) shot[it.key()] = it.value();
  }
  (*edited)["microshots"] = std::move(shots);
  const Json groups = replaceGroup(member(self->state_->workspace(), "groups"), *edited);
  co_await self->state_->saveGroups(groups);
}

QCoro::Task<void> StudioStoryWorkflowPanel::addBinding(std::shared_ptr<BindingDraft> draft) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  draft->adding = true;
  draft->error.reset();
  if (draft->refresh) draft->refresh();
  Json asset = Json::object();
  for (const Json& row : draft->assets) {
    if (studioId(member(row, "id")) == draft->selected) asset = row;
  }
  const QString role = draft->role;
  std::exception_ptr failure;
  Json reply;
  try {
    const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id")), QString::fromUtf8("candidates")};
    reply = co_await state_->read(segments);
  } catch (...) {
    failure = std::current_exception();
  }
  // A read that completes after the dialog closed is dropped.
  if (!self || !draft->open) co_return;
  if (failure) {
    draft->error = self->state_->message(failure);
  } else {
    draft->bindings = studioAddBinding(draft->bindings, studioAssetBinding(asset, role, member(reply, "candidates")));
  }
  draft->adding = false;
  if (draft->refresh) draft->refresh();
}

QCoro::Task<void> StudioStoryWorkflowPanel::editBindings(Json group) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  auto draft = std::make_shared<BindingDraft>();
  draft->assets = studioRows(member(state_->visual(), "assets"));
  const Json& original = member(group, "assetBindings");
  draft->bindings = studioRows(original.is_null() ? Json::array() : parseJson(encodeJsonUtf8(original)));
  const bool chinese = state_->chinese();
  auto tr = [chinese](const char* zh, const char* en) { return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en); };

  AppDialogBuilder builder = [self, draft, tr](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromUtf8("studio-bindings-dialog"));
    auto* outer = new QVBoxLayout(box);
    outer->addWidget(line(tr("资产绑定", "Asset bindings")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(480);
    outer->addWidget(scroll, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(tr("取消", "Cancel"));
    cancel->setObjectName(QString::fromUtf8("studio-binding-cancel"));
    auto* save = new QPushButton(tr("保存", "Save"));
    save->setObjectName(QString::fromUtf8("studio-binding-save"));
    actions->addWidget(cancel);
    actions->addWidget(save);
    outer->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(false));
    });
    QObject::connect(save, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(true));
    });
    QPointer<QScrollArea> area(scroll);
    QPointer<QPushButton> saveButton(save);
    std::weak_ptr<BindingDraft> weak = draft;
    draft->refresh = [self, weak, tr, area, saveButton]() {
      std::shared_ptr<BindingDraft> d = weak.lock();
      if (!d || !area) return;
      auto* content = new QWidget;
      auto* layout = new QVBoxLayout(content);
      for (std::size_t i = 0; i < d->bindings.size(); ++i) {
        const Json& binding = d->bindings[i];
        auto* remove = new QToolButton;
        remove->setObjectName(QString::fromUtf8("studio-binding-remove"));
        remove->setText(QString::fromUtf8("✕"));
        remove->setToolTip(tr("移除绑定", "Remove binding"));
        QObject::connect(remove, &QToolButton::clicked, area, [weak, i] {
          std::shared_ptr<BindingDraft> dd = weak.lock();
          if (!dd || i >= dd->bindings.size()) return;
          dd->bindings.erase(dd->bindings.begin() + static_cast<std::ptrdiff_t>(i));
          QTimer::singleShot(0, [weak] {
            if (auto x = weak.lock(); x && x->refresh) x->refresh();
          });
        });
        layout->addWidget(listRow(text(member(binding, "assetName")), text(member(binding, "role")),
                                  QString::fromUtf8("studio-binding-row"), remove));
      }
      auto* asset = new ModalSelectField;
      asset->setObjectName(QString::fromUtf8("studio-binding-asset"));
      asset->setLabel(tr("资产", "Asset"));
      QList<ModalSelectOption> assetOptions;
      for (const Json& a : d->assets) assetOptions.append(ModalSelectOption(studioId(member(a, "id")), text(member(a, "name"))));
      asset->setOptions(assetOptions);
      if (!d->selected.isEmpty()) asset->setValue(d->selected);
      asset->setOnChanged([weak](const QVariant& value) {
        std::shared_ptr<BindingDraft> dd = weak.lock();
        if (!dd) return;
        dd->selected = value.toString();
        QTimer::singleShot(0, [weak] {
          if (auto x = weak.lock(); x && x->refresh) x->refresh();
        });
      });
      layout->addWidget(asset);
      auto* role = new ModalSelectField;
      role->setObjectName(QString::fromUtf8("studio-binding-role"));
      role->setLabel(tr("参考用途", "Reference role"));
      role->setOptions({ModalSelectOption(QString::fromUtf8("identity"), tr("身份", "Identity")),
                        ModalSelectOption(QString::fromUtf8("wardrobe"), tr("服装", "Wardrobe")),
                        ModalSelectOption(QString::fromUtf8("environment"), tr("环境", "Environment")),
                        ModalSelectOption(QString::fromUtf8("prop"), tr("道具", "Prop")),
                        ModalSelectOption(QString::fromUtf8("style"), tr("风格", "Style"))});
      role->setValue(d->role);
      role->setOnChanged([weak](const QVariant& value) {
        std::shared_ptr<BindingDraft> dd = weak.lock();
        if (!dd) return;
        dd->role = value.toString();
        QTimer::singleShot(0, [weak] {
          if (auto x = weak.lock(); x && x->refresh) x->refresh();
        });
      });
      layout->addWidget(role);
      if (d->error) layout->addWidget(line(*d->error, QString::fromUtf8("studio-binding-error")));
      auto* add = new QPushButton(tr("添加绑定", "Add binding"));
      add->setObjectName(QString::fromUtf8("studio-binding-add"));
      add->setFlat(true);
      add->setEnabled(!d->selected.isEmpty() && !d->adding);
      QObject::connect(add, &QPushButton::clicked, area, [self, weak] {
        std::shared_ptr<BindingDraft> dd = weak.lock();
        if (!self || !dd) return;
        launch(self->addBinding(dd), kTag);
      });
      layout->addWidget(add);
      layout->addStretch(1);
      if (saveButton) saveButton->setEnabled(!d->adding);
      QWidget* old = area->takeWidget();
      area->setWidget(content);
      if (old) old->deleteLater();
    };
    draft->refresh();
    return box;
  };
  const std::optional<bool> saved = co_await showAppDialog<bool>(this, std::move(builder));
  draft->open = false;
  draft->refresh = nullptr;
  if (!self || !saved || !*saved) co_return;
  Json edited = group;
  edited["assetBindings"] = draft->bindings;
  const Json groups = replaceGroup(member(self->state_->workspace(), "groups"), edited);
  co_await self->state_->saveGroups(groups);
}

QCoro::Task<void> StudioStoryWorkflowPanel::editAudioPolicy(Json group) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const Json& metadata = member(group, "metadata");
  const Json& current = member(metadata, "audioPolicy");
  Json record = Json::object();
  record["policy"] = current.is_null() ? Json("keep_native_all") : current;
  StudioEditField policy = textField("policy", "原声与配音", "Native audio and dubbing");
  policy.choices = {QString::fromUtf8("keep_native_all"), QString::fromUtf8("keep_native_ambience_replace_dialogue"),
                    QString::fromUtf8("mute_native_use_post_audio"), QString::fromUtf8("native_video_no_dialogue"),
                    QString::fromUtf8("audio_reference_driven")};
  const QString title = t(QString::fromUtf8("声音策略"), QString::fromUtf8("Audio policy"));
  QList<StudioEditField> fields;
  fields.append(policy);
  const std::optional<Json> edited = co_await edit(title, record, fields);
  if (!self || !edited) co_return;
  const Json settings = studioMap(member(metadata, "audioSettings"));
  co_await self->state_->setAudioPolicy(studioId(member(group, "id")), text(member(*edited, "policy")), settings);
}

QCoro::Task<void> StudioStoryWorkflowPanel::chooseModel() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const Json models = co_await state_->videoModels();
  if (!self) co_return;
  const std::optional<QString> choice = co_await self->pickModel(models);
  if (!self || !choice) co_return;
  self->state_->setRequestedModelName(*choice);
}

QCoro::Task<void> StudioStoryWorkflowPanel::produceGroup(Json group) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString groupId = studioId(member(group, "id"));
  const Json preflight = co_await state_->preflightProduction(groupId);
  if (!self || member(preflight, "status") != "ready") co_return;
  const bool confirmed = co_await self->confirmProduction(preflight);
  if (!self || !confirmed) co_return;
  co_await self->state_->produceGroup(groupId, studioId(member(preflight, "preflightId")));
}

QCoro::Task<bool> StudioStoryWorkflowPanel::confirmProduction(Json preflight) {
  const Json& pricing = member(preflight, "pricing");
  const Json& currency = member(pricing, "currency");
  const Json& total = member(pricing, "totalEstimatedCostUsd");
  const QString cost = t(QString::fromUtf8("预计费用"), QString::fromUtf8("Estimated cost")) + QString::fromUtf8(": ") +
                       (currency.is_null() ? QString::fromUtf8("USD") : shown(currency)) + QLatin1Char(' ') +
                       (total.is_null() ? QString::fromUtf8("—") : shown(total));
  const QString title = t(QString::fromUtf8("开始镜头制作"), QString::fromUtf8("Start shot production"));
  const QString cancelText = t(QString::fromUtf8("取消"), QString::fromUtf8("Cancel"));
  const QString startText = t(QString::fromUtf8("开始制作"), QString::fromUtf8("Start production"));
  AppDialogBuilder builder = [title, cost, cancelText, startText](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromUtf8("studio-production-confirm"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(line(title));
    layout->addWidget(line(cost, QString::fromUtf8("studio-production-cost")));
    auto* cancel = new QPushButton(cancelText);
    cancel->setObjectName(QString::fromUtf8("studio-production-cancel"));
    auto* start = new QPushButton(startText);
    start->setObjectName(QString::fromUtf8("studio-production-start"));
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(false));
    });
    QObject::connect(start, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(true));
    });
    layout->addWidget(row({cancel, start}));
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  co_return answer.value_or(false);
}

}  // namespace vorlix
