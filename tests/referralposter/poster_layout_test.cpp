// Layout groups flowing poster elements in rows and columns.
#include <gtest/gtest.h>

#include <QPointF>
#include <QRectF>
#include <QStringList>

#include <initializer_list>
#include <utility>

#include "app/features/referral/referral_poster_models.h"

namespace vorlix {
namespace {

// Starts from a complete fallback element and replaces id, size and position. x and y are where
// the element stays when no group places it.
ReferralPosterElement box(const char* id, double width, double height, double x = 0, double y = 0) {
  ReferralPosterElement e = ReferralPosterElement::fallback(0);
  e.id = QString::fromLatin1(id);
  e.width = width;
  e.height = height;
  e.x = x;
  e.y = y;
  return e;
}

ReferralPosterLayoutChild child(const char* id, const char* type = "element") {
  ReferralPosterLayoutChild c;
  c.type = QString::fromLatin1(type);
  c.id = QString::fromLatin1(id);
  return c;
}

// Justification, alignment, padding and gap keep their defaults. The expected numbers rely on
// them: packing from the start along the direction, centring across it.
ReferralPosterLayoutGroup group(const char* id, const char* direction, QRectF frame,
                                std::initializer_list<ReferralPosterLayoutChild> children) {
  ReferralPosterLayoutGroup g;
  g.id = QString::fromLatin1(id);
  g.direction = QString::fromLatin1(direction);
  g.x = frame.x();
  g.y = frame.y();
  g.width = frame.width();
  g.height = frame.height();
  g.children = children;
  return g;
}

// Returns the first element with this id, so duplicate ids have to be read by index. A miss
// records a failure and yields (0, 0), which lets the remaining checks run.
QPointF positionOf(const QList<ReferralPosterElement>& elements, const char* id) {
  for (const ReferralPosterElement& e : elements) {
    if (e.id == QLatin1String(id)) return {e.x, e.y};
  }
  ADD_FAILURE() << "no element " << id;
  return {};
}

ReferralPosterCopy withoutOffer() { return {}; }

// ---- one group --------------------------------------------------------------------------------------

// A column 300 x 500 at (40, 60), paddingY 10, gap 20, three 100 x 100 elements.
ReferralPosterDesign column(const char* justify) {
  ReferralPosterDesign d;
  // Different start positions make an element that was not moved recognisable.
  d.elements = {box("a", 100, 100, 1, 1), box("b", 100, 100, 2, 2), box("c", 100, 100, 3, 3)};
  ReferralPosterLayoutGroup g = group("col", "column", QRectF(40, 60, 300, 500), {child("a"), child("b"), child("c")});
  g.paddingY = 10;
  g.gap = 20;
  g.justifyContent = QString::fromLatin1(justify);
  d.layoutGroups = {g};
  return d;
}

// The inner height 500 - 2 * 10 = 480 less the content 3 * 100 + 2 * 20 = 340 leaves 140. Packed
// to the end, a starts at 10 + 140 = 150 and the next ones 120 further each. Across, centring
// gives (300 - 100) / 2 = 100.
TEST(PosterLayout, ColumnAtItsEnd) {
  const QList<ReferralPosterElement> out = column("end").resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "a"), QPointF(40 + 100, 60 + 150));
  EXPECT_EQ(positionOf(out, "b"), QPointF(40 + 100, 60 + 270));
  EXPECT_EQ(positionOf(out, "c"), QPointF(40 + 100, 60 + 390));
}

// Without b its height and one gap go, so the content is 220 and the free space 260: a starts at
// 10 + 260 = 270 and c stays at 390. With an offer, b is back at 270.
TEST(PosterLayout, HiddenElementLeavesNoHole) {
  ReferralPosterDesign d = column("end");
  d.elements[1].visibilityCondition = QStringLiteral("hasOffer");
  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "a"), QPointF(140, 60 + 270));
  EXPECT_EQ(positionOf(out, "b"), QPointF(2, 2));  // not moved, and not painted
  EXPECT_EQ(positionOf(out, "c"), QPointF(140, 60 + 390));

  ReferralPosterCopy offer;
  offer.offerValue = QStringLiteral("10%");
  EXPECT_EQ(positionOf(d.resolvedElements(offer), "b"), QPointF(140, 60 + 270));
}

// Putting the original x and y back must restore equality with the source element at the same
// index, so a changed size or a swapped order fails here.
TEST(PosterLayout, OnlyPositionsChangeAndTheOrderStays) {
  const ReferralPosterDesign d = column("center");
  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  ASSERT_EQ(out.size(), d.elements.size());
  for (qsizetype i = 0; i < out.size(); ++i) {
    ReferralPosterElement unmoved = out[i];
    unmoved.x = d.elements[i].x;
    unmoved.y = d.elements[i].y;
    EXPECT_EQ(unmoved, d.elements[i]);
  }
}

