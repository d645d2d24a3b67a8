/*
 * Builds the widgets for adding content to a chat message: the sheet of actions and prompt
 * categories, the chips for attachments, and the dialog listing one category's prompts. A press in
 * the sheet or on a prompt ends in popWith, which hands the result to the nearest Navigator. Texts
 * come from pickText with the current AppStrings, and a language change relabels existing widgets
 * in place instead of rebuilding them. Chips decode their thumbnails on the image work pool and
 * set them on the label once the awaiting coroutine resumes.
 */
#include "app/features/chat/chat_attachment_sheet.h"

#include <QAccessible>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include <QCoro/QCoroFuture>

#include "app/core/async/launch.h"
#include "app/core/cache/image_decode.h"
#include "app/core/cache/image_work_pool.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/chat/chat_page_keys.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kImageGlyph = 0xE0F6;      // image
constexpr char32_t kFileGlyph = 0xE0CC;       // file-text
constexpr char32_t kVoiceConversationGlyph = 0xE55A;  // audio-lines
constexpr char32_t kScanGlyph = 0xE064;       // camera
constexpr char32_t kChevronGlyph = 0xE06F;    // chevron-right
constexpr char32_t kRemoveGlyph = 0xE1B2;     // x
constexpr char32_t kRefineGlyph = 0xE412;     // sparkles
constexpr char32_t kDraftGlyph = 0xE0CC;      // file-text
constexpr char32_t kSummarizeGlyph = 0xE45F;  // scroll-text
constexpr char32_t kFindGlyph = 0xE05F;       // book-open

// One prompt in both languages; promptSampleCategories picks one of them through pickText.
struct PromptRow {
  const char16_t* english;
  const char16_t* chinese;
};

// The id is the part that doesn't depend on the language: object names, the sheet's result and the
// open dialog's lookup all go by it. The array holds five prompts and the loop in
// promptSampleCategories reads all five, so a row with fewer would leave null text pointers there.
struct CategoryRow {
  const char* id;
  const char16_t* english;
  const char16_t* chinese;
  char32_t icon;
  PromptRow prompts[5];
};

// The order here is the order of the buttons, and AttachmentSheet::retranslate matches buttons to
// categories by position. Bracketed parts such as [text] are ordinary characters of the prompt,
// and this code passes them on unchanged.
const CategoryRow kCategories[] = {
    {"refine",
     u"Refine writing",
     u"润色写作",
     kRefineGlyph,
     {{u"Review this text and suggest how to make it clearer: [text]", u"分析这段文字，并建议如何表达得更清晰：[文字]"},
      {u"Rewrite this to sound more professional and concise: [text]", u"将这段内容改写得更专业、更简洁：[文字]"},
      {u"Improve this email while keeping the tone warm and direct: [email]",
       u"润色这封邮件，同时保持亲切、直接的语气：[邮件]"},
      {u"Turn these rough notes into a polished update: [notes]", u"把这些零散笔记整理成一份完整的进展说明：[笔记]"},
      {u"Rewrite this paragraph to be more persuasive without making it longer: [paragraph]",
       u"在不增加篇幅的前提下，让这段话更有说服力：[段落]"}}},
    {"draft",
     u"Draft content",
     u"起草内容",
     kDraftGlyph,
     {{u"Draft an email to my team asking for feedback on [project]", u"起草一封邮件，向团队征集对[项目]的反馈"},
      {u"Create a concise [project] update for [the leadership team]", u"为[管理层]撰写一份简洁的[项目]进展说明"},
      {u"Write an FAQ based on the attached document", u"根据附件文档创建一份常见问题解答"},
      {u"Outline a presentation about [topic] for [audience]", u"为[受众]拟定一份关于[主题]的演示文稿大纲"},
      {u"Create a product announcement from these notes: [notes]", u"根据这些笔记撰写产品发布公告：[笔记]"}}},
    {"summarize",
     u"Summarize",
     u"总结",
     kSummarizeGlyph,
     {{u"List the key points from the attached file", u"列出附件中的关键信息"},
      {u"Summarize this document in five bullet points", u"用五个要点总结这份文档"},
      {u"Summarize this file in [language] for quick understanding", u"用[语言]总结这份文件，帮助我快速了解内容"},
      {u"Extract the decisions, owners, and action items from these notes", u"从这些笔记中提取决策、负责人和行动项"},
      {u"Summarize the comments and highlight unresolved questions", u"总结评论内容，并标出尚未解决的问题"}}},
    {"find",
     u"Find content",
     u"查找内容",
     kFindGlyph,
     {{u"Find every mention of [topic] in the attached files", u"查找附件中所有提到[主题]的内容"},
      {u"Locate the dates, amounts, and owners in this document", u"找出这份文档中的日期、金额和负责人"},
      {u"Compare how [topic] is described across these files", u"比较这些文件对[主题]的不同描述"},
      {u"Find evidence that supports or challenges this claim: [claim]", u"查找支持或质疑这个观点的证据：[观点]"},
      {u"Identify unanswered questions and missing information in this file",
       u"识别这份文件中尚未回答的问题和缺失的信息"}}},
};

