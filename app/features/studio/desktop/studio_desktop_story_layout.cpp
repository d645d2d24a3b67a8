/*
 * Arranges two framed panels, one for the creative input and one for its settings, by setting
 * their geometry by hand rather than through a layout of its own. The width alone picks the
 * arrangement: both panels in a row from kSideBySideWidth, otherwise one above the other. The
 * height reported for a width and the geometry set on a resize use the same arithmetic, so a
 * change to one has to be made in the other too. A small helper keeps an action button from
 * stretching across its column.
 */
#include "app/features/studio/desktop/studio_desktop_story_layout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vorlix {

namespace {

QFrame* panel(const QList<QWidget*>& children, QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  for (QWidget* child : children) layout->addWidget(child);
  return card;
}

}  // namespace

StudioDesktopStoryInput::StudioDesktopStoryInput(QList<QWidget*> input, QList<QWidget*> settings, QWidget* parent)
    : QWidget(parent), input_(panel(input, this)), settings_(panel(settings, this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The share reaches its upper limit at about 810 px: 900 gives 378, held to 340. The lower limit
// of 260 matters below about 619 px, where the panels are stacked anyway.
double StudioDesktopStoryInput::settingsWidth(int width) { return std::clamp(0.42 * width, 260.0, 340.0); }

QSize StudioDesktopStoryInput::sizeHint() const { return QSize(kSideBySideWidth, heightForWidth(kSideBySideWidth)); }

// The wider panel decides the minimum width, since the panels can always be stacked; the zero
// height leaves the height to heightForWidth().
QSize StudioDesktopStoryInput::minimumSizeHint() const {
  return QSize(std::max(input_->minimumSizeHint().width(), settings_->minimumSizeHint().width()), 0);
}

// In a row the taller panel decides, stacked the heights and the gap add up. At 660 the settings
// panel gets 277 and the input panel 660 - 16 - 277 = 367. A panel that reports no height for its
// width counts with its size hint.
int StudioDesktopStoryInput::heightForWidth(int width) const {
  if (width >= kSideBySideWidth) {
    const int side = int(std::lround(settingsWidth(width)));
    const int main = std::max(0, width - kGap - side);
    return std::max(input_->heightForWidth(main) > 0 ? input_->heightForWidth(main) : input_->sizeHint().height(),
                    settings_->heightForWidth(side) > 0 ? settings_->heightForWidth(side) : settings_->sizeHint().height());
  }
  const int a = input_->heightForWidth(width) > 0 ? input_->heightForWidth(width) : input_->sizeHint().height();
  const int b = settings_->heightForWidth(width) > 0 ? settings_->heightForWidth(width) : settings_->sizeHint().height();
  return a + kGap + b;
}

void StudioDesktopStoryInput::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(event->size().width());
}

void StudioDesktopStoryInput::place(int width) {
  sideBySide_ = width >= kSideBySideWidth;
  if (sideBySide_) {
    const double side = settingsWidth(width);
    const int sideWidth = int(std::lround(side));
    const int mainWidth = std::max(0, width - kGap - sideWidth);
    const int h = height();
    input_->setGeometry(0, 0, mainWidth, h);
    // Set from the right edge with the rounded width, so the two panels and the gap fill the width
    // exactly.
    settings_->setGeometry(width - sideWidth, 0, sideWidth, h);
    // The exact share, for whoever reads it back (277.2 at 660).
    settings_->setProperty("studioPanelWidth", side);
    input_->setProperty("studioPanelWidth", double(width) - kGap - side);
  } else {
    const int a = input_->heightForWidth(width) > 0 ? input_->heightForWidth(width) : input_->sizeHint().height();
    input_->setGeometry(0, 0, width, a);
    settings_->setGeometry(0, a + kGap, width, std::max(0, height() - a - kGap));
    settings_->setProperty("studioPanelWidth", double(width));
    input_->setProperty("studioPanelWidth", double(width));
  }
}

// The holder starts without a parent, so whoever places it takes it over; the button becomes its
// child and the stretch takes the spare width.
QWidget* studioStoryAction(QWidget* button) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button);
  layout->addStretch(1);
  return holder;
}

}  // namespace vorlix
