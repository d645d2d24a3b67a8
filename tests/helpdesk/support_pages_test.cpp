// The support pages as a person uses them: the question list and its pages, the new-question
// form with screenshots, the identity guard and the conversation.
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/support/support_shared.h"
#include "app/features/support/support_ticket_pages.h"
#include "app/platform/page_scaffold.h"
#include "tests/support/standin/support_routes.h"
#include "tests/helpdesk/helpdesk_fixture.h"
#include "tests/support/fake_file_dialogs.h"

namespace vorlix {
namespace {

using test::HelpdeskSession;
using test::HelpdeskWindow;

QWidget* visibleNamed(QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// Null when nothing visible has that name or the match is no QPushButton, since qobject_cast
// passes null through. Tests use it both to reach a button and to ask whether it is on screen, as
// with support-retry.
QPushButton* button(QWidget* root, const QString& name) { return qobject_cast<QPushButton*>(visibleNamed(root, name)); }

// A missing or hidden label reads the same as an empty one, so a wait for non-empty text proves
// that the label is both visible and filled.
QString labelText(QWidget* root, const QString& name) {
  auto* label = qobject_cast<QLabel*>(visibleNamed(root, name));
  return label ? label->text() : QString();
}

// The builder copies its pointers with [=] because the scope can run it again after this function
// has returned; an organisation switch rebuilds a page that way. The result is null if the page
// was not found.
SupportTicketsPage* openList(HelpdeskSession& h, HelpdeskWindow& ui, test::FakeFileDialogs* dialogs = nullptr) {
  SupportService* service = &h.service;
  AuthSessionController* session = h.s.session.get();
  ui.push(new SupportScope(*h.s.session, [=] { return new SupportTicketsPage(*service, *session, dialogs); }));
  auto* page = ui.navigator->currentRoute()->entry()->findChild<SupportTicketsPage*>();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a pointer. The null check turns a missing page into a timed-out wait
  // instead of a crash.
  EXPECT_TRUE(test::waitUntil([&] { return page && !page->isLoading(); }));
  ui.settle();
  return page;
}

TEST(SupportTickets, PagesOfFiftyWithStatusAndCategoryLabels) {
  HelpdeskSession h;
  test::seedDemoSupport(h.s.platform.state(), h.s.account->id, QDateTime::currentDateTimeUtc());
  h.s.signIn();
  HelpdeskWindow ui;
  SupportTicketsPage* page = openList(h, ui);
  ASSERT_NE(page, nullptr);
  // The seeded account has 55 tickets in all: the first page is full with 50, and the one at
  // offset 50 holds the last 5.
  EXPECT_EQ(page->findChildren<support_ui::TapCard*>().size(), 50);
  EXPECT_FALSE(button(page, "support-previous")->isEnabled());
  EXPECT_TRUE(button(page, "support-next")->isEnabled());
  // "closed" is shown as it is, the unknown category "x" as Other.
  QWidget* odd = page->findChild<QWidget*>("support-ticket-ticket-19");
  ASSERT_NE(odd, nullptr);
  EXPECT_TRUE(odd->findChild<QLabel*>("subtitle")->text().startsWith("closed · Other\n"));
  QWidget* newest = page->findChild<QWidget*>("support-ticket-ticket-55");
  EXPECT_TRUE(newest->findChild<QLabel*>("subtitle")->text().startsWith("In progress · Credits and payments\n"));

  ui.click(button(page, "support-next"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  ui.settle();
  EXPECT_EQ(page->offset(), 50);
  EXPECT_EQ(page->findChildren<support_ui::TapCard*>().size(), 5);
  EXPECT_TRUE(button(page, "support-previous")->isEnabled());
  EXPECT_FALSE(button(page, "support-next")->isEnabled());
  EXPECT_EQ(h.s.platform.server().lastRequest("GET", "/api/support/tickets")->queryValue("offset"), "50");
}

TEST(SupportTickets, NextStopsAtTheLastOffsetAndOldResultsStayDuringAReload) {
  HelpdeskSession h;
  test::seedDemoSupport(h.s.platform.state(), h.s.account->id, QDateTime::currentDateTimeUtc());
  h.s.signIn();
  // Every page holds exactly fifty.
  test::StandInJson fifty = test::StandInJson::array();
  for (int i = 0; i < 50; ++i) fifty.push_back({{"id", "t" + std::to_string(i)}, {"subject", "S"}});
  // This fixed reply takes the place of the seeded tickets and is the same for any offset, so each
  // page looks full. A short page can then not be the reason for Next being disabled below.
  h.s.platform.server().reply("GET", "/api/support/tickets", test::StandInReply::json({{"tickets", fifty}}));
  HelpdeskWindow ui;
  SupportTicketsPage* page = openList(h, ui);
  // Starts one page short of the limit: 99950 + 50 = 100000, the last offset the list goes to, so
  // Next is still enabled here and no longer after one click.
  page->reload(99950);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  ui.settle();
  EXPECT_TRUE(button(page, "support-next")->isEnabled());
  h.s.platform.server().injectFault("GET", "/api/support/tickets", test::StandInFault::delay(300, 1));
  ui.click(button(page, "support-next"));
  // While the next page loads, the cards of this one stay.
  EXPECT_TRUE(page->isLoading());
  EXPECT_EQ(page->findChildren<support_ui::TapCard*>().size(), 50);
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  ui.settle();
  EXPECT_EQ(page->offset(), 100000);
  EXPECT_FALSE(button(page, "support-next")->isEnabled());
  // A failure shows Retry; the retry reloads the same offset.
  h.s.platform.server().injectFault("GET", "/api/support/tickets", test::StandInFault::httpError(503, nullptr, 1));
  ui.click(page->findChild<QToolButton*>("support-refresh"));
  ASSERT_TRUE(test::waitUntil([&] { return button(page, "support-retry") != nullptr; }));
  ui.click(button(page, "support-retry"));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && button(page, "support-next"); }));
  EXPECT_EQ(h.s.platform.server().lastRequest("GET", "/api/support/tickets")->queryValue("offset"), "100000");
}

// Shared setting for the form tests. The constructor signs in, but open has to be called before
// fill, since the scope that holds the form is made there.
struct FormFixture {
  FormFixture() {
    team = h.s.addOrganization(QStringLiteral("Team"), QStringLiteral("organization"), QStringLiteral("team"));
    h.s.signIn();
  }
  NewSupportTicketPage* open() {
    SupportService* service = &h.service;
    AuthSessionController* session = h.s.session.get();
    test::FakeFileDialogs* d = &dialogs;
    scope = new SupportScope(*h.s.session, [=] { return new NewSupportTicketPage(*service, *session, d); });
    ui.push(scope);
    return form();
  }
  // Looks the form up anew on each call, because the scope replaces it when the organisation
  // changes. Null means that there is no form at the moment, or that the scope itself is gone.
  NewSupportTicketPage* form() const { return scope ? scope->findChild<NewSupportTicketPage*>() : nullptr; }
  void fill(const QString& subject = QStringLiteral("Credits missing")) {
    NewSupportTicketPage* f = form();
    auto* field = f->findChild<ModalSelectField*>("support-category");
    ui.openMenu(field);
    ui.settle();
    // The menu is addressed by position: index 2, the third of four items, must be billing. A
    // failed ASSERT leaves just fill, and the calling test goes on.
    ASSERT_EQ(field->menuItems().size(), 4);
    ui.click(field->menuItems()[2]);
    EXPECT_EQ(field->value().toString(), "billing");
    auto* s = f->findChild<QLineEdit*>("support-subject");
    ui.type(s, subject);
    auto* d = f->findChild<QPlainTextEdit*>("support-description");
    ui.type(d, QStringLiteral("I paid but see no credits"));
  }
  // Writes a real PNG, as the form decodes what it is given. The file closes when this returns, so
  // its bytes are written before a dialog hands out the path, and the temporary folder is removed
  // with the fixture.
  QString shotFile(const QString& folder, const QString& name, QSize size = QSize(400, 300)) {
    QDir().mkpath(dir.filePath(folder));
    const QString path = QDir(dir.filePath(folder)).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::encoded(test::windowGrab(size), "png"));
    return path;
  }

