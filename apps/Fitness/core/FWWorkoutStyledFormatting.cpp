// The formatting manager's styled texts, weather, place and sharing answers.
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "apps/Fitness/core/FWShareImages.h"
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"
#include "apps/Fitness/core/FWWorkoutModel.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/WritingDirection.h"

namespace fitness {

namespace ui = platform::ui;
using platform::health::SMSample;
using Styled = FWWorkoutFormattingManager::Styled;

namespace {

platform::log::Logger& styledActivityLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// Looks a display context up by its name; the result is held by reference throughout, so the fonts
// read through it belong to the context and not to the formatting call.
const FWWorkoutDisplayContext& ctxOf(const std::string& name) { return FWWorkoutDisplayContext::displayContextWithName(name); }

// A missing key and a stored empty string both come back as "", so callers test for emptiness and
// cannot tell the two apart.
std::string styledMeta(const SMSample& w, const char* key) {
  auto found = w.metadata.find(key);
  return found == w.metadata.end() ? std::string() : found->second;
}

// The app's texts by key. The "%@" places in a template are filled later by FWFillFormat, in
// order, so a changed template must keep as many places as its caller passes values. A key without
// an entry is returned as it is and would appear on screen.
std::string localized(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"BPM", "BPM"},
      {"TODAY", "Today"},
      {"KCAL", "KCAL"},
      {"KJ", "KJ"},
      {"WORKOUT_COMPLETION_FORMAT_%@", "%@ of Goal"},
      {"WORKOUT_OPEN_GOAL", "Open Goal"},
      {"FITNESS_PACE_UNIT_FORMAT_%@", "/%@"},
      {"FITNESS_CENT_YARD_METER_UNIT_FORMAT_%@", "/100%@"},
      {"SWIMMING_STROKE_STYLE_DISTANCE_%@_%@", "%@: %@"},
      {"SHARE_TEXT_%@_%@", "%@: %@"},
      {"SPM", "SPM"},
      {"W", "W"},
  };
  auto found = table.find(key);
  return found == table.end() ? key : found->second;
}

// The metric colours' text colours.
ui::UIColor rgb(int r, int g, int b) { return ui::UIColor::colorWithRGBA(r / 255.0, g / 255.0, b / 255.0); }
const ui::UIColor kHeartRateColor = rgb(255, 59, 48);
const ui::UIColor kEnergyColor = rgb(250, 17, 79);
const ui::UIColor kElapsedTimeColor = rgb(255, 230, 32);
const ui::UIColor kDistanceColor = rgb(0, 215, 255);
const ui::UIColor kPaceColor = rgb(0, 245, 234);
const ui::UIColor kLapColor = rgb(102, 204, 255);
const ui::UIColor kElevationColor = rgb(170, 255, 120);
const ui::UIColor kCadenceColor = rgb(255, 149, 0);
const ui::UIColor kFlightsColor = rgb(160, 255, 0);
const ui::UIColor kStepColor = rgb(190, 255, 40);
const ui::UIColor kPowerColor = rgb(255, 204, 0);

// Finds a part of a UTF-8 text and gives its range in UTF-16 units, which attributed strings count
// in: an "é" before the part is two bytes but one unit. "KM" in "5 KM" gives {2, 2}. A part that
// is empty or not found gives a zero length, which setFont takes as nothing to do.
ui::NSRange firstOccurrence(const std::string& text, const std::string& part) {
  if (part.empty()) return {0, 0};
  const auto at = text.find(part);
  if (at == std::string::npos) return {0, 0};
  return {ui::utf16Length(text.substr(0, at)), ui::utf16Length(part)};
}

// Without a colour the foreground stays unset, which leaves the choice to whoever shows the text;
// the date texts rely on this.
ui::NSTextAttributes fontAndColor(const ui::UIFont& font, std::optional<ui::UIColor> color) {
  ui::NSTextAttributes a;
  a.font = font;
  a.foregroundColor = color;
  return a;
}

// Sets a font and no colour in the attributes it adds. The empty range from firstOccurrence ends
// here, so callers need not check whether the part was found.
void setFont(Styled& s, const ui::UIFont& font, ui::NSRange range) {
  if (!range.length) return;
  ui::NSTextAttributes a;
  a.font = font;
  s.addAttributes(a, range);
}

// A value and its unit through the context's template, the unit in the unit font.
Styled valueAndUnit(const FWWorkoutDisplayContext& c, const std::string& value, const std::string& unit,
                    const ui::UIColor& color, const ui::UIFont& unitFont) {
  // The whole joined text first gets the value font and the colour, then the unit's stretch gets
  // its own font; the other way round the value font would cover the unit. The unit is searched
  // for in the joined text because the context's template decides where it stands.
  const std::string text = c.joinValueAndUnit(value, unit);
  Styled s(text, fontAndColor(c.valueFont, color));
  setFont(s, unitFont, firstOccurrence(text, unit));
  return s;
}
// The usual look of a metric with a unit: the unit takes the context's goal description font.
Styled ruleA(const FWWorkoutDisplayContext& c, const std::string& value, const std::string& unit, const ui::UIColor& color) {
  return valueAndUnit(c, value, unit, color, c.goalDescriptionFont);
}
// A value alone, without the template or a unit: durations, counts and the heart rate's
// placeholder.
Styled ruleB(const FWWorkoutDisplayContext& c, const std::string& value, const ui::UIColor& color) {
  return Styled(value, fontAndColor(c.valueFont, color));
}

