#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// What the object-recognition endpoint says a photographed object is. Text fields hold trimmed,
// non-empty strings; lists hold only such strings.
struct ObjectRecognitionResult {
  QString title;
  std::optional<QString> category;
  QString summary;
  std::optional<QString> brand;
  std::optional<QString> model;
  QStringList colors;
  QStringList materials;
  QStringList visibleText;
  std::optional<QString> barcode;
  std::optional<QString> condition;
  QStringList possibleUses;
  QStringList uncertainties;

  // From the reply's "recognition" object. Without a usable "title" or "summary" it is a
  // FormatException "Object recognition result is incomplete."; "confidence" is not kept.
  static ObjectRecognitionResult fromJson(const Json& json);

  bool operator==(const ObjectRecognitionResult&) const = default;
};

// One photo as the scanner took it: 1 to 6,291,456 bytes and its MIME type.
struct CapturedObjectImage {
  QByteArray bytes;
  QString mimeType;
};

struct ObjectRecognitionLabelEntry {
  ObjectRecognitionResult result;
  CapturedObjectImage image;
};

// The two labels over the camera picture. A title seen again (trimmed, case ignored) replaces
// its own slot; a new one takes the next slot in turn, replacing what was there.
class ObjectRecognitionLabelSlots {
 public:
  static constexpr int capacity = 2;

  void add(ObjectRecognitionLabelEntry entry);
  // Both slots in slot order, empty ones included.
  std::array<std::optional<ObjectRecognitionLabelEntry>, capacity> values() const { return slots_; }
  bool empty() const { return !slots_[0] && !slots_[1]; }

 private:
  std::array<std::optional<ObjectRecognitionLabelEntry>, capacity> slots_;
  int nextIndex_ = 0;
};

// "data:" + MIME type + ";base64," + the padded Base64 of the bytes.
QString objectImageDataUrl(const QByteArray& bytes, const QString& mimeType);

}  // namespace vorlix
