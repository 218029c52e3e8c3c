// The step frame of the surface routing model: tracer set-up, flow-travel-time zones, begin and
// end of a step (outlet flows, linear storages, total runoff, statistics), hand-overs, release.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/error_code.h"
#include "core/exact_reduction.h"
#include "core/mpi_operations.h"
#include "core/nodata.h"
#include "core/output_files.h"
#include "core/row_loop.h"
#include "core/string_helpers.h"
#include "core/tracer_bookkeeping.h"
#include "core/value_ranges.h"
#include "lateral/surface_routing_formulas.h"
#include "lateral/surface_routing_model.h"

namespace velorn {

namespace {
using ZoneLines = std::vector<std::vector<std::vector<ZoneRecord>>>;

// The record fields that entries add to: count, sum, weight.
constexpr int kEntryField[ZoneEntrySums::kTerms] = {0, 1, 4};

// Truncates a flow time in steps toward zero to a whole zone number. For example, 3.7 gives 3 and
// 0.4 gives 0. It gives both the number of zones of a subbasin, from its longest time, and the
// zone a cell enters.
int32_t ZoneCountOf(double maxzeit) {
  return static_cast<int32_t>(std::trunc(maxzeit));
}
}  // namespace

// Nothing is set up when flow control is off. The base class sets up the tracers and its error is
// rethrown as ErrorCode. The zones are then built, because their size depends on tracer_count.
// After that each tracer gets its direct-runoff and interflow concentration grids and a surface
// concentration grid. Last come the per-subbasin lists, where slot 0 is water and slots 1..n are
// the tracers.
void surfaceroutingclass::SetupTracers(int32_t& error, int32_t count, TracerDefinition* definitions,
                                       ZoneStatisticsRecord* statistics_registry,
                                       int32_t capacity) {
  error = 0;
  if (GetFlowControl() == 0) return;
  teilmodellklasse::SetupTracers(error, count, definitions, statistics_registry, capacity);
  if (error != 0) throw ErrorCode{error};
  ComputeFlowTimeZones();
  const int32_t n = tracer_count;
  if (n >= 1) {
    // The vectors hold n+1 entries so that tracer i is reached at index i directly; slot 0 stays
    // unused.
    tracer_qd_grids.assign(static_cast<std::size_t>(n) + 1, nullptr);
    tracer_qi_grids.assign(static_cast<std::size_t>(n) + 1, nullptr);
    tracer_surface_grids.assign(static_cast<std::size_t>(n) + 1, nullptr);
    tracer_surface_index.assign(static_cast<std::size_t>(n) + 1, -1);
    // This is the first free registry position; it moves on only when this model registers a grid
    // of its own.
    int index = NextFreeIndex();
    // Stays 1 only if every tracer finds a silting-model grid; the first tracer without one sets
    // it to 0.
    surface_from_silting = 1;
    for (int32_t i = 1; i <= n; ++i) {
      tracer_qd_grids[i] = (*registry)[RequireGrid(FormatText("_CONC_QD_%i_", i))].grid;
      tracer_qi_grids[i] = (*registry)[RequireGrid(FormatText("_CONC_QI_%i_", i))].grid;
      const std::string name = FormatText("concstor_tracer_%d_%s", i, "SiltingUpModel");
      // The silting model's grid is reused and not registered here, so tracer_surface_index stays
      // -1. ReleaseTracers then never unregisters it and FinishStep never writes it.
      if (const int found = FindGrid(name, 0)) {
        tracer_surface_grids[i] = (*registry)[found].grid;
        continue;
      }
      surface_from_silting = 0;
      // Checked again for each tracer, because every grid registered here takes the position after
      // the last one.
      if (index >= kRefusedGridIndex)
        ThrowFatal(Diag(), kRegistryFullCode,
                   "FATAL: no free grid anymore, allowed number of grids is ", kRefusedGridIndex,
                   "!");
      // The grid spans the held rows and not just the local ones, so the halo exchange below has
      // rows to fill.
      tracer_surface_own.emplace_back(Diag(), held_first_row, held_last_row, ncols, nrows);
      double** grid = tracer_surface_own.back().get();
      RegisterGrid(index, tracer_blocks[i].grid_file_name, grid, nullptr, 0, name,
                   definitions[i].gridcode, held_first_row, held_last_row);
      // Own cells start at a concentration of 0; cells that are not this process's get nodata.
      FillGrid(grid, 0.0, nodata);
      tracer_surface_grids[i] = grid;
      tracer_surface_index[i] = index++;
      MPIExchangeGridHalo(tracer_surface_index[i], grid);
    }
  }
  const std::size_t lists = static_cast<std::size_t>(n) + 1;
  const std::size_t zones = static_cast<std::size_t>(zone_count) + 1;
  // Each own list is a (tracers+1) by (zone_count+1) table of zeros; zone 0 is never used as a
  // subbasin.
  for (auto* own : {&own_Qg, &own_QD, &own_QDd, &own_QI, &own_QIi})
    own->assign(lists, std::vector<double>(zones, 0.0));
  // Sets each pointer list to the rows of its own table. The pointers stay valid only while those
  // tables are not reassigned, which is why ReleaseTracers clears both together.
  const auto point = [&](std::vector<std::vector<double>>& own, std::vector<double*>& list) {
    list.assign(lists, nullptr);
    for (std::size_t k = 0; k < lists; ++k) list[k] = own[k].data();
  };
  point(own_Qg, Qg);
  point(own_QD, QD);
  point(own_QDd, QDd);
  point(own_QI, QI);
  point(own_QIi, QIi);
}

// Finds each subbasin's longest flow time in steps and sizes the zone records from it. The records
// are laid out as [tracer slot][subbasin][zone 0..m], one set for direct runoff and one for
// interflow. Each zone's share of the subbasin's cell weight is then computed.
void surfaceroutingclass::ComputeFlowTimeZones() {
  if (GetFlowControl() == 0) return;
  Diag() << "looking for longest flow travel time[end-entry]";
  const int32_t zones = zone_count;
  // Without a flow-time grid every subbasin gets a longest time of 1, so it has exactly one zone.
  // With a grid the longest time starts at 0 and grows with the cells.
  maxzeit.assign(static_cast<std::size_t>(zones) + 1, flow_times == nullptr ? 1.0 : 0.0);
  maxzeit[0] = 0;
  // Cells without a usable flow time (nodata or negative) belong to no zone.
  const auto usable = [&](double t) {
    return IsNotNodata(t, nodata) && t >= 0 && std::isfinite(t);
  };
  // Every whole step is a record per subbasin and line: a flow time beyond a year is no
  // basin's and would ask for billions of them.
  const double longest = kLongestFlowTime / (60.0 * time_interval);  // steps
  // Kept as a one-element vector so it can be summed over processes like the zone sums.
  std::vector<double> unusable{0.0};
  if (flow_times != nullptr) {
    for (long r = first_local_row; r <= last_local_row; ++r)
      for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
        // OwnCell skips nodata zones and cells of other processes, so each cell is counted by
        // exactly one process.
        if (!OwnCell(r, c)) continue;
        const double t = flow_times[r][c];
        if (!usable(t)) {
          unusable[0] += 1;
          continue;
        }
        if (t > longest) {
          ThrowFatal(Diag(), kGridFormatCode, "FATAL: grid ", flow_times_file, ": the cell at row ",
                     r, ", column ", c, " holds ", t, " steps, a flow time beyond a year (",
                     longest, " steps of ", time_interval, " minutes)");
        }
        // ZoneIndexOf turns the cell's zone code into the subbasin's index.
        double& m = maxzeit[ZoneIndexOf(r, c)];
        m = std::max(m, t);
      }
  }
  // The maxima are combined over all processes. Every process then sizes its lines the same way,
  // which the shared key numbering of NumberZoneRecords relies on.
  AllReduceMaximum(maxzeit);
  Diag() << "done and reduced to rank 0[end-entry]";
  const int32_t tracers = std::max(tracer_count, 0);
  // Each line has ZoneCountOf(maxzeit)+1 records. For example, a longest time of 3.7 gives records
  // 0..3. A negative count is raised to 0, so the line still has record 0.
  for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI}) {
    lines->assign(static_cast<std::size_t>(tracers) + 1, {});
    for (auto& per_tracer : *lines) {
      per_tracer.assign(static_cast<std::size_t>(zones) + 1, {});
      for (int32_t z = 1; z <= zones; ++z)
        per_tracer[z].assign(static_cast<std::size_t>(std::max(ZoneCountOf(maxzeit[z]), 0)) + 1,
                             ZoneRecord{});
    }
  }
  // Without flow times the single zone 1 of each subbasin gets zone number 1 in field 2 and the
  // whole share, 1.0, in field 3. This is done for every tracer slot.
  if (flow_times == nullptr) {
    for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI})
      for (auto& per_tracer : *lines)
        for (int32_t z = 1; z <= zones; ++z) {
          per_tracer[z][1][2] = 1;
          per_tracer[z][1][3] = 1.0;
        }
    // Only rank 0 appends the note to the log.
    if (rank == 0) {
      const std::string name = FormatText("modell_%d.log", 0);
      AppendChecked(Diag(), kWriteErrorCode, name,
                    "flow time distribution will not be calculated (no flow time grid provided)\n");
    }
    // The records still need their keys, because AddToFlowTimeZone and AddZoneEntries address them
    // through those keys.
    NumberZoneRecords();
    return;
  }
  // The weight of every zone, summed exactly over the cells of all processes (zone j of
  // subbasin z at weights[first[z] + j]), so the shares are the same on any split of the cells.
  std::vector<std::size_t> first(static_cast<std::size_t>(zones) + 2, 0);
  // first[z] is the key of record 0 of subbasin z. For example, lines of sizes 4 and 2 give
  // first[1]=0, first[2]=4 and first[3]=6.
  for (int32_t z = 1; z <= zones; ++z)
    first[z + 1] = first[z] + zoneFZT_QD[0][static_cast<std::size_t>(z)].size();
  // Exact sums only for the zones that cells reach.
  ZoneEntrySums weights;
  // There is one key for each record of every subbasin of tracer slot 0.
  weights.Resize(first[static_cast<std::size_t>(zones) + 1]);
  for (long r = first_local_row; r <= last_local_row; ++r) {
    Diag() << ".";
    for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
      if (!OwnCell(r, c) || !usable(flow_times[r][c])) continue;
      // The weight is the relative cell area when that grid exists; otherwise each cell weighs 1,
      // so the weights count cells.
      const double w = relative_cell_area != nullptr ? relative_cell_area[r][c] : 1.0;
      // The key is the subbasin's first key plus the cell's zone number. Only the first of the
      // three terms carries the weight.
      weights.Add(
          first[ZoneIndexOf(r, c)] + static_cast<std::size_t>(ZoneCountOf(flow_times[r][c])), w, 0,
          0);
    }
  }
  Diag() << "[end-entry]";
  // The count of unusable cells is summed over processes, so the warning below is printed once, on
  // rank 0, with the total.
  ExactSumsToRoot(unusable);
  if (rank == 0 && unusable[0] > 0)
    Diag() << "WARNING: " << unusable[0] << " cells of " << flow_times_file
           << " hold no flow travel time (nodata or negative); they belong to no flow time zone"
           << "[end-entry]";
  // Keys that no cell reached get no total and stay at 0.
  std::vector<double> totals(weights.keys(), 0.0);
  for (const ZoneEntrySums::Total& total : weights.Finish(nullptr, MPI_COMM_WORLD))
    totals[total.key] = total.value[0];
  // Broadcasting gives every process the same totals, so all of them compute the same shares; an
  // empty vector is skipped.
  if (!totals.empty())
    BroadcastBytes(totals.data(), static_cast<int>(totals.size() * sizeof(double)));
  for (int32_t z = 1; z <= zones; ++z) {
    auto& records = zoneFZT_QD[0][static_cast<std::size_t>(z)];
    for (std::size_t j = 0; j < records.size(); ++j)
      records[j][0] = records[j][4] = totals[first[static_cast<std::size_t>(z)] + j];
  }
  WriteFlowTimeLog();
  NumberZoneRecords();
}

