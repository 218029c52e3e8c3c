// The formulas of discharge routing, each a pure function of its inputs: unit conversions
// between discharge and water depth, mixing of concentrations, the Manning-Strickler fixed point
// of a rectangular channel, the recession factor of a linear storage, the table row of a flow,
// the travel-time decay of a tracer.
//
// Callers: the routing stretch (routing/routing_stretch.h) and its channel table
// (routing/channel_table.h); the routing model, reservoirs and abstractions use the same
// conversions. No registry, no MPI, no allocation.
//
// Units: flows of the routing are water depths in mm per time step over the area they belong
// to; discharges are m³/s; areas km²; the time step dt is in minutes; storage constants in
// hours.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velorn {

// m³/s to mm per time step over `area` km²: Q · 0.06 · dt / area.
double DischargeToDepth(double discharge, double area, double dt);
// m³/s per mm per minute over a km²: 1000 / 60, the inverse of DischargeToDepth's 0.06. (Its
// rounding to 16.6666667 made water: a reservoir took 1.000000002 times the mm the river booked
// as m³, and gave it back as mm; 1e-9 of the flow through each reservoir.)
inline constexpr double kDischargePerDepth = 1000.0 / 60.0;
// mm per time step over `area` km² to m³/s: x · area · 1000 / 60 / dt.
double DepthToDischarge(double depth, double area, double dt);

// (|wx|·x + |wy|·y) / (|wx| + |wy|), 0 when both weights are 0.
double WeightedMean(double x, double y, double wx, double wy);
// a · b.
double Multiply(double a, double b);
// b · a / (b − c), 0 when b = c.
double ScaleToDifference(double a, double b, double c);

// Flow through a rectangular section of width B by a fixed-point iteration on the velocity:
// A = Q / v_old (0 when v_old <= 0), h = A / B, P = 2h + B, R = A / P, v = R^0.66667 · M · √I
// (0 when P <= 0 or R <= 0), until |v_old − v| <= tolerance or `max_iterations` iterations.
// `velocity` is the start value on entry (0 gives 0 at once) and the result on return; `level`
// and `radius` receive h and R of the last iteration.
struct ManningSection {
  double discharge = 0;  // m³/s
  double width = 0;      // m
  double level = 0;      // m
  double radius = 0;     // m
  double velocity = 0;   // m/s
};
void SolveManning(ManningSection& section, int32_t max_iterations, double manning,
                  double root_slope, double tolerance);

// Storage constants in hours that are 0 or less are taken as this.
inline constexpr double kMinStorageConstantHours = 0.01;

// The abbreviation of "specific" (discharge per area, l/s/km²) that the channel-table files and
// the routing messages print.
// clang-format off
#define VELORN_SPECIFIC_ABBREVIATION "sp" "ec."
// clang-format on

// Recession factor exp(−Δt/k) of a linear storage with constant k (hours) over a routing
// sub-step of Δt hours; k <= 0 counts as 0.01 h.
double RecessionFactor(double storage_constant_hours, double substep_hours);
// The storage constant (hours) that gives `factor` over a sub-step of Δt hours: −Δt / ln(factor);
// 0 for a factor of 1 and −9999 for a factor <= 0 (the table file's convention).
double StorageConstantHours(double factor, double substep_hours);

// The water a channel's linear storages hold behind an outflow of `outflow` (mm per sub-step)
// when a flood-plain share `share` of the flow passes the flood plain: mean channel (recession
// factor km) and flood plain (kf) act on the flow as one storage of factor k = (1 − share)·km +
// share·kf, whose outflow O_t = (1 − k)·x_t + k·O_t−1 keeps k / (1 − k)·O_t of water.
double StoredBehindOutflow(double outflow, double share, double km, double kf);

// Row (1..last_row) of a water-level/discharge table for a flow x in mm per time step:
// q = max(1e-7, 16666.668 / dt · x) l/s/km², row = max(1, ⌈ln(q / qmin) / λ⌉) when λ > 0, else
// 1; at most last_row = truncation of 1 + n. Never below 1.
int32_t TableRow(double depth, double dt, double qmin, double log_step, int32_t last_row);

// Takes `wanted` (≥ 0, in the flows' unit) from the sub-step flows flow_of(1..n) of a step and
// returns what was taken (their mean change): a river gives at most the water it carries in the
// step. Where every sub-step carries it, each is lowered by `wanted`; where the river runs short,
// every sub-step is lowered by the same share, and at most their mean is taken, so no sub-step
// falls below 0 (nothing is taken from a step whose mean is not above 0). `gave(j, dq)` hears
// what sub-step j gave. Irrigation and losing streams draw their water with it.
template <class FlowOf, class Gave>
double TakeFromSubSteps(double wanted, int32_t n, FlowOf&& flow_of, Gave&& gave) {
  if (!(wanted > 0.0) || n < 1) return 0.0;
  double mean = 0.0, least = std::numeric_limits<double>::infinity();
  for (int32_t j = 1; j <= n; ++j) {
    mean += flow_of(j);
    least = std::min(least, flow_of(j));
  }
  mean /= n;
  if (!(mean > 0.0)) return 0.0;
  if (least >= wanted) {
    for (int32_t j = 1; j <= n; ++j) {
      flow_of(j) -= wanted;
      gave(j, wanted);
    }
    return wanted;
  }
  const double taken = std::min(wanted, mean);
  const double keep = wanted >= mean ? 0.0 : 1.0 - taken / mean;
  for (int32_t j = 1; j <= n; ++j) {
    const double before = flow_of(j);
    flow_of(j) = before * keep;
    gave(j, before - flow_of(j));
  }
  return taken;
}

// Decay factor of a tracer of half-life T days over `substeps` routing sub-steps of dt / nsub
// minutes: exp(−(time in days) / (T · 1.442695041111)); 1 (no decay) when T <= 0.
double TravelDecayFactor(int32_t substeps, double dt, int32_t nsub, double half_life_days);

}  // namespace velorn
