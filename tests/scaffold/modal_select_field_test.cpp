#include "app/core/widgets/modal_select_field.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "app/core/text/app_strings.h"
#include "app/platform/app_dialog.h"
#include "tests/scaffold/scaffold_test_window.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

QList<ModalSelectOption> numberedOptions(int count) {
  QList<ModalSelectOption> options;
  for (int i = 0; i < count; ++i) {
    options.append(ModalSelectOption(i, QStringLiteral("Option %1").arg(i)));
  }
  return options;
}

QList<QAbstractButton*> visibleItems(const ModalSelectField& field) {
  QList<QAbstractButton*> out;
  for (QAbstractButton* item : field.menuItems()) {
    if (item->isVisible()) out.append(item);
  }
  return out;
}

QStringList visibleLabels(const ModalSelectField& field) {
  QStringList out;
  for (QAbstractButton* item : visibleItems(field)) out.append(item->text());
  return out;
}

struct Changes {
  QList<QVariant> values;
  ModalSelectField::OnChanged callback() {
    return [this](const QVariant& v) { values.append(v); };
  }
};

// ---- size limits ----

struct MetricsCase {
  const char* name;
  std::optional<int> menuWidth;
  QSize viewport;
  int width;
  int maxHeight;
};

class SelectMenuMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(SelectMenuMetricsTest, LimitsTheMenuByTheViewport) {
  const MetricsCase& c = GetParam();
  const SelectMenuMetrics metrics = selectMenuMetrics(c.menuWidth, c.viewport);
  EXPECT_EQ(metrics.width, c.width);
  EXPECT_EQ(metrics.maxHeight, c.maxHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SelectMenuMetricsTest,
    ::testing::Values(MetricsCase{"default_width", std::nullopt, {1000, 1000}, 320, 360},
                      MetricsCase{"sixty_five_percent", std::nullopt, {1000, 400}, 320, 260},
                      MetricsCase{"odd_height_rounds_down", std::nullopt, {1000, 401}, 320, 260},
                      MetricsCase{"cap_at_360", std::nullopt, {1000, 554}, 320, 360},
                      MetricsCase{"given_width", 280, {1000, 800}, 280, 360},
                      MetricsCase{"narrow_viewport", 280, {200, 800}, 200, 360},
                      MetricsCase{"default_in_narrow_viewport", std::nullopt, {250, 800}, 250, 360},
                      MetricsCase{"negative_width", -5, {800, 800}, 0, 360}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the open menu in a window ----

class SelectFieldTest : public ::testing::Test {
 protected:
  void build(QSize windowSize, int optionCount = 40) {
    ui = std::make_unique<test::ScaffoldTestWindow>(windowSize);
    field = new ModalSelectField;
    field->setLabel(QStringLiteral("Model"));
    field->setOptions(numberedOptions(optionCount));
    field->setOnChanged(changes.callback());
    ui->homeLayout->addWidget(field);
    ui->homeLayout->addStretch(1);
    ui->show();
  }

  void open() {
    drive::click(field->anchor());
    ASSERT_TRUE(field->isMenuOpen());
    test::pumpEvents(10);
  }

  std::unique_ptr<test::ScaffoldTestWindow> ui;
  ModalSelectField* field = nullptr;
  Changes changes;
};

TEST_F(SelectFieldTest, MenuHeightFollowsTheViewport) {
  struct Case {
    QSize window;
    int expected;
  };
  for (const Case c : {Case{{800, 400}, 260}, Case{{800, 1000}, 360}}) {
    SCOPED_TRACE(c.window.height());
    build(c.window);
    open();
    EXPECT_EQ(field->menu()->height(), c.expected);
    EXPECT_EQ(field->menu()->width(), 320);
    drive::key(Qt::Key_Escape);
    EXPECT_FALSE(field->isMenuOpen());
  }
}

TEST_F(SelectFieldTest, ShortListIsAsTallAsItsContent) {
  build({800, 1000}, 2);
  open();
  EXPECT_LT(field->menu()->height(), 200);
  EXPECT_GE(field->menu()->height(), 2 * ModalSelectField::kItemMinHeight);
  for (QAbstractButton* item : field->menuItems()) {
    EXPECT_GE(item->height(), ModalSelectField::kItemMinHeight);
  }
}

TEST_F(SelectFieldTest, PillMenuIsClampedToTheViewportWidth) {
  build({200, 600});
  field->setMenuWidth(280);
  open();
  EXPECT_EQ(field->menu()->width(), 200);
  EXPECT_EQ(ui->rectInWindow(field->menu()).left(), 0);
}

TEST_F(SelectFieldTest, ViewportOfAPaneDecidesTheSize) {
  // The pane is smaller than the window: the menu measures against the pane.
  ui = std::make_unique<test::ScaffoldTestWindow>(QSize(900, 900));
  auto* pane = new AppViewport;
  pane->setFixedSize(240, 300);
  field = new ModalSelectField;
  field->setLabel(QStringLiteral("Model"));
  field->setOptions(numberedOptions(40));
  field->setOnChanged(changes.callback());
  auto* paneLayout = new QVBoxLayout;
  auto* paneBody = new QWidget;
  paneBody->setLayout(paneLayout);
  paneLayout->addWidget(field);
  paneLayout->addStretch(1);
  pane->setChild(paneBody);
  ui->homeLayout->addWidget(pane);
  ui->show();
  EXPECT_EQ(viewportSize(field), QSize(240, 300));
  open();
  EXPECT_EQ(field->menu()->width(), 240);
  EXPECT_EQ(field->menu()->height(), 195);
}

TEST_F(SelectFieldTest, MenuOpensSixPixelsBelowTheAnchorsStart) {
  build({800, 800}, 3);
  open();
  const QRect anchor = ui->rectInWindow(field->anchor());
  const QRect menu = ui->rectInWindow(field->menu());
  EXPECT_EQ(menu.top(), anchor.bottom() + 1 + 6);
  EXPECT_EQ(menu.left(), anchor.left());
}

TEST_F(SelectFieldTest, MenuNearTheBottomOpensAboveTheAnchor) {
  ui = std::make_unique<test::ScaffoldTestWindow>(QSize(800, 500));
  field = new ModalSelectField;
  field->setLabel(QStringLiteral("Model"));
  field->setOptions(numberedOptions(3));
  field->setOnChanged(changes.callback());
  ui->homeLayout->addStretch(1);
  ui->homeLayout->addWidget(field);
  ui->show();
  open();
  const QRect anchor = ui->rectInWindow(field->anchor());
  const QRect menu = ui->rectInWindow(field->menu());
  EXPECT_EQ(menu.bottom() + 1, anchor.top() - 6);
}

TEST_F(SelectFieldTest, ActivatingTheAnchorToggles) {
  build({800, 600}, 3);
  drive::click(field->anchor());
  EXPECT_TRUE(field->isMenuOpen());
  drive::click(field->anchor());
  EXPECT_FALSE(field->isMenuOpen());
  // The keyboard opens and closes it as well.
  drive::tabTo(field->anchor());
  drive::key(Qt::Key_Return);
  EXPECT_TRUE(field->isMenuOpen());
  drive::key(Qt::Key_Space);
  EXPECT_FALSE(field->isMenuOpen());
  EXPECT_TRUE(changes.values.isEmpty());
}

TEST_F(SelectFieldTest, ClickOutsideClosesAndReachesItsTarget) {
  build({800, 600}, 3);
  auto* other = new QPushButton(QStringLiteral("Elsewhere"));
  ui->homeLayout->addWidget(other);
  int clicks = 0;
  QObject::connect(other, &QPushButton::clicked, [&] { ++clicks; });
  test::pumpEvents(10);
  open();
  ASSERT_FALSE(ui->rectInWindow(field->menu()).intersects(ui->rectInWindow(other)));
  drive::click(other);
  EXPECT_FALSE(field->isMenuOpen());
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(changes.values.isEmpty());
}

TEST_F(SelectFieldTest, EscapeClosesAndReturnsFocusToTheAnchor) {
  build({800, 600}, 3);
  field->setSearchable(true);
  open();
  ASSERT_TRUE(field->searchBox()->hasFocus());
  drive::key(Qt::Key_Escape);
  EXPECT_FALSE(field->isMenuOpen());
  EXPECT_TRUE(field->anchor()->hasFocus());
}

TEST_F(SelectFieldTest, ChoosingCallsOnChangedAndCloses) {
  build({800, 600}, 3);
  open();
  drive::click(field->menuItems().at(2));
  EXPECT_FALSE(field->isMenuOpen());
  ASSERT_EQ(changes.values.size(), 1);
  EXPECT_EQ(changes.values[0], QVariant(2));
  // The field keeps no value of its own.
  EXPECT_EQ(field->selectedIndex(), -1);
}

TEST_F(SelectFieldTest, ChoosingTheSelectedOptionAgainStillCalls) {
  build({800, 600}, 3);
  field->setValue(1);
  open();
  drive::click(field->menuItems().at(1));
  ASSERT_EQ(changes.values.size(), 1);
  EXPECT_EQ(changes.values[0], QVariant(1));
}

TEST_F(SelectFieldTest, ARefreshOfTheOptionsKeepsTheOpenMenusItems) {
  build({800, 600}, 3);
  open();
  const QList<QAbstractButton*> before = field->menuItems();
  drive::hover(before.at(1));
  ASSERT_TRUE(before.at(1)->hasFocus());
  // A poll hands the same options again, then one whose last label changed.
  field->setOptions(numberedOptions(3));
  EXPECT_EQ(field->menuItems(), before);
  QList<ModalSelectOption> renamed = numberedOptions(3);
  renamed[2].label = QStringLiteral("Option two");
  field->setOptions(renamed);
  const QList<QAbstractButton*> after = field->menuItems();
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.at(0), before.at(0));
  EXPECT_EQ(after.at(1), before.at(1));
  EXPECT_EQ(after.at(2)->text(), QStringLiteral("Option two"));
  EXPECT_TRUE(after.at(1)->hasFocus());
  // The kept item still chooses its own option, and a shorter list drops the rest.
  field->setOptions(numberedOptions(2));
  ASSERT_EQ(field->menuItems().size(), 2);
  drive::click(field->menuItems().at(1));
  ASSERT_EQ(changes.values.size(), 1);
  EXPECT_EQ(changes.values[0], QVariant(1));
}

TEST_F(SelectFieldTest, DisabledOptionCannotBeChosen) {
  build({800, 600}, 0);
  field->setOptions({{QStringLiteral("a"), QStringLiteral("Alpha")},
                     {QStringLiteral("b"), QStringLiteral("Beta"), std::nullopt, false},
                     {QStringLiteral("c"), QStringLiteral("Gamma")}});
  open();
  QAbstractButton* beta = field->menuItems().at(1);
  EXPECT_TRUE(beta->isVisible());
  EXPECT_FALSE(beta->isEnabled());
  drive::click(beta);
  test::pumpEvents(10);
  EXPECT_TRUE(changes.values.isEmpty());
  EXPECT_TRUE(field->isMenuOpen());
  // The keyboard skips it too (the pointer resting on an option gives it the keyboard focus).
  QAbstractButton* alpha = field->menuItems().at(0);
  drive::hover(alpha);
  ASSERT_TRUE(alpha->hasFocus());
  drive::key(Qt::Key_Down);
  EXPECT_TRUE(field->menuItems().at(2)->hasFocus());
  drive::key(Qt::Key_Return);
  ASSERT_EQ(changes.values.size(), 1);
  EXPECT_EQ(changes.values[0], QVariant(QStringLiteral("c")));
}

TEST_F(SelectFieldTest, KeyboardOpensMovesAndChooses) {
  build({800, 600}, 3);
  drive::tabTo(field->anchor());
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(field->isMenuOpen());
  drive::key(Qt::Key_Down);
  ASSERT_TRUE(field->menuItems().at(0)->hasFocus());
  drive::key(Qt::Key_Down);
  ASSERT_TRUE(field->menuItems().at(1)->hasFocus());
  drive::key(Qt::Key_Return);
  EXPECT_FALSE(field->isMenuOpen());
  ASSERT_EQ(changes.values.size(), 1);
  EXPECT_EQ(changes.values[0], QVariant(1));
  EXPECT_TRUE(field->anchor()->hasFocus());
}

TEST_F(SelectFieldTest, SearchIgnoresBlanksAndLetterCase) {
  build({800, 600}, 0);
  field->setSearchable(true);
  field->setOptions({{1, QStringLiteral("foobar")},
                     {2, QStringLiteral("FooBaz")},
                     {3, QStringLiteral("bar")},
                     {4, QStringLiteral("xFOOy")}});
  open();
  QLineEdit* search = field->searchBox();
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->placeholderText(), QStringLiteral("Search"));
  ASSERT_TRUE(search->hasFocus());  // the open menu puts the keyboard into its search box
  drive::type(QStringLiteral(" FOO "));
  EXPECT_EQ(field->query(), QStringLiteral("foo"));
  EXPECT_EQ(visibleLabels(*field),
            (QStringList{QStringLiteral("foobar"), QStringLiteral("FooBaz"), QStringLiteral("xFOOy")}));
  const int filteredHeight = field->menu()->height();

  drive::replaceText(search, QStringLiteral("nothing"));
  EXPECT_TRUE(visibleLabels(*field).isEmpty());
  // Only the header and the search box are left.
  EXPECT_LT(field->menu()->height(), filteredHeight);
  EXPECT_TRUE(search->isVisible());
}

TEST_F(SelectFieldTest, ClosingResetsTheQuery) {
  build({800, 600}, 0);
  field->setSearchable(true);
  field->setOptions({{1, QStringLiteral("foobar")}, {2, QStringLiteral("bar")}});
  open();
  drive::clickAndType(field->searchBox(), QStringLiteral("foo"));
  ASSERT_EQ(visibleItems(*field).size(), 1);
  drive::click(field->anchor());
  EXPECT_FALSE(field->isMenuOpen());
  EXPECT_TRUE(field->query().isEmpty());
  open();
  EXPECT_TRUE(field->searchBox()->text().isEmpty());
  EXPECT_EQ(visibleItems(*field).size(), 2);
}

TEST_F(SelectFieldTest, WithoutOptionsOrCallbackItNeverOpens) {
  build({800, 600}, 0);
  EXPECT_FALSE(field->isFieldEnabled());
  EXPECT_FALSE(field->anchor()->isEnabled());
  drive::click(field->anchor());
  EXPECT_FALSE(field->isMenuOpen());

  field->setOptions(numberedOptions(2));
  field->setOnChanged({});
  EXPECT_FALSE(field->anchor()->isEnabled());
  drive::click(field->anchor());
  EXPECT_FALSE(field->isMenuOpen());
  field->openMenu();  // nor when its owner asks
  EXPECT_FALSE(field->isMenuOpen());

  field->setOnChanged(changes.callback());
  EXPECT_TRUE(field->anchor()->isEnabled());
  drive::click(field->anchor());
  EXPECT_TRUE(field->isMenuOpen());
}

TEST_F(SelectFieldTest, EqualValuesSelectOnlyTheFirst) {
  build({800, 600}, 0);
  field->setOptions({{7, QStringLiteral("First")}, {7, QStringLiteral("Second")}});
  field->setValue(7);
  EXPECT_EQ(field->selectedLabel(), QStringLiteral("First"));
  open();
  const QList<QAbstractButton*> items = field->menuItems();
  EXPECT_NE(items[0]->findChild<QLabel*>(QStringLiteral("select-item-check")), nullptr);
  EXPECT_EQ(items[1]->findChild<QLabel*>(QStringLiteral("select-item-check")), nullptr);
  QAccessibleInterface* first = QAccessible::queryAccessibleInterface(items[0]);
  QAccessibleInterface* second = QAccessible::queryAccessibleInterface(items[1]);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->state().selected);
  EXPECT_FALSE(second->state().selected);
}

