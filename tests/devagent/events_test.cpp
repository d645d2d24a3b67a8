/*
 * Checks how agent output turns into activity rows. It comes in three forms: common events given
 * straight to DevelopmentEventHandler, Claude stream-JSON that ClaudeEvents converts first, and
 * app-server notifications mapped by appServerNotificationEvent. All three end in handleEvent,
 * which reports rows through a callback into Recorded. An item that is started and then completed
 * is reported twice with the same order number, so the expected lists hold both reports. The
 * latest message is held back in pendingMessage instead of becoming a row, so it is checked apart
 * from the rows.
 */
#include <gtest/gtest.h>

#include "app/features/ai_development/local_development.h"

namespace vorlix::test {
namespace {

using Kind = DevelopmentActivityKind;

// Builds an expected row. The values must follow the order in which DevelopmentActivity declares
// its fields, and the defaults describe a finished row without details that did not fail.
DevelopmentActivity row(int order, Kind kind, QString title, QString details = {}, bool running = false,
                        bool failed = false) {
  return DevelopmentActivity{order, kind, std::move(title), std::move(details), running, failed};
}

// Keeps the reports in the order they arrive, so an update to a row is a further entry and not a
// replacement. The callback holds this object's address, so a Recorded must stay where it was
// built.
struct Recorded {
  QList<DevelopmentActivity> rows;
  DevelopmentEventHandler events{[this](const DevelopmentActivity& r) { rows.append(r); }};
};

// One line of the table below. A case that leaves out the last two fields still checks them: it
// expects no held-back message and a turn that has not completed.
struct EventCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores, or GoogleTest rejects it.
  const char* name;
  std::vector<const char*> lines;  // common events, one JSON object each
  QList<DevelopmentActivity> rows;
  std::optional<QString> pending;  // the held-back message
  bool completed = false;
};

class CommonEvents : public testing::TestWithParam<EventCase> {};

// One handler takes all lines of a case, so item ids and order numbers carry over from line to
// line. With commands a, b, a, the first a gets order 0, b was never started and gets 1, and the
// completed a goes back to 0.
TEST_P(CommonEvents, BecomeRows) {
  const EventCase& c = GetParam();
  Recorded recorded;
  for (const char* line : c.lines) recorded.events.handleEvent(parseJson(QByteArray(line)));
  EXPECT_EQ(recorded.rows, c.rows);
  // Only the title of the held-back message is compared. When "second" arrives, "first" is
  // released as row 0 and "second" waits in its place.
  EXPECT_EQ(recorded.events.pendingMessage() ? std::optional<QString>(recorded.events.pendingMessage()->title)
                                             : std::nullopt,
            c.pending);
  EXPECT_EQ(recorded.events.completed(), c.completed);
}

// Command details are the output without its trailing newlines, then the exit code: "out\n\n" with
// code 0 gives "out\n[exit: 0]", and blank output with code 2 gives just "[exit: 2]". Without a
// code, or with a null one, the status is shown instead; "failed" marks the row as failed,
// "declined" does not. A file change makes one row per valid entry, each with its own order, and
// only once completed. Blank messages, unknown item types and values of the wrong type are dropped
// without using up an order number.
INSTANTIATE_TEST_SUITE_P(
    Table, CommonEvents,
    testing::Values(
        EventCase{"startedAndCompletedCommandShareAnOrder",
                  {R"({"type":"item.started","item":{"id":"c1","type":"command_execution","command":"ls","status":"in_progress"}})",
                   R"({"type":"item.completed","item":{"id":"c1","type":"command_execution","command":"ls","aggregated_output":"out\n\n","exit_code":0,"status":"completed"}})",
                   R"({"type":"turn.completed"})"},
                  {row(0, Kind::command, "ls", "", true), row(0, Kind::command, "ls", "out\n[exit: 0]")},
                  std::nullopt,
                  true},
        EventCase{"nonZeroExitFails",
                  {R"({"type":"item.completed","item":{"id":"c2","type":"command_execution","command":"make","aggregated_output":"  ","exit_code":2}})"},
                  {row(0, Kind::command, "make", "[exit: 2]", false, true)}},
        EventCase{"noExitCodeShowsTheStatus",
                  {R"({"type":"item.completed","item":{"id":"c3","type":"command_execution","command":"rm -rf x","status":"declined"}})"},
                  {row(0, Kind::command, "rm -rf x", "declined")}},
        EventCase{"failedStatusFails",
                  {R"({"type":"item.completed","item":{"type":"command_execution","command":"x","status":"failed","exit_code":null}})"},
                  {row(0, Kind::command, "x", "failed", false, true)}},
        EventCase{"secondOfTwoMessagesIsHeldBack",
                  {R"({"type":"item.completed","item":{"id":"m1","type":"agent_message","text":"first"}})",
                   R"({"type":"item.completed","item":{"id":"m2","type":"agent_message","text":"second"}})"},
                  {row(0, Kind::message, "first")},
                  QString("second")},
        EventCase{"blankAndStartedMessagesMakeNothing",
                  {R"({"type":"item.completed","item":{"type":"agent_message","text":" \u3000\n"}})",
                   R"({"type":"item.started","item":{"type":"agent_message","text":"soon"}})"},
                  {}},
        EventCase{"toolCallsAndSearches",
                  {R"({"type":"item.started","item":{"id":"t","type":"mcp_tool_call","server":"docs","tool":"find","arguments":{"q":"a/b"}}})",
                   R"({"type":"item.completed","item":{"id":"t","type":"mcp_tool_call","server":"docs","tool":"find","arguments":{"q":"a/b"},"error":{"message":"no"}}})",
                   R"({"type":"item.completed","item":{"type":"web_search","query":"qt docs"}})",
                   R"({"type":"item.completed","item":{"type":"mcp_tool_call","tool":7}})"},
                  {row(0, Kind::tool, "docs / find", R"({"q":"a/b"})", true),
                   row(0, Kind::tool, "docs / find", "{\"q\":\"a/b\"}\n{\"message\":\"no\"}", false, true),
                   row(1, Kind::tool, "qt docs")}},
        EventCase{"fileChangesByKind",
                  {R"({"type":"item.completed","item":{"type":"file_change","changes":[{"path":"a","kind":"add"},{"path":"b","kind":"delete"},{"path":"c","kind":"update"},{"path":3},"x"]}})",
                   R"({"type":"item.started","item":{"type":"file_change","changes":[{"path":"d","kind":"add"}]}})"},
                  {row(0, Kind::fileAdded, "a"), row(1, Kind::fileRemoved, "b"), row(2, Kind::fileEdited, "c")}},
        EventCase{"turnFailedObjectInTheGenericForm",
                  {R"({"type":"turn.failed","error":{"message":"quota","codes":[1,"two",{"x":null}],"ok":false}})"},
                  {row(0, Kind::diagnostic, "{message: quota, codes: [1, two, {x: null}], ok: false}", "", false, true)}},
        EventCase{"errorFallsBackToMessage",
                  {R"({"type":"error","message":"stream closed"})", R"({"type":"error"})",
                   R"({"type":"error","error":null,"message":null})"},
                  {row(0, Kind::diagnostic, "stream closed", "", false, true)}},
        EventCase{"wrongShapesMakeNothing",
                  {R"({"type":"item.completed","item":"x"})",
                   R"({"type":"item.completed","item":{"type":"command_execution","command":""}})",
                   R"({"type":"item.completed","item":{"type":"reasoning","text":"hm"}})", R"({"type":"thread.started"})",
                   R"({"type":7})"},
                  {}},
        EventCase{"completedWithoutStartGetsAFreshOrder",
                  {R"({"type":"item.started","item":{"id":"a","type":"command_execution","command":"one"}})",
                   R"({"type":"item.completed","item":{"id":"b","type":"command_execution","command":"two","exit_code":0}})",
                   R"({"type":"item.completed","item":{"id":"a","type":"command_execution","command":"one","exit_code":0}})"},
                  {row(0, Kind::command, "one", "", true), row(1, Kind::command, "two", "[exit: 0]"),
                   row(0, Kind::command, "one", "[exit: 0]")}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The blank line makes no row and takes no order number: the warning gets 0, so the next entry
// gets 1. entry() only builds a row and does not report it, which is why rows still holds just the
// warning. An order passed in, such as 9, is used as it stands.
TEST(EventHandler, StandardErrorLinesBecomeDiagnosticsAndEntryCounts) {
  Recorded recorded;
  recorded.events.handleErrorLine("warning: slow");
  recorded.events.handleErrorLine("   ");
  const DevelopmentActivity made = recorded.events.entry(Kind::tool, "t");
  EXPECT_EQ(recorded.rows, (QList<DevelopmentActivity>{row(0, Kind::diagnostic, "warning: slow")}));
  EXPECT_EQ(made.order, 1);
  EXPECT_EQ(recorded.events.entry(Kind::tool, "t", "d", true, 9, true), row(9, Kind::tool, "t", "d", true, true));
}

// The form looks like JSON but leaves strings and keys unquoted, so it is for display and cannot
// be parsed back. Keys keep their order in the source, b before a, and 2.0 keeps its decimal.
TEST(GenericText, WritesValuesTheWayTheRowsShowThem) {
  EXPECT_EQ(developmentGenericText(parseJson("\"plain\"")), "plain");
  EXPECT_EQ(developmentGenericText(parseJson(R"({"b":1.5,"a":[true,"x y",2.0],"c":{}})")),
            "{b: 1.5, a: [true, x y, 2.0], c: {}}");
  EXPECT_EQ(developmentGenericText(parseJson("[]")), "[]");
  EXPECT_EQ(developmentGenericText(parseJson("null")), "null");
}

// Agents can print plain text among their JSON lines, so a line that does not parse is no error
// and simply gives nothing. Arrays and strings are valid JSON but are turned down too, because an
// event is an object with a type.
TEST(AgentLines, OnlyObjectsDecode) {
  EXPECT_TRUE(decodeAgentLine(R"({"type":"x"})"));
  EXPECT_FALSE(decodeAgentLine("[1]"));
  EXPECT_FALSE(decodeAgentLine("\"text\""));
  EXPECT_FALSE(decodeAgentLine("Reading prompt from stdin..."));
  EXPECT_FALSE(decodeAgentLine(""));
  EXPECT_FALSE(decodeAgentLine("{\"open\":"));
}

// Claude Code's stream-JSON through the converter into the handler.
struct ClaudeRun {
  // Declared before claude, so it is built before the converter that writes into it and destroyed
  // after it.
  Recorded recorded;
  ClaudeEvents claude{[this](const Json& event) { recorded.events.handleEvent(event); }};
  void feed(std::initializer_list<const char*> lines) {
    for (const char* line : lines) claude.handle(parseJson(QByteArray(line)));
  }
};

// Within one message id a text counts once, whether it is repeated in the same event or in a later
// one. The empty row list proves it: a second "Done." would have pushed the first out of
// pendingMessage and into a row. The result's text has been seen already, so it only completes the
// turn.
TEST(ClaudeEventsTest, RepeatedTextOnceAndResultDoesNotAddASecondMessage) {
  ClaudeRun run;
  run.feed({R"({"type":"assistant","message":{"id":"msg1","content":[{"type":"text","text":"Done."},{"type":"text","text":"Done."},{"type":"text","text":"  "}]}})",
            R"({"type":"assistant","message":{"id":"msg1","content":[{"type":"text","text":"Done."}]}})",
            R"({"type":"result","subtype":"success","is_error":false,"result":"Done."})"});
  EXPECT_TRUE(run.recorded.rows.isEmpty());
  ASSERT_TRUE(run.recorded.events.pendingMessage());
  EXPECT_EQ(run.recorded.events.pendingMessage()->title, "Done.");
  EXPECT_TRUE(run.recorded.events.completed());
}

// Without an id, repeats cannot be told from new text, so both are kept: the first "a" becomes row
// 0 when the second arrives, and the second stays held back.
TEST(ClaudeEventsTest, TextsWithoutMessageIdAreNotDeduplicated) {
  ClaudeRun run;
  run.feed({R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"a"}]}})"});
  EXPECT_EQ(run.recorded.rows, (QList<DevelopmentActivity>{row(0, Kind::message, "a")}));
}

// With no assistant text before it, the result's own text is taken as the message, so the reply is
// not lost.
TEST(ClaudeEventsTest, ResultWithoutTextSuppliesTheReply) {
  ClaudeRun run;
  run.feed({R"({"type":"result","subtype":"success","result":"All set"})"});
  ASSERT_TRUE(run.recorded.events.pendingMessage());
  EXPECT_EQ(run.recorded.events.pendingMessage()->title, "All set");
  EXPECT_TRUE(run.recorded.events.completed());
}

// Results find their tool call by id: tu1 has order 0 and tu2 order 1, the second use of tu1 is
// ignored, and the result for "nobody" makes no row. Text parts are joined by newlines and the
// image is skipped. An error adds the word "failed", which gives "1 failing\ndone\nfailed". For
// Read, the finished row keeps showing the input and leaves out the result text.
TEST(ClaudeEventsTest, BashIsACommandOtherToolsAreToolRows) {
  ClaudeRun run;
  run.feed({R"({"type":"assistant","message":{"id":"m","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"npm test"}},{"type":"tool_use","id":"tu2","name":"Read","input":{"file_path":"a.txt"}},{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"again"}}]}})",
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"tu1","is_error":true,"content":[{"type":"text","text":"1 failing"},{"type":"image"},{"type":"text","text":"done"}]},{"type":"tool_result","tool_use_id":"tu2","content":"file text"},{"type":"tool_result","tool_use_id":"nobody","content":"x"}]}})"});
  EXPECT_EQ(run.recorded.rows,
            (QList<DevelopmentActivity>{row(0, Kind::command, "npm test", "", true),
                                        row(1, Kind::tool, "Read", R"({"file_path":"a.txt"})", true),
                                        row(0, Kind::command, "npm test", "1 failing\ndone\nfailed", false, true),
                                        row(1, Kind::tool, "Read", R"({"file_path":"a.txt"})")}));
}

