// The storage page's sharing sheet as a person uses it: the link and e-mail forms, the lists of
// existing access and links, revoking, and picking an expiry.

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_sharing_sheet.h"
#include "app/platform/desktop/desktop_modal.h"
#include "tests/storageactions/sheet_reach.h"
#include "tests/storagepage/storage_page_fixture.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

using test::StandInJson;
namespace drive = test::drive;

QWidget* visibleWidget(const QString& name) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

class StorageSharingTest : public test::StoragePageFixture {
 protected:
  // Gives the page the test's clipboard and clock, then waits for the list, the usage, the
  // collections and the layout, so that no late reply moves things under a click. The ASSERTs
  // return from this helper alone, which is why it returns void.
  void openPage(QSize size = QSize(1200, 900), int barHeight = 0) {
    StoragePageOptions options;
    options.clipboard = &clipboard;
    options.clock = &clock;
    open(options, englishStrings, size);
    // The bar is put in place before the waits below, so the page has settled in the reduced space
    // by the time a sheet is opened.
    if (barHeight > 0) test::sheet_reach::underABar(window.get(), barHeight);
    ASSERT_TRUE(settled(1));
    ASSERT_TRUE(test::waitUntil([&] { return usageLoads >= 1 && collectionsLoads >= 1 && laidOut(); }));
  }
  // Loads the artifact through the service instead of taking it from the page's list, so the
  // permissions are those the server gives now. Returns null if no sheet appears. Pass false for
  // waitLoaded when the test itself holds the first load open, since the wait would otherwise time
  // out and count as a failure.
  StorageSharingSheet* share(const QString& artifactId, bool waitLoaded = true) {
    const StorageArtifact artifact = test::await(service->loadArtifact(artifactId));
    page->runAction(StorageArtifactAction::share, artifact);
    StorageSharingSheet* sheet = nullptr;
    test::waitUntil([&] { return (sheet = qobject_cast<StorageSharingSheet*>(visibleWidget(QStringLiteral("storage-sharing-sheet")))); });
    if (sheet && waitLoaded) EXPECT_TRUE(test::waitUntil([&] { return !sheet->loading(); }));
    return sheet;
  }
  template <typename T = QWidget>
  static T* in(QWidget* sheet, const char* name) {
    for (T* w : sheet->findChildren<T*>(QString::fromLatin1(name))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // The rows of a list as "title|subtitle".
  static QStringList rows(QWidget* sheet, const char* box) {
    QStringList out;
    // The list box must exist even when it has no rows, because the result is used at once. The
    // search starts from it so that the rows of the other list are not mixed in.
    QWidget* list = sheet->findChild<QWidget*>(QString::fromLatin1(box));
    for (QWidget* row : list->findChildren<QWidget*>(QStringLiteral("storage-sharing-row"))) {
      if (!row->isVisible()) continue;
      auto* title = row->findChild<QLabel*>(QStringLiteral("storage-sharing-row-title"));
      auto* subtitle = row->findChild<QLabel*>(QStringLiteral("storage-sharing-row-subtitle"));
      // A row without a subtitle yields its title followed by a bare bar, so a subtitle that went
      // missing shows up in the comparison.
      out.append(title->toolTip() + QLatin1Char('|') + (subtitle ? subtitle->text() : QString()));
    }
    return out;
  }
  // Searches both lists, as grants, invitations and links share the same row name and differ by
  // the shareId property. Null tells that the row is no longer shown, which the revocation tests
  // rely on.
  static QWidget* rowWithId(QWidget* sheet, const QString& id) {
    for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("storage-sharing-row"))) {
      if (row->isVisible() && row->property("shareId").toString() == id) return row;
    }
    return nullptr;
  }
  // Replaces the field's content rather than adding to it, so calls can follow one another and an
  // empty string stands for no maximum.
  void createLinkWith(StorageSharingSheet* sheet, const QString& maximum) {
    auto* field = in<QLineEdit>(sheet, "storage-sharing-max-accesses");
    replaceIn(field, maximum);
    click(in(sheet, "storage-sharing-create-link"));
  }
  // The counter must be set back to 0 before the click that starts the operation; a value left
  // from an earlier one would satisfy the first condition too soon. Waiting for the load as well
  // makes sure that the lists show the result.
  bool operationEnded(StorageSharingSheet* sheet, int* counter) {
    return test::waitUntil([&] { return *counter > 0 && !sheet->busy() && !sheet->loading(); });
  }
  // Formats the date with the page's own function, so a change to the date format does not break
  // these tests.
  QString expiresAt(const QDateTime& time) { return QStringLiteral("Expires at: ") + storage_page::shortDate(time); }

