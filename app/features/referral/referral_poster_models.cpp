/*
 * Turns JSON into a poster design with bounded fields, writes elements and their settings back,
 * and answers what an element shows for a given copy. Tables of fields drive both directions: a
 * row ties a JSON key to a member and a rule, and readFields and writeFields walk the rows.
 * Reading starts from a base object whose values serve as fallbacks.
 * ReferralPosterDesign::fromJson settles the canvas size first because element bounds depend on
 * it, then picks a built-in element as base for each entry, makes the ids unique and makes sure
 * that a QR element exists. Groups come last and refer to elements by id only.
 */
#include "app/features/referral/referral_poster_models.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <variant>
#include <vector>

#include "app/core/json/json_read.h"
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

using json_read::booleanOr;
using json_read::choiceOr;
using json_read::clampedNumberOr;
using json_read::hexColorOr;
using json_read::listValue;
using json_read::mapValue;
using json_read::stringCutOr;

// Longest text the design reader keeps (ids, content languages, asset references).
constexpr qsizetype kMaxText = 1500000;
// The cut happens before the built-in QR code is appended, so a design of 32 elements without a QR
// code ends up with 33.
constexpr int kMaxElements = 32;
constexpr int kMaxGroups = 12;

const QString kBrandName = QStringLiteral("Vorlix");

// Gives a shared null value when the key is missing or the value is not an object, so readers need
// no check before they apply their fallback. The result refers into the object passed in, which
// must therefore outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// ---- the design's own readers ------------------------------------------------------------------

QString readString(const Json& value, const QString& fallback) {
  return stringCutOr(value, fallback, kMaxText);
}

// Empty, a path on the platform, or an image data URI of an admitted type.
QString readAsset(const Json& value, const QString& fallback) {
  if (!value.is_string()) return fallback;
  const QString text = jsonToQString(value);
  // An overlong reference is refused whole, since part of a data URI or a path would name a broken
  // or different image.
  if (text.size() > kMaxText) return fallback;
  // An empty string counts as a value and does not fall back, so a design can remove the built-in
  // logo image.
  if (text.isEmpty() || text.startsWith(QLatin1Char('/'))) return text;
  static const QLatin1String kDataImage("data:image/");
  if (!text.startsWith(kDataImage, Qt::CaseInsensitive)) return fallback;
  const QStringView subtype = QStringView(text).mid(kDataImage.size());
  // The semicolon belongs to the match: it ends the type name, so "pngx" is not taken for "png".
  // It also means that a data URI with a comma straight after the type gets the fallback. What
  // follows the type is not looked at here.
  for (const char* type : {"png;", "jpeg;", "jpg;", "webp;", "gif;", "svg+xml;"}) {
    if (subtype.startsWith(QLatin1String(type), Qt::CaseInsensitive)) return text;
  }
  return fallback;
}

// Every UTF-16 unit outside [A-Za-z0-9_-] becomes one "-".
QString safeId(const QString& id, const QString& fallback) {
  // Example: "my id.1" becomes "my-id-1", and a character outside the basic plane becomes two
  // dashes because it takes two UTF-16 units. Element ids and the ids in layout groups both pass
  // through here, so a group that names "my id.1" still finds its element. Different ids can
  // become equal; the design reader numbers such elements afterwards.
  QString out = id;
  for (QChar& c : out) {
    const char16_t u = c.unicode();
    const bool kept = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                      u == '_' || u == '-';
    if (!kept) c = QLatin1Char('-');
  }
  return out.isEmpty() ? fallback : out;
}

// ---- field descriptors ---------------------------------------------------------------------------
// One row per field: its key, its reader and the reader's bounds. The rows' order is the order
// of the writer's keys.

enum class CanvasAxis { none, width, height };

// A bound, fixed or relative to a side of the canvas (that side plus `offset`).
struct Bound {
  // With axis none the offset is itself the bound, which is why Bound{8} reads as plain 8.
  double offset = 0;
  CanvasAxis axis = CanvasAxis::none;
  // Example: an offset of -8 on the width axis gives 1072 on a canvas 1080 wide.
  double at(double canvasWidth, double canvasHeight) const {
    switch (axis) {
      case CanvasAxis::width: return canvasWidth + offset;
      case CanvasAxis::height: return canvasHeight + offset;
      case CanvasAxis::none: break;
    }
    return offset;
  }
};

// Needed only for bounds that have an axis. The zero default suits tables with fixed bounds; the
// element table would get a largest x of -8 from it, so element reading has to pass the real size.
struct CanvasSize {
  double width = 0;
  double height = 0;
};

