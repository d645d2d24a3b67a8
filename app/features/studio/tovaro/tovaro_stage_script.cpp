// The script stage of the workspace: the script pane, the creation settings, the full-screen
// script editor and the full-book editor it opens.
#include "app/features/studio/tovaro/tovaro_stage_script.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_book_page.h"
#include "app/features/studio/tovaro/tovaro_scoped_authoring.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:script]");
constexpr char32_t kPlusGlyph = 0xE13D;     // plus
constexpr char32_t kBackGlyph = 0xE048;     // arrow-left
// Counts for the project title and the episode title alike.
constexpr int kTitleLimit = 120;

// Taking the focus away lets the focus-out handling of the field being typed in run before the
// editor opens or closes.
void dropFocus() {
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

// Anything that is not a string, such as a missing value, null or a number, shows as an empty
// text.
QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// A keystroke of a field that shows its own text: the page updates in place around it.
void repaintKeeping(TovaroWorkspacePageState* state) { state->notifyEdit(); }

QLabel* caption(const QString& text, QWidget* parent, const QString& key = {}) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  if (!key.isEmpty()) label->setObjectName(key);
  return label;
}

QPushButton* outlined(const QString& text, const QString& key, bool enabled, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(key);
  setButtonVariant(button, ButtonVariant::outlined);
  button->setEnabled(enabled);
  return button;
}

// The draft's row of the current episode, or null.
Json* episodeRowOf(TovaroWorkspacePageState& state) {
  // Each level of the draft is tested before it is used, so a draft without an episode list gives
  // null and the pane then has no title box.
  if (!state.draft.is_object() || !state.draft.contains("episodes") || !state.draft["episodes"].is_array()) return nullptr;
  Json* found = nullptr;
  // If two rows carry the same number, the last one is returned. The pointer leads into the draft
  // itself, so use it at once: replacing the draft or changing the list makes it invalid.
  for (Json& row : state.draft["episodes"]) {
    if (row.is_object() && tovaro::integerValue(tovaro::field(row, "number")) == state.episodeNumber()) found = &row;
  }
  return found;
}

// Sets a one-line field's text when the draft was replaced from elsewhere (its revision moved
// on) and the text differs; typing into it never comes back here, so its caret stays.
void followDraftText(QLineEdit* edit, const QString& text) {
  // setText does not emit textEdited, so the new text is not written back to the draft. An equal
  // text is skipped, which leaves caret and selection alone.
  if (edit->text() != text) edit->setText(text);
}

// ---- the script pane ----

