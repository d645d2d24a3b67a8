/*
 * Runs the assistant page against the test server's chat replies and checks what ends up on the
 * page, in the preferences and in the workspace draft. The page gets its own copy of the draft, so
 * an applied answer reaches the workspace only through the callback the fixture passes in. A test
 * sets the default answer or queues a scripted event stream before it asks, since the reply is
 * consumed by the next question. Asking waits until the page is idle again, after which messages,
 * errors and cards can be read.
 */
#include <gtest/gtest.h>

#include <QFrame>
#include <QPlainTextEdit>
#include <QTest>

#include "app/core/widgets/modal_select_field.h"
#include "app/platform/app_snack_bar.h"
#include "tests/support/test_driver.h"
#include "tests/tovaroauthoring/tovaro_authoring_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInTovaroAuthoring;
using test::StandInTovaroChatReply;
using test::replaceSettled;
using test::waitUntil;
namespace drive = test::drive;

class TovaroAssistantPageTest : public test::TovaroAuthoringTest {
 protected:
  void SetUp() override {
    TovaroAuthoringTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so its failure has to
    // be checked here before the document is used.
    if (HasFatalFailure()) return;
    StandInJson doc = document();
    // The character and the shot give the page its asset targets: "lin" yields
    // characters:lin:description and characters:lin:prompt, and shot 7 yields shot:7.
    doc["characters"] = StandInJson::array({{{"name", "Lin"}, {"description", "A swordswoman"}, {"id", "lin"}}});
    doc["shots"] = StandInJson::array({shotRow(7, "Gate")});
    openWorkspace(doc);
  }

  // Scoped by user, org and project. The bare key holds the current conversation's id, and the
  // same key with ":sessions" holds the list of conversations.
  QString chatKey() const { return QStringLiteral("vorlix-comic-chat:") + userId + u':' + org + u':' + loaded.id; }

  // Builds a page from the draft as it is at this moment; a later edit of workspace->draft needs a
  // new page to be seen. The apply callback holds the workspace through a QPointer, which turns
  // null if the workspace is deleted first. Returns once the opening load has finished.
  std::unique_ptr<TovaroAssistantPage> assistantPage() {
    QPointer<TovaroWorkspacePageState> state = workspace.get();
    auto page = std::make_unique<TovaroAssistantPage>(
        TovaroAuthoringService(*env.api), tovaro::copy(workspace->draft), org, userId, loaded.id,
        workspace->session.models.value(QStringLiteral("chat")), [this] { return allowed; },
        [state](Json target, QString content) { return tovaroApplyAssistantAnswer(state, std::move(target), std::move(content)); },
        preferences);
    // Answers every confirmation with yes at once, so no dialog has to be driven.
    page->setConfirmer([](QString, QString, QString) -> QCoro::Task<bool> { co_return true; });
    page->resize(800, 1200);
    page->show();
    EXPECT_TRUE(waitUntil([&] { return !page->busy(); }));
    return page;
  }

  // Returns when the reply has ended, whether it succeeded or failed, so the caller checks error()
  // itself. A failed assertion in here leaves only this helper; the calling test goes on.
  void ask(TovaroAssistantPage& page, const QString& instruction) {
    replaceSettled(page.findChild<QPlainTextEdit*>(QStringLiteral("tovaro-assistant-input")), instruction);
    click(&page, QStringLiteral("tovaro-assistant-send"));
    ASSERT_TRUE(waitUntil([&] { return !page.busy(); }, 10000));
  }

  // Queues one raw event stream for a coming question. Chunks of five bytes split event names and
  // JSON in the middle, so the page has to join the pieces before it can parse them: "event:
  // delta" alone spans three chunks.
  void script(QByteArray body, bool dropAtEnd = false) {
    StandInTovaroChatReply reply;
    reply.body = std::move(body);
    reply.chunkBytes = 5;
    reply.dropAtEnd = dropAtEnd;
    authoring().chatReplies.push_back(reply);
  }

  // Looks the buttons up afresh on each call and, unlike the fixture's find(), does not leave out
  // hidden ones.
  QList<QPushButton*> applyButtons(TovaroAssistantPage& page) {
    return page.findChildren<QPushButton*>(QStringLiteral("tovaro-assistant-apply"));
  }
};