// Gives every record of both line sets one consecutive key. Lines run through direct runoff, then
// interflow, then tracer slot, then subbasin, and zone_key_offset[line] is the key of the line's
// first record. For example, one slot with subbasin lines of sizes 0, 4 and 2 gives direct-runoff
// offsets 0, 0, 4 and interflow offsets 6, 6, 10, so there are 12 keys.
void surfaceroutingclass::NumberZoneRecords() {
  const std::size_t tracers = zoneFZT_QD.size();
  const std::size_t zones = tracers > 0 ? zoneFZT_QD[0].size() : 0;
  zone_key_offset.assign(2 * tracers * zones, 0);
  std::size_t key = 0, line = 0;
  for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI})
    for (std::size_t k = 0; k < tracers; ++k)
      for (std::size_t z = 0; z < zones; ++z, ++line) {
        zone_key_offset[line] = key;
        key += (*lines)[k][z].size();
      }
  zone_entries.Resize(key);
  // Makes the next AddZoneEntries merge the records read from state files, once.
  zone_first_step = true;
}

// Turns the zone weights into shares of each subbasin's total weight over zones 1..m. For example,
// weights 2, 6 and 2 give shares 0.2, 0.6 and 0.2. Every process computes the shares, but only
// rank 0 writes them to the log.
void surfaceroutingclass::WriteFlowTimeLog() {
  const std::string name = FormatText("modell_%d.log", 0);
  std::optional<CheckedFile> log;
  if (rank == 0) {
    log.emplace(Diag(), kWriteErrorCode, name, "a");
    log->Write("Flow time distribution:\n");
  }
  for (int32_t z = 1; z <= zone_count; ++z) {
    const int32_t m = ZoneCountOf(maxzeit[z]);
    // Field 2 of the subbasin's zone_table entry is its code, used in the log and in the fatal
    // messages.
    const int32_t code = static_cast<int32_t>(zone_table[z][2]);
    if (log) log->Printf("TG\t%4d\t(%3d\tZonen):", code, m);
    double cells = 0;
    for (int32_t j = 1; j <= m; ++j) cells += zoneFZT_QD[0][z][j][0];
    // A subbasin with no zone, or with no weight in zones 1..m, stops the run; the log is dropped
    // first.
    if (m < 1 || cells == 0) {
      log.reset();
      ThrowFatal(Diag(), kSurfaceFlowTimeCellsCode, "FATAL: all cells in ", flow_times_file,
                 ", subbasin ", code, " are NODATA!");
    }
    for (int32_t j = 1; j <= m; ++j) {
      const double share = zoneFZT_QD[0][z][j][0] / cells;
      // Each tracer slot of both sets gets the zone number, but only slot 0 gets the share; tracer
      // slots get 0.
      for (std::size_t k = 0; k < zoneFZT_QD.size(); ++k)
        for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI}) {
          ZoneRecord& record = (*lines)[k][z][j];
          record[2] = j;
          record[3] = k == 0 ? share : 0.0;
        }
      if (log) log->Printf("\t%5.3f", share);
    }
    // The negated comparison also stops the run when the share is NaN.
    if (!(zoneFZT_QD[0][z][1][3] > 0)) {
      log.reset();
      ThrowFatal(Diag(), kSurfaceFirstZoneCode,
                 "FATAL: in flow-travel-time grid: the first time zone of subbasin ", code,
                 " has no cells!");
    }
    // Once the shares are known, record j starts with the weights of the cells of zones j..m,
    // in the units the solver enters them (once per sub-step), on process 0 alone (the step's
    // entries of all processes are added to its records): the water still to come from those
    // cells before the start is none, and each record that reaches the outlet carries the
    // weight of every cell of the subbasin once, so the outlet value of a step is the
    // subbasin's mean from the first step on (without them the first steps gave the mean over
    // the cells nearest the outlet as the subbasin's, water and solute that no cell gave).
    double still_to_come = 0;
    // Walks from the last record down to record 0, so still_to_come holds the weight of zones
    // j..m. For example, weights 2, 6 and 2 with 4 sub-steps give record 3 = 8, record 2 = 32 and
    // record 1 = 40, while record 0 gets 0.
    for (std::size_t j = zoneFZT_QD[0][z].size(); j-- > 0;) {
      still_to_come += j >= 1 ? zoneFZT_QD[0][z][j][0] : 0.0;
      for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI}) {
        ZoneRecord& record = (*lines)[0][z][j];
        record[0] = record[4] = rank == 0 && j >= 1 ? still_to_come * sub_step_count : 0.0;
      }
    }
    if (log) log->Write("\n");
  }
  if (log) log->Close();
}

