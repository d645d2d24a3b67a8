/*
 * Draws the model pill of the chat composer, the sheet it opens and the provider logos used in
 * both. Inputs flow in through setInputs, and rebuild then brings the pill's existing child
 * widgets in line with them. A click hands copies of the models, the selection and the callbacks
 * to a new sheet, which from then on works from its own state and reports back only through the
 * select callback. Logos load in a coroutine per glyph, and the sheet reloads in another; both can
 * outlive their widget, so they hold a QPointer and test it after the await before touching
 * members.
 */
#include "app/features/chat/chat_model_picker.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_svg_network_loader.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/chat/chat_page.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {

namespace {

constexpr char kTag[] = "[chat]";
constexpr char32_t kModelGlyph = 0xE0A9;     // cpu
constexpr char32_t kFlagshipGlyph = 0xE1D6;  // crown
constexpr char32_t kChevronGlyph = 0xE06D;   // chevron-down
constexpr char32_t kCheckGlyph = 0xE06C;     // check

// One provider as plain constants, turned into a ProviderLogoStyle by providerLogo. Colours are
// 0xRRGGBB without alpha, which is enough because QColor::fromRgb makes them opaque. Since a
// border of 0 means none, a pure black border cannot be expressed here.
struct LogoRow {
  const char* key;
  const char16_t* badge;
  const char* name;
  const char* icon;  // null: none
  QRgb background;
  QRgb foreground;
  QRgb border;  // 0: none
};

constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kBlack = 0x000000;

// Keep the order: the table is matched top to bottom.
const LogoRow kLogos[] = {
    {"anthropic", u"A\\", "Anthropic", "anthropic", 0x1F2937, kWhite, 0},
    {"openai", u"AI", "OpenAI", "openai", 0x1F2937, kWhite, 0},
    {"google", u"G", "Google", "google", kWhite, kBlack, 0xE5E7EB},
    {"gemini", u"G", "Gemini", "gemini", kWhite, kBlack, 0xE5E7EB},
    {"deepseek", u"DS", "DeepSeek", "deepseek", 0x1F2937, kWhite, 0},
    {"kimi", u"K", "Kimi", "kimi", 0x1F1F1F, kWhite, 0},
    {"mulerun", u"M", "MuleRun", nullptr, 0x1F2937, kWhite, 0},
    {"amazon", u"aws", "AWS", "aws", 0x232F3E, kWhite, 0},
    {"bedrock", u"BR", "Bedrock", "bedrock", 0x232F3E, kWhite, 0},
    {"qwen", u"Q", "Qwen", "qwen", 0xEFF6FF, 0x1D4ED8, 0},
    {"minimax", u"MM", "MiniMax", "minimax", 0x1F2937, kWhite, 0},
    {"bytedance", u"BD", "ByteDance", "bytedance", 0x1F2937, kWhite, 0},
    {"doubao", u"D", "Doubao", "doubao", 0x1F2937, kWhite, 0},
    {"meta", u"∞", "Meta", "meta", 0xEFF6FF, 0x1D4ED8, 0},
    {"mistral", u"M", "Mistral", "mistral", 0xFFF7ED, 0xC2410C, 0},
    {"cohere", u"C", "Cohere", "cohere", 0x1F2937, kWhite, 0},
    {"ollama", u"O", "Ollama", "ollama", 0x1F2937, kWhite, 0},
    {"luma", u"L", "Luma", "luma", 0x1F2937, kWhite, 0},
    {"kling", u"K", "Kling", "kling", 0x1F2937, kWhite, 0},
    {"nova", u"N", "Nova", "nova", 0x232F3E, kWhite, 0},
    {"grok", u"G", "Grok", "grok", 0x1F2937, kWhite, 0},
    {"xai", u"x", "xAI", "xai", 0x1F2937, kWhite, 0},
    {"zai", u"ZAI", "Z.ai", nullptr, 0x1F2937, kWhite, 0},
    {"stability", u"SD", "Stability", nullptr, 0xEFF6FF, 0x1D4ED8, 0xDBEAFE},
    {"openrouter", u"OR", "OpenRouter", "openrouter", 0x1F2937, kWhite, 0},
    {"alibabacloud", u"阿", "Alibaba Cloud", "alibabacloud", 0xFFF7ED, 0xC2410C, 0},
    {"happyhorse", u"HH", "Happyhorse", nullptr, 0x1F2937, kWhite, 0},
};

// The characters middleEllipsize strips on both sides of the cut, so that a shortened name does
// not read like "vision-…-lite".
bool isEllipsisNeighbour(QChar c) {
  return c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') || c.isSpace();
}

// Makes an icon-font label that lets mouse events through, so that hovering or clicking the icon
// counts for the button around it.
QLabel* glyphLabel(char32_t glyph, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(AppIcon::font(pixelSize));
  label->setText(AppIcon::glyph(glyph));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Sets the text colour for all palette groups at once, so a disabled label keeps exactly this
// colour instead of the style's own grey. Callers that want a dimmed look pass a colour with lower
// alpha.
void setLabelColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

// ---- tables and text ---------------------------------------------------------------------

ProviderLogoStyle providerLogo(const QString& providerKey) {
  const QString key = providerKey.trimmed().toLower();
  for (const LogoRow& row : kLogos) {
    // The whole key must be equal, so a longer key that merely starts with a table key falls
    // through to the grey fallback.
    if (key != QLatin1String(row.key)) continue;
    ProviderLogoStyle style;
    style.badgeText = QString::fromUtf16(row.badge);
    style.displayName = QString::fromUtf8(row.name);
    // A null icon leaves iconName unset, and ProviderGlyph then stays on the badge and starts no
    // load.
    if (row.icon) style.iconName = QString::fromLatin1(row.icon);
    style.background = QColor::fromRgb(row.background);
    style.foreground = QColor::fromRgb(row.foreground);
    if (row.border) style.border = QColor::fromRgb(row.border);
    return style;
  }
  ProviderLogoStyle fallback;
  fallback.badgeText = QString::fromUtf16(u"•");
  fallback.displayName = QStringLiteral("Model");
  fallback.background = QColor::fromRgb(0xE5E7EB);
  fallback.foreground = QColor::fromRgb(0x4B5563);
  return fallback;
}

QString providerIconUrl(const QString& iconName, const QString& baseUrl) {
  const QString base = baseUrl.isEmpty() ? QString::fromLatin1(kProviderIconBaseUrl) : baseUrl;
  // The parts are joined as they are, so a custom base must bring its own trailing slash.
  return base + iconName + QStringLiteral(".svg");
}

QString middleEllipsize(const QString& text, int maxLength) {
  const QString trimmed = text.trimmed();
  // Under 4 characters there is no useful room for a head, the ellipsis and a tail, so the text
  // comes back whole even though it is longer than asked.
  if (trimmed.size() <= maxLength || maxLength < 4) return trimmed;
  // The ellipsis takes one character and the head gets the odd one left over: 24 gives 12 + 1 +
  // 11, and 12 gives 6 + 1 + 5. Stripping separators afterwards can only shorten the result. With
  // a limit of 12, "vision-large-v2.1-lite" has the head "vision" and the tail "-lite", which
  // loses its dash, giving "vision…lite" with 11 characters.
  const int headLength = (maxLength - 1 + 1) / 2;  // ceil((max - 1) / 2)
  const int tailLength = maxLength - 1 - headLength;
  QString head = trimmed.left(headLength);
  while (!head.isEmpty() && isEllipsisNeighbour(head.back())) head.chop(1);
  QString tail = trimmed.right(tailLength);
  int drop = 0;
  while (drop < tail.size() && isEllipsisNeighbour(tail[drop])) ++drop;
  tail.remove(0, drop);
  return head + QString::fromUtf16(u"…") + tail;
}

// Unlike providerLogo this neither trims nor lower-cases, so "Coding" with a capital falls through
// to the general heading.
QString modelCategoryLabel(const AppStrings& strings, const QString& category) {
  struct Row {
    const char* key;
    const char16_t* english;
    const char16_t* chinese;
  };
  static const Row rows[] = {{"coding", u"Coding", u"编程"},
                             {"image", u"Image", u"图片"},
                             {"video", u"Video", u"视频"},
                             {"audio", u"Audio", u"音频"},
                             {"embedding", u"Embedding", u"嵌入"}};
  for (const Row& row : rows) {
    if (category == QLatin1String(row.key)) return pickText(strings, row.english, row.chinese);
  }
  return pickText(strings, u"General", u"通用");
}

// Works on a painter lent by the caller, so pen, brush, font and clip are put back by the save and
// restore pair. Sizes above 22 get the larger corners and lettering, the same threshold at which
// the logo box grows in ProviderGlyph.
void paintProviderBadgeFallback(QPainter& painter, const QRectF& rect, const ProviderLogoStyle& style, int size) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal radius = size > 22 ? 8 : 5;
  painter.setBrush(style.background);
  if (style.border) {
    painter.setPen(QPen(*style.border, 1));
    // A 1 px pen is centred on its path, so moving the path in by half a pixel keeps the whole
    // border inside the rect.
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  } else {
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(rect, radius, radius);
  }
  QFont font = painter.font();
  font.setPixelSize(size > 22 ? 10 : 8);
  font.setWeight(QFont::Black);
  painter.setFont(font);
  painter.setPen(style.foreground);
  // Badge text is not measured, so lettering wider than the badge is cut at its edge instead of
  // spilling onto the neighbours.
  painter.setClipRect(rect);
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, style.badgeText);
  painter.restore();
}

