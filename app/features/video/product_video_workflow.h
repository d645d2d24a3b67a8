#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"
#include "app/features/video/video_models.h"

namespace vorlix {

// The deterministic builders of the product video: what the models and the merge step are told
// (subtitle cues, narration timing and voice, timed text overlays and their safety report) and
// the text overlay records. Pure functions of their inputs; the fixed texts are English.

// ---- the director plan and the prompts ---------------------------------------------------------

// What the director plan is made from (the same names are its keys in a stored job).
struct ProductVideoDirectorInput {
  QString productName;
  QString sellingPoints;
  QString brandStyle;
  QString direction;
  QString motion;
  int durationSeconds = 5;
  QString modelFamily;  // the selected video model's id

  // The five texts joined with one blank, as typed: what the keyword rules read.
  QString corpus() const;
};

// The creative director plan: scene, rhythm, lighting, camera, locks, overlay space and checks,
// keys in their fixed order.
Json buildProductVideoDirectorPlan(const ProductVideoDirectorInput& input);
// The job prompt: the base prompt, the director harness and the plan as indented JSON.
QString buildDirectedProductVideoPrompt(const QString& prompt, const Json& plan);
// The prompt of the opening ("first") or closing ("last") keyframe image; a closing retry after
// a too-similar endpoint says so.
QString buildProductKeyframePrompt(const Json& plan, const ProductVideoDirectorInput& input, const QString& role,
                                   int retryIndex = 0);

namespace video {
// The scene the product's texts call for, by the first matching keyword rule.
Json sceneIntent(const QString& corpus);
}  // namespace video

// ---- text overlays --------------------------------------------------------------------------

// How one overlay is drawn over the output frame. Colours are "#" and six upper-case hex digits.
struct VideoTextOverlayStyle {
  QString preset = QStringLiteral("endcard");  // "clean", "banner", "badge", "endcard"
  QString fontFamily = QStringLiteral("sans");  // "sans", "serif", "mono"
  int fontSize = 60;                            // 36, 48, 60, 72, 84
  QString color = QStringLiteral("#FFFFFF");
  std::optional<QString> backgroundColor = QStringLiteral("#111827");  // none: no box
  QString outlineColor = QStringLiteral("#000000");
  bool bold = true;
  QString position = QStringLiteral("top");     // "top", "center", "bottom"
  QString align = QStringLiteral("center");     // "left", "center", "right"
  QString animation = QStringLiteral("fade");   // "none", "fade", "pop"

  // Keys in the platform's order; "backgroundColor" null without a box.
  Json toJson() const;
  // Unknown words and sizes give the defaults; colours that are not hex give their fallbacks.
  static VideoTextOverlayStyle fromJson(const Json& json);

  // Omitted values keep the current ones; `clearBackgroundColor` removes the box whatever
  // `backgroundColor` says. The preset is never changed here.
  struct Changes {
    std::optional<QString> align;
    std::optional<QString> animation;
    std::optional<QString> backgroundColor;
    std::optional<bool> bold;
    bool clearBackgroundColor = false;
    std::optional<QString> color;
    std::optional<QString> fontFamily;
    std::optional<int> fontSize;
    std::optional<QString> outlineColor;
    std::optional<QString> position;
  };
  VideoTextOverlayStyle copyWith(const Changes& changes) const;

  bool operator==(const VideoTextOverlayStyle&) const = default;
};

// The four presets ("clean", "banner", "badge", "endcard"); any other name gives "endcard".
VideoTextOverlayStyle videoTextOverlayPreset(const QString& name);

// The advertising text of one subtitle line.
struct VideoTextOverlayDraft {
  bool enabled = false;
  QString text;  // may hold line breaks
  VideoTextOverlayStyle style;

  Json toJson() const;
  static VideoTextOverlayDraft fromJson(const Json& json);
  VideoTextOverlayDraft copyWith(bool enabledFlag) const { return {enabledFlag, text, style}; }