// Changes just the role a label draws its text with and keeps the rest of its palette. The palette
// change goes to the label and not to its parent, so a parent can call this from its own
// PaletteChange handling without starting a loop.
void setColor(QWidget* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// The glyph is drawn as text in the icon font. Mouse events pass through the label, so a button
// holding it gets the hover and the press itself.
QLabel* iconLabel(char32_t glyph, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppIcon::font(pixelSize));
  label->setText(AppIcon::glyph(glyph));
  label->setAlignment(Qt::AlignCenter);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Without a Navigator above the widget the press has no effect.
void popWith(QWidget* from, const QVariant& value) {
  if (Navigator* navigator = Navigator::maybeOf(from)) navigator->pop(value);
}

// A prompt of the dialog: a rounded tile with the whole prompt, wrapped.
class PromptTile : public QAbstractButton {
 public:
  // The prompt is drawn by its wrapped label, not as the button's one-line text.
  PromptTile(const QString& prompt, QWidget* parent) : QAbstractButton(parent), prompt_(prompt) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    label_ = new QLabel(prompt, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    // The label covers most of the tile, so it lets the mouse through and the button below handles
    // hover and clicks.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label_);
    setAccessibleName(prompt);
  }
  const QString& prompt() const { return prompt_; }
  // Keeps the three copies of the prompt in step: the one handed over on a press, the one shown
  // and the one read to assistive tools.
  void setPrompt(const QString& prompt) {
    prompt_ = prompt;
    label_->setText(prompt);
    setAccessibleName(prompt);
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  // A narrower tile wraps its prompt onto more lines and needs more height. The dialog's column
  // asks here, so a long prompt isn't cut off.
  int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(underMouse() ? theme.colors.surfaceContainerHighest : theme.colors.surfaceContainerLow);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
  }

 private:
  QString prompt_;
  QLabel* label_;
};

}  // namespace

// ---- prompt data -------------------------------------------------------------------------

QList<PromptSampleCategory> promptSampleCategories(const AppStrings& strings) {
  // The texts are resolved now for the given strings, so the result is a snapshot. After a
  // language change it has to be asked for again, as the sheet and the dialog both do.
  QList<PromptSampleCategory> out;
  for (const CategoryRow& row : kCategories) {
    PromptSampleCategory category;
    category.id = QString::fromLatin1(row.id);
    category.label = pickText(strings, row.english, row.chinese);
    category.icon = row.icon;
    for (const PromptRow& prompt : row.prompts) category.prompts << pickText(strings, prompt.english, prompt.chinese);
    out.append(category);
  }
  return out;
}

QString promptCategoryKey(const QString& categoryId) {
  if (categoryId == QLatin1String("refine")) return QStringLiteral("chat-page-refine-writing");
  if (categoryId == QLatin1String("draft")) return QStringLiteral("chat-page-draft-content");
  if (categoryId == QLatin1String("summarize")) return QStringLiteral("chat-page-summarize-content");
  // Reached by "find" and also by any id not tested above, so a new category needs its own line or
  // it would share this object name.
  return QStringLiteral("chat-page-find-content");
}

// ---- the action rows ---------------------------------------------------------------------

