// Radiation and temperature correction: set-up of the section and the grids, the step with its
// sub-intervals, shading scan and factors.
#include "meteo/radiation_correction.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "core/error_code.h"
#include "core/nodata.h"
#include "core/row_loop.h"
#include "grids/mpi_exchange.h"
#include "meteo/radiation_correction_formulas.h"
#include "version.h"

namespace velorn {
namespace {

// Steps longer than this (minutes) keep their own night temperature.
constexpr double kNightTemperatureInterval = 720.0;
// Sunshine weight of the temperature correction without a sunshine grid.
constexpr double kDefaultSunshineWeight = 0.5;
// Factor from degrees to radians, applied to the slope and aspect grids in PrepareSlopeTerms.
constexpr double kRadiansPerDegreeOfModel = kSolarPi / 180.0;

}  // namespace

// On success `error` stays 0. An ErrorCode hands over its own code. Out-of-memory is rethrown. Any
// other exception is logged and turned into kConstructionFailureCode.
expokorrklasse::expokorrklasse(int32_t& error, const SubModelSetup& setup)
    : teilmodellklasse(setup, "radiation_correction") {
  error = 0;
  try {
    // Without a registry nothing is set up. elevation_index stays 0, so every RunStep returns at
    // once.
    if (registry == nullptr) return;
    // When a region grid exists, OwnValidCell keeps only the cells whose region value equals this
    // process's rank.
    if (const int regions = FindGrid("MPIRegions", 0)) owner_grid = Data(regions);
    if (const int helper = FindGrid("MPIHelper", 0)) strip_table = Data(helper);
    // With flow control off, only the temperature lookup and the night temperature are set up. The
    // elevation index stays 0 unless SetUpNightTemperature needs it for long steps.
    if (GetFlowControl() != 0) {
      ReadSettings();
      if (control_file) control_file->Close();
      elevation_index = RequireGrid("[elevation_model]");
      aspect_index = RequireGrid("slope_aspect");
      slope_index = RequireGrid("slope_angle");
      if (response_unit_switch != 0) {
        RequireGrid("HydrologicResponseUnits");
        master_unit_index = RequireGrid("MasterHydrologicResponseUnits");
      }
      sunshine_index = FindGrid("sunshine_duration", 0);
    }
    temperature_index = FindGrid("temperature", 0);
    // Falls back to "temperature_14" when there is no "temperature" grid.
    if (temperature_index == 0) temperature_index = FindGrid("temperature_14", 0);
    if (GetFlowControl() != 0) RegisterOwnGrids();
    // Runs after RegisterOwnGrids and for either flow control. For steps over 12 hours it can
    // require the elevation model itself.
    SetUpNightTemperature();
  } catch (const ErrorCode& failure) {
    error = failure.code;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory: the top level says so
  } catch (const std::exception& failure) {
    Diag() << "FATAL: " << module_name << ": " << failure.what() << "[end-entry]";
    error = kConstructionFailureCode;
  }
}

// Prints the build stamp, reads the section's values in this sequence, validates them and derives
// the shading switch and the scan rows.
void expokorrklasse::ReadSettings() {
  std::string stamp = VELORN_BUILD_TIME;
  if (const std::size_t blank = stamp.find(' '); blank != std::string::npos)
    stamp.replace(blank, 1, ", ");
  Diag() << "file expokorr, compiled at " << stamp << "[end-entry]";
  ControlFileReader& file = *control_file;
  ReadValue(file, method, "methode of correction for ");
  ReadValue(file, tkorr_file_name, "name of the TKORR-Grid for");
  ReadValue(file, corr_temperature_write_code, "Writegrid EXKORR for ");
  ReadValue(file, temperature_scaling, "scaling factor for Tkorr for ");
  ReadValue(file, exkorr_file_name, "name of the EXKORR-Grids for");
  ReadValue(file, radiation_correction_write_code, "Writegrid EXKORR for ");
  ReadValue(file, shape_file_name, "name of the SHAPE-Grid for");
  ReadValue(file, shadow_write_code, "Writegrid SHAPE for ");
  ReadValue(file, step_divisor, "number if timesteps for ");
  ReadValue(file, splittings, "number of splittings for ");
  // Without a sub-interval there is nothing to integrate; the factors would silently be 0.
  if (splittings < 1) {
    ThrowFatal(Diag(), kControlFileErrorCode, "FATAL: ", module_name,
               ": the number of splittings must be 1 or more, read ", splittings);
  }
  // At most one sub-interval per minute of a day; the scaling is kelvin per unit of the log of
  // the correction factor, a few kelvin in practice.
  RequireRange(splittings, 1, 1440, "number of splittings for ");
  RequireRange(temperature_scaling, -100, 100, "scaling factor for Tkorr for ");
  // An out-of-range method is silently replaced, e.g. 7 becomes method 2.
  if (method < 1 || method > 4) method = 2;
  // Priming the counter at N makes the first RunStep compute. With N = 3: call 1 sees 3 < 3 false
  // and computes, resetting to 1. Calls 2 and 3 only correct the temperature, and call 4 computes
  // again.
  step_counter = step_divisor;
  // Shading runs only for methods 1 and 2, and never when hydrologic response units are switched
  // on.
  shading_ = (method == 1 || method == 2) && response_unit_switch == 0;
  scan_first_row = first_local_row;
  scan_last_row = last_local_row;
}

// Cells whose elevation is nodata get nodata and all others 0. When there is no elevation data,
// every cell gets 0.
GridMatrix expokorrklasse::OwnGrid(int32_t first, int32_t last) const {
  GridMatrix grid(*diag, first, last, ncols, nrows);
  double** elevation = Data(elevation_index);
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      grid[r][c] = elevation != nullptr && IsNodata(elevation[r][c], nodata) ? nodata : 0.0;
  return grid;
}

// Forwards the matrix's data and its row range, so the registry entry covers exactly the rows the
// matrix holds.
int expokorrklasse::RegisterNext(const std::string& file_name, GridMatrix& grid,
                                 const std::string& identifier, int32_t write_code) {
  return RegisterNext(file_name, grid.get(), grid.first_row(), grid.last_row(), identifier,
                      write_code);
}

int expokorrklasse::RegisterNext(const std::string& file_name, double** data, int64_t first_row,
                                 int64_t last_row, const std::string& identifier,
                                 int32_t write_code) {
  // Takes the registry's first free index. An index at or beyond kRefusedGridIndex is fatal rather
  // than overwriting.
  const int index = registry->FirstFreeIndex();
  if (index >= kRefusedGridIndex) {
    ThrowFatal(Diag(), kRegistryFullCode, "FATAL: no free grid left", " (", kRefusedGridIndex, ")");
  }
  RegisterGrid(index, file_name, data, nullptr, 0, identifier, write_code, first_row, last_row);
  return index;
}

void expokorrklasse::RegisterOwnGrids() {
  // Every process scans from a copy of process 0's whole elevation model (the set-up keeps it
  // whole there).
  if (shading_ && rank == 0) {
    // WholeElevation later broadcasts rows 1..nrows from process 0, so that process must hold
    // every row before any scan.
    const GridEntry& elevation = (*registry)[elevation_index];
    if (elevation.grid == nullptr || elevation.first_row > 1 || elevation.last_row < nrows) {
      ThrowFatal(Diag(), kGridMissingCode, "FATAL: ", module_name,
                 ": the shading scan needs every row of [elevation_model] on process 0");
    }
  }
  radiation_correction = OwnGrid(first_local_row, last_local_row);
  radiation_correction_index =
      RegisterNext(exkorr_file_name, radiation_correction, "radiation_correction",
                   radiation_correction_write_code);
  // The shadow spans the scan rows rather than the local rows, because ShadingScanRows writes
  // exactly that range.
  shadow = OwnGrid(scan_first_row, scan_last_row);
  shadow_index = RegisterNext(shape_file_name, shadow, "Shadow", shadow_write_code);
  ieff_max = OwnGrid(first_local_row, last_local_row);
  ieff_max_index = RegisterNext("Ieff_max", ieff_max, "Ieff_max", 0);
  // The corrected temperature exists only for methods 2 and 4 with a temperature grid.
  // CorrectTemperature returns at once while this grid is empty.
  if ((method == 2 || method == 4) && temperature_index != 0) {
    corr_temperature = OwnGrid(first_local_row, last_local_row);
    corr_temperature_index = RegisterNext(tkorr_file_name, corr_temperature, "corr_temperature",
                                          corr_temperature_write_code);
  }
}

void expokorrklasse::SetUpNightTemperature() {
  if (temperature_index == 0 || registry == nullptr) return;
  // 720 minutes is 12 hours. A 60-minute step shares the temperature grid's data, while a
  // 1440-minute step gets its own copy, refreshed in RunStep.
  if (time_interval <= kNightTemperatureInterval) {
    // Stepping at most 12 hours, the night temperature is the temperature grid itself: an entry
    // of that name holds its data, for the snow and evapotranspiration models that step longer
    // and split their steps into night and day, whatever temperature they take by day.
    const GridEntry& temperature = (*registry)[temperature_index];
    temperature_night_index =
        RegisterNext("$$temperature_night$$", temperature.grid, temperature.first_row,
                     temperature.last_row, "temperature_night", 0);
    return;
  }
  // The elevation index is needed both for OwnGrid's nodata mask and so that RunStep does not
  // return before copying the night temperature.
  if (elevation_index == 0) elevation_index = RequireGrid("[elevation_model]");
  own_temperature_night = OwnGrid(first_local_row, last_local_row);
  temperature_night_index =
      RegisterNext("$$temperature_night$$", own_temperature_night, "temperature_night", 0);
}

// An index of 0 or below means "no grid" and yields null, which callers test for.
double** expokorrklasse::Data(int index) const {
  return index > 0 ? (*registry)[index].grid : nullptr;
}

void expokorrklasse::FetchCellGrids() {
  elevation_data_ = Data(elevation_index);
  master_unit_data_ = Data(master_unit_index);
}

// Requires FetchCellGrids to have run, since elevation_data_ is dereferenced without a check. A
// cell counts when its elevation is valid, it belongs to this rank (if regions exist), and its
// master unit is valid (if that grid exists).
bool expokorrklasse::OwnValidCell(int64_t row, int64_t column) const {
  if (IsNodata(elevation_data_[row][column], nodata)) return false;
  if (owner_grid != nullptr && owner_grid[row][column] != static_cast<double>(rank)) return false;
  return master_unit_data_ == nullptr || IsNotNodata(master_unit_data_[row][column], nodata);
}

// Tests the field flow_control directly. The factors are handed out only when it equals 1.
double** expokorrklasse::GetCorrectionGrid() {
  return flow_control == 1 ? radiation_correction.get() : nullptr;
}

// The night-temperature copy happens on every call before the flow-control test. The correction is
// then either recomputed or only its temperature refreshed.
void expokorrklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  if (elevation_index == 0) return;  // neither active nor keeping a night temperature
  FetchCellGrids();
  if (own_temperature_night) {
    double** temperature = Data(temperature_index);
    ForEachRow(first_local_row, last_local_row, [&](long r) {
      for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c)
        if (OwnValidCell(r, c)) own_temperature_night[r][c] = temperature[r][c];
    });
  }
  if (GetFlowControl() == 0) return;
  if (step_counter < step_divisor) {
    ++step_counter;
    // The factors stay; the corrected temperature follows the current temperature.
    CorrectTemperature();
    return;
  }
  // Resets the counter, then runs the base step before ComputeCorrection, which reads step_date.
  step_counter = 1;
  teilmodellklasse::RunStep(hour, day, month, year);
  ComputeCorrection(hour);
}