// ---- the glyph ---------------------------------------------------------------------------

ProviderGlyph::ProviderGlyph(const ChatModelInfo& model, int size, ProviderLogoSource source, QWidget* parent)
    : QWidget(parent), style_(providerLogo(model.provider)), size_(size) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(style_.displayName + QStringLiteral(" logo"));
  if (style_.iconName) {
    // Set directly and not through setState, because nobody can be connected yet and there is no
    // change to announce. Should the load end without ever suspending, stateChanged also goes out
    // before the constructor returns, so an owner should read state() and not rely on the signal
    // alone.
    state_ = State::loading;
    ImageFileCache* cache = source.cache ? source.cache : &ImageFileCache::shared();
    launch(load(providerIconUrl(*style_.iconName, source.baseUrl), cache), QString::fromLatin1(kTag));
  }
}

// The URL is taken by value so that it lives in the coroutine frame across the await. The cache is
// a bare pointer and has to outlive the load.
QCoro::Task<void> ProviderGlyph::load(QString url, ImageFileCache* cache) {
  // Taken before the first suspension, while this is certain to be alive. ModelPicker::rebuild
  // deletes a glyph whenever the provider changes, possibly in the middle of a load.
  QPointer<ProviderGlyph> self(this);
  const CachedSvgNetworkLoader loader(url, cache);
  QByteArray bytes;
  try {
    bytes = co_await loader.loadSvg();
  } catch (...) {
    // A failed download becomes empty bytes, so it shares the badge path below with an empty
    // answer and with data that is no valid SVG.
    bytes.clear();
  }
  if (!self) co_return;
  if (bytes.isEmpty() || !QSvgRenderer(bytes).isValid()) {
    setState(State::badge);
    co_return;
  }
  // The bytes must be in place before the state changes, since paintEvent renders svg_ as soon as
  // the state says logo.
  svg_ = bytes;
  setState(State::logo);
}

