// The option matrix: each check shown to fail, by the faults it guards planted in a passing
// draw's outputs (see option_matrix.h).
#include "tests/runs/option_matrix.h"

namespace velorn::test {
namespace {

// ---- Each check shown to fail ------------------------------------------------------------------

// A copy of the folders of `runs`, to plant a fault in.
void CopyRuns(const Runs& from, Runs& to) {
  const auto copy = [](const TempDir& dir, TempDir& into) {
    fs::copy(dir.path(), into.path(), fs::copy_options::recursive);
  };
  to.least = from.least;
  to.text = from.text;
  to.locale = from.locale;
  to.script = from.script;
  to.own_names = from.own_names;
  for (const TempDir& dir : from.counts) copy(dir, to.counts.emplace_back());
  for (const auto& [source, target] : {std::pair{&from.reference, &to.reference},
                                       {&from.first, &to.first},
                                       {&from.middle, &to.middle},
                                       {&from.second, &to.second},
                                       {&from.rounded_first, &to.rounded_first},
                                       {&from.rounded_middle, &to.rounded_middle},
                                       {&from.rounded_second, &to.rounded_second},
                                       {&from.twin_middle, &to.twin_middle},
                                       {&from.twin_second, &to.twin_second}})
    if (source->has_value()) copy(**source, target->emplace());
}

// Value `column` of the first row (or of every row) of the account of run folder `dir` (of
// subbasin `subbasin`'s rows alone, where one is named) becomes what `change` makes of it (the
// other values as written).
void PlantInAccount(const fs::path& dir, const std::string& column,
                    const std::function<std::string(double)>& change, bool every_row = false,
                    const std::string& subbasin = "") {
  const fs::path path = dir / "output/water_balance.txt";
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  std::vector<std::string> columns;
  for (std::string& line : lines) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    if (line.starts_with("period")) columns = cells;
    if (line.empty() || line[0] == '#' || line.starts_with("period")) continue;
    if (!subbasin.empty() && (cells.size() < 2 || cells[1] != subbasin)) continue;
    const auto at = static_cast<std::size_t>(std::find(columns.begin(), columns.end(), column) -
                                             columns.begin());
    ASSERT_LT(at, cells.size()) << "no column " << column;
    cells[at] = change(std::stod(cells[at]));
    line = cells[0];
    for (std::size_t k = 1; k < cells.size(); ++k) line += "\t" + cells[k];
    if (!every_row) break;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFile(path, text);
}

// The value of the last subbasin in the last row of a text output of run folder `dir` (the
// word before the basin's, the row's last) becomes `value`; with `basin`, the basin's.
void PlantInLastRow(const fs::path& dir, const std::string& name, const std::string& value,
                    bool basin = false) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  std::string text = ReadFile(path);
  const std::size_t last = text.find_last_not_of(" \t\n") + 1;
  const std::size_t end =
      basin ? last : text.find_last_not_of(" \t", text.find_last_of(" \t", last - 1)) + 1;
  const std::size_t at = text.find_last_of(" \t", end - 1) + 1;
  text.replace(at, end - at, value);
  WriteFile(path, text);
}

// Level `level` of the first cell of soil `soil` (soil.asc) in a grid or stack of run folder `dir`
// becomes `value` (the file rewritten as an ASCII grid, which reads back alike).
void PlantInCell(const fs::path& dir, const std::string& name, long soil, std::size_t level,
                 const std::function<double(double)>& change) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  GridFile grid = ReadGridFile(path.string());
  const std::vector<double> soils = GridCells((dir / "soil.asc").string());
  const auto cell = std::find(soils.begin(), soils.end(), static_cast<double>(soil));
  ASSERT_NE(cell, soils.end()) << "no cell of soil " << soil;
  double& value =
      grid.values.at(static_cast<std::size_t>(cell - soils.begin()) * grid.levels + level);
  value = change(value);
  WriteFile(path, AsciiGridText(grid));
}
void PlantInCell(const fs::path& dir, const std::string& name, long soil, std::size_t level,
                 double value) {
  PlantInCell(dir, name, soil, level, [value](double) { return value; });
}

// Every value of a grid or stack of run folder `dir` becomes what `change` makes of it (the
// file's nodata kept, so signed amounts below -9999 change too; the file rewritten in its form, a
// binary one with every digit, so that only the change differs).
void ChangeGrid(const fs::path& dir, const std::string& name,
                const std::function<double(double)>& change) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  GridFile grid = ReadGridFile(path.string());
  for (double& value : grid.values)
    if (value != grid.geometry.nodata) value = change(value);
  WriteFile(path, IsBinaryGridFile(ReadFile(path)) ? BinaryGridBytes(grid) : AsciiGridText(grid));
}

// In a file of columns of run folder `dir` (the header its first line, tabs between the
// columns), the first column whose name starts with `column` becomes `value` in data row `row`
// (0: the first row that begins with a digit).
void PlantInColumn(const fs::path& dir, const std::string& name, const std::string& column,
                   std::size_t row, const std::string& value) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  ASSERT_FALSE(lines.empty());
  const auto cells = [](const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    return cells;
  };
  const std::vector<std::string> columns = cells(lines[0]);
  const auto at = static_cast<std::size_t>(
      std::find_if(columns.begin(), columns.end(),
                   [&](const std::string& c) { return c.starts_with(column); }) -
      columns.begin());
  ASSERT_LT(at, columns.size()) << name << " has no column " << column;
  std::size_t seen = 0;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    if (lines[n].empty() || std::isdigit(static_cast<unsigned char>(lines[n][0])) == 0 ||
        seen++ != row)
      continue;
    std::vector<std::string> values = cells(lines[n]);
    ASSERT_LT(at, values.size());
    values[at] = value;
    lines[n] = values[0];
    for (std::size_t k = 1; k < values.size(); ++k) lines[n] += "\t" + values[k];
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return WriteFile(path, text);
  }
  FAIL() << name << " has no data row " << row;
}

std::string Decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// The first number of the storage content file of process 0 in run folder `dir` becomes `value`.
void PlantInStorageContent(const fs::path& dir, const std::string& value) {
  const fs::path path = dir / "output/soilstorage_0";
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no soilstorage_0";
  std::string text = ReadFile(path);
  const std::size_t line = text.find('\n');
  ASSERT_NE(line, std::string::npos);
  const std::size_t at = text.find_first_of("0123456789", line);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, text.find_first_not_of("0123456789.eE+-", at) - at, value);
  WriteFile(path, text);
}