TEST_F(TovaroAssistantPageTest, AFirstOpenStoresOneNewConversation) {
  auto page = assistantPage();
  const QString id = preferences.getString(chatKey()).value_or(QString());
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(page->sessionId(), id);
  // Compares the whole stored list, so a second conversation or an extra field would fail as well.
  EXPECT_EQ(tryParseJson(preferences.getString(chatKey() + QStringLiteral(":sessions"))->toUtf8()).value(),
            Json::parse(QStringLiteral(R"([{"id":"%1","title":"New conversation"}])").arg(id).toStdString()));

  // The first message names the conversation with its first 18 characters.
  ask(*page, QStringLiteral("Polish the opening scene, please"));
  EXPECT_EQ(page->sessions()[0]["title"], "Polish the opening");
  // The new title has to reach the stored list too, or a reopened page would show the old one.
  EXPECT_EQ(tryParseJson(preferences.getString(chatKey() + QStringLiteral(":sessions"))->toUtf8()).value()[0]["title"],
            "Polish the opening");
}

TEST_F(TovaroAssistantPageTest, TheAnswerStreamsInAndIsAppliedToTheCurrentEpisode) {
  authoring().defaultAnswer = QStringLiteral("Night falls again over the harbour.");
  auto page = assistantPage();
  ask(*page, QStringLiteral("Polish"));
  EXPECT_EQ(page->error(), std::nullopt);
  // One question and one answer.
  ASSERT_EQ(page->messages().size(), 2u);
  EXPECT_EQ(page->messages()[1]["content"], "Night falls again over the harbour.");
  // The answer keeps the target it was asked for, here the current episode.
  EXPECT_EQ(page->messages()[1]["target"]["id"], "episode");
  // The request carries the project context after the instruction.
  const StandInJson& sent = authoring().chatRequests.back();
  const QString content = jsonToQString(sent["content"]);
  EXPECT_TRUE(content.startsWith(QStringLiteral("Polish\n\n---\n短剧项目：Harbour\n当前集：1\n风格：cel-anime\n目标：")));
  // The script sent is the draft's text from before the answer is applied. Only the start and the
  // end of the content are compared; the wording between them is left open.
  EXPECT_TRUE(content.endsWith(QStringLiteral("\n剧本：\nNight falls.\n请只提供创作建议或剧本文本，不执行项目外部操作。")));
  EXPECT_EQ(sent["model"], page->model().toStdString());

  ASSERT_EQ(applyButtons(*page).size(), 1);
  test::pressSettled(applyButtons(*page)[0]);
  // Applying runs as a coroutine, so the draft changes some time after the press.
  ASSERT_TRUE(waitUntil([&] { return workspace->draft["script"] == "Night falls again over the harbour."; }));
  ASSERT_NE(AppSnackBar::current(), nullptr);
  // The old script is kept in the history.
  EXPECT_EQ(workspace->draft["webDetails"]["scriptVersions"][0]["script"], "Night falls.");
}

// Checks that a broken reply adds no answer to the conversation, while the text received so far
// stays readable in the stream field.
TEST_F(TovaroAssistantPageTest, FailedRepliesShowTheirErrorsAndTheResendWarning) {
  const QString warning = TovaroAssistantPage::resendWarning();
  struct Case {
    const char* name;
    QByteArray body;
    bool drop;
    QString error;
    QString partial;
  };
  // An error event without a message falls back to "Chat interrupted". A done event marked as
  // failed discards its own content, so "x" is not shown. A stream that closes after two deltas
  // keeps both pieces joined, "Half " and "a reply". The resend warning follows the error in each
  // case.
  const Case cases[] = {
      {"an error event without text", "event: delta\ndata: {\"content\":\"Hal\"}\n\nevent: error\ndata: {}\n\n", false,
       QStringLiteral("Chat interrupted") + warning, QStringLiteral("Hal")},
      {"a failed done", "event: done\ndata: {\"message\":{\"content\":\"x\",\"metadata\":{\"response_status\":\"failed\"}}}\n\n",
       false, QStringLiteral("AI response failed.") + warning, QString()},
      {"a stream that ends before done",
       "event: delta\ndata: {\"content\":\"Half \"}\n\nevent: delta\ndata: {\"content\":\"a reply\"}\n\n", false,
       QString::fromUtf16(u"连接中断，请核对历史后再发送 / Stream interrupted. Check history before resending.") + warning,
       QStringLiteral("Half a reply")},
  };
  auto page = assistantPage();
  // One page serves all the cases, so each question also has to clear what the last one left:
  // "Hal" from the first case must be gone when the second expects an empty field.
  for (const Case& c : cases) {
    script(c.body, c.drop);
    const std::size_t before = page->messages().size();
    ask(*page, QStringLiteral("Go"));
    EXPECT_EQ(page->error().value_or(QString()), c.error) << c.name;
    EXPECT_EQ(page->messages().size(), before + 1) << c.name;  // only the question was added
    // Deltas are painted in batches; this paints what is still waiting, so the field can be
    // compared without waiting for a frame.
    page->flushStream();
    EXPECT_EQ(page->findChild<QPlainTextEdit*>(QStringLiteral("tovaro-assistant-stream"))->toPlainText(), c.partial) << c.name;
  }
}