// Adds one value with its weight to zone j of subbasin z for tracer slot k. Set 0 is direct runoff
// and set 1 is interflow. The weight is passed both as the count term and as the weight term.
void surfaceroutingclass::AddToFlowTimeZone(ZoneLines& records, int k, int z, int j, double value,
                                            double weight) {
  auto& line = records[static_cast<std::size_t>(k)][static_cast<std::size_t>(z)];
  // A zone outside the line stops the run instead of entering a key that belongs to another line.
  if (j < 0 || static_cast<std::size_t>(j) >= line.size())
    ThrowFatal(Diag(), kZoneIndexCode, "FATAL: flow time zone ", j, " outside 0..", line.size() - 1,
               " of subbasin ", z);
  // Numbers the records on first use if the zones were not numbered yet.
  if (zone_key_offset.empty()) NumberZoneRecords();
  EnterZone(&records == &zoneFZT_QD ? 0 : 1, static_cast<std::size_t>(k),
            static_cast<std::size_t>(z), static_cast<std::size_t>(j), weight, value, weight);
}

// Runs the base step, clears the zone sums of every statistics table, and moves each record one
// zone nearer the outlet. Fields 0, 1 and 4 of record j go to j-1 for j = 2..m and the last record
// is cleared. For example, counts 40, 32 and 8 become 32, 8 and 0. Record 1, delivered at the last
// FinishStep, is overwritten; record 0 and fields 2 and 3 stay as they are.
void surfaceroutingclass::BeginStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
  if (GetFlowControl() == 0) return;
  for (auto& table : statistics)
    if (table) table->ResetZoneSums();
  for (int32_t i = 1; i <= tracer_count; ++i)
    if (tracer_blocks[i].statistics) tracer_blocks[i].statistics->ResetZoneSums();
  for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI})
    for (auto& per_tracer : *lines)
      for (std::size_t z = 1; z < per_tracer.size(); ++z) {
        auto& line = per_tracer[z];
        const std::size_t m = line.size() - 1;
        // A line with only record 0 has nothing to shift.
        if (m < 1) continue;
        for (std::size_t j = 2; j <= m; ++j)
          for (int f : {0, 1, 4}) line[j - 1][f] = line[j][f];
        for (int f : {0, 1, 4}) line[m][f] = 0;
      }
}