// The value of subbasin `subbasin` in the last row of a table (or in the row `row` of a booking
// file) of run folder `dir` changed by `change`.
void ShiftSubbasin(const fs::path& dir, const std::string& name, double change,
                   const std::string& row = "", std::size_t subbasin = 1) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  std::size_t target = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (row.empty() ? !lines[k].empty() && std::isdigit(static_cast<unsigned char>(lines[k][0]))
                    : lines[k].starts_with(row + "\t"))
      target = k;
  ASSERT_LT(target, lines.size()) << "no row " << row << " in " << name;
  std::vector<std::string> cells;
  std::istringstream in(lines[target]);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  const std::size_t at = (row.empty() ? 3 : 0) + subbasin;
  ASSERT_LT(at, cells.size());
  cells[at] = Decimals(ReadDouble(cells[at]) + change);
  lines[target] = cells[0];
  for (std::size_t k = 1; k < cells.size(); ++k) lines[target] += "\t" + cells[k];
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  WriteFile(path, text);
}

// `amount` of a grid or stack of run folder `dir` moved from level `level` of the first cell of
// subbasin 1 (zones.asc) to that of the first cell of subbasin 2 (the file rewritten in its
// form, a binary one with every digit): the basin's sum is kept.
void MoveBetweenSubbasins(const fs::path& dir, const std::string& name, std::size_t level,
                          double amount) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  GridFile grid = ReadGridFile(path.string());
  const std::vector<double> zones = GridCells((dir / "zones.asc").string());
  const auto one = std::find(zones.begin(), zones.end(), 1.0),
             two = std::find(zones.begin(), zones.end(), 2.0);
  ASSERT_TRUE(one != zones.end() && two != zones.end()) << "no cells of subbasins 1 and 2";
  grid.values.at(static_cast<std::size_t>(one - zones.begin()) * grid.levels + level) -= amount;
  grid.values.at(static_cast<std::size_t>(two - zones.begin()) * grid.levels + level) += amount;
  WriteFile(path, IsBinaryGridFile(ReadFile(path)) ? BinaryGridBytes(grid) : AsciiGridText(grid));
}

// The data rows of a table of run folder `dir` (the lines that begin with a year, in order)
// as `edit` makes them; the lines before and after them kept.
void EditRows(const fs::path& dir, const std::string& name,
              const std::function<void(std::vector<std::string>&)>& edit) {
  const fs::path path = dir / "output" / name;
  ASSERT_TRUE(fs::exists(path)) << "the run wrote no " << name;
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  std::string before, after;
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    const bool dated = line.size() > 4 && std::isdigit(static_cast<unsigned char>(line[0])) != 0 &&
                       line[4] == '\t';
    if (dated && after.empty())
      rows.push_back(line);
    else
      (rows.empty() ? before : after) += line + "\n";
  }
  ASSERT_FALSE(rows.empty()) << name << " has no dated rows";
  edit(rows);
  std::string text = before;
  for (const std::string& row : rows) text += row + "\n";
  WriteFile(path, text + after);
}

// Column `column` (0: the year) of a tab-separated row as `change` makes its value, written
// with five decimals.
void ChangeCell(std::string& row, std::size_t column, const std::function<double(double)>& change) {
  std::vector<std::string> cells;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  ASSERT_LT(column, cells.size());
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", change(ReadDouble(cells[column])));
  cells[column] = text;
  row = cells[0];
  for (std::size_t k = 1; k < cells.size(); ++k) row += "\t" + cells[k];
}

// In the account of run folder `dir`, `amount` of subbasin `subbasin`'s rows (every period's and
// the run's) moved from column `from` to column `to`: each row still closes.
void MoveInAccount(const fs::path& dir, const std::string& subbasin, const std::string& from,
                   const std::string& to, double amount, bool first_only = false) {
  for (const auto& [column, change] : {std::pair{from, -amount}, {to, amount}})
    PlantInAccount(
        dir, column, [change](double v) { return Decimals(v + change); }, !first_only, subbasin);
}

// scripts/water-balance with a fault: `edit` (sed expressions) applied to a copy of it beside a
// copy of its map of tables, or, with `terms` (an awk program), the script's terms file edited
// by the program after the script ran. Returns the copy's path (kept to the end of the tests).
std::string PlantedScript(const std::string& edit, const std::string& terms = "") {
  static TempDir folder;
  static int count = 0;
  const fs::path dir = folder.path() / std::to_string(++count);
  fs::create_directories(dir);
  const fs::path scripts = ExampleDir().parent_path().parent_path() / "scripts";
  fs::copy_file(scripts / "water-balance-tables.txt", dir / "water-balance-tables.txt");
  WriteFile(dir / "real", ReadFile(scripts / "water-balance"));
  if (!edit.empty()) RunCommand(dir.string(), {"sed", "-i", edit, "real"});
  WriteFile(dir / "water-balance",
            "#!/bin/sh\n\"" + (dir / "real").string() +
                "\" \"$@\" || exit $?\n"
                "terms=\"$(dirname \"$1\")/output/water_balance_terms.txt\"\n"
                "awk 'BEGIN { FS = OFS = \"\\t\" } " +
                terms +
                " { print }' \"$terms\" > \"$terms.new\"\n"
                "mv \"$terms.new\" \"$terms\"\n");
  for (const char* name : {"real", "water-balance"})
    fs::permissions(dir / name, fs::perms::owner_all);
  return (dir / "water-balance").string();
}

// A fault planted in the outputs of a passing combination and the check that must catch it.
struct Planted {
  const char* fault;
  const char* check;
  std::function<void(Runs&)> plant;
};

// A draw that passes every check: a conservative, a decaying and an evaporating tracer from the
// rain and a conservative one from the soil ("cc2"), leaves and snow, routing to the outlet
// through a reservoir, a control point, warm started.
constexpr const char* kPassingDraw =
    "point=1 reservoir=table tracers=cr.dr.er.cs start=20/1 days=4";

// `plant` in the straight run on every process count and in the second half alike: no
// comparison of them shows it.
void PlantEverywhere(Runs& r, const std::function<void(const fs::path&)>& plant) {
  for (const TempDir& dir : r.counts) plant(dir.path());
  plant(r.second->path());
}

