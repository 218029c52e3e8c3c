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
// that is its result. Every other combination runs on 1 and 3 processes, with the threads it asks
// for, and its warm start's halves on 2 processes of one thread each (under the sanitizers once
// on 3, without the comparisons of process counts and warm start) and must show
//   - the same output files on every process count, none written on one count alone (the
//     decomposition's own files aside; a file each process writes its share of counts as one
//     entry that every count must write), and the halves together those of the straight run;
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
//     there the bound holds for a tracer that the rain does not bring); where nothing moves a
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
namespace {

namespace fs = std::filesystem;

using Edits = std::vector<std::pair<std::string, std::string>>;

// The windows of several rows: a week of late January with snowfall and melt, the first days of
// the year (the glaciers' evaluation on the second), the wet days of early and mid March.
constexpr Window kLateJanuary = {{20, 1}, {27, 1}}, kFourJanuaryDays = {{20, 1}, {23, 1}},
                 kMidJanuary = {{16, 1}, {23, 1}}, kNewYear = {{1, 1}, {5, 1}},
                 kEarlyMarch = {{1, 3}, {10, 3}}, kWetMarch = {{10, 3}, {19, 3}};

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

const std::string kStandardGrids = "[standard_grids]\n5\n";
const std::string kInterception =
    "2          # method: evaporation at the potential interception evaporation";
const std::string kDegreeDay = "1          # method 1: degree-day (temperature index)";
// The switch of dynamic glaciers that reads their state grids (after the snow-on-ice table).
const std::string kGlacierColdStart = "qsnowglac.stat 2001\n0\n";
const std::string kSnowColdStart =
    "0          # the pack starts empty (1: read from the storage grids above)\n";
const std::string kInterceptionColdStart =
    "0          # the storages start empty (1: read from the grids above)\n";

// Snow held in the canopy (interception method 22); `code` is the canopy grids' write code,
// `least_leaf_area` the leaf area the canopy needs to hold snow. The canopy's load (the fifth
// output) has its daily table, a store of its own, and so has its sublimation (the eighth), a
// loss outside the total real evapotranspiration.
Edits CanopySnow(int code = 0, const std::string& least_leaf_area = "0.5") {
  std::string canopy;
  for (int i = 0; i < 10; ++i)
    canopy += "canopy" + std::to_string(i) + ".asc\n" + std::to_string(code) + "\n" +
              (i == 4   ? "canopy_load.stat 2001\n"
               : i == 7 ? "canopy_sublimation.stat 2001\n"
                        : "c.sta 0\n");
  return {{kInterception, "22 # method"},
          {kInterceptionColdStart,
           kInterceptionColdStart + canopy + least_leaf_area + "\n0.01\n1.0\n"}};
}

// Every land use as two vegetation layers: itself over the meadow (the meadow over grass).
const Edits kLeafLayers = {
    {"[landuse_table]\n",
     "[multilayer_landuse]\n4\n10 meadow2 { Landuse_Layers = 10, 40; k_extinct = 0.3; "
     "LAI_scale = 10; }\n20 montane2 { Landuse_Layers = 20, 10; k_extinct = 0.3; LAI_scale = 10; "
     "}\n30 subalpine2 { Landuse_Layers = 30, 10; k_extinct = 0.3; LAI_scale = 10; }\n"
     "40 grass2 { Landuse_Layers = 40, 10; k_extinct = 0.3; LAI_scale = 10; }\n\n"
     "[landuse_table]\n"}};

// The lines of the energy-balance snow methods after the pack's storage switch.
const std::string kEnergyBalanceLines =
    "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\n"
    "inputmass.asc\n0\ninputmass.stat 0\nmobilemass.asc\n0\nmobilemass.stat 0\n"
    "deposition.asc\n0\ndeposition.stat 0\n55\n1\n30\n0.01\n1\n1\n1.0\n";

// Degree-day snow sliding off slopes of 15 degrees and more (method 8) to the lower neighbours
// of the slide fractions.
const Edits kSlides = {
    {kDegreeDay, "8 # method"},
    {kSnowColdStart,
     kSnowColdStart +
         "snowtemp.asc\n0\nsnowtemp.stat 0\nsurftemp.asc\n0\nsurftemp.stat 0\n"
         "inputmass.asc\n0\ninputmass.stat 2001\nmobilemass.asc\n0\nmobilemass.stat 2001\n"
         "deposition.asc\n0\ndeposition.stat 2001\n55\n20\n15\n0.05\n1\n1\n1.0\n"},
    {kStandardGrids,
     "[standard_grids]\n9\nslidefraction1.asc slidefraction1 0\n"
     "slidefraction2.asc slidefraction2 0\nslidefraction3.asc slidefraction3 0\n"
     "slidefraction4.asc slidefraction4 0\n"}};

const Edits kHeat = {{kSectionsEnd, kHeatTransfer + kSectionsEnd}};
const Edits kLayered = {{kSectionsEnd, kHeatTransfer + kLayeredSnow + kSectionsEnd}};

// The glacier melt's linear storages pass their water on within the step.
const std::pair<std::string, std::string> kInstantGlacierStorages = {
    "0.2\n10\n20\n5\n", "0.2\n0.0001\n0.0001\n0.0001\n"};

// Dynamic glaciers (method 11) evaluated on the window's second day; `day` and `month` of that.
Edits DynamicGlaciers(const std::string& day, const std::string& month) {
  Edits edits = GlacierEdits();
  edits.push_back({"\n2 1\n28.5", "\n" + day + " " + month + "\n28.5"});
  edits.push_back(kInstantGlacierStorages);
  // The shares after a yearly evaluation weigh the stores at the end; a warm start reads them
  // and the codes.
  edits.push_back({"glacier_fraction.asc GlacierizedCells 0\n",
                   "glacier_fraction.asc GlacierizedCells 0 writecode = 3 "
                   "outname = glacier_fraction_end.asc\n"});
  edits.push_back({"glacier_codes.asc GlacierCodes 0\n",
                   "glacier_codes.asc GlacierCodes 0 writecode = 3 "
                   "outname = glacier_codes_end.asc\n"});
  return edits;
}

// Static glaciers (method 1): the ice and firn grid "ice_firn" (ice where the dynamic rows have a
// whole glacier cell, firn where they have a fifth).
const Edits kStaticGlaciers = {
    {kStandardGrids, "[standard_grids]\n6\nice_firn.asc ice_firn 0\n"},
    {kSectionsEnd,
     "[ice_firn]\n1\n3\n4\n2\n1\n0.1\n0.2\n0.1\n0.2\n0.0001\n0.0001\n0.0001\n0\n0\n0\n"
     "firn.asc\n0\nqfirn.stat 2001\nice.asc\n0\nqice.stat 2001\nqglac.txt 2001\n\n" +
         kSectionsEnd}};

// Response units (spin-up switch 2) of land use, soil type and 100 m elevation bands.
const Edits kResponseUnits = {{"[SpinUp]\n0 ",
                               "[SpinUp]\n2\n0\n1\n3\nlanduse1 1 linear\nsoil_types 1 "
                               "linear\nelevation_model 100 linear\n# "}};

// The groundwater variant's streams losing water to the soil columns once routing offers it.
const Edits kLosingStreams = {
    {"1          # exchange with river water", "2          # exchange with river water"},
    {"2          # ini_gw_level", "1          # ini_gw_level"},
    {"gwin.stat 0", "gwin.stat 2001"}};

// The groundwater variant's method and layer-1 conductivity.
Edits Groundwater(const std::string& method, const std::string& conductivity) {
  return {{"1          # method: successive over-relaxation", method + " # method"},
          {"gw_k_x_1 gw_k_x_1 0 readcode=0 defaultValue=1.2e-5",
           "gw_k_x_1 gw_k_x_1 0 readcode=0 defaultValue=" + conductivity},
          {"gw_k_y_1 gw_k_y_1 0 readcode=0 defaultValue=1.2e-5",
           "gw_k_y_1 gw_k_y_1 0 readcode=0 defaultValue=" + conductivity}};
}
// The soil zone's lakes (method 2) on the cells of "lake_codes.asc", with ponding of up to
// "lake_ponding_max.asc"; discharge routing off (its lakes need lake tables). `grids`: the
// variant's line of the standard grids' count.
Edits SoilLakes(const std::string& grids, int count) {
  return {
      {grids, "[standard_grids]\n" + std::to_string(count + 2) +
                  "\nlake_codes.asc lake_codes 0\nlake_ponding_max.asc max_ponding_storage 0\n"},
      {"0          # no ponding: water the soil cannot take runs off at once", "1 # ponding"},
      {"pond.stat 0", "pond.stat 2001"},
      {"[routing_model]\n1          # on", "[routing_model]\n0 # off"},
      {kSectionsEnd, "[lake_model]\n1\n2\n0.08\n0.001\n\n" + kSectionsEnd}};
}

// The snow survey of the window's second day (snow_survey.asc) set into the snow model's pack,
// divided into its liquid and solid storages.
const Edits kSnowSurvey = {
    {kSectionsEnd,
     "[data_assimilation]\n1\n1440\n1\ngrid {\n  grid-ID = snow_storage_total;\n"
     "  listfilename = snow_survey_list.txt;\n"
     "  options { split-into-liquid-and-solid = true; default-liquid-percentage = 5; }\n}\n\n" +
         kSectionsEnd}};
// A lake of discharge routing (reservoir SP 5 of the basin's outlet, the lake variant's rule) on
// the cells of "lake_codes.asc", with ponding of up to "lake_ponding_max.asc".
Edits RoutingLake(const std::string& grids, int count) {
  return {
      {grids, "[standard_grids]\n" + std::to_string(count + 2) +
                  "\nlake_codes.asc lake_codes 0\nlake_ponding_max.asc max_ponding_storage 0\n"},
      {"0          # no ponding: water the soil cannot take runs off at once", "1 # ponding"},
      {"pond.stat 0", "pond.stat 2001"},
      {"A=5.83)\nend of the routing descriptions",
       "A=5.83)\nSP 5 file = lake5.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0\nend of the routing "
       "descriptions"},
      {kSectionsEnd,
       "[lake_model]\n1\n1\n0.08\n0.001\n1\n\n[abstraction_rule_reservoir_5]\n"
       "2 1 365\n0 0 0\n113000 2 2\n\n" +
           kSectionsEnd}};
}

// Spin-up switch 1: the window twice, with the response units above.
const Edits kSpinUpPasses = {{"[SpinUp]\n0 ",
                              "[SpinUp]\n1\n0\n2\n3\nlanduse1 1 linear\nsoil_types 1 "
                              "linear\nelevation_model 100 linear\n# "}};

// Irrigation of the meadows (method 3) by `origin` (1 groundwater, 2 rivers) in a variant without
// it; `grids`: the variant's line of the standard grids' count.
Edits Irrigation(const std::string& grids, int count, int origin) {
  return {{grids, "[standard_grids]\n" + std::to_string(count + 1) +
                      "\nirrigation.asc irrigation_codes 0\n"},
          {"[irrigation]\n0          # no irrigation",
           "[irrigation]\n1\n1440\nirr_gw.stat 2001\nirr_sw.stat 2001\n\n[irrigation_table]\n1\n"
           "12 meadow 3 " +
               std::to_string(origin) + " 1 0.33"}};
}

// Silting-up (method 3, the built-in formulas as statements with the soils' parameters) of the
// meadow, tilled on days 60 and 280, on soils with the grain sizes
// of the silting variant, in front of the soil zone; the infiltration capacity starts at 0.5 and
// falls towards 0.2 mm an hour, so that the days of the wet spell of early June seal.
const std::string kSealingParameters =
    "  SU_PAR01 = 0.5; SU_PAR02 = 0.2; SU_PAR03 = 0.52; SU_PAR04 = -0.64;\n"
    "  SU_PAR05 = 0.05; SU_PAR06 = -1.03; SU_PAR07 = 0.7; SU_PAR08 = -0.19;\n";
const Edits kSiltingUp = {
    {"IntercepCap = 0.2;\n  JulDays = 1 130 180 270 366;\n",
     "IntercepCap = 0.2;\n  JulDays = 1 130 180 270 366;\n  SoilTillage = 60 280; SR_ResidCovrg = "
     "0.3 0.1 0.05 0.2 0.3;\n"},
    {"thickness = 0.1 0.3;\n",
     "thickness = 0.1 0.3;\n  GrainSizeDist = 0.40 0.40 0.20 0 0 0 0;\n" + kSealingParameters},
    {"thickness = 0.1 0.2;\n",
     "thickness = 0.1 0.2;\n  GrainSizeDist = 0.65 0.25 0.10 0 0 0 0;\n" + kSealingParameters},
    {"thickness = 0.1 0.1;\n",
     "thickness = 0.1 0.1;\n  GrainSizeDist = 0.82 0.12 0.06 0 0 0 0;\n" + kSealingParameters},
    {"[variable_grids]\n0\n",
     "[variable_grids]\n1\nsurface_storage.asc SurfStorSiltingUp 0 0\n0\n0\n"},
    {kSectionsEnd,
     "[SiltingUpModel]\n1\n1440\n3\nsdisp.stat 0\nqdsu.stat 2001\nsdisp.dbl\n0\nrainpause.dbl\n0\n"
     "ekin.dbl\n0\ntsbb.dbl\n0\nqdsu.dbl\n0\n1 5\n2.0 2.0\n0\nSiltingUpExpressions {\n"
     "  W = (P > 0.05) * ((P < 76.2) * (11.89 + 8.73 * log10(P + (P <= 0.05))) + (P >= 76.2) * "
     "28.33);\n  Y = B * K^C * (100 * L)^D;\n  X = A;\n"
     "  Z = (O > 0) * E * (100 * L)^F * K^G * (O + (O <= 0))^H;\n"
     "  V = ((X - Y) * exp(-Z * Q) + Y) * R / 60;\n}\n\n" +
         kSectionsEnd}};

Edits Joined(std::initializer_list<Edits> parts) {
  Edits all;
  for (const Edits& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<Combination>& Matrix() {
  static const std::vector<Combination> rows = {
      {.name = "degree_day_january", .window = kLateJanuary, .acts = "snowstorage.stat"},
      // The soil zone's runoff storages as shipped hold the tracers' solute over the steps: its
      // booking closes the tracer account.
      {.name = "runoff_storages_with_tracers",
       .edits = {{"0.0001 0.0001 # kelsqd", "12 12 # kelsqd"},
                 {"0.0001 0.0001 # kelsqi", "48 48 # kelsqi"}},
       .window = kWetMarch},
      {.name = "interception_1",
       .edits = {{kInterception, "1 # method"}},
       .window = kLateJanuary,
       .acts = "interception_storage.stat"},
      {.name = "interception_12_before_snow",
       .edits = {{kInterception, "12 # method"}},
       .window = kLateJanuary,
       .acts = "interception_storage.stat"},
      {.name = "interception_22_canopy_snow",
       .edits = CanopySnow(),
       .window = kLateJanuary,
       .acts = "canopy_load.stat"},
      // The subalpine forest's leaf area (4.3 on day 270, 4.0 on day 366) falls below 4.133
      // from the 19th to the 20th of November, while its canopy holds the snow of the 19th.
      {.name = "interception_22_leaves_fall",
       .edits = CanopySnow(0, "4.133"),
       .window = {{17, 11}, {21, 11}},
       .acts = "canopy_load.stat"},
      {.name = "interception_22_leaf_layers",
       .edits = Joined({CanopySnow(), kLeafLayers}),
       .window = kLateJanuary,
       .acts = "interception_evaporation_Layer_2.stat"},
      {.name = "interception_2_leaf_layers",
       .edits = kLeafLayers,
       .window = kLateJanuary,
       .acts = "interception_evaporation_Layer_2.stat"},
      {.name = "snow_method_2",
       .edits = {{kDegreeDay, "2 # method"}},
       .window = kLateJanuary,
       .acts = "snowstorage.stat"},
      {.name = "snow_method_3",
       .edits = {{kDegreeDay, "3 # method"}},
       .window = kLateJanuary,
       .acts = "snowstorage.stat"},
      {.name = "snow_energy_balance",
       .edits = {{kDegreeDay, "5 # method"},
                 {kSnowColdStart, kSnowColdStart + kEnergyBalanceLines}},
       .window = kLateJanuary,
       .acts = "snowstorage.stat"},
      {.name = "layered_snow",
       .edits = kLayered,
       .window = kMidJanuary,
       .acts = "snowstorage.stat"},
      {.name = "layered_snow_four_days",
       .edits = kLayered,
       .window = kFourJanuaryDays,
       .acts = "snowstorage.stat"},
      {.name = "layered_snow_method_3",
       .edits = Joined({kLayered, {{kDegreeDay, "3 # method"}}}),
       .window = kMidJanuary,
       .acts = "snowstorage.stat"},
      {.name = "heat_and_frost", .edits = kHeat, .window = {{16, 1}, {25, 1}}, .acts = "thaw.stat"},
      {.name = "static_glaciers",
       .edits = kStaticGlaciers,
       .window = kNewYear,
       .acts = "qice.stat"},
      // The warm start halfway starts from the shares and the codes the evaluation left, written
      // as doubles.
      {.name = "dynamic_glaciers_evaluated",
       .edits = DynamicGlaciers("2", "1"),
       .window = kNewYear,
       .acts = "gmb1.stat"},
      {.name = "response_units",
       .edits = kResponseUnits,
       .window = {{1, 4}, {5, 4}},
       .acts = "qg.stat"},
      // Two months on response units: the members' base flow carries the master's solute.
      {.name = "response_units_spring",
       .edits = kResponseUnits,
       .window = {{1, 3}, {30, 4}},
       .acts = "qg.stat"},
      // Snow on response units: the tables of the snow model must show the snow the cells hold.
      {.name = "response_units_with_snow",
       .edits = kResponseUnits,
       .window = kFourJanuaryDays,
       .acts = "snowfall.stat"},
      {.name = "spin_up_passes",
       .edits = kSpinUpPasses,
       .window = kFourJanuaryDays,
       .acts = "snowstorage.stat"},
      {.name = "steps_3_hourly",
       .step = 180,
       .window = kFourJanuaryDays,
       .acts = "snowstorage.stat"},
      {.name = "steps_3_hourly_warm_start",
       .step = 180,
       .window = kFourJanuaryDays,
       .acts = "snowstorage.stat"},
      {.name = "steps_hourly",
       .step = 60,
       .window = {{22, 1}, {23, 1}},
       .acts = "snowstorage.stat"},
      {.name = "groundwater_warm_start",
       .variant = "front-range-groundwater.ctl",
       .window = kEarlyMarch,
       .acts = "qb.stat"},
      {.name = "groundwater_method_1_fast",
       .variant = "front-range-groundwater.ctl",
       .edits = Groundwater("1", "1e-2"),
       .window = kEarlyMarch,
       .acts = "qb.stat"},
      // Losing streams (interaction 2, the table started below the beds) take river water
      // from the routing records of their links; tracers cannot be combined with them (the
      // rows run without).
      {.name = "groundwater_losing_streams",
       .variant = "front-range-groundwater.ctl",
       .edits = kLosingStreams,
       .window = kEarlyMarch,
       .acts = "gwin.stat",
       .threads = 2},
      {.name = "groundwater_method_2_fast",
       .variant = "front-range-groundwater.ctl",
       .edits = Groundwater("2", "1e-2"),
       .window = kEarlyMarch,
       .acts = "qb.stat"},
      // Cells at the surface give the soil columns more than 1 m of water a day back.
      {.name = "groundwater_method_2_very_fast",
       .variant = "front-range-groundwater.ctl",
       .edits = Groundwater("2", "1e-1"),
       .window = {{1, 3}, {4, 3}},
       .acts = "qb.stat"},
      {.name = "lake_assimilation_day",
       .variant = "front-range-lake.ctl",
       .window = {{26, 5}, {2, 6}},
       .acts = "pond.stat"},
      {.name = "lake_without_assimilation",
       .variant = "front-range-lake.ctl",
       .edits = {{"[data_assimilation]\n1", "[data_assimilation]\n0"}},
       .window = {{1, 4}, {10, 4}},
       .acts = "pond.stat"},
      {.name = "surface_routing",
       .variant = "front-range-surface-routing.ctl",
       .window = kWetMarch,
       .acts = "surfstor.stat"},
      // The water on the surface and the runoff storages (their recession constants as shipped)
      // carry over the halves.
      {.name = "surface_routing_warm_start",
       .variant = "front-range-surface-routing.ctl",
       .edits = {{"SurfStorSiltingUp 0 0\n0 ", "SurfStorSiltingUp 0 0\n3 "},
                 {"0.0001 0.0001 # kelsqd", "12 12 # kelsqd"},
                 {"0.0001 0.0001 # kelsqi", "48 48 # kelsqi"}},
       .window = kWetMarch,
       .acts = "surfstor.stat",
       .section_of_all = "[SurfaceRoutingModel]"},
      {.name = "silting_up", .variant = "front-range-silting.ctl", .window = {{1, 5}, {10, 5}}},
      {.name = "irrigation_from_rivers",
       .variant = "front-range-irrigation.ctl",
       .window = {{1, 7}, {31, 7}},
       .acts = "irr_sw.stat"},
      // The halves split where the rivers owe irrigation water; the root zone's water content
      // and the running amounts the rules look at are written at the end.
      {.name = "irrigation_from_rivers_warm_start",
       .variant = "front-range-irrigation.ctl",
       .edits = {{"\nsb1.dbl\n0", "\nsb1.dbl\n3"}, {"irrig.dbl\n0", "irrig.dbl\n3"}},
       .window = {{22, 7}, {7, 8}},
       .acts = "irr_sw.stat"},
      {.name = "irrigation_from_groundwater",
       .variant = "front-range-irrigation.ctl",
       .edits = {{"12 meadow 3 2 1 0.33", "12 meadow 3 1 1 0.33"}},
       .window = {{24, 7}, {2, 8}},
       .acts = "irr_gw.stat"},
      // The evaluation falls in the second half of a warm-started window: the state read at the
      // warm start (firn, mass balances, the packs on the glacier, the water of the glacier
      // melt's linear storages, kept here) continues the straight run through the evaluation.
      // The storages keep their recession constants over the halves.
      {.name = "dynamic_glaciers_evaluated_after_warm_start",
       .edits = Joined(
           {DynamicGlaciers("4", "1"), {{"0.2\n0.0001\n0.0001\n0.0001\n", "0.2\n10\n20\n5\n"}}}),
       .window = kNewYear,
       .acts = "gmb1.stat"},
      // Dynamic glaciers with the static glaciers' grid registered as well: every model weighs a
      // cell by the dynamic glaciers' share.
      {.name = "dynamic_glaciers_beside_ice_firn_grid",
       .edits =
           Joined({DynamicGlaciers("2", "1"),
                   {{"[standard_grids]\n7\n", "[standard_grids]\n8\nice_firn.asc ice_firn 0\n"}}}),
       .window = kNewYear,
       .acts = "gmb1.stat"},
      // Sub-daily steps irrigate until the root zone is back at its upper threshold.
      {.name = "irrigation_3_hourly",
       .variant = "front-range-irrigation.ctl",
       .step = 180,
       .window = {{1, 7}, {27, 7}},
       .acts = "irr_sw.stat"},
      // Pairs that act on one store.
      {.name = "dynamic_glaciers_with_response_units",
       .edits = Joined({DynamicGlaciers("2", "1"), kResponseUnits}),
       .window = kNewYear,
       .acts = "gmb1.stat"},
      {.name = "static_glaciers_with_response_units",
       .edits = Joined({kStaticGlaciers, kResponseUnits}),
       .window = kNewYear,
       .acts = "qice.stat"},
      // A decaying tracer that a glacier evaluation of each spin-up pass moved into the stores
      // decays from then on: the bound took it as held from the start (590.30 found, 590.60
      // required), which only the check got wrong.
      {.name = "decaying_tracer_moved_by_glacier_evaluations",
       .draw = "spinup=passes glacier=12 tracers=dsa start=26/3 days=3"},
      {.name = "dynamic_glaciers_with_canopy_snow",
       .edits = Joined({DynamicGlaciers("2", "1"), CanopySnow()}),
       .window = kNewYear,
       .acts = "gmb1.stat"},
      {.name = "dynamic_glaciers_with_layered_snow",
       .edits = Joined({DynamicGlaciers("2", "1"), kLayered}),
       .window = kNewYear,
       .acts = "gmb1.stat"},
      // Snow on the ground at the evaluation: the excess above 0.5 mm of the glacier-free part's
      // pack (its ice and its water) moves onto the glacier part, out of the layers.
      {.name = "dynamic_glaciers_with_layered_snow_excess",
       .edits = Joined({DynamicGlaciers("20", "1"), kLayered, {{"\n5 0.3\n", "\n0.5 0.3\n"}}}),
       .window = kMidJanuary,
       .acts = "gmb1.stat"},
      {.name = "lakes_with_groundwater",
       .variant = "front-range-groundwater.ctl",
       .edits = Joined({SoilLakes("[standard_grids]\n21\n", 21),
                        {{"0          # no ponding water on the start heads", "1 # ponding"}}}),
       .window = kEarlyMarch,
       .acts = "pond.stat"},
      {.name = "lakes_with_groundwater_warm_start",
       .variant = "front-range-groundwater.ctl",
       .edits = Joined({SoilLakes("[standard_grids]\n21\n", 21),
                        {{"0          # no ponding water on the start heads", "1 # ponding"}}}),
       .window = kEarlyMarch,
       .acts = "pond.stat"},
      {.name = "canopy_snow_with_response_units",
       .edits = Joined({CanopySnow(), kResponseUnits}),
       .window = kLateJanuary,
       .acts = "snowstorage.stat"},
      {.name = "static_glaciers_with_canopy_snow",
       .edits = Joined({kStaticGlaciers, CanopySnow()}),
       .window = kNewYear,
       .acts = "qice.stat"},
      {.name = "groundwater_method_2_losing_streams",
       .variant = "front-range-groundwater.ctl",
       .edits = Joined({Groundwater("2", "1e-3"), kLosingStreams}),
       .window = kEarlyMarch,
       .acts = "gwin.stat"},
      {.name = "layered_snow_hourly",
       .edits = kLayered,
       .step = 60,
       .window = {{22, 1}, {23, 1}},
       .acts = "snowstorage.stat"},
      // The aquifer at the soil zone's sub-daily step (its section has a line of its own).
      {.name = "groundwater_3_hourly",
       .variant = "front-range-groundwater.ctl",
       .edits = {{"1440       # time interval (minutes)", "180 #"}},
       .step = 180,
       .window = {{1, 3}, {3, 3}},
       .acts = "qb.stat"},
      {.name = "lakes_with_surface_routing",
       .variant = "front-range-surface-routing.ctl",
       .edits = SoilLakes("[standard_grids]\n7\n", 7),
       .window = kWetMarch,
       .acts = "pond.stat"},
      {.name = "layered_snow_warm_start",
       .edits = Joined({kStaticGlaciers, kLayered}),
       .window = kNewYear,
       .acts = "qice.stat"},
      {.name = "static_glaciers_with_layered_snow",
       .edits = Joined({kStaticGlaciers, kLayered}),
       .window = kNewYear,
       .acts = "qice.stat"},
      // The survey's snow melts into the soil from the layers on the survey day.
      {.name = "layered_snow_survey",
       .edits = Joined({kLayered, kSnowSurvey}),
       .window = {{26, 5}, {30, 5}},
       .acts = "snowstorage.stat"},
      // Snow slides between the layers of the cells of a subbasin.
      {.name = "layered_snow_slides",
       .edits = Joined({kSlides, kLayered}),
       .window = kLateJanuary,
       .acts = "deposition.stat"},
      // The members' layers take their master's snow by the alignment, which they book as their
      // master's (its own alignment, none here).
      {.name = "layered_snow_with_response_units",
       .edits = Joined({kLayered, kResponseUnits}),
       .window = kMidJanuary,
       .acts = "snowstorage.stat"},
      // Heat carried by the soil water: the first step of the second half moves it with the
      // water fluxes of the first half's last step.
      {.name = "heat_method_12_warm_start",
       .edits = {{kSectionsEnd, kHeatTransfer + kSectionsEnd},
                 {"11         # method 11: implicit", "12 # method"}},
       .window = {{16, 1}, {25, 1}},
       .acts = "thaw.stat"},
      // The canopy's mean temperature of the last day carries over the halves.
      {.name = "canopy_snow_hourly_warm_start",
       .edits = CanopySnow(3),
       .step = 60,
       .window = {{22, 1}, {23, 1}},
       .acts = "interception_storage.stat"},
      // The glacier cells keep no snow temperatures, also after the warm start.
      {.name = "snow_energy_balance_with_static_glaciers_warm_start",
       .edits = Joined(
           {kStaticGlaciers,
            {{kDegreeDay, "5 # method"}, {kSnowColdStart, kSnowColdStart + kEnergyBalanceLines}}}),
       .window = kNewYear,
       .acts = "qice.stat"},
      // Permafrost without heat transfer: the thaw depth and the counts of snow-free and
      // snow-covered days carry over the halves.
      {.name = "permafrost_warm_start",
       .edits = {{kStandardGrids,
                  "[standard_grids]\n7\npermafrost_thaw.asc PermafrostThawDepth 0 writecode = 3 "
                  "outname = permafrost_thaw_end.asc\nthaw_coefficient ThawCoeffPermaFrost 0 "
                  "readcode = 0 defaultValue = 0.05\n"},
                 {kSectionsEnd,
                  "[permafrost]\n1\n5\n2\nthawdepth.stat 2001\n1e-9\n\n" + kSectionsEnd}},
       .window = {{1, 4}, {10, 4}},
       .acts = "thawdepth.stat"},
      // The snow layers' water fluxes carry over the halves.
      {.name = "layered_snow_mid_january_warm_start",
       .edits = kLayered,
       .window = kMidJanuary,
       .acts = "snowstorage.stat"},
      // Response units switch the lakes off, saying so in every model that reads [lake_model].
      {.name = "lakes_with_response_units",
       .variant = "front-range-lake.ctl",
       .edits = kResponseUnits,
       .window = {{1, 4}, {5, 4}},
       .acts = "qg.stat"},
      // Forty days of response units of land use and elevation bands over dynamic glaciers: members
      // of other glacier shares than their master's copy its firn.
      {.name = "dynamic_glaciers_with_response_units_by_land_use_and_elevation",
       .edits = Joined({DynamicGlaciers("2", "1"),
                        {{"[SpinUp]\n0 ",
                          "[SpinUp]\n2\n0\n1\n2\nlanduse1 1 linear\n"
                          "elevation_model 100 linear\n# "}}}),
       .window = {{1, 1}, {9, 2}},
       .acts = "gmb1.stat"},
      // The evaluation at the last 3-hour step of its day in the second half of a warm start, with
      // the glacier melt's storages holding water over the halves.
      {.name = "dynamic_glaciers_3_hourly_evaluated_after_warm_start",
       .edits = Joined(
           {DynamicGlaciers("4", "1"), {{"0.2\n0.0001\n0.0001\n0.0001\n", "0.2\n10\n20\n5\n"}}}),
       .step = 180,
       .window = kNewYear,
       .acts = "gmb1.stat"},
      // The window ends while the canopy holds the snow of the 22nd to 25th: its load is in the
      // load table alone, not in the leaves' storage table as well.
      {.name = "canopy_snow_held_at_the_end",
       .edits = CanopySnow(),
       .window = {{20, 1}, {25, 1}},
       .acts = "canopy_load.stat"},
      // The meadows of subbasin 4 take the water of the reservoir at its outlet, at the
      // reservoir's concentration (it starts free of the tracers).
      {.name = "irrigation_from_a_reservoir",
       .variant = "front-range-irrigation.ctl",
       .edits = {{"A=5.61)\n",
                  "A=5.61)\nSP 4 file = reservoir4.txt V0 = 50000 C0 = 0 0 0 0 0 0 0 0 0\n"},
                 {kSectionsEnd,
                  "[abstraction_rule_reservoir_4]\n2 1 365\n0 0 0\n100000 1 1\n\n" + kSectionsEnd}},
       .window = {{20, 7}, {31, 7}},
       .acts = "irr_sw.stat"},
      // The meadows dry out by the 26th; the first rain after the dry spell, on the 27th: the
      // river water the meadows took from the dry step's offer leaves the rivers in the rainy
      // step, at its concentration.
      {.name = "irrigation_from_rivers_first_rain",
       .variant = "front-range-irrigation.ctl",
       .window = {{1, 7}, {27, 7}},
       .acts = "irr_sw.stat"},
      // 40 mm a day for three days, far more than the rivers carry: they owe it, their offers
      // to the next days are lowered by their debts, and they pay them back; the halves split
      // after the first day, where they owe.
      {.name = "irrigation_beyond_the_rivers",
       .variant = "front-range-irrigation.ctl",
       .edits = {{"12 meadow 3 2 1 0.33", "12 meadow 1 2 1 0.33 3\n7 25 40\n7 26 40\n7 27 40"}},
       .window = {{23, 7}, {28, 7}},
       .acts = "irr_sw.stat"},
      // The aquifer feeds the lake through the soil below its cells.
      {.name = "routing_lake_with_groundwater",
       .variant = "front-range-groundwater.ctl",
       .edits = Joined({RoutingLake("[standard_grids]\n21\n", 21),
                        {{"0          # no ponding water on the start heads", "1 # ponding"}}}),
       .window = {{1, 7}, {6, 7}},
       .acts = "pond.stat"},
      // Sealing runoff in front of the soil zone carries the surface water's concentration.
      {.name = "silting_up_with_the_soil_zone",
       .edits = kSiltingUp,
       .window = {{3, 6}, {6, 6}},
       .acts = "qdsu.stat"},

      // The pumped water leaves the aquifer's layer 1 with the solute the cells receive.
      {.name = "irrigation_from_the_aquifer",
       .variant = "front-range-groundwater.ctl",
       .edits = Irrigation("[standard_grids]\n21\n", 21, 1),
       .window = {{20, 7}, {29, 7}},
       .acts = "irr_gw.stat"},
  };
  return rows;
}

// The fixed sample of draws (option_space.h): draws of the generator, named by their seed, and
// failures it found, shrunk and named after their mends.
const std::vector<Combination>& Sample() {
  static const std::vector<Combination> rows = {
      // Deposition under the leaves raises the water account's precipitation.
      {.name = "deposition_under_the_leaves", .draw = "interception=12 snow=7 start=20/1 days=3"},
      // Response units classed by the first of several vegetation layers on 2 and 3 processes.
      {.name = "response_units_with_leaf_layers",
       .draw = "spinup=units leaflayers=1 start=30/3 days=2"},
      // Surface routing needs the soil zone's direct runoff: refused without it.
      {.name = "surface_routing_without_the_soil_zone",
       .draw = "soil=0 surface=3 routing=0 start=5/3 days=2"},
      // Energy-balance snow warm-started before the first snow: the snow-free cells keep no
      // temperatures.
      {.name = "snow_energy_balance_before_the_snow", .draw = "snow=5 start=15/11 days=4"},
      // Layered snow needs the snow model, which feeds its layers: refused without it.
      {.name = "layered_snow_without_the_snow_model",
       .draw = "snow=0 heat=11 layered=1 start=10/3 days=2"},
      // The canopy's snow and a snow survey need the snow model: refused without it.
      {.name = "canopy_snow_without_the_snow_model",
       .draw = "interception=21 snow=0 start=23/1 days=2"},
      {.name = "snow_survey_without_the_snow_model",
       .draw = "snow=0 assimilation=split start=6/2 days=2"},
      {.name = "glaciers_without_the_snow_model", .draw = "snow=0 glacier=2 start=17/2 days=2"},
      // A grid rule on a stack (the soil's water contents) is refused: no grid rule finds one.
      {.name = "grid_rule_on_a_stack", .draw = "assimgrid=theta start=12/1 days=2"},
      // A lake level to assimilate without lake codes (ponding on) or outside the routing: each
      // refused with its own code and message.
      {.name = "lake_level_with_ponding_but_no_lake_codes",
       .draw = "ponding=1 assimilation=both start=12/1 days=2"},
      {.name = "lake_level_of_a_lake_outside_the_routing",
       .draw = "lake=soil1 assimilation=lake start=12/1 days=2"},
      // Draws of the generator.
      {.name = "draw_1001",
       .draw = "spinup=units et=2 snow=12 soil=0 rivers=1 reservoir=table tracers=er.vr.cr "
               "start=10/12 days=4"},
      {.name = "draw_1003",
       .draw = "snow=11 icefirn=1 ponding=1 clay=1 routing=0 abstraction=intern tracers=drsa.ersa "
               "start=1/11 days=3"},
      {.name = "draw_1006",
       .draw = "interception=1 heat=11 layered=1 evaluation=none drainage=1 clay=1 aquifer=2x1e-2 "
               "tracers=cr start=22/12 days=6"},
      {.name = "draw_1008",
       .draw = "leaflayers=1 interception=32 aquifer=2x1e-2 silting=1 tracers=dr.cr.vra.er "
               "start=22/1 days=10"},
      {.name = "draw_1012",
       .draw = "et=3 interception=22 snow=12 heat=11 groundwater=1 aquifer=1x1e-1 surface=5 "
               "tracers=ers.cr.vs.da start=6/12 days=10"},
      {.name = "draw_1013",
       .draw = "spinup=passes radiation=1 snow=8 glacier=1 evaluation=last aquifer=2x1e-2 "
               "routing=0 lake=soil1 abstraction=extern_rule tracers=ds.dsa.cr start=19/1 days=3"},
      {.name = "draw_1016",
       .draw = "step=180 threads=2 radiation=3 leaflayers=1 evaluation=middle drainage=1 clay=1 "
               "tracers=cr.dr.vrsa start=25/5 days=4"},
      {.name = "draw_1018",
       .draw = "interception=12 snow=11 evaluation=last abstraction=reservoir_rule "
               "assimilation=split tracers=vs.va.vrsa start=30/1 days=4"},
      {.name = "draw_1021",
       .draw = "threads=2 leaflayers=1 snow=6 drainage=1 groundwater=1 surface=4 routing=0 "
               "tracers=drs.cr.ea.dsa start=20/1 days=7"},
      {.name = "draw_1026",
       .draw = "threads=2 spinup=units snow=11 heat=11 reservoir=table tracers=dra.ds start=3/2 "
               "days=8"},
      {.name = "draw_1030",
       .draw = "step=180 threads=2 evaluation=last drainage=1 rivers=1 tracers=vra.cr.cr start=8/6 "
               "days=5"},
      {.name = "draw_1007",
       .draw = "step=180 heat=11 layered=1 evaluation=none surface=5 irrigation=4/1 tracers=0 "
               "start=7/7 days=6"},
      {.name = "draw_105",
       .draw = "threads=2 leaflayers=1 interception=11 soil=2 aquifer=2x1e-3 surface=4 routing=0 "
               "tracers=drs.ds.esa start=9/3 days=7"},
      {.name = "draw_107",
       .draw = "step=180 threads=2 leaflayers=1 heat=1 ponding=1 drainage=1 aquifer=1x1e-1 "
               "surface=1 reservoir=table tracers=vs.vs.cr.vs start=7/4 days=3"},
      {.name = "draw_116",
       .draw = "step=180 threads=2 radiation=0 leaflayers=1 snow=10 heat=11 layered=1 ponding=1 "
               "groundwater=2 aquifer=2x1e-3 abstraction=extern irrigation=4/2 tracers=ers.vr "
               "start=28/6 days=2"},
      {.name = "draw_120",
       .draw = "radiation=1 snow=12 soil=2 ponding=1 macropores=1 lake=soil1 reservoir=two "
               "tracers=cr.dr.cr start=17/3 days=6"},
      {.name = "draw_220",
       .draw = "substeps=2 leaflayers=1 layered=1 glacier=2 rivers=1 groundwater=2 silting=1 "
               "lake=soil1 tracers=dr.vs start=16/2 days=9"},
      // Roots that the thawed soil holds inside layer 1 see its water content, not 7 times it.
      {.name = "root_zone_water_of_roots_in_thawed_soil",
       .draw = "permafrost=1 irrigation=1/1 start=26/6 days=2"},
      // Response units switch groundwater, surface routing and lakes off: no soil zone needed.
      {.name = "response_units_switch_off_what_needs_the_soil_zone",
       .draw = "spinup=units soil=0 groundwater=2 surface=5 routing=0 lake=routing start=20/1 "
               "days=2"},
      // Surface routing takes the interflow of every soil sub-step, not their mean.
      {.name = "surface_routing_interflow_of_sub_steps",
       .draw = "substeps=2 surface=1 start=10/1 days=2"},
      // Response units book no solute for the snow a master's deposition added (it brings none).
      {.name = "response_units_with_deposited_snow",
       .draw = "spinup=units snow=7 start=22/1 days=2"},
      // Snow that the deposition index added brings no tracer: it dilutes an evaporating one
      // (the soil took 1110.52 of 1086.70 the second half started with and the rain brought).
      {.name = "evaporating_tracer_of_deposited_snow",
       .draw = "snow=9 tracers=va.era.esa start=16/1 days=2"},
      // The irrigation solute on its way at the split, all of it received or decayed in the
      // second half: five bookings of nine decimals differ from the rivers' 0 by 1e-9.
      {.name = "irrigation_solute_booked_to_nine_decimals",
       .draw = "step=720 spinup=units stations=2 precipitation=4 correction=0 irrigation=2/2 "
               "tracers=ds.cr.cr.dsa start=12/8 days=3"},
      // Without the leaves the silting-up model takes the snow cover's outflow as its water input
      // and leaves it less its runoff: a static glacier's part routed that instead of what the
      // pack gave (2.19 mm lost in subbasin 2 over eight days of ice melt).
      {.name = "static_glacier_under_silting_up",
       .draw = "interception=0 glacier=2 silting=3 start=18/6 days=8"},
      // The same with response units: the account took a master's glacier part to route the
      // outflow the silting-up model left, not the pack's (-0.16 mm in subbasin 1).
      {.name = "static_glacier_under_silting_up_with_response_units",
       .draw = "spinup=units interception=0 glacier=1 silting=3 start=18/6 days=2"},
      // Sweeps of a well-conducting aquifer that end at maxiter above the error allowed: the run
      // warns and the account books what they left unbalanced (0.0053 mm over two days).
      {.name = "groundwater_sweeps_ended_at_maxiter",
       .draw = "groundwater=1 aquifer=1x1e-1 start=6/1 days=2"},
      // A response unit's members take the sublimation its master's energy balance booked.
      {.name = "response_units_with_energy_balance_snow",
       .draw = "spinup=units snow=5 start=22/1 days=2"},
      // Every spin-up pass assimilates the snow survey, as a warm start of the last pass does.
      {.name = "assimilation_in_each_pass",
       .draw = "spinup=passes assimilation=split start=25/1 days=2"},
      // The on-glacier snow temperatures a warm start reads: 0 and nodata stay "none yet".
      {.name = "glacier_snow_temperatures_read",
       .draw = "snow=5 glacier=13 tracers=0 start=15/1 days=2"},
      // A warm start goes on with the glacier sizes of the evaluation before it (every digit).
      {.name = "glacier_sizes_after_an_evaluation",
       .draw = "spinup=passes interception=21 glacier=11 start=13/3 days=3"},
      // Snow that slides into a cell after its balance has no temperature, also when read.
      {.name = "slid_snow_without_temperature", .draw = "snow=7 start=10/11 days=4"},
      // Without the soil zone a warm start keeps the glacier storages and the land-use date.
      {.name = "glacier_storages_without_the_soil_zone_warm_start",
       .draw = "step=180 glacier=1 soil=0 routing=0 start=27/2 days=2"},
      // Without the soil zone a warm start continues dynamic phenology from the land-use section
      // of the run's own storage content files (it started the forcing sums anew: the potential
      // evapotranspiration of subbasin 1 on 16 May 2.59 mm where the straight run gave 2.79 mm).
      {.name = "dynamic_phenology_without_the_soil_zone_warm_start",
       .draw = "phenology=1 soil=0 routing=0 start=14/5 days=4"},
      // The soil temperatures of a pre-spin-up, then a warm start halfway.
      {.name = "pre_spin_up_warm_start", .draw = "spinup=pre heat=11 start=20/11 days=2"},
      // Within a day the root depth keeps the limit of the permafrost's thaw over a warm start.
      {.name = "permafrost_3_hourly_warm_start", .draw = "step=180 permafrost=1 start=20/1 days=2"},
      // Split at noon, the root depth keeps the shallowest thaw depth since the day's land-use
      // evaluation (it took the last step's, deeper: the suction rule's first irrigation asked
      // for 22 % more water than the straight run's).
      {.name = "permafrost_root_depth_over_a_noon_warm_start",
       .draw = "step=180 heat=10 permafrost=1 irrigation=3/1 coupling=step split=noon start=4/7 "
               "days=3"},
      // The aquifer under partly glacierized cells counts with their soil column's share.
      {.name = "dynamic_glaciers_over_an_aquifer",
       .draw = "glacier=11 groundwater=2 start=29/1 days=3"},
      // Winter irrigation builds packs that start glaciers where none was, some cells wholly
      // (masters of response units among them).
      {.name = "glaciers_starting_where_irrigated",
       .draw = "glacier=11 spinup=units irrigation=2/1 start=29/1 days=3"},
      // The glacier evaluation on the run's last step, after the step's storage tables.
      {.name = "glaciers_evaluated_on_the_last_day", .draw = "glacier=11 start=4/1 days=2"},
      // The same with spin-up passes: the last evaluation starts from the shares the others left.
      {.name = "glaciers_evaluated_on_the_last_day_of_passes",
       .draw = "spinup=passes glacier=12 start=6/2 days=2"},
      // A midsummer evaluation that shrinks the glaciers, passed twice: the second counts no cell
      // the first lost as lost again, and the cells it adds start without firn.
      {.name = "glaciers_shrunk_by_two_evaluations",
       .draw = "spinup=passes glacier=12 start=2/7 days=2"},
      // A cell whose glacier the second pass's evaluation took gives no glacier melt after it
      // (the melt of its last glacier step was given again in every later step).
      {.name = "glacier_taken_by_an_evaluation_melts_no_more",
       .draw = "spinup=passes glacier=13 start=12/9 days=2"},
      // A survey on the first day of a warm start: the snow it puts in empty layers takes the
      // step's air temperature (it took the step before's, which a warm start does not have).
      {.name = "snow_survey_on_empty_layers_after_a_warm_start",
       .draw = "heat=12 layered=1 assimilation=split start=31/1 days=2"},
      // Grid rules on the ponds and on the leaves with a tracer from the rain: the account books
      // what they set as "assimilation", and the solute stays where it was.
      {.name = "grid_rule_on_the_ponds",
       .draw = "ponding=1 assimgrid=ponding tracers=cr start=12/6 days=3"},
      {.name = "grid_rule_on_the_leaves", .draw = "assimgrid=leaves tracers=cr start=12/6 days=3"},
      // Silting-up's take of the water surface routing left, where the soil's input grid is the
      // snow model's outflow and a layered pack gives the soil its water: it was lost.
      {.name = "surface_return_under_layered_snow",
       .draw = "interception=0 heat=11 layered=1 silting=2 surface=3 start=10/1 days=2"},
      // Response units with irrigation that starts when the soil dries: the booking of the copies
      // took a member's irrigation for the master's, which the copy had given the member.
      {.name = "irrigation_of_response_unit_members",
       .draw = "spinup=units irrigation=3/2 start=20/6 days=8"},
      // An abstraction larger than the outlet's discharge in some routing sub-steps takes the
      // same share of each instead of turning them negative (the channels held solute below 0).
      {.name = "abstraction_beyond_a_sub_step_discharge",
       .draw = "step=180 glacier=1 rivers=1 groundwater=2 abstraction=intern tracers=va "
               "start=31/3 days=2"},
      // Surface routing without discharge routing: what it holds at the end is runoff already
      // counted at the outlets.
      {.name = "surface_routing_without_discharge_routing",
       .draw = "surface=1 routing=0 start=5/2 days=2"},
      // Spin-up passes over a window of one record read that record again for every pass (its
      // rain was corrected once more in each).
      {.name = "spin_up_passes_over_one_day", .draw = "spinup=passes start=20/7 days=1"},
      // Passes of a single step, every sub-model at twice the data's step: the data ended with
      // the first step of each pass, and no step had a step after it to be measured against, so
      // no sub-model's interval was named.
      {.name = "spin_up_passes_of_one_step_at_another_interval",
       .draw = "spinup=passes interval=all abstraction=file start=4/2 days=1"},
      // Every pass reads an abstraction's file from the start date, as the weather.
      {.name = "abstraction_file_over_spin_up_passes",
       .draw = "spinup=passes abstraction=file start=4/2 days=2"},
      // Re-infiltration from the channels beyond a sub-step's runoff: the river gives what the
      // step's runoff carries and owes the rest, which its state holds.
      {.name = "reinfiltration_beyond_a_sub_step_runoff",
       .draw = "rivers=2 abstraction=file irrigation=3/2 tracers=0 start=11/7 days=2"},
      // The river-link cells' row carries the layered pack's outflow as its other grids.
      {.name = "layered_snow_with_river_links",
       .draw = "heat=11 layered=1 rivers=2 tracers=0 start=17/3 days=2"},
      // The river-link cells' row carries silting-up's change of the input grid as well, where
      // that grid is the snow model's outflow and a layered pack gives the soil its water.
      {.name = "silting_up_under_layered_snow_with_river_links",
       .draw = "interception=22 heat=11 layered=1 rivers=2 silting=3 tracers=0 start=7/2 days=2"},
      // Net radiation given as an input stands for the canopy's shortwave, negative on a mild
      // dull day: the canopy snow must not melt backwards, taking water from the rain and the
      // snow below into its load (the layered pack's liquid water and the leaves' solute went
      // below 0 and the water account did not close).
      {.name = "canopy_snow_under_negative_net_radiation",
       .draw = "step=60 inputs=all interception=22 heat=11 layered=1 start=26/1 days=2"},
      // A start from a water table below the soil columns: the cells a glacier covers whole keep
      // it, and the warm start from the run's own state takes it from them.
      {.name = "table_below_the_columns_under_glaciers",
       .draw = "glacier=1 storage=2 start=19/3 days=2"},
      // The same under dynamic glaciers: the evaluation uncovers part of a cell covered whole,
      // whose column still holds the start's table below it when the state is written.
      {.name = "table_below_the_column_of_a_cell_an_evaluation_uncovers",
       .draw = "glacier=13 storage=2 start=9/2 days=3"},
      // An evaluation that uncovers a cell covered whole: its column, never computed, holds the
      // start's table below it in the state with no glacier share left.
      {.name = "table_below_the_column_of_a_cell_an_evaluation_uncovers_whole",
       .draw = "glacier=12 storage=2 start=25/6 days=3"},
      // Members of response units without a glacier whose master a static glacier covers whole
      // take the master's column and its start's table below it.
      {.name = "table_below_the_columns_of_members_of_a_glacier_master",
       .draw = "spinup=pre heat=11 glacier=1 storage=2 start=24/12 days=2"},
      // A cell that a surveyed pack turns into glacier keeps no root-zone water of its own.
      {.name = "root_zone_of_a_cell_a_glacier_covers",
       .draw = "glacier=13 assimilation=split start=4/1 days=3"},
      // Rain on snow in dry air refreezes at most the pack's liquid water, which stays >= 0.
      {.name = "rain_on_snow_refreezing_in_dry_air", .draw = "snow=4 start=18/3 days=2"},
      // The same on a glacier cell, whose pack the glacier's step melts.
      {.name = "rain_on_snow_refreezing_on_a_glacier",
       .draw = "glacier=13 snow=4 start=18/3 days=2"},
      // Sealing runoff under soil sub-steps: each sub-step offers its share of it, not all.
      {.name = "silting_up_with_soil_substeps", .draw = "substeps=2 silting=3 start=9/2 days=2"},
      // Silting-up finds surface routing: the water left on the surface infiltrates with its
      // solute (it was cleared every step) and the account books its return.
      {.name = "silting_up_under_surface_routing",
       .draw = "permafrost=1 silting=3 surface=5 start=14/3 days=2"},
      // The head iteration hands the water of frozen soil's direct runoff to the channels with
      // its solute (the channels received it without any).
      {.name = "head_iteration_direct_runoff_solute",
       .draw = "surface=6 permafrost=1 start=14/3 days=2"},
      // A warm start of the velocity searches of the explicit surface routing: each call starts
      // them afresh (the straight run started them from the velocities of the day before).
      {.name = "surface_velocity_search_warm_start",
       .draw = "surface=2 permafrost=1 start=14/3 days=2"},
      // Static glaciers' runoff never reached the channels past surface routing: refused.
      {.name = "surface_routing_with_static_glaciers",
       .draw = "glacier=1 surface=5 start=14/12 days=2"},
      // A table that rises over the drained layer between inner steps ends its tile drainage:
      // the interflow counted the drainage of the step before without taking it from the soil.
      {.name = "tile_drainage_under_a_rising_table",
       .draw = "snow=12 drainage=1 clay=1 macropores=1 assimilation=split start=9/1 days=8"},
      // A fast aquifer drains a column faster than it holds water: it owes the rest, none is made.
      {.name = "aquifer_release_a_column_owes",
       .draw = "groundwater=2 aquifer=1x1e-1 start=3/5 days=4"},
      // A fixed outflow from cells a coupled table holds at layer 1's bottom: the row-implicit
      // pass kept the drained cells at the bottom, giving none of it, while the account booked it
      // all (groundwater_iteration 0.0154 mm in subbasin 3 in a day, 0.003 allowed).
      {.name = "fixed_outflow_of_cells_drained_to_the_bottom",
       .draw = "groundwater=2 boundary=out coupling=save start=18/3 days=2"},
      // Over-relaxed sweeps leave each layer its own imbalance, which the account sums: 0.0042
      // mm in subbasin 1 over 24 steps, above what layer 1's storage alone leaves (0.0036).
      {.name = "over_relaxed_sweeps_of_both_layers",
       .draw = "step=120 heat=11 permafrost=1 baseflow=3 storage=2 groundwater=1 solver=1e-6/1.8 "
               "coupling=step ending=finish start=27/6 days=3"},
      // Solute in the aquifer under partly glacierized cells counts with the soil column's share.
      {.name = "solute_in_the_aquifer_under_glaciers",
       .draw = "glacier=13 groundwater=2 start=20/9 days=9"},
      // An evaluation that changes the glacier shares over aquifer solute books its change; a
      // warm start before it continues the aquifer's store, whose glacier-free share it books.
      {.name = "glaciers_evaluated_over_aquifer_solute",
       .draw = "glacier=13 groundwater=2 evaluation=last start=20/9 days=9"},
      // A snow model stepped hourly at an interval of two hours evaluated its glaciers on both
      // of the evaluation day's last steps: a year of firn in an hour, and the glacier storages
      // the account scaled from the shares before the first (0.174 of 282.393 missing).
      {.name = "glaciers_evaluated_once_at_a_longer_snow_interval",
       .draw = "step=60 interval=snow glacier=13 evaluation=last start=27/11 days=2"},
      // A cold start on the evaluation day, the snow model at twice the data's step, its halves
      // of one step each: its first step, with no step before it, took the snow interval for its
      // length, ended the day and evaluated the glaciers, which the day's last step did again;
      // the first half's manifest recorded the models' step of a day, and so the second's.
      {.name = "glaciers_evaluated_once_after_a_cold_start_on_the_evaluation_day",
       .draw = "step=720 interval=all glacier=12 evaluation=last split=noon start=3/1 days=1"},
      // A warm start at noon of the evaluation day, the snow model at twice the data's step:
      // its first step took the snow interval for its length, ended the day and evaluated the
      // glaciers, which the day's last step did again (firn of two years gone in six hours).
      {.name = "glaciers_evaluated_once_after_a_warm_start_at_noon",
       .draw = "step=360 interval=all glacier=12 split=noon start=3/1 days=3"},
      // A chain of warm starts in daily steps, every model at two days: a cold start of the day
      // before the evaluation day, the evaluation day alone, the day after it. The cold start's
      // manifest of one step recorded the models' two days, the evaluation day then took its
      // state for another date's and recorded the two days as well.
      {.name = "glaciers_evaluated_once_in_a_chain_of_warm_starts",
       .draw = "interval=all glacier=12 evaluation=middle split=step start=3/1 days=3"},
      // A cell a glacier covers (a master among them) keeps no thaw depth of its soil column.
      {.name = "thaw_depth_of_a_cell_a_glacier_covers",
       .draw = "step=180 spinup=pre interception=21 heat=1 glacier=11 assimilation=split "
               "start=26/3 days=3"},
      // Members of response units irrigated from rivers in other subbasins than their masters:
      // the copy's booking counts the solute each cell's irrigation brought, not rain's.
      {.name = "response_units_irrigated_from_rivers",
       .draw = "spinup=passes irrigation=1/2 start=19/7 days=2"},
      // Surface water the head iteration moves into another subbasin stays there with its solute
      // and is not also handed to the giving subbasin's channels.
      {.name = "head_iteration_across_subbasin_borders", .draw = "surface=6 start=10/3 days=2"},
      // Water on the channel cells of a subbasin whose channels have no inflow reaches them
      // (it vanished with its solute).
      {.name = "head_iteration_channels_without_inflow", .draw = "surface=6 start=7/3 days=8"},
      // Surface water the head iteration gained beyond what its subbasin lost, where no subbasin
      // lost any to give, shares the solute of what was lost (each gain took that water's
      // concentration: a warm start's second half made 0.00049 of a conservative tracer).
      {.name = "head_iteration_gaining_more_than_was_lost",
       .draw = "storage=2 groundwater=2 aquifer=2x1e-3 surface=6 tracers=cra.es.er start=20/6 "
               "days=7"},
      // Members of response units without the soil zone and the leaves start each step's real
      // evapotranspiration at 0 (it ran on as a sum of the snow evaporation).
      {.name = "response_unit_members_real_evapotranspiration",
       .draw = "spinup=units interception=0 soil=0 routing=0 start=25/1 days=3"},
      // Response units from a grid whose units span soils: a member reported its master's
      // profile water, not what its own soil holds at the master's water contents (a warm
      // start's second half: 17.18 mm in subbasin 3's table, 15.82 mm in the account).
      {.name = "response_units_over_other_soils",
       .draw = "spinup=passes hru=bands start=3/6 days=2"},
      // A member on a shallower soil than its master's carries the master's water table, below
      // its own column: the warm start refused the state its first half wrote (code 22, -0.9 m
      // at row 40, column 22).
      {.name = "response_unit_member_table_below_its_own_column",
       .draw = "spinup=units hru=bands start=28/7 days=2"},
      // A snow layer whose ice fills more than its pores, on a saturated soil layer: the content
      // limiter passed the snow layer's excess to the soil layer and back, and its last sweep
      // left the soil above saturation (which a warm start refuses) and the snow layer above a
      // content of 1 (cut off: water lost).
      {.name = "snow_layer_above_its_pores_on_saturated_soil",
       .draw = "step=180 heat=11 layered=1 groundwater=1 aquifer=1x1e-1 lake=soil2 "
               "assimilation=split start=8/2 days=3"},
      {.name = "surveyed_snow_layer_above_its_pores",
       .draw = "interception=1 snow=6 heat=12 layered=1 irrigation=2/2 assimilation=split "
               "start=9/8 days=7"},
      {.name = "snow_layer_above_its_pores_over_winter",
       .draw = "snow=11 heat=11 layered=1 groundwater=2 start=13/1 days=26"},
      // Losing streams without the soil zone exchange nothing: tracers run with them.
      {.name = "losing_streams_without_the_soil_zone",
       .draw = "soil=0 rivers=2 routing=0 start=2/11 days=2"},
      // A cell that deposited snow and then turned into a glacier cell deposits none: its last
      // deposition stayed, and the units' solute booked it as a negative input in the next
      // spin-up pass (-20.7 against the halves' -0.25).
      {.name = "deposition_of_a_former_master",
       .draw = "spinup=passes precipitation=9 snow=10 glacier=12 start=21/1 days=2"},
      // Twelve-hour steps reported daily, several threads on one process, two rain gauges, the
      // single-point files of a control point, nine tracers of every kind and source.
      {.name = "twelve_hour_steps_with_nine_tracers",
       .draw = "step=720 report=day threads=2 stations=2 point=1 "
               "tracers=cr.dr.er.vr.dsa.esa.cr.ds.ea start=20/1 days=3"},
      // Runoff storages that hold water over the steps and the halves, storage mode 2 (a start
      // from a table depth and ponds).
      {.name = "held_runoff_from_a_table_depth",
       .draw = "step=360 runoff=held storage=2 ponding=1 tracers=cr start=10/3 days=3"},
      // Hourly steps without a model that keeps state (the response units give the warm start
      // grids to compare): a start within the land-use parameters' day has the day before's, as
      // the straight run has them.
      {.name = "hourly_warm_start_without_state",
       .draw = "step=60 spinup=units interception=0 snow=0 soil=0 routing=0 start=22/1 days=2"},
      // Lake cells of method 2 after a start from a table depth: a warm start flattens the cells
      // that start flattened (every lake cell, also the unponded ones).
      {.name = "lake_cells_flattened_after_a_table_depth",
       .draw = "storage=2 lake=soil2 start=12/4 days=2"},
      // Lake cells of method 2 lower the DEM: a neighbour on another process took the old
      // ground, so surface routing beside a lake cell of a split row differed on 3 processes.
      {.name = "lowered_lake_cells_beside_another_process",
       .draw =
           "soil=2 groundwater=1 aquifer=2x1e-2 surface=5 lake=soil2 tracers=0 start=2/3 days=4"},
      // A glacier grown over fixed heads by the evaluation of the last day: what left through
      // them before it counts at the glacier shares it left at.
      {.name = "glacier_grown_over_fixed_heads",
       .draw = "glacier=11 groundwater=1 assimilation=split tracers=ca start=22/2 days=2"},
      // The same by an evaluation before the last day, in a second half that started at noon:
      // the evaluation's booking takes what the fixed heads passed before it at the shares the
      // end weighs it by (0.41 of 1633.9 missing; 11.18 of 10,447 over 380 days of rain).
      {.name = "glacier_grown_over_fixed_heads_before_the_last_day",
       .draw = "step=360 glacier=11 evaluation=middle groundwater=2 assimilation=split "
               "tracers=ca split=noon start=18/1/2020 days=3"},
      // A pond whose water a layered pack takes: an evaporating tracer's share goes with it
      // (the last 0.04 mm of the pond held it at 84 against a source of 6).
      {.name = "pond_water_into_a_layered_pack",
       .draw = "heat=11 layered=1 ponding=1 groundwater=2 aquifer=1x1e-1 start=20/1 days=3"},
      // Surveyed packs that keep the snow's outflow: an evaporating tracer's share of what a
      // pack kept went into the top soil layer without its water (10.066 against a source of 10).
      {.name = "snow_outflow_kept_by_a_surveyed_pack",
       .draw = "interception=0 heat=11 layered=1 assimilation=split tracers=er start=12/12 days=2"},
      // A survey of the solid snow alone (no split) under layered snow: the layers never took it,
      // and the snow model's pack evaporated it from layers that did not hold it (-8.56 mm over
      // every subbasin in 2 days; on other dates the end of the step aligned the layers to it).
      {.name = "survey_of_the_solid_snow_alone_under_layered_snow",
       .draw = "heat=11 layered=1 assimilation=snow survey=solid start=25/7 days=2"},
      // A lake cell's pond taken into a pack: the share of an evaporating tracer from the aquifer
      // went into the saturated column without its water (3.018 against a source of 3; over five
      // days on into the aquifer, 3.002).
      {.name = "lake_pond_into_a_layered_pack",
       .draw = "heat=11 layered=1 groundwater=1 lake=soil2 tracers=ea start=21/1 days=3"},
      // A lake cell the routing lake's level left dry, with layered snow: the solute of the snow
      // model's outflow reached its surface, the water the pack (3.76 mm x concentration on the
      // cell at the end), and the lake's step leaves a dry cell's surface to it. Taken off as
      // the lake's, it left the tracer account 0.0027 of 30.624 short.
      {.name = "surface_solute_of_a_dry_lake_cell_under_a_layered_pack",
       .draw = "snow=11 heat=11 layered=1 lake=routing start=2/2 days=2"},
      // Response units (the spin-up's) switch the lakes off, and the routing still writes the
      // lake's balance file as its reservoir's: the lake cells still ponded at the end of the
      // first pass (with permafrost) keep their surface solute, which no lake step takes. Taken
      // off as the lake's, it left the second half's tracer account 0.149 of 159.17 over.
      {.name = "ponded_lake_cells_at_a_pass_end_under_response_units",
       .draw = "spinup=passes permafrost=1 lake=routing tracers=cr start=9/8 days=2"},
      // Precipitation read as grids, observed discharges in the place of simulated ones, an
      // inflow from outside with solute, a summed tributary and two abstractions: the tracer and
      // the river accounts take what the routing's bookings say they brought and took.
      {.name = "precipitation_grids_observed_inflow_and_two_abstractions",
       .draw = "precipitation=9 correction=0 abstraction=two observed=1 inflow=extern sumtrib=1 "
               "tracers=cr.er.ds start=10/3 days=4"},
      // Two abstractions, the second from a routing lake: it took the lake's water at the
      // concentration of the ponding the lake had just taken in (0.0144), not at the lake's
      // before the step (0), and the solute it took must be booked (8.8311 of 8.832 found).
      // Irrigation served from a routing lake's offer, which its cells' infiltration had emptied
      // by the lake's step: the lake gave nothing of the 272.7 m3 subbasin 5 received, and no
      // one owed it (the rivers' account short by 0.0194 mm).
      {.name = "irrigation_from_a_lake_its_cells_emptied",
       .draw = "storage=2 lake=routing irrigation=3/2 start=5/1 days=2"},
      {.name = "abstraction_from_a_routing_lake",
       .draw = "lake=routing abstraction=two start=24/3 days=2"},
      // An abstraction from a routing lake beyond what the lake holds: its amount was capped by
      // the lake's volume before the lake took in its cells' ponding, which had lost 124 m3 to
      // the soil below and 20 m3 to evaporation: the lake gave the 4,943 m3 it held, the
      // abstraction booked its cap of 5,079 m3 (the rivers' account 0.0097 mm out, the tracer
      // account 0.00014 of 8.832).
      {.name = "abstraction_beyond_what_a_routing_lake_holds",
       .edits = {{"AL 2 = from_file input_file = abstraction.txt column = 0 output = abs2.txt",
                  "AL 2 = extern abs2.txt 0 1 5 m3/s"}},
       .draw = "lake=routing abstraction=two start=24/3 days=2"},
      // The nearest of two gauges, explicit heat transfer, a constant inflow.
      {.name = "nearest_gauge_explicit_heat_constant_inflow",
       .draw = "stations=2 precipitation=4 heat=5 inflow=constant tracers=cr.er start=16/1 days=4"},
      // Observed discharges drawn with the routing off leave it off (flow control 2 is a way of
      // routing, not a switch).
      {.name = "observed_discharges_with_the_routing_off",
       .draw = "soil=0 routing=0 observed=1 start=13/11 days=2"},
      // Layered snow without heat transfer is refused by the soil zone's set-up alone.
      {.name = "layered_snow_without_heat_or_soil_zone",
       .draw = "snow=6 layered=1 soil=0 routing=0 tracers=0 start=1/2 days=2"},
      // Irrigation by the ratio of real to potential transpiration from the rivers: a warm start
      // reads the ratio the step before left (it started at 1 and irrigated nothing on its day).
      {.name = "irrigation_by_transpiration_ratio_warm_start",
       .draw = "permafrost=1 abstraction=extern irrigation=4/2 start=28/6 days=3"},
      // Every spin-up pass puts the observations of its own dates in the place of the simulated
      // discharge (the second pass took those after the window's end), as a warm start does.
      {.name = "observed_discharges_over_spin_up_passes",
       .draw = "spinup=passes observed=1 start=14/1 days=2"},
      // A coupled program's water table at a run's opening exchange (here the second half's) is
      // booked as the external table's water (it was taken for part of the starting store).
      // A response unit's member holds its master's column: its own table 1 m below its own
      // surface is not above the master's (385 cells were reported, by up to 96.4 m).
      {.name = "external_table_over_response_units",
       .draw = "spinup=units coupling=step tracers=0 start=18/3 days=2"},
      {.name = "external_table_of_the_opening_exchange",
       .draw = "coupling=day tracers=0 start=20/1 days=2"},
      // A coupled table met columns whose start from the groundwater distance found no saturated
      // layer (glacier cells among them): it filled the top layer, and a table below the column
      // was stored there with layer 1, which a warm start refused (code 22, 282 cells at -1 m).
      {.name = "external_table_over_columns_without_a_saturated_layer",
       .draw = "glacier=2 storage=2 coupling=step start=21/2 days=2"},
      // A rising coupled table kept an evaporating tracer's concentration in the water it brought:
      // the second half's soil held 1118.0 of the 1061.7 it started with.
      {.name = "evaporating_tracer_under_a_rising_coupled_table",
       .draw = "coupling=step start=29/12 days=2"},
      // Irrigation pumped from the groundwater under a coupled table: the account booked it as
      // taken from the columns, which gave none of it (the table holds them), a residual of
      // -0.047 mm in subbasin 1 (-0.5 in subbasin 4). The coupled program's water gives it.
      {.name = "groundwater_irrigation_under_a_coupled_table",
       .draw = "irrigation=2/1 coupling=step tracers=0 start=29/6 days=3"},
      // The groundwater model beside a coupled program's table: the column dropped layer 1's
      // release in every sub-step, and the exchange cancelled the last one unbooked (subbasin 1
      // missed 8.42 mm of its account in two days of three sub-steps, 0.034 mm with one).
      {.name = "groundwater_release_under_an_external_table",
       .draw = "groundwater=1 coupling=day substeps=3 start=30/7 days=2"},
      // New Year's Eve in the window (two yearly rows), the grids written as ASCII, then as
      // netCDF with layered snow.
      {.name = "ascii_grids_across_new_year",
       .draw = "grids=ascii snow=5 tracers=cr.er start=30/12 days=4"},
      // Spin-up passes with netCDF grids: the end stacks and grids of every pass were added to
      // the files of the pass before (18 slices of a stack of 9 levels, 1.5 times the tracer).
      {.name = "netcdf_grids_over_spin_up_passes",
       .draw = "spinup=passes grids=netcdf start=20/12 days=2"},
      {.name = "netcdf_grids_across_new_year",
       .draw = "grids=netcdf heat=11 layered=1 tracers=cr.er start=31/12 days=3"},
      // Two control files in one invocation, single-precision grids and a program coupled at
      // every step.
      {.name = "two_control_files_coupled_every_step",
       .draw = "step=180 grids=float coupling=step controls=2 tracers=cr.er start=30/12 days=3"},
      // A program that says "SaveAndContinue" at every exchange, over sub-daily steps and spin-up
      // passes: every buffer written out at each step changes no output.
      {.name = "save_and_continue_at_every_exchange",
       .draw = "step=180 spinup=passes coupling=save tracers=cr.er start=20/1 days=2"},
      // The coupled program ends the run: "Finish" at the last step of the next-to-last day (the
      // run ends as one whose window ends there, code 99; the halves split that window at noon),
      // "StopWithoutSaving" at the start of the last day (the rows of January kept, no state).
      {.name = "coupled_program_finishes_the_run",
       .draw = "step=180 coupling=step ending=finish split=noon tracers=cr.er start=20/1 days=3"},
      {.name = "coupled_program_stops_without_saving",
       .draw = "coupling=step ending=stop start=30/1 days=4"},
      // Dynamic glaciers evaluated on the last day: the run whose program says "Continue"
      // evaluates them at that day's step, the run stopped at its start does not (the check took
      // the first for the stopped one and expected no evaluation of it).
      {.name = "glaciers_evaluated_on_the_last_day_the_coupled_program_stops",
       .draw = "glacier=11 coupling=step ending=stop start=20/1 days=2"},
      // A year and some days: dynamic glaciers evaluated on 21 December of 2019 and of 2020.
      // Spin-up passes across New Year: each pass opens the periods of both years again.
      {.name = "spin_up_passes_across_new_year",
       .draw = "spinup=passes tracers=0 start=30/12 days=3"},
      {.name = "glaciers_evaluated_in_two_years",
       .draw = "glacier=11 tracers=cr start=20/12 days=368"},
      // Snow deposition of 0.0015 mm over three days (snow method 14) beside the snow table: the
      // water-balance script took it for the table's own, with 1e-5 mm more slack than the
      // tables' rounding.
      {.name = "snow_deposition_within_the_tables_rounding",
       .draw = "interception=21 snow=14 glacier=12 drainage=deep clay=deep macropores=wide "
               "runoff=held groundwater=1 abstraction=intern_rule tracers=vs.cr.esa.vr.cr.dsa "
               "start=11/3 days=3"},
      // Tables under the user's names: the regional superposition's precipitation table, which
      // its entity names as "outputtable = precipitation.stat;", kept the example's name in the
      // control file while the run's file took the user's; and the irrigation from the rivers
      // (0.2268 mm in rows of four decimals, 0.227111 booked) was held to the rounding of a table
      // of the example's name, which such a run does not write.
      {.name = "superposed_precipitation_table_under_its_own_name",
       .draw = "step=720 threads=3 superposition=precipitation correction=0 leaflayers=1 "
               "glacier=1 clay=1 baseflow=0.2 assimilation=split tracers=cr.er.er locale=comma "
               "names=own start=13/2 days=8"},
      {.name = "irrigation_from_the_rivers_under_its_own_name",
       .draw = "step=120 spinup=units hru=grid correction=0 et=3 interception=12 snow=5 "
               "irrigation=1/2 tracers=0 names=own start=22/6 days=3"},
      // Cells that the glacier evaluation of 17/1 made glacier cells kept the energy balance of
      // their last step without glacier, which the layered pack's heat took on each later step
      // and no state kept: the second half's snow storage of subbasin 1 on 18/1 was 0.822 mm
      // against the straight run's 0.653.
      {.name = "energy_balance_of_cells_that_became_glacier",
       .draw = "snow=6 heat=11 layered=1 glacier=12 start=16/1 days=3"},
      // A routing lake's decaying solute decayed twice a step: as the ponding of its cells in the
      // soil zone and again in the lake step that takes it from them.
      // A melting pack's decaying solute decayed in the pack and again in the soil that took it
      // in the same step: the second half kept 28.72 where its half-time leaves at least 29.28.
      {.name = "decaying_solute_of_a_melting_pack", .draw = "tracers=dr start=4/2 days=2"},
      // Snow of an energy balance that condensed water out of the air kept an evaporating
      // tracer's concentration: cell 170 held 35.146 of the 35.024 the rain brought it.
      {.name = "evaporating_tracer_of_a_pack_that_condenses",
       .draw = "snow=6 tracers=er start=21/1 days=2"},
      // The same on dynamic glaciers that melt by the snow model's own method: each part's
      // condensed water and deposited snow kept the concentration (41.73 of an evaporating
      // tracer held of the 41.07 the rain brought).
      {.name = "evaporating_tracer_of_glacier_parts_that_condense",
       .draw = "snow=11 glacier=13 tracers=er start=30/1 days=2"},
      {.name = "lake_solute_decays_once_a_step",
       .draw = "lake=routing tracers=ds start=13/2 days=2"},
      // Irrigation served river water at the offer's concentration, then the routing gave that
      // water at the concentration of its own step: in the second half the cells received 0.893
      // of a decaying tracer, the rivers gave 0.686, and -0.207 (-2.119 in subbasin 4) stood
      // on its way, not decaying. The cells now receive what the rivers gave, a step later.
      {.name = "irrigation_solute_given_before_it_is_received",
       .draw = "spinup=passes irrigation=3/2 tracers=ds start=28/6 days=4"},
      // A response unit's copy gives its other cells the decaying solute its master received
      // beyond theirs, which decays from then on: the booking of it counts whole, so the bound of
      // what decay leaves takes it as brought (the second half found 16.4078 against 16.4171).
      {.name = "decaying_solute_a_response_unit_gave",
       .draw = "spinup=passes leaflayers=1 irrigation=3/2 tracers=ds start=23/6 days=13"},
      // The leaves' decaying solute decayed on the leaves and again in the soil that the
      // irrigation water washed it into in the same step: the second half kept 0.5738 of its
      // mass where its half-time leaves at least 0.5743.
      {.name = "decaying_solute_washed_off_the_leaves",
       .draw = "irrigation=3/1 tracers=dr start=20/6 days=8"},
      // What left through the fixed heads of an aquifer of 0.1 m/s is far below -9999 mm x
      // concentration where a boundary fed it (down to -87749): read as nodata, the second
      // half's account found 1847.36 of the 1559.49 it held (with it, both 1243.57).
      {.name = "fixed_heads_that_fed_a_well_conducting_aquifer",
       .draw = "groundwater=1 aquifer=1x1e-1 tracers=ca start=19/2 days=2"},
      // A decaying tracer's solute that the soil column handed the aquifer decayed in the column
      // over the inner steps before it left and again over the whole sub-step in the aquifer:
      // one day of an aquifer of 0.1 m/s took 171.57 of the 1225.41 the stores held, where a
      // half-time of 5 days takes at most 161.6 with what the fixed heads brought.
      {.name = "decaying_solute_the_soil_hands_the_aquifer",
       .draw = "groundwater=1 aquifer=1x1e-1 tracers=da start=19/2 days=2"},
      // A fixed outflow from every cell of the aquifer's first layer, which runs dry where the
      // soil starts from a table 2 m deep: a cell that gave all its water kept only what flowed
      // in, so the outflow's share of the cell's own solute went nowhere (the outflow booked its
      // solute from the inflow instead) and the second half lost 0.0128 of 1219.64.
      {.name = "fixed_outflow_from_a_layer_that_runs_dry",
       .draw = "storage=2 groundwater=2 boundary=out tracers=ca start=29/11 days=2"},
      // The runoff storages that hold their water held 0.53 of a fast-decaying tracer at the
      // split: the check took it off what the second half found, not among what it held at its
      // start, and the bound of what decay leaves found -0.27.
      {.name = "decaying_solute_the_runoff_storages_held_at_the_split",
       .draw = "runoff=held lake=routing halftime=0.25 tracers=ds start=30/3 days=4"},
      // Without discharge routing the outlets took the soil zone's runoff, of which surface
      // routing kept 6.8 mm on the cells of subbasin 1 on 25/3 (its head rose out of an aquifer of
      // 0.1 m/s) and silting-up handed it back to the soil: its solute was found twice (8.83837
      // of the 8.832 the rain brought). Surface routing's runoff leaves, its store holds the rest.
      {.name = "surface_store_handed_back_without_discharge_routing",
       .draw = "groundwater=1 aquifer=1x1e-1 silting=3 surface=5 routing=0 start=24/3 days=3"},
      // Response units with irrigation from the rivers: the members take their masters' running
      // amounts in the soil step, after the irrigation model wrote the amounts, so the state held
      // the members' own amounts (and a warm start set up their own thresholds): the second
      // half's first day served 0.0408 mm in subbasin 1 against the straight run's 0.0647.
      {.name = "response_unit_irrigation_warm_start",
       .draw =
           "substeps=2 spinup=pre heat=11 storage=2 irrigation=3/2 tracers=0 start=26/6 days=3"},
      // Sliding snow left its solute behind in the cell it slid from: an evaporating tracer's
      // concentration stayed over the more snow a cell received, and the account found 30.3642286
      // of the 30.363 the rain brought.
      {.name = "solute_of_sliding_snow",
       .draw = "interception=22 snow=12 soil=2 tracers=er start=1/12 days=2"},
      // On the day a dynamic glacier was evaluated, etr.stat weighed the day's last step with the
      // new glacier shares, the water having evaporated under the old ones: 9.951890 mm against
      // the account's 9.898860 (subbasin 2 +2.5 % that day), with response units +7.9 to +10 %.
      {.name = "evapotranspiration_table_on_the_evaluation_day",
       .draw = "glacier=12 evaluation=last start=1/7 days=4"},
      {.name = "evapotranspiration_table_of_response_units_on_the_evaluation_day",
       .draw = "spinup=units glacier=13 evaluation=last start=2/7 days=3"},
      // The leaves' table of the run's last step, which evaluated the glaciers, weighed the water
      // they held at its end with the shares before the evaluation, the account with those after:
      // interception_storage.stat 0.6236 mm in subbasin 3 against the account's 0.623711.
      {.name = "leaves_table_of_a_last_step_that_evaluates",
       .draw = "step=120 correction=0 glacier=11 start=13/1 days=2"},
      // The soil zone stepping at 6 hours in 3-hour steps: its tracers decay by a 6-hour share
      // each step, twice what the half-time gives (the model names the interval in a WARNING):
      // the second half kept 0.58 of its soil tracer where 5 days' half-time leaves 0.76.
      {.name = "soil_zone_at_twice_the_step_decays_its_tracers_at_its_own_pace",
       .draw = "step=180 interval=soil tracers=ds.dr start=20/1 days=4"},
      // A warm start split at noon: the second half's rain is the station's from noon on (the
      // account counted the whole middle day's).
      {.name = "warm_start_split_at_noon", .draw = "step=60 split=noon start=8/8 days=2"},
      // An hourly window of one day split after its day: the second half, left no step, is
      // refused naming its end before its start (the draw failed as if the model were at fault).
      {.name = "warm_start_after_the_one_day_of_its_window", .draw = "step=60 start=1/3 days=1"},
      // A warm start from ASCII grids: the state's heads in metres above sea level at six digits
      // (to the centimetre) gave the recharge of the day after the split 16 % more than the
      // straight run's (gwn.stat, subbasin 1: 0.18348 mm against 0.15749).
      {.name = "ascii_state_warm_start", .draw = "grids=ascii start=20/1 days=4"},
      // The same from an aquifer with fixed heads: the second half's tracer account looked for
      // the first half's solute that left through them under the name of a grid of doubles.
      {.name = "ascii_state_warm_start_with_fixed_heads",
       .draw = "groundwater=2 grids=ascii tracers=crsa start=14/8 days=2"},
      // A yearly evaluation whose deep packs started a glacier (0.3) on the three cells of
      // subbasin 5's lake: the lake moved their ponding over the whole cell, the account held it
      // over the glacier-free part (11.10 mm residual in subbasin 5 in two days).
      {.name = "no_glacier_starts_on_a_lake",
       .draw = "meteo=7 glacier=12 lake=routing start=17/1 days=2"},
      // Dynamic phenology without the evapotranspiration model in 6-hour steps: every step
      // counted a day into the day's mean, and the warm start refused the stored 2880 minutes.
      {.name = "phenology_without_evapotranspiration_split_at_noon",
       .draw = "step=360 et=0 phenology=2 split=noon start=4/2 days=2"},
      // A grid rule on the water table, then a coupled table every step, on cells wholly under a
      // dynamic glacier: the given table fell through layers that held none of the water it
      // drained, their contents went to -0.531, and the warm start refused the state.
      {.name = "coupled_table_falling_below_a_ruled_table",
       .draw = "glacier=12 assimgrid=table coupling=step start=4/1 days=5"},
      // Three spin-up passes evaluating the glaciers on their last day: the last pass's tracer
      // account scaled the glacier storages the passes before it left by the shares of the run's
      // start, not those of the evaluation that ended them (0.0245 of 238.02 found too much).
      {.name = "last_pass_after_two_evaluations",
       .draw = "spinup=passes passes=3 glacier=11 evaluation=last start=3/3 days=2"},
      // Losing streams along subbasins 1 and 2 routed as one channel: each offered its runoff
      // over the channel's whole area and lost its take weighed by its share of the list, so
      // the soil took 0.0056 mm of the basin more than the rivers gave.
      {.name = "losing_streams_along_a_list_channel",
       .draw = "rivers=2 groundwater=2 inflow=extern sumtrib=1 tracers=0 start=14/2 days=2"},
      // A warm start from single-precision state: the firn stack's total read back differed
      // from the sum of its levels, which the first firn melt made it, by 1.5e-6 mm of a
      // subbasin's account.
      {.name = "firn_total_of_a_single_precision_state",
       .draw = "spinup=passes glacier=11 grids=float start=7/2 days=3"},
      // The soil profile's table on the day of a glacier evaluation weighed the cells with the
      // shares before it, the account with those after it: the table missed the 50 mm that the
      // uncovered soil added to the subbasin on the last day.
      {.name = "soil_table_on_the_evaluation_day",
       .draw = "glacier=12 evaluation=last start=1/7 days=4"},
      // A grid rule set the water table to 0.5 m in the cells a glacier covered whole, within
      // a float's rounding of a layer boundary 0.5000000000000001 m deep: the warm start from
      // doubles moved it onto the boundary as it would a table stored in single precision, and
      // left the straight run once the evaluation at the split uncovered the cells.
      {.name = "ruled_table_near_a_boundary_warm_start",
       .draw = "glacier=12 evaluation=middle assimgrid=table tracers=0 start=11/7 days=5"},
      // A grid rule set the water table 1.5 m deep in a column wholly under a dynamic glacier,
      // below its 1.3 m of soil, on the day the yearly evaluation uncovered the column at the
      // step's end; the last spin-up pass started from that state, whose check refused the table
      // (code 22) although no step had computed the column since.
      {.name = "ruled_table_below_a_column_the_evaluation_uncovered_warm_start",
       .draw = "spinup=passes superposition=precipitation glacier=13 evaluation=last "
               "assimgrid=table start=17/12 days=3"},
      // Abstractions of up to 5 m3/s that write their water to a file in six significant digits:
      // the script's water abstracted summed those rows 2.9e-5 mm off the routing's booking, more
      // than the millionth a step the check allowed for the file's digits.
      {.name = "abstracted_water_from_six_digits_of_its_file",
       .draw = "step=360 substeps=3 threads=3 interval=snow spinup=pre hru=bands stations=2 "
               "meteo=5 interception=31 snow=5 heat=3 glacier=2 abstraction=extern abstake=0/1/5 "
               "halftime=0.25 tracers=er.er.ds start=27/11 days=6"},
      // Snow at a 2-day interval in daily steps wrote 2 days of snow cover in a step, which its
      // warm start refused as more than a day (code 22).
      {.name = "snow_cover_days_of_a_two_day_snow_step_warm_start",
       .draw = "interval=snow snow=11 start=30/1 days=4"},
      // Snow at a day in 12-hour steps looked for a night temperature grid, which the radiation
      // correction keeps only at steps above 12 hours: the run ended with code 33.
      {.name = "night_temperature_of_a_daily_snow_step_in_half_days",
       .draw = "step=720 interval=snow start=4/3 days=2"},
      // The same for Penman-Monteith at a day in 12-hour steps, with the corrected temperature
      // of the radiation correction's method 2 by day (the night's is the temperature grid).
      {.name = "night_temperature_of_a_daily_evapotranspiration_step_in_half_days",
       .draw = "step=720 interval=et start=4/3 days=2"},
      // Precipitation made by the regional superposition and corrected on the grid: the correction
      // took the grid for one read from a file, corrected the first step's values again in every
      // later step, and the basin lost its rain (22 January: 0 mm in the straight run, 4.20 mm
      // in the second half of its warm start).
      {.name = "corrected_precipitation_of_the_superposition",
       .draw = "superposition=precipitation start=20/1 days=3"},
      // A max_conc (4) below the rain's concentration (10): rain through a cell without snow kept
      // what the cap held back in a pack of no water, never to leave (1.92 after two days, 690
      // after twenty).
      {.name = "solute_above_max_conc_in_a_pack_without_water",
       .draw = "conc=capped tracers=cr start=1/3 days=2"},
      // An abstraction that takes all of an observed discharge (0.25 m3/s) at subbasin 4, whose
      // simulation carried 0.079 m3/s: the discharge table showed -0.17058 m3/s there.
      {.name = "abstraction_of_an_observed_discharge_beyond_the_simulation",
       .draw = "observed=1 abstraction=extern abstake=0/1/5 start=10/5 days=2"},
      // Evapotranspiration off: what the interception model, the soil zone and the snow's energy
      // balance evaporated was booked nowhere (3.2133 mm left over the basin in 2 days); the soil
      // zone's real evaporation and transpiration grids summed over the run (-1.4418 mm); the
      // snow's kept its last sublimation where the pack was gone (-0.00057 mm, and the warm
      // start's halves differed).
      {.name = "evaporation_without_the_evapotranspiration_model",
       .draw = "et=0 snow=5 start=6/5 days=2"},
      // Dynamic phenology over a warm start: the second half began its sums, start days, seven-day
      // history and cold days anew (the leaves fell on other days, 13 September's tables
      // differed); the state now goes with the land-use date in the storage content files.
      {.name = "dynamic_phenology_leaf_fall_warm_start", .draw = "phenology=4 start=3/9 days=12"},
      // Fixpoints reached by forcing sums: the stacks of the cells' fixpoint days, registered
      // before the sub-models' grids, ended the evapotranspiration's search for the radiation
      // (code 46, "requires at least one of the following entities").
      {.name = "dynamic_phenology_fixpoints_by_forcing_sums",
       .draw = "phenology=3 start=1/2 days=4"},
      // The yearly evaluation left cells at a glacier share of 0.99999 to 1, which the leaves
      // take as wholly glacierized: their canopy still took and unloaded snow while the whole
      // input went on as throughfall, and the leaves' water vanished (-1.2e-6 mm of subbasin 3
      // in 13 days).
      {.name = "canopy_snow_on_a_nearly_whole_glacier",
       .draw = "interception=21 glacier=11 start=2/1 days=13"},
      // Irrigation pumped at fixed heads: the boundary gave the cells 0.593 of a decaying tracer,
      // which decayed there, inside a net of fixed heads that let more leave than come in; the
      // second half's account let none of it decay and found 0.03 too little.
      {.name = "decaying_solute_irrigated_from_fixed_heads",
       .draw = "groundwater=2 irrigation=1/1 tracers=da start=2/7 days=2"},
      // A warm start from single precision read the saturated layers' 0.39 as 0.38999998: the
      // aquifer's table fell through the frozen layers below a thawed one where the straight
      // run raised it, and the day's capillary rise was 60 % below the straight run's.
      {.name = "saturated_layers_of_a_single_precision_state",
       .draw = "heat=11 groundwater=2 assimgrid=leaves grids=float start=29/3 days=2",
       .near_straight_run = true},
      // A warm start from single precision where the day's count of heat steps follows a snow
      // layer's last digit (two layers on one temperature took 89 steps, one a digit warmer 48):
      // 1.5 mm of the pack ended in the soil, of 48 mm passing, against the straight run. Its
      // state is the doubles' rounded and read as written, which its twin in doubles shows.
      {.name = "heat_steps_on_a_snow_layers_last_digit_of_a_single_precision_state",
       .draw = "spinup=units stations=2 phenology=4 snow=13 heat=11 layered=1 grids=float "
               "start=10/1 days=9"},
      // The soil profile's table took each cell's water to 1e-8 m above the column's bottom
      // (3.9e-6 mm less than the account's): unseen in its changes until a glacier evaluation
      // moved cells between the glacier and the soil, where it missed 1.2e-6 mm of subbasin 1.
      {.name = "soil_table_to_the_bottom_of_the_profile",
       .draw = "step=360 snow=11 glacier=13 ponding=50 assimilation=split split=noon start=19/2 "
               "days=2"},
      // A grid rule set the water table 1.5 m deep in a static glacier's cell of a 1.3 m column,
      // which no step computes: the last pass's warm start refused the state (code 22), checked
      // with "GlacierizedCells" (0 there) before the glacier model's "ice_firn" was linked.
      {.name = "ruled_table_below_a_static_glacier_column",
       .draw = "spinup=passes glacier=2 assimgrid=table tracers=0 start=17/3 days=3"},
      // A glacier evaluation left a response unit's master 0.999627 glacier, its firn holding a
      // decaying tracer that came with the snow data assimilation gave the glacier part: what
      // decayed there counted as the glacier-free part's outflow, divided by 1 - 0.999627, and
      // the members of share 0.2 were booked 10065 each (subbasin 2: 642 against the
      // conservative tracer's -3.5), so the account found -207.9 of the 59.8 the rain brought.
      {.name = "decay_on_the_glacier_part_of_a_response_units_master",
       .draw = "spinup=pre hru=bands heat=10 glacier=13 assimilation=split tracers=cr.er.va.er.dr "
               "start=7/1 days=3"},
      // The leaves after the snow model over a layered pack: the pack's own water that it
      // passed on or let out of its top came at the throughfall's concentration, which the
      // leaves raise above the snow's (190.96 of an evaporating tracer held of 188.68 brought).
      {.name = "pack_water_at_the_snows_concentration_under_the_leaves",
       .draw = "step=720 heat=9 layered=1 tracers=er start=15/1 days=3"},
      // The same where silting-up hands the throughfall on: the pack's water came at the
      // throughfall's concentration (after a split snow survey, 14.94 of an evaporating tracer
      // held of 6.48 brought beyond what the survey set).
      {.name = "pack_water_at_the_snows_concentration_under_the_leaves_and_silting_up",
       .draw = "step=60 snow=7 heat=11 layered=1 silting=1 assimilation=split tracers=er "
               "start=1/1 days=2"},
      // Surface routing's water under a layered pack whose snow model's outflow (3.5 mm where
      // the layers released 0.1) the leaves and silting-up took: that outflow's solute went on
      // with what they handed on, and taking the pack's share back fell below 0; after the
      // first sub-step the input came at the snow's concentration, not silting-up's mix; rain
      // mixed into the snow model's storages, not the layers' water (a decaying evaporating
      // tracer found 4.50 of 4.34 brought; without the leaves, 4.45 of 4.34).
      {.name = "snow_outflow_beyond_the_layers_release_under_the_leaves_and_silting_up",
       .draw = "step=180 substeps=6 heat=11 layered=1 silting=3 surface=1 assimilation=split "
               "halftime=40d tracers=vr.cr start=30/12 days=3"},
      {.name = "snow_outflow_beyond_the_layers_release_under_silting_up",
       .draw = "step=180 substeps=6 interception=0 heat=11 layered=1 silting=3 surface=1 "
               "assimilation=split tracers=er start=30/12 days=3"},
      // With five sub-steps, the canopy's take that the first sub-step's rain could not cover
      // came out of soil layers that held none of the tracer, and the later sub-steps' rain
      // brought it back (23.75 held of 19.22 brought): the take now waits for their rain.
      {.name = "canopy_take_over_the_sub_steps_of_a_layered_pack",
       .draw = "substeps=5 heat=11 layered=1 tracers=er start=20/2 days=4"},
      // A pond the snow survey's day set under a layered pack: the pack took its water, at the
      // surface's concentration, and gave it back at the snow's, whose concentration stayed as
      // it was (100.63 of an evaporating tracer held of 65.63 brought in two days); the pack's
      // solute now takes what it keeps and gives its own water at its concentration in the step.
      {.name = "pond_water_kept_by_a_layered_pack_at_its_own_concentration",
       .draw = "heat=11 layered=1 ponding=1 assimilation=split assimgrid=ponding "
               "tracers=cr.drsa.cra.vr.vr.er.ersa.er.cr start=11/1 days=2"},
      // A snow survey on static glaciers sets an evaporating tracer's pack at its concentration:
      // data assimilation books it there too (without the booking the stores held 443.2 of the
      // 74.5 the rain brought).
      // Two reservoirs passing 1.6e7 m3 a day (the radiation melt of static glaciers): the river
      // water's m3/s came at 16.6666667 per mm and went back at 0.06, 2e-9 more each time (96
      // days: 6.6e-4 mm of water out of nothing).
      {.name = "reservoirs_giving_back_the_water_they_took",
       .draw = "glacier=2 groundwater=1 reservoir=two tracers=0 start=25/6 days=96"},
      {.name = "snow_survey_of_an_evaporating_tracer_on_static_glaciers",
       .draw = "glacier=2 assimilation=split tracers=er start=1/2 days=4"},
      // Ponds of the aquifer's water under a deep layered pack (the second half held 2463.1 of
      // an evaporating tracer, 11.4 above what it started with and the rain brought).
      {.name = "aquifer_water_ponded_under_a_deep_layered_pack",
       .draw = "phenology=1 interception=1 heat=11 layered=1 snowpack=deep ponding=1 "
               "groundwater=2 aquifer=2x1e-2 boundary=in solver=1e-6/1.8 routesteps=96 "
               "inflow=constant halves=1 tracers=vs.ersa start=30/1 days=3"},
      // A master whose glacier the evaluations took kept its last glacier sublimation, which
      // its members on glaciers took into their evapotranspiration (the second half's, from
      // state, did not: 0.185072 against the straight run's 0.185104 mm in subbasin 1).
      {.name = "response_unit_master_that_lost_its_glacier",
       .draw = "spinup=passes passes=5 snow=11 glacier=13 tracers=0 start=5/2 days=6"},
      // Members of other soils took their master's layer boundaries into "hgeo": their layers'
      // water there, with macropores carrying an evaporating tracer deep, held 0.55 of it more
      // than the rain brought (174.98).
      {.name = "response_unit_members_keeping_their_own_layers",
       .draw = "spinup=units hru=bands macropores=1 tracers=er start=5/12 days=2"},
      // The canopy's take beyond the step's water came out of the layers under a layered pack
      // at the pack's concentration (none): the top layer of a tracer from the soil rose to
      // 6.40 above its 6.
      {.name = "canopy_take_out_of_the_layers_into_a_layered_pack",
       .draw = "snow=7 heat=8 layered=1 tracers=es start=17/1 days=2"},
      // Precipitation read as grids and corrected cell by cell: no table shows it, its grid's
      // sum does; the water account's holds the irrigation water too (0.23 of 37.48 mm), which
      // brings no rain's tracer.
      {.name = "rain_tracers_where_only_the_account_shows_the_precipitation",
       .draw = "precipitation=9 irrigation=1/1 tracers=cr.er start=8/7 days=8"},
      // Surface routing's outlet storages hold runoff over the steps: their solute is booked
      // as the runoff on its way (1.95 of 267.6 of a conservative tracer at the end).
      {.name = "surface_routing_holding_runoff_with_tracers",
       .draw = "runoff=held surface=5 tracers=cr.er.dr start=5/6 days=3"},
      // The same hourly, with flow times (s) that put the lake's cells an hour further from
      // their outlet: the flow-time zones on the way hold solute too.
      {.name = "surface_routing_flow_time_zones_holding_solute",
       .edits = {{"[standard_grids]\n8\n",
                  "[standard_grids]\n9\nlake_ponding_max.asc flow_times 0\n"}},
       .draw = "step=60 runoff=held surface=5 tracers=cr.er.dr start=5/6 days=2"},
      // The same with snow deposition: the account's precipitation holds the snow it adds, which
      // brings no rain's tracer; the grid's sum is taken before it.
      {.name = "rain_tracers_of_grids_with_deposited_snow",
       .draw = "precipitation=9 snow=11 tracers=er.cr start=5/2 days=3"},
  };
  return rows;
}

// The named rows and the fixed sample.
const std::vector<Combination>& Rows() {
  static const std::vector<Combination> rows = [] {
    std::vector<Combination> all = Matrix();
    all.insert(all.end(), Sample().begin(), Sample().end());
    return all;
  }();
  return rows;
}

// ---- Preparing a run ---------------------------------------------------------------------------

// The window the run covers (the days before the coupled program's "Finish").
Window WindowOf(const Combination& row) {
  return row.draw != nullptr ? RanWindow(Draw::Parse(row.draw)) : row.window;
}
// The coupled program ends the run: with "Finish" (code 99) or "StopWithoutSaving".
std::string EndingOf(const Combination& row) {
  if (row.draw == nullptr) return "0";
  const Draw draw = Draw::Parse(row.draw);
  return draw.On("coupling") ? draw.Get("ending") : "0";
}
int StepOf(const Combination& row) {
  return row.draw != nullptr ? Draw::Parse(row.draw).Step() : row.step;
}
int ThreadsOf(const Combination& row) {
  return row.draw != nullptr ? std::stoi(Draw::Parse(row.draw).Get("threads")) : row.threads;
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << "the control file holds no \"" << from << "\"";
  text.replace(at, from.size(), to);
}

// The state grids and stacks of every model, each written at the end (write code 3) so that a
// warm start can read it, and the snow pack's outflow of the last step (which the bounds read).
void WriteStateAtEnd(std::string& text) {
  std::istringstream names(
      "snowoutflow.dbl theta.stk hh.stk hgeo.stk qunten.stk gwstand.dbl gwtheta.dbl gwlevel.dbl "
      "deltagw.dbl "
      "snowsolid.dbl snowliquid.dbl snowstorage.dbl snowdays.dbl snowage.dbl "
      "interception_storage.dbl temper.stk se.stk pond.dbl gwhead1.dbl gwhead2.dbl gwhead3.dbl "
      "snowtemp.asc "
      "surftemp.asc swes.stk swel.stk tsnow.stk thsnow.stk hhsnow.stk hgsnow.stk qusnow.stk "
      "thick.stk dens.stk upper.asc firn.stk gmb.asc gmbold.asc og1.asc og2.asc og3.asc og5.asc "
      "og6.asc sb1.dbl irrig.dbl sdisp.dbl rainpause.dbl ekin.dbl tsbb.dbl canopy4.asc "
      "canopy5.asc canopy6.asc");
  for (std::string name; names >> name;) {
    const std::size_t at = text.find("\n" + name);
    if (at == std::string::npos) continue;
    const std::size_t code = text.find('\n', at + 1) + 1;
    if (text.compare(code, 2, "0\n") == 0 || text.compare(code, 2, "0 ") == 0) text[code] = '3';
  }
  // The water on the surface (a variable grid: its write code, then its read code).
  const std::size_t surface = text.find(" SurfStorSiltingUp ");
  if (surface != std::string::npos) text[text.find('\n', surface) + 1] = '3';
}

// The switches that start every model from the state the first half wrote.
void ReadStateAtStart(std::string& text) {
  for (const auto& [section, n] :
       std::vector<std::pair<std::string, int>>{{"snow_model", 43},
                                                {"interception_model", 14},
                                                {"unsatzon_model", 88},
                                                {"groundwater_flow", 8},
                                                {"SurfaceRoutingModel", 20},
                                                {"SiltingUpModel", 18},
                                                {"ice_firn", 24}})
    if (Value(text, section, n) == "0") SetValue(text, section, n, "1");
  // Storage mode 2 starts the soil zone from a table depth alone: the second half reads it all.
  if (Value(text, "unsatzon_model", 88) == "2") SetValue(text, "unsatzon_model", 88, "1");
  const std::size_t surface = text.find(" SurfStorSiltingUp ");
  if (surface != std::string::npos) {
    const std::size_t write = text.find('\n', surface) + 1;
    text[text.find('\n', write) + 1] = '1';
  }
  // Dynamic glaciers read their shares and codes as a yearly evaluation in the first half left
  // them.
  for (const std::string name : {"glacier_fraction", "glacier_codes", "permafrost_thaw"}) {
    const std::size_t at = text.find("\n" + name + ".asc ");
    if (at != std::string::npos) text.insert(at + 1 + name.size(), "_end");
  }
}

// The example's daily station tables rewritten with a record per step of `minutes`: the amounts
// of a day (precipitation in mm, global radiation in Wh/m2) shared out equally over its steps,
// the other variables (means and shares) held through the day.
void WriteStepStations(const fs::path& dir, int minutes) {
  const int steps = 1440 / minutes;
  for (const auto& entry : fs::directory_iterator(dir / "stations")) {
    const std::string name = entry.path().filename().string();
    const bool amount = name == "precipitation.txt" || name == "global_radiation.txt";
    const std::vector<std::string> lines = SplitLines(ReadFile(entry.path().string()));
    std::ostringstream out;
    out.precision(17);
    for (std::size_t n = 0; n < lines.size(); ++n) {
      if (n < 5) {
        out << lines[n] << "\n";
        continue;
      }
      std::istringstream fields(lines[n]);
      std::string year, month, day, hour;
      fields >> year >> month >> day >> hour;
      std::vector<double> values;
      for (double value = 0; fields >> value;) values.push_back(value);
      for (int k = 0; k < steps; ++k) {
        out << year << ' ' << month << ' ' << day << ' ' << k * minutes / 60;
        for (const double value : values) out << ' ' << (amount ? value / steps : value);
        out << '\n';
      }
    }
    WriteFile(entry.path().string(), out.str());
  }
}

// A run of "front-range.ctl" in `dir`, then of "front-range-2.ctl" where there is one, with the
// outside program answering the exchanges where the control file couples one.
RunResult RunDrawn(const fs::path& dir, int processes, int threads = 1) {
  std::vector<std::string> controls = {"front-range.ctl"};
  if (fs::exists(dir / "front-range-2.ctl")) controls.push_back("front-range-2.ctl");
  const bool coupled =
      Value(ReadFile((dir / "front-range.ctl").string()), "ExternalCoupling", 1) == "1";
  // The outside program answers every exchange with the command the draw gave the first.
  const std::string command = coupled && fs::exists(dir / "sync.txt")
                                  ? ReadFile((dir / "sync.txt").string())
                                  : "Command=Continue;\n";
  // A program that ends the run answers so many exchanges first ("partner_ends.txt").
  int answers = -1;
  std::string then;
  if (coupled && fs::exists(dir / "partner_ends.txt")) {
    std::istringstream plan(ReadFile((dir / "partner_ends.txt").string()));
    plan >> answers >> then;
    then += "\n";
  }
  std::atomic<bool> stop = false;
  std::thread partner;
  const RunResult result = RunExampleControl(dir.string(), processes, threads, controls, [&](int) {
    if (coupled)
      partner = std::thread(AnswerExchanges, dir, std::cref(command), std::cref(stop), answers,
                            std::cref(then));
  });
  stop = true;
  if (partner.joinable()) partner.join();
  return result;
}

// The netCDF files of a run's output folder decoded beside them as binary doubles under the
// name they were written for ("theta.stk.nc" gives "theta.stk"), which the checks read as they
// read any grid: a file of several slices is a stack.
void DecodeNetcdfGrids(const fs::path& folder) {
  if (!fs::is_directory(folder)) return;
  const GridGeometry geometry = ReadGridFile((folder / "../zones.asc").string()).geometry;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".nc") names.push_back(entry.path().filename().string());
  for (const std::string& name : names)
    WriteFile((folder / name.substr(0, name.size() - 3)).string(),
              BinaryGridBytes(ReadNetcdfGridFile((folder / name).string(), true, geometry)));
}

// kReference: the whole window without the temperature pre-spin-up (its soil temperatures are
// the mean of the run's own window, which a first half's is not) and with binary doubles, as the
// halves run. kStep: the middle day's last step alone, a warm start between the halves of a draw's
// "split=step".
enum class Part { kWhole, kReference, kFirstHalf, kStep, kSecondHalf };

// Grids written in a form whose state reads back exactly: binary doubles, or ASCII.
bool ExactState(const std::string& text) {
  return GridForm(text) == "double" || GridForm(text) == "ascii";
}

// Whether value `line` of section `section` switches something on: present and not 0.
bool SwitchedOn(const std::string& text, const char* section, int line = 1) {
  const std::string value = Value(text, section, line);
  return value != "" && value != "0";
}

bool PreSpinUp(const std::string& text) {
  return SwitchedOn(text, "SpinUp") && Value(text, "SpinUp", 2) != "0";
}

// The window, the steps and the state of `part` set in the control text. The halves split the
// window after its middle day (at noon of it with `split` "noon" and steps shorter than a day;
// with "step" the first half ends a step before the middle day's end, and that step runs alone
// between them); with spin-up passes the first part runs all passes but the last.
void SetTimes(std::string& text, const Window& window, int step, int report, Part part,
              const std::string& split = "day", bool own_form = false) {
  Window run = window;
  int start_hour = 0;
  std::string end_hour = std::to_string(step == 1440 ? 0 : 24 - step / 60);
  const bool passes = Value(text, "SpinUp", 1) == "1" && std::stoi(Value(text, "SpinUp", 3)) > 1;
  const bool half = part == Part::kFirstHalf || part == Part::kSecondHalf;
  if (passes && half) {
    const int count = std::stoi(Value(text, "SpinUp", 3));
    SetValue(text, "SpinUp", 3, std::to_string(part == Part::kFirstHalf ? count - 1 : 1));
  } else if (half || part == Part::kStep) {
    const int middle = DayOfYear(window.first) + (Days(window) - 1) / 2;
    const bool noon = split == "noon" && step < 1440;
    run = part == Part::kFirstHalf ? Window{window.first, DateOfDay(middle)}
          : part == Part::kStep    ? Window{DateOfDay(middle), DateOfDay(middle)}
                                   : Window{DateOfDay(noon ? middle : middle + 1), window.last};
    if (noon && part == Part::kFirstHalf) end_hour = std::to_string(12 - step / 60);
    if (noon && part == Part::kSecondHalf) start_hour = 12;
    if (split == "step" && part == Part::kFirstHalf && step == 1440)
      run.last = DateOfDay(middle - 1);
    else if (split == "step" && part == Part::kFirstHalf)
      end_hour = std::to_string(24 - 2 * step / 60);
    if (part == Part::kStep && step < 1440) start_hour = 24 - step / 60;
  }
  for (const auto& [n, value] :
       std::vector<std::pair<int, std::string>>{{1, std::to_string(start_hour)},
                                                {2, std::to_string(run.first.day)},
                                                {3, std::to_string(run.first.month)},
                                                {4, std::to_string(run.first.year)},
                                                {5, end_hour},
                                                {6, std::to_string(run.last.day)},
                                                {7, std::to_string(run.last.month)},
                                                {8, std::to_string(run.last.year)}})
    SetValue(text, "model_time", n, value);
  if (step != 1440) {
    SetValue(text, "output_interval", 1, std::to_string(report / 60));
    SetValue(text, "output_interval", 4, std::to_string(step));
    for (const char* section :
         {"radiation_correction", "RegionalSuperposition", "evapotranspiration", "snow_model",
          "interception_model", "unsatzon_model", "routing_model", "special_output",
          "groundwater_flow", "irrigation", "SiltingUpModel", "SurfaceRoutingModel",
          "data_assimilation"})
      if (Value(text, section, 2) == "1440") SetValue(text, section, 2, std::to_string(step));
  }
  // A warm start continues exactly from state written as binary doubles, as the example writes
  // its grids, or as ASCII (a state's grids every digit): the halves and the straight run they
  // continue write them, whichever form a draw's straight runs write (floats keep less; with
  // `own_form` the halves keep the draw's form).
  if (part != Part::kWhole && !own_form && !ExactState(text)) SetGridForm(text, "double");
  EXPECT_TRUE(part == Part::kWhole || own_form || ExactState(text))
      << "the example's control file writes its grids in another form than binary doubles";
  WriteStateAtEnd(text);
  if (part != Part::kWhole && PreSpinUp(text)) SetValue(text, "SpinUp", 2, "0");
  if (part == Part::kSecondHalf || part == Part::kStep) ReadStateAtStart(text);
}

// A soil of the soil table: each layer's saturated water content and thickness (m), index 1 the
// top layer (each layer of a horizon has the horizon's).
struct SoilProfile {
  std::vector<double> saturated = {0.0}, thickness = {0.0};
  double Capacity() const {  // mm
    return 1000 * std::inner_product(saturated.begin(), saturated.end(), thickness.begin(), 0.0);
  }
};

// The soils of the soil table of the control text, by code.
std::map<long, SoilProfile> Soils(const std::string& text) {
  std::map<long, SoilProfile> soils;
  const std::string table = SectionText(text, "soil_table");
  const auto numbers = [](const std::string& entry, const std::string& key) {
    std::vector<double> values;
    const std::size_t at = entry.find(" " + key + " =");
    if (at == std::string::npos) return values;
    const std::size_t from = entry.find('=', at) + 1;
    std::istringstream in(entry.substr(from, entry.find(';', from) - from));
    for (double value = 0; in >> value;) values.push_back(value);
    return values;
  };
  for (std::size_t open = table.find('{'); open != std::string::npos;
       open = table.find('{', open + 1)) {
    const std::size_t line = table.rfind('\n', open) + 1, close = table.find('}', open);
    const std::string entry = " " + table.substr(open + 1, close - open - 1);
    const std::vector<double> layers = numbers(entry, "layers"),
                              saturated = numbers(entry, "theta_sat"),
                              thickness = numbers(entry, "thickness");
    SoilProfile& soil = soils[std::atol(table.c_str() + line)];
    for (std::size_t h = 0; h < layers.size() && h < saturated.size() && h < thickness.size();
         ++h) {
      const auto count = static_cast<std::size_t>(layers[h]);
      soil.saturated.insert(soil.saturated.end(), count, saturated[h]);
      soil.thickness.insert(soil.thickness.end(), count, thickness[h]);
    }
  }
  return soils;
}

// The symbols of the stores that the multipoint file "points.txt" shows at a sample of cells
// every step (see `AddStorePoints`), with their grids' identifiers.
const std::vector<std::pair<const char*, const char*>> kStorePoints = {
    {"SWE", "snow_storage_total"},   {"SWS", "snowstorage_solid"}, {"SWL", "snowstorage_liquid"},
    {"IS", "interception_storage0"}, {"PD", "ponding_storage"},    {"GWD", "groundwater_distance"}};

// The stores of every 97th cell of the basin (and each soil layer's water content there) added
// to the multipoint file "points.txt", so that the bounds hold per cell in every step. A store
// that the combination lacks shows -9999.
void AddStorePoints(std::string& text, const fs::path& dir) {
  const std::string block = "filename = points.txt;\n";
  const std::size_t at = text.find(block);
  if (at == std::string::npos) return;
  const GridFile zones = ReadGridFile((dir / "zones.asc").string());
  const GridGeometry& g = zones.geometry;
  std::vector<std::pair<double, double>> cells;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < zones.values.size(); ++i)
    if (zones.values[i] > -9999 && seen++ % 97 == 0) {
      const auto row = static_cast<double>(i / static_cast<std::size_t>(g.ncols) + 1),
                 column = static_cast<double>(i % static_cast<std::size_t>(g.ncols) + 1);
      cells.emplace_back(g.xll + (column - 0.5) * g.cellsize,
                         g.yll + (g.nrows - row + 0.5) * g.cellsize);
    }
  std::size_t layers = 0;
  for (const auto& [code, soil] : Soils(text)) layers = std::max(layers, soil.saturated.size() - 1);
  // An entity of the cells (at `level` of a stack), on a line of its own.
  const auto entity = [&](const std::string& id, const std::string& symbol, std::size_t level) {
    std::string x, y, levels;
    for (const auto& [cx, cy] : cells) {
      x += " " + std::to_string(std::lround(cx)), y += " " + std::to_string(std::lround(cy));
      levels += " " + std::to_string(level);
    }
    return "entity { ID = " + id + "; Symbol = " + symbol + "; Xcoords =" + x + "; Ycoords =" + y +
           ";" + (level > 0 ? " Level =" + levels + ";" : "") + " }\n";
  };
  std::string entities;
  for (const auto& [symbol, id] : kStorePoints) entities += entity(id, symbol, 0);
  for (std::size_t level = 1; level <= layers; ++level) entities += entity("theta", "TH", level);
  text.insert(at + block.size(), entities);
}

// Precipitation read as grids (interpolation method 9), or corrected on the grid as the
// regional superposition asks (after the interpolators and the superposition), is corrected for
// the gauges' under-catch cell by cell after the interpolator's table is taken: no table shows
// what the cells receive (but the superposition's own table, where it makes the precipitation).
bool UntabledPrecipitation(const std::string& text) {
  const std::string superposition = Value(text, "RegionalSuperposition", 1);
  return (Value(text, "precipitation", 1) == "9" ||
          (!Value(text, "precipitation", 1).empty() && !superposition.empty() &&
           superposition != "0")) &&
         Value(text, "precipitation_correction", 1) == "1";
}

// The line of the precipitation's result grid in its section (the station table of methods 6
// and 8 takes two lines); its write code follows it.
int PrecipitationGridLine(const std::string& text) {
  const std::string method = Value(text, "precipitation", 1);
  return method == "6" || method == "8" ? 5 : 4;
}

// The name of the precipitation grid's sum over the run: its result grid's, ".sum" for the
// extension.
std::string PrecipitationSum(const std::string& text) {
  const std::string grid = Value(text, "precipitation", PrecipitationGridLine(text));
  return grid.substr(0, grid.rfind('.')) + ".sum";
}

// The copy of the example for `row` in `dir`, cut to `part`; returns its control text.
std::string Prepare(const Combination& row, const fs::path& dir, Part part, bool own_form = false) {
  const std::string control = CopyExample(dir);
  WriteFile((dir / "MpiSpeedFactor.dat").string(), "1.0\n");
  // A run its coupled program finishes has the draw's window; the halves of its warm start and
  // the straight run they continue cover the days it ran, answered as the draw's other runs.
  const Window window = row.draw != nullptr ? Draw::Parse(row.draw).window : row.window;
  const int step = StepOf(row);
  PrepareInputs(dir, window, step);
  if (step < 1440) WriteStepStations(dir, step);
  std::string text;
  if (row.draw != nullptr) {
    text = Compose(Draw::Parse(row.draw), dir);
    for (const auto& [from, to] : row.edits) Replace(text, from, to);
  } else {
    text = ReadFile(
        (row.variant[0] == '\0' ? fs::path(control) : ExampleDir() / row.variant).string());
    // The runoff storages pass their water on within the step: what leaves a subbasin is its
    // runoff at the runoff's concentration.
    if (text.find("12 12      # kelsqd") != std::string::npos) {
      Replace(text, "12 12      # kelsqd", "0.0001 0.0001 # kelsqd");
      Replace(text, "48 48      # kelsqi", "0.0001 0.0001 # kelsqi");
    }
    for (const auto& [from, to] : row.edits) Replace(text, from, to);
    // Two tracers with the rain and in the soil, where the options allow tracers.
    if (Value(text, "unsatzon_model", 4) != "2") {
      const auto [tracers, declared] = AddRainTracers(text);
      Replace(text, tracers, declared);
    }
  }
  AddStorePoints(text, dir);
  // Where no table shows the precipitation the cells receive, the sum of its grid over the run
  // does: it is taken when the grid is written, after the correction and before the snow that
  // deposition adds or the irrigation water.
  if (UntabledPrecipitation(text))
    SetValue(text, "precipitation", PrecipitationGridLine(text) + 1, "10");
  // A draw's models report their progress every step or once a day (the tables write a row
  // every step whichever it is).
  const int report =
      row.draw != nullptr && Draw::Parse(row.draw).Get("report") == "day" ? 1440 : step;
  SetTimes(text, part == Part::kWhole ? window : WindowOf(row), step, report, part,
           row.draw != nullptr ? Draw::Parse(row.draw).Get("split") : "day", own_form);
  if (part == Part::kWhole && EndingOf(row) == "finish")
    PlanPartnerEnding(Draw::Parse(row.draw), dir);
  if (row.draw != nullptr) SetIntervals(Draw::Parse(row.draw), text);
  WriteFile(control, text);
  // "controls=2": the invocation runs the draw's control file, then its copy into "output2/".
  if (part == Part::kWhole && row.draw != nullptr && Draw::Parse(row.draw).On("controls"))
    WriteFile((dir / "front-range-2.ctl").string(), SecondControl(text));
  return text;
}

// ---- What a run shows ----------------------------------------------------------------------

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
};