QWidget* scriptPane(TovaroWorkspacePage& page, QWidget* parent) {
  // The pane is built once from the current draft; afterwards `update` adjusts the same widgets on
  // each change. The handlers keep the bare state pointer, so the state must outlive the pane,
  // while work that can outlast a click gets the page as a QPointer.
  TovaroWorkspacePageState* state = &page.state();
  const TovaroWorkspacePageState& s = *state;
  const TovaroStrings texts(strings(&page));
  QPointer<TovaroWorkspacePage> pagePointer(&page);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-script-pane"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // The current episode's title, when the project has episodes (the page makes the pane again
  // when that changes).
  QLineEdit* episodeTitle = nullptr;
  QWidget* episodeBox = nullptr;
  // Box and title edit stay null when there is no row for the current episode, which is why
  // `update` tests both.
  if (Json* episodeRow = episodeRowOf(*state)) {
    episodeBox = new QWidget(box);
    auto* titleColumn = new QVBoxLayout(episodeBox);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    const QString labelText = texts.tovaroText(u"本集标题（可选）", u"Episode title (optional)");
    auto* label = new QLabel(labelText, episodeBox);
    label->setObjectName(QStringLiteral("tovaro-episode-title-label"));
    episodeTitle = new QLineEdit(textOf(tovaro::field(*episodeRow, "title")), episodeBox);
    episodeTitle->setObjectName(QStringLiteral("tovaro-episode-title"));
    episodeTitle->setMaxLength(kTitleLimit);
    episodeTitle->setAccessibleName(labelText);
    label->setBuddy(episodeTitle);
    titleColumn->addWidget(label);
    titleColumn->addWidget(episodeTitle);
    auto* note = caption(texts.tovaroText(u"角色与场景全剧共享。", u"Characters and scenes are shared."), episodeBox,
                         QStringLiteral("tovaro-episode-title-note"));
    labels::setTextColor(note, &ColorRoles::onSurfaceVariant);
    titleColumn->addWidget(note);
    // The number is fixed when the pane is built, so typing goes to the episode shown here even if
    // the state has moved on to another.
    const qint64 number = s.episodeNumber();
    QObject::connect(episodeTitle, &QLineEdit::textEdited, episodeTitle, [state, number](const QString& text) {
      if (!state->draft.is_object() || !state->draft["episodes"].is_array()) return;
      // The row is looked up on every keystroke and no pointer to it is kept, since the draft may
      // have been replaced in the meantime. Every row with this number gets the title.
      for (Json& row : state->draft["episodes"]) {
        if (row.is_object() && tovaro::integerValue(tovaro::field(row, "number")) == number) row["title"] = jsonString(text);
      }
      repaintKeeping(state);
    });
    column->addWidget(episodeBox);
  }

  // Authoring tools over the whole project.
  auto* tools = new QWidget(box);
  auto* toolRow = new FlowLayout(tools, 8, 8);
  toolRow->setContentsMargins(0, 0, 0, 0);
  QPushButton* book =
      outlined(texts.tovaroText(u"全书编辑", u"Edit full book"), QStringLiteral("tovaro-book"), !s.sharedBlocked(), tools);
  // The book editor is a coroutine that runs on after the click, so it receives the guarded
  // pointer and tests it itself.
  QObject::connect(book, &QPushButton::clicked, book, [pagePointer] { launch(tovaroEditBook(pagePointer), kTag); });
  toolRow->addWidget(book);
  column->addWidget(tools);

  // Script history and finalising of this account, project and episode (the page makes the
  // pane again for another episode).
  const bool hadDetails = state->draft.is_object() && state->draft.contains("webDetails");
  // The tools work on the address of the state's draft member. A new draft must therefore be
  // assigned into that member, as tovaroEditBook does, so that the address stays valid. Adding the
  // tools to the column makes the pane their parent.
  auto* scriptTools = new TovaroScriptTools(&state->draft, s.blocked() || !s.validScope(), [state] {
    // The higher revision makes `update` load the script into the field again. It has to be raised
    // before notify(), which is what sets off the update.
    ++state->revision;
    state->syncSelection();
    state->notify();
  });
  // The tools give a document an empty details map on sight; showing the stage must not make
  // an untouched project unsaved. Their own edits make the map again when they need it.
  if (!hadDetails && state->draft.is_object()) {
    const auto details = state->draft.find("webDetails");
    // Only an empty map that was absent before is taken out: a draft that came with an empty one
    // keeps it, and one with entries is not touched.
    if (details != state->draft.end() && details->is_object() && details->empty()) state->draft.erase(details);
  }
  scriptTools->setObjectName(QStringLiteral("tovaro-script-tools"));
  column->addWidget(scriptTools);

  // The inline field: what the person types goes to the draft; a script replaced from
  // elsewhere (the revision moved on) comes into it.
  auto* field = new TovaroScriptField(texts.tovaroScript(), textOf(tovaro::field(s.draft, "script")),
                                      tovaro::kScriptFileMaxChars, true, box);
  field->setObjectName(QStringLiteral("tovaro-script-box"));
  field->edit()->setObjectName(QStringLiteral("tovaro-script"));
  // The field starts at three lines, grows to ten at most, and scrolls beyond that.
  field->setLines(3, 10);
  // The revision is not raised here: the field already shows the text, and a raised revision would
  // make `update` compare and reload it during typing.
  field->setOnChanged([state](const QString& text) {
    state->draft["script"] = jsonString(text);
    state->syncSelection();
    repaintKeeping(state);
  });
  column->addWidget(field);

  auto* actions = new QWidget(box);
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  auto* import = new QPushButton(texts.tovaroText(u"导入剧本", u"Import script"), actions);
  import->setObjectName(QStringLiteral("tovaro-script-import"));
  setButtonVariant(import, ButtonVariant::text);
  QObject::connect(import, &QPushButton::clicked, import,
                   [state, pagePointer] { launch(state->importScript(pagePointer.data()), kTag); });
  // Both buttons get an equal share of the row and are aligned to its outer ends.
  actionRow->addWidget(import, 1, Qt::AlignLeft);
  auto* expand = new QPushButton(texts.tovaroText(u"全屏编辑", u"Expand editor"), actions);
  expand->setObjectName(QStringLiteral("tovaro-script-expand"));
  setButtonVariant(expand, ButtonVariant::text);
  // The click only sets the flag and notifies; the editor itself is made in
  // tovaroShowScriptEditor, which reads the flag.
  QObject::connect(expand, &QPushButton::clicked, expand, [state] {
    dropFocus();
    state->scriptEditorOpen = true;
    state->notify();
  });
  actionRow->addWidget(expand, 1, Qt::AlignRight);
  column->addWidget(actions);
  column->addStretch(1);

  // Every change: enabled states from the locks, texts from a draft replaced from elsewhere.
  auto shownRevision = std::make_shared<int>(s.revision);
  // The last shown revision sits behind a shared pointer, because the lambda is copied: the call
  // below and the copy given to followChange must count on the same number.
  const auto update = [state, episodeBox, episodeTitle, book, scriptTools, field, import, expand, shownRevision] {
    const TovaroWorkspacePageState& now = *state;
    // Texts are loaded once per revision. With 4 shown and the draft at 5, the fields are filled
    // and 5 is remembered; further changes at 5 only touch the enabled states, so typed text is
    // left alone.
    if (now.revision != *shownRevision) {
      *shownRevision = now.revision;
      field->setText(textOf(tovaro::field(now.draft, "script")));
      if (episodeTitle) {
        if (Json* row = episodeRowOf(*state)) followDraftText(episodeTitle, textOf(tovaro::field(*row, "title")));
      }
    }
    if (episodeBox) episodeBox->setEnabled(!now.editBlocked());
    book->setEnabled(!now.sharedBlocked());
    const bool readOnly = now.blocked() || !now.validScope();
    // The read-only state is set only when it differs; on every other change the tools just
    // refresh from the draft.
    if (scriptTools->isReadOnly() != readOnly) scriptTools->setReadOnly(readOnly);
    else scriptTools->refresh();
    field->setEnabled(!now.editBlocked());
    import->setEnabled(!now.blocked());
    expand->setEnabled(!now.blocked());
  };
  // The first run gives the new widgets their enabled states; the later ones come through
  // followChange.
  update();
  page.followChange(box, update);
  return box;
}

