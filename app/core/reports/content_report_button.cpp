/*
 * Runs the report flow for a piece of content, from a button press or from reportAppContent. Both
 * go through runContentReport, which looks up the service and controller from the widget, builds
 * the target, waits for the dialog and then hides the target. The controller's scope key is read
 * at the start and compared again before each send and before hiding, so a report stays with the
 * account it was opened for. Widgets and services are held in QPointers because they may be
 * destroyed while the flow waits.
 */
#include "app/core/reports/content_report_button.h"

#include <QEvent>

#include <exception>
#include <utility>

#include "app/core/net/api_request_exception.h"
#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/launch.h"
#include "app/core/reports/content_report_dialog.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/theme/drevik_app_theme.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[content_report]";
constexpr char16_t kTitleEn[] = u"Report AI content";
constexpr char16_t kTitleZh[] = u"举报 AI 内容";
constexpr char16_t kDescriptionEn[] =
    u"Choose a reason. This content and its source information will be sent for safety review. "
    u"You can describe the issue below.";
constexpr char16_t kDescriptionZh[] =
    u"请选择原因。当前内容及来源信息会提交给平台进行安全审核。您可以在下方说明具体问题。";
constexpr char16_t kFailedEn[] = u"Could not submit the report. Please try again.";
constexpr char16_t kFailedZh[] = u"举报提交失败，请稍后重试。";
constexpr char16_t kSubmittedEn[] = u"Report submitted for safety review.";
constexpr char16_t kSubmittedZh[] = u"举报已提交，我们会进行安全审核。";
const QString kScopeChanged = QStringLiteral("Report account or organization changed");
const QString kServiceGone = QStringLiteral("content_report_service_unavailable");

struct ReportOutcome {
  bool submitted = false;
  // The account was unchanged after the report, so its target was hidden.
  bool hidden = false;
};

// No controller gives an empty scope, which differs from any real key. A controller that is
// destroyed during the flow therefore counts as a changed scope.
std::optional<QString> scopeOf(const ReportedContentController* controller) {
  return controller ? std::optional<QString>(controller->scopeKey()) : std::nullopt;
}

// One attempt of the dialog: refused without sending when the account or organisation is no
// longer the one the dialog was opened for.
QCoro::Task<void> submitUnlessScopeChanged(QPointer<ReportedContentController> controller,
                                           std::optional<QString> scope,
                                           QPointer<ContentReportService> service,
                                           ContentReportTarget target, QString id, QString reason,
                                           QString details) {
  // Checked at each attempt, because the dialog can stay open while the scope changes. Either
  // throw here ends up as the dialog's error line, and the dialog stays open.
  if (scopeOf(controller.data()) != scope) throw ApiRequestException(kScopeChanged);
  if (!service) throw ApiRequestException(kServiceGone);
  co_await service->submit(std::move(target), std::move(id), std::move(reason),
                           std::move(details));
}

ContentReportSubmit submitFunction(QPointer<ReportedContentController> controller,
                                   std::optional<QString> scope,
                                   QPointer<ContentReportService> service,
                                   ContentReportTarget target, QString id) {
  // Captures copies, so one dialog can call it several times. A retry after a failure sends the
  // same target and the same id, with the reason and details as they are then.
  return [controller, scope, service, target, id](QString reason, QString details) {
    return submitUnlessScopeChanged(controller, scope, service, target, id, std::move(reason),
                                    std::move(details));
  };
}

