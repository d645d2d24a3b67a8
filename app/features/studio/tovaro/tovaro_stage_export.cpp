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

// Passed to every launch() call below, so the coroutines started from this stage share one tag.
const QString kTag = QStringLiteral("[tovaro:export]");
constexpr char32_t kTranscribeGlyph = 0xE0CC;  // file-text
// Counted in posters that have arrived. requestPoster drops the oldest until five are left before
// it asks for one more, so with one download at a time the arrival brings the count back to six.
constexpr int kPosterLimit = 6;

// What the stage keeps between the makings of its cards (another card shown and back): the
// expansion of its panels, the text typed into its fields (so "1." stays as typed while the row
// holds 1), and the order in which posters arrived.
class ExportStageMemory : public QObject {
 public:
  // The object name is what of() searches for, so the two literals have to stay the same. As a
  // child of the workspace state the memory is deleted with it and outlives the cards built on it.
  explicit ExportStageMemory(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("tovaro-export-memory")); }

  // Finds the memory among the state's direct children, or makes it on first use. The class has no
  // Q_OBJECT, so findChild tells it apart by name and not by type: another direct child with this
  // name would be taken for it.
  static ExportStageMemory& of(TovaroWorkspacePageState& state) {
    if (auto* memory = state.findChild<ExportStageMemory*>(QStringLiteral("tovaro-export-memory"),
                                                           Qt::FindDirectChildrenOnly)) {
      return *memory;
    }
    // Not a leak: the constructor hands the state on as QObject parent, which owns the memory from
    // here on.
    return *new ExportStageMemory(&state);
  }

  // Keyed by the memoryKey given to panel(), which carries the export id, or the episode and
  // version. Another export or episode therefore has its own expansion, and a key not stored yet
  // counts as closed.
  QHash<QString, bool> expanded;
  // Keyed by the field's object name. An entry is only a candidate: textField shows it again when
  // the text still reads as the state's value, so an entry left behind by a row that has since
  // changed does no harm.
  QHash<QString, QString> typed;
  // Ids in order of arrival, oldest first. An id comes in when its download ends, failed ones
  // included, and goes when requestPoster evicts it, together with its bytes in the state's
  // posters.
  QStringList posterOrder;
  // Ids asked for and not answered yet. The set keeps a second request for the same poster from
  // starting, and mediaPoster shows "…" while an id is in it.
  QSet<QString> posterPending;
};

// Empty for null, a number or any other non-string, so callers can read a missing or wrongly typed
// field without checking it first.
QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// Runs the media opener from a copy, so its captures outlive a rebuild of the screen.
QCoro::Task<void> openMedia(std::function<QCoro::Task<void>(TovaroJob)> opener, TovaroJob job) {
  // Without an opener the coroutine ends quietly. The opener and the job are parameters taken by
  // value, so both live in the coroutine's frame while the media is open, even if the state's own
  // opener is replaced meanwhile.
  if (opener) co_await opener(std::move(job));
}

// Plain text format matters because these labels also carry names written by people: "<b>x</b>"
// shows as typed and is not read as markup. An empty key leaves the label without an object name.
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
  // Integers are tested first, because is_number() holds for them too and they would then go
  // through a double. Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as "0.3".
  // Anything that is not a number gives an empty text.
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
  // With shots 7 and 9, where 9 is named "Door", id 9 gives "2 · Door"; an id found in no shot
  // falls back to the bare number, for example "12". The place is counted from 1 in the list
  // given, so it shifts when shots move.
  const TovaroStrings texts(s.strings());
  for (std::size_t i = 0; i < shots.size(); ++i) {
    // integerValue gives an optional, and an empty one differs from every id, so a shot without a
    // readable id is passed over here but still counts in the numbering.
    if (tovaro::integerValue(tovaro::field(shots[i], "id")) != id) continue;
    const QString position = QString::number(i + 1) + QStringLiteral(" · ");
    // A reported name must not leak through the selection rows or the transition headings, which
    // both take their text from here; the position is kept so that the shot can still be told
    // apart.
    if (s.textHidden(QStringLiteral("shot"), shots[i])) return position + texts.tovaroText(u"分镜", u"Shot");
    return position + textOf(tovaro::field(shots[i], "name"));
  }
  return QString::number(id);
}

QString modeName(const TovaroStrings& texts, const QString& mode) {
  // "Cut" is the fallback as well as the name of "hard_cut", so an empty or unknown mode also
  // reads as a cut.
  if (mode == u"crossfade") return texts.tovaroText(u"叠化", u"Dissolve");
  if (mode == u"fade_black") return texts.tovaroText(u"淡黑", u"Fade to black");
  return texts.tovaroText(u"硬切", u"Cut");
}

