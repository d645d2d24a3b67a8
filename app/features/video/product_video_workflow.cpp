/*
 * Turns a product's name, texts and options into plain data for a product video: a director plan
 * with its prompts, timed subtitles, text overlays, a voice choice and a safety report. The
 * functions keep no changing state and work on their arguments; the one failure they raise
 * themselves is a StateError for a director plan without a scene intent. Control runs along two
 * paths. A director input becomes a plan, and the plan is then written into the video prompt and
 * the keyframe prompts. Subtitle lines are normalised, capped at four and cut into cues, and
 * buildVideoAdvertisingPlan lays voices and overlays over those cues by position before
 * validateOverlaySafety judges the result.
 */
#include "app/features/video/product_video_workflow.h"

#include <algorithm>
#include <cmath>

#include "app/core/errors.h"
#include "app/core/json/json_indented.h"
#include "app/core/text/white_space.h"
#include "app/features/video/video_page_rules.h"

namespace vorlix {
namespace {

// Json keeps its strings as UTF-8 in std::string, so Qt text passes through here before it is
// stored; toStdString does that encoding.
std::string utf8(const QString& text) { return text.toStdString(); }

// ASCII on purpose: QChar::isLetterOrNumber would also accept Chinese characters, and the
// narration estimate would then count them both as characters and as Latin words.
bool isAsciiAlnum(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

// Every run of white space (as JavaScript's "\s" sees it) becomes one blank; then trimmed.
QString collapseSpaces(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool inRun = false;
  for (QChar c : text) {
    if (isEcmaScriptSpace(c.unicode())) {
      // The blank is written at the start of a run and the flag holds back the rest, so "a \t b"
      // becomes "a b". A run at either end leaves one blank for the trim below.
      if (!inRun) out.append(u' ');
      inRun = true;
    } else {
      out.append(c);
      inRun = false;
    }
  }
  return trimWhiteSpace(out);
}

// A number as it is, or a text read as a number; none otherwise.
std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_null()) return std::nullopt;
  bool ok = false;
  const double parsed = trimWhiteSpace(video::valueText(value)).toDouble(&ok);
  if (!ok || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

// An integer field of a map, or none when the object is no map or the value is missing, null or
// unreadable, so that callers choose their own default with value_or. Fractions are cut towards
// zero: "1500.9" gives 1500 and -2.7 gives -2.
std::optional<qint64> integerOf(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  const Json& value = object[key];
  // Integers skip the detour through double, which cannot hold each whole number above 2^53
  // exactly.
  if (value.is_number_integer()) return value.get<qint64>();
  const std::optional<double> number = numberOf(value);
  if (!number) return std::nullopt;
  return qint64(std::trunc(*number));
}

// The entries of a map whose value is not null.
Json withoutNulls(const Json& value) {
  // After this pass "contains" means "has a value", which validateOverlaySafety relies on to tell
  // a set background or outline from an unset one. A value that is no map gives an empty map.
  Json out = Json::object();
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_null()) out[it.key()] = it.value();
  }
  return out;
}

// Accepts "#" and six upper-case hex digits. Lower case is refused, so callers upper-case first;
// short forms such as "#FFF" fail on the length.
bool isHexColour(const QString& text) {
  if (text.size() != 7 || text.at(0) != u'#') return false;
  for (int i = 1; i < 7; ++i) {
    const char16_t u = text.at(i).unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F'))) return false;
  }
  return true;
}

// The match is exact and case-sensitive: "Top" is not "top" and gives the fallback. The fallback
// itself is not checked against the list.
QString textOrDefault(const Json& value, const QStringList& allowed, const QString& fallback) {
  if (value.is_null()) return fallback;
  const QString text = video::valueText(value);
  return allowed.contains(text) ? text : fallback;
}

// Looks for substrings, not whole words, so "tea" is also found in "steam". The text must already
// be in lower case, as the word lists are.
bool containsAny(const QString& lowered, const QStringList& words) {
  for (const QString& word : words) {
    if (lowered.contains(word)) return true;
  }
  return false;
}

}  // namespace

// ---- the director plan and the prompts ---------------------------------------------------------

QString ProductVideoDirectorInput::corpus() const {
  // The blank between the fields keeps the last word of one from fusing with the first word of the
  // next. Empty fields only add blanks. The model family and the duration take no part in choosing
  // a scene.
  return QStringList{productName, sellingPoints, brandStyle, direction, motion}.join(u' ');
}

namespace {

Json stringList(const QStringList& items) {
  Json out = Json::array();
  for (const QString& item : items) out.push_back(utf8(item));
  return out;
}

// "product.only": the dot stands for any one character.
bool mentionsProductOnly(const QString& text) {
  static const QStringList plain = {QStringLiteral("packshot"), QStringLiteral("pure product"), QStringLiteral("纯商品"),
                                    QStringLiteral("纯产品"), QStringLiteral("棚拍"), QStringLiteral("静物")};
  if (containsAny(text, plain)) return true;
  static const QString before = QStringLiteral("product");
  static const QString after = QStringLiteral("only");
  // A hit that is not followed by "only" does not end the search: it goes on one unit after that
  // hit, so "product shot, product-only" is still found at the second "product".
  for (qsizetype at = text.indexOf(before); at >= 0; at = text.indexOf(before, at + 1)) {
    // The unit at this place is the separator and may be nearly anything, but there must be
    // exactly one. "product-only" and "product only" match; "productonly" does not, because its
    // "o" is taken as the separator and "nly" is left.
    const qsizetype next = at + before.size();
    // One UTF-16 unit other than a line break between the two words, as the pattern's dot.
    if (next >= text.size() || text.at(next) == u'\n' || text.at(next) == u'\r' || text.at(next) == u'\u2028' ||
        text.at(next) == u'\u2029') {
      continue;
    }
    // mid gives a shorter text near the end instead of failing, so this comparison needs no length
    // check of its own.
    if (text.mid(next + 1, after.size()) == after) return true;
  }
  return false;
}

// The one shape shared by the scene kinds. buildProductKeyframePrompt reads "summary",
// "requiredEvidence" and "forbiddenElements" back by these names, and the director plan compares
// "kind", so a renamed key must change there too.
Json scene(const char* kind, const char* summary, bool semanticRequired, const QStringList& evidence,
           const QStringList& forbidden) {
  Json out = Json::object();
  out["kind"] = kind;
  out["summary"] = summary;
  out["semanticRequired"] = semanticRequired;
  out["requiredEvidence"] = stringList(evidence);
  out["forbiddenElements"] = stringList(forbidden);
  return out;
}

// A value that is no list gives no texts. The keyframe prompt then has an empty evidence line,
// "Required evidence: .", rather than a failure.
QStringList textsOf(const Json& list) {
  QStringList out;
  if (!list.is_array()) return out;
  for (const Json& item : list) out.append(video::valueText(item));
  return out;
}

}  // namespace

