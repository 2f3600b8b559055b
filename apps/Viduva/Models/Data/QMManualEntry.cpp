/*
 * Decides how a display type is entered by hand and takes a typed value from text to verdict.
 * Tables keyed by identifier or unit choose the screen, the category codes, the units and whether
 * decimals are allowed. Typed text is first sanitised against the last valid text, then read as a
 * number, then judged against the ranges of its quantity type. Turning a wall-clock time into
 * instants is a separate task, done with ICU calendars. Nothing here keeps state between calls
 * except constant tables built on first use.
 */
#include "apps/Viduva/Models/Data/QMManualEntry.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace viduva {

using platform::healthui::SMDisplayType;

// A type left out here falls to None, which also makes QMAllowsManualEntry false for it.
QMAddDataKind QMAddDataKindForDisplayType(const SMDisplayType& type) {
  switch (type.identifier) {
    case 1: case 8: case 10: case 22: case 91: case 6: case 85: return QMAddDataKind::Quantity;
    case 3: return QMAddDataKind::Height;
    case 13: return QMAddDataKind::BloodPressure;
    case 72: return QMAddDataKind::Workout;
    case 73: return QMAddDataKind::BloodGlucose;
    case 58: case 77: case 78: case 82: case 90: return QMAddDataKind::Category;
    case 79: return QMAddDataKind::SexualActivity;
    case 80: return QMAddDataKind::Menstruation;
    case 81: return QMAddDataKind::UVExposure;
    case 96: return QMAddDataKind::InsulinDelivery;
    default: return QMAddDataKind::None;
  }
}

// An empty list does not mean the type cannot be entered: 82 and 90 open the category screen and
// have no codes here.
std::vector<std::int64_t> QMValueOrderForAddData(const SMDisplayType& type) {
  if (type.identifier == 58) return {0, 1};
  if (type.identifier == 75) return {1, 0};
  if (type.identifier == 77) return {1, 2, 3, 4, 5};
  if (type.identifier == 78) return {1, 2, 3};
  if (type.identifier == 80) return {1, 2, 3, 4};
  return {};
}

// The default for 58 is the code 0, so test whether the optional holds a value, not whether the
// value is zero.
std::optional<std::int64_t> QMDefaultValueForAddData(const SMDisplayType& type) {
  if (type.identifier == 58) return 0;
  return std::nullopt;
}

bool QMCategoryUsesDateRange(const SMDisplayType& type) { return type.identifier == 58 || type.identifier == 90; }

bool QMAllowsDecimalEntry(const SMDisplayType& type, const std::string& unit) {
  const std::string& u = unit.empty() ? type.unit : unit;
  // This tests the type's own unit, not the chosen one: such a type takes 5.5 in mmol/L but only
  // whole numbers in mg/dL.
  if (type.unit == "mg/dL") return u == "mmol/L";  // mg/dL are whole numbers
  if (type.identifier == 1) return true;            // a body mass index is read to a tenth
  // Units not listed, such as count, count/min and mmHg, take whole numbers.
  return u == "kg" || u == "lb" || u == "kcal" || u == "kJ" || u == "km" || u == "m" || u == "cm" || u == "ft" || u == "IU";
}

std::string QMDisplayTypeSummary(const SMDisplayType& type) {
  static const std::map<long, std::string> summaries{
      {6, "Heart rate is the number of times your heart beats per minute."},
      {8, "Step count is the number of steps you take throughout the day."},
      {10, "Active energy is the energy you burn above your resting energy while moving."},
      {13, "Blood pressure is the pressure of the blood against the walls of the arteries, as systolic over diastolic."},
      {22, "Weight is the mass of your body."},
      {72, "Workouts are the exercise sessions you record, with their energy and distance."},
      {91, "A flight of stairs is counted as about three metres of elevation gain."},
      {87, "Clinical documents are the health records your care providers shared with you, as they wrote them."},
  };
  auto found = summaries.find(type.identifier);
  return found == summaries.end() ? std::string() : found->second;
}