// 1 mm of subbasin 1's aquifer moved to its soil in the soil profile's table and in every
// account alike: only the end grids tell it.
void MoveAquiferToSoil(Runs& r) {
  PlantEverywhere(r, [](const fs::path& dir) {
    ShiftSubbasin(dir, "sb2.stat", 1.0);
    MoveInAccount(dir, "1", "dS_groundwater", "dS_soil", 1.0);
  });
}

const std::vector<Planted>& PlantedFaults() {
  static const std::vector<Planted> faults = {
      {"a residual of nan", "water account",
       [](Runs& r) {
         PlantInAccount(r.counts[0].path(), "residual", [](double) { return "nan"; });
       }},
      {"a term changed, the residual left as it was", "water account",
       [](Runs& r) {
         PlantInAccount(r.counts[0].path(), "runoff", [](double v) { return Decimals(v + 0.01); });
       }},
      {"nan in the last row of a tracer table", "finite",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "conunsat.sta", "nan"); }},
      {"a word where a subbasin table holds a number", "readable",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "sb1.stat", "O.25"); }},
      // Faults that keep every sum of the account: only the tables can show them.
      {"0.05 mm of runoff booked as soil evaporation in every row of every account",
       "tables and account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInAccount(
               dir, "runoff", [](double v) { return Decimals(v - 0.05); }, true);
           PlantInAccount(
               dir, "E_soil", [](double v) { return Decimals(v + 0.05); }, true);
         });
       }},
      {"0.05 mm of a subbasin's last row moved from qg.stat to etr.stat", "tables and account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ShiftSubbasin(dir, "qg.stat", -0.05);
           ShiftSubbasin(dir, "etr.stat", 0.05);
         });
       }},
      {"0.05 mm of runoff lost between the soil zone and the rivers", "tables and account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ShiftSubbasin(dir, "routing_solute.txt", -0.05, "water_runoff");
           ShiftSubbasin(dir, "routing_solute.txt", -0.05, "water_outlet");
         });
       }},
      {"0.5 mm of a subbasin's snow moved to its soil in the last rows of the storage tables",
       "stores and account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ShiftSubbasin(dir, "snowstorage.stat", -0.5);
           ShiftSubbasin(dir, "sb2.stat", 0.5);
         });
       }},
      // The draw has no ponds: a ponds' table in both halves that changes where the account's
      // ponds do not.
      {"the soil profile's table in the halves' folders as the ponds' table", "stores and account",
       [](Runs& r) {
         for (const fs::path& half : {r.first->path() / "output", r.second->path() / "output"})
           fs::copy_file(half / "sb2.stat", half / "pond.stat");
       }},
      {"1 of a conservative tracer moved from a soil layer of subbasin 1 to one of subbasin 2",
       "subbasin tracer account",
       [](Runs& r) {
         PlantEverywhere(
             r, [](const fs::path& dir) { MoveBetweenSubbasins(dir, "conunsat.dbl", 1, 1.0); });
       }},
      // What the soil held at the split is known: the second half's account of the soil's
      // tracer closes per subbasin.
      {"1 of the soil's tracer moved from a soil layer of subbasin 1 to one of subbasin 2",
       "subbasin tracer account",
       [](Runs& r) {
         PlantEverywhere(
             r, [](const fs::path& dir) { MoveBetweenSubbasins(dir, "cc2unsat.dbl", 1, 1.0); });
       }},
      // The basin's runoff solute kept: subbasin 1's runoff carried 0.01 more, subbasin 2's less.
      {"0.01 of a conservative tracer's runoff moved from subbasin 2 to 1 in its last report",
       "subbasin tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           const auto q = ZoneTableRows((dir / "output/qg.stat").string());
           ASSERT_TRUE(q.size() > 1 && q.back()[0] > 0 && q.back()[1] > 0)
               << "no runoff of subbasins 1 and 2 in the last report";
           ShiftSubbasin(dir, "conunsat.sta", 0.01 / q.back()[0]);
           ShiftSubbasin(dir, "conunsat.sta", -0.01 * q[0][0] / (q[0][1] * q.back()[1]), "", 2);
         });
       }},
      // The tracer from the soil reaches the outlet in the window, the rain's does not.
      {"the outlet's concentration of a tracer in the routing's table 10 % above what left there",
       "tracer tables",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           const auto c = ZoneTableRows((dir / "output/cc2routi.sta").string());
           ASSERT_TRUE(c.size() > 1 && c.back()[4] > 0) << "no cc2 at the outlet";
           ShiftSubbasin(dir, "cc2routi.sta", 0.1 * c.back()[4], "", 5);
         });
       }},
      // Subbasin 4 gathers the runoff of 1 and 2: an inner outlet, held to the runoff upstream.
      {"the concentration of a tracer at an inner outlet 10 % above what the runoff upstream "
       "gave in one report",
       "tracer tables",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           const auto c = ZoneTableRows((dir / "output/cc2routi.sta").string());
           ASSERT_TRUE(c.size() > 2 && c[2][3] > 0) << "no cc2 at subbasin 4's outlet";
           EditRows(dir, "cc2routi.sta", [&](std::vector<std::string>& rows) {
             ChangeCell(rows.at(1), 7, [](double v) { return 1.1 * v; });
           });
         });
       }},
      {"nan in the last row of the first half's runoff table", "finite",
       [](Runs& r) { PlantInLastRow(r.first->path(), "qg.stat", "nan"); }},
      {"a row of the first half's runoff table that is not the straight run's", "warm start",
       [](Runs& r) { ShiftSubbasin(r.first->path(), "qg.stat", 0.01); }},
      {"nan in a storage content file", "finite",
       [](Runs& r) { PlantInStorageContent(r.counts[0].path(), "nan"); }},
      {"nan in the diagnostics file", "finite",
       [](Runs& r) {
         const fs::path diag = r.counts[0].path() / "Velorn_Diag_0.xml";
         std::string text = ReadFile(diag);
         const std::size_t at = text.rfind("description= \"");
         ASSERT_NE(at, std::string::npos);
         text.insert(at + 14, "nan ");
         WriteFile(diag, text);
       }},
      {"a residual of 0.5 mm in the second half", "water account",
       [](Runs& r) {
         PlantInAccount(r.second->path(), "runoff", [](double v) { return Decimals(v - 0.5); });
         PlantInAccount(r.second->path(), "residual", [](double) { return "0.500000000"; });
       }},
      // Each half closes; together they are not the straight run.
      {"0.5 mm of the second half's runoff evaporated instead", "warm start",
       [](Runs& r) {
         PlantInAccount(r.second->path(), "runoff", [](double v) { return Decimals(v - 0.5); });
         PlantInAccount(r.second->path(), "E_soil", [](double v) { return Decimals(v + 0.5); });
       }},
      {"a booking of the second half changed", "warm start",
       [](Runs& r) { PlantInLastRow(r.second->path(), "routing_solute.txt", "123.000000000"); }},
      {"a file written on 3 processes only", "processes",
       [](Runs& r) { WriteFile(r.counts[1].path() / "output/extra.stat", "1\n"); }},
      {"a file of process shares written on 1 process only", "processes",
       [](Runs& r) { WriteFile(r.counts[0].path() / "output/extra_000", "1\n"); }},
      {"a dated grid's counter that differs", "processes",
       [](Runs& r) {
         WriteFile(r.counts[0].path() / "output/g_20190120.000_001", "1\n");
         WriteFile(r.counts[1].path() / "output/g_20190120.000_001", "2\n");
       }},
      // Gone from every run but the first half, whose manifest lists it: no comparison shows it.
      {"a state file the second half read that no run's end holds", "warm start",
       [](Runs& r) {
         for (const TempDir& dir : r.counts) fs::remove(dir.path() / "output/qunten.stk");
         fs::remove(r.second->path() / "output/qunten.stk");
       }},
      {"a file of the straight run that the halves do not write", "warm start",
       [](Runs& r) {
         for (const TempDir& dir : r.counts) WriteFile(dir.path() / "output/extra.stat", "1\n");
       }},
      {"a subbasin's evapotranspiration table 2 mm off its account", "outside account",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "etr.stat", "2.5"); }},
      {"a tracer's concentration below 0", "bounds",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "conunsat.sta", "-0.001"); }},
      {"snow below 0", "bounds",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "snowstorage.stat", "-0.5"); }},
      {"a root zone wetter than water", "bounds",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "sb1.stat", "1.5"); }},
      // Sandy loam holds at most 0.39 in its fourth layer, loam 0.41.
      {"a layer of sandy loam at 0.40, wetter than its soil's pores", "bounds",
       [](Runs& r) { PlantInCell(r.counts[0].path(), "theta.stk", 2, 4, 0.40); }},
      {"a subbasin's soil profiles holding more than the deepest saturated one", "bounds",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "sb2.stat", "800.0"); }},
      {"a water table above the surface", "bounds",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "gwstand.stat", "0.5"); }},
      // Under the leaves the evaporating tracer has no bound of its concentration but its mass.
      {"an evaporating tracer in a cell's top layer beyond what the rain brought the cell",
       "bounds", [](Runs& r) { PlantInCell(r.counts[0].path(), "evaunsat.dbl", 1, 1, 900); }},
      {"the water leaving at the outlet changed, the channels' left as it was", "river account",
       [](Runs& r) {
         const fs::path path = r.counts[0].path() / "output/routing_solute.txt";
         std::string text = ReadFile(path);
         const std::size_t row = text.find("\nwater_outlet\t");
         ASSERT_NE(row, std::string::npos) << "no row water_outlet";
         const std::size_t end = text.find('\n', row + 1), last = text.rfind('\t', end);
         text.replace(last + 1, end - last - 1, "0.000000000");
         WriteFile(path, text);
       }},
      {"more of a decaying tracer in the channels than the rain brought", "tracer account",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "decchann.sta", "1e6", true); }},
      // A binary grid is read by its bytes, whatever its name says (a form's other extension).
      {"nan in a binary grid named for no form", "finite",
       [](Runs& r) {
         const fs::path out = r.counts[0].path() / "output";
         GridFile grid = ReadGridFile((out / "coninter.dbl").string());
         grid.values.back() = std::nan("");
         WriteFile((out / "coninter.grid").string(), BinaryGridBytes(grid));
       }},
      {"a second control file's run that writes another table", "second control file",
       [](Runs& r) {
         const fs::path dir = r.counts[0].path();
         WriteFile((dir / "front-range-2.ctl").string(), "");
         fs::copy(dir / "output", dir / "output2", fs::copy_options::recursive);
         PlantInLastRow(dir, "../output2/etr.stat", "2.5");
       }},
      {"more of an evaporating tracer in the channels than the rain brought", "tracer account",
       [](Runs& r) { PlantInLastRow(r.counts[0].path(), "evachann.sta", "1e6", true); }},
      // What the soil held at the start is known in the second half (the first half's end).
      {"a tracer from the soil off by 1 in a cell's top layer (0.04 % of it)", "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInCell(dir, "cc2unsat.dbl", 2, 1, [](double v) { return v + 1.0; });
         });
       }},
      {"a decaying tracer's stores at 0.3 of what they hold: more decay than its half-time allows",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           for (const char* name : {"decunsat.dbl", "decsnow_.dbl", "decinter.dbl"})
             ChangeGrid(dir, name, [](double v) { return 0.3 * v; });
         });
       }},
      {"a reservoir holding 2000 m3 more than its inflow less its outflow gave it", "river account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           const fs::path path = dir / "output/res5.txt";
           std::string text = ReadFile(path);
           const std::size_t row = text.rfind("\n2019");
           std::size_t volume = text.find('\t', row);
           for (int k = 0; k < 5; ++k) volume = text.find('\t', volume + 1);  // after the area
           const std::size_t end = text.find('\t', volume + 1);
           const double v = std::stod(text.substr(volume + 1, end - volume - 1));
           text.replace(volume + 1, end - volume - 1, std::to_string(v + 2000));
           WriteFile(path, text);
         });
       }},
      // Irrigation from a river that runs short: the cells received river water the routing did
      // not give up (and the rivers owe none).
      {"0.3 mm of irrigation from the rivers that the rivers never gave", "river account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           WriteFile(dir / "output/irrigation_solute.txt",
                     "tracer\t1\t2\t3\t4\t5\tbasin\n"
                     "surface_water\t0\t0\t0\t0\t0\t0.300000000\n"
                     "owed\t0\t0\t0\t0\t0\t0.000000000\n");
         });
       }},
      {"a subbasin's cells receiving 0.3 of a tracer from the rivers that no river gave them",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           WriteFile(dir / "output/irrigation_solute.txt",
                     "tracer\t1\t2\t3\t4\t5\tbasin\n"
                     "surface_water\t0\t0\t0\t0\t0\t0.000000000\n"
                     "owed\t0\t0\t0\t0\t0\t0.000000000\n"
                     "con\t0\t0.300000000\t0\t0\t0\t0.000000000\n"
                     "con_pending\t0\t-0.300000000\t0\t0\t0\t0.000000000\n");
         });
       }},
      {"snow below 0 in one cell on a mid-run day", "bounds",
       [](Runs& r) { PlantInColumn(r.counts[0].path(), "points.txt", "SWE/", 1, "-0.3"); }},
      {"a layer wetter than its soil's pores in one cell on a mid-run day", "bounds",
       [](Runs& r) { PlantInColumn(r.counts[0].path(), "points.txt", "TH/", 1, "0.6"); }},
      {"the control point's third layer wetter than its soil's pores on a mid-run day", "bounds",
       [](Runs& r) { PlantInColumn(r.counts[0].path(), "theta.txt", "[3]", 2, "0.55"); }},
      {"the control point's water table above the surface on a mid-run day", "bounds",
       [](Runs& r) { PlantInColumn(r.counts[0].path(), "other.txt", "GWST", 1, "0.2"); }},
      // The routing books what left at the outlet (subbasin 5); the discharge table must show it.
      {"the outlet's discharge 5 % up in every row", "discharge table",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "discharge.stat", [](std::vector<std::string>& rows) {
           for (std::string& row : rows) ChangeCell(row, 8, [](double q) { return 1.05 * q; });
         });
       }},
      {"the outlet's discharge 10 % up in one row", "discharge table",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "discharge.stat", [](std::vector<std::string>& rows) {
           ChangeCell(rows.at(1), 8, [](double q) { return 1.1 * q; });
         });
       }},
      {"the discharge table's values shifted by one step", "discharge table",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "discharge.stat", [](std::vector<std::string>& rows) {
           const std::vector<std::string> was = rows;
           for (std::size_t k = 1; k < rows.size(); ++k)
             rows[k] = was[k].substr(0, was[k].find('\t', 11)) +
                       was[k - 1].substr(was[k - 1].find('\t', 11));
         });
       }},
      {"the basin's column of a routing booking off its subbasins", "discharge table",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ShiftSubbasin(dir, "routing_solute.txt", 0.01, "water_channels_end", 5);
         });
       }},
      {"0.05 mm of runoff booked as soil evaporation in a year's row of a subbasin alone",
       "account rows",
       [](Runs& r) { MoveInAccount(r.counts[0].path(), "1", "runoff", "E_soil", 0.05, true); }},
      {"0.05 mm of runoff booked as soil evaporation in every basin row", "account rows",
       [](Runs& r) { MoveInAccount(r.counts[0].path(), "basin", "runoff", "E_soil", 0.05); }},
      // The tables and the second half's account agree on it: only the grids show it.
      {"0.5 mm of a subbasin's soil moved to its snow in the last rows of the storage tables and "
       "in the second half's account",
       "end grids",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ShiftSubbasin(dir, "snowstorage.stat", 0.5);
           ShiftSubbasin(dir, "sb2.stat", -0.5);
         });
         MoveInAccount(r.second->path(), "1", "dS_soil", "dS_snow", 0.5);
       }},
      {"a cell's top layer 0.01 wetter in the end's stack than the soil profile's table",
       "end grids",
       [](Runs& r) {
         PlantInCell(r.counts[0].path(), "theta.stk", 2, 1, [](double v) { return v + 0.01; });
       }},
      {"the water table's table 0.05 m off its grid in a subbasin's last row", "end grids",
       [](Runs& r) { ShiftSubbasin(r.counts[0].path(), "gwstand.stat", 0.05); }},
      {"two days' rows of the runoff table swapped", "table dates",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "qg.stat",
                  [](std::vector<std::string>& rows) { std::swap(rows.at(1), rows.at(2)); });
       }},
      {"a row appended to a tracer table", "table dates",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "conunsat.sta",
                  [](std::vector<std::string>& rows) { rows.push_back(rows.back()); });
       }},
      {"a date of the snow table a day late", "table dates",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "snowstorage.stat", [](std::vector<std::string>& rows) {
           ChangeCell(rows.at(2), 2, [](double day) { return day + 1; });
         });
       }},
      {"a subbasin's interflow 0.01 mm above what the total runoff holds", "runoff components",
       [](Runs& r) { ShiftSubbasin(r.counts[0].path(), "qi.stat", 0.01); }},
      {"a cell's snow in the last row of points.txt 1 mm above its grid", "points",
       [](Runs& r) {
         const auto rows = DataRows((r.counts[0].path() / "output/points.txt").string());
         ASSERT_FALSE(rows.empty());
         PlantInColumn(r.counts[0].path(), "points.txt", "SWE/", rows.size() - 1,
                       std::to_string(rows.back().at(4) + 1.0));
       }},
      {"scripts/water-balance reading numbers by a comma-decimal locale's rules",
       "water-balance script",
       [](Runs& r) {
         r.locale = "comma";
         r.script = PlantedScript("/^export LC_ALL=C$/d");
       }},
      {"scripts/water-balance finding the tables under the example's names alone",
       "water-balance script",
       [](Runs& r) {
         r.own_names = true;
         r.script = PlantedScript(
             R"(s|\[ -f "\$out/\$word" \]|[ -f "$out/$word" ] \&\& [ "${word%.stat}" != "$word" ]|)");
       }},
      {"scripts/water-balance's runoff 5 % above its table's", "water-balance script",
       [](Runs& r) {
         r.script = PlantedScript("", "$1 == \"Q\" && $3 == \"run\" { $5 = $5 * 1.05 }");
       }},
      {"scripts/water-balance's outlet discharge 5 % above the routing's", "water-balance script",
       [](Runs& r) {
         r.script = PlantedScript("", "$2 == \"water_outlet\" { $10 = $10 * 1.05 }");
       }},
      {"a file of the first half's state changed after its manifest", "state manifest",
       [](Runs& r) { PlantInCell(r.first->path(), "snowstorage.dbl", 2, 0, 7.0); }},
      {"the straight run's manifest dated a day early", "state manifest",
       [](Runs& r) {
         const fs::path path = r.counts[0].path() / "output/velorn_state.txt";
         std::string text = ReadFile(path);
         const std::size_t at = text.find("date 2019 1 23 ");
         ASSERT_NE(at, std::string::npos) << "no date 2019 1 23 in the manifest";
         text.replace(at, 15, "date 2019 1 22 ");
         WriteFile(path, text);
       }},
  };
  return faults;
}