// ---- the creation settings ----

ModalSelectField* select(const QString& label, const QString& key, QWidget* parent) {
  auto* field = new ModalSelectField(parent);
  field->setObjectName(key);
  field->setLabel(label);
  return field;
}


// Brings a select to its options, value and callback of now, touching only what changed, so an
// open menu stays as it is. Without a callback the field is disabled.
void syncSelect(ModalSelectField* field, QList<ModalSelectOption> options, const QVariant& value, bool enabled,
                const ModalSelectField::OnChanged& onChanged) {
  // Options go in before the value, so that a newly chosen value finds its entry in the list.
  field->setOptionsIfChanged(std::move(options));
  if (field->value() != value) field->setValue(value);
  // A select without options counts as disabled even when `enabled` is true, so the comparison
  // includes that. For an empty list the wanted state is false, and a field already disabled is
  // left alone instead of getting its callback again on every change.
  if (field->isFieldEnabled() != (enabled && !field->options().isEmpty())) {
    field->setOnChanged(enabled ? onChanged : ModalSelectField::OnChanged());
  }
}

// No choice becomes an invalid QVariant, which is different from a chosen empty string.
QVariant choice(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

// Builds the settings once and keeps them in step through `update`, like the script pane. Title,
// style and ratio are written to the draft, while models, resolution and the subtitle setting are
// members of the state.
QWidget* scriptSettings(TovaroWorkspacePage& page, QWidget* parent) {
  TovaroWorkspacePageState* state = &page.state();
  const TovaroWorkspacePageState& s = *state;
  const AppStrings& table = strings(&page);
  const TovaroStrings texts(table);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-script-settings"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // The empty callback means nothing has to happen before a version change; a caller that must do
  // something first passes its own.
  column->addWidget(tovaroVersionPicker(page, {}, box));

  // The project title: typing goes to the draft, a draft replaced from elsewhere comes into it.
  auto* title = new QWidget(box);
  auto* titleColumn = new QVBoxLayout(title);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  auto* titleLabel = new QLabel(texts.tovaroName(), title);
  titleLabel->setObjectName(QStringLiteral("tovaro-edit-title-label"));
  auto* titleEdit = new QLineEdit(textOf(tovaro::field(s.draft, "title")), title);
  titleEdit->setObjectName(QStringLiteral("tovaro-edit-title"));
  titleEdit->setMaxLength(kTitleLimit);
  titleEdit->setAccessibleName(texts.tovaroName());
  titleLabel->setBuddy(titleEdit);
  titleColumn->addWidget(titleLabel);
  titleColumn->addWidget(titleEdit);
  QObject::connect(titleEdit, &QLineEdit::textEdited, titleEdit, [state](const QString& text) {
    state->draft["title"] = jsonString(text);
    state->syncSelection();
    repaintKeeping(state);
  });
  column->addWidget(title);

  // A choice changes what the page shows around it; the select shows the choice itself.
  ModalSelectField* styleField = select(texts.tovaroStyle(), QStringLiteral("tovaro-style"), box);
  styleField->setSearchable(true);
  // The revision stays as it is, since only the text fields depend on it; syncSelect compares the
  // select's value on every change.
  const ModalSelectField::OnChanged onStyle = [state](const QVariant& value) {
    state->draft["style"] = jsonString(value.toString());
    state->notify();
  };
  column->addWidget(styleField);

  QList<ModalSelectOption> ratios;
  // Value and label are the same text, so the draft stores exactly what is shown, such as "16:9".
  for (const char* ratio : {"16:9", "9:16", "3:4", "4:3", "1:1"}) {
    ratios << ModalSelectOption(QString::fromLatin1(ratio), QString::fromLatin1(ratio));
  }
  ModalSelectField* ratioField = select(texts.tovaroRatio(), QStringLiteral("tovaro-ratio"), box);
  const ModalSelectField::OnChanged onRatio = [state](const QVariant& value) {
    state->draft["ratio"] = jsonString(value.toString());
    state->notify();
  };
  column->addWidget(ratioField);

  // The three creation models.
  struct ModelSelect {
    QString kind;
    // A pointer to the state's member lets one loop serve all three models, for writing the choice
    // here and for reading it in `update`.
    std::optional<QString> TovaroWorkspacePageState::*member;
    ModalSelectField* field;
    ModalSelectField::OnChanged onChanged;
  };
  const struct {
    const char* kind;
    std::optional<QString> TovaroWorkspacePageState::*member;
  } models[] = {{"chat", &TovaroWorkspacePageState::chatModel},
                {"image", &TovaroWorkspacePageState::imageModel},
                {"video", &TovaroWorkspacePageState::videoModel}};
  // Shared because `update` is copied and goes on using the list after this function has returned.
  auto modelSelects = std::make_shared<std::vector<ModelSelect>>();
  for (const auto& model : models) {
    const QString kind = QString::fromLatin1(model.kind);
    const auto member = model.member;
    ModalSelectField* field = select(table.modelLabel, QStringLiteral("tovaro-model-") + kind, box);
    column->addWidget(field);
    modelSelects->push_back({kind, member, field, [state, member](const QVariant& value) {
                               // The order matters: setModels() runs with the new choice in place,
                               // the settings are stored after it, and the redraw comes last so
                               // that it shows the final state.
                               state->*member = value.toString();
                               state->setModels();
                               state->storeCreationSettings();
                               state->notify();
                             }});
  }

  ModalSelectField* resolutionField =
      select(texts.tovaroText(u"分辨率", u"Resolution"), QStringLiteral("tovaro-resolution"), box);
  const ModalSelectField::OnChanged onResolution = [state](const QVariant& value) {
    state->resolution = value.toString();
    state->storeCreationSettings();
    state->notify();
  };
  column->addWidget(resolutionField);

  auto* subtitles = new QCheckBox(texts.tovaroText(u"添加字幕", u"Add subtitles"), box);
  subtitles->setObjectName(QStringLiteral("tovaro-auto-subtitles"));
  // Set before the handler is connected, so filling the box does not count as a change.
  subtitles->setChecked(s.autoSubtitles);
  // The setting alone changes; the box shows it.
  QObject::connect(subtitles, &QCheckBox::toggled, subtitles, [state](bool on) { state->autoSubtitles = on; });
  column->addWidget(subtitles);
  QLabel* subtitleNote = caption(texts.tovaroText(u"自动识别对白并嵌入成片，语音识别按实际用量计费。",
                                                  u"Transcribe dialogue and burn subtitles into the final video. ASR "
                                                  u"is billed by usage."),
                                 box, QStringLiteral("tovaro-auto-subtitles-note"));
  labels::setTextColor(subtitleNote, &ColorRoles::onSurfaceVariant);
  column->addWidget(subtitleNote);
  column->addWidget(caption(texts.tovaroText(u"分步制作会跳过已完成且仍有效的步骤，只补齐缺失部分；最后按转场设置重新合成。"
                                             u"仅新增模型调用计费。",
                                             u"Step-by-step production skips completed, valid steps and generates only "
                                             u"missing outputs, then exports with the configured transitions. Only new "
                                             u"model calls are billed."),
                            box, QStringLiteral("tovaro-workflow-note")));
  column->addStretch(1);

  auto shownRevision = std::make_shared<int>(s.revision);
  QPointer<TovaroWorkspacePage> owner(&page);
  const auto update = [owner, state, title, titleEdit, styleField, onStyle, ratioField, ratios, onRatio, modelSelects,
                       resolutionField, onResolution, subtitles, shownRevision] {
    // The style labels need the language strings of the page, so nothing is done once the page is
    // gone.
    if (!owner) return;
    const TovaroWorkspacePageState& now = *state;
    if (now.revision != *shownRevision) {
      *shownRevision = now.revision;
      followDraftText(titleEdit, textOf(tovaro::field(now.draft, "title")));
    }
    // The project title asks for the shared lock too, whereas the episode title in the script pane
    // uses editBlocked() without it.
    title->setEnabled(!now.editBlocked(true));
    // True means the shared settings are free to change. Ratio, models and resolution go by this;
    // style and subtitles go by blocked() alone.
    const bool shared = !now.sharedBlocked();
    const QString style = textOf(tovaro::field(now.draft, "style"));
    syncSelect(styleField, tovaroStyleOptions(strings(owner.data()), now.session.visualStyles, style), style,
               !now.blocked(), onStyle);
    syncSelect(ratioField, ratios, textOf(tovaro::field(now.draft, "ratio")), shared, onRatio);
    // The model's name is what gets stored; the label is its display name, or the name again when
    // that is empty.
    for (const ModelSelect& model : *modelSelects) {
      QList<ModalSelectOption> options;
      for (const TovaroModel& m : now.session.models.value(model.kind)) {
        options << ModalSelectOption(m.name, m.displayName.isEmpty() ? m.name : m.displayName);
      }
      syncSelect(model.field, std::move(options), choice(now.*(model.member)), shared, model.onChanged);
    }
    // "720p" is offered while no video model is chosen or the chosen one is not in the list.
    // Otherwise the model's own list replaces it, and an empty list leaves the select disabled.
    QStringList resolutions{QStringLiteral("720p")};
    for (const TovaroModel& m : now.session.models.value(QStringLiteral("video"))) {
      if (now.videoModel && m.name == *now.videoModel) {
        resolutions = m.videoResolutions;
        break;
      }
    }
    QList<ModalSelectOption> resolutionOptions;
    // Only the label is in capitals: "1080p" is shown as "1080P" and stored as "1080p".
    for (const QString& resolution : resolutions) resolutionOptions << ModalSelectOption(resolution, resolution.toUpper());
    syncSelect(resolutionField, std::move(resolutionOptions), now.resolution, shared, onResolution);
    if (subtitles->isChecked() != now.autoSubtitles) {
      // setChecked emits toggled when the state changes; the blocker keeps this refresh from
      // running the person's handler.
      const QSignalBlocker quiet(subtitles);
      subtitles->setChecked(now.autoSubtitles);
    }
    subtitles->setEnabled(!now.blocked());
  };
  update();
  page.followChange(box, update);
  return box;
}

// ---- the full-screen editor ----

class ScriptEditorPage : public PageScaffold {
 public:
  explicit ScriptEditorPage(TovaroWorkspacePage& page) : state_(&page.state()) {
    setObjectName(QStringLiteral("tovaro-script-editor"));
    bar_ = new AppBar(QString(), this);
    back_ = new QToolButton(bar_);
    back_->setObjectName(QStringLiteral("tovaro-script-editor-back"));
    back_->setIcon(AppIcon::icon(kBackGlyph));
    setButtonVariant(back_, ButtonVariant::icon);
    bar_->setLeading(back_);
    done_ = new QPushButton(bar_);
    done_->setObjectName(QStringLiteral("tovaro-script-editor-done"));
    setButtonVariant(done_, ButtonVariant::text);
    bar_->addAction(done_);
    setAppBar(bar_);
    // The handlers capture this local pointer rather than `this`, so they depend on the state and
    // not on the editor.
    TovaroWorkspacePageState* state = state_;
    // Back and Done do the same thing. There is no way to discard, because each keystroke is
    // already in the draft.
    QObject::connect(back_, &QToolButton::clicked, this, [state] { tovaroCloseScriptEditor(*state); });
    QObject::connect(done_, &QPushButton::clicked, this, [state] { tovaroCloseScriptEditor(*state); });

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    // The label starts empty and is filled in by retranslate(); this field has no counter.
    field_ = new TovaroScriptField(QString(), textOf(tovaro::field(state->draft, "script")), tovaro::kScriptFileMaxChars,
                                   false, body);
    field_->edit()->setObjectName(QStringLiteral("tovaro-script-fullscreen"));
    field_->setOnChanged([state](const QString& text) {
      // Text typed after the scope has stopped being valid is not written, so it cannot end up in
      // another scope's draft.
      if (!state->validScope()) return;
      state->draft["script"] = jsonString(text);
      state->notifyEdit();
    });
    column->addWidget(field_, 1);
    setBody(body);
    retranslate(page);
    refresh();
  }

  // Only the lock is brought up to date. The text is not loaded again while the editor is open, so
  // a page change does not disturb typing or the caret.
  void refresh() { field_->setEnabled(!state_->editBlocked()); }
  QPlainTextEdit* edit() const { return field_->edit(); }

 protected:
  void changeEvent(QEvent* event) override {
    PageScaffold::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate(*this);
  }

 private:
  // Its texts in the language where it is shown (made before it is in the window, it asks the
  // workspace page), and again after a switch.
  void retranslate(const QWidget& where) {
    const TovaroStrings texts(strings(&where));
    bar_->setTitle(texts.tovaroText(u"编辑剧本", u"Edit script"));
    back_->setToolTip(texts.tovaroText(u"返回", u"Back"));
    back_->setAccessibleName(back_->toolTip());
    labels::setPlainText(done_, texts.tovaroText(u"完成", u"Done"));
    field_->setLabel(texts.tovaroScript());
  }

  TovaroWorkspacePageState* state_;
  AppBar* bar_;
  QToolButton* back_;
  QPushButton* done_;
  TovaroScriptField* field_;
};

}  // namespace