// Adds the step's entries to the zone records. On the first call it also folds in records that any
// process read from a state file.
void surfaceroutingclass::AddZoneEntries() {
  if (zone_key_offset.empty()) NumberZoneRecords();
  if (zone_first_step) {
    // Records that other processes read from their state files join process 0's, subbasin by
    // subbasin (a small exchange beside the records).
    zone_first_step = false;
    // The flag is combined over processes, so every process joins the exchange if any of them read
    // records.
    std::vector<double> read{zone_records_read ? 1.0 : 0.0};
    AllReduceMaximum(read);
    // Values are packed and unpacked in the same set, slot, record and field order. Rank 0 keeps
    // the sums and the other processes zero their copies, so each record is counted once.
    for (std::size_t z = 1; read[0] > 0 && z < zoneFZT_QD[0].size(); ++z) {
      std::vector<double> values;
      for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& per_tracer : *lines)
          for (const ZoneRecord& record : per_tracer[z])
            for (int f : kEntryField) values.push_back(record[f]);
      ExactSumsToRoot(values);
      const double* next = values.data();
      for (ZoneLines* lines : {&zoneFZT_QD, &zoneFZT_QI})
        for (auto& per_tracer : *lines)
          for (ZoneRecord& record : per_tracer[z])
            for (int f : kEntryField) record[f] = rank == 0 ? *next++ : 0.0;
    }
  }
  // The step's entries of all processes, summed exactly once; process 0 adds each record's total
  // to the record (its line is the last whose first key is not beyond the key: empty lines share
  // their first key with the next).
  const std::vector<ZoneEntrySums::Total>& totals = zone_entries.Finish(nullptr, MPI_COMM_WORLD);
  const std::size_t tracers = zoneFZT_QD.size(), zones = zoneFZT_QD[0].size();
  for (const ZoneEntrySums::Total& total : totals) {
    const auto line = static_cast<std::size_t>(
        std::upper_bound(zone_key_offset.begin(), zone_key_offset.end(), total.key) -
        zone_key_offset.begin() - 1);
    // Lines below tracers*zones belong to direct runoff. Within a set, line / zones is the tracer
    // slot and line % zones is the subbasin.
    ZoneLines& lines = line < tracers * zones ? zoneFZT_QD : zoneFZT_QI;
    ZoneRecord& record =
        lines[line % (tracers * zones) / zones][line % zones][total.key - zone_key_offset[line]];
    for (int f = 0; f < ZoneEntrySums::kTerms; ++f) record[kEntryField[f]] += total.value[f];
  }
}

// Record 1 holds what reaches the outlet this step. Each slot's inflow is its sum over its weight,
// and a weight of 0 gives 0. The water inflow then passes a linear storage with recession factor
// e, taken from the subbasin's constant, or 0 when there are none. Tracer concentrations mix the
// inflow, weighted by (1-e) times the inflow, with the old storage, weighted by e times the old
// storage, and the result is divided by the new outflow q.
void surfaceroutingclass::FinishOutlet(ZoneLines& records, std::vector<double*>& inflow,
                                       std::vector<double*>& storage, const double* constants,
                                       SurfaceStatistic statistic, int z) {
  const ZoneRecord& water = records[0][z][1];
  // A subbasin whose outlet zone received no weight delivers nothing (not 0 / 0).
  inflow[0][z] = water[4] > 0 ? water[1] / water[4] : 0.0;
  for (std::size_t k = 1; k < inflow.size(); ++k) {
    const ZoneRecord& record = records[k][z][1];
    inflow[k][z] = record[4] > 0 ? record[1] / record[4] : 0.0;
  }
  const double e = OutletRecessionFactor(time_interval, constants != nullptr ? constants[z] : 0.0);
  const double q = LinearStorageStep(inflow[0][z], storage[0][z], e);
  for (std::size_t k = 1; k < inflow.size(); ++k)
    storage[k][z] =
        q > 0 ? ((1 - e) * inflow[0][z] * inflow[k][z] + e * storage[0][z] * storage[k][z]) / q
              : 0.0;
  // Comes after the tracer loop, because the tracers need the old storage.
  storage[0][z] = q;
  // The outflow enters the statistic with the subbasin's weight from field 3 of its statistics
  // record.
  if (statistics[statistic])
    statistics[statistic]->AddValue(0, 0, z, q, statistics_records[statistic][z][3]);
}

