// Values of a state stored in single precision (binary grids of floats). Such a state keeps
// about seven digits: a value the model compares exactly (a layer boundary, a saturated water
// content, a total of levels) reads back a last digit off, and a warm start from it would take
// another branch than the straight run. The readers of the state put such values back with
// these two tests; a value stored in doubles is seldom exactly a float, and stays as read.
// Used by unsatzone/unsatzone_grids.cpp (water table and contents) and snow/glacier_setup.cpp
// (the firn stack's total).
#pragma once

namespace velorn {

// Whether `value` is exactly what single precision holds.
inline bool IsSinglePrecision(double value) {
  return static_cast<double>(static_cast<float>(value)) == value;
}

// Puts a value stored in single precision on the exact value it stands for: true where `stored`
// is a float that single precision cannot tell from `exact` (it then becomes `exact`).
inline bool SnapToExact(double& stored, double exact) {
  if (!IsSinglePrecision(stored) || static_cast<float>(exact) != static_cast<float>(stored))
    return false;
  stored = exact;
  return true;
}

}  // namespace velorn
