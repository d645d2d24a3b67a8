#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/config.h"
#include "app/features/api_keys/api_keys_page.h"
#include "app/features/developer/developer_models.h"

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace vorlix {

class AppBar;
class DesktopSectionLayout;
class DesktopSectionTab;

class AppStrings;
class AuthSessionController;
class DeveloperLook;
class ApiKeyService;
class DeveloperService;

namespace developer_page_detail {
// "128K", "2M", "1500K", "131072": a whole number of millions or thousands, else the digits.
QString compactNumber(qint64 n);
// "Image model", "Video model", "Embedding model", else "Chat model" (type compared lower-cased).
QString modelTypeLabel(const AppStrings& strings, const QString& type);
// "@vorlix/cli" when the API base's host, lower-cased, is the prod flavour's API host, else
// "@vorlix-dev/cli".
QString cliPackage(const AppConfig& config);
}  // namespace developer_page_detail

// The developer hub: the command-line setup, the API keys and the models of the plan, one
// section at a time beside one tab column. A section is made on its first visit and kept; on
// each entry the API keys load afresh and the CLI starts on Vorlix CLI again. The models are
// requested on the first visit to their section and kept for the page's life; only the
// refresh controls, Retry and F5 ask again.
class DeveloperPage : public QWidget {
  Q_OBJECT

 public:
  enum class Section { cli, apiKeys, models };

  // `onOpenDocs` empty: no docs button.
  DeveloperPage(const AppConfig& config, AuthSessionController& session, ApiKeyService& apiKeyService,
                DeveloperService& developerService, std::function<void()> onOpenDocs,
                std::function<void()> onLogin, ApiKeysPageFacilities facilities = {}, QWidget* parent = nullptr);
  ~DeveloperPage() override;

  Section section() const { return section_; }
  // Requests the models again; the last list stays on screen while it runs.
  QCoro::Task<void> refreshModels();

  // How long the tool instructions take to cross-fade.
  static constexpr int kToolFadeMs = 180;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class ModelsSection;
  // The bar, the subtitle and the sections' texts and colours in the language and theme in
  // force, set on the widgets there are: a page made parentless learns both only once it is
  // placed, and a switch keeps focus, scroll places and open popups.
  void followLook();
  enum class ModelsState { none, pending, done, failed };

  QString sectionLabel(Section section) const;
  void selectSection(Section section);
  // Shows the selected section, making it on its first entry.
  void enterSection();
  QWidget* buildCliSection();
  QWidget* buildToolInstructions(int toolIndex, QWidget* parent);
  // Shows that tool's instructions (fading them in when the person chose them).
  void showTool(int id, bool fade);
  void startModelsIfNone();
  void modelsChanged();

  AppConfig config_;
  AuthSessionController& session_;
  ApiKeyService& apiKeyService_;
  DeveloperService& developerService_;
  std::function<void()> onOpenDocs_;
  std::function<void()> onLogin_;
  ApiKeysPageFacilities facilities_;

  Section section_ = Section::cli;
  // The CLI section's tool (0 Vorlix CLI, 1 Claude Code, 2 Codex); back to 0 on each entry.
  int cliTool_ = 0;
  ModelsState modelsState_ = ModelsState::none;
  // The last successful list; cleared by a failure.
  std::optional<QList<DeveloperModelInfo>> models_;
  int modelsGeneration_ = 0;

  DesktopSectionLayout* sections_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QList<std::pair<Section, DesktopSectionTab*>> tabs_;
  // Below the section tabs: the API keys page's own tabs, shown with its section.
  QWidget* keyTabs_ = nullptr;
  QPointer<QWidget> cli_;
  QPointer<QButtonGroup> toolGroup_;
  QList<QPointer<QWidget>> toolBoxes_;
  QPointer<ApiKeysPage> apiKeys_;
  QPointer<ModelsSection> modelsSection_;
  AppBar* bar_ = nullptr;
  QToolButton* docs_ = nullptr;
  QLabel* subtitle_ = nullptr;
  // What the CLI and models sections took from the look, applied again on a switch.
  std::unique_ptr<DeveloperLook> look_;
  // The language and theme last applied.
  QString lookKey_;
};

}  // namespace vorlix
