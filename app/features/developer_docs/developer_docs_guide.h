#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/developer_docs/developer_docs_guide_models.h"

class QBoxLayout;

namespace vorlix {

class AppStrings;
class Clipboard;
class DeveloperDocsGuideService;

namespace developer_docs_detail {
// The provider, " • ", the type label and, with a token limit, " • <n> tokens".
QString modelSubtitle(const AppStrings& strings, const DeveloperDocsGuideModel& model);
}  // namespace developer_docs_detail

// The interactive part of the API key integration page: the gateway's models to choose from
// and the request snippets for the chosen one with the masked key, each copyable.
class DeveloperDocsIntegrationGuide : public QWidget {
 public:
  // `clipboard` null: the system clipboard.
  DeveloperDocsIntegrationGuide(QUrl apiBaseUrl, DeveloperDocsGuideService& guideService,
                                Clipboard* clipboard = nullptr, QWidget* parent = nullptr);
  ~DeveloperDocsIntegrationGuide() override;

  // From this width on the model list stands beside the snippets.
  static constexpr int kWideFrom = 900;
  static constexpr int kSelectorWidth = 280;

  QString tab() const { return tab_; }
  // Loads again (what Retry does): the chosen model is cleared, the tab stays.
  void reload();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class LoadState { running, done, failed };

  QCoro::Task<void> load();
  void selectModel(const DeveloperDocsGuideModel& model);
  void selectTab(const QString& tab);
  void copy(const QString& text);
  std::optional<DeveloperDocsGuideModel> selectedFor(const DeveloperDocsGuideData& data) const;
  void render();
  QWidget* buildData(const DeveloperDocsGuideData& data);
  QWidget* buildSelector(const DeveloperDocsGuideData& data, const std::optional<DeveloperDocsGuideModel>& inUse,
                         QWidget* parent);
  QWidget* buildSnippets(const DeveloperDocsGuideData& data, const std::optional<DeveloperDocsGuideModel>& inUse,
                         QWidget* parent);
  void placeByWidth();

  QUrl apiBaseUrl_;
  DeveloperDocsGuideService& guideService_;
  Clipboard* clipboard_;

  LoadState state_ = LoadState::running;
  std::optional<DeveloperDocsGuideData> data_;
  int generation_ = 0;
  std::optional<DeveloperDocsGuideModel> selectedModel_;
  QString tab_ = QStringLiteral("curl");

  QPointer<QWidget> content_;
  QBoxLayout* dataLayout_ = nullptr;
  QPointer<QWidget> selector_;
};

}  // namespace vorlix