// Rounds to the nearest whole number, halves away from zero. llround has no defined result for a
// NaN or a number too large for its type, so callers bound the value before they come here.
std::string plain(double v) { return std::to_string(std::llround(v)); }

// At most one fraction digit, none when it is zero.
std::string oneDecimal(double v) {
  // Rounds first and trims after, so 12.04 becomes "12.0" and then "12", while 12.3 stays "12.3".
  char out[48];
  std::snprintf(out, sizeof out, "%.1f", v);
  std::string s = out;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

// Finite, not negative and at most the limit, the limit itself included. The isfinite test keeps
// NaN and infinity out of the rounding and the fixed buffers that follow.
bool sensible(double v, double limit) { return std::isfinite(v) && v >= 0 && v <= limit; }

// Natural-scale distance in a unit: whole metres, yards or feet, else two decimals.
std::pair<std::string, std::string> distanceParts(double meters, const std::string& unit) {
  // Gives the value's text and the unit's label. 5000 m in kilometres reads "5.00", 25 m in metres
  // "25". A distance out of range or a unit without a length gives the placeholder, still with its
  // label. Zero is a valid distance here and reads "0.00" or "0", so callers that want to hide it
  // test the metres themselves.
  const double per = FIUIMetersPerDistanceUnit(unit);
  const std::string label = FIUIShortUnitString(unit);
  if (!sensible(meters, 1e9) || per <= 0) return {FWWorkoutFormattingManager::kPlaceholder, label};
  if (FIUIIsShortDistanceUnit(unit)) return {plain(meters / per), label};
  char out[48];
  std::snprintf(out, sizeof out, "%.2f", meters / per);
  return {out, label};
}

// Formats a pace. Rounding comes before the split, so 59.6 seconds give 1'00" and not 0'60".
// Minutes do not roll over into hours: 3725 seconds read 62'05". Above 360000 seconds, which is
// 100 hours, the placeholder appears.
std::string minutesAndSeconds(double seconds) {
  if (!sensible(seconds, 360000)) return FWWorkoutFormattingManager::kPlaceholder;
  const long total = std::lround(seconds);
  char out[48];
  std::snprintf(out, sizeof out, "%ld'%02ld\"", total / 60, total % 60);
  return out;
}

// Reads the goal type as 1, 2 or 3. A missing, fractional or other number becomes 0, which the
// goal texts treat as an open goal.
int goalTypeOf(const SMSample& w) {
  auto v = FWWorkoutNumber(w, "goalType");
  return v && *v == std::floor(*v) && *v >= 1 && *v <= 3 ? static_cast<int>(*v) : 0;
}

// The number a goal text starts with ("5" of "5 KM"), which the value font shows.
std::string goalValue(const std::string& goal) {
  // Digits, points and colons count as part of the number, so "1:30" is taken whole. A text such
  // as "Open Goal" gives an empty string, and then no stretch gets the value font. The cast to
  // unsigned char is needed because isdigit is undefined for the negative chars that UTF-8 bytes
  // can be.
  std::size_t end = 0;
  while (end < goal.size() && (std::isdigit(static_cast<unsigned char>(goal[end])) || goal[end] == '.' || goal[end] == ':')) ++end;
  return goal.substr(0, end);
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU answers an unrecognised name with its "unknown" zone, which behaves like GMT, and not with
// null. Without the comparison a misspelt zone would pass as GMT; here it gives null, as an empty
// name does. The caller owns the zone.
std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
  if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
  return zone;
}

enum class DateStyle { Detail, List, Day, Time };

// Formats seconds since 1970 in the default locale and the device's time zone; the workout's own
// "timeZone" plays no part. The skeletons name just the fields to show, and ICU puts them in the
// locale's order. A date that is not finite, or a formatter that cannot be made, gives an empty
// text.
std::string formatDate(double date, DateStyle style) {
  if (!std::isfinite(date)) return {};
  const icu::Locale locale = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateFormat> f;
  switch (style) {
    case DateStyle::Detail: f.reset(icu::DateFormat::createInstanceForSkeleton("EEEMMMd", locale, status)); break;
    case DateStyle::Day: f.reset(icu::DateFormat::createInstanceForSkeleton("EEEE", locale, status)); break;
    case DateStyle::List: f.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale)); break;
    case DateStyle::Time: f.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale)); break;
  }
  if (!f || U_FAILURE(status)) return {};
  icu::UnicodeString out;
  // ICU dates count milliseconds, the samples' dates seconds.
  f->format(date * 1000.0, out);
  return utf8(out);
}