// Stores the new state before emitting, so a slot that calls state() already sees it. Setting the
// same state again neither repaints nor signals.
void ProviderGlyph::setState(State state) {
  if (state_ == state) return;
  state_ = state;
  update();
  emit stateChanged(state);
}

void ProviderGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (state_ == State::loading) return;
  if (state_ == State::badge) {
    paintProviderBadgeFallback(painter, QRectF(0, 0, size_, size_), style_, size_);
    return;
  }
  QSvgRenderer renderer(svg_);
  const int box = size_ > 22 ? 26 : 18;
  // The logo's proportions come from its view box, then from its default size, and finally from a
  // square, so that scaling never starts from an empty size. In a box of 18, a view box of 24 x 24
  // becomes 18 x 18 and one of 48 x 24 becomes 18 x 9.
  QSizeF natural = renderer.viewBoxF().size();
  if (natural.isEmpty()) natural = QSizeF(renderer.defaultSize());
  if (natural.isEmpty()) natural = QSizeF(box, box);
  const QSizeF fitted = natural.scaled(QSizeF(box, box), Qt::KeepAspectRatio);
  const qreal ratio = devicePixelRatioF();
  // The buffer is sized in device pixels: 18 logical pixels at a ratio of 1.5 make 27. A very flat
  // logo could round down to zero, which would give a null image, hence the minimum of 1 x 1.
  QImage image((fitted * ratio).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), fitted));
    if (themeOf(this).brightness == Brightness::dark) {
      // SourceIn keeps the alpha already drawn and replaces the colour, which turns the logo into
      // a white silhouette. This needs the separate transparent image: on the widget itself the
      // backdrop's opaque pixels would turn white too.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(QPointF(0, 0), fitted), Qt::white);
    }
  }
  // Centres the fitted logo in the glyph. An 18 x 9 logo in a glyph of 20 starts at (1, 5.5).
  const QPointF origin((size_ - fitted.width()) / 2.0, (size_ - fitted.height()) / 2.0);
  painter.drawImage(origin, image);
}

