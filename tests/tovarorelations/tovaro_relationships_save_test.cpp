// Back from the relationships page with its list applied: Ctrl+S saves the workspace at once,
// without a click into the page first.
#include <QLineEdit>

#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_relationships.h"
#include "tests/tovaroproduction/tovaro_page_fixture.h"

namespace vorlix::test {
namespace {

using TovaroRelationshipsSaveTest = TovaroPageTest;

TEST_F(TovaroRelationshipsSaveTest, CtrlSAfterApplyingSavesOnce) {
  StandInJson doc = document();
  doc["characters"] = StandInJson::array({{{"id", "lin"}, {"name", "Lin"}, {"description", "A courier"}},
                                          {{"id", "wen"}, {"name", "Wen"}, {"description", "Her teacher"}}});
  const TovaroProject loaded = addProject(doc);
  showPage(loaded);
  TovaroWorkspacePageState& s = page->state();
  click(QStringLiteral("tovaro-nav-stage-0"));
  click(QStringLiteral("tovaro-relationships"));
  auto* relationships = waitFor<TovaroRelationshipsPage>(QStringLiteral("tovaro-relationships-page"));
  ASSERT_NE(relationships, nullptr);
  choose(QStringLiteral("tovaro-relationship-from"), QStringLiteral("lin"));
  choose(QStringLiteral("tovaro-relationship-to"), QStringLiteral("wen"));
  drive::replaceText(relationships->labelField(), QStringLiteral("mentor"));
  ASSERT_TRUE(waitUntil([&] { return relationships->canSave(); }));
  click(QStringLiteral("tovaro-relationship-save"));
  click(QStringLiteral("tovaro-relationships-apply"));
  drive::waitUntil([&] { return navigator->currentRoute()->entry() == page; }, QStringLiteral("back on the workspace"));
  ASSERT_TRUE(s.documentDirty());
  ASSERT_TRUE(waitFor<QToolButton>(QStringLiteral("tovaro-save"))->isEnabled());

  server().clearRequests();
  drive::keys(QStringLiteral("Ctrl+S"));
  drive::waitUntil([&] { return server().countOf("PUT", web(loaded.id)) == 1 && !s.busy; },
                   QStringLiteral("Ctrl+S saves"));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
  EXPECT_FALSE(s.documentDirty());
  EXPECT_EQ(tovaro::field(tovaro::field(serverProject(loaded.id).document, "webDetails"), "relationships").size(), 1u);
  drive::keys(QStringLiteral("Ctrl+S"));
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 1) << "nothing more to save";
}

}  // namespace
}  // namespace vorlix::test