AttachmentActionTile::AttachmentActionTile(char32_t icon, const QString& title, const QString& subtitle,
                                           QWidget* parent)
    : QAbstractButton(parent), icon_(icon) {
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 8, 10, 8);
  row->setSpacing(12);
  iconBox_ = iconLabel(icon, 18, this);
  iconBox_->setFixedSize(38, 38);
  row->addWidget(iconBox_);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel(title, this);
  title_->setTextFormat(Qt::PlainText);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  subtitle_ = new QLabel(subtitle, this);
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  // The stretch gives the texts all spare width and so keeps the chevron at the far end of the
  // row.
  row->addLayout(texts, 1);
  row->addWidget(iconLabel(kChevronGlyph, 16, this));
  // paintEvent doesn't draw the button's own text; the title label is what shows it.
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
  // Has to come after the labels and the icon box are made, because restyle uses them without a
  // check.
  restyle();
}

// Changes the same places the constructor fills, so the visible labels and the accessible texts
// stay in the same language.
void AttachmentActionTile::setTexts(const QString& title, const QString& subtitle) {
  title_->setText(title);
  subtitle_->setText(subtitle);
  setText(title);
  setAccessibleName(title);
  setAccessibleDescription(subtitle);
}

// Everything is derived afresh from the tile's own font and the current theme, so repeated calls
// give the same result and don't build on an earlier one.
void AttachmentActionTile::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  QFont bold = font();
  bold.setBold(true);
  title_->setFont(bold);
  subtitle_->setFont(theme.text.bodySmall.font(font()));
  QColor dim = theme.colors.onSurface;
  dim.setAlphaF(0.62f);
  setColor(subtitle_, dim);
  // HexArgb writes the colour as #AARRGGBB, which keeps its alpha in the style sheet.
  iconBox_->setStyleSheet(QStringLiteral("background:%1;border-radius:10px;")
                              .arg(theme.colors.surfaceContainerHigh.name(QColor::HexArgb)));
}