namespace video {

// The groups are tried from top to bottom and the first with a matching word wins, so their order
// is the precedence. "Coffee farm" is an origin_harvest scene because "farm" is tested before
// "coffee". Moving a group changes the result for texts that match two of them.
Json sceneIntent(const QString& corpus) {
  const QString text = corpus.toLower();
  if (containsAny(text, {QStringLiteral("harvest"), QStringLiteral("farm"), QStringLiteral("field"),
                         QStringLiteral("fresh produce"), QStringLiteral("采摘"), QStringLiteral("农场"),
                         QStringLiteral("田间"), QStringLiteral("果园"), QStringLiteral("新鲜蔬果")})) {
    return scene("origin_harvest", "Prove fresh origin through a visible before-to-after harvest action.", true,
                 {QStringLiteral("visible plant or crop context"), QStringLiteral("realistic harvest action"),
                  QStringLiteral("freshly picked product in hand")},
                 {QStringLiteral("studio pedestal"), QStringLiteral("tabletop pickup"),
                  QStringLiteral("detached product before harvest")});
  }
  if (containsAny(text, {QStringLiteral("skin"), QStringLiteral("serum"), QStringLiteral("cream"), QStringLiteral("cosmetic"),
                         QStringLiteral("护肤"), QStringLiteral("精华"), QStringLiteral("面霜"), QStringLiteral("美妆")})) {
    return scene("skincare_use", "Show tactile skincare use while preserving packaging and material cues.", true,
                 {QStringLiteral("clean hand interaction"), QStringLiteral("texture or application cue"),
                  QStringLiteral("premium hygiene")},
                 {QStringLiteral("medical claim"), QStringLiteral("deformed hand"), QStringLiteral("changed packaging")});
  }
  if (containsAny(text, {QStringLiteral("cup"), QStringLiteral("mug"), QStringLiteral("bottle"), QStringLiteral("drink"),
                         QStringLiteral("coffee"), QStringLiteral("tea"), QStringLiteral("杯"), QStringLiteral("水壶"),
                         QStringLiteral("饮料"), QStringLiteral("咖啡"), QStringLiteral("茶")})) {
    return scene("drinkware_use", "Show a believable pick-up, pour, steam or drinking-context action.", true,
                 {QStringLiteral("credible hand or pour action"), QStringLiteral("liquid or warmth context"),
                  QStringLiteral("stable product geometry")},
                 {QStringLiteral("floating liquid"), QStringLiteral("leaking container"),
                  QStringLiteral("extra handles or lids")});
  }
  if (containsAny(text, {QStringLiteral("lamp"), QStringLiteral("light"), QStringLiteral("lighting"), QStringLiteral("灯"),
                         QStringLiteral("照明")})) {
    return scene("lighting_demo", "Show a clear light-state change and its effect on the environment.", true,
                 {QStringLiteral("readable fixture"), QStringLiteral("visible illumination change"),
                  QStringLiteral("environmental light response")},
                 {QStringLiteral("unmotivated glow"), QStringLiteral("changed fixture geometry")});
  }
  // Tested after the product groups, so a named category wins over a product-only wish: "lamp
  // packshot" returns lighting_demo above and does not get here. This is the one scene with
  // semanticRequired false.
  if (mentionsProductOnly(text)) {
    return scene("studio", "Create a product-only studio commercial with visible material and camera motion.", false,
                 {QStringLiteral("material readability"), QStringLiteral("controlled reflections"),
                  QStringLiteral("clean packshot close")},
                 {QStringLiteral("human action"), QStringLiteral("busy background"), QStringLiteral("static clip")});
  }
  // The answer when no group matched, an empty corpus included, so callers always get a complete
  // scene.
  return scene("commercial_use", "Show a credible use-context action and resolve into a clean commercial packshot.", true,
               {QStringLiteral("recognizable product"), QStringLiteral("visible context action"),
                QStringLiteral("resolved final packshot")},
               {QStringLiteral("generic static beauty shot"), QStringLiteral("product deformation"),
                QStringLiteral("invented text")});
}

}  // namespace video

// Builds the plan in named sections and joins them at the end. Nothing here depends on a model or
// a network: the same input gives the same plan. Blank inputs are kept as empty texts in the
// brief, apart from the product name, while the motion also has default wording where a section
// needs a real instruction.
Json buildProductVideoDirectorPlan(const ProductVideoDirectorInput& input) {
  const Json sceneMap = video::sceneIntent(input.corpus());
  // Case-insensitive on the corpus as typed: the lower-cased text reads the same.
  const bool productOnly = mentionsProductOnly(input.corpus().toLower());
  // The product-only test is needed beside the scene kind, since a category can hide the wish.
  // "Lamp packshot" has the kind lighting_demo, yet productOnly is true, so no human is asked for.
  const bool humanRequired = !productOnly && sceneMap["kind"] != "studio";
  // A blank name gets a neutral one, so the brief always has a subject for the prompt to speak of.
  const QString product = trimWhiteSpace(input.productName).isEmpty() ? QStringLiteral("uploaded product")
                                                                       : trimWhiteSpace(input.productName);
  // Trimmed once because it feeds three places: the brief, the rhythm's motion contract and the
  // camera move. Empty, it stays empty in the brief, while the other two fall back to a standard
  // move.
  const QString motion = trimWhiteSpace(input.motion);

  Json brief = Json::object();
  brief["product"] = utf8(product);
  brief["sellingPoints"] = utf8(trimWhiteSpace(input.sellingPoints));
  brief["brandStyle"] = utf8(trimWhiteSpace(input.brandStyle));
  brief["direction"] = utf8(trimWhiteSpace(input.direction));
  brief["motion"] = utf8(motion);

  Json professional = Json::object();
  professional["objective"] = "Create a feed-readable commercial that keeps the product identity authoritative.";
  professional["audiencePromise"] = utf8(trimWhiteSpace(input.sellingPoints));
  professional["visualPriority"] = "product identity, benefit proof, use context, final packshot";

  Json lighting = Json::object();
  lighting["direction"] = "Use shaped key light and controlled rim separation that fit the selected brand mood.";
  lighting["productReadability"] = "The silhouette, material and label placement remain readable at mobile feed size.";

  Json rhythm = Json::object();
  // The shares 0-20, 20-70 and 70-100% are repeated in words by the timeline sentence of
  // buildDirectedProductVideoPrompt; both end up in the same prompt and must agree.
  rhythm["opening"] = "0-20%: immediate product hook and readable opening state";
  rhythm["action"] = "20-70%: visible product or human-use action";
  rhythm["closing"] = "70-100%: resolved packshot with subtle motion and copy space";
  rhythm["motionBeatContract"] =
      motion.isEmpty() ? std::string("One continuous camera move plus a visible product-state change.") : utf8(motion);

  Json human = Json::object();
  human["required"] = humanRequired;
  human["guidance"] =
      humanRequired ? "Show a realistic hand, partial person, utensil or use-context action that visibly affects the product."
                    : "Keep the clip product-only and use props, light and camera movement to prevent stillness.";

  Json camera = Json::object();
  camera["move"] = motion.isEmpty() ? std::string("slow physically plausible push-orbit") : utf8(motion);
  camera["continuity"] = "Connect opening and final keyframes without abrupt reframing, jitter or loops.";

  Json overlay = Json::object();
  overlay["rule"] = "Reserve clean top-area or final-card negative space for post-production copy.";
  // These two flags say in data what the last sentence of the directed prompt says in words: text
  // and sound are added afterwards. Changing one side alone would give the model contradictory
  // orders.
  overlay["nativeText"] = false;
  overlay["nativeAudio"] = false;

  Json plan = Json::object();
  plan["schemaVersion"] = 1;
  plan["planVersion"] = "product-video-director-v1";
  plan["modelFamily"] = utf8(input.modelFamily);
  plan["durationSeconds"] = input.durationSeconds;
  plan["brief"] = brief;
  // buildProductKeyframePrompt refuses a plan that has no map under this key.
  plan["sceneIntent"] = sceneMap;
  plan["professionalBrief"] = professional;
  plan["lightingDesign"] = lighting;
  plan["commercialRhythm"] = rhythm;
  plan["humanParticipation"] = human;
  plan["camera"] = camera;
  // The same seven traits are spelled out as fixed text in buildProductKeyframePrompt, which does
  // not read this list. A trait added here has to be added there as well to hold for the
  // keyframes.
  plan["productLocks"] = stringList({QStringLiteral("shape"), QStringLiteral("proportions"), QStringLiteral("color"),
                                     QStringLiteral("material"), QStringLiteral("packaging"), QStringLiteral("label placement"),
                                     QStringLiteral("visible brand identity")});
  plan["overlaySafety"] = overlay;
  plan["negativeConstraints"] =
      stringList({QStringLiteral("no invented claims, prices, certifications, badges or logos"),
                  QStringLiteral("no generated readable titles, captions or watermarks"),
                  QStringLiteral("no frozen middle or static final second"),
                  QStringLiteral("no implausible product deformation or duplicate objects")});
  plan["acceptanceChecks"] = stringList(
      {QStringLiteral("product readable in first second"), QStringLiteral("action visible at sampled middle frames"),
       QStringLiteral("product identity preserved"), QStringLiteral("final second retains subtle motion"),
       QStringLiteral("clean copy space available")});
  return plan;
}

