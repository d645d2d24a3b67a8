#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vorlix {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so the program can end as on
// a normal close (window size saved, instance socket removed) instead of dying where it stands.
// The handler only writes the signal's number down a pipe; `onSignal` runs when the loop reads
// it. After the first signal the default actions are back, so a second one ends the program
// at once should the orderly end hang. Does nothing on Windows.
class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  // The handlers are in place.
  bool isInstalled() const { return installed_; }

 private:
  void readSignal();
  void restoreDefaults();

  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
  bool installed_ = false;
};

}  // namespace vorlix
