// The closing water balance of the example year (scripts/water-balance on the reviewed outputs
// in tests/runs/expected/front-range/year/, which the whole-model test holds equal to a run on
// 1 and 3 processes): precipitation − evapotranspiration − runoff − the change of the snow,
// interception and soil stores leaves less than 0.1 % of the precipitation in every subbasin
// and the basin. The rest is the water in the linear storages of direct runoff and interflow,
// which the tables do not show (about 0.5 mm of 1011 mm). In the river network the basin's
// runoff reaches the outlet but for the change of channel storage and the rounding of the
// discharge table (less than 0.1 mm). The script on every shipped variant (a few weeks of each)
// names every term of the model's account that no table shows, and every term it writes for
// programs (water_balance_terms.txt) is the account's or named as what no table shows.
// The model's own account (water_balance.txt, the same file on 1 and 3 processes) closes every
// subbasin and the basin to round-off, per year and for the run, the lake variant's synthetic snow
// survey included (data assimilation's input to the stores).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/grid_files.h"
#include "tests/support/run_outputs.h"
#include "tests/support/test_files.h"
#include "tests/support/velorn_runner.h"
#include "tests/support/water_balance_table.h"

namespace velorn::test {
namespace {

namespace fs = std::filesystem;

// A control file that tells scripts/water-balance where the tables are: the example's, whose
// sections name the tables, with "output/" of its folder, the example's zone grid beside it and
// the year 2019 (or its first `days` days) as the period.
std::string TablesControlFile(const TempDir& dir, int days = 365, const std::string& more = "") {
  fs::copy_file(ExampleDir() / "zones.asc", dir / "zones.asc");
  fs::create_directories(dir.path() / "output");
  const std::string control = dir / "tables.ctl";
  std::string text = ReadFile(ExampleDir() / "front-range.ctl");
  const std::size_t at = text.find("[model_time]\n");
  const std::string end = days == 365 ? "31\n12" : std::to_string(days) + "\n1";
  text.replace(at, text.find("\n\n", at) - at, "[model_time]\n0\n1\n1\n2019\n0\n" + end + "\n2019");
  WriteFile(control, text + more);
  return control;
}

// The rows of the script's table (label, then P, Irr, ETR, Q, dSnow, dInterc, dSoil, dPond,
// residual).
std::vector<std::vector<double>> ScriptRows(const std::string& printed) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : SplitLines(printed)) {
    std::istringstream fields(line);
    std::string label;
    std::vector<double> values(9);
    if (fields >> label && std::all_of(values.begin(), values.end(),
                                       [&](double& value) { return !!(fields >> value); }))
      rows.push_back(values);
  }
  return rows;
}

// The script's output; `environment` (NAME=value) is set for it, `status` is its exit status.
std::string RunScript(const std::string& control, const std::vector<std::string>& environment = {},
                      int status = 0) {
  const fs::path source = ExampleDir().parent_path().parent_path();
  std::vector<std::string> command = {"env"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back((source / "scripts/water-balance").string());
  command.push_back(control);
  // From another folder: the script finds the tables through the control file alone.
  const RunResult result = RunCommand("/", command);
  EXPECT_EQ(result.exit_status, status) << result.Describe();
  return result.out + result.err;
}

// The script's terms (water_balance_terms.txt of `out`) against the model's account of the run
// (water_balance.txt): per subbasin, the flux tables of the same account columns with what the
// script names as unshown for them, and each account term it names, equal the account's; what
// differs, in one line each (empty: every term holds).
std::string TermsAgainstAccount(const fs::path& out) {
  std::map<std::string, std::vector<double>> booked;  // per "<subbasin> <column>"
  std::vector<std::string> columns, labels;
  for (const std::string& line : SplitLines(ReadFile(out / "water_balance.txt"))) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; in >> word;) w.push_back(word);
    if (!w.empty() && w[0] == "period") columns = w;
    if (w.size() == columns.size() && !w.empty() && w[0] == "run")
      for (std::size_t k = 2; k < w.size(); ++k)
        booked[w[1] + " " + columns[k]].push_back(std::stod(w[k]));
  }
  std::map<std::string, std::vector<double>> held, slack;  // per account columns
  for (const std::string& line : SplitLines(ReadFile(out / "water_balance_terms.txt"))) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; std::getline(in, word, '\t');) w.push_back(word);
    if (w.size() < 5 || line.starts_with("#")) continue;
    if (w[0] == "term") labels.assign(w.begin() + 4, w.end());
    if (w[2] != "run" && w[2] != "unshown" && w[2] != "account") continue;
    auto& sums = held[w[1]];
    sums.resize(labels.size(), 0.0);
    slack[w[1]].resize(labels.size(), 0.0);
    for (std::size_t s = 0; s < labels.size() && s + 4 < w.size(); ++s) {
      sums[s] += std::stod(w[s + 4]);
      // The tables' rounding: a few digits of a few dozen rows.
      slack[w[1]][s] += w[2] == "run" ? 0.01 + 1e-4 * std::abs(std::stod(w[s + 4])) : 1e-6;
    }
  }
  std::string differs;
  for (const auto& [columns_held, sums] : held)
    for (std::size_t s = 0; s < labels.size(); ++s) {
      double account = 0;
      std::istringstream names(columns_held);
      for (std::string name; std::getline(names, name, '+');) {
        const auto it = booked.find(labels[s] + " " + name);
        if (it != booked.end()) account += it->second.front();
      }
      if (!(std::abs(sums[s] - account) <= slack.at(columns_held)[s]))
        differs += columns_held + " " + labels[s] + ": the script " + std::to_string(sums[s]) +
                   ", the account " + std::to_string(account) + "\n";
    }
  return differs;
}

