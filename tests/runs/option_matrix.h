// The option matrix: whole runs of the example basin (examples/front-range/), each a combination
// of options over a window of days in which they act, all of them held to the same checks. The
// combinations are the named rows below (edits of the example's control files, each a case once
// found by hand or shrunk from a failure) and draws of the generator (tests/runs/option_space.h:
// every method of each sub-model, sub-models on and off, tracers of each kind from the rain, the
// soil and the aquifer, daily to hourly steps, sub-steps, sub-models stepping at twice the step
// (each with the rates and the tracers' decay of its own interval, which the model names in a
// WARNING), spin-up, response units, data assimilation, reservoirs, lakes, abstractions,
// irrigation). A draw that holds a pair the model
// forbids must be refused: the run ends with the pair's code and a FATAL message naming it, and
// that is its result. Every other combination runs on 1 process, with the threads it asks for,
// and its warm start's halves on 3 processes of one thread each (under the sanitizers once on 3,
// without the warm start) and must show
//   - the halves together writing the output files of the straight run (and, where a run on 3
//     processes is asked for as well, the same output files on both counts, none written on one
//     count alone: the decomposition's own files aside; a file each process writes its share of
//     counts as one entry that every count must write);
//   - every number of every output readable (subnormal ones too) and finite, the first half's
//     outputs, the storage content files and the diagnostics file included;
//   - the model's own account ("water_balance.txt") closed: the residual of every row recomputed
//     from its terms and the printed one at most 1e-6 mm, no "snow_alignment" above that and the
//     groundwater solution's imbalance within what its tolerance leaves in each step;
//   - the tables a user reads holding the account, in every run of the soil zone: the map that
//     scripts/water-balance reads (scripts/water-balance-tables.txt) names the account's terms
//     each flux table holds; its reports add up to them per subbasin over the run (the
//     precipitation and irrigation tables the precipitation, etr.stat the evaporation, the
//     canopy's sublimation table its own term, qg.stat the runoff), and the runoff the rivers
//     received ("routing_solute.txt") is that of the runoff table, within the rounding of both;
//     in the second half of the warm start, which starts from the state of the first half's last
//     report, each store's table (snow pack, leaves and canopy, soil profile, ponds) changed
//     from that report to its last by the account's change of the store (without sub-steps,
//     whose tables hold means; the soil's and the ponds' not on glaciers, whose tables hold the
//     mean of the glacier-free parts, nor the soil's with the aquifer's step after its table, nor
//     the ponds' with the lakes' after it, the snow's not on dynamic glaciers), the stores no
//     table holds (the aquifer, the firn, the runoff concentration, ...) the account's alone and
//     named;
//   - where the tables show every store and input (snow cover, leaves, soil profile at the end
//     of each report: no sub-steps; no glaciers, aquifer, ponding, lakes, water on the surface,
//     irrigation, assimilation, river exchange, spin-up passes or deposited snow), an outside
//     account from the tables alone (and the station's precipitation where every cell takes it,
//     else the subbasins' precipitation table):
//     precipitation = real evapotranspiration + runoff + the change of the stores, within the
//     tables' rounding;
//   - the mass of every tracer that neither evaporates nor decays and comes with the rain alone:
//     what the rain brought (the station's precipitation, corrected as every cell takes it) is
//     in the stores at the end (snow, leaves, soil, glacier parts and storages, the aquifer, the
//     water on the surface, the channels, reservoirs and lakes by their balance files) or has
//     left the basin (at the outlet and through abstractions, as "routing_solute.txt" books
//     them; through fixed heads) or is irrigation water on its way ("irrigation_solute.txt":
//     what the rivers gave and no cell received yet, in no subbasin below 0), less what the model's
//     bookings of what no flow brought say ("*_solute.txt": glacier evaluations, response units,
//     data assimilation; irrigation and the lakes' exchange move solute within that path), within
//     1e-6 of the input and the rounding of the tables it reads; the soil zone's runoff
//     concentration by its booking "runoff_concentration_solute.txt" (the harness lets its storages
//     pass their water on within the step; a row keeps them, and with surface routing, whose own
//     zones and storages hold solute no output shows, must);
//   - the river network's water closed by the routing's bookings ("routing_solute.txt": the
//     subbasins' runoff, inflows from outside and observed discharges in, the outlet and the
//     abstractions that leave the basin out, the channels' content at the start and the end),
//     the reservoirs' balance files (their volume from "V0" to the last row; what falls on them,
//     evaporates and comes from the aquifer), the irrigation water the cells received from the
//     rivers less what the rivers still owe ("irrigation_solute.txt") and what losing streams and
//     the lakes gave the soil zone ("water_balance.txt"), within the files' rounding;
//   - what scripts/water-balance prints, run on every draw of the soil zone under the draw's
//     locale (the C locale or a comma-decimal one) and with its tables under the example's names
//     or renamed in the control file: every table of its map that the run wrote found, its
//     tables' sums with what it names as shown by no table the account's terms, the account's
//     own terms, the stores' first and last rows and the river network's terms the routing's;
//   - the outputs against one another: the discharge table's water at each outlet of the basin
//     (m3/s over the routing's interval, or mm a step over the area upstream) the water the
//     routing booked leaving there, and each booking's basin column its subbasins' by their
//     areas; the account's rows of the periods adding up to the run's, its basin rows the
//     subbasins' by their areas; every zone table a row a step, dated from the window's start
//     (again in each spin-up pass); the subbasin means of the stores' grids at the end (snow,
//     leaves, root zone, soil profile, water table) the tables' last rows (on glaciers each
//     cell by its glacier-free part; no sub-steps); the runoff's components adding up to qg.stat
//     (no glaciers); the last row of "points.txt" the grids at its cells; each state's manifest
//     (the straight runs' and the halves') complete, dated at its run's last step and listing its
//     files by size and hash;
//   - where nothing moves a tracer between cells, the same account of it per subbasin: what the
//     rain brought a subbasin (in the second half, of a tracer of any source, with what its cells
//     held at the start) in its cells, in its runoff at the concentration of the soil zone's
//     table ("<name>unsat.sta") and in its runoff concentration; and of every tracer, the
//     discharge at the outlet at the routing's concentration table ("<name>routi.sta") carrying
//     what the routing booked leaving there, as its water, and at each inner outlet (a cold start
//     without reservoirs, lakes, internal abstractions, irrigation or losing streams upstream,
//     nor glaciers or surface routing) what the runoff of the subbasins upstream gave the rivers
//     less what their channels kept and their abstractions took, of a tracer that neither decays
//     nor comes from the aquifer;
//   - the mass of a decaying or evaporating tracer from the rain at most what the rain brought,
//     with the same parts and bookings (an evaporating one's snow and soil layers hold its
//     concentration: its mass where the water of those stores is known; the leaves make its
//     concentration rise above the rain's, its mass cannot), and a decaying one's at least what
//     its half-time leaves over the run of it and of what the bookings gave the stores;
//   - in the second half of the warm start, which starts from the state the first half wrote,
//     the same accounts of a tracer from any source (the rain, the soil's and the aquifer's
//     water), what the first half's stores held at its end among its inputs, and the river
//     account from the first half's reservoirs and what the rivers owed;
//   - no water below 0 in the stores' tables and grids (snow, leaves, canopy, ponding, firn), no
//     routed discharge below 0, no solute of a tracer that stays with the water in a snow cover
//     without water, no water content above 1, the soil zone's state within the ranges a warm start
//     reads, each layer's water content within its own soil's saturated content, every report's
//     soil profiles within what the largest holds saturated and its water table at or below the
//     surface; the same per cell in every step where the model writes single cells: the snow,
//     leaves, ponding, water table and each layer's water content of every 97th cell, which the
//     harness adds to the multipoint file "points.txt", and the control point's files;
//   - no concentration below 0 anywhere, and no evaporating tracer above its highest source in
//     any grid, table, lake or reservoir balance or abstraction file (a tracer that does not
//     evaporate concentrates where water evaporates, and so does one that does on the leaves:
//     there the bound holds for a tracer that the rain does not bring); in a run whose every
//     water comes at one concentration (a draw's "conc=uniform", without water that brings
//     none), no runoff of the soil zone nor any cell of an evaporating tracer's snow, soil or
//     aquifer holding less of a tracer that does not decay; where nothing moves a
//     tracer between cells and every cell takes the one station's precipitation, no cell's
//     leaves, snow and soil holding more of a tracer from the rain than the rain brought it
//     (under the leaves, the bound of an evaporating tracer's concentration);
//   - a warm start halfway (after the middle day or, a draw's "split=noon", at its noon; with
//     "split=step" a chain: the middle day's last step a warm start of its own between the
//     halves; on the processes of a draw's "halves") from state written as binary doubles or
//     ASCII that continues the straight run:
//     the first half's table rows the straight run's first ones, the same table rows for the
//     second half and the same grids and stacks at the end, bit for bit, every file of the straight
//     run written by the halves, each half's account closed and the halves' accounts and bookings
//     ("*_solute.txt") adding up to the straight run's (with spin-up passes the last pass starts
//     from the state the others left; the temperature pre-spin-up sets a cold start's soil
//     temperatures from the mean of the run's own time range, which a first half's is not: the
//     halves continue a straight run without it);
//   - with grids of floats, a warm start from that single-precision state as well: its first half
//     the doubles' first half rounded to floats, each run after it its twin's in doubles from
//     the doubles' state rounded (grids and stacks rounded, every other output byte for byte),
//     its second half's account closed;
//   - a coupled program's "Finish" ending the run with code 99 as a window that ends at that step
//     would (the checks and the warm start's halves cover the days it ran), its
//     "StopWithoutSaving" ending every process with code 98 and the warning that names it,
//     writing no state and no account, keeping the straight run's first rows, those of the
//     months that ended before it, and evaluating dynamic glaciers on the days before it alone.
// What to account follows from the options in the control file, never from the row. Each check
// is shown to fail: `OptionMatrixChecks` plants the faults they guard in a passing draw's outputs.
//
// CTest runs the rows and the fixed sample of draws as shards ("option_matrix_tests_N",
// tests/CMakeLists.txt); `--gtest_filter=*/<row name>` runs one row. scripts/option-matrix runs
// fresh draws from a new seed and shrinks each failure to its fewest options and first failing
// day (README.md, "Set-up").
//
// This header holds what the matrix's files share: option_matrix_checks.cpp prepares a run and
// holds the checks of what a run shows, option_matrix_verdict.cpp the outputs against one another
// and a combination's verdict, option_matrix_planted_test.cpp the planted faults,
// option_matrix_rows_test.cpp the named rows, the fixed sample of draws and fresh draws.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/state_manifest.h"
#include "tests/runs/option_space.h"
#include "tests/support/example_sections.h"
#include "tests/support/glacier_example.h"
#include "tests/support/grid_files.h"
#include "tests/support/run_outputs.h"
#include "tests/support/test_files.h"
#include "tests/support/velorn_runner.h"
#include "tests/support/water_balance_table.h"

