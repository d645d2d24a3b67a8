#include "app/features/video/video_lines_edit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextDocument>

#include <cmath>

namespace vorlix::video {

LinesEdit::LinesEdit(int lines, QWidget* parent) : QPlainTextEdit(parent), lines_(lines) {
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  fitHeight();
}

int LinesEdit::wantedHeight() const {
  const QFontMetrics metrics(document()->defaultFont());
  // The frame, padding and viewport margins: what the field draws around its text.
  const int chrome = height() > 0 && viewport()->height() > 0 ? height() - viewport()->height()
                                                              : 2 * frameWidth() + 8;
  // The document's margin sits above the first line and below the last, and the field keeps
  // a little more below before it counts a line as shown whole.
  const int text = metrics.lineSpacing() * lines_ + int(std::ceil(document()->documentMargin() * 4));
  return text + chrome + 2;
}

void LinesEdit::fitHeight() {
  const int wanted = wantedHeight();
  if (minimumHeight() != wanted || maximumHeight() != wanted) setFixedHeight(wanted);
}

void LinesEdit::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitHeight();
}

void LinesEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  // The viewport now has its place inside the frame: the chrome is known for this style.
  fitHeight();
}

void LinesEdit::showEvent(QShowEvent* event) {
  QPlainTextEdit::showEvent(event);
  fitHeight();
}

}  // namespace vorlix::video
