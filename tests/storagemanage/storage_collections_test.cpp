// The storage page's collection sheets as a person uses them: managing the collections, one
// artifact's collections and the bulk "Set collections".

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/storage/storage_collection_sheets.h"
#include "app/platform/desktop/desktop_modal.h"
#include "tests/storagepage/storage_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
namespace drive = test::drive;

class StorageCollectionsTest : public test::StoragePageFixture {
 protected:
  StoragePage* openPage() {
    openSettled();
    EXPECT_TRUE(test::waitUntil([&] { return !page->state().collections.isEmpty(); }));
    QObject::connect(page, &StoragePage::actionFinished, page, [this] { ++actions; });
    return page;
  }
  // Polls until find() returns a widget and keeps that pointer. The result of the wait is not
  // checked here: after a timeout the caller gets null, and so should assert on it before use.
  template <typename T = QWidget>
  T* waitFor(const QString& name) {
    T* found = nullptr;
    test::waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  // Climbs from the sheet through its parents to the first enclosing modal panel and presses that
  // panel's own close button, as the sheet itself has none that this helper knows. FAIL() returns
  // from this helper and not from the test, which is also why the helper has to return void.
  void closeModalOf(QWidget* content) {
    for (QWidget* w = content; w; w = w->parentWidget()) {
      if (auto* panel = qobject_cast<DesktopModalPanel*>(w)) {
        click(panel->closeButton());
        return;
      }
    }
    FAIL() << "no modal panel";
  }
  StorageManageCollectionsSheet* openManage() {
    click(find<QToolButton>(QStringLiteral("storage-manage-collections")));
    return waitFor<StorageManageCollectionsSheet>(QStringLiteral("storage-manage-collections-sheet"));
  }
  // Matches on the collectionId property rather than on the text, so equal names cannot be mixed
  // up. Hidden rows are skipped, so null means that no row for the id is on view, whether or not a
  // widget still exists.
  QWidget* rowOf(QWidget* sheet, const char* name, const QString& id) {
    for (QWidget* row : sheet->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (row->isVisible() && row->property("collectionId").toString() == id) return row;
    }
    return nullptr;
  }
  // Returns a copy of what the page holds at this moment. Call it again after an action to see the
  // change, since a copy taken earlier keeps its old count.
  std::optional<StorageCollection> collection(const QString& id) const {
    for (const StorageCollection& c : page->state().collections) {
      if (c.id == id) return c;
    }
    return std::nullopt;
  }
  std::optional<StorageArtifact> loaded(const QString& id) const {
    for (const StorageArtifact& a : page->state().artifacts) {
      if (a.id == id) return a;
    }
    return std::nullopt;
  }
  // Loaded artifacts the user manages whose scope is (or is not) the organisation's.
  QList<StorageArtifact> managed(bool tenant) const {
    QList<StorageArtifact> out;
    for (const StorageArtifact& a : page->state().artifacts) {
      // Comparing the two booleans lets one test serve both cases. An artifact with scope "tenant"
      // gives true == true and is taken for managed(true), but true == false and is left out for
      // managed(false).
      if (a.permissions.manage && (a.accessScope == QLatin1String("tenant")) == tenant) out.append(a);
    }
    return out;
  }
  // Changes the membership on the server side first and then reloads the profile, so that the
  // client learns the new role. The tests call it before openPage(), so the page is built with
  // that role already known.
  void setRole(const QString& role) {
    for (test::StandInMembership& m : platform.state().memberships) {
      if (m.accountId == accountId && m.orgId == orgId) m.role = role;
    }
    test::await(auth->loadProfile());
  }
  int actions = 0;
};

TEST_F(StorageCollectionsTest, AMemberCreatesPersonalCollectionsOnlyAndBlankNamesCreateNothing) {
  openPage();
  StorageManageCollectionsSheet* sheet = openManage();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<ModalSelectField*>(QStringLiteral("storage-collection-type")), nullptr);
  auto* name = sheet->findChild<QLineEdit*>(QStringLiteral("storage-collection-name"));
  auto* create = sheet->findChild<QPushButton*>(QStringLiteral("storage-collection-create"));
  ASSERT_NE(name, nullptr);
  // Blank: the button is enabled and nothing is created.
  typeInto(name, QStringLiteral("   "));
  EXPECT_TRUE(create->isEnabled());
  click(create);
  // The click puts the focus in the field so that Return reaches it. That covers the second way to
  // submit, which must ignore a blank name just as the button does.
  click(name);
  drive::key(Qt::Key_Return);
  // Being idle directly after the key press shows that no request was started, and the count of
  // zero on the next line confirms it for both attempts.
  EXPECT_FALSE(sheet->busy());
  EXPECT_EQ(countOf("POST", QStringLiteral("/api/artifact-collections")), 0);
  // No 161st character.
  replaceIn(name, QString(170, QLatin1Char('x')));
  // Of the 170 characters entered the field keeps the first 160, and the counter must agree with
  // the text that was kept.
  EXPECT_EQ(name->text().size(), 160);
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("storage-collection-name-counter"))->text(), QStringLiteral("160/160"));
  // The surrounding spaces are there to be trimmed: the stored name is compared below with "Press
  // kit" alone.
  replaceIn(name, QStringLiteral("  Press kit "));
  click(create);
  // The message appears once the request has ended, so it serves as the signal that the field, the
  // sheet's list and the page's list can be read.
  ASSERT_TRUE(test::waitUntil([&] { return sheet->message().has_value(); }));
  EXPECT_EQ(*sheet->message(), QStringLiteral("Collection created."));
  EXPECT_TRUE(name->text().isEmpty());
  ASSERT_FALSE(sheet->collections().isEmpty());
  // The new collection goes to the front, in the sheet's list and in the page's own list alike.
  // The two are checked apart because each is updated in its own right.
  EXPECT_EQ(sheet->collections().first().name, QStringLiteral("Press kit"));
  EXPECT_EQ(page->state().collections.first().name, QStringLiteral("Press kit"));
  const test::StandInRequest* post = server().lastRequest("POST", QStringLiteral("/api/artifact-collections"));
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->json.value("ownerType", StandInJson()).get<std::string>(), "user");
  // The first row is the new one, with its type and count.
  auto rows = sheet->findChildren<QLabel*>(QStringLiteral("storage-collection-row-detail"));
  bool found = false;
  // A collection just created holds no artifacts, hence "0 items". The label joins the type and
  // the count, so both have to be right for the text to match.
  for (QLabel* l : rows) found = found || l->text() == QStringLiteral("Personal collection · 0 items");
  EXPECT_TRUE(found);
  closeModalOf(sheet);
}

