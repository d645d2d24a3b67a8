/*
 * Builds the page body once and then redraws it from the page's state whenever refresh() runs. A
 * refresh works out the geometry, updates the sidebar and the review, menu and composer slots,
 * then describes the current chat as a list of keyed rows that a virtual column turns into widgets
 * on demand. Each chat keeps a column of its own in a stack, found by the chat's address and
 * dropped once the chat is gone. Row callbacks and deferred calls hold weak or guarded pointers,
 * because they can run after the view, the list or the chat has ended.
 */
#include "app/features/ai_development/development_workspace_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QFuture>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <functional>
#include <vector>

#include "app/core/cache/image_work_pool.h"
#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_composer.h"
#include "app/features/ai_development/development_run_details.h"
#include "app/features/ai_development/development_sidebar.h"
#include "app/features/ai_development/development_suggestion_panel.h"
#include "app/features/ai_development/development_workspace_controls.h"
#include "app/platform/virtual_column.h"

namespace vorlix {
namespace {

constexpr char32_t kChevronDownGlyph = 0xE06D;
constexpr char32_t kChevronRightGlyph = 0xE06F;
constexpr char32_t kDocumentGlyph = 0xE0CC;
constexpr char32_t kPictureGlyph = 0xE0F6;
constexpr char32_t kFolderKindGlyph = 0xE0D7;
constexpr int kBubbleWidth = 640;

// Plain text format keeps markup in a task, a reply or an error literal instead of letting the
// label render it.
QLabel* selectableText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

using labels::setTextColor;

// The rounded box of a message, painted (a style sheet per message costs too much in long
// chats).
class BubbleBox : public QWidget {
 public:
  // The box's colour is a role of the theme, read at each paint so a switch reaches it.
  BubbleBox(QColor ColorRoles::*role, QWidget* parent) : QWidget(parent), role_(role) { followTheme(this); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The role is a pointer to a member of the colour set, so the lookup happens against the theme
    // in force at this paint.
    painter.setBrush(themeOf(this).colors.*role_);
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
  }

