// Construction of the surface routing model: the section, the sub-step limits, the input grids,
// the own grids and stacks, the statistics tables and the plan curvature.
#include "lateral/surface_routing_model.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/error_code.h"
#include "core/nodata.h"
#include "core/row_loop.h"
#include "core/string_helpers.h"
#include "core/value_ranges.h"
#include "grids/mpi_layout.h"
#include "lateral/surface_routing_formulas.h"
#include "tables/landuse_multilayer.h"
#include "tables/landuse_record.h"
#include "version.h"

namespace velorn {

namespace {
// These internal names go to the header of each statistics table, in the order of the statistics
// indices.
constexpr const char* kInternalNames[kSurfStatCount] = {
    "Direct_Discharge_Surface_Routing", "Interflow_Surface_Routing", "Baseflow_Surface_Routing",
    "Total_Runoff_Surface_Routing", "Surface_Storage_in_SurfaceRouting_Module"};
// Output precision of each table, in the same order.
constexpr int32_t kPrecisions[kSurfStatCount] = {5, 5, 5, 6, 6};
}  // namespace

// Zeroes the grid indices before anything can fail, so a later release finds nothing to
// unregister. A construction error is kept in construction_error instead of leaving the
// constructor, and any exception other than ErrorCode or bad_alloc becomes
// kForeignConstructionCode. The caller therefore has to check construction_error.
surfaceroutingclass::surfaceroutingclass(const SubModelSetup& setup, int32_t sub_step_count)
    : teilmodellklasse(setup, "SurfaceRoutingModel", sub_step_count, true) {
  grid_index.fill(0);
  try {
    Construct();
  } catch (const ErrorCode& error) {
    construction_error = error.code;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the top level says so
  } catch (...) {
    construction_error = kForeignConstructionCode;
  }
}

surfaceroutingclass::~surfaceroutingclass() {
  // The storage state file is closed only if one was opened.
  if (storage_file != nullptr) std::fclose(storage_file);
}

void surfaceroutingclass::Construct() {
  // The ownership grids are looked up before the flow-control check, and only if none was given.
  if (owner_grid == nullptr) {
    if (const int regions = FindGrid("MPIRegions", 0)) owner_grid = (*registry)[regions].grid;
    if (const int helper = FindGrid("MPIHelper", 0)) strip_table = (*registry)[helper].grid;
  }
  if (GetFlowControl() == 0) return;
  const std::string stamp = VELORN_BUILD_TIME;
  // The build stamp is split at its first blank. For example, "A B C" prints as "A" and "B C"; a
  // stamp with no blank prints whole with an empty second part.
  const std::size_t blank = stamp.find(' ');
  Diag() << "file surfrout, compiled at " << stamp.substr(0, blank) << ", "
         << (blank == std::string::npos ? std::string() : stamp.substr(blank + 1)) << "[end-entry]";
  if (response_unit_switch != 0) {
    // Runs on hydrologic response units have no grid to route over.
    flow_control = 0;
    control_file->Close();
    return;
  }
  // Static glaciers ("ice_firn") are refused too: the glacier runoff joins the soil zone's
  // runoff, which surface routing replaces as discharge routing's input, so it never reached the
  // channels.
  if (FindGrid("GlacierizedCells", 0) != 0 || FindGrid("GlacierCodes", 0) != 0 ||
      FindGrid("ice_firn", 0) != 0) {
    ThrowFatal(Diag(), kSurfaceGlacierCode,
               "FATAL: error: Surface routing module cannot be used when glacier model is active. "
               "Remove grids for glacier codes and glaciated cell fractions from the grid list");
  }
  elevation = (*registry)[2].grid;
  int32_t layers = 1;
  // The layer count comes from entry 1 of the multilayer table, and only when entry 0 holds a code
  // above 0. It is never below 1.
  if (multilayer_landuse_table != nullptr && multilayer_landuse_table[0].code > 0)
    layers = std::max(1, multilayer_landuse_table[1].LayerCount);
  landuse_layers.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  coverage_layers.assign(static_cast<std::size_t>(layers) + 1, nullptr);
  for (int32_t i = 1; i <= layers; ++i)
    landuse_layers[i] = (*registry)[RequireGrid(FormatText("landuse%d", i))].grid;
  for (int32_t i = 1; i <= layers; ++i)
    coverage_layers[i] =
        (*registry)[RequireGrid(FormatText("vegetation_coverage_degree%d", i))].grid;
  soil_types = (*registry)[RequireGrid("soil_types")].grid;
  silting_storage = (*registry)[RequireGrid("SurfStorSiltingUp")].grid;
  // The section is read first, because SetUpGrids needs the stack names and write codes and
  // SetUpStatistics needs the table names and codes.
  ReadSection();
  SetUpGrids();
  SetUpStatistics();
  LinkInputGrids();
  // Each balance table is a copy of the zone table with fields 0 and 1 zeroed.
  for (auto& table : balance_records) table.assign(zone_table, zone_table + zone_count + 1);
  for (auto& table : balance_records)
    for (ZoneRecord& record : table) record[0] = record[1] = 0;
  substep_values.assign(static_cast<std::size_t>(zone_count) + 1, 0.0);
  SetInitialised(1);
}

void surfaceroutingclass::ReadSection() {
  ControlFileReader& file = *control_file;
  ReadValue(file, method, "method for flowpath-calculation ");
  // Any method outside 1..6 stops the run.
  if (method < 1 || method > 6) {
    ThrowFatal(Diag(), kSurfaceMethodCode,
               "FATAL: \n-----------------error------------\ninvalid method (", method,
               ") read for ", module_name, "\n");
  }
  static const char* const kStatLabels[4] = {
      "name of the statistics for direct runoff from surface routing (QDSR) ",
      "name of the statistics for interflow from surface routing (QISR) ",
      "name of the statistics for baseflow from surface routing (QBSR) ",
      "name of the statistics for total runoff from surface routing (QGSR) "};
  // The first four tables each get a name and a code; the fifth, the storage table, is read at the
  // end of the section.
  for (int s = 0; s < 4; ++s)
    ReadTwoValues(file, statistics_names[s], statistics_codes[s], kStatLabels[s]);
  ReadValue(file, velocity_stack_name, "name of the surface-routing-velocity-stack, ");
  ReadValue(file, velocity_write_code, "Writegrid for surface-routing-velocity-stack, ");
  ReadValue(file, fluxes_stack_name, "name of the surface-routing-fluxes-stack, ");
  ReadValue(file, fluxes_write_code, "Writegrid for surface-routing-fluxes-stack, ");
  ReadValue(file, anl_error, "maximum iteration error for A_NL [m] in ");
  ReadValue(file, anl_steps, "maximum iteration steps for A_NL in ");
  ReadValue(file, velocity_error, "maximum iteration error [m/s] for velocity in ");
  ReadValue(file, velocity_steps, "maximum iteration steps for velocity in ");
  ReadValue(file, minimum_sub_time_step, "minimum sub time step [s] in ");
  ReadValue(file, maximum_sub_time_step, "maximum sub time step [s] in ");
  ReadValue(file, minimum_flow_depth,
            "minimum flow depth to take into account the roughness of the crops [m] in ");
  ReadValue(file, concentration_factor, "Concentration factor [1/1] in ");
  CheckIterationValues();
  // The sub-step limits are fitted as soon as they are read, before the storage read control that
  // follows them in the file.
  FitSubStepLimits();
  ReadValue(file, storage_read_control, "read control parameter for storage grids for ");
  // 1: the tracers' concentration in the water on the surface is read back from the grids a run
  // wrote at its end (the water itself is the grid "SurfStorSiltingUp", read with its own code).
  grid_read_parameter = storage_read_control == 1 ? 1 : 0;
  // The last line is optional: without a name and a code the table stays inactive.
  std::string name;
  int code = 0;
  // Both the name and the code must be read; a name without a code leaves the table inactive as
  // well.
  if (file.Read(name) && file.Read(code)) {
    statistics_names[kStatStorage] = name;
    statistics_codes[kStatStorage] = code;
  } else {
    statistics_names[kStatStorage].clear();
    statistics_codes[kStatStorage] = 0;
  }
  file.Close();
}

// Each iteration runs per cell and inner step: its tolerance lies at or above 0 and its passes
// are bounded, so that no tolerance nor count can stall a run.
void surfaceroutingclass::CheckIterationValues() {
  // Both iteration counts are limited to this many passes.
  constexpr double kMostPasses = 10000;
  RequireRange(anl_error, 0, kLargestRelief, "maximum iteration error for A_NL [m] in ");
  RequireRange(anl_steps, 0, kMostPasses, "maximum iteration steps for A_NL in ");
  RequireRange(velocity_error, 0, kFastestFlow, "maximum iteration error [m/s] for velocity in ");
  RequireRange(velocity_steps, 0, kMostPasses, "maximum iteration steps for velocity in ");
  RequireRange(minimum_flow_depth, 0, kLargestRelief,
               "minimum flow depth to take into account the roughness of the crops [m] in ");
  RequireRange(concentration_factor, 0, 1000, "Concentration factor [1/1] in ");
}

void surfaceroutingclass::FitSubStepLimits() {
  // Seconds per sub-step. For example, 60 minutes with 4 sub-steps gives 900 s.
  const double t = time_interval / sub_step_count * 60.0;
  const double longest = FitSubStepLimit(maximum_sub_time_step, t);
  // A longest limit that had to change is reported as INFO, a shortest one as a WARNING.
  if (longest != maximum_sub_time_step) {
    Diag() << "INFO: longest allowed subtimestep changed from " << maximum_sub_time_step << " to "
           << longest << ". Must be integer fraction of time step in seconds.[end-entry]";
    maximum_sub_time_step = longest;
  }
  const double shortest = FitSubStepLimit(minimum_sub_time_step, t);
  if (shortest != minimum_sub_time_step) {
    Diag() << "WARNING: shortest allowed subtimestep changed from " << minimum_sub_time_step
           << " to " << shortest
           << ". Must be integer fraction of time step in seconds.[end-entry]";
    minimum_sub_time_step = shortest;
  }
}

void surfaceroutingclass::LinkInputGrids() {
  directflow = (*registry)[RequireGrid("directflow")].grid;
  interflow = (*registry)[RequireGrid("interflow")].grid;
  river_depth = (*registry)[RequireGrid("river_depth")].grid;
  river_width = (*registry)[RequireGrid("river_width")].grid;
  river_links = (*registry)[RequireGrid("river_links")].grid;
  // Width and depth of the channels are checked over the local rows against the zones.
  CheckChannelGrids(Diag(), river_width, river_depth, zone_grid, column_ranges, first_local_row,
                    last_local_row, nodata);
  // Flow times are optional. The grid's file name, or "flow_times" when the entry has none, names
  // the grid in later messages.
  if (const int index = FindGrid("flow_times", 0)) {
    flow_times = (*registry)[index].grid;
    const GridEntry& entry = (*registry)[index];
    flow_times_file = entry.file_name ? *entry.file_name : std::string("flow_times");
  }
  // Cell sizes are required only when relative cell areas are present.
  if (FindGrid("RelCellArea", 0) != 0) {
    cell_size_x = (*registry)[RequireGrid("CellSizeX")].grid;
    cell_size_y = (*registry)[RequireGrid("CellSizeY")].grid;
  }
}

// A cell belongs to this process only if its row is held, its zone is not nodata and, when there
// is an ownership grid, its owner equals this rank.
bool surfaceroutingclass::OwnCell(int64_t row, int64_t column) const {
  if (zone_grid == nullptr || zone_grid[row] == nullptr || IsNodata(zone_grid[row][column], nodata))
    return false;
  return owner_grid == nullptr || owner_grid[row][column] == static_cast<double>(rank);
}

int32_t surfaceroutingclass::ZoneIndexOf(int64_t row, int64_t column) const {
  // The zone code is cast to an integer to index zone_code_index, so the caller must first exclude
  // nodata, as OwnCell does.
  return zone_code_index[static_cast<int64_t>(zone_grid[row][column])];
}

int surfaceroutingclass::NextFreeIndex() {
  const int index = registry->FirstFreeIndex();
  if (index >= kRefusedGridIndex)
    ThrowFatal(Diag(), kRegistryFullCode,
               "FATAL: no free grid anymore, allowed number of grids is ", kRefusedGridIndex, "!");
  return index;
}

// Fills only the local rows, so halo rows keep their values until an exchange fills them.
void surfaceroutingclass::FillGrid(double** grid, double own, double other) const {
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = 1; c <= ncols; ++c) grid[r][c] = OwnCell(r, c) ? own : other;
  });
}