// Puts the caller's prompt first, then the whole plan as indented JSON, then the fixed rules, one
// part per line. The plan is embedded as it stands, without a check of its contents.
QString buildDirectedProductVideoPrompt(const QString& prompt, const Json& plan) {
  return QStringList{
      prompt,
      QStringLiteral("Video director harness for all video models:"),
      QStringLiteral("creative_director_plan:"),
      encodeJsonIndented(plan),
      QStringLiteral("Follow the scene semantic contract and professional brief above. Use one continuous physically "
                     "plausible camera move."),
      QStringLiteral("Timeline: 0-20% establish the hook; 20-70% perform the product/use action; 70-100% settle into the "
                     "final state while keeping subtle motion alive."),
      QStringLiteral("Do not generate soundtrack, music, speech, captions, prices, badges or new logos. Advertising copy "
                     "and audio are added in post-production."),
  }
      .join(u'\n');
}

// Writes the text for one still frame, line by line. From the plan it takes just the scene intent;
// the creative texts come from the input, so both should belong to the same product. The product's
// name is not used.
QString buildProductKeyframePrompt(const Json& plan, const ProductVideoDirectorInput& input, const QString& role,
                                   int retryIndex) {
  // Any role other than "last" is treated as the opening frame.
  const bool closing = role == QLatin1String("last");
  // The order of the tests matters: asking for a key makes sense only on a map, and reading a
  // missing key from a const Json is not allowed.
  if (!plan.is_object() || !plan.contains("sceneIntent") || !plan["sceneIntent"].is_object()) {
    throw StateError(QStringLiteral("The director plan has no scene intent"));
  }
  const Json& sceneMap = plan["sceneIntent"];
  // A missing key reads as null, which textsOf turns into an empty list. The contains test is
  // required because sceneMap is const, and its operator[] must not be given an unknown key.
  const auto field = [&sceneMap](const char* key) { return sceneMap.contains(key) ? sceneMap[key] : Json(nullptr); };
  QStringList lines;
  lines.append(QStringLiteral("Create one polished commercial %1 frame for a product-to-video workflow.")
                   .arg(closing ? QStringLiteral("final") : QStringLiteral("first")));
  lines.append(QStringLiteral("Use the supplied image only as the authoritative product identity reference. Preserve shape, "
                              "proportions, color, material, packaging, label placement and visible brand identity."));
  lines.append(closing ? QStringLiteral("Render the resolved endpoint: change at least four visible variables such as camera "
                                        "angle, crop, product scale, placement, focal point, props, lighting direction or "
                                        "scene state.")
                       : QStringLiteral("Render the opening state: establish the selected campaign world with room for a "
                                        "clearly different later endpoint."));
  // The opening frame never gets this line, and neither does the first attempt at the closing
  // frame, which has index 0. From index 1 on, the number is printed as given.
  if (closing && retryIndex > 0) {
    lines.append(QStringLiteral("Similarity retry %1: the prior endpoint was too close to the opening frame. Build a stronger "
                                "endpoint composition from the original product identity instead of copying the previous "
                                "framing.")
                     .arg(retryIndex));
  }
  lines.append(QStringLiteral("Scene contract: ") + video::valueText(field("summary")));
  lines.append(QStringLiteral("Required evidence: ") + textsOf(field("requiredEvidence")).join(QStringLiteral(" / ")) +
               QStringLiteral("."));
  lines.append(QStringLiteral("Forbidden evidence: ") + textsOf(field("forbiddenElements")).join(QStringLiteral(" / ")) +
               QStringLiteral("."));
  // The array fixes the order of the optional lines. Each is written only if its value holds more
  // than white space, so the prompt carries no label without content; " calm " as the direction
  // gives "Creative direction: calm.".
  const QPair<QString, QString> fields[] = {{QStringLiteral("Creative direction: "), input.direction},
                                            {QStringLiteral("Brand style: "), input.brandStyle},
                                            {QStringLiteral("Selling intent: "), input.sellingPoints},
                                            {QStringLiteral("Motion boundary intent: "), input.motion}};
  for (const auto& [prefix, value] : fields) {
    const QString trimmed = trimWhiteSpace(value);
    if (!trimmed.isEmpty()) lines.append(prefix + trimmed + QStringLiteral("."));
  }
  lines.append(QStringLiteral("Leave clean negative space for later subtitles and CTA overlays."));
  lines.append(QStringLiteral("Do not generate readable text, captions, prices, phone numbers, websites, watermarks, badges, "
                              "seals or new logos."));
  return lines.join(u'\n');
}

// ---- text overlays --------------------------------------------------------------------------

Json VideoTextOverlayStyle::toJson() const {
  Json out = Json::object();
  out["preset"] = utf8(preset);
  out["fontFamily"] = utf8(fontFamily);
  out["fontSize"] = fontSize;
  out["color"] = utf8(color);
  // An unset background is written as an explicit null. fromJson reads that back as no background,
  // and overlayForCue strips it before the overlay leaves for the video.
  out["backgroundColor"] = backgroundColor ? Json(utf8(*backgroundColor)) : Json(nullptr);
  out["outlineColor"] = utf8(outlineColor);
  out["bold"] = bold;
  out["position"] = utf8(position);
  out["align"] = utf8(align);
  out["animation"] = utf8(animation);
  return out;
}

// Rebuilds a style from stored data without failing: each field is checked by itself, so one bad
// value does not cost the others. An empty map names the preset "endcard" but is not that preset:
// it has no background and fades, while videoTextOverlayPreset gives "endcard" a dark background
// and "pop".
VideoTextOverlayStyle VideoTextOverlayStyle::fromJson(const Json& json) {
  const Json map = json.is_object() ? json : Json::object();
  const auto field = [&map](const char* key) -> Json { return map.contains(key) ? map[key] : Json(nullptr); };
  VideoTextOverlayStyle style;
  style.preset = textOrDefault(field("preset"), {QStringLiteral("clean"), QStringLiteral("banner"), QStringLiteral("badge"),
                                                 QStringLiteral("endcard")},
                               QStringLiteral("endcard"));
  style.fontFamily = textOrDefault(field("fontFamily"), {QStringLiteral("sans"), QStringLiteral("serif"), QStringLiteral("mono")},
                                   QStringLiteral("sans"));
  const std::optional<double> size = numberOf(field("fontSize"));
  // The bound of 1e9 keeps the cast within the range of int. A missing, unreadable or huge size
  // becomes 0, which the list below does not contain.
  const int truncated = size && std::fabs(*size) < 1e9 ? int(std::trunc(*size)) : 0;
  // Only these five sizes are kept, after the fraction is cut: 48.9 counts as 48. Others are not
  // moved to the nearest one but replaced by 60, so 50 becomes 60.
  style.fontSize = (truncated == 36 || truncated == 48 || truncated == 60 || truncated == 72 || truncated == 84) ? truncated : 60;
  style.color = video::hexColor(field("color"), QStringLiteral("#FFFFFF"));
  // Null and unreadable are different cases: null or missing means no background at all, while a
  // text that is no colour, such as "red", still gives a background, in the dark default.
  const Json background = field("backgroundColor");
  style.backgroundColor = background.is_null() ? std::nullopt
                                               : std::optional<QString>(video::hexColor(background, QStringLiteral("#111827")));
  style.outlineColor = video::hexColor(field("outlineColor"), QStringLiteral("#000000"));
  const Json bold = field("bold");
  // Bold is the default and just the boolean false turns it off. A number 0, a text "false" or a
  // missing value leaves it on.
  style.bold = !(bold.is_boolean() && !bold.get<bool>());
  style.position = textOrDefault(field("position"), {QStringLiteral("top"), QStringLiteral("center"), QStringLiteral("bottom")},
                                 QStringLiteral("top"));
  style.align = textOrDefault(field("align"), {QStringLiteral("left"), QStringLiteral("center"), QStringLiteral("right")},
                              QStringLiteral("center"));
  style.animation = textOrDefault(field("animation"), {QStringLiteral("none"), QStringLiteral("fade"), QStringLiteral("pop")},
                                  QStringLiteral("fade"));
  return style;
}