namespace velorn::test {

namespace fs = std::filesystem;

using Edits = std::vector<std::pair<std::string, std::string>>;

struct Combination {
  const char* name;
  const char* variant = "";  // the example's control file the copy starts from
  Edits edits = {};          // applied in order to the copy or the draw's text (each must be there)
  // Every model's step and the report interval in minutes; a shorter step than a day reads
  // station tables with a record per step.
  int step = 1440;
  Window window = {};
  // A table that shows the options act: some value of it is not 0.
  const char* acts = nullptr;
  // A section of the storage content files that process 1's file lacks in a second warm start:
  // refused naming it (that process alone would have started cold).
  const char* section_of_all = nullptr;
  // OpenMP threads of each process on 2 and 3 processes (1 process runs with one): their files
  // must equal the single thread's.
  int threads = 1;
  // A drawn combination: its words (option_space.h), which give its window, step and threads.
  const char* draw = nullptr;
  // A draw of floats whose state holds values on the thresholds that a warm start puts back (a
  // full layer, a water table on a boundary): each term of the halves' account from single
  // precision is the straight run's within 1 % of the water that passed (the largest term).
  bool near_straight_run = false;
};

// kReference: the whole window without the temperature pre-spin-up (its soil temperatures are
// the mean of the run's own window, which a first half's is not) and with binary doubles, as the
// halves run. kStep: the middle day's last step alone, a warm start between the halves of a draw's
// "split=step".
enum class Part { kWhole, kReference, kFirstHalf, kStep, kSecondHalf };

// A tracer of the control file: its kind and the concentration of each source.
struct Tracer {
  std::string name;
  bool evaporating = false, decaying = false;
  // `inflow`: what an inflow from outside the basin brings (inflow.txt: 2 of every tracer).
  double rain = 0, soil = 0, aquifer = 0, inflow = 0;
  double Highest() const { return std::max({rain, soil, aquifer, inflow}); }
  // It comes with the rain alone: the run starts without it.
  bool RainOnly() const { return soil == 0 && aquifer == 0; }
  // Its mass closes over the run: it comes with the rain alone and keeps what it has.
  bool Accounted() const { return !evaporating && !decaying && RainOnly(); }
};

// What the control file switches on, as far as the checks need it.
struct Features {
  std::string text;
  bool soil = false, routing = false, groundwater = false, glaciers = false, dynamic = false;
  bool untabled_stores = false;  // a store that no table shows (the outside account cannot close)
  bool untabled_precipitation = false;  // the cells receive another precipitation than its table
  bool deposited_snow = false;  // the account's precipitation holds snow that no table shows
  // Nothing moves a tracer between cells and the run makes one pass (see `CheckCellMass`).
  bool local = false;
  // The extension of the tracers' grids (that of the form the grids are written in) and the
  // relative rounding of a value of a written grid (ASCII: six significant digits, floats: 24
  // bits).
  std::string grid_ext = ".dbl";
  double grid_precision = 0;
  int passes = 1;   // passes of a spin-up over the window
  int steps = 0;    // model steps of the run (all passes)
  int step = 1440;  // the step's minutes
  // The longest interval of a sub-model that is on, in steps: the model steps every sub-model
  // at the pace of the station data, each with its rates (and its tracers' decay) of its own
  // interval.
  double pace = 1;
  std::vector<Tracer> tracers;
  std::vector<std::string> reservoirs, abstractions;  // their balance and output files
  // The one concentration at which every water of the run comes (0 where they differ): every
  // tracer's in the rain, the soil's and the aquifer's water and an inflow from outside, with no
  // water that comes without it (see `UniformConcentration`).
  double uniform = 0;
};

struct Failure {
  std::string check, detail;
};
using Failures = std::vector<Failure>;

// "water_balance.txt" by its header: per row ("<period> <subbasin>") the values by column, as
// written ("nan" reads as a NaN: a row is never dropped for what it holds).
struct BalanceTable {
  std::vector<std::string> columns;  // the value columns (after period and subbasin)
  std::vector<std::pair<std::string, std::vector<double>>> rows;
  std::vector<std::string> malformed;  // rows without a value for every column
  std::size_t Column(const std::string& name) const {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                    columns.begin());
  }
};

