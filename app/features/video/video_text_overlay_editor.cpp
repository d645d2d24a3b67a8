/*
 * Shows the advertising-text editor in a modal and hands back the edited draft. The widget works
 * on its own copy of the draft: input handlers write to the member fields, and refresh() pushes
 * those fields back into the controls under a guard flag, so the fields are the source of truth.
 * Typed colours stay as raw text beside the style and are checked only when the draft is put
 * together on saving. Save pops the navigator with that draft, closing pops it without a value. A
 * language change rebuilds the controls from the same fields.
 */
#include "app/features/video/video_text_overlay_editor.h"
#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_lines_edit.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/app_modal.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

constexpr char32_t kCloseGlyph = video::glyph::x;
constexpr char32_t kSparklesGlyph = video::glyph::sparkles;
// Widest a suggestion chip's text may get, in pixels, before it is elided; the tooltip keeps the
// full text.
constexpr int kChipTextWidth = 190;
// Shared by the six selects of the editor, so they open their option lists under one modal key.
const QString kSelectKey = QStringLiteral("video-creation-selection-modal");

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// The label is returned without a parent; the layout it is added to gives it one. That is why the
// theme comes from `context`, which is already in the widget tree. Plain text format shows
// characters such as "<" literally instead of reading them as markup.
QLabel* caption(const QString& value, const QWidget* context, const QString& name = {}) {
  const DrevikAppTheme& theme = themeOf(context);
  auto* label = new QLabel(value);
  label->setTextFormat(Qt::PlainText);
  if (!name.isEmpty()) label->setObjectName(name);
  label->setFont(theme.text.labelLarge.font());
  label->setWordWrap(true);
  return label;
}

// Each option stores the raw value and displays labelOf(value). labelOf is called only while this
// function runs, so callers may pass a lambda that captures local references.
SelectField<QString>* textSelect(const QString& name, const QString& label, const QStringList& values,
                                 const std::function<QString(const QString&)>& labelOf) {
  auto* field = new SelectField<QString>;
  field->setObjectName(name);
  field->setLabel(label);
  field->setModalKey(kSelectKey);
  QList<ModalSelectOption> options;
  for (const QString& value : values) options.append(ModalSelectOption(QVariant(value), labelOf(value)));
  field->setOptions(options);
  return field;
}

// The label serves as placeholder and accessible name. build() reads the placeholder back to make
// the visible caption, so both stay the same text.
QLineEdit* colourEdit(const QString& name, const QString& label, const QString& value) {
  auto* edit = new QLineEdit(value);
  edit->setObjectName(name);
  edit->setPlaceholderText(label);
  edit->setAccessibleName(label);
  return edit;
}

}  // namespace

namespace video {

// Typed text is wrapped as a JSON string because hexColor reads its input from a Json value.
QString validHex(const QString& text, const QString& fallback) { return hexColor(Json(text.toStdString()), fallback); }

// The parameters are taken by value because a coroutine outlives the call that started it:
// references to the caller's objects could dangle while the modal is open.
QCoro::Task<std::optional<VideoTextOverlayDraft>> openVideoTextOverlayEditor(
    QWidget* context, VideoTextOverlayDraft draft, QList<VideoTextOverlaySuggestion> suggestions, QString languageCode) {
  AppModalOptions options;
  DialogConstraints constraints;
  // Never above the modal's own height cap: a minimum over it makes the box taller than the height
  // it is placed for, which pushes Save and Close below the window's edge.
  const int height = context && context->window()
                         ? std::min(DesktopModalPanel::kMaxHeight, int(context->window()->height() * 0.92))
                         : 0;
  // Equal minimum and maximum fix the height. A window 777 px high gives int(714.84) = 714, or
  // kMaxHeight when that is smaller. Without a window the height is 0 and the default constraints
  // stay.
  if (height > 0) {
    constraints.minHeight = height;
    constraints.maxHeight = height;
  }
  options.desktopConstraints = constraints;
  options.scrollDesktopContent = true;
  // Captures copies, so the builder can be moved into the modal call and run later without relying
  // on this function's variables.
  AppDialogBuilder builder = [draft, suggestions, languageCode](QWidget* parent) -> QWidget* {
    return new VideoTextOverlayEditor(draft, suggestions, languageCode, parent);
  };
  std::optional<VideoTextOverlayDraft> result =
      co_await showAppModal<VideoTextOverlayDraft>(context, std::move(builder), options);
  co_return result;
}

}  // namespace video