 private:
  QColor ColorRoles::*role_;
};

// One message of a chat: the user's bubble, the run details and the reply.
class TurnView : public QWidget {
 public:
  // Only the widget tree is built here; the message and reply labels stay empty until refresh()
  // fills them. The preview load starts at once and may finish long after the constructor, so it
  // gets a guarded pointer to this view.
  TurnView(const DevelopmentTurnPtr& turn, std::function<void()> onChanged, QWidget* parent = nullptr)
      : QWidget(parent), turn_(turn) {
    setObjectName(QStringLiteral("ai-development-turn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->addStretch(1);
    bubble_ = new BubbleBox(&ColorRoles::secondaryContainer, this);
    bubble_->setObjectName(QStringLiteral("ai-development-bubble"));
    bubble_->setMaximumWidth(kBubbleWidth);
    auto* inner = new QVBoxLayout(bubble_);
    inner->setContentsMargins(14, 10, 14, 10);
    inner->setSpacing(8);
    previews_ = new QWidget(bubble_);
    previews_->setObjectName(QStringLiteral("ai-development-previews"));
    previewRow_ = new FlowLayout(previews_, 8, 8);
    previewRow_->setContentsMargins(0, 0, 0, 0);
    previews_->setVisible(false);
    inner->addWidget(previews_);
    message_ = selectableText(QString(), bubble_);
    message_->setObjectName(QStringLiteral("ai-development-message"));
    setTextColor(message_, &ColorRoles::onSecondaryContainer);
    inner->addWidget(message_);
    if (turn->imagePreviews) launch(loadPreviews(this, *turn->imagePreviews), QStringLiteral("[ai-development]"));
    bubbleRow->addWidget(bubble_);
    column->addLayout(bubbleRow);
    details_ = new DevelopmentRunDetails(turn, std::move(onChanged), this);
    column->addWidget(details_);
    replyGap_ = new QWidget(this);
    replyGap_->setFixedHeight(8);
    column->addWidget(replyGap_);
    reply_ = selectableText(QString(), this);
    reply_->setObjectName(QStringLiteral("ai-development-reply"));
    column->addWidget(reply_);
  }

  // Rewrites every text from the turn, which may have changed since the last call. Attachments
  // already shown as pictures are left out of the message: with the task "Fix it", the names a.png
  // and b.txt and a decoded image at index 0, the label reads "Fix it" and then "b.txt".
  void refresh(bool runningTurn) {
    QStringList lines{turn_->task};
    for (int i = 0; i < turn_->attachmentNames.size(); ++i) {
      if (!decoded_.contains(i)) lines.append(turn_->attachmentNames.at(i));
    }
    message_->setText(lines.join(QLatin1Char('\n')));
    details_->refresh(runningTurn);
    // The gap is hidden together with the empty reply, so a turn without an answer ends right
    // below its run details.
    replyGap_->setVisible(!turn_->reply.isEmpty());
    reply_->setVisible(!turn_->reply.isEmpty());
    reply_->setText(turn_->reply);
  }

  // The previews decoded off the UI thread; an undecodable one keeps its name in the text.
  static QCoro::Task<void> loadPreviews(QPointer<TurnView> self, SharedFuture<DevelopmentImagePreviews> previews) {
    DevelopmentImagePreviews bytes;
    try {
      bytes = co_await previews.get();
    } catch (...) {
      // A failed load is not reported: decoded_ stays empty, so the attachment names simply remain
      // in the message text.
      co_return;
    }
    if (bytes.isEmpty()) co_return;
    // The worker gets its own copy of the bytes and returns QImage rather than QPixmap, since
    // pixmaps belong to the GUI thread. The conversion to a pixmap waits for showPreviews().
    QFuture<QMap<int, QImage>> work = QtConcurrent::run(&imageWorkPool(), [bytes] {
      QMap<int, QImage> images;
      for (auto it = bytes.begin(); it != bytes.end(); ++it) {
        QImage image = QImage::fromData(it.value(), "PNG");
        if (!image.isNull()) images.insert(it.key(), image);
      }
      return images;
    });
    const QMap<int, QImage> images = co_await work;
    // The chat's row may have been destroyed while the images were decoding, so the view is tested
    // again after the wait.
    if (!self) co_return;
    self->showPreviews(images);
  }

  // Adds one label per decoded image and then rebuilds the message, because the names of those
  // images must now leave the text. It appends to the row without clearing it, so it is meant to
  // run once per view, as loadPreviews() does.
  void showPreviews(const QMap<int, QImage>& images) {
    decoded_ = images;
    for (auto it = images.begin(); it != images.end(); ++it) {
      auto* label = new QLabel(previews_);
      label->setObjectName(QStringLiteral("ai-development-preview"));
      label->setPixmap(QPixmap::fromImage(it.value()));
      label->setFixedSize(it.value().size());
      // The keys are attachment positions that come from the preview map, so one beyond the list
      // of names gets no tooltip instead of an invalid read.
      if (it.key() < turn_->attachmentNames.size()) label->setToolTip(turn_->attachmentNames.at(it.key()));
      previewRow_->addWidget(label);
    }
    previews_->setVisible(!images.isEmpty());
    QStringList lines{turn_->task};
    for (int i = 0; i < turn_->attachmentNames.size(); ++i) {
      if (!decoded_.contains(i)) lines.append(turn_->attachmentNames.at(i));
    }
    message_->setText(lines.join(QLatin1Char('\n')));
  }

  DevelopmentTurnPtr turn_;
  QMap<int, QImage> decoded_;
  QWidget* previews_;
  FlowLayout* previewRow_;
  QWidget* bubble_;
  QLabel* message_;
  DevelopmentRunDetails* details_;
  QWidget* replyGap_;
  QLabel* reply_;
};

// The folding "Projects" section that heads the messages in narrow mode.
class ProjectsSection : public QWidget {
 public:
  // Takes no parent: the row builder in fillEntries() attaches the new section to the list's
  // content. The section does not fold itself; the toggle only calls back, and the next refresh()
  // passes in the new state.
  ProjectsSection(AiDevelopmentPage& page, std::function<void()> onToggle) {
    setObjectName(QStringLiteral("ai-development-projects-section"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    toggle_ = new QPushButton(this);
    toggle_->setObjectName(QStringLiteral("ai-development-projects-toggle"));
    setButtonVariant(toggle_, ButtonVariant::text);
    QObject::connect(toggle_, &QPushButton::clicked, this, std::move(onToggle));
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    sidebar_ = new DevelopmentSidebar(page, true, this);
    column->addWidget(sidebar_);
  }

  void refresh(bool open) {
    toggle_->setIcon(AppIcon::icon(open ? kChevronDownGlyph : kChevronRightGlyph));
    labels::setPlainText(toggle_, pickText(this, u"Projects", u"项目"));
    toggle_->setAccessibleName(toggle_->text());
    toggle_->setAccessibleDescription(open ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    sidebar_->setVisible(open);
    // A folded sidebar is not refreshed and may hold old content, which is harmless while hidden
    // because opening it passes through here again.
    if (open) sidebar_->refresh();
  }

 private:
  QPushButton* toggle_;
  DevelopmentSidebar* sidebar_;
};

// The "Activate plan" line of a chat whose run met a plan refusal.
class ActivatePlanRow : public QWidget {
 public:
  explicit ActivatePlanRow(AiDevelopmentPage* page) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("ai-development-activate-plan"));
    setButtonVariant(button_, ButtonVariant::text);
    QObject::connect(button_, &QPushButton::clicked, this, [page] { page->activatePlan(); });
    row->addWidget(button_);
    row->addStretch(1);
  }

  void refresh(const AiDevelopmentPage& page) {
    labels::setPlainText(button_, pickText(this, u"Activate plan", u"开通套餐"));
    button_->setEnabled(page.canActivatePlan());
  }

 private:
  QPushButton* button_;
};

}  // namespace

// What one chat's column displays. The entries are replaced as a whole on each refresh, while the
// column and its scroll position stay. The column belongs to the widget stack, and the chat is
// held weakly so that this list never keeps a closed chat alive.
struct DevelopmentWorkspaceView::ChatList {
  struct Entry {
    QString key;
    // Receives the widget already made for the row, or null, and returns the one to show: the same
    // widget updated, or a new one when it does not fit.
    std::function<QWidget*(QWidget* existing)> build;
  };
  VirtualColumn* column = nullptr;
  std::weak_ptr<ProjectWorkspace> chat;
  std::vector<Entry> entries;
};

// The slots are created before the controls that live in them, and refresh() comes last because it
// touches the sidebar, the slots, the controls and the list stack.
DevelopmentWorkspaceView::DevelopmentWorkspaceView(AiDevelopmentPage& page, QWidget* parent)
    : QWidget(parent), page_(page) {
  setObjectName(QStringLiteral("ai-development-view"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebarBox_ = new QWidget(this);
  sidebarBox_->setObjectName(QStringLiteral("ai-development-projects"));
  auto* sideColumn = new QVBoxLayout(sidebarBox_);
  sideColumn->setContentsMargins(0, 0, 0, 0);
  sidebarScroll_ = new QScrollArea(sidebarBox_);
  sidebarScroll_->setWidgetResizable(true);
  sidebarScroll_->setFrameShape(QFrame::NoFrame);
  sidebar_ = new DevelopmentSidebar(page_, false);
  sidebarScroll_->setWidget(sidebar_);
  sideColumn->addWidget(sidebarScroll_);
  row->addWidget(sidebarBox_);
  divider_ = new QFrame(this);
  divider_->setFrameShape(QFrame::VLine);
  divider_->setFixedWidth(1);
  row->addWidget(divider_);

  auto* workspace = new QWidget(this);
  auto* column = new QVBoxLayout(workspace);
  column->setContentsMargins(16, 0, 16, 12);
  column->setSpacing(0);
  lists_ = new QStackedWidget(workspace);
  column->addWidget(lists_, 1);
  reviewSlot_ = new QWidget(workspace);
  reviewSlot_->setObjectName(QStringLiteral("ai-development-review-slot"));
  new QVBoxLayout(reviewSlot_);
  reviewSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(reviewSlot_);
  menuSlot_ = new QWidget(workspace);
  menuSlot_->setObjectName(QStringLiteral("ai-development-menu-slot"));
  new QVBoxLayout(menuSlot_);
  // The top margin equals kMenuGap, which is why refresh() adds that gap to the menu height when
  // it limits this slot.
  menuSlot_->layout()->setContentsMargins(0, 8, 0, 0);
  column->addWidget(menuSlot_);
  composerSlot_ = new QWidget(workspace);
  composerSlot_->setObjectName(QStringLiteral("ai-development-composer-slot"));
  new QVBoxLayout(composerSlot_);
  composerSlot_->layout()->setContentsMargins(0, 0, 0, 0);
  column->addWidget(composerSlot_);
  row->addWidget(workspace, 1);
  reviewCard_ = new DevelopmentReviewCard(page_, reviewSlot_);
  reviewSlot_->layout()->addWidget(reviewCard_);
  composer_ = new DevelopmentComposer(page_, composerSlot_);
  composerSlot_->layout()->addWidget(composer_);
  suggestions_ = new DevelopmentSuggestionPanel(menuSlot_);
  menuSlot_->layout()->addWidget(suggestions_);
  refresh();
}

DevelopmentWorkspaceView::~DevelopmentWorkspaceView() = default;

// Uses the menu state recorded by the last refresh(), not the page's present one, so refresh() has
// to update menuShown_ before calling this.
DevelopmentWorkspaceLayout DevelopmentWorkspaceView::currentLayout() const {
  return developmentWorkspaceLayout(width(), height(), menuShown_);
}

VirtualColumn* DevelopmentWorkspaceView::messageList() const {
  return qobject_cast<VirtualColumn*>(lists_->currentWidget());
}

void DevelopmentWorkspaceView::scrollToHighlightedSuggestion() {
  if (suggestions_ && menuShown_) suggestions_->scrollToHighlighted();
}

// Missing suggestions mean the skills are still loading or failed to load, while an empty list
// means nothing matched. A status line is set just for these cases, with failure tested first so
// that it is not mistaken for loading or for an empty result.
void DevelopmentWorkspaceView::refreshSkillMenu(int maxHeight) {
  const std::shared_ptr<DevelopmentClaudeSkillMenu> menu = page_.claudeSkillMenu();
  std::optional<QString> status;
  if (!menu->suggestions || menu->suggestions->isEmpty()) {
    if (menu->failed) {
      status = page_.t(u"Could not load plugin skills.", u"无法加载插件技能。");
    } else if (!menu->suggestions) {
      status = page_.t(u"Loading plugin skills…", u"正在加载插件技能…");
    } else {
      status = page_.t(u"No matching enabled plugin skills.", u"没有匹配的已启用插件技能。");
    }
  }
  QList<DevelopmentSuggestionPanel::Row> rows;
  AiDevelopmentPage* page = &page_;
  if (menu->suggestions) {
    for (int i = 0; i < menu->suggestions->size(); ++i) {
      const DevelopmentSkill skill = (*menu->suggestions)[i];
      std::optional<QString> subtitle;
      if (!skill.description.isEmpty()) subtitle = skill.description;
      // The callback holds the menu object it was built from, so a late click names that menu even
      // if the page has since replaced its own.
      rows.append({QLatin1Char('/') + skill.name, subtitle, 0, menu->highlighted == i,
                   [page, menu, skill] { page->selectClaudeSkill(menu, skill); }});
    }
  }
  suggestions_->show(QStringLiteral("ai-development-claude-skill-menu"), page_.t(u"Claude Code skills", u"Claude Code 技能"),
                     status, rows, maxHeight);
}

// Serves two menus from one mention. An empty query offers the attachment kinds to add, and any
// other query lists the matching project paths.
void DevelopmentWorkspaceView::refreshMentionMenu(int maxHeight) {
  const std::shared_ptr<DevelopmentAttachmentMention> mention = page_.mention();
  const bool browsing = mention->query.isEmpty();
  const QString heading =
      browsing ? page_.t(u"Add", u"添加") : page_.t(u"Project files and folders", u"项目文件和文件夹");
  std::optional<QString> status;
  if (!browsing && mention->matches.isEmpty()) {
    // Until the project's paths are known, an empty match list says that the search is still going
    // on rather than that nothing was found.
    status = mention->paths ? page_.t(u"No matching files or folders", u"未找到匹配的文件或文件夹")
                            : page_.t(u"Searching…", u"正在搜索…");
  }
  auto glyphOf = [](DevelopmentAttachmentKind kind) {
    switch (kind) {
      case DevelopmentAttachmentKind::image: return kPictureGlyph;
      case DevelopmentAttachmentKind::folder: return kFolderKindGlyph;
      case DevelopmentAttachmentKind::file: break;
    }
    return kDocumentGlyph;
  };
  QList<DevelopmentSuggestionPanel::Row> rows;
  AiDevelopmentPage* page = &page_;
  // The index means a position among the kinds while browsing and a position in the matches
  // otherwise; selectMention() receives it in both cases. The order of the kinds below is
  // therefore part of that contract.
  auto tapOf = [page, mention](int index) { return [page, mention, index] { page->selectMention(mention, index); }; };
  if (browsing) {
    const std::pair<DevelopmentAttachmentKind, QString> kinds[] = {
        {DevelopmentAttachmentKind::file, page_.t(u"Files", u"文件")},
        {DevelopmentAttachmentKind::image, page_.t(u"Images", u"图片")},
        {DevelopmentAttachmentKind::folder, page_.t(u"Folder", u"文件夹")}};
    for (int i = 0; i < 3; ++i) {
      rows.append({kinds[i].second, std::nullopt, glyphOf(kinds[i].first), mention->highlighted == i, tapOf(i)});
    }
  } else {
    for (int i = 0; i < mention->matches.size(); ++i) {
      const DevelopmentMentionRecord& match = mention->matches[i];
      rows.append({match.relativePath, std::nullopt, glyphOf(match.attachment.kind), mention->highlighted == i, tapOf(i)});
    }
  }
  suggestions_->show(QStringLiteral("ai-development-mention-menu"), heading, status, rows, maxHeight);
}


void DevelopmentWorkspaceView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const DevelopmentWorkspaceLayout layout = currentLayout();
  // A full refresh is costly during a drag, so it runs just when the geometry can differ. Widening
  // from 1000 to 1300 moves the sidebar from 230 to its limit of 280 and refreshes; going on to
  // 1400 keeps 280 and does not, unless the height changed too.
  if (!wide_ || *wide_ != layout.wide || (layout.wide && sidebarBox_->width() != int(layout.sidebarWidth)) ||
      event->oldSize().height() != event->size().height()) {
    refresh();
  }
}

std::shared_ptr<DevelopmentWorkspaceView::ChatList> DevelopmentWorkspaceView::listFor(const ProjectWorkspacePtr& chat) {
  // Lists of chats that are gone go with them.
  for (auto it = chatLists_.begin(); it != chatLists_.end();) {
    if (it.value()->chat.expired()) {
      it.value()->column->deleteLater();
      it = chatLists_.erase(it);
    } else {
      ++it;
    }
  }
  // The lookup is by raw address, so it must follow the clean-up above: a new chat could be
  // allocated where a closed one was and would otherwise inherit its list.
  if (auto found = chatLists_.value(chat.get())) return found;
  auto list = std::make_shared<ChatList>();
  list->chat = chat;
  list->column = new VirtualColumn(lists_);
  list->column->setObjectName(QStringLiteral("ai-development-workspace"));
  list->column->setSpacing(16);
  list->column->setPadding(QMargins(0, 0, 0, 16));
  // The column outlives its list for a moment, since it is removed with deleteLater(). The row
  // callbacks therefore lock a weak pointer and cope with a list that has gone.
  std::weak_ptr<ChatList> weak = list;
  list->column->setRowSource(
      [weak](int index) {
        auto l = weak.lock();
        return l && index < int(l->entries.size()) ? l->entries[index].key : QString();
      },
      [weak](int index, QWidget* existing) -> QWidget* {
        auto l = weak.lock();
        // A column may ask for a row that the list no longer has; it still needs a widget, so it
        // gets the old one back or a blank one.
        if (!l || index >= int(l->entries.size())) return existing ? existing : new QWidget;
        return l->entries[index].build(existing);
      });
  std::weak_ptr<ProjectWorkspace> weakChat = chat;
  // Each scroll movement is stored in the chat itself, so the position is not tied to the life of
  // this view.
  connect(list->column->verticalScrollBar(), &QScrollBar::valueChanged, list->column, [weakChat](int value) {
    if (auto c = weakChat.lock()) c->messageScroll = value;
  });
  lists_->addWidget(list->column);
  chatLists_.insert(chat.get(), list);
  return list;
}

// Brings the whole view in line with the page. The order matters: the menu state feeds the
// geometry, the geometry limits the slots, and the rows must be filled before the column reloads,
// because its callbacks read them.
void DevelopmentWorkspaceView::refresh() {
  menuShown_ = page_.isMentionShown() || page_.isSkillMenuShown();
  const DevelopmentWorkspaceLayout layout = currentLayout();
  const bool switched = !wide_ || *wide_ != layout.wide;
  wide_ = layout.wide;
  sidebarBox_->setVisible(layout.wide);
  divider_->setVisible(layout.wide);
  if (layout.wide) {
    sidebarBox_->setFixedWidth(int(layout.sidebarWidth));
    sidebar_->refresh();
  }
  (void)switched;
  reviewSlot_->setMaximumHeight(int(std::max(0.0, layout.reviewHeight)));
  menuSlot_->setMaximumHeight(int(layout.menuHeight + DevelopmentWorkspaceLayout::kMenuGap));
  composerSlot_->setMaximumHeight(int(layout.composerHeight));
  ProjectWorkspacePtr chat = page_.workspace();
  const bool projectShown = page_.selectedProject().has_value();
  reviewCard_->refresh(chat, int(std::max(0.0, layout.reviewHeight)));
  reviewSlot_->setVisible(projectShown && chat->review.has_value());
  // The skill menu wins if both menus are reported as shown, as there is a single panel for the
  // two.
  if (page_.isSkillMenuShown()) {
    refreshSkillMenu(int(layout.menuHeight));
  } else if (menuShown_) {
    refreshMentionMenu(int(layout.menuHeight));
  }
  menuSlot_->setVisible(menuShown_);
  composer_->refresh(int(layout.composerHeight));
  composerSlot_->setVisible(projectShown);

  std::shared_ptr<ChatList> list = listFor(chat);
  list->column->setAccessibleName(page_.t(u"Messages", u"消息"));
  fillEntries(*list, chat, layout.wide);
  lists_->setCurrentWidget(list->column);
  list->column->reload(int(list->entries.size()));
  // The request is cleared before it is served, so it causes one jump and later refreshes leave
  // the reader where they scrolled to.
  if (chat->scrollToEnd) {
    chat->scrollToEnd = false;
    scrollToLatest(chat);
  }
}

// Describes the rows from top to bottom without making any widget: projects, hint, turns, working
// mark, error, plan, notice and progress. The closures run later, when the column asks for a row,
// so they capture values and guarded pointers rather than references to the locals here.
void DevelopmentWorkspaceView::fillEntries(ChatList& list, const ProjectWorkspacePtr& chat, bool wide) {
  list.entries.clear();
  AiDevelopmentPage* page = &page_;
  QPointer<DevelopmentWorkspaceView> self(this);
  // New rows are made inside the list, so their colours are the theme's where they are shown.
  const QPointer<QWidget> content = list.column->widget();

  if (!wide && DevelopmentSidebar::hasSections(page_)) {
    // The first narrow display decides the state: open when no project is selected, folded
    // otherwise. From then on only the toggle changes it, so selecting a project does not fold a
    // section the user has in view.
    if (!narrowProjectsOpen_) narrowProjectsOpen_ = !page_.selectedProject().has_value();
    const bool open = narrowProjectsOpen_.value_or(true);
    list.entries.push_back({QStringLiteral("projects"), [self, page, open, content](QWidget* existing) -> QWidget* {
      auto* section = dynamic_cast<ProjectsSection*>(existing);
      if (!section) {
        section = new ProjectsSection(*page, [self] {
          if (!self) return;
          self->narrowProjectsOpen_ = !self->narrowProjectsOpen_.value_or(true);
          // Waits for the event loop, because the refresh rebuilds the rows and the click that led
          // here is still being handled inside one of them.
          QTimer::singleShot(0, self, [self] { if (self) self->refresh(); });
        });
        if (content) section->setParent(content);
      }
      section->refresh(open);
      return section;
    }});
  }
  if (!page_.selectedProject()) {
    list.entries.push_back({QStringLiteral("empty"), [content](QWidget* existing) -> QWidget* {
      auto* label = qobject_cast<QLabel*>(existing);
      if (!label) {
        label = new QLabel(content);
        label->setObjectName(QStringLiteral("ai-development-empty"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        setTextColor(label, &ColorRoles::onSurfaceVariant);
      }
      label->setText(pickText(label, u"Open or create a project to begin.", u"打开或新建项目以开始。"));
      return label;
    }});
  }
  std::weak_ptr<ProjectWorkspace> weakChat = chat;
  auto onChanged = [self] {
    if (self) QTimer::singleShot(0, self, [self] { if (self) self->refresh(); });
  };
  for (const DevelopmentTurnPtr& turn : chat->turns) {
    // The turn's address gives a key that stays the same across refreshes while the turn lives,
    // and differs between turns even when their texts are equal.
    const QString key = QStringLiteral("turn:") + QString::number(reinterpret_cast<quintptr>(turn.get()), 16);
    list.entries.push_back({key, [turn, weakChat, onChanged, content](QWidget* existing) -> QWidget* {
      auto* view = dynamic_cast<TurnView*>(existing);
      // Made inside the list, so it takes its colours from the theme where it is shown.
      if (!view || view->turn_ != turn) view = new TurnView(turn, onChanged, content);
      auto c = weakChat.lock();
      view->refresh(c && c->running == turn);
      return view;
    }});
  }
  // A running turn counts as work until it is marked done, even if neither the page nor the chat
  // reports itself busy.
  const bool working = page_.isBusy() || chat->busy || (chat->running && !chat->running->done);
  if (working) {
    list.entries.push_back({QStringLiteral("working"), [content](QWidget* existing) -> QWidget* {
      if (auto* indicator = dynamic_cast<WorkspaceLoadingIndicator*>(existing)) return indicator;
      return new WorkspaceLoadingIndicator(content);
    }});
  }
  auto textRow = [&](const QString& key, const QString& text, labels::ColorRole role) {
    list.entries.push_back({key, [key, text, role, content](QWidget* existing) -> QWidget* {
      auto* label = qobject_cast<QLabel*>(existing);
      if (!label) {
        label = selectableText(QString(), content);
        label->setObjectName(QStringLiteral("ai-development-") + key);
        setTextColor(label, role);
      }
      label->setText(text);
      return label;
    }});
  };
  // One error row serves both sources, and the page's error hides the chat's. The notice below
  // follows the same rule.
  if (const std::optional<QString>& error = page_.error() ? page_.error() : chat->error; error) {
    textRow(QStringLiteral("error"), *error, &ColorRoles::error);
  }
  if (chat->planRequired) {
    list.entries.push_back({QStringLiteral("plan"), [page, content](QWidget* existing) -> QWidget* {
      auto* row = dynamic_cast<ActivatePlanRow*>(existing);
      if (!row) {
        row = new ActivatePlanRow(page);
        if (content) row->setParent(content);
      }
      row->refresh(*page);
      return row;
    }});
  }
  if (const std::optional<QString>& notice = page_.notice() ? page_.notice() : chat->notice; notice) {
    textRow(QStringLiteral("notice"), *notice, &ColorRoles::onSurface);
  }
  if (page_.progress()) textRow(QStringLiteral("progress"), *page_.progress(), &ColorRoles::onSurface);
}

// Jumps to the last row after the pending events, when the reloaded column has had a chance to
// appear. By then the user may have changed chats, so it gives up unless this chat is still
// current and its column is the visible one.
void DevelopmentWorkspaceView::scrollToLatest(const ProjectWorkspacePtr& chat) {
  QPointer<DevelopmentWorkspaceView> self(this);
  std::weak_ptr<ProjectWorkspace> weak = chat;
  QTimer::singleShot(0, this, [self, weak] {
    if (!self) return;
    ProjectWorkspacePtr c = weak.lock();
    if (!c || self->page_.workspace() != c) return;
    auto list = self->chatLists_.value(c.get());
    if (!list || self->lists_->currentWidget() != list->column || !list->column->isVisible()) return;
    // The end is known only once the new rows have been measured, so the layout is forced before
    // the jump.
    list->column->layoutNow();
    list->column->jumpToEnd();
  });
}

}  // namespace vorlix
