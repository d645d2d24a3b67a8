// The export-and-subtitles stage: clip selection, transitions, the speech track, exported
// versions and the caption editor, plus the switch of the current export and the way to the
// delivery page.
#include "app/features/studio/tovaro/tovaro_stage_export.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_transitions.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_delivery_page.h"
#include "app/features/studio/tovaro/tovaro_text_save.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:export]");
constexpr char32_t kTranscribeGlyph = 0xE0CC;  // file-text
constexpr int kPosterLimit = 6;

// What the stage keeps between remakes of its cards (a state change, not a keystroke, remakes
// them): the expansion of its panels, the text typed into its fields (so "1." stays as typed
// while the row holds 1), and the order in which posters arrived.
class ExportStageMemory : public QObject {
 public:
  explicit ExportStageMemory(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("tovaro-export-memory")); }

  static ExportStageMemory& of(TovaroWorkspacePageState& state) {
    if (auto* memory = state.findChild<ExportStageMemory*>(QStringLiteral("tovaro-export-memory"),
                                                           Qt::FindDirectChildrenOnly)) {
      return *memory;
    }
    return *new ExportStageMemory(&state);
  }

  QHash<QString, bool> expanded;
  QHash<QString, QString> typed;
  QStringList posterOrder;
  QSet<QString> posterPending;
};

QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// Runs the media opener from a copy, so its captures outlive a rebuild of the screen.
QCoro::Task<void> openMedia(std::function<QCoro::Task<void>(TovaroJob)> opener, TovaroJob job) {
  if (opener) co_await opener(std::move(job));
}

QLabel* textLabel(const QString& value, const QString& key, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  if (!key.isEmpty()) label->setObjectName(key);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QWidget* spacer(int height, QWidget* parent) {
  auto* gap = new QWidget(parent);
  gap->setFixedHeight(height);
  return gap;
}

// A number in its plain text form: integers without a point, reals shortest.
QString numberText(const Json& value) {
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number()) return QString::number(value.get<double>(), 'g', 15);
  return QString();
}

Json parsedNumber(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(value) ? Json(value) : Json();
}

// The shot's place among the shots, " · " and its name, or "Shot" once its text is reported.
QString shotLabel(const TovaroWorkspacePageState& s, const Json& shots, qint64 id) {
  const TovaroStrings texts(s.strings());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (tovaro::integerValue(tovaro::field(shots[i], "id")) != id) continue;
    const QString position = QString::number(i + 1) + QStringLiteral(" · ");
    if (s.textHidden(QStringLiteral("shot"), shots[i])) return position + texts.tovaroText(u"分镜", u"Shot");
    return position + textOf(tovaro::field(shots[i], "name"));
  }
  return QString::number(id);
}

QString modeName(const TovaroStrings& texts, const QString& mode) {
  if (mode == u"crossfade") return texts.tovaroText(u"叠化", u"Dissolve");
  if (mode == u"fade_black") return texts.tovaroText(u"淡黑", u"Fade to black");
  return texts.tovaroText(u"硬切", u"Cut");
}

QString reasonName(const TovaroStrings& texts, const QString& reason) {
  if (reason == u"time_jump") return texts.tovaroText(u"时间跳转", u"Time jump");
  if (reason == u"scene_change") return texts.tovaroText(u"场景变化", u"Scene change");
  if (reason == u"matched_state") return texts.tovaroText(u"首尾状态连续", u"Matching end/start states");
  if (reason == u"dialogue") return texts.tovaroText(u"保持对白连续", u"Preserve dialogue");
  if (reason == u"montage") return texts.tovaroText(u"蒙太奇或梦境", u"Montage or dream sequence");
  if (reason == u"script") return texts.tovaroText(u"沿用剧本推荐", u"Script recommendation");
  return texts.tovaroText(u"连续动作或信息不足，保持直接衔接",
                          u"Continuous action or insufficient cues; keep a direct cut");
}

// The created text as local "yyyy-MM-dd HH:mm:ss", or the raw text when it cannot be read.
QString createdLabel(const QString& created) {
  QDateTime time = QDateTime::fromString(created, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(created, Qt::ISODate);
  if (!time.isValid()) return created;
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool hasCaptionRows(const TovaroJob& job) {
  const Json& captions = tovaro::field(job.result, "captions");
  return captions.is_array() && std::any_of(captions.begin(), captions.end(), [](const Json& row) { return row.is_object(); });
}

// A select field of the stage.
ModalSelectField* selectField(const QString& label, const QString& key, QList<ModalSelectOption> options,
                              const QVariant& value, bool enabled, ModalSelectField::OnChanged onChanged,
                              QWidget* parent, bool compact = false) {
  auto* field = new ModalSelectField(parent);
  field->setObjectName(key);
  field->setLabel(label);
  field->setOptions(std::move(options));
  field->setValue(value);
  if (compact) field->setMenuWidth(280);
  if (enabled) field->setOnChanged(std::move(onChanged));
  return field;
}

bool sameOptions(const QList<ModalSelectOption>& a, const QList<ModalSelectOption>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i].value != b[i].value || a[i].label != b[i].label) return false;
  }
  return true;
}

// Brings a select to its options, value and callback of now, touching only what changed, so an
// open menu stays as it is. Without a callback the field is disabled.
void syncExportSelect(ModalSelectField* field, QList<ModalSelectOption> options, const QVariant& value, bool enabled,
                      const ModalSelectField::OnChanged& onChanged) {
  if (!sameOptions(field->options(), options)) field->setOptions(std::move(options));
  if (field->selectedIndex() < 0 || field->value() != value) field->setValue(value);
  const bool open = enabled && !field->options().isEmpty();
  // The callback is set again each time: it names what it changes by the card's pair.
  field->setOnChanged(open ? onChanged : ModalSelectField::OnChanged());
}

