#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/config.h"
#include "app/features/developer_docs/developer_docs_models.h"

class QVBoxLayout;

namespace vorlix {

class Clipboard;
class DeveloperDocsGuideService;
class DeveloperDocsService;
class UrlLauncher;

// What the docs pages reach of the desktop; null members mean the system's own.
struct DeveloperDocsFacilities {
  UrlLauncher* launcher = nullptr;
  Clipboard* clipboard = nullptr;
};

namespace developer_docs_detail {
// The API base's scheme, host and port with this path ("/dashboard/docs" when empty), no
// query and no fragment.
QUrl webUrl(const QUrl& apiBase, const QString& path);
// "/dashboard/docs" → "", "/dashboard/docs/<rest>" → rest; any other path nothing.
std::optional<QString> docsSlugFromHref(const QUrl& url);
// The last non-empty segment, dashes as blanks, first character upper-cased.
QString titleFromSlug(const QString& slug);
// The first non-empty segment.
QString sectionFromSlug(const QString& slug);
}  // namespace developer_docs_detail

// The in-app reader of the developer documentation: the list of pages by section, or, with an
// initial slug, that page at once. Each page opens as a detail page above it on the same
// navigator: breadcrumb, untranslated notice, contents, the markdown body, the integration
// guide where the page asks for it, previous and next. Links to docs pages stay in the app;
// other web and mail links go to the system, anything else is ignored.
class DeveloperDocsPage : public QWidget {
 public:
  DeveloperDocsPage(const AppConfig& config, DeveloperDocsService& docsService, DeveloperDocsGuideService& guideService,
                    std::optional<QString> initialSlug = std::nullopt, DeveloperDocsFacilities facilities = {},
                    QWidget* parent = nullptr);
  ~DeveloperDocsPage() override;

  // "zh" or "en"; empty before the page was first shown.
  QString docsLocale() const { return locale_; }
  // Loads the list again (list mode); the earlier list stays while it runs.
  QCoro::Task<void> refresh();

  // How long a contents entry takes to scroll the page back to its top.
  static constexpr int kScrollToTopMs = 220;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class LoadState { none, running, done, failed };

  void resolveLocale();
  QString currentLocale() const;
  QCoro::Task<void> load();
  void render();
  QWidget* buildBody();
  QWidget* buildList(const DeveloperDocsResponse& response);
  void openDoc(const DeveloperDocListItem& item);

  AppConfig config_;
  DeveloperDocsService& docsService_;
  DeveloperDocsGuideService& guideService_;
  std::optional<QString> initialSlug_;
  DeveloperDocsFacilities facilities_;

  QString locale_;
  LoadState state_ = LoadState::none;
  std::optional<DeveloperDocsResponse> response_;
  QString error_;
  int generation_ = 0;

  QVBoxLayout* hostLayout_ = nullptr;
  QPointer<QWidget> body_;
  bool built_ = false;
};

}  // namespace vorlix
