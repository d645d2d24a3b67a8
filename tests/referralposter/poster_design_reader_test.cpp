// Reading a published poster design: every value clamped or replaced by its base's value.
#include <gtest/gtest.h>

#include <QRectF>
#include <QStringList>

#include "app/core/json/json.h"
#include "app/features/referral/referral_poster_models.h"

namespace vorlix {
namespace {

// Checks how a poster design in JSON becomes a complete model, whatever the document leaves out or
// gets wrong. A value of the wrong type gives way to a base value, and a number out of range is
// clamped. An element's base is a default element found by id or position, or else a generic one.
// Tables cover single values by reading a tiny document and looking at the model or its written
// JSON; the separate tests cover the rules of whole lists, such as unique ids, length limits and
// the QR code appended when none was read.
Json doc(const char* text) { return Json::parse(text); }

ReferralPosterDesign read(const char* text) { return ReferralPosterDesign::fromJson(doc(text)); }

// The result refers into d and lives no longer than it does. A temporary design is fine within one
// EXPECT_EQ, but not when the reference is kept for later lines.
const ReferralPosterElement& defaultElement(const ReferralPosterDesign& d, const char* id) {
  for (const ReferralPosterElement& e : d.elements) {
    if (e.id == QLatin1String(id)) return e;
  }
  // An unknown id fails the calling test through this exception, so there is no invalid element to
  // compare against.
  throw std::runtime_error("no such element");
}

QStringList idsOf(const ReferralPosterDesign& d) {
  QStringList ids;
  for (const ReferralPosterElement& e : d.elements) ids << e.id;
  return ids;
}

// ---- canvas ----------------------------------------------------------------------------------------

struct CanvasCase {
  const char* document;
  int width;
  int height;
};

class CanvasSizeTest : public ::testing::TestWithParam<CanvasCase> {};

// 5000 is clamped to 4096 and -20 to 320; within the bounds 320.4 becomes 320 and 900.5 becomes
// 901.
TEST_P(CanvasSizeTest, IsClampedThenRoundedHalfAwayFromZero) {
  const ReferralPosterDesign d = read(GetParam().document);
  EXPECT_EQ(d.width, GetParam().width);
  EXPECT_EQ(d.height, GetParam().height);
}

// Text, booleans, null and arrays are not converted to numbers: "900" leaves the default height of
// 1440, and [1200] leaves the default width of 1080.
INSTANTIATE_TEST_SUITE_P(Table, CanvasSizeTest,
                         ::testing::Values(CanvasCase{R"({"width": 4000.6})", 4001, 1440},
                                           CanvasCase{R"({"width": 5000})", 4096, 1440},
                                           CanvasCase{R"({"height": "900"})", 1080, 1440},
                                           CanvasCase{R"({"width": 320.4, "height": 900.5})", 320, 901},
                                           CanvasCase{R"({"width": -20})", 320, 1440},
                                           CanvasCase{R"({"width": true, "height": null})", 1080, 1440},
                                           CanvasCase{R"({"width": [1200]})", 1080, 1440}));

// ---- one value of one element ----------------------------------------------------------------------

// The document's only element is {"id": "headline", key: value}; `pointer` names what is read
// back from the element's writer.
struct FieldCase {
  const char* name;
  // A bare fragment without braces, pasted into the element after its id.
  const char* keyAndValue;
  const char* pointer;
  const char* expected;  // JSON
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class ElementFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ElementFieldTest, ReadsOverTheBase) {
  // The id selects the default headline as the base, so fallbacks such as font size 54 and colour
  // #ffffff are that element's values.
  const std::string text = std::string(R"({"elements": [{"id": "headline", )") + GetParam().keyAndValue + "}]}";
  const ReferralPosterDesign d = ReferralPosterDesign::fromJson(Json::parse(text));
  // The list can be longer than the document's, because a design without a QR element gets one
  // appended. The element under test stays at index 0.
  ASSERT_GE(d.elements.size(), 1);
  const Json written = d.elements[0].toJson();
  // at() throws when the pointer leads nowhere, so a field the writer leaves out fails the test
  // too.
  EXPECT_EQ(written.at(Json::json_pointer(GetParam().pointer)), Json::parse(GetParam().expected))
      << encodeJson(written).toStdString();
}

// A colour needs exactly six hex digits and is stored in lower case. Positions stop 8 short of the
// far edge, so x ends at 1080 - 8 = 1072 and y at 1440 - 8 = 1432. An asset must be a path
// starting with a slash or a data URI of an accepted image type with a semicolon after it. Choices
// are case-sensitive, and 0 or "false" is no boolean. Plain content text fills both languages,
// while a content map, offer or qr object replaces just the entries it gives correctly.
INSTANTIATE_TEST_SUITE_P(
    Table, ElementFieldTest,
    ::testing::Values(
        FieldCase{"UpperCaseColour", R"("color": "#ABCDEF")", "/color", R"("#abcdef")"},
        FieldCase{"ShortColour", R"("color": "#abcd")", "/color", R"("#ffffff")"},
        FieldCase{"ThreeDigitColour", R"("color": "#abc")", "/color", R"("#ffffff")"},
        FieldCase{"ColourName", R"("color": "red")", "/color", R"("#ffffff")"},
        FieldCase{"ColourWithAlpha", R"("color": "#ffffff80")", "/color", R"("#ffffff")"},
        FieldCase{"NumericTextSize", R"("fontSize": "60")", "/fontSize", "54.0"},
        FieldCase{"LargeSize", R"("fontSize": 1000)", "/fontSize", "240.0"},
        FieldCase{"SmallSize", R"("fontSize": 7)", "/fontSize", "8.0"},
        FieldCase{"BooleanSize", R"("fontSize": true)", "/fontSize", "54.0"},
        FieldCase{"NegativeX", R"("x": -5)", "/x", "0.0"},
        FieldCase{"XPastTheCanvas", R"("x": 5000)", "/x", "1072.0"},
        FieldCase{"YPastTheCanvas", R"("y": 5000)", "/y", "1432.0"},
        FieldCase{"NarrowWidth", R"("width": 2)", "/width", "8.0"},
        FieldCase{"WideWidth", R"("width": 2000)", "/width", "1080.0"},
        FieldCase{"TallHeight", R"("height": 2000)", "/height", "1440.0"},
        FieldCase{"Rotation", R"("rotation": -400)", "/rotation", "-180.0"},
        FieldCase{"Opacity", R"("opacity": 2)", "/opacity", "1.0"},
        FieldCase{"IntegerBecomesReal", R"("borderWidth": 3)", "/borderWidth", "3.0"},
        FieldCase{"RelativePath", R"("assetUrl": "images/a.png")", "/assetUrl", R"("")"},
        FieldCase{"BitmapDataUri", R"("assetUrl": "data:image/bmp;base64,Qk0")", "/assetUrl", R"("")"},
        FieldCase{"WebpDataUriAnyCase", R"("assetUrl": "data:image/WEBP;base64,UklGRg")", "/assetUrl",
                  R"("data:image/WEBP;base64,UklGRg")"},
        FieldCase{"SvgDataUri", R"("assetUrl": "DATA:image/svg+xml;utf8,<svg/>")", "/assetUrl",
                  R"("DATA:image/svg+xml;utf8,<svg/>")"},
        FieldCase{"DataUriWithoutSemicolon", R"("assetUrl": "data:image/png,AAAA")", "/assetUrl", R"("")"},
        FieldCase{"WebAddress", R"("assetUrl": "https://cdn.example/a.png")", "/assetUrl", R"("")"},
        FieldCase{"PlatformPath", R"("assetUrl": "/assets/a.png")", "/assetUrl", R"("/assets/a.png")"},
        FieldCase{"VisibleAsNumber", R"("visible": 0)", "/visible", "true"},
        FieldCase{"VisibleFalse", R"("visible": false)", "/visible", "false"},
        FieldCase{"ChoiceIsCaseSensitive", R"("textAlign": "Center")", "/textAlign", R"("left")"},
        FieldCase{"Choice", R"("textAlign": "right")", "/textAlign", R"("right")"},
        FieldCase{"UnknownType", R"("type": "video")", "/type", R"("text")"},
        FieldCase{"ContentText", R"("content": "Hi")", "/content", R"({"zh": "Hi", "en": "Hi"})"},
        FieldCase{"ContentChineseOnly", R"("content": {"zh": "你好", "en": 3})", "/content",
                  R"({"zh": "你好", "en": "{{headline}}"})"},
        FieldCase{"ContentNotText", R"("content": 12)", "/content",
                  R"({"zh": "{{headline}}", "en": "{{headline}}"})"},
        FieldCase{"OfferAccentLength", R"("offer": {"accentLength": 0})", "/offer/accentLength", "0.1"},
        FieldCase{"OfferKeepsTheRest", R"("offer": {"gap": 4})", "/offer/labelFontSize", "22.0"},
        FieldCase{"OfferNotAnObject", R"("offer": [1])", "/offer/gap", "32.0"},
        FieldCase{"QrMargin", R"("qr": {"margin": 20})", "/qr/margin", "8.0"},
        FieldCase{"QrLevelIsCaseSensitive", R"("qr": {"errorCorrectionLevel": "l"})", "/qr/errorCorrectionLevel",
                  R"("H")"},
        FieldCase{"QrIconUrlWithScheme", R"("qr": {"iconUrl": "http://x.test/i.png"})", "/qr/iconUrl", R"("")"},
        FieldCase{"QrIconSize", R"("qr": {"iconSize": 0.5})", "/qr/iconSize", "0.28"},
        FieldCase{"QrShadowAsText", R"("qr": {"shadow": "false"})", "/qr/shadow", "true"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the element list --------------------------------------------------------------------------------

TEST(PosterDesignReader, EmptyDocumentIsTheDefaultDesign) {
  // Compares whole designs, so a reader default that drifts from defaultReferralPosterDesign()
  // fails here. A null document counts as an empty one.
  EXPECT_EQ(read("{}"), defaultReferralPosterDesign());
  EXPECT_EQ(ReferralPosterDesign::fromJson(Json()), defaultReferralPosterDesign());
  EXPECT_EQ(defaultReferralPosterDesign().elements.size(), 10);
}

TEST(PosterDesignReader, ElementsWithoutAnyMapAreTheDefaults) {
  // Entries that are not objects are skipped. When none remain, or when elements is no array, the
  // full default list is used and not an empty one.
  EXPECT_EQ(read(R"({"elements": ["a", 3]})").elements, defaultReferralPosterDesign().elements);
  EXPECT_EQ(read(R"({"elements": {"id": "logo"}})").elements, defaultReferralPosterDesign().elements);
}

TEST(PosterDesignReader, AnIdAloneIsItsDefaultElement) {
  const ReferralPosterDesign defaults = defaultReferralPosterDesign();
  const ReferralPosterDesign d = read(R"({"elements": [{"id": "offer"}]})");
  ASSERT_EQ(d.elements.size(), 2);
  // The id finds its default wherever the element stands: offer is first here, although the first
  // default is the logo.
  EXPECT_EQ(d.elements[0], defaultElement(defaults, "offer"));
  EXPECT_EQ(d.elements[1], defaultElement(defaults, "qr-code"));  // appended: no QR element
}

TEST(PosterDesignReader, NarrowCanvasReclampsTheDefaults) {
  // With no elements in the document the defaults themselves are fitted to the canvas, so x may
  // reach 320 - 8 = 312 and width 320.
  const ReferralPosterDesign d = read(R"({"width": 320})");
  EXPECT_EQ(defaultElement(d, "headline").x, 312);
  EXPECT_EQ(defaultElement(d, "headline").width, 320);
  EXPECT_EQ(defaultElement(d, "call-to-action").width, 320);
  // 220 is already below the limit of 312 and stays, while the width of 640 is cut to 320.
  EXPECT_EQ(defaultElement(d, "qr-code").x, 220);
  EXPECT_EQ(defaultElement(d, "qr-code").width, 320);
}

TEST(PosterDesignReader, BaseValuesAreNotClampedToTheCanvas) {
  // Unlike the defaults in the test above, a base value standing in for a missing key is taken as
  // it is. The QR code keeps its width of 640 on a canvas of 320.
  const ReferralPosterDesign d = read(R"({"width": 320, "elements": [{"id": "qr-code"}]})");
  // The type comes from the base as well, so this element counts as a QR code and no second one is
  // appended.
  ASSERT_EQ(d.elements.size(), 1);
  EXPECT_EQ(d.elements[0], defaultElement(defaultReferralPosterDesign(), "qr-code"));
  EXPECT_EQ(d.elements[0].width, 640);
}

TEST(PosterDesignReader, BaseIsChosenByRawIdThenPositionThenGeneric) {
  Json elements = Json::array();
  // Without an id the position decides. Index 0 means the logo, which keeps its id, role and box
  // while the document's type replaces its own.
  elements.push_back(doc(R"({"type": "text"})"));
  // The lookup uses the id as written, before it is cleaned. Cleaning then turns the blank and the
  // exclamation mark into one dash each, giving a-b-.
  elements.push_back(doc(R"({"id": "a b!"})"));
  // Fills indexes 2 to 11, so the list runs past the ten defaults.
  for (int i = 2; i < 12; ++i) elements.push_back(doc(R"({"role": "custom"})"));
  const ReferralPosterDesign d = ReferralPosterDesign::fromJson(Json{{"elements", elements}});

  const ReferralPosterElement& first = d.elements[0];  // over the logo, as a text
  EXPECT_EQ(first.id, "logo");
  EXPECT_EQ(first.role, "logo");
  EXPECT_EQ(first.type, "text");
  EXPECT_EQ(QRectF(first.x, first.y, first.width, first.height), QRectF(66, 58, 112, 112));
  EXPECT_EQ(first.content.value(QStringLiteral("en")), "Custom text");

  const ReferralPosterElement& second = d.elements[1];  // no default by the raw id: the second's base
  EXPECT_EQ(second.id, "a-b-");
  EXPECT_EQ(second.role, "brandName");

  EXPECT_EQ(d.elements[6].type, "qr");  // positional base of the QR code: no QR appended
  EXPECT_EQ(d.elements.size(), 12);
  // The defaults end at index 9, so index 10 gets the generic base, whose id is made from the
  // index.
  const ReferralPosterElement& eleventh = d.elements[10];
  EXPECT_EQ(eleventh.id, "element-10");
  ReferralPosterElement generic = ReferralPosterElement::fallback(10);
  EXPECT_EQ(eleventh, generic);
}

TEST(PosterDesignReader, DuplicateIdsTakeTheFirstFreeSuffix) {
  // Suffixes start at 2. The third "a" finds both a and a-2 taken and becomes a-3.
  EXPECT_EQ(idsOf(read(R"({"elements": [{"id": "a"}, {"id": "a"}, {"id": "a"}, {"type": "qr"}]})")),
            (QStringList{"a", "a-2", "a-3", "offer"}));  // the fourth's positional base
  // Here a-2 was taken by an element that really has that id, so the later duplicate skips over
  // it.
  EXPECT_EQ(idsOf(read(R"({"elements": [{"id": "a"}, {"id": "a-2"}, {"id": "a"}, {"type": "qr", "id": "q"}]})")),
            (QStringList{"a", "a-2", "a-3", "q"}));
  // Only the reader's elements are compared: the appended QR code keeps its id.
  EXPECT_EQ(idsOf(read(R"({"elements": [{"id": "qr-code", "type": "text"}]})")),
            (QStringList{"qr-code", "qr-code"}));
}

TEST(PosterDesignReader, AtMost32ElementsAreRead) {
  Json elements = Json::array();
  // The explicit text type also overrides the QR default at index 6, so none of these counts as a
  // QR code.
  for (int i = 0; i < 40; ++i) elements.push_back(Json{{"type", "text"}});
  const ReferralPosterDesign d = ReferralPosterDesign::fromJson(Json{{"elements", elements}});
  // 32 elements are read and the QR code is appended after the cut, so the limit applies to the
  // document's elements and not to the finished design.
  ASSERT_EQ(d.elements.size(), 33);
  EXPECT_EQ(d.elements[31].id, "element-31");
  EXPECT_EQ(d.elements[32], defaultElement(defaultReferralPosterDesign(), "qr-code"));
}

TEST(PosterDesignReader, ElementWriterKeepsTheTableOrder) {
  const Json written = ReferralPosterElement::fallback(0).toJson();
  QStringList keys;
  // Iteration must follow the order of insertion for this comparison to hold; a JSON type that
  // sorts its keys would fail it.
  for (auto it = written.begin(); it != written.end(); ++it) keys << QString::fromStdString(it.key());
  EXPECT_EQ(keys, (QStringList{"id", "type", "role", "x", "y", "width", "height", "rotation", "visible",
                               "visibilityCondition", "opacity", "content", "assetUrl", "objectFit", "fontFamily",
                               "fontSize", "fontWeight", "lineHeight", "letterSpacing", "textAlign", "color",
                               "textFillMode", "textGradientFrom", "textGradientTo", "textGradientAngle",
                               "secondaryColor", "backgroundColor", "backgroundOpacity", "borderColor",
                               "borderWidth", "borderRadius", "padding", "accentColor", "offer", "qr"}));
  // Whole numbers are written as reals, so a zero position appears as 0.0.
  EXPECT_EQ(encodeJson(written["x"]), "0.0");
  EXPECT_EQ(written["content"], doc(R"({"zh": "自定义文本", "en": "Custom text"})"));
  // These counts have to change together with the offer and qr writers when a field is added or
  // removed.
  EXPECT_EQ(written["offer"].size(), 14u);
  EXPECT_EQ(written["qr"].size(), 17u);
}

TEST(PosterDesignReader, WrittenElementsReadBackUnchanged) {
  for (const ReferralPosterElement& e : defaultReferralPosterDesign().elements) {
    // The base is the generic element, not the one written, so a value the writer dropped would
    // come back as the generic value and show up as a difference. The limits are the default
    // canvas size.
    EXPECT_EQ(ReferralPosterElement::fromJson(e.toJson(), ReferralPosterElement::fallback(0), 0, 1080, 1440), e)
        << e.id.toStdString();
  }
}

TEST(PosterDesignReader, BackgroundReadsOverTheDefault) {
  const ReferralPosterDesign d = read(
      R"({"background": {"mode": "solid", "color": "#00FF00", "gradientAngle": 400, "imageUrl": "/bg.png",
          "imageOpacity": "0.5", "imageFit": "fill", "glow": "no"}})");
  // Starts from the defaults and sets just the four values that should get through. The text
  // "0.5", the fit "fill" and the glow "no" are refused, so those fields must still equal their
  // defaults.
  ReferralPosterBackground expected;
  expected.mode = QStringLiteral("solid");
  expected.color = QStringLiteral("#00ff00");
  // 400 is clamped to 360, not wrapped round to 40.
  expected.gradientAngle = 360;
  expected.imageUrl = QStringLiteral("/bg.png");
  EXPECT_EQ(d.background, expected);
  // A background that is no object gives the plain defaults.
  EXPECT_EQ(read(R"({"background": "dark"})").background, ReferralPosterBackground());
}

// ---- layout groups ---------------------------------------------------------------------------------

TEST(PosterDesignReader, GroupsAreCutTo12AndThoseWithoutIdDropped) {
  // The cut comes before the drop. Of the 15 groups the first 12 are the one without an id and g1
  // to g11, so 11 remain. Dropping first would let g12 in as well.
  Json groups = Json::array();
  groups.push_back(Json{{"children", Json::array({Json{{"id", "headline"}}})}});  // no id
  for (int i = 1; i < 15; ++i) groups.push_back(Json{{"id", "g" + std::to_string(i)}});
  const ReferralPosterDesign d = ReferralPosterDesign::fromJson(Json{{"layoutGroups", groups}});
  ASSERT_EQ(d.layoutGroups.size(), 11);
  EXPECT_EQ(d.layoutGroups.front().id, "g1");
  EXPECT_EQ(d.layoutGroups.back().id, "g11");
}

TEST(PosterDesignReader, SnakeCaseGroupsOnlyWhenTheCamelKeyIsAbsentOrNull) {
  // Kept without the outer braces so that each case can put its own layoutGroups key in front.
  const char* snake = R"("layout_groups": [{"id": "snake"}])";
  const auto ids = [](const ReferralPosterDesign& d) {
    QStringList out;
    for (const auto& g : d.layoutGroups) out << g.id;
    return out;
  };
  EXPECT_EQ(ids(ReferralPosterDesign::fromJson(Json::parse(std::string("{") + snake + "}"))), QStringList{"snake"});
  // Null counts as absent, so the snake-case list is read.
  EXPECT_EQ(ids(ReferralPosterDesign::fromJson(Json::parse(std::string(R"({"layoutGroups": null, )") + snake + "}"))),
            QStringList{"snake"});
  // An empty array is still a value, so the snake-case list is ignored. The same goes for the
  // number 5 below, which yields no groups.
  EXPECT_EQ(ids(ReferralPosterDesign::fromJson(Json::parse(std::string(R"({"layoutGroups": [], )") + snake + "}"))),
            QStringList{});
  EXPECT_EQ(ids(ReferralPosterDesign::fromJson(Json::parse(std::string(R"({"layoutGroups": 5, )") + snake + "}"))),
            QStringList{});
}

TEST(PosterDesignReader, GroupFieldsHaveFixedDefaultsAndBounds) {
  // Groups are read without a base or a canvas, so their defaults and limits are constants. A
  // missing y or a gap given as text becomes 0, and an unknown choice such as "between" becomes
  // start.
  const ReferralPosterLayoutGroup g = ReferralPosterLayoutGroup::fromJson(
      doc(R"({"id": "my group", "direction": "column", "x": -1, "width": 10, "height": 9000, "gap": "8",
              "paddingX": 600, "justifyContent": "between", "alignItems": "end"})"));
  EXPECT_EQ(g.id, "my-group");
  EXPECT_EQ(g.direction, "column");
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
  // Numbers outside the range go to the nearest bound: width 10 rises to 24, height 9000 drops to
  // 4096 and paddingX 600 to 512.
  EXPECT_EQ(g.width, 24);
  EXPECT_EQ(g.height, 4096);
  EXPECT_EQ(g.gap, 0);
  EXPECT_EQ(g.paddingX, 512);
  EXPECT_EQ(g.justifyContent, "start");
  EXPECT_EQ(g.alignItems, "end");
  // The default differs from that of justifyContent, which is start.
  EXPECT_EQ(ReferralPosterLayoutGroup::fromJson(doc(R"({"id": "g"})")).alignItems, "center");
}

struct ChildrenCase {
  const char* name;
  const char* group;
  const char* expected;  // "type:id" joined by blanks
};

void PrintTo(const ChildrenCase& c, std::ostream* os) { *os << c.name; }

class GroupChildrenTest : public ::testing::TestWithParam<ChildrenCase> {};

TEST_P(GroupChildrenTest, AreRead) {
  const ReferralPosterLayoutGroup g = ReferralPosterLayoutGroup::fromJson(Json::parse(GetParam().group));
  QStringList children;
  // Joining type and id lets one string comparison cover both, along with the order and number of
  // the children.
  for (const ReferralPosterLayoutChild& c : g.children) children << c.type + QLatin1Char(':') + c.id;
  EXPECT_EQ(children.join(QLatin1Char(' ')), QString::fromUtf8(GetParam().expected));
}

// A type other than group reads as element, and ids are cleaned, so a.b becomes a-b. Entries with
// an empty or non-text id are dropped. The elementIds list steps in when children holds no object
// at all, as with [] or ["a"]. A single object with an empty id is enough to rule it out, and the
// group then stays empty.
INSTANTIATE_TEST_SUITE_P(
    Table, GroupChildrenTest,
    ::testing::Values(
        ChildrenCase{"Children", R"({"children": [{"type": "group", "id": "g2"}, {"id": "a.b"}, {"type": "x", "id": "c"}]})",
                     "group:g2 element:a-b element:c"},
        ChildrenCase{"ChildrenWithoutIdAreDropped", R"({"children": [{"id": ""}, {"id": 4}, {"type": "group"}, {"id": "ok"}]})",
                     "element:ok"},
        ChildrenCase{"ElementIdsWhenNoChildren", R"({"children": [], "elementIds": ["headline", 3, "url", ""]})",
                     "element:headline element:url"},
        ChildrenCase{"ChildrenWinOverElementIds", R"({"children": [{"id": "a"}], "elementIds": ["b"]})", "element:a"},
        ChildrenCase{"ChildrenOfNoMapUseElementIds", R"({"children": ["a"], "elementIds": ["b"]})", "element:b"},
        ChildrenCase{"ChildrenWithOnlyEmptyIdsStayEmpty", R"({"children": [{"id": ""}], "elementIds": ["b"]})", ""},
        ChildrenCase{"Neither", R"({"elementIds": "a"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix
