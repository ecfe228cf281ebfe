// The host UCI engine's reader of config files: quoting, comments, merging
// rules, anonymous names and the error reports of bad files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/uci/uci_context.h"
#include "platform/host/uci/uci_writer.h"
#include "test_node.h"

namespace portelect {
namespace {

using test::TestRoot;
using uci::Package;
using uci::UciContext;

struct ShowCase {
  const char *name;
  std::string file;
  std::string show;  // "uci show q" of the loaded package
  // True shows unnamed sections as @type[index], false shows their generated names.
  bool extended = true;
};

class UciParse : public ::testing::Test {
 protected:
  // Loads the package "q" from text; "" and the report when it fails.
  std::string show(const std::string &text, bool extended = true) {
    root.write("/etc/config/q", text);
    UciContext ctx(root.path());
    Package *p = nullptr;
    if (ctx.load("q", &p) != uci::kOk) return "failed: " + ctx.error_report("uci");
    return uci::show_package(*p, extended, " ");
  }

  std::string load_error(const std::string &text) {
    root.write("/etc/config/q", text);
    UciContext ctx(root.path());
    Package *p = nullptr;
    // Cannot be mistaken for a report, because those start with "uci: ".
    if (ctx.load("q", &p) == uci::kOk) return "loaded";
    return ctx.error_report("uci");
  }

