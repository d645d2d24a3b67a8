/*
 * Builds the integration guide's widgets once and from then on only updates them. A load, a choice
 * of model or tab, and a change of language, theme or parent change state first and then call
 * render(), which derives visibility, texts, colours and the snippet from that state. Loads run as
 * coroutines numbered by a generation counter, so an outdated answer is dropped. The model in use
 * is looked up in the current data at render time, and the snippet text comes from
 * buildDeveloperDocsSnippets. The layout switches between stacked and side by side by the widget's
 * width.
 */
#include "app/features/developer_docs/developer_docs_guide.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QBoxLayout>
#include <QEvent>
#include <QHash>
#include <QKeyEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/developer_docs/developer_docs_guide_service.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/clipboard.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {
namespace developer_docs_detail {

// The image and video types match only in lower case; other spellings go to the plan's label
// table. A limit below 1 counts as none: provider "P", type "image" and maxTokens 4096 give "P •
// Image model • 4096 tokens", while maxTokens 0 ends after the type.
QString modelSubtitle(const AppStrings& s, const DeveloperDocsGuideModel& model) {
  QString type;
  if (model.type == QLatin1String("image")) {
    type = pickText(s, u"Image model", u"图片模型");
  } else if (model.type == QLatin1String("video")) {
    type = pickText(s, u"Video model", u"视频模型");
  } else if (model.type.compare(QLatin1String("text"), Qt::CaseInsensitive) == 0) {
    // The table's kinds have no text one, whose word would stay English in Chinese.
    type = pickText(s, u"Text", u"文本");
  } else {
    type = s.planModelTypeLabel(model.type);
  }
  QString subtitle = model.provider + QStringLiteral(" • ") + type;
  if (model.maxTokens >= 1) subtitle += QStringLiteral(" • ") + QString::number(model.maxTokens) + QStringLiteral(" tokens");
  return subtitle;
}

}  // namespace developer_docs_detail

namespace {

const QString kTag = QStringLiteral("[developer-docs]");
constexpr char32_t kCopyGlyph = 0xE09E;     // copy
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw

struct SnippetTab {
  const char* id;
  const char* label;
};
// The order here is the order of the chips. An id has to agree with the branches of snippetForTab,
// and one of them with the initial tab_ ("curl"), or no chip would start out chosen.
const SnippetTab kTabs[] = {{"curl", "cURL"},   {"python", "Python"}, {"node", "Node"},
                            {"qoder", "Qoder"}, {"trae", "Trae"},     {"codeBuddy", "CodeBuddy"}};

// An id without a branch of its own falls through to the cURL text, so a new tab needs a line here
// as well as in kTabs.
QString snippetForTab(const DeveloperDocsSnippetSet& set, const QString& tab) {
  if (tab == QLatin1String("python")) return set.python;
  if (tab == QLatin1String("node")) return set.node;
  if (tab == QLatin1String("qoder")) return set.qoder;
  if (tab == QLatin1String("trae")) return set.trae;
  if (tab == QLatin1String("codeBuddy")) return set.codeBuddy;
  return set.curl;
}

QFont monospace(const QFont& base) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // A QFont holds its size in pixels or in points, and the unit not in use reads as -1. Copying
  // the one that is set keeps the base font's size.
  if (base.pixelSize() > 0) {
    font.setPixelSize(base.pixelSize());
  } else {
    font.setPointSizeF(base.pointSizeF());
  }
  return font;
}

