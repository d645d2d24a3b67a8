#pragma once

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <functional>

class QProgressBar;
class QShortcut;
class QWidget;

namespace vorlix {

// The desktop's pull-to-refresh: F5 anywhere in `page` runs `refresh`, while a thin bar along
// the page's top edge says it is working. A press while a refresh runs does nothing. Owned by
// the page; a refresh still running when the page goes is left to finish on its own.
class RefreshShortcut : public QObject {
  Q_OBJECT
 public:
  using Refresh = std::function<QCoro::Task<void>()>;

  RefreshShortcut(QWidget* page, Refresh refresh);
  ~RefreshShortcut() override;

  bool isRefreshing() const { return refreshing_; }
  // What F5 does; also for a page's own refresh button.
  void trigger();

 signals:
  void refreshingChanged(bool refreshing);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<void> run();
  void setRefreshing(bool refreshing);
  void placeBar();

  QPointer<QWidget> page_;
  Refresh refresh_;
  QShortcut* shortcut_ = nullptr;
  QProgressBar* bar_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace vorlix
