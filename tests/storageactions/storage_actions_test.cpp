// The storage page's artifact actions, bulk actions, saving and dialogs, against the stand-in.
#include <QBuffer>
#include <QCheckBox>
#include <QToolButton>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/reports/content_report_dialog.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/features/storage/storage_page_sheets.h"
#include "tests/storageactions/sheet_reach.h"
#include "tests/storagepage/storage_page_fixture.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/screen_lint.h"
#include "tests/support/recording_url_launcher.h"

namespace vorlix {
namespace {

using namespace storage_page;
using test::StandInFault;
namespace drive = test::drive;

// Codes with no wording of their own fall back to the generic sentence, both quota codes share one
// text, and a message that is already readable, such as "Login required", comes back unchanged. An
// empty code counts as unknown.
TEST(StorageActionTexts, FriendlyError) {
  const QString generic = QStringLiteral("The action failed. Please try again.");
  const QString full = QStringLiteral("Storage is full. Free up space or upgrade your plan.");
  const QList<std::pair<QString, QString>> table{
      {"", generic},
      {"file_required", generic},
      {"upload_reservation_failed", generic},
      {"artifact_update_failed", generic},
      {"artifact_replacement_kind_mismatch", "The replacement file must match the current artifact type."},
      {"storage_quota_exceeded", full},
      {"member_storage_quota_exceeded", full},
      {"file_too_large", "File upload failed."},
      {"Login required", "Login required"},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed code tells which row failed.
  for (const auto& [code, expected] : table) EXPECT_EQ(friendlyError(englishStrings, code), expected) << code.toStdString();
  // The pass-through also holds in Chinese: a text that is no known code is shown as it came,
  // untranslated.
  EXPECT_EQ(friendlyError(chineseStrings, QStringLiteral("Login required")), QStringLiteral("Login required"));
  EXPECT_EQ(friendlyError(chineseStrings, QStringLiteral("storage_quota_exceeded")),
            QStringLiteral("存储空间已满，请清理空间或升级套餐。"));
  EXPECT_EQ(friendlyError(chineseStrings, QString()), QStringLiteral("操作失败，请重试。"));
}

// A run of forbidden characters becomes a single dash, so "a<>|b" gives "a-b", and outer blanks
// are trimmed. The fallback name "artifact" is used when nothing is left after trimming; "***"
// still leaves a dash and so keeps "-".
TEST(StorageActionTexts, SafeFilename) {
  const QList<std::pair<QString, QString>> table{{"Report: Q1/Q2?.pdf", "Report- Q1-Q2-.pdf"},
                                                 {"a<>|b", "a-b"},
                                                 {"  x  ", "x"},
                                                 {"", "artifact"},
                                                 {"   ", "artifact"},
                                                 {"***", "-"}};
  for (const auto& [name, expected] : table) EXPECT_EQ(safeFilename(name), expected) << name.toStdString();
}

TEST(StorageActionTexts, ParseTags) {
  // The ASCII comma, the full-width comma and the line break all separate tags. The pieces are a,
  // b, c, A, a and two empty ones: the empty ones and the second "a" are dropped, while "A" stays
  // because duplicates are compared with case.
  EXPECT_EQ(parseTags(QStringLiteral("a, b，c\nA,a,,")), (QStringList{"a", "b", "c", "A"}));
  // A Windows line ending leaves neither a stray carriage return in "x" nor an empty tag between
  // the two.
  EXPECT_EQ(parseTags(QStringLiteral("x\r\ny")), (QStringList{"x", "y"}));
  EXPECT_TRUE(parseTags(QStringLiteral("  ")).isEmpty());
  QStringList sixty;
  for (int i = 0; i < 60; ++i) sixty.append(QStringLiteral("t%1").arg(i));
  // Of t0 to t59 the first fifty, t0 to t49, are kept in their order; the surplus is cut from the
  // end and is not an error.
  const QStringList kept = parseTags(sixty.join(QLatin1Char(',')));
  EXPECT_EQ(kept, sixty.mid(0, 50));
}

// Opens the storage page with recording file dialogs and a recording URL launcher, and counts the
// page's actionFinished signals. Tests start an action, answer its dialog if it has one, then wait
// on that count before looking at the page, the toast or the requests.
class StorageActionsTest : public test::StoragePageFixture {
 protected:
  // The signal is connected after the page has settled, as the page must exist by then. The page
  // is also the connection's context object, so the lambda is dropped together with it.
  StoragePage* openActions() {
    StoragePageOptions options;
    options.fileDialogs = &dialogs;
    options.urlLauncher = &launcher;
    openSettled(options);
    QObject::connect(page, &StoragePage::actionFinished, page, [this] { ++actions; });
    return page;
  }
  // Reads the toast through its accessible name. No toast gives an empty string, which lets a test
  // assert that nothing was said.
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  // Looks an artifact up afresh in the page's current list and returns a copy. nullopt means it
  // has left the list, which is how the delete, archive and restore tests see their effect.
  std::optional<StorageArtifact> loaded(const QString& id) const {
    for (const StorageArtifact& a : page->state().artifacts) {
      if (a.id == id) return a;
    }
    return std::nullopt;
  }
  // Returns the manageable artifact after passing over skip others, or a default one when there
  // are too few. The && short-circuits, so skip counts down on manageable artifacts alone: with
  // skip 1 the first lowers it to 0 and the second is returned. The answer follows the current
  // list, so the same index can name another artifact after a removal.
  StorageArtifact managed(int skip = 0) const {
    for (const StorageArtifact& a : page->state().artifacts) {
      if (a.permissions.manage && skip-- == 0) return a;
    }
    return {};
  }
  // For actions that end without further input; one that opens a dialog has to go through
  // runAction and be answered first. The count is read before the call, so an action that finishes
  // during the call is noticed too. False means the wait ran out.
  bool run(StorageArtifactAction action, const StorageArtifact& artifact) {
    const int before = actions;
    page->runAction(action, artifact);
    return test::waitUntil([&] { return actions > before; });
  }
  // Polls until a widget of that name and type can be found, since dialogs and sheets may appear
  // after the call that opens them. It gives nullptr when the wait runs out, so callers that use
  // the result directly check it first.
  template <typename T = QWidget>
  T* waitFor(const QString& name) {
    T* found = nullptr;
    test::waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  void selectInList(const QList<StorageArtifact>& artifacts) {
    page->setLayoutMode(StorageLayout::list);
    for (const StorageArtifact& a : artifacts) page->toggleArtifactSelection(a, true);
  }

  // The dialogs and the launcher are handed to the page by address, so they live in the fixture
  // and not in the helper that opens the page.
  test::FakeFileDialogs dialogs;
  test::RecordingUrlLauncher launcher;
  // The directory and the files saved into it are removed when the fixture is destroyed.
  QTemporaryDir saves;
  // Signals counted since openActions. Tests compare it with 1 and then 2, so a step that should
  // not finish an action would show up here.
  int actions = 0;
};

TEST_F(StorageActionsTest, TheMenuOffersTheHandledActions) {
  openActions();
  const StorageArtifact a = managed();
  QList<StorageArtifactAction> offered;
  for (const MenuEntry& e : page->menuEntriesFor(a)) offered.append(e.action);
  EXPECT_EQ(offered.first(), StorageArtifactAction::report);
  EXPECT_TRUE(offered.contains(StorageArtifactAction::share));
  // Compared as two booleans, so the entry must be there when collections can be managed and
  // absent when they cannot.
  EXPECT_EQ(offered.contains(StorageArtifactAction::collections), page->state().canManageCollections());
  EXPECT_TRUE(offered.contains(StorageArtifactAction::rename));
  EXPECT_TRUE(offered.contains(StorageArtifactAction::delete_));
}

// One failing request must not stop a bulk run: the items after it are still sent, the toast
// counts both outcomes, and the failed item stays selected.
TEST_F(StorageActionsTest, BulkFaultOnTheSecondOfThree) {
  openActions();
  const QList<StorageArtifact> three{managed(0), managed(1), managed(2)};
  selectInList(three);
  ASSERT_NE(find(QStringLiteral("storage-bulk-actions")), nullptr);
  // The fault sits on the state address of the second artifact, so the first and third go through
  // the same kind of request undisturbed.
  server().injectFault("PUT", QStringLiteral("/api/artifacts/") + three[1].id + QStringLiteral("/state"),
                       StandInFault::httpError(500, test::StandInJson{{"error", "artifact_state_update_failed"}}, 1));
  click(find(QStringLiteral("storage-bulk-favorite")));
  // bulkRunning alone is not enough to wait on, as it may still be false before the run has begun;
  // the toast text proves that the run took place.
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().bulkRunning && toastText().contains(QStringLiteral("completed")); }));
  EXPECT_EQ(toastText(), QStringLiteral("2 completed, 1 failed."));
  // The two that succeeded are deselected, leaving exactly the one that a retry would concern.
  EXPECT_EQ(page->state().selectedIds, QSet<QString>{three[1].id});
  // The request for the third artifact shows that the run carried on past the failure.
  EXPECT_EQ(countOf("PUT", QStringLiteral("/api/artifacts/") + three[2].id + QStringLiteral("/state")), 1);
}

// The direction of a bulk toggle comes from the whole selection: favourites are removed when every
// selected item has one, and added otherwise. The selection is made again before each run.
TEST_F(StorageActionsTest, BulkFavoriteAndLifecycleTargets) {
  openActions();
  // These copies are taken before the runs and go stale, so they serve for their ids; current
  // flags are read through loaded or from the test server.
  QList<StorageArtifact> two{managed(0), managed(1)};
  selectInList(two);
  // A mix favourites all.
  test::await(page->bulkFavorite());
  for (const StorageArtifact& a : two) EXPECT_TRUE(loaded(a.id)->userState.favorited);
  // All favourited: unfavourites all.
  selectInList(two);
  test::await(page->bulkFavorite());
  for (const StorageArtifact& a : two) EXPECT_FALSE(loaded(a.id)->userState.favorited);
  // A mix of active and archived archives all; in "all" they leave the list.
  page->changeView(StorageView::all);
  selectInList(two);
  test::await(page->bulkLifecycle());
  for (const StorageArtifact& a : two) {
    // The artifact is gone from the page's list while the server still has it, now marked as
    // archived.
    EXPECT_FALSE(loaded(a.id).has_value());
    EXPECT_EQ(demoStorage().artifact(a.id)->lifecycleState, QStringLiteral("archived"));
  }
}

// Deleting one artifact leaves the collections as loaded, while a bulk delete fetches them once
// more.
TEST_F(StorageActionsTest, BulkDeleteReloadsCollectionsASingleDeleteDoesNot) {
  openActions();
  const StorageArtifact single = managed(0);
  const QString collections = QStringLiteral("/api/artifact-collections");
  // Drops the requests made while the page opened, so that the counts below start at zero.
  server().clearRequests();
  // Called without run, because the action cannot finish until the confirmation below is answered.
  page->runAction(StorageArtifactAction::delete_, single);
  click(waitFor(QStringLiteral("storage-confirm-yes")));
  ASSERT_TRUE(test::waitUntil([&] { return !loaded(single.id); }));
  EXPECT_EQ(countOf("GET", collections), 0);
  // Deleting changes the lifecycle state; the artifact itself remains on the server.
  EXPECT_EQ(demoStorage().artifact(single.id)->lifecycleState, QStringLiteral("deleted"));
  // The deleted artifact has left the list by now, so managed(0) names a different one here than
  // it did above.
  selectInList({managed(0), managed(1)});
  // Started without awaiting it: the bulk delete waits for the confirmation that the next line
  // clicks, so awaiting it here would hold up that click.
  launch(page->bulkDelete());
  click(waitFor(QStringLiteral("storage-confirm-yes")));
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", collections) == 1; }));
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/{id}")), 0);
}

TEST_F(StorageActionsTest, RestoreRemovesAndSaysRestore) {
  openActions();
  // The trash is a view of its own and has to be loaded before an artifact can be taken from it.
  page->changeView(StorageView::deleted);
  ASSERT_TRUE(settled(2));
  const StorageArtifact gone = page->state().artifacts.first();
  ASSERT_TRUE(run(StorageArtifactAction::restore, gone));
  EXPECT_FALSE(loaded(gone.id));
  // The toast after a restore is the name of the action itself, not a sentence.
  EXPECT_EQ(toastText(), QStringLiteral("Restore"));
}

// The place is asked for before anything is fetched, so cancelling costs no request. Once a place
// is picked, the bytes in the file must equal the stored content.
TEST_F(StorageActionsTest, SavingAsksForAPlaceAndWritesTheContent) {
  openActions();
  StorageArtifact a;
  for (const StorageArtifact& c : page->state().artifacts) {
    // Saving needs both a content address and the permission to download, so the test picks the
    // first artifact that has both.
    if (c.contentUrl && c.permissions.download) {
      a = c;
      break;
    }
  }
  ASSERT_FALSE(a.id.isEmpty());
  server().clearRequests();
  // Cancelling is an ordinary end of the action: actionFinished still arrives, nothing is fetched
  // and no toast appears.
  dialogs.cancelNext();
  ASSERT_TRUE(run(StorageArtifactAction::download, a));
  EXPECT_EQ(countOf("GET", QStringLiteral("/api/artifacts/") + a.id + QStringLiteral("/content")), 0);
  EXPECT_TRUE(toastText().isEmpty());
  const QString target = saves.filePath(QStringLiteral("saved.bin"));
  dialogs.pickNext(target);
  ASSERT_TRUE(run(StorageArtifactAction::download, a));
  EXPECT_EQ(toastText(), QStringLiteral("File saved."));
  // The suggested name is the version's file name if there is one and otherwise the title, cleaned
  // by safeFilename in either case.
  const QString expectedName = safeFilename(a.version && a.version->filename ? *a.version->filename : a.title);
  ASSERT_NE(dialogs.last<SaveFileRequest>(), nullptr);
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, expectedName);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Compared with what the server stores for the current version, so a truncated or re-encoded
  // file fails.
  EXPECT_EQ(file.readAll(), demoStorage().artifact(a.id)->current()->content);
}

