/*
 * Supplies the short-drama screens with their Chinese or English wording from tables compiled into
 * the program. Each lookup finds a pair of texts and picks one side according to the string table
 * the TovaroStrings object was made with. Failures are first reduced to a code text, then tested
 * in a fixed order from special cases to an exact-match table, with a general message when nothing
 * fits. The style functions at the end turn server rows or the built-in list into picker options,
 * with a rounded cover picture where a row has one.
 */
#include "app/features/studio/shared/tovaro/tovaro_strings.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <iterator>
#include <vector>

#include "app/core/cache/cached_network_image.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {

namespace {

// ---- texts -------------------------------------------------------------------------------

struct Pair {
  // Both members point at string literals, so a pair owns nothing and the tables can be constexpr.
  const char16_t* zh;
  const char16_t* en;
};

// Named because two places show it: the accessor of the same meaning and the rule for
// "download_scope_changed".
constexpr Pair kWorkspaceChanged{u"账户或组织已切换，请返回后重新打开项目。",
                                 u"Your account or organization changed. Go back and reopen the project."};
// Shared by tovaroNoVideos and the rule for "No videos to export", so the hint and the error read
// alike.
constexpr Pair kNoVideos{u"先完成至少一个分镜视频，即可导出。", u"Complete at least one shot video to export."};
// Shared by tovaroStaleExport and the rule for an export that does not match the current shots.
constexpr Pair kStaleExport{u"分镜已修改。请先导出当前分镜，再识别或编辑字幕。",
                            u"Shots have changed. Export the current shots before transcribing or editing subtitles."};

// The row order is the order tovaroStages returns, so moving a row changes what an index into that
// list means.
constexpr Pair kStages[] = {
    {u"剧本", u"Script"},
    {u"角色与场景", u"Characters & scenes"},
    {u"分镜制作", u"Storyboard"},
    {u"视频制作", u"Video"},
    {u"成片与字幕", u"Export & subtitles"},
};

// A row of a lookup table. findLabel compares the key whole and with case, so "Image" does not
// find "image".
struct Labelled {
  const char16_t* key;
  Pair text;
};

constexpr Labelled kKinds[] = {
    {u"audio", {u"独立配音", u"Speech"}},
    {u"bundle", {u"素材打包", u"Media bundle"}},
    {u"repair_audio", {u"修复音轨", u"Repair audio"}},
    {u"jianying", {u"剪映草稿", u"Jianying draft"}},
    {u"story", {u"剧本解析", u"Script analysis"}},
    {u"image", {u"分镜参考图", u"Reference image"}},
    {u"video", {u"视频生成", u"Video generation"}},
    {u"export", {u"成片导出", u"Video export"}},
    {u"subtitles", {u"对白识别", u"Transcription"}},
};
// Shown for a kind missing from kKinds as well as for no kind at all.
constexpr Pair kOtherKind{u"任务", u"Task"};

constexpr Labelled kStatuses[] = {
    {u"paused", {u"已暂停", u"Paused"}},
    {u"queued", {u"等待执行", u"Queued"}},
    {u"submitting", {u"正在提交", u"Submitting"}},
    {u"running", {u"生成中", u"Generating"}},
    {u"succeeded", {u"已完成", u"Completed"}},
    {u"failed", {u"失败", u"Failed"}},
    {u"needs_reconciliation", {u"需核对用量，暂不能重新提交", u"Review usage before submitting again"}},
};
// Also what a status absent from kStatuses shows, so a new status value needs a row above to be
// told apart from no task.
constexpr Pair kOtherStatus{u"未生成", u"Not generated"};

constexpr Labelled kReferenceDescriptions[] = {
    {u"scene",
     {u"场景参考图固定空间、布景、光线与视觉风格，供关联分镜复用。",
      u"Scene references keep layout, set details, lighting and visual style consistent across related shots."}},
    {u"creature",
     {u"生物参考图固定物种、体型与外观，供关联分镜复用。",
      u"Creature references keep species, size and appearance consistent across related shots."}},
    {u"prop",
     {u"道具参考图固定形状、材质与外观，供关联分镜复用。",
      u"Prop references keep shape, materials and appearance consistent across related shots."}},
};
// The default rather than a row: a missing kind, "character" and any kind not listed above all get
// this text.
constexpr Pair kCharacterReference{
    u"定妆图固定角色身份、服装与视觉风格，供关联分镜复用。",
    u"Character references keep identity, costume and visual style consistent across related shots."};

// Ids and names share one table, which keeps tovaroBuiltInStyleIds and tovaroStyleLabels in the
// same order. tovaroStyleOptions pairs them by index.
constexpr Labelled kBuiltInStyles[] = {
    {u"xianxia-live-action", {u"东方仙侠", u"Eastern fantasy"}},
    {u"cel-anime", {u"日系动画", u"Anime"}},
    {u"modern-urban-cinematic", {u"都市电影", u"Urban cinematic"}},
    {u"historical-cinematic", {u"古装叙事", u"Historical drama"}},
};

// ---- the error table ---------------------------------------------------------------------

constexpr Pair kSessionExpired{u"登录已过期，请重新登录。", u"Session expired. Sign in again."};
// Chosen by its code before the status is looked at, so it wins over the general 422 message.
constexpr Pair kEpisodeStyleUnsupported{
    u"当前服务版本不支持分集风格，暂时无法保存不同风格的分集。本地草稿已保留，请升级短剧服务后重试。",
    u"This server does not support episode-specific styles. Your local draft is kept. Update the short-drama "
    u"service before saving episodes with different styles."};
// The answer to status 422 whatever other code the response carries.
constexpr Pair kValidationFailed{
    u"项目内容未通过服务端校验，可能是接口版本不兼容。本地草稿已保留，请检查项目内容及短剧服务版本。",
    u"The server could not validate the project, possibly due to an API version mismatch. Your local draft is "
    u"kept. Check the project and short-drama service version."};
// The one "story_response_" code with its own text; the rest of that family gets
// kUnusableAnalysis.
constexpr Pair kUnusableClosed{u"解析结果无法使用，任务已关闭。原请求费用不变，可自行选择重新解析。",
                               u"Unusable response; task closed. Original charges are unchanged. You may choose to "
                               u"analyze again."};
constexpr Pair kUnusableAnalysis{u"模型返回的解析内容无效。请尝试恢复解析，勿反复提交生成。",
                                 u"The model returned unusable analysis. Try recovery before submitting another "
                                 u"generation."};
// The last resort for a null pointer, a failure without a code and a code no rule lists. The
// unknown code itself is not shown.
constexpr Pair kFallback{u"操作未完成，请检查网络并刷新任务状态后重试。",
                         u"The operation did not finish. Check your connection and refresh task status before "
                         u"retrying."};

// One rule of the table: the codes it matches exactly, and its message.
struct CodeRule {
  // Some codes are identifiers and some are whole English sentences. Both are compared character
  // for character, so a changed full stop or capital means no match.
  std::vector<const char16_t*> codes;
  Pair text;
};

// Built on the first call and kept until the program ends, so the reference stays valid. The rules
// are tried in order and the first one listing the code wins. A code answered earlier in
// tovaroError, such as one starting with "story_response_", would have no effect here.
const std::vector<CodeRule>& codeRules() {
  static const std::vector<CodeRule> rules = {
      {{u"gateway_http_502"},
       {u"网关返回异常（502），原请求结果尚未确认。请先核对任务和用量，勿重复生成。",
        u"Gateway error (502). The original outcome is unconfirmed. Review the task and usage before generating "
        u"again."}},
      {{u"gateway_http_402"},
       {u"模型网关计费校验未通过，请检查套餐、成员额度和钱包设置。",
        u"Gateway billing admission failed. Check your plan, member quota and wallet settings."}},
      {{u"uncertain_request_closed"},
       {u"异常请求已关闭，原计费结果仍待核对；重新生成可能再次计费。",
        u"Uncertain request closed. Its billing outcome still needs review; a new generation may charge again."}},
      {{u"Shared production settings are locked while episode tasks are active"},
       {u"其他剧集任务进行中，共享素材、作品名称、画幅与模型设置暂时锁定。仍可编辑空闲剧集。",
        u"Episode tasks lock shared assets, project title, ratio and model settings. Idle episodes remain "
        u"editable."}},
      {{u"Wait for this episode task before editing"},
       {u"本集任务尚未结束，可先切换其他剧集。", u"This episode has an unfinished task. You can switch to another "
                                                 u"episode."}},
      {{u"Episode version changed; reload before starting a task", u"episode_version_not_found",
        u"invalid_media_selection"},
       {u"制作版本或素材选择已变更，请刷新后重新选择。",
        u"The production version or media selection changed. Refresh and select again."}},
      {{u"Task already started; queued cancellation is unavailable"},
       {u"任务已经开始，不能再取消排队。请刷新查看状态。",
        u"The task has started and cannot be cancelled as queued. Refresh its status."}},
      {{u"Only a confirmed failed subtitle task can be retried", u"Finish or reconcile the current job before retrying"},
       {u"仅明确失败且本集没有其他活动任务时可重试字幕，请先核对任务状态。",
        u"Subtitles can be retried only after a confirmed failure with no other active episode tasks. Review the "
        u"task status."}},
      {{u"subtitle_burn_unavailable"},
       {u"服务器缺少字幕合成组件，请联系管理员，或关闭添加字幕后重新合成。本次未调用语音识别。",
        u"The server cannot burn subtitles. Contact your administrator, or turn off subtitles and export again. ASR "
        u"was not called."}},
      {{u"download_scope_changed"}, kWorkspaceChanged},
      {{u"media_download_incomplete", u"media_download_range_invalid"},
       {u"下载未完成，已保留可用进度。请重试继续下载。", u"Download incomplete. Available progress was kept. Retry "
                                                       u"to continue."}},
      {{u"Job not found", u"Project not found"},
       {u"该任务已不可用，或不属于当前账号和组织。",
        u"This task is unavailable or does not belong to the current account and organization."}},
      {{u"story_checkpoint_unavailable"},
       {u"没有找到可恢复的完整响应，任务仍保留锁定。请联系支持并提供任务 ID 和请求 ID。",
        u"No complete saved response is available. The task remains locked. Contact support with the task and "
        u"request IDs."}},
      {{u"story_recovery_wrong_state"},
       {u"任务状态已变更，请刷新后查看。", u"Task state changed. Refresh to check its status."}},
      {{u"story_recovery_project_changed"},
       {u"项目内容已变更，无法安全回填旧结果。请联系支持。",
        u"The project changed; the old result cannot be safely applied. Contact support."}},
      {{u"unsupported_visual_style"},
       {u"请选择受支持的视觉风格后再生成。", u"Select a supported visual style before generating."}},
      {{u"shot_characters_required"},
       {u"请为分镜选择出场角色，或明确选择无人出镜。",
        u"Select the visible cast for each shot, or select no visible characters."}},
      {{u"shot_scene_required"}, {u"请先为分镜选择对应场景。", u"Select the location for each shot first."}},
      {{u"shot_character_binding_invalid"},
       {u"分镜关联的角色已变更，请重新选择角色。", u"Shot cast changed. Select its characters again."}},
      {{u"shot_scene_binding_invalid"},
       {u"分镜关联的场景已变更，请重新选择场景。", u"Shot location changed. Select its location again."}},
      {{u"reference_model_required"},
       {u"当前模型不支持参考图，请更换图片或视频模型。此次未调用生成模型。",
        u"Choose an image or video model that supports reference images. No generation model was called."}},
      {{u"too_many_character_references"},
       {u"该镜头的角色与场景参考图超过模型上限，请减少出场角色或更换模型。",
        u"This shot exceeds the model’s reference image limit. Reduce its cast or change the model."}},
      {{u"generation_capabilities_unavailable"},
       {u"暂时无法核验模型能力，此次未调用生成模型，请稍后重试。",
        u"Model capabilities could not be verified. No generation model was called. Try again later."}},
      {{u"reference_image_unavailable"},
       {u"参考图尚未完成或文件不可用，请检查参考图任务后再生成。",
        u"A reference image is unfinished or unavailable. Check its task before generating."}},
      {{u"reference_image_invalid"},
       {u"参考图文件无效，请重新生成参考图。", u"The reference image is invalid. Regenerate it."}},
      {{u"reference_image_too_large"},
       {u"参考图无法压缩至模型限制，请重新生成参考图。", u"The reference image cannot fit the model limit. "
                                                       u"Regenerate it."}},
      {{u"reference_identity_or_style_changed"},
       {u"人物、场景、风格或参考图已变更，请重新生成关联的分镜图与视频。",
        u"Cast, location, style or references changed. Regenerate related shot images and videos."}},
      {{u"Generate current shot reference images first"},
       {u"请先生成当前分镜的参考图，确认人物与画风后再生成视频。",
        u"Generate the current shot images and check cast and style before generating videos."}},
      {{u"Wait for current generation before review"},
       {u"请等待当前阶段全部生成完成后再确认。", u"Wait until generation completes for this stage before "
                                                 u"approving."}},
      {{u"workflow_cancelled"},
       {u"本次制作已结束，已完成素材保留，可调整后重新制作。",
        u"Production ended. Completed media is kept; revise and start again when ready."}},
      {{u"reported_content_hidden"},
       {u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
        u"This response has been hidden. Thank you for your report; it will be reviewed."}},
      {{u"required_fields"},
       {u"请填写作品名称、剧本，以及每个角色、场景和分镜的必填内容。",
        u"Fill in the title, script, and required details for each character, scene and shot."}},
      {{u"forbidden", u"entitlement_denied"},
       {u"当前组织无短剧制作权限，请检查组织和套餐。",
        u"This organization cannot access short drama. Check its plan and your role."}},
      {{u"project_save_conflict"},
       {u"云端也修改了相同内容，无法自动合并。本地草稿仍保留，请先复制需要保留的内容，再刷新并合并。",
        u"The same content changed in the cloud. Your draft is kept. Copy the edits you need before refreshing "
        u"and merging."}},
      {{u"Project changed; reload before saving"},
       {u"项目已在其他端更新，请刷新后再编辑。", u"The project changed on another device. Refresh before "
                                                 u"editing."}},
      {{u"Selected shots need completed videos", u"Selected shot not found"},
       {u"所选分镜的视频已变更，请刷新后重新选择。", u"Selected shot videos have changed. Refresh and select "
                                                   u"again."}},
      {{u"Workflow not found"}, {u"未找到分步制作任务，请刷新。", u"Workflow not found. Refresh the project."}},
      {{u"Workflow already finished"},
       {u"本次制作已结束，请刷新查看结果。", u"This production has finished. Refresh to view the result."}},
      {{u"workflow_stopped"},
       {u"分步制作已停止，后续步骤未执行，请查看失败任务。",
        u"Production stopped. Remaining steps were not executed. Check the failed task."}},
      {{u"Transitions must match selected shot order"},
       {u"镜头顺序已变更，请重新设置转场。", u"Shot order changed. Configure transitions again."}},
      {{u"No videos to export"}, kNoVideos},
      {{u"Captions exceed video duration"},
       {u"字幕超出所选成片的时长，请调整时间。", u"Captions exceed the selected video’s duration. Adjust the "
                                                 u"timing."}},
      {{u"Select a completed export of the current shots"}, kStaleExport},
      {{u"Finish or reconcile the current job before starting another", u"Wait for the active job before editing"},
       {u"请先等待当前任务完成，或核对待处理的任务。", u"Wait for the current task or reconcile its outcome "
                                                     u"first."}},
      {{u"Organization already has three active tasks"},
       {u"组织当前运行任务已达上限，请稍后重试。", u"Your organization has reached its active task limit. Try again "
                                                   u"later."}},
      {{u"submission_result_unknown_do_not_retry", u"result_invalid_reconcile_in_vorlix"},
       {u"任务结果待核对，请在用量账单中确认，勿重复生成。", u"Check this task in usage billing before generating "
                                                             u"again."}},
      {{u"import_too_large"},
       {u"剧本文件最多 150 KB、40,000 字。", u"Scripts may contain up to 150 KB and 40,000 characters."}},
  };
  return rules;
}

// The code a failure carries: a text, or none when it is missing or not a text.
std::optional<QString> errorCode(const std::exception& error) {
  // For a server failure the code comes from the payload. When the payload is not an object there
  // is nothing to search, and the exception's message serves as the code.
  if (const auto* request = dynamic_cast<const ApiRequestException*>(&error)) {
    const Json& payload = request->payload();
    if (!payload.is_object()) return request->message();
    // A null "detail" counts as missing and lets "error" speak: {"detail": null, "error":
    // "forbidden"} gives "forbidden". Any other "detail" is final, so a list there gives no code
    // even when "error" holds a text.
    const auto detail = payload.find("detail");
    const Json* code = nullptr;
    if (detail != payload.end() && !detail->is_null()) {
      code = &*detail;
    } else if (const auto other = payload.find("error"); other != payload.end()) {
      code = &*other;
    }
    if (!code || !code->is_string()) return std::nullopt;
    return jsonToQString(*code);
  }
  // Failures raised inside the app go through the same table, so a FormatException whose message
  // is "required_fields" gets that rule's text.
  if (const auto* format = dynamic_cast<const FormatException*>(&error)) return format->message();
  return describeException(error);
}

// Returns a row of the caller's table, or null when the key is missing or unknown; each caller
// then uses its own default. The tables are static, so the pointer does not expire.
const Labelled* findLabel(const Labelled* begin, const Labelled* end, const std::optional<QString>& key) {
  if (!key) return nullptr;
  for (const Labelled* it = begin; it != end; ++it) {
    if (*key == QStringView(it->key)) return it;
  }
  return nullptr;
}

// ---- style covers ------------------------------------------------------------------------

constexpr char32_t kImageOffGlyph = 0xE1C0;  // image-off
// Cover and fallback share these sizes, so swapping one for the other does not shift the option's
// label.
constexpr int kCoverWidth = 72;
constexpr int kCoverHeight = 48;
constexpr int kCoverRadius = 8;

// What stands in for a cover that could not be loaded: a box with the image-off icon.
class StyleCoverFallback : public QWidget {
 public:
  explicit StyleCoverFallback(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tovaro-style-cover-fallback"));
    setFixedSize(kCoverWidth, kCoverHeight);
    // Clicks pass through to the option below, which would otherwise not react where the picture
    // is.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The theme is looked up at every paint, so a repaint after a theme change shows the new
    // colours.
    const DrevikAppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.colors.surfaceContainerHighest);
    p.drawRoundedRect(QRectF(rect()), kCoverRadius, kCoverRadius);
    // Centres a 20 pixel icon: in the 72 x 48 box its corner lies at (52 / 2, 28 / 2), that is 26,
    // 14.
    const qreal glyph = 20;
    AppIcon::paint(&p, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), kImageOffGlyph,
                   theme.colors.onSurfaceVariant);
  }
};

