#include <QApplication>
#include <QCheckBox>
#include <QKeySequence>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/widgets/app_viewport.h"
#include "app/core/text/brand_text.h"
#include "app/core/errors.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/keyboard_dismiss_boundary.h"
#include "app/core/text/live_elapsed_time.h"
#include "app/core/widgets/plan_expiry_notice.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
namespace drive = test::drive;

// ---- elapsed time ----

struct ElapsedCase {
  qint64 seconds;
  const char* english;
  const char* chinese;
};

class ElapsedFormatTest : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedFormatTest, FormatsInBothLanguages) {
  const ElapsedCase& c = GetParam();
  EXPECT_EQ(formatLiveElapsed(c.seconds, englishStrings), QString::fromUtf8(c.english));
  EXPECT_EQ(formatLiveElapsed(c.seconds, chineseStrings), QString::fromUtf8(c.chinese));
}

INSTANTIATE_TEST_SUITE_P(Rules, ElapsedFormatTest,
                         ::testing::Values(ElapsedCase{0, "0s", "0s"},
                                           ElapsedCase{59, "59s", "59s"},
                                           ElapsedCase{61, "1m1s", "1分1s"},
                                           ElapsedCase{3600, "1h0s", "1小时0s"},
                                           ElapsedCase{3725, "1h2m5s", "1小时2分5s"},
                                           ElapsedCase{90061, "25h1m1s", "25小时1分1s"},
                                           ElapsedCase{-5, "0s", "0s"}));

TEST(LiveElapsedTime, TicksUntilDestroyedAndShowsZeroForABackwardClock) {
  qint64 now = 10;
  QWidget host;
  auto* scope = new AppStringsScope(&host, englishStrings);
  int builds = 0;
  auto* elapsed = new LiveElapsedTime([&] { return now; },
                                      [](const QString& text) { return "Took " + text; }, &host,
                                      20ms);
  QObject::connect(elapsed, &LiveElapsedTime::built, [&] { ++builds; });
  EXPECT_EQ(elapsed->text(), QStringLiteral("Took 10s"));
  now = 3725;
  ASSERT_TRUE(test::waitUntil([&] { return elapsed->elapsedText() == "1h2m5s"; }, 2000));
  now = -40;  // the clock went backwards
  ASSERT_TRUE(test::waitUntil([&] { return elapsed->elapsedText() == "0s"; }, 2000));
  const int before = builds;
  ASSERT_TRUE(test::waitUntil([&] { return builds >= before + 3; }, 2000));
  // A language switch shows the other suffixes.
  now = 61;
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(test::waitUntil([&] { return elapsed->text() == QStringLiteral("Took 1分1s"); }, 2000));
  delete elapsed;
  const int final = builds;
  test::pumpEvents(60);
  EXPECT_EQ(builds, final);
}

// ---- brand text ----

struct BrandCase {
  const char* in;
  const char* out;
};

class BrandTextTest : public ::testing::TestWithParam<BrandCase> {};

TEST_P(BrandTextTest, ReplacesTheCodeName) {
  EXPECT_EQ(normalizeAssistantBrand(QString::fromUtf8(GetParam().in)),
            QString::fromUtf8(GetParam().out));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BrandTextTest,
    ::testing::Values(BrandCase{"DREVIK", "Vorlix"}, BrandCase{"drevik", "Vorlix"},
                      BrandCase{"Hi, I am Drevik.", "Hi, I am Vorlix."},
                      BrandCase{"myDrEvIkApp", "myVorlixApp"},
                      BrandCase{"drevikdrevik", "VorlixVorlix"},
                      BrandCase{"ddrevikk", "dVorlixk"}, BrandCase{"drevi k", "drevi k"},
                      BrandCase{"drevi", "drevi"}, BrandCase{"", ""},
                      BrandCase{"你好 DREVIK 助手", "你好 Vorlix 助手"},
                      // The Kelvin sign is not the letter k.
                      BrandCase{"drevi\u212A", "drevi\u212A"},
                      BrandCase{"Vorlix stays", "Vorlix stays"}));

