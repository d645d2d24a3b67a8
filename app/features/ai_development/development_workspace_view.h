#pragma once
// The body of the AI development page: the sidebar beside (or the projects folded above) the
// current chat's messages, their run details and the page's and chat's status lines, and the
// places of the review card, the suggestion menus and the composer.

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/features/ai_development/ai_development_records.h"
#include "app/features/ai_development/development_workspace_layout.h"

class QFrame;
class QScrollArea;
class QStackedWidget;

namespace vorlix {

class AiDevelopmentPage;
class DevelopmentComposer;
class DevelopmentReviewCard;
class DevelopmentSidebar;
class DevelopmentSuggestionPanel;
class VirtualColumn;

class DevelopmentWorkspaceView : public QWidget {
  Q_OBJECT

 public:
  explicit DevelopmentWorkspaceView(AiDevelopmentPage& page, QWidget* parent = nullptr);
  ~DevelopmentWorkspaceView() override;

  // Shows the page's state as it is now.
  void refresh();

  DevelopmentWorkspaceLayout currentLayout() const;
  // The message list of the current chat.
  VirtualColumn* messageList() const;
  QWidget* sidebar() const { return sidebarBox_; }
  // The places later controls fill: review card, suggestion menu and composer.
  QWidget* reviewSlot() const { return reviewSlot_; }
  QWidget* menuSlot() const { return menuSlot_; }
  QWidget* composerSlot() const { return composerSlot_; }
  DevelopmentComposer* composer() const { return composer_; }
  DevelopmentReviewCard* reviewCard() const { return reviewCard_; }
  // The open suggestion menu's card (hidden while none is shown).
  DevelopmentSuggestionPanel* suggestionPanel() const { return suggestions_; }
  // After the next frame, centres the highlighted suggestion in its menu.
  void scrollToHighlightedSuggestion();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct ChatList;

  std::shared_ptr<ChatList> listFor(const ProjectWorkspacePtr& chat);
  void fillEntries(ChatList& list, const ProjectWorkspacePtr& chat, bool wide);
  void scrollToLatest(const ProjectWorkspacePtr& chat);
  void refreshMentionMenu(int maxHeight);
  void refreshSkillMenu(int maxHeight);

  AiDevelopmentPage& page_;
  QWidget* sidebarBox_;
  QScrollArea* sidebarScroll_;
  DevelopmentSidebar* sidebar_;
  QFrame* divider_;
  QStackedWidget* lists_;
  QWidget* reviewSlot_;
  QWidget* menuSlot_;
  QWidget* composerSlot_;
  DevelopmentComposer* composer_ = nullptr;
  DevelopmentReviewCard* reviewCard_ = nullptr;
  DevelopmentSuggestionPanel* suggestions_ = nullptr;
  bool menuShown_ = false;
  std::optional<bool> wide_;
  std::optional<bool> narrowProjectsOpen_;
  QHash<const ProjectWorkspace*, std::shared_ptr<ChatList>> chatLists_;
};

}  // namespace vorlix
