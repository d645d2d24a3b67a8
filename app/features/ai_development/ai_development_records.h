#pragma once
// The records of the AI development page: one message and its run, one chat, one open project,
// and the per-project history document they are stored in.

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/async/shared_future.h"
#include "app/core/json/json.h"
#include "app/features/ai_development/local_development.h"

namespace vorlix {

// Image previews of a turn's attachments, by attachment index.
using DevelopmentImagePreviews = QMap<int, QByteArray>;

// One message sent in a chat and the run that carried it out.
class DevelopmentTurn {
 public:
  // Limits of what one turn keeps of its activity.
  static constexpr int kTitleLimit = 4000;
  static constexpr int kDetailsLimit = 8000;
  static constexpr int kActivityTextLimit = 48000;
  static constexpr int kActivityCountLimit = 100;

  QString task;
  std::optional<QString> combinedTask;  // only ever read from history
  QList<DevelopmentAttachment> attachments;
  QStringList attachmentNames;
  std::optional<SharedFuture<DevelopmentImagePreviews>> imagePreviews;
  std::optional<QString> model;
  DevelopmentAccess access = DevelopmentAccess::workspaceWrite;
  std::optional<QString> orgId;
  int restoredSeconds = 0;
  bool done = false;
  bool interrupted = false;
  bool steered = false;
  std::map<int, DevelopmentActivity> activity;
  QString reply;
  std::optional<QString> gatewayModel;
  bool detailsExpanded = false;
  bool activityTrimmed = false;

  // The stopwatch: started when execution starts, stopped when the turn ends.
  void startStopwatch();
  void stopStopwatch();
  bool isStopwatchRunning() const { return stopwatch_.isValid(); }
  // restoredSeconds plus the stopwatch's whole seconds.
  int elapsedSeconds() const;

  // Keeps one activity row (live or restored) within the limits above.
  void record(const DevelopmentActivity& row);

  // The history object of the turn: its fields as they are now, then the previews once ready.
  QCoro::Task<Json> toHistory() const;
  // Throws FormatException when a required key is missing or of the wrong type.
  static std::shared_ptr<DevelopmentTurn> fromHistory(const Json& map);

 private:
  static QCoro::Task<Json> withPreviews(Json map, std::optional<SharedFuture<DevelopmentImagePreviews>> previews);

  QElapsedTimer stopwatch_;
  qint64 stoppedMs_ = 0;
};

using DevelopmentTurnPtr = std::shared_ptr<DevelopmentTurn>;

// The composer draft of a chat: its text and where the cursor and selection were.
struct DevelopmentDraftInput {
  QString text;
  int cursorPosition = 0;
  int anchorPosition = 0;

  bool operator==(const DevelopmentDraftInput&) const = default;
};

// One chat of a project.
class ProjectWorkspace {
 public:
  // The conversation so far for `turn`: the last three finished turns before it.
  QString recentContext(const DevelopmentTurnPtr& turn) const;

  DevelopmentDraftInput input;
  // Scroll offsets of the diff view and the message list; scrollToEnd asks the view to go to
  // the end of the messages when it is next shown.
  int diffScroll = 0;
  int messageScroll = 0;
  bool scrollToEnd = false;
  std::vector<DevelopmentTurnPtr> turns;
  DevelopmentTurnPtr running;
  DevelopmentTurnPtr steeredTurn;
  std::deque<DevelopmentTurnPtr> pending;
  std::optional<DevelopmentSteering> steer;
  std::optional<SharedFuture<void>> steering;
  std::optional<DevelopmentRunCancellation> cancellation;
  bool busy = false;
  std::optional<QString> notice;
  std::optional<QString> error;
  bool planRequired = false;
  QList<DevelopmentAttachment> attachments;
  std::optional<DevelopmentReview> review;
  bool diffExpanded = false;

  bool hasActiveOperations() const { return cancellation.has_value() || busy; }
  bool isDisposed() const { return disposed_; }
  // Cancels the run, discards the waiting review (errors ignored) and drops the draft state.
  void dispose();

 private:
  bool disposed_ = false;
};

using ProjectWorkspacePtr = std::shared_ptr<ProjectWorkspace>;

// One open project: its chats (each with at least one turn), the unsent draft chat and the one
// shown.
class ProjectChats {
 public:
  explicit ProjectChats(LocalDevelopmentProject project) : project(std::move(project)) {}

  LocalDevelopmentProject project;
  std::vector<ProjectWorkspacePtr> chats;
  ProjectWorkspacePtr active;

  // The chat not yet sent, made on first use.
  const ProjectWorkspacePtr& draft();
  bool hasDraft() const { return static_cast<bool>(draft_); }
  // The shown chat; the draft on first use.
  const ProjectWorkspacePtr& activeChat();
  // The draft becomes a chat; the next use of draft() makes a new one.
  void recordDraft();
  bool hasReview() const;
  bool hasActiveOperations() const;
  void dispose();

  // The index of the active chat within chats, or -1 for the draft.
  int activeIndex() const;

  // Runs `operation` alone (full-access runs, applies) or beside other shared ones (snapshot
  // runs); an exclusive one waits for everything before it and holds back what comes after.
  QCoro::Task<void> coordinate(std::function<QCoro::Task<void>()> operation, bool exclusive);

 private:
  ProjectWorkspacePtr draft_;
  std::optional<SharedFuture<void>> exclusiveTail_;
  std::vector<SharedFuture<void>> sharedOperations_;
};

using ProjectChatsPtr = std::shared_ptr<ProjectChats>;

// The history document of a project: {"version": 1, "active", "chats"} with the turn objects
// given (one list per chat).
Json projectHistoryDocument(int active, const std::vector<std::vector<Json>>& chats);
// The project's chats read from a history document. Throws FormatException for another version
// ("Unsupported AI development history version"), a missing required key or a wrong type.
ProjectChatsPtr projectChatsFromHistory(const LocalDevelopmentProject& project, const Json& document);

}  // namespace vorlix