// ---- the script field ----

void TovaroScriptField::setLabel(const QString& label) {
  // Both are set together, so a screen reader announces the same name that is shown.
  title_->setText(label);
  edit_->setAccessibleName(label);
}

// The text is cut to `maxLength` on the way in, and textChanged is connected last, so filling the
// field at the start does not reach the callback. Without `counter` no counter label is made, so
// later code tests for it.
TovaroScriptField::TovaroScriptField(const QString& label, const QString& text, int maxLength, bool counter,
                                     QWidget* parent)
    : QWidget(parent), maxLength_(maxLength) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  title_ = new QLabel(this);
  // Plain text keeps a label that happens to hold markup characters from being read as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setText(label);
  column->addWidget(title_);
  edit_ = new QPlainTextEdit(this);
  edit_->setPlainText(text.left(maxLength));
  edit_->setAccessibleName(label);
  // Tab moves on to the next widget instead of typing a tab character, so the field can be left by
  // keyboard.
  edit_->setTabChangesFocus(true);
  title_->setBuddy(edit_);
  column->addWidget(edit_, 1);
  if (counter) {
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("tovaro-script-counter"));
    counter_->setAlignment(Qt::AlignRight);
    labels::setTextColor(counter_, &ColorRoles::onSurfaceVariant);  // follows a theme switch
    column->addWidget(counter_);
    // The count is in UTF-16 units, as QString::size() gives it, so an emoji outside the basic
    // plane counts as two.
    counter_->setText(QString::number(edit_->toPlainText().size()) + u'/' + QString::number(maxLength_));
  }
  connect(edit_, &QPlainTextEdit::textChanged, this, &TovaroScriptField::textChanged);
}

