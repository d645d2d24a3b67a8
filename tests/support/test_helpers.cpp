/*
 * Turns Qt's event loop from a test, until a condition holds or for a set time, and makes a folder
 * for a run's output.
 */
#include "tests/support/test_helpers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

namespace vorlix::test {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  while (!condition()) {
    if (deadline.hasExpired()) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents leaves deleteLater requests pending when no outer event loop runs, so they are
    // delivered here; a condition waiting for an object to go could otherwise time out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

void pumpEvents(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

QDir artifactsDir(const QString& area) {
  QString root = qEnvironmentVariable("VORLIX_TEST_ARTIFACTS");
  if (root.isEmpty()) root = QDir::temp().filePath(QStringLiteral("vorlix-test-artifacts"));
  QDir dir(root);
  dir.mkpath(area);
  dir.cd(area);
  return dir;
}

}  // namespace vorlix::test