TEST(WaterBalance, ExampleYearClosesInEverySubbasinAndTheNetwork) {
  const fs::path source = ExampleDir().parent_path().parent_path();
  TempDir dir;
  const std::string control = TablesControlFile(dir);
  for (const auto& entry : fs::directory_iterator(source / "tests/runs/expected/front-range/year"))
    if (entry.path().extension() == ".stat")
      fs::copy_file(entry.path(), dir.path() / "output" / entry.path().filename());
  const std::string printed = RunScript(control);
  EXPECT_EQ(printed, ReadFile(dir / "output/water_balance_from_tables.txt"));
  const auto rows = ScriptRows(printed);
  EXPECT_EQ(rows.size(), 6u);  // five subbasins and the basin
  for (const std::vector<double>& v : rows) {
    EXPECT_GT(v[0], 1000);
    EXPECT_LT(std::abs(v[8]), 1e-3 * v[0]);
    // The residual is what the columns leave, to the table's rounding.
    EXPECT_NEAR(v[0] + v[1] - v[2] - v[3] - v[4] - v[5] - v[6] - v[7], v[8], 5e-3);
  }
  const std::size_t at = printed.find("runoff - outlet - withdrawals ");
  ASSERT_NE(at, std::string::npos) << "no discharge.stat among the year's outputs";
  EXPECT_LT(std::abs(std::stod(printed.substr(at + 30))), 0.1) << printed;
}

// A run that did not write a store's table still gets its balance: the term counts as 0, the
// script names it, and every residual then holds that store's change (taken from the complete
// tables).
TEST(WaterBalance, ATableTheRunDidNotWriteIsLeftOutAndNamed) {
  const fs::path source = ExampleDir().parent_path().parent_path();
  const fs::path year = source / "tests/runs/expected/front-range/year";
  // Per left-out table: the column of its store among the script's values.
  for (const auto& [table, column] :
       {std::pair<std::string, std::size_t>{"sb2", 6}, {"interception_storage", 5}}) {
    SCOPED_TRACE(table);
    std::vector<std::vector<double>> rows[2];
    std::string printed;
    for (const bool complete : {true, false}) {
      TempDir dir;
      const std::string control = TablesControlFile(dir);
      for (const auto& entry : fs::directory_iterator(year)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".stat") continue;
        if (!complete && name.rfind(table, 0) == 0) continue;
        fs::copy_file(entry.path(), dir.path() / "output" / name);
      }
      printed = RunScript(control);
      rows[complete ? 0 : 1] = ScriptRows(printed);
    }
    EXPECT_NE(printed.find("left out (the run did not write their tables): "), std::string::npos);
    EXPECT_NE(printed.find(table + ".stat"), std::string::npos) << printed;
    ASSERT_EQ(rows[0].size(), 6u);
    ASSERT_EQ(rows[1].size(), 6u);
    for (std::size_t r = 0; r < 6; ++r) {
      EXPECT_EQ(rows[1][r][column], 0.0);
      EXPECT_NEAR(rows[1][r][8], rows[0][r][8] + rows[0][r][column], 2e-3);
    }
  }
}