// A draw whose fixed heads feed a well-conducting aquifer (down to about -1e5 mm x concentration
// in a cell) and whose dynamic glaciers' evaluation on the last day moves solute into the stores,
// with a conservative and a decaying tracer from the rain and the aquifer: the second half's
// account of each (the straight run's knows no aquifer's start) reads all of it.
constexpr const char* kBoundaryDraw =
    "glacier=12 evaluation=last groundwater=1 aquifer=1x1e-1 tracers=cra.dra start=26/3 days=3";

// In the second half of kBoundaryDraw the decaying tracer keeps 2.1 more than the least its
// half-time allows of the stores, of what the boundaries fed and of the 14.2 the evaluation moved
// in (0.87 of each): a bound that let the booking count whole leaves 14.5.
const std::vector<Planted>& BoundaryFaults() {
  static const std::vector<Planted> faults = {
      // The sweeps ended once at maxiter with a change of 6.3e-5 m: 0.057 mm over three steps
      // on the two layers.
      {"0.1 mm left unbalanced by the groundwater's sweeps", "groundwater_iteration",
       [](Runs& r) {
         PlantInAccount(r.counts[0].path(), "groundwater_iteration",
                        [](double v) { return Decimals(v + 0.1); });
       }},
      {"a conservative tracer's boundaries feeding the aquifer 1 % more, in the cells they fed "
       "far below -9999",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "conoutgrou.dbl", [](double v) { return v < -9999 ? 1.01 * v : v; });
         });
       }},
      {"a decaying tracer's boundaries feeding the aquifer 2 % more than it received",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "decoutgrou.dbl", [](double v) { return v < 0 ? 1.02 * v : v; });
         });
       }},
      {"a decaying tracer's soil 3 % below what it holds (8.7): less than its half-time leaves "
       "of the stores and of what the evaluation moved in, more than it leaves of the stores",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "decunsat.dbl", [](double v) { return 0.97 * v; });
         });
       }},
      {"a glacier evaluation booking 30 of a decaying tracer into the stores where it moved 14.2",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInLastRow(dir, "glacier_evaluation_solute.txt", "30.000000000", true);
         });
       }},
      {"the glaciers evaluated twice on their day", "evaluations",
       [](Runs& r) {
         const fs::path diag = r.counts[0].path() / "Velorn_Diag_0.xml";
         WriteFile(diag, ReadFile(diag) + "DEBUG: glaciers changed, updating glaicerlist now...");
       }},
      // On dynamic glaciers over an aquifer no table's change is held to the account's (the
      // snow table holds another pack, the soil's another moment): the end grids show each.
      {"0.5 mm of a subbasin's soil moved to its snow in the storage tables' last rows and the "
       "second half's account, on dynamic glaciers",
       "end grids",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ShiftSubbasin(dir, "snowstorage.stat", 0.5);
           ShiftSubbasin(dir, "sb2.stat", -0.5);
         });
         MoveInAccount(r.second->path(), "1", "dS_soil", "dS_snow", 0.5);
       }},
      {"1 mm of a subbasin's aquifer moved to its soil in the soil profile's table and every "
       "account alike, on dynamic glaciers",
       "end grids", MoveAquiferToSoil},
      {"the water table's table 0.05 m off its grid on dynamic glaciers", "end grids",
       [](Runs& r) { ShiftSubbasin(r.counts[0].path(), "gwstand.stat", 0.05, "", 2); }},
      {"the first half's manifest giving two days for its step", "manifest",
       [](Runs& r) {
         const fs::path manifest = r.first->path() / "output/velorn_state.txt";
         std::string text = ReadFile(manifest);
         text.replace(text.find(" step 1440"), 10, " step 2880");
         WriteFile(manifest, text);
       }},
  };
  return faults;
}

