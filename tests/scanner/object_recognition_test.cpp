// The recognition request of a photo, the result read from the reply and the two label labelSlots.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/object_recognition.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/media_routes.h"

namespace vorlix::test {
namespace {

// Checks object recognition below the user interface. Through a signed-in session, the service
// sends a photo to the test platform, which records the request and answers from a queue or with
// its own default; the tests compare the recorded request, the parsed result or the failure text.
// The remaining tests need no session: they parse a JSON reply directly and add titles to the
// label slots to see which one each lands in.
class ObjectRecognitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    // A fatal failure inside signIn() leaves just that call, so without this check the service
    // would be built on a session that did not sign in.
    if (HasFatalFailure()) return;
    service = std::make_unique<ChatService>(env.api.get());
  }
  StandInMediaData& media() { return env.platform.state().feature<StandInMediaData>(); }
  // Turns a failed task into its message so that a table row can name it. Other exception types
  // pass through and fail the test, and a task that succeeds gives "no failure", which matches no
  // row.
  QString failureOf(QCoro::Task<ObjectRecognitionResult> task) {
    try {
      await(std::move(task));
    } catch (const FormatException& e) {
      return e.message();
    }
    return QStringLiteral("no failure");
  }

  SignedInSession env;
  // Built from a raw pointer into env, so it is declared after env: members are destroyed in
  // reverse order and the service goes first.
  std::unique_ptr<ChatService> service;
};

TEST_F(ObjectRecognitionTest, SendsThePhotoAsADataUrlWithTheLocale) {
  // The explicit length takes in the eight PNG signature bytes and the two letters after them.
  const QByteArray png("\x89PNG\r\n\x1a\nxy", 10);
  const ObjectRecognitionResult result = await(service->recognizeObject(png, QStringLiteral("image/png"), QStringLiteral("zh-CN")));
  ASSERT_EQ(media().recognitionRequests.size(), 1u);
  // The whole object is compared, so an extra field in the request fails as well as a missing one.
  EXPECT_EQ(media().recognitionRequests[0],
            (StandInJson{{"image_data_url", "data:image/png;base64," + png.toBase64().toStdString()}, {"locale", "zh-CN"}}));
  EXPECT_EQ(result.title, QStringLiteral("Ceramic mug"));
  EXPECT_EQ(result.colors, (QStringList{"white", "blue"}));
}

// Two failures are told apart. Without a recognition object the reply is invalid; with one whose
// title or summary holds no usable text it is incomplete, so a title of 3 counts as no title.
TEST_F(ObjectRecognitionTest, InvalidAndIncompleteReplies) {
  const struct {
    const char* name;
    StandInJson body;
    const char* failure;
  } rows[] = {
      {"no recognition", {{"result", {{"title", "Mug"}, {"summary", "A mug"}}}}, "Object recognition response is invalid."},
      {"recognition not an object", {{"recognition", "Mug"}}, "Object recognition response is invalid."},
      {"blank summary", {{"recognition", {{"title", "Mug"}, {"summary", "  "}}}}, "Object recognition result is incomplete."},
      {"no title", {{"recognition", {{"summary", "A mug"}}}}, "Object recognition result is incomplete."},
      {"title not a string", {{"recognition", {{"title", 3}, {"summary", "A mug"}}}}, "Object recognition result is incomplete."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Status 200 makes sure the failure comes from reading the body and not from the request.
    media().recognitionAnswers.push_back({{"status", 200}, {"body", row.body}});
    EXPECT_EQ(failureOf(service->recognizeObject("jpeg", QStringLiteral("image/jpeg"), QStringLiteral("en"))),
              QString::fromLatin1(row.failure));
  }
}

// Optional values that do not fit are dropped instead of failing the reply: text is trimmed, a
// blank or non-text value becomes nullopt, and a list given as plain text becomes empty. Within a
// list the bad items alone go, so "red", 3, "", " blue " yields red and blue.
TEST(ObjectRecognitionResultTest, ReadsStringsAndListsLeniently) {
  const ObjectRecognitionResult result = ObjectRecognitionResult::fromJson(parseJson(R"({
    "title": "  Mug ", "summary": "A mug.", "category": " ", "brand": 4, "model": "M-1",
    "colors": ["red", 3, "", " blue "], "materials": "ceramic", "visibleText": null,
    "barcode": "123", "condition": "new", "possibleUses": [" tea "], "uncertainties": [[]], "confidence": 0.4})"));
  EXPECT_EQ(result.title, QStringLiteral("Mug"));
  EXPECT_EQ(result.category, std::nullopt);
  EXPECT_EQ(result.brand, std::nullopt);
  EXPECT_EQ(result.model, std::optional<QString>("M-1"));
  EXPECT_EQ(result.colors, (QStringList{"red", "blue"}));
  EXPECT_TRUE(result.materials.isEmpty());
  EXPECT_TRUE(result.visibleText.isEmpty());
  EXPECT_EQ(result.possibleUses, QStringList{"tea"});
  EXPECT_TRUE(result.uncertainties.isEmpty());
}

ObjectRecognitionLabelEntry entry(const char* title) {
  ObjectRecognitionLabelEntry out;
  out.result.title = QString::fromUtf8(title);
  out.result.summary = QStringLiteral("s");
  return out;
}

// Marks an empty slot with "-", so a row checks which slot a title is in and not just that it is
// there.
QStringList titles(const ObjectRecognitionLabelSlots& labelSlots) {
  QStringList out;
  for (const auto& slot : labelSlots.values()) out << (slot ? slot->result.title : QStringLiteral("-"));
  return out;
}

// A title that matches apart from case and outer spaces overwrites its own slot and uses up no
// turn. With Mug, Lamp, " mug ", Pen the third title goes back into the first slot and the turn
// stays there, so Pen replaces it and the slots read Pen, Lamp.
TEST(ObjectRecognitionLabelSlotsTest, SameTitlesReplaceInPlaceNewOnesTakeTurns) {
  const struct {
    const char* name;
    std::vector<const char*> added;
    QStringList shown;
  } rows[] = {
      {"empty", {}, {"-", "-"}},
      {"one", {"Mug"}, {"Mug", "-"}},
      {"mug lamp mug pen", {"Mug", "Lamp", " mug ", "Pen"}, {"Pen", "Lamp"}},
      {"three titles", {"A", "B", "C"}, {"C", "B"}},
      {"case only", {"Mug", "MUG", "Lamp"}, {"MUG", "Lamp"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ObjectRecognitionLabelSlots labelSlots;
    for (const char* title : row.added) labelSlots.add(entry(title));
    EXPECT_EQ(titles(labelSlots), row.shown);
  }
}

}  // namespace
}  // namespace vorlix::test