// Returns a changed copy and leaves this style alone. The preset is not among the fields copied
// over, so a "badge" with new colours is still a "badge"; overlayForCue goes by that name when it
// times an end card.
VideoTextOverlayStyle VideoTextOverlayStyle::copyWith(const Changes& changes) const {
  VideoTextOverlayStyle out = *this;
  if (changes.align) out.align = *changes.align;
  if (changes.animation) out.animation = *changes.animation;
  // An unset change means "keep", so it cannot also mean "remove". That is why removal has its own
  // flag; it is applied afterwards and wins when both are given.
  if (changes.backgroundColor) out.backgroundColor = changes.backgroundColor;
  if (changes.clearBackgroundColor) out.backgroundColor.reset();
  if (changes.bold) out.bold = *changes.bold;
  if (changes.color) out.color = *changes.color;
  if (changes.fontFamily) out.fontFamily = *changes.fontFamily;
  if (changes.fontSize) out.fontSize = *changes.fontSize;
  if (changes.outlineColor) out.outlineColor = *changes.outlineColor;
  if (changes.position) out.position = *changes.position;
  return out;
}

// Sets each field a preset is defined by, so the result does not hang on the struct's defaults.
// The colours are in upper case, the form isHexColour accepts.
VideoTextOverlayStyle videoTextOverlayPreset(const QString& name) {
  VideoTextOverlayStyle style;
  style.fontFamily = QStringLiteral("sans");
  style.color = QStringLiteral("#FFFFFF");
  style.bold = true;
  style.position = QStringLiteral("top");
  if (name == QLatin1String("clean")) {
    style.preset = name;
    // Preset sizes have to be among those VideoTextOverlayStyle::fromJson keeps (36, 48, 60, 72,
    // 84). Another size would come back as 60 after saving and loading.
    style.fontSize = 60;
    style.backgroundColor.reset();
    style.outlineColor = QStringLiteral("#000000");
    style.align = QStringLiteral("center");
    style.animation = QStringLiteral("fade");
  } else if (name == QLatin1String("banner")) {
    style.preset = name;
    style.fontSize = 60;
    style.backgroundColor = QStringLiteral("#111827");
    style.outlineColor = QStringLiteral("#111827");
    style.align = QStringLiteral("center");
    style.animation = QStringLiteral("fade");
  } else if (name == QLatin1String("badge")) {
    style.preset = name;
    style.fontSize = 48;
    style.backgroundColor = QStringLiteral("#0F766E");
    style.outlineColor = QStringLiteral("#0F766E");
    style.align = QStringLiteral("left");
    style.animation = QStringLiteral("pop");
  } else {
    // An unknown name ends here and is stored as "endcard", not as it was passed, so that the
    // preset field always names one of the four.
    style.preset = QStringLiteral("endcard");
    style.fontSize = 60;
    style.backgroundColor = QStringLiteral("#111827");
    style.outlineColor = QStringLiteral("#111827");
    style.align = QStringLiteral("center");
    style.animation = QStringLiteral("pop");
  }
  return style;
}

Json VideoTextOverlayDraft::toJson() const {
  Json out = Json::object();
  out["enabled"] = enabled;
  out["text"] = utf8(text);
  out["style"] = style.toJson();
  return out;
}

VideoTextOverlayDraft VideoTextOverlayDraft::fromJson(const Json& json) {
  VideoTextOverlayDraft draft;
  // Data that is no map gives a draft with the struct's defaults.
  if (!json.is_object()) return draft;
  const Json enabled = json.contains("enabled") ? json["enabled"] : Json(nullptr);
  // The opposite leaning to bold: an overlay is shown only for the boolean true, so 1, "true" or a
  // missing value leaves it off.
  draft.enabled = enabled.is_boolean() && enabled.get<bool>();
  const Json text = json.contains("text") ? json["text"] : Json(nullptr);
  draft.text = text.is_null() ? QString() : video::valueText(text);
  const Json style = json.contains("style") ? json["style"] : Json(nullptr);
  // A missing or malformed style still goes through VideoTextOverlayStyle::fromJson, so old data
  // gets the same defaults as a style whose fields are all missing.
  draft.style = VideoTextOverlayStyle::fromJson(style.is_object() ? style : Json::object());
  return draft;
}

namespace video {

// Trims and upper-cases before the check, so " #0f766e " gives "#0F766E". The fallback is returned
// without a check and must be a valid colour itself.
QString hexColor(const Json& value, const QString& fallback) {
  if (value.is_null()) return fallback;
  const QString text = trimWhiteSpace(valueText(value)).toUpper();
  return isHexColour(text) ? text : fallback;
}

// Brings the three kinds of line break to one, collapses the blanks within each line and drops
// empty lines: "  Buy   now \r\n\r\n Today" becomes "Buy now" and "Today" on two lines. The result
// is empty exactly when nothing visible is left, which callers use as their test for an unusable
// text.
QString normalizeOverlayText(const QString& text) {
  QString unified = text;
  unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  unified.replace(u'\r', u'\n');
  QStringList kept;
  for (const QString& line : unified.split(u'\n')) {
    const QString collapsed = collapseSpaces(line);
    if (!collapsed.isEmpty()) kept.append(collapsed);
  }
  return kept.join(u'\n');
}

// Goes by the start of the code in any letter case, so "zh", "zh-CN" and "ZH_TW" all count as
// Chinese.
bool isChineseLanguage(const QString& languageCode) { return languageCode.toLower().startsWith(QLatin1String("zh")); }

// Shortens to a number of UTF-16 units, with a limit of its own for Chinese, where a character
// says more and is drawn wider. The cut ignores word ends: "Organically grown" with a limit of 7
// gives "Organic". A text within the limit comes back unchanged.
QString shortOverlayText(const QString& text, int limit, const QString& languageCode, int chineseLimit) {
  if (text.isEmpty()) return QString();
  const int max = isChineseLanguage(languageCode) ? chineseLimit : limit;
  if (text.size() <= max) return text;
  // A negative limit counts as 0 and gives an empty text.
  qsizetype cut = std::max(0, max);
  // Never half an emoji: a cut between the two units of a pair falls before the pair.
  if (cut > 0 && cut < text.size() && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) --cut;
  // The cut can fall just behind a blank or a line break, which is removed here; the result may
  // therefore be shorter than the limit.
  return trimWhiteSpace(text.left(cut));
}

}  // namespace video

namespace {

QStringList usableOverlayLines(const QStringList& subtitleLines) {
  QStringList lines;
  for (const QString& line : subtitleLines) {
    const QString normalized = video::normalizeOverlayText(line);
    if (normalized.isEmpty()) continue;
    lines.append(normalized);
    // The same cap of four as in scriptLines, so that overlays and subtitle cues made from these
    // lines keep matching by position. Change both together.
    if (lines.size() == 4) break;
  }
  return lines;
}

// Filters candidates in the order given, which is their order of preference, and stops at two.
// Dropped are empty texts, repeats of an earlier candidate and texts that say the same as the
// subtitle line itself, which would show the same words twice at once.
QList<VideoTextOverlaySuggestion> uniqueOverlaySuggestions(const QList<VideoTextOverlaySuggestion>& candidates,
                                                           const QString& line) {
  // Both sides are compared normalised and in lower case: with the line "WEBSITE / PHONE" the
  // contact candidate "Website / phone" is left out.
  const QString lineKey = video::normalizeOverlayText(line).toLower();
  QStringList seen;
  QList<VideoTextOverlaySuggestion> kept;
  for (const VideoTextOverlaySuggestion& candidate : candidates) {
    const QString key = video::normalizeOverlayText(candidate.text).toLower();
    if (key.isEmpty() || key == lineKey || seen.contains(key)) continue;
    seen.append(key);
    kept.append(candidate);
    if (kept.size() == 2) break;
  }
  return kept;
}

}  // namespace