std::vector<std::string> QMAvailableUnits(const SMDisplayType& type) {
  if (type.unit == "kg") return {"kg", "lb"};
  if (type.unit == "kcal") return {"kcal", "kJ"};
  if (type.unit == "cm") return {"cm", "ft"};
  if (type.unit == "mg/dL") return {"mg/dL", "mmol/L"};
  // A type without a unit offers no choice at all, instead of a list holding one blank entry.
  if (type.unit.empty()) return {};
  return {type.unit};
}

std::string QMLongUnitName(const std::string& unit) {
  static const std::map<std::string, std::string> names{
      {"kg", "Kilograms"}, {"lb", "Pounds"}, {"kcal", "Kilocalories"}, {"kJ", "Kilojoules"},
      {"count", "Steps"},  {"count/min", "Beats per Minute"}, {"mmHg", "Millimetres of Mercury"}, {"s", "Seconds"},
      {"cm", "Centimetres"}, {"ft", "Feet"}, {"mg/dL", "Milligrams per Decilitre"}, {"mmol/L", "Millimoles per Litre"},
      {"IU", "International Units"}, {"km", "Kilometres"}, {"mi", "Miles"}, {"m", "Metres"}, {"yd", "Yards"},
  };
  auto found = names.find(unit);
  return found == names.end() ? unit : found->second;
}

