#pragma once

#include <QString>

#include <optional>

#include "app/core/json/json.h"
#include "app/features/video/product_video_workflow.h"
#include "app/features/video/video_models.h"

namespace vorlix {

// A product video job that exists on the platform but whose quality gate and merge have not
// run yet: what the run that created it needs to finish it later.
struct PendingVideoGeneration {
  QString jobId;
  UploadedProductImage image;
  QString modelId;
  Json parameters = Json::object();  // the page's parameters as the job was created
  QString prompt;                    // the directed prompt
  int durationSeconds = 5;
  QString locale = QStringLiteral("en");
  ProductVideoDirectorInput directorInput;
  Json directorPlan = Json::object();
  VideoAdvertisingPlan advertisingPlan;

  // The ten keys in the order of the fields.
  Json toJson() const;
  // Lenient: texts in their text form, "en" without a locale, integers by the page's rule,
  // maps that are not objects empty.
  static PendingVideoGeneration fromJson(const Json& json);
  // A record that names no job or no model cannot be finished.
  bool usable() const { return !jobId.isEmpty() && !modelId.isEmpty(); }
};

namespace video {

// The opening and closing frames a product job starts and ends on; either may be missing.
struct KeyframeSet {
  std::optional<ProductKeyframe> first;
  std::optional<ProductKeyframe> last;
};

}  // namespace video
}  // namespace vorlix
