// Tests of the diagnostics stream: the exact lines of the XML file, the screen, levels and
// threshold, escaping, file names and the fallbacks when the file cannot be opened.
#include "core/diagnostic_stream.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/error_code.h"
#include "core/row_loop.h"
#include "tests/support/test_files.h"
#include "tests/support/test_helpers.h"
#include "tests/support/velorn_runner.h"

namespace velorn {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScopedCurrentDir;
using test::SplitLines;
using test::TempDir;
using test::ValidateDiagnostics;

// The entry lines between the start line and the finishing line.
std::vector<std::string> EntryLines(const std::string& file) {
  // Four header lines and the start stamp come before the entries, and the finishing stamp and
  // closing tag come after them, so entries run from index 5 to size-3. A file of nine lines has
  // its entries at 5 and 6. Fewer than seven lines cannot hold that frame, and returning empty
  // keeps the iterator range valid.
  std::vector<std::string> lines = SplitLines(file);
  if (lines.size() < 7) return {};
  return std::vector<std::string>(lines.begin() + 5, lines.end() - 2);
}

// True for the start or finishing line: level 3, "Velorn <word> at " and a local time stamp
// such as 2019-09-01T14:05:09.
bool IsStampLine(const std::string& line, const std::string& word) {
  const std::string head = "\t<line level=\"3\" description= \"Velorn " + word + " at ";
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  // The line must be exactly the head, nineteen stamp characters and the three closing characters,
  // so a stamp of the wrong length fails before any character is checked.
  if (line.size() != head.size() + shape.size() + 3 || line.compare(0, head.size(), head) != 0)
    return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = line[head.size() + i];
    // A 'd' in the shape asks for a digit, and every other shape character must appear literally,
    // so "2019-09-01T14:05:09" passes and a one-digit hour fails.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i])
      return false;
  }
  return line.compare(head.size() + shape.size(), 3, "\"/>") == 0;
}

std::string Line(int level, const std::string& description) {
  return test::DiagnosticsLine(level, description);
}

// A stream on a fresh file with the screen captured; `Finish` destroys it and returns the file.
class StreamFixture : public ::testing::Test {
 protected:
  void Start(int threshold, const std::string& name = "run.xml") {
    // The requested name is not the one written, because the stream inserts the rank ("run.xml"
    // becomes run_0.xml). That is why Finish asks the stream for the name.
    diag_ = std::make_unique<DiagnosticStream>(dir_ / name, threshold, screen_);
  }
  std::string Finish() {
    // The name is taken before the reset because destruction writes the finishing stamp and
    // closing tag; reading the file earlier would miss both.
    const std::string path = diag_->file_name();
    diag_.reset();
    return ReadFile(path);
  }
  TempDir dir_;
  std::ostringstream screen_;
  std::unique_ptr<DiagnosticStream> diag_;
};

