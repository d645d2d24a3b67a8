/*
 * Builds the developer page: three tabs for command-line setup, API keys and available models,
 * over one stack of sections. A section is created when first entered and then kept, so entering
 * it again only refreshes or resets it. Language and theme are not fixed at creation; widgets
 * register functions that write their texts and colours, and the page runs them again when its
 * look changes. Models are loaded by a coroutine that stores state on the page and asks the models
 * section, if it exists, to redraw from that state.
 */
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
#include <QHash>
#include <QScrollArea>
#include <QStackedWidget>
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
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {
namespace developer_page_detail {

// Shortens exact multiples only, so no digits are lost: 128000 gives "128K", 2000000 gives "2M",
// 1500000 gives "1500K" and 131072 stays as it is. Millions are tested first, or 2000000 would
// read "2000K".
QString compactNumber(qint64 n) {
  if (n >= 1000000 && n % 1000000 == 0) return QString::number(n / 1000000) + QLatin1Char('M');
  if (n >= 1000 && n % 1000 == 0) return QString::number(n / 1000) + QLatin1Char('K');
  return QString::number(n);
}

// Case is ignored, and a type not listed is shown as a chat model, in line with the "chat" default
// of DeveloperModelInfo.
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
  // The package follows the configured API host, compared with the production host in lower case.
  // The test for an empty host matters because two empty hosts would otherwise count as equal and
  // select the production package.
  return !host.isEmpty() && host == prodHost ? QStringLiteral("@vorlix/cli") : QStringLiteral("@vorlix-dev/cli");
}

}  // namespace developer_page_detail

// What a section's widgets took from the language and theme, kept to be applied again: a
// switch sets texts and colours on the widgets there are, so nothing a person holds goes.
class DeveloperLook {
 public:
  using Apply = std::function<void(const AppStrings&, const DrevikAppTheme&)>;

  // The source is kept as a plain pointer and is asked for language and theme on each run. The
  // registered functions hold it too, so it has to outlive their owners; the page passes itself
  // and is their ancestor.
  explicit DeveloperLook(const QWidget* source) : source_(source) {}

  // Applies at once in the look in force, and again on every later apply() while owner lives.
  // The owner's own theme hook runs it too: a style sheet polishing the widget again (a move,
  // a switch while it is hidden) puts back the palette it had first.
  void add(QWidget* owner, Apply apply) {
    // The list and the owner's theme hook run the same function object; shared ownership keeps it
    // alive for whichever of the two lasts longer.
    auto shared = std::make_shared<Apply>(std::move(apply));
    hooks_.append({QPointer<QWidget>(owner), shared});
    const QWidget* source = source_;
    onThemeChange(owner, [shared, source](const DrevikAppTheme& theme) { (*shared)(strings(source), theme); });
  }

  void apply() {
    const AppStrings& s = strings(source_);
    const DrevikAppTheme& theme = themeOf(source_);
    // Entries of deleted widgets are dropped first, since their functions hold plain pointers to
    // those widgets. The test inside the loop covers an owner that an earlier function of the same
    // pass has deleted.
    hooks_.removeIf([](const auto& hook) { return hook.first.isNull(); });
    for (const auto& [owner, apply] : hooks_) {
      // A function run here must not call add(): appending to the list could invalidate the loop
      // that is walking it.
      if (owner) (*apply)(s, theme);
    }
  }

 private:
  const QWidget* source_;
  QList<std::pair<QPointer<QWidget>, std::shared_ptr<Apply>>> hooks_;
};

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
// The row index identifies a tool throughout the page: it is the button id in the group, the
// position in toolBoxes_ and the value of cliTool_. The loops over tools and the bound in
// buildToolInstructions() count on three rows, and entering the section again selects row 0.
const CliTool kTools[] = {
    {"vorlix", u"Vorlix CLI", nullptr, nullptr},
    {"claude", u"Claude Code", "claude", u"Claude Code"},
    {"codex", u"Codex", "codex", u"Codex"},
};

// A text in the language in force, read again on each switch.
using Text = std::function<QString(const AppStrings&)>;

// The lambda keeps the two pointers and not copies of the texts, so the arguments must be literals
// or live as long as the function does.
Text both(const char16_t* english, const char16_t* chinese) {
  return [english, chinese](const AppStrings& s) { return pickText(s, english, chinese); };
}

Text same(const QString& text) {
  return [text](const AppStrings&) { return text; };
}

// A text style of the theme, taken again on each switch.
using Style = TextStyle TextStyles::*;

// The theme's muted text colour: on-surface at 62 % was under 4.5:1 on white.
QColor muted(const DrevikAppTheme& theme) { return labels::mutedTextColor(theme.colors); }

using labels::setTextColor;