// A zone statistics table summed over its reports (or its last report alone), per subbasin
// 1..5, with half a unit of the last digit of every value it printed (its rounding, however many
// digits it writes).
struct TableSums {
  std::vector<double> sums = std::vector<double>(5, 0.0), rounding = sums;
};

// A line of the map of which table holds which of the account's terms, the map that
// scripts/water-balance reads (scripts/water-balance-tables.txt): its term (d...: a store), the
// table (without ".stat") and the account's columns it holds, joined by "+".
struct HeldTerm {
  std::string term, table, columns;
};

// Per set of the account's columns, the tables that hold it together ("a.stat + b.stat") and
// their values per subbasin 1..5, with their rounding.
using HeldColumns = std::map<std::string, std::pair<std::string, TableSums>>;

// The entry of the files each process writes its share of (see `Outputs`).
constexpr const char* kShares = "_### (process shares)";

// The runs of a combination: the straight run on each process count, and the halves of its warm
// start (with the temperature pre-spin-up or grids of floats, the whole window as the halves run
// it, which they continue).
struct Runs {
  int least = 1;                // the process count of counts[0]
  std::vector<TempDir> counts;  // the straight run on least, least + 2, ... processes
  std::optional<TempDir> reference, first, second;
  // "split=step": the middle day's last step, a warm start of one step between the halves.
  std::optional<TempDir> middle;
  // The halves of a warm start from the single-precision state a draw of floats writes, and
  // their twins in doubles: the run(s) after the first half again, each from the doubles' state
  // before it rounded to floats.
  std::optional<TempDir> rounded_first, rounded_middle, rounded_second, twin_middle, twin_second;
  std::string text;  // the straight run's control text
  // The straight run on 3 processes as well (a `Scope` of 3) skips the count between them. The
  // halves run on 3 processes of one thread (unless a draw's "halves" say otherwise): held to the
  // straight run on 1, table row by row and grid by grid, they compare 1 and 3 processes, so a
  // straight run on 3 would add a tenth of the matrix's time and no other count.
  static constexpr int kProcessStep = 2;
  int half_processes = 3;  // the processes of the halves (a draw's "halves")
  // The locale scripts/water-balance runs under (a draw's "locale") and the script ("": the
  // source tree's).
  std::string locale = "C", script;
  bool own_names = false;  // the tables renamed for the script (a draw's "names")
  int ProcessesOf(std::size_t k) const { return least + kProcessStep * static_cast<int>(k); }
};

