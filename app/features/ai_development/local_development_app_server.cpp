// The client side of the Codex app-server: a JSON-RPC conversation over the child's standard
// input and output, one message per line.
#include "app/features/ai_development/local_development.h"

#include <QHash>

#include <deque>
#include <QTimer>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"

namespace vorlix {

namespace {

DevelopmentException stoppedResponding() {
  return {QStringLiteral("The Codex app-server stopped responding."), QStringLiteral("Codex 执行服务已停止响应。")};
}

DevelopmentException cannotAccept(const QString& detail) {
  return {QStringLiteral("Codex could not accept the request."), QStringLiteral("Codex 无法接受这次请求。"),
          detail};
}

std::optional<QString> textOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

// Completes when everything written to the child's standard input has gone (or cannot go).
QCoro::Task<void> inputDrained(QPointer<QProcess> process) {
  if (!process || process->state() == QProcess::NotRunning || process->bytesToWrite() == 0) co_return;
  SharedPromise<void> drained;
  QObject connections;
  QPointer<QProcess> watched = process;
  QObject::connect(process, &QIODevice::bytesWritten, &connections, [drained, watched](qint64) mutable {
    if (!watched || watched->bytesToWrite() == 0) drained.complete();
  });
  QObject::connect(process, &QProcess::finished, &connections, [drained]() mutable { drained.complete(); });
  QObject::connect(process, &QObject::destroyed, &connections, [drained]() mutable { drained.complete(); });
  SharedFuture<void> done = drained.future();
  co_await done.get();
}

// Whether `task` ended without failing within `ms`.
QCoro::Task<bool> endsWithin(QCoro::Task<void> task, int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  bool ended = false;
  try {
    const std::optional<TaskValue<void>> value = co_await firstOf<void>(std::move(task), &timer, &QTimer::timeout);
    ended = value.has_value();
  } catch (...) {
    ended = false;
  }
  co_return ended;
}

// One conversation. Shared by the run, the steering operation handed to the page and the
// approval answers, any of which may still be in flight when the turn ends.
class AppServerConversation : public std::enable_shared_from_this<AppServerConversation> {
 public:
  explicit AppServerConversation(DevelopmentAppServerRun run)
      : run_(std::move(run)),
        process_(run_.process),
        approvalsAllowed_(run_.access == DevelopmentAccess::workspaceWrite) {}

  QCoro::Task<void> converse();

 private:
  static QCoro::Task<void> conversation(std::shared_ptr<AppServerConversation> self);
  static QCoro::Task<Json> request(std::shared_ptr<AppServerConversation> self, QString method, Json params);
  static QCoro::Task<bool> steer(std::shared_ptr<AppServerConversation> self, QString text,
                                 QList<DevelopmentAttachment> attachments);
  static QCoro::Task<bool> awaitSteering(SharedFuture<bool> steering);
  static QCoro::Task<void> respondToCommandApproval(std::shared_ptr<AppServerConversation> self, Json id,
                                                    Json params);
  static QCoro::Task<void> shutdown(std::shared_ptr<AppServerConversation> self);

  void send(const Json& message);
  void receive(std::optional<QString> line);
  void drain();
  bool readLine(const QString& line);
  void handleNotification(const QString& method, const Json& params);
  void finish();
  void exitedNow(std::exception_ptr failure);
  bool commandMayBeApproved(const Json& params) const;
  void learnIds(const QString& method, const Json& response);