TEST_F(StorageActionsTest, RenameToTheSameTitleSendsNothing) {
  openActions();
  const StorageArtifact a = managed();
  server().clearRequests();
  // The dialog must be answered before the action can finish, so the test calls runAction and
  // counts the actions itself.
  page->runAction(StorageArtifactAction::rename, a);
  auto* field = waitFor<QLineEdit>(QStringLiteral("storage-rename-field"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(label("storage-rename-label"), QStringLiteral("Storage"));
  // Blanks around the title are trimmed before the comparison: two in front and one behind still
  // make the old title, so no update is sent.
  replaceIn(field, QStringLiteral("  ") + a.title + QStringLiteral(" "));
  // Return in the field confirms the dialog just as its Save button does further down.
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return actions == 1; }));
  EXPECT_EQ(countOf("PATCH", QStringLiteral("/api/artifacts/") + a.id), 0);
  // The old dialog must be gone before the next one opens, or waitFor could return the field of
  // the closing one.
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("storage-rename")) == nullptr; }));
  // A blank title keeps the dialog open; a new one is sent and replaces the artifact in place.
  page->runAction(StorageArtifactAction::rename, a);
  field = waitFor<QLineEdit>(QStringLiteral("storage-rename-field"));
  replaceIn(field, QStringLiteral("   "));
  click(find(QStringLiteral("storage-rename-save")));
  // Checked straight after the click: a title of blanks neither closes the dialog nor finishes the
  // action, which is why the count below is 2 and not 3.
  EXPECT_NE(find(QStringLiteral("storage-rename")), nullptr);
  replaceIn(field, QStringLiteral("Renamed artifact"));
  click(find(QStringLiteral("storage-rename-save")));
  ASSERT_TRUE(test::waitUntil([&] { return actions == 2; }));
  // One request over the whole test: neither the unchanged title nor the blank one was sent.
  EXPECT_EQ(countOf("PATCH", QStringLiteral("/api/artifacts/") + a.id), 1);
  EXPECT_EQ(loaded(a.id)->title, QStringLiteral("Renamed artifact"));
}