TEST_F(TovaroAssistantPageTest, AReviewHasNoApplyAndALongAssetAnswerIsRefused) {
  auto page = assistantPage();
  click(page.get(), QStringLiteral("tovaro-assistant-quick-review"));
  EXPECT_EQ(page->target(), QStringLiteral("review"));
  ask(*page, QStringLiteral("Review"));
  ASSERT_EQ(page->messages().size(), 2u);
  // The review did produce an answer, as the two messages show; it just offers nothing to apply.
  EXPECT_TRUE(applyButtons(*page).isEmpty());

  // An asset answer over 1,500 characters leaves the draft as it was.
  authoring().defaultAnswer = QString(1501, QLatin1Char('d'));
  choose(page.get(), QStringLiteral("tovaro-assistant-target"), QStringLiteral("characters:lin:description"));
  ASSERT_EQ(page->target(), QStringLiteral("characters:lin:description"));
  ask(*page, QStringLiteral("Describe Lin"));
  // A full copy taken before the press, so that a change anywhere in the draft is noticed, not
  // only in the description.
  const Json before = workspace->draft;
  // The review answer is still in the conversation, so the single button belongs to the new
  // description.
  ASSERT_EQ(applyButtons(*page).size(), 1);
  test::pressSettled(applyButtons(*page)[0]);
  ASSERT_TRUE(waitUntil([&] { return page->error().has_value(); }));
  EXPECT_EQ(*page->error(), QStringLiteral("Response exceeds 1500 characters."));
  EXPECT_EQ(workspace->draft, before);
}

TEST_F(TovaroAssistantPageTest, TargetsFollowTheDraftAndEpisodesBeyondTheLastAreNotOffered) {
  auto page = assistantPage();
  QStringList ids;
  for (const Json& target : page->targets()) ids << jsonToQString(target["id"]);
  // The order counts as well: the four general targets first, then two for the character, then the
  // shot.
  EXPECT_EQ(ids, (QStringList{"episode", "next", "book", "review", "characters:lin:description", "characters:lin:prompt",
                              "shot:7"}));
  auto* select = page->findChild<ModalSelectField*>(QStringLiteral("tovaro-assistant-target"));
  EXPECT_EQ(select->options().size(), 7);

  // Episode 100 is the last one allowed, so the next would be 101. The first page still works on
  // its earlier copy of the draft, hence the second page below.
  workspace->draft["episodeNumber"] = 100;
  workspace->draft["episodes"] = Json::array({{{"number", 100}, {"title", ""}, {"script", "S"}}});
  auto last = assistantPage();
  select = last->findChild<ModalSelectField*>(QStringLiteral("tovaro-assistant-target"));
  EXPECT_EQ(select->options().size(), 6);  // "Continue next episode" (101) is left out
  click(last.get(), QStringLiteral("tovaro-assistant-quick-continue"));
  // The quick button sets the target directly, even though the field does not list it.
  EXPECT_EQ(last->target(), QStringLiteral("next"));
}

