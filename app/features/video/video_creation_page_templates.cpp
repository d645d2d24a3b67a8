// The effect templates of the video page: the list, the selection, the template prompt and the
// text lines, and the template card shown first in both layouts.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_labels.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"

namespace vorlix {

namespace {

using video::kMutedRole;
QLabel* styledLabel(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {},
                    bool wordWrap = false) {
  return video::textLabel(value, style, role, name, wordWrap);
}
QLabel* iconLabel(char32_t glyph, labels::ColorRole role, int size) { return video::glyphIcon(glyph, role, size); }

constexpr char32_t kPlayGlyph = video::glyph::play;
// Compared with QString::size(), so the limit counts UTF-16 units and a character outside the
// basic plane, such as an emoji, uses two of the 6000.
constexpr int kPromptLimit = 6000;
constexpr int kLineLimit = 20;
const QString kTag = QStringLiteral("[video]");

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

}  // namespace

// Loads the template list into effectTemplates_ and redraws the page twice: once to show the
// loading state and clear an earlier failure, and once with the result. A call made while a load
// is running returns at once, so two loads never overlap. When loading throws, the previous list
// and selection stay as they were and only the failed flag changes.
QCoro::Task<void> VideoCreationPage::loadEffectTemplates() {
  if (effectTemplatesLoading_) co_return;
  // Becomes null if the page is destroyed while the coroutine is suspended.
  QPointer<VideoCreationPage> self(this);
  effectTemplatesLoading_ = true;
  effectTemplatesFailed_ = false;
  updatePage();
  VideoService* service = config_.service;
  bool failed = false;
  std::optional<QList<VideoEffectTemplate>> list;
  try {
    QCoro::Task<QList<VideoEffectTemplate>> loading = service->loadEffectTemplates();
    list = co_await std::move(loading);
  } catch (const std::exception&) {
    // The rest of the page goes on without templates; the card offers a retry.
    failed = true;
  }
  // Must come before any member is touched after the wait, because the page may be gone by then;
  // list and failed are locals of the coroutine and remain valid.
  if (!self) co_return;
  if (list) {
    effectTemplates_ = *list;
    // The selection is a copy of a template, so it is looked up again by id and replaced with the
    // fresh entry. If the id is no longer in the list, the selection becomes empty.
    std::optional<VideoEffectTemplate> kept;
    if (selectedEffectTemplate_) {
      for (const VideoEffectTemplate& effect : effectTemplates_) {
        if (effect.id == selectedEffectTemplate_->id) {
          kept = effect;
          break;
        }
      }
    }
    selectedEffectTemplate_ = kept;
    // Without a selection the prompt state has nothing to belong to. Raising the token also makes
    // a prompt load still in flight drop its result instead of filling in a prompt for a template
    // that is gone.
    if (!kept) {
      effectPrompt_.reset();
      effectPromptPending_ = false;
      effectPromptRequested_ = false;
      loadedEffectPrompt_.reset();
      ++effectPromptToken_;
    }
  }
  if (failed) effectTemplatesFailed_ = true;
  effectTemplatesLoading_ = false;
  updatePage();
}

// Takes the template by value, since the selection can change while this is suspended. A prompt
// carried by the template itself is used directly and the service is not asked. A throw and an
// empty answer both end as an empty loadedEffectPrompt_, which the card shows as a failure with a
// retry.
QCoro::Task<void> VideoCreationPage::loadEffectPrompt(VideoEffectTemplate effect, quint64 token) {
  QPointer<VideoCreationPage> self(this);
  std::optional<QString> prompt = effect.prompt;
  if (!prompt) {
    try {
      QCoro::Task<std::optional<QString>> loading = config_.service->loadEffectTemplatePrompt(effect.id);
      prompt = co_await std::move(loading);
    } catch (const std::exception&) {
      prompt.reset();
    }
  }
  // Only the newest request may write its result. If template A was requested with token 4 and B
  // then with token 5, A's late answer sees 5 in effectPromptToken_ and is dropped, leaving B's
  // pending flag alone.
  if (!self || token != effectPromptToken_) co_return;
  effectPromptPending_ = false;
  loadedEffectPrompt_ = prompt;
  updatePage();
}

// Starts a prompt load for the current selection and invalidates earlier ones by raising the
// token, even when nothing is selected. It doesn't redraw the page itself, so callers follow it
// with updatePage().
void VideoCreationPage::startEffectPromptLoad() {
  const quint64 token = ++effectPromptToken_;
  loadedEffectPrompt_.reset();
  if (!selectedEffectTemplate_) {
    effectPromptPending_ = false;
    effectPromptRequested_ = false;
    return;
  }
  // Set before the launch because a template that carries its own prompt needs no wait: the load
  // can finish, and clear the pending flag, before launch returns. Setting it afterwards would
  // leave the card on its loading line.
  effectPromptPending_ = true;
  effectPromptRequested_ = true;
  launch(loadEffectPrompt(*selectedEffectTemplate_, token), kTag);
}

// An empty id means custom production. An id that isn't in the list also clears the selection, but
// doesn't start the image analysis below, which tests the id itself.
void VideoCreationPage::selectEffectTemplate(const QString& id) {
  std::optional<VideoEffectTemplate> found;
  if (!id.isEmpty()) {
    for (const VideoEffectTemplate& effect : effectTemplates_) {
      if (effect.id == id) {
        found = effect;
        break;
      }
    }
  }
  const QString before = selectedEffectTemplate_ ? selectedEffectTemplate_->id : QString();
  const QString after = found ? found->id : QString();
  selectedEffectTemplate_ = found;
  // Choosing the same template again keeps the edited prompt and the loaded one. The text lines
  // and the audio choice below are reset in either case.
  if (after != before) {
    effectPrompt_.reset();
    startEffectPromptLoad();
  }
  effectTextLines_.clear();
  generateAudio_ = false;
  updatePage();
  // Back in custom production, a product image that has no brief yet and isn't being analyzed gets
  // its analysis now.
  if (id.isEmpty() && productImage_ && !briefResult_ && !analyzing_) launch(analyzeImage(*productImage_), kTag);
}

// Stores one line and rebuilds the list to exactly the template's line limit. With a limit of 3
// and no lines yet, setting index 1 to "Sale" gives "", "Sale", "", because value() yields an
// empty string past the end. An index outside the limit is ignored, and so is every index when no
// template is selected. It does not redraw, which lets the caller keep the focus in the input.
void VideoCreationPage::setEffectTextLine(int index, const QString& line) {
  const int limit = selectedEffectTemplate_ ? selectedEffectTemplate_->textLineLimit : 0;
  if (index < 0 || index >= limit) return;
  QStringList lines;
  for (int i = 0; i < limit; ++i) lines.append(i == index ? line : effectTextLines_.value(i));
  effectTextLines_ = lines;
}

// Builds a new card from the page's current state and returns it without a parent, so the caller
// has to place it. What the user types is written back to effectPrompt_ and effectTextLines_, and
// the fields are filled from those, so edits survive when the card is built again.
QWidget* VideoCreationPage::buildEffectTemplateCard() {
  const DrevikAppTheme& theme = themeOf(this);
  const bool chinese = strings(this).isChinese();
  const labels::ColorRole muted = kMutedRole;
  auto* frame = new QFrame;
  frame->setObjectName(QStringLiteral("video-creation-template-card"));
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(frame, ThemeSurface::card);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 16);
  column->setSpacing(10);
  const QString label = text(this, u"Video effect template", u"视频效果模板");
  if (effectTemplates_.isEmpty()) {
    column->addWidget(styledLabel(label, theme.text.titleSmall, &ColorRoles::onSurface,
                                  QStringLiteral("video-creation-template-title")));
  } else {
    auto* field = new SelectField<QString>;
    field->setObjectName(QStringLiteral("video-creation-template-select"));
    field->setLabel(label);
    field->setModalKey(QStringLiteral("video-creation-template-modal"));
    QList<ModalSelectOption> items;
    items.append(ModalSelectOption(QVariant(QString()), text(this, u"Custom production", u"自定义制作")));
    for (const VideoEffectTemplate& effect : effectTemplates_) {
      items.append(ModalSelectOption(QVariant(effect.id), video::effectTemplateTitle(effect, chinese)));
    }
    field->setOptions(items);
    // No selection gives an empty string, which matches the custom production option added first.
    field->setValue(QVariant(selectedEffectTemplate_ ? selectedEffectTemplate_->id : QString()));
    field->setEnabled(!uploading_ && !generating_ && !resetting_ && keyframeStatus_ != QLatin1String("generating"));
    field->setOnChanged([this](const QVariant& value) { selectEffectTemplate(value.toString()); });
    column->addWidget(field);
  }

