// The product run of the video page as a person uses it, against the stand-in platform (short
// poll interval, a test clock): the refusals, the duration raise, the job, its wait, the quality
// gate and the merge, the generate button's labels and the result cards.
#include <QAbstractButton>
#include <QBuffer>
#include <QElapsedTimer>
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
#include "app/features/video/video_text_overlay_editor.h"
#include "tests/support/screen_lint.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/test_clock.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInVideoJob;
using test::StandInVideoJobCourse;
using End = StandInVideoJobCourse::End;

using test::hiddenKeys;
using test::kInterval;
using test::kJobs;
using test::kMerge;
using test::kQuality;
using test::words;

using VideoGenerationTest = test::VideoPageFixture;

// ---- refusals --------------------------------------------------------------------------------------

TEST_F(VideoGenerationTest, RefusalsSendNothingAndSayWhy) {
  open();
  // No photo yet: the footer's button is disabled, and a direct start says what is missing.
  ASSERT_NE(generateButton(), nullptr);
  EXPECT_FALSE(generateButton()->isEnabled());
  test::await(page->generate());
  EXPECT_EQ(errorText(), "Choose and analyze a product image first.");
  chooseAnalysedPhoto();
  ASSERT_NE(generateButton(), nullptr);
  EXPECT_EQ(buttonText(), "Generate video");
  const int serial = page->requestSerial();

  struct Case {
    const char* what;
    QString script;
    const char* message;
  } cases[] = {
      {"no line", QString(), "Add at least one subtitle line."},
      {"too long", words(50), "The voiceover copy is too long for 15 seconds. Shorten it and try again."},
  };
  for (const Case& c : cases) {
    setScript(c.script);
    clickGenerate();
    EXPECT_EQ(errorText(), QString::fromLatin1(c.message)) << c.what;
    EXPECT_FALSE(page->isGenerating()) << c.what;
  }
  // The duration stays as it was after the too-long script.
  EXPECT_EQ(page->durationSeconds(), 5);

  // An overlay of four lines fails the safe-area check: the failed report is kept.
  setScript(QStringLiteral("Bright light for every desk"));
  auto* edit = find<QPushButton>(VideoCreationPageKeys::overlayEdit(0));
  ASSERT_NE(edit, nullptr);
  test::hands::press(edit);
  VideoTextOverlayEditor* editor = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    editor = window->findChild<VideoTextOverlayEditor*>();
    return editor && editor->isVisible();
  }));
  auto* enabled = editor->findChild<QAbstractButton*>(QStringLiteral("video-creation-overlay-enabled-switch"));
  ASSERT_NE(enabled, nullptr);
  if (!enabled->isChecked()) test::hands::tick(enabled);
  auto* overlayText = editor->findChild<QPlainTextEdit*>(QStringLiteral("video-creation-overlay-text"));
  ASSERT_NE(overlayText, nullptr);
  test::hands::retype(overlayText, QStringLiteral("One\nTwo\nThree\nFour"));
  test::hands::press(editor->findChild<QPushButton*>(QStringLiteral("video-creation-overlay-save")));
  ASSERT_TRUE(test::waitUntil([&] { return page->textOverlaysEdited(); }));
  clickGenerate();
  EXPECT_EQ(errorText(), "Advertising text did not pass the safe-area check. Adjust its position or line count.");
  ASSERT_TRUE(page->overlaySafetyReport().has_value());
  EXPECT_EQ((*page->overlaySafetyReport())["status"], "failed");

  EXPECT_EQ(page->requestSerial(), serial);
  EXPECT_EQ(countOf("POST", kJobs), 0);
  EXPECT_EQ(countOf("POST", kQuality), 0);
}

