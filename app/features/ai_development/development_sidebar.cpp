#include "app/features/ai_development/development_sidebar.h"

#include <QHBoxLayout>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_run_details.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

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

QString projectName(const QString& path) {
  const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.last();
}

void highlight(QWidget* row, bool on) {
  row->setProperty("highlighted", on);
  row->setAutoFillBackground(on);
  if (on) {
    QPalette palette = row->palette();
    palette.setColor(QPalette::Button, themeOf(row).colors.secondaryContainer);
    palette.setColor(QPalette::Window, themeOf(row).colors.secondaryContainer);
    row->setPalette(palette);
  }
}

}  // namespace

DevelopmentSidebar::DevelopmentSidebar(AiDevelopmentPage& page, bool narrow, QWidget* parent)
    : QWidget(parent), page_(page), narrow_(narrow) {
  setObjectName(QStringLiteral("ai-development-sidebar"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(narrow ? 0 : 8, 8, narrow ? 0 : 8, 8);
  column_->setSpacing(4);
  refresh();
}

QStringList DevelopmentSidebar::projectPaths(const AiDevelopmentPage& page) {
  QStringList paths = page.recentProjects();
  for (const QString& path : page.projectOrder()) {
    if (!paths.contains(path)) paths.append(path);
  }
  return paths;
}

bool DevelopmentSidebar::hasSections(const AiDevelopmentPage& page) { return !projectPaths(page).isEmpty(); }

void DevelopmentSidebar::refresh() {
  while (QLayoutItem* item = column_->takeAt(0)) {
    // A row may be the sender of the click that asked for this refresh: detach it now, delete it later.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  column_->addWidget(newChatShortcut());
  column_->addWidget(header());
  const QStringList paths = projectPaths(page_);
  if (paths.isEmpty()) {
    auto* empty = new QLabel(pickText(this, u"No recent projects", u"暂无最近项目"), this);
    empty->setObjectName(QStringLiteral("ai-development-no-projects"));
    QPalette palette = empty->palette();
    palette.setColor(QPalette::WindowText, themeOf(this).colors.onSurfaceVariant);
    empty->setPalette(palette);
    column_->addWidget(empty);
  }
  for (const QString& path : paths) column_->addWidget(projectRows(path));
  column_->addStretch(1);
}

QWidget* DevelopmentSidebar::newChatShortcut() {
  auto* button = new QPushButton(AppIcon::icon(kNewChatGlyph), pickText(this, u"New chat", u"新建聊天"), this);
  button->setObjectName(QStringLiteral("ai-development-new-chat"));
  setButtonVariant(button, ButtonVariant::text);
  button->setMinimumHeight(44);
  button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border-radius: 8px; padding: 0 12px; }"));
  button->setEnabled(!page_.isBusy());
  AiDevelopmentPage* page = &page_;
  connect(button, &QPushButton::clicked, this, [page] {
    std::optional<QString> target = page->selectedProject();
    if (!target && !page->recentProjects().isEmpty()) target = page->recentProjects().first();
    if (target) {
      launch(page->newChat(*target), kTag);
    } else {
      launch(page->pickProject(false, true), kTag);
    }
  });
  return button;
}

QWidget* DevelopmentSidebar::header() {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("ai-development-projects-header"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* title = new ElidedLabel(box);
  title->setText(narrow_ ? pickText(this, u"Recent projects", u"最近项目") : pickText(this, u"Projects", u"项目"));
  title->setObjectName(QStringLiteral("ai-development-projects-title"));
  row->addWidget(title, 1);
  const int size = narrow_ ? 48 : 32;
  AiDevelopmentPage* page = &page_;
  auto add = [&](const char* name, char32_t glyph, QString tip, std::function<void()> action) {
    auto* button = new QToolButton(box);
    button->setObjectName(QLatin1String(name));
    button->setIcon(AppIcon::icon(glyph));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(size, size);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setEnabled(!page->isBusy());
    connect(button, &QToolButton::clicked, box, std::move(action));
    row->addWidget(button);
  };
  add("ai-development-open-project", kFolderOpenGlyph, pickText(this, u"Open project", u"打开项目"),
      [page] { launch(page->pickProject(false), kTag); });
  add("ai-development-new-project", kFolderPlusGlyph, pickText(this, u"New project", u"新建项目"),
      [page] { launch(page->pickProject(true), kTag); });
  add("ai-development-choose-codex", kTerminalGlyph,
      pickText(this, u"Choose Codex executable", u"选择 Codex 可执行文件"), [page] { launch(page->pickCodex(), kTag); });
  add("ai-development-manage-plugins", kPluginGlyph,
      pickText(this, u"Manage AI Development plugins", u"管理 AI 开发插件"), [page] { launch(page->managePlugins(), kTag); });
  // The plugin button also waits for the catalogue and for every running chat.
  if (auto* plugins = box->findChild<QToolButton*>(QStringLiteral("ai-development-manage-plugins"))) {
    plugins->setEnabled(page->mayManagePlugins());
  }
  return box;
}

QWidget* DevelopmentSidebar::projectRows(const QString& path) {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("ai-development-project:") + path);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  ProjectChatsPtr chats = page_.projectChats(path);
  const bool hasChats = chats && !chats->chats.empty();
  const bool unfolded = hasChats && !page_.collapsedProjects().contains(path);
  const bool selected = page_.selectedProject() == path;
  const int size = narrow_ ? 48 : 32;
  AiDevelopmentPage* page = &page_;

  auto* row = new QWidget(box);
  row->setObjectName(QStringLiteral("ai-development-project-row"));
  row->setMinimumHeight(narrow_ ? 48 : 36);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  auto* fold = new QToolButton(row);
  fold->setObjectName(QStringLiteral("ai-development-project-fold"));
  fold->setFixedSize(size, size);
  fold->setIcon(AppIcon::icon(unfolded ? kFolderOpenGlyph : kFolderGlyph));
  if (hasChats) {
    const QString tip = unfolded ? pickText(this, u"Collapse project", u"收起项目") : pickText(this, u"Expand project", u"展开项目");
    fold->setToolTip(tip);
    fold->setAccessibleName(tip);
    fold->setAccessibleDescription(unfolded ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    fold->setEnabled(!page_.isBusy());
    connect(fold, &QToolButton::clicked, box, [page, path] { page->toggleProjectFolded(path); });
  } else {
    fold->setEnabled(false);
  }
  line->addWidget(fold);
  auto* title = new QPushButton(row);
  title->setObjectName(QStringLiteral("ai-development-project-title"));
  setButtonVariant(title, ButtonVariant::text);
  title->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
  const QString name = projectName(path);
  title->setText(title->fontMetrics().elidedText(name, Qt::ElideRight, narrow_ ? 480 : 150));
  title->setToolTip(name);
  title->setAccessibleName(name);
  title->setEnabled(!page_.isBusy());
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  const bool activeHasTurns = chats && chats->active && !chats->active->turns.empty();
  highlight(title, selected && (!unfolded || !activeHasTurns));
  connect(title, &QPushButton::clicked, box, [page, path, hasChats, selected] {
    if (hasChats && selected) {
      page->toggleProjectFolded(path);
    } else {
      launch(page->selectProject(path), kTag);
    }
  });
  line->addWidget(title, 1);
  auto* more = new QToolButton(row);
  more->setObjectName(QStringLiteral("ai-development-project-actions"));
  more->setIcon(AppIcon::icon(kMoreGlyph));
  more->setFixedSize(size, size);
  const QString actionsTip = pickText(this, u"Project actions", u"项目操作");
  more->setToolTip(actionsTip);
  more->setAccessibleName(actionsTip);
  more->setEnabled(!page_.isBusy());
  connect(more, &QToolButton::clicked, box, [this, path, more] { showProjectActions(path, more); });
  line->addWidget(more);
  column->addWidget(row);
  if (unfolded) {
    projectChats(path, column);
    column->addSpacing(8);
  }
  return box;
}

void DevelopmentSidebar::projectChats(const QString& path, QVBoxLayout* into) {
  ProjectChatsPtr chats = page_.projectChats(path);
  // Newest first; folded lists show five, the active chat among them (last when it is older).
  std::vector<ProjectWorkspacePtr> ordered(chats->chats.rbegin(), chats->chats.rend());
  const bool expanded = page_.expandedChatLists().contains(path);
  std::vector<ProjectWorkspacePtr> shown = ordered;
  if (!expanded && ordered.size() > kVisibleChats) {
    shown.assign(ordered.begin(), ordered.begin() + kVisibleChats);
    const ProjectWorkspacePtr& active = chats->active;
    if (active && std::find(shown.begin(), shown.end(), active) == shown.end() &&
        std::find(ordered.begin(), ordered.end(), active) != ordered.end()) {
      shown.resize(kVisibleChats - 1);
      shown.push_back(active);
    }
  }
  AiDevelopmentPage* page = &page_;
  const bool selectedProject = page_.selectedProject() == path;
  for (const ProjectWorkspacePtr& chat : shown) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ai-development-chat-row"));
    row->setMinimumHeight(narrow_ ? 48 : 34);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(34, 0, 0, 0);
    line->setSpacing(4);
    auto* title = new QPushButton(row);
    title->setObjectName(QStringLiteral("ai-development-chat-title"));
    setButtonVariant(title, ButtonVariant::text);
    title->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
    const QString text = chat->turns.empty() ? QString() : chat->turns.front()->task;
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    title->setText(title->fontMetrics().elidedText(oneLine, Qt::ElideRight, narrow_ ? 440 : 140));
    title->setToolTip(text);
    title->setAccessibleName(text);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setEnabled(!page_.isBusy());
    highlight(title, selectedProject && chat == chats->active);
    std::weak_ptr<ProjectWorkspace> weakChat = chat;
    connect(title, &QPushButton::clicked, row, [page, path, chats, weakChat] {
      if (page->isBusy()) return;
      if (ProjectWorkspacePtr c = weakChat.lock()) page->selectChatAndShow(path, chats, c);
    });
    line->addWidget(title, 1);
    QString status;
    char32_t glyph = 0;
    if (chat->hasActiveOperations()) {
      status = pickText(this, u"Chat is working", u"聊天正在处理");
      glyph = kWorkingGlyph;
    } else if (chat->review) {
      status = pickText(this, u"Changes to review", u"有改动待审查");
      glyph = kReviewGlyph;
    }
    if (glyph) {
      auto* icon = new QLabel(row);
      icon->setObjectName(QStringLiteral("ai-development-chat-status"));
      icon->setPixmap(AppIcon::icon(glyph).pixmap(16, 16));
      icon->setToolTip(status);
      icon->setAccessibleName(status);
      line->addWidget(icon);
    }
    into->addWidget(row);
  }
  if (ordered.size() > kVisibleChats) {
    auto* toggle = new QPushButton(expanded ? pickText(this, u"Show less", u"收起列表") : pickText(this, u"Show more", u"展开显示"));
    toggle->setObjectName(QStringLiteral("ai-development-chat-list-toggle"));
    setButtonVariant(toggle, ButtonVariant::text);
    toggle->setEnabled(!page_.isBusy());
    connect(toggle, &QPushButton::clicked, toggle, [page, path] { page->toggleChatList(path); });
    into->addWidget(toggle);
  }
}

void DevelopmentSidebar::showProjectActions(const QString& path, QWidget* anchor) {
  ProjectChatsPtr chats = page_.projectChats(path);
  const bool removable = !(chats && chats->hasActiveOperations());
  const QString newChatText = pickText(this, u"New chat", u"新建聊天");
  const QString removeText = pickText(this, u"Remove project record", u"移除项目记录");
  AppDialogBuilder builder = [newChatText, removeText, removable](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("ai-development-project-menu"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(0);
    auto item = [&](const char* name, const QString& text, int value, bool enabled) {
      auto* button = new QPushButton(text, box);
      button->setObjectName(QLatin1String(name));
      setButtonVariant(button, ButtonVariant::text);
      button->setMinimumHeight(48);
      button->setEnabled(enabled);
      QObject::connect(button, &QPushButton::clicked, box, [box, value] {
        if (Route* route = Navigator::routeOf(box); route && route->isCurrent()) route->navigator()->pop(value);
      });
      column->addWidget(button);
    };
    item("ai-development-project-new-chat", newChatText, 0, true);
    item("ai-development-project-remove", removeText, 1, removable);
    return box;
  };
  AppDialogOptions options;
  options.anchorContext = anchor;
  QPointer<AiDevelopmentPage> page(&page_);
  launch([](QPointer<AiDevelopmentPage> page, QPointer<QWidget> context, AppDialogBuilder builder,
            AppDialogOptions options, QString path) -> QCoro::Task<void> {
    if (!context) co_return;
    std::optional<int> chosen = co_await showAppDialog<int>(context, std::move(builder), options);
    if (!page || !chosen) co_return;
    if (*chosen == 0) {
      co_await page->newChat(path);
    } else {
      co_await page->removeProjectRecord(path);
    }
  }(page, QPointer<QWidget>(&page_), std::move(builder), options, path), kTag);
}

}  // namespace vorlix