QString reasonName(const TovaroStrings& texts, const QString& reason) {
  // The last sentence serves any reason not listed, an empty one included, so a suggestion without
  // a reason still gets an explanation.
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
  // The form with milliseconds is tried first and the plain one second. The offset in the text is
  // honoured before the change to local time: 10:00:00Z shows as 12:00:00 on a machine two hours
  // ahead of UTC, and a text without an offset is taken as local already.
  QDateTime time = QDateTime::fromString(created, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(created, Qt::ISODate);
  if (!time.isValid()) return created;
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// One object among the rows is enough; a missing list, an empty one or one of bare values does not
// count. The version select uses the answer to name an export "Dialogue subtitles" or "Original".
bool hasCaptionRows(const TovaroJob& job) {
  const Json& captions = tovaro::field(job.result, "captions");
  return captions.is_array() && std::any_of(captions.begin(), captions.end(), [](const Json& row) { return row.is_object(); });
}

// A select field of the stage.
ModalSelectField* selectField(const QString& label, const QString& key, QList<ModalSelectOption> options,
                              const QVariant& value, bool enabled, ModalSelectField::OnChanged onChanged,
                              QWidget* parent, bool compact = false) {
  // Makes the select once with what is known then. The transition cards pass no options and
  // `enabled` false, which leaves the field without a callback until syncExportSelect fills it.
  auto* field = new ModalSelectField(parent);
  field->setObjectName(key);
  field->setLabel(label);
  field->setOptions(std::move(options));
  field->setValue(value);
  // The transition selects sit inside cards and ask for this fixed menu width; the others keep the
  // field's own.
  if (compact) field->setMenuWidth(280);
  if (enabled) field->setOnChanged(std::move(onChanged));
  return field;
}


// Brings a select to its options, value and callback of now, touching only what changed, so an
// open menu stays as it is. Without a callback the field is disabled.
void syncExportSelect(ModalSelectField* field, QList<ModalSelectOption> options, const QVariant& value, bool enabled,
                      const ModalSelectField::OnChanged& onChanged) {
  // Options go in before the value, and before the test below, which reads the field's options as
  // they are after this line. Moved below it, a select filled for the first time would count as
  // empty and stay closed.
  field->setOptionsIfChanged(std::move(options));
  if (field->value() != value) field->setValue(value);
  // A select with nothing to choose is closed even where edits are allowed.
  const bool open = enabled && !field->options().isEmpty();
  // The callback is set again each time: it names what it changes by the card's pair.
  field->setOnChanged(open ? onChanged : ModalSelectField::OnChanged());
}

// A collapsible panel whose expansion is kept under `memoryKey`. Opening or closing it shows or
// hides its body in place; what else reads the expansion (`onExpansion`) follows as an edit.
QWidget* panel(TovaroWorkspacePageState* state, const QString& title, const QString& key, const QString& memoryKey,
               QWidget* body, std::function<void(bool)> onExpansion, QWidget* parent) {
  // `key` names the widgets and `memoryKey` names the remembered expansion. They differ because
  // one panel keeps its object name while what it stands for, an export or an episode and version,
  // changes.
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
  // Set before the toggled handler is connected, so restoring a panel that was open neither writes
  // to the memory nor sends an edit.
  header->setChecked(open);
  header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The handler can run only while the box exists, as the box is its context, but the state is a
  // separate object, so it is held weakly and checked on each toggle.
  QPointer<TovaroWorkspacePageState> guard(state);
  QObject::connect(header, &QToolButton::toggled, box, [guard, memoryKey, onExpansion, header, body](bool expanded) {
    if (!guard) return;
    ExportStageMemory::of(*guard).expanded.insert(memoryKey, expanded);
    header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    body->setVisible(expanded);
    // Runs before notifyEdit, so whoever reacts to the edit already reads the new expansion from
    // the state.
    if (onExpansion) onExpansion(expanded);
    guard->notifyEdit();
  });
  column->addWidget(header, 0, Qt::AlignLeft);
  // The body was built under another parent. Changing a widget's parent hides it in Qt, so
  // setVisible has to come after this line or an open panel would show no body.
  body->setParent(box);
  body->setVisible(open);
  column->addWidget(body);
  return box;
}

// What a text field of the stage edits: the state's value of now, the value a text stands for,
// the text of a value, where a keystroke goes, whether it is open, and whether it shows at all
// (a reported caption shows no text).
struct FieldModel {
  // Asked again at each change and not cached, so the model follows the state wherever the value
  // was replaced. Null or an empty text stands for a value that is not there.
  std::function<Json()> current;
  // Must undo `show`: the field is rewritten whenever read(its text) differs from current(), so a
  // value that did not survive the round trip would have its text replaced on each change. Several
  // texts may read as one value, as "1", "1." and "1.0" do.
  std::function<Json(const QString&)> read;
  std::function<QString(const Json&)> show;
  // Gets the text after it was cut to the field's limit and only has to store it; the selection
  // sync and the notification are done by textField.
  std::function<void(const QString&)> onChanged;
  std::function<bool()> enabled;
  // May stay empty, which means the field shows at all times; captionRow sets it for its three
  // fields.
  std::function<bool()> shown;
};

// A field that edits a text of the state as it stands.
FieldModel textModel(std::function<QString()> current, std::function<void(const QString&)> onChanged,
                     std::function<bool()> enabled) {
  // `shown` is left unset on purpose, for the caller to add where a text can be hidden. Since read
  // and show only wrap and unwrap the string, any difference between the field and the state
  // counts as a replaced value.
  FieldModel model;
  model.current = [current] { return jsonString(current()); };
  model.read = [](const QString& text) { return jsonString(text); };
  model.show = [](const Json& value) { return textOf(value); };
  model.onChanged = std::move(onChanged);
  model.enabled = std::move(enabled);
  return model;
}

// The labelled text field, made once: each keystroke runs `onChanged` and the selection sync in
// one edit, and each change of the state sets the field in place. The text typed stays as typed
// while it stands for the state's value ("1." while the row holds 1); a value replaced from
// elsewhere (a transcription, another export, a row removed) shows its own text.
QWidget* textField(TovaroWorkspacePage& page, TovaroWorkspacePageState* state, const QString& label,
                   const QString& key, int lines, int maxLength, FieldModel model, QWidget* parent) {
  // A one-line field becomes a QLineEdit, more lines a QPlainTextEdit. The two differ in when they
  // signal, so each branch supplies its own `text` and `setText`, and the code after them works on
  // either kind through these two.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 16);
  column->addWidget(textLabel(label, QString(), box));
  QPointer<TovaroWorkspacePageState> guard(state);
  // Copied out so that the keystroke handler holds only the one function it needs and not the
  // whole model.
  const std::function<void(const QString&)> onChanged = model.onChanged;
  // The order counts: the typed text is remembered and the state written before syncSelection and
  // notifyEdit run. The notification reaches this field's own `update` too, which then finds text
  // and state in agreement and leaves the caret alone. Reversed, it would see the old value and
  // overwrite the keystroke.
  const auto changed = [guard, key, onChanged, maxLength](QString text) {
    if (!guard) return;
    if (text.size() > maxLength) text.truncate(maxLength);
    ExportStageMemory::of(*guard).typed.insert(key, text);
    onChanged(text);
    guard->syncSelection();
    guard->notifyEdit();
  };
  QWidget* editor = nullptr;
  std::function<QString()> text;
  std::function<void(const QString&)> setText;
  if (lines <= 1) {
    auto* edit = new QLineEdit(box);
    edit->setMaxLength(maxLength);
    // textEdited fires for typing only and not for setText, so the field can be set from the state
    // without that coming back as an edit. That is why this branch needs no signal blocker.
    QObject::connect(edit, &QLineEdit::textEdited, edit, changed);
    text = [edit] { return edit->text(); };
    setText = [edit](const QString& value) { edit->setText(value); };
    editor = edit;
  } else {
    auto* edit = new QPlainTextEdit(box);
    const int lineHeight = edit->fontMetrics().lineSpacing();
    // The box may grow from three lines to `lines`: the speech text, with 3, keeps one height,
    // while the caption text, with 4, can take three to four. The 12 pixels leave room around the
    // text.
    edit->setMinimumHeight(lineHeight * (lines > 1 ? 3 : 1) + 12);
    edit->setMaximumHeight(lineHeight * lines + 12);
    // QPlainTextEdit has no signal for typing alone and no length limit of its own, so both are
    // made up for here: the text is cut by hand, and changes made by the program are kept quiet
    // with blockers.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, changed, maxLength] {
      QString text = edit->toPlainText();
      if (text.size() > maxLength) {
        text.truncate(maxLength);
        // Without the blocker setPlainText would fire textChanged again from inside its own
        // handler. It also puts the caret at the start, hence the move to the end, where the
        // person was most likely typing past the limit.
        const QSignalBlocker block(edit);
        edit->setPlainText(text);
        edit->moveCursor(QTextCursor::End);
      }
      changed(text);
    });
    text = [edit] { return edit->toPlainText(); };
    setText = [edit](const QString& value) {
      // Blocked because the text comes from the state: passed on as a keystroke it would be
      // written back and announce an edit while a change is still being handled.
      const QSignalBlocker quiet(edit);
      edit->setPlainText(value);
      edit->moveCursor(QTextCursor::End);
    };
    editor = edit;
  }
  // The same key names the editor and its entry in the memory, so a key must be unique in the
  // stage and must change when the field starts to stand for something else, such as another
  // episode.
  editor->setObjectName(key);
  editor->setAccessibleName(label);
  column->addWidget(editor);
  // Back on a card shown before, the field shows what was typed there while it still stands
  // for the state's value.
  const ExportStageMemory& memory = ExportStageMemory::of(*state);
  const bool shown = !model.shown || model.shown();
  if (shown) {
    // With "1." remembered and 1 in the row, the texts differ but the values agree, so "1." comes
    // back. If the row has become 2 in the meantime, the remembered text no longer reads as the
    // value and "2" is shown.
    const Json now = model.current();
    const auto typed = memory.typed.constFind(key);
    setText(typed != memory.typed.cend() && model.read(*typed) == now ? *typed : model.show(now));
  }
  const auto update = [guard, key, model, text, setText, editor] {
    if (!guard) return;
    // Clearing a hidden field does not touch the state: setText is silent for both kinds of
    // editor, so the reported caption itself keeps its text. The field is closed as well, so
    // nothing can be typed over it.
    if (model.shown && !model.shown()) {
      if (!text().isEmpty()) setText(QString());
      if (editor->isEnabled()) editor->setEnabled(false);
      return;
    }
    const Json now = model.current();
    // Compares values and not texts. A plain text comparison would turn "1." into "1" at the very
    // keystroke that typed it, and the decimals could not be entered.
    if (model.read(text()) != now) {
      const QString fresh = model.show(now);
      setText(fresh);
      // The memory follows the replaced value, so the text typed before does not come back when
      // the card is made again.
      ExportStageMemory::of(*guard).typed.insert(key, fresh);
    }
    const bool enabled = model.enabled();
    if (editor->isEnabled() != enabled) editor->setEnabled(enabled);
  };
  // Run once now because the code above sets only the text; whether the field is open is settled
  // here, and followChange then repeats the same check for later changes.
  update();
  page.followChange(editor, update);
  return box;
}

// The speech model of the page's choice, when the session offers it.
std::optional<TovaroModel> chosenAudioModel(const TovaroWorkspacePageState& s) {
  // Empty both when no model was chosen and when the chosen name is not among the session's
  // models, for instance after the list changed. Callers therefore cannot act on a stored name
  // that is no longer offered.
  for (const TovaroModel& candidate : s.session.models.value(QStringLiteral("audio"))) {
    if (s.audioModel && candidate.name == *s.audioModel) return candidate;
  }
  return std::nullopt;
}

