#pragma once
// The demo account signed in against the stand-in, working in its "Agent Lab" organisation,
// with a chat service whose run reconnection pause is short.

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/shared_future.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/chat/chat_service.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class AgenticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.started);
    labId = seedAgentLab(env.platform.state(), env.demo->id);
    agentic().timing = StandInAgenticTiming{0, 0, 0, 0};
    env.signIn();
    if (HasFatalFailure()) return;
    await(env.session->switchOrg(labId));
    ASSERT_EQ(env.session->currentOrgId(), labId);
    service = makeService();
  }

  // A run watch reconnects after 10 ms here.
  virtual std::unique_ptr<ChatService> makeService() {
    return std::make_unique<ChatService>(env.api.get(), std::chrono::seconds(2), std::chrono::seconds(180),
                                         std::chrono::seconds(30), nullptr, nullptr, std::chrono::milliseconds(10));
  }

  StandInAgenticData& agentic() { return env.platform.state().feature<StandInAgenticData>(); }
  StandInAgenticOrganization& lab() { return agentic().organization(labId); }
  StandInServer& server() { return env.platform.server(); }
  // A room of the lab with the default roster.
  StandInAgenticRoom& addRoom(const QString& model = {}) {
    return agentic().addRoom(env.platform.state(), labId, QStringLiteral("Room"), model);
  }
  static QString idOf(const StandInAgenticRoom& room) {
    return QStringLiteral("agentic:") + room.roomId + QLatin1Char(':') + room.threadId;
  }

  // The message of the API error the task fails with; fails the test when it succeeds.
  template <typename T>
  QString failureOf(QCoro::Task<T> task) {
    try {
      await(std::move(task));
    } catch (const ApiRequestException& e) {
      EXPECT_EQ(e.statusCode(), std::nullopt) << e.message().toStdString();
      return e.message();
    }
    ADD_FAILURE() << "the operation succeeded";
    return QString();
  }

  // Everything a stream yields, and how it ended.
  template <typename T>
  struct Drained {
    std::vector<T> values;
    std::exception_ptr error;
    bool done = false;
    // The message of the API error it ended with; empty when it ended normally.
    QString failure() const {
      if (!error) return QString();
      try {
        std::rethrow_exception(error);
      } catch (const ApiRequestException& e) {
        return e.message();
      } catch (...) {
        return QStringLiteral("<other exception>");
      }
    }
  };
  template <typename T>
  static QCoro::Task<void> drainInto(QCoro::AsyncGenerator<T> stream, std::shared_ptr<Drained<T>> out) {
    try {
      auto it = co_await stream.begin();
      while (it != stream.end()) {
        out->values.push_back(*it);
        co_await ++it;
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }
  // Reads the whole stream.
  template <typename T>
  static Drained<T> drain(QCoro::AsyncGenerator<T> stream) {
    auto out = std::make_shared<Drained<T>>();
    await(drainInto(std::move(stream), out));
    return *out;
  }

  SignedInSession env;
  QString labId;
  std::unique_ptr<ChatService> service;
};

}  // namespace vorlix::test
