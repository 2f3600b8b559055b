/*
 * Names the workout types and keeps, for each type and place, the ordered list of metrics shown
 * during a workout. Every query and change starts from enabledMetrics(), which reads the stored
 * list or falls back to the type's defaults, so the manager itself holds no copy that could go
 * stale. Changes go through store(), which writes the whole list and then passes it on to the
 * paired device's sync. Callers may name unlisted metrics, which stay stored but count neither
 * towards limits nor in positions.
 */
#include "platform/health/FIWorkoutSettings.h"

#include <algorithm>

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/settings/ZPSDomainAccessor.h"

namespace platform::health {

// Serves both as the set of metrics accepted from storage and callers, and as the order in which
// disabled ones are listed.
const std::vector<std::int64_t> kFIWorkoutMetricOrder{3, 2, 7, 5, 1, 4, 8, 9, 10};

bool FIHeartRateMeasurementEnabled() {
  bool exists = false;
  const bool enabled = UserDefaults::shared().getAppBooleanValue(kFIHeartRateEnabledKey, kFIPrivacyDomain, &exists);
  // Without a stored choice the measurement is on; exists tells that apart from a stored false.
  return exists ? enabled : true;
}

namespace {

bool known(std::int64_t metric) {
  return std::find(kFIWorkoutMetricOrder.begin(), kFIWorkoutMetricOrder.end(), metric) != kFIWorkoutMetricOrder.end();
}

bool contains(const std::vector<std::int64_t>& list, std::int64_t metric) {
  return std::find(list.begin(), list.end(), metric) != list.end();
}

std::size_t listedCount(const std::vector<std::int64_t>& list, const std::set<std::int64_t>& unlisted) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](std::int64_t m) { return !unlisted.count(m); }));
}

}  // namespace

std::string FIWorkoutActivityType::localizedName() const {
  const char* name = "Other";
  // Names that end in break get the indoor or outdoor prefix; those that return are complete as
  // they stand.
  switch (identifier) {
    case 13: name = "Cycle"; break;
    case 16: return "Elliptical";
    case 35: return "Rower";
    case 37: name = "Run"; break;
    case 44: return "Stair Stepper";
    case 52: name = "Walk"; break;
    case 70: return "Outdoor Wheelchair Walk Pace";
    case 71: return "Outdoor Wheelchair Run Pace";
    default: return "Other";
  }
  return std::string(isIndoor ? "Indoor " : "Outdoor ") + name;
}

std::vector<FIWorkoutActivityType> FIWorkoutActivityType::supportedTypes(bool wheelchairUser) {
  std::vector<FIWorkoutActivityType> types;
  // A wheelchair user's walks and runs are the wheelchair pace types instead.
  if (!wheelchairUser) types.insert(types.end(), {{52, 0, false}, {52, 0, true}, {37, 0, false}, {37, 0, true}});
  // The pace types are not added here even for a wheelchair user; wheelchairTypes() gives them.
  types.insert(types.end(), {{13, 0, false}, {13, 0, true}, {16, 0, true}, {35, 0, true}, {44, 0, true}, {3000, 0, false}});
  return types;
}

std::vector<FIWorkoutActivityType> FIWorkoutActivityType::wheelchairTypes() { return {{70, 0, false}, {71, 0, false}}; }

FIWorkoutSettingsManager::FIWorkoutSettingsManager(FIWorkoutActivityType type) : type_(type) {}

std::string FIWorkoutSettingsManager::storageKey() const {
  // Indoor and outdoor have separate lists: type 37 indoors is kept under
  // "EnabledMetrics-37-indoor".
  return "EnabledMetrics-" + std::to_string(type_.identifier) + (type_.isIndoor ? "-indoor" : "-outdoor");
}

std::vector<std::int64_t> FIWorkoutSettingsManager::defaultMetrics(const FIWorkoutActivityType& type) {
  switch (type.identifier) {
    case 37:
    case 52: return type.isIndoor ? std::vector<std::int64_t>{3, 2, 5, 1} : std::vector<std::int64_t>{3, 2, 5, 1, 8};
    case 13:
    case 70:
    case 71: return {3, 2, 5, 1};
    default: return {3, 2, 5};
  }
}

