#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QBuffer>
#include <QDesktopServices>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include "app/core/cache/cached_network_image.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/markdown_message_content.h"
#include "tests/messageview/message_view_fixture.h"

namespace vorlix {
namespace {

using test::MessageViewWindow;
using Status = CachedNetworkImage::Status;

QString pngDataUri(const QColor& color, QSize size = QSize(40, 20)) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

class UrlSink : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> received;
 public slots:
  void open(const QUrl& url) { received.append(url); }
};

class MarkdownViewTest : public ::testing::Test {
 protected:
  MarkdownImage* image(const QString& uri, std::optional<int> width = std::nullopt,
                       std::optional<int> height = std::nullopt, bool settle = true) {
    MarkdownImage::Options o;
    o.uri = uri;
    o.label = QStringLiteral("A picture");
    o.width = width;
    o.height = height;
    o.onLoaded = [this] { ++loaded; };
    o.onOpen = [this](const QString& u) { opened.append(u); };
    o.cache = ui.cache.get();
    auto* made = new MarkdownImage(std::move(o));
    made->setAvailableWidth(260);
    ui.column->insertWidget(ui.column->count() - 1, made);
    if (settle) MessageViewWindow::settle();
    return made;
  }

  static MarkdownImage::Options withUri(const MarkdownImage* image, const QString& uri) {
    MarkdownImage::Options o = image->options();
    o.uri = uri;
    return o;
  }

  MarkdownMessageContent* content(const QString& text) {
    MarkdownMessageContent::Options o;
    o.text = text;
    o.onImageLoaded = [this] { ++loaded; };
    o.onOpenImage = [this](const QString& u) { opened.append(u); };
    o.cache = ui.cache.get();
    o.clipboard = &ui.clipboard;
    return ui.add(new MarkdownMessageContent(std::move(o)));
  }

  bool waitForStatus(MarkdownImage* image, Status status) {
    return test::waitUntil([&] { return image->networkImage() && image->networkImage()->status() == status; });
  }

  MessageViewWindow ui;
  int loaded = 0;
  QStringList opened;
};

TEST_F(MarkdownViewTest, InlineBytesShowAtOnceAndReportOncePerUri) {
  const QString red = pngDataUri(Qt::red);
  MarkdownImage* shown = image(red);
  EXPECT_TRUE(shown->inlineBytes().has_value());
  EXPECT_EQ(shown->networkImage(), nullptr);
  EXPECT_TRUE(shown->hasFrame());
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 1; }));
  // 40x20 inside 260: its own size.
  EXPECT_EQ(shown->boxSize(260), QSize(40, 20));

  // Rebuilt with the same URI: no second report.
  shown->setOptions(withUri(shown, red));
  MessageViewWindow::settle();
  EXPECT_EQ(loaded, 1);
  // A new URI decodes again and reports again.
  shown->setOptions(withUri(shown, pngDataUri(Qt::blue)));
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 2; }));
  MessageViewWindow::settle();
  EXPECT_EQ(loaded, 2);
}

TEST_F(MarkdownViewTest, NetworkImageShowsPlaceholderUntilItsFirstFrame) {
  MarkdownImage* shown =
      image(ui.imageUrl(QStringLiteral("/images/solid/520x300-4a7bd0.png")), std::nullopt, std::nullopt, false);
  EXPECT_FALSE(shown->hasFrame());
  EXPECT_EQ(shown->boxSize(260), QSize(260, 180));
  EXPECT_EQ(shown->sizeHint(), QSize(260, 180));
  ASSERT_TRUE(waitForStatus(shown, Status::shown));
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 1; }));
  MessageViewWindow::settle();
  EXPECT_EQ(shown->size(), QSize(260, 150));  // its shape, in the column's width

  shown->setOptions(withUri(shown, shown->uri()));
  MessageViewWindow::settle();
  EXPECT_EQ(loaded, 1);
  shown->setOptions(withUri(shown, ui.imageUrl(QStringLiteral("/images/solid/100x100-2e9d5b.png"))));
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 2; }));
  EXPECT_EQ(shown->boxSize(260), QSize(100, 100));
}