// Creating a collection updates the list in place: the rows already there keep their widgets.
TEST_F(StorageCollectionsTest, ANewCollectionKeepsTheRowsAlreadyShown) {
  openPage();
  StorageManageCollectionsSheet* sheet = openManage();
  ASSERT_NE(sheet, nullptr);
  ASSERT_FALSE(sheet->collections().isEmpty());
  const QString first = sheet->collections().first().id;
  // A QPointer turns null when its widget is destroyed. If the list were rebuilt, the old row
  // would be gone or differ from the one found afterwards, and the comparison at the end would
  // fail without touching freed memory.
  QPointer<QWidget> kept;
  ASSERT_TRUE(test::waitUntil([&] { return (kept = rowOf(sheet, "storage-collection-row", first)) != nullptr; }));
  const int before = int(sheet->collections().size());
  replaceIn(sheet->findChild<QLineEdit*>(QStringLiteral("storage-collection-name")), QStringLiteral("Launch assets"));
  click(sheet->findChild<QPushButton*>(QStringLiteral("storage-collection-create")));
  // Both conditions are needed: the list has grown by one and the sheet is idle again, so a later
  // rebuild of the rows by the same operation cannot slip past the check.
  ASSERT_TRUE(test::waitUntil([&] { return sheet->collections().size() == before + 1 && !sheet->busy(); }));
  EXPECT_EQ(kept.data(), rowOf(sheet, "storage-collection-row", first));
  closeModalOf(sheet);
}

TEST_F(StorageCollectionsTest, AnAdminChoosesTheCollectionType) {
  // The role has to be in place before the page opens, since the sheet offers the type field
  // according to it.
  setRole(QStringLiteral("admin"));
  openPage();
  StorageManageCollectionsSheet* sheet = openManage();
  ASSERT_NE(sheet, nullptr);
  EXPECT_NE(sheet->findChild<ModalSelectField*>(QStringLiteral("storage-collection-type")), nullptr);
  // Even with the choice on offer the type starts as the personal one, so an admin who does not
  // touch the field does not create a collection for the whole organisation.
  EXPECT_EQ(sheet->ownerType(), QStringLiteral("user"));
  closeModalOf(sheet);
}