  test::FakeClipboard clipboard;
  // A fixed time makes the pickers' defaults and limits predictable. The page gets pointers to
  // this clock and to the clipboard, not copies.
  test::TestClock clock{QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::UTC)};
};

TEST_F(StorageSharingTest, ListsShowAcceptedPendingAndActiveRowsOnly) {
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(in<QLabel>(sheet, "storage-sharing-title")->text(), QStringLiteral("Sharing and access"));
  // The expiry dates are read from the stored artifact, so the expected texts follow the demo data
  // instead of repeating its dates.
  const test::StandInStoredArtifact* hero = demoStorage().artifact(QStringLiteral("demo-art-01"));
  // Three kinds of subtitle are covered: an expiry date, the e-mail address of a grant without
  // one, and the fixed text of an invitation that is still open.
  EXPECT_EQ(rows(sheet, "storage-sharing-access"),
            (QStringList{QStringLiteral("Agent Lab|") + expiresAt(hero->grants[0].expiresAt),
                         QStringLiteral("Lena Ortiz|lena@example.com"), QStringLiteral("press@example.com|User only")}));
  // Without a maximum the count stands alone, as in "12 accesses". With one it reads "2 / 5
  // accesses", and an expiry is joined on after a dot.
  EXPECT_EQ(rows(sheet, "storage-sharing-links"),
            (QStringList{QStringLiteral("Existing links|12 accesses"),
                         QStringLiteral("Existing links|2 / 5 accesses · ") + expiresAt(hero->links[1].expiresAt)}));
  // Only whether two glyphs differ is checked, not which ones they are, so the icons can be
  // exchanged as long as the kinds stay apart.
  auto icon = [&](const char* id) {
    return rowWithId(sheet, QString::fromLatin1(id))->findChild<QLabel*>(QStringLiteral("storage-sharing-row-icon"))->property("glyph");
  };
  EXPECT_NE(icon("demo-link-1"), icon("demo-link-2"));
  EXPECT_NE(icon("demo-grant-1"), icon("demo-invitation-1"));
  EXPECT_EQ(in(sheet, "storage-sharing-access-empty"), nullptr);
  EXPECT_EQ(in(sheet, "storage-sharing-links-empty"), nullptr);
}

// A new link reloads the lists in place: the rows already shown keep their widgets.
TEST_F(StorageSharingTest, ANewLinkKeepsTheRowsAlreadyShown) {
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return rowWithId(sheet, QStringLiteral("demo-link-1")) != nullptr; }));
  // One row is taken from each list, since a new link reloads both. A QPointer becomes null if its
  // widget is destroyed, so a rebuilt row cannot pass for the old one.
  const QPointer<QWidget> grant(rowWithId(sheet, QStringLiteral("demo-grant-1")));
  const QPointer<QWidget> link(rowWithId(sheet, QStringLiteral("demo-link-1")));
  ASSERT_TRUE(grant && link);
  ASSERT_EQ(rows(sheet, "storage-sharing-links").size(), 2);
  createLinkWith(sheet, QStringLiteral("3"));
  // The demo artifact starts with two links, so a third row shows that the reload has come in. The
  // sheet must also be idle, so that no further update is on its way.
  ASSERT_TRUE(test::waitUntil([&] { return rows(sheet, "storage-sharing-links").size() == 3 && !sheet->busy() && !sheet->loading(); }));
  EXPECT_EQ(grant.data(), rowWithId(sheet, QStringLiteral("demo-grant-1")));
  EXPECT_EQ(link.data(), rowWithId(sheet, QStringLiteral("demo-link-1")));
}

