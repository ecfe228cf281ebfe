/*
 * Checks the exact bytes that the log functions write to the console. A message passes the debug
 * switch in node.core, is formatted and cut to its maximum length, and then gets a fixed line
 * ending. The fake console keeps each write as one line, so the tests can compare whole lines and
 * count those that were dropped.
 */
#include <gtest/gtest.h>

#include "portelect/log.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestNode;

TEST(LogConsole, ErrorLineIsByteExact) {
  TestNode t;
  log_console(t.node, 0, PE_LOG_E_PREFIX "bridge handle init failed." PE_LOG_SUFFIX, "main", 231);
  ASSERT_EQ(t.console.lines.size(), 1u);
  // The function name and line number fill the placeholders of the prefix. The last space and line
  // break come from log_console itself, after the suffix.
  EXPECT_EQ(t.console.lines[0], "\033[1m[ main ] 231: bridge handle init failed.\r\n\033[0m \r\n");
}

TEST(LogConsole, LineNumberIsPaddedToThreeDigits) {
  TestNode t;
  // Level 1 lines are written only while this is on; level 0 lines do not need it.
  t.node.core.debug_logging = 1;
  log_console(t.node, 1, PE_LOG_D_PREFIX "x" PE_LOG_SUFFIX, "f", 7);
  log_console(t.node, 0, PE_LOG_E_PREFIX "y" PE_LOG_SUFFIX, "g", 1057);
  ASSERT_EQ(t.console.lines.size(), 2u);
  EXPECT_EQ(t.console.lines[0], "\033[4m[ f ] 007: x\r\n\033[0m \r\n");
  EXPECT_EQ(t.console.lines[1], "\033[1m[ g ] 1057: y\r\n\033[0m \r\n");
}

TEST(LogConsole, DebugLinesFollowTheSwitch) {
  TestNode t;
  LOG_D(t.node, "hidden");
  LOG_E(t.node, "shown");
  EXPECT_EQ(t.console.lines.size(), 1u);
  t.node.core.debug_logging = 1;
  LOG_D(t.node, "now shown");
  // The count is 2, not 3: a line dropped while the switch was off is not written later.
  EXPECT_EQ(t.console.lines.size(), 2u);
  EXPECT_NE(t.console.lines[1].find("now shown"), std::string::npos);
}

// A debug line is not even formatted while debug logging is off: an argument
// with side effects is never evaluated.
TEST(LogConsole, DebugArgumentsAreNotEvaluatedWhileOff) {
  TestNode t;
  int evaluated = 0;
  auto arg = [&] { return ++evaluated; };
  LOG_D(t.node, "%d", arg());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(t.console.lines.empty());
}

TEST(LogConsole, MessageOf511CharactersIsWrittenWhole) {
  TestNode t;
  // The limit covers the formatted message alone, and the line ending is added on top of it.
  std::string msg(511, 'a');
  log_console(t.node, 0, "%s", msg.c_str());
  ASSERT_EQ(t.console.lines.size(), 1u);
  EXPECT_EQ(t.console.lines[0], msg + " \r\n");
}

TEST(LogConsole, LongerMessageIsCutTo511Characters) {
  TestNode t;
  std::string msg(600, 'b');
  log_console(t.node, 0, "%s", msg.c_str());
  ASSERT_EQ(t.console.lines.size(), 1u);
  // The last 89 of the 600 characters are lost, but the line ending is kept, so the next message
  // starts on its own line.
  EXPECT_EQ(t.console.lines[0], std::string(511, 'b') + " \r\n");
}

TEST(LogConsole, ShellCharactersReachTheConsoleUnchanged) {
  TestNode t;
  const char *text = "say \"hi\" $(rm -rf /) `id` back\\slash 'q'";
  LOG_E(t.node, "%s", text);
  ASSERT_EQ(t.console.lines.size(), 1u);
  EXPECT_NE(t.console.lines[0].find(text), std::string::npos);
  // Console output does not go through a shell, so the text needs no quoting.
  EXPECT_TRUE(t.shell.commands.empty());
}

}  // namespace
}  // namespace portelect