// The x offsets include the padding, and a null align leaves alignItems at its default.
struct RowCase {
  const char* justify;
  const char* align;
  double x0, x1, x2;  // offsets from the group's x
  double y;           // offset of the 50-high elements from the group's y
};

class RowFlowTest : public ::testing::TestWithParam<RowCase> {};

// A row 600 x 200 at (10, 20), paddingX 20, gap 10, three 100 x 50 elements.
TEST_P(RowFlowTest, PlacesThreeElements) {
  const RowCase& c = GetParam();
  ReferralPosterDesign d;
  d.elements = {box("a", 100, 50), box("b", 100, 50), box("c", 100, 50)};
  ReferralPosterLayoutGroup g = group("row", "row", QRectF(10, 20, 600, 200), {child("a"), child("b"), child("c")});
  g.paddingX = 20;
  g.gap = 10;
  g.justifyContent = QString::fromLatin1(c.justify);
  if (c.align) g.alignItems = QString::fromLatin1(c.align);
  d.layoutGroups = {g};
  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "a"), QPointF(10 + c.x0, 20 + c.y));
  EXPECT_EQ(positionOf(out, "b"), QPointF(10 + c.x1, 20 + c.y));
  EXPECT_EQ(positionOf(out, "c"), QPointF(10 + c.x2, 20 + c.y));
}

// Inner width 560 less content 3 * 100 + 2 * 10 = 320 leaves 240. Center adds half of it, 20 + 120
// = 140, and end all of it, 260. spaceBetween widens both gaps to 10 + 120 = 130, so the starts
// are 230 apart. Across, 200 - 50 = 150 is spare: 75 when centred, 0 or 150 at the edges.
INSTANTIATE_TEST_SUITE_P(Table, RowFlowTest,
                         ::testing::Values(RowCase{"start", nullptr, 20, 130, 240, 75},
                                           RowCase{"center", nullptr, 140, 250, 360, 75},
                                           RowCase{"end", nullptr, 260, 370, 480, 75},
                                           RowCase{"spaceBetween", nullptr, 20, 250, 480, 75},
                                           RowCase{"start", "start", 20, 130, 240, 0},
                                           RowCase{"start", "end", 20, 130, 240, 150}));

TEST(PosterLayout, OverfullRowRunsPastItsEnd) {
  // The content 500 + 5 + 50 = 555 exceeds the inner 300. The free space of -255 has to count as
  // zero, or end would start left of the group and spaceBetween would make the elements overlap.
  for (const char* justify : {"start", "center", "end", "spaceBetween"}) {
    ReferralPosterDesign d;
    d.elements = {box("wide", 500, 40), box("next", 50, 40)};
    ReferralPosterLayoutGroup g = group("row", "row", QRectF(0, 0, 340, 100), {child("wide"), child("next")});
    g.paddingX = 20;  // inner width 300
    g.gap = 5;
    g.alignItems = QStringLiteral("start");
    g.justifyContent = QString::fromLatin1(justify);
    d.layoutGroups = {g};
    const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
    EXPECT_EQ(positionOf(out, "wide"), QPointF(20, 0)) << justify;
    EXPECT_EQ(positionOf(out, "next"), QPointF(525, 0)) << justify;
  }
}

// The child "nothing" matches no element and takes no slot, so there is no gap over which to
// spread the free space. Across, centring 300 in the inner 180 would give 10 - 60 = -50, hence the
// clamp.
TEST(PosterLayout, SingleSlotSpaceBetweenStartsAtThePadding) {
  ReferralPosterDesign d;
  d.elements = {box("a", 100, 300)};
  ReferralPosterLayoutGroup g = group("row", "row", QRectF(0, 0, 600, 200), {child("a"), child("nothing")});
  g.paddingX = 30;
  g.paddingY = 10;
  g.justifyContent = QStringLiteral("spaceBetween");
  d.layoutGroups = {g};
  // Taller than the inner height: it starts at the cross padding.
  EXPECT_EQ(positionOf(d.resolvedElements(withoutOffer()), "a"), QPointF(30, 10));
}

TEST(PosterLayout, WithoutGroupsTheElementsComeBackUnchanged) {
  const ReferralPosterDesign d = defaultReferralPosterDesign();
  EXPECT_EQ(d.resolvedElements(withoutOffer()), d.elements);
}

