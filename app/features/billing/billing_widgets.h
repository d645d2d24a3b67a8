#pragma once
// The billing centre's small painted pieces, shared by its cards and lists.

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;

namespace vorlix {

struct DrevikAppTheme;

namespace billing_ui {

// A panel painted in one colour with rounded corners (and a thin border when given).
class Panel : public QFrame {
 public:
  explicit Panel(QColor fill, QColor border = {}, int radius = 16);
  void setColors(QColor fill, QColor border);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  QColor border_;
  int radius_;
};

// A card of the page: the low container colour with the outline-variant border. The pieces
// below take their colours from the theme in force and again on every switch.
QFrame* card(const char* name, const DrevikAppTheme& theme);
// A pill with a thin outline, alike for every status (object name "billing-chip").
QLabel* statusChip(const QString& label, const DrevikAppTheme& theme);
// A 40 px tile with the icon at 18 px.
QWidget* billingIcon(char32_t glyph, const DrevikAppTheme& theme);
// A one-pixel line in the outline-variant colour.
QFrame* divider(const DrevikAppTheme& theme);

}  // namespace billing_ui
}  // namespace vorlix