// Splits the draft into the fields the controls edit. The background is a flag plus a colour text,
// so the colour survives switching the background off; a draft without a background starts with
// the flag off and "#111827" ready for when it is switched on.
VideoTextOverlayEditor::VideoTextOverlayEditor(VideoTextOverlayDraft draft, QList<VideoTextOverlaySuggestion> suggestions,
                                               QString languageCode, QWidget* parent)
    : QWidget(parent),
      suggestions_(std::move(suggestions)),
      languageCode_(std::move(languageCode)),
      enabled_(draft.enabled),
      style_(draft.style),
      backgroundEnabled_(draft.style.backgroundColor.has_value()),
      text_(draft.text),
      textColor_(draft.style.color),
      backgroundColor_(draft.style.backgroundColor.value_or(QStringLiteral("#111827"))),
      outlineColor_(draft.style.outlineColor) {
  setObjectName(QStringLiteral("video-creation-overlay-editor"));
  build();
}

// Rebuilds all controls in the new language. The switches and selects have already stored their
// state through their handlers, so build() can restore it from the fields.
void VideoTextOverlayEditor::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Without a layout build() has not run yet, and the edit pointers read below would not point to
  // anything.
  if (event->type() == QEvent::LanguageChange && layout()) {
    // Keep what was typed; the texts follow the table.
    text_ = textEdit_->toPlainText();
    textColor_ = textColorEdit_->text();
    outlineColor_ = outlineColorEdit_->text();
    backgroundColor_ = backgroundColorEdit_->text();
    // The old layout has to go first, as Qt does not install a second layout on a widget that has
    // one. Deleting a layout leaves the widgets it managed alive, so they are removed separately;
    // deleteLater() defers that until control is back in the event loop, and by then the members
    // point to the new controls.
    delete layout();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
    build();
  }
}