// ---- viewport ----

TEST(AppViewport, PagesMeasureAgainstTheirPane) {
  QWidget window;
  window.resize(900, 700);
  auto* outside = new QLabel(&window);
  auto* pane = new AppViewport(nullptr, &window);
  pane->setGeometry(300, 0, 600, 700);
  auto* page = new QLabel(QStringLiteral("page"));
  pane->setChild(page);
  QList<QSize> sizes;
  QObject::connect(pane, &AppViewport::sizeChanged, [&](QSize s) { sizes.append(s); });
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  EXPECT_EQ(viewportSize(page), QSize(600, 700));
  EXPECT_EQ(page->geometry(), QRect(0, 0, 600, 700));
  EXPECT_EQ(viewportSize(outside), QSize(900, 700));
  EXPECT_EQ(viewportSize(nullptr), QSize());
  pane->resize(500, 650);
  EXPECT_EQ(viewportSize(page), QSize(500, 650));
  ASSERT_FALSE(sizes.isEmpty());
  EXPECT_EQ(sizes.last(), QSize(500, 650));
}

// ---- keyboard dismiss ----

TEST(KeyboardDismissBoundary, PressOutsideTheFieldEndsEditing) {
  QWidget window;
  auto* outerLayout = new QVBoxLayout(&window);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* field = new QLineEdit;
  auto* other = new QLineEdit;
  auto* plain = new QLabel(QStringLiteral("plain area"));
  plain->setMinimumHeight(40);
  auto* button = new QPushButton(QStringLiteral("Go"));
  button->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(field);
  layout->addWidget(other);
  layout->addWidget(plain);
  layout->addWidget(button);
  outerLayout->addWidget(new KeyboardDismissBoundary(content));
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  // The press that gives the field its focus keeps it, and so does a press inside it later.
  drive::click(field);
  ASSERT_TRUE(field->hasFocus());
  drive::type(QStringLiteral("typed"));
  EXPECT_EQ(field->text(), QStringLiteral("typed"));
  drive::click(field);
  EXPECT_TRUE(field->hasFocus());  // inside the field: still editing
  drive::click(plain);
  EXPECT_FALSE(field->hasFocus());

  drive::click(field);
  ASSERT_TRUE(field->hasFocus());
  drive::click(button);
  EXPECT_FALSE(field->hasFocus());
  EXPECT_EQ(clicks, 1);  // the press still reached the button

  drive::click(field);
  drive::clickAndType(other, QStringLiteral("more"));
  EXPECT_TRUE(other->hasFocus());  // another field simply takes over
  EXPECT_EQ(other->text(), QStringLiteral("more"));
}

TEST(KeyboardDismissBoundary, ReleasesMultiLineEditorsToo) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  auto* editor = new QPlainTextEdit;
  auto* plain = new QLabel(QStringLiteral("plain area"));
  plain->setMinimumHeight(40);
  inner->addWidget(editor);
  inner->addWidget(plain);
  layout->addWidget(new KeyboardDismissBoundary(content));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  drive::clickAndType(editor, QStringLiteral("first line\nsecond"));
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("first line\nsecond"));
  drive::click(editor->viewport());
  EXPECT_TRUE(editor->hasFocus());
  drive::click(plain);
  EXPECT_FALSE(editor->hasFocus());
}

TEST(KeyboardDismissBoundary, FieldsOutsideTheBoundaryKeepTheirFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* outsideField = new QLineEdit;
  auto* inner = new QLabel(QStringLiteral("inside"));
  inner->setMinimumHeight(40);
  layout->addWidget(outsideField);
  layout->addWidget(new KeyboardDismissBoundary(inner));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  drive::click(outsideField);
  ASSERT_TRUE(outsideField->hasFocus());
  drive::click(inner);
  EXPECT_TRUE(outsideField->hasFocus());
}

