// The agents' event dialects brought to one common form, and the common events as activity rows.
#include "app/features/ai_development/local_development.h"

#include "app/core/text/white_space.h"

namespace vorlix {

namespace {

const Json& nullJson() {
  static const Json none;
  return none;
}

// The member of an object, or null (also for a value that is not an object).
const Json& member(const Json& value, const char* key) {
  if (!value.is_object()) return nullJson();
  const auto it = value.find(key);
  return it == value.end() ? nullJson() : *it;
}

std::optional<QString> textOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

bool isText(const Json& value, const char* text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool isBlank(const QString& text) { return trimWhiteSpace(text).isEmpty(); }

// Trailing white space removed: what trimWhiteSpace removes, at the end only.
QString trimEnd(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && trimWhiteSpace(text.mid(end - 1, 1)).isEmpty()) --end;
  return text.left(end);
}

}  // namespace

QString developmentGenericText(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_object()) {
    QStringList parts;
    for (auto it = value.begin(); it != value.end(); ++it) {
      parts.append(QString::fromStdString(it.key()) + QStringLiteral(": ") + developmentGenericText(it.value()));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
  }
  if (value.is_array()) {
    QStringList parts;
    for (const Json& item : value) parts.append(developmentGenericText(item));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  return encodeJson(value);
}

std::optional<Json> decodeAgentLine(const QString& line) {
  std::optional<Json> decoded = tryParseJson(line.toUtf8());
  if (!decoded || !decoded->is_object()) return std::nullopt;
  return decoded;
}

// ---------------------------------------------------------------------------------------------
// Common events to rows.

DevelopmentEventHandler::DevelopmentEventHandler(std::function<void(const DevelopmentActivity&)> onActivity)
    : onActivity_(std::move(onActivity)) {}

DevelopmentActivity DevelopmentEventHandler::entry(DevelopmentActivityKind kind, const QString& title,
                                                   const QString& details, bool failed, std::optional<int> order,
                                                   bool running) {
  DevelopmentActivity row;
  row.order = order ? *order : counter_++;
  row.kind = kind;
  row.title = title;
  row.details = details;
  row.failed = failed;
  row.running = running;
  return row;
}

std::optional<DevelopmentActivity> DevelopmentEventHandler::takePendingMessage() {
  std::optional<DevelopmentActivity> pending = std::move(pendingMessage_);
  pendingMessage_.reset();
  return pending;
}

void DevelopmentEventHandler::report(const DevelopmentActivity& row) const {
  if (onActivity_) onActivity_(row);
}

void DevelopmentEventHandler::handleErrorLine(const QString& line) {
  if (isBlank(line)) return;
  report(entry(DevelopmentActivityKind::diagnostic, line));
}

int DevelopmentEventHandler::itemOrder(const Json& item, bool started) {
  const std::optional<QString> id = textOf(member(item, "id"));
  if (!id) return counter_++;
  if (started) {
    const auto it = itemOrders_.constFind(*id);
    if (it != itemOrders_.constEnd()) return *it;
    const int order = counter_++;
    itemOrders_.insert(*id, order);
    return order;
  }
  const auto it = itemOrders_.find(*id);
  if (it == itemOrders_.end()) return counter_++;
  const int order = *it;
  itemOrders_.erase(it);
  return order;
}

void DevelopmentEventHandler::handleEvent(const Json& event) {
  const Json& type = member(event, "type");
  if (isText(type, "turn.completed")) {
    completed_ = true;
    return;
  }
  if (isText(type, "turn.failed") || isText(type, "error")) {
    const Json* error = &member(event, "error");
    if (error->is_null()) error = &member(event, "message");
    if (error->is_null()) return;
    report(entry(DevelopmentActivityKind::diagnostic, developmentGenericText(*error), QString(), true));
    return;
  }
  if (isText(type, "item.started") || isText(type, "item.completed")) {
    const Json& item = member(event, "item");
    if (item.is_object()) handleItem(item, isText(type, "item.started"));
  }
}

void DevelopmentEventHandler::handleItem(const Json& item, bool started) {
  const Json& type = member(item, "type");
  const Json& status = member(item, "status");
  if (isText(type, "command_execution")) {
    const std::optional<QString> command = textOf(member(item, "command"));
    if (!command || command->isEmpty()) return;
    const Json& exitCode = member(item, "exit_code");
    const bool failed = isText(status, "failed") || (exitCode.is_number_integer() && exitCode.get<qint64>() != 0);
    QStringList details;
    if (!started) {
      const std::optional<QString> output = textOf(member(item, "aggregated_output"));
      if (output && !isBlank(*output)) details.append(trimEnd(*output));
      if (exitCode.is_null()) {
        if (const std::optional<QString> statusText = textOf(status)) details.append(*statusText);
      } else {
        details.append(QStringLiteral("[exit: ") + developmentGenericText(exitCode) + QLatin1Char(']'));
      }
    }
    const int order = itemOrder(item, started);
    report(entry(DevelopmentActivityKind::command, *command, details.join(QLatin1Char('\n')), failed, order, started));
    return;
  }
  if (isText(type, "mcp_tool_call") || isText(type, "web_search")) {
    QString title;
    if (isText(type, "web_search")) {
      title = textOf(member(item, "query")).value_or(QString());
    } else {
      QStringList parts;
      if (const auto server = textOf(member(item, "server"))) parts.append(*server);
      if (const auto tool = textOf(member(item, "tool"))) parts.append(*tool);
      title = parts.join(QStringLiteral(" / "));
    }
    if (title.isEmpty()) return;
    const Json& arguments = member(item, "arguments");
    const Json& error = member(item, "error");
    QStringList details;
    if (!arguments.is_null()) details.append(encodeJson(arguments));
    if (!error.is_null()) details.append(encodeJson(error));
    const bool failed = isText(status, "failed") || !error.is_null();
    const int order = itemOrder(item, started);
    report(entry(DevelopmentActivityKind::tool, title, details.join(QLatin1Char('\n')), failed, order, started));
    return;
  }
  if (started) return;
  if (isText(type, "agent_message")) {
    const std::optional<QString> text = textOf(member(item, "text"));
    if (!text || isBlank(*text)) return;
    if (pendingMessage_) report(*takePendingMessage());
    pendingMessage_ = entry(DevelopmentActivityKind::message, *text);
    return;
  }
  if (isText(type, "file_change")) {
    const Json& changes = member(item, "changes");
    if (!changes.is_array()) return;
    for (const Json& change : changes) {
      const std::optional<QString> path = textOf(member(change, "path"));
      if (!path) continue;
      const Json& kind = member(change, "kind");
      const DevelopmentActivityKind rowKind = isText(kind, "add")      ? DevelopmentActivityKind::fileAdded
                                              : isText(kind, "delete") ? DevelopmentActivityKind::fileRemoved
                                                                       : DevelopmentActivityKind::fileEdited;
      report(entry(rowKind, *path));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Claude Code.

ClaudeEvents::ClaudeEvents(std::function<void(const Json&)> sink) : sink_(std::move(sink)) {}

void ClaudeEvents::send(const char* type, Json item) const {
  Json event = Json::object();
  event["type"] = type;
  if (!item.is_null()) event["item"] = std::move(item);
  if (sink_) sink_(event);
}

void ClaudeEvents::handle(const Json& event) {
  const Json& type = member(event, "type");
  const Json& message = member(event, "message");
  const Json& content = member(message, "content");
  if (isText(type, "assistant") && content.is_array()) {
    const Json& messageId = member(message, "id");
    for (const Json& element : content) {
      if (!element.is_object()) continue;
      const Json& elementType = member(element, "type");
      if (isText(elementType, "text")) {
        const std::optional<QString> text = textOf(member(element, "text"));
        if (!text || isBlank(*text)) continue;
        if (!messageId.is_null()) {
          const QString seen = encodeJson(Json::array({messageId, member(element, "text")}));
          if (seenTexts_.contains(seen)) continue;
          seenTexts_.insert(seen);
        }
        sawText_ = true;
        Json item = Json::object();
        item["type"] = "agent_message";
        item["text"] = member(element, "text");
        send("item.completed", std::move(item));
      } else if (isText(elementType, "tool_use")) {
        const std::optional<QString> id = textOf(member(element, "id"));
        if (!id) continue;
        bool known = false;
        for (const auto& started : startedTools_) known = known || started.first == *id;
        if (known) continue;
        const Json& name = member(element, "name");
        const Json& input = member(element, "input");
        Json item = Json::object();
        item["id"] = member(element, "id");
        if (isText(name, "Bash") && member(input, "command").is_string()) {
          item["type"] = "command_execution";
          item["command"] = member(input, "command");
        } else {
          item["type"] = "mcp_tool_call";
          item["tool"] = name;
          item["arguments"] = input;
        }
        startedTools_.emplace_back(*id, item);
        send("item.started", std::move(item));
      }
    }
    return;
  }
  if (isText(type, "user") && content.is_array()) {
    for (const Json& element : content) {
      if (!element.is_object() || !isText(member(element, "type"), "tool_result")) continue;
      const std::optional<QString> id = textOf(member(element, "tool_use_id"));
      if (!id) continue;
      auto it = startedTools_.begin();
      while (it != startedTools_.end() && it->first != *id) ++it;
      if (it == startedTools_.end()) continue;
      Json item = std::move(it->second);
      startedTools_.erase(it);
      const Json& result = member(element, "content");
      QString output;
      if (result.is_string()) {
        output = jsonToQString(result);
      } else if (result.is_array()) {
        QStringList texts;
        for (const Json& part : result) {
          if (const auto text = textOf(member(part, "text"))) texts.append(*text);
        }
        output = texts.join(QLatin1Char('\n'));
      }
      item["status"] = member(element, "is_error") == Json(true) ? "failed" : "completed";
      item["aggregated_output"] = jsonString(output);
      send("item.completed", std::move(item));
    }
    return;
  }
  if (isText(type, "result")) {
    const Json& result = member(event, "result");
    if (isText(member(event, "subtype"), "success") && member(event, "is_error") != Json(true)) {
      if (!sawText_ && result.is_string()) {
        Json item = Json::object();
        item["type"] = "agent_message";
        item["text"] = result;
        send("item.completed", std::move(item));
      }
      send("turn.completed", Json());
      return;
    }
    const Json& errors = member(event, "errors");
    Json error;
    if (errors.is_array() && !errors.empty()) {
      QStringList lines;
      for (const Json& line : errors) lines.append(developmentGenericText(line));
      error = jsonString(lines.join(QLatin1Char('\n')));
    } else if (!result.is_null()) {
      error = result;
    } else {
      error = member(event, "subtype");
    }
    Json failed = Json::object();
    failed["type"] = "turn.failed";
    failed["error"] = std::move(error);
    if (sink_) sink_(failed);
  }
}

// ---------------------------------------------------------------------------------------------
// Codex app-server.

Json normalizeAppServerItem(const Json& item) {
  Json copy = item.is_object() ? item : Json::object();
  const Json& type = member(item, "type");
  static const std::pair<const char*, const char*> names[] = {{"commandExecution", "command_execution"},
                                                              {"agentMessage", "agent_message"},
                                                              {"mcpToolCall", "mcp_tool_call"},
                                                              {"webSearch", "web_search"},
                                                              {"fileChange", "file_change"}};
  for (const auto& [from, to] : names) {
    if (isText(type, from)) copy["type"] = to;
  }
  copy["exit_code"] = member(item, "exitCode");
  copy["aggregated_output"] = member(item, "aggregatedOutput");
  const Json& changes = member(item, "changes");
  if (changes.is_array()) {
    Json kept = Json::array();
    for (const Json& change : changes) {
      if (!change.is_object()) continue;
      Json changeCopy = change;
      const Json& kind = member(change, "kind");
      if (kind.is_object() && kind.contains("type")) changeCopy["kind"] = kind["type"];
      kept.push_back(std::move(changeCopy));
    }
    copy["changes"] = std::move(kept);
  }
  return copy;
}

std::optional<Json> appServerNotificationEvent(const QString& method, const Json& params) {
  Json event = Json::object();
  if (method == QLatin1String("item/started") || method == QLatin1String("item/completed")) {
    const Json& item = member(params, "item");
    if (!item.is_object()) return std::nullopt;
    event["type"] = method == QLatin1String("item/started") ? "item.started" : "item.completed";
    event["item"] = normalizeAppServerItem(item);
    return event;
  }
  if (method == QLatin1String("error")) {
    event["type"] = "error";
    event["error"] = member(params, "error");
    return event;
  }
  if (method == QLatin1String("turn/completed")) {
    const Json& turn = member(params, "turn");
    if (isText(member(turn, "status"), "completed")) {
      event["type"] = "turn.completed";
    } else {
      event["type"] = "turn.failed";
      event["error"] = member(turn, "error");
    }
    return event;
  }
  return std::nullopt;
}

}  // namespace vorlix
