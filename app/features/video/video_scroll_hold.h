#pragma once

#include <QString>

class QScrollArea;
class QWidget;

namespace vorlix::video {

// The offset a scroll area should show: the one it is still waiting to reach, else its own.
int wantedScrollOffset(const QScrollArea* scroll);

// Puts the scroll area back at `offset` once its content is tall enough for it: new content
// gets its height over a few turns of the event loop, and an offset set before that is cut to
// whatever height was there. The hold ends when the offset is reached, or at the person's own
// scroll.
void holdScrollOffset(QScrollArea* scroll, int offset);

// The nearest scroll area around `widget`, if any.
QScrollArea* enclosingScrollArea(const QWidget* widget);

}  // namespace vorlix::video
