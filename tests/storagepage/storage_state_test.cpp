// The storage page's rules that change its state without a request.
#include <gtest/gtest.h>

#include "app/features/storage/storage_page_state.h"

namespace vorlix {
namespace {

StorageArtifact artifact(const QString& id, const QString& title = QStringLiteral("Poster")) {
  StorageArtifact a;
  a.id = id;
  a.title = title;
  a.permissions.manage = true;
  return a;
}

TEST(StoragePageState, ReplacingAnArtifactReFiltersItLocally) {
  struct Case {
    const char* name;
    StorageView view;
    QString search;
    std::function<void(StorageArtifact&)> change;
    bool stays;
  };
  const QList<Case> cases{
      {"archived in all", StorageView::all, {}, [](StorageArtifact& a) { a.lifecycleState = "archived"; }, false},
      {"active in archived", StorageView::archived, {}, [](StorageArtifact& a) { a.lifecycleState = "active"; }, false},
      {"unfavourited in favorites", StorageView::favorites, {}, [](StorageArtifact& a) { a.userState.favorited = false; },
       false},
      {"renamed outside the search", StorageView::all, "poster", [](StorageArtifact& a) { a.title = "Banner"; }, false},
      {"renamed but tagged", StorageView::all, "poster",
       [](StorageArtifact& a) {
         a.title = "Banner";
         a.tags = {"Big-POSTER"};
       },
       true},
      {"renamed in all", StorageView::all, {}, [](StorageArtifact& a) { a.title = "Zed"; }, true},
  };
  for (const Case& c : cases) {
    StoragePageState state;
    state.view = c.view;
    state.searchText = c.search;
    StorageArtifact first = artifact("a"), changed = artifact("b"), last = artifact("c");
    for (StorageArtifact* a : {&first, &changed, &last}) {
      if (c.view == StorageView::archived) a->lifecycleState = "archived";
      if (c.view == StorageView::favorites) a->userState.favorited = true;
    }
    state.artifacts = {first, changed, last};
    c.change(changed);
    state.replaceArtifactInList(changed);
    QStringList ids;
    for (const StorageArtifact& a : state.artifacts) ids.append(a.id);
    EXPECT_EQ(ids, c.stays ? QStringList({"a", "b", "c"}) : QStringList({"a", "c"})) << c.name;
    if (c.stays) EXPECT_EQ(state.artifacts[1].title, changed.title) << c.name;
  }
  // An artifact that is not in the list is not added.
  StoragePageState state;
  state.replaceArtifactInList(artifact("new"));
  EXPECT_TRUE(state.artifacts.isEmpty());
}

TEST(StoragePageState, ViewRules) {
  StorageArtifact a = artifact("a");
  StoragePageState state;
  state.view = StorageView::organization;
  a.permissions.source = "resource";
  EXPECT_TRUE(state.artifactMatchesCurrentFilters(a));
  state.view = StorageView::shared;
  EXPECT_FALSE(state.artifactMatchesCurrentFilters(a));
  state.view = StorageView::workspace;
  a.source = StorageArtifactSource{};
  a.source->category = "other";
  EXPECT_FALSE(state.artifactMatchesCurrentFilters(a));
  a.source->category = "chat";
  EXPECT_TRUE(state.artifactMatchesCurrentFilters(a));
  state.collectionFilter = "c1";
  EXPECT_FALSE(state.artifactMatchesCurrentFilters(a));
  a.collectionIds = {"c1"};
  EXPECT_TRUE(state.artifactMatchesCurrentFilters(a));
}

TEST(StoragePageState, CursorPaging) {
  StoragePageState state;
  state.nextCursor = "c1";
  ASSERT_TRUE(state.goToNextPage());
  state.nextCursor = "c2";
  ASSERT_TRUE(state.goToNextPage());
  EXPECT_EQ(state.cursorStack, (QList<std::optional<QString>>{std::nullopt, "c1", "c2"}));
  EXPECT_FALSE(state.goToNextPage());  // no cursor known yet
  ASSERT_TRUE(state.goToPreviousPage());
  ASSERT_TRUE(state.goToPreviousPage());
  EXPECT_FALSE(state.goToPreviousPage());
  state.nextCursor = "n";
  state.loading = true;
  EXPECT_FALSE(state.goToNextPage());
  state.loading = false;
  ASSERT_TRUE(state.goToNextPage());
  EXPECT_EQ(state.cursorStack, (QList<std::optional<QString>>{std::nullopt, "n"}));
  EXPECT_EQ(state.currentCursor(), std::optional<QString>("n"));
}

TEST(StoragePageState, Selection) {
  StoragePageState state;
  StorageArtifact mine = artifact("a"), other = artifact("b");
  other.permissions.manage = false;
  state.artifacts = {mine, other};
  state.toggleArtifactSelection(other, true);
  EXPECT_TRUE(state.selectedIds.isEmpty());
  state.togglePageSelection(true);
  EXPECT_EQ(state.selectedIds, QSet<QString>{"a"});
  state.bulkRunning = true;
  state.toggleArtifactSelection(mine, false);
  state.togglePageSelection(false);
  EXPECT_EQ(state.selectedIds, QSet<QString>{"a"});
  state.bulkRunning = false;
  state.artifacts = {other};
  state.keepSelectionOnPage();
  EXPECT_TRUE(state.selectedIds.isEmpty());
}

}  // namespace
}  // namespace vorlix
