/*
 * Checks the user-facing texts that TovaroStrings and the style-option functions produce, in
 * English and Chinese, and how the app hands out TovaroService objects. The error tests wrap an
 * exception in a std::exception_ptr, pass it to one of two shared TovaroStrings constants and
 * compare the resulting sentence. The label tests feed plain values, including unknown and absent
 * ones, to lookups that have their own defaults. The style tests reduce the options to comparable
 * rows, and one of them also builds real cover widgets and waits for their images to load or fail.
 * The last test constructs an app on in-memory dependencies and compares object addresses.
 */
#include "app/features/studio/shared/tovaro/tovaro_strings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "app/app.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// Both constants are shared by the tests below and only read, so test order does not matter. The
// language comes from the string table passed in here; the calls themselves take no locale.
const TovaroStrings english(englishStrings);
const TovaroStrings chinese(chineseStrings);

// Captures the exception without throwing it. E is deduced from the static type of the argument,
// so a derived exception must be passed as its own type; handed over through a base reference, it
// would be sliced and a type-based rule could no longer recognise it.
template <typename E>
std::exception_ptr error(E e) {
  return std::make_exception_ptr(std::move(e));
}

// Builds a server refusal whose message, "Request failed", is the same for all callers, so
// differences between the cases come from the status and the body. The body must be valid JSON,
// because the parse throws on malformed text.
ApiRequestException refused(int status, const char* body) {
  return ApiRequestException(QStringLiteral("Request failed"), status, Json::parse(body));
}

// Expected when no rule matches: unknown or differently cased codes, details of the wrong type,
// foreign exceptions and the empty pointer.
const QString kFallback =
    QStringLiteral("The operation did not finish. Check your connection and refresh task status before retrying.");
// Two codes lead here in the table, "forbidden" and "entitlement_denied". "Forbidden" with a
// capital does not, since codes are compared case-sensitively.
const QString kOrganisation = QStringLiteral("This organization cannot access short drama. Check its plan and your role.");
// Reached by "story_schema_invalid:shots" and "story_response_truncated". The colon matters,
// because a bare "story_schema_invalid" gives the fallback. "story_response_unusable_closed" also
// starts with "story_response" but has a sentence of its own, so that specific code has to be
// recognised ahead of the general case.
const QString kUnusable =
    QStringLiteral("The model returned unusable analysis. Try recovery before submitting another generation.");
// One code arrives by two routes with the same result: as the detail of a 422 body and as the
// message of a FormatException that carries no status.
const QString kEpisodeStyle = QStringLiteral(
    "This server does not support episode-specific styles. Your local draft is kept. Update the short-drama service "
    "before saving episodes with different styles.");
// Expected for a 422 with any detail in the table other than the episode-style code. "forbidden"
// shows the precedence: under 403 it gives the organization text, under 422 this one.
const QString kValidation = QStringLiteral(
    "The server could not validate the project, possibly due to an API version mismatch. Your local draft is kept. "
    "Check the project and short-drama service version.");

