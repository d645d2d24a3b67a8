#include "app/features/developer/developer_page.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/developer/developer_service.h"
#include "app/platform/clipboard.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {
namespace developer_page_detail {

QString compactNumber(qint64 n) {
  if (n >= 1000000 && n % 1000000 == 0) return QString::number(n / 1000000) + QLatin1Char('M');
  if (n >= 1000 && n % 1000 == 0) return QString::number(n / 1000) + QLatin1Char('K');
  return QString::number(n);
}

QString modelTypeLabel(const AppStrings& s, const QString& type) {
  const QString lower = type.toLower();
  if (lower == QLatin1String("image")) return pickText(s, u"Image model", u"图片模型");
  if (lower == QLatin1String("video")) return pickText(s, u"Video model", u"视频模型");
  if (lower == QLatin1String("embedding")) return pickText(s, u"Embedding model", u"向量模型");
  return pickText(s, u"Chat model", u"对话模型");
}

QString cliPackage(const AppConfig& config) {
  const QString host = config.apiBaseUrl().host().toLower();
  const QString prodHost = envProdConfig().apiBaseUrl().host().toLower();
  return !host.isEmpty() && host == prodHost ? QStringLiteral("@vorlix/cli") : QStringLiteral("@vorlix-dev/cli");
}

}  // namespace developer_page_detail

namespace {

using developer_page_detail::compactNumber;
using developer_page_detail::modelTypeLabel;

const QString kTag = QStringLiteral("[developer]");

constexpr char32_t kTerminalGlyph = 0xE181;  // terminal
constexpr char32_t kKeyGlyph = 0xE0FD;       // key
constexpr char32_t kCpuGlyph = 0xE0A9;       // cpu
constexpr char32_t kBookGlyph = 0xE05F;      // book-open
constexpr char32_t kCopyGlyph = 0xE09E;      // copy
constexpr char32_t kRefreshGlyph = 0xE145;   // refresh-cw
constexpr char32_t kShieldGlyph = 0xE1FF;    // shield-check
constexpr char32_t kMonitorGlyph = 0xE11D;   // monitor
constexpr char32_t kInfoGlyph = 0xE0F9;      // info
constexpr char32_t kBoxGlyph = 0xE061;       // box

// The terminal panel keeps its colours in both themes.
const QColor kTerminalBackground(0x10, 0x12, 0x16);
const QColor kTerminalSecondary(0x9C, 0xA3, 0xAF);

struct CliTool {
  const char* key;         // object-name part
  const char16_t* choice;  // the choice label
  const char* word;        // the tool word; null for Vorlix CLI
  const char16_t* name;    // the tool name
};
const CliTool kTools[] = {
    {"vorlix", u"Vorlix CLI", nullptr, nullptr},
    {"claude", u"Claude Code", "claude", u"Claude Code"},
    {"codex", u"Codex", "codex", u"Codex"},
};

// The theme's muted text colour: on-surface at 62 % was under 4.5:1 on white.
QColor muted(const QWidget* w) { return labels::mutedTextColor(themeOf(w).colors); }

using labels::setTextColor;

QLabel* label(const QString& text, QWidget* parent, const TextStyle* style = nullptr, const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  // Model names and commands are shown as typed.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (style) l->setFont(style->font(l->font()));
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

QLabel* mutedLabel(const QString& text, QWidget* parent, const QWidget* themeSource) {
  QLabel* l = label(text, parent);
  setTextColor(l, muted(themeSource));
  return l;
}

QFont monospace(const QFont& base, qreal scale = 1.0) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (base.pixelSize() > 0) {
    font.setPixelSize(qRound(base.pixelSize() * scale));
  } else {
    font.setPointSizeF(base.pointSizeF()* scale);
  }
  return font;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, themeOf(parent).components.divider.color);
  line->setPalette(palette);
  return line;
}

void fillBackground(QWidget* w, const QColor& color) {
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, color);
  w->setPalette(palette);
}