struct Verdict {
  std::optional<Refusal> refused;
  Failures failures;
};

// How much of the checks a verdict runs: the straight run on 1 process and the warm start's
// halves, the straight run on 3 processes too (`processes` 3: its outputs compared with those on
// 1 file by file), or for shrinking only what the failure shrunk needs.
struct Scope {
  int processes = 1;
  bool warm = true;
};

// The named rows and the fixed sample (option_matrix_rows_test.cpp).
const std::vector<Combination>& Rows();

// Preparing a run and what it shows (option_matrix_checks.cpp).
Window WindowOf(const Combination& row);
std::string EndingOf(const Combination& row);
int StepOf(const Combination& row);
int ThreadsOf(const Combination& row);
RunResult RunDrawn(const fs::path& dir, int processes, int threads = 1);
void DecodeNetcdfGrids(const fs::path& folder);
bool ExactState(const std::string& text);
bool SwitchedOn(const std::string& text, const char* section, int line = 1);
bool PreSpinUp(const std::string& text);
std::string Prepare(const Combination& row, const fs::path& dir, Part part, bool own_form = false);
std::vector<double> Paces(const std::string& text, int step);
Features Derive(const std::string& text, const Window& window, int step);
std::string FatalLines(const RunResult& result);
std::string Messages(const RunResult& result);
std::vector<std::vector<double>> Table(const std::string& path);
std::vector<std::vector<double>> DataRows(const std::string& path);
BalanceTable ReadBalance(const std::string& text);
void CheckAccount(const Features& f, const std::string& out, Failures& failures,
                  const std::string& half = "");