void TovaroScriptField::setText(const QString& text) {
  // The comparison uses the cut text, so handing in the same overlong script twice changes
  // nothing. Leaving an equal text alone matters because setPlainText resets the caret and the
  // undo history.
  const QString shown = text.left(maxLength_);
  if (edit_->toPlainText() == shown) return;
  {
    // Not the person's change: nothing goes back to the draft.
    const QSignalBlocker quiet(edit_);
    edit_->setPlainText(shown);
  }
  // The blocked signal also skips textChanged(), so the counter has to be set here.
  if (counter_) counter_->setText(QString::number(shown.size()) + u'/' + QString::number(maxLength_));
}

void TovaroScriptField::setLines(int minLines, int maxLines) {
  // Turns line counts into pixel heights. With a line spacing of 16 and a frame width of 1 the
  // extra is 10, so 3 to 10 lines give 58 to 170 pixels.
  const int line = QFontMetrics(edit_->font()).lineSpacing();
  const int frame = 2 * edit_->frameWidth() + 8;
  edit_->setMinimumHeight(minLines * line + frame);
  edit_->setMaximumHeight(maxLines * line + frame);
}

// Runs after each change to the text, cuts it to the limit, and only then updates the counter and
// calls the callback, so both get the text that is left in the field.
void TovaroScriptField::textChanged() {
  QString text = edit_->toPlainText();
  if (text.size() > maxLength_) {
    // Refuse what went past the limit: the characters just before the cursor.
    const qsizetype overflow = text.size() - maxLength_;
    // The corrections below change the text themselves; without the blocker each would enter this
    // method again.
    QSignalBlocker blocker(edit_);
    QTextCursor cursor = edit_->textCursor();
    const int position = cursor.position();
    // With a limit of 10 and 8 characters present, pasting 5 at position 3 gives 13 characters and
    // the caret at 8. The overflow is 3, so 5 to 8 is removed: the first two pasted characters and
    // the old text after them stay. The lower bound of 0 covers a caret closer to the start than
    // the overflow.
    const int from = std::max(0, position - static_cast<int>(overflow));
    cursor.setPosition(from);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    text = edit_->toPlainText();
    // Reached when there were too few characters before the caret: with an overflow of 5 and the
    // caret at 2, only 2 are removed, and the remaining 3 are cut from the end.
    if (text.size() > maxLength_) {
      edit_->setPlainText(text.left(maxLength_));
      text = edit_->toPlainText();
    }
  }
  if (counter_) counter_->setText(QString::number(text.size()) + u'/' + QString::number(maxLength_));
  if (onChanged_) onChanged_(text);
}

