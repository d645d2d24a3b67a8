/*
 * Builds the asset stage of the workspace: a deck header, an editable card for one asset, and the
 * rules for adding, deleting, renaming and looking up assets. The assets live as rows in the page
 * state's JSON draft, and decks are filtered views of the stored lists, so deck indices and stored
 * positions are different numbers. Controls write into the draft and then notify the page state;
 * its changed signal runs a refresh closure that updates the existing widgets in place. What must
 * outlive a card, such as open profiles and panel states, sits in a memory object owned by the
 * page state. Asynchronous steps check the page state again after they resume.
 */
#include "app/features/studio/tovaro/tovaro_stage_assets.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/shared/tovaro/tovaro_library_images.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_character_tools.h"
#include "app/features/studio/tovaro/tovaro_library.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/app_dialog.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/system/clock.h"
#include "app/platform/url_launcher.h"
#include "app/platform/zoomable_image_view.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:assets]");
// Counts rows of a stored list, not of a deck, so characters, props and creatures share one
// allowance.
constexpr int kAssetLimit = 100;
constexpr char32_t kPlusGlyph = 0xE13D;   // plus
constexpr char32_t kImageGlyph = 0xE0F6;  // image

// A missing field and a field of another type both read as an empty string, so callers need no
// type check of their own.
QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

SystemUrlLauncher& systemLauncher() {
  // Built on the first call and kept until the program ends, so the stage memory can hold a plain
  // pointer to it.
  static SystemUrlLauncher launcher;
  return launcher;
}

// The profile fields of each sort: key, label, limit.
struct ProfileField {
  // The key names the detail in the draft and also ends the editor's object name, which is how the
  // refresh finds the field that the card built.
  const char* key;
  const char16_t* zh;
  const char16_t* en;
  int limit;
};
const ProfileField kCharacterFields[] = {{"age", u"年龄", u"Age", 300},
                                         {"aliases", u"别名（逗号分隔）", u"Aliases (comma separated)", 2000},
                                         {"personality", u"性格特征", u"Personality", 1000},
                                         {"appearance", u"外貌特征", u"Appearance", 1000},
                                         {"background", u"人物背景", u"Background", 1000}};
const ProfileField kSceneFields[] = {{"type", u"类型", u"Type", 1000},
                                     {"time", u"时间", u"Time", 1000},
                                     {"weather", u"天气", u"Weather", 1000},
                                     {"atmosphere", u"氛围", u"Atmosphere", 1000}};
const ProfileField kThingFields[] = {{"category", u"分类", u"Category", 1000},
                                     {"material", u"材质", u"Material", 1000},
                                     {"color", u"颜色", u"Color", 1000},
                                     {"size", u"尺寸", u"Size", 1000},
                                     {"breed", u"品种", u"Breed", 1000}};

// A record value as the field shows it: a list joined with ", ".
QString shown(const Json& value) {
  if (value.is_array()) {
    QStringList parts;
    // An item that is not a string becomes an empty part and still gets its separator: ["a", 1,
    // "b"] shows as "a, , b".
    for (const Json& item : value) parts << textOf(item);
    return parts.join(QStringLiteral(", "));
  }
  return textOf(value);
}

// The default media view: the job's thumbnail, zoomable, in a dialog.
QCoro::Task<void> previewThumbnail(QPointer<TovaroWorkspacePageState> state, QPointer<QWidget> context,
                                   TovaroJob job) {
  if (!state) co_return;
  TovaroService& service = state->service();
  // Org and project are copied before the request, so nothing is read from the state after the
  // coroutine resumes; it may be gone by then.
  const QString org = state->session.orgId;
  const QString project = state->project.id;
  const QByteArray bytes = co_await service.thumbnail(org, project, job.id);
  // The dialog needs a living parent, and the widget may have been destroyed while the thumbnail
  // was loading.
  if (!context) co_return;
  QImage image;
  // Bytes that do not decode leave the image null; the dialog opens all the same.
  image.loadFromData(bytes);
  AppDialogBuilder builder = [image](QWidget* parent) -> QWidget* {
    auto* view = new ZoomableImageView(parent);
    view->setObjectName(QStringLiteral("tovaro-preview-image"));
    view->setMinimumSize(480, 360);
    view->setImage(image);
    return view;
  };
  co_await showAppDialog<bool>(context, std::move(builder));
}

QCoro::Task<void> adoptGuarded(QPointer<TovaroWorkspacePageState> state, QString jobId) {
  // Runs in a fixed order: save the draft, adopt the look, then read the project and jobs back.
  // The page takes over the results only after both reads have finished, so an exception on the
  // way leaves it with what it held after the save.
  if (!state) co_return;
  co_await state->save();
  // The save suspends, and in that time the page may have closed or the account may have changed,
  // so both are tested before adoption starts.
  if (!state || !state->validScope()) co_return;
  TovaroService& service = state->service();
  const QString org = state->session.orgId;
  // A copy rather than a reference, because its id is needed across the following suspensions,
  // when the state might already be destroyed.
  const TovaroProject project = state->project;
  co_await service.adoptLook(org, project, jobId);
  TovaroProject loaded = co_await service.project(org, project.id);
  std::vector<TovaroJob> jobs = co_await service.jobs(org, project.id);
  if (!state || !state->validScope()) co_return;
  state->setProject(std::move(loaded));
  // Must follow setProject(): the draft is restored from the project that was just installed, not
  // from the one before adoption.
  state->draft = tovaroRestoreShotDrafts(state->project.draft());
  state->jobs = std::move(jobs);
  ++state->revision;
  // The selection is matched to the new draft before notify(), so listeners do not see the new
  // rows with the old selection.
  state->syncSelection();
  state->notify();
}

// Runs one edit of the draft: the step, the selection, the repaint. `typed`: a keystroke of a
// field that shows its own text, so the page updates in place around it.
void update(TovaroWorkspacePageState* state, const std::function<void(Json& draft)>& step, bool typed = false) {
  // The step runs synchronously on the live draft, so it may capture locals by reference. The
  // selection is synced next, because the edit may have changed the rows it refers to, and
  // listeners are told last.
  step(state->draft);
  state->syncSelection();
  if (typed) state->notifyEdit();
  else state->notify();
}

}  // namespace

// ---- the decks --------------------------------------------------------------------------------