TEST_F(SelectFieldTest, AnchorNamesLabelAndChoice) {
  build({800, 600}, 3);
  EXPECT_EQ(field->anchor()->accessibleName(), QStringLiteral("Model"));
  field->setValue(2);
  EXPECT_EQ(field->anchor()->accessibleName(), QStringLiteral("Model: Option 2"));
  field->setValue(99);
  EXPECT_EQ(field->selectedIndex(), -1);
  EXPECT_EQ(field->anchor()->accessibleName(), QStringLiteral("Model"));
  // The pill shows the label when nothing is selected, and names it in its tooltip.
  field->setMenuWidth(240);
  EXPECT_EQ(field->anchor()->text(), QStringLiteral("Model"));
  EXPECT_EQ(field->anchor()->toolTip(), QStringLiteral("Model"));
  field->setValue(1);
  EXPECT_EQ(field->anchor()->text(), QStringLiteral("Option 1"));
}

TEST_F(SelectFieldTest, LooksKeepTheirHeights) {
  build({800, 600}, 3);
  EXPECT_GE(field->anchor()->height(), 48);
  field->setDense(true);
  test::pumpEvents(10);
  EXPECT_GE(field->anchor()->sizeHint().height(), 48);
  field->setMenuWidth(200);
  test::pumpEvents(10);
  // The pill is as wide as its content, not the row.
  EXPECT_LT(field->width(), 400);
}

