// The screen lint itself: for each rule one small widget it must flag and one it must not, so
// the lint cannot pass a screen by seeing nothing.
#include "tests/support/screen_lint.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::LintFinding;
using test::LintRule;

struct LintCase {
  const char* name;
  LintRule rule;
  bool chinese;
  // Adds the widget named "probe" (directly or deep inside) to the shown window's body.
  std::function<void(QWidget* body)> build;
  bool flagged;
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QStringLiteral("probe"));
  return label;
}

QIcon squareIcon(QColor colour) {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.fillRect(QRect(2, 2, 16, 16), colour);
  return QIcon(pixmap);
}

const LintCase kCases[] = {
    {"buttonWithALoneAmpersand", LintRule::mnemonic, false,
     [](QWidget* body) { (new QPushButton(QStringLiteral("Characters & scenes"), body))->setObjectName("probe"); }, true},
    {"buttonWithAnEscapedAmpersand", LintRule::mnemonic, false,
     [](QWidget* body) { (new QPushButton(QStringLiteral("Characters && scenes"), body))->setObjectName("probe"); }, false},
    {"tabWithALoneAmpersand", LintRule::mnemonic, false,
     [](QWidget* body) {
       auto* tabs = new QTabBar(body);
       tabs->setObjectName("probe");
       tabs->addTab(QStringLiteral("Analyze script & shots"));
     }, true},
    {"buddiedLabelWithALoneAmpersand", LintRule::mnemonic, false,
     [](QWidget* body) {
       QLabel* label = plainLabel(QStringLiteral("Name & title"), body);
       label->setBuddy(new QLineEdit(body));
     }, true},
    {"labelWithoutBuddyShowsTheAmpersand", LintRule::mnemonic, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Name & title"), body); }, false},

    {"greyTextOnBlack", LintRule::contrast, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Scanner title"), body)->setStyleSheet("background:#000; color:#555;"); }, true},
    {"whiteTextOnBlack", LintRule::contrast, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Scanner title"), body)->setStyleSheet("background:#000; color:#fff;"); }, false},
    {"nearWhiteTextOnPink", LintRule::contrast, false,
     [](QWidget* body) { plainLabel(QStringLiteral("The story failed"), body)->setStyleSheet("background:#f9c5d1; color:#f5f5f5;"); }, true},
    {"faintIconButton", LintRule::contrast, false,
     [](QWidget* body) {
       auto* button = new QPushButton(body);
       button->setObjectName("probe");
       button->setAccessibleName("Stop");
       button->setIcon(squareIcon(QColor(0xdd, 0xdd, 0xdd)));
       button->setStyleSheet("background:#ffffff; border:none;");
     }, true},
    {"darkIconButton", LintRule::contrast, false,
     [](QWidget* body) {
       auto* button = new QPushButton(body);
       button->setObjectName("probe");
       button->setAccessibleName("Stop");
       button->setIcon(squareIcon(QColor(0x22, 0x22, 0x22)));
       button->setStyleSheet("background:#ffffff; border:none;");
     }, false},

    {"labelNarrowerThanItsText", LintRule::clipped, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Generate reference image"), body)->setFixedWidth(60); }, true},
    {"wrappingLabelWithRoom", LintRule::clipped, false,
     [](QWidget* body) {
       QLabel* label = plainLabel(QStringLiteral("Generate reference image"), body);
       label->setWordWrap(true);
       label->setFixedSize(120, 80);
     }, false},
    {"buttonNarrowerThanItsText", LintRule::clipped, false,
     [](QWidget* body) {
       auto* button = new QPushButton(QStringLiteral("Product images"), body);
       button->setObjectName("probe");
       button->setFixedWidth(40);
     }, true},
    {"multiLineFieldUnderOneLine", LintRule::clipped, false,
     [](QWidget* body) {
       auto* field = new QPlainTextEdit(body);
       field->setObjectName("probe");
       field->setAccessibleName("Details");
       field->setFixedHeight(8);
     }, true},
    {"multiLineFieldOfThreeLines", LintRule::clipped, false,
     [](QWidget* body) {
       auto* field = new QPlainTextEdit(body);
       field->setObjectName("probe");
       field->setAccessibleName("Details");
       field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 12);
     }, false},

    {"cardsWiderThanTheirPane", LintRule::overflow, false,
     [](QWidget* body) {
       auto* area = new QScrollArea(body);
       area->setObjectName("probe");
       area->setWidgetResizable(true);
       auto* cards = new QWidget;
       cards->setMinimumWidth(900);
       area->setWidget(cards);
       area->setFixedWidth(200);
     }, true},
    {"cardsThatFitTheirPane", LintRule::overflow, false,
     [](QWidget* body) {
       auto* area = new QScrollArea(body);
       area->setObjectName("probe");
       area->setWidgetResizable(true);
       area->setWidget(new QWidget);
       area->setFixedWidth(200);
     }, false},
    {"childPastItsParentsRightEdge", LintRule::overflow, false,
     [](QWidget* body) {
       auto* row = new QWidget(body);
       row->setFixedSize(200, 40);
       auto* card = new QWidget(row);
       card->setObjectName("probe");
       card->setGeometry(20, 0, 300, 40);
     }, true},
    {"childInsideItsParent", LintRule::overflow, false,
     [](QWidget* body) {
       auto* row = new QWidget(body);
       row->setFixedSize(200, 40);
       auto* card = new QWidget(row);
       card->setObjectName("probe");
       card->setGeometry(20, 0, 160, 40);
     }, false},

    {"tableFieldInEnglishInChinese", LintRule::language, true,
     [](QWidget* body) { plainLabel(QStringLiteral("Retry"), body); }, true},
    {"tableFieldInChinese", LintRule::language, true,
     [](QWidget* body) { plainLabel(QStringLiteral("重试"), body); }, false},
    {"hardCodedEnglishInChinese", LintRule::language, true,
     [](QWidget* body) { plainLabel(QStringLiteral("Generate Images"), body); }, true},
    {"userDataInChinese", LintRule::language, true,
     [](QWidget* body) { plainLabel(QStringLiteral("Lantern Festival rehearsal"), body); }, false},
    {"englishInEnglish", LintRule::language, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Retry"), body); }, false},

    {"characterNoFontDraws", LintRule::glyph, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Scenes ") + QString::fromUcs4(U"\U0010FFFD"), body); }, true},
    {"lettersAndHan", LintRule::glyph, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Scenes 场景"), body); }, false},

    {"labelLeftToQtsGuess", LintRule::autoText, false,
     [](QWidget* body) { (new QLabel(QStringLiteral("Help <b>article</b>"), body))->setObjectName("probe"); }, true},
    {"plainTextLabel", LintRule::autoText, false,
     [](QWidget* body) { plainLabel(QStringLiteral("Help <b>article</b>"), body); }, false},

    {"iconButtonWithoutAName", LintRule::accessibleName, false,
     [](QWidget* body) {
       auto* button = new QPushButton(body);
       button->setObjectName("probe");
       button->setIcon(squareIcon(Qt::black));
     }, true},
    {"iconButtonWithAName", LintRule::accessibleName, false,
     [](QWidget* body) {
       auto* button = new QPushButton(body);
       button->setObjectName("probe");
       button->setIcon(squareIcon(Qt::black));
       button->setAccessibleName(QStringLiteral("Stop"));
     }, false},
    {"fieldWithoutAName", LintRule::accessibleName, false,
     [](QWidget* body) { (new QLineEdit(body))->setObjectName("probe"); }, true},
    {"checkBoxWithText", LintRule::accessibleName, false,
     [](QWidget* body) { (new QCheckBox(QStringLiteral("Auto-renew"), body))->setObjectName("probe"); }, false},
};

class ScreenLintTest : public ::testing::TestWithParam<LintCase> {};

TEST_P(ScreenLintTest, FlagsWhatItMustAndNothingElse) {
  const LintCase& c = GetParam();
  auto window = std::make_unique<QWidget>();
  window->setStyleSheet(QStringLiteral("QWidget#body { background: #ffffff; }"));
  auto* layout = new QVBoxLayout(window.get());
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("body"));
  body->setAttribute(Qt::WA_StyledBackground);
  auto* bodyLayout = new QHBoxLayout(body);
  layout->addWidget(body);
  c.build(body);
  for (QWidget* child : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) bodyLayout->addWidget(child, 0, Qt::AlignLeft);
  bodyLayout->addStretch();
  window->resize(480, 160);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  test::pumpEvents(50);

  test::LintContext context;
  context.screen = QString::fromLatin1(c.name);
  context.area = QStringLiteral("lint");
  context.chinese = c.chinese;
  const QList<LintFinding> findings = test::lintScreen(window.get(), context);
  QStringList ofRule;
  for (const LintFinding& f : findings) {
    if (f.rule == c.rule && f.widget.startsWith(QStringLiteral("probe"))) ofRule.append(f.detail);
  }
  EXPECT_EQ(!ofRule.isEmpty(), c.flagged) << test::lintFindingsTable(findings).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rules, ScreenLintTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LintCase>& info) { return std::string(info.param.name); });

// Rule 8: a patch that a switch did not reach is named by the widget drawn there; two equal
// grabs give nothing.
TEST(ScreenLintSwitchTest, NamesThePatchASwitchDidNotReach) {
  auto window = std::make_unique<QWidget>();
  window->resize(320, 200);
  auto* row = new QWidget(window.get());
  row->setObjectName(QStringLiteral("payment-row"));
  row->setGeometry(40, 60, 200, 48);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QImage fresh(window->size(), QImage::Format_RGB32);
  fresh.fill(QColor(0x0b, 0x0b, 0x0c));
  test::LintContext context;
  context.screen = QStringLiteral("billing");
  context.area = QStringLiteral("billing");
  EXPECT_TRUE(test::lintSwitch(window.get(), fresh, fresh, context, QStringLiteral("theme")).isEmpty());

  QImage live = fresh;
  QPainter(&live).fillRect(QRect(40, 60, 200, 48), Qt::white);  // the row stayed light
  const QList<LintFinding> findings = test::lintSwitch(window.get(), live, fresh, context, QStringLiteral("theme"));
  ASSERT_FALSE(findings.isEmpty());
  EXPECT_EQ(findings.first().widget, QStringLiteral("payment-row"));
  EXPECT_EQ(findings.first().rule, LintRule::staleSwitch);
  EXPECT_TRUE(findings.first().detail.contains(QStringLiteral("#ffffff"))) << findings.first().detail.toStdString();
}

TEST(ScreenLintTest, ContrastIsTheWcagRatio) {
  EXPECT_NEAR(test::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(test::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.02);
  EXPECT_NEAR(test::contrastRatio(Qt::red, Qt::red), 1.0, 0.001);
}

}  // namespace
}  // namespace vorlix
