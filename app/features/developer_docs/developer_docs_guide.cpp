#include "app/features/developer_docs/developer_docs_guide.h"

#include <QAbstractTextDocumentLayout>
#include <cmath>
#include <QBoxLayout>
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
#include "app/platform/clipboard.h"

namespace vorlix {
namespace developer_docs_detail {

QString modelSubtitle(const AppStrings& s, const DeveloperDocsGuideModel& model) {
  QString type;
  if (model.type == QLatin1String("image")) {
    type = pickText(s, u"Image model", u"图片模型");
  } else if (model.type == QLatin1String("video")) {
    type = pickText(s, u"Video model", u"视频模型");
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
const SnippetTab kTabs[] = {{"curl", "cURL"},   {"python", "Python"}, {"node", "Node"},
                            {"qoder", "Qoder"}, {"trae", "Trae"},     {"codeBuddy", "CodeBuddy"}};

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
  if (base.pixelSize() > 0) {
    font.setPixelSize(base.pixelSize());
  } else {
    font.setPointSizeF(base.pointSizeF());
  }
  return font;
}

QLabel* label(const QString& text, QWidget* parent, const TextStyle* style = nullptr, const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  if (style) l->setFont(style->font(l->font()));
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

// A rounded box with a border in the outline-variant colour, 16 inside.
QFrame* guidePanel(const QString& name, QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(name);
  panel->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 8px; }")
                           .arg(name, themeOf(parent).colors.outlineVariant.name()));
  return panel;
}

// A tappable box for one model: the display name in bold over the subtitle.
class ModelButton : public QFrame {
 public:
  ModelButton(const DeveloperDocsGuideModel& model, bool selected, std::function<void()> onTap, QWidget* parent)
      : QFrame(parent), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("devdocs-guide-model"));
    setProperty("modelName", model.name);
    setProperty("selected", selected);
    setCursor(Qt::PointingHandCursor);
    const DrevikAppTheme& theme = themeOf(parent);
    setStyleSheet(QStringLiteral("#devdocs-guide-model { border: 1px solid %1; border-radius: 8px; background: %2; }")
                      .arg(selected ? theme.colors.primary.name() : theme.colors.outlineVariant.name(),
                           selected ? theme.colors.primaryContainer.name() : QStringLiteral("transparent")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    QLabel* name = label(model.displayName, this, nullptr, QStringLiteral("devdocs-guide-model-name"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    column->addWidget(name);
    QLabel* subtitle = label(developer_docs_detail::modelSubtitle(strings(parent), model), this,
                             &theme.text.bodySmall, QStringLiteral("devdocs-guide-model-subtitle"));
    QPalette palette = subtitle->palette();
    QColor muted = theme.colors.onSurface;
    muted.setAlphaF(0.62);
    palette.setColor(QPalette::WindowText, muted);
    subtitle->setPalette(palette);
    column->addWidget(subtitle);
    for (QLabel* l : {name, subtitle}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
      std::function<void()> tap = onTap_;  // the tap rebuilds the guide, this button included
      tap();
      return;
    }
    QFrame::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onTap_;
};

// The snippet: monospace, line height 1.35, not wrapped, scrollable sideways, as tall as its
// lines.
class SnippetText : public QTextEdit {
 public:
  SnippetText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("devdocs-guide-snippet-text"));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(monospace(font()));
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setPlainText(text);
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(135, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(format);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    fitHeight();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QTextEdit::resizeEvent(event);
    fitHeight();
  }

 private:
  void fitHeight() {
    const int bar = horizontalScrollBar()->isVisible() || horizontalScrollBar()->maximum() > 0
                        ? horizontalScrollBar()->sizeHint().height()
                        : 0;
    const int height = int(std::ceil(document()->size().height())) + 2 * frameWidth() + bar;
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
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  render();
  launch(load(), kTag);
}

DeveloperDocsIntegrationGuide::~DeveloperDocsIntegrationGuide() = default;

QCoro::Task<void> DeveloperDocsIntegrationGuide::load() {
  const int generation = ++generation_;
  state_ = LoadState::running;
  QPointer<DeveloperDocsIntegrationGuide> self(this);
  DeveloperDocsGuideService* service = &guideService_;
  std::optional<DeveloperDocsGuideData> data;
  try {
    data = co_await service->loadGuideData();
  } catch (...) {
    data.reset();
  }
  if (!self || generation != self->generation_) co_return;
  if (data) {
    self->data_ = std::move(data);
    self->state_ = LoadState::done;
  } else {
    self->data_.reset();
    self->state_ = LoadState::failed;
  }
  self->render();
}

void DeveloperDocsIntegrationGuide::reload() {
  selectedModel_.reset();
  launch(load(), kTag);
  render();
}

void DeveloperDocsIntegrationGuide::selectModel(const DeveloperDocsGuideModel& model) {
  selectedModel_ = model;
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

void DeveloperDocsIntegrationGuide::render() {
  if (content_) {
    layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  dataLayout_ = nullptr;
  selector_ = nullptr;
  QWidget* content = nullptr;
  if (state_ == LoadState::failed || (state_ == LoadState::done && !data_)) {
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("devdocs-guide-error"));
    auto* column = new QVBoxLayout(content);
    auto* retry = new QPushButton(strings(this).retry, content);
    retry->setObjectName(QStringLiteral("devdocs-guide-retry"));
    retry->setIcon(AppIcon::icon(kRefreshGlyph, themeOf(this).colors.onPrimary));
    setButtonVariant(retry, ButtonVariant::filled);
    connect(retry, &QPushButton::clicked, this, [this] { reload(); });
    column->addWidget(retry, 0, Qt::AlignCenter);
  } else if (!data_) {
    content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    auto* spinner = new ProgressSpinner(28, content);
    spinner->setObjectName(QStringLiteral("devdocs-guide-loading"));
    column->addWidget(spinner, 0, Qt::AlignCenter);
  } else {
    content = buildData(*data_);
  }
  content_ = content;
  layout()->addWidget(content);
  content->show();
  placeByWidth();
}

QWidget* DeveloperDocsIntegrationGuide::buildData(const DeveloperDocsGuideData& data) {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("devdocs-guide-data"));
  // While a reload runs the earlier data stays, with the first model in use.
  const std::optional<DeveloperDocsGuideModel> inUse = selectedFor(data);
  dataLayout_ = new QBoxLayout(QBoxLayout::TopToBottom, box);
  dataLayout_->setContentsMargins(0, 0, 0, 0);
  dataLayout_->setSpacing(16);
  QWidget* selector = buildSelector(data, inUse, box);
  selector_ = selector;
  dataLayout_->addWidget(selector, 0, Qt::AlignTop);
  dataLayout_->addWidget(buildSnippets(data, inUse, box), 1, Qt::AlignTop);
  return box;
}

QWidget* DeveloperDocsIntegrationGuide::buildSelector(const DeveloperDocsGuideData& data,
                                                      const std::optional<DeveloperDocsGuideModel>& inUse,
                                                      QWidget* parent) {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  QFrame* panel = guidePanel(QStringLiteral("devdocs-guide-models"), parent);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  column->addWidget(label(pickText(s, u"Available models", u"可用模型"), panel, &theme.text.titleSmall));
  if (data.models.isEmpty()) {
    column->addWidget(label(pickText(s, u"No models found", u"未找到模型"), panel, nullptr,
                            QStringLiteral("devdocs-guide-no-models")));
  }
  for (const DeveloperDocsGuideModel& model : data.models) {
    const bool selected = inUse && model.name == inUse->name;
    column->addWidget(new ModelButton(model, selected, [this, model] { selectModel(model); }, panel));
  }
  return panel;
}

QWidget* DeveloperDocsIntegrationGuide::buildSnippets(const DeveloperDocsGuideData& data,
                                                      const std::optional<DeveloperDocsGuideModel>& inUse,
                                                      QWidget* parent) {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  const DeveloperDocsSnippetSet set = buildDeveloperDocsSnippets(
      data.maskedKey, developer_docs_detail::trimTrailingSlash(apiBaseUrl_.toString()), inUse);
  QFrame* panel = guidePanel(QStringLiteral("devdocs-guide-snippets"), parent);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  column->addWidget(label(pickText(s, u"API key example", u"API 密钥示例"), panel, &theme.text.titleSmall));
  column->addSpacing(8);
  auto* code = new QLabel(data.maskedKey, panel);
  code->setObjectName(QStringLiteral("devdocs-guide-key"));
  code->setFont(monospace(code->font()));
  code->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 10px; }")
                          .arg(theme.colors.surfaceContainerHighest.name()));
  column->addWidget(code);
  if (inUse) {
    column->addSpacing(12);
    column->addWidget(label(inUse->name, panel, &theme.text.titleMedium, QStringLiteral("devdocs-guide-model-in-use")));
  }
  column->addSpacing(12);
  auto* tabs = new QWidget(panel);
  auto* flow = new FlowLayout(tabs, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const SnippetTab& t : kTabs) {
    const QString id = QString::fromLatin1(t.id);
    auto* chip = new QPushButton(QString::fromLatin1(t.label), tabs);
    chip->setObjectName(QStringLiteral("devdocs-guide-tab-") + id);
    chip->setCheckable(true);
    chip->setChecked(id == tab_);
    setButtonVariant(chip, id == tab_ ? ButtonVariant::filled : ButtonVariant::outlined);
    connect(chip, &QPushButton::clicked, this, [this, id] { selectTab(id); });
    flow->addWidget(chip);
  }
  column->addWidget(tabs);
  column->addSpacing(12);

  const QString text = snippetForTab(set, tab_);
  auto* card = new QFrame(panel);
  card->setObjectName(QStringLiteral("devdocs-guide-snippet"));
  card->setStyleSheet(QStringLiteral("#devdocs-guide-snippet { background: %1; border-radius: 8px; }")
                          .arg(theme.colors.surfaceContainerHighest.name()));
  auto* cardColumn = new QVBoxLayout(card);
  cardColumn->setContentsMargins(12, 12, 12, 12);
  cardColumn->setSpacing(4);
  auto* copyButton = new QToolButton(card);
  copyButton->setObjectName(QStringLiteral("devdocs-guide-copy"));
  setButtonVariant(copyButton, ButtonVariant::icon);
  copyButton->setIcon(AppIcon::icon(kCopyGlyph, theme.colors.onSurface));
  copyButton->setToolTip(pickText(s, u"Copy", u"复制"));
  connect(copyButton, &QToolButton::clicked, this, [this, text] { copy(text); });
  cardColumn->addWidget(copyButton, 0, Qt::AlignRight);
  cardColumn->addWidget(new SnippetText(text, card));
  column->addWidget(card);
  return panel;
}

void DeveloperDocsIntegrationGuide::placeByWidth() {
  if (!dataLayout_ || !selector_) return;
  const bool wide = width() >= kWideFrom;
  dataLayout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  if (wide) {
    selector_->setFixedWidth(kSelectorWidth);
  } else {
    selector_->setMinimumWidth(0);
    selector_->setMaximumWidth(QWIDGETSIZE_MAX);
  }
  for (int i = 0; i < dataLayout_->count(); ++i) {
    dataLayout_->setAlignment(dataLayout_->itemAt(i)->widget(), wide ? Qt::AlignTop : Qt::Alignment());
  }
}

void DeveloperDocsIntegrationGuide::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeByWidth();
}

}  // namespace vorlix