namespace {

// Digits only, at least one.
bool allDigits(const std::string& s) {
  // Without this test an empty string would pass, as the loop would find nothing to object to.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<double> parseDecimal(const std::string& integral, const std::string& fraction) {
  // strtod alone would also take signs, exponents, leading spaces and "inf"; checking for digits
  // first keeps all of these out.
  if (!allDigits(integral) || (!fraction.empty() && !allDigits(fraction))) return std::nullopt;
  const std::string text = integral + (fraction.empty() ? "" : "." + fraction);
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // refuse a good number. A text of 400 nines overflows and is refused.
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string QMSanitizeEntryText(const std::string& text, const std::string& lastValid, bool wholeNumbers,
                                const std::string& separator) {
  // Empty text is accepted as it is, so the user can clear the field instead of getting the last
  // valid text back.
  if (text.empty()) return text;
  std::vector<std::string> parts;
  // Splits at each separator and always yields at least one part. The separator must not be empty,
  // or the search would never advance.
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(separator, at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + separator.size();
  }
  // A leading separator gets a zero: ".5" becomes "0.5", and "." alone becomes "0.".
  std::string integral = parts[0].empty() ? "0" : parts[0];
  if (parts.size() == 1) return parseDecimal(integral, "") ? integral : lastValid;
  const std::string& fraction = parts[1];
  // An empty fraction is allowed, so "5." survives while the user is still typing the decimals.
  // Only the first two parts are checked, so "1.2.3" is kept as "1.2".
  if (!parseDecimal(integral, fraction) && !(fraction.empty() && parseDecimal(integral, ""))) return lastValid;
  // A whole-number field keeps the whole part; a second separator and what follows go.
  if (wholeNumbers) return integral;
  return integral + separator + fraction;
}

// Unlike the sanitiser this does not cut a second separator: "1.2.3" leaves the fraction "2.3",
// which is not all digits, and gives no number. "5." reads as 5 and ".5" as 0.5.
std::optional<double> QMNumberFromEntryText(const std::string& text, const std::string& separator) {
  if (text.empty()) return std::nullopt;
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) return parseDecimal(text, "");
  return parseDecimal(text.substr(0, at).empty() ? "0" : text.substr(0, at), text.substr(at + separator.size()));
}

namespace {

// All four bounds are inclusive, and the usual range must lie within the allowed one, because
// judge tests the allowed range first.
struct Range {
  double allowedMin, allowedMax, usualMin, usualMax;
};

const std::map<std::string, Range>& ranges() {
  static const std::map<std::string, Range> r{
      {"StepCount", {0, 1e6, 0, 1e5}},
      {"FlightsClimbed", {0, 1e4, 0, 500}},
      {"ActiveEnergyBurned", {0, 1e5, 0, 1e4}},
      {"BodyMass", {0.5, 650, 2, 300}},
      {"HeartRate", {1, 350, 30, 220}},
      {"RestingHeartRate", {1, 350, 30, 150}},
      {"BloodPressureSystolic", {1, 400, 70, 200}},
      {"BloodPressureDiastolic", {1, 300, 40, 130}},
      {"Height", {1, 300, 40, 250}},
      {"BodyMassIndex", {1, 200, 10, 70}},
      {"BloodGlucose", {1, 1500, 20, 600}},
      {"InsulinDelivery", {0.01, 1000, 0.01, 100}},
  };
  return r;
}

int judge(double v, const Range& r) {
  // The finite test is needed for NaN, which fails every comparison and would otherwise come out
  // valid. For HeartRate, 72 is valid, 240 is out of the usual range and 400 is refused.
  if (!std::isfinite(v) || v < r.allowedMin || v > r.allowedMax) return QMManualEntryValidation::kRefused;
  if (v < r.usualMin || v > r.usualMax) return QMManualEntryValidation::kOutOfRange;
  return QMManualEntryValidation::kValid;
}

}  // namespace

const std::set<std::string>& QMManualEntryValidation::supportedQuantityTypes() {
  // Built from the keys of ranges(), so a new row there is supported without a second list to
  // update.
  static const std::set<std::string> types = [] {
    std::set<std::string> out;
    for (const auto& [type, range] : ranges()) out.insert(type);
    return out;
  }();
  return types;
}

int QMManualEntryValidation::validateQuantity(double value, const std::string& quantityType) {
  auto found = ranges().find(quantityType);
  // A type without a row has no limits: any finite value is valid, negative ones included.
  if (found == ranges().end()) return std::isfinite(value) ? kValid : kRefused;
  return judge(value, found->second);
}

// 200000 metres is still valid, 250000 is out of the usual range, and anything above 1000000 or
// below zero is refused.
int QMManualEntryValidation::validateWorkoutDistance(double metres) { return judge(metres, {0, 1e6, 0, 2e5}); }
int QMManualEntryValidation::validateWorkoutEnergyBurned(double kcal) { return judge(kcal, {0, 5e4, 0, 5000}); }

std::vector<double> QMInstantsForWallClock(int year, int month, int day, int hour, int minute, const std::string& zone) {
  // The zone is a raw pointer owned by this function until createInstance adopts it, so a return
  // before that point has to delete it.
  icu::TimeZone* tz = zone.empty() ? icu::TimeZone::createDefault()
                                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone));
  if (!tz) return {};
  // ICU answers an identifier it does not know with its "unknown" zone, not with null, so the null
  // test alone would let a misspelt name through.
  if (!zone.empty() && *tz == icu::TimeZone::getUnknown()) {
    delete tz;
    return {};
  }
  UErrorCode status = U_ZERO_ERROR;
  // createInstance takes over the zone even when it fails, so it must not be deleted after this.
  // The root locale gives a Gregorian calendar whatever the user's own calendar is.
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(tz, icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !calendar) return {};
  // The calendar is lenient and rolls excess fields over. Month 13 with day 5 would become 5
  // January and pass the day comparison below, so the fields are checked here.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59) return {};
  auto at = [&](UCalendarWallTimeOption option) -> std::optional<double> {
    // Clearing drops what the previous pass left, including milliseconds, so both passes start
    // from the same state.
    calendar->clear();
    calendar->setRepeatedWallTimeOption(option);
    // Skipped times are handled the same way in both passes, so they give equal instants: where
    // clocks jump from 2:00 to 3:00, 2:30 is read as 3:30.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    // ICU counts months from 0, hence the minus one.
    calendar->set(year, month - 1, day, hour, minute, 0);
    UErrorCode e = U_ZERO_ERROR;
    const UDate t = calendar->getTime(e);
    // A day the month does not have (30 February) rolls into the next month: refused.
    if (U_FAILURE(e) || calendar->get(UCAL_DATE, e) != day || U_FAILURE(e)) return std::nullopt;
    // UDate is in milliseconds; the dates here are in seconds.
    return t / 1000.0;
  };
  // The two passes differ only for a repeated time: when clocks go back from 2:00 to 1:00, 1:30
  // gives two instants 3600 seconds apart, the earlier one first.
  const auto first = at(UCAL_WALLTIME_FIRST), last = at(UCAL_WALLTIME_LAST);
  if (!first || !last) return {};
  if (*first == *last) return {*first};
  return {*first, *last};
}

}  // namespace viduva
