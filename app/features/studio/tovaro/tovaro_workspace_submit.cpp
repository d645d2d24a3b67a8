// Starting a generation: the job request, its refusals, the priced confirmation and the guarded
// submission that puts the new job first.
#include <QPointer>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/theme/app_toast.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_transitions.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace vorlix {

namespace {

const QString kSubmitTag = QStringLiteral("[tovaro:submit]");

// Turns an id of any JSON type into text, so ids can serve as map keys or be compared with job
// ids: the number 12 and the string "12" both give 12. Other types fall back to their encoded
// JSON.
QString idText(const Json& id) {
  if (id.is_number_integer()) return QString::number(id.get<qint64>());
  return id.is_string() ? jsonToQString(id) : encodeJson(id);
}

// A key whose value is null still counts as present. Anything that is not an object gives false,
// so callers need not check the type first.
bool has(const Json& map, const char* key) { return map.is_object() && map.contains(key); }

// An empty string is a valid result here; only a non-string gives nullopt. The model choice in
// submit depends on that difference.
std::optional<QString> textOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

// A number as the server sent it: integers without a fraction, others in their shortest form.
QString rawNumber(const Json& value) {
  // Integers are tested first because is_number is also true for them. With 15 significant digits
  // a double such as 0.1 prints as 0.1, without binary rounding noise.
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number()) return QString::number(value.get<double>(), 'g', 15);
  if (value.is_string()) return jsonToQString(value);
  return value.is_null() ? QStringLiteral("null") : encodeJson(value);
}

QHash<qint64, Json> asHash(const QMap<qint64, Json>& map) {
  QHash<qint64, Json> out;
  for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key(), it.value());
  return out;
}

Json overridesJson(const QMap<QString, Json>& overrides) {
  Json out = Json::object();
  for (auto it = overrides.begin(); it != overrides.end(); ++it) out[it.key().toStdString()] = it.value();
  return out;
}

}  // namespace

// Looks the chosen id up among the current tracks on each call. If no track has that id the result
// is nullopt, and submit then sends an export without audioJobId, which keeps the original audio.
std::optional<TovaroJob> TovaroWorkspacePageState::audioTrack() const {
  for (const TovaroJob& job : audioTracks()) {
    if (job.id == audioJobId) return job;
  }
  return std::nullopt;
}

// Covers just the shots picked for export. The page's overrides, the junctions stored in the draft
// and the transition videos all go into the same helper.
Json TovaroWorkspacePageState::exportJunctions() const {
  return tovaroExportJunctions(shots(), exportShotIds, overridesJson(junctionOverrides),
                               tovaroRows(tovaro::field(draft, "junctions")), asHash(transitionVideoShots()));
}