QLabel* label(const QString& text, QWidget* parent, const TextStyle* style = nullptr, const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  // Model names and the guide's texts are shown as typed.
  l->setTextFormat(Qt::PlainText);
  // Wrapping lets long model names grow downwards and not force the column wider.
  l->setWordWrap(true);
  if (style) l->setFont(style->font(l->font()));
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

// A tappable box for one model: the display name in bold over the subtitle. Kept while its
// model stays listed and updated in place; Space or Enter taps it too.
class ModelButton : public QFrame {
 public:
  ModelButton(std::function<void(const QString&)> onTap, QWidget* parent) : QFrame(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("devdocs-guide-model"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    name_ = label(QString(), this, nullptr, QStringLiteral("devdocs-guide-model-name"));
    name_->setTextFormat(Qt::PlainText);
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    column->addWidget(name_);
    subtitle_ = label(QString(), this, nullptr, QStringLiteral("devdocs-guide-model-subtitle"));
    subtitle_->setTextFormat(Qt::PlainText);
    column->addWidget(subtitle_);
    // Clicks on the texts have to land on the frame, whose release handler does the tapping.
    for (QLabel* l : {name_, subtitle_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Called again for a button that stays listed, so nothing here may assume a fresh widget. Texts
  // and style sheet are compared before they are set, which spares a needless relayout or
  // repolish.
  void set(const DeveloperDocsGuideModel& model, bool selected) {
    const DrevikAppTheme& theme = themeOf(this);
    // The tap handlers read the name from this property, so the callback given to the constructor
    // serves whichever model the button shows.
    setProperty("modelName", model.name);
    setProperty("selected", selected);
    if (name_->text() != model.displayName) name_->setText(model.displayName);
    const QString subtitle = developer_docs_detail::modelSubtitle(strings(this), model);
    if (subtitle_->text() != subtitle) subtitle_->setText(subtitle);
    setAccessibleName(model.displayName);
    setAccessibleDescription(subtitle);
    subtitle_->setFont(theme.text.bodySmall.font(font()));
    // Muted, readable at 4.5:1 on the card and on the chosen card's fill.
    QPalette palette = subtitle_->palette();
    palette.setColor(QPalette::WindowText,
                     selected ? theme.colors.onPrimaryContainer : labels::mutedTextColor(theme.colors));
    subtitle_->setPalette(palette);
    // The rule is tied to the object name so that the two labels inside do not get a border too.
    // The thicker focus border shows keyboard users where they are.
    const QString style =
        QStringLiteral("#devdocs-guide-model { border: 1px solid %1; border-radius: 8px; background: %2; }"
                       "#devdocs-guide-model:focus { border: 2px solid %3; }")
            .arg(selected ? theme.colors.primary.name() : theme.colors.outlineVariant.name(),
                 selected ? theme.colors.primaryContainer.name() : QStringLiteral("transparent"),
                 theme.colors.primary.name());
    if (styleSheet() != style) setStyleSheet(style);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Only a left release inside the frame taps: dragging out before letting go cancels the
    // choice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
      onTap_(property("modelName").toString());
      return;
    }
    QFrame::mouseReleaseEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onTap_) {
      onTap_(property("modelName").toString());
      return;
    }
    QFrame::keyPressEvent(event);
  }

 private:
  std::function<void(const QString&)> onTap_;
  QLabel* name_;
  QLabel* subtitle_;
};

// The snippet: monospace, line height 1.35, not wrapped, scrollable sideways, as tall as its
// lines.
class SnippetText : public QTextEdit {
 public:
  explicit SnippetText(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("devdocs-guide-snippet-text"));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::NoWrap);
    // The widget is always made as tall as its text, so a vertical bar would have nothing to
    // scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(monospace(font()));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

  // A new text only when it differs: the same text keeps the selection and the place.
  void setSnippet(const QString& text) {
    // An empty document goes on even when the new text is empty too, so the first call sets the
    // line height and the size in any case.
    if (toPlainText() == text && !document()->isEmpty()) return;
    setPlainText(text);
    // setPlainText starts the document over, so the line height has to be merged into its blocks
    // again after each new text.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    fitHeight();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    fitHeight();
  }

 private:
  // The height is the document's, rounded up so the last line is not cut, plus the frame and, if
  // the lines are too wide, the horizontal bar. A document 120.4 high with no frame and a bar of
  // 14 gives 121 + 14 = 135.
  void fitHeight() {
    // Before the widget is shown the bar does not count as visible, so a scroll range above zero
    // also reserves its room.
    const int bar = horizontalScrollBar()->isVisible() || horizontalScrollBar()->maximum() > 0
                        ? horizontalScrollBar()->sizeHint().height()
                        : 0;
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth() + bar;
    // Setting the height causes another resizeEvent, which calls this method again; the comparison
    // ends that loop once the height fits.
    if (height != this->height()) setFixedHeight(height);
  }
};

}  // namespace

DeveloperDocsIntegrationGuide::DeveloperDocsIntegrationGuide(QUrl apiBaseUrl, DeveloperDocsGuideService& guideService,
                                                             Clipboard* clipboard, QWidget* parent)
    : QWidget(parent),
      apiBaseUrl_(std::move(apiBaseUrl)),
      guideService_(guideService),
      clipboard_(clipboard ? clipboard : &Clipboard::system()) {
  setObjectName(QStringLiteral("devdocs-guide"));
  // build() adds its boxes through layout(), so the outer layout has to exist before it is called.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  build();
  // Texts and colours follow the window's language and theme, from the first frame on.
  onThemeChange(this, [this](const DrevikAppTheme&) { render(); }, "devdocs-guide-look");
  launch(load(), kTag);
}

DeveloperDocsIntegrationGuide::~DeveloperDocsIntegrationGuide() = default;

void DeveloperDocsIntegrationGuide::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring another language and theme. Such an event may come before build() has
  // finished; render() returns early then.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) render();
}