// Whether the stage's own choices and fields are open: the locks of a text field, so a poll or a
// save the person asked for never takes a box, select or field from under them.
bool choicesOpen(const TovaroWorkspacePageState& s, bool shared = false) { return !s.editBlocked(shared); }

// A short-lived builder: one is made on the stack for each card, and again inside the callbacks
// that add rows later. The widgets outlive it, so the lambdas they keep capture the page, the
// state or other widgets and never `this`. Widgets are built once, and their `update` lambdas,
// registered with followChange, bring them to the state of the moment; handlers write to the state
// and notify, which runs those lambdas again.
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
  // Gives back the box and, through the reference, its layout. The box hangs under the parent the
  // stage was made with, which is why row callbacks make a new stage for the widget that is to
  // hold the rows.
  QWidget* column(QVBoxLayout*& layout, const QString& key = QString()) {
    auto* box = new QWidget(parent_);
    if (!key.isEmpty()) box->setObjectName(key);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
  }
  QWidget* shotRow(qint64 id, QWidget* parent);
  QWidget* transitionCard(const Json& row, const Json& shots, QWidget* parent);
  void updateTransitionCard(QWidget* card, const Json& row, const Json& shots);
  // A check box or select that shows its own choice, following the state in place.
  void followCheck(QCheckBox* box, std::function<bool()> checked, std::function<bool()> enabled);
  void followSelect(ModalSelectField* field, std::function<QList<ModalSelectOption>()> options,
                    std::function<QVariant()> value, std::function<bool()> enabled,
                    ModalSelectField::OnChanged onChanged);
  QWidget* mediaPoster(const QString& id, QWidget* parent);
  QLabel* invalidLine(QWidget* parent);

  TovaroWorkspacePage& page_;
  // The pointer is what lambdas copy; `s_` is the same object, read-only, for use while building.
  TovaroWorkspacePageState* state_;
  const TovaroWorkspacePageState& s_;
  // Fits the language at the time of building, so it serves texts set once. Lambdas that run later
  // make their own TovaroStrings from the state.
  TovaroStrings texts_;
  QWidget* parent_;
};

// Used both in the caption header and in each caption row, so the rule is in sight wherever a
// caption is being edited. It looks at the whole list: one bad row shows the line in all of them.
QLabel* ExportStage::invalidLine(QWidget* parent) {
  QLabel* line = textLabel(texts_.tovaroCaptionInvalid(), QStringLiteral("tovaro-caption-invalid"), parent);
  labels::setTextColor(line, &ColorRoles::error);  // follows a theme switch
  // A caption typed valid or invalid shows or hides the rule's line in place.
  TovaroWorkspacePageState* state = state_;
  const auto update = [line, state] {
    // An empty list shows no line, since there is nothing to correct yet.
    line->setVisible(state->captions.is_array() && !state->captions.empty() && !state->validCaptions());
  };
  update();
  page_.followChange(line, update);
  return line;
}

// While nothing has been exported the fields are the card's main content and stand open. Once
// there is an export they go into a panel that starts closed; its key carries the export id, so
// choosing another export closes the panel unless it was opened for that one before.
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
  // Done before the connection below, so making the box does not write its own value back.
  subtitles->setChecked(s_.autoSubtitles);
  QObject::connect(subtitles, &QCheckBox::toggled, box, [state](bool on) { state->autoSubtitles = on; });
  followCheck(subtitles, [state] { return state->autoSubtitles; }, [state] { return choicesOpen(*state); });
  layout->addWidget(subtitles);
  layout->addWidget(textLabel(texts_.tovaroText(u"自动识别对白并嵌入成片，语音识别按实际用量计费。无对白时保留原片。",
                                                u"Transcribe dialogue and burn subtitles into the final video. ASR is "
                                                u"billed by usage. Videos without speech retain the original picture."),
                              QStringLiteral("tovaro-auto-subtitles-note"), box));
  layout->addWidget(textLabel(texts_.tovaroExportHint(), QStringLiteral("tovaro-export-hint"), box));
  layout->addWidget(spacer(12, box));
  // Used for the first text and, through followText, for later ones. Two shots with a finished
  // video out of five give "2 / 5 videos completed".
  const auto countText = [state] {
    const TovaroStrings texts(state->strings());
    const qsizetype exportable = state->exportableShotIds.size();
    const qsizetype shots = static_cast<qsizetype>(state->shots().size());
    return texts.tovaroText(QStringLiteral("%1 / %2 个视频完成").arg(exportable).arg(shots),
                            QStringLiteral("%1 / %2 videos completed").arg(exportable).arg(shots));
  };
  QLabel* count = textLabel(countText(), QStringLiteral("tovaro-export-count"), box);
  page_.followText(count, countText);
  layout->addWidget(count);
  // While no video is ready, a sentence says so.
  auto* none = new QWidget(box);
  auto* noneColumn = new QVBoxLayout(none);
  noneColumn->setContentsMargins(0, 16, 0, 16);
  noneColumn->addWidget(textLabel(texts_.tovaroNoVideos(), QStringLiteral("tovaro-no-videos"), none));
  const auto noneShown = [state, none] { none->setVisible(state->exportableShotIds.isEmpty()); };
  noneShown();
  page_.followChange(none, noneShown);
  layout->addWidget(none);
  // One row per shot, kept by shot id as shots come, go or get their videos.
  auto* shotList = new QWidget(box);
  auto* shotColumn = new QVBoxLayout(shotList);
  shotColumn->setContentsMargins(0, 0, 0, 0);
  auto* rows = new KeyedRows(shotColumn, 0, shotList);
  TovaroWorkspacePage* page = &page_;
  // Runs again on each change, long after the stage that built it is gone, and so makes its own
  // with the list as parent.
  const auto syncRows = [page, state, shotList, rows] {
    ExportStage stage(*page, shotList);
    QStringList keys;
    for (const Json& shot : state->shots()) {
      // A shot without a readable integer id has nothing to be selected by and gets no row.
      if (const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"))) {
        const QString key = QString::number(*id);
        // KeyedRows needs distinct keys, so a repeated id is listed once, at its first place.
        if (!keys.contains(key)) keys << key;
      }
    }
    // The builder runs during sync, so capturing the local stage by reference holds. The key is
    // the id in decimal, and toLongLong turns it back into the same number.
    rows->sync(keys, [&](const QString& key) { return stage.shotRow(key.toLongLong(), shotList); });
  };
  syncRows();
  page_.followChange(shotList, syncRows);
  layout->addWidget(shotList);
  QLabel* selectedLine = textLabel(QString(), QStringLiteral("tovaro-export-selected"), box);
  // Counts the selected ids: 1 gives "1 video selected", while 0 and 2 give "videos". The label is
  // made empty first because this lambda also feeds followText.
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

// A shot's row: its box and, while it has no video, "Not generated"; both follow in place.
QWidget* ExportStage::shotRow(qint64 id, QWidget* parent) {
  TovaroWorkspacePageState* state = state_;
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tovaro-export-shot-row-") + QString::number(id));
  auto* rowColumn = new QVBoxLayout(row);
  rowColumn->setContentsMargins(0, 2, 0, 2);
  auto* check = new QCheckBox(row);
  check->setObjectName(QStringLiteral("tovaro-export-shot-") + QString::number(id));
  // The set of ids is the only record of the selection. notifyEdit makes the selected count and
  // the transition cards, which depend on the pairs of selected shots, follow at once.
  QObject::connect(check, &QCheckBox::toggled, row, [state, id](bool on) {
    if (on) state->exportShotIds.insert(id);
    else state->exportShotIds.remove(id);
    state->notifyEdit();
  });
  // Checked and enabled are separate questions: the tick mirrors the selection, while the box
  // opens only for a shot that has a video to export.
  followCheck(check, [state, id] { return state->exportShotIds.contains(id); },
              [state, id] { return choicesOpen(*state) && state->exportableShotIds.contains(id); });
  rowColumn->addWidget(check);
  QLabel* missing = textLabel(texts_.tovaroText(u"未生成", u"Not generated"), QString(), row);
  rowColumn->addWidget(missing);
  // The label is worked out anew each time, because moving a shot changes the number in front of
  // its name and a report replaces the name, though the row itself is kept for the id.
  const auto update = [state, id, check, missing] {
    const Json shots = state->shots();
    const QString label = labels::plainLabel(shotLabel(*state, shots, id));
    if (check->text() != label) check->setText(label);
    missing->setVisible(!state->exportableShotIds.contains(id));
  };
  update();
  page_.followChange(row, update);
  return row;
}

