/*
 * Feeds short JSON texts to the fromJson readers of the auth records and to
 * displayNameFromUserMetadata, then compares single fields of the result. Several cases ask which
 * key decides when a value may sit under more than one name, and what a null, a wrong type or a
 * missing key leaves behind. The readers are expected to fall back to empty or absent values and
 * not to throw. The tests share no state, so their order does not matter.
 */
#include "app/core/auth/auth_session.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

TEST(AuthRecordsTest, UserReadsOnlyStrings) {
  const AuthUser numeric = AuthUser::fromJson(parseJson(R"({"id":42,"email":"a@b"})"));
  EXPECT_EQ(numeric.id, "");
  // QString compares a null string equal to "", so the check above cannot tell them apart; a
  // numeric id has to read as empty but not null.
  EXPECT_FALSE(numeric.id.isNull());
  EXPECT_EQ(numeric.email, "a@b");
  // A null passes the decision on to the next key, but a value of the wrong type ends the search:
  // 7 under avatarUrl gives no avatar even though avatar_url holds "s".
  const struct {
    const char* json;
    std::optional<QString> avatar;
  } avatars[] = {
      {R"({"avatarUrl":null,"avatar_url":"s"})", QString("s")},
      {R"({"avatar_url":"s"})", QString("s")},
      {R"({"avatarUrl":7,"avatar_url":"s"})", std::nullopt},
      {R"({"avatarUrl":"c","avatar_url":"s"})", QString("c")},
  };
  for (const auto& c : avatars) EXPECT_EQ(AuthUser::fromJson(parseJson(c.json)).avatarUrl, c.avatar) << c.json;
  const AuthUser user = AuthUser::fromJson(parseJson(R"({"id":"u","displayName":"D","avatarUrl":"a"})"));
  // A nullopt argument does not clear anything: the name stays "D" while the avatar goes from "a"
  // to "b".
  const AuthUser changed = user.copyWith(std::nullopt, QString("b"));
  EXPECT_EQ(changed.displayName, "D");
  EXPECT_EQ(changed.avatarUrl, "b");
}

TEST(AuthRecordsTest, MembershipAndOrganisation) {
  const AuthOrgMembership m = AuthOrgMembership::fromJson(parseJson(
      R"({"org_id":null,"orgId":"o1","role":" Admin ","organization":{"name":"N","accountType":"personal","slug":"n"}})"));
  EXPECT_EQ(m.orgId, "o1");
  EXPECT_EQ(m.role, " Admin ");
  EXPECT_TRUE(m.organization.isPersonal());
  EXPECT_EQ(m.organization.slug, "n");
  // A missing organization and one that is an array give the same empty record, with the slug
  // absent and not merely empty.
  for (const char* json : {R"({"org_id":"o"})", R"({"org_id":"o","organization":[1]})"}) {
    const AuthOrgMembership empty = AuthOrgMembership::fromJson(parseJson(json));
    EXPECT_EQ(empty.organization.name, "");
    EXPECT_EQ(empty.organization.accountType, "");
    EXPECT_FALSE(empty.organization.slug.has_value());
  }
  EXPECT_FALSE(AuthOrganization::fromJson(parseJson(R"({"account_type":"Personal"})")).isPersonal());
}

TEST(AuthRecordsTest, PlanSnapshot) {
  const AuthPlanSnapshot plan = AuthPlanSnapshot::fromJson(
      parseJson(R"({"orgId":"","menus":{"menu.chat":true,"menu.image":"true","menu.video":1},
                    "hasActiveSubscription":"true","hasModelPackageAccess":true,
                    "deniedReason":"expired","planKey":"pro"})"),
      "fallback");
  EXPECT_EQ(plan.orgId, "fallback");
  EXPECT_TRUE(plan.menus.value("menu.chat"));
  // A menu counts as allowed for the JSON value true alone. The text "true" and the number 1 read
  // as false, yet their entries stay in the map, hence the size of 3.
  EXPECT_FALSE(plan.menus.value("menu.image"));
  EXPECT_FALSE(plan.menus.value("menu.video"));
  EXPECT_EQ(plan.menus.size(), 3);
  EXPECT_FALSE(plan.hasActiveSubscription);
  EXPECT_TRUE(plan.hasModelPackageAccess);
  EXPECT_TRUE(plan.isExpired());
  // The second argument steps in for an empty orgId or a root that is not an object; a filled
  // orgId wins over it.
  EXPECT_EQ(AuthPlanSnapshot::fromJson(parseJson(R"({"orgId":"o2"})"), "f").orgId, "o2");
  EXPECT_EQ(AuthPlanSnapshot::fromJson(parseJson("[]"), "f").orgId, "f");
}

TEST(AuthRecordsTest, DisplayNameFromMetadata) {
  // Same rule as for the avatar: null moves on to display_name, which comes before name, while the
  // number 5 under full_name stops the search with no name.
  const struct {
    const char* json;
    std::optional<QString> name;
  } cases[] = {
      {R"({"full_name":null,"display_name":"D","name":"N"})", QString("D")},
      {R"({"full_name":5,"name":"N"})", std::nullopt},
      {R"({"name":"N"})", QString("N")},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(displayNameFromUserMetadata(parseJson(c.json)), c.name) << c.json;
  EXPECT_FALSE(displayNameFromUserMetadata(Json()).has_value());
}

}  // namespace
}  // namespace vorlix
