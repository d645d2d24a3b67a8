/*
 * Lists the plugins of the chosen runtime and runs the commands that install, remove, enable or
 * disable them or add a marketplace. User actions that need the runtime go through refresh(),
 * whose coroutine checks the account, prepares an agent if none is held, runs the optional command
 * and then lists again, so the rows come from the runtime's reply and not from an assumed result.
 * busy_ keeps a second run from starting, and locked_ holds the Close button while a command is
 * under way. render() draws the widgets from these fields and must follow a change to them.
 */
#include "app/features/ai_development/development_plugins_dialog.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/content_sized_scroll_area.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {

namespace {

constexpr const char* kTag = "[ai-development-plugins]";
constexpr char32_t kPauseGlyph = 0xE12B;
constexpr char32_t kPlayGlyph = 0xE130;
constexpr char32_t kDeleteGlyph = 0xE0A8;
constexpr char32_t kDownloadGlyph = 0xE0B2;

// By command-line convention "--" ends the options, so an id that begins with "-" is still read as
// an id. For "enable" and the id "x" the arguments are: enable --json -- x.
QStringList withId(const char* action, const QString& id) {
  return {QString::fromLatin1(action), QStringLiteral("--json"), QStringLiteral("--"), id};
}

}  // namespace

// Builds the widgets once, then starts the first listing at once, so `prepare` and `currentCheck`
// must be ready to be called when the dialog is constructed.
DevelopmentPluginsDialog::DevelopmentPluginsDialog(DevelopmentPluginRuntime runtime, Prepare prepare,
                                                   CurrentCheck currentCheck, bool chinese, RunCommand runCommand,
                                                   QWidget* parent)
    : QWidget(parent),
      runtime_(runtime),
      prepare_(std::move(prepare)),
      currentCheck_(std::move(currentCheck)),
      chinese_(chinese),
      runCommand_(std::move(runCommand)) {
  // An empty function is replaced here, so later code can call runCommand_ without testing it.
  if (!runCommand_) {
    runCommand_ = [](DevelopmentAgent agent, QStringList command) {
      return runDevelopmentPluginCommand(std::move(agent), std::move(command));
    };
  }
  setObjectName(QStringLiteral("ai-development-plugins-dialog"));
  // 440 wide, as high as its content within the window; beyond that the body scrolls.
  setFixedWidth(440);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 16);
  outer->setSpacing(12);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("ai-development-plugins-title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  outer->addWidget(title_);

  auto* scroll = new ContentSizedScrollArea(this);
  scroll->setObjectName(QStringLiteral("ai-development-plugins-body"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent; setWidget() below hands it to the scroll area, which then owns it.
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  codex_ = new QPushButton(QStringLiteral("Codex"), body);
  codex_->setObjectName(QStringLiteral("ai-development-plugins-codex"));
  claude_ = new QPushButton(QStringLiteral("Claude Code"), body);
  claude_->setObjectName(QStringLiteral("ai-development-plugins-claude"));
  // The two are checkable but not in an exclusive group, so a click flips only the clicked one.
  // render() sets both back in line with runtime_.
  for (QPushButton* segment : {codex_, claude_}) {
    segment->setCheckable(true);
    setButtonVariant(segment, ButtonVariant::outlined);
    segments->addWidget(segment, 1);
  }
  connect(codex_, &QPushButton::clicked, this, [this] { selectRuntime(DevelopmentPluginRuntime::codex); });
  connect(claude_, &QPushButton::clicked, this, [this] { selectRuntime(DevelopmentPluginRuntime::claude); });
  column->addLayout(segments);
  note_ = new QLabel(body);
  note_->setObjectName(QStringLiteral("ai-development-plugins-note"));
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  column->addWidget(note_);
  sourceLabel_ = new QLabel(body);
  sourceLabel_->setObjectName(QStringLiteral("ai-development-plugins-source-label"));
  sourceLabel_->setTextFormat(Qt::PlainText);
  column->addWidget(sourceLabel_);
  source_ = new QLineEdit(body);
  source_->setObjectName(QStringLiteral("ai-development-plugins-source"));
  sourceLabel_->setBuddy(source_);
  connect(source_, &QLineEdit::returnPressed, this, [this] { addMarketplace(); });
  column->addWidget(source_);
  add_ = new QPushButton(body);
  add_->setObjectName(QStringLiteral("ai-development-plugins-add"));
  setButtonVariant(add_, ButtonVariant::outlined);
  connect(add_, &QPushButton::clicked, this, [this] { addMarketplace(); });
  column->addWidget(add_, 0, Qt::AlignLeft);
  progress_ = new QProgressBar(body);
  progress_->setObjectName(QStringLiteral("ai-development-plugins-progress"));
  // A range of 0 to 0 makes Qt draw a moving busy indicator, as the length of a run is not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  column->addWidget(progress_);
  errorLine_ = new QLabel(body);
  errorLine_->setObjectName(QStringLiteral("ai-development-plugins-error"));
  // Messages are shown literally; text with angle brackets would otherwise be taken for markup.
  errorLine_->setTextFormat(Qt::PlainText);
  errorLine_->setWordWrap(true);
  // The error colour of the theme where the dialog is shown, taken again on a switch.
  onThemeChange(errorLine_, [this](const DrevikAppTheme& theme) {
    errorLine_->setStyleSheet(QStringLiteral("color: %1;").arg(theme.colors.error.name()));
  });
  column->addWidget(errorLine_);
  retry_ = new QPushButton(body);
  retry_->setObjectName(QStringLiteral("ai-development-plugins-refresh"));
  setButtonVariant(retry_, ButtonVariant::text);
  connect(retry_, &QPushButton::clicked, this, [this] { refresh(); });
  column->addWidget(retry_, 0, Qt::AlignLeft);
  empty_ = new QLabel(body);
  empty_->setObjectName(QStringLiteral("ai-development-plugins-empty"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setWordWrap(true);
  column->addWidget(empty_);
  list_ = new QWidget(body);
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  rowsKeyed_ = new KeyedRows(listColumn_, 0, list_);
  column->addWidget(list_);
  // Takes up spare height, so the content stays at the top.
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("ai-development-plugins-close"));
  setButtonVariant(close_, ButtonVariant::text);
  connect(close_, &QPushButton::clicked, this, [this] {
    if (locked_) return;
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop();
  });
  actions->addWidget(close_);
  outer->addLayout(actions);
  // Must come after all widgets exist, because it ends in render(), which touches nearly all of
  // them.
  retranslate();
  refresh();
}

// Cancels the token that was handed to the preparation. The refresh coroutine may outlive the
// dialog; it notices through its guarded pointer and leaves the members alone.
DevelopmentPluginsDialog::~DevelopmentPluginsDialog() { token_.cancel(); }

bool DevelopmentPluginsDialog::chinese() const {
  // The language of where the dialog is shown, followed live; the opener's without one.
  const AppStrings* shown = AppStringsScope::maybeOf(this);
  return shown ? shown->isChinese() : chinese_;
}

QString DevelopmentPluginsDialog::t(const char16_t* english, const char16_t* chinese) const {
  // The parameter hides the method of the same name, hence the explicit `this`.
  return QString::fromUtf16(this->chinese() ? chinese : english);
}

// Both languages of an error are stored, English first, so a language switch can redraw the
// message without running anything again.
std::optional<QString> DevelopmentPluginsDialog::error() const {
  if (!error_) return std::nullopt;
  return chinese() ? error_->second : error_->first;
}

void DevelopmentPluginsDialog::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

// Sets the texts that do not depend on state and leaves the others, such as the note, the error
// and the rows, to render().
void DevelopmentPluginsDialog::retranslate() {
  title_->setText(t(u"AI Development plugins", u"AI 开发插件"));
  sourceLabel_->setText(t(u"Marketplace source", u"插件市场来源"));
  source_->setPlaceholderText(t(u"Folder path or HTTPS Git URL", u"文件夹绝对路径或 HTTPS Git 地址"));
  // The tooltip and the accessible name below are copied from texts set just above, so those must
  // be set first.
  source_->setToolTip(source_->placeholderText());
  source_->setAccessibleName(sourceLabel_->text());
  add_->setText(t(u"Add marketplace", u"添加插件市场"));
  progress_->setAccessibleName(t(u"Updating plugins", u"正在更新插件"));
  retry_->setText(t(u"Refresh plugins", u"刷新插件"));
  empty_->setText(t(u"No plugins available yet.", u"暂无可用插件。"));
  close_->setText(t(u"Close", u"关闭"));
  render();
}

QString DevelopmentPluginsDialog::runtimeName() const { return developmentPluginRuntimeName(runtime_); }

// Reads the listing leniently: a reply, list or entry of the wrong shape is skipped and not
// reported, so an unusable reply gives no rows.
QList<DevelopmentPluginsDialog::Row> DevelopmentPluginsDialog::rowsOf(const Json& reply) {
  QList<Row> rows;
  QSet<QString> seen;
  // "installed" is read first because the first entry for an id wins: a plugin found in both lists
  // gets one row, marked installed.
  for (const char* key : {"installed", "available"}) {
    const Json list = reply.is_object() ? reply.value(key, Json()) : Json();
    if (!list.is_array()) continue;
    for (const Json& plugin : list) {
      if (!plugin.is_object()) continue;
      Json idValue = plugin.value("pluginId", Json());
      // "id" is used only where "pluginId" is missing or not a string.
      if (!idValue.is_string()) idValue = plugin.value("id", Json());
      if (!idValue.is_string()) continue;
      const QString id = jsonToQString(idValue);
      if (id.isEmpty() || seen.contains(id)) continue;
      seen.insert(id);
      // Only a JSON true counts as enabled; a missing value or the string "true" does not.
      rows.append(Row{id, QLatin1String(key) == QLatin1String("installed"), plugin.value("enabled", Json()) == Json(true)});
    }
  }
  return rows;
}

void DevelopmentPluginsDialog::selectRuntime(DevelopmentPluginRuntime runtime) {
  if (busy_ || runtime == runtime_) {
    // The click has already flipped the segment's checked state, so it is put back even though
    // nothing else changes.
    render();
    return;
  }
  runtime_ = runtime;
  // The agent was prepared for the previous runtime; dropping it makes the refresh prepare a new
  // one. The rows go too, so that plugins of one runtime are not shown under the other.
  agent_.reset();
  rows_.clear();
  source_->clear();
  refresh();
}

// Reached from the button and from the Return key in the field.
void DevelopmentPluginsDialog::addMarketplace() {
  if (busy_) return;
  const QString source = source_->text().trimmed();
  const QUrl url(source, QUrl::StrictMode);
  // An address with a user name or password in it is refused, as are other schemes. Since such
  // text is not an absolute path either, it ends in the error below, and so does an empty field.
  const bool https = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                     url.userInfo().isEmpty();
  if (!https && !QDir::isAbsolutePath(source)) {
    // Nothing was started, so only the error is set, and the field keeps its text for correction.
    error_ = std::pair(QStringLiteral("Enter an absolute folder path or an HTTPS Git URL."),
                       QStringLiteral("请输入文件夹的绝对路径或 HTTPS Git 地址。"));
    render();
    return;
  }
  refresh(QStringList{QStringLiteral("marketplace"), QStringLiteral("add"), QStringLiteral("--json"), QStringLiteral("--"),
                      source});
}

// Without a command this only lists. It does not test busy_ itself: callers must do so, or be out
// of reach during a run like the retry button, which is hidden then.
void DevelopmentPluginsDialog::refresh(std::optional<QStringList> command) {
  launch(refreshSteps(QPointer<DevelopmentPluginsDialog>(this), std::move(command)), QString::fromLatin1(kTag));
}

// Takes a guarded pointer because the dialog can be destroyed at an await. After each one `self`
// must be tested before it is used again.
QCoro::Task<void> DevelopmentPluginsDialog::refreshSteps(QPointer<DevelopmentPluginsDialog> self,
                                                         std::optional<QStringList> command) {
  self->busy_ = true;
  // Only a command locks the dialog; during a plain listing it can be closed.
  self->locked_ = command.has_value();
  self->error_.reset();
  self->render();
  // Copied now, because the error text below may need it when the dialog no longer exists.
  const QString name = self->runtimeName();
  // Failures are collected in these two and dealt with after the try block, where the busy state
  // is cleared for all outcomes alike.
  std::exception_ptr passOn;
  std::optional<std::pair<QString, QString>> shown;
  try {
    // Repeated after the awaits below, since the account or workspace can change during any of
    // them; a failed check throws and ends the run.
    self->currentCheck_();
    // An agent that was prepared stays for later runs, so a retry after a failed command or
    // listing does not prepare again. If the preparation itself fails, none is stored and the next
    // run tries anew.
    if (!self->agent_) {
      DevelopmentAgent agent = co_await self->prepare_(self->runtime_, self->token_);
      if (!self) co_return;
      self->agent_ = std::move(agent);
    }
    self->currentCheck_();
    if (command) {
      // The runner and the agent are copied into locals, as the dialog's members may be destroyed
      // while the command runs.
      RunCommand run = self->runCommand_;
      DevelopmentAgent agent = *self->agent_;
      // The reply is not used; the listing below shows what the command changed.
      co_await run(agent, *command);
      if (!self) co_return;
      // Reached only when the command succeeded, so a marketplace that could not be added stays in
      // the field.
      if (command->value(0) == QLatin1String("marketplace")) self->source_->clear();
      self->currentCheck_();
    }
    RunCommand run = self->runCommand_;
    DevelopmentAgent agent = *self->agent_;
    const QStringList list{QString::fromUtf8("list"), QString::fromUtf8("--available"), QString::fromUtf8("--json")};
    const Json reply = co_await run(agent, list);
    if (!self) co_return;
    self->currentCheck_();
    // Replaced only after the last check has passed; a run that fails earlier keeps the previous
    // rows.
    self->rows_ = rowsOf(reply);
  } catch (const DevelopmentRunInterrupted&) {
  } catch (const DevelopmentException& error) {
    shown = std::pair(error.message(false), error.message(true));
  } catch (const ProcessStartException&) {
    shown = std::pair(QString::fromUtf8("Could not start ") + name + QLatin1Char('.'),
                      QString::fromUtf8("无法启动 ") + name + QString::fromUtf8("。"));
  } catch (const FileSystemException&) {
    shown = std::pair(QStringLiteral("Could not access plugin files."), QStringLiteral("无法访问插件文件。"));
  } catch (...) {
    // An exception of another kind is held back until the dialog is usable again, then thrown on
    // from the end.
    passOn = std::current_exception();
  }
  // The exception may have come out of an await during which the dialog was destroyed.
  if (self) {
    if (shown) self->error_ = shown;
    // Both flags are cleared before render(), which reads them to enable the controls.
    self->busy_ = false;
    self->locked_ = false;
    self->render();
  }
  if (passOn) std::rethrow_exception(passOn);
}

void DevelopmentPluginsDialog::render() {
  const bool claude = runtime_ == DevelopmentPluginRuntime::claude;
  // The chosen segment is drawn checked, also while a command runs: the segments stay enabled
  // so it is not greyed away; a click then changes nothing (selectRuntime waits for the command).
  codex_->setChecked(!claude);
  claude_->setChecked(claude);
  note_->setText(claude ? t(u"Start a new Claude Code task with /plugin:skill to use an enabled plugin skill. Plugin hooks "
                            u"and MCP servers are off.",
                            u"在新的 Claude Code 任务开头输入 /插件名:技能名，即可使用已启用插件的技能。插件的钩子和 MCP 服务器不会启动。")
                        : t(u"Enabled plugins load automatically in new Codex tasks for this organization.",
                            u"已启用的插件会在当前组织的新 Codex 任务中自动加载。"));
  source_->setEnabled(!busy_);
  add_->setEnabled(!busy_);
  // While busy, only the progress bar shows here. Afterwards it is either the error with its retry
  // button or, if the listing has no rows, the empty note.
  progress_->setVisible(busy_);
  errorLine_->setText(error().value_or(QString()));
  errorLine_->setVisible(!busy_ && error_.has_value());
  retry_->setVisible(!busy_ && error_.has_value());
  empty_->setVisible(!busy_ && !error_ && rows_.isEmpty());
  // Follows locked_ and not busy_, so Close stays usable during a plain listing.
  close_->setEnabled(!locked_);

  // The rows by plugin id: a row and its buttons stay while the listing keeps the plugin.
  QStringList keys;
  // The keys are unique because rowsOf drops repeated ids.
  for (const Row& plugin : rows_) keys.append(plugin.id);
  rowsKeyed_->sync(
      keys, [this](const QString& id) { return makeRow(id); },
      [this, claude](QWidget* row, const QString& id) {
        // Finds the current data by id, since a row that was kept may now describe a changed
        // plugin.
        for (const Row& plugin : rows_) {
          if (plugin.id == id) updateRow(row, plugin, claude);
        }
      });
}

// Sets only what follows from the id; the status, icons and commands change over a row's life and
// are left to updateRow.
QWidget* DevelopmentPluginsDialog::makeRow(const QString& id) {
  auto* row = new QWidget(list_);
  row->setObjectName(QStringLiteral("ai-development-plugin:") + id);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 4, 0, 4);
  auto* texts = new QVBoxLayout;
  auto* name = new QLabel(id, row);
  name->setObjectName(QStringLiteral("ai-development-plugin-id"));
  name->setTextFormat(Qt::PlainText);
  name->setWordWrap(true);
  texts->addWidget(name);
  auto* status = new QLabel(row);
  status->setObjectName(QStringLiteral("ai-development-plugin-status"));
  status->setTextFormat(Qt::PlainText);
  status->setWordWrap(true);
  texts->addWidget(status);
  line->addLayout(texts, 1);
  // The toggle (Claude Code: enable or disable) and the install or uninstall button; each runs
  // the command it is set to show.
  for (const char* key : {"ai-development-plugin-toggle", "ai-development-plugin-install"}) {
    auto* b = new QToolButton(row);
    b->setObjectName(QLatin1String(key));
    connect(b, &QToolButton::clicked, this, [this, b] {
      // Read at the click and not captured when the row is made, because the same button turns
      // from Enable to Disable or from Install to Uninstall.
      const QStringList command = b->property("command").toStringList();
      // A button that has not been given a command yet does nothing.
      if (!busy_ && !command.isEmpty()) refresh(command);
    });
    line->addWidget(b);
  }
  return row;
}

// Finds the widgets by the object names given in makeRow. The results are used without a null
// test, so the names must be changed in both places together.
void DevelopmentPluginsDialog::updateRow(QWidget* row, const Row& plugin, bool claude) {
  row->findChild<QLabel*>(QStringLiteral("ai-development-plugin-status"))
      ->setText(!plugin.installed ? t(u"Available to install", u"可安装")
                : plugin.enabled  ? t(u"Installed and enabled", u"已安装并启用")
                                  : t(u"Installed and disabled", u"已安装，已停用"));
  auto set = [this](QToolButton* b, bool shown, char32_t glyph, const QString& tip, const QStringList& command) {
    b->setVisible(shown);
    // A hidden button keeps its old tip and command; the call that shows it again also replaces
    // them.
    if (!shown) return;
    // An unset property reads as 0, which is none of the glyphs, so the first call sets the icon.
    // Later calls make a new one only when the glyph changes.
    if (b->property("glyph").toUInt() != glyph) {
      b->setProperty("glyph", uint(glyph));
      b->setIcon(AppIcon::icon(glyph));
    }
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setProperty("command", command);
    // render() runs at the start and end of a refresh, so the row buttons are disabled for its
    // duration.
    b->setEnabled(!busy_);
  };
  auto* toggle = row->findChild<QToolButton*>(QStringLiteral("ai-development-plugin-toggle"));
  auto* install = row->findChild<QToolButton*>(QStringLiteral("ai-development-plugin-install"));
  // The toggle appears only for installed plugins of Claude Code. An installed plugin under Codex
  // shows just the uninstall button, whose arguments are: remove --json -- and the id.
  if (plugin.enabled) {
    set(toggle, claude && plugin.installed, kPauseGlyph, t(u"Disable ", u"停用 ") + plugin.id, withId("disable", plugin.id));
  } else {
    set(toggle, claude && plugin.installed, kPlayGlyph, t(u"Enable ", u"启用 ") + plugin.id, withId("enable", plugin.id));
  }
  // This button is shown in both cases and swaps its icon, tip and command with the installed
  // state.
  if (plugin.installed) {
    set(install, true, kDeleteGlyph, t(u"Uninstall ", u"卸载 ") + plugin.id, withId("remove", plugin.id));
  } else {
    set(install, true, kDownloadGlyph, t(u"Install ", u"安装 ") + plugin.id, withId("add", plugin.id));
  }
}

}  // namespace vorlix
