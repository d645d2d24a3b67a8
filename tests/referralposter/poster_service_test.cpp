// The poster service and asset loading against the stand-in platform.
#include <gtest/gtest.h>

#include <QFile>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "tests/referralposter/poster_fixture.h"
#include "tests/support/standin/image_routes.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInPosterAsset;
using test::StandInPosterDesignReply;
using test::StandInReply;

constexpr char kDesignPath[] = "/api/marketing/poster-design";
constexpr char kBadge[] = "/api/marketing/poster-assets/badge.png";

class PosterServiceTest : public test::PosterServiceFixture {
 protected:
  ReferralPosterDesign published() { return test::await(service->loadPublishedDesign()); }

  // Awaiting passes a failed load on as an exception, while std::nullopt means that the reference
  // yielded nothing to load.
  std::optional<QByteArray> bytesOf(const char* reference) {
    return test::await(service->loadAssetBytes(QString::fromUtf8(reference)));
  }

  // Files are keyed by the bare name, the part after /api/marketing/poster-assets/. The default
  // content type says nothing about the image format, so a test that keeps it depends on the
  // bytes.
  void serve(const char* name, QByteArray bytes, QByteArray contentType = "application/octet-stream") {
    poster().assets[QString::fromLatin1(name)] = StandInPosterAsset{std::move(bytes), std::move(contentType)};
  }

  // A design of only these element documents (and the built-in QR code when none is one).
  static ReferralPosterDesign designOf(const char* elements) {
    // The argument is the text of a whole JSON array, brackets included. Wrapped into a document,
    // it goes through the same reader as a published design.
    return ReferralPosterDesign::fromJson(Json::parse(std::string(R"({"elements": )") + elements + "}"));
  }
};

// A resource that cannot be opened gives an empty array, so the caller checks for "<svg" before
// comparing.
QByteArray packagedLogo() {
  QFile logo(QStringLiteral(":/assets/brand/logo.svg"));
  return logo.open(QIODevice::ReadOnly) ? logo.readAll() : QByteArray();
}

// ---- the published design --------------------------------------------------------------------------

TEST_F(PosterServiceTest, PublishedDesignIsRead) {
  const ReferralPosterDesign design = published();
  // Fatal on a mismatch, because the next line dereferences the recorded request.
  ASSERT_EQ(requestsTo(QString::fromLatin1(kDesignPath)), 1);
  EXPECT_TRUE(platform.server().lastRequest("GET", QString::fromLatin1(kDesignPath))->bearerToken().size() > 0);
  EXPECT_EQ(design, ReferralPosterDesign::fromJson(poster().design));
  ASSERT_EQ(design.layoutGroups.size(), 1);
  EXPECT_EQ(design.layoutGroups[0].direction, "column");
  EXPECT_EQ(design.background.gradientFrom, "#1e1b4b");
  EXPECT_NE(design, defaultReferralPosterDesign());
}

TEST_F(PosterServiceTest, AnyOtherReplyGivesTheDefaultDesign) {
  // Covers a failed status, documents of the wrong shape, a body that cannot be parsed and a
  // broken connection. Each must end in the default design instead of an exception, so a caller
  // still has something to paint. The lambdas only run in the loop below, each just before its own
  // load.
  const std::vector<std::pair<const char*, std::function<void()>>> replies = {
      {"server error", [&] { poster().designReply = StandInPosterDesignReply::serverError; }},
      {"no design", [&] { poster().designReply = StandInPosterDesignReply::withoutDesign; }},
      {"design list", [&] { poster().designReply = StandInPosterDesignReply::designList; }},
      {"design text",
       [&] { platform.server().reply("GET", QString::fromLatin1(kDesignPath), StandInReply::json({{"design", "x"}})); }},
      {"reply list",
       [&] { platform.server().reply("GET", QString::fromLatin1(kDesignPath), StandInReply::json(StandInJson::array())); }},
      {"no body", [&] { platform.server().reply("GET", QString::fromLatin1(kDesignPath), StandInReply::empty(200)); }},
      {"not JSON",
       [&] { platform.server().reply("GET", QString::fromLatin1(kDesignPath), StandInReply::text("<html>", 200)); }},
      {"dropped", [&] { platform.server().reply("GET", QString::fromLatin1(kDesignPath), StandInReply::json(StandInJson::object()).hangUp()); }},
  };
  for (const auto& [name, arrange] : replies) {
    arrange();
    EXPECT_EQ(published(), defaultReferralPosterDesign()) << name;
  }
}

