// Unsaturated zone: the order of construction, the accessors, the option tag, the helpers that
// make grids, stacks and tables, and the release.
#include "unsatzone/unsatzone_model.h"

#include <algorithm>

#include "core/error_code.h"
#include "core/nodata.h"
#include "core/row_loop.h"
#include "grids/mpi_layout.h"
#include "setup/irrigation_tables.h"
#include "tables/landuse_multilayer.h"
#include "tables/soil_record.h"
#include "unsatzone/soil_column_state.h"
#include "unsatzone/soil_halo.h"
#include "version.h"

namespace velorn {

// The constructor stores the setup and returns early with error 0 when flow control is off.
// Otherwise it runs Construct, which reads the control file sections one after another, links
// foreign grids, then builds statistics tables, grids, stacks, initial state, optional heat, snow
// and irrigation grids, soil constants, the lake and glacier shares. MakeGrid and MakeStack each
// take a free registry index and register their matrix there. grid_index and stack_index keep
// those indices so UnregisterAll can remove every entry, whether construction failed or
// ReleaseMemory runs. The storage-name and recession-constant getters return null while flow
// control is off.
unsatzonmodellklasse::unsatzonmodellklasse(int32_t& error, const SubModelSetup& setup,
                                           const IrrigationTable* irrigation,
                                           const char* glacier_share, bool glacier_evaluated_state)
    : teilmodellklasse(setup, "unsatzon_model"), irrigation_table(irrigation) {
  error = 0;
  substepCount = sub_step_count;
  if (GetFlowControl() == 0) return;
  // Irrigation counts as configured only when a table is given and it holds at least one entry.
  irrigation_configured = irrigation != nullptr && irrigation->count > 0;
  if (glacier_share != nullptr) glacier_share_identifier_ = glacier_share;
  glacier_evaluated_state_ = glacier_evaluated_state;
  try {
    Construct();
  } catch (...) {
    // The object never exists: no registry entry may point at its grids.
    UnregisterAll();
    // The original exception reaches the caller only after the registry entries are removed.
    throw;
  }
}

void unsatzonmodellklasse::UnregisterAll() {
  // Index 0 marks a slot that was never registered, so only positive indices are unregistered.
  for (int index : grid_index)
    if (index > 0) UnregisterGrid(index);
  for (int index : stack_index)
    if (index > 0) UnregisterGrid(index);
  // Zeroing the indices lets a repeated call find nothing left to unregister.
  grid_index.fill(0);
  stack_index.fill(0);
  UnregisterLayeredSnow();
  ReleasePreSpinUpGrids();
}

void unsatzonmodellklasse::Construct() {
  const std::string stamp = VELORN_BUILD_TIME;
  // The build stamp is split at its first blank into two logged parts. With no blank, substr(0,
  // npos) yields the whole stamp and the second part stays empty.
  const std::size_t blank = stamp.find(' ');
  Diag() << "file unsatzon, compiled at " << stamp.substr(0, blank) << ", "
         << (blank == std::string::npos ? std::string() : stamp.substr(blank + 1)) << "[end-entry]";
  LinkRegionGrids();
  // Grids span the rows that HeldRowsOf derives from the local row range, and these rows are also
  // passed at registration.
  const HeldRows held = HeldRowsOf(first_local_row, last_local_row, nrows);
  grid_first_row = held.first;
  grid_last_row = held.last;
  // The layer count comes from entry 1 and is raised to at least 1. It is read only when entry 0
  // has a positive code.
  if (multilayer_landuse_table != nullptr && multilayer_landuse_table[0].code > 0)
    landuse_layers = std::max(1, multilayer_landuse_table[1].LayerCount);
  RankSoilModelZones(soil_zone_grid, soil_zones, soil_zone_index, soil_zone_count,
                     soil_zone_highest);
  // Each section reader starts from a freshly opened control file. The file is closed after each
  // read and reopened before the next, and a failed reopen is fatal.
  ReadModelSection();
  control_file->Close();
  ReopenControlFile();
  ReadHeatTransferSection();
  control_file->Close();
  ReopenControlFile();
  // Snow properties are read only when the layered snow model reports a positive switch.
  if (ReadLayeredSnowModel() > 0) {
    control_file->Close();
    ReopenControlFile();
    ReadLayeredSnowProperties();
  }
  control_file->Close();
  ReopenControlFile();
  ReadTuningSection();
  control_file->Close();
  // The permafrost section is read only when heat transfer is off and all three grids are
  // registered.
  if (heatTransferSwitch <= 0 && Optional("PermafrostThawDepth") != nullptr &&
      Optional("SnowFreeDaysGrid") != nullptr && Optional("ThawCoeffPermaFrost") != nullptr) {
    links.permafrost_thaw_depth = Required("PermafrostThawDepth");
    ReopenControlFile();
    ReadPermafrost();
    control_file->Close();
  }
  LinkForeignGrids();
  CreateStatisticsTables();
  // The layer count must be known before CreateGridsAndStacks, because NewStack sizes every stack
  // by layerCount.
  DetermineLayerCount();
  CreateGridsAndStacks();
  SetInitialState();
  if (heatTransferSwitch > 0) CreateHeatGrids();
  if (layeredSnowSwitch > 0) CreateLayeredSnowGrids();
  if (irrigation_configured) CreateIrrigationGrids();
  CreateSinglePointFiles();
  ComposeOptionTag();
  // With heat transfer on, the soil table is completed before the layer constants are computed
  // from it. soil_table[0].code is the number of soil types.
  if (heatTransferSwitch > 0) CompleteSoilTable();
  soil_constants = ComputeSoilLayerConstants(soil_table, soil_table[0].code, layerCount,
                                             heatTransferSwitch > 0, dTModLamWat);
  if (heatTransferSwitch > 0) PrepareHeatTables();
  SetupLake("[lake_model]");
  FormGlacierShares();
  WriteStartUpLog();
  if (response_unit_switch != 0) {
    // Each response-unit grid is looked up only when it is not yet linked.
    if (links.response_units == nullptr) links.response_units = Required("HydrologicResponseUnits");
    if (links.master_response_units == nullptr)
      links.master_response_units = Required("MasterHydrologicResponseUnits");
    if (storageMode == 1 || storageMode == 3) CopyIrrigationStateFromMasters();
  }
}

void unsatzonmodellklasse::LinkRegionGrids() {
  // The region grids are linked once, and a later call keeps the existing links.
  if (owner_grid != nullptr) return;
  owner_grid = Optional("MPIRegions");
  strip_table = Optional("MPIHelper");
}

void unsatzonmodellklasse::ReopenControlFile() {
  if (!control_file->Open(control_file_name, diag))
    ThrowFatal(Diag(), kControlFileOpenCode, "FATAL: error opening ", control_file_name);
}

void unsatzonmodellklasse::ComposeOptionTag() {
  const bool irrigation = irrigation_configured;
  // For example, with flow times linked, irrigation configured, surfaceWaterInteraction 2 and the
  // other switches 0, the tag is "+ft,+ir,+srf2,".
  optionTag = std::string(links.flow_times != nullptr ? "+ft," : "") + (irrigation ? "+ir," : "") +
              (surfaceWaterInteraction == 1  ? "+srf1"
               : surfaceWaterInteraction > 1 ? "+srf2,"
                                             : "") +
              (drainageParameter == 1 ? "+dr," : "") + (clayParameter == 1 ? "+cl," : "") +
              (pondParameter == 1 ? "+po," : "");
}

void unsatzonmodellklasse::SetSubStepCount(int32_t count) {
  // Both copies of the sub-step count are kept equal.
  sub_step_count = count;
  substepCount = count;
}

const std::string* unsatzonmodellklasse::GetStorageFileName() {
  return GetFlowControl() != 0 ? &storageFileName : nullptr;
}

double* unsatzonmodellklasse::GetInterflowRecessionConstants() {
  return GetFlowControl() != 0 ? kelsqi.data() : nullptr;
}

double* unsatzonmodellklasse::GetDirectRunoffRecessionConstants() {
  return GetFlowControl() != 0 ? kelsqd.data() : nullptr;
}

void unsatzonmodellklasse::SetDumpMode(bool dump, bool close_after_dump, bool repair_after_dump,
                                       int64_t max_dump_files) {
  dumpMode = dump ? 1 : 0;
  closeAfterDump = close_after_dump ? 1 : 0;
  repairAfterDump = repair_after_dump ? 1 : 0;
  maxDumpFiles = max_dump_files;
}

void unsatzonmodellklasse::ReleaseMemory() {
  for (Statistics& table : statistics)
    if (table.table) table.table->ReleaseMemory();
  if (immobilised_statistics.table) immobilised_statistics.table->ReleaseMemory();
  // The halo row is restored before the halo is dropped.
  if (river_halo) river_halo->RestoreRow();
  river_halo.reset();
  UnregisterAll();
  // The base class releases its own memory last, after this class's registry entries are gone.
  teilmodellklasse::ReleaseMemory();
}

// --- Helpers -------------------------------------------------------------------------------------

double** unsatzonmodellklasse::Data(int index) const {
  // A non-positive index yields null, so Optional returns null for an identifier that is not
  // found.
  return index > 0 ? (*registry)[index].grid : nullptr;
}

double** unsatzonmodellklasse::Optional(const std::string& identifier) {
  // Every entry with this identifier, also one registered after a stack.
  return Data(registry->FindIdentifier(identifier));
}

double** unsatzonmodellklasse::Required(const std::string& identifier) {
  return Data(RequireGrid(identifier));
}

bool unsatzonmodellklasse::ZoneCell(long row, long column) const {
  // A cell belongs to a zone when its row is allocated and its zone value is not nodata.
  return soil_zone_grid != nullptr && soil_zone_grid[row] != nullptr &&
         IsNotNodata(soil_zone_grid[row][column], nodata);
}

bool unsatzonmodellklasse::OwnCell(long row, long column) const {
  if (!ZoneCell(row, column)) return false;
  // Without an owner grid every zone cell is owned. Otherwise the cell's value must equal this
  // rank.
  return owner_grid == nullptr || owner_grid[row][column] == static_cast<double>(rank);
}

bool unsatzonmodellklasse::UnitMember(long row, long column) const {
  // Membership holds only when response units are switched on and the master value of the cell is
  // nodata.
  return response_unit_switch > 0 && links.master_response_units != nullptr &&
         IsNodata(links.master_response_units[row][column], nodata);
}

GridMatrix unsatzonmodellklasse::NewGrid() const {
  return GridMatrix(Diag(), grid_first_row, grid_last_row, ncols, nrows);
}

StackMatrix unsatzonmodellklasse::NewStack() const {
  return StackMatrix(Diag(), grid_first_row, grid_last_row, ncols, layerCount, nrows);
}

void unsatzonmodellklasse::Fill(double** grid, double inside) const {
  // Only the columns in each local row's column range are written, and cells not owned get nodata.
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c)
      grid[r][c] = OwnCell(r, c) ? inside : nodata;
  });
}

