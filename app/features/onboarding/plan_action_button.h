#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>

#include "app/core/theme/drevik_app_theme.h"

class QHBoxLayout;
class QLabel;

namespace vorlix {

struct AppStrings;

// A plan or offer action of the plans page: the label alone, or while busy an 18 px ring named
// "Activating..." and 8 px to its right the label. `minimumSide` > 0 makes it at least that many
// pixels each way (the credit-pack offers' touch targets); otherwise it is at least 40 px tall.
class PlanActionButton : public QPushButton {
 public:
  PlanActionButton(const QString& label, bool busy, bool enabled, const AppStrings& s, ButtonVariant variant,
                   int minimumSide = 0);
  QString label() const { return label_; }
  bool isBusy() const { return busy_; }
  // Shows another label, busy state or enabled state on the same button, so a change keeps
  // the button (and the focus or press it holds).
  void setState(const QString& label, bool busy, bool enabled, const AppStrings& s);
  QSize sizeHint() const override;

 private:
  void showBusy(const AppStrings& s);

  QString label_;
  bool busy_;
  int minimumSide_;
  QHBoxLayout* row_ = nullptr;
  QPointer<QWidget> ring_;
  QPointer<QLabel> text_;
};

}  // namespace vorlix