// Returns one list per usable line, at the same index, and each list holds at most two
// suggestions. The last line gets closing texts (end card, contact, product), the lines before it
// get benefit and product.
QList<QList<VideoTextOverlaySuggestion>> recommendedVideoTextOverlaySuggestions(const QString& languageCode,
                                                                                const QString& productName,
                                                                                const QString& sellingPoints,
                                                                                const QStringList& subtitleLines) {
  const QStringList lines = usableOverlayLines(subtitleLines);
  // Normalised before it is shortened, so the limits are not used up by stray blanks: 30 units for
  // the name and 24 for the benefit, or 14 and 10 in Chinese.
  const QString product = video::shortOverlayText(video::normalizeOverlayText(productName), 30, languageCode, 14);
  const QString benefit = video::shortOverlayText(video::normalizeOverlayText(sellingPoints), 24, languageCode, 10);
  const QString contact = video::isChineseLanguage(languageCode) ? QStringLiteral("官网 / 电话咨询")
                                                                 : QStringLiteral("Website / phone");
  QList<QList<VideoTextOverlaySuggestion>> out;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QList<VideoTextOverlaySuggestion> candidates;
    // A single line is also the last one and gets the closing set.
    if (i == lines.size() - 1) {
      if (!product.isEmpty()) {
        candidates.append({QStringLiteral("转化卡片"), QStringLiteral("End card"), product + u'\n' + contact,
                           videoTextOverlayPreset(QStringLiteral("endcard"))});
      }
      candidates.append({QStringLiteral("联系信息"), QStringLiteral("Contact"), contact,
                         videoTextOverlayPreset(QStringLiteral("banner"))});
      // Third in line, so it is kept only when one of the two before it was dropped, for example
      // because the subtitle itself reads like the contact text.
      if (!product.isEmpty()) {
        candidates.append({QStringLiteral("产品名"), QStringLiteral("Product"), product,
                           videoTextOverlayPreset(QStringLiteral("clean"))});
      }
    } else {
      // Without selling points there is no benefit, and the product name moves up to first choice.
      // buildVideoAdvertisingPlan always passes them empty.
      if (!benefit.isEmpty()) {
        candidates.append({QStringLiteral("卖点强化"), QStringLiteral("Benefit"), benefit,
                           videoTextOverlayPreset(QStringLiteral("badge"))});
      }
      if (!product.isEmpty()) {
        candidates.append({QStringLiteral("产品露出"), QStringLiteral("Product"), product,
                           videoTextOverlayPreset(QStringLiteral("banner"))});
      }
    }
    // Appended even when nothing was kept: the position in the outer list stands for the line, and
    // skipping an entry would shift the later ones.
    out.append(uniqueOverlaySuggestions(candidates, lines[i]));
  }
  return out;
}

// Takes the first suggestion of each line as its draft. The drafts match the usable lines by
// index.
QList<VideoTextOverlayDraft> recommendedVideoTextOverlayDrafts(const QString& languageCode, const QString& productName,
                                                               const QString& sellingPoints,
                                                               const QStringList& subtitleLines) {
  const QList<QList<VideoTextOverlaySuggestion>> suggestions =
      recommendedVideoTextOverlaySuggestions(languageCode, productName, sellingPoints, subtitleLines);
  QList<VideoTextOverlayDraft> drafts;
  for (qsizetype i = 0; i < suggestions.size(); ++i) {
    VideoTextOverlayDraft draft;
    // Just the closing line starts switched on. The earlier drafts are filled in but off, so that
    // the user can enable them without typing.
    draft.enabled = i == suggestions.size() - 1;
    // The list can be empty even for the last line, when there is no product name and the line
    // itself is the contact text. The draft then keeps its default text and style.
    if (!suggestions[i].isEmpty()) {
      draft.text = suggestions[i].first().text;
      draft.style = suggestions[i].first().style;
    }
    drafts.append(draft);
  }
  return drafts;
}

// ---- subtitles, narration and voices ---------------------------------------------------------

namespace video {

// Splits a script into at most four cleaned lines. "\r\n" counts as two breaks, but the empty line
// between them is dropped.
QStringList scriptLines(const QString& script) {
  QStringList lines;
  QString current;
  const auto flush = [&] {
    const QString line = collapseSpaces(current);
    current.clear();
    // A fifth line and those after it are left out without notice. The cues and the duration
    // estimate both go through this function, so they leave out the same lines.
    if (!line.isEmpty() && lines.size() < 4) lines.append(line);
  };
  for (QChar c : script) {
    if (c == u'\r' || c == u'\n') {
      flush();
    } else {
      current.append(c);
    }
  }
  // The last line usually has no break behind it and would be lost without this call.
  flush();
  return lines;
}

}  // namespace video

// Shares the duration evenly between the lines, with 180 ms between neighbours. Three lines in 10
// s: the slot is (10000 - 360) / 3 = 3213, so the cues run 0-3213, 3393-6606 and 6786-10000. The
// length of a line does not affect its share.
Json buildSubtitleCues(int durationSeconds, const QString& script) {
  Json cues = Json::array();
  const QStringList lines = video::scriptLines(script);
  // Also keeps the line count below from being zero, which would divide by zero.
  if (lines.isEmpty()) return cues;
  const qint64 n = lines.size();
  // Widened before the multiplication, so the product is not limited to the range of int.
  const qint64 total = qint64(durationSeconds) * 1000;
  const qint64 gap = n > 1 ? 180 : 0;
  const qint64 slot = (total - (n - 1) * gap) / n;
  for (qint64 i = 0; i < n; ++i) {
    const qint64 start = i * (slot + gap);
    Json cue = Json::object();
    cue["startMs"] = start;
    // The last cue ends on the total instead of its own slot, to take up what the whole-number
    // division dropped: in the example 6786 + 3213 would end at 9999.
    cue["endMs"] = i == n - 1 ? total : start + slot;
    cue["text"] = utf8(lines[int(i)]);
    cues.push_back(cue);
  }
  return cues;
}

// Estimates speaking time from counts, with one formula for spaced text and one for Chinese.
// "Fresh coffee, every day." in English has 4 words and 2 marks: 340 * 4 + 120 * 2 + 520 = 2120
// ms. "每天一杯，新鲜。" in Chinese has 6 characters and 2 marks: 230 * 6 + 90 * 2 + 480 = 2040 ms. An
// empty text takes 0, without the fixed part.
qint64 estimateNarrationDurationMs(const QString& script, const QString& languageCode) {
  const QString text = collapseSpaces(script);
  if (text.isEmpty()) return 0;
  static const QString punctuation = QStringLiteral(",.!?;:，。！？；：");
  qint64 p = 0;
  qint64 c = 0;
  qint64 w = 0;
  for (QChar ch : text) {
    if (punctuation.contains(ch)) ++p;
    // The full-width marks lie outside this range, so a mark is not counted as a character as
    // well.
    if (ch.unicode() >= 0x3400 && ch.unicode() <= 0x9FFF) ++c;
  }
  // Latin word tokens: letters and digits, joined once by an apostrophe or a hyphen.
  const qsizetype size = text.size();
  qsizetype i = 0;
  while (i < size) {
    if (!isAsciiAlnum(text.at(i))) {
      ++i;
      continue;
    }
    while (i < size && isAsciiAlnum(text.at(i))) ++i;
    // Joins at most one further run per token: "don't" is one token, "state-of-the-art" is two
    // ("state-of" and "the-art"). The first test keeps the look at the next unit inside the text.
    if (i + 1 < size && (text.at(i) == u'\'' || text.at(i) == u'\u2019' || text.at(i) == u'-') &&
        isAsciiAlnum(text.at(i + 1))) {
      ++i;
      while (i < size && isAsciiAlnum(text.at(i))) ++i;
    }
    ++w;
  }
  // The language code does not decide alone: a text with more than twice as many Chinese
  // characters as Latin tokens uses the Chinese formula under any code. With c = 6 and w = 2, 4 is
  // less than 6, so an English code still ends there.
  if (!video::isChineseLanguage(languageCode) && 2 * w >= c) {
    // Words are counted by blanks here, not by w, so "4.5" is one word although it holds two
    // tokens. Collapsing the text first made the blank its sole separator.
    const qint64 words = text.split(u' ', Qt::SkipEmptyParts).size();
    return 340 * words + 120 * p + 520;
  }
  return 230 * c + 280 * w + 90 * p + 480;
}

// Finds the shortest of 5, 10 and 15 seconds that holds the narration, and nothing when even 15 is
// too short. Two lines of 2120 ms need 4240 + 180 + 500 = 4920 and fit in 5 s; three need 6360 +
// 360 + 500 = 7220 and take 10 s.
std::optional<int> suggestedNarrationDurationSeconds(const QString& script, const QString& languageCode) {
  const QStringList lines = video::scriptLines(script);
  if (lines.isEmpty()) return 5;
  // 180 ms per break is the gap buildSubtitleCues leaves between cues; the two numbers belong
  // together. The 500 is a fixed reserve on top.
  qint64 total = 180 * (lines.size() - 1) + 500;
  for (const QString& line : lines) total += estimateNarrationDurationMs(line, languageCode);
  for (int seconds : {5, 10, 15}) {
    if (qint64(seconds) * 1000 >= total) return seconds;
  }
  return std::nullopt;
}