template <typename T>
struct NumberField {
  // A pointer to member names the field without an object, so one static table serves every
  // instance for reading and for writing.
  double T::*member;
  Bound min;
  Bound max;
};
template <typename T>
struct ChoiceField {
  QString T::*member;
  QStringList allowed;
};
template <typename T>
struct ColorField {
  QString T::*member;
};
template <typename T>
struct AssetField {
  QString T::*member;
};
template <typename T>
struct BoolField {
  bool T::*member;
};
// Fields whose rule is the type's own (ids, content, nested settings, children).
struct OwnField {
  // Chosen from the enum next to the table. readFields skips such a row, and writeFields hands the
  // tag to the caller's function.
  int tag;
};

// A new field with a generic rule needs just one row to be read and, where the type is written,
// written under the same key. A field with an own rule also needs code in the type's reader and,
// if it has one, its writer.
template <typename T>
struct Field {
  const char* key;
  std::variant<NumberField<T>, ChoiceField<T>, ColorField<T>, AssetField<T>, BoolField<T>, OwnField> rule;
};

// For bounds that do not depend on the canvas. T follows from the member pointer, so the rows need
// not spell it out.
template <typename T>
NumberField<T> number(double T::*member, double min, double max) {
  return {member, Bound{min}, Bound{max}};
}

// Reads every field that has a generic rule into `out` (which starts as the base), leaving
// own fields to the caller.
template <typename T>
void readFields(const std::vector<Field<T>>& fields, const Json& json, T& out, CanvasSize canvas = {}) {
  // The fallback passed for each field is what `out` holds at that moment, so a missing key, which
  // arrives as null, leaves the base's value to the reader. If the JSON is not an object at all,
  // that applies to every row.
  for (const Field<T>& field : fields) {
    const Json& value = member(json, field.key);
    if (const auto* f = std::get_if<NumberField<T>>(&field.rule)) {
      out.*(f->member) = clampedNumberOr(value, out.*(f->member), f->min.at(canvas.width, canvas.height),
                                         f->max.at(canvas.width, canvas.height));
    } else if (const auto* f = std::get_if<ChoiceField<T>>(&field.rule)) {
      out.*(f->member) = choiceOr(value, f->allowed, out.*(f->member));
    } else if (const auto* f = std::get_if<ColorField<T>>(&field.rule)) {
      out.*(f->member) = hexColorOr(value, out.*(f->member));
    } else if (const auto* f = std::get_if<AssetField<T>>(&field.rule)) {
      out.*(f->member) = readAsset(value, out.*(f->member));
    } else if (const auto* f = std::get_if<BoolField<T>>(&field.rule)) {
      out.*(f->member) = booleanOr(value, out.*(f->member));
    }
  }
}

// Writes every field; `own` writes the own fields by their tag.
template <typename T, typename Own>
Json writeFields(const std::vector<Field<T>>& fields, const T& value, Own own) {
  Json out = Json::object();
  for (const Field<T>& field : fields) {
    if (const auto* f = std::get_if<NumberField<T>>(&field.rule)) {
      out[field.key] = static_cast<double>(value.*(f->member));
    } else if (const auto* f = std::get_if<ChoiceField<T>>(&field.rule)) {
      out[field.key] = jsonString(value.*(f->member));
    } else if (const auto* f = std::get_if<ColorField<T>>(&field.rule)) {
      out[field.key] = jsonString(value.*(f->member));
    } else if (const auto* f = std::get_if<AssetField<T>>(&field.rule)) {
      out[field.key] = jsonString(value.*(f->member));
    } else if (const auto* f = std::get_if<BoolField<T>>(&field.rule)) {
      out[field.key] = value.*(f->member);
    } else {
      // The five generic rules were tested above, so only OwnField is left and std::get cannot
      // throw here.
      out[field.key] = own(std::get<OwnField>(field.rule).tag);
    }
  }
  return out;
}

// Built on the first call and shared from then on, like the tables below; C++ makes that first
// initialisation safe between threads. The order of the rows matters only for writing.
const std::vector<Field<ReferralPosterBackground>>& backgroundFields() {
  using B = ReferralPosterBackground;
  static const std::vector<Field<B>> fields = {
      {"mode", ChoiceField<B>{&B::mode, {QStringLiteral("solid"), QStringLiteral("gradient")}}},
      {"color", ColorField<B>{&B::color}},
      {"gradientFrom", ColorField<B>{&B::gradientFrom}},
      {"gradientTo", ColorField<B>{&B::gradientTo}},
      {"gradientAngle", number(&B::gradientAngle, 0, 360)},
      {"imageUrl", AssetField<B>{&B::imageUrl}},
      {"imageOpacity", number(&B::imageOpacity, 0, 1)},
      {"imageFit", ChoiceField<B>{&B::imageFit, {QStringLiteral("contain"), QStringLiteral("cover")}}},
      {"glow", BoolField<B>{&B::glow}},
  };
  return fields;
}

