/*
 * Keeps the turns and chats of a project in memory and converts them to JSON history and back.
 * Saving goes from DevelopmentTurn::toHistory into projectHistoryDocument; loading goes through
 * projectChatsFromHistory to DevelopmentTurn::fromHistory, which feeds the activity rows through
 * the same trimming as live ones. Malformed required data throws FormatException and fails the
 * whole load, while a few optional parts are skipped. A chat starts as the project's draft and
 * joins the saved list through recordDraft, with the active chat pointing to either.
 * ProjectChats::coordinate orders asynchronous operations on one project as shared or exclusive.
 */
#include "app/features/ai_development/ai_development_records.h"

#include <QString>
#include <QStringList>

#include "app/core/async/launch.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

const QString kEllipsis = QString(QChar(0x2026));

[[noreturn]] void invalid(const char* what) {
  throw FormatException(QStringLiteral("Invalid AI development history: ") + QLatin1String(what));
}

// The result refers into the given map, so the map must outlive it.
const Json& required(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) invalid(key);
  return *it;
}

QString requiredString(const Json& map, const char* key) {
  const Json& value = required(map, key);
  if (!value.is_string()) invalid(key);
  return jsonToQString(value);
}

// A missing key and an explicit null both mean no value; a value of another type still throws.
std::optional<QString> optionalString(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) invalid(key);
  return jsonToQString(*it);
}

// Absent, null or non-boolean values count as false instead of throwing, so flags may be left out
// of the history.
bool isTrue(const Json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_boolean() && it->get<bool>();
}

int requiredInt(const Json& map, const char* key) {
  const Json& value = required(map, key);
  if (!value.is_number_integer()) invalid(key);
  return static_cast<int>(value.get<qint64>());
}

}  // namespace

// ---- turn -----------------------------------------------------------------------------------------

void DevelopmentTurn::startStopwatch() {
  if (!stopwatch_.isValid()) stopwatch_.start();
}

// Moves the running interval into stoppedMs_, so a later start adds to it. Invalidating the
// stopwatch makes a second stop harmless and keeps the interval from being counted twice.
void DevelopmentTurn::stopStopwatch() {
  if (!stopwatch_.isValid()) return;
  stoppedMs_ += stopwatch_.elapsed();
  stopwatch_.invalidate();
}

int DevelopmentTurn::elapsedSeconds() const {
  // The milliseconds are summed before the division, so short intervals are not each rounded down:
  // 1500 ms stopped plus 700 ms running gives 2, and with 12 restored seconds the result is 14.
  const qint64 ms = stoppedMs_ + (stopwatch_.isValid() ? stopwatch_.elapsed() : 0);
  return restoredSeconds + static_cast<int>(ms / 1000);
}

// Stores the row under its order, so a later row with the same order replaces the earlier one. An
// overlong title keeps its beginning, overlong details keep their end.
void DevelopmentTurn::record(const DevelopmentActivity& row) {
  DevelopmentActivity kept = row;
  if (kept.title.size() > kTitleLimit || kept.details.size() > kDetailsLimit) {
    activityTrimmed = true;
    if (kept.title.size() > kTitleLimit) kept.title = kept.title.left(kTitleLimit) + kEllipsis;
    if (kept.details.size() > kDetailsLimit) {
      // The marker makes the text two characters longer than the limit. Recording it again on
      // restore cuts exactly those two and puts them back, so a reload leaves the details
      // unchanged.
      kept.details = kEllipsis + QLatin1Char('\n') + kept.details.right(kDetailsLimit);
    }
  }
  activity[kept.order] = kept;
  auto textSize = [this] {
    qint64 total = 0;
    for (const auto& [order, entry] : activity) total += entry.title.size() + entry.details.size();
    return total;
  };
  // Drops rows from the front of the map until both the total text and the row count fit. The sum
  // is taken anew after each removal.
  while (!activity.empty() &&
         (textSize() > kActivityTextLimit || activity.size() > static_cast<size_t>(kActivityCountLimit))) {
    activity.erase(activity.begin());
    activityTrimmed = true;
  }
}