// The access choice follows the artifact's own scope as well as the server's capabilities, and
// Save sends the update even when nothing was edited, unlike renaming. Cancel sends nothing.
TEST_F(StorageActionsTest, DetailsAlwaysSendAndOfferAccessByTheRule) {
  openActions();
  StorageArtifact a = managed();
  demoStorage().capabilities["directShare"] = false;
  // The changed capability reaches the page with a reload; until then it works with the one it
  // loaded on opening.
  page->retry();
  ASSERT_TRUE(settled(2));
  // Taken again after the reload, so that the copy carries what the server now says.
  a = *loaded(a.id);
  // Set on the copy alone and not on the server. With direct sharing off, the organisation option
  // is there because the artifact handed to the dialog already has that scope.
  a.accessScope = QStringLiteral("tenant");
  server().clearRequests();
  page->runAction(StorageArtifactAction::details, a);
  auto* access = waitFor<ModalSelectField>(QStringLiteral("storage-details-access"));
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->options().size(), 2);
  EXPECT_EQ(access->options()[1].label, QStringLiteral("Current organization"));
  // Switching to Private takes the organisation option away.
  click(access->anchor());
  ASSERT_TRUE(test::waitUntil([&] { return access->isMenuOpen() && !access->menuItems().isEmpty(); }));
  click(access->menuItems().first());
  // With Private chosen the organisation scope is no longer the current value, so the option goes
  // and there is no way back to it in this dialog.
  ASSERT_TRUE(test::waitUntil([&] { return access->options().size() == 1; }));
  EXPECT_EQ(access->options().first().label, QStringLiteral("Private"));
  auto* tags = find<QLineEdit>(QStringLiteral("storage-details-tags"));
  // Pasted over what the field holds: the line break goes in as text, not as Enter.
  click(tags);
  drive::keys(QStringLiteral("Ctrl+A"));
  drive::commitText(QStringLiteral("a, b，c\nA,a,,"));
  click(find(QStringLiteral("storage-details-cancel")));
  // A cancelled dialog finishes its action too, so the count rises although no request is made.
  ASSERT_TRUE(test::waitUntil([&] { return actions == 1; }));
  EXPECT_EQ(countOf("PATCH", QStringLiteral("/api/artifacts/") + a.id), 0);
  // Both dialogs use the same names, so the first has to be gone before the second is looked for.
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("storage-details")) == nullptr; }));
  // Unchanged, the update is still sent.
  const StorageArtifact plain = *loaded(a.id);
  page->runAction(StorageArtifactAction::details, plain);
  click(waitFor(QStringLiteral("storage-details-save")));
  ASSERT_TRUE(test::waitUntil([&] { return actions == 2; }));
  EXPECT_EQ(countOf("PATCH", QStringLiteral("/api/artifacts/") + a.id), 1);
}