// Needs a widget without a layout. Creates the controls and connects them in display order, then
// calls refresh() at the end, which touches all the member controls and so must come after the
// last of them exists.
void VideoTextOverlayEditor::build() {
  const AppStrings& s = strings(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 12, 20, 16);
  column->setSpacing(12);

  // 1. Header.
  auto* header = new QHBoxLayout;
  auto* title = new QLabel(text(this, u"Edit style", u"编辑样式"));
  title->setObjectName(QStringLiteral("video-creation-overlay-title"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(themeOf(this).text.titleMedium.font());
  header->addWidget(title, 1);
  auto* headerClose = new QToolButton;
  headerClose->setObjectName(QStringLiteral("video-creation-overlay-header-close"));
  headerClose->setIcon(AppIcon::icon(kCloseGlyph));
  headerClose->setToolTip(s.close);
  setButtonVariant(headerClose, ButtonVariant::icon);
  connect(headerClose, &QToolButton::clicked, this, [this] { closeWithout(); });
  header->addWidget(headerClose);
  column->addLayout(header);

  // 2. Shown or not.
  enabledSwitch_ = new QCheckBox(text(this, u"Show advertising text", u"显示广告文字"));
  enabledSwitch_->setObjectName(QStringLiteral("video-creation-overlay-enabled-switch"));
  // Changes made by refresh() are ignored here; only a toggle from outside it is stored.
  connect(enabledSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_) enabled_ = on;
  });
  column->addWidget(enabledSwitch_);

  // 3. The text: two visible lines, at most 80 characters.
  column->addWidget(caption(text(this, u"Advertising text", u"广告文字"), this));
  textEdit_ = new video::LinesEdit(2);
  textEdit_->setPlainText(text_);
  textEdit_->setObjectName(QStringLiteral("video-creation-overlay-text"));
  // Named by its caption, which is no buddy of it.
  textEdit_->setAccessibleName(text(this, u"Advertising text", u"广告文字"));
  counter_ = new QLabel;
  counter_->setObjectName(QStringLiteral("video-creation-overlay-counter"));
  counter_->setTextFormat(Qt::PlainText);
  // Runs for typing, pasting and the text set by refresh() alike, as it does not look at
  // refreshing_. A long suggestion is therefore cut to the limit too, and the counter follows.
  connect(textEdit_, &QPlainTextEdit::textChanged, this, [this] {
    QString value = textEdit_->toPlainText();
    if (value.size() > kMaxTextLength) {
      QTextCursor cursor = textEdit_->textCursor();
      // The cut is made at the end of the text, not at the cursor. Typing at position 10 of a full
      // 80-character text moves the cursor to 11 and drops the last character; the cursor is put
      // back at 11 because setPlainText() resets it.
      const int position = std::min(cursor.position(), kMaxTextLength);
      value.truncate(kMaxTextLength);
      // Lengths count UTF-16 units, so the cut can split a pair. 79 plain characters and an emoji
      // make 81 units; truncating to 80 leaves half the emoji, which is dropped as well, giving
      // 79.
      if (!value.isEmpty() && value.back().isHighSurrogate()) value.chop(1);
      // Without the blocker, setPlainText() would emit textChanged and enter this handler again.
      const QSignalBlocker blocker(textEdit_);
      textEdit_->setPlainText(value);
      cursor = textEdit_->textCursor();
      // The text may have become one unit shorter than the limit, so the position is bounded by
      // the real length.
      cursor.setPosition(std::min<int>(position, int(value.size())));
      textEdit_->setTextCursor(cursor);
    }
    text_ = value;
    counter_->setText(QStringLiteral("%1/%2").arg(value.size()).arg(kMaxTextLength));
  });
  // The initial text was set before the handler was connected, so the counter has to be filled
  // once by hand.
  counter_->setText(QStringLiteral("%1/%2").arg(text_.size()).arg(kMaxTextLength));
  column->addWidget(textEdit_);
  auto* hintRow = new QHBoxLayout;
  auto* hint = new QLabel(text(this, u"Use up to two lines above the subtitle-safe area", u"最多两行；字幕区域上方展示"));
  hint->setObjectName(QStringLiteral("video-creation-overlay-hint"));
  hint->setTextFormat(Qt::PlainText);
  hint->setFont(themeOf(this).text.bodySmall.font());
  hintRow->addWidget(hint, 1);
  hintRow->addWidget(counter_);
  column->addLayout(hintRow);

  // 4. The recommendations.
  if (!suggestions_.isEmpty()) {
    column->addWidget(caption(text(this, u"AI recommended", u"AI 推荐"), this, QStringLiteral("video-creation-overlay-ai")));
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    // The chip labels follow the language code passed to the editor, while the other texts are
    // picked through the widget.
    const bool zh = video::isChineseLanguage(languageCode_);
    for (int i = 0; i < suggestions_.size(); ++i) {
      const VideoTextOverlaySuggestion& suggestion = suggestions_[i];
      // Puts a two-line suggestion on one line: label "Offer" with text "Sale\nToday" reads "Offer
      // · Sale / Today".
      const QString full = (zh ? suggestion.labelZh : suggestion.labelEn) + QStringLiteral(" · ") +
                           QString(suggestion.text).replace(u'\n', QStringLiteral(" / "));
      auto* chip = new QToolButton;
      chip->setObjectName(QStringLiteral("video-creation-overlay-suggestion-%1").arg(i));
      chip->setIcon(AppIcon::icon(kSparklesGlyph));
      chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      setButtonVariant(chip, ButtonVariant::outlined);
      // Applies the style now, so that the font measured on the next line is the one the chip is
      // drawn with.
      chip->ensurePolished();
      chip->setText(chip->fontMetrics().elidedText(full, Qt::ElideRight, kChipTextWidth));
      chip->setToolTip(full);
      // The lambda holds its own copy of the suggestion, not the loop's reference.
      connect(chip, &QToolButton::clicked, this, [this, suggestion] { applySuggestion(suggestion); });
      flow->addWidget(chip);
    }
    column->addWidget(chips);
  }

  // 5-10. The six selects.
  presetField_ = textSelect(QStringLiteral("video-creation-overlay-preset"), text(this, u"Text preset", u"文字样式"),
                            {QStringLiteral("clean"), QStringLiteral("banner"), QStringLiteral("badge"), QStringLiteral("endcard")},
                            [&s](const QString& v) { return s.overlayPresetName(v); });
  presetField_->setOnChanged([this](const QVariant& value) { applyPreset(value.toString()); });
  fontField_ = textSelect(QStringLiteral("video-creation-overlay-font"), text(this, u"Font", u"字体"),
                          {QStringLiteral("sans"), QStringLiteral("serif"), QStringLiteral("mono")},
                          [&s](const QString& v) { return s.overlayFontName(v); });
  fontField_->setOnChanged([this](const QVariant& value) {
    VideoTextOverlayStyle::Changes changes;
    changes.fontFamily = value.toString();
    changeStyle(changes);
  });
  // Built by hand because textSelect() makes string options; the values here are ints, matching
  // style_.fontSize, which refresh() sets on the field.
  auto* size = new SelectField<int>;
  size->setObjectName(QStringLiteral("video-creation-overlay-size"));
  size->setLabel(text(this, u"Text size", u"字号"));
  size->setModalKey(kSelectKey);
  QList<ModalSelectOption> sizes;
  for (int px : {36, 48, 60, 72, 84}) sizes.append(ModalSelectOption(QVariant(px), QStringLiteral("%1 px").arg(px)));
  size->setOptions(sizes);
  size->setOnChanged([this](const QVariant& value) {
    VideoTextOverlayStyle::Changes changes;
    changes.fontSize = value.toInt();
    changeStyle(changes);
  });
  sizeField_ = size;
  positionField_ = textSelect(QStringLiteral("video-creation-overlay-position"), text(this, u"Position", u"位置"),
                              {QStringLiteral("top"), QStringLiteral("center"), QStringLiteral("bottom")},
                              [&s](const QString& v) { return s.overlayPositionName(v); });
  positionField_->setOnChanged([this](const QVariant& value) {
    VideoTextOverlayStyle::Changes changes;
    changes.position = value.toString();
    changeStyle(changes);
  });
  alignField_ = textSelect(QStringLiteral("video-creation-overlay-align"), text(this, u"Alignment", u"对齐方式"),
                           {QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right")},
                           [&s](const QString& v) { return s.overlayAlignName(v); });
  alignField_->setOnChanged([this](const QVariant& value) {
    VideoTextOverlayStyle::Changes changes;
    changes.align = value.toString();
    changeStyle(changes);
  });
  animationField_ = textSelect(QStringLiteral("video-creation-overlay-animation"), text(this, u"Animation", u"入场动画"),
                               {QStringLiteral("none"), QStringLiteral("fade"), QStringLiteral("pop")},
                               [&s](const QString& v) { return s.overlayAnimationName(v); });
  animationField_->setOnChanged([this](const QVariant& value) {
    VideoTextOverlayStyle::Changes changes;
    changes.animation = value.toString();
    changeStyle(changes);
  });
  for (ModalSelectField* field : {presetField_, fontField_, sizeField_, positionField_, alignField_, animationField_}) {
    column->addWidget(field);
  }

  // 11-14. Colours and the background box.
  textColorEdit_ = colourEdit(QStringLiteral("video-creation-overlay-text-color"),
                              text(this, u"Text color (HEX)", u"文字颜色（HEX）"), textColor_);
  outlineColorEdit_ = colourEdit(QStringLiteral("video-creation-overlay-outline-color"),
                                 text(this, u"Outline color (HEX)", u"描边颜色（HEX）"), outlineColor_);
  connect(textColorEdit_, &QLineEdit::textChanged, this, [this](const QString& v) { textColor_ = v; });
  connect(outlineColorEdit_, &QLineEdit::textChanged, this, [this](const QString& v) { outlineColor_ = v; });
  column->addWidget(caption(textColorEdit_->placeholderText(), this));
  column->addWidget(textColorEdit_);
  column->addWidget(caption(outlineColorEdit_->placeholderText(), this));
  column->addWidget(outlineColorEdit_);
  backgroundSwitch_ = new QCheckBox(text(this, u"Show text background", u"显示文字背景"));
  backgroundSwitch_->setObjectName(QStringLiteral("video-creation-overlay-background-switch"));
  // The guard stops a loop: refresh() sets this box, and a nested refresh() from here would also
  // clear refreshing_ while the outer one is still running.
  connect(backgroundSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    backgroundEnabled_ = on;
    refresh();
  });
  column->addWidget(backgroundSwitch_);
  backgroundRow_ = new QWidget;
  auto* backgroundColumn = new QVBoxLayout(backgroundRow_);
  backgroundColumn->setContentsMargins(0, 0, 0, 0);
  backgroundColorEdit_ = colourEdit(QStringLiteral("video-creation-overlay-background-color"),
                                    text(this, u"Background color (HEX)", u"背景颜色（HEX）"), backgroundColor_);
  connect(backgroundColorEdit_, &QLineEdit::textChanged, this, [this](const QString& v) { backgroundColor_ = v; });
  backgroundColumn->addWidget(caption(backgroundColorEdit_->placeholderText(), this));
  backgroundColumn->addWidget(backgroundColorEdit_);
  column->addWidget(backgroundRow_);

  // 15. Bold.
  boldSwitch_ = new QCheckBox(text(this, u"Bold", u"粗体"));
  boldSwitch_->setObjectName(QStringLiteral("video-creation-overlay-bold"));
  // Guarded for the same reason as the background switch, since changeStyle() ends in refresh(). A
  // preset or suggestion with another weight changes this box from code.
  connect(boldSwitch_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    VideoTextOverlayStyle::Changes changes;
    changes.bold = on;
    changeStyle(changes);
  });
  column->addWidget(boldSwitch_);

  // 16. Footer.
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* close = new QPushButton(s.close);
  close->setObjectName(QStringLiteral("video-creation-overlay-close"));
  setButtonVariant(close, ButtonVariant::text);
  connect(close, &QPushButton::clicked, this, [this] { closeWithout(); });
  footer->addWidget(close);
  auto* save = new QPushButton(text(this, u"Save", u"保存"));
  save->setObjectName(QStringLiteral("video-creation-overlay-save"));
  setButtonVariant(save, ButtonVariant::filled);
  // The local button hides the method of the same name, hence the explicit this->.
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  footer->addWidget(save);
  column->addLayout(footer);
  refresh();
}

