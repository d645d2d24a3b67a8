// The video page's draft: what a save writes, the debounce, the one restore per page, the
// resume of a remembered job and its discard.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <exception>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/json/json_read.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_draft_store.h"
#include "app/features/video/video_job_wait.h"
#include "app/features/video/video_labels.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_question_dialog.h"
#include "app/features/video/video_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

// Each new change restarts this wait, so a burst of edits ends in one save. Edits at 0, 200 and
// 400 ms write once, at about 850 ms.
constexpr int kDraftSaveDelayMs = 450;

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// The result is a reference into the json passed in, or to one shared null when json is no object
// or lacks the key. The argument must therefore outlive the result, and callers can test the type
// without checking for the key first.
const Json& member(const Json& json, const char* key) {
  static const Json none;
  return json.is_object() && json.contains(key) ? json.at(key) : none;
}

QString textFormOf(const Json& json, const char* key) { return json_read::textForm(member(json, key)).value_or(QString()); }

// A null pointer or another kind of widget falls through both casts and reads as empty text.
QString editorValue(const QWidget* editor) {
  if (const auto* line = qobject_cast<const QLineEdit*>(editor)) return line->text();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(editor)) return plain->toPlainText();
  return {};
}

// Through the field's own change handling, and only when the text differs.
void setEditorValue(QWidget* editor, const QString& value) {
  // Setting equal text again would still reset the cursor and undo history of a plain text edit
  // and fire its change signal. A null editor is skipped.
  if (!editor || editorValue(editor) == value) return;
  if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setText(value);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) plain->setPlainText(value);
}

// An absent value is stored as JSON null, which keeps it apart from an empty string.
Json optionalText(const std::optional<QString>& value) { return value ? jsonString(*value) : Json(); }

}  // namespace

// ---- scope and payload -----------------------------------------------------------------------------

std::optional<QString> VideoCreationPage::draftScopeId() const {
  // Signed out or without a session there is no scope, which stops both restoreDraft() and
  // saveDraft().
  if (!config_.authSession || !config_.authSession->isSignedIn()) return std::nullopt;
  return config_.authSession->accountScopeKey();
}

// Compares the account of this moment with the one restoreDraft() bound the page to. It is false
// while either is missing, so two absent scopes do not count as a match.
bool VideoCreationPage::inDraftScope() const {
  const std::optional<QString> scope = draftScopeId();
  return scope && draftScope_ && *scope == *draftScope_;
}

// The timer is made on the first schedule, so a null one means nothing is waiting. A save already
// being written is not counted here; draftSavesInFlight_ tracks that.
bool VideoCreationPage::isDraftSaveScheduled() const { return draftSaveTimer_ && draftSaveTimer_->isActive(); }

