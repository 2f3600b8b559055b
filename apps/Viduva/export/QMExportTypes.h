// What the export knows of the store's data types: their numeric codes, which codes it
// takes, their clinical categories and clinical codes, and the names of coded values.
//
// Contract:
// - A type is found by code (0 to 141) or by the store's name ("HeartRate"); its
//   identifier in the documents is the kind's prefix and the name
//   ("SMQuantityTypeIdentifierHeartRate").
// - valueName answers nothing for a (type, value) pair it does not name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace viduva {

enum class QMExportKind { Quantity, Category, Correlation, Characteristic, Other };
enum class QMClinicalCategory { VitalSign = 0, Result = 1, Other = 2 };

struct QMExportType {
  int code = 0;
  const char* name = "";  // the store's type name
  QMExportKind kind = QMExportKind::Quantity;
  std::string identifier() const;
};

inline constexpr int kQMHeartRateVariabilityCode = 139;

std::optional<QMExportType> QMExportTypeWithCode(int code);
std::optional<QMExportType> QMExportTypeWithName(const std::string& name);
// Codes 0 to 141 of the kind, in ascending code, less the excluded ones.
std::vector<QMExportType> QMExportedTypesOfKind(QMExportKind kind);
QMClinicalCategory QMClinicalCategoryOfCode(int code);
// The clinical code and display name of a vital-sign or result type.
struct QMClinicalCode {
  const char* code;
  const char* displayName;
};
std::optional<QMClinicalCode> QMClinicalCodeOf(int code);

std::optional<std::string> QMValueName(int typeCode, long long value);
std::optional<std::string> QMWorkoutEventTypeName(long long type);
// The name of a workout's activity type, empty for a type without one.
std::string QMWorkoutActivityName(long long activityType);

// A workout's recorded events, as the store keeps them in the workout's metadata "events":
// "TYPE:START:END[:STROKE]" entries separated by ";", dates in seconds since 1970. An entry
// that does not read, or ends before it starts, is left out; the rest keep their order.
struct QMWorkoutEventEntry {
  long long type = 0;
  double start = 0, end = 0;
};
inline constexpr const char* kQMWorkoutEventsMetadataKey = "events";
std::vector<QMWorkoutEventEntry> QMWorkoutEventsOfMetadata(const std::map<std::string, std::string>& metadata);

// Metadata keys the store keeps for itself: never written into a document.
bool QMMetadataKeyIsPrivate(const std::string& key);

}  // namespace viduva