// The leading picture of a style option: the cover scaled to fill a 72 x 48 box with rounded
// corners, hidden from assistive technology.
class StyleCover : public QWidget {
 public:
  StyleCover(const QString& url, ImageFileCache* cache, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("tovaro-style-cover"));
    setFixedSize(kCoverWidth, kCoverHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The image is a child of this widget and goes with it. The cache is only passed on and stays
    // with the caller.
    auto* image = new CachedNetworkImage(this, cache);
    image->setObjectName(QStringLiteral("tovaro-style-cover-image"));
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setExcludeFromSemantics(true);
    image->setFit(ImageFit::cover);
    image->setAlignment(Qt::AlignCenter);
    // Set once, with no resize handling, because the size of this widget is fixed.
    image->setGeometry(rect());
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), kCoverRadius, kCoverRadius);
    // The mask cuts the image widget itself to the rounded outline. It is a region of whole
    // pixels, so the corners are not smoothed as they are in the painted fallback.
    image->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    // Installed before the URL is set, so it is in place when loading can first fail.
    image->setErrorBuilder([](QWidget* parent) { return new StyleCoverFallback(parent); });
    image->setUrl(url);
  }
};

// Gives an empty builder when the value is not a text or is an empty one, and the option then has
// no leading picture.
ModalSelectOption::Leading styleCover(const Json& coverUrl, ImageFileCache* cache) {
  if (!coverUrl.is_string() || coverUrl.get_ref<const std::string&>().empty()) return {};
  const QString url = jsonToQString(coverUrl);
  // The widget is made only when the picker calls this, under the parent it passes. The lambda
  // keeps the bare cache pointer, so the cache must outlive the options.
  return [url, cache](QWidget* parent) -> QWidget* { return new StyleCover(url, cache, parent); };
}

