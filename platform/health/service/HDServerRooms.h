// health-service's handlers of the heart and sleep rooms' requests (SMHealthRooms.h),
// installed by HDServer::makeService with its own run, read-check and refusal helpers.
#pragma once

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "platform/health/SMHealthRooms.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/service/HDDatabase.h"

namespace platform::health {

template <typename Service, typename Run, typename MayRead, typename Refuse>
void HDInstallRoomHandlers(Service& service, Run run, MayRead mayRead, Refuse refuse) {
  using I = SMHealthServiceInterface;
  service.on(I::kHeartRateContexts, [run, mayRead](ipc::RequestFor<I::kHeartRateContexts> request, double start,
                                                   double end) {
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start))
      return request.fail(Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorInvalidArgument,
                                                 "A heart-rate range needs an interval"));
    run("HeartContexts", request, [start, end, mayRead](auto&, HDDatabase& db, auto request) {
      // A context needs the heart rate and the type that makes it.
      const char* made[] = {nullptr, kSMMindfulSessionType, kSMWorkoutType, kSMWalkingHeartRateAverageType,
                            kSMRestingHeartRateType, kSMStationaryDiscordanceType};
      std::set<std::int64_t> unreadable;
      const bool heartRate = mayRead(db, std::string(kSMHeartRateType));
      for (std::int64_t k = 0; k < kSMHeartRateContextCount; ++k) {
        const bool needsHeartRate = k != 3 && k != 4;
        if ((needsHeartRate && !heartRate) || (made[k] && !mayRead(db, std::string(made[k])))) unreadable.insert(k);
      }
      auto found = db.heartRateContexts(start, end, unreadable);
      if (!found.ok()) return request.fail(found.error());
      request.reply(std::move(*found));
    });
  });
  service.on(I::kSleepNights, [run, mayRead, refuse](ipc::RequestFor<I::kSleepNights> request, double start, double end,
                                                     const std::string& timeZone) {
    // About two years of nights at most: the year scope asks for one.
    if (!std::isfinite(start) || !std::isfinite(end) || !(end > start) || end - start > 800 * 86400.0 ||
        !SMIsKnownTimeZone(timeZone))
      return request.fail(Error::withDescription(kSMHealthErrorDomain, kSMHealthErrorInvalidArgument,
                                                 "Nights of sleep need a range and a time zone"));
    run("SleepNights", request, [start, end, timeZone, mayRead, refuse](auto&, HDDatabase& db, auto request) {
      if (!mayRead(db, std::string(kSMSleepAnalysisType))) return request.fail(refuse(std::string(kSMSleepAnalysisType)));
      // Nights turn at 18:00 local time: six hours before the midnight that starts the day
      // after the evening.
      const std::int64_t day = SMCacheIndexForDate(start + 6 * 3600.0, timeZone);
      const double anchor = SMStartOfCacheIndex(day, timeZone) - 6 * 3600.0;
      const auto bounds = calendarBoundaries(anchor, SMIntervalComponents{SMCalendarUnit::Day, 1}, timeZone, start, end);
      auto found = db.sleepNights(bounds);
      if (!found.ok()) return request.fail(found.error());
      request.reply(std::move(*found));
    });
  });
}

}  // namespace platform::health