// The pill at its own width draws its label exactly as a much wider pill does: never elided.
TEST_F(SelectFieldTest, ThePillShowsItsWholeLabel) {
  build({800, 600}, 0);
  field->setMenuWidth(280);
  for (const QString& label : {QStringLiteral("Enter to send"), QStringLiteral("Shift+Enter to send"),
                               QStringLiteral("Enter 发送"), QStringLiteral("Auto (Free)")}) {
    field->setOptions({ModalSelectOption(1, label)});
    field->setValue(1);
    test::pumpEvents(10);
    QAbstractButton* pill = field->anchor();
    const QSize natural = pill->sizeHint();
    pill->resize(natural);
    const QImage snug = pill->grab().toImage();
    pill->resize(natural.width() + 120, natural.height());
    const QImage wide = pill->grab().toImage();
    // Everything left of where the snug pill's chevron starts.
    const QRect text(0, 0, natural.width() - 14 - 16 - 6, natural.height());
    EXPECT_EQ(snug.copy(text), wide.copy(text)) << label.toStdString();
  }
}

TEST_F(SelectFieldTest, MenuCarriesTheModalKeyAndHeader) {
  build({800, 600}, 2);
  field->setModalKey(QStringLiteral("image-creation-selection-modal"));
  open();
  EXPECT_EQ(field->menu()->objectName(), QStringLiteral("image-creation-selection-modal"));
  auto* header = field->menu()->findChild<QLabel*>(QStringLiteral("select-menu-header"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), QStringLiteral("Model"));
}

