// Unsaturated zone: reading of [unsatzon_model] (values one per line, in their order), of the
// optional [unsatzon_tuning] and of the reduced permafrost conductivity of [permafrost].
#include <cstdio>

#include "core/error_code.h"
#include "core/value_ranges.h"
#include "unsatzone/subbasin_block.h"
#include "unsatzone/unsatzone_model.h"

namespace velorn {
namespace {

// Labels of the statistics pairs, in the order of the section.
constexpr const char* kStatisticsLabels[] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",    "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",  "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",     "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",     "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",  "name of the INFILTstatfiles in "};

// Labels of the grid pairs (name line, write-code line), in the order of the section.
constexpr const char* kGridLabels[][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};
static_assert(sizeof(kGridLabels) / sizeof(kGridLabels[0]) == unsatzonmodellklasse::kGridPairCount);

// Labels of the single-point file names, in the order of the section.
constexpr std::pair<unsatzonmodellklasse::SinglePoint, const char*> kSinglePointLabels[] = {
    {unsatzonmodellklasse::kQBottom, "Name of the Qbottom-file in "},
    {unsatzonmodellklasse::kThetaFile, "Name of the Theta-file in "},
    {unsatzonmodellklasse::kHhyd, "Name of the hhyd-file in "},
    {unsatzonmodellklasse::kOtherdata, "Name of the Otherdata file in "},
    {unsatzonmodellklasse::kEtrDetail, "Name of the etr-detail file in "},
    {unsatzonmodellklasse::kInterflowFile, "Name of the interflow file in "}};

// The tuning key's value: the number after the first "=" of the line (unchanged without one);
// the position of the word that is no number otherwise, npos when it was read or is absent.
std::size_t ReadTuningValue(const std::string& line, double& target) {
  // Returns npos, leaving target unchanged, when the line has no "=", so such a line is passed
  // over without complaint. For "max_error = 0.01" the scan starts just after "=", reads 0.01 into
  // target and returns npos.
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) return std::string::npos;
  std::size_t pos = equals + 1;
  double value = 0;
  // On a failed scan, target keeps its earlier value and the returned position lets the caller
  // point at the word that is not a number.
  if (!ScanValue(line, pos, value)) return pos;
  target = value;
  return std::string::npos;
}

}  // namespace

// Each ReadValue and ReadTwoValues consumes the next entry of the section. The calls below must
// therefore stay in the order of the file's lines, or every later value lands in the wrong field.
void unsatzonmodellklasse::ReadModelSection() {
  ControlFileReader& file = *control_file;
  ReadValue(file, method, " methode of ");
  ReadValue(file, surfaceWaterInteraction, " surface water interaction parameter of ");
  ReadValue(file, pondParameter, " pond parameter of ");
  ReadValue(file, drainageParameter, " drainage parameter of ");
  ReadValue(file, clayParameter, " clay parameter ");
  // The switches have no meaning outside these values (an interaction of 3 would keep the cells
  // of a river link apart while they share its river's offer).
  RequireRange(surfaceWaterInteraction, 0, 2, " surface water interaction parameter of ");
  // The pond, drainage and clay parameters are switches that only take 0 or 1.
  RequireRange(pondParameter, 0, 1, " pond parameter of ");
  RequireRange(drainageParameter, 0, 1, " drainage parameter of ");
  RequireRange(clayParameter, 0, 1, " clay parameter of ");
  ReadValue(file, kSatClay, " k_sat. for clay  ");
  // The clay conductivity is only range-checked when the clay switch is on; with 0, any value read
  // here passes.
  if (clayParameter == 1) RequireRange(kSatClay, 0, kHighestConductivity, " k_sat. for clay  ");
  ReadValue(file, iniGwLevel, " ini_gw_level  ");
  // The label is taken from kStatisticsLabels by the same index s, so the enum values from
  // kStatQDRAIN to kStatINFILT must match the label positions. kStatSUBSTEPS is read separately,
  // in ReadStorageItems.
  for (int s = kStatQDRAIN; s <= kStatINFILT; ++s)
    ReadTwoValues(file, statistics_pairs[s].name, statistics_pairs[s].code, kStatisticsLabels[s]);
  ReadGridPairs();
  ReadTwoValues(file, controlRow, controlCol, "control_row/column for control point in ");
  ReadSinglePointNames();
  // The control point is checked only after its two values and the single-point names have been
  // read.
  ValidateControlPoint();
  // Only 2 and 3 are accepted. Method 3 also adds the dynamic-step lines that ReadStorageItems
  // reads at the end of the section.
  if (method != 2 && method != 3) {
    ThrowFatal(Diag(), kSoilMethodCode, "FATAL: in modul ", module_name, ":\n", "invalid method (",
               method, ")\n",
               "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
               "Finite Differences with dynamically calculated timestep\n");
  }
  // The per-subbasin block follows the single-point names in the file. Its parameter vectors are
  // moved into the model's fields below, which leaves the block's vectors in a moved-from state.
  SubbasinParameters block =
      ReadSubbasinBlock(Diag(), file, soil_zones, soil_zone_index, soil_zone_count,
                        soil_zone_highest, module_name, "[" + module_name + "]");
  subbasinCodes = std::move(block.codes);
  kelsqd = std::move(block.kelsqd);
  kelsqi = std::move(block.kelsqi);
  drainageDensity = std::move(block.drainage_density);
  baseflowInverseRecession = std::move(block.inverse_recession);
  maxBaseflow = std::move(block.max_baseflow);
  snowRunoffFraction = std::move(block.snow_runoff_fraction);
  // The storage items come last because they follow the subbasin block in the section.
  ReadStorageItems();
}