// ---- entry points ----

QWidget* tovaroScriptCard(TovaroWorkspacePage& page, int index, QWidget* placeholder) {
  // The parent is read before the placeholder is deleted. Without a placeholder the card has no
  // parent, and the caller must give it one.
  QWidget* parent = placeholder ? placeholder->parentWidget() : nullptr;
  delete placeholder;
  // Index 1 is the settings card; any other index gives the script pane.
  return index == 1 ? scriptSettings(page, parent) : scriptPane(page, parent);
}

bool tovaroShowScriptEditor(TovaroWorkspacePage& page, QStackedWidget* modes) {
  // The lookup goes through PageScaffold and the object name, because ScriptEditorPage has no
  // Q_OBJECT of its own for findChild to match. The cast relies on that name being used for this
  // class alone.
  auto* editor = static_cast<ScriptEditorPage*>(
      modes->findChild<PageScaffold*>(QStringLiteral("tovaro-script-editor"), Qt::FindDirectChildrenOnly));
  if (!page.state().scriptEditorOpen) {
    if (editor) {
      // removeWidget only takes the page out of the stack and does not delete it. The deletion is
      // put off because this call can come from a click on the editor's own button, whose handler
      // is still running.
      modes->removeWidget(editor);
      editor->deleteLater();
    }
    return false;
  }
  // Focus and caret are set only when the editor is made, so later calls during typing leave the
  // caret where it is. The page is made current first, since a widget in a hidden page cannot take
  // the focus.
  if (!editor) {
    editor = new ScriptEditorPage(page);
    modes->addWidget(editor);
    modes->setCurrentWidget(editor);
    editor->edit()->setFocus();
    QTextCursor end = editor->edit()->textCursor();
    end.movePosition(QTextCursor::End);
    editor->edit()->setTextCursor(end);
  }
  editor->refresh();
  modes->setCurrentWidget(editor);
  // The result tells the caller whether the editor is showing, so it knows whether to show its own
  // view instead.
  return true;
}