// Two voices per profile: languages other than Chinese all use voiceEn.
QString ProductAudioProfile::voiceId(const QString& languageCode) const {
  return video::isChineseLanguage(languageCode) ? voiceZh : voiceEn;
}

const QList<ProductAudioProfile>& productAudioProfiles() {
  // Built on first use and kept for the rest of the program, so the returned reference stays
  // valid. recommendProductAudioProfile picks entries by index, so a new order or an insertion in
  // the middle changes its choices.
  static const QList<ProductAudioProfile> profiles = {
      {QStringLiteral("fresh_female"), QStringLiteral("清新女声"), QStringLiteral("Fresh female"),
       QStringLiteral("zh-CN-XiaoxiaoNeural"), QStringLiteral("en-US-AvaMultilingualNeural"), 1.0},
      {QStringLiteral("warm_female"), QStringLiteral("温暖女声"), QStringLiteral("Warm female"),
       QStringLiteral("zh-CN-XiaoyiNeural"), QStringLiteral("en-US-AvaMultilingualNeural"), 1.0},
      {QStringLiteral("confident_male"), QStringLiteral("自信男声"), QStringLiteral("Confident male"),
       QStringLiteral("zh-CN-YunxiNeural"), QStringLiteral("en-US-BrianMultilingualNeural"), 1.0},
      {QStringLiteral("premium_male"), QStringLiteral("质感男声"), QStringLiteral("Premium male"),
       QStringLiteral("zh-CN-YunjianNeural"), QStringLiteral("en-US-BrianMultilingualNeural"), 0.96},
  };
  return profiles;
}

// An id that is not in the list is handled like "auto" and falls through to the recommendation, so
// the caller always gets a usable profile.
ProductAudioProfile productAudioProfileById(const QString& id, const QString& text) {
  if (id != QLatin1String("auto")) {
    for (const ProductAudioProfile& profile : productAudioProfiles()) {
      if (profile.id == id) return profile;
    }
  }
  return recommendProductAudioProfile(text);
}

ProductAudioProfile recommendProductAudioProfile(const QString& text) {
  const QString lowered = text.toLower();
  const QList<ProductAudioProfile>& profiles = productAudioProfiles();
  static const QStringList premium = {QStringLiteral("luxury"), QStringLiteral("premium"), QStringLiteral("elegant"),
                                      QStringLiteral("exclusive"), QStringLiteral("奢华"), QStringLiteral("高端"),
                                      QStringLiteral("尊贵"), QStringLiteral("质感"), QStringLiteral("典藏")};
  static const QStringList tech = {QStringLiteral("tech"), QStringLiteral("device"), QStringLiteral("lamp"),
                                   QStringLiteral("light"), QStringLiteral("smart"), QStringLiteral("digital"),
                                   QStringLiteral("科技"), QStringLiteral("数码"), QStringLiteral("智能"),
                                   QStringLiteral("灯"), QStringLiteral("照明")};
  static const QStringList warm = {QStringLiteral("beauty"), QStringLiteral("skin"), QStringLiteral("cosmetic"),
                                   QStringLiteral("fashion"), QStringLiteral("home"), QStringLiteral("护肤"),
                                   QStringLiteral("美妆"), QStringLiteral("时尚"), QStringLiteral("家居"),
                                   QStringLiteral("生活")};
  // The order of the three tests is the precedence: "premium skin cream" gets the premium voice,
  // "smart home" the one for tech. The fresh voice is left for texts with no match, an empty one
  // included. Words match as substrings, so "delight" counts as "light".
  if (containsAny(lowered, premium)) return profiles[3];
  if (containsAny(lowered, tech)) return profiles[2];
  if (containsAny(lowered, warm)) return profiles[1];
  return profiles[0];
}

// ---- overlay safety ---------------------------------------------------------------------------