// A missing key, null or a value of another type gives none. An empty text is returned as it is,
// so callers that mind must test for it.
std::optional<QString> textField(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return jsonToQString(*it);
}

}  // namespace

// ---- TovaroStrings -----------------------------------------------------------------------

bool TovaroStrings::isChinese() const { return strings_ == &chineseStrings; }

// The language is decided by the address of the string table, not its content: a copy of
// chineseStrings would count as not Chinese. Whatever is not that very table reads English.
QString TovaroStrings::pick(QStringView zh, QStringView en) const { return (isChinese() ? zh : en).toString(); }

// Lets code outside the class pick from its own pairs, as tovaroStyleLabels does.
QString TovaroStrings::tovaroText(QStringView zh, QStringView en) const { return pick(zh, en); }

// Defines one accessor whose two texts are written in place. Each name also needs its declaration
// in the class.
#define VX_TOVARO_TEXT(name, zh, en) \
  QString TovaroStrings::name() const { return pick(zh, en); }
// The same for a named pair, used where the error table shows the text too, so that the two cannot
// drift apart.
#define VX_TOVARO_PAIR(name, pair) \
  QString TovaroStrings::name() const { return pick(pair.zh, pair.en); }

// Every accessor picks and builds its text anew on each call, and nothing is cached.
VX_TOVARO_TEXT(tovaroTitle, u"短剧制作", u"Short drama")
VX_TOVARO_TEXT(tovaroDescription, u"从剧本构思到分镜设计，再到视频生成与字幕成片，让你的故事快速变成可观看的短剧作品。",
               u"From script and storyboards to video and subtitled films. Bring your story to the screen.")
