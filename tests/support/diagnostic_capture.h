#pragma once

#include <QStringList>

#include <memory>

#include "app/core/diagnostics.h"

namespace vorlix::test {

// Collects the printed diagnostic lines (the qa printer, unthrottled) while it lives, and
// puts the dropping printer back afterwards.
class DiagnosticCapture {
 public:
  DiagnosticCapture() {
    installDiagnosticPrinter(DiagnosticPrinterKind::throttled);
    setDiagnosticThrottle({1 << 30, 1000});
    setDiagnosticSink([lines = lines_](const QString& line) { lines->append(line); });
  }
  ~DiagnosticCapture() {
    setDiagnosticSink(nullptr);
    setDiagnosticThrottle({});
    installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  }
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

  // How many lines contain `part`.
  int count(const QString& part) const {
    int n = 0;
    for (const QString& line : *lines_) n += line.contains(part) ? 1 : 0;
    return n;
  }
  QString text() const { return lines_->join(QLatin1Char('\n')); }
  const QStringList& lines() const { return *lines_; }

 private:
  std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
};

}  // namespace vorlix::test