// The intervals of the sub-models of `text` that are on, in steps of `step` minutes: the model
// names each one other than 1 in a WARNING.
std::vector<double> Paces(const std::string& text, int step) {
  std::vector<double> paces;
  for (const char* section :
       {"radiation_correction", "RegionalSuperposition", "evapotranspiration", "snow_model",
        "interception_model", "unsatzon_model", "routing_model", "special_output",
        "groundwater_flow", "irrigation", "SiltingUpModel", "SurfaceRoutingModel"}) {
    const std::string on = Value(text, section, 1);
    if (!on.empty() && on != "0")
      paces.push_back(std::atoi(Value(text, section, 2).c_str()) / static_cast<double>(step));
  }
  return paces;
}

// The longest of them (at least 1).
double Pace(const std::string& text, int step) {
  const std::vector<double> paces = Paces(text, step);
  return std::max(1.0, paces.empty() ? 1.0 : *std::max_element(paces.begin(), paces.end()));
}

double Number(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key);
  return at == std::string::npos ? 0.0 : std::stod(line.substr(line.find('=', at) + 1));
}

Features Derive(const std::string& text, const Window& window, int step) {
  Features f;
  f.text = text;
  f.soil = Value(text, "unsatzon_model", 1) == "1";
  f.routing = f.soil && Value(text, "routing_model", 1) != "0";
  f.groundwater = SwitchedOn(text, "groundwater_flow");
  // Runoff storages that hold their water over the steps: their water is in no table (the
  // account's dS_concentration), their solute in the runoff concentration's booking.
  const bool held_runoff = f.soil && !(std::stod(Value(text, "unsatzon_model", 82)) < 0.01 &&
                                       std::stod(Value(text, "unsatzon_model", 83)) < 0.01);
  f.untabled_precipitation = UntabledPrecipitation(text);
  const std::string form = GridForm(text);
  f.grid_ext = form == "ascii" || form == "netcdf" ? ".asc" : form == "float" ? ".flt" : ".dbl";
  f.grid_precision = form == "ascii" ? 5e-6 : form == "double" ? 0.0 : 6e-8;
  f.glaciers = !Value(text, "ice_firn", 1).empty();
  f.dynamic = f.glaciers && std::stoi(Value(text, "ice_firn", 1)) > 10 &&
              text.find(" GlacierizedCells ") != std::string::npos;
  const bool passes = Value(text, "SpinUp", 1) == "1";
  f.passes = passes ? std::stoi(Value(text, "SpinUp", 3)) : 1;
  // (Response units, which every spin-up has, copy their masters' stores, data assimilation
  // sets stores, static glaciers' storages take a subbasin's melt.)
  f.local = !f.groundwater && !f.glaciers;
  for (const char* mover : {"SpinUp", "irrigation", "SurfaceRoutingModel", "SiltingUpModel",
                            "data_assimilation", "lake_model"})
    f.local &= !SwitchedOn(text, mover);
  f.steps = Days(window) * 1440 / step * f.passes;
  f.step = step;
  f.pace = Pace(text, step);

  // (An external water table of a coupled program puts water into the columns that no table
  // shows.)
  for (const char* store : {"ice_firn", "groundwater_flow", "lake_model", "SurfaceRoutingModel",
                            "SiltingUpModel", "data_assimilation", "ExternalCoupling"})
    f.untabled_stores |= SwitchedOn(text, store);
  // Snow methods with deposition add snow that the precipitation table does not show.
  const int snow = std::atoi(Value(text, "snow_model", 3).c_str());
  f.deposited_snow = snow == 7 || snow == 9 || snow == 10 || snow == 11 || snow == 13 || snow == 14;
  f.untabled_stores |= f.deposited_snow;
  f.untabled_stores |= held_runoff || f.untabled_precipitation;
  // With sub-steps the tables of the stores hold their mean over the sub-steps of a report.
  f.untabled_stores |= Value(text, "soil_surface_groundwater_substeps", 1) != "1";
  f.untabled_stores |= Value(text, "irrigation", 1) == "1" || passes ||
                       Value(text, "unsatzon_model", 4) != "0" ||
                       Value(text, "unsatzon_model", 5) == "1";
  const std::vector<std::size_t> lines = ValueLines(text, "substance_transport");
  const int count = std::max(0, std::stoi(Value(text, "substance_transport", 1)));
  const std::string grids = SectionText(text, "variable_grids");
  for (int t = 1; t <= count && static_cast<std::size_t>(t) < lines.size(); ++t) {
    const std::string line = text.substr(lines[t], text.find('\n', lines[t]) - lines[t]);
    Tracer tracer;
    std::istringstream words(line);
    words >> tracer.name;
    tracer.evaporating = line.find(" evaporating") != std::string::npos;
    tracer.decaying = line.find(" radioactive") != std::string::npos;
    tracer.soil = Number(line, "soilini");
    tracer.aquifer = Number(line, "gwini");
    if (SectionText(text, "routing_model").find("= extern inflow.txt") != std::string::npos)
      tracer.inflow = 2;
    const std::size_t input = grids.find("concflux_tracer_" + std::to_string(t) + "_input ");
    if (input != std::string::npos) {
      std::istringstream values(grids.substr(grids.find(' ', input)));
      double fill = 0;
      values >> fill >> tracer.rain;
    }
    f.tracers.push_back(tracer);
  }
  std::istringstream descriptions(SectionText(text, "routing_model"));
  for (std::string line; std::getline(descriptions, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    for (std::size_t i = 0; i + 3 < w.size(); ++i) {
      if (w[i] == "SP" && w[i + 2] == "file") f.reservoirs.push_back(w[i + 4]);
      if (w[i] == "AL" && (w[i + 3] == "extern" || w[i + 3] == "extern_with_rule"))
        f.abstractions.push_back(w[i + 4]);
      if (w[i] == "output" && w[i + 1] == "=") f.abstractions.push_back(w[i + 2]);
    }
  }
  return f;
}

struct Failure {
  std::string check, detail;
};
using Failures = std::vector<Failure>;

// The FATAL entries of a run's diagnostics (level 0) and its ERROR entries, and the FATAL and
// ERROR lines of its standard error.
std::string FatalLines(const RunResult& result) {
  std::string lines;
  for (const std::string& line : SplitLines(result.diag))
    if (line.find("level=\"0\"") != std::string::npos || line.find("ERROR") != std::string::npos)
      lines += line.substr(0, 400) + "\n";
  // Another process than 0 writes its entries to its standard error, with its rank.
  for (const std::string& line : SplitLines(result.err))
    if (line.find("FATAL") != std::string::npos || line.find("ERROR") != std::string::npos ||
        line.starts_with("(mpi-rank"))
      lines += line.substr(0, 400) + "\n";
  return lines;
}

// The exit status and the FATAL lines of a run (all of it when there are none).
std::string Messages(const RunResult& result) {
  const std::string lines = FatalLines(result);
  return "exit status " + std::to_string(result.exit_status) + "\n" +
         (lines.empty() ? result.Describe() : lines);
}

// The rows of a zone table (none when the run did not write it).
std::vector<std::vector<double>> Table(const std::string& path) {
  return fs::exists(path) ? ZoneTableRows(path) : std::vector<std::vector<double>>{};
}

// The data rows of a text file (those that begin with a digit), each as its numbers.
std::vector<std::vector<double>> DataRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  if (!fs::exists(path)) return rows;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    if (line.empty() || std::isdigit(static_cast<unsigned char>(line[0])) == 0) continue;
    std::istringstream in(line);
    rows.emplace_back();
    for (std::string word; in >> word;) {
      char* end = nullptr;
      const double value = std::strtod(word.c_str(), &end);
      if (end != word.c_str()) rows.back().push_back(value);
    }
  }
  return rows;
}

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

