#include "app/core/cache/image_disk_cache_key.h"

#include "app/core/crypto.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

struct IdentityCase {
  const char* name;
  const char* url;
  const char* identity;
};

class ImageIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(ImageIdentityTest, NormalisesTheUrl) {
  EXPECT_EQ(imageIdentity(QString::fromUtf8(GetParam().url)), QString::fromUtf8(GetParam().identity));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageIdentityTest,
    ::testing::Values(
        IdentityCase{"QueryOrdered", "https://cdn.example.com/a/cat.png?b=2&a=1", "https://cdn.example.com/a/cat?a=1&b=2"},
        IdentityCase{"NoQueryStillEndsInQuestionMark", "https://cdn.example.com/x.jpg", "https://cdn.example.com/x?"},
        IdentityCase{"OnlySessionLeftStillEndsInQuestionMark", "https://h.example/p?session=1", "https://h.example/p?"},
        IdentityCase{"RepeatedValuesSorted", "https://h.example/p?v=2&v=1", "https://h.example/p?v=1&v=2"},
        IdentityCase{"NamesInCodeUnitOrder", "https://h.example/p?a=1&B=2&_=3", "https://h.example/p?B=2&_=3&a=1"},
        IdentityCase{"SessionIdKept", "https://h.example/p?session_id=9&a=1", "https://h.example/p?a=1&session_id=9"},
        IdentityCase{"SessionDroppedInAnyCase", "https://h.example/p?SeSsIoN=abc&a=1&session=x", "https://h.example/p?a=1"},
        IdentityCase{"FragmentDropped", "https://h.example/p?a=1#top", "https://h.example/p?a=1"},
        IdentityCase{"EmptyValueAsNameAlone", "https://h.example/p?flag=&a=1", "https://h.example/p?a=1&flag"},
        IdentityCase{"SpacesAlike", "https://h.example/p?q=a%20b", "https://h.example/p?q=a+b"},
        IdentityCase{"PlusIsASpace", "https://h.example/p?q=a+b", "https://h.example/p?q=a+b"},
        IdentityCase{"ReservedEscaped", "https://h.example/p?q=%26%3D%2F", "https://h.example/p?q=%26%3D%2F"},
        IdentityCase{"SchemeAndHostLowerCased", "HTTPS://CDN.Example.COM/Cat.PNG", "https://cdn.example.com/Cat?"},
        IdentityCase{"DefaultPortDropped", "https://h.example:443/p", "https://h.example/p?"},
        IdentityCase{"OtherPortKept", "http://127.0.0.1:8080/p.webp", "http://127.0.0.1:8080/p?"},
        IdentityCase{"Trimmed", "  https://h.example/p.gif \n", "https://h.example/p?"},
        IdentityCase{"DotInFolderKept", "https://h.example/v1.2/file", "https://h.example/v1.2/file?"},
        IdentityCase{"ExtensionOnlyAfterLastSlash", "https://h.example/pic.png/raw", "https://h.example/pic.png/raw?"},
        IdentityCase{"OtherExtensionKept", "https://h.example/doc.pdf", "https://h.example/doc.pdf?"},
        IdentityCase{"TrailingDotKept", "https://h.example/cat.", "https://h.example/cat.?"},
        IdentityCase{"EveryImageExtension", "https://h.example/a.AVIF", "https://h.example/a?"},
        IdentityCase{"UnparsableCutAtFragmentThenQuery", "http://[bad/cat.png?x=1#y", "http://[bad/cat"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageDiskCacheKeyTest, UrlsThatNameOnePictureShareOneKey) {
  const ImageDiskCacheKey base = ImageDiskCacheKey::fromUrl(QStringLiteral("https://cdn.example.com/a/cat.png?w=64&h=32"));
  for (const char* same : {"https://cdn.example.com/a/cat.webp?h=32&w=64",
                           "https://cdn.example.com/a/cat.png?h=32&Session=abc&w=64",
                           "https://cdn.example.com/a/cat?w=64&h=32#preview",
                           "https://CDN.example.com/a/cat.PNG?SESSION=1&w=64&h=32"}) {
    const ImageDiskCacheKey key = ImageDiskCacheKey::fromUrl(QString::fromUtf8(same));
    EXPECT_EQ(key, base) << same;
    EXPECT_EQ(key.digest(), base.digest()) << same;
    EXPECT_EQ(qHash(key), qHash(base)) << same;
  }
  for (const char* other : {"https://cdn.example.com/a/cat.png?w=64&h=32&session_id=1",
                            "https://cdn.example.com/a/cat.png?w=64&h=33",
                            "https://cdn.example.com/b/cat.png?w=64&h=32",
                            "https://cdn.example.com/a/cat.pdf?w=64&h=32"}) {
    EXPECT_NE(ImageDiskCacheKey::fromUrl(QString::fromUtf8(other)), base) << other;
  }
}

TEST(ImageDiskCacheKeyTest, DigestIsTheSha256OfTheIdentity) {
  const ImageDiskCacheKey key = ImageDiskCacheKey::fromUrl(QStringLiteral("https://h.example/p.png?b=1&a=2"));
  EXPECT_EQ(key.identity(), QStringLiteral("https://h.example/p?a=2&b=1"));
  EXPECT_EQ(key.digest(), sha256Hex(QStringLiteral("https://h.example/p?a=2&b=1").toUtf8()));
  EXPECT_EQ(key.digest().size(), 64);
  EXPECT_EQ(key.digest(), key.digest().toLower());
}

TEST(ImageDiskCacheKeyTest, StripsOnlyKnownImageExtensions) {
  EXPECT_EQ(stripImageExtension(QStringLiteral("a/b.JPEG")), QStringLiteral("a/b"));
  EXPECT_EQ(stripImageExtension(QStringLiteral("a/b.heic")), QStringLiteral("a/b"));
  EXPECT_EQ(stripImageExtension(QStringLiteral("a.png/b")), QStringLiteral("a.png/b"));
  EXPECT_EQ(stripImageExtension(QStringLiteral("a/b.tar.gz")), QStringLiteral("a/b.tar.gz"));
  EXPECT_EQ(stripImageExtension(QStringLiteral("a/.png")), QStringLiteral("a/"));
  EXPECT_EQ(stripImageExtension(QString()), QString());
}

}  // namespace
}  // namespace vorlix
