// What the support and help readers make of the platform's replies.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/support/support_models.h"

namespace vorlix {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(SupportModels, TicketLastActivityAndLenientTexts) {
  struct Case {
    const char* json;
    const char* lastActivity;
    const char* subject;
  } cases[] = {
      {R"({"subject":"a","last_reply_at":"2026-01-02T00:00:00Z","created_at":"2026-01-01T00:00:00Z"})",
       "2026-01-02T00:00:00Z", "a"},
      {R"({"subject":"b","last_reply_at":null,"created_at":"2026-01-01T00:00:00Z"})", "2026-01-01T00:00:00Z", "b"},
      {R"({"subject":"c","created_at":"2026-01-01T00:00:00Z"})", "2026-01-01T00:00:00Z", "c"},
      // A present non-string reply date is empty, not the creation date.
      {R"({"subject":7,"last_reply_at":5,"created_at":"2026-01-01T00:00:00Z"})", "", ""},
      {R"([])", "", ""},
  };
  for (const Case& c : cases) {
    const SupportTicket t = SupportTicket::fromJson(parse(c.json));
    EXPECT_EQ(t.lastActivity, QString::fromLatin1(c.lastActivity)) << c.json;
    EXPECT_EQ(t.subject, QString::fromLatin1(c.subject)) << c.json;
  }
}

TEST(SupportModels, OnlyOperatorCountsAsSupport) {
  struct Case {
    const char* json;
    bool fromSupport;
  } cases[] = {{R"({"author_kind":"operator"})", true}, {R"({"author_kind":"Operator"})", false},
               {R"({"author_kind":"agent"})", false},   {R"({})", false},
               {R"({"author_kind":true})", false}};
  for (const Case& c : cases) EXPECT_EQ(SupportMessage::fromJson(parse(c.json)).fromSupport, c.fromSupport) << c.json;
}

TEST(SupportModels, ConversationSkipsNonObjectsAndToleratesAMissingTicket) {
  const SupportConversation c = SupportConversation::fromJson(parse(
      R"({"messages":[{"body":"hi"},3,"x",{"body":"there"}],"attachments":[{"id":"a1","name":"n.png"},null]})"));
  EXPECT_TRUE(c.ticket.id.isEmpty());
  ASSERT_EQ(c.messages.size(), 2);
  EXPECT_EQ(c.messages[1].body, "there");
  ASSERT_EQ(c.attachments.size(), 1);
  EXPECT_EQ(c.attachments[0].name, "n.png");
}

TEST(SupportModels, ChapterStartsInWholeMilliseconds) {
  struct Case {
    const char* json;
    qint64 startMs;
  } cases[] = {{R"({"seconds":130.4})", 130400}, {R"({"seconds":75})", 75000},   {R"({"seconds":0.0005})", 1},
               {R"({"seconds":-0.0005})", -1},   {R"({"seconds":null})", 0},    {R"({})", 0}};
  for (const Case& c : cases) EXPECT_EQ(HelpChapter::fromJson(parse(c.json)).startMs, c.startMs) << c.json;
  EXPECT_THROW(HelpChapter::fromJson(parse(R"({"seconds":"12"})")), FormatException);
  EXPECT_THROW(HelpChapter::fromJson(parse(R"({"seconds":true})")), FormatException);
}

TEST(SupportModels, ArticleUpdatedOnlyWhenItParses) {
  EXPECT_TRUE(HelpArticle::fromJson(parse(R"({"updated_at":"2026-03-14T09:30:00Z"})")).updatedAt.has_value());
  EXPECT_FALSE(HelpArticle::fromJson(parse(R"({"updated_at":"yesterday"})")).updatedAt.has_value());
  EXPECT_FALSE(HelpArticle::fromJson(parse(R"({"updated_at":1700000000})")).updatedAt.has_value());
  EXPECT_FALSE(HelpArticle::fromJson(parse(R"({})")).updatedAt.has_value());
}

TEST(SupportModels, ArticleMatching) {
  const HelpArticle article = HelpArticle::fromJson(parse(R"({
    "title":"Top-up problems","summary":"When a payment is late","category":"billing",
    "prerequisites":"A signed-in account","steps":[{"text":"Look for missing credits in the balance"}]})"));
  struct Case {
    const char* query;
    const char* category;
    bool matches;
  } cases[] = {
      {"  missing  CREDITS ", "billing", true},  // pieces anywhere, case and spaces ignored
      {"credits missing", "", true},              // order does not matter, empty filter = all
      {"cred", "billing", true},                  // inside words
      {"", "billing", true},
      {"   ", "", true},
      {"missing", "account", false},              // another category
      {"missing", "Billing", false},              // compared exactly
      {"missing refund", "", false},              // every piece must occur
      {"signed-in payment", "", true},            // prerequisites and summary count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(article.matches(QString::fromUtf8(c.query), QString::fromLatin1(c.category)), c.matches)
        << c.query << " / " << c.category;
  }
  // A full-width space separates pieces too.
  EXPECT_TRUE(article.matches(QStringLiteral("missing\u3000credits"), QString()));
}

}  // namespace
}  // namespace vorlix