// The output folder holds what earlier runs left. Only the rows of the run's period (ten days of
// [model_time]) count; a table that does not reach from the period's first step to its last,
// whose last row is cut (a killed run) or that is older than the run's compiled control file
// (another run wrote it) is left out and named. The settings come from the control file, its
// "$set" symbols expanded, when it is newer than its compiled copy; a table is found under any
// name the control file gives it, and another whose header begins as its own is not it; a reservoir
// is named by the balance file of its SP item, whatever that file is called. Each row against the
// year's tables cut to the ten days: the same numbers under any locale, unless a table is left out.
// What the script cannot show it says: a window without precipitation, a single step, a run that
// wrote none of the tables (a start the model refused), precipitation the cells received that no
// table holds (the account's beyond the tables), water the routing's account books from outside the
// basin.
TEST(WaterBalance, OnlyTheRowsAndTablesOfTheRunCount) {
  const fs::path year =
      ExampleDir().parent_path().parent_path() / "tests/runs/expected/front-range/year";
  const auto first_rows = [](const std::string& text, int rows) {
    std::string kept;
    int data = 0;
    for (const std::string& line : SplitLines(text))
      if ((std::isdigit(static_cast<unsigned char>(line[0])) == 0 || ++data <= rows))
        kept += line + "\n";
    return kept;
  };
  std::vector<std::vector<double>> reference;
  // The outlet's discharge over the run that the script prints (mm).
  const auto outlet = [](const std::string& printed) {
    const std::size_t at = printed.find("outlet discharge ");
    return at == std::string::npos ? std::nan("") : std::stod(printed.substr(at + 17));
  };
  double reference_outlet = 0;
  {
    TempDir dir;
    const std::string control = TablesControlFile(dir, 10);
    for (const auto& entry : fs::directory_iterator(year))
      if (entry.path().extension() == ".stat")
        WriteFile(dir / ("output/" + entry.path().filename().string()),
                  first_rows(ReadFile(entry.path().string()), 10));
    const std::string printed = RunScript(control);
    reference = ScriptRows(printed);
    reference_outlet = outlet(printed);
    ASSERT_EQ(reference.size(), 6u);
  }
  // A comma-decimal locale of the system's sources (the build tree's): awk reads "3.117" as 3
  // under it.
  const std::vector<std::string> comma = {"LOCPATH=" + CommaLocales(), "LC_ALL=de_DE.UTF-8"};
  ASSERT_EQ(
      RunCommand("/", {"env", comma[0], comma[1], "awk", "BEGIN { print \"3.117\" + 0 }"}).out,
      "3\n");
  const auto older = [](const fs::path& file, int hours) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(hours));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& output)> prepare;
    const char* named;                        // what the script says
    bool same;                                // the rows of the tables cut to the ten days
    const char* compiled_output = "output/";  // the output folder of the compiled copy
    bool control_edited = false;              // the control file newer than its compiled copy
    const char* soil_table = "sb2.stat";      // the name the control file gives sb2.stat
    std::vector<std::string> environment = {};
    int days = 10, status = 0;
    int routing_minutes = 1440;  // the routing's interval
    int end_year = 2019;         // the year of [model_time]'s end
    const char* more = "";       // sections added to the control file
  };
  const auto none = [](const fs::path&) {};
  const Case cases[] = {
      {"rows after the period", none, "1.1.2019 0 h to 10.1.2019 0 h", true},
      {"table of an earlier run", [&](const fs::path& out) { older(out / "sb2.stat", 2); },
       "left out (older than the run: an earlier run wrote them): dSoil (sb2.stat)", false},
      {"last row cut",
       [](const fs::path& out) {
         const std::string text = ReadFile((out / "qg.stat").string());
         WriteFile((out / "qg.stat").string(), text.substr(0, text.size() - 12));
       },
       "left out (the last row is cut): Q (qg.stat)", false},
      {"table short of the period",
       [&](const fs::path& out) {
         WriteFile((out / "sb2.stat").string(),
                   first_rows(ReadFile((out / "sb2.stat").string()), 5));
       },
       "dSoil (sb2.stat): its rows of the run's period 1.1.2019 0 h to 10.1.2019 0 h run from "
       "1.1.2019 0 h to 5.1.2019 0 h",
       false},
      {"symbols of a control file edited after the run", none, "1.1.2019 0 h to 10.1.2019 0 h",
       true, "elsewhere/", true},
      {"reservoir in the routing line's own form", none, "reservoirs and lakes (pond_5.txt)", true},
      // Dynamic glaciers write the pack of the glacier-free parts by their share beside the snow
      // table, under a header that begins as the snow table's: newer, it is not the snow table.
      {"snow table of dynamic glaciers without their parts",
       [](const fs::path& out) {
         std::string text = ReadFile(out / "snowstorage.stat"), other;
         text.replace(text.find("snow_storage_in_mm___"), 21,
                      "snow_storage_in_mm_WITHOUT_GLACIERS_");
         int day = 0;  // a pack that grows by 1 mm a day
         for (const std::string& line : SplitLines(text)) {
           if (!line.starts_with("2019")) {
             other += line + "\n";
             continue;
           }
           other += line.substr(0, line.find('\t', line.find('\t', 8) + 1));
           for (int s = 0, mm = ++day; s < 6; ++s) other += "\t" + std::to_string(mm);
           other += "\n";
         }
         WriteFile(out / "snowfall.stat", other);
         fs::last_write_time(out / "snowfall.stat",
                             fs::file_time_type::clock::now() + std::chrono::hours(1));
       },
       "1.1.2019 0 h to 10.1.2019 0 h", true},
      {.name = "table under a name of the user's",
       .prepare = [](const fs::path& out) { fs::rename(out / "sb2.stat", out / "soil.tab"); },
       .named = "1.1.2019 0 h to 10.1.2019 0 h",
       .same = true,
       .soil_table = "soil.tab"},
      // The regional superposition names its table in an entity's keys, where a ';' ends it.
      {.name = "table named by a key of the regional superposition",
       .prepare =
           [](const fs::path& out) { fs::rename(out / "precipitation.stat", out / "rain.tab"); },
       .named = "1.1.2019 0 h to 10.1.2019 0 h",
       .same = true,
       .more = "[RegionalSuperposition]\n1\n1440\nNumberOfEntities = 1;\nprecipitation {\n"
               "  entityinputgrid = precipitation_raw; regions = 1; weights = 1.0;\n"
               "  outputgrid = precipitation_superposed.dbl; writecode = 0; "
               "outputtable = rain.tab;statcode = 2001;\n}\n"},
      {.name = "routing at twice the data's step",
       .prepare = none,
       .named = "1.1.2019 0 h to 10.1.2019 0 h",
       .same = true,
       .routing_minutes = 2880},
      {.name = "comma-decimal locale",
       .prepare = none,
       .named = "1.1.2019 0 h to 10.1.2019 0 h",
       .same = true,
       .environment = comma},
      {"window without precipitation",
       [&](const fs::path& out) {
         std::string zero;
         for (const std::string& line : SplitLines(ReadFile(out / "precipitation.stat")))
           zero += std::isdigit(static_cast<unsigned char>(line[0])) == 0
                       ? line + "\n"
                       : line.substr(0, line.find('\t', line.find('\t', 8) + 1)) +
                             "\t0\t0\t0\t0\t0\t0\n";
         WriteFile(out / "precipitation.stat", zero);
       },
       "(no precipitation or irrigation in the tables' window", false},
      {.name = "a single step",
       .prepare = none,
       .named = "the tables hold one step",
       .same = false,
       .days = 1},
      {.name = "a start the model refused",
       .prepare =
           [&](const fs::path& out) {
             for (const auto& entry : fs::directory_iterator(out)) older(entry.path(), 2);
           },
       .named = "older than the run's compiled control file",
       .same = false,
       .status = 1},
      {.name = "the year's account",
       .prepare =
           [&](const fs::path& out) {
             fs::copy_file(year / "water_balance.txt", out / "water_balance.txt");
           },
       .named = "from the model account",
       .same = false,
       .days = 365},
      {.name = "precipitation that no table shows",
       .prepare =
           [&](const fs::path& out) {
             std::string account;
             for (std::string line : SplitLines(ReadFile(year / "water_balance.txt"))) {
               const std::size_t at = line.find('\t', 4) + 1;  // the precipitation
               if (line.starts_with("run\t"))
                 line.replace(at, line.find('\t', at) - at,
                              std::to_string(std::stod(line.substr(at)) + 1.051));
               account += line + "\n";
             }
             WriteFile(out / "water_balance.txt", account);
           },
       .named = "the account's precipitation 1012.411 mm",
       .same = false,
       .days = 365},
      // The coupled program's "Finish" (or Ctrl-C choice 1) ends the run with a step before the
      // end of [model_time]: the tables and the account end there.
      {.name = "a run finished early",
       .prepare =
           [&](const fs::path& out) {
             fs::copy_file(year / "water_balance.txt", out / "water_balance.txt");
           },
       .named = "the run ended with its step of 31.12.2019 0 h, before the end of its period "
                "31.12.2020 0 h: finished early",
       .same = false,
       .days = 365,
       .end_year = 2020},
      {"water the routing's account books from outside the basin",
       [](const fs::path& out) {
         WriteFile(
             out / "routing_solute.txt",
             "#\ntracer\t1\t2\t3\t4\t5\tbasin\nwater_observed\t0\t0\t0\t0\t-90\t-42.35\n"
             "water_channels_start\t0\t0\t0\t0\t0\t0\nwater_channels_end\t0\t0\t0\t0\t0\t0.5\n");
       },
       "water_observed -42.350 mm (observed discharges in the place of simulated ones", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string settings = TablesControlFile(dir, c.days);
    std::string text = ReadFile(settings);
    text.replace(text.find("sb2.stat 2001"), 8, c.soil_table);
    text.replace(text.find("1440       # time step (minutes): daily"), 4,
                 std::to_string(c.routing_minutes));
    const std::size_t end_at = text.find("\n2019", text.find("[model_time]") + 20);
    text.replace(end_at + 1, 4, std::to_string(c.end_year));
    // A reservoir in the routing line's own form: its balance file's name ends at the comma.
    const std::string reservoir =
        "[routing_model]\nSP 5 (file = pond_5.txt, V0 = 0, C0 = 0)\n" + std::string(c.more);
    // The control file names the output folder through symbols; its compiled copy, written at
    // the run's start, an hour ago.
    std::string control = text;
    control.replace(control.find("output/"), 7, "$folder");
    WriteFile(settings,
              "$set $out = output/\n$set $folder = $out  # the tables\n" + control + reservoir);
    std::string compiled = text + reservoir;
    compiled.replace(compiled.find("output/"), 7, c.compiled_output);
    WriteFile(settings + ".$$$", compiled);
    older(settings + ".$$$", 1);
    if (!c.control_edited) older(settings, 3);
    for (const auto& entry : fs::directory_iterator(year))
      if (entry.path().extension() == ".stat")
        fs::copy_file(entry.path(), dir.path() / "output" / entry.path().filename());
    c.prepare(dir.path() / "output");
    const std::string printed = RunScript(settings, c.environment, c.status);
    // The routing scales its rates to its own interval: each row of the discharge table carries
    // its rate over that interval out of the basin.
    if (c.routing_minutes != 1440) {
      EXPECT_NEAR(outlet(printed), reference_outlet * c.routing_minutes / 1440, 1e-3) << printed;
    }
    EXPECT_NE(printed.find(c.named), std::string::npos) << printed;
    EXPECT_EQ(printed.find("first day, which"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("nan"), std::string::npos) << printed;
    if (c.same) {
      EXPECT_EQ(ScriptRows(printed), reference) << printed;
    } else {
      EXPECT_NE(ScriptRows(printed), reference) << printed;
    }
    // The script's terms hold the account's; without the precipitation it names as unshown,
    // they do not.
    if (!fs::exists(dir / "output/water_balance.txt")) continue;
    EXPECT_EQ(TermsAgainstAccount(dir / "output"), "");
    std::string terms = ReadFile(dir / "output/water_balance_terms.txt");
    if (const std::size_t at = terms.find("\tunshown\t"); at != std::string::npos) {
      const std::size_t begin = terms.rfind('\n', at) + 1;
      terms.erase(begin, terms.find('\n', at) + 1 - begin);
      WriteFile(dir / "output/water_balance_terms.txt", terms);
      EXPECT_NE(TermsAgainstAccount(dir / "output"), "");
    }
  }
}

// scripts/water-balance on every shipped variant, as shipped but for its end (three weeks at
// most), run on one process: it reads each table's unit (the irrigation variant's discharge in mm,
// its ditch in m³/s), finds the tables through the control file, and names every term of the
// model's account that no table shows; what it cannot name closes. The river network closes to
// 1 % of the runoff unless the script names reservoirs or lakes it does not count; the basin to
// 2 % of the input (the first day, which the tables cannot balance) unless it names tables the
// run did not write.
class ShippedVariant : public ::testing::TestWithParam<const char*> {};
TEST_P(ShippedVariant, WaterBalanceScriptAccountsForEveryTerm) {
  TempDir dir;
  fs::copy(ExampleDir(), dir.path(), fs::copy_options::recursive);
  WriteFile(dir / "MpiSpeedFactor.dat", "1.0\n");
  const std::string control = dir / GetParam();
  // The end: at most twenty days after the start, in the start's month.
  std::vector<std::string> lines = SplitLines(ReadFile(control));
  const auto at = std::find(lines.begin(), lines.end(), "[model_time]");
  ASSERT_NE(at, lines.end());
  std::vector<std::string*> values;
  for (auto line = at + 1; line != lines.end() && values.size() < 8; ++line)
    if (!line->empty() && (*line)[0] != '#') values.push_back(&*line);
  ASSERT_EQ(values.size(), 8u);
  const int first_day = std::stoi(*values[1]), month = std::stoi(*values[2]);
  if (std::stoi(*values[6]) > month || std::stoi(*values[5]) > first_day + 20) {
    *values[5] = std::to_string(first_day + 20);
    *values[6] = std::to_string(month);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFile(control, text);
  RunOptions run;
  run.directory = dir.path().string();
  run.environment = {"OMP_NUM_THREADS=2"};
  const RunResult model = RunVelorn(run, {GetParam()});
  ASSERT_EQ(model.exit_status, 0) << model.Describe();

  const std::string printed = RunScript(control);
  SCOPED_TRACE(printed);
  // Every term of the account beyond the tables' (precipitation with irrigation, the
  // evaporation terms, runoff, canopy, snow and soil) that is not 0 is named.
  if (fs::exists(dir / "output/water_balance.txt")) {
    const std::string account = ReadFile(dir / "output/water_balance.txt");
    std::vector<std::string> names;
    for (const std::string& line : SplitLines(account)) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string word; in >> word;) words.push_back(word);
      if (!words.empty() && words[0] == "period") names = words;
      if (words.size() != names.size() || words[0] != "run" || words[1] != "basin") continue;
      for (std::size_t k = 2; k + 1 < words.size(); ++k) {
        static const std::string shown =
            " precipitation E_interception E_snow E_soil transpiration runoff dS_canopy dS_snow "
            "dS_soil ";
        if (std::stod(words[k]) != 0 && shown.find(" " + names[k] + " ") == std::string::npos) {
          EXPECT_NE(printed.find(" " + names[k] + " "), std::string::npos) << names[k];
        }
      }
    }
  }
  // Every term the script prints for programs is the account's, or named as what no table shows.
  if (fs::exists(dir / "output/water_balance.txt")) {
    EXPECT_EQ(TermsAgainstAccount(dir / "output"), "");
  }
  const auto number_after = [&](const std::string& key) {
    const std::size_t at = printed.find(key);
    return at == std::string::npos ? NAN : std::stod(printed.substr(at + key.size()));
  };
  // Over the account's period, with the terms no table shows, the tables close to their
  // rounding; without an account, the days after the first to 2 %.
  const double with_them = number_after("basin residual with them: ");
  const double residual = std::isnan(with_them) ? number_after("basin residual: ") : with_them;
  ASSERT_FALSE(std::isnan(residual));
  if (printed.find("\nleft out") == std::string::npos) {
    EXPECT_LT(std::abs(residual), std::isnan(with_them) ? 2.0 : 0.02);
  }
  // The leaves' store is the sum of the layers' tables, once, and the canopy's snow load.
  std::vector<double> leaves(5, 0.0);
  for (const char* table : {"interception_storage.stat", "canopy_load.stat"}) {
    if (!fs::exists(dir.path() / "output" / table)) continue;
    const auto rows = ZoneTableRows((dir.path() / "output" / table).string());
    for (std::size_t s = 0; s < 5; ++s) leaves[s] += rows.back()[s] - rows.at(1)[s];
  }
  const auto script_rows = ScriptRows(printed);
  ASSERT_EQ(script_rows.size(), 6u);
  for (std::size_t s = 0; s < 5; ++s) EXPECT_NEAR(script_rows[s][5], leaves[s], 2e-3) << s;
  const double network = number_after("runoff - outlet - withdrawals ");
  if (!std::isnan(network) &&
      printed.find("not counted in the river network") == std::string::npos) {
    EXPECT_LT(std::abs(network), 0.01 * number_after("): runoff ") + 0.05);
  }
}
INSTANTIATE_TEST_SUITE_P(WaterBalance, ShippedVariant,
                         ::testing::Values("front-range.ctl", "front-range-silting.ctl",
                                           "front-range-irrigation.ctl",
                                           "front-range-surface-routing.ctl",
                                           "front-range-groundwater.ctl", "front-range-lake.ctl"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The example year: every subbasin and the basin close, for 2019 and the run. The check sees a
// leak: the same account with one store left out (its change added to the residual) fails for
// every store that changed by more than 1e-6 of the precipitation, and the soil always did.
TEST(WaterBalance, InModelAccountOfTheExampleYearClosesToRoundOff) {
  const fs::path source = ExampleDir().parent_path().parent_path();
  const std::vector<AccountRow> rows =
      ReadAccount(ReadFile(source / "tests/runs/expected/front-range/year/water_balance.txt"));
  ASSERT_EQ(rows.size(), 12u);  // five subbasins and the basin, for 2019 and the run
  for (const AccountRow& row : rows) {
    SCOPED_TRACE(row.period + " " + row.subbasin);
    EXPECT_GT(row.precipitation, 500);
    EXPECT_TRUE(Closes(row.residual, row.precipitation)) << row.residual;
    EXPECT_GT(std::abs(row.stores[2]), 1e-6 * row.precipitation);
    for (double change : row.stores) {
      if (std::abs(change) > 1e-6 * row.precipitation) {
        EXPECT_FALSE(Closes(row.residual + change, row.precipitation));
      }
    }
  }
}

// The snow survey of the lake variant by hand: 0.1 mm of water equivalent per metre above 2400 m
// (rounded to 0.1 mm) on every cell of dem.asc, averaged per subbasin of zones.asc and over the
// basin (cells of equal area), in mm.
std::map<std::string, double> SnowSurveyMeans() {
  const std::vector<double> z = GridCells((ExampleDir() / "dem.asc").string());
  const std::vector<double> zone = GridCells((ExampleDir() / "zones.asc").string());
  std::map<std::string, std::pair<double, int>> sums;
  for (std::size_t i = 0; i < z.size() && i < zone.size(); ++i) {
    if (zone[i] <= 0) continue;
    const double swe = std::round(std::max(z[i] - 2400.0, 0.0)) / 10.0;
    for (const std::string& key :
         {std::to_string(static_cast<int>(zone[i])), std::string("basin")}) {
      sums[key].first += swe;
      ++sums[key].second;
    }
  }
  std::map<std::string, double> means;
  for (const auto& [key, sum] : sums) means[key] = sum.first / sum.second;
  return means;
}

// Every reviewed variant with the soil zone closes the same way: frozen soil, ponding, lakes and
// river links, the lake with discharge routing (whose step puts routed water on the lake cells'
// ponding and takes its outflow from there: the lake exchange), and response units after a
// pre-spin-up, whose members take the water content of their master's column onto columns of other
// soils (the account books that as their own change less the master's). The layered snow pack
// closes as well (it left 0.04 mm while the soil took the day's split of the precipitation as the
// rain of the step and while the canopy's take beyond the water reaching the ground was not given
// back, and 9e-7 mm while the interflow of the pack's layers was not counted). The lake variant's
// snow survey on 28 May falls on an empty pack: split into liquid and solid snow, both parts
// together hold the survey's value, so the account's input "assimilation" is the survey's mean in
// the subbasins without the lake (in subbasin 5 and the basin it also holds the ponding of the lake
// levels set on 28 May and 4 June). The groundwater variant closes the same way, with its aquifer
// below layer 1 as a store, its fixed heads, the flow between subbasins and its losing streams:
// GroundwaterRun.StartsUnderTheSoilZoneAndRunsAlikeOnOneAndThreeProcesses checks its table,
// which is the same on 1 and 3 processes, without a run of its own here.
// Dynamic glaciers (tests/runs/glacier_run_test.cpp, with the yearly evaluation on the second
// day, which turns 45 mm of firn of subbasins 2 and 3 into ice and changes glacier areas) close
// with the cells' glacier-free and glacier parts weighed by 1 - g and g. The alignment of the
// layered pack adds no water ("snow_alignment": it gave back the ice the soil step melted).
// The last row of a zone statistics table: its subbasins' columns and the basin's.
std::vector<double> LastRow(const fs::path& table) {
  std::vector<double> values;
  for (const std::string& line : SplitLines(ReadFile(table))) {
    std::istringstream in(line);
    int year = 0, month = 0, day = 0, hour = 0;
    if (!(in >> year >> month >> day >> hour)) continue;
    values.clear();
    for (double v; in >> v;) values.push_back(v);
  }
  return values;
}

// The tables of the canopy's and the snow's storage hold what the account counts: from empty
// stores, their last rows are the run's storage changes (the leaves' water and, in a table of
// its own, the canopy's snow; the layered pack's liquid water with its ice), to the tables'
// rounding.
void ExpectTablesHoldTheStores(const fs::path& variant, const std::vector<AccountRow>& rows) {
  const std::pair<const char*, std::size_t> tables[] = {
      {"interception_storage.stat", 0}, {"canopy_load.stat", 0}, {"snowstorage.stat", 1}};
  std::map<std::size_t, std::vector<double>> last;  // per store, the sum of its tables
  for (const auto& [name, store] : tables) {
    if (!fs::exists(variant / name)) continue;
    const std::vector<double> table = LastRow(variant / name);
    last[store].resize(table.size(), 0.0);
    for (std::size_t i = 0; i < table.size(); ++i) last[store][i] += table[i];
  }
  for (const auto& [store, values] : last) {
    std::size_t column = 0;
    for (const AccountRow& row : rows) {
      if (row.period != "run") continue;
      ASSERT_LT(column, values.size()) << store;
      EXPECT_NEAR(values[column++], row.stores[store], 6e-4) << store << " " << row.subbasin;
    }
  }
}

TEST(WaterBalance, InModelAccountOfEveryVariantClosesToRoundOff) {
  const std::map<std::string, double> survey = SnowSurveyMeans();
  const fs::path expected =
      ExampleDir().parent_path().parent_path() / "tests/runs/expected/front-range";
  int variants = 0;
  for (const auto& entry : fs::directory_iterator(expected)) {
    const fs::path table = entry.path() / "water_balance.txt";
    const std::string name = entry.path().filename().string();
    if (!fs::exists(table)) continue;
    ++variants;
    const std::vector<AccountRow> rows = ReadAccount(ReadFile(table));
    if (name != "lake-routing-june") ExpectTablesHoldTheStores(entry.path(), rows);
    for (const AccountRow& row : rows) {
      SCOPED_TRACE(name + " " + row.period + " " + row.subbasin);
      // Three days of January on glaciers bring little rain; their firn moves more.
      EXPECT_GT(row.precipitation, name == "glacier-january" ? 0.5 : 10);
      EXPECT_TRUE(Closes(row.residual, row.precipitation)) << row.residual;
      EXPECT_TRUE(Closes(row.alignment, row.precipitation)) << row.alignment;
      if (name == "lake-routing-june" && row.subbasin != "5" && row.subbasin != "basin") {
        EXPECT_NEAR(row.assimilation, survey.at(row.subbasin), 1e-6);
      }
    }
  }
  EXPECT_GE(variants, 5);
}

// A daily zone statistics table of the example year: per row the month and the basin mean, or
// every column 5.. (the subbasins and the basin).
struct DailyTable {
  std::vector<int> month;
  std::vector<std::vector<double>> values;
  double Basin(std::size_t day) const { return values[day].back(); }
  double BasinSum(int first_month, int last_month) const {
    double sum = 0;
    for (std::size_t d = 0; d < values.size(); ++d)
      if (month[d] >= first_month && month[d] <= last_month) sum += Basin(d);
    return sum;
  }
};

DailyTable ReadDaily(const std::string& name) {
  const fs::path source = ExampleDir().parent_path().parent_path();
  std::istringstream in(ReadFile(source / "tests/runs/expected/front-range/year" / name));
  std::string line;
  DailyTable table;
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 3) continue;
    std::istringstream row(line);
    int year = 0, month = 0, day = 0, hour = 0;
    row >> year >> month >> day >> hour;
    std::vector<double> values;
    for (double v; row >> v;) values.push_back(v);
    table.month.push_back(month);
    table.values.push_back(values);
  }
  return table;
}