QCoro::Task<Json> DevelopmentTurn::toHistory() const {
  // Everything but the previews is taken now, so a later change never reaches this write.
  Json map = Json::object();
  map["task"] = jsonString(task);
  if (combinedTask) map["combinedTask"] = jsonString(*combinedTask);
  Json names = Json::array();
  for (const QString& name : attachmentNames) names.push_back(jsonString(name));
  map["attachments"] = std::move(names);
  map["reply"] = jsonString(reply);
  map["gatewayModel"] = gatewayModel ? jsonString(*gatewayModel) : Json(nullptr);
  map["seconds"] = elapsedSeconds();
  // A turn saved while it still runs is written as unfinished and therefore comes back as
  // interrupted.
  map["finished"] = done && !interrupted;
  if (steered) map["steered"] = true;
  map["activityTrimmed"] = activityTrimmed;
  Json rows = Json::array();
  for (const auto& [order, entry] : activity) {
    Json row = Json::object();
    row["order"] = entry.order;
    row["kind"] = jsonString(developmentActivityKindName(entry.kind));
    row["title"] = jsonString(entry.title);
    row["details"] = jsonString(entry.details);
    row["failed"] = entry.failed;
    rows.push_back(std::move(row));
  }
  map["activity"] = std::move(rows);
  return withPreviews(std::move(map), imagePreviews);
}

// Takes its arguments by value, so the suspended coroutine holds its own copies while the previews
// are pending. Each image is stored as base64 under its attachment index in decimal; with no
// images the key is left out.
QCoro::Task<Json> DevelopmentTurn::withPreviews(Json map,
                                                std::optional<SharedFuture<DevelopmentImagePreviews>> previews) {
  if (!previews) co_return map;
  const DevelopmentImagePreviews bytes = co_await previews->get();
  if (!bytes.isEmpty()) {
    Json encoded = Json::object();
    for (auto it = bytes.constBegin(); it != bytes.constEnd(); ++it) {
      encoded[QString::number(it.key()).toStdString()] = it.value().toBase64().toStdString();
    }
    map["imagePreviews"] = std::move(encoded);
  }
  co_return map;
}

DevelopmentTurnPtr DevelopmentTurn::fromHistory(const Json& map) {
  if (!map.is_object()) invalid("turn");
  auto turn = std::make_shared<DevelopmentTurn>();
  // The names are read before the previews, because the preview indexes are checked against their
  // number.
  const Json& names = required(map, "attachments");
  if (!names.is_array()) invalid("attachments");
  for (const Json& name : names) {
    if (!name.is_string()) invalid("attachments");
    turn->attachmentNames.append(jsonToQString(name));
  }
  auto previews = map.find("imagePreviews");
  if (previews != map.end() && previews->is_object()) {
    DevelopmentImagePreviews bytes;
    for (auto it = previews->begin(); it != previews->end(); ++it) {
      bool ok = false;
      const int index = QString::fromStdString(it.key()).toInt(&ok, 10);
      // A preview with an unusable index is skipped: with two attachments, "0" and "1" are kept
      // while "2", "-1" and "x" are ignored. Undecodable base64 is skipped as well, but a
      // non-string value fails the load.
      if (!ok || index < 0 || index >= turn->attachmentNames.size()) continue;
      if (!it->is_string()) invalid("imagePreviews");
      const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                          QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) continue;
      bytes.insert(index, *decoded);
    }
    if (!bytes.isEmpty()) {
      // The decoded images are wrapped in an already completed future, so a restored turn can be
      // saved by the same path as a live one.
      SharedPromise<DevelopmentImagePreviews> ready;
      ready.complete(bytes);
      turn->imagePreviews = ready.future();
    }
  }
  turn->task = requiredString(map, "task");
  turn->combinedTask = optionalString(map, "combinedTask");
  turn->restoredSeconds = requiredInt(map, "seconds");
  turn->reply = requiredString(map, "reply");
  turn->gatewayModel = optionalString(map, "gatewayModel");
  // The access mode is not part of the history, so each restored turn gets this fixed value.
  turn->access = DevelopmentAccess::workspaceWrite;
  turn->done = true;
  turn->interrupted = !isTrue(map, "finished");
  turn->steered = isTrue(map, "steered");
  turn->activityTrimmed = isTrue(map, "activityTrimmed");
  const Json& rows = required(map, "activity");
  if (!rows.is_array()) invalid("activity");
  for (const Json& row : rows) {
    if (!row.is_object()) invalid("activity");
    DevelopmentActivity entry;
    entry.order = requiredInt(row, "order");
    const std::optional<DevelopmentActivityKind> kind = developmentActivityKindFromName(requiredString(row, "kind"));
    if (!kind) invalid("kind");
    entry.kind = *kind;
    entry.title = requiredString(row, "title");
    entry.details = requiredString(row, "details");
    entry.failed = isTrue(row, "failed");
    entry.running = false;
    // Passing through record applies the limits to stored rows too, and may set activityTrimmed
    // even if the history did not.
    turn->record(entry);
  }
  return turn;
}

