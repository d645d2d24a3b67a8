/*
 * Checks the chat JSON models, the wire names of the feedback enums, the operation id generator
 * and the clock that fallback ids and timestamps come from. Most tests parse a small JSON literal
 * with a fromJson function and compare the resulting fields, so they pin how malformed or missing
 * input degrades to defaults instead of being rejected. Where a default depends on time, a
 * TestClock is set first and handed to the parser, which makes the generated id and creation time
 * exact. Encoding is checked in the other direction by comparing complete strings.
 */
#include "app/features/chat/chat_models.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

// Bad fields fall back one by one: a non-string id becomes "message-" plus the clock's
// microseconds, an unrecognised or absent role becomes assistant, non-string content becomes
// empty, and an absent or unparsable date becomes the clock's time. For the parts, content_parts
// wins over contentParts, but a null content_parts counts as absent, so the third case takes the
// camel-case value.
TEST(ChatMessageTest, ReadsMessagesLeniently) {
  test::TestClock clock;
  clock.setMicrosecondsSinceEpoch(1768467600123456);
  struct Case {
    const char* json;
    const char* id;
    ChatMessageRole role;
    const char* content;
    bool createdNow;
    const char* contentParts;  // "" when absent
  };
  const Case cases[] = {
      {R"({"id":"m1","role":"user","content":"hi","created_at":"2026-01-02T03:04:05Z"})", "m1",
       ChatMessageRole::user, "hi", false, ""},
      {R"({"id":"m2","role":"tool","content":5})", "m2", ChatMessageRole::assistant, "", true, ""},
      {R"({"role":"system","created_at":"not a date"})", "message-1768467600123456", ChatMessageRole::system, "",
       true, ""},
      {R"({"id":3,"content_parts":null,"contentParts":[{"type":"text"}]})", "message-1768467600123456",
       ChatMessageRole::assistant, "", true, R"([{"type":"text"}])"},
      {R"({"id":"m4","content_parts":[1],"contentParts":[2]})", "m4", ChatMessageRole::assistant, "", true, "[1]"},
      {R"({"id":"m5","contentParts":{"k":"v"}})", "m5", ChatMessageRole::assistant, "", true, R"({"k":"v"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ChatMessage message = ChatMessage::fromJson(Json::parse(c.json), clock);
    EXPECT_EQ(message.id, c.id);
    EXPECT_EQ(message.role, c.role);
    EXPECT_EQ(message.content, c.content);
    // A null QString compares equal to "", so the comparison above cannot tell them apart; this
    // check requires an empty but non-null string.
    EXPECT_FALSE(message.content.isNull());
    EXPECT_EQ(message.createdAt == clock.now(), c.createdNow);
    EXPECT_FALSE(message.isStreaming);
    EXPECT_FALSE(message.error.has_value());
    // An empty expectation starts with the terminating zero, which is false here and means the
    // optional must be unset.
    if (*c.contentParts) {
      ASSERT_TRUE(message.contentParts.has_value());
      EXPECT_EQ(encodeJson(*message.contentParts), c.contentParts);
    } else {
      EXPECT_FALSE(message.contentParts.has_value());
    }
  }
  // The table only shows that a valid date differs from the clock's time; this pins the parsed
  // value and its UTC zone.
  EXPECT_EQ(ChatMessage::fromJson(Json::parse(R"({"created_at":"2026-01-02T03:04:05Z"})"), clock).createdAt,
            QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
}

TEST(ChatMessageTest, KeepsMetadataObjectsOnly) {
  EXPECT_EQ(ChatMessage::fromJson(Json::parse(R"({"metadata":{"model":"m","n":1}})")).metadata,
            Json::parse(R"({"model":"m","n":1})"));
  EXPECT_FALSE(ChatMessage::fromJson(Json::parse(R"({"metadata":[1]})")).metadata.has_value());
}

TEST(ChatMessageTest, ListsTheImagesOfItsParts) {
  // Of the six entries, the first and last survive. The first has its surrounding spaces trimmed,
  // and the last shows that a relative path is accepted. The others drop out for a different type,
  // a blank url, a numeric url and not being an object.
  const ChatMessage message = ChatMessage::fromJson(Json::parse(R"({"content_parts":[
      {"type":"image","url":" https://cdn.example/a.png "},
      {"type":"text","url":"https://cdn.example/not-an-image.png"},
      {"type":"image","url":"   "},
      {"type":"image","url":7},
      "loose text",
      {"type":"image","url":"/images/solid/b.png"}]})"));
  EXPECT_EQ(message.imageUrls(), (QStringList{"https://cdn.example/a.png", "/images/solid/b.png"}));
  // Parts that are a single object rather than an array yield no images, even when that object
  // looks like an image part.
  EXPECT_TRUE(ChatMessage::fromJson(Json::parse(R"({"content_parts":{"type":"image","url":"x"}})")).imageUrls().isEmpty());
}

TEST(ChatMessageTest, CopyWithReplacesOnlyWhatItIsGiven) {
  ChatMessage original = ChatMessage::fromJson(Json::parse(
      R"({"id":"m","role":"user","content":"a","metadata":{"k":1},"content_parts":[{"type":"text"}]})"));
  // Set by hand because the parser leaves error unset, so that the copies below have an error to
  // carry over.
  original.error = QStringLiteral("failed");
  const ChatMessage same = original.copyWith({});
  EXPECT_EQ(same, original);

  const QDateTime later = original.createdAt.addSecs(5);
  // Fields left out of the designated initialiser keep the original's value. Metadata is replaced
  // as a whole, not merged: the key k is gone afterwards.
  const ChatMessage changed = original.copyWith(
      {.content = QStringLiteral("b"), .createdAt = later, .isStreaming = true, .metadata = Json::parse(R"({"j":2})")});
  EXPECT_EQ(changed.id, "m");
  EXPECT_EQ(changed.role, ChatMessageRole::user);
  EXPECT_EQ(changed.contentParts, original.contentParts);
  EXPECT_EQ(changed.content, "b");
  EXPECT_EQ(changed.createdAt, later);
  EXPECT_TRUE(changed.isStreaming);
  EXPECT_EQ(changed.error, "failed");  // cannot be cleared this way
  EXPECT_EQ(changed.metadata, Json::parse(R"({"j":2})"));
}

TEST(ChatSendResponseTest, UsesAPlaceholderWithoutAMessageObject) {
  test::TestClock clock;
  clock.setMicrosecondsSinceEpoch(42);
  EXPECT_EQ(ChatSendResponse::fromJson(Json::parse(R"({"message":{"id":"r","content":"x"}})"), clock).message.id, "r");
  // Three ways to lack a message object: the wrong type, a missing key, and a root that is not an
  // object. Each gives an empty assistant message stamped by the clock.
  for (const char* json : {R"({"message":"text"})", R"({})", R"([1])"}) {
    SCOPED_TRACE(json);
    const ChatMessage placeholder = ChatSendResponse::fromJson(Json::parse(json), clock).message;
    EXPECT_EQ(placeholder.id, "message-42");
    EXPECT_EQ(placeholder.role, ChatMessageRole::assistant);
    EXPECT_EQ(placeholder.content, "");
    EXPECT_EQ(placeholder.createdAt, clock.now());
    EXPECT_FALSE(placeholder.isStreaming);
  }
}

TEST(ChatRequestAttachmentTest, EncodesBytesAsAPaddedDataUrl) {
  // The explicit length makes the byte count plain for non-text data. Bytes 61 62 ff encode to
  // "YWL/", whose slash shows the standard base64 alphabet rather than the URL-safe one; three
  // bytes need no padding, while the single byte below needs "==".
  const ChatRequestAttachment attachment = ChatRequestAttachment::fromBytes(
      QByteArray("ab\xff", 3), "a1", ChatRequestAttachmentKind::image, "image/png", "pic.png");
  EXPECT_EQ(attachment.sizeBytes, 3);
  EXPECT_EQ(attachment.dataUrl, "data:image/png;base64,YWL/");
  const ChatRequestAttachment file =
      ChatRequestAttachment::fromBytes("a", "f1", ChatRequestAttachmentKind::file, "text/plain", "a.txt");
  EXPECT_EQ(file.dataUrl, "data:text/plain;base64,YQ==");
  // Comparing encoded text fixes the key order as well as the names. The size counts raw bytes, 1
  // here, not the four base64 characters.
  EXPECT_EQ(encodeJson(file.toJson()),
            R"({"id":"f1","name":"a.txt","mime_type":"text/plain","size_bytes":1,"kind":"file","data_url":"data:text/plain;base64,YQ=="})");
  EXPECT_EQ(attachment.toJson()["kind"], "image");
}

TEST(ChatFeedbackTest, WireFormsAndResults) {
  EXPECT_EQ(wireName(ChatFeedbackRating::up), "up");
  EXPECT_EQ(wireName(ChatFeedbackRating::down), "down");
  EXPECT_EQ(wireName(ChatFeedbackTargetType::chatMessage), "chat_message");
  EXPECT_EQ(wireName(ChatFeedbackTargetType::imageGeneration), "image_generation");
  EXPECT_EQ(wireName(ChatFeedbackTargetType::agenticRun), "agentic_run");
  const std::pair<ChatReportReason, const char*> reasons[] = {
      {ChatReportReason::sexualContent, "sexual_content"},
      {ChatReportReason::hateOrHarassment, "hate_or_harassment"},
      {ChatReportReason::violenceOrDangerous, "violence_or_dangerous"},
      {ChatReportReason::selfHarm, "self_harm"},
      {ChatReportReason::misinformationOrScam, "misinformation_or_scam"},
      {ChatReportReason::privacyOrPersonalData, "privacy_or_personal_data"},
      {ChatReportReason::other, "other"},
  };
  for (const auto& [reason, wire] : reasons) EXPECT_EQ(wireName(reason), wire);

  struct Case {
    const char* json;
    std::optional<ChatFeedbackRating> rating;
    bool reported;
  };
  // The two fields differ in strictness: reported accepts a string after trimming and ignoring
  // case, but not the number 1, whereas rating must match in lower case, so "UP" gives no rating.
  const Case cases[] = {
      {R"({"rating":"up","reported":true})", ChatFeedbackRating::up, true},
      {R"({"rating":"down","reported":" TRUE"})", ChatFeedbackRating::down, true},
      {R"({"rating":"UP","reported":1})", std::nullopt, false},
      {R"({"rating":null})", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ChatFeedbackResult result = ChatFeedbackResult::fromJson(Json::parse(c.json));
    EXPECT_EQ(result.rating, c.rating);
    EXPECT_EQ(result.reported, c.reported);
  }
}

TEST(ChatOperationIdTest, IsARandomVersionFourUuid) {
  static const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString id = newChatOperationId();
    // Asserting the form first also guarantees that index 14, the version digit after 8+1+4+1
    // characters, exists for the next check.
    ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(id[14], QLatin1Char('4'));
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 200 means that no id was repeated.
  EXPECT_EQ(seen.size(), 200);
}

TEST(ClockTest, TestClockKeepsMicroseconds) {
  test::TestClock clock(QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC));
  const qint64 start = clock.microsecondsSinceEpoch();
  EXPECT_EQ(start, clock.now().toMSecsSinceEpoch() * 1000);
  clock.advanceMicroseconds(1500);
  EXPECT_EQ(clock.microsecondsSinceEpoch(), start + 1500);
  // The 1500 microseconds advance now() by just 1 ms, since QDateTime holds whole milliseconds;
  // the remaining 500 stay visible through microsecondsSinceEpoch().
  EXPECT_EQ(clock.now().toMSecsSinceEpoch() * 1000, start + 1000);
  clock.setMicrosecondsSinceEpoch(7);
  EXPECT_EQ(fallbackMessageId(clock), "message-7");

  const qint64 system = SystemClock::instance().microsecondsSinceEpoch();
  // The two readings are taken at different moments, so they may differ by up to 1000 ms; dividing
  // by 1000 brings microseconds to the same unit.
  EXPECT_LE(std::abs(system / 1000 - QDateTime::currentMSecsSinceEpoch()), 1000);
}

}  // namespace
}  // namespace vorlix