// Builds a full snapshot of the page, not a difference from the last save. The keys are the ones
// restoreDraft() reads, so a rename on one side silently loses that field on the other.
Json VideoCreationPage::draftPayload() const {
  Json payload = Json::object();
  payload["productImage"] = productImage_ ? productImage_->toJson() : Json();
  payload["previewUrl"] = optionalText(previewUrl_);
  payload["briefResult"] = briefResult_ ? briefResult_->toJson() : Json();
  payload["productName"] = jsonString(productNameText());
  payload["sellingPoints"] = jsonString(sellingPointsText());
  payload["brandStyle"] = jsonString(brandStyleText());
  payload["direction"] = jsonString(directionText());
  payload["motion"] = jsonString(motionText());
  payload["subtitle"] = jsonString(subtitleScript());
  // The lines are stored beside the joined script because splitting the script cannot bring back
  // blank lines. restoreDraft() prefers this array and uses the script only when it is missing.
  Json lines = Json::array();
  for (const QString& line : activeSubtitleLines()) lines.push_back(jsonString(line));
  payload["subtitleLines"] = std::move(lines);
  payload["subtitlesEdited"] = subtitlesEdited_;
  Json overlays = Json::array();
  for (const VideoTextOverlayDraft& draft : textOverlayDrafts_) overlays.push_back(draft.toJson());
  payload["textOverlayDrafts"] = std::move(overlays);
  payload["textOverlaysEdited"] = textOverlaysEdited_;
  // Only the id is stored. The restore looks it up among the models then on offer, so the draft
  // never brings back stale model details.
  payload["videoModelId"] = selectedVideoModel_ ? jsonString(selectedVideoModel_->id) : Json();
  payload["frameModelId"] = selectedFrameModel_ ? jsonString(selectedFrameModel_->id) : Json();
  payload["parameters"] = parameters_.is_object() ? parameters_ : Json::object();
  payload["audioProfileId"] = jsonString(audioProfileId_);
  Json indexes = Json::object();
  indexes["colorPalette"] = colorPaletteIndex_;
  indexes["targetAudience"] = targetAudienceIndex_;
  indexes["environment"] = environmentIndex_;
  indexes["adConcept"] = adConceptIndex_;
  payload["selectionIndexes"] = std::move(indexes);
  Json customs = Json::object();
  // The numbers 0 to 3 follow the order palette, audience, environment, concept, and must stay
  // paired with these keys.
  customs["colorPalette"] = jsonString(customOptionText(0));
  customs["targetAudience"] = jsonString(customOptionText(1));
  customs["environment"] = jsonString(customOptionText(2));
  customs["adConcept"] = jsonString(customOptionText(3));
  payload["selectionCustoms"] = std::move(customs);
  // The key is left out when no job is remembered. A save made after activeGeneration_ is reset
  // therefore also removes the job from the stored payload.
  if (activeGeneration_) payload["activeGeneration"] = activeGeneration_->toJson();
  return payload;
}

// ---- saving ----------------------------------------------------------------------------------------

void VideoCreationPage::scheduleDraftSave() {
  // Nothing is scheduled before the restore has begun or during a reset. Image and brief are both
  // required because restoreDraft() rejects a draft that lacks either.
  if (!draftRestoreStarted_ || resetting_ || !productImage_ || !briefResult_) return;
  if (!draftSaveTimer_) {
    draftSaveTimer_ = new QTimer(this);
    draftSaveTimer_->setSingleShot(true);
    draftSaveTimer_->setInterval(kDraftSaveDelayMs);
    connect(draftSaveTimer_, &QTimer::timeout, this, [this] { launch(saveDraft(), QStringLiteral("[video]")); });
  }
  // Starting a running timer sets it back to the full delay, which is what makes this a debounce.
  draftSaveTimer_->start();
}

QCoro::Task<void> VideoCreationPage::saveDraft() {
  // Checked again here because the page can change during the delay, and because the resume and
  // discard paths call this directly.
  if (!config_.draftStore || !productImage_ || !briefResult_) co_return;
  // A run that ends after a switch of organisation or account writes nothing into the new one.
  if (!inDraftScope()) co_return;
  QPointer<VideoCreationPage> self(this);
  // Store, scope and payload are taken into the coroutine's own locals before it suspends. Later
  // edits, or the end of the page, do not alter what this save writes.
  VideoDraftStore* store = config_.draftStore;
  const QString scope = *draftScope_;
  const Json payload = draftPayload();
  // A count and not a flag, since a timed save and a direct one can overlap. With two running, the
  // first to end brings it to 1 and stays silent; the second brings it to 0 and emits
  // draftSavesSettled().
  ++draftSavesInFlight_;
  std::exception_ptr failure;
  try {
    QCoro::Task<void> saving = store->save(scope, payload);
    co_await std::move(saving);
  } catch (...) {
    // Held back so that the count goes down on failure too; otherwise draftSavesSettled() would
    // never come after a failed save.
    failure = std::current_exception();
  }
  if (self) {
    --draftSavesInFlight_;
    if (draftSavesInFlight_ == 0) emit draftSavesSettled();
  }
  if (failure) std::rethrow_exception(failure);
}

// ---- restoring -------------------------------------------------------------------------------------