VX_TOVARO_TEXT(tovaroCreate, u"新建短剧", u"New short drama")
VX_TOVARO_TEXT(tovaroEmpty, u"还没有短剧项目", u"No short dramas yet")
VX_TOVARO_TEXT(tovaroName, u"作品名称", u"Project title")
VX_TOVARO_TEXT(tovaroScript, u"剧本内容", u"Script")
VX_TOVARO_TEXT(tovaroStyle, u"视觉风格", u"Visual style")
VX_TOVARO_TEXT(tovaroRatio, u"画幅比例", u"Aspect ratio")
VX_TOVARO_TEXT(tovaroImport, u"导入 TXT / Markdown", u"Import TXT / Markdown")
VX_TOVARO_TEXT(tovaroRequired, u"请填写此项", u"This field is required")
VX_TOVARO_TEXT(tovaroSave, u"保存修改", u"Save changes")
VX_TOVARO_TEXT(tovaroAnalyze, u"解析剧本与分镜", u"Analyze script & shots")
VX_TOVARO_TEXT(tovaroReferenceImageModel, u"参考图模型", u"Reference image model")
VX_TOVARO_TEXT(tovaroPreview, u"预览", u"Preview")
VX_TOVARO_TEXT(tovaroShare, u"保存或分享", u"Save or share")
VX_TOVARO_TEXT(tovaroReadOnly, u"当前角色仅可查看和下载，无法修改或生成。",
               u"Your role can view and download, but cannot edit or generate.")