// An address that is not a web link is dropped without being handed to the launcher, yet the
// action still finishes, so run works for both cases.
TEST_F(StorageActionsTest, SourceOpensOnlyWebLinks) {
  openActions();
  StorageArtifact a = managed();
  // The source is optional and has to be created on the copy before its address can be set.
  a.source = StorageArtifactSource{};
  a.source->contextUrl = QStringLiteral("file:///etc/passwd");
  ASSERT_TRUE(run(StorageArtifactAction::source, a));
  EXPECT_TRUE(launcher.opened.isEmpty());
  a.source->contextUrl = QStringLiteral("https://vorlix.local/chat/1");
  ASSERT_TRUE(run(StorageArtifactAction::source, a));
  // Counts over both runs: the web link was opened once and the file address not at all.
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened.first(), QUrl(QStringLiteral("https://vorlix.local/chat/1")));
}

TEST_F(StorageActionsTest, EmptyTrashEmptiesTheListAndReloadsUsage) {
  openActions();
  page->changeView(StorageView::deleted);
  ASSERT_TRUE(settled(2));
  ASSERT_NE(find(QStringLiteral("storage-empty-trash")), nullptr);
  // Noted just before emptying, so that the wait below asks for a load that happens afterwards.
  const int usage = usageLoads;
  click(find(QStringLiteral("storage-empty-trash")));
  click(waitFor(QStringLiteral("storage-confirm-yes")));
  // The list becoming empty and the usage reload are separate effects that can arrive in either
  // order, so both are awaited together.
  ASSERT_TRUE(test::waitUntil([&] { return page->state().artifacts.isEmpty() && usageLoads > usage; }));
  EXPECT_EQ(label("storage-empty-title"), QStringLiteral("Trash is empty"));
}

// The error code in the response is turned into its readable text for the toast, and the artifact
// in the list keeps its earlier state.
TEST_F(StorageActionsTest, AFailedActionShowsItsText) {
  openActions();
  const StorageArtifact a = managed();
  server().injectFault("PUT", QStringLiteral("/api/artifacts/") + a.id + QStringLiteral("/state"),
                       StandInFault::httpError(507, test::StandInJson{{"error", "storage_quota_exceeded"}}, 1));
  // run returns true here although the request fails: actionFinished is sent for failed actions as
  // well.
  ASSERT_TRUE(run(StorageArtifactAction::favorite, a));
  EXPECT_EQ(toastText(), QStringLiteral("Storage is full. Free up space or upgrade your plan."));
  // Compared with the copy taken before the action, so the test holds whether or not the artifact
  // began as a favourite.
  EXPECT_EQ(loaded(a.id)->userState.favorited, a.userState.favorited);
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// Adds a plain themed window in which a sheet can be shown directly, outside the page's own modal.
// The page still has to be opened first, for its artifacts and its loaded state.
class StorageSheetsTest : public StorageActionsTest {
 protected:
  // Adding the sheet to the layout makes it a child of the new window, which then owns it. A
  // second call replaces that window and so deletes the earlier sheet: pointers to it must not be
  // used after that. The theme is provided before the sheet goes in.
  template <typename Sheet>
  Sheet* show(Sheet* sheet) {
    sheetWindow = std::make_unique<QWidget>();
    theme->provide(sheetWindow.get());
    auto* layout = new QVBoxLayout(sheetWindow.get());
    layout->addWidget(sheet);
    sheetWindow->resize(800, 600);
    sheetWindow->show();
    return sheet;
  }
  // The sheet was built on the fixture's service and theme, so its window is destroyed before the
  // base class tears those down.
  void TearDown() override {
    sheetWindow.reset();
    StorageActionsTest::TearDown();
  }
  std::unique_ptr<QWidget> sheetWindow;
};

// Encodes a plain red image of the given size in memory. The format is named explicitly, because a
// buffer has no file extension from which it could be derived.
QByteArray pngBytes(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A relative preview address is not enough to show a picture: the sheet uses the content address,
// and without one it reports the preview as unavailable.
TEST_F(StorageSheetsTest, AnImageWithARelativePreviewShowsItsContent) {
  openActions();
  const StorageArtifact base = managed();
  test::StandInStoredArtifact* stored = demoStorage().artifact(base.id);
  ASSERT_NE(stored->current(), nullptr);
  // Put in place before the sheet is made, so that what it fetches is a picture that can be
  // decoded whatever the artifact held before.
  stored->current()->content = pngBytes(QSize(40, 30));
  // Kind and addresses are changed on a copy; on the server the artifact keeps its own kind.
  StorageArtifact image = base;
  image.kind = QStringLiteral("image");
  image.previewUrl = QStringLiteral("/api/artifacts/") + base.id + QStringLiteral("/previews/full");
  image.contentUrl = QStringLiteral("/api/artifacts/") + base.id + QStringLiteral("/content");
  auto* sheet = show(new StoragePreviewSheet(image, *service, {}, &launcher));
  ASSERT_TRUE(test::waitUntil([&] { return sheet->bodyKind() == QStringLiteral("image"); })) << sheet->bodyKind().toStdString();
  ASSERT_NE(sheet->imageView(), nullptr);
  EXPECT_EQ(find(QStringLiteral("storage-preview-download")), nullptr);
  // Without a content address: the unavailable notice.
  image.contentUrl.reset();
  // This sheet is given a download callback, and its Download button is present even though there
  // is no picture to show.
  auto* other = show(new StoragePreviewSheet(image, *service, [] {}, &launcher));
  ASSERT_TRUE(test::waitUntil([&] { return other->bodyKind() == QStringLiteral("unavailable"); }));
  EXPECT_NE(other->findChild<QWidget*>(QStringLiteral("storage-preview-download")), nullptr);
}

TEST_F(StorageSheetsTest, VideosOpenOnlyWebPlayback) {
  openActions();
  StorageArtifact video = managed();
  video.kind = QStringLiteral("video");
  // No address, a relative one and a local file: none of them is a web address, so the sheet
  // offers no playback.
  for (const QString& address : {QString(), QStringLiteral("/api/artifacts/x/playback"), QStringLiteral("file:///tmp/v.mp4")}) {
    // The empty entry stands for an artifact without any playback address, which is a missing
    // value and not an empty string.
    video.playbackUrl = address.isEmpty() ? std::nullopt : std::optional<QString>(address);
    auto* sheet = show(new StoragePreviewSheet(video, *service, {}, &launcher));
    // Read without waiting: for a video the kind of body follows from the address alone, with
    // nothing to load first.
    EXPECT_EQ(sheet->bodyKind(), QStringLiteral("video-unavailable")) << address.toStdString();
  }
  video.playbackUrl = QStringLiteral("https://media.vorlix.local/v.mp4");
  auto* sheet = show(new StoragePreviewSheet(video, *service, {}, &launcher));
  ASSERT_EQ(sheet->bodyKind(), QStringLiteral("video"));
  // Shown, the sheet lays its body out anew: press the button that is drawn.
  QPushButton* play = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    // More than one button of this name can exist while the body is being rebuilt, so the loop
    // keeps the one that is visible.
    for (QPushButton* b : sheet->findChildren<QPushButton*>(QStringLiteral("storage-preview-play"))) {
      if (b->isVisible()) play = b;
    }
    return play != nullptr;
  }));
  click(play);
  // Just one launch in the whole test, so the three rejected addresses opened nothing.
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened.first(), QUrl(*video.playbackUrl));
}