TEST_F(StorageCollectionsTest, DeletingTheFilterCollectionClearsFilterAndSelectionAndReloadsPageOne) {
  openPage();
  page->setCollectionFilter(QStringLiteral("demo-col-launch"));
  // Setting the filter loads the list again. That load has to be over before the load counter is
  // noted below, or its reply could pass for the reload that the deletion causes.
  ASSERT_TRUE(settled(2));
  page->setLayoutMode(StorageLayout::list);
  ASSERT_FALSE(page->state().artifacts.isEmpty());
  const StorageArtifact member = page->state().artifacts.first();
  // The selection is made while the filter is active, so that the deletion has both a filter and a
  // selection to clear.
  page->toggleArtifactSelection(member, true);
  ASSERT_FALSE(page->state().selectedIds.isEmpty());
  const int loads = listLoads;
  StorageManageCollectionsSheet* sheet = openManage();
  ASSERT_NE(sheet, nullptr);
  QWidget* row = rowOf(sheet, "storage-collection-row", QStringLiteral("demo-col-launch"));
  ASSERT_NE(row, nullptr);
  click(row->findChild<QToolButton*>(QStringLiteral("storage-collection-delete")));
  // The question is a modal of its own, so its button is looked up through the page fixture and
  // not among the sheet's children.
  auto* yes = waitFor<QPushButton>(QStringLiteral("storage-confirm-yes"));
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(label("storage-confirm-message"),
            QStringLiteral("Delete \u201cLaunch campaign\u201d? Artifacts inside it will not be deleted."));
  click(yes);
  // Three things must have happened: the sheet has finished the deletion, a list load has been
  // counted since loads was noted, and that load is no longer running. Checking the loading flag
  // alone could succeed before the reload had begun.
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->busy() && listLoads > loads && !page->state().loading; }));
  EXPECT_FALSE(page->state().collectionFilter.has_value());
  EXPECT_TRUE(page->state().selectedIds.isEmpty());
  EXPECT_EQ(page->state().pageIndex, 0);
  EXPECT_FALSE(collection(QStringLiteral("demo-col-launch")).has_value());
  EXPECT_EQ(rowOf(sheet, "storage-collection-row", QStringLiteral("demo-col-launch")), nullptr);
  // A successful deletion leaves no message, unlike a creation; the vanished row is the feedback.
  EXPECT_FALSE(sheet->message().has_value());
  const test::StandInRequest* list = lastList();
  ASSERT_NE(list, nullptr);
  // An empty query value shows that the reload was asked for without the filter, and not merely
  // that the filter was dropped from the page's state.
  EXPECT_TRUE(list->queryValue(QStringLiteral("collectionId")).isEmpty());
  for (const StorageArtifact& a : page->state().artifacts) {
    EXPECT_FALSE(a.collectionIds.contains(QStringLiteral("demo-col-launch")));
  }
  closeModalOf(sheet);
}

