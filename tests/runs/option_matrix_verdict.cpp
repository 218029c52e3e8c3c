// The option matrix: the outputs against one another and a combination's verdict (see
// option_matrix.h).
#include "tests/runs/option_matrix.h"

namespace velorn::test {

namespace {

// The outputs that must agree between runs of `processes` processes: every file but the
// decomposition's own, the state's manifest (it names the run), the soil zone's per-process
// state files and the channel tables, which follow from the routing descriptions alone. The
// shares of one file that each process writes ("<name>_000" to "<name>_<processes - 1>", all of
// them) differ with the decomposition: they count as one entry "<name>_### (process shares)"
// without text, which every process count must write. Any other name ending in "_" and three
// digits (a dated grid's counter, a share beyond the processes) is a file like any other.
std::map<std::string, std::string> Outputs(const fs::path& dir, int processes,
                                           const std::string& folder = "output") {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / folder))
    names.insert(entry.path().filename().string());
  const auto shares_of = [&](const std::string& name) -> std::optional<std::string> {
    const std::size_t n = name.size();
    if (n < 5 || name[n - 4] != '_' || !std::all_of(name.end() - 3, name.end(), [](char ch) {
          return std::isdigit(static_cast<unsigned char>(ch)) != 0;
        }))
      return std::nullopt;
    const std::string base = name.substr(0, n - 4);
    for (int p = 0; p < processes; ++p) {
      char share[16];
      std::snprintf(share, sizeof share, "_%03d", p);
      if (!names.contains(base + share)) return std::nullopt;
    }
    return std::stoi(name.substr(n - 3)) < processes ? std::optional(base) : std::nullopt;
  };
  std::map<std::string, std::string> files;
  for (const std::string& name : names) {
    if (name == "MPIRegions_0" || name == "velorn_state.txt" || name.starts_with("soilstorage_") ||
        name.starts_with("wq_table."))
      continue;
    // A netCDF file counts by the grid decoded from it (see `DecodeNetcdfGrids`).
    if (name.ends_with(".nc") && names.contains(name.substr(0, name.size() - 3))) continue;
    if (const auto base = shares_of(name))
      files[*base + kShares] = "";
    else
      files[name] = ReadFile(dir / folder / name);
  }
  return files;
}

// The files of one run against those of another: each file of `one` in `other` with the same
// text, and none in `other` alone.
void CompareOutputs(const std::map<std::string, std::string>& one,
                    const std::map<std::string, std::string>& other, const std::string& check,
                    const std::string& which, Failures& failures) {
  for (const auto& [name, content] : one)
    if (!other.contains(name) || other.at(name) != content)
      failures.push_back(
          {check, name + (other.contains(name) ? " differs" : " missing") + " on " + which});
  for (const auto& [name, content] : other)
    if (!one.contains(name)) failures.push_back({check, name + " written on " + which + " only"});
}

// The rows of a text output from its first data row on (a row beginning with a digit).
std::string RowsOf(const std::string& text) {
  const std::vector<std::string> lines = SplitLines(text);
  for (const std::string& line : lines)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0)
      return text.substr(text.find(line));
  return "";
}

// The rows of the steps of a text output: its rows without the blocks of the goodness of fit that
// the discharge table appends at the end (each opens with a line of dashes; they measure the
// run's own steps, as the account does).
std::string StepRows(const std::string& text) {
  const std::string rows = RowsOf(text);
  const std::size_t blocks = rows.find("\n---");
  return blocks == std::string::npos ? rows : rows.substr(0, blocks + 1);
}

// The state of output folder `from` carried into run folder `dir` (the files whose bytes are
// those of `from`) rounded to floats, every grid and stack, still written as doubles, and each
// rounded file's line of the manifest carried with them given its new hash and size: the state
// a run of doubles reads as a run of floats reads its own.
void RoundCarriedState(const fs::path& from, const fs::path& dir) {
  std::map<std::string, std::string> rehashed;
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = ReadFile(entry.path());
    if (!IsBinaryGridFile(bytes) || !fs::exists(dir / name) || ReadFile(dir / name) != bytes)
      continue;
    GridFile grid = ParseGridFile(bytes, name);
    for (double& value : grid.values) value = static_cast<float>(value);
    WriteFile(dir / name, BinaryGridBytes(grid));
    uint64_t hash = 0, size = 0;
    if (!HashFile((dir / name).string(), hash, size))
      throw std::runtime_error("cannot read back " + name);
    char line[96];
    std::snprintf(line, sizeof line, "file %016llx %llu ", static_cast<unsigned long long>(hash),
                  static_cast<unsigned long long>(size));
    rehashed[name] = line + name;
  }
  const fs::path manifest = dir / "velorn_state.txt";
  if (!fs::exists(manifest)) return;
  std::string text;
  for (const std::string& line : SplitLines(ReadFile(manifest))) {
    const std::size_t name = line.find(' ', line.find(' ', 5) + 1) + 1;
    const auto found = line.starts_with("file ") && name > 0 ? rehashed.find(line.substr(name))
                                                             : rehashed.end();
    text += (found == rehashed.end() ? line : found->second) + "\n";
  }
  WriteFile(manifest, text);
}

// The halves of a warm start, run; false (with the failure) when one of them fails.
bool RunHalves(const Combination& row, Runs& runs, Failures& failures) {
  if (PreSpinUp(runs.text) || !ExactState(runs.text)) {
    runs.reference.emplace();
    Prepare(row, runs.reference->path(), Part::kReference);
    const RunResult whole = RunDrawn(runs.reference->path(), 1);
    if (whole.exit_status != 0)
      return failures.push_back(
                 {"warm start", "the straight run the halves continue: " + Messages(whole)}),
             false;
  }
  const bool chained = row.draw != nullptr && Draw::Parse(row.draw).Get("split") == "step" &&
                       Draw::Parse(row.draw).Get("spinup") != "passes";
  runs.first.emplace();
  runs.second.emplace();
  if (chained) runs.middle.emplace();
  const fs::path &first = runs.first->path(), &second = runs.second->path();
  // A warm start reads the outputs of the run before as its initial state (the run directory),
  // the table depth and the ponds among them in place of those storage mode 2 starts from.
  const auto carry = [](const fs::path& from, const fs::path& to) {
    for (const auto& entry : fs::directory_iterator(from / "output"))
      if (!fs::exists(to / entry.path().filename()) || entry.path().filename() == "gwstand.dbl" ||
          entry.path().filename() == "pond.dbl")
        fs::copy_file(entry.path(), to / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
  };
  // The halves in `first` and `second` (with `middle` the step between them); "" when both ran,
  // else the failure.
  const auto run_halves = [&](const fs::path& first, const fs::path* middle,
                              const fs::path& second, bool own_form,
                              RunResult& second_half) -> std::string {
    Prepare(row, first, Part::kFirstHalf, own_form);
    const RunResult first_half = RunDrawn(first, runs.half_processes);
    if (first_half.exit_status != 0) return "first half: " + Messages(first_half);
    if (middle != nullptr) {
      Prepare(row, *middle, Part::kStep, own_form);
      carry(first, *middle);
      const RunResult step = RunDrawn(*middle, runs.half_processes);
      if (step.exit_status != 0) return "the step between the halves: " + Messages(step);
    }
    Prepare(row, second, Part::kSecondHalf, own_form);
    carry(middle != nullptr ? *middle : first, second);
    second_half = RunDrawn(second, runs.half_processes);
    return "";
  };
  RunResult second_half;
  if (const std::string failed = run_halves(first, chained ? &runs.middle->path() : nullptr,
                                            second, false, second_half);
      !failed.empty())
    return failures.push_back({"warm start", failed}), false;
  // VELORN_MATRIX_KEEP=<folder>: the halves are kept beside it, in <folder>-first-half and
  // <folder>-second-half (those from single precision in <folder>-rounded-first-half and
  // <folder>-rounded-second-half).
  const auto keep = [](const fs::path& first, const fs::path& second, const std::string& kind) {
    const char* folder = std::getenv("VELORN_MATRIX_KEEP");
    if (folder == nullptr) return;
    for (const auto& [half, dir] : {std::pair{"-first-half", first}, {"-second-half", second}}) {
      fs::remove_all(folder + kind + half);
      fs::copy(dir, folder + kind + half, fs::copy_options::recursive);
    }
  };
  keep(first, second, "");
  if (second_half.exit_status != 0)
    return failures.push_back({"warm start", "second half: " + Messages(second_half)}), false;
  // A warm start reads no netCDF state: a run whose state is to be read writes other grids.
  if (GridForm(runs.text) != "float") return true;
  runs.rounded_first.emplace();
  runs.rounded_second.emplace();
  if (chained) runs.rounded_middle.emplace();
  RunResult rounded;
  std::string failed =
      run_halves(runs.rounded_first->path(), chained ? &runs.rounded_middle->path() : nullptr,
                 runs.rounded_second->path(), true, rounded);
  keep(runs.rounded_first->path(), runs.rounded_second->path(), "-rounded");
  if (failed.empty() && rounded.exit_status != 0) failed = "second half: " + Messages(rounded);
  if (!failed.empty()) return failures.push_back({"single-precision warm start", failed}), false;
  // The twins: each run after the first half again in doubles, from the doubles' state of the run
  // before it with every grid and stack rounded to floats (its manifest rehashed).
  const auto twin = [&](const fs::path& from, const fs::path& dir, Part part) {
    Prepare(row, dir, part, false);
    carry(from, dir);
    RoundCarriedState(from / "output", dir);
    const RunResult run = RunDrawn(dir, runs.half_processes);
    if (run.exit_status != 0)
      failures.push_back({"single-precision warm start", "its twin in doubles: " + Messages(run)});
    return run.exit_status == 0;
  };
  runs.twin_second.emplace();
  if (chained) {
    runs.twin_middle.emplace();
    if (!twin(first, runs.twin_middle->path(), Part::kStep)) return false;
  }
  return twin(chained ? runs.twin_middle->path() : first, runs.twin_second->path(),
              Part::kSecondHalf);
}

// The bookings of a run's "*_solute.txt" files: per file and row name, the values of the row.
std::map<std::string, std::map<std::string, std::vector<double>>> Bookings(const fs::path& out) {
  std::map<std::string, std::map<std::string, std::vector<double>>> files;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("_solute.txt")) continue;
    auto& rows = files[name];
    for (const std::string& line : SplitLines(ReadFile(entry.path()))) {
      if (line.empty() || line[0] == '#' || line.starts_with("tracer\t")) continue;
      std::istringstream in(line);
      std::string key;
      in >> key;
      std::vector<double> values;
      for (std::string w; in >> w;) values.push_back(std::strtod(w.c_str(), nullptr));
      rows[key] = values;
    }
  }
  return files;
}