VX_TOVARO_PAIR(tovaroWorkspaceChanged, kWorkspaceChanged)
VX_TOVARO_TEXT(tovaroGenerationCost, u"费用由当前组织积分结算，具体以实际用量账单为准。请勿重复提交结果不明的任务。",
               u"Charges use this organization’s credits; actual usage determines the bill. Do not resubmit tasks "
               u"with an unknown outcome.")
VX_TOVARO_TEXT(tovaroTaskSaved, u"任务已保存，离开页面后仍会继续执行。", u"Task saved. It continues after leaving this page.")
VX_TOVARO_TEXT(tovaroSubtitles, u"对白字幕", u"Dialogue subtitles")
VX_TOVARO_TEXT(tovaroTranscribe, u"识别成片对白", u"Transcribe dialogue")
VX_TOVARO_TEXT(tovaroCaptionExport, u"导出带字幕 MP4", u"Export MP4 with subtitles")
VX_TOVARO_TEXT(tovaroCaptionInvalid, u"字幕文字不能为空；起止时间需有效、递增且不重叠。",
               u"Captions need text and valid, ordered, non-overlapping times.")
VX_TOVARO_PAIR(tovaroStaleExport, kStaleExport)
VX_TOVARO_TEXT(tovaroVersions, u"已导出的版本", u"Exported versions")
VX_TOVARO_PAIR(tovaroNoVideos, kNoVideos)
VX_TOVARO_TEXT(tovaroExportHint, u"默认全选已生成视频。按原分镜顺序导出所选视频，保留原生音轨；未完成分镜不可选。",
               u"Completed videos are selected by default. Export selected videos in shot order with original audio. "
               u"Unfinished shots cannot be selected.")