// Many rows satisfy more than one rule on purpose, so the test pins the order of the rules as well
// as their texts. For example, a billing exception with status 402 and detail "gateway_http_502"
// must yield the balance message, not the gateway one. Reordering the rules in tovaroError can
// break rows whose own rule was not touched.
TEST(TovaroErrorTest, TheFirstRuleThatHoldsGivesTheMessage) {
  struct Case {
    const char* name;
    // A std::exception_ptr lets one table hold unrelated exception types, a thrown int and no
    // exception at all.
    std::exception_ptr error;
    QString english;
  };
  // Rows run roughly from the strongest rule to the weakest: exception type, then status 401 and
  // 422, then the code. With a map body the code is "detail", and "error" is read only when
  // "detail" is null or absent: {"detail":null,"error":"forbidden"} gives the organization text,
  // while {"detail":7,"error":"Job not found"} gives the fallback, because 7 is present but is not
  // text. Without a map body the exception's message serves as the code, as with
  // "workflow_stopped" and status 500. A StateError saying "forbidden" still gets the fallback, so
  // its text is not taken as a code.
  const std::vector<Case> cases = {
      {"billing whatever the detail",
       error(ApiBillingRequiredException(QStringLiteral("Billing required"), 402,
                                         Json::parse(R"({"detail":"gateway_http_502"})"))),
       englishStrings.balanceRequiredMessage},
      {"insufficient credits",
       error(ApiInsufficientCreditsException(QStringLiteral("Billing required"), 402,
                                             Json::parse(R"({"detail":"forbidden"})"))),
       englishStrings.balanceRequiredMessage},
      {"login required whatever the body",
       error(ApiLoginRequiredException(QStringLiteral("Login required"), 401, Json::parse(R"({"detail":"forbidden"})"))),
       QStringLiteral("Session expired. Sign in again.")},
      {"any 401", error(ApiRequestException(QStringLiteral("x"), 401)), QStringLiteral("Session expired. Sign in again.")},
      {"422 with the episode-style code", error(refused(422, R"({"detail":"episode_style_server_upgrade_required"})")),
       kEpisodeStyle},
      {"the client's episode-style code", error(FormatException(QStringLiteral("episode_style_server_upgrade_required"))),
       kEpisodeStyle},
      {"another 422", error(refused(422, R"({"detail":"forbidden"})")), kValidation},
      {"a 422 report", error(refused(422, R"({"detail":[{"type":"missing","loc":["body","title"]}]})")), kValidation},
      {"error under a null detail", error(refused(403, R"({"detail":null,"error":"forbidden"})")), kOrganisation},
      {"entitlement", error(refused(403, R"({"detail":"entitlement_denied"})")), kOrganisation},
      {"a map without detail or error", error(refused(403, R"({"message":"forbidden"})")), kFallback},
      {"a null error", error(refused(403, R"({"detail":null,"error":null})")), kFallback},
      {"a list detail", error(refused(400, R"({"detail":[{"msg":"forbidden"}]})")), kFallback},
      {"a detail that is no text wins over error", error(refused(404, R"({"detail":7,"error":"Job not found"})")),
       kFallback},
      {"codes are case-sensitive", error(refused(403, R"({"detail":"Forbidden"})")), kFallback},
      {"schema with a colon", error(FormatException(QStringLiteral("story_schema_invalid:shots"))), kUnusable},
      {"schema without a colon", error(FormatException(QStringLiteral("story_schema_invalid"))), kFallback},
      {"another story response", error(refused(409, R"({"detail":"story_response_truncated"})")), kUnusable},
      {"the closed story response", error(refused(409, R"({"detail":"story_response_unusable_closed"})")),
       QStringLiteral("Unusable response; task closed. Original charges are unchanged. You may choose to analyze again.")},
      {"gateway 502", error(refused(502, R"({"detail":"gateway_http_502"})")),
       QStringLiteral("Gateway error (502). The original outcome is unconfirmed. Review the task and usage before "
                      "generating again.")},
      {"the client's scope change", error(ApiRequestException(QStringLiteral("download_scope_changed"))),
       english.tovaroWorkspaceChanged()},
      {"an incomplete download", error(FormatException(QStringLiteral("media_download_range_invalid"))),
       QStringLiteral("Download incomplete. Available progress was kept. Retry to continue.")},
      {"a server sentence", error(refused(404, R"({"detail":"Project not found"})")),
       QStringLiteral("This task is unavailable or does not belong to the current account and organization.")},
      {"a save conflict", error(FormatException(QStringLiteral("project_save_conflict"))),
       QStringLiteral("The same content changed in the cloud. Your draft is kept. Copy the edits you need before "
                      "refreshing and merging.")},
      {"a stale save", error(refused(409, R"({"detail":"Project changed; reload before saving"})")),
       QStringLiteral("The project changed on another device. Refresh before editing.")},
      {"no videos", error(refused(400, R"({"detail":"No videos to export"})")), english.tovaroNoVideos()},
      {"a stale export", error(refused(409, R"({"error":"Select a completed export of the current shots"})")),
       english.tovaroStaleExport()},
      {"an active job", error(refused(409, R"({"detail":"Wait for the active job before editing"})")),
       QStringLiteral("Wait for the current task or reconcile its outcome first.")},
      {"a long script", error(FormatException(QStringLiteral("import_too_large"))),
       QStringLiteral("Scripts may contain up to 150 KB and 40,000 characters.")},
      {"a message without a map payload", error(ApiRequestException(QStringLiteral("workflow_stopped"), 500)),
       QStringLiteral("Production stopped. Remaining steps were not executed. Check the failed task.")},
      {"a state error's text form", error(StateError(QStringLiteral("forbidden"))), kFallback},
      {"the persistence state error", error(StateError(QStringLiteral("Unable to persist submission key"))), kFallback},
      {"something that is no exception", std::make_exception_ptr(42), kFallback},
      {"nothing", std::exception_ptr(), kFallback},
  };
  for (const Case& c : cases) {
    // The row name is attached to a failure, since the loop reports the same source line for all
    // rows.
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT keeps the loop going, so one run lists all the rows that broke.
    EXPECT_EQ(english.tovaroError(c.error), c.english);
  }
}