TEST_F(StorageCollectionsTest, DeletingAnotherCollectionKeepsFilterAndADeclinedDeletionKeepsTheRow) {
  openPage();
  // No filter is set in this test, so this number must still hold after a confirmed deletion: the
  // list on show does not depend on the deleted collection.
  const int loads = listLoads;
  StorageManageCollectionsSheet* sheet = openManage();
  ASSERT_NE(sheet, nullptr);
  QWidget* row = rowOf(sheet, "storage-collection-row", QStringLiteral("demo-col-research"));
  ASSERT_NE(row, nullptr);
  click(row->findChild<QToolButton*>(QStringLiteral("storage-collection-delete")));
  // Declining ends the operation without a request and without a message, and the sheet must leave
  // its busy state all the same, or the deletions that follow could not be started.
  click(waitFor<QPushButton>(QStringLiteral("storage-confirm-cancel")));
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->busy(); }));
  EXPECT_NE(rowOf(sheet, "storage-collection-row", QStringLiteral("demo-col-research")), nullptr);
  EXPECT_FALSE(sheet->message().has_value());
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifact-collections/demo-col-research")), 0);
  // Confirmed: gone from sheet and page, no reload.
  click(rowOf(sheet, "storage-collection-row", QStringLiteral("demo-col-research"))
            ->findChild<QToolButton*>(QStringLiteral("storage-collection-delete")));
  click(waitFor<QPushButton>(QStringLiteral("storage-confirm-yes")));
  ASSERT_TRUE(test::waitUntil([&] { return !collection(QStringLiteral("demo-col-research")).has_value(); }));
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->busy(); }));
  EXPECT_EQ(listLoads, loads);
  // A failing deletion shows the sheet's failure line.
  server().injectFault("DELETE", QStringLiteral("/api/artifact-collections/{cid}"),
                       test::StandInFault::httpError(500, {{"error", "down"}}));
  // The fault is registered for the route pattern with {cid}, so it applies whichever collection
  // is deleted. The two earlier steps had to run before it was set.
  click(rowOf(sheet, "storage-collection-row", QStringLiteral("demo-col-brand"))
            ->findChild<QToolButton*>(QStringLiteral("storage-collection-delete")));
  click(waitFor<QPushButton>(QStringLiteral("storage-confirm-yes")));
  ASSERT_TRUE(test::waitUntil([&] { return sheet->message().has_value() && !sheet->busy(); }));
  EXPECT_EQ(*sheet->message(), QStringLiteral("The action failed. Please try again."));
  // After the refusal the page still has the collection, so it is not removed ahead of the
  // server's answer.
  EXPECT_TRUE(collection(QStringLiteral("demo-col-brand")).has_value());
  closeModalOf(sheet);
}

TEST_F(StorageCollectionsTest, AnOwnerScopedArtifactCannotJoinAnOrganisationCollection) {
  openPage();
  std::optional<StorageArtifact> target;
  // Takes an artifact that is not in the research collection yet, so that ticking is an addition.
  // The loop does not stop at a match, so the last one found is used.
  for (const StorageArtifact& a : managed(false)) {
    if (!a.collectionIds.contains(QStringLiteral("demo-col-research"))) target = a;
  }
  ASSERT_TRUE(target);
  // Noted before the change, because the checks below need it twice: for the page's count, which
  // rises by one, and for the sheet's, which does not move.
  const qint64 before = collection(QStringLiteral("demo-col-research"))->artifactCount;
  page->runAction(StorageArtifactAction::collections, *target);
  auto* sheet = waitFor<StorageArtifactCollectionsSheet>(QStringLiteral("storage-artifact-collections-sheet"));
  ASSERT_NE(sheet, nullptr);
  QWidget* brand = rowOf(sheet, "storage-artifact-collection-row", QStringLiteral("demo-col-brand"));
  QWidget* research = rowOf(sheet, "storage-artifact-collection-row", QStringLiteral("demo-col-research"));
  ASSERT_NE(brand, nullptr);
  ASSERT_NE(research, nullptr);
  // The box is disabled up front for the organisation's collection, while the research one stays
  // available for the same artifact.
  EXPECT_FALSE(brand->findChild<QCheckBox*>()->isEnabled());
  auto* check = research->findChild<QCheckBox*>();
  ASSERT_TRUE(check->isEnabled());
  EXPECT_FALSE(check->isChecked());
  click(check);
  // An empty runningId means that no change is under way. Together with the id being in the
  // sheet's set it marks the end of a successful request, not just its start.
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->runningId() && sheet->ids().contains(QStringLiteral("demo-col-research")); }));
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(countOf("PUT", QStringLiteral("/api/artifact-collections/demo-col-research/artifacts/") + target->id), 1);
  EXPECT_EQ(collection(QStringLiteral("demo-col-research"))->artifactCount, before + 1);
  // The id is appended to the artifact's list, so the order of the ids already there does not
  // change.
  EXPECT_TRUE(loaded(target->id)->collectionIds.endsWith(QStringLiteral("demo-col-research")));
  // The sheet's count stays as it was at opening.
  EXPECT_EQ(research->findChild<QLabel*>(QStringLiteral("storage-artifact-collection-count"))->text(),
            QStringLiteral("%1 items").arg(before));
  closeModalOf(sheet);
}