// ---- tech chrome ----

TEST(TechTag, ErrorColourGivesTheErrorLook) {
  QWidget host;
  auto* controller = new ThemeController(Brightness::light, 0, &host);
  controller->provide(&host);
  const ColorRoles& colors = controller->theme().colors;
  const QColor sameValue = QColor::fromRgba(colors.error.rgba());
  TechTag error(0xE151, QStringLiteral("Failed"), sameValue, &host);
  TechTag primary(0xE151, QStringLiteral("Ready"), colors.primary, &host);
  TechTag plain(0xE151, QStringLiteral("Draft"), std::nullopt, &host);
  EXPECT_TRUE(error.isErrorLook());
  EXPECT_EQ(error.foregroundColor(), colors.error);
  EXPECT_FALSE(primary.isErrorLook());
  EXPECT_FALSE(plain.isErrorLook());
  EXPECT_EQ(primary.foregroundColor(), plain.foregroundColor());
  EXPECT_EQ(primary.fillColor(), plain.fillColor());
  EXPECT_NE(error.fillColor(), plain.fillColor());
  // Sized to its content.
  TechTag longer(0xE151, QStringLiteral("A much longer label"), std::nullopt, &host);
  EXPECT_GT(longer.sizeHint().width(), plain.sizeHint().width());
}

TEST(TechPanel, KeepsPaddingMarginAndMaximumWidth) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* child = new QLabel(QStringLiteral("inside"));
  auto* panel = new TechPanel(child, QMargins(10, 10, 10, 10), QMargins(5, 5, 5, 5), 300);
  layout->addWidget(panel);
  window.resize(800, 200);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  EXPECT_EQ(panel->boxRect().width(), 300);
  EXPECT_EQ(child->geometry().left() - panel->boxRect().left(), 10);
  EXPECT_EQ(panel->boxRect().left(), 5);
}

TEST(TechTag, KeepsTheErrorLookAcrossALiveSwitch) {
  QWidget host;
  auto* controller = new ThemeController(Brightness::light, 0, &host);
  controller->provide(&host);
  // The owner took the error colour of the theme in force when it made the tag.
  TechTag error(0xE151, QStringLiteral("Failed"), controller->theme().colors.error, &host);
  controller->setBrightness(Brightness::dark);
  EXPECT_TRUE(error.isErrorLook());
  EXPECT_EQ(error.foregroundColor(), controller->theme().colors.error);
}

TEST(TechTag, ACutLabelShowsWholeInItsTooltip) {
  QWidget host;
  auto* tag = new TechTag(0xE151, QStringLiteral("Generate reference image"), std::nullopt, &host);
  tag->setFixedWidth(80);
  host.resize(200, 40);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  ASSERT_TRUE(test::waitUntil([&] { return !tag->toolTip().isEmpty(); }));
  EXPECT_EQ(tag->toolTip(), QStringLiteral("Generate reference image"));
}

// ---- labels ----

TEST(ElidedLabel, CutsAtTheEndWithTheWholeTextAsTooltip) {
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  auto* label = new labels::ElidedLabel(QStringLiteral("Generate reference image"));
  row->addWidget(label);
  host.resize(60, 40);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  ASSERT_TRUE(test::waitUntil([&] { return label->isElided(); }));
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
  EXPECT_TRUE(QStringLiteral("Generate reference image").startsWith(label->text().chopped(1)));
  EXPECT_EQ(label->toolTip(), QStringLiteral("Generate reference image"));
  EXPECT_EQ(label->fullText(), QStringLiteral("Generate reference image"));

  host.resize(600, 40);
  ASSERT_TRUE(test::waitUntil([&] { return !label->isElided(); }));
  EXPECT_EQ(label->text(), QStringLiteral("Generate reference image"));
  EXPECT_TRUE(label->toolTip().isEmpty());
}