// ---- asset bytes -------------------------------------------------------------------------------------

TEST_F(PosterServiceTest, BrandIconIsThePackagedLogoWithoutARequest) {
  // The packaged resource answers this reference by itself, and an empty reference gives
  // std::nullopt instead of an error. The empty log shows that neither reached the server.
  const QByteArray logo = packagedLogo();
  ASSERT_TRUE(logo.contains("<svg"));
  EXPECT_EQ(bytesOf("/brand/icon.svg"), logo);
  EXPECT_EQ(bytesOf(""), std::nullopt);
  EXPECT_TRUE(platform.server().requests().empty());
}

// Three outcomes are kept apart: bytes, possibly none, when there is a data part; std::nullopt
// when the comma is missing; FormatException when the part after it cannot be decoded. The scheme
// and the base64 marker match in either letter case.
TEST_F(PosterServiceTest, DataUrisAreDecodedWithoutARequest) {
  EXPECT_EQ(bytesOf("data:image/png;base64,iVBORw0KGgo="), QByteArray("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytesOf("data:image/png;BASE64,aGk"), QByteArray("hi"));  // padding may be left out
  EXPECT_EQ(bytesOf("DATA:image/png;base64,aGk="), QByteArray("hi"));
  // Percent escapes are undone before the base64 step, so %3D becomes the padding "=".
  EXPECT_EQ(bytesOf("data:image/png;base64,aGk%3D"), QByteArray("hi"));
  EXPECT_EQ(bytesOf("data:image/svg+xml;utf8,%3Csvg%20a='1'%3E"), QByteArray("<svg a='1'>"));
  EXPECT_EQ(bytesOf("data:image/svg+xml;utf8,"), QByteArray());
  EXPECT_EQ(bytesOf("data:image/png;base64"), std::nullopt);  // no data part
  // "@" is outside the base64 alphabet; in the next two, %3 is cut short and %zz is not
  // hexadecimal.
  EXPECT_THROW(bytesOf("data:image/png;base64,@@@"), FormatException);
  EXPECT_THROW(bytesOf("data:image/svg+xml;utf8,%3"), FormatException);
  EXPECT_THROW(bytesOf("data:image/svg+xml;utf8,%zz"), FormatException);
  EXPECT_TRUE(platform.server().requests().empty());
}

TEST_F(PosterServiceTest, PathsAreFetchedFromThePlatform) {
  EXPECT_EQ(bytesOf(kBadge), poster().assets.at(QStringLiteral("badge.png")).bytes);
  const test::StandInRequest* sent = platform.server().lastRequest("GET", QString::fromLatin1(kBadge));
  ASSERT_NE(sent, nullptr);
  EXPECT_FALSE(sent->bearerToken().isEmpty());

  // A refused request comes out as an exception with its status, not as std::nullopt, so a caller
  // can tell a 404 from a reference without data.
  try {
    bytesOf("/api/marketing/poster-assets/missing.png");
    ADD_FAILURE() << "no failure";
  } catch (const ApiRequestException& error) {
    EXPECT_EQ(error.statusCode(), 404);
  }
}

TEST_F(PosterServiceTest, ProtocolRelativeReferenceStaysOnTheApiOrigin) {
  // Accepted by the design reader (it begins with "/"), it is a path below the API base.
  EXPECT_EQ(designOf(R"([{"id": "logo", "assetUrl": "//elsewhere.test/x.png"}])").elements[0].assetUrl,
            "//elsewhere.test/x.png");
  // The load fails, but what matters is the log: the request arrived at the API base, with the
  // reference's host turned into the first path segment and one of the two slashes gone.
  EXPECT_THROW(bytesOf("//elsewhere.test/x.png"), ApiRequestException);
  ASSERT_EQ(platform.server().requests().size(), 1u);
  EXPECT_EQ(platform.server().requests()[0].path, "/elsewhere.test/x.png");
}

// ---- loading a design's assets -------------------------------------------------------------------------

TEST_F(PosterServiceTest, DefaultDesignLoadsOnlyThePackagedLogo) {
  // Not const, because disposePosterAssets() works on the map itself. It disposes the images but
  // keeps the keys, so at() still finds the logo afterwards.
  PosterAssetMap assets = loadAssets(defaultReferralPosterDesign());
  EXPECT_TRUE(platform.server().requests().empty());
  ASSERT_EQ(assets.size(), 1u);
  const std::optional<PosterAsset>& logo = assets.at(QStringLiteral("/brand/icon.svg"));
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->kind(), PosterAsset::Kind::vector);
  EXPECT_EQ(logo->size(), QSizeF(256, 256));
  disposePosterAssets(assets);
  EXPECT_TRUE(assets.at(QStringLiteral("/brand/icon.svg"))->isDisposed());
}

TEST_F(PosterServiceTest, SharedReferenceIsLoadedOnceEvenForHiddenElements) {
  // The map is keyed by reference, so "one" and "two" share one request and one entry. The QR
  // element has its icon off and adds no reference of its own.
  const ReferralPosterDesign design = designOf(R"([
      {"id": "one", "type": "image", "assetUrl": "/api/marketing/poster-assets/badge.png"},
      {"id": "two", "type": "image", "visible": false, "assetUrl": "/api/marketing/poster-assets/badge.png"},
      {"id": "q", "type": "qr", "qr": {"iconEnabled": false}}])");
  const PosterAssetMap assets = loadAssets(design);
  EXPECT_EQ(requestsTo(QString::fromLatin1(kBadge)), 1);
  EXPECT_EQ(platform.server().requests().size(), 1u);
  ASSERT_EQ(assets.size(), 1u);
  const std::optional<PosterAsset>& badge = assets.at(QString::fromLatin1(kBadge));
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->kind(), PosterAsset::Kind::raster);
  EXPECT_EQ(badge->size(), QSizeF(96, 96));
}

