#pragma once

#include <QObject>

class QWidget;

namespace vorlix {

// Every control says what it is. A control that shows no text of its own (an icon-only button,
// a custom-painted button) and has no accessible name is named by its tooltip; a text field
// with neither a name nor a label beside it by its hint (placeholder); the icon buttons inside
// a line edit by the field's name. The names follow their sources when those change (the
// language switches). A name a widget sets itself is left alone. One per application,
// installed as the application starts.
class AccessibleNames : public QObject {
  Q_OBJECT

 public:
  static void install();

  // Brings the derived name of the widget up to date with its tooltip or hint.
  static void update(QWidget* widget);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using QObject::QObject;
};

}  // namespace vorlix
