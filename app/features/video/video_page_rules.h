#pragma once

#include <QString>

#include <exception>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"
#include "app/features/video/video_models.h"

namespace vorlix {

class AppStrings;
class UrlLauncher;

// Rules of the product-video page that work on values alone.
namespace video {

// The display label of a model parameter: the trimmed label when it is not blank; otherwise
// from the name, "aspect_ratio" -> "Aspect Ratio", "negativePrompt" -> "Negative Prompt".
QString parameterLabel(const QString& name, const std::optional<QString>& label);

// A parameter value as text: a text as it is, a number as the platform writes it, true/false.
QString valueText(const Json& value);

// The duration in seconds held under "duration": a number's integer part, else its text read as
// an integer; 5 when that fails or there is none.
int durationSeconds(const Json& parameters);

// The desktop settings panel: the widest it may be at body width W (between 340 and 640, 488
// left for the rest), the width it shows for a wanted width, and the width a drag by dx stores.
constexpr double kPanelMinWidth = 340;
constexpr double kPanelMaxWidth = 640;
constexpr double kPanelReserve = 488;
constexpr double kDesktopBreakpoint = 860;
double settingsPanelUpper(double bodyWidth);
double settingsPanelShown(double wanted, double bodyWidth);
double settingsPanelDragged(double wanted, double bodyWidth, double dx);

// The text a failure shows on the page, in the language of `strings`: the credits and billing
// texts for billing refusals, a request failure's own message, else the generic failure text.
QString friendlyError(const std::exception_ptr& error, const AppStrings& strings);

// The report target of a result video ("video_result").
ContentReportTarget videoReportTarget(const VideoGenerationResult& result);

// Hands an address to the system's browser or player: only http and https addresses open.
bool openExternalUrl(UrlLauncher& launcher, const QString& address);

// The time range of a subtitle cue: "startMs" and "endMs" (the start when absent) in seconds with
// one decimal, "0.0s – 2.5s".
QString cueRangeLabel(const Json& cue);

// The output size word of keyframe images from the page parameters: "aspect_ratio" (else
// "aspectRatio") trimmed, "16:9" -> "wide", "9:16" -> "vertical", anything else "auto".
QString productFrameOutputPreset(const Json& parameters);

// The inputs that made a pair of keyframes as one compact JSON text (keys in a fixed order), so
// equal inputs give equal texts.
QString buildKeyframeSignature(const Json& directorPlan, const ImageModelInfo& frameModel,
                               const UploadedProductImage& image, const VideoModelInfo& videoModel,
                               const Json& parameters);

// The report target of a keyframe pair ("video_keyframe").
ContentReportTarget keyframesReportTarget(const QList<ProductKeyframe>& keyframes);

// Whether an effect template's text line may be sent: at most 20 UTF-16 units, no control
// character below U+0020, and a weight of at most 1200 (55 per printable ASCII character, 100
// per other character, a surrogate pair once).
bool effectTextLineFits(const QString& line);

// The name a template shows: in Chinese the Chinese title first, otherwise the English one;
// the name when neither is there.
QString effectTemplateTitle(const VideoEffectTemplate& effect, bool chinese);

}  // namespace video
}  // namespace vorlix
