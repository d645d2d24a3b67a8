// The assets stage of the story workflow panel: the asset cards with their visuals and voices,
// the visual style with its presets, previews and image model, and the flows behind them.

#include <QHBoxLayout>
#include "app/features/studio/studio_json_members.h"
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/studio_asset_rules.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

namespace sn = studio_nodes;

const QString kTag = QString::fromUtf8("[studio]");

using studio_json::member;

using studio_json::text;

QString pick(bool chinese, const char* zh, const char* en) {
  return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

QLabel* line(const QString& value, const QString& name = {}) {
  auto* label = new QLabel(value);
  // Names, descriptions and error messages come from outside, so they are shown as plain text and
  // any tags in them are not rendered.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// A row of widgets at their natural width from the start edge, wrapping into further rows of
// at most `perRow`.
QWidget* buttonRows(const QList<QWidget*>& widgets, int perRow = 4) {
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QHBoxLayout* current = nullptr;
  for (qsizetype i = 0; i < widgets.size(); ++i) {
    // With five widgets and four per row, indexes 0 and 4 each start a row. Starting the second
    // row closes the first with a stretch; the last row gets its stretch after the loop, and an
    // empty list makes no row at all.
    if (i % perRow == 0) {
      if (current) current->addStretch(1);
      current = new QHBoxLayout;
      current->setSpacing(8);
      column->addLayout(current);
    }
    current->addWidget(widgets[i]);
  }
  if (current) current->addStretch(1);
  return holder;
}

// A value that some key holds, as text: a text as it is, anything else as its JSON.
QString heldText(const Json& value) { return value.is_string() ? jsonToQString(value) : encodeJson(value); }

// Gives an empty text for null and for types other than string or number, so a candidate without a
// number still gets a readable line.
QString shownNumber(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_number()) return jsonNumberText(value);
  return QString();
}

// A task that does no work, for plain lambdas that must return a task but find their target gone.
QCoro::Task<void> nothing() { co_return; }

// An action on the panel that does nothing once the panel is gone.
template <typename Call>
StudioStoryWorkflowState::Action onPanel(QPointer<StudioStoryWorkflowPanel> self, Call call) {
  // This lambda is not a coroutine: it passes on the task that `call` makes. The calls used here
  // start member coroutines that take their arguments by value, so the task does not depend on the
  // lambda's captures. The panel is tested only at the start; the methods hold their own guard for
  // what follows an await.
  return [self, call]() -> QCoro::Task<void> {
    if (!self) return nothing();
    return call(*self);
  };
}

StudioEditField field(const char* key, const char* zh, const char* en, int lines, bool required = false) {
  StudioEditField f;
  f.key = QString::fromLatin1(key);
  f.zhLabel = QString::fromUtf8(zh);
  f.enLabel = QString::fromUtf8(en);
  f.lines = lines;
  f.required = required;
  return f;
}

}  // namespace

// One entry of the selectOne dialog: `value` is what the dialog returns, `label` is listed, and
// `description` appears under the field once the entry is picked.
struct StudioStoryWorkflowPanel::SelectOption {
  QString value;
  QString label;
  QString description;
};

// State shared by the library dialog and the page loads behind it. It is held by shared_ptr
// because a load may finish after the dialog, or even the panel, is gone.
struct StudioStoryWorkflowPanel::LibraryDraft {
  // Grows by appending only; the dialog relies on that to build buttons just for the new tail.
  Json rows = Json::array();
  // Where the next page starts. Empty before the first page, and again after a reply without a
  // text cursor.
  std::optional<QString> cursor;
  bool more = true;
  // True while a further page is on its way; it disables the rows and the load button and stops a
  // second load from the same cursor.
  bool loading = false;
  std::optional<QString> error;
  // Cleared once the dialog has closed, so that a load finishing later leaves the dialog's state
  // alone.
  bool open = true;
  // Brings the dialog's widgets up to date; set by the dialog builder and dropped when the dialog
  // closes.
  std::function<void()> refresh;
};

// ---- schemas ----

QList<StudioEditField> StudioStoryWorkflowPanel::assetFields() {
  // The keys match those of an asset definition, except that "name" is also the asset's own name;
  // editAssetDefinition takes it out again before sending.
  return {field("name", "名称", "Name", 1, true), field("description", "定义描述", "Description", 3),
          field("visualDescription", "外观描述", "Visual description", 3)};
}

QList<StudioEditField> StudioStoryWorkflowPanel::visualStyleFields() {
  StudioEditField medium = field("medium.type", "视觉媒介", "Medium", 1);
  // The choices are the stored values themselves and do not change with the language, unlike the
  // labels.
  medium.choices = {QString::fromUtf8("live_action"), QString::fromUtf8("2d"), QString::fromUtf8("3d"),
                    QString::fromUtf8("mixed")};
  StudioEditField realism = field("medium.realismLevel", "写实程度", "Realism", 1);
  realism.choices = {QString::fromUtf8("documentary"), QString::fromUtf8("cinematic"),
                     QString::fromUtf8("stylized_realism"), QString::fromUtf8("stylized"), QString::fromUtf8("animated")};
  StudioEditField palette = field("color.palette", "色彩（每行一项）", "Palette (one per line)", 2);
  palette.list = true;
  StudioEditField negative = field("negativeConstraints", "排除项（每行一项）", "Negative constraints (one per line)", 2);
  negative.list = true;
  // A dotted key names a nested value: "source.directorBrief" is the text that assets() reads from
  // "source" and then "directorBrief".
  return {field("source.directorBrief", "风格描述", "Director brief", 3),
          medium,
          realism,
          field("world.productionDesign", "美术设计", "Production design", 2),
          field("world.wardrobeDirection", "服装方向", "Wardrobe direction", 2),
          field("casting.aesthetic", "选角审美", "Casting aesthetic", 2),
          field("lighting.keyStyle", "光线风格", "Lighting style", 2),
          palette,
          field("cinematography.cameraMovement", "运镜语言", "Camera movement", 2),
          negative};
}

