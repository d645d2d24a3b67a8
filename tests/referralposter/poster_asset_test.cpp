// Decoding poster images and drawing them into a box.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <thread>

#include "app/core/errors.h"
#include "app/features/referral/referral_poster_assets.h"
#include "tests/support/standin/image_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// Checks how image bytes become a PosterAsset, how that asset is painted into a box, and which
// image references a design asks for. One banded picture exists both as a bitmap and as SVG with
// the same geometry, so both kinds are held to the same pixels. Drawing tests pass an asset
// through drawn() and sample the canvas at points chosen to fall inside or outside the expected
// area. The reference table works on parsed designs alone and decodes nothing.
const QColor kRed(0xff, 0, 0);
const QColor kGreen(0, 0xff, 0);
const QColor kBlue(0, 0, 0xff);

// 200 x 100: a red band (x 0..50), a green middle (50..150) and a blue band (150..200).
QImage bands() {
  // A new QImage holds arbitrary memory; the three bands together cover all 200 x 100 pixels, so
  // no fill is needed first.
  QImage image(200, 100, QImage::Format_ARGB32);
  QPainter p(&image);
  p.fillRect(0, 0, 50, 100, kRed);
  p.fillRect(50, 0, 100, 100, kGreen);
  p.fillRect(150, 0, 50, 100, kBlue);
  return image;
}

// The viewBox equals the size, so one SVG unit is one pixel and the bands lie where bands() puts
// them.
QByteArray bandsSvg() {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\" viewBox=\"0 0 200 100\">"
         "<rect x=\"0\" y=\"0\" width=\"50\" height=\"100\" fill=\"#ff0000\"/>"
         "<rect x=\"50\" y=\"0\" width=\"100\" height=\"100\" fill=\"#00ff00\"/>"
         "<rect x=\"150\" y=\"0\" width=\"50\" height=\"100\" fill=\"#0000ff\"/></svg>";
}

// Waits for the asynchronous decoder; a decoding failure comes out of here as an exception, which
// the EXPECT_THROW checks rely on.
PosterAsset decode(const QString& reference, const QByteArray& bytes) {
  return test::await(decodePosterAsset(reference, bytes));
}

// Draws the asset into the 100 x 100 box at (20, 20) of a transparent 140 x 140 canvas.
QImage drawn(const PosterAsset& asset, const char* fit) {
  QImage canvas(140, 140, QImage::Format_ARGB32_Premultiplied);
  // The alpha 0 checks depend on this fill, because an unfilled canvas could hold anything.
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  asset.draw(p, QRectF(20, 20, 100, 100), QString::fromLatin1(fit));
  return canvas;
}

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// ---- decoding ----------------------------------------------------------------------------------------

struct KindCase {
  const char* name;
  const char* reference;
  // Picks both the bytes fed to the decoder and the kind expected back.
  bool svg;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages; otherwise
// it would dump the struct's bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class DecodeKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(DecodeKindTest, SvgByReferenceOrContent) {
  const KindCase& c = GetParam();
  const QByteArray bytes = c.svg ? bandsSvg() : test::encodeStandInImage(bands(), "png");
  const PosterAsset asset = decode(QString::fromLatin1(c.reference), bytes);
  EXPECT_EQ(asset.kind(), c.svg ? PosterAsset::Kind::vector : PosterAsset::Kind::raster);
  EXPECT_EQ(asset.size(), QSizeF(200, 100));
}