// The first half checks the rule that decides between text and other content, the second that the
// sheet starts on the right entry and shows it by that rule.
TEST_F(StorageSheetsTest, EntriesShownAsText) {
  auto entry = [](const char* mime, const char* name) {
    StorageArtifactEntry e;
    e.mimeType = QString::fromLatin1(mime);
    e.filename = QString::fromLatin1(name);
    return e;
  };
  // A text-like MIME type decides by itself, even with a name ending in .bin.
  EXPECT_TRUE(storageEntryIsText(entry("application/json", "a.bin")));
  // A MIME type that says nothing about the content leaves the decision to the file extension.
  EXPECT_TRUE(storageEntryIsText(entry("application/octet-stream", "notes.md")));
  EXPECT_TRUE(storageEntryIsText(entry("text/plain", "a")));
  // The extension is compared with case, so .MD is not taken for .md and the entry is not shown as
  // text.
  EXPECT_FALSE(storageEntryIsText(entry("application/octet-stream", "README.MD")));
  openActions();
  StorageArtifact project = test::await(service->loadArtifact(QStringLiteral("demo-art-39")));
  page->runAction(StorageArtifactAction::files, project);
  auto* sheet = waitFor<StorageEntriesSheet>(QStringLiteral("storage-entries-sheet"));
  ASSERT_NE(sheet, nullptr);
  // The first previewable entry is selected at start.
  const QList<StorageArtifactEntry> entries = test::await(service->loadEntries(project.id));
  // Works out the expected entry independently: the first previewable one in the order the service
  // returns them.
  std::optional<StorageArtifactEntry> first;
  for (const StorageArtifactEntry& e : entries) {
    if (e.previewable && !first) first = e;
  }
  ASSERT_TRUE(sheet->selected().has_value());
  // With no previewable entry the test asks merely that something is selected, as checked above.
  if (first) EXPECT_EQ(sheet->selected()->id, first->id);
  // The entry's content arrives after the sheet, so the body passes through "loading" before its
  // kind can be judged.
  ASSERT_TRUE(test::waitUntil([&] { return sheet->bodyKind() != QStringLiteral("loading"); }));
  if (first && storageEntryIsText(*first)) EXPECT_EQ(sheet->bodyKind(), QStringLiteral("text"));
}

TEST_F(StorageSheetsTest, AVersionWithoutAFileNameIsSuggestedByTitleAndNumber) {
  openActions();
  StorageArtifact a = managed();
  test::StandInStoredArtifact* stored = demoStorage().artifact(a.id);
  ASSERT_FALSE(stored->versions.empty());
  // Clears the name of the last stored version before the sheet loads the list, so that this row
  // has to fall back on the title.
  stored->versions.back().filename.clear();
  // Changed on the copy alone: the title seen in the sheet therefore comes from the artifact it
  // was opened with, not from the server.
  a.title = QStringLiteral("Q1: plan");
  page->runAction(StorageArtifactAction::versions, a);
  auto* sheet = waitFor<StorageVersionsSheet>(QStringLiteral("storage-versions-sheet"));
  ASSERT_NE(sheet, nullptr);
  const QString row = QStringLiteral("storage-version-") + QString::number(stored->versions.back().number);
  auto* version = sheet->findChild<QWidget*>(row);
  ASSERT_NE(version, nullptr);
  // The row shows the title as written, colon included; cleaning applies to the suggested file
  // name.
  EXPECT_EQ(version->findChild<QLabel*>(QStringLiteral("storage-version-title"))->text(), a.title);
  // The request for a place is recorded even when it is cancelled, so the suggested name can be
  // checked without writing a file.
  dialogs.cancelNext();
  click(version->findChild<QToolButton*>(QStringLiteral("storage-version-download")));
  ASSERT_TRUE(test::waitUntil([&] { return dialogs.last<SaveFileRequest>() != nullptr; }));
  // The title is cleaned and the version number added: "Q1: plan" at version 3 would be suggested
  // as "Q1- plan-v3".
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName,
            QStringLiteral("Q1- plan-v") + QString::number(stored->versions.back().number));
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