// ---- nested groups -----------------------------------------------------------------------------------

// A row T at (100, 50) of an element and a column M, which holds an element and a row L of one
// element.
ReferralPosterDesign threeLevels() {
  // Parents come last in layoutGroups, so the result must not depend on children being listed
  // after them. The nested groups' own position (900, 900) must not show up either, because the
  // slot in the parent replaces it.
  ReferralPosterDesign d;
  d.elements = {box("a", 100, 40, 1, 1), box("b", 50, 30, 2, 2), box("c", 20, 20, 3, 3)};
  ReferralPosterLayoutGroup top = group("T", "row", QRectF(100, 50, 600, 200), {child("a"), child("M", "group")});
  top.paddingX = 10;
  top.gap = 20;
  top.alignItems = QStringLiteral("start");
  ReferralPosterLayoutGroup middle = group("M", "column", QRectF(900, 900, 200, 150), {child("b"), child("L", "group")});
  middle.paddingY = 5;
  middle.gap = 10;
  middle.alignItems = QStringLiteral("end");
  ReferralPosterLayoutGroup low = group("L", "row", QRectF(900, 900, 80, 60), {child("c")});
  low.justifyContent = QStringLiteral("center");
  d.layoutGroups = {low, middle, top};
  return d;
}

// T puts M at 110 + 100 + 20 = 230. In M, b ends at the right edge, 230 + 200 - 50 = 380, below
// the padding at 55. L follows at x 230 + 200 - 80 = 350 and y 55 + 30 + 10 = 95, and centres c in
// its 80 x 60 at (350 + 30, 95 + 20).
TEST(PosterLayout, NestedGroupsFlowAtTheirSlots) {
  const QList<ReferralPosterElement> out = threeLevels().resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "a"), QPointF(110, 50));
  EXPECT_EQ(positionOf(out, "b"), QPointF(380, 55));
  EXPECT_EQ(positionOf(out, "c"), QPointF(380, 115));
}

TEST(PosterLayout, NestedGroupWithNothingShownTakesNoSlot) {
  ReferralPosterDesign d = threeLevels();
  // Without b, L moves up to the start of M at y 55, and c sits 20 below that.
  d.elements[1].visible = false;  // b: M still shows c through L
  QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "c"), QPointF(230 + 120 + 30, 50 + 5 + 20));

  // Zero opacity hides an element just as visible = false does. L is then empty and so is M, whose
  // slot goes to the next child, while c keeps its own position.
  d.elements[2].opacity = 0;  // c as well: M has nothing to show
  d.elements.append(box("after", 10, 10));
  d.layoutGroups[2].children.append(child("after"));
  out = d.resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "after"), QPointF(100 + 10 + 100 + 20, 50));
  EXPECT_EQ(positionOf(out, "c"), QPointF(3, 3));
}

TEST(PosterLayout, NestedGroupSlotIsItsDeclaredSize) {
  ReferralPosterDesign d;
  d.elements = {box("tiny", 10, 10), box("after", 10, 10)};
  // The outer row reserves the declared 250 for inner, not the 10 its content needs. Inside, tiny
  // is centred in the declared height: (100 - 10) / 2 = 45.
  d.layoutGroups = {group("outer", "row", QRectF(0, 0, 1000, 400), {child("inner", "group"), child("after")}),
                    group("inner", "row", QRectF(0, 0, 250, 100), {child("tiny")})};
  d.layoutGroups[0].alignItems = QStringLiteral("start");
  d.layoutGroups[1].justifyContent = QStringLiteral("start");
  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  EXPECT_EQ(positionOf(out, "tiny"), QPointF(0, 45));
  EXPECT_EQ(positionOf(out, "after"), QPointF(250, 0));
}

TEST(PosterLayout, GroupsInACycleAreNotFlowedFromInsideThemselves) {
  ReferralPosterDesign d;
  d.elements = {box("a", 10, 10, 7, 7), box("b", 10, 10, 8, 8), box("s", 10, 10, 9, 9)};
  // Flowing begins at groups that no group names as a child; here there is no such starting point.
  d.layoutGroups = {group("p", "row", QRectF(100, 100, 100, 100), {child("a"), child("q", "group")}),
                    group("q", "row", QRectF(300, 300, 100, 100), {child("b"), child("p", "group")}),
                    group("self", "row", QRectF(500, 500, 100, 100), {child("self", "group"), child("s")})};
  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  // p and q only name each other: both are nested, so neither is flowed.
  EXPECT_EQ(positionOf(out, "a"), QPointF(7, 7));
  EXPECT_EQ(positionOf(out, "b"), QPointF(8, 8));
  // self names itself: it is nested too, and never flowed.
  EXPECT_EQ(positionOf(out, "s"), QPointF(9, 9));
}

