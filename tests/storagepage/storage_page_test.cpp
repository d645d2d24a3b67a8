// The storage page as a person uses it, against the stand-in platform's demo storage.
#include <QAbstractButton>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/auth/auth_session_controller.h"
#include "app/features/storage/storage_page_labels.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "tests/storagepage/storage_page_fixture.h"
#include "tests/support/screen_lint.h"

namespace vorlix {
namespace {

using test::StandInFault;
namespace drive = test::drive;

class StoragePageTest : public test::StoragePageFixture {};

QString listPath() { return QStringLiteral("/api/artifacts"); }

TEST_F(StoragePageTest, SignedOutAsksToLogIn) {
  test::await(auth->signOut());
  open();
  EXPECT_EQ(label("storage-login-title"), QStringLiteral("Login required"));
  EXPECT_EQ(label("storage-login-message"), QStringLiteral("Login to view and manage storage for the current organization."));
  click(find(QStringLiteral("storage-login")));
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(listRequests(), 0);
}

TEST_F(StoragePageTest, ShowsTheDemoStorageWithUsage) {
  openSettled();
  EXPECT_FALSE(page->visibleArtifacts().isEmpty());
  EXPECT_TRUE(test::waitUntil([&] { return usageLoads >= 1; }));
  EXPECT_EQ(label("storage-usage-percentage"), QStringLiteral("34%"));
  EXPECT_TRUE(label("storage-usage-text").endsWith(QStringLiteral(" used of 10 GB"))) << label("storage-usage-text").toStdString();
  EXPECT_EQ(label("storage-usage-plan"), QStringLiteral("Pro"));
  EXPECT_EQ(label("storage-page-summary"),
            QStringLiteral("Page 1 · %1 items on this page").arg(page->visibleArtifacts().size()));
  // Every control key of the page.
  for (StorageView view : storageViews()) EXPECT_NE(find(QStringLiteral("storage-view-") + wireValue(view)), nullptr);
  for (const char* key : {"storage-search", "storage-collection-all", "storage-sort", "storage-sort-direction",
                          "storage-page-size", "storage-layout", "storage-usage", "storage-usage-percentage",
                          "storage-previous-page", "storage-next-page"}) {
    EXPECT_NE(find(QString::fromLatin1(key)), nullptr) << key;
  }
  // Every artifact is reachable by its key in each layout.
  for (StorageLayout layout : storageLayouts()) {
    click(find<QToolButton>(QStringLiteral("storage-layout-") + QString::number(int(layout))));
    ASSERT_EQ(page->state().layout, layout);
    QCoreApplication::processEvents();
    for (const StorageArtifact& a : page->visibleArtifacts()) {
      EXPECT_FALSE(page->artifactRect(StoragePageKeys::artifact(a.id)).isEmpty()) << a.id.toStdString();
    }
  }
}

TEST_F(StoragePageTest, ThreeQuickEditsSendOneSearch) {
  StoragePageOptions options;
  options.searchDebounce = std::chrono::milliseconds(120);
  openSettled(options);
  server().clearRequests();
  auto* search = find<QLineEdit>(QStringLiteral("storage-search"));
  typeInto(search, QStringLiteral("pos"));
  EXPECT_EQ(listRequests(), 0);
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(listRequests(), 1);
  EXPECT_EQ(lastList()->queryValue(QStringLiteral("q")), QStringLiteral("pos"));
}

TEST_F(StoragePageTest, EnterLoadsAtOnceAndTheDebounceOnceMore) {
  StoragePageOptions options;
  options.searchDebounce = std::chrono::milliseconds(400);
  openSettled(options);
  server().clearRequests();
  auto* search = find<QLineEdit>(QStringLiteral("storage-search"));
  typeInto(search, QStringLiteral("demo"));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return listRequests() == 1; }));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(listRequests(), 2);
  for (const test::StandInRequest& r : server().requestsTo("GET", listPath())) {
    EXPECT_EQ(r.queryValue(QStringLiteral("q")), QStringLiteral("demo"));
  }
  // The clear button empties the field and loads at once.
  click(find(QStringLiteral("storage-search-clear")));
  EXPECT_TRUE(search->text().isEmpty());
  ASSERT_TRUE(settled(4));
  EXPECT_FALSE(lastList()->hasQuery(QStringLiteral("q")));
}