TEST_F(MarkdownViewTest, BrokenImagesAndNonImageDataKeepThePlaceholder) {
  MarkdownImage* broken = image(ui.imageUrl(QStringLiteral("/images/broken/b.png")), std::nullopt, 90);
  const QString textUri = QStringLiteral("data:text/plain;base64,aGVsbG8=");
  MarkdownImage* text = image(textUri);
  ASSERT_TRUE(waitForStatus(broken, Status::failed));
  // Not decoded inline: asked for by its text, as any other address.
  EXPECT_FALSE(text->inlineBytes().has_value());
  ASSERT_NE(text->networkImage(), nullptr);
  EXPECT_EQ(text->networkImage()->url(), textUri);
  ASSERT_TRUE(waitForStatus(text, Status::failed));
  MessageViewWindow::settle();
  EXPECT_FALSE(broken->hasFrame());
  EXPECT_EQ(broken->size(), QSize(260, 90));
  EXPECT_EQ(text->size(), QSize(260, 180));
  EXPECT_EQ(loaded, 0);
}

TEST_F(MarkdownViewTest, NothingIsTallerThan360) {
  const struct {
    const char* path;
    std::optional<int> width, height;
    QSize box;
  } cases[] = {
      {"/images/solid/100x900-000000.png", std::nullopt, std::nullopt, QSize(40, 360)},
      {"/images/solid/100x900-000000.png", 200, std::nullopt, QSize(200, 360)},
      {"/images/solid/100x100-000000.png", 120, 1000, QSize(120, 360)},
      {"/images/solid/100x100-000000.png", std::nullopt, 500, QSize(260, 360)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    MarkdownImage* shown = image(ui.imageUrl(QString::fromLatin1(c.path)), c.width, c.height);
    ASSERT_TRUE(waitForStatus(shown, Status::shown));
    MessageViewWindow::settle();
    EXPECT_EQ(shown->size(), c.box);
  }
  // The placeholder too.
  MarkdownImage* waiting = image(ui.imageUrl(QStringLiteral("/images/broken/tall.png")), std::nullopt, 700);
  EXPECT_EQ(waiting->size(), QSize(260, 360));
}

TEST_F(MarkdownViewTest, ReleaseOrAccessibilityPressOpensTheImage) {
  const QString uri = pngDataUri(Qt::green);
  MarkdownImage* shown = image(uri);
  ui.click(shown);
  EXPECT_EQ(opened, QStringList{uri});

  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(shown);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::Button);
  EXPECT_EQ(a11y->text(QAccessible::Name), QStringLiteral("A picture"));
  ASSERT_NE(a11y->actionInterface(), nullptr);
  a11y->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened, (QStringList{uri, uri}));
}

TEST_F(MarkdownViewTest, SingleNewlinesBreakTheLineAndStyleFollowsTheTheme) {
  MarkdownMessageContent* md = content(QStringLiteral("first line\nsecond line `code`\n\n```\nblock\n```"));
  QTextDocument* doc = md->document();
  const QTextBlock first = doc->begin();
  EXPECT_EQ(first.text(), QStringLiteral("first line") + QChar(QChar::LineSeparator) + QStringLiteral("second line code"));
  ASSERT_NE(first.layout(), nullptr);
  EXPECT_EQ(first.layout()->lineCount(), 2);

  // Inline code in the chat's code font, code blocks in a box with taller lines.
  QTextCursor at(doc);
  at.setPosition(first.position() + first.text().indexOf(QStringLiteral("code")) + 1);
  EXPECT_EQ(at.charFormat().fontFamilies().toStringList().value(0), QStringLiteral("monospace"));
  EXPECT_TRUE(at.charFormat().fontFixedPitch());
  const QTextBlock block = first.next();
  EXPECT_EQ(block.text(), QStringLiteral("block"));
  EXPECT_DOUBLE_EQ(block.blockFormat().lineHeight(), 142);
  EXPECT_EQ(block.blockFormat().leftMargin(), 11);

  const DrevikAppTheme dark = DrevikAppTheme::standard(Brightness::dark);
  ui.theme.setBrightness(Brightness::dark);
  MessageViewWindow::settle();
  EXPECT_EQ(md->styleSheetInUse(), MarkdownStyleSheet::fromTheme(dark));
  EXPECT_EQ(md->styleSheetInUse().codeBlockFill, dark.colors.surfaceContainerLow);
}