// Runs at once up to the first suspension, so the generation and the running state are set by the
// time the call returns. Earlier data is left in place and stays on screen until the new answer
// arrives.
QCoro::Task<void> DeveloperDocsIntegrationGuide::load() {
  const int generation = ++generation_;
  state_ = LoadState::running;
  // The widget can be destroyed while the request is under way. After the co_await members are
  // reached only through this pointer, and only once it has been checked.
  QPointer<DeveloperDocsIntegrationGuide> self(this);
  DeveloperDocsGuideService* service = &guideService_;
  std::optional<DeveloperDocsGuideData> data;
  try {
    data = co_await service->loadGuideData();
  } catch (...) {
    data.reset();
  }
  // A later load makes this answer outdated, be it a success or a failure. If reload() runs during
  // load 1, the counter goes to 2 and the first answer is dropped because 1 is not 2.
  if (!self || generation != self->generation_) co_return;
  if (data) {
    self->data_ = std::move(data);
    self->state_ = LoadState::done;
  } else {
    // A failure discards earlier data as well, so the guide then shows just the error box with
    // Retry.
    self->data_.reset();
    self->state_ = LoadState::failed;
  }
  self->render();
}

// The load starts before render() because it sets the state to running. The other way round, the
// error box would stay up while the retry is under way.
void DeveloperDocsIntegrationGuide::reload() {
  selectedModel_.reset();
  launch(load(), kTag);
  render();
}

// Models are told apart by name, and of a repeated name the first entry is taken. An unknown name
// leaves the choice as it was.
void DeveloperDocsIntegrationGuide::selectModel(const QString& name) {
  if (!data_) return;
  for (const DeveloperDocsGuideModel& model : data_->models) {
    if (model.name == name) {
      selectedModel_ = model;
      break;
    }
  }
  render();
}

void DeveloperDocsIntegrationGuide::selectTab(const QString& tab) {
  tab_ = tab;
  render();
}

void DeveloperDocsIntegrationGuide::copy(const QString& text) {
  clipboard_->setText(text);
  AppToast::show(this, pickText(this, u"Copied", u"已复制"), AppToastTone::success);
}

// Returns the entry of the given data, not the stored copy, so a model picked during a reload
// shows its new details afterwards. If its name is no longer listed, the first model takes over;
// an empty list gives no model.
std::optional<DeveloperDocsGuideModel> DeveloperDocsIntegrationGuide::selectedFor(
    const DeveloperDocsGuideData& data) const {
  if (data.models.isEmpty()) return std::nullopt;
  if (selectedModel_) {
    for (const DeveloperDocsGuideModel& model : data.models) {
      if (model.name == selectedModel_->name) return model;
    }
  }
  return data.models.first();
}

