#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>

#include <functional>

namespace vorlix::test {

// Runs the event loop until the condition holds or the time is up; answers the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Spins the event loop for about this long.
void pumpEvents(int ms);

// Folder for files a person may want to look at after a run (screenshots, logs).
QDir artifactsDir(const QString& area);

}  // namespace vorlix::test
