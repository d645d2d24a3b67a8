#pragma once
// The image studio page in a window over the stand-in platform, with a scripted reference
// picker, short poll intervals and a test clock; helpers to find, tap and choose controls.

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_creation_page.h"
#include "app/platform/navigator.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/test_clock.h"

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
    theme.uninstall();
    ImageStudioFixture::TearDown();
  }

  void open(const AppStrings& language = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(1200, 900);
    theme.provide(window.get());
    new AppStringsScope(window.get(), language);
    scopeController = std::make_unique<ReportedContentController>(*auth, scopePreferences, nullptr);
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

  // The widget once the redrawn form shows it; null when it does not.
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    T* found = nullptr;
    waitUntil([&] { return (found = find<T>(name)) != nullptr; });
    return found;
  }

  // Clicks a control and waits for the form to be drawn again.
  void tap(const QString& name) {
    auto* button = shown<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    QPointer<QAbstractButton> old(button);
    button->click();
    waitUntil([&] { return old.isNull() || !old->isVisible(); }, 300);
    pumpEvents(10);
  }

  void tool(const char* key) {
    tap(QStringLiteral("image-creation-scenario-") + QString::fromLatin1(key));
    ASSERT_TRUE(waitUntil([&] { return imageScenarioWireKey(page->state().scenario) == key; }));
    pumpEvents(10);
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

  // Opens the select and clicks the item shown as `item`.
  void choose(const QString& label, const QString& item) {
    ModalSelectField* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = select(label)) != nullptr; })) << label.toStdString();
    field->openMenu();
    QAbstractButton* wanted = nullptr;
    for (QAbstractButton* b : field->menuItems()) {
      if (b->text() == item || b->accessibleName() == item) wanted = b;
    }
    ASSERT_NE(wanted, nullptr) << item.toStdString();
    wanted->click();
    pumpEvents(10);
  }

  ThemeController theme{Brightness::light, 0};
  MemoryPreferences scopePreferences;
  std::unique_ptr<ReportedContentController> scopeController;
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