// ---- screen ----

QList<StudioViewNode> StudioStoryWorkflowPanel::assets() {
  const StudioStoryWorkflowState& s = *state_;
  const bool zh = s.chinese();
  QPointer<StudioStoryWorkflowPanel> self(this);
  // The actions built below may run after this view has been replaced or the panel closed, so they
  // hold guarded pointers instead of `this` or `s`.
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const Json rows = studioRows(member(s.workspace(), "assets"));
  const Json revision = studioMap(member(s.visual(), "currentRevision"));
  QList<StudioViewNode> cards;

  // Decides only whether the button for missing visuals is enabled. Style assets are passed over
  // because their cards offer no visuals; the assets to generate for are worked out afresh when
  // the action runs.
  bool missingVisual = false;
  for (const Json& asset : rows) {
    if (member(asset, "assetType") == "style") continue;
    if (!studioHasAdoptedVisual(s.candidates(), studioId(member(asset, "id")))) missingVisual = true;
  }
  QList<StudioViewNode> intro;
  intro.append(sn::label(pick(zh, "先编辑资产定义，再生成并采用形象。角色音色可单独选择和试听。",
                         "Edit asset definitions, then generate and adopt visuals. Character voices can be selected and auditioned separately."),
                    QString::fromUtf8("studio-assets-intro")));
  intro.append(sn::buttonRows(
      {actionNode(pick(zh, "重新提取资产", "Extract assets"),
              [state]() -> QCoro::Task<void> {
                if (!state) return nothing();
                // The state goes in as a parameter because a coroutine copies its parameters into
                // its frame but not its lambda's captures. With a capture, the body would read a
                // destroyed closure if the action were dropped while the write is pending.
                return [](QPointer<StudioStoryWorkflowState> st) -> QCoro::Task<void> {
                  const QStringList segments{QString::fromUtf8("commands"), QString::fromUtf8("extract-story-assets")};
                  if (st) co_await st->write(segments, Json::object());
                }(state);
              },
              true, QString::fromUtf8("studio-assets-extract")),
       actionNode(pick(zh, "生成缺失形象", "Generate missing visuals"),
              onPanel(self, [](StudioStoryWorkflowPanel& p) { return p.generateMissingVisuals(); }), missingVisual,
              QString::fromUtf8("studio-assets-generate-missing"))}));
  cards.append(sn::section(pick(zh, "角色与资产", "Characters and assets"), intro, QString::fromUtf8("studio-assets-overview")));

  QList<StudioViewNode> style;
  const Json& content = member(revision, "content");
  // Without a filled content object there is no brief to show, and the section then holds just its
  // buttons.
  if (content.is_object() && !content.empty()) {
    style.append(sn::label(text(member(member(content, "source"), "directorBrief")), QString::fromUtf8("studio-assets-brief")));
  }
  bool previewActive = false;
  const Json images = studioRows(member(s.stylePreview(), "images"));
  // One running image is enough to block a new preview request until the state shows it finished.
  for (const Json& image : images) previewActive = previewActive || studioJobActive(member(image, "status"));
  // A preview is requested for a saved revision by its id, so without one the button stays
  // disabled.
  const bool hasRevision = !member(revision, "id").is_null();
  style.append(sn::buttonRows(
      {actionNode(pick(zh, "编辑视觉风格", "Edit visual style"),
              onPanel(self, [](StudioStoryWorkflowPanel& p) { return p.editVisualStyle(); }), true,
              QString::fromUtf8("studio-assets-edit-style")),
       actionNode(pick(zh, "选择风格预设", "Choose style preset"),
              onPanel(self, [](StudioStoryWorkflowPanel& p) { return p.chooseStylePreset(); }), true,
              QString::fromUtf8("studio-assets-style-preset")),
       actionNode(pick(zh, "生成风格预览", "Generate style preview"),
              onPanel(self, [](StudioStoryWorkflowPanel& p) { return p.generateStylePreview(); }),
              hasRevision && !previewActive, QString::fromUtf8("studio-assets-style-preview")),
       actionNode(pick(zh, "选择图片模型", "Choose image model"),
              onPanel(self, [](StudioStoryWorkflowPanel& p) { return p.chooseImageModel(); }), true,
              QString::fromUtf8("studio-assets-image-model"))}));
  cards.append(sn::section(pick(zh, "视觉风格", "Visual style"), style, QString::fromUtf8("studio-assets-style")));

  for (const Json& image : images) {
    QList<StudioViewNode> views;
    views.append(sn::label(s.status(member(image, "status")), QString::fromUtf8("studio-assets-preview-status")));
    const QString url = text(member(image, "previewUrl"));
    // An image without a URL yet still gets its card, with the status and no picture.
    if (!url.isEmpty()) views.append(sn::picture(url, QString::fromUtf8("studio-assets-preview-picture"), 220));
    const Json& error = member(image, "errorMessage");
    if (!error.is_null()) views.append(sn::label(heldText(error), QString::fromUtf8("studio-assets-preview-error")));
    cards.append(sn::section(pick(zh, "风格预览", "Style preview"), views, QString::fromUtf8("studio-assets-preview")));
  }

  if (rows.empty()) {
    cards.append(sn::label(pick(zh, "尚无资产，请先采用剧本并提取资产。", "Adopt a script and extract assets first."),
                      QString::fromUtf8("studio-assets-empty")));
  }

  if (!s.missingAssets().empty()) {
    QList<StudioViewNode> lines;
    for (const Json& missing : s.missingAssets()) {
      // Built per row and captured by value, as the button's closure outlives this loop and the
      // list it reads.
      Json body = Json::object();
      body["assetType"] = member(missing, "assetType");
      body["stableKey"] = member(missing, "stableKey");
      StudioViewNode name = sn::label(text(member(missing, "name")), QString::fromUtf8("studio-assets-missing-name"));
      name.expand = true;
      StudioViewNode restore = sn::flatButton(pick(zh, "补回资产", "Restore asset"), QString::fromUtf8("studio-assets-restore"),
                                              !s.busy() && !s.writePending(), [state, body] {
        if (!state) return;
        // This button starts its own task, passing the write through run(). The state is tested at
        // the click, again when run() calls the action and once more in the coroutine body.
        launch(state->run([state, body]() -> QCoro::Task<void> {
                 if (!state) return nothing();
                 // State and body are parameters for the same reason as in the extract action: the
                 // frame must own them across the await.
                 return [](QPointer<StudioStoryWorkflowState> st, Json data) -> QCoro::Task<void> {
                   const QStringList segments{QString::fromUtf8("assets"), QString::fromUtf8("missing")};
                   if (st) co_await st->write(segments, std::move(data));
                 }(state, body);
               }),
               kTag);
      });
      StudioViewNode holder = sn::row({name, restore}, QString::fromUtf8("studio-assets-missing-row"));
      holder.endStretch = false;
      lines.append(holder);
    }
    cards.append(sn::section(pick(zh, "剧本缺失资产", "Missing script assets"), lines, QString::fromUtf8("studio-assets-missing")));
  }

  // Style assets get a card as well; assetCard leaves out the buttons that do not apply to them.
  for (const Json& asset : rows) cards.append(assetCard(asset));
  return cards;
}