// The checks a hydrologist makes of the example year before trusting it (each verified against
// the year's reviewed outputs and the station series first).
TEST(WaterBalance, ExampleYearPassesTheHydrologistsChecks) {
  const DailyTable qg = ReadDaily("qg.stat"), etr = ReadDaily("etr.stat"),
                   etp = ReadDaily("etp.stat"), evap = ReadDaily("evap.stat"),
                   precipitation = ReadDaily("precipitation.stat"), soil = ReadDaily("sb2.stat");
  ASSERT_EQ(qg.values.size(), 365u);
  // Base flow from the groundwater table never stops in a humid year: every subbasin has
  // runoff on every day.
  for (std::size_t d = 0; d < qg.values.size(); ++d)
    for (double q : qg.values[d]) EXPECT_GT(q, 0) << "day " << d + 1;
  // Real evapotranspiration (transpiration, soil, interception and snow evaporation) cannot
  // exceed what the air demands of vegetation and soil, the potential transpiration plus the
  // potential soil evaporation, in any month nor in the year.
  for (int m = 1; m <= 12; ++m)
    EXPECT_LE(etr.BasinSum(m, m), etp.BasinSum(m, m) + evap.BasinSum(m, m)) << "month " << m;
  // The year's runoff lies between precipitation minus potential evapotranspiration and
  // precipitation, both less the water the stores kept (the account's basin row).
  const fs::path source = ExampleDir().parent_path().parent_path();
  const std::vector<AccountRow> rows =
      ReadAccount(ReadFile(source / "tests/runs/expected/front-range/year/water_balance.txt"));
  ASSERT_FALSE(rows.empty());
  double kept = 0;
  for (double change : rows.back().stores) kept += change;
  const double p = precipitation.BasinSum(1, 12), q = qg.BasinSum(1, 12);
  EXPECT_LT(q, p - kept);
  EXPECT_GT(q, p - etp.BasinSum(1, 12) - evap.BasinSum(1, 12) - kept);
  // Winter runoff (December to February, little evaporation) exceeds late-summer runoff (July
  // to September, when evapotranspiration takes most of the rain).
  EXPECT_GT(qg.BasinSum(12, 12) + qg.BasinSum(1, 2), qg.BasinSum(7, 9));
  // The soil dries out over the summer: the basin's soil water is lowest in July to September.
  std::size_t driest = 0;
  for (std::size_t d = 1; d < soil.values.size(); ++d)
    if (soil.Basin(d) < soil.Basin(driest)) driest = d;
  EXPECT_GE(soil.month[driest], 7);
  EXPECT_LE(soil.month[driest], 9);
}