std::vector<std::int64_t> FIWorkoutSettingsManager::enabledMetrics() const {
  settings::ZPSDomainAccessor domain(kFIKestrowDomain);
  (void)domain.synchronize();
  auto stored = domain.arrayForKey(storageKey());
  if (!stored) return defaultMetrics(type_);
  std::vector<std::int64_t> metrics;
  for (const Value& entry : *stored) {
    auto metric = entry.isInteger() ? entry.asInt64() : std::nullopt;
    // One entry that is unknown, repeated or no integer discards the whole list: a stored 3, 2, 2
    // answers the defaults. A stored empty list is valid and stays empty.
    if (!metric || !known(*metric) || contains(metrics, *metric)) return defaultMetrics(type_);
    metrics.push_back(*metric);
  }
  return metrics;
}

std::vector<std::int64_t> FIWorkoutSettingsManager::disabledMetrics() const {
  const auto enabled = enabledMetrics();
  std::vector<std::int64_t> disabled;
  for (std::int64_t metric : kFIWorkoutMetricOrder) {
    if (!contains(enabled, metric)) disabled.push_back(metric);
  }
  return disabled;
}

bool FIWorkoutSettingsManager::isMetricEnabled(std::int64_t metric) const { return contains(enabledMetrics(), metric); }

bool FIWorkoutSettingsManager::setMetricEnabled(std::int64_t metric, bool enabled, const std::set<std::int64_t>& unlisted) {
  if (!known(metric)) return false;
  auto metrics = enabledMetrics();
  // Already in the wanted state: nothing is written. False thus means no change was stored,
  // whether needless, refused or failed.
  if (contains(metrics, metric) == enabled) return false;
  const std::size_t listed = listedCount(metrics, unlisted);
  // The limits apply to listed metrics only, so an unlisted one can be switched even when the list
  // is at its limit.
  const bool counted = !unlisted.count(metric);
  if (enabled) {
    if (counted && listed >= kFIMaximumEnabledMetrics) return false;
    // A newly enabled metric goes to the end, leaving the user's order as it was.
    metrics.push_back(metric);
  } else {
    if (counted && listed <= kFIMinimumEnabledMetrics) return false;
    metrics.erase(std::find(metrics.begin(), metrics.end(), metric));
  }
  return store(metrics);
}

std::size_t FIWorkoutSettingsManager::disabledIndexForMetric(std::int64_t metric, const std::set<std::int64_t>& unlisted) const {
  const auto enabled = enabledMetrics();
  std::size_t index = 0;
  for (std::int64_t other : kFIWorkoutMetricOrder) {
    if (other == metric) break;
    // With 3, 2 and 5 enabled, metric 4 has 7 and 1 before it and answers 2; with 7 unlisted it
    // answers 1. For an enabled metric this is the place it would take once disabled.
    if (!contains(enabled, other) && !unlisted.count(other)) ++index;
  }
  return index;
}

bool FIWorkoutSettingsManager::moveMetricToIndex(std::int64_t metric, std::size_t index, const std::set<std::int64_t>& unlisted) {
  auto metrics = enabledMetrics();
  auto at = std::find(metrics.begin(), metrics.end(), metric);
  if (at == metrics.end()) return false;
  const auto before = metrics;
  // Removed before counting, so the index is the final position: moving 3 to index 2 in 3, 2, 5, 1
  // leaves 2, 5, 1 and gives 2, 5, 3, 1.
  metrics.erase(at);
  // The index counts listed metrics; the metric goes before the listed one now there.
  std::size_t seen = 0;
  auto place = metrics.begin();
  // An index past the last listed metric ends the loop at end(), and the metric is appended.
  for (; place != metrics.end(); ++place) {
    if (unlisted.count(*place)) continue;
    if (seen == index) break;
    ++seen;
  }
  metrics.insert(place, metric);
  if (metrics == before) return false;
  return store(metrics);
}

bool FIWorkoutSettingsManager::store(const std::vector<std::int64_t>& metrics) {
  Array list;
  for (std::int64_t metric : metrics) list.push_back(Value(metric));
  settings::ZPSDomainAccessor domain(kFIKestrowDomain);
  // The sync below is requested only after the list has been set and flushed here; a failure of
  // either step answers false.
  if (!domain.setObject(storageKey(), Value(std::move(list))).ok() || !domain.synchronize().ok()) return false;
  settings::ZPSManager().synchronizeVeskDomain(kFIKestrowDomain, {storageKey()});
  return true;
}

}  // namespace platform::health
