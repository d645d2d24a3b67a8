#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/core/reports/content_report_service.h"
#include "app/core/reports/content_report_target.h"
#include "app/core/reports/reported_content_controller.h"

namespace vorlix {

// Content reporting for every widget below its host: the hidden-set controller (the scope's
// notifier) and the report service. Screens that filter reported content connect to
// `changed()`, which follows the controller's notifications and fires when the scope is given
// another controller or service.
class ContentReportScope : public QObject {
  Q_OBJECT

 public:
  // Attaches itself to `host` and is owned by it. Both may be null (nothing to report with).
  ContentReportScope(QWidget* host, ReportedContentController* notifier,
                     ContentReportService* service);
  ~ContentReportScope() override;

  ReportedContentController* notifier() const { return notifier_; }
  ContentReportService* service() const { return service_; }
  QWidget* host() const { return host_; }

  // Replacing either with another instance notifies the dependents; the same one does not.
  void setNotifier(ReportedContentController* notifier);
  void setService(ContentReportService* service);

  // The nearest scope at or above `widget`, to connect to; null without one.
  static ContentReportScope* nearest(const QWidget* widget);
  // The nearest scope's controller; null without a scope. Screens that rebuild on its
  // changes connect to nearest(widget)'s `changed()`.
  static ReportedContentController* controllerOf(const QWidget* widget);
  // The same, for callbacks that only read it.
  static ReportedContentController* readController(const QWidget* widget);
  // The nearest scope's service; null without a scope.
  static ContentReportService* maybeOf(const QWidget* widget);

 signals:
  void changed();

 private:
  QWidget* host_;
  QPointer<ReportedContentController> notifier_;
  QPointer<ContentReportService> service_;
  QMetaObject::Connection notifierConnection_;
};

// Whether a screen must leave the content out: false without a controller in scope; true
// while the controller's server list has not loaded (or failed to load); else whether any of
// the target's visibility keys is hidden.
bool isContentReported(const QWidget* context, const ContentReportTarget& target);

}  // namespace vorlix
