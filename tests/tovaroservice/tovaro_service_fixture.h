#pragma once
// A signed-in client over the stand-in platform with its short-drama studio, a media cache in a
// fresh folder and the service under test with preferences of its own.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <vector>

#include "app/core/cache/media_file_cache.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/platform/system/preferences.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/tovaro_routes.h"

namespace vorlix::test {

class TovaroServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cacheRoot.isValid());
    env.signIn();
    if (HasFatalFailure()) return;
    org = env.personalOrgId;
    env.api->setMediaCache(&mediaCache);
    service = std::make_unique<TovaroService>(*env.api, preferences, TovaroServiceTimings{submitTimeoutMs});
  }

  StandInTovaro& studio() { return env.platform.state().feature<StandInTovaro>(); }
  StandInTovaroOrg& studioOrg() { return studio().org(org); }
  StandInServer& server() { return env.platform.server(); }

  // A project on the server, and the client's copy of it as loaded.
  TovaroProject addProject(StandInJson document) {
    const QString id = studioOrg().addProject(std::move(document)).id;
    return await(service->project(org, id));
  }
  TovaroProject simpleProject() {
    return addProject({{"title", "Harbour"}, {"script", "Night falls."}, {"style", "cel-anime"}, {"ratio", "16:9"},
                       {"stage", 0}, {"shots", StandInJson::array()}, {"characters", StandInJson::array()},
                       {"scenes", StandInJson::array()}});
  }

  std::vector<StandInRequest> sent(const char* method, const QString& path) {
    return server().requestsTo(method, path);
  }
  static QString web(const QString& id, const QString& tail = {}) {
    return QStringLiteral("/api/studio/tovaro/web/projects/") + id + tail;
  }
  static QString jobs(const QString& id, const QString& jobId, const QString& tail = {}) {
    return QStringLiteral("/api/studio/tovaro/projects/") + id + QStringLiteral("/jobs/") + jobId + tail;
  }

  // Tovaro entries in the service's preferences.
  QStringList entries() const {
    QStringList keys = preferences.keys();
    keys.sort();
    return keys;
  }

  int submitTimeoutMs = 60000;
  QTemporaryDir cacheRoot;
  MediaFileCache mediaCache{[path = cacheRoot.path()] { return path; }};
  SignedInSession env;
  QString org;
  MemoryPreferences preferences;
  std::unique_ptr<TovaroService> service;
};

// What a call failed with, for comparisons in one line.
struct Failure {
  QString kind;  // "api", "format", "state", "argument", "other", or "" when it succeeded
  QString message;
  std::optional<int> status;
};

template <typename T>
Failure failureOf(QCoro::Task<T> task) {
  try {
    await(std::move(task));
  } catch (const ApiRequestException& e) {
    return {QStringLiteral("api"), e.message(), e.statusCode()};
  } catch (const FormatException& e) {
    return {QStringLiteral("format"), e.message(), std::nullopt};
  } catch (const StateError& e) {
    return {QStringLiteral("state"), e.message(), std::nullopt};
  } catch (const std::invalid_argument& e) {
    return {QStringLiteral("argument"), QString::fromUtf8(e.what()), std::nullopt};
  } catch (const std::exception& e) {
    return {QStringLiteral("other"), QString::fromUtf8(e.what()), std::nullopt};
  }
  return {};
}

}  // namespace vorlix::test