// Merges the entries, then on rank 0 routes both outlets of each subbasin. Total runoff is direct
// runoff plus interflow plus baseflow, with no baseflow when none was set. Statistics are
// collected on every process. Tracer concentrations of total runoff are mixed from the three
// flows. Last, the grids and stacks owned here are written.
void surfaceroutingclass::FinishStep() {
  if (GetFlowControl() == 0) return;
  AddZoneEntries();
  if (rank == 0) {
    for (int32_t z = 1; z <= zone_count; ++z) {
      FinishOutlet(zoneFZT_QD, QD, QDd, kelsqd, kStatQD, z);
      FinishOutlet(zoneFZT_QI, QI, QIi, kelsqi, kStatQI, z);
      const double baseflow = QBb != nullptr ? QBb[0][z] : 0.0;
      Qg[0][z] = QDd[0][z] + QIi[0][z] + baseflow;
      statistics[kStatQB]->AddValue(0, 0, z, baseflow, statistics_records[kStatQB][z][3]);
      statistics[kStatQG]->AddValue(0, 0, z, Qg[0][z], statistics_records[kStatQG][z][3]);
    }
  }
  const ModelDate& d = step_date;
  for (SurfaceStatistic s : {kStatQD, kStatQI, kStatQG, kStatQB, kStatStorage})
    statistics[s]->CollectStep(d.year, d.month, d.day, d.hour, 1);
  for (int32_t i = 1; i <= tracer_count; ++i) {
    for (int32_t z = 1; z <= zone_count; ++z) {
      const double qb = QBb != nullptr ? QBb[0][z] : 0.0;
      // A tracer without a baseflow array gets a baseflow concentration of 0.
      const double cb = QBb != nullptr && QBb[i] != nullptr ? QBb[i][z] : 0.0;
      Qg[i][z] = MixThreeConcentrations(qb, cb, QIi[0][z], QIi[i][z], QDd[0][z], QDd[i][z]);
      if (rank == 0 && tracer_blocks[i].statistics)
        tracer_blocks[i].statistics->AddValue(0, 0, z, Qg[i][z], 1.0);
    }
    if (tracer_blocks[i].statistics)
      tracer_blocks[i].statistics->CollectStep(d.year, d.month, d.day, d.hour, 1);
    const int index = tracer_surface_index[i];
    // Only surface grids registered in SetupTracers are written; reused silting-model grids keep
    // index -1.
    if (index >= 1 && index < kRefusedGridIndex) WriteGridOutput(index, 1, false);
  }
  for (SurfaceGrid g : {kSurfVelocity, kSurfFluxes}) {
    WriteGridOutput(grid_index[g], 1, false);
    WriteStackOutput(grid_index[g]);
  }
}