// A collapsible panel whose expansion is kept under `memoryKey`.
QWidget* panel(TovaroWorkspacePageState* state, const QString& title, const QString& key, const QString& memoryKey,
               QWidget* body, std::function<void(bool)> onExpansion, QWidget* parent) {
  ExportStageMemory& memory = ExportStageMemory::of(*state);
  const bool open = memory.expanded.value(memoryKey, false);
  auto* box = new QWidget(parent);
  box->setObjectName(key);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QToolButton(box);
  header->setObjectName(key + QStringLiteral("-toggle"));
  labels::setPlainText(header, title);
  header->setCheckable(true);
  header->setChecked(open);
  header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  QPointer<TovaroWorkspacePageState> guard(state);
  QObject::connect(header, &QToolButton::toggled, box, [guard, memoryKey, onExpansion](bool expanded) {
    if (!guard) return;
    ExportStageMemory::of(*guard).expanded.insert(memoryKey, expanded);
    if (onExpansion) onExpansion(expanded);
    guard->notify();
  });
  column->addWidget(header, 0, Qt::AlignLeft);
  body->setParent(box);
  body->setVisible(open);
  column->addWidget(body);
  return box;
}

// The labelled text field: each change runs `onChanged` and the selection sync in one update.
QWidget* textField(TovaroWorkspacePageState* state, const QString& label, const QString& value,
                   std::function<void(const QString&)> onChanged, const QString& key, int lines, int maxLength,
                   bool enabled, QWidget* parent) {
  ExportStageMemory& memory = ExportStageMemory::of(*state);
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 16);
  column->addWidget(textLabel(label, QString(), box));
  const QString initial = memory.typed.contains(key) ? memory.typed.value(key) : value;
  QPointer<TovaroWorkspacePageState> guard(state);
  // The field shows its own text: a keystroke updates what reads it in place and remakes nothing,
  // so the field keeps its focus, caret and next key.
  const auto changed = [guard, key, onChanged, maxLength](QString text) {
    if (!guard) return;
    if (text.size() > maxLength) text.truncate(maxLength);
    ExportStageMemory::of(*guard).typed.insert(key, text);
    onChanged(text);
    guard->syncSelection();
    guard->notifyEdit();
  };
  QWidget* editor = nullptr;
  if (lines <= 1) {
    auto* edit = new QLineEdit(initial, box);
    edit->setMaxLength(maxLength);
    QObject::connect(edit, &QLineEdit::textEdited, edit, changed);
    editor = edit;
  } else {
    auto* edit = new QPlainTextEdit(initial, box);
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setMinimumHeight(lineHeight * (lines > 1 ? 3 : 1) + 12);
    edit->setMaximumHeight(lineHeight * lines + 12);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, changed, maxLength] {
      QString text = edit->toPlainText();
      if (text.size() > maxLength) {
        text.truncate(maxLength);
        const QSignalBlocker block(edit);
        edit->setPlainText(text);
        edit->moveCursor(QTextCursor::End);
      }
      changed(text);
    });
    editor = edit;
  }
  editor->setObjectName(key);
  editor->setEnabled(enabled);
  editor->setAccessibleName(label);
  column->addWidget(editor);
  return box;
}

class ExportStage {
 public:
  ExportStage(TovaroWorkspacePage& page, QWidget* parent)
      : page_(page), state_(&page.state()), s_(page.state()), texts_(s_.strings()), parent_(parent) {}

  QWidget* exportSelection();
  QWidget* exportSelectionFields();
  QWidget* speechPanel();
  QWidget* transitionFields();
  QWidget* exportVersions();
  QWidget* captionHeader();
  QWidget* captionRow(int index);

 private:
  QWidget* column(QVBoxLayout*& layout, const QString& key = QString()) {
    auto* box = new QWidget(parent_);
    if (!key.isEmpty()) box->setObjectName(key);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
  }
  QWidget* transitionCard(const Json& row, const Json& shots, QWidget* parent);
  void updateTransitionCard(QWidget* card, const Json& row, const Json& shots);
  // A check box or select that shows its own choice, following the state in place.
  void followCheck(QCheckBox* box, std::function<bool()> checked, std::function<bool()> enabled);
  void followSelect(ModalSelectField* field, std::function<QVariant()> value, std::function<bool()> enabled,
                    ModalSelectField::OnChanged onChanged);
  QWidget* mediaPoster(const QString& label, const TovaroJob& job, QWidget* parent);
  QLabel* invalidLine(QWidget* parent);

  TovaroWorkspacePage& page_;
  TovaroWorkspacePageState* state_;
  const TovaroWorkspacePageState& s_;
  TovaroStrings texts_;
  QWidget* parent_;
};

QLabel* ExportStage::invalidLine(QWidget* parent) {
  QLabel* line = textLabel(texts_.tovaroCaptionInvalid(), QStringLiteral("tovaro-caption-invalid"), parent);
  labels::setTextColor(line, themeOf(parent).colors.error);
  // A caption typed valid or invalid shows or hides the rule's line in place.
  TovaroWorkspacePageState* state = state_;
  const auto update = [line, state] {
    line->setVisible(state->captions.is_array() && !state->captions.empty() && !state->validCaptions());
  };
  update();
  page_.followChange(line, update);
  return line;
}

QWidget* ExportStage::exportSelection() {
  if (s_.exports().empty()) return exportSelectionFields();
  TovaroWorkspacePageState* state = state_;
  return panel(state, texts_.tovaroText(u"重新合成", u"Re-export"), QStringLiteral("tovaro-reexport"),
               QStringLiteral("recompose:") + s_.exportId.value_or(QString()), exportSelectionFields(),
               [state](bool expanded) { state->reexportOpen = expanded; }, parent_);
}