const std::vector<Field<ReferralPosterOfferSettings>>& offerFields() {
  using O = ReferralPosterOfferSettings;
  static const std::vector<Field<O>> fields = {
      {"layout", ChoiceField<O>{&O::layout, {QStringLiteral("vertical"), QStringLiteral("horizontal")}}},
      {"verticalAlign", ChoiceField<O>{&O::verticalAlign,
                                       {QStringLiteral("start"), QStringLiteral("center"), QStringLiteral("end")}}},
      {"distribution", ChoiceField<O>{&O::distribution, {QStringLiteral("packed"), QStringLiteral("spaceBetween")}}},
      {"gap", number(&O::gap, 0, 240)},
      {"labelFontSize", number(&O::labelFontSize, 8, 160)},
      {"labelFontWeight", number(&O::labelFontWeight, 100, 900)},
      {"labelLetterSpacing", number(&O::labelLetterSpacing, -10, 40)},
      {"accentVisible", BoolField<O>{&O::accentVisible}},
      {"accentPosition", ChoiceField<O>{&O::accentPosition, {QStringLiteral("left"), QStringLiteral("right"),
                                                             QStringLiteral("top"), QStringLiteral("bottom")}}},
      {"accentThickness", number(&O::accentThickness, 1, 64)},
      {"accentLength", number(&O::accentLength, 0.1, 1)},
      {"accentInset", number(&O::accentInset, 0, 160)},
      {"accentGap", number(&O::accentGap, 0, 120)},
      {"accentRadius", number(&O::accentRadius, 0, 32)},
  };
  return fields;
}

// From L to H the error correction level survives more damage but leaves less room for data, so a
// link that fits at L may be too long at H, and painting then throws.
const std::vector<Field<ReferralPosterQrSettings>>& qrFields() {
  using Q = ReferralPosterQrSettings;
  static const std::vector<Field<Q>> fields = {
      {"moduleStyle", ChoiceField<Q>{&Q::moduleStyle, {QStringLiteral("square"), QStringLiteral("rounded"),
                                                       QStringLiteral("dots")}}},
      {"eyeStyle", ChoiceField<Q>{&Q::eyeStyle, {QStringLiteral("square"), QStringLiteral("rounded"),
                                                 QStringLiteral("circle")}}},
      {"errorCorrectionLevel", ChoiceField<Q>{&Q::errorCorrectionLevel, {QStringLiteral("L"), QStringLiteral("M"),
                                                                         QStringLiteral("Q"), QStringLiteral("H")}}},
      {"margin", number(&Q::margin, 2, 8)},
      {"foregroundColor", ColorField<Q>{&Q::foregroundColor}},
      {"eyeColor", ColorField<Q>{&Q::eyeColor}},
      {"backgroundColor", ColorField<Q>{&Q::backgroundColor}},
      {"backgroundOpacity", number(&Q::backgroundOpacity, 0, 1)},
      {"iconEnabled", BoolField<Q>{&Q::iconEnabled}},
      {"iconSource", ChoiceField<Q>{&Q::iconSource, {QStringLiteral("brand"), QStringLiteral("custom")}}},
      {"iconUrl", AssetField<Q>{&Q::iconUrl}},
      {"iconSize", number(&Q::iconSize, 0.1, 0.28)},
      {"iconBackgroundColor", ColorField<Q>{&Q::iconBackgroundColor}},
      {"iconBackgroundOpacity", number(&Q::iconBackgroundOpacity, 0, 1)},
      {"iconPadding", number(&Q::iconPadding, 0, 40)},
      {"iconRadius", number(&Q::iconRadius, 0, 0.5)},
      {"shadow", BoolField<Q>{&Q::shadow}},
  };
  return fields;
}

// These four fields are handled by hand in two places, ReferralPosterElement::fromJson and the
// switch in toJson. A new tag has to be added to both as well as to the table.
enum ElementOwnField { elementId, elementContent, elementOffer, elementQr };

