/*
 * Checks how command-line arguments are decoded and when they count as a sign-in callback to be
 * forwarded. Raw bytes become strings first, with invalid UTF-8 read as empty, and the resulting
 * list is then matched against fixed prefixes.
 */
#include <gtest/gtest.h>

#include "host/host_arguments.h"

namespace vorlix {
namespace {

struct CallbackCase {
  QStringList arguments;
  bool forwarded;
};

class SignInCallbackArgumentTest : public ::testing::TestWithParam<CallbackCase> {};

// The whole list is judged, not each argument: a valid callback next to any other argument is not
// forwarded, whichever comes first.
TEST_P(SignInCallbackArgumentTest, OnlyOneArgumentWithAnExactPrefixIsForwarded) {
  EXPECT_EQ(isSignInCallbackArgument(GetParam().arguments), GetParam().forwarded)
      << GetParam().arguments.join(QLatin1Char('|')).toStdString();
}

// Prefixes are compared with case and without trimming.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInCallbackArgumentTest,
    ::testing::Values(
        CallbackCase{{"drevik://login-callback?code=x"}, true},
        CallbackCase{{"drevik://login-callback"}, true},
        CallbackCase{{"drevik-qa://login-callback"}, true},
        CallbackCase{{"drevik-dev://login-callback/extra/path#frag"}, true},
        CallbackCase{{"drevik://login-callbackish"}, true},  // anything may follow the prefix
        CallbackCase{{"DREVIK://login-callback"}, false},
        CallbackCase{{"Drevik://login-callback?code=x"}, false},
        CallbackCase{{" drevik://login-callback"}, false},
        CallbackCase{{"drevik://login-callbac"}, false},
        CallbackCase{{"drevik://"}, false},
        CallbackCase{{"drevik-prod://login-callback"}, false},
        CallbackCase{{"https://login-callback"}, false},
        CallbackCase{{""}, false},
        CallbackCase{{}, false},
        CallbackCase{{"drevik://login-callback?code=x", "--verbose"}, false},
        CallbackCase{{"--verbose", "drevik://login-callback?code=x"}, false}));

TEST(HostArgumentsTest, InvalidUtf8BecomesEmptyAndValidTextIsKeptByteForByte) {
  EXPECT_EQ(argumentFromUtf8(QByteArray("drevik://login-callback?\xff")), QString());
  EXPECT_EQ(argumentFromUtf8(QByteArray("\xed\xa0\x80")), QString());  // encoded surrogate
  EXPECT_EQ(argumentFromUtf8(QByteArray("caf\xc3")), QString());        // cut sequence
  // A leading byte order mark is kept as U+FEFF, although UTF-8 decoders often drop it.
  EXPECT_EQ(argumentFromUtf8(QByteArray("\xef\xbb\xbfx")), QString(QChar(0xfeff)) + "x");
  EXPECT_EQ(argumentFromUtf8(QByteArray("drevik://login-callback?state=\xe4\xbd\xa0#a")),
            QString::fromUtf8("drevik://login-callback?state=\xe4\xbd\xa0#a"));
}

TEST(HostArgumentsTest, ProcessArgumentsDropTheProgramAndKeepOrder) {
  // The arrays must be named variables, since argv points into their data.
  QByteArray program("vorlix"), first("a b"), second("\xff"), third("");
  char* argv[] = {program.data(), first.data(), second.data(), third.data()};
  // The invalid byte leaves an empty entry instead of being dropped, so later arguments keep their
  // positions: 4 - 1 = 3 entries.
  EXPECT_EQ(readProcessArguments(4, argv), (QStringList{"a b", "", ""}));
  // The count sets the limit, even though the array holds more.
  EXPECT_TRUE(readProcessArguments(1, argv).isEmpty());
}

}  // namespace
}  // namespace vorlix