// The bytes are passed separately from the reference, so the xx in a data URI is never decoded.
// SvgBytesUnderAnyName has neither a suffix nor a media type, which leaves the content to decide.
// The names end up in test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DecodeKindTest,
                         ::testing::Values(KindCase{"PngPath", "/a/b.png", false},
                                           KindCase{"SvgPath", "/a/LOGO.SVG", true},
                                           KindCase{"SvgDataUri", "data:image/SVG+XML;base64,xx", true},
                                           KindCase{"SvgBytesUnderAnyName", "/a/b", true},
                                           KindCase{"PngDataUri", "data:image/png;base64,xx", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PosterAssetDecode, BitmapsOfEveryAdmittedFormat) {
  const QImage image = test::solidStandInImage(QSize(12, 8), kBlue);
  for (const char* format : {"png", "jpg", "webp"}) {
    // The reference gives no hint of the format, so the bytes have to. The uneven 12 x 8 size
    // would show swapped sides.
    const PosterAsset asset = decode(QStringLiteral("/a"), test::encodeStandInImage(image, format));
    EXPECT_EQ(asset.kind(), PosterAsset::Kind::raster) << format;
    EXPECT_EQ(asset.size(), QSizeF(12, 8)) << format;
  }
}

TEST(PosterAssetDecode, AnimationShowsItsFirstFrame) {
  const PosterAsset gif = decode(QStringLiteral("/a.gif"), test::animatedStandInGif(QSize(10, 10), {kRed, kBlue}));
  const QImage image = drawn(gif, "contain");
  // (70, 70) is the middle of the box; blue here would mean that the second frame was drawn.
  EXPECT_EQ(at(image, 70, 70), kRed);
}

TEST(PosterAssetDecode, UndecodableBytesFail) {
  EXPECT_THROW(decode(QStringLiteral("/a.png"), test::brokenStandInImage()), FormatException);
  EXPECT_THROW(decode(QStringLiteral("/a.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"), FormatException);
  // The 300 blanks push the markup away from the start of the data, so under a .png name it is
  // taken for a bitmap and fails.
  EXPECT_THROW(decode(QStringLiteral("/a.png"), bandsSvg().prepend(QByteArray(300, ' '))), FormatException);
}

// ---- drawing -----------------------------------------------------------------------------------------

class PosterAssetDraw : public ::testing::TestWithParam<PosterAsset::Kind> {
 protected:
  PosterAsset asset() const {
    // The raster comes straight from the QImage without decoding, while the vector has to be
    // parsed from its SVG text.
    return GetParam() == PosterAsset::Kind::raster ? PosterAsset::raster(bands()) : decode(QStringLiteral("/b.svg"), bandsSvg());
  }
};

TEST_P(PosterAssetDraw, ContainShowsTheWholeAssetCentred) {
  // Contain takes the smaller of 100/200 and 100/100, so the picture is halved and 50 rows of the
  // box stay empty, 25 above and 25 below.
  const QImage image = drawn(asset(), "contain");
  // 100 x 50 at (20, 45).
  EXPECT_EQ(at(image, 30, 70), kRed);
  // Halved, red spans x 20..45, green 45..95 and blue 95..120, so each sample sits well inside its
  // band.
  EXPECT_EQ(at(image, 70, 70), kGreen);
  EXPECT_EQ(at(image, 110, 70), kBlue);
  EXPECT_EQ(at(image, 70, 40).alpha(), 0);
  EXPECT_EQ(at(image, 70, 100).alpha(), 0);
}

TEST_P(PosterAssetDraw, CoverCropsToTheCentredPart) {
  for (const char* fit : {"cover"}) {
    // Cover takes the larger ratio, 1, so the 200 wide picture would span x -30..170 and has to be
    // cut to the box at 20..120.
    const QImage image = drawn(asset(), fit);
    // The asset's centre 100 x 100 (all green) fills the box, and nothing lands outside it.
    EXPECT_EQ(at(image, 22, 22), kGreen);
    EXPECT_EQ(at(image, 117, 117), kGreen);
    EXPECT_EQ(at(image, 70, 70), kGreen);
    // Without the clip, x 18 would show picture column 48, which is red, and x 122 column 152,
    // which is blue.
    EXPECT_EQ(at(image, 18, 70).alpha(), 0);
    EXPECT_EQ(at(image, 122, 70).alpha(), 0);
  }
}

TEST_P(PosterAssetDraw, DisposedAssetDrawsNothing) {
  PosterAsset a = asset();
  // After this the size is empty, and drawing must leave the canvas as it was instead of failing.
  a.dispose();
  EXPECT_TRUE(a.size().isEmpty());
  const QImage image = drawn(a, "cover");
  EXPECT_EQ(at(image, 70, 70).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PosterAssetDraw,
                         ::testing::Values(PosterAsset::Kind::raster, PosterAsset::Kind::vector),
                         [](const auto& info) {
                           return std::string(info.param == PosterAsset::Kind::raster ? "Raster" : "Vector");
                         });

TEST(PosterAssetDraw, DecodedAssetDrawsOnAnotherThread) {
  const PosterAsset vector = decode(QStringLiteral("/b.svg"), bandsSvg());
  QImage image;
  // The painter thread writes image through the reference, so the join has to come before image is
  // read or goes out of scope.
  std::thread painter([&] { image = drawn(vector, "contain"); });
  painter.join();
  EXPECT_EQ(at(image, 70, 70), kGreen);
}

// ---- which references a design draws -------------------------------------------------------------------

struct ReferencesCase {
  const char* name;
  const char* design;
  const char* expected;  // joined by blanks
};

void PrintTo(const ReferencesCase& c, std::ostream* os) { *os << c.name; }

class AssetReferencesTest : public ::testing::TestWithParam<ReferencesCase> {};

TEST_P(AssetReferencesTest, AreCollectedInOrderOnce) {
  const ReferralPosterDesign design = ReferralPosterDesign::fromJson(Json::parse(GetParam().design));
  EXPECT_EQ(posterAssetReferences(design).join(QLatin1Char(' ')), QString::fromLatin1(GetParam().expected));
}

// BackgroundFirst has no QR element, so the reader appends the default one and its icon comes
// last. In LogoOfTextStillBrandsTheQr the logo is a text, yet its assetUrl still serves as the QR
// icon. A custom icon without a URL, a disabled icon and an empty assetUrl add no entry.
INSTANTIATE_TEST_SUITE_P(
    Table, AssetReferencesTest,
    ::testing::Values(
        ReferencesCase{"DefaultDesign", "{}", "/brand/icon.svg"},
        ReferencesCase{"BackgroundFirst",
                       R"({"background": {"imageUrl": "/bg.png"},
                           "elements": [{"id": "i", "type": "image", "role": "custom", "assetUrl": "/i.png"}]})",
                       "/bg.png /i.png /brand/icon.svg"},
        ReferencesCase{"LogoOfTextStillBrandsTheQr",
                       R"({"elements": [{"id": "t", "type": "text", "role": "logo", "assetUrl": "/mine.svg"},
                                        {"id": "q", "type": "qr"}]})",
                       "/mine.svg"},
        ReferencesCase{"CustomIcon",
                       R"({"elements": [{"id": "q", "type": "qr", "qr": {"iconSource": "custom", "iconUrl": "/c.png"}},
                                        {"id": "r", "type": "qr", "role": "custom", "qr": {"iconSource": "custom"}}]})",
                       "/c.png"},
        ReferencesCase{"IconOff", R"({"elements": [{"id": "q", "type": "qr", "qr": {"iconEnabled": false}}]})", ""},
        ReferencesCase{"ImageWithoutAsset",
                       R"({"elements": [{"id": "i", "type": "image", "role": "custom", "assetUrl": ""},
                                        {"id": "q", "type": "qr", "qr": {"iconEnabled": false}}]})",
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix
