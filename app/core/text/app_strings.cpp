/*
 * Supplies the user-visible texts in English and Chinese and makes one table reachable from a
 * subtree of widgets. Both tables are filled from one included field list, while sentences with
 * values in them are put together on each call, in the language of the table they are called on.
 * Codes become labels through constant arrays; a code that is not listed falls back to itself, to
 * an empty string or to a default label, depending on the method. An AppStringsScope attaches a
 * table to a host widget, and strings() finds the nearest scope above a widget or else reads
 * English.
 */
#include "app/core/text/app_strings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>

#include <nlohmann/json.hpp>

#include <cmath>
#include <initializer_list>

#include "app/core/errors.h"
#include "app/core/scope.h"

namespace vorlix {

const AppStrings detail::AppStringsTables::english{AppStrings::Column::english};
const AppStrings detail::AppStringsTables::chinese{AppStrings::Column::chinese};

// Turns each entry of the included field list into one member initialiser that picks the text for
// `column`. Each expansion ends in a comma, so `fieldsEnd_()` has to follow the list to complete
// it. The texts must be string literals, because QStringLiteral accepts nothing else.
#define VX_STRING(name, en, zh) \
  name(column == Column::chinese ? QStringLiteral(zh) : QStringLiteral(en)),
AppStrings::AppStrings(Column column)
    :
#include "app/core/text/app_strings_fields.def"
      fieldsEnd_() {
}
#undef VX_STRING

namespace {

// Joins the parts in order with one allocation: the first pass adds up the lengths, the second
// appends. The parts are views, so temporaries such as num(n) must be written inside the call
// itself; they then live until the whole expression ends, which is after the copy.
QString cat(std::initializer_list<QStringView> parts) {
  qsizetype size = 0;
  for (QStringView part : parts) size += part.size();
  QString out;
  out.reserve(size);
  for (QStringView part : parts) out += part;
  return out;
}

// Plain digits without group separators; formatInteger() is the variant that adds them.
QString num(qint64 n) { return QString::number(n); }

// Removes trailing zeros of a fixed-point text, and the point when nothing follows it.
QString withoutTrailingZeros(QString text) {
  // Without this test a whole number would lose digits that count: "100" would become "1".
  if (!text.contains(u'.')) return text;
  // `end` moves back over the zeros and then over a bare point: "2.50" becomes "2.5", and "3.00"
  // loses both zeros and the point and becomes "3".
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u'0') --end;
  if (end > 0 && text.at(end - 1) == u'.') --end;
  text.truncate(end);
  return text;
}

// A value that rounds to zero prints "0", never "-0".
QString withoutNegativeZero(QString text) {
  // Reached by small negative values: -0.001 with two decimals is "-0.00", which trimming turns
  // into "-0". The comparison needs the trimmed text, so this step has to come last.
  if (text == u"-0") return QStringLiteral("0");
  return text;
}

// A whole number as an integer, else two decimals without trailing zeros; no separators.
// A value that is not a number, or is infinite, prints "0" rather than a word.
QString formatAmount(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  // Whole values skip the decimals altogether, so 1200 prints "1200". A value such as 12.5 takes
  // the next line, where it goes from "12.50" to "12.5".
  if (value == std::trunc(value)) return withoutNegativeZero(QString::number(value, 'f', 0));
  return withoutNegativeZero(withoutTrailingZeros(QString::number(value, 'f', 2)));
}

// The value is already a percentage and is not multiplied: 12.5 gives "12.5%", and 0.2 gives
// "0.2%".
QString formatPercent(double value) { return formatAmount(value) + u'%'; }

// Groups of three digits separated by ",", the sign kept in front.
QString formatInteger(qint64 n) {
  // The sign is split off as text instead of negating `n`, so the lowest qint64, which has no
  // positive counterpart, is formatted like any other number.
  const QString digits = QString::number(n);
  const qsizetype start = digits.startsWith(u'-') ? 1 : 0;
  QString out = digits.left(start);
  const qsizetype count = digits.size() - start;
  for (qsizetype i = 0; i < count; ++i) {
    // A comma goes before a digit when the digits left, counting that one, are a multiple of
    // three. For 1234567 that happens at i = 1 with 6 left and at i = 4 with 3 left, giving
    // "1,234,567". The test i > 0 keeps "123" from starting with a comma.
    if (i > 0 && (count - i) % 3 == 0) out += u',';
    out += digits.at(start + i);
  }
  return out;
}

// The cents are not padded, as formatAmount() trims zeros: 12.5 gives "$12.5" and 12 gives "$12".
QString formatUsd(double amount) { return u'$' + formatAmount(amount); }

// The texts of one image scenario. The views point at string literals, which last as long as the
// program, so rows can be constexpr and lookups can hand out pointers to them.
struct ScenarioTexts {
  QStringView key;
  QStringView titleEn, titleZh;
  QStringView descriptionEn, descriptionZh;
  QStringView hintEn, hintZh;
};

// Rows are filled by position: key, then title, description and prompt hint, each in English
// before Chinese. The fields share one type, so texts in the wrong order would still compile.
constexpr ScenarioTexts kScenarios[] = {
    {u"text_to_image", u"Text to Image", u"文生图",
     u"Create images from a prompt, with optional visual references.",
     u"根据文字提示生成图片，也可加入参考图。", u"Describe the image you want to generate...",
     u"描述你想生成的图片..."},
    {u"product_reshoot", u"Product Reshoot", u"产品重拍",
     u"Place a product or reference image into a new commercial scene.",
     u"把产品或参考图放入新的商业场景。",
     u"Add setting, lighting, surface, camera, or brand directions...",
     u"补充场景、灯光、台面、镜头角度或品牌氛围..."},
    {u"expand_image", u"Expand Image", u"扩展图片",
     u"Extend an image into a new aspect ratio while preserving its subject.",
     u"在保留主体的同时扩展到新的画幅。", u"Describe what should appear in the expanded area...",
     u"描述扩展区域应出现的内容..."},
    {u"vary_image", u"Vary Image", u"图片变体",
     u"Change selected elements while keeping the source recognizable.",
     u"保持源图可识别，并修改指定元素。",
     u"Describe any additional background, color, pose, camera, or style changes...",
     u"描述还需要修改的背景、色彩、姿态、镜头或风格..."},
    {u"icon_maker", u"ICON Maker", u"图标生成器",
     u"Create brand marks, app icons, UI icons, and illustrations.",
     u"创建品牌标志、应用图标、功能图标和配图。", u"Describe the icon or illustration...",
     u"描述要创建的图标或配图..."},
    {u"brand_merch", u"Brand Merchandise", u"品牌周边",
     u"Turn a logo and brand system into merchandise concepts.",
     u"把 Logo 和品牌体系转化为周边产品概念。",
     u"Optional campaign, audience, layout, or material directions...",
     u"可选：补充活动主题、受众、版式或材质偏好..."},
    {u"virtual_styling", u"Versatile Styling", u"电商出图",
     u"Turn product photos into polished on-model commerce images.",
     u"把商品照片生成精致的电商模特展示图。",
     u"Optional pose, mood, styling, or composition directions...",
     u"可选：补充姿势、氛围、造型或构图..."},
};

// Exact, case-sensitive search. Null leaves the fallback to the caller: the title method then
// shows the key, while the description and the hint stay empty.
const ScenarioTexts* findScenario(QStringView key) {
  for (const ScenarioTexts& s : kScenarios) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

// A code with its label in each language. The tables below fill it by position, so the order key,
// English, Chinese has to be kept in every row.
struct Pair {
  QStringView key;
  QStringView en;
  QStringView zh;
};

// The pair whose key equals `key` exactly, or null.
template <std::size_t N>
const Pair* findPair(const Pair (&pairs)[N], QStringView key) {
  // Goes through the rows in order, so the first of two equal keys would win. Case counts; callers
  // that accept other spellings lower the key before they search.
  for (const Pair& p : pairs) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

// Read by stylingAssessment(), which shows nothing at all for a state without a row here.
constexpr Pair kStylingStates[] = {
    {u"checking", u"Checking the model reference…", u"正在验证模特参考图…"},
    {u"supported_adult", u"Adult model reference verified", u"已通过成年模特验证"},
    {u"unsupported", u"This image cannot be used as a model reference",
     u"该图片不支持用作模特参考图"},
    {u"unable_to_verify", u"Unable to verify an adult model. Choose another image.",
     u"无法验证为成年模特，请更换图片"},
};

// The rows come from an included list, through a macro that exists only around that include. Their
// order matters beyond lookup, since imageOptionKeys() returns the keys in the same order.
constexpr Pair kImageOptions[] = {
#define VX_IMAGE_OPTION(key, en, zh) {key, en, zh},
#include "app/core/text/app_strings_image_options.def"
#undef VX_IMAGE_OPTION
};

// Built on the first call and shared afterwards; the initialisation of a local static is
// thread-safe. Keys are views and values are pointers into kImageOptions, which has static
// storage, so neither can dangle. Should a key occur twice, the later row wins here, because
// insert() replaces the value, whereas findPair() returns the first.
const QHash<QStringView, const Pair*>& imageOptionIndex() {
  static const QHash<QStringView, const Pair*> index = [] {
    QHash<QStringView, const Pair*> h;
    h.reserve(std::size(kImageOptions));
    for (const Pair& p : kImageOptions) h.insert(p.key, &p);
    return h;
  }();
  return index;
}

// Matched against the `operation` of a progress object, or its `kind` when there is no operation.
// A name without a row reads "Thinking..." in chatRunStatus().
constexpr Pair kRunOperations[] = {
    {u"publish", u"Publishing deliverables…", u"正在发布交付文件…"},
    {u"write", u"Updating files…", u"正在修改文件…"},
    {u"web_search", u"Searching the web…", u"正在搜索网页…"},
    {u"source_read", u"Reading selected sources…", u"正在阅读选中的来源…"},
    {u"workspace_read", u"Reading files…", u"正在读取文件…"},
    {u"workspace_update", u"Processing files…", u"正在处理文件…"},
    {u"tool_use", u"Using tools…", u"正在使用工具…"},
};

// Checked by chatRunStatus() before it looks at the progress, so an activity listed here hides
// whatever operation is under way.
constexpr Pair kRunActivities[] = {
    {u"approval_required", u"Approval required", u"需要批准"},
    {u"workspace_finalization_recovery", u"Recovering file delivery…", u"正在恢复文件交付…"},
    {u"compressing", u"Organizing context…", u"正在整理上下文…"},
    {u"backpressure", u"Waiting for available capacity…", u"正在等待可用容量…"},
};

// Searched in Chinese only: in English billingCouponStatus() returns the status as it came, before
// any lookup.
constexpr Pair kCouponStatuses[] = {
    {u"claimed", u"claimed", u"已领取"},
    {u"pending", u"pending", u"待生效"},
    {u"used", u"used", u"已使用"},
    {u"expired", u"expired", u"已过期"},
    {u"rejected", u"rejected", u"已拒绝"},
    {u"applied", u"applied", u"已抵扣"},
    {u"partially_refunded", u"partially_refunded", u"部分退款"},
    {u"refunded", u"refunded", u"已退款"},
    {u"disputed", u"disputed", u"争议中"},
    {u"reversed", u"reversed", u"已撤销"},
};

// A kind without a row is shown as its raw key by billingCouponPaymentKind().
constexpr Pair kCouponPaymentKinds[] = {
    {u"subscription_initial", u"Initial subscription", u"首次订阅"},
    {u"subscription_renewal", u"Subscription renewal", u"订阅续费"},
    {u"manual_plan_purchase", u"Manual plan purchase", u"手动购买套餐"},
    {u"credit_topup", u"Credit top-up", u"额度充值"},
};

// Keys have to be lower case, because planModelTypeLabel() lowers its argument before it searches.
constexpr Pair kModelTypes[] = {
    {u"chat", u"Chat", u"对话"},
    {u"embedding", u"Embedding", u"嵌入"},
    {u"image", u"Image", u"图像"},
    {u"video", u"Video", u"视频"},
};

// Keys have to be lower case and free of outer spaces, because mobileBillingProviderLabel() trims
// and lowers its argument before it searches.
constexpr Pair kBillingProviders[] = {
    {u"android_cn_wechat", u"WeChat Pay", u"微信支付"},
    {u"android_cn_alipay", u"Alipay", u"支付宝"},
    {u"huawei_iap", u"Huawei IAP", u"华为应用内支付"},
    {u"google_play", u"Google Play", u"Google Play"},
};

// Searched in Chinese only, with the capitals as written here, since usageCategory() passes the
// category on unchanged.
constexpr Pair kUsageCategoriesZh[] = {
    {u"LLM", u"LLM", u"LLM"},
    {u"Compute", u"Compute", u"计算"},
    {u"Storage", u"Storage", u"存储"},
    {u"Media", u"Media", u"媒体"},
    {u"AppPlatform", u"App Platform", u"App Platform"},
    {u"Marketplace", u"Marketplace", u"应用市场"},
    {u"Recharge", u"Recharge", u"充值"},
    {u"Refund", u"Refund", u"退款"},
    {u"Adjustment", u"Adjustment", u"调整"},
};

// A number in its own decimal form: integers without a point, reals with their fraction.
QString ownDecimalForm(double value) {
  // Infinity and not-a-number have no decimal form, and their words would otherwise end up in the
  // middle of a price.
  if (!std::isfinite(value)) return QStringLiteral("0");
  // The fewest digits that still read back as the same double, without an exponent: 0.1 stays
  // "0.1" instead of showing its binary remainder. A whole value such as 5.0 comes out as "5", and
  // the next line makes it "5.0".
  QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
  if (!text.contains(u'.')) text += u".0";
  return text;
}

}  // namespace

// Recognises the table by its address, not by its contents. The methods that build sentences
// choose their language through this test, so a table at any other address would answer them in
// English, whatever its fields hold.
bool AppStrings::isChinese() const { return this == &chineseStrings; }

// Only the language decides, not the script or the territory: zh_CN and zh_TW both get the Chinese
// table, and every other language gets English. The result refers to a shared table, so callers
// can keep the reference.
const AppStrings& AppStrings::forLocale(const QLocale& locale) {
  return locale.language() == QLocale::Chinese ? chineseStrings : englishStrings;
}

// The list is built once and returned by reference. Its views point into kImageOptions and
// therefore stay valid as long as the program runs.
const QList<QStringView>& AppStrings::imageOptionKeys() {
  static const QList<QStringView> keys = [] {
    QList<QStringView> list;
    list.reserve(std::size(kImageOptions));
    for (const Pair& p : kImageOptions) list.append(p.key);
    return list;
  }();
  return keys;
}

// --- Sign-in, chat and models ---

QString AppStrings::accountDetailsLoadFailedWith(QStringView error) const {
  // Each language has a whole sentence of its own, because word order differs and the value may
  // move. The spaces around an inserted value belong to the literals, and the value itself goes in
  // unchanged.
  return isChinese() ? cat({u"已登录，但无法加载账户详情：", error})
                     : cat({u"Signed in, but account details could not be loaded: ", error});
}

QString AppStrings::apiRejectedSessionWith(QStringView detail) const {
  QString text = isChinese() ? QStringLiteral("已登录，但 API 暂未接受当前会话，请稍后再试。")
                             : QStringLiteral(
                                   "Signed in, but the API did not accept this session yet. "
                                   "Please try again later.");
  // The space is added together with the detail, so a message without one ends at its full stop.
  if (!detail.isEmpty()) {
    text += u' ';
    text += detail;
  }
  return text;
}

QString AppStrings::continueWith(QStringView provider) const {
  return isChinese() ? cat({u"使用 ", provider, u" 继续"}) : cat({u"Continue with ", provider});
}

QString AppStrings::openingProvider(QStringView provider) const {
  return isChinese() ? cat({u"正在打开 ", provider, u"..."}) : cat({u"Opening ", provider, u"..."});
}

QString AppStrings::couldNotOpenProviderLogin(QStringView provider) const {
  return isChinese() ? cat({u"无法打开 ", provider, u" 登录，请重试。"})
                     : cat({u"Could not open ", provider, u" login. Please try again."});
}

QString AppStrings::continueInBrowserAuthorization(QStringView provider) const {
  return isChinese() ? cat({u"请在浏览器中完成 ", provider, u" 授权，然后允许浏览器打开应用。"})
                     : cat({u"Complete ", provider,
                            u" authorization in your browser, then allow it to open the app."});
}

QString AppStrings::chatRunElapsed(QStringView elapsed) const {
  return isChinese() ? cat({u"已用时 ", elapsed}) : cat({u"Elapsed ", elapsed});
}

// Chooses the status line of a chat run; the first match wins. The order is a listed activity, a
// started phase with its operation, the warming and streaming activities, the queued status, and
// last the "Thinking..." text. Moving a step changes what is shown when several apply:
// "approval_required" during a started web search has to read "Approval required".
QString AppStrings::chatRunStatus(QStringView activity, const nlohmann::ordered_json& progress,
                                  QStringView status) const {
  const bool zh = isChinese();
  auto pick = [zh](const Pair& p) { return (zh ? p.zh : p.en).toString(); };
  if (const Pair* p = findPair(kRunActivities, activity)) return pick(*p);

  // Has three outcomes: no value when the key is missing or null, an empty string when the value
  // is not a string, and otherwise the text. The first two are kept apart because only a missing
  // value lets the code below go on to `kind`.
  auto textOf = [&progress](const char* key) -> std::optional<QString> {
    const auto it = progress.find(key);
    if (it == progress.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return QString();  // present, but names no operation
    return QString::fromStdString(it->get_ref<const std::string&>());
  };
  // Progress that is not a JSON object counts as having no phase, so the operation keys are not
  // looked up in it.
  const std::optional<QString> phase = progress.is_object() ? textOf("phase") : std::nullopt;
  // Streaming is left to its own text further down, even when the progress reports a started
  // phase.
  if (phase && *phase == u"started" && activity != u"streaming") {
    std::optional<QString> operation = textOf("operation");
    // `kind` is tried only when `operation` is missing or null. With an operation of 5 and a kind
    // of "write", the operation is present but empty, matches no row, and the line reads
    // "Thinking..." instead of "Updating files…".
    if (!operation) operation = textOf("kind");
    if (const Pair* p = findPair(kRunOperations, operation.value_or(QString()))) return pick(*p);
    return zh ? QStringLiteral("正在思考中...") : QStringLiteral("Thinking...");
  }

  if (activity == u"warming") {
    return zh ? QStringLiteral("正在准备…") : QStringLiteral("Preparing…");
  }
  if (activity == u"streaming") {
    return zh ? QStringLiteral("正在生成回复…") : QStringLiteral("Generating a response…");
  }
  if (status == u"queued") {
    return zh ? QStringLiteral("正在等待开始…") : QStringLiteral("Waiting to start…");
  }
  return zh ? QStringLiteral("正在思考中...") : QStringLiteral("Thinking...");
}

// Puts a heading above the text and marks each of its lines as a quote in the Markdown manner. The
// lines `a`, an empty one and `b` become "> a", ">" and "> b". The blank line at the end keeps
// what is typed next outside the quote.
QString AppStrings::quoteDraft(QStringView text) const {
  QString quoted;
  // A first estimate with room for a few quote marks; a text with many lines just makes the string
  // grow.
  quoted.reserve(text.size() + 16);
  bool first = true;
  // split() keeps empty parts, so blank lines inside the text survive, and an empty text still
  // yields one line, a lone ">".
  for (QStringView line : text.split(u'\n')) {
    if (!first) quoted += u'\n';
    first = false;
    // The bare mark keeps a blank line inside the quote without leaving a space at its end.
    if (line.isEmpty()) {
      quoted += u'>';
    } else {
      quoted += u"> ";
      quoted += line;
    }
  }
  return cat({isChinese() ? QStringView(u"基于这段内容继续提问：\n")
                          : QStringView(u"Ask again using this context:\n"),
              quoted, u"\n\n"});
}

QString AppStrings::selectedImageModelWillAnswerText(QStringView model) const {
  return isChinese() ? cat({u"已选择图片模型，将使用文本模型回复（模型：", model, u"）"})
                     : cat({u"Image model selected; text replies will use ", model, u"."});
}

QString AppStrings::selectedTextModelWillGenerateImage(QStringView model) const {
  return isChinese() ? cat({u"已选择文本模型，将为你生成图片（模型：", model, u"）"})
                     : cat({u"Text model selected; images will use ", model, u"."});
}

// Only English has a separate singular, used for exactly 1; zero gives "0 models". imagesCount()
// follows the same rule.
QString AppStrings::availableModelsCount(qint64 n) const {
  if (isChinese()) return cat({num(n), u" 个模型"});
  return n == 1 ? QStringLiteral("1 model") : cat({num(n), u" models"});
}

QString AppStrings::connectTool(QStringView tool) const {
  return isChinese() ? cat({u"连接 ", tool}) : cat({u"Connect ", tool});
}

QString AppStrings::apiKeyLimitReached(qint64 used, qint64 limit) const {
  return isChinese()
             ? cat({u"API 密钥数量已达上限（", num(used), u"/", num(limit), u"）。"})
             : cat({u"The API key limit has been reached (", num(used), u"/", num(limit), u")."});
}

// --- Image creation ---

QString AppStrings::imageScenarioTitle(QStringView scenario) const {
  const ScenarioTexts* s = findScenario(scenario);
  // An unknown scenario is titled with its key, so the title is empty only if the key is.
  if (!s) return scenario.toString();
  return (isChinese() ? s->titleZh : s->titleEn).toString();
}

QString AppStrings::imageScenarioDescription(QStringView scenario) const {
  const ScenarioTexts* s = findScenario(scenario);
  // Here an unknown scenario gives no text, since a raw key would not read as a description.
  // imagePromptHint() does the same.
  if (!s) return QStringLiteral("");
  return (isChinese() ? s->descriptionZh : s->descriptionEn).toString();
}

QString AppStrings::imagePromptHint(QStringView scenario) const {
  const ScenarioTexts* s = findScenario(scenario);
  if (!s) return QStringLiteral("");
  return (isChinese() ? s->hintZh : s->hintEn).toString();
}

QString AppStrings::imageOptionLabel(QStringView key) const {
  // Looks in the hash index instead of scanning the table. A key without a row is shown with its
  // underscores as spaces, so "soft_light" would read "soft light".
  const Pair* p = imageOptionIndex().value(key, nullptr);
  if (!p) return key.toString().replace(u'_', u' ');
  return (isChinese() ? p->zh : p->en).toString();
}

QString AppStrings::imagesCount(qint64 n) const {
  if (isChinese()) return cat({num(n), u" 张"});
  return n == 1 ? QStringLiteral("1 image") : cat({num(n), u" images"});
}

QString AppStrings::stylingAssessment(QStringView state) const {
  const Pair* p = findPair(kStylingStates, state);
  // An unlisted state gives an empty text, not its code, so callers have to expect an empty
  // result.
  if (!p) return QStringLiteral("");
  return (isChinese() ? p->zh : p->en).toString();
}

QString AppStrings::templateReferencesMissing(qint64 n) const {
  return isChinese()
             ? cat({u"已恢复模板，但有 ", num(n), u" 张参考图已不可用。"})
             : cat({u"Template restored, but ", num(n), u" reference image(s) are unavailable."});
}

// --- Video overlays and subtitles ---

QString AppStrings::secondsLabel(qint64 n) const {
  return cat({num(n), isChinese() ? QStringView(u" 秒") : QStringView(u" sec")});
}

QString AppStrings::subtitleLine(qint64 n) const {
  return cat({isChinese() ? QStringView(u"字幕 ") : QStringView(u"Subtitle "), num(n)});
}

// Tests the listed codes and lets the last text answer for everything else, the empty string
// included, so an unknown code reads "Fade". The four overlay methods after this one work the same
// way, with "Center", "Top", "Sans serif" and "End card" as their defaults. A new code needs a
// test of its own, or it silently takes the default label.
QString AppStrings::overlayAnimationName(QStringView value) const {
  const bool zh = isChinese();
  if (value == u"none") return zh ? QStringLiteral("无") : QStringLiteral("None");
  if (value == u"pop") return zh ? QStringLiteral("弹出") : QStringLiteral("Pop");
  return zh ? QStringLiteral("淡入") : QStringLiteral("Fade");
}

QString AppStrings::overlayAlignName(QStringView value) const {
  const bool zh = isChinese();
  if (value == u"left") return zh ? QStringLiteral("左对齐") : QStringLiteral("Left");
  if (value == u"right") return zh ? QStringLiteral("右对齐") : QStringLiteral("Right");
  return zh ? QStringLiteral("居中") : QStringLiteral("Center");
}

QString AppStrings::overlayPositionName(QStringView value) const {
  const bool zh = isChinese();
  if (value == u"center") return zh ? QStringLiteral("居中") : QStringLiteral("Center");
  // The only position whose label carries a warning, in both languages, that it shares its place
  // with the subtitles.
  if (value == u"bottom") {
    return zh ? QStringLiteral("底部（会与字幕冲突）")
              : QStringLiteral("Bottom (subtitle conflict)");
  }
  return zh ? QStringLiteral("顶部") : QStringLiteral("Top");
}

QString AppStrings::overlayFontName(QStringView value) const {
  const bool zh = isChinese();
  if (value == u"serif") return zh ? QStringLiteral("衬线体") : QStringLiteral("Serif");
  if (value == u"mono") return zh ? QStringLiteral("等宽体") : QStringLiteral("Monospace");
  return zh ? QStringLiteral("无衬线体") : QStringLiteral("Sans serif");
}

QString AppStrings::overlayPresetName(QStringView value) const {
  const bool zh = isChinese();
  if (value == u"clean") return zh ? QStringLiteral("纯文字") : QStringLiteral("Clean");
  if (value == u"banner") return zh ? QStringLiteral("横幅") : QStringLiteral("Banner");
  if (value == u"badge") return zh ? QStringLiteral("标签") : QStringLiteral("Badge");
  return zh ? QStringLiteral("收尾卡") : QStringLiteral("End card");
}

// --- Studio and storage ---

QString AppStrings::studioDeleteCanvasConfirm(QStringView name) const {
  return isChinese() ? cat({u"确定删除“", name, u"”吗？此操作不可撤销。"})
                     : cat({u"Delete \"", name, u"\"? This cannot be undone."});
}

// The four counts have the same type, so swapped arguments would compile. The order is assets,
// storyboard groups, videos, films, and both sentences print them in that order.
QString AppStrings::studioDeleteProjectSummary(QStringView name, qint64 assets,
                                               qint64 storyboardGroups, qint64 videos,
                                               qint64 films) const {
  if (isChinese()) {
    return cat({u"确定删除“", name, u"”吗？将同时删除 ", num(assets), u" 个资产、",
                num(storyboardGroups), u" 组分镜、", num(videos), u" 个视频和 ", num(films),
                u" 个成片记录。此操作不可撤销。"});
  }
  return cat({u"Delete \"", name, u"\"? This also removes ", num(assets), u" assets, ",
              num(storyboardGroups), u" storyboard groups, ", num(videos), u" videos, and ",
              num(films), u" film records. This cannot be undone."});
}

QString AppStrings::studioHoursAgo(qint64 n) const {
  return isChinese() ? cat({num(n), u" 小时前更新"}) : cat({u"Updated ", num(n), u"h ago"});
}

QString AppStrings::storageBulkResult(qint64 done, qint64 failed) const {
  return isChinese() ? cat({u"已完成 ", num(done), u" 项，失败 ", num(failed), u" 项。"})
                     : cat({num(done), u" completed, ", num(failed), u" failed."});
}

QString AppStrings::historyPage(qint64 n) const {
  return isChinese() ? cat({u"第 ", num(n), u" 页"}) : cat({u"Page ", num(n)});
}

QString AppStrings::storagePageSummary(qint64 page, qint64 count) const {
  return isChinese() ? cat({u"第 ", num(page), u" 页 · 本页合计 ", num(count), u" 项"})
                     : cat({u"Page ", num(page), u" · ", num(count), u" items on this page"});
}

QString AppStrings::storageDeleteCollectionConfirm(QStringView name) const {
  return isChinese() ? cat({u"确定删除集合“", name, u"”吗？集合中的产物不会被删除。"})
                     : cat({u"Delete “", name, u"”? Artifacts inside it will not be deleted."});
}

QString AppStrings::storageSelectedCount(qint64 n) const {
  return isChinese() ? cat({u"已选择 ", num(n), u" 项"}) : cat({num(n), u" selected"});
}

QString AppStrings::storageUsedOfTotal(QStringView used, QStringView total) const {
  return isChinese() ? cat({u"已使用 ", used, u" / ", total}) : cat({used, u" used of ", total});
}

QString AppStrings::storageItemCount(qint64 n) const {
  return isChinese() ? cat({u"合计 ", num(n), u" 项"}) : cat({num(n), u" items"});
}

// No limit and a limit of zero are different: without a value the text is "3 accesses", while a
// limit of 0 prints "3 / 0 accesses".
QString AppStrings::storageAccessCount(qint64 count, std::optional<qint64> limit) const {
  if (isChinese()) {
    return limit ? cat({u"已访问 ", num(count), u" / ", num(*limit), u" 次"})
                 : cat({u"已访问 ", num(count), u" 次"});
  }
  return limit ? cat({num(count), u" / ", num(*limit), u" accesses"})
               : cat({num(count), u" accesses"});
}

QString AppStrings::imageAndThumbnailCacheUsage(QStringView size) const {
  return isChinese() ? cat({u"图片、缩略图与下载媒体 · ", size})
                     : cat({u"Images, thumbnails and downloaded media · ", size});
}

// --- Marketplace, billing and plans ---

QString AppStrings::marketplaceInstallTitle(QStringView name) const {
  return isChinese() ? cat({u"安装 ", name}) : cat({u"Install ", name});
}

// The overload for whole numbers prints the digits as they are. The one for doubles goes through
// ownDecimalForm(), so an integer 5 reads "5" and a double 5.0 reads "5.0"; the type the caller
// passes decides what is shown.
QString AppStrings::marketplaceInstallPriceDescription(qint64 credits) const {
  return isChinese()
             ? cat({u"确认后将收取 ", num(credits), u" 积分安装费；运行资源和模型用量另行计费。"})
             : cat({u"Installing charges ", num(credits),
                    u" credits. Runtime resources and model usage are billed separately."});
}

QString AppStrings::marketplaceInstallPriceDescription(double credits) const {
  const QString amount = ownDecimalForm(credits);
  return isChinese() ? cat({u"确认后将收取 ", amount, u" 积分安装费；运行资源和模型用量另行计费。"})
                     : cat({u"Installing charges ", amount,
                            u" credits. Runtime resources and model usage are billed separately."});
}

QString AppStrings::marketplacePageLabel(qint64 page, qint64 pages) const {
  return isChinese() ? cat({u"第 ", num(page), u" / ", num(pages), u" 页"})
                     : cat({u"Page ", num(page), u" of ", num(pages)});
}

// Only a missing label is replaced by the default word. A label that is present but empty is kept,
// and the text then starts with the punctuation.
QString AppStrings::marketplacePromotionRating(QStringView stars,
                                               const std::optional<QString>& label) const {
  if (isChinese()) {
    return cat({label ? QStringView(*label) : QStringView(u"精选"), u"，", stars, u" / 5 星"});
  }
  return cat(
      {label ? QStringView(*label) : QStringView(u"Featured"), u": ", stars, u" of 5 stars"});
}

// Goes through formatAmount(), so 5.0 prints "5" here, whereas the install price above keeps
// "5.0".
QString AppStrings::marketplaceDeploymentPrice(double amount) const {
  return isChinese() ? cat({u"部署费 · ", formatAmount(amount), u" 积分"})
                     : cat({u"Setup fee · ", formatAmount(amount), u" credits"});
}

QString AppStrings::billingCreditsExchangeRate(double creditsPerUsd) const {
  return isChinese() ? cat({u"1 USD = ", formatAmount(creditsPerUsd), u" 额度"})
                     : cat({u"1 USD = ", formatAmount(creditsPerUsd), u" credits"});
}

QString AppStrings::billingScheduledPlan(QStringView plan, QStringView date) const {
  if (isChinese()) {
    // Without a date the whole date phrase is left out, not just the value. With one, Chinese puts
    // the date before the plan and English puts it after.
    return date.isEmpty() ? cat({u"已计划切换至 ", plan})
                          : cat({u"已计划于 ", date, u" 切换至 ", plan});
  }
  return date.isEmpty() ? cat({u"Scheduled to change to ", plan})
                        : cat({u"Scheduled to change to ", plan, u" on ", date});
}

// The percent sign belongs to the text, so `percent` has to come without one. The coupon and plan
// texts that take a percent argument expect the same.
QString AppStrings::billingAllowanceRemaining(QStringView percent) const {
  return isChinese() ? cat({u"剩余 ", percent, u"%"}) : cat({percent, u"% remaining"});
}

QString AppStrings::billingNextRenewal(QStringView date) const {
  return isChinese() ? cat({u"下次续订：", date}) : cat({u"Next renewal: ", date});
}

QString AppStrings::billingPlanLabel(QStringView name) const {
  return isChinese() ? cat({name, u" 套餐"}) : cat({name, u" plan"});
}

QString AppStrings::billingPaymentDiscount(QStringView kind, QStringView value) const {
  return isChinese() ? cat({kind, u"优惠：", value}) : cat({kind, u" discount: ", value});
}

QString AppStrings::billingCouponUsageCount(qint64 n) const {
  return isChinese() ? cat({u"已抵扣 ", num(n), u" 次"}) : cat({u"Used ", num(n), u" times"});
}

QString AppStrings::billingCouponClaimedAt(QStringView date) const {
  return isChinese() ? cat({u"领取于 ", date}) : cat({u"Claimed ", date});
}

QString AppStrings::billingCouponStatus(QStringView status) const {
  // In English the code itself is the label, underscores included, so "partially_refunded" is
  // shown like that. In Chinese a code without a row falls back to the code as well.
  if (!isChinese()) return status.toString();
  const Pair* p = findPair(kCouponStatuses, status);
  return p ? p->zh.toString() : status.toString();
}

// The dollar sign is part of the text in both languages, so `amount` has to be the bare number.
QString AppStrings::billingCouponAmountOff(QStringView amount) const {
  return isChinese() ? cat({u"减免 $", amount}) : cat({u"$", amount, u" off"});
}

QString AppStrings::billingCouponPercentOff(QStringView percent) const {
  return isChinese() ? cat({percent, u"% 折扣"}) : cat({percent, u"% off"});
}

QString AppStrings::billingCouponPaymentKind(QStringView kind) const {
  const Pair* p = findPair(kCouponPaymentKinds, kind);
  if (!p) return kind.toString();
  return (isChinese() ? p->zh : p->en).toString();
}

QString AppStrings::billingPeriodShort(QStringView period) const {
  const bool zh = isChinese();
  // Only the comparison uses the lowered copy. An unknown period is returned with its own
  // capitals, so "Weekly" stays "Weekly".
  const QString lower = period.toString().toLower();
  if (lower == u"month" || lower == u"monthly") {
    return zh ? QStringLiteral("月") : QStringLiteral("mo");
  }
  if (lower == u"year" || lower == u"yearly" || lower == u"annual") {
    return zh ? QStringLiteral("年") : QStringLiteral("yr");
  }
  if (lower == u"custom") return zh ? QStringLiteral("自定义") : QStringLiteral("custom");
  // An empty period still gets a word, because the price texts below would otherwise end in a bare
  // slash.
  if (lower.isEmpty()) return zh ? QStringLiteral("周期") : QStringLiteral("period");
  return period.toString();
}

QString AppStrings::billingPeriodActionLabel(QStringView period) const {
  // Trims as well as lowers, so " Monthly " counts as a month here.
  const QString normalized = period.trimmed().toString().toLower();
  // Both texts come from this table and so are in its language without an isChinese() test. Any
  // other period, a yearly or an empty one included, gives the auto-renew text.
  return normalized == u"month" || normalized == u"monthly" ? oneMonth : autoRenew;
}

// Formats the price itself instead of calling formatUsd(), which would round to two decimals. With
// "month", 9.99 goes from "9.9900" to "9.99" and gives "$9.99 / mo", while 0.0125 keeps all its
// digits.
QString AppStrings::planPrice(double amount, QStringView period) const {
  // Four decimals: plan prices may carry fractions of a cent.
  const QString price =
      std::isfinite(amount)
          ? withoutNegativeZero(withoutTrailingZeros(QString::number(amount, 'f', 4)))
          : QStringLiteral("0");
  return cat({u"$", price, u" / ", billingPeriodShort(period)});
}

QString AppStrings::planPriceForCurrency(double amount, QStringView currency,
                                         QStringView period) const {
  // The cleaned code is used for the comparison and for display alike, so " eur " with 12.5 and
  // "year" gives "EUR 12.5 / yr".
  const QString code = currency.trimmed().toString().toUpper();
  QString price;
  // A price without a currency is shown in dollars. Amounts in this method have at most two
  // decimals, unlike those of planPrice().
  if (code.isEmpty() || code == u"USD") {
    price = formatUsd(amount);
  } else if (code == u"CNY" || code == u"RMB") {
    price = u'¥' + formatAmount(amount);
  } else {
    price = cat({code, u" ", formatAmount(amount)});
  }
  return cat({price, u" / ", billingPeriodShort(period)});
}

QString AppStrings::planFeatureDiscount(QStringView percent) const {
  return isChinese() ? cat({percent, u"% 计费调整"}) : cat({percent, u"% billing adjustment"});
}

QString AppStrings::planFeatureMarketplaceJobs(QStringView n) const {
  return isChinese() ? cat({u"每周期 ", n, u" 次市场任务"})
                     : cat({n, u" marketplace job(s) per period"});
}

// The arguments come as image, text, video, but the sentence names text first. All three are
// views, so a call in the order of the sentence would compile and show the wrong limits.
QString AppStrings::planFeatureRateLimits(QStringView image, QStringView text,
                                          QStringView video) const {
  if (isChinese()) {
    return cat(
        {u"速率限制：文本 ", text, u"/分钟，图片 ", image, u"/分钟，视频 ", video, u"/分钟"});
  }
  return cat(
      {u"Rate limits: text ", text, u"/min, image ", image, u"/min, video ", video, u"/min"});
}

QString AppStrings::planFeatureApiKeys(QStringView n) const {
  return isChinese() ? cat({n, u" 个 API Key"}) : cat({n, u" API key(s)"});
}

QString AppStrings::planFeatureAgents(QStringView n) const {
  return isChinese() ? cat({u"最多 ", n, u" 个 Agent"}) : cat({u"Up to ", n, u" agent(s)"});
}

QString AppStrings::planFeatureStorage(QStringView gigabytes) const {
  return isChinese() ? cat({u"包含 ", gigabytes, u" GB 存储"})
                     : cat({gigabytes, u" GB storage included"});
}

QString AppStrings::planFeatureBuildMinutes(QStringView n) const {
  return isChinese() ? cat({u"包含 ", n, u" 构建分钟"}) : cat({n, u" build minutes included"});
}

QString AppStrings::planFeatureComputeCredits(QStringView n) const {
  return isChinese() ? cat({u"包含 ", n, u" 计算积分"}) : cat({n, u" compute credits included"});
}

QString AppStrings::planFeatureModelNames(QStringView list) const {
  return isChinese() ? cat({u"可用模型：", list}) : cat({u"Models: ", list});
}

QString AppStrings::planFeatureModelTypes(QStringView list) const {
  return isChinese() ? cat({u"模型类型：", list}) : cat({u"Model types: ", list});
}

QString AppStrings::planModelTypeLabel(QStringView type) const {
  // The lowered copy is gone after the search, but `p` points into the static table and stays
  // valid.
  if (const Pair* p = findPair(kModelTypes, type.toString().toLower())) {
    return (isChinese() ? p->zh : p->en).toString();
  }
  if (type.isEmpty()) return QStringLiteral("");
  // An unlisted type gets a capital first letter and keeps the rest as it is: "audio" becomes
  // "Audio". An empty type has already returned as an empty label.
  return cat({type.left(1).toString().toUpper(), type.mid(1)});
}

QString AppStrings::googlePlaySubscriptionCanceledUntil(QStringView date) const {
  return isChinese() ? cat({u"有效期至 ", date}) : cat({u"Active until ", date});
}

QString AppStrings::mobileBillingProviderLabel(QStringView provider) const {
  // Trimming and lowering let " Google_Play " find its row. Without a match the provider is
  // returned exactly as it came, spaces and capitals included.
  const Pair* p = findPair(kBillingProviders, provider.trimmed().toString().toLower());
  if (!p) return provider.toString();
  return (isChinese() ? p->zh : p->en).toString();
}

QString AppStrings::mobileNextCreditRelease(QStringView date) const {
  return isChinese() ? cat({u"下次发放：", date}) : cat({u"Next release: ", date});
}

QString AppStrings::mobilePendingCredits(QStringView amount) const {
  return isChinese() ? cat({u"本期尚待发放：", amount, u" Credit"})
                     : cat({u"Scheduled for this period: ", amount, u" Credit"});
}

// --- Referral ---

QString AppStrings::redeemedReferralCredits(qint64 n) const {
  // One of the counts shown with group separators: 12500 reads "12,500", where num() would print
  // "12500".
  return isChinese() ? cat({u"已兑换 ", formatInteger(n), u" 积分"})
                     : cat({u"Redeemed ", formatInteger(n), u" credits"});
}

// Expects the percentage itself, not a fraction: 20 gives "20%". The same holds for
// referredOfferLabel().
QString AppStrings::referralRewardLabel(double percent) const {
  return isChinese()
             ? cat({u"奖励：首个付费订阅金额的 ", formatPercent(percent)})
             : cat({u"Reward: ", formatPercent(percent), u" of the first paid subscription"});
}

QString AppStrings::referredOfferLabel(double percent) const {
  return isChinese()
             ? cat({u"被推荐用户在符合条件的月付套餐首月可享 ", formatPercent(percent), u" 折扣。"})
             : cat({u"Referred users receive ", formatPercent(percent),
                    u" off their first month on eligible monthly plans."});
}

QString AppStrings::referralCapRemaining(QStringView amount) const {
  return isChinese() ? cat({u"剩余 ", amount}) : cat({amount, u" remaining"});
}

// The limit is the first argument but the last value in the sentence. Both are views, so swapped
// arguments would compile.
QString AppStrings::referralCapUsage(QStringView limit, QStringView used) const {
  return isChinese() ? cat({u"已使用 ", used, u" / ", limit}) : cat({used, u" used of ", limit});
}

QString AppStrings::referralInvitePaginationRange(qint64 start, qint64 end, qint64 total) const {
  return isChinese() ? cat({u"显示 ", num(start), u"-", num(end), u"，共 ", num(total)})
                     : cat({u"Showing ", num(start), u"-", num(end), u" of ", num(total)});
}

// --- Account, organisation, usage and status counts ---

QString AppStrings::accountDeletionBillingSummary(qint64 active, qint64 pastDue,
                                                  QStringView balance) const {
  if (isChinese()) {
    return cat(
        {num(active), u" 个活跃订阅，", num(pastDue), u" 个逾期订阅，余额 USD ", balance, u"。"});
  }
  // The "(s)" forms cover one and many, so the counts need no separate singular. The currency is
  // fixed in the text, and the balance arrives already formatted.
  return cat({num(active), u" active subscription(s), ", num(pastDue),
              u" past-due subscription(s), USD ", balance, u" balance."});
}

QString AppStrings::accountDeletionWorkspaceSummary(qint64 personal, qint64 shared) const {
  if (isChinese()) {
    return cat({num(personal), u" 个个人工作区将关闭；你会退出另外 ", num(shared),
                u" 个共享组织，但这些组织拥有的数据不会被删除。"});
  }
  return cat({num(personal), u" personal workspace(s) will close. Membership in ", num(shared),
              u" other shared organization(s) will be removed without deleting "
              u"organization-owned data."});
}

QString AppStrings::accountDeletionSoleAdminBlocker(QStringView organization) const {
  return isChinese() ? cat({u"请为 ", organization, u" 指定另一位管理员。"})
                     : cat({u"Assign another administrator for ", organization, u"."});
}

QString AppStrings::accountDeletionResponseDeadline(QStringView date) const {
  return isChinese() ? cat({u"系统记录的处理截止时间为 ", date, u"。"})
                     : cat({u"The recorded response deadline is ", date, u"."});
}

QString AppStrings::accountDeletionScheduledFor(QStringView date) const {
  return isChinese() ? cat({u"将在 ", date, u" 之后进入可处理状态。"})
                     : cat({u"Scheduled to become eligible for processing after ", date, u"."});
}

// The 30 minutes are part of both literals and not an argument, so if the link's lifetime changes,
// both sentences have to change with it.
QString AppStrings::accountDeletionEmailSent(QStringView email) const {
  return isChinese() ? cat({u"一次性验证链接已发送至 ", email, u"，有效期 30 分钟。"})
                     : cat({u"A single-use verification link was sent to ", email,
                            u" and expires in 30 minutes."});
}

// `memberName` is used only for another member; for the user's own limit it is ignored and may be
// empty.
QString AppStrings::memberQuotaEditTitle(bool isSelf, QStringView memberName) const {
  if (isChinese()) {
    return isSelf ? QStringLiteral("设置我的额度") : cat({u"编辑配额 — ", memberName});
  }
  return isSelf ? QStringLiteral("Set my limit") : cat({u"Edit quota — ", memberName});
}

QString AppStrings::quotaCycle(QStringView start, QStringView end) const {
  return isChinese() ? cat({u"周期 ", start, u" 至 ", end}) : cat({u"Cycle ", start, u" to ", end});
}

QString AppStrings::avgPerDayLabel(QStringView value) const {
  return isChinese() ? cat({u"日均 ", value}) : cat({u"Avg ", value, u"/day"});
}

QString AppStrings::offlineChannels(qint64 n) const {
  return isChinese() ? cat({num(n), u" 个离线"}) : cat({num(n), u" offline"});
}

QString AppStrings::stoppedAgents(qint64 n) const {
  return isChinese() ? cat({num(n), u" 个已停止"}) : cat({num(n), u" stopped"});
}

// The same text in both languages, so there is no test for Chinese.
QString AppStrings::tokenUnit(QStringView value) const { return cat({value, u" Token"}); }

QString AppStrings::subAccountRequest(QStringView name, QStringView amount) const {
  return isChinese() ? cat({u"子账户请求：", name, u"，", amount, u" Token"})
                     : cat({u"Subaccount request: ", name, u", ", amount, u" Token"});
}

// Adds the unit only. Picking days, hours, minutes or seconds and dividing the elapsed time is up
// to the caller, here and in the three methods after this one. The short English units need no
// plural.
QString AppStrings::timeAgoDays(qint64 n) const {
  return isChinese() ? cat({num(n), u" 天前"}) : cat({num(n), u"d ago"});
}

QString AppStrings::timeAgoHours(qint64 n) const {
  return isChinese() ? cat({num(n), u" 小时前"}) : cat({num(n), u"h ago"});
}

QString AppStrings::timeAgoMinutes(qint64 n) const {
  return isChinese() ? cat({num(n), u" 分钟前"}) : cat({num(n), u"m ago"});
}

QString AppStrings::timeAgoSeconds(qint64 n) const {
  return isChinese() ? cat({num(n), u" 秒前"}) : cat({num(n), u"s ago"});
}

QString AppStrings::usageCategory(QStringView category) const {
  if (isChinese()) {
    const Pair* p = findPair(kUsageCategoriesZh, category);
    return p ? p->zh.toString() : category.toString();
  }
  // In English the codes already serve as labels, except this one, which needs a space between its
  // words. A category that is not known is shown as its code in both languages.
  return category == u"AppPlatform" ? QStringLiteral("App Platform") : category.toString();
}

// --- Scope ---

AppStringsScope::AppStringsScope(QWidget* host, const AppStrings& strings)
    : QObject(host), host_(host), strings_(&strings) {
  // The base class has already taken the host as parent, so the host deletes the scope along with
  // its other children. When this throws, the destructor does not run, so there is no attempt to
  // clear a null host.
  if (!host) throw StateError(QStringLiteral("AppStringsScope needs a host widget"));
  // Setting the property replaces a scope attached to the same host earlier, so the newest one is
  // found.
  Scope<AppStringsScope>::provide(host, this);
}

// Also runs while the host deletes its children: widgets torn down after this one find no
// scope (and read English) rather than a scope already gone.
AppStringsScope::~AppStringsScope() {
  // The entry is removed only while it still names this object. If a later scope has taken its
  // place on the same host, that scope stays attached.
  if (Scope<AppStringsScope>::maybeOf(host_) == this) Scope<AppStringsScope>::clear(host_);
}

void AppStringsScope::setStrings(const AppStrings& strings) {
  // Setting the same table again is no change, so listeners are not made to refresh their texts
  // for nothing.
  if (&strings == strings_) return;
  // Switched before the event and the signal, so whoever reacts to either already reads the new
  // table.
  strings_ = &strings;
  // The event is posted, so it is handled by the event loop after this method returns, while the
  // signal below reaches direct connections at once. Qt deletes a posted event after delivery,
  // which is why it has to be allocated with new.
  QCoreApplication::postEvent(host_, new QEvent(QEvent::LanguageChange));
  emit stringsChanged();
}

// Null when there is no scope on the widget or above it; strings() relies on that for its
// fallback.
const AppStrings* AppStringsScope::maybeOf(const QWidget* widget) {
  const AppStringsScope* scope = nearest(widget);
  return scope ? &scope->strings() : nullptr;
}

const AppStrings& AppStringsScope::of(const QWidget* widget) {
  // Throws a StateError when no scope is found, so it suits only widgets that are sure to sit
  // below one.
  return Scope<AppStringsScope>::of(widget).strings();
}

AppStringsScope* AppStringsScope::nearest(const QWidget* widget) {
  return Scope<AppStringsScope>::maybeOf(widget);
}

// The lookup that does not fail: with no scope above, or with a null widget, it gives the English
// table. The reference names a fixed table, and setStrings() swaps tables instead of changing one,
// so a caller that keeps it stays in the old language and has to ask again after stringsChanged().
const AppStrings& strings(const QWidget* widget) {
  const AppStrings* table = AppStringsScope::maybeOf(widget);
  return table ? *table : englishStrings;
}

}  // namespace vorlix