// ---- the pill ----------------------------------------------------------------------------

ModelPicker::ModelPicker(ProviderLogoSource source, Refresh refresh, Select select, QWidget* parent)
    : QAbstractButton(parent), source_(std::move(source)), refresh_(std::move(refresh)), select_(std::move(select)) {
  setObjectName(QStringLiteral("chat-page-model-picker"));
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setSpacing(0);
  glyphSlot_ = new QWidget(this);
  // The slot and its children ignore the mouse, so a click on the logo reaches the pill.
  glyphSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* glyphRow = new QHBoxLayout(glyphSlot_);
  glyphRow->setContentsMargins(0, 0, 0, 0);
  glyphRow->setSpacing(6);
  row->addWidget(glyphSlot_);
  // Only made a child of the slot here; rebuild puts it into the layout the first time a flagship
  // model is shown.
  flagship_ = glyphLabel(kFlagshipGlyph, 13, glyphSlot_);
  flagship_->setObjectName(QStringLiteral("chat-page-model-picker-flagship"));
  row->addSpacing(8);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("chat-page-model-picker-label"));
  label_->setTextFormat(Qt::PlainText);
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(label_);
  row->addSpacing(4);
  chevron_ = glyphLabel(kChevronGlyph, 14, this);
  row->addWidget(chevron_);
  spinner_ = new ProgressSpinner(14, this);
  spinner_->setObjectName(QStringLiteral("chat-page-model-picker-spinner"));
  spinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(spinner_);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The test is needed at click time because a loading pill stays enabled as a widget and still
    // emits clicked.
    if (isOpenable()) openPickerSheet();
  });
  // Must come last, as rebuild uses all the child widgets made above.
  rebuild();
}

// Looks the selected id up in the current models. An id that is no longer in the list counts as no
// selection, so the pill shows the default label and the sheet opens with no row checked.
std::optional<ChatModelInfo> ModelPicker::selectedModel() const {
  if (!inputs_.selectedId) return std::nullopt;
  for (const ChatModelInfo& m : inputs_.models) {
    if (m.id == *inputs_.selectedId) return m;
  }
  return std::nullopt;
}

QString ModelPicker::labelText() const {
  const AppStrings& s = strings(this);
  // The loading text appears only while there is nothing to show yet. During a reload with models
  // at hand the current label stays, and only the spinner tells of the load.
  if (inputs_.loading && inputs_.models.isEmpty()) return pickText(s, u"Loading models...", u"正在加载模型...");
  const std::optional<ChatModelInfo> model = selectedModel();
  const QString label = model ? model->label : pickText(s, u"Default model", u"默认模型");
  return middleEllipsize(label, inputs_.compact ? 12 : 24);
}