QString tovaroAssetStorageKind(const QString& deck) {
  // Creatures have no list of their own. They are stored among the characters and told apart by
  // assetType "creature"; every other deck name is its own storage key.
  return deck == u"creatures" ? QStringLiteral("characters") : deck;
}

QList<int> tovaroAssetIndices(const Json& draft, const QString& deck) {
  // Returns positions in the stored list, in stored order. With the rows person, creature, prop,
  // the "characters" deck gives 0 and 2 and the "creatures" deck gives 1. A missing list gives an
  // empty result.
  QList<int> out;
  const Json& list = tovaro::field(draft, tovaroAssetStorageKind(deck).toStdString());
  if (!list.is_array()) return out;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
    // A row that is not an object is left out, but it still takes up a position, so the later
    // indices remain valid for the stored list.
    if (!list[i].is_object()) continue;
    const bool creature = textOf(tovaro::field(list[i], "assetType")) == u"creature";
    if (deck == u"characters" && creature) continue;
    if (deck == u"creatures" && !creature) continue;
    out << i;
  }
  return out;
}

std::optional<TovaroJob> tovaroAssetReference(const TovaroWorkspacePageState& state, const QString& storage,
                                              const Json& row) {
  // Returns the first job, in the order of state.jobs, that succeeded, belongs to this asset, was
  // made from the same inputs as the draft holds now, and is not hidden. Which of several matches
  // wins therefore depends on how that list is ordered.
  const bool characters = storage == u"characters";
  const QString id = tovaroAssetId(row);
  for (const TovaroJob& job : state.jobs) {
    if (job.status != u"succeeded") continue;
    // A job with a non-empty webCostume object is a costume look. It serves as the reference only
    // once adoptedFrom is set; a job without a costume needs no adoption.
    const bool plain = !job.webCostume.is_object() || job.webCostume.empty();
    if (!plain && !job.adoptedFrom) continue;
    if ((characters ? job.characterId : job.sceneId) != id) continue;
    // The row stored with the job has to match the present row. An edit that tovaroSame() counts
    // as a difference makes the asset lose its reference, and undoing the edit brings it back.
    if (!tovaroSame(characters ? job.inputCharacter : job.inputScene, row)) continue;
    // Style and ratio belong to the whole draft, so changing either one can drop the references of
    // many assets at once.
    if (!tovaroSame(tovaro::field(job.inputContext, "style"), tovaro::field(state.draft, "style"))) continue;
    if (!tovaroSame(tovaro::field(job.inputContext, "ratio"), tovaro::field(state.draft, "ratio"))) continue;
    if (state.isHidden(job)) continue;
    return job;
  }
  return std::nullopt;
}

bool tovaroCanAddAsset(const TovaroWorkspacePageState& state) {
  if (state.sharedBlocked()) return false;
  // The whole stored list is measured, whichever deck is showing: 60 characters and 40 creatures
  // reach 100 and block adding in both decks. A missing list counts as empty.
  const Json& list = tovaro::field(state.draft, tovaroAssetStorageKind(state.assetDeck).toStdString());
  return !list.is_array() || static_cast<int>(list.size()) < kAssetLimit;
}

void tovaroAddAsset(TovaroWorkspacePageState& state, const Clock& clock) {
  // Repeats the test behind the Add button's enabled state, so a direct call cannot pass the lock
  // or the limit either.
  if (!tovaroCanAddAsset(state)) return;
  const QString deck = state.assetDeck;
  const std::string storage = tovaroAssetStorageKind(deck).toStdString();
  // A missing or malformed value is replaced by an empty array, so that push_back below has a list
  // to extend.
  if (!state.draft[storage].is_array()) state.draft[storage] = Json::array();
  Json row = Json::object();
  // The id comes from the clock passed in, so two new rows get different ids as long as their adds
  // read different microsecond counts.
  row["id"] = jsonString(QStringLiteral("asset-") + QString::number(clock.microsecondsSinceEpoch()));
  row["name"] = "";
  row["description"] = "";
  // This mark is what places the row in the creatures deck; without it the row would turn up among
  // the characters.
  if (deck == u"creatures") row["assetType"] = "creature";
  state.draft[storage].push_back(std::move(row));
  // The new row is the last of its deck, so its card index is the deck's size minus one. With two
  // creatures already there the deck now has three and card 2 is chosen, wherever the row sits in
  // the stored list. This has to come after push_back.
  state.cardIndices.insert(deck, static_cast<int>(tovaroAssetIndices(state.draft, deck).size()) - 1);
  state.notify();
}

bool tovaroDeleteAsset(TovaroWorkspacePageState& state, const QString& storage, int position) {
  // The position refers to the stored list, not to the deck. Returns false without touching the
  // draft when the position is out of range or when a shot still uses the asset; in the second
  // case a toast says why.
  const std::string key = storage.toStdString();
  const Json& list = tovaro::field(state.draft, key);
  if (!list.is_array() || position < 0 || position >= static_cast<int>(list.size())) return false;
  const QString id = tovaroAssetId(list[position]);
  const bool characters = storage == u"characters";
  // Shots refer to assets by id: any number of characters through the characterIds array, but a
  // single scene through sceneId.
  const auto uses = [&](const Json& shot) {
    if (characters) {
      const Json& ids = tovaro::field(shot, "characterIds");
      if (!ids.is_array()) return false;
      return std::any_of(ids.begin(), ids.end(), [&](const Json& item) { return textOf(item) == id; });
    }
    return textOf(tovaro::field(shot, "sceneId")) == id;
  };
  bool used = false;
  // Both the state's current shots and those of every episode in the draft are searched, so an
  // asset used only in another episode is kept too.
  for (const Json& shot : tovaroRows(state.shots())) used = used || uses(shot);
  for (const Json& episode : tovaroRows(tovaroEpisodes(state.draft))) {
    for (const Json& shot : tovaroRows(tovaro::field(episode, "shots"))) used = used || uses(shot);
  }
  if (used) {
    const QString message = TovaroStrings(state.strings())
                                .tovaroText(u"请先调整使用此角色或场景的分镜。",
                                            u"Update shots using this character or location first.");
    emit state.toastShown(message);
    return false;
  }
  // After this the later rows sit one position lower and the reference `list` must not be used for
  // them. Cards built earlier still hold their old position, which is why they compare the id
  // before they refresh.
  state.draft[key].erase(state.draft[key].begin() + position);
  state.notify();
  return true;
}

