#pragma once

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vorlix {

class Navigator;
namespace labels {
class ElidedLabel;
}

// The top bar of a page: a leading control, the centred title and trailing actions. Unless a
// leading control is given it shows, like every page bar of the app, a menu button when its
// page has a drawer, otherwise a back button while its route can be popped.
class AppBar : public QWidget {
  Q_OBJECT

 public:
  explicit AppBar(const QString& title = {}, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  // A title in both languages, shown in the language in force and changed with it.
  void setTitle(const QString& english, const QString& chinese);
  // The whole title (the label elides it when the bar is narrow).
  QString title() const;
  // A title widget in place of the text.
  void setTitleWidget(QWidget* widget);
  // Adds a trailing action (after those already there).
  void addAction(QWidget* action);
  QList<QWidget*> actions() const { return actions_; }
  // A leading control of the page's own; null returns to the automatic one.
  void setLeading(QWidget* leading);
  void setAutomaticallyImplyLeading(bool imply);

  // The automatic back and drawer buttons (hidden when not in use).
  QAbstractButton* backButton() const { return back_; }
  QAbstractButton* drawerButton() const { return drawerButton_; }

  static constexpr int kHeight = 56;

  // Re-decides the automatic leading control (the page calls it when its route changes).
  void updateLeading();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void retranslate();
  void placeTitle();

  QHBoxLayout* row_;
  QWidget* leadingSlot_;
  QHBoxLayout* leadingLayout_;
  QAbstractButton* back_;
  QAbstractButton* drawerButton_;
  QPointer<QWidget> leading_;
  labels::ElidedLabel* titleLabel_;
  QString englishTitle_;
  QString chineseTitle_;
  QPointer<QWidget> titleWidget_;
  QWidget* actionsBox_;
  QHBoxLayout* actionsLayout_;
  QList<QWidget*> actions_;
  bool implyLeading_ = true;
};

// The frame of every full page: app bar on top, the body, an optional bottom bar, a floating
// button over the body's bottom-right corner and an optional side drawer. While the page is
// covered (a dialog or another route above it, in its navigator or any navigator holding it)
// its tooltips stay silent; they return when it is on top again.
class PageScaffold : public QWidget {
  Q_OBJECT

 public:
  explicit PageScaffold(QWidget* parent = nullptr);
  ~PageScaffold() override;

  void setAppBar(QWidget* appBar);
  QWidget* appBar() const { return appBar_; }
  void setBody(QWidget* body);
  QWidget* body() const { return body_; }
  // Page background; the theme's surface when none.
  void setBackgroundColor(std::optional<QColor> color);
  void setDrawer(QWidget* drawer);
  QWidget* drawer() const { return drawer_; }
  void setOnDrawerChanged(std::function<void(bool open)> onDrawerChanged);
  void setBottomNavigationBar(QWidget* bar);
  QWidget* bottomNavigationBar() const { return bottomBar_; }
  void setFloatingActionButton(QWidget* button);
  QWidget* floatingActionButton() const { return fab_; }

  void openDrawer();
  void closeDrawer();
  bool isDrawerOpen() const;

  // Whether tooltips below the scaffold may show now: the page is shown and its route is the
  // current one at every level (a page in no route counts as current).
  bool tooltipsVisible() const;

  static PageScaffold* maybeOf(const QWidget* widget);

  static constexpr int kFloatingMargin = 16;
  static constexpr int kDrawerMaxWidth = 304;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeFloating();
  void placeDrawer();
  void watchNavigators();
  void coverageMayHaveChanged();
  void replaceIn(QVBoxLayout* layout, QPointer<QWidget>& slot, QWidget* widget, int index,
                 int stretch);

  QVBoxLayout* column_;
  QPointer<QWidget> appBar_;
  QPointer<QWidget> body_;
  QPointer<QWidget> bottomBar_;
  QPointer<QWidget> fab_;
  QPointer<QWidget> drawer_;
  QWidget* drawerLayer_ = nullptr;
  std::function<void(bool)> onDrawerChanged_;
  std::optional<QColor> background_;
  QList<QMetaObject::Connection> navigatorConnections_;
};

}  // namespace vorlix