TEST_F(StorageCollectionsTest, UntickingAtZeroStaysZeroAndAFailureKeepsTheTick) {
  // A collection whose count reads 0 although it holds the artifact.
  test::StandInStoredCollection zero;
  zero.id = QStringLiteral("demo-col-zero");
  zero.name = QStringLiteral("Zero");
  zero.ownerAccountId = accountId;
  const QString artifactId = demoStorage().artifacts.front().id;
  // The stored collection really holds the artifact, which is what makes the artifact arrive with
  // this id among its collections. The replaced list route below reports a count of 0 for it, so
  // the two sources disagree on purpose.
  zero.artifactIds.append(artifactId);
  demoStorage().collections.push_back(zero);
  // Has to be replaced before the page opens, since the page reads its collections while opening.
  server().route("GET", QStringLiteral("/api/artifact-collections"), [](const test::StandInRequest&) {
    return test::StandInReply::json(
        {{"collections",
          StandInJson::array({{{"id", "demo-col-zero"}, {"name", "Zero"}, {"ownerType", "user"}, {"artifactCount", 0},
                               {"canManage", true}}})}});
  });
  openPage();
  std::optional<StorageArtifact> target = loaded(artifactId);
  ASSERT_TRUE(target);
  ASSERT_TRUE(target->collectionIds.contains(QStringLiteral("demo-col-zero")));
  page->runAction(StorageArtifactAction::collections, *target);
  auto* sheet = waitFor<StorageArtifactCollectionsSheet>(QStringLiteral("storage-artifact-collections-sheet"));
  ASSERT_NE(sheet, nullptr);
  auto* check = rowOf(sheet, "storage-artifact-collection-row", QStringLiteral("demo-col-zero"))->findChild<QCheckBox*>();
  ASSERT_TRUE(check->isChecked());
  // A refused change: the page tells it and the tick stays.
  server().injectFault("DELETE", QStringLiteral("/api/artifact-collections/{cid}/artifacts/{id}"),
                       test::StandInFault::httpError(500, {{"error", "down"}}, 1));
  // The fault is limited to one use by its last argument. This click meets it, and the same click
  // further down goes through.
  click(check);
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == QStringLiteral("The action failed. Please try again."); }));
  // The toast can appear before the sheet has finished with the row, so the end of the change is
  // awaited separately before the box is read.
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->runningId(); }));
  EXPECT_TRUE(check->isChecked());
  EXPECT_TRUE(loaded(artifactId)->collectionIds.contains(QStringLiteral("demo-col-zero")));
  click(check);
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->runningId() && !sheet->ids().contains(QStringLiteral("demo-col-zero")); }));
  EXPECT_FALSE(check->isChecked());
  // Taking one away from 0 would give -1; the count is held at 0 instead.
  EXPECT_EQ(collection(QStringLiteral("demo-col-zero"))->artifactCount, 0);
  EXPECT_FALSE(loaded(artifactId)->collectionIds.contains(QStringLiteral("demo-col-zero")));
  closeModalOf(sheet);
}