TEST_F(StoragePageTest, CursorPagingBackTwiceThenForward) {
  openSettled();
  const std::optional<QString> first = page->state().nextCursor;
  ASSERT_TRUE(first.has_value());
  auto* next = find<QPushButton>(QStringLiteral("storage-next-page"));
  click(next);
  // Next while the load runs does nothing. The pager is off screen then, so its handler is
  // called as a late press would reach it.
  page->goToNextPage();
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(page->state().pageIndex, 1);
  ASSERT_TRUE(page->state().nextCursor.has_value());
  click(next);
  ASSERT_TRUE(settled(3));
  ASSERT_EQ(page->state().cursorStack.size(), 3);
  auto* previous = find<QPushButton>(QStringLiteral("storage-previous-page"));
  click(previous);
  ASSERT_TRUE(settled(4));
  click(previous);
  ASSERT_TRUE(settled(5));
  EXPECT_FALSE(previous->isEnabled());
  click(next);
  ASSERT_TRUE(settled(6));
  EXPECT_EQ(page->state().cursorStack, (QList<std::optional<QString>>{std::nullopt, first}));
  EXPECT_EQ(label("storage-page-label"), QStringLiteral("Page 2"));
  EXPECT_EQ(lastList()->queryValue(QStringLiteral("cursor")), *first);
}

TEST_F(StoragePageTest, SelectionIsEmptyOnceTheNextPageLoads) {
  openSettled();
  click(find<QToolButton>(QStringLiteral("storage-layout-2")));
  QCoreApplication::processEvents();
  int selected = 0;
  for (const StorageArtifact& a : page->visibleArtifacts()) {
    if (!a.permissions.manage || selected == 2) continue;
    const QRect box = page->artifactRect(StoragePageKeys::artifact(a.id));
    ASSERT_FALSE(box.isEmpty());
    QWidget* surface = page->artifactSurface();
    const QPoint at = surface->mapFrom(page, QPoint(box.left() + 18, box.center().y()));
    drive::click(surface, at);
    ++selected;
  }
  EXPECT_EQ(page->state().selectedIds.size(), 2);
  click(find<QPushButton>(QStringLiteral("storage-next-page")));
  ASSERT_TRUE(settled(2));
  EXPECT_TRUE(page->state().selectedIds.isEmpty());
  // Leaving the list layout clears a selection too.
  page->toggleArtifactSelection(page->state().artifacts.first(), true);
  click(find<QToolButton>(QStringLiteral("storage-layout-1")));
  EXPECT_TRUE(page->state().selectedIds.isEmpty());
}

TEST_F(StoragePageTest, AnAnswerOfAnOlderLoadChangesNothing) {
  openSettled();
  // The first of the next two loads answers quickly, the second slowly.
  server().injectFault("GET", listPath(), StandInFault::delay(900, 1));
  server().injectFault("GET", listPath(), StandInFault::delay(150, 1));
  page->setSortField(StorageSortField::name);
  page->setSortField(StorageSortField::size);
  ASSERT_TRUE(test::waitUntil([&] { return listLoads >= 2; }));
  EXPECT_TRUE(page->state().loading);
  EXPECT_TRUE(page->state().artifacts.isEmpty());
  ASSERT_TRUE(settled(3));
  EXPECT_FALSE(page->state().artifacts.isEmpty());
  EXPECT_EQ(lastList()->queryValue(QStringLiteral("sort")), QStringLiteral("size"));
}

TEST_F(StoragePageTest, AListAnswerAfterAnOrganisationSwitchIsDropped) {
  test::StandInOrganization& team = platform.state().addOrganization(QStringLiteral("Team"), QStringLiteral("team"));
  platform.state().addMembership(accountId, team.id, QStringLiteral("owner"));
  test::await(auth->loadProfile());
  openSettled();
  server().injectFault("GET", listPath(), StandInFault::delay(800, 1));
  page->setSortField(StorageSortField::name);
  ASSERT_TRUE(test::waitUntil([&] { return listRequests() >= 1 && page->state().loading; }));
  test::await(auth->switchOrg(team.id));
  ASSERT_TRUE(test::waitUntil([&] { return listLoads >= 3 && !page->state().loading; }));
  EXPECT_TRUE(page->state().artifacts.isEmpty());
  EXPECT_EQ(page->state().scopeOrgId, std::optional<QString>(team.id));
}