TEST(PosterLayout, ElementPlacedTwiceEndsAtTheLastPlacement) {
  ReferralPosterDesign d;
  d.elements = {box("a", 10, 10)};
  // Both groups are top-level and flow in list order, each writing the position of a, so 200
  // replaces 100.
  d.layoutGroups = {group("first", "row", QRectF(100, 0, 50, 10), {child("a")}),
                    group("second", "row", QRectF(200, 0, 50, 10), {child("a")})};
  EXPECT_EQ(positionOf(d.resolvedElements(withoutOffer()), "a"), QPointF(200, 0));
}

TEST(PosterLayout, ElementSharingTheBuiltInQrIdStaysItself) {
  // A text named "qr-code" in a design without a QR element: the built-in QR code is appended
  // with the same id, and the group's child names the later one.
  const ReferralPosterDesign d = ReferralPosterDesign::fromJson(Json::parse(
      R"({"elements": [{"id": "qr-code", "type": "text", "x": 5, "y": 6}],
          "layoutGroups": [{"id": "g", "x": 40, "y": 30, "width": 1000, "height": 1000,
                            "alignItems": "start", "children": [{"id": "qr-code"}]}]})"));
  // positionOf() would find the text for this id, hence the checks by index. The text has to stay
  // at (5, 6), so placing goes by element and not by id.
  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].type, "text");
  EXPECT_EQ(QPointF(out[0].x, out[0].y), QPointF(5, 6));
  EXPECT_EQ(out[1].type, "qr");
  EXPECT_EQ(QPointF(out[1].x, out[1].y), QPointF(40, 30));
}

// ---- the flow budget -----------------------------------------------------------------------------------

TEST(PosterLayout, SpentBudgetStopsNestedFlows) {
  // The second argument limits how many groups are flowed, counted from the outermost. T uses up a
  // budget of 1, so M is not entered. With 2, M places b, but nothing is left for L and c.
  const ReferralPosterDesign d = threeLevels();
  QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer(), 1);
  EXPECT_EQ(positionOf(out, "a"), QPointF(110, 50));  // the top level is always flowed
  EXPECT_EQ(positionOf(out, "b"), QPointF(2, 2));
  EXPECT_EQ(positionOf(out, "c"), QPointF(3, 3));

  out = d.resolvedElements(withoutOffer(), 2);
  EXPECT_EQ(positionOf(out, "b"), QPointF(380, 55));
  EXPECT_EQ(positionOf(out, "c"), QPointF(3, 3));
}

TEST(PosterLayout, TwelveGroupsNamingOneAnotherResolve) {
  // One top-level group names eleven groups that all name one another: flowing every path
  // would take about 10^8 flows.
  ReferralPosterDesign d;
  ReferralPosterLayoutGroup top = group("top", "row", QRectF(0, 0, 1080, 200), {});
  for (int i = 1; i <= 11; ++i) {
    const QByteArray id = "g" + QByteArray::number(i);
    const QByteArray element = "e" + QByteArray::number(i);
    // (1000, 1000) marks an element as not yet placed; the loop at the end looks for it.
    d.elements.append(box(element.constData(), 40, 40, 1000, 1000));
    ReferralPosterLayoutGroup g = group(id.constData(), i % 2 ? "row" : "column", QRectF(0, 0, 90, 90),
                                        {child(element.constData())});
    // Each group names its own element first and then the ten other groups, so g3 holds e3, g1, g2
    // and g4 to g11. Nested paths therefore end only at a group they already contain or at the
    // spent budget.
    for (int j = 1; j <= 11; ++j) {
      if (j != i) g.children.append(child(("g" + QByteArray::number(j)).constData(), "group"));
    }
    d.layoutGroups.append(g);
    top.children.append(child(id.constData(), "group"));
  }
  d.layoutGroups.append(top);
  ASSERT_EQ(d.layoutGroups.size(), 12);

  const QList<ReferralPosterElement> out = d.resolvedElements(withoutOffer());
  ASSERT_EQ(out.size(), 11);
  // Which path places an element last depends on the budget, so the test asks only that each one
  // was placed.
  for (const ReferralPosterElement& e : out) {
    EXPECT_NE(QPointF(e.x, e.y), QPointF(1000, 1000)) << e.id.toStdString() << " was never placed";
  }
  // Within the budget the same design gives the same answer every time.
  EXPECT_EQ(d.resolvedElements(withoutOffer()), out);
}

}  // namespace
}  // namespace vorlix
