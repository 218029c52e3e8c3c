// Snow model construction: the [snow_model] section in its order with its bounds, the links to
// other models' grids, the zone statistics tables, the own grids (linked when already
// registered) and, for the slide methods, the deposition capacity and the elevation order on
// process 0. The glacier and permafrost parts are in snow/glacier_setup.cpp, the hand-over
// operations and the release in snow/snow_release.cpp.
#include "snow/snow_model.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/error_code.h"
#include "core/mpi_operations.h"
#include "core/nodata.h"
#include "core/row_loop.h"
#include "core/state_manifest.h"
#include "core/string_helpers.h"
#include "core/value_ranges.h"
#include "snow/snow_setup_formulas.h"
#include "snow/snow_slide.h"
#include "tables/landuse_multilayer.h"
#include "version.h"

namespace velorn {
namespace {

// Time intervals above this (minutes) use the night temperature.
constexpr double kNightTemperatureInterval = 720.0;
// Precision of the snow outflow tables and of the other snow tables.
constexpr int32_t kOutflowPrecision = 4;
constexpr int32_t kSnowPrecision = 3;
// The state grid of the albedo the pack leaves to the next step: its name without the
// extension, which says the form grids are written in, and the name earlier versions gave it.
constexpr const char* kAlbedoStateStem = "snowalbedo";
constexpr const char* kAlbedoStateOlderName = "snowalbedo.asc";

}  // namespace

// Methods 5, 6, 7 and 11 run the pack's energy balance; the predicates below overlap, so method 7
// counts as energy balance, slide and deposition at once, and method 6 as energy balance and
// slide.
bool IsEnergyBalanceSnowMethod(int32_t method) {
  return method == 5 || method == 6 || method == 7 || method == 11;
}
// Slide methods are 6 to 9, 12 and 14; for these, process 0 holds the snow grids whole and builds
// the slide order.
bool IsSlideSnowMethod(int32_t method) {
  return (method >= 6 && method <= 9) || method == 12 || method == 14;
}
// Methods 10 and 13 use the deposition index without being slide or energy-balance methods.
bool UsesDepositionIndex(int32_t method) {
  return method == 7 || method == 9 || method == 10 || method == 11 || method == 13 || method == 14;
}
// Glacier methods 11, 12 and 13 count as dynamic and get a glacier list and whole-grid reading of
// the snow state.
bool IsDynamicGlacierMethod(int32_t glacier_method) {
  return glacier_method >= 11 && glacier_method <= 13;
}

schneemodellklasse::schneemodellklasse(int32_t& error, const SubModelSetup& setup,
                                       const std::string& section_name)
    : teilmodellklasse(setup, section_name) {
  // A zero error means success, including the early return below, where nothing else is set up.
  error = 0;
  // With flow control 0 the model is not built at all: no section is read and no grid or table is
  // made.
  if (GetFlowControl() == 0) return;
  try {
    // The build stamp is split at its first blank. The part before it is printed, then a comma,
    // then the rest; a stamp without a blank prints whole with an empty second part.
    const std::string stamp = VELORN_BUILD_TIME;
    const std::size_t blank = stamp.find(' ');
    Diag() << "file snowmod, compiled at " << stamp.substr(0, blank) << ", "
           << (blank == std::string::npos ? std::string() : stamp.substr(blank + 1))
           << "[end-entry]";
    // These start at the local rows. ReadSection widens them to 1..nrows on process 0 for slide
    // methods, and MakeGrid uses them for grids that follow the snow rows.
    gridRowFirst = first_local_row;
    gridRowLast = last_local_row;
    // Registry slot 2 serves as the elevation, which the slide order on process 0 sorts by.
    elevation = (*registry)[2].grid;
    RankSoilModelZones(soil_zone_grid, soil_zone_table, soil_zone_index, soil_zone_count,
                       soil_zone_highest);
    // This must come before the land-use loop below, because it sizes the landuse vector to
    // landuse_layers + 1 (slot 0 unused).
    LinkBaseGrids();
    // The section sets method, the output settings and readStorageGrids. The tables, the range
    // derived from RMFMIN/RMFMAX and every grid step after it depend on them.
    ReadSection();
    CreateSnowTables();
    const SeasonalRange melt = SeasonalRangeOf(RMFMIN, RMFMAX);
    RMFamplitude = melt.amplitude;
    RMFmean = melt.mean;
    albedo = RequiredGrid("albedo");
    // Linked before LinkMethodGrids, which makes an own evaporation grid only when none was found
    // here.
    snow_evaporation = OptionalGrid("snow_evaporation");
    for (int32_t i = 1; i <= landuse_layers; ++i)
      landuse[i] = RequiredGrid(FormatText("landuse%d", i));
    // Either of the two glacier grids turns the glacier part on. It is set up before the method
    // grids and the snow grids.
    const bool glacier = FindGrid("ice_firn", 0) > 0 || FindGrid("GlacierizedCells", 0) > 0;
    if (glacier) SetUpGlacier();
    LinkMethodGrids();
    CreateSnowGrids();
    // Comes after the snow grids so that its registry index follows theirs. It takes its write
    // code from the solid storage output read in the section.
    LinkAlbedoState();
    if (glacier) {
      CreateGlacierGrids();
      if (IsDynamicGlacierMethod(glacierMethod)) BuildGlacierList();
    }
    if (FindGrid("ThawCoeffPermaFrost", 0) > 0 && FindGrid("PermafrostThawDepth", 0) > 0)
      SetUpPermafrost();
    // Runs after the whole section is read, since it may change T0R.
    CheckThresholds();
    initialised = 0;
    if (response_unit_switch != 0) {
      response_units = RequiredGrid("HydrologicResponseUnits");
      master_response_units = RequiredGrid("MasterHydrologicResponseUnits");
    }
  } catch (const ErrorCode& failure) {
    error = failure.code;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the top level says so
  } catch (const std::exception& failure) {
    Diag() << "FATAL: " << module_name << ": " << failure.what() << "[end-entry]";
    error = kForeignConstructionCode;
  } catch (...) {
    error = kForeignConstructionCode;
  }
}

schneemodellklasse::~schneemodellklasse() = default;

// ---- Links ------------------------------------------------------------------------------------

double** schneemodellklasse::LinkData(int index) const {
  // Indices of 0 or below, as FindGrid gives them for an absent grid, map to a null grid.
  return index > 0 ? (*registry)[index].grid : nullptr;
}

double** schneemodellklasse::OptionalGrid(const std::string& identifier) {
  // Absent grids yield nullptr, and callers test for that, as with snow_evaporation.
  return LinkData(FindGrid(identifier, 0));
}

double** schneemodellklasse::RequiredGrid(const std::string& identifier) {
  return LinkData(RequireGrid(identifier));
}

void schneemodellklasse::LinkBaseGrids() {
  // The owner grid and strip table are linked once; a value set earlier is kept.
  if (owner_grid == nullptr) {
    owner_grid = OptionalGrid("MPIRegions");
    strip_table = OptionalGrid("MPIHelper");
  }
  // A multilayer land-use table with a positive first code sets the layer count from its first
  // row, raised to at least 1; otherwise landuse_layers keeps its value.
  if (multilayer_landuse_table != nullptr && multilayer_landuse_table[0].code > 0)
    landuse_layers = std::max(1, multilayer_landuse_table[1].LayerCount);
  landuse.assign(static_cast<std::size_t>(landuse_layers) + 1, nullptr);
}

void schneemodellklasse::LinkMethodGrids() {
  // Method 4 alone needs the vapour pressure.
  if (method == 4) vapor_pressure = RequiredGrid("vapor_pressure");
  // Example: a 1440-minute step exceeds 720 and needs the night temperature, while a 60-minute
  // step does not.
  if (time_interval > kNightTemperatureInterval)
    temperature_night = RequiredGrid("temperature_night");
  if (IsSlideSnowMethod(method)) {
    // The four slide fractions are linked at indices 1 to 4; index 0 is unused.
    for (int i = 1; i <= 4; ++i) slidefraction[i] = RequiredGrid(FormatText("slidefraction%d", i));
    slope_angle = RequiredGrid("slope_angle");
  }
  if (UsesDepositionIndex(method)) {
    deposition_index = RequiredGrid("deposition_index");
    // The deposited grid covers only the local rows; it is owned by the model and not registered.
    deposited_ = GridMatrix(*diag, first_local_row, last_local_row, ncols, nrows);
  }
  if (IsEnergyBalanceSnowMethod(method)) {
    cloudiness = RequiredGrid("cloudiness");
    surfacetemperature = OptionalGrid("surfacetemperature");
    // When no other model provides snow evaporation, the energy balance writes into an owned
    // local-rows grid, and snow_evaporation points at it.
    if (snow_evaporation == nullptr) {
      own_snow_evaporation_ = GridMatrix(*diag, first_local_row, last_local_row, ncols, nrows);
      snow_evaporation = own_snow_evaporation_.get();
    }
  }
}

// ---- [snow_model] -----------------------------------------------------------------------------

void schneemodellklasse::ReadOutput(OutputSetting& output, const char* name_description,
                                    const char* code_description,
                                    const char* statistics_description) {
  ControlFileReader& f = *control_file;
  // A null description skips that field, so it keeps its value. Each non-null one reads the next
  // control-file entry, so the call order here must match the file.
  if (name_description != nullptr) ReadValue(f, output.grid_name, name_description);
  if (code_description != nullptr) ReadValue(f, output.write_code, code_description);
  if (statistics_description != nullptr)
    ReadTwoValues(f, output.statistics_name, output.statistics_code, statistics_description);
}

void schneemodellklasse::ReadSection() {
  ControlFileReader& f = *control_file;
  // The method is read first; every later decision in construction depends on it.
  ReadValue(f, method, "method for ");
  // Every melt method is a number from 1 to 14; any other would leave the snow cover unchanged.
  if (method < 1 || method > 14) {
    ThrowFatal(Diag(), kControlFileErrorCode, "FATAL: snow model method ", method,
               " is not one of the methods 1 to 14");
  }
  // These thirteen values are read in this order, then range-checked together.
  const std::pair<double*, const char*> values[] = {{&transzone, "transzone for "},
                                                    {&T0R, "T0R for "},
                                                    {&T0, "T0 for "},
                                                    {&CWH, "CWH for "},
                                                    {&CRFR, "CRFR for "},
                                                    {&C0, "C0 for "},
                                                    {&C1, "C1 for "},
                                                    {&C2, "C2 for "},
                                                    {&z0, "z0 for "},
                                                    {&RMFMIN, "RMFMIN for "},
                                                    {&RMFMAX, "RMFMAX for "},
                                                    {&ALBsnow_min, "ALBsnow_min for "},
                                                    {&ALBsnow_max, "ALBsnow_max for "}};
  // A structured binding over the pairs: each description is passed to ReadValue, which stores
  // into the field it points to.
  for (const auto& [field, description] : values) ReadValue(f, *field, description);
  CheckSectionRanges();
  ReadOutput(rain_output, "Name of the rain-grid for ", "Writegrid of rain-grid for ",
             "Name of the rain statistics for ");
  ReadOutput(snow_output, "Name of the snow grid for ", "Writegrid of the snow grid for ",
             "Name of the snow statistics for ");
  ReadOutput(days_output, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ",
             "Name of the snowdays statistics for ");
  ReadOutput(age_output, "Name of the snow age grid for ", "Writegrid of the snow age grid for ",
             "Name of the snow age statistics for ");
  // Only the albedo statistics are read here; the albedo grid itself is linked from another model.
  ReadOutput(albedo_statistics, nullptr, nullptr, "name of the albedo statistics for ");
  ReadOutput(outflow_output, "Name of the snow outflow grid for ",
             "Writegrid of the snow outflow grid for ", "Name of the snow outflow statistics for ");
  ReadOutput(melt_output, "Name of the snow melt only outflow grid for ",
             "Writegrid of the snow melt only outflow grid for ",
             "Name of the snow melt only outflow statistics for ");
  ReadOutput(solid_output, "Name of the snow storage grids for ",
             "Writegrid of the snow storage grids for ", nullptr);
  ReadOutput(liquid_output, "Name of the liquid storage grids for ",
             "Writegrid of the liquid storage grids for ", nullptr);
  // The total storage output takes two calls: first its statistics entry, then its grid name and
  // write code, following the file's order.
  ReadOutput(total_output, nullptr, nullptr, "Name of the total snow storage statistics for ");
  ReadOutput(total_output, "name of the total snow storage grid for ",
             "Writegrid of the total snow storage grid for ", nullptr);
  ReadValue(f, readStorageGrids, "readgrid forr storage grids for ");
  // The tracer grids of the pack (and of the glacier parts) are read back with its storages.
  grid_read_parameter = readStorageGrids == 1 ? 1 : 0;
  // On process 0, slide methods hold the snow grids over all rows, because the slide pass walks
  // the whole grid there. Other processes keep their local rows.
  if (IsSlideSnowMethod(method) && rank == 0) {
    wholeGridOnRoot = true;
    gridRowFirst = 1;
    gridRowLast = nrows;
  }
  // Methods 5 to 14 carry the extended parameter lines. Methods 1 to 4 close the file right after
  // the storage flag.
  if (method >= 5) ReadExtendedSection();
  control_file->Close();
}

void schneemodellklasse::ReadExtendedSection() {
  ControlFileReader& f = *control_file;
  // The extended part starts on the rest of the current line, whose first word is the snow pack
  // temperature grid name.
  const std::string line = f.RestOfLine();
  std::size_t pos = 0;
  // With its line end the line must hold at least 3 characters, and a word.
  if (line.size() + 1 < 3 || !ScanValue(line, pos, snowtemp_output.grid_name)) {
    ThrowFatal(Diag(), kSnowExtendedLineCode,
               "FATAL: cannot read additional parameters for snow model methods 5 to 11 from ",
               control_file_name);
  }
  ReadValue(f, snowtemp_output.write_code, "Writegrid of the snow pack temperature grid for ");
  // Only the statistics entry is read here, because the name and write code of this output were
  // just read above.
  ReadOutput(snowtemp_output, nullptr, nullptr,
             "Name of the snow pack temperature statistics for ");
  ReadOutput(surftemp_output, "Name of the snow surface temperature grid for ",
             "Writegrid of the snow surface temperature grid for ",
             "Name of the snow surface temperature statistics for ");
  ReadOutput(input_mass_output, "Name of the input mass grid for ",
             "Writegrid of the input mass grid for ", "Name of the input mass statistics for ");
  ReadOutput(mobile_mass_output, "Name of the mobile mass grid for ",
             "Writegrid of the mobile mass grid for ", "Name of the mobile mass statistics for ");
  ReadOutput(deposition_output, "Name of the deposition grid for ",
             "Writegrid of the deposition grid for ", "Name of the deposition statistics for ");

  // Slopes are in degrees, 0 to 90 inclusive.
  ReadValue(f, maxDepositionSlope, "maximum slope for deposition for ");
  if (maxDepositionSlope < 0 || maxDepositionSlope > 90) {
    ThrowFatal(Diag(), kMaxDepositionSlopeCode,
               "FATAL: maxDepositionSlope not within parameter bounds of [0...90] Here: ",
               maxDepositionSlope);
  }
  ReadValue(f, maxDepositionFactor, "maximum deposition factor for ");
  // Any positive factor passes; 0 and negatives stop the run.
  if (maxDepositionFactor <= 0) {
    ThrowFatal(Diag(), kMaxDepositionFactorCode,
               "FATAL: maxDepositionFactor not within parameter bounds of (0...inf). Here: ",
               maxDepositionFactor);
  }
  ReadValue(f, minSlideSlope, "minimum slope for slides for ");
  if (minSlideSlope < 0 || minSlideSlope > 90) {
    ThrowFatal(
        Diag(), kMinSlideSlopeCode,
        "FATAL: minSlideSlope not within parameter bounds of [0...90]. Here: ", minSlideSlope);
  }
  ReadValue(f, slideMassFrac, "slide mass fraction for ");
  // The fraction may be 1 but not 0. For example 0.5 passes, while 0 and 1.2 do not.
  if (slideMassFrac <= 0 || slideMassFrac > 1) {
    ThrowFatal(
        Diag(), kSlideSettingCode,
        "FATAL: slideMassFrac not within parameter bounds of (0...1.0]. Here: ", slideMassFrac);
  }
  ReadValue(f, LWINcorr, "incoming long wave radiation correction factor for ");
  if (LWINcorr <= 0 || LWINcorr > 3) {
    ThrowFatal(Diag(), kSlideSettingCode,
               "FATAL: incoming long wave radiation correction factor LWINcorr not within "
               "parameter bounds of (0...3.0]. Here: ",
               LWINcorr);
  }
  ReadValue(f, LWOUTcorr, "outgoing long wave radiation correction factor for ");
  if (LWOUTcorr <= 0 || LWOUTcorr > 3) {
    ThrowFatal(Diag(), kSlideSettingCode,
               "FATAL: outgoing long wave radiation correction factor LWOUTcorr not within "
               "parameter bounds of (0...3.0]. Here: ",
               LWOUTcorr);
  }
  // EnBalScaling is optional. When the read fails, a warning is logged and EnBalScaling keeps the
  // value it already had.
  double scaling = 0;
  if (f.Read(scaling)) {
    RequireRange(scaling, 0, 10, "EnBalScaling for ");
    EnBalScaling = scaling;
  } else {
    Diag() << "WARNING: \n------------- warning: -------------\n"
           << "Could not read the optional parameter EnBalScaling (double),\n"
           << "for snow melt methods with energy baöance that will be used for scaling the "
              "energy balance (i.e. affect melt rates)\n"
           << "Setting default values of 1.0"
           << "[end-entry]";
  }
  // Whatever follows on the line is dropped, so the next read starts on a fresh line.
  f.SkipRestOfLine();
}

// What a snow pack can have: thresholds near 0 degC, a liquid share and albedos of 0 to 1,
// melt and refreezing factors of 0 or more, and a roughness length above 0 (the wind profile
// divides by its logarithm).
void schneemodellklasse::CheckSectionRanges() {
  RequireRange(transzone, 0, 20, "transzone for ");
  RequireRange(T0R, -20, 20, "T0R for ");
  RequireRange(T0, -20, 20, "T0 for ");
  RequireRange(CWH, 0, 1, "CWH for ");
  RequireRange(CRFR, 0, 10, "CRFR for ");
  RequireRange(C0, 0, 100, "C0 for ");
  RequireRange(C1, 0, 100, "C1 for ");
  RequireRange(C2, 0, 100, "C2 for ");
  RequireRange(z0, 1e-6, 10, "z0 for ");
  RequireRange(RMFMIN, 0, 100, "RMFMIN for ");
  RequireRange(RMFMAX, 0, 100, "RMFMAX for ");
  RequireRange(ALBsnow_min, 0, 1, "ALBsnow_min for ");
  RequireRange(ALBsnow_max, 0, 1, "ALBsnow_max for ");
}

void schneemodellklasse::CheckThresholds() {
  // Only T0R strictly below T0 is changed; equal thresholds pass unchanged.
  if (!(T0R < T0)) return;
  Diag() << "ERROR: \n-----------------------------------------------------------------------\n"
         << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  \n"
         << "   because these thresholds are contradicting each other, T0R was set to T0!       "
            "             \n"
         << "-----------------------------------------------------------------------"
         << "[end-entry]";
  // Example: T0R = -1 and T0 = 0 give T0R = 0. Afterwards T0R is never below T0.
  T0R = T0;
}

// ---- Tables -----------------------------------------------------------------------------------

void schneemodellklasse::MakeTable(Table& table, const OutputSetting& output, int32_t precision,
                                   const std::string& title, const ZoneRecord* zones,
                                   int32_t zones_count) {
  // There is one record for each zone index from 0 to zones_count; fields 2 to 4 are copied from
  // the zone table when one is given, and the rest keep default values.
  table.records.assign(static_cast<std::size_t>(zones_count) + 1, ZoneRecord{});
  for (int32_t z = 0; z <= zones_count && zones != nullptr; ++z)
    for (int f = 2; f < 5; ++f) table.records[z][f] = zones[z][f];
  int error = 0;
  std::string file_name = output.statistics_name;
  table.table = std::make_unique<zonalstatistic>(
      error, diag, relative_cell_area, nrows, ncols, table.records.data(), zones_count,
      output.statistics_code, precision, file_name, output_directory, output_list_count,
      output_list_codes);
  // A failing statistic constructor reports through error; it is rethrown so that the model
  // constructor returns that code.
  if (error != 0) throw ErrorCode{error};
  // The header is written only after the statistic was made without error.
  table.table->WriteHeader(module_name, title, zone_statistics, zone_statistics_capacity);
}

void schneemodellklasse::CreateSnowTables() {
  struct Plan {
    const OutputSetting* output;
    int32_t precision;
    const char* title;
  };
  // There are eight tables in every case, three more for slide methods and two for energy balance.
  // Method 7 makes all thirteen. snow_tables_ keeps this order.
  std::vector<Plan> plans = {
      {&outflow_output, kOutflowPrecision, "snow_melt_(effective_outflow_from_snow_cover)___"},
      {&melt_output, kOutflowPrecision, "snow_melt_only(effective_outflow_from_snow_cover)___"},
      {&total_output, kSnowPrecision, "snow_storage_in_mm___"},
      {&days_output, kSnowPrecision, "snow_days____"},
      {&age_output, kSnowPrecision, "snow_age____"},
      {&snow_output, kSnowPrecision, "p_snow____"},
      {&rain_output, kSnowPrecision, "p_rain____"},
      {&albedo_statistics, kSnowPrecision, "albedo____"}};
  if (IsEnergyBalanceSnowMethod(method)) {
    plans.push_back({&snowtemp_output, kSnowPrecision, "snowtemp____"});
    plans.push_back({&surftemp_output, kSnowPrecision, "surftemp____"});
  }
  if (IsSlideSnowMethod(method)) {
    plans.push_back({&input_mass_output, kSnowPrecision, "input_mass____"});
    plans.push_back({&mobile_mass_output, kSnowPrecision, "mobile_mass____"});
    plans.push_back({&deposition_output, kSnowPrecision, "deposition____"});
  }
  snow_tables_.resize(plans.size());
  for (std::size_t i = 0; i < plans.size(); ++i)
    MakeTable(snow_tables_[i], *plans[i].output, plans[i].precision, plans[i].title, zone_table,
              zone_count);
}

// ---- Own grids --------------------------------------------------------------------------------

int schneemodellklasse::NextFreeIndex() {
  const int index = registry->FirstFreeIndex();
  // An index at or beyond the refused limit means the registry has no room, and the run stops.
  if (index >= kRefusedGridIndex) {
    ThrowFatal(Diag(), kRegistryFullCode,
               "FATAL: no free grid left. Please contact the author to set the number of "
               "available grids to a larger number ",
               kRefusedGridIndex);
  }
  return index;
}

double** schneemodellklasse::MakeGrid(const GridPlan& plan) {
  // An identifier that is already registered is linked, not made. It is neither filled nor read,
  // and it is recorded as not owned with an empty GridMatrix.
  if (const int existing = registry->FindIdentifier(plan.identifier)) {
    own_grids.push_back(OwnGrid{plan.identifier, GridMatrix(), LinkData(existing), existing, true});
    return own_grids.back().grid;
  }
  // With an output setting, the file name and write code come from it; otherwise they come from
  // the plan.
  const std::string& file_name = plan.output != nullptr ? plan.output->grid_name : plan.file_name;
  const int32_t write_code = plan.output != nullptr ? plan.output->write_code : plan.write_code;
  int64_t first = first_local_row;
  int64_t last = last_local_row;
  // Grids with rows kAll cover 1..nrows. Grids with rows kSnow take gridRowFirst..gridRowLast
  // unless they are read with local rows. Any other grid takes the local rows.
  if (plan.rows == Rows::kAll) {
    first = 1;
    last = nrows;
  } else if (plan.rows == Rows::kSnow && !(plan.read && plan.read_local_rows)) {
    first = gridRowFirst;
    last = gridRowLast;
  }
  GridMatrix data(*diag, first, last, ncols, nrows);
  for (int64_t r = first; r <= last; ++r) {
    // Column 0 is filled along with 1..ncols.
    for (int32_t c = 0; c <= ncols; ++c) {
      bool inside = true;
      // A grid that starts at zero inside takes 0 on every cell when there is no zone grid.
      // Otherwise it takes 0 only on cells with zone data and nodata on the rest.
      if (plan.start == Start::kZeroInside)
        inside = zone_grid == nullptr || IsNotNodata(zone_grid[r][c], nodata);
      if (plan.start == Start::kZeroInSoilZones) inside = IsNotNodata(soil_zone_grid[r][c], nodata);
      if (plan.start == Start::kNodata) inside = false;
      data[r][c] = inside ? 0.0 : nodata;
    }
  }
  if (plan.read) {
    // Every process passes the same whole-grid flag, so all take the same reading path.
    const bool whole = plan.rows == Rows::kSnow && !plan.read_local_rows &&
                       (IsSlideSnowMethod(method) || IsDynamicGlacierMethod(glacierMethod));
    double** target = data.get();
    // State grids read under an older file name carry it in read_name; other grids read from their
    // own file name.
    const std::string& read_name = plan.read_name.empty() ? file_name : plan.read_name;
    // The StateGridRead object lives through the read and the cell check below.
    const StateGridRead state;
    ReadGrid(read_name, target, 0, false, false, false, whole ? 1 : 0, false, false, 0);
    // A grid that starts at 0 over its cells holds a value in each of them at every step's end;
    // one that starts at nodata keeps nodata where its store is none, and one whose 0 stands
    // for "none yet" takes nodata so as well.
    const bool soil_zones = plan.start == Start::kZeroInSoilZones;
    // Nodata is accepted in the basin for grids that start at nodata or treat zero as unset. For
    // all others it is refused, using the owner grid and rank.
    const BasinNodata basin_nodata = plan.start == Start::kNodata || plan.read_zero_unset
                                         ? BasinNodata::Allowed()
                                         : BasinNodata::Refused(owner_grid, rank);
    AgreeOnFailure(Diag(), [&] {
      CheckGridCells(Diag(), read_name, target, soil_zones ? soil_zone_grid : zone_grid,
                     column_ranges, first_local_row, last_local_row, nodata, plan.read_low,
                     plan.read_high, plan.read_unit, basin_nodata, plan.read_zero_unset);
    });
  }
  const int index = NextFreeIndex();
  // The grid is registered over first..last rows with the resolved file name and write code.
  RegisterGrid(index, file_name, data.get(), nullptr, 0, plan.identifier, write_code, first, last);
  // The pointer is taken before the matrix is moved into own_grids, which owns its storage from
  // then on.
  double** grid = data.get();
  own_grids.push_back(OwnGrid{plan.identifier, std::move(data), grid, index, false});
  return grid;
}

double** schneemodellklasse::MakeStateGrid(GridPlan& plan, const char* what) {
  // State grids always cover the local rows.
  plan.rows = Rows::kOwn;
  // The last decimal digit of the solid storage write code is used: for example 21 gives 1.
  plan.write_code = solid_output.write_code % 10;
  // Reading is tried only when storages are read and no other model has registered the identifier,
  // since MakeGrid would link that grid instead.
  if (readStorageGrids == 1 && registry->FindIdentifier(plan.identifier) == 0) {
    plan.read_name = StateFileToRead(plan.file_name, plan.older_file_name);
    std::string stored = plan.read_name;
    PrefixDirectory(input_directory, stored);
    // A missing state file is not fatal: the grid keeps its start values and a warning names the
    // file.
    plan.read = ExistsOnRoot(stored);
    if (!plan.read) Diag() << "WARNING: no grid " << stored << " of " << what << "[end-entry]";
  }
  return MakeGrid(plan);
}

void schneemodellklasse::SetSnowPackRange(GridPlan& plan) {
  plan.read_low = 0;
  // Read values are checked to lie from 0 to kLargestSnowWaterEquivalent mm.
  plan.read_high = kLargestSnowWaterEquivalent;
  plan.read_unit = "mm";
}

// Snow and its surface on Earth: from -100 degC (colder than any snow surface measured) to 100
// degC above the melting point, which the pack's energy balance never reaches.
void schneemodellklasse::SetSnowTemperatureRange(GridPlan& plan) {
  plan.read_low = kMeltingPointKelvin - 100;
  plan.read_high = kMeltingPointKelvin + 100;
  plan.read_unit = "K";
}

void schneemodellklasse::CreateSnowGrids() {
  // The storage, days and age grids are read only when readStorageGrids is 1.
  const bool read = readStorageGrids == 1;
  for (const auto& [identifier, output] :
       {std::pair<const char*, const OutputSetting*>{"snowstorage_solid", &solid_output},
        {"snowstorage_liquid", &liquid_output},
        {"snow_storage_total", &total_output}}) {
    GridPlan plan{identifier, output};
    plan.read = read;
    SetSnowPackRange(plan);
    MakeGrid(plan);
  }
  for (const auto& [identifier, output] :
       {std::pair<const char*, const OutputSetting*>{"days_snow", &days_output},
        {"snow_age", &age_output}}) {
    GridPlan plan{identifier, output};
    plan.read = read;
    // Days and age are read over the local rows even where the snow rows are wider.
    plan.read_local_rows = true;
    // The days of a step with snow cover (at most the step: the model's own interval, which may
    // be longer than a day), the days since the last snowfall.
    const bool age = identifier == std::string("snow_age");
    plan.read_low = 0;
    // Example: a 60-minute step gives max(1, 0.04) = 1 day, and a 10080-minute step gives 7 days.
    plan.read_high = age ? kLongestSnowAge : std::max(1.0, time_interval / 1440.0);
    plan.read_unit = "days";
    MakeGrid(plan);
  }
  if (IsEnergyBalanceSnowMethod(method)) {
    for (const auto& [identifier, output] :
         {std::pair<const char*, const OutputSetting*>{"snowtemp", &snowtemp_output},
          {"surftemp", &surftemp_output}}) {
      GridPlan plan{identifier, output};
      plan.start = Start::kNodata;
      plan.read = read;
      plan.read_local_rows = true;
      SetSnowTemperatureRange(plan);
      // Nodata stays as read: the pack's balance takes it as no temperature yet and starts from
      // the air's, as the run that wrote it would have (a pack that snow slides or drifts into
      // after the balance has none).
      MakeGrid(plan);
    }
    // The energy balance grid starts at zero, is never read back, and is always written under the
    // fixed name EnergyBalance.
    GridPlan balance{"EnergyBalance"};
    balance.file_name = "EnergyBalance";
    balance.start = Start::kZero;
    MakeGrid(balance);
  }
  if (IsSlideSnowMethod(method)) {
    // The deposition capacity and elevation order are built before the slide output grids are
    // registered.
    BuildSlideOrder();
    for (const auto& [identifier, output] :
         {std::pair<const char*, const OutputSetting*>{"input_mass", &input_mass_output},
          {"mobile_mass", &mobile_mass_output},
          {"deposition", &deposition_output}}) {
      MakeGrid(GridPlan(identifier, output));
    }
  }
  for (const auto& [identifier, output] :
       {std::pair<const char*, const OutputSetting*>{"snow_fraction", &snow_output},
        {"rain_fraction", &rain_output},
        {"snowcover_outflow", &outflow_output},
        {"melt_from_snowcover", &melt_output}}) {
    GridPlan plan{identifier, output};
    // These four per-step grids cover the local rows and are never read back.
    plan.rows = Rows::kOwn;
    MakeGrid(plan);
  }
}

// The albedo the pack leaves at the end of a step is the albedo the next step's
// evapotranspiration takes: it is written as a state grid with the pack's storage grids (their
// write code, the fixed name "snowalbedo.<form>": "snowalbedo.dbl" with binary doubles) and read
// back where they are read back (also as "snowalbedo.asc", the name earlier versions gave it in
// every form). A state without it keeps the albedo of the land-use table, as before.
void schneemodellklasse::LinkAlbedoState() {
  // The albedo linked from another model is registered a second time, as the state grid. It is not
  // owned, so its GridMatrix is empty.
  const int index = NextFreeIndex();
  const std::string name = FixedGridName(kAlbedoStateStem);
  RegisterGrid(index, name, albedo, nullptr, 0, "snow_albedo_state", solid_output.write_code % 10,
               first_local_row, last_local_row);
  own_grids.push_back(OwnGrid{"snow_albedo_state", GridMatrix(), albedo, index, false});
  // Without storage reading, the registration alone makes the albedo written with the pack's
  // storages.
  if (readStorageGrids != 1) return;
  const std::string file = StateFileToRead(name, kAlbedoStateOlderName);
  std::string stored = file;
  PrefixDirectory(input_directory, stored);
  if (!ExistsOnRoot(stored)) {
    Diag() << "WARNING: no grid " << stored
           << " of the snow albedo: the first step takes the albedo of the land-use table"
           << "[end-entry]";
    return;
  }
  const StateGridRead state;
  // The file is read straight into the linked albedo grid, so a read state overwrites the land-use
  // values for the first step.
  ReadGrid(file, albedo, 0, false, false, false, 0, false, false, 0.0);
  AgreeOnFailure(Diag(), [&] {
    // Read albedos must lie from 0 to 1, and nodata in the basin is refused.
    CheckGridCells(Diag(), stored, albedo, zone_grid, column_ranges, first_local_row,
                   last_local_row, nodata, 0.0, 1.0, "(an albedo)",
                   BasinNodata::Refused(owner_grid, rank));
  });
  // The flag is set only after a read that passed the check.
  albedo_state_read = true;
}

void schneemodellklasse::OnRootForAll(const std::function<void()>& step) {
  // Only process 0 runs the step; the others start from 0. The broadcast gives every process the
  // same code, so all throw or none do.
  int status = rank == 0 ? CodeOf(step) : 0;
  status = BroadcastCodeFromRoot(status);
  if (status != 0) throw ErrorCode{status};
}

void schneemodellklasse::RequireWholeOnRoot(int index, const char* purpose) {
  const GridEntry& entry = (*registry)[index];
  // The entry must span rows 1 to nrows; a grid missing rows at either end stops the run.
  if (entry.first_row > 1 || entry.last_row < nrows) {
    ThrowFatal(Diag(), kGridMissingCode, "FATAL: the grid ", entry.identifier.value_or(""),
               " is not held whole on process 0, as ", purpose, " needs it");
  }
}

// Process 0: the deposition capacity of every cell and the order of the slide pass. Both walk
// the whole grid, so the zone grid, the elevation and the slope must be held whole here.
void schneemodellklasse::BuildSlideOrder() {
  OnRootForAll([&] {
    // Slots 1 and 2 and the slope grid must be whole here, because both passes below walk every
    // row.
    for (int index : {1, 2, registry->FindIdentifier("slope_angle")})
      RequireWholeOnRoot(index, "the lateral snow redistribution");
    for (int i = 1; i <= 4; ++i)
      RequireWholeOnRoot(registry->FindIdentifier(FormatText("slidefraction%d", i)),
                         "the lateral snow redistribution");
    GridPlan capacity{"max_deposition"};
    capacity.rows = Rows::kAll;
    capacity.start = Start::kNodata;
    // The capacity is filled only when this call creates the grid. A grid already registered under
    // that name is linked and its values are kept.
    const bool made = registry->FindIdentifier("max_deposition") == 0;
    double** max_deposition = MakeGrid(capacity);
    for (int32_t r = 1; r <= nrows && made; ++r) {
      for (int32_t c = 1; c <= ncols; ++c) {
        // Cells outside the zone grid keep the nodata the grid started with.
        if (IsNodata(zone_grid[r][c], nodata)) continue;
        max_deposition[r][c] =
            DepositionCapacity(slope_angle[r][c], maxDepositionSlope, maxDepositionFactor, nodata);
      }
    }
    std::array<double**, 2> order_grids{};
    const char* names[2] = {"elev_order_row", "elev_order_col"};
    for (int g = 0; g < 2; ++g) {
      // Each order grid is created here on process 0 over all rows. It is registered with no file
      // name and write code 0, so it has no file to be written to.
      GridMatrix data(*diag, 1, nrows, ncols, nrows);
      const int index = NextFreeIndex();
      RegisterGrid(index, "", data.get(), nullptr, 0, names[g], 0, 1, nrows);
      order_grids[g] = data.get();
      own_grids.push_back(OwnGrid{names[g], std::move(data), order_grids[g], index, false});
    }
    // Both order grids are filled in one call from the zone grid and the elevation.
    FillElevationOrder(zone_grid, elevation, static_cast<int32_t>(nrows),
                       static_cast<int32_t>(ncols), nodata, order_grids[0], order_grids[1]);
  });
}

// ---- Look-up ----------------------------------------------------------------------------------

const schneemodellklasse::OwnGrid* schneemodellklasse::FindOwnGrid(
    const std::string& identifier) const {
  // The search is linear and returns the first entry with the identifier, owned or linked.
  for (const OwnGrid& grid : own_grids)
    if (grid.identifier == identifier) return &grid;
  return nullptr;
}

double** schneemodellklasse::OwnData(const std::string& identifier) const {
  const OwnGrid* grid = FindOwnGrid(identifier);
  // An identifier that was never made or linked here gives nullptr.
  return grid != nullptr ? grid->grid : nullptr;
}

}  // namespace velorn