// The accounts of the halves: each closes, and together they are the straight run's. Each row of
// "water_balance.txt" (a year or the run, per subbasin) and each booking of "*_solute.txt" sums
// its own run, so the halves' values add up to the straight run's, except for the amounts that
// a booking holds at the end (what irrigation water is "owed" or "_pending", what the runoff
// concentration holds at its "_end"), which the second half ends with, and at the start (the
// runoff concentration's "_start"), which the first half starts with. A `middle` run between the
// halves ("": none) adds its own.
void CompareHalfAccounts(const Features& f, const std::string& straight, const std::string& first,
                         const std::string& second, Failures& failures,
                         const std::string& middle = "") {
  CheckAccount(f, first, failures, "first half ");
  if (!middle.empty()) CheckAccount(f, middle, failures, "the step between the halves ");
  CheckAccount(f, second, failures, "second half ");
  const BalanceTable whole = ReadBalance(ReadFile(straight + "water_balance.txt")),
                     one = ReadBalance(ReadFile(first + "water_balance.txt")),
                     two = ReadBalance(ReadFile(second + "water_balance.txt")),
                     step = middle.empty() ? BalanceTable{}
                                           : ReadBalance(ReadFile(middle + "water_balance.txt"));
  if (whole.columns != one.columns || whole.columns != two.columns ||
      (!middle.empty() && whole.columns != step.columns))
    return failures.push_back({"warm start", "water_balance.txt: the halves have other columns"});
  std::map<std::string, std::vector<double>> sums;
  for (const BalanceTable* half : {&one, &step, &two})
    for (const auto& [key, values] : half->rows) {
      auto& sum = sums.try_emplace(key, values.size(), 0.0).first->second;
      for (std::size_t k = 0; k < values.size(); ++k) sum[k] += values[k];
    }
  // Spin-up passes across New Year come back to a year, which opens a period of that year
  // again: the rows of one year add up over its periods.
  std::map<std::string, std::vector<double>> expected;
  for (const auto& [key, values] : whole.rows) {
    auto& sum = expected.try_emplace(key, values.size(), 0.0).first->second;
    for (std::size_t k = 0; k < values.size() && k < sum.size(); ++k) sum[k] += values[k];
  }
  for (const auto& [key, values] : expected)
    if (!sums.contains(key)) sums[key] = std::vector<double>(values.size(), 0.0);
  for (const auto& [key, sum] : sums) {
    const std::vector<double> values =
        expected.contains(key) ? expected.at(key) : std::vector<double>(sum.size(), 0.0);
    for (std::size_t k = 0; k < sum.size() && k < values.size(); ++k)
      if (!(std::abs(sum[k] - values[k]) <= 2e-6 + 1e-9 * std::abs(values[k]))) {
        failures.push_back({"warm start", "water_balance.txt: " + key + " " + whole.columns[k] +
                                              ": the halves " + std::to_string(sum[k]) +
                                              ", the straight run " + std::to_string(values[k])});
        break;
      }
  }
  const auto whole_bookings = Bookings(straight), first_bookings = Bookings(first),
             second_bookings = Bookings(second),
             middle_bookings = middle.empty() ? decltype(whole_bookings){} : Bookings(middle);
  std::set<std::string> names;
  for (const auto* bookings :
       {&whole_bookings, &first_bookings, &middle_bookings, &second_bookings})
    for (const auto& [name, rows] : *bookings) names.insert(name);
  const auto row_of = [](const auto& bookings, const std::string& name, const std::string& key,
                         std::size_t size) {
    if (bookings.contains(name) && bookings.at(name).contains(key)) {
      std::vector<double> values = bookings.at(name).at(key);
      values.resize(std::max(values.size(), size), 0.0);
      return values;
    }
    return std::vector<double>(size, 0.0);
  };
  for (const std::string& name : names) {
    std::set<std::string> keys;
    std::size_t size = 0;
    for (const auto* bookings :
         {&whole_bookings, &first_bookings, &middle_bookings, &second_bookings})
      if (bookings->contains(name))
        for (const auto& [key, values] : bookings->at(name))
          keys.insert(key), size = std::max(size, values.size());
    for (const std::string& key : keys) {
      const bool at_end = key == "owed" || key.ends_with("_pending") || key.ends_with("_end");
      const bool at_start = key.ends_with("_start");
      const std::vector<double> whole_row = row_of(whole_bookings, name, key, size),
                                first_row = row_of(first_bookings, name, key, size),
                                middle_row = row_of(middle_bookings, name, key, size),
                                second_row = row_of(second_bookings, name, key, size);
      for (std::size_t k = 0; k < size; ++k) {
        const double before = first_row[k] + middle_row[k];
        const double halves = at_start ? first_row[k] : second_row[k] + (at_end ? 0.0 : before);
        if (!(std::abs(halves - whole_row[k]) <= 3e-9 + 1e-9 * std::abs(whole_row[k]))) {
          failures.push_back({"warm start", name + ": " + key + " column " + std::to_string(k + 1) +
                                                ": the halves " + std::to_string(halves) +
                                                ", the straight run " +
                                                std::to_string(whole_row[k])});
          break;
        }
      }
    }
  }
}

// A warm start halfway: the second half's rows end the straight run's tables, its grids and
// stacks equal the straight run's, and the halves together write every file of the straight run
// and close their accounts as it does.
void CheckWarmStart(const Combination& row, const Features& f, const Runs& runs,
                    Failures& failures) {
  const fs::path straight_dir = runs.reference ? runs.reference->path() : runs.counts[0].path();
  const std::map<std::string, std::string> straight =
      Outputs(straight_dir, runs.reference ? 1 : runs.least);
  const fs::path &first = runs.first->path(), &second = runs.second->path();
  const auto first_outputs = Outputs(first, runs.half_processes);
  const auto second_outputs = Outputs(second, runs.half_processes);
  // "split=step": the step between the halves, whose state the second half read.
  const std::map<std::string, std::string> middle_outputs =
      runs.middle ? Outputs(runs.middle->path(), runs.half_processes)
                  : std::map<std::string, std::string>{};
  const fs::path& before_second = runs.middle ? runs.middle->path() : first;
  std::set<std::string> compared;  // the grids and stacks held to the straight run's
  for (const auto& [name, text] : second_outputs) {
    if (!straight.contains(name)) {
      failures.push_back({"warm start", name + " not written by the straight run"});
      continue;
    }
    const std::string& whole = straight.at(name);
    const bool table = name.ends_with(".stat") || name.ends_with(".sta") || name.ends_with(".txt");
    // The account and the bookings sum their own run: compared below.
    if (name == "water_balance.txt" || name.ends_with("_solute.txt")) continue;
    // A grid's sum over the run sums its own run: the halves' add up to the straight run's (with
    // spin-up passes each sums its last pass, which the second half runs).
    if (name.ends_with(".sum")) {
      compared.insert(name);
      std::vector<double> sum = GridCells((second / "output" / name).string());
      for (const fs::path& before : {first, runs.middle ? runs.middle->path() : fs::path()}) {
        const fs::path file = before / "output" / name;
        const std::vector<double> part = before.empty() || !fs::exists(file) || f.passes > 1
                                             ? std::vector<double>{}
                                             : GridCells(file.string());
        for (std::size_t i = 0; i < part.size() && i < sum.size(); ++i)
          if (sum[i] > -9999) sum[i] += part[i];
      }
      const std::vector<double> all = GridCells((straight_dir / "output" / name).string());
      for (std::size_t i = 0; i < all.size(); ++i)
        if (sum.size() != all.size() ||
            !(std::abs(sum[i] - all[i]) <= 1e-9 + 3 * f.grid_precision * std::abs(all[i]))) {
          failures.push_back({"warm start", name + ": the halves' sums differ from the straight "
                                                   "run's at cell " + std::to_string(i + 1)});
          break;
        }
      continue;
    }
    if (table && !StepRows(whole).ends_with(StepRows(text))) {
      // The first row that differs, against the straight run's row of that date.
      std::string row_text = StepRows(text), straight_row;
      const std::vector<std::string> rows = SplitLines(row_text),
                                     ends = SplitLines(StepRows(whole));
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const std::size_t at = ends.size() - rows.size() + k;
        if (at < ends.size() && ends[at] != rows[k]) {
          row_text = rows[k], straight_row = ends[at];
          break;
        }
      }
      failures.push_back(
          {"warm start", name + ": the rows of the second half differ, " + row_text.substr(0, 160) +
                             " against the straight run's " + straight_row.substr(0, 160)});
    } else if (!table && !name.ends_with(".dat") && !name.ends_with(kShares)) {
      if (text != whole) failures.push_back({"warm start", name + " differs at the end"});
      compared.insert(name);
    }
  }
  // The first half is the straight run's beginning: its tables' rows are the first rows of the
  // straight run's, and the step between the halves' the next (the account and the bookings sum
  // their own run).
  for (const auto& [name, text] : first_outputs) {
    const bool table = name.ends_with(".stat") || name.ends_with(".sta") || name.ends_with(".txt");
    if (!table || !straight.contains(name) || name == "water_balance.txt" ||
        name.ends_with("_solute.txt"))
      continue;
    const std::string rows =
        StepRows(text) + (middle_outputs.contains(name) ? StepRows(middle_outputs.at(name)) : "");
    if (!StepRows(straight.at(name)).starts_with(rows))
      failures.push_back({"warm start", name + ": the rows of the first half" +
                                            (runs.middle ? " and the step after it" : "") +
                                            " are not the straight run's first rows"});
  }
  // What the straight run wrote, the second half wrote too, or the first half or the step
  // between them wrote it alone (a dated grid of a day before the split) as the straight run
  // did.
  for (const auto& [name, text] : straight)
    if (!second_outputs.contains(name) &&
        !(first_outputs.contains(name) && first_outputs.at(name) == text) &&
        !(middle_outputs.contains(name) && middle_outputs.at(name) == text))
      failures.push_back({"warm start", name + " written by the straight run, not the halves"});
  // Every grid and stack that the manifest of the state the second half read lists is among
  // them, however few the models that keep state; the tables, the storage content files and the
  // process shares are compared elsewhere.
  int listed = 0;
  for (const std::string& line :
       SplitLines(ReadFile(before_second / "output" / "velorn_state.txt"))) {
    if (!line.starts_with("file ")) continue;
    const std::string name = line.substr(line.rfind(' ') + 1);
    ++listed;
    const bool share = name.size() > 4 && name[name.size() - 4] == '_' &&
                       std::isdigit(static_cast<unsigned char>(name.back())) != 0;
    const bool table = name.ends_with(".stat") || name.ends_with(".sta") || name.ends_with(".txt");
    if (!name.starts_with("soilstorage_") && !share && !table && !name.ends_with(".dat") &&
        !compared.contains(name))
      failures.push_back({"warm start", "the state file " + name + " was not compared"});
  }
  if (listed == 0) failures.push_back({"warm start", "the first half's manifest lists no file"});
  if (f.soil)
    CompareHalfAccounts(f, (straight_dir / "output/").string(), (first / "output/").string(),
                        (second / "output/").string(), failures,
                        runs.middle ? (runs.middle->path() / "output/").string() : "");
  if (row.section_of_all == nullptr) return;
  // The same second half once more, process 1's storage content file without the section.
  fs::remove(second / "velorn_state.txt");
  std::string state = ReadFile(second / "soilstorage_1");
  const std::size_t at = state.find(row.section_of_all);
  if (at == std::string::npos)
    return failures.push_back(
        {"warm start", "soilstorage_1 holds no " + std::string(row.section_of_all)});
  state.replace(at, std::strlen(row.section_of_all), "[of_old]");
  WriteFile(second / "soilstorage_1", state);
  const RunResult lacking = RunExampleControl(second.string(), runs.half_processes);
  if (lacking.exit_status != 71 ||
      lacking.diag.find("soilstorage_1 holds no section " + std::string(row.section_of_all)) ==
          std::string::npos)
    failures.push_back({"warm start", "a state lacking " + std::string(row.section_of_all) +
                                          " on process 1: " + lacking.Describe()});
}

// The windows of the halves of a warm start of `window` (see `SetTimes`): with spin-up passes
// both are the window.
// (Split at noon, both hold the middle day.)
std::pair<Window, Window> HalfWindows(const std::string& text, const Window& window, bool noon) {
  if (Value(text, "SpinUp", 1) == "1" && std::stoi(Value(text, "SpinUp", 3)) > 1)
    return {window, window};
  const int middle = DayOfYear(window.first) + (Days(window) - 1) / 2;
  return {{window.first, DateOfDay(middle)}, {DateOfDay(noon ? middle : middle + 1), window.last}};
}

// The account's changes of the stores in the second half of a warm start, per subbasin, against
// the storage tables of the map (scripts/water-balance-tables.txt): each table holds its store
// at the end of every report, after the step's last change of it (the snow pack's after the
// evapotranspiration took the step's snow evaporation out of it and the snow step ran, the soil
// profile's after the soil step), and no table holds the state before a run's first step. The
// second half starts from the state the first half ended in: the first half's last report.
// The stores no table holds (the aquifer's, the firn's, the runoff concentration's, ...) are
// the account's alone, named in the message.
void CheckStoreTables(const Features& f, const std::string& first, const std::string& second,
                      Failures& failures) {
  // With sub-steps the tables hold the stores' mean over a report's sub-steps.
  if (!f.soil || Value(f.text, "soil_surface_groundwater_substeps", 1) != "1") return;
  const BalanceTable account = ReadBalance(ReadFile(second + "water_balance.txt"));
  const bool lakes = SwitchedOn(f.text, "lake_model");
  HeldColumns held;
  for (const HeldTerm& m : TableMap()) {
    const std::string name = m.table + ".stat";
    if (!m.term.starts_with('d') || !fs::exists(second + name) || !fs::exists(first + name))
      continue;
    // On dynamic glaciers (a share of each cell) the tables of the soil profile, the ponds and
    // the leaves weigh the glacier-free part as the account does, with the shares at the end of
    // each step (after the yearly evaluation on its day); the snow table holds the pack of the
    // glacier-free part alone, the account that and the glacier part's pack by their shares.
    // Static glaciers cover their cells whole: the tables and the account agree there.
    if (f.dynamic && m.columns == "dS_snow") continue;
    // The soil profile's table holds it after the soil step, before the aquifer's step trades
    // with the columns; the ponds' table, before the lakes take their transpiration from the
    // ponding of their cells and their step gives and takes it.
    if (f.groundwater && m.columns == "dS_soil") continue;
    if (lakes && m.columns == "dS_ponding") continue;
    AddHeld(held, m.columns, name, SumRows(second + name, true));
    AddHeld(held, m.columns, name, SumRows(first + name, true), -1.0);
  }
  std::string untabled;
  for (const std::string& column : account.columns)
    if (column.starts_with("dS_") && !held.contains(column) && BasinAccount(second, column) != 0)
      untabled += (untabled.empty() ? "" : ", ") + column;
  CompareHeld(account, held, "stores and account", "second half ",
              untabled.empty() ? "" : " (no table holds " + untabled + ": the account's alone)",
              failures);
}