TEST_F(VideoGenerationTest, ReadOnlyMembersAndAMissingModelAreRefused) {
  const test::StandInVideoOrganizations orgs =
      test::seedDemoVideoOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgs.readOnly));
  open();
  ASSERT_TRUE(page->isReadOnly());
  EXPECT_FALSE(page->canGenerate());
  test::await(page->generate());
  EXPECT_EQ(errorText(), "Read-only members can view videos but cannot start generation.");
  window.reset();

  test::await(auth->switchOrg(orgId));
  answer("GET", "/api/media/models", StandInReply::json({{"models", {{"image", StandInJson::array()}, {"video", StandInJson::array()}}}}));
  open(1100, englishStrings, false);
  EXPECT_FALSE(page->selectedVideoModel().has_value());
  test::await(page->generate());
  EXPECT_EQ(errorText(), "The current plan has no compatible product-video model.");
  EXPECT_EQ(countOf("POST", kJobs), 0);
  EXPECT_EQ(page->requestSerial(), 0);
}

// ---- the run ---------------------------------------------------------------------------------------

TEST_F(VideoGenerationTest, ARunWaitsOutOutagesGatesMergesAndShowsTheVideo) {
  open();
  chooseAnalysedPhoto();
  // Sixteen words need ten seconds of narration; the model is set to five.
  ASSERT_EQ(page->durationSeconds(), 5);
  setScript(words(16));
  StandInVideoJobCourse course;
  course.runningPolls = 1;
  course.unavailablePolls = 2;
  nextCourse(course);

  // What the button says whenever the platform hears from the page.
  QStringList labelsAtPolls;
  QString labelAtQuality;
  QString labelAtMerge;
  QElapsedTimer timer;
  qint64 createdAt = -1;
  qint64 firstPollAt = -1;
  QObject::connect(&server(), &test::StandInServer::requestReceived, window.get(),
                   [&](const QString& method, const QString& path) {
                     if (method == "POST" && path == kJobs) createdAt = timer.elapsed();
                     if (method == "GET" && path.startsWith(QStringLiteral("/api/media/video-generations/"))) {
                       if (firstPollAt < 0) firstPollAt = timer.elapsed();
                       labelsAtPolls.append(buttonText());
                     }
                     if (path == kQuality) labelAtQuality = buttonText();
                     if (path == kMerge) labelAtMerge = buttonText();
                   });
  timer.start();
  clock.setMicrosecondsSinceEpoch(1768467600123456);
  clickGenerate();
  EXPECT_TRUE(page->isGenerating());
  // The keyframes come first, then the video.
  EXPECT_EQ(buttonText(), "Creating and validating keyframes...");
  EXPECT_FALSE(generateButton()->isEnabled());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(page->error(), std::nullopt);

  // The job: the raised duration and the request id from the clock.
  const StandInVideoJob* job = lastJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->request["params"]["duration"], 10);
  EXPECT_EQ(job->request["requestId"], "mobile-video-1768467600123456");
  // The opening keyframe is the start frame.
  ASSERT_TRUE(page->firstKeyframe().has_value());
  EXPECT_NE(job->request["image_slots"].dump().find(page->firstKeyframe()->storageKey.toStdString()), std::string::npos);
  EXPECT_EQ(page->durationSeconds(), 10);
  EXPECT_GE(firstPollAt - createdAt, kInterval.count() - 5);
  EXPECT_EQ(job->polls, 4);  // two 503s, one "running", then done
  for (const QString& label : labelsAtPolls) EXPECT_EQ(label, "Generating video...");
  EXPECT_EQ(labelAtQuality, "Generating video...");
  EXPECT_EQ(labelAtMerge, "Adding subtitles and finishing the video...");
  EXPECT_EQ(buttonText(), "Generate video");

  // The gate and the merge: the plan says 10 and the merge carries the gate's reply unchanged.
  const test::StandInRequest* quality = last("POST", kQuality);
  ASSERT_NE(quality, nullptr);
  EXPECT_EQ(quality->json["expectedDurationSeconds"], 10);
  EXPECT_EQ(quality->json["creativeDirectorPlan"]["durationSeconds"], 10);
  const test::StandInRequest* merge = last("POST", kMerge);
  ASSERT_NE(merge, nullptr);
  EXPECT_EQ(merge->json["sourceJobIds"], StandInJson::array({job->id.toStdString()}));
  EXPECT_EQ(merge->json["qualityReport"]["status"], "passed");
  EXPECT_EQ(merge->json["qualityReport"]["score"], 0.86);
  EXPECT_EQ(merge->json["qualityReport"]["request"], quality->json);
  EXPECT_EQ(merge->json["targetDurationMs"], 10000);
  EXPECT_EQ(merge->json["creativeDirectorPlan"]["durationSeconds"], 10);
  ASSERT_TRUE(page->advertisingPlan().has_value());
  EXPECT_EQ(page->advertisingPlan()->targetDurationMs, 10000);

  // The record is gone and the merged video shows with its production details.
  EXPECT_FALSE(page->activeGeneration().has_value());
  ASSERT_EQ(page->results().size(), 1);
  EXPECT_TRUE(page->results().first().url.endsWith(QStringLiteral("merged-1.mp4")));
  ASSERT_TRUE(page->audioReport().has_value());
  QWidget* card = find<QWidget>("video-creation-result");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("video-creation-result-title"))->text(), "Video ready");
  expand(QStringLiteral("video-creation-production-details"));
  EXPECT_EQ(find<QLabel>("video-creation-safety-report-summary")->text(), "Passed");
  expand(QStringLiteral("video-creation-safety-report"));
  const QString reportJson = find<QLabel>("video-creation-safety-report-json")->text();
  EXPECT_TRUE(reportJson.startsWith(QStringLiteral("{\n  \""))) << reportJson.toStdString();
  EXPECT_TRUE(reportJson.contains(QStringLiteral("\n  \"status\": \"passed\",\n"))) << reportJson.toStdString();
  EXPECT_TRUE(find<QLabel>("video-creation-safety-report-json")->textInteractionFlags() & Qt::TextSelectableByMouse);
  expand(QStringLiteral("video-creation-audio-report"));
  EXPECT_TRUE(find<QLabel>("video-creation-audio-report-json")->text().contains(QStringLiteral("\"provider\": \"edge\"")));
  expand(QStringLiteral("video-creation-timeline"));
  EXPECT_EQ(find<QLabel>("video-creation-cue-0-text")->text(), words(16));
  EXPECT_EQ(find<QLabel>("video-creation-cue-0-range")->text(), QStringLiteral("0.0s \u2013 10.0s"));
  expand(QStringLiteral("video-creation-prompt-preview"));
  EXPECT_EQ(find<QLabel>("video-creation-prompt-text")->text(), *page->videoPrompt());

  // Preview and Download hand their addresses over; Regenerate starts a new run. (The page may
  // have been rebuilt since the card was read: its buttons are looked up as shown now.)
  test::hands::press(find<QPushButton>("video-creation-result-preview"));
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened.last(), page->results().first().url);
  auto* download = find<QPushButton>("video-creation-result-download");
  ASSERT_NE(download, nullptr);
  test::hands::press(download);
  EXPECT_EQ(launcher.opened.last(), *page->results().first().downloadUrl);
  auto* again = find<QPushButton>("video-creation-result-regenerate");
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(again->isEnabled());
  test::hands::press(again);
  EXPECT_TRUE(page->isGenerating());
  EXPECT_TRUE(page->results().isEmpty());
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(countOf("POST", kJobs), 2);
  EXPECT_EQ(page->results().size(), 1);
}