StudioViewNode StudioStoryWorkflowPanel::assetCard(const Json& asset) {
  const StudioStoryWorkflowState& s = *state_;
  const bool zh = s.chinese();
  QPointer<StudioStoryWorkflowPanel> self(this);
  QPointer<StudioStoryWorkflowState> state(state_.get());
  const QString id = studioId(member(asset, "id"));
  const QString type = text(member(asset, "assetType"));
  const Json& revision = member(asset, "currentRevision");
  const Json& definition = member(revision, "definition");
  // Candidates are stored by asset id, apart from the asset row. An asset with no entry gives an
  // empty list and so a card without candidate blocks.
  const Json candidates = studioRows(member(member(s.candidates(), id.toStdString().c_str()), "candidates"));
  QList<StudioViewNode> views;

  QString description = text(member(definition, "description"));
  // The visual description stands in only when the general one is empty.
  if (description.isEmpty()) description = text(member(definition, "visualDescription"));
  views.append(sn::label(description, QString::fromUtf8("studio-assets-definition")));

  bool active = false;
  // A single running candidate counts, so a second generation for this asset cannot be started
  // from the card meanwhile.
  for (const Json& candidate : candidates) active = active || studioJobActive(member(candidate, "status"));
  const bool visual = type != QLatin1String("style");
  QList<StudioViewNode> buttons;
  buttons.append(actionNode(pick(zh, "移除资产", "Remove asset"),
                        onPanel(self, [asset](StudioStoryWorkflowPanel& p) { return p.removeAsset(asset); }), true,
                        QString::fromUtf8("studio-assets-remove")));
  buttons.append(actionNode(pick(zh, "编辑定义", "Edit definition"),
                        onPanel(self, [asset](StudioStoryWorkflowPanel& p) { return p.editAssetDefinition(asset); }), true,
                        QString::fromUtf8("studio-assets-edit")));
  if (visual) {
    // generateVisual sends the id of the asset's current revision, so the button needs one; an
    // asset without a saved definition cannot generate.
    buttons.append(actionNode(pick(zh, "生成形象", "Generate visual"),
                          onPanel(self, [asset](StudioStoryWorkflowPanel& p) { return p.generateVisual(asset); }),
                          !member(revision, "id").is_null() && !active, QString::fromUtf8("studio-assets-generate")));
  }
  // A style asset gets the remove and edit buttons only, a character gets the voice button on top
  // of the visual ones, and other types get the visual ones alone.
  if (type == QLatin1String("character")) {
    buttons.append(actionNode(pick(zh, "选择角色音色", "Choose character voice"),
                          onPanel(self, [asset](StudioStoryWorkflowPanel& p) { return p.chooseVoice(asset); }), true,
                          QString::fromUtf8("studio-assets-voice")));
  }
  if (visual) {
    buttons.append(actionNode(pick(zh, "导入参考形象", "Import reference visual"),
                          onPanel(self, [asset](StudioStoryWorkflowPanel& p) { return p.importVisual(asset); }), true,
                          QString::fromUtf8("studio-assets-import")));
    buttons.append(actionNode(pick(zh, "从作品库导入", "Import from library"),
                          onPanel(self, [asset](StudioStoryWorkflowPanel& p) { return p.importLibraryVisual(asset); }), true,
                          QString::fromUtf8("studio-assets-library")));
  }
  views.append(sn::buttonRows(buttons));

  for (const Json& candidate : candidates) {
    const QString candidateId = studioId(member(candidate, "id"));
    QList<StudioViewNode> block;
    const QString url = text(member(candidate, "previewUrl"));
    if (!url.isEmpty()) block.append(sn::picture(url, QString::fromUtf8("studio-assets-candidate-picture"), 160));
    block.append(sn::label(pick(zh, "候选", "Candidate") + QLatin1Char(' ') + shownNumber(member(candidate, "number")) +
                               QString::fromUtf8(" · ") + s.status(member(candidate, "status")),
                           QString::fromUtf8("studio-assets-candidate-line")));
    const Json& error = member(candidate, "errorMessage");
    if (!error.is_null()) block.append(sn::label(heldText(error), QString::fromUtf8("studio-assets-candidate-error")));
    // Only a finished candidate can be adopted; running and failed ones show just their status,
    // picture or error.
    if (member(candidate, "status") == "succeeded") {
      block.append(sn::buttonRows({actionNode(pick(zh, "采用形象", "Adopt visual"),
                                           [state, id, candidateId]() -> QCoro::Task<void> {
                                             if (!state) return nothing();
                                             // Ids are handed over as parameters so that the
                                             // coroutine frame owns them until the write is done.
                                             return [](QPointer<StudioStoryWorkflowState> st, QString asset,
                                                       QString chosen) -> QCoro::Task<void> {
                                               const QStringList segments{QString::fromUtf8("assets"), asset,
                                                                          QString::fromUtf8("candidates"), chosen,
                                                                          QString::fromUtf8("adopt")};
                                               if (st) co_await st->write(segments, Json::object());
                                             }(state, id, candidateId);
                                           },
                                           true, QString::fromUtf8("studio-assets-adopt"))}));
    }
    views.append(sn::column(std::move(block), QString::fromUtf8("studio-assets-candidate-") + candidateId));
  }

  QList<StudioViewNode> auditions;
  for (const Json& voice : s.voices()) {
    // The voices list covers the whole project, so it is narrowed to this asset. The flag must be
    // a JSON true: 1 or "true" does not count, and a profile that was made but not adopted gets no
    // audition button.
    if (studioId(member(voice, "assetId")) != id || member(voice, "adopted") != Json(true)) continue;
    const QString profileId = studioId(member(voice, "id"));
    auditions.append(actionNode(pick(zh, "试听", "Audition") + QLatin1Char(' ') + text(member(voice, "displayName")),
                            onPanel(self, [profileId](StudioStoryWorkflowPanel& p) { return p.audition(profileId); }), true,
                            QString::fromUtf8("studio-assets-audition-") + profileId));
  }
  if (!auditions.isEmpty()) views.append(sn::buttonRows(auditions));

  // The asset id in the name keeps cards apart, since two assets may share a title.
  return sn::section(text(member(asset, "name")), views, QString::fromUtf8("studio-assets-card-") + id);
}