TEST_F(PosterServiceTest, LoadsRunTogether) {
  serve("second.png", poster().assets.at(QStringLiteral("badge.png")).bytes, "image/png");
  // The pattern covers both names, and the delay keeps the first answer back long enough for an
  // overlap to show. A loader working one by one would have that answer before sending the second
  // request and could reuse the connection.
  platform.server().injectFault("GET", QStringLiteral("/api/marketing/poster-assets/{name}"),
                                test::StandInFault::delay(100));
  const PosterAssetMap assets = loadAssets(designOf(R"([
      {"id": "a", "type": "image", "assetUrl": "/api/marketing/poster-assets/badge.png"},
      {"id": "b", "type": "image", "assetUrl": "/api/marketing/poster-assets/second.png"}])"));
  ASSERT_EQ(platform.server().requests().size(), 2u);
  // The second request was sent while the first was still unanswered: a connection of its own.
  EXPECT_NE(platform.server().requests()[0].connectionId, platform.server().requests()[1].connectionId);
  EXPECT_TRUE(assets.at(QString::fromLatin1(kBadge)));
  EXPECT_TRUE(assets.at(QStringLiteral("/api/marketing/poster-assets/second.png")));
}

TEST_F(PosterServiceTest, FailedLoadsLeaveOnlyTheirReferencesMissing) {
  serve("empty.png", QByteArray(), "image/png");
  serve("broken.png", test::brokenStandInImage(), "image/png");
  // The failures come from different stages: fetching missing.png, an empty body, decoding
  // broken.png, the data URI itself and rendering the SVG. None of them may stop badge.png or mark
  // from loading.
  const ReferralPosterDesign design = ReferralPosterDesign::fromJson(Json::parse(R"({
      "background": {"imageUrl": "/api/marketing/poster-assets/missing.png"},
      "elements": [
        {"id": "a", "type": "image", "assetUrl": "/api/marketing/poster-assets/badge.png"},
        {"id": "b", "type": "image", "assetUrl": "/api/marketing/poster-assets/empty.png"},
        {"id": "c", "type": "image", "assetUrl": "/api/marketing/poster-assets/broken.png"},
        {"id": "d", "type": "image", "assetUrl": "data:image/png;base64,@@@"},
        {"id": "e", "type": "image", "assetUrl": "/api/marketing/poster-assets/mark"},
        {"id": "q", "type": "qr", "qr": {"iconSource": "custom", "iconUrl": "data:image/svg+xml;utf8,%3Csvg%3E"}}]})"));
  const PosterAssetMap assets = loadAssets(design);
  // A failed reference keeps its key with an empty optional, so there is an entry for the
  // background, the five images and the QR icon.
  ASSERT_EQ(assets.size(), 7u);
  EXPECT_FALSE(assets.at(QStringLiteral("/api/marketing/poster-assets/missing.png")));
  EXPECT_FALSE(assets.at(QStringLiteral("/api/marketing/poster-assets/empty.png")));
  EXPECT_FALSE(assets.at(QStringLiteral("/api/marketing/poster-assets/broken.png")));
  EXPECT_FALSE(assets.at(QStringLiteral("data:image/png;base64,@@@")));
  EXPECT_FALSE(assets.at(QStringLiteral("data:image/svg+xml;utf8,%3Csvg%3E")));  // the renderer refuses it
  ASSERT_TRUE(assets.at(QString::fromLatin1(kBadge)));
  const std::optional<PosterAsset>& mark = assets.at(QStringLiteral("/api/marketing/poster-assets/mark"));
  ASSERT_TRUE(mark);  // SVG under a name without ".svg"
  EXPECT_EQ(mark->kind(), PosterAsset::Kind::vector);
  EXPECT_EQ(mark->size(), QSizeF(120, 80));
}