TEST_F(StorageSheetsTest, TheDemoBundlePreviewsAPictureJsonAndNotes) {
  openActions();
  QString bundleId;
  for (const test::StandInStoredArtifact& a : demoStorage().artifacts) {
    // Takes a bundle that has entries; should there be several, the last one wins.
    if (a.kind == QLatin1String("bundle") && !a.entries.empty()) bundleId = a.id;
  }
  ASSERT_FALSE(bundleId.isEmpty());
  const StorageArtifact bundle = test::await(service->loadArtifact(bundleId));
  const QList<StorageArtifactEntry> entries = test::await(service->loadEntries(bundleId));
  auto* sheet = show(new StorageEntriesSheet(bundle, entries, *service, {}));
  // Matched to the entries by position, so an entry added to or moved in the demo bundle needs the
  // same change here.
  const QStringList expected{"image", "text", "text"};
  for (int i = 0; i < entries.size(); ++i) {
    sheet->select(entries[i]);
    // Selecting another entry loads its content again, so each round waits for that before reading
    // the kind.
    ASSERT_TRUE(test::waitUntil([&] { return sheet->bodyKind() != QStringLiteral("loading"); }));
    EXPECT_EQ(sheet->bodyKind(), expected[i]) << entries[i].path.toStdString();
  }
}

}  // namespace
}  // namespace vorlix


namespace vorlix {
namespace {

// A report sent from the preview has two effects: the preview closes behind the report dialog, and
// the reported artifact disappears from the page's visible items.
TEST_F(StorageSheetsTest, ReportingFromThePreviewClosesIt) {
  withReports(false);
  openActions();
  StorageArtifact a;
  for (const StorageArtifact& c : page->visibleArtifacts()) {
    // There is no break here, so the last visible artifact with a content address is used.
    if (c.contentUrl) a = c;
  }
  ASSERT_FALSE(a.id.isEmpty());
  // A tap on the item opens the preview.
  const QRect box = scrollToArtifact(StoragePageKeys::artifact(a.id));
  ASSERT_FALSE(box.isEmpty());
  QWidget* surface = page->artifactSurface();
  drive::click(surface, surface->mapFrom(page, QPoint(box.center().x(), box.bottom() - 10)));
  ASSERT_NE(waitFor(QStringLiteral("storage-preview-sheet")), nullptr);
  click(waitFor(QStringLiteral("storage-preview-report")));
  auto* radio = waitFor<QRadioButton>(QString::fromLatin1(ContentReportDialogParts::kReasonPrefix) + QStringLiteral("other"));
  // If the expected reason cannot be found by name, any visible radio button will do, since the
  // test needs a chosen reason and not a particular one.
  if (!radio) {
    for (QRadioButton* r : window->findChildren<QRadioButton*>()) {
      if (r->isVisible()) radio = r;
    }
  }
  ASSERT_NE(radio, nullptr);
  click(radio);
  auto* submit = waitFor<QPushButton>(QString::fromLatin1(ContentReportDialogParts::kSubmit));
  ASSERT_NE(submit, nullptr);
  // The button has to be enabled before it is pressed, as a click on a disabled button would send
  // nothing.
  ASSERT_TRUE(test::waitUntil([&] { return submit->isEnabled(); }));
  click(submit);
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("storage-preview-sheet")) == nullptr; }));
  EXPECT_TRUE(test::waitUntil([&] {
    for (const StorageArtifact& v : page->visibleArtifacts()) {
      if (v.id == a.id) return false;
    }
    return true;
  }));
}

// The sheets in a modal at the window sizes people use: each asks for no more room than the
// panel gives, its last control is reachable above the Close row and nothing crosses the
// frame's rounded edge.
class StorageSheetRoomTest : public StorageActionsTest, public ::testing::WithParamInterface<QSize> {
 protected:
  // Opens the page at a given window size, without openActions. The actionFinished signal is
  // therefore not connected and the action count stays at 0, so these tests wait for visible
  // effects and cannot use run.
  void openAt(QSize size) {
    StoragePageOptions options;
    options.fileDialogs = &dialogs;
    options.urlLauncher = &launcher;
    open(options, englishStrings, size);
    test::sheet_reach::underABar(window.get(), 64);
    ASSERT_TRUE(settled(1));
    // Usage and collections load apart from the artifacts, and their arrival can still move
    // things. Waiting for both and for the layout keeps later positions valid.
    ASSERT_TRUE(test::waitUntil([&] { return usageLoads >= 1 && collectionsLoads >= 1 && laidOut(); }));
  }
  // Fetched from the service rather than from the page's list, so it does not depend on what is
  // loaded or visible.
  StorageArtifact hero() { return test::await(service->loadArtifact(QStringLiteral("demo-art-01"))); }
  // Waits for the sheet and for its frame to stop moving.
  QWidget* shown(const QString& name) {
    QWidget* sheet = waitFor(name);
    if (sheet) drive::comeToRest(sheet);
    return sheet;
  }
  // Closes through the frame's own Close button and waits until the sheet cannot be found, so that
  // the next one opens on a page with no modal.
  void closeModal(QWidget* sheet, const QString& name) {
    AppDialogFrame* frame = test::sheet_reach::frameOf(sheet);
    ASSERT_NE(frame, nullptr);
    click(frame->findChild<QWidget*>(QStringLiteral("desktop-modal-close")));
    ASSERT_TRUE(test::waitUntil([&] { return find(name) == nullptr; }));
  }
};

TEST_P(StorageSheetRoomTest, ThePreviewShowsDownloadWhollyAboveTheCloseRowAndItSaves) {
  openAt(GetParam());
  page->runAction(StorageArtifactAction::preview, hero());
  auto* sheet = qobject_cast<StoragePreviewSheet*>(shown(QStringLiteral("storage-preview-sheet")));
  ASSERT_NE(sheet, nullptr);
  // The body can change height when the picture arrives, so Download's position is measured after
  // that.
  ASSERT_TRUE(test::waitUntil([&] { return sheet->bodyKind() != QStringLiteral("loading"); }));
  QWidget* download = waitFor(QStringLiteral("storage-preview-download"));
  ASSERT_NE(download, nullptr);
  drive::comeToRest(download);
  EXPECT_TRUE(test::sheet_reach::reachable(download))
      << "download " << download->mapTo(test::sheet_reach::frameOf(download), QPoint()).y() << "+" << download->height()
      << ", close row at " << test::sheet_reach::closeRect(download).top();
  const QString target = saves.filePath(QStringLiteral("hero.png"));
  dialogs.pickNext(target);
  click(download);
  // The file can exist before the page has reported it saved, so both are awaited before it is
  // read.
  ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(target) && toastText() == QStringLiteral("File saved."); }));
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), demoStorage().artifact(QStringLiteral("demo-art-01"))->current()->content);
}