// Position and size are bounded separately. On a canvas 1080 wide x may reach 1072 and width 1080,
// so at least 8 units of canvas lie to the right of x, but the box itself may extend past the
// edge. The canvas is never smaller than 320 a side when the design reader calls, so each lower
// bound stays below its upper one.
const std::vector<Field<ReferralPosterElement>>& elementFields() {
  using E = ReferralPosterElement;
  const auto colour = [](QString E::*m) { return ColorField<E>{m}; };
  static const std::vector<Field<E>> fields = {
      {"id", OwnField{elementId}},
      {"type", ChoiceField<E>{&E::type, {QStringLiteral("text"), QStringLiteral("image"), QStringLiteral("offer"),
                                         QStringLiteral("qr")}}},
      {"role", ChoiceField<E>{&E::role,
                              {QStringLiteral("logo"), QStringLiteral("brandName"), QStringLiteral("eyebrow"),
                               QStringLiteral("offer"), QStringLiteral("headline"), QStringLiteral("description"),
                               QStringLiteral("qr"), QStringLiteral("callToAction"), QStringLiteral("scanHint"),
                               QStringLiteral("url"), QStringLiteral("custom")}}},
      {"x", NumberField<E>{&E::x, Bound{0}, Bound{-8, CanvasAxis::width}}},
      {"y", NumberField<E>{&E::y, Bound{0}, Bound{-8, CanvasAxis::height}}},
      {"width", NumberField<E>{&E::width, Bound{8}, Bound{0, CanvasAxis::width}}},
      {"height", NumberField<E>{&E::height, Bound{8}, Bound{0, CanvasAxis::height}}},
      {"rotation", number(&E::rotation, -180, 180)},
      {"visible", BoolField<E>{&E::visible}},
      {"visibilityCondition", ChoiceField<E>{&E::visibilityCondition, {QStringLiteral("always"),
                                                                       QStringLiteral("hasOffer"),
                                                                       QStringLiteral("noOffer")}}},
      {"opacity", number(&E::opacity, 0, 1)},
      {"content", OwnField{elementContent}},
      {"assetUrl", AssetField<E>{&E::assetUrl}},
      {"objectFit", ChoiceField<E>{&E::objectFit, {QStringLiteral("contain"), QStringLiteral("cover")}}},
      {"fontFamily", ChoiceField<E>{&E::fontFamily, {QStringLiteral("sans"), QStringLiteral("display"),
                                                     QStringLiteral("serif"), QStringLiteral("mono")}}},
      {"fontSize", number(&E::fontSize, 8, 240)},
      {"fontWeight", number(&E::fontWeight, 100, 900)},
      {"lineHeight", number(&E::lineHeight, 0.8, 2.5)},
      {"letterSpacing", number(&E::letterSpacing, -10, 40)},
      {"textAlign", ChoiceField<E>{&E::textAlign, {QStringLiteral("left"), QStringLiteral("center"),
                                                   QStringLiteral("right")}}},
      {"color", colour(&E::color)},
      {"textFillMode", ChoiceField<E>{&E::textFillMode, {QStringLiteral("solid"), QStringLiteral("gradient")}}},
      {"textGradientFrom", colour(&E::textGradientFrom)},
      {"textGradientTo", colour(&E::textGradientTo)},
      {"textGradientAngle", number(&E::textGradientAngle, 0, 360)},
      {"secondaryColor", colour(&E::secondaryColor)},
      {"backgroundColor", colour(&E::backgroundColor)},
      {"backgroundOpacity", number(&E::backgroundOpacity, 0, 1)},
      {"borderColor", colour(&E::borderColor)},
      {"borderWidth", number(&E::borderWidth, 0, 24)},
      {"borderRadius", number(&E::borderRadius, 0, 240)},
      {"padding", number(&E::padding, 0, 160)},
      {"accentColor", colour(&E::accentColor)},
      {"offer", OwnField{elementOffer}},
      {"qr", OwnField{elementQr}},
  };
  return fields;
}

enum GroupOwnField { groupId, groupChildren };

// Positions and sizes are limited by the largest canvas side, 4096, and not by the design's own
// canvas, so a group may lie outside a smaller poster. The flow does not clamp the elements it
// moves, so they follow the group there.
const std::vector<Field<ReferralPosterLayoutGroup>>& groupFields() {
  using G = ReferralPosterLayoutGroup;
  static const std::vector<Field<G>> fields = {
      {"id", OwnField{groupId}},
      {"direction", ChoiceField<G>{&G::direction, {QStringLiteral("row"), QStringLiteral("column")}}},
      {"x", number(&G::x, 0, 4096)},
      {"y", number(&G::y, 0, 4096)},
      {"width", number(&G::width, 24, 4096)},
      {"height", number(&G::height, 24, 4096)},
      {"gap", number(&G::gap, 0, 512)},
      {"paddingX", number(&G::paddingX, 0, 512)},
      {"paddingY", number(&G::paddingY, 0, 512)},
      {"justifyContent", ChoiceField<G>{&G::justifyContent, {QStringLiteral("start"), QStringLiteral("center"),
                                                             QStringLiteral("end"),
                                                             QStringLiteral("spaceBetween")}}},
      {"alignItems", ChoiceField<G>{&G::alignItems, {QStringLiteral("start"), QStringLiteral("center"),
                                                     QStringLiteral("end")}}},
      {"children", OwnField{groupChildren}},
  };
  return fields;
}

