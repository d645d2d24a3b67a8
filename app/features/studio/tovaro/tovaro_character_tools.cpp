/*
 * Runs the costume and voice tools of one character asset and the panel that shows them. build
 * stores the inputs, makes the widgets and calls refresh; update swaps the inputs and refreshes
 * the same widgets. The selection, the ticked reference jobs and the thumbnails are held here,
 * while costumes and voice are read from the draft in the inputs. Edits leave as patches through
 * callbacks and show up here once update brings a draft that holds them. A look needs ticked
 * reference images first, and can then be adopted.
 */
#include "app/features/studio/tovaro/tovaro_character_tools.h"

#include <string_view>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/keyed_rows.h"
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

// A value that isn't a string, such as null or a number, reads as an empty string, so callers test
// for emptiness and need no type check.
QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

QString costumeText(const Json& costume, const char* key) { return textOf(tovaro::field(costume, key)); }

// A titled section that opens and closes in place; its open state is kept under `key` for the page.
QWidget* expandable(TovaroAssetStageMemory& memory, const QString& key, const QString& title, QWidget* body,
                    QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(key);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* toggle = new QToolButton(box);
  toggle->setObjectName(key + QStringLiteral(":toggle"));
  labels::setPlainText(toggle, title);
  toggle->setCheckable(true);
  // The open state comes from the stage memory, so a section built again under the same key starts
  // as the user left it.
  const bool open = memory.openSections.contains(key);
  toggle->setChecked(open);
  toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The click handler keeps this plain pointer, so the memory must outlive the box. The body is
  // held through a QPointer instead, because it can be deleted on its own.
  TovaroAssetStageMemory* keeper = &memory;
  QPointer<QWidget> shown(body);
  QObject::connect(toggle, &QToolButton::toggled, box, [keeper, key, toggle, shown](bool checked) {
    if (checked) keeper->openSections.insert(key);
    else keeper->openSections.remove(key);
    toggle->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    if (shown) shown->setVisible(checked);
  });
  column->addWidget(toggle);
  // Qt hides a widget when its parent changes, so visibility is set after this. Showing the body
  // while it still had no parent would open it as a window of its own.
  body->setParent(box);
  body->setVisible(open);
  column->addWidget(body);
  return box;
}

// The fields of a costume: key, label, lines, limit.
struct CostumeField {
  const char* key;
  const char16_t* zh;
  const char16_t* en;
  int lines;
  int limit;
};
// Both editor and showEditor walk this table, so a field added here is built and refreshed
// together. The key is also the JSON key that edit writes in the costume row. The name field, for
// instance, has 1 line and a limit of 100.
const CostumeField kCostumeFields[] = {{"name", u"服饰名称", u"Costume name", 1, 100},
                                       {"scene", u"适用场景", u"Costume setting", 3, 300},
                                       {"description", u"服饰描述", u"Costume description", 4, 1000},
                                       {"prompt", u"服饰提示词", u"Costume prompt", 4, 1500}};

}  // namespace

// Only the address is kept, so the memory has to live longer than this object.
TovaroCharacterToolsState::TovaroCharacterToolsState(TovaroAssetStageMemory& memory) : memory_(&memory) {}

QString TovaroCharacterToolsState::assetId() const { return tovaroAssetId(inputs_.asset); }

// Depends on chinese_, which build sets before it makes its first label.
QString TovaroCharacterToolsState::text(const char16_t* zh, const char16_t* en) const {
  return QString::fromUtf16(chinese_ ? zh : en);
}

// Computed from the draft on each call and returned by value. Callers that keep part of the result
// must copy that part, because the whole is gone at the end of the statement.
Json TovaroCharacterToolsState::details() const { return tovaroAssetDetails(inputs_.draft, inputs_.asset); }

Json TovaroCharacterToolsState::costumes() const { return tovaroRows(tovaro::field(details(), "costumes")); }

// The selection is just an id, and the row is looked up afresh each time. If the draft no longer
// has a costume with that id, the result is nullopt, and the methods that ask for it behave as if
// nothing were selected.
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
  // A missing character reference is passed on as null. Otherwise the pointer leads into inputs_
  // and is good only until the inputs are replaced.
  const TovaroJob* reference = inputs_.currentReference ? &*inputs_.currentReference : nullptr;
  return tovaroCurrentCostume(job, inputs_.draft, inputs_.asset, *selected, reference);
}

std::vector<TovaroJob> TovaroCharacterToolsState::costumeJobs(const QString& stage) const {
  std::vector<TovaroJob> out;
  if (!selected_) return out;
  const QString id = assetId();
  for (const TovaroJob& job : inputs_.jobs) {
    // Keeps this character's own jobs and leaves out those with adoptedFrom set. The two tests
    // below narrow them to the selected costume and to one stage, "reference" or "look".
    if (job.characterId != id || job.adoptedFrom) continue;
    if (textOf(tovaro::field(job.webCostume, "id")) != *selected_) continue;
    if (textOf(tovaro::field(job.webCostume, "stage")) != stage) continue;
    out.push_back(job);
  }
  return out;
}

