/*
 * Checks how a session source builds its account scope key from the signed-in user and an
 * organisation. A stub returns fixed optional values and a table drives it. Without a user there
 * is no key, even when organisations are known. The current organisation wins over the personal
 * one, and a user with neither still gets a key, "u1:" with nothing after the colon.
 */
#include <gtest/gtest.h>

#include "app/core/auth/session_source.h"

namespace vorlix {
namespace {

class FixedSession : public SessionSource {
 public:
  std::optional<QString> user, current, personal;
  std::optional<QString> userId() const override { return user; }
  std::optional<QString> accessToken() const override { return std::nullopt; }
  std::optional<QString> currentOrgId() const override { return current; }
  std::optional<QString> personalOrgId() const override { return personal; }
  QCoro::Task<bool> refreshSession() override { co_return false; }
};

TEST(AccountScopeKey, IsUserAndTheOrganisationRequestsActFor) {
  struct Case {
    std::optional<QString> user, current, personal;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {std::nullopt, QString("org-1"), QString("org-p"), std::nullopt},
      {QString("u1"), QString("org-1"), QString("org-p"), QString("u1:org-1")},
      {QString("u1"), std::nullopt, QString("org-p"), QString("u1:org-p")},
      {QString("u1"), std::nullopt, std::nullopt, QString("u1:")},
  };
  for (const Case& c : cases) {
    FixedSession session;
    session.user = c.user;
    session.current = c.current;
    session.personal = c.personal;
    // A failing row is named by its user, or by "-" when it has none.
    EXPECT_EQ(session.accountScopeKey(), c.expected) << c.user.value_or("-").toStdString();
  }
}

}  // namespace
}  // namespace vorlix