// ---- visuals ----

QCoro::Task<void> StudioStoryWorkflowPanel::generateMissingVisuals() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  // Targets, visual revision and policy are read once before the first write, so all batches of
  // one run use the same values even if the state changes between them.
  const Json targets = studioVisualTargets(member(state_->workspace(), "assets"), state_->candidates());
  const std::vector<Json> batches = studioCandidateBatches(targets);
  const Json revisionId = member(member(state_->visual(), "currentRevision"), "id");
  const Json policy = generationPolicyId_;
  const QStringList segments{QString::fromUtf8("commands"), QString::fromUtf8("generate-asset-candidates")};
  for (const Json& batch : batches) {
    // Tested before each batch: when the panel closes during a write, the remaining batches are
    // not sent.
    if (!self) co_return;
    Json body = Json::object();
    body["assets"] = batch;
    body["visualBibleRevisionId"] = revisionId;
    body["generationPolicyId"] = policy;
    // Each batch waits for the one before; a failure ends the action, sent ones stay sent.
    co_await self->state_->write(segments, std::move(body));
  }
}

// The asset is taken by value because the coroutine outlives the button closure it came from; the
// other actions that take an asset do the same.
QCoro::Task<void> StudioStoryWorkflowPanel::generateVisual(Json asset) {
  Json body = Json::object();
  body["assetRevisionId"] = member(member(asset, "currentRevision"), "id");
  body["purpose"] = jsonString(studioAssetPurpose(asset));
  body["visualBibleRevisionId"] = member(member(state_->visual(), "currentRevision"), "id");
  body["generationPolicyId"] = generationPolicyId_;
  const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id")), QString::fromUtf8("candidates")};
  // Nothing of the panel is used after this await, so this method needs no guard.
  co_await state_->write(segments, std::move(body));
}

QCoro::Task<void> StudioStoryWorkflowPanel::importVisual(Json asset) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const std::optional<DeviceImageFile> picked = co_await selectGalleryImage(this, imageSelector_);
  // No file means the user cancelled, which ends the action quietly; the guard covers a panel
  // closed while the picker was open.
  if (!self || !picked) co_return;
  // Refused before a byte is read.
  if (picked->length() > studio::kImportImageMaxBytes) {
    throw ApiRequestException(QString::fromUtf8("studio_image_too_large"));
  }
  const QByteArray bytes = co_await picked->readAsBytes();
  if (!self) co_return;
  // The media type is worked out from the file name, not from the bytes.
  const QString type = studioImportMediaType(picked->name);
  // Two steps: the upload returns a storage key, then the import attaches that key to the asset as
  // a candidate. If the panel closes between them, the upload is made but no candidate is.
  const Json reply = co_await self->state_->workflow().uploadMediaImage(bytes, picked->name, type);
  if (!self) co_return;
  Json body = Json::object();
  // `asset` is the copy the card was built from, so the import names the revision the user was
  // looking at.
  body["assetRevisionId"] = member(member(asset, "currentRevision"), "id");
  body["storageKey"] = jsonString(studioUploadStorageKey(reply));
  const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id")), QString::fromUtf8("candidates"),
                             QString::fromUtf8("import")};
  co_await self->state_->write(segments, std::move(body));
}

