#pragma once

#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace vorlix {

struct ColorRoles;

// A small turning arc that says "working".
class ProgressSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressSpinner(int size = 16, QWidget* parent = nullptr);

  QSize sizeHint() const override { return {size_, size_}; }
  // The colour role the arc is drawn in, read at each paint: the progress indicator colour
  // unless given (a spinner on a primary-filled button turns in onPrimary).
  void setColorRole(QColor ColorRoles::*role);
  // One colour in every theme (a spinner over the camera's black view, or inside a white disc).
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  int angle_ = 0;
  QColor ColorRoles::*role_ = nullptr;
  QColor color_;
  QTimer timer_;
};

// The pager under a history list: "Previous", the page label, "Next". Each button is enabled
// only when its direction is possible and nothing is loading; while loading, the Next
// button's chevron gives way to a spinner.
class HistoryPaginationBar : public QWidget {
  Q_OBJECT

 public:
  HistoryPaginationBar(int page, bool canGoPrevious, bool canGoNext, bool loading,
                       std::function<void()> onPrevious, std::function<void()> onNext,
                       QString previousKey = {}, QString nextKey = {}, QWidget* parent = nullptr);

  // The owner sets the new state after each page change.
  void setState(int page, bool canGoPrevious, bool canGoNext, bool loading);

  QPushButton* previousButton() const { return previous_; }
  QPushButton* nextButton() const { return next_; }
  QString pageLabel() const;
  bool isSpinnerShown() const;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  int page_;
  bool canGoPrevious_;
  bool canGoNext_;
  bool loading_;
  std::function<void()> onPrevious_;
  std::function<void()> onNext_;
  QPushButton* previous_;
  QPushButton* next_;
  QLabel* previousText_;
  QLabel* nextText_;
  QLabel* nextChevron_;
  ProgressSpinner* spinner_;
  QLabel* label_;
};

// The header of a collapsible history list: the history icon, the title and a toggle button
// (chevron up with "Collapse history" while expanded, chevron down with "Expand history"
// otherwise). A click on the row or the button calls onToggle.
class CollapsibleHistoryHeader : public QWidget {
  Q_OBJECT

 public:
  CollapsibleHistoryHeader(QString title, bool expanded, std::function<void()> onToggle,
                           QString toggleKey = {}, QWidget* parent = nullptr);

  void setExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }
  void setTitle(const QString& title);
  QToolButton* toggleButton() const { return toggle_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  bool expanded_;
  std::function<void()> onToggle_;
  QLabel* title_;
  QToolButton* toggle_;
};

}  // namespace vorlix
