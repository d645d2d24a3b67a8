#include "app/features/studio/studio_story_workspace_page.h"
#include "app/features/studio/studio_json_members.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/studio/desktop/studio_desktop_story_layout.h"
#include "app/features/studio/studio_script_editing_actions.h"
#include "app/features/studio/studio_service.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/platform/app_dialog.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/refresh_shortcut.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[studio]");
constexpr int kMaxIdeaLength = 20000;
constexpr qint64 kMaxSourceBytes = 10485760;

QString s(const char* text) { return QString::fromUtf8(text); }

QLabel* label(const QString& text, const QString& name = {}) {
  auto* l = new QLabel(text);
  l->setWordWrap(true);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

QFrame* card(const QString& name = {}) {
  auto* frame = new QFrame;
  frame->setFrameShape(QFrame::StyledPanel);
  if (!name.isEmpty()) frame->setObjectName(name);
  return frame;
}

QWidget* divider(const QString& name) {
  auto* holder = new QWidget;
  holder->setObjectName(StudioStoryWorkspaceKeys::divider(name));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 16, 0, 16);
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  layout->addWidget(rule);
  return holder;
}

// `_string`: none is empty, anything else its text.
QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  if (value.is_string()) return jsonToQString(value);
  return encodeJson(value);
}

// `_maps`: the maps of a list.
Json mapsOf(const Json& value) { return studioRows(value); }

using studio_json::member;

QComboBox* select(const QString& name, const QList<std::pair<QString, QString>>& options, const QString& value) {
  auto* box = new QComboBox;
  box->setObjectName(name);
  for (const auto& [v, text] : options) box->addItem(text, v);
  box->setCurrentIndex(box->findData(value));
  return box;
}

}  // namespace

StudioStoryWorkspacePage::StudioStoryWorkspacePage(StudioProject project, StudioService& service,
                                                   StudioStoryWorkspaceOptions options, QWidget* parent)
    : QWidget(parent),
      project_(std::move(project)),
      service_(service),
      workflow_(service.workflow()),
      options_(options),
      stage_(stageFromKey(project_.lastStageKey)) {
  setObjectName(QStringLiteral("studio-story-workspace-page"));
  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { launch(pollJob(pollJobId_), kTag); });

  idea_ = new QPlainTextEdit(this);
  idea_->setObjectName(QStringLiteral("studio-story-source-text"));
  connect(idea_, &QPlainTextEdit::textChanged, this, [this] {
    // The field stops input at the limit.
    if (idea_->toPlainText().size() > kMaxIdeaLength) {
      QString text = idea_->toPlainText().left(kMaxIdeaLength);
      idea_->setPlainText(text);
      idea_->moveCursor(QTextCursor::End);
    }
  });
  duration_ = new QLineEdit(this);
  duration_->setObjectName(QStringLiteral("studio-story-duration"));
  duration_->setPlaceholderText(QStringLiteral("60"));
  audience_ = new QLineEdit(this);
  audience_->setObjectName(QStringLiteral("studio-story-audience"));
  genre_ = new QLineEdit(this);
  genre_->setObjectName(QStringLiteral("studio-story-genre"));
  for (QWidget* w : {static_cast<QWidget*>(idea_), static_cast<QWidget*>(duration_), static_cast<QWidget*>(audience_),
                     static_cast<QWidget*>(genre_)}) {
    w->hide();
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new QWidget;
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(16, 8, 8, 8);
  auto* titles = new QVBoxLayout;
  title_ = new QLabel;
  title_->setObjectName(QStringLiteral("studio-story-title"));
  QFont font = title_->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  title_->setFont(font);
  titles->addWidget(title_);
  titles->addWidget(label(copy("故事创作 · AI 影视创作工作台", "Story creation · AI film workspace"),
                          QStringLiteral("studio-story-subtitle")));
  barLayout->addLayout(titles, 1);
  reportHolder_ = new QWidget;
  auto* reportLayout = new QHBoxLayout(reportHolder_);
  reportLayout->setContentsMargins(0, 0, 0, 0);
  QPointer<StudioStoryWorkspacePage> self(this);
  auto* report = new ContentReportButton([self]() {
    return self ? self->reportTarget() : ContentReportTarget(QString(), QString(), QString());
  });
  report->setObjectName(QStringLiteral("studio-story-report"));
  reportLayout->addWidget(report);
  barLayout->addWidget(reportHolder_);
  refresh_ = new QToolButton;
  refresh_->setObjectName(QStringLiteral("studio-story-refresh"));
  refresh_->setText(QStringLiteral("⟳"));
  refresh_->setToolTip(strings(this).isChinese() ? s("刷新工作室") : s("Refresh Studio"));
  barLayout->addWidget(refresh_);
  column->addWidget(bar);

  QList<QWidget*> tabs;
  for (Stage stage : {Stage::script, Stage::assets, Stage::storyboard, Stage::film}) {
    auto* tab = new DesktopSectionTab(stageLabel(stage), stage == stage_, [this, stage] { launch(selectStage(stage), kTag); });
    tab->setObjectName(QStringLiteral("studio-story-stage-") + stageKey(stage));
    tabs_.append(tab);
    tabs.append(tab);
  }
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("studio-story-content-list"));
  contentLayout_ = new QVBoxLayout(list);
  contentLayout_->setContentsMargins(24, 20, 24, 36);
  contentLayout_->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(new DesktopSectionLayout(tabs, scroll, QStringLiteral("studio-story-stage-bar")), 1);

  shortcut_ = new RefreshShortcut(this, [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->reload();
  });
  connect(refresh_, &QToolButton::clicked, this, [this] { launch(reload(), kTag); });

  rebuild();
  launch(reload(), kTag);
}

