// The product run of the video page: its checks and refusals, the planning, the job, the wait,
// the quality gate and the merge; the generate button and the result cards.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

#include <QCoro/QCoroTimer>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_labels.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_job_wait.h"
#include "app/features/video/product_video_workflow.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"
#include "app/platform/system/clock.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {

namespace {

using video::kMutedRole;
// Shortens the call for the rows below: by default the label has no object name and doesn't wrap.
QLabel* styledLabel(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {},
                    bool wordWrap = false) {
  return video::textLabel(value, style, role, name, wordWrap);
}
QLabel* iconLabel(char32_t glyph, labels::ColorRole role, int size) { return video::glyphIcon(glyph, role, size); }

constexpr char32_t kVideoGlyph = video::glyph::film;
constexpr char32_t kSparklesGlyph = video::glyph::sparkles;
constexpr char32_t kCheckGlyph = video::glyph::check;
constexpr char32_t kPlayGlyph = video::glyph::play;
constexpr char32_t kSettingsGlyph = video::glyph::settings;
constexpr char32_t kRegenerateGlyph = video::glyph::refreshCw;
constexpr char32_t kDownloadGlyph = video::glyph::download;
constexpr char32_t kShieldGlyph = video::glyph::shieldCheck;
constexpr char32_t kAudioGlyph = video::glyph::audioLines;
constexpr char32_t kFileGlyph = video::glyph::fileText;
constexpr char32_t kInfoGlyph = video::glyph::info;

// Both wordings are UTF-16 literals written side by side at the call; the widget is passed so that
// pickText can choose between them.
QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// Reads one field as display text and never throws for a missing one: a value that is no object,
// an absent key and a null all give an empty string. A string comes back without JSON quotes, and
// other kinds go through valueText. Callers can therefore compare a status directly, and an absent
// status simply equals nothing.
QString jsonTextOf(const Json& value, const char* key) {
  if (!value.is_object() || !value.contains(key)) return {};
  const Json& field = value.at(key);
  if (field.is_string()) return QString::fromStdString(field.get<std::string>());
  if (field.is_null()) return {};
  return video::valueText(field);
}

// The map as the report rows show it: indented by two spaces, odd bytes replaced.
QString indentedJson(const Json& value) {
  return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

const Clock& VideoCreationPage::clock() const {
  // The cast gives both arms the same type, so the returned reference names the clock itself.
  // Callers keep its address across suspensions, so a configured clock has to outlive the runs
  // that use it.
  return config_.clock ? *config_.clock : static_cast<const Clock&>(SystemClock::instance());
}

// ---- readiness and the start of a run --------------------------------------------------------------

bool VideoCreationPage::canGenerate() const {
  // Each of these flags blocks both paths, the effect template as well as the analyzed product.
  if (isReadOnly() || resetting_ || generating_ || uploading_) return false;
  // A manual keyframe run doesn't set generating_, so its progress has to be checked through the
  // keyframe status.
  if (keyframeStatus_ == QLatin1String("generating")) return false;
  if (!selectedVideoModel_ || !productImage_) return false;
  // A template needs no image analysis and no brief. It asks only that every text line fits, and
  // an empty list of lines passes.
  if (selectedEffectTemplate_) {
    for (const QString& line : effectTextLines_) {
      if (!video::effectTextLineFits(line)) return false;
    }
    return true;
  }
  // Without a template the brief feeds the prompt, so the analysis must have finished and left a
  // result.
  return !analyzing_ && briefResult_.has_value();
}

// Shows the reason and nothing more. It doesn't end the caller, so each use is followed by
// co_return, and it leaves the request serial alone, so a refusal doesn't disturb earlier results.
void VideoCreationPage::refuse(const QString& message) {
  error_ = message;
  updatePage();
}

// Checks the page state, plans the video, then starts the long run. On the product path nothing
// suspends between the first check and the launch, so the state that was checked is the state that
// is planned from. The template path is awaited here, while the product run is launched and goes
// on after this returns.
QCoro::Task<void> VideoCreationPage::generate() {
  if (resetting_) co_return;
  if (isReadOnly()) {
    refuse(text(this, u"Read-only members can view videos but cannot start generation.", u"只读成员可以查看视频，但不能发起生成。"));
    co_return;
  }
  if (!selectedVideoModel_) {
    refuse(text(this, u"The current plan has no compatible product-video model.", u"当前套餐没有可用于商品短视频的模型。"));
    co_return;
  }
  // Tested before the brief, because a template run is valid without any analysis.
  if (productImage_ && selectedEffectTemplate_) {
    QCoro::Task<void> running = generateFromTemplate(*productImage_, *selectedVideoModel_, *selectedEffectTemplate_);
    co_await std::move(running);
    co_return;
  }
  if (!productImage_ || !briefResult_ || analyzing_) {
    refuse(text(this, u"Choose and analyze a product image first.", u"请先选择并完成商品图片分析。"));
    co_return;
  }
  // Not const: the narration check below may raise it, and the prompt, the director plan, the
  // advertising plan and the run must all use the raised value.
  int duration = durationSeconds();
  const QString locale = languageCode();
  const QStringList lines = activeSubtitleLines();
  if (lines.isEmpty()) {
    refuse(text(this, u"Add at least one subtitle line.", u"请至少填写一条字幕文案。"));
    co_return;
  }
  // The estimate is made over all active lines joined together, since they are spoken as one
  // narration. An empty result means that the copy doesn't fit at all.
  const std::optional<int> needed = suggestedNarrationDurationSeconds(lines.join(QLatin1Char('\n')), locale);
  if (!needed) {
    refuse(text(this, u"The voiceover copy is too long for 15 seconds. Shorten it and try again.",
                u"当前配音文案超过 15 秒可承载长度，请精简后再生成。"));
    co_return;
  }
  // Only ever raised, so the narration fits; the raise stays even when a later check refuses.
  if (duration < *needed) {
    parameters_["duration"] = *needed;
    duration = *needed;
  }

  ProductVideoPromptInput promptInput;
  promptInput.productName = productNameText();
  promptInput.sellingPoints = sellingPointsText();
  promptInput.brandStyle = brandStyleText();
  promptInput.direction = directionText();
  promptInput.motion = motionText();
  promptInput.durationSeconds = duration;
  promptInput.brief = briefResult_->brief;
  // Each option travels as an index plus a custom text. The custom slots are numbered 0 palette, 1
  // audience, 2 environment, 3 ad concept, and this order has to match customOptionText.
  promptInput.colorPaletteIndex = colorPaletteIndex_;
  promptInput.targetAudienceIndex = targetAudienceIndex_;
  promptInput.environmentIndex = environmentIndex_;
  promptInput.adConceptIndex = adConceptIndex_;
  promptInput.colorPaletteCustom = customOptionText(0);
  promptInput.targetAudienceCustom = customOptionText(1);
  promptInput.environmentCustom = customOptionText(2);
  promptInput.adConceptCustom = customOptionText(3);
  const QString basePrompt = buildProductVideoPrompt(promptInput);

  // These fields mirror currentDirectorInput. The keyframe signature is built from the plan made
  // here and later compared with one made from that method, so a field filled differently in one
  // place could make fresh keyframes look stale.
  ProductVideoDirectorInput director;
  director.productName = productNameText();
  director.sellingPoints = sellingPointsText();
  director.brandStyle = brandStyleText();
  director.direction = directionText();
  director.motion = motionText();
  director.durationSeconds = duration;
  director.modelFamily = selectedVideoModel_->id;
  const Json plan = buildProductVideoDirectorPlan(director);
  // The directed prompt extends the base prompt with the plan, so both must come from the same
  // duration and texts.
  const QString prompt = buildDirectedProductVideoPrompt(basePrompt, plan);

  // Must come before the advertising plan, which reads textOverlayDrafts_.
  syncOverlayDrafts();
  const VideoAdvertisingPlan advertising =
      buildVideoAdvertisingPlan(audioProfileId_, duration, locale, textOverlayDrafts_, productNameText(), lines);
  // Only an explicit "failed" refuses the run; a report without a status goes through. The failed
  // report is kept on the page along with the message.
  if (jsonTextOf(advertising.overlaySafetyReport, "status") == QLatin1String("failed")) {
    overlaySafetyReport_ = advertising.overlaySafetyReport;
    refuse(text(this, u"Advertising text did not pass the safe-area check. Adjust its position or line count.",
                u"广告文字未通过安全区检查，请调整位置或减少文字行数。"));
    co_return;
  }

  // From here on the new run owns the page. The serial is what the run later hands to
  // isCurrentRun, after every wait, to learn whether its outcome may still be shown.
  const int serial = ++requestSerial_;
  generating_ = true;
  finishing_ = false;
  // Results and reports of the previous run are dropped before the launch, so the page can't pair
  // an old video with the new prompt and plan.
  result_.reset();
  results_.clear();
  overlaySafetyReport_ = advertising.overlaySafetyReport;
  audioReport_.reset();
  advertisingPlan_ = advertising;
  videoPrompt_ = prompt;
  jobId_.reset();
  error_.reset();
  updatePage();
  // The run takes its arguments by value, so they live in its coroutine frame. Editing the image,
  // model or texts while it waits doesn't change what these arguments hold.
  launch(runGenerationWorkflow(advertising, director, plan, duration, serial, *productImage_, locale,
                               *selectedVideoModel_, prompt),
         QStringLiteral("[video]"));
}

// ---- the run ---------------------------------------------------------------------------------------

QCoro::Task<void> VideoCreationPage::runGenerationWorkflow(VideoAdvertisingPlan advertising,
                                                           ProductVideoDirectorInput directorInput, Json directorPlan,
                                                           int duration, int serial, UploadedProductImage image,
                                                           QString locale, VideoModelInfo model, QString prompt) {
  // The page can be destroyed during any co_await. QPointer turns null then, so self is tested
  // after a suspension before a member is touched again.
  QPointer<VideoCreationPage> self(this);
  // Stronger than the self test: the page must exist and this run must still be the latest.
  // Changes to the visible state depend on it.
  std::function<bool()> current = [self, serial] { return self && self->isCurrentRun(serial); };
  std::exception_ptr failure;
  try {
    // An empty result is no failure. It means that no frame model is selected, and createVideoJob
    // then starts from the product image itself.
    QCoro::Task<std::optional<video::KeyframeSet>> keyframing =
        ensureProductKeyframes(directorInput, directorPlan, serial, image, model);
    const std::optional<video::KeyframeSet> keyframes = co_await std::move(keyframing);
    if (!self) co_return;
    QCoro::Task<QString> creating = createVideoJob(image, keyframes, model, prompt);
    const QString id = co_await std::move(creating);
    if (!self) co_return;

    // The record gathers what is needed to finish this job later: the job id, the image, model,
    // parameters and prompt, and both plans. It can be built only now, because the id comes from
    // the service.
    PendingVideoGeneration record;
    record.jobId = id;
    record.image = image;
    record.modelId = model.id;
    record.parameters = parameters_;
    record.prompt = prompt;
    record.durationSeconds = duration;
    record.locale = locale;
    record.directorInput = directorInput;
    record.directorPlan = directorPlan;
    record.advertisingPlan = advertising;
    // Saved before the long wait begins, so the draft already holds the job id if the wait is cut
    // short.
    QCoro::Task<void> remembering = rememberPendingGeneration(record);
    co_await std::move(remembering);
    if (!current()) co_return;
    jobId_ = id;
    updatePage();

    QCoro::Task<bool> finishing =
        finishVideoJob(serial, id, directorPlan, duration, model.id, prompt, advertising);
    const bool applied = co_await std::move(finishing);
    // False means that the page went away or another run took over. Saving and refreshing are then
    // left to the run that owns the page.
    if (!applied || !self) co_return;
    // finishVideoJob has just cleared activeGeneration_, so this save writes the draft without the
    // pending record.
    QCoro::Task<void> saving = saveDraft();
    co_await std::move(saving);
    if (!self) co_return;
    QCoro::Task<void> refreshing = refreshHistory();
    co_await std::move(refreshing);
    co_return;
  } catch (...) {
    // Only stored here, because C++ doesn't allow co_await inside a catch handler and the clean-up
    // below has to await the draft save and the history.
    failure = std::current_exception();
  }
  // The failure of a superseded run is dropped silently; its message and flags would overwrite
  // those of the newer run.
  if (!current()) co_return;
  // Decides whether the pending record survives the error. If it does, the generate button turns
  // into the resume button; if not, the user starts again from scratch. It is asked before the
  // state below is changed.
  const bool keep = video::shouldKeepPendingAfterError(activeGeneration_.has_value(), failure);
  generating_ = false;
  finishing_ = false;
  jobId_.reset();
  // A failure in the keyframe stage leaves the status at "generating". Left so, canGenerate would
  // go on refusing and the user couldn't try again.
  if (keyframeStatus_ == QLatin1String("generating")) keyframeStatus_ = QStringLiteral("failed");
  error_ = friendlyError(failure);
  if (!keep) activeGeneration_.reset();
  updatePage();
  // Comes after the record was kept or cleared, so the draft matches what the button offers.
  QCoro::Task<void> saving = saveDraft();
  co_await std::move(saving);
  if (!self) co_return;
  QCoro::Task<void> refreshing = refreshHistory();
  co_await std::move(refreshing);
}

// Takes a created job to a finished video: wait, quality gate, optional merge, then the page
// state. It works from its arguments and returns true only when the outcome was put on the page;
// errors pass through to the caller.
QCoro::Task<bool> VideoCreationPage::finishVideoJob(int serial, QString id, Json directorPlan, int duration,
                                                   QString modelId, QString prompt, VideoAdvertisingPlan advertising) {
  QPointer<VideoCreationPage> self(this);
  // The service, clock, interval and language are read before the first suspension, because the
  // page and its config may be gone afterwards. The service and the clock must therefore outlive
  // the run.
  VideoService* service = config_.service;
  const Clock* clockSource = &clock();
  const std::chrono::milliseconds interval = config_.pollInterval;
  const bool chinese = strings(this).isChinese();
  std::function<bool()> current = [self, serial] { return self && self->isCurrentRun(serial); };
  // The wait gets the same predicate, so it can notice for itself that the run has been
  // superseded.
  QCoro::Task<VideoGenerationStatus> waiting =
      video::awaitVideoGeneration(*service, id, current, *clockSource, interval, chinese);
  const VideoGenerationStatus status = co_await std::move(waiting);
  const VideoGenerationResult first = status.results.first();
  // The gate sees the first result only, while the merge below receives the whole list.
  QCoro::Task<ProductVideoQualityReport> gating = service->runQualityGate(directorPlan, duration, modelId, prompt, first, id);
  // The report is the platform's business: whatever it says, the merge gets it unchanged.
  const ProductVideoQualityReport report = co_await std::move(gating);
  // A superseded run ends here, before a merge is requested for a video that the page no longer
  // waits for.
  if (!current()) co_return false;

  // Starts as the raw results and is replaced only by a merge. A plan without subtitles therefore
  // shows the videos as they were generated.
  QList<VideoGenerationResult> results = status.results;
  // For this JSON type empty() is true for null, [] and {}, so any of them skips the merge.
  if (!advertising.subtitles.empty()) {
    // Only changes what the button says; generating_ stays true, so a new run remains blocked.
    finishing_ = true;
    updatePage();
    const QStringList sources{id};
    QCoro::Task<VideoPostProcessResult> merging =
        service->applyAdvertisingLayer(directorPlan, sources, modelId, advertising, prompt, report, results);
    const VideoPostProcessResult post = co_await std::move(merging);
    results = post.results;
    // Tested again after the merge, as the page may have changed hands meanwhile. The audio report
    // exists only on this branch.
    if (current()) {
      audioReport_ = post.audioReport;
      updatePage();
    }
  }
  if (!current()) co_return false;

  // The merge may return an empty list, and first() must not be called on one, so result_ then
  // stays unset.
  result_ = results.isEmpty() ? std::nullopt : std::optional<VideoGenerationResult>(results.first());
  results_ = results;
  generating_ = false;
  finishing_ = false;
  jobId_.reset();
  // Clearing the record takes the button out of resume mode. No suspension lies between these
  // assignments, so the page is never seen half updated.
  activeGeneration_.reset();
  updatePage();
  co_return true;
}

// ---- keyframes -------------------------------------------------------------------------------------

namespace {

// The longest wait for a keyframe job: 15 minutes, in microseconds of the clock.
constexpr qint64 kKeyframeJobLimitMicros = 900000000LL;

// Takes a flag instead of a widget, so a coroutine can prepare the message without needing the
// page again.
QString keyframeFailure(bool chinese) {
  return chinese ? QStringLiteral("商品关键帧生成失败，请重试。")
                 : QStringLiteral("Product keyframe generation failed. Please try again.");
}

QString tooSimilarFailure(bool chinese) {
  return chinese ? QStringLiteral("首尾关键帧过于相似，自动重试后仍未达到视频运动要求。")
                 : QStringLiteral("The opening and end frames remained too similar after automatic retries.");
}

// Refusals that may pass: no response, a time-out, too many requests, a server failure.
bool mayPass(const std::optional<int>& status) { return !status || *status == 408 || *status == 429 || *status >= 500; }

}  // namespace

std::optional<ProductVideoDirectorInput> VideoCreationPage::currentDirectorInput() const {
  // The model id is part of the input, so without a video model there is nothing to describe.
  if (!selectedVideoModel_) return std::nullopt;
  ProductVideoDirectorInput input;
  input.productName = productNameText();
  input.sellingPoints = sellingPointsText();
  input.brandStyle = brandStyleText();
  input.direction = directionText();
  input.motion = motionText();
  input.durationSeconds = durationSeconds();
  input.modelFamily = selectedVideoModel_->id;
  return input;
}

// Describes the inputs that keyframes made right now would depend on. The page texts and the
// duration enter through the director plan; the frame model, image, video model and parameters
// enter directly. ensureProductKeyframes builds its signature from the same parts, which makes the
// two comparable.
std::optional<QString> VideoCreationPage::currentKeyframeSignature() const {
  if (!productImage_ || !selectedFrameModel_ || !selectedVideoModel_) return std::nullopt;
  const std::optional<ProductVideoDirectorInput> input = currentDirectorInput();
  if (!input) return std::nullopt;
  return video::buildKeyframeSignature(buildProductVideoDirectorPlan(*input), *selectedFrameModel_, *productImage_,
                                       *selectedVideoModel_, parameters_);
}

// Tells whether the shown keyframes still belong to the current inputs. With no keyframes there is
// nothing to be stale.
bool VideoCreationPage::keyframesStale() const {
  if (!firstKeyframe_ && !lastKeyframe_) return false;
  const std::optional<QString> current = currentKeyframeSignature();
  // If no signature can be built, say because the image was removed, the frames count as stale. So
  // do frames that have no stored signature, since an empty optional differs from a filled one.
  return !current || current != keyframeSignature_;
}

// ---- the effect-template path ----------------------------------------------------------------------

QCoro::Task<void> VideoCreationPage::generateFromTemplate(UploadedProductImage image, VideoModelInfo model,
                                                          VideoEffectTemplate effect) {
  // The short path: one job and one wait, with no keyframes, director plan, quality gate or merge.
  // It writes no pending record either.
  QPointer<VideoCreationPage> self(this);
  const int serial = ++requestSerial_;
  generating_ = true;
  error_.reset();
  result_.reset();
  results_.clear();
  // The prompt, plan and reports belong to the product path. With all four unset, the result card
  // leaves out its production details.
  videoPrompt_.reset();
  advertisingPlan_.reset();
  overlaySafetyReport_.reset();
  audioReport_.reset();
  updatePage();
  VideoService* service = config_.service;
  const Clock* clockSource = &clock();
  const std::chrono::milliseconds interval = config_.pollInterval;
  const bool chinese = strings(this).isChinese();
  std::function<bool()> current = [self, serial] { return self && self->isCurrentRun(serial); };
  std::exception_ptr failure;
  try {
    // A template may come without a prompt; the job is then created with an empty one.
    const QString templatePrompt = effectPrompt_ ? effectPrompt_->trimmed() : QString();
    std::optional<Json> params;
    // The audio switch is sent only to models that support it. It goes into a copy, because
    // parameters_ also feeds the keyframe signature. For other models params stays empty and
    // createVideoJob falls back to parameters_.
    if (model.supportsAudioGeneration) {
      Json copy = parameters_;
      copy["generate_audio"] = generateAudio_;
      params = copy;
    }
    QStringList lines;
    // Blank lines are left out and the rest trimmed: " Sale ", "" and "New" are sent as "Sale" and
    // "New".
    for (const QString& line : effectTextLines_) {
      const QString trimmed = line.trimmed();
      if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    const std::optional<video::KeyframeSet> noKeyframes;
    const std::optional<QString> templateId = effect.id;
    QCoro::Task<QString> creating = createVideoJob(image, noKeyframes, model, templatePrompt, params, templateId, lines);
    const QString id = co_await std::move(creating);
    // A run superseded while the job was being created doesn't start waiting for it.
    if (current()) {
      jobId_ = id;
      updatePage();
      QCoro::Task<VideoGenerationStatus> waiting =
          video::awaitVideoGeneration(*service, id, current, *clockSource, interval, chinese);
      const VideoGenerationStatus status = co_await std::move(waiting);
      if (current()) {
        results_ = status.results;
        result_ = status.results.isEmpty() ? std::nullopt : std::optional<VideoGenerationResult>(status.results.first());
      }
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (!current()) co_return;
  // Success and failure share this ending: the run is closed and the history refreshed in both
  // cases, and only the message differs.
  if (failure) error_ = friendlyError(failure);
  generating_ = false;
  jobId_.reset();
  updatePage();
  QCoro::Task<void> refreshing = refreshHistory();
  co_await std::move(refreshing);
}

// ---- the keyframe stage ----------------------------------------------------------------------------

QCoro::Task<std::optional<video::KeyframeSet>> VideoCreationPage::ensureProductKeyframes(
    ProductVideoDirectorInput input, Json plan, int serial, UploadedProductImage image, VideoModelInfo model,
    bool force) {
  // An empty set lets the run go on without keyframes; the product image then serves as the start
  // frame.
  if (!selectedFrameModel_) co_return std::nullopt;
  const video::ImageModelInfo frameModel = *selectedFrameModel_;
  const bool chinese = strings(this).isChinese();
  // Taken from the inputs before any waiting and stored only with the finished frames. If the user
  // edits something meanwhile, the stored signature no longer matches and the frames show as
  // stale.
  const QString signature = video::buildKeyframeSignature(plan, frameModel, image, model, parameters_);
  // Models without an end slot need no last frame, so its job, the comparison and the retries are
  // skipped for them.
  const bool endSlot = model.supportsEndFrame();
  // Reuse needs an equal signature, a first frame and, where the model takes one, a last frame. A
  // forced run skips this test.
  if (!force && keyframeSignature_ == signature && firstKeyframe_ && (!endSlot || lastKeyframe_)) {
    // Keyframes are paid jobs: the ones made from these very inputs serve again.
    video::KeyframeSet reused{firstKeyframe_, lastKeyframe_};
    co_return reused;
  }
  QPointer<VideoCreationPage> self(this);
  if (isCurrentRun(serial)) {
    keyframeStatus_ = QStringLiteral("generating");
    // A forced run clears the old frames at once, so a failure can't leave them standing as the
    // result. An unforced one leaves them shown until the new set replaces them.
    if (force) {
      firstKeyframe_.reset();
      lastKeyframe_.reset();
      keyframeSignature_.reset();
    }
    updatePage();
  }
  // Read before the first suspension, like in the other coroutines, because config_ belongs to the
  // page.
  VideoService* service = config_.service;
  const Clock* clockSource = &clock();
  const QString size = video::productFrameOutputPreset(parameters_);

  const QString firstRole = QStringLiteral("first");
  const QString firstPrompt = buildProductKeyframePrompt(plan, input, firstRole);
  // The request id joins the role and the time in microseconds, so separate tries carry different
  // ids. For end frames the attempt is added: the second try starts with "mobile-frame-last-1-".
  const QString firstRequest = QStringLiteral("mobile-frame-first-") + QString::number(clockSource->microsecondsSinceEpoch());
  QCoro::Task<QString> creatingFirst =
      service->createKeyframeGeneration(frameModel, size, firstPrompt, image.key, firstRequest, firstRole);
  const QString firstJob = co_await std::move(creatingFirst);
  if (!self) co_return std::nullopt;
  // The first frame is awaited before the end frame is ordered, because each candidate is compared
  // with its storage key.
  QCoro::Task<ProductKeyframe> waitingFirst = awaitKeyframe(firstJob, firstRole, serial, chinese);
  const ProductKeyframe first = co_await std::move(waitingFirst);
  if (!self) co_return std::nullopt;

  std::optional<ProductKeyframe> last;
  if (endSlot) {
    const QString lastRole = QStringLiteral("last");
    bool accepted = false;
    // Up to three end frames are made, attempts 0, 1 and 2, and the loop stops at the first
    // accepted one. The attempt number goes into the prompt builder, so a retry can ask for
    // something different.
    for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
      const QString prompt = buildProductKeyframePrompt(plan, input, lastRole, attempt);
      const QString request = QStringLiteral("mobile-frame-last-%1-").arg(attempt) +
                              QString::number(clockSource->microsecondsSinceEpoch());
      QCoro::Task<QString> creating = service->createKeyframeGeneration(frameModel, size, prompt, image.key, request, lastRole);
      const QString job = co_await std::move(creating);
      if (!self) co_return std::nullopt;
      QCoro::Task<ProductKeyframe> waiting = awaitKeyframe(job, lastRole, serial, chinese);
      const ProductKeyframe candidate = co_await std::move(waiting);
      if (!self) co_return std::nullopt;
      bool tooSimilar = false;
      // This try covers the comparison alone. Errors from creating or awaiting a frame still leave
      // the method and fail the run.
      try {
        QCoro::Task<KeyframeComparison> comparing = service->compareKeyframes(first.storageKey, candidate.storageKey);
        const KeyframeComparison comparison = co_await std::move(comparing);
        tooSimilar = comparison.tooSimilar;
      } catch (const std::exception&) {
        // A comparison that could not be made accepts the frame.
        tooSimilar = false;
      }
      if (!self) co_return std::nullopt;
      if (!tooSimilar) {
        last = candidate;
        accepted = true;
      }
    }
    // Thrown before anything is stored, so a first frame without a fitting partner never reaches
    // the page.
    if (!accepted) throw ApiRequestException(tooSimilarFailure(chinese));
  }

  // Both frames, the signature and the status change together, with no suspension between them;
  // reuse and the stale check rely on their belonging together.
  if (isCurrentRun(serial)) {
    firstKeyframe_ = first;
    lastKeyframe_ = last;
    keyframeSignature_ = signature;
    keyframeStatus_ = QStringLiteral("ready");
    updatePage();
  }
  // Returned even when the run is no longer current. The caller decides whether to go on.
  video::KeyframeSet made{first, last};
  co_return made;
}

QCoro::Task<ProductKeyframe> VideoCreationPage::awaitKeyframe(QString jobId, QString role, int serial, bool chinese) {
  // Polls one keyframe job until it yields a usable frame. Every other ending throws: a failed
  // job, the time limit, a lasting refusal or a superseded run. The exception of a superseded run
  // is harmless, as the callers drop failures once they aren't current.
  QPointer<VideoCreationPage> self(this);
  VideoService* service = config_.service;
  const Clock* clockSource = &clock();
  const std::chrono::milliseconds interval = config_.pollInterval;
  QString message = keyframeFailure(chinese);
  const qint64 start = clockSource->microsecondsSinceEpoch();
  while (self && self->isCurrentRun(serial)) {
    // Sleeps before the first request too, since a job just created is unlikely to be done. The
    // run is checked again afterwards.
    co_await QCoro::sleepFor(interval);
    if (!self || !self->isCurrentRun(serial)) break;
    // Stays empty when a request fault is tolerated; the status tests are then skipped, but the
    // time limit still applies.
    std::optional<VideoGenerationStatus> status;
    std::exception_ptr failure;
    try {
      QCoro::Task<VideoGenerationStatus> loading = service->loadKeyframeGeneration(jobId);
      status = co_await std::move(loading);
    } catch (const ApiRequestException& error) {
      // A paid job still runs on the server: a passing fault is waited out, not abandoned.
      if (!mayPass(error.statusCode())) failure = std::current_exception();
    } catch (const std::exception&) {
      // Waited out as well.
    }
    // Reached with a failure only for a lasting refusal, such as a 404. A 503, a 429 or an error
    // without a status code leaves failure empty, and the loop asks again.
    if (failure) std::rethrow_exception(failure);
    if (status) {
      // Success alone isn't enough: the first result needs a storage key, because the comparison
      // and the video job refer to the frame by it. Without one, polling goes on until the limit.
      if (status->status == QLatin1String("succeeded") && !status->results.isEmpty() &&
          status->results.first().storageKey && !status->results.first().storageKey->isEmpty()) {
        co_return ProductKeyframe::fromResult(status->results.first(), role);
      }
      if (status->status == QLatin1String("failed")) {
        // The server's own reason replaces the general message when there is one.
        if (status->error && !status->error->isEmpty()) message = *status->error;
        break;
      }
    }
    // 900,000,000 microseconds are 900 seconds. The test comes after a poll, so the wait can
    // exceed the limit by up to about one interval and one request.
    if (clockSource->microsecondsSinceEpoch() - start > kKeyframeJobLimitMicros) break;
  }
  throw ApiRequestException(message);
}

// Makes new keyframes on request, without a video. It shows its progress through keyframeStatus_
// and its errors through keyframeError_, so generating_ stays untouched.
QCoro::Task<void> VideoCreationPage::generateProductKeyframesManually() {
  if (!productImage_ || !selectedVideoModel_) co_return;
  if (!selectedFrameModel_) {
    keyframeError_ = text(this, u"No compatible keyframe model is available for this plan.", u"当前套餐没有可用的关键帧模型。");
    updatePage();
    co_return;
  }
  // Takes the page over just as a video run does; the keyframe stage checks this serial before it
  // stores its frames.
  const int serial = ++requestSerial_;
  keyframeError_.reset();
  error_.reset();
  updatePage();
  // Safe to dereference: the input is empty only without a video model, which was ruled out above,
  // and nothing has suspended since.
  const ProductVideoDirectorInput input = *currentDirectorInput();
  const Json plan = buildProductVideoDirectorPlan(input);
  const UploadedProductImage image = *productImage_;
  const VideoModelInfo model = *selectedVideoModel_;
  QPointer<VideoCreationPage> self(this);
  std::exception_ptr failure;
  try {
    // The last argument forces new frames even if the inputs are unchanged. The returned set isn't
    // needed, because the stage stores the frames on the page itself.
    QCoro::Task<std::optional<video::KeyframeSet>> making = ensureProductKeyframes(input, plan, serial, image, model, true);
    co_await std::move(making);
    if (!self) co_return;
    scheduleDraftSave();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The order matters: self must be known to exist before isCurrentRun is called on the page.
  if (!failure || !self || !isCurrentRun(serial)) co_return;
  keyframeStatus_ = QStringLiteral("failed");
  keyframeError_ = friendlyError(failure);
  updatePage();
}

QCoro::Task<QString> VideoCreationPage::createVideoJob(UploadedProductImage image,
                                                       std::optional<video::KeyframeSet> keyframes,
                                                       VideoModelInfo model, QString prompt,
                                                       std::optional<Json> parameters,
                                                       std::optional<QString> templateId, QStringList templateText) {
  VideoService* service = config_.service;
  // Only the template path passes its own parameters; the product path uses the page's.
  const Json params = parameters ? *parameters : parameters_;
  // Without a first keyframe the product image is the start frame. The end key stays unset unless
  // a last keyframe exists.
  const QString startKey = keyframes && keyframes->first ? keyframes->first->storageKey : image.key;
  std::optional<QString> endKey;
  if (keyframes && keyframes->last) endKey = keyframes->last->storageKey;
  const QString requestId = video::videoRequestId(clock());
  QCoro::Task<QString> creating =
      service->createGeneration(model, params, startKey, endKey, prompt, requestId, templateId, templateText);
  // No member is touched after this wait, so no page check is needed here; the callers make it.
  const QString id = co_await std::move(creating);
  // The task notifications have no controller in this app: nothing more to tell.
  co_return id;
}

QCoro::Task<void> VideoCreationPage::rememberPendingGeneration(PendingVideoGeneration record) {
  // The record is set first, so that the draft save which follows can include it.
  activeGeneration_ = record;
  updatePage();
  QCoro::Task<void> saving = saveDraft();
  co_await std::move(saving);
}

// ---- the generate button ---------------------------------------------------------------------------

QString VideoCreationPage::generateLabel() const {
  // Resuming is offered when a record is pending, no run is active and the member may generate.
  const bool resumeMode = activeGeneration_.has_value() && !generating_ && !isReadOnly();
  // Tested first, because generating_ is still true during the merge and would otherwise win with
  // the general text.
  if (finishing_) return text(this, u"Adding subtitles and finishing the video...", u"正在添加字幕并制作成片...");
  // Both conditions are needed: during a manual keyframe run this button keeps its normal label.
  if (generating_ && keyframeStatus_ == QLatin1String("generating")) {
    return text(this, u"Creating and validating keyframes...", u"正在制作并校验关键帧...");
  }
  if (generating_) return text(this, u"Generating video...", u"正在生成视频...");
  if (resumeMode) return text(this, u"Resume video production", u"继续完成视频");
  return text(this, u"Generate video", u"生成视频");
}

void VideoCreationPage::updateGenerateRow(QWidget* row) {
  // Refreshes the text and the enabled state of the existing button, found by its object name. The
  // icon, the spinner and the click handler are fixed in buildGenerateButton, so a switch between
  // running, resuming and generating needs a newly built button.
  if (auto* button = row->findChild<QPushButton*>(QStringLiteral("video-creation-generate"))) {
    const bool resumeMode = activeGeneration_.has_value() && !generating_ && !isReadOnly();
    const QString label = generateLabel();
    if (button->text() != label) button->setText(label);
    // Resuming doesn't depend on canGenerate, because the pending record carries its own image,
    // model and prompt.
    button->setEnabled(resumeMode || canGenerate());
  }
}

QWidget* VideoCreationPage::buildGenerateButton() {
  const bool resumeMode = activeGeneration_.has_value() && !generating_ && !isReadOnly();
  auto* button = new QPushButton(generateLabel());
  button->setObjectName(QStringLiteral("video-creation-generate"));
  setButtonVariant(button, ButtonVariant::filled);
  button->setMinimumHeight(44);
  if (generating_) {
    // The layout sits on the button itself, and the stretch holds the spinner at the left edge
    // beside the label.
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(14, 0, 14, 0);
    auto* spinner = new ProgressSpinner(16, button);
    spinner->setObjectName(QStringLiteral("video-creation-generate-spinner"));
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    row->addStretch(1);
  } else {
    button->setIcon(AppIcon::icon(resumeMode ? kPlayGlyph : kSparklesGlyph));
  }
  button->setEnabled(resumeMode || canGenerate());
  // resumeMode is captured as it was when the button was built, so a click does what the label and
  // icon promised. canGenerate is asked again on the click, as the page may have changed since.
  connect(button, &QPushButton::clicked, this, [this, resumeMode] {
    if (resumeMode) {
      launch(resumePendingGeneration(), QStringLiteral("[video]"));
    } else if (canGenerate()) {
      launch(generate(), QStringLiteral("[video]"));
    }
  });
  return button;
}

// ---- result cards ----------------------------------------------------------------------------------

QList<VideoGenerationResult> VideoCreationPage::shownResults() const {
  // The full list wins over the single result; result_ counts only when the list is empty.
  if (!results_.isEmpty()) return results_;
  if (result_) return {*result_};
  return {};
}

bool VideoCreationPage::anyResultVisible() const {
  // A reported result is hidden, so a list in which every result was reported counts as nothing to
  // show.
  for (const VideoGenerationResult& shown : shownResults()) {
    if (!isContentReported(this, video::videoReportTarget(shown))) return true;
  }
  return false;
}

QWidget* VideoCreationPage::buildResultCard(const VideoGenerationResult& result, int index, bool desktop) {
  // A reported result gives an empty widget instead of null, so the caller can place it like any
  // other card.
  if (isContentReported(this, video::videoReportTarget(result))) return new QWidget;
  const DrevikAppTheme& theme = themeOf(this);
  // The first card has no number, the second is "video-creation-result-1". The name is also the
  // style selector below: QLabel derives from QFrame, so a plain QFrame rule would tint every
  // label in the card as well.
  const QString name = index == 0 ? QStringLiteral("video-creation-result")
                                  : QStringLiteral("video-creation-result-%1").arg(index);
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  if (desktop) {
    setThemeSurface(frame, ThemeSurface::card);
  } else {
    setThemedStyleSheet(frame, [name](const DrevikAppTheme& t) {
      // Themes without a valid container colour fall back to the primary one.
      const QColor tint = t.colors.primaryContainer.isValid() ? t.colors.primaryContainer : t.colors.primary;
      return QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }").arg(name, tint.name(QColor::HexArgb));
    });
  }
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(iconLabel(kVideoGlyph, &ColorRoles::primary, 20));
  header->addWidget(styledLabel(text(this, u"Video ready", u"视频已完成"), theme.text.titleSmall, &ColorRoles::onSurface,
                                QStringLiteral("video-creation-result-title")),
                    1);
  column->addLayout(header);

  // The details come from the page and not from this result, so several cards show the same ones.
  // With nothing to tell, the section is left out.
  if (videoPrompt_ || advertisingPlan_ || overlaySafetyReport_ || audioReport_) column->addWidget(buildProductionDetails());

  auto* controls = new QWidget;
  controls->setObjectName(QStringLiteral("video-creation-result-actions"));
  auto* flow = new FlowLayout(controls, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  // The handlers capture a copy of the result, so the card doesn't depend on the list it was built
  // from.
  flow->addWidget(new ContentReportButton([result] { return video::videoReportTarget(result); }));
  auto* preview = new QPushButton(AppIcon::icon(kPlayGlyph), text(this, u"Preview", u"预览"));
  preview->setObjectName(QStringLiteral("video-creation-result-preview"));
  setButtonVariant(preview, ButtonVariant::filled);
  connect(preview, &QPushButton::clicked, this, [this, result] { openPreview(result); });
  flow->addWidget(preview);
  // The way back to the settings is needed only where they can be hidden: on the desktop layout,
  // while collapsed.
  if (desktop && settingsCollapsed_) {
    auto* show = new QPushButton(AppIcon::icon(kSettingsGlyph), text(this, u"Show video settings", u"展开视频设置"));
    show->setObjectName(QStringLiteral("video-creation-result-show-settings"));
    setButtonVariant(show, ButtonVariant::outlined);
    connect(show, &QPushButton::clicked, this, [this] {
      settingsCollapsed_ = false;
      updatePage();
    });
    flow->addWidget(show);
  }
  if (desktop) {
    auto* again = new QPushButton(AppIcon::icon(kRegenerateGlyph), text(this, u"Regenerate", u"重新生成"));
    again->setObjectName(QStringLiteral("video-creation-result-regenerate"));
    setButtonVariant(again, ButtonVariant::outlined);
    // While a job is pending, a new run would replace its record, so regenerating waits until it
    // is resumed or cleared. The click handler checks the same again.
    again->setEnabled(canGenerate() && !activeGeneration_);
    connect(again, &QPushButton::clicked, this, [this] {
      if (canGenerate() && !activeGeneration_) launch(generate(), QStringLiteral("[video]"));
    });
    flow->addWidget(again);
  }
  // Results without a download address get no button, so the address is known to exist when it is
  // copied for the handler.
  if (result.downloadUrl) {
    auto* download = new QPushButton(AppIcon::icon(kDownloadGlyph), text(this, u"Download", u"下载"));
    download->setObjectName(QStringLiteral("video-creation-result-download"));
    setButtonVariant(download, ButtonVariant::outlined);
    const QString address = *result.downloadUrl;
    connect(download, &QPushButton::clicked, this, [this, address] { video::openExternalUrl(*urlLauncher_, address); });
    flow->addWidget(download);
  }
  column->addWidget(controls);
  return frame;
}

// Builds a heading that shows or hides body and remembers its state in openSections_ under name. A
// rebuilt page therefore reopens the same sections. The name has to be unique among the sections,
// since equal names share one state. The box takes ownership of body.
QWidget* VideoCreationPage::buildExpandable(const QString& name, const QString& title,
                                            const std::optional<QString>& summary, char32_t glyph, QWidget* body) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const bool open = openSections_.contains(name);
  auto* toggle = new QToolButton;
  toggle->setObjectName(name + QStringLiteral("-toggle"));
  toggle->setText(title);
  toggle->setIcon(AppIcon::icon(glyph));
  toggle->setCheckable(true);
  // Set before the signal is connected, so restoring the state doesn't run the handler.
  toggle->setChecked(open);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A heading in the text colour: the tool button's own grey reads as disabled. Open, it keeps
  // the card behind it: a checked button's filled look would sink the heading's text into it.
  setThemedStyleSheet(toggle, [](const DrevikAppTheme& t) {
    return QStringLiteral("QToolButton { color: %1; font-weight: 600; }\n"
                          "QToolButton:checked, QToolButton:checked:hover, QToolButton:checked:pressed "
                          "{ background: transparent; border-color: transparent; }")
        .arg(t.colors.onSurface.name());
  });
  column->addWidget(toggle);
  if (summary) {
    auto* line = styledLabel(*summary, theme.text.bodySmall, kMutedRole,
                             name + QStringLiteral("-summary"));
    column->addWidget(line);
  }
  // The parent comes first: a widget made visible without a parent would open as a window of its
  // own.
  body->setParent(box);
  body->setVisible(open);
  column->addWidget(body);
  // With body as the context, the connection ends when body is destroyed, so the handler never
  // runs on a deleted widget.
  connect(toggle, &QToolButton::toggled, body, [this, name, body](bool opened) {
    if (opened) {
      openSections_.insert(name);
    } else {
      openSections_.remove(name);
    }
    body->setVisible(opened);
  });
  return box;
}

// Shows a report as selectable, indented text inside an expandable section, and names the text
// label after the section with "-json" added.
QWidget* VideoCreationPage::buildJsonReport(char32_t glyph, const Json& report, const QString& title,
                                            const std::optional<QString>& summary, const QString& name) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* body = new QLabel(indentedJson(report));
  body->setObjectName(name + QStringLiteral("-json"));
  // A label guesses the format by default; plain text keeps report values that look like markup
  // from being rendered.
  body->setTextFormat(Qt::PlainText);
  body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  body->setWordWrap(true);
  body->setFont(theme.text.bodySmall.font());
  body->setAttribute(Qt::WA_StyledBackground);
  body->setStyleSheet(QString());
  setThemedStyleSheet(body, [](const DrevikAppTheme& t) {
    return QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 8px; }")
        .arg(t.colors.surfaceContainerHighest.name(QColor::HexArgb));
  });
  return buildExpandable(name, title, summary, glyph, body);
}

// Collects whatever the run left behind, each part in its own section, inside one outer section. A
// part is skipped when its data is missing, so an unmerged video has no audio report here.
QWidget* VideoCreationPage::buildProductionDetails() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(8, 0, 0, 0);
  column->setSpacing(8);
  if (overlaySafetyReport_) {
    // Anything but "passed" reads as failed in the summary, including a report without a status.
    const bool passed = jsonTextOf(*overlaySafetyReport_, "status") == QLatin1String("passed");
    column->addWidget(buildJsonReport(kShieldGlyph, *overlaySafetyReport_,
                                      text(this, u"Overlay safety report", u"文字安全区报告"),
                                      passed ? text(this, u"Passed", u"通过") : text(this, u"Failed", u"未通过"),
                                      QStringLiteral("video-creation-safety-report")));
  }
  if (audioReport_) {
    column->addWidget(buildJsonReport(kAudioGlyph, *audioReport_, text(this, u"Audio report", u"音频处理报告"),
                                      std::nullopt, QStringLiteral("video-creation-audio-report")));
  }
  // The array test protects the loop below, which treats every element as a cue.
  if (advertisingPlan_ && advertisingPlan_->subtitles.is_array() && !advertisingPlan_->subtitles.empty()) {
    auto* rows = new QWidget;
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(8, 0, 0, 0);
    rowColumn->setSpacing(4);
    // Numbers the rows from 0 for their object names, such as "video-creation-cue-0-text".
    int at = 0;
    for (const Json& cue : advertisingPlan_->subtitles) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("video-creation-cue-%1").arg(at));
      auto* rowLayout = new QVBoxLayout(row);
      rowLayout->setContentsMargins(0, 2, 0, 2);
      rowLayout->setSpacing(0);
      rowLayout->addWidget(styledLabel(jsonTextOf(cue, "text"), theme.text.bodyMedium, &ColorRoles::onSurface,
                                       QStringLiteral("video-creation-cue-%1-text").arg(at)));
      auto* range = styledLabel(video::cueRangeLabel(cue), theme.text.bodySmall, kMutedRole,
                                QStringLiteral("video-creation-cue-%1-range").arg(at));
      // Ignored makes the layout disregard the label's preferred width, so a long range can't
      // widen the card.
      range->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      rowLayout->addWidget(range);
      rowColumn->addWidget(row);
      ++at;
    }
    column->addWidget(buildExpandable(QStringLiteral("video-creation-timeline"),
                                      text(this, u"Subtitle and advertising timeline", u"字幕与广告时间轴"), std::nullopt,
                                      kFileGlyph, rows));
  }
  // A prompt of blanks only is treated like a missing one.
  if (videoPrompt_ && !videoPrompt_->trimmed().isEmpty()) {
    auto* prompt = new QLabel(*videoPrompt_);
    prompt->setObjectName(QStringLiteral("video-creation-prompt-text"));
    // The prompt contains text typed by the user, which must appear as written and not be read as
    // rich text.
    prompt->setTextFormat(Qt::PlainText);
    prompt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    prompt->setWordWrap(true);
    prompt->setFont(theme.text.bodySmall.font());
    prompt->setAttribute(Qt::WA_StyledBackground);
    prompt->setStyleSheet(QString());
  setThemedStyleSheet(prompt, [](const DrevikAppTheme& t) {
    return QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 8px; }")
        .arg(t.colors.surfaceContainerHighest.name(QColor::HexArgb));
  });
    column->addWidget(buildExpandable(QStringLiteral("video-creation-prompt-preview"), text(this, u"Full prompt", u"完整提示词"),
                                      std::nullopt, kInfoGlyph, prompt));
  }
  // The outer section has its own remembered state, so closing it hides the inner ones without
  // closing them.
  return buildExpandable(QStringLiteral("video-creation-production-details"),
                         text(this, u"Production details", u"制作详情"), std::nullopt, kCheckGlyph, content);
}

}  // namespace vorlix