// Returns the per-slot list: slot 0 holds total runoff per subbasin and slots 1..n hold its tracer
// concentrations. It returns null when flow control is off and stops the run when SetupTracers
// never built the list.
double** surfaceroutingclass::GetQg() {
  if (GetFlowControl() == 0) return nullptr;
  if (Qg.empty())
    ThrowFatal(Diag(), kSurfaceQgMissingCode,
               "FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> "
               "programmers error!)");
  if (Qg[0] == nullptr)
    ThrowFatal(Diag(), kSurfaceQgMissingCode,
               "FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? "
               "-> programmers error!)");
  return Qg.data();
}

// Keeps the caller's array rather than a copy, and only when routing is active. A null array later
// counts as no baseflow. The return value tells the caller whether routing is active.
int32_t surfaceroutingclass::SetBaseflow(double** baseflow) {
  if (GetFlowControl() != 0) QBb = baseflow;
  return GetFlowControl();
}

// Replaces every slot pointer of QI with the caller's rows, so the caller's array needs at least
// QI.size() entries. FinishOutlet then writes the outlet means into those rows. A null array
// leaves the own rows in place.
int32_t surfaceroutingclass::SetInterflow(double** interflow_values) {
  if (GetFlowControl() != 0 && interflow_values != nullptr)
    for (std::size_t k = 0; k < QI.size(); ++k) QI[k] = interflow_values[k];
  return GetFlowControl();
}

