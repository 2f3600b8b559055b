// What the heart and sleep rooms ask of health-service beyond plain statistics: the
// heart-rate range of each context over an interval, and the nights of sleep.
//
// Contract:
// - Heart-rate contexts, by kind: 0 every heart-rate reading, 1 readings during breathing
//   sessions recorded by a paired wrist device, 2 readings during workouts, 3 walking
//   heart-rate averages, 4 resting heart rates, 5 readings during stationary discordance
//   events. A reading counts when it starts in [start, end); a session counts when it
//   overlaps the interval. Answers come in kind order 0 to 5, always six of them; a kind
//   without readings has neither minimum nor maximum.
// - A night of sleep runs from 18:00 local time to 18:00 the next day and belongs to the day
//   it ends on. Its in-bed and asleep times are the lengths of the union of its in-bed
//   (category 0) and asleep (category 1) samples, clipped to the night, so two sources
//   recording the same hours do not count them twice. Only nights holding sleep are answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/health/SMHealthTypes.h"

namespace platform::health {

inline constexpr const char* kSMHeartRateType = "HeartRate";
inline constexpr const char* kSMRestingHeartRateType = "RestingHeartRate";
inline constexpr const char* kSMWalkingHeartRateAverageType = "WalkingHeartRateAverage";
inline constexpr const char* kSMMindfulSessionType = "MindfulSession";
inline constexpr const char* kSMSleepAnalysisType = "SleepAnalysis";
inline constexpr const char* kSMStationaryDiscordanceType = "StationaryHeartRateDiscordance";
// A paired wrist device names itself by a model identifier beginning so ("Wrist1,1").
inline constexpr const char* kSMWristDeviceModelPrefix = "Wrist";
inline constexpr std::int64_t kSMHeartRateContextCount = 6;
inline constexpr std::int64_t kSMSleepInBed = 0, kSMSleepAsleep = 1;

bool SMIsWristDevice(const std::string& device);

struct SMHeartRateContextResult {
  std::int64_t context = 0;
  SMStatistics statistics;  // count, minimum and maximum of the readings in count/min
  Dictionary toDictionary() const;
  static std::optional<SMHeartRateContextResult> fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMHeartRateContextResult&) const = default;
};

struct SMSleepNight {
  double start = 0, end = 0;  // the night's bounds (18:00 to 18:00 local time)
  double firstStart = 0, lastEnd = 0;  // its first sample's start and last sample's end, clipped
  double inBed = 0, asleep = 0;        // seconds
  Dictionary toDictionary() const;
  static std::optional<SMSleepNight> fromDictionary(const Dictionary& dictionary);
  bool operator==(const SMSleepNight&) const = default;
};

// The length of the union of [start, end) periods.
double SMUnionDuration(std::vector<std::pair<double, double>> periods);
// The nights of [start, end) in the zone, each with its samples' in-bed and asleep time.
std::vector<SMSleepNight> SMSleepNightsFromSamples(const std::vector<SMSample>& samples,
                                                   const std::vector<double>& nightBounds);

}  // namespace platform::health