  // Members are destroyed in reverse order, so with h first the window and its pages go before the
  // service and session they point at. Moving h below ui would leave the pages with dangling
  // pointers during teardown.
  HelpdeskSession h;
  QString team;
  HelpdeskWindow ui;
  test::FakeFileDialogs dialogs;
  QTemporaryDir dir;
  // A QPointer turns null by itself when the scope is deleted, for instance after the conversation
  // has taken the form's place, so form() does not follow a stale pointer.
  QPointer<SupportScope> scope;
};

TEST(SupportForm, PickedScreenshotsGoUpWithTheirBaseNames) {
  FormFixture f;
  NewSupportTicketPage* form = f.open();
  ASSERT_NE(form, nullptr);
  QPushButton* add = button(form, "support-add-screenshots");
  EXPECT_EQ(add->text(), "Add screenshots (0/3)");
  // The fake dialog takes its answer in advance, so this must come before the click that opens it.
  f.dialogs.pickNext(f.shotFile("home/alice/Pictures", "shot.png"));
  f.ui.click(add);
  ASSERT_TRUE(test::waitUntil([&] { return form->screenshots().size() == 1 && !form->isBusy(); }));
  EXPECT_EQ(form->screenshots()[0].name, "shot.png.png");
  const auto& asked = std::get<OpenFilesRequest>(f.dialogs.asked.last().request);
  EXPECT_TRUE(asked.multiple);
  EXPECT_EQ(asked.filters, QList<FileFilter>({FileFilter{"Screenshots", {"*.png", "*.jpg", "*.jpeg", "*.webp"}}}));
  f.ui.settle();
  EXPECT_EQ(add->text(), "Add screenshots (1/3)");
  // Decoded off the UI thread, so it arrives a moment later.
  EXPECT_TRUE(test::waitUntil([&] { return form->findChild<QLabel*>("thumbnail")->pixmap().size() == QSize(64, 48); }));

  // Three more would make four: the whole pick fails and adds nothing.
  f.dialogs.pickNext(QStringList{f.shotFile("a", "1.png"), f.shotFile("a", "2.png"), f.shotFile("a", "3.png")});
  f.ui.click(add);
  ASSERT_TRUE(test::waitUntil([&] { return !form->isBusy() && labelText(form, "support-pick-error").size() > 0; }));
  EXPECT_EQ(form->screenshots().size(), 1);
  EXPECT_EQ(labelText(form, "support-pick-error"), "Could not add screenshots. Check the image type, size and count.");
  // A cancelled dialog clears the error.
  f.dialogs.cancelNext();
  f.ui.click(add);
  ASSERT_TRUE(test::waitUntil([&] { return !form->isBusy(); }));
  f.ui.settle();
  EXPECT_EQ(visibleNamed(form, "support-pick-error"), nullptr);

  f.fill();
  f.ui.click(button(form, "support-submit"));
  ASSERT_TRUE(test::waitUntil([&] { return f.ui.navigator->currentRoute()->entry()->findChild<SupportTicketPage*>(); }));
  const test::StandInRequest* sent = f.h.s.platform.server().lastRequest("POST", "/api/support/tickets");
  ASSERT_NE(sent, nullptr);
  // Four text parts come first, the request id, category, subject and description, which puts the
  // single screenshot at index 4.
  ASSERT_EQ(sent->parts.size(), 5u);
  EXPECT_EQ(sent->parts[4].filename, "shot.png.png");
  EXPECT_EQ(sent->parts[4].contentType, "image/png");
  // The conversation took the form's place.
  EXPECT_EQ(f.ui.navigator->routes().size(), 2);
}

TEST(SupportForm, ValidationShowsMessagesAndSendsNothing) {
  FormFixture f;
  NewSupportTicketPage* form = f.open();
  f.ui.click(button(form, "support-submit"));
  EXPECT_EQ(labelText(form, "support-category-error"), "Select a category");
  EXPECT_EQ(labelText(form, "support-subject-error"), "Required");
  EXPECT_EQ(labelText(form, "support-description-error"), "Required");
  EXPECT_EQ(f.h.s.platform.server().countOf("POST", "/api/support/tickets"), 0);
}

// The request id belongs to the draft and not to one attempt. If the server stored the ticket but
// its answer was lost, a second try with the same id names the first ticket instead of making
// another.
TEST(SupportForm, AFailedSubmitKeepsTheInputAndResendsTheSameId) {
  FormFixture f;
  NewSupportTicketPage* form = f.open();
  f.fill();
  const QString id = form->clientRequestId();
  f.h.s.platform.server().injectFault("POST", "/api/support/tickets", test::StandInFault::httpError(500, nullptr, 1));
  f.ui.click(button(form, "support-submit"));
  ASSERT_TRUE(test::waitUntil([&] { return !labelText(form, "support-submit-error").isEmpty(); }));
  EXPECT_EQ(labelText(form, "support-submit-error"), "Could not send. Your draft is saved here; please retry.");
  EXPECT_EQ(form->findChild<QLineEdit*>("support-subject")->text(), "Credits missing");
  f.ui.click(button(form, "support-submit"));
  ASSERT_TRUE(test::waitUntil([&] { return f.h.s.platform.server().countOf("POST", "/api/support/tickets") == 2; }));
  const auto creates = f.h.s.platform.server().requestsTo("POST", "/api/support/tickets");
  EXPECT_EQ(creates[0].field("clientRequestId"), id);
  EXPECT_EQ(creates[1].field("clientRequestId"), id);
}

// The scope ties its page to the organisation it was made in. On a switch it drops the form, draft
// included, and shows a notice; returning runs the builder again, which gives a new request id and
// empty fields.
TEST(SupportForm, AnOrganisationSwitchReplacesTheFormAndSwitchingBackStartsAfresh) {
  FormFixture f;
  NewSupportTicketPage* form = f.open();
  f.fill();
  const QString firstId = form->clientRequestId();
  test::await(f.h.s.session->switchOrg(f.team));
  ASSERT_TRUE(test::waitUntil([&] { return f.form() == nullptr; }));
  f.ui.settle();
  EXPECT_EQ(labelText(f.scope, "support-changed-text"), "Sign in and reopen Help in the workspace you want to use.");
  test::await(f.h.s.session->switchOrg(f.h.s.personal));
  ASSERT_TRUE(test::waitUntil([&] { return f.form() != nullptr; }));
  f.ui.settle();
  EXPECT_NE(f.form()->clientRequestId(), firstId);
  EXPECT_TRUE(f.form()->findChild<QLineEdit*>("support-subject")->text().isEmpty());
  EXPECT_EQ(visibleNamed(f.scope, "support-changed-text"), nullptr);
}

TEST(SupportConversation, MessagesAttachmentsAndReplies) {
  HelpdeskSession h;
  const QByteArray grab1 = test::encoded(test::windowGrab(QSize(640, 400), "First"), "png");
  const QByteArray grab2 = test::encoded(test::windowGrab(QSize(320, 200), "Second"), "png");
  // Kept for a look (the stand-in program's demo attachments are these two grabs).
  for (const auto& [name, bytes] : {std::pair{"window-grab-1.png", grab1}, std::pair{"window-grab-2.png", grab2}}) {
    QFile out(test::artifactsDir("helpdesk").filePath(QString::fromLatin1(name)));
    if (out.open(QIODevice::WriteOnly)) out.write(bytes);
  }
  test::seedDemoSupport(h.s.platform.state(), h.s.account->id, QDateTime::currentDateTimeUtc(), {grab1, grab2});
  // One attachment that is no image.
  auto& data = h.s.platform.state().feature<test::StandInSupportData>();
  // The server answers from this same state, so the extra attachment has to be in place before the
  // page loads. With it the ticket has two pictures that decode and one file that does not.
  data.tickets.back().attachments.push_back({"bad", "notes.txt", "plain text", "text/plain"});
  h.s.signIn();
  HelpdeskWindow ui;
  ui.push(new SupportScope(*h.s.session, [&] { return new SupportTicketPage(h.service, QStringLiteral("ticket-55")); }));
  QWidget* page = ui.navigator->currentRoute()->entry();
  ASSERT_TRUE(test::waitUntil([&] { return page->findChildren<FittedImage*>().size() == 2; }));
  ASSERT_TRUE(test::waitUntil([&] { return visibleNamed(page, "support-attachment-failed") != nullptr; }));
  ui.settle();
  EXPECT_EQ(labelText(page, "support-ticket-subject"), "Credits missing after top-up");
  QStringList authors;
  for (QWidget* card : page->findChildren<QWidget*>("support-message")) authors.append(card->findChild<QLabel*>("author")->text());
  EXPECT_EQ(authors, QStringList({"You", "Vorlix Support", "Vorlix Support"}));
  const QList<FittedImage*> images = page->findChildren<FittedImage*>();
  EXPECT_EQ(images[0]->image().size(), QSize(640, 400));
  EXPECT_EQ(images[0]->accessibleName(), "window-1.png");
  // The picture may be scaled to fit the page, so its shape is compared and not its size: 400 /
  // 640 = 0.625, with 0.02 left for rounding to whole pixels.
  EXPECT_NEAR(double(images[0]->height()) / images[0]->width(), 400.0 / 640.0, 0.02);

  // Spaces only: nothing is sent.
  auto* reply = page->findChild<QPlainTextEdit*>("support-reply");
  ui.type(reply, QStringLiteral("   "));
  ui.click(button(page, "support-send"));
  EXPECT_EQ(h.s.platform.server().countOf("PATCH", "/api/support/tickets/ticket-55"), 0);
  EXPECT_TRUE(button(page, "support-send")->isEnabled());

  // A failure keeps the text.
  h.s.platform.server().injectFault("PATCH", "/api/support/tickets/{id}", test::StandInFault::httpError(500, nullptr, 1));
  reply = page->findChild<QPlainTextEdit*>("support-reply");
  test::drive::scrollIntoView(reply);
  // The box still holds the three spaces typed above, so its text is replaced instead of added to.
  test::drive::replaceText(reply, QStringLiteral("Thank you"));
  ui.click(button(page, "support-send"));
  ASSERT_TRUE(test::waitUntil([&] { return !labelText(page, "support-send-error").isEmpty(); }));
  EXPECT_EQ(page->findChild<QPlainTextEdit*>("support-reply")->toPlainText(), "Thank you");
  // Success clears the field and reloads the conversation with the reply.
  ui.click(button(page, "support-send"));
  ASSERT_TRUE(test::waitUntil([&] { return page->findChildren<QWidget*>("support-message").size() == 4; }));
  ui.settle();
  EXPECT_TRUE(page->findChild<QPlainTextEdit*>("support-reply")->toPlainText().isEmpty());
  EXPECT_EQ(visibleNamed(page, "support-send-error"), nullptr);
}

// A reply reloads the thread in place: the page stays where it was scrolled to, the reply box is
// the same one, and only the new message is added.
TEST(SupportConversation, AReplyKeepsThePlaceInTheThread) {
  HelpdeskSession h;
  test::seedDemoSupport(h.s.platform.state(), h.s.account->id, QDateTime::currentDateTimeUtc());
  h.s.signIn();
  HelpdeskWindow ui;
  // A window this low makes the thread taller than its view, so there is a scroll position to
  // lose.
  ui.window->resize(1000, 420);
  ui.push(new SupportScope(*h.s.session, [&](QWidget* p) { return new SupportTicketPage(h.service, QStringLiteral("ticket-55"), p); }));
  QWidget* page = ui.navigator->currentRoute()->entry();
  ASSERT_TRUE(test::waitUntil([&] { return page->findChildren<QWidget*>("support-message").size() == 3; }));
  ui.settle();
  auto* body = qobject_cast<QScrollArea*>(visibleNamed(page, "support-ticket-body"));
  ASSERT_NE(body, nullptr);
  auto* reply = page->findChild<QPlainTextEdit*>("support-reply");
  // Kept as a pointer to compare identity later: a thread rebuilt from scratch could show the same
  // text in new widgets.
  QWidget* first = page->findChildren<QWidget*>("support-message").first();
  ui.type(reply, QStringLiteral("Any news?"));
  const int at = body->verticalScrollBar()->value();
  // At 0 the final check would pass even if the reload had jumped to the top.
  ASSERT_GT(at, 0);
  ui.click(button(page, "support-send"));
  ASSERT_TRUE(test::waitUntil([&] { return page->findChildren<QWidget*>("support-message").size() == 4; }));
  ui.settle();
  EXPECT_EQ(page->findChild<QPlainTextEdit*>("support-reply"), reply);
  EXPECT_EQ(page->findChildren<QWidget*>("support-message").first(), first);
  EXPECT_EQ(page->findChildren<QWidget*>("support-message").last()->findChild<QLabel*>("body")->text(), "Any news?");
  EXPECT_GE(body->verticalScrollBar()->value(), at);
}

// Subjects come from people: whatever markup they hold is shown as typed, in the list and in the
// conversation, and nothing they name (a local file) is loaded.
TEST(SupportTickets, SubjectsShowAsTyped) {
  const char* const subjects[] = {"Invoice & <i>refund</i>", "<h1>BIG</h1>", "Tom &amp; Jerry",
                                  "<img src=\"file:///etc/hosts\">", "Dev & Test <b>x</b>"};
  HelpdeskSession h;
  h.s.signIn();
  auto& data = h.s.platform.state().feature<test::StandInSupportData>();
  QDateTime at = QDateTime::currentDateTimeUtc();
  // The assignment inside the argument moves the time on by a minute for each ticket, so the five
  // have distinct times, from 1 to 5 minutes ahead.
  for (const char* subject : subjects) data.add(h.s.account->id, QString::fromUtf8(subject), "billing", at = at.addSecs(60));
  HelpdeskWindow ui;
  SupportTicketsPage* page = openList(h, ui);
  for (size_t i = 0; i < std::size(subjects); ++i) {
    const QString typed = QString::fromUtf8(subjects[i]);
    QLabel* title = nullptr;
    for (auto* card : page->findChildren<support_ui::TapCard*>()) {
      // QLabel::text gives back the raw string even when it is drawn as rich text, so this match
      // finds the label but does not prove how it looks. The format and height checks below do
      // that.
      if (auto* l = card->findChild<QLabel*>("title"); l && l->text() == typed) title = l;
    }
    ASSERT_NE(title, nullptr) << subjects[i];
    EXPECT_EQ(title->textFormat(), Qt::PlainText) << subjects[i];
    // One line of body text: a heading or a picture would be taller.
    EXPECT_LE(title->heightForWidth(2000), title->fontMetrics().height() + 4) << subjects[i];
    ui.click(title->parentWidget());
    QWidget* thread = ui.navigator->currentRoute()->entry();
    ASSERT_TRUE(test::waitUntil([&] { return !labelText(thread, "support-ticket-subject").isEmpty(); })) << subjects[i];
    auto* subject = qobject_cast<QLabel*>(visibleNamed(thread, "support-ticket-subject"));
    EXPECT_EQ(subject->text(), typed);
    EXPECT_EQ(subject->textFormat(), Qt::PlainText) << subjects[i];
    ui.navigator->pop();
    ui.settle();
  }
}

// Made inside a scope pushed into a Chinese, dark window, the pages speak Chinese in dark from
// their first frame.
TEST(SupportTickets, ChineseAndDarkFromTheFirstFrame) {
  HelpdeskSession h;
  h.s.signIn();
  HelpdeskWindow ui(chineseStrings);
  // Language and brightness are set before the push, and nothing settles or waits between the push
  // and the checks. A page that took up its language later would show here in the wrong one.
  ui.theme.setBrightness(Brightness::dark);
  ui.settle();
  SupportService* service = &h.service;
  AuthSessionController* session = h.s.session.get();
  struct Case {
    std::function<QWidget*(QWidget*)> build;
    const char* title;
    const char* label;  // a text of the page's own, Chinese too
  } cases[] = {
      {[=](QWidget* p) { return new SupportTicketsPage(*service, *session, nullptr, p); }, "我的问题", "联系支持"},
      {[=](QWidget* p) { return new NewSupportTicketPage(*service, *session, nullptr, p); }, "联系支持", "问题经过"},
  };
  for (const Case& c : cases) {
    ui.push(new SupportScope(*h.s.session, c.build));
    QWidget* entry = ui.navigator->currentRoute()->entry();
    auto* bar = entry->findChild<AppBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), QString::fromUtf8(c.title));
    bool shown = false;
    for (const QString& t : test::visibleTexts(entry)) shown = shown || t.contains(QString::fromUtf8(c.label));
    for (auto* b : entry->findChildren<QPushButton*>()) shown = shown || (b->isVisible() && b->text().contains(QString::fromUtf8(c.label)));
    EXPECT_TRUE(shown) << c.title;
    ui.navigator->pop();
    ui.settle();
  }
}

}  // namespace
}  // namespace vorlix