TEST(PlainLabel, AmpersandsReachButtonsAsThemselves) {
  const QString text = QStringLiteral("Characters & scenes");
  QWidget host;
  new AppStringsScope(&host, englishStrings);
  auto* row = new QVBoxLayout(&host);
  auto* push = new QPushButton;
  auto* tool = new QToolButton;
  auto* box = new QCheckBox;
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool),
                             static_cast<QAbstractButton*>(box)}) {
    labels::setPlainText(b, text);
    row->addWidget(b);
    // No mnemonic: Alt+S stays free, and the name read out is the text itself.
    EXPECT_TRUE(QKeySequence::mnemonic(b->text()).isEmpty()) << b->text().toStdString();
  }
  auto* tab = new DesktopSectionTab(text, false, {}, std::nullopt);
  row->addWidget(tab);
  EXPECT_TRUE(QKeySequence::mnemonic(tab->text()).isEmpty());
  EXPECT_EQ(tab->label(), text);
  EXPECT_EQ(labels::plainLabel(QStringLiteral("A && B & C")), QStringLiteral("A &&&& B && C"));
}

// ---- history controls ----

TEST(HistoryPaginationBar, ButtonsFollowTheStateAndTheSpinnerShowsWhileLoading) {
  int previous = 0;
  int next = 0;
  QWidget host;
  new AppStringsScope(&host, englishStrings);
  auto* bar = new HistoryPaginationBar(2, true, true, false, [&] { ++previous; }, [&] { ++next; },
                                       QStringLiteral("history-previous"),
                                       QStringLiteral("history-next"), &host);
  host.resize(500, 60);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  EXPECT_EQ(bar->pageLabel(), englishStrings.historyPage(2));
  EXPECT_EQ(bar->previousButton()->objectName(), QStringLiteral("history-previous"));
  EXPECT_EQ(bar->nextButton()->objectName(), QStringLiteral("history-next"));
  EXPECT_FALSE(bar->isSpinnerShown());
  drive::click(bar->previousButton());
  drive::click(bar->nextButton());
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(next, 1);
  // Equal halves beside the label.
  EXPECT_NEAR(bar->previousButton()->width(), bar->nextButton()->width(), 1);

  bar->setState(3, true, true, true);
  EXPECT_FALSE(bar->previousButton()->isEnabled());
  EXPECT_FALSE(bar->nextButton()->isEnabled());
  EXPECT_TRUE(bar->isSpinnerShown());
  drive::click(bar->nextButton());
  EXPECT_EQ(next, 1);

  bar->setState(1, false, true, false);
  EXPECT_FALSE(bar->previousButton()->isEnabled());
  EXPECT_TRUE(bar->nextButton()->isEnabled());
  EXPECT_FALSE(bar->isSpinnerShown());
}

TEST(HistoryPaginationBar, SpeaksChinese) {
  QWidget host;
  new AppStringsScope(&host, chineseStrings);
  auto* bar = new HistoryPaginationBar(4, true, true, false, {}, {}, {}, {}, &host);
  EXPECT_EQ(bar->previousButton()->accessibleName(), QStringLiteral("上一页"));
  EXPECT_EQ(bar->nextButton()->accessibleName(), QStringLiteral("下一页"));
  EXPECT_EQ(bar->pageLabel(), chineseStrings.historyPage(4));
}

TEST(HistoryPaginationBar, MadeBeforeItsParentItSpeaksThePagesLanguage) {
  QWidget host;
  new AppStringsScope(&host, chineseStrings);
  auto* row = new QVBoxLayout(&host);
  // Made loose, as a list builds its pager, then placed.
  auto* bar = new HistoryPaginationBar(2, true, true, false, {}, {});
  auto* header = new CollapsibleHistoryHeader(QStringLiteral("历史"), false, {});
  row->addWidget(bar);
  row->addWidget(header);
  host.show();
  EXPECT_EQ(bar->nextButton()->accessibleName(), QStringLiteral("下一页"));
  EXPECT_EQ(bar->pageLabel(), chineseStrings.historyPage(2));
  EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("展开历史记录"));
}