// Start of the local day holding `date`, `daysBack` days earlier.
double startOfDay(double date, int daysBack) {
  // Steps back by calendar days, not by multiples of 86400 seconds, because a day on which the
  // clocks change lasts 23 or 25 hours. When ICU fails, the date comes back unchanged.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !cal) return date;
  cal->setTime(date * 1000.0, status);
  cal->add(UCAL_DATE, -daysBack, status);
  cal->set(UCAL_HOUR_OF_DAY, 0);
  cal->set(UCAL_MINUTE, 0);
  cal->set(UCAL_SECOND, 0);
  cal->set(UCAL_MILLISECOND, 0);
  // The time is read before the status is checked because getTime can itself set the error. ICU
  // calls do nothing once the status has failed, so this one check also covers setTime and add.
  const double at = cal->getTime(status) / 1000.0;
  return U_FAILURE(status) ? date : at;
}

// Full Unicode case mapping by the locale's rules, which a byte-by-byte toupper cannot do: "ß"
// becomes "SS", and a Turkish "i" keeps its dot.
std::string upper(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toUpper(icu::Locale::getDefault());
  return utf8(s);
}

std::string lower(const std::string& text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toLower(icu::Locale::getDefault());
  return utf8(s);
}

// The store's private (0..39) and public (0..27) conditions as glyph codes; a pair is
// {day, night}.
struct Code {
  int day, night;
};
// The store's condition is the index, so the order of the rows is the mapping and an inserted row
// would shift all the later ones. The two tables agree up to index 11 and part from 12 on: 13
// gives 25 here and 17 in the public table, so a condition must be looked up in its own list. In
// both, just rows 1 to 4 differ between day and night.
constexpr Code kPrivateConditions[] = {
    {44, 44}, {32, 31}, {34, 33}, {30, 29}, {28, 27}, {26, 26}, {20, 20}, {21, 21}, {24, 24}, {23, 23},
    {22, 22}, {19, 19}, {36, 36}, {25, 25}, {41, 41}, {14, 14}, {14, 14}, {13, 13}, {16, 16}, {15, 15},
    {42, 42}, {17, 17}, {18, 18}, {8, 8},   {10, 10}, {35, 35}, {5, 5},   {6, 6},   {7, 7},   {9, 9},
    {41, 41}, {11, 11}, {47, 47}, {37, 37}, {38, 38}, {4, 4},   {3, 3},   {1, 1},   {2, 2},   {0, 0}};
constexpr Code kPublicConditions[] = {
    {44, 44}, {32, 31}, {34, 33}, {30, 29}, {28, 27}, {26, 26}, {20, 20}, {21, 21}, {24, 24}, {23, 23},
    {22, 22}, {19, 19}, {16, 16}, {17, 17}, {18, 18}, {8, 8},   {10, 10}, {35, 35}, {5, 5},   {6, 6},
    {7, 7},   {9, 9},   {45, 45}, {11, 11}, {4, 4},   {1, 1},   {2, 2},   {0, 0}};

// A whole number of the metadata, of any sign; nothing when it does not read.
std::optional<long> wholeNumber(const SMSample& w, const char* key) {
  // The whole text must be a number: "12 C" stops strtod early and is refused, while "3.0" reads
  // as 3 and "-4" is accepted. The bound of 1e6 keeps the cast to long within range.
  const std::string text = styledMeta(w, key);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end || !std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 1e6) return std::nullopt;
  return static_cast<long>(v);
}