QCoro::Task<void> StudioStoryWorkflowPanel::loadLibraryPage(std::shared_ptr<LibraryDraft> draft) {
  // The panel is used only up to the await and the draft after it, so a load that ends after the
  // panel is gone still has valid data to write to.
  const std::optional<QString> cursor = draft->cursor;
  // A failure throws here, before the draft changes: the rows and the cursor stay, and a retry
  // asks for the same page.
  const Json page = co_await state_->workflow().loadMediaLibrary(cursor);
  for (const Json& row : studioRows(member(page, "data"))) draft->rows.push_back(row);
  const Json& next = member(page, "nextCursor");
  draft->cursor = next.is_string() ? std::optional<QString>(jsonToQString(next)) : std::nullopt;
  // Both conditions are needed. With "hasMore" true but no cursor, another load would ask for the
  // first page again and append the same rows.
  draft->more = member(page, "hasMore") == Json(true) && draft->cursor.has_value();
}

QCoro::Task<void> StudioStoryWorkflowPanel::loadMoreLibrary(std::shared_ptr<LibraryDraft> draft) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  // Read before the await, as the panel may be gone when the fallback message needs the language.
  const bool zh = state_->chinese();
  draft->loading = true;
  draft->error.reset();
  // Shows the loading state at once: rows and button disabled, an earlier error cleared.
  if (draft->refresh) draft->refresh();
  std::exception_ptr failure;
  try {
    co_await loadLibraryPage(draft);
  } catch (...) {
    failure = std::current_exception();
  }
  // The dialog has closed, so a page or a failure that arrives now has nowhere to be shown.
  if (!draft->open) co_return;
  // The failure stays in the dialog; the rows shown stay selectable.
  if (failure) {
    draft->error = self ? self->state_->message(failure)
                        : pick(zh, "操作失败，请重试", "Operation failed. Please retry.");
  }
  // Reset after success and failure alike, so a failed page can be requested again.
  draft->loading = false;
  if (draft->refresh) draft->refresh();
}

QCoro::Task<void> StudioStoryWorkflowPanel::importLibraryVisual(Json asset) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  auto draft = std::make_shared<LibraryDraft>();
  // The first page fails the action before any dialog opens.
  co_await loadLibraryPage(draft);
  // The first page may have taken a while; without the panel there is nothing to open the dialog
  // on.
  if (!self) co_return;
  const bool zh = state_->chinese();

  AppDialogBuilder builder = [self, draft, zh](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromUtf8("studio-library-dialog"));
    auto* outer = new QVBoxLayout(box);
    outer->addWidget(line(pick(zh, "选择参考形象", "Choose reference visual")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(420, 420);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // The rows have a layout of their own so that later pages are added above the empty text, the
    // error and the load button.
    auto* rowsLayout = new QVBoxLayout;
    rowsLayout->setSpacing(4);
    column->addLayout(rowsLayout);
    auto* empty = line(pick(zh, "作品库暂无图片", "No images in the library"), QString::fromUtf8("studio-library-empty"));
    column->addWidget(empty);
    auto* error = line(QString(), QString::fromUtf8("studio-library-error"));
    column->addWidget(error);
    auto* more = new QPushButton(pick(zh, "加载更多", "Load more"));
    more->setObjectName(QString::fromUtf8("studio-library-more"));
    more->setFlat(true);
    column->addWidget(more, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    auto* cancel = new QPushButton(pick(zh, "取消", "Cancel"));
    cancel->setObjectName(QString::fromUtf8("studio-library-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop();
    });
    outer->addWidget(cancel, 0, Qt::AlignRight);
    // The refresh function is stored in the draft itself; a shared pointer captured in it would
    // form a cycle and the draft would not be freed.
    std::weak_ptr<LibraryDraft> weak = draft;
    QObject::connect(more, &QPushButton::clicked, box, [self, weak] {
      std::shared_ptr<LibraryDraft> d = weak.lock();
      // The button is disabled during a load, but the flag is what keeps one cursor from being
      // fetched twice.
      if (!self || !d || d->loading) return;
      launch(self->loadMoreLibrary(d), kTag);
    });

    // The rows grow page by page; what is shown is only brought up to date.
    auto shownRows = std::make_shared<QList<QPointer<QPushButton>>>();
    // A refresh may be called after the widgets are destroyed, so each one touched there is held
    // by a guarded pointer.
    QPointer<QWidget> boxGuard(box);
    QPointer<QLabel> emptyGuard(empty);
    QPointer<QLabel> errorGuard(error);
    QPointer<QPushButton> moreGuard(more);
    draft->refresh = [weak, shownRows, boxGuard, rowsLayout, emptyGuard, errorGuard, moreGuard]() {
      std::shared_ptr<LibraryDraft> d = weak.lock();
      // This test also covers `rowsLayout`, a plain pointer that lives only as long as the dialog
      // box.
      if (!d || !boxGuard) return;
      // Starts at the number of buttons already built: with 20 shown and 35 held, it builds those
      // for rows 20 to 34 and leaves the others alone.
      for (std::size_t i = std::size_t(shownRows->size()); i < d->rows.size(); ++i) {
        const Json& image = d->rows[i];
        // The full image stands in when a row has no thumbnail.
        QString thumbnail = text(member(image, "thumbnail_url"));
        if (thumbnail.isEmpty()) thumbnail = text(member(image, "url"));
        const QString key = text(member(image, "storage_key"));
        auto* rowButton = new QPushButton;
        rowButton->setObjectName(QString::fromUtf8("studio-library-row"));
        rowButton->setFlat(true);
        rowButton->setMinimumHeight(56);
        auto* layout = new QHBoxLayout(rowButton);
        layout->setContentsMargins(4, 4, 4, 4);
        auto* thumb = new CachedNetworkImage;
        thumb->setObjectName(QString::fromUtf8("studio-library-thumbnail"));
        thumb->setFit(ImageFit::cover);
        thumb->setFixedSize(48, 48);
        // The thumbnail and the name let mouse events through, so a click on either reaches the
        // button beneath.
        thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
        thumb->setUrl(thumbnail);
        layout->addWidget(thumb);
        auto* name = line(text(member(image, "name")), QString::fromUtf8("studio-library-name"));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(name, 1);
        QWidget* dialogBox = boxGuard.data();
        // The box is also the connection's context, so Qt removes the connection when the box is
        // destroyed and the plain pointer is not used after that.
        QObject::connect(rowButton, &QPushButton::clicked, dialogBox, [dialogBox, key] {
          if (Navigator* navigator = Navigator::maybeOf(dialogBox)) navigator->pop(key);
        });
        rowsLayout->addWidget(rowButton);
        shownRows->append(rowButton);
      }
      for (const QPointer<QPushButton>& b : *shownRows) {
        // Rows cannot be chosen while a page is loading, and become available again whether it
        // succeeds or fails.
        if (b) b->setEnabled(!d->loading);
      }
      if (emptyGuard) emptyGuard->setVisible(d->rows.empty());
      if (errorGuard) {
        errorGuard->setText(d->error.value_or(QString()));
        errorGuard->setVisible(d->error.has_value());
      }
      if (moreGuard) {
        moreGuard->setVisible(d->more);
        moreGuard->setEnabled(!d->loading);
      }
    };
    // Fills the dialog with the first page, which was loaded before it opened.
    draft->refresh();
    return box;
  };
  const std::optional<QString> chosen = co_await showAppDialog<QString>(this, std::move(builder));
  // A load may still be running here. The cleared flag makes it return without a refresh, and
  // dropping the function releases the pointers it holds.
  draft->open = false;
  draft->refresh = nullptr;
  // Cancel gives no value, and a row without a storage key gives an empty one; neither has
  // anything to import.
  if (!self || !chosen || chosen->isEmpty()) co_return;
  // The same import call as in importVisual, but the picture is in the library already, so its key
  // is sent without an upload.
  Json body = Json::object();
  body["assetRevisionId"] = member(member(asset, "currentRevision"), "id");
  body["storageKey"] = jsonString(*chosen);
  const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id")), QString::fromUtf8("candidates"),
                             QString::fromUtf8("import")};
  co_await self->state_->write(segments, std::move(body));
}

