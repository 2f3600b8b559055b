// The heart and sleep rooms' figures: aggregates in SQL, so a week of readings is never
// carried out of the database row by row.
#include <algorithm>

#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"

namespace platform::health {

namespace {

// Readings of one type that start in the interval. A reading stored without a unit holds
// no quantity: its 0 would pass for the lowest heart rate of the range, so it counts nowhere.
constexpr const char* kReadingsRange =
    "SELECT count(*), min(value), max(value) FROM samples WHERE type = ?1 AND start_date >= ?2 AND start_date < ?3 "
    "AND unit <> ''";
// Heart-rate readings that start inside a session of ?4 overlapping the interval, the
// session's device beginning with ?5 (the empty text takes every device). A reading inside
// two overlapping sessions counts twice; its range is the same.
constexpr const char* kReadingsDuringSessions =
    "SELECT count(*), min(h.value), max(h.value) FROM samples w JOIN samples h ON h.type = ?1 "
    "AND h.start_date >= w.start_date AND h.start_date <= w.end_date AND h.start_date >= ?2 AND h.start_date < ?3 "
    "AND h.unit <> '' "
    "WHERE w.type = ?4 AND w.start_date < ?3 AND w.end_date > ?2 AND substr(w.device, 1, length(?5)) = ?5";

}  // namespace

Result<std::vector<SMHeartRateContextResult>> HDDatabase::heartRateContexts(double start, double end,
                                                                            const std::set<std::int64_t>& unreadable) {
  if (!(end > start)) return Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorInvalidArgument, "A heart-rate range needs an interval");
  struct Kind {
    std::int64_t context;
    const char* sql;
    const char* type;
    const char* device;
  };
  const Kind kinds[] = {
      {0, kReadingsRange, kSMHeartRateType, ""},
      {1, kReadingsDuringSessions, kSMMindfulSessionType, kSMWristDeviceModelPrefix},
      {2, kReadingsDuringSessions, kSMWorkoutType, ""},
      {3, kReadingsRange, kSMWalkingHeartRateAverageType, ""},
      {4, kReadingsRange, kSMRestingHeartRateType, ""},
      {5, kReadingsDuringSessions, kSMStationaryDiscordanceType, ""},
  };
  std::vector<SMHeartRateContextResult> out;
  for (const Kind& k : kinds) {
    SMHeartRateContextResult r;
    r.context = k.context;
    r.statistics.startDate = start;
    r.statistics.endDate = end;
    if (!unreadable.count(k.context)) {
      auto s = db_->prepare(k.sql);
      if (!s) return failure("A heart-rate range does not prepare");
      const bool sessions = k.sql == kReadingsDuringSessions;
      s->bind(1, sessions ? kSMHeartRateType : k.type).bind(2, start).bind(3, end);
      if (sessions) s->bind(4, k.type).bind(5, k.device);
      if (!s->row()) return failure("A heart-rate range failed");
      r.statistics.count = s->integer(0);
      if (r.statistics.count > 0) {
        r.statistics.minimum = s->real(1);
        r.statistics.maximum = s->real(2);
      }
    }
    out.push_back(r);
  }
  return out;
}

Result<std::vector<SMSleepNight>> HDDatabase::sleepNights(const std::vector<double>& bounds) {
  if (bounds.size() < 2) return std::vector<SMSleepNight>{};
  SMPredicate p = SMPredicate::between(bounds.front(), bounds.back());
  auto found = samples(kSMSleepAnalysisType, p, 0, Sort::StartAscending);
  if (!found.ok()) return found.error();
  return SMSleepNightsFromSamples(*found, bounds);
}

}  // namespace platform::health