// ---- the built-in design -------------------------------------------------------------------------

QMap<QString, QString> bothLanguages(const QString& text) {
  // Both keys are filled so that a lookup by either language finds the text without going through
  // the English fallback.
  return {{QStringLiteral("zh"), text}, {QStringLiteral("en"), text}};
}

// The rows of the built-in design fill this by position, so changing the order of these members
// means changing every row.
struct BuiltIn {
  const char* id;
  const char* type;
  const char* role;
  double x, y, width, height;
  const char* visibilityCondition;
  const char* content;  // null: the generic content
  const char* fontFamily;
  double fontSize, fontWeight, lineHeight;
  const char* textAlign;
  const char* color;  // also the gradient's start
  const char* gradientTo;
};

// Starts from the generic element, so whatever a row does not carry, such as rotation or the
// nested offer and QR settings, keeps the type's defaults. A row with null content keeps the
// generic text.
ReferralPosterElement builtInElement(const BuiltIn& b) {
  ReferralPosterElement e = ReferralPosterElement::fallback(0);
  e.id = QString::fromLatin1(b.id);
  e.type = QString::fromLatin1(b.type);
  e.role = QString::fromLatin1(b.role);
  e.x = b.x;
  e.y = b.y;
  e.width = b.width;
  e.height = b.height;
  e.visibilityCondition = QString::fromLatin1(b.visibilityCondition);
  if (b.content) e.content = bothLanguages(QString::fromUtf8(b.content));
  e.fontFamily = QString::fromLatin1(b.fontFamily);
  e.fontSize = b.fontSize;
  e.fontWeight = b.fontWeight;
  e.lineHeight = b.lineHeight;
  e.textAlign = QString::fromLatin1(b.textAlign);
  e.color = QString::fromLatin1(b.color);
  // The gradient colours are filled in for each built-in element, but the fill mode is not set
  // here, so the type's default decides whether they are used.
  e.textGradientFrom = e.color;
  e.textGradientTo = QString::fromLatin1(b.gradientTo);
  return e;
}

// ---- placeholders --------------------------------------------------------------------------------

QString placeholderValue(QStringView name, const ReferralPosterCopy& copy, const QString& referralUrl,
                         bool* known) {
  *known = true;
  // `known` separates a known name with an empty text from an unknown name: the first is replaced
  // by nothing, the second stays visible in the poster text. Names must match exactly, including
  // case and without blanks inside the braces.
  if (name == u"brandName") return kBrandName;
  if (name == u"eyebrow") return copy.eyebrow;
  if (name == u"headline") return copy.headline;
  if (name == u"offerLabel") return copy.offerLabel;
  if (name == u"offerValue") return copy.offerValue;
  if (name == u"description") return copy.description;
  if (name == u"callToAction") return copy.callToAction;
  if (name == u"scanHint") return copy.scanHint;
  if (name == u"url") return readableReferralPosterUrl(referralUrl);
  *known = false;
  return {};
}

}  // namespace

// ---- background, offer and QR settings -----------------------------------------------------------

ReferralPosterBackground ReferralPosterBackground::fromJson(const Json& json, const ReferralPosterBackground& base) {
  // Copies the base and then overwrites it field by field, so a partial object changes only the
  // keys it has. The offer and QR settings below are read in the same way.
  ReferralPosterBackground out = base;
  readFields(backgroundFields(), json, out);
  return out;
}

ReferralPosterOfferSettings ReferralPosterOfferSettings::fromJson(const Json& json,
                                                                  const ReferralPosterOfferSettings& base) {
  ReferralPosterOfferSettings out = base;
  readFields(offerFields(), json, out);
  return out;
}

Json ReferralPosterOfferSettings::toJson() const {
  // The offer table has no own fields, so this function is there only to satisfy writeFields.
  return writeFields(offerFields(), *this, [](int) { return Json(); });
}

ReferralPosterQrSettings ReferralPosterQrSettings::fromJson(const Json& json, const ReferralPosterQrSettings& base) {
  ReferralPosterQrSettings out = base;
  readFields(qrFields(), json, out);
  return out;
}

Json ReferralPosterQrSettings::toJson() const {
  return writeFields(qrFields(), *this, [](int) { return Json(); });
}

// ---- elements ------------------------------------------------------------------------------------

ReferralPosterElement ReferralPosterElement::fallback(int index) {
  // The index makes the id differ between generic elements; members not set here keep the type's
  // defaults.
  ReferralPosterElement e;
  e.id = QStringLiteral("element-") + QString::number(index);
  e.content = {{QStringLiteral("zh"), QStringLiteral("自定义文本")}, {QStringLiteral("en"), QStringLiteral("Custom text")}};
  return e;
}

