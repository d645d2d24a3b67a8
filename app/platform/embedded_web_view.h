#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace vorlix {

// A web view inside a page. The web engine lives in a module of its own that is loaded the
// first time a view is made, so a start of the app never pays for it.
class EmbeddedWebView : public QWidget {
  Q_OBJECT

 public:
  // Asked before every navigation of the view; false stops it.
  using NavigationFilter = std::function<bool(const QUrl& url)>;

  using QWidget::QWidget;
  ~EmbeddedWebView() override = default;

  // Lets unknown URL schemes reach the filter even without a user gesture (a page that
  // navigates by itself); the filter then decides.
  virtual void setNavigationFilter(NavigationFilter filter) = 0;
  virtual void load(const QUrl& url) = 0;
  virtual void runJavaScript(const QString& script) = 0;
  // The widget that takes pointer and key input once the page renders.
  virtual QWidget* inputTarget() const = 0;

 signals:
  void loadFinished(bool ok);
};

// A new view from the web-view module, loaded on first use; null (and a diagnostic) when the
// module cannot be loaded.
EmbeddedWebView* createEmbeddedWebView(QWidget* parent);

}  // namespace vorlix
