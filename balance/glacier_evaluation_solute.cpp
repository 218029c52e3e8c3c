// The solute the yearly evaluation of dynamic glaciers moves in or out of the stores (see
// water_balance.h): the stores of a tracer are summed over every own cell as the water's are (an
// evaporating tracer's each its concentration times its water), the glacier-free parts (snow
// cover, leaves, soil, the aquifer) weighed 1 - g and the glacier parts (snow, firn, ice) g,
// with the solute of the glacier storages of each subbasin;
// their change across the evaluation is its booking, written at the end of the run. What left
// through the aquifer's fixed heads before the evaluation counts with them: it left per mm of the
// glacier-free part, which the evaluation changes, and the account weighs all that left at the
// shares of the end (a glacier grown over fixed heads hid 11.18 of 10,447 from it).
#include <omp.h>

#include <cmath>
#include <cstdio>

#include "balance/water_balance.h"
#include "core/error_code.h"
#include "core/grid_registry.h"
#include "core/mpi_operations.h"
#include "core/output_files.h"
#include "core/row_loop.h"
#include "core/string_helpers.h"
#include "core/tracer_bookkeeping.h"
#include "snow/snow_model.h"
#include "unsatzone/unsatzone_model.h"

namespace velorn {

namespace {

// Looks up the registry entry named after the tracer number and the store. A null registry, or a
// name it does not know (an identifier of 0 or below), gives a null grid, and every reader of the
// stores skips null grids.
double** TracerGrid(const GridRegistry* registry, int32_t t, const std::string& store) {
  const int i =
      registry != nullptr
          ? registry->FindIdentifier(FormatText("concstor_tracer_%d_%s", t, store.c_str()))
          : 0;
  return i > 0 ? (*registry)[i].grid : nullptr;
}

}  // namespace

// The tracer's stores hold amounts only when t lies in 1..tracer_count, the definitions exist and
// the tracer is not evaporating. An evaporating tracer fails here.
bool WaterBalance::SoluteBooked(int32_t t) const {
  const unsatzonmodellklasse& soil = *models_.soil;
  return t >= 1 && t <= soil.tracer_count && soil.tracer_definitions != nullptr &&
         soil.tracer_definitions[t].evaporating != 1;
}

// The wider test for the evaluation's stores: any tracer in range counts, evaporating ones
// included, since their amounts are rebuilt from concentrations and water.
bool WaterBalance::StoresBooked(int32_t t) const {
  const unsatzonmodellklasse& soil = *models_.soil;
  return t >= 1 && t <= soil.tracer_count && soil.tracer_definitions != nullptr;
}

// Collects one tracer's store grids by name. A store the registry lacks stays null, so a model
// that is not run adds nothing.
WaterBalance::SoluteStores WaterBalance::ResolveSoluteStores(int32_t t) const {
  const GridRegistry* registry = models_.soil->registry;
  SoluteStores stores;
  // The snow cover's grid is named after the snow model's module name, so it is looked up only
  // when a snow model exists.
  if (models_.snow != nullptr) stores.free[0] = TracerGrid(registry, t, models_.snow->module_name);
  stores.free[1] = TracerGrid(registry, t, "interception_model");
  stores.glacier[0] = TracerGrid(registry, t, "snow_onGlacier");
  stores.glacier[1] = TracerGrid(registry, t, "firn");
  stores.glacier[2] = TracerGrid(registry, t, "ice");
  if (const int i = registry != nullptr ? registry->FindIdentifier(FormatText(
                                              "concstor_tracer_%d_%s", t, "unsatzon_model"))
                                        : 0)
    stores.column = (*registry)[i].stack;
  // Aquifer layers are taken in order from 1 until the first layer name the registry does not
  // know, so a missing layer ends the list.
  for (int32_t l = 1; registry != nullptr; ++l) {
    const int i = registry->FindIdentifier(
        FormatText("concstor_tracer_%d_layer_%d_%s", t, l, "groundwater_flow"));
    if (i <= 0) break;
    stores.aquifer.push_back((*registry)[i].grid);
  }
  // What left through fixed heads is kept apart from the stores. GatherSolute adds it weighed by
  // the glacier-free share 1 - g.
  if (const int i = registry != nullptr ? registry->FindIdentifier(FormatText(
                                              "concleft_tracer_%d_%s", t, "groundwater_flow"))
                                        : 0)
    stores.fixed_heads = (*registry)[i].grid;
  const unsatzonmodellklasse& soil = *models_.soil;
  // Only an evaporating tracer needs the water of each store, because its grids hold
  // concentrations that must be multiplied by that water.
  if (!SoluteBooked(t) && soil.tracer_definitions != nullptr &&
      soil.tracer_definitions[t].evaporating == 1) {
    stores.concentrations = true;
    stores.snow_water[0] = snow_solid_;
    stores.snow_water[1] = snow_liquid_;
    for (std::size_t l = 1; registry != nullptr && l <= stores.aquifer.size(); ++l) {
      const int i = registry->FindIdentifier(FormatText("gw_solute_water_%d", static_cast<int>(l)));
      stores.aquifer_water.push_back(i > 0 ? (*registry)[i].grid : nullptr);
    }
    // Turns cubic metres of aquifer water on one cell into mm. With a cellsize of 100, 1000 /
    // 10000 gives 0.1 mm per m3. A cellsize of 0 or less gives 0, which drops the aquifer's
    // solute.
    stores.mm_per_m3 = soil.cellsize > 0 ? 1000.0 / (soil.cellsize * soil.cellsize) : 0.0;
    const schneemodellklasse* glaciers = Glaciers();
    // The glacier's water is resolved only under a dynamic glacier method. Without it
    // glacier_water[0] stays null and ConcentrationSolute leaves the glacier part out.
    if (glaciers != nullptr && IsDynamicGlacierMethod(glaciers->glacierMethod)) {
      stores.glacier_water[0] = glaciers->OwnData("SolidSnowStorage_onGlacier");
      stores.glacier_water[1] = glaciers->OwnData("LiquidSnowStorage_onGlacier");
      stores.glacier_water[2] = glaciers->OwnData("glacier_young_ice");
      stores.firn_water = glaciers->firn_WE_stack;
    }
  }
  return stores;
}

// The relative cell area grid, or null when it is not registered; GatherSolute then weighs every
// cell by 1.
double** WaterBalance::CellAreas() const {
  const GridRegistry* registry = models_.soil->registry;
  const int i = registry != nullptr ? registry->FindIdentifier("RelCellArea") : 0;
  return i > 0 ? (*registry)[i].grid : nullptr;
}

// Folds each thread's sums into the first (sums must hold at least one vector, all of one length),
// then reduces the result across the processes onto the root.
std::vector<ExactSum> WaterBalance::MergedOnRoot(const std::vector<std::vector<ExactSum>>& sums) {
  std::vector<ExactSum> all = sums[0];
  for (std::size_t thread = 1; thread < sums.size(); ++thread)
    for (std::size_t k = 0; k < all.size(); ++k) all[k].Merge(sums[thread][k]);
  ReduceExactSumsToRoot(all);
  return all;
}

// The solute of one cell for amount-holding tracers; a value at or below nodata counts as nothing.
// With g = 0.25, free stores of 8 and glacier stores of 4 it gives 0.75 * 8 + 0.25 * 4 = 7.
double WaterBalance::CellSolute(const SoluteStores& stores, long r, long c, double g) const {
  const unsatzonmodellklasse& soil = *models_.soil;
  if (stores.concentrations) return ConcentrationSolute(stores, r, c, g);
  double free = 0, glacier = 0;
  for (double** grid : stores.free)
    if (grid != nullptr && grid[r][c] > soil.nodata) free += grid[r][c];
  // The soil column's stack is read from index 0 through layerCount inclusive.
  for (int32_t k = 0; stores.column != nullptr && k <= soil.layerCount; ++k)
    if (stores.column[r][c][k] > soil.nodata) free += stores.column[r][c][k];
  for (double** grid : stores.aquifer)
    if (grid[r][c] > soil.nodata) free += grid[r][c];
  for (double** grid : stores.glacier)
    if (grid != nullptr && grid[r][c] > soil.nodata) glacier += grid[r][c];
  return (1.0 - g) * free + g * glacier;
}

// The solute of one cell for an evaporating tracer: each concentration times the water it sits in,
// with missing or nodata values counting as 0.
double WaterBalance::ConcentrationSolute(const SoluteStores& stores, long r, long c,
                                         double g) const {
  const unsatzonmodellklasse& soil = *models_.soil;
  const auto value = [&](double** grid) {
    return grid != nullptr && grid[r][c] > soil.nodata ? grid[r][c] : 0.0;
  };
  // The interception value is added as it stands, without a water factor.
  double solute = value(stores.free[1]);
  solute += value(stores.free[0]) * (value(stores.snow_water[0]) + value(stores.snow_water[1]));
  if (stores.column != nullptr) solute += soil.ColumnSolute(r, c, stores.column[r][c]);
  for (std::size_t l = 0; l < stores.aquifer.size() && l < stores.aquifer_water.size(); ++l)
    solute += value(stores.aquifer[l]) * value(stores.aquifer_water[l]) * stores.mm_per_m3;
  // Without the dynamic glacier's water, the glacier-free total is returned without the 1 - g
  // weight.
  if (stores.glacier_water[0] == nullptr) return solute;
  // The glacier part: its pack, its firn (the stack's total) and the ice its firn became.
  double glacier = value(stores.glacier[0]) *
                   (value(stores.glacier_water[0]) + value(stores.glacier_water[1]));
  // The firn's water is the first entry of the firn stack at the cell.
  if (stores.firn_water != nullptr && stores.firn_water[r][c][0] > soil.nodata)
    glacier += value(stores.glacier[1]) * stores.firn_water[r][c][0];
  glacier += value(stores.glacier[2]) * value(stores.glacier_water[2]);
  return (1.0 - g) * solute + g * glacier;
}

// The subbasin index of a cell this process owns. It returns 0 for a cell owned elsewhere, or
// whose soil zone code maps outside the index table or outside 1..subbasins_; callers skip 0.
int32_t WaterBalance::OwnSubbasin(long r, long c) const {
  const unsatzonmodellklasse& soil = *models_.soil;
  if (!soil.OwnCell(r, c)) return 0;
  const auto code = static_cast<std::size_t>(soil.soil_zone_grid[r][c]);
  const int32_t s = code < soil.soil_zone_index.size() ? soil.soil_zone_index[code] : 0;
  return s >= 1 && s <= subbasins_ ? s : 0;
}

// Returns the area-weighted mean solute per tracer and index, laid out as [t - 1][index] with
// index 0 the whole basin. Tracers that StoresBooked rejects keep zeros.
std::vector<double> WaterBalance::GatherSolute() {
  const unsatzonmodellklasse& soil = *models_.soil;
  const schneemodellklasse& snow = *models_.snow;
  const auto tracers = static_cast<std::size_t>(soil.tracer_count);
  // One slot more than the subbasins, because slot 0 gathers every own cell as the basin.
  const auto indexes = static_cast<std::size_t>(subbasins_ + 1);
  // Per thread: [t - 1][index][0 the weight, 1 the cells, 2 the solute].
  std::vector<std::vector<ExactSum>> sums(static_cast<std::size_t>(omp_get_max_threads()),
                                          std::vector<ExactSum>(tracers * indexes * 3));
  double** area = CellAreas();
  for (int32_t t = 1; t <= soil.tracer_count; ++t) {
    if (!StoresBooked(t)) continue;
    const SoluteStores stores = ResolveSoluteStores(t);
    const auto base = static_cast<std::size_t>(t - 1) * indexes * 3;
    ForEachRow(soil.first_local_row, soil.last_local_row, [&](long r) {
      // Each OpenMP thread adds to its own vector, chosen by its thread number, so no two threads
      // add to the same ExactSum.
      std::vector<ExactSum>& own = sums[static_cast<std::size_t>(omp_get_thread_num())];
      for (long c = soil.column_ranges[r].first; c <= soil.column_ranges[r].last; ++c) {
        const int32_t s = OwnSubbasin(r, c);
        if (s == 0) continue;
        // A cell without an area value, or with a nodata one, weighs 1.
        const double a = area != nullptr && area[r][c] > soil.nodata ? area[r][c] : 1.0;
        const double g = soil.GlacierShare(r, c);
        double solute = CellSolute(stores, r, c, g);
        // Signed amounts, far below the nodata value where a boundary fed the aquifer much.
        if (stores.fixed_heads != nullptr && stores.fixed_heads[r][c] != soil.nodata)
          solute += (1.0 - g) * stores.fixed_heads[r][c];
        // Every cell counts twice: once for the basin (index 0) and once for its subbasin.
        for (const auto i : {std::size_t{0}, static_cast<std::size_t>(s)}) {
          own[base + 3 * i].Add(a);
          own[base + 3 * i + 1].Add(1.0);
          own[base + 3 * i + 2].Add(a * solute);
        }
      }
    });
  }
  const std::vector<ExactSum> all = MergedOnRoot(sums);
  std::vector<double> solute(tracers * indexes, 0.0);
  // Only the root holds the reduced sums, so the other processes return their zeros.
  if (soil.rank != 0) return solute;
  for (std::size_t t = 1; t <= tracers; ++t) {
    const std::size_t base = (t - 1) * indexes;
    ExactSum basin;
    for (std::size_t i = 0; i < indexes; ++i) {
      const double weight = all[3 * (base + i)].Value();
      // An index with no weight, such as a subbasin without own cells, keeps 0; this also avoids
      // dividing by a zero weight.
      if (!(weight > 0)) continue;
      solute[base + i] = all[3 * (base + i) + 2].Value() / weight;
      if (i == 0) continue;
      // The glacier storages' solute, as GlacierStorages counts their water.
      const double count = all[3 * (base + i) + 1].Value();
      // The glacier storages' solute of subbasin i is scaled by that subbasin's glacier share,
      // which is computed from its weight and cell count.
      const double held =
          snow.GlacierStorageSolute(static_cast<int32_t>(t), static_cast<int32_t>(i)) *
          SubbasinGlacierShare(static_cast<int32_t>(i), weight, count);
      solute[base + i] += held;
      basin.Add(held * weight);
    }
    // The basin gets the weighted mean of what the subbasins' glacier storages hold. With weights
    // 3 and 1 and held amounts 2 and 6, (3 * 2 + 1 * 6) / 4 = 3 is added.
    const double weight = all[3 * base].Value();
    if (weight > 0) solute[base] += basin.Value() / weight;
  }
  return solute;
}

// Only the root writes, and it writes a file only when its booking holds values. Both calls pass
// stores = true, so evaporating tracers get rows too.
void WaterBalance::WriteEvaluationSolute(const std::string& output_directory) const {
  if (models_.soil->rank != 0) return;
  if (!evaluation_solute_.empty())
    WriteSoluteBooking(output_directory + "glacier_evaluation_solute.txt",
                       "solute the yearly glacier evaluations moved into (+) or out of (-) the "
                       "stores over the run",
                       {{"", &evaluation_solute_}}, true);
  if (!unit_solute_.empty())
    WriteSoluteBooking(output_directory + "response_unit_solute.txt",
                       "solute the copies of the response units' masters gave (+) or took (-) "
                       "from the other cells of the units over the run",
                       {{"", &unit_solute_}}, true);
}

// Builds one tab-separated table: a comment line, a header of the subbasin codes followed by
// "basin", then one row per booked tracer and per entry of rows. Each row starts with the tracer's
// name followed by the entry's suffix.
void WaterBalance::WriteSoluteBooking(const std::string& path, const std::string& comment,
                                      const SoluteRows& rows, bool stores) const {
  const unsatzonmodellklasse& soil = *models_.soil;
  std::string text = "# " + comment + ", mm x concentration over the area\ntracer";
  for (int32_t s = 1; s <= subbasins_; ++s)
    text += FormatText("\t%d", static_cast<int>(soil.subbasinCodes[static_cast<std::size_t>(s)]));
  text += "\tbasin\n";
  const auto indexes = static_cast<std::size_t>(subbasins_ + 1);
  for (int32_t t = 1; t <= soil.tracer_count; ++t) {
    if (!(stores ? StoresBooked(t) : SoluteBooked(t))) continue;
    const std::size_t base = static_cast<std::size_t>(t - 1) * indexes;
    for (const auto& [suffix, booked] : rows) {
      text += soil.tracer_definitions[t].name + suffix;
      // i % indexes puts slot 0, the basin, in the last column to match the header. With 2
      // subbasins, indexes is 3 and i = 1, 2, 3 reads slots 1, 2, 0. A slot beyond the booking's
      // size is written as 0.
      for (std::size_t i = 1; i <= indexes; ++i) {
        const std::size_t k = base + i % indexes;
        text += FormatText("\t%.9f", k < booked->size() ? (*booked)[k] : 0.0);
      }
      text += "\n";
    }
  }
  // The whole table is built in memory first and then written in one piece with mode "w".
  CheckedFile file(diag_, kWriteErrorCode, path, "w");
  file.Write(text);
  file.Close();
}

}  // namespace velorn
