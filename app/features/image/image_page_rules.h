#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/image/image_models.h"

namespace vorlix {

class AppStrings;

// Rules of the image page that work on the models alone.

// The presets the tool may use with the model (none without a model): for the icon maker only
// "square", "standard" and "wide" when the asset type is "feature_illustration", else only
// "square"; every other tool keeps the model's presets.
QList<ImageOutputPreset> outputPresetsFor(const ImageModelInfo* model, ImageScenario scenario,
                                          const QString& iconAssetType);
// The preset selected first: nothing when none is offered; "classic_portrait" for virtual
// styling when offered; else the offered one named like the model's default, else the first.
std::optional<ImageOutputPreset> defaultOutputPresetFor(const ImageModelInfo* model, ImageScenario scenario,
                                                        const QString& iconAssetType);
// The value when it is a string among the allowed ones, else the fallback.
QString knownString(const Json& value, const QStringList& allowed, const QString& fallback);

// The text a failure shows on the image page, in the language of `strings`: the billing prompt
// for a billing refusal; the generic generation failure for anything that is no request
// failure; "Connection timed out" or "Could not connect..." for a request that met a time-out
// or no connection; else the failure's own message.
QString friendlyError(const std::exception_ptr& error, const AppStrings& strings);
QString friendlyError(const std::exception& error, const AppStrings& strings);

// The generic failure text of a generation.
QString imageGenerationFailedText(const AppStrings& strings);

}  // namespace vorlix