void AttachmentActionTile::paintEvent(QPaintEvent*) {
  // At rest or disabled the tile paints no background, so whatever lies behind it shows through.
  if (!underMouse() || !isEnabled()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(themeOf(this).colors.surfaceContainerHigh);
  painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

void AttachmentActionTile::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // restyle changes fonts, palettes and style sheets of child labels only, so it doesn't send
  // another PaletteChange to this tile.
  if (event->type() == QEvent::PaletteChange) restyle();
}

// ---- the category buttons ----------------------------------------------------------------

namespace {

// The categories' arrangement: under `twoColumnWidth` two buttons to a row, each half the width
// less the gap, their text at the start; otherwise the flow at natural widths. Sizes are only
// given here, from the width the layout gets, so placing the buttons never changes the height
// it answered for that width (resizing them from a resize handler did, and inside a scroll area
// whose bar came and went that never settled).
class PromptCategoryLayout final : public FlowLayout {
 public:
  // One gap serves as both the horizontal and the vertical spacing.
  PromptCategoryLayout(QWidget* parent, int twoColumnWidth, int gap)
      : FlowLayout(parent, gap, gap), twoColumnWidth_(twoColumnWidth) {}

  int heightForWidth(int width) const override {
    // Measuring runs the same grid code that places the buttons, only without applying it, so the
    // two can't disagree. A width equal to twoColumnWidth_ already counts as wide and uses the
    // flow.
    return width < twoColumnWidth_ ? grid(QRect(0, 0, width, 0), false) : FlowLayout::heightForWidth(width);
  }

  void setGeometry(const QRect& rect) override {
    const bool twoColumns = rect.width() < twoColumnWidth_;
    alignText(twoColumns);
    if (!twoColumns) {
      FlowLayout::setGeometry(rect);
      return;
    }
    // The base class records the rectangle; the flow branch above leaves that to FlowLayout. The
    // grid then places the items itself.
    QLayout::setGeometry(rect);
    grid(rect, true);
  }

 private:
  // Items whose height doesn't depend on their width answer with their size hint instead.
  static int heightOf(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
  }

  // Places (or only measures) the two columns in rect; answers the height used.
  int grid(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // With no margins, a width of 300 and a gap of 8 give cells of (300 - 8) / 2 = 146, and the
    // second column starts at x = 154. At 301 the division drops the odd pixel, which stays free
    // at the right. The lower bound of 0 covers widths smaller than the gap.
    const int cell = std::max(0, (area.width() - horizontalSpacing()) / 2);
    QList<QLayoutItem*> shown;
    for (int i = 0; i < count(); ++i) {
      // Hidden buttons count as empty and are left out first, so the visible ones close up and
      // leave no hole in the grid.
      if (!itemAt(i)->isEmpty()) shown.append(itemAt(i));
    }
    int y = area.y();
    for (qsizetype row = 0; row < shown.size(); row += 2) {
      // With an odd number of buttons the last row holds one, which keeps its half width at the
      // left.
      const qsizetype end = std::min(row + 2, shown.size());
      int line = 0;
      // The row is as high as its tallest button, so its height must be known before either button
      // is placed.
      for (qsizetype i = row; i < end; ++i) line = std::max(line, heightOf(shown[i], cell));
      if (apply) {
        for (qsizetype i = row; i < end; ++i) {
          const int h = heightOf(shown[i], cell);
          const int x = area.x() + int(i - row) * (cell + horizontalSpacing());
          // A shorter button is centred in its row: one of height 40 in a row of 48 starts 4
          // pixels lower.
          shown[i]->setGeometry(QRect(x, y + (line - h) / 2, cell, h));
        }
      }
      // The gap is added between rows only. Four buttons of height 40 with a gap of 8 take 40 + 8
      // + 40 = 88.
      y += line + (end < shown.size() ? verticalSpacing() : 0);
    }
    const QMargins m = contentsMargins();
    // The margins were taken off the area above and are added back, so the answer is for the whole
    // layout. With no visible buttons it is the margins alone.
    return y - area.y() + m.top() + m.bottom();
  }

  // The alignment changes no size, and is only set when the arrangement changes.
  void alignText(bool twoColumns) {
    // The optional starts empty and equals neither value, so the first placement always sets the
    // alignment. A button added after that would keep its own alignment until the arrangement next
    // switches.
    if (twoColumns_ == twoColumns) return;
    twoColumns_ = twoColumns;
    const QString sheet = twoColumns ? QStringLiteral("text-align:left;") : QString();
    for (int i = 0; i < count(); ++i) {
      // An empty sheet clears the left alignment again when the layout returns to the flow.
      if (QWidget* button = itemAt(i)->widget()) button->setStyleSheet(sheet);
    }
  }

  int twoColumnWidth_;
  std::optional<bool> twoColumns_;
};

}  // namespace

PromptSampleCategories::PromptSampleCategories(const QString& semanticLabel, QList<PromptSampleCategory> categories,
                                               std::function<void(const PromptSampleCategory&)> onSelected,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chat-page-prompt-categories"));
  setAccessibleName(semanticLabel);
  auto* arrangement = new PromptCategoryLayout(this, kTwoColumnWidth, 8);
  arrangement->setContentsMargins(0, 0, 0, 0);
  for (const PromptSampleCategory& category : categories) {
    auto* button = new QPushButton(AppIcon::icon(category.icon), category.label, this);
    button->setObjectName(promptCategoryKey(category.id));
    setButtonVariant(button, ButtonVariant::outlined);
    button->setMinimumHeight(40);
    // The handler keeps a copy of the category as it was at construction, and relabelling the
    // button doesn't reach that copy. Receivers should go by the id, as AttachmentSheet does.
    connect(button, &QPushButton::clicked, this, [onSelected, category] {
      if (onSelected) onSelected(category);
    });
    arrangement->addWidget(button);
    // Kept in category order, which the relabelling by position in AttachmentSheet::retranslate
    // depends on.
    buttons_.append(button);
  }
}

// Passes the question to the arrangement, whose height depends on whether the width allows the
// flow or just two columns.
int PromptSampleCategories::heightForWidth(int width) const { return layout()->heightForWidth(width); }

// ---- the sheet ---------------------------------------------------------------------------

AttachmentSheet::AttachmentSheet(bool attachmentsEnabled, std::optional<QList<PromptSampleCategory>> promptCategories,
                                 const AppStrings& s, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chat-page-attachment-sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(6);
  auto* heading = new QLabel(pickText(s, u"Add content", u"添加内容"), this);
  heading_ = heading;
  // Remembered because retranslate has to choose again between the normal subtitles and the
  // unsupported notice.
  attachmentsEnabled_ = attachmentsEnabled;
  heading->setTextFormat(Qt::PlainText);
  heading->setObjectName(QStringLiteral("chat-page-attachment-sheet-heading"));
  heading->setFont(themeOf(parent).text.titleMedium.font(heading->font()));
  column->addWidget(heading);
  column->addSpacing(4);

  // The live voice conversation and the object scanner are offered in every conversation.
  voice_ = new AttachmentActionTile(kVoiceConversationGlyph, pickText(s, u"Voice conversation", u"语音对话"),
                                    pickText(s, u"Talk with the assistant in a live voice session",
                                             u"进入实时语音对话，边说边听助手回答"),
                                    this);
  voice_->setObjectName(QStringLiteral("chat-page-voice-conversation"));
  column->addWidget(voice_);
  // Every row closes the sheet with its own choice value; acting on the choice is left to whoever
  // receives the popped result.
  connect(voice_, &QAbstractButton::clicked, this, [this] { close(AttachmentSheetChoice::voiceConversation); });
  scan_ = new AttachmentActionTile(kScanGlyph, pickText(s, u"Scan an object", u"拍照识别"),
                                   pickText(s, u"Capture automatically and show results in the camera",
                                            u"自动捕捉并在相机页显示识别结果"),
                                   this);
  scan_->setObjectName(QStringLiteral("chat-page-scan-object"));
  column->addWidget(scan_);
  connect(scan_, &QAbstractButton::clicked, this, [this] { close(AttachmentSheetChoice::scanObject); });

  const QString notSupported =
      pickText(s, u"Images and file attachments are not supported in this conversation yet", u"此对话暂不支持图片和文件附件");
  image_ = new AttachmentActionTile(kImageGlyph, pickText(s, u"Image", u"图片"),
                                    attachmentsEnabled ? pickText(s, u"Choose from the photo library", u"从系统相册选择")
                                                       : notSupported,
                                    this);
  image_->setObjectName(QStringLiteral("chat-page-attach-image"));
  file_ = new AttachmentActionTile(kFileGlyph, pickText(s, u"File", u"文件"),
                                   attachmentsEnabled ? pickText(s, u"Choose a local document", u"选择本地文档")
                                                      : notSupported,
                                   this);
  file_->setObjectName(QStringLiteral("chat-page-attach-file"));
  // Both rows are added in either case, so the sheet keeps its shape when attachments are
  // unavailable. A disabled button emits no clicked signal, which is why the connections below
  // need no condition.
  for (AttachmentActionTile* row : {image_, file_}) {
    if (!attachmentsEnabled) {
      row->setEnabled(false);
      // The effect dims the whole row at once, icon, texts and chevron included. The row takes
      // ownership of it.
      auto* half = new QGraphicsOpacityEffect(row);
      half->setOpacity(0.5);
      row->setGraphicsEffect(half);
    }
    column->addWidget(row);
  }
  connect(image_, &QAbstractButton::clicked, this, [this] { close(AttachmentSheetChoice::image); });
  connect(file_, &QAbstractButton::clicked, this, [this] { close(AttachmentSheetChoice::file); });

  // No value means no prompt section at all, while an empty list would still show the heading
  // without buttons.
  if (promptCategories) {
    column->addSpacing(10);
    const QString title = pickText(s, u"Prompt samples", u"提示词示例");
    auto* promptHeading = new QLabel(title, this);
    promptHeading_ = promptHeading;
    promptHeading->setTextFormat(Qt::PlainText);
    QFont bold = promptHeading->font();
    bold.setBold(true);
    promptHeading->setFont(bold);
    column->addWidget(promptHeading);
    categories_ = new PromptSampleCategories(title, *promptCategories, [this](const PromptSampleCategory& category) {
      // The choice carries the category's id and not its label, so the result is the same in both
      // languages.
      close(AttachmentSheetChoice::category(category.id));
    }, this);
    column->addWidget(categories_);
  }
  // Takes up spare height at the bottom, so the rows stay together at the top when the sheet is
  // taller than they need.
  column->addStretch(1);
}

void AttachmentSheet::close(const QString& choice) { popWith(this, QVariant(choice)); }

void AttachmentSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate(strings(this));
}

