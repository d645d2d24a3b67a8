#pragma once

#include <QPushButton>
#include <QString>

#include "app/core/theme/drevik_app_theme.h"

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
  QSize sizeHint() const override;

 private:
  QString label_;
  bool busy_;
  int minimumSide_;
};

}  // namespace vorlix