int unsatzonmodellklasse::NextFreeIndex() {
  const int index = registry->FirstFreeIndex();
  // Any index at or beyond kRefusedGridIndex is fatal.
  if (index >= kRefusedGridIndex) {
    ThrowFatal(Diag(), kRegistryFullCode, "FATAL: no more free grids in memeory, (max. ",
               kRefusedGridIndex, ")!");
  }
  return index;
}

void unsatzonmodellklasse::MakeGrid(OwnGrid grid, const std::string& file_name,
                                    const std::string& identifier, int32_t code, double inside) {
  // The grid is filled before it is registered. Stacks are registered without a fill.
  grids[grid] = NewGrid();
  Fill(grids[grid].get(), inside);
  grid_index[grid] = NextFreeIndex();
  RegisterGrid(grid_index[grid], file_name, grids[grid].get(), nullptr, 0, identifier, code,
               grid_first_row, grid_last_row);
}

void unsatzonmodellklasse::MakeStack(OwnStack stack, const std::string& file_name,
                                     const std::string& identifier, int32_t code) {
  stacks[stack] = NewStack();
  stack_index[stack] = NextFreeIndex();
  RegisterGrid(stack_index[stack], file_name, nullptr, stacks[stack].get(), layerCount, identifier,
               code, grid_first_row, grid_last_row);
}