// Same as SetInterflow, for direct runoff.
int32_t surfaceroutingclass::SetDirectRunoff(double** direct_runoff) {
  if (GetFlowControl() != 0 && direct_runoff != nullptr)
    for (std::size_t k = 0; k < QD.size(); ++k) QD[k] = direct_runoff[k];
  return GetFlowControl();
}

// A null array gives every subbasin a constant of 0 in FinishOutlet.
int32_t surfaceroutingclass::SetDirectRunoffRecessionConstants(double* constants) {
  if (GetFlowControl() != 0) kelsqd = constants;
  return GetFlowControl();
}

int32_t surfaceroutingclass::SetInterflowRecessionConstants(double* constants) {
  if (GetFlowControl() != 0) kelsqi = constants;
  return GetFlowControl();
}

void surfaceroutingclass::FlushBuffers() {
  if (GetFlowControl() == 0) return;
  for (auto& table : statistics)
    if (table) table->FlushBuffers();
  for (int32_t i = 1; i <= tracer_count; ++i)
    if (tracer_blocks[i].statistics) tracer_blocks[i].statistics->FlushBuffers();
}

// Unregisters only the surface grids registered here, then drops the pointer lists together with
// the own tables they point into, before the base class releases its part.
void surfaceroutingclass::ReleaseTracers() {
  if (GetFlowControl() == 0) return;
  tracer_qd_grids.clear();
  tracer_qi_grids.clear();
  for (std::size_t i = 1; i < tracer_surface_index.size(); ++i)
    if (tracer_surface_index[i] >= 1) UnregisterGrid(tracer_surface_index[i]);
  tracer_surface_grids.clear();
  tracer_surface_index.clear();
  tracer_surface_own.clear();
  tracer_start_concentration.clear();
  for (auto* list : {&Qg, &QD, &QDd, &QI, &QIi}) list->clear();
  for (auto* own : {&own_Qg, &own_QD, &own_QDd, &own_QI, &own_QIi}) own->clear();
  teilmodellklasse::ReleaseTracers();
}

// The released flag makes every later call skip the model's own release. The storage state is
// written only if construction finished. Grids found in the registry carry negative indices and
// are not unregistered. The base-object release runs on every call.
void surfaceroutingclass::ReleaseArrays(bool append) {
  if (GetFlowControl() != 0 && !released) {
    released = true;
    if (initialised != 0) WriteStorageState(append);
    ReleaseTracers();
    for (auto& table : statistics)
      if (table) table->ReleaseMemory();
    for (auto& table : statistics) table.reset();
    for (auto& table : statistics_records) table.clear();
    for (auto& table : balance_records) table.clear();
    substep_values.clear();
    head_exchange.clear();
    maxzeit.clear();
    zoneFZT_QD.clear();
    zoneFZT_QI.clear();
    zone_key_offset.clear();
    zone_entries.Resize(0);
    for (int index : grid_index)
      if (index > 0) UnregisterGrid(index);
    grid_index.fill(0);
    grid_data.fill(nullptr);
    stack_data.fill(nullptr);
    own_grids.clear();
    own_stacks.clear();
    landuse_layers.clear();
    coverage_layers.clear();
  }
  modelobject::ReleaseMemory();
}

}  // namespace velorn
