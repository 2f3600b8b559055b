/*
 * Answers questions about a data type from fixed tables, so a lookup here never asks the store.
 * Types sit in one table in ascending code order, which the code and name lookups scan and the
 * per-kind listing filters through the excluded codes. Clinical categories, clinical codes and
 * value names are keyed by the same numeric code in separate switches and maps, so a type added to
 * the table gets none of them until it is entered there too. An unknown code or value gives an
 * empty answer or a neutral category. A separate parser turns a workout's event text into entries.
 */
#include "apps/Viduva/export/QMExportTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>

namespace viduva {

namespace {

using K = QMExportKind;

// The store's types by code; the codes between are types this store does not keep.
constexpr std::array kTypes = {
    QMExportType{0, "BodyMassIndex", K::Quantity},
    QMExportType{1, "BodyFatPercentage", K::Quantity},
    QMExportType{2, "Height", K::Quantity},
    QMExportType{3, "BodyMass", K::Quantity},
    QMExportType{4, "LeanBodyMass", K::Quantity},
    QMExportType{5, "HeartRate", K::Quantity},
    QMExportType{7, "StepCount", K::Quantity},
    QMExportType{8, "DistanceWalkingRunning", K::Quantity},
    QMExportType{9, "BasalEnergyBurned", K::Quantity},
    QMExportType{10, "ActiveEnergyBurned", K::Quantity},
    QMExportType{12, "FlightsClimbed", K::Quantity},
    QMExportType{14, "OxygenSaturation", K::Quantity},
    QMExportType{15, "BloodGlucose", K::Quantity},
    QMExportType{16, "BloodPressureSystolic", K::Quantity},
    QMExportType{17, "BloodPressureDiastolic", K::Quantity},
    QMExportType{18, "BloodAlcoholContent", K::Quantity},
    QMExportType{19, "PeripheralPerfusionIndex", K::Quantity},
    QMExportType{20, "DietaryFatTotal", K::Quantity},
    QMExportType{44, "DietaryEnergyConsumed", K::Quantity},
    QMExportType{61, "RespiratoryRate", K::Quantity},
    QMExportType{62, "BodyTemperature", K::Quantity},
    QMExportType{63, "SleepAnalysis", K::Category},
    QMExportType{64, "BiologicalSex", K::Characteristic},
    QMExportType{66, "BloodType", K::Characteristic},
    QMExportType{67, "ActivityPoints", K::Quantity},
    QMExportType{70, "StandHour", K::Category},
    QMExportType{71, "ForcedVitalCapacity", K::Quantity},
    QMExportType{72, "ForcedExpiratoryVolume1", K::Quantity},
    QMExportType{73, "PeakExpiratoryFlowRate", K::Quantity},
    QMExportType{75, "ExerciseTime", K::Quantity},
    QMExportType{80, "BloodPressure", K::Correlation},
    QMExportType{81, "Food", K::Correlation},
    QMExportType{83, "DistanceCycling", K::Quantity},
    QMExportType{87, "DietaryWater", K::Quantity},
    QMExportType{88, "FitzpatrickSkinType", K::Characteristic},
    QMExportType{89, "UVExposure", K::Quantity},
    QMExportType{91, "CervicalMucusQuality", K::Category},
    QMExportType{92, "OvulationTestResult", K::Category},
    QMExportType{95, "MenstrualFlow", K::Category},
    QMExportType{96, "IntermenstrualBleeding", K::Category},
    QMExportType{97, "SexualActivity", K::Category},
    QMExportType{99, "MindfulSession", K::Category},
    QMExportType{110, "DistanceWheelchair", K::Quantity},
    QMExportType{114, "PushCount", K::Quantity},
    QMExportType{118, "RestingHeartRate", K::Quantity},
    QMExportType{124, "WalkingHeartRateAverage", K::Quantity},
    QMExportType{125, "VO2Max", K::Quantity},
    QMExportType{139, "HeartRateVariabilitySDNN", K::Quantity},
};

// Filters only the listing by kind; a lookup by code or name ignores it. Of the codes present in
// the table it stops two, 67 and 139. The other numbers have no table entry today, but would keep
// a type out of the listing if one were added under them, so adding a type means checking here as
// well.
bool excluded(int code) {
  static constexpr int kExcluded[] = {6, 11, 59, 67, 68, 69, 74, 76, 77, 79, 82, 84, 85, 86, 93, 94, 98, 100};
  if (std::find(std::begin(kExcluded), std::end(kExcluded), code) != std::end(kExcluded)) return true;
  return (code >= 101 && code <= 109) || code == 112 || (code >= 115 && code <= 117) || (code >= 119 && code <= 123) ||
         (code >= 126 && code <= 136) || code >= 139;
}

}  // namespace

// Other has no prefix, so its bare name is returned. The switch has no default label, which lets a
// compiler warn when a new kind is added without a prefix.
std::string QMExportType::identifier() const {
  switch (kind) {
    case K::Quantity: return std::string("SMQuantityTypeIdentifier") + name;
    case K::Category: return std::string("SMCategoryTypeIdentifier") + name;
    case K::Correlation: return std::string("SMCorrelationTypeIdentifier") + name;
    case K::Characteristic: return std::string("SMCharacteristicTypeIdentifier") + name;
    case K::Other: break;
  }
  return name;
}

// A code in one of the table's gaps, such as 6, gives nothing. An excluded code that has an entry
// is still found: 139 gives HeartRateVariabilitySDNN although the listing leaves it out.
std::optional<QMExportType> QMExportTypeWithCode(int code) {
  for (const QMExportType& t : kTypes)
    if (t.code == code) return t;
  return std::nullopt;
}

// Matches the bare store name exactly, case included. The prefixed identifier is not accepted
// here, so "HeartRate" is found and "SMQuantityTypeIdentifierHeartRate" is not.
std::optional<QMExportType> QMExportTypeWithName(const std::string& name) {
  for (const QMExportType& t : kTypes)
    if (name == t.name) return t;
  return std::nullopt;
}

std::vector<QMExportType> QMExportedTypesOfKind(QMExportKind kind) {
  std::vector<QMExportType> out;
  // Counting codes upwards makes the result ascending whatever the table's order. A code above 141
  // would never be listed, so the bound has to grow with the table.
  for (int code = 0; code <= 141; ++code) {
    auto t = QMExportTypeWithCode(code);
    if (t && t->kind == kind && !excluded(code)) out.push_back(*t);
  }
  return out;
}

// Keep this in step with QMClinicalCodeOf: the codes named here as vital sign or result are the
// same sixteen that have a clinical code there. Everything else, unknown codes included, falls to
// Other.
QMClinicalCategory QMClinicalCategoryOfCode(int code) {
  switch (code) {
    case 0: case 2: case 3: case 5: case 14: case 16: case 17: case 61: case 62: return QMClinicalCategory::VitalSign;
    case 15: case 18: case 19: case 71: case 72: case 73: case 87: return QMClinicalCategory::Result;
    default: return QMClinicalCategory::Other;
  }
}

// The three lung measurements 71, 72 and 73 share one code and display name, so a reader of the
// clinical code alone cannot tell them apart. A code of category Other gives nothing, and callers
// have to handle that.
std::optional<QMClinicalCode> QMClinicalCodeOf(int code) {
  switch (code) {
    case 0: return QMClinicalCode{"39156-5", "Body mass index"};
    case 2: return QMClinicalCode{"8302-2", "Height"};
    case 3: return QMClinicalCode{"3141-9", "Body weight Measured"};
    case 5: return QMClinicalCode{"8867-4", "Heart rate"};
    case 14: return QMClinicalCode{"2710-2", "Oxygen saturation"};
    case 16: return QMClinicalCode{"8480-6", "Systolic blood pressure"};
    case 17: return QMClinicalCode{"8462-4", "Diastolic blood pressure"};
    case 61: return QMClinicalCode{"9279-1", "Respiratory rate"};
    case 62: return QMClinicalCode{"8310-5", "Body Temperature"};
    case 15: return QMClinicalCode{"365812005", "Blood glucose level"};
    case 18: return QMClinicalCode{"274776000", "Finding of alcohol in blood"};
    case 19: return QMClinicalCode{"248750004", "Peripheral blood flow"};
    case 71: case 72: case 73: return QMClinicalCode{"106048009", "Respiratory finding"};
    case 87: return QMClinicalCode{"251853006", "Oral fluid input"};
    default: return std::nullopt;
  }
}

// The first number is the type code, the second the stored value. Numbering differs by type: 63
// starts at 0, while 91, 92 and 95 start at 1, so (91, 0) has no name. Types 96 and 97 name only
// the value 0, and a category type without a map, such as 99, gives nothing for any value.
std::optional<std::string> QMValueName(int typeCode, long long value) {
  static const std::map<int, std::map<long long, const char*>> kNames = {
      {63, {{0, "SMCategoryValueSleepAnalysisInBed"}, {1, "SMCategoryValueSleepAnalysisAsleep"}, {2, "SMCategoryValueSleepAnalysisAwake"}}},
      {64, {{0, "SMBiologicalSexNotSet"}, {1, "SMBiologicalSexFemale"}, {2, "SMBiologicalSexMale"}, {3, "SMBiologicalSexOther"}}},
      {66, {{0, "SMBloodTypeNotSet"}, {1, "SMBloodTypeAPositive"}, {2, "SMBloodTypeANegative"}, {3, "SMBloodTypeBPositive"},
            {4, "SMBloodTypeBNegative"}, {5, "SMBloodTypeABPositive"}, {6, "SMBloodTypeABNegative"}, {7, "SMBloodTypeOPositive"},
            {8, "SMBloodTypeONegative"}}},
      {70, {{0, "SMCategoryValueOrvekStandHourStood"}, {1, "SMCategoryValueOrvekStandHourIdle"}}},
      {88, {{0, "SMFitzpatrickSkinTypeNotSet"}, {1, "SMFitzpatrickSkinTypeI"}, {2, "SMFitzpatrickSkinTypeII"},
            {3, "SMFitzpatrickSkinTypeIII"}, {4, "SMFitzpatrickSkinTypeIV"}, {5, "SMFitzpatrickSkinTypeV"},
            {6, "SMFitzpatrickSkinTypeVI"}}},
      {91, {{1, "SMCategoryValueCervicalMucusQualityDry"}, {2, "SMCategoryValueCervicalMucusQualitySticky"},
            {3, "SMCategoryValueCervicalMucusQualityCreamy"}, {4, "SMCategoryValueCervicalMucusQualityWatery"},
            {5, "SMCategoryValueCervicalMucusQualityEggWhite"}}},
      {92, {{1, "SMCategoryValueOvulationTestResultNegative"}, {2, "SMCategoryValueOvulationTestResultPositive"},
            {3, "SMCategoryValueOvulationTestResultIndeterminate"}}},
      {95, {{1, "SMCategoryValueMenstrualFlowUnspecified"}, {2, "SMCategoryValueMenstrualFlowLight"},
            {3, "SMCategoryValueMenstrualFlowMedium"}, {4, "SMCategoryValueMenstrualFlowHeavy"}}},
      {96, {{0, "SMCategoryValueNotApplicable"}}},
      {97, {{0, "SMCategoryValueNotApplicable"}}},
  };
  auto type = kNames.find(typeCode);
  if (type == kNames.end()) return std::nullopt;
  auto name = type->second.find(value);
  if (name == type->second.end()) return std::nullopt;
  return std::string(name->second);
}

std::optional<std::string> QMWorkoutEventTypeName(long long type) {
  static constexpr const char* kNames[] = {"SMWorkoutEventTypePause",        "SMWorkoutEventTypeResume",
                                           "SMWorkoutEventTypeLap",          "SMWorkoutEventTypeMarker",
                                           "SMWorkoutEventTypeMotionPaused", "SMWorkoutEventTypeMotionResumed",
                                           "SMWorkoutEventTypeSegment",      "SMWorkoutEventTypePauseOrResumeRequest"};
  // Event types count from 1 and the array from 0. Type 8 therefore reads index 7, the last name,
  // and the range check must stay ahead of the subtraction and the array access.
  if (type < 1 || type > 8) return std::nullopt;
  return std::string(kNames[type - 1]);
}

std::string QMWorkoutActivityName(long long activityType) {
  static const std::map<long long, const char*> kNames = {
      {13, "SMWorkoutActivityTypeCycling"}, {16, "SMWorkoutActivityTypeElliptical"},
      {20, "SMWorkoutActivityTypeFunctionalStrengthTraining"}, {24, "SMWorkoutActivityTypeHiking"},
      {35, "SMWorkoutActivityTypeRowing"}, {37, "SMWorkoutActivityTypeRunning"},
      {46, "SMWorkoutActivityTypeSwimming"}, {52, "SMWorkoutActivityTypeWalking"},
      {57, "SMWorkoutActivityTypeYoga"}, {3000, "SMWorkoutActivityTypeOther"}};
  // Unlike the other name lookups this one signals an unknown type with an empty string, so
  // callers test for emptiness instead of an optional.
  auto found = kNames.find(activityType);
  return found == kNames.end() ? std::string() : std::string(found->second);
}

std::vector<QMWorkoutEventEntry> QMWorkoutEventsOfMetadata(const std::map<std::string, std::string>& metadata) {
  std::vector<QMWorkoutEventEntry> out;
  auto found = metadata.find(kQMWorkoutEventsMetadataKey);
  if (found == metadata.end()) return out;
  // The whole text must be a finite number. strtod stops at the first character it cannot use, so
  // "x" and "3x" both leave end short of the terminator and are refused; infinities and NaN are
  // refused too, which keeps the later comparisons meaningful.
  auto number = [](const std::string& text) -> std::optional<double> {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  const std::string& all = found->second;
  // Running while from is at most the size, not below it, also visits the empty piece after a
  // trailing separator. That piece yields a single empty part and is dropped by the count check,
  // as is the gap in "a;;b".
  for (std::size_t from = 0; from <= all.size();) {
    std::size_t to = all.find(';', from);
    if (to == std::string::npos) to = all.size();
    const std::string entry = all.substr(from, to - from);
    from = to + 1;
    std::vector<std::string> parts;
    for (std::size_t a = 0; a <= entry.size();) {
      std::size_t b = entry.find(':', a);
      if (b == std::string::npos) b = entry.size();
      parts.push_back(entry.substr(a, b - a));
      a = b + 1;
    }
    // A fourth part is accepted but never read, so "4:500:500:2" keeps type 4 at 500 whatever
    // follows the last colon.
    if (parts.size() < 3 || parts.size() > 4) continue;
    auto type = number(parts[0]), start = number(parts[1]), end = number(parts[2]);
    // An entry of no length is kept, since only an end before the start is refused. The type must
    // be whole, so 2.5 is dropped, and its size is limited before the cast because converting a
    // double too large for the integer type is undefined.
    if (!type || !start || !end || *end < *start || *type != std::floor(*type) || std::fabs(*type) > 1e9) continue;
    out.push_back({static_cast<long long>(*type), *start, *end});
  }
  return out;
}

// The empty check comes first because front() on an empty string is undefined.
bool QMMetadataKeyIsPrivate(const std::string& key) { return !key.empty() && key.front() == '_'; }

}  // namespace viduva
