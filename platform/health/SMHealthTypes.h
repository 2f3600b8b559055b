// The health store's records as both ends of its service see them: samples, predicates,
// statistics, and their dictionary form on the bus.
//
// Contract:
// - Dates are seconds since 1970 (UTC); a sample's end is never before its start.
// - A sample's type is an identifier such as "HeartRate" or "SleepAnalysis"; its kind
//   says which fields carry its value (a quantity in `unit`, a category value, a
//   correlation of other samples by UUID, a workout's duration, a document's bytes).
// - fromDictionary answers nothing for a record that does not read as a sound one (a
//   missing UUID or type, an end before the start, a value that is not a finite number),
//   so a damaged or hostile record never turns into a sample with made-up fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace platform::health {

enum class SMSampleKind : std::int64_t { Quantity = 0, Category = 1, Correlation = 2, Workout = 3, Document = 4 };

struct SMSample {
  Uuid uuid;
  std::string type;
  SMSampleKind kind = SMSampleKind::Quantity;
  double startDate = 0;
  double endDate = 0;
  double value = 0;           // quantity in `unit`; workout duration in seconds
  std::string unit;           // ICU unit identifier ("count/min", "kg", "mmHg"...)
  std::int64_t categoryValue = 0;
  std::vector<Uuid> objects;  // a correlation's samples
  Data document;              // a document's bytes
  std::map<std::string, std::string> metadata;
  std::string source;         // the writing app's verified identity (set by the store)
  std::string device;
  std::int64_t anchor = 0;    // the store's row-id anchor (set by the store)

  Dictionary toDictionary() const;
  static std::optional<SMSample> fromDictionary(const Dictionary& dictionary);
  static SMSample quantity(std::string type, double value, std::string unit, double start, double end);
  bool operator==(const SMSample&) const = default;
};

// Many samples as one binary property list (an array of sample records): how batches and
// query answers cross the bus, so that ten thousand samples stay one compact message.
// Decoding answers nothing when any record does not read.
Data encodeSamples(const std::vector<SMSample>& samples);
std::optional<std::vector<SMSample>> decodeSamples(const Data& bytes);

// Which samples a query takes. Every field narrows; an empty predicate takes all of the type.
enum class SMComparison : std::int64_t { Equal = 4, NotEqual = 5 };
struct SMPredicate {
  std::optional<double> startDate;  // samples ending after it...
  std::optional<double> endDate;    // ...and starting before it (they overlap the range)
  std::optional<std::int64_t> categoryValue;
  SMComparison categoryComparison = SMComparison::Equal;
  std::optional<std::string> source;
  std::optional<std::string> metadataKey;
  std::optional<std::string> metadataValue;
  std::vector<Uuid> uuids;          // only these samples, when not empty

  static SMPredicate between(double start, double end) {
    SMPredicate p;
    p.startDate = start;
    p.endDate = end;
    return p;
  }
  SMPredicate matching(const SMPredicate& other) const;  // both at once (AND)
  Dictionary toDictionary() const;
  static std::optional<SMPredicate> fromDictionary(const Dictionary& dictionary);
};

// Statistics options, as bits.
enum SMStatisticsOptions : std::int64_t {
  kSMStatisticsAverage = 2,
  kSMStatisticsMin = 4,
  kSMStatisticsMax = 8,
  kSMStatisticsSum = 16,
};

struct SMStatistics {
  double startDate = 0;
  double endDate = 0;
  std::int64_t count = 0;
  std::optional<double> average, minimum, maximum, sum;
  Dictionary toDictionary() const;
  static std::optional<SMStatistics> fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMStatistics&) const = default;
};

// The span of a type's samples: its earliest start and latest end.
struct SMDateRange {
  double startDate = 0;
  double endDate = 0;
  bool operator==(const SMDateRange&) const = default;
};

// A calendar interval of a statistics collection: so many days, weeks or months, or hours.
enum class SMCalendarUnit : std::int64_t { Hour = 0, Day = 1, Week = 2, Month = 3, Year = 4 };
struct SMIntervalComponents {
  SMCalendarUnit unit = SMCalendarUnit::Day;
  std::int64_t count = 1;
};

}  // namespace platform::health