// Copies the fields into the controls. refreshing_ is raised throughout because setChecked() emits
// toggled when the state changes, and the switch handlers must not take that for user input.
void VideoTextOverlayEditor::refresh() {
  refreshing_ = true;
  enabledSwitch_->setChecked(enabled_);
  presetField_->setValue(QVariant(style_.preset));
  fontField_->setValue(QVariant(style_.fontFamily));
  sizeField_->setValue(QVariant(style_.fontSize));
  positionField_->setValue(QVariant(style_.position));
  alignField_->setValue(QVariant(style_.align));
  animationField_->setValue(QVariant(style_.animation));
  backgroundSwitch_->setChecked(backgroundEnabled_);
  backgroundRow_->setVisible(backgroundEnabled_);
  boldSwitch_->setChecked(style_.bold);
  // The edits are written only when they differ, since setting the text again would move the
  // user's cursor. The colour edits show the typed texts, not the colours in style_, so a
  // half-typed value survives a change to another control.
  if (textEdit_->toPlainText() != text_) textEdit_->setPlainText(text_);
  if (textColorEdit_->text() != textColor_) textColorEdit_->setText(textColor_);
  if (outlineColorEdit_->text() != outlineColor_) outlineColorEdit_->setText(outlineColor_);
  if (backgroundColorEdit_->text() != backgroundColor_) backgroundColorEdit_->setText(backgroundColor_);
  refreshing_ = false;
}