TEST_F(StoragePageTest, ASignedOutUsersUsageIsNotShownToTheNextUser) {
  test::StandInAccount& mate = platform.state().addAccount(QStringLiteral("mate@vorlix.local"), QStringLiteral("mate-password-1"));
  platform.state().addMembership(mate.id, orgId, QStringLiteral("member"));
  demoStorage().reportedUsedBytes = qint64(1) << 30;
  server().injectFault("GET", QStringLiteral("/api/artifacts/storage-usage"), StandInFault::delay(1500, 1));
  open();
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", QStringLiteral("/api/artifacts/storage-usage")) == 1; }));
  // The late answer says 1 GiB; what the next user is told is 2 GiB.
  demoStorage().reportedUsedBytes = qint64(2) << 30;
  test::await(auth->signOut());
  test::await(auth->signInWithPassword(std::nullopt, QStringLiteral("mate@vorlix.local"), QStringLiteral("mate-password-1")));
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgId));
  ASSERT_TRUE(test::waitUntil([&] { return usageLoads >= 2 && !page->state().usageLoading; }, 8000)) << usageLoads;
  ASSERT_TRUE(page->state().usage.has_value());
  EXPECT_EQ(page->state().usage->usedBytes, qint64(2) << 30);
}

TEST_F(StoragePageTest, EmptyTrashHasNoHint) {
  openSettled();
  std::erase_if(demoStorage().artifacts, [](const test::StandInStoredArtifact& a) { return a.lifecycleState == "deleted"; });
  click(find(QStringLiteral("storage-view-deleted")));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(label("storage-empty-title"), QStringLiteral("Trash is empty"));
  EXPECT_EQ(find(QStringLiteral("storage-empty-hint")), nullptr);
  click(find(QStringLiteral("storage-view-all")));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(find(QStringLiteral("storage-empty")), nullptr);
}

TEST_F(StoragePageTest, LoadingWithVisibleArtifactsKeepsTheSections) {
  openSettled();
  server().injectFault("GET", listPath(), StandInFault::delay(600, 1));
  page->retry();
  ASSERT_TRUE(page->state().loading);
  EXPECT_NE(find(QStringLiteral("storage-usage")), nullptr);
  EXPECT_NE(find(QStringLiteral("storage-artifacts")), nullptr);
  EXPECT_EQ(find(QStringLiteral("storage-loading")), nullptr);
  ASSERT_TRUE(settled(2));
  // A sort change empties the list first: only the progress indicator shows.
  server().injectFault("GET", listPath(), StandInFault::delay(600, 1));
  page->setSortField(StorageSortField::type);
  EXPECT_NE(find(QStringLiteral("storage-loading")), nullptr);
  EXPECT_EQ(find(QStringLiteral("storage-usage")), nullptr);
  ASSERT_TRUE(settled(3));
}

TEST_F(StoragePageTest, AFailedListShowsTheErrorWithRetry) {
  openSettled();
  server().injectFault("GET", listPath(), StandInFault::httpError(500, test::StandInJson{{"error", "artifact_list_failed"}}, 1));
  page->setPageSize(48);
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(label("storage-error-message"), QStringLiteral("The action failed. Please try again."));
  click(find(QStringLiteral("storage-retry")));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(find(QStringLiteral("storage-error")), nullptr);
  EXPECT_EQ(lastList()->queryValue(QStringLiteral("limit")), QStringLiteral("48"));
}

TEST_F(StoragePageTest, AnUnloadableHiddenListIsAnErrorNotAnEmptyPage) {
  withReports(true);
  openSettled();
  EXPECT_EQ(label("storage-error-message"), QStringLiteral("The action failed. Please try again."));
  EXPECT_NE(find(QStringLiteral("storage-retry")), nullptr);
  EXPECT_EQ(find(QStringLiteral("storage-empty")), nullptr);
  EXPECT_TRUE(page->visibleArtifacts().isEmpty());
}

TEST_F(StoragePageTest, ReportedArtifactsAreHiddenAndTheMenuOffersReporting) {
  withReports(false);
  openSettled();
  ASSERT_FALSE(page->visibleArtifacts().isEmpty());
  const StorageArtifact first = page->visibleArtifacts().first();
  const QList<storage_page::MenuEntry> entries = page->menuEntriesFor(first);
  ASSERT_FALSE(entries.isEmpty());
  EXPECT_EQ(entries.first().label, QStringLiteral("Report AI content"));
  // The menu opens from the item's menu button.
  const QRect menu = page->artifactMenuRect(StoragePageKeys::artifact(first.id));
  ASSERT_FALSE(menu.isEmpty());
  QWidget* surface = page->artifactSurface();
  drive::click(surface, surface->mapFrom(page, menu.center()));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("storage-artifact-menu")) != nullptr; }));
  // Hiding the artifact's content key takes it off the page.
  test::await(reported->hide(storage_page::storageReportTarget(first).visibilityKeys()));
  ASSERT_TRUE(test::waitUntil([&] {
    for (const StorageArtifact& a : page->visibleArtifacts()) {
      if (a.id == first.id) return false;
    }
    return true;
  }));
}

