#include "app/features/studio/tovaro/tovaro_workspace_page.h"

#include "app/features/studio/tovaro/tovaro_stage_storyboard.h"

#include <QAccessible>
#include <QHBoxLayout>

#include <algorithm>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/app_dialog.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/desktop/tovaro_desktop_workspace.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/tovaro/tovaro_workspace_authoring.h"
#include "app/features/studio/tovaro/tovaro_stage_assets.h"
#include "app/features/studio/tovaro/tovaro_stage_export.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/features/studio/tovaro/tovaro_stage_script.h"
#include "app/features/studio/tovaro/tovaro_workspace_actions.h"
#include "app/platform/refresh_shortcut.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:workspace]");
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kSaveGlyph = 0xE14D;     // save
constexpr char32_t kAnalyzeGlyph = 0xE05F;  // book-open
constexpr char32_t kConfirmGlyph = 0xE06C;  // check
constexpr char32_t kImageGlyph = 0xE0F6;    // image
constexpr char32_t kVideoGlyph = 0xE0D0;    // video
constexpr char32_t kPlayGlyph = 0xE13C;     // play
constexpr char32_t kTasksGlyph = 0xE1F5;    // history
constexpr char32_t kDeliveryGlyph = 0xE061;  // box

void popWith(QWidget* from, const QVariant& value) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

}  // namespace