// ---- definitions ----

QCoro::Task<bool> StudioStoryWorkflowPanel::confirmRemoval() {
  const bool zh = state_->chinese();
  AppDialogBuilder builder = [zh](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QString::fromUtf8("studio-asset-remove-dialog"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(line(pick(zh, "移除资产？", "Remove asset?")));
    layout->addWidget(line(pick(zh, "资产将从当前项目中移除；需要时可以重新提取或补回。",
                                "Remove this asset from the project. It can be extracted or restored later.")));
    auto* cancel = new QPushButton(pick(zh, "取消", "Cancel"));
    cancel->setObjectName(QString::fromUtf8("studio-asset-remove-cancel"));
    auto* remove = new QPushButton(pick(zh, "移除", "Remove"));
    remove->setObjectName(QString::fromUtf8("studio-asset-remove-confirm"));
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(false));
    });
    QObject::connect(remove, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(true));
    });
    layout->addWidget(buttonRows({cancel, remove}));
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  // Closing the dialog without pressing a button gives no answer, which counts as a refusal.
  co_return answer.value_or(false);
}

QCoro::Task<void> StudioStoryWorkflowPanel::removeAsset(Json asset) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const bool confirmed = co_await confirmRemoval();
  if (!self || !confirmed) co_return;
  Json body = Json::object();
  body["projectId"] = jsonString(state_->project().id);
  // The revision from the card's copy of the asset, not one read after the dialog, so the request
  // names what the user decided on.
  body["expectedRevisionId"] = member(member(asset, "currentRevision"), "id");
  const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id"))};
  co_await self->state_->workflow().writeStudioResource(segments, std::move(body), StudioWriteMethod::del);
  // This request goes through workflow() instead of the state's write(), so the pending mark is
  // set here. A failed request throws before it.
  if (self) self->state_->markWritePending();
}

QCoro::Task<void> StudioStoryWorkflowPanel::editAssetDefinition(Json asset) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  // A reference into the `asset` parameter, which lives in the coroutine frame, so it can still be
  // read after the dialog.
  const Json& revision = member(asset, "currentRevision");
  Json record = Json::object();
  record["name"] = member(asset, "name");
  // The definition's own "name" wins over the asset's.
  const Json definition = studioMap(member(revision, "definition"));
  for (auto it = definition.begin(); it != definition.end(); ++it) record[it.key()] = it.value();
  const std::pair<QString, QString> title{QString::fromUtf8("编辑资产"), QString::fromUtf8("Edit asset")};
  std::optional<Json> edited = co_await edit(title, record, assetFields());
  // No result means the form was cancelled, and nothing is sent.
  if (!self || !edited) co_return;
  Json body = Json::object();
  body["projectId"] = jsonString(self->state_->project().id);
  body["name"] = member(*edited, "name");
  // The name travels beside the definition, not in it: {name: "A", description: "b"} is sent as
  // name "A" and definition {description: "b"}. It must be read before it is erased.
  if (edited->is_object()) edited->erase("name");
  body["definition"] = *edited;
  // The id comes from the revision the form was filled from, not from whatever is current once the
  // form closes.
  body["expectedRevisionId"] = member(revision, "id");
  // The reason is the same whatever the language.
  body["reason"] = jsonString(QString::fromUtf8("用户编辑资产定义"));
  const QStringList segments{QString::fromUtf8("assets"), studioId(member(asset, "id"))};
  co_await self->state_->workflow().writeStudioResource(segments, std::move(body), StudioWriteMethod::patch);
}