TEST_F(VideoGenerationTest, HowARunEnds) {
  struct Case {
    const char* what;
    StandInVideoJobCourse course;
    bool advanceClock;
    const char* message;
    bool kept;
  };
  auto course = [](End end, QString error = {}, bool noText = false, bool withoutResults = false) {
    StandInVideoJobCourse c;
    c.end = end;
    c.runningPolls = 0;
    c.error = std::move(error);
    c.noErrorText = noText;
    c.withoutResults = withoutResults;
    return c;
  };
  const Case cases[] = {
      {"404", course(End::notFound), false, "No such video job", false},
      {"copyright",
       course(End::fail, QStringLiteral("The video provider rejected the generated audio for copyright reasons.")), false,
       "The video provider rejected the generated audio for copyright reasons. Select No audio and generate again.", false},
      {"own text", course(End::fail, QStringLiteral("Prompt rejected")), false, "Prompt rejected", false},
      {"no text", course(End::fail, QString(), true), false, "Video generation failed. Please try again.", false},
      {"30 minutes without results", course(End::succeed, QString(), false, true), true,
       "Video generation failed. Please try again.", true},
  };
  for (const Case& c : cases) {
    open();
    chooseAnalysedPhoto();
    nextCourse(c.course);
    video().onPoll = [&](const StandInVideoJob&) {
      if (c.advanceClock) clock.advanceSeconds(600);
    };
    const int merges = countOf("POST", kMerge);
    clickGenerate();
    ASSERT_TRUE(waitIdle()) << c.what;
    EXPECT_EQ(errorText(), QString::fromLatin1(c.message)) << c.what;
    EXPECT_EQ(page->activeGeneration().has_value(), c.kept) << c.what;
    EXPECT_EQ(buttonText(), c.kept ? "Resume video production" : "Generate video") << c.what;
    EXPECT_EQ(countOf("POST", kMerge), merges) << c.what;
    EXPECT_TRUE(page->results().isEmpty()) << c.what;
    if (c.kept) {
      ASSERT_TRUE(page->activeGeneration().has_value());
      const PendingVideoGeneration& record = *page->activeGeneration();
      EXPECT_EQ(record.jobId, lastJob()->id);
      EXPECT_EQ(record.modelId, "demo-video");
      EXPECT_EQ(record.durationSeconds, 5);
      EXPECT_EQ(record.locale, "en");
      EXPECT_EQ(record.prompt, *page->videoPrompt());
      EXPECT_EQ(record.image, *page->productImage());
      EXPECT_EQ(record.parameters["duration"], 5);
      EXPECT_EQ(record.directorInput.modelFamily, "demo-video");
      EXPECT_EQ(record.directorPlan["durationSeconds"], 5);
      EXPECT_EQ(record.advertisingPlan, *page->advertisingPlan());
      // Reset and Regenerate wait for the record.
      EXPECT_FALSE(find<QPushButton>("video-creation-reset")->isEnabled());
    }
    video().onPoll = nullptr;
    window.reset();
  }
}