QLabel* label(const QString& text, QWidget* parent, const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  // Model names and commands are shown as typed.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

// A label whose text, style and (when muted) colour follow the look; otherwise it keeps the
// window's text colour. Without `text` its owner sets the text.
QLabel* liveLabel(DeveloperLook& look, Text text, QWidget* parent, Style style = nullptr, bool isMuted = false,
                  const QString& name = {}) {
  QLabel* l = label(QString(), parent, name);
  look.add(l, [l, text = std::move(text), style, isMuted](const AppStrings& s, const DrevikAppTheme& theme) {
    // An empty function leaves the text alone. The model count uses this: render() writes it,
    // while font and colour still follow the look.
    if (text) {
      const QString value = text(s);
      if (l->text() != value) l->setText(value);
    }
    // Starting from the label's own font lets the theme style be laid over it; a null style leaves
    // the font untouched.
    if (style) l->setFont((theme.text.*style).font(l->font()));
    if (isMuted) setTextColor(l, muted(theme));
  });
  return l;
}

QFont monospace(const QFont& base, qreal scale = 1.0) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A QFont has its size in pixels or in points, and pixelSize() is -1 in the second case. Copying
  // the unit that is set keeps the monospace text at the size of its base.
  if (base.pixelSize() > 0) {
    font.setPixelSize(qRound(base.pixelSize() * scale));
  } else {
    font.setPointSizeF(base.pointSizeF()* scale);
  }
  return font;
}

void fillBackground(QWidget* w, const QColor& color) {
  // A child widget does not paint its Window colour by default; without this flag the palette
  // change below would not show.
  w->setAutoFillBackground(true);
  QPalette palette = w->palette();
  palette.setColor(QPalette::Window, color);
  w->setPalette(palette);
}

QFrame* divider(DeveloperLook& look, QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFixedHeight(1);
  // The line is a one-pixel widget filled with the divider colour, so it has to be filled again
  // when the theme changes.
  look.add(line, [line](const AppStrings&, const DrevikAppTheme& theme) {
    fillBackground(line, theme.components.divider.color);
  });
  return line;
}

// An icon label drawn in a role of the theme, drawn again on a switch.
QLabel* liveIcon(DeveloperLook& look, char32_t glyph, labels::ColorRole role, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  look.add(icon, [icon, glyph, role, size](const AppStrings&, const DrevikAppTheme& theme) {
    // The colour is drawn into the pixmap, so a theme switch needs a new pixmap; a palette change
    // alone would not recolour it.
    icon->setPixmap(AppIcon::icon(glyph, theme.colors.*role).pixmap(size, size));
  });
  return icon;
}

// A command in monospace, selectable, with a copy button; terminal style writes "$ " before it.
// Copying puts the command alone on the clipboard.
QWidget* copyableCommand(DeveloperLook& look, const QString& command, bool terminal, Clipboard* clipboard,
                         QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QStringLiteral("developer-command"));
  // The property holds the bare command, while the label may show it with "$ " in front.
  box->setProperty("command", command);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 6, 6, 6);
  QLabel* text = label(terminal ? QStringLiteral("$ ") + command : command, box, QStringLiteral("developer-command-text"));
  text->setFont(monospace(text->font()));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  row->addWidget(text, 1);
  auto* copy = new QToolButton(box);
  copy->setObjectName(QStringLiteral("developer-command-copy"));
  setButtonVariant(copy, ButtonVariant::icon);
  // The command is captured by value, but the clipboard as a plain pointer that must outlive this
  // box. The box is the context object, so the connection ends with it, and the toast text is
  // chosen at the click, in the language then in force.
  QObject::connect(copy, &QToolButton::clicked, box, [box, command, clipboard] {
    clipboard->setText(command);
    AppToast::show(box, pickText(box, u"Copied", u"已复制"), AppToastTone::success);
  });
  row->addWidget(copy, 0, Qt::AlignVCenter);
  look.add(box, [box, text, copy, terminal](const AppStrings& s, const DrevikAppTheme& theme) {
    // In the terminal the box is white at 6 % opacity, which lightens the panel beneath it
    // slightly, with white text; neither depends on the theme. Outside the terminal both colours
    // are theme roles.
    QColor background = terminal ? QColor(255, 255, 255) : theme.colors.surfaceContainerHighest;
    if (terminal) background.setAlphaF(0.06);
    fillBackground(box, background);
    const QColor ink = terminal ? QColor(Qt::white) : theme.colors.onSurface;
    setTextColor(text, ink);
    copy->setIcon(AppIcon::icon(kCopyGlyph, ink));
    const QString tip = pickText(s, u"Copy", u"复制");
    copy->setToolTip(tip);
    // The button shows just an icon, so this name is what assistive tools can read out for it.
    copy->setAccessibleName(tip);
  });
  return box;
}

struct Command {
  Text label;
  QString command;
  // Empty when the command has no note; no label is made then.
  std::optional<Text> note;
};

// The dark setup terminal: "Vorlix CLI" on top, then "# label", the command and the note.
QWidget* terminalCommands(DeveloperLook& look, const QList<Command>& commands, Clipboard* clipboard, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("developer-terminal"));
  // The panel's colours are fixed and set once here; only the texts below go through the look,
  // since they depend on the language.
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
    QLabel* caption = label(QString(), panel);
    caption->setFont(monospace(caption->font()));
    setTextColor(caption, kTerminalSecondary);
    // The text function is copied into the lambda because `command` refers to an entry of the
    // caller's list, which may be gone by the next language switch.
    look.add(caption, [caption, text = command.label](const AppStrings& s, const DrevikAppTheme&) {
      caption->setText(QStringLiteral("# ") + text(s));
    });
    column->addWidget(caption);
    column->addWidget(copyableCommand(look, command.command, true, clipboard, panel));
    if (command.note) {
      QLabel* note = label(QString(), panel, QStringLiteral("developer-terminal-note"));
      QFont font = note->font();
      font.setPixelSize(12);
      note->setFont(font);
      setTextColor(note, kTerminalSecondary);
      look.add(note, [note, text = *command.note](const AppStrings& s, const DrevikAppTheme&) { note->setText(text(s)); });
      column->addWidget(note);
    }
    column->addSpacing(6);
  }
  return panel;
}