// Being ticked is not enough: the job must also still match the costume as it is now. With A and B
// ticked and B outdated, the list holds A alone. The result follows the order of the jobs, not the
// order of ticking.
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
  // A description exactly as long as the limit passes and one unit more blocks generation. The
  // length is counted in UTF-16 units, as QString::size does.
  if (textOf(tovaro::field(inputs_.asset, "description")).size() > tovaro::kDescriptionLimit) return false;
  // Text made only of spaces counts as empty. The setting and prompt fields may stay blank.
  return !costumeText(*selected, "name").trimmed().isEmpty() &&
         !costumeText(*selected, "description").trimmed().isEmpty();
}

bool TovaroCharacterToolsState::canGenerateLook() const {
  // A look needs everything a costume reference needs, plus at least one ticked current image and
  // the character's own current reference.
  return canGenerateReference() && !lookReferences().isEmpty() && inputs_.currentReference.has_value();
}

// Gives the model stored in the voice details if it is still offered, otherwise the first offered
// one. A stored "m9" with "m1" and "m2" on offer yields "m1". The fallback is not written to the
// draft, yet the picker, the checks and generateVoice use it alike.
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
  // The draft must have at least one shot; refresh shows the storyboard hint under the same test.
  if (!shots.is_array() || shots.empty()) return false;
  const Json voice = tovaroMap(tovaro::field(details(), "voice"));
  if (textOf(tovaro::field(voice, "text")).trimmed().isEmpty()) return false;
  // An empty voice ID blocks only those models that require one.
  return !model->requiresVoice || !textOf(tovaro::field(voice, "voiceId")).trimmed().isEmpty();
}

// Ticks belong to the costume they were made for, so changing the costume drops them. Nothing is
// redrawn here; that is left to the repaint callback.
void TovaroCharacterToolsState::select(const QString& costumeId) {
  selected_ = costumeId;
  checked_.clear();
  if (inputs_.repaint) inputs_.repaint();
}

