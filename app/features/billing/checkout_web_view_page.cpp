/*
 * Builds a page with an app bar, a close button and an empty body, and ends it as cancelled when
 * the button is clicked. The address is stored and handed out by uri(), not loaded here.
 */
#include "app/features/billing/checkout_web_view_page.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {
constexpr char32_t kCloseGlyph = 0xE1B2;  // x
}  // namespace

CheckoutWebViewPage::CheckoutWebViewPage(QUrl uri, QWidget* parent) : QWidget(parent), uri_(std::move(uri)) {
  setObjectName(QStringLiteral("checkout-web-view-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  bar_ = new AppBar(pickText(this, u"Billing Center", u"计费中心"), scaffold);
  auto* close = new QToolButton;
  close->setObjectName(QStringLiteral("checkout-close"));
  close->setIcon(AppIcon::icon(kCloseGlyph));
  close->setToolTip(pickText(this, u"Close", u"关闭"));
  close->setMinimumSize(48, 48);
  connect(close, &QToolButton::clicked, this, &CheckoutWebViewPage::complete);
  bar_->setLeading(close);
  scaffold->setAppBar(bar_);
  scaffold->setBody(new QWidget);
}

void CheckoutWebViewPage::complete() {
  if (completed_) return;
  // Set before the signal, so a slot that leads back here stops at the check above. Listeners hear
  // the outcome before the page is popped, and without a navigator the signal is the whole result.
  completed_ = true;
  emit completed(CheckoutReturnOutcome::cancelled);
  if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop(QVariant::fromValue(CheckoutReturnOutcome::cancelled));
}

}  // namespace vorlix
