// Conversion between the ICU unit identifiers samples are stored in.
//
// Contract:
// - SMUnitFactor(from, to) is the factor a value in `from` is multiplied by to be in `to`,
//   for units of one dimension: length ("m", "cm", "mm", "km", "in", "ft"), mass ("kg",
//   "g", "mg", "lb", "oz"), energy ("kcal", "kJ") and time ("s", "min", "h"); any unit
//   converts to itself. Units of different dimensions, or unknown ones, give none: a value
//   is never read in a unit it does not convert to.
// - All of these are plain factors, so sums, averages, minima and maxima convert with them.
#pragma once

#include <optional>
#include <string>

namespace platform::health {

std::optional<double> SMUnitFactor(const std::string& from, const std::string& to);

}  // namespace platform::health
