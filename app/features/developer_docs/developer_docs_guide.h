#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <QList>

#include <optional>

#include "app/features/developer_docs/developer_docs_guide_models.h"

class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace vorlix {

class AppStrings;
class Clipboard;
class DeveloperDocsGuideService;
class KeyedRows;

namespace developer_docs_detail {
// The provider, " • ", the type label in the strings' language and, with a token limit,
// " • <n> tokens".
QString modelSubtitle(const AppStrings& strings, const DeveloperDocsGuideModel& model);
}  // namespace developer_docs_detail

// The interactive part of the API key integration page: the gateway's models to choose from
// and the request snippets for the chosen one with the masked key, each copyable. Its parts are
// made once and updated in place (a model's button kept by name), so a reload, a choice or a
// switch of language or theme keeps the focus and the place of the page around it.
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
  void changeEvent(QEvent* event) override;

 private:
  enum class LoadState { running, done, failed };

  QCoro::Task<void> load();
  void selectModel(const QString& name);
  void selectTab(const QString& tab);
  void copy(const QString& text);
  std::optional<DeveloperDocsGuideModel> selectedFor(const DeveloperDocsGuideData& data) const;
  void build();
  void render();
  void placeByWidth();

  QUrl apiBaseUrl_;
  DeveloperDocsGuideService& guideService_;
  Clipboard* clipboard_;

  LoadState state_ = LoadState::running;
  std::optional<DeveloperDocsGuideData> data_;
  int generation_ = 0;
  std::optional<DeveloperDocsGuideModel> selectedModel_;
  QString tab_ = QStringLiteral("curl");

  QWidget* error_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* loading_ = nullptr;
  QPointer<QWidget> data_box_;
  QBoxLayout* dataLayout_ = nullptr;
  QPointer<QWidget> selector_;
  QLabel* modelsTitle_ = nullptr;
  QLabel* noModels_ = nullptr;
  KeyedRows* modelButtons_ = nullptr;
  QLabel* keyTitle_ = nullptr;
  QLabel* key_ = nullptr;
  QWidget* inUseGap_ = nullptr;
  QLabel* inUse_ = nullptr;
  QList<QPushButton*> chips_;
  QToolButton* copy_ = nullptr;
  QPointer<QWidget> snippet_;
  QWidget* card_ = nullptr;
};

}  // namespace vorlix
