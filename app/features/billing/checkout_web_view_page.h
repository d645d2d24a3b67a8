#pragma once

#include <QUrl>
#include <QWidget>

#include "app/features/billing/billing_page.h"

namespace vorlix {

class AppBar;

// The in-app checkout screen's frame: a "Billing Center" bar whose leading close button ends
// the page once, popped with CheckoutReturnOutcome::cancelled. This desktop opens checkout in
// the browser, so there is no web view below the bar.
class CheckoutWebViewPage : public QWidget {
  Q_OBJECT

 public:
  explicit CheckoutWebViewPage(QUrl uri, QWidget* parent = nullptr);
  const QUrl& uri() const { return uri_; }

 signals:
  // The page ended with this outcome (once).
  void completed(vorlix::CheckoutReturnOutcome outcome);

 private:
  void complete();

  QUrl uri_;
  AppBar* bar_ = nullptr;
  bool completed_ = false;
};

}  // namespace vorlix