void ExportStage::followCheck(QCheckBox* box, std::function<bool()> checked, std::function<bool()> enabled) {
  const auto update = [box, checked, enabled] {
    if (box->isChecked() != checked()) {
      // setChecked would otherwise fire toggled, and the handler would write the state's own value
      // back and, for the shot boxes, announce another edit while this change is still being
      // handled.
      const QSignalBlocker quiet(box);
      box->setChecked(checked());
    }
    if (box->isEnabled() != enabled()) box->setEnabled(enabled());
  };
  update();
  page_.followChange(box, update);
}

QWidget* ExportStage::speechPanel() {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* body = column(layout);
  // Read once, as the panel is made. They go into the field and panel keys, so typed text and
  // expansion stay with the episode and version they belong to; the values shown come from the
  // state on each change.
  const qint64 episode = s_.episodeNumber();
  const QString version = tovaroVersionId(s_.draft);
  // Only the making of speech needs a model. The track select further down is built in either
  // case, so speech made earlier can still be chosen for the export.
  if (s_.session.models.value(QStringLiteral("audio")).isEmpty()) {
    layout->addWidget(textLabel(texts_.tovaroText(u"当前套餐暂无可用配音模型。", u"No speech model is available to this plan."),
                                QStringLiteral("tovaro-no-speech-model"), body));
  } else {
    // The choice is kept in the creation settings before the notification, which then shows or
    // hides the voice field and opens or closes the generate button.
    const ModalSelectField::OnChanged onModel = [state](const QVariant& value) {
      state->audioModel = value.toString();
      state->storeCreationSettings();
      state->notifyEdit();
    };
    auto* modelField = new ModalSelectField(body);
    modelField->setObjectName(QStringLiteral("tovaro-speech-model"));
    modelField->setLabel(texts_.tovaroText(u"配音模型", u"Speech model"));
    followSelect(
        modelField,
        [state] {
          QList<ModalSelectOption> options;
          // Built from the session on each change, so a changed list of models shows without
          // making the card again. The name is the value stored and sent; the display name is only
          // shown.
          for (const TovaroModel& candidate : state->session.models.value(QStringLiteral("audio"))) {
            options << ModalSelectOption(candidate.name, candidate.displayName);
          }
          return options;
        },
        [state] { return QVariant(state->audioModel.value_or(QString())); },
        [state] { return choicesOpen(*state, true); }, onModel);
    layout->addWidget(modelField);
    layout->addWidget(spacer(16, body));
    // The voice shows while the chosen model needs one.
    QWidget* voice = textField(
        page_, state, texts_.tovaroText(u"音色 ID", u"Voice ID"), QStringLiteral("speech-voice:") + QString::number(episode),
        1, 128,
        textModel([state] { return state->audioVoice; },
                  [state](const QString& text) {
                    state->audioVoice = text;
                    state->storeCreationSettings();
                  },
                  [state] { return choicesOpen(*state, true); }),
        body);
    layout->addWidget(voice);
    QWidget* speech = textField(
        page_, state, texts_.tovaroText(u"配音文案", u"Speech text"),
        QStringLiteral("speech-text:") + QString::number(episode) + u':' + version, 3, 3000,
        textModel([state] { return state->speechText; }, [state](const QString& text) { state->speechText = text; },
                  [state] { return choicesOpen(*state); }),
        body);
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
    // Visibility goes by the model alone, so the voice field appears as soon as a model that
    // requires one is chosen, while the button stays closed until a voice has been typed.
    const auto update = [state, voice, generate, ready] {
      const std::optional<TovaroModel> chosen = chosenAudioModel(*state);
      voice->setVisible(chosen && chosen->requiresVoice);
      generate->setEnabled(ready());
    };
    update();
    page_.followChange(generate, update);
    QObject::connect(generate, &QPushButton::clicked, body, [state, ready] {
      // Asked once more because the state may have changed since the button was last updated. It
      // also guarantees that a model is chosen, which the dereference below relies on.
      if (!ready()) return;
      Json extra = Json::object();
      extra["model"] = jsonString(chosenAudioModel(*state)->name);
      // Sent without the surrounding blanks; the field and the state keep the text as typed.
      extra["audioText"] = jsonString(state->speechText.trimmed());
      extra["audioVoice"] = jsonString(state->audioVoice.trimmed());
      launch(state->submit(QStringLiteral("audio"), std::move(extra)), kTag);
    });
    layout->addWidget(generate, 0, Qt::AlignLeft);
    layout->addWidget(spacer(16, body));
  }
  // An empty id means that the video's own sound is kept, matching the first option of the select
  // below.
  const ModalSelectField::OnChanged onTrack = [state](const QVariant& value) {
    state->audioJobId = value.toString();
    state->notifyEdit();
  };
  // The tracks made by the speech jobs come into the select as they succeed.
  auto* trackField = new ModalSelectField(body);
  trackField->setObjectName(QStringLiteral("tovaro-audio-track"));
  trackField->setLabel(texts_.tovaroText(u"成片音轨", u"Final audio track"));
  followSelect(
      trackField,
      [state] {
        const TovaroStrings texts(state->strings());
        QList<ModalSelectOption> tracks{
            ModalSelectOption(QString(), texts.tovaroText(u"保留视频原声", u"Keep original video audio"))};
        for (const TovaroJob& job : state->audioTracks()) {
          tracks << ModalSelectOption(job.id, job.model + QStringLiteral(" · ") + job.created);
        }
        return tracks;
      },
      [state] { return QVariant(state->audioJobId); }, [state] { return choicesOpen(*state); }, onTrack);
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
    // The track is looked up when the button is pressed. If its job is gone by then, nothing
    // opens.
    if (const std::optional<TovaroJob> track = state->audioTrack()) launch(openMedia(state->mediaOpener, *track), kTag);
  });
  trackColumn->addWidget(preview, 0, Qt::AlignLeft);
  auto* mix = new QCheckBox(texts_.tovaroText(u"混入 35% 原声", u"Mix in 35% original audio"), trackBox);
  mix->setObjectName(QStringLiteral("tovaro-audio-mix"));
  mix->setChecked(s_.audioMix);
  QObject::connect(mix, &QCheckBox::toggled, body, [state](bool on) { state->audioMix = on; });
  followCheck(mix, [state] { return state->audioMix; }, [state] { return choicesOpen(*state); });
  trackColumn->addWidget(mix);
  trackColumn->addWidget(textLabel(texts_.tovaroText(u"独立配音用于完整剧集，请全选本集镜头。配音过长时最多加速到 2 倍，超过需缩短文案或延长画面。",
                                                     u"Speech applies to the full episode; select every shot. Speech can "
                                                     u"be sped up to 2×. Longer speech needs shorter text or longer video."),
                                   QStringLiteral("tovaro-speech-note"), trackBox));
  // Goes by the job found and not by the stored id, so an id whose job is no longer among the
  // tracks does not leave the preview and mix boxes standing.
  trackBox->setVisible(s_.audioTrack().has_value());
  page_.followChange(trackBox, [state, trackBox] { trackBox->setVisible(state->audioTrack().has_value()); });
  layout->addWidget(trackBox);
  // `body` was built under the stage's parent; panel() takes it into its own box. No callback is
  // passed, as the expansion is read by nobody but the memory.
  return panel(state, texts_.tovaroText(u"独立配音与成片音轨", u"Speech & final audio track"),
               QStringLiteral("tovaro-speech-panel"),
               QStringLiteral("speech:") + QString::number(episode) + u':' + version, body, nullptr, parent_);
}

