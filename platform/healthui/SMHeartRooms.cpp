/*
 * Fetches heart-rate context results and sleep nights from the health service, reshapes them for
 * the rooms, and formats the numbers shown there. Both fetches are asynchronous and pass an error
 * on with an empty list. The heart-rate utility can be stopped through the ownership of its
 * handler, whereas a sleep fetch, once started, always reports back when the service answers.
 */
#include "platform/healthui/SMHeartRooms.h"

#include <cmath>
#include <cstdio>

#include "platform/health/SMHealthService.h"
#include "platform/healthui/SMDateCache.h"

namespace platform::healthui {

using I = health::SMHealthServiceInterface;

SMHeartRateQueryUtility::SMHeartRateQueryUtility(std::shared_ptr<health::SMHealthStore> store, SMDateSpan interval,
                                                 std::int64_t timeScope, Handler handler)
    : store_(std::move(store)), interval_(interval), scope_(timeScope),
      handler_(std::make_shared<Handler>(std::move(handler))) {}

void SMHeartRateQueryUtility::execute() {
  // The handler is shared with the answer and dropped by stop(), so a stopped utility
  // never calls back, whichever queue the answer lands on.
  std::weak_ptr<Handler> weak = handler_;
  store_->client().call(I::kHeartRateContexts, interval_.start, interval_.end,
                        [weak](Result<std::vector<health::SMHeartRateContextResult>> r) {
                          // Locking keeps the handler alive for the length of the call, so it may
                          // call stop() on its own utility while running.
                          auto handler = weak.lock();
                          if (!handler || !*handler) return;
                          if (!r.ok()) return (*handler)({}, r.error());
                          std::vector<SMHeartRateDisplayTypeContextResult> out;
                          for (const health::SMHeartRateContextResult& result : *r)
                            out.push_back({result.context, result.statistics});
                          (*handler)(std::move(out), std::nullopt);
                        });
}

// Final for this utility: handler_ is set only in the constructor, so a later execute() still
// sends its request but delivers nothing.
void SMHeartRateQueryUtility::stop() { handler_.reset(); }

bool SMHeartRateQueryUtility::isStopped() const { return !handler_; }

SMSleepAnalysis SMSleepAnalysis::sleepAnalysisForSleepDays(std::vector<SMSleepDay> days) {
  SMSleepAnalysis a;
  a.days_ = std::move(days);
  return a;
}

double SMSleepAnalysis::inBedDuration() const {
  double total = 0;
  for (const auto& d : days_) total += d.inBedDuration;
  return total;
}

double SMSleepAnalysis::asleepDuration() const {
  double total = 0;
  for (const auto& d : days_) total += d.asleepDuration;
  return total;
}

void SMFetchSleepDays(const std::shared_ptr<health::SMHealthStore>& store, double start, double end,
                      std::function<void(std::vector<SMSleepDay>, std::optional<Error>)> handler) {
  // The handler is called without a test for emptiness, so it must hold a function.
  store->client().call(I::kSleepNights, start, end, SMCalendar::timeZoneName(),
                       [handler](Result<std::vector<health::SMSleepNight>> r) {
                         if (!r.ok()) return handler({}, r.error());
                         std::vector<SMSleepDay> days;
                         for (const health::SMSleepNight& n : *r) {
                           // The store does not analyse a night against a goal or a bedtime: no primary period.
                           days.push_back({n.start, n.end, n.firstStart, n.lastEnd, n.inBed, n.asleep, std::nullopt});
                         }
                         handler(std::move(days), std::nullopt);
                       });
}

std::string SMHeartRateNumberString(double bpm) {
  if (!std::isfinite(bpm)) return "";
  char out[32];
  // Rounding first sends halves away from zero: 72.5 shows as 73, where the format alone would
  // normally round to the even 72.
  std::snprintf(out, sizeof out, "%.0f", std::round(bpm));
  return out;
}

std::string SMBriefDurationString(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Part minutes are cut, not rounded: 5459 seconds give 90 minutes, shown as "1 hr 30 min", and
  // 59 seconds give "0 min".
  const long minutes = static_cast<long>(seconds / 60.0);
  const long h = minutes / 60, m = minutes % 60;
  if (h == 0) return std::to_string(m) + " min";
  if (m == 0) return std::to_string(h) + " hr";
  return std::to_string(h) + " hr " + std::to_string(m) + " min";
}

}  // namespace platform::healthui
