#include "app/core/widgets/device_image_selector.h"

#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/errors.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

QCoro::Task<std::optional<DeviceImageFile>> pickedFrom(QString path, QString name,
                                                       std::shared_ptr<ImageSource> seen,
                                                       ImageSource source) {
  *seen = source;
  co_return DeviceImageFile{path, name, std::nullopt};
}

QCoro::Task<std::optional<DeviceImageFile>> cancelled(ImageSource) { co_return std::nullopt; }

QCoro::Task<std::optional<DeviceImageFile>> broken(ImageSource) {
  throw std::runtime_error("picker failed");
  co_return std::nullopt;
}

TEST(SelectGalleryImage, AsksAGivenSelectorForTheGallery) {
  auto seen = std::make_shared<ImageSource>(ImageSource::camera);
  ImageSelector selector = [seen](ImageSource source) {
    return pickedFrom(QStringLiteral("/tmp/a.png"), QStringLiteral("a.png"), seen, source);
  };
  const std::optional<DeviceImageFile> file = test::await(selectGalleryImage(nullptr, selector));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*seen, ImageSource::gallery);
  EXPECT_EQ(file->path, QStringLiteral("/tmp/a.png"));
  EXPECT_EQ(file->name, QStringLiteral("a.png"));

  EXPECT_FALSE(test::await(selectGalleryImage(nullptr, cancelled)).has_value());
  EXPECT_THROW(test::await(selectGalleryImage(nullptr, broken)), std::runtime_error);
}

TEST(SelectGalleryImage, FileDialogOffersImagesAndDeclaresNoMimeType) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("photo.webp"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF0000WEBP");
  }
  QWidget window;
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);

  auto outcome = std::make_shared<std::optional<std::optional<DeviceImageFile>>>();
  auto run = [](QWidget* parent, std::shared_ptr<std::optional<std::optional<DeviceImageFile>>> out)
      -> QCoro::Task<void> { out->emplace(co_await selectGalleryImage(parent)); };
  QCoro::Task<void> task = run(&window, outcome);

  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = window.findChild<QFileDialog*>();
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->nameFilters(), QStringList{deviceImageFilter()});
  EXPECT_EQ(dialog->nameFilters().first(),
            QStringLiteral("Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)"));
  EXPECT_TRUE(dialog->isModal());
  // A person types the file's path into the name field and presses Return.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  test::drive::replaceText(name, path);
  test::drive::key(Qt::Key_Return);
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }));
  const std::optional<DeviceImageFile>& file = **outcome;
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->name, QStringLiteral("photo.webp"));
  EXPECT_EQ(QFileInfo(file->path).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
  EXPECT_FALSE(file->mimeType.has_value());
  EXPECT_EQ(file->length(), 12);
  EXPECT_EQ(test::await(file->readAsBytes()), QByteArray("RIFF0000WEBP"));
}

TEST(SelectGalleryImage, CancellingTheDialogPicksNothing) {
  QWidget window;
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  auto outcome = std::make_shared<std::optional<std::optional<DeviceImageFile>>>();
  auto run = [](QWidget* parent, std::shared_ptr<std::optional<std::optional<DeviceImageFile>>> out)
      -> QCoro::Task<void> { out->emplace(co_await selectGalleryImage(parent)); };
  QCoro::Task<void> task = run(&window, outcome);
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = window.findChild<QFileDialog*>();
    return dialog && dialog->isVisible();
  }));
  // The dialog takes the keyboard once it is up; Escape then cancels it.
  test::drive::waitUntil([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); },
                         QStringLiteral("the dialog's window to take the keyboard"));
  test::drive::key(Qt::Key_Escape);
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }));
  EXPECT_FALSE(outcome->value().has_value());
}

TEST(DeviceImageFile, UnreadableFileFails) {
  const DeviceImageFile missing{QStringLiteral("/nonexistent/x.png"), QStringLiteral("x.png"),
                                std::nullopt};
  EXPECT_THROW(missing.length(), FormatException);
  EXPECT_THROW(test::await(missing.readAsBytes()), FormatException);
}

}  // namespace
}  // namespace vorlix