// For each grid pair, its name line is read and then its write-code line, in kGridLabels order.
void unsatzonmodellklasse::ReadGridPairs() {
  for (int g = 0; g < kGridPairCount; ++g) {
    ReadValue(*control_file, grid_pairs[g].name, kGridLabels[g][0]);
    ReadValue(*control_file, grid_pairs[g].code, kGridLabels[g][1]);
  }
}

void unsatzonmodellklasse::ReadSinglePointNames() {
  for (const auto& [file, label] : kSinglePointLabels) {
    // The output directory is prefixed right after reading, so the stored single-point names are
    // paths.
    ReadValue(*control_file, single_point_files[file], label);
    PrefixDirectory(output_directory, single_point_files[file]);
  }
}

// Zero is accepted in either coordinate, as is any value up to the grid size inclusive. With nrows
// 100, a row of 101 or -1 is fatal, while 0 and 100 pass.
void unsatzonmodellklasse::ValidateControlPoint() {
  if (controlRow < 0 || controlRow > nrows) {
    ThrowFatal(Diag(), kControlPointRowCode, "FATAL: in modul ", module_name, ":\n", "row index (",
               controlRow, ") for output-cell must be between ", 1, " and ", nrows,
               " (Input as row col) or 0 0 ");
  }
  if (controlCol < 0 || controlCol > ncols) {
    ThrowFatal(Diag(), kControlPointColumnCode, "FATAL: in modul ", module_name, ":\n",
               "column index (", controlCol, ") for output-cell must be between ", 1, " and ",
               ncols, " (Input as row col) ");
  }
}