ReferralPosterElement ReferralPosterElement::fromJson(const Json& json, const ReferralPosterElement& base, int index,
                                                      double canvasWidth, double canvasHeight) {
  ReferralPosterElement out = base;
  // Content comes in two forms. A plain string serves both languages; an object is read per
  // language, so {"en": "Hi"} changes the English text and keeps the base's Chinese one.
  const Json& content = member(json, "content");
  if (content.is_string()) {
    out.content = bothLanguages(jsonToQString(content));
  } else {
    const Json texts = mapValue(content);
    // Replaces the whole map, so languages other than these two are not taken from the JSON or
    // from the base.
    out.content = {{QStringLiteral("zh"), readString(member(texts, "zh"), base.content.value(QStringLiteral("zh")))},
                   {QStringLiteral("en"), readString(member(texts, "en"), base.content.value(QStringLiteral("en")))}};
  }
  // A missing id takes the base's id, and one that is empty after cleaning becomes "element-" and
  // the index. Uniqueness is left to the design reader, which knows the other elements.
  out.id = safeId(readString(member(json, "id"), base.id), QStringLiteral("element-") + QString::number(index));
  // Skips id, content, offer and qr, so it does not disturb the values set around it. The canvas
  // size is needed for x, y, width and height.
  readFields(elementFields(), json, out, CanvasSize{canvasWidth, canvasHeight});
  // The nested settings merge with the base's own: {"offer": {"gap": 10}} changes the gap and
  // leaves the rest of the offer as the base has it.
  out.offer = ReferralPosterOfferSettings::fromJson(mapValue(member(json, "offer")), base.offer);
  out.qr = ReferralPosterQrSettings::fromJson(mapValue(member(json, "qr")), base.qr);
  return out;
}

Json ReferralPosterElement::toJson() const {
  return writeFields(elementFields(), *this, [this](int tag) -> Json {
    switch (tag) {
      case elementId:
        return jsonString(id);
      case elementContent: {
        Json texts = Json::object();
        // Chinese and English are inserted first and any other language follows in the map's
        // sorted order; the contains check below keeps those two from being written twice.
        for (const QString& language : {QStringLiteral("zh"), QStringLiteral("en")}) {
          if (content.contains(language)) texts[language.toStdString()] = jsonString(content.value(language));
        }
        for (auto it = content.begin(); it != content.end(); ++it) {
          if (!texts.contains(it.key().toStdString())) texts[it.key().toStdString()] = jsonString(it.value());
        }
        return texts;
      }
      case elementOffer:
        return offer.toJson();
      case elementQr:
        return qr.toJson();
    }
    return Json();
  });
}

QString ReferralPosterElement::resolvedContent(const ReferralPosterCopy& copy, const QString& languageCode,
                                               const QString& referralUrl) const {
  // Takes the requested language, then English, then nothing. A language that is present with an
  // empty text counts as found and does not fall back to English.
  QString text;
  if (content.contains(languageCode)) {
    text = content.value(languageCode);
  } else if (content.contains(QStringLiteral("en"))) {
    text = content.value(QStringLiteral("en"));
  }
  // One left-to-right scan: a placeholder is "{{", one known name exactly, "}}"; filled texts
  // are not scanned again.
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    if (text.at(i) == QLatin1Char('{') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('{')) {
      // Example: in "Hi {{url}}!" the braces open at 3 and close at 8, so the name is the 3
      // characters from 5 and the scan goes on at 10 with "!". Without closing braces the text is
      // copied as it stands.
      const qsizetype close = text.indexOf(QLatin1String("}}"), i + 2);
      if (close >= 0) {
        bool known = false;
        const QString value = placeholderValue(QStringView(text).mid(i + 2, close - i - 2), copy, referralUrl, &known);
        if (known) {
          out += value;
          i = close + 2;
          continue;
        }
      }
    }
    // Advancing by one character after an unknown name lets a placeholder start at the next brace:
    // "{{{url}}" first yields the name "{url", copies one "{", and then finds "{{url}}".
    out += text.at(i);
    ++i;
  }
  return out;
}

// Also decides which elements take up room in a layout group, so an element hidden for any of
// these reasons closes its gap. An offer value of blanks counts as no offer, and for any copy
// exactly one of hasOffer and noOffer holds.
bool ReferralPosterElement::isDisplayed(const ReferralPosterCopy& copy) const {
  if (!visible) return false;
  if (opacity <= 0) return false;
  if (visibilityCondition == QLatin1String("hasOffer")) return !trimWhiteSpace(copy.offerValue).isEmpty();
  if (visibilityCondition == QLatin1String("noOffer")) return trimWhiteSpace(copy.offerValue).isEmpty();
  return true;
}