// The flow both entries share. `onOpen` runs once the target is built, before the dialog.
QCoro::Task<ReportOutcome> runContentReport(QPointer<QWidget> context,
                                            ContentReportTargetBuilder targetBuilder,
                                            std::optional<QString> description,
                                            std::function<void()> onOpen) {
  ReportOutcome outcome;
  if (!context) co_return outcome;
  const AppStrings& table = strings(context.data());
  QPointer<ContentReportService> service = ContentReportScope::maybeOf(context.data());
  QPointer<ReportedContentController> controller =
      ContentReportScope::controllerOf(context.data());
  // Taken before the dialog opens; it is the reference for the later comparisons.
  const std::optional<QString> scope = scopeOf(controller.data());
  if (!service) {
    AppToast::show(context.data(), pickText(table, kFailedEn, kFailedZh), AppToastTone::error);
    co_return outcome;
  }
  // Built after the service check, so a missing service costs no call to the builder and never
  // reaches onOpen.
  const ContentReportTarget target = targetBuilder();
  const QString id = newContentReportId();
  if (onOpen) onOpen();

  const QString text = description ? *description : pickText(table, kDescriptionEn, kDescriptionZh);
  ContentReportSubmit submit = submitFunction(controller, scope, service, target, id);
  outcome.submitted = co_await showContentReportDialog(context.data(), text, std::move(submit),
                                                       pickText(table, kTitleEn, kTitleZh));
  if (!outcome.submitted) co_return outcome;
  // The context may have been destroyed while the dialog was open. That skips the toast but not
  // the hiding below, which needs just the controller.
  if (context) {
    AppToast::show(context.data(), pickText(table, kSubmittedEn, kSubmittedZh),
                   AppToastTone::success);
  }
  // The report has been sent by now, so a changed scope skips the hiding but leaves submitted
  // true. Without a controller from start to end both scopes are empty and equal, and the outcome
  // still counts as hidden.
  if (scopeOf(controller.data()) != scope) co_return outcome;
  if (controller) co_await controller->hide(target.visibilityKeys());
  outcome.hidden = true;
  co_return outcome;
}

ContentReportTarget returnTarget(const ContentReportTarget& target) { return target; }

}  // namespace

ContentReportButton::ContentReportButton(ContentReportTargetBuilder targetBuilder,
                                         std::function<void()> onReported, QWidget* parent)
    : QToolButton(parent),
      targetBuilder_(std::move(targetBuilder)),
      onReported_(std::move(onReported)) {
  setObjectName(QStringLiteral("content-report-button"));
  setButtonVariant(this, ButtonVariant::icon);
  setIcon(AppIcon::icon(kGlyph));
  setMinimumSize(kMinSize, kMinSize);
  setAutoRaise(true);
  connect(this, &QToolButton::clicked, this, &ContentReportButton::press);
  updateTexts();
}

// Both event types can come more than once; updateTexts just sets the same two texts again, so
// repeats do no harm.
bool ContentReportButton::event(QEvent* event) {
  // Made before it was placed, the button read no language (a size asked early polishes it
  // there too): read again when shown, where it is.
  if (event->type() == QEvent::Polish || event->type() == QEvent::Show) updateTexts();
  return QToolButton::event(event);
}

void ContentReportButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) updateTexts();
  QToolButton::changeEvent(event);
}

void ContentReportButton::updateTexts() {
  const QString label = pickText(this, kTitleEn, kTitleZh);
  setToolTip(label);
  setAccessibleName(label);
}

void ContentReportButton::press() {
  if (busy_) return;
  // The flow gets copies of the builder and the callback and a guarded pointer, and runFlow is
  // static, so it does not depend on the button's members once started.
  launch(runFlow(QPointer<ContentReportButton>(this), targetBuilder_, onReported_),
         QString::fromLatin1(kTag));
}

void ContentReportButton::setBusy(bool busy) {
  busy_ = busy;
  setEnabled(!busy);
}

QCoro::Task<void> ContentReportButton::runFlow(QPointer<ContentReportButton> self,
                                               ContentReportTargetBuilder targetBuilder,
                                               std::function<void()> onReported) {
  // Marks the button busy when the dialog is about to open. The guard in press() then drops
  // presses until runFlow clears the flag.
  std::function<void()> onOpen = [self] {
    if (self) self->setBusy(true);
  };
  ReportOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome = co_await runContentReport(QPointer<QWidget>(self.data()), std::move(targetBuilder),
                                        std::nullopt, std::move(onOpen));
  } catch (...) {
    // Kept and thrown again at the end, so that the button is released on failure too. The outcome
    // keeps its defaults in that case, even if the report was sent and hide() was what failed.
    failure = std::current_exception();
  }
  // Runs before the button is released, and is skipped when the dialog was cancelled, the scope
  // changed or the button is gone.
  if (!failure && outcome.hidden && self && onReported) onReported();
  if (self) self->setBusy(false);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<bool> reportAppContent(QWidget* context, ContentReportTarget target,
                                   std::optional<QString> description) {
  // The target is already known here, so the builder just returns a copy of the bound one. No
  // onOpen is passed: this entry has no busy state, and a caller that must prevent a second dialog
  // has to do so itself.
  ContentReportTargetBuilder builder = std::bind(returnTarget, std::move(target));
  const ReportOutcome outcome = co_await runContentReport(
      QPointer<QWidget>(context), std::move(builder), std::move(description), nullptr);
  co_return outcome.submitted;
}

}  // namespace vorlix
