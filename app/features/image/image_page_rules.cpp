/*
 * Decides which output presets a tool offers, which one starts selected, and what text a failure
 * shows. The default choice is built on the filtered list, so it never yields a preset the tool
 * does not offer. Error texts come from two overloads: the exception_ptr one recovers the
 * exception object and hands it to the other, which picks the text by dynamic type.
 */
#include "app/features/image/image_page_rules.h"

#include "app/core/net/api_request_exception.h"
#include "app/core/net/http_transport.h"
#include "app/core/text/app_strings.h"

namespace vorlix {

QList<ImageOutputPreset> outputPresetsFor(const ImageModelInfo* model, ImageScenario scenario,
                                          const QString& iconAssetType) {
  if (!model) return {};
  QList<ImageOutputPreset> presets = model->outputPresets();
  if (scenario != ImageScenario::iconMaker) return presets;
  // The asset type matters to the icon maker alone. With presets square, standard and
  // classic_portrait, "feature_illustration" keeps the first two and any other type keeps only
  // square.
  const bool illustration = iconAssetType == QLatin1String("feature_illustration");
  QList<ImageOutputPreset> kept;
  for (const ImageOutputPreset& preset : presets) {
    const bool square = preset.name == QLatin1String("square");
    const bool wider = preset.name == QLatin1String("standard") || preset.name == QLatin1String("wide");
    if (square || (illustration && wider)) kept.append(preset);
  }
  return kept;
}

std::optional<ImageOutputPreset> defaultOutputPresetFor(const ImageModelInfo* model, ImageScenario scenario,
                                                        const QString& iconAssetType) {
  const QList<ImageOutputPreset> presets = outputPresetsFor(model, scenario, iconAssetType);
  if (presets.isEmpty()) return std::nullopt;
  // When the model does not offer the portrait preset, this falls through to the general rule
  // below.
  if (scenario == ImageScenario::virtualStyling) {
    for (const ImageOutputPreset& preset : presets) {
      if (preset.name == QLatin1String("classic_portrait")) return preset;
    }
  }
  // model is not null here, since a null model gives an empty list and has already returned. Its
  // own default may have been filtered out: with "wide" as default and an icon that is no
  // illustration, the loop finds no match and the first kept preset, square, is returned.
  if (const std::optional<ImageOutputPreset> own = model->defaultOutputPreset()) {
    for (const ImageOutputPreset& preset : presets) {
      if (preset.name == own->name) return preset;
    }
  }
  return presets.first();
}

QString knownString(const Json& value, const QStringList& allowed, const QString& fallback) {
  if (value.is_string()) {
    const QString text = jsonToQString(value);
    if (allowed.contains(text)) return text;
  }
  return fallback;
}

QString imageGenerationFailedText(const AppStrings& strings) {
  return pickText(strings, u"Image generation failed. Please try again.", u"图片生成失败，请重试。");
}

QString friendlyError(const std::exception& error, const AppStrings& strings) {
  // Tested before the general request type, so the billing text wins over the cause and message of
  // the failure.
  if (dynamic_cast<const ApiBillingRequiredException*>(&error)) return strings.balanceRequiredMessage;
  const auto* request = dynamic_cast<const ApiRequestException*>(&error);
  if (!request) return imageGenerationFailedText(strings);
  if (const auto& cause = request->cause()) {
    switch (cause->kind()) {
      case TransportFailureKind::connectionTimeout:
      case TransportFailureKind::sendTimeout:
      case TransportFailureKind::receiveTimeout:
        return pickText(strings, u"Connection timed out", u"连接超时");
      case TransportFailureKind::badCertificate:
      case TransportFailureKind::connectionError:
      case TransportFailureKind::unknown:
        return pickText(strings, u"Could not connect to the server. Check your network and try again.",
                        u"无法连接服务器，请检查网络后重试。");
      // The request was answered or called off, so neither network text fits and the exception's
      // own message is used.
      case TransportFailureKind::badResponse:
      case TransportFailureKind::cancel:
        break;
    }
  }
  return request->message();
}

QString friendlyError(const std::exception_ptr& error, const AppStrings& strings) {
  if (!error) return imageGenerationFailedText(strings);
  try {
    // Rethrowing is how the object behind an exception_ptr is reached; anything not derived from
    // std::exception ends in the catch-all with the generic text.
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return friendlyError(failure, strings);
  } catch (...) {
    return imageGenerationFailedText(strings);
  }
}

}  // namespace vorlix
