/*
 * Converts a pending video job to a JSON object and reads it back. The two directions share only
 * their key names, so a key renamed in one has to be renamed in the other. Reading goes through
 * small lookup helpers that put up with absent members and values that are not objects, so an
 * incomplete record still yields a struct; usable() then tells whether it names a job and a model.
 */
#include "app/features/video/video_pending_generation.h"

#include "app/core/json/json_read.h"

namespace vorlix {

namespace {

// The result refers into `json` or to one shared static value, so it is valid only while `json`
// lives.
const Json& member(const Json& json, const char* key) {
  static const Json none;
  return json.is_object() && json.contains(key) ? json.at(key) : none;
}

QString textFormOf(const Json& json, const char* key) { return json_read::textForm(member(json, key)).value_or(QString()); }

Json objectOf(const Json& json, const char* key) {
  const Json& value = member(json, key);
  return value.is_object() ? value : Json::object();
}

}  // namespace

Json PendingVideoGeneration::toJson() const {
  Json director = Json::object();
  director["productName"] = jsonString(directorInput.productName);
  director["sellingPoints"] = jsonString(directorInput.sellingPoints);
  director["brandStyle"] = jsonString(directorInput.brandStyle);
  director["direction"] = jsonString(directorInput.direction);
  director["motion"] = jsonString(directorInput.motion);
  director["durationSeconds"] = directorInput.durationSeconds;
  director["modelFamily"] = jsonString(directorInput.modelFamily);
  Json json = Json::object();
  json["jobId"] = jsonString(jobId);
  json["image"] = image.toJson();
  json["modelId"] = jsonString(modelId);
  // Anything but an object is written as {}, the same rule objectOf applies on reading.
  json["parameters"] = parameters.is_object() ? parameters : Json::object();
  json["prompt"] = jsonString(prompt);
  json["durationSeconds"] = durationSeconds;
  json["locale"] = jsonString(locale);
  json["directorInput"] = std::move(director);
  json["directorPlan"] = directorPlan.is_object() ? directorPlan : Json::object();
  json["advertisingPlan"] = advertisingPlan.toJson();
  return json;
}

PendingVideoGeneration PendingVideoGeneration::fromJson(const Json& json) {
  PendingVideoGeneration record;
  record.jobId = textFormOf(json, "jobId");
  record.image = UploadedProductImage::fromJson(objectOf(json, "image"));
  record.modelId = textFormOf(json, "modelId");
  record.parameters = objectOf(json, "parameters");
  record.prompt = textFormOf(json, "prompt");
  record.durationSeconds = int(json_read::intValue(member(json, "durationSeconds")));
  // "en" stands in only when there is no text form at all; an empty text that was read stays
  // empty.
  const std::optional<QString> locale = json_read::textForm(member(json, "locale"));
  record.locale = locale ? *locale : QStringLiteral("en");
  const Json& director = member(json, "directorInput");
  ProductVideoDirectorInput input;
  // Set before the check, so a record whose directorInput is absent or not an object gets 0
  // seconds here.
  input.durationSeconds = 0;
  if (director.is_object()) {
    input.productName = textFormOf(director, "productName");
    input.sellingPoints = textFormOf(director, "sellingPoints");
    input.brandStyle = textFormOf(director, "brandStyle");
    input.direction = textFormOf(director, "direction");
    input.motion = textFormOf(director, "motion");
    input.durationSeconds = int(json_read::intValue(member(director, "durationSeconds")));
    input.modelFamily = textFormOf(director, "modelFamily");
  }
  record.directorInput = input;
  record.directorPlan = objectOf(json, "directorPlan");
  record.advertisingPlan = VideoAdvertisingPlan::fromJson(objectOf(json, "advertisingPlan"));
  return record;
}

}  // namespace vorlix