// Everything the guide shows is made here, once; render() shows the parts for the state and
// sets their texts and colours.
void DeveloperDocsIntegrationGuide::build() {
  auto* errorBox = new QWidget(this);
  errorBox->setObjectName(QStringLiteral("devdocs-guide-error"));
  auto* errorColumn = new QVBoxLayout(errorBox);
  retry_ = new QPushButton(errorBox);
  retry_->setObjectName(QStringLiteral("devdocs-guide-retry"));
  setButtonVariant(retry_, ButtonVariant::filled);
  connect(retry_, &QPushButton::clicked, this, [this] { reload(); });
  errorColumn->addWidget(retry_, 0, Qt::AlignCenter);
  error_ = errorBox;
  layout()->addWidget(errorBox);

  auto* loadingBox = new QWidget(this);
  auto* loadingColumn = new QVBoxLayout(loadingBox);
  auto* spinner = new ProgressSpinner(28, loadingBox);
  spinner->setObjectName(QStringLiteral("devdocs-guide-loading"));
  loadingColumn->addWidget(spinner, 0, Qt::AlignCenter);
  loading_ = loadingBox;
  layout()->addWidget(loadingBox);

  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("devdocs-guide-data"));
  dataLayout_ = new QBoxLayout(QBoxLayout::TopToBottom, box);
  dataLayout_->setContentsMargins(0, 0, 0, 0);
  dataLayout_->setSpacing(16);

  // The model selector.
  auto* selector = new QFrame(box);
  selector->setObjectName(QStringLiteral("devdocs-guide-models"));
  auto* column = new QVBoxLayout(selector);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  modelsTitle_ = label(QString(), selector);
  column->addWidget(modelsTitle_);
  noModels_ = label(QString(), selector, nullptr, QStringLiteral("devdocs-guide-no-models"));
  column->addWidget(noModels_);
  auto* buttonsBox = new QWidget(selector);
  auto* buttons = new QVBoxLayout(buttonsBox);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  // The box is passed as the parent of the rows object, and render() gets it back through parent()
  // to create the buttons in it.
  modelButtons_ = new KeyedRows(buttons, 0, buttonsBox);
  column->addWidget(buttonsBox);
  selector_ = selector;
  dataLayout_->addWidget(selector, 0, Qt::AlignTop);

  // The snippets.
  auto* panel = new QFrame(box);
  panel->setObjectName(QStringLiteral("devdocs-guide-snippets"));
  auto* snippets = new QVBoxLayout(panel);
  snippets->setContentsMargins(16, 16, 16, 16);
  snippets->setSpacing(0);
  keyTitle_ = label(QString(), panel);
  snippets->addWidget(keyTitle_);
  snippets->addSpacing(8);
  key_ = new QLabel(panel);
  key_->setObjectName(QStringLiteral("devdocs-guide-key"));
  key_->setTextFormat(Qt::PlainText);
  key_->setFont(monospace(key_->font()));
  snippets->addWidget(key_);
  // A widget and not a layout spacing, so that the gap can be hidden along with the label below
  // it.
  inUseGap_ = new QWidget(panel);
  inUseGap_->setFixedHeight(12);
  snippets->addWidget(inUseGap_);
  inUse_ = label(QString(), panel, nullptr, QStringLiteral("devdocs-guide-model-in-use"));
  inUse_->setTextFormat(Qt::PlainText);
  snippets->addWidget(inUse_);
  snippets->addSpacing(12);
  auto* tabs = new QWidget(panel);
  auto* flow = new FlowLayout(tabs, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const SnippetTab& t : kTabs) {
    const QString id = QString::fromLatin1(t.id);
    auto* chip = new QPushButton(QString::fromLatin1(t.label), tabs);
    chip->setObjectName(QStringLiteral("devdocs-guide-tab-") + id);
    // render() compares this property with tab_ to find the chosen chip.
    chip->setProperty("tab", id);
    chip->setCheckable(true);
    connect(chip, &QPushButton::clicked, this, [this, id] { selectTab(id); });
    flow->addWidget(chip);
    chips_.append(chip);
  }
  snippets->addWidget(tabs);
  snippets->addSpacing(12);
  auto* card = new QFrame(panel);
  card->setObjectName(QStringLiteral("devdocs-guide-snippet"));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(12, 12, 12, 12);
  cardColumn->setSpacing(4);
  copy_ = new QToolButton(card);
  copy_->setObjectName(QStringLiteral("devdocs-guide-copy"));
  setButtonVariant(copy_, ButtonVariant::icon);
  // The snippet shown when pressed.
  connect(copy_, &QToolButton::clicked, this, [this] {
    // Reads the text at the moment of the press, so a change of model or tab needs no new
    // connection.
    if (snippet_) copy(static_cast<QTextEdit*>(snippet_.data())->toPlainText());
  });
  cardColumn->addWidget(copy_, 0, Qt::AlignRight);
  auto* text = new SnippetText(card);
  // Kept as a plain QWidget because SnippetText is local to this source file. It has to remain a
  // SnippetText, since render() casts it back without a check.
  snippet_ = text;
  cardColumn->addWidget(text);
  card_ = card;
  snippets->addWidget(card);
  dataLayout_->addWidget(panel, 1, Qt::AlignTop);
  // render() does nothing while this is unset, so it is assigned after the widgets that render()
  // uses without checking them.
  data_box_ = box;
  layout()->addWidget(box);
  render();
}

