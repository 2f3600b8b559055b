#include "apps/Fitness/core/FWWorkoutsListDataProvider.h"

#include <algorithm>
#include <set>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace {
platform::log::Logger& workoutsLog() { return platform::log::Logger::get("com.orvek.healthd", "workouts"); }
}  // namespace

using platform::health::SMAnchoredObjectQuery;
using platform::health::SMSample;

FWWorkoutsListDataProvider::FWWorkoutsListDataProvider(std::shared_ptr<platform::health::SMHealthStore> store,
                                                       std::string timeZone, std::string type, std::string notification)
    : store_(std::move(store)), timeZone_(std::move(timeZone)), type_(std::move(type)), notification_(std::move(notification)) {}

FWWorkoutsListDataProvider::~FWWorkoutsListDataProvider() { stopFetching(); }

void FWWorkoutsListDataProvider::startFetching() {
  if (query_) return;
  std::weak_ptr<FWWorkoutsListDataProvider> weak = weak_from_this();
  auto deliver = [weak](SMAnchoredObjectQuery& query, std::vector<SMSample> added, std::vector<platform::Uuid> deleted,
                        std::int64_t, std::optional<platform::Error> error) {
    auto q = query.shared_from_this();
    platform::dispatch::Queue::main()->async([weak, q, added = std::move(added), deleted = std::move(deleted), error]() mutable {
      auto self = weak.lock();
      if (!self || self->query_ != q) return;  // stopped meanwhile: dropped
      if (error) {
        workoutsLog().error("[FWProvider] The workout query failed: %{public}@", error->description());
        return;
      }
      self->apply(std::move(added), deleted);
    });
  };
  query_ = std::make_shared<SMAnchoredObjectQuery>(type_, platform::health::SMPredicate{},
                                                   SMAnchoredObjectQuery::kNoAnchor, 0, deliver);
  query_->setUpdateHandler(deliver);
  store_->executeQuery(query_);
}

void FWWorkoutsListDataProvider::stopFetching() {
  if (!query_) return;
  store_->stopQuery(query_);
  query_.reset();
}

void FWWorkoutsListDataProvider::apply(std::vector<SMSample> added, const std::vector<platform::Uuid>& deleted) {
  std::set<platform::Uuid> gone(deleted.begin(), deleted.end());
  std::set<platform::Uuid> fresh;
  for (const SMSample& s : added) fresh.insert(s.uuid);
  workouts_.erase(std::remove_if(workouts_.begin(), workouts_.end(),
                                 [&](const SMSample& w) { return gone.count(w.uuid) || fresh.count(w.uuid); }),
                  workouts_.end());
  for (SMSample& s : added)
    if (!gone.count(s.uuid)) workouts_.push_back(std::move(s));
  std::stable_sort(workouts_.begin(), workouts_.end(), [](const SMSample& a, const SMSample& b) { return a.startDate > b.startDate; });
  fetched_ = true;
  workoutsLog().log("[FWProvider] %{public}zu of %{public}@", workouts_.size(), type_);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(notification_, this);
}

std::vector<SMSample> FWWorkoutsListDataProvider::workoutsForIndex(std::int64_t cacheIndex) const {
  std::vector<SMSample> out;
  for (const SMSample& w : workouts_)
    if (platform::health::SMCacheIndexForDate(w.startDate, timeZone_) == cacheIndex) out.push_back(w);
  std::reverse(out.begin(), out.end());  // the day's in the order they happened
  return out;
}

}  // namespace fitness
