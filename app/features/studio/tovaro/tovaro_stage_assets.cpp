#include "app/features/studio/tovaro/tovaro_stage_assets.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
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
constexpr int kAssetLimit = 100;
constexpr char32_t kPlusGlyph = 0xE13D;   // plus
constexpr char32_t kImageGlyph = 0xE0F6;  // image

QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

SystemUrlLauncher& systemLauncher() {
  static SystemUrlLauncher launcher;
  return launcher;
}

// The profile fields of each sort: key, label, limit.
struct ProfileField {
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
  const QString org = state->session.orgId;
  const QString project = state->project.id;
  const QByteArray bytes = co_await service.thumbnail(org, project, job.id);
  if (!context) co_return;
  QImage image;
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
  if (!state) co_return;
  co_await state->save();
  if (!state || !state->validScope()) co_return;
  TovaroService& service = state->service();
  const QString org = state->session.orgId;
  const TovaroProject project = state->project;
  co_await service.adoptLook(org, project, jobId);
  TovaroProject loaded = co_await service.project(org, project.id);
  std::vector<TovaroJob> jobs = co_await service.jobs(org, project.id);
  if (!state || !state->validScope()) co_return;
  state->setProject(std::move(loaded));
  state->draft = tovaroRestoreShotDrafts(state->project.draft());
  state->jobs = std::move(jobs);
  ++state->revision;
  state->syncSelection();
  state->notify();
}

// Runs one edit of the draft: the step, the selection, the repaint. `typed`: a keystroke of a
// field that shows its own text, so the page updates in place around it.
void update(TovaroWorkspacePageState* state, const std::function<void(Json& draft)>& step, bool typed = false) {
  step(state->draft);
  state->syncSelection();
  if (typed) state->notifyEdit();
  else state->notify();
}

}  // namespace

// ---- the decks --------------------------------------------------------------------------------

QString tovaroAssetStorageKind(const QString& deck) {
  return deck == u"creatures" ? QStringLiteral("characters") : deck;
}