void unsatzonmodellklasse::ReadStorageItems() {
  ControlFileReader& file = *control_file;
  ReadValue(file, storageMode, "read control parameter for storage grids for ");
  std::string name;
  ReadValue(file, name, "name of the storage content file ");
  char suffix[32];
  // The process rank is appended, so the name "storage" on rank 3 becomes "storage_3".
  // ReadStorageState strips this suffix again at the last "_".
  std::snprintf(suffix, sizeof suffix, "_%d", rank);
  storageFileName = name + suffix;
  // The cold start divides by ini_gw_level: zero or a negative value has no layer index.
  if (storageMode != 1 && storageMode != 2 && storageMode != 3 && !(iniGwLevel > 0)) {
    // The check is skipped for storage modes 1, 2 and 3. Otherwise, a level of 0, a negative level
    // or NaN (which fails "> 0") is fatal. For example, mode 0 with level 0 ends the run, while
    // mode 1 with level 0 passes.
    ThrowFatal(Diag(), kControlFileErrorCode, "FATAL: error in control file, ", module_name,
               ": ini_gw_level (", iniGwLevel, ") must be greater than 0 for storage mode ",
               storageMode, " (the initial soil water is computed from it)");
  }
  // The last four entries exist only for method 3, so a method-2 section ends with the storage
  // file name.
  if (method != 3) return;
  ReadValue(file, dParameterMinStep, "minimum dynamic time step in secounds ");
  ReadTwoValues(file, statistics_pairs[kStatSUBSTEPS].name, statistics_pairs[kStatSUBSTEPS].code,
                "name of the SUBSTEPSstatfiles in ");
  ReadValue(file, substeps_grid_pair.name, "name of SUBSTEPS-Grids for ");
  ReadValue(file, substeps_grid_pair.code, "Writegrid SUBSTEPS-Grid in   ");
}

// [unsatzon_tuning]: "max_error = <value>" and "max_iterations = <value>" lines up to the end of
// the file or the next section header, with LF or CR LF line ends.
void unsatzonmodellklasse::ReadTuningSection() {
  // When the section is absent, max_error and max_iterations keep their current values, and the
  // range checks below are skipped.
  if (!FindSection("[unsatzon_tuning]", 0)) return;
  ControlFileReader& file = *control_file;
  while (!file.AtEnd()) {
    std::string line = file.RestOfLine();
    const std::size_t start = line.find_first_not_of(" \t");
    // Blank or whitespace-only lines are skipped.
    if (start == std::string::npos) continue;
    line.erase(0, start);
    // After leading blanks are removed, a line starting with "[" is the next section header and
    // ends the loop.
    if (line[0] == '[') break;
    std::size_t refused = std::string::npos;
    const char* key = nullptr;
    // Keys are matched as substrings anywhere in the line, with max_error tested first. A line
    // with neither key is ignored.
    if (line.find("max_error") != std::string::npos) {
      key = "max_error in ";
      refused = ReadTuningValue(line, max_error);
    } else if (line.find("max_iterations") != std::string::npos) {
      key = "max_iterations in ";
      refused = ReadTuningValue(line, max_iterations);
    }
    // A report happens only when a key line has an "=" whose value could not be scanned.
    if (refused != std::string::npos) RefuseNumberLikeWord(line, refused, key);
  }
  // Water contents change by shares of the volume; the count is taken as an int.
  RequireRange(max_error, 0, 1, "max_error of [unsatzon_tuning] for ");
  // Both ranges are checked after the loop whenever the section exists, even if a key was never
  // given. The iteration count must lie between 1 and 1e6.
  RequireRange(max_iterations, 1, 1e6, "max_iterations of [unsatzon_tuning] for ");
}

void unsatzonmodellklasse::ReadPermafrost() {
  // The first four entries of [permafrost] are read into throwaway locals only to step past them.
  // The fifth is the one value kept.
  FindSection("[permafrost]", 1);
  ControlFileReader& file = *control_file;
  int skipped_int = 0;
  double skipped_double = 0;
  std::string skipped_name;
  ReadValue(file, skipped_int, "first value of [permafrost] for ");
  ReadValue(file, skipped_double, "second value of [permafrost] for ");
  ReadValue(file, skipped_double, "third value of [permafrost] for ");
  // The fourth entry is a name followed by an integer on the same line.
  ReadTwoValues(file, skipped_name, skipped_int, "fourth value of [permafrost] for ");
  ReadValue(file, reducedKsatPermafrost, "reduced k_sat (in m/s)");
  // The reduced conductivity must lie between 0 and the highest conductivity the value ranges
  // allow.
  RequireRange(reducedKsatPermafrost, 0, kHighestConductivity, "reduced k_sat (in m/s) for ");
}

}  // namespace velorn