// ---- visual style ----

QCoro::Task<void> StudioStoryWorkflowPanel::reviseVisualBible(Json content, Json bindings, Json expectedId) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  Json body = Json::object();
  body["content"] = std::move(content);
  // Copied, not moved, because the adoption below sends the same id. Both requests expect the
  // revision that was current before the new one was made.
  body["expectedCurrentRevisionId"] = expectedId;
  body["referenceBindings"] = std::move(bindings);
  const QStringList revisions{QString::fromUtf8("visual-bible"), QString::fromUtf8("revisions")};
  const Json reply = co_await state_->write(revisions, std::move(body));
  if (!self) co_return;
  // A revision made but not adopted stays made.
  Json adopt = Json::object();
  adopt["expectedCurrentRevisionId"] = expectedId;
  // The id of the revision just created comes from the reply to the first request, so the two
  // cannot be sent together.
  const QStringList segments{QString::fromUtf8("visual-bible"), text(member(member(reply, "revision"), "id")),
                             QString::fromUtf8("adopt")};
  co_await self->state_->write(segments, std::move(adopt));
}

QCoro::Task<void> StudioStoryWorkflowPanel::editVisualStyle() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  // A copy taken before the form opens. Its content, bindings and id are used together afterwards,
  // so the edit stays tied to the revision it started from even if the panel's state moves on.
  const Json revision = studioMap(member(state_->visual(), "currentRevision"));
  const std::pair<QString, QString> title{QString::fromUtf8("视觉风格"), QString::fromUtf8("Visual style")};
  const std::optional<Json> edited = co_await edit(title, studioMap(member(revision, "content")), visualStyleFields());
  if (!self || !edited) co_return;
  co_await self->reviseVisualBible(*edited, studioReducedBindings(member(revision, "referenceBindings")),
                                   member(revision, "id"));
}

QCoro::Task<std::optional<QString>> StudioStoryWorkflowPanel::selectOne(QString name, QString title, QString fieldLabel,
                                                                        QString adoptLabel, QList<SelectOption> options) {
  // Read here so that the builder needs nothing from the panel.
  const QString cancelText = t(QString::fromUtf8("取消"), QString::fromUtf8("Cancel"));
  AppDialogBuilder builder = [name, title, fieldLabel, adoptLabel, options, cancelText](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(name);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(line(title));
    auto* select = new ModalSelectField;
    select->setObjectName(name + QString::fromUtf8("-field"));
    select->setLabel(fieldLabel);
    QList<ModalSelectOption> choices;
    // Descriptions are not passed to the field; the change handler looks them up in its own copy
    // of the options.
    for (const SelectOption& option : options) choices.append(ModalSelectOption(option.value, option.label));
    select->setOptions(choices);
    layout->addWidget(select);
    auto* description = line(QString(), name + QString::fromUtf8("-description"));
    description->hide();
    layout->addWidget(description);
    auto* cancel = new QPushButton(cancelText);
    cancel->setObjectName(name + QString::fromUtf8("-cancel"));
    auto* adopt = new QPushButton(adoptLabel);
    adopt->setObjectName(name + QString::fromUtf8("-adopt"));
    // Stays disabled until something is picked, so the dialog cannot return a choice that was not
    // made.
    adopt->setEnabled(false);
    layout->addWidget(buttonRows({cancel, adopt}));
    // Shared by the change handler, which writes the choice, and the adopt button, which returns
    // it; both outlive this builder call.
    auto chosen = std::make_shared<QString>();
    QPointer<QLabel> descriptionGuard(description);
    QPointer<QPushButton> adoptGuard(adopt);
    select->setOnChanged([chosen, options, descriptionGuard, adoptGuard](const QVariant& value) {
      *chosen = value.toString();
      QString shown;
      for (const SelectOption& option : options) {
        if (option.value == *chosen) {
          shown = option.description;
          break;
        }
      }
      if (descriptionGuard) {
        descriptionGuard->setText(shown);
        // The line is hidden for options without a description, as is the case for voices.
        descriptionGuard->setVisible(!shown.isEmpty());
      }
      if (adoptGuard) adoptGuard->setEnabled(true);
    });
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      // Closing with no value is how callers tell cancel from a choice.
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop();
    });
    QObject::connect(adopt, &QPushButton::clicked, box, [box, chosen] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(*chosen);
    });
    return box;
  };
  co_return co_await showAppDialog<QString>(this, std::move(builder));
}

