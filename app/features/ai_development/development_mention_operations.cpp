// The page's side of the "@" path mentions: opening and updating them as the draft changes,
// their keys, the project walk off the UI thread and accepting a suggestion.

#include <QFuture>
#include <QKeyEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "app/core/async/launch.h"
#include "app/core/text/white_space.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_composer.h"
#include "app/features/ai_development/development_workspace_view.h"

namespace vorlix {

namespace {

constexpr const char* kMentionTag = "[ai-development]";

}  // namespace

bool AiDevelopmentPage::isMentionShown() const {
  const ProjectWorkspacePtr chat = workspace();
  return !busy_ && chat && !chat->busy && mention_ && mention_->workspace == chat && chat->input == mention_->value;
}

bool AiDevelopmentPage::dropMention(const ProjectWorkspacePtr& chat) {
  if (!mention_ || mention_->workspace != chat) return false;
  mention_->stop->store(true);
  mention_.reset();
  return true;
}

void AiDevelopmentPage::closeMention(const ProjectWorkspacePtr& chat) {
  if (dropMention(chat)) stateChanged();
}

void AiDevelopmentPage::onDraftChanged(const ProjectWorkspacePtr& chat) {
  if (!chat) return;
  const DevelopmentDraftInput value = chat->input;
  const bool composing = view_ && view_->composer()->draft()->isComposing();
  const std::optional<QString> examined = developmentExaminedText(value, composing);
  std::optional<DevelopmentMentionMatch> match;
  if (examined) match = developmentMentionMatch(*examined);
  if (!match || !selectedProject_ || picking_) {
    closeMention(chat);
    return;
  }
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
  const bool walk = !mention->query.isEmpty() && !mention->indexing;
  if (walk) mention->indexing = true;
  stateChanged();
  if (walk) launch(indexMentionPaths(QPointer<AiDevelopmentPage>(this), mention, *selectedProject_), QString::fromLatin1(kMentionTag));
}

QCoro::Task<void> AiDevelopmentPage::indexMentionPaths(QPointer<AiDevelopmentPage> self,
                                                       std::shared_ptr<DevelopmentAttachmentMention> mention,
                                                       QString root) {
  std::shared_ptr<std::atomic_bool> stop = mention->stop;
  QFuture<std::optional<QList<DevelopmentMentionRecord>>> walk =
      QtConcurrent::run([root, stop] { return walkDevelopmentProject(root, *stop); });
  std::optional<QList<DevelopmentMentionRecord>> paths = co_await walk;
  if (!self || !self->shown() || self->mention_ != mention || !paths) co_return;
  mention->paths = std::move(*paths);
  mention->updateMatches();
  self->stateChanged();
}

bool AiDevelopmentPage::menuKeys(QKeyEvent* event) {
  const ProjectWorkspacePtr chat = workspace();
  if (!chat || chat->busy || !mention_ || mention_->workspace != chat || !(chat->input == mention_->value)) return false;
  const std::shared_ptr<DevelopmentAttachmentMention> mention = mention_;
  const bool down = !event->isAutoRepeat();
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    if (down) closeMention(chat);
    return true;
  }
  const int rows = mention->query.isEmpty() ? 3 : int(mention->matches.size());
  if ((key == Qt::Key_Down || key == Qt::Key_Up) && rows > 0) {
    mention->highlighted = (mention->highlighted + (key == Qt::Key_Down ? 1 : -1) + rows) % rows;
    stateChanged();
    if (view_) view_->scrollToHighlightedSuggestion();
    return true;
  }
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (rows > 0 || !mention->paths)) {
    if (down && rows > 0) selectMention(mention, mention->highlighted);
    return true;
  }
  return false;
}

void AiDevelopmentPage::selectMention(std::shared_ptr<DevelopmentAttachmentMention> mention, int index) {
  if (!mention) return;
  const ProjectWorkspacePtr chat = mention->workspace;
  if (!canEditDraft(chat) || !(chat->input == mention->value)) return;
  closeMention(chat);
  if (!mention->query.isEmpty()) {
    if (index < 0 || index >= mention->matches.size()) return;
    const QList<DevelopmentAttachment> items{mention->matches[index].attachment};
    if (attach(chat, items)) removeMention(chat, mention->value, mention->start);
    return;
  }
  static constexpr DevelopmentAttachmentKind kinds[] = {DevelopmentAttachmentKind::file, DevelopmentAttachmentKind::image,
                                                        DevelopmentAttachmentKind::folder};
  if (index < 0 || index >= 3) return;
  launch(addAttachments(kinds[index], DevelopmentMentionAnchor{mention->start, mention->value}),
         QString::fromLatin1(kMentionTag));
}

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