QWidget* ExportStage::exportSelectionFields() {
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-export-selection"));
  TovaroWorkspacePageState* state = state_;
  layout->addWidget(speechPanel());
  layout->addWidget(spacer(16, box));
  // The boxes and selects show their own choice: a choice updates what reads it in place.
  auto* subtitles = new QCheckBox(texts_.tovaroText(u"添加字幕", u"Add subtitles"), box);
  subtitles->setObjectName(QStringLiteral("tovaro-auto-subtitles"));
  subtitles->setChecked(s_.autoSubtitles);
  QObject::connect(subtitles, &QCheckBox::toggled, box, [state](bool on) { state->autoSubtitles = on; });
  followCheck(subtitles, [state] { return state->autoSubtitles; }, [state] { return !state->blocked(); });
  layout->addWidget(subtitles);
  layout->addWidget(textLabel(texts_.tovaroText(u"自动识别对白并嵌入成片，语音识别按实际用量计费。无对白时保留原片。",
                                                u"Transcribe dialogue and burn subtitles into the final video. ASR is "
                                                u"billed by usage. Videos without speech retain the original picture."),
                              QStringLiteral("tovaro-auto-subtitles-note"), box));
  layout->addWidget(textLabel(texts_.tovaroExportHint(), QStringLiteral("tovaro-export-hint"), box));
  layout->addWidget(spacer(12, box));
  const Json shots = s_.shots();
  const qsizetype exportable = s_.exportableShotIds.size();
  layout->addWidget(textLabel(
      texts_.tovaroText(QStringLiteral("%1 / %2 个视频完成").arg(exportable).arg(shots.size()),
                        QStringLiteral("%1 / %2 videos completed").arg(exportable).arg(shots.size())),
      QStringLiteral("tovaro-export-count"), box));
  if (exportable == 0) {
    layout->addWidget(spacer(16, box));
    layout->addWidget(textLabel(texts_.tovaroNoVideos(), QStringLiteral("tovaro-no-videos"), box));
    layout->addWidget(spacer(16, box));
  }
  for (const Json& shot : shots) {
    const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"));
    if (!id) continue;
    const bool usable = s_.exportableShotIds.contains(*id);
    auto* row = new QWidget(box);
    auto* rowColumn = new QVBoxLayout(row);
    rowColumn->setContentsMargins(0, 2, 0, 2);
    auto* check = new QCheckBox(shotLabel(s_, shots, *id), row);
    check->setObjectName(QStringLiteral("tovaro-export-shot-") + QString::number(*id));
    check->setChecked(s_.exportShotIds.contains(*id));
    const qint64 shotId = *id;
    QObject::connect(check, &QCheckBox::toggled, row, [state, shotId](bool on) {
      if (on) state->exportShotIds.insert(shotId);
      else state->exportShotIds.remove(shotId);
      state->notifyEdit();
    });
    followCheck(check, [state, shotId] { return state->exportShotIds.contains(shotId); },
                [state, usable] { return !state->blocked() && usable; });
    rowColumn->addWidget(check);
    if (!usable) rowColumn->addWidget(textLabel(texts_.tovaroText(u"未生成", u"Not generated"), QString(), row));
    layout->addWidget(row);
  }
  QLabel* selectedLine = textLabel(QString(), QStringLiteral("tovaro-export-selected"), box);
  const auto selectedText = [state] {
    const TovaroStrings texts(state->strings());
    const qsizetype selected = state->exportShotIds.size();
    return texts.tovaroText(QStringLiteral("已选 %1 个视频").arg(selected),
                            QStringLiteral("%1 %2 selected").arg(selected).arg(selected == 1 ? u"video" : u"videos"));
  };
  selectedLine->setText(selectedText());
  page_.followText(selectedLine, selectedText);
  layout->addWidget(selectedLine);
  layout->addWidget(transitionFields());
  layout->addWidget(spacer(12, box));
  return box;
}

void ExportStage::followCheck(QCheckBox* box, std::function<bool()> checked, std::function<bool()> enabled) {
  const auto update = [box, checked, enabled] {
    if (box->isChecked() != checked()) {
      const QSignalBlocker quiet(box);
      box->setChecked(checked());
    }
    box->setEnabled(enabled());
  };
  update();
  page_.followChange(box, update);
}

// The speech model of the page's choice, when the session offers it.
std::optional<TovaroModel> chosenAudioModel(const TovaroWorkspacePageState& s) {
  for (const TovaroModel& candidate : s.session.models.value(QStringLiteral("audio"))) {
    if (s.audioModel && candidate.name == *s.audioModel) return candidate;
  }
  return std::nullopt;
}