// Per subbasin, a tracer that keeps what it has and comes with the rain alone, where nothing
// moves it between cells (see CheckCellMass): what the rain brought the subbasin is what its
// cells hold at the end (leaves, snow, soil), what its runoff carried off (each report's runoff
// of qg.stat at its concentration of <name>unsat.sta) and what its runoff concentration gained
// ("runoff_concentration_solute.txt"), in mm x concentration over the subbasin. With `first`
// (the first half's output folder: a second half starts from its end) a tracer of any source,
// the soil's too: what the cells held at the start is among what came in.
void CheckSubbasinTracer(const Features& f, const Tracer& t, const std::string& out,
                         const Window& window, Failures& failures, const std::string& first = "") {
  const int snow = std::atoi(Value(f.text, "snow_model", 3).c_str());
  if (t.evaporating || t.decaying || (!t.RainOnly() && first.empty()) ||
      !MassChecked(t, !first.empty()) || !f.local || snow > 5 || f.passes != 1)
    return;
  const std::string& n = t.name;
  const std::vector<double> zones = GridCells(out + "../zones.asc");
  // What the digits of the grids leave open (per cell) and of the tables (per subbasin).
  std::vector<double> held(5, 0.0), cells(5, 0.0), open(5, 0.0), rounding(5, 1e-8);
  for (const auto& [folder, sign] : {std::pair{out, 1.0}, {first, -1.0}})
    for (const std::string store : {"inter", "snow_", "unsat"}) {
      if (folder.empty() || !fs::exists(folder + n + store + f.grid_ext)) continue;
      std::size_t levels = 0;
      const std::vector<double> values = GridValues(folder + n + store + f.grid_ext, levels);
      if (values.size() != zones.size() * levels)
        return failures.push_back(
            {"tracer account", n + store + f.grid_ext + ": not a grid of " + "the basin's cells"});
      for (std::size_t i = 0; i < values.size(); ++i) {
        const long s = std::lround(zones[i / levels]);
        if (zones[i / levels] <= -9999 || s < 1 || s > 5) continue;
        held[s - 1] += sign * values[i];
        open[s - 1] += std::abs(values[i]) * f.grid_precision;
      }
    }
  for (const double z : zones)
    if (z > -9999 && std::lround(z) >= 1 && std::lround(z) <= 5) cells[std::lround(z) - 1] += 1;
  std::vector<double> runoff(5, 0.0), start(5, 0.0), end(5, 0.0);
  const auto q = ZoneTableRows(out + "qg.stat");
  const auto c = Table(out + n + "unsat.sta");
  for (std::size_t d = 1; d < q.size() && d < c.size(); ++d)
    for (std::size_t s = 0; s < 5; ++s) {
      runoff[s] += q[d][s] * c[d][s];
      rounding[s] += ProductRounding(q[d][s], Rounding(q[d][s], 6), c[d][s], Rounding(c[d][s]));
    }
  for (const std::string& line : SplitLines(ReadFile(out + "runoff_concentration_solute.txt"))) {
    std::vector<double>* row = line.starts_with(n + "_end\t")     ? &end
                               : line.starts_with(n + "_start\t") ? &start
                                                                  : nullptr;
    std::istringstream values(line.substr(line.find('\t') + 1));
    for (std::size_t s = 0; row != nullptr && s < 5; ++s) values >> (*row)[s];
  }
  const auto precipitation = SubbasinPrecipitation(f, out, window);
  const bool tabled = !UniformPrecipitation(f, out + "../");
  for (std::size_t s = 0; s < 5; ++s) {
    double rain = 0;
    for (const std::vector<double>& row : precipitation) {
      rain += t.rain * row[s];
      if (tabled) rounding[s] += t.rain * Rounding(row[s], 3);
    }
    const double area = std::max(cells[s], 1.0);
    const double found = held[s] / area + runoff[s] + end[s] - start[s];
    if (!(std::abs(found - rain) <= 1e-6 * rain + open[s] / area + rounding[s]))
      failures.push_back({"subbasin tracer account",
                          (first.empty() ? "" : "second half ") + n + " subbasin " +
                              std::to_string(s + 1) + ": the rain brought " + std::to_string(rain) +
                              ", found " + std::to_string(found) + " (cells " +
                              std::to_string(held[s] / area) + ", runoff at " + n + "unsat.sta " +
                              std::to_string(runoff[s]) + ", runoff concentration " +
                              std::to_string(end[s] - start[s]) + ")"});
  }
}

// The subbasins whose runoff reaches the outlet of each subbasin 1..5 (at [s - 1]: s itself and
// those upstream), from the routing descriptions of a control text: a description "TG k" gathers
// the stretches that follow it ("OL u", "SUMTRIB u&v") up to the next one.
std::vector<std::set<int>> Upstream(const std::string& text) {
  std::vector<std::set<int>> feeds(6);
  std::istringstream words(SectionText(text, "routing_model"));
  int node = 0;
  for (std::string word, next; words >> word;) {
    if (word != "TG" && word != "OL" && word != "SUMTRIB") continue;
    if (!(words >> next)) break;
    for (std::size_t at = 0; at < next.size();) {
      const int k = std::atoi(next.c_str() + at);
      if (word == "TG")
        node = k;
      else if (node >= 1 && node <= 5 && k >= 1 && k <= 5)
        feeds[node].insert(k);
      at = next.find('&', at);
      at = at == std::string::npos ? next.size() : at + 1;
    }
  }
  std::vector<std::set<int>> up(5);
  const std::function<void(int, std::set<int>&)> gather = [&](int k, std::set<int>& into) {
    if (into.insert(k).second)
      for (const int u : feeds[k]) gather(u, into);
  };
  for (int k = 1; k <= 5; ++k) gather(k, up[k - 1]);
  return up;
}

// The routing's concentration table holds what left each subbasin's outlet: each report's
// discharge there (discharge.stat) at its concentration (<name>routi.sta) gives the solute that
// left as the discharge gives the water that left, to the digits of the tables (five decimals of
// the discharge). At the basin's outlet that is what the routing booked leaving
// ("routing_solute.txt": <name>_outlet, water_outlet); at an inner outlet, what the runoff of the
// subbasins upstream brought the rivers (the water the routing booked, the solute at the soil
// zone's concentration of it, qg.stat at <name>unsat.sta, as CheckSubbasinTracer has it) less
// what their channels gained (water_channels_*, <name>chann.sta) and their abstractions took,
// for a tracer that does not decay on its way and that the channels of a cold start hold none of
// (no booking shows what the water they start with holds of a tracer of the aquifer).
// (Observed discharges in the place of simulated ones leave the table's discharge another than
// the one that carried the solute; reservoirs, lakes, irrigation and losing streams take and give
// water and solute inside the network, glaciers and surface routing give the rivers runoff of
// other concentrations: their inner outlets are not rebuilt.)
void CheckRoutedConcentration(const Features& f, const Tracer& t, const std::string& out,
                              Failures& failures, const std::string& half = "") {
  const std::string routed = out + "routing_solute.txt", n = t.name;
  if (!f.routing || !fs::exists(routed) || !fs::exists(out + "discharge.stat") ||
      !fs::exists(out + n + "routi.sta") ||
      ReadFile(routed).find("\nwater_observed\t") != std::string::npos)
    return;
  std::vector<double> water = BookedRow(routed, "water_outlet"),
                      solute = BookedRow(routed, n + "_outlet"), open_solute(6, 0.0);
  std::vector<bool> rebuilt(5, false);
  const auto q = ZoneTableRows(out + "discharge.stat");
  const auto c = Table(out + n + "routi.sta");
  const std::string& text = f.text;
  const bool inner = !t.decaying && t.aquifer == 0 && !f.glaciers && f.passes == 1 &&
                     half.empty() && !SwitchedOn(text, "lake_model") &&
                     !SwitchedOn(text, "irrigation") && !SwitchedOn(text, "unsatzon_model", 4) &&
                     !SwitchedOn(text, "SurfaceRoutingModel") &&
                     !SwitchedOn(text, "SiltingUpModel") && fs::exists(out + n + "chann.sta") &&
                     fs::exists(out + n + "unsat.sta");
  if (inner) {
    const std::vector<double> cells = SubbasinCells(out);
    const std::vector<double> runoff = BookedRow(routed, "water_runoff"),
                              taken = BookedRow(routed, "water_abstracted"),
                              start = BookedRow(routed, "water_channels_start"),
                              end = BookedRow(routed, "water_channels_end"),
                              solute_taken = BookedRow(routed, n + "_abstracted");
    const auto qg = ZoneTableRows(out + "qg.stat");
    const auto cg = Table(out + n + "unsat.sta");
    const auto channels = DataRows(out + n + "chann.sta");
    // Per subbasin, mm and mm x concentration over its area that its runoff gave the rivers and
    // its channels did not keep.
    std::vector<double> gave(5, 0.0), carried(5, 0.0), open(5, 0.0);
    for (std::size_t u = 0; u < 5; ++u) {
      gave[u] = runoff[u] - (end[u] - start[u]) - taken[u];
      for (std::size_t d = 1; d < qg.size() && d < cg.size(); ++d) {
        carried[u] += qg[d][u] * cg[d][u];
        open[u] += ProductRounding(qg[d][u], Rounding(qg[d][u], 6), cg[d][u], Rounding(cg[d][u]));
      }
      const double held = channels.empty() ? 0.0 : channels.back().at(4 + u);
      carried[u] -= held + solute_taken[u];
      open[u] += Rounding(held) + 1e-6 * std::abs(carried[u]);
    }
    const std::vector<std::set<int>> up = Upstream(f.text);
    for (std::size_t s = 0; s < 5; ++s) {
      if (water[s] != 0.0 || cells[s] == 0) continue;
      // A reservoir or lake of the routing upstream holds water no booking shows; an internal
      // abstraction takes it unbooked (to give it back further down).
      const std::string routing = SectionText(f.text, "routing_model");
      bool unbooked = routing.find("= intern") != std::string::npos;
      for (const int u : up[s])
        unbooked |= routing.find("SP " + std::to_string(u) + " ") != std::string::npos;
      if (unbooked) continue;
      rebuilt[s] = true;
      for (const int u : up[s]) {
        const double weight = cells[u - 1] / cells[s];
        water[s] += gave[u - 1] * weight;
        solute[s] += carried[u - 1] * weight;
        open_solute[s] += open[u - 1] * weight;
      }
    }
  }
  for (std::size_t s = 0; s < 5; ++s) {
    if (water[s] == 0.0) continue;
    double flow = 0, carried = 0, flow_rounding = 0, carried_rounding = 0;
    for (std::size_t d = 1; d < q.size() && d < c.size(); ++d) {
      flow += q[d][s];
      carried += q[d][s] * c[d][s];
      flow_rounding += Rounding(q[d][s], 5);
      carried_rounding +=
          ProductRounding(q[d][s], Rounding(q[d][s], 5), c[d][s], Rounding(c[d][s]));
    }
    if (!(flow > 0)) continue;
    const double expected = water[s] / flow * carried;
    const double open =
        water[s] / flow * (carried_rounding + std::abs(carried) * flow_rounding / flow) +
        std::abs(expected) * 5e-10 / std::abs(water[s]) + open_solute[s] + 1e-8;
    if (!(std::abs(expected - solute[s]) <= open))
      failures.push_back(
          {"tracer tables", half + n + "routi.sta subbasin " + std::to_string(s + 1) +
                                ": the discharge at " + "its concentration carried " +
                                std::to_string(expected) + ", " +
                                (rebuilt[s] ? "the runoff upstream gave " : "the routing booked ") +
                                std::to_string(solute[s]) + " leaving"});
  }
}