// The picture arriving changes only the preview's body: its header, report button and Download
// are the ones shown while it loaded, so a press on them then is not lost.
TEST_P(StorageSheetRoomTest, ThePictureArrivingKeepsTheHeaderAndDownload) {
  openAt(GetParam());
  // Holds the content back for 300 ms, long enough to take hold of the buttons while the body is
  // still loading.
  server().injectFault("GET", QStringLiteral("/api/artifacts/demo-art-01/content"), StandInFault::delay(300, 1));
  page->runAction(StorageArtifactAction::preview, hero());
  // Uses waitFor and not shown, because waiting for the frame to come to rest could use up the
  // delay.
  auto* sheet = qobject_cast<StoragePreviewSheet*>(waitFor(QStringLiteral("storage-preview-sheet")));
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->bodyKind(), QStringLiteral("loading"));
  // A QPointer turns null when its widget is deleted, so a rebuilt button cannot pass for the old
  // one by landing at the same address.
  const QPointer<QWidget> download(waitFor(QStringLiteral("storage-preview-download")));
  const QPointer<QWidget> report(waitFor(QStringLiteral("storage-preview-report")));
  ASSERT_TRUE(download && report);
  ASSERT_TRUE(test::waitUntil([&] { return sheet->bodyKind() == QStringLiteral("image"); }));
  EXPECT_EQ(download.data(), find(QStringLiteral("storage-preview-download")));
  EXPECT_EQ(report.data(), find(QStringLiteral("storage-preview-report")));
}

TEST_P(StorageSheetRoomTest, EachSheetsLastControlIsReachableAndNothingCrossesTheFrame) {
  openAt(GetParam());
  struct Case {
    const char* sheet;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"storage-preview-sheet", [&] { page->runAction(StorageArtifactAction::preview, hero()); }},
      {"storage-entries-sheet",
       [&] { page->runAction(StorageArtifactAction::files, test::await(service->loadArtifact(QStringLiteral("demo-art-39")))); }},
      {"storage-versions-sheet", [&] { page->runAction(StorageArtifactAction::versions, hero()); }},
      {"storage-sharing-sheet", [&] { page->runAction(StorageArtifactAction::share, hero()); }},
      {"storage-manage-collections-sheet", [&] { click(find<QToolButton>(QStringLiteral("storage-manage-collections"))); }},
      {"storage-artifact-collections-sheet", [&] { page->runAction(StorageArtifactAction::collections, managed()); }},
  };
  // The sheets are taken one after another on the same page, each closed before the next opens;
  // the trace names the sheet in any failure.
  for (const Case& c : cases) {
    const QString name = QString::fromLatin1(c.sheet);
    SCOPED_TRACE(c.sheet);
    c.open();
    QWidget* sheet = shown(name);
    ASSERT_NE(sheet, nullptr);
    if (auto* preview = qobject_cast<StoragePreviewSheet*>(sheet)) {
      ASSERT_TRUE(test::waitUntil([&] { return preview->bodyKind() != QStringLiteral("loading"); }));
    }
    // Comes to rest a second time, because a body that has just arrived may have moved the
    // controls since the sheet was first shown.
    drive::comeToRest(sheet);
    QWidget* last = test::sheet_reach::lastControl(sheet);
    ASSERT_NE(last, nullptr);
    // The last control is brought up by scrolling, so a tall sheet passes as long as its end can
    // be reached.
    EXPECT_TRUE(test::sheet_reach::wheelTo(last)) << test::sheet_reach::describe(last).toStdString();
    QWidget* crossing = test::sheet_reach::crossingTheCorners(sheet);
    EXPECT_EQ(crossing, nullptr) << test::sheet_reach::describe(crossing).toStdString();
    closeModal(sheet, name);
  }
}