// The reason is taken from the errors, joined by newlines, then from the result text, then from
// the subtype; an empty errors list counts as none. The second case shows that is_error outweighs
// a subtype of "success".
TEST(ClaudeEventsTest, FailedResultsGiveTheirReason) {
  const struct {
    const char* line;
    QString title;
  } cases[] = {
      {R"({"type":"result","subtype":"error_during_execution","errors":["a","b"],"result":"r"})", "a\nb"},
      {R"({"type":"result","subtype":"success","is_error":true,"result":"API Error: 401"})", "API Error: 401"},
      {R"({"type":"result","subtype":"error_max_turns","errors":[]})", "error_max_turns"},
  };
  for (const auto& c : cases) {
    // A fresh run for each case, so the order numbers start at 0 again and no completed state
    // carries over.
    ClaudeRun run;
    run.feed({c.line});
    EXPECT_FALSE(run.recorded.events.completed()) << c.line;
    EXPECT_EQ(run.recorded.rows, (QList<DevelopmentActivity>{row(0, Kind::diagnostic, c.title, "", false, true)}))
        << c.line;
  }
}

// Turns app-server names into those the handler reads: fileChange becomes file_change, and a kind
// object shrinks to its type, so {"type":"delete","extra":1} becomes "delete". A kind without a
// type stays as it is, and the entry "junk" is dropped. The types commandExecution and fileChange
// are renamed, while "reasoning" passes through unchanged.
TEST(AppServerEvents, ItemsAreNormalised) {
  const Json item = parseJson(R"({"id":"f","type":"fileChange","changes":[{"path":"new.txt","kind":{"type":"add"}},{"path":"old.txt","kind":{"type":"delete","extra":1}},"junk",{"path":"e.txt","kind":{"move_path":null}}],"status":"completed"})");
  const Json normal = normalizeAppServerItem(item);
  // Comparing encoded text also fixes the key order: the new keys come last. They are added beside
  // the camel-case ones, and are null when the item has no such value.
  EXPECT_EQ(encodeJson(normal),
            R"({"id":"f","type":"file_change","changes":[{"path":"new.txt","kind":"add"},{"path":"old.txt","kind":"delete"},{"path":"e.txt","kind":{"move_path":null}}],"status":"completed","exit_code":null,"aggregated_output":null})");
  const Json command = normalizeAppServerItem(
      parseJson(R"({"id":"c","type":"commandExecution","command":"ls","exitCode":1,"aggregatedOutput":"x"})"));
  EXPECT_EQ(encodeJson(command),
            R"({"id":"c","type":"command_execution","command":"ls","exitCode":1,"aggregatedOutput":"x","exit_code":1,"aggregated_output":"x"})");
  EXPECT_EQ(normalizeAppServerItem(parseJson(R"({"type":"reasoning"})")).at("type"), "reasoning");
}