QCoro::Task<void> StudioStoryWorkflowPanel::chooseStylePreset() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  Json query = Json::object();
  query["recommendedFor"] = jsonString(state_->project().id);
  const QStringList root{QString::fromUtf8("style-presets")};
  const Json reply = co_await state_->workflow().loadStudioResource(root, std::move(query));
  if (!self) co_return;
  const Json presets = studioRows(member(reply, "presets"));
  QList<SelectOption> options;
  for (const Json& preset : presets) {
    // The preset's id is the option's value; the profile itself stays in `presets` until the
    // choice comes back.
    options.append(SelectOption{studioId(member(preset, "id")), text(member(preset, "name")),
                                text(member(preset, "description"))});
  }
  const std::optional<QString> chosen =
      co_await selectOne(QString::fromUtf8("studio-preset-dialog"), t(QString::fromUtf8("选择风格预设"), QString::fromUtf8("Choose style preset")),
                         t(QString::fromUtf8("风格"), QString::fromUtf8("Style")),
                         t(QString::fromUtf8("采用风格"), QString::fromUtf8("Adopt style")), options);
  if (!self || !chosen) co_return;
  Json profile;
  for (const Json& preset : presets) {
    // The dialog returns an id only, so the profile to apply is looked up again in the same list.
    if (studioId(member(preset, "id")) == *chosen) {
      profile = member(preset, "profile");
      break;
    }
  }
  // The revision the panel holds now, after the dialog.
  const Json expected = member(member(self->state_->visual(), "currentRevision"), "id");
  // The profile becomes the whole content of the new revision, and the empty list means it carries
  // no reference bindings, unlike an edit, which passes on the bindings of the revision it started
  // from.
  co_await self->reviseVisualBible(profile, Json::array(), expected);
}

QCoro::Task<void> StudioStoryWorkflowPanel::generateStylePreview() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  Json body = Json::object();
  body["visualBibleRevisionId"] = member(member(state_->visual(), "currentRevision"), "id");
  body["generationPolicyId"] = generationPolicyId_;
  const QStringList segments{QString::fromUtf8("style-previews")};
  const Json reply = co_await state_->write(segments, std::move(body));
  // The stored preview is what assets() reads for the preview cards and for disabling the preview
  // button while an image is being made.
  if (self) self->state_->setStylePreview(member(reply, "preview"));
}

QCoro::Task<void> StudioStoryWorkflowPanel::chooseImageModel() {
  QPointer<StudioStoryWorkflowPanel> self(this);
  Json query = Json::object();
  query["type"] = "image";
  query["projectId"] = jsonString(state_->project().id);
  const QStringList root{QString::fromUtf8("models")};
  const Json reply = co_await state_->workflow().loadStudioResource(root, std::move(query));
  if (!self) co_return;
  const std::optional<QString> choice = co_await self->pickModel(member(reply, "models"));
  // No value means the picker was cancelled and the policy stays as it is; an empty text is a real
  // answer, handled below as the automatic choice.
  if (!self || !choice) co_return;
  Json body = Json::object();
  if (choice->isEmpty()) {
    body["selectionMode"] = "automatic";
  } else {
    body["selectionMode"] = "manual";
    Json model = Json::object();
    model["modelId"] = jsonString(*choice);
    // Sent as an explicit null: only a model is picked here, not a variant of it.
    model["variantId"] = nullptr;
    body["modelOverride"] = std::move(model);
  }
  const QStringList segments{QString::fromUtf8("generation-policy")};
  const Json policy = co_await self->state_->write(segments, std::move(body));
  // Kept on the panel and sent with later visual and preview requests; until this reply arrives,
  // they carry the earlier value.
  if (self) self->generationPolicyId_ = jsonString(text(member(member(policy, "policy"), "id")));
}

// ---- voices ----

QCoro::Task<void> StudioStoryWorkflowPanel::chooseVoice(Json asset) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QString assetId = studioId(member(asset, "id"));
  Json query = Json::object();
  // The catalogue is asked for with this character's id, so each opening of the dialog makes a new
  // request.
  query["characterAssetId"] = jsonString(assetId);
  const QStringList catalog{QString::fromUtf8("voice-catalog")};
  const Json reply = co_await state_->read(catalog, std::move(query));
  if (!self) co_return;
  QList<SelectOption> options;
  for (const Json& voice : studioRows(member(reply, "voices"))) {
    // Voices have no description, so the dialog shows just their names.
    options.append(SelectOption{studioId(member(voice, "catalogVoiceId")), text(member(voice, "displayName")), QString()});
  }
  const std::optional<QString> chosen =
      co_await selectOne(QString::fromUtf8("studio-voice-dialog"), t(QString::fromUtf8("角色音色"), QString::fromUtf8("Character voice")),
                         t(QString::fromUtf8("官方音色"), QString::fromUtf8("Official voice")),
                         t(QString::fromUtf8("采用音色"), QString::fromUtf8("Adopt voice")), options);
  if (!self || !chosen) co_return;
  const QStringList profiles{QString::fromUtf8("voice-profiles")};
  Json made = Json::object();
  // Choosing a voice takes two writes to the same path: PUT makes a profile from the catalogue
  // voice, then PATCH adopts it for the asset.
  made["assetId"] = jsonString(assetId);
  made["catalogVoiceId"] = jsonString(*chosen);
  const Json profile = co_await self->state_->write(profiles, std::move(made), StudioWriteMethod::put);
  if (!self) co_return;
  // A profile made but not adopted stays made.
  Json adopt = Json::object();
  adopt["action"] = "adopt";
  adopt["assetId"] = jsonString(assetId);
  // The profile's own id from the first reply, not the catalogue voice id the user picked.
  adopt["voiceProfileId"] = member(member(profile, "profile"), "id");
  co_await self->state_->write(profiles, std::move(adopt), StudioWriteMethod::patch);
}

QCoro::Task<void> StudioStoryWorkflowPanel::audition(QString voiceProfileId) {
  QPointer<StudioStoryWorkflowPanel> self(this);
  const QStringList segments{QString::fromUtf8("voice-profiles"), voiceProfileId, QString::fromUtf8("audition")};
  // The audio URL is part of the reply to this request, so every audition asks for it anew instead
  // of keeping one.
  const Json reply = co_await state_->write(segments, Json::object());
  if (self) self->openUrl(text(member(member(reply, "audition"), "audioUrl")));
}

}  // namespace vorlix
