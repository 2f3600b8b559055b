// What manual entry knows of the display types and of typed values: which screen enters a
// type, the text rules of the entry cell, and the usual and allowed range of each quantity.
//
// Contract:
// - QMSanitizeEntryText keeps a typed text only when it reads as a number of the field's
//   kind (whole or decimal, with the locale's separator); otherwise the last valid text
//   stands. A text that reads but is no finite number (40 digits are finite, "1e400" is
//   refused as not a number of the field) never becomes a value.
// - QMManualEntryValidation answers 0 valid, 1 outside the usual range but allowed, 2
//   refused; a value that is not finite is always refused.
// - Every typed sample carries the metadata key kQMWasUserEnteredKey = "1".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/healthui/SMBehavior.h"

namespace viduva {

inline constexpr const char* kQMWasUserEnteredKey = "WasUserEntered";

enum class QMAddDataKind {
  None, Quantity, BloodPressure, Workout, Category,
  Height, BloodGlucose, InsulinDelivery, UVExposure, Menstruation, SexualActivity,
};
// The entry screen a display type opens (None: the type takes no typed values).
QMAddDataKind QMAddDataKindForDisplayType(const platform::healthui::SMDisplayType& type);
inline bool QMAllowsManualEntry(const platform::healthui::SMDisplayType& type) {
  return QMAddDataKindForDisplayType(type) != QMAddDataKind::None;
}
// The category value codes offered, in order, and the one chosen at first (none: row 0).
std::vector<std::int64_t> QMValueOrderForAddData(const platform::healthui::SMDisplayType& type);
std::optional<std::int64_t> QMDefaultValueForAddData(const platform::healthui::SMDisplayType& type);
// Whether a category type is entered over a range (else at one date).
bool QMCategoryUsesDateRange(const platform::healthui::SMDisplayType& type);
// Whether typed values of the type may have decimals, in `unit` (the type's own when empty).
bool QMAllowsDecimalEntry(const platform::healthui::SMDisplayType& type, const std::string& unit = "");

// The short text the detail screen shows under the chart (empty: no description).
std::string QMDisplayTypeSummary(const platform::healthui::SMDisplayType& type);
// The units the user may pick for the type, its own first.
std::vector<std::string> QMAvailableUnits(const platform::healthui::SMDisplayType& type);
// A unit's long name ("Kilograms"); the unit itself when it has none.
std::string QMLongUnitName(const std::string& unit);

// Every instant that a wall-clock time names in `zone` (the device's zone when empty), in
// order: two in the hour the clocks go back, else one (a time the clocks skip names the
// instant an hour on). None for a zone or a time the calendar cannot read.
std::vector<double> QMInstantsForWallClock(int year, int month, int day, int hour, int minute, const std::string& zone = "");

// Entry cell text rules. `wholeNumbers` for the whole-number field (a fraction is cut).
std::string QMSanitizeEntryText(const std::string& text, const std::string& lastValid, bool wholeNumbers,
                                const std::string& decimalSeparator = ".");
// The number a sanitised text reads as (none for empty or not finite).
std::optional<double> QMNumberFromEntryText(const std::string& text, const std::string& decimalSeparator = ".");

struct QMManualEntryValidation {
  static constexpr int kValid = 0, kOutOfRange = 1, kRefused = 2;
  // Quantity types with ranges.
  static const std::set<std::string>& supportedQuantityTypes();
  // `value` in the type's own unit.
  static int validateQuantity(double value, const std::string& quantityType);
  static int validateWorkoutDistance(double metres);
  static int validateWorkoutEnergyBurned(double kilocalories);
};

}  // namespace viduva