// The fixed sample's draw in which a response unit's copy gives its other cells decaying solute:
// in the second half the tracer keeps 0.025 more than the least its half-time allows of the
// stores and of the 0.041 the copies gave (without them, 0.009 less).
constexpr const char* kUnitDraw =
    "spinup=passes leaflayers=1 irrigation=3/2 tracers=ds start=23/6 days=13";

const std::vector<Planted>& UnitFaults() {
  static const std::vector<Planted> faults = {
      {"a decaying tracer's soil 1 % below what it holds (0.16): less than its half-time leaves "
       "of the stores and of what the response units' copies gave",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "decunsat.dbl", [](double v) { return 0.99 * v; });
         });
       }},
      {"the response units' copies booking 1 of a decaying tracer into the stores where they gave "
       "0.041",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInLastRow(dir, "response_unit_solute.txt", "1.000000000", true);
         });
       }},
      // The irrigation from the rivers is held to the rounding of its table under the user's
      // name, which leaves less open than 5 % of it.
      {"scripts/water-balance's irrigation from the rivers 5 % above the irrigation's account, "
       "its tables under the user's names",
       "water-balance script",
       [](Runs& r) {
         r.own_names = true;
         r.script =
             PlantedScript("", "$2 == \"irrigation\" && $3 == \"network\" { $10 = $10 * 1.05 }");
       }},
  };
  return faults;
}