void TovaroCharacterToolsState::addCostume() {
  if (inputs_.readOnly) return;
  Json list = costumes();
  // Counts the rows already in the draft, so a full list is left unchanged. refresh disables the
  // Add button under the same limit.
  if (static_cast<int>(list.size()) >= tovaro::kCostumeLimit) return;
  Json row = Json::object();
  const QString id = tovaroNewId();
  row["id"] = jsonString(id);
  row["name"] = jsonString(text(u"新服饰", u"New costume"));
  row["scene"] = "";
  row["description"] = "";
  row["prompt"] = "";
  list.push_back(std::move(row));
  // The new id is selected before the patch goes out, so the refresh that brings the new row opens
  // its editor. Until then costume() finds no row for the id and returns nullopt.
  selected_ = id;
  checked_.clear();
  Json patch = Json::object();
  patch["costumes"] = std::move(list);
  if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::edit(const QString& field, const QString& value) {
  if (typingLocked() || !selected_) return;
  // An edit changes what the ticked images were made from, so the user has to tick references
  // again.
  checked_.clear();
  Json list = Json::array();
  // The patch carries the complete costume list, so the rows that were not edited are copied along
  // unchanged. Sending the edited row alone would drop the others from the list.
  for (Json row : costumes()) {
    if (costumeText(row, "id") == *selected_) row[field.toStdString()] = jsonString(value);
    list.push_back(std::move(row));
  }
  Json patch = Json::object();
  patch["costumes"] = std::move(list);
  // Typing goes to onType if it is set, so the owner can treat keystrokes apart from single
  // changes; without it the patch goes through onChange.
  if (inputs_.onType) inputs_.onType(std::move(patch));
  else if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::check(const QString& jobId, bool checked) {
  if (checked) {
    // An id that is already ticked passes even at the limit, since inserting it again doesn't make
    // the set larger. showCandidate disables the remaining boxes once the limit is reached.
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
  // The object may be destroyed while the question is open, so it is watched through a QPointer
  // that is tested before any member is touched again.
  QPointer<TovaroCharacterToolsState> self(this);
  bool yes = false;
  if (inputs_.confirm) {
    // The callback is copied into the coroutine because update can replace inputs_ during the
    // wait, which would destroy the function being run. With no callback set, yes stays false and
    // nothing is deleted.
    auto confirm = inputs_.confirm;
    QString title = text(u"删除服饰", u"Delete costume");
    QString body = text(u"删除服饰设定，已生成图片保留在任务记录中。",
                        u"Delete the costume definition. Generated images remain in task history.");
    QString label = text(u"删除", u"Delete");
    yes = co_await confirm(std::move(title), std::move(body), std::move(label));
  }
  // Answered late: the panel, the lock and the selection must still be as they were asked.
  if (!self || !yes || inputs_.readOnly || selected_ != remembered) co_return;
  // Built from the draft as it is after the answer, so costumes changed during the wait are kept
  // in their newer form.
  Json list = Json::array();
  for (const Json& row : costumes()) {
    if (costumeText(row, "id") != remembered) list.push_back(row);
  }
  Json patch = Json::object();
  patch["costumes"] = std::move(list);
  // The active costume must not point to a deleted row, so both changes travel in one patch.
  // Deleting k2 from k1 and k2 while k2 is active sends costumes [k1] and an empty activeCostume;
  // deleting k1 instead leaves activeCostume out.
  if (textOf(tovaro::field(details(), "activeCostume")) == remembered) patch["activeCostume"] = "";
  selected_.reset();
  checked_.clear();
  if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::setVoice(const char* key, const QString& value) {
  // The key decides which lock applies: "model" is a choice and is stopped by readOnly, while the
  // other keys are text and follow typingLocked.
  const bool typed = std::string_view(key) != "model";
  if (typed ? typingLocked() : inputs_.readOnly) return;
  // Starts from the stored voice, so changing one key keeps the others in the object that is sent.
  Json voice = tovaroMap(tovaro::field(details(), "voice"));
  voice[key] = jsonString(value);
  Json patch = Json::object();
  patch["voice"] = std::move(voice);
  // The model is chosen, the voice and text are typed.
  if (typed && inputs_.onType) inputs_.onType(std::move(patch));
  else if (inputs_.onChange) inputs_.onChange(std::move(patch));
}

void TovaroCharacterToolsState::generateReference() {
  // The conditions are tested again here, so a call that doesn't come from the enabled button
  // can't send an incomplete request. They also ensure that selected_ and imageModel hold values
  // when dereferenced below.
  if (!canGenerateReference() || !inputs_.onGenerate) return;
  Json costumeRequest = Json::object();
  costumeRequest["id"] = jsonString(*selected_);
  costumeRequest["stage"] = "reference";
  // A reference is the first stage and builds on no earlier job, so the list is sent empty;
  // generateLook fills the same key.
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
  // Sends the ticked ids that are still current, and canGenerateLook has made sure there is at
  // least one.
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
  // shownModel can't be empty here, because canGenerateVoice refuses when it is. The name sent is
  // the one shown in the picker, even if the draft stores none.
  extra["model"] = jsonString(shownModel()->name);
  // Sent trimmed, which matches the test for blank text; the draft keeps the spaces as typed.
  extra["audioText"] = jsonString(textOf(tovaro::field(voice, "text")).trimmed());
  extra["audioVoice"] = jsonString(textOf(tovaro::field(voice, "voiceId")).trimmed());
  extra["webVoice"] = jsonString(assetId());
  inputs_.onGenerate(QStringLiteral("audio"), std::move(extra));
}

void TovaroCharacterToolsState::requestThumbnail(const TovaroJob& job) {
  if (thumbnailsAsked_.contains(job.id) || !inputs_.loadThumbnail) return;
  // Recorded before the download starts, so refreshes that happen during the wait don't ask again
  // for the same job.
  thumbnailsAsked_.insert(job.id);
  launch(fetchThumbnail(job), kTag);
}

QCoro::Task<void> TovaroCharacterToolsState::fetchThumbnail(TovaroJob job) {
  QPointer<TovaroCharacterToolsState> self(this);
  // Copied for the same reason as in removeCostume: the inputs may be replaced while the download
  // runs. The job is taken by value, since the list it came from may be replaced too.
  auto load = inputs_.loadThumbnail;
  QByteArray bytes;
  try {
    bytes = co_await load(job);
  } catch (...) {
    // A failed download is stored as empty bytes. showCandidate then keeps the placeholder, and
    // because the id stays in thumbnailsAsked_, requestThumbnail doesn't load it again.
    bytes.clear();
  }
  if (!self) co_return;
  thumbnails_.insert(job.id, bytes);
  if (inputs_.repaint) inputs_.repaint();
}


// The pointer leads into inputs_.jobs and is good only until the inputs are replaced. Click
// handlers therefore keep the job id and call this when they run, so they act on the job's newest
// state.
const TovaroJob* TovaroCharacterToolsState::job(const QString& id) const {
  for (const TovaroJob& job : inputs_.jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

// Makes the parts of a card without its changing content, which showCandidate fills in. The object
// names given here are how that method finds the parts, so a name must be changed in both places.
QWidget* TovaroCharacterToolsState::candidate(const QString& jobId, QWidget* parent) {
  const TovaroStrings texts(strings(parent));
  const TovaroJob* shownJob = job(jobId);
  const bool isLook = shownJob && textOf(tovaro::field(shownJob->webCostume, "stage")) == u"look";
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("tovaro-candidate-") + jobId);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  QPointer<TovaroCharacterToolsState> self(this);
  auto* picture = new QLabel(card);
  picture->setObjectName(QStringLiteral("tovaro-candidate-thumbnail"));
  picture->setFixedHeight(kThumbnailHeight);
  picture->setAlignment(Qt::AlignCenter);
  column->addWidget(picture);
  auto* preview = new QPushButton(texts.tovaroPreview(), card);
  preview->setObjectName(QStringLiteral("tovaro-candidate-preview"));
  setButtonVariant(preview, ButtonVariant::text);
  QObject::connect(preview, &QPushButton::clicked, card, [self, jobId] {
    if (!self || !self->inputs_.onPreview) return;
    if (const TovaroJob* now = self->job(jobId)) self->inputs_.onPreview(*now);
  });
  column->addWidget(preview, 0, Qt::AlignLeft);
  auto* status = new QLabel(card);
  status->setObjectName(QStringLiteral("tovaro-candidate-status"));
  column->addWidget(status);
  auto* error = new QLabel(card);
  error->setObjectName(QStringLiteral("tovaro-candidate-error"));
  error->setTextFormat(Qt::PlainText);
  error->setWordWrap(true);
  column->addWidget(error);
  // A card gets either the tick box or the adopt button, decided once from the job's stage.
  // showCandidate looks for both and skips the one that isn't there.
  if (!isLook) {
    auto* box = new QCheckBox(text(u"用于定妆", u"Use for character look"), card);
    box->setObjectName(QStringLiteral("tovaro-candidate-check"));
    QObject::connect(box, &QCheckBox::toggled, card, [self, jobId](bool on) {
      if (self) self->check(jobId, on);
    });
    column->addWidget(box);
  } else {
    auto* adopt = new QPushButton(card);
    adopt->setObjectName(QStringLiteral("tovaro-candidate-adopt"));
    setButtonVariant(adopt, ButtonVariant::outlined);
    QObject::connect(adopt, &QPushButton::clicked, card, [self, jobId] {
      if (self && self->inputs_.onAdoptLook) self->inputs_.onAdoptLook(jobId);
    });
    column->addWidget(adopt, 0, Qt::AlignLeft);
  }
  auto* old = new QLabel(text(u"旧版本，仅可预览", u"Previous version; preview only"), card);
  old->setObjectName(QStringLiteral("tovaro-candidate-outdated"));
  column->addWidget(old);
  return card;
}

// Brings an existing card up to date with its job, and is run again on later refreshes. It must
// therefore be repeatable and must not set off the card's own handlers.
void TovaroCharacterToolsState::showCandidate(QWidget* card, const TovaroJob& job) {
  const TovaroStrings texts(strings(card));
  const bool isCurrent = current(job);
  const QString adopted = textOf(tovaro::field(details(), "approvedLookJobId"));
  const bool isLook = textOf(tovaro::field(job.webCostume, "stage")) == u"look";
  auto* picture = card->findChild<QLabel*>(QStringLiteral("tovaro-candidate-thumbnail"));
  auto* preview = card->findChild<QPushButton*>(QStringLiteral("tovaro-candidate-preview"));
  picture->setVisible(job.succeeded());
  preview->setVisible(job.succeeded());
  if (job.succeeded()) {
    requestThumbnail(job);
    // 0: the placeholder, 1: the image, 2: the broken image; drawn again only when it changes.
    int shown = 0;
    QImage image;
    if (thumbnails_.contains(job.id) && !thumbnails_.value(job.id).isEmpty()) {
      shown = image.loadFromData(thumbnails_.value(job.id)) ? 1 : 2;
    }
    // On a new card the property is unset and reads as 0, the same as the placeholder's code, so
    // the test for a missing pixmap is what gets the first placeholder drawn.
    if (picture->property("shown").toInt() != shown || picture->pixmap().isNull()) {
      picture->setProperty("shown", shown);
      if (shown == 1) {
        // Fits the image into a box of 320 by 160 without distortion. A 1920 by 1080 image becomes
        // 284 by 160, and a 1000 by 250 one becomes 320 by 80.
        picture->setPixmap(QPixmap::fromImage(
            image.scaled(QSize(kThumbnailHeight * 2, kThumbnailHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      } else {
        picture->setPixmap(AppIcon::icon(shown == 2 ? kBrokenGlyph : kImageGlyph).pixmap(48, 48));
      }
    }
  }
  auto* status = card->findChild<QLabel*>(QStringLiteral("tovaro-candidate-status"));
  const QString statusText = texts.tovaroStatus(job.status);
  if (status->text() != statusText) status->setText(statusText);
  auto* error = card->findChild<QLabel*>(QStringLiteral("tovaro-candidate-error"));
  error->setVisible(job.error.has_value());
  if (job.error) {
    // The job stores its error as plain text, while tovaroError takes an exception, so the text is
    // wrapped to get the same wording as a thrown error.
    const QString errorText = texts.tovaroError(std::runtime_error(job.error->toStdString()));
    if (error->text() != errorText) error->setText(errorText);
  }
  if (auto* box = card->findChild<QCheckBox*>(QStringLiteral("tovaro-candidate-check"))) {
    // Setting the box from code would emit toggled, which calls check and asks for another repaint
    // in the middle of this one.
    QSignalBlocker quiet(box);
    box->setChecked(checked_.contains(job.id) && isCurrent);
    // At the limit a ticked box stays enabled so that it can be cleared, while the unticked ones
    // are disabled.
    box->setEnabled(!inputs_.readOnly && isCurrent &&
                    (checked_.contains(job.id) || checked_.size() < tovaro::kCheckedReferenceLimit));
  }
  if (auto* adopt = card->findChild<QPushButton*>(QStringLiteral("tovaro-candidate-adopt"))) {
    const bool isAdopted = !adopted.isEmpty() && adopted == job.id;
    adopt->setVisible(job.succeeded());
    adopt->setText(
        labels::plainLabel(isAdopted ? text(u"已定稿", u"Adopted") : text(u"定稿并采用", u"Approve & adopt")));
    // The adopted look can't be adopted twice, and one made for an earlier state of the costume
    // can't be adopted at all.
    adopt->setEnabled(!inputs_.readOnly && isCurrent && !isAdopted);
  }
  // Marks finished images that no longer match the costume. The adopted look is exempt: after a
  // later edit it still reads as adopted, while another look from the same time gets the note.
  card->findChild<QLabel*>(QStringLiteral("tovaro-candidate-outdated"))
      ->setVisible(job.succeeded() && !isCurrent && !(isLook && adopted == job.id));
}

// The fields, buttons and candidates of one costume, made when it is selected.
QWidget* TovaroCharacterToolsState::editor(const QString& costumeId, QWidget* parent) {
  QPointer<TovaroCharacterToolsState> self(this);
  const QString id = assetId();
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-costume-editor"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  for (const CostumeField& f : kCostumeFields) {
    const QString field = QString::fromLatin1(f.key);
    // The field's key joins asset, costume and field name, for example "a1:k2:scene", so text kept
    // under one costume isn't taken for another's. showEditor must build the same key to reach the
    // field.
    column->addWidget(tovaroCastField(
        *memory_, id + u':' + costumeId + u':' + field, text(f.zh, f.en), QString(), f.lines, f.limit, true,
        [self, field](const QString& value) {
          if (self) self->edit(field, value);
        },
        true, box));
  }
  auto* reference = new QPushButton(text(u"生成服饰参考图", u"Generate costume reference"), box);
  reference->setObjectName(QStringLiteral("tovaro-generate-costume-reference"));
  setButtonVariant(reference, ButtonVariant::outlined);
  QObject::connect(reference, &QPushButton::clicked, reference, [self] { if (self) self->generateReference(); });
  column->addWidget(reference, 0, Qt::AlignLeft);
  // Makes an empty holder with a row list inside it. The holder is the list's parent, which is how
  // showEditor gets back to it to hide or show it.
  const auto list = [box, column](const QString& name) {
    auto* holder = new QWidget(box);
    holder->setObjectName(name);
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder);
    return new KeyedRows(rows, 0, holder);
  };
  referenceRows_ = list(QStringLiteral("tovaro-costume-references"));
  auto* hint = new QLabel(text(u"请先生成当前角色参考图，以保持面容一致。",
                               u"Generate the current character reference first to preserve identity."),
                          box);
  hint->setObjectName(QStringLiteral("tovaro-costume-reference-hint"));
  hint->setWordWrap(true);
  column->addWidget(hint);
  auto* look = new QPushButton(text(u"生成定妆照", u"Generate character look"), box);
  look->setObjectName(QStringLiteral("tovaro-generate-costume-look"));
  setButtonVariant(look, ButtonVariant::outlined);
  QObject::connect(look, &QPushButton::clicked, look, [self] { if (self) self->generateLook(); });
  column->addWidget(look, 0, Qt::AlignLeft);
  lookRows_ = list(QStringLiteral("tovaro-costume-looks"));
  auto* remove = new QPushButton(text(u"删除服饰", u"Delete costume"), box);
  remove->setObjectName(QStringLiteral("tovaro-delete-costume"));
  setButtonVariant(remove, ButtonVariant::text);
  QObject::connect(remove, &QPushButton::clicked, remove, [self] {
    if (self) launch(self->removeCostume(), kTag);
  });
  column->addWidget(remove, 0, Qt::AlignLeft);
  return box;
}

// Refreshes the editor of the selected costume from the draft. The buttons are enabled by the same
// checks the generate methods run, so what is shown and what is allowed agree.
void TovaroCharacterToolsState::showEditor(QWidget* box) {
  const std::optional<Json> selected = costume();
  if (!selected) return;
  const QString costumeId = costumeText(*selected, "id");
  const QString id = assetId();
  for (const CostumeField& f : kCostumeFields) {
    tovaroShowCastField(box, id + u':' + costumeId + u':' + QString::fromLatin1(f.key), costumeText(*selected, f.key),
                        !typingLocked());
  }
  box->findChild<QPushButton*>(QStringLiteral("tovaro-generate-costume-reference"))
      ->setEnabled(canGenerateReference());
  box->findChild<QLabel*>(QStringLiteral("tovaro-costume-reference-hint"))
      ->setVisible(!inputs_.currentReference.has_value());
  box->findChild<QPushButton*>(QStringLiteral("tovaro-generate-costume-look"))->setEnabled(canGenerateLook());
  box->findChild<QPushButton*>(QStringLiteral("tovaro-delete-costume"))->setEnabled(!inputs_.readOnly);
  QPointer<TovaroCharacterToolsState> self(this);
  const auto candidates = [&](KeyedRows* rows, const QString& stage) {
    if (!rows) return;
    QStringList keys;
    // Job ids serve as row keys, so the card of a job that stays in the list can be updated
    // instead of made anew.
    for (const TovaroJob& job : costumeJobs(stage)) keys << job.id;
    auto* holder = static_cast<QWidget*>(rows->parent());
    // A stage without jobs hides its holder, so it takes no space between the buttons.
    holder->setVisible(!keys.isEmpty());
    rows->sync(
        keys, [this, holder](const QString& jobId) { return candidate(jobId, holder); },
        [this](QWidget* row, const QString& jobId) {
          if (const TovaroJob* now = job(jobId)) showCandidate(row, *now);
        });
  };
  candidates(referenceRows_, QStringLiteral("reference"));
  candidates(lookRows_, QStringLiteral("look"));
}

QWidget* TovaroCharacterToolsState::build(TovaroCharacterToolsInputs inputs, QWidget* parent) {
  // The inputs must be stored first, since assetId reads them, and the language flag below must be
  // set before the first call to text.
  inputs_ = std::move(inputs);
  const TovaroStrings texts(strings(parent));
  // Finds the language by asking for a known pair and seeing which half comes back, so the later
  // choices in text agree with the app's strings.
  chinese_ = texts.tovaroText(u"中", u"en") == u"中";
  const QString id = assetId();
  QPointer<TovaroCharacterToolsState> self(this);
  TovaroAssetStageMemory& memory = *memory_;
  auto* panel = new QWidget(parent);
  panel->setObjectName(QStringLiteral("character-tools:") + id);
  panel_ = panel;
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 12, 0, 0);

  // Costumes and looks: the picker, Add, and the selected costume's editor (kept by its id).
  auto* costumesBody = new QWidget;
  auto* costumesColumn = new QVBoxLayout(costumesBody);
  costumesColumn->setContentsMargins(0, 0, 0, 0);
  auto* picker = new ModalSelectField(costumesBody);
  picker->setObjectName(QStringLiteral("tovaro-costume-picker"));
  picker->setLabel(text(u"服饰", u"Costume"));
  picker->setOnChanged([self](const QVariant& value) {
    if (self) self->select(value.toString());
  });
  costumesColumn->addWidget(picker);
  auto* add = new QPushButton(text(u"添加服饰", u"Add costume"), costumesBody);
  add->setObjectName(QStringLiteral("tovaro-add-costume"));
  setButtonVariant(add, ButtonVariant::outlined);
  QObject::connect(add, &QPushButton::clicked, add, [self] { if (self) self->addCostume(); });
  costumesColumn->addWidget(add, 0, Qt::AlignLeft);
  // The column already holds the picker and the Add button, hence the 2; the other row lists get 0
  // and an empty column.
  editorRows_ = new KeyedRows(costumesColumn, 2, costumesBody);
  column->addWidget(expandable(memory, QStringLiteral("tovaro-costume-tools:") + id,
                               text(u"服饰造型与定妆照", u"Costumes & character looks"), costumesBody, panel));

  // The voice: every part made once, shown as the chosen model needs it.
  auto* voiceBody = new QWidget;
  auto* voiceColumn = new QVBoxLayout(voiceBody);
  voiceColumn->setContentsMargins(0, 0, 0, 0);
  auto* none = new QLabel(text(u"当前套餐暂无可用配音模型。", u"No speech model is available to this plan."), voiceBody);
  none->setObjectName(QStringLiteral("tovaro-voice-no-model"));
  voiceColumn->addWidget(none);
  auto* voiceModel = new ModalSelectField(voiceBody);
  voiceModel->setObjectName(QStringLiteral("tovaro-voice-model"));
  voiceModel->setLabel(text(u"角色配音模型", u"Character speech model"));
  voiceModel->setOnChanged([self](const QVariant& value) {
    if (self && !self->inputs_.readOnly) self->setVoice("model", value.toString());
  });
  voiceColumn->addWidget(voiceModel);
  // The key holds the asset id, so text typed for one character isn't mixed with another's.
  // refresh uses the same key to put the stored value in the field.
  QWidget* voiceId = tovaroCastField(
      memory, id + QStringLiteral(":voice-id"), text(u"音色 ID", u"Voice ID"), QString(), 1, 128, true,
      [self](const QString& value) {
        if (self) self->setVoice("voiceId", value);
      },
      false, voiceBody);
  // Names the whole box, so refresh can hide the field together with its label when the chosen
  // model needs no voice ID.
  voiceId->setObjectName(QStringLiteral("tovaro-voice-id-box"));
  voiceColumn->addWidget(voiceId);
  QWidget* voiceText = tovaroCastField(
      memory, id + QStringLiteral(":voice-text"), text(u"试听台词", u"Audition text"), QString(), 4, 3000, true,
      [self](const QString& value) {
        if (self) self->setVoice("text", value);
      },
      false, voiceBody);
  voiceText->setObjectName(QStringLiteral("tovaro-voice-text-box"));
  voiceColumn->addWidget(voiceText);
  auto* noShots = new QLabel(text(u"请先完成当前集的分镜。", u"Complete this episode’s storyboard first."), voiceBody);
  noShots->setObjectName(QStringLiteral("tovaro-voice-no-shots"));
  voiceColumn->addWidget(noShots);
  auto* generate = new QPushButton(text(u"生成试听配音", u"Generate voice audition"), voiceBody);
  generate->setObjectName(QStringLiteral("tovaro-generate-character-voice"));
  setButtonVariant(generate, ButtonVariant::outlined);
  QObject::connect(generate, &QPushButton::clicked, generate, [self] { if (self) self->generateVoice(); });
  voiceColumn->addWidget(generate, 0, Qt::AlignLeft);
  auto* note = new QLabel(text(u"试听使用真实配音模型，确认后按实际用量计费。",
                               u"Voice auditions use the speech model and are billed after confirmation."),
                          voiceBody);
  note->setObjectName(QStringLiteral("tovaro-voice-note"));
  note->setWordWrap(true);
  voiceColumn->addWidget(note);
  auto* voiceJobs = new QWidget(voiceBody);
  voiceJobs->setObjectName(QStringLiteral("tovaro-voice-jobs"));
  auto* voiceJobsColumn = new QVBoxLayout(voiceJobs);
  voiceJobsColumn->setContentsMargins(0, 0, 0, 0);
  voiceColumn->addWidget(voiceJobs);
  voiceRows_ = new KeyedRows(voiceJobsColumn, 0, voiceJobs);
  column->addWidget(expandable(memory, QStringLiteral("tovaro-character-voice:") + id,
                               text(u"角色配音", u"Character voice"), voiceBody, panel));
  // The widgets above have no options, rows or enabled states yet, so the panel gets its first
  // content through the same path as later updates.
  refresh();
  return panel;
}

void TovaroCharacterToolsState::update(TovaroCharacterToolsInputs inputs) {
  // Replacing the inputs ends the life of pointers into the old job list, so nothing obtained from
  // job() may be kept across this call.
  inputs_ = std::move(inputs);
  refresh();
}

void TovaroCharacterToolsState::refresh() {
  // Only ids of current jobs stay checked.
  for (auto it = checked_.begin(); it != checked_.end();) {
    bool keep = false;
    for (const TovaroJob& job : inputs_.jobs) {
      // A tick is kept if its job is still listed and matches the selected costume. With no
      // costume selected, current is false for all jobs and the set is emptied.
      if (job.id == *it && current(job)) keep = true;
    }
    if (keep) ++it;
    else it = checked_.erase(it);
  }
  QWidget* panel = panel_;
  // Without a panel the ticks have still been pruned above, and there is nothing to draw.
  if (!panel) return;
  const TovaroStrings texts(strings(panel));
  QPointer<TovaroCharacterToolsState> self(this);
  const QString id = assetId();

  const Json list = costumes();
  const std::optional<Json> selected = costume();
  auto* picker = panel->findChild<ModalSelectField*>(QStringLiteral("tovaro-costume-picker"));
  QList<ModalSelectOption> options;
  for (const Json& row : list) options << ModalSelectOption(costumeText(row, "id"), costumeText(row, "name"));
  // With no selection an invalid QVariant is passed, so the picker doesn't claim the first costume
  // is chosen when no editor is open.
  tovaroShowOptions(picker, options, selected ? QVariant(costumeText(*selected, "id")) : QVariant());
  picker->setVisible(!list.empty());
  panel->findChild<QPushButton*>(QStringLiteral("tovaro-add-costume"))
      ->setEnabled(!inputs_.readOnly && static_cast<int>(list.size()) < tovaro::kCostumeLimit);
  if (editorRows_) {
    // The list has one key at most, the selected costume's id. Selecting another costume changes
    // the key and so calls for a new editor, while edits to the same costume update the existing
    // one.
    QStringList keys;
    if (selected) keys << costumeText(*selected, "id");
    auto* body = static_cast<QWidget*>(editorRows_->parent());
    editorRows_->sync(
        keys, [this, body](const QString& costumeId) { return editor(costumeId, body); },
        [this](QWidget* row, const QString&) { showEditor(row); });
  }

  // One lookup decides the whole voice section: without a model the notice is shown and the other
  // voice controls are hidden.
  const std::optional<TovaroModel> model = shownModel();
  const Json voice = tovaroMap(tovaro::field(details(), "voice"));
  panel->findChild<QLabel*>(QStringLiteral("tovaro-voice-no-model"))->setVisible(!model);
  auto* voiceModel = panel->findChild<ModalSelectField*>(QStringLiteral("tovaro-voice-model"));
  QList<ModalSelectOption> models;
  for (const TovaroModel& entry : inputs_.audioModels) models << ModalSelectOption(entry.name, entry.displayName);
  tovaroShowOptions(voiceModel, models, model ? QVariant(model->name) : QVariant());
  voiceModel->setVisible(model.has_value());
  voiceModel->setEnabled(!inputs_.readOnly);
  // Hiding the field leaves the stored ID in the draft, so it is there again when a model that
  // requires one is chosen.
  panel->findChild<QWidget*>(QStringLiteral("tovaro-voice-id-box"))->setVisible(model && model->requiresVoice);
  tovaroShowCastField(panel, id + QStringLiteral(":voice-id"), textOf(tovaro::field(voice, "voiceId")),
                      !typingLocked());
  panel->findChild<QWidget*>(QStringLiteral("tovaro-voice-text-box"))->setVisible(model.has_value());
  tovaroShowCastField(panel, id + QStringLiteral(":voice-text"), textOf(tovaro::field(voice, "text")),
                      !typingLocked());
  const Json& shots = tovaro::field(inputs_.draft, "shots");
  // With no model the notice about the missing model stands alone, so this hint is held back even
  // if there are no shots.
  panel->findChild<QLabel*>(QStringLiteral("tovaro-voice-no-shots"))
      ->setVisible(model && (!shots.is_array() || shots.empty()));
  auto* generate = panel->findChild<QPushButton*>(QStringLiteral("tovaro-generate-character-voice"));
  generate->setVisible(model.has_value());
  generate->setEnabled(canGenerateVoice());
  panel->findChild<QLabel*>(QStringLiteral("tovaro-voice-note"))->setVisible(model.has_value());
  if (voiceRows_) {
    QStringList keys;
    for (const TovaroJob& job : inputs_.jobs) {
      // generateVoice sends the asset id as webVoice, and the same value picks this character's
      // auditions out of the full job list here.
      if (job.kind == u"audio" && job.webVoice == id) keys << job.id;
    }
    auto* holder = static_cast<QWidget*>(voiceRows_->parent());
    voiceRows_->sync(
        keys,
        [self, holder](const QString& jobId) {
          auto* row = new QWidget(holder);
          row->setObjectName(QStringLiteral("tovaro-voice-job-") + jobId);
          auto* line = new QHBoxLayout(row);
          line->setContentsMargins(0, 0, 0, 0);
          auto* labels = new QVBoxLayout;
          auto* modelName = new QLabel(row);
          modelName->setObjectName(QStringLiteral("tovaro-voice-job-model"));
          modelName->setTextFormat(Qt::PlainText);
          labels->addWidget(modelName);
          auto* status = new QLabel(row);
          status->setObjectName(QStringLiteral("tovaro-voice-job-status"));
          labels->addWidget(status);
          line->addLayout(labels, 1);
          auto* play = new QToolButton(row);
          play->setObjectName(QStringLiteral("tovaro-voice-preview"));
          play->setIcon(AppIcon::icon(kPlayGlyph));
          setButtonVariant(play, ButtonVariant::icon);
          // Holds the id and not the job, so a click after an update previews the job as it is
          // then, and does nothing if it has gone.
          QObject::connect(play, &QToolButton::clicked, row, [self, jobId] {
            if (!self || !self->inputs_.onPreview) return;
            if (const TovaroJob* now = self->job(jobId)) self->inputs_.onPreview(*now);
          });
          line->addWidget(play);
          return row;
        },
        [this, &texts](QWidget* row, const QString& jobId) {
          const TovaroJob* now = job(jobId);
          if (!now) return;
          row->findChild<QLabel*>(QStringLiteral("tovaro-voice-job-model"))->setText(now->model);
          row->findChild<QLabel*>(QStringLiteral("tovaro-voice-job-status"))->setText(texts.tovaroStatus(now->status));
          auto* play = row->findChild<QToolButton*>(QStringLiteral("tovaro-voice-preview"));
          play->setToolTip(texts.tovaroPreview());
          play->setAccessibleName(texts.tovaroPreview());
          // Play appears once the job has succeeded; until then the row shows the model and the
          // status.
          play->setVisible(now->succeeded());
        });
  }
}
}  // namespace vorlix