void ModelPicker::setInputs(ModelPickerInputs inputs) {
  inputs_ = std::move(inputs);
  rebuild();
}

// Brings the pill in line with inputs_, the language and the theme. It runs on each setInputs
// call, so it updates the existing widgets and replaces only the glyph, and only when needed. The
// label's text and font must be settled before its width is measured.
void ModelPicker::rebuild() {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  const std::optional<ChatModelInfo> model = selectedModel();
  // Dimming also covers a pill that is enabled but still loading, the case in which a click does
  // nothing.
  const bool dim = !inputs_.enabled || inputs_.loading;
  QColor foreground = theme.colors.onSurface;
  if (dim) foreground.setAlphaF(0.38f);

  // The glyph is made anew only when the model's provider changes (it loads its logo).
  const QString key = model ? QStringLiteral("p:") + model->provider : QStringLiteral("generic");
  // The "p:" prefix keeps a provider that happens to be called "generic" apart from the icon for
  // no model. Two models of the same provider share a key, so switching between them keeps the
  // loaded logo and does not flash an empty glyph.
  if (key != glyphKey_ || !glyph_) {
    delete glyph_;
    if (model) {
      glyph_ = new ProviderGlyph(*model, 20, source_, glyphSlot_);
    } else {
      glyph_ = glyphLabel(kModelGlyph, 16, glyphSlot_);
    }
    glyph_->setObjectName(QStringLiteral("chat-page-model-picker-glyph"));
    // Position 0 keeps the glyph ahead of the flagship mark, which may already be in the row.
    static_cast<QHBoxLayout*>(glyphSlot_->layout())->insertWidget(0, glyph_);
    glyph_->show();
    glyphKey_ = key;
  }
  // Matches only the generic icon, which is a label. A ProviderGlyph paints in its own colours and
  // is not dimmed.
  if (auto* icon = qobject_cast<QLabel*>(glyph_)) setLabelColor(icon, foreground);
  const bool flagship = model && model->flagship;
  flagship_->setVisible(flagship);
  if (flagship) {
    // Taken out before being added again, so that repeated rebuilds leave one entry in the layout,
    // after the glyph. When the mark is hidden it stays in the layout but takes up no room.
    static_cast<QHBoxLayout*>(glyphSlot_->layout())->removeWidget(flagship_);
    static_cast<QHBoxLayout*>(glyphSlot_->layout())->addWidget(flagship_);
  }
  setLabelColor(flagship_, dim ? foreground : theme.colors.primary);

  const QString text = labelText();
  label_->setText(text);
  setLabelColor(label_, foreground);
  TextStyle style = theme.text.labelLarge;
  label_->setFont(style.font(font()));
  // The compact flagship width is 19 px smaller than the plain compact one, which equals the 13 px
  // mark plus the 6 px spacing of the slot, so both kinds of compact pill have about the same
  // greatest width.
  const int maxWidth = inputs_.compact ? (flagship ? kCompactFlagshipLabelWidth : kCompactLabelWidth) : kMaxLabelWidth;
  // The extra pixel keeps rounding in the text metrics from cutting the last letter. A text 90 px
  // wide gets a label of 91, while one of 300 px is held at the maximum and clipped.
  const int natural = QFontMetrics(label_->font()).horizontalAdvance(text) + 1;
  label_->setFixedWidth(std::min(natural, maxWidth));

  chevron_->setVisible(!inputs_.loading);
  setLabelColor(chevron_, foreground);
  spinner_->setVisible(inputs_.loading);

  const int padding = inputs_.compact ? 10 : 12;
  layout()->setContentsMargins(padding, 0, padding, 0);
  setFixedHeight(36);
  // Follows only the enabled input, not loading, which isOpenable checks separately.
  setEnabled(inputs_.enabled);
  setAccessibleName(pickText(s, u"Model", u"模型"));
  // Carries the full label, since the visible one may be shortened.
  setToolTip(model ? model->label : QString());
  updateGeometry();
  update();
}

