// The script stage of the workspace: the script pane, the creation settings, the full-screen
// script editor and the full-book editor it opens.
#include "app/features/studio/tovaro/tovaro_stage_script.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTimer>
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
constexpr int kTitleLimit = 120;

void dropFocus() {
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// Widgets that outlive the page's rebuilds: one per slot, reused while its key stays the same.
// A widget not taken again goes with the old content it was left in. A rebuild first detaches
// the old content, which takes the focus away; a kept widget that had it gets it back.
class KeptWidgets : public QObject {
 public:
  explicit KeptWidgets(QObject* owner) : QObject(owner) { setObjectName(QStringLiteral("tovaro-kept-widgets")); }

  static KeptWidgets& of(QWidget* page) {
    // Made only here, so the name alone tells it.
    auto* kept = page->findChild<QObject*>(QStringLiteral("tovaro-kept-widgets"), Qt::FindDirectChildrenOnly);
    return kept ? *static_cast<KeptWidgets*>(kept) : *new KeptWidgets(page);
  }

  template <typename T>
  T* take(const QString& slot, const QString& key) {
    const auto it = slots_.find(slot);
    if (it == slots_.end() || it->key != key || !it->widget) return nullptr;
    if (it->focused && it->focusTarget) {
      ++it->ticket;  // the loss was the rebuild's, not the user's
      refocus(it->focusTarget, 3);
    }
    return qobject_cast<T*>(it->widget.data());
  }
  void keep(const QString& slot, const QString& key, QWidget* widget, QWidget* focusTarget) {
    slots_.insert(slot, {key, widget, focusTarget, false, 0});
    if (focusTarget) focusTarget->installEventFilter(this);
  }

 protected:
  // The layout shows the kept widget in its new place on a later turn; the focus follows then.
  static void refocus(QPointer<QWidget> target, int turns) {
    QTimer::singleShot(0, target, [target, turns] {
      if (!target || QApplication::focusWidget() == target) return;
      if (target->isVisible()) {
        target->setFocus();
      }
      else if (turns > 0) refocus(target, turns - 1);
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->focusTarget != watched) continue;
      const int ticket = ++it->ticket;
      if (event->type() == QEvent::FocusIn) {
        it->focused = true;
        continue;
      }
      // A rebuild detaches the old content and takes the focus with it, then takes the widget
      // again in the same turn; only a loss still standing on the next turn is the user's.
      const QString slot = it.key();
      QTimer::singleShot(0, this, [this, slot, ticket] {
        const auto entry = slots_.find(slot);
        if (entry != slots_.end() && entry->ticket == ticket) entry->focused = false;
      });
    }
    return false;
  }

 private:
  struct Entry {
    QString key;
    QPointer<QWidget> widget;
    QPointer<QWidget> focusTarget;
    bool focused = false;
    int ticket = 0;
  };
  QHash<QString, Entry> slots_;
};

// A keystroke of a field that shows its own text: the page updates in place around it.
void repaintKeeping(TovaroWorkspacePageState* state, QWidget*) { state->notifyEdit(); }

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

// ---- the script pane ----

QWidget* scriptPane(TovaroWorkspacePage& page, QWidget* parent) {
  TovaroWorkspacePageState* state = &page.state();
  const TovaroWorkspacePageState& s = *state;
  const TovaroStrings texts(strings(&page));
  KeptWidgets& kept = KeptWidgets::of(&page);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-script-pane"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // The current episode's title, when the project has episodes; typing keeps the field.
  Json* episodeRow = nullptr;
  if (state->draft.is_object() && state->draft.contains("episodes") && state->draft["episodes"].is_array()) {
    for (Json& row : state->draft["episodes"]) {
      if (row.is_object() && tovaro::integerValue(tovaro::field(row, "number")) == s.episodeNumber()) episodeRow = &row;
    }
  }
  if (episodeRow) {
    const QString episodeKey =
        QStringLiteral("episode-title:") + QString::number(s.revision) + u':' + QString::number(s.episodeNumber());
    auto* episodeTitle = kept.take<QWidget>(QStringLiteral("episode-title"), episodeKey);
    if (!episodeTitle) {
      episodeTitle = new QWidget;
      auto* titleColumn = new QVBoxLayout(episodeTitle);
      titleColumn->setContentsMargins(0, 0, 0, 0);
      const QString labelText = texts.tovaroText(u"本集标题（可选）", u"Episode title (optional)");
      auto* label = new QLabel(labelText, episodeTitle);
      label->setObjectName(QStringLiteral("tovaro-episode-title-label"));
      auto* edit = new QLineEdit(textOf(tovaro::field(*episodeRow, "title")), episodeTitle);
      edit->setObjectName(QStringLiteral("tovaro-episode-title"));
      edit->setMaxLength(kTitleLimit);
      edit->setAccessibleName(labelText);
      label->setBuddy(edit);
      titleColumn->addWidget(label);
      titleColumn->addWidget(edit);
      auto* note = caption(texts.tovaroText(u"角色与场景全剧共享。", u"Characters and scenes are shared."), episodeTitle,
                           QStringLiteral("tovaro-episode-title-note"));
      labels::setTextColor(note, &ColorRoles::onSurfaceVariant);
      titleColumn->addWidget(note);
      const qint64 number = s.episodeNumber();
      QObject::connect(edit, &QLineEdit::textEdited, edit, [state, edit, number](const QString& text) {
        if (!state->draft.is_object() || !state->draft["episodes"].is_array()) return;
        for (Json& row : state->draft["episodes"]) {
          if (row.is_object() && tovaro::integerValue(tovaro::field(row, "number")) == number) row["title"] = jsonString(text);
        }
        repaintKeeping(state, edit);
      });
      kept.keep(QStringLiteral("episode-title"), episodeKey, episodeTitle, edit);
    }
    // A kept field reads in the language of now.
    const QString labelText = texts.tovaroText(u"本集标题（可选）", u"Episode title (optional)");
    if (auto* label = episodeTitle->findChild<QLabel*>(QStringLiteral("tovaro-episode-title-label"))) label->setText(labelText);
    if (auto* edit = episodeTitle->findChild<QLineEdit*>(QStringLiteral("tovaro-episode-title"))) edit->setAccessibleName(labelText);
    if (auto* note = episodeTitle->findChild<QLabel*>(QStringLiteral("tovaro-episode-title-note"))) {
      note->setText(texts.tovaroText(u"角色与场景全剧共享。", u"Characters and scenes are shared."));
    }
    episodeTitle->setEnabled(!s.editBlocked());
    column->addWidget(episodeTitle);
  }

  // Authoring tools over the whole project.
  auto* tools = new QWidget(box);
  auto* toolRow = new FlowLayout(tools, 8, 8);
  toolRow->setContentsMargins(0, 0, 0, 0);
  QPushButton* book =
      outlined(texts.tovaroText(u"全书编辑", u"Edit full book"), QStringLiteral("tovaro-book"), !s.sharedBlocked(), tools);
  QPointer<TovaroWorkspacePage> pagePointer(&page);
  QObject::connect(book, &QPushButton::clicked, book, [pagePointer] { launch(tovaroEditBook(pagePointer), kTag); });
  page.followChange(book, [book, state] { book->setEnabled(!state->sharedBlocked()); });
  toolRow->addWidget(book);
  column->addWidget(tools);

  // Script history and finalising, one set per account, project and episode.
  const bool toolsReadOnly = s.blocked() || !s.validScope();
  const QString toolsKey = QStringLiteral("script-tools:") + s.session.orgId + u':' + s.project.id + u':' +
                           QString::number(s.episodeNumber());
  TovaroScriptTools* scriptTools = kept.take<TovaroScriptTools>(QStringLiteral("tools"), toolsKey);
  if (scriptTools) {
    scriptTools->setReadOnly(toolsReadOnly);
    scriptTools->refresh();
  } else {
    const bool hadDetails = state->draft.is_object() && state->draft.contains("webDetails");
    scriptTools = new TovaroScriptTools(&state->draft, toolsReadOnly, [state] {
      ++state->revision;
      state->syncSelection();
      state->notify();
    });
    // The tools give a document an empty details map on sight; showing the stage must not make
    // an untouched project unsaved. Their own edits make the map again when they need it.
    if (!hadDetails && state->draft.is_object()) {
      const auto details = state->draft.find("webDetails");
      if (details != state->draft.end() && details->is_object() && details->empty()) state->draft.erase(details);
    }
    scriptTools->setObjectName(QStringLiteral("tovaro-script-tools"));
    kept.keep(QStringLiteral("tools"), toolsKey, scriptTools, nullptr);
  }
  column->addWidget(scriptTools);

  // The inline field, made anew whenever the script is replaced from elsewhere.
  const QString fieldKey = QStringLiteral("tovaro-script:") + QString::number(s.revision);
  TovaroScriptField* field = kept.take<TovaroScriptField>(QStringLiteral("script"), fieldKey);
  if (!field) {
    field = new TovaroScriptField(texts.tovaroScript(), textOf(tovaro::field(s.draft, "script")),
                                  tovaro::kScriptFileMaxChars, true);
    field->setObjectName(fieldKey);
    field->edit()->setObjectName(QStringLiteral("tovaro-script"));
    field->setLines(3, 10);
    QPointer<TovaroScriptField> self(field);
    field->setOnChanged([state, self](const QString& text) {
      state->draft["script"] = jsonString(text);
      state->syncSelection();
      repaintKeeping(state, self ? self->edit() : nullptr);
    });
    kept.keep(QStringLiteral("script"), fieldKey, field, field->edit());
  }
  field->setLabel(texts.tovaroScript());
  field->setEnabled(!s.editBlocked());
  column->addWidget(field);

  auto* actions = new QWidget(box);
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  auto* import = new QPushButton(texts.tovaroText(u"导入剧本", u"Import script"), actions);
  import->setObjectName(QStringLiteral("tovaro-script-import"));
  setButtonVariant(import, ButtonVariant::text);
  import->setEnabled(!s.blocked());
  QObject::connect(import, &QPushButton::clicked, import,
                   [state, pagePointer] { launch(state->importScript(pagePointer.data()), kTag); });
  actionRow->addWidget(import, 1, Qt::AlignLeft);
  auto* expand = new QPushButton(texts.tovaroText(u"全屏编辑", u"Expand editor"), actions);
  expand->setObjectName(QStringLiteral("tovaro-script-expand"));
  setButtonVariant(expand, ButtonVariant::text);
  expand->setEnabled(!s.blocked());
  QObject::connect(expand, &QPushButton::clicked, expand, [state] {
    dropFocus();
    state->scriptEditorOpen = true;
    state->notify();
  });
  actionRow->addWidget(expand, 1, Qt::AlignRight);
  column->addWidget(actions);
  column->addStretch(1);
  return box;
}

// ---- the creation settings ----

ModalSelectField* select(const QString& label, const QString& key, QList<ModalSelectOption> options,
                         const QVariant& value, ModalSelectField::OnChanged onChanged, QWidget* parent) {
  auto* field = new ModalSelectField(parent);
  field->setObjectName(key);
  field->setLabel(label);
  field->setOptions(std::move(options));
  field->setValue(value);
  // Without a callback the field is disabled.
  if (onChanged) field->setOnChanged(std::move(onChanged));
  return field;
}

QVariant choice(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }

QWidget* scriptSettings(TovaroWorkspacePage& page, QWidget* parent) {
  TovaroWorkspacePageState* state = &page.state();
  const TovaroWorkspacePageState& s = *state;
  const AppStrings& table = strings(&page);
  const TovaroStrings texts(table);
  KeptWidgets& kept = KeptWidgets::of(&page);
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-script-settings"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  const bool shared = !s.sharedBlocked();
  const bool episode = !s.blocked();

  column->addWidget(tovaroVersionPicker(page, {}, box));

  // The project title; typing keeps the field, a replaced draft makes it anew.
  const QString titleKey = QStringLiteral("tovaro-edit-title:") + QString::number(s.revision);
  auto* title = kept.take<QWidget>(QStringLiteral("title"), titleKey);
  if (!title) {
    title = new QWidget;
    auto* titleColumn = new QVBoxLayout(title);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(texts.tovaroName(), title);
    label->setObjectName(QStringLiteral("tovaro-edit-title-label"));
    auto* edit = new QLineEdit(textOf(tovaro::field(s.draft, "title")), title);
    edit->setObjectName(QStringLiteral("tovaro-edit-title"));
    edit->setMaxLength(kTitleLimit);
    edit->setAccessibleName(texts.tovaroName());
    label->setBuddy(edit);
    titleColumn->addWidget(label);
    titleColumn->addWidget(edit);
    QObject::connect(edit, &QLineEdit::textEdited, edit, [state, edit](const QString& text) {
      state->draft["title"] = jsonString(text);
      state->syncSelection();
      repaintKeeping(state, edit);
    });
    kept.keep(QStringLiteral("title"), titleKey, title, edit);
  }
  if (auto* label = title->findChild<QLabel*>(QStringLiteral("tovaro-edit-title-label"))) label->setText(texts.tovaroName());
  if (auto* edit = title->findChild<QLineEdit*>(QStringLiteral("tovaro-edit-title"))) edit->setAccessibleName(texts.tovaroName());
  title->setEnabled(!s.editBlocked(true));
  column->addWidget(title);

  const QString style = textOf(tovaro::field(s.draft, "style"));
  ModalSelectField::OnChanged onStyle;
  if (episode) {
    onStyle = [state](const QVariant& value) {
      state->draft["style"] = jsonString(value.toString());
      state->notify();
    };
  }
  ModalSelectField* styleField =
      select(texts.tovaroStyle(), QStringLiteral("tovaro-style"),
             tovaroStyleOptions(table, s.session.visualStyles, style), style, std::move(onStyle), box);
  styleField->setSearchable(true);
  column->addWidget(styleField);

  QList<ModalSelectOption> ratios;
  for (const char* ratio : {"16:9", "9:16", "3:4", "4:3", "1:1"}) {
    ratios << ModalSelectOption(QString::fromLatin1(ratio), QString::fromLatin1(ratio));
  }
  ModalSelectField::OnChanged onRatio;
  if (shared) {
    onRatio = [state](const QVariant& value) {
      state->draft["ratio"] = jsonString(value.toString());
      state->notify();
    };
  }
  column->addWidget(select(texts.tovaroRatio(), QStringLiteral("tovaro-ratio"), ratios,
                           textOf(tovaro::field(s.draft, "ratio")), std::move(onRatio), box));

  // The three creation models.
  const struct {
    const char* kind;
    std::optional<QString> TovaroWorkspacePageState::*field;
  } models[] = {{"chat", &TovaroWorkspacePageState::chatModel},
                {"image", &TovaroWorkspacePageState::imageModel},
                {"video", &TovaroWorkspacePageState::videoModel}};
  for (const auto& model : models) {
    const QString kind = QString::fromLatin1(model.kind);
    QList<ModalSelectOption> options;
    for (const TovaroModel& m : s.session.models.value(kind)) {
      options << ModalSelectOption(m.name, m.displayName.isEmpty() ? m.name : m.displayName);
    }
    ModalSelectField::OnChanged onModel;
    if (shared) {
      const auto member = model.field;
      onModel = [state, member](const QVariant& value) {
        state->*member = value.toString();
        state->setModels();
        state->storeCreationSettings();
        state->notify();
      };
    }
    column->addWidget(select(table.modelLabel, QStringLiteral("tovaro-model-") + kind, options,
                             choice(s.*(model.field)), std::move(onModel), box));
  }

  QStringList resolutions{QStringLiteral("720p")};
  for (const TovaroModel& m : s.session.models.value(QStringLiteral("video"))) {
    if (s.videoModel && m.name == *s.videoModel) {
      resolutions = m.videoResolutions;
      break;
    }
  }
  QList<ModalSelectOption> resolutionOptions;
  for (const QString& resolution : resolutions) resolutionOptions << ModalSelectOption(resolution, resolution.toUpper());
  ModalSelectField::OnChanged onResolution;
  if (shared) {
    onResolution = [state](const QVariant& value) {
      state->resolution = value.toString();
      state->storeCreationSettings();
      state->notify();
    };
  }
  column->addWidget(select(texts.tovaroText(u"分辨率", u"Resolution"), QStringLiteral("tovaro-resolution"),
                           resolutionOptions, s.resolution, std::move(onResolution), box));

  auto* subtitles = new QCheckBox(texts.tovaroText(u"添加字幕", u"Add subtitles"), box);
  subtitles->setObjectName(QStringLiteral("tovaro-auto-subtitles"));
  subtitles->setChecked(s.autoSubtitles);
  subtitles->setEnabled(episode);
  QObject::connect(subtitles, &QCheckBox::toggled, subtitles, [state](bool on) {
    state->autoSubtitles = on;
    state->notify();
  });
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
  return box;
}

// ---- the full-screen editor ----

class ScriptEditorPage : public PageScaffold {
 public:
  explicit ScriptEditorPage(TovaroWorkspacePage& page) : state_(&page.state()) {
    setObjectName(QStringLiteral("tovaro-script-editor"));
    const TovaroStrings texts(strings(&page));
    auto* bar = new AppBar(texts.tovaroText(u"编辑剧本", u"Edit script"), this);
    auto* back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("tovaro-script-editor-back"));
    back->setIcon(AppIcon::icon(kBackGlyph));
    back->setToolTip(texts.tovaroText(u"返回", u"Back"));
    setButtonVariant(back, ButtonVariant::icon);
    bar->setLeading(back);
    auto* done = new QPushButton(texts.tovaroText(u"完成", u"Done"), bar);
    done->setObjectName(QStringLiteral("tovaro-script-editor-done"));
    setButtonVariant(done, ButtonVariant::text);
    bar->addAction(done);
    setAppBar(bar);
    TovaroWorkspacePageState* state = state_;
    QObject::connect(back, &QToolButton::clicked, this, [state] { tovaroCloseScriptEditor(*state); });
    QObject::connect(done, &QPushButton::clicked, this, [state] { tovaroCloseScriptEditor(*state); });

    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    field_ = new TovaroScriptField(texts.tovaroScript(), textOf(tovaro::field(state->draft, "script")),
                                   tovaro::kScriptFileMaxChars, false, body);
    field_->edit()->setObjectName(QStringLiteral("tovaro-script-fullscreen"));
    field_->setOnChanged([state](const QString& text) {
      if (!state->validScope()) return;
      state->draft["script"] = jsonString(text);
      state->notifyEdit();
    });
    column->addWidget(field_, 1);
    setBody(body);
    refresh();
  }

  void refresh() { field_->setEnabled(!state_->editBlocked()); }
  QPlainTextEdit* edit() const { return field_->edit(); }

 private:
  TovaroWorkspacePageState* state_;
  TovaroScriptField* field_;
};

}  // namespace