QList<int> tovaroAssetIndices(const Json& draft, const QString& deck) {
  QList<int> out;
  const Json& list = tovaro::field(draft, tovaroAssetStorageKind(deck).toStdString());
  if (!list.is_array()) return out;
  for (int i = 0; i < static_cast<int>(list.size()); ++i) {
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
  const bool characters = storage == u"characters";
  const QString id = tovaroAssetId(row);
  for (const TovaroJob& job : state.jobs) {
    if (job.status != u"succeeded") continue;
    const bool plain = !job.webCostume.is_object() || job.webCostume.empty();
    if (!plain && !job.adoptedFrom) continue;
    if ((characters ? job.characterId : job.sceneId) != id) continue;
    if (!tovaroSame(characters ? job.inputCharacter : job.inputScene, row)) continue;
    if (!tovaroSame(tovaro::field(job.inputContext, "style"), tovaro::field(state.draft, "style"))) continue;
    if (!tovaroSame(tovaro::field(job.inputContext, "ratio"), tovaro::field(state.draft, "ratio"))) continue;
    if (state.isHidden(job)) continue;
    return job;
  }
  return std::nullopt;
}

bool tovaroCanAddAsset(const TovaroWorkspacePageState& state) {
  if (state.sharedBlocked()) return false;
  const Json& list = tovaro::field(state.draft, tovaroAssetStorageKind(state.assetDeck).toStdString());
  return !list.is_array() || static_cast<int>(list.size()) < kAssetLimit;
}

void tovaroAddAsset(TovaroWorkspacePageState& state, const Clock& clock) {
  if (!tovaroCanAddAsset(state)) return;
  const QString deck = state.assetDeck;
  const std::string storage = tovaroAssetStorageKind(deck).toStdString();
  if (!state.draft[storage].is_array()) state.draft[storage] = Json::array();
  Json row = Json::object();
  row["id"] = jsonString(QStringLiteral("asset-") + QString::number(clock.microsecondsSinceEpoch()));
  row["name"] = "";
  row["description"] = "";
  if (deck == u"creatures") row["assetType"] = "creature";
  state.draft[storage].push_back(std::move(row));
  state.cardIndices.insert(deck, static_cast<int>(tovaroAssetIndices(state.draft, deck).size()) - 1);
  state.notify();
}

bool tovaroDeleteAsset(TovaroWorkspacePageState& state, const QString& storage, int position) {
  const std::string key = storage.toStdString();
  const Json& list = tovaro::field(state.draft, key);
  if (!list.is_array() || position < 0 || position >= static_cast<int>(list.size())) return false;
  const QString id = tovaroAssetId(list[position]);
  const bool characters = storage == u"characters";
  const auto uses = [&](const Json& shot) {
    if (characters) {
      const Json& ids = tovaro::field(shot, "characterIds");
      if (!ids.is_array()) return false;
      return std::any_of(ids.begin(), ids.end(), [&](const Json& item) { return textOf(item) == id; });
    }
    return textOf(tovaro::field(shot, "sceneId")) == id;
  };
  bool used = false;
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
  state.draft[key].erase(state.draft[key].begin() + position);
  state.notify();
  return true;
}

void tovaroRenameAsset(Json& row, const QString& name) {
  if (!row.contains("id")) row["id"] = jsonString(tovaroAssetId(row));
  row["name"] = jsonString(name);
}

QCoro::Task<void> tovaroAdoptLook(QPointer<TovaroWorkspacePageState> state, QString jobId) {
  if (!state || state->sharedBlocked()) co_return;
  const TovaroStrings texts(state->strings());
  QString title = texts.tovaroText(u"定稿并采用造型", u"Approve & adopt look");
  QString body = texts.tovaroText(u"将采用这张定妆照作为角色参考。旧候选保留，关联分镜图和视频需按新造型更新。采用操作不会调用生成模型。",
                                  u"Use this look as the character reference. Old candidates are kept; related shots "
                                  u"and videos need the new look. Adoption does not call a generation model.");
  QString label = title;
  const bool yes = co_await state->confirm(std::move(title), std::move(body), std::move(label));
  if (!yes || !state || !state->validScope()) co_return;
  TovaroWorkspacePageState* page = state;
  std::function<QCoro::Task<void>()> action = [state, jobId]() { return adoptGuarded(state, jobId); };
  co_await page->guard(action);
}

QStringList tovaroAssetCardLabels(const TovaroWorkspacePageState& state) {
  const TovaroStrings texts(state.strings());
  QStringList labels;
  const Json& list = tovaro::field(state.draft, tovaroAssetStorageKind(state.assetDeck).toStdString());
  for (const int index : tovaroAssetIndices(state.draft, state.assetDeck)) {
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
  setObjectName(QStringLiteral("tovaro-asset-stage-memory"));
  QPointer<TovaroWorkspacePageState> page(&state);
  preview = [page](TovaroJob job) -> QCoro::Task<void> {
    QPointer<QWidget> context = page ? page->findChild<QWidget*>() : nullptr;
    if (page) {
      if (auto* owner = qobject_cast<QWidget*>(page->parent())) context = owner;
    }
    return previewThumbnail(page, context, std::move(job));
  };
}

TovaroAssetStageMemory::~TovaroAssetStageMemory() = default;

TovaroAssetStageMemory& TovaroAssetStageMemory::of(TovaroWorkspacePageState& state) {
  if (auto* existing = state.findChild<TovaroAssetStageMemory*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *existing;
  }
  return *new TovaroAssetStageMemory(state);
}

TovaroLibraryImages& TovaroAssetStageMemory::images() {
  if (!images_) images_ = std::make_shared<TovaroLibraryImages>(state_->service().apiClient());
  return *images_;
}

// ---- fields -----------------------------------------------------------------------------------

QWidget* tovaroCastField(TovaroAssetStageMemory& memory, const QString& key, const QString& label,
                         const QString& text, int lines, int limit, bool enabled,
                         std::function<void(const QString&)> onChange, bool counter, QWidget* parent) {
  (void)memory;
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(2);
  auto* caption = new QLabel(label, box);
  column->addWidget(caption);
  QLabel* count = nullptr;
  if (counter) {
    count = new QLabel(QString::number(text.size()) + u'/' + QString::number(limit), box);
    count->setObjectName(key + QStringLiteral(":counter"));
  }
  QPointer<QLabel> shownCount(count);
  const auto counted = [shownCount, limit](const QString& value) {
    if (shownCount) shownCount->setText(QString::number(value.size()) + u'/' + QString::number(limit));
  };
  if (lines <= 1) {
    auto* edit = new QLineEdit(text, box);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    edit->setMaxLength(limit);
    edit->setEnabled(enabled);
    caption->setBuddy(edit);
    QObject::connect(edit, &QLineEdit::textEdited, edit, [onChange, counted](const QString& value) {
      counted(value);
      onChange(value);
    });
    column->addWidget(edit);
  } else {
    auto* edit = new QPlainTextEdit(text, box);
    edit->setObjectName(key);
    edit->setAccessibleName(label);
    edit->setEnabled(enabled);
    edit->setTabChangesFocus(true);
    const int lineHeight = edit->fontMetrics().lineSpacing();
    edit->setFixedHeight(lineHeight * lines + 12);
    caption->setBuddy(edit);
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, limit, onChange, counted] {
      QString value = edit->toPlainText();
      if (value.size() > limit) {
        // The counter enforces the limit: the text past it is dropped at once.
        value.truncate(limit);
        QSignalBlocker blocker(edit);
        edit->setPlainText(value);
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

// ---- the header -------------------------------------------------------------------------------

QWidget* tovaroAssetHeader(TovaroWorkspacePageState& state, bool compact, QWidget* parent) {
  const TovaroStrings texts(state.strings());
  TovaroWorkspacePageState* page = &state;
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tovaro-asset-header"));
  // Flowing: in the 300 px side panel the segments keep their whole labels and "Add" wraps.
  auto* line = new FlowLayout(row, 8, 8);
  line->setContentsMargins(0, 0, 0, 0);
  const QString characters = texts.tovaroText(u"角色", u"Characters");
  const QString scenes = texts.tovaroText(u"场景", u"Scenes");
  const QString creatures = texts.tovaroText(u"生物", u"Creatures");
  if (compact) {
    auto* select = new ModalSelectField(row);
    select->setObjectName(QStringLiteral("tovaro-asset-deck"));
    select->setLabel(texts.tovaroText(u"资产类型", u"Asset type"));
    const auto count = [&](const char* deck) {
      return QString::number(tovaroAssetIndices(state.draft, QString::fromLatin1(deck)).size());
    };
    select->setOptions({ModalSelectOption(QStringLiteral("characters"), characters + u' ' + count("characters")),
                        ModalSelectOption(QStringLiteral("scenes"), scenes + u' ' + count("scenes")),
                        ModalSelectOption(QStringLiteral("creatures"), creatures + u' ' + count("creatures"))});
    select->setValue(state.assetDeck);
    select->setOnChanged([page](const QVariant& value) {
      const QString deck = value.toString();
      const TovaroDesktopSection section = deck == u"scenes"      ? TovaroDesktopSection::scenes
                                           : deck == u"creatures" ? TovaroDesktopSection::creatures
                                                                  : TovaroDesktopSection::characters;
      page->selectDesktopSection(section, 1);
    });
    line->addWidget(select);
  } else {
    const auto length = [&](const char* key) {
      const Json& list = tovaro::field(state.draft, key);
      return QString::number(list.is_array() ? list.size() : 0);
    };
    auto* group = new QButtonGroup(row);
    group->setExclusive(false);
    const struct {
      const char* deck;
      QString label;
    } segments[] = {{"characters", characters + u' ' + length("characters")},
                    {"scenes", scenes + u' ' + length("scenes")}};
    for (const auto& segment : segments) {
      auto* button = new QPushButton(segment.label, row);
      const QString deck = QString::fromLatin1(segment.deck);
      button->setObjectName(QStringLiteral("tovaro-asset-deck-") + deck);
      button->setCheckable(true);
      button->setChecked(state.assetDeck == deck);
      setButtonVariant(button, ButtonVariant::outlined);
      group->addButton(button);
      QObject::connect(button, &QPushButton::clicked, button, [page, deck, button] {
        if (QWidget* focused = button->window()->focusWidget()) focused->clearFocus();
        page->assetDeck = deck;
        page->notify();
      });
      line->addWidget(button);
    }
  }
  auto* add = new QPushButton(AppIcon::icon(kPlusGlyph), texts.tovaroText(u"添加", u"Add"), row);
  add->setObjectName(QStringLiteral("tovaro-asset-add"));
  setButtonVariant(add, ButtonVariant::text);
  add->setEnabled(tovaroCanAddAsset(state));
  QObject::connect(add, &QPushButton::clicked, add, [page] {
    tovaroAddAsset(*page, *TovaroAssetStageMemory::of(*page).clock);
  });
  line->addWidget(add);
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
  auto* card = new QFrame(parent);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  if (!list.is_array() || position < 0 || position >= static_cast<int>(list.size()) || !list[position].is_object()) {
    return card;
  }
  const Json row = list[position];
  const QString id = tovaroAssetId(row);
  card->setObjectName(QStringLiteral("tovaro-asset-card-") + id);
  const bool characterList = storage == u"characters";
  const QString assetType = textOf(tovaro::field(row, "assetType"));
  const bool isCharacter = characterList && (assetType.isEmpty() || assetType == u"character");
  const bool locked = state.sharedBlocked();
  const QString kind = characterList ? QStringLiteral("character") : QStringLiteral("scene");
  const bool hidden = state.textHidden(kind, row);
  const Json details = tovaroAssetDetails(state.draft, row);
  const std::optional<TovaroJob> reference = tovaroAssetReference(state, storage, row);

  // Edits of the row at this position, run as one state update each.
  const auto onRow = [page, key, position](std::function<void(Json& row)> step, bool typed = false) {
    return [page, key, position, step, typed] {
      if (!page || page->sharedBlocked()) return;
      update(
          page,
          [&](Json& draft) {
            Json& rows = draft[key];
            if (rows.is_array() && position < static_cast<int>(rows.size())) step(rows[position]);
          },
          typed);
    };
  };
  const auto onDetail = [page, key, position](const char* field) {
    const std::string name = field;
    return [page, key, position, name](const QString& value) {
      if (!page || page->sharedBlocked()) return;
      update(
          page,
          [&](Json& draft) {
            Json& rows = draft[key];
            if (!rows.is_array() || position >= static_cast<int>(rows.size())) return;
            Json patch = Json::object();
            patch[name] = jsonString(value);
            tovaroSetAssetDetails(draft, draft[key][position], patch);
          },
          true);
    };
  };

  if (!hidden) {
    // 1. The name.
    column->addWidget(tovaroCastField(memory, id + QStringLiteral(":name"), texts.tovaroText(u"名称", u"Name"),
                                      textOf(tovaro::field(row, "name")), 1, 100, !locked,
                                      [onRow](const QString& value) {
                                        onRow([value](Json& target) { tovaroRenameAsset(target, value); }, true)();
                                      },
                                      false, card));
    // 2. The gender of characters and props.
    if (characterList && assetType != u"creature") {
      auto* gender = new ModalSelectField(card);
      gender->setObjectName(QStringLiteral("tovaro-asset-gender"));
      gender->setLabel(texts.tovaroText(u"角色性别（固定设定）", u"Gender (fixed identity)"));
      gender->setOptions({ModalSelectOption(QStringLiteral("female"), texts.tovaroText(u"女性", u"Female")),
                          ModalSelectOption(QStringLiteral("male"), texts.tovaroText(u"男性", u"Male")),
                          ModalSelectOption(QStringLiteral("non_binary"), texts.tovaroText(u"非二元性别", u"Non-binary")),
                          ModalSelectOption(QStringLiteral("unspecified"), texts.tovaroText(u"按角色描述", u"As described"))});
      const QString value = textOf(tovaro::field(row, "gender"));
      gender->setValue(value.isEmpty() ? QStringLiteral("unspecified") : value);
      if (!locked) {
        gender->setOnChanged([onRow](const QVariant& chosen) {
          const QString text = chosen.toString();
          onRow([text](Json& target) { target["gender"] = jsonString(text); })();
        });
      }
      column->addWidget(gender);
      column->addSpacing(16);
    }
    // 3. Description and prompt.
    column->addWidget(tovaroCastField(memory, id + QStringLiteral(":description"),
                                      texts.tovaroText(u"描述", u"Description"),
                                      shown(tovaro::field(details, "description")), 5, 2000, !locked,
                                      onDetail("description"), false, card));
    column->addWidget(tovaroCastField(memory, id + QStringLiteral(":prompt"),
                                      texts.tovaroText(u"图像提示词", u"Image prompt"),
                                      shown(tovaro::field(details, "prompt")), 3, 1500, !locked, onDetail("prompt"),
                                      false, card));
    // 4. The profile.
    const QString profileKey = state.session.orgId + u':' + state.project.id + u':' + id;
    const bool open = memory.openProfiles.contains(profileKey);
    auto* toggle = new QToolButton(card);
    toggle->setObjectName(QStringLiteral("tovaro-asset-profile"));
    toggle->setText(texts.tovaroText(u"素材档案", u"Asset profile"));
    toggle->setCheckable(true);
    toggle->setChecked(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QObject::connect(toggle, &QToolButton::toggled, toggle, [keeper, page, profileKey](bool checked) {
      if (checked) keeper->openProfiles.insert(profileKey);
      else keeper->openProfiles.remove(profileKey);
      if (page) page->notify();
    });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    auto* profile = new QWidget(card);
    profile->setObjectName(QStringLiteral("tovaro-asset-profile-fields"));
    auto* profileColumn = new QVBoxLayout(profile);
    profileColumn->setContentsMargins(0, 0, 0, 0);
    const auto addFields = [&](const auto& fields) {
      for (const ProfileField& field : fields) {
        profileColumn->addWidget(tovaroCastField(memory, id + u':' + QString::fromLatin1(field.key),
                                                 texts.tovaroText(field.zh, field.en),
                                                 shown(tovaro::field(details, field.key)), 3, field.limit, !locked,
                                                 onDetail(field.key), false, profile));
      }
    };
    if (!characterList) addFields(kSceneFields);
    else if (isCharacter) addFields(kCharacterFields);
    else addFields(kThingFields);
    profile->setVisible(open);
    column->addWidget(profile);
    column->addSpacing(16);
    // 5. The page's one image model.
    auto* model = new ModalSelectField(card);
    model->setObjectName(QStringLiteral("tovaro-asset-image-model"));
    model->setLabel(texts.tovaroReferenceImageModel());
    QList<ModalSelectOption> options;
    for (const TovaroModel& entry : state.session.models.value(QStringLiteral("image"))) {
      options << ModalSelectOption(entry.name, entry.displayName);
    }
    model->setOptions(options);
    model->setValue(state.imageModel ? QVariant(*state.imageModel) : QVariant());
    if (!locked) {
      model->setOnChanged([page](const QVariant& chosen) {
        if (!page) return;
        page->imageModel = chosen.toString();
        page->storeCreationSettings();
        page->notify();
      });
    }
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
    auto* generate = new QPushButton(AppIcon::icon(kImageGlyph),
                                     reference ? texts.tovaroText(u"重新生成参考图", u"Regenerate reference")
                                               : texts.tovaroText(u"生成参考图", u"Generate reference"),
                                     card);
    generate->setObjectName(QStringLiteral("tovaro-asset-generate"));
    setButtonVariant(generate, ButtonVariant::outlined);
    generate->setEnabled(!locked && state.imageModel.has_value());
    QObject::connect(generate, &QPushButton::clicked, generate, [page, characterList, id] {
      if (!page) return;
      Json extra = Json::object();
      extra[characterList ? "characterId" : "sceneId"] = jsonString(id);
      launch(page->submit(QStringLiteral("image"), std::move(extra)), kTag);
    });
    column->addWidget(generate, 0, Qt::AlignLeft);
    // 8. View.
    const auto currentReference = [page, storage, key, position]() -> std::optional<TovaroJob> {
      if (!page) return std::nullopt;
      const Json& rows = tovaro::field(page->draft, key);
      if (!rows.is_array() || position >= static_cast<int>(rows.size())) return std::nullopt;
      return tovaroAssetReference(*page, storage, rows[position]);
    };
    QPointer<QPushButton> view;
    if (reference) {
      column->addSpacing(8);
      view = new QPushButton(texts.tovaroText(u"查看参考图", u"View reference"), card);
      view->setObjectName(QStringLiteral("tovaro-asset-view-reference"));
      setButtonVariant(view, ButtonVariant::text);
      QObject::connect(view, &QPushButton::clicked, view, [keeper, currentReference] {
        if (const std::optional<TovaroJob> job = currentReference()) launch(keeper->preview(*job), kTag);
      });
      column->addWidget(view, 0, Qt::AlignLeft);
    }
    // What is typed into the card (a description, a prompt) can make the reference outdated, and
    // the locks change with the page: the buttons follow in place.
    QObject::connect(&state, &TovaroWorkspacePageState::changed, generate,
                     [page, generate, view, currentReference] {
                       if (!page) return;
                       const TovaroStrings now(page->strings());
                       const bool has = currentReference().has_value();
                       generate->setText(has ? now.tovaroText(u"重新生成参考图", u"Regenerate reference")
                                             : now.tovaroText(u"生成参考图", u"Generate reference"));
                       generate->setEnabled(!page->sharedBlocked() && page->imageModel.has_value());
                       if (view) view->setVisible(has);
                     });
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
  remove->setEnabled(!locked);
  QObject::connect(remove, &QPushButton::clicked, remove, [page, storage, position] {
    if (page && !page->sharedBlocked()) tovaroDeleteAsset(*page, storage, position);
  });
  column->addWidget(remove, 0, Qt::AlignLeft);
  if (hidden) return card;

  // 10. The library.
  const QString libraryId = QStringLiteral("library:") + state.session.orgId + u':' + state.project.id + u':' + id;
  std::shared_ptr<QObject>& libraryEntry = memory.panelStates[libraryId];
  if (!libraryEntry) libraryEntry = std::make_shared<TovaroLibraryState>(state);
  TovaroLibraryInputs libraryInputs;
  libraryInputs.storage = storage;
  libraryInputs.position = position;
  libraryInputs.orgId = state.session.orgId;
  libraryInputs.projectId = state.project.id;
  libraryInputs.assetId = id;
  libraryInputs.readOnly = locked;
  column->addWidget(static_cast<TovaroLibraryState*>(libraryEntry.get())->build(libraryInputs, card));

  // 11. The character's tools.
  if (isCharacter) {
    const QString toolsId = QStringLiteral("character-tools:") + id;
    std::shared_ptr<QObject>& toolsEntry = memory.panelStates[toolsId];
    if (!toolsEntry) toolsEntry = std::make_shared<TovaroCharacterToolsState>(memory);
    TovaroCharacterToolsInputs inputs;
    inputs.draft = state.draft;
    inputs.asset = row;
    for (const TovaroJob& job : state.jobs) {
      if (!state.isHidden(job)) inputs.jobs.push_back(job);
    }
    inputs.audioModels = state.session.models.value(QStringLiteral("audio"));
    inputs.readOnly = locked;
    inputs.imageModel = state.imageModel;
    inputs.currentReference = reference;
    inputs.onChange = [page, key, position](Json patch) {
      if (!page || page->sharedBlocked()) return;
      update(page, [&](Json& draft) {
        Json& rows = draft[key];
        if (rows.is_array() && position < static_cast<int>(rows.size())) {
          tovaroSetAssetDetails(draft, draft[key][position], patch);
        }
      });
    };
    // A keystroke: the panel is not built again, so it takes the document of now for its next edit.
    std::weak_ptr<QObject> toolsState = toolsEntry;
    inputs.onType = [page, key, position, toolsState](Json patch) {
      if (!page || page->sharedBlocked()) return;
      update(
          page,
          [&](Json& draft) {
            Json& rows = draft[key];
            if (rows.is_array() && position < static_cast<int>(rows.size())) {
              tovaroSetAssetDetails(draft, draft[key][position], patch);
            }
          },
          true);
      const std::shared_ptr<QObject> tools = toolsState.lock();
      const Json& rows = tovaro::field(page->draft, key);
      if (tools && rows.is_array() && position < static_cast<int>(rows.size())) {
        static_cast<TovaroCharacterToolsState*>(tools.get())->follow(page->draft, rows[position]);
      }
    };
    inputs.onGenerate = [page](QString kindName, Json extra) {
      if (page) launch(page->submit(std::move(kindName), std::move(extra)), kTag);
    };
    inputs.onAdoptLook = [page](QString jobId) { launch(tovaroAdoptLook(page, std::move(jobId)), kTag); };
    inputs.onPreview = [keeper](TovaroJob job) { launch(keeper->preview(std::move(job)), kTag); };
    inputs.loadThumbnail = [page](TovaroJob job) -> QCoro::Task<QByteArray> {
      return [](QPointer<TovaroWorkspacePageState> owner, QString jobId) -> QCoro::Task<QByteArray> {
        if (!owner) co_return QByteArray();
        if (owner->posters.contains(jobId)) co_return owner->posters.value(jobId);
        TovaroService& service = owner->service();
        const QString org = owner->session.orgId;
        const QString project = owner->project.id;
        const QByteArray bytes = co_await service.thumbnail(org, project, jobId);
        if (owner) owner->posters.insert(jobId, bytes);
        co_return bytes;
      }(page, job.id);
    };
    inputs.confirm = [page](QString title, QString body, QString label) -> QCoro::Task<bool> {
      return [](QPointer<TovaroWorkspacePageState> owner, QString t, QString b, QString l) -> QCoro::Task<bool> {
        if (!owner) co_return false;
        const bool answer = co_await owner->confirm(std::move(t), std::move(b), std::move(l));
        co_return answer;
      }(page, std::move(title), std::move(body), std::move(label));
    };
    inputs.repaint = [page] {
      if (page) page->notify();
    };
    column->addWidget(static_cast<TovaroCharacterToolsState*>(toolsEntry.get())->build(std::move(inputs), card));
  }
  return card;
}

}  // namespace vorlix

namespace vorlix {

QWidget* tovaroAssetStageCard(TovaroWorkspacePageState& state, int index, QWidget* parent) {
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
  const int at = std::clamp(index, 0, static_cast<int>(indices.size()) - 1);
  return tovaroAssetCard(state, tovaroAssetStorageKind(state.assetDeck), indices[at], parent);
}

}  // namespace vorlix