TEST_F(StorageSharingTest, EndedRowsAreLeftOutAndEmptyTextsWaitForTheLoad) {
  openPage();
  auto grants = std::make_shared<test::StandInStreamChannel>();
  // The reply begins but stays open until the channel is finished, which keeps the sheet loading
  // for as long as the checks need. The route has to be in place before the sheet opens and asks
  // for the grants.
  server().route("GET", QStringLiteral("/api/artifacts/{id}/grants"), [grants](const test::StandInRequest&) {
    return test::StandInReply::chunked({}, 200, "application/json").withChannel(grants);
  });
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-02"), false);
  ASSERT_NE(sheet, nullptr);
  // An attached channel means that the request has reached the server, so the checks below are
  // made during the load and not before it.
  ASSERT_TRUE(test::waitUntil([&] { return grants->isAttached(); }));
  EXPECT_TRUE(sheet->loading());
  // While the load runs, an empty list means "not known yet", so neither text may claim that there
  // is nothing.
  EXPECT_EQ(in(sheet, "storage-sharing-access-empty"), nullptr);
  EXPECT_EQ(in(sheet, "storage-sharing-links-empty"), nullptr);
  // The forms work while the first load runs.
  EXPECT_TRUE(in<QPushButton>(sheet, "storage-sharing-create-link")->isEnabled());
  // Both entries have ended, one revoked and one expired. The reply is therefore not empty, and
  // the list has to filter them out before the text for no access can appear.
  grants->sendChunk(R"({"grants":[{"id":"g9","status":"revoked","recipientName":"Gone"}],)"
                    R"("invitations":[{"id":"i9","email":"late@example.com","status":"expired"}]})");
  grants->finish();
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->loading(); }));
  EXPECT_TRUE(rows(sheet, "storage-sharing-access").isEmpty());
  EXPECT_TRUE(rows(sheet, "storage-sharing-links").isEmpty());
  ASSERT_NE(in<QLabel>(sheet, "storage-sharing-access-empty"), nullptr);
  EXPECT_EQ(in<QLabel>(sheet, "storage-sharing-access-empty")->text(), QStringLiteral("No existing access."));
  ASSERT_NE(in<QLabel>(sheet, "storage-sharing-links-empty"), nullptr);
  EXPECT_EQ(in<QLabel>(sheet, "storage-sharing-links-empty")->text(), QStringLiteral("No active links."));
}

TEST_F(StorageSharingTest, AMaximumOutsideOneToTheSixtyFourBitLimitSendsNothing) {
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  int ended = 0;
  QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
  const QString path = QStringLiteral("/api/artifacts/demo-art-01/share-links");
  // Three ways to miss the range: zero, the number just above the largest signed 64-bit value, and
  // a zero written with two digits, which a comparison with the text "0" would let through.
  for (const char* bad : {"0", "9223372036854775808", "00"}) {
    SCOPED_TRACE(bad);
    ended = 0;
    createLinkWith(sheet, QString::fromLatin1(bad));
    // There is no wait here: the value is refused during the click itself, so the operation has
    // ended by the time the helper returns.
    ASSERT_EQ(ended, 1);
    EXPECT_EQ(sheet->message(), QStringLiteral("The action failed. Please try again."));
    EXPECT_EQ(countOf("POST", path), 0);
    // The failure text is brought into view below the form that was pressed.
    auto* message = in<QLabel>(sheet, "storage-sharing-message");
    ASSERT_NE(message, nullptr);
    // Being visible is not enough, since the label could lie outside the scrolled part. The wait
    // allows for the scrolling to finish.
    EXPECT_TRUE(test::waitUntil([&] { return test::sheet_reach::reachable(message); }));
  }
  struct Good {
    const char* typed;
    StandInJson sent;
  };
  // The edges that are accepted: a blank field means no maximum, and 9223372036854775807 must
  // arrive digit for digit. Passing it through a floating-point number on the way would round it.
  const Good goods[] = {{"", StandInJson(nullptr)}, {"9223372036854775807", StandInJson(qint64(9223372036854775807LL))}};
  int posts = 0;
  for (const Good& g : goods) {
    SCOPED_TRACE(g.typed);
    ended = 0;
    createLinkWith(sheet, QString::fromLatin1(g.typed));
    ASSERT_TRUE(operationEnded(sheet, &ended));
    ASSERT_EQ(countOf("POST", path), ++posts);
    // value() falls back to null when the key is absent, so the blank case holds for a key left
    // out as well as for one sent as null.
    EXPECT_EQ(server().lastRequest("POST", path)->json.value("maxAccessCount", StandInJson()), g.sent);
    EXPECT_EQ(sheet->message(), QStringLiteral("Share created and copied."));
  }
}