// ---- layout groups -------------------------------------------------------------------------------

ReferralPosterLayoutChild ReferralPosterLayoutChild::fromJson(const Json& json) {
  ReferralPosterLayoutChild out;
  out.type = choiceOr(member(json, "type"), {QStringLiteral("element"), QStringLiteral("group")}, out.type);
  // The empty fallback marks a child that names nothing; the group reader drops it.
  out.id = safeId(readString(member(json, "id"), QString()), QString());
  return out;
}

ReferralPosterLayoutGroup ReferralPosterLayoutGroup::fromJson(const Json& json) {
  ReferralPosterLayoutGroup out;
  const Json children = listValue(member(json, "children"));
  const Json& elementIds = member(json, "elementIds");
  // "elementIds" is a shorter form holding only ids, whose children keep the default type. It is
  // read only when "children" has no items; a filled "children" list whose entries are all
  // unusable does not fall back to it.
  if (!children.empty()) {
    for (const Json& item : children) {
      ReferralPosterLayoutChild child = ReferralPosterLayoutChild::fromJson(item);
      if (!child.id.isEmpty()) out.children.append(child);
    }
  } else if (elementIds.is_array()) {
    for (const Json& item : elementIds) {
      ReferralPosterLayoutChild child;
      child.id = safeId(readString(item, QString()), QString());
      if (!child.id.isEmpty()) out.children.append(child);
    }
  }
  // A group without a usable id comes back with an empty one, and the design reader leaves it out.
  out.id = safeId(readString(member(json, "id"), QString()), QString());
  readFields(groupFields(), json, out);
  return out;
}

// ---- the design ----------------------------------------------------------------------------------

ReferralPosterDesign defaultReferralPosterDesign() {
  // The ids double as keys: a JSON element with one of these ids takes its missing fields from the
  // row of that name. The row order matters too, because an element with an unknown id takes the
  // row at its own position as base.
  static const BuiltIn kElements[] = {
      {"logo", "image", "logo", 66, 58, 112, 112, "always", nullptr, "sans", 40, 700, 1.2, "left", "#ffffff",
       "#c084fc"},
      {"brand-name", "text", "brandName", 206, 78, 250, 64, "always", "Vorlix", "sans", 54, 800, 1, "left",
       "#ffffff", "#c084fc"},
      {"eyebrow", "text", "eyebrow", 208, 137, 420, 36, "always", "{{eyebrow}}", "sans", 24, 600, 1.1, "left",
       "#d8d7f2", "#d8d7f2"},
      {"offer", "offer", "offer", 72, 236, 300, 252, "hasOffer", "{{offerLabel}}\n{{offerValue}}", "sans", 76, 900,
       1.2, "left", "#fde047", "#fde047"},
      {"headline", "text", "headline", 424, 264, 584, 132, "always", "{{headline}}", "sans", 54, 800, 1.22, "left",
       "#ffffff", "#c084fc"},
      {"description", "text", "description", 426, 405, 580, 92, "always", "{{description}}", "sans", 30, 600, 1.45,
       "left", "#e8e7f7", "#e8e7f7"},
      {"qr-code", "qr", "qr", 220, 610, 640, 640, "always", nullptr, "sans", 40, 700, 1.2, "left", "#111827",
       "#111827"},
      {"call-to-action", "text", "callToAction", 80, 1281, 920, 58, "always", "{{callToAction}}", "sans", 42, 800,
       1.15, "center", "#ffffff", "#c084fc"},
      {"scan-hint", "text", "scanHint", 80, 1341, 920, 38, "always", "{{scanHint}}", "sans", 25, 500, 1.2, "center",
       "#d8d7f2", "#d8d7f2"},
      {"url", "text", "url", 80, 1391, 920, 30, "always", "{{url}}", "mono", 21, 500, 1, "center", "#aaa8cf",
       "#aaa8cf"},
  };
  ReferralPosterDesign design;
  for (const BuiltIn& b : kElements) design.elements.append(builtInElement(b));

  // The indices 0, 3 and 6 are the positions of the logo, offer and QR rows in the table above and
  // must change with it. The references stay valid because nothing is appended after this point.
  ReferralPosterElement& logo = design.elements[0];
  logo.assetUrl = QStringLiteral("/brand/icon.svg");
  logo.borderRadius = 28;
  ReferralPosterElement& offer = design.elements[3];
  offer.backgroundColor = QStringLiteral("#7c3aed");
  offer.backgroundOpacity = 0.2;
  offer.borderColor = QStringLiteral("#ffffff");
  offer.borderWidth = 2;
  offer.borderRadius = 28;
  offer.padding = 52;
  ReferralPosterElement& qr = design.elements[6];
  qr.backgroundColor = QStringLiteral("#ffffff");
  qr.backgroundOpacity = 1;
  qr.borderRadius = 48;
  qr.padding = 40;
  return design;
}