// Repeats a sample of the rules on the Chinese table, covering a status, an exception type, a
// client code and the empty pointer. These exceptions carry no JSON body, so the rules must also
// work without one.
TEST(TovaroErrorTest, ChineseFollowsTheTableIdentity) {
  EXPECT_EQ(chinese.tovaroError(error(ApiRequestException(QStringLiteral("x"), 401))),
            QStringLiteral("登录已过期，请重新登录。"));
  // The balance text is taken from the string table itself, so the expectation follows the table
  // if its wording changes.
  EXPECT_EQ(chinese.tovaroError(error(ApiBillingRequiredException(QStringLiteral("Billing required"), 402))),
            chineseStrings.balanceRequiredMessage);
  EXPECT_EQ(chinese.tovaroError(error(FormatException(QStringLiteral("import_too_large")))),
            QStringLiteral("剧本文件最多 150 KB、40,000 字。"));
  EXPECT_EQ(chinese.tovaroError(error(ApiRequestException(QStringLiteral("download_scope_changed")))),
            QStringLiteral("账户或组织已切换，请返回后重新打开项目。"));
  EXPECT_EQ(chinese.tovaroError(std::exception_ptr()), QStringLiteral("操作未完成，请检查网络并刷新任务状态后重试。"));
  // An exception object reads the same as its pointer.
  EXPECT_EQ(english.tovaroError(FormatException(QStringLiteral("required_fields"))),
            QStringLiteral("Fill in the title, script, and required details for each character, scene and shot."));
}

// Preview errors have their own sentences for the two player exception types; the other inputs
// tried here give the same text as tovaroError. Gallery failures arrive as an enum value instead
// of an exception, so they are looked up separately.
TEST(TovaroErrorTest, PlaybackAndGalleryFailures) {
  EXPECT_EQ(english.tovaroPreviewError(error(TovaroPlayerUnavailable())),
            QStringLiteral("The video player is not loaded. Rebuild, reinstall and restart the app."));
  // The number and the detail passed to TovaroPlaybackFailed do not show up in the sentence. The
  // detail may also be left out, as the Chinese check does with code 3.
  EXPECT_EQ(english.tovaroPreviewError(error(TovaroPlaybackFailed(1, QStringLiteral("Could not open file")))),
            QStringLiteral("The video could not be opened. Please retry."));
  EXPECT_EQ(chinese.tovaroPreviewError(error(TovaroPlaybackFailed(3))), QStringLiteral("视频暂时无法播放，请重试。"));
  // An exception that is not about the player must keep its specific meaning, here the workspace
  // change, instead of turning into a general playback message.
  EXPECT_EQ(english.tovaroPreviewError(error(ApiRequestException(QStringLiteral("download_scope_changed")))),
            english.tovaroWorkspaceChanged());
  // An empty pointer is valid input for the preview variant too and ends at the shared fallback.
  EXPECT_EQ(english.tovaroPreviewError(std::exception_ptr()), kFallback);

  struct Case {
    TovaroGalleryErrorKind kind;
    QString english;
  };
  const std::vector<Case> cases = {
      {TovaroGalleryErrorKind::accessDenied,
       QStringLiteral("Photo access was denied. You can still save using the system share sheet.")},
      {TovaroGalleryErrorKind::notEnoughSpace, QStringLiteral("Not enough device storage. Free up space and try again.")},
      {TovaroGalleryErrorKind::formatNotSupported,
       QStringLiteral("Photos cannot import this media format. Save the file using the share sheet.")},
      {TovaroGalleryErrorKind::unexpected,
       QStringLiteral("Could not save to Photos. Try saving the file using the share sheet.")},
  };
  for (const Case& c : cases) EXPECT_EQ(english.tovaroGalleryError(c.kind), c.english);
  EXPECT_EQ(chinese.tovaroGalleryError(TovaroGalleryErrorKind::notEnoughSpace),
            QStringLiteral("设备存储空间不足，请清理空间后再保存。"));
}

// ---- labels ------------------------------------------------------------------------------

