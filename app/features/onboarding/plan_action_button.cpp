/*
 * Draws an action button that switches in place between a plain label and a busy row of ring and
 * label. The constructor and setState keep label_ and busy_ current and leave the busy look to
 * showBusy. While busy, the button's own text stays empty, so sizeHint measures label_ itself.
 */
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
  showBusy(s);
}

// The layout is made once and outlives idle spells. Its two stretches stay at the ends while ring
// and label go in at indexes 1 and 2, which centres the pair.
void PlanActionButton::showBusy(const AppStrings& s) {
  if (!row_) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(12, 0, 12, 0);
    row_->setSpacing(8);
    row_->addStretch(1);
    row_->addStretch(1);
  }
  auto* ring = new ProgressSpinner(18, this);
  ring->setObjectName(QStringLiteral("service-activation-busy-ring"));
  ring->setFixedSize(18, 18);
  ring->setAccessibleName(s.activating);
  row_->insertWidget(1, ring);
  auto* text = new QLabel(label_, this);
  text->setObjectName(QStringLiteral("label"));
  // Presses on the label fall through to the button beneath it.
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  row_->insertWidget(2, text);
  ring_ = ring;
  text_ = text;
}

void PlanActionButton::setState(const QString& label, bool busy, bool enabled, const AppStrings& s) {
  const bool labelChanged = label != label_;
  label_ = label;
  setAccessibleName(label);
  setEnabled(enabled);
  if (busy != busy_) {
    busy_ = busy;
    setProperty("busy", busy);
    if (busy) {
      setText(QString());
      showBusy(s);
    } else {
      // Detached so the idle button holds no ring; deleted later, as a paint may still use it.
      for (QWidget* part : {static_cast<QWidget*>(ring_.data()), static_cast<QWidget*>(text_.data())}) {
        if (!part) continue;
        part->hide();
        part->setParent(nullptr);
        part->deleteLater();
      }
      setText(label);
    }
    updateGeometry();
  } else if (labelChanged) {
    if (busy_) {
      if (text_) text_->setText(label);
    } else {
      setText(label);
    }
    updateGeometry();
  }
}

QSize PlanActionButton::sizeHint() const {
  QSize hint = QPushButton::sizeHint();
  // The width is summed here because the button's own text is empty: 18 for the ring, 8 for the
  // gap, 48 for the sides. A 100 px label asks for at least 174 px.
  if (busy_) hint.setWidth(std::max(hint.width(), fontMetrics().horizontalAdvance(label_) + 18 + 8 + 48));
  return hint.expandedTo(QSize(minimumSide_, minimumSide_));
}

}  // namespace vorlix
