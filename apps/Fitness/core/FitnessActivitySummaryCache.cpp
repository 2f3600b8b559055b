/*
 * Runs one long-lived activity summary query and merges its answers into a map keyed by day index.
 * The first answer and later updates share one callback, which hops to the main queue, drops
 * answers from a query no longer held, merges the rest and posts the changed range. An error
 * instead clears the held query, so loading can be asked for again.
 */
#include "apps/Fitness/core/FitnessActivitySummaryCache.h"

#include <algorithm>

#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Notifications.h"

namespace fitness {

namespace {
platform::log::Logger& cacheLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }
}  // namespace

using platform::health::SMActivitySummary;
using platform::health::SMActivitySummaryQuery;

FitnessActivitySummaryCache::FitnessActivitySummaryCache(std::shared_ptr<platform::health::SMHealthStore> store,
                                                         std::string timeZone)
    : store_(std::move(store)), timeZone_(std::move(timeZone)) {}

FitnessActivitySummaryCache::~FitnessActivitySummaryCache() {
  if (query_) store_->stopQuery(query_);
}

void FitnessActivitySummaryCache::loadDataIfNeeded(std::int64_t todayIndex) {
  // A held query keeps delivering updates by itself, so repeated calls return here until failed()
  // clears it.
  if (query_) return;
  cacheLog().log("[FASC] Initialize and run activity summary query");
  std::weak_ptr<FitnessActivitySummaryCache> weak = weak_from_this();
  auto deliver = [weak](SMActivitySummaryQuery& query, std::vector<SMActivitySummary> summaries,
                        std::optional<platform::Error> error) {
    auto self_query = std::static_pointer_cast<SMActivitySummaryQuery>(query.shared_from_this());
    platform::dispatch::Queue::main()->async([weak, self_query, summaries = std::move(summaries), error] {
      auto self = weak.lock();
      if (!self || self->query_ != self_query) return;  // a stopped query's late answer
      if (error) return self->failed(self_query, *error);
      cacheLog().log("[FASC] Fetched %{public}zu activity summaries", summaries.size());
      // Set even for an empty answer: loaded means answered, not that some day has a summary.
      self->loaded_ = true;
      if (auto range = self->store(summaries)) {
        platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(
            FitnessActivitySummaryCacheChangedNotification, self.get(),
            platform::Dictionary{{kNotificationKeyActivitySummaryRange,
                                  platform::Value(platform::Array{platform::Value(range->first), platform::Value(range->second)})}});
      }
      if (self->onAnswer) self->onAnswer();
    });
  };
  // Held before it is executed, so that no answer can reach the comparison with query_ before it
  // is set.
  query_ = std::make_shared<SMActivitySummaryQuery>(todayIndex - kDaysBack, todayIndex, timeZone_, deliver);
  query_->setUpdateHandler(deliver);
  store_->executeQuery(query_);
}

// The query is let go before onAnswer runs, so that handler may call loadDataIfNeeded and get a
// fresh query.
void FitnessActivitySummaryCache::failed(const std::shared_ptr<SMActivitySummaryQuery>& query, const platform::Error& error) {
  cacheLog().error("[FASC] An error occurred in the activity summary query: %{public}@", error.description());
  store_->stopQuery(query);
  query_.reset();
  if (onAnswer) onAnswer();
}

// With days 100 to 102 cached, an answer that changes 102 and 100 but repeats 101 gives {100,
// 102}: the range can span unchanged days. If nothing changed the result is empty.
std::optional<std::pair<std::int64_t, std::int64_t>> FitnessActivitySummaryCache::store(
    const std::vector<SMActivitySummary>& summaries) {
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  for (const SMActivitySummary& s : summaries) {
    auto found = summaries_.find(s.cacheIndex);
    if (found != summaries_.end() && found->second == s) continue;
    summaries_[s.cacheIndex] = s;
    if (!range) range = std::pair{s.cacheIndex, s.cacheIndex};
    range->first = std::min(range->first, s.cacheIndex);
    range->second = std::max(range->second, s.cacheIndex);
  }
  return range;
}

std::optional<SMActivitySummary> FitnessActivitySummaryCache::summaryForIndex(std::int64_t index) const {
  auto found = summaries_.find(index);
  if (found == summaries_.end()) return std::nullopt;
  return found->second;
}

// The map is ordered by index, so its first key is the oldest cached day.
std::optional<std::int64_t> FitnessActivitySummaryCache::firstIndex() const {
  if (summaries_.empty()) return std::nullopt;
  return summaries_.begin()->first;
}

}  // namespace fitness