  // Captures the locals of this function by reference, so it may be called only while the card is
  // being built.
  auto retryRow = [&](const QString& message, const QString& name, std::function<void()> retry) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* line = styledLabel(message, theme.text.bodySmall, &ColorRoles::error, name + QStringLiteral("-text"));
    line->setWordWrap(true);
    row->addWidget(line, 1);
    auto* button = new QPushButton(text(this, u"Retry", u"重试"));
    button->setObjectName(name + QStringLiteral("-retry"));
    setButtonVariant(button, ButtonVariant::text);
    // The callback is copied into the connection because the click comes after this function has
    // returned. For the same reason callbacks passed in should not refer to locals here.
    connect(button, &QPushButton::clicked, this, [retry] { retry(); });
    row->addWidget(button);
    column->addLayout(row);
  };

  // Tested before the empty list, so a failed reload shows the retry below the selector while the
  // older templates can still be chosen.
  if (effectTemplatesFailed_) {
    retryRow(text(this, u"Could not load video templates.", u"无法加载模板列表。"),
             QStringLiteral("video-creation-templates-failed"),
             [this] { launch(loadEffectTemplates(), kTag); });
  } else if (effectTemplates_.isEmpty()) {
    column->addWidget(styledLabel(effectTemplatesLoading_ ? text(this, u"Loading templates…", u"正在加载模板…")
                                                          : text(this, u"No templates available.", u"暂无可用模板。"),
                                  theme.text.bodySmall, muted, QStringLiteral("video-creation-templates-status")));
  }

  if (selectedEffectTemplate_) {
    const VideoEffectTemplate effect = *selectedEffectTemplate_;
    column->addWidget(styledLabel(video::effectTemplateTitle(effect, chinese), theme.text.titleSmall,
                                  &ColorRoles::onSurface, QStringLiteral("video-creation-template-name")));
    if (effect.previewUrl) {
      auto* play = new QPushButton(AppIcon::icon(kPlayGlyph), text(this, u"Play effect sample", u"播放效果样片"));
      play->setObjectName(QStringLiteral("video-creation-template-sample"));
      setButtonVariant(play, ButtonVariant::outlined);
      // Copied for the click handler, which outlives the local effect.
      const QString address = *effect.previewUrl;
      connect(play, &QPushButton::clicked, this, [this, address] { video::openExternalUrl(*urlLauncher_, address); });
      column->addWidget(play, 0, Qt::AlignLeft);
    }
    if (effectPromptPending_) {
      column->addWidget(styledLabel(text(this, u"Loading prompt…", u"正在加载提示词…"), theme.text.bodySmall, muted,
                                    QStringLiteral("video-creation-template-prompt-loading")));
    } else if (!loadedEffectPrompt_) {
      retryRow(text(this, u"Could not load the template prompt.", u"无法加载模板提示词。"),
               QStringLiteral("video-creation-template-prompt-failed"), [this] {
                 startEffectPromptLoad();
                 updatePage();
               });
    } else {
      column->addWidget(styledLabel(text(this, u"Template prompt", u"模板提示词"), theme.text.labelMedium,
                                    &ColorRoles::onSurface, QStringLiteral("video-creation-template-prompt-label")));
      auto* prompt = new QPlainTextEdit;
      // Keyed by the template and its loaded prompt, so a newly loaded prompt starts afresh.
      prompt->setObjectName(QStringLiteral("video-creation-template-prompt"));
      prompt->setProperty("key", QStringLiteral("%1\n%2").arg(effect.id, *loadedEffectPrompt_));
      // An unset effectPrompt_ means not edited, while an empty one means the user blanked the
      // field; testing the optional rather than the text keeps a blanked field blank when the card
      // is rebuilt.
      prompt->setPlainText(effectPrompt_ ? *effectPrompt_ : *loadedEffectPrompt_);
      prompt->setEnabled(!generating_ && !resetting_);
      const int lineHeight = prompt->fontMetrics().lineSpacing();
      // Shows between four and eight lines plus 12 pixels: a line spacing of 16 gives heights from
      // 76 to 140.
      prompt->setMinimumHeight(lineHeight * 4 + 12);
      prompt->setMaximumHeight(lineHeight * 8 + 12);
      // Connected after the initial text is set, so filling the field doesn't count as an edit.
      // Cutting a long paste, say 6005 units to 6000, calls setPlainText and re-enters this
      // handler; the nested call finds the text within the limit and stops there. The cursor is
      // then moved to the end, because setPlainText puts it back at the start.
      connect(prompt, &QPlainTextEdit::textChanged, this, [this, prompt] {
        QString value = prompt->toPlainText();
        if (value.size() > kPromptLimit) {
          value.truncate(kPromptLimit);
          prompt->setPlainText(value);
          prompt->moveCursor(QTextCursor::End);
        }
        effectPrompt_ = value;
      });
      column->addWidget(prompt);
      auto* help = styledLabel(text(this, u"Edits apply to this generation. Leave blank to use the template default.",
                                    u"修改只用于本次生成。留空时使用模板默认提示词。"),
                               theme.text.bodySmall, muted, QStringLiteral("video-creation-template-prompt-help"));
      help->setWordWrap(true);
      column->addWidget(help);
    }
    const int limit = effect.textLineLimit;
    if (limit > 0) {
      const QString rule = text(this, u"Use up to 12 wide or 20 Latin characters per line.", u"每行最多 12 个汉字或 20 个英文字符。");
      const QString hint = chinese ? QStringLiteral("文案选填，最多 %1 行。留空生成纯动效。").arg(limit) + rule
                                   : QStringLiteral("Optional text, up to %1 lines. Leave blank for motion only. ").arg(limit) + rule;
      auto* hintLabel = styledLabel(hint, theme.text.bodySmall, muted, QStringLiteral("video-creation-template-lines-hint"));
      hintLabel->setWordWrap(true);
      column->addWidget(hintLabel);
      for (int i = 0; i < limit; ++i) {
        // Object names use the index from 0, while the visible label counts from 1.
        const QString key = QStringLiteral("effect-text-%1-%2").arg(effect.id).arg(i);
        column->addWidget(styledLabel(chinese ? QStringLiteral("第 %1 行").arg(i + 1) : QStringLiteral("Line %1").arg(i + 1),
                                      theme.text.labelMedium, &ColorRoles::onSurface, key + QStringLiteral("-label")));
        auto* input = new QLineEdit(effectTextLines_.value(i));
        input->setObjectName(key);
        // Caps the length without regard to width, so more than 12 wide characters can still be
        // typed; the error label below reports lines that effectTextLineFits rejects.
        input->setMaxLength(kLineLimit);
        input->setEnabled(!generating_);
        auto* error = styledLabel(rule, theme.text.bodySmall, &ColorRoles::error, key + QStringLiteral("-error"));
        error->setWordWrap(true);
        column->addWidget(input);
        column->addWidget(error);
        // Hidden only once it has a parent: a parentless label shown is a window of its own.
        const bool broken = i < effectTextLines_.size() && !video::effectTextLineFits(effectTextLines_.at(i));
        error->setVisible(broken);
        // textEdited fires for user input only, not for text set by code.
        connect(input, &QLineEdit::textEdited, this, [this, i, error](const QString& value) {
          setEffectTextLine(i, value);
          error->setVisible(!video::effectTextLineFits(value));
          // In place: a rebuild would take the focus from the line being typed.
          const bool resumeMode = activeGeneration_.has_value() && !generating_ && !isReadOnly();
          for (auto* button : findChildren<QPushButton*>(QStringLiteral("video-creation-generate"))) {
            button->setEnabled(resumeMode || canGenerate());
          }
        });
      }
    }
  }
  return frame;
}

}  // namespace vorlix