void tovaroRenameAsset(Json& row, const QString& name) {
  // The id is worked out and stored before the name is replaced, so it cannot take anything from
  // the new name.
  if (!row.contains("id")) row["id"] = jsonString(tovaroAssetId(row));
  row["name"] = jsonString(name);
}

QCoro::Task<void> tovaroAdoptLook(QPointer<TovaroWorkspacePageState> state, QString jobId) {
  // Asks for confirmation, then hands the real work to the page's guard(). Nothing is saved or
  // adopted if the shared cast is locked, the person declines, or the page closes or changes
  // account while the dialog is open.
  if (!state || state->sharedBlocked()) co_return;
  const TovaroStrings texts(state->strings());
  QString title = texts.tovaroText(u"定稿并采用造型", u"Approve & adopt look");
  QString body = texts.tovaroText(u"将采用这张定妆照作为角色参考。旧候选保留，关联分镜图和视频需按新造型更新。采用操作不会调用生成模型。",
                                  u"Use this look as the character reference. Old candidates are kept; related shots "
                                  u"and videos need the new look. Adoption does not call a generation model.");
  // Copied before title is moved into the call below, since the confirm button carries the same
  // words.
  QString label = title;
  const bool yes = co_await state->confirm(std::move(title), std::move(body), std::move(label));
  if (!yes || !state || !state->validScope()) co_return;
  TovaroWorkspacePageState* page = state;
  // The lambda is not a coroutine itself; it passes copies to adoptGuarded(), whose frame keeps
  // them. Being a named local, the function object also lives until the awaited guard() is done.
  std::function<QCoro::Task<void>()> action = [state, jobId]() { return adoptGuarded(state, jobId); };
  co_await page->guard(action);
}

QStringList tovaroAssetCardLabels(const TovaroWorkspacePageState& state) {
  const TovaroStrings texts(state.strings());
  QStringList labels;
  const Json& list = tovaro::field(state.draft, tovaroAssetStorageKind(state.assetDeck).toStdString());
  // One label per deck entry, in deck order, so label i belongs to the asset at
  // tovaroAssetIndices()[i]. The indices come from the same list, so list[index] is in range.
  for (const int index : tovaroAssetIndices(state.draft, state.assetDeck)) {
    // A name made only of spaces counts as unnamed here, though the draft keeps it as typed.
    const QString name = textOf(tovaro::field(list[index], "name")).trimmed();
    labels << (name.isEmpty() ? texts.tovaroText(u"未命名", u"Untitled") : name);
  }
  return labels;
}

// ---- what the stage keeps ---------------------------------------------------------------------

TovaroAssetStageMemory::TovaroAssetStageMemory(TovaroWorkspacePageState& state)
    : QObject(&state),
      fileDialogs(&FileDialogs::system()),
      urlLauncher(&systemLauncher()),
      clock(&SystemClock::instance()),
      state_(&state) {
  // The page state is the QObject parent, so this object dies with it and state_ needs no null
  // check. The dialogs, launcher and clock start out as the system ones.
  setObjectName(QStringLiteral("tovaro-asset-stage-memory"));
  QPointer<TovaroWorkspacePageState> page(&state);
  preview = [page](TovaroJob job) -> QCoro::Task<void> {
    // The dialog's parent is the widget that owns the page state if there is one; otherwise a
    // child widget of the state is tried. If neither exists, previewThumbnail() ends without
    // showing a dialog.
    QPointer<QWidget> context = page ? page->findChild<QWidget*>() : nullptr;
    if (page) {
      if (auto* owner = qobject_cast<QWidget*>(page->parent())) context = owner;
    }
    return previewThumbnail(page, context, std::move(job));
  };
}

TovaroAssetStageMemory::~TovaroAssetStageMemory() = default;

TovaroAssetStageMemory& TovaroAssetStageMemory::of(TovaroWorkspacePageState& state) {
  // One instance per page state, found again among its direct children and created on first use.
  // Callers get a reference and must not delete it.
  if (auto* existing = state.findChild<TovaroAssetStageMemory*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *existing;
  }
  return *new TovaroAssetStageMemory(state);
}

TovaroLibraryImages& TovaroAssetStageMemory::images() {
  // Created on first request, because only then is the service's API client needed; later calls
  // share the same object.
  if (!images_) images_ = std::make_shared<TovaroLibraryImages>(state_->service().apiClient());
  return *images_;
}

// ---- fields -----------------------------------------------------------------------------------

QWidget* tovaroCastField(TovaroAssetStageMemory& memory, const QString& key, const QString& label,
                         const QString& text, int lines, int limit, bool enabled,
                         std::function<void(const QString&)> onChange, bool counter, QWidget* parent) {
  (void)memory;
  // The key becomes the editor's object name and key + ":counter" that of its counter.
  // tovaroShowCastField() looks both up later, so a key must be unique below the root it searches.
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(2);
  auto* caption = new QLabel(label, box);
  column->addWidget(caption);
  QLabel* count = nullptr;
  if (counter) {
    // size() counts UTF-16 units, so a character outside the basic plane, such as many emoji,
    // counts as two. Three plain letters with a limit of 100 show "3/100".
    count = new QLabel(QString::number(text.size()) + u'/' + QString::number(limit), box);
    count->setObjectName(key + QStringLiteral(":counter"));
  }
  // Stays null when no counter was asked for, which turns counted() below into a no-op for both
  // kinds of editor.
  QPointer<QLabel> shownCount(count);
  const auto counted = [shownCount, limit](const QString& value) {
    if (shownCount) shownCount->setText(QString::number(value.size()) + u'/' + QString::number(limit));
  };
  if (lines <= 1) {
    auto* edit = new QLineEdit(text, box);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    edit->setMaxLength(limit);
    // Kept on the widget so that tovaroShowCastField() can write the "size/limit" text without
    // being told the limit again.
    edit->setProperty("limit", limit);
    edit->setEnabled(enabled);
    caption->setBuddy(edit);
    // textEdited is emitted for the person's edits but not for setText(), so a refresh from the
    // draft does not come back through onChange.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [onChange, counted](const QString& value) {
      counted(value);
      onChange(value);
    });
    column->addWidget(edit);
  } else {
    auto* edit = new QPlainTextEdit(text, box);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    edit->setProperty("limit", limit);
    edit->setEnabled(enabled);
    // Tab moves to the next field instead of inserting a tab character.
    edit->setTabChangesFocus(true);
    const int lineHeight = edit->fontMetrics().lineSpacing();
    // Room for the wanted number of lines plus 12 px: at a line spacing of 17 px, five lines give
    // 97 px. Longer text scrolls.
    edit->setFixedHeight(lineHeight * lines + 12);
    caption->setBuddy(edit);
    // Unlike textEdited, textChanged also fires for setPlainText(). Code that sets this text must
    // therefore block signals, as the truncation here and tovaroShowCastField() do.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, limit, onChange, counted] {
      QString value = edit->toPlainText();
      if (value.size() > limit) {
        // The counter enforces the limit: the text past it is dropped at once.
        value.truncate(limit);
        // Without the blocker, setPlainText() would enter this handler again. It is released at
        // the end of the block, so onChange still runs once below with the shortened text: 1600
        // units against a limit of 1500 are reported as the first 1500.
        QSignalBlocker blocker(edit);
        edit->setPlainText(value);
        // setPlainText() puts the caret at the start, so it is moved to the end for typing to go
        // on there.
        QTextCursor end = edit->textCursor();
        end.movePosition(QTextCursor::End);
        edit->setTextCursor(end);
      }
      counted(value);
      onChange(value);
    });
    column->addWidget(edit);
  }
  if (count) column->addWidget(count, 0, Qt::AlignRight);
  return box;
}