// Unlike FWWorkoutNumber this accepts negative numbers, which temperatures below zero and southern
// or western coordinates need.
std::optional<double> anyNumber(const SMSample& w, const char* key) {
  const std::string text = styledMeta(w, key);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// ---- support tests

bool FWWorkoutFormattingManager::workoutSupportsDistance(const Workout& w) const {
  // Decides whether the shared text names a distance or a duration. Cycling counts unless it is
  // marked "1" for indoor, so a ride without that mark is taken as outdoor.
  const std::string type = styledMeta(w, "activityType");
  if (type == "Running" || type == "Walking" || type == "Swimming" || type == "Hiking") return true;
  return type == "Cycling" && styledMeta(w, "indoor") != "1";
}

bool FWWorkoutFormattingManager::workoutHasElevationData(const Workout& w) const {
  // A missing value and a recorded zero both answer no; power, steps and cadence below follow the
  // same rule.
  return FWWorkoutNumber(w, "elevationAscended").value_or(0) > 0;
}
bool FWWorkoutFormattingManager::workoutHasAveragePower(const Workout& w) const {
  return FWWorkoutNumber(w, "averagePower").value_or(0) > 0;
}
bool FWWorkoutFormattingManager::workoutHasStepCount(const Workout& w) const {
  return FWWorkoutNumber(w, "stepCount").value_or(0) > 0;
}
bool FWWorkoutFormattingManager::workoutHasAverageCadence(const Workout& w) const {
  return FWWorkoutNumber(w, "averageCadence").value_or(0) > 0;
}
bool FWWorkoutFormattingManager::workoutHasFlightsClimbed(const Workout& w) const {
  // Here a recorded zero counts as data, unlike the tests above, so a workout with no flights
  // climbed shows "0".
  return FWWorkoutNumber(w, "flightsClimbed").has_value();
}

ui::UIColor FWMetricTextColor(FWMetric metric) {
  switch (metric) {
    case FWMetric::Energy: return kEnergyColor;
    case FWMetric::ElapsedTime: return kElapsedTimeColor;
    case FWMetric::Distance: return kDistanceColor;
    case FWMetric::Pace: return kPaceColor;
  }
  return kPaceColor;
}

// ---- styled texts

std::optional<Styled> FWWorkoutFormattingManager::formattedDescriptionForWorkout(const Workout& w,
                                                                               const std::string& name) const {
  // Two contexts have a description, the others get nothing. The day view shows one text with the
  // goal's number picked out in the value font. The workout list shows the date and the activity
  // on the first line and the goal text on the second.
  const auto& c = ctxOf(name);
  if (name == kFWDayViewDisplayContext) {
    const std::string text = dayViewDescription(w);
    Styled s(text, fontAndColor(c.goalDescriptionFont, ui::UIColor::whiteColor()));
    // The number is taken from the stored goal but searched for in the finished description,
    // because the two texts need not be the same.
    setFont(s, c.valueFont, firstOccurrence(text, goalValue(styledMeta(w, "goal"))));
    return s;
  }
  if (name != kFWWorkoutListDisplayContext) return std::nullopt;
  Styled s(formatDate(w.startDate, DateStyle::List),
           fontAndColor(ui::UIFont::systemFontOfSize(c.dateFont.pointSize()), ui::UIColor::whiteColor()));
  s.append(Styled(" " + activityName(w) + "\n", fontAndColor(c.dateFont, ui::UIColor::whiteColor())));
  s.append(formattedGoalForWorkout(w, name));
  return s;
}

Styled FWWorkoutFormattingManager::formattedDateForWorkout(const Workout& w, const std::string& name, double now) const {
  // Contexts other than the list share the detail screen's date style and font, whatever their
  // name.
  if (name != kFWWorkoutListDisplayContext)
    return Styled(formatDate(w.startDate, DateStyle::Detail), fontAndColor(FWWorkoutDisplayContext::workoutDetailDisplayContext().dateFont, std::nullopt));
  const auto& font = ctxOf(kFWWorkoutListDisplayContext).dateFont;
  const double today = startOfDay(now, 0);
  std::string text;
  // Tomorrow's start is found by going 36 hours past today's midnight and back to the start of
  // that day. That lands around noon tomorrow even when today lasts 23 or 25 hours, whereas adding
  // 24 hours to a 25-hour day would still be today.
  if (w.startDate >= today && w.startDate < startOfDay(today + 36 * 3600, 0)) {
    styledActivityLog().info("YSCalendar reported that date %{public}@ is in today %{public}@", std::to_string(w.startDate), std::to_string(now));
    // The day's word is the app's own: the locale's relative words count from the wall
    // clock, not from the app's now.
    text = localized("TODAY");
    styledActivityLog().info("Workout date string: %@", text);
  } else if (w.startDate >= startOfDay(now, 6)) {
    // The window opens at midnight six days back, so on a Wednesday it reaches to the Thursday
    // before. One day more would bring in last Wednesday, whose name could be mistaken for
    // today's.
    text = formatDate(w.startDate, DateStyle::Day);
  } else {
    text = upper(formatDate(w.startDate, DateStyle::List));
  }
  return Styled(text, fontAndColor(font, std::nullopt));
}

Styled FWWorkoutFormattingManager::formattedTypeForWorkout(const Workout& w, const std::string& name) const {
  // A stored brand name takes the place of the activity's name.
  const std::string brand = styledMeta(w, "brandName");
  return Styled(brand.empty() ? activityName(w) : brand, fontAndColor(ctxOf(name).workoutTypeFont, ui::UIColor::whiteColor()));
}

std::optional<Styled> FWWorkoutFormattingManager::formattedSwimmingStrokeTypeForWorkout(const Workout& w,
                                                                                       const std::string& name) const {
  // Style 0 is the unknown stroke, so it gives no text, as does metadata that does not read.
  auto style = wholeNumber(w, "strokeStyle");
  if (!style || *style <= 0) return std::nullopt;
  return Styled(FWStrokeStyleName(static_cast<int>(*style)), fontAndColor(ctxOf(name).dateFont, ui::UIColor::whiteColor()));
}

Styled FWWorkoutFormattingManager::formattedDistanceByStrokeStyle(const std::map<int, double>& metersByStyle, bool pool,
                                                                  const std::string& name) const {
  // The map is ordered by style number and a sort needs a sequence, hence the copy. Lines run from
  // the shortest distance to the longest: 400 m freestyle and 100 m breaststroke list the
  // breaststroke first. The stable sort keeps equal distances in order of style number. An empty
  // map gives an empty text.
  std::vector<std::pair<int, double>> styles(metersByStyle.begin(), metersByStyle.end());
  std::stable_sort(styles.begin(), styles.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string text;
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const auto [value, unit] = distanceParts(styles[i].second, unitManager().userDistanceUnitForDistanceType(kFWDistanceSwimmingType));
    (void)pool;  // pool and open water both count in the swimming unit
    if (i) text += "\n";
    text += FWFillFormat(localized("SWIMMING_STROKE_STYLE_DISTANCE_%@_%@"), {FWStrokeStyleName(styles[i].first), value + " " + unit});
  }
  return Styled(text, fontAndColor(ctxOf(name).dateFont, ui::UIColor::whiteColor()));
}

Styled FWWorkoutFormattingManager::formattedTimeRangeForWorkout(const Workout& w, const std::string& name) const {
  return Styled(formatDate(w.startDate, DateStyle::Time) + " - " + formatDate(w.endDate, DateStyle::Time),
                fontAndColor(ctxOf(name).dateFont, ui::UIColor::systemGrayColor()));
}

Styled FWWorkoutFormattingManager::formattedGoalForWorkout(const Workout& w, const std::string& name) const {
  // The detail screen shows how much of the goal was reached; other contexts show the goal itself.
  // Type 0 is the open goal in both the wording and the colour.
  const int goalType = goalTypeOf(w);
  if (name == kFWWorkoutDetailDisplayContext) {
    const auto& font = FWWorkoutDisplayContext::workoutDetailDisplayContext().dateFont;
    if (!goalType) return Styled(localized("WORKOUT_OPEN_GOAL"), fontAndColor(font, FWColorsForGoalType(0).text));
    const double factor = FWWorkoutNumber(w, "goalCompletion").value_or(0);
    // Two decimals, halves away from zero, then as a percentage.
    const double rounded = std::round(std::min(factor, 1e6) * 100) / 100;
    // A factor of 0.876 becomes 0.88 and then "88%"; 1.25 gives "125%", as going past the goal is
    // not capped. plain() rounds once more because the product can fall just short of a whole
    // number: 0.29 * 100 is 28.999999999999996 in a double.
    const std::string percent = plain(rounded * 100) + "%";
    return Styled(FWFillFormat(localized("WORKOUT_COMPLETION_FORMAT_%@"), {percent}), fontAndColor(font, FWColorsForGoalType(goalType).text));
  }
  const auto& c = ctxOf(name);
  const std::string goal = styledMeta(w, "goal");
  std::string text = goal.empty() ? localized("WORKOUT_OPEN_GOAL") : goal;
  if (goal.empty() && name == kFWWorkoutListDisplayContext) {
    // A list row of a workout without a goal says what was done: its distance, else its time.
    const double meters = FWWorkoutDistanceMeters(w).value_or(0);
    auto [value, unit] = distanceParts(meters, distanceUnitForWorkout(w));
    if (meters > 0 && value != kPlaceholder) {
      // Drops the zeros after the point: "5.00" becomes "5." and then "5", "5.50" becomes "5.5".
      // The test for a point protects whole numbers, since "100" yards would otherwise shrink to
      // "1".
      if (value.find('.') != std::string::npos) {
        while (value.back() == '0') value.pop_back();
        if (value.back() == '.') value.pop_back();
      }
      std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      text = value + " " + unit;
    } else if (const std::string time = formatDuration(w.value); time != kPlaceholder && w.value > 0) {
      // Reached when no usable distance was recorded. When the duration does not format either,
      // the open goal text set above stays.
      text = time;
    }
  }
  const ui::UIColor color = name == kFWDayViewDisplayContext ? ui::UIColor::whiteColor() : FWColorsForGoalType(goalType).text;
  Styled s(text, fontAndColor(c.goalDescriptionFont, color));
  // The number is read from the finished text and not from the metadata, so a distance or a time
  // put in for a missing goal gets the value font too.
  setFont(s, c.valueFont, firstOccurrence(text, goalValue(text)));
  return s;
}

Styled FWWorkoutFormattingManager::formattedHeartRate(std::optional<double> bpm, const std::string& name) const {
  const auto& c = ctxOf(name);
  // The truncated rate decides: 0.6 counts as zero and shows the placeholder, 72.9 shows 72. Rates
  // above 400 are refused. The placeholder stands without "BPM". The test for a value must come
  // first, as the others read it.
  if (!bpm || !std::isfinite(*bpm) || std::trunc(*bpm) <= 0 || *bpm > 400) return ruleB(c, kPlaceholder, kHeartRateColor);
  return ruleA(c, plain(std::trunc(*bpm)), localized("BPM"), kHeartRateColor);
}

Styled FWWorkoutFormattingManager::formattedEnergyBurn(std::optional<double> kcal, const std::string& name) const {
  // Kilojoules are computed from the unrounded kilocalories: 100.4 kcal gives 420 kJ, where the
  // rounded 100 would give 418. A missing or implausible value keeps its unit beside the
  // placeholder.
  const std::string value = kcal && sensible(*kcal, 1e7) ? plain(*kcal) : std::string(kPlaceholder);
  const bool kj = unitManager().userActiveEnergyUnit() == "kJ";
  const std::string shown = kcal && sensible(*kcal, 1e7) && kj ? plain(*kcal * 4.184) : value;
  return ruleA(ctxOf(name), shown, localized(kj ? "KJ" : "KCAL"), kEnergyColor);
}

Styled FWWorkoutFormattingManager::formattedActiveEnergyForWorkout(const Workout& w, const std::string& name) const {
  return formattedEnergyBurn(FWWorkoutNumber(w, "energy"), name);
}

Styled FWWorkoutFormattingManager::formattedBasalEnergyForWorkout(std::optional<double> basal, const std::string& name) const {
  return formattedEnergyBurn(basal, name);
}

Styled FWWorkoutFormattingManager::formattedTotalEnergyForWorkout(const Workout& w, std::optional<double> basal,
                                                                  const std::string& name) const {
  // One missing part counts as zero, so 300 active kcal without a basal value total 300. The
  // placeholder appears when both are missing, so that "nothing known" does not read as 0.
  auto active = FWWorkoutNumber(w, "energy");
  if (!active && !basal) return formattedEnergyBurn(std::nullopt, name);
  return formattedEnergyBurn(active.value_or(0) + basal.value_or(0), name);
}

Styled FWWorkoutFormattingManager::formattedDurationForWorkout(const Workout& w, const std::string& name) const {
  return ruleB(ctxOf(name), formatDuration(w.value), kElapsedTimeColor);
}

Styled FWWorkoutFormattingManager::formattedDistanceForWorkout(const Workout& w, const std::string& name) const {
  // A workout without a stored distance is shown as zero with its unit, not as the placeholder.
  const auto [value, unit] = distanceParts(FWWorkoutDistanceMeters(w).value_or(0), distanceUnitForWorkout(w));
  return ruleA(ctxOf(name), value, unit, kDistanceColor);
}

namespace {

// The unit's font travels with the texts because the swimming pace uses a font of its own.
struct PaceParts {
  std::string value, unit;
  ui::UIFont unitFont;
};

// Cycling gets a speed per hour, swimming a pace per 100 units, other activities a pace per unit.
// The sample's value is the duration in seconds. All three forms divide by a measured quantity, so
// "usable" must hold before any of them is computed; otherwise the placeholder is shown with the
// unit still in place.
PaceParts paceOrSpeedParts(const SMSample& w, const FWWorkoutDisplayContext& c, const std::string& unit) {
  const double meters = FWWorkoutDistanceMeters(w).value_or(0);
  const double seconds = std::isfinite(w.value) ? w.value : 0;
  const double per = FIUIMetersPerDistanceUnit(unit);
  const bool usable = meters > 0 && seconds > 0 && per > 0;
  const std::string label = FIUIShortUnitString(unit);
  if (styledMeta(w, "activityType") == "Cycling") {
    std::string value = FWWorkoutFormattingManager::kPlaceholder;
    // 30000 m in 3600 seconds, in kilometres: 30000 / 3600 * 3600 / 1000 = 30.0. Speeds above 1000
    // are refused below.
    const double speed = usable ? meters / seconds * 3600 / per : 0;
    if (usable && sensible(speed, 1000)) {
      char out[32];
      std::snprintf(out, sizeof out, "%.1f", speed);
      value = out;
    }
    return {value, unit == "mi" ? "MPH" : label + "/H", c.goalDescriptionFont};
  }
  if (FWWorkoutIsSwim(w)) {
    // 1500 m in 1800 seconds, in metres: 1800 * 100 * 1 / 1500 = 120 seconds, shown as 2'00".
    return {usable ? minutesAndSeconds(seconds * 100 * per / meters) : std::string(FWWorkoutFormattingManager::kPlaceholder),
            FWFillFormat(localized("FITNESS_CENT_YARD_METER_UNIT_FORMAT_%@"), {lower(label)}), c.pace100UnitFont};
  }
  // 5000 m in 1560 seconds, in kilometres: 1560 * 1000 / 5000 = 312 seconds, shown as 5'12".
  return {usable ? minutesAndSeconds(seconds * per / meters) : std::string(FWWorkoutFormattingManager::kPlaceholder),
          FWFillFormat(localized("FITNESS_PACE_UNIT_FORMAT_%@"), {label}), c.goalDescriptionFont};
}

}  // namespace

Styled FWWorkoutFormattingManager::formattedPaceOrSpeedForWorkout(const Workout& w, const std::string& name) const {
  const auto& c = ctxOf(name);
  const PaceParts parts = paceOrSpeedParts(w, c, distanceUnitForWorkout(w));
  Styled text = valueAndUnit(c, parts.value, parts.unit, kPaceColor, parts.unitFont);
  // A pace such as 5'12" reads backwards once a right-to-left layout reorders its marks and
  // digits: the value keeps its own order whatever the language around it.
  if (ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() != ui::UIUserInterfaceLayoutDirection::RightToLeft)
    return text;
  // The override covers the value's range alone, so the unit still takes its place by the
  // right-to-left layout.
  return ui::NSAttributedStringWithWritingDirection(text, firstOccurrence(text.string(), parts.value),
                                                    {ui::NSWritingDirectionLeftToRight | ui::NSWritingDirectionOverride});
}

std::optional<Styled> FWWorkoutFormattingManager::formattedPoolLengthForWorkout(const Workout& w, const std::string& name) const {
  // The length is stored in metres and shown in the user's swimming unit. A zero length is treated
  // like a missing one.
  auto lap = FWWorkoutNumber(w, "lapLength");
  if (!lap || *lap <= 0) return std::nullopt;
  const auto [value, unit] = distanceParts(*lap, unitManager().userDistanceUnitForDistanceType(kFWDistanceSwimmingType));
  return ruleA(ctxOf(name), value, unit, kLapColor);
}

std::optional<Styled> FWWorkoutFormattingManager::formattedElevationGainForWorkout(const Workout& w, const std::string& name) const {
  auto ascent = FWWorkoutNumber(w, "elevationAscended");
  if (!ascent || *ascent > 1e6) return std::nullopt;
  const std::string unit = unitManager().userDistanceElevationUnit();
  return ruleA(ctxOf(name), oneDecimal(*ascent / FIUIMetersPerDistanceUnit(unit)), FIUIShortUnitString(unit), kElevationColor);
}

std::optional<Styled> FWWorkoutFormattingManager::formattedAverageCadenceForWorkout(const Workout& w, const std::string& name) const {
  // The support test comes first because the second test and the return read the value without
  // checking it again; the flights, steps and power below rely on the same order. Cadence is cut
  // off, not rounded: 171.8 shows 171, while an average power of 171.8 shows 172.
  if (!workoutHasAverageCadence(w) || *FWWorkoutNumber(w, "averageCadence") > 1e6) return std::nullopt;
  return ruleA(ctxOf(name), plain(std::trunc(*FWWorkoutNumber(w, "averageCadence"))), localized("SPM"), kCadenceColor);
}

std::optional<Styled> FWWorkoutFormattingManager::formattedFlightsClimbedForWorkout(const Workout& w, const std::string& name) const {
  if (!workoutHasFlightsClimbed(w) || *FWWorkoutNumber(w, "flightsClimbed") > 1e6) return std::nullopt;
  return ruleB(ctxOf(name), plain(*FWWorkoutNumber(w, "flightsClimbed")), kFlightsColor);
}

std::optional<Styled> FWWorkoutFormattingManager::formattedStepCountForWorkout(const Workout& w, const std::string& name) const {
  if (!workoutHasStepCount(w) || *FWWorkoutNumber(w, "stepCount") > 1e9) return std::nullopt;
  return ruleB(ctxOf(name), plain(*FWWorkoutNumber(w, "stepCount")), kStepColor);
}

std::optional<Styled> FWWorkoutFormattingManager::formattedAveragePowerForWorkout(const Workout& w, const std::string& name) const {
  if (!workoutHasAveragePower(w) || *FWWorkoutNumber(w, "averagePower") > 1e6) return std::nullopt;
  return ruleA(ctxOf(name), plain(*FWWorkoutNumber(w, "averagePower")), localized("W"), kPowerColor);
}

std::optional<Styled> FWWorkoutFormattingManager::formattedLapCountForWorkout(const Workout& w, const std::string& name) const {
  // Counts lap events and leaves segments, markers and pauses out. A workout without laps gives
  // nothing instead of "0".
  const auto events = FWWorkoutEvents(w);
  const auto laps = std::count_if(events.begin(), events.end(),
                                  [](const FWWorkoutEvent& e) { return e.type == static_cast<int>(FWWorkoutEventType::Lap); });
  if (!laps) return std::nullopt;
  return ruleB(ctxOf(name), std::to_string(laps), kLapColor);
}

// ---- weather, place and sharing

int FWWorkoutFormattingManager::weatherConditionForWorkout(const Workout& w) const {
  // The sources are asked in a fixed order: fake data, the private condition, the public one, then
  // 44, the code both tables hold at index 0.
  if (shouldFakeData) return 34;
  auto pick = [&](const Code* table, long size, long in) {
    // The index comes from metadata, so it is checked against the table before it is used; a
    // condition outside it gives 3200.
    if (in < 0 || in >= size) return 3200;
    return workoutWasInDayTime(w) ? table[in].day : table[in].night;
  };
  if (!styledMeta(w, "privateWeatherCondition").empty()) {
    // A private condition that is present but does not read ends the search with 3200; the public
    // one is not tried in its place.
    auto v = wholeNumber(w, "privateWeatherCondition");
    return v ? pick(kPrivateConditions, std::size(kPrivateConditions), *v) : 3200;
  }
  if (!styledMeta(w, "weatherCondition").empty()) {
    auto v = wholeNumber(w, "weatherCondition");
    return v ? pick(kPublicConditions, std::size(kPublicConditions), *v) : 3200;
  }
  return 44;
}

std::optional<double> FWWorkoutFormattingManager::weatherTemperatureForWorkout(const Workout& w) const {
  // 72 degrees Fahrenheit in Celsius, about 22.2. The 9.0 makes the division a floating-point one.
  if (shouldFakeData) return (72 - 32) * 5 / 9.0;
  auto t = anyNumber(w, "weatherTemperature");
  // Both bounds are excluded, so readings of exactly -100 or 100 degrees are dropped too.
  if (!t || *t <= -100 || *t >= 100) return std::nullopt;
  return t;
}

std::optional<double> FWWorkoutFormattingManager::weatherHumidityForWorkout(const Workout& w) const {
  if (shouldFakeData) return 23;
  auto h = FWWorkoutNumber(w, "weatherHumidity");
  if (!h || *h > 100) return std::nullopt;
  return h;
}

std::optional<std::string> FWWorkoutFormattingManager::timeZoneForWorkout(const Workout& w) const {
  if (shouldFakeData) {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    return utf8(id);
  }
  // The stored name is returned unchanged, but just when ICU knows it, so callers can open the
  // zone from it.
  const std::string name = styledMeta(w, "timeZone");
  if (!zoneNamed(name)) return std::nullopt;
  return name;
}

bool FWWorkoutFormattingManager::workoutWasInDayTime(const Workout& w) const {
  // A stored "daytime" settles the question: "1" or "true" is day, other non-empty texts are
  // night. Without it the hour of the start decides, in the workout's own zone when that is known,
  // else in the device's.
  const std::string daytime = styledMeta(w, "daytime");
  if (!daytime.empty()) return daytime == "1" || daytime == "true";
  UErrorCode status = U_ZERO_ERROR;
  auto named = timeZoneForWorkout(w);
  std::unique_ptr<icu::TimeZone> zone = named ? zoneNamed(*named) : nullptr;
  // ICU's calendar takes ownership of the zone passed to it, hence release(): keeping it in the
  // unique_ptr would delete it twice.
  std::unique_ptr<icu::Calendar> cal(zone ? icu::Calendar::createInstance(zone.release(), status)
                                          : icu::Calendar::createInstance(status));
  if (U_FAILURE(status) || !cal) return true;
  cal->setTime(w.startDate * 1000.0, status);
  const int hour = cal->get(UCAL_HOUR_OF_DAY, status);
  // Both hours are included, so day runs from 6:00 to 18:59 and a start at 19:00 is night.
  return U_SUCCESS(status) && hour >= 6 && hour <= 18;
}

std::optional<std::pair<double, double>> FWWorkoutFormattingManager::locationForWorkout(const Workout& w) const {
  auto lat = anyNumber(w, "weatherLatitude");
  auto lon = anyNumber(w, "weatherLongitude");
  // Both coordinates must be present and within the range of the globe; half a position gives
  // none.
  if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
  return std::pair{*lat, *lon};
}

std::string FWWorkoutFormattingManager::shareTextForWorkout(const Workout& w) const {
  std::string value;
  // The choice follows the kind of activity and not the data: a run without a recorded distance is
  // shared with a zero distance, not with its time.
  if (workoutSupportsDistance(w)) {
    const auto [distance, unit] = distanceParts(FWWorkoutDistanceMeters(w).value_or(0), distanceUnitForWorkout(w));
    value = distance + " " + upper(unit);
  } else {
    value = formatDuration(w.value);
  }
  return FWFillFormat(localized("SHARE_TEXT_%@_%@"), {activityName(w), value});
}

std::vector<std::string> FWWorkoutFormattingManager::shareLinesForWorkout(const Workout& w) const {
  std::string distance;
  const double meters = FWWorkoutDistanceMeters(w).value_or(0);
  // Zero metres leave the line empty, unlike in the shared text, because distanceParts would give
  // "0.00" for them.
  if (auto [value, unit] = distanceParts(meters, distanceUnitForWorkout(w)); meters > 0 && value != kPlaceholder) {
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    distance = value + " " + unit;
  }
  const std::string time = std::isfinite(w.value) && w.value > 0 ? formatDuration(w.value) : std::string();
  // The list has three entries in a fixed order: activity, distance, time. One without a value is
  // an empty string and keeps its place, so the position tells which is which.
  return {activityName(w), distance, time == kPlaceholder ? std::string() : time};
}

std::shared_ptr<ui::UIImage> FWWorkoutFormattingManager::shareImageForWorkout(const Workout& w) const {
  // The image is dated by the workout's end and rendered at the main screen's scale. Goal type 0
  // is passed on for a workout without a goal.
  return FWGenerateSharingPNGForWorkout(goalTypeOf(w), w.endDate, ui::UIScreen::mainScreen().scale(), shareLinesForWorkout(w));
}

}  // namespace fitness
