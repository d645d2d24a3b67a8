// "Recent images": six tiles a page over the loaded gallery, the pager only when there is more
// than one page, and the filters' effect on the page shown.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/features/image/image_tiles.h"
#include "tests/imagestudio/image_page_fixture.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;

class ImageHistoryTest : public test::ImageStudioPageTest {
 protected:
  // Keeps the newest `n` of the seeded gallery (all 30 when n is 0) and opens the history.
  void openHistory(int n) {
    if (n > 0) media().gallery(orgId).resize(n);
    open();
    viewAll();
    ASSERT_TRUE(waitUntil([&] { return !page->state().galleryArtifacts.isEmpty() && tiles() > 0; }));
    pumpEvents(10);
  }

  int tiles() {
    pumpEvents(10);
    QWidget* items = find("image-creation-gallery-items");
    return items ? int(items->findChildren<ImageArtifactTile*>().size()) : 0;
  }

  QPushButton* pagerButton(const char* key) { return find<QPushButton>(QString::fromLatin1(key)); }
};

TEST_F(ImageHistoryTest, SevenImagesMakeTwoPages) {
  openHistory(7);
  ASSERT_TRUE(waitUntil([&] { return tiles() == 6; }));
  QPushButton* next = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (next = pagerButton("image-creation-history-next")) != nullptr; }));
  EXPECT_TRUE(next->isEnabled());
  EXPECT_FALSE(pagerButton("image-creation-history-previous")->isEnabled());
  test::drive::click(next);
  ASSERT_TRUE(waitUntil([&] { return page->state().galleryPage == 1 && tiles() == 1; }));
  EXPECT_FALSE(pagerButton("image-creation-history-next")->isEnabled());
  EXPECT_TRUE(pagerButton("image-creation-history-previous")->isEnabled());

  // A layout change keeps the page; a source change returns to the first.
  test::drive::click(find<QPushButton>(QStringLiteral("image-creation-gallery-layout-list")));
  pumpEvents(10);
  EXPECT_EQ(page->state().galleryPage, 1);
  EXPECT_TRUE(waitUntil([&] { return tiles() == 1; }));
  test::drive::click(find<QPushButton>(QStringLiteral("image-creation-gallery-source-generated")));
  ASSERT_TRUE(waitUntil([&] { return page->state().galleryPage == 0 && tiles() == 5; }));
}

TEST_F(ImageHistoryTest, SixImagesNeedNoPager) {
  openHistory(6);
  ASSERT_TRUE(waitUntil([&] { return tiles() == 6; }));
  EXPECT_EQ(pagerButton("image-creation-history-next"), nullptr);
}

TEST_F(ImageHistoryTest, ASearchMatchingNothingShowsTheEmptyTextWithoutAPager) {
  openHistory(0);
  ASSERT_TRUE(page->state().galleryHasMore);
  EXPECT_TRUE(waitUntil([&] { return pagerButton("image-creation-history-next") != nullptr; }));
  auto* search = find<QLineEdit>(QStringLiteral("image-creation-gallery-search"));
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->placeholderText(), "Search name, prompt, or scenario");
  test::drive::clickAndType(search, QStringLiteral("no such picture"));
  ASSERT_TRUE(waitUntil([&] { return find("image-creation-gallery-empty") != nullptr; }));
  EXPECT_EQ(find<QLabel>(QStringLiteral("image-creation-gallery-empty"))->text(), "No images yet.");
  EXPECT_EQ(pagerButton("image-creation-history-next"), nullptr);
}

}  // namespace
}  // namespace vorlix