// Callers set just the fields they mean to change; the rest of the style is carried over by
// copyWith().
void VideoTextOverlayEditor::changeStyle(const VideoTextOverlayStyle::Changes& changes) {
  style_ = style_.copyWith(changes);
  refresh();
}

// Swaps in the preset's style but keeps the chosen font family. The background switch follows the
// preset; one without a background leaves the colour text alone, so it is still there when the
// background is switched on again.
void VideoTextOverlayEditor::applyPreset(const QString& preset) {
  VideoTextOverlayStyle next = videoTextOverlayPreset(preset);
  next.fontFamily = style_.fontFamily;
  style_ = next;
  backgroundEnabled_ = next.backgroundColor.has_value();
  if (next.backgroundColor) backgroundColor_ = *next.backgroundColor;
  refresh();
}

// Takes over the suggestion's whole style, font family included, replaces the typed text and both
// text colours, and turns the overlay on even if it was off. The background colour text changes
// only when the suggestion brings one.
void VideoTextOverlayEditor::applySuggestion(const VideoTextOverlaySuggestion& suggestion) {
  enabled_ = true;
  style_ = suggestion.style;
  backgroundEnabled_ = suggestion.style.backgroundColor.has_value();
  text_ = suggestion.text;
  textColor_ = suggestion.style.color;
  outlineColor_ = suggestion.style.outlineColor;
  if (suggestion.style.backgroundColor) backgroundColor_ = *suggestion.style.backgroundColor;
  refresh();
}

