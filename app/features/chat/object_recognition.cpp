/*
 * Turns the recognition reply's JSON into a checked result and keeps recent results for two
 * on-screen labels. Every field passes through one filter, which trims text and treats a wrong
 * type, a missing key and blank text alike as absent. Only a missing title or summary is an error;
 * other gaps leave a field unset or a list shorter.
 */
#include "app/features/chat/object_recognition.h"

#include "app/core/errors.h"

namespace vorlix {

namespace {

std::optional<QString> usableString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = jsonToQString(value).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// The result is a reference, so an absent key or a non-object yields a static empty value that
// outlives the call; the callers' type checks then reject it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

std::optional<QString> stringAt(const Json& object, const char* key) { return usableString(member(object, key)); }

// ["red", " ", 3] gives just "red"; a missing list and an empty one both come out empty.
QStringList stringsAt(const Json& object, const char* key) {
  QStringList out;
  const Json& value = member(object, key);
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (std::optional<QString> text = usableString(item)) out << *text;
  }
  return out;
}

}  // namespace

ObjectRecognitionResult ObjectRecognitionResult::fromJson(const Json& json) {
  const std::optional<QString> title = stringAt(json, "title");
  const std::optional<QString> summary = stringAt(json, "summary");
  if (!title || !summary) throw FormatException(QStringLiteral("Object recognition result is incomplete."));
  ObjectRecognitionResult result;
  result.title = *title;
  result.category = stringAt(json, "category");
  result.summary = *summary;
  result.brand = stringAt(json, "brand");
  result.model = stringAt(json, "model");
  result.colors = stringsAt(json, "colors");
  result.materials = stringsAt(json, "materials");
  result.visibleText = stringsAt(json, "visibleText");
  result.barcode = stringAt(json, "barcode");
  result.condition = stringAt(json, "condition");
  result.possibleUses = stringsAt(json, "possibleUses");
  result.uncertainties = stringsAt(json, "uncertainties");
  return result;
}

// From empty, "Mug" takes slot 0 and "Pen" slot 1; "mug" then replaces slot 0 without moving
// nextIndex_, and "Key" takes slot 0 in its turn.
void ObjectRecognitionLabelSlots::add(ObjectRecognitionLabelEntry entry) {
  const QString key = entry.result.title.trimmed().toLower();
  for (std::optional<ObjectRecognitionLabelEntry>& slot : slots_) {
    if (slot && slot->result.title.trimmed().toLower() == key) {
      slot = std::move(entry);
      return;
    }
  }
  slots_[static_cast<std::size_t>(nextIndex_)] = std::move(entry);
  nextIndex_ = (nextIndex_ + 1) % capacity;
}

QString objectImageDataUrl(const QByteArray& bytes, const QString& mimeType) {
  return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

}  // namespace vorlix