#undef VX_TOVARO_TEXT
#undef VX_TOVARO_PAIR

QStringList TovaroStrings::tovaroStages() const {
  // The list has one entry for each row of kStages, in the language of this object.
  QStringList stages;
  for (const Pair& stage : kStages) stages.append(pick(stage.zh, stage.en));
  return stages;
}

// For example "export" gives "Video export" in English, while no kind or an unlisted one gives
// "Task".
QString TovaroStrings::tovaroKind(const std::optional<QString>& kind) const {
  const Labelled* found = findLabel(std::begin(kKinds), std::end(kKinds), kind);
  const Pair& text = found ? found->text : kOtherKind;
  return pick(text.zh, text.en);
}

// For example "running" gives "Generating" in English, while no status or an unlisted one gives
// "Not generated".
QString TovaroStrings::tovaroStatus(const std::optional<QString>& status) const {
  const Labelled* found = findLabel(std::begin(kStatuses), std::end(kStatuses), status);
  const Pair& text = found ? found->text : kOtherStatus;
  return pick(text.zh, text.en);
}

// Only "scene", "creature" and "prop" have rows; everything else is described as a character
// reference.
QString TovaroStrings::tovaroReferenceDescription(const std::optional<QString>& kind) const {
  const Labelled* found = findLabel(std::begin(kReferenceDescriptions), std::end(kReferenceDescriptions), kind);
  const Pair& text = found ? found->text : kCharacterReference;
  return pick(text.zh, text.en);
}