void ExportStage::followSelect(ModalSelectField* field, std::function<QList<ModalSelectOption>()> options,
                               std::function<QVariant()> value, std::function<bool()> enabled,
                               ModalSelectField::OnChanged onChanged) {
  // Options, value and openness are asked for at each change, and the field is only touched where
  // they differ. The closures must therefore hold what they need by value; locals of the building
  // method are gone by then.
  const auto update = [field, options, value, enabled, onChanged] {
    syncExportSelect(field, options(), value(), enabled(), onChanged);
  };
  update();
  page_.followChange(field, update);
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
  // Overrides of mode and of duration are both dropped, for all pairs, after which each card shows
  // the suggestion again.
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
  // Fetches junctions and shots once per change and hands them to all cards, so headings and
  // values of one pass come from the same state.
  const auto update = [page, state, box, reset, rows] {
    ExportStage stage(*page, box);
    const Json junctions = state->exportJunctions();
    const Json shots = state->shots();
    QStringList keys;
    QHash<QString, Json> byPair;
    for (const Json& row : tovaroRows(junctions)) {
      // An unreadable id counts as 0 so that the key can still be formed. Shots 3 and 7 give
      // "3-7".
      const QString pair = QString::number(tovaro::integerValue(tovaro::field(row, "fromShotId")).value_or(0)) + u'-' +
                           QString::number(tovaro::integerValue(tovaro::field(row, "toShotId")).value_or(0));
      // The first row of a pair wins; a second one with the same key would clash in KeyedRows.
      if (byPair.contains(pair)) continue;
      keys << pair;
      byPair.insert(pair, row);
    }
    // Fewer than two selected videos leave no pair, and the heading, the hints and the reset
    // button then go with the cards.
    box->setVisible(!keys.isEmpty());
    reset->setEnabled(choicesOpen(*state) && !state->junctionOverrides.isEmpty());
    // The first callback makes a card for a new pair, the second brings a kept card up to date.
    // Keeping cards matters because an open menu would close if its select were replaced.
    rows->sync(
        keys, [&](const QString& pair) { return stage.transitionCard(byPair.value(pair), shots, box); },
        [&](QWidget* card, const QString& pair) { stage.updateTransitionCard(card, byPair.value(pair), shots); });
  };
  update();
  page_.followChange(box, update);
  return box;
}

// Builds only the frame of the card, with empty labels and selects. updateTransitionCard finds
// them again by object name, so each name here must match the one looked up there; a name changed
// on one side leaves that part blank.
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
  // Durations are doubles that come from JSON on one side and from i / 10.0 on the other. The
  // tolerance lets them count as the same option despite rounding.
  duration->setValueEquals([](const QVariant& x, const QVariant& y) { return std::abs(x.toDouble() - y.toDouble()) < 1e-9; });
  timingColumn->addWidget(duration);
  layout->addWidget(timing);
  // The options, values and texts come from the state, on each change again.
  (void)state;
  (void)k;
  updateTransitionCard(card, row, shots);
  return card;
}

// Fills a new card and refreshes a kept one, so both show the same. For shots 3 and 7 the widget
// names end in "3-7", while the override is kept under "3:7"; the two forms must not be mixed up.
void ExportStage::updateTransitionCard(QWidget* card, const Json& row, const Json& shots) {
  TovaroWorkspacePageState* state = state_;
  const qint64 a = tovaro::integerValue(tovaro::field(row, "fromShotId")).value_or(0);
  const qint64 b = tovaro::integerValue(tovaro::field(row, "toShotId")).value_or(0);
  const QString pair = QString::number(a) + u'-' + QString::number(b);
  const QString k = QString::number(a) + u':' + QString::number(b);
  const QMap<qint64, Json> generated = s_.transitionVideoShots();
  // Stays null when the draft holds no junction for this pair; the suggestion is then worked out
  // from the two shots alone. The order of the ids counts: 3 to 7 is not 7 to 3.
  Json stored;
  for (const Json& junction : tovaroRows(tovaro::field(s_.draft, "junctions"))) {
    if (tovaro::integerValue(tovaro::field(junction, "fromShotId")) == a &&
        tovaro::integerValue(tovaro::field(junction, "toShotId")) == b) {
      stored = junction;
      break;
    }
  }
  const Json suggestion = suggestTovaroJunction(generated.value(a), generated.value(b), stored);
  // Only an override that names a transition makes the card manual. An entry with nothing but a
  // duration leaves the mode on "Automatic" and keeps the recommendation's reason on show.
  const bool overridden = s_.junctionOverrides.contains(k) && s_.junctionOverrides.value(k).is_object() &&
                          s_.junctionOverrides.value(k).contains("transition");
  // Taken from the export's own row, so it is the transition in effect, while `suggestion` is what
  // the automatic choice would be. The card shows both when they differ.
  const QString transition = textOf(tovaro::field(row, "transition"));
  const bool open = choicesOpen(s_);
  if (auto* heading = card->findChild<QLabel*>(QStringLiteral("tovaro-junction-heading-") + pair)) {
    heading->setText(shotLabel(s_, shots, a) + QStringLiteral(" → ") + shotLabel(s_, shots, b));
  }
  if (auto* mode = card->findChild<ModalSelectField*>(QStringLiteral("tovaro-junction-") + pair)) {
    // The first option names what automatic means for this pair at present, for example "Automatic
    // · Dissolve", so its text can change while its value stays "auto".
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
        // Starts from the existing entry, so a duration chosen earlier survives a change of mode.
        // A pair without an override gives null here, which the next line turns into an object.
        Json entry = state->junctionOverrides.value(k);
        if (!entry.is_object()) entry = Json::object();
        entry["transition"] = jsonString(chosen);
        state->junctionOverrides.insert(k, entry);
      }
      state->notifyEdit();
    };
    // "auto" is shown unless the mode was set by hand, even though the transition in effect has a
    // name of its own.
    syncExportSelect(mode, std::move(modes), overridden ? transition : QStringLiteral("auto"), open, onMode);
  }
  if (auto* reason = card->findChild<QLabel*>(QStringLiteral("tovaro-junction-reason-") + pair)) {
    reason->setText(overridden ? texts_.tovaroText(u"手动设置", u"Manual override")
                               : reasonName(texts_, textOf(tovaro::field(suggestion, "reason"))));
  }
  QWidget* timing = card->findChild<QWidget*>(QStringLiteral("tovaro-junction-timing-") + pair);
  auto* duration = card->findChild<ModalSelectField*>(QStringLiteral("tovaro-junction-duration-") + pair);
  if (!timing || !duration) return;
  // A hard cut has no length, so its duration select is hidden; a duration already stored in the
  // override stays there and returns with the next mode that uses one.
  timing->setVisible(transition != u"hard_cut");
  const Json& durationValue = tovaro::field(row, "durationSec");
  // A junction without a numeric duration shows the default length, so the select has a value in
  // any case.
  const double current = durationValue.is_number() ? durationValue.get<double>() : tovaro::kJunctionDefaultSec;
  QList<ModalSelectOption> durations;
  const QList<double> values = tovaroJunctionDurations(current);
  for (int i = 0; i < values.size(); ++i) {
    // tovaroJunctionDurations gives ten entries, or eleven when the current value lies between the
    // tenths and was put in front. So 0.75 is written in full as "0.75", where one decimal would
    // turn it into a wrong figure, while the others read "0.1" to "1.0".
    const bool offGrid = i == 0 && values.size() == 11;
    const QString text = offGrid ? QString::number(values[i], 'g', 15) : QString::number(values[i], 'f', 1);
    durations << ModalSelectOption(values[i], text + texts_.tovaroText(u" 秒", u" seconds"));
  }
  // Writes the duration alone and adds no transition, so adjusting the length does not turn an
  // automatic junction into a manual one.
  const ModalSelectField::OnChanged onDuration = [state, k](const QVariant& value) {
    Json entry = state->junctionOverrides.value(k);
    if (!entry.is_object()) entry = Json::object();
    entry["durationSec"] = value.toDouble();
    state->junctionOverrides.insert(k, entry);
    state->notifyEdit();
  };
  syncExportSelect(duration, std::move(durations), current, open, onDuration);
}