TEST(CollapsibleHistoryHeader, TogglesFromTheRowAndTheButton) {
  int toggles = 0;
  QWidget host;
  auto* header = new CollapsibleHistoryHeader(QStringLiteral("History"), true, [&] { ++toggles; },
                                              QStringLiteral("history-toggle"), &host);
  host.resize(400, 60);
  header->resize(400, 56);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  EXPECT_EQ(header->toggleButton()->objectName(), QStringLiteral("history-toggle"));
  EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("Collapse history"));
  drive::click(header->toggleButton());
  EXPECT_EQ(toggles, 1);
  drive::click(header, QPoint(100, header->height() / 2));
  EXPECT_EQ(toggles, 2);
  header->setExpanded(false);
  EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("Expand history"));
  new AppStringsScope(&host, chineseStrings);
  header->setExpanded(false);
  EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("展开历史记录"));
  header->setExpanded(true);
  EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("折叠历史记录"));
}

// ---- plan expiry ----

TEST(PlanExpiryNotice, ShowsItsTextsAndRenews) {
  int renewals = 0;
  QWidget host;
  new AppStringsScope(&host, englishStrings);
  auto* notice = new PlanExpiryNotice([&] { ++renewals; }, &host);
  host.resize(600, 100);
  notice->resize(600, 80);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  EXPECT_EQ(notice->objectName(), QStringLiteral("plan-expiry-notice"));
  EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("Plan expired"));
  EXPECT_EQ(notice->subtitleLabel()->text(), QStringLiteral("History available"));
  QPushButton* renew = notice->renewButton();
  EXPECT_EQ(renew->objectName(), QStringLiteral("plan-expiry-renew"));
  EXPECT_EQ(renew->text(), QStringLiteral("Renew"));
  EXPECT_EQ(renew->toolTip(), QStringLiteral("Renew plan"));
  EXPECT_GE(renew->height(), 48);
  EXPECT_GE(renew->width(), 48);
  drive::click(renew);
  EXPECT_EQ(renewals, 1);
  EXPECT_FALSE(notice->isStacked());
}

TEST(PlanExpiryNotice, WithoutCallbackTheButtonIsDisabled) {
  QWidget host;
  new AppStringsScope(&host, chineseStrings);
  auto* notice = new PlanExpiryNotice({}, &host);
  EXPECT_FALSE(notice->renewButton()->isEnabled());
  EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("套餐已过期"));
  EXPECT_EQ(notice->subtitleLabel()->text(), QStringLiteral("历史记录仍可查看"));
  EXPECT_EQ(notice->renewButton()->text(), QStringLiteral("续订"));
  EXPECT_EQ(notice->renewButton()->toolTip(), QStringLiteral("续订套餐"));
}

TEST(PlanExpiryNotice, StacksOnlyWhenNarrowWithLargeText) {
  EXPECT_FALSE(PlanExpiryNotice::stacksAt(359, 1.5));   // 21 px is not more than 21
  EXPECT_TRUE(PlanExpiryNotice::stacksAt(359, 1.6));
  EXPECT_FALSE(PlanExpiryNotice::stacksAt(360, 2.0));
  EXPECT_FALSE(PlanExpiryNotice::stacksAt(200, 1.0));

  QWidget host;
  auto* notice = new PlanExpiryNotice([] {}, &host);
  QFont big = notice->font();
  big.setPixelSize(24);
  notice->setFont(big);
  notice->resize(300, 160);
  host.resize(300, 200);
  host.show();
  (void)QTest::qWaitForWindowExposed(&host);
  EXPECT_TRUE(notice->isStacked());
  EXPECT_GT(notice->renewButton()->y(), notice->titleLabel()->mapTo(notice, QPoint(0, 0)).y());
  notice->resize(500, 160);
  EXPECT_FALSE(notice->isStacked());
}

}  // namespace
}  // namespace vorlix