// Takes the same inputs as exportJunctions but ignores the export selection: each shot with an
// integer id is included, and a shot without one is left out of the set.
Json TovaroWorkspacePageState::workflowJunctions() const {
  QSet<qint64> all;
  for (const Json& shot : shots()) {
    if (const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"))) all.insert(*id);
  }
  return tovaroExportJunctions(shots(), all, overridesJson(junctionOverrides),
                               tovaroRows(tovaro::field(draft, "junctions")), asHash(transitionVideoShots()));
}

// Builds the optional price paragraph of the confirmation. The result is either empty or ends in a
// blank line, so submitBody can append it without adding a separator.
QString TovaroWorkspacePageState::price(const QString& kind, const QString& model) const {
  const TovaroStrings texts(strings());
  // Story jobs run on chat models, so their prices are listed under "chat"; the other kinds use
  // their own name as the key.
  const QString modelKind = kind == u"story" ? QStringLiteral("chat") : kind;
  Json pricing = Json::object();
  for (const TovaroModel& candidate : session.models.value(modelKind)) {
    if (candidate.name == model) {
      // The pricing is copied because the list returned by value() is a temporary that is gone
      // once the loop ends, while the rate below refers into this object.
      pricing = candidate.pricing;
      break;
    }
  }
  const bool video = kind == u"video";
  const Json& rate = tovaro::field(pricing, video ? "per_second_usd" : "per_image_usd");
  if (rate.is_number() && rate.get<double>() > 0) {
    const Json& perUsd = tovaro::field(session.credits, "perUsd");
    // Converts the dollar rate into credits: 0.05 per image at 100 credits per dollar shows as
    // 5.00. Without a numeric perUsd the factor is 0, so the figure shows as 0.00.
    const double amount = rate.get<double>() * (perUsd.is_number() ? perUsd.get<double>() : 0.0);
    const QString figure = QString::number(amount, 'f', 2);
    const QString unit = video ? texts.tovaroText(u"秒", u"second") : texts.tovaroText(u"张", u"image");
    return texts.tovaroText(QStringLiteral("目录基准价：%1 积分/%2；最终费用可能因套餐及参数变化。").arg(figure, unit),
                            QStringLiteral("Catalog rate: %1 credits/%2; the plan and settings may affect the final price.")
                                .arg(figure, unit)) +
           QStringLiteral("\n\n");
  }
  // Token prices are shown in dollars as received, with no conversion to credits. An empty pricing
  // object means the model was not found or has no prices, and then no line is shown.
  if (kind == u"story" && pricing.is_object() && !pricing.empty()) {
    const QString input = rawNumber(tovaro::field(pricing, "input_per_1m_tokens_usd"));
    const QString output = rawNumber(tovaro::field(pricing, "output_per_1m_tokens_usd"));
    return texts.tovaroText(QStringLiteral("每百万 token 输入/输出：US$%1 / US$%2。").arg(input, output),
                            QStringLiteral("Input/output per million tokens: US$%1 / US$%2.").arg(input, output)) +
           QStringLiteral("\n\n");
  }
  return {};
}

// Audio and export return their own text early, without model or price lines. The other kinds
// collect paragraphs in parts, then add the price and the general cost note. It reads the finished
// request as well as extra, so the text describes what will be sent.
QString TovaroWorkspacePageState::submitBody(const QString& kind, const Json& request, const Json& extra,
                                             const QString& model) const {
  const TovaroStrings texts(strings());
  const bool chinese = texts.isChinese();
  if (kind == u"audio") {
    return texts.tovaroText(u"将按填写的文案生成独立配音，确认后按实际用量计费。生成后可试听；结果不明时请先核对用量，勿重复提交。",
                            u"Generate speech from the entered text, billed by actual usage after confirmation. "
                            u"Preview the result; check usage before retrying an uncertain request.") +
           QStringLiteral("\n\n") + texts.tovaroGenerationCost();
  }
  // Must come before the general export case: burning captions into an existing video does not use
  // the shot selection that the general text counts.
  if (kind == u"export" && has(extra, "sourceJobId")) {
    return texts.tovaroText(u"将校对后的字幕烧录到所选成片，保留原音轨。",
                            u"Burn the reviewed captions into this video, keeping its original audio.");
  }
  if (kind == u"export") {
    const qsizetype n = exportShotIds.size();
    // Read from the request and not from audioTrack(), so the wording matches the audio that was
    // actually put into the job.
    const bool track = has(request, "audioJobId");
    if (chinese) {
      const QString audio = !track ? QStringLiteral("保留原音轨") : audioMix ? QStringLiteral("混合独立配音与 35% 原声")
                                                                             : QStringLiteral("使用独立配音替换原声");
      QString body = QStringLiteral("将按分镜顺序导出所选的 ") + QString::number(n) + QStringLiteral(" 个视频，") + audio +
                     QStringLiteral("。");
      if (autoSubtitles) body += QStringLiteral("自动识别对白并嵌入字幕，语音识别按实际用量计费；关闭页面后仍会继续。");
      return body;
    }
    const QString audio = !track ? QStringLiteral("keeping original audio")
                          : audioMix ? QStringLiteral("mixing speech with 35% original audio")
                                     : QStringLiteral("replacing original audio with speech");
    QString body = QStringLiteral("Export ") + QString::number(n) + QStringLiteral(" selected ") +
                   (n == 1 ? QStringLiteral("video") : QStringLiteral("videos")) + QStringLiteral(" in shot order, ") +
                   audio + QStringLiteral(".");
    if (autoSubtitles) {
      body += QStringLiteral(" Dialogue is transcribed and burned in automatically. ASR is billed by actual usage; "
                             "processing continues after closing this page.");
    }
    return body;
  }
  const Json& workflow = tovaro::field(extra, "workflow");
  // An empty workflow object counts as no workflow. submit applies the same test before it checks
  // cleared shots.
  const bool withWorkflow = workflow.is_object() && !workflow.empty();
  QStringList parts;
  if (kind == u"image" || withWorkflow) {
    parts << texts.tovaroText(u"人物身份和所选视觉风格将贯穿全部镜头。缺少的角色定妆图和场景参考图会计入图片费用；重新生成参考图会使关联分镜图和视频失效。\n"
                              u"分步制作会在分镜图和视频完成后分别等待确认。",
                              u"Cast identities and the selected visual style are locked across shots. Missing character "
                              u"and location references incur image charges; new references invalidate related shots "
                              u"and videos. Production pauses for image review and again for video review.");
  }
  if (withWorkflow) {
    const QString imageName = textOf(tovaro::field(workflow, "imageModel")).value_or(QString());
    const QString videoName = textOf(tovaro::field(workflow, "videoModel")).value_or(QString());
    QStringList lines;
    lines << texts.tovaroText(u"将复用已完成且仍有效的分镜、参考图和视频，只补齐缺失部分；剧本或创作设置变化时重新解析。最后按转场设置重新合成原声成片。",
                              u"Reuse completed, valid shots, reference images and videos; generate only missing "
                              u"outputs. Re-analyze if the script or creative settings changed. Finally, export with "
                              u"the configured transitions and original audio.")
          << texts.tovaroText(u"参考图模型：", u"Image model: ") + imageName
          << texts.tovaroText(u"视频模型：", u"Video model: ") + videoName
          << texts.tovaroText(u"分辨率：", u"Resolution: ") + resolution
          << texts.tovaroText(u"仅新调用的模型按实际用量计费，中途失败会停止，已发生费用不退还；关闭页面后继续执行。",
                              u"Only new model calls are billed by actual usage. Failures stop production; incurred "
                              u"charges are not refunded. Execution continues after closing this page.");
    parts << lines.join(u'\n');
  }
  // Only a JSON true adds this paragraph; a missing value, 1 or the string "true" does not compare
  // equal.
  if (withWorkflow && tovaro::field(workflow, "autoSubtitles") == Json(true)) {
    parts << texts.tovaroText(u"合成后自动识别对白并嵌入字幕，语音识别按实际用量计费。",
                              u"Dialogue is transcribed and burned into the final video automatically. ASR is billed "
                              u"by actual usage.");
  }
  if ((kind == u"image" || kind == u"video") && has(request, "shotIds")) {
    const QString n = QString::number(tovaro::field(request, "shotIds").size());
    parts << texts.tovaroText(QStringLiteral("将依次生成本步骤 %1 个未完成镜头，按各镜头实际用量计费；关闭页面后继续执行。").arg(n),
                              QStringLiteral("Generate %1 unfinished shots in order, billed per shot. Execution "
                                             "continues after closing this page.")
                                  .arg(n));
  }
  // The warning about updating shots is needed only when the episode already has some; a first
  // analysis has nothing to replace.
  if (kind == u"story" && !withWorkflow && !shots().empty()) {
    parts << texts.tovaroText(u"重新解析会更新分镜并保留同名角色的设定；已有视频保留在任务记录中。",
                              u"Analyzing again updates shots and preserves existing named character identities. "
                              u"Existing videos remain in task history.");
  }
  if (!model.isEmpty()) parts << texts.tovaroText(u"模型", u"Model") + QStringLiteral(": ") + model;
  QString body;
  for (const QString& part : parts) body += part + QStringLiteral("\n\n");
  // The price line brings its own blank line.
  body += price(kind, model);
  body += texts.tovaroGenerationCost();
  return body;
}

// Checks the shots, picks the model, builds the request, asks for confirmation and then runs
// submitGuarded through guard. Parameters are taken by value because the coroutine frame must own
// them while it is suspended in the dialog.
QCoro::Task<void> TovaroWorkspacePageState::submit(QString kind, Json extra, std::optional<qint64> shotId) {
  if (blocked() || loading) co_return;
  // The loop that copies extra into the request calls key() on its iterators, which throws for
  // arrays and scalars, so anything but an object is replaced by an empty one.
  if (!extra.is_object()) extra = Json::object();
  const TovaroStrings texts(strings());
  // The toast needs a context, but the signal is emitted either way, so listeners get the message
  // even when nothing can be displayed.
  const auto info = [this](const QString& message) {
    if (context_) AppToast::show(context_, message, AppToastTone::info);
    emit toastShown(message);
  };
  const Json resets = tovaroShotResets(draft);
  // A shot counts as cleared when the draft's resets hold an object under its id. The id goes
  // through idText because JSON object keys are strings.
  const auto cleared = [&](const Json& shot) {
    const Json& record = tovaro::field(resets, idText(tovaro::field(shot, "id")).toStdString());
    return record.is_object();
  };
  const Json& workflow = tovaro::field(extra, "workflow");
  if (workflow.is_object() && !workflow.empty()) {
    for (const Json& shot : shots()) {
      if (!cleared(shot)) continue;
      // A cleared shot blocks a workflow until it is complete and has both an image job and a
      // video job. One such shot with an image but no video is enough to stop the whole run with a
      // message.
      const bool recreated = tovaroShotComplete(shot) && shotJob(shot, QStringLiteral("image")) &&
                             shotJob(shot, QStringLiteral("video"));
      if (!recreated) {
        info(texts.tovaroText(u"请先完成已清空镜头的重新制作：填写内容、生成参考图，再生成视频。",
                              u"Recreate the cleared shot first: rewrite it, generate a reference image, then "
                              u"generate its video."));
        co_return;
      }
    }
  }
  // An image for a character or a scene belongs to no shot, so it skips the shot checks below and
  // does not get the webStoryboard flag.
  const bool assetImage = has(extra, "characterId") || has(extra, "sceneId");
  if ((kind == u"image" || kind == u"video") && !assetImage) {
    QSet<qint64> named;
    const Json& ids = tovaro::field(extra, "shotIds");
    // A shotIds array takes precedence over the single shotId, which is used only when there is no
    // array. Entries that are not integers are skipped.
    if (ids.is_array()) {
      for (const Json& id : ids) {
        if (const std::optional<qint64> value = tovaro::integerValue(id)) named.insert(*value);
      }
    } else if (shotId) {
      named.insert(*shotId);
    }
    for (const Json& shot : shots()) {
      const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"));
      if (!id || !named.contains(*id)) continue;
      // One incomplete shot among those named stops the whole submission, with no message. For
      // video, a cleared shot must also have an image job first.
      if (!tovaroShotComplete(shot)) co_return;
      if (kind == u"video" && cleared(shot) && !shotJob(shot, QStringLiteral("image"))) co_return;
    }
  }
  // Two empty states differ here. nullopt means a model is needed but none is usable, including a
  // non-string "model" in extra, and the submission ends. An empty string means the kind names no
  // model, as with export, and the submission goes on without a model line in the dialog.
  std::optional<QString> model;
  if (has(extra, "model")) {
    model = textOf(extra["model"]);
  } else if (kind == u"story") {
    model = chatModel;
  } else if (kind == u"image") {
    model = imageModel;
  } else if (kind == u"video") {
    model = videoModel;
  } else if (kind == u"subtitles") {
    model = QStringLiteral("qwen-audio-3.1-asr-flash");
  } else {
    model = QString();
  }
  if (!model) co_return;

  Json request = Json::object();
  request["kind"] = jsonString(kind);
  request["episodeNumber"] = episodeNumber();
  request["model"] = jsonString(*model);
  request["resolution"] = jsonString(resolution);
  if ((kind == u"image" || kind == u"video") && !assetImage) request["webStoryboard"] = true;
  request["episodeVersionId"] = jsonString(tovaroVersionId(draft));
  Json selections = Json::object();
  const Json current = tovaroMediaSelections(draft);
  if (current.is_object()) {
    for (auto it = current.begin(); it != current.end(); ++it) {
      // Selections keyed with the "export:" prefix are left out; the rest are passed on unchanged.
      if (!QString::fromStdString(it.key()).startsWith(QLatin1String("export:"))) selections[it.key()] = it.value();
    }
  }
  request["mediaSelections"] = std::move(selections);
  if (shotId) request["shotId"] = *shotId;
  // Copied after the defaults so that the caller's values win: a "resolution" in extra replaces
  // the page's. The export fields below are written later still and replace extra's shotIds and
  // junctions.
  for (auto it = extra.begin(); it != extra.end(); ++it) request[it.key()] = it.value();
  if (kind == u"export" && !has(extra, "sourceJobId")) {
    if (exportShotIds.isEmpty()) co_return;
    const std::optional<TovaroJob> track = audioTrack();
    if (track) {
      // The size comparison catches selected ids that no longer belong to a shot, and the loop
      // catches shots that are not selected. With shots 1, 2, 3 both the selection {1, 2} and the
      // selection {1, 2, 3, 9} fail.
      bool every = exportShotIds.size() == static_cast<qsizetype>(shots().size());
      for (const Json& shot : shots()) {
        const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"));
        if (!id || !exportShotIds.contains(*id)) every = false;
      }
      if (!every) {
        info(texts.tovaroText(u"使用独立配音时请全选本集镜头。", u"Select every episode shot when using independent speech."));
        co_return;
      }
      request["audioJobId"] = jsonString(track->id);
      request["audioMix"] = audioMix;
    }
    request["autoSubtitles"] = autoSubtitles;
    Json ids = Json::array();
    // Walking exportableShotIds fixes the order and drops ids that cannot be exported: with 2, 3,
    // 5 exportable and 5, 2, 7 selected, the request gets 2, 5.
    for (const qint64 id : exportableShotIds) {
      if (exportShotIds.contains(id)) ids.push_back(id);
    }
    request["shotIds"] = std::move(ids);
    request["junctions"] = exportJunctions();
  }

  QPointer<TovaroWorkspacePageState> self(this);
  QString title = texts.tovaroKind(kind);
  QString body = submitBody(kind, request, extra, *model);
  const bool yes = co_await confirm(std::move(title), std::move(body));
  // The page can be destroyed or change while the dialog is open. self must be tested first,
  // because the calls after it use this object; blocked() is asked again because its earlier
  // answer may be out of date.
  if (!self || !yes || !validScope() || blocked()) co_return;
  TovaroWorkspacePageState* state = this;
  // The lambda only starts submitGuarded, which takes its own copies of both objects. Keeping it
  // in a named local holds it in this frame until guard has finished.
  std::function<QCoro::Task<void>()> action = [state, request, extra]() { return state->submitGuarded(request, extra); };
  co_await guard(action);
}

// Saves the draft before sending the job, so the job is not submitted ahead of pending edits.
// After each await it checks that the page still exists and that the scope still holds before
// touching any member.
QCoro::Task<void> TovaroWorkspacePageState::submitGuarded(Json request, Json extra) {
  QPointer<TovaroWorkspacePageState> self(this);
  co_await save();
  if (!self || !validScope()) co_return;
  syncSelection();
  // Checked after the save and the selection sync, so it judges the state as it is now and not as
  // it was when the dialog opened. The exception travels to guard, which awaits this task.
  if (submitRefused(request, extra)) throw FormatException(QStringLiteral("reported_content_hidden"));
  TovaroService* service = service_;
  // The organisation and project are copied into the frame, so the call keeps the same values even
  // if the members change while it is waiting.
  const QString org = session.orgId;
  const TovaroProject current = project;
  TovaroJob job = co_await service->submit(org, current, request);
  if (!self || !validScope()) co_return;
  // The new job goes first and an older entry with the same id is dropped: A, B with a returned B
  // becomes B, A. Listeners are notified only after the list has been replaced.
  std::vector<TovaroJob> next{job};
  for (const TovaroJob& previous : jobs) {
    if (previous.id != job.id) next.push_back(previous);
  }
  jobs = std::move(next);
  emit changed();
  const QString message = TovaroStrings(strings()).tovaroTaskSaved();
  if (context_) AppToast::show(context_, message, AppToastTone::success);
  emit toastShown(message);
}

// Returns true when the job must not be sent because something it uses is hidden. A character,
// scene or job that cannot be found does not refuse by itself, but an export shot must be in
// exportableShotIds.
bool TovaroWorkspacePageState::submitRefused(const Json& request, const Json& extra) const {
  // While reports are still loading it is not yet known what is hidden, so everything is refused.
  if (reportsLoading()) return true;
  const auto row = [&](const char* rowsKey, const Json& id) -> std::optional<Json> {
    for (const Json& candidate : tovaroRows(tovaro::field(draft, rowsKey))) {
      if (tovaro::plainEquals(tovaro::field(candidate, "id"), id)) return candidate;
    }
    return std::nullopt;
  };
  // The pointer refers into jobs and is valid only until that list changes; the callers use it at
  // once.
  const auto jobById = [&](const Json& id) -> const TovaroJob* {
    const QString text = idText(id);
    return first(jobs, [&](const TovaroJob& job) { return job.id == text; });
  };
  if (has(extra, "webVoice")) {
    if (const std::optional<Json> character = row("characters", extra["webVoice"]);
        character && textHidden(QStringLiteral("character"), *character)) {
      return true;
    }
  }
  if (has(request, "audioJobId")) {
    if (const TovaroJob* job = jobById(request["audioJobId"]); job && isHidden(*job)) return true;
  }
  if (has(extra, "characterId")) {
    if (const std::optional<Json> character = row("characters", extra["characterId"]);
        character && textHidden(QStringLiteral("character"), *character)) {
      return true;
    }
  }
  if (has(extra, "sceneId")) {
    if (const std::optional<Json> scene = row("scenes", extra["sceneId"]);
        scene && textHidden(QStringLiteral("scene"), *scene)) {
      return true;
    }
  }
  // When shotIds is present the list is checked further down, so the single id is skipped here.
  if (has(request, "shotId") && !has(request, "shotIds")) {
    if (const std::optional<Json> shot = row("shots", request["shotId"]);
        shot && textHidden(QStringLiteral("shot"), *shot)) {
      return true;
    }
  }
  const QString kind = textOf(tovaro::field(request, "kind")).value_or(QString());
  const Json& source = tovaro::field(request, "sourceJobId");
  // Captions are looked up in extra and judged together with the job they belong to, as the id of
  // the source video is passed along.
  if (kind == u"export" && !source.is_null()) {
    const std::optional<QString> sourceId = textOf(source);
    for (const Json& caption : tovaroRows(tovaro::field(extra, "captions"))) {
      if (textHidden(QStringLiteral("caption"), caption, sourceId)) return true;
    }
  }
  const Json& ids = tovaro::field(request, "shotIds");
  if (ids.is_array()) {
    for (const Json& id : ids) {
      // For an export, an id that is not an integer or is no longer exportable refuses the whole
      // job. For other kinds only a shot with hidden text does so.
      if (kind == u"export") {
        const std::optional<qint64> value = tovaro::integerValue(id);
        if (!value || !exportableShotIds.contains(*value)) return true;
      } else if (const std::optional<Json> shot = row("shots", id); shot && textHidden(QStringLiteral("shot"), *shot)) {
        return true;
      }
    }
  }
  if (!source.is_null()) {
    if (const TovaroJob* job = jobById(source); job && isHidden(*job)) return true;
  }
  return false;
}

// Needs a chosen chat model and a script with more than whitespace; a script of only spaces or
// line breaks gives false.
bool TovaroWorkspacePageState::canAnalyze() const {
  const Json& script = tovaro::field(draft, "script");
  return chatModel.has_value() && script.is_string() && !jsonToQString(script).trimmed().isEmpty();
}

// Starts submit without waiting for it. With no chat model set, submit ends before the dialog
// opens.
void TovaroWorkspacePageState::analyze() {
  launch(submit(QStringLiteral("story")), kSubmitTag);
}

}  // namespace vorlix