// Starts the download of an export's poster once; the poster path keeps at most six
// thumbnails, dropping the oldest first. Its arrival is a change the poster follows in place.
void requestPoster(TovaroWorkspacePageState* state, const QString& id) {
  // Called on each change by the poster that is showing, so the usual case has to end at once. An
  // id counts as done as soon as it has an entry, an empty one included: a failed download is not
  // tried again while its entry is kept.
  ExportStageMemory& memory = ExportStageMemory::of(*state);
  if (state->posters.contains(id) || memory.posterPending.contains(id)) return;
  while (memory.posterOrder.size() >= kPosterLimit) state->posters.remove(memory.posterOrder.takeFirst());
  // Marked before the launch, because the coroutine takes the mark away at its end. If it finished
  // without suspending, a mark set afterwards would remain and the poster would show "…" for good.
  memory.posterPending.insert(id);
  // Organisation and project are copied now, so the request and its answer belong to the project
  // that was open when it was made.
  const QString org = state->session.orgId;
  const QString projectId = state->project.id;
  TovaroService* service = &state->service();
  // The lambda captures nothing and gets everything as parameters. Parameters are kept in the
  // coroutine's frame, whereas captures would go with the temporary lambda at the first
  // suspension.
  launch(
      [](QPointer<TovaroWorkspacePageState> guard, TovaroService* service, QString org, QString projectId,
         QString id) -> QCoro::Task<void> {
        QByteArray bytes;
        try {
          bytes = co_await service->thumbnail(org, projectId, id);
        } catch (...) {
          bytes.clear();  // an empty entry stands for a failed download
        }
        // The page may have closed, or its scope changed, while the download ran. The state is
        // looked at only after this check, and the bytes are dropped otherwise.
        if (!guard || guard->scopeChanged) co_return;
        ExportStageMemory& memory = ExportStageMemory::of(*guard);
        // The mark goes, the order is extended and the bytes are stored before notify(), since the
        // poster's update reads both the mark and the bytes. removeAll keeps an id from standing
        // in the order twice, which would evict its poster too early.
        memory.posterPending.remove(id);
        memory.posterOrder.removeAll(id);
        memory.posterOrder << id;
        guard->posters.insert(id, bytes);
        guard->notify();
      }(QPointer<TovaroWorkspacePageState>(state), service, org, projectId, id),
      kTag);
}

// The poster of export `id`: a pressable frame whose picture, "…" while it downloads, or "Cover
// unavailable" follows the download in place; the picture is decoded once per download.
QWidget* ExportStage::mediaPoster(const QString& id, QWidget* parent) {
  TovaroWorkspacePageState* state = state_;
  auto* row = new QWidget(parent);
  auto* rowColumn = new QVBoxLayout(row);
  rowColumn->setContentsMargins(0, 0, 0, 16);
  auto* box = new QPushButton(row);
  box->setObjectName(QStringLiteral("tovaro-shot-poster-export-") + id);
  box->setFlat(true);
  box->setFixedHeight(180);
  box->setAccessibleName(texts_.tovaroText(u"成片预览", u"Export preview"));
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(box);
  auto* content = textLabel(QString(), QString(), box);
  content->setAlignment(Qt::AlignCenter);
  layout->addWidget(content);
  rowColumn->addWidget(box);
  // Settled once, as the poster is made: without an opener there is nothing a press could do.
  box->setEnabled(static_cast<bool>(s_.mediaOpener));
  // Finds the job by id at the moment of the press, so the opener gets it as it stands then; if
  // the export is gone, nothing happens.
  QObject::connect(box, &QPushButton::clicked, box, [state, id] {
    for (const TovaroJob& job : state->exports()) {
      if (job.id == id) launch(openMedia(state->mediaOpener, job), kTag);
    }
  });
  // Asking for the poster here and not only at the start brings it back if it was evicted in the
  // meantime.
  const auto update = [state, id, content] {
    requestPoster(state, id);
    const bool pending = ExportStageMemory::of(*state).posterPending.contains(id);
    const QByteArray bytes = state->posters.value(id);
    // What the label shows now: nothing to do while it already shows it.
    const QString shown = pending ? QStringLiteral("pending") : QStringLiteral("bytes:") + QString::number(qHash(bytes));
    if (content->property("posterShown").toString() == shown) return;
    content->setProperty("posterShown", shown);
    const TovaroStrings texts(state->strings());
    if (pending) {
      content->setObjectName(QStringLiteral("tovaro-poster-pending"));
      content->setPixmap(QPixmap());
      content->setText(QStringLiteral("…"));
      return;
    }
    // QBuffer works on the array it is given, so the copy has to live as long as the reader.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Lets the reader decode straight to 640 pixels in width, which saves holding a large picture:
    // 1280×720 becomes 640×360. The check on the width avoids a division by zero, and the minimum
    // of 1 keeps a very flat picture from getting no height.
    if (size.isValid() && size.width() > 0) reader.setScaledSize(QSize(640, std::max(1, size.height() * 640 / size.width())));
    // Empty bytes stand for a failed download. They and data that cannot be decoded both end as a
    // null image and so in the sentence below.
    const QImage image = data.isEmpty() ? QImage() : reader.read();
    if (image.isNull()) {
      content->setObjectName(QStringLiteral("tovaro-poster-unavailable"));
      content->setPixmap(QPixmap());
      content->setText(texts.tovaroText(u"封面暂不可用", u"Cover unavailable"));
    } else {
      content->setObjectName(QStringLiteral("tovaro-poster-image"));
      content->setText(QString());
      // Fitted into the 180-pixel frame with its proportions kept: 640×360 becomes 302×170.
      content->setPixmap(QPixmap::fromImage(image.scaled(QSize(640, 170), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
  };
  update();
  page_.followChange(content, update);
  return row;
}

QWidget* ExportStage::exportVersions() {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-export-versions"));
  // Settled when the card is made: without an export there is nothing to follow, and none of the
  // selects and buttons below are built.
  if (s_.exports().empty()) {
    layout->addWidget(textLabel(texts_.tovaroText(u"尚未导出成片，请先选择片段导出。", u"No export yet. Select clips to export first."),
                                QStringLiteral("tovaro-no-export"), box));
    return box;
  }
  TovaroWorkspacePage* page = &page_;
  // The current export's poster and report button, kept by its id: another export chosen or
  // made brings its own.
  const auto currentKeys = [state] {
    const std::optional<TovaroJob> current = state->currentExportJob();
    return current ? QStringList{current->id} : QStringList();
  };
  auto* posterColumn = new QVBoxLayout;
  posterColumn->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(posterColumn);
  auto* posters = new KeyedRows(posterColumn, 0, box);
  const auto syncPosters = [page, box, posters, currentKeys] {
    ExportStage stage(*page, box);
    posters->sync(currentKeys(), [&](const QString& id) { return stage.mediaPoster(id, box); });
  };
  syncPosters();
  page_.followChange(posters, syncPosters);
  layout->addWidget(textLabel(texts_.tovaroVersions(), QStringLiteral("tovaro-versions-title"), box));
  layout->addWidget(spacer(12, box));
  auto* versions = new ModalSelectField(box);
  versions->setObjectName(QStringLiteral("tovaro-current-export"));
  versions->setLabel(texts_.tovaroText(u"当前成片", u"Current export"));
  followSelect(
      versions,
      [state] {
        const TovaroStrings texts(state->strings());
        QList<ModalSelectOption> options;
        // An option reads, for example, as the local time followed by " · Original". The job id is
        // the value, so two exports made in the same second remain distinct.
        for (const TovaroJob& job : state->exports()) {
          options << ModalSelectOption(job.id, createdLabel(job.created) + QStringLiteral(" · ") +
                                                   (hasCaptionRows(job) ? texts.tovaroText(u"对白字幕", u"Dialogue subtitles")
                                                                        : texts.tovaroText(u"原片", u"Original")));
        }
        return options;
      },
      [state] { return QVariant(state->exportId.value_or(QString())); }, [state] { return !state->busy; },
      [state](const QVariant& value) { launch(state->changeExport(value.toString()), kTag); });
  layout->addWidget(versions);
  layout->addWidget(spacer(12, box));
  auto* preview = new QPushButton(texts_.tovaroPreview() + QStringLiteral(" · ") + texts_.tovaroShare(), box);
  preview->setObjectName(QStringLiteral("tovaro-preview-export"));
  setButtonVariant(preview, ButtonVariant::outlined);
  QObject::connect(preview, &QPushButton::clicked, box, [state] {
    if (const std::optional<TovaroJob> current = state->currentExportJob()) {
      launch(openMedia(state->mediaOpener, *current), kTag);
    }
  });
  // Needs both a current export and an opener. Unlike on the poster, the opener is checked on each
  // change here.
  const auto previewOpen = [state, preview] {
    const bool open = state->currentExportJob().has_value() && state->mediaOpener;
    if (preview->isEnabled() != open) preview->setEnabled(open);
  };
  previewOpen();
  page_.followChange(preview, previewOpen);
  layout->addWidget(preview, 0, Qt::AlignLeft);
  auto* reportColumn = new QVBoxLayout;
  reportColumn->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(reportColumn);
  auto* reports = new KeyedRows(reportColumn, 0, box);
  // Rows come and go with the same keys as the poster above, so the button always belongs to the
  // export shown.
  const auto syncReports = [state, box, reports, currentKeys] {
    reports->sync(currentKeys(), [&](const QString& id) {
      auto* row = new QWidget(box);
      auto* rowColumn = new QHBoxLayout(row);
      rowColumn->setContentsMargins(0, 0, 0, 0);
      // The job as it is when pressed; the one the row was made for once it is gone.
      TovaroJob made;
      for (const TovaroJob& job : state->exports()) {
        if (job.id == id) made = job;
      }
      auto* report = new ContentReportButton(
          [state, id, made] {
            for (const TovaroJob& job : state->exports()) {
              if (job.id == id) return state->reportTarget(job);
            }
            return state->reportTarget(made);
          },
          [state] { state->notify(); }, row);
      report->setObjectName(QStringLiteral("tovaro-report-export-") + id);
      rowColumn->addWidget(report, 0, Qt::AlignLeft);
      rowColumn->addStretch(1);
      return row;
    });
  };
  syncReports();
  page_.followChange(reports, syncReports);
  layout->addWidget(spacer(20, box));
  return box;
}

QWidget* ExportStage::captionHeader() {
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  QWidget* box = column(layout, QStringLiteral("tovaro-caption-header"));
  layout->addWidget(textLabel(texts_.tovaroSubtitles(), QStringLiteral("tovaro-subtitles-title"), box));
  layout->addWidget(textLabel(texts_.tovaroText(u"识别后可校对时间和文字，再导出带字幕 MP4 保存为新版本。",
                                                u"Review the timing and text after transcription, then export an MP4 "
                                                u"with subtitles to save a new version."),
                              QStringLiteral("tovaro-subtitles-note"), box));
  // While the current export no longer matches the shots, a line says so and no transcription
  // starts; both follow in place.
  QLabel* stale = textLabel(texts_.tovaroStaleExport(), QStringLiteral("tovaro-stale-export"), box);
  // Shows while currentExport() is false, the same condition that keeps the transcribe button
  // closed, so the line explains the closed button.
  const auto staleShown = [state, stale] { stale->setVisible(!state->currentExport()); };
  staleShown();
  page_.followChange(stale, staleShown);
  layout->addWidget(stale);
  layout->addWidget(page_.liveButton(
                        texts_.tovaroTranscribe(), kTranscribeGlyph,
                        [state] {
                          Json extra = Json::object();
                          // Names the export to be transcribed, or null when none is chosen, so
                          // the job does not depend on what is selected later.
                          extra["sourceJobId"] = state->exportId ? jsonString(*state->exportId) : Json();
                          launch(state->submit(QStringLiteral("subtitles"), std::move(extra)), kTag);
                        },
                        [state] { return state->currentExport(); }, QStringLiteral("tovaro-transcribe"), box),
                    0, Qt::AlignLeft);
  layout->addWidget(invalidLine(box));
  // Saving SRT shows while there are captions, and is open while they keep the rule.
  auto* save = new QPushButton(texts_.tovaroText(u"保存 SRT 字幕", u"Save SRT subtitles"), box);
  save->setObjectName(QStringLiteral("tovaro-save-srt"));
  setButtonVariant(save, ButtonVariant::outlined);
  // Two separate questions: the button exists for the person once there are captions, and it opens
  // when they are valid and none of them is reported, so reported text does not get into a file.
  const auto ready = [save, state] {
    save->setVisible(state->captions.is_array() && !state->captions.empty());
    const bool open = state->validCaptions() && !state->reportedCaptions();
    if (save->isEnabled() != open) save->setEnabled(open);
  };
  ready();
  page_.followChange(save, ready);
  // The SRT text is made at the press, before any dialog opens. Edits made while the person picks
  // a file name do not end up in that file.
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
          // The button may be gone by the time this runs, so its window is taken through a weak
          // pointer; the save then goes on without a parent window.
          QWidget* context = anchor ? anchor->window() : nullptr;
          co_await saveTovaroText(context, guard->saveDialogs(), text, QStringLiteral("captions.srt"));
        }(QPointer<TovaroWorkspacePageState>(state), QPointer<QWidget>(save), text),
        kTag);
  });
  layout->addWidget(save, 0, Qt::AlignLeft);
  return box;
}