namespace video {

// Turns a cue and its draft into an overlay that shares the cue's time. The end card on the last
// cue is the exception: it enters later, so that the product is seen uncovered first.
Json overlayForCue(const Json& cue, const VideoTextOverlayDraft& draft, bool isLastCue) {
  const qint64 cueStart = integerOf(cue, "startMs").value_or(0);
  const qint64 end = integerOf(cue, "endMs").value_or(cueStart);
  qint64 start = cueStart;
  const qint64 duration = end - cueStart;
  if (isLastCue && draft.style.preset == QLatin1String("endcard") && duration >= 1800) {
    // 42% of the cue, held between 1.5 and 2 s. The cue 6786-10000 lasts 3214 ms; 42% is 1349,
    // raised to 1500, so the card starts at 8500. Since the cue lasts at least 1800 ms here, the
    // card always fits inside it.
    const qint64 length = std::clamp<qint64>(duration * 42 / 100, 1500, 2000);
    start = cueStart + std::max<qint64>(0, duration - length);
  }
  Json overlay = Json::object();
  overlay["startMs"] = start;
  overlay["endMs"] = end;
  overlay["text"] = utf8(normalizeOverlayText(draft.text));
  // Removing the nulls leaves an unset background out of the overlay altogether, the form in which
  // validateOverlaySafety recognises it.
  overlay["style"] = withoutNulls(draft.style.toJson());
  return overlay;
}

// Ranges that merely touch do not overlap: 0-3213 and 3213-5000 share no moment. A missing end
// makes the range empty at its start, yet such a point still overlaps a range that strictly
// encloses it.
bool timeRangesOverlap(const Json& a, const Json& b) {
  const qint64 startA = integerOf(a, "startMs").value_or(0);
  const qint64 endA = integerOf(a, "endMs").value_or(startA);
  const qint64 startB = integerOf(b, "startMs").value_or(0);
  const qint64 endB = integerOf(b, "endMs").value_or(startB);
  return startA < endB && startB < endA;
}

// A rough width from one factor per kind of character, without font metrics; the font family is
// not considered. "Buy 2" at size 60 is 0.66 + 0.58 + 0.58 + 0.34 + 0.66 = 2.82 times 60, about
// 169.
double estimatedTextWidth(const QString& line, double fontSize) {
  double width = 0;
  const qsizetype size = line.size();
  for (qsizetype i = 0; i < size; ++i) {
    char32_t point = line.at(i).unicode();
    // A surrogate pair is one drawn character. Without this step an emoji would be counted as two.
    if (line.at(i).isHighSurrogate() && i + 1 < size && line.at(i + 1).isLowSurrogate()) {
      point = QChar::surrogateToUcs4(line.at(i), line.at(i + 1));
      ++i;
    }
    if ((point >= 0x3400 && point <= 0x9FFF) || (point >= 0xF900 && point <= 0xFAFF)) {
      width += fontSize;
    } else if (point <= 0xFFFF && isEcmaScriptSpace(char16_t(point))) {
      // The range test in this branch's condition comes before the cast: a point above U+FFFF
      // would be cut to 16 bits and could pass for a blank, as U+12000 would become U+2000.
      width += 0.34 * fontSize;
    } else if ((point >= U'A' && point <= U'Z') || (point >= U'0' && point <= U'9')) {
      width += 0.66 * fontSize;
    } else {
      width += 0.58 * fontSize;
    }
  }
  return width;
}

// The WCAG relative luminance, from 0 for black to 1 for white. It expects "#RRGGBB", with the
// channels at positions 1, 3 and 5, and does not check this; validateOverlaySafety passes colours
// that went through colourOr.
double relativeLuminance(const QString& hexColour) {
  const auto channel = [&hexColour](int at) {
    bool ok = false;
    const double c = hexColour.mid(at, 2).toInt(&ok, 16) / 255.0;
    // Undoes the sRGB curve, since the weights below apply to linear light.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

// The order of the two colours does not matter, as the lighter one always goes on top. The ratio
// runs from 1 for equal colours to 21 for black on white: 1.05 / 0.05.
double contrastRatio(const QString& a, const QString& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace video

namespace {

// "actual" and "expected" are left out, not set to null, when a check has no value to show. The
// severity should be "error" or "warning": the score counts whatever is not "error" as a warning.
Json overlayIssue(const QString& code, const QString& message, qsizetype overlayIndex, const char* severity,
                  const std::optional<Json>& actual = std::nullopt, const std::optional<Json>& expected = std::nullopt) {
  Json issue = Json::object();
  issue["code"] = utf8(code);
  issue["severity"] = severity;
  issue["message"] = utf8(message);
  issue["overlayIndex"] = qint64(overlayIndex);
  if (actual) issue["actual"] = *actual;
  if (expected) issue["expected"] = *expected;
  return issue;
}

struct PlatformFrame {
  const char* name;
  int width;
  int height;
};
// Each overlay is measured against both frames because the video's own format is not passed in.
// The upright frame is the stricter one for width, the wide one for height.
constexpr PlatformFrame kPlatformFrames[] = {{"vertical_9_16", 1080, 1920}, {"wide_16_9", 1920, 1080}};

// The key must be present, since the style is const and a missing key may not be read; callers
// test with contains first. An unreadable colour gives the fallback.
QString colourOr(const Json& style, const char* key, const QString& fallback) {
  const QString text = trimWhiteSpace(video::valueText(style[key])).toUpper();
  return isHexColour(text) ? text : fallback;
}

Json roundedRatio(double ratio) { return std::round(ratio * 100) / 100; }

}  // namespace

namespace video {

// Runs independent checks on each overlay, so one overlay can collect several issues, and then
// sums them up. Errors decide the status; warnings only lower the score. Input that is no list
// counts as an empty one and passes.
Json validateOverlaySafety(const Json& overlays, const Json& cues, qint64 targetDurationMs) {
  const qint64 t = targetDurationMs;
  // Two starting points for late overlays: e is 68% of the video and guards centred text, f is 2.2
  // s before the end and guards the closing window. For 10 s they are 6800 and 7800. For a video
  // under 2.2 s, f is 0.
  const qint64 e = std::max<qint64>(0, std::llround(double(t) * 0.68));
  const qint64 f = std::max<qint64>(0, t - 2200);
  const Json cueList = cues.is_array() ? cues : Json::array();
  const Json overlayList = overlays.is_array() ? overlays : Json::array();
  Json issues = Json::array();
  const auto span = [](qint64 start, qint64 end) { return utf8(QStringLiteral("%1-%2").arg(start).arg(end)); };
  const auto after = [](qint64 at) { return utf8(QStringLiteral("start at or after %1ms").arg(at)); };

  for (qsizetype i = 0; i < qsizetype(overlayList.size()); ++i) {
    const Json& overlay = overlayList[size_t(i)];
    const Json style = overlay.is_object() && overlay.contains("style") ? withoutNulls(overlay["style"]) : Json::object();
    const Json textValue = overlay.is_object() && overlay.contains("text") ? overlay["text"] : Json(nullptr);
    const QString text = textValue.is_null() ? QString() : valueText(textValue);
    QStringList lines;
    // Splitting an empty text still gives one empty line; skipping it makes n zero, and the size
    // checks are then left out.
    for (const QString& line : normalizeOverlayText(text).split(u'\n')) {
      if (!line.isEmpty()) lines.append(line);
    }
    const qint64 n = lines.size();
    const qint64 start = integerOf(overlay, "startMs").value_or(0);
    const qint64 end = integerOf(overlay, "endMs").value_or(start);
    // The defaults used here for position (bottom) and size (52) are not those of
    // VideoTextOverlayStyle::fromJson (top and 60). They matter for overlays that were not built
    // by overlayForCue, which writes both.
    const QString position = style.contains("position") ? valueText(style["position"]) : QStringLiteral("bottom");
    const bool centred = !style.contains("align") || valueText(style["align"]) == QLatin1String("center");
    const double fontSize = double(integerOf(style, "fontSize").value_or(52));
    const QString colour = style.contains("color") ? colourOr(style, "color", QStringLiteral("#FFFFFF"))
                                                   : QStringLiteral("#FFFFFF");
    // A colour that is present but unreadable is judged as black, while a missing one stays unset;
    // the contrast check takes a different branch for each.
    const std::optional<QString> background =
        style.contains("backgroundColor") ? std::optional<QString>(colourOr(style, "backgroundColor", QStringLiteral("#000000")))
                                          : std::nullopt;
    const std::optional<QString> outline =
        style.contains("outlineColor") ? std::optional<QString>(colourOr(style, "outlineColor", QStringLiteral("#000000")))
                                       : std::nullopt;

    // 1. Time on screen.
    const qint64 duration = std::max<qint64>(0, end - start);
    // The lower ends are inclusive: exactly 300 ms is a warning and exactly 700 ms raises nothing.
    // An end before the start counts as 0 ms.
    if (duration < 300) {
      issues.push_back(overlayIssue(QStringLiteral("overlay_duration_too_short"),
                                    QStringLiteral("CTA overlay duration is too short to read safely."), i, "error",
                                    Json(duration), Json("at least 300ms")));
    } else if (duration < 700) {
      issues.push_back(overlayIssue(QStringLiteral("overlay_duration_risky"),
                                    QStringLiteral("CTA overlay duration is short and may be hard to read."), i, "warning",
                                    Json(duration), Json("at least 700ms")));
    }
    // 2. The cues it overlaps.
    QList<qint64> overlapping;
    for (qsizetype j = 0; j < qsizetype(cueList.size()); ++j) {
      if (timeRangesOverlap(overlay, cueList[size_t(j)])) overlapping.append(j);
    }
    // 3. A bottom overlay over the captions.
    if (style.contains("position") && style["position"].is_string() && valueText(style["position"]) == QLatin1String("bottom")) {
      // One error per covered cue, so an overlay across three cues costs 75 points. The condition
      // needs the position to be written out; the default "bottom" from above does not count here.
      for (qint64 j : overlapping) {
        Json issue = overlayIssue(QStringLiteral("overlay_subtitle_safe_zone_conflict"),
                                  QStringLiteral("Bottom CTA overlay overlaps subtitle timing and can cover the caption safe zone."),
                                  i, "error", Json(span(start, end)), Json("move the CTA to top or shorten its timing"));
        issue["subtitleIndex"] = j;
        issues.push_back(issue);
      }
    }
    // 4. Layered over the story before the final window.
    if (!cueList.empty() && start < f && !overlapping.isEmpty()) {
      // Raised once per overlay and naming the first cue it meets, unlike the check before it. An
      // early bottom overlay can therefore get both.
      Json issue = overlayIssue(QStringLiteral("overlay_subtitle_layering_conflict"),
                                QStringLiteral("Visual CTA overlaps subtitle timing before the final end-card window."), i,
                                "warning", Json(span(start, end)), Json(after(f)));
      issue["subtitleIndex"] = overlapping.first();
      issues.push_back(issue);
    }
    // 5. Several top lines early.
    if (position == QLatin1String("top") && start < f && n >= 2) {
      issues.push_back(overlayIssue(
          QStringLiteral("overlay_top_copy_too_early"),
          QStringLiteral("Top visual CTA appears before the final end-card window and may compete with the product story."),
          i, "warning", Json(start), Json(after(f))));
    }
    // 6. A centred overlay over the product.
    if (position == QLatin1String("center") && start < e) {
      // An error where the similar check for top text is a warning, since centred text covers the
      // product itself. One line is enough here, and the limit is the earlier e.
      issues.push_back(overlayIssue(QStringLiteral("overlay_center_occlusion_risk"),
                                    QStringLiteral("Center CTA overlay appears before the end-card window and can block the product."),
                                    i, "error", Json(start), Json(after(e))));
    }
    // 7. Line count.
    if (n > 3) {
      issues.push_back(overlayIssue(QStringLiteral("overlay_line_count_excessive"),
                                    QStringLiteral("CTA overlay has too many lines for short-form ad safe zones."), i, "error",
                                    Json(n), Json("3 lines or fewer")));
    } else if (n > 2) {
      issues.push_back(overlayIssue(QStringLiteral("overlay_line_count_risky"),
                                    QStringLiteral("CTA overlay has more than two lines and may crowd the safe zone."), i,
                                    "warning", Json(n), Json("2 lines or fewer")));
    }
    // 8. The safe zones of both frames.
    if (n > 0) {
      double textWidth = 0;
      for (const QString& line : lines) textWidth = std::max(textWidth, estimatedTextWidth(line, fontSize));
      for (const PlatformFrame& frame : kPlatformFrames) {
        const QString name = QString::fromLatin1(frame.name);
        // The upright frame leaves 885.6 pixels for centred text and 518.4 for text set to one
        // side; the wide frame leaves 1574.4 and 921.6. The widest line decides.
        const double widthLimit = frame.width * (centred ? 0.82 : 0.48);
        if (textWidth > widthLimit) {
          issues.push_back(overlayIssue(QStringLiteral("overlay_text_too_wide"),
                                        QStringLiteral("CTA overlay text is too wide for the %1 safe zone.").arg(name), i,
                                        "error", Json(qint64(std::llround(textWidth))),
                                        Json(qint64(std::llround(widthLimit)))));
        }
        // Line height of 1.18 plus padding, which is larger with a background. Three lines at size
        // 60 on a background need 212.4 + 43.2 = 255.6 pixels: too tall for the wide frame (20% of
        // 1080 is 216), but fine for the upright one (384).
        const double height = fontSize * double(n) * 1.18 + fontSize * (background ? 0.72 : 0.32);
        const double heightLimit = frame.height * (position == QLatin1String("center") ? 0.28 : 0.20);
        if (height > heightLimit) {
          issues.push_back(overlayIssue(QStringLiteral("overlay_text_too_tall"),
                                        QStringLiteral("CTA overlay text is too tall for the %1 safe zone.").arg(name), i,
                                        "error", Json(qint64(std::llround(height))),
                                        Json(qint64(std::llround(heightLimit)))));
        }
      }
    }
    // 9. Contrast.
    if (background) {
      // With a background the outline is not looked at, because the text is read against the box.
      // 4.5 is the WCAG AA minimum for normal text.
      const double ratio = contrastRatio(colour, *background);
      if (ratio < 4.5) {
        issues.push_back(overlayIssue(QStringLiteral("overlay_text_background_contrast_low"),
                                      QStringLiteral("CTA overlay text and background colors do not meet readable contrast."),
                                      i, "error", roundedRatio(ratio), Json(4.5)));
      }
    } else if (!outline) {
      issues.push_back(overlayIssue(
          QStringLiteral("overlay_no_contrast_backing"),
          QStringLiteral("CTA overlay has no background or outline color, so readability depends on the video frame."), i,
          "warning"));
    } else {
      // An outline alone gives weaker support than a box, so the limit is lower and a miss is a
      // warning, not an error.
      const double ratio = contrastRatio(colour, *outline);
      if (ratio < 3.0) {
        issues.push_back(overlayIssue(
            QStringLiteral("overlay_text_outline_contrast_low"),
            QStringLiteral("CTA overlay text and outline colors are close; readability may depend on the video frame."), i,
            "warning", roundedRatio(ratio), Json(3)));
      }
    }
  }

  qint64 errors = 0;
  std::optional<QString> firstError;
  for (const Json& issue : issues) {
    if (issue["severity"] == "error") {
      ++errors;
      // The first error in overlay order, and in check order within an overlay, becomes the
      // report's summary.
      if (!firstError) firstError = valueText(issue["message"]);
    }
  }
  const qint64 warnings = qint64(issues.size()) - errors;
  // One error and two warnings give 100 - 25 - 12 = 63. The clamp stops at 0, which four errors
  // already reach.
  const qint64 score = std::clamp<qint64>(100 - 25 * errors - 6 * warnings, 0, 100);
  Json frames = Json::array();
  for (const PlatformFrame& frame : kPlatformFrames) {
    Json entry = Json::object();
    entry["name"] = frame.name;
    entry["width"] = frame.width;
    entry["height"] = frame.height;
    frames.push_back(entry);
  }
  Json checks = Json::object();
  checks["subtitleCueCount"] = qint64(cueList.size());
  checks["textOverlayCount"] = qint64(overlayList.size());
  checks["platformFrames"] = frames;
  Json report = Json::object();
  report["schemaVersion"] = 1;
  // The score has no say in the status: 17 warnings bring it down to 0 and the report still reads
  // "passed".
  report["status"] = errors == 0 ? "passed" : "failed";
  report["score"] = score;
  report["summary"] = errors == 0 ? std::string("Subtitle and CTA overlays passed deterministic safety checks.")
                                  : utf8(firstError.value_or(QStringLiteral("Subtitle and CTA overlays failed safety checks.")));
  report["issues"] = issues;
  report["checks"] = checks;
  return report;
}

}  // namespace video

// ---- the advertising plan ---------------------------------------------------------------------

VideoAdvertisingPlan buildVideoAdvertisingPlan(const QString& audioProfileId, int durationSeconds,
                                               const QString& languageCode,
                                               const QList<VideoTextOverlayDraft>& overlayDrafts,
                                               const QString& productName, const QStringList& subtitleLines) {
  // The cues, the voice choice and the recommended drafts all start from these cleaned lines,
  // which keeps their positions in step.
  const QStringList lines = usableOverlayLines(subtitleLines);
  const Json cues = buildSubtitleCues(durationSeconds, lines.join(u'\n'));
  // The name and the lines matter only if the id is "auto" or unknown; they are then searched for
  // words that suggest a voice.
  const ProductAudioProfile profile =
      productAudioProfileById(audioProfileId, productName + QStringLiteral(" ") + lines.join(u' '));
  const QString voice = profile.voiceId(languageCode);

  Json dubbingCues = Json::array();
  for (const Json& cue : cues) {
    // A copy of the subtitle cue with a voice added, so the spoken line has the same text and
    // times as the one on screen. The whole video uses one voice.
    Json dubbing = cue;
    dubbing["speakerSubjectId"] = "product-narrator";
    Json voiceJson = Json::object();
    voiceJson["provider"] = "edge";
    voiceJson["model"] = "edge-tts";
    voiceJson["voiceId"] = utf8(voice);
    dubbing["voice"] = voiceJson;
    dubbingCues.push_back(dubbing);
  }

  // The empty argument is the selling points, which this function does not receive; no benefit
  // badge is therefore recommended here.
  const QList<VideoTextOverlayDraft> recommended =
      recommendedVideoTextOverlayDrafts(languageCode, productName, QString(), lines);
  QList<VideoTextOverlayDraft> drafts;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // The caller's drafts win by position, even when they are disabled or blank. Lines beyond them
    // are filled from the recommendations, and drafts beyond the last line are ignored.
    if (i < overlayDrafts.size()) {
      drafts.append(overlayDrafts[i]);
    } else if (i < recommended.size()) {
      drafts.append(recommended[i]);
    } else {
      drafts.append(VideoTextOverlayDraft());
    }
  }
  Json overlays = Json::array();
  for (qsizetype i = 0; i < qsizetype(cues.size()); ++i) {
    // There can be more cues than drafts: one subtitle entry with a line break inside, "A" and
    // "B", is one line above but becomes two cues. The extra cue gets no overlay.
    if (i >= drafts.size()) continue;
    const VideoTextOverlayDraft& draft = drafts[i];
    if (!draft.enabled || video::normalizeOverlayText(draft.text).isEmpty()) continue;
    // Whether a cue is the last is told by the cues, not by the overlays written so far, because
    // skipped drafts leave fewer overlays than cues.
    overlays.push_back(video::overlayForCue(cues[size_t(i)], draft, i == qsizetype(cues.size()) - 1));
  }
  const qint64 target = qint64(durationSeconds) * 1000;

  VideoAdvertisingPlan plan;
  plan.subtitles = cues;
  plan.textOverlays = overlays;
  plan.dubbingCues = dubbingCues;
  Json settings = Json::object();
  // Without a usable line there are no cues, and dubbing is switched off; the other settings are
  // still filled in.
  settings["enabled"] = !dubbingCues.empty();
  settings["provider"] = "edge";
  settings["model"] = "edge-tts";
  settings["defaultVoiceId"] = utf8(voice);
  settings["environmentVolume"] = 0;
  settings["dialogueVolume"] = profile.volume;
  plan.dubbingSettings = settings;
  // The check runs on the finished overlays and on the same duration the cues were cut from. Its
  // result is stored with the plan and does not stop it: a plan with a failed report is returned
  // like any other.
  plan.overlaySafetyReport = video::validateOverlaySafety(overlays, cues, target);
  plan.targetDurationMs = target;
  return plan;
}

}  // namespace vorlix