  bool operator==(const VideoTextOverlayDraft&) const = default;
};

// A ready-made overlay the editor offers as a chip.
struct VideoTextOverlaySuggestion {
  QString labelZh;
  QString labelEn;
  QString text;
  VideoTextOverlayStyle style;

  bool operator==(const VideoTextOverlaySuggestion&) const = default;
};

namespace video {

// The value as an upper-case "#RRGGBB" colour, else the fallback (null gives the fallback).
QString hexColor(const Json& value, const QString& fallback);
// Line breaks kept; blank lines dropped; white-space runs in a line collapsed and trimmed.
QString normalizeOverlayText(const QString& text);
// Cut to the limit (the Chinese one for a "zh" language) in UTF-16 units and trimmed; a cut
// inside a surrogate pair falls before the pair.
QString shortOverlayText(const QString& text, int limit, const QString& languageCode, int chineseLimit);
// Whether generated content follows Chinese: the lower-cased language code starts with "zh".
bool isChineseLanguage(const QString& languageCode);

}  // namespace video

// One list per usable subtitle line (at most four), each of at most two suggestions.
QList<QList<VideoTextOverlaySuggestion>> recommendedVideoTextOverlaySuggestions(const QString& languageCode,
                                                                                const QString& productName,
                                                                                const QString& sellingPoints,
                                                                                const QStringList& subtitleLines);
// One draft per usable line: its first suggestion; only the last line enabled.
QList<VideoTextOverlayDraft> recommendedVideoTextOverlayDrafts(const QString& languageCode, const QString& productName,
                                                               const QString& sellingPoints,
                                                               const QStringList& subtitleLines);

// ---- subtitles, narration and voices ---------------------------------------------------------

// The non-empty lines of a script (white space collapsed), at most four.
namespace video {
QStringList scriptLines(const QString& script);
}  // namespace video

// The lines spread evenly over the duration with 180 ms gaps; the last cue ends at the end.
Json buildSubtitleCues(int durationSeconds, const QString& script);
// How long the narration of the text takes, in milliseconds.
qint64 estimateNarrationDurationMs(const QString& script, const QString& languageCode);
// The shortest of 5, 10 and 15 seconds the narration fits; none when it needs more.
std::optional<int> suggestedNarrationDurationSeconds(const QString& script, const QString& languageCode);

// A narration voice.
struct ProductAudioProfile {
  QString id;
  QString labelZh;
  QString labelEn;
  QString voiceZh;
  QString voiceEn;
  double volume = 1.0;

  QString voiceId(const QString& languageCode) const;
};

// The four profiles, in their fixed order.
const QList<ProductAudioProfile>& productAudioProfiles();
// The profile with that id; for "auto" or an unknown id, the recommendation for the text.
ProductAudioProfile productAudioProfileById(const QString& id, const QString& text);
ProductAudioProfile recommendProductAudioProfile(const QString& text);

// ---- overlay safety ---------------------------------------------------------------------------

namespace video {

// The timed overlay of a cue; an end card on a long last cue is held to its closing part.
Json overlayForCue(const Json& cue, const VideoTextOverlayDraft& draft, bool isLastCue);
bool timeRangesOverlap(const Json& a, const Json& b);
double estimatedTextWidth(const QString& line, double fontSize);
double relativeLuminance(const QString& hexColour);
double contrastRatio(const QString& a, const QString& b);
// The deterministic report on whether the overlays can be drawn safely over the video.
Json validateOverlaySafety(const Json& overlays, const Json& cues, qint64 targetDurationMs);

}  // namespace video

// The cues, overlays, narration and report the merge step lays over the video.
VideoAdvertisingPlan buildVideoAdvertisingPlan(const QString& audioProfileId, int durationSeconds,
                                               const QString& languageCode,
                                               const QList<VideoTextOverlayDraft>& overlayDrafts,
                                               const QString& productName, const QStringList& subtitleLines);

}  // namespace vorlix
