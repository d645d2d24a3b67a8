#pragma once
// The image studio page in a window over the stand-in platform, with a scripted reference
// picker, short poll intervals and a test clock; helpers to find controls and to press and
// choose them as a person does, through the window.

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_creation_page.h"
#include "app/platform/navigator.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {

inline QByteArray pngBytes() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ImageStudioPageTest : public ImageStudioFixture {
 protected:
  void SetUp() override {
    ImageStudioFixture::SetUp();
    theme.install(qApp);
  }

  void TearDown() override {
    AppToast::hide();
    window.reset();
    scopeController.reset();
    hiddenService.reset();
    theme.uninstall();
    ImageStudioFixture::TearDown();
  }

  void open(const AppStrings& language = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(1200, 900);
    theme.provide(window.get());
    new AppStringsScope(window.get(), language);
    ReportedContentController::Loader loader;
    if (loadHiddenFromServer) {
      hiddenService = std::make_unique<ContentReportService>(*api);
      ContentReportService* hidden = hiddenService.get();
      loader = [hidden] { return hidden->loadHiddenKeys(); };
    }
    scopeController = std::make_unique<ReportedContentController>(*auth, scopePreferences, loader);
    new ContentReportScope(window.get(), scopeController.get(), nullptr);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    ImageCreationPageConfig config;
    config.authSession = auth.get();
    config.service = service.get();
    config.pollInterval = std::chrono::milliseconds(10);
    config.analysisBudget = analysisBudget;
    config.pickReferenceImage = [this]() -> QCoro::Task<std::optional<PickedReferenceImage>> {
      ++picks;
      // A copy: the member must survive for the next pick.
      std::optional<PickedReferenceImage> picked = nextPick;
      co_return picked;
    };
    config.clock = &clock;
    config.writeStudioImageToGallery = [](QString, QByteArray) -> QCoro::Task<void> { co_return; };
    config.fileDialogs = fileDialogs;
    page = new ImageCreationPage(std::move(config));
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    ASSERT_TRUE(waitUntil([&] { return !page->state().loading && page->state().access.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return find("image-creation-editor-card") != nullptr; }));
    pumpEvents(10);
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    T* found = window ? window->findChild<T*>(name) : nullptr;
    return found && found->isVisible() ? found : nullptr;
  }

  // The widget once the redrawn form shows it; null when it does not. A redraw already asked
  // for runs first: a person only meets the form as drawn.
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    QCoreApplication::processEvents();
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }

  // Scrolls to a control and clicks it, as a person does.
  static void press(QWidget* control, drive::Where where = drive::Where::current()) {
    drive::scrollIntoView(control, where);
    drive::click(control, std::nullopt, {}, Qt::LeftButton, where);
  }

  // Clicks a control and waits for the form to be drawn again.
  void tap(const QString& name, drive::Where where = drive::Where::current()) {
    auto* button = shown<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    QPointer<QAbstractButton> old(button);
    press(button, where);
    waitUntil([&] { return old.isNull() || !old->isVisible(); }, 300);
    pumpEvents(10);
  }

  void tool(const char* key) {
    tap(QStringLiteral("image-creation-scenario-") + QString::fromLatin1(key));
    ASSERT_TRUE(waitUntil([&] { return imageScenarioWireKey(page->state().scenario) == key; }));
    pumpEvents(10);
  }

  // Presses an upload button of the form ("Upload reference" unless named) and waits for the
  // pick and its upload to end.
  void upload(const QString& button = QStringLiteral("image-creation-choose-reference"),
              drive::Where where = drive::Where::current()) {
    const int before = picks;
    const int uploads = countOf("POST", "/api/media/uploads");
    const void* gallery = page->state().galleryArtifacts.constData();
    tap(button, where);
    drive::waitUntil(
        [&] { return picks > before && !page->state().pickingReference && !page->state().uploadingReference; },
        QStringLiteral("the pick of ") + button, 5000, where);
    // An upload reads the gallery again, which draws the form once more.
    if (countOf("POST", "/api/media/uploads") > uploads && !page->state().error) {
      drive::waitUntil([&] { return page->state().galleryArtifacts.constData() != gallery; },
                       QStringLiteral("the gallery read after the upload"), 5000, where);
    }
    pumpEvents(10);
  }

  // "View all": the history page, once the gallery has been read again and the grid redrawn
  // from it (a tile pressed before that is replaced under the pointer).
  void viewAll(drive::Where where = drive::Where::current()) {
    const void* before = page->state().galleryArtifacts.constData();
    tap(QStringLiteral("image-creation-history-button"), where);
    drive::waitUntil([&] { return find(QStringLiteral("image-creation-gallery")) != nullptr; },
                     QStringLiteral("the history page"), 5000, where);
    drive::waitUntil([&] { return page->state().galleryArtifacts.constData() != before; },
                     QStringLiteral("the gallery read again"), 5000, where);
    pumpEvents(20);
  }

  // Opens the select labelled `label` and clicks the option whose value is `value`.
  void chooseValue(const QString& label, const QString& value, drive::Where where = drive::Where::current()) {
    QCoreApplication::processEvents();
    ModalSelectField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = select(label)) != nullptr; })) << label.toStdString();
    for (const ModalSelectOption& option : field->options()) {
      if (option.value.toString() == value) {
        pick(field, option.label, where);
        return;
      }
    }
    ADD_FAILURE() << "no option " << value.toStdString() << " in " << label.toStdString();
  }

  // Presses Generate and waits for the run to end and for the gallery it reads again to be
  // drawn, so the form stands still for what comes next.
  void pressGenerate(drive::Where where = drive::Where::current()) {
    const void* gallery = page->state().galleryArtifacts.constData();
    auto* button = shown<QAbstractButton>(QStringLiteral("image-creation-generate"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    press(button, where);
    drive::waitUntil([&] { return page->state().generating; }, QStringLiteral("the run to start"), 5000, where);
    settleRun(gallery, where);
  }

  // Waits for a run to end and for the gallery read after it (it was `gallery` before).
  void settleRun(const void* gallery, drive::Where where = drive::Where::current()) {
    drive::waitUntil([&] { return !page->state().generating; }, QStringLiteral("the run to end"), 20000, where);
    drive::waitUntil([&] { return page->state().galleryArtifacts.constData() != gallery; },
                     QStringLiteral("the gallery read after the run"), 5000, where);
    pumpEvents(20);
  }

  // Whether the named control is shown and can be pressed.
  bool enabled(const QString& name) const {
    auto* control = shown(name);
    return control && control->isEnabled();
  }

  // The select whose key starts with `label` + "-".
  ModalSelectField* select(const QString& label) const {
    for (ModalSelectField* field : window->findChildren<ModalSelectField*>()) {
      if (field->isVisible() && (field->label() == label || field->objectName().startsWith(label + QLatin1Char('-')))) {
        return field;
      }
    }
    return nullptr;
  }

  QStringList optionLabels(const QString& label) const {
    QStringList out;
    if (ModalSelectField* field = select(label)) {
      for (const ModalSelectOption& option : field->options()) out << option.label;
    }
    return out;
  }

  // Opens the select with a click and clicks the item shown as `item` in its menu.
  static void pick(ModalSelectField* field, const QString& item, drive::Where where = drive::Where::current()) {
    ASSERT_NE(field, nullptr);
    QPointer<ModalSelectField> guard(field);
    press(field->anchor(), where);
    drive::waitUntil([&] { return guard && guard->isMenuOpen() && !guard->menuItems().isEmpty(); },
                     QStringLiteral("the menu of ") + item, 5000, where);
    QPointer<QAbstractButton> wanted;
    for (QAbstractButton* b : field->menuItems()) {
      if (b->text() == item || b->accessibleName() == item) wanted = b;
    }
    ASSERT_FALSE(wanted.isNull()) << item.toStdString();
    drive::scrollIntoView(wanted, where);
    ASSERT_FALSE(wanted.isNull()) << item.toStdString() << " went while scrolling to it";
    drive::click(wanted, std::nullopt, {}, Qt::LeftButton, where);
    pumpEvents(10);
  }

  void choose(const QString& label, const QString& item, drive::Where where = drive::Where::current()) {
    QCoreApplication::processEvents();
    ModalSelectField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = select(label)) != nullptr; })) << label.toStdString();
    pick(field, item, where);
  }

  ThemeController theme{Brightness::light, 0};
  MemoryPreferences scopePreferences;
  std::unique_ptr<ReportedContentController> scopeController;
  // The window's hidden list read from the server's reports, as the app does (else: cache only).
  bool loadHiddenFromServer = false;
  std::unique_ptr<ContentReportService> hiddenService;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  ImageCreationPage* page = nullptr;
  std::optional<PickedReferenceImage> nextPick;
  TestClock clock;
  // How long the page polls an analysis; a test that outwaits it shortens it.
  std::chrono::milliseconds analysisBudget{std::chrono::minutes(1)};
  int picks = 0;
  // The save dialog an icon export asks; null: the system's (a test that exports sets it).
  FileDialogs* fileDialogs = nullptr;
};

}  // namespace vorlix::test