TEST_F(SelectFieldTest, ChineseSearchHint) {
  build({800, 600}, 2);
  new AppStringsScope(ui->window.get(), chineseStrings);
  field->setSearchable(true);
  open();
  EXPECT_EQ(field->searchBox()->placeholderText(), QStringLiteral("搜索"));
}

TEST_F(SelectFieldTest, OwnerMayDropTheFieldInItsCallback) {
  build({800, 600}, 3);
  QPointer<ModalSelectField> guard(field);
  field->setOnChanged([&](const QVariant&) { delete field; });
  open();
  drive::click(field->menuItems().at(0));
  test::pumpEvents(20);
  EXPECT_TRUE(guard.isNull());
}

TEST_F(SelectFieldTest, PushedRouteClosesTheMenu) {
  build({800, 600}, 3);
  open();
  ui->navigator->pushRoute(new QWidget);
  EXPECT_FALSE(field->isMenuOpen());
}

TEST_F(SelectFieldTest, WorksInsideADialog) {
  build({800, 700}, 0);
  ModalSelectField* inDialog = nullptr;
  Route* dialog = pushAppDialog(field, [&](QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    inDialog = new ModalSelectField;
    inDialog->setLabel(QStringLiteral("Ratio"));
    inDialog->setOptions({ModalSelectOption(1, QStringLiteral("Square")),
                          ModalSelectOption(2, QStringLiteral("Wide"))});
    inDialog->setOnChanged(changes.callback());
    layout->addWidget(inDialog);
    return box;
  });
  test::pumpEvents(20);
  ASSERT_NE(inDialog, nullptr);
  drive::click(inDialog->anchor());
  ASSERT_TRUE(inDialog->isMenuOpen());
  test::pumpEvents(10);
  // Escape closes the menu first; the dialog stays.
  drive::key(Qt::Key_Escape);
  EXPECT_FALSE(inDialog->isMenuOpen());
  EXPECT_TRUE(dialog->isActive());
  drive::click(inDialog->anchor());
  test::pumpEvents(10);
  drive::click(inDialog->menuItems().at(1));
  ASSERT_EQ(changes.values.size(), 1);
  EXPECT_EQ(changes.values[0], QVariant(2));
  EXPECT_TRUE(dialog->isActive());
}

