// The hosted-auth client against a service that answers badly: redirects that would take the
// key, the bearer and the password elsewhere, bodies nested without end, corrupt bodies.
#include <gtest/gtest.h>

#include "app/core/auth/supabase_auth_client.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInReply;
using test::StandInServer;

const QString kAnonKey = QStringLiteral("anon-key-123");

Json sessionReply() {
  return {{"access_token", "at-1"}, {"token_type", "bearer"}, {"expires_in", 3600},
          {"refresh_token", "rt-1"}, {"user", {{"id", "u1"}, {"email", "a@b.c"}}}};
}

class HostedAuthHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(elsewhere.start());
  }

  std::unique_ptr<SupabaseAuthClient> client() {
    SupabaseAuthClient::Options options;
    options.preferences = &preferences;
    options.autoRefreshToken = false;
    options.detectSessionInLinks = false;
    options.timing.requestTimeout = std::chrono::seconds(10);
    return std::make_unique<SupabaseAuthClient>(service.baseUrl().toString(), kAnonKey, options);
  }

  StandInServer service;
  StandInServer elsewhere;
  MemoryPreferences preferences;
};

enum class Call { signIn, signUp, refresh, signOut };

TEST_F(HostedAuthHostileTest, NoRedirectIsFollowedSoNothingLeavesTheService) {
  const struct {
    Call call;
    const char* path;
    int status;
    bool crossOrigin;
  } cases[] = {
      {Call::signIn, "/auth/v1/token", 307, true},   {Call::signIn, "/auth/v1/token", 308, true},
      {Call::signIn, "/auth/v1/token", 302, true},   {Call::signIn, "/auth/v1/token", 307, false},
      {Call::signUp, "/auth/v1/signup", 307, true},  {Call::signUp, "/auth/v1/signup", 301, true},
      {Call::refresh, "/auth/v1/token", 308, true},  {Call::refresh, "/auth/v1/token", 303, false},
      {Call::signOut, "/auth/v1/logout", 307, true}, {Call::signOut, "/auth/v1/logout", 302, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << ' ' << c.status << (c.crossOrigin ? " cross" : " same"));
    service.clearRequests();
    elsewhere.clearRequests();
    auto auth = client();
    test::await(auth->initialize());
    StandInServer& target = c.crossOrigin ? elsewhere : service;
    target.reply("*", "/landing", StandInReply::json(sessionReply()));
    const QByteArray location = target.url("/landing").toEncoded();
    if (c.call == Call::refresh || c.call == Call::signOut) {
      // Signed in first, so the refresh token and the bearer are real.
      service.reply("POST", "/auth/v1/token", StandInReply::json(sessionReply()));
      test::await(auth->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw"), std::nullopt));
    }
    service.reply("POST", QString::fromLatin1(c.path), StandInReply::empty(c.status).withHeader("Location", location));

    std::optional<int> status;
    bool failed = false;
    try {
      switch (c.call) {
        case Call::signIn:
          test::await(auth->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("hunter2"),
                                               QStringLiteral("captcha-1")));
          break;
        case Call::signUp:
          test::await(auth->signUp(QStringLiteral("a@b.c"), QStringLiteral("hunter2"), Json::object(),
                                   QStringLiteral("captcha-1")));
          break;
        case Call::refresh: test::await(auth->refreshSession()); break;
        case Call::signOut: test::await(auth->signOut()); break;
      }
    } catch (const AuthException& e) {
      failed = true;
      status = e.statusCode();
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(status, std::optional<int>(c.status));
    EXPECT_EQ(target.countOf({}, QStringLiteral("/landing")), 0);
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HostedAuthHostileTest, DeepOrCorruptSignInRepliesAreUnreadableNotFatal) {
  const QByteArray deep = QByteArray(20000, '[') + QByteArray(20000, ']');
  QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  gzip += QByteArray(2048, '\x5a');
  const struct {
    const char* name;
    StandInReply reply;
    std::optional<int> status;
  } cases[] = {
      {"deep success", StandInReply::bytes(deep, "application/json"), 200},
      {"deep refusal", StandInReply::bytes(deep, "application/json", 400), 400},
      {"deep object", StandInReply::bytes("{\"a\":" + deep + "}", "application/json"), 200},
      {"corrupt gzip", StandInReply::bytes(gzip, "application/json").withHeader("Content-Encoding", "gzip"), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto auth = client();
    test::await(auth->initialize());
    service.reply("POST", "/auth/v1/token", c.reply);
    bool failed = false;
    try {
      test::await(auth->signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw"), std::nullopt));
    } catch (const AuthException& e) {
      failed = true;
      EXPECT_EQ(e.statusCode(), c.status);
      EXPECT_LT(e.message().size(), 1000);
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(auth->currentSession().has_value());
  }
}

}  // namespace
}  // namespace vorlix

// ---- what a sign-in notice shows ---------------------------------------------------------

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "app/features/auth/auth_chrome.h"
#include "app/platform/system/preferences.h"

namespace vorlix {
namespace {

TEST(PreferencesFileTest, OnlyTheUserMayReadIt) {
  // It holds the PKCE verifier while a browser sign-in waits.
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("preferences.ini"));
  constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  const struct {
    const char* name;
    bool existing;  // a file the app wrote before, readable by everyone
  } cases[] = {{"a new file", false}, {"an older file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    if (c.existing) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("[General]\nappearance.theme=dark\n");
      file.close();
      QFile::setPermissions(path, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    SettingsPreferences preferences(path);
    ASSERT_TRUE(preferences.setString(QStringLiteral("sign-in-code-verifier"), QStringLiteral("v")));
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), kOwnerOnly);
    ASSERT_TRUE(preferences.remove(QStringLiteral("sign-in-code-verifier")));
    EXPECT_EQ(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), kOwnerOnly);
  }
}

TEST(AuthNoticeTest, MessagesShowAsTheirOwnCharacters) {
  // A service's or a callback's words, whatever markup they hold, are never laid out as markup.
  const QString messages[] = {
      QStringLiteral("<h1>Account locked</h1><p>Call <b>+1 555 0100</b></p>"),
      QStringLiteral("<a href=\"https://evil.example\">Reset here</a>"),
      QStringLiteral("Plain & simple"),
  };
  for (const QString& message : messages) {
    SCOPED_TRACE(message.toStdString());
    AuthNotice notice(message, U'!', Qt::red);
    notice.setMessage(message);
    auto* label = notice.findChild<QLabel*>(QStringLiteral("auth.notice.message"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice.message(), message);
    EXPECT_EQ(label->openExternalLinks(), false);
  }
}

}  // namespace
}  // namespace vorlix
