// Tracer definitions: names, keyword values, every message of a tracer line (code 56), and the
// reader of [substance_transport] with its count, duplicates and limits.
#include "setup/tracer_definitions.h"

#include <gtest/gtest.h>

#include "core/error_code.h"
#include "tests/support/test_helpers.h"

namespace velorn {
namespace {

// A complete valid tracer line; each test changes one piece of it with Replace, so its keywords
// and values must stay exactly as written for those substitutions to match.
const std::string kLine =
    "NO3 non_radioactive evaporating min_conc = 0.5 max_conc = 50 mg/l soilini = 1 gwini = 2 "
    "statcode = 5 gridcode = 1 path = out/ statext = .sta gridext = .grd";

// Only the first occurrence is replaced; if `from` is missing the test fails and the text comes
// back unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t pos = text.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

class TracerLineTest : public test::DiagTest {
 protected:
  // Parses `line` as tracer 1 of 3; returns the code and leaves the screen text in `shown`.
  int Parse(const std::string& line, TracerDefinition& definition) {
    // Clearing the screen first leaves only this parse's output in `shown`.
    screen_.str("");
    // ThrownCode gives the ErrorCode thrown by the parse, and 0 when the parse returns normally,
    // as the success checks expect.
    const int code =
        test::ThrownCode([&] { ParseTracerKeywords(diag_, line, 1, 3, definition); }, 0);
    shown = screen_.str();
    return code;
  }

  // The line fails with code 56 and exactly this message (as the screen shows it).
  void ExpectMessage(const std::string& line, const std::string& message) {
    TracerDefinition definition;
    EXPECT_EQ(Parse(line, definition), 56) << line;
    // The screen follows every message with a newline and the rank prefix of the next line, so the
    // expected text includes "(mpi-rank  0) " literally.
    EXPECT_EQ(shown, message + "\n(mpi-rank  0) ") << line;
  }