// ---- chat and project -----------------------------------------------------------------------------

void ProjectWorkspace::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (cancellation) cancellation->cancel();
  if (review) {
    // The review is passed as a parameter, not captured, so the coroutine frame owns a copy that
    // remains valid after this workspace is gone. A failed discard is swallowed, as nobody waits
    // for it.
    launch([](DevelopmentReview waiting) -> QCoro::Task<void> {
      try {
        co_await waiting.discard();
      } catch (...) {
      }
    }(*review), QStringLiteral("[ai-development]"));
  }
  input = DevelopmentDraftInput();
}

// Creates the draft on first use and returns the same one until recordDraft moves it to the list.
const ProjectWorkspacePtr& ProjectChats::draft() {
  if (!draft_) draft_ = std::make_shared<ProjectWorkspace>();
  return draft_;
}

const ProjectWorkspacePtr& ProjectChats::activeChat() {
  if (!active) active = draft();
  return active;
}

// If the draft is the active chat it stays active, since the list receives the same pointer. The
// next call of draft() then makes a fresh one.
void ProjectChats::recordDraft() {
  chats.push_back(draft());
  draft_.reset();
}

bool ProjectChats::hasReview() const {
  for (const ProjectWorkspacePtr& chat : chats) {
    if (chat->review) return true;
  }
  return false;
}

bool ProjectChats::hasActiveOperations() const {
  for (const ProjectWorkspacePtr& chat : chats) {
    if (chat->hasActiveOperations()) return true;
  }
  return false;
}

void ProjectChats::dispose() {
  if (draft_) draft_->dispose();
  for (const ProjectWorkspacePtr& chat : chats) chat->dispose();
}

// Gives -1 when the active chat is unset or still the unrecorded draft; projectChatsFromHistory
// reads a negative index as the last chat.
int ProjectChats::activeIndex() const {
  for (size_t i = 0; i < chats.size(); ++i) {
    if (chats[i] == active) return static_cast<int>(i);
  }
  return -1;
}

