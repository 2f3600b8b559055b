/*
 * Answers questions about device settings and holds the table of health data types the screens can
 * show. The settings are read from the defaults domain on each call, while the type table is built
 * once, on first use of the shared controller, and is constant afterwards. Building goes in
 * passes: basic rows first, then extras set by identifier, then category, code and search words
 * joined from a second table. Lookups scan the finished table and return copies, and the naming
 * function falls back on them when its own list has no entry.
 */
#include "platform/healthui/SMBehavior.h"

#include <cctype>
#include <map>

#include "platform/base/UserDefaults.h"

namespace platform::healthui {

namespace {

// Synchronizes the domain before every read and keeps no copy here, so each question goes back to
// the defaults store. The result of synchronizing is ignored and the read goes ahead regardless.
Value setting(const char* key) {
  (void)UserDefaults::shared().synchronize(kSMBehaviorDomain);
  return UserDefaults::shared().copyAppValue(key, kSMBehaviorDomain);
}

}  // namespace

// Passes true to boolValue where the two questions below pass false, so the fallbacks differ on
// purpose per setting; keep that in mind when adding another.
bool SMBehavior::hasTelephonyCapability() { return setting("HasTelephony").boolValue(true); }
bool SMBehavior::shouldShowGuidrel() { return setting("ShowGuidrel").boolValue(false); }
bool SMBehavior::isOrvekInternalInstall() { return setting("InternalInstall").boolValue(false); }
// Writes false under the same key and domain that shouldShowGuidrel reads. The result is dropped,
// so a caller isn't told if the write fails.
void SMBehavior::disableForceGuidrel() { (void)UserDefaults::shared().setAppValue("ShowGuidrel", Value(false), kSMBehaviorDomain); }

namespace {

// Option bits (see apps/Viduva/Models/QMDisplayTypeExtensions.h for what each selects).
constexpr std::uint64_t kMostRecent = 0x1, kDaySum = 0x2, kDayDuration = 0x4, kSleep = 0x8, kDayCount = 0x10,
                        kMinMaxSecondary = 0x20, kAverageSecondary = 0x40, kLastDateSecondary = 0x80,
                        kLastUpdatedDay = 0x100, kMinMaxStatistics = 0x8000, kAverageStatistics = 0x20000,
                        kSumStatistics = 0x40000, kCountChart = 0x80000, kDurationChart = 0x200000,
                        kBloodPressureChart = 0x1000000, kDailySleepChart = 0x4000000;

// Builds one row from its positional arguments. The two option masks share a type, as do the two
// styles, so swapping either pair still compiles; check the order when adding a row.
SMDisplayType make(long id, std::string sampleType, std::string name, std::string unit, SMObjectKind kind,
                   bool cumulative, std::uint64_t weekCurrent, std::uint64_t chart, std::int64_t style,
                   std::int64_t dayStyle) {
  SMDisplayType t;
  t.identifier = id;
  t.sampleType = std::move(sampleType);
  t.displayName = std::move(name);
  t.unit = std::move(unit);
  t.objectKind = kind;
  t.cumulative = cumulative;
  // All five scopes get the chart bits, and only scope 2 also gets the weekCurrent bits. Steps
  // have chart bits 0x40000 | 0x40 = 0x40040, so scope 2 holds 0x40042. Scopes 0 to 2 take style
  // and 3 and 4 take dayStyle: Active Energy, with 1 and 4, becomes 1, 1, 1, 4, 4.
  for (std::size_t scope = 0; scope < 5; ++scope) {
    t.presentationOptions[scope] = chart | (scope == 2 ? weekCurrent : 0);
    t.chartStyles[scope] = scope >= 3 ? dayStyle : style;
  }
  return t;
}

// Order matters in this list: category lookups return their types in it, and the sample type
// lookup stops at the first match. Identifiers must be unique, because the later passes and
// displayTypeWithIdentifier find rows by them.
std::vector<SMDisplayType> allTypes() {
  using K = SMObjectKind;
  std::vector<SMDisplayType> types{
      make(6, "HeartRate", "Heart Rate", "count/min", K::Quantity, false, kMostRecent,
           kMinMaxStatistics | kMinMaxSecondary, 3, 3),
      make(8, "StepCount", "Steps", "count", K::Quantity, true, kDaySum, kSumStatistics | kAverageSecondary, 4, 4),
      make(10, "ActiveEnergyBurned", "Active Energy", "kcal", K::Quantity, true, kDaySum,
           kSumStatistics | kAverageSecondary, 1, 4),
      make(13, "BloodPressure", "Blood Pressure", "mmHg", K::Correlation, false, kMostRecent, kBloodPressureChart, 3,
           3),
      make(22, "BodyMass", "Weight", "kg", K::Quantity, false, kMostRecent | kLastUpdatedDay,
           kAverageStatistics | kLastDateSecondary, 2, 2),
      make(58, "SleepAnalysis", "Sleep", "s", K::Category, false, kSleep, kDailySleepChart | kAverageSecondary, 8, 8),
      make(75, "StandHour", "Stand Hours", "count", K::Category, false, kDayCount, kCountChart | kAverageSecondary,
           4, 4),
      // Each reading carries the beats it was measured over, as a heartbeat series of its own.
      make(100, "HeartRateVariabilitySDNN", "Heart Rate Variability", "ms", K::Quantity, false, kMostRecent,
           kAverageStatistics | kAverageSecondary, 2, 2),
      make(85, "RestingHeartRate", "Resting Heart Rate", "count/min", K::Quantity, false, kMostRecent,
           kAverageStatistics | kAverageSecondary, 2, 2),
      make(86, "WalkingHeartRateAverage", "Walking Heart Rate Average", "count/min", K::Quantity, false, kMostRecent,
           kAverageStatistics | kAverageSecondary, 2, 2),
      make(90, "MindfulSession", "Mindful Minutes", "s", K::Category, false, kDayDuration,
           kDurationChart | kAverageSecondary, 4, 4),
      make(91, "FlightsClimbed", "Flights Climbed", "count", K::Quantity, true, kDaySum,
           kSumStatistics | kAverageSecondary, 4, 4),
      // A workout's value is its duration; a day sums them.
      make(72, "Workout", "Workouts", "s", K::Quantity, true, kDaySum, kSumStatistics | kAverageSecondary, 4, 4),
      make(3, "Height", "Height", "cm", K::Quantity, false, kMostRecent | kLastUpdatedDay,
           kAverageStatistics | kLastDateSecondary, 2, 2),
      // A figure of its own, never typed in a unit: weight over the squared height.
      make(1, "BodyMassIndex", "Body Mass Index", "count", K::Quantity, false, kMostRecent | kLastUpdatedDay,
           kAverageStatistics | kLastDateSecondary, 2, 2),
      make(73, "BloodGlucose", "Blood Glucose", "mg/dL", K::Quantity, false, kMostRecent,
           kMinMaxStatistics | kMinMaxSecondary, 3, 3),
      make(96, "InsulinDelivery", "Insulin Delivery", "IU", K::Quantity, true, kDaySum,
           kSumStatistics | kAverageSecondary, 4, 4),
      make(81, "UVExposure", "UV Index", "count", K::Quantity, false, kMostRecent,
           kMinMaxStatistics | kMinMaxSecondary, 3, 3),
      make(77, "CervicalMucusQuality", "Cervical Mucus Quality", "count", K::Category, false, kDayCount,
           kCountChart | kAverageSecondary, 4, 4),
      make(78, "OvulationTestResult", "Ovulation Test Result", "count", K::Category, false, kDayCount,
           kCountChart | kAverageSecondary, 4, 4),
      make(79, "SexualActivity", "Sexual Activity", "count", K::Category, false, kDayCount,
           kCountChart | kAverageSecondary, 4, 4),
      make(80, "MenstrualFlow", "Menstruation", "count", K::Category, false, kDayCount,
           kCountChart | kAverageSecondary, 4, 4),
      make(82, "IntermenstrualBleeding", "Spotting", "count", K::Category, false, kDayCount,
           kCountChart | kAverageSecondary, 4, 4),
      // Listed, not charted: the clinical documents' page and the discordance events' list.
      make(87, "CDADocument", "Clinical Documents", "", K::Category, false, 0, 0, 0, 0),
      make(101, "StationaryHeartRateDiscordance", "Stationary Discordance", "", K::Category, false, 0, 0, 0, 0),
  };
  // Sets what only a few types need, which keeps make's argument list short. The identifiers are
  // literals repeated from the rows above, so renumbering a row means changing them here and in
  // the browsing table too.
  for (SMDisplayType& t : types) {
    // These names let displayTypeForSampleType find Blood Pressure from either of its halves,
    // which have no row of their own.
    if (t.identifier == 13) t.memberSampleTypes = {"BloodPressureSystolic", "BloodPressureDiastolic"};
    // Each label is paired with the number it stands for, and numbering isn't uniform: the sleep
    // and stand labels start at 0, the others below at 1.
    if (t.identifier == 58) t.enumeratedValueLabels = {{0, "In Bed"}, {1, "Asleep"}, {2, "Awake"}};
    if (t.identifier == 75) t.enumeratedValueLabels = {{0, "Idle"}, {1, "Stood"}};
    if (t.identifier == 77)
      t.enumeratedValueLabels = {{1, "Dry"}, {2, "Sticky"}, {3, "Creamy"}, {4, "Watery"}, {5, "Egg White"}};
    if (t.identifier == 78) t.enumeratedValueLabels = {{1, "Negative"}, {2, "Positive"}, {3, "Indeterminate"}};
    if (t.identifier == 80) t.enumeratedValueLabels = {{1, "Unspecified"}, {2, "Light"}, {3, "Medium"}, {4, "Heavy"}};
    if (t.identifier == 22) t.shouldUseSingleSecondaryValue = true;
    // Blood glucose is the one type given both the confirmation flag and a cautionary text; set
    // the two together if another type needs them.
    if (t.identifier == 73) {
      t.unitPreferencesRequireChangeConfirmation = true;
      t.unitChangeCautionaryText =
          "Blood glucose readings, including those already stored, are shown in the unit chosen here. Check with your "
          "care team which unit your meter and your targets use.";
    }
    if (t.identifier == 6 || t.identifier == 100 || t.identifier == 75) t.showAllDataHierarchically = true;
    // The two types that are listed but not charted can't be favourites, and the next line leaves
    // them without a list icon name.
    if (t.identifier == 87 || t.identifier == 101) t.canBecomeFavorite = false;
    // The icon name is derived from the sample type, so StepCount gives "SMListIconStepCount".
    // Renaming a sample type therefore also changes the image that is looked for.
    if (t.identifier != 87 && t.identifier != 101) t.listIconImageName = "SMListIcon" + t.sampleType;
  }
  // Categories (SMDisplayCategory.h), type codes and the words a search finds a type by.
  const struct {
    // A row reads identifier, category, code, then search words: {8, 2, 7, ...} puts type 8 in
    // category 2 with code 7. The identifier and category are both plain longs, so a swapped pair
    // compiles unnoticed.
    long identifier, category;
    std::int64_t code;
    std::vector<std::string> keywords;
  } browsing[] = {
      {6, 11, 31, {"pulse", "bpm"}},        {8, 2, 7, {"walking", "pedometer"}},
      {10, 2, 10, {"calories", "burn"}},    {13, 11, 80, {"systolic", "diastolic"}},
      {22, 1, 3, {"body mass", "scale"}},   {58, 5, 63, {"bed", "night"}},
      {75, 2, 70, {"standing"}},            {85, 11, 32, {"pulse", "rest"}},
      {86, 11, 33, {"pulse", "walk"}},      {100, 11, 139, {"hrv", "beats"}},      {90, 6, 99, {"meditation", "breathe"}},
      {91, 2, 12, {"stairs", "floors"}},     {72, 2, 76, {"exercise", "training"}},
      {87, 9, 107, {"records", "documents"}}, {101, 11, 140, {"irregular", "resting"}},
      {3, 1, 2, {"tall", "stature"}},       {1, 1, 0, {"bmi"}},
      {73, 4, 15, {"sugar", "diabetes"}},
      {96, 4, 126, {"diabetes", "bolus"}},  {81, 4, 89, {"sun", "ultraviolet"}},
      {77, 10, 91, {"fertility"}},          {78, 10, 92, {"fertility", "ovulation"}},
      {79, 10, 97, {"intimacy"}},           {80, 10, 95, {"period", "cycle"}},
      {82, 10, 96, {"bleeding", "period"}},
  };
  // Joins the two tables by identifier. Every type above has a row here; one added without a row
  // would keep its default category and code and have no keywords. The scan doesn't stop at a
  // match, so with duplicate rows the last would win.
  for (SMDisplayType& t : types)
    for (const auto& b : browsing)
      if (b.identifier == t.identifier) {
        t.categoryIdentifier = b.category;
        t.code = b.code;
        t.keywords = b.keywords;
      }
  return types;
}

}  // namespace

SMDisplayTypeController::SMDisplayTypeController() : types_(allTypes()) {}

// A function-local static: the table is built on the first call, and the language guarantees that
// concurrent first calls build it once.
const SMDisplayTypeController& SMDisplayTypeController::shared() {
  static const SMDisplayTypeController controller;
  return controller;
}

// Returns a copy, so changing the result leaves the shared table as it was. An unknown identifier
// gives nullopt.
std::optional<SMDisplayType> SMDisplayTypeController::displayTypeWithIdentifier(long identifier) const {
  for (const SMDisplayType& t : types_)
    if (t.identifier == identifier) return t;
  return std::nullopt;
}

// Keeps table order: category 4 gives Blood Glucose, Insulin Delivery, UV Index. A category that
// no type has gives an empty vector.
std::vector<SMDisplayType> SMDisplayTypeController::displayTypesForCategoryIdentifier(long categoryIdentifier) const {
  std::vector<SMDisplayType> out;
  for (const SMDisplayType& t : types_)
    if (t.categoryIdentifier == categoryIdentifier) out.push_back(t);
  return out;
}

// Tries three sources in turn: the fixed list, the display types, and finally a name made by
// splitting the identifier into words. The result is never empty.
std::string SMLocalizedNameForSampleType(const std::string& sampleType) {
  // The store's types that no display type charts, and the halves of a correlation.
  static const std::map<std::string, std::string> others = {
      {"Achievement", "Achievements"},
      {"AchievementViewed", "Viewed Achievements"},
      {"ActivityMoveGoal", "Move Goal"},
      {"BasalEnergyBurned", "Resting Energy"},
      {"BloodAlcoholContent", "Blood Alcohol Content"},
      {"BloodPressureDiastolic", "Diastolic Blood Pressure"},
      {"BloodPressureSystolic", "Systolic Blood Pressure"},
      {"BodyFatPercentage", "Body Fat Percentage"},
      {"BodyTemperature", "Body Temperature"},
      {"ClinicalDocument", "Clinical Documents"},
      {"DietaryEnergyConsumed", "Dietary Energy"},
      {"DietaryFatTotal", "Total Fat"},
      {"DietaryWater", "Water"},
      {"DistanceCycling", "Cycling Distance"},
      {"DistanceSwimming", "Swimming Distance"},
      {"DistanceWalkingRunning", "Walking + Running Distance"},
      {"DistanceWheelchair", "Wheelchair Distance"},
      {"ExerciseTime", "Exercise Minutes"},
      {"Food", "Food"},
      {"ForcedExpiratoryVolume1", "Forced Expiratory Volume, 1 sec"},
      {"ForcedVitalCapacity", "Forced Vital Capacity"},
      {"HeartbeatSeries", "Heartbeat Series"},
      {"LeanBodyMass", "Lean Body Mass"},
      {"OxygenSaturation", "Oxygen Saturation"},
      {"PeakExpiratoryFlowRate", "Peak Expiratory Flow Rate"},
      {"PeripheralPerfusionIndex", "Peripheral Perfusion Index"},
      {"PushCount", "Pushes"},
      {"RespiratoryRate", "Respiratory Rate"},
      {"SwimmingStrokeCount", "Swimming Strokes"},
      {"VO2Max", "VO2 Max"},
      {"WorkoutRoute", "Workout Routes"},
  };
  // The fixed list must come before the display types. "BloodPressureSystolic" would otherwise
  // match as a member of type 13 and be named just "Blood Pressure", the same as its other half.
  if (auto found = others.find(sampleType); found != others.end()) return found->second;
  if (auto display = SMDisplayTypeController::shared().displayTypeForSampleType(sampleType)) return display->displayName;
  // Unknown: a capital after a small letter or a digit starts a word.
  std::string out;
  for (std::size_t i = 0; i < sampleType.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sampleType[i]);
    // "VitaminB12Level" becomes "Vitamin B12 Level", while a run of capitals stays together:
    // "ABCTest" is unchanged. The first letter never gets a space before it. The characters are
    // cast to unsigned char because isupper is undefined for negative values.
    if (i > 0 && std::isupper(c) && !std::isupper(static_cast<unsigned char>(sampleType[i - 1]))) out += ' ';
    out += sampleType[i];
  }
  // Only an empty sample type leaves nothing to show, and it gets the general label.
  return out.empty() ? std::string("Other Data") : out;
}

// Matches a type's own sample type or any of its members, so "BloodPressure" and
// "BloodPressureDiastolic" both give type 13. The comparison is exact and case-sensitive, and the
// caller gets a copy.
std::optional<SMDisplayType> SMDisplayTypeController::displayTypeForSampleType(const std::string& sampleType) const {
  for (const SMDisplayType& t : types_) {
    if (t.sampleType == sampleType) return t;
    for (const std::string& member : t.memberSampleTypes)
      if (member == sampleType) return t;
  }
  // Types that exist only in the naming list, such as "BodyTemperature", end here with nullopt:
  // having a readable name doesn't mean having a display type.
  return std::nullopt;
}

}  // namespace platform::healthui