QCoro::Task<void> VideoCreationPage::restoreDraft() {
  if (draftRestoreStarted_) co_return;
  // Set before the first check and before any wait, so a second call returns at once even while
  // the first is still loading. It also opens the gate in scheduleDraftSave().
  draftRestoreStarted_ = true;
  if (!config_.draftStore) co_return;
  const std::optional<QString> scope = draftScopeId();
  if (!scope) co_return;
  // Binds the page to this account. saveDraft() compares against it later, so it must be set even
  // when no draft is found.
  draftScope_ = scope;
  QPointer<VideoCreationPage> self(this);
  VideoDraftStore* store = config_.draftStore;
  VideoService* service = config_.service;
  QCoro::Task<std::optional<VideoCreationDraft>> loading = store->load(*scope);
  const std::optional<VideoCreationDraft> draft = co_await std::move(loading);
  // The draft lives in the coroutine frame, so the references taken into its payload below stay
  // valid across the next wait.
  if (!self || !draft) co_return;
  const Json& payload = draft->payload;
  const Json& imageJson = member(payload, "productImage");
  const Json& briefJson = member(payload, "briefResult");
  if (!imageJson.is_object() || !briefJson.is_object()) co_return;
  const UploadedProductImage image = UploadedProductImage::fromJson(imageJson);
  // All checks on the draft come before the first change to the page, so a rejected draft leaves
  // it untouched. A type such as "image/png" passes; "application/pdf" or an empty one does not.
  if (image.key.isEmpty() || !image.mimeType.startsWith(QLatin1String("image/"))) co_return;

  // The stored address may have expired: a fresh one when the platform gives it.
  std::optional<QString> preview = json_read::textForm(member(payload, "previewUrl"));
  try {
    const QStringList keys{image.key};
    QCoro::Task<QMap<QString, QString>> resolving = service->resolveStorageUrls(keys);
    const QMap<QString, QString> urls = co_await std::move(resolving);
    // value() gives an empty string for an unknown key, so without contains() a missing answer
    // would wipe the stored address.
    if (urls.contains(image.key)) preview = urls.value(image.key);
  } catch (...) {
    // The stored address stays.
  }
  if (!self) co_return;

  const ProductVideoBriefResult brief = ProductVideoBriefResult::fromJson(briefJson);
  const std::optional<QString> videoModelId = json_read::textForm(member(payload, "videoModelId"));
  const std::optional<QString> frameModelId = json_read::textForm(member(payload, "frameModelId"));
  const Json parameters = member(payload, "parameters");
  const Json indexes = member(payload, "selectionIndexes");
  const Json customs = member(payload, "selectionCustoms");

  // From here until the page is updated there is no co_await. A save timer started by these field
  // changes can only fire afterwards, when the snapshot holds the whole restored state.
  setEditorValue(productNameEdit_, textFormOf(payload, "productName"));
  setEditorValue(sellingPointsEdit_, textFormOf(payload, "sellingPoints"));
  setEditorValue(brandStyleEdit_, textFormOf(payload, "brandStyle"));
  setEditorValue(directionEdit_, textFormOf(payload, "direction"));
  setEditorValue(motionEdit_, textFormOf(payload, "motion"));

  QStringList lines;
  const Json& storedLines = member(payload, "subtitleLines");
  if (storedLines.is_array()) {
    // An entry without a text form becomes an empty line instead of being dropped, so the lines
    // after it keep their positions.
    for (const Json& line : storedLines) lines.append(json_read::textForm(line).value_or(QString()));
  } else {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    // A run of breaks counts as one, so "a\r\n\r\nb" gives "a" and "b". An empty script gives one
    // empty line, not an empty list.
    lines = textFormOf(payload, "subtitle").split(breaks);
  }
  QList<VideoTextOverlayDraft> overlays;
  const Json& storedOverlays = member(payload, "textOverlayDrafts");
  if (storedOverlays.is_array()) {
    for (const Json& overlay : storedOverlays) {
      if (overlay.is_object()) overlays.append(VideoTextOverlayDraft::fromJson(overlay));
    }
  }

  // Only name and type are known from the draft, so the local preview is cleared and previewUrl_
  // carries the picture's address.
  PickedProductImage picked;
  picked.name = image.name;
  picked.mimeType = image.mimeType;
  pickedImage_ = picked;
  pickedPreview_ = QImage();
  preparingImage_ = false;
  previewUrl_ = preview;
  productImage_ = image;
  briefResult_ = brief;
  // An id that is no longer in the list leaves the present selection as it is. The same holds for
  // the frame model.
  if (videoModelId) {
    for (const VideoModelInfo& model : videoModels_) {
      if (model.id == *videoModelId) {
        selectedVideoModel_ = model;
        break;
      }
    }
  }
  if (frameModelId) {
    for (const video::ImageModelInfo& model : frameModels_) {
      if (model.id == *frameModelId) {
        selectedFrameModel_ = model;
        break;
      }
    }
  }
  if (parameters.is_object()) parameters_ = parameters;
  audioProfileId_ = json_read::textForm(member(payload, "audioProfileId")).value_or(QStringLiteral("auto"));
  if (indexes.is_object()) {
    colorPaletteIndex_ = int(json_read::intValue(member(indexes, "colorPalette")));
    targetAudienceIndex_ = int(json_read::intValue(member(indexes, "targetAudience")));
    environmentIndex_ = int(json_read::intValue(member(indexes, "environment")));
    adConceptIndex_ = int(json_read::intValue(member(indexes, "adConcept")));
  }
  if (customs.is_object()) {
    setEditorValue(colorPaletteCustomEdit_, textFormOf(customs, "colorPalette"));
    setEditorValue(targetAudienceCustomEdit_, textFormOf(customs, "targetAudience"));
    setEditorValue(environmentCustomEdit_, textFormOf(customs, "environment"));
    setEditorValue(adConceptCustomEdit_, textFormOf(customs, "adConcept"));
  }
  // Comparing with Json(true) accepts only a real boolean true; a missing key, null or the string
  // "true" counts as not edited.
  replaceSubtitleLines(lines, member(payload, "subtitlesEdited") == Json(true));
  // With no stored overlays, the present drafts and their edited flag both stay.
  if (!overlays.isEmpty()) {
    textOverlayDrafts_ = overlays;
    textOverlaysEdited_ = member(payload, "textOverlaysEdited") == Json(true);
    syncOverlayDrafts();
  }
  const Json& pending = member(payload, "activeGeneration");
  activeGeneration_.reset();
  if (pending.is_object()) {
    PendingVideoGeneration record = PendingVideoGeneration::fromJson(pending);
    // A record without its job or model could only poll in vain.
    if (record.usable()) activeGeneration_ = record;
  }
  updatePage();
  // Launched on its own, so the restore ends without waiting for the job. It comes last because
  // the resume reads the record and models set up above.
  if (activeGeneration_) launch(resumePendingGeneration(), QStringLiteral("[video]"));
}