  DevelopmentAppServerRun run_;
  QPointer<QProcess> process_;
  QPointer<DevelopmentLineReader> output_;
  QHash<qint64, SharedPromise<Json>> pending_;
  SharedPromise<void> turnDone_;
  qint64 nextId_ = 0;
  int steerCount_ = 0;
  bool exited_ = false;
  bool steerable_ = false;
  std::optional<QString> threadId_;
  std::optional<QString> turnId_;
  std::optional<SharedFuture<bool>> lastSteering_;
  bool approvalsAllowed_;
  // Output lines, and the exit (none), in arrival order; see drain().
  std::deque<std::optional<QString>> inbox_;
  bool draining_ = false;
  QHash<qint64, QString> pendingMethods_;
  std::exception_ptr exitFailure_;
  QObject exitWatch_;
};

void AppServerConversation::send(const Json& message) {
  // Errors of standard input are ignored: the exit code tells what happened.
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  QByteArray line = encodeJsonUtf8(message);
  line.append('\n');
  process_->write(line);
}

void AppServerConversation::finish() {
  steerable_ = false;
  turnDone_.complete();
}

void AppServerConversation::exitedNow(std::exception_ptr failure) {
  if (exited_) return;
  exited_ = true;
  const QHash<qint64, SharedPromise<Json>> pending = std::exchange(pending_, {});
  for (SharedPromise<Json> promise : pending) promise.fail(failure);
  finish();
}

void AppServerConversation::receive(std::optional<QString> line) {
  inbox_.push_back(std::move(line));
  drain();
}

// Lines and the exit are handled one at a time in arrival order, also when handling one of
// them leads to more.
void AppServerConversation::drain() {
  if (draining_) return;
  draining_ = true;
  while (!inbox_.empty()) {
    const std::optional<QString> item = std::move(inbox_.front());
    inbox_.pop_front();
    if (item) {
      readLine(*item);
    } else {
      exitedNow(exitFailure_);
    }
  }
  draining_ = false;
}

void AppServerConversation::learnIds(const QString& method, const Json& response) {
  const Json& result = json_read::memberOrNull(response, "result");
  if (method == QLatin1String("thread/start") && !threadId_) {
    threadId_ = textOf(json_read::memberOrNull(json_read::memberOrNull(result, "thread"), "id"));
  } else if (method == QLatin1String("turn/start") && !turnId_) {
    turnId_ = textOf(json_read::memberOrNull(json_read::memberOrNull(result, "turn"), "id"));
  }
}

// Routes one output line; answers whether it was the response of a pending request.
bool AppServerConversation::readLine(const QString& line) {
  const std::optional<Json> decoded = decodeAgentLine(line);
  if (!decoded) return false;
  const Json& message = *decoded;
  const bool hasId = message.contains("id");
  const Json& method = json_read::memberOrNull(message, "method");
  if (hasId && !message.contains("method")) {
    const Json& id = message.at("id");
    if (!id.is_number_integer()) return false;
    const auto it = pending_.constFind(id.get<qint64>());
    if (it == pending_.constEnd()) return false;
    SharedPromise<Json> promise = it.value();
    // The request resumes on a later event-loop turn; the notifications that follow at once
    // already belong to the new thread or turn.
    learnIds(pendingMethods_.value(id.get<qint64>()), message);
    promise.complete(message);
    return true;
  }
  if (hasId) {
    const Json& params = json_read::memberOrNull(message, "params");
    if (method.is_string() && method.get_ref<const std::string&>() == "item/commandExecution/requestApproval" &&
        params.is_object()) {
      respondToCommandApproval(shared_from_this(), message.at("id"), params);
      return false;
    }
    Json error = Json::object();
    error["code"] = -32601;
    error["message"] = "Unsupported client request";
    Json answer = Json::object();
    answer["id"] = message.at("id");
    answer["error"] = std::move(error);
    send(answer);
    return false;
  }
  const std::optional<QString> name = textOf(method);
  if (name) handleNotification(*name, json_read::memberOrNull(message, "params"));
  return false;
}

void AppServerConversation::handleNotification(const QString& method, const Json& params) {
  if (!params.is_object()) return;
  const Json& thread = json_read::memberOrNull(params, "threadId");
  if (threadId_ ? textOf(thread) != threadId_ : !thread.is_null()) return;
  const Json& turn = json_read::memberOrNull(params, "turnId");
  if (turnId_ && !turn.is_null() && textOf(turn) != turnId_) return;
  if (method == QLatin1String("item/started") || method == QLatin1String("item/completed") ||
      method == QLatin1String("error")) {
    const std::optional<Json> event = appServerNotificationEvent(method, params);
    if (event && run_.handleEvent) run_.handleEvent(*event);
    return;
  }
  if (method != QLatin1String("turn/completed")) return;
  const Json& completedTurn = json_read::memberOrNull(params, "turn");
  if (completedTurn.is_object()) {
    if (turnId_ && textOf(json_read::memberOrNull(completedTurn, "id")) != turnId_) return;
    const std::optional<Json> event = appServerNotificationEvent(method, params);
    if (event && run_.handleEvent) run_.handleEvent(*event);
  }
  finish();
}

QCoro::Task<Json> AppServerConversation::request(std::shared_ptr<AppServerConversation> self, QString method,
                                                 Json params) {
  if (self->exited_) throw stoppedResponding();
  const qint64 id = self->nextId_++;
  SharedPromise<Json> promise;
  self->pending_.insert(id, promise);
  self->pendingMethods_.insert(id, method);
  Json message = Json::object();
  message["id"] = id;
  message["method"] = jsonString(method);
  message["params"] = std::move(params);
  self->send(message);

  // The timer is deleted later: the failure it raises resumes this coroutine inside its signal.
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [promise]() mutable {
    promise.fail(std::make_exception_ptr(stoppedResponding()));
  });
  timer->start(self->run_.requestTimeoutMs);
  Json response;
  std::exception_ptr failure;
  try {
    SharedFuture<Json> answered = promise.future();
    response = co_await answered.get();
  } catch (...) {
    failure = std::current_exception();
  }
  timer->stop();
  timer->deleteLater();
  self->pending_.remove(id);
  self->pendingMethods_.remove(id);
  if (failure) std::rethrow_exception(failure);
  const Json& result = json_read::memberOrNull(response, "result");
  if (!result.is_object()) throw cannotAccept(developmentGenericText(json_read::memberOrNull(response, "error")));
  co_return result;
}

bool AppServerConversation::commandMayBeApproved(const Json& params) const {
  const std::optional<QString> command = textOf(json_read::memberOrNull(params, "command"));
  if (!command || command->isEmpty() || !approvalsAllowed_) return false;
  if (!threadId_ || textOf(json_read::memberOrNull(params, "threadId")) != threadId_) return false;
  if (turnId_ && textOf(json_read::memberOrNull(params, "turnId")) != turnId_) return false;
  if (turnDone_.isCompleted() || run_.cancellation.isCancelled()) return false;
  const Json& kind = json_read::memberOrNull(params, "kind");
  if (!kind.is_null() && textOf(kind) != QStringLiteral("command")) return false;
  return static_cast<bool>(run_.approveCommand);
}

QCoro::Task<void> AppServerConversation::respondToCommandApproval(std::shared_ptr<AppServerConversation> self,
                                                                  Json id, Json params) {
  bool approved = false;
  if (self->commandMayBeApproved(params)) {
    const QString command = *textOf(json_read::memberOrNull(params, "command"));
    const std::optional<QString> cwd = textOf(json_read::memberOrNull(params, "cwd"));
    const std::optional<QString> reason = textOf(json_read::memberOrNull(params, "reason"));
    const SharedFuture<void> turnEnded = self->turnDone_.future();
    try {
      QCoro::Task<bool> asking = self->run_.approveCommand(command, cwd, reason, turnEnded);
      approved = co_await std::move(asking);
    } catch (...) {
      // A failed question is a refusal.
      approved = false;
    }
  }
  if (self->exited_ || self->turnDone_.isCompleted() || self->run_.cancellation.isCancelled()) co_return;
  Json result = Json::object();
  result["decision"] = approved ? "accept" : "decline";
  Json answer = Json::object();
  answer["id"] = std::move(id);
  answer["result"] = std::move(result);
  self->send(answer);
}

QCoro::Task<bool> AppServerConversation::steer(std::shared_ptr<AppServerConversation> self, QString text,
                                               QList<DevelopmentAttachment> attachments) {
  if (!self->steerable_ || self->run_.cancellation.isCancelled()) co_return false;
  const int n = self->steerCount_++;
  QList<DevelopmentAttachment> staged;
  bool refused = false;
  try {
    staged = co_await stageAttachments(self->run_.scratchDirectory + QStringLiteral("/update-") + QString::number(n),
                                       std::move(attachments));
  } catch (const DevelopmentException&) {
    refused = true;
  } catch (const FileSystemException&) {
    refused = true;
  }
  if (refused || !self->steerable_ || self->run_.cancellation.isCancelled()) co_return false;
  Json params = Json::object();
  params["threadId"] = jsonString(self->threadId_.value_or(QString()));
  params["expectedTurnId"] = jsonString(self->turnId_.value_or(QString()));
  params["input"] = appServerInput(developmentAttachmentContext(staged) + text, staged);
  Json result;
  try {
    result = co_await request(self, QStringLiteral("turn/steer"), std::move(params));
  } catch (const DevelopmentException&) {
    co_return false;
  } catch (const FileSystemException&) {
    co_return false;
  }
  co_return textOf(json_read::memberOrNull(result, "turnId")) == self->turnId_;
}

QCoro::Task<bool> AppServerConversation::awaitSteering(SharedFuture<bool> steering) {
  const bool taken = co_await steering.get();
  co_return taken;
}

QCoro::Task<void> AppServerConversation::conversation(std::shared_ptr<AppServerConversation> self) {
  self->run_.cancellation.check();

  Json clientInfo = Json::object();
  clientInfo["name"] = "vorlix_desktop";
  clientInfo["title"] = "Vorlix Desktop";
  clientInfo["version"] = "1.0.0";
  Json initialize = Json::object();
  initialize["clientInfo"] = std::move(clientInfo);
  co_await request(self, QStringLiteral("initialize"), std::move(initialize));

  Json initialized = Json::object();
  initialized["method"] = "initialized";
  self->send(initialized);

  const DevelopmentAccess access = self->run_.access;
  Json threadStart = Json::object();
  threadStart["cwd"] = jsonString(self->run_.workingDirectory);
  threadStart["ephemeral"] = true;
  threadStart["approvalPolicy"] = access == DevelopmentAccess::workspaceWrite ? "on-request" : "never";
  if (self->run_.model) threadStart["model"] = jsonString(*self->run_.model);
  threadStart["sandbox"] = access == DevelopmentAccess::workspaceWrite ? "workspace-write"
                           : access == DevelopmentAccess::readOnly     ? "read-only"
                                                                       : "danger-full-access";
  const Json threadResult = co_await request(self, QStringLiteral("thread/start"), std::move(threadStart));
  const std::optional<QString> threadId = textOf(json_read::memberOrNull(json_read::memberOrNull(threadResult, "thread"), "id"));
  if (!threadId) throw stoppedResponding();
  self->threadId_ = threadId;

  Json sandboxPolicy = Json::object();
  switch (access) {
    case DevelopmentAccess::workspaceWrite:
      sandboxPolicy["type"] = "workspaceWrite";
      sandboxPolicy["writableRoots"] =
          Json::array({jsonString(self->run_.workingDirectory), jsonString(self->run_.scratchDirectory)});
      sandboxPolicy["networkAccess"] = false;
      sandboxPolicy["excludeTmpdirEnvVar"] = true;
      sandboxPolicy["excludeSlashTmp"] = true;
      break;
    case DevelopmentAccess::readOnly:
      sandboxPolicy["type"] = "readOnly";
      sandboxPolicy["networkAccess"] = false;
      break;
    case DevelopmentAccess::fullAccess: sandboxPolicy["type"] = "dangerFullAccess"; break;
  }
  Json turnStart = Json::object();
  turnStart["threadId"] = jsonString(*threadId);
  turnStart["input"] = appServerInput(self->run_.prompt, self->run_.attachments);
  turnStart["sandboxPolicy"] = std::move(sandboxPolicy);
  const Json turnResult = co_await request(self, QStringLiteral("turn/start"), std::move(turnStart));
  const std::optional<QString> turnId = textOf(json_read::memberOrNull(json_read::memberOrNull(turnResult, "turn"), "id"));
  if (!turnId) throw stoppedResponding();
  self->turnId_ = turnId;

  if (!self->turnDone_.isCompleted()) {
    self->steerable_ = true;
    if (self->run_.onSteer) {
      std::weak_ptr<AppServerConversation> weak = self;
      DevelopmentSteering steering = [weak](QString text, QList<DevelopmentAttachment> attachments) {
        std::shared_ptr<AppServerConversation> held = weak.lock();
        if (!held) {
          SharedPromise<bool> refused;
          refused.complete(false);
          return awaitSteering(refused.future());
        }
        SharedFuture<bool> call = SharedFuture<bool>::start(steer(held, std::move(text), std::move(attachments)));
        held->lastSteering_ = call;
        return awaitSteering(call);
      };
      self->run_.onSteer(steering);
    }
  }
  SharedFuture<void> ended = self->turnDone_.future();
  co_await ended.get();
}

QCoro::Task<void> AppServerConversation::shutdown(std::shared_ptr<AppServerConversation> self) {
  self->finish();
  if (self->run_.onSteer) self->run_.onSteer(std::nullopt);
  if (self->lastSteering_) {
    SharedFuture<bool> steering = *self->lastSteering_;
    co_await steering.wait();
  }
  std::exception_ptr failure;
  if (!self->exited_ && self->process_) {
    QPointer<QProcess> process = self->process_;
    process->closeWriteChannel();
    const bool closed = co_await endsWithin(inputDrained(process), self->run_.shutdownWaitMs);
    const bool ended = co_await endsWithin(waitForExit(process), self->run_.shutdownWaitMs);
    if (!closed || !ended) {
      try {
        co_await stopProcess(process);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  if (self->output_) self->output_->cancel();
  if (self->run_.standardError) self->run_.standardError->cancel();
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> AppServerConversation::converse() {
  std::shared_ptr<AppServerConversation> self = shared_from_this();
  QProcess* process = process_.data();
  if (!process) throw StateError(QStringLiteral("stdio is not connected"));

  std::weak_ptr<AppServerConversation> weak = self;
  output_ = new DevelopmentLineReader(process, QProcess::StandardOutput, DevelopmentLineReader::Mode::lenient,
                                      [weak](const QString& line) {
                                        if (std::shared_ptr<AppServerConversation> held = weak.lock()) {
                                          held->receive(line);
                                        }
                                      });
  // Connected after the output reader, so the last lines are read before the exit counts.
  QObject::connect(process, &QProcess::finished, &exitWatch_, [weak]() {
    if (std::shared_ptr<AppServerConversation> held = weak.lock()) {
      if (!held->exitFailure_) held->exitFailure_ = std::make_exception_ptr(stoppedResponding());
      held->receive(std::nullopt);
    }
  });
  QObject::connect(process, &QProcess::errorOccurred, &exitWatch_, [weak, process](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    if (std::shared_ptr<AppServerConversation> held = weak.lock()) {
      held->exitFailure_ = std::make_exception_ptr(ProcessStartException(process->program(), process->errorString()));
      held->receive(std::nullopt);
    }
  });
  if (process->state() == QProcess::NotRunning) {
    if (process->error() == QProcess::FailedToStart) {
      exitedNow(std::make_exception_ptr(ProcessStartException(process->program(), process->errorString())));
    } else {
      exitedNow(std::make_exception_ptr(stoppedResponding()));
    }
  }

  QList<DevelopmentLineReader*> subscriptions;
  subscriptions << output_.data();
  if (run_.standardError) subscriptions << run_.standardError.data();
  std::exception_ptr failure;
  try {
    QCoro::Task<void> talking = conversation(self);
    co_await run_.cancellation.waitForProcess<void>(process, std::move(talking), subscriptions);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await shutdown(self);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> converseWith(std::shared_ptr<AppServerConversation> conversation) {
  co_await conversation->converse();
}

}  // namespace

Json appServerInput(const QString& text, const QList<DevelopmentAttachment>& attachments) {
  Json input = Json::array();
  Json first = Json::object();
  first["type"] = "text";
  first["text"] = jsonString(text);
  first["text_elements"] = Json::array();
  input.push_back(std::move(first));
  for (const DevelopmentAttachment& attachment : attachments) {
    if (attachment.kind != DevelopmentAttachmentKind::image) continue;
    Json image = Json::object();
    image["type"] = "localImage";
    image["path"] = jsonString(attachment.path);
    input.push_back(std::move(image));
  }
  return input;
}

QCoro::Task<void> runAppServer(DevelopmentAppServerRun run) {
  auto conversation = std::make_shared<AppServerConversation>(std::move(run));
  co_await converseWith(conversation);
}

}  // namespace vorlix