// A command in monospace, selectable, with a copy button; terminal style writes "$ " before it.
// Copying puts the command alone on the clipboard.
QWidget* copyableCommand(const QString& command, bool terminal, Clipboard* clipboard, QWidget* parent) {
  const AppStrings& s = strings(parent);
  const DrevikAppTheme& theme = themeOf(parent);
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("developer-command"));
  box->setProperty("command", command);
  QColor background = terminal ? QColor(255, 255, 255) : theme.colors.surfaceContainerHighest;
  if (terminal) background.setAlphaF(0.06);
  fillBackground(box, background);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 6, 6, 6);
  QLabel* text = label(terminal ? QStringLiteral("$ ") + command : command, box, nullptr,
                       QStringLiteral("developer-command-text"));
  text->setFont(monospace(text->font()));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTextColor(text, terminal ? QColor(Qt::white) : theme.colors.onSurface);
  row->addWidget(text, 1);
  auto* copy = new QToolButton(box);
  copy->setObjectName(QStringLiteral("developer-command-copy"));
  setButtonVariant(copy, ButtonVariant::icon);
  copy->setIcon(AppIcon::icon(kCopyGlyph, terminal ? QColor(Qt::white) : theme.colors.onSurface));
  copy->setToolTip(pickText(s, u"Copy", u"复制"));
  QObject::connect(copy, &QToolButton::clicked, box, [box, command, clipboard] {
    clipboard->setText(command);
    AppToast::show(box, pickText(box, u"Copied", u"已复制"), AppToastTone::success);
  });
  row->addWidget(copy, 0, Qt::AlignVCenter);
  return box;
}

struct Command {
  QString label;
  QString command;
  std::optional<QString> note;
};

// The dark setup terminal: "Vorlix CLI" on top, then "# label", the command and the note.
QWidget* terminalCommands(const QList<Command>& commands, Clipboard* clipboard, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("developer-terminal"));
  fillBackground(panel, kTerminalBackground);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(6);
  QLabel* head = label(QStringLiteral("Vorlix CLI"), panel);
  head->setFont(monospace(head->font()));
  head->setAlignment(Qt::AlignHCenter);
  setTextColor(head, kTerminalSecondary);
  column->addWidget(head);
  for (const Command& command : commands) {
    QLabel* caption = label(QStringLiteral("# ") + command.label, panel);
    caption->setFont(monospace(caption->font()));
    setTextColor(caption, kTerminalSecondary);
    column->addWidget(caption);
    column->addWidget(copyableCommand(command.command, true, clipboard, panel));
    if (command.note) {
      QLabel* note = label(*command.note, panel, nullptr, QStringLiteral("developer-terminal-note"));
      QFont font = note->font();
      font.setPixelSize(12);
      note->setFont(font);
      setTextColor(note, kTerminalSecondary);
      column->addWidget(note);
    }
    column->addSpacing(6);
  }
  return panel;
}

// The number in a small filled circle, the title and the muted subtitle below it.
QWidget* stepHeading(int number, const QString& title, const QString& subtitle, QWidget* parent) {
  const DrevikAppTheme& theme = themeOf(parent);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("developer-step-") + QString::number(number));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* circle = new QLabel(QString::number(number), box);
  circle->setTextFormat(Qt::PlainText);
  circle->setFixedSize(22, 22);
  circle->setAlignment(Qt::AlignCenter);
  circle->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 11px; }")
                            .arg(theme.colors.inverseSurface.name(), theme.colors.onInverseSurface.name()));
  row->addWidget(circle, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(title, box, &theme.text.titleSmall, QStringLiteral("developer-step-title")));
  texts->addWidget(mutedLabel(subtitle, box, parent));
  row->addLayout(texts, 1);
  return box;
}