// ---- the script field ----

void TovaroScriptField::setLabel(const QString& label) {
  title_->setText(label);
  edit_->setAccessibleName(label);
}

TovaroScriptField::TovaroScriptField(const QString& label, const QString& text, int maxLength, bool counter,
                                     QWidget* parent)
    : QWidget(parent), maxLength_(maxLength) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  title_ = new QLabel(label, this);
  column->addWidget(title_);
  edit_ = new QPlainTextEdit(this);
  edit_->setPlainText(text.left(maxLength));
  edit_->setAccessibleName(label);
  edit_->setTabChangesFocus(true);
  title_->setBuddy(edit_);
  column->addWidget(edit_, 1);
  if (counter) {
    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("tovaro-script-counter"));
    counter_->setAlignment(Qt::AlignRight);
    labels::setTextColor(counter_, &ColorRoles::onSurfaceVariant);  // follows a theme switch
    column->addWidget(counter_);
    counter_->setText(QString::number(edit_->toPlainText().size()) + u'/' + QString::number(maxLength_));
  }
  connect(edit_, &QPlainTextEdit::textChanged, this, &TovaroScriptField::textChanged);
}

void TovaroScriptField::setLines(int minLines, int maxLines) {
  const int line = QFontMetrics(edit_->font()).lineSpacing();
  const int frame = 2 * edit_->frameWidth() + 8;
  edit_->setMinimumHeight(minLines * line + frame);
  edit_->setMaximumHeight(maxLines * line + frame);
}