TEST_F(VideoGenerationTest, ARefusedLoginKeepsTheJobForLater) {
  open();
  chooseAnalysedPhoto();
  StandInVideoJobCourse course;
  course.end = End::unauthorized;
  course.runningPolls = 0;
  nextCourse(course);
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(page->activeGeneration().has_value());
  EXPECT_EQ(page->activeGeneration()->jobId, lastJob()->id);
  EXPECT_EQ(countOf("POST", kQuality), 0);
}

// ---- result cards ----------------------------------------------------------------------------------

TEST_F(VideoGenerationTest, ResultCardsFollowTheResults) {
  reports = std::make_unique<ReportedContentController>(*auth, reportPreferences, &hiddenKeys);
  test::await(reports->ready().get());
  open(700);
  chooseAnalysedPhoto();
  const QString base = platform.baseUrl().toString();
  // Two merged videos: the first without a download address, the second reported.
  answer("POST", kMerge,
         StandInReply::json({{"data", StandInJson::array({{{"url", (base + "/media/videos/plain.mp4").toStdString()},
                                                           {"storageKey", "generated/plain.mp4"}},
                                                          {{"url", (base + "/media/videos/hidden.mp4").toStdString()},
                                                           {"downloadUrl", (base + "/media/videos/hidden.mp4?download=1").toStdString()},
                                                           {"storageKey", "generated/hidden.mp4"}}})}}));
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(page->results().size(), 2);
  // The compact column: the first card without Download, Regenerate or Show settings; the
  // reported one shows nothing.
  QWidget* first = find<QWidget>("video-creation-result");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->findChild<QPushButton*>(QStringLiteral("video-creation-result-download")), nullptr);
  EXPECT_EQ(first->findChild<QPushButton*>(QStringLiteral("video-creation-result-regenerate")), nullptr);
  EXPECT_NE(first->findChild<QPushButton*>(QStringLiteral("video-creation-result-preview")), nullptr);
  EXPECT_EQ(find<QWidget>("video-creation-result-1"), nullptr);
  // No merge audio report: the details hold the safety report, the timeline and the prompt.
  EXPECT_FALSE(page->audioReport().has_value());
  EXPECT_EQ(find<QWidget>("video-creation-audio-report"), nullptr);
  EXPECT_NE(find<QWidget>("video-creation-safety-report"), nullptr);
}