TEST_F(StorageSharingTest, APasscodeLinkCopiesTwoLinesAndTheSwitchOffStillSendsTheTypedPasscode) {
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  int ended = 0;
  QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
  auto* passcode = in<QLineEdit>(sheet, "storage-sharing-passcode");
  ASSERT_NE(passcode, nullptr);
  EXPECT_EQ(passcode->echoMode(), QLineEdit::Password);
  typeInto(passcode, QStringLiteral("2468"));
  click(in(sheet, "storage-sharing-create-link"));
  ASSERT_TRUE(operationEnded(sheet, &ended));
  const QString path = QStringLiteral("/api/artifacts/demo-art-01/share-links");
  const QStringList copied = clipboard.text().split(QLatin1Char('\n'));
  ASSERT_EQ(copied.size(), 2);
  EXPECT_TRUE(copied[0].startsWith(platform.baseUrl().toString(QUrl::StripTrailingSlash) + QStringLiteral("/s/")));
  // The second line takes the field's label as its prefix, so the hint about leaving it blank is
  // copied along with the passcode.
  EXPECT_EQ(copied[1], QStringLiteral("Passcode (leave blank to generate): 2468"));
  EXPECT_EQ(sheet->message(), QStringLiteral("Share created and copied."));
  // Two links from the demo data and the one just made.
  EXPECT_EQ(rows(sheet, "storage-sharing-links").size(), 3);
  // Left blank, the server makes one up.
  replaceIn(passcode, QString());
  ended = 0;
  click(in(sheet, "storage-sharing-create-link"));
  ASSERT_TRUE(operationEnded(sheet, &ended));
  // The passcode itself cannot be known in advance, so the second line is checked for its presence
  // and its prefix.
  ASSERT_EQ(clipboard.text().split(QLatin1Char('\n')).size(), 2);
  EXPECT_TRUE(clipboard.text().split(QLatin1Char('\n'))[1].startsWith(QStringLiteral("Passcode (leave blank to generate): ")));
  // Switch off: the field goes, its text is still sent.
  typeInto(passcode, QStringLiteral("1357"));
  click(in<QCheckBox>(sheet, "storage-sharing-require-passcode"));
  // The helper ignores hidden widgets, so null here means that the field is off the screen. Its
  // text is nevertheless sent, as the request below shows.
  EXPECT_EQ(in(sheet, "storage-sharing-passcode"), nullptr);
  ended = 0;
  click(in(sheet, "storage-sharing-create-link"));
  ASSERT_TRUE(operationEnded(sheet, &ended));
  const test::StandInRequest* post = server().lastRequest("POST", path);
  EXPECT_EQ(post->json.value("passcode", StandInJson()).get<std::string>(), "1357");
  // The flag is what counts for the switch: the passcode travels with the request, yet the link
  // does not require one, and so the copied text stays on one line.
  EXPECT_EQ(post->json.value("requirePasscode", StandInJson()), StandInJson(false));
  EXPECT_FALSE(clipboard.text().contains(QLatin1Char('\n')));
  // Two links at the start and one for each of the three presses of the button.
  EXPECT_EQ(rows(sheet, "storage-sharing-links").size(), 5);
}

