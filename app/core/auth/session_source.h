#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace vorlix {

// What the API client reads from the signed-in session. The session controller implements it;
// keeping it this narrow lets the client exist before (and without) the controller's header.
class SessionSource {
 public:
  virtual ~SessionSource() = default;

  // Each is absent when unknown (signed out, no organisation yet).
  virtual std::optional<QString> userId() const = 0;
  virtual std::optional<QString> accessToken() const = 0;
  virtual std::optional<QString> currentOrgId() const = 0;
  virtual std::optional<QString> personalOrgId() const = 0;

  // Renews the access token; true when the session now holds a usable one. Concurrent callers
  // are expected to share one refresh.
  virtual QCoro::Task<bool> refreshSession() = 0;

  // The organisation requests act for: the current one, else the personal one.
  std::optional<QString> effectiveOrgId() const {
    auto current = currentOrgId();
    return current ? current : personalOrgId();
  }

  // The key most per-account data is kept under (drafts, hidden sets, installed apps): the
  // user id, a colon and the effective organisation id (empty when there is none yet). Absent
  // while nobody is signed in.
  std::optional<QString> accountScopeKey() const {
    const auto user = userId();
    if (!user) return std::nullopt;
    return *user + QLatin1Char(':') + effectiveOrgId().value_or(QString());
  }
};

}  // namespace vorlix