// ---- The outputs against one another -------------------------------------------------------

}  // namespace

// The cells of each subbasin 1..5 of the run's zone grid (zones.asc) at [s - 1], their total at
// [5]: the weights of the subbasins in the basin's values and the cells of a subbasin's mean.
std::vector<double> SubbasinCells(const std::string& out) {
  std::vector<double> cells(6, 0.0);
  for (const double z : GridCells(out + "../zones.asc")) {
    if (z <= -9999) continue;
    cells[5] += 1;
    if (std::lround(z) >= 1 && std::lround(z) <= 5) cells[std::lround(z) - 1] += 1;
  }
  return cells;
}

namespace {

// The data rows of a zone table (those that begin with a year) as words: the date, then a
// value per zone (of the subbasins and the basin: at least `words` words).
std::vector<std::vector<std::string>> DatedRows(const std::string& path, std::size_t least = 9) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() >= least && words[0].size() == 4 &&
        std::all_of(words[0].begin(), words[0].end(), [](char ch) { return std::isdigit(ch); }))
      rows.push_back(words);
  }
  return rows;
}

// The discharge table holds the routing's own water: each subbasin's discharge (m3/s over the
// routing's own interval, which its rates assume, or mm a step over the area upstream, its
// share in the table's first row) over the steps of the run is
// the water the routing booked leaving the basin there ("routing_solute.txt", water_outlet, mm
// over the subbasin), to the five decimals of the table; a subbasin where no water left holds
// no outlet of the basin, which this does not see.
void CheckDischargeTable(const Features& f, const std::string& out, Failures& failures,
                         const std::string& half = "") {
  const std::string routed = out + "routing_solute.txt";
  if (!f.routing || !fs::exists(routed) || !fs::exists(out + "discharge.stat")) return;
  const std::vector<double> left = BookedRow(routed, "water_outlet"), cells = SubbasinCells(out);
  const auto rows = DatedRows(out + "discharge.stat");
  const bool m3 = ReadFile(out + "discharge.stat").find("m3 per sec") != std::string::npos;
  const std::vector<double> upstream = ZoneTableRows(out + "discharge.stat").at(0);
  for (std::size_t s = 0; s < 5; ++s) {
    if (left[s] == 0.0 || cells[s] == 0) continue;
    // m3 over the subbasin's cells of 100 m, in mm (mm over the area upstream: its share).
    const double mm_per_m3 = m3 ? 1000.0 / (cells[s] * 1e4) : upstream[s] * cells[5] / cells[s],
                 seconds = m3 ? 60.0 * std::atof(Value(f.text, "routing_model", 2).c_str()) : 1.0;
    double flowed = 0, rounding = 5e-7 + 1e-9 * std::abs(left[s]);
    for (const auto& row : rows) {
      flowed += ReadDouble(row[4 + s]) * seconds * mm_per_m3;
      rounding += PrintedRounding(row[4 + s]) * seconds * mm_per_m3;
    }
    if (!(std::abs(flowed - left[s]) <= rounding))
      failures.push_back(
          {"discharge table", half + "discharge.stat subbasin " + std::to_string(s + 1) + ": " +
                                  std::to_string(flowed) + " mm over the run, " +
                                  "the routing's water_outlet " + std::to_string(left[s]) + " mm"});
  }
  // The basin's column of each row of the bookings is the subbasins' by their areas.
  std::istringstream lines(ReadFile(routed));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line.starts_with("tracer\t")) continue;
    const std::string name = line.substr(0, line.find('\t'));
    const std::vector<double> row = BookedRow(routed, name);
    double weighed = 0;
    for (std::size_t s = 0; s < 5; ++s) weighed += row[s] * cells[s] / cells[5];
    if (!(std::abs(weighed - row[5]) <= 5e-9 * 6 + 1e-9 * std::abs(row[5])))
      failures.push_back({"discharge table", half + "routing_solute.txt: " + name + " basin " +
                                                 std::to_string(row[5]) + ", its subbasins " +
                                                 std::to_string(weighed)});
  }
}

// "water_balance.txt" against itself: per subbasin the rows of the periods (years; spin-up
// passes open a year again) add up to the run's row, and each period's basin row is the
// subbasins' rows weighed by their areas, to the six decimals of the rows.
void CheckAccountRows(const std::string& out, Failures& failures, const std::string& half = "") {
  const BalanceTable table = ReadBalance(ReadFile(out + "water_balance.txt"));
  const std::vector<double> cells = SubbasinCells(out);
  std::map<std::string, std::vector<double>> periods, runs;  // per subbasin
  std::map<std::string, std::map<std::string, std::vector<double>>> by_period;
  std::map<std::string, int> counts;
  for (const auto& [key, values] : table.rows) {
    const std::string period = key.substr(0, key.find(' ')),
                      subbasin = key.substr(key.rfind(' ') + 1);
    by_period[period][subbasin] = values;
    if (period == "run") {
      runs[subbasin] = values;
      continue;
    }
    auto& sum = periods.try_emplace(subbasin, values.size(), 0.0).first->second;
    for (std::size_t k = 0; k < values.size(); ++k) sum[k] += values[k];
    ++counts[subbasin];
  }
  for (const auto& [subbasin, run] : runs) {
    const std::vector<double> sum =
        periods.contains(subbasin) ? periods.at(subbasin) : std::vector<double>(run.size(), 0.0);
    for (std::size_t k = 0; k < run.size(); ++k)
      if (!(std::abs(sum[k] - run[k]) <= 5e-7 * (counts[subbasin] + 1) + 1e-12)) {
        failures.push_back({"account rows", half + "subbasin " + subbasin + " " + table.columns[k] +
                                                ": the periods' rows " + std::to_string(sum[k]) +
                                                ", the run's " + std::to_string(run[k])});
        break;
      }
  }
  for (const auto& [period, rows] : by_period) {
    if (!rows.contains("basin")) {
      failures.push_back({"account rows", half + period + ": no basin row"});
      continue;
    }
    const std::vector<double>& basin = rows.at("basin");
    for (std::size_t k = 0; k < basin.size(); ++k) {
      double weighed = 0;
      for (std::size_t s = 0; s < 5; ++s)
        if (rows.contains(std::to_string(s + 1)))
          weighed += rows.at(std::to_string(s + 1))[k] * cells[s] / cells[5];
      if (!(std::abs(weighed - basin[k]) <= 5e-7 * 2 + 1e-12)) {
        failures.push_back({"account rows", half + period + " basin " + table.columns[k] + " " +
                                                std::to_string(basin[k]) + ", its subbasins " +
                                                std::to_string(weighed)});
        break;
      }
    }
  }
}

// Every zone table's dates and rows against the window and the step (of any zones: the
// aquifer's tracer tables have their own): a row a step, dated at the step's start from the
// run's first hour on, the window over again in each spin-up pass. The temperature pre-spin-up
// writes the temperature's table over the window before the run does.
void CheckTableDates(const Features& f, const std::map<std::string, std::string>& outputs,
                     const std::string& out, const Window& window, Failures& failures) {
  const int start_hour = std::atoi(Value(f.text, "model_time", 1).c_str());
  const long first = (DayOfYear(window.first) - 1) * 1440L + start_hour * 60L;
  const long per_pass = f.steps / std::max(1, f.passes);
  for (const auto& [name, text] : outputs) {
    if (!name.ends_with(".stat") && !name.ends_with(".sta")) continue;
    const auto rows = DatedRows(out + name, 5);
    const long steps = f.steps + (name == "temperature.stat" && PreSpinUp(f.text) ? per_pass : 0);
    if (rows.size() != static_cast<std::size_t>(steps)) {
      failures.push_back({"table dates", name + ": " + std::to_string(rows.size()) + " rows for " +
                                             std::to_string(steps) + " steps"});
      continue;
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const long minutes = first + static_cast<long>(k) % per_pass * f.step;
      const Day day = DateOfDay(static_cast<int>(minutes / 1440) + 1);
      const int hour = static_cast<int>(minutes % 1440 / 60);
      if (std::atoi(rows[k][0].c_str()) != day.year || std::atoi(rows[k][1].c_str()) != day.month ||
          std::atoi(rows[k][2].c_str()) != day.day || std::atoi(rows[k][3].c_str()) != hour) {
        failures.push_back(
            {"table dates", name + ": row " + std::to_string(k + 1) + " dated " + rows[k][0] + " " +
                                rows[k][1] + " " + rows[k][2] + " " + rows[k][3] + ", its step " +
                                std::to_string(day.year) + " " + std::to_string(day.month) + " " +
                                std::to_string(day.day) + " " + std::to_string(hour)});
        break;
      }
    }
  }
}

// The grid of a store written at the end in whichever form the run writes (binary doubles, the
// draw's form), "" when the run wrote none.
std::string EndGrid(const Features& f, const std::string& out, const std::string& stem) {
  for (const std::string& ext : {std::string(".dbl"), f.grid_ext, std::string(".stk")})
    if (fs::exists(out + stem + ext)) return out + stem + ext;
  return "";
}

// The glacier part of each cell of run `out` at its end, 0 to 1 (empty without glaciers):
// dynamic glaciers' shares as the run wrote them at the end (or as it read them), a static
// glacier's cells whole ("ice_firn.asc": 1 ice, 2 firn).
std::vector<double> GlacierParts(const Features& f, const std::string& out) {
  if (!f.glaciers) return {};
  std::vector<double> parts =
      GridCells(out + (!f.dynamic                                     ? "../ice_firn.asc"
                       : fs::exists(out + "glacier_fraction_end.asc") ? "glacier_fraction_end.asc"
                                                                      : "../glacier_fraction.asc"));
  for (double& g : parts) g = std::clamp(g, 0.0, 1.0);
  return parts;
}

