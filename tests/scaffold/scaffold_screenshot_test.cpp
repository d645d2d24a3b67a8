#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/app_icon.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/plan_expiry_notice.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/page_scaffold.h"
#include "tests/scaffold/scaffold_test_window.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// One page with every frame and small component, its select menu open, in both themes: for a
// person to look at (the files land in the artifacts folder).
TEST(ScaffoldScreenshot, PageWithEveryComponentInBothThemes) {
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    ThemeController controller(b, 0);
    controller.install(qApp);
    test::ScaffoldTestWindow ui(QSize(900, 640));
    controller.provide(ui.window.get());

    auto* scaffold = new PageScaffold;
    scaffold->setAppBar(new AppBar(QStringLiteral("Settings")));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(12);

    auto* field = new ModalSelectField;
    field->setLabel(QStringLiteral("Model"));
    field->setSearchable(true);
    QList<ModalSelectOption> options;
    options.append(ModalSelectOption(1, QStringLiteral("Vorlix Large"),
                                     QStringLiteral("Best quality")));
    options.append(ModalSelectOption(2, QStringLiteral("Vorlix Fast")));
    options.append(ModalSelectOption(3, QStringLiteral("Legacy (unavailable)"), std::nullopt, false));
    options.append(ModalSelectOption(4, QStringLiteral("图像模型")));
    field->setOptions(options);
    field->setValue(1);
    field->setOnChanged([](const QVariant&) {});
    field->setLeadingIcon(0xE151);
    column->addWidget(field);

    auto* pill = new ModalSelectField;
    pill->setLabel(QStringLiteral("Ratio"));
    pill->setOptions({ModalSelectOption(QStringLiteral("1:1"), QStringLiteral("Square 1:1"))});
    pill->setOnChanged([](const QVariant&) {});
    pill->setMenuWidth(200);
    auto* pillRow = new QHBoxLayout;
    pillRow->addWidget(pill);
    pillRow->addStretch(1);
    column->addLayout(pillRow);

    auto* tags = new QWidget;
    auto* tagRow = new QHBoxLayout(tags);
    tagRow->addWidget(new TechTag(LucideGlyph::check, QStringLiteral("Ready")));
    tagRow->addWidget(new TechTag(LucideGlyph::circleAlert, QStringLiteral("Failed"),
                                  controller.theme().colors.error));
    tagRow->addStretch(1);
    column->addWidget(new TechPanel(tags, QMargins(12, 12, 12, 12), QMargins(4, 4, 4, 8)));
    column->addWidget(new CollapsibleHistoryHeader(QStringLiteral("History"), true, [] {}));
    column->addWidget(new HistoryPaginationBar(2, true, true, true, [] {}, [] {}));
    column->addWidget(new PlanExpiryNotice([] {}));
    column->addStretch(1);

    QList<QWidget*> tabs{
        new DesktopSectionTab(QStringLiteral("General"), true, [] {}, 0xE151),
        new DesktopSectionTab(QStringLiteral("Billing"), false, [] {}),
        new DesktopSectionTab(QStringLiteral("Disabled"), false)};
    scaffold->setBody(new DesktopSectionLayout(tabs, content, QStringLiteral("tabs")));
    ui.homeLayout->setContentsMargins(0, 0, 0, 0);
    ui.homeLayout->addWidget(scaffold);
    ui.show();
    test::pumpEvents(20);
    field->openMenu();
    test::pumpEvents(20);
    ASSERT_TRUE(field->isMenuOpen());

    const QImage shot = ui.window->grab().toImage();
    const QString name = b == Brightness::light ? QStringLiteral("scaffold-light.png")
                                                : QStringLiteral("scaffold-dark.png");
    const QString path = test::artifactsDir(QStringLiteral("scaffold")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    field->closeMenu();
    controller.uninstall();
  }
}

}  // namespace
}  // namespace vorlix