BalanceTable ReadBalance(const std::string& text) {
  BalanceTable table;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < 2) continue;
    if (words[0] == "period") {
      table.columns.assign(words.begin() + 2, words.end());
      continue;
    }
    std::vector<double> values;
    for (std::size_t k = 2; k < words.size(); ++k) {
      char* end = nullptr;
      values.push_back(std::strtod(words[k].c_str(), &end));
      if (end == words[k].c_str() || *end != '\0') values.back() = std::nan("");
    }
    if (values.size() != table.columns.size())
      table.malformed.push_back(line.substr(0, 120));
    else
      table.rows.push_back({words[0] + " subbasin " + words[1], values});
  }
  return table;
}

// The model's own account: every value finite, the residual of each row recomputed from its
// terms (inputs up to "E_interception", then evaporation and runoff, then the storage changes
// "dS_..."), both it and the printed one within round-off of 0, and the terms that only mend the
// books. `half` names the run in the messages ("", "first half ", "second half ").
void CheckAccount(const Features& f, const std::string& out, Failures& failures,
                  const std::string& half = "") {
  const std::string account = ReadFile(out + "water_balance.txt");
  const BalanceTable table = ReadBalance(account);
  if (table.rows.empty())
    failures.push_back({"water account", half + "no rows in water_balance.txt"});
  for (const std::string& line : table.malformed)
    failures.push_back({"water account", half + "a row without every column: " + line});
  const std::size_t out_from = table.Column("E_interception"),
                    residual_at = table.Column("residual"),
                    alignment_at = table.Column("snow_alignment");
  if (out_from >= table.columns.size() || residual_at >= table.columns.size())
    return failures.push_back({"water account", half + "no columns E_interception and residual"});
  for (const auto& [key, values] : table.rows) {
    const std::string where = half + key + ": ";
    double recomputed = 0, rounding = 5e-10;
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (!std::isfinite(values[k]))
        failures.push_back(
            {"water account", where + table.columns[k] + " " + std::to_string(values[k])});
      if (k == residual_at) continue;
      // Inputs add; evaporation, runoff and every storage change "dS_..." (all after them) take.
      recomputed += k < out_from ? values[k] : -values[k];
      rounding += 5e-7;  // six decimals
    }
    const double printed = values[residual_at];
    if (!(std::abs(recomputed) <= 1e-6 + rounding) || !(std::abs(printed) <= 1e-6))
      failures.push_back({"water account", where + "residual " + std::to_string(printed) +
                                               ", from the terms " + std::to_string(recomputed)});
    else if (!(std::abs(recomputed - printed) <= rounding))
      failures.push_back({"water account", where + "the terms give the residual " +
                                               std::to_string(recomputed) + ", the row says " +
                                               std::to_string(printed)});
    if (alignment_at < values.size() && !(std::abs(values[alignment_at]) <= 1e-6))
      failures.push_back({"snow_alignment", where + std::to_string(values[alignment_at]) + " mm"});
  }
  // The groundwater solution's imbalance stays within what its tolerance leaves in each step:
  // the largest change of a sweep on the storage coefficient the sweep gives a cell (its layer's
  // where the head stands at its top, else layer 1's), summed over the layers as the account
  // sums them. Where the run warned that sweeps ended at maxiter above the error allowed, the
  // largest change its reports give.
  const std::size_t iteration_at = table.Column("groundwater_iteration");
  if (!f.groundwater || iteration_at >= table.columns.size()) return;
  const auto coefficient = [&](int l) {
    const std::string key = "gw_storage_coeff_" + std::to_string(l) + " ";
    const std::size_t line = f.text.find(key);
    const std::size_t at = f.text.find("defaultValue=", line);
    return line == std::string::npos ? 0.0 : ReadDouble(f.text.substr(at + 13, 24));
  };
  double storage = 0;
  for (int l = 1; l <= std::stoi(Value(f.text, "groundwater_flow", 9)); ++l)
    storage += std::max(coefficient(1), coefficient(l));
  double change = std::stod(Value(f.text, "groundwater_flow", 5));
  const std::string diag = ReadFile(out + "../Velorn_Diag_0.xml");
  if (diag.find("did not converge in") != std::string::npos)
    for (std::size_t at = diag.find(" err "); at != std::string::npos;
         at = diag.find(" err ", at + 1))
      change = std::max(change, ReadDouble(diag.substr(at + 5, 24)));
  const double tolerance = change * 1000 * storage;
  const double substeps = std::stod(Value(f.text, "soil_surface_groundwater_substeps", 1));
  for (const auto& [key, values] : table.rows)
    if (std::abs(values[iteration_at]) > tolerance * f.steps * substeps)
      failures.push_back(
          {"groundwater_iteration", half + key + ": " + std::to_string(values[iteration_at]) +
                                        " mm over " + std::to_string(f.steps) + " steps"});
}