// The stores' grids at the end against their tables' last rows: each subbasin's mean of the
// snow pack, the leaves, the root zone's relative moisture, the soil profile's water (each
// layer's water content times its thickness) and the water table, to the digits of both. On
// glaciers the tables but the snow pack's weigh each cell by its glacier-free part (a static
// glacier's cells by none) over the subbasin's area, as the account does; the snow pack's grid
// holds the pack of the glacier-free part, as its table. With sub-steps the tables hold the mean
// over a report's sub-steps; the snow table holds the pack of the snow model, not the layered
// snow model's own: there the grids show what no table does. A yearly evaluation on the last
// day moves the snow of the cells it glacierizes after the snow table's last row.
void CheckEndGrids(const Features& f, const std::string& out, const Window& window,
                   Failures& failures, const std::string& half = "") {
  if (!f.soil || Value(f.text, "soil_surface_groundwater_substeps", 1) != "1") return;
  const std::vector<double> zones = GridCells(out + "../zones.asc");
  const std::vector<double> cells = SubbasinCells(out), glacier = GlacierParts(f, out);
  if (!glacier.empty() && glacier.size() != zones.size())
    return failures.push_back({"end grids", half + "the glacier shares are no grid of the basin"});
  // Per subbasin the mean of `values` (levels per cell), each cell's value made by `of` and
  // weighed by its glacier-free part (`free`) or whole.
  const auto means = [&](std::size_t levels, const std::function<double(std::size_t)>& of,
                         std::vector<double>& open, bool free = true) {
    std::vector<double> sums(5, 0.0);
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const long s = std::lround(zones[i]);
      if (zones[i] <= -9999 || s < 1 || s > 5) continue;
      const double value = of(i * levels) * (free && !glacier.empty() ? 1.0 - glacier[i] : 1.0);
      sums[s - 1] += value / cells[s - 1];
      open[s - 1] += std::abs(value) * f.grid_precision / cells[s - 1];
    }
    return sums;
  };
  const auto compare = [&](const std::string& table, const std::string& grid,
                           const std::vector<double>& mean, const std::vector<double>& open) {
    const auto rows = DatedRows(out + table);
    if (rows.empty()) return;
    for (std::size_t s = 0; s < 5; ++s) {
      const double value = ReadDouble(rows.back()[4 + s]);
      if (!(std::abs(value - mean[s]) <= PrintedRounding(rows.back()[4 + s]) + open[s] + 1e-9))
        failures.push_back({"end grids", half + table + " subbasin " + std::to_string(s + 1) +
                                             ": " + rows.back()[4 + s] + " in the last row, " +
                                             grid + " " + std::to_string(mean[s])});
    }
  };
  const bool layered = Value(f.text, "LayeredSnowModel", 1) == "1";
  for (const auto& [stem, table] : std::vector<std::pair<std::string, std::string>>{
           {"snowstorage", "snowstorage.stat"},
           {"interception_storage", "interception_storage.stat"},
           {"sb1", "sb1.stat"},
           {"gwstand", "gwstand.stat"}}) {
    const std::string grid = EndGrid(f, out, stem);
    if (grid.empty() || !fs::exists(out + table) ||
        (stem == "snowstorage" && (layered || (f.dynamic && EvaluatesOnLastDay(f, window)))))
      continue;
    std::size_t levels = 0;
    const std::vector<double> values = GridValues(grid, levels);
    std::vector<double> open(5, 0.0);
    const auto mean = means(
        levels, [&](std::size_t i) { return values.at(i); }, open, stem != "snowstorage");
    compare(table, fs::path(grid).filename().string(), mean, open);
  }
  // The soil profile's water: level 0 of the stacks is the surface.
  // A member of a response unit (every spin-up brings them) takes its master's water contents
  // into its own soil's layers: the stacks and the table count its water apart.
  const bool units = ResponseUnits(f);
  if (!units && fs::exists(out + "sb2.stat") && fs::exists(out + "theta.stk") &&
      fs::exists(out + "hgeo.stk")) {
    std::size_t levels = 0, floor_levels = 0;
    const std::vector<double> theta = GridValues(out + "theta.stk", levels),
                              floors = GridValues(out + "hgeo.stk", floor_levels);
    if (levels != floor_levels || theta.size() != floors.size())
      return failures.push_back({"end grids", half + "theta.stk and hgeo.stk differ in size"});
    // The floors are elevations (thousands of m): in a grid of floats their difference keeps
    // fewer digits than the water.
    std::vector<double> open(5, 0.0), unused(5, 0.0);
    const auto mean = means(
        levels,
        [&](std::size_t at) {
          double water = 0;
          for (std::size_t k = 1; k < levels; ++k)
            water += theta.at(at + k) * (floors.at(at + k - 1) - floors.at(at + k)) * 1000;
          return water;
        },
        unused);
    const auto floor_rounding = means(
        levels,
        [&](std::size_t at) {
          double open_water = 0;
          for (std::size_t k = 1; k < levels; ++k)
            open_water += std::abs(theta.at(at + k)) * 1000 *
                          (2 * std::abs(floors.at(at + k - 1) - floors.at(at + k)) +
                           std::abs(floors.at(at + k - 1)) + std::abs(floors.at(at + k)));
          return open_water;
        },
        unused);
    for (std::size_t s = 0; s < 5; ++s) open[s] = floor_rounding[s] * f.grid_precision;
    compare("sb2.stat", "theta.stk", mean, open);
  }
}

// The runoff's components add up to the total runoff in every row of each subbasin (qd.stat +
// qi.stat + qb.stat = qg.stat), to the tables' digits; the glaciers' runoff is in qg.stat
// beside them.
void CheckRunoffComponents(const Features& f, const std::string& out, Failures& failures) {
  if (!fs::exists(out + "qg.stat") || f.glaciers) return;
  const auto total = DatedRows(out + "qg.stat");
  std::vector<std::vector<std::vector<std::string>>> parts;
  for (const char* table : {"qd.stat", "qi.stat", "qb.stat"})
    if (fs::exists(out + table)) parts.push_back(DatedRows(out + table));
  if (parts.size() < 3) return;
  for (std::size_t d = 0; d < total.size(); ++d)
    for (std::size_t s = 0; s < 5; ++s) {
      double sum = 0, rounding = PrintedRounding(total[d][4 + s]) + 1e-12;
      for (const auto& part : parts) {
        if (d >= part.size()) return failures.push_back({"runoff components", "fewer rows"});
        sum += ReadDouble(part[d][4 + s]);
        rounding += PrintedRounding(part[d][4 + s]);
      }
      if (!(std::abs(sum - ReadDouble(total[d][4 + s])) <= rounding))
        return failures.push_back(
            {"runoff components", "subbasin " + std::to_string(s + 1) + " on " + total[d][0] + " " +
                                      total[d][1] + " " + total[d][2] + " " + total[d][3] +
                                      ": qd + qi + qb " + std::to_string(sum) + ", qg.stat " +
                                      total[d][4 + s]});
    }
}

// The single cells' last row ("points.txt": the stores of every 97th cell, each layer's water
// content) against the grids written at the end at those cells, to the six digits of the file.
void CheckPoints(const Features& f, const std::string& out, Failures& failures) {
  if (!fs::exists(out + "points.txt")) return;
  const std::vector<std::string> lines = SplitLines(ReadFile(out + "points.txt"));
  std::vector<std::string> columns, last;
  for (const std::string& line : lines) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (line.starts_with("YY") && columns.empty()) columns = cells;
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) last = cells;
  }
  const GridFile zones = ReadGridFile(out + "../zones.asc");
  const std::map<std::string, std::string> grids = {
      {"SWE", "snowstorage"},         {"SWS", "snowsolid"}, {"SWL", "snowliquid"},
      {"IS", "interception_storage"}, {"PD", "pond"},       {"TH", "theta"}};
  std::map<std::string, std::pair<std::size_t, std::vector<double>>> read;
  for (std::size_t k = 4; k < columns.size() && k < last.size(); ++k) {
    std::vector<std::string> parts;
    std::istringstream in(columns[k]);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (parts.size() < 3 || !grids.contains(parts[0]) || ReadDouble(last[k]) == -9999) continue;
    const std::string grid = EndGrid(f, out, grids.at(parts[0]));
    if (grid.empty()) continue;
    if (!read.contains(grid)) {
      std::size_t levels = 0;
      std::vector<double> values = GridValues(grid, levels);
      read[grid] = {levels, std::move(values)};
    }
    const auto& [levels, values] = read.at(grid);
    const std::size_t cell = static_cast<std::size_t>(
        (std::stol(parts[2]) - 1) * zones.geometry.ncols + std::stol(parts[1]) - 1);
    const std::size_t level = parts.size() > 3 ? std::stoul(parts[3]) : 0;
    const double value = values.at(cell * levels + level), point = ReadDouble(last[k]);
    if (!(std::abs(point - value) <= 5e-6 * std::abs(value) + 1e-9 + PrintedRounding(last[k])))
      failures.push_back({"points", "points.txt " + columns[k] + ": " + last[k] +
                                        " in the last row, " + fs::path(grid).filename().string() +
                                        " " + std::to_string(value)});
  }
}

// The 64-bit FNV-1a hash of a file's bytes, as a state's manifest lists it.
std::string Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char ch : bytes) {
    hash ^= static_cast<unsigned char>(ch);
    hash *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// A state's manifest against its files and its run: complete, dated at the run's last step
// (the last row of its precipitation table) with the run's step (a run of one step: that or a
// sub-model's interval, the models' step), every file it lists of the size and hash it says, and
// its count of lines. `which` names the run.
void CheckManifest(const Features& f, const std::string& out, const std::string& which,
                   Failures& failures) {
  const std::string path = out + "velorn_state.txt";
  if (!fs::exists(path)) return;
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  const auto fail = [&](const std::string& detail) {
    failures.push_back({"state manifest", which + "velorn_state.txt: " + detail});
  };
  bool complete = false;
  int listed = 0, end = -1;
  std::string date;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (line == "status complete") complete = true;
    if (word == "date") date = line;
    if (word == "end") in >> end;
    if (word == "earlier") ++listed;
    if (word != "file") continue;
    ++listed;
    std::string hash, name;
    std::uint64_t size = 0;
    in >> hash >> size >> name;
    if (!fs::exists(out + name)) {
      fail("lists " + name + ", which is not there");
      continue;
    }
    const std::string bytes = ReadFile(out + name);
    if (bytes.size() != size || Fnv1a(bytes) != hash)
      fail(name + " is not the file it lists (" + std::to_string(bytes.size()) + " bytes, hash " +
           Fnv1a(bytes) + "; listed " + std::to_string(size) + ", " + hash + ")");
  }
  if (!complete) fail("not complete");
  if (end != listed)
    fail("ends with " + std::to_string(end) + " for " + std::to_string(listed) + " lines");
  const auto rows = DatedRows(out + "precipitation.stat");
  if (rows.empty()) return;
  const auto& last = rows.back();
  const std::string day = "date " + last[0] + " " + std::to_string(std::stoi(last[1])) + " " +
                          std::to_string(std::stoi(last[2])) + " " +
                          std::to_string(std::stoi(last[3])) + " step ";
  std::vector<double> paces = {1.0};
  if (rows.size() == 1) paces = Paces(f.text, f.step), paces.push_back(1.0);
  if (std::none_of(paces.begin(), paces.end(), [&](double pace) {
        return date == day + std::to_string(std::lround(pace * f.step));
      }))
    fail("\"" + date + "\", the run's last step \"" + day + std::to_string(f.step) + "\"");
}

// The tables of the map (scripts/water-balance-tables.txt) and the discharge table in the run
// folder `dir` renamed as a user names them ("<name>_own.tab"), in the output folder and in the
// control file and its compiled copy, whose times are kept (the script tells an earlier run's
// tables by them): every name the control file gives, a value of its own or one of a section's
// keys ("outputtable = precipitation.stat;" of the regional superposition, which a ';' ends).
// Returns the example's names and the new ones.
std::map<std::string, std::string> RenameTables(const fs::path& dir) {
  std::map<std::string, std::string> names;
  for (const HeldTerm& m : TableMap()) names[m.table + ".stat"] = m.table + "_own.tab";
  names["discharge.stat"] = "discharge_own.tab";
  for (const auto& [from, to] : names)
    if (fs::exists(dir / "output" / from)) fs::rename(dir / "output" / from, dir / "output" / to);
  for (const char* control : {"front-range.ctl", "front-range.ctl.$$$"}) {
    const fs::path path = dir / control;
    if (!fs::exists(path)) continue;
    const auto time = fs::last_write_time(path);
    std::string text = ReadFile(path);
    for (const auto& [from, to] : names)
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        const bool alone =
            (at == 0 || std::string_view(" \t\n/=").find(text[at - 1]) != std::string_view::npos) &&
            (at + from.size() == text.size() ||
             std::isspace(static_cast<unsigned char>(text[at + from.size()])) != 0 ||
             std::string_view(";,)").find(text[at + from.size()]) != std::string_view::npos);
        if (alone) text.replace(at, from.size(), to);
        at += alone ? to.size() : from.size();
      }
    WriteFile(path, text);
    fs::last_write_time(path, time);
  }
  return names;
}

