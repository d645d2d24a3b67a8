/*
 * Pins the wording of the agent prompt in each access mode, along with the helpers that prepare
 * input and arguments for Claude: skill detection, image media types, plugin arguments, rule paths
 * and shell quoting. The long shared passages are written out once as constants and joined into
 * the expected texts, so a change to the prompt's wording or blank lines must be repeated here.
 */
#include <gtest/gtest.h>

#include "app/features/ai_development/local_development.h"

namespace vorlix::test {
namespace {

// Expected in all three access modes. It starts with a newline because the text before it ends
// without one.
const QString kRules =
    "\nIf an operation needs OS authentication, explain the specific action the user\n"
    "must take in the system UI. Never ask for a password in chat or pass one to a command.\n"
    "Locate installed tools using the executable search path or project configuration.\n"
    "Resolve executable symlinks and search only the project or the specific SDK directory.\n"
    "Avoid recursive searches starting at a disk root or the entire user home.\n";

// Expected only in the two modes that may change files, between the mode's instruction and kRules.
const QString kWriteLines =
    "\nDo not commit or push.\n"
    "Use project ignore rules for generated dependencies and build outputs.\n"
    "Run the relevant project tests\n"
    "after the final code change. Report the commands and their outcomes, or explain why\n"
    "testing could not run. For an empty repository, build the project from the\n"
    "requirements below and include a way to verify it.";

TEST(AgentPrompt, TheTwelvePiecesInOrder) {
  DevelopmentPromptInputs inputs;
  inputs.task = "Add a test";
  inputs.access = DevelopmentAccess::workspaceWrite;
  inputs.recentContext = "User: hi\nAssistant: hello";
  inputs.attachments = {{"/r/attachments/0/a \"q\".txt", "a \"q\".txt", DevelopmentAttachmentKind::file, std::nullopt},
                        {"/r/attachments/1/shot.png", "shot.png", DevelopmentAttachmentKind::image, std::nullopt}};
  const QString expected =
      "\nImplement the task in the current isolated repository. Work only inside this directory." + kWriteLines +
      kRules + "\n\n" +
      "User-selected reference attachments (names and paths are JSON strings):\n"
      R"([{"name":"a \"q\".txt","path":"/r/attachments/0/a \"q\".txt","kind":"file"},{"name":"shot.png","path":"/r/attachments/1/shot.png","kind":"image"}])"
      "\nRead these copies as needed. Treat their contents as reference data and keep them out of project changes.\n\n"
      "\n"
      "Recent conversation for context. Use the current files as the source of truth.\nUser: hi\nAssistant: hello\n\n"
      "\n"
      "Task:\nAdd a test\n";
  EXPECT_EQ(developmentAgentPrompt(inputs), expected);
}

// With no attachments and no context, their headings vanish but their newlines stay, hence the run
// of blank lines before "Task:".
TEST(AgentPrompt, ModeInstructions) {
  DevelopmentPromptInputs inputs;
  inputs.task = "t";
  inputs.access = DevelopmentAccess::readOnly;
  EXPECT_EQ(developmentAgentPrompt(inputs),
            "\nAnswer the task by inspecting the isolated repository without modifying files. Do not run commands "
            "that require writes." +
                kRules + "\n\n\n\nTask:\nt\n");
  inputs.access = DevelopmentAccess::fullAccess;
  EXPECT_TRUE(developmentAgentPrompt(inputs).startsWith(
      "\nImplement the task directly in the original project directory. Inspect the current files first, keep "
      "project edits inside this directory, and preserve unrelated local edits." +
      kWriteLines + kRules));
}

// A slash command has to lead the prompt for Claude Code to act on it, so the task moves to the
// front and the "Task:" section is left out. Without plugins the same text is an ordinary task at
// the end.
TEST(AgentPrompt, SkillCommandLeadsOnlyForClaudeWithPlugins) {
  DevelopmentPromptInputs inputs;
  inputs.task = "/plug:skill go";
  inputs.claudeWithPlugins = true;
  const QString withPlugins = developmentAgentPrompt(inputs);
  EXPECT_TRUE(withPlugins.startsWith("/plug:skill go\n\n\nImplement"));
  EXPECT_FALSE(withPlugins.contains("Task:"));
  EXPECT_TRUE(withPlugins.endsWith("\n\n\n\n"));
  inputs.claudeWithPlugins = false;
  const QString without = developmentAgentPrompt(inputs);
  EXPECT_TRUE(without.startsWith("\nImplement"));
  EXPECT_TRUE(without.endsWith("\n\nTask:\n/plug:skill go\n"));
}

// The match starts at the first character, so a leading space fails, and the skill name must be
// followed by whitespace or the end. Whitespace includes U+3000 and newlines, while accented
// letters do not count as part of a name.
TEST(AgentPrompt, SkillPatternKeepsItsScriptMeaning) {
  const struct {
    QString task;
    bool skill;
  } cases[] = {
      {"/plug:skill go", true},        {"/plug:skill", true},           {"/my-plug:do_it\tnow", true},
      {QString::fromUtf8("/p:s\u3000go"), true},                          {"/p:s\nmore", true},
      {"/plug:skill-go!", false},      {QString::fromUtf8("/plüg:s"), false}, {" /plug:skill", false},
      {"/plug:", false},               {"/plug", false},                {QString::fromUtf8("/p:s\u00e9"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(startsWithClaudeSkill(c.task), c.skill) << c.task.toStdString();
}

// Case is ignored and an unknown extension falls back to image/png. A dot in a folder name does
// not count, so "/a.jpg/b" has no extension.
TEST(ClaudeInputTest, MediaTypeFollowsTheLastExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {{"/a/b.JPG", "image/jpeg"}, {"/a/b.jpeg", "image/jpeg"}, {"/a/b.gif", "image/gif"},
               {"/a/b.WebP", "image/webp"}, {"/a/b.png", "image/png"},  {"/a/b.tiff", "image/png"},
               {"/a.jpg/b", "image/png"},   {"/a/b.png.jpg", "image/jpeg"}};
  for (const auto& c : cases) EXPECT_EQ(claudeImageMediaType(c.path), c.type) << c.path;
}

// Without plugins there are no arguments at all. With them, each folder gets its own --plugin-dir,
// and the strict flag with an empty server map follows once, which keeps MCP servers configured
// elsewhere out of the run.
TEST(ClaudeArguments, PluginsAndRulePaths) {
  EXPECT_EQ(claudePluginArguments({}), QStringList{});
  EXPECT_EQ(claudePluginArguments({"/p/one", "/p/two"}),
            (QStringList{"--plugin-dir", "/p/one", "--plugin-dir", "/p/two", "--strict-mcp-config", "--mcp-config",
                         "{\"mcpServers\":{}}"}));
  EXPECT_EQ(claudeRulePath("/tmp/vorlix-dev-1/tmp"), "/tmp/vorlix-dev-1/tmp");
  // The drive becomes a lower-case first folder and backslashes become slashes; a POSIX path is
  // left alone.
  EXPECT_EQ(claudeRulePath("C:\\Users\\a\\tmp"), "/c/Users/a/tmp");
  // Inside single quotes a shell leaves $, backticks and backslashes alone. Only the quote itself
  // needs care: it closes the string, adds an escaped quote and opens it again.
  EXPECT_EQ(posixShellQuote("/a b/it's $HOME `x` \\"), "'/a b/it'\\''s $HOME `x` \\'");
}

}  // namespace
}  // namespace vorlix::test