// Each sheet and dialog of the page passes the screen lint in light and dark, English and
// Chinese, the theme switched live while it is open both ways; right after the switch to dark it
// draws as the same sheet opened fresh in dark, and after a live language switch as the same sheet
// opened fresh in that language.
TEST_P(StorageSheetRoomTest, EachSheetReadsInBothThemesAndLanguagesThroughLiveThemeSwitches) {
  openAt(GetParam());
  AppStringsScope* stringsScope = window->findChild<AppStringsScope*>();
  ASSERT_NE(stringsScope, nullptr);
  const StorageArtifact bundle = test::await(service->loadArtifact(QStringLiteral("demo-art-39")));
  // The menu is opened by pressing its rectangle on the artifact surface. That rectangle is in the
  // page's coordinates and is mapped before the click.
  const auto openMenuOf = [&](const StorageArtifact& a) {
    const QRect menu = page->artifactMenuRect(StoragePageKeys::artifact(a.id));
    QWidget* surface = page->artifactSurface();
    drive::click(surface, surface->mapFrom(page, menu.center()));
  };
  struct Case {
    const char* sheet;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"storage-artifact-menu", [&] { openMenuOf(page->visibleArtifacts().first()); }},
      {"storage-preview-sheet", [&] { page->runAction(StorageArtifactAction::preview, hero()); }},
      {"storage-entries-sheet", [&] { page->runAction(StorageArtifactAction::files, bundle); }},
      {"storage-versions-sheet", [&] { page->runAction(StorageArtifactAction::versions, hero()); }},
      {"storage-sharing-sheet", [&] { page->runAction(StorageArtifactAction::share, hero()); }},
      {"storage-manage-collections-sheet", [&] { click(find<QToolButton>(QStringLiteral("storage-manage-collections"))); }},
      {"storage-artifact-collections-sheet", [&] { page->runAction(StorageArtifactAction::collections, managed()); }},
      {"storage-rename", [&] { page->runAction(StorageArtifactAction::rename, managed()); }},
      {"storage-details", [&] { page->runAction(StorageArtifactAction::details, managed()); }},
      {"storage-confirm", [&] { page->runAction(StorageArtifactAction::delete_, managed()); }},
  };
  // Sets both theme and language, even when just one of them changes, so a caller names the full
  // state it wants.
  const auto switchTo = [&](Brightness brightness, bool chinese) {
    theme->setBrightness(brightness);
    stringsScope->setStrings(chinese ? chineseStrings : englishStrings);
    // The page retranslates after the switch's event: what it shows then is what gets pressed.
    QCoreApplication::processEvents();
    drive::comeToRest(window.get());
  };
  // What the sheet shows and where: it has settled once two looks a moment apart agree (its
  // lists and a file's text arrive after it opens).
  const auto shownState = [](QWidget* frame) {
    QStringList state;
    for (QWidget* w : frame->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      const QRect r(w->mapTo(frame, QPoint()), w->size());
      QString text;
      if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
      if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) text = edit->toPlainText();
      state << QStringLiteral("%1 %2,%3 %4x%5 %6").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).arg(text);
    }
    return state;
  };
  // Opens a case and returns its sheet once it has stopped changing, or nullptr if it did not
  // appear. Without this, a list arriving late would make two pictures of the same sheet differ.
  const auto openShown = [&](const Case& c) -> QWidget* {
    c.open();
    QWidget* sheet = shown(QString::fromLatin1(c.sheet));
    if (auto* preview = qobject_cast<StoragePreviewSheet*>(sheet)) {
      EXPECT_TRUE(test::waitUntil([&] { return preview->bodyKind() != QStringLiteral("loading"); }));
    }
    if (!sheet) return nullptr;
    drive::comeToRest(window.get());
    QWidget* frame = test::sheet_reach::frameOf(sheet);
    QStringList last = shownState(frame);
    // Looks again every 100 ms and compares each look with the one before, not with the first, so
    // a sheet that changes several times still settles. It gives up after ten seconds.
    EXPECT_TRUE(test::waitUntil([&] {
      test::pumpEvents(100);
      QStringList now = shownState(frame);
      const bool still = now == last;
      last = std::move(now);
      return still;
    }, 10000));
    return sheet;
  };
  const auto closeShown = [&](const Case& c) {
    drive::keys(QStringLiteral("Escape"));
    ASSERT_TRUE(test::waitUntil([&] { return find(QString::fromLatin1(c.sheet)) == nullptr; }));
    drive::comeToRest(window.get());
  };
  QStringList problems;
  // Describes to the linter what is being checked: the sheet's frame as the content, in which
  // theme and language, and whether it got there by a live switch.
  const auto lint = [&](QWidget* sheet, const char* sheetName, const QString& way, bool chinese) {
    test::LintContext context;
    context.screen = QString::fromLatin1(sheetName);
    context.way = way;
    context.area = QStringLiteral("storage");
    context.content = test::sheet_reach::frameOf(sheet);
    context.contentOnly = true;
    context.chinese = chinese;
    return context;
  };
  // Findings are gathered and not asserted on the spot, so one run reports the problems of all
  // sheets together at the end.
  const auto note = [&](const QList<test::LintFinding>& findings) {
    for (const test::LintFinding& f : findings) {
      problems << QStringLiteral("%1 %2: %3 [%4] %5").arg(f.screen, f.way, f.widget, test::lintRuleName(f.rule), f.detail);
    }
  };
  // Each language is the starting point once, so live language switches are tested in both
  // directions.
  for (bool chinese : {false, true}) {
    const QString language = chinese ? QStringLiteral("zh") : QStringLiteral("en");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.sheet) + (chinese ? " zh" : " en"));
      // The previous case ends in the other language, so the starting state has to be set again
      // for each sheet.
      switchTo(Brightness::light, chinese);
      QWidget* sheet = openShown(c);
      ASSERT_NE(sheet, nullptr);
      note(test::lintScreen(window.get(), lint(sheet, c.sheet, QStringLiteral("light ") + language, chinese)));
      // Dark by a live switch on the open sheet, then against the same sheet opened fresh in dark.
      switchTo(Brightness::dark, chinese);
      note(test::lintScreen(window.get(), lint(sheet, c.sheet, QStringLiteral("dark ") + language + QStringLiteral(" (live)"), chinese)));
      // Grabbed before the sheet is closed, as this is the switched sheet that the freshly opened
      // one is compared with.
      const QImage live = window->grab().toImage();
      closeShown(c);
      sheet = openShown(c);
      ASSERT_NE(sheet, nullptr);
      const QImage fresh = window->grab().toImage();
      note(test::lintSwitch(window.get(), live, fresh, lint(sheet, c.sheet, QStringLiteral("dark ") + language, chinese),
                            QStringLiteral("theme")));
      // And back to light on the open sheet.
      switchTo(Brightness::light, chinese);
      note(test::lintScreen(window.get(), lint(sheet, c.sheet, QStringLiteral("light ") + language + QStringLiteral(" (live)"), chinese)));
      // The other language by a live switch on the open sheet, then against the same sheet opened
      // fresh in that language.
      switchTo(Brightness::light, !chinese);
      const QString other = chinese ? QStringLiteral("en") : QStringLiteral("zh");
      note(test::lintScreen(window.get(), lint(sheet, c.sheet, QStringLiteral("light ") + other + QStringLiteral(" (live)"), !chinese)));
      const QImage relabelled = window->grab().toImage();
      closeShown(c);
      sheet = openShown(c);
      ASSERT_NE(sheet, nullptr);
      const QImage opened = window->grab().toImage();
      note(test::lintSwitch(window.get(), relabelled, opened, lint(sheet, c.sheet, QStringLiteral("light ") + other, !chinese),
                            QStringLiteral("language")));
      closeShown(c);
    }
  }
  // Leaves the page in light English, the state it was opened in.
  switchTo(Brightness::light, false);
  EXPECT_TRUE(problems.isEmpty()) << problems.size() << " findings:\n" << problems.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, StorageSheetRoomTest, ::testing::Values(QSize(1440, 900), QSize(1280, 720)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                           // Names the instances by window size, such as 1440x900, instead of by
                           // index. GoogleTest allows just letters, digits and underscores here,
                           // which is why the separator is a plain "x".
                           return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

}  // namespace
}  // namespace vorlix
