/*
 * Builds a day's charts, badges, energy and totals from what the health service answers. Each
 * fetch turns the cache index into the bounds of a local day, sends its queries without waiting
 * between them, and lets the callbacks fill one shared result. Where there are several queries, a
 * shared counter holds the handler back until the last answer, and the first error ends the fetch.
 * Counter and result have no lock, so the callbacks must not run at the same time. No callback
 * captures the model itself, so a pending fetch does not need it to stay alive.
 */
#include "platform/health/FIUIModel.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "platform/health/SMHealthStore.h"
#include "platform/health/SMUnit.h"

namespace platform::health {

namespace {

using I = SMHealthServiceInterface;

}  // namespace

void FIUIModel::fetchChartData(std::int64_t cacheIndex,
                               std::function<void(std::optional<FIUIChartData>, std::optional<Error>)> handler) {
  auto data = std::make_shared<FIUIChartData>();
  data->cacheIndex = cacheIndex;
  data->dayStart = SMStartOfCacheIndex(cacheIndex, timeZone_);
  const double dayEnd = SMStartOfCacheIndex(cacheIndex + 1, timeZone_);
  // Length of the day in whole hours: 82800 seconds give 23 bins, 86400 give 24 and 90000 give 25.
  // The minimum of one keeps the bins from being empty.
  const auto hours = static_cast<std::size_t>(std::max(1.0, std::round((dayEnd - data->dayStart) / 3600.0)));
  data->move.assign(hours, 0);
  data->exercise.assign(hours, 0);
  // Starts at -1 rather than 0, so that an hour without a sample stays distinct from an idle one.
  data->stand.assign(hours, -1);
  // Five answers; the handler runs once, after the last, or at the first failure.
  struct Join {
    // Two hourly statistics, two sample queries and one stand query. This must equal the number of
    // calls made below: too high and the handler never runs, too low and it runs before the data
    // is complete.
    int left = 5;
    bool failed = false;
  };
  auto join = std::make_shared<Join>();
  // Every callback ends here exactly once, with its error or with nothing. The captured shared
  // pointers keep the counter and the data alive until the last answer; answers after a failure
  // are dropped, so the handler is not called twice.
  auto finish = [join, data, handler](std::optional<Error> error) {
    if (join->failed) return;
    if (error) {
      join->failed = true;
      return handler(std::nullopt, error);
    }
    if (--join->left == 0) handler(*data, std::nullopt);
  };
  const double start = data->dayStart;
  // Counts elapsed hours since midnight, not clock hours: 5400 seconds after the start is 1.5, bin
  // 1. On a day with a clock change the two differ after the change.
  auto bin = [start, hours](double t) -> std::optional<std::size_t> {
    const double h = std::floor((t - start) / 3600.0);
    // The negated test also turns away NaN, which a plain h < 0 would let through to the cast.
    if (!(h >= 0) || h >= static_cast<double>(hours)) return std::nullopt;
    return static_cast<std::size_t>(h);
  };
  for (int which = 0; which < 2; ++which) {
    const std::string type = which == 0 ? kSMActiveEnergyType : kSMExerciseTimeType;
    store_->client().call(I::kStatisticsCollection, type, SMPredicate{}, std::int64_t{kSMStatisticsSum}, start,
                          static_cast<std::int64_t>(SMCalendarUnit::Hour), std::int64_t{1}, timeZone_, start, dayEnd,
                          [data, which, bin, finish](Result<std::vector<SMStatistics>> r) {
                            if (!r.ok()) return finish(r.error());
                            for (const SMStatistics& s : *r) {
                              // The sum is assigned, not added, which relies on one statistics
                              // entry per hour. An entry outside the day is ignored, and one
                              // without a sum leaves 0.
                              if (auto h = bin(s.startDate))
                                (which == 0 ? data->move : data->exercise)[*h] = s.sum.value_or(0);
                            }
                            finish(std::nullopt);
                          });
  }
  // The quarter hours: each sample counted in the quarter hour it starts in.
  for (int which = 0; which < 2; ++which) {
    const std::string type = which == 0 ? kSMActiveEnergyType : kSMExerciseTimeType;
    const char* unit = which == 0 ? "kcal" : "min";
    store_->client().call(I::kSamples, type, SMPredicate::between(start, dayEnd), std::int64_t{0}, std::int64_t{0},
                          [data, which, unit, start, dayEnd, finish](Result<std::vector<SMSample>> r) {
                            if (!r.ok()) return finish(r.error());
                            const std::vector<SMSample>& samples = *r;
                            // An ordered map, so the quarter hours come out in order of time and
                            // those without a counted sample are simply absent.
                            std::map<std::int64_t, double> quarters;
                            for (const SMSample& s : samples) {
                              // A sample that began before midnight is left out whole, even if it
                              // runs into the day. The negated comparison drops a NaN start as
                              // well.
                              if (!(s.startDate >= start) || s.startDate >= dayEnd || !std::isfinite(s.value) || s.value < 0) continue;
                              // A sample without a unit is taken to be in the chart's own unit;
                              // one whose unit does not convert is skipped.
                              auto factor = SMUnitFactor(s.unit.empty() ? unit : s.unit, unit);
                              if (!factor) continue;
                              // The whole value goes to one quarter hour, however long the sample
                              // lasts. A start at 08:07 on an ordinary day is 29220 seconds in,
                              // and 29220 / 900 = 32.47 gives quarter 32, which begins at 08:00.
                              quarters[static_cast<std::int64_t>(std::floor((s.startDate - start) / 900))] += s.value * *factor;
                            }
                            auto& out = which == 0 ? data->moveQuarterHours : data->exerciseQuarterHours;
                            for (const auto& [q, value] : quarters) {
                              const double from = start + static_cast<double>(q) * 900;
                              // Cut at the day's end, so the last quarter hour never reaches into
                              // the next day.
                              out.push_back({from, std::min(from + 900, dayEnd), value});
                            }
                            finish(std::nullopt);
                          });
  }
  store_->client().call(I::kSamples, std::string(kSMStandHourType), SMPredicate::between(start, dayEnd),
                        std::int64_t{0}, std::int64_t{0}, [data, bin, finish](Result<std::vector<SMSample>> r) {
                          if (!r.ok()) return finish(r.error());
                          const std::vector<SMSample>& samples = *r;
                          for (const SMSample& s : samples) {
                            auto h = bin(s.startDate);
                            if (!h) continue;
                            // Stood wins whatever the order of the samples: a 1 overwrites 0 or
                            // -1, while any other value only lifts -1 to 0.
                            if (s.categoryValue == 1) data->stand[*h] = 1;
                            else if (data->stand[*h] < 0) data->stand[*h] = 0;
                          }
                          finish(std::nullopt);
                        });
}

void FIUIModel::fetchBadges(std::int64_t cacheIndex,
                            std::function<void(std::vector<FIUIBadge>, std::optional<Error>)> handler) {
  // The same index at both ends selects a single day. The predicate is captured by the callback
  // too, which needs its bounds for the check on the start.
  const SMPredicate day = SMPredicateForDaysBetween(cacheIndex, cacheIndex, timeZone_);
  store_->client().call(I::kSamples, std::string(kFIAchievementType), day, std::int64_t{0}, std::int64_t{0},
                        [handler, day](Result<std::vector<SMSample>> r) {
                          if (!r.ok()) return handler({}, r.error());
                          const std::vector<SMSample>& samples = *r;
                          std::vector<FIUIBadge> out;
                          for (const SMSample& s : samples) {
                            // Earned on the day: a badge that only overlaps it belongs to its own start.
                            if (s.startDate < *day.startDate || s.startDate >= *day.endDate) continue;
                            FIUIBadge b;
                            b.uuid = s.uuid;
                            auto title = s.metadata.find("title");
                            auto shape = s.metadata.find("shape");
                            // Missing metadata does not drop a badge; it gets a general title and
                            // the circle shape.
                            b.title = title != s.metadata.end() ? title->second : "Award";
                            b.shape = shape != s.metadata.end() ? shape->second : "circle";
                            b.earned = s.startDate;
                            out.push_back(std::move(b));
                          }
                          handler(std::move(out), std::nullopt);
                        });
}

void FIUIModel::fetchDayEnergy(std::int64_t cacheIndex,
                               std::function<void(std::optional<FIUIDayEnergy>, std::optional<Error>)> handler) {
  auto energy = std::make_shared<FIUIDayEnergy>();
  energy->cacheIndex = cacheIndex;
  const SMPredicate day = SMPredicateForDaysBetween(cacheIndex, cacheIndex, timeZone_);
  const double start = *day.startDate, end = *day.endDate;
  struct Join {
    int left = 2;
    // One answer for the active minutes and one for the basal energy; keep it equal to the calls
    // below.
    bool failed = false;
  };
  auto join = std::make_shared<Join>();
  auto finish = [join, energy, handler](std::optional<Error> error) {
    // Same rule as for the charts: the first error answers at once, and later answers are ignored.
    if (join->failed) return;
    if (error) {
      join->failed = true;
      return handler(std::nullopt, error);
    }
    if (--join->left == 0) handler(*energy, std::nullopt);
  };
  // Active minutes: each minute of the day that a sample with active energy overlaps.
  store_->client().call(I::kSamples, std::string(kSMActiveEnergyType), day, std::int64_t{0}, std::int64_t{0},
                        [energy, start, end, finish](Result<std::vector<SMSample>> r) {
                          if (!r.ok()) return finish(r.error());
                          const std::vector<SMSample>& samples = *r;
                          // Rounded up so that a part minute at the end of the day has a slot; a
                          // day of 86400 seconds has 1440.
                          const auto minutes = static_cast<std::size_t>(std::max(0.0, std::ceil((end - start) / 60)));
                          // One mark per minute, so samples that overlap, or several within one
                          // minute, count that minute once.
                          std::vector<bool> active(minutes, false);
                          for (const SMSample& s : samples) {
                            if (!std::isfinite(s.value) || s.value <= 0 || !std::isfinite(s.startDate) || !std::isfinite(s.endDate)) continue;
                            // Clips the sample to the day, so unlike the quarter hours, one that
                            // crosses midnight counts for the part inside. An end before the start
                            // is treated as a sample of no length.
                            const double from = std::max(s.startDate, start), to = std::min(std::max(s.endDate, s.startDate), end);
                            if (from >= end || to < start) continue;
                            // A sample from 90 to 200 seconds gives first 1 and last ceil(3.33) =
                            // 4, marking minutes 1, 2 and 3. The end is exclusive: one that stops
                            // at exactly 120 seconds marks only minute 1.
                            auto first = static_cast<std::size_t>(std::floor((from - start) / 60));
                            // A sample of no length still marks the minute it falls in.
                            auto last = to > from ? static_cast<std::size_t>(std::ceil((to - start) / 60)) : first + 1;
                            for (std::size_t m = first; m < std::min(last, minutes); ++m) active[m] = true;
                          }
                          energy->activeMinutes = std::count(active.begin(), active.end(), true);
                          finish(std::nullopt);
                        });
  store_->client().call(I::kSamples, std::string(kFIBasalEnergyType), day, std::int64_t{0}, std::int64_t{0},
                        [energy, start, end, finish](Result<std::vector<SMSample>> r) {
                          if (!r.ok()) return finish(r.error());
                          const std::vector<SMSample>& samples = *r;
                          for (const SMSample& s : samples) {
                            if (s.startDate < start || s.startDate >= end || !std::isfinite(s.value) || s.value < 0) continue;
                            auto factor = SMUnitFactor(s.unit.empty() ? "kcal" : s.unit, "kcal");
                            if (!factor) continue;
                            // The total comes into being with the first sample that passes the
                            // checks. Without one it stays empty, which differs from a recorded
                            // total of 0.
                            energy->basalEnergy = energy->basalEnergy.value_or(0) + s.value * *factor;
                          }
                          finish(std::nullopt);
                        });
}

void FIUIModel::fetchDailyTotals(std::int64_t cacheIndex,
                                 std::function<void(std::optional<FIUIDailyTotals>, std::optional<Error>)> handler) {
  auto totals = std::make_shared<FIUIDailyTotals>();
  totals->cacheIndex = cacheIndex;
  const SMPredicate day = SMPredicateForDaysBetween(cacheIndex, cacheIndex, timeZone_);
  const double start = *day.startDate, end = *day.endDate;
  struct Join {
    // One for each entry of the parts table below; a new entry needs a higher count here.
    int left = 3;
    bool failed = false;
  };
  auto join = std::make_shared<Join>();
  auto finish = [join, totals, handler](std::optional<Error> error) {
    if (join->failed) return;
    if (error) {
      join->failed = true;
      return handler(std::nullopt, error);
    }
    if (--join->left == 0) handler(*totals, std::nullopt);
  };
  // Pairs each sample type with the field it adds to, so one callback serves every total.
  const std::pair<const char*, double FIUIDailyTotals::*> parts[] = {
      {kFIDistanceWalkingRunningType, &FIUIDailyTotals::distanceKilometres},
      {kFIFlightsClimbedType, &FIUIDailyTotals::flightsClimbed},
      {kFIPushCountType, &FIUIDailyTotals::pushCount}};
  for (const auto& part : parts) {
    const char* type = part.first;
    double FIUIDailyTotals::*field = part.second;
    // Only distance is converted; the two counts are added as stored, whatever their unit.
    const bool distance = field == &FIUIDailyTotals::distanceKilometres;
    store_->client().call(I::kSamples, std::string(type), day, std::int64_t{0}, std::int64_t{0},
                          [totals, field, distance, start, end, finish](Result<std::vector<SMSample>> r) {
                            if (!r.ok()) return finish(r.error());
                            const std::vector<SMSample>& samples = *r;
                            for (const SMSample& s : samples) {
                              if (s.startDate < start || s.startDate >= end || !std::isfinite(s.value) || s.value < 0) continue;
                              double k = 1;
                              if (distance) {
                                // Distance is kept in kilometres: 2 mi adds 3.218688. A sample
                                // with an empty or other unit is skipped rather than guessed at.
                                if (s.unit == "km") k = 1;
                                else if (s.unit == "m") k = 0.001;
                                else if (s.unit == "mi") k = 1.609344;
                                else continue;
                              }
                              (*totals).*field += s.value * k;
                            }
                            finish(std::nullopt);
                          });
  }
}

}  // namespace platform::health
