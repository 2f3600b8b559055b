// The fitness model of the activity app's day pages: a day's hourly charts, and its badges,
// from health-service.
//
// Contract:
// - Every answer comes once, on the health store's queue; the caller moves it where it
//   needs it. A query of one day never answers another day's values: the bins are the
//   hours of the day asked for, counted from that day's own local midnight (23 or 25 of
//   them across a daylight-saving change).
// - A failure answers the error and no data, never an empty chart taken for a quiet day.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/health/SMHealthTypes.h"

namespace platform::health {

class SMHealthStore;

// A value of a quarter hour: the samples that start within it, summed.
struct FIUIQuantityInfo {
  double startDate = 0, endDate = 0;
  double value = 0;
  bool operator==(const FIUIQuantityInfo&) const = default;
};
struct FIUIChartData {
  std::int64_t cacheIndex = 0;
  double dayStart = 0;
  std::vector<double> move;      // kcal an hour
  std::vector<double> exercise;  // minutes an hour
  std::vector<int> stand;        // 1 stood, 0 idle, -1 nothing recorded
  // The quarter hours of the day that have a value, in order of time.
  std::vector<FIUIQuantityInfo> moveQuarterHours, exerciseQuarterHours;
};

// A badge earned on a day: an "Achievement" category sample with the metadata "title" and
// "shape" (circle, hexagon, octagon, shield; anything else draws as a circle).
inline constexpr const char* kFIAchievementType = "Achievement";
struct FIUIBadge {
  Uuid uuid;
  std::string title;
  std::string shape;
  double earned = 0;
};

// A day's totals under its rings: walking and running distance, flights climbed and
// wheelchair pushes. Samples are counted by their start within the day; a distance in a unit
// that is no length is left out.
inline constexpr const char* kFIDistanceWalkingRunningType = "DistanceWalkingRunning";
inline constexpr const char* kFIFlightsClimbedType = "FlightsClimbed";
inline constexpr const char* kFIPushCountType = "PushCount";
struct FIUIDailyTotals {
  std::int64_t cacheIndex = 0;
  double distanceKilometres = 0;
  double flightsClimbed = 0;
  double pushCount = 0;
};

// A day's energy beside its charts: the minutes in which any active energy was burned, and
// the basal energy burned, summed from the stored samples that start within the day (none
// when no sample was stored, so the caller may estimate it). Samples of a unit that is no
// energy, or of no finite non-negative value, are left out.
inline constexpr const char* kFIBasalEnergyType = "BasalEnergyBurned";
struct FIUIDayEnergy {
  std::int64_t cacheIndex = 0;
  std::int64_t activeMinutes = 0;
  std::optional<double> basalEnergy;  // kcal
};

class FIUIModel {
 public:
  explicit FIUIModel(std::shared_ptr<SMHealthStore> store, std::string timeZone)
      : store_(std::move(store)), timeZone_(std::move(timeZone)) {}
  const std::shared_ptr<SMHealthStore>& healthStore() const { return store_; }
  const std::string& timeZone() const { return timeZone_; }

  void fetchChartData(std::int64_t cacheIndex, std::function<void(std::optional<FIUIChartData>, std::optional<Error>)> handler);
  void fetchBadges(std::int64_t cacheIndex, std::function<void(std::vector<FIUIBadge>, std::optional<Error>)> handler);
  void fetchDailyTotals(std::int64_t cacheIndex, std::function<void(std::optional<FIUIDailyTotals>, std::optional<Error>)> handler);
  void fetchDayEnergy(std::int64_t cacheIndex, std::function<void(std::optional<FIUIDayEnergy>, std::optional<Error>)> handler);

 private:
  std::shared_ptr<SMHealthStore> store_;
  std::string timeZone_;
};

}  // namespace platform::health
