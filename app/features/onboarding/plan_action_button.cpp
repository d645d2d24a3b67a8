#include "app/features/onboarding/plan_action_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>

#include "app/core/text/app_strings.h"
#include "app/core/widgets/history_controls.h"

namespace vorlix {

PlanActionButton::PlanActionButton(const QString& label, bool busy, bool enabled, const AppStrings& s,
                                   ButtonVariant variant, int minimumSide)
    : label_(label), busy_(busy), minimumSide_(minimumSide) {
  setButtonVariant(this, variant);
  setAccessibleName(label);
  setEnabled(enabled);
  if (minimumSide > 0) {
    setMinimumSize(minimumSide, minimumSide);
  } else {
    setMinimumHeight(40);
  }
  setProperty("busy", busy);
  if (!busy) {
    setText(label);
    return;
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(8);
  row->addStretch(1);
  auto* ring = new ProgressSpinner(18, this);
  ring->setObjectName(QStringLiteral("service-activation-busy-ring"));
  ring->setFixedSize(18, 18);
  ring->setAccessibleName(s.activating);
  row->addWidget(ring);
  auto* text = new QLabel(label, this);
  text->setObjectName(QStringLiteral("label"));
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(text);
  row->addStretch(1);
}

QSize PlanActionButton::sizeHint() const {
  QSize hint = QPushButton::sizeHint();
  if (busy_) hint.setWidth(std::max(hint.width(), fontMetrics().horizontalAdvance(label_) + 18 + 8 + 48));
  return hint.expandedTo(QSize(minimumSide_, minimumSide_));
}

}  // namespace vorlix
