// Whole exports against the stand-in platform: the PNG's pixels, its QR code read back by
// zbarimg, and saving through the save dialog.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/features/referral/referral_poster_exporter.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/save_file_as.h"
#include "tests/referralposter/poster_fixture.h"
#include "tests/support/fake_file_dialogs.h"

namespace vorlix {
namespace {

const QString kLink = QStringLiteral("https://vorlix.local/invite/DEMO2026?utm_source=poster&ref=DEMO%202026");

class PosterExportTest : public test::PosterServiceFixture {
 protected:
  ReferralPosterExportData exportData(const QString& link = kLink) const {
    ReferralPosterExportData data;
    data.referralUrl = link;
    data.fileName = QStringLiteral("referral-DEMO-2026-poster.png");
    data.copy.eyebrow = QStringLiteral("Vorlix \u00b7 AI workspace");
    data.copy.headline = QStringLiteral("IDEAS INTO IMPACT, FASTER");
    data.copy.offerLabel = QStringLiteral("FIRST MONTH \u00b7 SAVE");
    data.copy.offerValue = QStringLiteral("20%");
    data.copy.description = QStringLiteral("Scan to sign up.");
    data.copy.callToAction = QStringLiteral("Scan to start with Vorlix");
    data.copy.scanHint = QStringLiteral("Open your camera and scan the code");
    return data;
  }
  ReferralPosterDesign plainDefault() const {
    ReferralPosterDesign design = defaultReferralPosterDesign();
    design.background.glow = false;
    design.background.gradientAngle = 90;
    return design;
  }
  static bool near(QRgb pixel, const QColor& colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
  }
  test::FakeFileDialogs dialogs;
};

TEST_F(PosterExportTest, TheDefaultPosterRunsFromColourToColourAndCarriesTheWholeLink) {
  const ReferralPosterDesign design = plainDefault();
  const QByteArray png = test::await(generateReferralPosterPng(exportData(), loader(), design), 30000);
  QImage image;
  ASSERT_TRUE(image.loadFromData(png, "PNG"));
  EXPECT_EQ(image.size(), QSize(design.width, design.height));
  const QColor from(design.background.gradientFrom);
  const QColor to(design.background.gradientTo);
  for (int x : {0, design.width / 2, design.width - 1}) {
    EXPECT_TRUE(near(image.pixel(x, 0), from, 3)) << x;
    EXPECT_TRUE(near(image.pixel(x, design.height - 1), to, 3)) << x;
  }
  const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
  ASSERT_FALSE(zbar.isEmpty()) << "zbarimg (zbar-tools) is needed";
  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("poster.png"));
  ASSERT_TRUE(image.save(file));
  QProcess process;
  process.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sdisable"),
                       QStringLiteral("-Sqrcode.enable"), file});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()).trimmed(), kLink);
}

TEST_F(PosterExportTest, AFailedPaintReachesTheCallerWithoutAnyRequest) {
  ReferralPosterDesign design = plainDefault();
  const QString tooLong = QStringLiteral("https://vorlix.local/?q=") + QString(1400, QLatin1Char('q'));
  EXPECT_THROW(test::await(generateReferralPosterPng(exportData(tooLong), loader(), design), 30000),
               ReferralPosterException);
  // The default design needs only the packaged logo, which is no request.
  EXPECT_EQ(platform.server().requests().size(), 0u);
}

TEST_F(PosterExportTest, CancellingTheDialogWritesNothing) {
  QTemporaryDir folder;
  dialogs.cancelNext();
  const std::optional<QString> path =
      test::await(saveReferralPosterPng(exportData(), loader(), plainDefault(), &dialogs, nullptr), 30000);
  EXPECT_FALSE(path.has_value());
  ASSERT_NE(dialogs.last<SaveFileRequest>(), nullptr);
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, "referral-DEMO-2026-poster.png");
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(PosterExportTest, APickedPathGetsThePngAndReplacesAnOldFile) {
  QTemporaryDir folder;
  const QString target = folder.filePath(QStringLiteral("mine.png"));
  {
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  dialogs.pickNext(target);
  const std::optional<QString> path =
      test::await(saveReferralPosterPng(exportData(), loader(), plainDefault(), &dialogs, nullptr), 30000);
  ASSERT_EQ(path, target);
  EXPECT_EQ(QImage(target).size(), QSize(1080, 1440));
}

TEST_F(PosterExportTest, AWriteIntoAReadOnlyFolderFailsAndLeavesTheOldFile) {
  QTemporaryDir folder;
  const QString target = folder.filePath(QStringLiteral("mine.png"));
  {
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  ASSERT_TRUE(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  QString picked = target;
  QByteArray before = "old";
  if (QFile probe(folder.filePath(QStringLiteral("probe"))); probe.open(QIODevice::WriteOnly)) {
    // A user who writes anywhere (root): /proc is read-only for everyone and holds files.
    probe.close();
    probe.remove();
    picked = QStringLiteral("/proc/version");
    QFile version(picked);
    ASSERT_TRUE(version.open(QIODevice::ReadOnly));
    before = version.readAll();
  }
  dialogs.pickNext(picked);
  EXPECT_THROW(test::await(saveReferralPosterPng(exportData(), loader(), plainDefault(), &dialogs, nullptr), 30000),
               SaveFileException);
  QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QFile old(picked);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), before);
}

TEST_F(PosterExportTest, ThePublishedDesignWithItsImagesRenders) {
  const ReferralPosterDesign design = test::await(service->loadPublishedDesign());
  const QByteArray png = test::await(generateReferralPosterPng(exportData(), loader(), design), 30000);
  QImage image;
  ASSERT_TRUE(image.loadFromData(png, "PNG"));
  EXPECT_EQ(image.size(), QSize(design.width, design.height));
  EXPECT_EQ(requestsTo(QStringLiteral("/api/marketing/poster-assets/badge.png")), 1);
}

}  // namespace
}  // namespace vorlix