// The higher revision is what brings the text typed in full screen into the inline field: that
// field reloads only when the revision has moved on.
void tovaroCloseScriptEditor(TovaroWorkspacePageState& state) {
  dropFocus();
  state.scriptEditorOpen = false;
  ++state.revision;
  state.notify();
}

namespace {

// The version row: it relabels itself where it is shown when the language changes (in the
// actions sheet too, which lies outside the page), and follows the page's state for as long as it
// lives, past remakes of the page's section.
class VersionRow : public QWidget {
 public:
  VersionRow(TovaroWorkspacePageState* state, QWidget* parent) : QWidget(parent), state_(state) {}

  void setTexts(ModalSelectField* picker, QToolButton* add) {
    picker_ = picker;
    add_ = add;
  }

  // Runs once at once, then on each change. The row is the connection's context, so the updates
  // stop when the row is destroyed; the first call comes before the function is moved away.
  void follow(std::function<void()> update) {
    update();
    QObject::connect(state_, &TovaroWorkspacePageState::changed, this, std::move(update));
  }

  // Either widget may be missing, before setTexts() or after its deletion, so each is tested.
  // `where` is the widget whose language counts.
  void retranslate(const QWidget& where) {
    const TovaroStrings texts(strings(&where));
    if (picker_) picker_->setLabel(texts.tovaroText(u"本集制作版本", u"Episode production version"));
    if (add_) {
      add_->setToolTip(texts.tovaroText(u"新建重做版本", u"New production version"));
      add_->setAccessibleName(add_->toolTip());
    }
  }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate(*this);
  }