QWidget* ExportStage::speechPanel() {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* body = column(layout);
  const QList<TovaroModel> models = s_.session.models.value(QStringLiteral("audio"));
  const qint64 episode = s_.episodeNumber();
  const QString version = tovaroVersionId(s_.draft);
  if (models.isEmpty()) {
    layout->addWidget(textLabel(texts_.tovaroText(u"当前套餐暂无可用配音模型。", u"No speech model is available to this plan."),
                                QStringLiteral("tovaro-no-speech-model"), body));
  } else {
    QList<ModalSelectOption> options;
    for (const TovaroModel& candidate : models) options << ModalSelectOption(candidate.name, candidate.displayName);
    const ModalSelectField::OnChanged onModel = [state](const QVariant& value) {
      state->audioModel = value.toString();
      state->storeCreationSettings();
      state->notifyEdit();
    };
    ModalSelectField* modelField =
        selectField(texts_.tovaroText(u"配音模型", u"Speech model"), QStringLiteral("tovaro-speech-model"), options,
                    s_.audioModel.value_or(QString()), !s_.sharedBlocked(), onModel, body);
    followSelect(modelField, [state] { return QVariant(state->audioModel.value_or(QString())); },
                 [state] { return !state->sharedBlocked(); }, onModel);
    layout->addWidget(modelField);
    layout->addWidget(spacer(16, body));
    // The voice shows while the chosen model needs one.
    QWidget* voice = textField(
        state, texts_.tovaroText(u"音色 ID", u"Voice ID"), s_.audioVoice,
        [state](const QString& text) {
          state->audioVoice = text;
          state->storeCreationSettings();
        },
        QStringLiteral("speech-voice:") + QString::number(episode), 1, 128, !s_.sharedBlocked(), body);
    layout->addWidget(voice);
    QWidget* speech = textField(
        state, texts_.tovaroText(u"配音文案", u"Speech text"), s_.speechText,
        [state](const QString& text) { state->speechText = text; },
        QStringLiteral("speech-text:") + QString::number(episode) + u':' + version, 3, 3000, !s_.blocked(), body);
    layout->addWidget(speech);
    // Asked again on each change: the model chosen and the text and voice typed make it ready.
    const auto ready = [state] {
      const std::optional<TovaroModel> chosen = chosenAudioModel(*state);
      return !state->blocked() && chosen && !state->shots().empty() && !state->speechText.trimmed().isEmpty() &&
             (!chosen->requiresVoice || !state->audioVoice.trimmed().isEmpty());
    };
    auto* generate = new QPushButton(texts_.tovaroText(u"生成独立配音", u"Generate speech"), body);
    generate->setObjectName(QStringLiteral("tovaro-generate-speech"));
    setButtonVariant(generate, ButtonVariant::filled);
    const auto update = [state, voice, speech, generate, ready] {
      const std::optional<TovaroModel> chosen = chosenAudioModel(*state);
      voice->setVisible(chosen && chosen->requiresVoice);
      for (QWidget* field : {voice, speech}) {
        if (auto* edit = field->findChild<QLineEdit*>()) edit->setEnabled(!state->sharedBlocked());
        if (auto* edit = field->findChild<QPlainTextEdit*>()) edit->setEnabled(!state->blocked());
      }
      generate->setEnabled(ready());
    };
    update();
    page_.followChange(generate, update);
    QObject::connect(generate, &QPushButton::clicked, body, [state, ready] {
      if (!ready()) return;
      Json extra = Json::object();
      extra["model"] = jsonString(chosenAudioModel(*state)->name);
      extra["audioText"] = jsonString(state->speechText.trimmed());
      extra["audioVoice"] = jsonString(state->audioVoice.trimmed());
      launch(state->submit(QStringLiteral("audio"), std::move(extra)), kTag);
    });
    layout->addWidget(generate, 0, Qt::AlignLeft);
    layout->addWidget(spacer(16, body));
  }
  QList<ModalSelectOption> tracks{ModalSelectOption(QString(), texts_.tovaroText(u"保留视频原声", u"Keep original video audio"))};
  for (const TovaroJob& job : s_.audioTracks()) tracks << ModalSelectOption(job.id, job.model + QStringLiteral(" · ") + job.created);
  const ModalSelectField::OnChanged onTrack = [state](const QVariant& value) {
    state->audioJobId = value.toString();
    state->notifyEdit();
  };
  ModalSelectField* trackField = selectField(texts_.tovaroText(u"成片音轨", u"Final audio track"),
                                             QStringLiteral("tovaro-audio-track"), tracks, s_.audioJobId,
                                             !s_.blocked(), onTrack, body);
  followSelect(trackField, [state] { return QVariant(state->audioJobId); }, [state] { return !state->blocked(); },
               onTrack);
  layout->addWidget(trackField);
  // The chosen track's preview, the mix and the note show while a track is chosen.
  auto* trackBox = new QWidget(body);
  auto* trackColumn = new QVBoxLayout(trackBox);
  trackColumn->setContentsMargins(0, 0, 0, 0);
  auto* preview = new QPushButton(texts_.tovaroText(u"试听或下载配音", u"Preview or download speech"), trackBox);
  preview->setObjectName(QStringLiteral("tovaro-preview-speech"));
  setButtonVariant(preview, ButtonVariant::text);
  preview->setEnabled(static_cast<bool>(s_.mediaOpener));
  QObject::connect(preview, &QPushButton::clicked, body, [state] {
    if (const std::optional<TovaroJob> track = state->audioTrack()) launch(openMedia(state->mediaOpener, *track), kTag);
  });
  trackColumn->addWidget(preview, 0, Qt::AlignLeft);
  auto* mix = new QCheckBox(texts_.tovaroText(u"混入 35% 原声", u"Mix in 35% original audio"), trackBox);
  mix->setObjectName(QStringLiteral("tovaro-audio-mix"));
  mix->setChecked(s_.audioMix);
  QObject::connect(mix, &QCheckBox::toggled, body, [state](bool on) { state->audioMix = on; });
  followCheck(mix, [state] { return state->audioMix; }, [state] { return !state->blocked(); });
  trackColumn->addWidget(mix);
  trackColumn->addWidget(textLabel(texts_.tovaroText(u"独立配音用于完整剧集，请全选本集镜头。配音过长时最多加速到 2 倍，超过需缩短文案或延长画面。",
                                                     u"Speech applies to the full episode; select every shot. Speech can "
                                                     u"be sped up to 2×. Longer speech needs shorter text or longer video."),
                                   QStringLiteral("tovaro-speech-note"), trackBox));
  trackBox->setVisible(s_.audioTrack().has_value());
  page_.followChange(trackBox, [state, trackBox] { trackBox->setVisible(state->audioTrack().has_value()); });
  layout->addWidget(trackBox);
  return panel(state, texts_.tovaroText(u"独立配音与成片音轨", u"Speech & final audio track"),
               QStringLiteral("tovaro-speech-panel"),
               QStringLiteral("speech:") + QString::number(episode) + u':' + version, body, nullptr, parent_);
}

void ExportStage::followSelect(ModalSelectField* field, std::function<QVariant()> value, std::function<bool()> enabled,
                               ModalSelectField::OnChanged onChanged) {
  page_.followChange(field, [field, value, enabled, onChanged] {
    if (field->value() != value()) field->setValue(value());
    const bool open = enabled() && !field->options().isEmpty();
    if (field->isFieldEnabled() != open) field->setOnChanged(open ? onChanged : ModalSelectField::OnChanged());
  });
}

