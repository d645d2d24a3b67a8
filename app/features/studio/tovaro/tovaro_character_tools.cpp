#include "app/features/studio/tovaro/tovaro_character_tools.h"

#include <string_view>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_stage_assets.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:character-tools]");
constexpr int kThumbnailHeight = 160;
constexpr char32_t kImageGlyph = 0xE0F6;   // image
constexpr char32_t kBrokenGlyph = 0xE1C0;  // image-off
constexpr char32_t kPlayGlyph = 0xE13C;    // play

QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

QString costumeText(const Json& costume, const char* key) { return textOf(tovaro::field(costume, key)); }

// A titled section that opens and closes; its open state is kept under `key` for the page.
QWidget* expandable(TovaroAssetStageMemory& memory, const QString& key, const QString& title, QWidget* body,
                    std::function<void()> repaint, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(key);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* toggle = new QToolButton(box);
  toggle->setObjectName(key + QStringLiteral(":toggle"));
  labels::setPlainText(toggle, title);
  toggle->setCheckable(true);
  const bool open = memory.openSections.contains(key);
  toggle->setChecked(open);
  toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TovaroAssetStageMemory* keeper = &memory;
  QObject::connect(toggle, &QToolButton::toggled, box, [keeper, key, repaint](bool checked) {
    if (checked) keeper->openSections.insert(key);
    else keeper->openSections.remove(key);
    if (repaint) repaint();
  });
  column->addWidget(toggle);
  body->setParent(box);
  body->setVisible(open);
  column->addWidget(body);
  return box;
}

}  // namespace

TovaroCharacterToolsState::TovaroCharacterToolsState(TovaroAssetStageMemory& memory) : memory_(&memory) {}

QString TovaroCharacterToolsState::assetId() const { return tovaroAssetId(inputs_.asset); }

QString TovaroCharacterToolsState::text(const char16_t* zh, const char16_t* en) const {
  return QString::fromUtf16(chinese_ ? zh : en);
}

Json TovaroCharacterToolsState::details() const { return tovaroAssetDetails(inputs_.draft, inputs_.asset); }

Json TovaroCharacterToolsState::costumes() const { return tovaroRows(tovaro::field(details(), "costumes")); }

std::optional<Json> TovaroCharacterToolsState::costume() const {
  if (!selected_) return std::nullopt;
  for (const Json& row : costumes()) {
    if (costumeText(row, "id") == *selected_) return row;
  }
  return std::nullopt;
}

bool TovaroCharacterToolsState::current(const TovaroJob& job) const {
  const std::optional<Json> selected = costume();
  if (!selected) return false;
  const TovaroJob* reference = inputs_.currentReference ? &*inputs_.currentReference : nullptr;
  return tovaroCurrentCostume(job, inputs_.draft, inputs_.asset, *selected, reference);
}

std::vector<TovaroJob> TovaroCharacterToolsState::costumeJobs(const QString& stage) const {
  std::vector<TovaroJob> out;
  if (!selected_) return out;
  const QString id = assetId();
  for (const TovaroJob& job : inputs_.jobs) {
    if (job.characterId != id || job.adoptedFrom) continue;
    if (textOf(tovaro::field(job.webCostume, "id")) != *selected_) continue;
    if (textOf(tovaro::field(job.webCostume, "stage")) != stage) continue;
    out.push_back(job);
  }
  return out;
}

QStringList TovaroCharacterToolsState::lookReferences() const {
  QStringList out;
  for (const TovaroJob& job : costumeJobs(QStringLiteral("reference"))) {
    if (checked_.contains(job.id) && current(job)) out << job.id;
  }
  return out;
}

bool TovaroCharacterToolsState::canGenerateReference() const {
  const std::optional<Json> selected = costume();
  if (inputs_.readOnly || !inputs_.imageModel || !selected) return false;
  if (textOf(tovaro::field(inputs_.asset, "description")).size() > tovaro::kDescriptionLimit) return false;
  return !costumeText(*selected, "name").trimmed().isEmpty() &&
         !costumeText(*selected, "description").trimmed().isEmpty();
}

bool TovaroCharacterToolsState::canGenerateLook() const {
  return canGenerateReference() && !lookReferences().isEmpty() && inputs_.currentReference.has_value();
}

