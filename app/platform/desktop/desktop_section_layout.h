#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace vorlix {

// Width of the section tab column for the width available to the whole layout: 32 % of it,
// kept between 100 and 168 px.
int desktopSectionTabColumnWidth(int availableWidth);
// The column's width once its tabs are taken into account: the base width above, widened to
// `wholeTabWidth` (what the longest label needs) but never past a quarter of the layout.
int desktopSectionTabColumnWidth(int availableWidth, int wholeTabWidth);

// One entry of a section tab column: an optional icon, then the label. The owner of the
// layout changes `selected` (and the content) when it is pressed; without a callback the tab
// is disabled.
class DesktopSectionTab : public QAbstractButton {
  Q_OBJECT

 public:
  DesktopSectionTab(QString label, bool selected, std::function<void()> onPressed = {},
                    std::optional<char32_t> icon = std::nullopt, QWidget* parent = nullptr);

  // The label as given; text() holds it with "&" doubled, so it makes no mnemonic.
  QString label() const { return QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&")); }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  void setOnPressed(std::function<void()> onPressed);
  std::optional<char32_t> iconGlyph() const { return icon_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The width at which the label is drawn whole (in its selected, bold weight).
  int wholeWidth() const;

  static constexpr int kMinHeight = 48;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool selected_;
  std::function<void()> onPressed_;
  std::optional<char32_t> icon_;
  bool hovered_ = false;
};

// A page body split into a narrow column of section tabs on the left, a 1 px divider, and
// the selected section on the right. With no tabs it is the section content alone.
//
// The column is as wide as its share of the layout, or wider when a shown tab's label needs
// it (up to a quarter of the layout). A tab list entry may also be a box of further tabs the
// owner fills and shows later; the column follows what its tabs need as they change.
class DesktopSectionLayout : public QWidget {
  Q_OBJECT

 public:
  // `tabsKey` names the tab column (its object name).
  DesktopSectionLayout(QList<QWidget*> tabs, QWidget* child, QString tabsKey = {},
                       QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  // The tab column; null without tabs.
  QWidget* tabColumn() const { return column_; }
  QWidget* divider() const { return divider_; }
  QList<QWidget*> tabs() const { return tabs_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitColumn();

  QList<QWidget*> tabs_;
  QPointer<QWidget> child_;
  QWidget* column_ = nullptr;
  QWidget* divider_ = nullptr;
};

}  // namespace vorlix
