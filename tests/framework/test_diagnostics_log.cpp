/*
 * Tests DiagnosticsLog. It writes each entry, streamed in pieces up to the "[end-entry]" marker,
 * as one XML line in a file named per process. The entry's level comes from a leading level word,
 * and the same text goes to a console stream with a per-rank prefix. Further checks cover the
 * escaping of any bytes into an attribute, filtering by a maximum level, and the fall back to a
 * default file name and then error 320. They also cover long quoted excerpts and an early end
 * after a fatal error.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/error_code.h"
#include "support/test_support.h"
#include "support/xml_check.h"

namespace tolvo {
namespace {

using test::ReadFile;
using test::TempDir;

// Runs the body with the working directory set to `dir`, restoring it afterwards.
template <typename Body>
void InDirectory(const std::filesystem::path& dir, Body body) {
  // The previous directory is read before the change so it can be restored once body returns.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(previous);
}

// The lines of the diagnostics file between the start line and the finish line.
std::vector<std::string> EntryLines(const std::string& xml) {
  std::vector<std::string> lines;
  std::istringstream in(xml);
  for (std::string line; std::getline(in, line);) {
    // Only entry lines are kept; the start and finish lines the log writes itself are dropped, so
    // each test compares just its own entries.
    if (line.starts_with("\t<line") && line.find("Tolvo start at") == std::string::npos &&
        line.find("Tolvo finished at") == std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(DiagnosticsLog, PerProcessNameCutsOnlyTheLastPathComponent) {
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {{"run.xml", "run_0.xml"},
               {"out", "out_0.xml"},
               {"a.b/diag", "a.b/diag_0.xml"},
               {"a.b/diag.x.xml", "a.b/diag.x_0.xml"},
               {"Tolvo_Diag.xml", "Tolvo_Diag_0.xml"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // Only the last path component loses its extension: "a.b/diag" keeps the dot of its directory
    // and simply gains "_0.xml".
    EXPECT_EQ(DiagnosticsLog::PerProcessName(c.given, 0), c.expected);
  }
  // The rank is written without padding, giving "_12".
  EXPECT_EQ(DiagnosticsLog::PerProcessName("run.xml", 12), "run_12.xml");
}

TEST(DiagnosticsLog, FileFormEscapesForAnXmlAttribute) {
  const struct {
    const char* text;
    const char* form;
  } cases[] = {{"a<b", "a&lt;b"},
               {"R&D's \"x\" > y", "R&amp;D&apos;s &quot;x&quot; &gt; y"},
               {"&lt;", "&amp;lt;"},
               {"line1\nline2", "line1;line2"},
               {"-----", "--"},
               {"a---b--c", "a--b--c"},
               {"done[end-entry]", "done\"/>"},
               {"[end-entry]", "\"/>"},
               // Characters XML forbids, and bytes that are not UTF-8, are shown by code.
               {"bell\a, tab\t", "bell\\x07, tab\t"},
               {"1 2\r", "1 2\\x0D"},
               {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
               {"a\xFF"
                "b",
                "a\\xFFb"},
               {"cut \xC3", "cut \\xC3"},
               {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
               {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The five XML special characters are escaped, and "&lt;" is escaped again. Newlines become
    // ';' and any run of dashes shrinks to "--". The end marker closes the attribute, and control
    // characters other than tab, as well as invalid UTF-8 bytes, appear as \xHH.
    EXPECT_EQ(DiagnosticsLog::FileForm(c.text), c.form);
  }
}

TEST(DiagnosticsLog, EntriesBecomeOneLineEachWithTheirLevel) {
  TempDir dir;
  std::ostringstream console;
  {
    // At maximum level 4 every level is written. "FATAL: " gives level 0 and is removed, while the
    // leading newline stays as ';'. Text without a level word is filed at level 4.
    DiagnosticsLog log(dir.file("run.xml"), 4, console);
    log << "FATAL: \nerror opening file " << std::string("in/x.grd") << "[end-entry]";
    log << 42 << " cells"
        << "[end-entry]";
    // The 76 dashes reach the file as "--" but the console as written.
    log << std::string(76, '-').c_str() << "[end-entry]";
    log << "SKIP: press a key"
        << "[end-entry]";
    log << "WARNING: a & b"
        << "[end-entry]";
  }
  const std::string xml = ReadFile(dir.file("run_0.xml"));
  const std::vector<std::string> lines = EntryLines(xml);
  // Only four lines are expected: the "SKIP:" entry reaches the console but not the file.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\t<line level=\"0\" description= \";error opening file in/x.grd\"/>");
  EXPECT_EQ(lines[1], "\t<line level=\"4\" description= \"42 cells\"/>");
  EXPECT_EQ(lines[2], "\t<line level=\"4\" description= \"--\"/>");
  EXPECT_EQ(lines[3], "\t<line level=\"2\" description= \"a &amp; b\"/>");
  EXPECT_TRUE(xml.starts_with("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=\""));
  EXPECT_TRUE(xml.ends_with("\"/>\n</Diag>\n"));

  // The console shows texts without prefixes or markers, each entry followed by the
  // prefix of the next line; the first line has none.
  const std::string expected_console = "\nerror opening file in/x.grd\n(mpi-rank  0) 42 cells\n(mpi-rank  0) " +
                                       std::string(76, '-') +
                                       "\n(mpi-rank  0) press a key\n(mpi-rank  0) a & b\n(mpi-rank  0) ";
  // The prefix "(mpi-rank  0) " is written when an entry ends, ready for the next line, so the
  // output ends with a dangling prefix.
  EXPECT_EQ(console.str(), expected_console);
}

TEST(DiagnosticsLog, MaximumLevelFiltersTheFileButNotTheConsole) {
  TempDir dir;
  std::ostringstream console;
  {
    // At maximum level 2 the INFO entry (3) is left out of the file. The DEBUG entry is never
    // ended, and no line for it is expected.
    DiagnosticsLog log(dir.file("d.xml"), 2, console);
    log << "INFO: hidden"
        << "[end-entry]";
    log << "WARNING: shown"
        << "[end-entry]";
    log << "DEBUG: open but never ended";
  }
  const std::vector<std::string> lines = EntryLines(ReadFile(dir.file("d_0.xml")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\t<line level=\"2\" description= \"shown\"/>");
  EXPECT_NE(console.str().find("hidden"), std::string::npos);
}

TEST(DiagnosticsLog, ALevelWordAndColonFileTheEntryAtItsLevelWithOrWithoutTheSpace) {
  // At the maximum level 1 (ERROR) the causes of a stop stay in the file, however their
  // texts are spaced; a word without its colon, or another word, stays debug text.
  TempDir dir;
  std::ostringstream console;
  {
    // Level 1 keeps FATAL and ERROR with or without a space after the colon. "ERRORS:" and a bare
    // "FATAL" are no level words and are filtered out as debug text, as is the WARNING entry at
    // level 2.
    DiagnosticsLog log(dir.file("e.xml"), 1, console);
    log << "ERROR:ponding is off for the lake cells"
        << "[end-entry]";
    log << "FATAL:no space"
        << "[end-entry]";
    log << "ERROR: with a space"
        << "[end-entry]";
    log << "ERRORS: not a level"
        << "[end-entry]";
    log << "WARNING:hidden"
        << "[end-entry]";
    log << "FATAL"
        << "[end-entry]";
  }
  const std::vector<std::string> lines = EntryLines(ReadFile(dir.file("e_0.xml")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\t<line level=\"1\" description= \"ponding is off for the lake cells\"/>");
  EXPECT_EQ(lines[1], "\t<line level=\"0\" description= \"no space\"/>");
  EXPECT_EQ(lines[2], "\t<line level=\"1\" description= \"with a space\"/>");
  // The console shows texts with their level words removed.
  EXPECT_EQ(console.str().find("ERROR:"), std::string::npos) << console.str();
}

TEST(DiagnosticsLog, AnEntryLeftOpenIsClosedAtTheEnd) {
  TempDir dir;
  std::ostringstream console;
  { DiagnosticsLog(dir.file("d.xml"), 4, console) << "ERROR: unfinished " << 3.5; }
  const std::string xml = ReadFile(dir.file("d_0.xml"));
  EXPECT_NE(xml.find("\t<line level=\"1\" description= \"unfinished 3.5\"/>\n\t<line level=\"3\" description= "
                     "\"Tolvo finished at "),
            std::string::npos);
}

TEST(DiagnosticsLog, FallsBackToTheDefaultNameThenFailsWith320) {
  TempDir dir;
  // Inside the temporary directory the default file Tolvo_Diag.xml lands where the test can look
  // for it.
  InDirectory(dir.path(), [&] {
    std::ostringstream console;
    { DiagnosticsLog log(dir.file("missing/dir/run.xml"), 4, console); }
    EXPECT_TRUE(std::filesystem::exists(dir.file("Tolvo_Diag.xml")));
    // The console names the per-process name that failed, not the given one.
    EXPECT_NE(console.str().find("error opening diagnostics output file " + dir.file("missing/dir/run_0.xml")),
              std::string::npos);
    EXPECT_NE(console.str().find("using default name Tolvo_Diag.xml"), std::string::npos);
  });

  // A working directory that no longer exists cannot take the default file either.
  TempDir gone;
  const std::filesystem::path previous = std::filesystem::current_path();
  const std::filesystem::path vanished = gone.path() / "vanished";
  std::filesystem::create_directory(vanished);
  std::filesystem::current_path(vanished);
  // Removing the current directory while inside it leaves no place where the default file can be
  // created.
  std::filesystem::remove(vanished);
  std::ostringstream console;
  try {
    // With both the given name and the default name failing, the constructor throws ErrorCode 320.
    DiagnosticsLog log("missing/run.xml", 4, console);
    ADD_FAILURE() << "expected error code 320";
  } catch (const ErrorCode& error) {
    EXPECT_EQ(error.code, 320);
  }
  // The directory is restored before the last check so later tests run in a working directory that
  // exists.
  std::filesystem::current_path(previous);
  EXPECT_NE(console.str().find("Error opening diagnostics output file Tolvo_Diag.xml"), std::string::npos);
}

TEST(DiagnosticsLog, AnyPieceLeavesTheFileWellFormed) {
  TempDir dir;
  std::ostringstream console;
  {
    DiagnosticsLog log(dir.file("d.xml"), 4, console);
    std::string every_byte;
    // Every byte value from 0 to 255 is included, among them NUL and bytes that are not UTF-8.
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    log << "FATAL: " << every_byte << "[end-entry]";
    // c_str() + 1 skips the NUL byte, so this piece streams bytes 1 to 255 up to the string's
    // terminator.
    log << every_byte.c_str() + 1 << "[end-entry]";
  }
  const std::string xml = ReadFile(dir.file("d_0.xml"));
  // An empty result from XmlProblem means the file is well formed.
  EXPECT_EQ(test::XmlProblem(xml), "") << xml;
}

TEST(DiagnosticsLog, QuotesALongLineCutWithItsLength) {
  EXPECT_EQ(QuotedExcerpt("3 soil types"), "3 soil types");
  EXPECT_EQ(QuotedExcerpt(std::string(kMaxQuotedLength, 'x')), std::string(kMaxQuotedLength, 'x'));
  // A text longer than kMaxQuotedLength is cut to that length and followed by its full length.
  EXPECT_EQ(QuotedExcerpt(std::string(100000, 'x')), std::string(kMaxQuotedLength, 'x') + " ... (100000 characters)");
  // A character of two bytes across the cut is left out whole.
  const std::string umlauts = std::string(kMaxQuotedLength - 1, 'x') + "\xC3\xBC\xC3\xBC";
  // The ü straddles the cut, so only kMaxQuotedLength - 1 bytes remain. The reported 303 is the
  // byte count (kMaxQuotedLength - 1 + 4), which gives kMaxQuotedLength a value of 300.
  EXPECT_EQ(QuotedExcerpt(umlauts), std::string(kMaxQuotedLength - 1, 'x') + " ... (303 characters)");
}

TEST(DiagnosticsLog, EndAfterFatalEndsTheFileOnceWithEveryFatalEntry) {
  TempDir dir;
  std::ostringstream console;
  {
    // Maximum level 0 writes only FATAL entries.
    DiagnosticsLog log(dir.file("d.xml"), 0, console);
    log << "INFO: not written at level 0"
        << "[end-entry]";
    log << "FATAL: read error " << std::string("dem.asc") << " ! (" << 19 << ")"
        << "[end-entry]";
    log << "FATAL: left open";
    // EndAfterFatal closes the open entry and the document, and reports success with true.
    EXPECT_TRUE(log.EndAfterFatal());
    // Nothing follows the end: the entry of a later error and the destructor add nothing.
    log << "FATAL: after the end"
        << "[end-entry]";
  }
  const std::string xml = ReadFile(dir.file("d_0.xml"));
  EXPECT_EQ(test::XmlProblem(xml), "") << xml;
  const std::vector<std::string> lines = EntryLines(xml);
  // Two lines are expected: the ended entry and the one left open. The later entry and the
  // destructor add nothing after "</Diag>".
  ASSERT_EQ(lines.size(), 2u) << xml;
  EXPECT_EQ(lines[0], "\t<line level=\"0\" description= \"read error dem.asc ! (19)\"/>");
  EXPECT_EQ(lines[1], "\t<line level=\"0\" description= \"left open\"/>");
  EXPECT_TRUE(xml.ends_with("\"/>\n</Diag>\n"));
}

}  // namespace
}  // namespace tolvo