// ---- resuming and discarding -----------------------------------------------------------------------

QCoro::Task<void> VideoCreationPage::resumePendingGeneration() {
  if (!activeGeneration_ || generating_) co_return;
  QPointer<VideoCreationPage> self(this);
  // A copy, because activeGeneration_ can be reset while this coroutine is suspended.
  const PendingVideoGeneration record = *activeGeneration_;
  bool offered = false;
  for (const VideoModelInfo& model : videoModels_) {
    if (model.id == record.modelId) offered = true;
  }
  // The remembered job is dropped and saved at once, so the next restore does not try it again.
  if (!offered) {
    activeGeneration_.reset();
    error_ = text(this, u"The current plan has no compatible product-video model.", u"当前套餐没有可用于商品短视频的模型。");
    updatePage();
    QCoro::Task<void> saving = saveDraft();
    co_await std::move(saving);
    co_return;
  }
  // The new serial marks this run as the latest. After a failure, isCurrentRun() uses it to tell
  // whether the page still belongs to this run.
  const int serial = ++requestSerial_;
  generating_ = true;
  finishing_ = false;
  jobId_ = record.jobId;
  videoPrompt_ = record.prompt;
  advertisingPlan_ = record.advertisingPlan;
  overlaySafetyReport_ = record.advertisingPlan.overlaySafetyReport;
  error_.reset();
  updatePage();
  std::exception_ptr failure;
  try {
    QCoro::Task<bool> finishing = finishVideoJob(serial, record.jobId, record.directorPlan, record.durationSeconds,
                                                 record.modelId, record.prompt, record.advertisingPlan);
    const bool applied = co_await std::move(finishing);
    if (!applied || !self) co_return;
    QCoro::Task<void> saving = saveDraft();
    co_await std::move(saving);
    if (!self) co_return;
    QCoro::Task<void> refreshing = refreshHistory();
    co_await std::move(refreshing);
    co_return;
  } catch (...) {
    // C++ allows no co_await inside a catch block, so the failure is carried out to where the save
    // and refresh can be awaited.
    failure = std::current_exception();
  }
  // An outdated run must not clear the flags or the job id that a newer one has set.
  if (!self || !isCurrentRun(serial)) co_return;
  // Decided while activeGeneration_ is still in place. A kept record goes into the save below and,
  // with generating_ now false, lets buildGenerateRow() offer the discard button.
  const bool keep = video::shouldKeepPendingAfterError(activeGeneration_.has_value(), failure);
  generating_ = false;
  finishing_ = false;
  jobId_.reset();
  if (!keep) activeGeneration_.reset();
  error_ = friendlyError(failure);
  updatePage();
  QCoro::Task<void> saving = saveDraft();
  co_await std::move(saving);
  if (!self) co_return;
  QCoro::Task<void> refreshing = refreshHistory();
  co_await std::move(refreshing);
}