void expokorrklasse::ComputeCorrection(int64_t hour) {
  // time_interval is in minutes. For example, 60 minutes with 4 splittings gives 1 hour and
  // sub-intervals of 0.25 h.
  const double interval_hours = time_interval / 60.0;
  const double length = interval_hours / splittings;
  // The horizontal sum is rebuilt on every computed step, because each AddSubInterval adds to it.
  flat_sum = 0;
  const SunTimes sun =
      velorn::SunriseSunset(static_cast<int>(step_date.day), static_cast<int>(step_date.month),
                            latitude, longitude, reference_meridian, month_lengths);
  sunrise = sun.sunrise;
  sunset = sun.sunset;
  sun_state_ = sun.state;
  // Only own valid cells are zeroed. All others keep what OwnGrid put there.
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      radiation_correction[r][c] = 0;
      ieff_max[r][c] = 0;
    }
  });
  // The step ends at the data hour plus the time to the step end and the clock shift; the
  // sub-intervals fill the step before it.
  const double end = static_cast<double>(hour) + time_shift + coordinates_time_shift;
  // Centre of the first sub-interval. With end 12, 1 hour and 4 splittings, the centre is 12 −
  // 1·(1 − 0.125) = 11.125. The later centres are 11.375, 11.625 and 11.875, so the sub-intervals
  // tile 11..12.
  double centre = end - interval_hours * (1.0 - 0.5 / splittings);
  for (int32_t k = 0; k < splittings; ++k, centre += length)
    AddSubInterval(centre, length, k + 1 == splittings);
  FinishFactors();
  CorrectTemperature();
  WriteGridOutput(radiation_correction_index, 1, false);
  if (corr_temperature_index != 0) WriteGridOutput(corr_temperature_index, 1, false);
}