void ModelPicker::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor outline = theme.colors.outlineVariant;
  if (!inputs_.enabled || inputs_.loading) outline.setAlphaF(0.5f);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(underMouse() && isOpenable() ? theme.colors.surfaceContainerHigh : QColor(Qt::transparent));
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Half the height as radius makes the ends full half circles: at the fixed height of 36 the
  // inset box is 35 high and the radius 17.5.
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

void ModelPicker::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // Both the texts and the colours copied into the labels go stale on these events. The palettes
  // rebuild sets belong to the child labels, so they do not send the pill itself another
  // PaletteChange and start a loop.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) rebuild();
}

// Does not check isOpenable itself; the click handler does that before calling.
void ModelPicker::openPickerSheet() {
  const QList<ChatModelInfo> models = inputs_.models;
  const std::optional<ChatModelInfo> model = selectedModel();
  // Taken from the model found and not from the raw id, so a stale id is not passed on to the
  // sheet.
  const std::optional<QString> selected = model ? std::optional<QString>(model->id) : std::nullopt;
  ProviderLogoSource source = source_;
  Refresh refresh = refresh_;
  ModelPicker::Select select = select_;
  DesktopModalOptions options;
  options.desktopConstraints = DialogConstraints{280, 320, 0, 360};
  pushDesktopModal(
      this,
      [models, selected, source, refresh, select](QWidget* parent) -> QWidget* {
        return new ModelPickerSheet(models, selected, source, refresh, select, parent);
      },
      options);
}

// ---- the sheet ---------------------------------------------------------------------------

