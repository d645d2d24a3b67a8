#pragma once
// The product-video page opened as the app opens it, over the stand-in: a short poll interval,
// a test clock, the fake file dialogs and a recording URL launcher; the photo picked and
// analysed through the choose-image button, and the page acted on through the test driver.

#include <QAbstractButton>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_draft_store.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/test_clock.h"
#include "tests/video/video_fixture.h"

namespace vorlix::test {

constexpr char kJobs[] = "/api/media/video-generations";
constexpr char kQuality[] = "/api/media/product-video-quality";
constexpr char kMerge[] = "/api/media/video-merge";
constexpr std::chrono::milliseconds kInterval{60};

inline QByteArray pngBytes() {
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

inline QCoro::Task<QStringList> hiddenKeys() {
  QStringList keys{QString::fromLatin1("media:generated/hidden.mp4")};
  co_return keys;
}

// n words of narration.
inline QString words(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) out.append(QStringLiteral("word"));
  return out.join(QLatin1Char(' '));
}

using End = StandInVideoJobCourse::End;

class VideoPageFixture : public VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    theme.install(qApp);
    ASSERT_TRUE(folder.isValid());
  }

  void TearDown() override {
    window.reset();
    theme.uninstall();
    if (reports) reports->dispose();
    VideoFixture::TearDown();
  }

  VideoCreationPage* open(int width = 1100, const AppStrings& table = englishStrings, bool withModel = true) {
    window = std::make_unique<QWidget>();
    window->resize(width, 1000);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    if (reports) new ContentReportScope(window.get(), reports.get(), nullptr);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    VideoCreationPageConfig config;
    config.authSession = auth.get();
    config.service = service.get();
    config.urlLauncher = &launcher;
    config.fileDialogs = &dialogs;
    config.clock = &clock;
    config.pollInterval = kInterval;
    config.draftStore = draftStore;
    page = new VideoCreationPage(std::move(config));
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    EXPECT_TRUE(waitUntil([&] { return !page->isLoading() && page->selectedVideoModel().has_value() == withModel; }));
    return page;
  }

  // The photo picked with the choose-image button, uploaded and analysed.
  void chooseAnalysedPhoto() {
    const QString path = folder.filePath(QStringLiteral("Lamp.png"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngBytes());
    file.close();
    dialogs.pickNext(path);
    hands::press(find<QPushButton>("video-creation-choose-image"));
    ASSERT_TRUE(waitUntil([&] { return page->briefResult().has_value() && !page->isAnalyzing(); }));
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return window ? window->findChild<T*>(name) : nullptr;
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return find<T>(QString::fromLatin1(name));
  }
  QPushButton* generateButton() const { return find<QPushButton>("video-creation-generate"); }
  QString buttonText() const {
    QPushButton* button = generateButton();
    return button ? button->text() : QStringLiteral("(none)");
  }
  QString errorText() const {
    auto* label = find<QLabel>("video-creation-error-text");
    return label ? label->text() : QStringLiteral("(none)");
  }
  QPlainTextEdit* line(int index) const { return find<QPlainTextEdit>(VideoCreationPageKeys::subtitleLine(index)); }
  // Every subtitle line after the first emptied, then the first one's text typed over.
  void setScript(const QString& script, drive::Where where = drive::Where::current()) {
    for (int i = 1; i < page->subtitleLineCount(); ++i) {
      if (!line(i)->toPlainText().isEmpty()) hands::retype(line(i), QString(), where);
    }
    if (page->subtitleLineCount() > 0) hands::retype(line(0), script, where);
  }
  void clickGenerate() {
    QPushButton* button = generateButton();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    hands::press(button);
  }
  bool waitIdle(int timeoutMs = 15000) {
    return waitUntil([&] { return !page->isGenerating(); }, timeoutMs);
  }
  void nextCourse(StandInVideoJobCourse course) { video().nextJobCourses.push_back(course); }
  const StandInVideoJob* lastJob() { return video().jobs.empty() ? nullptr : &video().jobs.back(); }
  // Opens an expandable section of the result card by its toggle.
  void expand(const QString& name) {
    auto* toggle = find<QToolButton>(name + QStringLiteral("-toggle"));
    ASSERT_NE(toggle, nullptr) << name.toStdString();
    if (!toggle->isChecked()) hands::press(toggle);
  }

  ThemeController theme{Brightness::light, 0};
  RecordingUrlLauncher launcher;
  FakeFileDialogs dialogs;
  TestClock clock;
  QTemporaryDir folder;
  MemoryPreferences reportPreferences;
  std::unique_ptr<ReportedContentController> reports;
  std::unique_ptr<QWidget> window;
  VideoCreationPage* page = nullptr;
  // Given: the page keeps its draft here.
  VideoDraftStore* draftStore = nullptr;
};

}  // namespace vorlix::test
