#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>

class QProgressBar;
class QShortcut;
class QWidget;

namespace vorlix {

// The desktop's pull-to-refresh: F5 runs `refresh` while `page` is shown in the active window
// and no dialog covers it, wherever the focus is (or when nothing has it), while a thin bar
// along the page's top edge says it is working. One press refreshes one page: of the pages that
// could answer, the innermost one holding the focus, else the one made last. A press while a
// refresh runs does nothing. Owned by the page; a refresh still running when the page goes is
// left to finish on its own.
class RefreshShortcut : public QObject {
  Q_OBJECT
 public:
  using Refresh = std::function<QCoro::Task<void>()>;

  RefreshShortcut(QWidget* page, Refresh refresh);
  ~RefreshShortcut() override;

  bool isRefreshing() const { return refreshing_; }
  // What F5 does; also for a page's own refresh button.
  void trigger();

  // Whether F5 in the page's window may reach this page now: it is shown and no dialog lies
  // over it.
  bool isAnswering() const;

 signals:
  void refreshingChanged(bool refreshing);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<void> run();
  // Runs the one refresh an F5 in `window` is for.
  static void dispatch(const QWidget* window);
  void setRefreshing(bool refreshing);
  void placeBar();

  QPointer<QWidget> page_;
  Refresh refresh_;
  QShortcut* shortcut_ = nullptr;
  QProgressBar* bar_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace vorlix