void TovaroScriptField::textChanged() {
  QString text = edit_->toPlainText();
  if (text.size() > maxLength_) {
    // Refuse what went past the limit: the characters just before the cursor.
    const qsizetype overflow = text.size() - maxLength_;
    QSignalBlocker blocker(edit_);
    QTextCursor cursor = edit_->textCursor();
    const int position = cursor.position();
    const int from = std::max(0, position - static_cast<int>(overflow));
    cursor.setPosition(from);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    text = edit_->toPlainText();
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
  QWidget* parent = placeholder ? placeholder->parentWidget() : nullptr;
  delete placeholder;
  return index == 1 ? scriptSettings(page, parent) : scriptPane(page, parent);
}

bool tovaroShowScriptEditor(TovaroWorkspacePage& page, QStackedWidget* modes) {
  auto* editor = static_cast<ScriptEditorPage*>(
      modes->findChild<PageScaffold*>(QStringLiteral("tovaro-script-editor"), Qt::FindDirectChildrenOnly));
  if (!page.state().scriptEditorOpen) {
    if (editor) {
      modes->removeWidget(editor);
      editor->deleteLater();
    }
    return false;
  }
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
  return true;
}

void tovaroCloseScriptEditor(TovaroWorkspacePageState& state) {
  dropFocus();
  state.scriptEditorOpen = false;
  ++state.revision;
  state.notify();
}

QWidget* tovaroVersionPicker(TovaroWorkspacePage& page, std::function<void()> beforeChange, QWidget* parent) {
  TovaroWorkspacePageState* state = &page.state();
  const TovaroStrings texts(strings(&page));
  const bool live = !state->blocked();
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tovaro-version-row"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  QList<ModalSelectOption> options;
  for (const Json& version : tovaroVersions(state->draft)) {
    const QString label = textOf(tovaro::field(version, "label"));
    options << ModalSelectOption(textOf(tovaro::field(version, "id")), label.isEmpty() ? QStringLiteral("V1") : label);
  }
  ModalSelectField::OnChanged onChanged;
  if (live) {
    onChanged = [state, beforeChange](const QVariant& value) {
      if (beforeChange) beforeChange();
      launch(state->changeVersion(value.toString()), kTag);
    };
  }
  ModalSelectField* picker =
      select(texts.tovaroText(u"本集制作版本", u"Episode production version"), QStringLiteral("tovaro-version-picker"),
             options, tovaroVersionId(state->draft), std::move(onChanged), row);
  layout->addWidget(picker, 1);
  auto* add = new QToolButton(row);
  add->setObjectName(QStringLiteral("tovaro-new-version"));
  add->setIcon(AppIcon::icon(kPlusGlyph));
  add->setToolTip(texts.tovaroText(u"新建重做版本", u"New production version"));
  add->setAccessibleName(add->toolTip());
  setButtonVariant(add, ButtonVariant::icon);
  add->setEnabled(live);
  QObject::connect(add, &QToolButton::clicked, add, [state, beforeChange] {
    if (beforeChange) beforeChange();
    launch(state->changeVersion(std::nullopt), kTag);
  });
  layout->addWidget(add);
  return row;
}

QCoro::Task<void> tovaroEditBook(QPointer<TovaroWorkspacePage> page) {
  if (!page) co_return;
  Navigator* navigator = Navigator::maybeOf(page);
  if (!navigator) co_return;
  QPointer<TovaroWorkspacePageState> self(&page->state());
  std::function<bool()> canAuthor = [self] { return self && self->canAuthor(); };
  std::function<bool()> inScope = [self] { return self && self->validScope(); };
  auto* book = new TovaroBookPage(self->draft, canAuthor, self->fileDialogs);
  auto* scoped = new TovaroScopedAuthoring(book, inScope, self->auth());
  const RouteSettings settings;
  QCoro::Task<QVariant> pushed = navigator->push(scoped, settings);
  const QVariant result = co_await std::move(pushed);
  if (!self || !self->canAuthor()) co_return;
  std::optional<Json> document = TovaroBookPage::resultDocument(result);
  if (!document) co_return;
  self->draft = std::move(*document);
  ++self->revision;
  self->syncSelection();
  self->notify();
}

}  // namespace vorlix