TEST_F(StoragePageTest, F5ReloadsEverything) {
  openSettled();
  ASSERT_TRUE(test::waitUntil([&] { return usageLoads >= 1; }));
  server().clearRequests();
  drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return listLoads >= 2 && usageLoads >= 2; }));
  EXPECT_EQ(listRequests(), 1);
  EXPECT_EQ(countOf("GET", QStringLiteral("/api/artifact-collections")), 1);
}

TEST_F(StoragePageTest, ChineseTexts) {
  open({}, chineseStrings);
  ASSERT_TRUE(settled(1));
  EXPECT_EQ(label("storage-description"), QStringLiteral("统一管理生成产物、上传文件、代码、媒体和共享内容。"));
}

// What a segment or the bar's Upload draws: the colour behind it, its strongest ink, and the
// strongest ink of its glyph (drawn at the left, inside the button's padding, before its text).
struct Drawn {
  QColor behind;
  double inkContrast = 1.0;
  double glyphContrast = 1.0;
};
Drawn drawnOn(QToolButton* w) {
  drive::comeToRest(w);
  const QImage image = w->window()->grab(QRect(w->mapTo(w->window(), QPoint()), w->size())).toImage();
  Drawn d;
  // Above the label, inside the rounded outline.
  d.behind = image.pixelColor(image.width() / 2, 3);
  const int glyphEnd = themeOf(w).components.iconButton.paddingHorizontal + w->iconSize().width() - 1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const double contrast = test::contrastRatio(image.pixelColor(x, y), d.behind);
      d.inkContrast = std::max(d.inkContrast, contrast);
      // The glyph's square, clear of the rounded corners (where the page behind shows).
      const int top = (image.height() - w->iconSize().height()) / 2;
      if (x >= 4 && x < glyphEnd && y >= top && y < top + w->iconSize().height()) d.glyphContrast = std::max(d.glyphContrast, contrast);
    }
  }
  return d;
}

// Upload is the bar's icon button, named and drawn as working; of the layout segments the
// chosen one is marked and the others read as working too, in both themes.
TEST_F(StoragePageTest, UploadSitsInTheBarAndTheChosenLayoutIsMarked) {
  openSettled();
  auto* upload = find<QToolButton>(QStringLiteral("storage-upload"));
  ASSERT_NE(upload, nullptr);
  bool inBar = false;
  for (QWidget* p = upload->parentWidget(); p; p = p->parentWidget()) inBar = inBar || qobject_cast<AppBar*>(p);
  EXPECT_TRUE(inBar);
  EXPECT_EQ(upload->toolTip(), QStringLiteral("Upload"));
  EXPECT_EQ(upload->accessibleName(), QStringLiteral("Upload"));
  EXPECT_TRUE(upload->text().isEmpty() || upload->toolButtonStyle() == Qt::ToolButtonIconOnly);
  const auto segment = [&](StorageLayout layout) {
    return find<QToolButton>(QStringLiteral("storage-layout-") + QString::number(int(layout)));
  };
  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
    theme->setBrightness(brightness);
    ASSERT_TRUE(upload->isEnabled());
    // Working controls' ink stands out as a working icon's does (disabled ink is faded to 38 %).
    EXPECT_GE(drawnOn(upload).glyphContrast, 3.0);
    for (StorageLayout chosen : {StorageLayout::grid, StorageLayout::block}) {
      click(segment(chosen));
      ASSERT_EQ(page->state().layout, chosen);
      const Drawn marked = drawnOn(segment(chosen));
      EXPECT_TRUE(segment(chosen)->isChecked());
      EXPECT_GE(marked.inkContrast, 4.5);
      EXPECT_GE(marked.glyphContrast, 3.0) << "the chosen segment's glyph fades into its mark";
      for (StorageLayout other : storageLayouts()) {
        if (other == chosen) continue;
        SCOPED_TRACE(storage_page::layoutLabel(englishStrings, other).toStdString());
        const Drawn plain = drawnOn(segment(other));
        EXPECT_TRUE(segment(other)->isEnabled());
        EXPECT_GE(plain.inkContrast, 4.5);
        EXPECT_GE(plain.glyphContrast, 3.0);
        EXPECT_GE(test::contrastRatio(marked.behind, plain.behind), 1.5) << "the chosen segment is not marked";
      }
    }
  }
}

}  // namespace
}  // namespace vorlix