QWidget* ExportStage::transitionFields() {
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-transitions"));
  TovaroWorkspacePageState* state = state_;
  auto* heading = new QHBoxLayout;
  heading->addWidget(textLabel(texts_.tovaroText(u"镜头间过渡", u"Shot transitions"), QString(), box), 1);
  auto* reset = new QPushButton(texts_.tovaroText(u"全部恢复自动", u"Reset to automatic"), box);
  reset->setObjectName(QStringLiteral("tovaro-junctions-reset"));
  setButtonVariant(reset, ButtonVariant::text);
  QObject::connect(reset, &QPushButton::clicked, box, [state] {
    state->junctionOverrides.clear();
    state->notifyEdit();
  });
  heading->addWidget(reset);
  layout->addLayout(heading);
  layout->addWidget(textLabel(texts_.tovaroText(u"依据所选视频的分镜、场景与首尾状态自动推荐，可手动调整。",
                                                u"Recommendations use the selected videos’ storyboards, scenes and "
                                                u"end/start states. You can override them."),
                              QStringLiteral("tovaro-transitions-hint"), box));
  // One card per pair of consecutive selected shots, kept by the pair as the selection changes.
  auto* cards = new QVBoxLayout;
  cards->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(cards);
  auto* rows = new KeyedRows(cards, 0, box);
  layout->addWidget(textLabel(texts_.tovaroText(u"只需重新合成，无需重新生成视频；原音轨依次播放，转场不改变总时长。",
                                                u"Export again without regenerating videos. Original audio plays in "
                                                u"sequence; transitions preserve total duration."),
                              QStringLiteral("tovaro-transitions-note"), box));
  TovaroWorkspacePage* page = &page_;
  const auto update = [page, state, box, reset, rows] {
    ExportStage stage(*page, box);
    const Json junctions = state->exportJunctions();
    const Json shots = state->shots();
    QStringList keys;
    QHash<QString, Json> byPair;
    for (const Json& row : tovaroRows(junctions)) {
      const QString pair = QString::number(tovaro::integerValue(tovaro::field(row, "fromShotId")).value_or(0)) + u'-' +
                           QString::number(tovaro::integerValue(tovaro::field(row, "toShotId")).value_or(0));
      if (byPair.contains(pair)) continue;
      keys << pair;
      byPair.insert(pair, row);
    }
    box->setVisible(!keys.isEmpty());
    reset->setEnabled(!state->blocked() && !state->junctionOverrides.isEmpty());
    rows->sync(
        keys, [&](const QString& pair) { return stage.transitionCard(byPair.value(pair), shots, box); },
        [&](QWidget* card, const QString& pair) { stage.updateTransitionCard(card, byPair.value(pair), shots); });
  };
  update();
  page_.followChange(box, update);
  return box;
}

QWidget* ExportStage::transitionCard(const Json& row, const Json& shots, QWidget* parent) {
  TovaroWorkspacePageState* state = state_;
  const qint64 a = tovaro::integerValue(tovaro::field(row, "fromShotId")).value_or(0);
  const qint64 b = tovaro::integerValue(tovaro::field(row, "toShotId")).value_or(0);
  const QString pair = QString::number(a) + u'-' + QString::number(b);
  const QString k = QString::number(a) + u':' + QString::number(b);
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("tovaro-junction-card-") + pair);
  card->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(card);
  layout->addWidget(textLabel(QString(), QStringLiteral("tovaro-junction-heading-") + pair, card));
  auto* mode = selectField(texts_.tovaroText(u"过渡方式", u"Transition"), QStringLiteral("tovaro-junction-") + pair, {},
                           QStringLiteral("auto"), false, {}, card, true);
  layout->addWidget(mode);
  layout->addWidget(textLabel(QString(), QStringLiteral("tovaro-junction-reason-") + pair, card));
  auto* timing = new QWidget(card);
  timing->setObjectName(QStringLiteral("tovaro-junction-timing-") + pair);
  auto* timingColumn = new QVBoxLayout(timing);
  timingColumn->setContentsMargins(0, 0, 0, 0);
  timingColumn->addWidget(spacer(12, timing));
  auto* duration = selectField(texts_.tovaroText(u"转场时长", u"Transition duration"),
                               QStringLiteral("tovaro-junction-duration-") + pair, {}, QVariant(), false, {}, timing, true);
  duration->setValueEquals([](const QVariant& x, const QVariant& y) { return std::abs(x.toDouble() - y.toDouble()) < 1e-9; });
  timingColumn->addWidget(duration);
  layout->addWidget(timing);
  // The options, values and texts come from the state, on each change again.
  (void)state;
  (void)k;
  updateTransitionCard(card, row, shots);
  return card;
}