// Sets the constructor's texts again on the existing widgets, so the widgets, their connections
// and the disabled state survive a language change. A text changed in one of the two places has to
// be changed in the other as well.
void AttachmentSheet::retranslate(const AppStrings& s) {
  heading_->setText(pickText(s, u"Add content", u"添加内容"));
  voice_->setTexts(pickText(s, u"Voice conversation", u"语音对话"),
                   pickText(s, u"Talk with the assistant in a live voice session", u"进入实时语音对话，边说边听助手回答"));
  scan_->setTexts(pickText(s, u"Scan an object", u"拍照识别"),
                  pickText(s, u"Capture automatically and show results in the camera", u"自动捕捉并在相机页显示识别结果"));
  const QString notSupported =
      pickText(s, u"Images and file attachments are not supported in this conversation yet", u"此对话暂不支持图片和文件附件");
  image_->setTexts(pickText(s, u"Image", u"图片"),
                   attachmentsEnabled_ ? pickText(s, u"Choose from the photo library", u"从系统相册选择") : notSupported);
  file_->setTexts(pickText(s, u"File", u"文件"),
                  attachmentsEnabled_ ? pickText(s, u"Choose a local document", u"选择本地文档") : notSupported);
  // The prompt section is optional, so its heading and buttons are touched only when it was built.
  if (categories_) {
    const QString title = pickText(s, u"Prompt samples", u"提示词示例");
    promptHeading_->setText(title);
    categories_->setAccessibleName(title);
    const QList<PromptSampleCategory> categories = promptSampleCategories(s);
    const QList<QPushButton*> buttons = categories_->buttons();
    // Buttons are paired with the fresh categories by position, which holds as long as the sheet
    // was given them in the order of promptSampleCategories. The double bound covers lists of
    // different lengths.
    for (qsizetype i = 0; i < buttons.size() && i < categories.size(); ++i) {
      labels::setPlainText(buttons[i], categories[i].label);
    }
    // New labels have other widths and may wrap into other rows, so the enclosing layout has to
    // ask for the height again.
    categories_->updateGeometry();
  }
}