// Shared operations may overlap; an exclusive one runs alone. For shared A and B, then exclusive
// X, then shared C, X waits for A and B, and C waits for X. An operation must not await another
// coordinate call on the same object, since that call can end up waiting for the outer one.
QCoro::Task<void> ProjectChats::coordinate(std::function<QCoro::Task<void>()> operation, bool exclusive) {
  SharedPromise<void> settled;
  const SharedFuture<void> mine = settled.future();
  // The predecessors are copied and this call is registered before the first co_await; otherwise a
  // call arriving during the wait could miss it and overlap.
  const std::optional<SharedFuture<void>> tail = exclusiveTail_;
  std::vector<SharedFuture<void>> before;
  if (exclusive) {
    before = sharedOperations_;
    exclusiveTail_ = mine;
  } else {
    sharedOperations_.push_back(mine);
  }
  std::exception_ptr failure;
  try {
    if (tail) co_await tail->wait();
    for (const SharedFuture<void>& shared : before) co_await shared.wait();
    co_await operation();
  } catch (...) {
    // The failure is held back until settled is completed, so later operations are released even
    // when this one throws, and only this caller sees the error.
    failure = std::current_exception();
  }
  if (!exclusive) std::erase(sharedOperations_, mine);
  settled.complete();
  if (failure) std::rethrow_exception(failure);
}

// Builds the context from at most the last three finished, uninterrupted turns before the given
// one; with five such turns, the third to fifth are used. The result is empty when there are none.
QString ProjectWorkspace::recentContext(const DevelopmentTurnPtr& turn) const {
  std::vector<DevelopmentTurnPtr> earlier;
  for (const DevelopmentTurnPtr& each : turns) {
    if (each == turn) break;
    if (each->done && !each->interrupted) earlier.push_back(each);
  }
  if (earlier.size() > 3) earlier.erase(earlier.begin(), earlier.end() - 3);
  QStringList parts;
  for (const DevelopmentTurnPtr& each : earlier) {
    // Long texts are cut to the first 2000 characters of the task and the last 2000 of the reply.
    const QString text = each->combinedTask.value_or(each->task).left(2000);
    parts.append(QStringLiteral("User: ") + text + QStringLiteral("\nAssistant: ") + each->reply.right(2000));
  }
  return parts.join(QStringLiteral("\n\n"));
}

// ---- history document -----------------------------------------------------------------------------

Json projectHistoryDocument(int active, const std::vector<std::vector<Json>>& chats) {
  Json document = Json::object();
  document["version"] = 1;
  document["active"] = active;
  Json list = Json::array();
  for (const std::vector<Json>& turns : chats) {
    Json chat = Json::array();
    for (const Json& turn : turns) chat.push_back(turn);
    list.push_back(std::move(chat));
  }
  document["chats"] = std::move(list);
  return document;
}

ProjectChatsPtr projectChatsFromHistory(const LocalDevelopmentProject& project, const Json& document) {
  auto result = std::make_shared<ProjectChats>(project);
  if (!document.is_object()) invalid("document");
  const Json& version = required(document, "version");
  // Must match the version written by projectHistoryDocument; any other value is refused before
  // the chats are read.
  if (!version.is_number_integer() || version.get<qint64>() != 1) {
    throw FormatException(QStringLiteral("Unsupported AI development history version"));
  }
  const Json& chats = required(document, "chats");
  if (!chats.is_array()) invalid("chats");
  for (const Json& chat : chats) {
    if (!chat.is_array()) invalid("chats");
    std::vector<DevelopmentTurnPtr> turns;
    for (const Json& turn : chat) turns.push_back(DevelopmentTurn::fromHistory(turn));
    // Chats without turns are not restored. If none remain, active stays unset and activeChat()
    // falls back to the draft.
    if (turns.empty()) continue;
    auto workspace = std::make_shared<ProjectWorkspace>();
    workspace->turns = std::move(turns);
    result->chats.push_back(std::move(workspace));
  }
  if (!result->chats.empty()) {
    std::optional<qint64> active;
    auto it = document.find("active");
    if (it != document.end() && !it->is_null()) {
      if (!it->is_number_integer()) invalid("active");
      active = it->get<qint64>();
    }
    const qint64 count = static_cast<qint64>(result->chats.size());
    // A missing, null or out-of-range index selects the last chat: with three chats, -1 and 3 both
    // give 2.
    const qint64 index = (!active || *active < 0 || *active >= count) ? count - 1 : *active;
    result->active = result->chats[static_cast<size_t>(index)];
  }
  return result;
}

}  // namespace vorlix
