/*
 * Converts between units by way of a table that gives each one a dimension and a size in that
 * dimension's base unit; the factor is the quotient of two sizes.
 */
#include "platform/health/SMUnit.h"


namespace platform::health {

namespace {

// Each unit by its dimension and its size in the dimension's base unit (m, kg, J, s).
struct UnitSize {
  const char* unit;
  char dimension;
  double size;
};

constexpr UnitSize kUnits[] = {
    {"m", 'L', 1},          {"cm", 'L', 0.01},        {"mm", 'L', 0.001},   {"km", 'L', 1000},
    {"in", 'L', 0.0254},    {"ft", 'L', 0.3048},      {"mi", 'L', 1609.344}, {"yd", 'L', 0.9144},      {"kg", 'M', 1},       {"g", 'M', 0.001},
    {"mg", 'M', 0.000001},  {"lb", 'M', 0.45359237},  {"oz", 'M', 0.028349523125},
    {"kcal", 'E', 4184},    {"kJ", 'E', 1000},        {"s", 'T', 1},        {"min", 'T', 60},
    {"h", 'T', 3600},
};

const UnitSize* find(const std::string& unit) {
  for (const UnitSize& u : kUnits)
    if (unit == u.unit) return &u;
  return nullptr;
}

}  // namespace

std::optional<double> SMUnitFactor(const std::string& from, const std::string& to) {
  // Equal names are settled before the table is searched, so even a unit it lacks converts to
  // itself.
  if (from == to) return 1.0;
  const UnitSize* a = find(from);
  const UnitSize* b = find(to);
  if (!a || !b || a->dimension != b->dimension) return std::nullopt;
  // From "km" to "cm" this is 1000 / 0.01, about 100000.
  return a->size / b->size;
}

}  // namespace platform::health