// Allocates the grid over the held rows when a halo is wanted and over the local rows otherwise.
// It registers the grid with no file and write code 0 and fills it. It returns the next position
// so that calls can chain.
int surfaceroutingclass::RegisterOwnGrid(int index, SurfaceGrid which,
                                         const std::string& identifier, bool halo, double own,
                                         double other) {
  const int32_t first = halo ? held_first_row : first_local_row;
  const int32_t last = halo ? held_last_row : last_local_row;
  own_grids.emplace_back(Diag(), first, last, ncols, nrows);
  double** grid = own_grids.back().get();
  grid_data[which] = grid;
  grid_index[which] = index;
  RegisterGrid(index, "", grid, nullptr, 0, identifier, 0, first, last);
  FillGrid(grid, own, other);
  return index + 1;
}

// Allocates a stack of kSurfaceStackLevels levels and a companion grid, which is not filled here.
// Levels 0 through levels are set to 0 on own cells and to other elsewhere, so levels 9 fills ten
// levels.
int surfaceroutingclass::RegisterOwnStack(int index, SurfaceGrid which,
                                          const std::string& identifier,
                                          const std::string& file_name, int32_t write_code,
                                          bool halo, int levels, double other) {
  const int32_t first = halo ? held_first_row : first_local_row;
  const int32_t last = halo ? held_last_row : last_local_row;
  own_stacks.emplace_back(Diag(), first, last, ncols, kSurfaceStackLevels, nrows);
  own_grids.emplace_back(Diag(), first, last, ncols, nrows);
  double*** stack = own_stacks.back().get();
  stack_data[which] = stack;
  grid_data[which] = own_grids.back().get();
  grid_index[which] = index;
  RegisterGrid(index, file_name, grid_data[which], stack, kSurfaceStackLevels, identifier,
               write_code, first, last);
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = 1; c <= ncols; ++c) {
      const double value = OwnCell(r, c) ? 0.0 : other;
      for (int level = 0; level <= levels; ++level) stack[r][c][level] = value;
    }
  });
  return index + 1;
}