TEST_F(StorageCollectionsTest, NothingManageableOpensTheManageSheet) {
  auto& all = demoStorage().collections;
  // Removes the personal collections from the store and leaves the organisation's, so the page
  // still has collections to load but a plain member can manage none of them.
  all.erase(std::remove_if(all.begin(), all.end(), [](const test::StandInStoredCollection& c) { return c.ownerType == "user"; }),
            all.end());
  setRole(QStringLiteral("member"));
  openPage();
  ASSERT_FALSE(page->state().canManageCollections());
  const QList<StorageArtifact> artifacts = page->state().artifacts;
  ASSERT_FALSE(artifacts.isEmpty());
  // The menu leaves the action out in this state. It is therefore run directly below, to show that
  // it then leads to the manage sheet and not to an empty list of boxes.
  for (const storage_page::MenuEntry& e : page->menuEntriesFor(artifacts.first())) EXPECT_NE(e.action, StorageArtifactAction::collections);
  page->runAction(StorageArtifactAction::collections, artifacts.first());
  auto* sheet = waitFor<StorageManageCollectionsSheet>(QStringLiteral("storage-manage-collections-sheet"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(find<QWidget>(QStringLiteral("storage-artifact-collections-sheet")), nullptr);
  // Only the organisation's collections, none deletable.
  EXPECT_TRUE(sheet->findChildren<QToolButton*>(QStringLiteral("storage-collection-delete")).isEmpty());
  closeModalOf(sheet);
  // The action ends when the sheet is closed, and it must be reported once, even though another
  // sheet than the usual one was opened.
  ASSERT_TRUE(test::waitUntil([&] { return actions == 1; }));
}

TEST_F(StorageCollectionsTest, BulkIntoAnOrganisationCollectionWithAPrivateArtifactSendsNothing) {
  openPage();
  const QList<StorageArtifact> privateOnes = managed(false);
  ASSERT_GE(privateOnes.size(), 1);
  page->setLayoutMode(StorageLayout::list);
  page->toggleArtifactSelection(privateOnes.first(), true);
  // Adds the organisation-wide artifacts to the private one, so the selection is mixed. A single
  // unsuitable artifact has to stop the whole operation, not just its own request.
  for (const StorageArtifact& a : managed(true)) page->toggleArtifactSelection(a, true);
  auto* bulk = waitFor<QPushButton>(QStringLiteral("storage-bulk-collections"));
  ASSERT_NE(bulk, nullptr);
  EXPECT_EQ(bulk->text(), QStringLiteral("Set collections"));
  click(bulk);
  ASSERT_NE(waitFor(QStringLiteral("storage-bulk-collections-sheet")), nullptr);
  QWidget* sheet = find(QStringLiteral("storage-bulk-collections-sheet"));
  click(rowOf(sheet, "storage-bulk-collection-row", QStringLiteral("demo-col-brand")));
  ASSERT_TRUE(test::waitUntil([&] { return toastText() == QStringLiteral("The action failed. Please try again."); }));
  // Looks through all recorded requests, so an addition sent for one of the suitable artifacts
  // would be noticed as well.
  for (const test::StandInRequest& r : server().requests()) EXPECT_NE(r.method, "PUT");
  EXPECT_FALSE(page->state().bulkRunning);
}

TEST_F(StorageCollectionsTest, BulkAddSendsOnlyForArtifactsNotYetInItAndCountsAllDone) {
  openPage();
  std::optional<StorageArtifact> inside;
  std::optional<StorageArtifact> outside;
  // Picks the first manageable artifact inside the launch collection and the first one outside it.
  // Artifacts the user cannot manage are passed over, as they would not suit a bulk change.
  for (const StorageArtifact& a : page->state().artifacts) {
    if (!a.permissions.manage) continue;
    if (a.collectionIds.contains(QStringLiteral("demo-col-launch"))) {
      if (!inside) inside = a;
    } else if (!outside) {
      outside = a;
    }
  }
  ASSERT_TRUE(inside && outside);
  page->setLayoutMode(StorageLayout::list);
  page->toggleArtifactSelection(*inside, true);
  page->toggleArtifactSelection(*outside, true);
  int collectionLoads = 0;
  // Connected after the page has loaded, so the first signal counted is the reload that follows
  // the bulk change. Waiting for it also means that the counts checked below are the refreshed
  // ones.
  QObject::connect(page, &StoragePage::collectionsLoadFinished, page, [&] { ++collectionLoads; });
  click(waitFor<QPushButton>(QStringLiteral("storage-bulk-collections")));
  ASSERT_NE(waitFor(QStringLiteral("storage-bulk-collections-sheet")), nullptr);
  click(rowOf(find(QStringLiteral("storage-bulk-collections-sheet")), "storage-bulk-collection-row",
              QStringLiteral("demo-col-launch")));
  ASSERT_TRUE(test::waitUntil([&] { return collectionLoads == 1; }));
  // Both artifacts count as completed although one needed no request: the one already inside is
  // taken as done, and the single PUT is for the other.
  EXPECT_EQ(toastText(), QStringLiteral("2 completed, 0 failed."));
  int puts = 0;
  for (const test::StandInRequest& r : server().requests()) puts += r.method == "PUT" ? 1 : 0;
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(countOf("PUT", QStringLiteral("/api/artifact-collections/demo-col-launch/artifacts/") + outside->id), 1);
  EXPECT_TRUE(loaded(outside->id)->collectionIds.contains(QStringLiteral("demo-col-launch")));
  // This total rests on the number of artifacts the demo data puts in the collection plus the one
  // added here, so it must follow any change to that data.
  EXPECT_EQ(collection(QStringLiteral("demo-col-launch"))->artifactCount, 7);
  EXPECT_TRUE(page->state().selectedIds.isEmpty());
}

}  // namespace
}  // namespace vorlix