// Clears all columns of the scan rows, but only where the elevation is valid, so nodata cells keep
// their nodata.
void expokorrklasse::ResetShadow() {
  // Nothing to clear while no scan has written since the last clearing.
  if (!shadow_written_) return;
  shadow_written_ = false;
  double** elevation = elevation_data_;
  ForEachRow(scan_first_row, scan_last_row, [&](long r) {
    for (long c = 1; c <= ncols; ++c)
      if (IsNotNodata(elevation[r][c], nodata)) shadow[r][c] = 0;
  });
}

// Without a distributed run this is the local elevation data. Otherwise the first call broadcasts,
// and since the broadcast is collective, every process must reach it in the same sub-interval.
const double* const* expokorrklasse::WholeElevation() {
  if (mpi == nullptr || !mpi->distributed()) return elevation_data_;
  if (!elevation_shared_) {
    // The elevation model does not change during a run: one copy, sent at the first scan
    // (collective: every process scans in the same sub-interval).
    elevation_shared_ = true;
    // Non-root ranks allocate a full-height receiver of rows 1..nrows before the broadcast fills
    // it.
    if (rank != 0) elevation_copy_ = GridMatrix(*diag, 1, nrows, ncols, nrows);
    MPIBroadcastGridRows(mpi, rank == 0 ? elevation_data_ : elevation_copy_.get(), 1, nrows);
  }
  return rank == 0 ? elevation_data_ : elevation_copy_.get();
}

