#pragma once

#include <QString>

namespace vorlix {

// Start-up and link events of the host, one line each on standard output, written only when
// the environment variable VORLIX_HOST_TRACE is "1" (the process tests read them). Links are
// never written: only their SHA-256, which proves a link arrived unchanged without exposing
// the sign-in code it carries.
bool hostTraceEnabled();
void hostTrace(const QString& line);
QString traceDigest(const QString& text);

}  // namespace vorlix