// A step heading, its copyable command and an optional note with a small icon.
QWidget* actionStep(int number, const QString& title, const QString& subtitle, const QString& command,
                    const std::optional<QString>& note, Clipboard* clipboard, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(stepHeading(number, title, subtitle, box));
  column->addWidget(copyableCommand(command, false, clipboard, box));
  if (note) {
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(box);
    icon->setPixmap(AppIcon::icon(kInfoGlyph, themeOf(parent).colors.primary).pixmap(14, 14));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(mutedLabel(*note, box, parent), 1);
    column->addLayout(row);
  }
  return box;
}

QWidget* protectionPanel(const QString& word, Clipboard* clipboard, QWidget* parent) {
  const AppStrings& s = strings(parent);
  const DrevikAppTheme& theme = themeOf(parent);
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("developer-protection-panel"));
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setStyleSheet(QStringLiteral("#developer-protection-panel { border: 1px solid %1; border-radius: 12px; }")
                           .arg(theme.colors.outlineVariant.name()));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(panel);
  icon->setPixmap(AppIcon::icon(kShieldGlyph, theme.colors.onSurface).pixmap(18, 18));
  head->addWidget(icon);
  head->addWidget(label(pickText(s, u"Your connection is protected", u"连接配置受到保护"), panel, &theme.text.titleSmall), 1);
  column->addLayout(head);
  column->addWidget(mutedLabel(pickText(s, u"Check connection status anytime, or restore the Vorlix connection after local configuration changes.",
                                        u"可随时检查连接状态；如果本地配置发生变化，可恢复 Vorlix 连接。"),
                               panel, parent));
  column->addWidget(copyableCommand(QStringLiteral("vorlix status ") + word, false, clipboard, panel));
  column->addWidget(copyableCommand(QStringLiteral("vorlix restore ") + word, false, clipboard, panel));
  return panel;
}