StudioStoryWorkspacePage::~StudioStoryWorkspacePage() { pollTimer_.stop(); }

StudioStoryWorkspacePage::Stage StudioStoryWorkspacePage::stageFromKey(const QString& key) {
  if (key == QLatin1String("assets")) return Stage::assets;
  if (key == QLatin1String("storyboard")) return Stage::storyboard;
  if (key == QLatin1String("film")) return Stage::film;
  return Stage::script;
}

QString StudioStoryWorkspacePage::stageKey(Stage stage) {
  switch (stage) {
    case Stage::script: return s("script");
    case Stage::assets: return s("assets");
    case Stage::storyboard: return s("storyboard");
    case Stage::film: return s("film");
  }
  return s("script");
}

namespace {
QString substageKey(StudioStoryWorkspacePage::Stage stage) {
  using Stage = StudioStoryWorkspacePage::Stage;
  switch (stage) {
    case Stage::script: return s("input");
    case Stage::assets: return s("characters");
    case Stage::storyboard: return s("design");
    case Stage::film: return s("timeline");
  }
  return s("input");
}
}  // namespace

QString StudioStoryWorkspacePage::copy(const char* zh, const char* en) const {
  return locale().language() == QLocale::Chinese ? s(zh) : s(en);
}

QString StudioStoryWorkspacePage::stageLabel(Stage stage) const {
  const bool zh = strings(this).isChinese();
  switch (stage) {
    case Stage::script: return zh ? s("剧本创作") : s("Script");
    case Stage::assets: return zh ? s("角色与资产") : s("Assets");
    case Stage::storyboard: return zh ? s("分镜制作") : s("Storyboard");
    case Stage::film: return zh ? s("成片") : s("Film");
  }
  return QString();
}

QString StudioStoryWorkspacePage::message(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (...) {
  }
  return copy("操作未完成，请重试。", "The operation did not complete. Try again.");
}

void StudioStoryWorkspacePage::setBusy(bool busy) {
  busy_ = busy;
  rebuild();
}

// ---- loading ----