TEST_F(PosterServiceTest, SvgIsSniffedInTheFirst200BytesOnly) {
  const QByteArray svg = test::solidStandInSvg(QSize(30, 20), Qt::red);
  // The fixed text around the filler is 21 + 4 + 3 = 28 bytes, so at - 28 filler bytes put "<svg"
  // exactly at that offset: 122 of them for 150, 272 for 300. A value below 28 would make the
  // count negative.
  const auto paddedTo = [&svg](int at) { return "<?xml version=\"1.0\"?><!--" + QByteArray(at - 28, 'x') + "-->" + svg; };
  ASSERT_EQ(paddedTo(150).indexOf("<svg"), 150);
  // Neither the .bin name nor the default content type points to SVG, so the bytes decide. Offset
  // 150 lies within the first 200 and 300 does not, so the late file is not recognised, although
  // the same drawing follows.
  serve("early.bin", paddedTo(150));
  serve("late.bin", paddedTo(300));
  const PosterAssetMap assets = loadAssets(designOf(R"([
      {"id": "a", "type": "image", "assetUrl": "/api/marketing/poster-assets/early.bin"},
      {"id": "b", "type": "image", "assetUrl": "/api/marketing/poster-assets/late.bin"}])"));
  const std::optional<PosterAsset>& early = assets.at(QStringLiteral("/api/marketing/poster-assets/early.bin"));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind(), PosterAsset::Kind::vector);
  EXPECT_FALSE(assets.at(QStringLiteral("/api/marketing/poster-assets/late.bin")));
}

}  // namespace
}  // namespace vorlix