TEST(SelectFieldStandalone, OpensInItsWindowWithoutANavigator) {
  QWidget window;
  window.resize(500, 400);
  auto* layout = new QVBoxLayout(&window);
  auto* field = new ModalSelectField;
  field->setLabel(QStringLiteral("Size"));
  field->setOptions({ModalSelectOption(1, QStringLiteral("Small")),
                     ModalSelectOption(2, QStringLiteral("Large"))});
  QVariant chosen;
  field->setOnChanged([&](const QVariant& v) { chosen = v; });
  layout->addWidget(field);
  layout->addStretch(1);
  window.show();
  (void)QTest::qWaitForWindowExposed(&window);
  drive::click(field->anchor());
  ASSERT_TRUE(field->isMenuOpen());
  EXPECT_EQ(field->menu()->window(), &window);
  EXPECT_EQ(field->menu()->width(), 320);
  window.resize(300, 400);
  test::pumpEvents(10);
  EXPECT_EQ(field->menu()->width(), 300);  // measured again against the narrower window
  drive::click(field->menuItems().at(1), QPoint(10, 10));
  EXPECT_EQ(chosen, QVariant(2));
  EXPECT_FALSE(field->isMenuOpen());
}

// ---- the typed form ----

enum class Quality { draft, standard, high };