// The order of the tests decides the message: exception type, status 401, the style upgrade code,
// status 422, the story prefixes, then the table. Moving a test changes which text wins when two
// apply.
QString TovaroStrings::tovaroError(const std::exception& error) const {
  // The wording comes from the app's general string table, not from the pairs here.
  if (dynamic_cast<const ApiBillingRequiredException*>(&error)) return strings_->balanceRequiredMessage;
  const auto* request = dynamic_cast<const ApiRequestException*>(&error);
  // An expired session is reported whatever the body says, since no code in it matters until the
  // user signs in again.
  if (request && request->statusCode() == 401) return pick(kSessionExpired.zh, kSessionExpired.en);
  const std::optional<QString> code = errorCode(error);
  // Comparing a missing code with a text is simply false, so this is allowed before the check for
  // a missing code below.
  if (code == QStringLiteral("episode_style_server_upgrade_required")) {
    return pick(kEpisodeStyleUnsupported.zh, kEpisodeStyleUnsupported.en);
  }
  // Outranks the table: a 422 carrying "required_fields" still shows the general validation text.
  if (request && request->statusCode() == 422) return pick(kValidationFailed.zh, kValidationFailed.en);
  // From here on the code is present, which the dereferences below rely on.
  if (!code) return pick(kFallback.zh, kFallback.en);
  // These families are matched by prefix because the rest of the code varies. Codes such as
  // "story_checkpoint_unavailable" have neither prefix and go on to the table.
  if (code->startsWith(QLatin1String("story_response_")) || code->startsWith(QLatin1String("story_schema_invalid:"))) {
    if (*code == QLatin1String("story_response_unusable_closed")) return pick(kUnusableClosed.zh, kUnusableClosed.en);
    return pick(kUnusableAnalysis.zh, kUnusableAnalysis.en);
  }
  for (const CodeRule& rule : codeRules()) {
    for (const char16_t* listed : rule.codes) {
      if (*code == QStringView(listed)) return pick(rule.text.zh, rule.text.en);
    }
  }
  return pick(kFallback.zh, kFallback.en);
}

// Rethrowing is the way to get at the exception behind the pointer. It is caught by reference,
// which keeps its real type for the casts in the other overload.
QString TovaroStrings::tovaroError(std::exception_ptr error) const {
  if (!error) return pick(kFallback.zh, kFallback.en);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return tovaroError(e);
  } catch (...) {
    // Something thrown that is not a std::exception carries no code to look up.
    return pick(kFallback.zh, kFallback.en);
  }
}

// Adds the two player failures, which carry their own types, and leaves everything else, including
// a failed download of the video, to tovaroError.
QString TovaroStrings::tovaroPreviewError(const std::exception& error) const {
  if (dynamic_cast<const TovaroPlayerUnavailable*>(&error)) {
    return pick(u"视频播放器尚未加载，请重新编译安装并启动 App。",
                u"The video player is not loaded. Rebuild, reinstall and restart the app.");
  }
  if (dynamic_cast<const TovaroPlaybackFailed*>(&error)) {
    return pick(u"视频暂时无法播放，请重试。", u"The video could not be opened. Please retry.");
  }
  return tovaroError(error);
}