// A grid of the example (its folder) or of the year's reviewed outputs, cell (r, c) 1-based.
struct YearGrid {
  std::vector<double> cells;
  double operator()(int r, int c) const {
    return cells[static_cast<std::size_t>((r - 1) * 65 + c - 1)];
  }
};
YearGrid Loaded(const fs::path& path) {
  YearGrid grid{GridCells(path.string())};
  EXPECT_EQ(grid.cells.size(), 65u * 49u) << path;
  grid.cells.resize(65 * 49, -9999);
  return grid;
}
YearGrid Example(const std::string& name) {
  return Loaded(ExampleDir() / name);
}
YearGrid Output(const std::string& name) {
  return Loaded(ExampleDir().parent_path().parent_path() / "tests/runs/expected/front-range/year" /
                name);
}
// The basin's cells (those of a subbasin), as (row, column).
std::vector<std::pair<int, int>> BasinCells() {
  const YearGrid zones = Example("zones.asc");
  std::vector<std::pair<int, int>> cells;
  for (int r = 1; r <= 49; ++r)
    for (int c = 1; c <= 65; ++c)
      if (zones(r, c) > -9999) cells.emplace_back(r, c);
  return cells;
}
constexpr std::pair<int, int> kOutlet = {24, 63}, kSummit = {27, 15};  // 2416 m and 3218 m