TEST_F(VideoGenerationTest, TheDesktopCardOffersRegenerateAndTheSettingsWhenCollapsed) {
  open();
  chooseAnalysedPhoto();
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  ASSERT_NE(find<QWidget>("video-creation-result"), nullptr);
  EXPECT_EQ(find<QWidget>("video-creation-placeholder"), nullptr);
  EXPECT_EQ(find<QPushButton>("video-creation-result-show-settings"), nullptr);
  test::hands::press(find<QToolButton>("video-creation-settings-toggle"));
  ASSERT_TRUE(test::waitUntil([&] { return page->isSettingsCollapsed(); }));
  auto* show = find<QPushButton>("video-creation-result-show-settings");
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->text(), "Show video settings");
  test::hands::press(show);
  EXPECT_FALSE(page->isSettingsCollapsed());
  EXPECT_NE(find<QWidget>("desktop-video-settings"), nullptr);
}

// The finished video's card with its production details open, in both themes: the section
// headers are drawn in the text colour (the tool button's own grey reads as disabled), and the
// card passes the screen lint.
TEST_F(VideoGenerationTest, TheProductionDetailsHeadersReadAsTextInBothThemes) {
  open(700);
  chooseAnalysedPhoto();
  clickGenerate();
  ASSERT_TRUE(waitIdle());
  ASSERT_NE(find<QWidget>("video-creation-result"), nullptr);
  const char* const sections[] = {"video-creation-production-details", "video-creation-safety-report",
                                  "video-creation-audio-report", "video-creation-timeline",
                                  "video-creation-prompt-preview"};
  for (const char* name : sections) expand(QString::fromLatin1(name));
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    theme.setBrightness(brightness);
    QWidget* card = find<QWidget>("video-creation-result");
    ASSERT_NE(card, nullptr);
    test::drive::comeToRest(card);
    for (const char* name : sections) {
      auto* toggle = find<QToolButton>(QString::fromLatin1(name) + QStringLiteral("-toggle"));
      ASSERT_NE(toggle, nullptr) << name;
      EXPECT_TRUE(toggle->isEnabled()) << name;
      EXPECT_EQ(toggle->palette().color(QPalette::ButtonText).name().toStdString(),
                themeOf(toggle).colors.onSurface.name().toStdString())
          << name;
    }
    test::LintContext context;
    context.screen = QStringLiteral("video-result");
    context.way = brightness == Brightness::dark ? QStringLiteral("700 dark en") : QStringLiteral("700 light en");
    context.area = QStringLiteral("video");
    context.content = card;
    context.contentOnly = true;
    QStringList problems;
    for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
      problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
    }
    EXPECT_EQ(problems, QStringList{});
  }
  theme.setBrightness(Brightness::light);
}

TEST_F(VideoGenerationTest, ChineseLabels) {
  open(1100, chineseStrings);
  chooseAnalysedPhoto();
  EXPECT_EQ(buttonText(), QStringLiteral("生成视频"));
  setScript(QString());
  clickGenerate();
  EXPECT_EQ(errorText(), QStringLiteral("请至少填写一条字幕文案。"));
}

}  // namespace
}  // namespace vorlix