// Caption row `index` of the captions of now: its title, times and text, or, once reported, a
// note and its removal. Made once for the card; the row's place stays while its content follows
// the captions (another export, a transcription, a row removed before it).
QWidget* ExportStage::captionRow(int index) {
  // The row is bound to a position and not to a caption. All closures below take the index and
  // look the caption up again, so after a removal or a new transcription the same widgets show
  // whatever stands at that place.
  TovaroWorkspacePageState* state = state_;
  QVBoxLayout* layout = nullptr;
  const QString n = QString::number(index);
  QWidget* box = column(layout, QStringLiteral("tovaro-caption-row-") + n);
  // Null when the list has become shorter than this row or is no list. The pointer leads into the
  // captions themselves and holds only until they change, so it is fetched for each use and not
  // kept.
  const auto row = [state, index]() -> const Json* {
    if (!state->captions.is_array() || index < 0 || index >= static_cast<int>(state->captions.size())) return nullptr;
    return &state->captions[static_cast<std::size_t>(index)];
  };
  // The export the captions came from is part of the question, so the same text under another
  // export is judged on its own.
  const auto hidden = [state, row] {
    const Json* current = row();
    return current && state->textHidden(QStringLiteral("caption"), *current, state->captionSourceId);
  };
  // Besides the usual locks the export must still match the shots; captions of an outdated export
  // can be read but not changed.
  const auto editable = [state] { return choicesOpen(*state) && state->currentExport(); };
  auto* card = new QFrame(box);
  card->setObjectName(QStringLiteral("tovaro-caption-card-") + n);
  card->setFrameShape(QFrame::StyledPanel);
  auto* cardColumn = new QVBoxLayout(card);
  QLabel* notice = textLabel(texts_.tovaroText(u"此内容已举报并隐藏，等待平台审核。",
                                               u"This content has been reported and hidden pending review."),
                             QStringLiteral("tovaro-caption-hidden-") + n, card);
  cardColumn->addWidget(notice);
  auto* fields = new QWidget(card);
  auto* fieldColumn = new QVBoxLayout(fields);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->addWidget(textLabel(texts_.tovaroText(u"字幕 ", u"Caption ") + QString::number(index + 1),
                                   QStringLiteral("tovaro-caption-title-") + n, fields));
  fieldColumn->addWidget(spacer(8, fields));
  // Also false when the row is gone, so the fields are emptied and closed during the time a card
  // outlives its caption.
  const auto shown = [row, hidden] { return row() != nullptr && !hidden(); };
  for (const char* key : {"start", "end"}) {
    // Copied into a string because the closures keep the name beyond this loop.
    const std::string name = key;
    FieldModel model;
    // Anything but a number reads as null, which is also what parsedNumber gives for unreadable
    // text. With "abc" typed, the row holds null, both sides agree, and the text stays in the
    // field to be corrected.
    model.current = [row, name] {
      const Json* current = row();
      const Json& value = current ? tovaro::field(*current, name.c_str()) : Json();
      return value.is_number() ? value : Json();
    };
    model.read = [](const QString& text) { return parsedNumber(text); };
    model.show = [](const Json& value) { return numberText(value); };
    // An unreadable time is stored as null and does not leave the earlier number behind, so the
    // caption on record matches what the person sees in the field.
    model.onChanged = [state, index, name](const QString& text) {
      // The field can still fire after the list became shorter. Indexing past the end of a JSON
      // array would be undefined or add rows, so the edit is dropped.
      if (!state->captions.is_array() || index >= static_cast<int>(state->captions.size())) return;
      state->captions[static_cast<std::size_t>(index)][name] = parsedNumber(text);
    };
    model.enabled = editable;
    model.shown = shown;
    fieldColumn->addWidget(textField(page_, state,
                                     name == "start" ? texts_.tovaroText(u"开始（秒）", u"Start (seconds)")
                                                     : texts_.tovaroText(u"结束（秒）", u"End (seconds)"),
                                     QStringLiteral("tovaro-caption-") + QString::fromLatin1(key) + u'-' + n, 1, 32,
                                     std::move(model), fields));
  }
  FieldModel words = textModel(
      [row] {
        const Json* current = row();
        return current ? textOf(tovaro::field(*current, "text")) : QString();
      },
      [state, index](const QString& text) {
        if (!state->captions.is_array() || index >= static_cast<int>(state->captions.size())) return;
        state->captions[static_cast<std::size_t>(index)]["text"] = jsonString(text);
      },
      editable);
  // Set after the model is made, as textModel leaves it empty; without it a reported caption's
  // words would stay in the field.
  words.shown = shown;
  fieldColumn->addWidget(textField(page_, state, texts_.tovaroText(u"字幕文字", u"Caption text"),
                                   QStringLiteral("tovaro-caption-text-") + n, 4, 200, std::move(words), fields));
  cardColumn->addWidget(fields);
  // Reporting names the row as it is when pressed.
  auto* report = new ContentReportButton(
      [state, index] {
        const Json rowNow = state->captions.is_array() && index < static_cast<int>(state->captions.size())
                                ? state->captions[static_cast<std::size_t>(index)]
                                : Json::object();
        return state->textTarget(QStringLiteral("caption"), rowNow, state->captionSourceId);
      },
      [state] { state->notify(); }, card);
  report->setObjectName(QStringLiteral("tovaro-report-caption-") + n);
  cardColumn->addWidget(report, 0, Qt::AlignRight);
  auto* remove = new QPushButton(texts_.tovaroText(u"移除此条字幕", u"Remove this caption"), card);
  remove->setObjectName(QStringLiteral("tovaro-remove-caption-") + n);
  setButtonVariant(remove, ButtonVariant::text);
  QObject::connect(remove, &QPushButton::clicked, card, [state, index] {
    if (!state->captions.is_array() || index >= static_cast<int>(state->captions.size())) return;
    // The captions behind it move up one place: after the first of three is removed, the former
    // second is shown by row 0. Each row's `update` then puts the new values into its fields.
    state->captions.erase(static_cast<std::size_t>(index));
    // Counted up before the notification, so that whoever reacts to it already sees the new
    // revision.
    ++state->revision;
    state->notify();
  });
  cardColumn->addWidget(remove, 0, Qt::AlignRight);
  // Three cases: an ordinary caption shows its fields, a reported one only the notice and the
  // remove button, and a row without a caption none of them.
  const auto update = [row, hidden, editable, notice, fields, report, remove] {
    const Json* current = row();
    const bool reported = hidden();
    bool reportable = false;
    // There is something to report only if at least one text of the row is more than blanks; times
    // alone do not count, so a row just holding numbers gets no report button.
    if (current && current->is_object()) {
      for (auto it = current->begin(); it != current->end(); ++it) {
        if (it->is_string() && !jsonToQString(*it).trimmed().isEmpty()) reportable = true;
      }
    }
    notice->setVisible(reported);
    fields->setVisible(current && !reported);
    report->setVisible(current && !reported && reportable);
    remove->setVisible(reported);
    if (remove->isEnabled() != editable()) remove->setEnabled(editable());
  };
  update();
  page_.followChange(card, update);
  layout->addWidget(card);
  layout->addWidget(invalidLine(box));
  return box;
}

}  // namespace