ModelSheetRow::ModelSheetRow(const ChatModelInfo& model, bool selected, const AppStrings& s,
                             ProviderLogoSource source, QWidget* parent)
    : QAbstractButton(parent), model_(model), selected_(selected) {
  setObjectName(QStringLiteral("chat-page-model-option-") + model.id);
  setMinimumHeight(48);
  setCursor(model.unavailable ? Qt::ArrowCursor : Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(10);
  row->addWidget(new ProviderGlyph(model, 22, std::move(source), this));
  if (model.flagship) {
    QLabel* mark = glyphLabel(kFlagshipGlyph, 13, this);
    mark->setObjectName(QStringLiteral("chat-page-model-option-flagship"));
    row->addWidget(mark);
  }
  // A long label ends in an ellipsis before the check slot instead of pushing it out of view.
  auto* label = new labels::ElidedLabel(QString(), this);
  label_ = label;
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QString text = model.label;
  if (model.unavailable) text += QStringLiteral(" · ") + pickText(s, u"Unavailable", u"已不可用");
  label->setFullText(text);
  QFont bold = label_->font();
  bold.setBold(true);
  label_->setFont(bold);
  row->addWidget(label_, 1);
  check_ = glyphLabel(kCheckGlyph, 18, this);
  // The slot keeps its size with the check cleared, so selected and unselected rows give their
  // labels the same width.
  check_->setFixedSize(24, 24);
  check_->setAlignment(Qt::AlignCenter);
  if (!selected) check_->clear();
  row->addWidget(check_);
  // A disabled button does not emit clicked, and this alone is what keeps an unavailable model
  // from being chosen.
  setEnabled(!model.unavailable);
  setAccessibleName(text);
}

// Updates the row in place so that its logo need not load again. The text, cursor, enabled state
// and accessible name follow the same rules as in the constructor, so a change to one place
// belongs in the other as well.
void ModelSheetRow::setModel(const ChatModelInfo& model, bool selected, const AppStrings& s) {
  model_ = model;
  selected_ = selected;
  QString text = model.label;
  if (model.unavailable) text += QStringLiteral(" · ") + pickText(s, u"Unavailable", u"已不可用");
  // The cast relies on the constructor having stored an ElidedLabel in label_. The full text goes
  // in here, and the label shortens it to the width it has.
  static_cast<labels::ElidedLabel*>(label_)->setFullText(text);
  if (selected) {
    check_->setText(AppIcon::glyph(kCheckGlyph));
  } else {
    check_->clear();
  }
  setCursor(model.unavailable ? Qt::ArrowCursor : Qt::PointingHandCursor);
  setEnabled(!model.unavailable);
  setAccessibleName(text);
  update();
}

void ModelSheetRow::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = Qt::transparent;
  // Selection wins over hover, so the selected row keeps its faint tint under the mouse.
  if (selected_) {
    fill = theme.colors.primary;
    fill.setAlphaF(0.08f);
  } else if (underMouse() && isEnabled()) {
    fill = theme.colors.surfaceContainerHigh;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

ModelPickerSheet::ModelPickerSheet(QList<ChatModelInfo> models, std::optional<QString> selectedId,
                                   ProviderLogoSource source, ModelPicker::Refresh refresh,
                                   ModelPicker::Select select, QWidget* parent)
    : QWidget(parent),
      models_(std::move(models)),
      selectedId_(std::move(selectedId)),
      source_(std::move(source)),
      refresh_(std::move(refresh)),
      select_(std::move(select)) {
  setObjectName(QStringLiteral("chat-page-model-sheet"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 0, 16, 0);
  column->setSpacing(8);
  auto* headingRow = new QHBoxLayout;
  headingRow->setSpacing(8);
  headingRow->addWidget(glyphLabel(kModelGlyph, 18, this));
  heading_ = new QLabel(this);
  heading_->setTextFormat(Qt::PlainText);
  heading_->setObjectName(QStringLiteral("chat-page-model-sheet-heading"));
  headingRow->addWidget(heading_, 1);
  column->addLayout(headingRow);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  column->addWidget(scroll_, 1);
  refreshShortcut_ = new RefreshShortcut(this, [this] { return this->refresh(); });
  rebuild();
}

// Walks the keys in list order. The cast drops category headings and the empty placeholder, which
// are not ModelSheetRow widgets.
QList<ModelSheetRow*> ModelPickerSheet::rows() const {
  QList<ModelSheetRow*> out;
  if (!listRows_) return out;
  for (const QString& key : listRows_->keys()) {
    if (auto* row = qobject_cast<ModelSheetRow*>(listRows_->row(key))) out.append(row);
  }
  return out;
}

// Builds the list on the first call and afterwards only syncs it, so rows whose key survives keep
// their widget and loaded logo. It runs at construction, after a successful refresh and on a
// language change.
void ModelPickerSheet::rebuild() {
  const AppStrings& s = strings(this);
  heading_->setText(pickText(s, u"Model", u"模型"));
  QFont headingFont = heading_->font();
  headingFont.setBold(true);
  heading_->setFont(headingFont);

  if (!list_) {
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // The stretch takes up spare height, so a short list is not spread over the whole viewport.
    rows->addStretch(1);
    listRows_ = new KeyedRows(rows, 0, list_);
    scroll_->setWidget(list_);
  }
  // The list's rows by key, kept across a reload or a language switch.
  QStringList keys;
  QHash<QString, ChatModelInfo> modelsByKey;
  QHash<QString, QString> categoryByKey;
  if (models_.isEmpty()) {
    // Model and category keys carry a prefix, so neither can collide with this one even for a
    // model whose id is "empty".
    keys << QStringLiteral("empty");
  } else {
    for (const ChatModelGroup& group : groupChatModels(models_)) {
      const QString header = QStringLiteral("category:") + group.category;
      keys << header;
      categoryByKey.insert(header, group.category);
      for (const ChatModelInfo& model : group.models) {
        const QString key = QStringLiteral("model:") + model.id;
        // Keys must be unique for the sync, so a model id that occurs twice, even in two
        // categories, is shown only where it comes first.
        if (modelsByKey.contains(key)) continue;
        keys << key;
        modelsByKey.insert(key, model);
      }
    }
  }
  // Creates the widget for a key without the heading and placeholder texts. Those are left to
  // update, which can also change them on a widget that is kept. Both lambdas borrow this call's
  // locals by reference and are valid only until rebuild returns; what has to last longer, like
  // the id below, is captured by value.
  auto make = [&](const QString& key) -> QWidget* {
    if (key == QLatin1String("empty")) {
      auto* empty = new QWidget;
      empty->setObjectName(QStringLiteral("chat-page-model-sheet-empty"));
      auto* emptyRow = new QHBoxLayout(empty);
      emptyRow->setContentsMargins(12, 12, 12, 12);
      emptyRow->setSpacing(8);
      emptyRow->addWidget(glyphLabel(kModelGlyph, 18, empty));
      auto* text = new QLabel(empty);
      text->setTextFormat(Qt::PlainText);
      text->setObjectName(QStringLiteral("chat-page-model-sheet-empty-text"));
      emptyRow->addWidget(text, 1);
      return empty;
    }
    if (categoryByKey.contains(key)) {
      auto* header = new QLabel;
      header->setTextFormat(Qt::PlainText);
      header->setObjectName(QStringLiteral("chat-page-model-category-") + categoryByKey.value(key));
      header->setContentsMargins(12, 8, 12, 2);
      // Colour and font are tied to the theme here, as the sheet does not rebuild on a palette
      // change.
      onThemeChange(header, [header](const DrevikAppTheme& theme) {
        setLabelColor(header, theme.colors.onSurfaceVariant);
        header->setFont(theme.text.labelMedium.font(header->font()));
      }, "vorlix.modelCategory");
      return header;
    }
    const ChatModelInfo model = modelsByKey.value(key);
    auto* row = new ModelSheetRow(model, selectedId_ && *selectedId_ == model.id, s, source_);
    const QString id = model.id;
    // Bound to the id and not to the model's data, so the connection stays right when setModel
    // later gives the row newer data under the same key.
    connect(row, &QAbstractButton::clicked, this, [this, id] { choose(id); });
    return row;
  };
  auto update = [&](QWidget* widget, const QString& key) {
    if (key == QLatin1String("empty")) {
      if (auto* text = widget->findChild<QLabel*>(QStringLiteral("chat-page-model-sheet-empty-text"))) {
        text->setText(pickText(s, u"Default model", u"默认模型"));
      }
      return;
    }
    if (categoryByKey.contains(key)) {
      static_cast<QLabel*>(widget)->setText(modelCategoryLabel(s, categoryByKey.value(key)));
      return;
    }
    const ChatModelInfo model = modelsByKey.value(key);
    static_cast<ModelSheetRow*>(widget)->setModel(model, selectedId_ && *selectedId_ == model.id, s);
  };
  // The order of keys is the order on screen. The scroll area's minimum height is set after this,
  // because the size hint has to count the new rows: 100 px of rows ask for 100, and 600 px ask
  // for 240.
  listRows_->sync(keys, make, update);
  // Shrink-wrapped: as tall as the rows, the frame's height limit scrolls the rest.
  scroll_->setMinimumHeight(std::min(list_->sizeHint().height(), 240));
}

void ModelPickerSheet::choose(const QString& modelId) {
  ModelPicker::Select select = select_;
  // Without a navigator or a route nothing is closed, but the selection below still goes through.
  if (Navigator* navigator = Navigator::maybeOf(this); navigator && Navigator::routeOf(this)) {
    navigator->removeRoute(Navigator::routeOf(this));
  }
  // The sheet is gone now; only the copies above are used.
  if (select) select(modelId);
}

QCoro::Task<void> ModelPickerSheet::refresh() {
  QPointer<ModelPickerSheet> self(this);
  // A copy in the coroutine frame keeps the callback and whatever it captured alive during the
  // await, even if the sheet and its refresh_ are destroyed meanwhile.
  ModelPicker::Refresh load = refresh_;
  if (!load) co_return;
  // The optional tells a failed reload from one that returned no models. An empty list is a valid
  // result and brings up the placeholder.
  std::optional<QList<ChatModelInfo>> models;
  try {
    models = co_await load();
  } catch (...) {
    // A failed reload leaves the sheet as it was, silently.
    models.reset();
  }
  if (!self || !models) co_return;
  // selectedId_ is left alone, so the same model stays checked if the new list still has it, and
  // otherwise no row is checked.
  models_ = *models;
  rebuild();
}

void ModelPickerSheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only the language needs a rebuild: category headings follow the theme through onThemeChange,
  // and the rows read it each time they paint.
  if (event->type() == QEvent::LanguageChange) rebuild();
}

}  // namespace vorlix