// The number in a small filled circle, the title and the muted subtitle below it.
QWidget* stepHeading(DeveloperLook& look, int number, Text title, Text subtitle, QWidget* parent) {
  auto* box = new QWidget(parent);
  // The number is part of the object name: step 3 is "developer-step-3". Tools share numbers, so a
  // lookup by this name has to start from one tool's box.
  box->setObjectName(QStringLiteral("developer-step-") + QString::number(number));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* circle = new QLabel(QString::number(number), box);
  circle->setTextFormat(Qt::PlainText);
  circle->setFixedSize(22, 22);
  circle->setAlignment(Qt::AlignCenter);
  look.add(circle, [circle](const AppStrings&, const DrevikAppTheme& theme) {
    // The radius of 11 is half of the fixed 22-pixel side, which turns the square label into a
    // circle; the two numbers have to change together.
    const QString sheet = QStringLiteral("QLabel { background: %1; color: %2; border-radius: 11px; }")
                              .arg(theme.colors.inverseSurface.name(), theme.colors.onInverseSurface.name());
    // Setting a style sheet polishes the widget again, and polishing can lead back into this
    // function, so an unchanged sheet is not set a second time.
    if (circle->styleSheet() != sheet) circle->setStyleSheet(sheet);
  });
  row->addWidget(circle, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(liveLabel(look, std::move(title), box, &TextStyles::titleSmall, false,
                             QStringLiteral("developer-step-title")));
  texts->addWidget(liveLabel(look, std::move(subtitle), box, nullptr, true));
  row->addLayout(texts, 1);
  return box;
}

// A step heading, its copyable command and an optional note with a small icon.
QWidget* actionStep(DeveloperLook& look, int number, Text title, Text subtitle, const QString& command,
                    const std::optional<Text>& note, Clipboard* clipboard, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(stepHeading(look, number, std::move(title), std::move(subtitle), box));
  column->addWidget(copyableCommand(look, command, false, clipboard, box));
  // The note gets a row of its own under the command; the icon stays at the top when the text
  // wraps over several lines.
  if (note) {
    auto* row = new QHBoxLayout;
    row->addWidget(liveIcon(look, kInfoGlyph, &ColorRoles::primary, 14, box), 0, Qt::AlignTop);
    row->addWidget(liveLabel(look, *note, box, nullptr, true), 1);
    column->addLayout(row);
  }
  return box;
}

// The tool word completes both commands: for "codex" they are "vorlix status codex" and "vorlix
// restore codex".
QWidget* protectionPanel(DeveloperLook& look, const QString& word, Clipboard* clipboard, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("developer-protection-panel"));
  panel->setFrameShape(QFrame::StyledPanel);
  look.add(panel, [panel](const AppStrings&, const DrevikAppTheme& theme) {
    // The rule names the panel by its object name. A plain QFrame rule would also draw the border
    // around the command boxes inside, which are frames too.
    const QString sheet = QStringLiteral("#developer-protection-panel { border: 1px solid %1; border-radius: 12px; }")
                              .arg(theme.colors.outlineVariant.name());
    if (panel->styleSheet() != sheet) panel->setStyleSheet(sheet);
  });
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->addWidget(liveIcon(look, kShieldGlyph, &ColorRoles::onSurface, 18, panel));
  head->addWidget(liveLabel(look, both(u"Your connection is protected", u"连接配置受到保护"), panel, &TextStyles::titleSmall), 1);
  column->addLayout(head);
  column->addWidget(liveLabel(look,
                              both(u"Check connection status anytime, or restore the Vorlix connection after local configuration changes.",
                                   u"可随时检查连接状态；如果本地配置发生变化，可恢复 Vorlix 连接。"),
                              panel, nullptr, true));
  column->addWidget(copyableCommand(look, QStringLiteral("vorlix status ") + word, false, clipboard, panel));
  column->addWidget(copyableCommand(look, QStringLiteral("vorlix restore ") + word, false, clipboard, panel));
  return panel;
}

