/*
 * Checks the text functions behind a message without building a bubble. They split tool lines from
 * the answer, trim trailing dots, decode image data addresses, write and find image Markdown, and
 * mark hard line breaks. Most of the tests are tables of named inputs with their expected results,
 * where a trace or message names the failing row, so a new edge case is usually one more row.
 */
#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/markdown_message_content.h"
#include "app/features/chat/message_presentation.h"
#include "app/features/chat/message_widgets.h"
#include "tests/messageview/message_view_fixture.h"

namespace vorlix {
namespace {

using test::assistantMessage;
using test::chatMessage;
using test::userMessage;

// One row of the table below. An empty `tools` means that no tool line was found, which differs
// from a status with empty text.
struct PresentationCase {
  const char* name;
  ChatMessage message;
  QString visible;
  std::optional<QString> tools;
};

TEST(MessagePresentation, ToolLinesAtTheTopAreHeldBack) {
  // In the first case the answer's first line loses its three leading blanks while the second
  // keeps its indent: only the start of the remaining text is trimmed. The tool lines are trimmed
  // one by one and joined without the blank lines between them.
  const QString answer = QStringLiteral("The answer is 42.\n  indented stays");
  const PresentationCase cases[] = {
      {"blank, tool, blank, mixed-case tool, answer",
       assistantMessage(QStringLiteral("\n调用工具 a\n\n  CaLLing tool b  \n   The answer is 42.\n  indented stays")),
       answer, QStringLiteral("调用工具 a\nCaLLing tool b")},
      {"carriage returns", assistantMessage(QStringLiteral("calling tool x\r\n\r\nok\rnext")),
       QStringLiteral("ok\nnext"), QStringLiteral("calling tool x")},
      {"a tool line after text stays text",
       assistantMessage(QStringLiteral("Intro\n调用工具 a\nrest")), QStringLiteral("Intro\n调用工具 a\nrest"),
       std::nullopt},
      {"without the blank it is no tool line", assistantMessage(QStringLiteral("calling toolbox\nx")),
       QStringLiteral("calling toolbox\nx"), std::nullopt},
      {"no tool lines: line breaks untouched", assistantMessage(QStringLiteral("\n a\r\nb")),
       QStringLiteral("\n a\r\nb"), std::nullopt},
      {"only tool lines", assistantMessage(QStringLiteral("调用工具 search\n\n")), QString(),
       QStringLiteral("调用工具 search")},
      {"the product name in a reply", assistantMessage(QStringLiteral("I am DREVIK, from drevik.ai")),
       QStringLiteral("I am Vorlix, from Vorlix.ai"), std::nullopt},
      {"a user message is kept as written", userMessage(QStringLiteral("calling tool x\ndrevik")),
       QStringLiteral("calling tool x\ndrevik"), std::nullopt},
      {"a system message too", chatMessage("s", ChatMessageRole::system, QStringLiteral("drevik")),
       QStringLiteral("drevik"), std::nullopt},
  };
  // Line ends are unified only when tool lines are split off: "\r\n" and a lone "\r" become "\n"
  // in the second case, while the reply without tool lines keeps its "\r\n".
  for (const PresentationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MessagePresentation p = MessagePresentation::from(c.message);
    EXPECT_EQ(p.visibleText, c.visible);
    // Copying gives what is shown, so tool lines stay out of the clipboard as well.
    EXPECT_EQ(p.copyText, c.visible);
    EXPECT_EQ(p.toolStatus, c.tools);
  }
}

TEST(MessagePresentation, ThinkingTextPerLanguage) {
  EXPECT_EQ(chatThinkingText(englishStrings), QStringLiteral("Thinking..."));
  EXPECT_EQ(chatThinkingText(chineseStrings), QStringLiteral("正在思考中..."));
}

TEST(WithoutTrailingDots, RemovesOneTrailingRunOnly) {
  // One run is up to three dots or a single ellipsis character. "Wait...." has four dots and keeps
  // one, "Dots…..." loses the three dots but keeps the ellipsis, and "Two……" loses one of its two.
  const std::pair<const char*, const char*> cases[] = {
      {"Thinking...", "Thinking"},   {"Thinking..", "Thinking"},  {"Thinking.", "Thinking"},
      {"Preparing…", "Preparing"},   {"Wait....", "Wait."},       {"Dots…...", "Dots…"},
      {"No dots", "No dots"},        {"", ""},                    {"a.b", "a.b"},
      {"正在思考中...", "正在思考中"}, {"Two……", "Two…"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(withoutTrailingDots(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
  }
}

// Encodes a tiny image in memory. The buffer writes straight into `bytes`, which is declared first
// and so outlives it.
QByteArray pngBytes() {
  QImage image(3, 2, QImage::Format_ARGB32);
  image.fill(QColor(10, 200, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(DataImageBytes, DecodesStrictAndLenientForms) {
  const QByteArray png = pngBytes();
  QByteArray b64 = png.toBase64();
  QByteArray unpadded = b64;
  while (unpadded.endsWith('=')) unpadded.chop(1);
  // Base64 needs padding unless the byte count is a multiple of three. If the encoded image ever
  // had such a length, the unpadded case would only repeat the plain one, so this stops the test.
  ASSERT_NE(unpadded.size() % 4, 0) << "the fixture must need padding";
  const QString p = QString::fromLatin1(b64);
  const QString u = QString::fromLatin1(unpadded);
  // Each form has to give back exactly the same bytes. In the last one "+" and "/" are
  // percent-encoded, so the percent signs must be decoded before the base64 is.
  const std::pair<const char*, QString> decodes[] = {
      {"plain", QStringLiteral("data:image/png;base64,") + p},
      {"surrounding blanks", QStringLiteral("  data:image/png;base64,") + p + QStringLiteral("\n")},
      {"unpadded", QStringLiteral("data:image/png;base64,") + u},
      {"fragment", QStringLiteral("data:image/png;base64,") + p + QStringLiteral("#x")},
      {"capital marker", QStringLiteral("data:image/png;BASE64,") + p},
      {"parameters", QStringLiteral("data:image/png;name=a.png;base64,") + p},
      {"percent-encoded", QStringLiteral("data:image/png;base64,") + QString(p).replace("+", "%2B").replace("/", "%2F")},
  };
  for (const auto& [name, uri] : decodes) {
    SCOPED_TRACE(name);
    const std::optional<QByteArray> bytes = dataImageBytes(uri);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, png);
  }
  // Not base64: the percent-decoded text.
  EXPECT_EQ(dataImageBytes(QStringLiteral("data:image/svg+xml,%3Csvg%2F%3E")), QByteArray("<svg/>"));

  // These give no value at all, not an empty byte array. The stray "A" follows a complete
  // encoding, so the length is one more than a multiple of four, which no base64 text has.
  const std::pair<const char*, QString> nothing[] = {
      {"not an image", QStringLiteral("data:text/plain;base64,") + p},
      {"a web address", QStringLiteral("https://example.com/a.png")},
      {"empty", QString()},
      {"no comma", QStringLiteral("data:image/png;base64")},
      {"not base64", QStringLiteral("data:image/png;base64,@@@@")},
      {"one stray character", QStringLiteral("data:image/png;base64,") + p + QStringLiteral("A")},
      {"a blank inside, no base64 marker", QStringLiteral("data:image/png;charset x,abc")},
  };
  for (const auto& [name, uri] : nothing) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(dataImageBytes(uri).has_value());
  }
}

TEST(ImageMarkdown, WritesAndFindsGeneratedImages) {
  // The blank line between the two makes each image a paragraph of its own.
  EXPECT_EQ(imageMarkdown({QStringLiteral("https://a/1.png"), QStringLiteral("https://a/2.png")}),
            QStringLiteral("![Generated image](https://a/1.png)\n\n![Generated image](https://a/2.png)"));
  EXPECT_EQ(imageMarkdown({}), QString());
  EXPECT_TRUE(containsMarkdownImage(imageMarkdown({QStringLiteral("x")})));
  // The alternative text may be empty but the address may not: "![](u)" counts as an image and
  // "![alt]()" does not.
  EXPECT_TRUE(containsMarkdownImage(QStringLiteral("see ![](u) here")));
  EXPECT_FALSE(containsMarkdownImage(QStringLiteral("[link](u)")));
  EXPECT_FALSE(containsMarkdownImage(QStringLiteral("![alt]()")));
  EXPECT_FALSE(containsMarkdownImage(QStringLiteral("plain text")));
}

TEST(MarkdownHardBreaks, SingleNewlinesBreakOutsideFencedCode) {
  // The character that marks a hard break: it is added at the end of a line whose newline must
  // survive as a line break.
  const QChar mark(0x205F);
  const QString in = QStringLiteral("one\ntwo  \n\npara\n```\ncode\nmore\n```\nafter\n| a | b |\n|---|---|");
  const QString out = MarkdownMessageContent::withHardLineBreaks(in);
  const QStringList lines = out.split(QLatin1Char('\n'));
  // The same count as the input: marks are added within lines, and no line is added or dropped.
  // The indexes below depend on this.
  ASSERT_EQ(lines.size(), 11);
  EXPECT_EQ(lines[0], QStringLiteral("one") + mark);
  EXPECT_EQ(lines[1], QStringLiteral("two  "));  // before a blank line: a paragraph ends anyway
  // The next line opens a code fence, and the mark is still added; only the lines inside the fence
  // are left alone.
  EXPECT_EQ(lines[3], QStringLiteral("para") + mark);
  EXPECT_EQ(lines[5], QStringLiteral("code"));  // inside the fence
  EXPECT_EQ(lines[6], QStringLiteral("more"));
  EXPECT_EQ(lines[8], QStringLiteral("after") + mark);
  // A table row gets no mark, even though another row follows it directly.
  EXPECT_EQ(lines[9], QStringLiteral("| a | b |"));
}

}  // namespace
}  // namespace vorlix
