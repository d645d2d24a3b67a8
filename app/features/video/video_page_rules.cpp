/*
 * Turns plain values of the product-video page into what it shows or sends: labels, durations,
 * panel widths, error texts, report targets and keyframe signatures. The functions keep no state
 * and need no call order. Those that read JSON check the type before converting, so a missing or
 * odd value ends in a default such as 5 seconds or "auto". The panel functions build on each
 * other, and valueText serves as the shared fallback for turning JSON into text.
 */
#include "app/features/video/video_page_rules.h"

#include <QStringList>

#include <algorithm>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/platform/url_launcher.h"

namespace vorlix::video {

QString parameterLabel(const QString& name, const std::optional<QString>& label) {
  if (label && !label->trimmed().isEmpty()) return label->trimmed();
  QString spaced;
  spaced.reserve(name.size() + 8);
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    spaced.append(c == u'_' ? QChar(u' ') : c);
    // A space goes in only between a lowercase a-z and an uppercase A-Z. "negativePrompt" splits
    // after the "e", while "HDRMode" and "seed2Value" stay whole because "R" and "2" are not
    // lowercase.
    const bool lower = c >= u'a' && c <= u'z';
    const bool nextUpper = i + 1 < name.size() && name.at(i + 1) >= u'A' && name.at(i + 1) <= u'Z';
    if (lower && nextUpper) spaced.append(u' ');
  }
  QStringList pieces;
  // Skipping empty parts collapses leading, trailing and doubled underscores, so "_frame__rate"
  // gives "Frame Rate". Only the first letter changes case; the rest of each word is kept.
  for (const QString& piece : spaced.split(u' ', Qt::SkipEmptyParts)) {
    pieces.append(piece.left(1).toUpper() + piece.mid(1));
  }
  return pieces.join(u' ');
}

QString valueText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_null()) return QStringLiteral("null");
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return encodeJson(value);
}

int durationSeconds(const Json& parameters) {
  // The key is checked first because the const operator[] below must not be used on a missing key.
  if (!parameters.is_object() || !parameters.contains("duration")) return 5;
  const Json& value = parameters["duration"];
  if (value.is_number_integer()) return int(value.get<qint64>());
  if (value.is_number_float()) return int(value.get<double>());
  if (value.is_null()) return 5;
  bool ok = false;
  // Text must be a whole integer after trimming: " 10 " gives 10, while "7.5" and a boolean's
  // "true" fail and give 5. A JSON number 7.9 was already cut to 7 above.
  const int parsed = valueText(value).trimmed().toInt(&ok);
  return ok ? parsed : 5;
}

double settingsPanelUpper(double bodyWidth) {
  // A body of 860 gives 372. At 828 or less the result stays 340, and from 1128 up it stays 640.
  return std::clamp(bodyWidth - kPanelReserve, kPanelMinWidth, kPanelMaxWidth);
}

double settingsPanelShown(double wanted, double bodyWidth) {
  // The upper bound is never below kPanelMinWidth, which std::clamp requires of its limits.
  return std::clamp(wanted, kPanelMinWidth, settingsPanelUpper(bodyWidth));
}

double settingsPanelDragged(double wanted, double bodyWidth, double dx) {
  // The drag starts from the width on screen, not the stored wish. With 600 wanted in a 900 body,
  // 412 is shown, so dx = -10 gives 402 at once instead of first using up the hidden 188.
  return std::clamp(settingsPanelShown(wanted, bodyWidth) + dx, kPanelMinWidth, settingsPanelUpper(bodyWidth));
}

QString friendlyError(const std::exception_ptr& error, const AppStrings& strings) {
  const bool zh = strings.isChinese();
  try {
    // A null pointer throws nothing and falls through to the generic text. The first matching
    // handler wins, so the specific billing handlers must stay ahead of the general request one.
    if (error) std::rethrow_exception(error);
  } catch (const ApiInsufficientCreditsException&) {
    return zh ? QStringLiteral("积分不足，视频尚未开始生成。请充值后重试，已完成的关键帧会保留。")
              : QStringLiteral("Insufficient credits. Video generation has not started. Add credits and retry; "
                               "completed keyframes are kept.");
  } catch (const ApiBillingRequiredException&) {
    return zh ? QStringLiteral("请充值或开通套餐后继续制作视频。")
              : QStringLiteral("Add credits or choose a plan to continue creating videos.");
  } catch (const ApiRequestException& request) {
    return request.message();
  } catch (...) {
  }
  return zh ? QStringLiteral("视频生成失败，请重试。") : QStringLiteral("Video generation failed. Please try again.");
}