QString TovaroStrings::tovaroPreviewError(std::exception_ptr error) const {
  // The overload for pointers turns null into the fallback text.
  if (!error) return tovaroError(error);
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Must return to the preview overload, not tovaroError, or the player failures would lose
    // their own messages.
    return tovaroPreviewError(e);
  } catch (...) {
    return pick(kFallback.zh, kFallback.en);
  }
}

// The named causes return inside the switch. The unexpected kind leaves it and takes the general
// text below, which also suggests the share sheet.
QString TovaroStrings::tovaroGalleryError(TovaroGalleryErrorKind kind) const {
  switch (kind) {
    case TovaroGalleryErrorKind::accessDenied:
      return pick(u"未获得相册权限，你也可以通过系统分享保存。",
                  u"Photo access was denied. You can still save using the system share sheet.");
    case TovaroGalleryErrorKind::notEnoughSpace:
      return pick(u"设备存储空间不足，请清理空间后再保存。", u"Not enough device storage. Free up space and try again.");
    case TovaroGalleryErrorKind::formatNotSupported:
      return pick(u"相册不支持此视频或图片格式，请通过系统分享保存文件。",
                  u"Photos cannot import this media format. Save the file using the share sheet.");
    case TovaroGalleryErrorKind::unexpected:
      break;
  }
  return pick(u"相册保存失败，请尝试通过系统分享保存文件。",
              u"Could not save to Photos. Try saving the file using the share sheet.");
}

// ---- styles ------------------------------------------------------------------------------

const QStringList& tovaroBuiltInStyleIds() {
  // Converted once on first use; later calls return the same list, so the reference can be kept.
  static const QStringList ids = [] {
    QStringList list;
    for (const Labelled& style : kBuiltInStyles) list.append(QString::fromUtf16(style.key));
    return list;
  }();
  return ids;
}

// Built on each call, since the result depends on the language of the strings given.
QStringList tovaroStyleLabels(const AppStrings& strings) {
  const TovaroStrings texts(strings);
  QStringList labels;
  for (const Labelled& style : kBuiltInStyles) labels.append(texts.tovaroText(style.text.zh, style.text.en));
  return labels;
}

// Uses the server's rows when there are any and the built-in styles otherwise, never a mixture.
// Rows that cannot be used are skipped without bringing the built-in ones back, so a list of
// nothing but such rows leaves just the current value.
QList<ModalSelectOption> tovaroStyleOptions(const AppStrings& strings, const Json& styles, const QString& current,
                                            ImageFileCache* cache) {
  const bool chinese = TovaroStrings(strings).isChinese();
  QList<ModalSelectOption> options;
  // Anything but an array, and an empty array too, counts as no rows.
  const bool hasRows = styles.is_array() && !styles.empty();
  if (hasRows) {
    for (const Json& row : styles) {
      if (!row.is_object()) continue;
      // The picker's values are texts: a row without a text id cannot be chosen.
      const std::optional<QString> id = textField(row, "id");
      if (!id) continue;
      // A row without a name in the language in force shows its id rather than the name in the
      // other language.
      const QString name = textField(row, chinese ? "zh" : "en").value_or(*id);
      const std::optional<QString> category = textField(row, "category");
      // Category "Film" and name "Noir" give "Film · Noir"; a missing or empty category leaves the
      // name alone.
      const QString label =
          category && !category->isEmpty() ? *category + QStringLiteral(" · ") + name : name;
      // A missing cover is passed on as null, for which styleCover gives no picture.
      const auto cover = row.find("coverUrl");
      options.append(ModalSelectOption(*id, label, std::nullopt, true,
                                       styleCover(cover == row.end() ? Json() : *cover, cache)));
    }
  } else {
    // Both lists come from kBuiltInStyles, so the same index means the same style. These options
    // have no cover.
    const QStringList labels = tovaroStyleLabels(strings);
    const QStringList& ids = tovaroBuiltInStyleIds();
    for (qsizetype i = 0; i < ids.size(); ++i) options.append(ModalSelectOption(ids[i], labels[i]));
  }
  // Compares values, not labels, because the value is what the project stores as its style.
  const bool offered = std::any_of(options.begin(), options.end(),
                                   [&](const ModalSelectOption& option) { return option.value.toString() == current; });
  // A style no longer on offer goes first under its raw id, so the picker can still show the
  // present choice. An empty current value is added in the same way, unless an option already has
  // it.
  if (!offered) options.prepend(ModalSelectOption(current, current));
  return options;
}

}  // namespace vorlix