  TestRoot root;
};

// Merging keeps these rules: a list entry after an option turns it into a list with the old value
// first, and an option after a list replaces the list. An option that is empty or has no value
// changes nothing, while an empty list entry is kept. The index in @route[2] counts the named
// route between the two unnamed ones.
TEST_F(UciParse, ReadsValuesAsTheRealParserDoes) {
  // Adjacent quoted and bare pieces join into one word, and a backslash before a newline joins two
  // lines outside single quotes. A # ends the line even inside a bare word, so ab#cd gives 'ab'.
  const std::vector<ShowCase> cases = {
      {"quoting forms",
       "config weird 'w'\n"
       "\toption dq \"a\\\"b\\\\c\\nd\"\n"
       "\toption uq a\\ b\n"
       "\toption mixed 'ab'\"cd\"ef\n"
       "\toption multi 'line1\nline2'\n"
       "\toption cont \"first \\\nsecond\"\n"
       "\toption ucont foo\\\nbar\n"
       "\toption empty ''\n"
       "\toption h ab#cd\n"
       "\toption v 'it'\\''s'\n",
       "q.w=weird\n"
       "q.w.dq='a\"b\\cnd'\n"
       "q.w.uq='a b'\n"
       "q.w.mixed='abcdef'\n"
       "q.w.multi='line1\nline2'\n"
       "q.w.cont='first second'\n"
       "q.w.ucont='foobar'\n"
       "q.w.h='ab'\n"
       "q.w.v='it'\\''s'\n"},
      {"short commands, comments, CR LF, package line ignored",
       "# comment\r\npackage other\r\n\r\nc a 'x' # trailing\r\n\to n 'y'\r\n\tl l 'z'\r\n",
       "q.x=a\nq.x.n='y'\nq.x.l='z'\n"},
      {"semicolon after a quoted word or a blank separates commands",
       "config a 'x'; option n 'y'; option m 'z'\nconfig b 'w' ; option k 'v'\n",
       "q.x=a\nq.x.n='y'\nq.x.m='z'\nq.w=b\nq.w.k='v'\n"},
      {"semicolon glued to a bare word drops the rest of the line", "config a; option n 'x'\n",
       "q.@a[0]=a\n"},
      {"a named section reopens in place",
       "config a 'x'\n\toption n '1'\nconfig b 'y'\nconfig a 'x'\n\toption m '2'\n",
       "q.x=a\nq.x.n='1'\nq.x.m='2'\nq.y=b\n"},
      {"option and list merge rules",
       "config a 'x'\n\toption o '1'\n\tlist o '2'\n\tlist l ''\n\tlist k 'a'\n\toption k 'b'\n"
       "\toption o ''\n\toption none\n",
       "q.x=a\nq.x.o='1' '2'\nq.x.l=''\nq.x.k='b'\n"},
      {"anonymous names from creation order and type",
       "config sys\nconfig a 'b'\nconfig route\nconfig route\nconfig alias\n",
       "q.cfg01ac24=sys\nq.b=a\nq.cfg03c8b4=route\nq.cfg04c8b4=route\nq.cfg054d8f=alias\n", false},
      {"anonymous sections shown by type index",
       "config route\nconfig route 'named'\nconfig route\n",
       "q.@route[0]=route\nq.named=route\nq.@route[2]=route\n"},
      {"no final newline", "config a 'x'\n\toption n 'y'", "q.x=a\nq.x.n='y'\n"},
      {"empty file", "", ""},
  };
  for (const ShowCase &c : cases) EXPECT_EQ(show(c.file, c.extended), c.show) << c.name;
}

TEST_F(UciParse, ReportsBadFilesWithLineAndByte) {
  struct ErrorCase {
    const char *name;
    std::string file;
    std::string report;
  };
  // The byte counts from the start of the line. An unknown or misplaced command is reported where
  // it begins, so byte 0 here, while wrong arguments are reported after what has been read:
  // "config ''" with its newline is 10. The NUL case passes its length of 29, as the text would
  // otherwise end at the NUL. The long word checks that its size does not change the report.
  const std::vector<ErrorCase> cases = {
      {"bad option name", "config a 'x'\n\toption bad-name 'y'\n",
       "uci: Parse error (invalid character in name field) at line 2, byte 17\n"},
      {"too many arguments", "config a 'x'\n\toption n 'y' extra\n",
       "uci: Parse error (too many arguments) at line 2, byte 20\n"},
      {"option before any section", "option n 'y'\n",
       "uci: Parse error (option/list command found before the first section) at line 1, byte 0\n"},
      {"unterminated single quote", "config a 'x'\n\toption n 'it\n",
       "uci: Parse error (EOF with unterminated ') at line 2, byte 14\n"},
      {"unterminated double quote", "config a 'x'\n\toption n \"it\n",
       "uci: Parse error (EOF with unterminated \") at line 2, byte 14\n"},
      {"stray words", "config a 'x'\nstray words here\n",
       "uci: Parse error (invalid command) at line 2, byte 0\n"},
      {"bare config word", "config\n", "uci: Parse error (invalid command) at line 1, byte 0\n"},
      {"config without a type", "config ''\n",
       "uci: Parse error (insufficient arguments) at line 1, byte 10\n"},
      {"bad section name", "config a 'b-c'\n",
       "uci: Parse error (invalid character in name field) at line 1, byte 15\n"},
      {"same name, other type", "config a 'x'\nconfig b 'x'\n",
       "uci: Parse error (section of different type overwrites prior section with same name) at "
       "line 2, byte 13\n"},
      {"NUL byte", std::string("config a 'x'\n\toption n 'a\0b'\n", 29),
       "uci: Parse error (NUL byte in input) at line 2, byte 12\n"},
      {"error on a last line without newline", "config a 'x'\nbogus",
       "uci: Parse error (invalid command) at line 2, byte 0\n"},
      {"a 1 MiB stray word", "config a 'x'\n" + std::string(1 << 20, 'w') + "\n",
       "uci: Parse error (invalid command) at line 2, byte 0\n"},
  };
  for (const ErrorCase &c : cases) EXPECT_EQ(load_error(c.file), c.report) << c.name;
}

TEST_F(UciParse, KeepsTheFileOfAParseError) {
  root.write("/etc/config/q", "config a 'x'\n\toption n 'y' extra\n");
  UciContext ctx(root.path());
  Package *p = nullptr;
  ASSERT_EQ(ctx.load("q", &p), uci::kErrParse);
  ASSERT_NE(ctx.parse_error(), nullptr);
  EXPECT_EQ(ctx.parse_error()->line, 2);
  // The path is available only here and includes the root; the report text names just line and
  // byte.
  EXPECT_EQ(ctx.parse_error_file(), root.path() + "/etc/config/q");
}

// The option after the large value shows that parsing goes on correctly behind it, and the full
// comparison shows that nothing was cut.
TEST_F(UciParse, ReadsAOneMebibyteValue) {
  std::string big(1 << 20, 'v');
  root.write("/etc/config/q", "config a 'x'\n\toption big '" + big + "'\n\toption after 'z'\n");
  UciContext ctx(root.path());
  Package *p = nullptr;
  ASSERT_EQ(ctx.load("q", &p), uci::kOk);
  ASSERT_EQ(p->data.sections.size(), 1u);
  ASSERT_EQ(p->data.sections[0].options.size(), 2u);
  EXPECT_EQ(p->data.sections[0].options[0].value, big);
}

TEST_F(UciParse, NonStrictModeReportsAndSkipsFaultyLines) {
  root.write("/etc/config/q", "config a 'x'\n\tbogus\n\toption n 'y' extra\n\toption m 'z'\n");
  UciContext ctx(root.path());
  // Must come before load, which would otherwise stop at the first faulty line and return
  // kErrParse.
  ctx.set_strict(false);
  std::string reports;
  ctx.set_parse_report([&](const std::string &r) { reports += r; });
  Package *p = nullptr;
  ASSERT_EQ(ctx.load("q", &p), uci::kOk);
  // Byte 1 is the position just after the tab. Only the unknown command is reported: the line with
  // the surplus word still sets n to 'y' without a message. The callback's text has no "uci: " in
  // front.
  EXPECT_EQ(reports, "Parse error (invalid command) at line 2, byte 1\n");
  EXPECT_EQ(uci::show_package(*p, true, " "), "q.x=a\nq.x.n='y'\nq.x.m='z'\n");
}

TEST_F(UciParse, MissingDirectoryOrUnreadableFilesAreNotLoaded) {
  // A directory with the name of a package is treated like a missing file and not as an I/O error.
  std::filesystem::create_directories(root.path() + "/etc/config/dir");
  root.write("/etc/config/locked", "config a 'x'\n");
  ::chmod((root.path() + "/etc/config/locked").c_str(), 0);
  struct Case {
    const char *package;
    int err;
    const char *report;
  };
  std::vector<Case> cases = {
      {"missing", uci::kErrNotFound, "uci: Entry not found\n"},
      {"dir", uci::kErrNotFound, "uci: Entry not found\n"},
  };
  // root reads every file whatever its mode.
  if (::geteuid() != 0) cases.push_back({"locked", uci::kErrIo, "uci: I/O error\n"});
  for (const Case &c : cases) {
    UciContext ctx(root.path());
    Package *p = nullptr;
    EXPECT_EQ(ctx.load(c.package, &p), c.err) << c.package;
    // The output pointer stays null on failure, so callers must look at the return code before
    // using it.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ctx.error_report("uci"), c.report) << c.package;
  }
}

}  // namespace
}  // namespace portelect