TEST(TovaroStringsTest, TextsFollowTheTableIdentity) {
  EXPECT_FALSE(english.isChinese());
  EXPECT_TRUE(chinese.isChinese());
  EXPECT_EQ(english.tovaroTitle(), QStringLiteral("Short drama"));
  EXPECT_EQ(chinese.tovaroTitle(), QStringLiteral("短剧制作"));
  EXPECT_EQ(english.tovaroDescription(),
            QStringLiteral("From script and storyboards to video and subtitled films. Bring your story to the screen."));
  EXPECT_EQ(english.tovaroGenerationCost(),
            QStringLiteral("Charges use this organization’s credits; actual usage determines the bill. Do not "
                           "resubmit tasks with an unknown outcome."));
  EXPECT_EQ(chinese.tovaroImport(), QStringLiteral("导入 TXT / Markdown"));
  // The Chinese text is the first argument and the English the second. Swapping them would still
  // compile, so both languages are checked with the same call.
  EXPECT_EQ(english.tovaroText(u"是", u"Yes"), QStringLiteral("Yes"));
  EXPECT_EQ(chinese.tovaroText(u"是", u"Yes"), QStringLiteral("是"));
  // The comparison covers the order as well as the wording: the five stages run from script to
  // export.
  EXPECT_EQ(english.tovaroStages(),
            (QStringList{QStringLiteral("Script"), QStringLiteral("Characters & scenes"), QStringLiteral("Storyboard"),
                         QStringLiteral("Video"), QStringLiteral("Export & subtitles")}));
  // Index 4 is the last of the five stages. QStringList::value returns an empty string when the
  // index is out of range, so a list that is too short fails the comparison instead of stopping
  // the run.
  EXPECT_EQ(chinese.tovaroStages().value(4), QStringLiteral("成片与字幕"));
}

// Sends one value through three independent lookups, so a value known to one of them also proves
// the defaults of the others. "running" is a status but not a kind, which gives "Generating" next
// to the default "Task".
TEST(TovaroStringsTest, KindsStatusesAndReferenceDescriptions) {
  struct Case {
    // std::nullopt stands for a value that is absent; it must give the same three defaults as an
    // unrecognised string.
    std::optional<QString> value;
    QString kind;
    QString status;
    QString reference;
  };
  // This text is also the default, which is why it is expected for values such as "story" and
  // "running" that name no reference type.
  const QString character = QStringLiteral(
      "Character references keep identity, costume and visual style consistent across related shots.");
  // "story" and "Story" differ only in case, yet the second falls back to "Task", so the kind
  // lookup is case-sensitive.
  const std::vector<Case> cases = {
      {QStringLiteral("story"), QStringLiteral("Script analysis"), QStringLiteral("Not generated"), character},
      {QStringLiteral("Story"), QStringLiteral("Task"), QStringLiteral("Not generated"), character},
      {QStringLiteral("repair_audio"), QStringLiteral("Repair audio"), QStringLiteral("Not generated"), character},
      {QStringLiteral("needs_reconciliation"), QStringLiteral("Task"),
       QStringLiteral("Review usage before submitting again"), character},
      {QStringLiteral("running"), QStringLiteral("Task"), QStringLiteral("Generating"), character},
      {QStringLiteral("prop"), QStringLiteral("Task"), QStringLiteral("Not generated"),
       QStringLiteral("Prop references keep shape, materials and appearance consistent across related shots.")},
      {std::nullopt, QStringLiteral("Task"), QStringLiteral("Not generated"), character},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or(QStringLiteral("<none>")).toStdString());
    EXPECT_EQ(english.tovaroKind(c.value), c.kind);
    EXPECT_EQ(english.tovaroStatus(c.value), c.status);
    EXPECT_EQ(english.tovaroReferenceDescription(c.value), c.reference);
  }
  EXPECT_EQ(chinese.tovaroKind(QStringLiteral("subtitles")), QStringLiteral("对白识别"));
  EXPECT_EQ(chinese.tovaroStatus(QStringLiteral("paused")), QStringLiteral("已暂停"));
  EXPECT_EQ(chinese.tovaroReferenceDescription(QStringLiteral("scene")),
            QStringLiteral("场景参考图固定空间、布景、光线与视觉风格，供关联分镜复用。"));
}

// ---- style options -----------------------------------------------------------------------

struct Shown {
  QString value;
  QString label;
  // Records only whether the option has a cover builder, not what that builder would draw.
  bool cover;
  // Memberwise equality is what lets EXPECT_EQ compare whole vectors of rows, including their
  // order.
  bool operator==(const Shown&) const = default;
};