QWidget* centred(QWidget* child, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(child, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

}  // namespace

// The models section: spinner, error with Retry, or the list; F5 refreshes it.
class DeveloperPage::ModelsSection : public QWidget {
 public:
  ModelsSection(DeveloperPage* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName(QStringLiteral("developer-models-section"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    new RefreshShortcut(this, [page] { return page->refreshModels(); });
    render();
  }

  void render() {
    if (content_) {
      layout()->removeWidget(content_);
      content_->hide();
      content_->deleteLater();
    }
    content_ = build();
    layout()->addWidget(content_);
    content_->show();
  }

 private:
  QWidget* build() {
    const AppStrings& s = strings(this);
    const DrevikAppTheme& theme = themeOf(this);
    const bool finished = page_->modelsState_ == ModelsState::done || page_->modelsState_ == ModelsState::failed;
    if (!finished && !page_->models_) {
      auto* spinner = new ProgressSpinner(28);
      spinner->setObjectName(QStringLiteral("developer-models-loading"));
      return centred(spinner, this);
    }
    if (page_->modelsState_ == ModelsState::failed) {
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("developer-models-error"));
      auto* column = new QVBoxLayout(box);
      auto* icon = new QLabel(box);
      icon->setPixmap(AppIcon::icon(LucideGlyph::info, theme.colors.error).pixmap(32, 32));
      column->addStretch(1);
      column->addWidget(icon, 0, Qt::AlignHCenter);
      QLabel* text = label(pickText(s, u"Could not load available models.", u"无法加载可用模型。"), box, nullptr,
                           QStringLiteral("developer-models-error-text"));
      text->setAlignment(Qt::AlignCenter);
      column->addWidget(text);
      auto* retry = new QPushButton(s.retry, box);
      retry->setObjectName(QStringLiteral("developer-models-retry"));
      setButtonVariant(retry, ButtonVariant::outlined);
      DeveloperPage* page = page_;
      connect(retry, &QPushButton::clicked, this, [page] { launch(page->refreshModels(), kTag); });
      column->addWidget(retry, 0, Qt::AlignHCenter);
      column->addStretch(1);
      return box;
    }
    const QList<DeveloperModelInfo> models = page_->models_.value_or(QList<DeveloperModelInfo>());
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("developer-models-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(20, 16, 20, 24);
    list->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(label(pickText(s, u"Available models", u"可用模型"), body, &theme.text.titleLarge));
    QLabel* count = mutedLabel(s.availableModelsCount(models.size()), body, this);
    count->setObjectName(QStringLiteral("developer-models-count"));
    titles->addWidget(count);
    header->addLayout(titles, 1);
    auto* refresh = new QToolButton(body);
    refresh->setObjectName(QStringLiteral("developer-models-refresh"));
    setButtonVariant(refresh, ButtonVariant::icon);
    refresh->setIcon(AppIcon::icon(kRefreshGlyph, theme.colors.onSurface));
    refresh->setToolTip(s.refresh);
    DeveloperPage* page = page_;
    connect(refresh, &QToolButton::clicked, this, [page] { launch(page->refreshModels(), kTag); });
    header->addWidget(refresh, 0, Qt::AlignTop);
    list->addLayout(header);
    list->addWidget(mutedLabel(pickText(s, u"Models available to the current organization and plan through the Vorlix API.",
                                        u"当前组织和套餐可通过 Vorlix API 使用的模型。"),
                               body, this));
    if (models.isEmpty()) {
      auto* card = new QFrame(body);
      card->setObjectName(QStringLiteral("developer-models-empty"));
      setThemeSurface(card, ThemeSurface::card);
      auto* column = new QVBoxLayout(card);
      column->setContentsMargins(16, 20, 16, 20);
      column->addWidget(label(pickText(s, u"No models found", u"未找到模型"), card));
      list->addWidget(card);
    }
    for (const DeveloperModelInfo& model : models) list->addWidget(modelCard(model, body));
    list->addStretch(1);
    scroll->setWidget(body);
    return scroll;
  }

  QWidget* modelCard(const DeveloperModelInfo& model, QWidget* parent) {
    // The tag's language follows the table in scope, English when there is none.
    const AppStrings& s = strings(this);
    const DrevikAppTheme& theme = themeOf(this);
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("developer-model-") + model.id);
    setThemeSurface(card, ThemeSurface::card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto* icon = new QLabel(card);
    icon->setPixmap(AppIcon::icon(kBoxGlyph, theme.colors.onSurface).pixmap(20, 20));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(label(model.displayName, card, &theme.text.titleMedium, QStringLiteral("developer-model-name")));
    QLabel* id = mutedLabel(model.id, card, this);
    id->setObjectName(QStringLiteral("developer-model-id"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(id);
    auto* tags = new QWidget(card);
    auto* flow = new FlowLayout(tags, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    auto tag = [&](const QString& text) {
      auto* pill = new QLabel(text, tags);
      pill->setObjectName(QStringLiteral("developer-model-tag"));
      pill->setFont(theme.text.labelSmall.font(pill->font()));
      pill->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
                              .arg(theme.colors.surfaceContainerHighest.name()));
      flow->addWidget(pill);
    };
    tag(modelTypeLabel(s, model.modelType));
    if (model.maxTokens > 0) {
      tag(s.isChinese() ? QStringLiteral("上下文 ") + compactNumber(model.maxTokens)
                        : compactNumber(model.maxTokens) + QStringLiteral(" context"));
    }
    column->addWidget(tags);
    row->addLayout(column, 1);
    return card;
  }

  DeveloperPage* page_;
  QPointer<QWidget> content_;
};

DeveloperPage::DeveloperPage(const AppConfig& config, AuthSessionController& session, ApiKeyService& apiKeyService,
                             DeveloperService& developerService, std::function<void()> onOpenDocs,
                             std::function<void()> onLogin, ApiKeysPageFacilities facilities, QWidget* parent)
    : QWidget(parent),
      config_(config),
      session_(session),
      apiKeyService_(apiKeyService),
      developerService_(developerService),
      onOpenDocs_(std::move(onOpenDocs)),
      onLogin_(std::move(onLogin)),
      facilities_(facilities) {
  setObjectName(QStringLiteral("developer-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  auto* bar = new AppBar(QString(), scaffold);
  bar->setObjectName(QStringLiteral("developer-app-bar"));
  bar_ = bar;
  if (onOpenDocs_) {
    auto* docs = new QToolButton(bar);
    docs->setObjectName(QStringLiteral("developer-docs-button"));
    setButtonVariant(docs, ButtonVariant::icon);
    docs_ = docs;
    connect(docs, &QToolButton::clicked, this, [this] {
      if (onOpenDocs_) onOpenDocs_();
    });
    bar->addAction(docs);
  }
  scaffold->setAppBar(bar);

  auto* body = new QWidget(scaffold);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 8, 0, 0);
  column->setSpacing(8);
  QLabel* subtitle = label(QString(), body);
  subtitle->setObjectName(QStringLiteral("developer-subtitle"));
  subtitle_ = subtitle;
  subtitle->setContentsMargins(20, 0, 20, 0);
  column->addWidget(subtitle);
  area_ = new QWidget(body);
  auto* areaLayout = new QVBoxLayout(area_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(area_, 1);
  scaffold->setBody(body);
  buildSection();
  followLook();
  onThemeChange(this, [this](const DrevikAppTheme&) { followLook(); }, "developer-look");
}

void DeveloperPage::followLook() {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  bar_->setTitle(pickText(s, u"Developer Hub", u"开发者站"));
  if (docs_) {
    docs_->setIcon(AppIcon::icon(kBookGlyph, theme.colors.onSurface));
    const QString guide = pickText(s, u"Integration guide", u"集成指南");
    docs_->setToolTip(guide);
    docs_->setAccessibleName(guide);
  }
  subtitle_->setText(pickText(s, u"Use Vorlix from the command line or integrate through the API.",
                              u"通过命令行使用 Vorlix，或将 Vorlix API 集成到你的应用中。"));
  setTextColor(subtitle_, muted(this));
  const QString look = (s.isChinese() ? QStringLiteral("zh") : QStringLiteral("en")) + theme.colors.surface.name() +
                       theme.colors.onSurface.name();
  if (look == look_) return;
  const bool first = look_.isEmpty();
  look_ = look;
  // The section was made with the texts and colours of then; the API keys page follows by itself.
  if (!first && area_ && section_ != Section::apiKeys) buildSection();
}

void DeveloperPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followLook();
}

DeveloperPage::~DeveloperPage() = default;

void DeveloperPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) followLook();
}

QList<QWidget*> DeveloperPage::buildTabs() {
  const AppStrings& s = strings(this);
  struct Entry {
    Section section;
    QString label;
    char32_t icon;
    const char* name;
  };
  const Entry entries[] = {
      {Section::cli, QStringLiteral("CLI"), kTerminalGlyph, "developer-cli-tab"},
      {Section::apiKeys, pickText(s, u"API keys", u"API 密钥"), kKeyGlyph, "developer-api-keys-tab"},
      {Section::models, pickText(s, u"Available models", u"可用模型"), kCpuGlyph, "developer-models-tab"},
  };
  QList<QWidget*> tabs;
  QPointer<DeveloperPage> self(this);
  for (const Entry& entry : entries) {
    const Section section = entry.section;
    auto* tab = new DesktopSectionTab(entry.label, section == section_, [self, section] {
      if (self) self->selectSection(section);
    }, entry.icon);
    tab->setObjectName(QString::fromLatin1(entry.name));
    tabs.append(tab);
  }
  return tabs;
}

void DeveloperPage::selectSection(Section section) {
  if (section == section_) return;
  section_ = section;
  if (section == Section::models) startModelsIfNone();
  // The previous section's content goes; a new one is made (the CLI starts on Vorlix CLI again).
  cliTool_ = 0;
  buildSection();
}

void DeveloperPage::startModelsIfNone() {
  if (modelsState_ == ModelsState::none) launch(refreshModels(), kTag);
}

void DeveloperPage::buildSection() {
  QWidget* next = nullptr;
  modelsSection_ = nullptr;
  switch (section_) {
    case Section::apiKeys: {
      QPointer<DeveloperPage> self(this);
      next = new ApiKeysPage(session_, apiKeyService_, onLogin_,
                             [self]() { return self ? self->buildTabs() : QList<QWidget*>(); }, facilities_, area_);
      break;
    }
    case Section::cli:
      next = new DesktopSectionLayout(buildTabs(), buildCliSection(), QStringLiteral("developer-tabs"), area_);
      break;
    case Section::models: {
      startModelsIfNone();
      auto* models = new ModelsSection(this, nullptr);
      modelsSection_ = models;
      next = new DesktopSectionLayout(buildTabs(), models, QStringLiteral("developer-tabs"), area_);
      break;
    }
  }
  if (current_) {
    area_->layout()->removeWidget(current_);
    current_->hide();
    current_->deleteLater();
  }
  area_->layout()->addWidget(next);
  next->show();
  current_ = next;
}

QWidget* DeveloperPage::buildCliSection() {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  Clipboard* clipboard = facilities_.clipboard ? facilities_.clipboard : &Clipboard::system();
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("developer-cli-section"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(20, 16, 20, 24);
  list->setSpacing(12);
  list->addWidget(label(QStringLiteral("Vorlix CLI"), body, &theme.text.titleLarge));
  list->addWidget(mutedLabel(pickText(s, u"Use the coding models available with your current plan.",
                                      u"在命令行中使用当前套餐可用的编程模型。"),
                             body, this));

  auto* card = new QFrame(body);
  card->setObjectName(QStringLiteral("developer-cli-card"));
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 16, 18, 18);
  column->setSpacing(12);
  auto* pill = new QHBoxLayout;
  auto* pillIcon = new QLabel(card);
  pillIcon->setPixmap(AppIcon::icon(kMonitorGlyph, theme.colors.onSurface).pixmap(12, 12));
  pill->addWidget(pillIcon);
  QLabel* platforms = label(QStringLiteral("macOS · Windows · Linux"), card, &theme.text.labelSmall);
  platforms->setWordWrap(false);
  pill->addWidget(platforms);
  pill->addStretch(1);
  column->addLayout(pill);
  column->addWidget(label(pickText(s, u"Connect your coding tools", u"连接你的编程工具"), card, &theme.text.titleMedium));
  const QString installOnce = pickText(s, u"Install and sign in once to use Vorlix CLI or connect Claude Code and Codex.",
                                       u"安装并登录一次，即可使用 Vorlix CLI，或连接 Claude Code 和 Codex。");
  column->addWidget(mutedLabel(installOnce, card, this));
  column->addWidget(divider(card));
  const QString browserOpens = pickText(s, u"Your browser will open to finish login", u"浏览器将打开，请完成登录");
  column->addWidget(stepHeading(1, pickText(s, u"Complete the common setup", u"完成通用安装与登录"), browserOpens, card));
  const QList<Command> setup = {
      {pickText(s, u"Install", u"安装"), QStringLiteral("npm install -g ") + developer_page_detail::cliPackage(config_),
       std::nullopt},
      {s.loginLabel, QStringLiteral("vorlix login"), browserOpens},
  };
  column->addWidget(terminalCommands(setup, clipboard, card));
  column->addWidget(stepHeading(2, pickText(s, u"Choose your tool", u"选择要使用的工具"), installOnce, card));

  auto* choice = new QWidget(card);
  choice->setObjectName(QStringLiteral("developer-tool-choice"));
  auto* choiceRow = new QHBoxLayout(choice);
  choiceRow->setContentsMargins(0, 0, 0, 0);
  choiceRow->setSpacing(0);
  auto* group = new QButtonGroup(choice);
  group->setExclusive(true);
  for (int i = 0; i < 3; ++i) {
    auto* option = new QPushButton(QString::fromUtf16(kTools[i].choice), choice);
    option->setObjectName(QStringLiteral("developer-") + QString::fromLatin1(kTools[i].key) + QStringLiteral("-tool"));
    option->setCheckable(true);
    option->setChecked(i == cliTool_);
    setButtonVariant(option, ButtonVariant::outlined);
    group->addButton(option, i);
    choiceRow->addWidget(option, 1);
  }
  column->addWidget(choice);
  column->addWidget(divider(card));

  auto* holder = new QWidget(card);
  holder->setObjectName(QStringLiteral("developer-tool-instructions"));
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(buildToolInstructions(holder));
  column->addWidget(holder);
  QPointer<DeveloperPage> self(this);
  connect(group, &QButtonGroup::idClicked, holder, [self, holder](int id) {
    if (!self || id == self->cliTool_) return;
    self->cliTool_ = id;
    QLayout* layout = holder->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
      if (QWidget* old = item->widget()) {
        old->hide();
        old->deleteLater();
      }
      delete item;
    }
    QWidget* next = self->buildToolInstructions(holder);
    layout->addWidget(next);
    // The new instructions fade in over the old place.
    auto* effect = new QGraphicsOpacityEffect(next);
    effect->setOpacity(0);
    next->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", next);
    fade->setDuration(kToolFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QObject::connect(fade, &QPropertyAnimation::finished, next, [next] { next->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  });
  list->addWidget(card);
  list->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

QWidget* DeveloperPage::buildToolInstructions(QWidget* parent) {
  const AppStrings& s = strings(this);
  Clipboard* clipboard = facilities_.clipboard ? facilities_.clipboard : &Clipboard::system();
  const CliTool& tool = kTools[qBound(0, cliTool_, 2)];
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("developer-instructions-") + QString::fromLatin1(tool.key));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  if (!tool.word) {
    column->addWidget(actionStep(3, pickText(s, u"Use Vorlix CLI directly", u"直接使用 Vorlix CLI"),
                                 pickText(s, u"No extra connection is needed. Launch the models in your current plan.",
                                          u"无需额外连接，运行命令即可使用当前套餐内可用的模型。"),
                                 QStringLiteral("vorlix code"), std::nullopt, clipboard, box));
    return box;
  }
  const QString word = QString::fromLatin1(tool.word);
  column->addWidget(actionStep(3, s.connectTool(QString::fromUtf16(tool.name)),
                               pickText(s, u"The command opens a browser so you can finish authorization.",
                                        u"命令会打开浏览器，请在浏览器中完成授权。"),
                               QStringLiteral("vorlix connect ") + word, std::nullopt, clipboard, box));
  const QString applied = pickText(s, u"Your current plan configuration is applied automatically", u"当前套餐模型配置将自动生效");
  column->addWidget(actionStep(4, pickText(s, u"Launch the tool", u"启动工具"), applied, word, applied, clipboard, box));
  column->addWidget(protectionPanel(word, clipboard, box));
  return box;
}

QCoro::Task<void> DeveloperPage::refreshModels() {
  QPointer<DeveloperPage> self(this);
  const int generation = ++modelsGeneration_;
  modelsState_ = ModelsState::pending;
  modelsChanged();
  std::optional<QList<DeveloperModelInfo>> result;
  try {
    result = co_await developerService_.loadModels();
  } catch (const std::exception&) {
    // The section shows the failure; nothing else reads it.
  }
  if (!self || generation != modelsGeneration_) co_return;
  if (result) {
    models_ = std::move(*result);
    modelsState_ = ModelsState::done;
  } else {
    models_.reset();
    modelsState_ = ModelsState::failed;
  }
  modelsChanged();
}

void DeveloperPage::modelsChanged() {
  if (modelsSection_) modelsSection_->render();
}

}  // namespace vorlix
