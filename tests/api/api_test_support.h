#pragma once
// Shared pieces of the API client's tests: a session the tests steer, a captured qa log and a
// helper that awaits a failing call.

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "app/core/net/api_client.h"
#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/core/auth/session_source.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class TestSession : public SessionSource {
 public:
  std::optional<QString> user;
  std::optional<QString> token;
  std::optional<QString> current;
  std::optional<QString> personal;
  int refreshCalls = 0;
  // What a refresh does; by default it fails.
  std::function<bool(TestSession&)> onRefresh;

  std::optional<QString> userId() const override { return user; }
  std::optional<QString> accessToken() const override { return token; }
  std::optional<QString> currentOrgId() const override { return current; }
  std::optional<QString> personalOrgId() const override { return personal; }
  QCoro::Task<bool> refreshSession() override {
    ++refreshCalls;
    co_return onRefresh ? onRefresh(*this) : false;
  }

  void signIn() {
    user = QStringLiteral("user-1");
    token = QStringLiteral("token-1");
    current = QStringLiteral("org-current");
    personal = QStringLiteral("org-personal");
  }
};

inline AppConfig testConfig(const QUrl& base, AppEnvironment environment = AppEnvironment::prod,
                            bool verbose = false) {
  return AppConfig(environment, QStringLiteral("Vorlix Test"), base,
                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                   QStringLiteral("drevik-qa"), QStringLiteral("com.vorlix.test"), QString(),
                   AndroidDistributionChannel::generic, verbose);
}

// Collects the printed diagnostic lines (the qa printer, unthrottled) while it lives.
class LogCapture {
 public:
  LogCapture() {
    installDiagnosticPrinter(DiagnosticPrinterKind::throttled);
    setDiagnosticThrottle({1 << 30, 1000});
    setDiagnosticSink([lines = lines_](const QString& line) { lines->append(line); });
  }
  ~LogCapture() {
    setDiagnosticSink(nullptr);
    setDiagnosticThrottle({});
    installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  }
  const QStringList& lines() const { return *lines_; }
  QString text() const { return lines_->join(QLatin1Char('\n')); }
  int count(const QString& part) const {
    int n = 0;
    for (const QString& line : *lines_) n += line.contains(part) ? 1 : 0;
    return n;
  }

 private:
  std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
};

// Awaits a call that must fail with E (or a subclass); returns the exception.
template <typename E, typename T>
E awaitFailure(QCoro::Task<T> task, int timeoutMs = 15000) {
  try {
    test::await(std::move(task), timeoutMs);
  } catch (const E& error) {
    return error;
  }
  throw std::runtime_error("the call did not fail");
}

// The dynamic type of the exception a call fails with (awaitFailure's copy is sliced).
template <typename T>
const std::type_info& failureType(QCoro::Task<T> task, int timeoutMs = 15000) {
  try {
    test::await(std::move(task), timeoutMs);
  } catch (const std::exception& error) {
    return typeid(error);
  }
  throw std::runtime_error("the call did not fail");
}

}  // namespace vorlix::test
