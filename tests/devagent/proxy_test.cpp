#include <gtest/gtest.h>

#include "app/features/ai_development/development_proxy.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

using Env = DevelopmentEnvironment;

// A system settings text in the form the settings tool prints.
const char kSystemSettings[] =
    "<dictionary> {\n"
    "  ExceptionsList : <array> {\n"
    "    0 : *.local\n"
    "    1 : 169.254/16\n"
    "    2 : localhost\n"
    "  }\n"
    "  ExcludeSimpleHostnames : 1\n"
    "  HTTPEnable : 1\n"
    "  HTTPPort : 3128\n"
    "  HTTPProxy : web.proxy.test\n"
    "  HTTPSEnable : 0\n"
    "  HTTPSPort : 3129\n"
    "  HTTPSProxy : secure.proxy.test\n"
    "  SOCKSEnable : 1\n"
    "  SOCKSPort : 1080\n"
    "  SOCKSProxy : socks.proxy.test\n"
    "}\n";

struct ProxyCase {
  const char* name;
  Env environment;
  QString system;
  Env expected;
};

class ProxyEnvironment : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyEnvironment, SelectsAndDerives) {
  const ProxyCase& c = GetParam();
  EXPECT_EQ(developmentProxyEnvironment(c.environment, c.system), c.expected);
}

const QString kNoProxy = "localhost,127.0.0.1,::1,.local,169.254/16";

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyEnvironment,
    testing::Values(
        ProxyCase{"nothingSetNothingGiven", {{"PATH", "/bin"}, {"HOME", "/h"}}, "", {}},
        ProxyCase{"upperHttpsAndLowerHttpAsSpelled",
                  {{"HTTPS_PROXY", "http://s:1"}, {"http_proxy", "http://h:1"}, {"FOO", "x"}},
                  kSystemSettings,
                  {{"HTTPS_PROXY", "http://s:1"}, {"http_proxy", "http://h:1"}}},
        ProxyCase{"blankAllProxyIsNotConfiguredButKept", {{"ALL_PROXY", "   "}}, "", {{"ALL_PROXY", "   "}}},
        ProxyCase{"configuredAllProxyStopsTheSystemLookup",
                  {{"all_proxy", "socks5h://a:1"}, {"No_Proxy", "x"}},
                  kSystemSettings,
                  {{"all_proxy", "socks5h://a:1"}, {"No_Proxy", "x"}}},
        ProxyCase{"mixedCaseSpellingKept", {{"Http_Proxy", "http://m:8"}}, "", {{"Http_Proxy", "http://m:8"}}},
        ProxyCase{"onlyHttpsWithoutSystemText", {{"https_proxy", "http://s:2"}}, "", {{"https_proxy", "http://s:2"}}},
        ProxyCase{"systemFillsHttpAndSocksFillsHttps",
                  {{"https_proxy", ""}},
                  kSystemSettings,
                  {{"https_proxy", "socks5h://socks.proxy.test:1080"},
                   {"HTTPS_PROXY", "socks5h://socks.proxy.test:1080"},
                   {"http_proxy", "http://web.proxy.test:3128"},
                   {"HTTP_PROXY", "http://web.proxy.test:3128"},
                   {"no_proxy", kNoProxy},
                   {"NO_PROXY", kNoProxy}}},
        ProxyCase{"configuredHttpIsSkippedAndNoProxyOfTheUserWins",
                  {{"http_proxy", "http://mine:1"}, {"NO_PROXY", "corp"}},
                  kSystemSettings,
                  {{"http_proxy", "http://mine:1"},
                   {"NO_PROXY", "corp"},
                   {"https_proxy", "socks5h://socks.proxy.test:1080"},
                   {"HTTPS_PROXY", "socks5h://socks.proxy.test:1080"}}},
        ProxyCase{"badPortsAndDisabledEntriesGiveNothing",
                  {},
                  "HTTPEnable : 1\nHTTPProxy : h\nHTTPPort : 0\nHTTPSEnable : 1\nHTTPSProxy : s\nHTTPSPort : 65536\n"
                  "SOCKSEnable : 0\nSOCKSProxy : k\nSOCKSPort : 1\nExcludeSimpleHostnames : 1\n",
                  {}},
        ProxyCase{"noExceptionsNoNoProxy",
                  {},
                  "HTTPSEnable : 1\nHTTPSProxy : s.test\nHTTPSPort : 65535\n",
                  {{"https_proxy", "http://s.test:65535"}, {"HTTPS_PROXY", "http://s.test:65535"}}}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

TEST(SystemProxySettings, ParserReadsKeysAndTheExceptionList) {
  const DevelopmentSystemProxySettings settings = parseDevelopmentSystemProxySettings(kSystemSettings);
  EXPECT_EQ(settings.values.value("HTTPProxy"), "web.proxy.test");
  EXPECT_EQ(settings.values.value("SOCKSPort"), "1080");
  EXPECT_EQ(settings.values.value("ExcludeSimpleHostnames"), "1");
  EXPECT_FALSE(settings.values.contains("0"));
  EXPECT_EQ(settings.exceptions, (QStringList{"*.local", "169.254/16", "localhost"}));
}

TEST(SystemProxySettings, ThisDesktopHasNoneSoOnlyTheShellVariablesCount) {
  EXPECT_TRUE(developmentSystemProxySettingsText().isEmpty());
  QProcessEnvironment environment;
  environment.insert("https_proxy", "http://s:3");
  environment.insert("HOME", "/home/u");
  EXPECT_EQ(await(resolveDevelopmentProxyEnvironment(environment)), (Env{{"https_proxy", "http://s:3"}}));
}

}  // namespace
}  // namespace vorlix::test