// Reduces the options to plain comparable rows in their original order. It also expects each
// option to be enabled; a disabled one is reported as a failure in the calling test, but the row
// is still added.
std::vector<Shown> shown(const QList<ModalSelectOption>& options) {
  std::vector<Shown> out;
  for (const ModalSelectOption& option : options) {
    EXPECT_TRUE(option.enabled);
    // Converting leading to bool asks whether a callable is set without invoking it, so no cover
    // widget is created here.
    out.push_back({option.value.toString(), option.label, static_cast<bool>(option.leading)});
  }
  return out;
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as Shown. Without it a failed comparison would print raw bytes instead of readable
// rows.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.value.toStdString() << ", " << s.label.toStdString() << ", " << s.cover << "}";
}

// Both an empty array and a null count as having no session styles, and both bring in the four
// built-in ones.
TEST(TovaroStyleOptionsTest, TheBuiltInStylesStandInForMissingSessionStyles) {
  EXPECT_EQ(tovaroStyleLabels(englishStrings),
            (QStringList{QStringLiteral("Eastern fantasy"), QStringLiteral("Anime"), QStringLiteral("Urban cinematic"),
                         QStringLiteral("Historical drama")}));
  EXPECT_EQ(tovaroStyleLabels(chineseStrings).value(1), QStringLiteral("日系动画"));

  // The selected style is already among the built-in ones, so it stays in second place and is not
  // added again.
  const std::vector<Shown> builtIn = shown(tovaroStyleOptions(englishStrings, Json::array(), QStringLiteral("cel-anime")));
  EXPECT_EQ(builtIn, (std::vector<Shown>{{QStringLiteral("xianxia-live-action"), QStringLiteral("Eastern fantasy"), false},
                                         {QStringLiteral("cel-anime"), QStringLiteral("Anime"), false},
                                         {QStringLiteral("modern-urban-cinematic"), QStringLiteral("Urban cinematic"), false},
                                         {QStringLiteral("historical-cinematic"), QStringLiteral("Historical drama"), false}}));
  // A style the list no longer offers still shows, first.
  const std::vector<Shown> unknown = shown(tovaroStyleOptions(englishStrings, nullptr, QStringLiteral("noir")));
  // Four built-in styles plus the unknown selection make five. ASSERT is needed because the next
  // line indexes the vector. The added row uses the raw value as its label, having no other name
  // to show.
  ASSERT_EQ(unknown.size(), 5u);
  EXPECT_EQ(unknown[0], (Shown{QStringLiteral("noir"), QStringLiteral("noir"), false}));
}

// Covers how a label is put together, when a cover counts as present and which rows are dropped.
// No image cache is passed here, and a row with a usable cover URL still gets its builder.
TEST(TovaroStyleOptionsTest, SessionStylesAreLabelledByCategoryAndName) {
  // The first three rows have a text id and are kept. "ink" has no English name, "clay" has no
  // category, and the cover values "" and 7 do not count as covers. The last three are dropped
  // without disturbing the rest: a numeric id, an entry that is not an object and an object
  // without an id.
  const Json styles = Json::parse(R"([
    {"id":"ink","category":"Painting","zh":"水墨","coverUrl":"http://127.0.0.1:9/ink.png"},
    {"id":"noir","category":"Film","zh":"黑色电影","en":"Noir","coverUrl":""},
    {"id":"clay","zh":"黏土","en":"Clay","coverUrl":7},
    {"id":42,"category":"Broken","en":"Numbered"},
    "not a row",
    {"category":"Broken","en":"No id"}
  ])");
  // With no "en" the name falls back to the id, giving "Painting · ink". Without a category the
  // separator disappears too, giving just "Clay". The selected "ink" is already listed, so the
  // result keeps three rows.
  EXPECT_EQ(shown(tovaroStyleOptions(englishStrings, styles, QStringLiteral("ink"))),
            (std::vector<Shown>{{QStringLiteral("ink"), QStringLiteral("Painting · ink"), true},
                                {QStringLiteral("noir"), QStringLiteral("Film · Noir"), false},
                                {QStringLiteral("clay"), QStringLiteral("Clay"), false}}));
  // "cel-anime" is a built-in style but not a session style, so it is put first under its raw id,
  // not its built-in label. Only the name changes with the language; the category "Painting"
  // appears as the session supplied it.
  EXPECT_EQ(shown(tovaroStyleOptions(chineseStrings, styles, QStringLiteral("cel-anime"))),
            (std::vector<Shown>{{QStringLiteral("cel-anime"), QStringLiteral("cel-anime"), false},
                                {QStringLiteral("ink"), QStringLiteral("Painting · 水墨"), true},
                                {QStringLiteral("noir"), QStringLiteral("Film · 黑色电影"), false},
                                {QStringLiteral("clay"), QStringLiteral("黏土"), false}}));
}

