/*
 * Runs stageAttachments over a table of cases and pins its count and byte budgets, the paths and
 * names of the copies, and the texts of its refusals. For each case the loop at the end makes a
 * sandbox, lets the case prepare its sources and attachments, and stages them. The failure text of
 * the case then decides the path: when it is empty the staged list goes to the case's check,
 * otherwise the refusal text is compared. The stage root lies inside the sources folder, so a case
 * picks items below that folder unless it wants the hierarchy refusal.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {
namespace {

using Kind = DevelopmentAttachmentKind;

// An attachment as chosen from disk: the name is the last path component, and the bytes stay
// unset, so the content has to come from the path. The path must not end in a slash, as QFileInfo
// would then give an empty name.
DevelopmentAttachment picked(const QString& path, Kind kind) {
  return DevelopmentAttachment{path, QFileInfo(path).fileName(), kind, std::nullopt};
}

// Makes f0 to f(count - 1) with one byte each, so a case about the entry budget stays far below
// the byte budget: 999 files hold only 999 bytes.
void makeFiles(const QString& folder, int count) {
  QDir().mkpath(folder);
  for (int i = 0; i < count; ++i) writeText(folder + "/f" + QString::number(i), "x");
}

// One row of the table. The attachments callback runs before staging and may leave the disk
// untouched, as the missing file case does.
struct StagingCase {
  const char* name;
  // Makes the sources below `sources` and answers the attachments; `stage` is the stage root.
  std::function<QList<DevelopmentAttachment>(const QString& sources, const QString& stage)> attachments;
  QString failure;  // empty: staging succeeds
  // May be left empty, and the loop then skips it. After a refusal it gets an empty list, so only
  // the stage root is left to look at.
  std::function<void(const QList<DevelopmentAttachment>& staged, const QString& stage)> check;
};

TEST(DevelopmentStaging, BudgetsNamesAndRefusals) {
  const std::vector<StagingCase> cases = {
      {"an eleventh item is refused before anything is copied",
       [](const QString& sources, const QString&) {
         QList<DevelopmentAttachment> items;
         // Eleven real one-byte files, so the number of items is the only thing that can be
         // refused.
         for (int i = 0; i < 11; ++i) {
           writeText(sources + "/f" + QString::number(i), "x");
           items.append(picked(sources + "/f" + QString::number(i), Kind::file));
         }
         return items;
       },
       "Attach up to 10 items.",
       [](const QList<DevelopmentAttachment>&, const QString& stage) {
         // Not even the parent folder of the copies exists, so the count is checked before any
         // folder is made.
         EXPECT_FALSE(QFileInfo::exists(stage + "/attachments"));
       }},
      {"two folders share the entry budget (600 + 399 files and the folders: 1,001)",
       [](const QString& sources, const QString&) {
         // Alone the folders count 601 and 400 entries and would both fit, so the refusal needs a
         // count carried from one attachment to the next.
         makeFiles(sources + "/one", 600);
         makeFiles(sources + "/two", 399);
         return QList<DevelopmentAttachment>{picked(sources + "/one", Kind::folder),
                                             picked(sources + "/two", Kind::folder)};
       },
       "Attachments may contain up to 20 MB and 1,000 files or folders in total.", {}},
      {"599 + 399 files and the folders fit",
       [](const QString& sources, const QString&) {
         // The other side of the limit: 599 + 1 + 399 + 1 is exactly 1,000 entries, and a full
         // budget is still accepted.
         makeFiles(sources + "/one", 599);
         makeFiles(sources + "/two", 399);
         return QList<DevelopmentAttachment>{picked(sources + "/one", Kind::folder),
                                             picked(sources + "/two", Kind::folder)};
       },
       {},
       [](const QList<DevelopmentAttachment>& staged, const QString& stage) {
         ASSERT_EQ(staged.size(), 2);
         // The number in the path is the position in the list, so the second folder lands under 1
         // with its own name below it.
         EXPECT_EQ(staged.at(1).path, stage + "/attachments/1/two");
         EXPECT_EQ(QDir(staged.at(1).path).entryList(QDir::Files).size(), 399);
       }},
      {"one file of exactly 20,971,520 bytes passes",
       [](const QString& sources, const QString&) {
         QFile file(sources + "/big.bin");
         EXPECT_TRUE(file.open(QIODevice::WriteOnly));
         // 20 * 1024 * 1024 bytes, the whole byte budget. Resizing sets the length without
         // building the content in memory.
         EXPECT_TRUE(file.resize(20971520));
         return QList<DevelopmentAttachment>{picked(sources + "/big.bin", Kind::file)};
       },
       {},
       [](const QList<DevelopmentAttachment>& staged, const QString& stage) {
         ASSERT_EQ(staged.size(), 1);
         EXPECT_EQ(staged.at(0).path, stage + "/attachments/0/big.bin");
         EXPECT_EQ(QFileInfo(staged.at(0).path).size(), 20971520);
       }},
      {"pasted bytes count against the byte budget",
       [](const QString& sources, const QString&) {
         // The pasted image alone uses all 20,971,520 bytes and would pass, so this single byte is
         // what goes over the budget.
         writeText(sources + "/one.txt", "x");
         return QList<DevelopmentAttachment>{
             DevelopmentAttachment{"Pasted image", "Pasted image", Kind::image, QByteArray(20971520, 'p')},
             picked(sources + "/one.txt", Kind::file)};
       },
       "Attachments may contain up to 20 MB and 1,000 files or folders in total.", {}},
      {"pasted images keep their name and kind",
       [](const QString&, const QString&) {
         return QList<DevelopmentAttachment>{
             DevelopmentAttachment{"Pasted image 1", "Pasted image 1", Kind::image, QByteArray("png1")},
             DevelopmentAttachment{"Pasted image 2", "Pasted image 2", Kind::image, QByteArray("png2")}};
       },
       {},
       [](const QList<DevelopmentAttachment>& staged, const QString& stage) {
         ASSERT_EQ(staged.size(), 2);
         // Both pasted images are stored as clipboard.png, and only the numbered folders keep the
         // second from landing on the first.
         EXPECT_EQ(staged.at(0).path, stage + "/attachments/0/clipboard.png");
         EXPECT_EQ(staged.at(1).path, stage + "/attachments/1/clipboard.png");
         // The label shown to the user survives, although the copy has another file name.
         EXPECT_EQ(staged.at(1).name, "Pasted image 2");
         EXPECT_EQ(staged.at(1).kind, Kind::image);
         EXPECT_EQ(readText(staged.at(1).path), "png2");
       }},
      {"a comma in an image name becomes an underscore in the copy only",
       [](const QString& sources, const QString&) {
         // Two names with a comma, one an image and one a plain file, to show that the kind
         // decides whether the copy is renamed.
         writeText(sources + "/x,y.png", "img");
         writeText(sources + "/p,q.txt", "txt");
         return QList<DevelopmentAttachment>{picked(sources + "/x,y.png", Kind::image),
                                             picked(sources + "/p,q.txt", Kind::file)};
       },
       {},
       [](const QList<DevelopmentAttachment>& staged, const QString& stage) {
         ASSERT_EQ(staged.size(), 2);
         EXPECT_EQ(staged.at(0).path, stage + "/attachments/0/x_y.png");
         // The attachment keeps the name the user knows; only the path carries the underscore.
         EXPECT_EQ(staged.at(0).name, "x,y.png");
         EXPECT_EQ(readText(staged.at(0).path), "img");
         EXPECT_EQ(staged.at(1).path, stage + "/attachments/1/p,q.txt");
       }},
      {"a folder is copied without its .git and its links",
       [](const QString& sources, const QString&) {
         writeText(sources + "/folder/keep.txt", "keep");
         writeText(sources + "/folder/sub/deep.txt", "deep");
         // One repository folder at the top and one deeper in other letter case, so the exclusion
         // has to hold at every depth and ignore case.
         writeText(sources + "/folder/.git/config", "repo");
         writeText(sources + "/folder/sub/.GIT/config", "repo");
         QFile::link(sources + "/folder/keep.txt", sources + "/folder/link.txt");
         QFile::link(sources + "/folder/sub", sources + "/folder/linked-sub");
         return QList<DevelopmentAttachment>{picked(sources + "/folder", Kind::folder)};
       },
       {},
       [](const QList<DevelopmentAttachment>& staged, const QString& stage) {
         ASSERT_EQ(staged.size(), 1);
         EXPECT_EQ(staged.at(0).path, stage + "/attachments/0/folder");
         // Compares the whole tree, so a leftover .git file or a copied link.txt would show up as
         // an extra entry.
         EXPECT_EQ(treeContents(staged.at(0).path),
                   (QMap<QString, QByteArray>{{"keep.txt", "keep"}, {"sub/deep.txt", "deep"}}));
         EXPECT_FALSE(QFileInfo::exists(staged.at(0).path + "/linked-sub"));
       }},
      {"a link attachment is refused",
       [](const QString& sources, const QString&) {
         // The target is an ordinary file that could be attached itself, so being a link is the
         // reason for the refusal.
         writeText(sources + "/real.txt", "x");
         QFile::link(sources + "/real.txt", sources + "/link.txt");
         return QList<DevelopmentAttachment>{picked(sources + "/link.txt", Kind::file)};
       },
       "An attachment is unavailable or unsupported.", {}},
      {"a file attached as a folder is refused",
       [](const QString& sources, const QString&) {
         writeText(sources + "/real.txt", "x");
         return QList<DevelopmentAttachment>{picked(sources + "/real.txt", Kind::folder)};
       },
       "An attachment is unavailable or unsupported.", {}},
      {"a .git folder is refused in any case",
       [](const QString& sources, const QString&) {
         writeText(sources + "/.Git/config", "x");
         return QList<DevelopmentAttachment>{picked(sources + "/.Git", Kind::folder)};
       },
       "An attachment is unavailable or unsupported.", {}},
      {"a folder holding the stage root is refused",
       [](const QString& sources, const QString&) {
         // The stage root is sources/stage, so copying this folder would mean copying the stage
         // into itself.
         return QList<DevelopmentAttachment>{picked(sources, Kind::folder)};
       },
       "Choose an attachment folder outside the system temporary directory hierarchy.", {}},
      {"a dot segment as the name is refused",
       [](const QString& sources, const QString&) {
         // "inner/.." leads back to the sources folder, which holds the stage root, yet the
         // expected text is the one for unsupported attachments and not the one about the
         // hierarchy.
         writeText(sources + "/inner/x.txt", "x");
         return QList<DevelopmentAttachment>{
             DevelopmentAttachment{sources + "/inner/..", "..", Kind::folder, std::nullopt},
             DevelopmentAttachment{sources + "/inner/.", ".", Kind::folder, std::nullopt}};
       },
       "An attachment is unavailable or unsupported.", {}},
      {"a missing file is refused",
       [](const QString& sources, const QString&) {
         return QList<DevelopmentAttachment>{picked(sources + "/gone.txt", Kind::file)};
       },
       "An attachment is unavailable or unsupported.", {}},
  };
  for (const StagingCase& c : cases) {
    // Names the case in a failure message. An ASSERT inside a check leaves only that lambda, so
    // the loop still goes on to the remaining cases.
    SCOPED_TRACE(c.name);
    DevSandbox sandbox;
    const QString sources = sandbox.root() + "/sources";
    // Must stay below sources, as the hierarchy case depends on it.
    const QString stage = sources + "/stage";
    QDir().mkpath(stage);
    const QList<DevelopmentAttachment> attachments = c.attachments(sources, stage);
    if (c.failure.isEmpty()) {
      const QList<DevelopmentAttachment> staged = await(stageAttachments(stage, attachments), 60000);
      if (c.check) c.check(staged, stage);
    } else {
      EXPECT_EQ(developmentFailure(stageAttachments(stage, attachments)), c.failure);
      if (c.check) c.check({}, stage);
    }
  }
}

}  // namespace
}  // namespace vorlix::test