ContentReportTarget videoReportTarget(const VideoGenerationResult& result) {
  Json content = Json::object();
  content["url"] = result.url.toStdString();
  content["storage_key"] = result.storageKey ? Json(result.storageKey->toStdString()) : Json(nullptr);
  QStringList keys;
  if (result.storageKey) keys.append(*result.storageKey);
  // Without a storage key the report still has an identifier, "video-preview", with a null key in
  // the content and an empty key list.
  return ContentReportTarget(QStringLiteral("video_result"), result.storageKey.value_or(QStringLiteral("video-preview")),
                             content, keys);
}

bool openExternalUrl(UrlLauncher& launcher, const QString& address) { return openWebLink(launcher, address); }

QString cueRangeLabel(const Json& cue) {
  auto millis = [&cue](const char* key) -> std::optional<qint64> {
    if (!cue.is_object() || !cue.contains(key) || !cue.at(key).is_number()) return std::nullopt;
    return qint64(cue.at(key).get<double>());
  };
  const qint64 start = millis("startMs").value_or(0);
  // A cue with only "startMs" 3000 reads "3.0s – 3.0s". A non-numeric time counts as absent.
  const qint64 end = millis("endMs").value_or(start);
  return QString::number(double(start) / 1000.0, 'f', 1) + QStringLiteral("s \u2013 ") +
         QString::number(double(end) / 1000.0, 'f', 1) + QStringLiteral("s");
}

QString productFrameOutputPreset(const Json& parameters) {
  const Json* value = nullptr;
  if (parameters.is_object()) {
    // A null "aspect_ratio" gives way to "aspectRatio", but any other value decides alone: "1:1"
    // here gives "auto" even if the second key says "16:9".
    if (parameters.contains("aspect_ratio") && !parameters.at("aspect_ratio").is_null()) {
      value = &parameters.at("aspect_ratio");
    } else if (parameters.contains("aspectRatio") && !parameters.at("aspectRatio").is_null()) {
      value = &parameters.at("aspectRatio");
    }
  }
  if (!value) return QStringLiteral("auto");
  const QString ratio = value->is_string() ? QString::fromStdString(value->get<std::string>()).trimmed()
                                           : valueText(*value).trimmed();
  if (ratio == QLatin1String("16:9")) return QStringLiteral("wide");
  if (ratio == QLatin1String("9:16")) return QStringLiteral("vertical");
  return QStringLiteral("auto");
}

QString buildKeyframeSignature(const Json& directorPlan, const ImageModelInfo& frameModel,
                               const UploadedProductImage& image, const VideoModelInfo& videoModel,
                               const Json& parameters) {
  Json signature = Json::object();  // keeps the insertion order
  // The version is part of the text, so changing it makes new signatures differ from all earlier
  // ones. Image and models count by key or id only; a changed label or file name leaves the
  // signature equal.
  signature["version"] = 10;
  signature["productImage"] = image.key.toStdString();
  signature["frameModel"] = frameModel.id.toStdString();
  signature["videoModel"] = videoModel.id.toStdString();
  signature["parameters"] = parameters;
  signature["directorPlan"] = directorPlan;
  return encodeJson(signature);
}

ContentReportTarget keyframesReportTarget(const QList<ProductKeyframe>& keyframes) {
  Json list = Json::array();
  QStringList keys;
  for (const ProductKeyframe& frame : keyframes) {
    list.push_back({{"role", frame.role.toStdString()}, {"url", frame.url.toStdString()},
                    {"storage_key", frame.storageKey.toStdString()}});
    keys.append(frame.storageKey);
  }
  return ContentReportTarget(QStringLiteral("video_keyframe"), QStringLiteral("keyframes"), list, keys);
}

bool effectTextLineFits(const QString& line) {
  if (line.size() > 20) return false;
  int weight = 0;
  for (int i = 0; i < line.size(); ++i) {
    const QChar unit = line.at(i);
    if (unit.unicode() <= 0x1F) return false;
    // Skips the low half, so the pair weighs 100 once, although it took two of the 20 units in the
    // size check.
    if (unit.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) ++i;
    weight += unit.unicode() >= 0x20 && unit.unicode() <= 0x7E ? 55 : 100;
  }
  // Twenty ASCII characters weigh 1100 and fit; twelve Chinese ones weigh exactly 1200 and fit,
  // thirteen do not. An empty line fits.
  return weight <= 1200;
}

QString effectTemplateTitle(const VideoEffectTemplate& effect, bool chinese) {
  auto usable = [](const std::optional<QString>& title) { return title && !title->trimmed().isEmpty(); };
  const std::optional<QString>& preferred = chinese ? effect.titleZh : effect.titleEn;
  const std::optional<QString>& other = chinese ? effect.titleEn : effect.titleZh;
  // Blank titles are passed over, but a usable one is returned untrimmed. The other language is
  // tried before the plain name.
  if (usable(preferred)) return *preferred;
  if (usable(other)) return *other;
  return effect.name;
}

}  // namespace vorlix::video