void tovaroShowCastField(QWidget* root, const QString& key, const QString& text, bool enabled) {
  // A missing root or field is ignored, so the refresh may name every field even on a hidden
  // asset's card, which has none of them.
  if (!root) return;
  QWidget* field = root->findChild<QWidget*>(key);
  if (!field) return;
  // Only a text that differs is set: the one being typed already shows, with its caret.
  bool changed = false;
  if (auto* line = qobject_cast<QLineEdit*>(field)) {
    if (line->text() != text) {
      line->setText(text);
      changed = true;
    }
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(field)) {
    if (box->toPlainText() != text) {
      // textChanged would otherwise report this refresh as typing: onChange would write the text
      // back into the draft and notify the page again.
      QSignalBlocker quiet(box);
      box->setPlainText(text);
      changed = true;
    }
  }
  if (field->isEnabled() != enabled) field->setEnabled(enabled);
  if (changed) {
    // The editor's own handler did not run for this change, so its counter has to be brought up to
    // date here.
    if (auto* count = root->findChild<QLabel*>(key + QStringLiteral(":counter"))) {
      count->setText(QString::number(text.size()) + u'/' + QString::number(field->property("limit").toInt()));
    }
  }
}

void tovaroShowOptions(ModalSelectField* field, const QList<ModalSelectOption>& options, const QVariant& value) {
  if (!field) return;
  const QList<ModalSelectOption>& now = field->options();
  // Options are replaced only if their number, order, values or labels differ, so an unchanged
  // list leaves the field alone on each refresh. `now` refers to the field's own list and is not
  // read after setOptions().
  bool same = now.size() == options.size();
  for (int i = 0; same && i < now.size(); ++i) {
    same = now[i].value == options[i].value && now[i].label == options[i].label;
  }
  if (!same) field->setOptions(options);
  // Set after the options, so that the value is applied to the new list rather than the old one.
  if (field->value() != value) field->setValue(value);
}

// ---- the header -------------------------------------------------------------------------------

QWidget* tovaroAssetHeader(TovaroWorkspacePageState& state, bool compact, QWidget* parent) {
  const TovaroStrings texts(state.strings());
  // The handlers below keep this plain pointer, so the page state has to be alive whenever a
  // control of the row is used.
  TovaroWorkspacePageState* page = &state;
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tovaro-asset-header"));
  // Flowing: in the 300 px side panel the segments keep their whole labels and "Add" wraps.
  auto* line = new FlowLayout(row, 8, 8);
  line->setContentsMargins(0, 0, 0, 0);
  const QString characters = texts.tovaroText(u"角色", u"Characters");
  const QString scenes = texts.tovaroText(u"场景", u"Scenes");
  const QString creatures = texts.tovaroText(u"生物", u"Creatures");
  QPointer<ModalSelectField> select;
  QList<QPointer<QPushButton>> segments;
  if (compact) {
    select = new ModalSelectField(row);
    select->setObjectName(QStringLiteral("tovaro-asset-deck"));
    select->setLabel(texts.tovaroText(u"资产类型", u"Asset type"));
    // The narrow layout goes through the page's section selection, while the segments of the wide
    // one set assetDeck directly. A value other than "scenes" or "creatures" leads to the
    // characters.
    select->setOnChanged([page](const QVariant& value) {
      const QString deck = value.toString();
      const TovaroDesktopSection section = deck == u"scenes"      ? TovaroDesktopSection::scenes
                                           : deck == u"creatures" ? TovaroDesktopSection::creatures
                                                                  : TovaroDesktopSection::characters;
      page->selectDesktopSection(section, 1);
    });
    line->addWidget(select);
  } else {
    auto* group = new QButtonGroup(row);
    // The wide layout has no segment for creatures. While that deck is chosen neither button may
    // be checked, a state an exclusive group would not allow once one of them had been.
    group->setExclusive(false);
    for (const char* segment : {"characters", "scenes"}) {
      const QString deck = QString::fromLatin1(segment);
      auto* button = new QPushButton(row);
      button->setObjectName(QStringLiteral("tovaro-asset-deck-") + deck);
      button->setCheckable(true);
      setButtonVariant(button, ButtonVariant::outlined);
      group->addButton(button);
      QObject::connect(button, &QPushButton::clicked, button, [page, deck, button] {
        // The focused field handles its loss of focus while the old deck is still the current one.
        if (QWidget* focused = button->window()->focusWidget()) focused->clearFocus();
        page->assetDeck = deck;
        page->notify();
      });
      line->addWidget(button);
      segments << button;
    }
  }
  auto* add = new QPushButton(AppIcon::icon(kPlusGlyph), texts.tovaroText(u"添加", u"Add"), row);
  add->setObjectName(QStringLiteral("tovaro-asset-add"));
  setButtonVariant(add, ButtonVariant::text);
  QObject::connect(add, &QPushButton::clicked, add, [page] {
    // The clock is looked up at the click, so one replaced in the memory after the header was
    // built is the one used.
    tovaroAddAsset(*page, *TovaroAssetStageMemory::of(*page).clock);
  });
  line->addWidget(add);
  // The counts, the chosen deck and Add follow every change in place.
  const auto show = [page, select, segments, add, characters, scenes, creatures] {
    const TovaroWorkspacePageState& s = *page;
    if (select) {
      // The narrow layout counts decks, the wide one below counts stored lists. With three people
      // and two creatures this shows "Characters 3" and "Creatures 2", while the wide segment
      // shows "Characters 5".
      const auto count = [&](const char* deck) {
        return QString::number(tovaroAssetIndices(s.draft, QString::fromLatin1(deck)).size());
      };
      const QList<ModalSelectOption> options{
          ModalSelectOption(QStringLiteral("characters"), characters + u' ' + count("characters")),
          ModalSelectOption(QStringLiteral("scenes"), scenes + u' ' + count("scenes")),
          ModalSelectOption(QStringLiteral("creatures"), creatures + u' ' + count("creatures"))};
      tovaroShowOptions(select, options, s.assetDeck);
    }
    const auto length = [&](const char* key) {
      const Json& list = tovaro::field(s.draft, key);
      return QString::number(list.is_array() ? list.size() : 0);
    };
    for (const QPointer<QPushButton>& button : segments) {
      if (!button) continue;
      // The deck is read back from the end of the object name given when the button was made, so
      // the two must stay in step.
      const bool isCharacters = button->objectName().endsWith(u"characters");
      const QString label = isCharacters ? characters + u' ' + length("characters") : scenes + u' ' + length("scenes");
      if (button->text() != label) button->setText(label);
      // A click on a checkable button flips it, even the one already chosen. Setting the state
      // from assetDeck on each refresh puts it right.
      button->setChecked(s.assetDeck == (isCharacters ? u"characters" : u"scenes"));
    }
    add->setEnabled(tovaroCanAddAsset(s));
  };
  show();
  // The row is the connection's context, so the closure is dropped when the row is destroyed and
  // cannot reach deleted buttons.
  QObject::connect(&state, &TovaroWorkspacePageState::changed, row, show);
  return row;
}