TEST_F(StreamFixture, WritesHeaderStartAndFinishAroundMixedPieces) {
  Start(kLevelDebug);
  *diag_ << "WARNING: value " << 3 << " is above " << 2.5 << "[end-entry]";
  *diag_ << "INFO: width" << std::setw(5) << 42L << " third " << 1.0 / 3.0 << "[end-entry]";
  const std::vector<std::string> lines = SplitLines(Finish());

  // Nine lines: four header lines, the start stamp, the two entries, the finishing stamp and the
  // closing tag.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
  EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
  EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
  EXPECT_EQ(lines[3],
            "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
            "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
  EXPECT_TRUE(IsStampLine(lines[4], "start")) << lines[4];
  // The prefix sets the level (WARNING 2, INFO 3) and is dropped from the text. std::setw(5) pads
  // 42 to "   42", and 1.0 / 3.0 prints with six significant digits as 0.333333.
  EXPECT_EQ(lines[5], Line(2, "value 3 is above 2.5"));
  EXPECT_EQ(lines[6], Line(3, "width   42 third 0.333333"));
  EXPECT_TRUE(IsStampLine(lines[7], "finished")) << lines[7];
  EXPECT_EQ(lines[8], "</Diag>");
  // Each ended entry puts a line break on the screen followed by the rank prefix of the next line,
  // so the screen text here ends with "(mpi-rank  0) ".
  EXPECT_EQ(screen_.str(),
            "value 3 is above 2.5\n(mpi-rank  0) width   42 third 0.333333\n(mpi-rank  0) ");
}

TEST_F(StreamFixture, EscapesTheFileAndLeavesTheScreenAlone) {
  Start(kLevelDebug);
  const std::string text = "INFO: a & b < c > d 'e' \"f\"\nnext-----x\r\ty ---";
  *diag_ << text << '<' << "[end-entry]";
  const std::string screen = screen_.str();
  // A line break where the line already breaks (the entry's start, after a blank) adds no ";",
  // whichever piece it stands in.
  *diag_ << "FATAL: error opening \n"
         << "output/eip_Layer_1.stat"
         << "[end-entry]";
  *diag_ << "FATAL: \nerror opening nowhere/t.txt\n"
         << "[end-entry]";
  *diag_ << "FATAL: read"
         << "\n\nagain"
         << "[end-entry]";
  const std::vector<std::string> lines = EntryLines(Finish());
  ASSERT_EQ(lines.size(), 4u);
  // Markup characters become entities and the line break becomes ";". The "\r\t" pair becomes ";
  // ", and each run of dashes is cut to two, so "-----" and "---" both leave "--".
  EXPECT_EQ(lines[0],
            Line(3, "a &amp; b &lt; c &gt; d &apos;e&apos; &quot;f&quot;;next--x; y --&lt;"));
  // The screen gets the text after the six characters of "INFO: " byte for byte, line break and
  // all, with no escaping.
  EXPECT_EQ(screen, text.substr(6) + "<\n(mpi-rank  0) ");
  EXPECT_EQ(lines[1], Line(0, "error opening output/eip_Layer_1.stat"));
  // Only the trailing break of this entry gives a ";", since the one right after the prefix starts
  // the entry.
  EXPECT_EQ(lines[2], Line(0, "error opening nowhere/t.txt;"));
  // Two breaks inside one piece give two ";", since neither follows a blank nor starts the entry.
  EXPECT_EQ(lines[3], Line(0, "read;;again"));
}

TEST_F(StreamFixture, LevelComesFromPrefixAtPositionZeroOnly) {
  Start(kLevelDebug);
  *diag_ << "INFO: first "
         << "WARNING: second"
         << "[end-entry]";
  *diag_ << "text with FATAL: inside"
         << "[end-entry]";
  *diag_ << 7 << " cells"
         << "[end-entry]";
  *diag_ << std::setw(3) << 1 << "[end-entry]";
  *diag_ << "[end-entry]";
  const std::vector<std::string> lines = EntryLines(Finish());
  // A prefix at the start of a later piece opens a new entry, so "first " and "second" become two
  // lines. Text without a prefix at its start, including one led by a number and an empty entry,
  // gets level 4.
  const std::vector<std::string> expected = {
      Line(3, "first "),  Line(2, "second"), Line(4, "text with FATAL: inside"),
      Line(4, "7 cells"), Line(4, "  1"),    Line(4, "")};
  EXPECT_EQ(lines, expected);
  // On the screen a prefix in a later piece does not break the line.
  EXPECT_EQ(screen_.str().substr(0, 27), "first second\n(mpi-rank  0) ");
}

TEST_F(StreamFixture, ThresholdKeepsTheFileAndNeverTheScreen) {
  // With the warning threshold only levels 0 to 2 enter the file; INFO, DEBUG and unprefixed
  // entries are left out of it.
  Start(kLevelWarning);
  *diag_ << "FATAL: f"
         << "[end-entry]";
  *diag_ << "ERROR: e"
         << "[end-entry]";
  *diag_ << "WARNING: w " << 1 << "[end-entry]";
  *diag_ << "INFO: i " << 2 << "[end-entry]";
  *diag_ << "DEBUG: d"
         << "[end-entry]";
  *diag_ << 5 << " numbers first"
         << "[end-entry]";
  *diag_ << "plain"
         << "[end-entry]";
  const std::vector<std::string> lines = EntryLines(Finish());
  const std::vector<std::string> expected = {Line(0, "f"), Line(1, "e"), Line(2, "w 1")};
  EXPECT_EQ(lines, expected);
  // Entries below the threshold still reach the screen, each ended by its line break.
  EXPECT_NE(screen_.str().find("i 2\n"), std::string::npos);
  EXPECT_NE(screen_.str().find("5 numbers first\n"), std::string::npos);
  EXPECT_NE(screen_.str().find("plain\n"), std::string::npos);
}

TEST_F(StreamFixture, SkipEntriesReachOnlyTheScreenAndCloseAnOpenLine) {
  Start(kLevelDebug);
  *diag_ << "SKIP: \nchoose one of the above options: "
         << "[end-entry]";
  *diag_ << "INFO: waiting for "
         << "sync.txt";
  *diag_ << "SKIP: menu in the middle"
         << "[end-entry]";
  *diag_ << "INFO: after"
         << "[end-entry]";
  const std::string file = Finish();
  // The SKIP entry closes the open INFO entry, whose two pieces still form one line, and leaves no
  // line of its own in the file.
  const std::vector<std::string> expected = {Line(3, "waiting for sync.txt"), Line(3, "after")};
  EXPECT_EQ(EntryLines(file), expected);
  // The break inside the SKIP text reaches the screen as written.
  EXPECT_NE(screen_.str().find("\nchoose one of the above options: \n"), std::string::npos);
  EXPECT_NE(screen_.str().find("menu in the middle"), std::string::npos);
}

TEST_F(StreamFixture, EndMarkerIsCutWhereItStands) {
  Start(kLevelDebug);
  *diag_ << "INFO: before[end-entry] after";
  *diag_ << "INFO: next[end-entry]";
  // The marker is removed from the text, and " after" stays in the same entry, which ends before
  // "next" starts its own.
  const std::vector<std::string> expected = {Line(3, "before after"), Line(3, "next")};
  EXPECT_EQ(EntryLines(Finish()), expected);
  EXPECT_EQ(screen_.str(), "before after\n(mpi-rank  0) next\n(mpi-rank  0) ");
}

TEST_F(StreamFixture, EntryLeftOpenIsClosedAtDestruction) {
  Start(kLevelDebug);
  *diag_ << "ERROR: never ended " << 9;
  const std::vector<std::string> lines = SplitLines(Finish());
  // Eight lines: the seven-line frame and the one entry the destructor closed, at level 1 for
  // ERROR.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[5], Line(1, "never ended 9"));
  EXPECT_EQ(lines[7], "</Diag>");
}

// The file declares UTF-8. Names and words echoed from Latin-1 control files or station tables
// must not make it unreadable: valid UTF-8 passes unchanged, any other byte is taken as Latin-1.
TEST_F(StreamFixture, BytesThatAreNoUtf8AreWrittenAsLatin1) {
  Start(kLevelDebug);
  const std::string text =
      "WARNING: station Z\xfcrich, Z\xc3\xbcrich, \xe2\x82\xac, \xf0\x9f\x8c\xa7, cut \xc3, "
      "overlong \xc0\xaf, surrogate \xed\xa0\x80, not a character \xef\xbf\xbf";
  *diag_ << text << '\xb0' << "[end-entry]";
  // The name is read before Finish resets the stream, so the schema check can still open the file
  // afterwards.
  const std::string path = diag_->file_name();
  const std::vector<std::string> lines = EntryLines(Finish());
  ASSERT_EQ(lines.size(), 1u);
  // Each byte that starts no valid sequence is written as the two-byte encoding of its Latin-1
  // value, and the bytes after it are judged on their own. The cut, overlong, surrogate and
  // non-character sequences all go this way, while the valid two-, three- and four-byte sequences
  // are unchanged.
  EXPECT_EQ(lines[0],
            Line(2,
                 "station Z\xc3\xbcrich, Z\xc3\xbcrich, \xe2\x82\xac, \xf0\x9f\x8c\xa7, cut "
                 "\xc3\x83, overlong \xc3\x80\xc2\xaf, surrogate \xc3\xad\xc2\xa0\xc2\x80, not a "
                 "character \xc3\xaf\xc2\xbf\xc2\xbf\xc2\xb0"));
  // The screen shows the bytes as they came.
  EXPECT_EQ(screen_.str(), text.substr(9) + "\xb0\n(mpi-rank  0) ");
  VELORN_REQUIRE_REFDATA(schema, "pi-diag-schema/pi_diag.xsd");
  // An empty message from the validator means the file matched the schema.
  EXPECT_EQ(ValidateDiagnostics(path, schema), "");
}

TEST_F(StreamFixture, EveryKindOfEntryValidatesAgainstTheSchema) {
  // The schema is required before Start, so no stream is opened when it is missing.
  VELORN_REQUIRE_REFDATA(schema, "pi-diag-schema/pi_diag.xsd");
  Start(kLevelDebug);
  *diag_ << "FATAL: <tag> & \"quoted\" 'single' \x01\x1f\r\n-- ---"
         << "[end-entry]";
  *diag_ << "INFO: open "
         << "WARNING: second"
         << "[end-entry]";
  *diag_ << "INFO: cut by a menu ";
  *diag_ << "SKIP: menu"
         << "[end-entry]";
  *diag_ << 1.5 << '&' << static_cast<const void*>(nullptr) << "[end-entry]";
  *diag_ << "DEBUG: left open";
  const std::string path = diag_->file_name();
  diag_.reset();
  EXPECT_EQ(ValidateDiagnostics(path, schema), "");
}

// Entries written by many threads of one row loop arrive whole, in the file and on the screen;
// a FATAL entry of one row arrives once, with its code.
TEST_F(StreamFixture, EntriesFromManyThreadsArriveWhole) {
  Start(kLevelDebug);
  // Eight threads make entries from different rows overlap in time.
  omp_set_num_threads(8);
  constexpr long kRows = 400;
  ForEachRow(1, kRows, [&](long r) {
    *diag_ << "WARNING: row " << r << " of " << kRows << ", " << std::setw(4) << r % 7 << " pieces"
           << '!' << "[end-entry]";
  });
  const int code = test::ThrownCode([&] {
    ForEachRow(1, kRows, [&](long r) {
      // Only row 123 throws; ThrownCode catches the error and returns its code, 41.
      if (r == 123) ThrowFatal(*diag_, 41, "FATAL: row ", r, " failed");
    });
  });
  EXPECT_EQ(code, 41);
  const std::vector<std::string> lines = EntryLines(Finish());
  std::vector<std::string> expected;
  for (long r = 1; r <= kRows; ++r) {
    char text[64];
    // The expected text is built independently: "%4ld" matches the std::setw(4) that pads the
    // remainder, so row 9 gives "row 9 of 400,    2 pieces!".
    std::snprintf(text, sizeof text, "row %ld of %ld, %4ld pieces!", r, kRows, r % 7);
    expected.push_back(Line(2, text));
  }
  // The 400 warnings come first in any order, then the single FATAL line. Sorting both lists
  // compares them without fixing an order.
  ASSERT_EQ(lines.size(), kRows + 1);
  std::vector<std::string> warnings(lines.begin(), lines.begin() + kRows);
  std::sort(warnings.begin(), warnings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(lines[kRows], Line(0, "row 123 failed"));
  std::size_t screen_lines = 0;
  for (const std::string& line : SplitLines(screen_.str())) {
    // Only the screen lines of warnings are counted, and each must carry its own end, so no other
    // thread's text split it.
    if (line.find(" of 400, ") == std::string::npos) continue;
    ++screen_lines;
    EXPECT_NE(line.find(" pieces!"), std::string::npos) << line;
  }
  EXPECT_EQ(screen_lines, kRows);
}

TEST(DiagnosticStreamFileName, RankIsInsertedBeforeTheExtension) {
  TempDir dir;
  ScopedCurrentDir here(dir.path());
  std::ostringstream screen;
  // The rank is inserted before the last extension, and the extension becomes .xml ("a.b.c" gives
  // "a.b_0.xml"). A name without an extension gets "_0.xml" appended, and an empty name gets the
  // default. A dot in a folder name such as "sub.d" is not taken as an extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Velorn_Diag_0.xml"}, {"run.xml", "run_0.xml"},   {"a.b.c", "a.b_0.xml"},
      {"diag", "diag_0.xml"},    {"./diag", "./diag_0.xml"}, {"sub.d/x", "sub.d/x_0.xml"}};
  // The folder must exist before "sub.d/x" can be opened inside it.
  fs::create_directory("sub.d");
  for (const auto& [requested, expected] : cases) {
    DiagnosticStream diag(requested, kLevelDebug, screen);
    EXPECT_EQ(diag.file_name(), expected) << requested;
    EXPECT_TRUE(fs::exists(expected)) << expected;
  }
  // Successful opens write nothing to the screen.
  EXPECT_EQ(screen.str(), "");
}

TEST(DiagnosticStreamFallback, UnopenableFileFallsBackToTheWorkingDirectory) {
  TempDir dir;
  ScopedCurrentDir here(dir.path());
  std::ostringstream screen;
  {
    DiagnosticStream diag("missing/run.xml", kLevelDebug, screen);
    // The open of missing/run_0.xml fails because its folder is absent, and the fallback name gets
    // no rank inserted.
    EXPECT_EQ(diag.file_name(), "Velorn_Diag.xml");
    diag << "INFO: kept"
         << "[end-entry]";
  }
  // The screen shows a warning naming the ranked file that failed and the fallback used, then the
  // kept entry.
  EXPECT_EQ(screen.str(),
            "(mpi-rank  0) \n ----- Warning -----\n error opening diagnostics output file "
            "missing/run_0.xml\n(mpi-rank  0) \nusing default name Velorn_Diag.xml in actual "
            "working directory\n -------------------\n\n\nkept\n(mpi-rank  0) ");
  const std::vector<std::string> expected = {Line(3, "kept")};
  // The stream's scope has ended, so the fallback file is complete when it is read here.
  EXPECT_EQ(EntryLines(ReadFile("Velorn_Diag.xml")), expected);
}

TEST(DiagnosticStreamFallback, FailingFallbackThrows320) {
  // Directories in place of the files make both opens fail, also for root; named pipes are not
  // opened (the open would wait for a reader for ever), and the screen says why.
  for (const bool pipes : {false, true}) {
    SCOPED_TRACE(pipes ? "pipes" : "directories");
    TempDir dir;
    ScopedCurrentDir here(dir.path());
    // All three names are blocked: the ranked requested file, the fallback, and the ranked default
    // name that an empty request gives.
    for (const char* name : {"Velorn_Diag.xml", "Velorn_Diag_0.xml", "run_0.xml"}) {
      if (pipes) {
        ASSERT_EQ(mkfifo(name, 0644), 0);
      } else {
        fs::create_directory(name);
      }
    }
    // Only a pipe adds a reason on the screen; a directory's failed open adds none here.
    const std::string reason = pipes ? ": it is not a regular file" : "";
    std::ostringstream screen;
    try {
      DiagnosticStream diag("run.xml", kLevelDebug, screen);
      FAIL() << "no error code";
    } catch (const ErrorCode& error) {
      // The failed fallback ends in an ErrorCode with code 320 instead of a stream without a file.
      EXPECT_EQ(error.code, 320);
    }
    EXPECT_NE(screen.str().find("error opening diagnostics output file run_0.xml" + reason + "\n"),
              std::string::npos)
        << screen.str();
    EXPECT_NE(screen.str().find("(mpi-rank  0) Error opening diagnostics output file "
                                "Velorn_Diag.xml" +
                                reason + "\n"),
              std::string::npos)
        << screen.str();
    // The stream without arguments gives up at once.
    try {
      DiagnosticStream diag;
      FAIL() << "no error code";
    } catch (const ErrorCode& error) {
      EXPECT_EQ(error.code, 320);
    }
  }
}

}  // namespace
}  // namespace velorn