// Snow where and when the station's cold days put it. The station series (De Bilt 2019, at the
// outlet, moved up 6.5 K per km) has 18 days below 0 degC in January at the summit and 8 at the
// outlet; snow falls below 2 degC only, and the outlet's daily mean stays above that from
// March to October (2.9 degC at the lowest), the summit's from June to September (8.6 degC).
// A snow day is a day with more than 5 mm in the pack (the albedo's threshold).
TEST(WaterBalance, ExampleYearHasSnowOnTheColdDaysAndHighUp) {
  int cold_summit = 0, cold_outlet = 0;
  std::istringstream station(ReadFile(ExampleDir() / "stations/temperature.txt"));
  for (std::string line; std::getline(station, line);) {
    int year = 0, month = 0, day = 0, hour = 0;
    double t = 0;
    if (std::istringstream(line) >> year >> month >> day >> hour >> t && month == 1) {
      cold_outlet += t < 0;
      cold_summit += t - 0.0065 * (3217.8 - 2415.9) < 0;
    }
  }
  EXPECT_EQ(cold_summit, 18);
  EXPECT_EQ(cold_outlet, 8);
  std::vector<YearGrid> days, storage;  // monthly sums of snow days and of daily storage
  for (int m = 1; m <= 12; ++m) {
    const std::string month = (m < 10 ? "_20190" : "_2019") + std::to_string(m) + ".sum";
    days.push_back(Output("snowdays" + month));
    storage.push_back(Output("snowstorage" + month));
  }
  auto year_days = [&](std::pair<int, int> cell) {
    double sum = 0;
    for (const YearGrid& d : days) sum += d(cell.first, cell.second);
    return sum;
  };
  const auto [sr, sc] = kSummit;
  const auto [outlet_row, outlet_column] = kOutlet;
  EXPECT_GT(days[0](sr, sc), 0);
  EXPECT_GT(year_days(kSummit), year_days(kOutlet));
  for (int m = 5; m <= 9; ++m) EXPECT_EQ(storage[m - 1](outlet_row, outlet_column), 0) << m;
  std::vector<std::pair<int, int>> cells = BasinCells();
  for (const auto& [r, c] : cells)
    for (int m = 6; m <= 8; ++m) EXPECT_EQ(storage[m - 1](r, c), 0) << r << " " << c << " " << m;
  // The colder the cell, the longer its snow cover: the upper third of the cells by elevation
  // has more snow days in the year than the lower third.
  const YearGrid dem = Example("dem.asc");
  std::sort(cells.begin(), cells.end(),
            [&](auto a, auto b) { return dem(a.first, a.second) < dem(b.first, b.second); });
  const std::size_t third = cells.size() / 3;
  double lower = 0, upper = 0;
  for (std::size_t i = 0; i < third; ++i) {
    lower += year_days(cells[i]);
    upper += year_days(cells[cells.size() - 1 - i]);
  }
  EXPECT_GT(upper, lower);
}