ReferralPosterDesign ReferralPosterDesign::fromJson(const Json& json) {
  const ReferralPosterDesign defaults = defaultReferralPosterDesign();
  ReferralPosterDesign out;
  // Clamped before rounding; both limits are whole numbers, so rounding cannot leave the range. A
  // width of 1080.5 becomes 1081.
  out.width = static_cast<int>(std::round(clampedNumberOr(member(json, "width"), defaults.width, 320, 4096)));
  out.height = static_cast<int>(std::round(clampedNumberOr(member(json, "height"), defaults.height, 320, 4096)));

  QHash<QString, qsizetype> defaultById;
  for (qsizetype i = 0; i < defaults.elements.size(); ++i) defaultById.insert(defaults.elements[i].id, i);

  Json items = listValue(member(json, "elements"));
  // A missing list and an empty one both mean the built-in elements, so a design cannot be read
  // without any element.
  if (items.empty()) {
    // The defaults written out and read again, so they are clamped to this canvas.
    for (const ReferralPosterElement& e : defaults.elements) items.push_back(e.toJson());
  } else if (items.size() > kMaxElements) {
    items.erase(items.begin() + kMaxElements, items.end());
  }

  QSet<QString> usedIds;
  bool hasQr = false;
  for (int j = 0; j < static_cast<int>(items.size()); ++j) {
    const Json& item = items[static_cast<size_t>(j)];
    // The id as written, before cleaning, selects the base. An unknown id in second place builds
    // on "brand-name", and from index 10 on, past the ten built-in elements, on the generic
    // element. An entry that leaves out its type thus takes the type of the element it builds on.
    const QString rawId = readString(member(item, "id"), QString());
    ReferralPosterElement base;
    if (const auto it = defaultById.constFind(rawId); it != defaultById.constEnd()) {
      base = defaults.elements[*it];
    } else if (j < defaults.elements.size()) {
      base = defaults.elements[j];
    } else {
      base = ReferralPosterElement::fallback(j);
    }
    ReferralPosterElement element = ReferralPosterElement::fromJson(item, base, j, out.width, out.height);
    // The first element keeps the id and later ones get the lowest free number from 2 up: three
    // called "promo" become "promo", "promo-2" and "promo-3". Layout groups find elements by id,
    // so a group child "promo" means the first of them.
    if (usedIds.contains(element.id)) {
      for (int n = 2;; ++n) {
        const QString candidate = element.id + QLatin1Char('-') + QString::number(n);
        if (!usedIds.contains(candidate)) {
          element.id = candidate;
          break;
        }
      }
    }
    usedIds.insert(element.id);
    // The type decides, not the id or the visibility: a hidden QR element is enough to keep the
    // built-in one from being appended below.
    hasQr = hasQr || element.type == QLatin1String("qr");
    out.elements.append(element);
  }
  if (!hasQr) out.elements.append(defaults.elements[defaultById.value(QStringLiteral("qr-code"))]);

  out.background = ReferralPosterBackground::fromJson(mapValue(member(json, "background")), defaults.background);

  const Json& camel = member(json, "layoutGroups");
  // The second spelling is read only when the first is missing or null; an empty "layoutGroups"
  // list means no groups.
  const Json groups = listValue(camel.is_null() ? member(json, "layout_groups") : camel);
  // The limit counts entries and not kept groups, so one without an id still uses up one of the
  // 12. Groups that share an id are all kept, and the flow's lookup then takes the last.
  for (size_t i = 0; i < groups.size() && i < static_cast<size_t>(kMaxGroups); ++i) {
    ReferralPosterLayoutGroup group = ReferralPosterLayoutGroup::fromJson(groups[i]);
    if (!group.id.isEmpty()) out.layoutGroups.append(group);
  }
  return out;
}

// ---- the readable URL ----------------------------------------------------------------------------

QString readableReferralPosterUrl(const QString& url) {
  const QUrl parsed(url);
  // Text that does not parse, or that has no host, is shown exactly as it was given.
  if (!parsed.isValid() || parsed.host().isEmpty()) return url;
  // Leaves out the scheme, user name, port and fragment, so the result is for reading and not for
  // opening. The path and the query stay percent-encoded, so a blank appears as %20.
  QString out = parsed.host() + parsed.path(QUrl::FullyEncoded);
  if (parsed.hasQuery()) out += QLatin1Char('?') + parsed.query(QUrl::FullyEncoded);
  return out;
}

}  // namespace vorlix