// What scripts/water-balance prints holds the model's account: run on a copy of the straight
// run (which it writes into) under the draw's locale (and with the draw's "names=own" the tables
// renamed), it ends with status 0, finds every table of its map that the run wrote, and each term
// of its "water_balance_terms.txt" is the account's or the tables' own, per subbasin and for the
// basin: a flux table's sum over the run ("run") with what it names as shown by no table of the
// same columns ("unshown") is the account's run row of those columns, to the table's rounding;
// a term of the account alone ("account") its value; a store table's first and last rows
// ("first", "last") those of the table; the river network's terms ("network") the routing's
// bookings ("routing_solute.txt", "irrigation_solute.txt") and the account's (losing streams,
// lakes). The network closes from the file alone, and what its terms leave ("left") is what the
// reservoirs gained by their balance files less what the rivers still owe irrigation. The
// network's terms the script prints are those of the bookings and the file.
void CheckScript(const Features& f, const Runs& runs, Failures& failures) {
  TempDir copy;
  // The script tells an earlier run's tables by their times: the copy keeps them.
  RunCommand("/", {"cp", "-a", (runs.counts[0].path() / ".").string(), copy.path().string()});
  const std::string out = (copy.path() / "output/").string();
  std::map<std::string, std::string> names;
  if (runs.own_names) names = RenameTables(copy.path());
  std::vector<std::string> command = {"env"};
  if (runs.locale == "comma") {
    if (CommaLocales().empty())
      return failures.push_back({"water-balance script", "no comma-decimal locale to run it in"});
    command.push_back("LOCPATH=" + CommaLocales());
    command.push_back("LC_ALL=de_DE.UTF-8");
  }
  command.push_back(
      runs.script.empty()
          ? (ExampleDir().parent_path().parent_path() / "scripts/water-balance").string()
          : runs.script);
  command.push_back((copy.path() / "front-range.ctl").string());
  const RunResult script = RunCommand(copy.path().string(), command, 300);
  if (script.exit_status != 0 || !fs::exists(out + "water_balance_terms.txt"))
    return failures.push_back(
        {"water-balance script", runs.locale + " locale: " + script.Describe()});
  const std::string terms = ReadFile(out + "water_balance_terms.txt");
  // A table of the run under the name it has in the copy (the example's or the user's).
  const auto named = [&](const std::string& example) {
    return names.contains(example) ? names.at(example) : example;
  };
  for (const HeldTerm& m : TableMap()) {
    const std::string name = named(m.table + ".stat");
    // Found, or named as what the script cannot show (the reason in its output).
    if (fs::exists(out + name) && terms.find("\t" + name + "\t") == std::string::npos &&
        script.out.find("(" + name + ")") == std::string::npos)
      failures.push_back({"water-balance script", runs.locale + " locale: " + m.term +
                                                      ": the run wrote " + name +
                                                      ", the script's terms hold no row of it "
                                                      "and its output does not name it"});
  }
  const BalanceTable account = ReadBalance(ReadFile(out + "water_balance.txt"));
  const auto account_of = [&](const std::string& columns, std::size_t s) {
    const std::string key = "run subbasin " + (s < 5 ? std::to_string(s + 1) : "basin");
    double sum = 0;
    for (const auto& [row, values] : account.rows)
      if (row == key) {
        std::istringstream names(columns);
        for (std::string name; std::getline(names, name, '+');)
          if (account.Column(name) < values.size()) sum += values[account.Column(name)];
      }
    return sum;
  };
  const auto fail = [&](const std::string& detail) {
    failures.push_back({"water-balance script", runs.locale + " locale: " + detail});
  };
  // Per account columns of the flux tables: the script's sum and what rounding leaves open.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> fluxes;
  // The river network's terms in the basin (NaN: "-"), and what their digits leave open.
  std::map<std::string, double> network;
  double network_open = 0;
  for (const std::string& line : SplitLines(terms)) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (line.empty() || line[0] == '#' || cells.size() < 10 || cells[0] == "term") continue;
    const std::string &term = cells[0], &columns = cells[1], &kind = cells[2], &table = cells[3];
    std::vector<double> values(6, std::nan(""));
    for (std::size_t s = 0; s < 6; ++s)
      if (cells[4 + s] != "-") values[s] = ReadDouble(cells[4 + s]);
    const auto differs = [&](std::size_t s, double expected, double open) {
      if (std::abs(values[s] - expected) <= open) return;
      fail(term + " " + kind + " (" + columns + ", " + table + ") " +
           (s < 5 ? "subbasin " + std::to_string(s + 1) : std::string("basin")) + ": " +
           cells[4 + s] + ", expected " + std::to_string(expected));
    };
    if (kind == "run" || kind == "unshown") {
      auto& [sum, open] =
          fluxes.try_emplace(columns, std::vector<double>(6, 0.0), std::vector<double>(6, 1e-6))
              .first->second;
      const TableSums rounded = fs::exists(out + table) ? SumRows(out + table) : TableSums{};
      for (std::size_t s = 0; s < 6; ++s) {
        sum[s] += values[s];
        open[s] +=
            5e-7 + (s < 5 ? rounded.rounding[s]
                          : *std::max_element(rounded.rounding.begin(), rounded.rounding.end()));
      }
    } else if (kind == "account") {
      for (std::size_t s = 0; s < 6; ++s) differs(s, account_of(columns, s), 2e-6);
    } else if (kind == "first" || kind == "last") {
      const auto rows = DatedRows(out + table);
      if (rows.empty()) {
        fail(term + ": no rows in " + table);
        continue;
      }
      const auto& row = kind == "first" ? rows.front() : rows.back();
      for (std::size_t s = 0; s < 6 && 4 + s < row.size(); ++s)
        differs(s, ReadDouble(row[4 + s]), PrintedRounding(row[4 + s]) + 5e-7);
    } else if (kind == "left") {
      network["left"] = values[5];
    } else if (kind == "network") {
      // Losing streams and lakes take their water in the model account.
      const bool of_account = columns == "river_infiltration" || columns == "lake_exchange";
      network[columns] = values[5];
      const double booked = columns == "irrigation"
                                ? Booked(out + "irrigation_solute.txt", "surface_water")
                            : of_account ? account_of(columns, 5)
                                         : Booked(out + "routing_solute.txt", columns);
      // The outlet's discharge from five decimals of m3/s a step (of every spin-up pass), each
      // over the routing's interval (to which it scales its rates), over the basin; the
      // abstractions from the digits of their files alike; the irrigation from the rivers from
      // the digits of its table (under its name in the copy).
      const std::string irrigation_table = out + named("irr_sw.stat");
      const TableSums irrigated =
          fs::exists(irrigation_table) ? SumRows(irrigation_table) : TableSums{};
      const std::string interval = Value(runs.text, "routing_model", 2);
      const double minutes = interval.empty() ? f.step : std::max(1.0, std::stod(interval));
      // The abstractions' files: a row of m3/s a step, in six significant digits.
      double abstracted = 0;
      if (columns == "water_abstracted")
        for (const auto& entry : fs::directory_iterator(out)) {
          const std::string text = ReadFile(entry.path());
          if (!text.starts_with("YY\tMM\tDD\tHH\tm^3/s")) continue;
          for (const std::string& line : SplitLines(text)) {
            std::istringstream in(line);
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            if (words.size() > 4 && std::isdigit(static_cast<unsigned char>(words[0][0])) != 0)
              abstracted += PrintedRounding(words[4]);
          }
        }
      const double per_m3s = 60 * minutes * 1000 / (SubbasinCells(out)[5] * 1e4);
      const double open = columns == "water_outlet"
                              ? std::max(1, f.passes) * f.steps * 5e-6 * per_m3s
                              : 1e-6 * f.steps + abstracted * per_m3s +
                                    *std::max_element(irrigated.rounding.begin(),
                                                      irrigated.rounding.end());
      differs(5, booked, open + 2e-6);
      network_open += open + 2e-6;
    }
  }
  // The network from the file alone: what came in (the runoff, observed discharges, inflows from
  // outside, the channels' water at the start) less what went out (at the outlet, with the
  // abstractions and irrigation, to losing streams and lakes, the channels' water at the end) is
  // what the file says it leaves, and that is what the reservoirs gained less what the rivers
  // still owe irrigation (as CheckRiverAccount has it).
  const std::size_t network_line = script.out.find("\nriver network, from the routing account");
  if (network_line != std::string::npos) {
    double closure = 0;
    const std::pair<std::string, double> terms[] = {
        {"water_runoff", 1},   {"water_observed", 1},
        {"water_inflow", 1},   {"water_channels_start", 1},
        {"water_outlet", -1},  {"water_abstracted", -1},
        {"irrigation", -1},    {"river_infiltration", -1},
        {"lake_exchange", -1}, {"water_channels_end", -1},
        {"left", -1}};
    for (const auto& [name, sign] : terms) {
      const auto it = network.find(name);
      if (it == network.end() || std::isnan(it->second))
        fail("the river network's " + name + " is not in the script's terms");
      closure += it == network.end() ? std::nan("") : sign * it->second;
    }
    if (!(std::abs(closure) <= 1.2e-5))
      fail("the river network does not close from the script's terms: " + std::to_string(closure) +
           " mm open");
    std::map<std::string, double> water;
    double rounding = 0;
    AddReservoirWater(f, out, "", water, rounding, failures, "water-balance script", "");
    const double gained = water["reservoirs_end"] - water["reservoirs_start"] -
                          water["reservoirs' aquifer"] - water["reservoirs' precipitation"] +
                          water["reservoirs' evaporation"] -
                          Booked(out + "irrigation_solute.txt", "owed");
    const double left = network.contains("left") ? network.at("left") : std::nan("");
    if (!(std::abs(left - gained) <= network_open + rounding + 1e-5))
      fail("the river network's terms leave " + std::to_string(left) +
           " mm, the reservoirs gained " + std::to_string(gained) +
           " mm less what the rivers owe irrigation");
    // The line the script prints: each term of the bookings it names (observed discharges and
    // inflows where the routing booked them, losing streams and lakes where the account did)
    // as they have it, and what they leave as the file.
    const std::string line = script.out.substr(
        network_line + 1, script.out.find('\n', network_line + 1) - network_line - 1);
    const auto shows = [&](const std::string& name, double expected, bool named) {
      const std::size_t at = line.find(name + " ");
      if (at == std::string::npos) {
        if (named) fail("the script's river network line leaves out " + name + ": " + line);
        return;
      }
      const double value = ReadDouble(line.substr(at + name.size() + 1));
      if (!(std::abs(value - expected) <= 5e-4 + 1e-6 * f.steps))
        fail("the script's river network line gives " + name + " " + std::to_string(value) +
             " mm, the bookings " + std::to_string(expected) + ": " + line);
    };
    const std::string routed = out + "routing_solute.txt";
    for (const std::string name : {"water_observed", "water_inflow"})
      shows(name, Booked(routed, name),
            ReadFile(routed).find("\n" + name + "\t") != std::string::npos);
    shows("water_channels_end - water_channels_start",
          Booked(routed, "water_channels_end") - Booked(routed, "water_channels_start"), true);
    for (const std::string name : {"river_infiltration", "lake_exchange"})
      shows(name, account_of(name, 5), account_of(name, 5) != 0);
    shows("; left", left, true);
  }
  for (const auto& [columns, sums] : fluxes)
    for (std::size_t s = 0; s < 6; ++s)
      if (!(std::abs(sums.first[s] - account_of(columns, s)) <= sums.second[s]))
        fail(columns + " " + (s < 5 ? "subbasin " + std::to_string(s + 1) : std::string("basin")) +
             ": the script's tables and what no table shows " + std::to_string(sums.first[s]) +
             ", the account's " + std::to_string(account_of(columns, s)));
}

// A run written in single precision against its twin in doubles (`which` names them): each grid
// and stack holds every value of the twin's file of that name rounded to the nearest float, bit
// for bit (the model computes in doubles whatever form it writes), and every other output is the
// twin's byte for byte (the manifest names its own run).
void CheckRoundedOutputs(const fs::path& single, const fs::path& doubles, const std::string& which,
                         Failures& failures) {
  const auto fail = [&](const std::string& detail) {
    failures.push_back({"single-precision warm start", which + ": " + detail});
  };
  for (const auto& entry : fs::directory_iterator(single)) {
    const std::string name = entry.path().filename().string();
    const std::string twin = name.ends_with(".flt") ? name.substr(0, name.size() - 4) + ".dbl"
                                                    : name;
    if (name == "velorn_state.txt") continue;
    if (!fs::exists(doubles / twin)) {
      fail(name + " has no twin " + twin + " in doubles");
      continue;
    }
    const std::string bytes = ReadFile(entry.path());
    if (!IsBinaryGridFile(bytes)) {
      if (bytes != ReadFile(doubles / twin)) fail(name + " is not its twin's");
      continue;
    }
    const GridFile rounded = ParseGridFile(bytes, name),
                   exact = ReadGridFile((doubles / twin).string());
    if (rounded.values.size() != exact.values.size() || rounded.levels != exact.levels) {
      fail(name + ": other cells or levels than " + twin);
      continue;
    }
    for (std::size_t i = 0; i < rounded.values.size(); ++i)
      if (!(rounded.values[i] == static_cast<double>(static_cast<float>(exact.values[i])))) {
        char text[96];
        std::snprintf(text, sizeof text, ": value %zu is %.9g, %.17g rounded is not", i,
                      rounded.values[i], exact.values[i]);
        fail(name + text + " (" + twin + ")");
        break;
      }
  }
}