// Equal stretches above and below hold the child in the middle. Adding it to the layout also makes
// the box its parent, so a child made without one is owned from here on.
QWidget* centred(QWidget* child, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->addStretch(1);
  column->addWidget(child, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

}  // namespace

// The models section: spinner, error with Retry, or the list; F5 refreshes it. Its three
// states are made once and the one in force shown; the list keeps a card per model id.
class DeveloperPage::ModelsSection : public QWidget {
 public:
  // The order counts: build() adds to the layout installed here, and render() writes to the
  // widgets that build() creates. The page's state may already be pending at this point, and
  // render() picks it up.
  ModelsSection(DeveloperPage* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName(QStringLiteral("developer-models-section"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    new RefreshShortcut(this, [page] { return page->refreshModels(); });
    build();
    render();
  }

  // Derives the visible widget from the page's state alone, so it can be called at any time after
  // build(). Before a first result the spinner shows; a refresh with models at hand keeps the old
  // list on screen; a failure shows the error. As a failure also clears the models, a retry shows
  // the spinner again.
  void render() {
    const AppStrings& s = strings(page_);
    const bool finished = page_->modelsState_ == ModelsState::done || page_->modelsState_ == ModelsState::failed;
    const bool loading = !finished && !page_->models_;
    const bool failed = !loading && page_->modelsState_ == ModelsState::failed;
    loading_->setVisible(loading);
    error_->setVisible(failed);
    list_->setVisible(!loading && !failed);
    // The list widgets are not touched in these two states; they keep their last content and are
    // brought up to date by the next successful load.
    if (loading || failed) return;
    const QList<DeveloperModelInfo> models = page_->models_.value_or(QList<DeveloperModelInfo>());
    const QString count = s.availableModelsCount(models.size());
    if (count_->text() != count) count_->setText(count);
    empty_->setVisible(models.isEmpty());
    QStringList keys;
    QHash<QString, DeveloperModelInfo> byKey;
    for (const DeveloperModelInfo& model : models) {
      // Cards are keyed by id, so of two models with the same id the first one is kept. The count
      // above still covers the whole list.
      if (byKey.contains(model.id)) continue;
      keys.append(model.id);
      byKey.insert(model.id, model);
    }
    // A card from modelCard() has empty texts; updateCard() is what fills them, for a new card as
    // well as for one that is kept. Keeping cards by key means a refresh does not rebuild those
    // whose model is still there.
    cards_->sync(
        keys, [&](const QString& key) { return modelCard(byKey.value(key)); },
        [&](QWidget* card, const QString& key) { updateCard(card, byKey.value(key)); });
  }

 private:
  void build() {
    DeveloperLook& look = *page_->look_;
    // The spinner is made without a parent; centred() puts it into a layout and thereby gives it
    // one.
    auto* spinner = new ProgressSpinner(28);
    spinner->setObjectName(QStringLiteral("developer-models-loading"));
    loading_ = centred(spinner, this);
    layout()->addWidget(loading_);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("developer-models-error"));
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    column->addWidget(liveIcon(look, LucideGlyph::info, &ColorRoles::error, 32, box), 0, Qt::AlignHCenter);
    QLabel* text = liveLabel(look, both(u"Could not load available models.", u"无法加载可用模型。"), box, nullptr, false,
                             QStringLiteral("developer-models-error-text"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* retry = new QPushButton(box);
    retry->setObjectName(QStringLiteral("developer-models-retry"));
    setButtonVariant(retry, ButtonVariant::outlined);
    look.add(retry, [retry](const AppStrings& s, const DrevikAppTheme&) { labels::setPlainText(retry, s.retry); });
    // A local copy lets the click handlers capture the page itself. The section is their context
    // object, so they are disconnected when it goes.
    DeveloperPage* page = page_;
    connect(retry, &QPushButton::clicked, this, [page] { launch(page->refreshModels(), kTag); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    error_ = box;
    layout()->addWidget(error_);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("developer-models-list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is permanently there keeps the width for the cards the same whether or not the
    // list overflows, so texts do not wrap anew when models arrive.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll);
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(20, 16, 20, 24);
    list->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(liveLabel(look, both(u"Available models", u"可用模型"), body, &TextStyles::titleLarge));
    // No text function is passed: the number comes from the loaded models, and render() sets it.
    count_ = liveLabel(look, nullptr, body, nullptr, true, QStringLiteral("developer-models-count"));
    titles->addWidget(count_);
    header->addLayout(titles, 1);
    auto* refresh = new QToolButton(body);
    refresh->setObjectName(QStringLiteral("developer-models-refresh"));
    setButtonVariant(refresh, ButtonVariant::icon);
    look.add(refresh, [refresh](const AppStrings& s, const DrevikAppTheme& theme) {
      refresh->setIcon(AppIcon::icon(kRefreshGlyph, theme.colors.onSurface));
      refresh->setToolTip(s.refresh);
      refresh->setAccessibleName(s.refresh);
    });
    connect(refresh, &QToolButton::clicked, this, [page] { launch(page->refreshModels(), kTag); });
    header->addWidget(refresh, 0, Qt::AlignTop);
    list->addLayout(header);
    list->addWidget(liveLabel(look,
                              both(u"Models available to the current organization and plan through the Vorlix API.",
                                   u"当前组织和套餐可通过 Vorlix API 使用的模型。"),
                              body, nullptr, true));
    // The empty card stands inside the scrolled list under the header, so the refresh button stays
    // within reach when there are no models.
    auto* card = new QFrame(body);
    card->setObjectName(QStringLiteral("developer-models-empty"));
    setThemeSurface(card, ThemeSurface::card);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 20, 16, 20);
    cardColumn->addWidget(liveLabel(look, both(u"No models found", u"未找到模型"), card));
    list->addWidget(card);
    empty_ = card;
    // The cards get a box and a layout of their own, so the rows that KeyedRows manages do not mix
    // with the header, the intro and the empty card.
    cardsBox_ = new QWidget(body);
    auto* cards = new QVBoxLayout(cardsBox_);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(12);
    cards_ = new KeyedRows(cards, 0, cardsBox_);
    list->addWidget(cardsBox_);
    list->addStretch(1);
    scroll->setWidget(body);
    list_ = scroll;
    layout()->addWidget(list_);
  }

  // Builds the frame of a card without its texts. The theme functions hang on the card's own
  // widgets and not on the page's look, so a removed card leaves no entry behind in that list. The
  // object names given here are what updateCard() searches for, and it uses the results without a
  // null test, so names must be changed in both places.
  QWidget* modelCard(const DeveloperModelInfo& model) {
    auto* card = new QFrame(cardsBox_);
    card->setObjectName(QStringLiteral("developer-model-") + model.id);
    setThemeSurface(card, ThemeSurface::card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(labels::glyphLabel(kBoxGlyph, &ColorRoles::onSurface, 20), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    QLabel* name = label(QString(), card, QStringLiteral("developer-model-name"));
    onThemeChange(name, [name](const DrevikAppTheme& theme) { name->setFont(theme.text.titleMedium.font(name->font())); });
    column->addWidget(name);
    QLabel* id = label(QString(), card, QStringLiteral("developer-model-id"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    onThemeChange(id, [id](const DrevikAppTheme& theme) { setTextColor(id, muted(theme)); });
    column->addWidget(id);
    auto* tags = new QWidget(card);
    auto* flow = new FlowLayout(tags, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // The type tag, then the context tag when the model has a token limit.
    for (int i = 0; i < 2; ++i) {
      // Both pills are made for each card, even without a token limit, because updateCard()
      // addresses them as 0 and 1 and hides the second when it is not needed.
      auto* pill = new QLabel(tags);
      pill->setTextFormat(Qt::PlainText);
      pill->setObjectName(QStringLiteral("developer-model-tag"));
      onThemeChange(pill, [pill](const DrevikAppTheme& theme) { pill->setFont(theme.text.labelSmall.font(pill->font())); });
      setThemedStyleSheet(pill, [](const DrevikAppTheme& theme) {
        return QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 2px 8px; }")
            .arg(theme.colors.surfaceContainerHighest.name());
      });
      flow->addWidget(pill);
    }
    column->addWidget(tags);
    row->addLayout(column, 1);
    return card;
  }

  // Texts in the language in force (the colours follow by themselves): a switch re-renders the
  // kept cards.
  void updateCard(QWidget* card, const DeveloperModelInfo& model) {
    const AppStrings& s = strings(page_);
    auto* name = card->findChild<QLabel*>(QStringLiteral("developer-model-name"));
    if (name->text() != model.displayName) name->setText(model.displayName);
    auto* id = card->findChild<QLabel*>(QStringLiteral("developer-model-id"));
    if (id->text() != model.id) id->setText(model.id);
    // Relies on the pills coming back in the order they were made: type first, context second.
    const QList<QLabel*> tags = card->findChildren<QLabel*>(QStringLiteral("developer-model-tag"));
    const QString type = modelTypeLabel(s, model.modelType);
    if (tags[0]->text() != type) tags[0]->setText(type);
    tags[1]->setVisible(model.maxTokens > 0);
    // A limit of 128000 reads "128K context" in English and "上下文 128K" in Chinese. With 0 the pill
    // is hidden and its old text does not matter.
    if (model.maxTokens > 0) {
      const QString context = s.isChinese() ? QStringLiteral("上下文 ") + compactNumber(model.maxTokens)
                                            : compactNumber(model.maxTokens) + QStringLiteral(" context");
      if (tags[1]->text() != context) tags[1]->setText(context);
    }
  }

  DeveloperPage* page_;
  // After render() one of loading_, error_ and list_ is visible and the other two are hidden.
  QWidget* loading_ = nullptr;
  QWidget* error_ = nullptr;
  QWidget* list_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* cardsBox_ = nullptr;
  KeyedRows* cards_ = nullptr;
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
      facilities_(facilities),
      look_(std::make_unique<DeveloperLook>(this)) {
  // Widgets are made first without texts, then followLook() writes them and enterSection() builds
  // the section in force. Both use the bar, subtitle, tabs and stack, so they have to come after
  // these exist. The session and the two services are kept as references and must outlive the
  // page.
  setObjectName(QStringLiteral("developer-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  auto* bar = new AppBar(QString(), scaffold);
  bar->setObjectName(QStringLiteral("developer-app-bar"));
  bar_ = bar;
  // Without a callback there is no button and docs_ stays null, which followLook() tests before it
  // sets icon and tooltip.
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
  onThemeChange(subtitle, [subtitle](const DrevikAppTheme& theme) { setTextColor(subtitle, muted(theme)); });
  column->addWidget(subtitle);

  // One tab column and one stack for the page's life: a section is made on its first entry
  // and kept, so switching moves nothing a person holds.
  stack_ = new QStackedWidget(body);
  stack_->setObjectName(QStringLiteral("developer-sections"));
  // An empty holder for now: the API keys page puts its own tabs into it through placeTabsIn(),
  // and enterSection() shows it for that section alone.
  keyTabs_ = new QWidget;
  keyTabs_->setObjectName(QStringLiteral("developer-api-key-tabs"));
  auto* keyTabsLayout = new QVBoxLayout(keyTabs_);
  keyTabsLayout->setContentsMargins(0, 0, 0, 0);
  keyTabsLayout->setSpacing(2);
  keyTabs_->hide();
  // The three arrays are read with one index, so a section, its object name and its icon must
  // stand at the same position, and the loop below counts on three entries.
  const Section sections[] = {Section::cli, Section::apiKeys, Section::models};
  const char* names[] = {"developer-cli-tab", "developer-api-keys-tab", "developer-models-tab"};
  const char32_t icons[] = {kTerminalGlyph, kKeyGlyph, kCpuGlyph};
  QList<QWidget*> tabs;
  for (int i = 0; i < 3; ++i) {
    const Section section = sections[i];
    // The label is empty here and is set by followLook(). The section is captured by value, since
    // the loop variable is gone when the tab is clicked.
    auto* tab = new DesktopSectionTab(QString(), section == section_, [this, section] { selectSection(section); }, icons[i]);
    tab->setObjectName(QString::fromLatin1(names[i]));
    tabs_.append({section, tab});
    tabs.append(tab);
  }
  // The API keys page's status tabs go below the section tabs, in the same column.
  tabs.append(keyTabs_);
  sections_ = new DesktopSectionLayout(tabs, stack_, QStringLiteral("developer-tabs"), body);
  column->addWidget(sections_, 1);
  scaffold->setBody(body);
  followLook();
  enterSection();
  onThemeChange(this, [this](const DrevikAppTheme&) { followLook(); }, "developer-look");
}

QString DeveloperPage::sectionLabel(Section section) const {
  const AppStrings& s = strings(this);
  switch (section) {
    case Section::cli:
      return QStringLiteral("CLI");
    case Section::apiKeys:
      return pickText(s, u"API keys", u"API 密钥");
    case Section::models:
      return pickText(s, u"Available models", u"可用模型");
  }
  // Reached only by a value outside the enumerators, as the three cases above return.
  return {};
}

// Brings texts and colours up to date and may be called freely: from the constructor, a theme
// change, a show, a language change or a new parent. The key describes the look last applied, and
// an equal key ends the call early. Something new that the look should depend on has to be added
// to the key as well, or a change to it alone is not noticed.
void DeveloperPage::followLook() {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  // The controller counts too: palettes set before the application's style sheet was put in
  // place (a page made before its window) are to be set again under it.
  const ThemeController* controller = ThemeController::maybeOf(this);
  const QString look = pickText(s, u"en", u"zh") + QString::number(quintptr(controller ? controller : ThemeController::installed())) +
                      theme.colors.surface.name() + theme.colors.onSurface.name();
  if (look == lookKey_) return;
  // Stored before the widgets are changed, so a nested call caused by those changes finds an equal
  // key and returns.
  lookKey_ = look;
  bar_->setTitle(pickText(s, u"Developer Hub", u"开发者站"));
  if (docs_) {
    docs_->setIcon(AppIcon::icon(kBookGlyph, theme.colors.onSurface));
    const QString guide = pickText(s, u"Integration guide", u"集成指南");
    docs_->setToolTip(guide);
    docs_->setAccessibleName(guide);
  }
  subtitle_->setText(pickText(s, u"Use Vorlix from the command line or integrate through the API.",
                              u"通过命令行使用 Vorlix，或将 Vorlix API 集成到你的应用中。"));
  for (const auto& [section, tab] : tabs_) {
    const QString text = sectionLabel(section);
    if (tab->label() != text) {
      labels::setPlainText(tab, text);
      // A text in the other language can have another width, so the layout is told to measure the
      // tab again.
      tab->updateGeometry();
    }
  }
  // The sections' own texts and colours, on the widgets they have (the API keys page follows
  // by itself).
  look_->apply();
  // The count and the card texts are written by render() and are not registered with the look, so
  // a language switch has to redraw them separately.
  if (modelsSection_) modelsSection_->render();
}

void DeveloperPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Language, theme or controller may have changed while the page was hidden; if not, the key test
  // makes this call cheap.
  followLook();
}

// Defined here, where DeveloperLook is a complete type, because destroying look_ needs its full
// definition.
DeveloperPage::~DeveloperPage() = default;

void DeveloperPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring another theme controller, which is part of the look key.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) followLook();
}

void DeveloperPage::selectSection(Section section) {
  // A click on the current tab does nothing, so it neither reloads the API keys nor puts the tool
  // choice back to the first one.
  if (section == section_) return;
  section_ = section;
  if (section == Section::models) startModelsIfNone();
  enterSection();
}

void DeveloperPage::startModelsIfNone() {
  // The state is none just until the first load starts. A failed load is therefore not repeated by
  // entering the section again; that takes the retry button, the shortcut or the refresh button.
  if (modelsState_ == ModelsState::none) launch(refreshModels(), kTag);
}

// Makes the page match section_, which the caller has already set: tab selection, the extra tab
// column and the visible section. Each branch creates its widget and adds it to the stack on first
// entry, and uses the kept one later.
void DeveloperPage::enterSection() {
  for (const auto& [section, tab] : tabs_) tab->setSelected(section == section_);
  keyTabs_->setVisible(section_ == Section::apiKeys);
  QWidget* shown = nullptr;
  switch (section_) {
    case Section::apiKeys:
      if (!apiKeys_) {
        apiKeys_ = new ApiKeysPage(session_, apiKeyService_, onLogin_, {}, facilities_, stack_);
        apiKeys_->placeTabsIn(keyTabs_);
        stack_->addWidget(apiKeys_);
      } else {
        // Each entry reads the session and loads the list afresh, the last list shown meanwhile.
        apiKeys_->reopen();
      }
      shown = apiKeys_;
      break;
    case Section::cli:
      if (!cli_) {
        cli_ = buildCliSection();
        stack_->addWidget(cli_);
      } else {
        // Each entry starts on Vorlix CLI again.
        showTool(0, false);
      }
      shown = cli_;
      break;
    case Section::models:
      // Called here as well as in selectSection(), so that a page which opens on this section
      // loads too. After a start the state is no longer none, so the second call does nothing.
      startModelsIfNone();
      if (!modelsSection_) {
        modelsSection_ = new ModelsSection(this, stack_);
        stack_->addWidget(modelsSection_);
      }
      shown = modelsSection_;
      break;
  }
  // QStackedWidget accepts only a widget it already contains, which is why the branches above add
  // theirs first.
  stack_->setCurrentWidget(shown);
}

QWidget* DeveloperPage::buildCliSection() {
  DeveloperLook& look = *look_;
  // A clipboard passed in with the facilities is preferred; the system's one serves when there is
  // none.
  Clipboard* clipboard = facilities_.clipboard ? facilities_.clipboard : &Clipboard::system();
  auto* scroll = new QScrollArea(stack_);
  scroll->setObjectName(QStringLiteral("developer-cli-section"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget(scroll);
  auto* list = new QVBoxLayout(body);
  list->setContentsMargins(20, 16, 20, 24);
  list->setSpacing(12);
  list->addWidget(liveLabel(look, same(QStringLiteral("Vorlix CLI")), body, &TextStyles::titleLarge));
  list->addWidget(liveLabel(look, both(u"Use the coding models available with your current plan.",
                                       u"在命令行中使用当前套餐可用的编程模型。"),
                            body, nullptr, true));

  auto* card = new QFrame(body);
  card->setObjectName(QStringLiteral("developer-cli-card"));
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(18, 16, 18, 18);
  column->setSpacing(12);
  auto* pill = new QHBoxLayout;
  pill->addWidget(liveIcon(look, kMonitorGlyph, &ColorRoles::onSurface, 12, card));
  QLabel* platforms = liveLabel(look, same(QStringLiteral("macOS · Windows · Linux")), card, &TextStyles::labelSmall);
  platforms->setWordWrap(false);
  pill->addWidget(platforms);
  pill->addStretch(1);
  column->addLayout(pill);
  column->addWidget(liveLabel(look, both(u"Connect your coding tools", u"连接你的编程工具"), card, &TextStyles::titleMedium));
  // Used twice, as the card's introduction and as the subtitle of step 2. The browser text below
  // is shared in the same way by step 1 and the note under the login command.
  const Text installOnce = both(u"Install and sign in once to use Vorlix CLI or connect Claude Code and Codex.",
                                u"安装并登录一次，即可使用 Vorlix CLI，或连接 Claude Code 和 Codex。");
  column->addWidget(liveLabel(look, installOnce, card, nullptr, true));
  column->addWidget(divider(look, card));
  const Text browserOpens = both(u"Your browser will open to finish login", u"浏览器将打开，请完成登录");
  column->addWidget(stepHeading(look, 1, both(u"Complete the common setup", u"完成通用安装与登录"), browserOpens, card));
  // Two commands in the order they are to be run. The package name depends on the configured
  // server, and the login caption is taken from the app's strings on each language switch.
  const QList<Command> setup = {
      {both(u"Install", u"安装"), QStringLiteral("npm install -g ") + developer_page_detail::cliPackage(config_),
       std::nullopt},
      {[](const AppStrings& s) { return s.loginLabel; }, QStringLiteral("vorlix login"), browserOpens},
  };
  column->addWidget(terminalCommands(look, setup, clipboard, card));
  column->addWidget(stepHeading(look, 2, both(u"Choose your tool", u"选择要使用的工具"), installOnce, card));

  auto* choice = new QWidget(card);
  choice->setObjectName(QStringLiteral("developer-tool-choice"));
  auto* choiceRow = new QHBoxLayout(choice);
  choiceRow->setContentsMargins(0, 0, 0, 0);
  choiceRow->setSpacing(0);
  auto* group = new QButtonGroup(choice);
  // Exclusive means that checking one option unchecks the others, so showTool() has to set just
  // the chosen button.
  group->setExclusive(true);
  toolGroup_ = group;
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
  column->addWidget(divider(look, card));

  // The three tools' instructions are made once; the chosen one shows.
  auto* holder = new QWidget(card);
  holder->setObjectName(QStringLiteral("developer-tool-instructions"));
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  // The boxes are appended in tool order, so that toolBoxes_[i] belongs to kTools[i].
  toolBoxes_.clear();
  for (int i = 0; i < 3; ++i) {
    QWidget* box = buildToolInstructions(i, holder);
    // Just the chosen tool's box starts visible. showTool() later swaps them without building
    // anything new, so texts and hooks are registered once per tool.
    box->setVisible(i == cliTool_);
    holderLayout->addWidget(box);
    toolBoxes_.append(box);
  }
  column->addWidget(holder);
  // idClicked comes from a click and not from setChecked(), so the button update in showTool()
  // does not call back into it.
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { showTool(id, true); });
  list->addWidget(card);
  list->addStretch(1);
  scroll->setWidget(body);
  return scroll;
}

// Switches the instructions to one tool, with a fade after a click and without one when the
// section is entered again. Going back from tool 2 to tool 0 checks button 0, stores 0, hides
// boxes 1 and 2 and shows box 0.
void DeveloperPage::showTool(int id, bool fade) {
  // Done before the early return so that button and box agree. After a click the button is already
  // checked; the call from enterSection() is the one that needs this.
  if (toolGroup_ && toolGroup_->button(id) && !toolGroup_->button(id)->isChecked()) toolGroup_->button(id)->setChecked(true);
  if (id == cliTool_) return;
  cliTool_ = id;
  // The other boxes are hidden before the new one is shown, so the holder does not have to lay out
  // two at once.
  for (int i = 0; i < toolBoxes_.size(); ++i) {
    if (toolBoxes_[i] && i != id) toolBoxes_[i]->hide();
  }
  QWidget* next = id < toolBoxes_.size() ? toolBoxes_[id].data() : nullptr;
  if (!next) return;
  next->show();
  if (!fade) return;
  // The new instructions fade in over the old place.
  auto* effect = new QGraphicsOpacityEffect(next);
  // Set to transparent before it is attached, so the box does not flash at full strength before
  // the first animation step.
  effect->setOpacity(0);
  next->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", next);
  animation->setDuration(kToolFadeMs);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  // Removing the effect at the end also deletes it, as the widget owns it, and lets the box paint
  // directly again. The animation deletes itself when it stops.
  QObject::connect(animation, &QPropertyAnimation::finished, next, [next] { next->setGraphicsEffect(nullptr); });
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Builds the steps from 3 on; steps 1 and 2 are common to the tools and belong to the section. For
// "claude" the commands are "vorlix connect claude" and then "claude", followed by the status and
// restore panel.
QWidget* DeveloperPage::buildToolInstructions(int toolIndex, QWidget* parent) {
  DeveloperLook& look = *look_;
  Clipboard* clipboard = facilities_.clipboard ? facilities_.clipboard : &Clipboard::system();
  // The index is held between 0 and 2, so the table is not read outside its three rows.
  const CliTool& tool = kTools[qBound(0, toolIndex, 2)];
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("developer-instructions-") + QString::fromLatin1(tool.key));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  // A null word marks Vorlix CLI itself, which needs no connection: one step and no protection
  // panel. The conversions below depend on this return, as the name is null for that row too.
  if (!tool.word) {
    column->addWidget(actionStep(look, 3, both(u"Use Vorlix CLI directly", u"直接使用 Vorlix CLI"),
                                 both(u"No extra connection is needed. Launch the models in your current plan.",
                                      u"无需额外连接，运行命令即可使用当前套餐内可用的模型。"),
                                 QStringLiteral("vorlix code"), std::nullopt, clipboard, box));
    return box;
  }
  const QString word = QString::fromLatin1(tool.word);
  const QString name = QString::fromUtf16(tool.name);
  // The tool name is captured by value, because the sentence is built again on each language
  // switch, long after this function has returned.
  column->addWidget(actionStep(look, 3, [name](const AppStrings& s) { return s.connectTool(name); },
                               both(u"The command opens a browser so you can finish authorization.",
                                    u"命令会打开浏览器，请在浏览器中完成授权。"),
                               QStringLiteral("vorlix connect ") + word, std::nullopt, clipboard, box));
  const Text applied = both(u"Your current plan configuration is applied automatically", u"当前套餐模型配置将自动生效");
  column->addWidget(actionStep(look, 4, both(u"Launch the tool", u"启动工具"), applied, word, applied, clipboard, box));
  column->addWidget(protectionPanel(look, word, clipboard, box));
  return box;
}

// Loads the models and stores the outcome on the page, first showing the pending state and then
// the result. It may be started again while an earlier load is running; the latest start wins.
QCoro::Task<void> DeveloperPage::refreshModels() {
  // The page can be deleted while the request is under way; the guarded pointer becomes null then
  // and is checked before members are touched again.
  QPointer<DeveloperPage> self(this);
  // With two loads running, the first holds 1 and the counter stands at 2. Whichever reply comes
  // first, the one holding 1 is dropped, so an older answer cannot replace a newer one.
  const int generation = ++modelsGeneration_;
  modelsState_ = ModelsState::pending;
  modelsChanged();
  std::optional<QList<DeveloperModelInfo>> result;
  try {
    // The result stays empty if this throws, and that is how the code below tells a failure from a
    // successful load of zero models.
    result = co_await developerService_.loadModels();
  } catch (const std::exception&) {
    // The section shows the failure; nothing else reads it.
  }
  // The pointer is tested first, because reading the counter already needs a living page.
  if (!self || generation != modelsGeneration_) co_return;
  if (result) {
    models_ = std::move(*result);
    modelsState_ = ModelsState::done;
  } else {
    // Clearing the old models makes the next refresh show the spinner in place of a list from
    // before the failure.
    models_.reset();
    modelsState_ = ModelsState::failed;
  }
  modelsChanged();
}

void DeveloperPage::modelsChanged() {
  // The section may not exist yet while a load is running; its constructor then draws from the
  // state stored by that time.
  if (modelsSection_) modelsSection_->render();
}

}  // namespace vorlix