void ExportStage::updateTransitionCard(QWidget* card, const Json& row, const Json& shots) {
  TovaroWorkspacePageState* state = state_;
  const qint64 a = tovaro::integerValue(tovaro::field(row, "fromShotId")).value_or(0);
  const qint64 b = tovaro::integerValue(tovaro::field(row, "toShotId")).value_or(0);
  const QString pair = QString::number(a) + u'-' + QString::number(b);
  const QString k = QString::number(a) + u':' + QString::number(b);
  const QMap<qint64, Json> generated = s_.transitionVideoShots();
  Json stored;
  for (const Json& junction : tovaroRows(tovaro::field(s_.draft, "junctions"))) {
    if (tovaro::integerValue(tovaro::field(junction, "fromShotId")) == a &&
        tovaro::integerValue(tovaro::field(junction, "toShotId")) == b) {
      stored = junction;
      break;
    }
  }
  const Json suggestion = suggestTovaroJunction(generated.value(a), generated.value(b), stored);
  const bool overridden = s_.junctionOverrides.contains(k) && s_.junctionOverrides.value(k).is_object() &&
                          s_.junctionOverrides.value(k).contains("transition");
  const QString transition = textOf(tovaro::field(row, "transition"));
  const bool open = !s_.blocked();
  if (auto* heading = card->findChild<QLabel*>(QStringLiteral("tovaro-junction-heading-") + pair)) {
    heading->setText(shotLabel(s_, shots, a) + QStringLiteral(" → ") + shotLabel(s_, shots, b));
  }
  if (auto* mode = card->findChild<ModalSelectField*>(QStringLiteral("tovaro-junction-") + pair)) {
    QList<ModalSelectOption> modes{
        ModalSelectOption(QStringLiteral("auto"), texts_.tovaroText(u"自动推荐 · ", u"Automatic · ") +
                                                      modeName(texts_, textOf(tovaro::field(suggestion, "transition")))),
        ModalSelectOption(QStringLiteral("hard_cut"), texts_.tovaroText(u"硬切（对白、连续动作）", u"Cut (dialogue, continuous action)")),
        ModalSelectOption(QStringLiteral("crossfade"), texts_.tovaroText(u"叠化（蒙太奇、缓慢变化）", u"Dissolve (montage, gradual change)")),
        ModalSelectOption(QStringLiteral("fade_black"), texts_.tovaroText(u"淡黑（时间、场景跳转）", u"Fade to black (time, scene change)"))};
    const ModalSelectField::OnChanged onMode = [state, k](const QVariant& value) {
      const QString chosen = value.toString();
      if (chosen == u"auto") {
        // The whole override goes, a chosen duration included.
        state->junctionOverrides.remove(k);
      } else {
        Json entry = state->junctionOverrides.value(k);
        if (!entry.is_object()) entry = Json::object();
        entry["transition"] = jsonString(chosen);
        state->junctionOverrides.insert(k, entry);
      }
      state->notifyEdit();
    };
    syncExportSelect(mode, std::move(modes), overridden ? transition : QStringLiteral("auto"), open, onMode);
  }
  if (auto* reason = card->findChild<QLabel*>(QStringLiteral("tovaro-junction-reason-") + pair)) {
    reason->setText(overridden ? texts_.tovaroText(u"手动设置", u"Manual override")
                               : reasonName(texts_, textOf(tovaro::field(suggestion, "reason"))));
  }
  QWidget* timing = card->findChild<QWidget*>(QStringLiteral("tovaro-junction-timing-") + pair);
  auto* duration = card->findChild<ModalSelectField*>(QStringLiteral("tovaro-junction-duration-") + pair);
  if (!timing || !duration) return;
  timing->setVisible(transition != u"hard_cut");
  const Json& durationValue = tovaro::field(row, "durationSec");
  const double current = durationValue.is_number() ? durationValue.get<double>() : tovaro::kJunctionDefaultSec;
  QList<ModalSelectOption> durations;
  const QList<double> values = tovaroJunctionDurations(current);
  for (int i = 0; i < values.size(); ++i) {
    const bool offGrid = i == 0 && values.size() == 11;
    const QString text = offGrid ? QString::number(values[i], 'g', 15) : QString::number(values[i], 'f', 1);
    durations << ModalSelectOption(values[i], text + texts_.tovaroText(u" 秒", u" seconds"));
  }
  const ModalSelectField::OnChanged onDuration = [state, k](const QVariant& value) {
    Json entry = state->junctionOverrides.value(k);
    if (!entry.is_object()) entry = Json::object();
    entry["durationSec"] = value.toDouble();
    state->junctionOverrides.insert(k, entry);
    state->notifyEdit();
  };
  syncExportSelect(duration, std::move(durations), current, open, onDuration);
}