 private:
  TovaroWorkspacePageState* state_;
  // Guarded pointers, because a language change can reach the row when these are not set or
  // already gone.
  QPointer<ModalSelectField> picker_;
  QPointer<QToolButton> add_;
};

}  // namespace

// Builds the row, labels it, then ties it to the state. `beforeChange` may be empty; otherwise it
// runs before either kind of version change, so a caller can act before the change begins.
QWidget* tovaroVersionPicker(TovaroWorkspacePage& page, std::function<void()> beforeChange, QWidget* parent) {
  TovaroWorkspacePageState* state = &page.state();
  auto* row = new VersionRow(state, parent);
  row->setObjectName(QStringLiteral("tovaro-version-row"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  ModalSelectField* picker = select(QString(), QStringLiteral("tovaro-version-picker"), row);
  const ModalSelectField::OnChanged onChanged = [state, beforeChange](const QVariant& value) {
    if (beforeChange) beforeChange();
    // The picked value is the version's id, not its label. The change is a coroutine and runs on
    // after the handler returns.
    launch(state->changeVersion(value.toString()), kTag);
  };
  layout->addWidget(picker, 1);
  auto* add = new QToolButton(row);
  add->setObjectName(QStringLiteral("tovaro-new-version"));
  add->setIcon(AppIcon::icon(kPlusGlyph));
  setButtonVariant(add, ButtonVariant::icon);
  QObject::connect(add, &QToolButton::clicked, add, [state, beforeChange] {
    if (beforeChange) beforeChange();
    // Passing no id asks for a new version instead of a switch to an existing one.
    launch(state->changeVersion(std::nullopt), kTag);
  });
  layout->addWidget(add);
  row->setTexts(picker, add);
  // Made before it joins the window: the page tells the language until the row's own switch.
  row->retranslate(page);
  // The versions, the current one and the lock follow the state in place.
  row->follow([state, picker, add, onChanged] {
    QList<ModalSelectOption> options;
    // The list is read from the draft on every change, so new versions appear without the row
    // being rebuilt. A version with an empty label is shown as "V1".
    for (const Json& version : tovaroVersions(state->draft)) {
      const QString label = textOf(tovaro::field(version, "label"));
      options << ModalSelectOption(textOf(tovaro::field(version, "id")), label.isEmpty() ? QStringLiteral("V1") : label);
    }
    // One lock covers both: while the state is blocked, neither switching nor adding a version is
    // possible.
    const bool live = !state->blocked();
    syncSelect(picker, std::move(options), tovaroVersionId(state->draft), live, onChanged);
    add->setEnabled(live);
  });
  return row;
}

// Opens the book editor over the current page and waits for its result. Nothing happens when the
// page is gone or no navigator is found.
QCoro::Task<void> tovaroEditBook(QPointer<TovaroWorkspacePage> page) {
  if (!page) co_return;
  Navigator* navigator = Navigator::maybeOf(page);
  if (!navigator) co_return;
  // The state is held by a guarded pointer, since page and state can be destroyed while the editor
  // is open. The two checks below then answer false instead of reaching into a deleted object.
  QPointer<TovaroWorkspacePageState> self(&page->state());
  std::function<bool()> canAuthor = [self] { return self && self->canAuthor(); };
  std::function<bool()> inScope = [self] { return self && self->validScope(); };
  auto* book = new TovaroBookPage(self->draft, canAuthor, self->fileDialogs);
  auto* scoped = new TovaroScopedAuthoring(book, inScope, self->auth());
  const RouteSettings settings;
  QCoro::Task<QVariant> pushed = navigator->push(scoped, settings);
  const QVariant result = co_await std::move(pushed);
  // Asked again after the wait, because the right to edit may have ended in the meantime; the
  // result is then dropped.
  if (!self || !self->canAuthor()) co_return;
  std::optional<Json> document = TovaroBookPage::resultDocument(result);
  // Closing the editor without a document leaves the draft and its revision as they were.
  if (!document) co_return;
  // The draft is assigned in place, which keeps the address held by the script tools valid. The
  // revision then rises so the text fields reload, the selection is matched to the new document,
  // and the redraw comes last.
  self->draft = std::move(*document);
  ++self->revision;
  self->syncSelection();
  self->notify();
}

}  // namespace vorlix
