#pragma once

#include <QString>

#include <functional>

#include "app/core/config.h"

namespace vorlix {

// The app's one diagnostic printer. Lines carry their tag ("[api] ...", "[app_version] ...").
// Outside the qa flavour every line is dropped.
enum class DiagnosticPrinterKind { drop, throttled };

// Installs the printer for the environment: throttled in qa, dropping in dev and prod.
void configureAppLogging(AppEnvironment environment);
void installDiagnosticPrinter(DiagnosticPrinterKind kind);
DiagnosticPrinterKind diagnosticPrinterKind();

// Every diagnostic line of the app goes through here.
void debugLog(const QString& line);
inline void debugLog(const char* tag, const QString& message) {
  debugLog(QString::fromLatin1(tag) + QLatin1Char(' ') + message);
}

// Where printed lines end up (standard error by default). Tests capture them here.
using DiagnosticSink = std::function<void(const QString& line)>;
void setDiagnosticSink(DiagnosticSink sink);

// Throttling budget: at most this many bytes are written per window before the rest waits.
struct DiagnosticThrottle {
  int bytesPerWindow = 12 * 1024;
  int windowMs = 1000;
};
void setDiagnosticThrottle(DiagnosticThrottle throttle);
// Lines still waiting for the throttle.
int pendingDiagnosticLines();

}  // namespace vorlix
