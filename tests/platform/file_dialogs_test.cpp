#include "app/platform/file_dialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

TEST(FileDialogNameFilters, JoinsEachTypeWithItsPatterns) {
  EXPECT_EQ(fileDialogNameFilters({FileFilter{QStringLiteral("PNG image"), {QStringLiteral("*.png")}}}),
            QStringLiteral("PNG image (*.png)"));
  EXPECT_EQ(fileDialogNameFilters({{QStringLiteral("Images"), {QStringLiteral("*.png"), QStringLiteral("*.jpg")}},
                                   {QStringLiteral("All files"), {QStringLiteral("*")}}}),
            QStringLiteral("Images (*.png *.jpg);;All files (*)"));
}

TEST(PickedFile, GivesThePathAndItsBaseName) {
  const PickedFile picked = PickedFile::fromPath(QStringLiteral("/tmp/a/../b/photo 1.png"));
  EXPECT_EQ(picked.path, QStringLiteral("/tmp/b/photo 1.png"));
  EXPECT_EQ(picked.name, QStringLiteral("photo 1.png"));
}

TEST(FakeFileDialogs, RecordsWhatWasAskedAndAnswersAsScripted) {
  test::FakeFileDialogs dialogs;
  QWidget window;
  dialogs.pickNext(QStringList{QStringLiteral("/x/one.png"), QStringLiteral("/x/two.jpg")});
  dialogs.pickNext(QStringLiteral("/x/out/report.png"));
  dialogs.cancelNext();

  const SaveFileRequest save{QStringLiteral("Save"), QStringLiteral("report.png"),
                             {{QStringLiteral("PNG image"), {QStringLiteral("*.png")}}}, QString()};
  const QList<PickedFile> opened = test::await(
      dialogs.openFiles(&window, OpenFilesRequest{QString(), {}, QStringLiteral("/x"), true}));
  const std::optional<PickedFile> saved = test::await(dialogs.saveFile(&window, save));
  const std::optional<PickedFile> folder =
      test::await(dialogs.chooseFolder(nullptr, ChooseFolderRequest{}));
  // Nothing left scripted: a cancel.
  const std::optional<PickedFile> none = test::await(dialogs.openFile(&window, OpenFilesRequest{}));

  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[1], (PickedFile{QStringLiteral("/x/two.jpg"), QStringLiteral("two.jpg")}));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->name, QStringLiteral("report.png"));
  EXPECT_FALSE(folder.has_value());
  EXPECT_FALSE(none.has_value());

  ASSERT_EQ(dialogs.asked.size(), 4);
  EXPECT_EQ(dialogs.asked[0].parent, &window);
  EXPECT_EQ(std::get<OpenFilesRequest>(dialogs.asked[0].request).startFolder, QStringLiteral("/x"));
  ASSERT_NE(dialogs.last<SaveFileRequest>(), nullptr);
  EXPECT_EQ(*dialogs.last<SaveFileRequest>(), save);
  EXPECT_EQ(dialogs.asked[2].parent, nullptr);
  // openFile asks for one file only.
  EXPECT_FALSE(dialogs.last<OpenFilesRequest>()->multiple);
}

// The dialog the system seam opened for this window (they are children of the window).
QFileDialog* openDialogOf(QWidget& window) {
  QFileDialog* found = nullptr;
  test::waitUntil([&] { return (found = window.findChild<QFileDialog*>()) && found->isVisible(); });
  return found;
}

TEST(SystemFileDialogs, OpensWindowModalAndGivesThePick) {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("picked.png")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  QWidget window;
  window.show();

  auto task = FileDialogs::system().openFile(
      &window, OpenFilesRequest{QStringLiteral("Pick"),
                                {{QStringLiteral("PNG image"), {QStringLiteral("*.png")}}},
                                dir.path(), false});
  QFileDialog* dialog = openDialogOf(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PNG image (*.png)")});
  dialog->selectFile(file.fileName());
  QMetaObject::invokeMethod(dialog, "accept");

  const std::optional<PickedFile> picked = test::await(std::move(task));
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->path, QFileInfo(file.fileName()).absoluteFilePath());
  EXPECT_EQ(picked->name, QStringLiteral("picked.png"));
}

TEST(SystemFileDialogs, SaveOffersTheSuggestedNameAndCancelGivesNothing) {
  QTemporaryDir dir;
  QWidget window;
  window.show();
  auto task = FileDialogs::system().saveFile(
      &window, SaveFileRequest{QString(), QStringLiteral("poster.png"), {}, dir.path()});
  QFileDialog* dialog = openDialogOf(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
  EXPECT_EQ(QFileInfo(dialog->selectedFiles().first()).fileName(), QStringLiteral("poster.png"));
  dialog->reject();
  EXPECT_FALSE(test::await(std::move(task)).has_value());
}

TEST(SystemFileDialogs, AWindowClosedUnderTheDialogCancelsIt) {
  auto window = std::make_unique<QWidget>();
  window->show();
  auto task = FileDialogs::system().chooseFolder(window.get(), ChooseFolderRequest{});
  ASSERT_NE(openDialogOf(*window), nullptr);
  window.reset();
  EXPECT_FALSE(test::await(std::move(task)).has_value());
}

TEST(SystemFileDialogs, AFolderChoiceCarriesItsConfirmTextAndCreationRule) {
  QWidget window;
  window.show();
  struct Case {
    bool allowCreate;
    QString label;
  };
  for (const Case& c : {Case{true, QStringLiteral("Use this folder")}, Case{false, QStringLiteral("Open project")}}) {
    ChooseFolderRequest request;
    request.acceptLabel = c.label;
    request.allowCreate = c.allowCreate;
    auto task = FileDialogs::system().chooseFolder(&window, request);
    QFileDialog* dialog = openDialogOf(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), c.label);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->testOption(QFileDialog::ReadOnly), !c.allowCreate);
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(task)).has_value());
    test::waitUntil([&] { return window.findChild<QFileDialog*>() == nullptr; });
  }
}

}  // namespace
}  // namespace vorlix
