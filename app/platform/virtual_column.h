#pragma once

#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <vector>

namespace vorlix {

// A scrolling column of rows that builds only the rows near the viewport, so a list of
// thousands of entries costs what the visible ones cost. Rows are keyed: a row that stays
// built across a reload keeps its widget (and the widget's state), whatever its index became.
// A row may be kept alive: it then keeps its widget while scrolled out of view.
//
// Heights of rows never built are estimated (the last measured height of that key, else the
// mean of the measured rows); a row's own change of size hint moves the rows below it.
class VirtualColumn : public QScrollArea {
  Q_OBJECT

 public:
  // Builds row `index`: `existing` is the widget the row's key had (null when none); return it
  // (updated) or a new widget, which replaces it. The column owns what it returns.
  using Builder = std::function<QWidget*(int index, QWidget* existing)>;
  using KeyOf = std::function<QString(int index)>;
  using KeepAlive = std::function<bool(int index)>;

  explicit VirtualColumn(QWidget* parent = nullptr);
  ~VirtualColumn() override;

  void setRowSource(KeyOf keyOf, Builder builder, KeepAlive keepAlive = {});
  // The number of rows; rebuilds (through the builder) every row that stays built.
  void reload(int count);
  int count() const { return count_; }

  void setPadding(const QMargins& padding);
  QMargins padding() const { return padding_; }
  void setSpacing(int spacing);
  int spacing() const { return spacing_; }
  // How far beyond the viewport rows are built, in viewport heights (1 by default).
  void setOverscan(double screens);

  // The widget of a built row, or null.
  QWidget* rowWidget(int index) const;
  QWidget* rowWidget(const QString& key) const;
  // The indices of the built rows, ascending.
  std::vector<int> builtRows() const;
  // The row's top in content coordinates (estimated for rows not built).
  int rowTop(int index) const;

  // The largest scroll offset and the current one.
  int maximumScrollExtent() const;
  int scrollOffset() const;
  void jumpTo(int offset);
  // Jumps to the end, building and measuring the rows there until the end no longer moves.
  void jumpToEnd();
  // Lays the rows out now instead of at the next turn of the event loop.
  void layoutNow();

 signals:
  // After every layout pass (rows built, measured and placed).
  void laidOut();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct Row {
    QPointer<QWidget> widget;
    int index = -1;
  };

  void scheduleLayout();
  // One pass: measure, place, build the rows in range, drop the rows out of range. Answers
  // whether any height changed.
  bool layoutPass();
  int measure(QWidget* widget, int width) const;
  int estimateFor(const QString& key) const;
  void adopt(QWidget* widget);
  void drop(const QString& key);

  QWidget* content_;
  KeyOf keyOf_;
  Builder builder_;
  KeepAlive keepAlive_;
  int count_ = 0;
  QMargins padding_;
  int spacing_ = 0;
  double overscan_ = 1.0;
  std::vector<QString> keys_;
  std::vector<int> heights_;
  std::vector<int> tops_;
  QHash<QString, Row> built_;
  QHash<QString, int> measured_;
  bool layoutPending_ = false;
  bool inLayout_ = false;
};

}  // namespace vorlix
