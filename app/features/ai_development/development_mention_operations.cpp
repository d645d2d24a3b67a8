// The page's side of the "@" path mentions: opening and updating them as the draft changes,
// their keys, the project walk off the UI thread and accepting a suggestion.

#include <QFuture>
#include <QKeyEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/text/white_space.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_composer.h"
#include "app/features/ai_development/development_workspace_view.h"

namespace vorlix {

namespace {

constexpr const char* kMentionTag = "[ai-development]";

}  // namespace

// The draft must still equal the one the menu was built for, so a change of text or cursor that
// has not gone through onDraftChanged() hides the menu.
bool AiDevelopmentPage::isMentionShown() const {
  const ProjectWorkspacePtr chat = workspace();
  return !busy_ && chat && !chat->busy && mention_ && mention_->workspace == chat && chat->input == mention_->value;
}

// Drops whichever menu belongs to the chat and tells whether there was one. It does not call
// stateChanged(), so a caller that changes more can announce everything at once.
bool AiDevelopmentPage::dropMention(const ProjectWorkspacePtr& chat) {
  bool closed = false;
  if (claudeSkillMenu_ && claudeSkillMenu_->workspace == chat) {
    claudeSkillMenu_.reset();
    closed = true;
  }
  if (mention_ && mention_->workspace == chat) {
    // The walk on the worker thread shares this flag, which is how it learns that its result is no
    // longer wanted.
    mention_->stop->store(true);
    mention_.reset();
    closed = true;
  }
  return closed;
}

bool AiDevelopmentPage::isCurrentSkillMenu(const std::shared_ptr<DevelopmentClaudeSkillMenu>& menu) const {
  const ProjectWorkspacePtr chat = workspace();
  return menu && usesClaude() && sameAccount() && auth_.currentOrgId() == menu->orgId && menu->workspace == chat &&
         chat->input == menu->value;
}

bool AiDevelopmentPage::isSkillMenuShown() const {
  const ProjectWorkspacePtr chat = workspace();
  return !busy_ && chat && !chat->busy && claudeSkillMenu_ && isCurrentSkillMenu(claudeSkillMenu_);
}

// Static with a guarded pointer because the page may be destroyed while the coroutine is
// suspended. Each edit of a command starts one of these, and they share one skill lookup per
// organization.
QCoro::Task<void> AiDevelopmentPage::loadClaudeSkillSuggestions(QPointer<AiDevelopmentPage> self,
                                                                std::shared_ptr<DevelopmentClaudeSkillMenu> menu) {
  if (!self->skillLookup_ || self->skillLookup_->orgId != menu->orgId) {
    DevelopmentSkillsRequest request;
    request.apiBaseUrl = self->auth_.config().apiBaseUrl();
    request.orgId = menu->orgId;
    request.userId = self->workspaceUserId_.value_or(QString());
    request.platform = self->options_.platform;
    SkillLookup lookup;
    lookup.orgId = menu->orgId;
    lookup.skills = SharedFuture<QList<DevelopmentSkill>>::start(self->options_.loadSkills(std::move(request)));
    // The serial tells this lookup from a later one, so that a late failure does not discard its
    // successor.
    lookup.serial = ++self->skillLookups_;
    self->skillLookup_ = std::move(lookup);
  }
  // A copy, because skillLookup_ may be reset or replaced during the wait.
  const SkillLookup lookup = *self->skillLookup_;
  // onDraftChanged() makes a new menu object for each edit, so comparing the pointer lets only the
  // newest menu take the result.
  auto current = [&] {
    return self && self->shown() && self->sameAccount() && self->auth_.currentOrgId() == menu->orgId &&
           self->claudeSkillMenu_ == menu;
  };
  QList<DevelopmentSkill> skills;
  bool failed = false;
  try {
    skills = co_await lookup.skills.get();
  } catch (...) {
    failed = true;
  }
  if (!self) co_return;
  if (failed) {
    // Forgetting the failed lookup lets the next edit load again. This comes before the current()
    // test so that it also happens when the menu has closed meanwhile.
    if (self->skillLookup_ && self->skillLookup_->serial == lookup.serial) self->skillLookup_.reset();
    if (!current()) co_return;
    menu->failed = true;
    self->stateChanged();
    co_return;
  }
  if (!current()) co_return;
  QList<DevelopmentSkill> suggestions;
  for (const DevelopmentSkill& skill : skills) {
    // The query is already in lower case; an empty one, right after the slash, matches every
    // skill.
    if (skill.name.toLower().contains(menu->query)) suggestions.append(skill);
  }
  menu->suggestions = suggestions;
  self->stateChanged();
}

// Replaces the text from the first slash to the caret with the skill's name. "/re" with the caret
// at 3 and the skill "review" becomes "/review " with the caret at 8; "/re now" with the caret at
// 3 becomes "/review now" with the caret at 7, as the space is added only at the end of the text.
void AiDevelopmentPage::selectClaudeSkill(std::shared_ptr<DevelopmentClaudeSkillMenu> menu, DevelopmentSkill skill) {
  if (!menu || !canEditDraft(menu->workspace) || !isCurrentSkillMenu(menu)) return;
  const ProjectWorkspacePtr chat = menu->workspace;
  const QString& text = menu->value.text;
  const int caret = std::clamp(menu->value.cursorPosition, 0, int(text.size()));
  const int slash = std::max(0, int(text.indexOf(QLatin1Char('/'))));
  QString inserted = QLatin1Char('/') + skill.name;
  if (caret == text.size()) inserted += QLatin1Char(' ');
  DevelopmentDraftInput next;
  next.text = text.left(slash) + inserted + text.mid(caret);
  next.cursorPosition = slash + int(inserted.size());
  next.anchorPosition = next.cursorPosition;
  chat->input = next;
  dropMention(chat);
  stateChanged();
}

void AiDevelopmentPage::closeMention(const ProjectWorkspacePtr& chat) {
  if (dropMention(chat)) stateChanged();
}

// Decides after each edit which menu fits the draft. A skill command is tried first and replaces a
// path mention; otherwise a mention is opened or updated, and with neither match both menus of the
// chat close.
void AiDevelopmentPage::onDraftChanged(const ProjectWorkspacePtr& chat) {
  if (!chat) return;
  const DevelopmentDraftInput value = chat->input;
  const bool composing = view_ && view_->composer()->draft()->isComposing();
  const std::optional<QString> examined = developmentExaminedText(value, composing);
  if (examined && usesClaude() && sameAccount() && selectedProject_) {
    if (const std::optional<QString> command = developmentSkillCommandMatch(*examined)) {
      auto menu = std::make_shared<DevelopmentClaudeSkillMenu>();
      menu->workspace = chat;
      menu->value = value;
      menu->query = command->toLower();
      menu->orgId = auth_.currentOrgId().value_or(QString());
      if (mention_) mention_->stop->store(true);
      mention_.reset();
      claudeSkillMenu_ = menu;
      stateChanged();
      launch(loadClaudeSkillSuggestions(QPointer<AiDevelopmentPage>(this), menu), QString::fromLatin1(kMentionTag));
      return;
    }
  }
  std::optional<DevelopmentMentionMatch> match;
  if (examined) match = developmentMentionMatch(*examined);
  if (!match || !selectedProject_ || picking_) {
    closeMention(chat);
    return;
  }
  claudeSkillMenu_.reset();
  // While the mention starts at the same position its object is kept, along with the paths already
  // found and a walk still running. Another start or chat stops the old walk and begins afresh.
  if (!mention_ || mention_->workspace != chat || mention_->start != match->start) {
    if (mention_) mention_->stop->store(true);
    mention_ = std::make_shared<DevelopmentAttachmentMention>();
    mention_->workspace = chat;
    mention_->start = match->start;
  }
  const std::shared_ptr<DevelopmentAttachmentMention> mention = mention_;
  mention->value = value;
  mention->query = trimWhiteSpace(match->run).toLower();
  mention->updateMatches();
  // An empty query shows the fixed choices and needs no paths. The flag is not cleared here after
  // a walk, so further typing in the same mention filters the paths instead of walking again.
  const bool walk = !mention->query.isEmpty() && !mention->indexing;
  if (walk) mention->indexing = true;
  stateChanged();
  if (walk) launch(indexMentionPaths(QPointer<AiDevelopmentPage>(this), mention, *selectedProject_), QString::fromLatin1(kMentionTag));
}

QCoro::Task<void> AiDevelopmentPage::indexMentionPaths(QPointer<AiDevelopmentPage> self,
                                                       std::shared_ptr<DevelopmentAttachmentMention> mention,
                                                       QString root) {
  std::shared_ptr<std::atomic_bool> stop = mention->stop;
  // The lambda captures copies of the root and the flag only, so the worker thread touches neither
  // the page nor the mention.
  QFuture<std::optional<QList<DevelopmentMentionRecord>>> walk =
      QtConcurrent::run([root, stop] { return walkDevelopmentProject(root, *stop); });
  std::optional<QList<DevelopmentMentionRecord>> paths = co_await walk;
  // The page may be gone or showing another mention by now, and a walk without a result leaves the
  // mention as it was.
  if (!self || !self->shown() || self->mention_ != mention || !paths) co_return;
  mention->paths = std::move(*paths);
  // Matches against the query as it is now, which may have grown during the walk.
  mention->updateMatches();
  self->stateChanged();
}

// Returns true for a key the menu takes, which keeps it from the draft field. A held Escape, Enter
// or Tab is taken but acts only on the first press, while held arrows keep moving.
bool AiDevelopmentPage::menuKeys(QKeyEvent* event) {
  const ProjectWorkspacePtr chat = workspace();
  const bool down = !event->isAutoRepeat();
  const int key = event->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (chat && !chat->busy && claudeSkillMenu_ && isCurrentSkillMenu(claudeSkillMenu_)) {
    const std::shared_ptr<DevelopmentClaudeSkillMenu> menu = claudeSkillMenu_;
    const int count = menu->suggestions ? int(menu->suggestions->size()) : 0;
    if (key == Qt::Key_Escape) {
      if (down) closeMention(chat);
      return true;
    }
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && count > 0) {
      // Adding count keeps the remainder from going negative: Up from row 0 of 4 gives (0 - 1 + 4)
      // % 4 = 3.
      menu->highlighted = (menu->highlighted + (key == Qt::Key_Down ? 1 : -1) + count) % count;
      stateChanged();
      if (view_) view_->scrollToHighlightedSuggestion();
      return true;
    }
    const bool loading = !menu->suggestions && !menu->failed;
    // Enter is also taken while the skills are loading, since it would otherwise send the
    // unfinished command. After a failure or with no match it is left to the field.
    if ((enter && (count > 0 || loading)) || (key == Qt::Key_Tab && count > 0)) {
      if (down && count > 0) selectClaudeSkill(menu, (*menu->suggestions)[menu->highlighted]);
      return true;
    }
  }
  if (!chat || chat->busy || !mention_ || mention_->workspace != chat || !(chat->input == mention_->value)) return false;
  const std::shared_ptr<DevelopmentAttachmentMention> mention = mention_;
  if (key == Qt::Key_Escape) {
    if (down) closeMention(chat);
    return true;
  }
  // An empty query has three rows, which must agree in number and order with the kinds in
  // selectMention().
  const int rows = mention->query.isEmpty() ? 3 : int(mention->matches.size());
  if ((key == Qt::Key_Down || key == Qt::Key_Up) && rows > 0) {
    mention->highlighted = (mention->highlighted + (key == Qt::Key_Down ? 1 : -1) + rows) % rows;
    stateChanged();
    if (view_) view_->scrollToHighlightedSuggestion();
    return true;
  }
  // With no rows yet, Enter is held back until the paths have arrived; once they have and nothing
  // matches, it goes through to the field.
  if (enter && (rows > 0 || !mention->paths)) {
    if (down && rows > 0) selectMention(mention, mention->highlighted);
    return true;
  }
  return false;
}