double Rounding(double value, int decimals = -1);
double ProductRounding(double a, double da, double b, double db);
bool UniformPrecipitation(const Features& f, const std::string& run);
std::vector<std::vector<double>> SubbasinPrecipitation(const Features& f, const std::string& out,
                                                       const Window& window);
bool UnitsOverSoils(const std::string& text, const std::string& run);
void CheckOutsideAccount(const Features& f, const std::string& out, const Window& window,
                         Failures& failures);
double PrintedRounding(const std::string& word);
std::vector<double> BookedRow(const std::string& path, const std::string& name);
TableSums SumRows(const std::string& path, bool last_only = false);
std::vector<HeldTerm> TableMap();
void AddHeld(HeldColumns& held, const std::string& columns, const std::string& table,
             const TableSums& sums, double sign = 1.0);
void CompareHeld(const BalanceTable& account, const HeldColumns& held, const std::string& check,
                 const std::string& half, const std::string& note, Failures& failures);
void CheckTablesAgainstAccount(const Features& f, const std::string& out, Failures& failures);
double Booked(const std::string& path, const std::string& name);
double BasinAccount(const std::string& out, const std::string& column);
bool ResponseUnits(const Features& f);
void AddReservoirWater(const Features& f, const std::string& out, const std::string& start,
                       std::map<std::string, double>& water, double& rounding, Failures& failures,
                       const std::string& check, const std::string& half);
void CheckRiverAccount(const Features& f, const std::string& out, Failures& failures,
                       const std::string& half = "", const std::string& start = "");
bool EvaluatesOnLastDay(const Features& f, const Window& window);
void CheckEvaluationsAndStep(const Features& f, const fs::path& dir, const Window& window, bool cut,
                             int step, const std::string& run, Failures& failures);
bool MassChecked(const Tracer& t, bool started = false);
std::map<std::string, double> TracerStores(const Features& f, const Tracer& t,
                                           const std::string& out, const Window& window,
                                           const std::string& before_shares, double& rounding,
                                           Failures& failures);
void CheckTracerMass(const Features& f, const Tracer& t, const std::string& out,
                     const Window& window, const std::string& before_shares, Failures& failures,
                     const std::map<std::string, double>* start = nullptr,
                     double start_rounding = 0, const std::string& half = "");
void CheckCellMass(const Features& f, const Tracer& t, const std::string& out, const Window& window,
                   Failures& failures);
void CheckFinite(const std::map<std::string, std::string>& outputs, const std::string& out,
                 const std::string& half, Failures& failures);
void CheckStateFinite(const fs::path& dir, const std::string& half, Failures& failures);
void CheckBounds(const Features& f, const std::map<std::string, std::string>& outputs,
                 const std::string& out, Failures& failures);

// The combination's verdict (option_matrix_verdict.cpp).
std::vector<double> SubbasinCells(const std::string& out);
// `script`: scripts/water-balance run on the straight run as well (most of the checks' time).
void CheckRuns(const Combination& row, const Runs& runs, Failures& failures, bool script = true);
Verdict Verify(const Combination& row, const Scope& scope = {}, Runs* kept = nullptr);

}  // namespace velorn::test