QCoro::Task<void> StudioStoryWorkspacePage::reload() {
  if (busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  const bool go = co_await confirmDiscard();
  if (!go || !self) co_return;
  const int generation = ++self->stageGeneration_;
  self->pollTimer_.stop();
  self->loading_ = true;
  self->error_.reset();
  self->rebuild();
  std::exception_ptr failure;
  try {
    const QString id = self->project_.id;
    StudioProject loaded = co_await self->service_.loadProject(id);
    if (!self) co_return;
    if (generation == self->stageGeneration_) {
      self->project_ = std::move(loaded);
      self->stage_ = stageFromKey(self->project_.lastStageKey);
      co_await self->loadStageData(self->stage_);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || generation != self->stageGeneration_) co_return;
  if (failure) self->error_ = self->message(failure);
  self->loading_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioStoryWorkspacePage::loadStageData(Stage stage) {
  if (stage != Stage::script) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  const QString id = project_.id;
  StudioStoryWorkspace workspace = co_await service_.loadStoryWorkspace(id);
  if (self) self->applyStoryWorkspace(std::move(workspace));
}

void StudioStoryWorkspacePage::applyStoryWorkspace(StudioStoryWorkspace workspace) {
  project_ = workspace.project;
  workspace_ = std::move(workspace);
  if (!inputsInitialised_) {
    inputsInitialised_ = true;
    for (const StudioSourceMaterial& material : workspace_->sourceMaterials) {
      if (!material.textContent || material.textContent->trimmed().isEmpty()) continue;
      idea_->setPlainText(*material.textContent);
      const QString& kind = material.kind;
      sourceType_ = kind == QLatin1String("idea_text") ? s("keywords")
                    : kind == QLatin1String("novel")   ? s("novel")
                    : kind == QLatin1String("script")  ? s("script")
                                                       : s("auto");
      break;
    }
    const Json& metadata = project_.metadata;
    aspectRatio_ = member(metadata, "aspectRatio").is_string() ? jsonToQString(member(metadata, "aspectRatio")) : s("16:9");
    videoResolution_ =
        member(metadata, "videoResolution").is_string() ? jsonToQString(member(metadata, "videoResolution")) : s("720P");
    const Json& duration = member(metadata, "targetDurationSeconds");
    if (duration.is_number() && duration.get<double>() > 0) {
      duration_->setText(QString::number(static_cast<qint64>(duration.get<double>())));
    }
    audience_->setText(member(metadata, "audience").is_string() ? jsonToQString(member(metadata, "audience")) : QString());
  }
  if (!workspace_->scenes.isEmpty()) {
    section_ = ScriptSection::scenes;
  } else if (workspace_->suggestedCandidate()) {
    section_ = ScriptSection::plan;
  }
  if (const std::optional<StudioStoryGenerationJob> job = workspace_->activeJob()) schedulePoll(job->id);
}

QCoro::Task<void> StudioStoryWorkspacePage::loadStoryWithoutSpinner() {
  QPointer<StudioStoryWorkspacePage> self(this);
  std::exception_ptr failure;
  try {
    const QString id = project_.id;
    StudioStoryWorkspace workspace = co_await service_.loadStoryWorkspace(id);
    if (!self) co_return;
    self->applyStoryWorkspace(std::move(workspace));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->rebuild();
}

void StudioStoryWorkspacePage::schedulePoll(QString jobId) {
  pollTimer_.stop();
  pollJobId_ = std::move(jobId);
  pollTimer_.start(options_.jobPollInterval);
}

QCoro::Task<void> StudioStoryWorkspacePage::pollJob(QString jobId) {
  QPointer<StudioStoryWorkspacePage> self(this);
  std::optional<StudioStoryGenerationJob> job;
  try {
    const QString id = project_.id;
    job = co_await service_.loadStoryGenerationJob(jobId, id);
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (!job) {
    self->schedulePoll(jobId);  // failed reads are retried without limit
    co_return;
  }
  if (job->isActive()) {
    self->schedulePoll(jobId);
    co_return;
  }
  if (job->status == QLatin1String("succeeded")) {
    std::exception_ptr failure;
    try {
      const QString id = self->project_.id;
      StudioStoryWorkspace workspace = co_await self->service_.loadStoryWorkspace(id);
      if (!self) co_return;
      self->applyStoryWorkspace(std::move(workspace));
      self->section_ = ScriptSection::plan;
      self->busy_ = false;
      self->error_.reset();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) self->error_ = self->message(failure);
    self->rebuild();
    co_return;
  }
  self->busy_ = false;
  self->error_ = job->errorMessage && !job->errorMessage->isEmpty()
                     ? *job->errorMessage
                     : self->copy("故事方案生成失败，请稍后重试。", "Story generation failed. Try again later.");
  self->rebuild();
  // The job has ended: without a fresh workspace the page would keep showing it as running.
  const std::optional<QString> shown = self->error_;
  co_await self->loadStoryWithoutSpinner();
  if (self && !self->error_) self->error_ = shown;
  if (self) self->rebuild();
}

// ---- stages ----

QCoro::Task<void> StudioStoryWorkspacePage::selectStage(Stage stage) {
  if (stage == stage_ || busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  const bool go = co_await confirmDiscard();
  if (!go || !self) co_return;
  const int generation = ++self->stageGeneration_;
  const Stage previous = self->stage_;
  self->stage_ = stage;
  self->loading_ = true;
  self->error_.reset();
  self->rebuild();
  std::exception_ptr failure;
  try {
    const StudioProject current = self->project_;
    StudioProject updated = co_await self->service_.updateProjectStage(current, stageKey(stage), substageKey(stage));
    if (!self) co_return;
    if (generation == self->stageGeneration_) {
      self->project_ = std::move(updated);
      co_await self->loadStageData(stage);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || generation != self->stageGeneration_) co_return;
  if (failure) {
    Stage shown = previous;
    try {
      const QString id = self->project_.id;
      StudioProject server = co_await self->service_.loadProject(id);
      if (!self) co_return;
      if (generation == self->stageGeneration_) {
        self->project_ = std::move(server);
        shown = stageFromKey(self->project_.lastStageKey);
      }
    } catch (const std::exception&) {
    }
    if (!self || generation != self->stageGeneration_) co_return;
    self->stage_ = shown;
    self->error_ = self->message(failure);
    if (shown == Stage::script && !self->workspace_) {
      try {
        co_await self->loadStageData(shown);
      } catch (const std::exception&) {
      }
      if (!self || generation != self->stageGeneration_) co_return;
    }
  }
  self->loading_ = false;
  self->rebuild();
}

QCoro::Task<bool> StudioStoryWorkspacePage::confirmDiscard() {
  if (!dirty_) co_return true;
  QPointer<StudioStoryWorkspacePage> self(this);
  const QString title = copy("放弃未保存修改？", "Discard unsaved changes?");
  const QString body = copy("时间线修改尚未保存。离开或刷新将丢失这些修改。",
                            "Timeline changes are unsaved. Leaving or refreshing will discard them.");
  const QString keep = copy("继续编辑", "Keep editing");
  const QString discard = copy("放弃修改", "Discard");
  AppDialogBuilder builder = [title, body, keep, discard](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-story-discard-dialog"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label(title));
    layout->addWidget(label(body));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keepButton = new QPushButton(keep);
    keepButton->setObjectName(QStringLiteral("studio-story-keep-editing"));
    auto* discardButton = new QPushButton(discard);
    discardButton->setObjectName(QStringLiteral("studio-story-discard"));
    QObject::connect(keepButton, &QPushButton::clicked, box, [box] {
      if (Navigator* n = Navigator::maybeOf(box)) n->pop(false);
    });
    QObject::connect(discardButton, &QPushButton::clicked, box, [box] {
      if (Navigator* n = Navigator::maybeOf(box)) n->pop(true);
    });
    buttons->addWidget(keepButton);
    buttons->addWidget(discardButton);
    layout->addLayout(buttons);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  if (!self || answer != std::optional<bool>(true)) co_return false;
  self->dirty_ = false;
  self->rebuild();
  co_return true;
}

void StudioStoryWorkspacePage::popRefused() {
  if (busy_) return;
  QPointer<StudioStoryWorkspacePage> self(this);
  launch(
      [](QPointer<StudioStoryWorkspacePage> page) -> QCoro::Task<void> {
        if (!page) co_return;
        const bool go = co_await page->confirmDiscard();
        if (!go || !page) co_return;
        if (Navigator* navigator = Navigator::maybeOf(page)) navigator->pop();
      }(self),
      kTag);
}

// ---- script actions ----

QCoro::Task<void> StudioStoryWorkspacePage::generateStory() {
  const QString idea = idea_->toPlainText().trimmed();
  if (idea.isEmpty() || idea.size() > kMaxIdeaLength || busy_) co_return;
  bool isNumber = false;
  const qint64 parsed = duration_->text().trimmed().toLongLong(&isNumber);
  std::optional<qint64> duration;
  if (isNumber) {
    if (parsed < 1 || parsed > 7200) {
      error_ = copy("目标时长必须在 1 到 7200 秒之间。", "Target duration must be between 1 and 7200 seconds.");
      rebuild();
      co_return;
    }
    duration = parsed;
  }
  QPointer<StudioStoryWorkspacePage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    Json patch = Json::object();
    patch["aspectRatio"] = jsonString(aspectRatio_);
    patch["videoResolution"] = jsonString(videoResolution_);
    patch["targetDurationSeconds"] = duration ? Json(*duration) : Json(nullptr);
    patch["audience"] = jsonString(audience_->text().trimmed());
    patch["sourceType"] = jsonString(sourceType_);
    const StudioProject current = project_;
    const QString stageName = s("script");
    const QString substage = s("input");
    StudioProject updated = co_await service_.updateProjectStage(current, stageName, substage, patch);
    if (!self) co_return;
    self->project_ = std::move(updated);
    StudioStoryGenerationInput input;
    input.sourceText = idea;
    input.sourceType = self->sourceType_;
    input.aspectRatio = self->aspectRatio_;
    input.videoResolution = self->videoResolution_;
    input.contentLocale = self->contentLocale_;
    input.targetDurationSeconds = duration;
    input.audience = self->audience_->text();
    input.genre = self->genre_->text();
    input.model = self->storyModel_;
    std::optional<QString> sourceHead;
    if (self->workspace_) {
      if (const StudioRevisionHead* head = self->workspace_->head(s("story.source"))) sourceHead = head->id;
    }
    const QString id = self->project_.id;
    const StudioStoryGenerationJob job = co_await self->service_.generateStory(sourceHead, input, id);
    if (!self) co_return;
    self->busy_ = false;
    self->rebuild();
    self->schedulePoll(job.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    self->busy_ = false;
    self->error_ = self->message(failure);
    self->rebuild();
    co_return;
  }
  co_await self->loadStoryWithoutSpinner();
}

QCoro::Task<void> StudioStoryWorkspacePage::adoptCandidate(StudioStoryCandidate candidate) {
  if (!workspace_ || busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    const QString id = project_.id;
    const StudioStoryWorkspace workspace = *workspace_;
    co_await service_.adoptStoryCandidate(candidate.id, id, workspace);
    if (!self) co_return;
    StudioStoryWorkspace loaded = co_await self->service_.loadStoryWorkspace(id);
    if (!self) co_return;
    self->applyStoryWorkspace(std::move(loaded));
    self->section_ = ScriptSection::scenes;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->busy_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioStoryWorkspacePage::uploadSource() {
  if (busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  FileDialogs& dialogs = options_.dialogs ? *options_.dialogs : FileDialogs::system();
  OpenFilesRequest request;
  request.filters = {FileFilter{s("Story"), {s("*.txt"), s("*.md"), s("*.fountain"), s("*.pdf"), s("*.docx")}}};
  const QList<PickedFile> picked = co_await dialogs.openFiles(this, std::move(request));
  if (!self || picked.isEmpty()) co_return;
  const PickedFile file = picked.first();
  self->busy_ = true;
  self->error_.reset();
  self->rebuild();
  std::exception_ptr failure;
  try {
    if (QFileInfo(file.path).size() > kMaxSourceBytes) {
      throw ApiRequestException(self->copy("文件不能超过 10 MB", "File must be at most 10 MB"));
    }
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    const QString extension = (dot >= 0 ? file.name.mid(dot + 1) : file.name).toLower();
    const QString contentType =
        extension == QLatin1String("pdf")    ? s("application/pdf")
        : extension == QLatin1String("docx") ? s("application/vnd.openxmlformats-officedocument.wordprocessingml.document")
                                             : s("text/plain");
    const QString kind =
        self->sourceType_ == QLatin1String("script") || extension == QLatin1String("fountain") ? s("script") : s("novel");
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable source file");
    const QByteArray bytes = source.read(kMaxSourceBytes + 1);
    if (bytes.size() > kMaxSourceBytes) {
      throw ApiRequestException(self->copy("文件不能超过 10 MB", "File must be at most 10 MB"));
    }
    Json fields = Json::object();
    fields["kind"] = jsonString(kind);
    QStringList segments{s("projects"), self->project_.id, s("source-materials"), s("upload")};
    const Json reply = co_await self->workflow_.uploadStudioFile(segments, bytes, fields, file.name, contentType);
    if (!self) co_return;
    const Json& text = member(reply, "textContent");
    // The field holds at most its limit.
    self->idea_->setPlainText(text.is_string() ? jsonToQString(text).left(kMaxIdeaLength) : QString());
    if (extension == QLatin1String("fountain")) self->sourceType_ = s("script");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->busy_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioStoryWorkspacePage::chooseStoryModel() {
  if (busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    Json query = Json::object();
    query["type"] = "chat";
    query["purpose"] = "story";
    query["projectId"] = jsonString(project_.id);
    QStringList segments{s("models")};
    const Json reply = co_await workflow_.loadStudioResource(segments, std::move(query));
    if (!self) co_return;
    const Json models = mapsOf(member(reply, "models"));
    const QString title = self->copy("剧本模型", "Story model");
    const QString close = self->copy("关闭", "Close");
    AppDialogBuilder builder = [title, close, models](QWidget* parent) -> QWidget* {
      auto* box = new QWidget(parent);
      box->setObjectName(QStringLiteral("studio-story-model-dialog"));
      auto* layout = new QVBoxLayout(box);
      layout->addWidget(label(title));
      for (const Json& model : models) {
        const Json& display = member(model, "displayName");
        const Json& name = member(model, "name");
        auto* option = new QPushButton(display.is_string() ? jsonToQString(display) : QString());
        const QString value = name.is_string() ? jsonToQString(name) : QString();
        option->setObjectName(QStringLiteral("studio-story-model-") + value);
        option->setFlat(true);
        option->setMinimumHeight(48);
        QObject::connect(option, &QPushButton::clicked, box, [box, value] {
          if (Navigator* n = Navigator::maybeOf(box)) n->pop(value);
        });
        layout->addWidget(option);
      }
      auto* closeButton = new QPushButton(close);
      closeButton->setObjectName(QStringLiteral("studio-story-model-close"));
      QObject::connect(closeButton, &QPushButton::clicked, box, [box] {
        if (Navigator* n = Navigator::maybeOf(box)) n->pop();
      });
      layout->addWidget(closeButton, 0, Qt::AlignRight);
      return box;
    };
    const std::optional<QString> chosen = co_await showAppDialog<QString>(self.data(), std::move(builder));
    if (!self) co_return;
    if (chosen) self->storyModel_ = *chosen;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->busy_ = false;
  self->rebuild();
}

ContentReportTarget StudioStoryWorkspacePage::reportTarget() const {
  Json content = Json::object();
  content["stage"] = jsonString(stageKey(stage_));
  Json heads = Json::object();
  Json candidates = Json::array();
  Json scenes = Json::array();
  Json assets = Json::array();
  if (workspace_) {
    for (const auto& [key, head] : workspace_->heads) heads[key.toStdString()] = head.content;
    for (const StudioStoryCandidate& c : workspace_->candidates) {
      Json entry = Json::object();
      entry["id"] = jsonString(c.id);
      entry["content"] = c.content;
      candidates.push_back(std::move(entry));
    }
    for (const StudioScriptScene& scene : workspace_->scenes) {
      Json entry = Json::object();
      entry["id"] = jsonString(scene.id);
      entry["title"] = jsonString(scene.title);
      entry["summary"] = jsonString(scene.summary);
      entry["action"] = jsonString(scene.actionText);
      scenes.push_back(std::move(entry));
    }
    for (const StudioStoryAsset& asset : workspace_->assets) {
      Json entry = Json::object();
      entry["id"] = jsonString(asset.id);
      entry["name"] = jsonString(asset.name);
      entry["definition"] = asset.definition;
      assets.push_back(std::move(entry));
    }
  }
  content["heads"] = std::move(heads);
  content["candidates"] = std::move(candidates);
  content["scenes"] = std::move(scenes);
  content["assets"] = std::move(assets);
  Json film = Json::object();
  film["timeline"] = nullptr;
  film["renders"] = nullptr;
  content["film"] = std::move(film);
  content["storyboard"] = nullptr;
  content["production"] = nullptr;
  const QStringList keys = contentReportStorageKeys(content);
  return ContentReportTarget(s("studio_script"), project_.id, content, keys);
}

// ---- screen ----

void StudioStoryWorkspacePage::detachPersistent() {
  for (QWidget* w : {static_cast<QWidget*>(idea_.data()), static_cast<QWidget*>(duration_.data()),
                     static_cast<QWidget*>(audience_.data()), static_cast<QWidget*>(genre_.data())}) {
    if (w && w->parentWidget() != this) {
      w->hide();
      w->setParent(this);
    }
  }
  for (QWidget* w : {static_cast<QWidget*>(panel_.data()), static_cast<QWidget*>(actions_.data())}) {
    if (w && w->parentWidget() != this) {
      w->hide();
      w->setParent(this);
    }
  }
}

void StudioStoryWorkspacePage::rebuild() {
  title_->setText(project_.title);
  reportHolder_->setVisible(workspace_.has_value());
  refresh_->setEnabled(!busy_);
  for (int i = 0; i < tabs_.size(); ++i) {
    tabs_[i]->setSelected(static_cast<int>(stage_) == i);
    tabs_[i]->setEnabled(!busy_);
  }
  detachPersistent();
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (error_) {
    auto* box = card(QStringLiteral("studio-story-error"));
    // The error container and its text, in the theme in force and after each switch.
    labels::setBackgroundColor(box, &ColorRoles::errorContainer);
    auto* layout = new QHBoxLayout(box);
    QLabel* text = label(*error_, QStringLiteral("studio-story-error-text"));
    labels::setTextColor(text, &ColorRoles::onErrorContainer);
    layout->addWidget(text, 1);
    auto* retry = new QPushButton(strings(this).isChinese() ? s("重试") : s("Retry"));
    retry->setObjectName(QStringLiteral("studio-story-retry"));
    retry->setFlat(true);
    connect(retry, &QPushButton::clicked, this, [this] { launch(reload(), kTag); });
    layout->addWidget(retry);
    column->addWidget(box);
    column->addSpacing(12);
  }
  if (loading_) {
    auto* spinner = new ProgressSpinner(32);
    spinner->setObjectName(QStringLiteral("studio-story-loading"));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    if (panel_ && panelStage_ != stage_) dropPanel();
  } else if (stage_ == Stage::script) {
    dropPanel();
    column->addWidget(buildScriptStage());
  } else {
    column->addWidget(buildPanel());
  }
  contentLayout_->insertWidget(0, content);
  content_ = content;
}

void StudioStoryWorkspacePage::dropPanel() {
  if (!panel_) return;
  panel_->hide();
  panel_->deleteLater();
  panel_ = nullptr;
}

QWidget* StudioStoryWorkspacePage::buildPanel() {
  if (!panel_ || panelStage_ != stage_) {
    dropPanel();
    QPointer<StudioStoryWorkspacePage> self(this);
    StudioStoryWorkflowPanel::Continue onContinue;
    if (stage_ == Stage::assets || stage_ == Stage::storyboard) {
      const Stage next = stage_ == Stage::assets ? Stage::storyboard : Stage::film;
      onContinue = [self, next]() -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->selectStage(next);
      };
    }
    panel_ = new StudioStoryWorkflowPanel(
        project_, stageKey(stage_), workflow_,
        [self](bool busy) {
          if (self) self->setBusy(busy);
        },
        std::move(onContinue),
        [self](bool dirty) {
          if (!self) return;
          self->dirty_ = dirty;
          self->rebuild();
        },
        options_.panelPollInterval, options_.launcher, options_.dialogs, this);
    panelStage_ = stage_;
  } else {
    panel_->setParameters(project_, stageKey(stage_), workflow_);
  }
  panel_->show();
  return panel_;
}

QWidget* StudioStoryWorkspacePage::buildScriptStage() {
  if (!workspace_) {
    auto* empty = card(QStringLiteral("studio-story-empty"));
    auto* layout = new QVBoxLayout(empty);
    layout->addWidget(label(copy("尚未加载到剧本工作区数据。", "No script workspace data is available yet.")));
    return empty;
  }
  auto* view = new QWidget;
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const StudioStoryWorkspace& w = *workspace_;
  const std::optional<StudioStoryCandidate> candidate = w.suggestedCandidate();
  const bool generating = w.activeJob().has_value();

  auto* actions = new QWidget;
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(8);
  auto* upload = new QPushButton(copy("上传小说或剧本", "Upload novel or script"));
  upload->setObjectName(QStringLiteral("studio-story-upload"));
  upload->setEnabled(!busy_);
  connect(upload, &QPushButton::clicked, this, [this] { launch(uploadSource(), kTag); });
  auto* model = new QPushButton(storyModel_ && !storyModel_->isEmpty() ? *storyModel_ : copy("选择剧本模型", "Choose story model"));
  model->setObjectName(QStringLiteral("studio-story-model"));
  model->setEnabled(!busy_);
  connect(model, &QPushButton::clicked, this, [this] { launch(chooseStoryModel(), kTag); });
  actionRow->addWidget(upload);
  actionRow->addWidget(model);
  actionRow->addStretch(1);
  column->addWidget(actions);
  column->addSpacing(12);
  if (w.head(s("story.script")) || candidate) {
    const std::optional<QString> base = candidate ? std::optional<QString>(candidate->id) : std::nullopt;
    if (!actions_) {
      QPointer<StudioStoryWorkspacePage> self(this);
      actions_ = new StudioScriptEditingActions(
          project_.id, workflow_,
          [self]() -> QCoro::Task<void> {
            if (!self) return []() -> QCoro::Task<void> { co_return; }();
            return self->loadStoryWithoutSpinner();
          },
          [self](bool busy) {
            if (self) self->setBusy(busy);
          },
          base, storyModel_, this);
    } else {
      actions_->setChoices(base, storyModel_);
    }
    actions_->show();
    column->addWidget(actions_);
  } else if (actions_ && !actions_->busy()) {
    actions_->deleteLater();
    actions_ = nullptr;
  }
  column->addSpacing(16);

  auto* eyebrow = label(copy("阶段 1 / 4", "Stage 1 / 4"));
  column->addWidget(eyebrow);
  auto* heading = label(copy("剧本创作", "Script creation"), QStringLiteral("studio-story-stage-title"));
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.5);
  heading->setFont(font);
  column->addWidget(heading);
  column->addWidget(label(copy("从创意输入生成故事方案，采用后形成可继续制作的场景剧本。",
                               "Generate a story plan from your idea, then adopt it as an editable scene script.")));
  if (generating) {
    column->addSpacing(12);
    auto* status = card(QStringLiteral("studio-story-status"));
    auto* layout = new QHBoxLayout(status);
    layout->addWidget(new ProgressSpinner(16));
    auto* texts = new QVBoxLayout;
    texts->addWidget(label(copy("AI 正在生成故事方案", "AI is generating a story plan")));
    texts->addWidget(label(copy("任务会在后台继续，完成后本页会自动刷新。",
                                "The durable job continues in the background and this page refreshes automatically.")));
    layout->addLayout(texts, 1);
    column->addWidget(status);
  }
  column->addSpacing(16);

  auto* segments = new QWidget;
  segments->setObjectName(QStringLiteral("studio-story-sections"));
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  const std::pair<ScriptSection, QString> entries[] = {{ScriptSection::input, copy("创意输入", "Input")},
                                                       {ScriptSection::plan, copy("故事方案", "Plan")},
                                                       {ScriptSection::scenes, copy("场景剧本", "Scenes")}};
  const char* names[] = {"input", "plan", "scenes"};
  for (int i = 0; i < 3; ++i) {
    const ScriptSection section = entries[i].first;
    auto* segment = new QPushButton(entries[i].second);
    segment->setObjectName(QStringLiteral("studio-story-section-") + QLatin1String(names[i]));
    segment->setCheckable(true);
    segment->setChecked(section == section_);
    const bool enabled = section == ScriptSection::input ||
                         (section == ScriptSection::plan && (candidate || w.head(s("story.plan")))) ||
                         (section == ScriptSection::scenes && !w.scenes.isEmpty());
    segment->setEnabled(enabled);
    connect(segment, &QPushButton::clicked, this, [this, section] {
      section_ = section;
      rebuild();
    });
    segmentRow->addWidget(segment);
  }
  segmentRow->addStretch(1);
  column->addWidget(segments);
  column->addSpacing(16);

  switch (section_) {
    case ScriptSection::input: column->addWidget(buildCreativeInput(generating)); break;
    case ScriptSection::plan: column->addWidget(buildStoryPlan(candidate)); break;
    case ScriptSection::scenes: column->addWidget(buildScenes()); break;
  }
  return view;
}

QWidget* StudioStoryWorkspacePage::buildCreativeInput(bool generating) {
  QList<QWidget*> input;
  auto* title = label(copy("故事起点", "Story starting point"));
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  title->setFont(font);
  input.append(title);
  input.append(label(copy("描述想法，选择成片规格，然后提交持久化生成任务。",
                          "Describe your idea, choose delivery settings, and submit a durable generation job.")));
  input.append(label(copy("创意描述", "Creative description")));
  idea_->setPlaceholderText(copy("例如：雨夜，一名调查记者收到来自明天的录音……",
                                 "For example: On a rainy night, a reporter receives a recording from tomorrow…"));
  idea_->setEnabled(!busy_);
  idea_->setMinimumHeight(7 * idea_->fontMetrics().lineSpacing());
  idea_->show();
  input.append(idea_);

  QList<QWidget*> settings;
  auto addSelect = [this, &settings](const QString& caption, QComboBox* box, QString StudioStoryWorkspacePage::*field) {
    settings.append(label(caption));
    box->setEnabled(!busy_);
    connect(box, &QComboBox::activated, this, [this, box, field](int index) {
      this->*field = box->itemData(index).toString();
      rebuild();
    });
    settings.append(box);
  };
  addSelect(copy("素材类型", "Source type"),
            select(QStringLiteral("studio-story-source-type"),
                   {{s("auto"), copy("自动识别", "Auto detect")},
                    {s("keywords"), copy("关键词 / 想法", "Keywords / idea")},
                    {s("novel"), copy("小说", "Novel")},
                    {s("script"), copy("剧本", "Script")}},
                   sourceType_),
            &StudioStoryWorkspacePage::sourceType_);
  settings.append(divider(s("input-output")));
  addSelect(copy("画面比例", "Aspect ratio"),
            select(QStringLiteral("studio-story-aspect-ratio"), {{s("16:9"), s("16:9")}, {s("9:16"), s("9:16")}, {s("1:1"), s("1:1")}},
                   aspectRatio_),
            &StudioStoryWorkspacePage::aspectRatio_);
  addSelect(copy("视频清晰度", "Resolution"),
            select(QStringLiteral("studio-story-resolution"), {{s("480P"), s("480P")}, {s("720P"), s("720P")}, {s("1080P"), s("1080P")}},
                   videoResolution_),
            &StudioStoryWorkspacePage::videoResolution_);
  addSelect(copy("内容语言", "Content language"),
            select(QStringLiteral("studio-story-content-language"),
                   {{s("auto"), copy("自动识别", "Auto detect")}, {s("zh-CN"), s("简体中文")}, {s("en-US"), s("English")}},
                   contentLocale_),
            &StudioStoryWorkspacePage::contentLocale_);
  settings.append(label(copy("目标时长", "Target duration") + QStringLiteral(" (") + copy("秒", "s") + QLatin1Char(')')));
  duration_->setEnabled(!busy_);
  duration_->show();
  settings.append(duration_);
  settings.append(divider(s("input-positioning")));
  settings.append(label(copy("目标观众（可选）", "Audience (optional)")));
  audience_->setEnabled(!busy_);
  audience_->show();
  settings.append(audience_);
  settings.append(label(copy("类型（可选）", "Genre (optional)")));
  genre_->setEnabled(!busy_);
  genre_->show();
  settings.append(genre_);
  settings.append(divider(s("input-action")));
  auto* generate = new QPushButton(generating ? copy("AI 正在生成故事方案", "AI is generating a story plan")
                                              : copy("生成故事方案", "Generate story plan"));
  generate->setObjectName(QStringLiteral("studio-story-generate"));
  generate->setEnabled(!busy_ && !generating);
  connect(generate, &QPushButton::clicked, this, [this] { launch(generateStory(), kTag); });
  settings.append(studioStoryAction(generate));
  auto* layout = new StudioDesktopStoryInput(input, settings);
  layout->setObjectName(QStringLiteral("studio-story-input"));
  return layout;
}

QWidget* StudioStoryWorkspacePage::buildStoryPlan(const std::optional<StudioStoryCandidate>& candidate) {
  std::optional<Json> plan;
  if (candidate) {
    plan = candidate->storyPlan();
  } else if (const StudioRevisionHead* head = workspace_->head(s("story.plan"))) {
    plan = head->content;
  }
  if (!plan || !plan->is_object() || plan->empty()) {
    auto* empty = card(QStringLiteral("studio-story-empty"));
    auto* layout = new QVBoxLayout(empty);
    layout->addWidget(label(copy("还没有故事方案，请先提交创意生成。", "No story plan yet. Generate one from your idea first.")));
    return empty;
  }
  auto* box = card(QStringLiteral("studio-story-plan"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 16, 16, 16);
  const QString title = textOf(member(*plan, "title"));
  auto* heading = label(title.isEmpty() ? copy("故事方案", "Story plan") : title, QStringLiteral("studio-story-plan-title"));
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  heading->setFont(font);
  layout->addWidget(heading);
  const QString logline = textOf(member(*plan, "logline"));
  if (!logline.isEmpty()) layout->addWidget(label(logline, QStringLiteral("studio-story-plan-logline")));
  const Json beats = mapsOf(member(*plan, "beats"));
  if (!beats.empty()) {
    layout->addWidget(divider(s("plan-beats")));
    layout->addWidget(label(copy("故事节拍", "Story beats")));
    int number = 1;
    for (const Json& beat : beats) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("studio-story-beat-%1").arg(number));
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      auto* circle = label(QString::number(number++), QStringLiteral("studio-story-beat-number"));
      circle->setFixedSize(30, 30);
      circle->setAlignment(Qt::AlignCenter);
      circle->setStyleSheet(QStringLiteral("border-radius: 15px; border: 1px solid palette(mid); font-size: 12pt;"));
      rowLayout->addWidget(circle, 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->addWidget(label(textOf(member(beat, "title"))));
      texts->addWidget(label(textOf(member(beat, "summary"))));
      rowLayout->addLayout(texts, 1);
      layout->addWidget(row);
    }
  }
  layout->addWidget(divider(s("plan-action")));
  QPushButton* action = nullptr;
  if (candidate && candidate->status == QLatin1String("suggested")) {
    action = new QPushButton(copy("采用此方案并生成场景剧本", "Adopt plan and create scene script"));
    action->setObjectName(QStringLiteral("studio-story-adopt"));
    action->setEnabled(!busy_);
    const StudioStoryCandidate chosen = *candidate;
    connect(action, &QPushButton::clicked, this, [this, chosen] { launch(adoptCandidate(chosen), kTag); });
  } else {
    action = new QPushButton(copy("打开场景剧本", "Open scene script"));
    action->setObjectName(QStringLiteral("studio-story-open-scenes"));
    action->setEnabled(!workspace_->scenes.isEmpty());
    connect(action, &QPushButton::clicked, this, [this] {
      section_ = ScriptSection::scenes;
      rebuild();
    });
  }
  layout->addWidget(studioStoryAction(action));
  return box;
}

QWidget* StudioStoryWorkspacePage::buildScenes() {
  if (workspace_->scenes.isEmpty()) {
    auto* empty = card(QStringLiteral("studio-story-empty"));
    auto* layout = new QVBoxLayout(empty);
    layout->addWidget(label(copy("还没有场景剧本，请先采用一个故事方案。", "No scene script yet. Adopt a story plan first.")));
    return empty;
  }
  QList<StudioScriptScene> scenes = workspace_->scenes;
  std::stable_sort(scenes.begin(), scenes.end(),
                   [](const StudioScriptScene& a, const StudioScriptScene& b) { return a.position < b.position; });
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("studio-story-scenes"));
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(0, 0, 0, 0);
  for (const StudioScriptScene& scene : scenes) {
    auto* box = card(QStringLiteral("studio-story-scene-") + scene.id);
    auto* layout = new QVBoxLayout(box);
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("studio-story-scene-toggle"));
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toggle->setText(scene.title.isEmpty() ? copy("未命名场景", "Untitled scene") : scene.title);
    toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(toggle);
    if (!scene.slugline.isEmpty()) layout->addWidget(label(scene.slugline, QStringLiteral("studio-story-scene-slugline")));
    auto* details = new QWidget;
    auto* detailLayout = new QVBoxLayout(details);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(10);
    if (!scene.summary.isEmpty()) detailLayout->addWidget(label(scene.summary, QStringLiteral("studio-story-scene-summary")));
    if (!scene.actionText.isEmpty()) detailLayout->addWidget(label(scene.actionText, QStringLiteral("studio-story-scene-action")));
    details->setVisible(false);
    connect(toggle, &QToolButton::toggled, details, &QWidget::setVisible);
    layout->addWidget(details);
    column->addWidget(box);
  }
  column->addWidget(divider(s("scenes-action")));
  auto* next = new QPushButton(copy("继续：角色与资产", "Continue: characters and assets"));
  next->setObjectName(QStringLiteral("studio-story-continue-assets"));
  next->setEnabled(!busy_);
  connect(next, &QPushButton::clicked, this, [this] { launch(selectStage(Stage::assets), kTag); });
  column->addWidget(studioStoryAction(next));
  return view;
}

}  // namespace vorlix