// Half a unit of the last digit a table writes of `value`: six significant digits ("%g"), or
// `decimals` decimals.
double Rounding(double value, int decimals = -1) {
  if (decimals >= 0) return 0.5 * std::pow(10.0, -decimals);
  return value == 0.0 ? 0.0 : 0.5 * std::pow(10.0, std::floor(std::log10(std::abs(value))) - 5);
}

// What the rounding of two table values can change in their product.
double ProductRounding(double a, double da, double b, double db) {
  return std::abs(a) * db + std::abs(b) * da + da * db;
}

// The precipitation of each step of the window (mm): the example's one station, its records in
// the window (from the run's first hour on its first day to its last on its last day: a warm
// start's halves may split a day), corrected for the gauge's under-catch by the station's
// temperature and wind, as every cell takes it. The irrigation water that joins it is not the
// rain's.
std::vector<double> StationPrecipitation(const std::string& run, const Features& f,
                                         const Window& window) {
  const auto hour_of = [&](int n, int day, int month, int year) {
    const bool run_day = std::to_string(window.first.day) == Value(f.text, "model_time", day) &&
                         std::to_string(window.first.month) == Value(f.text, "model_time", month) &&
                         std::to_string(window.first.year) == Value(f.text, "model_time", year);
    return run_day ? std::stoi(Value(f.text, "model_time", n)) : -1;
  };
  // The hours of the run's first and last steps where the window's days are the run's.
  const int first_hour = std::max(0, hour_of(1, 2, 3, 4));
  const bool last_is_run = std::to_string(window.last.day) == Value(f.text, "model_time", 6) &&
                           std::to_string(window.last.month) == Value(f.text, "model_time", 7) &&
                           std::to_string(window.last.year) == Value(f.text, "model_time", 8);
  const int last_hour = last_is_run ? std::stoi(Value(f.text, "model_time", 5)) : 24;
  const auto records = [&](const std::string& variable) {
    std::vector<double> values;
    for (const std::string& line : SplitLines(ReadFile(run + "stations/" + variable + ".txt"))) {
      std::istringstream in(line);
      int year = 0, month = 0, day = 0, hour = 0;
      double value = 0;
      if (!(in >> year >> month >> day >> hour >> value)) continue;
      const int n = DayOfYear({day, month, year});
      if (n >= DayOfYear(window.first) && n <= DayOfYear(window.last) &&
          (n != DayOfYear(window.first) || hour >= first_hour) &&
          (n != DayOfYear(window.last) || hour <= last_hour))
        values.push_back(value);
    }
    return values;
  };
  const std::vector<double> p = records("precipitation"), t = records("temperature"),
                            w = records("wind_speed");
  const auto correction = [&](int n) {
    return std::stod(Value(f.text, "precipitation_correction", n));
  };
  const bool corrected = Value(f.text, "precipitation_correction", 1) == "1";
  std::vector<double> steps(p.size());
  for (std::size_t k = 0; k < p.size(); ++k)
    steps[k] = p[k] * (!corrected             ? 1.0
                       : t[k] > correction(2) ? correction(3) + correction(4) * w[k]
                                              : correction(5) + correction(6) * w[k]);
  return steps;
}