// ---- the chips ---------------------------------------------------------------------------

namespace {

// Cover fit into 34 x 34 device-independent pixels with rounded corners; null when the bytes
// do not decode. Runs on an image thread.
QImage attachmentThumbnail(const QByteArray& bytes, qreal ratio) {
  // The size in real pixels: 68 x 68 at a ratio of 2. QSize rounds each side, so 42.5 at a ratio
  // of 1.25 becomes 43.
  const QSize target = QSize(34, 34) * ratio;
  // Decoded no larger than a cover of the thumbnail needs, up to a 1:8 shape.
  const QImage image = decodePictureNow(bytes, target * 8);
  if (image.isNull()) return QImage();
  // Scales until both sides cover the target, and the middle is then cut out. At a ratio of 2, a
  // 400 x 200 picture becomes 136 x 68 and the crop starts at x = (136 - 68) / 2 = 34.
  const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QRect crop((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2, target.width(),
                   target.height());
  QImage thumb(target, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the corners outside the clip are not painted, so they
  // must be cleared first.
  thumb.fill(Qt::transparent);
  {
    // The inner block ends the painter before the ratio is set on the image. The drawing therefore
    // works in real pixels throughout, which is why the corner radius is multiplied by the ratio.
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(target)), 8 * ratio, 8 * ratio);
    painter.setClipPath(clip);
    painter.drawImage(QPointF(0, 0), scaled.copy(crop));
  }
  // Tells Qt that the pixels are already scaled, so the label shows the image at about 34 x 34
  // logical pixels and not enlarged.
  thumb.setDevicePixelRatio(ratio);
  return thumb;
}

}  // namespace