QWidget* ExportStage::mediaPoster(const QString& label, const TovaroJob& job, QWidget* parent) {
  TovaroWorkspacePageState* state = state_;
  ExportStageMemory& memory = ExportStageMemory::of(*state);
  auto* box = new QPushButton(parent);
  box->setObjectName(QStringLiteral("tovaro-shot-poster-") + label);
  box->setFlat(true);
  box->setFixedHeight(180);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(box);
  const QString id = job.id;
  if (!state->posters.contains(id) && !memory.posterPending.contains(id)) {
    // The poster path keeps at most six thumbnails, dropping the oldest first.
    while (memory.posterOrder.size() >= kPosterLimit) state->posters.remove(memory.posterOrder.takeFirst());
    memory.posterPending.insert(id);
    QPointer<TovaroWorkspacePageState> guard(state);
    const QString org = s_.session.orgId;
    const QString projectId = s_.project.id;
    TovaroService* service = &s_.service();
    launch(
        [](QPointer<TovaroWorkspacePageState> guard, TovaroService* service, QString org, QString projectId,
           QString id) -> QCoro::Task<void> {
          QByteArray bytes;
          try {
            bytes = co_await service->thumbnail(org, projectId, id);
          } catch (...) {
            bytes.clear();  // an empty entry stands for a failed download
          }
          if (!guard || guard->scopeChanged) co_return;
          ExportStageMemory& memory = ExportStageMemory::of(*guard);
          memory.posterPending.remove(id);
          memory.posterOrder.removeAll(id);
          memory.posterOrder << id;
          guard->posters.insert(id, bytes);
          guard->notify();
        }(guard, service, org, projectId, id),
        kTag);
  }
  QLabel* content = nullptr;
  if (memory.posterPending.contains(id)) {
    content = textLabel(QStringLiteral("…"), QStringLiteral("tovaro-poster-pending"), box);
  } else {
    QByteArray bytes = state->posters.value(id);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QSize size = reader.size();
    if (size.isValid() && size.width() > 0) reader.setScaledSize(QSize(640, std::max(1, size.height() * 640 / size.width())));
    const QImage image = bytes.isEmpty() ? QImage() : reader.read();
    if (image.isNull()) {
      content = textLabel(texts_.tovaroText(u"封面暂不可用", u"Cover unavailable"), QStringLiteral("tovaro-poster-unavailable"), box);
    } else {
      content = new QLabel(box);
      content->setObjectName(QStringLiteral("tovaro-poster-image"));
      content->setPixmap(QPixmap::fromImage(image.scaled(QSize(640, 170), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
  }
  content->setAlignment(Qt::AlignCenter);
  layout->addWidget(content);
  box->setEnabled(static_cast<bool>(s_.mediaOpener));
  QObject::connect(box, &QPushButton::clicked, box, [state, job] {
    launch(openMedia(state->mediaOpener, job), kTag);
  });
  return box;
}

QWidget* ExportStage::exportVersions() {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-export-versions"));
  const std::vector<TovaroJob> all = s_.exports();
  if (all.empty()) {
    layout->addWidget(textLabel(texts_.tovaroText(u"尚未导出成片，请先选择片段导出。", u"No export yet. Select clips to export first."),
                                QStringLiteral("tovaro-no-export"), box));
    return box;
  }
  const std::optional<TovaroJob> current = s_.currentExportJob();
  if (current) {
    layout->addWidget(mediaPoster(QStringLiteral("export-") + current->id, *current, box));
    layout->addWidget(spacer(16, box));
  }
  layout->addWidget(textLabel(texts_.tovaroVersions(), QStringLiteral("tovaro-versions-title"), box));
  layout->addWidget(spacer(12, box));
  QList<ModalSelectOption> options;
  for (const TovaroJob& job : all) {
    options << ModalSelectOption(job.id, createdLabel(job.created) + QStringLiteral(" · ") +
                                             (hasCaptionRows(job) ? texts_.tovaroText(u"对白字幕", u"Dialogue subtitles")
                                                                  : texts_.tovaroText(u"原片", u"Original")));
  }
  layout->addWidget(selectField(
      texts_.tovaroText(u"当前成片", u"Current export"), QStringLiteral("tovaro-current-export"), options,
      s_.exportId.value_or(QString()), !s_.busy,
      [state](const QVariant& value) { launch(state->changeExport(value.toString()), kTag); }, box));
  layout->addWidget(spacer(12, box));
  auto* preview = new QPushButton(texts_.tovaroPreview() + QStringLiteral(" · ") + texts_.tovaroShare(), box);
  preview->setObjectName(QStringLiteral("tovaro-preview-export"));
  setButtonVariant(preview, ButtonVariant::outlined);
  preview->setEnabled(current.has_value() && s_.mediaOpener);
  if (current) {
    const TovaroJob job = *current;
    QObject::connect(preview, &QPushButton::clicked, box, [state, job] {
      launch(openMedia(state->mediaOpener, job), kTag);
    });
  }
  layout->addWidget(preview, 0, Qt::AlignLeft);
  if (current) {
    const TovaroJob job = *current;
    auto* report = new ContentReportButton([state, job] { return state->reportTarget(job); },
                                           [state] { state->notify(); }, box);
    report->setObjectName(QStringLiteral("tovaro-report-export-") + job.id);
    layout->addWidget(report, 0, Qt::AlignLeft);
  }
  layout->addWidget(spacer(20, box));
  return box;
}

QWidget* ExportStage::captionHeader() {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-caption-header"));
  const bool current = s_.currentExport();
  layout->addWidget(textLabel(texts_.tovaroSubtitles(), QStringLiteral("tovaro-subtitles-title"), box));
  layout->addWidget(textLabel(texts_.tovaroText(u"识别后可校对时间和文字，再导出带字幕 MP4 保存为新版本。",
                                                u"Review the timing and text after transcription, then export an MP4 "
                                                u"with subtitles to save a new version."),
                              QStringLiteral("tovaro-subtitles-note"), box));
  if (!current) layout->addWidget(textLabel(texts_.tovaroStaleExport(), QStringLiteral("tovaro-stale-export"), box));
  std::function<void()> transcribe;
  if (current) {
    transcribe = [state] {
      Json extra = Json::object();
      extra["sourceJobId"] = state->exportId ? jsonString(*state->exportId) : Json();
      launch(state->submit(QStringLiteral("subtitles"), std::move(extra)), kTag);
    };
  }
  layout->addWidget(page_.button(texts_.tovaroTranscribe(), kTranscribeGlyph, std::move(transcribe), 12,
                                 QStringLiteral("tovaro-transcribe"), box),
                    0, Qt::AlignLeft);
  const bool rows = s_.captions.is_array() && !s_.captions.empty();
  if (rows) layout->addWidget(invalidLine(box));
  if (rows) {
    auto* save = new QPushButton(texts_.tovaroText(u"保存 SRT 字幕", u"Save SRT subtitles"), box);
    save->setObjectName(QStringLiteral("tovaro-save-srt"));
    setButtonVariant(save, ButtonVariant::outlined);
    const auto ready = [save, state] { save->setEnabled(state->validCaptions() && !state->reportedCaptions()); };
    ready();
    page_.followChange(save, ready);
    QObject::connect(save, &QPushButton::clicked, box, [state, save] {
      QString text;
      try {
        text = tovaroSrt(state->captions);
      } catch (const std::exception&) {
        return;  // the rule above keeps every time a number
      }
      launch(
          [](QPointer<TovaroWorkspacePageState> guard, QPointer<QWidget> anchor, QString text) -> QCoro::Task<void> {
            if (!guard) co_return;
            QWidget* context = anchor ? anchor->window() : nullptr;
            co_await saveTovaroText(context, guard->saveDialogs(), text, QStringLiteral("captions.srt"));
          }(QPointer<TovaroWorkspacePageState>(state), QPointer<QWidget>(save), text),
          kTag);
    });
    layout->addWidget(save, 0, Qt::AlignLeft);
  }
  return box;
}

QWidget* ExportStage::captionRow(int index) {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-caption-row-") + QString::number(index));
  if (!s_.captions.is_array() || index < 0 || index >= static_cast<int>(s_.captions.size())) return box;
  const Json row = s_.captions[static_cast<std::size_t>(index)];
  const bool editable = !s_.blocked() && s_.currentExport();
  const QString prefix = s_.captionSourceId.value_or(QString()) + u':' + QString::number(s_.revision) + u':' +
                         QString::number(index) + u':';
  auto* card = new QFrame(box);
  card->setObjectName(QStringLiteral("tovaro-caption-card-") + QString::number(index));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardColumn = new QVBoxLayout(card);
  const bool hidden = s_.textHidden(QStringLiteral("caption"), row, s_.captionSourceId);
  if (hidden) {
    cardColumn->addWidget(textLabel(texts_.tovaroText(u"此内容已举报并隐藏，等待平台审核。",
                                                      u"This content has been reported and hidden pending review."),
                                    QStringLiteral("tovaro-caption-hidden-") + QString::number(index), card));
  } else {
    cardColumn->addWidget(textLabel(texts_.tovaroText(u"字幕 ", u"Caption ") + QString::number(index + 1),
                                    QStringLiteral("tovaro-caption-title-") + QString::number(index), card));
    cardColumn->addWidget(spacer(8, card));
    for (const char* key : {"start", "end"}) {
      const std::string name = key;
      const QString label = name == "start" ? texts_.tovaroText(u"开始（秒）", u"Start (seconds)")
                                            : texts_.tovaroText(u"结束（秒）", u"End (seconds)");
      cardColumn->addWidget(textField(
          state, label, numberText(tovaro::field(row, key)),
          [state, index, name](const QString& text) {
            if (!state->captions.is_array() || index >= static_cast<int>(state->captions.size())) return;
            state->captions[static_cast<std::size_t>(index)][name] = parsedNumber(text);
          },
          prefix + QString::fromLatin1(key), 1, 32, editable, card));
    }
    cardColumn->addWidget(textField(
        state, texts_.tovaroText(u"字幕文字", u"Caption text"), textOf(tovaro::field(row, "text")),
        [state, index](const QString& text) {
          if (!state->captions.is_array() || index >= static_cast<int>(state->captions.size())) return;
          state->captions[static_cast<std::size_t>(index)]["text"] = jsonString(text);
        },
        prefix + QStringLiteral("text"), 4, 200, editable, card));
    bool reportable = false;
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (it->is_string() && !jsonToQString(*it).trimmed().isEmpty()) reportable = true;
    }
    if (reportable) {
      auto* report = new ContentReportButton(
          [state, row] { return state->textTarget(QStringLiteral("caption"), row, state->captionSourceId); },
          [state] { state->notify(); }, card);
      report->setObjectName(QStringLiteral("tovaro-report-caption-") + QString::number(index));
      cardColumn->addWidget(report, 0, Qt::AlignRight);
    }
  }
  if (hidden) {
    auto* remove = new QPushButton(texts_.tovaroText(u"移除此条字幕", u"Remove this caption"), card);
    remove->setObjectName(QStringLiteral("tovaro-remove-caption-") + QString::number(index));
    setButtonVariant(remove, ButtonVariant::text);
    remove->setEnabled(editable);
    QObject::connect(remove, &QPushButton::clicked, card, [state, index] {
      if (!state->captions.is_array() || index >= static_cast<int>(state->captions.size())) return;
      state->captions.erase(static_cast<std::size_t>(index));
      ++state->revision;
      state->notify();
    });
    cardColumn->addWidget(remove, 0, Qt::AlignRight);
  }
  layout->addWidget(card);
  layout->addWidget(invalidLine(box));
  return box;
}

}  // namespace

QList<double> tovaroJunctionDurations(double current) {
  QList<double> out;
  const double tenths = current * 10;
  if (std::abs(tenths - std::round(tenths)) > 1e-9) out << current;
  for (int i = 1; i <= 10; ++i) out << i / 10.0;
  return out;
}

QStringList tovaroExportCardLabels(const TovaroWorkspacePageState& state) {
  const TovaroStrings texts(state.strings());
  QStringList labels;
  const QString preview = texts.tovaroText(u"成片预览", u"Export preview");
  if (state.exports().empty()) {
    labels << texts.tovaroText(u"选择片段", u"Select clips") << preview;
  } else {
    labels << preview << texts.tovaroText(u"重新合成", u"Re-export");
  }
  labels << texts.tovaroSubtitles();
  const qsizetype rows = state.captions.is_array() ? static_cast<qsizetype>(state.captions.size()) : 0;
  for (qsizetype i = 0; i < rows; ++i) labels << texts.tovaroText(u"字幕 ", u"Caption ") + QString::number(i + 1);
  return labels;
}

QList<QWidget*> tovaroExportCard(TovaroWorkspacePage& page, int index, QWidget* parent) {
  ExportStage stage(page, parent);
  const bool exported = !page.state().exports().empty();
  if (index == 0) return {exported ? stage.exportVersions() : stage.exportSelection()};
  if (index == 1) return {exported ? stage.exportSelection() : stage.exportVersions()};
  if (index == 2) return {stage.captionHeader()};
  return {stage.captionRow(index - 3)};
}

// ---- the state's side ----

FileDialogs& TovaroWorkspacePageState::saveDialogs() const { return dialogs_ ? *dialogs_ : FileDialogs::system(); }

QCoro::Task<void> TovaroWorkspacePageState::changeExport(QString id) {
  QPointer<TovaroWorkspacePageState> self(this);
  if (captionDirty()) {
    const TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"切换成片？", u"Switch video?");
    QString body = texts.tovaroText(u"尚未导出的字幕修改将被放弃。", u"Unsaved caption edits will be discarded.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!self || !yes) co_return;
  }
  if (!validScope()) co_return;
  const std::vector<TovaroJob> all = exports();
  const TovaroJob* job = first(all, [&](const TovaroJob& candidate) { return candidate.id == id; });
  if (!job) co_return;
  selectExport(*job);
  if (!session.readonly) {
    try {
      draft = tovaroChooseMedia(draft, *job);
    } catch (const std::exception&) {
      // An export of another episode or version is never listed; nothing to record then.
    }
  }
  ++revision;
  emit changed();
}

QCoro::Task<void> TovaroWorkspacePageState::openDelivery() {
  if (busy || loading || !validScope()) co_return;
  QPointer<TovaroWorkspacePageState> self(this);
  if (documentDirty()) {
    if (session.readonly) co_return;
    const TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"保存后交付", u"Save before delivery");
    QString body = texts.tovaroText(u"素材交付使用已保存的剧集和制作版本，先保存当前修改。",
                                    u"Delivery uses saved episodes and production versions. Save current edits first.");
    QString confirmLabel = texts.tovaroSave();
    const bool yes = co_await confirm(std::move(title), std::move(body), std::move(confirmLabel));
    if (!self || !yes) co_return;
    std::function<QCoro::Task<void>()> action = [self]() -> QCoro::Task<void> {
      if (self) co_await self->save();
    };
    co_await guard(std::move(action));
    if (!self || documentDirty()) co_return;
  }
  if (!validScope()) co_return;
  if (deliveryOpener) {
    std::function<QCoro::Task<void>()> opener = deliveryOpener;
    co_await opener();
  } else {
    Navigator* navigator = context_ ? Navigator::maybeOf(context_) : nullptr;
    if (!navigator) co_return;
    TovaroDeliveryEnvironment environment;
    environment.lifecycle = lifecycle_;
    environment.dialogs = dialogs_;
    environment.openMedia = mediaOpener;
    auto* page = new TovaroDeliveryPage(project, session, *service_, *auth_, environment);
    QCoro::Task<QVariant> closed = navigator->push(page);
    co_await std::move(closed);
  }
  if (!self || !validScope()) co_return;
  co_await refresh(true);
}

}  // namespace vorlix