// Each notification is mapped first and handled only if it gives an event. The completed "ls"
// finds its start by id and keeps order 0; the file, the error and the failed turn then take 1, 2
// and 3.
TEST(AppServerEvents, NotificationsBecomeCommonEventsAndRows) {
  Recorded recorded;
  const struct {
    const char* method;
    const char* params;
  } notifications[] = {
      {"item/started", R"({"item":{"id":"c","type":"commandExecution","command":"ls"}})"},
      {"item/completed", R"({"item":{"id":"c","type":"commandExecution","command":"ls","exitCode":0,"aggregatedOutput":"a\n"}})"},
      {"item/completed", R"({"item":{"id":"f","type":"fileChange","changes":[{"path":"n.txt","kind":{"type":"add"}}]}})"},
      {"item/completed", R"({"item":"none"})"},
      {"error", R"({"error":{"message":"retrying"}})"},
      {"turn/completed", R"({"turn":{"status":"failed","error":{"message":"boom"}}})"},
      {"thread/started", R"({})"},
  };
  // Events are counted apart from rows, since an event that makes no row would otherwise go
  // unnoticed. Of the seven notifications, the item that is not an object and thread/started give
  // none, which leaves five.
  int events = 0;
  for (const auto& n : notifications) {
    if (auto event = appServerNotificationEvent(n.method, parseJson(QByteArray(n.params)))) {
      ++events;
      recorded.events.handleEvent(*event);
    }
  }
  EXPECT_EQ(events, 5);
  EXPECT_EQ(recorded.rows,
            (QList<DevelopmentActivity>{row(0, Kind::command, "ls", "", true), row(0, Kind::command, "ls", "a\n[exit: 0]"),
                                        row(1, Kind::fileAdded, "n.txt"),
                                        row(2, Kind::diagnostic, "{message: retrying}", "", false, true),
                                        row(3, Kind::diagnostic, "{message: boom}", "", false, true)}));
  // A turn/completed notification with status "failed" gives a diagnostic row and must not count
  // as completion. The same handler still accepts a turn that really completes afterwards.
  EXPECT_FALSE(recorded.events.completed());
  recorded.events.handleEvent(*appServerNotificationEvent("turn/completed", parseJson(R"({"turn":{"status":"completed"}})")));
  EXPECT_TRUE(recorded.events.completed());
}

}  // namespace
}  // namespace vorlix::test