// Builds one cover that loads and one that fails, checks size and clipping before loading, then
// waits for both outcomes. The directory, platform and cache are declared before the host widget,
// so they are destroyed after it and stay valid while the covers use them.
TEST(TovaroStyleOptionsTest, ACoverFillsItsBoxOrShowsTheFallback) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  test::StandInPlatform platform;
  ASSERT_TRUE(platform.start());
  // The cache takes a callable that yields its directory; the lambda holds its own copy of the
  // path.
  ImageFileCache cache([path = root.path()] { return path; });
  const QString good = platform.url(QStringLiteral("/images/solid/216x144-3366cc.png")).toString();
  const QString broken = platform.url(QStringLiteral("/images/broken/cover.png")).toString();
  const Json styles = Json::array({{{"id", "good"}, {"category", "A"}, {"en", "Good"}, {"coverUrl", good.toStdString()}},
                                   {{"id", "broken"}, {"category", "A"}, {"en", "Broken"}, {"coverUrl", broken.toStdString()}}});
  // The two rows differ only in names and URL, so the different outcomes below come from the image
  // itself.
  const QList<ModalSelectOption> options = tovaroStyleOptions(englishStrings, styles, QStringLiteral("good"), &cache);
  // Guards the indexing below: with fewer options, options[1] would be out of range.
  ASSERT_EQ(options.size(), 2);

  QWidget host;
  // This call creates the actual widget; until now the option only carried a builder.
  QWidget* cover = options[0].leading(&host);
  QWidget* failing = options[1].leading(&host);
  EXPECT_EQ(cover->size(), QSize(72, 48));
  // The image is looked up inside the returned widget, so the cover may wrap it in a container.
  // The null checks that follow must stay fatal, as both pointers are dereferenced afterwards.
  auto* image = cover->findChild<CachedNetworkImage*>();
  auto* failingImage = failing->findChild<CachedNetworkImage*>();
  ASSERT_NE(image, nullptr);
  ASSERT_NE(failingImage, nullptr);
  EXPECT_EQ(image->fit(), ImageFit::cover);
  EXPECT_EQ(image->geometry(), QRect(0, 0, 72, 48));
  // The corners are cut off.
  EXPECT_FALSE(image->mask().contains(QPoint(0, 0)));
  // (36, 24) is the centre of the 72 by 48 box. Together with the excluded corner it shows that
  // the mask trims the edge without hiding the image.
  EXPECT_TRUE(image->mask().contains(QPoint(36, 24)));
  host.show();
  // Loading finishes asynchronously, so the status is awaited instead of read once. The overlay
  // may be judged only after that.
  ASSERT_TRUE(test::waitUntil([&] { return image->status() == CachedNetworkImage::Status::shown; }));
  // A cover that loaded must have no overlay left over it.
  EXPECT_EQ(image->overlay(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return failingImage->status() == CachedNetworkImage::Status::failed; }));
  // Checked fatally because the next lines read the overlay's name and size. The size must equal
  // the full 72 by 48 box, so the fallback fills the same space as a loaded cover.
  ASSERT_NE(failingImage->overlay(), nullptr);
  EXPECT_EQ(failingImage->overlay()->objectName(), QStringLiteral("tovaro-style-cover-fallback"));
  EXPECT_EQ(failingImage->overlay()->size(), QSize(72, 48));
}

// ---- the app -----------------------------------------------------------------------------

TEST(TovaroAppTest, EveryStudioOpeningGetsANewServiceOnTheAppsClient) {
  // The preferences, appearance source, controller and key store are passed to the app or to one
  // another, so they are declared first; reverse destruction then removes the app before them.
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  // The host receives the in-memory key store and null for its other two entries.
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  // The caller owns the returned service. Both services are declared after the app and so are
  // destroyed before it.
  const std::unique_ptr<TovaroService> first = app.newTovaroService();
  const std::unique_ptr<TovaroService> second = app.newTovaroService();
  ASSERT_NE(first, nullptr);
  // Both objects are alive at the same time, so different addresses prove that the second call did
  // not return the first service again.
  EXPECT_NE(first.get(), second.get());
  // Comparing addresses shows that the service refers to the app's own client and not to a copy of
  // it.
  EXPECT_EQ(&first->apiClient(), &app.apiClient());
  EXPECT_EQ(&second->apiClient(), &app.apiClient());
}

}  // namespace
}  // namespace vorlix