// A draw of the groundwater model without tracers: no table holds the aquifer, and the soil
// profile's table holds the soil after the soil step, before the aquifer trades with it
// (CheckStoreTables); an abstraction that writes its water to a file; an inflow from outside the
// basin.
constexpr const char* kAquiferDraw =
    "groundwater=1 abstraction=extern abstake=0/1/5 inflow=constant tracers=0 start=20/1 days=4";

const std::vector<Planted>& AquiferFaults() {
  static const std::vector<Planted> faults = {
      {"1 mm of a subbasin's aquifer moved to its soil in the soil profile's table and in every "
       "account alike",
       "end grids", MoveAquiferToSoil},
      // Without tracers the routing's water account holds the discharge table as well.
      {"the outlet's discharge 5 % up in every row of a run without tracers", "discharge table",
       [](Runs& r) {
         EditRows(r.counts[0].path(), "discharge.stat", [](std::vector<std::string>& rows) {
           for (std::string& row : rows) ChangeCell(row, 8, [](double q) { return 1.05 * q; });
         });
       }},
      // What the file's six digits leave open is far below a thousandth of the water abstracted.
      {"scripts/water-balance's water abstracted a thousandth above the routing's booking",
       "water-balance script",
       [](Runs& r) {
         r.script = PlantedScript("", "$2 == \"water_abstracted\" { $10 = $10 * 1.001 }");
       }},
      // The file still holds the inflow and closes: the line the script prints shows the fault.
      {"scripts/water-balance's river network line leaving out the inflow from outside the basin",
       "water-balance script",
       [](Runs& r) { r.script = PlantedScript(R"(/named = named sprintf(", water_inflow /d)"); }},
      {"scripts/water-balance's terms without the inflow from outside the basin",
       "water-balance script",
       [](Runs& r) { r.script = PlantedScript("", "$2 == \"water_inflow\" { next }"); }},
  };
  return faults;
}

// A draw of evaporating tracers from the rain and the aquifer ("eva") and from the rain alone
// ("ee2") over the groundwater model, under the layered snow pack and the leaves after it: the
// straight run's account of ee2 and the second half's of both count the aquifer's water and the
// snow pack's and the soil layers' at their concentrations. The precipitation is read as grids
// and corrected after its table, and deposition adds snow: the rain is its grid's sum.
constexpr const char* kEvaporatingDraw =
    "precipitation=9 snow=11 heat=11 layered=1 groundwater=1 tracers=era.er start=1/2 days=4";

const std::vector<Planted>& EvaporatingFaults() {
  static const std::vector<Planted> faults = {
      {"an evaporating tracer's concentration 2 % up in every aquifer layer", "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           for (const char* layer : {"eva1grou.dbl", "eva2grou.dbl"})
             ChangeGrid(dir, layer, [](double v) { return 1.02 * v; });
         });
       }},
      {"an evaporating tracer's snow pack at twice its concentration over the aquifer",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "ee2snow_.dbl", [](double v) { return 2 * v; });
         });
       }},
      {"an evaporating tracer's soil layers under the layered pack at twice its concentration",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "ee2unsat.dbl", [](double v) { return 2 * v; });
         });
       }},
      {"the precipitation grid's sum 10 % down", "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "precipitation.sum", [](double v) { return 0.9 * v; });
         });
       }},
  };
  return faults;
}

