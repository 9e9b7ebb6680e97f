/*
 * Checks how ScanCommandLine sorts the arguments after the program name into diagnostics options
 * and control files. Positions count from 1. A repeated option keeps its last occurrence.
 * DiagLevelFromWord maps level words to numbers without regard to case.
 */
#include <gtest/gtest.h>

#include "framework/command_line.h"

namespace tolvo {
namespace {

// The inserted program name takes index 0, as in argv, so the first given argument is position 1.
CommandLine Scan(std::vector<const char*> args) {
  args.insert(args.begin(), "tolvompi64");
  return ScanCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, DiagnosticsOptionsAndControlFiles) {
  // "-dumpmode:25" at position 3 is not a control file, so only 1 and 4 remain.
  const CommandLine line = Scan({"a.ctl", "-diaglevel:warning", "-dumpmode:25", "b.ctl", "-diagfile:run.xml"});
  EXPECT_EQ(line.max_diag_level, 2);
  EXPECT_EQ(line.diaglevel_position, 2);
  EXPECT_EQ(line.diagnostics_file, "run.xml");
  EXPECT_EQ(line.diagfile_position, 5);
  EXPECT_EQ(line.control_file_positions, (std::vector<int>{1, 4}));
}

TEST(CommandLine, RepeatedOptionsAreNeverControlFiles) {
  // The later "-diaglevel:INFO" (3) and the empty "-diagfile:" replace the earlier ones, and
  // neither occurrence counts as a control file.
  const CommandLine line = Scan({"-diaglevel:ERROR", "-diagfile:x", "-diaglevel:INFO", "-diagfile:", "c.ctl"});
  EXPECT_EQ(line.max_diag_level, 3);
  EXPECT_EQ(line.diaglevel_position, 3);
  EXPECT_EQ(line.diagnostics_file, "");
  EXPECT_EQ(line.control_file_positions, (std::vector<int>{5}));
}

TEST(CommandLine, DumpOptionWordsAnywhereAndLevelWords) {
  // A dump option word inside an argument, even a file name, keeps it from being a control file,
  // so only position 3 is left.
  const CommandLine line = Scan({"my-closeAfterDump.ctl", "-repairAfterDump", "-DiagLevel:INFO"});
  // The prefix comparison is case-sensitive: a differently spelt option is a control file.
  EXPECT_EQ(line.control_file_positions, (std::vector<int>{3}));
  // DiagLevelFromWord maps "verbose" to 4 like DEBUG, yet the next test expects the scan to report
  // "verbose" as unknown.
  const std::pair<const char*, int> levels[] = {{"FATAL", 0}, {"error", 1}, {"Warning", 2},
                                                {"INFO", 3},  {"DEBUG", 4}, {"verbose", 4}};
  for (const auto& [word, level] : levels) EXPECT_EQ(DiagLevelFromWord(word), level) << word;
}

TEST(CommandLine, AnUnknownLevelWordIsKeptForItsWarning) {
  const struct {
    std::vector<const char*> args;
    std::optional<std::string> unknown;
  } cases[] = {
      {{"-diaglevel:verbose", "c.ctl"}, "verbose"},
      {{"-diaglevel:", "c.ctl"}, ""},
      {{"-diaglevel:debug"}, std::nullopt},
      {{"c.ctl"}, std::nullopt},
      {{"-diaglevel:x", "-diaglevel:Info"}, std::nullopt},  // the last occurrence holds
  };
  // unknown_diag_level holds the last -diaglevel word when it is not known, including the empty
  // word; it is nullopt when that word is known or no such option is given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CommandLine line = Scan(c.args);
    EXPECT_EQ(line.unknown_diag_level, c.unknown);
  }
}

}  // namespace
}  // namespace tolvo
