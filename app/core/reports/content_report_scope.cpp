/*
 * Makes one controller and one service findable from the widgets below a host. The constructor
 * registers the object with the host through Scope, the static lookups find the nearest one, and
 * isContentReported() uses such a lookup to decide whether an item may be shown. Both pointers are
 * held weakly, so a lookup gives null once the object behind it is destroyed.
 */
#include "app/core/reports/content_report_scope.h"

#include "app/core/errors.h"
#include "app/core/scope.h"

namespace vorlix {

ContentReportScope::ContentReportScope(QWidget* host, ReportedContentController* notifier,
                                       ContentReportService* service)
    : QObject(host), host_(host), service_(service) {
  // Checked before provide(), so a failed construction leaves nothing registered.
  if (!host) throw StateError(QStringLiteral("ContentReportScope needs a host widget"));
  Scope<ContentReportScope>::provide(host, this);
  setNotifier(notifier);
}

// Also runs while the host deletes its children: widgets torn down after this one find no
// scope rather than one already gone.
ContentReportScope::~ContentReportScope() {
  if (Scope<ContentReportScope>::maybeOf(host_) == this) Scope<ContentReportScope>::clear(host_);
}

void ContentReportScope::setNotifier(ReportedContentController* notifier) {
  // The connection is tested too: a call with the current controller but no live link makes the
  // link again without emitting changed().
  if (notifier_ == notifier && notifierConnection_) return;
  const bool replaced = notifier_ != notifier;
  if (notifierConnection_) disconnect(notifierConnection_);
  notifier_ = notifier;
  notifierConnection_ = {};
  if (notifier) {
    notifierConnection_ =
        connect(notifier, &ReportedContentController::changed, this, &ContentReportScope::changed);
  }
  if (replaced) emit changed();
}

void ContentReportScope::setService(ContentReportService* service) {
  if (service_ == service) return;
  service_ = service;
  emit changed();
}

ContentReportScope* ContentReportScope::nearest(const QWidget* widget) {
  return Scope<ContentReportScope>::maybeOf(widget);
}

ReportedContentController* ContentReportScope::controllerOf(const QWidget* widget) {
  return readController(widget);
}

ReportedContentController* ContentReportScope::readController(const QWidget* widget) {
  const ContentReportScope* scope = nearest(widget);
  return scope ? scope->notifier() : nullptr;
}

ContentReportService* ContentReportScope::maybeOf(const QWidget* widget) {
  const ContentReportScope* scope = nearest(widget);
  return scope ? scope->service() : nullptr;
}

bool isContentReported(const QWidget* context, const ContentReportTarget& target) {
  const ReportedContentController* controller = ContentReportScope::controllerOf(context);
  if (!controller) return false;
  // Until the server's list is in, the item counts as reported, so one that was reported earlier
  // does not show up for a moment.
  if (!controller->remoteLoaded()) return true;
  return controller->isKnownHidden(target.visibilityKeys());
}

}  // namespace vorlix
