// The web-view module: the only code that touches Qt WebEngine. The app library loads it the
// first time a page needs a web view.
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "app/platform/embedded_web_view.h"

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace vorlix {
namespace {

// Chromium's sandbox cannot start in a process that runs as root; only there may it be off.
// Any other process keeps it on whatever its environment says.
void prepareWebEngineSandbox() {
#if defined(Q_OS_UNIX)
  if (::geteuid() == 0) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return;
  }
#endif
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
}

class FilteredPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  EmbeddedWebView::NavigationFilter filter;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    return filter ? filter(url) : true;
  }
};

class WebEngineView final : public EmbeddedWebView {
 public:
  explicit WebEngineView(QWidget* parent) : EmbeddedWebView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(this);
    page_ = new FilteredPage(view_);
    view_->setPage(page_);
    layout->addWidget(view_);
    connect(page_, &QWebEnginePage::loadFinished, this, &EmbeddedWebView::loadFinished);
  }

  void setNavigationFilter(NavigationFilter filter) override {
    page_->filter = std::move(filter);
    page_->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
  }
  void load(const QUrl& url) override { view_->load(url); }
  void runJavaScript(const QString& script) override { page_->runJavaScript(script); }
  QWidget* inputTarget() const override { return view_->focusProxy(); }

 private:
  QWebEngineView* view_;
  FilteredPage* page_;
};

}  // namespace
}  // namespace vorlix

extern "C" Q_DECL_EXPORT vorlix::EmbeddedWebView* vorlixCreateEmbeddedWebView(QWidget* parent) {
  static const bool prepared = [] {
    vorlix::prepareWebEngineSandbox();
    return true;
  }();
  Q_UNUSED(prepared);
  return new vorlix::WebEngineView(parent);
}
