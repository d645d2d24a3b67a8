#include <QFile>

#include "app/features/chat/conversation_share_image.h"
#include "tests/replyactions/reply_actions_fixture.h"

namespace vorlix {
namespace {

// Writes share pictures for a person to look at: English with a question, an image and text;
// Chinese without a question.
TEST(ConversationShareScreenshot, WritesTheSharePictures) {
  const struct {
    const char* file;
    bool chinese;
    std::optional<QString> question;
    QString answer;
  } rows[] = {
      {"share-en.png", false, QStringLiteral("Can you sketch a launch plan for our new app in three steps?"),
       QStringLiteral("![plan](") + test::pngDataUri(QSize(320, 160)) +
           QStringLiteral(")\n\n1. Warm up the waiting list.\n2. Launch with a short demo video.\n3. Follow up with "
                          "users after a week and collect feedback.")},
      {"share-zh.png", true, std::nullopt, QStringLiteral("好的，这是一个三步发布计划：预热、发布、跟进。")},
  };
  for (const auto& row : rows) {
    ConversationShareData data;
    data.appName = QStringLiteral("Vorlix");
    data.title = row.chinese ? QStringLiteral("与Vorlix的对话") : QStringLiteral("Chat with Vorlix");
    data.question = row.question;
    data.answer = row.answer;
    data.shareUrl = QUrl(QStringLiteral("https://vorlix.local/invite/DEMO2026"));
    data.createdAt = QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::LocalTime);
    data.chinese = row.chinese;
    const QByteArray png = test::await(generateConversationSharePng(data));
    ASSERT_FALSE(png.isEmpty());
    QFile out(test::artifactsDir(QStringLiteral("replyactions")).filePath(QString::fromLatin1(row.file)));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(png);
  }
}

}  // namespace
}  // namespace vorlix