// Searches the land-use layers from the highest index down and takes the first layer whose code is
// not -9999. That code must lie in 1..the count held by entry 0 of the land-use table. The
// roughness of that land use is returned, and a cell with no land use in any layer stops the run.
double surfaceroutingclass::ManningCoefficient(int64_t row, int64_t column) const {
  for (std::size_t layer = landuse_layers.size() - 1; layer >= 1; --layer) {
    const int32_t code = static_cast<int32_t>(landuse_layers[layer][row][column]);
    if (code == -9999) continue;
    const int32_t count = landuse_table != nullptr ? landuse_table[0].GetCode() : 0;
    if (code < 1 || code > count)
      ThrowFatal(Diag(), kSurfaceNoLanduseCode, "FATAL: land use ", code, " in grid ",
                 FormatText("landuse%d", static_cast<int>(layer)), " (row ", row, ", column ",
                 column, ")\nis not present in the land use table in the control file");
    return landuse_table[code].GetK_ST();
  }
  ThrowFatal(Diag(), kSurfaceNoLanduseCode, "FATAL: cell (row ", row, ", column ", column,
             ") of the surface routing model has no land use in any land-use layer");
}

void surfaceroutingclass::SetUpGrids() {
  // The held rows are set first, because every grid allocated below with a halo spans them.
  const HeldRows held = HeldRowsOf(first_local_row, last_local_row, nrows);
  held_first_row = held.first;
  held_last_row = held.last;
  int index = NextFreeIndex();
  index = RegisterOwnStack(index, kSurfVelocity, "SurfaceRoutingVelocity", velocity_stack_name,
                           velocity_write_code, true, 9, nodata);
  index = RegisterOwnStack(index, kSurfFluxes, "SurfaceRoutingFluxes", fluxes_stack_name,
                           fluxes_write_code, true, 9, nodata);
  MPIExchangeStackHalo(grid_index[kSurfFluxes], 0, stack_data[kSurfFluxes]);
  // The weights stack has no file, no write code and no halo.
  index = RegisterOwnStack(index, kSurfWeights, "SurfaceRoutingWeights", "", 0, false, 7, nodata);
  const struct {
    SurfaceGrid which;
    const char* identifier;
    double own, other;
  } plain[] = {{kSurfHead, "SurfaceRoutingHead", 0.0, nodata},
               {kSurfHeadOld, "SurfaceRoutingHeadOld", 0.0, nodata},
               {kSurfRoughnessX, "SurfaceRoutingRoughnessX", 10.0, 0.0},
               {kSurfRoughnessY, "SurfaceRoutingRoughnessY", 10.0, 0.0},
               {kSurfManning, "SurfaceRoutingManningCoeff", 0.0, 0.0}};
  // Roughness is 10 on own cells and 0 elsewhere. Manning values are filled in from land use
  // before the halo exchange, so neighbours receive them.
  for (const auto& g : plain) {
    index = RegisterOwnGrid(index, g.which, g.identifier, true, g.own, g.other);
    if (g.which == kSurfManning) {
      double** manning = grid_data[kSurfManning];
      ForEachRow(first_local_row, last_local_row, [&](long r) {
        for (long c = 1; c <= ncols; ++c)
          if (OwnCell(r, c)) manning[r][c] = ManningCoefficient(r, c);
      });
    }
    MPIExchangeGridHalo(grid_index[g.which], grid_data[g.which]);
  }
  const struct {
    SurfaceGrid which;
    const char* identifier;
    bool halo;
    double own, other;
  } found_or_made[] = {{kSurfPlanCurvature, "Plancurvature", true, 0.0, nodata},
                       {kSurfInflow, "SurfaceRoutingQIn", false, 0.0, nodata},
                       {kSurfOutflow, "SurfaceRoutingQOut", false, 0.0, nodata},
                       {kSurfCriticalShear, "CriticalShearStress", false, 0.9, nodata}};
  for (const auto& g : found_or_made) {
    // A grid already in the registry is reused. Its negative index marks it as not owned, so
    // ReleaseArrays never unregisters it.
    if (const int found = FindGrid(g.identifier, 0)) {
      grid_index[g.which] = -found;
      grid_data[g.which] = (*registry)[found].grid;
      continue;
    }
    index = RegisterOwnGrid(index, g.which, g.identifier, g.halo, g.own, g.other);
    // Curvature is computed only for a grid made here, and its halo is exchanged afterwards.
    if (g.which == kSurfPlanCurvature) {
      ComputePlanCurvature();
      MPIExchangeGridHalo(grid_index[g.which], grid_data[g.which]);
    }
  }
}