QCoro::Task<void> VideoCreationPage::discardPendingGeneration() {
  if (!activeGeneration_ || generating_) co_return;
  QPointer<VideoCreationPage> self(this);
  AppDialogBuilder builder = video::questionDialog(QStringLiteral("video-creation-discard"), [](const AppStrings& s) {
    return video::QuestionTexts{pickText(s, u"Discard unfinished video", u"放弃未完成的视频"),
                                pickText(s, u"The job keeps running on the platform and stays in Recent videos.",
                                         u"任务仍会在平台上继续运行，并保留在“最近制作”中。"),
                                s.close, pickText(s, u"Discard", u"放弃")};
  });
  QCoro::Task<std::optional<bool>> asking = showAppDialog<bool>(this, std::move(builder));
  const std::optional<bool> answer = co_await std::move(asking);
  // The page can change while the dialog is open, so generating_ is tested again. A dialog closed
  // without an answer counts as no.
  if (!self || !answer.value_or(false) || generating_) co_return;
  activeGeneration_.reset();
  // The failure of the job given up goes with it.
  error_.reset();
  updatePage();
  // Saving now takes the job out of the stored draft. Nothing here cancels it on the platform, as
  // the question says.
  QCoro::Task<void> saving = saveDraft();
  co_await std::move(saving);
}

QWidget* VideoCreationPage::buildGenerateRow() {
  // Created without a parent, so the caller must place it in a layout or otherwise take ownership.
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("video-creation-generate-row"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(buildGenerateButton());
  // The same condition that discardPendingGeneration() checks first. It is read once, while
  // building, so the row has to be built again when either value changes.
  if (activeGeneration_ && !generating_) {
    auto* discard = new QPushButton(text(this, u"Discard unfinished video", u"放弃未完成的视频"));
    discard->setObjectName(QStringLiteral("video-creation-discard-pending"));
    setButtonVariant(discard, ButtonVariant::text);
    connect(discard, &QPushButton::clicked, this,
            [this] { launch(discardPendingGeneration(), QStringLiteral("[video]")); });
    column->addWidget(discard, 0, Qt::AlignHCenter);
  }
  return box;
}

}  // namespace vorlix
