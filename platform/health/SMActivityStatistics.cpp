/*
 * Starts two hourly sum queries and one sample query, whose callbacks share a Join that they keep
 * alive after the function has returned. Each callback locks the Join, records its error or its
 * list, and hands the held lock to finish, which counts the reads down from three. A read that
 * fails must reach finish too, or the count would stay above zero and the handler would never run.
 */
#include "platform/health/SMActivityStatistics.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/health/SMHealthStore.h"

namespace platform::health {

void SMFetchHourlyActivityStatistics(SMHealthStore& store, double start, double end, const std::string& timeZone,
                                     SMHourlyActivityStatisticsHandler handler) {
  // Three reads joined into one answer: the last one to arrive calls the handler.
  struct Join {
    std::mutex mutex;
    SMHourlyActivityStatistics result;
    std::optional<Error> error;
    int pending = 3;
    SMHourlyActivityStatisticsHandler handler;
    // The caller must hold `mutex` through `lock`; the last call releases it, the earlier ones
    // leave it to the caller.
    void finish(std::unique_lock<std::mutex>& lock) {
      if (--pending > 0) return;
      // Moved out under the lock so that the handler itself runs without it.
      auto h = std::move(handler);
      auto e = error;
      auto r = std::move(result);
      lock.unlock();
      if (e) h(std::nullopt, e); else h(std::move(r), std::nullopt);
    }
  };
  auto join = std::make_shared<Join>();
  join->handler = std::move(handler);
  auto statistics = [&](const char* type, std::vector<SMStatistics> SMHourlyActivityStatistics::*field) {
    auto q = std::make_shared<SMStatisticsCollectionQuery>(type, SMPredicate{}, kSMStatisticsSum, start,
                                                           SMIntervalComponents{SMCalendarUnit::Hour, 1}, timeZone, start, end);
    // Captures by value, unlike the enclosing lambda, because it can run after this function's
    // locals are gone.
    q->setInitialResultsHandler([join, field](SMStatisticsCollectionQuery&, std::vector<SMStatistics> s, std::optional<Error> e) {
      std::unique_lock<std::mutex> lock(join->mutex);
      // A failure does not stop the other reads; their lists are still stored here and dropped in
      // finish.
      if (e && !join->error) join->error = e;
      join->result.*field = std::move(s);
      join->finish(lock);
    });
    store.executeQuery(q);
  };
  statistics(kSMActiveEnergyType, &SMHourlyActivityStatistics::move);
  statistics(kSMExerciseTimeType, &SMHourlyActivityStatistics::exercise);
  SMPredicate inSpan = SMPredicate::between(start, end);
  auto stand = std::make_shared<SMSampleQuery>(
      kSMStandHourType, inSpan, 0, SMSampleQuery::StartAscending,
      [join, start](SMSampleQuery&, std::vector<SMSample> samples, std::optional<Error> e) {
        std::unique_lock<std::mutex> lock(join->mutex);
        if (e && !join->error) join->error = e;
        for (const auto& s : samples) {
          // An hour that began before the span belongs to the span before.
          if (s.startDate < start) continue;
          // Category value 1 becomes state 0 (stood); any other value becomes 1 (idle).
          join->result.stand.push_back({s.startDate, s.categoryValue == 1 ? 0 : 1});
        }
        std::stable_sort(join->result.stand.begin(), join->result.stand.end(),
                         [](const auto& a, const auto& b) { return a.timeStamp < b.timeStamp; });
        join->finish(lock);
      });
  store.executeQuery(stand);
}

}  // namespace platform::health