// Sets every held row to nodata, then computes curvature from the 3x3 elevation window of each
// interior cell whose three rows are all held. Border rows and columns stay nodata. Own local
// cells that have elevation but still no curvature are then filled from their neighbours.
void surfaceroutingclass::ComputePlanCurvature() {
  double** curvature = grid_data[kSurfPlanCurvature];
  if (curvature == nullptr || elevation == nullptr) return;
  const auto have = [&](long r) { return r >= 1 && r <= nrows && elevation[r] != nullptr; };
  // Every held row is computed, so the fill of a strip's border sees what one process would see.
  const long first = std::max<long>(held_first_row, 2);
  const long last = std::min<long>(held_last_row, nrows - 1);
  for (long r = held_first_row; r <= held_last_row; ++r)
    for (long c = 1; c <= ncols; ++c) curvature[r][c] = nodata;
  ForEachRow(first, last, [&](long r) {
    if (!have(r - 1) || !have(r) || !have(r + 1)) return;
    for (long c = 2; c <= ncols - 1; ++c) {
      double z[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) z[i][j] = elevation[r - 1 + i][c - 1 + j];
      curvature[r][c] = PlanCurvature(z, cellsize, nodata);
    }
  });
  // The fill is sequential: cells filled earlier count as valid for later ones.
  for (long r = first_local_row; r <= last_local_row; ++r)
    for (long c = 1; c <= ncols; ++c)
      if (IsNotNodata(elevation[r][c], nodata) &&
          (owner_grid == nullptr || owner_grid[r][c] == static_cast<double>(rank)) &&
          curvature[r][c] == nodata)
        FillFromNeighbours(r, c, curvature);
}