// The slope terms are computed lazily on the first sunlit sub-interval, and only for the cells
// that are valid at that moment. The flag prevents any recomputation until ReleaseMemory clears
// it.
void expokorrklasse::PrepareSlopeTerms() {
  if (slope_terms_ready_) return;
  slope_terms_ready_ = true;
  cos_slope_ = GridMatrix(*diag, first_local_row, last_local_row, ncols, nrows);
  sin_slope_ = GridMatrix(*diag, first_local_row, last_local_row, ncols, nrows);
  aspect_radians_ = GridMatrix(*diag, first_local_row, last_local_row, ncols, nrows);
  double** aspect = Data(aspect_index);
  double** slope = Data(slope_index);
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const double slope_radians = slope[r][c] * kRadiansPerDegreeOfModel;
      cos_slope_[r][c] = std::cos(slope_radians);
      sin_slope_[r][c] = std::sin(slope_radians);
      aspect_radians_[r][c] = aspect[r][c] * kRadiansPerDegreeOfModel;
    }
  });
}

void expokorrklasse::AddSubInterval(double centre, double length, bool last) {
  const SubIntervalDaylight light =
      SubIntervalDaylightShare(sunrise, sunset, sun_state_, centre, length);
  double azimuth = 0;
  double elevation_angle = 0;
  // Night defaults: with zero radiation the sub-interval adds nothing to flat_sum or to any cell.
  double cos_zenith = 1;
  double radiation = 0;
  if (!light.night) {
    SolarPosition(static_cast<int>(step_date.day), static_cast<int>(step_date.month), latitude,
                  longitude, light.sun_time, azimuth, elevation_angle);
    // cos(π/2 − elevation) equals sin(elevation), the cosine of the solar zenith.
    cos_zenith = std::cos(kSolarPi / 2.0 - elevation_angle);
    radiation = ClearSkyRadiation(light.day_fraction, length, elevation_angle);
    // A horizontal surface receives the radiation times the cosine of the zenith. This sum is the
    // denominator of every factor.
    flat_sum += radiation * cos_zenith;
  }
  // The shadow is cleared in every sub-interval, so a night or unshaded sub-interval writes a
  // cleared shadow rather than the previous scan.
  ResetShadow();
  if (!light.night && shading_) {
    // Each process marches the rays through its own rows: no shadow travels between processes.
    ShadingScanRows(WholeElevation(), nrows, ncols, nodata, cellsize, azimuth, elevation_angle,
                    scan_first_row, scan_last_row, shadow.get());
    shadow_written_ = true;
  }
  if (radiation > 0) {
    // Clamping keeps acos defined when rounding pushes the cosine slightly beyond ±1.
    const double zenith = std::acos(std::clamp(cos_zenith, -1.0, 1.0));
    const double cos_sun_zenith = std::cos(zenith);
    const double sin_sun_zenith = std::sin(zenith);
    PrepareSlopeTerms();
    double** sunshine = Data(sunshine_index);
    ForEachRow(first_local_row, last_local_row, [&](long r) {
      for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
        if (!OwnValidCell(r, c)) continue;
        const double cos_i =
            CosIncidenceFromTerms(aspect_radians_[r][c], cos_slope_[r][c], sin_slope_[r][c],
                                  azimuth, cos_sun_zenith, sin_sun_zenith);
        const bool overcast = sunshine != nullptr && sunshine[r][c] < kOvercastSunshine;
        radiation_correction[r][c] +=
            SlopeBeamShare(cos_i, cos_zenith, shadow[r][c] >= 0.5, overcast) * radiation;
      }
    });
  }
  // The shadow is written after every sub-interval, not only once per step.
  WriteGridOutput(shadow_index, 1, !last);
}