void unsatzonmodellklasse::MakeTable(Statistics& table, const OutputPair& pair,
                                     const std::string& title, int32_t precision,
                                     const std::vector<ZoneRecord>& zones) {
  // The zone records are copied into the table entry, so the pointer handed to zonalstatistic
  // stays valid for as long as that entry lives.
  table.records = zones;
  int error = 0;
  std::string file_name = pair.name;
  table.table = std::make_unique<zonalstatistic>(
      error, diag, relative_cell_area, nrows, ncols, table.records.data(), soil_zone_count,
      pair.code, precision, file_name, output_directory, output_list_count, output_list_codes);
  // A nonzero error becomes an ErrorCode exception, which the constructor's catch cleans up after.
  if (error != 0) throw ErrorCode{error};
  table.table->WriteHeader(module_name, title, zone_statistics, zone_statistics_capacity);
}

const SoilRecord& unsatzonmodellklasse::CellSoil(long row, long column) const {
  const double value = links.soil_types[row][column];
  const int type = static_cast<int>(value);
  // The cell value is truncated, so 2.7 selects type 2. Valid types run from 1 to the count in
  // soil_table[0].
  if (type < 1 || type > soil_table[0].code) {
    ThrowFatal(Diag(), kCellSoilTypeCode, "FATAL: in modul ", module_name, ":\nthe soil type ",
               value, " of cell (row ", row, ", column ", column,
               ") is not in the soil table (1 to ", soil_table[0].code, ")");
  }
  return soil_table[type];
}

double unsatzonmodellklasse::ColumnWater(long row, long column) const {
  const SoilRecord& soil = CellSoil(row, column);
  // The profile uses the smaller of the model's layer count and the soil's own layer count.
  return ProfileWater(soil, std::min(layerCount, soil.layers), stacks[kTheta][row][column]);
}

double unsatzonmodellklasse::ColumnSolute(long row, long column,
                                          const double* concentration) const {
  const SoilRecord& soil = CellSoil(row, column);
  const double* theta = stacks[kTheta][row][column];
  double solute = 0;
  // Layers are 1-based, because index 0 of the concentration holds the pond value. For example,
  // concentration 2, theta 0.3 and thickness 0.1 add 2·0.3·0.1·1000 = 60.
  for (int k = 1; k <= CellLayers(soil); ++k)
    if (concentration[k] > nodata)
      solute += concentration[k] * theta[k] * soil.thickness[k] * 1000.0;
  double** pond = Grid(kPondingStorage);
  // Ponded solute is added only when a ponding grid exists and both the concentration and the pond
  // value lie above nodata.
  if (pond != nullptr && concentration[0] > nodata && pond[row][column] > nodata)
    solute += concentration[0] * pond[row][column];
  return solute;
}

}  // namespace velorn
