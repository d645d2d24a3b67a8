// Sending requests from the AI development page: the draft becomes a queued turn, each chat runs
// its turns one after another through the local project, later messages join a running agent
// when it takes them, commands outside the sandbox are asked about, and a writing run ends with
// a review the user applies or discards.

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/errors.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_composer.h"
#include "app/features/ai_development/development_text.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_snack_bar.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

const char kTurnTag[] = "[ai-development]";

// Used where a step has to return a task but the page is already gone: the task finishes at once,
// and the code awaiting it needs no special case.
QCoro::Task<void> nothingToDo() { co_return; }
// The counterpart for command approvals: with no page left to ask the user, the answer is no.
QCoro::Task<bool> declined() { co_return false; }

void popDialog(QWidget* from, const QVariant& value) {
  // Pops only the topmost route, so a second click on an answer after the dialog has closed cannot
  // pop the route below it.
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

QLabel* dialogText(const QString& text, QWidget* parent, bool selectable, bool monospace) {
  auto* label = new QLabel(text, parent);
  // Commands, folders and reasons come from outside this code, so they are shown literally. With
  // automatic format detection, a text that looks like markup would be rendered instead of read.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (monospace) {
    QFont font = label->font();
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
  }
  return label;
}

// Describes one paragraph of a question dialog. `name` becomes the label's object name, and the
// text is kept in both languages because it is set again when the language changes.
struct DialogLine {
  DevelopmentText text;
  QString name;
  bool selectable = false;
  bool monospace = false;
};

// A question with two answers: false for `no`, true for `yes`. Its texts follow the language
// while it is open.
AppDialogBuilder questionDialog(QString key, DevelopmentText title, QList<DialogLine> lines, DevelopmentText no,
                                DevelopmentText yes) {
  // Captures everything by value, since the returned builder runs after questionDialog() has
  // returned and its parameters are gone.
  return [=](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box);
    box->setObjectName(key);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(box);
    heading->setObjectName(key + QStringLiteral("-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setFont(theme.text.headlineSmall.font(heading->font()));
    column->addWidget(heading);
    QList<QLabel*> lineLabels;
    for (const DialogLine& line : lines) {
      QLabel* label = dialogText(QString(), box, line.selectable, line.monospace);
      label->setObjectName(line.name);
      column->addWidget(label);
      lineLabels.append(label);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* noButton = new QPushButton(box);
    noButton->setObjectName(key + QStringLiteral("-no"));
    setButtonVariant(noButton, ButtonVariant::text);
    QObject::connect(noButton, &QPushButton::clicked, box, [box] { popDialog(box, false); });
    row->addWidget(noButton);
    auto* yesButton = new QPushButton(box);
    yesButton->setObjectName(key + QStringLiteral("-yes"));
    setButtonVariant(yesButton, ButtonVariant::filled);
    QObject::connect(yesButton, &QPushButton::clicked, box, [box] { popDialog(box, true); });
    row->addWidget(yesButton);
    column->addLayout(row);
    // The labels and buttons are created empty and get their texts here. lineLabels and lines have
    // the same length and order, so one index serves both.
    live->add([=] {
      heading->setText(title.in(box));
      for (int i = 0; i < lineLabels.size(); ++i) lineLabels[i]->setText(lines[i].text.in(box));
      noButton->setText(labels::plainLabel(no.in(box)));
      yesButton->setText(labels::plainLabel(yes.in(box)));
    });
    return box;
  };
}

// Takes the dialog away when its request ends first.
QCoro::Task<void> withdrawWhenEnded(QPointer<Route> route, SharedFuture<void> ended) {
  // Runs beside the dialog for as long as the request lasts. If the user has already answered, the
  // route is gone or no longer active and nothing happens. Using removeRoute() instead of pop()
  // takes away this very route even when another one lies on top of it.
  co_await ended.wait();
  if (route && route->isActive()) route->navigator()->removeRoute(route);
}

}  // namespace

// ---- the draft ---------------------------------------------------------------------------------------

bool AiDevelopmentPage::canEditDraft(const ProjectWorkspacePtr& chat) const {
  // Asked again after every wait that could let the user move on: the chat must still be the one
  // on display, under the same account, with neither the page nor the chat busy.
  return shown() && sameAccount() && chat && chat == workspace() && !busy_ && !chat->busy;
}

QString AiDevelopmentPage::projectName(const QString& path) {
  // Works on a copy because replace() edits in place. Backslashes become slashes, so Windows and
  // Unix paths both split, and a trailing separator is ignored: "/work/app/" gives "app". A path
  // without any segment is returned whole.
  const QStringList segments = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return segments.isEmpty() ? path : segments.last();
}

void AiDevelopmentPage::setError(std::optional<QString> error) {
  error_ = std::move(error);
  stateChanged();
}

void AiDevelopmentPage::attachmentError(const char16_t* english, const char16_t* chineseText) {
  AppSnackBar::show(this, text(english, chineseText), std::chrono::seconds(4));
}

bool AiDevelopmentPage::attach(const ProjectWorkspacePtr& chat, const QList<DevelopmentAttachment>& items) {
  // The merge is done on a copy, so a refusal below leaves the chat's attachments exactly as they
  // were. An item with a path already present replaces the old entry in its place and does not
  // count twice.
  QList<DevelopmentAttachment> merged = chat->attachments;
  for (const DevelopmentAttachment& item : items) {
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const DevelopmentAttachment& a) { return a.path == item.path; });
    if (same != merged.end()) {
      *same = item;
    } else {
      merged.append(item);
    }
  }
  // The limit applies to the merged list: 8 present plus 3 picked, one of them a repeat, makes 10
  // and is accepted. With three new ones it would be 11, and then none of the picked items is
  // added.
  if (merged.size() > 10) {
    attachmentError(u"Attach up to 10 items.", u"最多添加 10 个附件。");
    return false;
  }
  chat->attachments = merged;
  stateChanged();
  return true;
}