// Merges the typed colours into the style without changing the editor's fields. Each colour is
// passed with the one in style_ as its fallback, and "#111827" stands in when style_ has no
// background.
VideoTextOverlayDraft VideoTextOverlayEditor::editedDraft() const {
  VideoTextOverlayStyle::Changes changes;
  changes.color = video::validHex(textColor_, style_.color);
  if (backgroundEnabled_) {
    changes.backgroundColor = video::validHex(backgroundColor_, style_.backgroundColor.value_or(QStringLiteral("#111827")));
  }
  // An unset backgroundColor alone does not say that the background should go, so a separate flag,
  // set exactly when the switch is off, asks for its removal.
  changes.clearBackgroundColor = !backgroundEnabled_;
  changes.outlineColor = video::validHex(outlineColor_, style_.outlineColor);
  // The text is trimmed only here, so spaces typed at either end stay in the box while editing.
  return {enabled_, trimWhiteSpace(text_), style_.copyWith(changes)};
}

// Sends the draft back as the modal's result. Without a navigator around the widget nothing
// happens.
void VideoTextOverlayEditor::save() {
  if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop(QVariant::fromValue(editedDraft()));
}

// Used by both the header and the footer button; popping without a value drops the edits.
void VideoTextOverlayEditor::closeWithout() {
  if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop();
}

}  // namespace vorlix
