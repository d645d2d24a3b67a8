#include "app/features/ai_development/development_plugins_dialog.h"

#include <QDir>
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
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {

namespace {

constexpr const char* kTag = "[ai-development-plugins]";
constexpr char32_t kPauseGlyph = 0xE12B;
constexpr char32_t kPlayGlyph = 0xE130;
constexpr char32_t kDeleteGlyph = 0xE0A8;
constexpr char32_t kDownloadGlyph = 0xE0B2;

QStringList withId(const char* action, const QString& id) {
  return {QString::fromLatin1(action), QStringLiteral("--json"), QStringLiteral("--"), id};
}

}  // namespace

DevelopmentPluginsDialog::DevelopmentPluginsDialog(DevelopmentPluginRuntime runtime, Prepare prepare,
                                                   CurrentCheck currentCheck, bool chinese, RunCommand runCommand,
                                                   QWidget* parent)
    : QWidget(parent),
      runtime_(runtime),
      prepare_(std::move(prepare)),
      currentCheck_(std::move(currentCheck)),
      chinese_(chinese),
      runCommand_(std::move(runCommand)) {
  if (!runCommand_) {
    runCommand_ = [](DevelopmentAgent agent, QStringList command) {
      return runDevelopmentPluginCommand(std::move(agent), std::move(command));
    };
  }
  setObjectName(QStringLiteral("ai-development-plugins-dialog"));
  setFixedWidth(440);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 16);
  outer->setSpacing(12);
  auto* title = new QLabel(t(u"AI Development plugins", u"AI 开发插件"), this);
  title->setObjectName(QStringLiteral("ai-development-plugins-title"));
  outer->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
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
  for (QPushButton* segment : {codex_, claude_}) {
    segment->setCheckable(true);
    setButtonVariant(segment, ButtonVariant::outlined);
    segments->addWidget(segment);
  }
  connect(codex_, &QPushButton::clicked, this, [this] { selectRuntime(DevelopmentPluginRuntime::codex); });
  connect(claude_, &QPushButton::clicked, this, [this] { selectRuntime(DevelopmentPluginRuntime::claude); });
  column->addLayout(segments);
  note_ = new QLabel(body);
  note_->setWordWrap(true);
  column->addWidget(note_);
  auto* sourceLabel = new QLabel(t(u"Marketplace source", u"插件市场来源"), body);
  column->addWidget(sourceLabel);
  source_ = new QLineEdit(body);
  source_->setObjectName(QStringLiteral("ai-development-plugins-source"));
  source_->setPlaceholderText(t(u"Folder path or HTTPS Git URL", u"文件夹绝对路径或 HTTPS Git 地址"));
  source_->setToolTip(source_->placeholderText());
  connect(source_, &QLineEdit::returnPressed, this, [this] { addMarketplace(); });
  column->addWidget(source_);
  add_ = new QPushButton(t(u"Add marketplace", u"添加插件市场"), body);
  add_->setObjectName(QStringLiteral("ai-development-plugins-add"));
  setButtonVariant(add_, ButtonVariant::outlined);
  connect(add_, &QPushButton::clicked, this, [this] { addMarketplace(); });
  column->addWidget(add_);
  progress_ = new QProgressBar(body);
  progress_->setObjectName(QStringLiteral("ai-development-plugins-progress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setAccessibleName(t(u"Updating plugins", u"正在更新插件"));
  column->addWidget(progress_);
  errorLine_ = new QLabel(body);
  errorLine_->setObjectName(QStringLiteral("ai-development-plugins-error"));
  errorLine_->setWordWrap(true);
  errorLine_->setStyleSheet(QStringLiteral("color: %1;").arg(themeOf(this).colors.error.name()));
  column->addWidget(errorLine_);
  retry_ = new QPushButton(t(u"Refresh plugins", u"刷新插件"), body);
  retry_->setObjectName(QStringLiteral("ai-development-plugins-refresh"));
  setButtonVariant(retry_, ButtonVariant::text);
  connect(retry_, &QPushButton::clicked, this, [this] { refresh(); });
  column->addWidget(retry_);
  empty_ = new QLabel(t(u"No plugins available yet.", u"暂无可用插件。"), body);
  column->addWidget(empty_);
  list_ = new QWidget(body);
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list_);
  column->addStretch(1);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  close_ = new QPushButton(t(u"Close", u"关闭"), this);
  close_->setObjectName(QStringLiteral("ai-development-plugins-close"));
  setButtonVariant(close_, ButtonVariant::text);
  connect(close_, &QPushButton::clicked, this, [this] {
    if (locked_) return;
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop();
  });
  actions->addWidget(close_);
  outer->addLayout(actions);
  render();
  refresh();
}

DevelopmentPluginsDialog::~DevelopmentPluginsDialog() { token_.cancel(); }

QString DevelopmentPluginsDialog::t(const char16_t* english, const char16_t* chinese) const {
  return QString::fromUtf16(chinese_ ? chinese : english);
}

QString DevelopmentPluginsDialog::runtimeName() const { return developmentPluginRuntimeName(runtime_); }

QList<DevelopmentPluginsDialog::Row> DevelopmentPluginsDialog::rowsOf(const Json& reply) {
  QList<Row> rows;
  QSet<QString> seen;
  for (const char* key : {"installed", "available"}) {
    const Json list = reply.is_object() ? reply.value(key, Json()) : Json();
    if (!list.is_array()) continue;
    for (const Json& plugin : list) {
      if (!plugin.is_object()) continue;
      Json idValue = plugin.value("pluginId", Json());
      if (!idValue.is_string()) idValue = plugin.value("id", Json());
      if (!idValue.is_string()) continue;
      const QString id = jsonToQString(idValue);
      if (id.isEmpty() || seen.contains(id)) continue;
      seen.insert(id);
      rows.append(Row{id, QLatin1String(key) == QLatin1String("installed"), plugin.value("enabled", Json()) == Json(true)});
    }
  }
  return rows;
}

void DevelopmentPluginsDialog::selectRuntime(DevelopmentPluginRuntime runtime) {
  if (busy_ || runtime == runtime_) {
    render();
    return;
  }
  runtime_ = runtime;
  agent_.reset();
  rows_.clear();
  source_->clear();
  refresh();
}

void DevelopmentPluginsDialog::addMarketplace() {
  if (busy_) return;
  const QString source = source_->text().trimmed();
  const QUrl url(source, QUrl::StrictMode);
  const bool https = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                     url.userInfo().isEmpty();
  if (!https && !QDir::isAbsolutePath(source)) {
    error_ = t(u"Enter an absolute folder path or an HTTPS Git URL.", u"请输入文件夹的绝对路径或 HTTPS Git 地址。");
    render();
    return;
  }
  refresh(QStringList{QStringLiteral("marketplace"), QStringLiteral("add"), QStringLiteral("--json"), QStringLiteral("--"),
                      source});
}

void DevelopmentPluginsDialog::refresh(std::optional<QStringList> command) {
  launch(refreshSteps(QPointer<DevelopmentPluginsDialog>(this), std::move(command)), QString::fromLatin1(kTag));
}

QCoro::Task<void> DevelopmentPluginsDialog::refreshSteps(QPointer<DevelopmentPluginsDialog> self,
                                                         std::optional<QStringList> command) {
  self->busy_ = true;
  self->locked_ = command.has_value();
  self->error_.reset();
  self->render();
  const QString name = self->runtimeName();
  std::exception_ptr passOn;
  std::optional<QString> shown;
  try {
    self->currentCheck_();
    if (!self->agent_) {
      DevelopmentAgent agent = co_await self->prepare_(self->runtime_, self->token_);
      if (!self) co_return;
      self->agent_ = std::move(agent);
    }
    self->currentCheck_();
    if (command) {
      RunCommand run = self->runCommand_;
      DevelopmentAgent agent = *self->agent_;
      co_await run(agent, *command);
      if (!self) co_return;
      if (command->value(0) == QLatin1String("marketplace")) self->source_->clear();
      self->currentCheck_();
    }
    RunCommand run = self->runCommand_;
    DevelopmentAgent agent = *self->agent_;
    const QStringList list{QString::fromUtf8("list"), QString::fromUtf8("--available"), QString::fromUtf8("--json")};
    const Json reply = co_await run(agent, list);
    if (!self) co_return;
    self->currentCheck_();
    self->rows_ = rowsOf(reply);
  } catch (const DevelopmentRunInterrupted&) {
  } catch (const DevelopmentException& error) {
    shown = error.message(self ? self->chinese_ : false);
  } catch (const ProcessStartException&) {
    shown = self ? (self->chinese_ ? QString::fromUtf8("无法启动 ") + name + QString::fromUtf8("。")
                                   : QString::fromUtf8("Could not start ") + name + QLatin1Char('.'))
                 : QString();
  } catch (const FileSystemException&) {
    shown = self ? self->t(u"Could not access plugin files.", u"无法访问插件文件。") : QString();
  } catch (...) {
    passOn = std::current_exception();
  }
  if (self) {
    if (shown) self->error_ = shown;
    self->busy_ = false;
    self->locked_ = false;
    self->render();
  }
  if (passOn) std::rethrow_exception(passOn);
}

void DevelopmentPluginsDialog::render() {
  const bool claude = runtime_ == DevelopmentPluginRuntime::claude;
  codex_->setChecked(!claude);
  claude_->setChecked(claude);
  // The segments stay enabled, so the chosen one is drawn chosen while a command runs; a
  // click then changes nothing (selectRuntime waits for the command).
  note_->setText(claude ? t(u"Start a new Claude Code task with /plugin:skill to use an enabled plugin skill. Plugin hooks "
                            u"and MCP servers are off.",
                            u"在新的 Claude Code 任务开头输入 /插件名:技能名，即可使用已启用插件的技能。插件的钩子和 MCP 服务器不会启动。")
                        : t(u"Enabled plugins load automatically in new Codex tasks for this organization.",
                            u"已启用的插件会在当前组织的新 Codex 任务中自动加载。"));
  source_->setEnabled(!busy_);
  add_->setEnabled(!busy_);
  progress_->setVisible(busy_);
  errorLine_->setText(error_.value_or(QString()));
  errorLine_->setVisible(!busy_ && error_.has_value());
  retry_->setVisible(!busy_ && error_.has_value());
  empty_->setVisible(!busy_ && !error_ && rows_.isEmpty());
  close_->setEnabled(!locked_);

  while (QLayoutItem* item = listColumn_->takeAt(0)) {
    // A row's own button may be what started this: it goes after the click has returned.
    if (item->widget()) {
      item->widget()->hide();
      item->widget()->deleteLater();
    }
    delete item;
  }
  for (const Row& plugin : rows_) {
    auto* row = new QWidget(list_);
    row->setObjectName(QStringLiteral("ai-development-plugin:") + plugin.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel(plugin.id, row));
    const QString status = !plugin.installed ? t(u"Available to install", u"可安装")
                           : plugin.enabled  ? t(u"Installed and enabled", u"已安装并启用")
                                             : t(u"Installed and disabled", u"已安装，已停用");
    auto* statusLabel = new QLabel(status, row);
    statusLabel->setObjectName(QStringLiteral("ai-development-plugin-status"));
    texts->addWidget(statusLabel);
    line->addLayout(texts, 1);
    auto button = [&](char32_t glyph, QString tip, QStringList command) {
      auto* b = new QToolButton(row);
      b->setIcon(AppIcon::icon(glyph));
      b->setToolTip(tip);
      b->setAccessibleName(tip);
      b->setEnabled(!busy_);
      connect(b, &QToolButton::clicked, this, [this, command] {
        if (!busy_) refresh(command);
      });
      line->addWidget(b);
    };
    if (claude && plugin.installed) {
      if (plugin.enabled) {
        button(kPauseGlyph, t(u"Disable ", u"停用 ") + plugin.id, withId("disable", plugin.id));
      } else {
        button(kPlayGlyph, t(u"Enable ", u"启用 ") + plugin.id, withId("enable", plugin.id));
      }
    }
    if (plugin.installed) {
      button(kDeleteGlyph, t(u"Uninstall ", u"卸载 ") + plugin.id, withId("remove", plugin.id));
    } else {
      button(kDownloadGlyph, t(u"Install ", u"安装 ") + plugin.id, withId("add", plugin.id));
    }
    listColumn_->addWidget(row);
  }
}

}  // namespace vorlix
