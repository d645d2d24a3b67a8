// The product video's deterministic builders: overlay records and recommendations, subtitle
// cues, narration timing, voices, the overlay safety report and the advertising plan.
#include <QFile>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/video/product_video_workflow.h"

namespace vorlix {
namespace {

// Pins exact output of the product video builders, so a change to a rounding rule, threshold or
// wording shows up as a failed comparison. Small helpers build cue and overlay JSON, or flatten
// reports into short strings that tables can compare. The tests climb from single builders (cues,
// narration time, voices, styles, recommendations, safety) to the advertising plan that joins
// them, then cover the scene plan and its prompts. The tests share no mutable state and need no
// order. The golden text test also reads a resource file and an environment variable.
QString cuesText(const Json& cues) {
  QStringList spans;
  for (const Json& cue : cues) {
    spans.append(QStringLiteral("%1-%2").arg(cue["startMs"].get<qint64>()).arg(cue["endMs"].get<qint64>()));
  }
  return spans.join(u' ');
}

// Keeps the order and the duplicates of the issues, so an expected list must repeat a code once
// per finding and in the order in which the validator reports them.
QStringList codesOf(const Json& report) {
  QStringList codes;
  for (const Json& issue : report["issues"]) codes.append(QString::fromStdString(issue["code"].get<std::string>()));
  return codes;
}

// The fixed text is a filler: the callers compare only times, or take the text from a draft
// instead.
Json cue(qint64 start, qint64 end) {
  Json out = Json::object();
  out["startMs"] = start;
  out["endMs"] = end;
  out["text"] = "line";
  return out;
}

// Builds the record that the safety validator reads. The style goes in as given, so a test can
// pass a partial style, as the white-on-white row does.
Json overlay(qint64 start, qint64 end, const QString& text, const Json& style) {
  Json out = Json::object();
  out["startMs"] = start;
  out["endMs"] = end;
  out["text"] = text.toStdString();
  out["style"] = style;
  return out;
}

// Drops null entries from a preset's JSON. A preset without a box serialises "backgroundColor" as
// null, while a finished overlay record leaves the key out, so this gives the validator the same
// shape that overlayForCue produces.
Json styleOf(const QString& preset) {
  Json style = videoTextOverlayPreset(preset).toJson();
  Json out = Json::object();
  for (auto it = style.begin(); it != style.end(); ++it) {
    if (!it.value().is_null()) out[it.key()] = it.value();
  }
  return out;
}

// ---- cues and narration ---------------------------------------------------------------------------

TEST(SubtitleCuesTest, SpreadOverTheDuration) {
  struct Case {
    int seconds;
    const char* script;
    const char* expected;
  };
  // Cues are separated by 180 ms and share the rest equally. Four lines in 10 s give (10000 - 3 *
  // 180) / 4 = 2365 ms each. Three lines in 5 s give 4640 / 3, cut to 1546, and the last cue is
  // stretched to end at 5000 so that the rounding loss leaves no tail. Six lines at 10 s still
  // give four cues, and a script of blank lines gives none.
  const Case cases[] = {
      {10, "one\ntwo\nthree\nfour", "0-2365 2545-4910 5090-7455 7635-10000"},
      {5, "one\r\ntwo\n\n\nthree", "0-1546 1726-3272 3452-5000"},
      {5, "only one", "0-5000"},
      {10, "1\n2\n3\n4\n5\n6", "0-2365 2545-4910 5090-7455 7635-10000"},
      {5, "  \n \r ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cuesText(buildSubtitleCues(c.seconds, QString::fromUtf8(c.script))), c.expected) << c.script;
  }
  // Runs of spaces and tabs inside a line collapse to one space, and the ends are trimmed.
  // Comparing the encoded text also fixes the key order.
  EXPECT_EQ(encodeJson(buildSubtitleCues(5, QStringLiteral("  a \t  b  "))), R"([{"startMs":0,"endMs":5000,"text":"a b"}])");
}

TEST(NarrationTest, EstimatesAndSuggestedLengths) {
  // Four words and three punctuation marks: 520 + 4 * 340 + 3 * 120 = 2240 ms.
  const QString line = QStringLiteral("a, b, c d.");
  EXPECT_EQ(estimateNarrationDurationMs(line, QStringLiteral("en")), 2240);
  EXPECT_EQ(suggestedNarrationDurationSeconds(line, QStringLiteral("en")), 5);
  // The lines are judged against their cue windows, not as one total. Four cues in 10 s last 2365
  // ms each, so 2240 ms fits; in 5 s they would last only 1115 ms.
  const QString four = QStringList(4, line).join(u'\n');
  EXPECT_EQ(suggestedNarrationDurationSeconds(four, QStringLiteral("en")), 10);
  // A fifth word raises each line to 2580 ms. That no longer fits 2365 ms, but it fits the 3615 ms
  // that four cues get in 15 s.
  const QString longer = QStringList(4, QStringLiteral("a, b, c d e.")).join(u'\n');
  EXPECT_EQ(suggestedNarrationDurationSeconds(longer, QStringLiteral("en")), 15);
  // Eleven words take 4620 ms a line, more than the 3615 ms window at 15 s. No length is suggested
  // then, and callers must handle the empty optional.
  const QString longest = QStringList(4, QStringLiteral("a, b, c d e f g h i j k.")).join(u'\n');
  EXPECT_EQ(suggestedNarrationDurationSeconds(longest, QStringLiteral("en")), std::nullopt);
  // An empty script is not a failure: it gets the shortest length, unlike a script that is too
  // long.
  EXPECT_EQ(suggestedNarrationDurationSeconds(QString(), QStringLiteral("en")), 5);

  const QString chinese = QStringLiteral("一二三四五六七八九十一二，");
  EXPECT_EQ(estimateNarrationDurationMs(chinese, QStringLiteral("zh-CN")), 3330);
  // An English interface reading mostly Chinese text uses the CJK formula too.
  EXPECT_EQ(estimateNarrationDurationMs(chinese, QStringLiteral("en")), 3330);
  // Word tokens join once across an apostrophe, a right quote or a hyphen; full-width spaces count.
  EXPECT_EQ(estimateNarrationDurationMs(QStringLiteral("don't\u3000re-use x’y"), QStringLiteral("en")), 340 * 3 + 520);
  // Blank text costs nothing; the fixed 520 ms applies only once there is something to say.
  EXPECT_EQ(estimateNarrationDurationMs(QStringLiteral("   "), QStringLiteral("en")), 0);
}

TEST(VoiceTest, ProfilesByIdAndKeywords) {
  struct Case {
    const char* id;
    const char* text;
    const char* expected;
  };
  // A known id wins over keywords, so "warm_female" stays although the text says "premium". "auto"
  // and an unknown id both let the text decide, and matching ignores letter case and covers
  // Chinese keywords.
  const Case cases[] = {
      {"auto", "PREMIUM desk lamp", "premium_male"}, {"auto", "Smart lamp", "confident_male"},
      {"auto", "skin care", "warm_female"},          {"auto", "Fresh juice", "fresh_female"},
      {"warm_female", "premium", "warm_female"},     {"missing", "smart", "confident_male"},
      {"auto", "高端茶具", "premium_male"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(productAudioProfileById(QString::fromLatin1(c.id), QString::fromUtf8(c.text)).id, c.expected) << c.text;
  }
  const ProductAudioProfile premium = productAudioProfileById(QStringLiteral("auto"), QStringLiteral("Premium Tea"));
  EXPECT_EQ(premium.volume, 0.96);
  // The script tag "zh-Hans" must select the Chinese voice just as a plain "zh" does, so the
  // language code cannot be compared as a whole string.
  EXPECT_EQ(premium.voiceId(QStringLiteral("zh-Hans")), "zh-CN-YunjianNeural");
  EXPECT_EQ(premium.voiceId(QStringLiteral("en")), "en-US-BrianMultilingualNeural");
  ASSERT_EQ(productAudioProfiles().size(), 4);
}

// ---- overlays -----------------------------------------------------------------------------------

TEST(OverlayStyleTest, JsonPresetsAndCopies) {
  // A default-constructed style has the end card's dark box. This differs from parsing an empty
  // object, which gives no box, as checked further down.
  EXPECT_EQ(encodeJson(VideoTextOverlayStyle().toJson()),
            R"({"preset":"endcard","fontFamily":"sans","fontSize":60,"color":"#FFFFFF","backgroundColor":"#111827",)"
            R"("outlineColor":"#000000","bold":true,"position":"top","align":"center","animation":"fade"})");
  EXPECT_EQ(encodeJson(videoTextOverlayPreset(QStringLiteral("clean")).toJson()),
            R"({"preset":"clean","fontFamily":"sans","fontSize":60,"color":"#FFFFFF","backgroundColor":null,)"
            R"("outlineColor":"#000000","bold":true,"position":"top","align":"center","animation":"fade"})");
  const VideoTextOverlayStyle badge = videoTextOverlayPreset(QStringLiteral("badge"));
  EXPECT_EQ(badge.fontSize, 48);
  EXPECT_EQ(badge.align, "left");
  EXPECT_EQ(badge.animation, "pop");
  EXPECT_EQ(badge.backgroundColor, "#0F766E");

  // Unusable values fall back one by one instead of rejecting the whole style: 50 becomes 60,
  // "side" becomes "top", and "red" becomes the default box colour. The string "false" is not a
  // boolean, so bold stays true. A valid colour is trimmed and put in upper case.
  const VideoTextOverlayStyle odd = VideoTextOverlayStyle::fromJson(
      Json{{"fontSize", 50}, {"position", "side"}, {"backgroundColor", "red"}, {"bold", "false"}, {"color", " #0f766e "}});
  EXPECT_EQ(odd.fontSize, 60);
  EXPECT_EQ(odd.position, "top");
  EXPECT_EQ(odd.backgroundColor, "#111827");
  EXPECT_TRUE(odd.bold);
  EXPECT_EQ(odd.color, "#0F766E");
  EXPECT_EQ(odd.preset, "endcard");
  // An absent box colour means no box, whereas a present but invalid one means the default box.
  // Merging the two cases would add boxes to styles stored without one.
  EXPECT_EQ(VideoTextOverlayStyle::fromJson(Json::object()).backgroundColor, std::nullopt);
  // Font size is lenient about its JSON type: the string "48" and the number 48.0 both give 48,
  // unlike bold, which takes real booleans only.
  EXPECT_EQ(VideoTextOverlayStyle::fromJson(Json{{"fontSize", "48"}}).fontSize, 48);
  EXPECT_EQ(VideoTextOverlayStyle::fromJson(Json{{"fontSize", 48.0}}).fontSize, 48);
  EXPECT_FALSE(VideoTextOverlayStyle::fromJson(Json{{"bold", false}}).bold);
  EXPECT_EQ(VideoTextOverlayStyle::fromJson(Json{{"color", "#FFF"}}).color, "#FFFFFF");

  VideoTextOverlayStyle::Changes changes;
  changes.backgroundColor = QStringLiteral("#222222");
  // The clear flag beats a colour set in the same change. It is needed because an unset optional
  // in Changes means "keep the old value" and so cannot also mean "remove it".
  changes.clearBackgroundColor = true;
  changes.fontSize = 72;
  const VideoTextOverlayStyle copied = badge.copyWith(changes);
  EXPECT_EQ(copied.backgroundColor, std::nullopt);
  EXPECT_EQ(copied.fontSize, 72);
  EXPECT_EQ(copied.preset, "badge");

  // Only a real boolean true enables a draft, so the string "true" leaves it off. A number is
  // accepted as text, and a style that is not an object is parsed like an empty one.
  const VideoTextOverlayDraft draft = VideoTextOverlayDraft::fromJson(Json{{"enabled", "true"}, {"text", 12}, {"style", 3}});
  EXPECT_FALSE(draft.enabled);
  EXPECT_EQ(draft.text, "12");
  EXPECT_EQ(draft.style, VideoTextOverlayStyle::fromJson(Json::object()));  // no box without "backgroundColor"
  // The line break in the text has to survive the round trip, since it separates the lines of an
  // overlay.
  const VideoTextOverlayDraft round = VideoTextOverlayDraft::fromJson(
      VideoTextOverlayDraft{true, QStringLiteral("A\nB"), badge}.toJson());
  EXPECT_EQ(round, (VideoTextOverlayDraft{true, QStringLiteral("A\nB"), badge}));
  EXPECT_FALSE(round.copyWith(false).enabled);
}

TEST(OverlayTextTest, NormalisingAndShortening) {
  // A no-break space collapses like an ordinary one, blank lines vanish, and both CRLF and a lone
  // CR count as line ends.
  EXPECT_EQ(video::normalizeOverlayText(QStringLiteral("  a \u00a0 b \r\n\r\n c\rd  ")), "a b\nc\nd");
  EXPECT_EQ(video::shortOverlayText(QStringLiteral("abcdef"), 4, QStringLiteral("en"), 2), "abcd");
  // The last argument is the limit for Chinese, recognised here despite the upper case and the
  // underscore. The same text is cut to 2 characters instead of 4.
  EXPECT_EQ(video::shortOverlayText(QStringLiteral("abcdef"), 4, QStringLiteral("ZH_cn"), 2), "ab");
  // The cut at 3 would leave "ab " and the trailing space is trimmed, so a result can be shorter
  // than its limit even when more text follows.
  EXPECT_EQ(video::shortOverlayText(QStringLiteral("ab cd"), 3, QStringLiteral("en"), 2), "ab");
  // A cut inside an emoji falls before it: no lone surrogate reaches the overlay.
  const QString emoji = QStringLiteral("abc\U0001F600de");
  EXPECT_EQ(video::shortOverlayText(emoji, 4, QStringLiteral("en"), 4), "abc");
  EXPECT_EQ(video::shortOverlayText(emoji, 5, QStringLiteral("en"), 5), QStringLiteral("abc\U0001F600"));
}

TEST(OverlayRecommendationTest, DraftsAndSuggestions) {
  // A single line is also the last one, so it gets the closing call to action: the product name
  // over the contact line, enabled.
  const QList<VideoTextOverlayDraft> one = recommendedVideoTextOverlayDrafts(
      QStringLiteral("en"), QStringLiteral("Desk Lamp"), QString(), {QStringLiteral("Bright light")});
  ASSERT_EQ(one.size(), 1);
  EXPECT_TRUE(one[0].enabled);
  EXPECT_EQ(one[0].text, "Desk Lamp\nWebsite / phone");
  EXPECT_EQ(one[0].style.preset, "endcard");

  // With a blank product name only the contact line is left, and the preset changes from "endcard"
  // to "banner".
  const QList<VideoTextOverlayDraft> blank =
      recommendedVideoTextOverlayDrafts(QStringLiteral("en"), QStringLiteral("  "), QString(), {QStringLiteral("x")});
  EXPECT_EQ(blank[0].text, "Website / phone");
  EXPECT_EQ(blank[0].style.preset, "banner");

  // Twenty characters, so the Chinese name has to be cut to 14 before the contact line is added.
  const QString name = QStringLiteral("一二三四五六七八九十一二三四五六七八九十");
  const QList<QList<VideoTextOverlaySuggestion>> chinese =
      recommendedVideoTextOverlaySuggestions(QStringLiteral("zh"), name, QString(), {QStringLiteral("第一句")});
  ASSERT_EQ(chinese[0].size(), 2);
  EXPECT_EQ(chinese[0][0].text, name.left(14) + QStringLiteral("\n官网 / 电话咨询"));
  EXPECT_EQ(chinese[0][0].labelZh, "转化卡片");

  // Middle lines: benefit then product; a line equal to a candidate drops it; only the last enabled.
  const QList<VideoTextOverlayDraft> three = recommendedVideoTextOverlayDrafts(
      QStringLiteral("en"), QStringLiteral("Desk Lamp"), QStringLiteral("Warm glow"),
      {QStringLiteral("  warm   GLOW "), QStringLiteral("Second"), QString(), QStringLiteral("Last")});
  ASSERT_EQ(three.size(), 3);
  EXPECT_EQ(three[0].text, "Desk Lamp");
  EXPECT_EQ(three[0].style.preset, "banner");
  EXPECT_EQ(three[1].text, "Warm glow");
  EXPECT_EQ(three[1].style.preset, "badge");
  EXPECT_FALSE(three[0].enabled);
  EXPECT_FALSE(three[1].enabled);
  EXPECT_TRUE(three[2].enabled);

  // With neither product nor benefit, a middle line has nothing to suggest. It still gets a
  // disabled, empty draft, so that drafts and spoken lines keep matching by index.
  const QList<VideoTextOverlayDraft> empty =
      recommendedVideoTextOverlayDrafts(QStringLiteral("en"), QString(), QString(), {QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_FALSE(empty[0].enabled);
  EXPECT_TRUE(empty[0].text.isEmpty());
  EXPECT_EQ(empty[0].style, VideoTextOverlayStyle());
  EXPECT_TRUE(recommendedVideoTextOverlayDrafts(QStringLiteral("en"), QStringLiteral("x"), QString(), {}).isEmpty());
}

// ---- safety ---------------------------------------------------------------------------------------

TEST(OverlaySafetyTest, TheReportTable) {
  const Json fourCues = buildSubtitleCues(10, QStringLiteral("a\nb\nc\nd"));
  // One row per rule, most of them placed right at a threshold. Codes are compared with their
  // order and repeats.
  struct Case {
    const char* name;
    Json overlays;
    Json cues;
    // Length of the whole video in milliseconds. The end-card limits are measured back from it,
    // not from the overlay's own end.
    qint64 target;
    const char* status;
    // Starts at 100 and loses 25 for each error and 6 for each warning: two errors and one warning
    // leave 100 - 56 = 44. A report with warnings alone still passes, as the rows with 94 show;
    // one error is enough to fail it.
    int score;
    QStringList codes;
  };
  // Only the position differs from the preset, so the safe-zone findings of this row come from
  // placement. The overlay from 2000 to 5000 touches cues 1 and 2 but ends before cue 3 starts at
  // 5090; each touched cue gives an error, while the layering warning is given once.
  Json bottom = styleOf(QStringLiteral("banner"));
  bottom["position"] = "bottom";
  Json wide = styleOf(QStringLiteral("banner"));
  Json centre = styleOf(QStringLiteral("banner"));
  centre["position"] = "center";
  // The two colours differ in letter case on purpose: the contrast check must still see them as
  // the same white. Most style keys are left out, so the validator also has to cope with a partial
  // style.
  const Json white = Json{{"color", "#FFFFFF"}, {"backgroundColor", "#ffffff"}, {"position", "top"}};
  // Limits are exact to the millisecond. An overlay of 299 ms is an error and one of 300 ms only a
  // warning. In a 10 s video, two lines at the top may start from 7800 and a centred overlay from
  // 6800; one millisecond earlier is reported. Size is checked for each platform frame, so five
  // lines give the "too tall" code twice and three lines give it once.
  const Case cases[] = {
      {"none", Json::array(), fourCues, 10000, "passed", 100, {}},
      {"bottom over two cues", Json::array({overlay(2000, 5000, QStringLiteral("Buy"), bottom)}), fourCues, 10000, "failed", 44,
       {QStringLiteral("overlay_subtitle_safe_zone_conflict"), QStringLiteral("overlay_subtitle_safe_zone_conflict"),
        QStringLiteral("overlay_subtitle_layering_conflict")}},
      {"badge over cue 2", Json::array({overlay(2545, 4910, QStringLiteral("Warm glow"), styleOf(QStringLiteral("badge")))}),
       fourCues, 10000, "passed", 94, {QStringLiteral("overlay_subtitle_layering_conflict")}},
      {"thirty capitals", Json::array({overlay(8000, 10000, QString(30, u'A'), wide)}), fourCues, 10000, "failed", 75,
       {QStringLiteral("overlay_text_too_wide")}},
      {"white on white", Json::array({overlay(8000, 10000, QStringLiteral("x"), white)}), fourCues, 10000, "failed", 75,
       {QStringLiteral("overlay_text_background_contrast_low")}},
      {"short", Json::array({overlay(9701, 10000, QStringLiteral("x"), wide)}), Json::array(), 10000, "failed", 75,
       {QStringLiteral("overlay_duration_too_short")}},
      {"risky", Json::array({overlay(9700, 10000, QStringLiteral("x"), wide)}), Json::array(), 10000, "passed", 94,
       {QStringLiteral("overlay_duration_risky")}},
      {"five lines", Json::array({overlay(8000, 10000, QStringLiteral("a\nb\nc\nd\ne"), wide)}), Json::array(), 10000,
       "failed", 25, {QStringLiteral("overlay_line_count_excessive"), QStringLiteral("overlay_text_too_tall"),
                      QStringLiteral("overlay_text_too_tall")}},
      {"two top lines early", Json::array({overlay(7799, 10000, QStringLiteral("a\nb"), wide)}), Json::array(), 10000,
       "passed", 94, {QStringLiteral("overlay_top_copy_too_early")}},
      {"centre before the end card", Json::array({overlay(6799, 10000, QStringLiteral("a"), centre)}), Json::array(), 10000,
       "failed", 75, {QStringLiteral("overlay_center_occlusion_risk")}},
      {"centre at the end card", Json::array({overlay(6800, 10000, QStringLiteral("a"), centre)}), Json::array(), 10000,
       "passed", 100, {}},
      {"three lines late", Json::array({overlay(7800, 10000, QStringLiteral("a\nb\nc"), styleOf(QStringLiteral("clean")))}),
       Json::array(), 10000, "failed", 69, {QStringLiteral("overlay_line_count_risky"), QStringLiteral("overlay_text_too_tall")}},
  };
  for (const Case& c : cases) {
    // Adds the row's name to each failure, since the checks below do not say which row they belong
    // to.
    SCOPED_TRACE(c.name);
    const Json report = video::validateOverlaySafety(c.overlays, c.cues, c.target);
    EXPECT_EQ(report["status"], c.status);
    EXPECT_EQ(report["score"], c.score);
    EXPECT_EQ(codesOf(report), c.codes);
  }
  // An empty input still yields the complete report, with its counts and frames. The string
  // comparison makes key order part of the format.
  const Json none = video::validateOverlaySafety(Json::array(), Json::array(), 5000);
  EXPECT_EQ(encodeJson(none),
            R"({"schemaVersion":1,"status":"passed","score":100,"summary":"Subtitle and CTA overlays passed deterministic )"
            R"(safety checks.","issues":[],"checks":{"subtitleCueCount":0,"textOverlayCount":0,"platformFrames":[{"name":)"
            R"("vertical_9_16","width":1080,"height":1920},{"name":"wide_16_9","width":1920,"height":1080}]}})");

  const Json whiteReport =
      video::validateOverlaySafety(Json::array({overlay(8000, 10000, QStringLiteral("x"), white)}), fourCues, 10000);
  EXPECT_EQ(encodeJson(whiteReport["issues"][0]),
            R"({"code":"overlay_text_background_contrast_low","severity":"error","message":"CTA overlay text and )"
            R"(background colors do not meet readable contrast.","overlayIndex":0,"actual":1.0,"expected":4.5})");
  // With an issue present, the summary takes over that issue's message instead of the general
  // success text.
  EXPECT_EQ(whiteReport["summary"], "CTA overlay text and background colors do not meet readable contrast.");
  const Json wideReport =
      video::validateOverlaySafety(Json::array({overlay(8000, 10000, QString(30, u'A'), wide)}), fourCues, 10000);
  // Thirty capitals at 0.66 of a 60 px font are 30 * 39.6 = 1188 px wide, against 886 px allowed
  // in the 1080 px frame. The wider frame has room, so only "vertical_9_16" is reported. Comparing
  // encoded text proves that whole numbers are written, without ".0".
  EXPECT_EQ(encodeJson(wideReport["issues"][0]["actual"]), "1188");
  EXPECT_EQ(encodeJson(wideReport["issues"][0]["expected"]), "886");
  EXPECT_NE(wideReport["issues"][0]["message"].get<std::string>().find("vertical_9_16"), std::string::npos);
  const Json bottomReport =
      video::validateOverlaySafety(Json::array({overlay(2000, 5000, QStringLiteral("Buy"), bottom)}), fourCues, 10000);
  // Index 2 is the layering warning that follows the two safe-zone errors. It names the first cue
  // touched, and its limit of 7800 ms is the target of 10000 less 2200.
  EXPECT_EQ(encodeJson(bottomReport["issues"][2]),
            R"({"code":"overlay_subtitle_layering_conflict","severity":"warning","message":"Visual CTA overlaps subtitle )"
            R"(timing before the final end-card window.","overlayIndex":0,"actual":"2000-5000","expected":"start at or )"
            R"(after 7800ms","subtitleIndex":0})");
}

TEST(OverlaySafetyTest, HelpersAndTheEndCardHold) {
  // The expected values carry two decimals, hence the tolerance. White on black is (1 + 0.05) / (0
  // + 0.05) = 21, the highest ratio possible.
  EXPECT_NEAR(video::contrastRatio(QStringLiteral("#FFFFFF"), QStringLiteral("#111827")), 17.74, 0.01);
  EXPECT_NEAR(video::contrastRatio(QStringLiteral("#FFFFFF"), QStringLiteral("#0F766E")), 5.47, 0.01);
  EXPECT_DOUBLE_EQ(video::contrastRatio(QStringLiteral("#FFFFFF"), QStringLiteral("#000000")), 21.0);
  // Widths are shares of the font size, in the order of the text: capital 66, space 34, small
  // letter 58, space 34, Chinese character 100, emoji 58. The emoji counts once although it takes
  // two UTF-16 units.
  EXPECT_DOUBLE_EQ(video::estimatedTextWidth(QStringLiteral("A a 一\U0001F600"), 100), 66 + 34 + 58 + 34 + 100 + 58);
  EXPECT_TRUE(video::timeRangesOverlap(cue(0, 10), cue(9, 20)));
  // Ranges are half open: a cue ending at 10 and one starting at 10 do not overlap, so
  // back-to-back items raise no conflict.
  EXPECT_FALSE(video::timeRangesOverlap(cue(0, 10), cue(10, 20)));

  const Json last = cue(7635, 10000);
  const VideoTextOverlayDraft endCard{true, QStringLiteral(" Desk  Lamp \n\n Website / phone "),
                                      videoTextOverlayPreset(QStringLiteral("endcard"))};
  // An end card on the last cue does not fill the cue but appears 1500 ms before its end, at 8500.
  // The draft's text is normalised on the way.
  const Json held = video::overlayForCue(last, endCard, true);
  EXPECT_EQ(held["startMs"], 8500);
  EXPECT_EQ(held["endMs"], 10000);
  EXPECT_EQ(held["text"], "Desk Lamp\nWebsite / phone");
  const VideoTextOverlayDraft clean{true, QStringLiteral("x"), videoTextOverlayPreset(QStringLiteral("clean"))};
  // The missing box must be an absent key, not a null, in the finished overlay.
  EXPECT_FALSE(video::overlayForCue(last, clean, true)["style"].contains("backgroundColor"));
  // The late start needs both the "endcard" preset and the last-cue flag. With either one missing,
  // the overlay starts with its cue.
  EXPECT_EQ(video::overlayForCue(last, clean, true)["startMs"], 7635);
  EXPECT_EQ(video::overlayForCue(last, endCard, false)["startMs"], 7635);
  EXPECT_EQ(video::overlayForCue(cue(0, 10000), endCard, true)["startMs"], 8000);  // 4200 is cut to 2000
  // Ties the two sides together: the held start of 8500 lies after the 7800 limit, so the end card
  // may share the last cue's time without a warning. Starting it at 7635 would be too early.
  const Json report = video::validateOverlaySafety(Json::array({held}), buildSubtitleCues(10, QStringLiteral("a\nb\nc\nd")), 10000);
  EXPECT_EQ(report["status"], "passed");
  EXPECT_EQ(codesOf(report), QStringList());
}

// ---- the plan ---------------------------------------------------------------------------------------

TEST(AdvertisingPlanTest, CuesNarrationOverlaysAndSettings) {
  // The blank line is skipped before timing, and the remaining five lines exceed the four cues of
  // a 10 s video. Only the product name contains a voice keyword, so the voice checked below
  // proves that "auto" looks at the name too.
  const VideoAdvertisingPlan plan =
      buildVideoAdvertisingPlan(QStringLiteral("auto"), 10, QStringLiteral("en"), {}, QStringLiteral("Premium Desk Lamp"),
                                {QStringLiteral("One"), QStringLiteral("  "), QStringLiteral("Two"), QStringLiteral("Three"),
                                 QStringLiteral("Four"), QStringLiteral("Five")});
  EXPECT_EQ(cuesText(plan.subtitles), "0-2365 2545-4910 5090-7455 7635-10000");
  ASSERT_EQ(plan.dubbingCues.size(), 4u);
  EXPECT_EQ(encodeJson(plan.dubbingCues[0]),
            R"({"startMs":0,"endMs":2365,"text":"One","speakerSubjectId":"product-narrator","voice":{"provider":"edge",)"
            R"("model":"edge-tts","voiceId":"en-US-BrianMultilingualNeural"}})");
  // The recommended drafts for the earlier lines are disabled, so only the last cue produces an
  // overlay.
  ASSERT_EQ(plan.textOverlays.size(), 1u);
  EXPECT_EQ(plan.textOverlays[0]["startMs"], 8500);
  EXPECT_EQ(plan.textOverlays[0]["text"], "Premium Desk Lamp\nWebsite / phone");
  EXPECT_EQ(encodeJson(plan.dubbingSettings),
            R"({"enabled":true,"provider":"edge","model":"edge-tts","defaultVoiceId":"en-US-BrianMultilingualNeural",)"
            R"("environmentVolume":0,"dialogueVolume":0.96})");
  EXPECT_EQ(plan.overlaySafetyReport["status"], "passed");
  EXPECT_EQ(plan.targetDurationMs, 10000);

  // Without lines there is nothing to dub, so dubbing is off, yet the settings still carry the
  // voice of the chosen profile. An empty plan also passes the safety check.
  const VideoAdvertisingPlan empty = buildVideoAdvertisingPlan(QStringLiteral("fresh_female"), 5, QStringLiteral("zh"), {},
                                                               QString(), {});
  EXPECT_TRUE(empty.subtitles.empty());
  EXPECT_EQ(empty.dubbingSettings["enabled"], false);
  EXPECT_EQ(empty.dubbingSettings["defaultVoiceId"], "zh-CN-XiaoxiaoNeural");
  EXPECT_EQ(empty.overlaySafetyReport["score"], 100);

  // A given draft wins over the recommendation; a disabled one leaves a gap.
  const VideoTextOverlayDraft badge{true, QStringLiteral("Hot"), videoTextOverlayPreset(QStringLiteral("badge"))};
  const VideoTextOverlayDraft off{false, QStringLiteral("Off"), VideoTextOverlayStyle()};
  // Drafts match lines by index. "Hot" goes to the first line, the disabled draft blocks the
  // second, and the third line, which has no draft, falls back to its recommendation. Two overlays
  // remain for three lines.
  const VideoAdvertisingPlan given = buildVideoAdvertisingPlan(QStringLiteral("auto"), 10, QStringLiteral("en"), {badge, off},
                                                               QStringLiteral("Lamp"),
                                                               {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
  ASSERT_EQ(given.textOverlays.size(), 2u);
  EXPECT_EQ(given.textOverlays[0]["text"], "Hot");
  EXPECT_EQ(given.textOverlays[1]["text"], "Lamp\nWebsite / phone");
  EXPECT_EQ(VideoAdvertisingPlan::fromJson(given.toJson()), given);
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// ---- prompts and the director plan ----------------------------------------------------------------

ProductVideoDirectorInput directorInput(const QString& name, const QString& motion = {}) {
  // Everything but name and motion is fixed, so differences between plans come from the text under
  // test. Fields not set here keep their defaults.
  ProductVideoDirectorInput input;
  input.productName = name;
  input.motion = motion;
  input.durationSeconds = 10;
  input.modelFamily = QStringLiteral("demo-video");
  return input;
}

TEST(DirectorPlanTest, SceneIntentByTheFirstMatchingRule) {
  struct Case {
    // Passed in as the product name alone, which shows that the name is enough to choose a scene.
    const char* corpus;
    const char* kind;
    bool humanRequired;
  };
  // Kind and human participation are decided separately: asking for a pure product shot of a
  // coffee mug switches people off but keeps the drinkware scene. Without any keyword the result
  // is "commercial_use" with people. "lightweight jacket" lands in the lighting scene because a
  // keyword may match the beginning of a longer word.
  const Case cases[] = {
      {"Organic tea gift box", "drinkware_use", true},
      {"Smart desk lamp", "lighting_demo", true},
      {"Farm-fresh honey serum", "origin_harvest", true},
      {"Packshot", "studio", false},
      {"pure product shot of a coffee mug", "drinkware_use", false},
      {"Product-only hero", "studio", false},
      {"Wallet", "commercial_use", true},
      {"纯商品 展示", "studio", false},
      {"果园 苹果", "origin_harvest", true},
      {"lightweight jacket", "lighting_demo", true},
  };
  for (const Case& c : cases) {
    const Json plan = buildProductVideoDirectorPlan(directorInput(QString::fromUtf8(c.corpus)));
    EXPECT_EQ(plan["sceneIntent"]["kind"], c.kind) << c.corpus;
    EXPECT_EQ(plan["humanParticipation"]["required"], c.humanRequired) << c.corpus;
  }
  const Json lighting = video::sceneIntent(QStringLiteral("lamp"));
  EXPECT_EQ(lighting["forbiddenElements"].size(), 2u);
}

TEST(DirectorPlanTest, KeysInOrderAndDefaults) {
  const Json plan = buildProductVideoDirectorPlan(directorInput(QStringLiteral("  ")));
  // Key order is part of the contract, so the keys are read in iteration order and not looked up
  // by name.
  QStringList keys;
  for (auto it = plan.begin(); it != plan.end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys.join(u','),
            "schemaVersion,planVersion,modelFamily,durationSeconds,brief,sceneIntent,professionalBrief,lightingDesign,"
            "commercialRhythm,humanParticipation,camera,productLocks,overlaySafety,negativeConstraints,acceptanceChecks");
  EXPECT_EQ(plan["brief"]["product"], "uploaded product");
  EXPECT_EQ(plan["brief"]["motion"], "");
  EXPECT_EQ(plan["commercialRhythm"]["motionBeatContract"], "One continuous camera move plus a visible product-state change.");
  EXPECT_EQ(plan["camera"]["move"], "slow physically plausible push-orbit");
  // Building twice from equal input must give identical text; a timestamp or random id in the plan
  // would break this.
  EXPECT_EQ(encodeJson(plan), encodeJson(buildProductVideoDirectorPlan(directorInput(QStringLiteral("  ")))));
}

TEST(DirectorPlanTest, TheBasePromptOfBlankFields) {
  // Only the duration is set, so the expected text is the fixed frame of the prompt. Blank fields
  // must leave no empty sentence or double space behind.
  ProductVideoPromptInput input;
  input.durationSeconds = 5;
  EXPECT_EQ(buildProductVideoPrompt(input),
            "Create a polished 5-second vertical commercial product promotion video using the uploaded product image as the "
            "authoritative visual reference. Keep the uploaded product recognizable: preserve its true shape, proportions, "
            "color, material, packaging, label placement, and visible brand identity. Use an immediate visual hook, one clear "
            "product benefit, a credible use-context or tactile action beat, and a clean final packshot with copy space. Keep "
            "product, props, camera, lighting, and any human action moving smoothly and continuously. Do not freeze, abruptly "
            "loop, or hold a static final frame. Do not invent claims, certifications, prices, badges, logos, packaging text, "
            "or readable titles inside the generated picture.");
  // Options: a blank custom choice and an index past the list both take the first option.
  input.brief.colorPalettes = {{QStringLiteral("Warm"), {}, QStringLiteral(" warm palette "), {}},
                               {QStringLiteral("Cool"), {}, QStringLiteral("cool palette"), {}}};
  // An index of -1 selects the custom text. Here that text is blank, so the first palette is used
  // instead.
  input.colorPaletteIndex = -1;
  input.colorPaletteCustom = QStringLiteral("  ");
  input.brief.adConcepts = {{QStringLiteral("A"), {}, QStringLiteral("concept a"), {}}};
  input.adConceptIndex = 5;
  input.targetAudienceIndex = -1;
  // A custom text that is not blank is taken over, trimmed, even though no list of audiences was
  // given.
  input.targetAudienceCustom = QStringLiteral(" runners ");
  const QString prompt = buildProductVideoPrompt(input);
  // The chosen texts are trimmed and joined by single spaces in a fixed order, palette, audience,
  // concept, between the identity rule and the hook.
  EXPECT_TRUE(prompt.contains("brand identity. warm palette runners concept a Use an immediate")) << prompt.toStdString();
}

TEST(DirectorPlanTest, TheDirectedPromptMatchesItsGoldenText) {
  ProductVideoPromptInput promptInput;
  promptInput.productName = QStringLiteral(" Aurora Desk Lamp ");
  promptInput.sellingPoints = QStringLiteral("Warm dimmable light");
  promptInput.brandStyle = QStringLiteral("Calm Nordic minimalism");
  promptInput.direction = QStringLiteral("Evening study scene");
  promptInput.motion = QStringLiteral("Slow dolly toward the lamp");
  promptInput.durationSeconds = 10;
  promptInput.brief.promptSummary = QStringLiteral("A slim aluminium desk lamp with a round diffuser.");
  promptInput.brief.environments = {{QStringLiteral("Study"), {}, QStringLiteral("A tidy study desk at dusk."), {}}};
  // The director input is filled separately from the prompt input, and its brand style carries an
  // extra Chinese label. A change to one input does not reach the other.
  ProductVideoDirectorInput director;
  director.productName = promptInput.productName;
  director.sellingPoints = promptInput.sellingPoints;
  director.brandStyle = QStringLiteral("Calm Nordic minimalism · 北欧");
  director.direction = promptInput.direction;
  director.motion = promptInput.motion;
  director.durationSeconds = 10;
  director.modelFamily = QStringLiteral("demo-video");
  const QString directed =
      buildDirectedProductVideoPrompt(buildProductVideoPrompt(promptInput), buildProductVideoDirectorPlan(director));
  // VORLIX_UPDATE_GOLDEN=<file> writes the text there, to review and commit as the new golden.
  if (const QString update = qEnvironmentVariable("VORLIX_UPDATE_GOLDEN"); !update.isEmpty()) {
    // The file closes at the end of this block. The comparison below still runs against the
    // embedded resource, so the new text counts only after it has been copied there and the
    // resources are rebuilt.
    QFile out(update);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(directed.toUtf8());
  }
  QFile golden(QStringLiteral(":/video/golden/directed_prompt.txt"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << golden.fileName().toStdString();
  // Compares raw bytes, so a changed line ending or an added final newline in the golden file
  // fails the test.
  EXPECT_EQ(directed.toUtf8(), golden.readAll());
}

TEST(DirectorPlanTest, KeyframePrompts) {
  ProductVideoDirectorInput input = directorInput(QStringLiteral("Smart desk lamp"));
  input.direction = QStringLiteral(" Night desk ");
  const Json plan = buildProductVideoDirectorPlan(input);
  // The retry number is passed on purpose: an opening frame has no earlier frame to be too close
  // to, so it must be ignored here.
  const QString first = buildProductKeyframePrompt(plan, input, QStringLiteral("first"), 2);
  EXPECT_TRUE(first.startsWith("Create one polished commercial first frame for a product-to-video workflow.\n"));
  EXPECT_FALSE(first.contains("Similarity retry"));
  // Scene contract and forbidden evidence come from the plan, while the creative direction comes
  // from the input, trimmed. The method needs both, and they should describe the same product.
  EXPECT_TRUE(first.contains("\nScene contract: Show a clear light-state change and its effect on the environment.\n"));
  EXPECT_TRUE(first.contains("\nForbidden evidence: unmotivated glow / changed fixture geometry.\n"));
  EXPECT_TRUE(first.contains("\nCreative direction: Night desk.\nLeave clean negative space"));
  // Without a retry number the closing frame gets no retry line either; it takes both "last" and a
  // number.
  EXPECT_FALSE(buildProductKeyframePrompt(plan, input, QStringLiteral("last")).contains("Similarity retry"));
  const QString retry = buildProductKeyframePrompt(plan, input, QStringLiteral("last"), 2);
  EXPECT_TRUE(retry.startsWith("Create one polished commercial final frame"));
  EXPECT_TRUE(retry.contains("\nSimilarity retry 2: the prior endpoint was too close to the opening frame."));
  // Counts the lines, the retry line included, so a stray line break or an extra empty line is
  // noticed.
  EXPECT_EQ(retry.split(u'\n').size(), 10);
  // A plan without the expected sections is refused with an error instead of producing a prompt
  // with gaps.
  EXPECT_THROW(buildProductKeyframePrompt(Json::object(), input, QStringLiteral("first")), StateError);
}

}  // namespace
}  // namespace vorlix
