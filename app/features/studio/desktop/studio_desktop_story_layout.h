#pragma once

#include <QList>
#include <QWidget>

#include <QFrame>

namespace vorlix {

// The creative input's two panels: side by side from 660 px (the settings panel 0.42 of the
// width, kept within 260..340), stacked below that.
class StudioDesktopStoryInput : public QWidget {
  Q_OBJECT

 public:
  StudioDesktopStoryInput(QList<QWidget*> input, QList<QWidget*> settings, QWidget* parent = nullptr);

  QWidget* inputPanel() const { return input_; }
  QWidget* settingsPanel() const { return settings_; }
  bool sideBySide() const { return sideBySide_; }

  // The settings panel's width beside the input panel at `width`.
  static double settingsWidth(int width);
  static constexpr int kSideBySideWidth = 660;
  static constexpr int kGap = 16;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place(int width);

  QFrame* input_;
  QFrame* settings_;
  bool sideBySide_ = false;
};

// An action button at the start edge of its column at its natural width.
QWidget* studioStoryAction(QWidget* button);

}  // namespace vorlix
