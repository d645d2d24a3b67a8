#pragma once

#include <QPointer>
#include <QString>
#include <QToolButton>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/reports/content_report_target.h"

namespace vorlix {

using ContentReportTargetBuilder = std::function<ContentReportTarget()>;

// The flag button beside generated content. Pressing it builds the target, opens the report
// dialog and, once the report is accepted, shows the success toast, hides the target for the
// account and organisation it was reported under and calls `onReported`. Without a content
// report service in scope it shows the error toast instead. It ignores presses while its
// report runs.
class ContentReportButton : public QToolButton {
  Q_OBJECT

 public:
  // `targetBuilder` is called only when the button is pressed. `onReported` runs after the
  // report was accepted and its target hidden, unless the button is gone by then.
  explicit ContentReportButton(ContentReportTargetBuilder targetBuilder,
                               std::function<void()> onReported = nullptr,
                               QWidget* parent = nullptr);

  // A report flow of this button is open.
  bool isBusy() const { return busy_; }

  static constexpr char32_t kGlyph = 0xE0D1;  // Lucide "flag"
  static constexpr int kMinSize = 48;

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void press();
  void setBusy(bool busy);
  void updateTexts();
  static QCoro::Task<void> runFlow(QPointer<ContentReportButton> self,
                                   ContentReportTargetBuilder targetBuilder,
                                   std::function<void()> onReported);

  ContentReportTargetBuilder targetBuilder_;
  std::function<void()> onReported_;
  bool busy_ = false;
};

// The report flow started from a menu entry or a screen's action: the same dialog, toast and
// hiding as the button. `description` replaces the dialog's default text. True when a report
// was submitted.
QCoro::Task<bool> reportAppContent(QWidget* context, ContentReportTarget target,
                                   std::optional<QString> description = std::nullopt);

}  // namespace vorlix