// ---- the card ---------------------------------------------------------------------------------

QWidget* tovaroAssetCard(TovaroWorkspacePageState& state, const QString& storage, int position, QWidget* parent) {
  const TovaroStrings texts(state.strings());
  TovaroAssetStageMemory& memory = TovaroAssetStageMemory::of(state);
  QPointer<TovaroWorkspacePageState> page(&state);
  TovaroAssetStageMemory* keeper = &memory;
  const std::string key = storage.toStdString();
  const Json& list = tovaro::field(state.draft, key);
  // Made before the checks, so a position without a usable row still gives the caller a valid,
  // empty card instead of null.
  auto* card = new QFrame(parent);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  if (!list.is_array() || position < 0 || position >= static_cast<int>(list.size()) || !list[position].is_object()) {
    return card;
  }
  // What the card is made of: the asset, its sort and whether it is hidden. The page makes the
  // card again when one of them changes; everything else follows in place below.
  const Json row = list[position];
  const QString id = tovaroAssetId(row);
  card->setObjectName(QStringLiteral("tovaro-asset-card-") + id);
  const bool characterList = storage == u"characters";
  const QString assetType = textOf(tovaro::field(row, "assetType"));
  // A missing assetType means a plain character. Creatures and other sorts, such as props, also
  // live in the characters list but get the fields in kThingFields and no character tools.
  const bool isCharacter = characterList && (assetType.isEmpty() || assetType == u"character");
  const QString kind = characterList ? QStringLiteral("character") : QStringLiteral("scene");
  const bool hidden = state.textHidden(kind, row);

  // The row at the card's position while it is still this asset.
  const auto rowNow = [page, key, position, id]() -> std::optional<Json> {
    // Returns a copy, or nothing once the page is gone, the list is shorter, or another asset has
    // moved to this position.
    if (!page) return std::nullopt;
    const Json& rows = tovaro::field(page->draft, key);
    if (!rows.is_array() || position >= static_cast<int>(rows.size()) || !rows[position].is_object()) {
      return std::nullopt;
    }
    // Deleting an earlier row shifts the rest: after row 1 goes, the asset from position 4 sits at
    // 3. The id check stops the card built for 3 from showing that other asset.
    if (tovaroAssetId(rows[position]) != id) return std::nullopt;
    return rows[position];
  };
  // Edits of the row at this position, run as one state update each. A keystroke is taken
  // while the text fields are open (a save the person asked for, a poll); a choice only while
  // nothing locks the shared cast.
  const auto refused = [](const TovaroWorkspacePageState& s, bool typed) {
    // Typed edits and choices have separate locks, so a field can stay open for typing while the
    // selects and buttons are disabled.
    return typed ? s.editBlocked(true) : s.sharedBlocked();
  };
  const auto onRow = [page, key, position, refused](std::function<void(Json& row)> step, bool typed = false) {
    // Returns a closure instead of editing at once, hence the extra () where it is used. The lock
    // is tested when the closure runs, because it may have been set after the card was built.
    return [page, key, position, step, typed, refused] {
      if (!page || refused(*page, typed)) return;
      update(
          page,
          [&](Json& draft) {
            Json& rows = draft[key];
            // The list may have become shorter since the card was made, so the position is checked
            // again on the draft being edited.
            if (rows.is_array() && position < static_cast<int>(rows.size())) step(rows[position]);
          },
          typed);
    };
  };
  const auto onDetail = [page, key, position](const char* field) {
    // Copied into a std::string because the handler lives as long as its editor and should not
    // depend on the caller's pointer.
    const std::string name = field;
    return [page, key, position, name](const QString& value) {
      if (!page || page->editBlocked(true)) return;
      update(
          page,
          [&](Json& draft) {
            Json& rows = draft[key];
            if (!rows.is_array() || position >= static_cast<int>(rows.size())) return;
            // A patch holding just this one field goes through tovaroSetAssetDetails(), which also
            // receives the draft. Name and gender are written straight into the row instead.
            Json patch = Json::object();
            patch[name] = jsonString(value);
            tovaroSetAssetDetails(draft, draft[key][position], patch);
          },
          true);
    };
  };
  // The profile fields of the asset's sort.
  const ProfileField* fields = !characterList ? kSceneFields : isCharacter ? kCharacterFields : kThingFields;
  const int fieldCount = !characterList ? int(std::size(kSceneFields))
                         : isCharacter  ? int(std::size(kCharacterFields))
                                        : int(std::size(kThingFields));

  // These remain null for a hidden asset, and gender also for scenes and creatures. The refresh
  // tests each one before using it.
  QPointer<ModalSelectField> gender;
  QPointer<ModalSelectField> model;
  QPointer<QPushButton> generate;
  QPointer<QPushButton> view;
  if (!hidden) {
    // 1. The name.
    column->addWidget(tovaroCastField(memory, id + QStringLiteral(":name"), texts.tovaroText(u"名称", u"Name"),
                                      textOf(tovaro::field(row, "name")), 1, 100, true,
                                      [onRow](const QString& value) {
                                        // The true marks a keystroke: it selects the typing lock
                                        // and makes update() call notifyEdit() rather than
                                        // notify().
                                        onRow([value](Json& target) { tovaroRenameAsset(target, value); }, true)();
                                      },
                                      false, card));
    // 2. The gender of characters and props.
    if (characterList && assetType != u"creature") {
      gender = new ModalSelectField(card);
      gender->setObjectName(QStringLiteral("tovaro-asset-gender"));
      gender->setLabel(texts.tovaroText(u"角色性别（固定设定）", u"Gender (fixed identity)"));
      gender->setOptions({ModalSelectOption(QStringLiteral("female"), texts.tovaroText(u"女性", u"Female")),
                          ModalSelectOption(QStringLiteral("male"), texts.tovaroText(u"男性", u"Male")),
                          ModalSelectOption(QStringLiteral("non_binary"), texts.tovaroText(u"非二元性别", u"Non-binary")),
                          ModalSelectOption(QStringLiteral("unspecified"), texts.tovaroText(u"按角色描述", u"As described"))});
      gender->setOnChanged([onRow](const QVariant& chosen) {
        const QString text = chosen.toString();
        // Run as a choice, not a keystroke, so it is refused while the shared cast is locked and
        // ends in a full notify().
        onRow([text](Json& target) { target["gender"] = jsonString(text); })();
      });
      column->addWidget(gender);
      column->addSpacing(16);
    }
    // 3. Description and prompt.
    column->addWidget(tovaroCastField(memory, id + QStringLiteral(":description"),
                                      texts.tovaroText(u"描述", u"Description"), QString(), 5, 2000, true,
                                      onDetail("description"), false, card));
    // The description, prompt and profile fields start out empty. The first show() near the end of
    // the function fills them from tovaroAssetDetails(), so initial and later texts take the same
    // path.
    column->addWidget(tovaroCastField(memory, id + QStringLiteral(":prompt"),
                                      texts.tovaroText(u"图像提示词", u"Image prompt"), QString(), 3, 1500, true,
                                      onDetail("prompt"), false, card));
    // 4. The profile, opened and closed in place.
    const QString profileKey = state.session.orgId + u':' + state.project.id + u':' + id;
    // The open state is kept in the memory under org, project and asset, so a card that is built
    // again opens its profile as the person left it.
    const bool open = memory.openProfiles.contains(profileKey);
    auto* toggle = new QToolButton(card);
    toggle->setObjectName(QStringLiteral("tovaro-asset-profile"));
    toggle->setText(texts.tovaroText(u"素材档案", u"Asset profile"));
    toggle->setCheckable(true);
    toggle->setChecked(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(toggle, 0, Qt::AlignLeft);
    auto* profile = new QWidget(card);
    profile->setObjectName(QStringLiteral("tovaro-asset-profile-fields"));
    auto* profileColumn = new QVBoxLayout(profile);
    profileColumn->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < fieldCount; ++i) {
      const ProfileField& field = fields[i];
      profileColumn->addWidget(tovaroCastField(memory, id + u':' + QString::fromLatin1(field.key),
                                               texts.tovaroText(field.zh, field.en), QString(), 3, field.limit, true,
                                               onDetail(field.key), false, profile));
    }
    profile->setVisible(open);
    QObject::connect(toggle, &QToolButton::toggled, toggle, [keeper, profileKey, toggle, profile](bool checked) {
      // The memory is changed along with the widgets, without a notify(), because nothing outside
      // this card depends on it.
      if (checked) keeper->openProfiles.insert(profileKey);
      else keeper->openProfiles.remove(profileKey);
      toggle->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
      profile->setVisible(checked);
    });
    column->addWidget(profile);
    column->addSpacing(16);
    // 5. The page's one image model.
    model = new ModalSelectField(card);
    model->setObjectName(QStringLiteral("tovaro-asset-image-model"));
    model->setLabel(texts.tovaroReferenceImageModel());
    model->setOnChanged([page](const QVariant& chosen) {
      // The model belongs to the page, not to this asset, so a choice here applies to every card.
      // The setting is stored before notify() refreshes the selects.
      if (!page || page->sharedBlocked()) return;
      page->imageModel = chosen.toString();
      page->storeCreationSettings();
      page->notify();
    });
    column->addWidget(model);
    // 6. What the reference fixes.
    column->addSpacing(12);
    auto* explanation = new QLabel(
        texts.tovaroReferenceDescription(characterList ? (assetType.isEmpty() ? QStringLiteral("character") : assetType)
                                                       : QStringLiteral("scene")),
        card);
    explanation->setObjectName(QStringLiteral("tovaro-asset-reference-note"));
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    // 7. Generate.
    column->addSpacing(12);
    generate = new QPushButton(AppIcon::icon(kImageGlyph), QString(), card);
    generate->setObjectName(QStringLiteral("tovaro-asset-generate"));
    setButtonVariant(generate, ButtonVariant::outlined);
    QObject::connect(generate, &QPushButton::clicked, generate, [page, characterList, id] {
      if (!page) return;
      Json extra = Json::object();
      // The request names the asset by id, so it still means the same asset if rows have moved
      // since the card was built.
      extra[characterList ? "characterId" : "sceneId"] = jsonString(id);
      launch(page->submit(QStringLiteral("image"), std::move(extra)), kTag);
    });
    column->addWidget(generate, 0, Qt::AlignLeft);
    // 8. View, while there is a reference.
    column->addSpacing(8);
    view = new QPushButton(texts.tovaroText(u"查看参考图", u"View reference"), card);
    view->setObjectName(QStringLiteral("tovaro-asset-view-reference"));
    setButtonVariant(view, ButtonVariant::text);
    QObject::connect(view, &QPushButton::clicked, view, [keeper, page, storage, rowNow] {
      // Row and reference are looked up at the click rather than kept from the build, as an edit
      // or a newer job may have changed which image applies.
      const std::optional<Json> now = rowNow();
      if (!now) return;
      if (const std::optional<TovaroJob> job = tovaroAssetReference(*page, storage, *now)) {
        launch(keeper->preview(*job), kTag);
      }
    });
    column->addWidget(view, 0, Qt::AlignLeft);
  } else {
    auto* notice = new QLabel(texts.tovaroText(u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
                                               u"This response has been hidden. Thank you for your report; it will be "
                                               u"reviewed."),
                              card);
    notice->setObjectName(QStringLiteral("tovaro-asset-hidden"));
    notice->setWordWrap(true);
    column->addWidget(notice);
  }
  // 9. The block's action.
  auto* remove = new QPushButton(texts.tovaroText(u"删除", u"Delete"), card);
  remove->setObjectName(QStringLiteral("tovaro-asset-delete"));
  setButtonVariant(remove, ButtonVariant::text);
  QObject::connect(remove, &QPushButton::clicked, remove, [page, storage, position] {
    // The lock is tested again at the click. An asset still used by a shot is refused inside
    // tovaroDeleteAsset(), which shows the toast itself.
    if (page && !page->sharedBlocked()) tovaroDeleteAsset(*page, storage, position);
  });
  column->addWidget(remove, 0, Qt::AlignLeft);

  // 10. The library and 11. the character's tools: panels whose state outlives the card.
  TovaroLibraryState* library = nullptr;
  TovaroCharacterToolsState* tools = nullptr;
  // Gathered anew for each update so that readOnly is current. It dereferences page without a
  // test: the refresh calls it only after rowNow() gave a row, which requires a living page.
  const auto libraryInputs = [page, storage, position, id] {
    TovaroLibraryInputs inputs;
    inputs.storage = storage;
    inputs.position = position;
    inputs.orgId = page->session.orgId;
    inputs.projectId = page->project.id;
    inputs.assetId = id;
    inputs.readOnly = page->sharedBlocked();
    return inputs;
  };
  // The memory's panelStates own the panels. The card holds weak pointers, so it neither prolongs
  // their life nor updates one that has been removed.
  std::weak_ptr<QObject> libraryKept;
  std::weak_ptr<QObject> toolsKept;
  if (!hidden) {
    const QString libraryId = QStringLiteral("library:") + state.session.orgId + u':' + state.project.id + u':' + id;
    std::shared_ptr<QObject>& libraryEntry = memory.panelStates[libraryId];
    // Created the first time this asset is shown and found again afterwards, which lets the
    // panel's state survive a rebuilt card. The static_cast below relies on the "library:" prefix,
    // under which this function stores only TovaroLibraryState.
    if (!libraryEntry) libraryEntry = std::make_shared<TovaroLibraryState>(state);
    library = static_cast<TovaroLibraryState*>(libraryEntry.get());
    libraryKept = libraryEntry;
    column->addWidget(library->build(libraryInputs(), card));
  }
  const auto toolsInputs = [page, keeper, key, position](const Json& row) {
    // Collects a snapshot for the tools panel together with the callbacks it acts through. Draft,
    // row and jobs are copied, so the panel sees later changes only through the next update().
    // Like libraryInputs, it needs a living page.
    const TovaroWorkspacePageState& s = *page;
    TovaroCharacterToolsInputs inputs;
    inputs.draft = s.draft;
    inputs.asset = row;
    for (const TovaroJob& job : s.jobs) {
      // Hidden jobs are withheld, so the panel cannot offer their images.
      if (!s.isHidden(job)) inputs.jobs.push_back(job);
    }
    inputs.audioModels = s.session.models.value(QStringLiteral("audio"));
    inputs.readOnly = s.sharedBlocked();
    inputs.typingLocked = s.editBlocked(true);
    inputs.imageModel = s.imageModel;
    inputs.currentReference = tovaroAssetReference(s, QStringLiteral("characters"), row);
    const auto patchRow = [page, key, position](const Json& patch, bool typed) {
      // `typed` decides twice: which lock can refuse the patch here, and whether update() repaints
      // around the field or in full.
      if (!page || (typed ? page->editBlocked(true) : page->sharedBlocked())) return;
      update(
          page,
          [&](Json& draft) {
            Json& rows = draft[key];
            if (rows.is_array() && position < static_cast<int>(rows.size())) {
              tovaroSetAssetDetails(draft, draft[key][position], patch);
            }
          },
          typed);
    };
    inputs.onChange = [patchRow](Json patch) { patchRow(patch, false); };
    inputs.onType = [patchRow](Json patch) { patchRow(patch, true); };
    inputs.onGenerate = [page](QString kindName, Json extra) {
      if (page) launch(page->submit(std::move(kindName), std::move(extra)), kTag);
    };
    // Needs no test of page, because tovaroAdoptLook() returns at once when the pointer is null.
    inputs.onAdoptLook = [page](QString jobId) { launch(tovaroAdoptLook(page, std::move(jobId)), kTag); };
    inputs.onPreview = [keeper](TovaroJob job) { launch(keeper->preview(std::move(job)), kTag); };
    inputs.loadThumbnail = [page](TovaroJob job) -> QCoro::Task<QByteArray> {
      // The inner coroutine captures nothing and takes its data as parameters, which are copied
      // into its frame. Captures would live in the closure object instead, and that may be gone
      // when the coroutine resumes.
      return [](QPointer<TovaroWorkspacePageState> owner, QString jobId) -> QCoro::Task<QByteArray> {
        if (!owner) co_return QByteArray();
        // Thumbnails are cached by job id on the page state, so a panel that asks again gets the
        // bytes without another request.
        if (owner->posters.contains(jobId)) co_return owner->posters.value(jobId);
        TovaroService& service = owner->service();
        const QString org = owner->session.orgId;
        const QString project = owner->project.id;
        const QByteArray bytes = co_await service.thumbnail(org, project, jobId);
        // The page may have closed during the download; the bytes are then still returned, just
        // not cached. An empty result is cached like any other.
        if (owner) owner->posters.insert(jobId, bytes);
        co_return bytes;
      }(page, job.id);
    };
    inputs.confirm = [page](QString title, QString body, QString label) -> QCoro::Task<bool> {
      // Same pattern as loadThumbnail: the pointer and texts are handed over as parameters so that
      // they last while the dialog is open.
      return [](QPointer<TovaroWorkspacePageState> owner, QString t, QString b, QString l) -> QCoro::Task<bool> {
        if (!owner) co_return false;
        const bool answer = co_await owner->confirm(std::move(t), std::move(b), std::move(l));
        co_return answer;
      }(page, std::move(title), std::move(body), std::move(label));
    };
    inputs.repaint = [page] {
      if (page) page->notify();
    };
    return inputs;
  };
  if (isCharacter && !hidden) {
    const QString toolsId = QStringLiteral("character-tools:") + id;
    std::shared_ptr<QObject>& toolsEntry = memory.panelStates[toolsId];
    // Reused like the library state above, so the tools keep what they hold when the card is built
    // again.
    if (!toolsEntry) toolsEntry = std::make_shared<TovaroCharacterToolsState>(memory);
    tools = static_cast<TovaroCharacterToolsState*>(toolsEntry.get());
    toolsKept = toolsEntry;
    column->addWidget(tools->build(toolsInputs(row), card));
  }

  // Every change of the page shows in place: the texts of the row (a draft replaced by a save
  // or a reload), the locks, the image model, the reference, the library and the tools.
  QPointer<QFrame> shownCard(card);
  const auto show = [page, shownCard, storage, rowNow, fields, fieldCount, id, gender, model, generate, view, remove,
                     libraryKept, toolsKept, libraryInputs, toolsInputs] {
    const std::optional<Json> now = rowNow();
    // If the row is gone or has become another asset, the card is left as it stands and none of
    // its fields are overwritten.
    if (!shownCard || !now) return;
    const TovaroWorkspacePageState& s = *page;
    const TovaroStrings texts(s.strings());
    const bool locked = s.sharedBlocked();
    // True when typing is allowed, the opposite sense of `locked` above. It is passed on as the
    // text fields' enabled state.
    const bool typing = !s.editBlocked(true);
    // Read once from the current draft and row, then used for the description, the prompt and all
    // profile fields.
    const Json details = tovaroAssetDetails(s.draft, *now);
    tovaroShowCastField(shownCard, id + QStringLiteral(":name"), textOf(tovaro::field(*now, "name")), typing);
    tovaroShowCastField(shownCard, id + QStringLiteral(":description"), shown(tovaro::field(details, "description")),
                        typing);
    tovaroShowCastField(shownCard, id + QStringLiteral(":prompt"), shown(tovaro::field(details, "prompt")), typing);
    for (int i = 0; i < fieldCount; ++i) {
      tovaroShowCastField(shownCard, id + u':' + QString::fromLatin1(fields[i].key),
                          shown(tovaro::field(details, fields[i].key)), typing);
    }
    if (gender) {
      const QString value = textOf(tovaro::field(*now, "gender"));
      // A row without a gender shows the "As described" entry, so the select is not left blank.
      const QVariant chosen = value.isEmpty() ? QStringLiteral("unspecified") : value;
      if (gender->value() != chosen) gender->setValue(chosen);
      gender->setEnabled(!locked);
    }
    if (model) {
      QList<ModalSelectOption> options;
      for (const TovaroModel& entry : s.session.models.value(QStringLiteral("image"))) {
        options << ModalSelectOption(entry.name, entry.displayName);
      }
      // With no model chosen, an invalid QVariant is passed as the value, and Generate below stays
      // disabled.
      tovaroShowOptions(model, options, s.imageModel ? QVariant(*s.imageModel) : QVariant());
      model->setEnabled(!locked);
    }
    // Worked out on each refresh, so an edit that invalidates the reference hides the View button
    // and changes "Regenerate" back to "Generate".
    const bool has = tovaroAssetReference(s, storage, *now).has_value();
    if (generate) {
      const QString label = has ? texts.tovaroText(u"重新生成参考图", u"Regenerate reference")
                                : texts.tovaroText(u"生成参考图", u"Generate reference");
      if (generate->text() != label) generate->setText(label);
      generate->setEnabled(!locked && s.imageModel.has_value());
    }
    if (view) view->setVisible(has);
    if (remove) remove->setEnabled(!locked);
    if (const std::shared_ptr<QObject> kept = libraryKept.lock()) {
      static_cast<TovaroLibraryState*>(kept.get())->update(libraryInputs());
    }
    if (const std::shared_ptr<QObject> kept = toolsKept.lock()) {
      // Passes the row as it is now, not the copy taken when the card was built.
      static_cast<TovaroCharacterToolsState*>(kept.get())->update(toolsInputs(*now));
    }
  };
  // This first run fills the empty fields and sets labels and locks before the caller gets the
  // card.
  show();
  // With the card as context, the connection ends when the card is destroyed, so old cards do not
  // go on refreshing.
  QObject::connect(&state, &TovaroWorkspacePageState::changed, card, show);
  return card;
}

}  // namespace vorlix

