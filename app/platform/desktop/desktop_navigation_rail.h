#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vorlix {

// One entry of the rail: a glyph in a 48 by 48 button whose label is its tooltip and its
// accessible name. A selected entry sits on the secondary container colour.
class DesktopRailButton : public QAbstractButton {
  Q_OBJECT

 public:
  DesktopRailButton(char32_t icon, QString label, std::function<void()> onPressed,
                    bool selected = false, QWidget* parent = nullptr);

  char32_t icon() const { return icon_; }
  QString label() const { return label_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  // In place, so the button keeps its focus and a press under way.
  void setIcon(char32_t icon);
  void setLabel(const QString& label);
  void setOnPressed(std::function<void()> onPressed);
  // Announced as expanded (a button that opens a menu); not set by default.
  void setExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kSize = 48;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  char32_t icon_;
  QString label_;
  std::function<void()> onPressed_;
  bool selected_;
  bool expanded_ = false;
  bool hovered_ = false;
};

// The rail of the desktop frame: a column 64 px wide on the surface colour with the
// destination buttons in a scrolling list from the top, then the organisation menu (when
// there is one) and the settings button pinned at the bottom. Replaced parts are deleted
// later, so a button may replace the rail from its own press.
class DesktopNavigationRail : public QWidget {
  Q_OBJECT

 public:
  DesktopNavigationRail(QList<QWidget*> destinations, QWidget* settingsButton,
                        QWidget* organizationMenu = nullptr, QWidget* parent = nullptr);

  void setDestinations(QList<QWidget*> destinations);
  QList<QWidget*> destinations() const;
  // Keeps the given widget when it is already the organisation menu.
  void setOrganizationMenu(QWidget* organizationMenu);
  QWidget* organizationMenu() const { return organizationMenu_; }
  void setSettingsButton(QWidget* settingsButton);
  QWidget* settingsButton() const { return settingsButton_; }

  static constexpr int kWidth = 64;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QList<QPointer<QWidget>> destinations_;
  QPointer<QWidget> organizationMenu_;
  QPointer<QWidget> settingsButton_;
};

// The chat frame's body: the history panel (when given) on the surface colour, as wide as
// 0.38 of the width but never more than 304 px, a 1 px divider, and the chat column
// ("desktop-chat-detail") taking the rest. Without a panel the chat column fills it all.
class DesktopChatHistoryLayout : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopChatHistoryLayout(QWidget* detail, QWidget* history = nullptr,
                                    QWidget* parent = nullptr);

  // Replaces the panel (null: none); the old one is deleted later.
  void setHistory(QWidget* history);
  QWidget* history() const { return history_; }
  QWidget* detail() const { return detail_; }

  // The panel's width for the width available to the layout.
  static int historyWidthFor(int availableWidth);
  static constexpr int kHistoryMaxWidth = 304;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  QPointer<QWidget> history_;
  QWidget* historyFrame_;
  QWidget* divider_;
  QWidget* detail_;
};

}  // namespace vorlix