TEST_F(TovaroAssistantPageTest, DeltasAreRepaintedAtMostOncePerFrameAndKeepAllText) {
  QByteArray body;
  QString expected;
  for (int i = 0; i < 400; ++i) {
    body += "event: delta\ndata: {\"content\":\"w" + QByteArray::number(i) + " \"}\n\n";
    expected += QStringLiteral("w%1 ").arg(i);
  }
  // The done event repeats the full text, including the blank after the last word, so the finished
  // message must equal all 400 pieces joined.
  body += "event: done\ndata: {\"message\":{\"content\":\"" + expected.toUtf8() + "\"}}\n\n";
  StandInTovaroChatReply reply;
  reply.body = body;
  authoring().chatReplies.push_back(reply);
  auto page = assistantPage();
  // Painting may already have happened while the page opened, so only the difference is judged.
  const int before = page->streamRepaints();
  ask(*page, QStringLiteral("Go"));
  EXPECT_EQ(page->messages().back()["content"], expected.toStdString());
  // One repaint for each delta would give about 400; staying below 40 shows that many deltas share
  // a repaint.
  EXPECT_LT(page->streamRepaints() - before, 40);
}

// The conversation's cards are kept while it grows and when its history is checked again: an
// answer being read (its text holds the keyboard) keeps the focus while the next one arrives,
// and a new message gets a card of its own at the end.
TEST_F(TovaroAssistantPageTest, MessageCardsStayWhileTheConversationGrowsAndReloads) {
  authoring().defaultAnswer = QStringLiteral("First answer.");
  auto page = assistantPage();
  // Keyboard focus can only be checked in an active window.
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
  ask(*page, QStringLiteral("One"));
  const auto cards = [&] { return page->findChildren<QFrame*>(QStringLiteral("tovaro-assistant-message")); };
  const QList<QFrame*> first = cards();
  ASSERT_EQ(first.size(), 2);
  auto* answer = first[1]->findChild<QLabel*>(QStringLiteral("tovaro-assistant-message-text"));
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->text(), QStringLiteral("First answer."));
  // A QPointer turns null when its button is deleted, so the comparison further down fails if the
  // card was rebuilt.
  QPointer<QPushButton> apply = applyButtons(*page).value(0);
  ASSERT_NE(apply, nullptr);

  // The second answer's end waits a while on the server; meanwhile the first is read.
  const QByteArray body = "event: delta\ndata: {\"content\":\"Second\"}\n\n"
                          "event: done\ndata: {\"message\":{\"content\":\"Second answer.\"}}\n\n";
  StandInTovaroChatReply reply;
  reply.body = body;
  // Cuts the body just before the done event: the delta goes out first and the end follows 1.5
  // seconds later, which leaves time to click the first answer while the page is busy.
  reply.cuts = {static_cast<int>(body.indexOf("event: done"))};
  reply.pieceDelayMs = 1500;
  authoring().chatReplies.push_back(reply);
  // Sent by hand because ask() would wait for the end of the reply, and the click has to come
  // before that.
  replaceSettled(page->findChild<QPlainTextEdit*>(QStringLiteral("tovaro-assistant-input")), QStringLiteral("Two"));
  test::pressSettled(page->findChild<QPushButton*>(QStringLiteral("tovaro-assistant-send")));
  drive::click(answer);
  ASSERT_EQ(drive::focused(), answer);
  EXPECT_TRUE(page->busy()) << "the answer is still on its way";
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 10000));
  ASSERT_EQ(page->messages().size(), 4u);
  const QList<QFrame*> grown = cards();
  ASSERT_EQ(grown.size(), 4);
  // Compares widget pointers, so cards rebuilt with the same text would fail.
  EXPECT_EQ(grown.mid(0, 2), first) << "the first two cards are the same widgets";
  EXPECT_EQ(applyButtons(*page).value(0), apply.data());
  EXPECT_EQ(drive::focused(), answer);
  EXPECT_EQ(grown[3]->findChild<QLabel*>(QStringLiteral("tovaro-assistant-message-text"))->text(),
            QStringLiteral("Second answer."));

  // Checking the history reloads the same conversation as the server keeps it: the card of
  // each message it still holds stays.
  click(page.get(), QStringLiteral("tovaro-assistant-history"));
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }, 10000));
  ASSERT_GE(page->messages().size(), 2u);
  // The server may hold fewer messages than the page showed, so the expected cards are cut to the
  // count after the reload.
  EXPECT_EQ(cards(), grown.mid(0, static_cast<qsizetype>(page->messages().size())));
  EXPECT_EQ(answer->text(), QStringLiteral("First answer."));
  EXPECT_TRUE(apply->isEnabled());
}

}  // namespace
}  // namespace vorlix
