/*
 * Keeps local projects and their chats for the user who was signed in when the page was made, and
 * draws them through one view. Restores and user actions change the state in place and then call
 * stateChanged(), which redraws and emits changed(). Opening, removing and starting chats run
 * through perform(), which holds busy_, catches failures and puts the known ones into error_.
 * Coroutines hold a QPointer to the page and test it, and often sameAccount(), after an await,
 * because the page can be closed or the account switched in between. History writes go through
 * historyWrites_ and agent preparation through preparation_, apart from busy_.
 */
#include "app/features/ai_development/ai_development_page.h"

#include "app/features/ai_development/development_text.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/core/file_replace.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/theme/app_icon.h"
#include "app/features/ai_development/development_composer.h"
#include "app/features/ai_development/development_workspace_view.h"
#include "app/platform/app_dialog.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"

namespace vorlix {
namespace {

constexpr int kRecentLimit = 20;
const char kTag[] = "[ai-development]";
const char kMenuAiDevelopment[] = "menu.ai_development";

DevelopmentException accountChanged() {
  return DevelopmentException(QStringLiteral("Your account or workspace changed. Try again."),
                              QStringLiteral("账号或组织已切换，请重试。"));
}

// These names are written to the preferences by selectAccess() and matched again by
// accessFromName(). Renaming one makes settings saved under the old name unreadable, and the
// access then falls back to workspaceWrite. The return after the switch serves a value outside the
// enumerators.
QString accessName(DevelopmentAccess access) {
  switch (access) {
    case DevelopmentAccess::workspaceWrite: return QStringLiteral("workspaceWrite");
    case DevelopmentAccess::readOnly: return QStringLiteral("readOnly");
    case DevelopmentAccess::fullAccess: return QStringLiteral("fullAccess");
  }
  return QStringLiteral("workspaceWrite");
}

// The match is exact: "readonly" gives nothing. A new enumerator has to be added to this list too,
// or its stored name is not recognised.
std::optional<DevelopmentAccess> accessFromName(const QString& name) {
  for (DevelopmentAccess access :
       {DevelopmentAccess::workspaceWrite, DevelopmentAccess::readOnly, DevelopmentAccess::fullAccess}) {
    if (accessName(access) == name) return access;
  }
  return std::nullopt;
}

// The settings file gives its keys back with runs of "/" collapsed (the hosted-auth URL in a
// key holds "//"), so keys are compared in that form.
QString settingsKeyForm(const QString& key) {
  // Looks at the end of what was already written, so a longer run shrinks to one slash as well:
  // "a//b" and "a///b" both give "a/b".
  QString result;
  result.reserve(key.size());
  for (QChar c : key) {
    if (c == QLatin1Char('/') && result.endsWith(QLatin1Char('/'))) continue;
    result.append(c);
  }
  return result;
}

// The organisation id that follows `prefix` in `key`, or nothing when the key lacks it.
std::optional<QString> orgAfter(const QString& key, const QString& prefix) {
  // The key as written is tried first, then both sides with collapsed slashes. With the prefix
  // "p.a//b." the key "p.a//b.org7" matches directly and "p.a/b.org7" in the second step; both
  // give "org7".
  if (key.startsWith(prefix)) return key.mid(prefix.size());
  const QString form = settingsKeyForm(key);
  const QString prefixForm = settingsKeyForm(prefix);
  if (form.startsWith(prefixForm)) return form.mid(prefixForm.size());
  return std::nullopt;
}

// Functions that return a task without being coroutines themselves use this as a finished one, for
// instance when the page is gone or there is nothing to save.
QCoro::Task<void> completed() { co_return; }

// Pops only while the dialog is the top route. A second click during closing could otherwise pop
// the route below it.
void popWith(QWidget* from, const QVariant& value) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

// A question with two answers, false (or none) for `no` and true for `yes`, whose texts follow
// the language while it is open.
AppDialogBuilder twoAnswerDialog(QString key, DevelopmentText title, DevelopmentText text, QString noName, DevelopmentText no,
                                 QString yesName, DevelopmentText yes) {
  return [=](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box);
    box->setObjectName(key + QStringLiteral("-dialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(14);
    auto* heading = new QLabel(box);
    heading->setObjectName(key + QStringLiteral("-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(theme.text.headlineSmall.font(heading->font()));
    column->addWidget(heading);
    auto* body = new QLabel(box);
    body->setObjectName(key + QStringLiteral("-text"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* noButton = new QPushButton(box);
    noButton->setObjectName(key + noName);
    setButtonVariant(noButton, ButtonVariant::text);
    QObject::connect(noButton, &QPushButton::clicked, box, [box] { popWith(box, false); });
    row->addWidget(noButton);
    auto* yesButton = new QPushButton(box);
    yesButton->setObjectName(key + yesName);
    setButtonVariant(yesButton, ButtonVariant::filled);
    QObject::connect(yesButton, &QPushButton::clicked, box, [box] { popWith(box, true); });
    row->addWidget(yesButton);
    column->addLayout(row);
    live->add([=] {
      heading->setText(title.in(box));
      body->setText(text.in(box));
      noButton->setText(labels::plainLabel(no.in(box)));
      yesButton->setText(labels::plainLabel(yes.in(box)));
    });
    return box;
  };
}

AppDialogBuilder planDialog(DevelopmentText text) {
  return twoAnswerDialog(QStringLiteral("ai-development-plan"), {QStringLiteral("Plan required"), QStringLiteral("开通套餐后使用")},
                         std::move(text), QStringLiteral("-later"), {QStringLiteral("Later"), QStringLiteral("稍后")},
                         QStringLiteral("-activate"), {QStringLiteral("Activate plan"), QStringLiteral("开通套餐")});
}

// "Leave AI Development?": false (or none) to stay, true to stop and leave.
AppDialogBuilder leaveDialog() {
  return twoAnswerDialog(QStringLiteral("ai-development-leave"),
                         {QStringLiteral("Leave AI Development?"), QStringLiteral("离开 AI 开发？")},
                         {QStringLiteral("Running tasks will be stopped and changes waiting for review discarded."),
                          QStringLiteral("正在运行的任务将被停止，待审查的改动将被丢弃。")},
                         QStringLiteral("-stay"), {QStringLiteral("Stay"), QStringLiteral("留下")}, QStringLiteral("-confirm"),
                         {QStringLiteral("Stop and leave"), QStringLiteral("停止并离开")});
}

}  // namespace

struct AiDevelopmentPage::PreparationStep {
  QString workFolder;
  QString orgId;
  AgentPreparationOptions options;
};

// ---- construction -------------------------------------------------------------------------------------

AiDevelopmentPage::AiDevelopmentPage(AuthSessionController& auth, std::function<void()> onActivatePlan,
                                     AiDevelopmentPageOptions options, QWidget* parent)
    : QWidget(parent),
      auth_(auth),
      onActivatePlan_(std::move(onActivatePlan)),
      options_(std::move(options)),
      fileDialogs_(options_.fileDialogs ? *options_.fileDialogs : FileDialogs::system()),
      fallbackWorkspace_(std::make_shared<ProjectWorkspace>()) {
  setObjectName(QStringLiteral("ai-development-page"));
  // Agent events come in bursts (a read of the agent's output holds many lines): the page
  // shows them once per frame.
  frameUpdate_ = new QTimer(this);
  frameUpdate_->setSingleShot(true);
  frameUpdate_->setInterval(16);
  connect(frameUpdate_, &QTimer::timeout, this, [this] { stateChanged(); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  scaffold_ = new PageScaffold(this);
  auto* bar = new AppBar(QString(), scaffold_);
  bar->setObjectName(QStringLiteral("ai-development-title"));
  auto* loading = new QLabel(bar);
  loading->setObjectName(QStringLiteral("ai-development-loading-models"));
  loading->setPixmap(AppIcon::icon(0xE109).pixmap(18, 18));
  loading->setFixedSize(24, 24);
  loadingModelsMark_ = loading;
  bar->addAction(loading);
  scaffold_->setAppBar(bar);
  auto* body = new QWidget(scaffold_);
  auto* bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  reopen_ = new QLabel(body);
  reopen_->setObjectName(QStringLiteral("ai-development-reopen"));
  reopen_->setWordWrap(true);
  reopen_->setContentsMargins(32, 24, 32, 24);
  reopen_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  bodyColumn->addWidget(reopen_);
  view_ = new DevelopmentWorkspaceView(*this, body);
  DevelopmentDraftField* draftField = view_->composer()->draft();
  draftField->onDraftChanged = [this](const ProjectWorkspacePtr& chat) { onDraftChanged(chat); };
  draftField->menuKeys = [this](QKeyEvent* event) { return menuKeys(event); };
  // Focus also goes while windows close: the menu closes now, the page redraws after the event.
  draftField->onFocusLost = [this](const ProjectWorkspacePtr& chat) {
    if (!dropMention(chat)) return;
    QPointer<AiDevelopmentPage> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self) self->stateChanged();
    });
  };
  bodyColumn->addWidget(view_, 1);
  scaffold_->setBody(body);
  column->addWidget(scaffold_);

  // The page belongs to the user signed in now, for good.
  workspaceUserId_ = auth_.userId();
  connect(&auth_, &AuthSessionController::changed, this, &AiDevelopmentPage::rebuild);
  // Both restores build their keys from workspaceUserId_ and test sameAccount(), so they must come
  // after it is set. Their futures are kept so that restoredRunSettings() and
  // restoredRecentProjects() can be awaited. Without a signed-in user there is no recent list to
  // read, and the second getter returns a finished task.
  restoredRunSettings_ = SharedFuture<void>::start(restoreRunSettings());
  if (workspaceUserId_) restoredRecentProjects_ = SharedFuture<void>::start(restoreRecentProjects());
  rebuild();
}

AiDevelopmentPage::~AiDevelopmentPage() {
  // Set first: a QPointer to a widget is cleared in the base destructor, so while this body runs
  // such pointers still see a page. stateChanged() and rebuild() test disposed_ and return at once
  // if the calls below lead back to them.
  disposed_ = true;
  if (mention_) mention_->stop->store(true);
  // The view is a child widget and is deleted by the base destructor, when the page's members are
  // gone. A late focus or text event would otherwise reach handlers that use them.
  if (DevelopmentDraftField* draftField = view_->composer()->draft()) {
    draftField->onDraftChanged = nullptr;
    draftField->menuKeys = nullptr;
    draftField->onFocusLost = nullptr;
  }
  // Runs stop and reviews go; history writes already queued still finish on their own.
  fallbackWorkspace_->dispose();
  for (const auto& [path, chats] : projects_) chats->dispose();
}

// Both ids must be present, so being signed out counts as a different account. A page opened
// without a user stays unusable after a sign-in too, and rebuild() then shows the request to
// reopen it.
bool AiDevelopmentPage::sameAccount() const {
  const std::optional<QString> user = auth_.userId();
  return user && workspaceUserId_ && *user == *workspaceUserId_;
}

ProjectChatsPtr AiDevelopmentPage::projectChats(const QString& path) const {
  auto it = projects_.find(path);
  return it == projects_.end() ? nullptr : it->second;
}

ProjectWorkspacePtr AiDevelopmentPage::workspace() const {
  if (selectedProject_) {
    if (ProjectChatsPtr chats = projectChats(*selectedProject_)) return chats->activeChat();
  }
  return fallbackWorkspace_;
}

std::optional<LocalDevelopmentProject> AiDevelopmentPage::project() const {
  if (!selectedProject_) return std::nullopt;
  ProjectChatsPtr chats = projectChats(*selectedProject_);
  if (!chats) return std::nullopt;
  return chats->project;
}

bool AiDevelopmentPage::chinese() const { return strings(this).isChinese(); }

QString AiDevelopmentPage::text(const char16_t* english, const char16_t* chineseText) const {
  return pickText(this, english, chineseText);
}

// Redraws now and tells listeners. Stopping the timer drops a pending frame update, whose changes
// this redraw already shows. A language change and a change of the session call rebuild() alone,
// so changed() is not emitted for them.
void AiDevelopmentPage::stateChanged() {
  if (disposed_) return;
  frameUpdate_->stop();
  rebuild();
  emit changed();
}

void AiDevelopmentPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

void AiDevelopmentPage::rebuild() {
  if (disposed_) return;
  // A failure met before the page was placed, or before a language switch, is told anew.
  if (error_ && errorCause_) {
    bool known = false;
    const QString message = describeFailure(errorCause_, &known);
    if (known) error_ = message;
  }
  scheduleModels();
  if (auto* bar = qobject_cast<AppBar*>(scaffold_->appBar())) bar->setTitle(text(u"AI Development", u"AI 开发"));
  const bool same = sameAccount();
  reopen_->setText(text(u"Sign in and reopen AI Development to continue.", u"请登录后重新打开 AI 开发。"));
  reopen_->setVisible(!same);
  view_->setVisible(same);
  loadingModelsMark_->setVisible(same && loadingModels_);
  loadingModelsMark_->setToolTip(text(u"Loading models…", u"正在加载模型…"));
  if (!same) return;
  view_->refresh();
}

// A running timer is left alone. Restarting it would push the redraw back as long as events keep
// coming; this way events at 0, 5 and 12 ms lead to one redraw about 16 ms after the first.
void AiDevelopmentPage::notifyChangedSoon() {
  if (!disposed_ && !frameUpdate_->isActive()) frameUpdate_->start();
}

// False means that leaving would end work: a page-wide operation, or a waiting review or running
// operation in some project. leaving_ is tested first so that leaveNow() gets through although
// such work may still be winding down.
bool AiDevelopmentPage::mayPop() const {
  if (leaving_) return true;
  if (busy_) return false;
  for (const auto& [path, chats] : projects_) {
    if (chats->hasReview() || chats->hasActiveOperations()) return false;
  }
  return true;
}

// ---- leaving -------------------------------------------------------------------------------------------

bool AiDevelopmentPage::isAskingToLeave() const { return leaveQuestion_ && leaveQuestion_->isActive(); }

// A second refusal while the question is open changes nothing. The continuation of an earlier
// question is dropped, so a new answer cannot carry out an old navigation. QCoro tasks run at once
// up to their first wait, so leaveQuestion_ is already set when this returns and
// continueAfterLeaving() can attach to it.
void AiDevelopmentPage::popRefused() {
  if (disposed_ || isAskingToLeave()) return;
  afterLeaving_ = nullptr;
  launch(askToLeave(++leaveQuestions_), kTag);
}

void AiDevelopmentPage::continueAfterLeaving(std::function<void()> next) {
  if (isAskingToLeave()) afterLeaving_ = std::move(next);
}

QCoro::Task<void> AiDevelopmentPage::askToLeave(quint64 serial) {
  QPointer<AiDevelopmentPage> self(this);
  AppDialogOptions options;
  options.useRootNavigator = false;
  AppDialogBuilder dialog = leaveDialog();
  QPointer<Route> route;
  try {
    route = pushAppDialog(this, std::move(dialog), options);
  } catch (const StateError&) {
    co_return;
  }
  if (!route) co_return;
  leaveQuestion_ = route;
  RouteResult result = route->result();
  const QVariant answer = co_await result;
  // A later question (a second click while this one was open) answers for itself.
  if (!self || self->leaveQuestions_ != serial) co_return;
  self->leaveQuestion_ = nullptr;
  // Taken out before the answer is looked at, so that Stay forgets the navigation as well. A
  // dialog closed without an answer gives a variant that is not a bool, which counts as Stay.
  std::function<void()> next = std::exchange(self->afterLeaving_, nullptr);
  if (answer.typeId() != QMetaType::Bool || !answer.toBool()) co_return;
  self->leaveNow(std::move(next));
}

// Ends the work, then goes on with `next`, or pops the route when there is none. leaving_ is set
// before either, because mayPop() could still refuse on account of busy_ or a chat that is
// stopping.
void AiDevelopmentPage::leaveNow(std::function<void()> next) {
  if (disposed_) return;
  QPointer<AiDevelopmentPage> self(this);
  leaving_ = true;
  // The chats are collected first, so the loop below does not walk projects_ while runs are being
  // stopped. hasDraft() is asked before draft(), so a project without a draft is passed over.
  std::vector<ProjectWorkspacePtr> chats{fallbackWorkspace_};
  for (const auto& [path, project] : projects_) {
    for (const ProjectWorkspacePtr& chat : project->chats) chats.push_back(chat);
    if (project->hasDraft()) chats.push_back(project->draft());
  }
  for (const ProjectWorkspacePtr& chat : chats) {
    stopRun(chat);
    if (chat->review && !chat->busy) {
      // The review is taken out of the chat and discarded in the background. The lambda must have
      // no captures: they would live in the lambda object, which is gone after this statement,
      // while the parameter is copied into the coroutine frame and lasts until discard() ends. A
      // failed discard is ignored.
      const DevelopmentReview review = *chat->review;
      chat->review.reset();
      launch([](DevelopmentReview waiting) -> QCoro::Task<void> {
        try {
          co_await waiting.discard();
        } catch (...) {
        }
      }(review), kTag);
    }
  }
  stateChanged();
  if (next) {
    next();
  } else if (Navigator* navigator = Navigator::maybeOf(this)) {
    navigator->maybePop();
  }
  // Still here (nowhere to go): the page guards its work again.
  if (self) {
    Route* route = Navigator::routeOf(self);
    if (route && route->isActive()) self->leaving_ = false;
  }
}

void AiDevelopmentPage::keyPressEvent(QKeyEvent* event) {
  // Escape asks to leave only while leaving would end work; otherwise it stays a no-op here.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !mayPop()) {
    Navigator* navigator = Navigator::maybeOf(this);
    if (navigator && Navigator::routeOf(this) == navigator->currentRoute() && navigator->canPop()) {
      event->accept();
      navigator->maybePop();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void AiDevelopmentPage::selectChatAndShow(const QString& path, const ProjectChatsPtr& chats,
                                          const ProjectWorkspacePtr& chat) {
  if (busy_ || !sameAccount()) return;
  selectChat(path, chats, chat);
  stateChanged();
}

void AiDevelopmentPage::toggleProjectFolded(const QString& path) {
  if (busy_) return;
  if (!collapsedProjects_.remove(path)) collapsedProjects_.insert(path);
  stateChanged();
}

void AiDevelopmentPage::toggleChatList(const QString& path) {
  if (busy_) return;
  if (!expandedChatLists_.remove(path)) expandedChatLists_.insert(path);
  stateChanged();
}

// ---- preferences ----------------------------------------------------------------------------------

QString AiDevelopmentPage::recentKey() const {
  // Server and user are part of the key, so accounts on the same machine keep separate lists.
  // historyDirectory() hashes this same text into the folder name: changing the form of the key
  // loses sight of the saved chats as well as of the list.
  return QStringLiteral("ai_development.projects.") + auth_.config().supabaseUrl() + QLatin1Char('.') +
         workspaceUserId_.value_or(QString());
}

// A prefix to which the organisation id is appended. The final dot matters for the scan in
// restoreRunSettings(): without it the prefix for user "u1" would also match the keys of user
// "u12".
QString AiDevelopmentPage::accessKey() const {
  return QStringLiteral("ai_development.access.") + auth_.config().supabaseUrl() + QLatin1Char('.') +
         workspaceUserId_.value_or(QString()) + QLatin1Char('.');
}

QString AiDevelopmentPage::modelKey() const {
  return QStringLiteral("ai_development.model.") + auth_.config().supabaseUrl() + QLatin1Char('.') +
         workspaceUserId_.value_or(QString()) + QLatin1Char('.');
}

DevelopmentAccess AiDevelopmentPage::access() const {
  const std::optional<QString> org = auth_.currentOrgId();
  if (!org) return DevelopmentAccess::workspaceWrite;
  return accessByOrg_.value(*org, DevelopmentAccess::workspaceWrite);
}

QString AiDevelopmentPage::selectedModel() const {
  const std::optional<QString> org = auth_.currentOrgId();
  return org ? modelByOrg_.value(*org) : QString();
}

// False until a catalogue for the current organisation is there, since claudeModels_ and
// defaultModel_ belong to modelsOrgId_. An empty choice stands for the default model, so with
// nothing chosen the answer depends on whether the default is listed in claudeModels_.
bool AiDevelopmentPage::usesClaude() const {
  const std::optional<QString> org = auth_.currentOrgId();
  if (!org || modelsOrgId_ != org) return false;
  QString model = selectedModel();
  if (model.isEmpty()) model = defaultModel_.value_or(QString());
  return !model.isEmpty() && claudeModels_.contains(model);
}

QCoro::Task<void> AiDevelopmentPage::restoredRunSettings() const {
  if (restoredRunSettings_) return restoredRunSettings_->wait();
  return completed();
}

QCoro::Task<void> AiDevelopmentPage::restoredRecentProjects() const {
  if (restoredRecentProjects_) return restoredRecentProjects_->wait();
  return completed();
}

QCoro::Task<void> AiDevelopmentPage::historyWritesIdle() const { return historyWrites_.idle(); }

// Scans the keys of the store, because the organisation ids at their ends are not known
// beforehand. There is no await, so it has finished when the call returns. Values already in the
// maps win, and an access name that is not recognised is skipped.
QCoro::Task<void> AiDevelopmentPage::restoreRunSettings() {
  Preferences* store = options_.preferences;
  if (!store || !shown() || !sameAccount()) co_return;
  const QString modelPrefix = modelKey();
  const QString accessPrefix = accessKey();
  for (const QString& key : store->keys()) {
    if (const std::optional<QString> org = orgAfter(key, modelPrefix)) {
      const QVariant value = store->value(key);
      if (value.typeId() != QMetaType::QString) break;  // a foreign value ends the restore
      if (!modelByOrg_.contains(*org)) modelByOrg_.insert(*org, value.toString());
    } else if (const std::optional<QString> org = orgAfter(key, accessPrefix)) {
      const QVariant value = store->value(key);
      if (value.typeId() != QMetaType::QString) break;
      const std::optional<DevelopmentAccess> access = accessFromName(value.toString());
      if (access && !accessByOrg_.contains(*org)) accessByOrg_.insert(*org, *access);
    }
  }
  stateChanged();
}

// The choice takes effect in memory and is shown first, then it is written. When the write fails
// or there is no store, the choice still holds and the notice says that it was not saved.
// selectModel() works the same way.
QCoro::Task<void> AiDevelopmentPage::selectAccess(DevelopmentAccess access) {
  const std::optional<QString> org = auth_.currentOrgId();
  if (!org || !sameAccount()) co_return;
  accessByOrg_.insert(*org, access);
  stateChanged();
  Preferences* store = options_.preferences;
  if (!store || !store->setString(accessKey() + *org, accessName(access))) {
    notice_ = text(u"Could not save the access setting.", u"无法保存访问权限设置。");
    stateChanged();
  }
}

void AiDevelopmentPage::selectModel(const QString& id) {
  const std::optional<QString> org = auth_.currentOrgId();
  if (!org || !sameAccount()) return;
  modelByOrg_.insert(*org, id);
  claudeSkillMenu_.reset();
  stateChanged();
  Preferences* store = options_.preferences;
  if (!store || !store->setString(modelKey() + *org, id)) {
    notice_ = text(u"Could not save the selected model.", u"无法保存所选模型。");
    stateChanged();
  }
}

// ---- recent projects ----------------------------------------------------------------------------------

QCoro::Task<void> AiDevelopmentPage::restoreRecentProjects() {
  QPointer<AiDevelopmentPage> self(this);
  Preferences* store = options_.preferences;
  if (!store) co_return;
  const QVariant value = store->value(recentKey());
  QStringList stored;
  if (value.isValid()) {
    if (value.typeId() == QMetaType::QStringList) {
      stored = value.toStringList();
    } else if (value.typeId() == QMetaType::QString) {
      stored = QStringList{value.toString()};  // a one-item list read back from the settings file
    } else {
      co_return;
    }
  }
  if (!shown() || !sameAccount()) co_return;
  // Paths already in the list go first and stored ones follow without duplicates: with "c" in the
  // list and "a", "b", "c" stored, the result is "c", "a", "b". Then the list is cut to
  // kRecentLimit.
  QStringList merged = recentProjects_;
  for (const QString& path : stored) {
    if (!merged.contains(path)) merged.append(path);
  }
  recentProjects_ = merged.mid(0, kRecentLimit);
  stateChanged();
  // Every stored project's history at once.
  std::vector<SharedFuture<void>> restores;
  for (const QString& path : stored.mid(0, kRecentLimit)) {
    restores.push_back(SharedFuture<void>::start(restoreProjectHistory(path)));
  }
  for (const SharedFuture<void>& restore : restores) co_await restore.wait();
  // A project chosen, or an operation begun, during the wait takes precedence. Otherwise the first
  // recent project whose history was loaded is selected and unfolded; the other restored ones stay
  // folded.
  if (!self || !self->sameAccount() || self->selectedProject_ || self->busy_) co_return;
  for (const QString& path : self->recentProjects_) {
    if (!self->projectChats(path)) continue;
    self->selectedProject_ = path;
    self->collapsedProjects_.remove(path);
    self->scrollToEnd(self->projectChats(path)->activeChat());
    self->stateChanged();
    break;
  }
}

QCoro::Task<void> AiDevelopmentPage::restoreProjectHistory(QString path) {
  QPointer<AiDevelopmentPage> self(this);
  try {
    const QString file = historyFile(path);
    if (!QFileInfo::exists(file)) co_return;
    const LocalDevelopmentProject opened = co_await LocalDevelopmentProject::open(path, options_.platform);
    if (!self) co_return;
    ProjectChatsPtr chats = co_await self->readProjectHistory(opened, file);
    // The wait leaves time for the user to switch accounts, to remove the project or to open it by
    // hand. In the last case the chats already in projects_ stay, and the copy read here is
    // disposed of.
    if (!self || !self->sameAccount() || !self->recentProjects_.contains(path) || self->projectChats(path)) {
      chats->dispose();
      co_return;
    }
    self->putProject(path, chats);
    self->collapsedProjects_.insert(path);
    self->stateChanged();
  } catch (...) {
    // A missing folder or an unreadable file: the project stays in the recent list only.
  }
}

QCoro::Task<void> AiDevelopmentPage::saveRecentProjects() {
  Preferences* store = options_.preferences;
  if (!store || !store->setStringList(recentKey(), recentProjects_)) {
    if (shown()) {
      notice_ = text(u"Could not save recent projects.", u"无法保存最近项目。");
      stateChanged();
    }
  }
  co_return;
}

// projectOrder_ gets the path only when it is new, so replacing the chats of a known project keeps
// its place. eraseProject() takes the path out of both containers again but leaves disposing of
// the chats to its caller.
void AiDevelopmentPage::putProject(const QString& path, ProjectChatsPtr chats) {
  if (!projects_.count(path)) projectOrder_.append(path);
  projects_[path] = std::move(chats);
}

void AiDevelopmentPage::eraseProject(const QString& path) {
  projects_.erase(path);
  projectOrder_.removeAll(path);
}

void AiDevelopmentPage::putRecent(const QString& path) {
  recentProjects_.removeAll(path);
  recentProjects_.prepend(path);
  while (recentProjects_.size() > kRecentLimit) recentProjects_.removeLast();
}

void AiDevelopmentPage::scrollToEnd(const ProjectWorkspacePtr& chat) {
  if (chat) chat->scrollToEnd = true;
}

// ---- history ----------------------------------------------------------------------------------------

QString AiDevelopmentPage::historyDirectory() const {
  return options_.platform.supportFolder + QStringLiteral("/ai-development/history/") + sha256Hex(recentKey());
}

// The name depends on the exact path text, so saving and loading must use the same spelling, the
// one LocalDevelopmentProject::path() returns.
QString AiDevelopmentPage::historyFile(const QString& path) const {
  return historyDirectory() + QLatin1Char('/') + sha256Hex(path) + QStringLiteral(".json");
}

QCoro::Task<ProjectChatsPtr> AiDevelopmentPage::readProjectHistory(LocalDevelopmentProject project, QString file) {
  QFile input(file);
  if (!input.exists()) co_return std::make_shared<ProjectChats>(project);
  if (!input.open(QIODevice::ReadOnly)) throw FileSystemException(input.errorString(), file);
  const QByteArray bytes = input.readAll();
  co_return projectChatsFromHistory(project, parseJson(bytes));
}

QCoro::Task<void> AiDevelopmentPage::saveProjectChats(ProjectChatsPtr chats) {
  if (!chats || chats->chats.empty()) return completed();
  // Everything is taken now; the write only waits for image previews.
  const int active = chats->activeIndex();
  std::vector<QCoro::Task<Json>> turns;
  std::vector<size_t> sizes;
  for (const ProjectWorkspacePtr& chat : chats->chats) {
    // The turns of the chats go into one flat list, and `sizes` keeps where to cut it again: chats
    // with 2 and 3 turns give five tasks and the sizes 2 and 3.
    sizes.push_back(chat->turns.size());
    for (const DevelopmentTurnPtr& turn : chat->turns) turns.push_back(turn->toHistory());
  }
  // std::function needs a copyable callable and a task can only be moved, so the tasks sit behind
  // a shared pointer. The callable moves them out, therefore it may run just once.
  auto pending = std::make_shared<std::vector<QCoro::Task<Json>>>(std::move(turns));
  QPointer<AiDevelopmentPage> self(this);
  const QString file = historyFile(chats->project.path());
  std::function<QCoro::Task<void>()> write = [self, file, pending, sizes, active]() {
    return writeHistory(self, file, std::move(*pending), sizes, active);
  };
  // Writes of one project share a single ".tmp" name, so they must go through historyWrites_ and
  // not run side by side.
  return historyWrites_.run<void>(std::move(write));
}

// Works from its arguments and touches the page through `self` at the end alone, so a write can
// finish after the page is gone. An exception from a turn counts as a failed save and leaves the
// stored file as it was.
QCoro::Task<void> AiDevelopmentPage::writeHistory(QPointer<AiDevelopmentPage> self, QString file,
                                                  std::vector<QCoro::Task<Json>> turnsPending,
                                                  std::vector<size_t> chatSizes, int active) {
  bool failed = false;
  try {
    std::vector<Json> turns;
    for (QCoro::Task<Json>& turn : turnsPending) turns.push_back(co_await std::move(turn));
    std::vector<std::vector<Json>> chats;
    size_t next = 0;
    // Sizes 2 and 3 cut the ranges 0 to 2 and 2 to 5, ends excluded. A chat without turns gives an
    // empty range and keeps its place in the list, so the index in `active` still fits.
    for (size_t size : chatSizes) {
      chats.emplace_back(turns.begin() + static_cast<std::ptrdiff_t>(next),
                         turns.begin() + static_cast<std::ptrdiff_t>(next + size));
      next += size;
    }
    const QByteArray bytes = encodeJsonUtf8(projectHistoryDocument(active, chats));
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
      failed = true;
    } else {
      // Written next to the target and then moved over it, so a short write or a failed flush
      // leaves the previous history in place. The temporary file is closed before the move and
      // removed when a step failed.
      const QString temporary = file + QStringLiteral(".tmp");
      QFile out(temporary);
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() ||
          !out.flush()) {
        failed = true;
      }
      out.close();
      if (!failed && !moveOver(temporary, file)) failed = true;
      if (failed) QFile::remove(temporary);
    }
  } catch (...) {
    failed = true;
  }
  if (failed && self && self->sameAccount()) {
    self->notice_ = self->text(u"Could not save project chats.", u"无法保存项目聊天记录。");
    self->stateChanged();
  }
}

// ---- projects and chats -----------------------------------------------------------------------------

QCoro::Task<void> AiDevelopmentPage::openProject(QString path) {
  QPointer<AiDevelopmentPage> self(this);
  const LocalDevelopmentProject opened = co_await LocalDevelopmentProject::open(path, options_.platform);
  if (!self || !self->sameAccount()) co_return;
  // Chats are filed under the path the opened project reports, which may differ from the one asked
  // for. Steps that go on with the project afterwards therefore read selectedProject_ and not
  // their own argument.
  const QString resolved = opened.path();
  if (!self->projectChats(resolved)) {
    ProjectChatsPtr read;
    bool unreadable = false;
    try {
      read = co_await self->readProjectHistory(opened, self->historyFile(resolved));
    } catch (...) {
      unreadable = true;
    }
    if (!self) co_return;
    if (unreadable) {
      self->notice_ = self->text(u"Could not load project chats.", u"无法读取项目聊天记录。");
      read.reset();
    }
    if (!self->sameAccount()) {
      if (read) read->dispose();
      co_return;
    }
    // Asked a second time because the project may have been put in place during the wait, for
    // instance by the restore. Those chats win, as they may already be in use, and the ones read
    // here are disposed of.
    if (!self->projectChats(resolved)) {
      self->putProject(resolved, read ? read : std::make_shared<ProjectChats>(opened));
    } else if (read) {
      read->dispose();
    }
  }
  self->collapsedProjects_.remove(resolved);
  self->selectedProject_ = resolved;
  self->putRecent(resolved);
  self->stateChanged();
  co_await self->saveRecentProjects();
  if (!self) co_return;
  if (ProjectChatsPtr chats = self->projectChats(resolved)) self->scrollToEnd(chats->activeChat());
  self->stateChanged();
}

QCoro::Task<void> AiDevelopmentPage::pickProject(bool allowCreate, bool newChat) {
  QPointer<AiDevelopmentPage> self(this);
  // The pattern of the operations that go through perform(): it guards and reports, and a separate
  // function with the steps does the work. The callable looks at `self` again and yields a
  // finished task when the page is gone. perform() keeps it in its own frame, so the captures last
  // as long as the operation.
  std::function<QCoro::Task<void>()> operation = [self, allowCreate, newChat]() {
    return self ? self->pickProjectSteps(allowCreate, newChat) : completed();
  };
  return perform(std::move(operation));
}

QCoro::Task<void> AiDevelopmentPage::pickProjectSteps(bool allowCreate, bool newChat) {
  QPointer<AiDevelopmentPage> self(this);
  if (!sameAccount()) co_return;
  ChooseFolderRequest request;
  request.acceptLabel = allowCreate ? text(u"Use this folder", u"使用此文件夹") : text(u"Open project", u"打开项目");
  request.allowCreate = allowCreate;
  const std::optional<PickedFile> picked = co_await fileDialogs_.chooseFolder(this, request);
  if (!picked || !self || !self->sameAccount()) co_return;
  co_await self->openProject(picked->path);
  if (!self || !newChat || !self->selectedProject_) co_return;
  if (ProjectChatsPtr chats = self->projectChats(*self->selectedProject_)) {
    self->selectChat(*self->selectedProject_, chats, chats->draft());
    self->stateChanged();
  }
}

QCoro::Task<void> AiDevelopmentPage::selectProject(QString path) {
  if (busy_ || !sameAccount()) co_return;
  // A selected project whose chats are loaded needs nothing. One without loaded chats goes through
  // perform() and is opened first. One with chats is switched to at once, so that path resets
  // error_ and notice_ itself.
  if (selectedProject_ == path && projectChats(path)) co_return;
  if (!projectChats(path)) {
    QPointer<AiDevelopmentPage> self(this);
    std::function<QCoro::Task<void>()> operation = [self, path]() {
      return self ? self->openProject(path) : completed();
    };
    co_await perform(std::move(operation));
    co_return;
  }
  selectedProject_ = path;
  collapsedProjects_.remove(path);
  error_.reset();
  notice_.reset();
  scrollToEnd(projectChats(path)->activeChat());
  stateChanged();
}

QCoro::Task<void> AiDevelopmentPage::removeProjectRecord(QString path) {
  QPointer<AiDevelopmentPage> self(this);
  std::function<QCoro::Task<void>()> operation = [self, path]() {
    return self ? self->removeProjectSteps(path) : completed();
  };
  return perform(std::move(operation));
}

// Refused quietly while an operation of the project runs. What goes is the entry in the lists: the
// folder and the saved history file stay, so opening the project again brings its saved chats
// back.
QCoro::Task<void> AiDevelopmentPage::removeProjectSteps(QString path) {
  if (!sameAccount()) co_return;
  ProjectChatsPtr chats = projectChats(path);
  if (chats && chats->hasActiveOperations()) co_return;
  eraseProject(path);
  recentProjects_.removeAll(path);
  collapsedProjects_.remove(path);
  expandedChatLists_.remove(path);
  if (selectedProject_ == path) selectedProject_.reset();
  if (chats) {
    // Disposal waits for the next turn of the event loop. By then stateChanged() has redrawn the
    // page without this project; the lambda's shared pointer keeps the chats alive until then.
    QTimer::singleShot(0, [chats] { chats->dispose(); });
  }
  stateChanged();
  co_await saveRecentProjects();
}

QCoro::Task<void> AiDevelopmentPage::newChat(QString path) {
  QPointer<AiDevelopmentPage> self(this);
  std::function<QCoro::Task<void>()> operation = [self, path]() {
    return self ? self->newChatSteps(path) : completed();
  };
  return perform(std::move(operation));
}

QCoro::Task<void> AiDevelopmentPage::newChatSteps(QString path) {
  QPointer<AiDevelopmentPage> self(this);
  bool opened = false;
  // openProject() is called directly: this already runs inside perform(), where busy_ is set and
  // selectProject() would return without doing anything.
  if (!projectChats(path)) {
    co_await openProject(path);
    opened = true;
  }
  if (!self || !self->sameAccount()) co_return;
  QString key = path;
  if (opened && self->selectedProject_) key = *self->selectedProject_;
  ProjectChatsPtr chats = self->projectChats(key);
  if (!chats) co_return;
  self->selectChat(key, chats, chats->draft());
  self->stateChanged();
}

// Does not redraw; callers follow it with stateChanged(). A chat with turns is saved at once so
// that the stored active index follows the selection, while a fresh draft has nothing to store
// yet.
void AiDevelopmentPage::selectChat(const QString& path, const ProjectChatsPtr& chats, const ProjectWorkspacePtr& chat) {
  selectedProject_ = path;
  collapsedProjects_.remove(path);
  chats->active = chat;
  error_.reset();
  notice_.reset();
  if (!chat->turns.empty()) launch(saveProjectChats(chats), kTag);
  scrollToEnd(chat);
}

// ---- operations and the access gate --------------------------------------------------------------------

QString AiDevelopmentPage::describeFailure(const std::exception_ptr& error, bool* known) const {
  return describeFailure(error, known, chinese());
}

// Rethrows the failure to sort it by type. When `known` comes back false the text is empty, and
// perform() and loadModels() throw the failure on instead of showing it. File-system messages are
// returned as they are, whatever the language.
QString AiDevelopmentPage::describeFailure(const std::exception_ptr& error, bool* known, bool chinese) {
  *known = true;
  try {
    std::rethrow_exception(error);
  } catch (const DevelopmentException& e) {
    return e.message(chinese);
  } catch (const ProcessStartException& e) {
    return chinese ? QStringLiteral("无法启动 ") + e.program() + QStringLiteral("。请检查是否已安装。")
                     : QStringLiteral("Could not start ") + e.program() + QStringLiteral(". Check that it is installed.");
  } catch (const FileSystemException& e) {
    return e.message();
  } catch (...) {
  }
  *known = false;
  return QString();
}

// With a chat, the messages cleared and set are that chat's own and busy_ does not matter. Without
// one the operation is page-wide, and it is dropped without a message if another is running.
QCoro::Task<void> AiDevelopmentPage::perform(std::function<QCoro::Task<void>()> operation, ProjectWorkspacePtr chat) {
  if (!chat && busy_) co_return;
  QPointer<AiDevelopmentPage> self(this);
  if (!chat) {
    busy_ = true;
    error_.reset();
    notice_.reset();
  } else {
    chat->error.reset();
    chat->notice.reset();
    chat->planRequired = false;
  }
  stateChanged();
  // co_await is not allowed inside a catch block, so the failure is stored and handled after it;
  // the plan dialog further down has to be awaited.
  std::exception_ptr failure;
  try {
    co_await operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // With the page gone there is nowhere to show a failure. The kinds describeFailure() knows are
  // dropped, others still go to the caller.
  if (!self) {
    if (failure) {
      bool known = false;
      try {
        std::rethrow_exception(failure);
      } catch (const DevelopmentException&) {
        known = true;
      } catch (const ProcessStartException&) {
        known = true;
      } catch (const FileSystemException&) {
        known = true;
      } catch (...) {
      }
      if (!known) std::rethrow_exception(failure);
    }
    co_return;
  }
  bool passOn = false;
  // The failure the plan dialog tells, in the language it is shown in.
  std::exception_ptr planCause;
  if (failure) {
    bool planRequired = false;
    try {
      std::rethrow_exception(failure);
    } catch (const PlanRequiredException&) {
      planRequired = true;
    } catch (...) {
    }
    bool known = false;
    const QString message = describeFailure(failure, &known);
    if (!known) {
      passOn = true;
    } else if (!chat) {
      error_ = message;
      errorCause_ = failure;
      if (planRequired) planCause = failure;
    } else {
      chat->error = message;
      // The error is the chat's latest entry: shown as a reply would be.
      scrollToEnd(chat);
      if (planRequired) {
        // The user may have moved to another chat during the run. A dialog would then appear over
        // the wrong one, so the chat is marked instead.
        if (chat != workspace()) {
          chat->planRequired = true;
        } else {
          planCause = failure;
        }
      }
    }
  }
  // Reset before the dialog is awaited and before an unknown failure is thrown on. Done later, the
  // page would stay blocked while the dialog is open, or for good after such a failure.
  if (!chat) busy_ = false;
  stateChanged();
  if (planCause) {
    const bool activate = co_await showPlanDialog(planCause);
    if (activate && self && self->onActivatePlan_) self->onActivatePlan_();
  }
  if (passOn) std::rethrow_exception(failure);
}

QCoro::Task<bool> AiDevelopmentPage::showPlanDialog(std::exception_ptr cause) {
  AppDialogOptions options;
  options.useRootNavigator = false;
  bool known = false;
  DevelopmentText message{describeFailure(cause, &known, false), describeFailure(cause, &known, true)};
  AppDialogBuilder dialog = planDialog(std::move(message));
  std::optional<bool> answer;
  try {
    // A page without a navigator above it has nowhere to show the dialog: that counts as Later.
    if (!Navigator::maybeOf(this)) co_return false;
    answer = co_await showAppDialog<bool>(this, std::move(dialog), options);
  } catch (const StateError&) {
    co_return false;
  }
  co_return answer.value_or(false);
}

// Returns normally only when the plan was refreshed for the same user and organisation and has not
// expired; otherwise it ends in an exception. Without an organisation the refresh still runs, but
// the last throw is reached.
QCoro::Task<void> AiDevelopmentPage::requireAccess() {
  const std::optional<QString> user = auth_.userId();
  const std::optional<QString> org = auth_.currentOrgId();
  if (!user || !sameAccount()) {
    throw DevelopmentException(QStringLiteral("Sign in to use AI Development."), QStringLiteral("请先登录后使用 AI 开发。"));
  }
  // A local reference, because the page may be gone after the wait, and with it the member auth_.
  AuthSessionController& auth = auth_;
  bool refreshed = false;
  bool requestFailed = false;
  try {
    refreshed = co_await auth.refreshCurrentPlan();
  } catch (const ApiRequestException&) {
    requestFailed = true;
  }
  if (requestFailed) {
    throw DevelopmentException(QStringLiteral("Could not verify your plan. Check your connection and try again."),
                               QStringLiteral("无法验证套餐，请检查网络连接后重试。"));
  }
  // Compares with the ids taken before the wait. If the user switches organisation meanwhile, the
  // session's plan may belong to the new one and must not pass for the old.
  if (refreshed && org && auth.userId() == user && auth.currentOrgId() == org) {
    if (auth.isPlanExpired()) {
      throw PlanRequiredException(QStringLiteral("Your plan has expired. Activate or renew a plan to use AI Development."),
                                  QStringLiteral("套餐已过期，请开通或续费套餐后使用 AI 开发。"));
    }
    co_return;
  }
  throw DevelopmentException(QStringLiteral("Could not verify your current account and plan. Please try again."),
                             QStringLiteral("无法验证当前账号与套餐，请重试。"));
}

// ---- agent preparation and the model catalogue -----------------------------------------------------

void AiDevelopmentPage::accountCheck(const QString& orgId,
                                     const std::optional<DevelopmentRunCancellation>& cancellation) const {
  // Cancellation goes first, so that a cancelled run ends as cancelled even when the account
  // changed too.
  if (cancellation) cancellation->check();
  if (disposed_ || !sameAccount() || auth_.currentOrgId() != orgId) throw accountChanged();
}

QCoro::Task<DevelopmentAgent> AiDevelopmentPage::prepareAgent(QString workFolder, QString orgId,
                                                              AgentPreparationOptions options) {
  auto step = std::make_shared<PreparationStep>(PreparationStep{std::move(workFolder), std::move(orgId), std::move(options)});
  QPointer<AiDevelopmentPage> self(this);
  std::function<QCoro::Task<DevelopmentAgent>()> turn = [self, step]() { return preparationTurn(self, step); };
  return preparation_.run<DevelopmentAgent>(std::move(turn));
}

QCoro::Task<DevelopmentAgent> AiDevelopmentPage::preparationTurn(QPointer<AiDevelopmentPage> self,
                                                                 std::shared_ptr<PreparationStep> step) {
  if (!self) throw accountChanged();
  self->accountCheck(step->orgId, step->options.cancellation);
  // The progress callback may be kept by the preparer, so it holds the chat weakly. forChat
  // remembers that there was a chat: when it is gone, its progress is dropped and not shown as the
  // page's.
  const std::weak_ptr<ProjectWorkspace> chat = step->options.chat;
  const bool forChat = static_cast<bool>(step->options.chat);
  const std::optional<DevelopmentRunCancellation> cancellation = step->options.cancellation;

  DevelopmentAgentRequest request;
  request.apiBaseUrl = self->auth_.config().apiBaseUrl();
  request.cancellation = cancellation;
  request.catalogOnly = step->options.catalogOnly;
  request.codexExecutable = self->codexExecutable_;
  request.onProgress = [self, chat, forChat, cancellation](const QString& english, const QString& chineseText) {
    if (!self || (cancellation && cancellation->isCancelled())) return;
    const QString shown = self->chinese() ? chineseText : english;
    if (forChat) {
      if (ProjectWorkspacePtr target = chat.lock()) target->notice = shown;
    } else {
      self->progress_ = shown;
    }
    self->stateChanged();
  };
  request.orgId = step->orgId;
  if (const std::optional<AuthOrgMembership> org = self->auth_.currentOrg()) request.orgName = org->organization.name;
  request.pluginRuntime = step->options.pluginRuntime;
  request.requestedModel = step->options.requestedModel;
  request.userId = self->workspaceUserId_.value_or(QString());
  request.workDirectory = step->workFolder;
  request.platform = self->options_.platform;

  // Copied, because the page that owns options_ may be destroyed while the preparer runs.
  const DevelopmentAgentPreparer prepare = self->options_.prepareAgent;
  std::optional<DevelopmentAgent> agent;
  std::exception_ptr failure;
  try {
    agent = co_await prepare(std::move(request));
    if (!self) throw accountChanged();
    // Checked again after the wait, so the catalogue of one organisation is not stored while
    // another is current. Cancellation is left out here: models that did arrive are kept even if
    // the run was cancelled meanwhile.
    self->accountCheck(step->orgId, std::nullopt);
    self->models_ = agent->models;
    self->claudeModels_ = agent->claudeModels;
    self->defaultModel_ = agent->defaultModel.isEmpty() ? std::nullopt : std::optional<QString>(agent->defaultModel);
    self->modelsOrgId_ = step->orgId;
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    if (forChat) {
      if (ProjectWorkspacePtr target = chat.lock()) target->notice.reset();
    } else {
      self->progress_.reset();
    }
    self->stateChanged();
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*agent);
}

QCoro::Task<void> AiDevelopmentPage::loadModels() {
  // loadingModels_ lets one load run at a time and drives the mark in the title bar. It is reset
  // before an unknown failure is thrown on, otherwise no further load could start.
  if (loadingModels_ || !sameAccount()) co_return;
  QPointer<AiDevelopmentPage> self(this);
  loadingModels_ = true;
  error_.reset();
  stateChanged();
  std::exception_ptr failure;
  try {
    co_await loadModelsSteps();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  bool known = true;
  if (failure) {
    const QString message = describeFailure(failure, &known);
    if (known) {
      error_ = message;
      errorCause_ = failure;
    }
  }
  loadingModels_ = false;
  stateChanged();
  if (failure && !known) std::rethrow_exception(failure);
}

QCoro::Task<void> AiDevelopmentPage::loadModelsSteps() {
  QPointer<AiDevelopmentPage> self(this);
  co_await requireAccess();
  if (!self || !self->sameAccount()) co_return;
  const std::optional<QString> org = self->auth_.currentOrgId();
  if (!org) co_return;
  // QTemporaryDir replaces the six X with random characters, so two loads get separate folders. It
  // does not create the parent: isValid() is false when the temporary folder is missing.
  QTemporaryDir folder(self->options_.platform.temporaryFolder + QStringLiteral("/vorlix-models-XXXXXX"));
  if (!folder.isValid()) throw FileSystemException(folder.errorString(), self->options_.platform.temporaryFolder);
  AgentPreparationOptions options;
  options.catalogOnly = true;
  // The folder goes with its contents when this frame ends, also on failure.
  co_await self->prepareAgent(folder.path(), *org, options);
}

void AiDevelopmentPage::scheduleModels() {
  if (disposed_ || !sameAccount()) return;
  const std::optional<QString> org = auth_.currentOrgId();
  // modelsScheduledFor_ stops a loop: a load ends in stateChanged(), that rebuilds, and the
  // rebuild comes here again. It is set before the load, so a failed load is not repeated by the
  // rebuild that shows its error.
  if (!org || busy_ || loadingModels_ || modelsScheduledFor_ == org) return;
  // The snapshot must be the one of the current organisation; after a switch it can still describe
  // the previous one.
  const std::optional<AuthPlanSnapshot>& plan = auth_.currentPlan();
  if (!plan || plan->orgId != *org || !(plan->hasActiveSubscription || plan->hasModelPackageAccess) ||
      plan->deniedReason) {
    return;
  }
  if (auth_.isPlanExpired() || !auth_.hasMenuAccess(QString::fromLatin1(kMenuAiDevelopment))) return;
  modelsScheduledFor_ = org;
  QPointer<AiDevelopmentPage> self(this);
  // Deferred because rebuild() is the caller: loadModels() calls stateChanged() at once and would
  // start a second rebuild inside the first.
  QTimer::singleShot(0, this, [self] {
    if (self && !self->disposed_) launch(self->loadModels(), kTag);
  });
}

QCoro::Task<void> AiDevelopmentPage::pickCodex() {
  QPointer<AiDevelopmentPage> self(this);
  std::function<QCoro::Task<void>()> operation = [self]() { return self ? self->pickCodexSteps() : completed(); };
  return perform(std::move(operation));
}

QCoro::Task<void> AiDevelopmentPage::pickCodexSteps() {
  QPointer<AiDevelopmentPage> self(this);
  if (!sameAccount()) co_return;
  OpenFilesRequest request;
  request.title = text(u"Choose Codex executable", u"选择 Codex 可执行文件");
  const std::optional<PickedFile> picked = co_await fileDialogs_.openFile(this, request);
  // Cancelling the dialog keeps the executable chosen before. A new path goes out with the next
  // request that preparationTurn() builds.
  if (!self || !picked) co_return;
  self->codexExecutable_ = picked->path;
  self->stateChanged();
}

}  // namespace vorlix
