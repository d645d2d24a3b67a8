/*
 * Carries a signal from its handler to the Qt event loop through a non-blocking pipe, since a
 * handler may call only async-signal-safe functions such as write(). The constructor opens the
 * pipe, watches its read end and only then sets the handlers. The pipe is shared by the whole
 * process, so a second object made while the first is installed sets up nothing. On Windows the
 * methods are empty and isInstalled() stays false.
 */
#include "host/termination_signals.h"

#ifndef _WIN32

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace vorlix {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; one set of handlers per process.
int pipeEnds[2] = {-1, -1};

void noteSignal(int signal) {
  // The interrupted code may be about to look at errno, which write() can change.
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  if (pipeEnds[1] >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
  struct sigaction action = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  installed_ = true;
}

TerminationSignals::~TerminationSignals() {
  if (!installed_) return;
  // The handlers go before the pipe closes, so no late signal writes to a closed or reused
  // descriptor.
  restoreDefaults();
  delete notifier_;
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::restoreDefaults() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

void TerminationSignals::readSignal() {
  // The loop empties the pipe; if several signals wait, only the last number read reaches
  // onSignal_.
  unsigned char number = 0;
  bool received = false;
  while (::read(pipeEnds[0], &number, 1) == 1) received = true;
  if (!received) return;
  restoreDefaults();
  notifier_->setEnabled(false);
  if (onSignal_) onSignal_(number);
}

}  // namespace vorlix

#else

namespace vorlix {

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::readSignal() {}
void TerminationSignals::restoreDefaults() {}

}  // namespace vorlix

#endif