// A warm start from the single-precision state of a draw of binary floats. Single precision
// keeps seven digits of the state, and what the model decides at a threshold (a pack that melts
// or not, the day's count of heat steps, the layer that holds the water table) turns that
// rounding into a cell's whole flux of a step: no tolerance holds the second half to the straight
// run (a pack's snow 1.5 mm apart of 48 mm passing, where the count of heat steps followed a snow
// layer's last digit). What holds is that the state is the doubles' rounded and read as written:
// the first half is the doubles' first half rounded, each run after it is its twin's in doubles
// from the doubles' state rounded (see `RoundCarriedState`), and the second half closes its own
// account; a row `near_straight_run` keeps to the straight run as well.
void CheckRoundedWarmStart(const Combination& row, const Runs& runs, Failures& failures) {
  const fs::path first = runs.rounded_first->path() / "output",
                 second = runs.rounded_second->path() / "output";
  CheckRoundedOutputs(first, runs.first->path() / "output", "first half", failures);
  if (runs.twin_middle)
    CheckRoundedOutputs(runs.rounded_middle->path() / "output",
                        runs.twin_middle->path() / "output", "the step between the halves",
                        failures);
  if (runs.twin_second)
    CheckRoundedOutputs(second, runs.twin_second->path() / "output", "second half", failures);
  const std::string text = ReadFile(runs.rounded_second->path() / "front-range.ctl");
  const auto [one, two] =
      HalfWindows(runs.text, WindowOf(row), Value(text, "model_time", 1) != "0");
  const Features f = Derive(text, two, StepOf(row));
  if (f.soil) CheckAccount(f, second.string() + "/", failures, "single-precision second half ");
  if (!row.near_straight_run) return;
  const BalanceTable whole =
      ReadBalance(ReadFile(runs.reference->path() / "output/water_balance.txt"));
  std::vector<BalanceTable> halves = {ReadBalance(ReadFile(first / "water_balance.txt")),
                                      ReadBalance(ReadFile(second / "water_balance.txt"))};
  if (runs.rounded_middle)
    halves.push_back(
        ReadBalance(ReadFile(runs.rounded_middle->path() / "output/water_balance.txt")));
  const auto basin = [](const BalanceTable& table) {
    std::vector<double> sum(table.columns.size(), 0.0);
    for (const auto& [key, values] : table.rows)
      if (key == "run subbasin basin") sum = values;
    return sum;
  };
  const std::vector<double> straight = basin(whole);
  std::vector<double> sum(straight.size(), 0.0);
  for (const BalanceTable& table : halves) {
    if (table.columns != whole.columns)
      return failures.push_back(
          {"single-precision warm start", "water_balance.txt: other columns"});
    const std::vector<double> values = basin(table);
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += values[k];
  }
  double passed = 0;
  for (const double value : straight) passed = std::max(passed, std::abs(value));
  for (std::size_t k = 0; k < sum.size(); ++k)
    if (!(std::abs(sum[k] - straight[k]) <= 0.01 * passed + 1e-5))
      failures.push_back({"single-precision warm start",
                          "water_balance.txt: the basin's " + whole.columns[k] +
                              " over the run: the halves " + std::to_string(sum[k]) +
                              ", the straight run " + std::to_string(straight[k]) + " (of " +
                              std::to_string(passed) + " mm passing)"});
}

// The second half of a warm start starts from the state the first half wrote: its river
// account closes from the first half's reservoirs, and the account of a tracer of any source
// (the soil's and the aquifer's water too) from what the first half's stores held at its end
// (what left through fixed heads is held only where the state carries it on; an evaporating
// tracer where the runoff concentration held no water at the split).
// With "split=step" the run before the second half is the step between the halves.
void CheckSecondHalf(const Combination& row, const Runs& runs, Failures& failures) {
  const fs::path first_dir = runs.middle ? runs.middle->path() : runs.first->path(),
                 second_dir = runs.second->path();
  const std::string first = (first_dir / "output/").string(),
                    second = (second_dir / "output/").string();
  auto [one, two] =
      HalfWindows(runs.text, WindowOf(row),
                  Value(ReadFile(second_dir / "front-range.ctl"), "model_time", 1) != "0");
  const Window first_window = one;
  if (runs.middle) one.first = one.last;
  const Features f1 = Derive(ReadFile(first_dir / "front-range.ctl"), one, StepOf(row)),
                 f2 = Derive(ReadFile(second_dir / "front-range.ctl"), two, StepOf(row));
  CheckRiverAccount(f2, second, failures, "second half ", first);
  CheckStoreTables(f2, first, second, failures);
  CheckDischargeTable(f2, second, failures, "second half ");
  const std::string before = runs.middle ? "the step between the halves" : "first half";
  CheckManifest(f1, first, before + ": ", failures);
  CheckManifest(f2, second, "second half: ", failures);
  if (f2.soil) {
    CheckAccountRows(first, failures, before + " ");
    CheckAccountRows(second, failures, "second half ");
  }
  if (runs.middle) {
    const fs::path half = runs.first->path();
    const Features f0 = Derive(ReadFile(half / "front-range.ctl"), first_window, StepOf(row));
    CheckManifest(f0, (half / "output/").string(), "first half: ", failures);
    if (f0.soil) CheckAccountRows((half / "output/").string(), failures, "first half ");
  }
  if (!f2.soil) return;
  const std::string manifest = ReadFile(first + "velorn_state.txt");
  // The glacier shares the first half's last evaluation started from: with more than one pass
  // in the first half, those its passes but the last left (a run of one pass fewer).
  std::string first_before = first + "../glacier_fraction.asc";
  std::optional<TempDir> fewer;
  if (f1.passes > 1 && EvaluatesOnLastDay(f1, one)) {
    fewer.emplace();
    Prepare(row, fewer->path(), Part::kFirstHalf);
    std::string text = ReadFile(fewer->path() / "front-range.ctl");
    SetValue(text, "SpinUp", 3, std::to_string(f1.passes - 1));
    WriteFile((fewer->path() / "front-range.ctl").string(), text);
    const RunResult passes = RunDrawn(fewer->path(), 1);
    if (passes.exit_status != 0)
      failures.push_back(
          {"tracer account", "the first half's passes but the last: " + Messages(passes)});
    first_before = (fewer->path() / "output/glacier_fraction_end.asc").string();
  }
  const std::string shares = fs::exists(first + "glacier_fraction_end.asc")
                                 ? first + "glacier_fraction_end.asc"
                                 : second + "../glacier_fraction.asc";
  for (std::size_t k = 0; k < f2.tracers.size() && k < f1.tracers.size(); ++k) {
    const Tracer& t = f2.tracers[k];
    double rounding = 0;
    std::map<std::string, double> start =
        TracerStores(f1, f1.tracers[k], first, one, first_before, rounding, failures);
    if (manifest.find(" " + t.name + "outgrou" + f1.grid_ext) == std::string::npos)
      start["fixed heads"] = 0;
    CheckTracerMass(f2, t, second, two, shares, failures, &start, rounding, "second half ");
    CheckSubbasinTracer(f2, t, second, two, failures, first);
  }
}

// ---- A combination's verdict ---------------------------------------------------------------


// "ending=stop": the coupled program's "StopWithoutSaving" at the start of the window's last day
// ends every process of the run at once with code 98 and the warning that names the command.
// The command saves no buffer: each table holds the straight run's first rows, those of the
// months that ended before the stop (whose rows reached the disk at their end) and no more, and
// nothing is written as if the window had ended: no state file, no manifest of a complete state,
// no account ("water_balance.txt"); the files of the exchanges are no state. The stop comes
// before the last day's first step: dynamic glaciers are evaluated on the days before it alone.
void CheckStopped(const Combination& row, const Runs& runs,
                  const std::map<std::string, std::string>& straight, Failures& failures) {
  const Draw draw = Draw::Parse(row.draw);
  TempDir stopped;
  Prepare(row, stopped.path(), Part::kWhole);
  PlanPartnerEnding(draw, stopped.path());
  // On as many processes as the most of the combination's runs: the stop reaches every one.
  const int processes =
      std::max(runs.ProcessesOf(runs.counts.size() - 1), runs.half_processes);
  const RunResult result = RunDrawn(stopped.path(), processes, ThreadsOf(row));
  const std::string named = "by the command StopWithoutSaving";
  if (result.exit_status != 98 || result.diag.find(named) == std::string::npos ||
      result.diag.find("exitcode 98") == std::string::npos || !FatalLines(result).empty())
    return failures.push_back({"StopWithoutSaving", Messages(result)});
  CheckEvaluationsAndStep(Derive(runs.text, draw.window, draw.Step()), stopped.path(), draw.window,
                          true, draw.Step(), "the stopped run", failures);
  const fs::path out = stopped.path() / "output";
  int kept_days = 0;  // the days up to the last month's end before the window's last day
  const int first = DayOfYear(draw.window.first), last = DayOfYear(draw.window.last);
  for (int day = first; day < last; ++day)
    if (DateOfDay(day + 1).month != DateOfDay(day).month) kept_days = day - first + 1;
  const std::size_t expected = static_cast<std::size_t>(kept_days * (1440 / draw.Step()));
  const auto rows = SplitLines(StepRows(ReadFile(out / "precipitation.stat")));
  if (rows.size() != expected)
    failures.push_back({"StopWithoutSaving", "precipitation.stat: " + std::to_string(rows.size()) +
                                                 " rows, the months that ended before the stop " +
                                                 std::to_string(expected)});
  const auto kept = Outputs(stopped.path(), processes);
  for (const auto& [name, text] : kept) {
    const bool table = name.ends_with(".stat") || name.ends_with(".sta") || name.ends_with(".txt");
    if (!table || !straight.contains(name)) continue;
    if (!StepRows(straight.at(name)).starts_with(StepRows(text)))
      failures.push_back({"StopWithoutSaving", name + ": the rows are not the straight run's "
                                                      "first rows"});
  }
  if (fs::exists(out / "velorn_state.txt") &&
      ReadFile(out / "velorn_state.txt").find("status complete") != std::string::npos)
    failures.push_back({"StopWithoutSaving", "velorn_state.txt says the state is complete"});
  const fs::path manifest = runs.counts[0].path() / "output" / "velorn_state.txt";
  if (fs::exists(manifest))
    for (const std::string& line : SplitLines(ReadFile(manifest)))
      if (line.starts_with("file ") && fs::exists(out / line.substr(line.rfind(' ') + 1)) &&
          SectionText(runs.text, "ExternalCoupling").find(line.substr(line.rfind(' ') + 1)) ==
              std::string::npos)
        failures.push_back({"StopWithoutSaving",
                            "the state file " + line.substr(line.rfind(' ') + 1) + " written"});
}