// The bytes are taken by value, so they stay valid even if the attachment is removed during
// decoding; QByteArray shares its data, so no second copy of a large photo is made.
QCoro::Task<void> AttachmentChip::showThumbnail(AttachmentChip* chip, QLabel* preview, QByteArray bytes, qreal ratio) {
  // The chip and its label can be destroyed while the picture decodes. These pointers then turn
  // null, and the code after the await must go through them and not through the raw arguments.
  QPointer<AttachmentChip> self(chip);
  QPointer<QLabel> label(preview);
  QFuture<QImage> making = QtConcurrent::run(&imageWorkPool(), attachmentThumbnail, bytes, ratio);
  const QImage thumb = co_await making;
  if (!self) co_return;
  // Set after a failed decode too, so it tells a finished attempt from one still running, while
  // hasThumbnail_ tells whether a picture is really shown.
  self->thumbnailSettled_ = true;
  if (thumb.isNull() || !label) co_return;
  // The conversion to QPixmap waits until after the await because pixmaps belong to the GUI
  // thread; the worker handles only QImage.
  label->setPixmap(QPixmap::fromImage(thumb));
  label->setObjectName(QStringLiteral("chat-page-attachment-thumbnail"));
  self->hasThumbnail_ = true;
}

AttachmentChip::AttachmentChip(const ChatAttachment& attachment, const AppStrings& s, std::function<void()> onRemove,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chat-page-attachment-chip"));
  const DrevikAppTheme& theme = themeOf(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 6, 4, 6);
  row->setSpacing(8);
  QLabel* preview = nullptr;
  if (attachment.kind == ChatAttachmentKind::image) {
    // The image icon until the thumbnail is decoded off the UI thread (an attachment may be a
    // large photo), and for good when the bytes do not decode.
    preview = iconLabel(kImageGlyph, 20, this);
    // The pixel ratio is read once, here, so the thumbnail isn't made again if the chip later
    // moves to a screen with another ratio.
    launch(showThumbnail(this, preview, attachment.bytes, devicePixelRatioF()), QStringLiteral("[chat]"));
  } else {
    preview = iconLabel(kFileGlyph, 20, this);
    // A file has nothing to decode, so it counts as settled from the start.
    thumbnailSettled_ = true;
  }
  preview->setFixedSize(34, 34);
  row->addWidget(preview);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  name_ = new QLabel(attachment.name, this);
  name_->setTextFormat(Qt::PlainText);
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  // Keeps a long file name from stretching the chip; the label cuts off what doesn't fit.
  name_->setMaximumWidth(180);
  texts->addWidget(name_);
  size_ = new QLabel(attachment.sizeLabel(), this);
  size_->setTextFormat(Qt::PlainText);
  size_->setFont(theme.text.bodySmall.font(size_->font()));
  QColor dim = theme.colors.onSurface;
  dim.setAlphaF(0.6f);
  setColor(size_, dim);
  // formatAttachmentSize gives an empty text for sizes of 0 or less, and hiding the label then
  // lets the name take the full height.
  size_->setVisible(!attachment.sizeLabel().isEmpty());
  texts->addWidget(size_);
  row->addLayout(texts);
  remove_ = new QToolButton(this);
  remove_->setObjectName(QStringLiteral("chat-page-remove-attachment"));
  remove_->setAutoRaise(true);
  remove_->setIcon(AppIcon::icon(kRemoveGlyph, theme.colors.onSurfaceVariant));
  remove_->setIconSize(QSize(14, 14));
  const QString tip = pickText(s, u"Remove attachment", u"移除附件");
  remove_->setToolTip(tip);
  remove_->setAccessibleName(tip);
  // The chip doesn't remove itself; taking it and its attachment away is up to the callback.
  connect(remove_, &QToolButton::clicked, this, [onRemove] {
    if (onRemove) onRemove();
  });
  row->addWidget(remove_);
}

void AttachmentChip::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(theme.colors.outlineVariant, 1));
  painter.setBrush(theme.colors.surfaceContainerLow);
  // A line one pixel wide is centred on its path, so the half-pixel inset keeps the whole stroke
  // inside the widget instead of losing its outer half.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- the prompt dialog -------------------------------------------------------------------

