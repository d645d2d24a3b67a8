// The script pane's "AI material import" as a person presses it: pending edits are saved first,
// then the materials import page is the current route.
#include "app/features/studio/tovaro/tovaro_import_page.h"
#include "app/features/studio/tovaro/tovaro_scoped_authoring.h"
#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

using TovaroImportEntryTest = TovaroScriptScreenTest;

TovaroImportPage* importPageOf(Navigator* navigator) {
  Route* route = navigator->currentRoute();
  auto* scoped = route ? qobject_cast<TovaroScopedAuthoring*>(route->entry()) : nullptr;
  return scoped ? qobject_cast<TovaroImportPage*>(scoped->page()) : nullptr;
}

TEST_F(TovaroImportEntryTest, SavesTheDraftThenPushesTheImportPage) {
  const struct {
    const char* name;
    QString typed;  // typed into the script first; empty: the draft stays clean
    int saves;
  } rows[] = {{"clean draft", QString(), 0}, {"dirty draft", QStringLiteral(" Rain."), 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TovaroProject loaded = simpleProject();
    showPage(loaded);
    if (!row.typed.isEmpty()) {
      typeAtEnd(scriptField(), row.typed);
      ASSERT_TRUE(state().documentDirty());
    }
    server().clearRequests();
    click(QStringLiteral("tovaro-import-materials"));
    drive::waitUntil([&] { return importPageOf(navigator) != nullptr; }, QStringLiteral("the import page is pushed"));
    EXPECT_EQ(server().countOf("PUT", web(loaded.id)), row.saves);
    EXPECT_FALSE(state().documentDirty());
    if (row.saves) EXPECT_EQ(serverProject(loaded.id).document["script"], "Night falls. Rain.");
    EXPECT_EQ(navigator->routes().size(), 3);
    // Back on the workspace, the button opens the page again.
    navigator->pop();
    drive::waitUntil([&] { return navigator->currentRoute()->entry() == page; }, QStringLiteral("back on the page"));
    click(QStringLiteral("tovaro-import-materials"));
    drive::waitUntil([&] { return importPageOf(navigator) != nullptr; }, QStringLiteral("pushed again"));
    TearDown();
  }
}

}  // namespace
}  // namespace vorlix::test