TEST_F(SelectFieldTest, TypedFieldDeliversItsOwnValueType) {
  ui = std::make_unique<test::ScaffoldTestWindow>(QSize(800, 600));
  auto* typed = new SelectField<Quality>;
  typed->setLabel(QStringLiteral("Quality"));
  typed->setTypedOptions({{Quality::draft, QStringLiteral("Draft")},
                          {Quality::standard, QStringLiteral("Standard")},
                          {Quality::high, QStringLiteral("High")}});
  std::optional<Quality> chosen;
  typed->setTypedOnChanged([&](const Quality& q) { chosen = q; });
  typed->setTypedValue(Quality::standard);
  ui->homeLayout->addWidget(typed);
  ui->homeLayout->addStretch(1);
  ui->show();
  EXPECT_EQ(typed->selectedLabel(), QStringLiteral("Standard"));
  drive::click(typed->anchor());
  ASSERT_TRUE(typed->isMenuOpen());
  drive::click(typed->menuItems().at(2));
  EXPECT_EQ(chosen, Quality::high);
  typed->setTypedValue(std::nullopt);
  EXPECT_EQ(typed->selectedIndex(), -1);
  EXPECT_EQ(typed->typedValue(), std::nullopt);
}

TEST(SelectFieldTyped, RealValuesCompareAsTheirType) {
  SelectField<double> field;
  field.setTypedOptions({{0.5, QStringLiteral("Half")}, {1.0, QStringLiteral("One")}});
  field.setTypedValue(1.0);
  EXPECT_EQ(field.selectedIndex(), 1);
  // An int-typed QVariant holding 1 is not the double 1.0 for this field.
  field.setValue(1);
  EXPECT_EQ(field.selectedIndex(), -1);
}

}  // namespace
}  // namespace vorlix
