#pragma once

#include <QPlainTextEdit>

namespace vorlix::video {

// A multi-line field exactly `lines` lines of its own font high. The height is taken again
// whenever the font, the style or the frame changes: a height fixed when the field is made reads
// the default font and padding, before the theme's apply, and cuts the lines.
class LinesEdit : public QPlainTextEdit {
 public:
  explicit LinesEdit(int lines, QWidget* parent = nullptr);

  int visibleLines() const { return lines_; }
  // The height that shows `lines` whole lines with the current font, frame and padding.
  int wantedHeight() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fitHeight();

  int lines_;
};

}  // namespace vorlix::video