QCoro::Task<bool> tovaroConfirm(QWidget* context, QString title, QString body, QString confirmLabel) {
  const QString cancel = TovaroStrings(strings(context)).tovaroText(u"取消", u"Cancel");
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("tovaro-confirm"));
    box->setMinimumWidth(DialogConstraints{}.minWidth);
    box->setMaximumWidth(DialogConstraints{}.maxWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(14);
    auto* heading = new QLabel(title, box);
    heading->setObjectName(QStringLiteral("tovaro-confirm-title"));
    heading->setFont(themeOf(parent).text.headlineSmall.font(heading->font()));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* scroll = new QScrollArea(box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* text = new QLabel(body);
    text->setObjectName(QStringLiteral("tovaro-confirm-body"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    scroll->setWidget(text);
    column->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(cancel, box);
    no->setObjectName(QStringLiteral("tovaro-confirm-cancel"));
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    row->addWidget(no);
    auto* yes = new QPushButton(labels::plainLabel(confirmLabel), box);
    yes->setObjectName(QStringLiteral("tovaro-confirm-yes"));
    yes->setDefault(true);
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    row->addWidget(yes);
    column->addLayout(row);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(context, std::move(builder));
  co_return answer.value_or(false);
}

TovaroWorkspacePage::TovaroWorkspacePage(TovaroProject project, TovaroSession session, TovaroService& service,
                                         AuthSessionController& auth, TovaroWorkspaceEnvironment environment,
                                         QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tovaro-workspace"));
  environment.context = this;
  fileDialogs_ = environment.fileDialogs;
  state_ = new TovaroWorkspacePageState(std::move(project), std::move(session), service, auth, environment, this);
  // The storyboard stage supplies the stage header's shot settings and its add-shot button.
  state_->shotSettingsOpener = [this] { launch(tovaroOpenShotSettings(QPointer<TovaroWorkspacePage>(this)), kTag); };
  state_->addShotButtonMaker = [this](QWidget* parent) { return tovaroAddShotButton(*this, parent); };
  // Finished results open on the job media page: from the task history and the export stage.
  state_->previewer = [this](const TovaroJob& job) {
    launch(tovaroPreview(QPointer<TovaroWorkspacePageState>(state_), QPointer<QWidget>(this), job), kTag);
  };
  state_->mediaOpener = [this](TovaroJob job) -> QCoro::Task<void> {
    return tovaroPreview(QPointer<TovaroWorkspacePageState>(state_), QPointer<QWidget>(this), std::move(job));
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  modes_ = new QStackedWidget(this);
  layout->addWidget(modes_);

  // The workspace.
  auto* scaffold = new PageScaffold;
  appBar_ = new AppBar(QString(), scaffold);
  {
    // The creation settings card of the script stage.
    auto* settings = new QToolButton(appBar_);
    settings->setObjectName(QStringLiteral("tovaro-project-settings"));
    settings->setIcon(AppIcon::icon(0xE154));  // settings
    setButtonVariant(settings, ButtonVariant::icon);
    connect(settings, &QToolButton::clicked, this,
            [this] { state_->selectDesktopSection(TovaroDesktopSection::editor, 0, 1); });
    appBar_->addAction(settings);
  }
  tasks_ = new QToolButton(appBar_);
  tasks_->setObjectName(QStringLiteral("tovaro-tasks"));
  tasks_->setIcon(AppIcon::icon(kTasksGlyph));
  setButtonVariant(tasks_, ButtonVariant::icon);
  connect(tasks_, &QToolButton::clicked, this, [this] { state_->showTasks(); });
  appBar_->addAction(tasks_);
  refresh_ = new QToolButton(appBar_);
  refresh_->setObjectName(QStringLiteral("tovaro-refresh"));
  refresh_->setIcon(AppIcon::icon(kRefreshGlyph));
  setButtonVariant(refresh_, ButtonVariant::icon);
  // F5 anywhere in the page does what the button does.
  TovaroWorkspacePageState* refreshed = state_;
  refreshShortcut_ = new RefreshShortcut(this, [refreshed]() { return refreshed->manualRefresh(); });
  connect(refresh_, &QToolButton::clicked, this, [this] { refreshShortcut_->trigger(); });
  appBar_->addAction(refresh_);
  save_ = new QToolButton(appBar_);
  save_->setObjectName(QStringLiteral("tovaro-save"));
  save_->setIcon(AppIcon::icon(kSaveGlyph));
  setButtonVariant(save_, ButtonVariant::icon);
  connect(save_, &QToolButton::clicked, this, &TovaroWorkspacePage::saveAction);
  appBar_->addAction(save_);
  // The authoring pages: the assistant and the materials import.
  for (const auto& [name, assistant] : {std::pair{"tovaro-app-assistant", true}, std::pair{"tovaro-app-import", false}}) {
    auto* action = new QToolButton(appBar_);
    action->setObjectName(QLatin1String(name));
    connect(action, &QToolButton::clicked, this, [this, assistant = assistant] {
      if (assistant) {
        launch(tovaroOpenAssistant(this, state_), kTag);
      } else {
        launch(tovaroImportMaterials(this, state_), kTag);
      }
    });
    appBar_->addAction(action);
  }
  // The way to the delivery page (until the workspace has its actions sheet).
  delivery_ = new QToolButton(appBar_);
  delivery_->setObjectName(QStringLiteral("tovaro-open-delivery"));
  delivery_->setIcon(AppIcon::icon(kDeliveryGlyph));
  setButtonVariant(delivery_, ButtonVariant::icon);
  connect(delivery_, &QToolButton::clicked, this, [this] { launch(state_->openDelivery(), kTag); });
  appBar_->addAction(delivery_);
  scaffold->setAppBar(appBar_);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  progress_ = new QProgressBar(body);
  progress_->setObjectName(QStringLiteral("tovaro-workspace-progress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  column->addWidget(progress_);
  error_ = new QLabel(body);
  error_->setObjectName(QStringLiteral("tovaro-workspace-error"));
  error_->setWordWrap(true);
  QPalette palette = error_->palette();
  palette.setColor(QPalette::WindowText, themeOf(this).colors.error);
  error_->setPalette(palette);
  column->addWidget(error_);
  overview_ = new QLabel(body);
  overview_->setObjectName(QStringLiteral("tovaro-workspace-overview"));
  overview_->setWordWrap(true);
  column->addWidget(overview_);
  contentLayout_ = new QVBoxLayout;
  column->addLayout(contentLayout_, 1);
  scaffold->setBody(body);
  modes_->addWidget(new StudioDesktopSaveShortcut([this] { saveAction(); }, scaffold));

  // After an account change: the title and one sentence.
  auto* changed = new PageScaffold(modes_);
  changedTitle_ = nullptr;
  auto* changedBar = new AppBar(QString(), changed);
  changed->setAppBar(changedBar);
  auto* text = new QLabel(changed);
  text->setObjectName(QStringLiteral("tovaro-workspace-changed"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  changed->setBody(text);
  modes_->addWidget(changed);

  connect(state_, &TovaroWorkspacePageState::changed, this, &TovaroWorkspacePage::rebuild);
  connect(state_, &TovaroWorkspacePageState::leaveRequested, this, [this] {
    // After the current frame, as the route's own pop would.
    QTimer::singleShot(0, this, [this] {
      if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
    });
  });
  rebuild();
}

TovaroWorkspacePage::~TovaroWorkspacePage() = default;

bool TovaroWorkspacePage::canSave() const {
  return !state_->scopeChanged && !state_->blocked() && !state_->loading && state_->documentDirty();
}

void TovaroWorkspacePage::saveAction() {
  if (!canSave()) return;
  TovaroWorkspacePageState* state = state_;
  launch(state->guard([state]() { return state->save(); }), kTag);
}

bool TovaroWorkspacePage::mayPop() const {
  if (state_->scopeChanged) return true;
  if (state_->scriptEditorOpen) return false;
  if (state_->tasksOpen) return false;
  return state_->leaving || (!state_->dirty() && !state_->busy);
}

void TovaroWorkspacePage::popRefused() {
  if (state_->scriptEditorOpen) {
    tovaroCloseScriptEditor(*state_);
    return;
  }
  if (state_->tasksOpen) {
    state_->tasksOpen = false;
    state_->notify();
    return;
  }
  launch(state_->leave(), kTag);
}

QPushButton* TovaroWorkspacePage::button(const QString& label, char32_t glyph, std::function<void()> onPressed,
                                         int bottomSpacing, const QString& key, QWidget* parent) {
  auto* out = new QPushButton(AppIcon::icon(glyph), labels::plainLabel(label), parent);
  setButtonVariant(out, ButtonVariant::filled);
  if (!key.isEmpty()) out->setObjectName(key);
  out->setProperty("bottomSpacing", bottomSpacing);
  // No handler while the page is blocked or loading, and so no press.
  const bool live = onPressed && !state_->blocked() && !state_->loading;
  out->setEnabled(live);
  if (live) connect(out, &QPushButton::clicked, out, [onPressed = std::move(onPressed)] { onPressed(); });
  return out;
}

QWidget* TovaroWorkspacePage::workspaceMessages(QWidget* parent) {
  const TovaroStrings texts(strings(this));
  TovaroWorkspacePageState* state = state_;
  const TovaroWorkspacePageState& s = *state_;
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-messages"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  const auto text = [&](const QString& value, const QString& key) {
    auto* label = new QLabel(value, box);
    label->setObjectName(key);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
  };
  if (s.session.readonly) text(texts.tovaroReadOnly(), QStringLiteral("tovaro-read-only"));
  text(s.creditsLine(), QStringLiteral("tovaro-credits"));
  if (const std::optional<QString> progress = s.workflowProgress()) {
    QLabel* live = text(*progress, QStringLiteral("tovaro-workflow-progress"));
    live->setAccessibleName(*progress);
    // Qt 6.4 has no announcement call: a changed sentence raises NameChanged on its label.
    if (*progress != lastProgress_) {
      lastProgress_ = *progress;
      QTimer::singleShot(0, live, [live] {
        QAccessibleEvent event(live, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
      });
    }
  } else {
    lastProgress_.clear();
  }
  const bool controllable = !s.busy && !s.loading && !s.session.readonly;
  const std::optional<QString> review = s.workflowReviewStage();
  if (s.workflowControlJob()) {
    const QString label = review == QStringLiteral("images")
                              ? texts.tovaroText(u"确认人物与风格，生成视频", u"Approve images and generate videos")
                          : review == QStringLiteral("videos")
                              ? texts.tovaroText(u"确认视频一致性并合成", u"Approve videos and combine")
                          : s.workflowPaused() ? texts.tovaroText(u"继续制作", u"Continue production")
                                               : texts.tovaroText(u"暂停制作", u"Pause production");
    auto* control = new QPushButton(label, box);
    control->setObjectName(QStringLiteral("tovaro-workflow-control"));
    setButtonVariant(control, ButtonVariant::filled);
    control->setEnabled(controllable);
    connect(control, &QPushButton::clicked, this, [state] { launch(state->controlWorkflow(), kTag); });
    column->addWidget(control, 0, Qt::AlignLeft);
  }
  if (review) {
    auto* reject = new QPushButton(texts.tovaroText(u"不通过，结束后调整", u"Reject and revise"), box);
    reject->setObjectName(QStringLiteral("tovaro-workflow-reject"));
    setButtonVariant(reject, ButtonVariant::text);
    reject->setEnabled(controllable);
    connect(reject, &QPushButton::clicked, this, [state] { launch(state->controlWorkflow(true), kTag); });
    column->addWidget(reject, 0, Qt::AlignLeft);
  }
  if (!s.tasksOpen) {
    for (const TovaroJob& job : s.jobs) {
      if (job.episodeNumber != s.episodeNumber() || !job.blocksEditing()) continue;
      if (job.workflowId && job.kind != u"story" && (job.status == u"queued" || job.status == u"paused")) continue;
      text(texts.tovaroKind(job.kind) + QStringLiteral(" · ") + texts.tovaroStatus(job.status),
           QStringLiteral("tovaro-blocking-") + job.id);
      if (job.kind == u"story" && job.status == u"needs_reconciliation") {
        auto* recover = new QPushButton(
            texts.tovaroText(u"尝试恢复解析（不重新生成）", u"Recover analysis (no regeneration)"), box);
        recover->setObjectName(QStringLiteral("tovaro-recover-") + job.id);
        setButtonVariant(recover, ButtonVariant::text);
        recover->setEnabled(controllable);
        const QString id = job.id;
        connect(recover, &QPushButton::clicked, this, [state, id] { state->recoverStory(id); });
        column->addWidget(recover, 0, Qt::AlignLeft);
      }
    }
  }
  return box;
}

QWidget* TovaroWorkspacePage::workflowFooter(int cardIndex) {
  const TovaroStrings texts(strings(this));
  TovaroWorkspacePageState* state = state_;
  const TovaroWorkspacePageState& s = *state_;
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("tovaro-action-bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  QPushButton* main = nullptr;
  const Json shots = s.shots();
  const Json* shot = cardIndex >= 0 && cardIndex < static_cast<int>(shots.size()) ? &shots[cardIndex] : nullptr;
  const auto generate = [&](const QString& kind, const QString& label, char32_t glyph) {
    const bool modelChosen = kind == u"image" ? s.imageModel.has_value() : s.videoModel.has_value();
    bool ready = shot && tovaroShotComplete(*shot) && !s.textHidden(QStringLiteral("shot"), *shot) && modelChosen;
    std::optional<qint64> id = shot ? tovaro::integerValue(tovaro::field(*shot, "id")) : std::nullopt;
    if (ready && kind == u"video") {
      const Json& record = tovaro::field(tovaroShotResets(s.draft), id ? QString::number(*id).toStdString() : std::string());
      if (record.is_object() && !s.shotJob(*shot, QStringLiteral("image"))) ready = false;
    }
    std::function<void()> press;
    if (ready && id) {
      const qint64 shotId = *id;
      press = [state, kind, shotId] { launch(state->submit(kind, Json::object(), shotId), kTag); };
    }
    return button(label, glyph, std::move(press), 12, QStringLiteral("tovaro-generate-") + kind, bar);
  };
  if (s.stage == 0) {
    std::function<void()> press;
    if (s.canAnalyze()) press = [state] { state->analyze(); };
    main = button(texts.tovaroAnalyze(), kAnalyzeGlyph, std::move(press), 12, QStringLiteral("tovaro-analyze"), bar);
  } else if (s.stage == 1) {
    main = button(texts.tovaroText(u"确认角色与场景", u"Confirm cast & scenes"), kConfirmGlyph,
                  [state] {
                    state->stage = 2;
                    state->notify();
                  },
                  12, QString(), bar);
  } else if (s.stage == 2) {
    main = generate(QStringLiteral("image"), texts.tovaroText(u"生成当前构图参考", u"Generate reference image"), kImageGlyph);
  } else if (s.stage == 3) {
    main = generate(QStringLiteral("video"), texts.tovaroText(u"生成当前镜头视频", u"Generate shot video"), kVideoGlyph);
  } else if (s.stage == 4 && cardIndex >= 2) {
    // The caption cards burn the reviewed captions into a new version of the current export.
    std::function<void()> press;
    if (s.validCaptions() && s.currentExport() && !s.reportedCaptions()) {
      press = [state] {
        Json extra = Json::object();
        extra["sourceJobId"] = state->captionSourceId ? jsonString(*state->captionSourceId) : Json();
        extra["captions"] = state->captions;
        launch(state->submit(QStringLiteral("export"), std::move(extra)), kTag);
      };
    }
    main = button(texts.tovaroCaptionExport(), kPlayGlyph, std::move(press), 12, QStringLiteral("tovaro-caption-export"), bar);
  } else if (s.stage == 4 && (s.exports().empty() || s.reexportOpen)) {
    const qsizetype selected = s.exportShotIds.size();
    const QString label =
        selected < 2 ? texts.tovaroText(QStringLiteral("导出视频 · %1 个片段").arg(selected),
                                        QStringLiteral("Export video · %1 clips").arg(selected))
                     : texts.tovaroText(QStringLiteral("合成导出 · %1 个片段").arg(selected),
                                        QStringLiteral("Combine & export · %1 clips").arg(selected));
    std::function<void()> press;
    if (selected > 0) press = [state] { launch(state->submit(QStringLiteral("export")), kTag); };
    main = button(label, kPlayGlyph, std::move(press), 12, QStringLiteral("tovaro-export"), bar);
  }
  if (main) row->addWidget(main, 1);
  else row->addStretch(1);
  row->addWidget(tovaroMoreActionsButton(*this, bar));
  return bar;
}

void TovaroWorkspacePage::rebuild() {
  const TovaroStrings texts(strings(this));
  const TovaroWorkspacePageState& s = *state_;
  if (s.scopeChanged) {
    modes_->setCurrentIndex(1);
    auto* changed = static_cast<PageScaffold*>(modes_->widget(1));
    if (auto* bar = qobject_cast<AppBar*>(changed->appBar())) bar->setTitle(texts.tovaroTitle());
    if (auto* text = qobject_cast<QLabel*>(changed->body())) text->setText(texts.tovaroWorkspaceChanged());
    return;
  }
  if (tovaroShowScriptEditor(*this, modes_)) return;
  modes_->setCurrentIndex(0);
  if (auto* settings = appBar_->findChild<QToolButton*>(QStringLiteral("tovaro-project-settings"))) {
    settings->setToolTip(texts.tovaroText(u"项目设置", u"Project settings"));
    settings->setAccessibleName(settings->toolTip());
    settings->setEnabled(!s.navigationBlocked());
  }
  const Json& title = tovaro::field(s.draft, "title");
  appBar_->setTitle(title.is_string() ? jsonToQString(title) : texts.tovaroTitle());
  refresh_->setToolTip(texts.tovaroText(u"刷新工作室", u"Refresh Studio"));
  refresh_->setEnabled(!s.busy && !s.loading);
  save_->setToolTip(studioDesktopSaveTooltip(texts.tovaroSave()));
  save_->setEnabled(canSave());
  if (auto* assistant = appBar_->findChild<QToolButton*>(QStringLiteral("tovaro-app-assistant"))) {
    assistant->setText(texts.tovaroText(u"AI 会话", u"AI assistant"));
    assistant->setEnabled(s.canAuthor());
  }
  if (auto* import = appBar_->findChild<QToolButton*>(QStringLiteral("tovaro-app-import"))) {
    import->setText(texts.tovaroText(u"文件与导入", u"Files and import"));
    import->setEnabled(s.canAuthor());
  }
  updateAppBar();
  delivery_->setToolTip(texts.tovaroText(u"素材交付", u"Media delivery"));
  delivery_->setEnabled(!s.busy && !s.loading && s.validScope());
  progress_->setVisible(s.busy || s.loading || s.reportsLoading());
  error_->setVisible(s.error != nullptr);
  if (s.error) error_->setText(texts.tovaroError(s.error));
  const int episodes = static_cast<int>(tovaroEpisodes(tovaroSyncEpisodes(s.draft)).size());
  overview_->setText(texts.tovaroStages().value(s.stage) + QStringLiteral(" · ") +
                     texts.tovaroText(u"分集 ", u"Episodes: ") + QString::number(episodes) + QStringLiteral(" · ") +
                     texts.tovaroText(u"分镜 ", u"Shots: ") + QString::number(s.shots().size()));

  // The section's content, made anew on each change. Hidden while still in the page, so a
  // focus inside it moves on within the page; taken out of the page first, it would carry the
  // focus along into a window of its own, where keys then go.
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  TovaroWorkspacePageState* state = state_;
  const bool navigable = !s.navigationBlocked() && s.validScope();
  QWidget* content = nullptr;
  if (s.tasksOpen) {
    content = tasksContent();
  } else if (s.desktopSection == TovaroDesktopSection::episodes) {
    std::vector<TovaroJob> visible;
    for (const TovaroJob& job : s.jobs) {
      if (!s.isHidden(job)) visible.push_back(job);
    }
    TovaroDesktopEpisodes::OpenEpisode open;
    std::function<void()> add;
    if (navigable) {
      open = [state](qint64 number, std::optional<int> stage) { launch(state->openDesktopEpisode(number, stage), kTag); };
      if (!s.session.readonly) {
        add = [state] { launch(state->changeEpisode(std::nullopt, true, true), kTag); };
      }
    }
    std::function<void()> save;
    if (canSave()) save = [this] { saveAction(); };
    content = new TovaroDesktopEpisodes(tovaroSyncEpisodes(s.draft), visible, open, add, save,
                                        [state](const Json& episode) { return state->episodeLabel(episode); }, this);
  } else if (s.desktopSection == TovaroDesktopSection::overview) {
    content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->addWidget(new QLabel(texts.tovaroText(u"项目概览", u"Project overview"), content));
    auto* name = new QLabel(appBar_->title(), content);
    name->setObjectName(QStringLiteral("tovaro-overview-title"));
    name->setFont(themeOf(this).text.headlineSmall.font(name->font()));
    column->addWidget(name);
    const qsizetype count = s.episodes().size();
    auto* manage = new QPushButton(texts.tovaroText(QStringLiteral("剧集管理（%1）").arg(count),
                                                    QStringLiteral("Manage episodes (%1)").arg(count)),
                                   content);
    manage->setObjectName(QStringLiteral("tovaro-show-episodes"));
    setButtonVariant(manage, ButtonVariant::filled);
    connect(manage, &QPushButton::clicked, this,
            [state] { state->selectDesktopSection(TovaroDesktopSection::episodes); });
    column->addWidget(manage, 0, Qt::AlignLeft);
    column->addStretch(1);
  } else {
    content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    QString label = appBar_->title();
    for (const Json& episode : s.episodes()) {
      if (tovaro::integerValue(tovaro::field(episode, "number")) == s.episodeNumber()) label = s.episodeLabel(episode);
    }
    auto* heading = new QLabel(label + QStringLiteral(" · ") + texts.tovaroStages().value(s.stage), content);
    heading->setObjectName(QStringLiteral("tovaro-workspace-editor"));
    column->addWidget(heading);
    column->addWidget(workspaceMessages(content));
    if (s.stage == 0) column->addWidget(new TovaroAuthoringButtons(*state_, content));
    // The cards of each stage come with the stage screens; the deck already lays them out.
    QStringList labels;
    if (s.stage == 0) {
      labels << texts.tovaroScript() << texts.tovaroText(u"创作设置", u"Creation settings");
    } else if (s.stage == 2 || s.stage == 3) {
      for (const Json& shot : s.shots()) {
        const Json& shotName = tovaro::field(shot, "name");
        labels << (shotName.is_string() ? jsonToQString(shotName) : QString());
      }
    }
    if (s.stage == 1) labels = tovaroAssetCardLabels(s);
    if (s.stage == 4) labels = tovaroExportCardLabels(s);
    if (labels.isEmpty()) labels << texts.tovaroStages().value(s.stage);
    const QString deck = s.stage == 0 ? QStringLiteral("script")
                         : s.stage == 1 ? s.assetDeck
                         : s.stage == 2 || s.stage == 3 ? QStringLiteral("shots")
                                                        : QStringLiteral("export");
    const int index = std::clamp(s.cardIndices.value(deck, 0), 0, static_cast<int>(labels.size()) - 1);
    QWidget* card = nullptr;
    QList<QWidget*> header;
    if ((s.stage == 2 || s.stage == 3) && !s.shots().empty()) {
      card = tovaroShotCard(*this, index, s.stage == 3, nullptr);
    } else if (s.stage == 1) {
      // The characters-and-scenes stage: its header and the card of the deck's asset.
      card = tovaroAssetStageCard(*state, index);
      header << tovaroAssetHeader(*state, width() < 680);
    } else {
      card = new QLabel(labels.value(index));
      card->setObjectName(QStringLiteral("tovaro-card-title"));
    }
    if (s.stage == 0) card = tovaroScriptCard(*this, index, card);
    header << workflowHeader(true);
    QList<QWidget*> cards{card};
    if (s.stage <= 1) cards << relationshipsButton(content);
    if (s.stage == 4) {
      delete card;
      cards = tovaroExportCard(*this, index, content);
    }
    column->addWidget(new TovaroDesktopWorkflow(
                          texts.tovaroStages().value(s.stage), labels, index,
                          [state, deck](int i) {
                            state->cardIndices.insert(deck, i);
                            state->notify();
                          },
                          cards, QString::number(s.revision) + u':' + deck + u':' + QString::number(index), header,
                          workflowFooter(index), content),
                      1);
  }
  {
    // The navigation column around the section.
    QList<TovaroDesktopDestination> entries;
    const auto section = [&](TovaroDesktopSection target, QString labelText, QString key, std::optional<int> count) {
      TovaroDesktopDestination entry;
      entry.label = std::move(labelText);
      entry.key = std::move(key);
      entry.count = count;
      entry.selected = !s.tasksOpen && s.desktopSection == target;
      if (navigable) entry.open = [state, target] { state->selectDesktopSection(target); };
      entries << entry;
    };
    section(TovaroDesktopSection::overview, texts.tovaroText(u"项目概览", u"Project overview"),
            QStringLiteral("tovaro-nav-overview"), std::nullopt);
    section(TovaroDesktopSection::episodes, texts.tovaroText(u"剧集管理", u"Episodes"),
            QStringLiteral("tovaro-nav-episodes"), static_cast<int>(s.episodes().size()));
    const QStringList stageNames = texts.tovaroStages();
    for (int stage = 0; stage <= 4; ++stage) {
      TovaroDesktopDestination entry;
      entry.label = stageNames.value(stage);
      entry.key = QStringLiteral("tovaro-nav-stage-") + QString::number(stage);
      entry.selected = s.desktopSection == TovaroDesktopSection::editor && s.stage == stage && !s.tasksOpen;
      if (navigable) {
        entry.open = [state, stage] {
          state->selectDesktopSection(TovaroDesktopSection::editor, stage, stage == 0 ? std::optional<int>(0) : std::nullopt);
        };
      }
      entries << entry;
    }
    QList<TovaroDesktopDestination> episodeEntries;
    for (const Json& episode : s.episodes()) {
      const qint64 number = tovaro::integerValue(tovaro::field(episode, "number")).value_or(1);
      TovaroDesktopDestination entry;
      entry.label = s.episodeLabel(episode);
      entry.key = QStringLiteral("tovaro-nav-episode-") + QString::number(number);
      entry.selected = s.desktopSection == TovaroDesktopSection::editor && number == s.episodeNumber();
      if (navigable) entry.open = [state, number] { launch(state->openDesktopEpisode(number), kTag); };
      episodeEntries << entry;
    }
    content = new TovaroDesktopWorkspace(entries, episodeEntries, [state] { state->showTasks(); }, content, navigationCollapsed_, this);
  }
  content_ = content;
  contentLayout_->addWidget(content);
}

}  // namespace vorlix
