#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One scripted reply of the short-drama assistant (a chat request with "execution_mode" "fast").
struct StandInTovaroChatReply {
  // The body exactly as written; sent as text/event-stream unless `plainJson`.
  QByteArray body;
  bool plainJson = false;
  // Pieces of this many bytes (0: one piece), so frames, CR LF pairs and UTF-8 characters
  // are split anywhere.
  int chunkBytes = 0;
  // Or the byte offsets to cut at (used when not empty); each later piece waits `pieceDelayMs`.
  std::vector<int> cuts;
  int pieceDelayMs = 0;
  // Closes the connection after the last piece instead of ending the body.
  bool dropAtEnd = false;
  // Keeps the stream open after the last piece (a reply still being written).
  bool keepOpen = false;
};

// One background import job (its batches advance one per status poll).
struct StandInImportJob {
  struct Batch {
    int index = 0;
    std::optional<qint64> episode;
    QString kind;
    QString state = QStringLiteral("pending");  // pending, completed, failed, uncertain, cancelled
  };
  QString requestId;
  QString projectId;
  QString model;
  qint64 projectVersion = 0;
  StandInJson sections = StandInJson::object();
  QString status = QStringLiteral("queued");
  std::vector<Batch> batches;
  StandInJson episodes = StandInJson::array();
  qint64 importRevision = 0;
  int polls = 0;
  int sequence = 0;  // the order of the starts
};

// The short-drama studio's authoring endpoints (state.feature<StandInTovaroAuthoring>()).
struct StandInTovaroAuthoring {
  // Replies the assistant gives next, in order; when none is queued, a default reply: a comment,
  // a progress line, a reset, the answer in deltas, "done" and "[DONE]", framed with LF and CR
  // LF and sent in 7-byte pieces.
  std::deque<StandInTovaroChatReply> chatReplies;
  // The answer text of the default reply; empty: one made from the instruction.
  QString defaultAnswer;
  // Every assistant request: its body and its "x-client-request-id".
  std::vector<StandInJson> chatRequests;
  std::vector<QByteArray> chatRequestIds;

  // Import jobs by request id, and every body the import endpoints received, in order.
  std::map<QString, StandInImportJob> importJobs;
  std::vector<StandInJson> importRequests;
  // Batch states a job's batch reaches instead of "completed" (by batch index): "failed" or
  // "uncertain" make the job end in needs_attention. A retry or resume completes it.
  std::map<int, QString> scriptedBatchStates;
  // File names the script-text endpoint received, in order.
  std::vector<QString> extractedFiles;
  int nextSequence = 1;

  // One event-stream frame.
  static QByteArray sseFrame(const QByteArray& event, const StandInJson& data, bool crlf = false);
  // The body of a default reply with this answer.
  static QByteArray defaultChatBody(const QString& answer);
  // The job's reply as the jobs endpoint answers it.
  static StandInJson jobReply(const StandInImportJob& job);
};

// The assistant reply of a short-drama chat request; the chat routes hand such requests here.
// The user message and the answer join the conversation's history.
StandInReply tovaroAssistantChat(StandInPlatformState& state, const StandInRequest& request);

// POST "/api/studio/tovaro-web/import-parse" (a parse answered at once), ".../import-parse/jobs"
// (start, status, retry, resume, cancel of background jobs) and ".../script-text" (the text of
// a txt, md, PDF or docx file, sorted into sections when it has "[role]"-style headings).
void registerTovaroAuthoringRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