std::optional<TovaroModel> TovaroCharacterToolsState::shownModel() const {
  if (inputs_.audioModels.isEmpty()) return std::nullopt;
  const QString chosen = textOf(tovaro::field(tovaro::field(details(), "voice"), "model"));
  for (const TovaroModel& model : inputs_.audioModels) {
    if (model.name == chosen) return model;
  }
  return inputs_.audioModels.first();
}

bool TovaroCharacterToolsState::canGenerateVoice() const {
  const std::optional<TovaroModel> model = shownModel();
  if (inputs_.readOnly || !model) return false;
  const Json& shots = tovaro::field(inputs_.draft, "shots");
  if (!shots.is_array() || shots.empty()) return false;
  const Json voice = tovaroMap(tovaro::field(details(), "voice"));
  if (textOf(tovaro::field(voice, "text")).trimmed().isEmpty()) return false;
  return !model->requiresVoice || !textOf(tovaro::field(voice, "voiceId")).trimmed().isEmpty();
}

void TovaroCharacterToolsState::select(const QString& costumeId) {
  selected_ = costumeId;
  checked_.clear();
  if (inputs_.repaint) inputs_.repaint();
}

void TovaroCharacterToolsState::addCostume() {
  if (inputs_.readOnly) return;
  Json list = costumes();
  if (static_cast<int>(list.size()) >= tovaro::kCostumeLimit) return;
  Json row = Json::object();
  const QString id = tovaroNewId();
  row["id"] = jsonString(id);
  row["name"] = jsonString(text(u"新服饰", u"New costume"));
  row["scene"] = "";
  row["description"] = "";
  row["prompt"] = "";
  list.push_back(std::move(row));
  selected_ = id;
  checked_.clear();
  Json patch = Json::object();
  patch["costumes"] = std::move(list);
  if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::edit(const QString& field, const QString& value) {
  if (inputs_.readOnly || !selected_) return;
  checked_.clear();
  Json list = Json::array();
  for (Json row : costumes()) {
    if (costumeText(row, "id") == *selected_) row[field.toStdString()] = jsonString(value);
    list.push_back(std::move(row));
  }
  Json patch = Json::object();
  patch["costumes"] = std::move(list);
  if (inputs_.onType) inputs_.onType(std::move(patch));
  else if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::check(const QString& jobId, bool checked) {
  if (checked) {
    if (checked_.size() >= tovaro::kCheckedReferenceLimit && !checked_.contains(jobId)) return;
    checked_.insert(jobId);
  } else {
    checked_.remove(jobId);
  }
  if (inputs_.repaint) inputs_.repaint();
}

QCoro::Task<void> TovaroCharacterToolsState::removeCostume() {
  if (inputs_.readOnly || !costume()) co_return;
  const QString remembered = *selected_;
  QPointer<TovaroCharacterToolsState> self(this);
  bool yes = false;
  if (inputs_.confirm) {
    auto confirm = inputs_.confirm;
    QString title = text(u"删除服饰", u"Delete costume");
    QString body = text(u"删除服饰设定，已生成图片保留在任务记录中。",
                        u"Delete the costume definition. Generated images remain in task history.");
    QString label = text(u"删除", u"Delete");
    yes = co_await confirm(std::move(title), std::move(body), std::move(label));
  }
  // Answered late: the panel, the lock and the selection must still be as they were asked.
  if (!self || !yes || inputs_.readOnly || selected_ != remembered) co_return;
  Json list = Json::array();
  for (const Json& row : costumes()) {
    if (costumeText(row, "id") != remembered) list.push_back(row);
  }
  Json patch = Json::object();
  patch["costumes"] = std::move(list);
  if (textOf(tovaro::field(details(), "activeCostume")) == remembered) patch["activeCostume"] = "";
  selected_.reset();
  checked_.clear();
  if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::setVoice(const char* key, const QString& value) {
  Json voice = tovaroMap(tovaro::field(details(), "voice"));
  voice[key] = jsonString(value);
  Json patch = Json::object();
  patch["voice"] = std::move(voice);
  // The model is chosen, the voice and text are typed.
  const bool typed = std::string_view(key) != "model";
  if (typed && inputs_.onType) inputs_.onType(std::move(patch));
  else if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::generateReference() {
  if (!canGenerateReference() || !inputs_.onGenerate) return;
  Json costumeRequest = Json::object();
  costumeRequest["id"] = jsonString(*selected_);
  costumeRequest["stage"] = "reference";
  costumeRequest["referenceJobIds"] = Json::array();
  Json extra = Json::object();
  extra["model"] = jsonString(*inputs_.imageModel);
  extra["characterId"] = jsonString(assetId());
  extra["webCostume"] = std::move(costumeRequest);
  inputs_.onGenerate(QStringLiteral("image"), std::move(extra));
}

void TovaroCharacterToolsState::generateLook() {
  if (!canGenerateLook() || !inputs_.onGenerate) return;
  Json ids = Json::array();
  for (const QString& id : lookReferences()) ids.push_back(jsonString(id));
  Json costumeRequest = Json::object();
  costumeRequest["id"] = jsonString(*selected_);
  costumeRequest["stage"] = "look";
  costumeRequest["referenceJobIds"] = std::move(ids);
  Json extra = Json::object();
  extra["model"] = jsonString(*inputs_.imageModel);
  extra["characterId"] = jsonString(assetId());
  extra["webCostume"] = std::move(costumeRequest);
  inputs_.onGenerate(QStringLiteral("image"), std::move(extra));
}

void TovaroCharacterToolsState::generateVoice() {
  if (!canGenerateVoice() || !inputs_.onGenerate) return;
  const Json voice = tovaroMap(tovaro::field(details(), "voice"));
  Json extra = Json::object();
  extra["model"] = jsonString(shownModel()->name);
  extra["audioText"] = jsonString(textOf(tovaro::field(voice, "text")).trimmed());
  extra["audioVoice"] = jsonString(textOf(tovaro::field(voice, "voiceId")).trimmed());
  extra["webVoice"] = jsonString(assetId());
  inputs_.onGenerate(QStringLiteral("audio"), std::move(extra));
}

void TovaroCharacterToolsState::requestThumbnail(const TovaroJob& job) {
  if (thumbnailsAsked_.contains(job.id) || !inputs_.loadThumbnail) return;
  thumbnailsAsked_.insert(job.id);
  launch(fetchThumbnail(job), kTag);
}

QCoro::Task<void> TovaroCharacterToolsState::fetchThumbnail(TovaroJob job) {
  QPointer<TovaroCharacterToolsState> self(this);
  auto load = inputs_.loadThumbnail;
  QByteArray bytes;
  try {
    bytes = co_await load(job);
  } catch (...) {
    bytes.clear();
  }
  if (!self) co_return;
  thumbnails_.insert(job.id, bytes);
  if (inputs_.repaint) inputs_.repaint();
}

QWidget* TovaroCharacterToolsState::candidate(const TovaroJob& job, QWidget* parent) {
  const TovaroStrings texts(strings(parent));
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("tovaro-candidate-") + job.id);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  QPointer<TovaroCharacterToolsState> self(this);
  const bool isCurrent = current(job);
  const QString adopted = textOf(tovaro::field(details(), "approvedLookJobId"));
  const bool isLook = textOf(tovaro::field(job.webCostume, "stage")) == u"look";
  if (job.succeeded()) {
    requestThumbnail(job);
    auto* picture = new QLabel(card);
    picture->setObjectName(QStringLiteral("tovaro-candidate-thumbnail"));
    picture->setFixedHeight(kThumbnailHeight);
    picture->setAlignment(Qt::AlignCenter);
    QImage image;
    if (thumbnails_.contains(job.id) && !thumbnails_.value(job.id).isEmpty()) {
      if (image.loadFromData(thumbnails_.value(job.id))) {
        picture->setPixmap(QPixmap::fromImage(
            image.scaled(QSize(kThumbnailHeight * 2, kThumbnailHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      } else {
        picture->setPixmap(AppIcon::icon(kBrokenGlyph).pixmap(48, 48));
      }
    } else {
      picture->setPixmap(AppIcon::icon(kImageGlyph).pixmap(48, 48));
    }
    column->addWidget(picture);
    auto* preview = new QPushButton(texts.tovaroPreview(), card);
    preview->setObjectName(QStringLiteral("tovaro-candidate-preview"));
    setButtonVariant(preview, ButtonVariant::text);
    QObject::connect(preview, &QPushButton::clicked, card, [self, job] {
      if (self && self->inputs_.onPreview) self->inputs_.onPreview(job);
    });
    column->addWidget(preview, 0, Qt::AlignLeft);
  }
  auto* status = new QLabel(texts.tovaroStatus(job.status), card);
  status->setObjectName(QStringLiteral("tovaro-candidate-status"));
  column->addWidget(status);
  if (job.error) {
    auto* error = new QLabel(texts.tovaroError(std::runtime_error(job.error->toStdString())), card);
    error->setObjectName(QStringLiteral("tovaro-candidate-error"));
    error->setWordWrap(true);
    column->addWidget(error);
  }
  if (!isLook) {
    auto* box = new QCheckBox(text(u"用于定妆", u"Use for character look"), card);
    box->setObjectName(QStringLiteral("tovaro-candidate-check"));
    box->setChecked(checked_.contains(job.id) && isCurrent);
    box->setEnabled(!inputs_.readOnly && isCurrent &&
                    (checked_.contains(job.id) || checked_.size() < tovaro::kCheckedReferenceLimit));
    const QString id = job.id;
    QObject::connect(box, &QCheckBox::toggled, card, [self, id](bool on) {
      if (self) self->check(id, on);
    });
    column->addWidget(box);
  } else if (job.succeeded()) {
    const bool isAdopted = !adopted.isEmpty() && adopted == job.id;
    auto* adopt = new QPushButton(
        labels::plainLabel(isAdopted ? text(u"已定稿", u"Adopted") : text(u"定稿并采用", u"Approve & adopt")), card);
    adopt->setObjectName(QStringLiteral("tovaro-candidate-adopt"));
    setButtonVariant(adopt, ButtonVariant::outlined);
    adopt->setEnabled(!inputs_.readOnly && isCurrent && !isAdopted);
    const QString id = job.id;
    QObject::connect(adopt, &QPushButton::clicked, card, [self, id] {
      if (self && self->inputs_.onAdoptLook) self->inputs_.onAdoptLook(id);
    });
    column->addWidget(adopt, 0, Qt::AlignLeft);
  }
  if (job.succeeded() && !isCurrent && !(isLook && adopted == job.id)) {
    auto* old = new QLabel(text(u"旧版本，仅可预览", u"Previous version; preview only"), card);
    old->setObjectName(QStringLiteral("tovaro-candidate-outdated"));
    column->addWidget(old);
  }
  return card;
}

QWidget* TovaroCharacterToolsState::build(TovaroCharacterToolsInputs inputs, QWidget* parent) {
  inputs_ = std::move(inputs);
  const TovaroStrings texts(strings(parent));
  chinese_ = texts.tovaroText(u"中", u"en") == u"中";
  // Pruned on every repaint: only ids of current jobs stay checked.
  for (auto it = checked_.begin(); it != checked_.end();) {
    bool keep = false;
    for (const TovaroJob& job : inputs_.jobs) {
      if (job.id == *it && current(job)) keep = true;
    }
    if (keep) ++it;
    else it = checked_.erase(it);
  }
  const QString id = assetId();
  QPointer<TovaroCharacterToolsState> self(this);
  TovaroAssetStageMemory& memory = *memory_;
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("character-tools:") + id);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 12, 0, 0);

  // Costumes and looks.
  auto* costumesBody = new QWidget;
  auto* costumesColumn = new QVBoxLayout(costumesBody);
  costumesColumn->setContentsMargins(0, 0, 0, 0);
  const Json list = costumes();
  const std::optional<Json> selected = costume();
  if (!list.empty()) {
    auto* picker = new ModalSelectField(costumesBody);
    picker->setObjectName(QStringLiteral("tovaro-costume-picker"));
    picker->setLabel(text(u"服饰", u"Costume"));
    QList<ModalSelectOption> options;
    for (const Json& row : list) options << ModalSelectOption(costumeText(row, "id"), costumeText(row, "name"));
    picker->setOptions(options);
    picker->setValue(selected ? QVariant(costumeText(*selected, "id")) : QVariant());
    picker->setOnChanged([self](const QVariant& value) {
      if (self) self->select(value.toString());
    });
    costumesColumn->addWidget(picker);
  }
  auto* add = new QPushButton(text(u"添加服饰", u"Add costume"), costumesBody);
  add->setObjectName(QStringLiteral("tovaro-add-costume"));
  setButtonVariant(add, ButtonVariant::outlined);
  add->setEnabled(!inputs_.readOnly && static_cast<int>(list.size()) < tovaro::kCostumeLimit);
  QObject::connect(add, &QPushButton::clicked, add, [self] { if (self) self->addCostume(); });
  costumesColumn->addWidget(add, 0, Qt::AlignLeft);
  if (selected) {
    const QString costumeId = costumeText(*selected, "id");
    const struct {
      const char* key;
      const char16_t* zh;
      const char16_t* en;
      int lines;
      int limit;
    } fields[] = {{"name", u"服饰名称", u"Costume name", 1, 100},
                  {"scene", u"适用场景", u"Costume setting", 3, 300},
                  {"description", u"服饰描述", u"Costume description", 4, 1000},
                  {"prompt", u"服饰提示词", u"Costume prompt", 4, 1500}};
    for (const auto& f : fields) {
      const QString field = QString::fromLatin1(f.key);
      costumesColumn->addWidget(tovaroCastField(
          memory, id + u':' + costumeId + u':' + field, text(f.zh, f.en), costumeText(*selected, f.key), f.lines,
          f.limit, !inputs_.readOnly,
          [self, field](const QString& value) {
            if (self) self->edit(field, value);
          },
          true, costumesBody));
    }
    auto* reference = new QPushButton(text(u"生成服饰参考图", u"Generate costume reference"), costumesBody);
    reference->setObjectName(QStringLiteral("tovaro-generate-costume-reference"));
    setButtonVariant(reference, ButtonVariant::outlined);
    reference->setEnabled(canGenerateReference());
    QObject::connect(reference, &QPushButton::clicked, reference, [self] { if (self) self->generateReference(); });
    costumesColumn->addWidget(reference, 0, Qt::AlignLeft);
    for (const TovaroJob& job : costumeJobs(QStringLiteral("reference"))) {
      costumesColumn->addWidget(candidate(job, costumesBody));
    }
    if (!inputs_.currentReference) {
      auto* hint = new QLabel(text(u"请先生成当前角色参考图，以保持面容一致。",
                                   u"Generate the current character reference first to preserve identity."),
                              costumesBody);
      hint->setObjectName(QStringLiteral("tovaro-costume-reference-hint"));
      hint->setWordWrap(true);
      costumesColumn->addWidget(hint);
    }
    auto* look = new QPushButton(text(u"生成定妆照", u"Generate character look"), costumesBody);
    look->setObjectName(QStringLiteral("tovaro-generate-costume-look"));
    setButtonVariant(look, ButtonVariant::outlined);
    look->setEnabled(canGenerateLook());
    QObject::connect(look, &QPushButton::clicked, look, [self] { if (self) self->generateLook(); });
    costumesColumn->addWidget(look, 0, Qt::AlignLeft);
    for (const TovaroJob& job : costumeJobs(QStringLiteral("look"))) {
      costumesColumn->addWidget(candidate(job, costumesBody));
    }
    auto* remove = new QPushButton(text(u"删除服饰", u"Delete costume"), costumesBody);
    remove->setObjectName(QStringLiteral("tovaro-delete-costume"));
    setButtonVariant(remove, ButtonVariant::text);
    remove->setEnabled(!inputs_.readOnly);
    QObject::connect(remove, &QPushButton::clicked, remove, [self] {
      if (self) launch(self->removeCostume(), kTag);
    });
    costumesColumn->addWidget(remove, 0, Qt::AlignLeft);
  }
  column->addWidget(expandable(memory, QStringLiteral("tovaro-costume-tools:") + id,
                               text(u"服饰造型与定妆照", u"Costumes & character looks"), costumesBody, inputs_.repaint,
                               panel));

  // The voice.
  auto* voiceBody = new QWidget;
  auto* voiceColumn = new QVBoxLayout(voiceBody);
  voiceColumn->setContentsMargins(0, 0, 0, 0);
  const std::optional<TovaroModel> model = shownModel();
  const Json voice = tovaroMap(tovaro::field(details(), "voice"));
  if (!model) {
    auto* none = new QLabel(text(u"当前套餐暂无可用配音模型。", u"No speech model is available to this plan."), voiceBody);
    none->setObjectName(QStringLiteral("tovaro-voice-no-model"));
    voiceColumn->addWidget(none);
  } else {
    auto* picker = new ModalSelectField(voiceBody);
    picker->setObjectName(QStringLiteral("tovaro-voice-model"));
    picker->setLabel(text(u"角色配音模型", u"Character speech model"));
    QList<ModalSelectOption> options;
    for (const TovaroModel& entry : inputs_.audioModels) options << ModalSelectOption(entry.name, entry.displayName);
    picker->setOptions(options);
    picker->setValue(model->name);
    if (!inputs_.readOnly) {
      picker->setOnChanged([self](const QVariant& value) {
        if (self) self->setVoice("model", value.toString());
      });
    }
    voiceColumn->addWidget(picker);
    if (model->requiresVoice) {
      voiceColumn->addWidget(tovaroCastField(
          memory, id + QStringLiteral(":voice-id"), text(u"音色 ID", u"Voice ID"),
          textOf(tovaro::field(voice, "voiceId")), 1, 128, !inputs_.readOnly,
          [self](const QString& value) {
            if (self) self->setVoice("voiceId", value);
          },
          false, voiceBody));
    }
    voiceColumn->addWidget(tovaroCastField(
        memory, id + QStringLiteral(":voice-text"), text(u"试听台词", u"Audition text"),
        textOf(tovaro::field(voice, "text")), 4, 3000, !inputs_.readOnly,
        [self](const QString& value) {
          if (self) self->setVoice("text", value);
        },
        false, voiceBody));
    const Json& shots = tovaro::field(inputs_.draft, "shots");
    if (!shots.is_array() || shots.empty()) {
      auto* hint = new QLabel(text(u"请先完成当前集的分镜。", u"Complete this episode’s storyboard first."), voiceBody);
      hint->setObjectName(QStringLiteral("tovaro-voice-no-shots"));
      voiceColumn->addWidget(hint);
    }
    auto* generate = new QPushButton(text(u"生成试听配音", u"Generate voice audition"), voiceBody);
    generate->setObjectName(QStringLiteral("tovaro-generate-character-voice"));
    setButtonVariant(generate, ButtonVariant::outlined);
    generate->setEnabled(canGenerateVoice());
    QObject::connect(generate, &QPushButton::clicked, generate, [self] { if (self) self->generateVoice(); });
    voiceColumn->addWidget(generate, 0, Qt::AlignLeft);
    auto* note = new QLabel(text(u"试听使用真实配音模型，确认后按实际用量计费。",
                                 u"Voice auditions use the speech model and are billed after confirmation."),
                            voiceBody);
    note->setWordWrap(true);
    voiceColumn->addWidget(note);
  }
  for (const TovaroJob& job : inputs_.jobs) {
    if (job.kind != u"audio" || job.webVoice != id) continue;
    auto* row = new QWidget(voiceBody);
    row->setObjectName(QStringLiteral("tovaro-voice-job-") + job.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* labels = new QVBoxLayout;
    labels->addWidget(new QLabel(job.model, row));
    labels->addWidget(new QLabel(texts.tovaroStatus(job.status), row));
    line->addLayout(labels, 1);
    if (job.succeeded()) {
      auto* play = new QToolButton(row);
      play->setObjectName(QStringLiteral("tovaro-voice-preview"));
      play->setIcon(AppIcon::icon(kPlayGlyph));
      play->setToolTip(texts.tovaroPreview());
      setButtonVariant(play, ButtonVariant::icon);
      QObject::connect(play, &QToolButton::clicked, row, [self, job] {
        if (self && self->inputs_.onPreview) self->inputs_.onPreview(job);
      });
      line->addWidget(play);
    }
    voiceColumn->addWidget(row);
  }
  column->addWidget(expandable(memory, QStringLiteral("tovaro-character-voice:") + id,
                               text(u"角色配音", u"Character voice"), voiceBody, inputs_.repaint, panel));
  return panel;
}

}  // namespace vorlix