  std::string shown;
};

// TracerName takes the first word after leading whitespace, keeps at most three characters,
// lower-cases them and pads with '_': "Cl non_radioactive" gives "cl_", an empty text "___".
TEST(TracerName, FirstThreeCharactersLowerCasePadded) {
  EXPECT_EQ(TracerName("NO3 x"), "no3");
  EXPECT_EQ(TracerName("  no3x radioactive"), "no3");
  EXPECT_EQ(TracerName("Cl non_radioactive"), "cl_");
  EXPECT_EQ(TracerName("\tH"), "h__");
  EXPECT_EQ(TracerName(""), "___");
}

TEST_F(TracerLineTest, ReadsEveryKeywordInAnyOrder) {
  TracerDefinition d;
  ASSERT_EQ(Parse(kLine, d), 0) << shown;
  EXPECT_EQ(d.radioactive, 0);
  // A non-radioactive tracer keeps half_time at -9999 and a decay factor of 0.
  EXPECT_DOUBLE_EQ(d.half_time, -9999);
  EXPECT_EQ(d.evaporating, 1);
  EXPECT_DOUBLE_EQ(d.min_conc, 0.5);
  EXPECT_DOUBLE_EQ(d.max_conc, 50);
  EXPECT_DOUBLE_EQ(d.soilini, 1);
  EXPECT_DOUBLE_EQ(d.gwini, 2);
  EXPECT_EQ(d.statcode, 5);
  EXPECT_EQ(d.gridcode, 1);
  EXPECT_EQ(d.path, "out/");
  EXPECT_EQ(d.statext, ".sta");
  EXPECT_EQ(d.gridext, ".grd");
  EXPECT_DOUBLE_EQ(d.decay_factor, 0);

  TracerDefinition r;
  // The same keywords in another order read the same way, so the parser finds each value by its
  // keyword, not by position.
  ASSERT_EQ(Parse("H3 gridext = .g path = p/ statext = .s gridcode = 2 statcode = 6 gwini = 3 "
                  "soilini = 4 min_conc = 0 non_evaporating radioactive half_time = 12.3 d "
                  "max_conc = 5",
                  r),
            0)
      << shown;
  EXPECT_EQ(r.radioactive, 1);
  EXPECT_DOUBLE_EQ(r.half_time, 12.3);
  EXPECT_EQ(r.evaporating, 0);
  EXPECT_DOUBLE_EQ(r.max_conc, 5);  // ends the line: unit kg/kg
  EXPECT_EQ(r.gridcode, 2);

  // A half-life of 0 days is accepted; the unit may stand against the number.
  ASSERT_EQ(Parse(Replace(kLine, "non_radioactive", "radioactive half_time = 0d"), r), 0) << shown;
  EXPECT_DOUBLE_EQ(r.half_time, 0);
  // An unreadable max_conc is 0 (unit kg/kg), named in a WARNING; the other units are accepted.
  for (const auto& [written, word] :
       {std::pair{"high", "high"}, {"ten mg/l", "ten"}, {"mg/l", "mg/l"}}) {
    r.max_conc = 7;
    // With "mg/l" alone the unit word itself is taken as the value, so the warning names "mg/l".
    ASSERT_EQ(Parse(Replace(kLine, "50 mg/l", written), r), 0) << shown;
    EXPECT_DOUBLE_EQ(r.max_conc, 0) << written;
    EXPECT_NE(shown.find(std::string("max_conc of tracer 1 is no number (\"") + word +
                         "\"): it is read as 0"),
              std::string::npos)
        << shown;
  }
  // The unit is compared without regard to case: "Kg/Kg" passes like "kg/kg".
  for (const char* unit : {"g/l", "kg/kg", "Kg/Kg"}) {
    EXPECT_EQ(Parse(Replace(kLine, "mg/l", unit), r), 0) << unit;
  }
}

TEST_F(TracerLineTest, RadioactivityMessages) {
  const std::string need =
      "error reading parameters for tracer 1:\n need a key word \"radioactive\" or "
      "\"non_radioactive\"\n(may be, the number of tracers (3) is wrong?\n";
  // With the keyword removed, neither radioactivity word is left; the hint repeats the tracer
  // count 3 that Parse passes.
  ExpectMessage(Replace(kLine, "non_radioactive ", ""), need);
  ExpectMessage(Replace(kLine, "non_radioactive", "radioactive"),
                "error in tracer_info_table tracer 1: need a \"half_time = xxxx d\" sequence!");
  // half_time must be followed by "=", then a number, then the unit word "d"; each missing step
  // has its own message, and "days" does not count as "d".
  ExpectMessage(Replace(kLine, "non_radioactive", "radioactive") + " half_time 12 d",
                "error reading half_time for tracer 1: no \"half_time =\" found!");
  ExpectMessage(Replace(kLine, "non_radioactive", "radioactive") + " half_time = 12",
                "error reading half_time for tracer 1");
  ExpectMessage(Replace(kLine, "non_radioactive", "radioactive half_time = 12 days"),
                "error reading half_time for tracer 1: no \"d\" for measure found!");
  // A negative half-life is rejected, while 0 was accepted above.
  ExpectMessage(Replace(kLine, "non_radioactive", "radioactive half_time = -1 d"),
                "error in half_time for tracer 1: must be greater than 0!");
  ExpectMessage(Replace(kLine, "evaporating ", ""),
                "error reading parameters for tracer 1:\n need a key word \"evaporating\" or "
                "\"non_evaporating\"\n(may be, the number of tracers (3) is wrong?");
}

TEST_F(TracerLineTest, ConcentrationMessages) {
  for (const char* keyword : {"min_conc", "max_conc", "soilini", "gwini"}) {
    // Renaming the keyword to x leaves its value without a keyword.
    const std::string line = Replace(kLine, std::string(keyword) + " =", "x =");
    ExpectMessage(line, std::string("error reading parameters for tracer 1:\nneed a key word \"") +
                            keyword + " = xxxx\"");
  }
  // Without "=" after the keyword (the keyword moved to the end of the line).
  for (const char* keyword : {"min_conc", "max_conc", "soilini", "gwini"}) {
    // The keyword is present only at the end of the line, with no "=" after it.
    const std::string line = Replace(kLine, std::string(keyword) + " =", "x =") + " " + keyword;
    ExpectMessage(line, std::string("error reading ") + keyword + " for tracer 1: no \"" + keyword +
                            " =\" found!");
  }
  // An unreadable min_conc is an error, unlike max_conc, which is read as 0 with a warning.
  ExpectMessage(Replace(kLine, "min_conc = 0.5", "min_conc = low"),
                "error reading min_conc for tracer 1");
  ExpectMessage(Replace(kLine, "soilini = 1", "soilini = a"),
                "error reading soilini for tracer 1!");
  ExpectMessage(Replace(kLine, "gwini = 2", "gwini = b"), "error reading gwini for tracer 1!");
  // The word behind the number is its unit, so a following keyword is a wrong measure.
  ExpectMessage(Replace(kLine, "50 mg/l", "5"),
                "error reading max_conc for tracer 1:\nwrong measure (only mg/l, g/l or kg/kg "
                "resp. no measure are allowed!)\nread here: soilini");
}

TEST_F(TracerLineTest, CodeAndTextMessages) {
  for (const char* keyword : {"statcode", "gridcode", "path", "statext", "gridext"}) {
    // Without the space before "=", as in "statcode=", the keyword is not recognised.
    ExpectMessage(Replace(kLine, std::string(keyword) + " =", std::string(keyword) + "="),
                  std::string("error reading ") + keyword + " for tracer 1:\nneed a key word \"" +
                      keyword + " = xxxx\"");
  }
  ExpectMessage(Replace(kLine, "statcode = 5", "statcode = five"),
                "error reading statcode for tracer 1!");
  ExpectMessage(Replace(kLine, "gridcode = 1", "gridcode = x"),
                "error reading gridcode for tracer 1!");
  // statext is moved to the end of the line with no value after its "=".
  ExpectMessage(Replace(kLine, "statext = .sta gridext = .grd", "gridext = .grd statext ="),
                "error reading statext for tracer 1!");
  TracerDefinition d;
  // A path may have at most 299 characters: 300 fails with 56, 299 passes.
  EXPECT_EQ(Parse(Replace(kLine, "path = out/", "path = " + std::string(300, 'p')), d), 56);
  EXPECT_NE(shown.find("error reading path for tracer 1: longer than 299 characters"),
            std::string::npos);
  EXPECT_EQ(Parse(Replace(kLine, "path = out/", "path = " + std::string(299, 'p')), d), 0);
}

// Construct writes a [model_time] section before the tracer section and a [next] header after it,
// so the reader must find its section past another one and stop at the next header.
class TracerSectionTest : public test::DiagTest {
 protected:
  // Writes a compiled file holding `section` and constructs the reader on it.
  std::unique_ptr<tracer_ini_class> Construct(const std::string& section) {
    test::WriteFile(file_, "[model_time]\n1\n" + section + "\n[next]\n");
    screen_.str("");
    // error, count and table are out-parameters that the constructor writes.
    auto reader = std::make_unique<tracer_ini_class>(error, &diag_, file_, 0, count, table, false,
                                                     false, false, "", "", nullptr, 0, nullptr);
    return reader;
  }