TEST_F(StorageSharingTest, InvitationsTellWhatHappened) {
  // This address has to belong to an account before the invitation is sent. That is what separates
  // the first case below, granted at once, from the second, which gets an invitation link.
  platform.state().addAccount(QStringLiteral("mira@example.com"), QStringLiteral("pw-123456"), QStringLiteral("Mira"));
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  int ended = 0;
  QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
  auto* email = in<QLineEdit>(sheet, "storage-sharing-email");
  const QString path = QStringLiteral("/api/artifacts/demo-art-01/grants");
  // Blank: nothing at all.
  typeInto(email, QStringLiteral("   "));
  click(in(sheet, "storage-sharing-invite"));
  // A blank address does not even count as an operation, so nothing is reported and no message
  // appears. This differs from a bad maximum, which ends as a failed one.
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(sheet->message().has_value());
  EXPECT_EQ(countOf("POST", path), 0);

  struct Case {
    const char* address;
    const char* message;
    bool copies;
  };
  const Case cases[] = {{"mira@example.com", "Access granted directly.", false},
                        {"new@example.com", "Share created and copied.", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    replaceIn(email, QString::fromLatin1(c.address));
    ended = 0;
    // The clipboard is compared by its number of writes and not by its text, which could still be
    // there from an earlier case.
    const int writes = clipboard.writes;
    click(in(sheet, "storage-sharing-invite"));
    ASSERT_TRUE(operationEnded(sheet, &ended));
    EXPECT_EQ(sheet->message(), QString::fromLatin1(c.message));
    // The field is emptied after a success, so the next address starts from a blank one.
    EXPECT_TRUE(email->text().isEmpty());
    EXPECT_EQ(clipboard.writes, writes + (c.copies ? 1 : 0));
    if (c.copies) EXPECT_TRUE(clipboard.text().contains(QLatin1String("/share/invitations/")));
  }
  const QStringList access = rows(sheet, "storage-sharing-access");
  // The direct grant appears under the account's name, while the invitation has no name yet and is
  // listed under its address.
  EXPECT_TRUE(access.contains(QStringLiteral("Mira|mira@example.com")));
  EXPECT_TRUE(access.contains(QStringLiteral("new@example.com|User only")));

  // Neither a URL nor the direct flag: nothing was copied, and the text says only that it went.
  server().route("POST", QStringLiteral("/api/artifacts/{id}/grants"), [](const test::StandInRequest&) {
    // A success that carries an id and nothing else. The sheet must not claim that it copied a
    // link or granted access, as the reply supports neither.
    return test::StandInReply::json({{"invitation", {{"id", "inv-x"}}}}, 201);
  });
  typeInto(email, QStringLiteral("quiet@example.com"));
  ended = 0;
  const int writes = clipboard.writes;
  click(in(sheet, "storage-sharing-invite"));
  ASSERT_TRUE(operationEnded(sheet, &ended));
  EXPECT_EQ(sheet->message(), QStringLiteral("Invitation sent."));
  EXPECT_EQ(clipboard.writes, writes);
}

TEST_F(StorageSharingTest, RevokeAsksFirst) {
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  int ended = 0;
  QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
  click(rowWithId(sheet, QStringLiteral("demo-link-1"))->findChild<QPushButton*>(QStringLiteral("storage-sharing-revoke")));
  QWidget* cancel = nullptr;
  // The assignment inside the condition keeps the button once it appears, so the wait serves as
  // the lookup too.
  ASSERT_TRUE(test::waitUntil([&] { return (cancel = visibleWidget(QStringLiteral("storage-sharing-revoke-cancel"))); }));
  click(cancel);
  // Declining also ends the operation and is reported, so the counter stands at 1 although no
  // request was sent.
  ASSERT_TRUE(test::waitUntil([&] { return ended == 1; }));
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/demo-art-01/share-links/demo-link-1")), 0);
  ASSERT_NE(rowWithId(sheet, QStringLiteral("demo-link-1")), nullptr);
  // The row is looked up afresh instead of being kept from before, as the list may have changed in
  // between.
  click(rowWithId(sheet, QStringLiteral("demo-link-1"))->findChild<QPushButton*>(QStringLiteral("storage-sharing-revoke")));
  QWidget* yes = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (yes = visibleWidget(QStringLiteral("storage-sharing-revoke-yes"))); }));
  click(yes);
  // The counter is not reset in this test: 1 comes from the declined question and 2 from the
  // confirmed one.
  ASSERT_TRUE(test::waitUntil([&] { return ended == 2 && !sheet->busy(); }));
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/demo-art-01/share-links/demo-link-1")), 1);
  EXPECT_EQ(rowWithId(sheet, QStringLiteral("demo-link-1")), nullptr);
  EXPECT_EQ(rows(sheet, "storage-sharing-links").size(), 1);
}