QList<double> tovaroJunctionDurations(double current) {
  QList<double> out;
  const double tenths = current * 10;
  // Checked on ten times the value with a small tolerance, because tenths are not exact as
  // doubles; a strict test could list a value such as 0.3 twice.
  if (std::abs(tenths - std::round(tenths)) > 1e-9) out << current;
  for (int i = 1; i <= 10; ++i) out << i / 10.0;
  return out;
}

// The order has to match tovaroExportCard: the label at a position titles the card built for that
// index. With an export and two captions the list is preview, re-export, subtitles, "Caption 1"
// and "Caption 2", so the captions start at index 3.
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

// What is most useful comes first: the selection while there is no export, the finished video
// afterwards, so cards 0 and 1 change places. From 3 on the index is a caption: 4 gives row 1,
// titled "Caption 2". The stage object ends with this call; the widgets live on under `parent`.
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

// The id is taken by value because it is needed again after the question, when the select that
// passed it may have changed. The change is made in one go after the last wait, so nobody sees
// half of it.
QCoro::Task<void> TovaroWorkspacePageState::changeExport(QString id) {
  QPointer<TovaroWorkspacePageState> self(this);
  if (captionDirty()) {
    const TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"切换成片？", u"Switch video?");
    QString body = texts.tovaroText(u"尚未导出的字幕修改将被放弃。", u"Unsaved caption edits will be discarded.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    // `self` is tested first: if the page closed during the question, no member may be touched any
    // more. A "no" leaves export and captions as they were.
    if (!self || !yes) co_return;
  }
  if (!validScope()) co_return;
  // Looked up only after the question, as the list may have changed while it was open. `job`
  // points into `all`, so the copy has to stay until the end.
  const std::vector<TovaroJob> all = exports();
  const TovaroJob* job = first(all, [&](const TovaroJob& candidate) { return candidate.id == id; });
  if (!job) co_return;
  selectExport(*job);
  // In a read-only session the switch changes only what is shown; the draft is left untouched.
  if (!session.readonly) {
    try {
      // When tovaroChooseMedia throws, the assignment does not take place, so the draft stays
      // whole and the export is still switched on screen.
      draft = tovaroChooseMedia(draft, *job);
    } catch (const std::exception&) {
      // An export of another episode or version is never listed; nothing to record then.
    }
  }
  ++revision;
  emit changed();
}

// Delivery works on what is saved, so unsaved edits have to be saved first or the page does not
// open. After each wait the state is checked again, because the page may have closed or moved to
// another scope.
QCoro::Task<void> TovaroWorkspacePageState::openDelivery() {
  if (busy || loading || !validScope()) co_return;
  QPointer<TovaroWorkspacePageState> self(this);
  if (documentDirty()) {
    // A read-only session cannot save, so there is nothing to offer and the question is not asked.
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
    // Still having unsaved edits here means that the save did not go through or that something was
    // typed meanwhile. Delivery would then show an older version than the screen, so it does not
    // open.
    if (!self || documentDirty()) co_return;
  }
  if (!validScope()) co_return;
  if (deliveryOpener) {
    // Called from a copy, so the closure stays alive through the wait even if the member is
    // replaced.
    std::function<QCoro::Task<void>()> opener = deliveryOpener;
    co_await opener();
  } else {
    Navigator* navigator = context_ ? Navigator::maybeOf(context_) : nullptr;
    // Without a navigator no page can be shown. The check comes before the page is made, so none
    // is left without an owner.
    if (!navigator) co_return;
    TovaroDeliveryEnvironment environment;
    environment.lifecycle = lifecycle_;
    environment.dialogs = dialogs_;
    environment.openMedia = mediaOpener;
    auto* page = new TovaroDeliveryPage(project, session, *service_, *auth_, environment);
    QCoro::Task<QVariant> closed = navigator->push(page);
    // Completes when the delivery page is closed, so the reload below runs on the way back and not
    // while the page is open.
    co_await std::move(closed);
  }
  // Much can happen while the delivery page is open, so the state and its scope are checked once
  // more before the reload.
  if (!self || !validScope()) co_return;
  co_await refresh(true);
}

}  // namespace vorlix
