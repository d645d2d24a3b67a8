/*
 * Builds the column of projects and chats as a view over an AiDevelopmentPage: user actions call
 * the page, and refresh() reads the result back. A refresh passes down from the sidebar to each
 * ProjectRow and from there to its ChatRow widgets, with keyed lists pairing rows with project
 * paths and chat addresses. The rows keep a page pointer, a path or a weak chat reference, so
 * folding, selection and chat data have the page as their one source. The header buttons must
 * exist before the first refresh, because it writes their tips and enabled state by position.
 */
#include "app/features/ai_development/development_sidebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_text.h"
#include "app/features/ai_development/development_run_details.h"
#include "app/platform/app_dialog.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {
namespace {

constexpr char32_t kNewChatGlyph = 0xE40C;
constexpr char32_t kFolderGlyph = 0xE0D7;
constexpr char32_t kFolderOpenGlyph = 0xE247;
constexpr char32_t kFolderPlusGlyph = 0xE0D9;
constexpr char32_t kPluginGlyph = 0xE125;
constexpr char32_t kTerminalGlyph = 0xE181;
constexpr char32_t kMoreGlyph = 0xE0B6;
constexpr char32_t kWorkingGlyph = 0xE109;
constexpr char32_t kReviewGlyph = 0xE317;
constexpr int kVisibleChats = 5;
const QString kTag = QStringLiteral("[ai-development]");

// Splits on both slash kinds and drops empty parts, so a trailing separator does no harm:
// "/work/app/" gives "app". A path made of separators alone has no parts and is returned
// unchanged, so the row still has a name.
QString projectName(const QString& path) {
  const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.last();
}

// Takes its argument by value because replace() edits in place. A line break in a task would
// otherwise end up in the one-line title.
QString oneLine(QString text) {
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

// The shown project or chat: the theme's selected colours, following a switch.
void highlight(QPushButton* title, bool on) {
  // A refresh calls this for every row, so the last state is kept as a property on the button and
  // an equal one returns early. On the first call the property is invalid, which lets even `false`
  // through to install the base style.
  if (title->property("highlightShown").isValid() && title->property("highlightShown").toBool() == on) return;
  title->setProperty("highlightShown", on);
  // The closure captures `on` by value because it is used again to build the sheet for another
  // theme, long after this call has returned.
  setThemedStyleSheet(title, [on](const DrevikAppTheme& theme) {
    QString sheet = QStringLiteral("QPushButton { text-align: left; padding: 0 8px; border-radius: 8px; }");
    if (on) {
      sheet += QStringLiteral("QPushButton { background: %1; color: %2; }")
                   .arg(theme.colors.secondaryContainer.name(), theme.colors.onSecondaryContainer.name());
    }
    return sheet;
  });
}

QToolButton* iconButton(const char* name, char32_t glyph, int size, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setIcon(AppIcon::icon(glyph));
  button->setIconSize(QSize(18, 18));
  button->setFixedSize(size, size);
  return button;
}

void setTip(QWidget* widget, const QString& tip) {
  widget->setToolTip(tip);
  widget->setAccessibleName(tip);
}

// One chat of a project: its first message as title and a mark while it works or has a review.
class ChatRow : public QWidget {
 public:
  // The row holds its chat weakly, so a row still on screen does not keep a removed chat alive.
  // Texts and status are left to refresh(), which has to run once before the row shows anything
  // useful.
  ChatRow(AiDevelopmentPage* page, QString path, std::weak_ptr<ProjectWorkspace> chat, bool narrow)
      : chat_(std::move(chat)) {
    setObjectName(QStringLiteral("ai-development-chat-row"));
    setMinimumHeight(narrow ? 48 : 34);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(34, 0, 0, 0);
    line->setSpacing(4);
    title_ = new QPushButton(this);
    title_->setObjectName(QStringLiteral("ai-development-chat-title"));
    setButtonVariant(title_, ButtonVariant::text);
    // With the Ignored policy the title's text width does not count in the layout, so a long first
    // message cannot push the sidebar wider. The stretch of 1 given below lets the title fill the
    // line instead.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    highlight(title_, false);
    std::weak_ptr<ProjectWorkspace> weak = chat_;
    // The project's chats are looked up at click time and the chat is locked only then, so a click
    // on a row whose chat or project has gone does nothing. The busy test repeats what the
    // disabled button already expresses, for a state that changed since the last refresh.
    connect(title_, &QPushButton::clicked, this, [page, path, weak] {
      if (page->isBusy()) return;
      ProjectChatsPtr chats = page->projectChats(path);
      if (ProjectWorkspacePtr c = weak.lock(); c && chats) page->selectChatAndShow(path, chats, c);
    });
    line->addWidget(title_, 1);
    line_ = line;
    narrow_ = narrow;
  }

  void refresh(const AiDevelopmentPage& page, bool active) {
    ProjectWorkspacePtr chat = chat_.lock();
    if (!chat) return;
    // A chat without turns gets an empty title; otherwise the first turn names it for good,
    // whatever is sent later.
    const QString text = chat->turns.empty() ? QString() : chat->turns.front()->task;
    // The visible title is flattened to one line and cut at a fixed pixel width, 440 in the narrow
    // layout and 140 otherwise. The tooltip and accessible name below keep the full text with its
    // line breaks.
    title_->setText(labels::plainLabel(title_->fontMetrics().elidedText(oneLine(text), Qt::ElideRight, narrow_ ? 440 : 140)));
    title_->setToolTip(text);
    title_->setAccessibleName(text);
    title_->setEnabled(!page.isBusy());
    highlight(title_, active);
    QString status;
    char32_t glyph = 0;
    // Work in progress wins over a waiting review: a chat with both shows the working mark, and
    // the review mark appears on a refresh after the work has ended. With neither, glyph stays 0,
    // which means no mark.
    if (chat->hasActiveOperations()) {
      status = pickText(this, u"Chat is working", u"聊天正在处理");
      glyph = kWorkingGlyph;
    } else if (chat->review) {
      status = pickText(this, u"Changes to review", u"有改动待审查");
      glyph = kReviewGlyph;
    }
    if (glyph && !status_) {
      // Made when first needed: most chats never show one.
      status_ = new QLabel(this);
      status_->setObjectName(QStringLiteral("ai-development-chat-status"));
      status_->setFixedSize(16, 16);
      line_->addWidget(status_);
    }
    // Still no label here means that this chat has never had a mark, so there is nothing to update
    // or hide. Once made, the label stays and is merely hidden.
    if (!status_) return;
    // The theme hook captures the glyph, so it has to be replaced when the glyph changes and can
    // be left alone otherwise. glyph_ starts at 0, so the first real mark always passes this test.
    if (glyph != glyph_) {
      glyph_ = glyph;
      if (glyph) {
        onThemeChange(status_, [this, glyph](const DrevikAppTheme& theme) {
          status_->setPixmap(AppIcon::icon(glyph, theme.colors.onSurfaceVariant).pixmap(16, 16));
        }, "vorlix.chatStatus");
      } else {
        // The hook must go along with the picture: left in place, the next theme change would draw
        // the old mark into the label again.
        clearThemeHook(status_, "vorlix.chatStatus");
        status_->clear();
      }
    }
    status_->setToolTip(status);
    status_->setAccessibleName(status);
    status_->setVisible(glyph != 0);
  }

 private:
  std::weak_ptr<ProjectWorkspace> chat_;
  QPushButton* title_;
  QHBoxLayout* line_;
  QLabel* status_ = nullptr;
  char32_t glyph_ = 0;
  bool narrow_ = false;
};

// Uses the object's address in hexadecimal as the row key, since two live chats cannot share one.
// An object at 0x1f0 gets the key "1f0". The key has a meaning only within this process and must
// not be stored.
QString chatKey(const ProjectWorkspacePtr& chat) {
  return QString::number(reinterpret_cast<quintptr>(chat.get()), 16);
}

// One project: its line (fold, name, actions) and, unfolded, its chats.
class ProjectRow : public QWidget {
 public:
  // Builds the fixed parts once; refresh() later fills in texts, icons and enabled states. The
  // click handlers capture the page pointer and a copy of the path, and opening the action menu is
  // handed back to the owner through showActions, with the clicked button as anchor.
  ProjectRow(AiDevelopmentPage* page, QString path, bool narrow, std::function<void(QWidget*)> showActions)
      : page_(page), path_(std::move(path)), narrow_(narrow) {
    setObjectName(QStringLiteral("ai-development-project:") + path_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const int size = narrow ? 48 : 32;
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("ai-development-project-row"));
    row->setMinimumHeight(narrow ? 48 : 36);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    fold_ = iconButton("ai-development-project-fold", kFolderGlyph, size, row);
    const QString projectPath = path_;
    connect(fold_, &QToolButton::clicked, this, [page, projectPath] { page->toggleProjectFolded(projectPath); });
    line->addWidget(fold_);
    title_ = new QPushButton(row);
    title_->setObjectName(QStringLiteral("ai-development-project-title"));
    setButtonVariant(title_, ButtonVariant::text);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    highlight(title_, false);
    // A click on the project already selected folds or unfolds it, as the folder button does,
    // provided it has chats. In all other cases the click selects the project, including a
    // selected one that has no chats yet.
    connect(title_, &QPushButton::clicked, this, [page, projectPath] {
      ProjectChatsPtr chats = page->projectChats(projectPath);
      const bool hasChats = chats && !chats->chats.empty();
      if (hasChats && page->selectedProject() == projectPath) {
        page->toggleProjectFolded(projectPath);
      } else {
        launch(page->selectProject(projectPath), kTag);
      }
    });
    line->addWidget(title_, 1);
    more_ = iconButton("ai-development-project-actions", kMoreGlyph, size, row);
    connect(more_, &QToolButton::clicked, this, [this, showActions] { showActions(more_); });
    line->addWidget(more_);
    column->addWidget(row);
    chatsBox_ = new QWidget(this);
    chatsColumn_ = new QVBoxLayout(chatsBox_);
    chatsColumn_->setContentsMargins(0, 0, 0, 8);
    chatsColumn_->setSpacing(0);
    // The rows start at position 0 and the toggle button is added to the same layout afterwards,
    // so "Show more" stays below the chats.
    chats_ = new KeyedRows(chatsColumn_, 0, chatsBox_);
    toggle_ = new QPushButton(chatsBox_);
    toggle_->setObjectName(QStringLiteral("ai-development-chat-list-toggle"));
    setButtonVariant(toggle_, ButtonVariant::text);
    connect(toggle_, &QPushButton::clicked, this, [page, projectPath] { page->toggleChatList(projectPath); });
    chatsColumn_->addWidget(toggle_);
    column->addWidget(chatsBox_);
  }

  void refresh() {
    AiDevelopmentPage& page = *page_;
    ProjectChatsPtr chats = page.projectChats(path_);
    const bool hasChats = chats && !chats->chats.empty();
    // A project without chats counts as folded even when it is not in the collapsed set, because
    // there would be nothing to show beneath it.
    const bool unfolded = hasChats && !page.collapsedProjects().contains(path_);
    const bool selected = page.selectedProject() == path_;
    const bool busy = page.isBusy();
    fold_->setIcon(AppIcon::icon(unfolded ? kFolderOpenGlyph : kFolderGlyph));
    const QString foldTip = !hasChats ? pickText(this, u"Project", u"项目")
                            : unfolded ? pickText(this, u"Collapse project", u"收起项目")
                                       : pickText(this, u"Expand project", u"展开项目");
    // Without chats the folder button is a plain, disabled icon: it gets no tooltip, yet keeps
    // "Project" as its accessible name so that a screen reader can still announce it.
    fold_->setToolTip(hasChats ? foldTip : QString());
    fold_->setAccessibleName(foldTip);
    fold_->setAccessibleDescription(hasChats ? (unfolded ? QStringLiteral("expanded") : QStringLiteral("collapsed")) : QString());
    fold_->setEnabled(hasChats && !busy);
    const QString name = projectName(path_);
    title_->setText(labels::plainLabel(title_->fontMetrics().elidedText(name, Qt::ElideRight, narrow_ ? 480 : 150)));
    title_->setToolTip(name);
    title_->setAccessibleName(name);
    title_->setEnabled(!busy);
    const bool activeHasTurns = chats && chats->active && !chats->active->turns.empty();
    // One line per selected project carries the highlight. The project line takes it while the
    // chats are folded away or the active chat has no turns; otherwise it is left to the active
    // chat's row below.
    highlight(title_, selected && (!unfolded || !activeHasTurns));
    setTip(more_, pickText(this, u"Project actions", u"项目操作"));
    more_->setEnabled(!busy);

    chatsBox_->setVisible(unfolded);
    if (!unfolded) {
      // Syncing with no keys drops the chat rows of a folded project. The factory has to be
      // supplied but has no key to be called for, so it may return null. Unfolding builds the rows
      // anew.
      chats_->sync({}, [](const QString&) -> QWidget* { return nullptr; });
      toggle_->setVisible(false);
      return;
    }
    // Newest first; folded lists show five, the active chat among them (last when it is older).
    std::vector<ProjectWorkspacePtr> ordered(chats->chats.rbegin(), chats->chats.rend());
    const bool expanded = page.expandedChatLists().contains(path_);
    std::vector<ProjectWorkspacePtr> shown = ordered;
    // With eight chats c1 to c8, ordered runs from c8 down to c1 and the folded list shows c8 to
    // c4. If c2 is active, the list is cut to c8, c7, c6, c5 and c2 goes last, so the count stays
    // five. An active chat that is not in the project's list, such as an unsent draft, is not
    // added.
    if (!expanded && ordered.size() > kVisibleChats) {
      shown.assign(ordered.begin(), ordered.begin() + kVisibleChats);
      const ProjectWorkspacePtr& active = chats->active;
      if (active && std::find(shown.begin(), shown.end(), active) == shown.end() &&
          std::find(ordered.begin(), ordered.end(), active) != ordered.end()) {
        shown.resize(kVisibleChats - 1);
        shown.push_back(active);
      }
    }
    QStringList keys;
    QHash<QString, ProjectWorkspacePtr> byKey;
    // Keys carry the order of the rows, and the hash leads from a key back to its chat, since the
    // callbacks below receive nothing but the key.
    for (const ProjectWorkspacePtr& chat : shown) {
      keys.append(chatKey(chat));
      byKey.insert(keys.last(), chat);
    }
    AiDevelopmentPage* owner = page_;
    const QString projectPath = path_;
    const bool narrow = narrow_;
    const ProjectWorkspacePtr active = chats->active;
    // Both callbacks capture locals of this method by reference, so they must not be kept beyond
    // this call. A handler that outlives it, like those inside ChatRow, needs its own copies.
    chats_->sync(
        keys,
        [&](const QString& key) -> QWidget* {
          return new ChatRow(owner, projectPath, std::weak_ptr<ProjectWorkspace>(byKey.value(key)), narrow);
        },
        [&](QWidget* row, const QString& key) {
          // The static cast holds because the factory above is the one place that makes rows for
          // this list, and it makes ChatRow objects. A second row type would need a check here.
          static_cast<ChatRow*>(row)->refresh(page, selected && byKey.value(key) == active);
        });
    // Depends on the full number of chats rather than on the shown ones, so the button remains
    // after expanding and can fold the list again. Five chats or fewer never show it.
    toggle_->setVisible(ordered.size() > kVisibleChats);
    labels::setPlainText(toggle_, expanded ? pickText(this, u"Show less", u"收起列表") : pickText(this, u"Show more", u"展开显示"));
    toggle_->setEnabled(!busy);
  }

 private:
  AiDevelopmentPage* page_;
  QString path_;
  bool narrow_;
  QToolButton* fold_;
  QPushButton* title_;
  QToolButton* more_;
  QWidget* chatsBox_;
  QVBoxLayout* chatsColumn_;
  KeyedRows* chats_;
  QPushButton* toggle_;
};

}  // namespace

// The order of construction matters: the closing refresh() touches the New chat button, the
// header, the empty label and the project rows, so all of them have to be made first.
DevelopmentSidebar::DevelopmentSidebar(AiDevelopmentPage& page, bool narrow, QWidget* parent)
    : QWidget(parent), page_(page), narrow_(narrow) {
  setObjectName(QStringLiteral("ai-development-sidebar"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(narrow ? 0 : 8, 8, narrow ? 0 : 8, 8);
  column_->setSpacing(4);

  newChat_ = new QPushButton(AppIcon::icon(kNewChatGlyph), QString(), this);
  newChat_->setObjectName(QStringLiteral("ai-development-new-chat"));
  setButtonVariant(newChat_, ButtonVariant::text);
  newChat_->setMinimumHeight(44);
  newChat_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 8px; padding: 0 12px; }"));
  AiDevelopmentPage* owner = &page_;
  connect(newChat_, &QPushButton::clicked, this, [owner] {
    // The new chat goes to the selected project, or else to the first recent one. With neither
    // there is no project to hold it, so the user is asked to pick one first.
    std::optional<QString> target = owner->selectedProject();
    if (!target && !owner->recentProjects().isEmpty()) target = owner->recentProjects().first();
    if (target) {
      launch(owner->newChat(*target), kTag);
    } else {
      launch(owner->pickProject(false, true), kTag);
    }
  });
  column_->addWidget(newChat_);
  column_->addWidget(makeHeader());
  empty_ = new QLabel(this);
  empty_->setObjectName(QStringLiteral("ai-development-no-projects"));
  empty_->setTextFormat(Qt::PlainText);
  labels::setTextColor(empty_, &ColorRoles::onSurfaceVariant);
  column_->addWidget(empty_);
  // The 3 equals the number of items already in the column: the New chat button, the header and
  // the empty label. Adding or removing a widget above the list means changing it. The stretch
  // added next takes up the spare height below the projects.
  projects_ = new KeyedRows(column_, 3, this);
  column_->addStretch(1);
  refresh();
}

void DevelopmentSidebar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are picked for the current language during refresh() and not bound to it, so a
  // language switch has to run the whole refresh again.
  if (event->type() == QEvent::LanguageChange) refresh();
}

// Keeps the order of both lists and skips repeats: recent A, B and open B, C give A, B, C. The
// sidebar uses each path as a row key, so an open project must not be added a second time.
QStringList DevelopmentSidebar::projectPaths(const AiDevelopmentPage& page) {
  QStringList paths = page.recentProjects();
  for (const QString& path : page.projectOrder()) {
    if (!paths.contains(path)) paths.append(path);
  }
  return paths;
}

bool DevelopmentSidebar::hasSections(const AiDevelopmentPage& page) { return !projectPaths(page).isEmpty(); }

void DevelopmentSidebar::refresh() {
  const bool busy = page_.isBusy();
  labels::setPlainText(newChat_, pickText(this, u"New chat", u"新建聊天"));
  newChat_->setAccessibleName(newChat_->text());
  newChat_->setEnabled(!busy);
  headerTitle_->setText(narrow_ ? pickText(this, u"Recent projects", u"最近项目") : pickText(this, u"Projects", u"项目"));
  // The tips are matched to headerButtons_ by index, in the order in which makeHeader() adds the
  // buttons. A button added there needs its tip at the same place here, or the loop below would
  // read past the array.
  const QString tips[] = {pickText(this, u"Open project", u"打开项目"), pickText(this, u"New project", u"新建项目"),
                          pickText(this, u"Choose Codex executable", u"选择 Codex 可执行文件"),
                          pickText(this, u"Manage AI Development plugins", u"管理 AI 开发插件")};
  for (int i = 0; i < headerButtons_.size(); ++i) {
    setTip(headerButtons_[i], tips[i]);
    headerButtons_[i]->setEnabled(!busy);
  }
  // The plugin button also waits for the catalogue and for every running chat.
  headerButtons_.last()->setEnabled(page_.mayManagePlugins());

  const QStringList paths = projectPaths(page_);
  empty_->setText(pickText(this, u"No recent projects", u"暂无最近项目"));
  empty_->setVisible(paths.isEmpty());
  // The callback is stored in each project row, so it holds the sidebar through a guarded pointer
  // and does nothing once the sidebar is gone.
  QPointer<DevelopmentSidebar> self(this);
  AiDevelopmentPage* owner = &page_;
  projects_->sync(
      paths,
      [&](const QString& path) -> QWidget* {
        return new ProjectRow(owner, path, narrow_, [self, path](QWidget* anchor) {
          if (self) self->showProjectActions(path, anchor);
        });
      },
      [](QWidget* row, const QString&) { static_cast<ProjectRow*>(row)->refresh(); });
}

QWidget* DevelopmentSidebar::makeHeader() {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("ai-development-projects-header"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* title = new ElidedLabel(box);
  title->setObjectName(QStringLiteral("ai-development-projects-title"));
  headerTitle_ = title;
  row->addWidget(title, 1);
  const int size = narrow_ ? 48 : 32;
  AiDevelopmentPage* page = &page_;
  // Appends each button to headerButtons_ as well as to the row, which fixes the order that
  // refresh() relies on. The plugin button has to stay last, since refresh() reaches it with
  // last() to apply its stricter condition.
  auto add = [&](const char* name, char32_t glyph, std::function<void()> action) {
    QToolButton* button = iconButton(name, glyph, size, box);
    connect(button, &QToolButton::clicked, box, std::move(action));
    row->addWidget(button);
    headerButtons_.append(button);
  };
  add("ai-development-open-project", kFolderOpenGlyph, [page] { launch(page->pickProject(false), kTag); });
  add("ai-development-new-project", kFolderPlusGlyph, [page] { launch(page->pickProject(true), kTag); });
  add("ai-development-choose-codex", kTerminalGlyph, [page] { launch(page->pickCodex(), kTag); });
  add("ai-development-manage-plugins", kPluginGlyph, [page] { launch(page->managePlugins(), kTag); });
  return box;
}

void DevelopmentSidebar::showProjectActions(const QString& path, QWidget* anchor) {
  ProjectChatsPtr chats = page_.projectChats(path);
  // Worked out once, when the menu opens, and copied into the builder. A project whose chats are
  // not loaded counts as removable; one with a running chat shows the entry disabled.
  const bool removable = !(chats && chats->hasActiveOperations());
  AppDialogBuilder builder = [removable](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    auto* live = new LiveTexts(box);
    box->setObjectName(QStringLiteral("ai-development-project-menu"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);
    QList<std::pair<QPushButton*, DevelopmentText>> items;
    // `value` is what the dialog returns for this entry, so it has to agree with the branch taken
    // after the dialog closes: 0 starts a chat, 1 removes the record.
    auto item = [&](const char* name, const DevelopmentText& text, int value, bool enabled) {
      auto* button = new QPushButton(box);
      items.append({button, text});
      button->setObjectName(QLatin1String(name));
      setButtonVariant(button, ButtonVariant::text);
      button->setMinimumHeight(48);
      button->setEnabled(enabled);
      QObject::connect(button, &QPushButton::clicked, box, [box, value] {
        // The menu closes itself only while its route is on top. A second click arriving after the
        // first has popped it would otherwise close whatever lies beneath.
        if (Route* route = Navigator::routeOf(box); route && route->isCurrent()) route->navigator()->pop(value);
      });
      column->addWidget(button);
    };
    item("ai-development-project-new-chat", {QStringLiteral("New chat"), QStringLiteral("新建聊天")}, 0, true);
    item("ai-development-project-remove", {QStringLiteral("Remove project record"), QStringLiteral("移除项目记录")}, 1, removable);
    // The closure holds its own copy of the button list, because it runs again on a language
    // switch, when the builder's locals no longer exist.
    live->add([box, items] {
      for (const auto& [button, text] : items) button->setText(labels::plainLabel(text.in(box)));
    });
    return box;
  };
  AppDialogOptions options;
  options.anchorContext = anchor;
  QPointer<AiDevelopmentPage> page(&page_);
  // The coroutine lambda captures nothing and gets its data as parameters. The lambda object is
  // destroyed at the end of this statement, and captures would go with it, while parameters live
  // in the coroutine until it finishes.
  launch([](QPointer<AiDevelopmentPage> page, QPointer<QWidget> context, AppDialogBuilder builder,
            AppDialogOptions options, QString path) -> QCoro::Task<void> {
    if (!context) co_return;
    std::optional<int> chosen = co_await showAppDialog<int>(context, std::move(builder), options);
    // A menu dismissed without a choice gives no value, and the page may have been destroyed while
    // the menu was open. Either way nothing is done.
    if (!page || !chosen) co_return;
    if (*chosen == 0) {
      co_await page->newChat(path);
    } else {
      co_await page->removeProjectRecord(path);
    }
  }(page, QPointer<QWidget>(&page_), std::move(builder), options, path), kTag);
}

}  // namespace vorlix