// ieff_max keeps the unnormalised slope sum. The factor is that sum over flat_sum, e.g. 300 / 200
// = 1.5. When the whole step is dark and flat_sum is 0, every factor becomes 0.
void expokorrklasse::FinishFactors() {
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
      if (!OwnValidCell(r, c)) continue;
      ieff_max[r][c] = radiation_correction[r][c];
      radiation_correction[r][c] = flat_sum > 0 ? radiation_correction[r][c] / flat_sum : 0.0;
    }
  });
}

void expokorrklasse::CorrectTemperature() {
  if (!corr_temperature) return;
  double** temperature = Data(temperature_index);
  double** sunshine = Data(sunshine_index);
  ForEachRow(first_local_row, last_local_row, [&](long r) {
    for (long c = column_ranges[r].first; c <= column_ranges[r].last; ++c) {
      // Cells outside this process or with nodata are marked nodata, so stale values never leave
      // the grid.
      if (!OwnValidCell(r, c)) {
        corr_temperature[r][c] = nodata;
        continue;
      }
      // Without a sunshine grid every cell uses the weight 0.5.
      const double weight = sunshine != nullptr ? sunshine[r][c] : kDefaultSunshineWeight;
      corr_temperature[r][c] = CorrectedTemperature(temperature[r][c], radiation_correction[r][c],
                                                    flat_sum > 0, temperature_scaling, weight);
    }
  });
}

void expokorrklasse::ReleaseMemory() {
  // Unregisters only when both the index and the grid are set, then empties both, so a second
  // release is harmless.
  const auto release = [&](int& index, GridMatrix& grid) {
    if (index != 0 && grid) UnregisterGrid(index);
    index = 0;
    grid = GridMatrix();
  };
  // The night temperature's entry goes; its data stay with their owner where they are the
  // temperature grid's.
  if (temperature_night_index != 0) UnregisterGrid(temperature_night_index);
  temperature_night_index = 0;
  own_temperature_night = GridMatrix();
  release(corr_temperature_index, corr_temperature);
  release(radiation_correction_index, radiation_correction);
  release(shadow_index, shadow);
  release(ieff_max_index, ieff_max);
  // Dropping the copy and clearing the flags makes the next scan broadcast again and the next
  // sunlit sub-interval recompute the slope terms.
  elevation_copy_ = GridMatrix();
  elevation_shared_ = false;
  cos_slope_ = GridMatrix();
  sin_slope_ = GridMatrix();
  aspect_radians_ = GridMatrix();
  slope_terms_ready_ = false;
  // The base release runs last, after every own registry entry is gone.
  teilmodellklasse::ReleaseMemory();
}

}  // namespace velorn
