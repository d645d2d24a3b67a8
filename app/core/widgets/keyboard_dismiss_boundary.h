#pragma once

#include <QPointer>
#include <QWidget>

namespace vorlix {

// A press anywhere outside the focused text field below this boundary ends that field's
// editing (its focus goes), on the desktop as well. It watches presses through an application
// event filter and never consumes them, so the press still reaches what was clicked.
class KeyboardDismissBoundary : public QWidget {
  Q_OBJECT

 public:
  explicit KeyboardDismissBoundary(QWidget* child = nullptr, QWidget* parent = nullptr);
  ~KeyboardDismissBoundary() override;

  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

  // Whether `widget` is a text field this boundary releases.
  static bool isTextField(const QWidget* widget);

  // Whether a press that reaches `receiver` lands inside `focus` (a spin box's arrows count as its
  // field): such a press keeps the focus where it is, or where the press has just put it.
  static bool pressLandsIn(const QWidget* receiver, QWidget* focus);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> child_;
};

}  // namespace vorlix