// Every check of the runs of `row` (the same for every combination; scripts/water-balance's with
// `script`).
void CheckOutputs(const Combination& row, const Runs& runs, Failures& failures, bool script) {
  const auto outputs = Outputs(runs.counts[0].path(), runs.least);
  for (std::size_t other = 1; other < runs.counts.size(); ++other) {
    const int processes = runs.ProcessesOf(other);
    CompareOutputs(outputs, Outputs(runs.counts[other].path(), processes), "processes",
                   std::to_string(processes) + " processes", failures);
  }
  // A second control file in the same invocation runs the draw again into "output2/": the same
  // files on every process count (its checks are the first run's), but for the tables' headers
  // that name the control file.
  for (std::size_t k = 0; k < runs.counts.size(); ++k) {
    const fs::path& dir = runs.counts[k].path();
    const int processes = runs.ProcessesOf(k);
    if (!fs::exists(dir / "front-range-2.ctl")) continue;
    if (!fs::is_directory(dir / "output2")) {
      failures.push_back({"second control file", "no output2/ on " + std::to_string(processes)});
      continue;
    }
    std::map<std::string, std::string> second = Outputs(dir, processes, "output2");
    for (auto& [name, text] : second)
      for (std::size_t at = text.find("front-range-2.ctl"); at != std::string::npos;
           at = text.find("front-range-2.ctl", at))
        text.replace(at, 17, "front-range.ctl");
    CompareOutputs(Outputs(dir, processes), second, "second control file",
                   "output2/ on " + std::to_string(processes), failures);
  }
  // "coupling=save": the outside program's "SaveAndContinue" writes every buffer out at each
  // exchange and changes no output; the draw whose program says "Continue" writes the same.
  if (row.draw != nullptr && Draw::Parse(row.draw).Get("coupling") == "save") {
    TempDir plain;
    Prepare(row, plain.path(), Part::kWhole);
    WriteFile((plain.path() / "sync.txt").string(), "Command=Continue;\n");
    const RunResult result = RunDrawn(plain.path(), runs.least);
    if (result.exit_status != 0) {
      failures.push_back({"SaveAndContinue", "the run saying Continue: " + Messages(result)});
    } else {
      if (GridForm(runs.text) == "netcdf") DecodeNetcdfGrids(plain.path() / "output");
      CompareOutputs(Outputs(plain.path(), runs.least), outputs, "SaveAndContinue",
                     "the run saying SaveAndContinue", failures);
    }
  }
  if (EndingOf(row) == "stop") CheckStopped(row, runs, outputs, failures);
  const std::string out = (runs.counts[0].path() / "output/").string();
  const Features f = Derive(runs.text, WindowOf(row), StepOf(row));
  if (row.acts != nullptr) {
    double largest = 0;
    const auto table = ZoneTableRows(out + row.acts);
    for (std::size_t d = 1; d < table.size(); ++d)  // row 0: the area shares
      for (const double value : table[d]) largest = std::max(largest, std::abs(value));
    if (largest == 0.0)
      failures.push_back({"acts", std::string(row.acts) + ": the options do not act"});
  }
  const std::size_t rows = ZoneTableRows(out + "precipitation.stat").size();
  if (rows != 1 + static_cast<std::size_t>(f.steps))
    failures.push_back({"rows", std::to_string(rows - 1) + " report rows for " +
                                    std::to_string(f.steps) + " steps"});
  // The straight run of "ending=stop" is the one whose program says "Continue": it runs its
  // whole window (CheckStopped counts the stopped run's evaluations).
  CheckEvaluationsAndStep(f, runs.counts[0].path(), WindowOf(row), false, StepOf(row),
                          "the straight run", failures);
  if (runs.first && runs.second) {
    const bool noon =
        Value(ReadFile(runs.second->path() / "front-range.ctl"), "model_time", 1) != "0";
    const auto [one, two] = HalfWindows(runs.text, WindowOf(row), noon);
    // "split=step": the first half ends a step before its last day does, whose last step runs
    // alone.
    const bool chained = runs.middle.has_value();
    for (const auto& [half, window, cut, name] :
         {std::tuple{&runs.first, one, noon || chained, "the first half"},
          std::tuple{&runs.middle, Window{one.last, one.last}, false, "the step between them"},
          std::tuple{&runs.second, two, false, "the second half"}}) {
      if (!half->has_value()) continue;
      const std::string text = ReadFile((*half)->path() / "front-range.ctl");
      CheckEvaluationsAndStep(Derive(text, window, StepOf(row)), (*half)->path(), window, cut,
                              StepOf(row), name, failures);
    }
  }
  if (f.soil) {
    CheckAccount(f, out, failures);
    CheckTablesAgainstAccount(f, out, failures);
    if (script) CheckScript(f, runs, failures);
    if (!f.untabled_stores && !f.glaciers && !UnitsOverSoils(runs.text, out + "../"))
      CheckOutsideAccount(f, out, WindowOf(row), failures);
    // The glacier shares the last pass's evaluation started from: with spin-up passes those
    // every pass but the last left (a run of those passes writes them at its end).
    std::string before = out + "../glacier_fraction.asc";
    std::optional<TempDir> earlier;
    const auto massed = [&](const Tracer& t) { return MassChecked(t); };
    if (f.passes > 1 && EvaluatesOnLastDay(f, WindowOf(row)) &&
        std::any_of(f.tracers.begin(), f.tracers.end(), massed)) {
      earlier.emplace();
      Prepare(row, earlier->path(), Part::kFirstHalf);
      const RunResult passes = RunDrawn(earlier->path(), 1);
      if (passes.exit_status != 0)
        failures.push_back({"tracer account", "all passes but the last: " + Messages(passes)});
      before = (earlier->path() / "output/glacier_fraction_end.asc").string();
    }
    for (const Tracer& t : f.tracers) {
      if (massed(t)) CheckTracerMass(f, t, out, WindowOf(row), before, failures);
      CheckCellMass(f, t, out, WindowOf(row), failures);
      CheckSubbasinTracer(f, t, out, WindowOf(row), failures);
    }
  }
  CheckRiverAccount(f, out, failures);
  for (const Tracer& t : f.tracers) CheckRoutedConcentration(f, t, out, failures);
  CheckDischargeTable(f, out, failures);
  if (f.soil) CheckAccountRows(out, failures);
  CheckTableDates(f, outputs, out, WindowOf(row), failures);
  CheckEndGrids(f, out, WindowOf(row), failures);
  CheckRunoffComponents(f, out, failures);
  CheckPoints(f, out, failures);
  for (std::size_t k = 0; k < runs.counts.size(); ++k)
    CheckManifest(f, (runs.counts[k].path() / "output/").string(),
                  std::to_string(runs.ProcessesOf(k)) + " processes: ", failures);
  CheckBounds(f, outputs, out, failures);
  CheckFinite(outputs, out, "", failures);
  CheckStateFinite(runs.counts[0].path(), "", failures);
  if (runs.middle) {
    CheckFinite(Outputs(runs.middle->path(), runs.half_processes),
                (runs.middle->path() / "output/").string(), "the step between the halves ",
                failures);
    CheckStateFinite(runs.middle->path(), "the step between the halves ", failures);
  }
  if (runs.first) {
    CheckFinite(Outputs(runs.first->path(), runs.half_processes),
                (runs.first->path() / "output/").string(), "first half ", failures);
    CheckStateFinite(runs.first->path(), "first half ", failures);
  }
  if (runs.second) {
    CheckWarmStart(row, f, runs, failures);
    CheckSecondHalf(row, runs, failures);
    CheckFinite(Outputs(runs.second->path(), runs.half_processes),
                (runs.second->path() / "output/").string(), "second half ", failures);
    CheckStateFinite(runs.second->path(), "second half ", failures);
  }
  if (runs.rounded_second) CheckRoundedWarmStart(row, runs, failures);
}

}  // namespace

// An output the checks cannot read fails the combination, as any other fault of its outputs.
void CheckRuns(const Combination& row, const Runs& runs, Failures& failures, bool script) {
  try {
    CheckOutputs(row, runs, failures, script);
  } catch (const std::exception& error) {
    failures.push_back(
        {"readable", std::string("an output the checks cannot read: ") + error.what()});
  }
}

namespace {

// True when the halves of a drawn warm start leave the second half no step: they split the
// window after its middle day (at its noon with "split=noon" and steps shorter than a day;
// spin-up passes split the passes instead), and a window of one day has none after it. The
// generator draws two days or more; such a draw is given by hand.
bool WithoutSecondHalf(const Combination& row) {
  if (row.draw == nullptr) return false;
  const Draw draw = Draw::Parse(row.draw);
  return Days(WindowOf(row)) == 1 && draw.Get("spinup") != "passes" &&
         (draw.Get("split") != "noon" || draw.Step() == 1440);
}

}  // namespace

// The runs of `row` (or its refusal) and, where it runs, every check of them.
Verdict Verify(const Combination& row, const Scope& scope, Runs* kept) {
  Verdict verdict;
  Failures& failures = verdict.failures;
  static const std::vector<Refusal> kNone;
  const std::vector<Refusal> refusals =
      row.draw != nullptr ? Refusals(Draw::Parse(row.draw)) : kNone;
  // A warm start with no step in its second half: the model refuses that half, whose end lies
  // before its start, naming both (code 17), and the draw is refused as a forbidden pair is.
  if (scope.warm && !VELORN_SANITIZED_BUILD && refusals.empty() && WithoutSecondHalf(row)) {
    static const Refusal kNoSecondHalf = {"a warm start after the one day of its window", 17,
                                          "lies before its start"};
    TempDir second;
    Prepare(row, second.path(), Part::kSecondHalf);
    const RunResult result =
        RunDrawn(second.path(), std::stoi(Draw::Parse(row.draw).Get("halves")));
    if (result.exit_status == kNoSecondHalf.code &&
        result.diag.find("exit code 17\"") != std::string::npos &&
        FatalLines(result).find(kNoSecondHalf.message) != std::string::npos)
      verdict.refused = kNoSecondHalf;
    else
      failures.push_back({"refusal", "expected the refusal of " + std::string(kNoSecondHalf.pair) +
                                         " (code 17):\n" + Messages(result)});
    return verdict;
  }
  // Under the sanitizers on 3 processes only: the normal build compares the process counts (the
  // straight run on 1 with the halves on 3), this one looks for memory faults in each combination.
  Runs own;
  Runs& runs = kept != nullptr ? *kept : own;
  runs.least = VELORN_SANITIZED_BUILD ? 3 : 1;
  if (row.draw != nullptr) runs.half_processes = std::stoi(Draw::Parse(row.draw).Get("halves"));
  if (row.draw != nullptr) runs.locale = Draw::Parse(row.draw).Get("locale");
  if (row.draw != nullptr) runs.own_names = Draw::Parse(row.draw).Get("names") == "own";
  for (int processes = runs.least; processes <= std::max(runs.least, scope.processes);
       processes += Runs::kProcessStep) {
    const fs::path& dir = runs.counts.emplace_back().path();
    runs.text = Prepare(row, dir, Part::kWhole);
    // Both counts run with the threads the combination asks for; the halves, with one each, hold
    // them to a single thread's.
    const int threads = ThreadsOf(row);
    const RunResult result = RunDrawn(dir, processes, threads);
    // VELORN_MATRIX_KEEP=<folder>: the first run is kept there to look at.
    if (const char* keep = std::getenv("VELORN_MATRIX_KEEP");
        keep != nullptr && processes == runs.least) {
      fs::remove_all(keep);
      fs::copy(dir, keep, fs::copy_options::recursive);
    }
    if (!refusals.empty()) {
      // A forbidden pair: the run ends with its code and a FATAL message naming it.
      // (The exit status keeps the code's lowest byte.)
      for (const Refusal& refusal : refusals)
        if (result.exit_status == refusal.code % 256 &&
            result.diag.find("exit code " + std::to_string(refusal.code) + "\"") !=
                std::string::npos &&
            FatalLines(result).find(refusal.message) != std::string::npos)
          verdict.refused = refusal;
      if (!verdict.refused)
        failures.push_back({"refusal", "expected the refusal of " + std::string(refusals[0].pair) +
                                           " (code " + std::to_string(refusals[0].code) + "):\n" +
                                           Messages(result)});
      return verdict;
    }
    // The coupled program's "Finish" ends the run after the step that read it, with code 99.
    const int code = EndingOf(row) == "finish" ? 99 : 0;
    if (result.exit_status != code ||
        result.diag.find("exitcode " + std::to_string(code)) == std::string::npos) {
      failures.push_back({"exit", std::to_string(processes) + " processes, " + Messages(result)});
      return verdict;
    }
    if (GridForm(runs.text) == "netcdf")
      for (const char* folder : {"output", "output2"}) DecodeNetcdfGrids(dir / folder);
    // A sub-model of another interval than the step, and no other, is named.
    const std::vector<double> paces = Paces(runs.text, StepOf(row));
    const bool other = std::any_of(paces.begin(), paces.end(), [](double p) { return p != 1; });
    if ((result.Describe().find("differs from the step of the meteorological data") !=
         std::string::npos) != other)
      failures.push_back(
          {"steps", "a sub-model's interval other than the step " +
                        std::string(other ? "not named: " : "named where none is: ") +
                        result.Describe()});
    // The coupled partner hands a table 1 m below every cell's surface: none lies above it.
    if (result.Describe().find("lies above the ground surface") != std::string::npos)
      failures.push_back({"coupling", std::to_string(processes) +
                                          " processes: a table 1 m below the surface taken as "
                                          "above it: " +
                                          result.Describe()});
  }
  // The sanitizers look for memory faults in the one run: the normal build compares the warm
  // start as it compares the process counts.
  if (scope.warm && !VELORN_SANITIZED_BUILD && !RunHalves(row, runs, failures)) return verdict;
  CheckRuns(row, runs, failures);
  return verdict;
}

}  // namespace velorn::test
