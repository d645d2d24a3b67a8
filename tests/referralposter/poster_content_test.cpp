// The texts put into poster elements, the short referral link and which elements show.
#include <gtest/gtest.h>

#include "app/features/referral/referral_poster_models.h"

namespace vorlix {
namespace {

// Checks what text an element shows, how a referral link is shortened for reading and whether an
// element shows at all. Each question has its own table, run against the model functions alone
// with no server or painting. The text cases fill placeholders from this sample copy, whose fields
// all differ, so a value taken from the wrong field is noticed. The visibility cases build a copy
// that holds just an offer value.
ReferralPosterCopy sampleCopy() {
  ReferralPosterCopy copy;
  copy.eyebrow = QStringLiteral("Invite friends");
  copy.headline = QStringLiteral("H");
  copy.offerLabel = QStringLiteral("Your friend gets");
  copy.offerValue = QStringLiteral("20% off");
  copy.description = QStringLiteral("D");
  copy.callToAction = QStringLiteral("Scan to join");
  copy.scanHint = QStringLiteral("Point your camera");
  return copy;
}

struct ContentCase {
  const char* name;
  const char* zh;  // null: no Chinese text
  const char* en;  // null: no English text
  const char* language;
  const char* expected;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class ResolvedContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ResolvedContentTest, FillsOnlyTheNinePlaceholders) {
  const ContentCase& c = GetParam();
  ReferralPosterElement e = ReferralPosterElement::fallback(0);
  // The fallback element brings its own Chinese and English texts, which would otherwise answer
  // for a language the case leaves out.
  e.content.clear();
  // Null leaves the language missing, whereas "" inserts an empty text. The two differ: a missing
  // language falls back to English, an empty one stays empty.
  if (c.zh) e.content.insert(QStringLiteral("zh"), QString::fromUtf8(c.zh));
  if (c.en) e.content.insert(QStringLiteral("en"), QString::fromUtf8(c.en));
  EXPECT_EQ(e.resolvedContent(sampleCopy(), QString::fromLatin1(c.language),
                              QStringLiteral("http://u@x.test:81/r/a?b=1#c")),
            QString::fromUtf8(c.expected));
}

// Names must match exactly, without blanks and in the same case. In "{{{headline}}}" the inner
// pair is replaced and one brace is left on each side, giving {H}. "{{{{headline}}}}" turns into
// {{H}}, which is final because filled text is not scanned again. French falls back to English,
// and to nothing when there is just Chinese.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvedContentTest,
    ::testing::Values(
        ContentCase{"ExactNamesOnly", nullptr, "{{headline}} {{ headline }} {{Headline}}", "en",
                    "H {{ headline }} {{Headline}}"},
        ContentCase{"Url", nullptr, "{{url}}", "en", "x.test/r/a?b=1"},
        ContentCase{"BrandName", nullptr, "{{brandName}}!", "en", "Vorlix!"},
        ContentCase{"Offer", nullptr, "{{offerLabel}}\n{{offerValue}}", "en", "Your friend gets\n20% off"},
        ContentCase{"AllCopy", nullptr, "{{eyebrow}}|{{description}}|{{callToAction}}|{{scanHint}}", "en",
                    "Invite friends|D|Scan to join|Point your camera"},
        ContentCase{"ExtraBraces", nullptr, "{{{headline}}}", "en", "{H}"},
        ContentCase{"UnknownName", nullptr, "{{offer}} {{}} {{headline", "en", "{{offer}} {{}} {{headline"},
        ContentCase{"FilledTextIsNotScannedAgain", nullptr, "{{{{headline}}}}", "en", "{{H}}"},
        ContentCase{"Language", "标题 {{headline}}", "Title", "zh", "标题 H"},
        ContentCase{"EnglishForAnotherLanguage", "标题", "Title", "fr", "Title"},
        ContentCase{"EmptyTextOfTheLanguageStays", "", "Title", "zh", ""},
        ContentCase{"NothingToShow", "标题", nullptr, "fr", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlCase {
  const char* url;
  const char* expected;
};

class ReadableUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ReadableUrlTest, KeepsHostPathAndQuery) {
  EXPECT_EQ(readableReferralPosterUrl(QString::fromUtf8(GetParam().url)), QString::fromUtf8(GetParam().expected));
}

// Scheme, user, port and fragment go, while host, path and query stay. An empty query still keeps
// its question mark, as in "vorlix.example/?". Text without a host comes back unchanged. The rows
// have no names, so GoogleTest numbers them.
INSTANTIATE_TEST_SUITE_P(Table, ReadableUrlTest,
                         ::testing::Values(UrlCase{"http://u@x.test:81/r/a?b=1#c", "x.test/r/a?b=1"},
                                           UrlCase{"https://vorlix.example/r/ABC123", "vorlix.example/r/ABC123"},
                                           UrlCase{"https://vorlix.example", "vorlix.example"},
                                           UrlCase{"https://vorlix.example/?", "vorlix.example/?"},
                                           UrlCase{"/r/ABC123", "/r/ABC123"},
                                           UrlCase{"not a link", "not a link"},
                                           UrlCase{"", ""}));

struct DisplayCase {
  const char* name;
  bool visible;
  double opacity;
  const char* condition;
  const char* offerValue;
  bool displayed;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class IsDisplayedTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(IsDisplayedTest, FollowsVisibilityOpacityAndOffer) {
  const DisplayCase& c = GetParam();
  // Visibility, opacity and condition are overwritten below, so the fallback's own values for them
  // play no part.
  ReferralPosterElement e = ReferralPosterElement::fallback(0);
  e.visible = c.visible;
  e.opacity = c.opacity;
  e.visibilityCondition = QString::fromLatin1(c.condition);
  ReferralPosterCopy copy;
  // Read as UTF-8 because one row holds U+3000 and U+FEFF, which take several bytes each.
  copy.offerValue = QString::fromUtf8(c.offerValue);
  EXPECT_EQ(e.isDisplayed(copy), c.displayed);
}

// The visible flag, an opacity above 0 and the condition must all hold; 0.01 is enough to count as
// shown. An offer of blanks counts as no offer, for hasOffer and noOffer alike. U+FEFF is not a
// space to QChar::isSpace, so QString::trimmed alone would not empty that row's value.
INSTANTIATE_TEST_SUITE_P(
    Table, IsDisplayedTest,
    ::testing::Values(DisplayCase{"Always", true, 1, "always", "", true},
                      DisplayCase{"Hidden", false, 1, "always", "10%", false},
                      DisplayCase{"Transparent", true, 0, "always", "10%", false},
                      DisplayCase{"FaintButShown", true, 0.01, "always", "", true},
                      DisplayCase{"WithOffer", true, 1, "hasOffer", "10%", true},
                      DisplayCase{"OfferOfBlanks", true, 1, "hasOffer", "  ", false},
                      DisplayCase{"OfferOfIdeographicSpace", true, 1, "hasOffer", "\u3000\ufeff", false},
                      DisplayCase{"NoOffer", true, 1, "noOffer", " ", true},
                      DisplayCase{"NoOfferButOffer", true, 1, "noOffer", "10%", false},
                      DisplayCase{"HiddenOffer", false, 1, "hasOffer", "10%", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix
