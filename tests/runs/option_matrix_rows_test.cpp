// The option matrix: the named rows, the fixed sample of draws, their test and fresh draws (see
// option_matrix.h).
#include "tests/runs/option_matrix.h"

namespace velorn::test {
namespace {

// The windows of several rows: a week of late January with snowfall and melt, the first days of
// the year (the glaciers' evaluation on the second), the wet days of early and mid March.
constexpr Window kLateJanuary = {{20, 1}, {27, 1}}, kFourJanuaryDays = {{20, 1}, {23, 1}},
                 kMidJanuary = {{16, 1}, {23, 1}}, kNewYear = {{1, 1}, {5, 1}},
                 kEarlyMarch = {{1, 3}, {10, 3}}, kWetMarch = {{10, 3}, {19, 3}};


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
      // Response units classed by the first of several vegetation layers on 2 and 3 processes
      // (the halves on 2).
      {.name = "response_units_with_leaf_layers",
       .draw = "spinup=units leaflayers=1 halves=2 start=30/3 days=2"},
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
      // An aquifer of 1e-3 m/s moves more water out of a cell in a day than the cell holds: each
      // cell gave its neighbours no more than its own water, while the heads rose by all that
      // passed through, and the soil columns took that rise back as aquifer water without its
      // solute. With every water at one concentration (2), the runoff of subbasin 4 carried 1.94
      // on the second day (1.67 over a month).
      {.name = "water_passing_through_a_well_conducting_aquifer_at_one_concentration",
       .draw = "groundwater=1 aquifer=2x1e-3 conc=uniform start=4/4 days=2"},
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
      // A table read from its file (storage mode 2) that the columns' first step moved into
      // layer 1: the aquifer's solute water was sized from the set-up's heads, below the layer,
      // and its water carried no solute (with every water at 2, the soil's grid fell to 1.978).
      {.name = "aquifer_solute_water_at_the_tables_of_the_first_step",
       .draw = "storage=2 groundwater=1 conc=uniform start=25/2 days=2"},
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
      // A layered pack that settled away before the soil took its water left an evaporating
      // tracer's solute in a pack of no water, which the snow model dropped: with every water at
      // one concentration (2), the runoff of subbasins 2 and 3 carried 1.64 and 1.73 on the first
      // day (hourly, 1.88). Handed on with the water the pack released, the solute that the
      // canopy's take had put into the pack beyond its water raised the runoff above the highest
      // source (6.18 of 6 in snow_layer_above_its_pores_on_saturated_soil).
      {.name = "layered_pack_settling_away_at_one_concentration",
       .draw = "interception=0 heat=11 layered=1 conc=uniform tracers=ers.cr start=10/3 days=2"},
      // Under a layered pack the solute of a tracer that stays with its water entered the
      // surface with the snow model's outflow, not with the pack's water: with every water at
      // one concentration (2), the water the pack released as runoff carried none of it, and
      // the soil zone's runoff fell to 1.755.
      {.name = "layered_pack_releasing_a_tracer_that_stays_with_its_water",
       .draw = "heat=11 layered=1 conc=uniform start=9/1 days=2"},
      // Under a layered pack the solute of a tracer that stays with its water entered the
      // surface whole in the step's first sub-step and left it with the first inner step's
      // water: direct runoff later in the step carried none of it, and with every water at one
      // concentration (2) the soil zone's runoff of subbasin 4 fell to 1.650 on a day of
      // infiltration excess.
      {.name = "layered_pack_input_over_the_step",
       .draw = "snow=2 heat=11 layered=1 conc=uniform tracers=cr start=10/11 days=43"},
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

}  // namespace

// The named rows and the fixed sample.
const std::vector<Combination>& Rows() {
  static const std::vector<Combination> rows = [] {
    std::vector<Combination> all = Matrix();
    all.insert(all.end(), Sample().begin(), Sample().end());
    return all;
  }();
  return rows;
}

namespace {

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
  const Scope scope = {check == "processes" ? 3 : 1, halves};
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
