/*
 * Wraps a page in a zero-margin layout and asks a caller-supplied predicate whether it may stay,
 * once in the constructor and again on each auth session change. The first refusal is final: lost_
 * latches, and later calls to check() return at once. Language and parent changes only rewrite the
 * notice text.
 */
#include "app/features/studio/tovaro/tovaro_scoped_authoring.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/text/app_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

TovaroScopedAuthoring::TovaroScopedAuthoring(QWidget* page, std::function<bool()> inScope,
                                             AuthSessionController& auth, QWidget* parent)
    : QWidget(parent), page_(page), inScope_(std::move(inScope)) {
  setObjectName(QStringLiteral("tovaro-scoped-authoring"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page);
  connect(&auth, &AuthSessionController::changed, this, &TovaroScopedAuthoring::check);
  check();
}

void TovaroScopedAuthoring::check() {
  // A missing predicate counts as out of scope, so an empty inScope swaps the page out during
  // construction.
  if (lost_ || (inScope_ && inScope_())) return;
  lost_ = true;
  if (page_) {
    page_->hide();
    // Deletion waits for the event loop, so the page is hidden first and never shows beside the
    // notice.
    page_->deleteLater();
  }
  auto* scaffold = new PageScaffold(this);
  scaffold->setObjectName(QStringLiteral("tovaro-authoring-scope-changed"));
  scaffold->setAppBar(new AppBar(QString(), scaffold));
  notice_ = new QLabel(scaffold);
  notice_->setObjectName(QStringLiteral("tovaro-authoring-scope-notice"));
  notice_->setAlignment(Qt::AlignCenter);
  notice_->setWordWrap(true);
  scaffold->setBody(notice_);
  layout()->addWidget(scaffold);
  retranslate();
}

void TovaroScopedAuthoring::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) retranslate();
}

void TovaroScopedAuthoring::retranslate() {
  // Events also arrive while the page is still in scope, when no notice exists.
  if (!notice_) return;
  notice_->setText(TovaroStrings(strings(this))
                       .tovaroText(u"组织或账户已改变，请返回后重新打开。", u"Account or organization changed. Return and reopen."));
}

}  // namespace vorlix