// Replaces the cell with the mean of its up to eight neighbours that lie inside the grid, on held
// rows, and are not nodata. For example, neighbours 0.1 and 0.3 with the rest nodata give 0.2.
// With no such neighbour the cell is left unchanged.
void surfaceroutingclass::FillFromNeighbours(int64_t row, int64_t column, double** matrix) {
  double sum = 0;
  int count = 0;
  for (int64_t r = row - 1; r <= row + 1; ++r) {
    if (r < 1 || r > nrows || matrix[r] == nullptr) continue;
    for (int64_t c = column - 1; c <= column + 1; ++c) {
      if (c < 1 || c > ncols || (r == row && c == column)) continue;
      if (matrix[r][c] == nodata) continue;
      sum += matrix[r][c];
      ++count;
    }
  }
  if (count > 0) matrix[row][column] = sum / count;
}

void surfaceroutingclass::SetUpStatistics() {
  for (int s = 0; s < kSurfStatCount; ++s) {
    // Each table gets a copy of the zone table with fields 0 and 1 zeroed.
    statistics_records[s].assign(zone_table, zone_table + zone_count + 1);
    for (ZoneRecord& record : statistics_records[s]) record[0] = record[1] = 0;
    int error = 0;
    // The table is handed statistics_records[s].data(), so those records must not be reassigned
    // while the table lives; ReleaseArrays resets the tables before clearing the records.
    statistics[s] = std::make_unique<zonalstatistic>(
        error, diag, relative_cell_area, nrows, ncols, statistics_records[s].data(), zone_count,
        statistics_codes[s], kPrecisions[s], statistics_names[s], output_directory,
        output_list_count, output_list_codes);
    // A failing table is thrown as ErrorCode, which the constructor turns into construction_error.
    if (error != 0) throw ErrorCode{error};
    statistics[s]->WriteHeader(module_name, kInternalNames[s], zone_statistics,
                               zone_statistics_capacity);
  }
}

}  // namespace velorn