QCoro::Task<void> AiDevelopmentPage::addAttachments(DevelopmentAttachmentKind kind,
                                                    std::optional<DevelopmentMentionAnchor> mention) {
  // One picker at a time: picking_ is set before the first wait and also keeps run() from sending
  // while a picker is open.
  if (!sameAccount() || picking_ || busy_ || workspace()->busy) co_return;
  QPointer<AiDevelopmentPage> self(this);
  picking_ = true;
  stateChanged();
  std::exception_ptr failure;
  try {
    co_await addAttachmentsSteps(kind, std::move(mention));
  } catch (...) {
    // The failure is held back so that picking_ is cleared on both paths. Were it left set, no
    // later attachment or message would get past the guards.
    failure = std::current_exception();
  }
  if (!self) co_return;
  self->picking_ = false;
  self->stateChanged();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AiDevelopmentPage::addAttachmentsSteps(DevelopmentAttachmentKind kind,
                                                         std::optional<DevelopmentMentionAnchor> mention) {
  QPointer<AiDevelopmentPage> self(this);
  // Remembers the chat for which the picker was opened. The user may select another one meanwhile,
  // and the check after the picker then drops the files instead of adding them to the wrong chat.
  const ProjectWorkspacePtr chat = workspace();
  const QString start = selectedProject_.value_or(QString());
  QList<DevelopmentAttachment> items;
  if (kind == DevelopmentAttachmentKind::folder) {
    ChooseFolderRequest request;
    request.startFolder = start;
    const std::optional<PickedFile> picked = co_await fileDialogs_.chooseFolder(this, request);
    if (picked) {
      items.append(DevelopmentAttachment{picked->path, projectName(picked->path), DevelopmentAttachmentKind::folder,
                                         std::nullopt});
    }
  } else {
    OpenFilesRequest request;
    request.startFolder = start;
    request.multiple = true;
    if (kind == DevelopmentAttachmentKind::image) {
      FileFilter images;
      images.name = QString::fromUtf16(u"Images");
      images.patterns = QStringList{QString::fromUtf16(u"*.png"), QString::fromUtf16(u"*.jpg"),
                                    QString::fromUtf16(u"*.jpeg"), QString::fromUtf16(u"*.webp"),
                                    QString::fromUtf16(u"*.gif")};
      request.filters.append(images);
    }
    const QList<PickedFile> picked = co_await fileDialogs_.openFiles(this, request);
    for (const PickedFile& file : picked) {
      const QString name = QFileInfo(file.path).fileName();
      // Goes by the file name: an image picked through the general file dialog is still treated as
      // an image, while other names keep the kind that was asked for.
      const DevelopmentAttachmentKind itemKind =
          isDevelopmentImageName(name) ? DevelopmentAttachmentKind::image : kind;
      items.append(DevelopmentAttachment{file.path, name, itemKind, std::nullopt});
    }
  }
  if (!self || !self->canEditDraft(chat) || items.isEmpty()) co_return;
  // The typed mention is removed only when the items were really added and the draft is still what
  // it was when the mention was read. After an edit, its start position could point at other text.
  if (self->attach(chat, items) && mention && chat->input == mention->value) {
    self->removeMention(chat, mention->value, mention->start);
  }
}

// ---- sending ----------------------------------------------------------------------------------------

QCoro::Task<void> AiDevelopmentPage::run() {
  if (loadingModels_ || busy_ || picking_ || pasting_ || !selectedProject_) co_return;
  ProjectChatsPtr chats = projectChats(*selectedProject_);
  if (!chats) co_return;
  const ProjectWorkspacePtr chat = chats->activeChat();
  QPointer<AiDevelopmentPage> self(this);
  // Waits for the stored run settings, since access and model are read from the page further down.
  // The page, the chat and the draft may all change during this wait, so the checks are made again
  // afterwards and the draft text is read only then.
  co_await restoredRunSettings();
  if (!self || !self->canEditDraft(chat) || self->picking_ || self->pasting_) co_return;
  QString task = chat->input.text.trimmed();
  const QList<DevelopmentAttachment> attachments = chat->attachments;
  if (task.isEmpty() && attachments.isEmpty()) co_return;
  // Attachments alone are enough to send; the turn then gets a standard request, because the task
  // also serves as the chat's title and as the prompt of the run.
  if (task.isEmpty()) task = self->text(u"Review the attached files.", u"请查看附件。");

  auto turn = std::make_shared<DevelopmentTurn>();
  turn->task = task;
  turn->attachments = attachments;
  bool images = false;
  for (const DevelopmentAttachment& attachment : attachments) {
    turn->attachmentNames.append(attachment.name);
    images = images || attachment.kind == DevelopmentAttachmentKind::image;
  }
  // The captures start now, from the local copy of the attachments, as the turn's own list is
  // cleared when it finishes.
  if (images) turn->imagePreviews = SharedFuture<DevelopmentImagePreviews>::start(captureImagePreviews(attachments));
  // Access, model and organisation are fixed at the moment of sending. A turn may wait in the
  // queue for a while, and later changes to the page's settings must not alter it. runTurn()
  // compares the stored organisation before it starts.
  turn->access = self->access();
  const QString model = self->selectedModel();
  if (!model.isEmpty()) turn->model = model;
  turn->orgId = self->auth_.currentOrgId();

  self->error_.reset();
  self->notice_.reset();
  self->dropMention(chat);
  // The first message turns a draft chat into a recorded one of its project and unfolds the
  // project, so the new chat can be seen in the sidebar. This has to happen before the turn is
  // added, while the list is still empty.
  if (chat->turns.empty()) {
    if (chats->hasDraft() && chats->draft() == chat) chats->recordDraft();
    self->collapsedProjects_.remove(chats->project.path());
  }
  chat->turns.push_back(turn);
  // The same turn object sits in both lists: turns is the history on display, pending is the queue
  // that runLoop() and steerLoop() take from.
  chat->pending.push_back(turn);
  chat->input = DevelopmentDraftInput{};
  chat->attachments.clear();
  self->stateChanged();
  launch(self->saveProjectChats(chats), QString::fromLatin1(kTurnTag));
  self->scrollToEnd(chat);
  self->stateChanged();
  // An engaged cancellation means that a loop already serves this chat. A second loop would run
  // two turns at once, so the message is offered to the running agent instead and otherwise waits
  // in the queue. After Stop the value stays set until the old loop has ended, and that loop then
  // starts the next one.
  if (!chat->cancellation) {
    launch(self->runLoop(chats, chat), QString::fromLatin1(kTurnTag));
  } else {
    self->steerPending(chats, chat);
  }
}

QCoro::Task<void> AiDevelopmentPage::runLoop(ProjectChatsPtr chats, ProjectWorkspacePtr chat) {
  QPointer<AiDevelopmentPage> self(this);
  const DevelopmentRunCancellation cancellation;
  // Set before the first wait, so a message sent from now on finds the loop and does not start
  // another.
  chat->cancellation = cancellation;
  std::exception_ptr failure;
  try {
    while (self && self->shown() && !chat->isDisposed() && !cancellation.isCancelled()) {
      // An empty queue ends the loop normally. Signing out or changing the account also ends it,
      // leaving the remaining turns unstarted.
      if (!self->auth_.userId() || !self->sameAccount() || chat->pending.empty()) break;
      const DevelopmentTurnPtr turn = chat->pending.front();
      // The turn leaves the queue before it becomes the running one, so steerLoop() can never
      // offer the agent the turn it is already working on.
      chat->pending.pop_front();
      chat->running = turn;
      self->stateChanged();
      // A full access turn works in the original project itself, so it asks the project's
      // coordination for exclusive use; other turns do not.
      const bool exclusive = turn->access == DevelopmentAccess::fullAccess;
      // A plain lambda that passes its captures on as arguments: the task it returns comes from
      // runTurn(), which has its own copies and does not depend on the lambda staying alive.
      std::function<QCoro::Task<void>()> step = [self, chats, chat, turn, cancellation]() {
        return self ? self->runTurn(chats, chat, turn, cancellation) : nothingToDo();
      };
      std::function<QCoro::Task<void>()> coordinated = [chats, step, exclusive]() {
        return chats->coordinate(step, exclusive);
      };
      co_await self->perform(std::move(coordinated), chat);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A stopped loop may end after a newer one started (a message sent right after Stop).
  const bool mine = chat->cancellation && chat->cancellation->token() == cancellation.token();
  if (mine) {
    chat->running.reset();
    chat->cancellation.reset();
  }
  if (self) {
    self->stateChanged();
    // Messages sent after Stop, while the stopped run was still ending, run now.
    if (mine && !failure && cancellation.isCancelled() && !chat->pending.empty() && self->shown() &&
        !chat->isDisposed()) {
      launch(self->runLoop(chats, chat), QString::fromLatin1(kTurnTag));
    }
  }
  // Rethrown only after the chat's fields have been released, so a failure does not leave the chat
  // looking busy.
  if (failure) std::rethrow_exception(failure);
}

bool AiDevelopmentPage::canStopRun(const ProjectWorkspacePtr& chat) const {
  return chat && chat->cancellation && !chat->cancellation->isCancelled();
}

// Cancels the run and settles the queue at once, while the loop itself ends later in its own time.
// chat->cancellation is left in place on purpose: it tells run() that the old loop has not
// finished yet.
void AiDevelopmentPage::stopRun(const ProjectWorkspacePtr& chat) {
  if (!canStopRun(chat)) return;
  chat->cancellation->cancel();
  // The running turn ends interrupted once its run has wound down; it and the turns queued
  // behind it read so at once.
  if (chat->running && !chat->running->done) chat->running->interrupted = true;
  for (const DevelopmentTurnPtr& turn : chat->pending) {
    turn->interrupted = true;
    turn->done = true;
    // These turns will never reach runTurn(), which does this cleanup for the others, so they are
    // completed here.
    turn->attachments.clear();
  }
  chat->pending.clear();
  // Without a steering function, a message sent from now on cannot be merged into the run that is
  // being stopped; it stays in the queue for the next loop.
  chat->steer.reset();
  stateChanged();
  // A chat does not know its project, so the owner is searched for in order to save it. The search
  // stops at the first match.
  for (const auto& [path, chats] : projects_) {
    const auto& list = chats->chats;
    if (std::find(list.begin(), list.end(), chat) != list.end()) {
      launch(saveProjectChats(chats), QString::fromLatin1(kTurnTag));
      break;
    }
  }
}

// Wraps executeTurn() with the checks before it and the settling after it. Whether the run
// succeeds, fails or is stopped, the turn comes out done, its stopwatch stopped and its activity
// closed, and the chat is saved if the page still exists.
QCoro::Task<void> AiDevelopmentPage::runTurn(ProjectChatsPtr chats, ProjectWorkspacePtr chat, DevelopmentTurnPtr turn,
                                             DevelopmentRunCancellation cancellation) {
  QPointer<AiDevelopmentPage> self(this);
  std::exception_ptr failure;
  bool executed = false;
  try {
    cancellation.check();
    if (shown() && sameAccount()) {
      co_await requireAccess();
      // The access check is a wait, so Stop may have been pressed or the page may have gone in the
      // meantime; both are looked at again before the run begins.
      cancellation.check();
      if (self && self->shown() && self->sameAccount()) {
        const std::optional<QString> org = self->auth_.currentOrgId();
        // Compares with the organisation stored when the message was sent. If the user has
        // switched since then, the turn fails with a message instead of running under another
        // organisation.
        if (!org || org != turn->orgId) {
          throw DevelopmentException(QString::fromUtf16(u"Your workspace changed. Send the message again."),
                                     QString::fromUtf16(u"组织已切换，请重新发送消息。"));
        }
        co_await self->executeTurn(chats, chat, turn, *org, cancellation);
        executed = true;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // After Stop, whatever was thrown counts as the interruption itself: it is dropped and not
    // reported as an error.
    if (cancellation.isCancelled()) {
      turn->interrupted = true;
      failure = nullptr;
    } else if (self && self->shown()) {
      turn->reply = self->text(u"This message could not be completed.", u"此消息未能完成。");
      // The failed message goes back into the draft for another try, but never over something the
      // user has typed or attached since, nor while further messages are queued. This must come
      // before the turn's attachments are cleared below.
      if (chat->input.text.isEmpty() && chat->attachments.isEmpty() && chat->pending.empty()) {
        chat->input.text = turn->task;
        chat->input.cursorPosition = chat->input.anchorPosition = int(turn->task.size());
        chat->attachments = turn->attachments;
      }
    }
  }
  // The order matters here. Removing the steering function first keeps steerLoop() from offering
  // another message, then the wait lets a merge already under way finish. Only after that is it
  // settled which message was merged last.
  chat->steer.reset();
  if (chat->steering) {
    // Waits on a copy, because steerLoop() resets chat->steering as it ends, which would pull the
    // object away from under the wait.
    const SharedFuture<void> steering = *chat->steering;
    co_await steering.wait();
  }
  if (chat->steeredTurn) {
    // The answer moves to the last merged message, so it appears after what the user wrote last
    // and not above it. The turn that was running keeps its activity but no reply.
    chat->steeredTurn->reply = turn->reply;
    chat->steeredTurn->interrupted = turn->interrupted;
    turn->reply.clear();
    chat->steeredTurn.reset();
  }
  turn->attachments.clear();
  turn->done = true;
  turn->stopStopwatch();
  // Items the agent never reported complete (it crashed, or the run was stopped) end with it.
  for (auto& [order, row] : turn->activity) {
    if (!row.running) continue;
    row.running = false;
    row.failed = true;
  }
  if (self) {
    self->stateChanged();
    QCoro::Task<void> save = self->saveProjectChats(chats);
    // After a successful run the save is awaited, so an error in it reaches the caller. After a
    // failure it runs on its own and cannot replace the failure that is rethrown below.
    if (executed && !failure) {
      co_await std::move(save);
    } else {
      launch(std::move(save), QString::fromLatin1(kTurnTag));
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Gets all it needs as parameters and no `this`, because the run calls it at a time when the page
// may be gone. The chat and the turn are passed weakly, so preparing an agent does not keep them
// alive.
QCoro::Task<DevelopmentAgent> AiDevelopmentPage::turnAgent(QPointer<AiDevelopmentPage> self, QString folder, QString orgId,
                                                           DevelopmentRunCancellation cancellation,
                                                           std::weak_ptr<ProjectWorkspace> chat,
                                                           std::weak_ptr<DevelopmentTurn> turn,
                                                           std::optional<QString> model) {
  if (!self) throw DevelopmentRunInterrupted();
  AgentPreparationOptions options;
  options.cancellation = cancellation;
  options.chat = chat.lock();
  options.requestedModel = model;
  DevelopmentAgent agent = co_await self->prepareAgent(folder, orgId, options);
  // Without a model chosen for the turn, the agent's default decides which name is shown. If that
  // id is not in the agent's list, the turn's gatewayModel stays as it was.
  const QString effective = model.value_or(agent.defaultModel);
  if (self && self->shown()) {
    for (const auto& [id, name] : agent.models) {
      if (id != effective) continue;
      if (DevelopmentTurnPtr target = turn.lock()) target->gatewayModel = name;
      self->stateChanged();
      break;
    }
  }
  co_return agent;
}

QCoro::Task<void> AiDevelopmentPage::executeTurn(ProjectChatsPtr chats, ProjectWorkspacePtr chat, DevelopmentTurnPtr turn,
                                                 QString orgId, DevelopmentRunCancellation cancellation) {
  QPointer<AiDevelopmentPage> self(this);
  const QString context = chat->recentContext(turn);
  // Kept aside because the field is overwritten after the run; the old review must be discarded
  // then, and the project receives it as the starting point of this run.
  const std::optional<DevelopmentReview> previous = chat->review;
  turn->startStopwatch();
  stateChanged();

  // The callbacks below are stored in the run's options. With weak references they do not keep the
  // chat, the turn or the project's chats alive, and each callback locks what it needs and gives
  // up if it is gone.
  const std::weak_ptr<ProjectWorkspace> weakChat = chat;
  const std::weak_ptr<DevelopmentTurn> weakTurn = turn;
  const std::weak_ptr<ProjectChats> weakChats = chats;
  DevelopmentRunOptions options;
  options.access = turn->access;
  options.attachments = turn->attachments;
  options.cancellation = cancellation;
  options.recentContext = context;
  options.model = turn->model;
  options.previousReview = previous;
  options.runAgent = options_.runAgent;
  const std::optional<QString> model = turn->model;
  options.prepareAgent = [self, orgId, cancellation, weakChat, weakTurn, model](QString folder) {
    return turnAgent(self, std::move(folder), orgId, cancellation, weakChat, weakTurn, model);
  };
  // Activity rows go through notifyChangedSoon(), whereas a reply redraws with stateChanged() and
  // scrolls to the end.
  options.onActivity = [self, weakTurn](const DevelopmentActivity& row) {
    if (!self || !self->shown() || !self->sameAccount()) return;
    if (DevelopmentTurnPtr target = weakTurn.lock()) {
      target->record(row);
      self->notifyChangedSoon();
    }
  };
  options.onReply = [self, weakTurn, weakChat](const QString& reply) {
    if (!self || !self->shown()) return;
    DevelopmentTurnPtr target = weakTurn.lock();
    if (!target) return;
    // Each call replaces the text shown so far, so the callback has to deliver the whole reply and
    // not just the newest piece.
    target->reply = reply;
    self->scrollToEnd(weakChat.lock());
    self->stateChanged();
  };
  options.onSteer = [self, weakChats, weakChat](std::optional<DevelopmentSteering> steer) {
    ProjectWorkspacePtr target = weakChat.lock();
    if (!target) return;
    // An empty value takes the ability to merge away. A new function is tried at once, because
    // messages may have been queued before the agent was ready to accept them.
    target->steer = std::move(steer);
    if (target->steer && self) {
      if (ProjectChatsPtr owner = weakChats.lock()) self->steerPending(owner, target);
    }
  };
  options.approveCommand = [self, orgId](QString command, std::optional<QString> folder, std::optional<QString> reason,
                                         SharedFuture<void> ended) -> QCoro::Task<bool> {
    if (!self) return declined();
    return self->confirmCommandApproval(orgId, std::move(command), std::move(folder), std::move(reason),
                                        std::move(ended));
  };

  const LocalDevelopmentProject project = chats->project;
  const QString task = turn->task;
  std::optional<DevelopmentReview> result = co_await project.run(task, std::move(options));
  // With the page gone or the run stopped, nobody is left to review the result, so its changes are
  // discarded before leaving. The check after that gives a stopped run the chance to end as
  // cancelled and not as finished.
  if (!self || !self->shown() || cancellation.isCancelled()) {
    if (result) co_await result->discard();
    cancellation.check();
    co_return;
  }
  const bool writes = turn->access == DevelopmentAccess::workspaceWrite;
  // Only a workspace write turn touches the review. A turn with another access leaves an earlier
  // review waiting for the user. A writing turn without a result clears it.
  if (writes) chat->review = result;
  turn->done = true;
  turn->stopStopwatch();
  // If the run hands back the same review, it has to be kept: discarding `previous` would then
  // discard the one now on display. When it differs, the view goes back to collapsed and to the
  // top, since the old scroll position belongs to another diff.
  if (writes && !(previous == result)) {
    chat->diffExpanded = false;
    chat->diffScroll = 0;
    if (previous) co_await previous->discard();
  }
  if (!self) co_return;
  if (turn->access == DevelopmentAccess::fullAccess) {
    chat->notice = self->text(u"Full access task finished in the original project.", u"完全访问任务已在原项目中完成。");
  } else if (!result && turn->reply.isEmpty()) {
    // Said only when there is neither a result nor a reply; otherwise the reply speaks for itself.
    chat->notice = self->text(u"The task produced no code changes.", u"本次任务未产生代码改动。");
  }
  self->stateChanged();
}

// ---- merging into the running turn --------------------------------------------------------------------

void AiDevelopmentPage::steerPending(ProjectChatsPtr chats, ProjectWorkspacePtr chat) {
  // One merge loop per chat, and none without a function to hand messages to. A message added
  // while a loop is running is picked up by that loop, which reads the queue anew on every round.
  if (chat->steering || !chat->steer) return;
  const SharedFuture<void> steering = SharedFuture<void>::start(steerLoop(chats, chat));
  // A loop that ended at once has already cleared its place.
  if (!steering.isFinished()) chat->steering = steering;
}

QCoro::Task<void> AiDevelopmentPage::steerLoop(ProjectChatsPtr chats, ProjectWorkspacePtr chat) {
  QPointer<AiDevelopmentPage> self(this);
  try {
    while (self && self->shown() && self->sameAccount() && !chat->pending.empty()) {
      const DevelopmentTurnPtr next = chat->pending.front();
      const DevelopmentTurnPtr running = chat->running;
      const std::optional<QString> org = self->auth_.currentOrgId();
      // A message can join only a run with the same organisation, model and access; merging it
      // elsewhere would run it under settings other than those it was sent with. The loop stops at
      // the first message that does not match, so later ones cannot overtake it.
      if (!chat->steer || !running || !org || next->orgId != org || running->orgId != org ||
          next->model != running->model || next->access != running->access) {
        break;
      }
      // The function is copied because chat->steer may be reset or replaced while the call is
      // waiting.
      const DevelopmentSteering steer = *chat->steer;
      const QString text = next->task;
      const QList<DevelopmentAttachment> attachments = next->attachments;
      const bool taken = co_await steer(text, attachments);
      if (!self) break;
      if (!taken) {
        // A refusal withdraws the function, so it is not asked again until the agent supplies a
        // new one. The message stays in the queue, and runLoop() gives it a turn of its own.
        chat->steer.reset();
        break;
      }
      // Erased by identity and not by popping the front, since stopRun() may have emptied the
      // queue during the wait. If the message is no longer there, this does nothing.
      std::erase(chat->pending, next);
      next->steered = true;
      next->done = true;
      next->attachments.clear();
      // Each merged message takes over this place from the one before. With two merged into one
      // run, runTurn() gives the reply to the second.
      chat->steeredTurn = next;
      self->stateChanged();
      launch(self->saveProjectChats(chats), QString::fromLatin1(kTurnTag));
    }
  } catch (...) {
    // A failed merge leaves the message queued for a turn of its own.
  }
  // Reached by every way out, the swallowed failure included. Left set, it would block all further
  // merges in this chat.
  chat->steering.reset();
}

// ---- command approval --------------------------------------------------------------------------------

QCoro::Task<bool> AiDevelopmentPage::confirmCommandApproval(QString orgId, QString command, std::optional<QString> folder,
                                                            std::optional<QString> reason, SharedFuture<void> ended) {
  // Refuses without asking when the page, the account or the organisation no longer fits, or when
  // the request has already ended.
  if (!shown() || !sameAccount() || auth_.currentOrgId() != orgId || ended.isFinished()) co_return false;
  QPointer<AiDevelopmentPage> self(this);
  QList<DialogLine> lines;
  lines.append({{QStringLiteral("This command would run outside the AI workspace sandbox with your system account permissions."),
                 QStringLiteral("这条命令将在 AI 工作区沙箱外，以当前系统账户的权限运行。")},
                QString::fromLatin1("ai-development-approval-text"), false, false});
  if (reason && !reason->isEmpty()) {
    lines.append({DevelopmentText::same(*reason), QString::fromLatin1("ai-development-approval-reason"), false, false});
  }
  if (folder) lines.append({DevelopmentText::same(*folder), QString::fromLatin1("ai-development-approval-folder"), true, false});
  // The command is shown exactly as it was received, in a fixed-width font and selectable, so that
  // the user can read and copy it before deciding.
  lines.append({DevelopmentText::same(command), QString::fromLatin1("ai-development-approval-command"), true, true});
  AppDialogOptions options;
  // A click beside the dialog does not close it, so the question cannot be answered by accident.
  options.barrierDismissible = false;
  options.useRootNavigator = false;
  AppDialogBuilder dialog = questionDialog(QString::fromLatin1("ai-development-approval"),
                                           {QStringLiteral("Allow this command?"), QStringLiteral("允许执行这条命令？")}, lines,
                                           {QStringLiteral("Decline"), QStringLiteral("拒绝")},
                                           {QStringLiteral("Allow once"), QStringLiteral("仅允许本次")});
  QPointer<Route> route;
  try {
    route = pushAppDialog(this, std::move(dialog), options);
  } catch (const StateError&) {
    // Being unable to open the dialog counts as a refusal: without an explicit yes the command is
    // not allowed.
    co_return false;
  }
  if (!route) co_return false;
  // Started beside the wait for the answer, so the dialog also closes when the request ends first.
  launch(withdrawWhenEnded(route, ended), QString::fromLatin1(kTurnTag));
  RouteResult result = route->result();
  const QVariant answer = co_await result;
  // Only a true boolean allows the command. A route closed without an answer gives some other
  // value, which reads as a refusal.
  const bool allowed = answer.typeId() == QMetaType::Bool && answer.toBool();
  // The dialog may have been open for long, so the conditions from the start are checked once
  // more; a yes given before a change of account or organisation does not count after it.
  co_return allowed && self && self->shown() && self->sameAccount() && self->auth_.currentOrgId() == orgId;
}

// ---- the review --------------------------------------------------------------------------------------

QCoro::Task<void> AiDevelopmentPage::discardReview(DevelopmentReview review) {
  const ProjectWorkspacePtr chat = workspace();
  // Compares with the review the caller was looking at, so a request for one that has since been
  // replaced is ignored. A running or busy chat is left alone too.
  if (chat->cancellation || chat->busy || !chat->review || !(*chat->review == review)) co_return;
  QPointer<AiDevelopmentPage> self(this);
  chat->busy = true;
  std::function<QCoro::Task<void>()> operation = [chat, review]() -> QCoro::Task<void> {
    // Taken off the chat first, so the page no longer offers it while it is being discarded; the
    // captured copy does the work.
    chat->review.reset();
    return review.discard();
  };
  std::exception_ptr failure;
  try {
    co_await perform(std::move(operation), chat);
  } catch (...) {
    failure = std::current_exception();
  }
  chat->busy = false;
  if (self) self->stateChanged();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AiDevelopmentPage::confirmApply() {
  if (!selectedProject_) co_return;
  const ProjectChatsPtr chats = projectChats(*selectedProject_);
  if (!chats) co_return;
  const ProjectWorkspacePtr chat = chats->activeChat();
  if (!chat->review || chat->cancellation || chat->busy) co_return;
  // Copied so that the answer can be checked against what was asked about. A review that changed
  // while the dialog was open is not applied.
  const DevelopmentReview review = *chat->review;
  QPointer<AiDevelopmentPage> self(this);
  const QString name = projectName(chats->project.path());
  QList<DialogLine> lines;
  lines.append({{QString::fromUtf16(u"Apply the reviewed patch to ") + name +
                     QString::fromUtf16(u"? Check the test results before continuing."),
                 QString::fromUtf16(u"将已审查的补丁应用到 ") + name + QString::fromUtf16(u"。继续前请确认测试结果。")},
                QString::fromLatin1("ai-development-apply-text"), false, false});
  AppDialogOptions options;
  options.useRootNavigator = false;
  AppDialogBuilder dialog = questionDialog(QString::fromLatin1("ai-development-apply"),
                                           {QStringLiteral("Apply these changes?"), QStringLiteral("应用这些改动？")}, lines,
                                           {QStringLiteral("Cancel"), QStringLiteral("取消")},
                                           {QStringLiteral("Apply changes"), QStringLiteral("应用改动")});
  std::optional<bool> answer;
  try {
    answer = co_await showAppDialog<bool>(this, std::move(dialog), options);
  } catch (const StateError&) {
    co_return;
  }
  if (!answer.value_or(false) || !self || !self->shown() || chat->cancellation || chat->busy || !chat->review ||
      !(*chat->review == review)) {
    co_return;
  }
  // Set without a wait after the checks above, so a second confirmation that comes through finds
  // the chat busy and ends.
  chat->busy = true;
  std::function<QCoro::Task<void>()> step = [self, chats, chat, review]() {
    return self ? self->applySteps(chats, chat, review) : nothingToDo();
  };
  // Applying writes to the original project, so it asks for exclusive use, as a full access turn
  // does.
  std::function<QCoro::Task<void>()> operation = [chats, step]() { return chats->coordinate(step, true); };
  std::exception_ptr failure;
  try {
    co_await self->perform(std::move(operation), chat);
  } catch (...) {
    failure = std::current_exception();
  }
  chat->busy = false;
  if (self) self->stateChanged();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AiDevelopmentPage::applySteps(ProjectChatsPtr chats, ProjectWorkspacePtr chat, DevelopmentReview review) {
  (void)chats;
  QPointer<AiDevelopmentPage> self(this);
  if (!shown() || !sameAccount()) co_return;
  co_await requireAccess();
  if (!self || !self->shown() || !self->sameAccount()) co_return;
  // If applying throws, the lines below are skipped: the review stays on the chat and the user can
  // try again or discard it.
  co_await review.apply();
  chat->review.reset();
  if (self && self->shown()) {
    chat->notice = self->text(u"Changes applied to the project.", u"改动已应用到项目。");
    self->stateChanged();
  }
  // The review is released after a successful apply even when the page has gone meanwhile, because
  // the chat no longer refers to it and nothing else here would discard it.
  co_await review.discard();
}

}  // namespace vorlix