namespace vorlix {

QWidget* tovaroAssetStageCard(TovaroWorkspacePageState& state, int index, QWidget* parent) {
  // The index counts cards within the current deck. An empty deck gives a card with a hint, worded
  // differently for creatures, instead of an asset card.
  const QList<int> indices = tovaroAssetIndices(state.draft, state.assetDeck);
  if (indices.isEmpty()) {
    const TovaroStrings texts(state.strings());
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("tovaro-asset-empty"));
    setThemeSurface(card, ThemeSurface::card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    auto* text = new QLabel(state.assetDeck == u"creatures"
                                ? texts.tovaroText(u"点击添加，创建生物素材。", u"Add a creature to get started.")
                                : texts.tovaroText(u"点击添加，创建角色或场景。", u"Add a character or scene to get started."),
                            card);
    text->setWordWrap(true);
    column->addWidget(text);
    return card;
  }
  // Clamping covers an index left over from a longer deck: with three assets, 5 becomes 2 and -1
  // becomes 0. indices[at] then turns the card number into the stored position that
  // tovaroAssetCard() expects. clamp needs a non-empty deck, which the return above ensures.
  const int at = std::clamp(index, 0, static_cast<int>(indices.size()) - 1);
  return tovaroAssetCard(state, tovaroAssetStorageKind(state.assetDeck), indices[at], parent);
}

}  // namespace vorlix