// Whether every cell takes the one station's precipitation: a table of one station, the
// example's interpolation and no regional superposition; and whether its correction takes the
// temperature and wind of the example's stations (at the gauge, as `StationPrecipitation`
// reads them), not of other tables.
bool UniformPrecipitation(const Features& f, const std::string& run) {
  const std::string superposition = Value(f.text, "RegionalSuperposition", 1);
  if (Value(f.text, "precipitation", 1) != "1" || (superposition != "" && superposition != "0"))
    return false;
  if (Value(f.text, "temperature", 2) != "stations/temperature.txt" ||
      Value(f.text, "wind_speed", 2) != "stations/wind_speed.txt")
    return false;
  for (const std::string& line : SplitLines(ReadFile(run + Value(f.text, "precipitation", 2)))) {
    if (!line.starts_with("YYYY")) continue;
    std::istringstream in(line);
    int words = 0;
    for (std::string w; in >> w;) ++words;
    return words == 5;
  }
  return false;
}

// The precipitation of each report of the window (mm) per subbasin 1..5: the station's where
// every cell takes it (an account independent of the model's tables), else the subbasins'
// means of the model's table (with spin-up passes, the first pass's reports).
std::vector<double> BookedRow(const std::string& path, const std::string& name);
std::vector<double> SubbasinCells(const std::string& out);

std::vector<std::vector<double>> SubbasinPrecipitation(const Features& f, const std::string& out,
                                                       const Window& window) {
  std::vector<std::vector<double>> rows;
  // Where no table shows what the cells receive, the sum of the precipitation grid over the run
  // does (one row of subbasin means; with spin-up passes the sum of the last pass alone).
  if (f.untabled_precipitation) {
    const std::vector<double> zones = GridCells(out + "../zones.asc"), cells = SubbasinCells(out);
    const std::vector<double> sum = GridCells(out + PrecipitationSum(f.text));
    rows.emplace_back(5, 0.0);
    for (std::size_t i = 0; i < zones.size() && i < sum.size(); ++i)
      if (const long s = std::lround(zones[i]); zones[i] > -9999 && s >= 1 && s <= 5)
        rows[0][s - 1] += sum[i] / cells[s - 1];
    return rows;
  }
  if (UniformPrecipitation(f, out + "../")) {
    for (const double p : StationPrecipitation(out + "../", f, window))
      rows.push_back(std::vector<double>(5, p));
    return rows;
  }
  const auto table = ZoneTableRows(out + "precipitation.stat");
  for (std::size_t d = 1; d < table.size() && rows.size() * f.passes < table.size() - 1; ++d)
    rows.push_back(table[d]);
  return rows;
}

// Whether response units from a grid of their own (no class definitions) span soils: a member of
// another soil holds other water at its master's water contents, which the copy gives or takes
// (the account's response_units term), and no table shows that water.
bool UnitsOverSoils(const std::string& text, const std::string& run) {
  if (!SwitchedOn(text, "SpinUp") || Value(text, "SpinUp", 4) != "0") return false;
  std::istringstream lines(SectionText(text, "standard_grids"));
  std::string file;
  for (std::string line; std::getline(lines, line);)
    if (line.find(" HydrologicResponseUnits ") != std::string::npos)
      file = line.substr(0, line.find(' '));
  if (file.empty()) return false;
  const std::vector<double> units = GridCells(run + file), soils = GridCells(run + "soil.asc");
  std::map<double, double> soil_of;
  for (std::size_t i = 0; i < units.size() && i < soils.size(); ++i) {
    if (!(units[i] > -9999)) continue;
    const auto [at, added] = soil_of.emplace(units[i], soils[i]);
    if (!added && at->second != soils[i]) return true;
  }
  return false;
}

// The outside account from the tables alone, per subbasin: precipitation - real
// evapotranspiration - runoff over the reports after the first, less the change of the stores
// from the first report to the last (the tables hold the stores at the end of each report).
// The tables round to 3 to 6 digits: a thousandth of a mm for the stores, 1e-5 mm a step for
// the fluxes (the precipitation's too where it is the model's table).
void CheckOutsideAccount(const Features& f, const std::string& out, const Window& window,
                         Failures& failures) {
  const std::vector<std::vector<double>> precipitation = SubbasinPrecipitation(f, out, window);
  const auto runoff = ZoneTableRows(out + "qg.stat");
  // Without the evapotranspiration model (no "etr.stat") the evaporation is in the tables of the
  // grids the others fill: the soil zone's total ("etr0.stat"), the leaves' (the interception
  // model's table) and the snow's ("snowevap.stat").
  const bool et = fs::exists(out + "etr.stat");
  auto evaporation = ZoneTableRows(out + (et ? "etr.stat" : "etr0.stat"));
  for (const char* table : {"interception_evaporation.stat", "snowevap.stat"}) {
    if (et || !fs::exists(out + table)) continue;
    const auto rows = ZoneTableRows(out + table);
    for (std::size_t d = 1; d < evaporation.size() && d < rows.size(); ++d)
      for (std::size_t s = 0; s < 5; ++s) evaporation[d][s] += rows[d][s];
  }
  // The canopy snow's sublimation leaves outside the total real evapotranspiration.
  const auto sublimation =
      fs::exists(out + "canopy_sublimation.stat")
          ? ZoneTableRows(out + "canopy_sublimation.stat")
          : std::vector<std::vector<double>>(runoff.size(), std::vector<double>(5, 0.0));
  std::vector<double> residuals(5, 0.0);
  for (std::size_t d = 2; d < runoff.size() && d <= precipitation.size(); ++d)
    for (std::size_t s = 0; s < 5; ++s)
      residuals[s] +=
          precipitation[d - 1][s] - evaporation.at(d)[s] - sublimation.at(d)[s] - runoff.at(d)[s];
  for (const char* store :
       {"snowstorage.stat", "interception_storage.stat", "canopy_load.stat", "sb2.stat"}) {
    if (!fs::exists(out + store)) continue;
    const auto content = ZoneTableRows(out + store);
    for (std::size_t s = 0; s < 5; ++s) residuals[s] -= content.back()[s] - content.at(1)[s];
  }
  // The model's precipitation table holds three decimals.
  const double per_row = UniformPrecipitation(f, out + "../") ? 4e-5 : 4e-5 + 5e-4;
  for (std::size_t s = 0; s < 5; ++s)
    if (!(std::abs(residuals[s]) <= 2e-3 + per_row * static_cast<double>(runoff.size())))
      failures.push_back({"outside account", "subbasin " + std::to_string(s + 1) + ": " +
                                                 std::to_string(residuals[s]) + " mm"});
}

// Half a unit of the last digit of a number as a table printed it.
double PrintedRounding(const std::string& word) {
  const std::size_t dot = word.find('.'), e = word.find_first_of("eE");
  const int decimals = dot == std::string::npos
                           ? 0
                           : static_cast<int>((e == std::string::npos ? word.size() : e) - dot - 1);
  const int exponent = e == std::string::npos ? 0 : std::stoi(word.substr(e + 1));
  return 0.5 * std::pow(10.0, exponent - decimals);
}

// A row of a booking file (its subbasins 1..5, then the basin), zeros without it.
std::vector<double> BookedRow(const std::string& path, const std::string& name) {
  std::vector<double> values(6, 0.0);
  if (!fs::exists(path)) return values;
  for (const std::string& line : SplitLines(ReadFile(path)))
    if (line.starts_with(name + "\t")) {
      std::istringstream in(line.substr(name.size() + 1));
      for (double& v : values) in >> v;
    }
  return values;
}

// A zone statistics table summed over its reports (or its last report alone), per subbasin
// 1..5, with half a unit of the last digit of every value it printed (its rounding, however many
// digits it writes).
struct TableSums {
  std::vector<double> sums = std::vector<double>(5, 0.0), rounding = sums;
};
TableSums SumRows(const std::string& path, bool last_only = false) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : SplitLines(ReadFile(path))) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() >= 9 && std::isdigit(static_cast<unsigned char>(words[0][0])) != 0)
      rows.push_back(words);
  }
  TableSums table;
  for (std::size_t r = last_only && !rows.empty() ? rows.size() - 1 : 0; r < rows.size(); ++r)
    for (std::size_t s = 0; s < 5; ++s) {
      table.sums[s] += ReadDouble(rows[r][4 + s]);
      table.rounding[s] += PrintedRounding(rows[r][4 + s]);
    }
  return table;
}

// A line of the map of which table holds which of the account's terms, the map that
// scripts/water-balance reads (scripts/water-balance-tables.txt): its term (d...: a store), the
// table (without ".stat") and the account's columns it holds, joined by "+".
struct HeldTerm {
  std::string term, table, columns;
};
std::vector<HeldTerm> TableMap() {
  const fs::path map =
      ExampleDir().parent_path().parent_path() / "scripts/water-balance-tables.txt";
  std::vector<HeldTerm> terms;
  for (const std::string& line : SplitLines(ReadFile(map.string()))) {
    std::istringstream fields(line);
    HeldTerm held;
    if ((fields >> held.term >> held.table >> held.columns) && !held.term.starts_with('#') &&
        held.columns != "-")
      terms.push_back(held);
  }
  return terms;
}

// Per set of the account's columns, the tables that hold it together ("a.stat + b.stat") and
// their values per subbasin 1..5, with their rounding.
using HeldColumns = std::map<std::string, std::pair<std::string, TableSums>>;

void AddHeld(HeldColumns& held, const std::string& columns, const std::string& table,
             const TableSums& sums, double sign = 1.0) {
  auto& [names, together] = held[columns];
  if (names.find(table) == std::string::npos) names += (names.empty() ? "" : " + ") + table;
  for (std::size_t s = 0; s < 5; ++s) {
    together.sums[s] += sign * sums.sums[s];
    together.rounding[s] += sums.rounding[s];
  }
}

// The tables' values against the account's row "run subbasin <s>" of each subbasin, to the
// rounding of both; `half` and `note` go into the messages.
void CompareHeld(const BalanceTable& account, const HeldColumns& held, const std::string& check,
                 const std::string& half, const std::string& note, Failures& failures) {
  for (const auto& [columns, tables] : held)
    for (std::size_t s = 0; s < 5; ++s) {
      const std::string key = "run subbasin " + std::to_string(s + 1);
      const auto row = std::find_if(account.rows.begin(), account.rows.end(),
                                    [&](const auto& r) { return r.first == key; });
      if (row == account.rows.end()) {
        failures.push_back({check, half + "no row \"" + key + "\" in the account"});
        return;
      }
      const TableSums& sums = tables.second;
      double booked = 0, rounding = sums.rounding[s] + 1e-9;
      std::istringstream names(columns);
      for (std::string name; std::getline(names, name, '+');) {
        const std::size_t at = account.Column(name);
        if (at >= account.columns.size()) continue;
        booked += row->second[at];
        rounding += 5e-7;
      }
      if (!(std::abs(sums.sums[s] - booked) <= rounding))
        failures.push_back({check, half + tables.first + " subbasin " + std::to_string(s + 1) +
                                       ": " + std::to_string(sums.sums[s]) + " mm, the account's " +
                                       columns + " " + std::to_string(booked) + " mm" + note});
    }
}

// The tables a user reads hold the model's account over the run, per subbasin: the map that
// scripts/water-balance reads (scripts/water-balance-tables.txt) names the account's terms each
// table holds. The canopy's stores start empty, so the last reports of their tables are the
// account's change of them; the reports of a flux table (of every spin-up pass, as the
// account's) add up to its terms, to the rounding of both: precipitation.stat the precipitation,
// qg.stat the runoff, etr.stat the evaporation but the canopy's sublimation,
// canopy_sublimation.stat that. The runoff the river network received
// ("routing_solute.txt", water_runoff) is the soil zone's runoff of its table (surface
// routing's, qgsr.stat, where that runs). The other stores' tables are held to the account in
// the second half of the warm start (CheckStoreTables). The terms no table holds are the
// account's alone, which CheckAccount closes.
void CheckTablesAgainstAccount(const Features& f, const std::string& out, Failures& failures) {
  const BalanceTable account = ReadBalance(ReadFile(out + "water_balance.txt"));
  HeldColumns held;
  for (const HeldTerm& m : TableMap()) {
    // The leaves and the canopy's snow start empty: their tables' last report is the change.
    if ((m.term.starts_with('d') && m.columns != "dS_canopy") ||
        !fs::exists(out + m.table + ".stat"))
      continue;
    // Where the cells receive more than the precipitation table (deposited snow, grids corrected
    // after their table), the account's precipitation is its own.
    if (m.columns == "precipitation" && (f.deposited_snow || f.untabled_precipitation)) continue;
    AddHeld(held, m.columns, m.table + ".stat",
            SumRows(out + m.table + ".stat", m.term.starts_with('d')));
  }
  CompareHeld(account, held, "tables and account", "", "", failures);
  const std::string routed = out + "routing_solute.txt";
  if (!f.routing || !fs::exists(routed)) return;
  const std::string source = fs::exists(out + "qgsr.stat") ? "qgsr.stat" : "qg.stat";
  const TableSums runoff = SumRows(out + source);
  for (const std::string& line : SplitLines(ReadFile(routed))) {
    if (!line.starts_with("water_runoff\t")) continue;
    std::istringstream fields(line.substr(13));
    for (std::size_t s = 0; s < 5; ++s) {
      double received = 0;
      fields >> received;
      if (!(std::abs(received - runoff.sums[s]) <= runoff.rounding[s] + 1e-8))
        failures.push_back(
            {"tables and account", "subbasin " + std::to_string(s + 1) + ": the rivers received " +
                                       std::to_string(received) + " mm of runoff, " + source +
                                       " holds " + std::to_string(runoff.sums[s]) + " mm"});
    }
  }
}

// The basin's value of row `name` of a booking file written at the end (0 without the file).
double Booked(const std::string& path, const std::string& name) {
  if (!fs::exists(path)) return 0.0;
  for (const std::string& line : SplitLines(ReadFile(path)))
    if (line.starts_with(name + "\t")) return ReadDouble(line.substr(line.rfind('\t') + 1));
  return 0.0;
}

// A column of the basin's row over the run ("run basin") of "water_balance.txt".
double BasinAccount(const std::string& out, const std::string& column) {
  const BalanceTable table = ReadBalance(ReadFile(out + "water_balance.txt"));
  const std::size_t at = table.Column(column);
  for (const auto& [key, values] : table.rows)
    if (key == "run subbasin basin" && at < values.size()) return values[at];
  return 0.0;
}

// Whether response units are on: every spin-up brings them.
bool ResponseUnits(const Features& f) {
  return SwitchedOn(f.text, "SpinUp");
}

// Whether the lakes act on the cells of "lake_codes.asc": the lake model is on and no response
// units switch it off. Where they do not act, a lake's balance file is still written, by the
// routing's reservoir of its description, and its cells are soil columns like any other.
bool LakesAct(const Features& f) {
  return SwitchedOn(f.text, "lake_model") && !ResponseUnits(f);
}

// The reservoirs of the routing descriptions ("SP <n> file = <balance file> V0 = <m3>") that are
// not lakes on the cells of "lake_codes.asc" (whose water is the ponding of those cells), where
// the lakes act.
std::vector<std::pair<std::string, double>> Reservoirs(const Features& f, const std::string& out) {
  std::set<std::string> lakes;
  if (LakesAct(f) && fs::exists(out + "../lake_codes.asc"))
    for (const double code : GridCells(out + "../lake_codes.asc"))
      if (code > 0) lakes.insert("lake" + std::to_string(std::lround(code)) + ".txt");
  std::vector<std::pair<std::string, double>> reservoirs;
  std::istringstream descriptions(SectionText(f.text, "routing_model"));
  for (std::string line; std::getline(descriptions, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    for (std::size_t i = 0; i + 7 < w.size(); ++i)
      if (w[i] == "SP" && w[i + 2] == "file" && w[i + 5] == "V0" && !lakes.contains(w[i + 4]))
        reservoirs.emplace_back(w[i + 4], std::strtod(w[i + 7].c_str(), nullptr));
  }
  return reservoirs;
}

// The river network's water over the run (mm over the basin), from the routing's bookings in
// "routing_solute.txt" (each the sum of its steps): what the subbasins' runoff, the inflows from
// outside and observed discharges in the place of simulated ones gave the rivers is what left
// at the outlet and with the abstractions that leave the basin, what the cells received from
// the rivers and reservoirs as irrigation less what the rivers still owe for it
// ("irrigation_solute.txt"), what losing streams gave the soil columns and the lakes the
// ponding of their cells ("river_infiltration", "lake_exchange" of "water_balance.txt"), or what
// the channels and the reservoirs hold more at the end than at the start (a reservoir's volume
// by the last row of its balance file, from the "V0" of its description; what falls on it or
// evaporates from it and what the aquifer gives it by the columns of that file). A run with
// `start` (a second half) starts its reservoirs from the first half's last rows.
void CheckRiverAccount(const Features& f, const std::string& out, Failures& failures,
                       const std::string& half = "", const std::string& start = "") {
  const std::string routed = out + "routing_solute.txt";
  if (!f.routing || !fs::exists(routed)) return;
  std::map<std::string, double> water;
  for (const std::string name :
       {"runoff", "inflow", "observed", "outlet", "abstracted", "channels_start", "channels_end"})
    water[name] = Booked(routed, "water_" + name);
  const std::string irrigation = out + "irrigation_solute.txt";
  water["irrigation received"] = Booked(irrigation, "surface_water");
  water["irrigation owed"] = Booked(irrigation, "owed");
  if (!start.empty())
    water["irrigation owed at the start"] = Booked(start + "irrigation_solute.txt", "owed");
  water["river infiltration"] = BasinAccount(out, "river_infiltration");
  water["lake exchange"] = BasinAccount(out, "lake_exchange");
  // "water_balance.txt" holds six decimals.
  double rounding =
      (water["river infiltration"] != 0 ? 5e-7 : 0.0) + (water["lake exchange"] != 0 ? 5e-7 : 0.0);
  const auto zones = GridCells(out + "../zones.asc");
  const double mm_per_m3 =
      1000.0 / (1e4 * static_cast<double>(std::count_if(zones.begin(), zones.end(),
                                                        [](double z) { return z > -9999; })));
  for (const auto& [file, initial] : Reservoirs(f, out)) {
    const auto rows = DataRows(out + file);
    if (rows.empty() || rows.back().size() < 26) {
      failures.push_back({"river account", half + "no rows in " + file});
      continue;
    }
    const auto before = start.empty() ? std::vector<std::vector<double>>{} : DataRows(start + file);
    const double v0 = before.empty() ? initial : before.back().at(6);
    water["reservoirs_start"] += v0 * mm_per_m3;
    water["reservoirs_end"] += rows.back()[6] * mm_per_m3;
    rounding += (Rounding(rows.back()[6]) + (before.empty() ? 0.0 : Rounding(v0))) * mm_per_m3;
    // The m3 of each step: the aquifer's (7 + 3 * 3), evaporation (7 + 3 * 4), precipitation.
    for (const auto& row : rows) {
      water["reservoirs' aquifer"] += row[16] * mm_per_m3;
      water["reservoirs' evaporation"] += row[19] * mm_per_m3;
      water["reservoirs' precipitation"] += row[22] * mm_per_m3;
      rounding += (Rounding(row[16]) + Rounding(row[19]) + Rounding(row[22])) * mm_per_m3;
    }
  }
  double scale = 1e-6;
  for (const auto& [name, amount] : water) scale += std::abs(amount);
  const double residual = water["runoff"] + water["inflow"] + water["observed"] +
                          water["reservoirs' aquifer"] + water["reservoirs' precipitation"] -
                          water["reservoirs' evaporation"] - water["outlet"] - water["abstracted"] -
                          (water["irrigation received"] - water["irrigation owed"] +
                           water["irrigation owed at the start"]) -
                          water["river infiltration"] - water["lake exchange"] -
                          (water["channels_end"] - water["channels_start"]) -
                          (water["reservoirs_end"] - water["reservoirs_start"]);
  if (std::isfinite(residual) && std::abs(residual) <= 1e-9 * scale + 5e-9 + rounding) return;
  std::ostringstream detail;
  detail.precision(10);
  detail << half << "residual " << residual << " mm (rounding " << rounding << "):";
  for (const auto& [name, amount] : water)
    if (amount != 0.0) detail << " " << name << " " << amount << ";";
  failures.push_back({"river account", detail.str()});
}

// The day of the yearly evaluation of dynamic glaciers (value 26 of [ice_firn]); {0, 0} without.
Day EvaluationDay(const Features& f) {
  const std::vector<std::size_t> lines = ValueLines(f.text, "ice_firn");
  Day day{0, 0};
  if (!f.dynamic || lines.size() < 26) return day;
  std::istringstream date(f.text.substr(lines[25], f.text.find('\n', lines[25]) - lines[25]));
  if (!(date >> day.day >> day.month)) return Day{0, 0};
  return day;
}

// Whether the yearly evaluation of dynamic glaciers falls on the run's last step.
bool EvaluatesOnLastDay(const Features& f, const Window& window) {
  const Day day = EvaluationDay(f);
  return day.day == window.last.day && day.month == window.last.month;
}

// The yearly evaluation of dynamic glaciers comes once, on the last step of its day, however the
// run started (cold or warm, at noon, on the evaluation day) and whatever the snow model's
// interval: process 0's diagnostics of the run in `dir` hold one evaluation for each pass over
// each evaluation day of `window` whose last step the run holds (`cut`: the run ends before the
// last day's last step, as a first half that ends at noon or a run that the coupled program
// stopped at the start of its last day), for each control file. The state's manifest records the
// step as the data give it, also after a run of one step.
void CheckEvaluationsAndStep(const Features& f, const fs::path& dir, const Window& window, bool cut,
                             int step, const std::string& run, Failures& failures) {
  const Day day = EvaluationDay(f);
  int expected = 0;
  for (int d = DayOfYear(window.first); d <= DayOfYear(window.last) - (cut ? 1 : 0); ++d)
    if (DateOfDay(d).day == day.day && DateOfDay(d).month == day.month) expected += f.passes;
  if (fs::exists(dir / "front-range-2.ctl")) expected *= 2;
  const std::string diag = ReadFile(dir / "Velorn_Diag_0.xml");
  int found = 0;
  for (std::size_t at = diag.find("glaciers changed"); at != std::string::npos;
       at = diag.find("glaciers changed", at + 1))
    ++found;
  if (found != expected)
    failures.push_back({"evaluations", run + ": " + std::to_string(found) +
                                           " evaluations of dynamic glaciers for " +
                                           std::to_string(expected) + " evaluation days"});
  const fs::path manifest = dir / "output/velorn_state.txt";
  if (!fs::exists(manifest)) return;
  const std::string text = ReadFile(manifest);
  if (text.find("status complete") == std::string::npos) return;
  const std::size_t at = text.find(" step ");
  if (at == std::string::npos || std::atoi(text.c_str() + at + 6) != step)
    failures.push_back({"manifest", run + ": the state's manifest gives another step than the " +
                                        std::to_string(step) + " minutes of the data: " +
                                        text.substr(0, text.find("status"))});
}

// Per subbasin 1..5 at [s - 1]: what turns the glacier storages' content of the last table row
// into their content at the end. The row holds the step's end before that step's yearly
// evaluation of dynamic glaciers; an evaluation on the run's last step scales their content by
// the subbasin's glacier share after it over that before (`before_shares`: the shares the last
// pass started from, the run's start with one pass).
std::vector<double> LastEvaluationScale(const Features& f, const std::string& out,
                                        const Window& window, const std::string& before_shares) {
  std::vector<double> scale(5, 1.0);
  if (!EvaluatesOnLastDay(f, window) || !fs::exists(out + "glacier_fraction_end.asc")) return scale;
  const auto zones = GridCells(out + "../zones.asc");
  const auto before = GridCells(before_shares);
  const auto after = GridCells(out + "glacier_fraction_end.asc");
  std::vector<double> sums(10, 0.0);
  for (std::size_t i = 0; i < zones.size() && i < before.size() && i < after.size(); ++i) {
    const long s = std::lround(zones[i]);
    if (zones[i] <= -9999 || s < 1 || s > 5) continue;
    sums[2 * (s - 1)] += std::clamp(before[i], 0.0, 1.0);
    sums[2 * (s - 1) + 1] += std::clamp(after[i], 0.0, 1.0);
  }
  for (std::size_t s = 0; s < 5; ++s)
    if (sums[2 * s] > 0) scale[s] = sums[2 * s + 1] / sums[2 * s];
  return scale;
}

// Whether the mass of tracer `t` is checked: it comes with the rain alone (the runoff on its way
// is booked, surface routing's too, "runoff_concentration_solute.txt"). The precipitation
// that brought it is the interpolator's table, or the sum of its grid where the cells receive
// another (snow deposition adds snow, which brings none). An evaporating
// tracer's stores hold its concentration: its mass is known where its water is, in the leaves,
// a single snow pack, the soil layers, the pond and the aquifer's layers (the water that carries
// their solute is written with the heads), a lake's in its balance file, a dynamic glacier
// part's pack, firn and the ice its firn became. Glacier evaluations, response units and data
// assimilation set water where its concentration stays, which the model books (each store's
// concentration times its water; what irrigation moves flows, and what of it is on its way is
// no store's). Static glaciers hold it in the cell's snow pack and the glacier storages'
// amounts. Under the layered snow pack its water is the snow model's storage, at the snow
// model's concentration.
// `started`: what the run started with is known (a second half, from the state the first half
// wrote), so a tracer from any source is checked.
bool MassChecked(const Tracer& t, bool started = false) {
  return t.RainOnly() || started;
}

// The share of a tracer that its decay leaves over `minutes` (1 without decay): the half-time of
// its line in days, as the model reads it ("half_time = <value> d" or "= <value>d"; another unit
// is no half-time the model runs with).
double DecayShare(const Features& f, const Tracer& t, double minutes) {
  if (!t.decaying) return 1.0;
  std::istringstream lines(SectionText(f.text, "substance_transport"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name) || name != t.name || line.find("half_time") == std::string::npos) continue;
    std::istringstream half(line.substr(line.find('=', line.find("half_time")) + 1));
    std::string word, unit;
    half >> word;
    if (word.size() > 1 && word.back() == 'd')
      word.pop_back(), unit = "d";
    else
      half >> unit;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (word.empty() || *end != '\0' || unit != "d" || !(value >= 0))
      throw std::runtime_error("the half-time of " + t.name + " is none the model reads: " + line);
    return value > 0 ? std::pow(0.5, minutes / (value * 1440.0)) : 0.0;
  }
  return 0.0;
}

// What the stores of run `out` hold of tracer `t` at its end, by part, in mm x concentration
// over the basin (the irrigation water on its way among them); `rounding` takes what the tables'
// rounding and the digits of the grids' written form leave open.
std::map<std::string, double> TracerStores(const Features& f, const Tracer& t,
                                           const std::string& out, const Window& window,
                                           const std::string& before_shares, double& rounding,
                                           Failures& failures) {
  const auto zones = GridCells(out + "../zones.asc");
  const double cells = static_cast<double>(
      std::count_if(zones.begin(), zones.end(), [](double z) { return z > -9999; }));
  // Cells of 100 m: a m3 over the basin is this many mm.
  const double mm_per_m3 = 1000.0 / (cells * 1e4);
  // The shares at the end (written as doubles: the run writes them at the end).
  std::vector<double> glacier;
  if (f.dynamic)
    glacier =
        GridCells(out + (fs::exists(out + "glacier_fraction_end.asc") ? "glacier_fraction_end.asc"
                                                                      : "../glacier_fraction.asc"));
  // Each store's sum over the cells, weighed by the cell's glacier-free part (1 - g) or its
  // glacier part (g); `water`: a grid of the water that carries a concentration, times `per`
  // (its unit in mm over a cell); `signed_amounts`: a grid whose amounts may lie below -9999
  // (see GridValues).
  const auto weighed = [&](const std::string& name, int part, const std::string& water = "",
                           double per = 1.0, bool signed_amounts = false) {
    if (!fs::exists(out + name)) return 0.0;
    std::size_t levels = 0, water_levels = 0;
    const std::vector<double> values = GridValues(out + name, levels, signed_amounts);
    const std::vector<double> amounts = water.empty() || !fs::exists(out + water)
                                            ? std::vector<double>{}
                                            : GridValues(out + water, water_levels);
    // (A stack of water beside a grid gives its level 0, the total: the firn's.)
    const std::size_t stride = levels == 1 && water_levels > 1 ? water_levels : 1;
    if (!water.empty() && amounts.size() != values.size() * stride) {
      failures.push_back({"tracer account", "no grid " + water + " of the water that carries " +
                                                "the concentrations of " + name});
      return std::nan("");
    }
    double sum = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double g = glacier.empty() ? 0.0 : std::clamp(glacier[i / levels], 0.0, 1.0);
      const double weight = part == 0 ? 1.0 : part == 1 ? 1.0 - g : g;
      const double amount = water.empty() ? 1.0 : amounts[i * stride] * per;
      sum += values[i] * weight * amount;
      rounding += std::abs(values[i] * amount) * f.grid_precision *
                  ((water.empty() ? 1.0 : 2.0) * std::abs(weight) + g) / cells;
    }
    return sum / cells;
  };
  const std::string& n = t.name;
  // The parts of the account, named for the message.
  std::map<std::string, double> parts;
  parts["soil zone"] = weighed(n + "inter" + f.grid_ext, 1);
  if (!t.evaporating) {
    for (const std::string store : {"snow_", "unsat"})
      parts["soil zone"] += weighed(n + store + f.grid_ext, 1);
  } else {
    // An evaporating tracer's snow cover and soil layers hold its concentration: times the
    // pack's water and each layer's (its water content times its thickness, from the surface's
    // and the layers' floors' elevations of "hgeo"); level 0, the surface, times the pond's.
    parts["soil zone"] += weighed(n + "snow_" + f.grid_ext, 1, "snowstorage.dbl");
    // (Without the soil zone the cells hold no layers.)
    if (f.soil) {
      std::size_t levels = 0, theta_levels = 0, floor_levels = 0;
      const std::vector<double> c = GridValues(out + n + "unsat" + f.grid_ext, levels),
                                theta = GridValues(out + "theta.stk", theta_levels),
                                floors = GridValues(out + "hgeo.stk", floor_levels);
      if (levels != theta_levels || levels != floor_levels || c.size() != theta.size() ||
          c.size() != floors.size() || (!glacier.empty() && glacier.size() * levels != c.size())) {
        failures.push_back({"tracer account", n + ": the soil's tracer stack, \"theta.stk\", "
                                                  "\"hgeo.stk\" and the glacier shares differ "
                                                  "in size"});
        return {{"soil zone", std::nan("")}};
      }
      const std::vector<double> pond =
          fs::exists(out + "pond.dbl") ? GridCells(out + "pond.dbl") : std::vector<double>{};
      // (The column is the glacier-free part's.)
      for (std::size_t i = 0; i < c.size(); ++i) {
        const double free = glacier.empty() ? 1.0 : 1.0 - std::clamp(glacier[i / levels], 0.0, 1.0);
        if (i % levels == 0 && i / levels < pond.size() && pond[i / levels] > 0) {
          parts["soil zone"] += free * c[i] * pond[i / levels] / cells;
          rounding += std::abs(c[i] * pond[i / levels]) * 2 * f.grid_precision / cells;
        } else if (i % levels > 0) {
          const double thickness = floors[i - 1] - floors[i];
          parts["soil zone"] += free * c[i] * theta[i] * thickness * 1000 / cells;
          rounding += std::abs(c[i] * theta[i]) * 1000 * f.grid_precision *
                      (2 * std::abs(thickness) + std::abs(floors[i - 1]) + std::abs(floors[i])) /
                      cells;
        }
      }
    }
  }
  if (!t.evaporating) {
    for (const std::string store : {"snowg", "firn_", "ice__"})
      parts["glacier parts"] += weighed(n + store + f.grid_ext, 2);
  } else if (f.dynamic) {
    // An evaporating tracer's glacier part holds its concentration in the part's pack (the
    // on-glacier solid and liquid grids), its firn (the firn stack's total) and the ice its firn
    // became.
    for (const std::string water : {"og1.asc", "og2.asc"})
      parts["glacier parts"] += weighed(n + "snowg" + f.grid_ext, 2, water);
    parts["glacier parts"] += weighed(n + "firn_" + f.grid_ext, 2, "firn.stk") +
                              weighed(n + "ice__" + f.grid_ext, 2, "youngice" + f.grid_ext);
  }
  // The aquifer of a glacierized cell trades with its soil column alone: its solute (and what
  // a fixed head there passed on) is per mm of the glacier-free part, as its water is.
  // An evaporating tracer's layer holds its concentration in the water that carries it, which
  // the aquifer writes beside its heads (m3 of a cell of 100 m).
  for (int layer = 1; layer <= 9; ++layer) {
    const std::string l = std::to_string(layer);
    parts["aquifer"] += t.evaporating ? weighed(n + l + "grou" + f.grid_ext, 1,
                                                "gwhead" + l + "_solute_water.dbl", 0.1)
                                      : weighed(n + l + "grou" + f.grid_ext, 1);
  }
  // What left through fixed heads: negative where a boundary fed the aquifer, in a cell of a
  // well-conducting aquifer far below -9999 mm x concentration. It left per mm of the
  // glacier-free part at the shares of its steps: weighed by those of the end, as the aquifer,
  // with what the evaluations changed of it among their bookings.
  parts["fixed heads"] = weighed(n + "outgrou" + f.grid_ext, 1, "", 1.0, true);
  // Surface routing holds on the cells water the soil zone gave as runoff, which runs off or
  // enters the soil again in a later step (silting-up hands it back): a store of its own, with
  // or without discharge routing.
  parts["surface"] = weighed(
      n + "Surfa" + f.grid_ext, 0,
      fs::exists(out + "surface_storage.dbl") ? "surface_storage.dbl" : "surface_storage.asc");
  // Tables of amounts: the glacier storages per subbasin, the channels in their total column.
  const auto held = Table(out + n + "glsto.sta");
  const std::vector<double> scale = LastEvaluationScale(f, out, window, before_shares);
  for (std::size_t s = 0; s < 5 && held.size() > 1; ++s) {
    parts["glacier storages"] += held[0][s] * held.back()[s] * scale[s];
    rounding +=
        held[0][s] * (Rounding(held.back()[s]) + 2 * f.grid_precision * held.back()[s]) * scale[s];
  }
  const auto channels = DataRows(out + n + "chann.sta");
  if (!channels.empty()) {
    parts["channels"] = channels.back().back();
    rounding += Rounding(channels.back().back());
  }
  // Reservoirs and lakes: their volume (m3) at the end at their concentration. A lake of the
  // routing counts by its balance file, not by the water on its cells: the soil zone writes its
  // grids before the routing's last lake step (where response units switch the soil zone's
  // lakes off, no lake step books an exchange and its cells are soil columns like any other).
  // That step takes the surface solute of the lake cells the soil left ponded ("pond.dbl" holds
  // the ponding as the soil wrote it); a dry lake cell keeps what its surface holds without water
  // (under layered snow the solute of the snow's outflow and the rain reaches the surface, their
  // water the pack), which counts with the soil zone.
  const std::size_t index = static_cast<std::size_t>(&t - f.tracers.data());
  const std::size_t from_end = f.tracers.size() - index;
  for (const std::string& file : f.reservoirs) {
    const auto rows = DataRows(out + file);
    if (rows.empty()) continue;
    const double volume = rows.back().at(6), c = rows.back().at(rows.back().size() - from_end);
    parts["reservoirs"] += volume * c * mm_per_m3;
    rounding += ProductRounding(volume, Rounding(volume), c, Rounding(c)) * mm_per_m3;
  }
  // (A lake counts where it acts and its balance file was written: the routing ran it.)
  const bool lakes_act = LakesAct(f);
  const auto lake_held = [&](const std::string& file) {
    return lakes_act && file.starts_with("lake") && fs::exists(out + file) &&
           std::find(f.reservoirs.begin(), f.reservoirs.end(), file) != f.reservoirs.end();
  };
  const bool lakes_held = std::any_of(f.reservoirs.begin(), f.reservoirs.end(), lake_held);
  if (lakes_held && fs::exists(out + "../lake_codes.asc")) {
    const auto lakes = GridCells(out + "../lake_codes.asc");
    std::size_t levels = 0;
    const std::vector<double> soil = GridValues(out + n + "unsat" + f.grid_ext, levels);
    const std::vector<double> pond =
        fs::exists(out + "pond.dbl") ? GridCells(out + "pond.dbl") : std::vector<double>{};
    if (pond.size() != lakes.size()) {
      failures.push_back({"tracer account", n + ": no ponding grid \"pond.dbl\" of the basin's "
                                                "cells beside the lakes' exchange"});
      return {{"soil zone", std::nan("")}};
    }
    for (std::size_t i = 0; i < lakes.size() && !soil.empty(); ++i)
      if (lakes[i] > 0 && pond[i] > 0 &&
          lake_held("lake" + std::to_string(std::lround(lakes[i])) + ".txt"))
        parts["soil zone"] -= soil.at(i * levels) * (t.evaporating ? pond[i] : 1.0) / cells;
  }
  parts["irrigation on its way"] = Booked(out + "irrigation_solute.txt", n + "_pending");
  return parts;
}

// The mass of tracer `t` (its name): what the rain brought (and, with `start`, what the stores
// held at the start: a second half's) against what the stores hold at the end and what left, in
// mm x concentration over the basin. A tracer that keeps what it has closes; one that decays or
// evaporates can only have lost, and one that decays no more than its half-time takes.
void CheckTracerMass(const Features& f, const Tracer& t, const std::string& out,
                     const Window& window, const std::string& before_shares, Failures& failures,
                     const std::map<std::string, double>* start = nullptr,
                     double start_rounding = 0, const std::string& half = "") {
  // What the tables' rounding leaves open: the discharge table has five decimals (of m3/s), the
  // others six significant digits.
  double rounding = start_rounding;
  std::map<std::string, double> parts =
      TracerStores(f, t, out, window, before_shares, rounding, failures);
  const std::string& n = t.name;
  // The soil zone's runoff concentration (flow-time zones, linear storages): its booking of the
  // end, over the basin (the last column); what it held at the start is among what the stores
  // held then, which decays as theirs does.
  double concentration_start = 0;
  if (fs::exists(out + "runoff_concentration_solute.txt"))
    for (const std::string& line : SplitLines(ReadFile(out + "runoff_concentration_solute.txt"))) {
      const bool end = line.starts_with(n + "_end\t");
      if (!end && !line.starts_with(n + "_start\t")) continue;
      const double value = ReadDouble(line.substr(line.rfind('\t') + 1));
      (end ? parts["runoff concentration"] : concentration_start) += value;
    }
  // What left the basin (at the outlet, with the abstractions that leave it) and what the rivers
  // and reservoirs gave irrigation beyond what the cells received: the routing's and the
  // irrigation's bookings; without routing, each subbasin's runoff at its concentration.
  const std::string routed = out + "routing_solute.txt";
  if (f.routing && fs::exists(routed)) {
    parts["outlet"] = Booked(routed, n + "_outlet");
    parts["abstractions"] = Booked(routed, n + "_abstracted");
    // What observed discharges in the place of simulated ones and inflows from outside the basin
    // put into the rivers.
    parts["observed and inflows, less"] =
        -Booked(routed, n + "_observed") - Booked(routed, n + "_inflow");
  } else if (f.routing) {
    failures.push_back({"tracer account", "no routing_solute.txt"});
  } else {
    // Where surface routing runs, its runoff leaves the cells (the soil zone's less what stays
    // on them), at the concentration of its table.
    const std::string surface_runoff = Value(f.text, "SurfaceRoutingModel", 7);
    const bool surface = !surface_runoff.empty() && fs::exists(out + surface_runoff) &&
                         fs::exists(out + n + "Surfa.sta");
    const auto runoff = ZoneTableRows(out + (surface ? surface_runoff : "qg.stat"));
    const auto concentration = Table(out + n + (surface ? "Surfa.sta" : "unsat.sta"));
    for (std::size_t d = 1; d < runoff.size() && d < concentration.size(); ++d)
      for (std::size_t s = 0; s < 5; ++s) {
        const double q = runoff[d][s], c = concentration[d][s];
        parts["outlets"] += runoff[0][s] * q * c;
        rounding += runoff[0][s] * ProductRounding(q, Rounding(q, 6), c, Rounding(c));
      }
  }
  const std::string irrigation = out + "irrigation_solute.txt";
  // What the rivers and reservoirs gave irrigation is what the cells received from them, what
  // is still on its way and what decayed there.
  // (The bookings leave an evaporating tracer out: what its cells received is in their stores.)
  if (fs::exists(irrigation) && fs::exists(routed) && !t.evaporating) {
    const double given = Booked(routed, n + "_irrigation");
    const double received = Booked(irrigation, n) + Booked(irrigation, n + "_pending") -
                            (start != nullptr && start->contains("irrigation on its way")
                                 ? start->at("irrigation on its way")
                                 : 0.0) +
                            Booked(irrigation, n + "_decayed");
    // Five booked values of nine decimals: half a unit of the last of each.
    if (std::abs(given - received) > 2.5e-9 + 1e-6 * std::abs(given))
      failures.push_back({"tracer account", half + n + ": the rivers gave irrigation " +
                                                std::to_string(given) + ", the cells received " +
                                                std::to_string(received) +
                                                " with what is on its way and decayed there"});
    // What is on its way the rivers and reservoirs gave and no cell received yet: in no subbasin
    // did the cells receive more than was given.
    for (const std::string& line : SplitLines(ReadFile(irrigation))) {
      if (!line.starts_with(n + "_pending\t")) continue;
      std::istringstream in(line.substr(n.size() + 9));
      double least = 0;
      for (double value; in >> value;) least = std::min(least, value);
      if (least < -1e-9)
        failures.push_back({"tracer account", half + n + ": irrigation on its way " +
                                                  std::to_string(least) +
                                                  ": the cells received more than was given"});
    }
  }
  // The bookings of what no flow brought ("<what>_solute.txt": a row per tracer, its last
  // column the basin's): what glacier evaluations, response units and data assimilation moved.
  // Irrigation and the lake exchange move solute within the path.
  for (const char* booking :
       {"glacier_evaluation_solute.txt", "response_unit_solute.txt", "assimilation_solute.txt"})
    parts["booked, less"] -= Booked(out + booking, n);
  double found = 0;
  for (const auto& [part, amount] : parts) found += amount;
  // The rain over the basin: each subbasin's by its area share (row 0 of a zone table, which
  // rounds the shares: their sum weighs).
  const std::vector<double> shares = ZoneTableRows(out + "precipitation.stat").at(0);
  const double area = std::accumulate(shares.begin(), shares.end(), 0.0);
  double rain = 0;
  const bool tabled = !UniformPrecipitation(f, out + "../");
  for (const std::vector<double>& row : SubbasinPrecipitation(f, out, window))
    for (std::size_t s = 0; s < 5; ++s) {
      rain += shares[s] / area * row[s];
      // The model's table of it holds three decimals.
      if (tabled) rounding += t.rain * f.passes * shares[s] / area * Rounding(row[s], 3);
    }
  const double input = t.rain * rain * f.passes;
  // What the stores held at the start: a second half's from the first half's end.
  double held = concentration_start;
  if (start != nullptr)
    for (const auto& [part, amount] : *start) held += amount;
  // The start is read from grids of doubles: only the model's round-off leaves it open.
  const double slack = 1e-6 * input + 1e-8 * std::abs(held) + rounding + 1e-9;
  // Every amount has decayed at most over the whole run (the steps of all passes).
  const double kept =
      t.evaporating ? 0.0 : DecayShare(f, t, 1440.0 * Days(window) * f.passes * f.pace);
  const bool closes = !t.evaporating && !t.decaying;
  // What left through fixed heads counts from the start of the run a warm start continues: no
  // store, so nothing of what it held at the start decays; where the boundaries fed the aquifer
  // on balance, they brought solute.
  const double boundary =
      start != nullptr && start->contains("fixed heads") ? start->at("fixed heads") : 0.0;
  // What observed discharges and inflows brought the rivers (where they took, that left), what
  // the boundaries brought, and what the bookings gave the stores (a response unit's copy gives
  // its other cells the solute its master received beyond theirs): from where it came in, it
  // decays as the rain's solute does, which the booking does not follow.
  // Irrigation pumped where layer 1 holds a fixed head takes its water and solute from the
  // boundary, inside the net of what left there: that solute came in and decays in the cells.
  // No table tells which cells' irrigation was pumped at a fixed head, so where fixed heads
  // passed solute, all the solute irrigation took from the groundwater ("<name>_groundwater")
  // counts as brought (what the aquifer gave of it may then decay twice: a bound, not the
  // amount).
  const double pumped = parts["fixed heads"] != 0.0 || boundary != 0.0
                            ? Booked(out + "irrigation_solute.txt", n + "_groundwater")
                            : 0.0;
  const double brought = std::max(0.0, -parts["observed and inflows, less"]) +
                         std::max(0.0, boundary - parts["fixed heads"]) + pumped +
                         std::max(0.0, -parts["booked, less"]);
  if (std::isfinite(found) && std::isfinite(held) &&
      (closes
           ? std::abs(found - held - input) <= slack
           : found <= held + input + slack &&
                 found - boundary + brought >= kept * (held - boundary + input + brought) - slack))
    return;
  std::ostringstream detail;
  detail.precision(9);
  detail << half << n;
  if (!closes) detail << " (it can only lose, keeping at least " << kept << " of it)";
  detail << ": brought " << input << ", held at the start " << held << ", found " << found
         << " (rounding of the tables " << rounding << "):";
  for (const auto& [part, amount] : parts)
    if (amount != 0.0) detail << " " << part << " " << amount << ";";
  if (concentration_start != 0.0)
    detail << " at the start runoff concentration " << concentration_start << ";";
  if (start != nullptr)
    for (const auto& [part, amount] : *start)
      if (amount != 0.0) detail << " at the start " << part << " " << amount << ";";
  failures.push_back({"tracer account", detail.str()});
}

// Where nothing moves a tracer between cells (no snow that slides or drifts, no water on the
// surface, aquifer, glaciers, response units, irrigation, lakes or data assimilation, no
// layered pack and one pass: see `local`) and every cell takes the one station's precipitation,
// what a cell's stores hold at the end of a tracer from the rain alone (its leaves, its snow pack
// and its soil layers) is at most what the rain brought that cell. It bounds an evaporating
// tracer's concentration where the leaves, which keep its mass while their water evaporates,
// raise it above the rain's.
void CheckCellMass(const Features& f, const Tracer& t, const std::string& out, const Window& window,
                   Failures& failures) {
  const int snow = std::atoi(Value(f.text, "snow_model", 3).c_str());
  if (!t.RainOnly() || !f.local || snow > 5 || !UniformPrecipitation(f, out + "../")) return;
  const std::vector<double> rain = StationPrecipitation(out + "../", f, window);
  const double input = t.rain * std::accumulate(rain.begin(), rain.end(), 0.0);
  const std::string& n = t.name;
  std::size_t levels = 0, unused = 0, theta_levels = 0, floor_levels = 0;
  const std::vector<double> zones = GridCells(out + "../zones.asc");
  const auto cells = [&](const std::string& name) {
    return fs::exists(out + name) ? GridValues(out + name, unused)
                                  : std::vector<double>(zones.size(), 0.0);
  };
  const std::vector<double> leaves = cells(n + "inter" + f.grid_ext),
                            pack = cells(n + "snow_" + f.grid_ext),
                            water = cells("snowstorage.dbl");
  const std::vector<double> soil = GridValues(out + n + "unsat" + f.grid_ext, levels),
                            theta = GridValues(out + "theta.stk", theta_levels),
                            floors = GridValues(out + "hgeo.stk", floor_levels);
  if (theta_levels != levels || floor_levels != levels || soil.size() != theta.size() ||
      soil.size() != floors.size() || leaves.size() != zones.size() ||
      soil.size() != zones.size() * levels)
    return failures.push_back({"bounds", n + ": the grids of the cells' stores differ in size"});
  for (std::size_t i = 0; i < zones.size(); ++i) {
    if (zones[i] <= -9999) continue;
    double held = leaves[i] + pack[i] * (t.evaporating ? water[i] : 1.0);
    // What the digits of the grids' written form leave open, in units of their precision.
    double open = std::abs(leaves[i]) + std::abs(held - leaves[i]) * (t.evaporating ? 2 : 1);
    for (std::size_t k = t.evaporating ? 1 : 0; k < levels; ++k) {
      const std::size_t at = i * levels + k;
      const double thickness = t.evaporating ? floors[at - 1] - floors[at] : 0.0;
      held += t.evaporating ? soil[at] * theta[at] * thickness * 1000 : soil[at];
      open += t.evaporating
                  ? std::abs(soil[at] * theta[at]) * 1000 *
                        (2 * std::abs(thickness) + std::abs(floors[at - 1]) + std::abs(floors[at]))
                  : std::abs(soil[at]);
    }
    if (!(held <= input * (1 + 1e-6) + 1e-9 + open * f.grid_precision))
      return failures.push_back({"bounds", n + "unsat.dbl: cell " + std::to_string(i + 1) +
                                               " holds " + std::to_string(held) + " of " + n +
                                               ", the rain brought it " + std::to_string(input)});
  }
}