TEST_F(MarkdownViewTest, ClickingALinkOpensNothing) {
  UrlSink sink;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
  MarkdownMessageContent* md = content(QStringLiteral("Read [the guide](https://example.com/guide) now."));
  const int linkAt = md->toPlainText().indexOf(QStringLiteral("guide")) + 2;
  QTextCursor cursor(md->document());
  cursor.setPosition(linkAt);
  ASSERT_TRUE(cursor.charFormat().isAnchor());
  const QPoint onLink = md->cursorRect(cursor).center();
  ui.click(md->viewport(), onLink);
  test::drive::doubleClick(md->viewport(), onLink);
  MessageViewWindow::settle();
  EXPECT_TRUE(sink.received.isEmpty());
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(MarkdownViewTest, ImagesStandInTheTextAndSelectionSpansTheReply) {
  const QString uri = ui.imageUrl(QStringLiteral("/images/solid/120x80-2e9d5b.png"));
  MarkdownMessageContent* md = content(QStringLiteral("Before\n\n![A green box](") + uri + QStringLiteral(")\n\nAfter"));
  ASSERT_EQ(md->images().size(), 1);
  MarkdownImage* inText = md->images().first();
  EXPECT_EQ(inText->uri(), uri);
  EXPECT_EQ(inText->options().label, QStringLiteral("A green box"));
  ASSERT_TRUE(test::waitUntil([&] { return loaded == 1; }));
  MessageViewWindow::settle();
  EXPECT_EQ(inText->size(), QSize(120, 80));
  EXPECT_EQ(md->images().first(), inText);

  // The image lies between the two paragraphs, inside the text's box.
  QTextCursor before(md->document());
  QTextCursor after(md->document());
  after.setPosition(md->toPlainText().indexOf(QStringLiteral("After")));
  const QRect image = inText->geometry();
  EXPECT_GT(image.top(), md->cursorRect(before).bottom());
  EXPECT_LT(image.bottom(), md->cursorRect(after).top());
  EXPECT_LE(image.bottom(), md->viewport()->height());
  ui.click(inText);
  EXPECT_EQ(opened, QStringList{uri});

  // One selection holds the text on both sides of the image.
  // A click into the text gives it the keyboard.
  ui.click(md->viewport(), md->cursorRect(before).center());
  ASSERT_EQ(test::drive::focused(), md);
  test::drive::keys(QStringLiteral("Ctrl+A"));
  const QString selected = md->textCursor().selectedText();
  EXPECT_TRUE(selected.startsWith(QStringLiteral("Before")));
  EXPECT_TRUE(selected.endsWith(QStringLiteral("After")));
  // The copy shortcut puts the text on the app's clipboard, without the image.
  test::drive::keys(QStringLiteral("Ctrl+C"));
  EXPECT_EQ(ui.clipboard.text(), QStringLiteral("Before\n\nAfter"));

  // The same text again keeps the image; a text without it lets it go.
  md->setMarkdownText(md->markdownText() + QStringLiteral(" and more"));
  ASSERT_EQ(md->images().size(), 1);
  EXPECT_EQ(md->images().first(), inText);
  md->setMarkdownText(QStringLiteral("No pictures"));
  EXPECT_TRUE(md->images().isEmpty());
  MessageViewWindow::settle();
  EXPECT_EQ(loaded, 1);
}

// A reply that ends, or starts, with a code block: both edges of the box are inside the content.
TEST_F(MarkdownViewTest, ACodeBlockAtEitherEndOfTheReplyKeepsItsWholeBox) {
  for (const QString& text : {QStringLiteral("Here it is:\n\n```\nPlan a launch week\n```"),
                              QStringLiteral("```\nfirst\nsecond\n```")}) {
    MarkdownMessageContent* md = content(text);
    const QColor border = md->styleSheetInUse().codeBlockBorder;
    const QImage shot = md->grab().toImage();
    ASSERT_EQ(shot.height(), md->height());
    // Down the middle of the box: the top edge, then the bottom edge, each a run of border rows.
    int edges = 0;
    bool inEdge = false;
    for (int y = 0; y < shot.height(); ++y) {
      const QColor c = shot.pixelColor(shot.width() / 2, y);
      const bool onBorder = std::abs(c.red() - border.red()) < 12 && std::abs(c.green() - border.green()) < 12 &&
                            std::abs(c.blue() - border.blue()) < 12;
      if (onBorder && !inEdge) ++edges;
      inEdge = onBorder;
    }
    EXPECT_EQ(edges, 2) << text.toStdString();
  }
}

TEST_F(MarkdownViewTest, ContentWidthFollowsTheText) {
  MarkdownMessageContent* shortText = content(QStringLiteral("Hi"));
  MarkdownMessageContent* longText = content(QString(QStringLiteral("word ")).repeated(200));
  EXPECT_LT(shortText->sizeHint().width(), 60);
  // Wrapped at 560, as wide as its widest line.
  EXPECT_LE(longText->sizeHint().width(), 560);
  EXPECT_GT(longText->sizeHint().width(), 500);
  EXPECT_GT(longText->heightForWidth(300), longText->heightForWidth(560));
}

}  // namespace
}  // namespace vorlix

#include "markdown_view_test.moc"