// A draw of evaporating tracers from the rain and the aquifer ("eva") and from the rain alone
// ("ee2") under response units, data assimilation and dynamic glaciers evaluated on the second
// day, whose bookings hold what they set into the stores at the stores' concentrations (the
// glacier part's pack, firn and young ice too): ee2's assimilation booked 370.1 over the basin,
// its evaluation 8.0.
constexpr const char* kEvaporatingBookingDraw =
    "spinup=units hru=bands ponding=50 glacier=13 assimilation=split tracers=era.er start=1/2 "
    "days=4";

const std::vector<Planted>& EvaporatingBookingFaults() {
  static const std::vector<Planted> faults = {
      {"data assimilation booking none of an evaporating tracer", "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInLastRow(dir, "assimilation_solute.txt", "0.000000000", true);
         });
       }},
      {"the response units' copies booking 10 of an evaporating tracer out of the stores",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInLastRow(dir, "response_unit_solute.txt", "-10.000000000", true);
         });
       }},
      {"the glacier evaluation booking none of an evaporating tracer", "tracer account",
       [](Runs& r) {
         // (The second half evaluates no glacier.)
         PlantInLastRow(r.counts[0].path(), "glacier_evaluation_solute.txt", "0.000000000", true);
       }},
      {"the runoff concentration holding 10 of an evaporating tracer at the end that no store "
       "gave it",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           PlantInLastRow(dir, "runoff_concentration_solute.txt", "10.000000000", true);
         });
       }},
      {"an evaporating tracer's firn on the glaciers at twice its concentration",
       "tracer account",
       [](Runs& r) {
         PlantEverywhere(r, [](const fs::path& dir) {
           ChangeGrid(dir, "ee2firn_.dbl", [](double v) { return 2 * v; });
         });
       }},
  };
  return faults;
}

// A draw whose every water comes at one concentration (2): an evaporating tracer from every
// source ("eva") and a conservative one ("con") under a layered pack, without the leaves.
constexpr const char* kUniformDraw =
    "interception=0 heat=11 layered=1 conc=uniform tracers=ers.cr start=10/3 days=2";

const std::vector<Planted>& UniformFaults() {
  static const std::vector<Planted> faults = {
      {"the soil zone's runoff of the last subbasin carrying an evaporating tracer 1 % below the "
       "one concentration in the last step",
       "bounds", [](Runs& r) { PlantInLastRow(r.counts[0].path(), "evaunsat.sta", "1.98"); }},
      {"the soil zone's runoff of the last subbasin carrying a tracer that stays with its water, "
       "under the layered pack, 1 % below the one concentration in the last step",
       "bounds", [](Runs& r) { PlantInLastRow(r.counts[0].path(), "conunsat.sta", "1.98"); }},
      {"an evaporating tracer's snow cover 1 % below the one concentration", "bounds",
       [](Runs& r) {
         ChangeGrid(r.counts[0].path(), "evasnow_.dbl", [](double v) { return 0.99 * v; });
       }},
  };
  return faults;
}

// A draw of single-precision grids: its warm start from the rounded state runs beside the one
// from doubles.
constexpr const char* kFloatDraw = "grids=float start=20/1 days=4";

const std::vector<Planted>& RoundedFaults() {
  static const std::vector<Planted> faults = {
      {"the soil water of the first half written in single precision 1e-5 off the doubles'",
       "single-precision warm start",
       [](Runs& r) {
         ChangeGrid(r.rounded_first->path(), "theta.stk", [](double v) { return v * (1 + 1e-5); });
       }},
      {"the second half from single precision shedding 1 mm of runoff a day against its twin "
       "in doubles, in its account alone",
       "single-precision warm start",
       [](Runs& r) {
         PlantInAccount(
             r.rounded_second->path(), "runoff", [](double v) { return Decimals(v - 1.0); }, true);
       }},
      {"the water table of the second half from single precision a float's step above its "
       "twin's",
       "single-precision warm start",
       [](Runs& r) {
         ChangeGrid(r.rounded_second->path(), "gwstand.dbl", [](double v) {
           return static_cast<double>(std::nextafter(static_cast<float>(v), 1e30f));
         });
       }},
      {"the second half from single precision and its twin in doubles shedding 1 mm of runoff a "
       "day alike, off the straight run",
       "single-precision warm start",
       [](Runs& r) {
         for (const auto* run : {&r.rounded_second, &r.twin_second})
           PlantInAccount(
               (*run)->path(), "runoff", [](double v) { return Decimals(v - 1.0); }, true);
       }},
  };
  return faults;
}