namespace {

// The prompt dialog's box: made once for its category, relabelled in place when the language
// changes (title, hint, prompts, Close) and restyled when the theme does.
class PromptSamplesBox : public QWidget {
 public:
  // Only the category's id is kept, since the labels and prompts can be looked up again in
  // whichever language is current.
  PromptSamplesBox(const PromptSampleCategory& category, const AppStrings& s, int height, QWidget* parent)
      : QWidget(parent), categoryId_(category.id) {
    setObjectName(QStringLiteral("chat-page-prompt-dialog"));
    const auto& dialog = themeOf(parent).components.dialog;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(dialog.insetPadding);
    outer->setSpacing(16);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setObjectName(QStringLiteral("chat-page-prompt-dialog-title"));
    title_->setFont(dialog.title.font(title_->font()));
    outer->addWidget(title_);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("chat-page-prompt-dialog-content"));
    // The content keeps this size however many prompts there are, and the list scrolls inside it.
    content->setFixedSize(512, height);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    hint_ = new QLabel(content);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    hint_->setFont(dialog.content.font(hint_->font()));
    column->addWidget(hint_);
    column->addSpacing(16);
    auto* scroll = new QScrollArea(content);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the viewport's width, so prompts wrap to fit and sideways scrolling isn't
    // needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* tiles = new QVBoxLayout(list);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(6);
    for (int i = 0; i < category.prompts.size(); ++i) {
      // Lines go between tiles only, so five prompts get four separators.
      if (i > 0) {
        auto* separator = new QFrame(list);
        separator->setFrameShape(QFrame::HLine);
        separator->setFrameShadow(QFrame::Plain);
        separators_.append(separator);
        tiles->addWidget(separator);
      }
      auto* tile = new PromptTile(category.prompts[i], list);
      // The name is built from the id and the position, so it stays the same when the prompt's
      // text changes language.
      tile->setObjectName(ChatPageKeys::promptOption(category.id, i));
      // The prompt as the tile reads when it is pressed (the language may have changed since).
      QObject::connect(tile, &QAbstractButton::clicked, tile, [tile] { popWith(tile, QVariant(tile->prompt())); });
      tiles->addWidget(tile);
      tiles_.append(tile);
    }
    tiles->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    outer->addWidget(content);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("chat-page-close-prompt-dialog"));
    setButtonVariant(close_, ButtonVariant::text);
    // An empty value marks closing without a choice; a chosen prompt arrives as a string.
    QObject::connect(close_, &QPushButton::clicked, close_, [this] { popWith(close_, QVariant()); });
    actions->addWidget(close_);
    outer->addLayout(actions);
    // Fills the title, the hint and the Close button, which were created without text. It has to
    // follow the creation of the tiles and the button because it writes to all of them.
    relabel(s, category);
    restyle(themeOf(parent));
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
      const AppStrings& s = strings(this);
      // The categories are built again in the new language and the one shown is found by its id.
      // If no id matches, the old texts stay.
      for (const PromptSampleCategory& category : promptSampleCategories(s)) {
        if (category.id == categoryId_) relabel(s, category);
      }
    } else if (event->type() == QEvent::PaletteChange) {
      // restyle touches only the separators, so it sends no new PaletteChange to this box.
      restyle(themeOf(this));
    }
  }

 private:
  void relabel(const AppStrings& s, const PromptSampleCategory& category) {
    setAccessibleName(category.label);
    title_->setText(category.label);
    hint_->setText(pickText(s, u"Select a prompt to fill the message field.", u"选择一条提示词，将其填入消息输入框。"));
    // Tiles and prompts are paired by position. The tiles themselves stay, so the scrolled list
    // isn't rebuilt under the person reading it.
    for (qsizetype i = 0; i < tiles_.size() && i < category.prompts.size(); ++i) tiles_[i]->setPrompt(category.prompts[i]);
    labels::setPlainText(close_, pickText(s, u"Close", u"关闭"));
  }

  void restyle(const DrevikAppTheme& theme) {
    const QString sheet = QStringLiteral("color:%1;").arg(theme.colors.outlineVariant.name());
    for (QFrame* separator : separators_) {
      // Setting a style sheet makes Qt style the widget again even when the text is the same, so
      // unchanged separators are skipped.
      if (separator->styleSheet() != sheet) separator->setStyleSheet(sheet);
    }
  }

  QString categoryId_;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* close_ = nullptr;
  // These lists only refer to the tiles and separators; the list widget inside the scroll area
  // owns them.
  QList<PromptTile*> tiles_;
  QList<QFrame*> separators_;
};

}  // namespace

QWidget* buildPromptSamplesDialog(const PromptSampleCategory& category, const AppStrings& s, int height,
                                  QWidget* parent) {
  // The box becomes a child of the given parent, which deletes it along with itself.
  return new PromptSamplesBox(category, s, height, parent);
}

}  // namespace vorlix