// The entry of the files each process writes its share of (see `Outputs`).
constexpr const char* kShares = "_### (process shares)";

// Every number of every output finite: a word of a text file that reads as "nan" or "inf" (with
// a sign or not), a value of a binary grid or stack that is not a number. `half` names the run.
void CheckFinite(const std::map<std::string, std::string>& outputs, const std::string& out,
                 const std::string& half, Failures& failures) {
  for (const auto& [name, text] : outputs) {
    if (name.ends_with(kShares)) continue;
    if (IsBinaryGridFile(text)) {
      std::size_t levels = 0;
      const std::vector<double> values = GridValues(out + name, levels);
      if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
        failures.push_back({"finite", half + name + ": a value that is not a number"});
      continue;
    }
    if (text.find('\0') != std::string::npos) continue;  // another binary file
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      std::string w = word.substr(word[0] == '-' || word[0] == '+' ? 1 : 0);
      std::transform(w.begin(), w.end(), w.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (w == "nan" || w == "inf" || w == "infinity" || w.starts_with("nan(")) {
        failures.push_back({"finite", half + name + ": " + word});
        break;
      }
    }
  }
}

// What the comparisons of outputs leave out is finite too: the storage content files that
// every process writes of its own cells ("soilstorage_<rank>", which a warm start reads) and
// the diagnostics file, whose numbers a user reads.
void CheckStateFinite(const fs::path& dir, const std::string& half, Failures& failures) {
  std::vector<fs::path> files = {dir / "Velorn_Diag_0.xml"};
  for (const auto& entry : fs::directory_iterator(dir / "output"))
    if (entry.path().filename().string().starts_with("soilstorage_")) files.push_back(entry.path());
  for (const fs::path& file : files) {
    if (!fs::exists(file)) continue;
    // The diagnostics' numbers stand among quotes and punctuation.
    std::string text = ReadFile(file);
    if (file.extension() == ".xml")
      std::replace_if(
          text.begin(), text.end(),
          [](char ch) { return std::string_view("\"=,;:()").find(ch) != std::string_view::npos; },
          ' ');
    std::map<std::string, std::string> one = {{file.filename().string(), text}};
    CheckFinite(one, (file.parent_path() / "").string(), half, failures);
  }
}

// Each layer's water content at the end at most its own soil's saturated content, with the
// tolerance of the soil column's own test (0.001); a member of a response unit carries its
// master's column, of whichever soil.
void CheckSaturation(const Features& f, const std::string& out, Failures& failures) {
  if (!fs::exists(out + "theta.stk")) return;
  const std::map<long, SoilProfile> soils = Soils(f.text);
  const bool units = ResponseUnits(f);
  std::vector<double> wettest;
  for (const auto& [code, soil] : soils) {
    wettest.resize(std::max(wettest.size(), soil.saturated.size()), 0.0);
    for (std::size_t k = 0; k < soil.saturated.size(); ++k)
      wettest[k] = std::max(wettest[k], soil.saturated[k]);
  }
  std::size_t levels = 0;
  const std::vector<double> theta = GridValues(out + "theta.stk", levels);
  const std::vector<double> types = GridCells(out + "../soil.asc");
  for (std::size_t i = 0; i < types.size() && (i + 1) * levels <= theta.size(); ++i) {
    if (types[i] <= -9999) continue;
    const auto soil = soils.find(std::lround(types[i]));
    const std::vector<double>& saturated = units ? wettest
                                           : soil != soils.end()       ? soil->second.saturated
                                                                       : wettest;
    for (std::size_t k = 1; k < levels && k < saturated.size(); ++k)
      if (!(theta[i * levels + k] <= saturated[k] + 0.001))
        return failures.push_back(
            {"bounds", "theta.stk: cell " + std::to_string(i + 1) + " layer " + std::to_string(k) +
                           " at " + std::to_string(theta[i * levels + k]) +
                           ", above its soil's saturated content " + std::to_string(saturated[k])});
  }
}

// The stores of single cells in every step: those of the multipoint file "points.txt" (see
// `AddStorePoints`: columns "<symbol>/<column>/<row>[/<level>]") and of the control point
// ("theta.txt": each layer's water content; "other.txt": its ponding and water table). No water
// below 0, no water table above the surface, each layer's water content within its soil's
// saturated content (the wettest soil's for a member of a response unit, which carries its
// master's column). -9999: a store the run does not have.
void CheckPointBounds(const Features& f, const std::string& out, Failures& failures) {
  const std::map<long, SoilProfile> soils = Soils(f.text);
  std::vector<double> wettest;
  for (const auto& [code, soil] : soils) {
    wettest.resize(std::max(wettest.size(), soil.saturated.size()), 0.0);
    for (std::size_t k = 0; k < soil.saturated.size(); ++k)
      wettest[k] = std::max(wettest[k], soil.saturated[k]);
  }
  const bool units = ResponseUnits(f);
  const GridFile types = ReadGridFile(out + "../soil.asc");
  const auto saturated = [&](long column, long row, long level) {
    const std::size_t i = static_cast<std::size_t>((row - 1) * types.geometry.ncols + column - 1);
    const auto soil =
        i < types.values.size() ? soils.find(std::lround(types.values[i])) : soils.end();
    const std::vector<double>& profile =
        units || soil == soils.end() ? wettest : soil->second.saturated;
    return level >= 1 && static_cast<std::size_t>(level) < profile.size() ? profile[level] : 1.0;
  };
  // A file's columns by their header (line `header`), each bounded by `bound` from its name.
  const auto check =
      [&](const std::string& name, std::size_t header,
          const std::function<std::pair<double, double>(const std::string&)>& bound) {
        if (!fs::exists(out + name)) return;
        const std::vector<std::string> lines = SplitLines(ReadFile(out + name));
        if (lines.size() <= header) return;
        std::vector<std::string> columns;
        std::istringstream words(lines[header]);
        for (std::string word; std::getline(words, word, '\t');) columns.push_back(word);
        std::vector<std::pair<double, double>> bounds;
        for (const std::string& column : columns) bounds.push_back(bound(column));
        for (std::size_t n = header + 1; n < lines.size(); ++n) {
          if (lines[n].empty() || std::isdigit(static_cast<unsigned char>(lines[n][0])) == 0)
            continue;
          std::istringstream row(lines[n]);
          std::size_t k = 0;
          for (std::string word; std::getline(row, word, '\t'); ++k) {
            const double value = std::strtod(word.c_str(), nullptr);
            if (k < 4 || k >= bounds.size() || value == -9999) continue;
            if (!(value >= bounds[k].first && value <= bounds[k].second)) {
              char range[96];
              std::snprintf(range, sizeof range, "%g outside %g to %g", value, bounds[k].first,
                            bounds[k].second);
              return failures.push_back({"bounds", name + ": " + columns[k] + " on " +
                                                       lines[n].substr(0, lines[n].find('\t', 8)) +
                                                       ": " + range});
            }
          }
        }
      };
  const std::pair<double, double> any = {-1e300, 1e300}, water = {-1e-9, 1e300},
                                  table = {-1e300, 1e-9};
  check("points.txt", 0, [&](const std::string& column) {
    std::vector<std::string> parts;
    std::istringstream in(column);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (parts.size() == 4 && parts[0] == "TH")
      return std::pair{
          -1e-9, saturated(std::stol(parts[1]), std::stol(parts[2]), std::stol(parts[3])) + 0.001};
    if (parts.size() != 3) return any;
    if (parts[0] == "GWD") return table;
    for (const auto& [symbol, id] : kStorePoints)
      if (parts[0] == symbol) return water;
    return any;
  });
  // The control point's cell: "theta[<row>][<column>][1]", then "[2]", ...
  long row = 0, column = 0;
  if (fs::exists(out + "theta.txt")) {
    const std::string head = SplitLines(ReadFile(out + "theta.txt")).at(0);
    std::sscanf(head.c_str() + std::min(head.find("theta["), head.size()), "theta[%ld][%ld]", &row,
                &column);
  }
  check("theta.txt", 0, [&](const std::string& name) {
    long level = 0;
    if (row > 0 &&
        std::sscanf(name.c_str() + std::min(name.rfind('['), name.size()), "[%ld]", &level) == 1)
      return std::pair{-1e-9, saturated(column, row, level) + 0.001};
    return any;
  });
  check("other.txt", 0, [&](const std::string& name) {
    return name == "ACT_POND" ? water : name == "GWST" ? table : any;
  });
}

// No concentration below 0, none of an evaporating tracer above its highest source.
void CheckBounds(const Features& f, const std::map<std::string, std::string>& outputs,
                 const std::string& out, Failures& failures) {
  // The leaves keep an evaporating tracer as well: what the rain or irrigation water from the
  // rivers and the aquifer brings them rises above its concentration, and so does what they
  // pass on.
  const bool leaves = Value(f.text, "interception_model", 1) == "1";
  const bool irrigated = Value(f.text, "irrigation", 1) == "1";
  // The stores: no water below 0 (round-off of a store emptied to nothing aside), no water
  // content above 1; no routed discharge below 0. Their tables (row 0 holds the area shares; the
  // leaves' layers have tables of their own) and the grids written at the end.
  const auto bounded = [&](const std::string& name, const std::vector<double>& values, double high,
                           double low = -1e-9) {
    for (const double value : values)
      if (!(value >= low && value <= high)) {
        char range[96];
        std::snprintf(range, sizeof range, "%g outside %g to %g", value, low, high);
        failures.push_back({"bounds", name + ": " + range});
        return;
      }
  };
  // The soil zone's state written at the end within the ranges a warm start reads it in: water
  // contents 0 to 1, pressure and geodetic heads within 1e6 m, the table's depth within 20 km below
  // the surface,
  // its layer index 0 to the layers + 1, its change within 2e7 mm (nodata reads as 0).
  const std::vector<std::tuple<const char*, double, double>> states = {
      {"theta.stk", 0, 1},        {"gwtheta.dbl", 0, 1},    {"hh.stk", -1e6, 1e6},
      {"hgeo.stk", -1e6, 1e6},    {"gwstand.dbl", -2e4, 0}, {"gwlevel.dbl", 0, 1000},
      {"deltagw.dbl", -2e7, 2e7}, {"thsnow.stk", 0, 1}};
  for (const auto& [name, low, high] : states)
    if (outputs.contains(name)) {
      std::size_t levels = 0;
      bounded(name, GridValues(out + name, levels), high, low);
    }
  CheckSaturation(f, out, failures);
  CheckPointBounds(f, out, failures);
  for (const auto& [name, text] : outputs) {
    const bool store = name == "snowstorage.stat" || name.starts_with("interception_storage") ||
                       name == "canopy_load.stat" || name == "pond.stat" || name == "firnwe.stat";
    if (name.ends_with(".stat") && (store || name == "sb1.stat" || name == "discharge.stat")) {
      std::vector<double> values;
      const auto rows = ZoneTableRows(out + name);
      for (std::size_t d = 1; d < rows.size(); ++d)
        values.insert(values.end(), rows[d].begin(), rows[d].end());
      bounded(name, values, name == "sb1.stat" ? 1.0 : 1e300);
    }
    // Every report's water in the soil profiles at most what the largest one holds saturated,
    // every report's water table at or below the surface.
    if (name == "sb2.stat" || name == "gwstand.stat") {
      std::vector<double> values;
      const auto rows = ZoneTableRows(out + name);
      for (std::size_t d = 1; d < rows.size(); ++d)
        values.insert(values.end(), rows[d].begin(), rows[d].end());
      if (name == "gwstand.stat") bounded(name, values, 1e-9, -1e300);
      double capacity = 0;
      for (const auto& [code, soil] : Soils(f.text)) capacity = std::max(capacity, soil.Capacity());
      if (name == "sb2.stat") bounded(name, values, capacity * (1 + 1e-6) + 0.001);
    }
    const bool grid = name == "snowstorage.dbl" || name == "snowsolid.dbl" ||
                      name == "snowliquid.dbl" || name == "interception_storage.dbl" ||
                      name == "pond.dbl";
    if (grid) {
      std::size_t levels = 0;
      bounded(name, GridValues(out + name, levels), 1e300);
    }
  }
  // A snow pack that gave its last water in the last step gave all the solute of a tracer that
  // stays with the water, above max_conc too: none stays in a cover of no water, where only the
  // next water to reach the cell would carry it. (A pack whose last water evaporated keeps the
  // solute of such a tracer until then; the layered snow model keeps water of its own beside the
  // pack's grid.)
  const bool layered = Value(f.text, "LayeredSnowModel", 1) == "1";
  for (const Tracer& t : f.tracers) {
    const std::string name = t.name + "snow_" + f.grid_ext;
    if (layered || t.evaporating || !outputs.contains("snowstorage.dbl") ||
        !outputs.contains("snowoutflow.dbl") || !outputs.contains(name))
      continue;
    std::size_t levels = 0;
    const std::vector<double> water = GridValues(out + "snowstorage.dbl", levels),
                              outflow = GridValues(out + "snowoutflow.dbl", levels),
                              solute = GridValues(out + name, levels);
    for (std::size_t i = 0; i < water.size() && i < outflow.size() && i < solute.size(); ++i)
      if (water[i] == 0 && outflow[i] > 0 && std::abs(solute[i]) > 1e-9) {
        failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(solute[i]) +
                                          " in a snow cover that gave its last water"});
        break;
      }
  }
  for (std::size_t index = 0; index < f.tracers.size(); ++index) {
    const Tracer& t = f.tracers[index];
    const std::size_t from_end = f.tracers.size() - index;
    const auto check = [&](const std::string& name, const std::vector<double>& values,
                           bool amounts) {
      if (values.empty()) return;
      const double low = *std::min_element(values.begin(), values.end());
      const double high = *std::max_element(values.begin(), values.end());
      // Round-off of a store emptied to nothing aside; the snow pack gives exactly what it holds.
      if (low < (name.find("snow_") != std::string::npos ? 0.0 : -1e-12))
        failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(low)});
      if (t.evaporating && !((t.rain > 0 || irrigated) && leaves) && !amounts &&
          high > t.Highest() + 1e-9)
        failures.push_back({"bounds", name + ": " + t.name + " at " + std::to_string(high) +
                                          " above its highest source " +
                                          std::to_string(t.Highest())});
    };
    for (const auto& [name, text] : outputs) {
      // "evap.stat" and "evar.stat" are the model's evaporation tables, not the tracer's.
      if (!name.starts_with(t.name) || name.ends_with(".stat") || name.ends_with(kShares)) continue;
      // Tables and grids of amounts: the channels, the glacier storages and parts, what left
      // through fixed heads (negative where they fed the aquifer).
      const bool amounts = name.find("chann") != std::string::npos ||
                           name.find("glsto") != std::string::npos ||
                           name.find("glpar") != std::string::npos;
      if (name.find("outgrou") != std::string::npos) continue;
      std::vector<double> values;
      if (name.ends_with(".sta")) {
        for (const auto& r : ZoneTableRows(out + name))
          values.insert(values.end(), r.begin(), r.end());
      } else {
        std::size_t levels = 0;
        values = GridValues(out + name, levels);
      }
      check(name, values, amounts);
    }
    // The concentrations ending each row of the balance files of reservoirs and lakes and of
    // the abstractions' files.
    std::vector<std::string> files = f.reservoirs;
    files.insert(files.end(), f.abstractions.begin(), f.abstractions.end());
    for (const std::string& file : files) {
      std::vector<double> values;
      for (const auto& row : DataRows(out + file))
        if (row.size() >= from_end) values.push_back(row[row.size() - from_end]);
      check(file, values, false);
    }
  }
}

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
  // The straight runs skip a count: the halves run on the one between (2 processes of one
  // thread, unless a draw's "halves" say otherwise), which their comparison with the straight run
  // covers, so a third straight run would add a fifth of the matrix's time and no other count.
  static constexpr int kProcessStep = 2;
  int half_processes = 2;  // the processes of the halves (a draw's "halves")
  // The locale scripts/water-balance runs under (a draw's "locale") and the script ("": the
  // source tree's).
  std::string locale = "C", script;
  bool own_names = false;  // the tables renamed for the script (a draw's "names")
  int ProcessesOf(std::size_t k) const { return least + kProcessStep * static_cast<int>(k); }
};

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

std::vector<double> SubbasinCells(const std::string& out);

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

// A folder holding a comma-decimal locale built from the system's sources ("" when it cannot be
// built), made once.
const std::string& CommaLocales() {
  static TempDir folder;
  static const std::string built = [] {
    const RunResult made = RunCommand(
        "/", {"localedef", "-i", "de_DE", "-f", "UTF-8", (folder.path() / "de_DE.UTF-8").string()});
    return made.exit_status == 0 || fs::exists(folder.path() / "de_DE.UTF-8")
               ? folder.path().string()
               : std::string();
  }();
  return built;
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
// bookings ("routing_solute.txt", "irrigation_solute.txt").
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
    } else if (kind == "network") {
      const double booked = columns == "irrigation"
                                ? Booked(out + "irrigation_solute.txt", "surface_water")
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
    }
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

struct Verdict {
  std::optional<Refusal> refused;
  Failures failures;
};

// How much of the checks a verdict runs: all (`processes` 3, warm start), or for shrinking only
// what the failure shrunk needs.
struct Scope {
  int processes = 3;
  bool warm = true;
};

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
  const int processes = runs.ProcessesOf(runs.counts.size() - 1);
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

// Every check of the runs of `row` (the same for every combination).
void CheckOutputs(const Combination& row, const Runs& runs, Failures& failures) {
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
    CheckScript(f, runs, failures);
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

// An output the checks cannot read fails the combination, as any other fault of its outputs.
void CheckRuns(const Combination& row, const Runs& runs, Failures& failures) {
  try {
    CheckOutputs(row, runs, failures);
  } catch (const std::exception& error) {
    failures.push_back(
        {"readable", std::string("an output the checks cannot read: ") + error.what()});
  }
}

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

// The runs of `row` (or its refusal) and, where it runs, every check of them.
Verdict Verify(const Combination& row, const Scope& scope = {}, Runs* kept = nullptr) {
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
  // Under the sanitizers on 3 processes only: the normal build compares the process counts, this
  // one looks for memory faults in each combination.
  Runs own;
  Runs& runs = kept != nullptr ? *kept : own;
  runs.least = VELORN_SANITIZED_BUILD ? 3 : 1;
  if (row.draw != nullptr) runs.half_processes = std::stoi(Draw::Parse(row.draw).Get("halves"));
  if (row.draw != nullptr) runs.locale = Draw::Parse(row.draw).Get("locale");
  if (row.draw != nullptr) runs.own_names = Draw::Parse(row.draw).Get("names") == "own";
  for (int processes = runs.least; processes <= scope.processes; processes += Runs::kProcessStep) {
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

// ---- The fixed sample ------------------------------------------------------------------------

class OptionMatrix : public ::testing::TestWithParam<std::size_t> {};

TEST_P(OptionMatrix, ClosesItsAccountsOnAnyProcessCount) {
  const Verdict verdict = Verify(Rows()[GetParam()]);
  for (const Failure& failure : verdict.failures)
    ADD_FAILURE() << failure.check << ": " << failure.detail;
}

INSTANTIATE_TEST_SUITE_P(FrontRange, OptionMatrix, ::testing::Range<std::size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(Rows()[info.param].name);
                         });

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
// (CheckStoreTables); an abstraction that writes its water to a file.
constexpr const char* kAquiferDraw =
    "groundwater=1 abstraction=extern abstake=0/1/5 tracers=0 start=20/1 days=4";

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
    Failures failures;
    CheckRuns(row, planted, failures);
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

// ---- Fresh draws -------------------------------------------------------------------------------

std::string Environment(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : otherwise;
}

// What a shrunk draw must still fail: the check and, where the check names a file first (warm
// start, process counts, bounds), that file.
std::string Signature(const Failure& failure) {
  if (failure.check != "warm start" && failure.check != "processes" && failure.check != "bounds")
    return failure.check;
  return failure.check + ": " + failure.detail.substr(0, failure.detail.find_first_of(" :"));
}

// A draw shrunk while it still fails as `first` does: options back at their default one at a
// time, then the window's last day as early as it fails and its first as late. `failures`
// receives the shrunk draw's failures of that check.
Draw Shrink(Draw draw, const Failure& first, Failures& failures) {
  const std::string& check = first.check;
  // A check of a half (its account, its numbers) needs the halves as the warm start does.
  const bool halves = check == "warm start" || check == "single-precision warm start" ||
                      first.detail.starts_with("first half") ||
                      first.detail.starts_with("second half") ||
                      first.detail.starts_with("single-precision");
  const Scope scope = {check == "processes" || check == "exit" ? 3 : 1, halves};
  const auto fails = [&](const Draw& candidate) {
    const std::string words = candidate.Words();
    const Verdict verdict = Verify({.name = "shrink", .draw = words.c_str()}, scope);
    Failures found;
    for (const Failure& failure : verdict.failures)
      if (Signature(failure) == Signature(first)) found.push_back(failure);
    if (!found.empty()) failures = found;
    return !found.empty();
  };
  for (bool shrunk = true; shrunk;) {
    shrunk = false;
    for (const std::string& key : OptionKeys(draw)) {
      Draw candidate = draw;
      candidate.options.erase(key);
      if (fails(candidate)) draw = candidate, shrunk = true;
    }
  }
  // The first day that fails: the fewest days from the start (at least two, for the halves; three
  // when a "Finish" ends the run after the next-to-last).
  for (int low = draw.Get("ending") == "finish" ? 3 : 2, high = Days(draw.window); low < high;) {
    const int days = (low + high) / 2;
    Draw candidate = draw;
    candidate.window.last = DateOfDay(DayOfYear(draw.window.first) + days - 1);
    if (fails(candidate))
      high = days, draw = candidate;
    else
      low = days + 1;
  }
  for (int start = DayOfYear(draw.window.last) - 1; start > DayOfYear(draw.window.first); --start) {
    Draw candidate = draw;
    candidate.window.first = DateOfDay(start);
    if (!fails(candidate)) continue;
    draw = candidate;
    break;
  }
  return draw;
}

// The control-file edits of a draw against the example's control file, as `diff -u` gives them.
std::string ControlEdits(const Draw& draw) {
  TempDir dir;
  const std::string words = draw.Words();
  Prepare({.name = "edits", .draw = words.c_str()}, dir.path(), Part::kWhole);
  fs::copy_file(ExampleDir() / "front-range.ctl", dir.path() / "example.ctl");
  return RunCommand(dir.path().string(), {"diff", "-u", "example.ctl", "front-range.ctl"}).out;
}

// Fresh draws, run from scripts/option-matrix: VELORN_MATRIX_SEED (the first seed),
// VELORN_MATRIX_COUNT (draws), VELORN_MATRIX_JOB and VELORN_MATRIX_JOBS (this job's share:
// every JOBS-th draw from JOB on), VELORN_MATRIX_DRAW (the words of one draw instead),
// VELORN_MATRIX_SHRINK=0 (report failures unshrunk), VELORN_MATRIX_QUICK=1 (one process, no warm
// start: a first look). Prints a line per draw and, for a failure,
// its shrunk words and control-file edits.
TEST(OptionMatrixDraws, DISABLED_FreshCombinations) {
  const std::uint64_t seed = std::stoull(Environment("VELORN_MATRIX_SEED", "1"));
  const int count = std::stoi(Environment("VELORN_MATRIX_COUNT", "10"));
  const int job = std::stoi(Environment("VELORN_MATRIX_JOB", "0"));
  const int jobs = std::stoi(Environment("VELORN_MATRIX_JOBS", "1"));
  const std::string given = Environment("VELORN_MATRIX_DRAW", "");
  const bool shrink = Environment("VELORN_MATRIX_SHRINK", "1") != "0";
  const bool quick = Environment("VELORN_MATRIX_QUICK", "0") != "0";
  int refused = 0, passed = 0, failed = 0;
  // Per option of the draws that ran: how often it acted and how often another left it idle.
  std::map<std::string, std::pair<int, int>> acted;
  for (int k = job; k < (given.empty() ? count : 1); k += jobs) {
    const Draw draw =
        given.empty() ? DrawCombination(seed + static_cast<std::uint64_t>(k)) : Draw::Parse(given);
    const std::string words = draw.Words();
    const Verdict verdict =
        Verify({.name = "fresh", .draw = words.c_str()}, quick ? Scope{1, false} : Scope{});
    std::ostringstream line;
    line << "draw " << (given.empty() ? std::to_string(seed + k) : "given") << ": ";
    if (verdict.refused) {
      ++refused;
      line << "refused (" << verdict.refused->pair << ", code " << verdict.refused->code << ") ";
    } else if (verdict.failures.empty()) {
      ++passed;
      line << "passed ";
    } else {
      ++failed;
      std::set<std::string> checks;
      for (const Failure& failure : verdict.failures) checks.insert(failure.check);
      line << "FAILED (";
      for (const std::string& check : checks)
        line << check << (check == *checks.rbegin() ? "" : ", ");
      line << ") ";
    }
    if (!verdict.refused) {
      const std::vector<std::string> idle = IdleOptions(draw);
      for (const std::string& key : OptionKeys(draw))
        ++(std::find(idle.begin(), idle.end(), key) == idle.end() ? acted[key].first
                                                                  : acted[key].second);
      // A window across New Year's Eve counts with them.
      if (draw.window.last.year > draw.window.first.year) ++acted["newyear"].first;
      if (!idle.empty()) {
        line << "(idle:";
        for (const std::string& key : idle) line << " " << key;
        line << ") ";
      }
    }
    std::cout << line.str() << words << "\n" << std::flush;
    if (verdict.failures.empty()) continue;
    for (const Failure& failure : verdict.failures)
      std::cout << "  " << failure.check << ": " << failure.detail.substr(0, 2000) << "\n";
    if (!shrink) continue;
    Failures failures = verdict.failures;
    const Draw shrunk = Shrink(draw, verdict.failures.front(), failures);
    std::cout << "  shrunk (" << Signature(verdict.failures.front()) << "): " << shrunk.Words()
              << "\n";
    for (std::size_t n = 0; n < failures.size() && n < 8; ++n)
      std::cout << "    " << failures[n].detail.substr(0, 400) << "\n";
    std::cout << ControlEdits(shrunk) << std::flush;
  }
  for (const auto& [key, counts] : acted)
    std::cout << "option " << key << " acted " << counts.first << " idle " << counts.second << "\n";
  std::cout << "draws: " << refused << " refused, " << passed << " passed, " << failed
            << " failed\n";
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace velorn::test