  // The names of the generated lines must differ in their first three characters, otherwise the
  // reader stops with code 59.
  std::string Lines(int n) const {
    std::string lines;
    for (int i = 0; i < n; ++i) lines += test::Numbered("T", i) + Replace(kLine, "NO3", "") + "\n";
    return lines;
  }

  std::string file_ = dir_ / "run.ctl.$$$";
  int32_t error = -1;
  int32_t count = -1;
  // table starts at a non-null value, so the nullptr checks show that the constructor wrote it.
  TracerDefinition* table = reinterpret_cast<TracerDefinition*>(1);
};

TEST_F(TracerSectionTest, ReadsTheTableAndHandsItOut) {
  auto reader = Construct("[substance_transport]\n2 tracers\n" + kLine + "\nCl" +
                          Replace(kLine, "NO3", "") + "\n");
  ASSERT_EQ(error, 0) << screen_.str();
  ASSERT_EQ(count, 2);
  // The table handed out points into reader->tracers and is read from index 1; it remains valid
  // only until ReleaseMemory empties that vector.
  ASSERT_EQ(table, reader->tracers.data());
  EXPECT_EQ(table[1].name, "no3");
  EXPECT_EQ(table[2].name, "cl_");
  EXPECT_EQ(table[2].gridext, ".grd");
  EXPECT_EQ(reader->module_name, "tracer_ini");
  EXPECT_TRUE(ScreenHas("reading parameters for tracer 2 ...\n")) << screen_.str();
  EXPECT_TRUE(ScreenHas("done.\n"));
  // The control file is closed once the constructor has finished reading.
  EXPECT_EQ(reader->control_file, nullptr);
  reader->ReleaseMemory();
  EXPECT_TRUE(reader->tracers.empty());
  EXPECT_TRUE(ScreenHas("deleting module tracer_ini"));

  // An extension that names another form than the written one (binary floats here) takes the
  // written one's; a warm start reads the state under the one given too.
  reader = Construct("[substance_transport]\n1\n" +
                     Replace(kLine, "gridext = .grd", "gridext = asc") + "\n");
  ASSERT_EQ(error, 0) << screen_.str();
  EXPECT_EQ(table[1].gridext, "flt");
  EXPECT_EQ(table[1].older_gridext, "asc");
  EXPECT_TRUE(ScreenHas("the grids of tracer no3 are named \".flt\", not \".asc\""))
      << screen_.str();

  // A count of zero or below means no tracers: no error, count 0 and a null table.
  for (const char* zero : {"0", "-3"}) {
    reader = Construct(std::string("[substance_transport]\n") + zero + "\n");
    EXPECT_EQ(error, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table, nullptr);
  }
}

TEST_F(TracerSectionTest, CountIsDecimalAndAtMostNine) {
  // "08" is read as 8, so the count is decimal; "010" reads as 10, above the limit of 9, and gives
  // code 58 with count 0 and a null table.
  auto reader = Construct("[substance_transport]\n08\n" + Lines(8));
  EXPECT_EQ(error, 0) << screen_.str();
  EXPECT_EQ(count, 8);
  reader = Construct("[substance_transport]\n010\n" + Lines(10));
  EXPECT_EQ(error, 58);
  EXPECT_TRUE(
      ScreenHas("not more than 9 tracer species are allowed at one time (they need a very "
                "lot of memory!)\n"));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(table, nullptr);
  reader = Construct("[substance_transport]\n9\n" + Lines(9));
  EXPECT_EQ(error, 0) << screen_.str();
  EXPECT_EQ(count, 9);
}

TEST_F(TracerSectionTest, DuplicatesShortListsAndMissingPartsSetTheErrorCode) {
  // "no3x" and "NO3" share "no3" in their lower-cased first three characters, so the second tracer
  // is a duplicate (code 59).
  auto reader =
      Construct("[substance_transport]\n2\n" + kLine + "\n" + Replace(kLine, "NO3", "no3x") + "\n");
  EXPECT_EQ(error, 59);
  EXPECT_TRUE(
      ScreenHas("\n----------- ERROR in substance_transport ---------\n\nsubstance #2 "
                "and substance #1 have the same\nfirst 3 chars (lowercase) in its name "
                "(no3 <-> no3)\n\n--------------------------------------------------\n"))
      << screen_.str();

  // Two announced, one given: the next section header is taken for tracer 2.
  reader = Construct("[substance_transport]\n2\n" + kLine + "\n");
  EXPECT_EQ(error, 56);
  EXPECT_TRUE(
      ScreenHas("error reading parameters for tracer 2:\n need a key word "
                "\"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers "
                "(2) is wrong?\n"));
  EXPECT_EQ(count, 0);

  // A missing [substance_transport] section gives 17, as does a count that is not a number.
  reader = Construct("[substance]\n1\n");
  EXPECT_EQ(error, 17);
  EXPECT_TRUE(ScreenHas("error in control file, [substance_transport]; (EOF)not found!"));
  reader = Construct("[substance_transport]\nnone\n");
  EXPECT_EQ(error, 17);
  EXPECT_TRUE(
      ScreenHas("error in control file,  number of tracers in [substance_transport]; "
                "tracer_ininot found!"));

  // A compiled file that does not exist gives 28; a name of 2401 characters gives 1.
  reader = std::make_unique<tracer_ini_class>(error, &diag_, dir_ / "absent.$$$", 0, count, table,
                                              false, false, false, "", "", nullptr, 0, nullptr);
  EXPECT_EQ(error, 28);
  EXPECT_TRUE(ScreenHas("error opening " + (dir_ / "absent.$$$")));
  reader =
      std::make_unique<tracer_ini_class>(error, &diag_, std::string(2401, 'c'), 0, count, table,
                                         false, false, false, "", "", nullptr, 0, nullptr);
  EXPECT_EQ(error, 1);
}

}  // namespace
}  // namespace velorn
