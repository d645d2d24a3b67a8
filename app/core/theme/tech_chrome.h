#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace vorlix {

// A flat page background in the tech chrome's background colour, holding one child.
class TechBackground : public QWidget {
  Q_OBJECT

 public:
  explicit TechBackground(QWidget* child = nullptr, QWidget* parent = nullptr);

  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> child_;
};

// A panel of the tech chrome: the child in a rounded box with the panel fill, a thin border
// and a soft shadow (stronger in the dark theme); `padding` inside, `margin` outside. With a
// maximum width the box is at most that wide.
class TechPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TechPanel(QWidget* child = nullptr, QMargins padding = QMargins(16, 16, 16, 16),
                     QMargins margin = QMargins(), std::optional<int> maxWidth = std::nullopt,
                     QWidget* parent = nullptr);

  void setChild(QWidget* child);
  QWidget* child() const { return child_; }
  void setPadding(QMargins padding);
  void setMargin(QMargins margin);
  void setMaxWidth(std::optional<int> maxWidth);
  // The box (without the margin) in this widget's coordinates.
  QRect boxRect() const;

  static constexpr int kRadius = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyMetrics();

  QPointer<QWidget> child_;
  QMargins padding_;
  QMargins margin_;
  std::optional<int> maxWidth_;
};

// A small bordered chip sized to its content: an icon and a one-line label. In the theme's
// error colour it takes the error look (tinted, icon and label in that colour); any other
// colour, or none, gives the neutral look.
class TechTag : public QWidget {
  Q_OBJECT

 public:
  TechTag(char32_t icon, const QString& label, std::optional<QColor> color = std::nullopt,
          QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return label_; }
  // Whether the error look is in force.
  bool isErrorLook() const;
  // The colour icon and label are drawn in.
  QColor foregroundColor() const;
  QColor fillColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont labelFont() const;

  char32_t icon_;
  QString label_;
  std::optional<QColor> color_;
};

}  // namespace vorlix