TEST_F(StorageSharingTest, AClosedSheetStillCopiesAnInvitationButNotALink) {
  openPage();
  auto closeSheet = [&](StorageSharingSheet* sheet) {
    // The sheet may be deleted when it closes. The QPointer then reads as null, which counts as
    // closed, and the deleted object is not asked whether it is visible.
    QPointer<StorageSharingSheet> alive(sheet);
    click(in(sheet, "storage-sharing-close"));
    ASSERT_TRUE(test::waitUntil([&] { return !alive || !alive->isVisible(); }));
  };
  // A link whose answer comes after the sheet closed: nothing is copied.
  auto link = std::make_shared<test::StandInStreamChannel>();
  // Holds the answer back, so that the sheet can be closed between the request and its reply.
  server().route("POST", QStringLiteral("/api/artifacts/{id}/share-links"), [link](const test::StandInRequest&) {
    return test::StandInReply::chunked({}, 201, "application/json").withChannel(link);
  });
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  click(in(sheet, "storage-sharing-create-link"));
  // The request has to be under way before the sheet closes; closing first would test something
  // else, a link never asked for.
  ASSERT_TRUE(test::waitUntil([&] { return link->isAttached(); }));
  closeSheet(sheet);
  link->sendChunk(R"({"link":{"id":"l9","url":"https://share.example/s/late","passcode":"1111"}})");
  link->finish();
  // Nothing visible marks the arrival of a reply that is to be ignored, so the closing of the
  // channel stands in for it.
  ASSERT_TRUE(test::waitUntil([&] { return link->isClosed(); }));
  // An invitation whose answer comes after the sheet closed: its URL is copied.
  auto invitation = std::make_shared<test::StandInStreamChannel>();
  server().route("POST", QStringLiteral("/api/artifacts/{id}/grants"), [invitation](const test::StandInRequest&) {
    return test::StandInReply::chunked({}, 201, "application/json").withChannel(invitation);
  });
  sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  typeInto(in<QLineEdit>(sheet, "storage-sharing-email"), QStringLiteral("later@example.com"));
  click(in(sheet, "storage-sharing-invite"));
  ASSERT_TRUE(test::waitUntil([&] { return invitation->isAttached(); }));
  closeSheet(sheet);
  invitation->sendChunk(R"({"invitation":{"id":"i9","url":"https://share.example/share/invitations/late"}})");
  invitation->finish();
  ASSERT_TRUE(test::waitUntil([&] { return clipboard.writes > 0; }));
  // Covers both halves of the test: a copied link would have added a write of its own. The reason
  // for the difference shows in the forms: the text for a link can include its passcode, an
  // invitation is just a URL.
  EXPECT_EQ(clipboard.writes, 1);
  EXPECT_EQ(clipboard.text(), QStringLiteral("https://share.example/share/invitations/late"));
}

TEST_F(StorageSharingTest, PickingAnExpiryAndCancellingTheTimeKeepsTheOldOne) {
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  auto* field = in<QPushButton>(sheet, "storage-sharing-link-expiry");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("No expiry"));
  EXPECT_EQ(in(sheet, "storage-sharing-link-expiry-clear"), nullptr);
  // The dialogs work in local time, so the fixed UTC time is converted before days are counted
  // from it. Otherwise the expected date could be off by one in some time zones.
  const QDateTime now = clock.now().toLocalTime();
  // Waits for the named dialog, lets the caller inspect or change it, and then presses the given
  // button. The edit has to come first, because the button closes the dialog. If none appears, the
  // failure is recorded and the function returns before using a null pointer.
  auto answer = [&](const char* dialogName, QDialogButtonBox::StandardButton which, const std::function<void(QDialog*)>& edit) {
    QDialog* dialog = nullptr;
    EXPECT_TRUE(test::waitUntil([&] { return (dialog = qobject_cast<QDialog*>(visibleWidget(QString::fromLatin1(dialogName)))); }));
    if (!dialog) return;
    if (edit) edit(dialog);
    click(dialog->findChild<QDialogButtonBox*>()->button(which));
  };
  // A date, then the time picker cancelled: still no expiry.
  click(field);
  answer("storage-sharing-date-dialog", QDialogButtonBox::Ok, [&](QDialog* d) {
    auto* calendar = d->findChild<QCalendarWidget*>();
    // Without an earlier expiry the calendar proposes one week ahead. Today is the earliest
    // choice, and the latest is the last day of the year ten years on, so a clock in 2026 allows
    // up to the end of 2036.
    EXPECT_EQ(calendar->selectedDate(), now.addDays(7).date());
    EXPECT_EQ(calendar->minimumDate(), now.date());
    EXPECT_EQ(calendar->maximumDate(), QDate(now.date().year() + 10, 12, 31));
  });
  answer("storage-sharing-time-dialog", QDialogButtonBox::Cancel,
         [&](QDialog* d) { EXPECT_EQ(d->findChild<QTimeEdit*>()->time(), QTime(23, 59)); });
  // The time dialog must be gone before the expiry is read, as the result is settled when it
  // closes. A date without a time is not kept, not even with the default time.
  ASSERT_TRUE(test::waitUntil([&] { return visibleWidget(QStringLiteral("storage-sharing-time-dialog")) == nullptr; }));
  EXPECT_FALSE(sheet->linkExpiry().has_value());
  EXPECT_EQ(field->text(), QStringLiteral("No expiry"));
  // Both answered.
  const QDate chosen = now.date().addDays(3);
  click(field);
  answer("storage-sharing-date-dialog", QDialogButtonBox::Ok, [&](QDialog* d) { d->findChild<QCalendarWidget*>()->setSelectedDate(chosen); });
  answer("storage-sharing-time-dialog", QDialogButtonBox::Ok, [&](QDialog* d) { d->findChild<QTimeEdit*>()->setTime(QTime(8, 5)); });
  ASSERT_TRUE(test::waitUntil([&] { return sheet->linkExpiry().has_value(); }));
  // Date and time are put together as local time, which is what the user reads in the field.
  EXPECT_EQ(*sheet->linkExpiry(), QDateTime(chosen, QTime(8, 5), Qt::LocalTime));
  EXPECT_EQ(field->text(), chosen.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 08:05"));
  ASSERT_NE(in(sheet, "storage-sharing-link-expiry-clear"), nullptr);
  // Again, the time cancelled: the old expiry stays; the pickers start at it.
  click(field);
  answer("storage-sharing-date-dialog", QDialogButtonBox::Ok,
         [&](QDialog* d) { EXPECT_EQ(d->findChild<QCalendarWidget*>()->selectedDate(), chosen); });
  answer("storage-sharing-time-dialog", QDialogButtonBox::Cancel,
         [&](QDialog* d) { EXPECT_EQ(d->findChild<QTimeEdit*>()->time(), QTime(8, 5)); });
  ASSERT_TRUE(test::waitUntil([&] { return visibleWidget(QStringLiteral("storage-sharing-time-dialog")) == nullptr; }));
  // The date was confirmed a second time here, so an implementation that stored it before asking
  // for the time would have to restore the old time as well.
  EXPECT_EQ(*sheet->linkExpiry(), QDateTime(chosen, QTime(8, 5), Qt::LocalTime));
  // The created link carries it as UTC.
  int ended = 0;
  QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
  click(in(sheet, "storage-sharing-create-link"));
  ASSERT_TRUE(operationEnded(sheet, &ended));
  const test::StandInRequest* post = server().lastRequest("POST", QStringLiteral("/api/artifacts/demo-art-01/share-links"));
  // Comparing two QDateTime values compares the moments they stand for, so the UTC text from the
  // request equals the local time that was picked, whatever zone the test runs in.
  EXPECT_EQ(QDateTime::fromString(QString::fromStdString(post->json.value("expiresAt", StandInJson()).get<std::string>()),
                                  Qt::ISODateWithMs),
            QDateTime(chosen, QTime(8, 5), Qt::LocalTime));
  // Making a link does not reset the form, so the expiry and its clear button are still there to
  // be used.
  click(in(sheet, "storage-sharing-link-expiry-clear"));
  EXPECT_FALSE(sheet->linkExpiry().has_value());
  EXPECT_EQ(field->text(), QStringLiteral("No expiry"));
}

TEST_F(StorageSharingTest, WithoutSharePermissionOrCapabilitiesOnlyTheListsShow) {
  // Set before the page opens, since that is when it reads the capabilities. With both ways of
  // sharing switched off, the forms must go even though the artifact itself may be shared.
  demoStorage().capabilities = {{"upload", true}, {"directShare", false}, {"linkShare", false}};
  openPage();
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(in(sheet, "storage-sharing-link-form"), nullptr);
  EXPECT_EQ(in(sheet, "storage-sharing-invite-form"), nullptr);
  EXPECT_EQ(rows(sheet, "storage-sharing-access").size(), 3);
  click(in(sheet, "storage-sharing-close"));
  // The first sheet has to be gone, or the next call to share() could find it by name and return
  // it instead of the new one.
  ASSERT_TRUE(test::waitUntil([&] { return visibleWidget(QStringLiteral("storage-sharing-sheet")) == nullptr; }));
  // An artifact shared with the account: no share permission.
  StorageArtifact shared = test::await(service->loadArtifact(QStringLiteral("demo-art-10")));
  ASSERT_FALSE(shared.permissions.share);
  // Both capabilities are switched on again, so the artifact's own lack of permission is the one
  // thing left that can hide the forms. The page has to reload to take them in.
  demoStorage().capabilities = {{"upload", true}, {"directShare", true}, {"linkShare", true}};
  test::await(page->reloadAll());
  sheet = share(QStringLiteral("demo-art-10"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(in(sheet, "storage-sharing-link-form"), nullptr);
  EXPECT_EQ(in(sheet, "storage-sharing-invite-form"), nullptr);
  // Looks for the list among all children, shown or not, because this part is about it being there
  // and not about what it holds.
  EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("storage-sharing-access")), nullptr);
}

TEST_F(StorageSharingTest, ChineseTexts) {
  StoragePageOptions options;
  options.clipboard = &clipboard;
  options.clock = &clock;
  // Opens the page directly because the shared helper always uses the English strings. Clipboard
  // and clock are passed in the same way.
  open(options, chineseStrings);
  ASSERT_TRUE(settled(1));
  StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(in<QLabel>(sheet, "storage-sharing-title")->text(), QStringLiteral("分享与权限"));
  EXPECT_EQ(in<QPushButton>(sheet, "storage-sharing-link-expiry")->text(), QStringLiteral("永不过期"));
  EXPECT_EQ(rows(sheet, "storage-sharing-links").first(), QStringLiteral("已有链接|已访问 12 次"));
  server().route("POST", QStringLiteral("/api/artifacts/{id}/grants"), [](const test::StandInRequest&) {
    return test::StandInReply::json({{"invitation", {{"id", "inv-x"}}}}, 201);
  });
  int ended = 0;
  QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
  typeInto(in<QLineEdit>(sheet, "storage-sharing-email"), QStringLiteral("quiet@example.com"));
  click(in(sheet, "storage-sharing-invite"));
  ASSERT_TRUE(operationEnded(sheet, &ended));
  EXPECT_EQ(sheet->message(), QStringLiteral("邀请已发送。"));
  // As in English, a maximum of 0 is refused during the click, so the message can be read on the
  // next line without waiting.
  createLinkWith(sheet, QStringLiteral("0"));
  EXPECT_EQ(sheet->message(), QStringLiteral("操作失败，请重试。"));
}

// In a short window the sheet gets less room than it asks for: its list scrolls under the wheel
// so every link and its Revoke come wholly into view above the modal's Close row.
class StorageSharingReachTest : public StorageSharingTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(StorageSharingReachTest, TheWheelReachesEveryLinkAndItsRevoke) {
  {
    openPage(GetParam(), 64);
    StorageSharingSheet* sheet = share(QStringLiteral("demo-art-01"));
    ASSERT_NE(sheet, nullptr);
    // The sheet has to have stopped moving before positions are measured or the wheel is turned
    // over it.
    drive::comeToRest(sheet);
    for (const char* id : {"demo-link-1", "demo-link-2"}) {
      SCOPED_TRACE(id);
      // Finds the button again on each call, so the code that scrolls works with the current
      // widget and gets null when the row is gone.
      auto revoke = [&]() -> QWidget* {
        QWidget* row = rowWithId(sheet, QString::fromLatin1(id));
        return row ? row->findChild<QPushButton*>(QStringLiteral("storage-sharing-revoke")) : nullptr;
      };
      ASSERT_NE(revoke(), nullptr);
      // First the button and then its whole row: a button can be in view while the edge of its row
      // is still cut off.
      EXPECT_TRUE(test::sheet_reach::wheelTo(revoke));
      EXPECT_TRUE(test::sheet_reach::wheelTo([&] { return rowWithId(sheet, QString::fromLatin1(id)); }));
      QWidget* row = rowWithId(sheet, QString::fromLatin1(id));
      ASSERT_NE(row, nullptr);
      AppDialogFrame* frame = test::sheet_reach::frameOf(row);
      const QRect whole(row->mapTo(frame, QPoint()), row->size());
      const QRect seen = test::sheet_reach::shownRect(row, frame);
      // Both rectangles are in the frame's coordinates, one for the full row and one for the part
      // that shows. A row 60 high with 20 cut off would show 40 and fail. The numbers are printed
      // because the sizes alone tell which edge was hidden.
      EXPECT_EQ(seen, whole) << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height() << " of "
                             << whole.x() << "," << whole.y() << " " << whole.width() << "x" << whole.height();
      EXPECT_TRUE(test::sheet_reach::reachable(revoke()));
    }
    int ended = 0;
    QObject::connect(sheet, &StorageSharingSheet::operationFinished, sheet, [&] { ++ended; });
    // Clears the record, so the counts below cover the revocation and the refused link and nothing
    // that happened while opening.
    server().clearRequests();
    // Uses the last link, which takes the most scrolling, to show that a button reached by the
    // wheel also works and acts on its own row.
    click(rowWithId(sheet, QStringLiteral("demo-link-2"))->findChild<QPushButton*>(QStringLiteral("storage-sharing-revoke")));
    QWidget* yes = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (yes = visibleWidget(QStringLiteral("storage-sharing-revoke-yes"))); }));
    click(yes);
    ASSERT_TRUE(test::waitUntil([&] { return ended == 1 && !sheet->busy() && !sheet->loading(); }));
    EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/demo-art-01/share-links/demo-link-2")), 1);
    EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/demo-art-01/share-links/demo-link-1")), 0);
    EXPECT_EQ(rowWithId(sheet, QStringLiteral("demo-link-2")), nullptr);
    EXPECT_NE(rowWithId(sheet, QStringLiteral("demo-link-1")), nullptr);

    // "0" as the maximum: nothing is sent and the failure text is brought into view, in this
    // window too, the sheet wheeled down to the links below the forms meanwhile.
    ended = 0;
    createLinkWith(sheet, QStringLiteral("0"));
    // Refused within the click, so no wait is needed before the counter is read. The view may
    // still be scrolling, hence the wait for the message below.
    ASSERT_EQ(ended, 1);
    EXPECT_EQ(countOf("POST", QStringLiteral("/api/artifacts/demo-art-01/share-links")), 0);
    auto* message = in<QLabel>(sheet, "storage-sharing-message");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("The action failed. Please try again."));
    EXPECT_TRUE(test::waitUntil([&] { return test::sheet_reach::reachable(message); }));
  }
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, StorageSharingReachTest, ::testing::Values(QSize(1440, 900), QSize(1280, 720)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           // The names of parameterised tests may contain letters, digits and
                           // underscores, so the two numbers are joined with an "x", as in
                           // 1440x900. They must also differ from each other.
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace vorlix