// `draw` run once on 1 process and warm started must pass every check, and so must its outputs
// taken for a second process count's (unless `copied_count` is false: the files of process shares
// that response units write are named for the count, which a copy does not rename); each of
// `faults`, planted in a copy, must be caught by its check. `near_straight_run`: the row's (see
// Combination).
void CatchPlantedFaults(const char* draw, const std::vector<Planted>& faults,
                        bool copied_count = true, bool near_straight_run = false) {
  if (VELORN_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitized build runs on 3 processes without the halves, which most "
                    "planted faults need";
  const Combination row = {.name = "planted", .draw = draw, .near_straight_run = near_straight_run};
  Runs runs;
  const Verdict verdict = Verify(row, {.processes = 1, .warm = true}, &runs);
  for (const Failure& failure : verdict.failures)
    ADD_FAILURE() << "unplanted: " << failure.check << ": " << failure.detail;
  ASSERT_TRUE(verdict.failures.empty() && runs.second.has_value());
  // A second process count: the same files.
  Runs planted_base;
  CopyRuns(runs, planted_base);
  if (copied_count)
    fs::copy(runs.counts[0].path(), planted_base.counts.emplace_back().path(),
             fs::copy_options::recursive);
  Failures clean;
  CheckRuns(row, planted_base, clean);
  EXPECT_TRUE(clean.empty()) << clean.front().check << ": " << clean.front().detail;
  for (const Planted& fault : faults) {
    Runs planted;
    CopyRuns(planted_base, planted);
    fault.plant(planted);
    // Every check but the script's runs on every plant, and the one the plant names must catch
    // it. scripts/water-balance (over a second of processor time in bash and awk) runs for the
    // plants it must catch alone: what it finds in the outputs of another cannot change that
    // plant's verdict, and it ran on the clean outputs above.
    Failures failures;
    CheckRuns(row, planted, failures, fault.check == std::string("water-balance script"));
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(),
                            [&](const Failure& f) { return f.check == fault.check; }))
        << fault.fault << ": not caught by the check \"" << fault.check << "\"";
  }
}

TEST(OptionMatrixChecks, CatchEveryPlantedFault) {
  CatchPlantedFaults(kPassingDraw, PlantedFaults());
}

// What left through fixed heads as signed amounts, and the decay bound's boundaries and bookings.
TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfBoundariesAndBookings) {
  CatchPlantedFaults(kBoundaryDraw, BoundaryFaults());
}

// The decay bound's bookings of response units.
TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfResponseUnits) {
  CatchPlantedFaults(kUnitDraw, UnitFaults(), false);
}

// The soil's water against the aquifer's, which no table shows.
TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfTheAquifer) {
  CatchPlantedFaults(kAquiferDraw, AquiferFaults());
}

// The evaporating tracers' account of the aquifer.
TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfEvaporatingTracers) {
  // (The heat model writes files of process shares named for the count.)
  CatchPlantedFaults(kEvaporatingDraw, EvaporatingFaults(), false);
}

TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfEvaporatingBookings) {
  // (Response units write files of process shares named for the count.)
  CatchPlantedFaults(kEvaporatingBookingDraw, EvaporatingBookingFaults(), false);
}

// The lower bound of a run whose every water comes at one concentration.
TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfAUniformRun) {
  // (The heat model writes files of process shares named for the count.)
  CatchPlantedFaults(kUniformDraw, UniformFaults(), false);
}

// The warm start from single precision against the straight run.
TEST(OptionMatrixChecks, CatchEveryPlantedFaultOfARoundedWarmStart) {
  CatchPlantedFaults(kFloatDraw, RoundedFaults(), true, true);
}

// scripts/option-matrix counts every draw it was asked for: with a stand-in for the matrix's
// binary whose second job dies after its first draw, the batch fails and names the draw that did
// not finish; two single draws on one build at once each report their own draw.
TEST(OptionMatrixChecks, TheScriptFailsABatchWhoseDrawDidNotFinish) {
  TempDir build;
  fs::create_directories(build.path() / "tests");
  const fs::path binary = build.path() / "tests/option_matrix_tests";
  WriteFile(binary.string(),
            "#!/bin/sh\n"
            "if [ -n \"$VELORN_MATRIX_DRAW\" ]; then\n"
            "  sleep 1; echo \"draw given: passed $VELORN_MATRIX_DRAW\"\n"
            "  echo 'draws: 0 refused, 1 passed, 0 failed'; exit 0\n"
            "fi\n"
            "k=$VELORN_MATRIX_JOB; n=0\n"
            "while [ $k -lt $VELORN_MATRIX_COUNT ]; do\n"
            "  if [ $VELORN_MATRIX_JOB = 1 ] && [ $n = 1 ]; then kill -9 $$; fi\n"
            "  echo \"draw $((VELORN_MATRIX_SEED + k)): passed snow=1 start=1/2 days=2\"\n"
            "  k=$((k + VELORN_MATRIX_JOBS)); n=$((n + 1))\n"
            "done\n"
            "echo \"draws: 0 refused, $n passed, 0 failed\"\n");
  fs::permissions(binary, fs::perms::owner_all);
  const std::string script =
      (ExampleDir().parent_path().parent_path() / "scripts/option-matrix").string();
  const RunResult batch =
      RunCommand(build.path().string(),
                 {script, "--build", build.path(), "--count", "4", "--jobs", "2", "--seed", "10"});
  EXPECT_EQ(batch.exit_status, 1) << batch.Describe();
  EXPECT_NE(batch.out.find("draw 13: DID NOT FINISH (job 1 ended with exit status 137"),
            std::string::npos)
      << batch.Describe();
  EXPECT_NE(batch.out.find("3 draws: 0 refused, 3 passed, 0 failed"), std::string::npos)
      << batch.Describe();
  RunResult other;
  std::thread beside([&] {
    other = RunCommand(build.path().string(), {script, "--build", build.path(), "--draw", "a=1"});
  });
  const RunResult single =
      RunCommand(build.path().string(), {script, "--build", build.path(), "--draw", "b=1"});
  beside.join();
  for (const RunResult* draw : {&single, static_cast<const RunResult*>(&other)}) {
    EXPECT_EQ(draw->exit_status, 0) << draw->Describe();
    EXPECT_NE(draw->out.find("1 draws: 0 refused, 1 passed, 0 failed"), std::string::npos)
        << draw->Describe();
  }
}

}  // namespace
}  // namespace velorn::test