// No store holds less than nothing, and the soil holds its water between the residual and the
// saturated water content of each layer (the soil table of the example: loam, sandy loam and
// loamy sand; layers 1-3 topsoil, 4-8 subsoil).
TEST(WaterBalance, ExampleYearKeepsEveryStoreWithinItsBounds) {
  struct Soil {
    double residual, top, sub;  // theta_res, theta_sat of topsoil and subsoil
  };
  const Soil soils[] = {{0, 0, 0}, {0.078, 0.43, 0.41}, {0.065, 0.41, 0.39}, {0.057, 0.41, 0.39}};
  const YearGrid soil = Example("soil.asc");
  // Minimum over every daily step of the run, per cell.
  const YearGrid solid = Output("snowsolid.min"), liquid = Output("snowliquid.min"),
                 canopy = Output("interception_storage.min");
  // The root zone's water content (a mean over its layers), its minimum and maximum per cell.
  const YearGrid root_min = Output("sb1.min"), root_max = Output("sb1.max");
  for (const auto& [r, c] : BasinCells()) {
    SCOPED_TRACE(std::to_string(r) + " " + std::to_string(c));
    EXPECT_GE(solid(r, c), 0);
    EXPECT_GE(liquid(r, c), 0);
    EXPECT_GE(canopy(r, c), 0);
    const Soil& s = soils[static_cast<int>(soil(r, c))];
    EXPECT_GE(root_min(r, c), s.residual);
    EXPECT_LE(root_max(r, c), s.top + 1e-12);
  }
  // Every layer of the summit cell (sandy loam) at every daily step.
  const std::vector<std::string> rows = SplitLines(ReadFile(
      ExampleDir().parent_path().parent_path() / "tests/runs/expected/front-range/year/theta.txt"));
  ASSERT_EQ(rows.size(), 366u);
  for (std::size_t d = 1; d < rows.size(); ++d) {
    std::istringstream in(rows[d]);
    double date[4], theta = 0;
    in >> date[0] >> date[1] >> date[2] >> date[3];
    for (int layer = 1; in >> theta; ++layer) {
      EXPECT_GE(theta, soils[2].residual) << rows[d];
      EXPECT_LE(theta, (layer <= 3 ? soils[2].top : soils[2].sub) + 1e-12) << rows[d];
    }
  }
  // Runoff concentration: its linear storages hold e/(1 - e) times their outflow and its
  // flow-time zones the runoff on its way, so no negative outflow means no negative store.
  // (Ponding is off in the year: the account's ponding column stays 0.)
  for (const char* name : {"qd.stat", "qi.stat"}) {
    const DailyTable q = ReadDaily(name);
    for (std::size_t d = 0; d < q.values.size(); ++d)
      for (double v : q.values[d]) EXPECT_GE(v, 0) << name << " day " << d + 1;
  }
}

}  // namespace
}  // namespace velorn::test
