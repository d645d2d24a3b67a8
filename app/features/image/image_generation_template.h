#pragma once
// Replaying a generated image's stored settings into the image studio's form.

#include <QString>

#include "app/features/image/image_models.h"

namespace vorlix {

class AppStrings;

// The reference slots a restored template may fill: 10 for text to image and product
// reshoot, 1 for expand and vary image, 4 for the other tools. Fixed by tool: the editor's own
// limit also depends on the model.
int templateReferenceLimit(ImageScenario scenario);

// What the error line shows when a template could not be applied.
QString templateRestoreFailedText(const AppStrings& strings);

}  // namespace vorlix