// Can be called at any time and as often as needed, since it only brings the widgets in line with
// the state. One of three boxes is visible: the error, the spinner while there is no data yet, or
// the data, which also stays during a reload.
void DeveloperDocsIntegrationGuide::render() {
  if (!data_box_) return;
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  // Finished without data counts as a failure, so the guide is never left blank.
  const bool failed = state_ == LoadState::failed || (state_ == LoadState::done && !data_);
  error_->setVisible(failed);
  loading_->setVisible(!failed && !data_);
  data_box_->setVisible(!failed && data_.has_value());
  labels::setPlainText(retry_, s.retry);
  retry_->setIcon(AppIcon::icon(kRefreshGlyph, theme.colors.onPrimary));

  // The panels' look, in the theme in force.
  for (QFrame* panel : {static_cast<QFrame*>(selector_.data()), static_cast<QFrame*>(keyTitle_->parentWidget())}) {
    const QString style = QStringLiteral("#%1 { border: 1px solid %2; border-radius: 8px; }")
                              .arg(panel->objectName(), theme.colors.outlineVariant.name());
    if (panel->styleSheet() != style) panel->setStyleSheet(style);
  }
  const QString keyStyle = QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 10px; }")
                               .arg(theme.colors.surfaceContainerHighest.name());
  if (key_->styleSheet() != keyStyle) key_->setStyleSheet(keyStyle);
  const QString cardStyle = QStringLiteral("#devdocs-guide-snippet { background: %1; border-radius: 8px; }")
                                .arg(theme.colors.surfaceContainerHighest.name());
  if (card_->styleSheet() != cardStyle) card_->setStyleSheet(cardStyle);
  modelsTitle_->setFont(theme.text.titleSmall.font(font()));
  keyTitle_->setFont(theme.text.titleSmall.font(font()));
  inUse_->setFont(theme.text.titleMedium.font(font()));
  modelsTitle_->setText(pickText(s, u"Available models", u"可用模型"));
  noModels_->setText(pickText(s, u"No models found", u"未找到模型"));
  keyTitle_->setText(pickText(s, u"API key example", u"API 密钥示例"));
  copy_->setIcon(AppIcon::icon(kCopyGlyph, theme.colors.onSurface));
  copy_->setToolTip(pickText(s, u"Copy", u"复制"));
  copy_->setAccessibleName(pickText(s, u"Copy", u"复制"));
  // What follows reads the data. The layout is still arranged, so it already fits the width when
  // data arrives.
  if (!data_) {
    placeByWidth();
    return;
  }

  const DeveloperDocsGuideData& data = *data_;
  // While a reload runs the earlier data stays, with the first model in use.
  const std::optional<DeveloperDocsGuideModel> inUse = selectedFor(data);
  noModels_->setVisible(data.models.isEmpty());
  // A model's button is kept by its name (a repeated name gets its own button).
  QStringList keys;
  QHash<QString, DeveloperDocsGuideModel> byKey;
  QHash<QString, int> seen;
  for (const DeveloperDocsGuideModel& model : data.models) {
    // The first use of a name is the key itself and later ones get a number: the names a, a, b
    // become the keys a, a#1, b. Without this, byKey would keep only the last entry of a repeated
    // name.
    const int n = seen[model.name]++;
    const QString key = n == 0 ? model.name : model.name + QLatin1Char('#') + QString::number(n);
    keys.append(key);
    byKey.insert(key, model);
  }
  QWidget* buttonsBox = static_cast<QWidget*>(modelButtons_->parent());
  modelButtons_->sync(
      keys,
      [&](const QString&) {
        // The new button is blank; its name, subtitle and colours come from set() in the function
        // below.
        return new ModelButton([this](const QString& name) { selectModel(name); }, buttonsBox);
      },
      [&](QWidget* row, const QString& key) {
        const DeveloperDocsGuideModel& model = byKey[key];
        // The cast holds because the function above makes nothing but ModelButtons. Selection goes
        // by name, so entries that share a name are marked together.
        static_cast<ModelButton*>(row)->set(model, inUse && model.name == inUse->name);
      });

  if (key_->text() != data.maskedKey) key_->setText(data.maskedKey);
  inUseGap_->setVisible(inUse.has_value());
  inUse_->setVisible(inUse.has_value());
  if (inUse && inUse_->text() != inUse->name) inUse_->setText(inUse->name);
  for (QPushButton* chip : chips_) {
    const bool chosen = chip->property("tab").toString() == tab_;
    // A click has already toggled the checkable chip, so pressing the chosen one would leave it
    // unchecked without this line. setChecked does not emit clicked, so selectTab is not called
    // again.
    chip->setChecked(chosen);
    // The variant is set only when the choice changed. On the first pass the property is not valid
    // yet, so the chip gets its variant whether it is chosen or not.
    if (chip->property("chosen").isValid() && chip->property("chosen").toBool() == chosen) continue;
    chip->setProperty("chosen", chosen);
    setButtonVariant(chip, chosen ? ButtonVariant::filled : ButtonVariant::outlined);
  }
  // With no model in use the builder fills in an example model, so the snippets are complete even
  // for an empty list.
  const DeveloperDocsSnippetSet set = buildDeveloperDocsSnippets(
      data.maskedKey, developer_docs_detail::trimTrailingSlash(apiBaseUrl_.toString()), inUse);
  static_cast<SnippetText*>(snippet_.data())->setSnippet(snippetForTab(set, tab_));
  placeByWidth();
}

// Called after a render and on a resize. A width of 900 puts the model list beside the snippets,
// 899 puts it above them.
void DeveloperDocsIntegrationGuide::placeByWidth() {
  if (!dataLayout_ || !selector_) return;
  const bool wide = width() >= kWideFrom;
  dataLayout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (wide) {
    selector_->setFixedWidth(kSelectorWidth);
  } else {
    // setFixedWidth set both the minimum and the maximum, so both have to be released for the list
    // to take the full width again.
    selector_->setMinimumWidth(0);
    selector_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  for (int i = 0; i < dataLayout_->count(); ++i) {
    // Side by side, the shorter panel stays at the top at its own height; stacked, no alignment
    // lets a panel fill its cell.
    dataLayout_->setAlignment(dataLayout_->itemAt(i)->widget(), wide ? Qt::AlignTop : Qt::Alignment());
  }
}

void DeveloperDocsIntegrationGuide::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeByWidth();
}

}  // namespace vorlix