void AiDevelopmentPage::selectMention(std::shared_ptr<DevelopmentAttachmentMention> mention, int index) {
  if (!mention) return;
  const ProjectWorkspacePtr chat = mention->workspace;
  if (!canEditDraft(chat) || !(chat->input == mention->value)) return;
  // Closing resets the page's pointer, but the parameter keeps the mention alive for the lines
  // below.
  closeMention(chat);
  if (!mention->query.isEmpty()) {
    if (index < 0 || index >= mention->matches.size()) return;
    const QList<DevelopmentAttachment> items{mention->matches[index].attachment};
    // The typed mention leaves the draft only if the attachment was accepted.
    if (attach(chat, items)) removeMention(chat, mention->value, mention->start);
    return;
  }
  static constexpr DevelopmentAttachmentKind kinds[] = {DevelopmentAttachmentKind::file, DevelopmentAttachmentKind::image,
                                                        DevelopmentAttachmentKind::folder};
  if (index < 0 || index >= 3) return;
  // The start and the draft go along because the mention is already closed and its text is still
  // in the draft.
  launch(addAttachments(kinds[index], DevelopmentMentionAnchor{mention->start, mention->value}),
         QString::fromLatin1(kMentionTag));
}

// Cuts from the mention's start to the further end of the selection, so selected text goes too.
// "see @src now" with start 4 and the cursor at 8 keeps "see " and " now" and puts the cursor at
// 4. The clamps keep both positions inside the text and in order.
void AiDevelopmentPage::removeMention(const ProjectWorkspacePtr& chat, const DevelopmentDraftInput& value, int start) {
  const int end = std::clamp(std::max(value.cursorPosition, value.anchorPosition), 0, int(value.text.size()));
  const int from = std::clamp(start, 0, end);
  DevelopmentDraftInput next;
  next.text = value.text.left(from) + value.text.mid(end);
  next.cursorPosition = from;
  next.anchorPosition = from;
  chat->input = next;
  stateChanged();
}

}  // namespace vorlix
