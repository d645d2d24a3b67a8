#pragma once

#include <QLayout>
#include <QList>
#include <QStyle>

namespace vorlix {

// A row that wraps: items sit side by side at their size hints and go on to a new line when
// the width runs out. Each line is packed to the start or the end (Qt::AlignLeft or
// Qt::AlignRight of alignment(); left-to-right), and its items are centred on the line's height.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  int horizontalSpacing() const { return hSpacing_; }
  int verticalSpacing() const { return vSpacing_; }

 private:
  // Places (or only measures) the items in rect; answers the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int hSpacing_;
  int vSpacing_;
};

}  // namespace vorlix
